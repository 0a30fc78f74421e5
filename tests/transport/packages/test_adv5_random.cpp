// The particle random stream against the published check value of the minimal standard
// generator and against a 64-bit evaluation of the same recurrence.
#include <gtest/gtest.h>

#include <cstdint>

#include "transport/packages/adv5/adv5_random.h"

namespace {

constexpr std::int32_t kMask = 123459876;
constexpr std::int64_t kModulus = 2147483647;

TEST(Adv5Random, ReachesThePublishedStateAfterTenThousandDraws) {
  // Started from 1 (under the mask), the generator is at 1043618065 after 10,000 draws.
  std::int32_t seed = 1 ^ kMask;
  double r = 0.0;
  for (int n = 0; n < 10000; ++n) r = quorax::ADV5_RANDOM(seed);
  EXPECT_EQ(seed ^ kMask, 1043618065);
  EXPECT_DOUBLE_EQ(r, 1043618065.0 / 2147483647.0);
}

TEST(Adv5Random, AgreesWithSixtyFourBitArithmeticFromAnyStart) {
  // Negative starts are the rule: the stream begins at minus the number of cells.
  for (std::int32_t start : {-100000, -1, -2147483647, 7, 2147483646, 123459876}) {
    std::int32_t seed = start;
    std::int64_t s = start ^ kMask;
    for (int n = 0; n < 10000; ++n) {
      const double r = quorax::ADV5_RANDOM(seed);
      s = (16807 * s) % kModulus;
      if (s < 0) s += kModulus;
      ASSERT_EQ(seed ^ kMask, s) << "start " << start << " draw " << n;
      ASSERT_GE(r, 0.0);
      ASSERT_LT(r, 1.0);
    }
  }
}

}  // namespace
