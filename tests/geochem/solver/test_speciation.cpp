// Speciation of initial solutions on the shipped database against hand calculations,
// mass balances summed back from the species, the saved solution, model reuse, the
// finite-difference Jacobian and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/geochem/solver/jacobian_check.h"
#include "tests/support/case_files.h"

using namespace kaldera;

namespace {

// The shipped database read and prepared, then one input read and its initial solutions
// speciated; the output blocks are kept as text.
struct Speciated {
  dbtest::ReadEngine r;
  int status = 0;

  // Without a database argument the shipped text is used and END is appended; a database passed in
  // is read exactly as given. Each step returns early on failure, so status names the first
  // failing step and the model should be read only after status is checked.
  explicit Speciated(const std::string& input, const std::string& database = "") {
    const std::string db = database.empty() ? dbtest::shipped_database_text() + "END\n" : database;
    status = r.load(db, 1);
    if (status != 0) return;
    status = r.load(input, 0);
    if (status != 0) return;
    status = run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); });
  }
  Engine& e() { return *r.e; }
  ModelState& model() { return r.e->solver.model; }
  std::string output() const { return r.output(); }
  solution* saved(int n) { return find_solution(e(), n, nullptr, 0); }
  // Position of a species in the arena arrays of the current model, or -1 if the model does not
  // contain it. la() and lg() index with the result unchecked, so they may be asked only for
  // species that are present.
  int species(const char* name) {
    const kaldera::species* s = lookup_species(e(), name);
    const auto it = model().species_index.find(s);
    return it == model().species_index.end() ? -1 : it->second;
  }
  double la(const char* name) { return model().arena.la()[species(name)]; }
  double lg(const char* name) { return model().arena.lg()[species(name)]; }
};

// Textbook Debye-Hueckel constants at 25 C (A in kg^0.5 mol^-0.5, B per Angstrom).
constexpr double kA25 = 0.5091;
constexpr double kB25 = 0.3283;

// Base-10 logarithm of an activity coefficient for charge z, ion size a and linear term b. With z
// = 1, a = 9, b = 0 and mu = 1e-3 the numerator is 0.01610 and the denominator 1.0934, giving
// -0.0147.
double extended_dh(double z, double a, double b, double mu) {
  return -kA25 * z * z * std::sqrt(mu) / (1.0 + kB25 * a * std::sqrt(mu)) + b * mu;
}

// The gas constant is in kJ, so delta_h must be in kJ/mol. At 298.15 K the correction vanishes;
// above it a positive delta_h raises log K. For -13.995 and 55.81 at 333.15 K the correction is
// +1.027, giving -12.968.
double van_t_hoff(double log_k25, double delta_h, double tk) {
  return log_k25 - delta_h * (298.15 - tk) / (std::log(10.0) * 0.0083147 * tk * 298.15);
}

// The published temperature function of the ion product of water.
double log_kw(double tk) {
  // At 298.15 K the terms sum to about -14.000, so half of it puts neutral water at pH 7.00.
  return -283.971 - 0.05069842 * tk + 13323.0 / tk + 102.24447 * std::log10(tk) -
         1119669.0 / (tk * tk);
}

// The first number after label in text, or NaN.
double number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  // A missing label gives NaN, which fails any EXPECT_NEAR it reaches. A label that is present
  // must be followed by a number, possibly after spaces, or std::stod throws.
  if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
  return std::stod(text.substr(at + label.size()));
}

struct TextbookCase {
  const char* name;
  const char* input;
  double ph;      // by hand
  bool balanced;  // pH by charge balance: the electrical balance must vanish
};

