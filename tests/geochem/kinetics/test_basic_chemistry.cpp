// The chemistry functions of the BASIC programs on solutions speciated by the solver:
// totals that close the mass balance, activities against the printed description, and the
// values the Parts give for absent or misspelt names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/kinetics/basic_chem.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_print.h"
#include "geochem/solver/equilibrium.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

struct Speciated {
  dbtest::ReadEngine r;
  int status = 0;

  explicit Speciated(const std::string& input) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status == 0) status = r.load(input, 0);
    if (status == 0) status = run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); });
  }
  Engine& e() { return *r.e; }
  std::string output() const { return r.output(); }
  // The value a one-line program saves.
  double value(const std::string& expression) {
    basic_program program;
    e().basic.basic_save_result = basic_unsaved;
    EXPECT_EQ(basic_compile_program(e(), "10 SAVE " + expression, program), 0) << expression;
    EXPECT_EQ(basic_run_commands(e(), "run", program), 0) << expression;
    return e().basic.basic_save_result;
  }
};

double number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
  return std::stod(text.substr(at + label.size()));
}

const char* const kSodiumChloride = "SOLUTION 1\n units mmol/kgw\n pH 7\n Na 1\n Cl 1\nEND\n";

TEST(BasicChemistryOnASolution, TotalsCloseTheMassBalance) {
  Speciated s(kSodiumChloride);
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  EXPECT_NEAR(s.value("TOT(\"Na\")"), 1e-3, 1e-12);
  EXPECT_NEAR(s.value("TOT(\"Cl\")"), 1e-3, 1e-12);
  EXPECT_NEAR(s.value("TOT(\"WATER\")"), 1.0, 1e-12);
  EXPECT_EQ(s.value("TOT(\"Ca\")"), 0.0);
  EXPECT_EQ(s.value("TOT(\"Nothing\")"), 0.0);
  // The species that hold sodium add up to its total, whatever the template selects.
  EXPECT_NEAR(s.value("SUM_SPECIES(\"*\", \"Na\")"), 1e-3, 1e-12);
  EXPECT_NEAR(s.value("SUM_SPECIES(\"Na*\", \"Na\")"), 1e-3, 1e-12);
  EXPECT_NEAR(s.value("MOL(\"Na+\") + SUM_SPECIES(\"NaCl\")"), 1e-3, 1e-12);
  // Hydrogen and oxygen: water's own 2:1 dominates.
  EXPECT_NEAR(s.value("TOT(\"H\") / TOT(\"O\")"), 2.0, 1e-6);
}

TEST(BasicChemistryOnASolution, ActivitiesAndTheDescriptionOfTheSolution) {
  Speciated s(kSodiumChloride);
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  const std::string out = s.output();
  EXPECT_NEAR(s.value("LA(\"H+\")"), -7.0, 1e-9);  // the pH given
  EXPECT_NEAR(s.value("-LA(\"e-\")"), number_after(out, "pe  = "), 5e-4);
  EXPECT_NEAR(s.value("MU"), number_after(out, "Ionic strength  = "), 5e-7);
  EXPECT_NEAR(s.value("CHARGE_BALANCE"), number_after(out, "Electrical balance (eq)  = "), 5e-9);
  EXPECT_NEAR(s.value("PERCENT_ERROR"), number_after(out, "(Cat+|An|)  = "), 5e-3);
  EXPECT_NEAR(s.value("TC"), 25.0, 1e-12);
  EXPECT_NEAR(s.value("TK"), 298.16, 1e-12);
  // Activities: 10^LA; LA = LM + log gamma.
  EXPECT_NEAR(s.value("ACT(\"Na+\") / 10 ^ LA(\"Na+\")"), 1.0, 1e-12);
  EXPECT_NEAR(s.value("LOG10(MOL(\"Cl-\")) - LM(\"Cl-\")"), 0.0, 1e-12);
  // Water: its moles per kilogram, 1 / 0.018015 kg/mol.
  EXPECT_NEAR(s.value("LM(\"H2O\")"), std::log10(1.0 / 0.018015), 1e-3);
  EXPECT_NEAR(s.value("LA(\"H2O\")"), std::log10(number_after(out, "Activity of water  = ")), 5e-4);
}

