// Grid array readers: every control-record code, its echo, and the input errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_array_read.h"

namespace {

using quorax::IARRAY;
using quorax::RARRAY;

// The expected headings spell this number out as "UNIT 10", and one test uses code -10 to aim a
// byte-stream read at it, so a change here must be carried into those strings.
constexpr int kInput = 10;
constexpr int kListing = 6;
// Padded with blanks to 24 characters. Echo lines keep the padding, while the error messages
// expected below show the label with its trailing blanks removed.
const std::string kLabel = "CELL THICKNESS (DZ)     ";

// Columns 1-10 code, 11-20 multiplier, 21-40 row format, 41-50 print code.
std::string control(int code, std::string_view multiplier, std::string_view format, int print) {
  std::string m(multiplier);
  std::string f(format);
  // Padding to 20 puts the print code in columns 41-50; a shorter field would shift it left. An
  // empty format thus becomes a blank field.
  f.resize(20, ' ');
  // The multiplier is right-justified in its field. It must be at most 10 characters, since the
  // subtraction is unsigned and would wrap for a longer one.
  return korva::fmt_i(code, 10) + std::string(10 - m.size(), ' ') + m + f +
         korva::fmt_i(print, 10) + "\n";
}

// Packs the values as raw 8-byte doubles, back to back and without record markers, so two values
// give 16 bytes.
std::string doubles_bytes(const std::vector<double>& v) {
  std::string s(v.size() * 8, '\0');
  std::memcpy(s.data(), v.data(), s.size());  // little-endian host, as the stream is
  return s;
}

// Each test writes its control records with input(), reads arrays through rarray() or iarray(),
// and then checks the values, the listing or the screen. Reads continue in the same open file, so
// the calls must follow the order of the records.
class ArrayRead : public ::testing::Test {
 protected:
  ArrayRead() {
    units_.open(kListing, tmp_.file("listing.txt"), korva::FileForm::Formatted,
                korva::FileStatus::New, korva::FileAction::ReadWrite);
  }
  // Writes the whole file before opening it. A test that calls this again closes kInput first,
  // because the unit is otherwise still connected to the previous text.
  void input(const std::string& text) {
    korva::testing::write_file(tmp_.file("input.dat"), text);
    units_.open(kInput, tmp_.file("input.dat"), korva::FileForm::Formatted, korva::FileStatus::Old,
                korva::FileAction::Read);
  }
  // The listing unit is still open, so it is flushed before the file is read back. Line ends are
  // dropped, which makes an empty record show up as "".
  std::vector<std::string> listing() {
    units_.get(kListing).flush();
    std::istringstream in(korva::testing::read_file(tmp_.file("listing.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Values given in `a` are the array's content before the read, which shows what a reader leaves
  // alone. Columns vary fastest: in a 2 x 3 array, row 2 starts at index 3. Layer 0 means the echo
  // carries no layer number.
  std::vector<double> rarray(int rows, int columns, int layer = 0, std::vector<double> a = {}) {
    a.resize(static_cast<std::size_t>(rows * columns), 0.0);
    RARRAY(units_, console_, a, kLabel, rows, columns, layer, kInput, kListing);
    return a;
  }
  std::vector<std::int32_t> iarray(int rows, int columns, int layer = 0) {
    std::vector<std::int32_t> a(static_cast<std::size_t>(rows * columns), 0);
    IARRAY(units_, console_, a, kLabel, rows, columns, layer, kInput, kListing);
    return a;
  }
  // Runs f, which must stop the run; returns what the screen shows.
  template <class F>
  std::string stop_message(F f) {
    try {
      f();
    } catch (const korva::RunStop& stop) {
      EXPECT_EQ(stop.status, 1);
      return screen_.str();
    }
    // Reached when f returns normally. The empty string then fails the caller's comparison too,
    // but this line states the real cause.
    ADD_FAILURE() << "the run did not stop";
    return {};
  }
  // Runs f, which must throw an InputError, and returns its text. The text has to name input.dat,
  // so this helper suits failures in that file; the test of a short byte stream catches its error
  // by hand.
  template <class F>
  std::string input_error(F f) {
    try {
      f();
    } catch (const quorax::InputError& e) {
      EXPECT_NE(e.text.find("input.dat"), std::string::npos) << e.text;
      return e.text;
    }
    ADD_FAILURE() << "no input error";
    return {};
  }

  // Members are built in this order and destroyed in reverse: the directory must exist before the
  // constructor opens the listing in it, and both streams before the console is bound to them.
  korva::testing::TempDir tmp_;
  korva::UnitTable units_;
  std::istringstream keyboard_;
  std::ostringstream screen_;
  quorax::Console console_{keyboard_, screen_};
};

TEST_F(ArrayRead, ConstantFillsAndEchoesOneLine) {
  // A constant takes no data records, so the second control record directly follows the first. The
  // row format and print code 5 in the first one must have no effect.
  input(control(0, "2.5", "(3F4.0)", 5) + control(0, "-7", "", 0));
  EXPECT_EQ(rarray(2, 2, 3), std::vector<double>(4, 2.5));
  EXPECT_EQ(iarray(1, 3), (std::vector<std::int32_t>{-7, -7, -7}));
  // The print code is ignored: nothing but the echo line.
  const std::vector<std::string> expected = {
      std::string(39, ' ') + kLabel + " =" + "   2.500000    " + " FOR LAYER  3",
      std::string(39, ' ') + kLabel + " =" + "             -7"};
  EXPECT_EQ(listing(), expected);
}

// A multiplier of 0 leaves the values as read, while 2 turns 1, 2, 3 into 2, 4, 6.
TEST_F(ArrayRead, RowsWithTheUserFormat) {
  input(control(100, "0", "(3F4.0)", -1) + "   1   2   3\n" + control(100, "2", "(3F4.0)", -1) +
        "   1   2   3\n" +
        // implied decimals; format reversion continues a row on the next record
        control(100, "0", "(2F4.1)", -1) + "  10  20\n  30\n  40  50\n  60\n" +
        // a blank field reads as 0; each row starts a new record
        control(100, "0", "(1X,I3,F5.0)", -1) + " 7        ignored\n  -1\n");
  EXPECT_EQ(rarray(1, 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(rarray(1, 3), (std::vector<double>{2, 4, 6}));
  // With (2F4.1) a row of three takes two records: "  10  20" gives 1.0 and 2.0, then "  30" gives
  // 3.0. The unused second field is skipped, and row 2 starts on a new record.
  EXPECT_EQ(rarray(2, 3), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // After the skipped column, I3 reads 7 and F5.0 covers five blanks, giving 0; the remark starts
  // beyond the fields. The second record ends before its F5.0 field, which also reads as 0.
  EXPECT_EQ(rarray(2, 2), (std::vector<double>{7, 0, -1, 0}));
}

TEST_F(ArrayRead, IntegerRowsAndMultiplier) {
  // The format has room for twenty values, yet each record supplies one row of two. The multiplier
  // 3 turns -4 and 5 into -12 and 15.
  input(control(100, "3", "(20I3)", -1) + "  1  2\n -4  5\n");
  EXPECT_EQ(iarray(2, 2), (std::vector<std::int32_t>{3, 6, -12, 15}));
}

TEST_F(ArrayRead, FreeFormatSpansRecords) {
  // Blanks and commas both separate values, and a row may end in mid-record. A repeat count is
  // understood too: 4*2 stands for four values of 2, each then multiplied by 10.
  input(control(103, "0", "", -1) + "1 2,3\n 4\n5, 6 7 8\n" + control(103, "0", "", -1) + "9\n" +
        control(103, "10", "(BAD", -1) + "4*2\n");
  EXPECT_EQ(rarray(2, 3), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // The rest of the last record is not read: the next control record follows it.
  EXPECT_EQ(rarray(1, 1), (std::vector<double>{9}));
  // The row format is not used here, so an invalid one does no harm.
  EXPECT_EQ(iarray(2, 2), (std::vector<std::int32_t>{20, 20, 20, 20}));
}

TEST_F(ArrayRead, ZonesMapZoneNumbersToValues) {
  // A zone array has three parts after its control record: the number of zones, their values in
  // free format, and the zone map in the row format. Zone 0 gives 0, so the map 0 1 2 with values
  // 5 and 7 becomes 0, 5, 7.
  input(control(102, "0", "(3F3.0)", -1) + "2\n5.0 7.0\n  0  1  2\n" +
        control(102, "10", "(3I3)", -1) + "3\n4 5 6\n  3  0  1\n" +
        // real zone numbers are truncated
        control(102, "0", "(3F4.1)", -1) + "1\n8.5\n  19   5  -5\n");
  EXPECT_EQ(rarray(1, 3), (std::vector<double>{0, 5, 7}));
  // The multiplier applies to the zone values: zone 3 is 6 * 10 = 60 and zone 1 is 4 * 10 = 40.
  EXPECT_EQ(iarray(1, 3), (std::vector<std::int32_t>{60, 0, 40}));
  // F4.1 reads the map as 1.9, 0.5 and -0.5. Truncation toward zero makes these zones 1, 0 and 0,
  // so the small negative number is accepted.
  EXPECT_EQ(rarray(1, 3), (std::vector<double>{8.5, 0, 0}));
}

TEST_F(ArrayRead, BlocksSetTheirRangeAndKeepTheRest) {
  // The number of blocks comes first, then for each block its first and last row, first and last
  // column, and value.
  input(control(101, "0", "", -1) + "1\n1 1 2 3 9.0\n" +
        // a reversed range sets nothing; the multiplier applies to every element
        control(101, "2", "", -1) + "2\n2 2 1 1 4\n2 1 1 3 8\n" + control(101, "0", "", -1) +
        "0\n" + control(101, "-1", "", -1) + "1\n1 2 2 2 5\n");
  EXPECT_EQ(rarray(2, 3), (std::vector<double>{0, 9, 9, 0, 0, 0}));
  // Block 1 puts 4 at row 2, column 1. Doubling then gives 8 there and 2 in the cells that held 1.
  // The second block runs from row 2 to row 1 and is passed over.
  EXPECT_EQ(rarray(2, 3, 0, {1, 1, 1, 1, 1, 1}), (std::vector<double>{2, 2, 2, 8, 2, 2}));
  EXPECT_EQ(rarray(1, 2, 0, {3, 4}), (std::vector<double>{3, 4}));
  // Rows 1 to 2 of column 2 receive 5, and the multiplier -1 turns them into -5.
  EXPECT_EQ(iarray(2, 2), (std::vector<std::int32_t>{0, -5, 0, -5}));
}

TEST_F(ArrayRead, ExternalFilesAskForTheirNameOnce) {
  korva::testing::write_file(tmp_.file("ext.dat"), "  1.5  2.5\n  3.5  4.5\n");
  // The real byte stream starts with 48 bytes that the reader must pass over. Filling them with
  // letters would spoil the values if they were taken as data.
  korva::testing::write_file(tmp_.file("ext.bin"),
                             std::string(48, 'h') + doubles_bytes({0.25, -1e-3}));
  // The sign of the code picks the kind of file and its magnitude the unit: 45 is formatted text
  // on unit 45, -46 a byte stream on unit 46.
  input(control(45, "0", "(2F5.0)", -1) + control(45, "0", "(2F5.0)", -1) +
        control(-46, "4", "", -1));
  // The names are answered in the order of the prompts, one line for each unit.
  keyboard_.str(tmp_.file("ext.dat") + "\n" + tmp_.file("ext.bin") + "\n");
  EXPECT_EQ(rarray(1, 2), (std::vector<double>{1.5, 2.5}));
  // The unit stays open: the second array reads on without a prompt.
  EXPECT_EQ(rarray(1, 2), (std::vector<double>{3.5, 4.5}));
  EXPECT_EQ(rarray(1, 2), (std::vector<double>{1.0, -4e-3}));
  EXPECT_EQ(
      screen_.str(),
      " Enter Name of Formatted File for Unit 45:  Enter Name of Unformatted File for Unit 46: ");
}

TEST_F(ArrayRead, IntegerByteStreamHasNoHeader) {
  // Integers are stored as 4 bytes each, and the first value starts at byte 0, unlike real arrays
  // with their 48 leading bytes. 70000 needs more than 16 bits, so a narrower read would show.
  std::string bytes;
  for (std::int32_t v : {3, -2, 70000}) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    bytes.append(reinterpret_cast<const char*>(b), 4);
  }
  korva::testing::write_file(tmp_.file("ibound.bin"), bytes);
  units_.open(47, tmp_.file("ibound.bin"), korva::FileForm::Stream, korva::FileStatus::Old,
              korva::FileAction::Read);
  input(control(-47, "0", "", -1));
  EXPECT_EQ(iarray(1, 3), (std::vector<std::int32_t>{3, -2, 70000}));
  // The test opened unit 47 itself, so no file name is asked for.
  EXPECT_EQ(screen_.str(), "");
}

TEST_F(ArrayRead, EchoHeadingOfEachSource) {
  korva::testing::write_file(tmp_.file("s.bin"), std::string(48, '\0') + doubles_bytes({1.0}));
  units_.open(45, tmp_.file("s.bin"), korva::FileForm::Stream, korva::FileStatus::Old,
              korva::FileAction::Read);
  // The indent applies to both the heading and the dashed line beneath it; dashes is the heading's
  // length without the indent.
  struct Case {
    std::string record;
    int layer;
    std::string heading;
    std::size_t indent, dashes;
  };
  // The echo quotes the full 20-character format field, trailing blanks included.
  const std::string fmt = "\"(F4.0)              \"";
  const std::vector<Case> cases = {
      {control(100, "0", "(F4.0)", -1) + "   1\n", 2,
       kLabel + " FOR LAYER  2 READ ON UNIT 10 USING FORMAT: " + fmt, 21, 90},
      {control(100, "0", "(F4.0)", -1) + "   1\n", 0,
       kLabel + " READ ON UNIT 10 USING FORMAT: " + fmt, 27, 77},
      {control(-45, "0", "", -1), 1, kLabel + " FOR LAYER  1 READ UNFORMATTED ON UNIT 45", 33, 65},
      {control(103, "0", "", -1) + "1\n", 12,
       kLabel + " FOR LAYER 12 READ ON UNIT 10 USING FREE FORMAT", 29, 71},
      {control(103, "0", "", -1) + "1\n", 0, kLabel + " READ ON UNIT 10 USING FREE FORMAT", 35, 58},
      {control(102, "0", "(F4.0)", -1) + "1\n1\n   1\n", 2,
       kLabel + " FOR LAYER  2 READ ON UNIT 10 USING ZONAL FORMAT", 29, 72},
      {control(102, "0", "(F4.0)", -1) + "1\n1\n   1\n", 0,
       kLabel + " READ ON UNIT 10 USING ZONAL FORMAT", 35, 59},
      {control(101, "0", "", -1) + "0\n", 3,
       kLabel + " FOR LAYER  3 READ ON UNIT 10 USING BLOCK FORMAT", 29, 72},
      {control(101, "0", "", -1) + "0\n", 0, kLabel + " READ ON UNIT 10 USING BLOCK FORMAT", 35,
       59},
  };
  // The records of the cases are joined into one input file and read back in the same order. Each
  // echo adds three lines: an empty one, the heading and the dashes. Print code -1 keeps the array
  // itself out of the listing.
  std::string text;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    text += c.record;
    expected.push_back("");
    expected.push_back(std::string(c.indent, ' ') + c.heading);
    expected.push_back(std::string(c.indent, ' ') + std::string(c.dashes, '-'));
    // Checks the table above rather than the reader: a miscounted dash length fails here with the
    // heading named.
    ASSERT_EQ(expected[expected.size() - 2].size(), expected.back().size()) << c.heading;
  }
  input(text);
  units_.get(45).rewind();
  for (const Case& c : cases) {
    // Puts the byte stream back at its header, so this case does not depend on what was read from
    // the unit before.
    if (c.record.find("-45") != std::string::npos) units_.get(45).rewind();
    rarray(1, 1, c.layer);
  }
  EXPECT_EQ(listing(), expected);
}

// With a print code of 0 or above the array follows its echo, without a layer heading.
TEST_F(ArrayRead, PrintsTheArrayRead) {
  input(control(100, "0", "(2F4.0)", 7) + "   1   2\n" + control(103, "0", "", 0) + "1 2\n");
  rarray(1, 2, 4);
  iarray(1, 2);
  const std::vector<std::string> lines = listing();
  const std::vector<std::string> tail1(lines.begin() + 3, lines.begin() + 7);
  EXPECT_EQ(tail1, (std::vector<std::string>{" ", "         1     2", " " + std::string(20, '.'),
                                             "   1     1.    2."}));
  const std::vector<std::string> tail2(lines.begin() + 10, lines.end());
  EXPECT_EQ(tail2, (std::vector<std::string>{" ", "                1           2",
                                             " " + std::string(33, '.'),
                                             "   1            1           2"}));
}

TEST_F(ArrayRead, TooManyZonesStops) {
  // No zone values follow the count, so the limit must be checked before they are read; otherwise
  // the run would end with a missing record instead of this message.
  input(control(102, "0", "(F4.0)", -1) + "201\n");
  EXPECT_EQ(stop_message([&] { rarray(1, 1); }),
            " ERROR: MAXIMUM NUMBER OF ZONES EXCEEDED\n"
            " INCREASE DIMENSION OF [NZMAX] IN SUBROUTINE [RARRAY]\n");
}

TEST_F(ArrayRead, TooManyIntegerZonesStops) {
  // The integer reader's message differs from the real reader's by its leading empty line and the
  // subroutine name, and both are compared exactly.
  input(control(102, "0", "(I4)", -1) + "201\n");
  EXPECT_EQ(stop_message([&] { iarray(1, 1); }),
            "\n ERROR: MAXIMUM NUMBER OF ZONES EXCEEDED\n"
            " INCREASE DIMENSION OF [NZMAX] IN SUBROUTINE [IARRAY]\n");
}

TEST_F(ArrayRead, ZoneNumberOutsideTheZonesStops) {
  // Row 1 is valid: its blank third field reads as zone 0. In row 2 the first number, 2, is still
  // allowed and the 3 in column 2 is the first one out of range.
  input(control(102, "0", "(3I3)", -1) + "2\n5 7\n  0  1\n  2  3  0\n");
  EXPECT_EQ(stop_message([&] { iarray(2, 3); }),
            " ERROR: ZONE NUMBER 3 IN ROW 2, COLUMN 2 OF ARRAY \"CELL THICKNESS (DZ)\" IS OUTSIDE "
            "0 TO 2\n");
}

TEST_F(ArrayRead, NegativeRealZoneNumberStops) {
  // Truncating -2 leaves it below 0, unlike the -0.5 that becomes zone 0. The message shows it as
  // a real number with six decimals.
  input(control(102, "0", "(2F4.0)", -1) + "1\n5\n   1  -2\n");
  EXPECT_NE(stop_message([&] { rarray(1, 2); }).find("ZONE NUMBER -2.000000 IN ROW 1, COLUMN 2"),
            std::string::npos);
}

TEST_F(ArrayRead, BlockOutsideTheGridStops) {
  struct Case {
    const char* block;
    const char* shown;
  };
  // The last case is reversed as well as outside the grid. It must still stop, so the limits are
  // checked before a reversed range is passed over.
  const Case cases[] = {{"1 3 1 1 5", "(ROWS 1 TO 3, COLUMNS 1 TO 1)"},
                        {"0 1 1 1 5", "(ROWS 0 TO 1, COLUMNS 1 TO 1)"},
                        {"1 1 2 4 5", "(ROWS 1 TO 1, COLUMNS 2 TO 4)"},
                        {"2 2 -1 -3 5", "(ROWS 2 TO 2, COLUMNS -1 TO -3)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    units_.close(kInput);
    // The message is compared as a whole, so text from the previous case has to be cleared.
    screen_.str("");
    // Block 1 is valid, which shows that the message counts blocks from 1 and names the failing
    // one.
    input(control(101, "0", "", -1) + "2\n1 1 1 1 4\n" + c.block + "\n");
    std::vector<double> a(6, 0.0);
    EXPECT_EQ(stop_message([&] { RARRAY(units_, console_, a, kLabel, 2, 3, 0, kInput, kListing); }),
              std::string(" ERROR: BLOCK 2 OF ARRAY \"CELL THICKNESS (DZ)\" ") + c.shown +
                  " IS OUTSIDE THE GRID OF 2 ROWS AND 3 COLUMNS\n");
  }
}

TEST_F(ArrayRead, InvalidRowFormatStopsNamingTheArray) {
  // An unclosed parenthesis, an unknown edit descriptor and a blank field. The message shows the
  // format without its padding.
  for (const char* format : {"(3F4.0", "(3Q4.0)", ""}) {
    SCOPED_TRACE(format);
    units_.close(kInput);
    screen_.str("");
    input(control(100, "0", format, -1) + "   1   2   3\n");
    const std::string shown = stop_message([&] { rarray(1, 3); });
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix.
    // The reason that follows the colon is left open.
    EXPECT_EQ(shown.rfind(" ERROR: INVALID ROW FORMAT \"" + std::string(format) +
                              "\" FOR ARRAY \"CELL THICKNESS (DZ)\": ",
                          0),
              0u)
        << shown;
  }
}

// Each failure names the file, the line, the array's record and the text read.
TEST_F(ArrayRead, UnreadableInputNamesLineRecordAndText) {
  const auto x_label = [](const char* what) {
    return std::string(what) + " of array CELL THICKNESS (DZ)";
  };
  input(control(100, "0", "(3F4.0)", -1) + "   1   x   3\n");
  EXPECT_NE(input_error([&] { rarray(1, 3); })
                .find("input.dat line 2 (" + x_label("row 1") +
                      "): cannot read \"   1   x   3\" as numbers"),
            std::string::npos);
  units_.close(kInput);
  // Two rows are asked for and one is present, so the failure falls on the line after the last
  // one.
  input(control(100, "0", "(3F4.0)", -1) + "   1   2   3\n");
  EXPECT_NE(input_error([&] {
              rarray(2, 3);
            }).find("line 3 (" + x_label("row 2") + "): end of file: record missing"),
            std::string::npos);
  units_.close(kInput);
  input(control(101, "0", "", -1) + "2\n1 1 1 1 4\n");
  EXPECT_NE(input_error([&] { rarray(2, 3); }).find(x_label("block 2")), std::string::npos);
  units_.close(kInput);
  // With an empty file the failure comes at the control record, so the message lists that record's
  // fields instead of naming the array.
  input("");
  EXPECT_NE(input_error([&] {
              iarray(1, 1);
            }).find("line 1 (control record (IREAD CNSTNT FMTIN IPRN, fields I10 I10 A20 I10)"),
            std::string::npos);
  units_.close(kInput);
  // A value that is no number would spread through every later step.
  input(control(100, "0", "(3F6.0)", -1) + "   1.0   nan   3.0\n");
  EXPECT_NE(input_error([&] {
              rarray(1, 3);
            }).find("the value at row 1, column 2 is nan; array values must be finite"),
            std::string::npos);
  units_.close(kInput);
  // A constant goes through the same finiteness check, although no row is read.
  input(control(0, "inf", "", -1));
  EXPECT_NE(input_error([&] { rarray(1, 3); }).find("is inf"), std::string::npos);
  units_.close(kInput);
  // A text file named by a byte-stream code is not read as bytes.
  input(control(-10, "0", "", -1) + "1 2 3 4 5 6 7 8 9\n");
  // This failure is a FatalIo and not an InputError, so the helper above cannot be used.
  try {
    iarray(1, 1);
    ADD_FAILURE() << "no error";
  } catch (const korva::FatalIo& e) {
    EXPECT_EQ(e.number, korva::kIoBadData);
  }
}

TEST_F(ArrayRead, ShortByteStreamNamesFileOffsetAndArray) {
  // The file holds 48 leading bytes and one value of 8, so the second value would start at byte
  // 56, the offset the message must give.
  korva::testing::write_file(tmp_.file("short.bin"), std::string(48, '\0') + doubles_bytes({1.0}));
  units_.open(45, tmp_.file("short.bin"), korva::FileForm::Stream, korva::FileStatus::Old,
              korva::FileAction::Read);
  input(control(-45, "0", "", -1));
  try {
    rarray(1, 2);
    ADD_FAILURE() << "no input error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("short.bin byte 56 (the values of array"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("end of file: record missing"), std::string::npos) << e.text;
  }
}

}  // namespace
