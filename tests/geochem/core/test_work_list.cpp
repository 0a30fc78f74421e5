/*
 * Exercises the two scratch lists held in e.work: elts, which gathers elements with coefficients,
 * and trxn, which gathers the tokens and log K values of a reaction. Callers append scaled input,
 * combine equal entries, then copy the result out with an empty entry marking its end. Both lists
 * last between calls, so a test sets count to 0 to start afresh. They differ in combining: the
 * element list keeps a sum of zero, while the reaction drops it and holds its first token in
 * place.
 */
#include <gtest/gtest.h>

#include "geocore_test_util.h"

using kaldera::testing::CapturedEngine;
using namespace kaldera;

namespace {

// Builds an input reaction with one token more than given, left empty to mark the end of the list.
// Each species must be non-null, because its name is copied into the token.
std::unique_ptr<reaction> make_reaction(std::initializer_list<std::pair<species*, double>> tokens,
                                        std::initializer_list<double> logk = {}) {
  auto r = new_reaction(static_cast<int>(tokens.size()) + 1);
  int i = 0;
  for (auto [s, coef] : tokens) r->token[static_cast<std::size_t>(i++)] = {s, coef, s->name};
  i = 0;
  for (double k : logk) r->logk[i++] = k;
  return r;
}

TEST(ElementWorkList, CombineKeepsZeroSums) {
  CapturedEngine t;
  Engine& e = t.e;
  element* ca = element_store(e, "Ca");
  element* o = element_store(e, "O");
  elt_list_vector list = {{ca, 1.0}, {ca, -1.0}, {o, 3.0}, {}};
  // The empty last entry ends the input list and is not added, hence a count of 3.
  elt_list_add_scaled(e, list, 1.0);
  EXPECT_EQ(e.work.elts.count, 3);
  EXPECT_EQ(elt_list_combine(e), 1);
  ASSERT_EQ(e.work.elts.count, 2);
  EXPECT_EQ(e.work.elts.entries[0].elt, ca);
  EXPECT_EQ(e.work.elts.entries[0].coef, 0.0);
  EXPECT_EQ(e.work.elts.entries[1].coef, 3.0);

  e.work.elts.count = 0;
  EXPECT_EQ(elt_list_combine(e), 0);
  EXPECT_EQ(t.output.str(), "elt_list_combine: How did this happen?\n");
  // Even with nothing gathered, the copy holds its end entry.
  elt_list_vector only_end = elt_list_copy_combined(e);
  ASSERT_EQ(only_end.size(), 1u);
  EXPECT_EQ(only_end[0].elt, nullptr);
  EXPECT_EQ(elt_list_add_scaled(e, elt_list_vector{}, 2.0), 1);  // none adds nothing
  EXPECT_EQ(e.work.elts.count, 0);
}

TEST(ElementWorkList, CopyCombinedSortsAndGrows) {
  Engine e;
  element* o = element_store(e, "O");
  element* h = element_store(e, "H");
  element* c = element_store(e, "C");
  // More entries than the initial room of 15.
  for (int i = 0; i < 20; ++i) elt_list_append(e, i % 2 ? o : h, 0.5);
  elt_list_append(e, c, 1.0);
  // The 21 entries outgrow the first 15 places, and the list doubles once to 30.
  EXPECT_EQ(e.work.elts.capacity, 30);
  elt_list_vector out = elt_list_copy_combined(e);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].elt, c);
  EXPECT_EQ(out[1].elt, h);
  // Even values of i append H, so ten entries of 0.5 add up to 5; O gets the other ten.
  EXPECT_DOUBLE_EQ(out[1].coef, 5.0);
  EXPECT_EQ(out[2].elt, o);
  EXPECT_DOUBLE_EQ(out[2].coef, 5.0);
  EXPECT_EQ(out[3].elt, nullptr);
  elt_list_vector dup = elt_list_duplicate(out);
  EXPECT_EQ(dup.size(), out.size());
  EXPECT_EQ(dup[2].elt, o);
  EXPECT_TRUE(elt_list_duplicate(elt_list_vector{}).empty());
}