TEST(BasicChemistryOnASolution, SaturationIndicesAndLogK) {
  Speciated s(kSodiumChloride);
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  // The ion activity product of halite from the ions' activities, at its log K.
  EXPECT_NEAR(s.value("SI(\"Halite\") - (LA(\"Na+\") + LA(\"Cl-\") - LK_PHASE(\"halite\"))"), 0.0,
              1e-12);
  EXPECT_NEAR(s.value("LK_PHASE(\"Halite\")"), 1.576, 1e-12);
  // The published temperature function of the ion product of water, at 25 C.
  const double tk = 298.15;
  const double log_kw = -283.971 - 0.05069842 * tk + 13323.0 / tk + 102.24447 * std::log10(tk) -
                        1119669.0 / (tk * tk);
  EXPECT_NEAR(s.value("LK_SPECIES(\"OH-\")"), log_kw, 1e-9);
  EXPECT_NEAR(s.value("SR(\"Halite\") / 10 ^ SI(\"Halite\")"), 1.0, 1e-12);
  const std::string out = s.output();
  const std::size_t block = out.find("Saturation indices");
  ASSERT_NE(block, std::string::npos);
  EXPECT_NEAR(s.value("SI(\"Halite\")"), number_after(out.substr(block), "Halite"), 5e-3);
}

TEST(BasicChemistryOnASolution, AbsentAndMisspeltNames) {
  Speciated s(kSodiumChloride);
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  const std::size_t warnings = s.r.warnings().size();
  EXPECT_EQ(s.value("SI(\"Calcite\")"), -99.99);  // in the database, not in the model
  EXPECT_EQ(s.value("SR(\"Calcite\")"), 0.0);
  EXPECT_EQ(s.r.warnings().size(), warnings);
  EXPECT_EQ(s.value("SI(\"Calcyte\")"), -99.0);
  EXPECT_EQ(s.value("SR(\"Calcyte\")"), 1e-99);
  EXPECT_TRUE(s.r.has_warning("Mineral Calcyte, not found."));
  EXPECT_EQ(s.value("MOL(\"Ca+2\")"), 1e-99);
  EXPECT_EQ(s.value("MOL(\"e-\")"), 1e-99);
  EXPECT_EQ(s.value("LM(\"e-\")"), -99.99);
  EXPECT_EQ(s.value("LM(\"Xx+\")"), -99.99);
  EXPECT_EQ(s.value("LA(\"Ca+2\")"), -99.99);
  EXPECT_EQ(s.value("ACT(\"Ca+2\")"), 1e-99);
  EXPECT_EQ(s.value("LK_PHASE(\"Nothing\")"), -999.99);
  EXPECT_EQ(s.value("LK_SPECIES(\"Nothing\")"), -999.99);
  EXPECT_EQ(s.value("LK_NAMED(\"nothing\")"), -999.99);
  EXPECT_EQ(s.value("GAS(\"CO2(g)\") + SURF(\"Na\") + EDL(\"charge\")"), 0.0);  // none in use
}

TEST(BasicChemistryOnASolution, ValenceStatesSumToTheElement) {
  Speciated s("SOLUTION 1\n units mmol/kgw\n pH 4\n pe 10\n Fe(2) 1\n Fe(3) 0.5\n Cl 4\nEND\n");
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  const double fe2 = s.value("TOT(\"Fe(2)\")");
  const double fe3 = s.value("TOT(\"Fe(3)\")");
  EXPECT_GT(fe2, 0.0);
  EXPECT_GT(fe3, 0.0);
  EXPECT_NEAR(s.value("TOT(\"Fe\")"), fe2 + fe3, 1e-15);
  EXPECT_NEAR(fe2 + fe3, 1.5e-3, 1e-12);
  EXPECT_NEAR(s.value("SYS(\"Fe\")"), 1.5e-3, 1e-12);
  EXPECT_NEAR(s.value("SYS(\"Fe(3)\") + SYS(\"Fe(2)\")"), 1.5e-3, 1e-12);
}

