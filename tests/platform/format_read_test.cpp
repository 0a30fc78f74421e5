#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/fortran_format.h"
#include "platform/units.h"
#include "platform_test_util.h"

namespace korva {
namespace {

Format fmt(const char* f) {
  std::string why;
  auto p = Format::parse(f, &why);
  EXPECT_TRUE(p.has_value()) << f << ": " << why;
  return p ? *p : *Format::parse("(A)");
}

struct RealCase {
  const char* format;
  const char* record;
  double value;
};

TEST(FormatRead, RealFields) {
  const RealCase cases[] = {
      {"(F8.2)", "   12345", 123.45},  // implied decimals
      {"(F8.2)", "  123.4 ", 123.4},   // an explicit point overrides d
      {"(F8.2)", " 1.5E+02", 150.0},
      {"(F8.2)", "   15E01", 1.5},     // exponent without point: implied d still applies
      {"(F8.2)", "  1.5D3 ", 1500.0},  // D exponent
      {"(F8.2)", "    -1.5", -1.5},
      {"(F8.0)", "  1.5-03", 1.5e-3},  // a bare signed exponent
      {"(F8.2)", "", 0.0},             // a record shorter than the field reads as blanks
      {"(F8.2)", "        ", 0.0},
      {"(F8.3)", " 1 2 3 4", 1.234},        // blanks are ignored by default
      {"(BZ,F8.3)", " 1 2 3 4", 1020.304},  // ... and are zeros under BZ
      {"(E10.3)", "    123456", 123.456},
      {"(G10.3)", " 0.5      ", 0.5},
      {"(2PF8.2)", "     123", 0.0123},  // the scale factor divides a value without exponent
      {"(2PF8.2)", "   1.E02", 100.0},   // ... and is ignored with one
      {"(F20.0)", "  0.1000000000000000055511151231257827", 0.1},
      {"(F12.0)", "      1e-400", 0.0},  // underflow reads as zero
      {"(F10.0)", "  Infinity", INFINITY},
      {"(F3.0)", "  -", 0.0},  // a lone sign or point is zero
      {"(F3.0)", "  .", 0.0},
  };
  for (const auto& c : cases) {
    double v = -99;
    std::vector<std::string> recs{c.record};
    ReadTarget t[] = {&v};
    ASSERT_EQ(read_formatted(recs, fmt(c.format), t), ReadStatus::Ok)
        << c.format << " [" << c.record << "]";
    EXPECT_DOUBLE_EQ(v, c.value) << c.format << " [" << c.record << "]";
  }
}

TEST(FormatRead, IntegerLogicalAndTextFields) {
  std::int32_t a = 0, b = 0, c = 0;
  bool l1 = false, l2 = true, l3 = true;
  std::string s1, s2;
  std::vector<std::string> recs{std::string("   12") + "  -3" + " " + " .TRUE." + " f" + "  " +
                                " " + "abcdefgh"};
  ReadTarget t[] = {&a, &b, &c, &l1, &l2, &l3, &s1, &s2};
  ASSERT_EQ(read_formatted(recs, fmt("(I5,I4,I1,L7,L2,L2,1X,A3,A)"), t), ReadStatus::Ok);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, -3);
  EXPECT_EQ(c, 0);  // blank field
  EXPECT_TRUE(l1);
  EXPECT_FALSE(l2);
  EXPECT_FALSE(l3);  // blank logical field is false
  EXPECT_EQ(s1, "abc");
  EXPECT_EQ(s2, "defgh");  // A without width takes the rest of the record
  // Aw keeps its w characters, padding a short record with blanks.
  std::vector<std::string> shortrec{"ab"};
  ReadTarget ts[] = {&s1};
  ASSERT_EQ(read_formatted(shortrec, fmt("(A5)"), ts), ReadStatus::Ok);
  EXPECT_EQ(s1, "ab   ");
}

TEST(FormatRead, ConversionErrorsAndEnd) {
  const char* bad[][2] = {
      {"(I10)", "       1.5"}, {"(I5)", "  1x2"},      {"(I12)", " 99999999999"},
      {"(F8.2)", "  1.2.3 "},  {"(F8.2)", "   abc  "}, {"(L3)", " x "},
      {"(I3)", "  -"},         {"(F8.2)", "1.0E400 "}, {"(F8.2)", "  1.5E  "}};
  for (auto& b : bad) {
    std::int32_t i = 5;
    double d = 5;
    bool l = false;
    std::vector<std::string> recs{b[1]};
    char k = b[0][1];
    ReadTarget t[] = {k == 'I' ? ReadTarget{&i} : k == 'L' ? ReadTarget{&l} : ReadTarget{&d}};
    std::size_t used = 9;
    EXPECT_EQ(read_formatted(recs, fmt(b[0]), t, &used), ReadStatus::Error)
        << b[0] << " [" << b[1] << "]";
    EXPECT_EQ(used, 1u);  // the record stays consumed
  }
  std::int32_t i = 0;
  ReadTarget t[] = {&i};
  std::vector<std::string> none;
  EXPECT_EQ(read_formatted(none, fmt("(I5)"), t), ReadStatus::End);
  // End before the list is complete, after a record was used.
  std::int32_t v[3];
  ReadTarget tv[] = {std::span<std::int32_t>(v)};
  std::vector<std::string> one{"    1    2"};
  EXPECT_EQ(read_formatted(one, fmt("(2I5)"), tv), ReadStatus::End);
}

TEST(FormatRead, RecordsReversionAndArrays) {
  // The row format of a grid reader: 10F8.2 over a 25-column row takes three records.
  std::vector<std::string> recs;
  std::vector<double> expect;
  for (int r = 0; r < 3; ++r) {
    std::string line;
    for (int k = 0; k < 10 && r * 10 + k < 25; ++k) {
      int n = r * 10 + k + 1;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%8d", n * 100);  // implied two decimals
      line += buf;
      expect.push_back(n);
    }
    recs.push_back(line);
  }
  recs.push_back("not read");
  std::vector<double> row(25);
  ReadTarget t[] = {std::span<double>(row)};
  std::size_t used = 0;
  ASSERT_EQ(read_formatted(recs, fmt("(10F8.2)"), t, &used), ReadStatus::Ok);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(row, expect);

  // Reversion goes back to the last top-level group with its repeat count.
  std::int32_t h = 0;
  std::vector<std::int32_t> v(6);
  ReadTarget t2[] = {&h, std::span<std::int32_t>(v)};
  std::vector<std::string> recs2{"  9 1 2 3 4", " 5 6 7 8", "11"};
  ASSERT_EQ(read_formatted(recs2, fmt("(I3,2(I2))"), t2, &used), ReadStatus::Ok);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(v, (std::vector<std::int32_t>{1, 2, 5, 6, 11, 0}));
  EXPECT_EQ(used, 3u);

  // "/" starts a new record; T, TL and X move within one.
  std::int32_t a = 0, b = 0, c = 0;
  ReadTarget t3[] = {&a, &b, &c};
  std::vector<std::string> recs3{"12345", "abc67890"};
  ASSERT_EQ(read_formatted(recs3, fmt("(T4,I2,TL4,I1/3X,I2)"), t3), ReadStatus::Ok);
  EXPECT_EQ(a, 45);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 67);

