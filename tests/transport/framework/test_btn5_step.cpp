// Stress-period timing and the transport step control.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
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

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::kFalse;
using quorax::kTrue;
using quorax::TransportRun;

// Fields right-aligned in 10 columns.
std::string fields(const std::vector<std::string>& values) {
  // A value may have at most 10 characters: size() is unsigned, so a longer one would wrap the
  // padding count and make std::string throw. "19.0" gets six blanks in front.
  std::string line;
  for (const auto& v : values) line += std::string(10 - v.size(), ' ') + v;
  return line;
}

// A run whose basic-transport arrays are reserved and allocated.
struct StepRun {
  // Members are destroyed in reverse order of declaration, so run goes first, while the two
  // streams handed to it and the directory holding its files still exist. Keep run last.
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};

  // Builds by hand the state that reading a file would otherwise give. The dimensions, NODES
  // included, have to be set before BTN5_ALLOCATE and the reserve_x calls, because the array sizes
  // follow from them. All species are made mobile.
  explicit StepRun(int nc = 2, int nr = 1, int nl = 1, int ncomp = 1) {
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    run.dims.N_COLUMNS = nc;
    run.dims.N_ROWS = nr;
    run.dims.N_LAYERS = nl;
    run.dims.N_COMPONENTS = ncomp;
    run.dims.N_MOBILE = ncomp;
    run.dims.NODES = nc * nr * nl;
    run.dims.TIME_UNIT = "DAY ";
    quorax::BTN5_ALLOCATE(run);
    // The reaction package's per-cell arrays that the stock of mass reads.
    run.rct.RHOB = run.reserve_x(run.dims.NODES, "RHOB");
    run.rct.IMMOBILE_POROSITY = run.reserve_x(run.dims.NODES, "IMMOBILE_POROSITY");
    // This array holds one value per cell and component, unlike the two above with one per cell:
    // two cells and two components reserve 4 elements here but 2 for each of the others.
    run.rct.IMMOBILE_RETARDATION = run.reserve_x(run.dims.NODES * ncomp, "IMMOBILE_RETARDATION");
    // Comes after the last reserve_x, so one allocation covers every reservation made above.
    run.allocate_work_arrays();
    run.MASS_BUDGET_STEP.assign(static_cast<std::size_t>(ncomp) * quorax::kBudgetEntries, 0.0);
    run.MASS_BUDGET_TOTAL = run.MASS_BUDGET_STEP;
    run.MASS_TOTALS.assign(static_cast<std::size_t>(ncomp) * quorax::kMassTotalsEntries, 0.0);
  }
  // The file is written in full before it is opened, since it is opened as an existing file for
  // reading. Call this before the stage that reads from BTN_UNIT.
  void btn_input(const std::string& text) {
    write_file(dir.file("t.btn"), text);
    run.units.open(run.BTN_UNIT, dir.file("t.btn"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
  }
  // The run still has the listing open, so its buffered text is flushed before the file is read
  // back through its path; without the flush the end of the text could be lacking.
  std::string listing() {
    run.units.get(run.LISTING_UNIT).flush();
    return read_file(dir.file("t.lst"));
  }
};

// Only text is input. The other fields are what the run's state must hold after reading, so they
// can differ from the record: a multiplier given as 0.5 is expected as 1.0.
struct PeriodCase {
  const char* name;
  std::string text;
  std::vector<double> lengths;
  double dt0, multiplier, max_step;
  int mxstrn;
};

TEST(StressPeriodTiming, FlowStepLengthsAndTransportSettings) {
  // The lengths form a geometric series that fills the period. For 19.0, 3 steps and 1.5 the first
  // is 19 * 0.5 / (1.5^3 - 1) = 4, then 6 and 9. With multiplier 1 that quotient would be 0/0, and
  // each step is 19/3. A multiplier of 0 means the lengths are read, eight to a line, so nine need
  // two lines; their sum of 45 need not match the period of 99.
  const PeriodCase cases[] = {
      {"geometric 1.5",
       fields({"19.0", "3", "1.5"}) + "\n" + fields({"0.5", "50", "1.2", "4.0"}),
       {4.0, 6.0, 9.0},
       0.5,
       1.2,
       4.0,
       50},
      {"multiplier 1",
       fields({"19.0", "3", "1.0"}) + "\n" + fields({"0.0", "10"}),
       {19.0 / 3, 19.0 / 3, 19.0 / 3},
       0.0,
       1.0,
       0.0,
       10},
      {"lengths read",
       fields({"99.0", "9", "0.0"}) + "\n" + fields({"1", "2", "3", "4", "5", "6", "7", "8"}) +
           "\n" + fields({"9"}) + "\n" + fields({"2.0", "7", "0.5"}),
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       2.0,
       1.0,
       0.0,
       7},
      // The older record of DT0 and MXSTRN: the blank fields read as 0.
      {"older second record",
       fields({"10.0", "2", "1.0"}) + "\n" + fields({"1.5", "20"}),
       {5.0, 5.0},
       1.5,
       1.0,
       0.0,
       20},
      // ... with a remark after its two fields: the presets stand.
      {"older second record with a remark",
       fields({"10.0", "2", "1.0"}) + "\n" + fields({"1.5", "20"}) + "  DT0 MXSTRN TTSMULT",
       {5.0, 5.0},
       1.5,
       1.0,
       0.0,
       20},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    StepRun r;
    r.btn_input(c.text + "\n");
    quorax::BTN5_READ_STRESS_PERIOD(r.run);
    const auto& st = r.run.state;
    // The size checks are ASSERTs because the loop below indexes both vectors with the same k.
    ASSERT_EQ(st.N_FLOW_STEPS, static_cast<int>(c.lengths.size()));
    ASSERT_EQ(st.FLOW_STEP_LENGTHS.size(), c.lengths.size());
    for (std::size_t k = 0; k < c.lengths.size(); ++k)
      EXPECT_NEAR(st.FLOW_STEP_LENGTHS[k], c.lengths[k], 1e-12 * c.lengths[k]) << k;
    EXPECT_EQ(st.DT0, c.dt0);
    EXPECT_EQ(st.MXSTRN, c.mxstrn);
    EXPECT_EQ(st.STEP_MULTIPLIER, c.multiplier);
    EXPECT_EQ(st.MAX_STEP_SIZE, c.max_step);
    // No case here has a negative DT0, so reading must leave the screen empty.
    EXPECT_EQ(r.screen.str(), "");
  }
}

// The sum and the constant ratio together fix the whole series, whichever way it is computed. The
// multipliers lie below, at and above 1, so both the equal-length and the geometric rule are
// covered. At 2.0 the first of 17 steps is 1000 / (2^17 - 1), about 0.0076.
TEST(StressPeriodTiming, GeometricLengthsAddUpToThePeriod) {
  for (const double m : {0.5, 0.9, 1.0, 1.3, 2.0}) {
    StepRun r;
    // std::to_string writes six decimals, such as "1.300000", which fits the 10-column field and
    // reads back as the same double for these multipliers.
    r.btn_input(fields({"1000.0", "17", std::to_string(m)}) + "\n" + fields({"0.0", "10"}) + "\n");
    quorax::BTN5_READ_STRESS_PERIOD(r.run);
    const auto& v = r.run.state.FLOW_STEP_LENGTHS;
    EXPECT_NEAR(std::accumulate(v.begin(), v.end(), 0.0), 1000.0, 1e-9) << m;
    for (std::size_t k = 1; k < v.size(); ++k) EXPECT_NEAR(v[k] / v[k - 1], m, 1e-12) << m;
  }
}

// TSMULT 0.0 makes the lengths 4.0 and 6.0 come from their own record, so there are read lengths
// to echo. DT0 -2.5 brings up the screen warning, and the listing still shows it with its sign.
TEST(StressPeriodTiming, ListingEchoAndNegativeDt0Warning) {
  StepRun r;
  r.btn_input(fields({"10.0", "2", "0.0"}) + "\n" + fields({"4.0", "6.0"}) + "\n" +
              fields({"-2.5", "100", "0.5", "3.0"}) + "\n");
  quorax::BTN5_READ_STRESS_PERIOD(r.run);
  EXPECT_EQ(r.run.state.STEP_MULTIPLIER, 1.0);  // below 1 becomes 1
  EXPECT_EQ(r.screen.str(),
            "\n NEGATIVE VALUE FOR INPUT VARIABLE [DT0] DETECTED; \n"
            " MODEL-CALCULATED TRANSPORT STEPSIZE REPLACED WITH [-DT0]\n"
            " REGARDLESS OF STABILITY CONSTRAINTS FOR EXPLICIT SCHEMES\n"
            " OR TRANSPORT STEP MULTIPLIER FOR IMPLICIT SCHEMES.\n");
  const std::string text = r.listing();
  EXPECT_NE(text.find("\n LENGTH OF CURRENT STRESS PERIOD =   10.00000    \n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" NUMBER OF TIME STEPS FOR CURRENT STRESS PERIOD =    2\n"),
            std::string::npos);
  EXPECT_NE(text.find(" SPECIFIED LENGTH OF EACH TIME STEP:\n    4.000000       6.000000    \n"),
            std::string::npos);
  EXPECT_NE(text.find(" USER-SPECIFIED TRANSPORT STEPSIZE =  -2.500000    DAY \n"),
            std::string::npos);
  EXPECT_NE(text.find(" MULTIPLIER FOR SUCCESSIVE TRANSPORT STEPS  [USED IN IMPLICIT SCHEMES] ="
                      "     1.000\n"),
            std::string::npos);
}

// The input ends after the first record, so the stop has to come from the step count itself,
// before the lengths are worked out or the second record is wanted.
TEST(StressPeriodTiming, TooManyFlowStepsStops) {
  StepRun r;
  r.btn_input(fields({"10.0", "900001", "1.0"}) + "\n");
  EXPECT_THROW(quorax::BTN5_READ_STRESS_PERIOD(r.run), korva::RunStop);
  EXPECT_EQ(r.screen.str(),
            "\n ERROR: MAXIMUM NUMBER OF TIME STEPS EXCEEDED!\n"
            " INCREASE DIMENSION OF [MXSTP] IN THE MAIN PROGRAM.\n");
}

// Records that cannot be used name the line, the record and the value.
TEST(StressPeriodTiming, UnusableRecordsAreInputErrors) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // Each error string is only a part of the expected message, so some cases fix the line and
  // record while others fix just the value. Positions in the messages count from 1: the second
  // length read, -1.0, is reported as TSLNGH(2).
  const Case cases[] = {
      {"no second record", fields({"10.0", "1", "1.0"}),
       "line 2 (record: DT0 MXSTRN TTSMULT TTSMAX, fixed 10-column fields): end of file"},
      // The older two-field form would drop the number beside the remark.
      {"remark and a number after DT0 and MXSTRN",
       fields({"10.0", "2", "1.0"}) + "\n" + fields({"1.5", "20", "abc", "3.0"}),
       "line 2 (record: DT0 MXSTRN TTSMULT TTSMAX, fixed 10-column fields): cannot read \""},
      {"letters in MXSTRN", fields({"10.0", "2", "1.0"}) + "\n" + fields({"1.5", "many"}),
       "line 2 (record: DT0 MXSTRN TTSMULT TTSMAX, fixed 10-column fields): cannot read \""},
      {"no flow step", fields({"10.0", "0", "1.0"}) + "\n" + fields({"1.5", "20"}),
       "line 1 (record: PERLEN NSTP TSMULT, fixed 10-column fields): NSTP is 0"},
      {"NaN period length", fields({"nan", "1", "1.0"}) + "\n" + fields({"1.5", "20"}),
       "PERLEN is nan; it must be a finite number"},
      {"infinite DT0", fields({"10.0", "1", "1.0"}) + "\n" + fields({"inf", "20"}), "DT0 is inf"},
      {"negative step length",
       fields({"10.0", "2", "0.0"}) + "\n" + fields({"1.0", "-1.0"}) + "\n" + fields({"1.5", "20"}),
       "(record: TSLNGH, 8 fields of 10 columns a line): TSLNGH(2) is -1"},
  };
  for (const Case& c : cases) {
    StepRun r;
    r.btn_input(c.text + "\n");
    try {
      quorax::BTN5_READ_STRESS_PERIOD(r.run);
      // Reached only when the reader accepts the record. An exception of a type other than
      // InputError is not caught here and fails the test through the framework.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const quorax::InputError& e) {
      EXPECT_NE(e.text.find(c.error), std::string::npos) << c.what << ": " << e.text;
    }
  }
}

// One transport step as the step control left it.
struct Step {
  // Serves both as the expected row in the tables and as the snapshot taken after each call. time
  // is the end of the step, not its start.
  double length, time;
  bool output, rebuild;
};

// The driver's transport-step loop over one flow step.
std::vector<Step> run_flow_step(TransportRun& run) {
  // Time starts at FLOW_STEP_START and each BTN5_ADVANCE_STEP moves it on. The loop ends when the
  // flow step's end is reached or after MXSTRN steps, so a result may stop short of the end.
  // Start, end and MXSTRN must be set by the caller.
  auto& st = run.state;
  st.TRANSPORT_TIME = st.FLOW_STEP_START;
  std::vector<Step> steps;
  for (st.TRANSPORT_STEP = 1; st.TRANSPORT_STEP <= st.MXSTRN; ++st.TRANSPORT_STEP) {
    quorax::BTN5_ADVANCE_STEP(run);
    // The values are copied out at once, because the next BTN5_ADVANCE_STEP works on the same
    // state fields.
    steps.push_back({st.TRANSPORT_STEP_LENGTH, st.TRANSPORT_TIME, st.OUTPUT_TIME_FLAG == kTrue,
                     st.REBUILD_MATRIX == kTrue});
    if (st.TRANSPORT_TIME >= st.FLOW_STEP_END) break;
  }
  return steps;
}

// In this table n_output > 0 is the number of output times, 0 means none, and a negative value
// asks for output every -n_output steps. max_step 0 sets no upper limit. The tables fill the
// fields by position, so their order matters.
struct AdvanceCase {
  const char* name;
  double start, length, dt0, multiplier, max_step;
  int mixelm = 0, mxstrn = 1000, flow_step = 1, flow_steps = 1, n_output = 0;
  std::vector<double> output_times;
  std::vector<Step> expected;
};

TEST(TransportStepControl, StepLengthsStopAtOutputTimesAndFlowStepEnds) {
  // With DT0 2 and output times 3 and 3.5, the step from 2 is cut to 1 and the next to 0.5; then 2
  // applies again. A rebuild is expected at the first step and when the length changes. An output
  // time at the step's start, or a repeated one, gives a step of length 0. Output is also expected
  // at the end of the last flow step and at step MXSTRN, which is why step 7 is flagged though
  // only 3 and 6 are multiples of 3.
  const AdvanceCase cases[] = {
      {"negative DT0 is a fixed length",
       0.1,
       10.0,
       -2.5,
       1.0,
       0.0,
       0,
       1000,
       1,
       1,
       0,
       {},
       {{2.5, 2.6, false, true},
        {2.5, 5.1, false, false},
        {2.5, 7.6, false, false},
        {2.5, 10.1, true, false}}},
      {"multiplier with a maximum",
       0.0,
       20.0,
       1.0,
       2.0,
       5.0,
       0,
       1000,
       1,
       2,
       0,
       {},
       {{1, 1, false, true},
        {2, 3, false, true},
        {4, 7, false, true},
        {5, 12, false, true},
        {5, 17, false, false},
        {3, 20, false, true}}},
      {"output times clip the step",
       0.0,
       10.0,
       2.0,
       1.0,
       0.0,
       0,
       1000,
       1,
       1,
       3,
       {3.0, 3.5, 7.5 + 1e-13},
       {{2, 2, false, true},
        {1, 3, true, true},
        {0.5, 3.5, true, true},
        {2, 5.5, false, true},
        {2, 7.5, true, false},  // the output time 1e-13 later counts as reached
        {2, 9.5, false, false},
        {0.5, 10, true, true}}},
      {"output time at the step start",
       0.0,
       4.0,
       2.0,
       1.0,
       0.0,
       0,
       1000,
       2,
       3,
       3,
       {0.0, 2.0, 2.0},
       {{0, 0, true, true}, {2, 2, true, true}, {0, 2, true, true}, {2, 4, false, true}}},
      {"every third step and MXSTRN",
       0.0,
       10.0,
       1.0,
       1.0,
       0.0,
       0,
       7,
       1,
       2,
       -3,
       {},
       {{1, 1, false, true},
        {1, 2, false, false},
        {1, 3, true, false},
        {1, 4, false, false},
        {1, 5, false, false},
        {1, 6, true, false},
        {1, 7, true, false}}},
      {"explicit: DT0 only when smaller",
       0.0,
       3.0,
       5.0,
       1.0,
       0.0,
       -1,
       1000,
       1,
       1,
       0,
       {},
       {{3, 3, true, true}}},
  };
  for (const AdvanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    StepRun r;
    auto& st = r.run.state;
    st.FLOW_STEP_START = c.start;
    st.FLOW_STEP_LENGTH = c.length;
    // The end is set with the same sum the expectations rely on; 0.1 + 10.0 is not exact in
    // binary, which makes the first case a test of ending on this very value.
    st.FLOW_STEP_END = c.start + c.length;
    st.DT0 = c.dt0;
    st.STEP_MULTIPLIER = c.multiplier;
    st.MAX_STEP_SIZE = c.max_step;
    st.MXSTRN = c.mxstrn;
    st.FLOW_STEP = c.flow_step;
    st.N_FLOW_STEPS = c.flow_steps;
    st.PERIOD = 1;
    st.N_OUTPUT_TIMES = c.n_output;
    st.OUTPUT_TIMES = c.output_times;
    r.run.adv.MIXELM = c.mixelm;
    const std::vector<Step> got = run_flow_step(r.run);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k + 1));
      EXPECT_NEAR(got[k].length, c.expected[k].length, 1e-12);
      EXPECT_NEAR(got[k].time, c.expected[k].time, 1e-12);
      EXPECT_EQ(got[k].output, c.expected[k].output);
      EXPECT_EQ(got[k].rebuild, c.expected[k].rebuild);
      // A step clipped to an output time ends on it exactly.
      if (std::find(c.output_times.begin(), c.output_times.end(), c.expected[k].time) !=
          c.output_times.end()) {
        // The lookup is by exact value: 7.5 is not found in a list holding 7.5 + 1e-13, so that
        // step gets only the tolerance check above.
        EXPECT_EQ(got[k].time, c.expected[k].time);
      }
    }
    // The last step of a flow step ends on its end exactly.
    if (got.back().time >= st.FLOW_STEP_END) {
      // The case that runs out of steps at time 7 of 10 skips this check.
      EXPECT_EQ(got.back().time, st.FLOW_STEP_END);
    }
    // The index counts from 1 and ends one past the last time used: 4 after three output times,
    // repeated ones included. It stays at 1 when the count is 0 or negative.
    EXPECT_EQ(st.NEXT_OUTPUT_TIME, 1 + std::max(c.n_output, 0));
  }
}

