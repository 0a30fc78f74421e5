// Backward tracking from the nodes against explicit upwind differences and exact linear
// fields, its edge and inactive-cell rules, sink-cell points, and the hybrid scheme at the
// two ends of its switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/transport/packages/test_adv5_particles_fixture.h"
#include "transport/packages/adv5/adv5.h"
#include "transport/packages/adv5/adv5_particles.h"
#include "transport/packages/adv5/adv5_random.h"

namespace {

using adv5_test::ParticleRun;

std::vector<double> smooth_profile(int n) {
  std::vector<double> c(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) c[j] = 1.0 + std::sin(0.7 * j) + 0.05 * j * j;
  return c;
}

TEST(Adv5Mmoc, HalfCourantStepEqualsExplicitUpwindInTheInterior) {
  for (bool uniform : {true, false}) {
    const int N = 20;
    ParticleRun t(N, 1, 1, 2, 0, 1.7);
    t.run.grid.UNIFORM_DELR = uniform ? quorax::kTrue : quorax::kFalse;
    t.fill(t.run.btn.POROSITY, 0.3);
    t.fill(t.run.btn.FLUX_X, 0.3 * 0.85);  // velocity 0.85 = half a cell per unit time
    const auto profile = smooth_profile(N);
    t.set_conc(profile);
    t.run.adv.ADVECTION_OPTIONS.TRACKING_METHOD = 1;
    t.step();
    const auto c = t.conc();

    const auto g = t.grid();
    const quorax::Adv5Grid fg{
        N, 1, 1, g.CELL_BOUNDARY, g.DELR, g.DELC, g.SAT_THICKNESS, g.FLUX_X, g.FLUX_Y, g.FLUX_Z};
    std::vector<double> fd(N), budget(quorax::kBudgetEntries);
    quorax::adv5_explicit_upstream(fg, g.POROSITY, g.RETARDATION, profile, 1.0, fd, budget);
    for (int j = 1; j < N - 1; ++j) EXPECT_NEAR(c[j], fd[j], 1e-12) << j << " " << uniform;
  }
}

TEST(Adv5Mmoc, CourantOneMovesEachNodeValueOneCellAndMirrorsAtTheInlet) {
  ParticleRun t(10, 1, 1, 2, 0);
  t.fill(t.run.btn.FLUX_X, 0.25);  // velocity 1
  const auto profile = smooth_profile(10);
  t.set_conc(profile);
  for (int method : {1, 2}) {
    t.set_conc(profile);
    t.run.adv.ADVECTION_OPTIONS.TRACKING_METHOD = method;
    quorax::ADV5_SOLVE_PARTICLES(t.run);
    const auto c = t.conc();
    EXPECT_EQ(c[0], profile[0]);  // the departure point left the grid and was mirrored
    // The Runge-Kutta stages of the second node reach the inlet cell, slowed by its closed
    // edge; from the third node on they see the uniform field.
    for (int j = method == 1 ? 1 : 2; j < 10; ++j)
      EXPECT_EQ(c[j], profile[j - 1]) << j << " method " << method;
  }
}

TEST(Adv5Mmoc, LinearFieldsAreCarriedExactlyInTwoAndThreeDimensions) {
  for (int layers : {1, 4}) {
    ParticleRun t(8, 7, layers, 2, 0, 2.0, 3.0, 1.5);
    t.fill(t.run.btn.POROSITY, 0.2);
    t.fill(t.run.btn.FLUX_X, 0.2 * 0.6);
    t.fill(t.run.btn.FLUX_Y, -0.2 * 1.1);
    t.fill(t.run.btn.FLUX_Z, 0.2 * 0.4);
    auto field = [](double x, double y, double z) { return 1.0 + 0.3 * x - 0.2 * y + 0.5 * z; };
    std::vector<double> c0(static_cast<std::size_t>(8 * 7 * layers));
    const auto cz = t.x(t.run.btn.CELL_CENTRE_Z);
    for (int k = 0; k < layers; ++k)
      for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 8; ++j) {
          const std::size_t n = t.node(j, i, k);
          c0[n] = field(2.0 * (j + 0.5), 3.0 * (i + 0.5), cz[n]);
        }
    t.set_conc(c0);
    t.run.adv.ADVECTION_OPTIONS.TRACKING_METHOD = 2;
    t.step();
    const auto c = t.conc();
    for (int kk : layers == 1 ? std::vector<int>{0} : std::vector<int>{1, 2}) {
      for (int i = 1; i < 6; ++i)
        for (int j = 1; j < 7; ++j) {
          const std::size_t n = t.node(j, i, kk);
          const double z = layers == 1 ? cz[n] : cz[n] - 0.4;
          EXPECT_NEAR(c[n], field(2.0 * (j + 0.5) - 0.6, 3.0 * (i + 0.5) + 1.1, z), 1e-12)
              << j << "," << i << "," << kk;
        }
    }
  }
}

