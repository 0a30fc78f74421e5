// Solid-solution parameters: each input form turned into Guggenheim a0, a1, and what
// they imply at a temperature (critical point, spinodal, miscibility gap, alyotropic point).
#include "geochem/input/solid_solution_params.h"

#include <cmath>
#include <string>
#include <utility>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

constexpr double R = ss_gas_constant;
// Twice the gas constant in kJ/(mol K), matching energies in kJ/mol and temperatures in kelvin.
constexpr double two_R = 0.0166294;
// Shared tolerance for nearly vanishing determinants, for the width of the spinodal bracket and
// for the convergence tests.
constexpr double tiny = 1e-6;

const char* name_of(const solid_solution& s) {
  return s.name != nullptr ? s.name->c_str() : "";
}

// The two functions give the natural logarithms of the activity coefficients, both from the mole
// fraction of component 2. Each goes to 0 where its own component is pure. With a1 = 0 they reduce
// to a0 x2^2 and a0 x1^2, the symmetric case.
double ln_gamma1(double a0, double a1, double x2) {
  return x2 * x2 * (a0 - a1 * (3.0 - 4.0 * x2));
}
double ln_gamma2(double a0, double a1, double x2) {
  const double x1 = 1.0 - x2;
  return x1 * x1 * (a0 + a1 * (4.0 * x2 - 1.0));
}

void output(Engine& e, const std::string& text) {
  emit_message(e, msg_output, text);
}

// Form 1: gamma of component 2 (p0) at x2 = p2 and of component 1 (p1) at x2 = p3.
void from_activity_coefficients(Engine& e, solid_solution& s) {
  const double* p = s.p;
  const std::string error = korva::cformat(
      "No solution possible for A0 and A1 calculation from two activity coefficients, %s.\n",
      name_of(s));
  const double q = (1.0 - p[2]) * (1.0 - p[2]);
  s.a0 = s.a1 = 0.0;
  // When the second point is not usable, the first one alone fixes a0 and a1 stays 0.
  if (std::fabs(1.0 - p[2]) > 0.0 && p[0] > 0.0 && !(p[3] > 0.0 && p[3] <= 1.0)) {
    s.a0 = std::log(p[0]) / q;
    return;
  }
  if (p[1] <= 0.0) {
    input_error(e, error);
    return;
  }
  const double f = std::log(p[1]) / (p[3] * p[3]);
  // Here the first composition is out of use, or the second lies above 1, so p1 alone sets a0.
  if (p[2] < 0.0 || p[3] > 1.0) {
    s.a0 = f;
    return;
  }
  // With g and f the scaled logarithms, the two equations are g = a0 + a1 (4 p2 - 1) and f = a0 -
  // a1 (3 - 4 p3). Subtracting them leaves a1 v = g - f. The determinant v vanishes when p3 = p2 +
  // 0.5, for example at 0.25 and 0.75, and then no unique pair exists.
  const double v = 4.0 * (p[2] - p[3]) + 2.0;
  if (std::fabs(v) >= tiny && std::fabs(1.0 - p[2]) > 0.0 && p[0] > 0.0) {
    const double g = std::log(p[0]) / q;
    s.a1 = (g - f) / v;
    s.a0 = (g * (3.0 - 4.0 * p[3]) + (4.0 * p[2] - 1.0) * f) / v;
  } else {
    input_error(e, error);
  }
}

