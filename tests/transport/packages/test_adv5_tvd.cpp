// Explicit TVD advection step: exact translation at Courant 1, boundedness and total
// variation, mass balance against the constant-concentration budget, multi-dimensional
// flow and the symmetry between the axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "transport/packages/adv5/adv5_tvd.h"

namespace {

using quorax::ADV5_SOLVE_TVD;
using quorax::ADV5_TVD_FACE_VALUE;
using quorax::adv5_tvd_scratch_size;
using quorax::TvdLanes;

// One component on a grid, with what the driver keeps between steps.
struct Model {
  int nc, nr, nl;
  std::vector<std::int32_t> ib;
  std::vector<double> delr, delc, b, theta, retard, conc_old, conc, qx, qy, qz;
  std::vector<double> scratch_z, scratch_y, budget;
  TvdLanes lanes = TvdLanes::widest;

  Model(int columns, int rows, int layers)
      : nc(columns),
        nr(rows),
        nl(layers),
        ib(cells(), 1),
        delr(columns, 1.0),
        delc(rows, 1.0),
        b(cells(), 1.0),
        theta(cells(), 0.25),
        retard(cells(), 1.0),
        conc_old(cells(), 0.0),
        conc(cells(), 0.0),
        qx(cells(), 0.0),
        qy(cells(), 0.0),
        qz(cells(), 0.0),
        scratch_z(cells(), 0.0),
        scratch_y(cells(), 0.0),
        budget(quorax::MASS_BUDGET_ENTRIES, 0.0) {}

  std::size_t cells() const { return static_cast<std::size_t>(nc) * nr * nl; }
  std::size_t at(int j, int i, int k) const {
    return static_cast<std::size_t>(j) +
           static_cast<std::size_t>(nc) * (i + static_cast<std::size_t>(nr) * k);
  }

  // One transport step as the driver runs it: the old concentration is taken from the
  // current one, the step budget is cleared, then the advection step.
  void step(double dt) {
    conc_old = conc;
    std::fill(budget.begin(), budget.end(), 0.0);
    std::vector<double> table(adv5_tvd_scratch_size(nc, nr, nl));
    ADV5_SOLVE_TVD(nc, nr, nl, ib, delr, delc, b, theta, conc_old, scratch_z, scratch_y, qx, qy, qz,
                   retard, dt, conc, budget, table, lanes);
  }

