// SOLUTION_MASTER_SPECIES and SOLUTION_SPECIES as read, before any preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Compares names by content and returns a borrowed pointer, which the engine still owns. It gives
// nullptr when no master has that name, so the callers assert on the result before they use it.
master* master_named(Engine& e, const std::string& name) {
  for (auto& m : e.db.masters)
    if (*m->elt->name == name) return m.get();
  return nullptr;
}

// The four lines differ in shape on purpose: Ca fills all five columns, the valence state Fe(+3)
// stops after the fourth, the electron has zero weights, and C(4) gives a formula where the others
// give a number.
TEST(ReadMasterSpecies, AcceptedLines) {
  ReadEngine r;
  r.read(
      "SOLUTION_MASTER_SPECIES\n"
      "Ca     Ca+2    0.0   40.08   40.08\n"
      "Fe(+3) Fe+3    -2.0  55.847\n"
      "E      e-      0     0\n"
      "C(4)   CO3-2   2.0   HCO3\n");
  Engine& e = *r.e;
  EXPECT_TRUE(r.errors().empty()) << r.all_errors();
  // Four lines give exactly four masters, so reading Fe(+3) or C(4) does not create a plain Fe or
  // C master on the side.
  ASSERT_EQ(e.db.masters.size(), 4u);

  master* ca = master_named(e, "Ca");
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->primary, 1);
  EXPECT_DOUBLE_EQ(ca->gfw, 40.08);
  EXPECT_DOUBLE_EQ(ca->elt->gfw, 40.08);
  // This compares pointers: the master has to share the species record that lookup returns. No
  // SOLUTION_SPECIES block was read, so the charge of 2 can only come from the name Ca+2.
  EXPECT_EQ(ca->s, lookup_species(e, "Ca+2"));
  EXPECT_DOUBLE_EQ(ca->s->charge, 2.0);

  master* fe3 = master_named(e, "Fe(3)");  // "(+" is written "("
  ASSERT_NE(fe3, nullptr);
  EXPECT_EQ(fe3->primary, 0);
  EXPECT_DOUBLE_EQ(fe3->alkalinity, -2.0);
  EXPECT_DOUBLE_EQ(fe3->elt->gfw, 0.0);  // a valence state sets no element weight

  master* electron = master_named(e, "E");
  ASSERT_NE(electron, nullptr);
  EXPECT_EQ(electron->primary, 1);
  EXPECT_EQ(electron->s, lookup_species(e, "e-"));

  master* c4 = master_named(e, "C(4)");
  ASSERT_NE(c4, nullptr);
  // The fourth column of the C(4) line is text, not a number, so it is kept as a formula from
  // which a weight can be worked out later.
  ASSERT_NE(c4->gfw_formula, nullptr);
  EXPECT_EQ(*c4->gfw_formula, "HCO3");
}

