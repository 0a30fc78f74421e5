// Equation preparation: reactions rewritten in master species (Hess's law on the log K,
// phases inside phases, the substitution limit), master coefficients and weights, and a
// table of broken databases with the messages they give.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Loads small databases written out as text and compares the prepared reactions, coefficients and
// messages with values worked out by hand. The master, species and phase texts join into base,
// which tests load as it stands, extend at the end or damage through replaced(). Each load goes
// into a new ReadEngine, so the constant texts are all that the tests share. Most reaction checks
// read rxn_secondary, where logk[0] holds the log K and logk[1] the delta H, and use
// tokens_after_first() to compare the species without regard to order.
const std::string masters_text =
    "SOLUTION_MASTER_SPECIES\n"
    "E       e-     0    0      0\n"
    "H       H+     -1   1.008  1.008\n"
    "H(0)    H2     0    1.008\n"
    "H(1)    H+     -1   1.008\n"
    "O       H2O    0    16.00  16.00\n"
    "O(0)    O2     0    16.00\n"
    "O(-2)   H2O    0    16.00\n"
    "Ca      Ca+2   0    40.08  40.08\n"
    "Mg      Mg+2   0    24.305 24.305\n"
    "C       CO3-2  2.0  12.011 12.011\n"
    "C(4)    CO3-2  2.0  HCO3\n"
    "Alkalinity CO3-2 1.0 50.04 50.04\n";

// Master species need a reaction too, hence the lines that set a species equal to itself; dropping
// the one for Mg+2 is a broken case below. CaHCO3+ is written on HCO3-, which is no master, so
// reducing it takes a substitution.
const std::string species_text =
    "SOLUTION_SPECIES\n"
    "H+ = H+\n"
    "e- = e-\n"
    "H2O = H2O\n"
    "Ca+2 = Ca+2\n"
    "Mg+2 = Mg+2\n"
    "CO3-2 = CO3-2\n"
    "H2O = OH- + H+\n  -log_k -14.0\n"
    "2 H2O = O2 + 4 H+ + 4 e-\n  -log_k -86.0\n"
    "2 H+ + 2 e- = H2\n  -log_k -3.1\n"
    "CO3-2 + H+ = HCO3-\n  -log_k 10.329\n  -delta_h -14.9 kJ\n"
    "HCO3- + Ca+2 = CaHCO3+\n  -log_k 1.106\n";

const std::string phases_text =
    "PHASES\n"
    "Calcite\n  CaCO3 = Ca+2 + CO3-2\n  -log_k -8.48\n  -delta_h -9.61 kJ\n";

// Strings at namespace scope in one file are initialised in the order they are written, so the
// three parts must stay above this line.
const std::string base = masters_text + species_text + phases_text;

// Sums the coefficients by species name. Token 0 is the species or phase that the reaction
// describes and is left out; a null species ends the list.
std::map<std::string, double> tokens_after_first(const reaction& r) {
  std::map<std::string, double> out;
  for (std::size_t i = 1; i < r.token.size() && r.token[i].s != nullptr; ++i)
    out[*r.token[i].s->name] += r.token[i].coef;
  return out;
}

TEST(EquationPreparation, SpeciesLogKAddUpAlongTheSubstitutions) {
  ReadEngine db;
  ASSERT_EQ(db.load(base), 0) << db.all_errors();
  const species* s = lookup_species(*db.e, "CaHCO3+");
  // CaHCO3+ = Ca+2 + CO3-2 + H+ in masters, log K 1.106 + 10.329, delta H from HCO3- only.
  EXPECT_NEAR(s->rxn_secondary->logk[0], 11.435, 1e-12);
  EXPECT_NEAR(s->rxn_secondary->logk[1], -14.9, 1e-12);
  const std::map<std::string, double> expected{{"Ca+2", 1.0}, {"CO3-2", 1.0}, {"H+", 1.0}};
  EXPECT_EQ(tokens_after_first(*s->rxn_secondary), expected);
  // Alkalinity adds up over the masters: 2 for CO3-2, -1 for H+ and 0 for Ca+2 make 1.
  EXPECT_NEAR(s->alkalinity, 1.0, 1e-12);
  EXPECT_NEAR(s->carbonate_carbon, 1.0, 1e-12);
}

