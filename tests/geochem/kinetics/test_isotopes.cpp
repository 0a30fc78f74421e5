// Isotopes and calculated values: the four readers, the isotope moles of an initial
// solution against the delta definition solved by hand, the ratio conversions, the printed
// blocks and the calculated values run after every calculation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/input/isotope_tables.h"
#include "geochem/kinetics/basic_print.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/isotopes.h"
#include "platform/cformat.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

// Runs input text through a real engine and compares the stored moles, ratios, messages and
// printed text with values worked out by hand. IsotopeRun carries the shared path of the
// calculation tests: load the database, read the input, calculate the initial solutions, then let
// the test look at the engine and its collected messages. The reader tests work on the read engine
// directly, and the conversion tests need no input at all. This constant repeats the [13C]
// standard written as text in kIsotopeData, so the two must change together.
constexpr double kStandard13C = 0.0111802;

// A minor carbon isotope as a master species of its own, defined in the input.
const std::string kIsotopeData =
    "SOLUTION_MASTER_SPECIES\n [13C] [13C]O3-2 0 13 13\n [14C] [14C]O3-2 0 14 14\n"
    "SOLUTION_SPECIES\n [13C]O3-2 = [13C]O3-2\n -log_k 0\n"
    " [14C]O3-2 = [14C]O3-2\n -log_k 0\n"
    "ISOTOPES\n C\n -isotope [13C] permil 0.0111802\n -isotope [14C] tu 1e-15\n";

struct IsotopeRun {
  dbtest::ReadEngine r;
  int status = 0;

  // Each stage runs only while status is zero, so status keeps the first failure and a later stage
  // cannot hide it. A test must check status before it trusts a lookup, since the constructor
  // itself asserts nothing.
  explicit IsotopeRun(const std::string& input) {
    basic_install_engine_hooks(*r.e);
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status == 0) status = r.load(input, 0);
    // A fatal stop inside the calculation comes back as a nonzero status, which leaves a failure
    // test free to go on and read the messages.
    if (status == 0) status = run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); });
  }
  Engine& e() { return *r.e; }
  std::string output() const {
    std::string out;
    for (const dbtest::Message& m : r.messages)
      if (m.type == msg_output) out += m.text;
    return out;
  }
  master_isotope* isotope(const char* name) { return find_master_isotope(e(), name); }
  // Returns moles, not molality, so the result scales with the water of the solution. A missing
  // solution gives -1 while a solution without that total gives 0, so the two cases stay
  // distinguishable.
  double saved_total(int n, const std::string& name) {
    const solution* s = find_solution(e(), n, nullptr, 0);
    if (s == nullptr) return -1.0;
    for (const concentration_entry& c : s->totals)
      if (c.description != nullptr && *c.description == name) return c.moles;
    return 0.0;
  }
};

TEST(IsotopeConversion, UnitsOfTheStandard) {
  Engine e;
  struct Case {
    const char* units;
    double expected;
  } cases[] = {{"permil", 0.0}, {"PerMil", 0.0}, {"pct", 100.0},
               {"pmc", 100.0},  {"TU", 1.0},     {"pci/l", 1.0}};
  // The ratio passed in equals the standard, so their quotient is 1: permil gives (1 - 1) x 1000 =
  // 0, pct and pmc give 100, and TU and pci/l give 1. The mixed spellings show that case does not
  // matter in units.
  for (const Case& c : cases) {
    const std::string units = c.units;
    master_isotope mi;
    // The isotope holds a pointer to the units, so the string has to outlive the conversion.
    mi.units = &units;
    mi.standard = 0.0112372;
    EXPECT_NEAR(convert_isotope(e, mi, 0.0112372), c.expected, 1e-12) << c.units;
  }
}

TEST(IsotopeConversion, AnUnknownUnitIsFatal) {
  dbtest::ReadEngine r;
  const std::string units = "ppm";
  master_isotope mi;
  mi.units = &units;
  mi.standard = 1.0;
  EXPECT_NE(run_guarded(*r.e, [&] { convert_isotope(*r.e, mi, 0.5); }), 0);
  EXPECT_TRUE(r.has_error("Did not recognize isotope units in convert_isotope, ppm"))
      << r.all_errors();
}

