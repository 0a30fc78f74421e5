// The time a batch reaction's step n reacts its kinetic reactants for, and the time it has
// reached, for step lists and for one total time in equal increments, with and without
// incremental reactions.
#include <gtest/gtest.h>

#include <vector>

#include "geochem/core/entities.h"
#include "geochem/solver/equilibrium.h"

namespace kaldera {
namespace {

kinetics steps_of(std::vector<double> steps, int count) {
  kinetics k;
  k.steps = std::move(steps);
  k.count_steps = count;
  return k;
}

TEST(KineticStepTimes, StepListsAndEqualIncrements) {
  struct Case {
    const char* name;
    kinetics k;
    int incremental;
    std::vector<double> time;     // reacted in steps 1, 2, ...
    std::vector<double> reached;  // incremented time after steps 1, 2, ...
  };
  const Case cases[] = {
      // A list: its n-th value, the last one repeating.
      {"list", steps_of({10, 20}, 2), 0, {10, 20, 20}, {10, 30, 50}},
      {"list, incremental", steps_of({10, 20}, 2), 1, {10, 20, 20}, {10, 30, 50}},
      // 60 s in 3 steps: from the start, 20, 40 and 60 s, then the whole 60 s again;
      // incremental, 20 s each and nothing past the third.
      {"increments", steps_of({60}, -3), 0, {20, 40, 60, 60}, {20, 40, 60, 60}},
      {"increments, incremental", steps_of({60}, -3), 1, {20, 20, 20, 0}, {20, 40, 60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.time.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      EXPECT_DOUBLE_EQ(kinetics_time_of_step(c.k, n, c.incremental), c.time[i]) << "step " << n;
      EXPECT_DOUBLE_EQ(kinetics_incremented_time(c.k, n), c.reached[i]) << "step " << n;
    }
    EXPECT_EQ(kinetics_incremented_time(c.k, 0), 0.0);
  }
}

}  // namespace
}  // namespace kaldera
