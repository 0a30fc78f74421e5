// Finite-difference advection: the implicit matrix terms against hand-computed upstream
// and central weights on a 3x3x3 grid, the matrix against the cell flux on every cell,
// the constant-concentration budget, and the explicit upstream step at the stability
// limit of the finite-difference option.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "transport/packages/adv5/adv5.h"

namespace {

using quorax::Adv5Grid;

constexpr int kEntries = 244;
constexpr std::size_t kTerm6In = 5, kTerm6Out = 122 + 5;

// One component's grid with everything the kernels read.
struct Model {
  int nc, nr, nl;
  std::vector<std::int32_t> ib;
  std::vector<double> delr, delc, b, qx, qy, qz, theta, retard;

  Model(int columns, int rows, int layers)
      : nc(columns),
        nr(rows),
        nl(layers),
        ib(cells(), 1),
        delr(columns, 1.0),
        delc(rows, 1.0),
        b(cells(), 1.0),
        qx(cells(), 0.0),
        qy(cells(), 0.0),
        qz(cells(), 0.0),
        theta(cells(), 0.25),
        retard(cells(), 1.0) {}

  std::size_t cells() const { return static_cast<std::size_t>(nc) * nr * nl; }
  std::size_t at(int j, int i, int k) const {  // 1-based
    return static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(nc) * (i - 1) +
           static_cast<std::size_t>(nc) * nr * (k - 1);
  }
  Adv5Grid grid() const { return Adv5Grid{nc, nr, nl, ib, delr, delc, b, qx, qy, qz}; }
};

// The 3x3x3 grid of the hand computation. Around the centre cell (2,2,2):
//   DELR 10 30 10, DELC 20 20 60, saturated thickness 1 3 1 by layer;
//   column faces: weight of the lower cell 30/40 and 10/40, area 20 x 3;
//   row faces: 20/40 and 60/80, area 30 x 3; layer faces: 3/4 and 1/4, area 30 x 20.
//   Flows: column faces +30 (inward) and -15 (inward), row faces -18 and +9 (both
//   outward), layer faces +6 (inward from above) and +12 (outward below).
Model hand_grid() {
  Model m(3, 3, 3);
  m.delr = {10, 30, 10};
  m.delc = {20, 20, 60};
  const double layer_b[3] = {1, 3, 1};
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) m.b[m.at(j, i, k)] = layer_b[k - 1];
  m.qx[m.at(1, 2, 2)] = 0.5;
  m.qx[m.at(2, 2, 2)] = -0.25;
  m.qy[m.at(2, 1, 2)] = -0.2;
  m.qy[m.at(2, 2, 2)] = 0.1;
  m.qz[m.at(2, 2, 1)] = 0.01;
  m.qz[m.at(2, 2, 2)] = 0.02;
  return m;
}

std::array<double, 7> coefficients(const std::vector<double>& matrix, std::size_t nodes,
                                   std::size_t n) {
  std::array<double, 7> c{};
  for (std::size_t p = 0; p < 7; ++p) c[p] = matrix[p * nodes + n];
  return c;
}

struct HandCase {
  int weighting;
  std::array<double, 7>
      centre;  // diagonal, layer above, below, row before, after, column before, after
};

