// The advection input: record 1 with its checks and echo, the reservation of the
// particle arrays, and the options records of the particle methods.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/adv5/adv5.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

using korva::testing::field;
using korva::testing::record;

// Gives each test a fresh run whose screen is a string and whose listing is a file in a temporary
// directory. The usual order is grid if another size is needed, input, one or more stages, and
// then listing or screen to see what was written.
class Adv5Input : public ::testing::Test {
 protected:
  Adv5Input() : run(keyboard, screen) {
    // The listing is opened here because the stages write their echo to it from the first record
    // on.
    run.units.open(quorax::kListingUnit, dir.file("run.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    run.PACKAGE_UNITS[quorax::kSlotADV] = quorax::kAdvUnit;
    grid(3, 2, 1, 1);
  }
  // NODES must stay the product of the three sizes, 6 for the default 3 x 2 x 1 grid, since array
  // lengths follow from it. All components are taken as mobile.
  void grid(int nc, int nr, int nl, int mobile) {
    run.dims.N_COLUMNS = nc;
    run.dims.N_ROWS = nr;
    run.dims.N_LAYERS = nl;
    run.dims.N_COMPONENTS = mobile;
    run.dims.N_MOBILE = mobile;
    run.dims.NODES = nc * nr * nl;
  }
  // The file is written first because status Old needs it to exist. A test that calls this more
  // than once closes kAdvUnit in between.
  void input(const std::string& text) {
    write_file(dir.file("run.adv"), text);
    run.units.open(quorax::kAdvUnit, dir.file("run.adv"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
  }
  // The file is read through its path while the unit is still open, so buffered text has to be
  // flushed first. The result holds everything since the start of the run, not just the last
  // stage.
  std::string listing() {
    run.listing_unit().flush();
    return read_file(dir.file("run.lst"));
  }
  // Only RunStop counts as a stop, and its status must be 1. An exception that is not a RunStop
  // passes through and fails the test, so a file error cannot be taken for a refused value.
  bool stops(void (*stage)(quorax::TransportRun&)) {
    try {
      stage(run);
    } catch (const korva::RunStop& stop) {
      EXPECT_EQ(stop.status, 1);
      return true;
    }
    return false;
  }

  // The order of these members matters: run is built from keyboard and screen, and it is destroyed
  // before dir, in which its open files lie.
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  quorax::TransportRun run;
};

const std::string kBanner =
    " ADV5 -- ADVECTION PACKAGE, VERSION 5, FEBRUARY 2005, INPUT READ FROM UNIT  2\n";

// The fields after the text are the expected state once ADV5_ALLOCATE has returned. The weighting
// can therefore differ from the one in the text: a 7 under finite differences is expected as 1.
struct Record1Case {
  std::string text;
  int mixelm;
  double percel;
  int mxpart, weighting;
  std::string option;
};
class Adv5Record1 : public Adv5Input, public ::testing::WithParamInterface<Record1Case> {};

TEST_P(Adv5Record1, ReadsWeighsAndEchoes) {
  const Record1Case& c = GetParam();
  input(c.text);
  quorax::ADV5_ALLOCATE(run);
  EXPECT_EQ(run.adv.MIXELM, c.mixelm);
  EXPECT_DOUBLE_EQ(run.adv.PERCEL(), c.percel);
  EXPECT_EQ(run.adv.MXPART, c.mxpart);
  EXPECT_EQ(run.adv.FD_WEIGHTING, c.weighting);
  // The whole listing is compared, so an added or missing line fails too. Both element counts are
  // 0 because neither finite differences nor TVD reserves particle arrays, not even in the case
  // with an MXPART of 10.
  EXPECT_EQ(listing(), kBanner + " " + c.option + "\n" +
                           " COURANT NUMBER ALLOWED IN SOLVING THE ADVECTION TERM =" +
                           korva::fmt_g(c.percel, 10, 3) + "\n" +
                           "         0 ELEMENTS OF THE  X ARRAY USED BY THE ADV PACKAGE\n"
                           "         0 ELEMENTS OF THE IX ARRAY USED BY THE ADV PACKAGE\n\n");
  EXPECT_EQ(screen.str(), "");
  EXPECT_EQ(run.work.NEXT_X, 1);
  EXPECT_EQ(run.work.NEXT_IX, 1);
}

const char* kUpstream = "ADVECTION IS SOLVED WITH THE UPSTREAM FINITE DIFFERENCE SCHEME";
const char* kCentral = "ADVECTION IS SOLVED WITH THE CENTRAL FINITE DIFFERENCE SCHEME";
const char* kUltimate = "ADVECTION IS SOLVED WITH THE ULTIMATE SCHEME";

INSTANTIATE_TEST_SUITE_P(
    Records, Adv5Record1,
    ::testing::Values(
        // Columns 31-40 blank: weighting 0, which the finite-difference option makes upstream.
        Record1Case{record({"0", "0.75", "0"}), 0, 0.75, 0, 1, kUpstream},
        Record1Case{record({"0", "0.75", "0", "2"}), 0, 0.75, 0, 2, kCentral},
        Record1Case{record({"0", "0.75", "0", "7"}), 0, 0.75, 0, 1, kUpstream},
        // A real field without a point is a whole number.
        Record1Case{record({"0", "3", "10", "1"}), 0, 3.0, 10, 1, kUpstream},
        // The TVD option keeps the weighting as read.
        Record1Case{record({"-1", "0.5", "0", "7"}), -1, 0.5, 0, 7, kUltimate},
        // The smallest Courant number accepted.
        Record1Case{record({"-1", "1.1e-5", "0", "1"}), -1, 1.1e-5, 0, 1, kUltimate}),
    [](const ::testing::TestParamInfo<Record1Case>& info) {
      // Several cases share the scheme and the weighting, for instance the blank field and the 7
      // that both become 1. The index keeps the test names unique, as GoogleTest requires.
      const Record1Case& c = info.param;
      return std::string(c.mixelm < 0 ? "Tvd" : "FiniteDifference") + "Weighting" +
             std::to_string(c.weighting) + "Case" + std::to_string(info.index);
    });

TEST_F(Adv5Input, CourantAboveOneWithTvdBecomesOneWithTheWarning) {
  // The two stages echo different numbers: ADV5_ALLOCATE prints the 1.50 that was read and then
  // lowers it, so ADV5_READ_OPTIONS prints 1.00. The second search starts from the options heading
  // to tell the two echoes apart.
  input(record({"-1", "1.5", "0", "1"}));
  quorax::ADV5_ALLOCATE(run);
  EXPECT_EQ(run.adv.PERCEL(), 1.0);
  EXPECT_EQ(screen.str(),
            "\n WARNING: COURANT NUMBER [PERCEL] MUST NOT EXCEED 1.0\n"
            " FOR THE 3RD-ORDER ULTIMATE SCHEME; RESET TO DEFAULT OF 1.0.\n");
  quorax::ADV5_READ_OPTIONS(run);
  const std::string courant = " COURANT NUMBER ALLOWED IN SOLVING THE ADVECTION TERM =";
  const std::string text = listing();
  EXPECT_NE(text.find(courant + "  1.50    \n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("\n\n ADVECTION SOLUTION OPTIONS\n ") + std::string(26, '-') +
                      "\n\n " + kUltimate + "\n" + courant + "  1.00    \n"),
            std::string::npos)
      << text;
  // No options record follows for TVD, yet these two fields are checked: WD is 0 and the seed has
  // the same -6 as in the hybrid test.
  EXPECT_EQ(run.adv.ADVECTION_OPTIONS.WD, 0.0);
  EXPECT_EQ(run.adv.ADVECTION_OPTIONS.RANDOM_SEED, -6);
}

TEST_F(Adv5Input, CourantAboveOneWithFiniteDifferencesStays) {
  // The same 1.5 that TVD lowers to 1 is kept here without a warning, so the cap must stay tied to
  // the scheme.
  input(record({"0", "1.5", "0", "1"}));
  quorax::ADV5_ALLOCATE(run);
  EXPECT_EQ(run.adv.PERCEL(), 1.5);
  EXPECT_EQ(screen.str(), "");
}

struct StopCase {
  std::string text;
  std::string screen;
  bool reserved = false;  // the particle methods stop after their reservation
};
class Adv5Record1Stops : public Adv5Input, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Adv5Record1Stops, StopsWithTheMessage) {
  input(GetParam().text);
  EXPECT_TRUE(stops(quorax::ADV5_ALLOCATE));
  EXPECT_EQ(screen.str(), GetParam().screen);
  // NEXT_IX begins at 1, so a larger value would mean that index space had been taken before the
  // stop. The cases listed below expect the stop to come first.
  EXPECT_EQ(run.work.NEXT_IX > 1, GetParam().reserved);
}

// The names go by position, so this table and the list of cases must keep the same order and
// length.
std::string stop_case_name(const ::testing::TestParamInfo<StopCase>& info) {
  static const char* const names[] = {"MixelmAbove3", "MixelmBelowMinus1", "PercelTooSmall",
                                      "PercelBlank",  "HybridNoParticles", "NegativeMxpart"};
  return names[info.index];
}

// The Courant limit is exclusive: 1.0e-5 is refused here, while 1.1e-5 passes in the record 1
// cases. A blank field counts as 0 and gets the same message. MIXELM 3 needs at least one
// particle, whereas MIXELM 2 accepts 0, as the reservation cases show, and refuses only a negative
// number.
INSTANTIATE_TEST_SUITE_P(
    Records, Adv5Record1Stops,
    ::testing::Values(
        StopCase{record({"4", "0.5", "0"}),
                 "\n ERROR: INPUT VALUE FOR [MIXELM] =  4\n ENTER A VALUE BETWEEN -1 AND 3\n"},
        StopCase{record({"-2", "0.5", "0"}),
                 "\n ERROR: INPUT VALUE FOR [MIXELM] = -2\n ENTER A VALUE BETWEEN -1 AND 3\n"},
        StopCase{record({"-1", "1.0e-5", "0"}),
                 "\n ERROR: COURANT NUMBER [PERCEL] MUST BE >0.\n"
                 " ENTER A VALID VALUE OF [PERCEL] IN ADVECTION INPUT FILE.\n"},
        StopCase{record({"0", "", "0"}),
                 "\n ERROR: COURANT NUMBER [PERCEL] MUST BE >0.\n"
                 " ENTER A VALID VALUE OF [PERCEL] IN ADVECTION INPUT FILE.\n"},
        StopCase{record({"3", "0.5", "0"}),
                 "\n ERROR: MAXIMUM NUMBER OF PARTICLES MUST BE >0  FOR MOC/HMOC SOLUTION OPTION\n"
                 " ENTER A VALID VALUE FOR [MXPART] IN ADVECTION INPUT FILE\n"},
        StopCase{record({"2", "0.5", "-5"}),
                 "\n ERROR: MAXIMUM NUMBER OF PARTICLES [MXPART] MUST NOT BE NEGATIVE\n"
                 " ENTER A VALID VALUE FOR [MXPART] IN ADVECTION INPUT FILE\n"}),
    stop_case_name);

TEST_F(Adv5Input, ParticleOptionsAreEchoed) {
  // The input holds record 1 alone, which shows that ADV5_ALLOCATE does not read ahead into the
  // options records even for a particle method.
  input(record({"3", "0.5", "100"}));
  EXPECT_FALSE(stops(quorax::ADV5_ALLOCATE));
  const std::string text = listing();
  EXPECT_NE(text.find(" ADVECTION IS SOLVED WITH THE HYBRID [MOC]/[MMOC] SCHEME\n"),
            std::string::npos);
  EXPECT_NE(text.find(" MAXIMUM NUMBER OF MOVING PARTICLES ALLOWED =     100\n"),
            std::string::npos);
}

// Text in the weighting field once sent the record back to the older three-field form;
// a NaN Courant number would have sized every step.
TEST_F(Adv5Input, UnusableFirstRecordNamesLineRecordAndText) {
  const std::string head =
      "run.adv line 1 (record 1: MIXELM PERCEL MXPART NADVFD, fixed 10-column fields): ";
  struct Case {
    std::string text, error;
  };
  // In order: an empty file, a letter in the first field, text in the fourth field, and a Courant
  // number that reads as a number but is not finite. Fields are 10 columns wide, so the first 30
  // columns are the three fields the message quotes.
  const Case cases[] = {
      {"", "end of file: record missing"},
      {record({"x", "0.5", "0"}), "cannot read \"" + record({"x", "0.5", "0"}).substr(0, 30)},
      {record({"-1", "0.5", "40", "abc"}), "cannot read \""},
      {record({"-1", "nan", "0", "1"}), "PERCEL is nan; it must be a finite number"},
  };
  for (const Case& c : cases) {
    input(c.text);
    try {
      quorax::ADV5_ALLOCATE(run);
      ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const quorax::InputError& e) {
      // Passing head to dir.file puts the directory in front of it, so the expected message begins
      // with the full path of the input file.
      EXPECT_NE(e.text.find(dir.file(head.c_str()) + c.error), std::string::npos) << e.text;
    }
    // The unit is closed by hand because the next pass opens the same one on a rewritten file.
    run.units.close(quorax::kAdvUnit);
  }
}

// The reservation of the particle arrays, in table order, each axis only when it has
// more than one cell.
struct ReserveCase {
  // Starts are 1-based positions in the shared X and IX work arrays. An array that takes no space
  // has the same start as the one after it, which is how an axis with a single cell shows up.
  int nc, nr, nl, mobile, mixelm, mxpart;
  std::vector<int> ix_starts;  // count, column, row, layer
  std::vector<int> x_starts;   // x, y, z, concentration and volume
  int next_x, next_ix;
};
class Adv5Reserve : public Adv5Input, public ::testing::WithParamInterface<ReserveCase> {};

TEST_P(Adv5Reserve, ArraysInTableOrder) {
  const ReserveCase& c = GetParam();
  grid(c.nc, c.nr, c.nl, c.mobile);
  // Starting away from 1 shows that the reservation goes on from the space already in use. The
  // echo must then give the difference, not the position.
  run.work.NEXT_X = 101;
  run.work.NEXT_IX = 51;
  input(record({std::to_string(c.mixelm), "0.5", std::to_string(c.mxpart)}));
  quorax::adv5_read_first_record(run);
  const quorax::Adv5ParticleArrays& p = quorax::adv5_particle_arrays(run);
  EXPECT_EQ((std::vector<int>{p.CELL_PARTICLE_COUNT, p.PARTICLE_COLUMN, p.PARTICLE_ROW,
                              p.PARTICLE_LAYER}),
            c.ix_starts);
  EXPECT_EQ((std::vector<int>{p.PARTICLE_X, p.PARTICLE_Y, p.PARTICLE_Z, p.PARTICLE_CONC}),
            c.x_starts);
  EXPECT_EQ(run.work.NEXT_X, c.next_x);
  EXPECT_EQ(run.work.NEXT_IX, c.next_ix);
  // The run keeps its own handle on the count array, and it has to point to the same place as the
  // table.
  EXPECT_EQ(run.adv.CELL_PARTICLE_COUNT.start, p.CELL_PARTICLE_COUNT);
  EXPECT_NE(listing().find(korva::fmt_i(c.next_x - 101, 10) +
                           " ELEMENTS OF THE  X ARRAY USED BY THE ADV PACKAGE\n" +
                           korva::fmt_i(c.next_ix - 51, 10) +
                           " ELEMENTS OF THE IX ARRAY USED BY THE ADV PACKAGE\n"),
            std::string::npos);
}

// In the second case the 24 cells take IX 51 to 74, and three index arrays of 7 follow from 75, 82
// and 89, so 96 is free. In X, three coordinates of 7 lead to 122, and 2 x 7 values for
// concentration and volume lead to 136. The listing then reports 35 and 45 elements.
INSTANTIATE_TEST_SUITE_P(
    Grids, Adv5Reserve,
    ::testing::Values(
        // 1 x 1 x 5, two mobile components, 10 particles: counts 10, layer index 20;
        // z 20, concentration and volume 40.
        ReserveCase{1, 1, 5, 2, 1, 10, {51, 61, 61, 61}, {101, 101, 101, 121}, 161, 81},
        // 4 x 3 x 2, one component, 7 particles: every axis.
        ReserveCase{4, 3, 2, 1, 3, 7, {51, 75, 82, 89}, {101, 108, 115, 122}, 136, 96},
        // MMOC without particles: the count array and empty particle arrays.
        ReserveCase{4, 3, 2, 1, 2, 0, {51, 75, 75, 75}, {101, 101, 101, 101}, 101, 75},
        // TVD: nothing.
        ReserveCase{4, 3, 2, 1, -1, 500, {51, 51, 51, 51}, {101, 101, 101, 101}, 101, 51}),
    [](const ::testing::TestParamInfo<ReserveCase>& info) {
      const ReserveCase& c = info.param;
      // A minus sign is not allowed in a GoogleTest name, so MIXELM -1 is written as a word.
      return "Grid" + std::to_string(c.nc) + "x" + std::to_string(c.nr) + "x" +
             std::to_string(c.nl) + "Mixelm" +
             (c.mixelm < 0 ? std::string("Tvd") : std::to_string(c.mixelm));
    });

// Records 2 to 5 of the hybrid option, with the defaults the reader enforces.
TEST_F(Adv5Input, HybridOptionsAreReadAndEchoed) {
  grid(3, 2, 1, 2);
  // Several fields are unusable on purpose: tracking method 0 becomes 1, a WD of 0.49 becomes 0.5
  // and interpolation 7 becomes 1. The seventh field of record 3 is left out, and the source
  // multiplier then becomes 1.0.
  input(record({"3", "0.75", "100"}) + record({"0", "0.49"}) +
        record({"1e-5", "2", "4", "16", "2", "32"}) + record({"7", "0", "12"}) + record({"0.001"}));
  // The counts are set to 9 beforehand so that the zeros checked below prove a reset and not just
  // a fresh start.
  run.adv.PARTICLE_COUNT[0] = run.adv.PARTICLE_COUNT[1] = 9;
  quorax::adv5_read_first_record(run);
  quorax::ADV5_READ_OPTIONS(run);
  const quorax::AdvectionOptions& o = run.adv.ADVECTION_OPTIONS;
  EXPECT_EQ(o.TRACKING_METHOD, 1);
  EXPECT_EQ(o.WD, 0.5);
  EXPECT_EQ(o.DCEPS, 1e-5);
  EXPECT_EQ(o.INITIAL_PLANES, 2);
  EXPECT_EQ(o.PARTICLES_LOW, 4);
  EXPECT_EQ(o.PARTICLES_HIGH, 16);
  EXPECT_EQ(o.PARTICLES_MIN, 2);
  EXPECT_EQ(o.PARTICLES_MAX, 32);
  EXPECT_EQ(o.SOURCE_MULTIPLIER, 1.0);
  EXPECT_EQ(o.INTERPOLATION, 1);
  EXPECT_EQ(o.SINK_PLANES, 0);
  EXPECT_EQ(o.SINK_PARTICLES, 12);
  EXPECT_EQ(o.DCHMOC, 0.001);
  EXPECT_EQ(o.RANDOM_SEED, -6);
  EXPECT_EQ(run.adv.PARTICLE_COUNT[0], 0);
  EXPECT_EQ(run.adv.PARTICLE_COUNT[1], 0);

  const std::string text = listing();
  // The echo of record 1 comes earlier in the same listing, so the text is cut at the options
  // heading before the exact comparison.
  const std::string options = text.substr(text.find("\n\n ADVECTION SOLUTION OPTIONS"));
  // WD is echoed as read, 0.490, and the correction follows as a message, so the echo has to come
  // before the value is replaced. The interpolation scheme is replaced without a message. Zero
  // sink planes are reported as random placement.
  EXPECT_EQ(options,
            "\n\n ADVECTION SOLUTION OPTIONS\n"
            " --------------------------\n"
            "\n"
            " ADVECTION IS SOLVED WITH THE HYBRID [MOC]/[MMOC] SCHEME\n"
            " COURANT NUMBER ALLOWED IN SOLVING THE ADVECTION TERM = 0.750    \n"
            " MAXIMUM NUMBER OF MOVING PARTICLES ALLOWED =     100\n"
            " METHOD FOR PARTICLE TRACKING IS UNDEFINED.\n"
            " THE 1ST ORDER METHOD IS USED AS DEFAULT.\n"
            " CONCENTRATION WEIGHTING FACTOR [WD] =     0.490\n"
            " ERROR: [WD] MUST BE GREATER OR EQUAL TO 0.5;\n"
            "        THE DEFAULT VALUE OF 0.5 IS USED.\n"
            " THE CONCENTRATION GRADIENT CONSIDERED NEGLIGIBLE [DCEPS] =  0.1000000E-04\n"
            " INITIAL PARTICLES ARE PLACED ON  2 VERTICAL PLANE(S) WITHIN CELL BLOCK\n"
            " PARTICLE NUMBER PER CELL IF DCCELL =< DCEPS =    4\n"
            " PARTICLE NUMBER PER CELL IF DCCELL  > DCEPS =   16\n"
            " MINIMUM PARTICLE NUMBER ALLOWD PER CELL     =    2\n"
            " MAXIMUM PARTICLE NUMBER ALLOWD PER CELL     =   32\n"
            " MULTIPLIER OF PARTICLE NUMBER AT SOURCE     =  1.00    \n"
            " SCHEME FOR CONCENTRATION INTERPOLATION IS [LINEAR]\n"
            " PARTICLES FOR APPROXIMATING A SINK CELL IN THE [MMOC] SCHEME\n"
            " ARE PLACED RANDOMLY WITHIN CELL BLOCK\n"
            " NUMBER OF PARTICLES USED TO APPROXIMATE A SINK CELL IN THE [MMOC] SCHEME =  12\n"
            " CRITICAL CONCENTRATION GRADIENT USED IN THE \"HMOC\" SCHEME [DCHMOC] = 0.1000E-02\n"
            " THE \"MOC\"  SOLUTION IS USED WHEN DCCELL  > DCHMOC\n"
            " THE \"MMOC\" SOLUTION IS USED WHEN DCCELL =< DCHMOC\n");
}

// Record 1 is built by the test from mixelm, so records holds only what follows it. The method and
// wd are the values after defaults have been applied.
struct OptionCase {
  std::string records;  // after record 1
  int mixelm;
  int method;
  double wd;
  std::string lines;  // expected among the options echo
};
class Adv5Options : public Adv5Input, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(Adv5Options, RecordsOfEachOption) {
  const OptionCase& c = GetParam();
  input(record({std::to_string(c.mixelm), "0.5", "10"}) + c.records);
  quorax::adv5_read_first_record(run);
  quorax::ADV5_READ_OPTIONS(run);
  EXPECT_EQ(run.adv.ADVECTION_OPTIONS.TRACKING_METHOD, c.method);
  EXPECT_EQ(run.adv.ADVECTION_OPTIONS.WD, c.wd);
  const std::string text = listing();
  EXPECT_NE(text.find(c.lines), std::string::npos) << text;
  // Nothing beyond the option's records is consumed.
  std::string rest;
  // A failed read means the end of the file, so each case must supply exactly the records its
  // option takes. MIXELM 1 reads records 2 and 3, MIXELM 2 reads 2 and 4, and finite differences
  // read none.
  EXPECT_FALSE(run.units.get(quorax::kAdvUnit).read_record(rest)) << rest;
}

// Tracking method 4 lies above the known range and falls back to 1, just as 0 does in the hybrid
// test. A WD of exactly 0.5 is accepted without the error lines.
INSTANTIATE_TEST_SUITE_P(
    Methods, Adv5Options,
    ::testing::Values(
        OptionCase{record({"2", "0.5"}) + record({"0.1", "0", "1", "2", "0", "4"}), 1, 2, 0.5,
                   " METHOD FOR PARTICLE TRACKING IS [4TH ORDER]\n"
                   " CONCENTRATION WEIGHTING FACTOR [WD] =     0.500\n"
                   " THE CONCENTRATION GRADIENT CONSIDERED NEGLIGIBLE [DCEPS] =  0.1000000    \n"
                   " INITIAL PARTICLES ARE PLACED RANDOMLY WITHIN CELL BLOCK\n"},
        OptionCase{record({"3", "1.0"}) + record({"5", "3", "20"}), 2, 3, 1.0,
                   " METHOD FOR PARTICLE TRACKING IS [MIXED ORDER]\n"
                   " CONCENTRATION WEIGHTING FACTOR [WD] =     1.000\n"
                   " SCHEME FOR CONCENTRATION INTERPOLATION IS [LINEAR]\n"
                   " PARTICLES FOR APPROXIMATING A SINK CELL IN THE [MMOC] SCHEME\n"
                   " ARE PLACED ON  3 VERTICAL PLANE(S) WITHIN CELL BLOCK\n"},
        OptionCase{record({"4", "0.5"}) + record({"0.1", "0", "1", "2", "0", "4"}), 1, 1, 0.5,
                   " METHOD FOR PARTICLE TRACKING IS UNDEFINED.\n"
                   " THE 1ST ORDER METHOD IS USED AS DEFAULT.\n"},
        OptionCase{"", 0, 0, 0.0, " ADVECTION IS SOLVED WITH THE UPSTREAM FINITE DIFFERENCE"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) {
      return "Mixelm" + std::to_string(info.param.mixelm) + "Method" +
             std::to_string(info.param.method) + "Case" + std::to_string(info.index);
    });

TEST_F(Adv5Input, MissingOptionsRecordIsAFatalFileError) {
  input(record({"2", "0.5", "10"}) + record({"1", "0.5"}));
  quorax::adv5_read_first_record(run);
  try {
    quorax::ADV5_READ_OPTIONS(run);
    ADD_FAILURE() << "no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("line 3 (record 4: INTERP NLSINK NPSINK, fixed 10-column fields): end "
                          "of file: record missing"),
              std::string::npos)
        << e.text;
  }
}

}  // namespace
