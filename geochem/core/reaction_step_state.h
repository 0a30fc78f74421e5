// State of a reaction calculation: the step being calculated, the entities it adds up, the
// starting activities the assembly gathers, and the assemblages kept for a retry.
#pragma once

#include <optional>
#include <vector>

#include "geochem/core/entities.h"
#include "geochem/core/settings.h"

namespace kaldera {

struct ReactionStepState {
  // The step number and its amount are the model's (ModelState::reaction_step_number).
  int transport_cell_number = -1;
  // The entities the step adds up (a reaction calculation); the user's selection stays in
  // settings.use for the printed using lines and the failure dump.
  use_selection selection;
  // After assembly the exchanger and surface in use are the work entities -1.
  int work_entities_in_use = 0;
  // Starting log activities by master number, and by species index under Pitzer.
  std::vector<double> master_la;
  std::vector<char> master_la_given;
  std::vector<double> species_lg;
  std::vector<char> species_lg_given;
  // Assemblages as they were before the step, put back on a negative total or a retry.
  std::optional<pp_assemblage> pp_before;
  std::optional<s_s_assemblage> ss_before;
  std::optional<kinetics> kinetics_before;
  // A batch reaction with kinetics reacts copies numbered like a cell; the failure dump
  // writes them under the numbers the user gave (the solution's: the mixture's, if mixed).
  std::optional<use_selection> dump_numbers;
};

}  // namespace kaldera