// Form 2: distribution coefficients p0 at x2 = p2 and p1 at x2 = p3.
void from_distribution_coefficients(Engine& e, solid_solution& s, double k1, double k2) {
  const double* p = s.p;
  // This logarithm equals ln gamma1 - ln gamma2 at p2, which in the model is a0 (2 x2 - 1) + a1 (6
  // x2^2 - 6 x2 + 1). The second coefficient gives the same equation at p3.
  const double f = std::log(p[0] * k2 / k1);
  s.a0 = s.a1 = 0.0;
  // Equal compositions, or a negative second one, leave one equation, so a1 stays 0 and a0 follows
  // directly.
  if (std::fabs(p[2] - p[3]) < tiny || p[3] < 0.0) {
    s.a0 = f / (2.0 * p[2] - 1.0);
    return;
  }
  const double g = std::log(p[1] * k2 / k1);
  const double v = 2.0 * p[3] - 1.0;
  if (p[2] < 0.0) {
    s.a0 = g / v;
    return;
  }
  // w and gp are the factors of a1 at the two points, h and v those of a0. The last two lines
  // solve the resulting pair of equations by Cramer's rule.
  const double w = 6.0 * p[2] * p[2] - 6.0 * p[2] + 1.0;
  const double h = 2.0 * p[2] - 1.0;
  const double gp = 6.0 * p[3] * p[3] - 6.0 * p[3] + 1.0;
  const double x = h * gp;
  if (std::fabs(v * w - x) < tiny) {
    input_error(e, korva::cformat("No solution possible for A0 and A1 calculation from two "
                                  "distribution coefficients, %s.\n",
                                  name_of(s)));
    return;  // dividing by the vanishing determinant would give no usable a0, a1
  }
  s.a0 = (g * w - f * gp) / (v * w - x);
  s.a1 = (h * g - f * v) / (x - v * w);
}

// Form 3: the two mole fractions of component 2 bounding the miscibility gap.
void from_miscibility_gap(solid_solution& s) {
  // Both components have equal activities on the two sides of the gap. That gives u = a0 m + a1 o
  // for component 2 and t = a0 l + a1 b for component 1. For limits 0.1 and 0.9, m = -0.8, l = 0.8
  // and o = b = 0.512, while u = -2.197 and t = 2.197; the result is a1 = 0 and a0 = 2.746. Equal
  // limits make l zero, and the caller's test for finite values reports that.
  const double p0 = s.p[0], p1 = s.p[1];
  const double u = std::log(p0 / p1);
  const double t = std::log((1.0 - p0) / (1.0 - p1));
  const double m = (1.0 - p1) * (1.0 - p1) - (1.0 - p0) * (1.0 - p0);
  const double l = p1 * p1 - p0 * p0;
  const double o = 3.0 * m - 4.0 * (std::pow(1.0 - p1, 3) - std::pow(1.0 - p0, 3));
  const double b = -(3.0 * l - 4.0 * (std::pow(p1, 3) - std::pow(p0, 3)));
  s.a1 = (u - t * m / l) / (o - b * m / l);
  s.a0 = (u - (o / b) * t) / (m - o * l / b);
}

// Form 4: the two mole fractions of component 2 bounding the spinodal gap.
void from_spinodal_gap(solid_solution& s) {
  // At a spinodal limit the activity of component 2 is stationary, so 1/x2 = 2 x1 a0 + (6 x1 - 12
  // x1^2) a1 holds at both limits. For 0.2 and 0.8, g = 0.8, f = 0.2, e_ = -2.88 and d = 0.72,
  // which gives a1 = 0 and a0 = 10 / 3.2 = 3.125.
  const double p0 = s.p[0], p1 = s.p[1];
  const double g = 1.0 - p0, f = 1.0 - p1;
  const double r = g / f;
  const double e_ = 6.0 * g - 12.0 * g * g;
  const double d = 6.0 * f - 12.0 * f * f;
  s.a1 = (1.0 / p0 - r / p1) / (e_ - d * r);
  s.a0 = (1.0 / p0 - (e_ / d) / p1) / (2.0 * g - 2.0 * f * e_ / d);
}

