// Solid-solution parameters: every input form gives back the Guggenheim a0, a1 it was
// built from; the gap, spinodal and critical point found at a temperature agree with
// values computed here by other means.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "geochem/input/solid_solution_params.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/support/bisect.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

constexpr double R = 0.0083147;
constexpr double T = 298.15;

// ln gamma of both components from the excess energy per mole of solid,
// G/RT = x1 x2 (a0 + a1 (x2 - x1)), by central differences of n G/RT in each n_i.
void ln_gammas(double a0, double a1, double x2, double& lg1, double& lg2) {
  auto total = [&](double n1, double n2) {
    const double n = n1 + n2, x1 = n1 / n, y2 = n2 / n;
    return n * x1 * y2 * (a0 + a1 * (y2 - x1));
  };
  const double h = 1e-5, n1 = 1.0 - x2, n2 = x2;
  lg1 = (total(n1 + h, n2) - total(n1 - h, n2)) / (2 * h);
  lg2 = (total(n1, n2 + h) - total(n1, n2 - h)) / (2 * h);
}

using korva::testing::bisect;

// The case: a gap between x2 = 0.15 and 0.75. Equal activities of both components in the
// two solids are linear in a0, a1; solved here by Cramer's rule.
struct GapCase {
  double xa = 0.15, xb = 0.75;
  double a0 = 0.0, a1 = 0.0;
  GapCase() {
    // ln gamma1 = x2^2 (a0 - a1 (3 - 4 x2)), ln gamma2 = x1^2 (a0 + a1 (4 x2 - 1)).
    auto g1 = [](double x, double& c0, double& c1) {
      c0 = x * x;
      c1 = -x * x * (3 - 4 * x);
    };
    auto g2 = [](double x, double& c0, double& c1) {
      c0 = (1 - x) * (1 - x);
      c1 = (1 - x) * (1 - x) * (4 * x - 1);
    };
    double p0, p1, q0, q1, r0, r1, s0, s1;
    g1(xa, p0, p1);
    g1(xb, q0, q1);
    g2(xa, r0, r1);
    g2(xb, s0, s1);
    const double m00 = p0 - q0, m01 = p1 - q1, m10 = r0 - s0, m11 = r1 - s1;
    const double b0 = std::log((1 - xb) / (1 - xa)), b1 = std::log(xb / xa);
    const double det = m00 * m11 - m01 * m10;
    a0 = (b0 * m11 - m01 * b1) / det;
    a1 = (m00 * b1 - m10 * b0) / det;
  }
};

struct Fixture {
  ReadEngine t;
  phase p1, p2;
  solid_solution s;
  Fixture() {
    s.name = nullptr;
    s.comps.resize(2);
    s.comps[0].phase_ptr = &p1;
    s.comps[1].phase_ptr = &p2;
    s.tk = T;
  }
  int convert(int form, double v0, double v1, double v2 = 0, double v3 = 0, double lk1 = -8.48,
              double lk2 = -10.89) {
    s.input_case = form;
    s.p[0] = v0;
    s.p[1] = v1;
    s.p[2] = v2;
    s.p[3] = v3;
    s.a0 = s.a1 = s.ag0 = s.ag1 = 0.0;
    return solid_solution_guggenheim_params(*t.e, s, lk1, lk2);
  }
};

// One input form of the gap case with the values it is given in.
struct FormCase {
  const char* name;  // the SOLID_SOLUTIONS option
  int form;
  double p[4];
  double lk2;  // log K of component 2 at the temperature
  double tol;
};

