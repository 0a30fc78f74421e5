// Columns that are clean ahead of an entering front. Zeroth-order decay under every
// advection scheme and sorption type: no concentration goes below zero, and the budget
// books exactly what the reaction took, so it closes wherever the scheme keeps its books.
// A Freundlich isotherm whose slope is unbounded at C = 0 converges there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/cases/line_run.h"

namespace {

using korva::testing::Line;
using korva::testing::LineResult;
using korva::testing::record;

struct Sorption {
  const char* name;
  int type;
  std::vector<std::string> arrays;  // one value per array, before the two rates
};

std::string rct_text(const Sorption& s, const std::string& l1, const std::string& l2) {
  std::string t = record({std::to_string(s.type), "100", "2", "0"});
  for (const std::string& a : s.arrays) t += record({"0", a});
  return t + record({"0", l1}) + record({"0", l2});
}

// 30 cells of 1 m, an inlet held at 1, q 0.15, theta 0.3, 20 days: the front reaches
// about cell 10 and every cell beyond it is clean. The dissolved phase decays at 0.01
// and the sorbed phase at 0.005 per day, so the cells at the front, holding little,
// would lose more than they hold. Outer iterations settle the nonlinear isotherms; the
// closure must be tight for the budget of an isotherm to close to 1e-6 %.
Line column(const korva::testing::Scheme& s, const std::string& rct) {
  Line c;
  c.widths.assign(30, 1.0);
  c.conc.assign(30, 0.0);
  c.conc[0] = 1.0;
  c.boundary.assign(30, 1);
  c.boundary[0] = -1;
  c.period = 20.0;
  c.mixelm = s.mixelm;
  c.adv_options = s.options;
  c.mxpart = 200000;
  c.rct = rct;
  c.gcg = "300 500 3 0\n1.0 1e-9 0\n";
  return c;
}

TEST(ZeroOrderColumn, DecayAheadOfTheFrontStopsAtZeroAndKeepsTheBudget) {
  const Sorption sorptions[] = {
      {"none", 0, {}},
      {"linear", 1, {"1.6", "0.2", "0.0"}},
      {"Freundlich", 2, {"1.6", "0.2", "1.2"}},
      {"Langmuir", 3, {"1.6", "2.0", "0.5"}},
      {"rate-limited", 4, {"1.6", "0.2", "0.05"}},
      {"dual domain", 5, {"0.1", "0.0", "0.02"}},
      {"dual domain, sorbing", 6, {"1.6", "0.1", "0.2", "0.02"}},
  };
  for (const auto& s : korva::testing::advection_schemes()) {
    for (const Sorption& sorption : sorptions) {
      SCOPED_TRACE(std::string(s.name) + ", " + sorption.name);
      const LineResult r = run_line(column(s, rct_text(sorption, "0.01", "0.005")));
      ASSERT_EQ(r.status, 0) << r.screen << r.listing;
      // The loss is bounded by the mass theta C + rhob S(C) a cell holds, which the
      // implicit storage counts too, so a cell stops at zero (an isotherm's outer
      // iterations to within their closure).
      for (std::size_t step = 0; step < r.conc.size(); ++step)
        for (std::size_t n = 0; n < r.conc[step].size(); ++n)
          ASSERT_GE(r.conc[step][n], -1e-8) << "step " << step + 1 << " cell " << n + 1;
      EXPECT_LT(r.budget_total[9 - 1] + r.budget_total[122 + 9 - 1], 0.0);  // it decayed

      // The same column without the reaction: the particle methods do not conserve mass
      // on their own (cells take the mean of the particles they hold, and MMOC cannot
      // move the total mass of a nonlinear isotherm); where the scheme keeps its books,
      // the decay must not spoil them. Finite differences keep them for every isotherm.
      const LineResult plain = run_line(column(s, rct_text(sorption, "0.0", "0.0")));
      ASSERT_EQ(plain.status, 0) << plain.screen;
      if (s.mixelm == 0) {
        ASSERT_LT(std::fabs(plain.discrepancy[0]), 1e-6);
      }
      if (std::fabs(plain.discrepancy[0]) < 1e-6) {
        EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
      }
    }
  }
}

// A Freundlich isotherm with an exponent below 1 in a clean column: its slope is unbounded
// at C = 0, so outer iterations on the slope swing between a cell held at R = 1 and one
// held by a huge R and never settle. On the chord between the step's starting
// concentration and the latest iterate they settle within the guide's closure, and with
// a tight one the column holds, in water and on the solid, what the inlet gave.
TEST(FreundlichColumn, ExponentBelowOneConvergesInACleanColumn) {
  for (const char* exponent : {"0.3", "0.5", "0.7"}) {
    for (const char* closure : {"1e-6", "1e-10"}) {
      SCOPED_TRACE(std::string("exponent ") + exponent + ", closure " + closure);
      const korva::testing::Scheme fd{"FD", 0, ""};
      Line c = column(fd, record({"2", "0", "2", "0"}) + record({"0", "1.6"}) +
                              record({"0", "1.0"}) + record({"0", exponent}));
      c.gcg = std::string("500 500 3 0\n1.0 ") + closure + " 0\n";
      const LineResult r = run_line(c);
      ASSERT_EQ(r.status, 0) << r.screen << r.listing;
      if (std::string(closure) != "1e-10") continue;
      const double a = std::atof(exponent);
      double held = 0.0;
      for (std::size_t n = 1; n < c.cells(); ++n) {
        const double v = r.conc.back()[n];
        ASSERT_GE(v, -1e-12);
        held += (0.3 * v + 1.6 * 1.0 * std::pow(std::max(v, 0.0), a)) * c.widths[n];
      }
      const double given = r.budget_total[6 - 1];  // through the inlet cell
      // The iterations converge linearly, slowest at the smallest exponent, so the last
      // change understates the error left; it is still a few parts in a million.
      EXPECT_NEAR(held, given, 1e-5 * given);
      EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-3);
    }
  }
}

// The particle schemes carry a reaction of the implicit part on their particles: a loss
// scales each particle of the cell. A decay too small to matter must change neither the
// front nor the budget (shifting the particles by the loss made the clean ones negative,
// and the reset of their cells flattened the front: 1.7 % off at a rate of 1e-9).
TEST(ParticleColumn, NegligibleDecayChangesNeitherTheFrontNorTheBudget) {
  for (const auto& s : korva::testing::advection_schemes()) {
    if (s.mixelm != 1 && s.mixelm != 3) continue;
    SCOPED_TRACE(s.name);
    auto first_order = [](const char* rate) {
      return record({"0", "1", "2", "0"}) + record({"0", rate}) + record({"0", "0.0"});
    };
    const LineResult none = run_line(column(s, first_order("0.0")));
    const LineResult slight = run_line(column(s, first_order("1e-9")));
    ASSERT_EQ(none.status, 0) << none.screen;
    ASSERT_EQ(slight.status, 0) << slight.screen;
    ASSERT_EQ(none.conc.size(), slight.conc.size());
    for (std::size_t n = 0; n < none.conc.back().size(); ++n)
      EXPECT_NEAR(slight.conc.back()[n], none.conc.back()[n], 1e-6) << "cell " << n + 1;
    EXPECT_NEAR(slight.discrepancy[0], none.discrepancy[0], 1e-5);
  }
}

}  // namespace
