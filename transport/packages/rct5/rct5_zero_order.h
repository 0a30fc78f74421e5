// A zeroth-order loss takes at most what a phase holds at the start of the step, so that
// it never drives a concentration below zero; a zeroth-order source (a negative rate) is
// applied as it is. The formulation, the advance of the second phases and the budget all
// take the same limited rates from here, so what is booked is what was removed.
#pragma once
#include <cmath>

namespace quorax::rct5 {

// Share of a loss rate (mass per volume and time) that the phase can give when it holds
// `held` (mass per volume) over a step dt: 1 for a source or a loss it can carry, else
// held / (loss dt), 0 when it holds nothing.
inline double zero_order_share(double loss, double held, double dt) {
  if (!(loss > 0.0)) return 1.0;
  if (!(held > 0.0) || !(dt > 0.0)) return 0.0;
  const double wanted = loss * dt;
  return held >= wanted ? 1.0 : held / wanted;
}

// Mass per unit volume of the mobile domain at concentration c: the water and the sorbed
// phase in equilibrium with it (the isotherm itself for types 1 to 3, so that the bound
// does not move with the outer iterations; theta R c for the dual domain, whose R holds
// the mobile sites, and for the types without an equilibrium sorbed phase, R = 1).
inline double mobile_held(int stype, double c, double theta, double retardation, double rhob,
                          double k1, double k2) {
  if (!(c > 0.0)) return 0.0;
  if (stype == 1) return theta * c + rhob * k1 * c;
  if (stype == 2) return theta * c + rhob * k1 * std::pow(c, k2);
  if (stype == 3) return theta * c + rhob * k1 * k2 * c / (k1 * c + 1.0);
  return theta * retardation * c;
}

// Zeroth-order loss rate of the mobile domain (dissolved and, where it is in equilibrium
// with the water, sorbed), per unit volume.
inline double mobile_loss(int stype, double theta, double rhob, double f, double l1, double l2) {
  double loss = theta * l1;
  if (stype >= 1 && stype <= 3) loss += rhob * l2;
  if (stype == 6) loss += f * rhob * l2;
  return loss;
}

// Share of the mobile domain's zeroth-order loss that it can give from c_start, the
// concentration its storage term starts the step from.
inline double mobile_share(int stype, double c_start, double theta, double retardation,
                           double rhob, double f, double k1, double k2, double l1, double l2,
                           double dt) {
  return zero_order_share(mobile_loss(stype, theta, rhob, f, l1, l2),
                          mobile_held(stype, c_start, theta, retardation, rhob, k1, k2), dt);
}

// Share of the rate-limited sorbed phase's loss rhob l2 that its rhob S can give.
inline double sorbed_share(double rhob, double l2, double s, double dt) {
  return zero_order_share(rhob * l2, rhob * s, dt);
}

// Share of the immobile domain's loss theta_im l1 + rhob (1 - f) l2 that its
// theta_im R_im C_im can give.
inline double immobile_share(double theta_im, double r_im, double c_im, double rhob, double f,
                             double l1, double l2, double dt) {
  return zero_order_share(theta_im * l1 + rhob * (1.0 - f) * l2, theta_im * r_im * c_im, dt);
}

}  // namespace quorax::rct5
