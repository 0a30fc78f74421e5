/*
 * Checks the helpers that the rest of the engine builds on: array growth by space, interned texts,
 * and the trimming, comparing and numeric functions. Interning keeps state in the engine, and
 * equal texts must go on giving the same pointer while its table grows. The editing functions
 * change the caller's string in place and return either a code or the new text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geocore_test_util.h"

using kaldera::testing::CapturedEngine;
using namespace kaldera;

namespace {

TEST(Space, GrowthRule) {
  struct Case {
    // An index that reaches the last place adds the capacity again, but at most 1000: 10 becomes
    // 20 and 1500 becomes 2500. Where that is still too small the size goes to index + 1, so index
    // 50 gives 51.
    int capacity, index, grown;
  } cases[] = {{10, 9, 20},        {10, 8, 10},  {1000, 999, 2000},
               {1500, 1499, 2500}, {10, 50, 51}, {10, 0, 10}};
  for (const Case& c : cases) {
    Engine e;
    std::vector<double> a;
    int capacity = c.capacity;
    // Index -1 asks for the first allocation at the given capacity, which has to come before a[0]
    // is written.
    space(e, a, -1, capacity);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(c.capacity));
    a[0] = 7.0;
    space(e, a, c.index, capacity);
    EXPECT_EQ(capacity, c.grown) << c.capacity << " " << c.index;
    EXPECT_GE(a.size(), static_cast<std::size_t>(c.index + 1));
    EXPECT_EQ(a[0], 7.0);  // contents kept
  }
}

TEST(Space, IllegalIndexIsFatal) {
  CapturedEngine t;
  std::vector<int> a;
  int capacity = 10;
  // -2 lies just below the special index -1 and ends the run; run_guarded turns that into a return
  // value of 1.
  EXPECT_EQ(run_guarded(t.e, [&] { space(t.e, a, -2, capacity); }), 1);
  EXPECT_EQ(t.screen.str(),
            "ERROR: Illegal argument to function space.\nERROR: Program terminating.\nStopping.\n");
}

TEST(Strings, InternReturnsOneCopy) {
  Engine e;
  std::string a = "Calcite";
  const std::string* p = string_intern(e, a);
  a[0] = 'X';  // the caller keeps its own text
  EXPECT_EQ(*p, "Calcite");
  EXPECT_EQ(string_intern(e, std::string_view("Calcite")), p);
  EXPECT_NE(string_intern(e, "calcite"), p);
  // The casts pick the overload, since a bare nullptr would fit both. A null gives null and adds
  // no entry, so the count below stays at the two spellings of calcite.
  EXPECT_EQ(string_intern(e, static_cast<const std::string*>(nullptr)), nullptr);
  EXPECT_EQ(string_intern(e, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(e.strings.count, 2);
  // Many texts: the table grows and every earlier pointer stays valid.
  std::vector<const std::string*> ptrs;
  for (int i = 0; i < 20000; ++i) ptrs.push_back(string_intern(e, "s" + std::to_string(i)));
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(*ptrs[i], "s" + std::to_string(i));
    ASSERT_EQ(string_intern(e, "s" + std::to_string(i)), ptrs[i]);
  }
}

TEST(Strings, Trimming) {
  struct Case {
    int which;  // 0 left, 1 right, 2 both
    const char* in;
    // 0 means there was nothing to trim, 1 that blanks were removed, and 2 that the text was empty
    // or all blank.
    int result;
    const char* out;
  } cases[] = {
      {1, "a   ", 1, "a"},    {1, "abc", 0, "abc"},     {1, "   ", 2, "   "},
      {1, "", 2, ""},         {0, " \tab ", 1, "ab "},  {0, "ab", 0, "ab"},
      {0, " \n ", 2, " \n "}, {2, "  x y  ", 1, "x y"}, {2, "xy", 0, "xy"},
      {2, "   ", 2, "   "},   {2, "x\r\n", 1, "x"},     {2, "\vq", 1, "q"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    int r = c.which == 0 ? trim_left(s) : c.which == 1 ? trim_right(s) : trim_both(s);
    EXPECT_EQ(r, c.result) << c.which << " '" << c.in << "'";
    if (c.result != 2) {
      EXPECT_EQ(s, c.out) << c.in;
    }
  }
  std::string all_blank = "   ";
  EXPECT_EQ(trim_both(all_blank), 2);
  EXPECT_EQ(all_blank, "   ");
}

TEST(Strings, EditsAndComparisons) {
  std::string line = "-pH = 7 = 8";
  EXPECT_EQ(replace_first("=", " ", line), 1);
  EXPECT_EQ(line, "-pH   7 = 8");
  EXPECT_EQ(replace_first("#", "", line), 0);
  std::string ws = " a\tb\nc d ";
  EXPECT_EQ(remove_whitespace(ws), "abcd");
  std::string up = "CaSO4";
  EXPECT_EQ(lowercase_in_place(up), "caso4");
  EXPECT_EQ(string_pad_right("ab", 5), "ab   ");
  EXPECT_EQ(string_pad_right("abcdef", 3), "abcdef");
  EXPECT_EQ(compare_nocase("Calcite", "CALCITE"), 0);
  EXPECT_EQ(compare_nocase("abc", "abd"), -1);
  EXPECT_EQ(compare_nocase("b", "A"), 1);
  EXPECT_EQ(compare_nocase("ab", "abc"), -1);
  EXPECT_EQ(compare_nocase_first("END", "end"), 0);
  EXPECT_NE(compare_nocase_first("end", "END"), 0);  // only the first is lowered
  auto dup = duplicate_string(&up);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(*dup, "caso4");
  EXPECT_EQ(duplicate_string(nullptr), nullptr);
}

TEST(Strings, Numbers) {
  Engine e;
  EXPECT_EQ(pow10_limited(e, -41.0), 0.0);
  // The exponent is capped at 3, so 3.5 gives exactly 1000. At the low end -40 is still
  // calculated, while -41 gives exactly zero.
  EXPECT_EQ(pow10_limited(e, 3.5), 1000.0);
  EXPECT_NEAR(pow10_limited(e, 2.0), 100.0, 1e-12);
  EXPECT_NEAR(pow10_limited(e, -40.0), 1e-40, 1e-52);
  // The tolerance is inclusive: a difference of 0.5 passes at 0.5.
  EXPECT_EQ(equal_within(1.0, 1.5, 0.5), 1);
  EXPECT_EQ(equal_within(1.0, 1.5, 0.25), 0);
  const double inf = std::numeric_limits<double>::infinity();
  // inf - inf is NaN, and comparisons with NaN are false, so no tolerance makes these equal.
  EXPECT_EQ(equal_within(inf, inf, 1.0), 0);
  EXPECT_EQ(equal_within(std::nan(""), 0.0, 1e300), 0);
  double d[4] = {1, 2, 3, 4};
  fill_zeros(e, d, 3);
  EXPECT_EQ(d[0] + d[1] + d[2], 0.0);
  EXPECT_EQ(d[3], 4.0);
}

}  // namespace
