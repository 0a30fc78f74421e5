// A root of f between lo and hi, where f changes sign, by 200 halvings: the second method
// that tests compute their expected values with.
#pragma once

#include <functional>

namespace korva::testing {

inline double bisect(const std::function<double(double)>& f, double lo, double hi) {
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    if ((f(lo) > 0) == (f(mid) > 0))
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace korva::testing
