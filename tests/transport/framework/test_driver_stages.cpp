// The driver's stage order and conditions, checked with recording fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/driver.h"
#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::kTrue;
using quorax::PackageStages;
using quorax::TransportRun;

// What the fakes do; reset for every test.
struct Script {
  std::string dir;
  // The solver is active by default because the driver stops without it.
  std::vector<int> active_slots{quorax::kSlotGCG};
  int periods = 1, components = 1, mobile = 1;
  int steady = 1, flow_periods = 1;
  bool multi_node_wells = false;
  int flow_steps = 1;
  double flow_step_length = 10.0;
  int mxstrn = 100;
  double step = 10.0;             // transport step length, clipped at the flow-step end
  std::vector<int> output_steps;  // transport steps flagged as output times
  bool zero_first_step = false;   // the first transport step has length 0
  int mixelm = 0;
  int sorption = 0;
  int max_outer = 3;
  int converge_at = 1;  // outer iteration at which GCG5_SOLVE converges (0: never)
  int reaction_mode = 1;
  int conc_obs_unit = 0, flux_obs_unit = 0;
  int raise_signal_at_step = 0;
  bool throw_fatal = false;
};

// The fakes are plain functions that receive nothing but the run, so their settings and the call
// log have to live at namespace scope. SetUp resets both; a test that runs the driver more than
// once and counts calls clears g_calls itself.
Script g;
std::vector<std::string> g_calls;

// The component goes at the end of the entry, so that a search by prefix can match a stage for all
// components ("ADV5_BUDGET") or for one ("ADV5_BUDGET c1"). ICOMP is read at the time of the call.
void record(TransportRun& run, const std::string& name, bool with_component = false) {
  std::string entry = name;
  if (with_component) entry += " c" + std::to_string(run.state.ICOMP);
  g_calls.push_back(entry);
}

// The stage name is both pasted into the function name and turned into the logged text, so the two
// cannot drift apart. This form is for stages called once for the whole run or step.
#define FAKE(NAME)                      \
  void fake_##NAME(TransportRun& run) { \
    record(run, #NAME);                 \
  }
// For stages the driver calls once per component; the log entry then shows which one, as in
// "DSP5_FORMULATE c1".
#define FAKE_C(NAME)                    \
  void fake_##NAME(TransportRun& run) { \
    record(run, #NAME, true);           \
  }