TEST(Speciation, TextbookSolutionsMatchHandCalculations) {
  // Pure water: [H+] = [OH-] = sqrt(Kw), activity coefficients 1.
  const double water = -log_kw(298.15) / 2.0;
  // 1 mM HCl: [H+] = [Cl-] = 1e-3 mol/kg, gamma(H+) by the extended law with a = 9.
  const double hcl = 3.0 - extended_dh(1.0, 9.0, 0.0, 1e-3);
  // CO2(g) at log P -3.5: [CO2] = KH P, [H+]^2 = K1 [CO2] with K1 = 10^(10.329 - 16.681).
  const double co2 = 0.5 * (16.681 - 10.329 + 1.468 + 3.5);
  // The hand values come to about 7.00 for water, 3.015 for HCl and 0.5 * 11.32 = 5.66 for the CO2
  // case. The NaCl case gives no pH and has no charge adjustment, so its pH must stay at 7.0.
  const TextbookCase cases[] = {
      {"pure water", "SOLUTION 1\n pH 7 charge\nEND\n", water, true},
      {"1 mM HCl", "SOLUTION 1\n pH 3 charge\n Cl 1\nEND\n", hcl, true},
      {"CO2 at log P -3.5", "SOLUTION 1\n pH 7 charge\n C(4) 1 CO2(g) -3.5\nEND\n", co2, true},
      {"1 mM NaCl", "SOLUTION 1\n units mmol/kgw\n Na 1\n Cl 1\nEND\n", 7.0, false},
  };
  for (const TextbookCase& c : cases) {
    SCOPED_TRACE(c.name);
    Speciated s(c.input);
    ASSERT_EQ(s.status, 0) << s.r.all_errors();
    const solution* saved = s.saved(1);
    ASSERT_NE(saved, nullptr);
    EXPECT_NEAR(saved->ph, c.ph, 0.01);
    // Only a solution whose pH is free to move can be held to electrical neutrality; with the pH
    // fixed the balance is whatever the analysis leaves.
    if (c.balanced) {
      EXPECT_LT(std::fabs(saved->cb), 1e-10);
    }
    EXPECT_TRUE(std::isfinite(saved->mu));
  }
}

TEST(Speciation, SodiumChlorideHasItsIonicStrengthAndExtendedDebyeHueckelGammas) {
  Speciated s("SOLUTION 1\n units mmol/kgw\n Na 1\n Cl 1\nEND\n");
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  // I = 0.5 (1e-3 + 1e-3 + [H+] + [OH-]).
  EXPECT_NEAR(s.model().ionic_strength, 1e-3, 1e-6);
  // The model's own ionic strength goes into the hand formula, so these checks isolate the
  // activity coefficients from small differences in ionic strength.
  const double mu = s.model().ionic_strength;
  EXPECT_NEAR(s.lg("Na+"), extended_dh(1.0, 4.0, 0.075, mu), 2e-4);
  EXPECT_NEAR(s.lg("Cl-"), extended_dh(1.0, 3.5, 0.015, mu), 2e-4);
}

TEST(Speciation, DebyeHueckelConstantsAndLogKAtTemperature) {
  double a = 0.0, b = 0.0;
  debye_hueckel_constants(25.0, 298.15, &a, &b);
  EXPECT_NEAR(a, 0.50930, 5e-6);
  EXPECT_NEAR(b, 0.32831, 5e-6);
  // The first entry is log K at 25 C and the second the reaction enthalpy in kJ/mol; the zeros
  // after them leave the enthalpy to set the temperature dependence. At 298.15 K that correction
  // is exactly zero, so an exact comparison is possible.
  const double k[7] = {2.0, 10.0, 0, 0, 0, 0, 0};
  EXPECT_EQ(calc_log_k_at_temperature(k, 298.15), 2.0);
  const double w[7] = {-13.995, 55.81, 0, 0, 0, 0, 0};
  EXPECT_NEAR(calc_log_k_at_temperature(w, 333.15), van_t_hoff(-13.995, 55.81, 333.15), 1e-12);
}

