// Named log K expressions: one form per set, nested additions resolved once, cycles
// stopped, and the expressions added to species and phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Works on a local copy, so a literal can be passed although lookup_logk is given a modifiable
// string. Callers use the result without a null check, so ask only for names that the test's own
// text defines.
logk* named(Engine& e, const std::string& name) {
  std::string key = name;
  return lookup_logk(e, key);
}

// One nonzero value among slots 2 to 6 selects the analytical form, and slots 0 and 1 are then
// cleared: 2.5 and -10 vanish in the second set. With those slots all zero, log K and delta H pass
// through unchanged.
TEST(ChooseLogKForm, AnalyticalWinsOverLogKAndDeltaH) {
  const double plain[7] = {2.5, -10.0, 0, 0, 0, 0, 0};
  const double analytic[7] = {2.5, -10.0, 1.0, 0, 3.0, 0, 0};
  double out[7];
  choose_logk_form(plain, out);
  EXPECT_EQ(std::vector<double>(out, out + 7), (std::vector<double>{2.5, -10.0, 0, 0, 0, 0, 0}));
  choose_logk_form(analytic, out);
  EXPECT_EQ(std::vector<double>(out, out + 7), (std::vector<double>{0, 0, 1.0, 0, 3.0, 0, 0}));
}

// Outer refers to Inner and Analytic before they are defined, so names can be resolved only after
// the whole text is read. An -add_logk without a number has the coefficient 1.
TEST(NamedExpressions, ForwardReferencesMixedFormsAndCase) {
  ReadEngine r;
  ASSERT_EQ(r.load(kaldera::dbtest::shipped_database_text() +
                   "NAMED_EXPRESSIONS\n"
                   "Outer\n  -log_k 1.0\n  -add_logk INNER 2.0\n  -add_logk analytic\n"
                   "inner\n  -log_k 0.5\n  -delta_h 4.0 kJ\n  -add_logk Deepest -1\n"
                   "Deepest\n  -log_k 0.25\n"
                   "Analytic\n  -analytical_expression 1.0 0.01 -100\n"),
            0)
      << r.all_errors();
  Engine& e = *r.e;
  const logk* deepest = named(e, "deepest");
  const logk* inner = named(e, "Inner");
  const logk* outer = named(e, "outer");
  EXPECT_EQ(deepest->done, 1);
  EXPECT_EQ(inner->done, 1);
  // Deepest enters with the coefficient -1: 0.5 - 0.25 = 0.25. It has no delta H, so the 4.0 kJ of
  // Inner stay as they are.
  EXPECT_DOUBLE_EQ(inner->log_k[0], 0.5 - 0.25);
  EXPECT_DOUBLE_EQ(inner->log_k[1], 4.0);
  // Outer = 1.0 + 2 x Inner + Analytic: both forms carried in the sum.
  EXPECT_DOUBLE_EQ(outer->log_k[0], 1.0 + 2.0 * 0.25);
  // Outer has no delta H of its own; this is 2 x 4.0 kJ from Inner.
  EXPECT_DOUBLE_EQ(outer->log_k[1], 8.0);
  EXPECT_DOUBLE_EQ(outer->log_k[2], 1.0);
  EXPECT_DOUBLE_EQ(outer->log_k[3], 0.01);
  EXPECT_DOUBLE_EQ(outer->log_k[4], -100.0);
  // Inner was resolved once: preparing again from the sets as read gives the same.
  prepare_named_expressions(e);
  EXPECT_DOUBLE_EQ(named(e, "outer")->log_k[0], 1.5);
}

TEST(NamedExpressions, CyclesAndMissingNamesAreErrors) {
  ReadEngine r;
  EXPECT_GT(r.load(kaldera::dbtest::shipped_database_text() +
                   "NAMED_EXPRESSIONS\n"
                   "Ping\n  -log_k 1\n  -add_logk pong\n"
                   "Pong\n  -log_k 1\n  -add_logk ping\n"
                   "Lonely\n  -log_k 1\n  -add_logk nowhere\n"),
            0);
  const std::vector<std::string> errors = r.errors();
  // The two counts are added because the test leaves open which expression of the loop is named in
  // the message.
  EXPECT_EQ(
      std::count(errors.begin(), errors.end(), "Circular definition of named_logk? ping\n") +
          std::count(errors.begin(), errors.end(), "Circular definition of named_logk? pong\n"),
      2)
      << r.all_errors();
  EXPECT_TRUE(r.has_error("Could not find named temperature expression, nowhere\n"));
  EXPECT_TRUE(r.has_error("Calculations terminating due to input errors."));
  // An expression that could not be resolved keeps done at 0, both in a loop and with a missing
  // name.
  EXPECT_EQ(named(*r.e, "ping")->done, 0);
  EXPECT_EQ(named(*r.e, "lonely")->done, 0);
}

// Species and phases add the resolved expressions to their own log K.
TEST(NamedExpressions, AddedToSpeciesAndPhases) {
  ReadEngine r;
  const std::string text =
      kaldera::dbtest::shipped_database_text() +
      "NAMED_EXPRESSIONS\n"
      "Log_k_offset\n  -log_k 0.2\n  -delta_h 1.0 kJ\n"
      "Temperature_fit\n  -analytical_expression 1 2 3 4 5\n"
      "SOLUTION_SPECIES\n"
      "Ca+2 + Cl- = CaCl+\n  -log_k 0.4\n  -add_logk log_k_offset 2\n  -add_constant -0.1\n"
      "PHASES\n"
      "Fitted\n  CaCO3 = Ca+2 + CO3-2\n  -log_k -8.0\n  -add_logk temperature_fit 0.5\n"
      "Missing\n  CaCO3 = Ca+2 + CO3-2\n  -add_logk nothing_by_this_name\n";
  // Errors are expected because of the phase Missing, but CaCl+ and Fitted must still be worked
  // out in the same load.
  EXPECT_GT(r.load(text), 0);
  EXPECT_TRUE(r.has_error("Could not find named temperature expression, nothing_by_this_name\n"))
      << r.all_errors();
  Engine& e = *r.e;
  const species* cacl = lookup_species(e, "CaCl+");
  // 0.4 + 2 x 0.2 - 0.1 = 0.7.
  EXPECT_NEAR(cacl->rxn->logk[0], 0.4 + 2 * 0.2 - 0.1,
              1e-12);  // the constant adds log K 1.0 x -0.1
  // The reaction gives no delta H, so 2 x 1.0 kJ from the named expression is the whole value.
  EXPECT_NEAR(cacl->rxn->logk[1], 2.0, 1e-12);
  const phase* fitted = find_phase(e, "Fitted", nullptr, 0);
  // Half of the coefficients 1 to 5 go into slots 2 to 6, while the phase keeps its own -8.0 in
  // slot 0. Adding does not reduce the sum to one form as choose_logk_form does.
  const double expected[7] = {-8.0, 0.0, 0.5, 1.0, 1.5, 2.0, 2.5};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(fitted->rxn->logk[i], expected[i], 1e-12) << i;
}

}  // namespace