// Every form of the gap case at tk, given the log K of the two components there. The
// alyotropic form needs a point where K1 gamma1 = K2 gamma2: with lk2_fixed that point is
// searched for, otherwise it is put at x2 = 0.3 by a log K of component 2 of its own.
std::vector<FormCase> form_cases(const GapCase& g, double tk, double lk1, double lk2,
                                 bool lk2_fixed) {
  const double rt = R * tk, ag0 = g.a0 * rt, ag1 = g.a1 * rt;

  // Spinodal: the zeros of d2(G/RT)/dx2 = 1/(x(1 - x)) + h''(x), h = x(1 - x)(a0 + a1(2x - 1)).
  auto g2nd = [&](double x) { return 1 / (x * (1 - x)) + 2 * (3 * g.a1 - g.a0) - 12 * g.a1 * x; };
  const double sp1 = bisect(g2nd, 1e-9, 0.45), sp2 = bisect(g2nd, 0.45, 1 - 1e-9);
  EXPECT_LT(g2nd(0.45), 0.0);

  // Critical point: second and third derivatives of G/RT vanish together; with H the
  // excess energy in kJ, (2x - 1) H'' = H''' x (1 - x) and RTc = -H'' x (1 - x).
  auto h2 = [&](double x) { return 2 * (3 * ag1 - ag0) - 12 * ag1 * x; };
  const double xc =
      bisect([&](double x) { return (2 * x - 1) * h2(x) + 12 * ag1 * x * (1 - x); }, 0.01, 0.99);
  const double tc = -h2(xc) * xc * (1 - xc) / R;

  // Activity coefficients: gamma2 at x2 = 0.3 and gamma1 at x2 = 0.9 (0.8 would make the two
  // equations one).
  double lg1, lg2, lh1, lh2;
  ln_gammas(g.a0, g.a1, 0.3, lg1, lg2);
  ln_gammas(g.a0, g.a1, 0.9, lh1, lh2);

  // Distribution coefficients (x2/x1)/(a2/a1) with a_i = K_i x_i gamma_i.
  const double k1 = std::pow(10, lk1), k2 = std::pow(10, lk2);
  const double d03 = k1 * std::exp(lg1) / (k2 * std::exp(lg2));
  const double d09 = k1 * std::exp(lh1) / (k2 * std::exp(lh2));

  // Alyotropic point: the total solubility product is the sum of both IAPs there.
  double x_aly = 0.3, lk2_aly = lk2;
  if (lk2_fixed) {
    const double k = std::log(k2 / k1);
    x_aly = bisect(
        [&](double x) {
          double a, b;
          ln_gammas(g.a0, g.a1, x, a, b);
          return a - b - k;
        },
        0.02, 0.98);
  } else {
    lk2_aly = lk1 + (lg1 - lg2) / std::log(10.0);
  }
  double la1, la2;
  ln_gammas(g.a0, g.a1, x_aly, la1, la2);
  const double sum_pi =
      (1 - x_aly) * std::exp(la1) * k1 + x_aly * std::exp(la2) * std::pow(10, lk2_aly);

  return {
      {"gugg_nondimensional", 0, {g.a0, g.a1}, lk2, 1e-12},
      {"gugg_kj", 7, {ag0, ag1}, lk2, 1e-12},
      {"thompson", 8, {ag0 + ag1, ag0 - ag1}, lk2, 1e-12},
      {"margules", 9, {g.a0 - 3 * g.a1, 4 * g.a1}, lk2, 1e-12},
      {"miscibility_gap", 3, {g.xa, g.xb}, lk2, 1e-10},
      {"spinodal_gap", 4, {sp1, sp2}, lk2, 1e-9},
      {"critical_point", 5, {xc, tc}, lk2, 1e-9},
      {"activity_coefficients", 1, {std::exp(lg2), std::exp(lh1), 0.3, 0.9}, lk2, 1e-7},
      {"distribution_coefficients", 2, {d03, d09, 0.3, 0.9}, lk2, 1e-7},
      {"alyotropic_point", 6, {x_aly, std::log10(sum_pi)}, lk2_aly, 1e-6},
  };
}

TEST(SolidSolutionParams, EveryFormGivesTheSameA0A1) {
  const GapCase g;
  ASSERT_GT(g.a0, 2.0);  // a gap needs a0 above 2 near a1 = 0
  const double rt = R * T, lk1 = -8.48;
  for (const FormCase& c : form_cases(g, T, lk1, -10.89, false)) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(f.convert(c.form, c.p[0], c.p[1], c.p[2], c.p[3], lk1, c.lk2), 1);
    EXPECT_TRUE(f.t.errors().empty()) << f.t.all_errors();
    EXPECT_NEAR(f.s.a0, g.a0, c.tol);
    EXPECT_NEAR(f.s.a1, g.a1, c.tol);
    EXPECT_NEAR(f.s.ag0, g.a0 * rt, c.tol * rt * 10);
    EXPECT_NEAR(f.s.ag1, g.a1 * rt, c.tol * rt * 10);
  }
}