TEST(ElementWorkList, FormulaWeight) {
  Engine e;
  element_store(e, "Ca")->gfw = 40.08;
  element_store(e, "C")->gfw = 12.011;
  element_store(e, "O")->gfw = 15.999;
  element_store(e, "H")->gfw = 1.008;
  double w = 0.0;
  EXPECT_EQ(compute_formula_weight(e, "CaCO3", &w), 1);
  EXPECT_NEAR(w, 40.08 + 12.011 + 3 * 15.999, 1e-12);
  EXPECT_EQ(compute_formula_weight(e, "CaSO4:2H2O", &w), 0);  // S has no weight yet
  element_store(e, "S")->gfw = 32.06;
  // The 2 after the colon multiplies the whole water: 2 x 2 = 4 H, and 4 + 2 x 1 = 6 O.
  EXPECT_EQ(compute_formula_weight(e, "CaSO4:2H2O", &w), 1);
  EXPECT_NEAR(w, 40.08 + 32.06 + 6 * 15.999 + 4 * 1.008, 1e-12);  // gypsum 172.17
  // The unmatched parenthesis makes the formula invalid, which returns 0 just as a missing weight
  // does.
  EXPECT_EQ(compute_formula_weight(e, "Ca)", &w), 0);
}

class WorkReaction : public ::testing::Test {
 protected:
  CapturedEngine t;
  // e refers into t, and the species are stored through e, so the members must stay declared in
  // this order.
  Engine& e = t.e;
  species* a = species_store(e, "A", 0.0, 0);
  species* b = species_store(e, "B", 0.0, 0);
  species* c = species_store(e, "C", 0.0, 0);
};

TEST_F(WorkReaction, AddScalesCoefficientsNotTheFirstLogK) {
  auto r = make_reaction({{a, 1.0}, {b, -1.0}, {c, 2.0}}, {1.5, -3.0});
  work_reaction_add(e, r.get(), 2.0, 0);
  ASSERT_EQ(e.work.trxn.count, 3);
  EXPECT_EQ(e.work.trxn.logk[0], 1.5);  // copied unscaled into an empty reaction
  EXPECT_EQ(e.work.trxn.logk[1], -3.0);
  EXPECT_EQ(e.work.trxn.token[2].coef, 4.0);
  // The reaction is no longer empty, so log K now grows by the scaled value: 1.5 + 2 x 1.5 = 4.5.
  work_reaction_add(e, r.get(), 2.0, 0);
  EXPECT_EQ(e.work.trxn.logk[0], 4.5);  // then scaled
  EXPECT_EQ(e.work.trxn.count, 6);
  work_reaction_combine(e);
  // A(1) stays first; the second A merges with nothing before it and is kept.
  ASSERT_EQ(e.work.trxn.count, 4);
  EXPECT_EQ(e.work.trxn.token[0].s, a);
  EXPECT_EQ(e.work.trxn.token[1].s, a);
  EXPECT_EQ(e.work.trxn.token[2].s, b);
  EXPECT_EQ(e.work.trxn.token[2].coef, -4.0);
  EXPECT_EQ(e.work.trxn.token[3].coef, 8.0);
  // One place beyond the last token must stay free for the end token.
  EXPECT_GE(e.work.trxn.capacity, e.work.trxn.count + 1);
}

TEST_F(WorkReaction, CombineDropsNearZeroSums) {
  // The two C tokens add up to about -1e-6, which counts as zero, so both disappear.
  auto r = make_reaction({{a, -1.0}, {b, 1.0}, {c, 1.0}, {c, -1.000001}});
  work_reaction_add(e, r.get(), 1.0, 1);
  ASSERT_EQ(e.work.trxn.count, 2);
  EXPECT_EQ(e.work.trxn.token[0].s, a);
  EXPECT_EQ(e.work.trxn.token[1].s, b);
  // Two tokens are left as they are.
  e.work.trxn.count = 0;
  auto two = make_reaction({{a, -1.0}, {a, 1.0}});
  work_reaction_add(e, two.get(), 1.0, 1);
  EXPECT_EQ(e.work.trxn.count, 2);
}