  double volume(std::size_t n) const {
    const int j = static_cast<int>(n % nc);
    const int i = static_cast<int>((n / nc) % nr);
    return delr[j] * delc[i] * b[n];
  }
  // Dissolved plus sorbed mass in the active cells.
  double stored_mass() const {
    double m = 0.0;
    for (std::size_t n = 0; n < cells(); ++n)
      if (ib[n] > 0) m += theta[n] * retard[n] * volume(n) * conc[n];
    return m;
  }
  double term6_in() const { return budget[5]; }
  double term6_out() const { return budget[122 + 5]; }
};

double total_variation(const std::vector<double>& c, std::size_t first, std::size_t last) {
  double tv = 0.0;
  for (std::size_t n = first; n < last; ++n) tv += std::fabs(c[n + 1] - c[n]);
  return tv;
}

// ---------------------------------------------------------------------------------------
// At a Courant number of 1 of the solute (q dt / (theta R dx) = 1) every face takes the
// upwind cell's value and any profile moves by exactly one cell per step. With R > 1 the
// step control lengthens the step by R, so the water moves R cells per step while the
// solute moves one.
struct ShiftCase {
  double retardation;
  double water_courant;
  double q;  // sign gives the direction
};

class TvdExactShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(TvdExactShift, IrregularProfileMovesOneCellPerStep) {
  const ShiftCase sc = GetParam();
  const int N = 40;
  Model m(N, 1, 1);
  std::fill(m.retard.begin(), m.retard.end(), sc.retardation);
  std::fill(m.qx.begin(), m.qx.end(), sc.q);
  // Inflow end held at 1, outflow end at 0; an irregular profile in between.
  const int in = sc.q > 0 ? 0 : N - 1;
  const int out = N - 1 - in;
  m.ib[in] = -1;
  m.ib[out] = -1;
  m.conc[in] = 1.0;
  std::vector<double> initial(N, 0.0);
  for (int j = 0; j < N; ++j) {
    if (j == in || j == out) continue;
    initial[j] = std::fmod(0.37 * j * j + 0.11 * j, 1.0);
    m.conc[j] = initial[j];
  }
  const double dt = sc.water_courant * 0.25 * 1.0 / std::fabs(sc.q);
  const int dir = sc.q > 0 ? 1 : -1;
  for (int s = 1; s <= 12; ++s) {
    m.step(dt);
    for (int j = 1; j < N - 1; ++j) {
      const int from = j - dir * s;
      const double expect = (dir > 0 ? from <= in : from >= in) ? 1.0 : initial[from];
      ASSERT_NEAR(m.conc[j], expect, 1e-12) << "step " << s << " cell " << j;
    }
    EXPECT_DOUBLE_EQ(m.conc[in], 1.0);
    EXPECT_DOUBLE_EQ(m.conc[out], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Courant1, TvdExactShift,
                         ::testing::Values(ShiftCase{1.0, 1.0, 1.0}, ShiftCase{1.0, 1.0, -2.0},
                                           ShiftCase{2.0, 2.0, 1.0}, ShiftCase{3.0, 3.0, -1.0}),
                         [](const ::testing::TestParamInfo<ShiftCase>& info) {
                           const ShiftCase& c = info.param;
                           return "Retardation" + std::to_string(static_cast<int>(c.retardation)) +
                                  (c.q > 0 ? "Forward" : "Backward") +
                                  std::to_string(static_cast<int>(std::fabs(c.q)));
                         });

// ---------------------------------------------------------------------------------------
// Square wave, triangle and Gaussian at Courant 0.5 over 200 steps: no new extremes, total
// variation never grows, mass kept, and much closer to the exact translation than
// first-order upwind on the same grid.
struct ShapeCase {
  const char* name;
  std::function<double(double)> shape;  // of the cell centre
  double max_error_ratio;               // L1 error against upwind's
};

class TvdShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TvdShapes, BoundedTotalVariationDiminishingAndAccurate) {
  const ShapeCase sc = GetParam();
  const int N = 200, steps = 200;
  const double courant = 0.5;
  Model m(N, 1, 1);
  std::fill(m.qx.begin(), m.qx.end(), 1.0);
  m.ib[0] = -1;
  m.ib[N - 1] = -1;
  for (int j = 1; j < N - 1; ++j) m.conc[j] = sc.shape(j);
  const std::vector<double> initial = m.conc;
  const double lo = *std::min_element(initial.begin(), initial.end());
  const double hi = *std::max_element(initial.begin(), initial.end());
  const double mass0 = m.stored_mass();

  std::vector<double> upwind = initial;
  const double dt = courant * 0.25 / 1.0;
  double tv = total_variation(m.conc, 0, N - 1);
  for (int s = 0; s < steps; ++s) {
    m.step(dt);
    const double tv_new = total_variation(m.conc, 0, N - 1);
    ASSERT_LE(tv_new, tv + 1e-12) << "step " << s;
    tv = tv_new;
    for (int j = 0; j < N; ++j) {
      ASSERT_GE(m.conc[j], lo - 1e-13);
      ASSERT_LE(m.conc[j], hi + 1e-13);
    }
    std::vector<double> prev = upwind;
    for (int j = 1; j < N - 1; ++j) upwind[j] = prev[j] - courant * (prev[j] - prev[j - 1]);
  }
  EXPECT_NEAR(m.stored_mass(), mass0, 1e-12 * mass0);

