// The Pitzer activity model: J(x) against its defining integral, NaCl activity and
// osmotic coefficients against the published model values, mineral saturation in brines,
// the PITZER block, the species links and the driver's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/input/pitzer_links.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/pitzer.h"
#include "platform/cformat.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

// Reads the brine database and drops each line whose first word, up to a space, tab or #, is END,
// then closes the text with one END, so a block can't stop halfway through the data. "END #
// tables" goes, while an indented END would stay, because its first word comes out empty.
std::string pitzer_database_text() {
  std::istringstream in(
      dbtest::read_text_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera-pitzer.dat"));
  std::string out, line;
  while (std::getline(in, line))
    if (line.substr(0, line.find_first_of(" \t#")) != "END") out += line + "\n";
  return out + "END\n";
}

// Runs one input from text to speciated water: the database first, then the input, then the
// initial solutions. The first step that fails leaves its code in status and skips the rest, so a
// test checks status before it reads results. The engine lives on in r, and a test can load more
// input into it or calculate again.
struct PitzerRun {
  dbtest::ReadEngine r;
  int status = 0;
  explicit PitzerRun(const std::string& input, const std::string& db = pitzer_database_text()) {
    status = r.load(db, 1);
    if (status != 0) return;
    status = r.load(input, 0);
    if (status != 0) return;
    status = run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); });
  }
  Engine& e() { return *r.e; }
  ModelState& model() { return r.e->solver.model; }
  PitzerState& pz() { return r.e->solver.pitzer; }
  // Gives -1 for a species that the current model doesn't hold. The three accessors below index
  // the arrays with the result unchecked, so they may be asked only for species present in the
  // water.
  int species(const char* name) {
    const auto it = model().species_index.find(lookup_species(e(), name));
    return it == model().species_index.end() ? -1 : it->second;
  }
  double lg(const char* name) { return model().arena.lg()[species(name)]; }
  double lm(const char* name) { return model().arena.lm()[species(name)]; }
  double la(const char* name) { return model().arena.la()[species(name)]; }
  // Joins the printed results with the messages whose type is at or below msg_warning, in the
  // order they came, so one search finds either a report line or a warning.
  std::string output() const {
    std::string out;
    for (const dbtest::Message& m : r.messages)
      if (m.type == msg_output || m.type <= msg_warning) out += m.text;
    return out;
  }
};

// Amounts of zero or less are left out of the input, so run_input(0, 0, 0.01, 0.01) describes a
// water with calcium and sulfate alone. Ten significant digits are written because the secant
// search below feeds in molalities that differ only slightly from one step to the next.
std::string run_input(double na, double cl, double ca = 0.0, double so4 = 0.0) {
  std::string in = "SOLUTION 1\n units mol/kgw\n pH 7 charge\n";
  auto line = [&](const char* name, double v) {
    if (v > 0.0) in += std::string(" ") + name + " " + korva::cformat("%.10g", v) + "\n";
  };
  line("Na", na);
  line("Cl", cl);
  line("Ca", ca);
  line("S(6)", so4);
  return in + "END\n";
}

// Saturation index of a phase from the log activities of its ions.
double si_halite(PitzerRun& p) {
  // The log of the ion activity product less the log K of halite, 1.570: negative below
  // saturation, 0 at saturation, positive above it.
  return p.la("Na+") + p.la("Cl-") - 1.570;
}
double si_gypsum(PitzerRun& p) {
  // Dissolving gypsum frees two waters, so the activity of water counts twice, which matters in
  // brines where it falls below 1. The log K is -4.581, and subtracting it gives the plus sign.
  return p.la("Ca+2") + p.la("SO4-2") + 2.0 * p.la("H2O") + 4.581;
}

// Gypsum solubility (Ca = SO4 = x) in NaCl of molality m, by the secant method on SI.
double gypsum_solubility(double m) {
  double x0 = 0.01, x1 = 0.03;
  // Each evaluation builds a new engine and speciates a new water, so no value depends on the
  // guesses tried before it.
  auto si = [&](double x) {
    PitzerRun p(run_input(m, m, x, x));
    EXPECT_EQ(p.status, 0) << p.output();
    return si_gypsum(p);
  };
  double f0 = si(x0), f1 = si(x1);
  // Stops once the index is within 1e-6 of saturation or after 12 steps. The last guess is
  // returned in either case.
  for (int k = 0; k < 12 && std::fabs(f1) > 1e-6; ++k) {
    // The secant step is taken in ln x because the index is close to linear there: with fixed
    // activity coefficients, doubling x adds 2 log10(2) = 0.60 to it. Going back through exp also
    // keeps the next molality positive.
    const double l2 = std::log(x1) - f1 * (std::log(x1) - std::log(x0)) / (f1 - f0);
    x0 = x1;
    f0 = f1;
    x1 = std::exp(l2);
    f1 = si(x1);
  }
  return x1;
}

