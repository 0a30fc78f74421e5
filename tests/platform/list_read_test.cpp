/*
 * Checks list-directed reading: text records go in, typed targets are filled in order, and the
 * returned status tells a filled list from a bad value or from records that ran out. The first
 * three tests pass records as strings in memory; the last two write a scratch file and read it
 * through an open unit. Some targets start at -1, so an item the read left alone can be told from
 * one it assigned.
 */
#include "platform/list_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/units.h"
#include "platform_test_util.h"

namespace korva {
namespace {

TEST(ListRead, SeparatorsNullsRepeatsAndSlash) {
  // Blanks, commas and line ends separate; ",," is a null (value unchanged).
  std::vector<double> v(9, -1.0);
  // The first record fills slots 0 to 3, with slot 2 a null; the empty record adds nothing; 3*7.25
  // fills slots 4 to 6, and 2* is two nulls for slots 7 and 8.
  std::vector<std::string> recs{"  1.5, 2  ,,4", "", "3*7.25 2*", "9 / 10", "never"};
  ReadTarget t[] = {std::span<double>(v)};
  std::size_t used = 0;
  ASSERT_EQ(read_list(recs, t, &used), ReadStatus::Ok);
  EXPECT_EQ(v, (std::vector<double>{1.5, 2, -1, 4, 7.25, 7.25, 7.25, -1, -1}));
  // The empty record counts as consumed. All nine slots are settled after the third record, so "9
  // / 10" is not reached.
  EXPECT_EQ(used, 3u);

  // "/" ends the read and leaves the rest of the list unchanged.
  std::vector<std::int32_t> n(4, -1);
  std::vector<std::string> recs2{"1 2 / 3 4"};
  ReadTarget t2[] = {std::span<std::int32_t>(n)};
  ASSERT_EQ(read_list(recs2, t2), ReadStatus::Ok);
  EXPECT_EQ(n, (std::vector<std::int32_t>{1, 2, -1, -1}));

  // A leading comma is a null; a comma before a line end is just a separator.
  std::vector<std::int32_t> m(3, -1);
  std::vector<std::string> recs3{",5,", "6"};
  ReadTarget t3[] = {std::span<std::int32_t>(m)};
  ASSERT_EQ(read_list(recs3, t3), ReadStatus::Ok);
  EXPECT_EQ(m, (std::vector<std::int32_t>{-1, 5, 6}));
}

TEST(ListRead, MixedTypesQuotesAndLogicals) {
  std::string tag, name;
  std::int32_t k = 0;
  double d = 0;
  float f = 0;
  // Each logical starts at the opposite of its expected value, so one that is never assigned fails
  // the test.
  bool a = false, b = true, c = false;
  std::vector<std::string> recs{"'QUOR4.00.00' 3 1.5D+03 -2.5e-1", "\"it\"\"s\" .TRUE. f t"};
  ReadTarget t[] = {&tag, &k, &d, &f, &name, &a, &b, &c};
  ASSERT_EQ(read_list(recs, t), ReadStatus::Ok);
  EXPECT_EQ(tag, "QUOR4.00.00");
  EXPECT_EQ(k, 3);
  EXPECT_EQ(d, 1500.0);
  EXPECT_EQ(f, -0.25f);
  EXPECT_EQ(name, "it\"s");
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
  EXPECT_TRUE(c);

  // Quotes keep blanks, commas and slashes; '' is one quote; an unquoted word is text too.
  std::string q1, q2;
  std::vector<std::string> recs2{"'a, b/c ''d''' THKSAT"};
  ReadTarget t2[] = {&q1, &q2};
  ASSERT_EQ(read_list(recs2, t2), ReadStatus::Ok);
  EXPECT_EQ(q1, "a, b/c 'd'");
  EXPECT_EQ(q2, "THKSAT");
}

TEST(ListRead, ErrorsAndEnd) {
  struct Bad {
    const char* text;
    int kind;  // 0 int, 1 double, 2 bool
  };
  // 3000000000 is above the int32 limit of 2147483647, '7' is quoted text rather than a number,
  // and 0*5 has a repeat count of zero.
  const Bad bad[] = {{"1.5", 0},   {"1e3", 0}, {"x", 0}, {"3000000000", 0}, {"abc", 1},
                     {"1.2.3", 1}, {"'7'", 1}, {"-", 1}, {"yes", 2},        {"0*5", 0}};
  for (const auto& b : bad) {
    std::int32_t i = 0;
    double d = 0;
    bool l = false;
    std::vector<std::string> recs{b.text};
    // Each arm is wrapped in ReadTarget because the three pointer types have no common type for
    // the conditional.
    ReadTarget t[] = {b.kind == 0 ? ReadTarget{&i} : b.kind == 1 ? ReadTarget{&d} : ReadTarget{&l}};
    EXPECT_EQ(read_list(recs, t), ReadStatus::Error) << b.text;
  }
  std::vector<double> v(3);
  ReadTarget t[] = {std::span<double>(v)};
  // Two values for three slots: the blank record supplies nothing, so the read runs out and gives
  // End, not Error.
  std::vector<std::string> two{"1 2", "   "};
  EXPECT_EQ(read_list(two, t), ReadStatus::End);
  std::vector<std::string> none;
  EXPECT_EQ(read_list(none, {}), ReadStatus::End);
}

TEST(ListRead, EachReadStartsAtANewRecord) {
  test::ScratchDir dir("listunit");
  std::string path = dir.file("free.txt");
  test::write_text(path, "1 2 3 ignored\n4\n");
  UnitTable units;
  Unit& u = units.open(10, path, FileForm::Formatted, FileStatus::Old, FileAction::Read);
  std::int32_t a = 0, b = 0;
  ReadTarget t1[] = {&a};
  ReadTarget t2[] = {&b};
  ASSERT_EQ(read_list(u, t1), ReadStatus::Ok);
  ASSERT_EQ(read_list(u, t2), ReadStatus::Ok);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(read_list(u, t2), ReadStatus::End);
}

TEST(ListRead, MillionValuesInOneList) {
  test::ScratchDir dir("listbulk");
  std::string path = dir.file("big.txt");
  const std::size_t n = 1000000;
  {
    std::string text;
    text.reserve(n * 14);
    char buf[32];
    for (std::size_t k = 0; k < n; ++k) {
      // 17 significant digits are enough to restore a double exactly. Eight values go on a line,
      // so one list spans 125000 records.
      std::snprintf(buf, sizeof buf, "%.17g%c", static_cast<double>(k) * 1.25e-3,
                    k % 8 == 7 ? '\n' : ' ');
      text += buf;
    }
    test::write_text(path, text);
  }
  UnitTable units;
  Unit& u = units.open(10, path, FileForm::Formatted, FileStatus::Old, FileAction::Read);
  std::vector<double> v(n);
  ReadTarget t[] = {std::span<double>(v)};
  // Speed is measured in bench/, not asserted here.
  ASSERT_EQ(read_list(u, t), ReadStatus::Ok);
  EXPECT_DOUBLE_EQ(v[n - 1], static_cast<double>(n - 1) * 1.25e-3);
  EXPECT_DOUBLE_EQ(v[12345], 12345 * 1.25e-3);
}

}  // namespace
}  // namespace korva
