// The equilibrium isotherms as functions of one cell's concentration, and their inverse in
// the total mass theta C + rhob S(C), for the steps that must keep the mass of a nonlinear
// isotherm exactly.
#pragma once
#include <cmath>

namespace quorax::rct5 {

// Sorbed concentration of the Freundlich (2) and Langmuir (3) isotherms, the one definition
// the sorption kernel and the mass-keeping steps share: none at a negative concentration
// (Freundlich: at zero too).
inline double sorbed_at(int stype, double c, double k1, double k2) {
  if (stype == 2) return c > 0.0 ? std::pow(c, k2) * k1 : 0.0;
  if (stype == 3) return c < 0.0 ? 0.0 : c * (k1 * k2) / (k1 * c + 1.0);
  return 0.0;
}

// The concentration whose total mass per unit volume theta C + rhob S(C) is m, for the
// same two isotherms. A total mass of zero or below holds no sorbed phase: C = m / theta.
double conc_of_total_mass(int stype, double m, double theta, double rhob, double k1, double k2);

}  // namespace quorax::rct5