  // An empty list still consumes one record.
  std::vector<std::string> recs4{"skip", "next"};
  ASSERT_EQ(read_formatted(recs4, fmt("()"), {}, &used), ReadStatus::Ok);
  EXPECT_EQ(used, 1u);
}

TEST(FormatRead, ShortRecordFormBackspaceAndReread) {
  // The older short first record: six integers fail, step back, read four.
  test::ScratchDir dir("reread");
  std::string path = dir.file("btn.txt");
  test::write_text(path, "         2        10        20         1  x\nnext\n");
  UnitTable units;
  Unit& u = units.open(1, path, FileForm::Formatted, FileStatus::Old, FileAction::Read);
  std::int32_t v[6] = {-1, -1, -1, -1, -1, -1};
  std::vector<ReadTarget> six, four;
  for (auto& x : v) six.push_back(&x);
  for (int k = 0; k < 4; ++k) four.push_back(&v[k]);
  ASSERT_EQ(read_formatted(u, fmt("(6I10)"), six), ReadStatus::Error);
  u.backspace();
  ASSERT_EQ(read_formatted(u, fmt("(4I10)"), four), ReadStatus::Ok);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[3], 1);
  std::string r;
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "next");

  // A short record is a complete record: its missing fields read as 0.
  std::vector<std::string> recs{"         3         4"};
  ASSERT_EQ(read_formatted(recs, fmt("(6I10)"), six), ReadStatus::Ok);
  EXPECT_EQ(v[1], 4);
  EXPECT_EQ(v[5], 0);
}

TEST(FormatRead, FloatTargetsRoundOnce) {
  // Read straight into single precision, not through a double.
  float f = 0;
  ReadTarget t[] = {&f};
  std::vector<std::string> recs{"1.00000005960464477539062500001"};
  ASSERT_EQ(read_formatted(recs, fmt("(F40.0)"), t), ReadStatus::Ok);
  EXPECT_EQ(f, std::nextafter(1.0f, 2.0f));
}

}  // namespace
}  // namespace korva
