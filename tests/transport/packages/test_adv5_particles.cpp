// Particle generation: the relative gradient, the placement patterns and random draws,
// removal, update and refill of the particles a component carries from step to step.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/transport/packages/test_adv5_particles_fixture.h"
#include "transport/packages/adv5/adv5_particles.h"
#include "transport/packages/adv5/adv5_random.h"

namespace {

using adv5_test::ParticleRun;

TEST(Adv5CellGradient, FlatFieldsGiveZeroAndAStepGivesItsLocalRange) {
  ParticleRun t(5, 1, 1, 1, 100);
  const auto g = t.grid();
  std::vector<double> dc(5, 7.0);
  for (const std::vector<double>& flat : {std::vector<double>(5, 3.0), std::vector<double>(5)}) {
    quorax::ADV5_CELL_GRADIENT(g, flat, dc);
    EXPECT_EQ(dc, std::vector<double>(5, 0.0));
  }
  // 0 0 2 4 4 with the last cell inactive: the range of each 3-cell block over the
  // largest value of the active cells (4); the inactive cell keeps its value.
  t.boundary()[4] = 0;
  dc.assign(5, 7.0);
  quorax::ADV5_CELL_GRADIENT(t.grid(), std::vector<double>{0, 0, 2, 4, 40}, dc);
  EXPECT_EQ(dc, (std::vector<double>{0.0, 0.5, 1.0, 0.5, 7.0}));
}

struct PatternCase {
  int asked, planes, placed;
};

TEST(Adv5PlacePattern, PerPlaneNumbersBecomeSupportedPatterns) {
  const PatternCase cases[] = {{6, 2, 8},  {7, 2, 8},   {1, 2, 0},   {2, 1, 4},
                               {5, 1, 5},  {12, 1, 9},  {16, 1, 16}, {40, 1, 16},
                               {9, 3, 12}, {27, 3, 27}, {8, 1, 8}};
  for (const PatternCase& c : cases) {
    ParticleRun t(3, 3, 2, 1, 200);
    const auto g = t.grid();
    auto s = t.particles();
    int m = c.asked;
    quorax::ADV5_PLACE_PATTERN(g, s, 1, 1, 0, std::vector<double>(18, 2.5), m, c.planes);
    EXPECT_EQ(s.PARTICLE_COUNT, c.placed) << c.asked << " on " << c.planes;
    EXPECT_EQ(s.CELL_COUNT[t.node(1, 1, 0)], c.placed);
    EXPECT_EQ(m * c.planes, c.placed);
    for (int p = 0; p < c.placed; ++p) {
      EXPECT_EQ(s.CONC[p], 2.5);
      EXPECT_EQ(s.CONC[p + 200], 0.25);  // pore volume of the cell
      EXPECT_GT(s.X[p], 1.0);
      EXPECT_LT(s.X[p], 2.0);
      EXPECT_GT(s.Y[p], 1.0);
      EXPECT_LT(s.Y[p], 2.0);
    }
  }
}

TEST(Adv5PlacePattern, FivePerPlaneOnTwoPlanesAtThirdsOfTheSaturatedThickness) {
  ParticleRun t(2, 2, 2, 1, 50, 4.0, 8.0, 3.0);
  t.fill(t.run.btn.SAT_THICKNESS, 1.5);  // the lower half of each 3-thick cell
  auto s = t.particles();
  int m = 10;
  quorax::ADV5_PLACE_PATTERN(t.grid(), s, 1, 0, 1, std::vector<double>(8, 1.0), m, 2);
  ASSERT_EQ(s.PARTICLE_COUNT, 10);
  // Cell centre (6, 4), depth 4.5, bottom 6.0; saturated part from 4.5 to 6.0.
  const double x[5] = {6, 5, 7, 5, 7}, y[5] = {4, 2, 2, 6, 6};
  for (int plane = 0; plane < 2; ++plane)
    for (int q = 0; q < 5; ++q) {
      const int p = 5 * plane + q;
      EXPECT_DOUBLE_EQ(s.X[p], x[q]);
      EXPECT_DOUBLE_EQ(s.Y[p], y[q]);
      EXPECT_DOUBLE_EQ(s.Z[p], 4.5 + 1.5 * (plane + 1) / 3.0);
    }
  EXPECT_DOUBLE_EQ(s.CONC[50], 4.0 * 8.0 * 1.5 * 0.25);
}

TEST(Adv5PlaceRandom, OneLayerGridDrawsTwoNumbersPerParticleInsideTheCell) {
  ParticleRun t(4, 3, 1, 1, 50, 2.0, 3.0);
  auto s = t.particles();
  std::int32_t seed = -12, copy = -12;
  int m = 6;
  quorax::ADV5_PLACE_RANDOM(t.grid(), s, 2, 1, 0, std::vector<double>(12, 0.5), m, seed);
  ASSERT_EQ(s.PARTICLE_COUNT, 6);
  for (int p = 0; p < 6; ++p) {
    EXPECT_DOUBLE_EQ(s.X[p], 5.0 + 2.0 * (quorax::ADV5_RANDOM(copy) - 0.5));
    EXPECT_DOUBLE_EQ(s.Y[p], 4.5 + 3.0 * (quorax::ADV5_RANDOM(copy) - 0.5));
  }
  EXPECT_EQ(seed, copy);
  EXPECT_TRUE(s.Z.empty());
}

TEST(Adv5GenerateParticles, FirstCallFillsActiveCellsAndLaterCallsUpdateAndRefill) {
  ParticleRun t(4, 2, 1, 1, 100);
  auto& o = t.run.adv.ADVECTION_OPTIONS;
  o.PARTICLES_LOW = 4;
  o.PARTICLES_HIGH = 9;
  o.PARTICLES_MIN = 2;
  o.PARTICLES_MAX = 12;
  o.INITIAL_PLANES = 1;
  o.DCEPS = 1e-5;
  t.boundary()[t.node(3, 1, 0)] = 0;
  const std::vector<double> c_old(8, 1.0);
  std::vector<double> c_adv(8, 1.0), dccell(8, 0.0);
  dccell[t.node(0, 0, 0)] = 0.5;  // steep: the high number
  auto s = t.particles();
  const auto g = t.grid();
  quorax::ADV5_GENERATE_PARTICLES(g, s, 1, o, c_old, c_adv, dccell, t.screen);
  EXPECT_EQ(s.PARTICLE_COUNT, 9 + 6 * 4);
  EXPECT_EQ(s.PARTICLES_ADDED, 33);
  EXPECT_EQ(s.PARTICLES_REMOVED, 0);
  EXPECT_EQ(s.CELL_COUNT[t.node(0, 0, 0)], 9);
  EXPECT_EQ(s.CELL_COUNT[t.node(3, 1, 0)], 0);
  for (int p = 0; p < s.PARTICLE_COUNT; ++p) {
    const int j = s.COLUMN[p] - 1, i = s.ROW[p] - 1;
    EXPECT_GE(s.X[p], j);
    EXPECT_LT(s.X[p], j + 1);
    EXPECT_GE(s.Y[p], i);
    EXPECT_LT(s.Y[p], i + 1);
  }

  // Next step: an overfull cell loses all and is refilled, an active cell's particles
  // take a gain C_old - C_adv as it is and a loss in proportion, and a value that still
  // goes negative (the cell's own concentration below zero) marks its cell.
  s.CELL_COUNT[t.node(0, 0, 0)] = 13;  // above PARTICLES_MAX
  c_adv[t.node(1, 0, 0)] = 0.75;       // +0.25
  std::vector<double> c_now = c_old;
  c_now[t.node(2, 0, 0)] = -1.0;  // -2: negative particle values
  c_adv[t.node(3, 0, 0)] = 4.0;   // a loss to a quarter
  dccell[t.node(0, 0, 0)] = 0.0;
  quorax::ADV5_GENERATE_PARTICLES(g, s, 1, o, c_now, c_adv, dccell, t.screen);
  EXPECT_EQ(s.PARTICLES_REMOVED, 9);
  EXPECT_EQ(s.PARTICLES_ADDED, 4);
  EXPECT_EQ(s.CELL_COUNT[t.node(0, 0, 0)], 4);
  EXPECT_LT(s.CELL_COUNT[t.node(2, 0, 0)], 0);
  EXPECT_EQ(s.CELL_COUNT[t.node(3, 0, 0)], 4);
  int in_second = 0, in_fourth = 0;
  for (int p = 0; p < s.PARTICLE_COUNT; ++p) {
    if (s.COLUMN[p] == 2 && s.ROW[p] == 1) {
      EXPECT_DOUBLE_EQ(s.CONC[p], 1.25);
      ++in_second;
    }
    if (s.COLUMN[p] == 4 && s.ROW[p] == 1) {
      EXPECT_DOUBLE_EQ(s.CONC[p], 0.25);
      ++in_fourth;
    }
  }
  EXPECT_EQ(in_second, 4);
  EXPECT_EQ(in_fourth, 4);

  // The move resets the marked cell's particles to C_old and lifts the mark.
  std::vector<double> conc(8), vol(8);
  quorax::ADV5_MOVE_PARTICLES(g, s, 1, c_now, 1.0, conc, vol);
  EXPECT_EQ(s.CELL_COUNT[t.node(2, 0, 0)], 4);
  EXPECT_DOUBLE_EQ(conc[t.node(2, 0, 0)], -1.0);
  EXPECT_DOUBLE_EQ(conc[t.node(1, 0, 0)], 1.25);
  EXPECT_DOUBLE_EQ(conc[t.node(3, 0, 0)], 0.25);
}

TEST(Adv5GenerateParticles, HybridLeavesLowGradientCellsEmpty) {
  ParticleRun t(3, 1, 1, 3, 100);
  auto& o = t.run.adv.ADVECTION_OPTIONS;
  o.PARTICLES_LOW = o.PARTICLES_HIGH = 4;
  o.PARTICLES_MAX = 8;
  o.DCHMOC = 0.1;
  o.INITIAL_PLANES = 1;
  std::vector<double> c(3, 1.0), dccell = {0.5, 0.5, 0.5};
  auto s = t.particles();
  const auto g = t.grid();
  quorax::ADV5_GENERATE_PARTICLES(g, s, 3, o, c, c, dccell, t.screen);
  EXPECT_EQ(s.PARTICLE_COUNT, 12);
  // The first and last cells fall to the switch; the middle cell's particles are moved
  // down into the freed slots.
  dccell = {0.1, 0.5, 0.0};
  quorax::ADV5_GENERATE_PARTICLES(g, s, 3, o, c, c, dccell, t.screen);
  EXPECT_EQ(s.PARTICLES_REMOVED, 8);
  EXPECT_EQ(s.PARTICLES_ADDED, 0);
  EXPECT_EQ(s.PARTICLE_COUNT, 4);
  EXPECT_EQ(s.CELL_COUNT[0], 0);
  EXPECT_EQ(s.CELL_COUNT[1], 4);
  EXPECT_EQ(s.CELL_COUNT[2], 0);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(s.COLUMN[p], 2);
    EXPECT_GT(s.X[p], 1.0);
    EXPECT_LT(s.X[p], 2.0);
  }
}

