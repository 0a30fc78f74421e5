// PHASES as read: a name line, an equation line and log K options on the last phase.
#include <gtest/gtest.h>

#include <string>

#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

TEST(ReadPhases, NameLineEquationLineAndOptions) {
  ReadEngine r;
  r.read(
      "PHASES\n"
      "  -log_k 99\n"  // before the first phase: ignored without a message
      "Calcite\n"
      "  CaCO3 = Ca+2 + CO3-2\n"
      "  -log_k -8.48\n"
      "  -analytical_expression 1.5 2\n"
      "CO2(g)\n"
      "  CO2(g) = CO2(aq)\n"
      "  -no_check\n"
      "Gypsum\n"
      "  CaSO4:2H2O = Ca+2 + SO4-2 + 2 H2O(l)\n"
      "Calcite\n"
      "  CaCO3 = CO3-2 + Ca+2\n"
      "  -log_k -8.3\n"
      "Orphan\n"
      "END\n");
  Engine& e = *r.e;
  EXPECT_TRUE(r.errors().empty()) << r.all_errors();
  ASSERT_EQ(e.db.phases.size(), 3u);  // the second Calcite replaced the first; Orphan dropped

  const phase* calcite = find_phase(e, "Calcite", nullptr, 0);
  ASSERT_NE(calcite, nullptr);
  EXPECT_EQ(*calcite->formula, "CaCO3");
  EXPECT_EQ(calcite->type, 4);
  EXPECT_DOUBLE_EQ(calcite->log_k_data[0], -8.3);
  EXPECT_DOUBLE_EQ(calcite->log_k_data[2], 0.0);  // from the first definition: gone
  ASSERT_EQ(calcite->rxn->token.size(), 4u);      // three tokens and the end
  EXPECT_EQ(calcite->rxn->token[0].s, nullptr);   // the phase itself
  EXPECT_DOUBLE_EQ(calcite->rxn->token[0].coef, -1.0);
  EXPECT_EQ(calcite->rxn->token[1].s, lookup_species(e, "CO3-2"));
  EXPECT_EQ(calcite->rxn->token[2].s, lookup_species(e, "Ca+2"));
  EXPECT_DOUBLE_EQ(lookup_species(e, "Ca+2")->charge, 2.0);  // created from the token

  const phase* gas = find_phase(e, "CO2(g)", nullptr, 0);
  ASSERT_NE(gas, nullptr);
  EXPECT_EQ(*gas->formula, "CO2");
  EXPECT_EQ(gas->check_equation, 0);
  EXPECT_NE(lookup_species(e, "CO2"), nullptr);  // "(aq)" removed
  EXPECT_EQ(lookup_species(e, "CO2(aq)"), nullptr);

  const phase* gypsum = find_phase(e, "Gypsum", nullptr, 0);
  ASSERT_NE(gypsum, nullptr);
  EXPECT_EQ(*gypsum->formula, "CaSO4:2H2O");
  EXPECT_DOUBLE_EQ(find_reaction_coef(gypsum->rxn.get(), "H2O"), 2.0);
  EXPECT_EQ(lookup_species(e, "H2O(l)"), nullptr);
}

TEST(ReadPhases, ErrorsAndOtherPhasesInTheEquation) {
  ReadEngine r;
  r.read(
      "PHASES\n"
      "Broken\n"
      "  CaCO3 Ca+2 + CO3-2\n"
      "  -log_k -1\n"  // no current phase after the failed equation: ignored
      "Dolomite2\n"
      "  CaMg(CO3)2 = Calcite(s) + Mg+2 + CO3-2\n"
      "  -log_k ten\n"
      "  -colour red\n");
  Engine& e = *r.e;
  EXPECT_TRUE(r.has_error("Parsing equation.")) << r.all_errors();
  EXPECT_TRUE(r.has_error("Expecting log k."));
  EXPECT_TRUE(r.has_error("Unknown input in PHASES keyword."));
  EXPECT_GT(e.messages.parse_error_count, 0);
  EXPECT_EQ(find_phase(e, "Broken", nullptr, 0), nullptr);
  const phase* dolomite = find_phase(e, "Dolomite2", nullptr, 0);
  ASSERT_NE(dolomite, nullptr);
  // The mineral named inside keeps its name and gets no species.
  bool named_only = false;
  for (const reaction_token& t : dolomite->rxn->token)
    if (t.s == nullptr && t.name != nullptr && *t.name == "Calcite(s)") named_only = t.coef == 1.0;
  EXPECT_TRUE(named_only);
  EXPECT_EQ(lookup_species(e, "Calcite(s)"), nullptr);
}

}  // namespace
