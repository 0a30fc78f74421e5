// Forward tracking: the Runge-Kutta average in a linear field, the reflections of a moved
// point, the MOC update on exact (dyadic) cases, mass over a full rotation, and the
// removal of particles whose coordinates are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "tests/transport/packages/test_adv5_particles_fixture.h"
#include "transport/packages/adv5/adv5.h"
#include "transport/packages/adv5/adv5_particles.h"

namespace {

using adv5_test::ParticleRun;

double taylor4(double h) {
  return 1.0 + h + h * h / 2 + h * h * h / 6 + h * h * h * h / 24;
}

TEST(Adv5TrackParticle, LinearFieldGivesTheFourthOrderPolynomialOfTheStep) {
  // Face discharges proportional to the face position make v = a x on every axis (the
  // grid edge at 0 carries none), so one step multiplies each coordinate by the
  // fourth-order Taylor polynomial of exp(a s).
  ParticleRun t(12, 12, 12, 1, 10);
  const double ax = 0.1, ay = -0.05, az = 0.02;  // per unit time
  const auto qx = t.x(t.run.btn.FLUX_X), qy = t.x(t.run.btn.FLUX_Y), qz = t.x(t.run.btn.FLUX_Z);
  for (int k = 0; k < 12; ++k)
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) {
        const std::size_t n = t.node(j, i, k);
        qx[n] = 0.25 * ax * (j + 1);
        qy[n] = 0.25 * ay * (i + 1);
        qz[n] = 0.25 * az * (k + 1);
      }
  const auto g = t.grid();
  for (double s : {2.0, -3.0, 0.5}) {
    const double x = 5.3, y = 6.7, z = 4.1;
    quorax::Adv5Velocity v = quorax::adv5_velocity(g, 5, 6, 4, x, y, z, false);
    EXPECT_NEAR(v.x, ax * x, 1e-15);
    quorax::ADV5_TRACK_PARTICLE(g, x, y, z, v, s);
    EXPECT_NEAR(x + s * v.x, x * taylor4(ax * s), 1e-13) << s;
    EXPECT_NEAR(y + s * v.y, y * taylor4(ay * s), 1e-13) << s;
    EXPECT_NEAR(z + s * v.z, z * taylor4(az * s), 1e-13) << s;
  }
}

struct MoveCase {
  const char* what;
  int inactive;  // column (or layer) with boundary 0, -1 for none
  bool vertical;
  double start;
  int cell;
  double move;
  double end;
  int end_cell;
};

TEST(Adv5MovePoint, ReflectsAtGridEdgesAndInactiveNeighbours) {
  const MoveCase cases[] = {
      {"crosses a face", -1, false, 1.8, 1, 0.5, 2.3, 2},
      {"stays inside", -1, false, 1.2, 1, 0.5, 1.7, 1},
      {"inactive next column", 2, false, 1.8, 1, 0.5, 1.7, 1},
      {"inactive previous column", 0, false, 1.2, 1, -0.5, 1.3, 1},
      {"past the far edge", -1, false, 3.8, 3, 0.5, 3.7, 3},
      {"below zero", -1, false, 0.2, 0, -0.5, 0.3, 0},
      {"below the bottom", -1, true, 2.8, 2, 0.5, 2.7, 2},
      {"above the top", -1, true, 0.2, 0, -0.5, 0.3, 0},
      {"inactive layer below", 1, true, 0.9, 0, 0.3, 0.8, 0},
      {"down two layers", -1, true, 0.5, 0, 1.75, 2.25, 2},
  };
  for (const MoveCase& c : cases) {
    ParticleRun t(4, 1, 3, 1, 10);
    if (c.inactive >= 0)
      t.boundary()[c.vertical ? t.node(1, 0, c.inactive) : t.node(c.inactive, 0, 1)] = 0;
    quorax::Adv5Point p{1.5, 0.5, 1.5, 1, 0, 1};
    quorax::Adv5Velocity v;
    if (c.vertical) {
      p.z = c.start;
      p.k = c.cell;
      v.z = c.move;
    } else {
      p.x = c.start;
      p.j = c.cell;
      v.x = c.move;
    }
    ASSERT_TRUE(quorax::adv5_move_point(t.grid(), p, v, 1.0)) << c.what;
    EXPECT_NEAR(c.vertical ? p.z : p.x, c.end, 1e-14) << c.what;
    EXPECT_EQ(c.vertical ? p.k : p.j, c.end_cell) << c.what;
    EXPECT_EQ(c.vertical ? p.j : p.k, 1) << c.what;
  }
}

