// The dispersion input: reservation counts, leading lines and keyword, array reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/reader_error.h"
#include "transport/packages/dsp5/dsp5.h"

namespace {

// Checks the reservation of array space for the dispersion package and the reading of its input
// records. Reading tests build the input as text from the record helpers, write it with input(),
// run read() and then compare the filled arrays, the listing, the screen or the raised error. The
// fixture shares one unit table between the input and the listing, so input() has to come before
// read(). Reservation tests call the allocator directly and need no input file.
constexpr int kDspUnit = 3;
constexpr int kListing = 16;

// An array control record: read code, constant or multiplier, no row format, and a
// print code of -1 so that the echo holds only the reader's heading.
std::string control(int code, double value) {
  // The fields take 10 + 10 + 20 + 10 = 50 characters, plus newline and terminator. Six decimals
  // survive: 7e-4 is written as 0.000700, but 1e-9 becomes 0.000000.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d%10.6f%20s%10d\n", code, value, "", -1);
  return buf;
}
std::string constant(double value) {
  // Read code 0 makes the second field the value of the whole array, so no data line follows.
  return control(0, value);
}
std::string free_values(const std::string& values) {
  // Code 103 announces values in free format on the next line; the multiplier 1.0 leaves them
  // unchanged.
  return control(103, 1.0) + values + "\n";
}

class Dsp5Input : public ::testing::Test {
 protected:
  void SetUp() override {
    listing_ = &units_.open(kListing, dir_.file("run.lst"), korva::FileForm::Formatted,
                            korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }
  void TearDown() override { units_.close_all(); }

  void input(const std::string& text) {
    korva::testing::write_file(dir_.file("run.dsp"), text);
    // Opening with status Old needs the file to exist, hence the write first. A test that calls
    // this twice closes the unit in between.
    units_.open(kDspUnit, dir_.file("run.dsp"), korva::FileForm::Formatted, korva::FileStatus::Old,
                korva::FileAction::Read);
  }
  std::string listing_text() {
    // The file is read back by name, apart from the open unit, so buffered output must reach it
    // first.
    listing_->flush();
    return korva::testing::read_file(dir_.file("run.lst"));
  }
  // The result arrays start at -1, a value no test supplies, so an entry the reader skips shows up
  // in the comparisons. With nm = 0 the diffusion array is empty.
  void read(int nc, int nr, int nl, int nm) {
    const std::size_t grid = static_cast<std::size_t>(nc) * nr * nl;
    work_.assign(grid, 0.0);
    al_.assign(grid, -1.0);
    trpt_.assign(nl, -1.0);
    trpv_.assign(nl, -1.0);
    dm_.assign(grid * nm, -1.0);
    quorax::DSP5_READ_PREPARE(units_, console_, kDspUnit, kListing, nc, nr, nl, nm, work_, al_,
                              trpt_, trpv_, dm_);
  }
  // Tries to read one more record, so true means the reader consumed the whole input. A leftover
  // record is used up by the call.
  bool input_at_end() {
    std::string rest;
    return !units_.get(kDspUnit).read_record(rest);
  }

  // Members are destroyed in reverse order, so the directory object outlives the unit table, and
  // the streams outlive the console built on them.
  korva::testing::TempDir dir_;
  korva::UnitTable units_;
  korva::Unit* listing_ = nullptr;
  std::istringstream keyboard_;
  std::ostringstream screen_;
  quorax::Console console_{keyboard_, screen_};
  std::vector<double> work_, al_, trpt_, trpv_, dm_;
};

TEST_F(Dsp5Input, ReservesThirteenArraysInOrderAndReportsTheCounts) {
  std::int32_t next_x = 101, next_ix = 40;
  quorax::Dsp5Starts s;
  quorax::DSP5_ALLOCATE(*listing_, screen_, kDspUnit, next_x, next_ix, 10, 5, 3, 2, s);
  // G = 150, L = 3, M = 2: 7 G + 4 G M + 2 L = 2256.
  EXPECT_EQ(next_x, 101 + 2256);
  EXPECT_EQ(next_ix, 40);
  const std::vector<std::int32_t> starts{s.AL,
                                         s.HORIZONTAL_TRANSVERSE_RATIO,
                                         s.VERTICAL_TRANSVERSE_RATIO,
                                         s.DIFFUSION_COEFFICIENT,
                                         s.Dxx,
                                         s.Dxy,
                                         s.Dxz,
                                         s.Dyx,
                                         s.Dyy,
                                         s.Dyz,
                                         s.Dzx,
                                         s.Dzy,
                                         s.Dzz};
  // AL and the six cross terms take G = 150 each, the two ratios L = 3, and diffusion, Dxx, Dyy
  // and Dzz G M = 300. So Dxx at 557 is followed by Dxy at 857, and Dzz at 2057 ends at 2357, the
  // new next_x.
  const std::vector<std::int32_t> expected{101,  251,  254,  257,  557,  857, 1007,
                                           1157, 1307, 1607, 1757, 1907, 2057};
  EXPECT_EQ(starts, expected);
  EXPECT_EQ(listing_text(),
            " DSP5 -- DISPERSION PACKAGE, VERSION 5, OCTOBER 2006, INPUT READ FROM UNIT  3\n"
            "      2256 ELEMENTS OF THE  X ARRAY USED BY THE DSP PACKAGE\n"
            "         0 ELEMENTS OF THE IX ARRAY USED BY THE DSP PACKAGE\n"
            "\n");
}

TEST_F(Dsp5Input, OneRowGridStillReservesEveryArray) {
  std::int32_t next_x = 1, next_ix = 1;
  quorax::Dsp5Starts s;
  quorax::DSP5_ALLOCATE(*listing_, screen_, kDspUnit, next_x, next_ix, 7, 1, 1, 1, s);
  EXPECT_EQ(next_x, 1 + 7 * 7 + 4 * 7 + 2);
  EXPECT_EQ(s.Dzz - s.Dyy, 7 + 3 * 7);  // Dyy, then three cross terms
}

// G = 4e8 fits a 32-bit index, but the total of about 11 G = 4.4e9 does not. The counter must keep
// its old value when the run stops.
TEST_F(Dsp5Input, ReservationPastTheIndexRangeStopsTheRun) {
  std::int32_t next_x = 1, next_ix = 1;
  quorax::Dsp5Starts s;
  EXPECT_THROW(
      quorax::DSP5_ALLOCATE(*listing_, screen_, kDspUnit, next_x, next_ix, 2000, 2000, 100, 1, s),
      korva::RunStop);
  EXPECT_NE(screen_.str().find("EXCEED THE RANGE OF THE WORK ARRAYS"), std::string::npos);
  EXPECT_EQ(next_x, 1);
}

TEST_F(Dsp5Input, CommentsBlankLinesAndKeywordThenPerComponentDiffusion) {
  input(
      "# first comment\n"
      "\n"
      "# second comment\n"
      "$ multidiffusion further words\n" +
      constant(1.5) + free_values("0.5 0.7") + free_values("0.1 0.2") + constant(0.01) +
      constant(1e-3) + constant(2e-3) + free_values("3 4") + constant(5e-3));
  read(2, 1, 2, 2);
  EXPECT_EQ(al_, (std::vector<double>{1.5, 1.5, 0.5, 0.7}));
  EXPECT_EQ(trpt_, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(trpv_, (std::vector<double>{0.01, 0.01}));
  // Cells vary fastest, then layers, then components: 1e-3 and 2e-3 fill the two layers of
  // component 1, while 3, 4 and 5e-3 belong to component 2.
  EXPECT_EQ(dm_, (std::vector<double>{1e-3, 1e-3, 2e-3, 2e-3, 3, 4, 5e-3, 5e-3}));
  EXPECT_TRUE(input_at_end());

  const std::string text = listing_text();
  const std::string head = "\n\n DISPERSION INPUT PARAMETERS\n " + std::string(27, '-') + "\n\n";
  // Comment lines are echoed padded to 200 characters (15 + 185 and 16 + 184); the blank line
  // between them leaves no trace.
  const std::string comments = ("# first comment" + std::string(185, ' ') + "\n") +
                               ("# second comment" + std::string(184, ' ') + "\n");
  // Searching backwards from position 0 can match only at the start, so nothing may precede the
  // heading.
  EXPECT_EQ(text.rfind(head + comments + " DISPERSION PACKAGE INPUT KEYWORDS: MULTIDIFFUSION\n", 0),
            0u)
      << text;
  for (const char* label :
       {"LONG. DISPERSIVITY (AL)  FOR LAYER  2", "H. TRANS./LONG. DISP.", "V. TRANS./LONG. DISP.",
        "DIFFUSION COEFF. COMP 01 =", "DIFFUSION COEFF. COMP 02 FOR LAYER  1 READ ON UNIT  3"})
    EXPECT_NE(text.find(label), std::string::npos) << label;
}

TEST_F(Dsp5Input, WithoutKeywordTheFirstLineIsAnArrayAndLayerDiffusionFillsEveryCell) {
  input(free_values("1 2 3") + free_values("4 5 6") + constant(0.1) + constant(0.01) +
        free_values("7e-4 9e-4"));
  read(3, 1, 2, 2);
  EXPECT_EQ(al_, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  const double a = 7e-4, b = 9e-4;
  // One value per layer is spread over its three cells, and the same pattern is repeated for the
  // second component.
  EXPECT_EQ(dm_, (std::vector<double>{a, a, a, b, b, b, a, a, a, b, b, b}));
  EXPECT_NE(listing_text().find("DIFFUSION COEFFICIENT    READ ON UNIT  3 USING FREE FORMAT"),
            std::string::npos);
}

// Without the keyword the per-layer diffusion record is present even for zero components and must
// be consumed. With it, records come per component, so none follows the third array.
TEST_F(Dsp5Input, NoMobileComponentReadsLayerDiffusionButNothingWithKeyword) {
  input(constant(1.0) + constant(0.1) + constant(0.01) + constant(1e-9));
  read(1, 1, 1, 0);
  EXPECT_TRUE(input_at_end());
  units_.close(kDspUnit);
  input("$MULTIDIFFUSION\n" + constant(1.0) + constant(0.1) + constant(0.01));
  read(1, 1, 1, 0);
  EXPECT_TRUE(input_at_end());
}

// Case and spacing after the dollar sign do not matter and later words are ignored, but the first
// word must be the full keyword.
TEST_F(Dsp5Input, KeywordSpellings) {
  struct Case {
    const char* line;
    bool accepted;
  };
  const Case cases[] = {{"$MULTIDIFFUSION", true},
                        {"$ multidiffusion", true},
                        {"$  MultiDiffusion x", true},
                        {"$", false},
                        {"$ MULTI", false},
                        {"$ DIFFUSION MULTIDIFFUSION", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    units_.close(kDspUnit);
    // The screen text is compared as a whole, so output from the previous case has to go.
    screen_.str("");
    input(std::string(c.line) + "\n" + constant(1.0) + constant(0.1) + constant(0.01) +
          constant(2e-3));
    if (c.accepted) {
      read(1, 1, 1, 1);
      EXPECT_EQ(dm_[0], 2e-3);
    } else {
      EXPECT_THROW(read(1, 1, 1, 1), korva::RunStop);
      EXPECT_EQ(screen_.str(), " ERROR: INVALID DISPERSION PACKAGE INPUT KEYWORDS\n");
    }
  }
  EXPECT_NE(listing_text().find(" ERROR: INVALID DISPERSION PACKAGE INPUT KEYWORDS\n"),
            std::string::npos);
}

TEST_F(Dsp5Input, ASecondDollarLineIsReadAsAnArrayRecord) {
  input("$ MULTIDIFFUSION\n$ MULTIDIFFUSION\n" + constant(1.0));
  try {
    read(1, 1, 1, 1);
    FAIL() << "no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("run.dsp line 2 (control record (IREAD CNSTNT FMTIN IPRN"),
              std::string::npos)
        << e.text;
    EXPECT_NE(e.text.find("cannot read \"$ MULTIDIFFUSION\""), std::string::npos) << e.text;
  }
}

TEST_F(Dsp5Input, InputOfOnlyCommentsIsAMissingRecord) {
  input("# nothing else\n\n");
  try {
    read(1, 1, 1, 1);
    FAIL() << "no error";
  } catch (const quorax::InputError& e) {
    // The line number counts the skipped comment and blank line, while the record number counts
    // from the first array record.
    EXPECT_NE(e.text.find("run.dsp line 3 (record 1: AL array control record): end of file: "
                          "record missing"),
              std::string::npos)
        << e.text;
  }
}

// The label has two digits for the component, so 99 still prints and 100 turns into asterisks. The
// value itself is unaffected: with one cell, entry 99 holds component 100, 100 x 1e-4 = 1e-2.
TEST_F(Dsp5Input, ComponentOneHundredOverflowsTheLabelField) {
  std::string text = "$MULTIDIFFUSION\n" + constant(1.0) + constant(0.1) + constant(0.01);
  for (int c = 1; c <= 100; ++c) text += constant(c * 1e-4);
  input(text);
  read(1, 1, 1, 100);
  EXPECT_DOUBLE_EQ(dm_[99], 1e-2);
  const std::string listing = listing_text();
  EXPECT_NE(listing.find("DIFFUSION COEFF. COMP 99 ="), std::string::npos);
  EXPECT_NE(listing.find("DIFFUSION COEFF. COMP ** ="), std::string::npos);
}

}  // namespace
