// Array printers: every print code against hand-written listing text.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/utl_array_print.h"

namespace {

using quorax::UTL_PRINT_COLUMN_HEADER;
using quorax::UTL_PRINT_INT_ARRAY;
using quorax::UTL_PRINT_REAL_ARRAY;

// Every test prints to this one unit, so it has to be closed and opened again between prints.
constexpr int kListing = 6;

class ArrayPrint : public ::testing::Test {
 protected:
  // A fresh listing for every print, read back as its records.
  void fresh_listing() {
    // The order matters: the unit is released, the old file removed, and only then is the file
    // created as new. On the first call in a test the unit was never opened and the file does not
    // exist, so both steps have to accept having nothing to do.
    units_.close(kListing);
    std::filesystem::remove(tmp_.file("listing.txt"));
    units_.open(kListing, tmp_.file("listing.txt"), korva::FileForm::Formatted,
                korva::FileStatus::New, korva::FileAction::ReadWrite);
  }
  std::vector<std::string> listing() {
    // The file is read back through a separate stream while the unit stays open, so buffered text
    // must reach it first.
    units_.get(kListing).flush();
    std::istringstream in(korva::testing::read_file(tmp_.file("listing.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The fixed 3 and 1 are the time step and stress period. They show up only in the layer heading,
  // which the default layer 0 leaves out.
  std::vector<std::string> print_real(const std::vector<double>& a, int columns, int rows, int code,
                                      int layer = 0, int transport_step = 0) {
    fresh_listing();
    UTL_PRINT_REAL_ARRAY(units_, a, "CONCENTRATIONS  ", transport_step, 3, 1, columns, rows, layer,
                         code, kListing);
    return listing();
  }
  std::vector<std::string> print_int(const std::vector<std::int32_t>& a, int columns, int rows,
                                     int code) {
    fresh_listing();
    UTL_PRINT_INT_ARRAY(units_, a, "PARTICLE NUMBER ", 0, 0, 0, columns, rows, 0, code, kListing);
    return listing();
  }

  korva::testing::TempDir tmp_;
  // Declared after tmp_ and therefore destroyed before it, so the unit table is gone by the time
  // the directory object is torn down.
  korva::UnitTable units_;
};

struct Case {
  int code;
  double v1, v2;
  const char* numbers;  // the column-number line
  // The length grows by one field width per column. For two real columns, code 12 gives 5 + 2 * 12
  // = 29 and code 7 gives 8 + 2 * 6 = 20.
  int periods;          // length of the period line after its blank
  const char* row;
};

// One row of two values per code; layer 0, so only the column heading and the row.
TEST_F(ArrayPrint, RealCodesPrintTheirLayouts) {
  // Codes 0, 15 and -20 are expected to print exactly like 12, so a code outside the known range
  // falls back to this layout. Its numbers switch form by size: 1.5 prints as a plain decimal
  // followed by four blanks, while 12345.6 and 0.05 take an exponent.
  const char* g12_numbers = "            1           2";
  const int g12_periods = 29;
  const char* g12_row =
      "   1 "
      "   1.500    "
      " "
      " 1.2346E+04";
  const char* f15_numbers = "           1       2";
  const int f15_periods = 24;
  const char* f20_numbers = "         1     2";
  const int f20_periods = 20;
  // Each row literal is split into the row number, the first field, a separating blank and the
  // second field. A number too wide for its field becomes asterisks: code 6 has 7 characters, but
  // 123.4 with four decimals needs 8. Code 11 has 5, so 0.5 fits only by dropping its leading
  // zero, and 2.76 does not fit.
  const Case cases[] = {
      {12, 1.5, 12345.6, g12_numbers, g12_periods, g12_row},
      {0, 1.5, 12345.6, g12_numbers, g12_periods, g12_row},
      {15, 1.5, 12345.6, g12_numbers, g12_periods, g12_row},
      {-20, 1.5, 12345.6, g12_numbers, g12_periods, g12_row},
      {12, 0.0, 0.05, g12_numbers, g12_periods,
       "   1 "
       "   0.000    "
       " "
       " 5.0000E-02"},
      {1, 1.5, 1234.6, "           1          2", 27,
       "   1 "
       "   1.50    "
       " "
       " 1.235E+03"},
      {-1, 1.5, 1234.6, "           1          2", 27,
       "   1 "
       "   1.50    "
       " "
       " 1.235E+03"},
      {2, 3.14159265, -0.001, "              1             2", 33,
       "   1 "
       "   3.14159    "
       " "
       "-1.000000E-03"},
      {3, 2.76, -1234.56, f15_numbers, f15_periods,
       "   1 "
       "     2.8"
       " "
       "-1234.6"},
      {4, 2.76, 0.5, f15_numbers, f15_periods,
       "   1 "
       "    2.76"
       " "
       "   0.50"},
      {5, 2.76, 0.5, f15_numbers, f15_periods,
       "   1 "
       "   2.760"
       " "
       "  0.500"},
      {6, 2.76, 123.4, f15_numbers, f15_periods,
       "   1 "
       "  2.7600"
       " "
       "*******"},
      {-6, 2.76, 123.4, f15_numbers, f15_periods,
       "   1 "
       "  2.7600"
       " "
       "*******"},
      {7, 2.76, -7.2, f20_numbers, f20_periods,
       "   1 "
       "    3."
       " "
       "  -7."},
      {8, 2.76, -7.2, f20_numbers, f20_periods,
       "   1 "
       "   2.8"
       " "
       " -7.2"},
      {9, 2.76, 0.5, f20_numbers, f20_periods,
       "   1 "
       "  2.76"
       " "
       " 0.50"},
      {10, 2.76, 0.5, f20_numbers, f20_periods,
       "   1 "
       " 2.760"
       " "
       "0.500"},
      {11, 0.5, 2.76, f20_numbers, f20_periods,
       "   1 "
       " .5000"
       " "
       "*****"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("print code " + std::to_string(c.code));
    const std::vector<std::string> expected = {" ", c.numbers, " " + std::string(c.periods, '.'),
                                               c.row};
    EXPECT_EQ(print_real({c.v1, c.v2}, 2, 1, c.code), expected);
  }
}

TEST_F(ArrayPrint, IntCodesPrintTheirLayouts) {
  struct IntCase {
    int code;
    const char* numbers;
    int periods;
    const char* row;
  };
  // The layout expected for codes 0, 9 and -6, which lie outside the narrow codes 1 to 5. Its
  // period line is 9 + 2 * 12 = 33 long.
  const char* i11_numbers = "                1           2";
  const int i11_periods = 33;
  const char* i11_row =
      "   1 "
      "           7"
      " "
      "        -12";
  // Codes 1 to 5 give a field of that many digits plus a blank, so the period line is 9 + 2 *
  // (code + 1): 13 for code 1, 21 for code 5. The -12 needs three characters, which is why codes 1
  // and 2 show asterisks and code 3 just fits.
  const IntCase cases[] = {
      {0, i11_numbers, i11_periods, i11_row},
      {9, i11_numbers, i11_periods, i11_row},
      {-6, i11_numbers, i11_periods, i11_row},
      {1, "      1 2", 13,
       "   1 "
       " 7"
       " *"},
      {2, "       1  2", 15,
       "   1 "
       "  7"
       " **"},
      {3, "        1   2", 17,
       "   1 "
       "   7"
       " -12"},
      {4, "         1    2", 19,
       "   1 "
       "    7"
       "  -12"},
      {5, "          1     2", 21,
       "   1 "
       "     7"
       "   -12"},
      {-5, "          1     2", 21,
       "   1 "
       "     7"
       "   -12"},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE("print code " + std::to_string(c.code));
    const std::vector<std::string> expected = {" ", c.numbers, " " + std::string(c.periods, '.'),
                                               c.row};
    // With two columns everything fits in one strip, so -5 has to match 5.
    EXPECT_EQ(print_int({7, -12}, 2, 1, c.code), expected);
  }
}

// 25 columns with code 7: one block, each row wrapped after 20 values; with -7 two strips.
TEST_F(ArrayPrint, WideRowsWrapOrSplitIntoStrips) {
  // The array is filled row by row with the column running fastest. Each value names its own
  // place: row 2, column 21 holds 121, so a swapped index shows up in the text.
  std::vector<double> a;
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col <= 25; ++col) a.push_back(100.0 * (row - 1) + col);

  const std::string numbers_1_20 =
      "         1     2     3     4     5     6     7     8     9    10"
      "    11    12    13    14    15    16    17    18    19    20";
  const std::string numbers_21_25 = "        21    22    23    24    25";
  // A full line of 20 columns gives 8 + 20 * 6 = 128 periods.
  const std::string periods_20 = " " + std::string(128, '.');
  const std::string row1_1_20 =
      "   1     1.    2.    3.    4.    5.    6.    7.    8.    9.   10."
      "   11.   12.   13.   14.   15.   16.   17.   18.   19.   20.";
  const std::string row2_1_20 =
      "   2   101.  102.  103.  104.  105.  106.  107.  108.  109.  110."
      "  111.  112.  113.  114.  115.  116.  117.  118.  119.  120.";

  // When wrapping, the column numbers break after 20 just as the rows do, and a single period line
  // follows both number lines. Continuation lines leave the row number blank, so 21 stands under
  // 1.
  const std::vector<std::string> wrapped = {" ",           numbers_1_20,
                                            numbers_21_25, periods_20,
                                            row1_1_20,     "        21.   22.   23.   24.   25.",
                                            row2_1_20,     "       121.  122.  123.  124.  125."};
  EXPECT_EQ(print_real(a, 25, 2, 7), wrapped);

  // Each strip is a complete table with its own blank line, numbers, periods and all rows. The
  // second strip has only five columns, so its period line shrinks to 8 + 5 * 6 = 38.
  const std::vector<std::string> strips = {" ",
                                           numbers_1_20,
                                           periods_20,
                                           row1_1_20,
                                           row2_1_20,
                                           " ",
                                           numbers_21_25,
                                           " " + std::string(38, '.'),
                                           "   1    21.   22.   23.   24.   25.",
                                           "   2   121.  122.  123.  124.  125."};
  EXPECT_EQ(print_real(a, 25, 2, -7), strips);

  // Five columns fit one line: the negative code prints as the positive one.
  const std::vector<double> five = {1, 2, 3, 4, 5};
  // Both calls reuse the same listing file, but each returns its lines by value, so the order in
  // which they run does not matter.
  EXPECT_EQ(print_real(five, 5, 1, -7), print_real(five, 5, 1, 7));
}

TEST_F(ArrayPrint, IntegerStripsOfThirtyColumns) {
  std::vector<std::int32_t> a(31);
  for (int i = 0; i < 31; ++i) a[static_cast<std::size_t>(i)] = i + 1;
  // Two strips of four lines each: blank, column numbers, periods and the single row. The lines
  // are indexed up to 7 below, so the count is asserted first.
  const std::vector<std::string> lines = print_int(a, 31, 1, -3);
  // Strip 1: columns 1-30; strip 2: column 31 alone.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3].substr(0, 17), "   1    1   2   3");
  // Five characters for the row number and its blank, then 30 fields of 4, with no wrapping at 20
  // as in the real layout above.
  EXPECT_EQ(lines[3].size(), 5u + 30u * 4u);
  EXPECT_EQ(lines[4], " ");
  EXPECT_EQ(lines[5], "       31");
  // The strip holding one column has 9 + 4 = 13 periods.
  EXPECT_EQ(lines[6], " " + std::string(13, '.'));
  EXPECT_EQ(lines[7], "   1   31");
}

TEST_F(ArrayPrint, HeadingForALayer) {
  const std::vector<double> a = {1.0};
  // A nonzero layer adds three lines before the usual four: an empty one, the heading and its
  // underline. The first is truly empty, while the column heading starts with a line holding one
  // blank.
  std::vector<std::string> lines = print_real(a, 1, 1, 12, 2, 15);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1],
            std::string(21, ' ') +
                "CONCENTRATIONS   IN LAYER  2 AT END OF TRANSPORT STEP   15, TIME STEP  3, "
                "STRESS PERIOD  1");
  EXPECT_EQ(lines[2], std::string(21, ' ') + std::string(90, '-'));
  EXPECT_EQ(lines[1].size(), lines[2].size());
  EXPECT_EQ(lines[3], " ");

  // A transport step of 0 selects the shorter heading without the transport step. Its indent grows
  // from 21 to 35 because the text shrinks from 90 to 63 characters, and the underline must follow
  // both changes.
  lines = print_real(a, 1, 1, 12, 2, 0);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], std::string(35, ' ') +
                          "CONCENTRATIONS   IN LAYER  2 FOR TIME STEP  3, STRESS PERIOD  1");
  EXPECT_EQ(lines[2], std::string(35, ' ') + std::string(63, '-'));
  EXPECT_EQ(lines[1].size(), lines[2].size());