TEST(TransportStepControl, StabilityLimitsOfTheAdvectionPackage) {
  struct Case {
    int mixelm;
    double expected;
  };
  // Particle limit 4, finite-difference limit 3, PERCEL 0.5, R 2; DT0 large.
  for (const Case c : {Case{0, 4.0}, Case{1, 4.0}, Case{-1, 3.0}}) {
    StepRun r;
    auto& st = r.run.state;
    // A unit number in the package's slot makes it count as active, so its limits take part in the
    // choice of step length.
    r.run.PACKAGE_UNITS[quorax::kSlotADV] = 2;
    r.run.adv.MIXELM = c.mixelm;
    r.run.adv.PERCEL() = 0.5;
    st.MIN_RETARDATION = 2.0;
    st.PARTICLE_STEP_LIMIT = 4.0;
    st.FD_ADVECTION_STEP_LIMIT = 3.0;
    // DT0 is 0, so no length is prescribed, and a flow step of 100 is too long to clip 4 or 3.
    // PERCEL times R is 0.5 * 2 = 1, so the expected lengths equal the bare limits.
    st.DT0 = 0.0;
    st.FLOW_STEP_LENGTH = st.FLOW_STEP_END = 100.0;
    st.MXSTRN = 1;
    st.TRANSPORT_STEP = 1;
    quorax::BTN5_ADVANCE_STEP(r.run);
    EXPECT_DOUBLE_EQ(st.TRANSPORT_STEP_LENGTH, c.expected) << c.mixelm;
  }
}

