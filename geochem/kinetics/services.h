// Services of the kinetics. The per-cell equilibration with retries is the solver's
// (geochem/solver/reaction_step.h); the state and the stiff integrator's kept workspace are
// in geochem/core/kinetics_state.h; the BASIC interpreter's entry points are in basic_interp.h.
#pragma once

#include "geochem/core/kinetics_state.h"
#include "geochem/solver/reaction_step.h"
