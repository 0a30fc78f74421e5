/*
 * Feeds small hand-built sink and source inputs through the package's allocation and stress-period
 * reading, then checks the arrays, the listing and the way bad input stops a run. The text helpers
 * form fixed-column records, which SsmRun writes to a temporary file and opens as the package's
 * unit. Its constructor runs basic transport's allocation, then the package's own, and a test then
 * calls period() for the stress periods in the order of their records. Array contents and the open
 * input file carry over between those calls, so a later period can reuse, replace or clear what an
 * earlier one left.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/ssm5/ssm5.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::TransportRun;

// Pads to ten columns on the left. A number of more than ten characters would widen the field and
// shift those after it.
std::string i10(long v) {
  char b[16];
  std::snprintf(b, sizeof b, "%10ld", v);
  return b;
}
// Four decimals are kept, so -101 becomes " -101.0000", while a magnitude below 0.00005 would be
// written as zero.
std::string f10(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%10.4f", v);
  return b;
}
// One point entry: layer, row, column, concentration, type, and the free-format
// component values from column 51 on.
std::string entry(int k, int i, int j, double c, int t, const std::string& more = "") {
  // Five fields of ten columns come first, which puts `more` at column 51. The newline ends the
  // record, so text appended after an entry starts a new line.
  return i10(k) + i10(i) + i10(j) + f10(c) + i10(t) + more + "\n";
}
// A constant grid layer for RARRAY (no echo of the values).
std::string constant_layer(double v) {
  // The twenty blanks keep the closing -1 in columns 41 to 50.
  return i10(0) + f10(v) + std::string(20, ' ') + i10(-1) + "\n";
}

// A run of columns x rows x 1 cells whose sink/source input is `text`; the
// allocation stage has run and the work arrays exist, every cell active.
struct SsmRun {
  // Member order matters: the streams must be constructed before the run that is given them, and
  // the directory, declared first, is destroyed after the run that has files open in it.
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};

  // Flow flags are numbered from 1 and stored from index 0. They have to be set before allocation,
  // which uses them to decide which areal arrays to reserve.
  SsmRun(const std::string& text, std::initializer_list<int> flags, int components = 1,
         int columns = 10, int rows = 10) {
    run.PACKAGE_UNITS[quorax::kSlotSSM] = quorax::kSsmUnit;
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    write_file(dir.file("t.ssm"), text);
    run.units.open(quorax::kSsmUnit, dir.file("t.ssm"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
    quorax::Dimensions& d = run.dims;
    d.N_COLUMNS = columns;
    d.N_ROWS = rows;
    d.N_LAYERS = 1;
    d.N_COMPONENTS = components;
    d.N_MOBILE = components;
    d.NODES = columns * rows;
    for (int f : flags)
      run.link.FLOW_PACKAGE_FLAGS[static_cast<std::size_t>(f - 1)] = quorax::kTrue;
    quorax::BTN5_ALLOCATE(run);
    // The stop is caught here, so a test can build a run from bad input and still inspect the
    // status and the error text.
    allocate_status = stop_status([&] { quorax::SSM5_ALLOCATE(run); });
    // After a failed allocation the work arrays are not made, so such a run is good only for its
    // status, messages and files.
    if (allocate_status != 0) return;
    run.allocate_work_arrays();
    // The ranges were only reserved during allocation; they can be filled now that storage for
    // them exists.
    for (auto& b : run.ix(run.btn.CELL_BOUNDARY)) b = 1;
    // With both widths and the thickness at 1 the cell volume is 1, so a flow has the same number
    // whether or not it is divided by volume.
    for (double& x : run.x(run.btn.DELR)) x = 1.0;
    for (double& x : run.x(run.btn.DELC)) x = 1.0;
    for (double& x : run.x(run.btn.SAT_THICKNESS)) x = 1.0;
    for (double& x : run.x(run.btn.POROSITY)) x = 0.3;
  }
  // Turns both kinds of stop into a number: a RunStop gives its own status, an input error gives 1
  // and leaves its text in `error`. Any other exception passes through and fails the test.
  template <class F>
  int stop_status(F f) {
    try {
      f();
    } catch (const korva::RunStop& s) {
      return s.status;
    } catch (const quorax::InputError& e) {
      error = e.text;
      return 1;
    }
    return 0;
  }
  std::string error;  // the text of the last input error
  // Reading goes on from where the last call left the input unit, so call this once per period, in
  // ascending order.
  int period(int p) {
    run.state.PERIOD = p;
    return stop_status([&] { quorax::SSM5_READ_STRESS_PERIOD(run); });
  }
  // Both numbers count from 1, with seven values stored per point: field 4 of entry 2 is at index
  // 7 + 3 = 10.
  double field(int l, int f) {
    return run.x(run.ssm.SINK_SOURCE_TABLE)[static_cast<std::size_t>((l - 1) * 7 + (f - 1))];
  }
  // A point's components lie side by side: with three components, component 3 of entry 2 is at
  // index 3 + 2 = 5.
  double given(int l, int c) {
    return run.x(run.ssm.SINK_SOURCE_CONC)[static_cast<std::size_t>(
        (l - 1) * run.dims.N_COMPONENTS + (c - 1))];
  }
  // The unit is still open, so buffered lines must be flushed before the file is read by name.
  std::string listing() {
    run.units.get(run.LISTING_UNIT).flush();
    return read_file(dir.file("t.lst"));
  }
  int allocate_status = 0;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Ssm5Allocate, ListsComponentsAndReservesInOrder) {
  SsmRun c("heading of the test\n" + i10(12) + i10(31) + "\n",
           {quorax::kFlowWells, quorax::kFlowRecharge, quorax::kFlowSegmentedEt}, 2, 4, 3);
  ASSERT_EQ(c.allocate_status, 0);
  const quorax::SinkSourceSettings& s = c.run.ssm;
  EXPECT_EQ(s.MXSS, 12);
  EXPECT_EQ(s.GROUP_OUTPUT_UNIT, 31);
  // G2 = 12, C = 2: IX 12 + 12, X 12 + 24 + 12 + 24 + 84 + 24 + 60.
  EXPECT_EQ(s.ET_LAYER.start, s.RECHARGE_LAYER.start + 12);
  EXPECT_EQ(s.RECHARGE_CONC.start, s.RECHARGE_FLUX.start + 12);
  // The segmented evapotranspiration flag alone is enough to reserve the ET arrays; the plain ET
  // flag is not set here.
  EXPECT_EQ(s.ET_FLUX.start, s.RECHARGE_CONC.start + 24);
  EXPECT_EQ(s.ET_CONC.start, s.ET_FLUX.start + 12);
  EXPECT_EQ(s.SINK_SOURCE_TABLE.start, s.ET_CONC.start + 24);
  // MXSS happens to equal the 12 cells of the grid; this 84 is 12 points of seven fields, and the
  // 24 that follows is 12 points of two components.
  EXPECT_EQ(s.SINK_SOURCE_CONC.start, s.SINK_SOURCE_TABLE.start + 84);
  EXPECT_EQ(s.LINKED_GROUP_TABLE.start, s.SINK_SOURCE_CONC.start + 24);
  EXPECT_EQ(c.run.work.NEXT_X, s.LINKED_GROUP_TABLE.start + 60);
  const std::string lst = c.listing();
  EXPECT_TRUE(contains(lst,
                       " SSM5 -- SINK & SOURCE MIXING PACKAGE, VERSION 5, OCTOBER 2006, INPUT "
                       "READ FROM UNIT  4\n HEADER LINE OF THE SSM PACKAGE INPUT FILE:\n "
                       "heading of the test "));
  EXPECT_TRUE(
      contains(lst,
               " MAJOR STRESS COMPONENTS PRESENT IN THE FLOW MODEL:\n o WELL\n"
               " o RECHARGE\n o SEGMENTED EVAPOTRANSPIRATION\n"
               " MAXIMUM NUMBER OF POINT SINKS/SOURCES =      12\n"
               " AVERAGE CONCENTRATIONS FOR LINKED GROUP SINKS/SOURCES SAVED In UNIT: 31\n"));
  EXPECT_TRUE(contains(lst,
                       "       240 ELEMENTS OF THE  X ARRAY USED BY THE SSM PACKAGE\n"
                       "        24 ELEMENTS OF THE IX ARRAY BY THE SSM PACKAGE\n"));
}

TEST(Ssm5Allocate, DimensionRecordWithMxssOnlyAndNoArealTerms) {
  SsmRun c("h\n" + i10(3) + "\n", {});
  ASSERT_EQ(c.allocate_status, 0);
  EXPECT_EQ(c.run.ssm.MXSS, 3);
  EXPECT_EQ(c.run.ssm.GROUP_OUTPUT_UNIT, 0);
  EXPECT_EQ(c.run.ssm.RECHARGE_FLUX.length, 0);
  EXPECT_EQ(c.run.ssm.ET_CONC.length, 0);
  // Ranges of length 0 still have a start, so the point table begins exactly where the empty areal
  // arrays stand.
  EXPECT_EQ(c.run.ssm.SINK_SOURCE_TABLE.start, c.run.ssm.ET_CONC.start);
  EXPECT_FALSE(contains(c.listing(), "LINKED GROUP"));
}

// Text after MXSS was once dropped by re-reading the record without its second field;
// a point concentration that is no number would reach the sink/source terms.
TEST(Ssm5Input, UnusableRecordsAreInputErrors) {
  SsmRun bad_unit("h\n" + i10(3) + "  not a unit\n", {});
  EXPECT_EQ(bad_unit.allocate_status, 1);
  EXPECT_NE(bad_unit.error.find("t.ssm line 2 (record 2: MXSS ISSGOUT, fixed 10-column fields): "
                                "cannot read \"         3  not a unit\" as numbers"),
            std::string::npos)
      << bad_unit.error;
  // Seven blanks and "nan" fill the ten-column concentration field. The first two records are
  // good, so allocation succeeds and the error comes only when the period is read.
  SsmRun nan_conc("h\n" + i10(3) + "\n" + i10(1) + "\n" + i10(1) + i10(1) + i10(1) + "       nan" +
                      i10(2) + "\n",
                  {});
  ASSERT_EQ(nan_conc.allocate_status, 0);
  EXPECT_EQ(nan_conc.period(1), 1);
  EXPECT_NE(nan_conc.error.find("(record 8: KSS ISS JSS CSS ITYPE (CSSMS), fixed 10-column "
                                "fields): CSS is nan"),
            std::string::npos)
      << nan_conc.error;
}

// Recharge and ET concentrations: a flag of -1 in period 1 keeps recharge at 0 and ET at
// the never-given -1e-30; the arrays are labelled per component.
TEST(Ssm5ReadStressPeriod, ArealConcentrations) {
  // Each period gives the recharge flag, the ET flag and the point count in that order. A flag of
  // 0 is followed by one layer for each of the two components.
  const std::string text = "h\n" + i10(5) + "\n" +
                           // period 1
                           i10(-1) + "\n" + i10(-1) + "\n" + i10(0) + "\n" +
                           // period 2
                           i10(0) + "\n" + constant_layer(2.5) + constant_layer(-57) + i10(0) +
                           "\n" + constant_layer(0.5) + constant_layer(0.0) + i10(-1) + "\n";
  SsmRun c(text, {quorax::kFlowRecharge, quorax::kFlowEvapotranspiration}, 2);
  ASSERT_EQ(c.period(1), 0) << c.screen.str();
  for (double v : c.run.x(c.run.ssm.RECHARGE_CONC)) ASSERT_EQ(v, 0.0);
  for (double v : c.run.x(c.run.ssm.ET_CONC)) ASSERT_EQ(v, -1e-30);
  ASSERT_EQ(c.period(2), 0) << c.screen.str();
  const auto rc = c.run.x(c.run.ssm.RECHARGE_CONC);
  EXPECT_EQ(rc[0], 2.5);
  // A component fills the 100 cells of the plane, so index 100 is the first cell of component 2.
  // The negative value names a source cell and is stored as read.
  EXPECT_EQ(rc[100], -57.0);
  const auto ec = c.run.x(c.run.ssm.ET_CONC);
  EXPECT_EQ(ec[99], 0.5);
  EXPECT_EQ(ec[199], 0.0);
  const std::string lst = c.listing();
  EXPECT_TRUE(
      contains(lst, "\n CONCENTRATION OF RECHARGE FLUXES REUSED FROM LAST STRESS PERIOD\n"));
  EXPECT_TRUE(contains(lst, "\n CONCENTRATION OF E. T. FLUXES WILL BE READ IN STRESS PERIOD  2\n"));
  EXPECT_TRUE(contains(lst, "RECH. CONC. COMP.  02    =")) << lst;
  EXPECT_TRUE(contains(lst, "E. T. CONC. COMP.  01    ="));
  EXPECT_TRUE(contains(lst,
                       " NO. OF POINT SINKS/SOURCES OF SPECIFIED CONCONCENTRATIONS =    0 IN "
                       "STRESS PERIOD  1"));
}

// Three components: a constant-concentration entry with 5, -1, 0 fixes components 1 and
// 3 only (and lists only those); values continue on the next line; a recirculation well
// draws from cell 57; an active entry of zero concentrations lists nothing.
TEST(Ssm5ReadStressPeriod, PointEntriesOfSeveralComponents) {
  // The first entry gives two of its three component values on its own line, and the third follows
  // on the next.
  const std::string text =
      "h\n" + i10(6) + "\n" + i10(3) + "\n" + entry(1, 2, 3, 5.0, -1, "  5.0, -1.0") + "0.0\n" +
      entry(1, 4, 4, -57.0, 2, " -57 -57 1.5") + entry(1, 5, 5, 0.0, 7, " 0 0 0");
  SsmRun c(text, {}, 3);
  // A background of 9 shows which components the constant-concentration entry overwrites.
  for (auto& x : c.run.x(c.run.btn.CONC)) x = 9.0;
  ASSERT_EQ(c.period(1), 0) << c.screen.str();
  EXPECT_EQ(c.run.ssm.INPUT_POINT_COUNT, 3);
  const std::size_t cell = (2 - 1) * 10 + (3 - 1);
  for (int comp = 1; comp <= 3; ++comp) {
    // Component 2 was given -1, so it keeps 9.0 and stays active. Component 3 was given 0.0, which
    // counts as a real concentration and is fixed.
    const double expected_conc[] = {5.0, 9.0, 0.0};
    const int expected_mark[] = {-1, 1, -1};
    EXPECT_EQ(c.run.x_component(c.run.btn.CONC, comp)[cell], expected_conc[comp - 1]);
    EXPECT_EQ(c.run.ix_component(c.run.btn.CELL_BOUNDARY, comp)[cell], expected_mark[comp - 1]);
  }
  EXPECT_EQ(c.given(1, 2), -1.0);
  EXPECT_EQ(c.given(2, 3), 1.5);
  EXPECT_EQ(c.field(2, 4), -57.0);
  EXPECT_EQ(c.field(3, 6), 7.0);
  const std::string lst = c.listing();
  EXPECT_TRUE(contains(lst,
                       "       NO    LAYER   ROW   COLUMN   CONCENTRATION       TYPE            "
                       "COMPONENT\n"
                       "       1       1       2       3       5.000000         CONSTANT "
                       "CONC.      1\n"
                       "       1       1       2       3       0.000000         CONSTANT "
                       "CONC.      3\n"
                       "       2       1       4       4      -57.00000         WELL        "
                       "        1\n"
                       "        >>RECIRCULATION WELL; INPUT CONCENTRATION FROM NODE #  00000057\n"))
      << lst;
  // The entry is missing from the listing only; its type 7 was found in the table above.
  EXPECT_FALSE(contains(lst, "       3       1       5       5"));
}

// A point count of -1 keeps the last list; 0 clears the old concentrations.
TEST(Ssm5ReadStressPeriod, ReusedAndClearedLists) {
  const std::string text = "h\n" + i10(4) + "\n" + i10(1) + "\n" + entry(1, 1, 1, 3.0, 2) +
                           i10(-1) + "\n" + i10(0) + "\n";
  SsmRun c(text, {});
  ASSERT_EQ(c.period(1), 0);
  ASSERT_EQ(c.period(2), 0);
  EXPECT_EQ(c.run.ssm.INPUT_POINT_COUNT, 1);
  EXPECT_EQ(c.field(1, 4), 3.0);
  EXPECT_EQ(c.given(1, 1), 3.0);
  EXPECT_TRUE(contains(c.listing(),
                       " POINT SINKS/SOURCES OF SPECIFIED CONCENTRATION REUSED FROM "
                       "LAST STRESS PERIOD"));
  ASSERT_EQ(c.period(3), 0);
  EXPECT_EQ(c.run.ssm.INPUT_POINT_COUNT, 0);
  // The count is already 0, yet the old slot must be wiped too, so that no concentration of the
  // dropped entry remains in the arrays.
  EXPECT_EQ(c.field(1, 4), 0.0);
  EXPECT_EQ(c.given(1, 1), 0.0);
}

// Each bad entry stops the run with its message; entries before it are listed.
TEST(Ssm5ReadStressPeriod, BadEntriesStop) {
  struct Case {
    std::string records;
    int components;
    const char* message;
  };
  // The grid has 100 cells and MXSS is 6. Hence -101 points past the last cell, -0.5 names no
  // whole cell, and a count of 7 is refused without any entry following it. A bad source cell is
  // also caught in the second component's value, and layer 2 fails in a grid of one layer.
  const Case cases[] = {
      {i10(1) + "\n" + entry(1, 1, 1, 1.0, 0), 1, "ERROR: INVALID CODE FOR POINT SINK/SOURCE TYPE"},
      {i10(1) + "\n" + entry(1, 1, 1, 1.0, 101), 1,
       "ERROR: INVALID CODE FOR POINT SINK/SOURCE TYPE"},
      {i10(2) + "\n" + entry(1, 1, 1, 1.0, 2) + entry(1, 1, 2, -0.5, 2), 1,
       "ERROR: INVALID CELL LOCATION FOR RECIRCULATION\n       WELL CONCENTRATION IN THE SSM INPUT "
       "FILE"},
      {i10(1) + "\n" + entry(1, 1, 1, -101.0, 2), 1,
       "ERROR: INVALID CELL LOCATION FOR RECIRCULATION"},
      {i10(1) + "\n" + entry(1, 1, 1, 1.0, 2, " 1 -101"), 2,
       "ERROR: INVALID CELL LOCATION FOR RECIRCULATION"},
      {i10(7) + "\n", 1,
       "ERROR: MAXIMUM NUMBER OF POINT SINKS/SOURCES EXCEEDED\n INCREASE [MXSS] IN SSM INPUT FILE"},
      {i10(2) + "\n" + entry(1, 1, 1, 1.0, 2) + entry(1, 11, 2, 1.0, 2), 1,
       "ERROR: CELL OF POINT SINK/SOURCE NO.     2 OUTSIDE THE GRID\n LAYER =     1, ROW =    11, "
       "COLUMN =     2 IN THE SSM INPUT FILE"},
      {i10(1) + "\n" + entry(2, 1, 1, 1.0, -1), 1,
       "ERROR: CELL OF POINT SINK/SOURCE NO.     1 OUTSIDE"},
  };
  for (const Case& k : cases) {
    SsmRun c("h\n" + i10(6) + "\n" + k.records, {}, k.components);
    EXPECT_EQ(c.period(1), 1) << k.records;
    // Both kinds of stop can return 1, so the message on the screen is what tells the cases apart.
    // The newline and blank before it tie the match to the start of a line.
    EXPECT_TRUE(contains(c.screen.str(), std::string("\n ") + k.message)) << c.screen.str();
  }
  // Type 7 has no name but is valid.
  SsmRun ok("h\n" + i10(6) + "\n" + i10(1) + "\n" + entry(1, 1, 1, 1.0, 7), {});
  EXPECT_EQ(ok.period(1), 0) << ok.screen.str();
  // A recharge source cell outside the grid is refused when it is read.
  SsmRun rch("h\n" + i10(6) + "\n" + i10(0) + "\n" + constant_layer(-101) + i10(0) + "\n",
             {quorax::kFlowRecharge});
  // The whole layer holds -101, and the message names row 1, column 1, the first cell.
  EXPECT_EQ(rch.period(1), 1);
  EXPECT_TRUE(
      contains(rch.screen.str(),
               " ERROR: INVALID SOURCE CELL FOR RECHARGE CONCENTRATION IN THE SSM INPUT FILE\n"
               " AT ROW     1, COLUMN     1 FOR COMPONENT   1"))
      << rch.screen.str();
}

// Steady flow of one flow period: a new list of a later period gets the flows kept from
// the first flow step, as the link file is not read again.
TEST(Ssm5ReadStressPeriod, NewListOfSteadyRunGetsTheKeptFlows) {
  const std::string text = "h\n" + i10(4) + "\n" + i10(1) + "\n" + entry(1, 1, 1, 3.0, 2) + i10(1) +
                           "\n" + entry(1, 1, 2, 4.0, 2);
  SsmRun c(text, {quorax::kFlowWells});
  // Steady flow and a single flow period together make the case in which kept flows serve a later
  // list.
  c.run.link.STEADY_FLOW_FLAG = 1;
  c.run.link.FLOW_PERIOD_COUNT = 1;
  ASSERT_EQ(c.period(1), 0);
  // What the first flow step's read left: the well at column 2 appended after entry 1.
  c.run.ssm.FLOW_RECORDS = {{1, 1, 1, 2.0, 2, 0}, {1, 1, 2, 6.0, 2, 0}};
  // No flow step runs in this test, so the records and this mark are set by hand before period 2
  // is read.
  c.run.ssm.FLOW_RECORDS_READ = true;
  ASSERT_EQ(c.period(2), 0) << c.screen.str();
  // The new list has one entry, at column 2, which takes the kept flow of 6. The well at column 1
  // is no longer listed, so it is appended as entry 2 with its flow of 2 and a concentration of 0.
  EXPECT_EQ(c.run.ssm.POINT_COUNT, 2);
  EXPECT_EQ(c.field(1, 3), 2.0);
  EXPECT_EQ(c.field(1, 4), 4.0);
  EXPECT_EQ(c.field(1, 5), 6.0);
  EXPECT_EQ(c.field(2, 3), 1.0);
  EXPECT_EQ(c.field(2, 4), 0.0);
  EXPECT_EQ(c.field(2, 5), 2.0);
}

}  // namespace