// std::to_string writes six decimals, so 6.05 becomes 6.050000, which is enough for the round
// molalities used here.
std::string nacl(double m) {
  return "SOLUTION 1\n units mol/kgw\n pH 7 charge\n Na " + std::to_string(m) + "\n Cl " +
         std::to_string(m) + "\nEND\n";
}

}  // namespace

TEST(PitzerNaCl, MeanActivityAndOsmoticCoefficientsMatchThePublishedModel) {
  struct Case {
    double m, gamma, phi;
  };
  // The closed form of the Pitzer equations for a single 1-1 salt at 25 C (A-phi 0.392,
  // beta0 0.0765, beta1 0.2664, C-phi 0.00127).
  for (const Case c : {Case{1.0, 0.65493, 0.93564}, Case{6.0, 0.98645, 1.27289}}) {
    PitzerRun p(nacl(c.m));
    ASSERT_EQ(p.status, 0) << p.output();
    // The mean over both ions is compared, not either ion by itself: a single-ion coefficient
    // depends on the scaling convention, and the shifts of Na+ and Cl- cancel in the sum.
    const double lg_mean = 0.5 * (p.lg("Na+") + p.lg("Cl-"));
    EXPECT_NEAR(std::pow(10.0, lg_mean) / c.gamma, 1.0, 0.005) << c.m;
    EXPECT_NEAR(p.pz().pitzer_osmotic_coefficient / c.phi, 1.0, 0.005) << c.m;
    // ln a(H2O) = -phi times the moles of ions per mole of water. NaCl gives two ions and a
    // kilogram of water holds 55.50837 mol, so at 6 mol/kg the exponent is -12 * 1.27289 /
    // 55.50837 = -0.275 and the activity 0.759.
    const double aw = std::exp(-2.0 * c.m * c.phi / 55.50837);
    EXPECT_NEAR(std::pow(10.0, p.la("H2O")) / aw, 1.0, 0.001) << c.m;
  }
}

TEST(PitzerSaturation, HaliteSaturatesNearSixPointOneMolal) {
  PitzerRun below(nacl(6.05));
  PitzerRun above(nacl(6.15));
  ASSERT_EQ(below.status, 0);
  ASSERT_EQ(above.status, 0);
  // No root is sought: the index only has to change sign between the two waters, which places
  // saturation between 6.05 and 6.15 mol/kg.
  EXPECT_LT(si_halite(below), 0.0);
  EXPECT_GT(si_halite(above), 0.0);
}

TEST(PitzerSaturation, GypsumSolubilityRisesWithSodiumChlorideToTwoMolal) {
  const double s0 = gypsum_solubility(0.0);
  const double s1 = gypsum_solubility(1.0);
  const double s2 = gypsum_solubility(2.0);
  // Measured solubility in pure water at 25 C: 15.2 mmol/kg.
  EXPECT_NEAR(s0, 0.0152, 0.0005);
  // The measured curve of the 1984 paper: about three times as soluble at 1 m, still rising.
  EXPECT_GT(s1, 2.5 * s0);
  EXPECT_GT(s2, s1);
}