TEST(Speciation, SixtyDegreesWithVanTHoffAndAnalyticalConstants) {
  const double tk = 333.15;
  // Water: the analytical expression of Kw.
  Speciated water("SOLUTION 1\n temp 60\n pH 7 charge\nEND\n");
  ASSERT_EQ(water.status, 0) << water.r.all_errors();
  // The expression gives a log Kw of about -13.03 at 60 C, hence a pH near 6.52, well away from
  // the 7.00 of 25 C: a result that ignored temperature would fail.
  EXPECT_NEAR(water.saved(1)->ph, -log_kw(tk) / 2.0, 0.01);
  // CO2(g) in the same solution: van 't Hoff for the carbonate constants, Kw analytical.
  const double log_kh = van_t_hoff(-1.468, -19.98, tk);
  // K1 is the difference of two association constants, each corrected on its own: 16.238 - 10.055
  // = 6.184. With log KH = -1.836 the expected pH is 0.5 * (6.184 + 1.836 + 3.5) = 5.76.
  const double log_k1 = van_t_hoff(16.681, -24.05, tk) - van_t_hoff(10.329, -14.90, tk);
  Speciated co2("SOLUTION 1\n temp 60\n pH 7 charge\n C(4) 1 CO2(g) -3.5\nEND\n");
  ASSERT_EQ(co2.status, 0) << co2.r.all_errors();
  EXPECT_NEAR(co2.saved(1)->ph, 0.5 * (log_k1 - log_kh + 3.5), 0.01);
}

TEST(Speciation, IronCoupleSetsTheCouplePeAndEhFollowsFromIt) {
  Speciated s(
      "SOLUTION 1\n pH 2.5\n pe 10\n redox Fe(2)/Fe(3)\n Fe(2) 0.1\n Fe(3) 0.01\n Cl 1 charge\n"
      "END\n");
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  const std::string out = s.output();
  // The label includes the padding spaces of the table, so it matches the row of the couple and
  // not other mentions of iron.
  const double pe = number_after(out, "\tFe(2)/Fe(3)    ");
  // Fe+2 = Fe+3 + e-, log K -13.02.
  EXPECT_NEAR(pe, 13.02 + s.la("Fe+3") - s.la("Fe+2"), 1e-4);
  const std::size_t line = out.find("\tFe(2)/Fe(3)    ");
  ASSERT_NE(line, std::string::npos);
  // The label is 16 characters long and the pe column 12 wide, so the Eh column starts 28
  // characters after the start of the label.
  const double eh = std::stod(out.substr(line + 16 + 12, 12));
  // Eh = pe ln(10) R T / F, with R in kJ and F in kJ per volt and equivalent; at 25 C one pe unit
  // is about 0.05916 V.
  EXPECT_NEAR(eh, pe * std::log(10.0) * 0.0083147 * 298.15 / 96.4935, 1e-4);
  // The couple, not the typed pe, decides the oxygen of the solution.
  EXPECT_NEAR(number_after(out, "\tO(-2)/O(0)     "), pe, 1e-3);
}

TEST(Speciation, EveryElementSumsBackToItsTotal) {
  Speciated s(
      "SOLUTION 1 groundwater\n units mg/l\n pH 7.3\n pe 2\n temp 12\n density 1.001\n"
      " Ca 80\n Mg 12\n Na 25\n K 3\n Cl 35 charge\n S(6) 60 as SO4\n Alkalinity 220 as CaCO3\n"
      " Fe(2) 0.5\n Si 6.5\nEND\n");
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  ModelState& m = s.model();
  const double* moles = m.arena.moles();
  const solution* input = s.saved(1);
  ASSERT_NE(input, nullptr);
  int checked = 0;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    // Only the mass balances have a total to sum back to; unknowns of other kinds are skipped.
    if (u->kind != KIND_MASS_BALANCE) continue;
    double total = 0.0;
    for (const species_print_entry& p : m.species_print_list) {
      if (p.master_species == nullptr) continue;
      // An unknown can hold several masters, so a species entry counts when it belongs to any of
      // them, weighted by its coefficient.
      for (const master* x : u->masters)
        if (p.master_species == x->s) total += p.coef * moles[p.s];
    }
    const double target = m.moles[static_cast<std::size_t>(i)];
    EXPECT_NEAR(total / target, 1.0, 1e-10) << *u->description;
    ++checked;
  }
  // Without this count the test would pass even if the loop met no mass balance at all.
  EXPECT_EQ(checked, 7);  // Ca Mg Na K S(6) Fe(2) Si; Cl balances charge
  EXPECT_LT(std::fabs(input->cb), 1e-12);
}

