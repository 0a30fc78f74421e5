// Lookups in the tables of ISOTOPES, ISOTOPE_RATIOS, ISOTOPE_ALPHAS and CALCULATE_VALUES.
#pragma once

#include <string_view>

#include "geochem/core/solver_state.h"

namespace kaldera {

struct Engine;

// The master isotope of exactly this name, or nullptr.
master_isotope* find_master_isotope(Engine& e, std::string_view name);
// These three match the name without regard to case.
isotope_ratio* find_isotope_ratio(Engine& e, std::string_view name);
isotope_alpha* find_isotope_alpha(Engine& e, std::string_view name);
calculate_value* find_calculate_value(Engine& e, std::string_view name);

}  // namespace kaldera
