// The advection package's one random stream: the minimal standard multiplicative
// generator (16807 modulo 2^31 - 1) with the state stored under an XOR mask. One state
// serves particle placement and the sink-cell points of backward tracking, for all
// components alike.
#pragma once
#include <cstdint>

namespace quorax {

// Advances the stored state and returns a value in [0, 1).
double ADV5_RANDOM(std::int32_t& RANDOM_SEED);

}  // namespace quorax
