// The one-line screen status of the calculation under way, rewritten in place with
// backspaces, and the two title writers of the output file.
#pragma once

#include <string>

namespace kaldera {

struct Engine;

// Values the status line reads; they belong to the driver and the calculations.
struct StatusState {
  int spinner = 0;  // 0, 1 or 2, advanced by each advection line
  int reaction_step = 0;
  int advection_shift = 0;
  int kinetics_in_calculation = 0;
  int inverse_in_use = 0;  // user number of the inverse definition in use
  int inverse_model_count = 0;
  int solution_in_use = 0;  // user numbers of the entities in use
  int exchange_in_use = 0;
  int surface_in_use = 0;
};

int status_line(Engine& e, const std::string* text, int count);
int screen_backspace(Engine& e, int n);
int print_boxed_title(Engine& e, const std::string& text, int boxed);
int print_title_centered(Engine& e, const std::string& text);

}  // namespace kaldera