class Adv5FormulateHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(Adv5FormulateHand, CentreCellCoefficients) {
  Model m = hand_grid();
  // The neighbours' boundary values are not consulted: an inactive and a
  // constant-concentration neighbour still get their terms.
  m.ib[m.at(1, 2, 2)] = 0;
  m.ib[m.at(2, 2, 3)] = -1;
  const std::size_t nodes = m.cells();
  std::vector<double> matrix(7 * nodes, 0.0);
  quorax::adv5_formulate(m.grid(), GetParam().weighting, -1, matrix);
  const auto c = coefficients(matrix, nodes, m.at(2, 2, 2));
  for (std::size_t p = 0; p < 7; ++p)
    EXPECT_NEAR(c[p], GetParam().centre[p], 1e-12) << "coefficient " << p + 1;
  // Neither the inactive nor the constant-concentration cell gets an equation.
  for (std::size_t p = 0; p < 7; ++p) {
    EXPECT_EQ(matrix[p * nodes + m.at(1, 2, 2)], 0.0);
    EXPECT_EQ(matrix[p * nodes + m.at(2, 2, 3)], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Weightings, Adv5FormulateHand,
    ::testing::Values(
        // Upstream: the diagonal takes the three outward flows, the neighbours the inflows.
        HandCase{1, {-39.0, 6.0, 0.0, 0.0, 0.0, 30.0, 15.0}},
        // Central: each face split by the distance weights.
        HandCase{2, {-6.0, 4.5, -9.0, -9.0, -2.25, 22.5, 11.25}}),
    [](const ::testing::TestParamInfo<HandCase>& info) {
      return std::string(info.param.weighting == 1 ? "Upstream" : "Central");
    });

TEST(Adv5Formulate, NothingWithoutRebuildAndNothingOnTheRightHandSide) {
  const Model m = hand_grid();
  std::vector<double> matrix(7 * m.cells(), 1.25);
  quorax::adv5_formulate(m.grid(), 1, 0, matrix);
  quorax::adv5_formulate(m.grid(), 1, 2, matrix);  // only the lowest bit counts
  EXPECT_TRUE(std::all_of(matrix.begin(), matrix.end(), [](double v) { return v == 1.25; }));
}

// A second route to the same equations: for every active cell, the matrix row applied to
// a concentration field is the net advective inflow rate, that is minus the cell flux.
struct Shape {
  int nc, nr, nl, weighting;
};
class Adv5FormulateFlux : public ::testing::TestWithParam<Shape> {};

TEST_P(Adv5FormulateFlux, MatrixRowIsMinusTheCellFlux) {
  const Shape s = GetParam();
  Model m(s.nc, s.nr, s.nl);
  m.delr.assign(static_cast<std::size_t>(s.nc), 0.0);
  m.delc.assign(static_cast<std::size_t>(s.nr), 0.0);
  for (int j = 0; j < s.nc; ++j) m.delr[static_cast<std::size_t>(j)] = 5.0 + 7.0 * j;
  for (int i = 0; i < s.nr; ++i) m.delc[static_cast<std::size_t>(i)] = 11.0 - 3.0 * i;
  std::vector<double> conc(m.cells());
  for (std::size_t n = 0; n < m.cells(); ++n) {
    const double x = static_cast<double>(n);
    m.b[n] = 2.0 + std::fmod(x * 0.37, 1.5);
    m.qx[n] = std::sin(1.3 * x + 0.2);  // flows of both signs along every axis
    m.qy[n] = std::cos(0.7 * x + 0.5);
    m.qz[n] = 0.01 * std::sin(2.1 * x - 0.4);
    conc[n] = 1.0 + std::fmod(x * 0.618, 1.0);
  }
  m.ib[0] = -1;  // a constant-concentration cell: no row of its own

  const std::size_t nodes = m.cells();
  std::vector<double> matrix(7 * nodes, 0.0);
  quorax::adv5_formulate(m.grid(), s.weighting, -1, matrix);
  const long nc = s.nc, nrc = static_cast<long>(s.nc) * s.nr;
  const long offsets[7] = {0, -nrc, nrc, -nc, nc, -1, 1};

  for (int k = 1; k <= s.nl; ++k)
    for (int i = 1; i <= s.nr; ++i)
      for (int j = 1; j <= s.nc; ++j) {
        const std::size_t n = m.at(j, i, k);
        const bool exists[7] = {true, k > 1, k<s.nl, i> 1, i<s.nr, j> 1, j < s.nc};
        double row = 0.0, scale = 0.0;
        for (std::size_t p = 0; p < 7; ++p) {
          const double c = matrix[p * nodes + n];
          if (!exists[p]) {
            EXPECT_EQ(c, 0.0) << "a face outside the grid, coefficient " << p + 1;
            continue;
          }
          row += c * conc[static_cast<std::size_t>(static_cast<long>(n) + offsets[p])];
          scale += std::fabs(c);
        }
        if (m.ib[n] <= 0) continue;
        const double flux = quorax::ADV5_CELL_FLUX(m.grid(), j, i, k, conc, 2.0, s.weighting);
        EXPECT_NEAR(row, -flux / 2.0, 1e-12 * (1.0 + 2.0 * scale)) << j << "," << i << "," << k;
      }
}

INSTANTIATE_TEST_SUITE_P(Grids, Adv5FormulateFlux,
                         ::testing::Values(Shape{3, 3, 3, 1}, Shape{3, 3, 3, 2}, Shape{4, 3, 1, 1},
                                           Shape{4, 1, 3, 2}, Shape{1, 3, 4, 1}, Shape{5, 1, 1, 2}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           const Shape& g = info.param;
                           return "Grid" + std::to_string(g.nc) + "x" + std::to_string(g.nr) + "x" +
                                  std::to_string(g.nl) +
                                  (g.weighting == 1 ? "Upstream" : "Central");
                         });

// A row of three cells: constant 2, active 1, constant 0, discharge 0.5 towards the
// higher columns through faces of area 4 x 2 (DELR 1 3 1: weights 3/4 and 1/4).
TEST(Adv5Budget, ConstantCellsBookWhatTheyGiveAndTake) {
  Model m(3, 1, 1);
  m.delr = {1, 3, 1};
  m.delc = {4};
  std::fill(m.b.begin(), m.b.end(), 2.0);
  m.ib = {-1, 1, -1};
  m.qx = {0.5, 0.5, 0.0};
  const std::vector<double> conc = {2.0, 1.0, 0.0};
  const double dt = 3.0;
  struct Row {
    int weighting;
    double given, taken;  // mass leaving the inlet cell; mass entering the outlet cell
  } rows[] = {
      {1, 4.0 * 2.0 * dt, 4.0 * 1.0 * dt},
      {2, 4.0 * (0.75 * 2.0 + 0.25 * 1.0) * dt, 4.0 * (0.25 * 1.0 + 0.75 * 0.0) * dt},
  };
  for (const Row& r : rows) {
    std::vector<double> budget(kEntries, 0.0);
    quorax::adv5_budget(m.grid(), r.weighting, conc, dt, budget);
    EXPECT_NEAR(budget[kTerm6In], r.given, 1e-12) << "weighting " << r.weighting;
    EXPECT_NEAR(budget[kTerm6Out], -r.taken, 1e-12) << "weighting " << r.weighting;
    EXPECT_EQ(std::accumulate(budget.begin(), budget.end(), 0.0),
              budget[kTerm6In] + budget[kTerm6Out]);
  }
  // An inactive neighbour gives no flux, whatever the discharge says.
  m.ib = {-1, 0, -1};
  std::vector<double> budget(kEntries, 0.0);
  quorax::adv5_budget(m.grid(), 1, conc, dt, budget);
  EXPECT_EQ(budget[kTerm6In], 0.0);
  EXPECT_EQ(budget[kTerm6Out], 0.0);
}

TEST(Adv5Budget, ParticleOptionsRestoreConstantCellsAndBookTheirOldFlux) {
  Model m(3, 1, 1);
  m.delc = {4};
  m.ib = {-1, 1, 1};
  m.qx = {0.5, 0.5, 0.0};
  const std::vector<double> old_conc = {2.0, 1.0, 0.0};
  std::vector<double> conc = {7.0, 5.0, 6.0};  // what a particle step might leave
  std::vector<double> budget(kEntries, 0.0);
  quorax::adv5_constant_cells_after_particles(m.grid(), old_conc, 1.5, conc, budget);
  EXPECT_EQ(conc, (std::vector<double>{2.0, 5.0, 6.0}));
  EXPECT_DOUBLE_EQ(budget[kTerm6In], 0.5 * 4.0 * 2.0 * 1.5);
}

// A 6 x 6 layer with a uniform discharge towards the higher rows and columns: the first
// row and column hold concentration 1, the last row and column 0, the 4 x 4 cells
// between start at 0. The stability limit of the finite-difference option is the cell's
// pore volume over the sum, per axis, of the larger flow through its two faces.
struct StepCase {
  double factor;  // of the stability limit
  bool bounded;
};
class Adv5ExplicitUpstream : public ::testing::TestWithParam<StepCase> {};

TEST_P(Adv5ExplicitUpstream, BoundedUpToTheStabilityLimitAndMassConserving) {
  Model m(6, 6, 1);
  m.delr = {10, 10, 10, 10, 10, 10};
  m.delc = {20, 20, 20, 20, 20, 20};
  std::fill(m.b.begin(), m.b.end(), 2.0);
  std::fill(m.theta.begin(), m.theta.end(), 0.3);
  std::fill(m.qx.begin(), m.qx.end(), 0.4);
  std::fill(m.qy.begin(), m.qy.end(), 0.1);
  std::vector<double> conc(m.cells(), 0.0);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      const std::size_t n = m.at(j, i, 1);
      if (i == 1 || j == 1) {
        m.ib[n] = -1;
        conc[n] = 1.0;
      } else if (i == 6 || j == 6) {
        m.ib[n] = -1;
      }
    }
  // Volumetric flows through the faces and the limit over the active cells.
  double limit = 1e30;
  for (int i = 2; i <= 5; ++i)
    for (int j = 2; j <= 5; ++j) {
      const double qx_volume = 0.4 * 20.0 * 2.0, qy_volume = 0.1 * 10.0 * 2.0;
      limit = std::min(limit, 10.0 * 20.0 * 2.0 * 0.3 / (qx_volume + qy_volume));
    }
  const double dt = GetParam().factor * limit;

  std::vector<double> old_conc = conc;
  double mass_before = 0.0;
  for (std::size_t n = 0; n < m.cells(); ++n)
    if (m.ib[n] > 0) mass_before += 400.0 * 0.3 * old_conc[n];
  double low = 0.0, high = 1.0, booked = 0.0;
  for (int step = 0; step < 6; ++step) {
    old_conc = conc;
    std::vector<double> budget(kEntries, 0.0);
    quorax::adv5_explicit_upstream(m.grid(), m.theta, m.retard, old_conc, dt, conc, budget);
    booked += budget[kTerm6In] + budget[kTerm6Out];
    for (std::size_t n = 0; n < m.cells(); ++n) {
      low = std::min(low, conc[n]);
      high = std::max(high, conc[n]);
      if (m.ib[n] < 0) {
        EXPECT_EQ(conc[n], old_conc[n]);
      }
    }
  }
  double mass_after = 0.0;
  for (std::size_t n = 0; n < m.cells(); ++n)
    if (m.ib[n] > 0) mass_after += 400.0 * 0.3 * conc[n];
  // No edge faces: what the constant cells give is what the active cells hold.
  EXPECT_NEAR(mass_after - mass_before, booked, 1e-9 * std::fabs(booked));
  if (GetParam().bounded) {
    EXPECT_GE(low, -1e-14);
    EXPECT_LE(high, 1.0 + 1e-14);
  } else {
    EXPECT_TRUE(low < -1e-3 || high > 1.0 + 1e-3) << low << " " << high;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Adv5ExplicitUpstream,
    ::testing::Values(StepCase{0.5, true}, StepCase{1.0, true}, StepCase{1.6, false}),
    [](const ::testing::TestParamInfo<StepCase>& info) {
      const double f = info.param.factor;
      return std::string(f < 1.0 ? "HalfTheLimit" : f == 1.0 ? "AtTheLimit" : "AboveTheLimit");
    });

TEST(Adv5ExplicitUpstream, RetardationSlowsTheStep) {
  // One active cell between an inlet at 1 and an outlet at 0: after one step with a
  // Courant number of 0.5 the cell holds 0.5 / R.
  Model m(3, 1, 1);
  m.ib = {-1, 1, -1};
  m.qx = {0.125, 0.125, 0.0};
  m.retard = {1.0, 4.0, 1.0};
  const std::vector<double> old_conc = {1.0, 0.0, 0.0};
  std::vector<double> conc = old_conc;
  std::vector<double> budget(kEntries, 0.0);
  quorax::adv5_explicit_upstream(m.grid(), m.theta, m.retard, old_conc, 1.0, conc, budget);
  EXPECT_DOUBLE_EQ(conc[1], 0.5 / 4.0);
  EXPECT_DOUBLE_EQ(budget[kTerm6In], 0.125);
  EXPECT_EQ(budget[kTerm6Out], 0.0);  // the outlet takes the old (zero) concentration
}

}  // namespace