// The same forms written as SOLID_SOLUTIONS input at 40 C: the preparation after the read
// converts each at the solid solution's temperature with the log K of its end members
// there (van 't Hoff from the PHASES below), and finds the gap of the case again.
TEST(SolidSolutionParams, EveryFormReadAndPreparedGivesTheSameA0A1) {
  const GapCase g;
  const double tk = 313.15, ln10 = std::log(10.0);
  const auto vant_hoff = [&](double lk, double dh) {
    return lk - dh / (R * ln10) * (1 / tk - 1 / 298.15);
  };
  const double lk1 = vant_hoff(-8.48, -9.61), lk2 = vant_hoff(-8.3, 4.0);
  std::string input =
      "PHASES\nEndA\n CaCO3 = Ca+2 + CO3-2\n -log_k -8.48\n -delta_h -9.61 kJ\n"
      "EndB\n CaCO3 = Ca+2 + CO3-2\n -log_k -8.3\n -delta_h 4.0 kJ\nSOLID_SOLUTIONS 1\n";
  const std::vector<FormCase> cases = form_cases(g, tk, lk1, lk2, true);
  for (const FormCase& c : cases) {
    input += std::string(" ss_") + c.name + "\n  -comp1 EndA 0.1\n  -comp2 EndB 0.2\n  -tempc 40\n";
    char values[160];
    std::snprintf(values, sizeof values, "  -%s %.17g %.17g %.17g %.17g\n", c.name, c.p[0], c.p[1],
                  c.p[2], c.p[3]);
    input += values;
  }
  ReadEngine t;
  ASSERT_EQ(t.load(kaldera::dbtest::shipped_database_text()), 0) << t.all_errors();
  t.messages.clear();
  t.e->settings.simulation = 1;
  ASSERT_EQ(t.load(input + "END\n", 0), 0) << t.all_errors();
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  for (const std::string& w : t.warnings())
    EXPECT_EQ(w.find("not built yet"), std::string::npos) << w;
  const s_s_assemblage* ssa = t.e->entities.s_s_assemblages.at(0).get();
  ASSERT_EQ(ssa->solid_solutions.size(), cases.size());
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const solid_solution* s = nullptr;
    for (const solid_solution& x : ssa->solid_solutions)
      if (*x.name == std::string("ss_") + c.name) s = &x;
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->a0, g.a0, c.tol);
    EXPECT_NEAR(s->a1, g.a1, c.tol);
    EXPECT_NEAR(s->ag0, g.a0 * R * tk, c.tol * 10);
    EXPECT_EQ(s->miscibility, 1);
    EXPECT_NEAR(s->xb1, g.xa, 1e-5);
    EXPECT_NEAR(s->xb2, g.xb, 1e-5);
    // Composition terms at the amounts read: x2 = 2/3.
    EXPECT_NEAR(s->comps[1].fraction_x, 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(s->comps[0].log10_lambda * ln10, (4.0 / 9.0) * (g.a0 - g.a1 * (3 - 8.0 / 3.0)),
                1e-6);
  }
  const std::string out = t.output();
  EXPECT_NE(out.find("Description of Solid Solution ss_margules"), std::string::npos) << out;
  EXPECT_NE(out.find("\t                              Temperature: 313.15 kelvin\n"),
            std::string::npos);
}

TEST(SolidSolutionParams, KilojoulesScaleWithTheParameterTemperature) {
  Fixture f;
  f.s.tk = 350.0;
  f.convert(7, 3.0, 1.0);
  EXPECT_NEAR(f.s.a0, 3.0 / (R * 350.0), 1e-14);
  EXPECT_NEAR(f.s.a1, 1.0 / (R * 350.0), 1e-14);
  // A symmetric critical point: ag1 = 0 and ag0 = 2 R Tc.
  f.convert(5, 0.5, 400.0);
  EXPECT_NEAR(f.s.ag1, 0.0, 1e-15);
  EXPECT_NEAR(f.s.ag0, 2 * R * 400.0, 1e-12);
}