// A stability limit of 0 or below (a zero-width cell) gives steps that never move
// time on: stopped at the first one instead of repeated MXSTRN times.
TEST(TransportStepControl, StepThatCannotAdvanceStops) {
  for (const double limit : {0.0, -1.0}) {
    StepRun r;
    auto& st = r.run.state;
    r.run.PACKAGE_UNITS[quorax::kSlotADV] = 2;
    r.run.adv.MIXELM = 0;
    r.run.adv.PERCEL() = 0.5;
    st.MIN_RETARDATION = 1.0;
    st.PARTICLE_STEP_LIMIT = limit;
    st.FLOW_STEP_LENGTH = st.FLOW_STEP_END = 100.0;
    // With 1000 steps allowed and a single call made, the stop cannot come from running out of
    // steps.
    st.MXSTRN = 1000;
    st.TRANSPORT_STEP = 1;
    EXPECT_THROW(quorax::BTN5_ADVANCE_STEP(r.run), korva::RunStop) << limit;
    EXPECT_NE(r.screen.str().find("ERROR: TRANSPORT STEP OF LENGTH"), std::string::npos)
        << r.screen.str();
  }
}

// Arrays per cell and component run through the cells of component 1 first, so with two cells,
// index 2 is cell 1 of component 2. DELR has one value per column and DELC one per row. Cell 1 has
// the volume 10 * 5 * 2 = 100.
TEST(TransportStepControl, RefreshesConcentrationsClearsTheBudgetAndTakesStock) {
  StepRun r(2, 1, 1, 2);
  TransportRun& run = r.run;
  auto& st = run.state;
  const auto ib = run.ix(run.btn.CELL_BOUNDARY);
  const auto conc = run.x(run.btn.CONC);
  const auto old = run.x(run.btn.CONC_OLD);
  const auto delr = run.x(run.btn.DELR), delc = run.x(run.btn.DELC);
  const auto thk = run.x(run.btn.SAT_THICKNESS), por = run.x(run.btn.POROSITY);
  const auto ret = run.x(run.btn.RETARDATION);
  delr[0] = 10;
  delr[1] = 20;
  delc[0] = 5;
  thk[0] = thk[1] = 2;
  por[0] = por[1] = 0.25;
  // Component 1: cell 1 active, cell 2 inactive; component 2: both active.
  ib[0] = 1;
  ib[1] = 0;
  ib[2] = 1;
  // A negative boundary value still has its concentration copied to the old array but is left out
  // of the stock; counted, this cell would add 200 * 0.25 * 3 = 150 to component 2.
  ib[3] = -1;
  conc[0] = 4;
  conc[1] = 7;
  conc[2] = 2;
  conc[3] = 3;
  for (std::size_t n = 0; n < 4; ++n) ret[n] = 1.5;
  run.rct.SORPTION_TYPE = 1;
  st.INACTIVE_CONC = -999;
  st.FLOW_STEP_END = st.FLOW_STEP_LENGTH = 10;
  st.MXSTRN = 5;
  st.PERIOD = st.FLOW_STEP = 1;
  st.N_FLOW_STEPS = 2;
  // Starting from 3.0 makes the clearing visible; a budget already at zero would pass without it.
  std::fill(run.MASS_BUDGET_STEP.begin(), run.MASS_BUDGET_STEP.end(), 3.0);
  st.TRANSPORT_STEP = 1;
  quorax::BTN5_ADVANCE_STEP(run);
  // The inactive cell keeps 0 in the old array, neither its former 7 nor the -999 that is put into
  // CONC.
  EXPECT_EQ((std::vector<double>(old.begin(), old.end())), (std::vector<double>{4, 0, 2, 3}));
  EXPECT_EQ(conc[1], -999.0);
  for (double v : run.MASS_BUDGET_STEP) EXPECT_EQ(v, 0.0);
  // V = 100, theta = 0.25: dissolved 100 for component 1, 50 (cell 1 only) for component 2.
  const auto m1 = run.mass_totals(1), m2 = run.mass_totals(2);
  EXPECT_DOUBLE_EQ(m1[0], 100.0);
  EXPECT_DOUBLE_EQ(m1[1], 50.0);  // sorbed: D (R - 1)
  EXPECT_DOUBLE_EQ(m2[0], 50.0);
  EXPECT_EQ(m1[8], 0.0);

  // The next flow step: the change of stock caused by its flow terms accumulates.
  m1[4] = 130.0;
  // Entries 4 and 5 stand for the dissolved and sorbed stock at the end of the previous flow step.
  // The new stock is taken from them: 130 - 50 = 80 goes to entry 8 and 60 - 25 = 35 to entry 9.
  m1[5] = 60.0;
  thk[0] = 1;  // half the volume: dissolved 50, sorbed 25
  st.FLOW_STEP = 2;
  // The time is set along with the start of the new flow step, because BTN5_ADVANCE_STEP goes on
  // from TRANSPORT_TIME. TRANSPORT_STEP is still 1, the step at which stock is taken.
  st.TRANSPORT_TIME = st.FLOW_STEP_START = 10;
  st.FLOW_STEP_END = 20;
  quorax::BTN5_ADVANCE_STEP(run);
  EXPECT_DOUBLE_EQ(m1[0], 100.0);  // the run's start is kept
  EXPECT_DOUBLE_EQ(m1[8], 80.0);
  EXPECT_DOUBLE_EQ(m1[9], 35.0);
  // Later transport steps take no stock.
  st.TRANSPORT_STEP = 2;
  quorax::BTN5_ADVANCE_STEP(run);
  EXPECT_DOUBLE_EQ(m1[8], 80.0);
  EXPECT_NE(r.screen.str().find(" Transport Step:    1   Step Size:   10.00    "
                                " Total Elapsed Time:   10.000    \n"),
            std::string::npos)
      << r.screen.str();
}

