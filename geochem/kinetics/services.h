// Services of the kinetics and the embedded BASIC interpreter: running a command text
// against a compiled program and the per-cell equilibration with retries. Their state and
// the stiff integrator's kept workspace are in geochem/core/kinetics_state.h.
#pragma once

#include <string>

#include "geochem/core/kinetics_state.h"

namespace kaldera {

struct Engine;

// Runs a command text against a compiled program (lines, variables, loop stack).
// "new; quit" releases the program; returns the interpreter's escape code (0 success).
int basic_run_commands(Engine& e, const std::string& commands, void** linebase, void** varbase,
                       void** loopbase);

int equilibrate_cell_with_retries(Engine& e, int cell, int mixing, int use_kinetics, int save_as,
                                  double step_fraction);

}  // namespace kaldera