  // The profile travelled courant x steps = 100 cells.
  double err_tvd = 0.0, err_upwind = 0.0;
  for (int j = 101; j < N - 1; ++j) {
    const double exact = sc.shape(j - 100);
    err_tvd += std::fabs(m.conc[j] - exact);
    err_upwind += std::fabs(upwind[j] - exact);
  }
  EXPECT_LT(err_tvd, sc.max_error_ratio * err_upwind) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, TvdShapes,
    ::testing::Values(
        ShapeCase{"square", [](double x) { return x >= 20 && x < 40 ? 1.0 : 0.0; }, 0.3},
        ShapeCase{"triangle",
                  [](double x) { return std::max(0.0, 1.0 - std::fabs(x - 40.0) / 15.0); }, 0.2},
        ShapeCase{"gaussian",
                  [](double x) { return std::exp(-0.5 * (x - 40.0) * (x - 40.0) / 16.0); }, 0.1}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A 3-D block with uneven widths, thicknesses, porosities and retardation, inactive cells,
// constant-concentration cells and a flow field that is not divergence-free: in every step
// the change of stored mass equals the net mass booked at the constant-concentration cells.
TEST(TvdMassBalance, ConstantConcentrationBudgetBalancesStorage) {
  const int NC = 7, NR = 6, NL = 5;
  Model m(NC, NR, NL);
  for (int j = 0; j < NC; ++j) m.delr[j] = 1.0 + 0.3 * j;
  for (int i = 0; i < NR; ++i) m.delc[i] = 2.0 - 0.2 * i;
  const double sentinel = -777.0;
  for (int k = 0; k < NL; ++k)
    for (int i = 0; i < NR; ++i)
      for (int j = 0; j < NC; ++j) {
        const std::size_t n = m.at(j, i, k);
        const int h = (j * 7 + i * 13 + k * 29) % 17;
        m.b[n] = 0.8 + 0.05 * h;
        m.theta[n] = 0.2 + 0.01 * h;
        m.retard[n] = 1.0 + 0.1 * (h % 5);
        m.conc[n] = 0.5 + 0.5 * std::sin(0.9 * j + 1.7 * i + 2.3 * k);
        m.qx[n] = 0.02 * std::cos(0.5 * j + i - 0.3 * k);
        m.qy[n] = -0.015 * std::sin(0.4 * i + j + 0.2 * k);
        m.qz[n] = 0.01 * std::cos(0.7 * k + 0.3 * i - j);
        if (h == 3) m.ib[n] = 0;
        if (h == 5 || h == 11) m.ib[n] = -1;
      }
  // The flow model carries no flow into inactive cells.
  for (int k = 0; k < NL; ++k)
    for (int i = 0; i < NR; ++i)
      for (int j = 0; j < NC; ++j) {
        const std::size_t n = m.at(j, i, k);
        if (m.ib[n] == 0) {
          m.conc[n] = sentinel;
          m.qx[n] = m.qy[n] = m.qz[n] = 0.0;
          if (j > 0) m.qx[m.at(j - 1, i, k)] = 0.0;
          if (i > 0) m.qy[m.at(j, i - 1, k)] = 0.0;
          if (k > 0) m.qz[m.at(j, i, k - 1)] = 0.0;
        }
      }

  bool booked_in = false, booked_out = false;
  for (int s = 0; s < 10; ++s) {
    const std::vector<double> before = m.conc;
    const double mass_before = m.stored_mass();
    m.step(1.5);
    const double change = m.stored_mass() - mass_before;
    const double net = m.term6_in() + m.term6_out();
    EXPECT_NEAR(change, net, 1e-12 * (std::fabs(m.term6_in()) + std::fabs(m.term6_out()) + 1.0))
        << "step " << s;
    EXPECT_GE(m.term6_in(), 0.0);
    EXPECT_LE(m.term6_out(), 0.0);
    booked_in |= m.term6_in() > 0.0;
    booked_out |= m.term6_out() < 0.0;
    for (std::size_t n = 0; n < m.cells(); ++n) {
      if (m.ib[n] <= 0) {
        ASSERT_EQ(m.conc[n], before[n]) << "cell " << n;
      }
    }
  }
  EXPECT_TRUE(booked_in);
  EXPECT_TRUE(booked_out);
}

// A constant-concentration cell that feeds its neighbour books the mass it delivers under
// term 6 in; one that takes mass books it (negative) under term 6 out.
TEST(TvdMassBalance, ConstantConcentrationCellsBookInflowAndOutflow) {
  const int N = 10;
  Model m(N, 1, 1);
  std::fill(m.qx.begin(), m.qx.end(), 0.5);
  m.ib[0] = -1;
  m.ib[N - 1] = -1;
  m.conc[0] = 2.0;
  m.conc[N - 2] = 3.0;  // the cell in front of the outflow end
  const double dt = 0.2;
  m.step(dt);
  // Both end faces take the upwind value: the inflow cell's own, which its clamped
  // far-upstream neighbour makes flat, and the lone peak in front of the outflow end.
  const double area = 1.0;
  EXPECT_NEAR(m.term6_in(), 0.5 * area * 2.0 * dt, 1e-15);
  EXPECT_NEAR(m.term6_out(), -0.5 * area * 3.0 * dt, 1e-15);
  EXPECT_NEAR(m.term6_in() + m.term6_out(), m.stored_mass() - (0.25 * 3.0), 1e-14);
}

// ---------------------------------------------------------------------------------------
// A uniform concentration stays uniform in a divergence-free flow, also where widths and
// saturated thicknesses vary: the face flows must be the flow model's own flows, which the
// flux conversion divided by the distance-weighted face thickness.
TEST(TvdUniformField, StaysUniformWithUnevenThicknessAndWidths) {
  const int NC = 9, NR = 7;
  Model m(NC, NR, 1);
  for (int j = 0; j < NC; ++j) m.delr[j] = 1.0 + 0.4 * (j % 3);
  for (int i = 0; i < NR; ++i) m.delc[i] = 0.7 + 0.25 * (i % 4);
  for (int i = 0; i < NR; ++i)
    for (int j = 0; j < NC; ++j) {
      const std::size_t n = m.at(j, i, 0);
      m.b[n] = 3.0 + 1.5 * std::sin(0.8 * j + 0.5 * i);
      m.theta[n] = 0.3 + 0.05 * ((i + j) % 3);
      m.retard[n] = 1.0 + 0.5 * (j % 2);
      m.conc[n] = 4.25;
      if (i == 0 || j == 0 || i == NR - 1 || j == NC - 1) m.ib[n] = -1;
    }
  // Equal volumetric flows through every column face and every row face, turned into
  // specific discharges the way the flow terms are converted.
  const double QX = 0.6, QY = -0.35;
  for (int i = 0; i < NR; ++i)
    for (int j = 0; j < NC; ++j) {
      const std::size_t n = m.at(j, i, 0);
      if (j < NC - 1) {
        const double w = m.delr[j + 1] / (m.delr[j] + m.delr[j + 1]);
        const double bf = w * m.b[n] + (1.0 - w) * m.b[m.at(j + 1, i, 0)];
        m.qx[n] = QX / (bf * m.delc[i]);
      }
      if (i < NR - 1) {
        const double w = m.delc[i + 1] / (m.delc[i] + m.delc[i + 1]);
        const double bf = w * m.b[n] + (1.0 - w) * m.b[m.at(j, i + 1, 0)];
        m.qy[n] = QY / (bf * m.delr[j]);
      }
    }
  for (int s = 0; s < 5; ++s) m.step(0.3);
  for (std::size_t n = 0; n < m.cells(); ++n) EXPECT_NEAR(m.conc[n], 4.25, 1e-13) << n;
}

// A dry layer keeps the flow model's thickness marker; the result next to it must not
// depend on that number, only on the active cells.
TEST(TvdUniformField, DryLayerThicknessMarkerDoesNotEnterTheResult) {
  auto run = [](double dry_thickness) {
    Model m(8, 3, 3);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 8; ++j) {
          const std::size_t n = m.at(j, i, k);
          if (k == 0) {
            m.ib[n] = 0;
            m.b[n] = dry_thickness;
            continue;
          }
          m.b[n] = 2.0;
          m.conc[n] = 0.5 + 0.4 * std::sin(1.3 * j + 0.7 * i + k);
          m.qx[n] = 0.3;
          m.qy[n] = 0.1;
          if (k == 1) m.qz[n] = 0.05;
          if (j == 0) m.ib[n] = -1;
        }
    for (int s = 0; s < 6; ++s) m.step(0.2);
    return m.conc;
  };
  const std::vector<double> marker = run(1.0000000150474662e30);
  const std::vector<double> plain = run(2.0);
  for (std::size_t n = 0; n < marker.size(); ++n) EXPECT_DOUBLE_EQ(marker[n], plain[n]) << n;
}

// ---------------------------------------------------------------------------------------
// Uniform diagonal flow through a plane and a block: a Gaussian blob keeps its range, its
// mass, and its centre moves with the pore velocity. The limiter works along the normal of
// each face, so in several dimensions the range holds to a tolerance that shrinks fast with
// the Courant number: about a percent at the largest step the step control allows (the
// Courant numbers of the axes adding up to 1), far less at half of it.
struct DiagonalCase {
  int dims;
  double courant_per_axis;
  double sigma2;     // squared width of the blob, in cells
  double tolerance;  // allowed excursion beyond [0, 1]
};

class TvdDiagonalFlow : public ::testing::TestWithParam<DiagonalCase> {};

TEST_P(TvdDiagonalFlow, BlobStaysBoundedConservesMassAndMovesWithTheFlow) {
  const DiagonalCase dc = GetParam();
  // Centre, spread and travel keep the blob clear of the grid's edges, where no face
  // carries mass in or out.
  const int N = dc.dims == 2 ? 64 : 28;
  const int NL = dc.dims == 2 ? 1 : N;
  const double c0 = dc.dims == 2 ? 16.0 : 9.0;
  const double travelled = dc.dims == 2 ? 20.0 : 8.0;
  Model m(N, N, NL);
  const double q = 1.0, dt = dc.courant_per_axis * 0.25 / q;
  for (int k = 0; k < NL; ++k)
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        const std::size_t n = m.at(j, i, k);
        m.qx[n] = q;
        m.qy[n] = q;
        if (dc.dims == 3) m.qz[n] = q;
        double r2 = (j - c0) * (j - c0) + (i - c0) * (i - c0);
        if (dc.dims == 3) r2 += (k - c0) * (k - c0);
        m.conc[n] = std::exp(-0.5 * r2 / dc.sigma2);
      }
  auto centre = [&](int axis) {
    double s = 0.0, w = 0.0;
    for (int k = 0; k < NL; ++k)
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
          const double c = m.conc[m.at(j, i, k)];
          const int x = axis == 0 ? j : axis == 1 ? i : k;
          s += x * c;
          w += c;
        }
    return s / w;
  };
  const double mass0 = m.stored_mass();
  const double x0 = centre(0);
  const int steps = static_cast<int>(std::lround(travelled / dc.courant_per_axis));
  for (int s = 0; s < steps; ++s) {
    m.step(dt);
    const auto [lo, hi] = std::minmax_element(m.conc.begin(), m.conc.end());
    ASSERT_GE(*lo, -dc.tolerance) << "step " << s;
    ASSERT_LE(*hi, 1.0 + dc.tolerance) << "step " << s;
  }
  EXPECT_NEAR(m.stored_mass(), mass0, 1e-12 * mass0);
  for (int axis = 0; axis < dc.dims; ++axis)
    EXPECT_NEAR(centre(axis), x0 + travelled, 0.1) << "axis " << axis;
}

INSTANTIATE_TEST_SUITE_P(PlaneAndBlock, TvdDiagonalFlow,
                         ::testing::Values(DiagonalCase{2, 0.5, 16.0, 1e-2},
                                           DiagonalCase{2, 0.25, 16.0, 1e-4},
                                           DiagonalCase{3, 1.0 / 3.0, 9.0, 2e-3},
                                           DiagonalCase{3, 1.0 / 6.0, 9.0, 1e-4}),
                         [](const ::testing::TestParamInfo<DiagonalCase>& info) {
                           return std::string(info.param.dims == 2 ? "Plane" : "Block") +
                                  (info.index % 2 == 0 ? "LargeStep" : "SmallStep");
                         });

// ---------------------------------------------------------------------------------------
// Flow along each axis in turn, on a line and inside a block whose other two axes are
// uniform, in both directions: every run gives the same profile along the flow.
TEST(TvdAxisSymmetry, FlowAlongEachAxisGivesTheOneDimensionalResult) {
  const int N = 30, steps = 25;
  std::vector<double> widths(N);
  for (int s = 0; s < N; ++s) widths[s] = 1.0 + 0.5 * ((s * 7) % 4) / 3.0;
  auto profile = [](int s) { return s >= 6 && s < 14 ? 1.0 : (s >= 16 && s < 20 ? 0.4 : 0.0); };

  // Runs the case with the flow along `axis` (0 x, 1 y, 2 z), `extent` cells across the
  // other axes, positive or negative; returns the profile along the flow, upstream first.
  auto run = [&](int axis, int extent, bool reverse) {
    int dims[3];
    for (int a = 0, other = 0; a < 3; ++a)
      dims[a] = a == axis ? N : (other++ == 0 ? extent : (extent == 1 ? 1 : extent - 1));
    Model m(dims[0], dims[1], dims[2]);
    const double q = reverse ? -0.8 : 0.8;
    auto pos = [&](int s) { return reverse ? N - 1 - s : s; };  // s counts from upstream
    for (int s = 0; s < N; ++s) {
      const double w = widths[s];
      if (axis == 0) m.delr[pos(s)] = w;
      if (axis == 1) m.delc[pos(s)] = w;
    }
    for (int k = 0; k < dims[2]; ++k)
      for (int i = 0; i < dims[1]; ++i)
        for (int j = 0; j < dims[0]; ++j) {
          const int c[3] = {j, i, k};
          const int p = c[axis];
          const int s = reverse ? N - 1 - p : p;
          const std::size_t n = m.at(j, i, k);
          if (axis == 2) m.b[n] = widths[s];
          m.conc[n] = profile(s);
          if (s == 0) {
            m.ib[n] = -1;
            m.conc[n] = 0.7;
          }
          if (s == N - 1) m.ib[n] = -1;
          (axis == 0 ? m.qx : axis == 1 ? m.qy : m.qz)[n] = q;
        }
    for (int t = 0; t < steps; ++t) m.step(0.12);
    std::vector<double> out(N);
    for (int s = 0; s < N; ++s) {
      int c[3] = {0, 0, 0};
      c[axis] = pos(s);
      out[s] = m.conc[m.at(c[0], c[1], c[2])];
    }
    // Every line across the block carries the same profile.
    for (std::size_t n = 0; n < m.cells(); ++n) {
      const int cc[3] = {static_cast<int>(n % m.nc), static_cast<int>((n / m.nc) % m.nr),
                         static_cast<int>(n / (static_cast<std::size_t>(m.nc) * m.nr))};
      const int p = cc[axis];
      const int s = reverse ? N - 1 - p : p;
      EXPECT_NEAR(m.conc[n], out[s], 1e-14);
    }
    return out;
  };

  const std::vector<double> reference = run(0, 1, false);
  // The inflow value has filled the first cells and the square wave has moved on; on the
  // uneven grid the profile stays within its range to a small fraction.
  for (int s = 1; s <= 4; ++s) EXPECT_NEAR(reference[s], 0.7, 1e-4) << s;
  EXPECT_LT(reference[11], 0.01);
  EXPECT_GT(reference[17], 0.99);
  for (double c : reference) {
    EXPECT_GE(c, -1e-3);
    EXPECT_LE(c, 1.0 + 1e-3);
  }
  for (int axis = 0; axis < 3; ++axis)
    for (int extent : {1, 3})
      for (bool reverse : {false, true}) {
        const std::vector<double> got = run(axis, extent, reverse);
        for (int s = 0; s < N; ++s)
          EXPECT_NEAR(got[s], reference[s], 1e-12)
              << "axis " << axis << " extent " << extent << " reverse " << reverse << " s " << s;
      }
}

// ---------------------------------------------------------------------------------------
// Single faces on a uniform line (dx = 1, theta = 0.25, q = 0.125, dt = 1: Courant 0.5).
// Where the limiter stays off the value is the textbook 1-D QUICKEST value
// (C_M + C_P)/2 - c (C_P - C_M)/2 - (1 - c^2)/6 (C_P - 2 C_M + C_MM) for flow from M.
struct FaceCase {
  const char* name;
  double c[5];
  std::int32_t ib[5];
  double q;       // uniform discharge
  double expect;  // face between cells 2 and 3 (1-based), P = cell 3
};

class TvdFaceValue : public ::testing::TestWithParam<FaceCase> {};

TEST_P(TvdFaceValue, MatchesQuickestOrItsBounds) {
  const FaceCase fc = GetParam();
  const std::vector<double> delr(5, 1.0), delc(1, 1.0), b(5, 1.0), theta(5, 0.25), r(5, 1.0);
  const std::vector<double> conc(fc.c, fc.c + 5), q(5, fc.q), zero(5, 0.0);
  const std::vector<std::int32_t> ib(fc.ib, fc.ib + 5);
  const double got = ADV5_TVD_FACE_VALUE(5, 1, 1, 3, 1, 1, 1, delr, delc, b, conc, theta, r, 1.0, q,
                                         zero, zero, ib);
  EXPECT_NEAR(got, fc.expect, 1e-14) << fc.name;
  // The same face along the layers of a column gives the same value.
  const std::vector<double> one(1, 1.0);
  const double got_z =
      ADV5_TVD_FACE_VALUE(1, 1, 5, 1, 1, 3, 3, one, one, b, conc, theta, r, 1.0, zero, zero, q, ib);
  EXPECT_NEAR(got_z, fc.expect, 1e-14) << fc.name;
}

constexpr double quickest(double cmm, double cm, double cp, double c) {
  return 0.5 * (cm + cp) - 0.5 * c * (cp - cm) - (1.0 - c * c) / 6.0 * (cp - 2.0 * cm + cmm);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, TvdFaceValue,
    ::testing::Values(
        FaceCase{"smooth_forward",
                 {1.0, 3.0, 4.0, 4.5, 4.75},
                 {1, 1, 1, 1, 1},
                 0.125,
                 quickest(1.0, 3.0, 4.0, 0.5)},
        FaceCase{"smooth_backward",
                 {4.5, 4.0, 3.0, 1.0, 0.0},
                 {1, 1, 1, 1, 1},
                 -0.125,
                 quickest(1.0, 3.0, 4.0, 0.5)},
        // Steep front: QUICKEST gives 0.225, above the bound C_uu + (C_u - C_uu)/c = 0.2.
        FaceCase{"bounded_by_courant", {0.0, 0.1, 1.0, 1.0, 1.0}, {1, 1, 1, 1, 1}, 0.125, 0.2},
        FaceCase{
            "local_extremum_is_upwind", {0.2, 0.9, 0.1, 0.0, 0.0}, {1, 1, 1, 1, 1}, 0.125, 0.9},
        FaceCase{"inactive_far_upstream", {5.0, 0.3, 0.9, 1.0, 1.0}, {0, 1, 1, 1, 1}, 0.125, 0.3},
        FaceCase{"inactive_far_downstream_reverse",
                 {1.0, 0.3, 0.9, 5.0, 0.0},
                 {1, 1, 1, 0, 1},
                 -0.125,
                 0.9},
        FaceCase{"uniform", {2.5, 2.5, 2.5, 2.5, 2.5}, {1, 1, -1, 1, 1}, 0.125, 2.5}),
    [](const ::testing::TestParamInfo<FaceCase>& info) { return std::string(info.param.name); });

TEST(TvdFaceValue, RejectsAFaceWithoutTheCellBefore) {
  const std::vector<double> one(3, 1.0);
  const std::vector<std::int32_t> ib(3, 1);
  EXPECT_THROW(ADV5_TVD_FACE_VALUE(3, 1, 1, 1, 1, 1, 1, one, one, one, one, one, one, 1.0, one, one,
                                   one, ib),
               std::invalid_argument);
}

// ---------------------------------------------------------------------------------------
// The sweep keeps a face's numbers in its own order for speed; every stored face must still
// be the single face value, bit for bit, and whole steps must keep every bit of a field
// with flow along all three axes, uneven widths, thicknesses, porosities and retardation,
// inactive and dry cells, constant-concentration cells and faces without flow. The
// fingerprints were taken from the kernel with the full per-cell table (Smooth, a field
// with few odd cells and the layers' own thickness in every column, from the kernel
// before the vector sweep).
struct BitsCase {
  const char* name;
  int nc, nr, nl;
  int odd;    // one cell in about odd/5 is inactive, constant, dry or without flow along x
  bool thin;  // some columns have a thinner water table
  std::uint64_t fingerprint;
};

void PrintTo(const BitsCase& c, std::ostream* os) {
  *os << c.name;
}

class TvdSweepBits : public ::testing::TestWithParam<std::tuple<BitsCase, TvdLanes>> {};

void mix_bits(std::uint64_t& h, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int b = 0; b < 8; ++b) {
    h ^= (bits >> (8 * b)) & 0xffu;
    h *= 0x100000001b3ULL;
  }
}