TEST(ReadMasterSpecies, RejectedLinesAreDroppedWhole) {
  struct Case {
    const char* line;
    const char* message;
    // True when the line also raises parse_error_count and is quoted in the messages; false when
    // only an input error is expected.
    bool parse_error;
  };
  // The tokens +40 and nan are both refused although strtod would accept them, so a plain strtod
  // call cannot replace the reader's number check. The line without a fifth column fails because
  // Ca is a primary master; Fe(+3) above may leave it out.
  const Case cases[] = {
      {"ca Ca+2 0 40.08 40.08", "Reading element for master species.", true},
      {"Ca ca+2 0 40.08 40.08", "Reading master species name.", true},
      {"Ca Ca+2 x 40.08 40.08",
       "Expected alkalinity for master species, Ca, in master species input.", false},
      {"Ca Ca+2 0 +40 40.08",
       "Expected gram formula weight for master species, Ca, in master species input.", false},
      {"Ca Ca+2 0 40.08", "Expected gram formula weight for element, Ca.", false},
      {"Ca Ca+2 0 40.08 nan", "Expected gram formula weight for element, Ca.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReadEngine r;
    // The valid Na line after the bad one shows that reading goes on after a rejection. Each case
    // has its own engine, so error counts and masters do not carry over.
    r.read(std::string("SOLUTION_MASTER_SPECIES\n") + c.line + "\nNa Na+ 0 22.99 22.99\n");
    EXPECT_TRUE(r.has_error(c.message)) << r.all_errors();
    if (c.parse_error) {
      EXPECT_TRUE(r.has_error(c.line)) << "the line is quoted";
    }
    // Checks both directions: a case marked false must leave parse_error_count at zero.
    EXPECT_EQ(r.e->messages.parse_error_count > 0, c.parse_error);
    EXPECT_GE(r.e->messages.input_error_count, 1);
    ASSERT_EQ(r.e->db.masters.size(), 1u);  // only the good line
    EXPECT_EQ(*r.e->db.masters[0]->elt->name, "Na");
  }
}

TEST(ReadSolutionSpecies, SpecialSpeciesAndActivityDefaults) {
  ReadEngine r;
  r.read(
      "SOLUTION_SPECIES\n"
      "H+ = H+\n"
      "e- = e-\n"
      "H2O = H2O\n"
      "2 H+ + 2 e- = H2\n"
      "  -log_k -3.1\n"
      "CO3-2 + H+ = HCO3-\n"
      "  -log_k 10.329\n"
      "  -delta_h -3.561 kcal\n"
      "  -gamma 5.4 0.0\n"
      "  -dw 1.18e-9\n"
      "CO3-2 + 2 H+ = CO2 + H2O\n"
      "  -mole_balance C(4)O2\n"
      "  -llnl_gamma 3.0\n");
  Engine& e = *r.e;
  EXPECT_TRUE(r.errors().empty()) << r.all_errors();
  const species* h = lookup_species(e, "H+");
  const species* electron = lookup_species(e, "e-");
  const species* water = lookup_species(e, "H2O");
  // The engine keeps direct pointers to H+, e-, H2O and H2. They must be the same records that
  // lookup finds, not copies.
  EXPECT_EQ(e.db.species_hydrogen_ion, h);
  EXPECT_EQ(h->species_type, 1);
  EXPECT_EQ(e.db.species_electron, electron);
  EXPECT_EQ(electron->species_type, 3);
  EXPECT_EQ(electron->activity_model, 3);
  EXPECT_EQ(e.db.species_water, water);
  EXPECT_EQ(water->species_type, 2);
  EXPECT_EQ(water->activity_model, 3);
  EXPECT_EQ(e.db.species_h2_aq, lookup_species(e, "H2"));

  const species* h2 = lookup_species(e, "H2");  // uncharged default
  // No -gamma was given for H2, so these are the defaults of a species without charge: b is 0.1
  // under model 0.
  EXPECT_DOUBLE_EQ(h2->activity_b, 0.1);
  EXPECT_EQ(h2->activity_model, 0);
  EXPECT_DOUBLE_EQ(h2->log_k_data[0], -3.1);
  EXPECT_DOUBLE_EQ(h2->hydrogen, 2.0);

  const species* hco3 = lookup_species(e, "HCO3-");
  // The -gamma option moves the species from its default to model 2; -llnl_gamma below selects
  // model 7 and stores its single number in activity_a.
  EXPECT_EQ(hco3->activity_model, 2);
  EXPECT_DOUBLE_EQ(hco3->activity_a, 5.4);
  // The enthalpy is converted from kcal to kJ as it is read: -3.561 * 4.184 = -14.899.
  EXPECT_NEAR(hco3->log_k_data[1], -3.561 * 4.184, 1e-12);
  EXPECT_EQ(hco3->delta_h_units, 0);
  EXPECT_DOUBLE_EQ(hco3->diffusion_coefficient, 1.18e-9);
  EXPECT_DOUBLE_EQ(hco3->carbon, 1.0);
  EXPECT_DOUBLE_EQ(hco3->oxygen, 3.0);
  // Association: the defined species first with -1, the reactants after it.
  ASSERT_GE(hco3->rxn->token.size(), 3u);
  EXPECT_EQ(hco3->rxn->token[0].s, hco3);
  EXPECT_DOUBLE_EQ(hco3->rxn->token[0].coef, -1.0);
  EXPECT_DOUBLE_EQ(find_reaction_coef(hco3->rxn.get(), "CO3-2"), 1.0);
  EXPECT_DOUBLE_EQ(find_reaction_coef(hco3->rxn.get(), "H+"), 1.0);

  // CO2 is the species being defined because it stands first after the equals sign; H2O after it
  // is only part of the reaction.
  const species* co2 = lookup_species(e, "CO2");
  EXPECT_EQ(co2->activity_model, 7);
  EXPECT_DOUBLE_EQ(co2->activity_a, 3.0);
  ASSERT_NE(co2->mole_balance_formula, nullptr);
  EXPECT_EQ(*co2->mole_balance_formula, "C(4)O2");
  ASSERT_FALSE(co2->mole_balance_elements.empty());
  // The mole balance formula keeps the valence state, so its element list starts with C(4) and not
  // with C.
  EXPECT_EQ(*co2->mole_balance_elements[0].elt->name, "C(4)");
}

TEST(ReadSolutionSpecies, OptionsWithoutReactionAndWarnings) {
  ReadEngine r;
  r.read(
      "SOLUTION_SPECIES\n"
      "  -log_k 1.0\n"
      "Na+ + Cl- = NaCl\n"
      "  -gamma 5.0\n"
      "  -llnl_gamma\n"
      "Na+ + Cl- NaCl\n"
      "  -log_k 2.0\n"
      "  -no_such_option\n");
  Engine& e = *r.e;
  EXPECT_TRUE(r.has_error("No reaction defined before option, log_k.")) << r.all_errors();
  EXPECT_TRUE(r.has_warning("Expecting 2 activity-coefficient parameters, a and b."));
  EXPECT_TRUE(r.has_warning("Expecting activity-coefficient parameter, a."));
  EXPECT_TRUE(r.has_error("Parsing equation."));
  // After the failed equation there is no current species: the option is an error.
  const std::vector<std::string> errors = r.errors();
  // One error comes from the -log_k ahead of any equation, the other from the -log_k after the
  // equation that lacks its equals sign.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "No reaction defined before option, log_k."),
            2);
  EXPECT_TRUE(r.has_error("Unknown input in SPECIES keyword."));
  EXPECT_GT(e.messages.parse_error_count, 0);
  const species* nacl = lookup_species(e, "NaCl");
  EXPECT_DOUBLE_EQ(nacl->activity_a, 5.0);  // the value read is kept
  // Neither stray -log_k value, 1.0 or 2.0, may end up on NaCl, the one species that was defined
  // properly.
  EXPECT_DOUBLE_EQ(nacl->log_k_data[0], 0.0);
}

TEST(ReadSolutionSpecies, RedefinitionReplacesTheRecord) {
  ReadEngine r;
  r.read(
      "SOLUTION_SPECIES\n"
      "Na+ + Cl- = NaCl\n  -log_k 1.0\n  -gamma 4.0 0.1\n  -no_check\n"
      "Na+ + Cl- = NaCl\n  -log_k -0.5\n");
  // The second definition gives only -log_k, so what the first one set through -gamma and
  // -no_check must fall back to the defaults, not survive from the old record.
  const species* nacl = lookup_species(*r.e, "NaCl");
  EXPECT_DOUBLE_EQ(nacl->log_k_data[0], -0.5);
  EXPECT_EQ(nacl->activity_model, 0);
  EXPECT_DOUBLE_EQ(nacl->activity_a, 0.0);
  EXPECT_EQ(nacl->check_equation, 1);
  // Lookup by name would return one record even if an old one were left in the list, so the list
  // itself is counted.
  int count = 0;
  for (auto& s : r.e->db.species_list)
    if (*s->name == "NaCl") ++count;
  EXPECT_EQ(count, 1);
}

}  // namespace
