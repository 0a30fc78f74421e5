// Schrage's factorisation keeps 16807 * s mod (2^31 - 1) inside 32-bit arithmetic for
// every state, negative ones included (the first state is minus the cell count).
#include "transport/packages/adv5/adv5_random.h"

namespace quorax {

namespace {
constexpr std::int32_t kMask = 123459876;
constexpr std::int32_t kA = 16807;
constexpr std::int32_t kM = 2147483647;
constexpr std::int32_t kQ = 127773;  // kM / kA
constexpr std::int32_t kR = 2836;    // kM % kA
constexpr double kScale = 4.656612875245797e-10;
}  // namespace

double ADV5_RANDOM(std::int32_t& RANDOM_SEED) {
  std::int32_t s = RANDOM_SEED ^ kMask;
  const std::int32_t k = s / kQ;
  s = kA * (s - k * kQ) - kR * k;
  if (s < 0) s += kM;
  const double r = s * kScale;
  RANDOM_SEED = s ^ kMask;
  return r;
}

}  // namespace quorax
