#include "transport/packages/rct5/rct5_isotherm.h"

#include <cmath>

namespace quorax::rct5 {

double conc_of_total_mass(int stype, double m, double theta, double rhob, double k1, double k2) {
  if (!(m > 0.0)) return m / theta;
  if (stype == 3) {
    // theta k1 C^2 + (theta + rhob k1 k2 - m k1) C - m = 0, the root that is positive,
    // in the form that does not cancel.
    const double a = theta * k1;
    if (!(a > 0.0)) return m / theta;
    const double b = theta + rhob * k1 * k2 - m * k1;
    const double root = std::sqrt(b * b + 4.0 * a * m);
    return b >= 0.0 ? 2.0 * m / (b + root) : (root - b) / (2.0 * a);
  }
  // Freundlich: f(C) = theta C + rhob k1 C^k2 - m rises from -m at 0 to at least 0 at
  // m / theta. Newton steps kept inside the bracket, halving where a step leaves it.
  double lo = 0.0, hi = m / theta;
  double c = hi;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double f = theta * c + rhob * sorbed_at(2, c, k1, k2) - m;
    if (f == 0.0) return c;
    if (f > 0.0)
      hi = c;
    else
      lo = c;
    const double slope = theta + (c > 0.0 ? rhob * k1 * k2 * std::pow(c, k2 - 1.0) : 0.0);
    double next = slope > 0.0 ? c - f / slope : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - c) <= 1e-15 * hi) return next;
    c = next;
  }
  return c;
}

}  // namespace quorax::rct5