  // Only the first 16 characters of the label are printed.
  fresh_listing();
  UTL_PRINT_INT_ARRAY(units_, std::vector<std::int32_t>{4}, "PARTICLE NUMBER EXTRA", 0, 1, 1, 1, 1,
                      1, 0, kListing);
  lines = listing();
  // A fatal check, because lines[1] would be read out of range if nothing had been printed.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string(35, ' ') +
                          "PARTICLE NUMBER  IN LAYER  1 FOR TIME STEP  1, STRESS PERIOD  1");
}

TEST_F(ArrayPrint, ColumnHeaderDigitsAndPeriods) {
  // Called once, so the three headings collect in one listing and are compared together.
  fresh_listing();
  UTL_PRINT_COLUMN_HEADER(units_, 1, 3, 0, 10, 12, kListing);
  // Three-digit numbers use the hundreds position; past 999 only asterisks fit.
  UTL_PRINT_COLUMN_HEADER(units_, 99, 101, 0, 10, 12, kListing);
  // The field is 12 wide, yet the number itself gets only three positions, so 1000 prints as three
  // asterisks. The period line depends on how many columns there are, not on their numbers: 5 + 2
  // * 12 = 29 here, against 41 for the three columns above.
  UTL_PRINT_COLUMN_HEADER(units_, 999, 1000, 0, 10, 12, kListing);
  const std::vector<std::string> expected = {" ",
                                             "            1           2           3",
                                             " " + std::string(41, '.'),
                                             " ",
                                             "           99         100         101",
                                             " " + std::string(41, '.'),
                                             " ",
                                             "          999         ***",
                                             " " + std::string(29, '.')};
  EXPECT_EQ(listing(), expected);
}

}  // namespace
