/*
 * Checks a printf-style formatter that returns a string and writes exponents with at least three
 * digits. The first test pins literal results for the e and g conversions, where the extra digit
 * changes how much padding is left. The second covers what must stay as printf has it: infinities,
 * NaN, the other conversions and output of any length.
 */
#include "platform/cformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace korva {
namespace {

TEST(CFormat, ExponentsHaveThreeDigits) {
  EXPECT_EQ(cformat("%e", 0.0000123456), "1.234560e-005");
  EXPECT_EQ(cformat("%12.4e", 1.2e-5), " 1.2000e-005");
  EXPECT_EQ(cformat("%-12.4e|", 1.2e-5), "1.2000e-005 |");
  // Padding is counted after the exponent grows: the widened text already fills 12 columns, so no
  // zero is added. At width 13 one zero goes in, after the sign.
  EXPECT_EQ(cformat("%012.4e", -1.2e-5), "-1.2000e-005");
  EXPECT_EQ(cformat("%013.4e", -1.2e-5), "-01.2000e-005");
  EXPECT_EQ(cformat("%+.2E", 12345.0), "+1.23E+004");
  EXPECT_EQ(cformat("% .1e", 1.0), " 1.0e+000");
  EXPECT_EQ(cformat("%#.0e", 3.0), "3.e+000");
  EXPECT_EQ(cformat("%e", 1.5e300), "1.500000e+300");  // already three digits
  EXPECT_EQ(cformat("%*.*e", 12, 2, 5.0), "   5.00e+000");
  EXPECT_EQ(cformat("%-*.*e|", -12, 2, 5.0), "5.00e+000   |");  // negative * width: left
  EXPECT_EQ(cformat("%Le", 2.5L), "2.500000e+000");
  // %g widens only when it chooses the exponent style.
  EXPECT_EQ(cformat("%g", 1.0e-5), "1e-005");
  EXPECT_EQ(cformat("%g", 123456.0), "123456");
  EXPECT_EQ(cformat("%g", 1234567.0), "1.23457e+006");
  EXPECT_EQ(cformat("%10.3G", 1.0e-10), "    1E-010");
  EXPECT_EQ(cformat("%#g", 1.0e-5), "1.00000e-005");
  // Exponent -4 is the last small one that %g prints in fixed style; 1.0e-5 above is already past
  // it.
  EXPECT_EQ(cformat("%g", 0.0001), "0.0001");
  EXPECT_EQ(cformat("%-9g|", 1e20), "1e+020   |");
}

TEST(CFormat, EverythingElseIsPrintf) {
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity and NaN as printf prints them; '0' does not pad them with zeros.
  EXPECT_EQ(cformat("%08.2e", inf), "     inf");
  EXPECT_EQ(cformat("%E", -inf), "-INF");
  EXPECT_EQ(cformat("%5g", std::nan("")), "  nan");
  char buf[256];
  // The expected text comes from the platform's own snprintf, so both argument lists must stay
  // identical.
  std::snprintf(buf, sizeof buf, "%5d|%-5d|%05d|%+d|%x|%#o|%lu|%lld|%zu|%c|%.3s|%10s|%f|%.2f|%%",
                42, 42, -42, 7, 255, 8, 123456789UL, -1234567890123LL, static_cast<std::size_t>(99),
                'Z', "abcdef", "right", 3.14159, -0.005);
  EXPECT_EQ(cformat("%5d|%-5d|%05d|%+d|%x|%#o|%lu|%lld|%zu|%c|%.3s|%10s|%f|%.2f|%%", 42, 42, -42, 7,
                    255, 8, 123456789UL, -1234567890123LL, static_cast<std::size_t>(99), 'Z',
                    "abcdef", "right", 3.14159, -0.005),
            buf);
  int count = 0;
  // %n prints nothing and stores the number of characters produced so far, here 3 for "abc".
  EXPECT_EQ(cformat("abc%n%d", &count, 5), "abc5");
  EXPECT_EQ(count, 3);
  std::string longer(1000, 'x');
  EXPECT_EQ(cformat("%s!", longer.c_str()), longer + "!");
  EXPECT_EQ(cformat("no conversions"), "no conversions");
}

}  // namespace
}  // namespace korva