TEST(Speciation, SavedSolutionSpeciatedAgainGivesTheSameResult) {
  Speciated s(
      "SOLUTION 1\n units mmol/kgw\n pH 7.8\n Ca 2\n Na 1\n Cl 2 charge\n C(4) 4\n S(6) 1\n"
      "END\n");
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  // A copy, not a pointer: the second calculation writes to the same model and would overwrite the
  // first result.
  const std::vector<double> first = s.model().arena.values;
  const std::size_t n_species = s.model().model_species.size();
  solution* saved = s.saved(1);
  ASSERT_NE(saved, nullptr);
  // The first run cleared this flag; setting it again makes run_initial_solutions take the saved
  // solution as new input.
  saved->new_definition = 1;
  ASSERT_EQ(run_guarded(s.e(), [&] { run_initial_solutions(s.e(), 0); }), 0);
  // The saved copy is read below with the offsets and species numbers of the second model, which
  // is valid only if both models have the same layout, so a different species count stops the test
  // here.
  ASSERT_EQ(s.model().model_species.size(), n_species);
  const double* lm0 = first.data() + s.model().arena.off_lm;
  const double* lm1 = s.model().arena.lm();
  for (const model_species_props& p : s.model().model_species) {
    // Entries below -30 in the first result are left out, so the tight tolerance applies only to
    // the larger ones.
    if (lm0[p.s] < -30.0) continue;
    EXPECT_NEAR(lm1[p.s], lm0[p.s], 1e-8)
        << *s.e().db.species_list[static_cast<std::size_t>(p.s)]->name;
  }
}

TEST(Speciation, ReactionSpeciationReusesTheModelAndFiniteDifferencesAgree) {
  Speciated s(
      "SOLUTION 1\n units mmol/kgw\n pH 7.2\n Ca 1.5\n Mg 0.5\n Na 1\n Cl 1\n C(4) 4 charge\n"
      "END\n");
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  Engine& e = s.e();
  solution* sol = s.saved(1);
  ASSERT_NE(sol, nullptr);
  const double ph = sol->ph;
  int first = 0, second = 0;
  // The first reaction calculation has to build its model although the initial one is at hand; the
  // second, on the same solution, must reuse it. Both must return the pH of the initial
  // calculation, so reuse may change the work but not the answer.
  ASSERT_EQ(run_guarded(e, [&] { first = speciate_solution_reaction(e, sol); }), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(s.model().model_unchanged, 0);
  EXPECT_NEAR(s.model().model_ph, ph, 1e-6);
  ASSERT_EQ(run_guarded(e, [&] { second = speciate_solution_reaction(e, sol); }), 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(s.model().model_unchanged, 1);
  EXPECT_NEAR(s.model().model_ph, ph, 1e-6);

  // The analytic Jacobian against finite differences at the converged state.
  kaldera_test::expect_jacobian_matches_differences(e, 1e-8);
}

TEST(Speciation, ContradictoryInputFailsAloneAndTheNextSolutionIsComputed) {
  // Sodium by charge balance cannot compensate an excess of cations.
  Speciated s(
      "SOLUTION 1 impossible\n pH 3\n Cl 0.5\n Na 1 charge\nSOLUTION 2 fine\n pH 7 charge\n"
      "END\n");
  // Failure to converge is reported as an error message but does not stop the run, so status
  // remains 0 and only the failure count and the messages show it.
  EXPECT_EQ(s.status, 0) << s.r.all_errors();
  EXPECT_TRUE(s.r.has_error("Model failed to converge for initial solution.")) << s.r.all_errors();
  EXPECT_EQ(s.model().failed_calculations, 1);
  const std::string out = s.output();
  // The output is split at the heading of solution 2: the part before it must hold no description
  // for the failed solution, and the part after it must hold one.
  const std::size_t two = out.find("Initial solution 2.");
  ASSERT_NE(two, std::string::npos);
  EXPECT_EQ(out.substr(0, two).find("Description of solution"), std::string::npos) << out;
  EXPECT_NE(out.substr(two).find("Description of solution"), std::string::npos);
  ASSERT_NE(s.saved(2), nullptr);
  EXPECT_NEAR(s.saved(2)->ph, -log_kw(298.15) / 2.0, 0.01);
  // The flag is cleared for the failed solution too, as it is for one that converged.
  EXPECT_EQ(s.saved(1)->new_definition, 0);
}

TEST(Speciation, AFailedCalculationRestoresTheWaterSwitch) {
  dbtest::ReadEngine r;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  // At pH 3 there is about 1 mmol of H+ against 0.5 mmol of Cl-. Sodium can only add positive
  // charge, so no amount of it closes the balance and the calculation is certain to fail.
  ASSERT_EQ(r.load("SOLUTION 1\n pH 3\n Cl 0.5\n Na 1 charge\nEND\n", 0), 0);
  // Set after the input is read and before the run, so that the calculation starts with the
  // delayed water mass and fails while it is in use.
  r.e->settings.knobs.delay_mass_water = 1;
  ASSERT_EQ(run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 0); }), 0);
  EXPECT_EQ(r.e->solver.model.failed_calculations, 1);
  EXPECT_EQ(r.e->solver.model.water_switch, 0);
}