// Form 6: the alyotropic mole fraction p0 and log10 of the total solubility product p1.
void from_alyotropic_point(Engine& e, solid_solution& s, double k1, double k2) {
  const double x = s.p[0];
  // At the alyotropic point gamma1 k1 equals gamma2 k2, so k = a0 m + a1 xx. This removes a1 as an
  // unknown and leaves one equation in a0.
  const double k = std::log(k2 / k1);
  const double m = 2.0 * x - 1.0;
  s.a0 = s.a1 = 0.0;
  // At x = 0.5 the factor of a0 is zero, and the starting value k / m below could not be formed.
  if (std::fabs(m) < tiny) {
    input_error(e,
                korva::cformat(
                    "No solution possible for A0 and A1 calculation from alyotropic point, %s.\n",
                    name_of(s)));
    return;
  }
  const double v = 1.0 - x;
  const double w = 4.0 * x;
  const double xx = 6.0 * x * (x - 1.0) + 1.0;
  // c1 and c2 are the derivatives of the two exponents in the loop with respect to a0, with a1
  // tied to a0 by the relation above.
  const double c1 = v * v * (1.0 - m * (w - 1.0) / xx);
  const double c2 = x * x * (m * (3.0 - w) / xx + 1.0);
  const double target = std::pow(10.0, s.p[1]);
  // Newton's method starts from the a0 that belongs to a1 = 0.
  double a0 = k / m;
  for (int iter = 0; iter < 50; ++iter) {
    // s1 and s2 are the solubility products of components 2 and 1 in the solid; a0 is changed
    // until their sum reaches the target.
    const double s1 = std::exp((a0 + (k - m * a0) * (w - 1.0) / xx) * v * v) * x * k2;
    const double s2 = std::exp((a0 + (m * a0 - k) * (3.0 - w) / xx) * x * x) * k1 * v;
    const double d = s1 * c1 + s2 * c2;
    // Written as a negated comparison so that a NaN slope also ends the search.
    if (!(std::fabs(d) >= 1e-10)) {
      input_error(
          e, korva::cformat("Could not find A0 and A1 calculation from alyotropic point, %s.\n",
                            name_of(s)));
      return;
    }
    const double r = s1 + s2 - target;
    a0 -= r / d;
    // Both the residual and the step must be small. a1 is then taken from the updated a0, so the
    // pair meets the alyotropic relation.
    if (std::fabs(r) + std::fabs(r / d) < tiny) {
      s.a0 = a0;
      s.a1 = (k - m * a0) / xx;
      return;
    }
  }
  input_error(e, korva::cformat("Too many iterations, could not find A0 and A1 calculation from "
                                "alyotropic point, %s.\n",
                                name_of(s)));
}

// The spinodal polynomial in the mole fraction of component 2.
double spinodal_poly(double a0, double a1, double x) {
  // This is -(1 + x2 d ln gamma2 / d x2), positive inside the spinodal gap and negative outside.
  // It equals -1 at both x = 0 and x = 1, whatever the parameters. With a0 = 3 and a1 = 0 it is
  // 0.5 at x = 0.5, with roots near 0.211 and 0.789.
  return ((-12.0 * a1 * x + (18.0 * a1 - 2.0 * a0)) * x + (2.0 * a0 - 6.0 * a1)) * x - 1.0;
}

// The first root of the spinodal polynomial in (lo, 1), bracketed on grids of 10 and 100
// intervals and refined by halving; false when no sign change is found. f_lo is the value
// taken at lo: -1 at 0, and past the first root the sign the polynomial takes after it, so
// that rounding at the first root cannot bracket it again.
bool spinodal_root(double a0, double a1, double lo, double f_lo, double& root) {
  // The fine grid is tried when the coarse one shows no change of sign, as happens when two roots
  // fall within one coarse interval.
  for (int n : {10, 100}) {
    const double step = (1.0 - lo) / n;
    double x_prev = lo;
    double f_prev = f_lo;
    for (int k = 1; k < n; ++k) {
      const double x = lo + k * step;
      const double f = spinodal_poly(a0, a1, x);
      if (f == 0.0) {
        root = x;
        return true;
      }
      if ((f_prev < 0.0) != (f < 0.0)) {
        double left = x_prev, right = x, fl = f_prev;
        // The midpoint is accepted once half the bracket is below the tolerance: a bracket 0.1
        // wide takes 16 halvings. The count of 100 bounds the loop.
        for (int i = 0; i < 100 && 0.5 * (right - left) >= tiny; ++i) {
          const double mid = 0.5 * (left + right);
          const double fm = spinodal_poly(a0, a1, mid);
          if (fm == 0.0) {
            left = right = mid;
            break;
          }
          // The left end moves when the midpoint has its sign, so the root stays between the two
          // ends.
          if ((fm < 0.0) == (fl < 0.0)) {
            left = mid;
            fl = fm;
          } else {
            right = mid;
          }
        }
        root = 0.5 * (left + right);
        return true;
      }
      x_prev = x;
      f_prev = f;
    }
  }
  return false;
}

