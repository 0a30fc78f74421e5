// Services of the kinetics: the per-cell equilibration with retries. Their state and the
// stiff integrator's kept workspace are in geochem/core/kinetics_state.h; the BASIC
// interpreter's entry points are in basic_interp.h.
#pragma once

#include <string>

#include "geochem/core/kinetics_state.h"

namespace kaldera {

struct Engine;

int equilibrate_cell_with_retries(Engine& e, int cell, int mixing, int use_kinetics, int save_as,
                                  double step_fraction);

}  // namespace kaldera
