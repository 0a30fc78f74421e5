/*
 * Checks how a transport run learns its grid size from the BTN input and turns it into array
 * storage. BTN5_READ_DIMENSIONS fills the run's dimensions, BTN5_ALLOCATE uses them to reserve
 * slices by advancing two 1-based counters, and allocate_work_arrays then creates the storage
 * behind those slices, so the three steps must run in this order. Unreadable or missing records
 * must raise an InputError that names file, line and record. Sizes beyond a limit must stop the
 * run with a message on the screen.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::BtnHead;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::TransportRun;

// A run with its own directory and console streams. The streams are declared before the run
// because it is bound to them on construction.
struct BtnRun {
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};

  // Opens the listing as well as the input, so that the echo of the dimensions has somewhere to
  // go.
  void open(const std::string& btn_text) {
    write_file(dir.file("t.btn"), btn_text);
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    run.units.open(run.BTN_UNIT, dir.file("t.btn"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
  }
  void read_and_allocate(const std::string& btn_text) {
    open(btn_text);
    quorax::BTN5_READ_DIMENSIONS(run);
    quorax::BTN5_ALLOCATE(run);
  }
  // Closes every unit so that the listing is complete on disk. Call it after the last read or
  // write; the dimensions and slices in memory stay usable.
  std::string listing() {
    run.units.close_all();
    return read_file(dir.file("t.lst"));
  }
};

// Makes every component mobile, so tests that need the two counts to differ fill in a BtnHead
// themselves.
std::string btn(int layers, int rows, int columns, int components) {
  BtnHead h;
  h.layers = layers;
  h.rows = rows;
  h.columns = columns;
  h.components = components;
  h.mobile = components;
  return korva::testing::btn_head_text(h);
}

TEST(BtnReservation, TwoByTwoGridOneComponent) {
  BtnRun c;
  c.read_and_allocate(btn(1, 2, 2, 1));
  EXPECT_EQ(c.run.dims.NODES, 4);
  // The counters hold the next free element, one more than the number used. Here X takes 2*2 + 2*2
  // + 4 + 10*4 + 6*4 = 76 and IX takes 1 + 4 = 5.
  EXPECT_EQ(c.run.work.NEXT_X, 77);
  EXPECT_EQ(c.run.work.NEXT_IX, 6);
  const std::string listing = c.listing();
  EXPECT_NE(listing.find("        76 ELEMENTS OF THE  X ARRAY USED BY THE BTN PACKAGE\n"
                         "         5 ELEMENTS OF THE IX ARRAY USED BY THE BTN PACKAGE\n\n"),
            std::string::npos);
}

TEST(BtnReservation, CountsFollowTheFormulaAndSlicesTileTheArrays) {
  BtnRun c;
  // Layers, rows and columns all differ, so a formula that swaps two of them gives another count.
  // With 24 nodes, X needs 6 + 8 + 12 + 240 + 432 = 698 elements and IX 2 + 72 = 74.
  const int nl = 2, nr = 4, nc = 3, ncomp = 3;
  c.read_and_allocate(btn(nl, nr, nc, ncomp));
  const int nodes = nl * nr * nc;
  EXPECT_EQ(c.run.work.NEXT_X - 1, 2 * nc + 2 * nr + nc * nr + 10 * nodes + 6 * nodes * ncomp);
  EXPECT_EQ(c.run.work.NEXT_IX - 1, nl + nodes * ncomp);

  const auto& a = c.run.btn;
  // The list must follow the order of reservation, because the loop below expects each slice to
  // start where the one before it ended.
  const std::vector<quorax::XSlice> x = {
      a.DELR,          a.DELC,          a.TOP_ELEVATION, a.DZ,          a.POROSITY,
      a.CELL_CENTRE_X, a.CELL_CENTRE_Y, a.CELL_CENTRE_Z, a.FLUX_X,      a.FLUX_Y,
      a.FLUX_Z,        a.STORAGE_FLOW,  a.SAT_THICKNESS, a.CONC_OLD,    a.CONC,
      a.CONC_WEIGHTED, a.CONC_ADVECTED, a.RETARDATION,   a.SORBED_CONC, a.CELL_WORK,
      a.CELL_WORK_2};
  std::int32_t next = 1;
  for (const auto& s : x) {
    EXPECT_EQ(s.start, next);
    next += s.length;
  }
  // Ending on the counter shows that no slice is left out of the list and that nothing was
  // reserved after the last one.
  EXPECT_EQ(next, c.run.work.NEXT_X);
  EXPECT_EQ(a.LAYER_TYPE.start, 1);
  EXPECT_EQ(a.CELL_BOUNDARY.start, 1 + nl);
  EXPECT_EQ(a.CONC.length, nodes * ncomp);
  EXPECT_EQ(a.TOP_ELEVATION.length, nc * nr);

  // Reaction presets: absent arrays.
  EXPECT_EQ(c.run.rct.SORPTION_TYPE, 0);
  EXPECT_FALSE(c.run.rct.RHOB.present());
  EXPECT_FALSE(c.run.rct.IMMOBILE_POROSITY.present());
  EXPECT_FALSE(c.run.rct.IMMOBILE_RETARDATION.present());

  // Views of the allocated arrays: component grids are disjoint parts of one slice.
  c.run.allocate_work_arrays();
  ASSERT_EQ(c.run.x(a.CONC).size(), static_cast<std::size_t>(nodes * ncomp));
  // Components are numbered from 1, so the second begins one grid, 24 elements, into the slice.
  c.run.x_component(a.CONC, 2)[0] = 5.0;
  EXPECT_EQ(c.run.x(a.CONC)[static_cast<std::size_t>(nodes)], 5.0);
  // The 1-based start indexes the X vector directly, with no subtraction, so the element at index
  // 0 belongs to no slice.
  EXPECT_EQ(c.run.work.X[static_cast<std::size_t>(a.CONC.start + nodes)], 5.0);
  // There are three components; asking for a fourth gives an empty view instead of running into
  // the next slice.
  EXPECT_TRUE(c.run.x_component(a.CONC, 4).empty());
  EXPECT_TRUE(c.run.x(c.run.rct.RHOB).empty());
}

TEST(BtnDimensions, ListingEchoAndPackageList) {
  BtnRun c;
  c.run.PACKAGE_UNITS[quorax::kSlotADV] = 2;
  c.run.PACKAGE_UNITS[quorax::kSlotGCG] = 109;
  // A negative unit must keep a package out of the printed list.
  c.run.PACKAGE_UNITS[quorax::kSlotTOB] = -12;
  BtnHead h;
  h.layers = 3;
  h.rows = 20;
  h.columns = 30;
  h.periods = 2;
  h.components = 4;
  h.mobile = 2;
  c.open(korva::testing::btn_head_text(h));
  quorax::BTN5_READ_DIMENSIONS(c.run);
  EXPECT_EQ(c.run.dims.TIME_UNIT, "DAY ");
  EXPECT_EQ(c.run.dims.MASS_UNIT, "KG  ");
  // Headings are echoed at their full width of 80, padded with blanks.
  std::string h1 = "test heading 1", h2 = "test heading 2";
  h1.resize(80, ' ');
  h2.resize(80, ' ');
  // The whole listing is compared, spacing included. Unit numbers take three columns, so 109
  // follows "UNIT" without a blank.
  EXPECT_EQ(c.listing(),
            " ----- \n | KRV | " + h1 + "\n | 3 D | " + h2 +
                "\n ----- \n"
                " THE TRANSPORT MODEL CONSISTS OF     3 LAYER(S)   20 ROW(S)   30 COLUMN(S)\n"
                " NUMBER OF STRESS PERIOD(S) FOR TRANSPORT SIMULATION =    2\n"
                " NUMBER OF ALL COMPONENTS INCLUDED IN SIMULATION =    4\n"
                " NUMBER OF MOBILE COMPONENTS INCLUDED IN SIMULATION =    2\n"
                " UNIT FOR TIME IS DAY ;  UNIT FOR LENGTH IS M   ;  UNIT FOR MASS IS KG  \n"
                " OPTIONAL PACKAGES INCLUDED IN CURRENT SIMULATION:\n"
                " o ADV   ON UNIT  2\n"
                " o GCG   ON UNIT109\n"
                " \n");
}

// One form of record 3 and the counts expected after reading it, which can differ from the numbers
// in the record.
struct Record3Case {
  const char* name;
  const char* record3;
  int components, mobile, periods;
};

class BtnRecord3 : public ::testing::TestWithParam<Record3Case> {};

TEST_P(BtnRecord3, ShortAndOlderFormsAndComponentFloors) {
  const Record3Case& r = GetParam();
  BtnRun c;
  // The lines after record 3 let the test notice a reader that takes one record too many or too
  // few: TIME_UNIT would then not be "DAY ".
  c.open(std::string("h1\nh2\n") + r.record3 + "\nDAY M   KG  \nrec5\n");
  quorax::BTN5_READ_DIMENSIONS(c.run);
  EXPECT_EQ(c.run.dims.N_LAYERS, 1);
  EXPECT_EQ(c.run.dims.N_ROWS, 2);
  EXPECT_EQ(c.run.dims.N_COLUMNS, 3);
  EXPECT_EQ(c.run.dims.N_PERIODS, r.periods);
  EXPECT_EQ(c.run.dims.N_COMPONENTS, r.components);
  EXPECT_EQ(c.run.dims.N_MOBILE, r.mobile);
  EXPECT_EQ(c.run.dims.NODES, 6);
  // Reading the dimensions reserves nothing; the counter still stands at its first element.
  EXPECT_EQ(c.run.work.NEXT_X, 1);
  EXPECT_EQ(c.run.dims.TIME_UNIT, "DAY ");  // record 4 follows record 3 in either form
}

// Missing counts and counts below 1, such as 0 and -3, become 1. A mobile count above the
// component count is kept as given, 5 against 2. 100 components are still accepted, while a later
// test has 101 refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, BtnRecord3,
    ::testing::Values(
        Record3Case{"FourNumbers", "         1         2         3         4", 1, 1, 4},
        Record3Case{"CountsBelowOne",
                    "         1         2         3         1         0        -3", 1, 1, 1},
        Record3Case{"MobileAboveAll",
                    "         1         2         3         1         2         5", 2, 5, 1},
        Record3Case{"HundredComponents",
                    "         1         2         3         1       100       100", 100, 100, 1},
        // The older four-field form with a remark after its fields.
        Record3Case{"OlderFormWithARemark",
                    "         1         2         3         2 NLAY NROW NCOL NPER", 1, 1, 2}),
    [](const ::testing::TestParamInfo<Record3Case>& info) { return std::string(info.param.name); });

// The older four-field form is taken only when fields 5 and 6 hold text alone: a count
// beside the text would be dropped, and a field of the four that cannot be read is refused.
TEST(BtnDimensions, UnreadableComponentCountIsReportedNotReadInTheOlderForm) {
  // In turn: text in field 5 beside a count in field 6, a count in field 5 beside text, and text
  // in field 4, which both forms need as a number.
  for (const char* record :
       {"         1        20        20         1         x         2",
        "         1        20        20         1         3    NCOMP",
        "         1        20        20      NPER remark"}) {
    BtnRun c;
    c.open("h1\nh2\n" + std::string(record) + "\nDAY\nrec5\n");
    try {
      quorax::BTN5_READ_DIMENSIONS(c.run);
      ADD_FAILURE() << record << ": no error";
    } catch (const quorax::InputError& e) {
      EXPECT_EQ(e.text, c.dir.file("t.btn") +
                            " line 3 (record 3: NLAY NROW NCOL NPER NCOMP MCOMP, fixed 10-column "
                            "fields): cannot read \"" +
                            record + "\" as integers");
    }
  }
}

TEST(BtnDimensions, NoStressPeriodIsRefused) {
  BtnRun c;
  // A period count of 0 is refused, unlike a component count of 0, which is raised to 1.
  c.open("h1\nh2\n         1         2         3         0\nDAY\nrec5\n");
  try {
    quorax::BTN5_READ_DIMENSIONS(c.run);
    FAIL() << "no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("line 3 (record 3: NLAY NROW NCOL NPER NCOMP MCOMP"), std::string::npos);
    EXPECT_NE(e.text.find("NPER is 0"), std::string::npos) << e.text;
  }
}

TEST(BtnDimensions, TooManyComponentsStops) {
  BtnRun c;
  c.open(btn(1, 2, 2, 101));
  EXPECT_THROW(quorax::BTN5_READ_DIMENSIONS(c.run), korva::RunStop);
  EXPECT_EQ(c.screen.str(),
            "\n ERROR: MAXIMUM NUMBER OF COMPONENTS EXCEEDED!\n"
            " INCREASE DIMENSION OF [MXCOMP] IN THE MAIN PROGRAM.\n");
}

TEST(BtnDimensions, GridDimensionsBelowOneOrTooLargeStopNamingRecord3) {
  // The last two wrap a 64-bit product of the three fields (2^30 x 2^15 x 2^15 = 2^60,
  // and a larger one that exceeds 64 bits).
  for (auto dims : {std::array<int, 3>{0, 2, 2},
                    {1, -1, 2},
                    {1, 2, 0},
                    {1000, 2000, 2000},
                    {1 << 30, 1 << 15, 1 << 15},
                    {INT32_MAX, INT32_MAX, INT32_MAX}}) {
    BtnRun c;
    c.open(btn(dims[0], dims[1], dims[2], 1));
    EXPECT_THROW(quorax::BTN5_READ_DIMENSIONS(c.run), korva::RunStop);
    EXPECT_NE(c.screen.str().find("STOP. RECORD 3 OF THE BTN INPUT"), std::string::npos)
        << dims[0] << " " << dims[1] << " " << dims[2];
    // The stop must come before any reservation is made with the bad sizes.
    EXPECT_EQ(c.run.work.NEXT_X, 1);
  }
}

TEST(BtnDimensions, MissingRecordNamesFileLineAndRecord) {
  BtnRun c;
  c.open("h1\nh2\n         1         2         3         1\n");
  try {
    quorax::BTN5_READ_DIMENSIONS(c.run);
    FAIL() << "no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("t.btn line 4 (record 4: TUNIT LUNIT MUNIT, 4 columns each): end of "
                          "file: record missing"),
              std::string::npos)
        << e.text;
  }
}

// A damaged count (here MXSS) must not have gigabytes zeroed before the run reaches the
// broken record: work arrays larger than the memory stop at once, naming the array.
TEST(WorkArrays, MoreThanTheMemoryStopsBeforeAllocatingNamingTheLargestArray) {
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run(keyboard, screen);
  run.reserve_x(1000, "CONC");
  // 7 * 10^8 elements pass the 32-bit check on reservation, but at 8 bytes each they need 5.6 *
  // 10^9 bytes. The 1000 elements before them show that the message picks the largest array, not
  // the first.
  run.reserve_x(7LL * 100'000'000, "SINK_SOURCE_TABLE");
  // A fixed limit of 2^30 bytes makes the outcome independent of the memory of the machine running
  // the test.
  run.memory_limit = 1ULL << 30;
  EXPECT_THROW(run.allocate_work_arrays(), korva::RunStop);
  EXPECT_FALSE(run.work.allocated);
  EXPECT_TRUE(run.work.X.empty());
  EXPECT_NE(screen.str().find("THE LARGEST ARRAY IS SINK_SOURCE_TABLE WITH 700000000 ELEMENTS"),
            std::string::npos)
      << screen.str();
  EXPECT_NE(screen.str().find(" STOP. NOT ENOUGH MEMORY\n"), std::string::npos);
}

TEST(WorkArrays, ReservationBeyond32BitsStopsNamingTheArray) {
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run(keyboard, screen);
  // Reserving merely moves the counter, so this costs no memory. 2.0 * 10^9 still fits 32 bits;
  // 200 million more would pass 2147483647.
  run.reserve_x(2'000'000'000, "FIRST");
  EXPECT_THROW(run.reserve_x(200'000'000, "PARTICLE_X"), korva::RunStop);
  EXPECT_NE(screen.str().find("ARRAY PARTICLE_X DOES NOT FIT INTO THE X WORK ARRAY"),
            std::string::npos);
  // A negative length would move the counter back over slices already given out, so it is refused
  // as well.
  EXPECT_THROW(run.reserve_ix(-1, "NEGATIVE"), korva::RunStop);
  // The refused reservation has left the counter alone: the empty slice starts right after FIRST.
  const quorax::XSlice skipped = run.skip_x();
  EXPECT_EQ(skipped.start, 2'000'000'001);
  EXPECT_EQ(skipped.length, 0);
}

}  // namespace
