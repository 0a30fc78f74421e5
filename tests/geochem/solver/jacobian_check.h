// The analytic Jacobian of a converged model against its finite differences.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/solver/equilibrium.h"

namespace kaldera_test {

// Every cell within 1e-4 relative, or absolute of `absolute` times the row's total (plus
// one): differences of residuals carry the rounding of that total. The water-activity and
// ionic-strength rows and the water-activity column are left out (the lists leave water
// activity out), and so is every cell `skip` names (row, column).
inline void expect_jacobian_matches_differences(kaldera::Engine& e, double absolute,
                                                const std::function<bool(int, int)>& skip = {}) {
  using namespace kaldera;
  ModelState& m = e.solver.model;
  const int n = m.count_unknowns;
  sum_jacobian(e);
  const std::vector<double> analytic = m.jacobian;
  e.settings.knobs.numerical_derivatives = 1;
  finite_difference_jacobian(e);
  e.settings.knobs.numerical_derivatives = 0;
  for (int i = 0; i < n; ++i) {
    const unknown* row = m.unknowns[static_cast<std::size_t>(i)].get();
    if (row->kind == KIND_IONIC_STRENGTH || row->kind == KIND_WATER_ACTIVITY) continue;
    for (int j = 0; j < n; ++j) {
      const unknown* col = m.unknowns[static_cast<std::size_t>(j)].get();
      if (col->kind == KIND_WATER_ACTIVITY) continue;
      if (skip && skip(i, j)) continue;
      const double a = analytic[static_cast<std::size_t>(i * (n + 1) + j)];
      const double f = m.jacobian[static_cast<std::size_t>(i * (n + 1) + j)];
      const double scale = std::fabs(m.moles[static_cast<std::size_t>(i)]) + 1.0;
      EXPECT_NEAR(f, a, 1e-4 * std::fabs(a) + absolute * scale)
          << *row->description << " by " << *col->description;
    }
  }
}

}  // namespace kaldera_test
