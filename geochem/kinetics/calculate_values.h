// The CALCULATE_VALUES programs, run after every equilibrium calculation.
#pragma once

namespace kaldera {

struct Engine;

// Runs every definition in order (a program may read the values of earlier ones), then
// gives the isotope ratios and alphas their values. A failed or unsaved program is fatal.
int run_calculate_values(Engine& e);

}  // namespace kaldera