TEST(SolidSolutionParams, FormsWithoutSolutionAreInputErrors) {
  const char* const no_solution =
      "No solution possible for A0 and A1 calculation from the parameters of solid solution "
      "ss.";
  struct Case {
    int form;
    double p[4];
    const char* error;
    double tk = T;
  } cases[] = {
      {6,
       {0.5, -8.0},
       "No solution possible for A0 and A1 calculation from alyotropic point, ss.\n"},
      {1,
       {2.0, -1.0, 0.3, 0.8},
       "No solution possible for A0 and A1 calculation from two activity coefficients, ss.\n"},
      // W(x)/(2x - 1) takes one value at x = 3/4 and 1/6: the two equations are dependent.
      {2,
       {1.0, 2.0, 0.75, 1.0 / 6.0},
       "No solution possible for A0 and A1 calculation from two distribution coefficients, "
       "ss.\n"},
      // Limits that would divide by zero: a gap without width, a critical point at an end.
      {3, {0.3, 0.3}, no_solution},
      {4, {0.0, 0.7}, no_solution},
      {5, {0.0, 400.0}, no_solution},
      // RT would be 0: no kJ value has a dimensionless one, nor the reverse.
      {7,
       {3.0, 1.0},
       "The temperature of the parameters of solid solution ss must be above 0 kelvin.",
       0.0},
      {0,
       {3.0, 1.0},
       "The temperature of the parameters of solid solution ss must be above 0 kelvin.",
       -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Fixture f;
    std::string name = "ss";
    f.s.name = &name;
    f.s.tk = c.tk;
    f.convert(c.form, c.p[0], c.p[1], c.p[2], c.p[3]);
    EXPECT_TRUE(f.t.has_error(c.error)) << f.t.all_errors();
    EXPECT_EQ(f.t.e->messages.input_error_count, 1);
    EXPECT_EQ(f.s.a0, 0.0);
    EXPECT_EQ(f.s.a1, 0.0);
  }
  Fixture f;
  std::string name = "half";
  f.s.name = &name;
  f.s.comps[1].phase_ptr = nullptr;
  EXPECT_EQ(solid_solution_guggenheim_params(*f.t.e, f.s, 0, 0), 0);
  EXPECT_TRUE(f.t.has_error("Two components were not defined for half solid solution"));
}

TEST(SolidSolutionPrepare, GapAndSpinodalFoundAgain) {
  const GapCase g;
  Fixture f;
  std::string name = "Carbonates";
  f.s.name = &name;
  f.convert(0, g.a0, g.a1);
  ASSERT_EQ(solid_solution_prepare(*f.t.e, f.s, 1, T, -8.48, -10.89), 1);
  EXPECT_TRUE(f.t.errors().empty()) << f.t.all_errors();
  EXPECT_EQ(f.s.spinodal, 1);
  EXPECT_EQ(f.s.miscibility, 1);
  // The Newton tolerance is on activities; the compositions follow to about 1e-6.
  EXPECT_NEAR(f.s.xb1, g.xa, 1e-5);
  EXPECT_NEAR(f.s.xb2, g.xb, 1e-5);
  std::string out;
  for (const auto& m : f.t.messages) out += m.text;
  EXPECT_NE(out.find("Description of Solid Solution Carbonates"), std::string::npos) << out;
  EXPECT_NE(out.find("Miscibility-gap fractions, component 2:"), std::string::npos) << out;
  EXPECT_NE(out.find("Spinodal-gap mole fractions, component 2:"), std::string::npos) << out;

  // Above the critical temperature the same kJ parameters give no gap.
  Fixture hot;
  hot.convert(0, g.a0, g.a1);
  solid_solution_prepare(*hot.t.e, hot.s, 0, 400.0, -8.48, -10.89);
  EXPECT_EQ(hot.s.spinodal, 0);
  EXPECT_EQ(hot.s.miscibility, 0);
}

TEST(SolidSolutionPrepare, SymmetricGapAndIdealSolid) {
  // With a1 = 0 the gap is symmetric: ln((1 - x)/x) = a0 (1 - 2x) at its edge x.
  const double edge = 0.1, a0 = std::log(0.9 / 0.1) / 0.8;
  Fixture f;
  f.convert(7, a0 * R * T, 0.0);
  solid_solution_prepare(*f.t.e, f.s, 0, T, -8.48, -10.89);
  EXPECT_EQ(f.s.miscibility, 1);
  EXPECT_NEAR(f.s.xb1, edge, 1e-5);
  EXPECT_NEAR(f.s.xb2, 1 - edge, 1e-5);

  Fixture ideal;
  ideal.convert(0, 0.0, 0.0);
  solid_solution_prepare(*ideal.t.e, ideal.s, 1, T, -8.48, -10.89);
  EXPECT_EQ(ideal.s.miscibility, 0);
  EXPECT_EQ(ideal.s.spinodal, 0);
  for (const auto& m : ideal.t.messages)
    EXPECT_EQ(m.text.find("Description of Solid Solution"), std::string::npos);
}

TEST(SolidSolutionPrepare, SlnqSolvesAndRefusesSingularSystems) {
  ReadEngine t;
  // Needs a row swap: the first pivot is 0.
  double a[] = {0, 2, 4, 3, 1, 5};
  double x[2] = {};
  ASSERT_EQ(slnq(*t.e, 2, a, 3, x, 0), 1);
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 2.0, 1e-14);
  double s[] = {1, 2, 3, 2, 4, 6};
  EXPECT_EQ(slnq(*t.e, 2, s, 3, x, 0), 0);
  EXPECT_TRUE(t.has_warning("Error: Singular matrix in subroutine slnq. \n"));
}

