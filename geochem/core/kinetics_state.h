// The kinetics' engine-wide state: the BASIC command table and the integrator's values
// kept between calls, created at engine start and released at the end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/entities.h"
#include "geochem/core/hash_table.h"
#include "geochem/core/stiff_workspace.h"

namespace kaldera {

struct Engine;
struct basic_command;

// What a kinetic integration asks of the cell's chemistry, installed by the layer that
// owns it (the equilibration with its retries sits beside the reaction-step assembly,
// above this one). None: a kinetic step stops saying it is not built yet.
struct kinetics_cell_ops {
  // equilibrate_cell_with_retries: 1 equilibrated, 3 negative concentration or every retry
  // failed under the stiff integrator.
  std::function<int(Engine& e, int cell, int mode, int kinetics_flag, int number, double fraction)>
      equilibrate;
  // select_cell_entities: the cell's entities in use and their save targets. Its result,
  // if any, is not read.
  std::function<void(Engine& e, int cell, int mode, int kinetics_flag)> select_entities;
  // save_simulation_results: the calculated state into the cell's entities.
  std::function<void(Engine& e)> save_results;
};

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

  kinetics_cell_ops cell_ops;
  double reaction_step_start_time = 0.0;  // seconds, set by the caller of a cell's step
  double kinetics_time_step = 0.0;
  int step_iteration_count = 0;  // Newton iterations of every equilibration of the step
  int step_equilibrations = 0;   // equilibrations of the step
  int cvode_cell_number = -99;
  int cvode_reactant_count = -99;
  // The Runge-Kutta integrator's scratch, lent to each integration so that a warm one
  // allocates nothing: stage vectors and the assemblages kept for a rejected step.
  struct RkScratch {
    std::vector<double> stages[10];
    pp_assemblage pp;
    s_s_assemblage ss;
  };
  RkScratch rk_scratch;
  std::string status_text;  // the integrator's status line
  std::vector<double> kinetics_step_start_moles;
  std::vector<double> kinetics_substep_start_moles;
  // Pure-phase, gas-component and solid-solution-component moles, in this order.
  std::vector<double> saved_phase_amounts;
  int saved_pure_phase_count = 0;
  int saved_gas_count = 0;
  int saved_s_s_count = 0;
  // Runge-Kutta steps of the last integration, for the status line and the benchmark.
  int rk_good_steps = 0;
  int rk_bad_steps = 0;
  long rate_evaluations = 0;  // runs of the rate programs of every reactant, for the benchmark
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