namespace {

// J(x) from its definition, (1/x) times the integral over y of (1 + q + q^2/2 - e^q) y^2
// with q = -(x/y) e^-y, by Simpson's rule.
double j_integral(double x) {
  auto f = [&](double y) {
    // As y goes to 0, q runs to minus infinity and e^q vanishes. Of the remaining terms only q^2/2
    // times y^2 survives, and it tends to x^2/2. Without this case the first point would divide by
    // zero.
    if (y == 0.0) return x * x / 2.0;
    const double q = -(x / y) * std::exp(-y);
    // Near q = 0 the terms cancel: use the series.
    const double v = std::fabs(q) < 1e-3 ? -(q * q * q / 6.0 + q * q * q * q / 24.0)
                                         : 1.0 + q + q * q / 2.0 - std::exp(q);
    return v * y * y;
  };
  // Simpson's rule needs an even number of intervals. With 400000 of them up to 80 the step is
  // 2e-4. The upper end stands in for infinity: the factor e^-80 has made q, and with it the
  // integrand, negligible there.
  const int n = 400000;
  const double top = 80.0, h = top / n;
  double sum = f(0.0) + f(top);
  // Inner points weigh 4 when odd and 2 when even, and the two ends already in sum weigh 1. The
  // factor h / 3 completes the rule, and the division by x belongs to the definition of J.
  for (int i = 1; i < n; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * f(i * h);
  return sum * h / 3.0 / x;
}

}  // namespace

TEST(PitzerMixing, JFunctionMatchesItsDefiningIntegralAndDerivative) {
  dbtest::ReadEngine r;
  for (const double x : {0.02, 0.3, 1.0, 3.0, 20.0, 200.0}) {
    double xjp = 0.0;
    const double j = pitzer_jfunction(*r.e, x, &xjp);
    EXPECT_NEAR(j, j_integral(x), 1e-6 + 1e-5 * std::fabs(j)) << x;
    // The step is relative, 2e-5 at x = 0.02 and 0.2 at x = 200, so the central difference suits
    // the whole range. Its result is multiplied by x below because xjp returns x times dJ/dx, not
    // the bare derivative.
    const double h = 1e-3;
    const double derivative = (j_integral(x * (1 + h)) - j_integral(x * (1 - h))) / (2 * h * x);
    EXPECT_NEAR(xjp, x * derivative, 1e-5 + 1e-4 * std::fabs(xjp)) << x;
  }
}

TEST(PitzerMixing, EThetaVanishesForLikeChargesAndItsPrimeIsTheDerivativeByIonicStrength) {
  dbtest::ReadEngine r;
  // No water has been calculated in this engine, so the Debye-Hueckel slope that the mixing term
  // depends on is set by hand, to its value at 25 C.
  r.e->solver.pitzer.pitzer_a_phi = 0.392;
  const etheta_pair same = pitzer_etheta(*r.e, 2.0, 2.0, 1.5);
  EXPECT_EQ(same.etheta, 0.0);
  EXPECT_EQ(same.etheta_prime, 0.0);
  for (const double z2 : {2.0, 3.0}) {
    for (const double mu : {0.1, 1.0, 6.0}) {
      const etheta_pair p = pitzer_etheta(*r.e, 1.0, z2, mu);
      // A step proportional to the ionic strength keeps mu - h positive even at the smallest
      // value. The charges stay fixed, so the difference is the derivative by ionic strength
      // alone.
      const double h = 1e-5 * mu;
      const double d = (pitzer_etheta(*r.e, 1.0, z2, mu + h).etheta -
                        pitzer_etheta(*r.e, 1.0, z2, mu - h).etheta) /
                       (2 * h);
      EXPECT_NEAR(p.etheta_prime, d, 1e-6 + 1e-4 * std::fabs(d)) << z2 << " " << mu;
    }
  }
}

TEST(PitzerTemperature, APhiIsExactAtTwentyFiveAndFollowsTheWaterProperties) {
  PitzerRun p(nacl(0.1));
  ASSERT_EQ(p.status, 0);
  Engine& e = p.e();
  struct Case {
    double tk, a_phi, tol;
  };
  // Debye-Hueckel slope of the osmotic coefficient (Bradley and Pitzer, 1979), to 0.5 %.
  for (const Case c :
       {Case{298.15, 0.392, 0.0}, Case{273.15, 0.3774, 0.0019}, Case{298.165, 0.3915, 0.0005},
        Case{323.15, 0.4102, 0.001}, Case{373.15, 0.4597, 0.002}}) {
    // Recomputes the slope for the given temperature without speciating the water again. The first
    // case has a tolerance of 0, so 298.15 K must give 0.392 to the last bit.
    calc_pitz_param(e, c.tk);
    EXPECT_NEAR(p.pz().pitzer_a_phi, c.a_phi, c.tol) << c.tk;
  }
}

TEST(PitzerTemperature, ParameterValuesFollowTheTemperatureExpression) {
  PitzerRun p("PITZER\n-B0\n Na+ Cl- 0.0765 -777 -4.4 0.0099 -1e-6\nEND\n");
  ASSERT_EQ(p.status, 0);
  const pitz_param* b0 = nullptr;
  for (const auto& q : p.pz().pitz_params)
    if (q->type == TYPE_B0 && *q->species_names[0] == "Na+" && *q->species_names[1] == "Cl-")
      b0 = q.get();
  ASSERT_NE(b0, nullptr);
  const double t = 323.15, r = 298.15;
  // The five numbers multiply 1, 1/T - 1/Tr, ln(T/Tr), T - Tr and T^2 - Tr^2, with Tr = 298.15 K.
  // At 323.15 K that is 0.0765 + 0.2016 - 0.3543 + 0.2475 - 0.0155, or about 0.156.
  calc_pitz_param(p.e(), t);
  EXPECT_NEAR(b0->value,
              0.0765 - 777 * (1 / t - 1 / r) - 4.4 * std::log(t / r) + 0.0099 * (t - r) -
                  1e-6 * (t * t - r * r),
              1e-12);
  // So close to 25 C the value must be the first coefficient exactly. The full expression would
  // already be about 1.6e-5 away from it, so the equality below shows that the temperature terms
  // were not applied.
  calc_pitz_param(p.e(), r + 0.005);
  EXPECT_EQ(b0->value, 0.0765);
}

TEST(PitzerTemperature, NaClMeanActivityCoefficientAtZeroAndFiftyDegrees) {
  struct Case {
    double tc, gamma;
  };
  // 1 mol/kg NaCl; published values about 0.645 at 0 C and 0.657 at 50 C (the evaluation
  // of Pitzer, Peiper and Busey, J. Phys. Chem. Ref. Data 13 (1984) 1). The database's
  // temperature derivatives carry the 25 C parameters there.
  for (const Case c : {Case{0.0, 0.645}, Case{50.0, 0.657}}) {
    PitzerRun p("SOLUTION 1\n units mol/kgw\n temp " + std::to_string(c.tc) +
                "\n pH 7 charge\n Na 1\n Cl 1\nEND\n");
    ASSERT_EQ(p.status, 0) << p.output();
    EXPECT_NEAR(p.model().tk, c.tc + 273.15, 1e-9);
    const double lg_mean = 0.5 * (p.lg("Na+") + p.lg("Cl-"));
    EXPECT_NEAR(std::pow(10.0, lg_mean) / c.gamma, 1.0, 0.005) << c.tc;
  }
}

namespace {

// The names must come in the order the parameter holds them, and the first match is returned. A
// third name isn't compared, so this can't tell apart PSI terms that share their first two
// species. The result is nullptr if nothing matches.
const pitz_param* find_param(PitzerState& pz, int type, const char* a, const char* b) {
  for (const auto& q : pz.pitz_params)
    if (q->type == type && *q->species_names[0] == a && *q->species_names[1] == b) return q.get();
  return nullptr;
}

int count_type(const PitzerState& pz, int type) {
  int n = 0;
  for (const auto& q : pz.pitz_params)
    if (q->type == type) ++n;
  return n;
}

}  // namespace

TEST(PitzerDatabase, ParametersAsPrintedInThePublishedTables) {
  // Binary and mixing terms of the 1984 paper (Harvie, Moller and Weare, Geochim.
  // Cosmochim. Acta 48, 723, tables 1 and 2) and the NaCl and KCl temperature derivatives
  // of Silvester and Pitzer (1977), as the brine database gives them.
  struct Case {
    int type;
    const char *a, *b, *c;
    // a0 is the value at 25 C and a3 the coefficient of T - 298.15, held as coefficients 0 and 3.
    double a0, a3;
  };
  const Case cases[] = {
      {TYPE_B0, "Na+", "Cl-", nullptr, 0.0765, 7.159e-4},
      {TYPE_B1, "Na+", "Cl-", nullptr, 0.2664, 7.005e-4},
      {TYPE_C0, "Na+", "Cl-", nullptr, 0.00127, -10.54e-5},
      {TYPE_B0, "K+", "Cl-", nullptr, 0.04835, 5.794e-4},
      {TYPE_B1, "K+", "Cl-", nullptr, 0.2122, 10.71e-4},
      {TYPE_C0, "K+", "Cl-", nullptr, -0.00084, -5.095e-5},
      {TYPE_B1, "Ca+2", "SO4-2", nullptr, 3.1973, 0.0},
      {TYPE_B2, "Ca+2", "SO4-2", nullptr, -54.24, 0.0},
      {TYPE_B2, "Mg+2", "SO4-2", nullptr, -37.23, 0.0},
      {TYPE_C0, "Mg+2", "Cl-", nullptr, 0.00519, 0.0},
      {TYPE_THETA, "Na+", "Ca+2", nullptr, 0.07, 0.0},
      {TYPE_THETA, "Cl-", "SO4-2", nullptr, 0.02, 0.0},
      {TYPE_PSI, "Na+", "Ca+2", "SO4-2", -0.055, 0.0},
      {TYPE_PSI, "Na+", "Mg+2", "Cl-", -0.012, 0.0},
      {TYPE_PSI, "Cl-", "SO4-2", "Ca+2", -0.018, 0.0},
      {TYPE_PSI, "Cl-", "HCO3-", "Na+", -0.015, 0.0},
      {TYPE_PSI, "SO4-2", "HCO3-", "Mg+2", -0.161, 0.0},
      {TYPE_LAMDA, "CO2", "Ca+2", nullptr, 0.183, 0.0},
  };
  // The input defines no solution, so nothing is speciated and the parameters are seen as the
  // database alone leaves them.
  PitzerRun p("END\n");
  ASSERT_EQ(p.status, 0) << p.output();
  for (const Case& c : cases) {
    const pitz_param* found = nullptr;
    for (const auto& q : p.pz().pitz_params)
      if (q->type == c.type && *q->species_names[0] == c.a && *q->species_names[1] == c.b &&
          (c.c == nullptr || (q->species_names[2] != nullptr && *q->species_names[2] == c.c)))
        found = q.get();
    ASSERT_NE(found, nullptr) << c.a << " " << c.b;
    EXPECT_EQ(found->coefficients[0], c.a0) << c.a << " " << c.b;
    EXPECT_EQ(found->coefficients[3], c.a3) << c.a << " " << c.b;
  }
}

TEST(PitzerBlock, ALaterLineReplacesTheSameParameterAndTheOtherOrderIsAnother) {
  // The third line must overwrite the first, while Cl- Na+ keeps a record of its own. The count of
  // Na+ Cl- records below matters because a leftover duplicate, also one from the database, would
  // not show in a lookup that stops at the first match.
  PitzerRun p(
      "PITZER\n-B0\n Na+ Cl- 0.1\n Cl- Na+ 0.2\n Na+ Cl- 0.3\n-macinnes false\n-pe false\n"
      "-use_etheta f\nEND\n");
  ASSERT_EQ(p.status, 0) << p.output();
  PitzerState& pz = p.pz();
  EXPECT_EQ(find_param(pz, TYPE_B0, "Na+", "Cl-")->coefficients[0], 0.3);
  EXPECT_EQ(find_param(pz, TYPE_B0, "Cl-", "Na+")->coefficients[0], 0.2);
  int na_cl = 0;
  for (const auto& q : pz.pitz_params)
    if (q->type == TYPE_B0 && *q->species_names[0] == "Na+" && *q->species_names[1] == "Cl-")
      ++na_cl;
  EXPECT_EQ(na_cl, 1);
  EXPECT_EQ(pz.pitzer_macinnes, 0);
  EXPECT_EQ(pz.pitzer_redox, 0);
  EXPECT_EQ(pz.pitzer_use_etheta, 0);
  // Solving pe needs the H2 and O2 species this database leaves out.
  PitzerRun redox("PITZER\n-redox true\nEND\n");
  // The switch keeps the value asked for even though the missing species are reported.
  EXPECT_EQ(redox.pz().pitzer_redox, 1);
  EXPECT_NE(redox.output().find("H2(aq) not defined in solution_species."), std::string::npos);
}

TEST(PitzerBlock, ParameterLinesWithTooFewNamesOrNoNumberAreDropped) {
  dbtest::ReadEngine r;
  struct Case {
    const char* text;
    int n;
    bool kept;
    int numbers;
  };
  // The second field is the number of species names the line must supply before its numbers. At
  // most five numbers are taken and reading stops at the first word that isn't one: "1 x 3" keeps
  // the 1 alone. A line left without names or numbers gives no parameter.
  for (const Case c : {Case{"Na+ Cl- 0.1", 2, true, 1}, Case{"Na+ Cl- 1 2 3 4 5 6", 2, true, 5},
                       Case{"Na+ Cl- 1 x 3", 2, true, 1}, Case{"Na+ Cl-", 2, false, 0},
                       Case{"Na+ Cl- abc", 2, false, 0}, Case{"Na+ K+ Cl-", 3, false, 0},
                       Case{"Na+ Cl- 0.1", 4, false, 0}, Case{"", 2, false, 0}}) {
    const auto p = parse_pitzer_parameter_line(*r.e, c.text, c.n);
    ASSERT_EQ(p != nullptr, c.kept) << c.text;
    if (!p) continue;
    // Numbers are counted as coefficients other than 0, which works because no case supplies a 0
    // itself.
    int numbers = 0;
    for (const double v : p->coefficients)
      if (v != 0.0) ++numbers;
    EXPECT_EQ(numbers, c.numbers) << c.text;
    // A data line carries neither its type nor a link to the species, so both are still unset
    // after parsing.
    EXPECT_EQ(p->type, TYPE_Other);
    EXPECT_EQ(p->species_index[0], -1);
  }
}

TEST(PitzerBlock, DataWithoutTypeAndUndefinedSpeciesAreInputErrors) {
  PitzerRun untyped("PITZER\n Na+ Cl- 0.1\nEND\n");
  EXPECT_NE(untyped.output().find("Unknown input in PITZER keyword."), std::string::npos);
  PitzerRun undefined("PITZER\n-B0\n Xx+ Cl- 0.1\nEND\n");
  EXPECT_NE(undefined.status, 0);
  EXPECT_NE(
      undefined.output().find("Species for Pitzer parameter not defined in SOLUTION_SPECIES, Xx+"),
      std::string::npos);
}

TEST(PitzerLinks, EThetaPairsThetaRecordsAndDefaultAlphas) {
  PitzerRun p(nacl(0.1));
  ASSERT_EQ(p.status, 0);
  PitzerState& pz = p.pz();
  // Six cations (H+, Na+, K+, Ca+2, Mg+2, MgOH+) and six anions: 15 pairs each, and
  // the charge pairs (1,1), (1,2), (2,2), (-1,-1), (-1,-2), (-2,-2).
  EXPECT_EQ(pz.pitzer_cation_count, 6);
  EXPECT_EQ(pz.pitzer_anion_count, 6);
  EXPECT_EQ(count_type(pz, TYPE_ETHETA), 30);
  // Pairs with the same two charges share a record, so the 30 pairs need only these six.
  EXPECT_EQ(pz.theta_records.size(), 6u);
  // The default alpha depends on the charges: 2.0 for this 1-1 salt, while a 2-2 salt takes 1.4
  // for its B1 term and 12.0 for B2.
  EXPECT_EQ(find_param(pz, TYPE_B1, "Na+", "Cl-")->alpha, 2.0);
  EXPECT_EQ(find_param(pz, TYPE_B1, "Ca+2", "SO4-2")->alpha, 1.4);
  EXPECT_EQ(find_param(pz, TYPE_B2, "Ca+2", "SO4-2")->alpha, 12.0);
  EXPECT_GE(p.e().settings.knobs.iterations, 200);
  // Linking again generates the pairs anew, never twice.
  ASSERT_EQ(p.r.load("PITZER\n-B0\n Na+ Cl- 0.0765\nEND\n", 0), 0);
  EXPECT_EQ(count_type(pz, TYPE_ETHETA), 30);
}

TEST(PitzerLinks, LikeChargedPairsHaveNoMixingTermAndWithoutKClMacInnesScalingIsOff) {
  const std::string db =
      "SOLUTION_MASTER_SPECIES\nE e- 0 0 0\nH H+ -1 1.008 1.008\nH(1) H+ -1 1.008\n"
      "O H2O 0 16 16\nO(-2) H2O 0 16\nNa Na+ 0 22.99 22.99\nCl Cl- 0 35.453 35.453\n"
      "SOLUTION_SPECIES\nH+ = H+\n -log_k 0\ne- = e-\n -log_k 0\nH2O = H2O\n -log_k 0\n"
      "Na+ = Na+\n -log_k 0\nCl- = Cl-\n -log_k 0\nH2O = OH- + H+\n -log_k -14\n"
      "PITZER\n-B0\n Na+ Cl- 0.0765\nEND\n";
  PitzerRun p(nacl(1.0), db);
  ASSERT_EQ(p.status, 0) << p.output();
  PitzerState& pz = p.pz();
  // H+ and Na+ are two cations of charge 1: one pair whose terms are 0.
  EXPECT_EQ(count_type(pz, TYPE_ETHETA), 2);
  // The anions Cl- and OH- make the second pair, with a record of their own because their charges
  // are negative.
  EXPECT_EQ(pz.theta_records.size(), 2u);
  for (const auto& t : pz.theta_records) EXPECT_EQ(t->etheta, 0.0);
  EXPECT_NE(p.output().find("No KCl interaction parameters, turning off MacInnis scaling."),
            std::string::npos);
  EXPECT_EQ(pz.pitzer_macinnes, 0);
}

TEST(PitzerScaling, MacInnesChlorideIsTheKClMeanAndLeavesTheNaClMeanUnchanged) {
  PitzerRun scaled(nacl(1.0));
  PitzerRun unscaled("PITZER\n-macinnes false\n" + nacl(1.0));
  ASSERT_EQ(scaled.status, 0);
  ASSERT_EQ(unscaled.status, 0);
  // ln gamma+- of KCl at I = 1 from its binary parameters.
  const double a = 0.392, s = 1.0, x = 2.0;
  // The Debye-Hueckel part, -0.693 at this ionic strength. Here s is the square root of I, and x
  // below is alpha times s with alpha = 2. Adding the B0, B1 and C0 terms brings ln gamma to
  // -0.506, a coefficient of about 0.60.
  const double f = -a * (s / (1 + 1.2 * s) + 2 / 1.2 * std::log(1 + 1.2 * s));
  const double kcl =
      f + 2 * 0.04835 + 2 * 0.2122 * (1 - std::exp(-x) * (1 + x - x * x / 2)) / 4 + 1.5 * -0.00084;
  const double ln10 = std::log(10.0);
  const double mu = scaled.model().ionic_strength;
  EXPECT_NEAR(mu, 1.0, 1e-6);
  // The model stores base-10 logarithms, hence the factor ln 10. The hand calculation holds only
  // for I = 1, which is why the ionic strength is checked first.
  EXPECT_NEAR(scaled.pz().lg_pitzer[scaled.species("Cl-")] * ln10, kcl, 2e-6);
  // Scaling shifts each ion in proportion to its charge, so the shifts cancel in the sum for a
  // neutral salt. The check after it makes sure that chloride itself moved, or the equality would
  // prove nothing.
  EXPECT_NEAR(scaled.lg("Na+") + scaled.lg("Cl-"), unscaled.lg("Na+") + unscaled.lg("Cl-"), 1e-6);
  EXPECT_GT(std::fabs(scaled.lg("Cl-") - unscaled.lg("Cl-")), 0.01);
  EXPECT_NE(scaled.output().find("MacInnes   MacInnes"), std::string::npos);
  EXPECT_NE(unscaled.output().find("Unscaled   Unscaled"), std::string::npos);
}

TEST(PitzerCoefficients, SpeciesAtOrBelowTheMolalityCutKeepTheirLastCoefficient) {
  PitzerRun p(nacl(1.0));
  ASSERT_EQ(p.status, 0);
  const int oh = p.species("OH-");
  double* lm = p.model().arena.lm();
  const double saved = lm[oh];
  struct Case {
    double lm;
    bool updated;
  };
  for (const Case c : {Case{-25.0, false}, Case{-26.0, false}, Case{-24.9, true}}) {
    // A marker put back before each case: if it survives the call, the species was skipped. The
    // cut includes its limit, so -25.0 is skipped and -24.9 is updated.
    p.pz().lg_pitzer[oh] = 0.123;
    lm[oh] = c.lm;
    pitzer_activity_coefficients(p.e());
    EXPECT_EQ(p.pz().lg_pitzer[oh] != 0.123, c.updated) << c.lm;
  }
  lm[oh] = saved;
}

TEST(PitzerCoefficients, AParameterReadAfterACalculationTakesEffectAtTheSameTemperature) {
  PitzerRun p(nacl(1.0));
  ASSERT_EQ(p.status, 0);
  // Both calculations run at 25 C, so parameter values kept because the temperature is unchanged
  // would still be the old ones. The new zeros have to force them to be evaluated again.
  ASSERT_EQ(
      p.r.load("PITZER\n-B0\n Na+ Cl- 0.0\n-B1\n Na+ Cl- 0.0\n-C0\n Na+ Cl- 0.0\n" + nacl(1.0), 0),
      0);
  ASSERT_EQ(run_guarded(p.e(), [&] { run_initial_solutions(p.e(), 0); }), 0);
  // Only the Debye-Hueckel term is left.
  const double f = -0.392 * (1 / 2.2 + 2 / 1.2 * std::log(2.2));
  EXPECT_NEAR(0.5 * (p.lg("Na+") + p.lg("Cl-")) * std::log(10.0), f, 1e-5);
}

TEST(PitzerCoefficients, AnAlphaOfZeroLeavesTheBetaTwoTermOut) {
  const std::string gypsum = run_input(0.0, 0.0, 0.01, 0.01);
  // The alphas line gives only the first value and leaves the second, used by B2, at 0. The other
  // run keeps the default alphas and sets B2 itself to 0, so both waters should have the same
  // coefficients.
  PitzerRun zero_alpha("PITZER\n-alphas\n Ca+2 SO4-2 1.4\n" + gypsum);
  PitzerRun no_beta2("PITZER\n-B2\n Ca+2 SO4-2 0\n" + gypsum);
  ASSERT_EQ(zero_alpha.status, 0) << zero_alpha.output();
  ASSERT_EQ(no_beta2.status, 0);
  EXPECT_TRUE(std::isfinite(zero_alpha.lg("Ca+2")));
  EXPECT_NEAR(zero_alpha.lg("Ca+2"), no_beta2.lg("Ca+2"), 1e-7);
  EXPECT_NEAR(zero_alpha.lg("SO4-2"), no_beta2.lg("SO4-2"), 1e-7);
}

namespace {

// Seawater of salinity 35 (mol/kg of water).
const char* seawater =
    "SOLUTION 1\n units mol/kgw\n pH 8.22\n Na 0.48606\n K 0.01058\n Mg 0.05474\n"
    " Ca 0.01066\n Cl 0.56576 charge\n S(6) 0.02927\n Alkalinity 0.00238\nEND\n";

}  // namespace

TEST(PitzerSeawater, OsmoticCoefficientAndWaterActivityOfStandardSeawater) {
  // Chloride takes up the charge imbalance in this water, so the pH stays at the 8.22 given.
  PitzerRun p(seawater);
  ASSERT_EQ(p.status, 0) << p.output();
  // Measured at 25 C for salinity 35: phi 0.902; water activity 0.9812.
  EXPECT_NEAR(p.pz().pitzer_osmotic_coefficient, 0.902, 0.009);
  EXPECT_NEAR(std::pow(10.0, p.la("H2O")), 0.9812, 0.001);
  EXPECT_LE(p.pz().pitzer_water_activity, 1.0);
  const std::string out = p.output();
  for (const char* label :
       {"Gamma iterations  = ", "Osmotic coefficient  = ", "Density of water  = "})
    EXPECT_NE(out.find(label), std::string::npos) << label;
}

TEST(PitzerSeawater, EveryIterationFullGivesTheSameAnswer) {
  PitzerRun p(seawater);
  ASSERT_EQ(p.status, 0);
  // Copied now because the second calculation overwrites the model's arrays.
  const double lg_ca = p.lg("Ca+2"), lg_so4 = p.lg("SO4-2"), aw = p.la("H2O");
  p.pz().pitzer_always_full = 1;
  ASSERT_EQ(run_guarded(p.e(),
                        [&] {
                          // Marks the solution as new again, so that the initial calculation takes
                          // it up a second time.
                          p.e().entities.solutions[0]->new_definition = 1;
                          run_initial_solutions(p.e(), 0);
                        }),
            0);
  p.pz().pitzer_always_full = 0;
  EXPECT_NEAR(p.lg("Ca+2"), lg_ca, 1e-6);
  EXPECT_NEAR(p.lg("SO4-2"), lg_so4, 1e-6);
  EXPECT_NEAR(p.la("H2O"), aw, 1e-6);
}

TEST(PitzerWater, PureWaterIsNeutralWithUnitActivity) {
  PitzerRun p("SOLUTION 1\n pH 7 charge\nEND\n");
  ASSERT_EQ(p.status, 0) << p.output();
  EXPECT_NEAR(-p.la("H+"), 6.999, 0.001);
  EXPECT_LE(p.pz().pitzer_water_activity, 1.0);
  EXPECT_NEAR(p.pz().pitzer_water_activity, 1.0, 1e-8);
}

TEST(PitzerReaction, ASavedSolutionSpeciatesAgainFromItsStoredCoefficients) {
  PitzerRun p(seawater);
  ASSERT_EQ(p.status, 0);
  const double lg_ca = p.lg("Ca+2"), la_w = p.la("H2O"), ph = -p.la("H+");
  solution* saved = find_solution(p.e(), 1, nullptr, 0);
  ASSERT_NE(saved, nullptr);
  // The stored coefficients are what the second speciation starts from, so the test means nothing
  // without them. Since they already fit the water, one pass over the coefficients has to be
  // enough below.
  ASSERT_FALSE(saved->species_gammas.empty());
  int converged = 0;
  ASSERT_EQ(run_guarded(p.e(), [&] { converged = speciate_solution_reaction(p.e(), saved); }), 0)
      << p.output();
  ASSERT_EQ(converged, 1);
  EXPECT_EQ(p.pz().gamma_iteration_count, 1);
  EXPECT_EQ(p.model().infeasible_count, 0);
  EXPECT_NEAR(p.lg("Ca+2"), lg_ca, 1e-6);
  EXPECT_NEAR(p.la("H2O"), la_w, 1e-6);
  EXPECT_NEAR(-p.la("H+"), ph, 1e-6);
}

namespace {

// An exchanger in equilibrium with a NaCl-KCl brine; K+ binds with log K 0.7 over Na+.
double exchanged_k_over_na(const std::string& gammas_option) {
  dbtest::ReadEngine r;
  EXPECT_EQ(r.load(pitzer_database_text(), 1), 0);
  r.e->settings.simulation = 1;
  EXPECT_EQ(r.load("EXCHANGE_MASTER_SPECIES\nX X-\nEXCHANGE_SPECIES\nX- = X-\n -log_k 0\n"
                   "Na+ + X- = NaX\n -log_k 0\nK+ + X- = KX\n -log_k 0.7\n"
                   "SOLUTION 1\n units mol/kgw\n pH 7 charge\n Na 2\n K 2\n Cl 4\n"
                   "EXCHANGE 1\n X 0.01\n -equilibrate 1\n" +
                       gammas_option + "END\n",
                   0),
            0)
      << r.all_errors();
  EXPECT_EQ(run_guarded(*r.e,
                        [&] {
                          run_initial_solutions(*r.e, 0);
                          run_initial_exchangers(*r.e, 0);
                        }),
            0)
      << r.all_errors();
  double na = 0.0, k = 0.0;
  const exchange* x = find_exchange(*r.e, 1, nullptr);
  if (x == nullptr) return 0.0;
  for (const exchange_component& c : x->components)
    for (const elt_list& t : c.totals) {
      // An entry without an element ends the list.
      if (t.elt == nullptr) break;
      if (*t.elt->name == "Na") na += t.coef;
      if (*t.elt->name == "K") k += t.coef;
    }
  // An exchanger without sodium gives 0 instead of a division by zero.
  return na > 0.0 ? k / na : 0.0;
}

}  // namespace

TEST(PitzerExchange, ExchangeSpeciesTakeTheCoefficientsOfTheirAqueousIons) {
  // With the aqueous coefficients lent to the exchange species they cancel: the exchanger
  // holds K and Na in the ratio of the constant times the ratio of molalities (1 here).
  EXPECT_NEAR(exchanged_k_over_na("") / std::pow(10.0, 0.7), 1.0, 1e-5);
  // Without them the ratio of activities counts; K+ is less active than Na+ in this brine.
  const double bare = exchanged_k_over_na(" -pitzer_exchange_gammas false\n");
  // 10^0.7 is 5.01, so the ratio has to drop below 4.76, far outside the tolerance of the first
  // check.
  EXPECT_LT(bare, 0.95 * std::pow(10.0, 0.7));
}