TEST(Adv5MovePoint, KeepsItsRelativeDepthWhenTheLayerChangesThicknessBetweenColumns) {
  // Column 1 is twice as thick as column 0 in both layers.
  ParticleRun t(2, 1, 2, 1, 10);
  t.run.grid.UNIFORM_LAYERS = quorax::kFalse;
  const auto dz = t.x(t.run.btn.DZ), cz = t.x(t.run.btn.CELL_CENTRE_Z);
  dz[t.node(1, 0, 0)] = dz[t.node(1, 0, 1)] = 2.0;
  cz[t.node(1, 0, 0)] = 1.0;
  cz[t.node(1, 0, 1)] = 3.0;
  quorax::Adv5Point p{0.5, 0.5, 1.25, 0, 0, 1};  // a quarter above the centre of layer 1
  quorax::Adv5Velocity v{1.0, 0.0, 0.0};
  ASSERT_TRUE(quorax::adv5_move_point(t.grid(), p, v, 1.0));
  EXPECT_EQ(p.j, 1);
  EXPECT_DOUBLE_EQ(p.z, 2.5);
  EXPECT_EQ(p.k, 1);
}

// A 1-D row of 16 unit cells, porosity 0.25, discharge 0.25: velocity 1 (0 at the closed
// inlet edge), four particles per cell at x_c -/+ 1/4.
struct ShiftRun : ParticleRun {
  std::vector<double> profile = {0, 1, 2, 3, 4, 3, 2, 1, 0.5, 0.25, 0, 0, 0, 0, 0, 0};
  ShiftRun() : ParticleRun(16, 1, 1, 1, 200) {
    fill(run.btn.FLUX_X, 0.25);
    auto& o = run.adv.ADVECTION_OPTIONS;
    o.TRACKING_METHOD = 1;
    o.INITIAL_PLANES = 1;
    o.PARTICLES_LOW = o.PARTICLES_HIGH = 4;
    o.PARTICLES_MIN = 0;
    o.PARTICLES_MAX = 8;
    set_conc(profile);
  }
};

TEST(Adv5MocUpdate, PatternParticlesShiftADyadicProfileExactly) {
  ShiftRun t;
  const double m0 = t.mass();
  t.step();
  t.step();  // Courant 1, twice: two cells downstream
  const auto c = t.conc();
  for (int j = 2; j < 15; ++j) EXPECT_EQ(c[j], t.profile[j - 2]) << j;
  EXPECT_EQ(t.mass(), m0);
  EXPECT_EQ(t.run.adv.PARTICLE_COUNT[0], 16 * 4);
}

TEST(Adv5MocUpdate, HalfCourantStepEqualsTheUpwindMean) {
  ShiftRun t;
  t.run.state.TRANSPORT_STEP_LENGTH = 0.5;
  t.step();
  const auto c = t.conc();
  for (int j = 1; j < 15; ++j) EXPECT_EQ(c[j], 0.5 * (t.profile[j] + t.profile[j - 1])) << j;
  // The same step by the finite-difference upstream scheme.
  std::vector<double> fd(16);
  std::vector<double> budget(quorax::kBudgetEntries);
  const auto g = t.grid();
  quorax::Adv5Grid fg{16,       1,        1,       g.CELL_BOUNDARY, g.DELR, g.DELC, g.SAT_THICKNESS,
                      g.FLUX_X, g.FLUX_Y, g.FLUX_Z};
  quorax::adv5_explicit_upstream(fg, g.POROSITY, g.RETARDATION, t.profile, 0.5, fd, budget);
  for (int j = 1; j < 15; ++j) EXPECT_NEAR(c[j], fd[j], 1e-15) << j;
}

