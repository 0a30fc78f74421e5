// Shared by the RCT5 stages: component blocks and the cells whose exchange term is a 0/0.
#pragma once
#include <cstddef>
#include <span>

namespace quorax::rct5 {

// Below this a step length or an immobile porosity counts as zero.
inline constexpr double kTiny = 1e-30;

// Block of component icomp (1-based) of a per-cell-and-component array; empty when the
// array was not reserved.
template <class T>
std::span<T> block(std::span<T> a, int icomp, std::size_t nodes) {
  if (a.empty()) return a;
  return a.subspan(static_cast<std::size_t>(icomp - 1) * nodes, nodes);
}

// Rate-limited sorption with Kd = 0 (no capacity: k2/Kd is infinite), or with neither
// bulk density nor rate (every denominator vanishes): the exchange term is the 0/0 whose
// limit is no exchange. The sorbed phase then only decays.
inline bool sorbed_exchange_void(double kd, double rhob, double rate) {
  return kd == 0.0 || (rhob == 0.0 && rate == 0.0);
}

// Dual domain without an immobile domain and without a rate: likewise no exchange, and
// the immobile concentration is left as it is.
inline bool immobile_exchange_void(double theta_im, double rate) {
  return theta_im <= kTiny && rate == 0.0;
}

}  // namespace quorax::rct5
