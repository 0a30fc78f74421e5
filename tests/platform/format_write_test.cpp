#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/fortran_format.h"

namespace korva {
namespace {

std::vector<std::string> write(const char* f, std::vector<WriteValue> v) {
  auto fmt = Format::parse(f);
  EXPECT_TRUE(fmt.has_value()) << f;
  return write_formatted(*fmt, v);
}

std::string one(const char* f, WriteValue v) {
  auto r = write(f, {v});
  return r.empty() ? std::string("<none>") : r[0];
}

struct Case {
  const char* format;
  double value;
  const char* text;
};

TEST(FormatWrite, RealDescriptors) {
  const Case cases[] = {
      // Ties round to even on the exact binary value, as the Fortran runtime does.
      {"(F5.2)", 0.125, " 0.12"},
      {"(F5.2)", 0.375, " 0.38"},
      {"(F5.1)", 2.25, "  2.2"},
      {"(F8.3)", 3.14159, "   3.142"},
      // The sign of a value that rounds to zero is kept.
      {"(F5.2)", -0.001, "-0.00"},
      {"(F5.0)", -0.3, "  -0."},
      {"(F6.2)", -0.0, " -0.00"},
      // The zero before the point goes when the field is too narrow for it.
      {"(F4.2)", 0.5, "0.50"},
      {"(F3.2)", 0.5, ".50"},
      {"(F4.2)", -0.5, "-.50"},
      {"(F2.2)", 0.5, "**"},
      {"(F8.2)", 1.0e300, "********"},
      {"(1PF8.3)", 1.2345, "  12.345"},
      {"(E12.4)", 1.2345e5, "  0.1234E+06"},
      {"(E12.4)", 0.125, "  0.1250E+00"},
      {"(E12.1)", 0.25, "     0.2E+00"},
      {"(E10.3)", 0.0, " 0.000E+00"},
      {"(E10.3)", -0.0, "-0.000E+00"},
      {"(E9.4)", 1.5, ".1500E+01"},
      {"(E10.4)", -1.5, "-.1500E+01"},
      // Three-digit exponents drop the letter; beyond that the field is starred.
      {"(E12.4)", 1.2345e100, "  0.1235+101"},
      {"(E12.4)", 1.2345e-100, "  0.1234E-99"},
      {"(E11.4)", 1.0e300, " 0.1000+301"},
      {"(E12.4E3)", 1.2345e5, " 0.1234E+006"},
      {"(E10.3E1)", 1.0e12, "**********"},
      {"(1PE12.4)", 1.2345e5, "  1.2345E+05"},
      {"(1PE10.3)", 0.0, " 0.000E+00"},
      {"(2PE12.4)", 1.2345, "  12.345E-01"},
      {"(-1PE12.4)", 1.2345, "  0.0123E+02"},
      {"(D12.4)", 1.2345e5, "  0.1234D+06"},
      // G: F form with four trailing blanks from 0.1 up to 10**d after rounding.
      {"(G12.4)", 1.2345e5, "  0.1234E+06"},
      {"(G12.4)", 0.0, "   0.000    "},
      {"(G12.4)", 9999.6, "  0.1000E+05"},
      {"(G12.4)", 0.09996, "  0.9996E-01"},
      {"(G12.4)", 0.099996, "  0.1000    "},
      {"(G12.2)", 0.125, "    0.12    "},
      {"(G10.3)", -0.0, " -0.00    "},
      {"(G10.3)", 1.0e300, " 0.100+301"},
      {"(G15.7)", 2.5, "   2.500000    "},
      {"(1PG12.4)", 1.2345e5, "  1.2345E+05"},
      {"(1PG12.4)", 12.345, "   12.35    "},
      {"(1PG12.4)", 1.0e-3, "  1.0000E-03"},
      {"(1PG11.4)", 1.0e6, " 1.0000E+06"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(one(c.format, c.value), c.text) << c.format << " " << c.value;
}

TEST(FormatWrite, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fmt_f(inf, 10, 2), "  Infinity");
  EXPECT_EQ(fmt_f(-inf, 10, 2), " -Infinity");
  EXPECT_EQ(fmt_e(inf, 5, 2), "  Inf");
  EXPECT_EQ(fmt_e(-inf, 3, 2), "***");
  EXPECT_EQ(fmt_g(std::nan(""), 8, 3), "     NaN");
}

TEST(FormatWrite, IntegersAndText) {
  EXPECT_EQ(one("(I5)", 42LL), "   42");
  EXPECT_EQ(one("(I5.3)", -7LL), " -007");
  EXPECT_EQ(one("(I5.0)", 0LL), "     ");
  EXPECT_EQ(one("(I3)", 1234LL), "***");
  EXPECT_EQ(one("(I3)", -99LL), "-99");
  EXPECT_EQ(one("(I3)", -100LL), "***");
  EXPECT_EQ(fmt_i(std::numeric_limits<long long>::min(), 20), "-9223372036854775808");
  EXPECT_EQ(one("(A3)", std::string("abcdef")), "abc");
  EXPECT_EQ(one("(A8)", std::string("abc")), "     abc");
  EXPECT_EQ(one("(A)", std::string("whole text")), "whole text");
  EXPECT_EQ(fmt_x(3), "   ");
}

TEST(FormatWrite, RecordsLiteralsAndReversion) {
  // Trailing X adds nothing; an X followed by output pads.
  EXPECT_EQ(write("(I3,5X)", {1LL}), std::vector<std::string>{"  1"});
  EXPECT_EQ(write("(I3,5X,A)", {1LL, std::string("]")}), std::vector<std::string>{"  1     ]"});
  EXPECT_EQ(write("(1X,'N=',I2,' isn''t')", {5LL}), std::vector<std::string>{" N= 5 isn't"});
  EXPECT_EQ(write("(I2/I2)", {1LL, 2LL}), (std::vector<std::string>{" 1", " 2"}));
  EXPECT_EQ(write("('a'/)", {}), (std::vector<std::string>{"a", ""}));
  // The list outlives the format: new record, rescan from the last top-level group.
  EXPECT_EQ(write("(1X,'H',2(I2))", {1LL, 2LL, 3LL, 4LL, 5LL}),
            (std::vector<std::string>{" H 1 2", " 3 4", " 5"}));
  EXPECT_EQ(write("(3I2)", {1LL, 2LL, 3LL, 4LL}), (std::vector<std::string>{" 1 2 3", " 4"}));
  // The scale factor stays in force over a reversion.
  EXPECT_EQ(write("(1P,E10.2)", {1.0, 2.0}),
            (std::vector<std::string>{"  1.00E+00", "  2.00E+00"}));
  // Tabs overwrite and extend the record.
  EXPECT_EQ(write("(A5,T2,A2,T8,A1)", {std::string("abcde"), std::string("XY"), std::string("z")}),
            std::vector<std::string>{"aXYde  z"});
  // A literal with nothing left in the list after the last value is still written up to
  // the next data descriptor.
  EXPECT_EQ(write("(I2,' end',I2)", {7LL}), std::vector<std::string>{" 7 end"});
  EXPECT_EQ(write("(I2,:,' end',I2)", {7LL}), std::vector<std::string>{" 7"});
}

TEST(FormatWrite, ParseErrors) {
  const char* bad[] = {"(I5", "(F8.2))", "(Q5)", "(I)", "(F8.)", "('abc)", "(0I5)", "(-1I5)"};
  for (const char* f : bad) {
    std::string why;
    EXPECT_FALSE(Format::parse(f, &why).has_value()) << f;
    EXPECT_FALSE(why.empty()) << f;
  }
  EXPECT_TRUE(Format::parse("10F8.2").has_value());
  EXPECT_TRUE(Format::parse(" ( 1X , a4 , 2 ( i5 , f10.3 ) ) ").has_value());
  EXPECT_TRUE(Format::parse("(1P5G12.4)").has_value());
  EXPECT_TRUE(Format::parse("(3HABC,I2)").has_value());
}

}  // namespace
}  // namespace korva