// The activity terms are the model's own derivatives: checked against central differences
// of ln(x_i gamma_i) in the moles of each component.
TEST(SolidSolutionActivityTerms, DerivativesMatchDifferences) {
  const GapCase g;
  auto ln_x_gamma = [&](int i, double n1, double n2) {
    const double x2 = n2 / (n1 + n2), x1 = 1 - x2;
    return i == 0 ? std::log(x1) + x2 * x2 * (g.a0 - g.a1 * (3 - 4 * x2))
                  : std::log(x2) + x1 * x1 * (g.a0 + g.a1 * (4 * x2 - 1));
  };
  solid_solution s;
  s.comps.resize(2);
  s.comps[0].moles = 0.3;
  s.comps[1].moles = 0.1;
  s.a0 = g.a0;
  s.a1 = g.a1;
  ASSERT_EQ(solid_solution_activity_terms(s), 1);
  EXPECT_DOUBLE_EQ(s.dn, 1 / 0.4);
  EXPECT_DOUBLE_EQ(s.comps[1].fraction_x, 0.25);
  EXPECT_DOUBLE_EQ(s.comps[1].log10_fraction_x, std::log10(0.25));
  const double h = 1e-6;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const solid_solution_component& c = s.comps[i];
    const double dn1 = (ln_x_gamma(i, 0.3 + h, 0.1) - ln_x_gamma(i, 0.3 - h, 0.1)) / (2 * h);
    const double dn2 = (ln_x_gamma(i, 0.3, 0.1 + h) - ln_x_gamma(i, 0.3, 0.1 - h)) / (2 * h);
    EXPECT_NEAR(c.dnc, -dn1, 1e-6);
    EXPECT_NEAR(c.dnb, -dn2, 1e-6);
    EXPECT_NEAR(c.log10_lambda * std::log(10.0), ln_x_gamma(i, 0.3, 0.1) - std::log(c.fraction_x),
                1e-12);
  }

  // Ideal, with an empty component: it counts as 1e-25 moles and has no excess terms.
  solid_solution ideal;
  ideal.comps.resize(2);
  ideal.comps[0].moles = 1.0;
  ideal.comps[1].moles = 0.0;
  ASSERT_EQ(solid_solution_activity_terms(ideal), 1);
  EXPECT_NEAR(ideal.comps[1].fraction_x, 1e-25, 1e-37);
  EXPECT_EQ(ideal.comps[0].log10_lambda, 0.0);
  EXPECT_EQ(ideal.comps[1].log10_lambda, 0.0);
}

}  // namespace