// Activity of component 2 and its derivative, as functions of x1.
void act2(double a0, double a1, double x1, double& a, double& da) {
  // The model is written in x2 but the derivative is wanted by x1. dl is d ln gamma2 / d x2, and
  // since x2 falls as x1 rises, the product rule's result changes sign.
  const double x2 = 1.0 - x1;
  const double g = std::exp(ln_gamma2(a0, a1, x2));
  const double dl = -2.0 * x1 * (a0 + a1 * (4.0 * x2 - 1.0)) + 4.0 * a1 * x1 * x1;
  a = x2 * g;
  da = -(g + x2 * g * dl);
}
// The counterpart for component 1: its fraction is x1 itself, so just the gamma term changes sign.
void act1(double a0, double a1, double x1, double& a, double& da) {
  const double x2 = 1.0 - x1;
  const double g = std::exp(ln_gamma1(a0, a1, x2));
  const double dl = 2.0 * x2 * (a0 - a1 * (3.0 - 4.0 * x2)) + 4.0 * a1 * x2 * x2;
  a = x1 * g;
  da = g - x1 * g * dl;
}

void print_pi_lines(Engine& e, double pi1, double pi2) {
  output(e, korva::cformat("\t                    Log IAP (component 2): %g\n", std::log10(pi2)));
  output(e, korva::cformat("\t                    Log IAP (component 1): %g\n", std::log10(pi1)));
  output(e, korva::cformat("\t                               Log Sum Pi: %g\n",
                           std::log10(pi1 + pi2)));
}

}  // namespace

// Fills both pairs of parameters, the dimensionless a0, a1 and the energies ag0, ag1. The input
// form sets one pair, and the other follows through RT at the solution's own temperature s.tk. The
// two solubility constants arrive as base-10 logarithms and matter to forms 2 and 6.
int solid_solution_guggenheim_params(Engine& e, solid_solution& s, double log_k1, double log_k2) {
  if (s.comps.size() < 2 || s.comps[0].phase_ptr == nullptr || s.comps[1].phase_ptr == nullptr) {
    input_error(
        e, korva::cformat("Two components were not defined for %s solid solution", name_of(s)));
    return 0;
  }
  if (!(s.tk > 0.0)) {
    // RT would be 0: a0 = ag0 / RT has no value and ag0 = a0 RT would lose a0.
    s.a0 = s.a1 = s.ag0 = s.ag1 = 0.0;
    input_error(e, korva::cformat("The temperature of the parameters of solid solution %s must "
                                  "be above 0 kelvin.",
                                  name_of(s)));
    return 0;
  }
  const double rt = R * s.tk;
  const double k1 = std::pow(10.0, log_k1);
  const double k2 = std::pow(10.0, log_k2);
  const double* p = s.p;
  // Tells which pair the chosen form sets: true for the energies, false for the dimensionless
  // parameters. A new form that sets the energies has to set this too, or they would be
  // overwritten below.
  bool kj = false;
  switch (s.input_case) {
    case 0:
      s.a0 = p[0];
      s.a1 = p[1];
      break;
    case 7:
      s.ag0 = p[0];
      s.ag1 = p[1];
      kj = true;
      break;
    case 8:
      // The inputs are the sum and the difference of the two energies: 5 and 3 give ag0 = 4 and
      // ag1 = 1.
      s.ag0 = (p[0] + p[1]) / 2.0;
      s.ag1 = (p[0] - p[1]) / 2.0;
      kj = true;
      break;
    case 9:
      // With these values ln gamma1 becomes x2^2 (p0 + p1 x2). Inputs 1 and 0.8 give a1 = 0.2 and
      // a0 = 1.6.
      s.a1 = p[1] / 4.0;
      s.a0 = p[0] + 3.0 * p[1] / 4.0;
      break;
    case 5: {
      // The input is the critical mole fraction and the critical temperature. The energies must
      // make the spinodal polynomial and its slope vanish there, hence R times the critical
      // temperature and not rt. At x = 0.5 this gives ag1 = 0 and ag0 = 2 R Tc.
      const double x = p[0];
      const double rtc = R * p[1];
      s.ag1 = (2.0 * x - 1.0) * rtc / ((1.0 - x) * (12.0 * x * x * (1.0 - x)));
      s.ag0 = (rtc / (x * (1.0 - x)) - (12.0 * x - 6.0) * s.ag1) / 2.0;
      kj = true;
      break;
    }
    case 1:
      from_activity_coefficients(e, s);
      break;
    case 2:
      from_distribution_coefficients(e, s, k1, k2);
      break;
    case 3:
      from_miscibility_gap(s);
      break;
    case 4:
      from_spinodal_gap(s);
      break;
    case 6:
      from_alyotropic_point(e, s, k1, k2);
      break;
    default:
      // An unlisted form number gives an ideal solution.
      s.a0 = s.a1 = 0.0;
      break;
  }
  if (kj) {
    s.a0 = s.ag0 / rt;
    s.a1 = s.ag1 / rt;
  } else {
    s.ag0 = s.a0 * rt;
    s.ag1 = s.a1 * rt;
  }
  if (!std::isfinite(s.a0) || !std::isfinite(s.a1)) {
    // Limits at 0 or 1, or two equal ones, divide by zero in the conversion.
    s.a0 = s.a1 = s.ag0 = s.ag1 = 0.0;
    input_error(e, korva::cformat("No solution possible for A0 and A1 calculation from the "
                                  "parameters of solid solution %s.",
                                  name_of(s)));
    return 0;
  }
  return 1;
}