TEST(Speciation, ANonFiniteIterateIsAFailedCalculation) {
  dbtest::ReadEngine r;
  Engine& e = *r.e;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  ASSERT_EQ(r.load("SOLUTION 1\n Na 1\n Cl 1\nEND\n", 0), 0);
  // Starting from -1 tells a solver that returned 0 from one that was never reached.
  int converged = -1;
  ASSERT_EQ(run_guarded(e,
                        [&] {
                          // The steps of an initial calculation are done by hand so that a bad
                          // value can be slipped in between guess and solve. The order matters:
                          // variable_species is read only after prep_model has built the model,
                          // and the NaN goes in after the initial guesses so they cannot overwrite
                          // it.
                          e.settings.calculation_state = 1;
                          ModelState& m = e.solver.model;
                          m.use_solution = find_solution(e, 1, nullptr, 0);
                          prep_model(e);
                          update_log_k_for_temperature(e, 25.0);
                          set_initial_guesses(e, 1);
                          m.arena.la()[m.variable_species[0]] =
                              std::numeric_limits<double>::quiet_NaN();
                          converged = solve_equilibrium_model(e);
                        }),
            0);
  // The outer check expects run_guarded to return 0 as well: a non-finite value ends as an
  // ordinary failed result with a warning, not as an aborted run.
  EXPECT_EQ(converged, 0);
  bool reported = false;
  for (const std::string& w : r.warnings())
    if (w.find("not finite") != std::string::npos) reported = true;
  EXPECT_TRUE(reported);
}

TEST(Speciation, UnitsOfConcentrationConvertToMoles) {
  // 100 mg/l Ca at density 1: 0.1 g / 40.078 g/mol, in 1 - 0.001 * solutes kg of water.
  Speciated s("SOLUTION 1\n units mg/l\n pH 7\n Ca 100\n Alkalinity 100 as CaCO3\nEND\n");
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  // Half the formula weight of CaCO3: 100.089 / 2 = 50.0445 g/eq, the value the warning below must
  // quote.
  const double alk_gfw = (40.078 + 12.011 + 3 * 16.00) / 2.0;
  // Grams of solute per litre, including the H+ of pH 7: 0.2000001 in all, so w is 0.9998 kg of
  // water. Calcium is then 0.1 / 40.078 / 0.9998, about 2.4956e-3 mol.
  const double solutes = std::pow(10.0, -7.0) + 0.1 + 0.1;
  const double w = 1.0 - 0.001 * solutes;
  const ModelState& m = s.model();
  for (int i = 0; i < m.count_unknowns; ++i) {
    const std::string& d = *m.unknowns[static_cast<std::size_t>(i)]->description;
    const double moles = m.moles[static_cast<std::size_t>(i)];
    if (d == "Ca") {
      EXPECT_NEAR(moles, 0.1 / 40.078 / w, 1e-12);
    } else if (d == "Alkalinity") {
      EXPECT_NEAR(moles, 0.1 / alk_gfw / w, 1e-12);
    }
  }
  bool warned = false;
  for (const std::string& text : s.r.warnings())
    if (text.find("Equivalent wt for alkalinity should be Ca.5(CO3).5. Using 50.0445 g/eq.") !=
        std::string::npos)
      warned = true;
  EXPECT_TRUE(warned);
}