// A phase written on HCO3- and one written with another phase both end as calcite does.
TEST(EquationPreparation, PhasesFollowHessLawWhateverTheyAreWrittenIn) {
  ReadEngine db;
  // Taking HCO3- apart costs 10.329, so CalciteH ends at 1.849 - 10.329 = -8.48, the value of
  // Calcite. Dolomite2 names the phase Calcite(s) on its right side, which has to be replaced by
  // that phase's own reaction.
  const std::string extra =
      "PHASES\n"
      "CalciteH\n  CaCO3 + H+ = Ca+2 + HCO3-\n  -log_k 1.849\n"
      "Dolomite2\n  CaMg(CO3)2 = Calcite(s) + Mg+2 + CO3-2\n  -log_k -8.61\n";
  ASSERT_EQ(db.load(base + extra), 0) << db.all_errors();
  Engine& e = *db.e;
  const phase* calcite = find_phase(e, "Calcite", nullptr, 0);
  const phase* via_bicarbonate = find_phase(e, "CalciteH", nullptr, 0);
  EXPECT_NEAR(via_bicarbonate->rxn_secondary->logk[0], calcite->rxn_secondary->logk[0], 1e-12);
  EXPECT_NEAR(via_bicarbonate->rxn_secondary->logk[0], -8.48, 1e-12);
  EXPECT_EQ(tokens_after_first(*via_bicarbonate->rxn_secondary),
            tokens_after_first(*calcite->rxn_secondary));

  const phase* dolomite = find_phase(e, "Dolomite2", nullptr, 0);
  // The log K of both reactions add up to -17.09, and the carbonate of the calcite joins the one
  // already written, giving 2 CO3-2.
  EXPECT_NEAR(dolomite->rxn_secondary->logk[0], -8.61 - 8.48, 1e-12);
  // This reads rxn and not rxn_secondary: the other phase is already replaced in the phase's basic
  // reaction.
  EXPECT_NEAR(dolomite->rxn->logk[1], -9.61, 1e-12);  // delta H of the calcite added in
  const std::map<std::string, double> expected{{"Ca+2", 1.0}, {"CO3-2", 2.0}, {"Mg+2", 1.0}};
  EXPECT_EQ(tokens_after_first(*dolomite->rxn_secondary), expected);
}

TEST(EquationPreparation, MasterCoefficientsWeightsAndLinks) {
  ReadEngine db;
  ASSERT_EQ(db.load(base), 0) << db.all_errors();
  Engine& e = *db.e;
  // The coefficient is the number of atoms of the master's element in its species: one C in CO3-2,
  // one O in H2O, two H in H2.
  EXPECT_DOUBLE_EQ(find_master(e, "C(4)")->coef, 1.0);
  EXPECT_DOUBLE_EQ(find_master(e, "O(-2)")->coef, 1.0);
  EXPECT_DOUBLE_EQ(find_master(e, "H(0)")->coef, 2.0);
  EXPECT_DOUBLE_EQ(find_master(e, "Alkalinity")->coef, 0.0);  // no element Alkalinity in CO3-2
  // The weight was given as the formula HCO3, so it is summed from the elements: 1.008 + 12.011 +
  // 3 x 16 = 61.019.
  EXPECT_NEAR(find_master(e, "C(4)")->gfw, 1.008 + 12.011 + 48.0, 1e-9);
  const species* co3 = lookup_species(e, "CO3-2");
  // One species serves as primary master of C and as secondary master of C(4), so both links must
  // be set side by side.
  EXPECT_EQ(co3->primary, find_master(e, "C"));
  EXPECT_EQ(co3->secondary, find_master(e, "C(4)"));
  EXPECT_EQ(e.db.species_carbon_master, co3);
  element* c4 = nullptr;
  for (auto& elt : e.db.elements)
    if (*elt->name == "C(4)") c4 = elt.get();
  ASSERT_NE(c4, nullptr);
  EXPECT_EQ(c4->master_species, find_master(e, "C(4)"));
  EXPECT_EQ(c4->primary, find_master(e, "C"));
  // H2 is reduced to primary masters through its own reaction.
  const reaction* h2 = find_master(e, "H(0)")->rxn_primary.get();
  EXPECT_NEAR(h2->logk[0], -3.1, 1e-12);
  const std::map<std::string, double> expected{{"H+", 2.0}, {"e-", 2.0}};
  EXPECT_EQ(tokens_after_first(*h2), expected);
}