// Converts the stored energies to the temperature tk, then looks for the critical point, the
// spinodal limits, the miscibility gap and the alyotropic point in that order. The energies must
// already be set, as the conversion of the input parameters does. Printing needs both the argument
// and the PRINT switch; the gap itself is found without them.
int solid_solution_prepare(Engine& e, solid_solution& s, int print, double tk, double log_k1,
                           double log_k2) {
  const double rt = R * tk;
  s.a0 = s.ag0 / rt;
  s.a1 = s.ag1 / rt;
  // Cleared first so that a gap found at an earlier temperature does not survive a call that finds
  // none.
  s.miscibility = 0;
  s.spinodal = 0;
  const double a0 = s.a0, a1 = s.a1, ag0 = s.ag0, ag1 = s.ag1;
  const double k1 = std::pow(10.0, log_k1);
  const double k2 = std::pow(10.0, log_k2);
  const bool describe = print == 1 && e.settings.print.solid_solutions != 0;
  double xb1 = 0.0, xb2 = 0.0;

  // A practically ideal solution has no gap, so the search is skipped.
  if (std::fabs(a0) + std::fabs(a1) >= tiny) {
    double xc = 0.5, tc = 0.0;
    // The general formula divides by ag1, so the symmetric case is handled apart: the critical
    // fraction is 0.5 and ag0 = 5 gives about 300.7 kelvin.
    if (std::fabs(ag1) < tiny) {
      tc = ag0 / two_R;
    } else {
      xc = (std::sqrt(27.0 * ag1 * ag1 + ag0 * ag0) - ag0) / (18.0 * ag1) + 0.5;
      tc = (xc - xc * xc) * (2.0 * ag0 + 12.0 * ag1 * xc - 6.0 * ag1) / R;
    }
    if (describe) {
      print_boxed_title(e, korva::cformat("Description of Solid Solution %s", name_of(s)), 1);
      output(e, korva::cformat("\t                              Temperature: %g kelvin\n", tk));
      output(e, korva::cformat("\t                       A0 (dimensionless): %g\n", a0));
      output(e, korva::cformat("\t                       A1 (dimensionless): %g\n", a1));
      output(e, korva::cformat("\t                              A0 (kJ/mol): %g\n", ag0));
      output(e, korva::cformat("\t                              A1 (kJ/mol): %g\n\n", ag1));
      if (xc < 0.0 || xc > 1.0) {
        output(e, "No miscibility gap above 0 degrees kelvin.\n");
      } else {
        output(e, korva::cformat("\t    Critical mole-fraction of component 2: %g\n", xc));
        output(e, korva::cformat("\t                     Critical temperature: %g kelvin\n", tc));
        output(e, korva::cformat("\n(The critical temperature calculation assumes that the "
                                 "Guggenheim model\ndefined at %g kelvin is valid at the "
                                 "critical temperature.)\n\n\n",
                                 tk));
      }
    }
    double s1 = 0.0, s2 = 0.0;
    // Above the critical temperature no search is made. The second search starts at the first root
    // with a positive value, the sign the polynomial has inside the gap.
    if (!(tk > tc) && spinodal_root(a0, a1, 0.0, -1.0, s1)) {
      s.spinodal = 1;
      // The polynomial is -1 at both ends of the range, so a first crossing calls for a second
      // one.
      if (!spinodal_root(a0, a1, s1, 1.0, s2)) {
        report_error(e, "Failed to find second spinodal point.", 1);
      }
      if (describe) {
        output(e, korva::cformat("\t Spinodal-gap mole fractions, component 2: %g\t%g\n", s1, s2));
      }
    }
    if (s.spinodal != 0) {
      bool found = false;
      double x = 0.0, y = 0.0;
      // Newton's method needs starting values on the two sides of the gap. The pairs begin far
      // apart, at 0.001 and 1, and are tried until one converges; the fine grid follows when the
      // coarse one fails. The offset keeps x away from 0.
      for (int n : {10, 100}) {
        for (int j = 0; j < n && !found; ++j) {
          for (int k = n; k >= 1 && !found; --k) {
            x = static_cast<double>(j) / n + 0.001;
            y = static_cast<double>(k) / n;
            found = solid_solution_gap_newton(e, s, x, y, tiny) == 1;
          }
        }
        if (found) break;
      }
      if (!found) report_error(e, "Failed to find miscibility gap.", 1);
      // The search works with fractions of component 1, so they are turned into fractions of
      // component 2 and put in ascending order.
      xb1 = 1.0 - x;
      xb2 = 1.0 - y;
      if (xb1 > xb2) std::swap(xb1, xb2);
      s.miscibility = 1;
      if (describe) {
        // Activities agree at both limits of the gap, so evaluating them at the lower limit is
        // enough.
        const double pi2 = xb1 * std::exp(ln_gamma2(a0, a1, xb1)) * k2;
        const double pi1 = (1.0 - xb1) * std::exp(ln_gamma1(a0, a1, xb1)) * k1;
        output(e,
               korva::cformat("\t   Miscibility-gap fractions, component 2: %g\t%g\n", xb1, xb2));
        output(e, "\n\t\t\tEutectic Point Calculations\n\n");
        output(e, korva::cformat("\t     Aqueous activity ratio (comp2/comp1): %g\n", pi2 / pi1));
        output(e, korva::cformat("\t Log aqueous activity ratio (comp2/comp1): %g\n",
                                 std::log10(pi2 / pi1)));
        output(e, korva::cformat("\t Aqueous activity fraction of component 2: %g\n",
                                 pi2 / (pi1 + pi2)));
        print_pi_lines(e, pi1, pi2);
      }
      // These are written just when a gap was found; otherwise they keep earlier values, so
      // miscibility has to be checked before xb1 and xb2 are used.
      s.tk = tk;
      s.xb1 = xb1;
      s.xb2 = xb2;
    }
  }

  // The alyotropic point: where the aqueous and the solid fraction of component 2 agree.
  const double k = std::log(k2 / k1);
  // Setting a0 (2x - 1) + a1 (6x^2 - 6x + 1) equal to k gives a quadratic in x, and i is a quarter
  // of its discriminant. Without a positive value there is no point to report, which is not an
  // error.
  const double i = 6.0 * a1 * k + a0 * a0 + 3.0 * a1 * a1;
  if (!(i > 0.0)) return 1;
  double x = 0.0;
  // When i is practically a0^2, the linear equation is used, avoiding a division by a small a1: k
  // = 1 and a0 = 2 give x = 0.75. Otherwise the second root is preferred if it lies between 0 and
  // 1.
  if (std::fabs(i - a0 * a0) >= tiny) {
    x = (std::sqrt(i) - (a0 - 3.0 * a1)) / (6.0 * a1);
    const double second = (-std::sqrt(i) - (a0 - 3.0 * a1)) / (6.0 * a1);
    if (second >= 0.0 && second <= 1.0) x = second;
  } else {
    x = k / (2.0 * a0) + 0.5;
  }
  if (!(x > 0.0 && x < 1.0) || !describe) return 1;
  const double pi1 = (1.0 - x) * std::exp(ln_gamma1(a0, a1, x)) * k1;
  const double pi2 = x * std::exp(ln_gamma2(a0, a1, x)) * k2;
  // A point between the limits of the gap is not a stable single solid, so it gets a different
  // heading.
  if (s.miscibility != 0 && x > xb1 && x < xb2) {
    output(e,
           "\nLocal minimum in the solidus curve coresponding to a maximum\nin the minimum "
           "stoichiometric saturation curve.\n\n");
  } else {
    output(e, "\n\t\t\tAlyotropic Point\n\n");
  }
  output(e, korva::cformat("\t       Solid mole fraction of component 2: %g\n", x));
  print_pi_lines(e, pi1, pi2);
  return 1;
}

