// The amounts and temperatures of reaction steps as the step number runs past the lists.
#include <gtest/gtest.h>

#include "geochem/core/entities.h"
#include "geochem/solver/reaction_step.h"

using namespace kaldera;

namespace {

TEST(ReactionStep, AmountOfEachStep) {
  irrev increments;
  increments.steps = {1.0};
  // A negative count splits the single total into that many equal steps: 1.0 over 4 gives 0.25 per
  // step, so step 3 has reached 0.75 when cumulative.
  increments.count_steps = -4;
  irrev list;
  list.steps = {0.1, 0.2, 0.3};
  // A positive count takes the amounts as listed, so step 2 is 0.2 in incremental mode too, not
  // the difference from step 1.
  list.count_steps = 3;
  struct Case {
    const irrev* r;
    int step;
    int incremental;
    double amount;
  };
  // Past the last step the cumulative amount holds at its end value, 1.0 or 0.3, while the
  // incremental amount of the equal steps drops to 0.0 so that nothing more is added.
  const Case cases[] = {
      {&increments, 1, 0, 0.25}, {&increments, 3, 0, 0.75}, {&increments, 4, 0, 1.0},
      {&increments, 5, 0, 1.0},  {&increments, 1, 1, 0.25}, {&increments, 4, 1, 0.25},
      {&increments, 5, 1, 0.0},  {&list, 1, 0, 0.1},        {&list, 7, 0, 0.3},
      {&list, 2, 1, 0.2},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(reaction_amount_of_step(*c.r, c.step, c.incremental), c.amount)
        << "step " << c.step << " incremental " << c.incremental << " count " << c.r->count_steps;
  }
  // A record whose count says more than it holds repeats its last value.
  irrev short_list;
  short_list.steps = {0.5};
  short_list.count_steps = 3;
  EXPECT_EQ(reaction_amount_of_step(short_list, 3, 0), 0.5);
}

TEST(ReactionStep, TemperatureOfEachStep) {
  temperature two_over_one;
  two_over_one.t = {10.0, 40.0};
  // With a count of -1 there is no interval to interpolate over; steps 1 and 2 take the two
  // temperatures in turn.
  two_over_one.count_t = -1;
  temperature ramp;
  ramp.t = {25.0, 75.0};
  // Three steps span two intervals, both ends included: step 2 is 25 + 50 * 1/2 = 50.
  ramp.count_t = -3;
  temperature list;
  list.t = {5.0, 15.0};
  list.count_t = 2;
  // Left without temperatures, the record is expected to yield 25.
  temperature none;
  struct Case {
    const temperature* t;
    int step;
    double tc;
  };
  const Case cases[] = {{&two_over_one, 1, 10.0}, {&two_over_one, 2, 40.0},
                        {&two_over_one, 9, 40.0}, {&ramp, 1, 25.0},
                        {&ramp, 2, 50.0},         {&ramp, 3, 75.0},
                        {&ramp, 4, 75.0},         {&list, 1, 5.0},
                        {&list, 3, 15.0},         {&none, 1, 25.0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(temperature_of_step(*c.t, c.step), c.tc) << "step " << c.step;
}

}  // namespace