TEST(IsotopeReaders, DefinitionsAndTheirErrors) {
  dbtest::ReadEngine r;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  r.read(
      "ISOTOPES\n C\n -isotope [13C] permil 0.0111802\n -isotope [14C] pmc 1.175e-12\n"
      " -total_is_major\n"
      "ISOTOPE_RATIOS\n R(13C) [13C]\n"
      "ISOTOPE_ALPHAS\n Alpha_13C   Log_alpha\n Plain_alpha\n"
      "CALCULATE_VALUES\n R(13C)\n 10 SAVE 1\n -end\n r(13c)\n -start\n 10 SAVE 2\n -end\n"
      "END\n",
      0);
  Engine& e = *r.e;
  const master_isotope* c = find_master_isotope(e, "C");
  const master_isotope* c13 = find_master_isotope(e, "[13C]");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c13, nullptr);
  EXPECT_EQ(c->minor_isotope, 0);
  EXPECT_EQ(c13->minor_isotope, 1);
  // The minor isotope shares the element of the heading line C above it, by pointer and not by
  // equal name.
  EXPECT_EQ(c13->elt, c->elt);
  EXPECT_EQ(*c13->units, "permil");
  EXPECT_DOUBLE_EQ(c13->standard, 0.0111802);
  EXPECT_EQ(find_master_isotope(e, "[13c]"), nullptr);  // isotopes match exactly
  EXPECT_TRUE(r.has_warning(
      "Obsolete identifier. The total of the element must be the sum of all isotopes. "
      "ISOTOPES data block.\n total_is_major"));
  // Ratios and alphas are found whatever their case, in contrast to the isotopes above.
  const isotope_ratio* ratio = find_isotope_ratio(e, "r(13c)");
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(*ratio->isotope_name, "[13C]");
  EXPECT_EQ(*find_isotope_alpha(e, "ALPHA_13C")->named_logk, "Log_alpha");
  EXPECT_EQ(find_isotope_alpha(e, "plain_alpha")->named_logk, nullptr);
  // One definition for two spellings; the later program replaced the earlier.
  EXPECT_EQ(e.solver.isotopes.calculate_values.size(), 1u);
  // A program is stored as one string with "; " in front of its line; the -start and -end options
  // leave no trace in it.
  EXPECT_EQ(find_calculate_value(e, "R(13C)")->commands, "; 10 SAVE 2");

  struct Bad {
    const char* input;
    // The messages quote the option line without its dash, which is why two spaces follow the
    // comma.
    const char* error;
  } bad[] = {
      {"ISOTOPES\n -isotope [13C] permil 0.01\n",
       "The element of which this isotope is a minor isotope has not been defined, "
       " isotope [13C] permil 0.01. ISOTOPES data block."},
      {"ISOTOPES\n C\n -isotope [13C]\n",
       "Expecting units for isotopic values,  isotope [13C]. ISOTOPES data block."},
      {"ISOTOPES\n C\n -isotope [13C] permil\n",
       "Expecting isotope ratio of standard,  isotope [13C] permil. ISOTOPES data block."},
      {"ISOTOPES\n C\n -isotope [13C] permil 0\n",
       "The isotope ratio of the standard must be greater than zero,  isotope [13C] permil 0. "
       "ISOTOPES data block."},
      {"ISOTOPE_RATIOS\n R(13C)\n",
       "Expecting a name of isotope for an isotope_ratio definition,  R(13C). ISOTOPE_RATIOS "
       "data block."},
      {"ISOTOPE_RATIOS\n -opt\n", "Unknown input in ISOTOPE_RATIOS keyword."},
      {"ISOTOPE_ALPHAS\n -opt\n", "Unknown input in ISOTOPE_ALPHAS keyword."},
      {"CALCULATE_VALUES\n -stop\n", "Unknown input in CALCULATE_VALUE keyword."},
      {"CALCULATE_VALUES\n -start\n 10 SAVE 1\n",
       "Expecting a name for calculate_value definition before its program lines. "
       "CALCULATE_VALUES data block."},
  };
  for (const Bad& b : bad) {
    // A fresh engine for each input keeps a message of one case from satisfying the next.
    dbtest::ReadEngine t;
    t.read(std::string(b.input) + "END\n", 0);
    EXPECT_TRUE(t.has_error(b.error)) << b.input << "\n" << t.all_errors();
  }
}

