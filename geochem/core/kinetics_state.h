// The kinetics' engine-wide state: the BASIC command table and the integrator's values
// kept between calls, created at engine start and released at the end.
#pragma once

#include <memory>

#include "geochem/core/hash_table.h"
#include "geochem/core/stiff_workspace.h"

namespace kaldera {

struct Engine;
struct basic_command;

// State kept by the kinetics between calls; reset at engine start.
struct KineticsState {
  std::unique_ptr<linear_hash_table<const basic_command>> basic_keyword_table;
  double step_x = 0.0;
  double kin_time_x = 0.0;
  double rate_time = 0.0;
  double rate_sim_time = 0.0;
  double rate_sim_time_start = 0.0;
  double rate_sim_time_end = 0.0;
  int cell_no = -99;
  int last_cell = -99;
  int count_calls = 0;
  int count_rk_steps = 0;
  int count_cvode_steps = 0;
  // Kept by the stiff integrator between integrations; none until it runs.
  std::unique_ptr<StiffWorkspace> stiff;
};

// One entry of the constant BASIC command table: keyword text and token kind.
struct basic_command {
  const char* name;
  int kind;
};
inline constexpr int basic_command_count = 115;
extern const basic_command basic_command_table[basic_command_count];

int basic_init_command_table(Engine& e);
int basic_free_command_table(Engine& e);
void init_kinetics_globals(Engine& e);
// Releases what the stiff integrator kept between integrations.
int free_cvode_workspace(Engine& e);

}  // namespace kaldera