TEST_P(TvdSweepBits, StoredFacesAreTheFaceValueAndStepsKeepEveryBit) {
  const BitsCase bc = std::get<0>(GetParam());
  Model m(bc.nc, bc.nr, bc.nl);
  m.lanes = std::get<1>(GetParam());
  for (int j = 0; j < m.nc; ++j) m.delr[j] = 1.0 + 0.3 * (j % 4);
  for (int i = 0; i < m.nr; ++i) m.delc[i] = 0.8 + 0.45 * (i % 3);
  const double dz[4] = {1.0, 0.6, 1.3, 0.6};
  for (int k = 0; k < m.nl; ++k)
    for (int i = 0; i < m.nr; ++i)
      for (int j = 0; j < m.nc; ++j) {
        const std::size_t n = m.at(j, i, k);
        const int h = (j * 7 + i * 13 + k * 29) % bc.odd;
        // Most columns have the layers' own thickness, some a thinner water table.
        m.b[n] = dz[k % 4] * (bc.thin && (j + 2 * i) % 5 == 1 ? 0.7 : 1.0);
        m.theta[n] = 0.2 + 0.01 * h;
        m.retard[n] = 1.0 + 0.1 * (h % 4);
        m.conc[n] = 0.5 + 0.5 * std::sin(0.9 * j + 1.7 * i + 2.3 * k) + (j + k > 5 ? 0.3 : 0.0);
        m.qx[n] = 0.05 * std::cos(0.5 * j + i - 0.3 * k) + 0.03;
        m.qy[n] = -0.04 * std::sin(0.4 * i + j + 0.2 * k) + 0.01;
        m.qz[n] = 0.03 * std::cos(0.7 * k + 0.3 * i - j);
        if (h == 2) m.qx[n] = 0.0;
        if (h == 3) m.ib[n] = 0;
        if (h == 5 || h == 11) m.ib[n] = -1;
        if (h == 7 && k == 0) {  // dry: the flow model's thickness marker
          m.ib[n] = 0;
          m.b[n] = 1.0000000150474662e30;
        }
      }
  const double dt = 1.5;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int s = 0; s < 4; ++s) {
    m.step(dt);
    for (int k = 0; k < m.nl; ++k)
      for (int i = 0; i < m.nr; ++i)
        for (int j = 0; j < m.nc; ++j) {
          const std::size_t n = m.at(j, i, k);
          if (m.ib[n] == 0) continue;
          auto expect_face = [&](int dir, std::size_t next, double q, double stored) {
            if (m.ib[next] == 0 || q == 0.0) return;
            const int pj = j + (dir == 1), pi = i + (dir == 2), pk = k + (dir == 3);
            const double want = ADV5_TVD_FACE_VALUE(
                m.nc, m.nr, m.nl, pj + 1, pi + 1, pk + 1, dir, m.delr, m.delc, m.b, m.conc_old,
                m.theta, m.retard, dt, m.qx, m.qy, m.qz, m.ib);
            EXPECT_EQ(std::memcmp(&want, &stored, sizeof want), 0)
                << "direction " << dir << " cell " << j << " " << i << " " << k << ": " << stored
                << " against " << want;
          };
          if (i + 1 < m.nr) expect_face(2, m.at(j, i + 1, k), m.qy[n], m.scratch_y[n]);
          if (k + 1 < m.nl) expect_face(3, m.at(j, i, k + 1), m.qz[n], m.scratch_z[n]);
        }
    for (double c : m.conc) mix_bits(h, c);
    for (double v : m.budget) mix_bits(h, v);
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(h, bc.fingerprint) << bc.name << " now gives " << hex;
}

