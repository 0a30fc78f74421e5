// The two Guggenheim parameters of a binary solid solution: from any input form, at a
// temperature, with the critical point, spinodal, miscibility gap and alyotropic point
// they imply. log_k1 and log_k2 are the log K of the two components' phases at the
// temperature concerned (the distribution-coefficient and alyotropic forms need them).
#pragma once

namespace kaldera {

struct Engine;
struct solid_solution;

// The model: ln gamma1 = x2^2 (a0 - a1 (3 - 4 x2)), ln gamma2 = x1^2 (a0 + a1 (4 x2 - 1)).
inline constexpr double ss_gas_constant = 0.0083147;  // kJ/(mol K)

// a0, a1 and ag0, ag1 (kJ/mol) from the form and values read, at s.tk. 0 after "Two
// components were not defined for %s solid solution" when a component has no phase, and
// after an input error when s.tk is not above 0 K or the values give no finite a0, a1
// (which are then 0); a form with no solution reports its input error and gives a0 = a1 = 0.
int solid_solution_guggenheim_params(Engine& e, solid_solution& s, double log_k1, double log_k2);

// a0, a1 at tk from ag0, ag1, then the critical point, the spinodal and the miscibility
// gap (stored in s) and the alyotropic point; the description is written when print is 1
// and the PRINT switch solid_solutions is on. Returns 1; not finding a gap where the
// spinodal says there is one is fatal.
int solid_solution_prepare(Engine& e, solid_solution& s, int print, double tk, double log_k1,
                           double log_k2);

// The composition terms of a two-component solid solution at its current moles (a
// non-positive amount counts as 1e-25): each component's fraction and its log10, the
// reciprocal total moles, log10 gamma from a0, a1, and dnc, dnb = -d ln(x_i gamma_i) by
// the moles of component 1 and of component 2. 0 when it has not two components.
int solid_solution_activity_terms(solid_solution& s);

// Newton's method for the component-1 mole fractions x and y of two coexisting solids of
// s at its current a0, a1; 1 when converged to two distinct compositions.
int solid_solution_gap_newton(Engine& e, const solid_solution& s, double& x, double& y, double tol);

// n equations as n rows of n coefficients and the right-hand side (row stride ncols);
// x receives the solution. 1, or 0 with a warning for a singular system.
int slnq(Engine& e, int n, double* a, int ncols, double* x, int print);

}  // namespace kaldera