// The four rows of the stock: dissolved, sorbed, immobile dissolved, immobile sorbed.
TEST(TransportStepControl, StockOfMassForEachSorptionType) {
  struct Case {
    int type;
    std::array<double, 4> stock;
  };
  // V = 2, theta 0.25, C_old 4, R 3, rho_b 1.5, sorbed 0.5, theta_im 0.1, R_im 5.
  const Case cases[] = {{0, {2, 0, 0, 0}},
                        {1, {2, 4, 0, 0}},
                        {3, {2, 1.5, 0, 0}},
                        {5, {2, 4, 0.1, 0.4}},
                        {6, {2, 4, 0.1, 0.4}}};
  // Dissolved is 2 * 0.25 * 4 = 2. Sorbed is 2 * (3 - 1) = 4 for types 1, 5 and 6, but 2 * 1.5 *
  // 0.5 = 1.5 for type 3, from the sorbed array. For types 5 and 6 that array's 0.5 acts as the
  // immobile concentration: 2 * 0.1 * 0.5 = 0.1 dissolved and 0.1 * (5 - 1) = 0.4 sorbed. Type 0
  // ignores R.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    StepRun r(1, 1, 1);
    TransportRun& run = r.run;
    run.x(run.btn.DELR)[0] = 2;
    run.x(run.btn.DELC)[0] = 1;
    run.x(run.btn.SAT_THICKNESS)[0] = 1;
    run.x(run.btn.POROSITY)[0] = 0.25;
    run.x(run.btn.CONC)[0] = 4;
    run.x(run.btn.RETARDATION)[0] = 3;
    run.x(run.btn.SORBED_CONC)[0] = 0.5;
    run.x(run.rct.RHOB)[0] = 1.5;
    run.x(run.rct.IMMOBILE_POROSITY)[0] = 0.1;
    run.x(run.rct.IMMOBILE_RETARDATION)[0] = 5;
    run.ix(run.btn.CELL_BOUNDARY)[0] = 1;
    run.rct.SORPTION_TYPE = c.type;
    auto& st = run.state;
    st.PERIOD = st.FLOW_STEP = st.TRANSPORT_STEP = st.MXSTRN = st.N_FLOW_STEPS = 1;
    st.FLOW_STEP_LENGTH = st.FLOW_STEP_END = 1;
    quorax::BTN5_ADVANCE_STEP(run);
    const auto m = run.mass_totals(1);
    for (std::size_t row = 0; row < 4; ++row) EXPECT_DOUBLE_EQ(m[row], c.stock[row]) << row;
  }
}

}  // namespace
