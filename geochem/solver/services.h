// Services of the equilibrium solver and its reports, over the solver's engine-wide state
// (geochem/core/solver_state.h).
#pragma once

#include "geochem/core/solver_state.h"
#include "geochem/solver/selected_output.h"
#include "geochem/solver/water_properties.h"

namespace kaldera {

struct Engine;
struct solution;
struct surface_charge_data;

int print_surface_block(Engine& e);
int print_gas_phase_block(Engine& e);
// The elements of the charge's diffuse layer into the element work list; with valence_states
// each species counts through its valence-state list (its totals when it has none).
int sum_diffuse_layer(Engine& e, surface_charge_data* charge, bool valence_states = false);

}  // namespace kaldera
