/*
 * Checks the scanning of numbers and formatted fields from text. The scalar scans return how many
 * characters they used, 0 meaning that no number was taken, and are held against fixed values. The
 * field scans run beside std::sscanf on the same text and must give the same count and the same
 * stored bytes. Values out of range and a locale with a decimal comma have tests of their own.
 */
#include "platform/scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace korva {
namespace {

TEST(Scan, Doubles) {
  struct Case {
    const char* text;
    // Counted from the start of the text, leading white space included: "  1.5" uses 5, while "1e"
    // uses 1 because only the digit is taken.
    std::size_t used;
    double value;
  };
  const Case cases[] = {
      {"  1.5", 5, 1.5},
      {"1.5D+03 rest", 7, 1500.0},
      {"-2.5e-3x", 7, -0.0025},
      {"1e", 1, 1.0},  // an exponent letter without digits is not taken
      {"1.5d", 3, 1.5},
      {".5", 2, 0.5},
      {"5.", 2, 5.0},
      {"+7", 2, 7.0},
      {"\t\n 3", 4, 3.0},
      {"1e-400", 6, 0.0},   // underflow is zero
      {"0x1.8p1", 7, 3.0},  // strtod takes hexadecimal
      {"infinity!", 8, INFINITY},
      {"-Inf", 4, -INFINITY},
  };
  for (const auto& c : cases) {
    // No case expects -99, so a scan that reports success without storing a value is caught.
    double v = -99;
    EXPECT_EQ(scan_double(c.text, v), c.used) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  double v = 42;
  // NaN differs from itself and cannot be checked by the table's equality test. The 8 characters
  // include the parenthesized part.
  EXPECT_EQ(scan_double("nan(123)", v), 8u);
  EXPECT_TRUE(std::isnan(v));
  // Overflow such as 1e400 counts as no number, whereas the underflow 1e-400 above is accepted as
  // zero.
  const char* none[] = {"", "   ", "abc", ".", "-", "e5", "1e400", "-1e999"};
  for (const char* t : none) {
    v = 42;
    EXPECT_EQ(scan_double(t, v), 0u) << t;
    EXPECT_EQ(v, 42) << t;  // untouched
  }
  // The text need not be terminated: the view ends the number.
  std::string_view part("12345", 3);
  // The digits 4 and 5 lie in memory just behind the view, so a scan running past its end would
  // give 12345 instead of 123.
  EXPECT_EQ(scan_double(part, v), 3u);
  EXPECT_EQ(v, 123.0);
}

TEST(Scan, Integers) {
  long l = 0;
  int i = 0;
  EXPECT_EQ(scan_long(" -123abc", l), 5u);
  EXPECT_EQ(l, -123);
  EXPECT_EQ(scan_long("9223372036854775807", l), 19u);
  // One above the largest 64-bit long: the whole number is refused, not clamped or cut short.
  EXPECT_EQ(scan_long("9223372036854775808", l), 0u);
  EXPECT_EQ(scan_long("+", l), 0u);
  EXPECT_EQ(scan_int("2147483647", i), 10u);
  EXPECT_EQ(i, 2147483647);
  EXPECT_EQ(scan_int("2147483648", i), 0u);
  EXPECT_EQ(scan_int("-2147483648", i), 11u);
  // Written as a difference because 2147483648 alone does not fit an int.
  EXPECT_EQ(i, -2147483647 - 1);
  EXPECT_EQ(scan_int("12.5", i), 2u);
}

// sscanf in the "C" locale is the oracle for the counts and the values.
TEST(Scan, FieldsMatchSscanf) {
  struct Case {
    const char* text;
    // Also the key for the dispatch below: a case with a new format needs a branch there, or it
    // ends in ADD_FAILURE.
    const char* fmt;
  };
  const Case cases[] = {
      {"%d %d %d %lf %d %lf %lf %d", "%d %d %d %lf %d %lf %lf %d"},
      {"3 2 1 0.5 1 1e-6 0.25 1", "%d %d %d %lf %d %lf %lf %d"},
      {"3 2 x 0.5", "%d %d %d %lf"},
      {"", "%d"},
      {"    ", "%d"},
      {"abc", "%d"},
      {"12", "%d %d"},
      {"12 ", "%d %d"},
      {"12abc", "%d%s"},
      {"  name  rest", "%s %s"},
      {"key=value;", "%[^=]=%[^;]"},
      {"abc123", "%[a-c]%d"},
      {"]x", "%[]]%c"},
      {"0x1F 017 -9", "%i %i %i"},
      {"42 %", "%d %%"},
      {"1,2", "%d,%d"},
      {"1;2", "%d,%d"},
      {"123456", "%3d%d"},
      {"1.5e3 2.5E-2 7", "%lg %le %f"},
      {"skip 7", "%*s %d"},
      {"ab", "%c%c%c"},
      {"abcdef", "%3c%n"},
      {"-12", "%u"},
      {"x", "x%d"},
      {"", "x%d"},
      {"   ", "%n"},
      {"  7", " %n%d"},
  };
  for (const auto& c : cases) {
    // In each pair the first array is for scan_fields and the second for sscanf. Both start as
    // zeros, so whole arrays can be compared and a stray write to a slot that should stay
    // unassigned shows up.
    int a1[8] = {}, b1[8] = {};
    double d1[8] = {}, e1[8] = {};
    char s1[4][64] = {}, t1[4][64] = {};
    float f1 = 0, g1 = 0;
    unsigned u1 = 0, v1 = 0;
    int ours = -5, theirs = -5;
    std::string fmt = c.fmt;
    // Dispatch on the format so that every case gets matching argument types.
    if (fmt == "%d %d %d %lf %d %lf %lf %d" || fmt == "%d %d %d %lf") {
      // The four-field case shares this eight-field call: "3 2 x 0.5" stops at x with a count of
      // 2, so the extra arguments are not reached.
      ours = scan_fields(c.text, "%d %d %d %lf %d %lf %lf %d", &a1[0], &a1[1], &a1[2], &d1[0],
                         &a1[3], &d1[1], &d1[2], &a1[4]);
      theirs = std::sscanf(c.text, "%d %d %d %lf %d %lf %lf %d", &b1[0], &b1[1], &b1[2], &e1[0],
                           &b1[3], &e1[1], &e1[2], &b1[4]);
    } else if (fmt == "%d") {
      ours = scan_fields(c.text, "%d", &a1[0]);
      theirs = std::sscanf(c.text, "%d", &b1[0]);
    } else if (fmt == "%d %d" || fmt == "%d,%d" || fmt == "%3d%d") {
      ours = scan_fields(c.text,
                         fmt == "%d %d"   ? "%d %d"
                         : fmt == "%d,%d" ? "%d,%d"
                                          : "%3d%d",
                         &a1[0], &a1[1]);
      theirs = std::sscanf(c.text,
                           fmt == "%d %d"   ? "%d %d"
                           : fmt == "%d,%d" ? "%d,%d"
                                            : "%3d%d",
                           &b1[0], &b1[1]);
    } else if (fmt == "%d%s") {
      ours = scan_fields(c.text, "%d%s", &a1[0], s1[0]);
      theirs = std::sscanf(c.text, "%d%s", &b1[0], t1[0]);
    } else if (fmt == "%s %s" || fmt == "%[^=]=%[^;]") {
      ours = fmt == "%s %s" ? scan_fields(c.text, "%s %s", s1[0], s1[1])
                            : scan_fields(c.text, "%[^=]=%[^;]", s1[0], s1[1]);
      theirs = fmt == "%s %s" ? std::sscanf(c.text, "%s %s", t1[0], t1[1])
                              : std::sscanf(c.text, "%[^=]=%[^;]", t1[0], t1[1]);
    } else if (fmt == "%[a-c]%d") {
      // The C standard leaves the meaning of "-" inside a scan set to the implementation; this
      // case follows the library, which reads a range.
      ours = scan_fields(c.text, "%[a-c]%d", s1[0], &a1[0]);
      theirs = std::sscanf(c.text, "%[a-c]%d", t1[0], &b1[0]);
    } else if (fmt == "%[]]%c") {
      // A "]" directly after "[" belongs to the set instead of closing it, so "]x" splits into "]"
      // and "x".
      ours = scan_fields(c.text, "%[]]%c", s1[0], &s1[1][0]);
      theirs = std::sscanf(c.text, "%[]]%c", t1[0], &t1[1][0]);
    } else if (fmt == "%i %i %i") {
      // %i takes the base from the prefix: 0x1F is 31, 017 is octal 15, and -9 is decimal.
      ours = scan_fields(c.text, "%i %i %i", &a1[0], &a1[1], &a1[2]);
      theirs = std::sscanf(c.text, "%i %i %i", &b1[0], &b1[1], &b1[2]);
    } else if (fmt == "%d %%") {
      ours = scan_fields(c.text, "%d %%", &a1[0]);
      theirs = std::sscanf(c.text, "%d %%", &b1[0]);
    } else if (fmt == "%lg %le %f") {
      ours = scan_fields(c.text, "%lg %le %f", &d1[0], &d1[1], &f1);
      theirs = std::sscanf(c.text, "%lg %le %f", &e1[0], &e1[1], &g1);
    } else if (fmt == "%*s %d") {
      ours = scan_fields(c.text, "%*s %d", &a1[0]);
      theirs = std::sscanf(c.text, "%*s %d", &b1[0]);
    } else if (fmt == "%c%c%c") {
      ours = scan_fields(c.text, "%c%c%c", &s1[0][0], &s1[0][1], &s1[0][2]);
      theirs = std::sscanf(c.text, "%c%c%c", &t1[0][0], &t1[0][1], &t1[0][2]);
    } else if (fmt == "%3c%n") {
      // %3c stores three characters without a terminator; the zeroed array supplies it. %n then
      // stores 3 but does not add to the count, which is 1.
      ours = scan_fields(c.text, "%3c%n", s1[0], &a1[0]);
      theirs = std::sscanf(c.text, "%3c%n", t1[0], &b1[0]);
    } else if (fmt == "%u") {
      // The minus sign is accepted for an unsigned field and the value wraps: -12 becomes
      // 4294967284.
      ours = scan_fields(c.text, "%u", &u1);
      theirs = std::sscanf(c.text, "%u", &v1);
    } else if (fmt == "x%d") {
      ours = scan_fields(c.text, "x%d", &a1[0]);
      theirs = std::sscanf(c.text, "x%d", &b1[0]);
    } else if (fmt == "%n") {
      ours = scan_fields(c.text, "%n", &a1[0]);
      theirs = std::sscanf(c.text, "%n", &b1[0]);
    } else if (fmt == " %n%d") {
      // The blank in the format skips both leading blanks, so %n stores 2 before %d reads 7.
      ours = scan_fields(c.text, " %n%d", &a1[0], &a1[1]);
      theirs = std::sscanf(c.text, " %n%d", &b1[0], &b1[1]);
    } else {
      ADD_FAILURE() << "no dispatch for " << fmt;
      continue;
    }
    SCOPED_TRACE(std::string(c.text) + " / " + c.fmt);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(std::memcmp(a1, b1, sizeof a1), 0);
    // A comparison of bytes is stricter than ==: it would also tell 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(d1, e1, sizeof d1), 0);
    EXPECT_EQ(std::memcmp(s1, t1, sizeof s1), 0);
    EXPECT_EQ(f1, g1);
    EXPECT_EQ(u1, v1);
  }
}

TEST(Scan, FieldsRefuseValuesTheTargetCannotHold) {
  // sscanf would store a wrapped number; a range error stops the scan instead.
  int a = 7, b = 7;
  // The first field already fails, so the count is 0 and the 5 behind it is not read.
  EXPECT_EQ(scan_fields("99999999999 5", "%d %d", &a, &b), 0);
  EXPECT_EQ(a, 7);
  double d = 0;
  EXPECT_EQ(scan_fields("1e999", "%lf", &d), 0);
}

TEST(Scan, IndependentOfTheProcessLocale) {
  // A locale with a decimal comma: an installed one, or one compiled for the test.
  std::string saved =
      std::setlocale(LC_NUMERIC, nullptr) ? std::setlocale(LC_NUMERIC, nullptr) : "C";
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korva_locale_" + std::to_string(::getpid()));
  if (!switched && std::system("command -v localedef >/dev/null 2>&1") == 0) {
    std::filesystem::create_directories(dir);
    std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // localedef can return a nonzero status for mere warnings and still write the locale, so
    // existing output is accepted as well.
    if (std::system(cmd.c_str()) == 0 || std::filesystem::exists(dir / "de_DE.UTF-8")) {
      ::setenv("LOCPATH", dir.c_str(), 1);
      switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
  }
  // All results are gathered while the switched locale is active and checked only after it is
  // restored. An assertion or skip that returned earlier would leave the decimal comma in force
  // for later tests in this process.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  double v = 0;
  std::size_t used = scan_double("2.5", v);
  float f = 0;
  int count = scan_fields("0.25", "%f", &f);
  std::setlocale(LC_NUMERIC, saved.c_str());
  ::unsetenv("LOCPATH");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!switched) GTEST_SKIP() << "no decimal-comma locale available";
  ASSERT_STREQ(probe, "2,5");  // the C library really switched
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(v, 2.5);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(f, 0.25f);
}

}  // namespace
}  // namespace korva