INSTANTIATE_TEST_SUITE_P(
    Grids, TvdSweepBits,
    ::testing::Combine(::testing::Values(BitsCase{"Block", 11, 8, 7, 17, true, 0xa1642cccd0fb27c4ULL},
                      BitsCase{"Slab", 9, 7, 1, 17, true, 0x5b7641efccb669a7ULL},
                      BitsCase{"ColumnsAndLayers", 10, 1, 6, 17, true, 0xb234143d38405e49ULL},
                      BitsCase{"RowsAndLayers", 1, 9, 6, 17, true, 0x650f6a33c32e71b0ULL},
                      BitsCase{"Thin", 3, 2, 3, 17, true, 0x2eddf45231858430ULL},
                      BitsCase{"Smooth", 37, 6, 5, 97, false, 0x85ebd28792d72e1aULL}),
                       ::testing::Values(TvdLanes::two, TvdLanes::widest)),
    [](const ::testing::TestParamInfo<std::tuple<BitsCase, TvdLanes>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == TvdLanes::two ? "TwoLanes" : "WidestLanes");
    });

// ---------------------------------------------------------------------------------------
struct CourantCase {
  int mixelm;
  double percel;
  double expect;
  bool warns;
};

TEST(TvdCourantRule, AboveOneBecomesOneForTheTvdOptionOnly) {
  const CourantCase cases[] = {
      {-1, 1.5, 1.0, true}, {-1, 1.0, 1.0, false}, {-1, 0.75, 0.75, false},
      {0, 1.5, 1.5, false}, {1, 2.0, 2.0, false},
  };
  for (const CourantCase& c : cases) {
    double percel = c.percel;
    const std::string text = quorax::adv5_tvd_limit_courant(c.mixelm, percel);
    EXPECT_EQ(percel, c.expect) << c.mixelm << " " << c.percel;
    if (c.warns) {
      EXPECT_EQ(text,
                "\n WARNING: COURANT NUMBER [PERCEL] MUST NOT EXCEED 1.0\n"
                " FOR THE 3RD-ORDER ULTIMATE SCHEME; RESET TO DEFAULT OF 1.0.\n");
    } else {
      EXPECT_TRUE(text.empty());
    }
  }
}

}  // namespace