TEST(BasicChemistryOnASolution, SysListings) {
  Speciated s(kSodiumChloride);
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  Engine& e = s.e();
  basic_program program;
  ASSERT_EQ(basic_compile_program(
                e,
                "10 t = SYS(\"Na\", n, name$, type$, mo)\n"
                "20 PUT(t, 1): PUT(n, 2): PUT(mo(1), 3): PUT(MOL(\"Na+\"), 4)\n"
                "30 IF name$(1) = \"Na+\" AND type$(1) = \"aq\" THEN PUT(1, 5)\n"
                "40 a = SYS(\"aq\", k, an$, at$, am): PUT(a, 6): PUT(am(1), 7): PUT(am(k), 8)\n"
                "50 PUT(SYS(\"elements\"), 9): PUT(SYS(\"phases\", np, pn$, pt$, pm), 10)\n"
                "60 PUT(pm(1), 11): PUT(SYS(\"gas\", ng, gn$, gt$, gm), 12): PUT(ng, 13)\n"
                "70 PUT(SYS(\"elements\", ne, en$, et$, em), 14): PUT(ne, 15)\n"
                "80 FOR i = 1 TO ne: IF en$(i) = \"H(1)\" THEN PUT(1, 16)\n"
                "90 NEXT i",
                program),
            0);
  ASSERT_EQ(basic_run_commands(e, "run", program), 0) << s.r.all_errors();
  auto get = [&](int i) {
    saved_value key;
    key.count_subscripts = 1;
    key.subscripts = {i};
    const saved_value* v = saved_value_search(e, key, nullptr);
    return v != nullptr ? v->value : std::numeric_limits<double>::quiet_NaN();
  };
  EXPECT_NEAR(get(1), 1e-3, 1e-12);  // all the sodium of the system
  EXPECT_GE(get(2), 1.0);            // rows: Na+ and its complexes
  EXPECT_EQ(get(3), get(4));         // the largest row first: Na+
  EXPECT_EQ(get(5), 1.0);
  EXPECT_GT(get(6), 0.0);            // aqueous species other than H+, water
  EXPECT_GE(get(7), get(8));         // sorted, largest first
  EXPECT_NEAR(get(9), 2e-3, 1e-12);  // Na and Cl, without H and O
  EXPECT_EQ(get(10), 0.0);           // halite undersaturated
  EXPECT_LT(get(11), 0.0);           // its row keeps the negative SI
  EXPECT_EQ(get(12), 0.0);           // no gas phase in use
  EXPECT_EQ(get(13), 0.0);
  EXPECT_NEAR(get(14), 2e-3, 1e-12);
  EXPECT_GE(get(15), 6.0);  // H, O, H(1), O(-2), Na, Cl
  EXPECT_EQ(get(16), 1.0);
}

TEST(BasicChemistryOnASolution, SpecificConductanceOfDiluteSodiumChloride) {
  Speciated s(kSodiumChloride);
  ASSERT_EQ(s.status, 0) << s.r.all_errors();
  Engine& e = s.e();
  EXPECT_EQ(s.value("SC"), 0.0);  // the shipped database gives no diffusion coefficients
  lookup_species(e, "Na+")->diffusion_coefficient = 1.334e-9;
  lookup_species(e, "Cl-")->diffusion_coefficient = 2.032e-9;
  // Nernst-Einstein at infinite dilution: 1 mM NaCl conducts 126.4 uS/cm; activities at
  // I = 0.001 lower it by 10^(0.6 log gamma).
  const double gamma = std::pow(10.0, s.value("LA(\"Na+\") - LM(\"Na+\")"));
  const double limiting = 126.4 * std::pow(gamma, 0.6);
  EXPECT_NEAR(s.value("SC"), limiting, 0.01 * limiting);
}

}  // namespace

namespace {

TEST(BasicUserPrint, WritesItsBlockWithTheChemistryOfTheSolution) {
  dbtest::ReadEngine r;
  basic_install_engine_hooks(*r.e);
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  ASSERT_EQ(r.load("SOLUTION 1\n units mmol/kgw\n pH 7\n Na 2\n Cl 2\n"
                   "USER_PRINT\n 10 PRINT \"Sodium\", TOT(\"Na\")\nEND\n",
                   0),
            0)
      << r.all_errors();
  ASSERT_EQ(run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); }), 0) << r.all_errors();
  std::string out;
  for (const dbtest::Message& m : r.messages)
    if (m.type == msg_output) out += m.text;
  const std::string title = std::string(34, '-') + "User print" + std::string(35, '-');
  const std::size_t at = out.find(title);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string block = "\n\nSodium  2.0000e-003 \n\n";
  EXPECT_EQ(out.substr(at + title.size(), block.size()), block);
  EXPECT_LT(at, out.find("Solution composition"));
}

TEST(BasicUserPrint, ABasicErrorIsFatal) {
  dbtest::ReadEngine r;
  basic_install_engine_hooks(*r.e);
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  ASSERT_EQ(r.load("SOLUTION 1\nUSER_PRINT\n 10 PRINT (\nEND\n", 0), 0) << r.all_errors();
  EXPECT_NE(run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); }), 0);
  EXPECT_TRUE(r.has_error("Fatal Basic error in USER_PRINT."));
}

}  // namespace