// A chain of complexes each built on the last: twenty substitutions are allowed.
TEST(EquationPreparation, SubstitutionLimitIsTwentyRounds) {
  // Writes a chain in which complex n is complex n-1 plus one Ca+2. The first, CaCO3, is written
  // on masters directly.
  auto chain = [](int length) {
    std::string text = "SOLUTION_SPECIES\nCa+2 + CO3-2 = CaCO3\n";
    std::string previous = "CaCO3";
    for (int n = 2; n <= length; ++n) {
      // Each added Ca+2 raises the charge by 2 from the neutral CaCO3, so n = 3 gives Ca3CO3+4.
      const std::string name = "Ca" + std::to_string(n) + "CO3+" + std::to_string(2 * (n - 1));
      text += previous + " + Ca+2 = " + name + "\n";
      previous = name;
    }
    return text;
  };
  {
    ReadEngine db;
    // Number 21 is written on number 20, and replacing numbers 20 down to 1 takes exactly twenty
    // rounds.
    EXPECT_EQ(db.load(base + chain(21)), 0) << db.all_errors();
    const species* last = lookup_species(*db.e, "Ca21CO3+40");
    ASSERT_NE(last, nullptr);
    // The coefficient shows that the reduction went all the way: each of the 21 links brought in
    // one Ca+2.
    EXPECT_NEAR(find_reaction_coef(last->rxn_secondary.get(), "Ca+2"), 21.0, 1e-12);
  }
  {
    ReadEngine db;
    // One more link needs a twenty-first round, so number 22 fails where number 21 still passed.
    EXPECT_GT(db.load(base + chain(22)), 0);
    EXPECT_TRUE(db.has_error("Could not reduce equation to secondary master species, Ca22CO3+42."))
        << db.all_errors();
    EXPECT_TRUE(db.has_error("Calculations terminating due to input errors."));
  }
}

// A database that names its hydrogen ion H3O+ gets the same counts as one with H+.
TEST(EquationPreparation, HydroniumDatabaseCountsHydrogen) {
  // H3O+ carries a water with it, so the reactions hold extra H2O to balance: O2 needs six waters
  // here instead of two.
  const std::string text =
      "SOLUTION_MASTER_SPECIES\n"
      "E e- 0 0 0\nH H3O+ -1 1.008 1.008\nH(0) H2 0 1.008\nH(1) H3O+ -1 1.008\n"
      "O H2O 0 16 16\nO(0) O2 0 16\nO(-2) H2O 0 16\nC CO3-2 2 12.011 12.011\nC(4) CO3-2 2 12.011\n"
      "SOLUTION_SPECIES\n"
      "H3O+ = H3O+\ne- = e-\nH2O = H2O\nCO3-2 = CO3-2\n"
      "2 H2O = OH- + H3O+\n  -log_k -14\n"
      "6 H2O = O2 + 4 H3O+ + 4 e-\n  -log_k -86\n"
      "2 H3O+ + 2 e- = H2 + 2 H2O\n  -log_k -3.1\n"
      "CO3-2 + H3O+ = HCO3- + H2O\n  -log_k 10.329\n";
  ReadEngine db;
  ASSERT_EQ(db.load(text), 0) << db.all_errors();
  Engine& e = *db.e;
  EXPECT_EQ(e.db.species_hydrogen_ion, lookup_species(e, "H3O+"));
  EXPECT_DOUBLE_EQ(lookup_species(e, "H2O")->hydrogen, 2.0);
  // The waters must cancel in the counts: OH- is 2 H2O less H3O+, so 4 - 3 = 1, and HCO3- is CO3-2
  // plus H3O+ less H2O, so 0 + 3 - 2 = 1.
  EXPECT_DOUBLE_EQ(lookup_species(e, "OH-")->hydrogen, 1.0);
  EXPECT_DOUBLE_EQ(lookup_species(e, "HCO3-")->hydrogen, 1.0);
  EXPECT_DOUBLE_EQ(lookup_species(e, "HCO3-")->alkalinity, 1.0);
}