// Computes the fractions, the logarithms of the activity coefficients and the derivatives from the
// present moles. It uses the dimensionless a0 and a1, so they must already belong to the wanted
// temperature.
int solid_solution_activity_terms(solid_solution& s) {
  if (s.comps.size() != 2) return 0;
  // An absent or spent component still gets a composition the logarithms can take.
  const double n1 = s.comps[0].moles > 0.0 ? s.comps[0].moles : 1e-25;
  const double n2 = s.comps[1].moles > 0.0 ? s.comps[1].moles : 1e-25;
  const double nt = n1 + n2;
  const double x1 = n1 / nt, x2 = n2 / nt;
  s.dn = 1.0 / nt;
  s.comps[0].fraction_x = x1;
  s.comps[1].fraction_x = x2;
  s.comps[0].log10_fraction_x = std::log10(x1);
  s.comps[1].log10_fraction_x = std::log10(x2);
  for (solid_solution_component& c : s.comps) c.dn = 1.0 / nt;
  // In an ideal solution the coefficients are 1 and their logarithms 0. This path leaves dnc and
  // dnb as they are.
  if (s.a0 == 0.0 && s.a1 == 0.0) {
    for (solid_solution_component& c : s.comps) c.log10_lambda = 0.0;
    return 1;
  }
  const double a0 = s.a0, a1 = s.a1;
  // The model gives natural logarithms; dividing by ln 10 makes them base 10, as the field names
  // say.
  s.comps[0].log10_lambda = ln_gamma1(a0, a1, x2) / std::log(10.0);
  s.comps[1].log10_lambda = ln_gamma2(a0, a1, x2) / std::log(10.0);
  // d ln gamma_i / d x2; x2 moves by -x2/nT per mole of component 1 and x1/nT per mole of 2.
  const double d1 = 2.0 * x2 * (a0 - 3.0 * a1) + 12.0 * a1 * x2 * x2;
  const double d2 = -2.0 * x1 * (a0 + a1 * (4.0 * x2 - 1.0)) + 4.0 * a1 * x1 * x1;
  // For both components, dnc is minus the derivative of ln activity by the moles of component 1,
  // and dnb the same by the moles of component 2. The gamma part enters through the change of x2
  // described above.
  s.comps[0].dnc = -(1.0 / n1 - 1.0 / nt - d1 * x2 / nt);
  s.comps[0].dnb = -(-1.0 / nt + d1 * x1 / nt);
  s.comps[1].dnc = -(-1.0 / nt - d2 * x2 / nt);
  s.comps[1].dnb = -(1.0 / n2 - 1.0 / nt + d2 * x1 / nt);
  return 1;
}