TEST(Speciation, DatabasesWithoutTheWaterSpeciesAreInputErrors) {
  const std::string base = korva::testing::water_only_database();
  std::string without_o2 = base;
  // The master species, its reaction and its log K have to go together, or a stray line would
  // raise a different error. Each string must occur in the base text exactly as written, because
  // erasing at a failed find throws.
  for (const std::string line :
       {"O(0)     O2      0.0    O\n", "2 H2O = O2 + 4 H+ + 4 e-\n", "   log_k -86.08\n"})
    without_o2.erase(without_o2.find(line), line.size());
  dbtest::ReadEngine r;
  EXPECT_NE(r.load(without_o2, 1), 0);
  EXPECT_TRUE(r.has_error("O2(aq) not defined in solution_species.")) << r.all_errors();
}

TEST(Speciation, AlkalinityDistributionSumsToTheTotalAlkalinity) {
  dbtest::ReadEngine r;
  Engine& e = *r.e;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  ASSERT_EQ(r.load("SOLUTION 1\n units mmol/kgw\n pH 8.3\n Ca 1\n Na 2\n C(4) 4 charge\nEND\n", 0),
            0);
  // The distribution block is printed on request, and the censoring threshold is set to zero
  // because the sum below needs the small contributions as well.
  e.settings.print.alkalinity = 1;
  e.settings.censor_species = 0.0;
  ASSERT_EQ(run_guarded(e, [&] { run_initial_solutions(e, 1); }), 0) << r.all_errors();
  std::string out;
  for (const dbtest::Message& m : r.messages)
    if (m.type == msg_output) out += m.text;
  const std::size_t block = out.find("Distribution of alkalinity");
  ASSERT_NE(block, std::string::npos) << out;
  const double total = number_after(out.substr(block), "Total alkalinity (eq/kgw)  = ");
  // The heading text and its two newlines are 9 characters, so rows begins at the first row; the
  // next blank line ends the block.
  const std::size_t rows = out.find("Alk/Mol\n\n", block) + 9;
  const std::size_t end = out.find("\n\n", rows);
  std::istringstream lines(out.substr(rows, end - rows));
  std::string name;
  double contribution = 0.0, molality = 0.0, per_mole = 0.0, sum = 0.0;
  int count = 0;
  // Each row is a name and three numbers, and extraction stops at the first row that does not fit
  // that shape, so the count below guards against a layout that parses to nothing.
  while (lines >> name >> contribution >> molality >> per_mole) {
    EXPECT_NEAR(contribution, molality * per_mole, 1e-3 * std::fabs(contribution)) << name;
    sum += contribution;
    ++count;
  }
  EXPECT_GT(count, 4);  // HCO3-, CO3-2, OH-, H+, the carbonate complexes
  // Printed to four digits: the rows add up to the total within their rounding.
  EXPECT_NEAR(sum, total, 2e-3 * std::fabs(total));
  // The model holds equivalents for the whole solution, while the printed total is per kilogram of
  // water, hence the division.
  EXPECT_NEAR(total, e.solver.model.total_alkalinity / e.solver.model.mass_water_aq, 1e-6);
}

}  // namespace