// One damaged database and what it must report. The messages are those required; further errors do
// not fail the case, but the last one is checked against terminating.
struct Broken {
  const char* what;
  std::string text;
  std::vector<std::string> messages;  // an input line among them is quoted as read
  bool terminating;                   // ends with the summary message
};

// Changes the first occurrence of a piece of text, so the pattern must be long enough to hit the
// intended line first.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // If the base text changes and the pattern no longer fits, the case would load an undamaged
  // database; this failure names the pattern that was lost.
  EXPECT_NE(at, std::string::npos) << from;
  // Calling replace at npos would throw, hence the guard after a check that lets the function go
  // on.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(EquationPreparation, BrokenDatabasesGiveTheirMessages) {
  // SO4-2 is entered for S but not for a valence state of its own, while S(-2) makes sulfur a
  // redox element.
  const std::string sulfur_masters =
      "SOLUTION_MASTER_SPECIES\nS SO4-2 0 32.06 32.06\nS(-2) HS- 1 32.06\n"
      "SOLUTION_SPECIES\nSO4-2 = SO4-2\nSO4-2 + 9 H+ + 8 e- = HS- + 4 H2O\n"
      "  -log_k 33.62\n";
  // One fault can bring several messages: the extra H+ upsets both the element and the charge
  // balance, and the rejected Mg line leaves Mg without a master. The first two cases end without
  // the summary message.
  const std::vector<Broken> cases = {
      {"no water",
       "SOLUTION_MASTER_SPECIES\nE e- 0 0 0\nH H+ -1 1.008 1.008\nH(1) H+ -1 1.008\n"
       "SOLUTION_SPECIES\nH+ = H+\ne- = e-\n",
       {"H2O not defined."},
       false},
      {"both H+ and H3O+",
       base + "SOLUTION_SPECIES\nH+ + H2O = H3O+\n",
       {"Can not define both H+ and H3O+ in solution_species."},
       false},
      {"unbalanced equation",
       replaced(base, "CO3-2 + H+ = HCO3-", "CO3-2 + 2 H+ = HCO3-"),
       {"Equation does not balance for element, H.", "Equation is not charge balanced.",
        "Equation for species HCO3- does not balance."},
       true},
      {"redox element without secondary master",
       base + sulfur_masters,
       {"Every primary master species for a redox element\n\tmust also be a secondary master "
        "species.\n\t"
        "SO4-2 is the primary master species for element S.\n\tAnother entry in "
        "SOLUTION_MASTER_SPECIES is "
        "needed.\n\tDefine species SO4-2 as a secondary master species for a valence state.\n\tFor "
        "example: "
        "\n\tS(0)\tSO4-2 alk gfw"},
       true},
      {"bad number", replaced(base, "-log_k 10.329", "-log_k ten"), {"Expecting log k."}, true},
      {"bad alkalinity",
       replaced(base, "Mg      Mg+2   0 ", "Mg      Mg+2   zero "),
       {"Expected alkalinity for master species, Mg, in master species input.",
        "No master species for element Mg."},
       true},
      {"unknown option",
       replaced(base, "  -log_k -14.0\n", "  -log_k -14.0\n  -frobnicate 2\n"),
       {"Unknown option.", "Unknown input in SPECIES keyword.", "  -frobnicate 2"},
       true},
      {"two elements in a master name",
       masters_text + "CaMg Ca+2 0 40.08 40.08\n" + species_text + phases_text,
       {"Element or valence name in SOLUTION_MASTER_SPECIES should include only one element, "
        "CaMg."},
       true},
      {"species without a reaction",
       replaced(base, "Mg+2 = Mg+2\n", ""),
       {"Reaction for species has not been defined, Mg+2."},
       true},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.what);
    ReadEngine db;
    EXPECT_GT(db.load(c.text), 0);
    for (const std::string& m : c.messages)
      EXPECT_TRUE(db.has_error(m)) << m << "\n got:\n" << db.all_errors();
    const std::vector<std::string> errors = db.errors();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was
    // reported.
    ASSERT_FALSE(errors.empty());
    // Comparing the two truth values tests both directions: the summary must come last where it is
    // expected and must not where it isn't.
    EXPECT_EQ(errors.back() == "Calculations terminating due to input errors.", c.terminating)
        << errors.back();
  }
}

}  // namespace