// Solves for two compositions, as fractions of component 1, at which both components have equal
// activities. x and y are starting values and are updated in place, so after a return of 0 they
// may have moved and the caller must set them anew.
int solid_solution_gap_newton(Engine& e, const solid_solution& s, double& x, double& y,
                              double tol) {
  const double a0 = s.a0, a1 = s.a1;
  for (int iter = 0; iter < 25; ++iter) {
    double ax2, dax2, ay2, day2, ax1, dax1, ay1, day1;
    act2(a0, a1, x, ax2, dax2);
    act2(a0, a1, y, ay2, day2);
    act1(a0, a1, x, ax1, dax1);
    act1(a0, a1, y, ay1, day1);
    const double f1 = ay2 - ax2;
    const double f2 = ay1 - ax1;
    if (std::fabs(f1) < tol && std::fabs(f2) < tol) return 1;
    // Two rows of three, the right-hand side last: the linearised differences f1 and f2 are to
    // become zero for the steps d[0] in x and d[1] in y.
    double m[6] = {-dax2, day2, -f1, -dax1, day1, -f2};
    double d[2] = {0.0, 0.0};
    if (slnq(e, 2, m, 3, d, 0) == 0) return 0;
    double step = 1.0;
    double nx = x + d[0], ny = y + d[1];
    // A full step may leave the range 0 to 1, so it is halved for both unknowns together. From x =
    // 0.8 a step of 0.3 would give 1.1; half of it gives 0.95, which is accepted if y fits too.
    for (int h = 0; h < 60 && !(nx >= 0.0 && nx <= 1.0 && ny >= 0.0 && ny <= 1.0); ++h) {
      step *= 0.5;
      nx = x + step * d[0];
      ny = y + step * d[1];
    }
    if (!(nx >= 0.0 && nx <= 1.0 && ny >= 0.0 && ny <= 1.0)) return 0;
    x = nx;
    y = ny;
    // Both solids on the same composition is the trivial solution, no gap.
    if (std::fabs(x - y) < 0.01) return 0;
  }
  return 0;
}