// Stands in for the stage that opens the listing, which the driver writes to later. Each active
// slot gets the unit 20 + slot, a nonzero number that marks the package as active.
void fake_BTN5_READ_NAME_FILE(TransportRun& run) {
  record(run, "BTN5_READ_NAME_FILE");
  run.units.open(run.LISTING_UNIT, g.dir + "/t.lst", korva::FileForm::Formatted,
                 korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  for (int slot : g.active_slots) run.PACKAGE_UNITS[static_cast<std::size_t>(slot)] = 20 + slot;
}
// NODES has to agree with the 2 x 2 x 1 grid. The two work-array counters hold the next free
// element, counted from 1, so they start at 1 and not 0.
void fake_BTN5_READ_DIMENSIONS(TransportRun& run) {
  record(run, "BTN5_READ_DIMENSIONS");
  run.dims.N_COLUMNS = 2;
  run.dims.N_ROWS = 2;
  run.dims.N_LAYERS = 1;
  run.dims.NODES = 4;
  run.dims.N_PERIODS = g.periods;
  run.dims.N_COMPONENTS = g.components;
  run.dims.N_MOBILE = g.mobile;
  run.work.NEXT_X = 1;
  run.work.NEXT_IX = 1;
}
void fake_BTN5_ALLOCATE(TransportRun& run) {
  record(run, "BTN5_ALLOCATE");
  // Takes 4 elements per component, which moves NEXT_X from 1 to 5 for one component. That is the
  // 5 a later test expects in the listing's element count.
  run.btn.CONC = run.reserve_x(4 * g.components, "CONC");
}
void fake_FMI5_READ_HEADER(TransportRun& run) {
  record(run, "FMI5_READ_HEADER");
  run.link.STEADY_FLOW_FLAG = g.steady;
  run.link.FLOW_PERIOD_COUNT = g.flow_periods;
  // The flag constants count from 1 while the array counts from 0, hence the - 1.
  if (g.multi_node_wells) run.link.FLOW_PACKAGE_FLAGS[quorax::kFlowMultiNodeWells - 1] = kTrue;
}
void fake_ADV5_ALLOCATE(TransportRun& run) {
  record(run, "ADV5_ALLOCATE");
  run.adv.MIXELM = g.mixelm;
}
void fake_RCT5_ALLOCATE(TransportRun& run) {
  record(run, "RCT5_ALLOCATE");
  run.rct.SORPTION_TYPE = g.sorption;
}
void fake_GCG5_ALLOCATE(TransportRun& run) {
  record(run, "GCG5_ALLOCATE");
  run.gcg.MAX_OUTER_ITERATIONS = g.max_outer;
}
void fake_TOB5_ALLOCATE(TransportRun& run) {
  record(run, "TOB5_ALLOCATE");
  run.tob.MAX_CONC_OBS = 3;
}
void fake_TOB5_READ(TransportRun& run) {
  record(run, "TOB5_READ");
  run.tob.CONC_OBS_UNIT = g.conc_obs_unit;
  run.tob.FLUX_OBS_UNIT = g.flux_obs_unit;
}
void fake_KRX1_READ_PREPARE(TransportRun& run) {
  record(run, "KRX1_READ_PREPARE");
  run.krx.REACTION_MODE = g.reaction_mode;
  // The driver writes a line to this unit at output times when the package is active, so the file
  // has to be open before the first transport step.
  run.units.open(quorax::kTimeIndexUnit, g.dir + "/KORVA_OUTPUT_TIMES.ACN",
                 korva::FileForm::Formatted, korva::FileStatus::Unknown,
                 korva::FileAction::ReadWrite);
}
void fake_BTN5_READ_STRESS_PERIOD(TransportRun& run) {
  record(run, "BTN5_READ_STRESS_PERIOD");
  run.state.N_FLOW_STEPS = g.flow_steps;
  // Every flow step gets the same length, and the lengths are set anew in each stress period.
  run.state.FLOW_STEP_LENGTHS.assign(static_cast<std::size_t>(g.flow_steps), g.flow_step_length);
  run.state.MXSTRN = g.mxstrn;
}
// A reduced step control: a fixed length, cut at the flow step's end and landing on it exactly, so
// the driver's loop can end. It knows nothing of output times or stability limits; output is
// flagged by step number instead.
void fake_BTN5_ADVANCE_STEP(TransportRun& run) {
  auto& st = run.state;
  record(run, "BTN5_ADVANCE_STEP");
  // && binds tighter than ?:, so the length is 0 only when the switch is set and this is step 1;
  // otherwise it is g.step.
  double length = g.zero_first_step && st.TRANSPORT_STEP == 1 ? 0.0 : g.step;
  double end = st.TRANSPORT_TIME + length;
  if (end >= st.FLOW_STEP_END) {
    end = st.FLOW_STEP_END;
    length = end - st.TRANSPORT_TIME;
  }
  st.TRANSPORT_STEP_START = st.TRANSPORT_TIME;
  st.TRANSPORT_TIME = end;
  st.TRANSPORT_STEP_LENGTH = length;
  st.OUTPUT_TIME_FLAG =
      std::count(g.output_steps.begin(), g.output_steps.end(), st.TRANSPORT_STEP) ? kTrue : 0;
  // Asks for a rebuild at the first step only. Rebuilds the tests see at later steps therefore
  // come from the driver.
  st.REBUILD_MATRIX = st.TRANSPORT_STEP == 1 ? kTrue : 0;
  // The signal is raised after the state is updated, so the interrupted step is complete and
  // already logged when the driver next polls for it.
  if (st.TRANSPORT_STEP == g.raise_signal_at_step) std::raise(SIGINT);
  if (g.throw_fatal) throw korva::FatalIo{300, "disk on fire, unit 7, file x"};
}
void fake_BTN5_FORMULATE(TransportRun& run) {
  // The rebuild mark is put between the name and the component, so the prefix "BTN5_FORMULATE"
  // counts all calls and "BTN5_FORMULATE rebuild" only those with the flag set.
  record(run, std::string("BTN5_FORMULATE") + (run.state.REBUILD_MATRIX ? " rebuild" : ""), true);
}
void fake_GCG5_SOLVE(TransportRun& run) {
  record(run, "GCG5_SOLVE", true);
  // With converge_at 2 the first outer iteration reports 0 and the second 1. With converge_at 0 it
  // never converges, and the driver has to stop iterating at MAX_OUTER_ITERATIONS.
  run.state.CONVERGED = g.converge_at > 0 && run.state.OUTER_ITERATION >= g.converge_at ? 1 : 0;
}
void fake_KRX1_REACT(TransportRun& run) {
  // The domain takes the place of the component here: d0 is the mobile call and d1 the immobile
  // one.
  record(run, "KRX1_REACT d" + std::to_string(run.krx.DOMAIN));
}
FAKE(DSP5_ALLOCATE)
FAKE(SSM5_ALLOCATE)
FAKE(KRX1_ALLOCATE)
FAKE(BTN5_READ_PREPARE)
FAKE(ADV5_READ_OPTIONS)
FAKE(DSP5_READ_PREPARE)
FAKE(RCT5_READ_PREPARE)
FAKE(GCG5_READ_PARAMETERS)
FAKE(SSM5_READ_STRESS_PERIOD)
FAKE(KRX1_EQUILIBRATE_SOURCES)
FAKE(FMI5_READ_FLOW_TERMS)
FAKE(FMI5_READ_SINK_SOURCE_TERMS)
FAKE(DSP5_COEFFICIENTS)
FAKE_C(BTN5_PREPARE_EXPLICIT)
FAKE_C(ADV5_SOLVE)
FAKE_C(RCT5_UPDATE_NONLINEAR)
FAKE_C(ADV5_FORMULATE)
FAKE_C(DSP5_FORMULATE)
FAKE_C(SSM5_FORMULATE)
FAKE_C(RCT5_FORMULATE)
FAKE_C(ADV5_BUDGET)
FAKE_C(DSP5_BUDGET)
FAKE_C(SSM5_BUDGET)
FAKE_C(RCT5_BUDGET)
FAKE_C(KRX1_BUDGET)
FAKE_C(BTN5_BUDGET)
FAKE_C(BTN5_WRITE_OUTPUT)
FAKE_C(SSM5_WRITE_GROUP_CONC)
FAKE_C(KRX1_WRITE_ASCII_CONC)
FAKE_C(TOB5_CONC_OBSERVATIONS)
FAKE_C(TOB5_FLUX_OBSERVATIONS)
FAKE(engine_finish)
FAKE(free_coupling_components)

PackageStages fakes() {
  // Every stage is filled in, so a null stage occurs only where a test sets one.
  PackageStages s;
#define SET(NAME) s.NAME = fake_##NAME;
  SET(BTN5_READ_NAME_FILE)
  SET(BTN5_READ_DIMENSIONS)
  SET(BTN5_ALLOCATE)
  SET(FMI5_READ_HEADER) SET(ADV5_ALLOCATE) SET(DSP5_ALLOCATE) SET(SSM5_ALLOCATE) SET(RCT5_ALLOCATE)
      SET(GCG5_ALLOCATE) SET(TOB5_ALLOCATE) SET(KRX1_ALLOCATE) SET(BTN5_READ_PREPARE) SET(
          ADV5_READ_OPTIONS) SET(DSP5_READ_PREPARE) SET(RCT5_READ_PREPARE) SET(GCG5_READ_PARAMETERS)
          SET(TOB5_READ) SET(KRX1_READ_PREPARE) SET(BTN5_READ_STRESS_PERIOD)
              SET(SSM5_READ_STRESS_PERIOD) SET(KRX1_EQUILIBRATE_SOURCES) SET(FMI5_READ_FLOW_TERMS)
                  SET(FMI5_READ_SINK_SOURCE_TERMS) SET(DSP5_COEFFICIENTS) SET(BTN5_ADVANCE_STEP)
                      SET(BTN5_PREPARE_EXPLICIT) SET(ADV5_SOLVE) SET(RCT5_UPDATE_NONLINEAR)
                          SET(BTN5_FORMULATE) SET(ADV5_FORMULATE) SET(DSP5_FORMULATE)
                              SET(SSM5_FORMULATE) SET(RCT5_FORMULATE) SET(GCG5_SOLVE)
                                  SET(ADV5_BUDGET) SET(DSP5_BUDGET) SET(SSM5_BUDGET)
                                      SET(RCT5_BUDGET) SET(KRX1_REACT) SET(KRX1_BUDGET)
                                          SET(BTN5_BUDGET) SET(BTN5_WRITE_OUTPUT)
                                              SET(SSM5_WRITE_GROUP_CONC) SET(KRX1_WRITE_ASCII_CONC)
                                                  SET(TOB5_CONC_OBSERVATIONS)
                                                      SET(TOB5_FLUX_OBSERVATIONS) SET(engine_finish)
                                                          SET(free_coupling_components)
#undef SET
                                                              return s;
}

class DriverStages : public ::testing::Test {
 protected:
  // The script is replaced as a whole before dir is set; the other way round the path would be
  // lost. The name file needs no useful content, but it has to exist, because the driver looks for
  // it before it calls a stage.
  void SetUp() override {
    g = Script{};
    g.dir = dir.path().string();
    g_calls.clear();
    write_file(dir.file("t.nam"), "unused by the fakes\n");
  }
  // Runs the driver as main would and returns its exit status. The default argument leaves out
  // ".nam", so these runs also depend on the driver trying the name with that ending. The screen
  // is emptied for each run, but g_calls is not.
  int run(const PackageStages& stages, std::string keyboard_text = "", const char* name = nullptr) {
    const std::string arg = name != nullptr ? std::string(name) : dir.file("t");
    std::string program = "korva";
    // argv points into program and arg, which live until run_main has returned, and ends with a
    // null pointer as in a real main.
    char* argv[] = {program.data(), const_cast<char*>(arg.c_str()), nullptr};
    std::istringstream keyboard(keyboard_text);
    screen.str("");
    return quorax::run_main(2, argv, keyboard, screen, stages);
  }
  int run() { return run(fakes()); }
  std::string listing() const { return read_file(dir.file("t.lst")); }
  // Matches by prefix, so a short name also counts its variants: "BTN5_FORMULATE" includes the
  // rebuild entries of every component.
  long count(const std::string& prefix) const {
    return std::count_if(g_calls.begin(), g_calls.end(),
                         [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  // The calls from the first one starting with `from` on, up to (not including) `to`.
  std::vector<std::string> between(const std::string& from, const std::string& to) const {
    std::vector<std::string> out;
    bool on = false;
    for (const auto& c : g_calls) {
      if (c.rfind(from, 0) == 0) on = true;
      // The !out.empty() test lets from and to be the same name: the entry that starts the range
      // cannot also end it, so the range runs to the next such entry. An empty to takes everything
      // up to the end of the log.
      if (on && !to.empty() && c.rfind(to, 0) == 0 && !out.empty()) break;
      if (on) out.push_back(c);
    }
    return out;
  }
  TempDir dir;
  std::ostringstream screen;
};

// The settings bring in the optional calls: sorption 5 adds the immobile reaction (d1), and
// observation unit 40 without a flux unit gives only TOB5_CONC_OBSERVATIONS. One transport step of
// length 10 fills the flow step, so each stage of the step appears in a single pass.
TEST_F(DriverStages, FullOrderWithEveryPackage) {
  g.active_slots = {quorax::kSlotADV, quorax::kSlotDSP, quorax::kSlotSSM, quorax::kSlotRCT,
                    quorax::kSlotGCG, quorax::kSlotTOB, quorax::kSlotKRX};
  g.components = 2;
  g.mobile = 1;
  g.mixelm = -1;  // TVD: explicit part, no implicit advection
  g.sorption = 5;
  g.conc_obs_unit = 40;
  g.multi_node_wells = true;
  g.output_steps = {1};
  ASSERT_EQ(run(), 0) << screen.str();
  const std::vector<std::string> expected = {
      "BTN5_READ_NAME_FILE", "BTN5_READ_DIMENSIONS", "BTN5_ALLOCATE", "FMI5_READ_HEADER",
      "ADV5_ALLOCATE", "DSP5_ALLOCATE", "SSM5_ALLOCATE", "RCT5_ALLOCATE", "GCG5_ALLOCATE",
      "TOB5_ALLOCATE", "KRX1_ALLOCATE", "BTN5_READ_PREPARE", "ADV5_READ_OPTIONS",
      "DSP5_READ_PREPARE", "RCT5_READ_PREPARE", "GCG5_READ_PARAMETERS", "TOB5_READ",
      "KRX1_READ_PREPARE", "BTN5_READ_STRESS_PERIOD", "SSM5_READ_STRESS_PERIOD",
      "KRX1_EQUILIBRATE_SOURCES", "FMI5_READ_FLOW_TERMS", "FMI5_READ_SINK_SOURCE_TERMS",
      "DSP5_COEFFICIENTS", "BTN5_ADVANCE_STEP",
      // component 1, mobile
      "BTN5_PREPARE_EXPLICIT c1", "ADV5_SOLVE c1", "RCT5_UPDATE_NONLINEAR c1",
      "BTN5_FORMULATE rebuild c1", "DSP5_FORMULATE c1", "SSM5_FORMULATE c1", "RCT5_FORMULATE c1",
      "GCG5_SOLVE c1",
      // component 2, immobile: no advection, dispersion, mixing or solve
      "BTN5_PREPARE_EXPLICIT c2", "RCT5_UPDATE_NONLINEAR c2", "BTN5_FORMULATE rebuild c2",
      "RCT5_FORMULATE c2", "DSP5_BUDGET c1", "SSM5_BUDGET c1", "RCT5_BUDGET c1", "RCT5_BUDGET c2",
      "KRX1_REACT d0", "KRX1_REACT d1", "KRX1_BUDGET c1", "BTN5_BUDGET c1", "BTN5_WRITE_OUTPUT c1",
      "SSM5_WRITE_GROUP_CONC c1", "KRX1_WRITE_ASCII_CONC c1", "TOB5_CONC_OBSERVATIONS c1",
      "KRX1_BUDGET c2", "BTN5_BUDGET c2", "BTN5_WRITE_OUTPUT c2", "SSM5_WRITE_GROUP_CONC c2",
      "KRX1_WRITE_ASCII_CONC c2", "TOB5_CONC_OBSERVATIONS c2", "engine_finish",
      "free_coupling_components"};
  EXPECT_EQ(g_calls, expected);
  // Output is flagged at step 1, which ends at time 10, so the time index holds that one line.
  EXPECT_EQ(read_file(dir.file("KORVA_OUTPUT_TIMES.ACN")), "0.10000000E+02\n");
}

// The counterpart of MIXELM -1 in the test before: here ADV5_FORMULATE and ADV5_BUDGET run, while
// ADV5_SOLVE and the explicit preparation do not.
TEST_F(DriverStages, FiniteDifferenceAdvectionIsImplicitOnlyAndBudgeted) {
  g.active_slots = {quorax::kSlotADV, quorax::kSlotGCG};
  g.mixelm = 0;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(between("BTN5_ADVANCE_STEP", "BTN5_BUDGET"),
            (std::vector<std::string>{"BTN5_ADVANCE_STEP", "BTN5_FORMULATE rebuild c1",
                                      "ADV5_FORMULATE c1", "GCG5_SOLVE c1", "ADV5_BUDGET c1"}));
  EXPECT_EQ(count("BTN5_PREPARE_EXPLICIT"), 0);
}

// Three periods of two flow steps make 6 flow steps. The flow terms are read once only if the flow
// is steady and has a single period; when either condition fails they are read for each flow step.
// DSP5_COEFFICIENTS follows the reads, since it is expected as often.
TEST_F(DriverStages, SteadySingleFlowPeriodReadsTheLinkFileOnce) {
  g.active_slots = {quorax::kSlotDSP, quorax::kSlotSSM, quorax::kSlotGCG};
  g.periods = 3;
  g.flow_steps = 2;
  for (const auto& [steady, flow_periods, reads] :
       {std::tuple{1, 1, 1L}, std::tuple{1, 2, 6L}, std::tuple{0, 1, 6L}}) {
    g.steady = steady;
    g.flow_periods = flow_periods;
    g_calls.clear();
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(count("FMI5_READ_FLOW_TERMS"), reads) << steady << " " << flow_periods;
    EXPECT_EQ(count("FMI5_READ_SINK_SOURCE_TERMS"), reads);
    EXPECT_EQ(count("DSP5_COEFFICIENTS"), reads);
    // The step of 10 fills a flow step, so there is one transport step for each of the 6 flow
    // steps whatever the number of reads.
    EXPECT_EQ(count("BTN5_ADVANCE_STEP"), 6);
  }
}

// Two periods of two flow steps of 2.5 end at 2.5, 5, 7.5 and 10, so the second step of period 2
// runs from 7.5 to 10. Time carries over between periods, while the flow step number starts again
// at 1.
TEST_F(DriverStages, FlowStepTimesAccumulateOverTheRun) {
  g.periods = 2;
  g.flow_steps = 2;
  g.flow_step_length = 2.5;
  g.step = 1.0;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(count("BTN5_ADVANCE_STEP"), 12);  // three steps (1, 1, 0.5) per flow step
  const std::string s = screen.str();
  EXPECT_NE(s.find("\n STRESS PERIOD NO.    2\n"), std::string::npos);
  EXPECT_NE(s.find("\n TIME STEP NO.    2\n FROM TIME =   7.5000     TO    10.000    \n"),
            std::string::npos)
      << s;
  const std::string l = listing();
  EXPECT_NE(l.find(std::string(55, ' ') + "STRESS PERIOD NO.  002\n"), std::string::npos);
  EXPECT_NE(l.find(std::string(57, ' ') + "TIME STEP NO.  001\n"), std::string::npos);
  EXPECT_NE(l.find(" ..........................................\n"
                   " ELEMENTS OF THE  X ARRAY USED =         5\n"
                   " ELEMENTS OF THE IX ARRAY USED =         1\n"),
            std::string::npos);
  EXPECT_NE(l.find(" ----- \n | KRV |\n | 3 D | END OF MODEL OUTPUT\n ----- \n"),
            std::string::npos);
  EXPECT_NE(s.find("\n Program completed.   Total CPU time:"), std::string::npos);
}

// Four steps with two outer iterations give 8 formulations per component. With one component and
// sorption type 0 or 1 only the first step rebuilds, in both of its iterations: 2. Two components,
// or sorption type 2, rebuild every time: 16 of 16 and 8 of 8.
TEST_F(DriverStages, RebuildIsForcedWithTwoComponentsOrNonlinearSorption) {
  struct Case {
    int components;
    std::vector<int> slots;
    int sorption;
    long rebuilds;  // of 4 BTN5_FORMULATE calls per component over 4 steps
  };
  for (const Case& k : {Case{1, {quorax::kSlotGCG}, 0, 1}, Case{2, {quorax::kSlotGCG}, 0, 8},
                        Case{1, {quorax::kSlotGCG, quorax::kSlotRCT}, 2, 4},
                        Case{1, {quorax::kSlotGCG, quorax::kSlotRCT}, 1, 1}}) {
    g.components = k.components;
    g.mobile = k.components;
    g.active_slots = k.slots;
    g.sorption = k.sorption;
    g.step = 2.5;
    g.converge_at = 2;  // two outer iterations per component
    g_calls.clear();
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(count("BTN5_FORMULATE"), 8L * k.components);
    EXPECT_EQ(count("BTN5_FORMULATE rebuild"), 2 * k.rebuilds) << k.components << " " << k.sorption;
  }
}

// The immobile component is formulated but never solved, so nothing sets CONVERGED anew for it.
// The 1 left by the mobile component's second iteration ends its loop after one pass.
TEST_F(DriverStages, ImmobileComponentEndsOnTheLastMobileSolve) {
  g.components = 2;
  g.mobile = 1;
  g.converge_at = 2;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(count("BTN5_FORMULATE rebuild c1"), 2);
  EXPECT_EQ(count("BTN5_FORMULATE rebuild c2"), 1);  // CONVERGED is already 1
  EXPECT_EQ(count("GCG5_SOLVE c2"), 0);
}

// A step of 4 ends short of the flow step's end at 10, so the failure counts. The output of that
// step is still written before the run stops with status 1.
TEST_F(DriverStages, SolverFailureStopsAfterTheOutputOfTheStep) {
  g.converge_at = 0;
  g.step = 4.0;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(count("GCG5_SOLVE"), 3);  // MAX_OUTER_ITERATIONS
  EXPECT_EQ(count("BTN5_WRITE_OUTPUT"), 1);
  EXPECT_EQ(g_calls.back(), "BTN5_WRITE_OUTPUT c1");
  EXPECT_NE(screen.str().find("\n STOP. GCG SOLVER FAILED TO CONVERGE.\n"), std::string::npos);
}

// The same failure as in the test before, but the default step of 10 ends at the flow step's end,
// and there the driver goes on.
TEST_F(DriverStages, StepEndingAtTheFlowStepEndIsAcceptedUnconverged) {
  g.converge_at = 0;
  EXPECT_EQ(run(), 0);
}

// With steps of 1 in a flow step of 10, a limit of 2 is used up at time 2. A limit of 0 stops the
// run before any step, and the listing then needs its other wording, as there is no step number to
// give.
TEST_F(DriverStages, TransportStepLimitStopsOnScreenAndListing) {
  for (int mxstrn : {0, 2}) {
    g.mxstrn = mxstrn;
    g.step = 1.0;
    g_calls.clear();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(count("BTN5_ADVANCE_STEP"), mxstrn);
    const std::string message =
        "\n NUMBER OF TRANSPORT STEPS EXCEEDS SPECIFIED MAXIMUM (MXSTRN) =" + std::string(9, ' ') +
        std::to_string(mxstrn) + "\n";
    // The listing ends with the message, once, and where the run stopped; the screen
    // shows the message too.
    const std::string place =
        mxstrn == 0 ? " RUN STOPPED IN STRESS PERIOD    1, TIME STEP    1, BEFORE ITS FIRST "
                      "TRANSPORT STEP"
                    : " RUN STOPPED IN TRANSPORT STEP    2 OF TIME STEP    1, STRESS PERIOD    1";
    const std::string tail =
        "\n" + message + "\n" + place + "; THE OUTPUT FILES HOLD WHAT THE STEPS BEFORE THE STOP WROTE\n";
    const std::string l = listing();
    // Keeps the subtraction below from wrapping around when the listing is shorter than the
    // expected tail.
    ASSERT_GE(l.size(), tail.size());
    EXPECT_EQ(l.substr(l.size() - tail.size()), tail);
    // find returns the first match, so this also proves the message appears nowhere earlier. The +
    // 1 skips the line break that the tail puts in front of the message.
    EXPECT_EQ(l.find(message), l.size() - tail.size() + 1);
    const std::string s = screen.str();
    EXPECT_EQ(s.substr(s.size() - message.size()), message);
  }
}

// The step of length 0 must skip formulation and solver yet still write its budget and output.
// converge_at 0 shows that it does not depend on the solver. The second step, from 0 to 10, ends
// at the flow step's end and so is accepted unconverged.
TEST_F(DriverStages, ZeroLengthStepConvergesWithoutAMatrix) {
  g.zero_first_step = true;
  g.output_steps = {1};
  g.converge_at = 0;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(
      between("BTN5_ADVANCE_STEP", "BTN5_ADVANCE_STEP"),
      (std::vector<std::string>{"BTN5_ADVANCE_STEP", "BTN5_BUDGET c1", "BTN5_WRITE_OUTPUT c1"}));
  EXPECT_EQ(count("BTN5_ADVANCE_STEP"), 2);
}

TEST_F(DriverStages, ReactionStepConditions) {
  struct Case {
    int mode, sorption;
    std::vector<int> outputs;
    long mobile_calls, immobile_calls;
  };
  // Steps of 2.5 make four per flow step. Mode 1 reacts once in the flow step, mode 3 at all 4
  // steps, and output at step 2 adds one call to mode 1. Sorption 5 and 6 add the immobile call,
  // while 4 does not.
  for (const Case& k : {Case{1, 0, {}, 1, 0}, Case{3, 0, {}, 4, 0}, Case{1, 0, {2}, 2, 0},
                        Case{1, 5, {}, 1, 1}, Case{1, 6, {}, 1, 1}, Case{1, 4, {}, 1, 0}}) {
    g.active_slots = {quorax::kSlotGCG, quorax::kSlotRCT, quorax::kSlotKRX};
    g.reaction_mode = k.mode;
    g.sorption = k.sorption;
    g.output_steps = k.outputs;
    g.step = 2.5;
    g_calls.clear();
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(count("KRX1_REACT d0"), k.mobile_calls) << k.mode << " " << k.sorption;
    EXPECT_EQ(count("KRX1_REACT d1"), k.immobile_calls);
    // The reaction budget goes with the mobile reaction call, whereas the concentration writer
    // below is called at all 4 steps whether or not a reaction took place.
    EXPECT_EQ(count("KRX1_BUDGET"), k.mobile_calls);
    EXPECT_EQ(count("KRX1_WRITE_ASCII_CONC"), 4);
  }
}

// The lines hold the elapsed time at the end of each flagged step, 7.5 and 15, and not the step
// numbers.
TEST_F(DriverStages, TimeIndexLinesAtOutputTimes) {
  g.active_slots = {quorax::kSlotGCG, quorax::kSlotKRX};
  g.step = 7.5;
  g.flow_step_length = 15.0;
  g.output_steps = {1, 2};
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(read_file(dir.file("KORVA_OUTPUT_TIMES.ACN")), "0.75000000E+01\n0.15000000E+02\n");
}

// The two observation stages are switched separately: a unit of 0 leaves its stage out even though
// the package is active.
TEST_F(DriverStages, ObservationStagesFollowTheirUnits) {
  g.active_slots = {quorax::kSlotGCG, quorax::kSlotTOB};
  g.components = 2;
  g.mobile = 2;
  g.flux_obs_unit = 41;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(count("TOB5_CONC_OBSERVATIONS"), 0);
  EXPECT_EQ(count("TOB5_FLUX_OBSERVATIONS"), 2);  // once per component
}

// The missing solver is noticed only after the allocation stages. The element counts are therefore
// in the listing, but no READ_PREPARE stage has been called.
TEST_F(DriverStages, MissingSolverStopsAfterTheElementCounts) {
  g.active_slots = {quorax::kSlotDSP};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(g_calls.back(), "DSP5_ALLOCATE");
  EXPECT_NE(screen.str().find("\n STOP. GCG SOLVER PACKAGE MUST BE ACTIVATED\n"),
            std::string::npos);
  EXPECT_NE(listing().find(" ELEMENTS OF THE IX ARRAY USED ="), std::string::npos);
}

TEST_F(DriverStages, ActivePackageWithoutItsStageIsNotAvailable) {
  g.active_slots = {quorax::kSlotGCG, quorax::kSlotADV};
  PackageStages s = fakes();
  s.ADV5_ALLOCATE = nullptr;
  EXPECT_EQ(run(s), 1);
  EXPECT_NE(screen.str().find(" STOP. ADV5 PACKAGE IS NOT AVAILABLE IN THIS BUILD\n"),
            std::string::npos);
  g.active_slots = {quorax::kSlotGCG};
  g_calls.clear();
  // Runs the same table with the null stage still in it, so the check has to depend on which
  // packages are active and not on the table alone.
  EXPECT_EQ(run(s), 0);  // an inactive package needs no stages
}

TEST(FrameworkStages, FillEveryBasicTransportAndFlowInterfaceStage) {
  // Checks only that these thirteen entries are set. Their order and effects are not tested here,
  // since nothing is called.
  const PackageStages s = quorax::framework_stages();
  for (const quorax::Stage stage :
       {s.BTN5_READ_NAME_FILE, s.BTN5_READ_DIMENSIONS, s.BTN5_ALLOCATE, s.FMI5_READ_HEADER,
        s.BTN5_READ_PREPARE, s.BTN5_READ_STRESS_PERIOD, s.FMI5_READ_FLOW_TERMS,
        s.FMI5_READ_SINK_SOURCE_TERMS, s.BTN5_ADVANCE_STEP, s.BTN5_PREPARE_EXPLICIT,
        s.BTN5_FORMULATE, s.BTN5_BUDGET, s.BTN5_WRITE_OUTPUT}) {
    EXPECT_NE(stage, nullptr);
  }
}

TEST_F(DriverStages, FatalFileErrorAndInterruptExitStatus) {
  g.throw_fatal = true;
  EXPECT_EQ(run(), 255);
  EXPECT_NE(screen.str().find("\nsevere 300: disk on fire, unit 7, file x\n"), std::string::npos);

  // Must be switched off again before the second run, as g is reset only between tests; otherwise
  // the fatal error would end that run at its first step.
  g.throw_fatal = false;
  g.step = 1.0;
  g.raise_signal_at_step = 2;
  g_calls.clear();
  // An interrupt gives 128 plus the signal number, by the usual shell convention. The flow step of
  // 10 still has eight steps of 1 to go at that point, so a count of 2 proves the early end.
  EXPECT_EQ(run(), 128 + SIGINT);
  EXPECT_EQ(count("BTN5_ADVANCE_STEP"), 2);  // unwound at the poll before step 3
  EXPECT_NE(screen.str().find("program aborting due to control-C event\n"), std::string::npos);
}

TEST_F(DriverStages, NameFileFromThePromptAndTheNamRetry) {
  // Name given without ".nam".
  ASSERT_EQ(run(fakes(), "", dir.file("t").c_str()), 0);
  EXPECT_NE(screen.str().find(" Using NAME File: " + dir.file("t.nam")), std::string::npos);

  // No argument: the prompt, then the typed name.
  std::string program = "korva";
  // These runs call run_main directly with an argument count of 1, because the fixture's run
  // always passes a name.
  char* argv[] = {program.data(), nullptr};
  std::istringstream typed(dir.file("t.nam") + "\n");
  screen.str("");
  EXPECT_EQ(quorax::run_main(1, argv, typed, screen, fakes()), 0);
  EXPECT_NE(screen.str().find(" Enter Name of the QUORAX NAME File: "), std::string::npos);

  // A blank answer: the not-found stop naming the empty name and ".nam".
  std::istringstream blank("\n");
  screen.str("");
  // The message puts the typed name and the name with ".nam" side by side; for a blank answer the
  // first is empty, which leaves the two blanks before "or".
  EXPECT_EQ(quorax::run_main(1, argv, blank, screen, fakes()), 1);
  EXPECT_NE(screen.str().find(" STOP. Specified Name file does not exist:  or .nam\n"),
            std::string::npos);

  // End of input at the prompt: a clean stop, no loop.
  std::istringstream closed("");
  screen.str("");
  // An empty stream fails at the first read, so a prompt that repeated until it got a name would
  // never return here.
  EXPECT_EQ(quorax::run_main(1, argv, closed, screen, fakes()), 1);
  EXPECT_NE(screen.str().find("STOP. NO NAME FILE GIVEN (END OF INPUT)"), std::string::npos);
}

// Whole minutes are split off first: 75.5 seconds give 1 minute and 15.5 seconds. Minutes are
// padded with zeros to three digits, and seconds with blanks to six characters with three
// decimals.
TEST(DriverCpuLine, MinutesAndSeconds) {
  EXPECT_EQ(quorax::cpu_time_line(75.5),
            " Program completed.   Total CPU time:  001 minutes 15.500 seconds");
  EXPECT_EQ(quorax::cpu_time_line(0.25),
            " Program completed.   Total CPU time:  000 minutes  0.250 seconds");
}

}  // namespace