TEST(Adv5GenerateParticles, TooSmallMxpartStopsWithTheCount) {
  ParticleRun t(3, 1, 1, 1, 10);
  auto& o = t.run.adv.ADVECTION_OPTIONS;
  o.PARTICLES_LOW = o.PARTICLES_HIGH = 4;
  o.PARTICLES_MAX = 8;
  std::vector<double> c(3, 1.0), dccell(3, 0.0);
  auto s = t.particles();
  EXPECT_THROW(quorax::ADV5_GENERATE_PARTICLES(t.grid(), s, 1, o, c, c, dccell, t.screen),
               korva::RunStop);
  EXPECT_NE(t.screen.str().find(" ERROR: MAXIMUM NUMBER OF PARTICLES ALLOWED [MXPART] IS"
                                "        10\n"
                                "        ACTUAL NUMBER OF PARTICLES NEEDED AT THIS POINT"
                                "        12\n"
                                " INCREASE VALUE OF [MXPART] IN ADVECTION INPUT FILE"),
            std::string::npos)
      << t.screen.str();
}

TEST(Adv5GenerateParticles, HugeUncheckedParticleNumbersStopInsteadOfWrappingRound) {
  // 2^31 - 1 asked on 715827882 planes: 3 per plane become 4, over 2^31 in all.
  ParticleRun t(3, 1, 2, 1, 10);
  auto& o = t.run.adv.ADVECTION_OPTIONS;
  o.PARTICLES_LOW = o.PARTICLES_HIGH = 2147483647;
  o.INITIAL_PLANES = 715827882;
  std::vector<double> c(6, 1.0), dccell(6, 0.0);
  auto s = t.particles();
  EXPECT_THROW(quorax::ADV5_GENERATE_PARTICLES(t.grid(), s, 1, o, c, c, dccell, t.screen),
               korva::RunStop);
  EXPECT_NE(t.screen.str().find("AT THIS POINT2147483647\n"), std::string::npos) << t.screen.str();
}

}  // namespace