TEST(Adv5MocUpdate, VolumeWeightedMeanAndMixedOrderTracking) {
  // Two particles per cell of a linear field; the second cell holds a well, where the
  // mixed-order method uses the Runge-Kutta velocity.
  ParticleRun t(6, 1, 1, 1, 10);
  const auto qx = t.x(t.run.btn.FLUX_X);
  for (int j = 0; j < 6; ++j) qx[j] = 0.25 * 0.1 * (j + 1);
  t.boundary()[3] = 1002;
  auto s = t.particles();
  const double x0[4] = {1.2, 1.4, 3.2, 3.4}, conc[4] = {2.0, 6.0, 1.0, 1.0},
               vol[4] = {1.0, 3.0, 0.5, 2.0};
  for (int p = 0; p < 4; ++p) {
    s.X[p] = x0[p];
    s.COLUMN[p] = p < 2 ? 2 : 4;
    s.CONC[p] = conc[p];
    s.CONC[p + 10] = vol[p];
  }
  s.PARTICLE_COUNT = 4;
  s.CELL_COUNT[1] = s.CELL_COUNT[3] = 2;
  std::vector<double> c_old(6, 9.0), c(6), v(6);
  quorax::ADV5_MOVE_PARTICLES(t.grid(), s, 3, c_old, 1.0, c, v);
  EXPECT_NEAR(s.X[0], 1.2 * 1.1, 1e-15);  // first order: x (1 + a dt)
  EXPECT_NEAR(s.X[2], 3.2 * taylor4(0.1), 1e-14);
  EXPECT_DOUBLE_EQ(c[1], (2.0 * 1.0 + 6.0 * 3.0) / 4.0);
  EXPECT_DOUBLE_EQ(c[3], 1.0);
  for (int j : {0, 2, 4, 5}) EXPECT_EQ(c[j], 9.0);  // no particle: the old value
  EXPECT_EQ(s.CELL_COUNT[1], 2);
}

TEST(Adv5MocUpdate, RotatingConeKeepsItsMassOverOneRevolution) {
  const int N = 40, steps = 400;
  ParticleRun t(N, N, 1, 1, N * N * 16);
  const double omega = 2.0 * std::numbers::pi / steps, theta = 0.25;
  const auto qx = t.x(t.run.btn.FLUX_X), qy = t.x(t.run.btn.FLUX_Y);
  std::vector<double> c(N * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      const std::size_t n = t.node(j, i, 0);
      qx[n] = j < N - 1 ? -omega * (i + 0.5 - N / 2.0) * theta : 0.0;
      qy[n] = i < N - 1 ? omega * (j + 0.5 - N / 2.0) * theta : 0.0;
      const double r = std::hypot(j + 0.5 - 20.0, i + 0.5 - 11.0);
      c[n] = r < 6.0 ? 1.0 - r / 6.0 : 0.0;
    }
  t.set_conc(c);
  auto& o = t.run.adv.ADVECTION_OPTIONS;
  o.TRACKING_METHOD = 2;
  o.INITIAL_PLANES = 1;
  o.PARTICLES_LOW = 0;
  o.PARTICLES_HIGH = 9;
  o.DCEPS = 1e-5;
  o.PARTICLES_MIN = 2;
  o.PARTICLES_MAX = 20;
  const double m0 = t.mass();
  for (int n = 0; n < steps; ++n) t.step();
  EXPECT_LT(std::fabs(t.mass() - m0) / m0, 0.02) << t.mass() << " vs " << m0;
  // Back where it started: the peak cell is the initial one or a neighbour.
  const auto out = t.conc();
  std::size_t peak = 0;
  for (std::size_t n = 0; n < out.size(); ++n)
    if (out[n] > out[peak]) peak = n;
  EXPECT_LE(std::abs(static_cast<int>(peak % N) - 19), 1);
  EXPECT_LE(std::abs(static_cast<int>(peak / N) - 10), 1);
}

TEST(Adv5MocUpdate, ParticlesWithCoordinatesThatAreNotNumbersAreRemovedWithOneWarning) {
  ShiftRun t;
  t.x(t.run.btn.FLUX_X)[5] = std::numeric_limits<double>::quiet_NaN();  // cells 5 and 6
  t.step();
  EXPECT_EQ(t.run.adv.PARTICLE_COUNT[0], 14 * 4);
  EXPECT_EQ(t.run.adv.PARTICLES_REMOVED[0], 8);
  const auto c = t.conc();
  for (double v : c) EXPECT_TRUE(std::isfinite(v));
  const std::string text = t.listing();
  const std::string warning = "PARTICLE(S) WITH A COORDINATE THAT IS NOT A NUMBER REMOVED";
  ASSERT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos);
  // The particles left behave as before: the cells upstream of the bad ones shifted.
  for (int j = 2; j < 5; ++j) EXPECT_EQ(c[j], t.profile[j - 1]) << j;
}

}  // namespace