// Gaussian elimination with row exchange. Row i starts at a[i * ncols] and holds its right-hand
// side in column n, so ncols must be at least n + 1. The array is overwritten. For n = 0 it
// returns 1 and leaves x alone; a singular matrix returns 0 after a warning.
int slnq(Engine& e, int n, double* a, int ncols, double* x, int print) {
  if (n == 0) return 1;
  if (print == 1) {
    output(e, "\nArray in slnq: \n\n");
    for (int i = 0; i < n; ++i) {
      std::string row;
      for (int j = 0; j <= n; ++j) row += korva::cformat("%10.2e", a[i * ncols + j]);
      output(e, row + "\n");
    }
    output(e, "\n");
  }
  if (n == 1) {
    // The negated test refuses NaN as well as a value too close to zero.
    if (!(std::fabs(a[0]) > 1e-30)) {
      output(e, "Error: Divide by zero in slnq.\n");
      report_warning(e, "Error: Singular matrix in subroutine slnq. \n");
      return 0;
    }
    x[0] = a[1] / a[0];
  } else {
    for (int i = 0; i < n - 1; ++i) {
      // The row with the largest entry in this column is moved up, which avoids dividing by zero
      // while a usable row remains and limits rounding errors.
      int pivot = i;
      for (int j = i + 1; j < n; ++j) {
        if (std::fabs(a[j * ncols + i]) > std::fabs(a[pivot * ncols + i])) pivot = j;
      }
      if (pivot != i) {
        for (int k = 0; k <= n; ++k) std::swap(a[i * ncols + k], a[pivot * ncols + k]);
      }
      const double piv = a[i * ncols + i];
      if (!(std::fabs(piv) >= 1e-30)) {
        report_warning(e, "Error: Singular matrix in subroutine slnq. \n");
        return 0;
      }
      // The pivot was copied beforehand because the first pass of this loop replaces it by 1. The
      // factor f below is copied for the same reason.
      for (int k = i; k <= n; ++k) a[i * ncols + k] /= piv;
      for (int j = i + 1; j < n; ++j) {
        const double f = a[j * ncols + i];
        for (int k = i; k <= n; ++k) a[j * ncols + k] -= f * a[i * ncols + k];
      }
    }
    // The elimination stops one row early, so the last pivot has not been tested yet.
    const double last = a[(n - 1) * ncols + n - 1];
    if (!(std::fabs(last) > 1e-30)) {
      output(e, "Error: Divide by zero in slnq.\n");
      report_warning(e, "Error: Singular matrix in subroutine slnq. \n");
      return 0;
    }
    // Back substitution from the last row, since row i needs the unknowns after it. For 2x + y = 5
    // and x + 3y = 10, the reduced rows are x + 0.5y = 2.5 and 2.5y = 7.5, giving y = 3 and then x
    // = 1.
    for (int i = n - 1; i >= 0; --i) {
      double sum = a[i * ncols + n];
      for (int k = i + 1; k < n; ++k) sum -= a[i * ncols + k] * x[k];
      x[i] = sum / a[i * ncols + i];
    }
  }
  if (print == 1) {
    output(e, "\nResults from slnq: \n\n");
    for (int i = 0; i < n; ++i) output(e, korva::cformat("%10.2e\n", x[i]));
  }
  return 1;
}

}  // namespace kaldera