TEST(Adv5Mmoc, InactiveCornersTakeTheValueOfTheContainingCell) {
  ParticleRun t(6, 1, 1, 2, 0);
  t.fill(t.run.btn.FLUX_X, 0.125);  // half a cell per unit time
  t.boundary()[2] = 0;
  t.set_conc({1, 2, 1e6, 4, 5, 6});
  t.step();
  const auto c = t.conc();
  EXPECT_EQ(c[3], 4.0);  // departure point between the inactive node and its own
  EXPECT_EQ(c[2], 1e6);  // inactive cells are not treated
  EXPECT_EQ(c[4], 4.5);
}

TEST(Adv5Mmoc, SinkCellsAverageAtMost128RandomPoints) {
  ParticleRun t(3, 3, 1, 2, 0);
  t.set_conc(std::vector<double>(9, 2.5));
  t.boundary()[4] = 1003;
  auto& o = t.run.adv.ADVECTION_OPTIONS;
  o.TRACKING_METHOD = 1;
  o.SINK_PARTICLES = 200;
  std::int32_t expected = o.RANDOM_SEED;
  for (int n = 0; n < 2 * 128; ++n) quorax::ADV5_RANDOM(expected);
  quorax::ADV5_SOLVE_PARTICLES(t.run);
  EXPECT_EQ(o.RANDOM_SEED, expected);
  EXPECT_NEAR(t.conc()[4], 2.5, 1e-5);  // single-precision weights

  // No usable point count: the cell is treated like an ordinary one, without draws.
  o.SINK_PARTICLES = 0;
  t.set_conc({1, 2, 3, 4, 5, 6, 7, 8, 9});
  quorax::ADV5_SOLVE_PARTICLES(t.run);
  EXPECT_EQ(o.RANDOM_SEED, expected);
  EXPECT_EQ(t.conc()[4], 5.0);
}

// A cone in a diagonal flow over several steps, by the method given.
std::vector<double> cone_run(int mixelm, double dchmoc) {
  const int N = 16;
  ParticleRun t(N, N, 1, mixelm, 20000);
  t.fill(t.run.btn.FLUX_X, 0.25 * 0.3);
  t.fill(t.run.btn.FLUX_Y, 0.25 * 0.2);
  std::vector<double> c(N * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      const double r = std::hypot(j - 5.0, i - 5.0);
      c[t.node(j, i, 0)] = r < 3.5 ? 1.0 - r / 3.5 : 0.0;
    }
  t.set_conc(c);
  auto& o = t.run.adv.ADVECTION_OPTIONS;
  o.TRACKING_METHOD = 3;
  o.DCEPS = 1e-5;
  o.PARTICLES_LOW = 4;
  o.PARTICLES_HIGH = 9;
  o.PARTICLES_MIN = 2;
  o.PARTICLES_MAX = 16;
  o.DCHMOC = dchmoc;
  o.SINK_PARTICLES = 8;
  t.boundary()[t.node(12, 11, 0)] = 1002;  // a well, under the mixed-order method
  for (int n = 0; n < 6; ++n) t.step();
  return t.conc();
}

TEST(Adv5Hybrid, ReducesToForwardAndToBackwardTrackingAtItsLimits) {
  const std::vector<double> moc = cone_run(1, 0.0), mmoc = cone_run(2, 0.0);
  EXPECT_NE(moc, mmoc);
  EXPECT_EQ(cone_run(3, -1.0), moc);
  EXPECT_EQ(cone_run(3, 1e30), mmoc);
  const std::vector<double> mixed = cone_run(3, 0.1);
  EXPECT_NE(mixed, moc);
  EXPECT_NE(mixed, mmoc);
}

}  // namespace