TEST(IsotopeReaders, PreparationChecksTheDefinitions) {
  // One run must report all four errors, so the checks cannot stop at the first. R(18O) lacks its
  // isotope, its master species and its program; A_18O has a program and fails on the named
  // expression alone.
  IsotopeRun run(
      "ISOTOPE_RATIOS\n R(18O) [18O]\nISOTOPE_ALPHAS\n A_18O no_such_expression\n"
      "CALCULATE_VALUES\n A_18O\n 10 SAVE 1\nEND\n");
  EXPECT_NE(run.status, 0);
  for (const char* text :
       {"For ISOTOPE_RATIO R(18O), did not find ISOTOPE definition for this isotope, [18O]",
        "For ISOTOPE_RATIO R(18O), did not find SOLUTION_MASTER_SPECIES for isotope, [18O]",
        "For ISOTOPE_RATIOS R(18O), did not find corresponding CALCULATE_VALUE definition",
        "For ISOTOPE_ALPHAS A_18O, did not find corresponding NAMED_EXPRESSION definition "
        "no_such_expression."})
    EXPECT_TRUE(run.r.has_error(text)) << text << "\n" << run.r.all_errors();
}

// delta = (R / s - 1) 1000 with R = n13 / n12 and n12 + n13 the carbon total: solved by
// hand, n13 = total f / (1 + f) with f = (delta / 1000 + 1) s.
TEST(InitialSolutionIsotopes, DeltaThirteenCarbonInPermil) {
  IsotopeRun run(kIsotopeData +
                 "SOLUTION 1\n units mmol/kgw\n pH 7\n Na 4\n C 4\n [13C] -10\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  Engine& e = run.e();
  const double total = 4e-3;  // TOT("C"), mol/kgw, with 1 kg of water
  // For -10 permil f = 0.99 x 0.0111802 = 0.0110684, so n13 = 4e-3 x 0.0110684 / 1.0110684 =
  // 4.379e-5 mol.
  const double f = (-10.0 / 1000.0 + 1.0) * kStandard13C;
  const master_isotope* c = run.isotope("C");
  const master_isotope* c13 = run.isotope("[13C]");
  EXPECT_EQ(e.solver.isotopes.isotope_totals_active, 1);
  EXPECT_NEAR(c13->moles, total * f / (1.0 + f), 1e-12);
  // The entry of the element holds what is left after the minor isotope is taken out, so the two
  // must be added to get the carbon given.
  EXPECT_NEAR(c->moles + c13->moles, total, 1e-8 * total);
  // Round trip: the ratio of the moles converts back to the delta given.
  EXPECT_NEAR(convert_isotope(e, *c13, c13->moles / c->moles), -10.0, 1e-5);
  // This field keeps the value in the units of the input, not the ratio of the moles.
  EXPECT_DOUBLE_EQ(c13->ratio, -10.0);
  // [14C] is defined as an isotope but the solution gives no value for it, so it stays at exactly
  // zero.
  EXPECT_EQ(run.isotope("[14C]")->moles, 0.0);

  const std::string out = run.output();
  const std::size_t block = out.find("Isotopes");
  ASSERT_NE(block, std::string::npos) << out;
  EXPECT_NE(out.find("   Isotope\t    Molality\t       Moles\t       Ratio\t       Units\n"),
            std::string::npos);
  // With 1 kg of water molality and moles are the same number, so one string serves both columns.
  const std::string moles = korva::cformat("%12.5e", c13->moles);
  EXPECT_NE(out.find("     [13C]\t" + moles + "\t" + moles + "\t" +
                     korva::cformat("%12.5e", -10.0) + "\t      permil\n"),
            std::string::npos)
      << out.substr(block, 400);
  // The saved solution carries the isotope as a total of its own.
  EXPECT_NEAR(run.saved_total(1, "[13C]"), c13->moles, 1e-15);
  // ... and the element's own totals keep the rest: carbon is conserved.
  const double carbon =
      run.saved_total(1, "C(4)") + run.saved_total(1, "C(-4)") + run.saved_total(1, "[13C]");
  // Had the C totals kept the full 4e-3, the sum would be 4.0438e-3, too large by the 4.38e-5 mol
  // of [13C] and far outside the tolerance of 4e-13.
  EXPECT_NEAR(carbon, total, 1e-10 * total);
}

TEST(InitialSolutionIsotopes, TritiumUnitsFollowTheWaterNotTheElement) {
  IsotopeRun run(kIsotopeData +
                 "SOLUTION 1\n pH 7\n Na 4\n C 4\n [14C] 10\n -water 1\n"
                 "SOLUTION 2\n pH 7\n Na 4\n C 1\n [14C] 10\n -water 1\n"
                 "SOLUTION 3\n pH 7\n Na 4\n C 4\n [14C] 10\n -water 0.5\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const double gfw_water = run.e().keywords.gfw_water;
  // Ten units times the 1e-15 standard of kIsotopeData, times the moles of water in 1 kg (about
  // 55.5), gives about 5.55e-13 mol.
  const double one_kg = 10.0 * 1e-15 * 1.0 / gfw_water;
  EXPECT_NEAR(run.saved_total(1, "[14C]"), one_kg, 1e-6 * one_kg);
  // Solution 2 has a quarter of the carbon and must still get the same moles; scaling by the
  // element would give a quarter of them.
  EXPECT_NEAR(run.saved_total(2, "[14C]"), one_kg, 1e-6 * one_kg);
  // Half the water means half the moles.
  EXPECT_NEAR(run.saved_total(3, "[14C]"), one_kg / 2.0, 1e-6 * one_kg);
}

TEST(CalculatedValues, RunAfterEveryCalculationInDefinitionOrder) {
  IsotopeRun run(
      "CALCULATE_VALUES\n Twice_Na\n 10 SAVE 2 * TOT(\"Na\")\n -end\n"
      " Plus_One\n 10 SAVE CALC_VALUE(\"twice_na\") + 1\n"
      "USER_PRINT\n 10 PRINT \"value\", CALC_VALUE(\"PLUS_ONE\")\n"
      "SOLUTION 1\n units mmol/kgw\n Na 1\n Cl 1\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  EXPECT_NEAR(find_calculate_value(run.e(), "twice_na")->value, 2e-3, 1e-12);
  // Na is 1e-3, so Twice_Na saves 2e-3 and Plus_One, which reads it through CALC_VALUE under
  // another spelling, saves 1.002.
  EXPECT_NEAR(find_calculate_value(run.e(), "plus_one")->value, 1.002, 1e-12);
  EXPECT_NE(run.output().find("value  1.0020e+000"), std::string::npos) << run.output();
}

TEST(CalculatedValues, FailuresAreFatal) {
  struct Case {
    const char* program;
    const char* error;
  } cases[] = {
      {" NoSave\n 10 x = 1\n", "Calculated value not SAVE'd for NoSave."},
      {" Broken\n 10 SAVE (\n", "Fatal Basic error in calculate_value Broken."},
  };
  for (const Case& c : cases) {
    // The solution provides a calculation for the program to run after. NoSave is valid Basic that
    // leaves no value, while Broken fails inside the interpreter, and the two get different
    // messages.
    IsotopeRun run(std::string("CALCULATE_VALUES\n") + c.program +
                   "SOLUTION 1\n Na 1\n Cl 1\nEND\n");
    EXPECT_NE(run.status, 0) << c.program;
    EXPECT_TRUE(run.r.has_error(c.error)) << c.program << run.r.all_errors();
  }
}

// In a reaction state the isotope is a balance of its own; the ratio program divides the
// two totals and the block shows the delta the solution was given.
TEST(IsotopeBlocks, RatiosAndAlphasOfASpeciatedSolution) {
  IsotopeRun run(kIsotopeData +
                 "ISOTOPE_RATIOS\n R(13C) [13C]\n"
                 "ISOTOPE_ALPHAS\n Alpha_13C\n"
                 "CALCULATE_VALUES\n R(13C)\n 10 SAVE TOT(\"[13C]\") / TOT(\"C\")\n -end\n"
                 " Alpha_13C\n 10 SAVE 1.001\n"
                 "SOLUTION 1\n units mmol/kgw\n pH 7\n Na 4\n C 4\n [13C] -10\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  Engine& e = run.e();
  // Drops the output of the initial solution, so the searches below can match only what the
  // speciated state prints.
  run.r.messages.clear();
  ASSERT_EQ(run_guarded(e,
                        [&] {
                          // The speciation starts from the saved solution 1 and must come before
                          // the printing, which reports its state.
                          speciate_solution_reaction(e, find_solution(e, 1, nullptr, 0));
                          print_all_results(e);
                        }),
            0)
      << run.r.all_errors();
  const double f = (-10.0 / 1000.0 + 1.0) * kStandard13C;
  const isotope_ratio* r = find_isotope_ratio(e, "R(13C)");
  // TOT("C") no longer includes the isotope here, so the program yields n13 / n12 = 0.0110684.
  // With the isotope included it would be f / (1 + f) = 0.010947, well outside the tolerance.
  EXPECT_NEAR(r->ratio, f, 1e-9);
  EXPECT_NEAR(r->converted_ratio, -10.0, 1e-4);
  const std::string out = run.output();
  EXPECT_NE(out.find("Isotope Ratios"), std::string::npos) << out;
  EXPECT_NE(out.find("     R(13C)              \t" + korva::cformat("%12.5e", f) +
                     "\t            -10  permil    \n"),
            std::string::npos)
      << out;
  // The underscore of the name prints as a space, and the last column is 1000 ln(1.001) = 0.9995.
  EXPECT_NE(out.find("Alpha 13C                                     1.001        0.9995\n"),
            std::string::npos)
      << out;
}

}  // namespace

namespace {

// The row of an initial solution: the isotope column gives the value the solution was
// given, the calculated-value column the saved value, both found whatever their case.
TEST(IsotopeColumns, SelectedOutputRowOfAnInitialSolution) {
  // The ratio program saves 0.5 on purpose: converted, that would be about 43722 permil, so a -10
  // in the column can only be the value given to the solution.
  IsotopeRun run(kIsotopeData +
                 "ISOTOPE_RATIOS\n R(13C) [13C]\n"
                 "CALCULATE_VALUES\n R(13C)\n 10 SAVE 0.5\n -end\n Twice_Na\n"
                 " 10 SAVE 2 * TOT(\"Na\")\n -end\n"
                 "SELECTED_OUTPUT\n -reset false\n -isotopes R(13c)\n -calculate_values TWICE_NA\n"
                 "SOLUTION 1\n units mmol/kgw\n pH 7\n Na 4\n C 4\n [13C] -10\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  std::string rows;
  for (const dbtest::Message& m : run.r.messages)
    if (m.type == msg_selected_output) rows += m.text;
  // The headings keep the spelling of the SELECTED_OUTPUT request, not that of the definitions.
  EXPECT_NE(rows.find("    I_R(13c)\t  V_TWICE_NA\t"), std::string::npos) << rows;
  // The second number is 2 x 4e-3 = 8e-3, from the 4 mmol/kgw of Na.
  EXPECT_NE(rows.find(korva::cformat("%12.4e\t%12.4e\t", -10.0, 8e-3)), std::string::npos) << rows;
}

}  // namespace
