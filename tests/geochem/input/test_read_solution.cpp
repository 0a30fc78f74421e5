// SOLUTION: units and their normal forms, concentration lines, and whole blocks read into
// the solution record.
#include <gtest/gtest.h>

#include <string>

#include "geochem/core/entity_ops.h"
#include "geochem/input/readers.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Tests solution input from the smallest part to the largest: unit strings, single concentration
// lines, then whole SOLUTION blocks. check_concentration_units rewrites the string it is given
// into its normal form and returns 1 or 0. read_concentration_line fills one entry of a solution's
// totals, and the block tests read full text and look the solution up by number. A total refers to
// its redox couple by an index into the solution's redox_list, so the couple's name is reached
// through that list.
TEST(ConcentrationUnits, NormalFormsAndCompatibility) {
  struct Case {
    const char* typed;
    int alkalinity;
    int compatible_check;
    const char* defaults;
    int result;
    const char* normal;
    const char* message;  // error or warning, "" for none
  };
  // Compatibility depends on what the amount is measured against: mg/kgw goes with mMol/kgw, but
  // mg/l does not. An unknown unit is still rewritten, so "milligrams per liter" comes back as
  // mgperl. Equivalents pass for a non-alkalinity entry as long as the compatibility check is off,
  // as meq/kgs shows. Messages spell the units out, as in mmol/kg water, while the stored form
  // stays mMol/kgw.
  const Case cases[] = {
      {"mg/L", 0, 0, "", 1, "mg/l", ""},
      {"milligrams/liter", 0, 0, "", 1, "mg/l", ""},
      {"ppm", 0, 0, "", 1, "mg/kgs", ""},
      {"mmol/kg water", 0, 0, "", 1, "mMol/kgw", ""},
      {"mg/kgH2O", 0, 0, "", 1, "mg/kgw", ""},
      {"umoles/L", 0, 0, "", 1, "uMol/l", ""},
      {"meq/kgs", 0, 0, "", 1, "meq/kgs", ""},
      {"milligrams per liter", 0, 0, "", 0, "mgperl", "Unknown unit, mgperl."},
      {"mg/kgw", 0, 1, "mMol/kgw", 1, "mg/kgw", ""},
      {"mg/l", 0, 1, "mMol/kgw", 0, "mg/l",
       "Units for master species, mg/L, are not compatible with default units, mmol/kg water."},
      {"mMol/kgw", 1, 1, "mMol/kgw", 1, "meq/kgw",
       "Alkalinity given in moles, assumed to be equivalents."},
      {"meq/l", 0, 1, "mg/l", 0, "meq/l", "Only alkalinity can be entered in equivalents."},
      {"meq/l", 1, 1, "mg/l", 1, "meq/l", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ReadEngine r;
    // The function changes its argument, so each call needs its own copy of the typed text.
    std::string units = c.typed;
    EXPECT_EQ(
        check_concentration_units(*r.e, units, c.alkalinity, c.compatible_check, c.defaults, 1),
        c.result);
    EXPECT_EQ(units, c.normal);
    const std::string message = c.message;
    if (message.empty()) {
      EXPECT_TRUE(r.messages.empty()) << r.all_errors();
    } else {
      // Both kinds are searched because the table holds both: taking moles of alkalinity as
      // equivalents is accepted with a warning, while other messages belong to refused units.
      EXPECT_TRUE(r.has_error(message) || r.has_warning(message)) << r.all_errors();
    }
    // Quiet mode reports nothing and gives the same answer.
    ReadEngine quiet;
    // The copy is taken from the typed text again, because units already holds the normal form and
    // would make the quiet run an easier one.
    std::string again = c.typed;
    EXPECT_EQ(
        check_concentration_units(*quiet.e, again, c.alkalinity, c.compatible_check, c.defaults, 0),
        c.result);
    EXPECT_TRUE(quiet.messages.empty());
  }
}

// Each of the 27 normal forms is its own normal form, whatever case it is typed in; only
// alkalinity may be given in equivalents.
TEST(ConcentrationUnits, EveryNormalFormIsKnown) {
  const char* units[] = {"Mol/l",   "mMol/l",   "uMol/l",   "g/l",    "mg/l",    "ug/l",
                         "Mol/kgs", "mMol/kgs", "uMol/kgs", "g/kgs",  "mg/kgs",  "ug/kgs",
                         "Mol/kgw", "mMol/kgw", "uMol/kgw", "g/kgw",  "mg/kgw",  "ug/kgw",
                         "eq/l",    "meq/l",    "ueq/l",    "eq/kgs", "meq/kgs", "ueq/kgs",
                         "eq/kgw",  "meq/kgw",  "ueq/kgw"};
  ReadEngine r;
  for (const char* u : units) {
    SCOPED_TRACE(u);
    // Lower case removes the capital of Mol, so mmol/l has to come back as mMol/l.
    std::string typed = to_lower(u);
    EXPECT_EQ(check_concentration_units(*r.e, typed, 0, 0, "", 1), 1);
    EXPECT_EQ(typed, u);
    const bool equivalents = std::string(u).find("eq") != std::string::npos;
    std::string for_calcium = u;
    // Each unit serves as its own default, so the amounts always agree and only the rule about
    // equivalents can refuse it.
    EXPECT_EQ(check_concentration_units(*r.e, for_calcium, 0, 1, u, 0), equivalents ? 0 : 1);
    std::string for_alkalinity = u;
    EXPECT_EQ(check_concentration_units(*r.e, for_alkalinity, 1, 1, u, 0), 1);
    // Alkalinity in moles is taken as equivalents; mass units stay.
    std::string alkalinity_units = u;
    // For example, mMol/l becomes meq/l, while mg/l contains no Mol and stays as it is.
    replace_first("Mol", "eq", alkalinity_units);
    EXPECT_EQ(for_alkalinity, alkalinity_units);
  }
  // The refusals above were asked for in quiet mode, so they must not show up here as errors.
  EXPECT_TRUE(r.errors().empty()) << r.all_errors();
}

// The order is name, value, units, then "as" formula or gfw, redox couple, phase or charge, and
// saturation index. What follows the value may be left out, so each word has to be recognised by
// its form: in "Ca 1.0 Calcite 0.5" Calcite is neither a unit nor a couple and is taken as the
// phase.
TEST(ConcentrationLine, PartsInTheirFixedOrder) {
  struct Case {
    const char* line;
    const char* description;
    double value;
    const char* units;  // nullptr: none given
    const char* as;
    double gfw;
    const char* redox;  // couple named by n_pe, nullptr for the default
    const char* equation;
    double si;
  };
  // Names are brought to one form as well: Fe(+2) becomes Fe(2), and the couple Fe(+3)/Fe(+2) is
  // stored with the lower state first as Fe(2)/Fe(3). The two words "kg water" count as part of a
  // single unit. A phase without a number would get index 0, as charge does.
  const Case cases[] = {
      {"Fe(+2) 1.5 mg/l as FeO", "Fe(2)", 1.5, "mg/l", "FeO", 0.0, nullptr, nullptr, 0.0},
      {"Ca 1.0 Calcite 0.5", "Ca", 1.0, nullptr, nullptr, 0.0, nullptr, "Calcite", 0.5},
      {"Na 2 charge", "Na", 2.0, nullptr, nullptr, 0.0, nullptr, "charge", 0.0},
      {"S(6) 96 mg/kg water gfw 96.06", "S(6)", 96.0, "mg/kgw", nullptr, 96.06, nullptr, nullptr,
       0.0},
      {"Fe 0.1 Fe(+3)/Fe(+2) Goethite -1", "Fe", 0.1, nullptr, nullptr, 0.0, "Fe(2)/Fe(3)",
       "Goethite", -1.0},
      {"N(5) 3 ppm pe", "N(5)", 3.0, "mg/kgs", nullptr, 0.0, "pe", nullptr, 0.0},
      {"Alkalinity 2.1 as HCO3 CO2(g) -3.5", "Alkalinity", 2.1, nullptr, "HCO3", 0.0, nullptr,
       "CO2(g)", -3.5},
      {"pH 7.2", "pH", 7.2, nullptr, nullptr, 0.0, nullptr, nullptr, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReadEngine r;
    auto sol = new_solution(*r.e);
    // The 0 is the entry of totals to fill, which is why the checks below look at totals[0].
    ASSERT_EQ(read_concentration_line(*r.e, sol.get(), 0, c.line), 1) << r.all_errors();
    const concentration_entry& t = sol->totals[0];
    EXPECT_EQ(*t.description, c.description);
    EXPECT_DOUBLE_EQ(t.input_conc, c.value);
    if (c.units == nullptr)
      EXPECT_EQ(t.units, nullptr);
    else
      EXPECT_EQ(*t.units, c.units);
    if (c.as == nullptr)
      EXPECT_EQ(t.as, nullptr);
    else
      EXPECT_EQ(*t.as, c.as);
    EXPECT_DOUBLE_EQ(t.gfw, c.gfw);
    if (c.redox == nullptr) {
      // Here -1 means that the line named no couple. When a whole block is read, the block's
      // default couple is filled in instead.
      EXPECT_EQ(t.n_pe, -1);
    } else {
      ASSERT_GE(t.n_pe, 0);
      EXPECT_EQ(*sol->redox_list[static_cast<std::size_t>(t.n_pe)].name, c.redox);
    }
    if (c.equation == nullptr)
      EXPECT_EQ(t.equation_name, nullptr);
    else
      EXPECT_EQ(*t.equation_name, c.equation);
    EXPECT_DOUBLE_EQ(t.phase_si, c.si);
  }
}

TEST(ConcentrationLine, Errors) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Each line breaks at a different part: name, value, gfw, saturation index and couple. The
  // couple fails because its two states belong to different elements, Fe and Mn.
  const Case cases[] = {
      {"1.0 mg/l", "No element or master species given for concentration input."},
      {"Ca much", "Concentration data error for ca in solution input."},
      {"Ca 1 gfw heavy", "Expecting gram formula weight."},
      {"Ca 1 Calcite high", "Expected saturation index."},
      {"Fe 1 Fe(3)/Mn(2)",
       "Redox couple must be two redox states of the same element, Fe(3)/Mn(2)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReadEngine r;
    // The count starts from zero so that the check for at least one error below speaks for this
    // line alone.
    r.e->messages.input_error_count = 0;
    auto sol = new_solution(*r.e);
    EXPECT_EQ(read_concentration_line(*r.e, sol.get(), 0, c.line), 0);
    EXPECT_TRUE(r.has_error(c.message)) << r.all_errors();
    EXPECT_GE(r.e->messages.input_error_count, 1);
  }
}

// Returns solution 1, so the block must be numbered 1 or carry no number, which counts as 1. The
// result is null if no such solution was stored. The position that find_solution can report is not
// used here.
solution* read_one(ReadEngine& r, const std::string& block) {
  r.read(block, 0);
  int index = -1;
  return find_solution(*r.e, 1, &index, 0);
}

TEST(SolutionBlock, KeywordLineAloneGivesTheStartValues) {
  ReadEngine r;
  r.read("SOLUTION 3-5 Lake water\nEND\n", 0);
  int index = -1;
  solution* s = find_solution(*r.e, 3, &index, 0);
  ASSERT_NE(s, nullptr);
  // The range 3-5 makes one record that is found under 3 and remembers 5 as its end.
  EXPECT_EQ(s->user_number_end, 5);
  EXPECT_EQ(s->description, "Lake water");
  EXPECT_DOUBLE_EQ(s->tc, 25.0);
  EXPECT_DOUBLE_EQ(s->ph, 7.0);
  EXPECT_DOUBLE_EQ(s->pe, 4.0);
  EXPECT_DOUBLE_EQ(s->mu, 1e-7);
  EXPECT_DOUBLE_EQ(s->ah2o, 1.0);
  EXPECT_DOUBLE_EQ(s->density, 1.0);
  EXPECT_DOUBLE_EQ(s->mass_water, 1.0);
  EXPECT_EQ(*s->units, "mMol/kgw");
  // The totals end with an entry whose description is null, so even a solution without
  // concentrations has a size of 1.
  ASSERT_EQ(s->totals.size(), 1u);
  EXPECT_EQ(s->totals[0].description, nullptr);  // only the end entry
  EXPECT_EQ(s->default_redox, 0);
  EXPECT_EQ(r.e->settings.use.solution_in, 1);
  EXPECT_EQ(r.e->settings.use.n_solution_user, 3);
}

TEST(SolutionBlock, OptionsAndTotals) {
  ReadEngine r;
  solution* s = read_one(r,
                         "SOLUTION 1 sea water\n"
                         "  -temp 12.5\n"
                         "  -units mg/l\n"
                         "  -density 1.023\n"
                         "  -redox O(0)/O(-2)\n"
                         "  pH 8.2 charge\n"
                         "  pe 8.45\n"
                         "  Ca 412.3\n"
                         "  Alkalinity 141.7 as HCO3\n"
                         "  Fe 0.002 ug/l Fe(3)/Fe(2)\n"
                         "  O(0) 1.0 O2(g) -0.7\n"
                         "  -isotope 13C -12.5 0.2\n"
                         "  34S 20.0\n"
                         "  -water 0.5\n");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(r.errors().empty()) << r.all_errors();
  EXPECT_DOUBLE_EQ(s->tc, 12.5);
  EXPECT_DOUBLE_EQ(s->density, 1.023);
  EXPECT_DOUBLE_EQ(s->ph, 8.2);
  EXPECT_DOUBLE_EQ(s->pe, 8.45);
  EXPECT_DOUBLE_EQ(s->mass_water, 0.5);
  EXPECT_EQ(*s->units, "mg/l");
  // pH adjusted to charge is a total "H(1)"; the plain pe line is no total.
  ASSERT_EQ(s->totals.size(), 6u);
  EXPECT_EQ(*s->totals[0].description, "H(1)");
  EXPECT_EQ(*s->totals[0].equation_name, "charge");
  EXPECT_EQ(*s->totals[1].description, "Ca");
  EXPECT_EQ(*s->totals[1].units, "mg/l");  // the solution's units
  EXPECT_EQ(*s->totals[2].description, "Alkalinity");
  EXPECT_EQ(*s->totals[2].as, "HCO3");
  EXPECT_EQ(*s->totals[3].units, "ug/l");
  EXPECT_EQ(*s->redox_list[static_cast<std::size_t>(s->totals[3].n_pe)].name, "Fe(2)/Fe(3)");
  EXPECT_EQ(*s->totals[4].equation_name, "O2(g)");
  EXPECT_DOUBLE_EQ(s->totals[4].phase_si, -0.7);
  EXPECT_EQ(s->totals[5].description, nullptr);
  // The default couple of the block goes to every total without its own.
  EXPECT_EQ(*s->redox_list[static_cast<std::size_t>(s->default_redox)].name, "O(-2)/O(0)");
  EXPECT_EQ(s->totals[1].n_pe, s->default_redox);
  // The 34S line has no option of its own and continues the -isotope list.
  ASSERT_EQ(s->count_isotopes, 2);
  // The isotope name is split at the end of its digits: 13C gives the number 13 and the element C.
  EXPECT_DOUBLE_EQ(s->isotopes[0].isotope_number, 13.0);
  EXPECT_EQ(*s->isotopes[0].elt_name, "C");
  EXPECT_DOUBLE_EQ(s->isotopes[0].ratio, -12.5);
  EXPECT_DOUBLE_EQ(s->isotopes[0].ratio_uncertainty, 0.2);
  EXPECT_EQ(*s->isotopes[1].elt_name, "S");
  // No uncertainty was typed for 34S, and this value marks that.
  EXPECT_DOUBLE_EQ(s->isotopes[1].ratio_uncertainty, -99999999.0);
}

TEST(SolutionBlock, PeFixedByAPhaseIsATotalOfE) {
  ReadEngine r;
  solution* s = read_one(r, "SOLUTION\n  -pe 12 O2(g) -0.68\n  -ph 6.5\n  Na 1\n");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(r.errors().empty()) << r.all_errors();
  EXPECT_DOUBLE_EQ(s->pe, 12.0);
  EXPECT_DOUBLE_EQ(s->ph, 6.5);
  // The total E, Na and the end entry. The -ph line names no phase or charge, so it only sets ph
  // and adds no total.
  ASSERT_EQ(s->totals.size(), 3u);
  EXPECT_EQ(*s->totals[0].description, "E");
  EXPECT_EQ(*s->totals[0].equation_name, "O2(g)");
  EXPECT_DOUBLE_EQ(s->totals[0].phase_si, -0.68);
  EXPECT_EQ(*s->totals[1].description, "Na");
}

TEST(SolutionBlock, ErrorsAreCountedAndTheBlockCompleted) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Each bad line stands alone between the keyword and a good Na line. The lines beginning with 13
  // carry no option, yet they are read as isotopes because they start with a number.
  const Case cases[] = {
      {"  Ca 1 mg/l",
       "Units for master species, mg/L, are not compatible with default units, mmol/kg water."},
      {"  Ca 1 meq/kgw", "Only alkalinity can be entered in equivalents."},
      {"  -units furlongs", "Unknown unit, furlongs."},
      {"  -water lots", "Expected numeric value for mass of water in solution."},
      {"  -isotope C13 1.0", "Expected isotope name to begin with an isotopic number."},
      {"  13 1.0", "Expecting element name."},
      {"  13C", "Expected numeric value for isotope ratio."},
      {"  13C 1.0 wide", "Expected numeric value for uncertainty in isotope ratio."},
      {"  -ph 7 Calcite high", "Expected saturation index."},
      {"  -colour blue", "Unknown input in SOLUTION keyword."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReadEngine r;
    solution* s = read_one(r, std::string("SOLUTION\n") + c.line + "\n  Na 1.0\n");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(r.has_error(c.message)) << r.all_errors();
    EXPECT_GE(r.e->messages.input_error_count, 1);
    // An isotope line that fails at any part must not leave a half-filled isotope behind.
    EXPECT_EQ(s->count_isotopes, 0);
    // The line after the error is still read and the list ended.
    const concentration_entry& last = s->totals[s->totals.size() - 2];
    // The last entry is the end mark, so the Na total is the one before it, whether or not the bad
    // line left an entry of its own.
    EXPECT_EQ(*last.description, "Na");
    EXPECT_EQ(s->totals.back().description, nullptr);
  }
}

TEST(SolutionBlock, TemperatureWithoutNumberAndRedefinition) {
  ReadEngine r;
  // A new keyword line ends the block before it, so no END is needed between the three. The word
  // warm is no number, and solution 1 keeps the default temperature.
  r.read("SOLUTION 2\n  -temp 30\n  Na 1\nSOLUTION 1\n  -temp warm\nSOLUTION 2\n  K 2\n", 0);
  int index = -1;
  solution* one = find_solution(*r.e, 1, &index, 0);
  ASSERT_NE(one, nullptr);
  EXPECT_DOUBLE_EQ(one->tc, 25.0);
  solution* two = find_solution(*r.e, 2, &index, 0);
  ASSERT_NE(two, nullptr);
  // The second definition of solution 2 gives no temperature, so 25 shows that the 30 of the first
  // was dropped with the rest of that record.
  EXPECT_DOUBLE_EQ(two->tc, 25.0);
  EXPECT_EQ(*two->totals[0].description, "K");
  // Three blocks but two numbers: the redefinition replaces solution 2 and adds nothing.
  EXPECT_EQ(r.e->entities.solutions.size(), 2u);
  EXPECT_EQ(r.e->settings.use.n_solution_user, 2);  // the first block of the read
}

}  // namespace