TEST_F(WorkReaction, NamesOnlyTokensMergeByIdentity) {
  auto r = new_reaction(5);
  // Interning gives both tokens the same name pointer, which is what lets them merge without a
  // species.
  const std::string* x = string_intern(e, "X");
  r->token[0] = {a, -1.0, a->name};
  r->token[1] = {nullptr, 1.0, x};
  r->token[2] = {nullptr, 2.0, x};
  r->token[3] = {b, 1.0, b->name};
  work_reaction_add(e, r.get(), 1.0, 0);
  EXPECT_EQ(e.work.trxn.count,
            1);  // without names the list ends at the first token without species
  e.work.trxn.count = 0;
  // Here a token without a species is read as long as it has a name, so all four are added and the
  // two X tokens merge to 1 + 2 = 3.
  work_reaction_add_with_names(e, r.get(), 1.0, 1);
  ASSERT_EQ(e.work.trxn.count, 3);
  EXPECT_EQ(e.work.trxn.token[1].s, b);
  EXPECT_EQ(e.work.trxn.token[2].name, x);
  EXPECT_EQ(e.work.trxn.token[2].coef, 3.0);
}

TEST_F(WorkReaction, SwapMakesTheNamedSpeciesFirst) {
  // A + 2B = C as the association of C.
  auto r = make_reaction({{c, -1.0}, {a, 1.0}, {b, 2.0}}, {3.0, 1.0});
  work_reaction_add(e, r.get(), 1.0, 0);
  // B has the coefficient 2 and must become -1, so the whole reaction is divided by -2: log K goes
  // from 3 to -1.5, C from -1 to 0.5 and A from 1 to -0.5.
  ASSERT_EQ(work_reaction_swap(e, "B"), 1);
  EXPECT_EQ(e.work.trxn.token[0].s, b);
  EXPECT_EQ(e.work.trxn.token[0].coef, -1.0);
  EXPECT_DOUBLE_EQ(e.work.trxn.logk[0], -1.5);
  EXPECT_DOUBLE_EQ(work_reaction_find_coef(e, "C", 1), 0.5);
  EXPECT_DOUBLE_EQ(work_reaction_find_coef(e, "A", 0), -0.5);
  // The last argument is the index where the search starts; 3 lies past the last token, so nothing
  // is found.
  EXPECT_EQ(work_reaction_find_coef(e, "A", 3), 0.0);
  work_reaction_reverse_k(e);
  EXPECT_DOUBLE_EQ(e.work.trxn.logk[0], 1.5);
  reaction out;
  work_reaction_to_reaction(e, out);
  ASSERT_EQ(out.token.size(), 4u);
  EXPECT_EQ(out.token[0].s, b);
  EXPECT_EQ(out.token[3].s, nullptr);
  EXPECT_DOUBLE_EQ(out.logk[0], 1.5);

  t.clear();
  // A name that is not in the reaction counts as an input error, and the message lists the tokens,
  // still in the order the earlier swap left them.
  EXPECT_EQ(work_reaction_swap(e, "Z"), 0);
  EXPECT_EQ(e.messages.input_error_count, 1);
  EXPECT_EQ(
      t.output.str(),
      "ERROR: Could not find token in equation, Z.\n-1.000000\tB\t-0.500000\tA\t0.500000\tC\t\n");
}

TEST_F(WorkReaction, Print) {
  auto r = make_reaction({{a, -1.0}, {b, 2.0}}, {1.0});
  work_reaction_add(e, r.get(), 1.0, 0);
  work_reaction_print(e);
  std::string expect = "\tlog k data:\n\t\t1.000000\n";
  // Every log K place is printed, set or not: the one given above and six zeros.
  for (int i = 0; i < 6; ++i) expect += "\t\t0.000000\n";
  expect +=
      "\tReaction stoichiometry\n\t\tA                   \t     -1.00\n\t\tB                   \t  "
      "    2.00\n\n";
  EXPECT_EQ(t.output.str(), expect);
}

}  // namespace
