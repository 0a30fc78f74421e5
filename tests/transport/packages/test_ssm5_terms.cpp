#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/ssm5/ssm5.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::TransportRun;

struct Entry {
  int k = 1, i = 1, j = 1;
  double conc = 0.0;
  double qv = 0.0;  // volume per time; stored per unit volume as the link reader leaves it
  int type = 2;
  int code = 0;
};

// A run of columns x rows x 1 cells with the sink/source arrays of SSM5_ALLOCATE, the
// implicit system and the budget arrays. Cells: DELR 2, DELC 3, thickness 4 (V = 24),
// porosity 0.25, active, concentration 0.
struct TermsRun {
  static constexpr double V = 24.0;
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};

  TermsRun(std::initializer_list<int> flags, int columns = 10, int rows = 10, int components = 1,
           int mxss = 6, int group_unit = 0) {
    run.PACKAGE_UNITS[quorax::kSlotSSM] = quorax::kSsmUnit;
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    char record[32];
    std::snprintf(record, sizeof record, "%10d%10d\n", mxss, group_unit);
    write_file(dir.file("t.ssm"), std::string("terms\n") + record);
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
    quorax::SSM5_ALLOCATE(run);
    run.gcg.IMPLICIT_MATRIX = run.reserve_x(7L * d.NODES, "A");
    run.gcg.IMPLICIT_RHS = run.reserve_x(d.NODES, "RHS");
    run.allocate_work_arrays();
    run.MASS_BUDGET_STEP.assign(static_cast<std::size_t>(components) * quorax::kBudgetEntries, 0.0);
    run.MASS_BUDGET_TOTAL.assign(static_cast<std::size_t>(components) * quorax::kBudgetEntries,
                                 0.0);
    run.MASS_TOTALS.assign(static_cast<std::size_t>(components) * quorax::kMassTotalsEntries, 0.0);
    for (auto& b : run.ix(run.btn.CELL_BOUNDARY)) b = 1;
    fill(run.btn.DELR, 2.0);
    fill(run.btn.DELC, 3.0);
    fill(run.btn.SAT_THICKNESS, 4.0);
    fill(run.btn.POROSITY, 0.25);
    fill(run.btn.RETARDATION, 1.0);
    run.link.STEADY_FLOW_FLAG = 1;
    run.state.ICOMP = 1;
    run.state.REBUILD_MATRIX = quorax::kTrue;
    run.state.PERIOD = run.state.FLOW_STEP = run.state.TRANSPORT_STEP = 1;
  }
  void fill(quorax::XSlice s, double v) {
    for (double& x : run.x(s)) x = v;
  }
  std::size_t cell(int i, int j) const {
    return static_cast<std::size_t>((i - 1) * run.dims.N_COLUMNS + (j - 1));
  }
  double& conc(int i, int j, int comp = 1) {
    return run.x_component(run.btn.CONC, comp)[cell(i, j)];
  }
  void add(const Entry& e, std::initializer_list<double> component_conc = {}) {
    auto t = run.x(run.ssm.SINK_SOURCE_TABLE);
    const int l = ++run.ssm.POINT_COUNT;
    const auto b = static_cast<std::size_t>((l - 1) * 7);
    const double fields[7] = {double(e.k), double(e.i),    double(e.j),   e.conc,
                              e.qv / V,    double(e.type), double(e.code)};
    for (int f = 0; f < 7; ++f) t[b + static_cast<std::size_t>(f)] = fields[f];
    auto c = run.x(run.ssm.SINK_SOURCE_CONC);
    std::size_t n = 0;
    for (double v : component_conc)
      c[static_cast<std::size_t>(l - 1) * static_cast<std::size_t>(run.dims.N_COMPONENTS) + n++] =
          v;
  }
  // Clears the system and adds the sink/source terms only.
  void formulate() {
    fill(run.gcg.IMPLICIT_MATRIX, 0.0);
    fill(run.gcg.IMPLICIT_RHS, 0.0);
    quorax::SSM5_FORMULATE(run);
  }
  double diag(int i, int j) { return run.x(run.gcg.IMPLICIT_MATRIX)[cell(i, j)]; }
  double rhs(int i, int j) { return run.x(run.gcg.IMPLICIT_RHS)[cell(i, j)]; }
  double group(int g, int f) {
    return run.x(run.ssm.LINKED_GROUP_TABLE)[static_cast<std::size_t>((g - 1) * 5 + (f - 1))];
  }
  double in(int term, int comp = 1) {
    return run.budget_step(comp)[static_cast<std::size_t>(term - 1)];
  }
  double out(int term, int comp = 1) {
    return run.budget_step(comp)[static_cast<std::size_t>(quorax::kBudgetTerms + term - 1)];
  }
  std::string listing() {
    run.units.get(run.LISTING_UNIT).flush();
    return read_file(dir.file("t.lst"));
  }
};

// One well-mixed cell with an injection well (3 at concentration 5) and a pumping well
// (-2), finite differences: the implicit step solves
//   theta V (C1 - C0) / dt = 3 * 5 - 2 * C1,
// and the budget closes exactly.
TEST(Ssm5Terms, WellMixedCellFollowsTheImplicitMixingEquation) {
  TermsRun c({quorax::kFlowWells}, 1, 1);
  c.add({1, 1, 1, 5.0, 3.0, 2});
  c.add({1, 1, 1, 0.0, -2.0, 2});
  const double dt = 4.0, storage = 0.25 * TermsRun::V / dt;  // theta V / dt = 1.5
  c.run.state.TRANSPORT_STEP_LENGTH = dt;
  c.conc(1, 1) = 1.0;
  double expected = 1.0, injected = 0.0, pumped = 0.0;
  for (int step = 1; step <= 12; ++step) {
    auto conc = c.run.x(c.run.btn.CONC);
    auto old = c.run.x(c.run.btn.CONC_OLD);
    old[0] = conc[0];
    std::fill(c.run.MASS_BUDGET_STEP.begin(), c.run.MASS_BUDGET_STEP.end(), 0.0);
    quorax::BTN5_FORMULATE(c.run);
    quorax::SSM5_FORMULATE(c.run);
    conc[0] = c.rhs(1, 1) / c.diag(1, 1);
    expected = (storage * expected + 15.0) / (storage + 2.0);
    ASSERT_NEAR(conc[0], expected, 1e-12 * expected) << "step " << step;
    quorax::SSM5_BUDGET(c.run);
    EXPECT_NEAR(c.in(2), 15.0 * dt, 1e-12);
    EXPECT_NEAR(c.out(2), -2.0 * conc[0] * dt, 1e-12);
    injected += c.in(2);
    pumped += c.out(2);
    quorax::BTN5_BUDGET(c.run);
    EXPECT_LT(std::fabs(c.run.budget.DISCREPANCY[0]), 1e-6);
  }
  // Mass conservation over the run: what came in minus what left is what the cell holds.
  EXPECT_NEAR(injected + pumped, 0.25 * TermsRun::V * (c.conc(1, 1) - 1.0), 1e-9);
  EXPECT_NEAR(c.conc(1, 1), 7.5, 0.05);  // towards the steady mixture 15 / 2
}

// Puts the term a case names into cell (1, 1); cell 57 (row 6, column 7) is the cell whose
// concentration a recirculation, a return flow or a recharge of -57 takes.
void put_term(TermsRun& c, const std::string& w) {
  if (w == "injection") c.add({1, 1, 1, 10.0, 0.5, 2});
  if (w == "pumping") c.add({1, 1, 1, 10.0, -0.5, 2});
  if (w == "mass loading") c.add({1, 1, 1, 5.0, 0.0, 15});
  if (w == "recirculation") c.add({1, 1, 1, -57.0, 0.5, 2});
  if (w == "return flow") c.add({1, 1, 1, 0.0, 0.5, 28, 57});
  if (w == "constant concentration") {
    c.run.ix(c.run.btn.CELL_BOUNDARY)[0] = -1;
    c.add({1, 1, 1, 10.0, 0.5, 2});
  }
  if (w == "linked wells") {
    c.add({1, 1, 1, 1.0, 3.0, 27, 1});
    c.add({1, 1, 2, 0.0, -2.0, 27, 1});
  }
  if (w.rfind("recharge", 0) == 0 || w.rfind("et", 0) == 0) {
    const bool rch = w[0] == 'r';
    c.run.ix(rch ? c.run.ssm.RECHARGE_LAYER : c.run.ssm.ET_LAYER)[0] = 1;
    c.run.x(rch ? c.run.ssm.RECHARGE_FLUX : c.run.ssm.ET_FLUX)[0] =
        (w.find("out") != std::string::npos ? -0.5 : 0.5) / TermsRun::V;
    c.run.x(rch ? c.run.ssm.RECHARGE_CONC : c.run.ssm.ET_CONC)[0] =
        w.find("-57") != std::string::npos     ? -57.0
        : w.find("never") != std::string::npos ? -1e-30
        : w.find("above") != std::string::npos ? 3.0
        : w.find("below") != std::string::npos ? 1.0
                                               : 6.0;
  }
  if (w.rfind("transient storage", 0) == 0) {
    c.run.link.STEADY_FLOW_FLAG = 0;
    c.run.x(c.run.btn.STORAGE_FLOW)[0] =
        (w.find(" in") != std::string::npos ? 0.5 : -0.5) / TermsRun::V;
  }
}

// Matrix and right-hand-side terms, both formulations (MIXELM 0 and 1), V = 24.
TEST(Ssm5Terms, PointAndArealTermsOfBothFormulations) {
  struct Case {
    const char* what;
    int mixelm;
    double diag, rhs;  // changes at cell (1, 1)
  };
  // Cell (1, 1) holds each case's term alone; cell 57 (row 6, column 7) has
  // concentration 4, cell (1, 1) concentration 2.
  auto run_case = [](const char* what, int mixelm, double& diag, double& rhs) {
    TermsRun c({quorax::kFlowWells, quorax::kFlowRecharge, quorax::kFlowEvapotranspiration});
    c.run.adv.MIXELM = mixelm;
    c.conc(6, 7) = 4.0;
    c.conc(1, 1) = 2.0;
    put_term(c, what);
    c.formulate();
    diag = c.diag(1, 1);
    rhs = c.rhs(1, 1);
  };
  const Case cases[] = {
      {"injection", 0, 0.0, -5.0},
      {"injection", 1, -0.5, -5.0},
      {"pumping", 0, -0.5, 0.0},
      {"pumping", 1, 0.0, 0.0},
      {"mass loading", 0, 0.0, -5.0},
      {"mass loading", 1, 0.0, -5.0},
      {"recirculation", 0, 0.0, -2.0},
      {"recirculation", 1, -0.5, -2.0},
      {"return flow", 0, 0.0, -2.0},
      {"constant concentration", 0, 0.0, 0.0},
      {"recharge in", 0, 0.0, -3.0},
      {"recharge in", 1, -0.5, -3.0},
      {"recharge in -57", 0, 0.0, -2.0},
      {"recharge out", 0, -0.5, 0.0},
      {"recharge out", 1, 0.0, 0.0},
      {"et in", 0, 0.0, -3.0},
      {"et out never given", 0, -0.5, 0.0},
      {"et out never given", 1, 0.0, 0.0},
      {"et out above", 0, -0.5, 0.0},
      {"et out above", 1, 0.0, 0.0},
      {"et out below", 0, 0.0, 0.5},
      {"et out below", 1, 0.5, 0.5},
      {"transient storage", 0, -0.5, 0.0},
      {"transient storage", 1, 0.0, 0.0},
  };
  for (const Case& k : cases) {
    double diag = 0.0, rhs = 0.0;
    run_case(k.what, k.mixelm, diag, rhs);
    EXPECT_NEAR(diag, k.diag, 1e-12) << k.what << ", MIXELM " << k.mixelm;
    EXPECT_NEAR(rhs, k.rhs, 1e-12) << k.what << ", MIXELM " << k.mixelm;
  }
}

// Under the particle schemes the advection step must carry, at each cell's concentration,
// the sink/source water whose solute the budget books beyond what the implicit terms take:
// for every kind of term, booked = dt (implicit terms at C + carried rate x V x C).
TEST(Ssm5Terms, CarriedWaterIsWhatTheBudgetBooksBeyondTheImplicitTerms) {
  const char* cases[] = {"injection",
                         "pumping",
                         "mass loading",
                         "recirculation",
                         "return flow",
                         "constant concentration",
                         "linked wells",
                         "recharge in",
                         "recharge in -57",
                         "recharge out",
                         "et in",
                         "et in -57",
                         "et out never given",
                         "et out above",
                         "et out below",
                         "transient storage in",
                         "transient storage out"};
  for (const char* what : cases) {
    SCOPED_TRACE(what);
    TermsRun c({quorax::kFlowWells, quorax::kFlowRecharge, quorax::kFlowEvapotranspiration,
                quorax::kFlowMultiNodeWells});
    c.run.adv.MIXELM = 1;
    c.run.state.TRANSPORT_STEP_LENGTH = 2.5;
    c.conc(6, 7) = 4.0;
    c.conc(1, 1) = 2.0;
    c.conc(1, 2) = 7.0;
    const std::string w = what;
    put_term(c, w);
    c.formulate();
    quorax::SSM5_BUDGET(c.run);
    std::vector<double> rate(c.run.x(c.run.btn.CONC).size(), -1.0);
    quorax::SSM5_CARRIED_WATER_RATES(c.run, rate);

    const auto conc = c.run.x_component(c.run.btn.CONC, 1);
    const auto diag = c.run.x(c.run.gcg.IMPLICIT_MATRIX);
    const auto rhs = c.run.x(c.run.gcg.IMPLICIT_RHS);
    double booked = 0.0, implicit = 0.0, carried = 0.0;
    for (double m : c.run.budget_step(1)) booked += m;
    for (std::size_t n = 0; n < conc.size(); ++n) {
      implicit += diag[n] * conc[n] - rhs[n];
      carried += rate[n] * TermsRun::V * conc[n];
    }
    EXPECT_NEAR(booked, 2.5 * (implicit + carried), 1e-12);
    if (w == "constant concentration" || w == "mass loading") {
      EXPECT_EQ(carried, 0.0);
    }
    if (w == "injection" || w == "pumping") {
      EXPECT_NE(carried, 0.0);
    }
  }
}

// Without REBUILD_MATRIX the matrix stays as it is and only the right-hand side moves.
TEST(Ssm5Terms, MatrixUntouchedWithoutRebuild) {
  TermsRun c({quorax::kFlowWells});
  c.add({1, 1, 1, 10.0, -0.5, 2});
  c.add({1, 1, 2, 10.0, 0.5, 2});
  c.add({1, 1, 3, 4.0, 0.0, 15});
  c.run.state.REBUILD_MATRIX = quorax::kFalse;
  c.formulate();
  for (double a : c.run.x(c.run.gcg.IMPLICIT_MATRIX)) ASSERT_EQ(a, 0.0);
  EXPECT_NEAR(c.rhs(1, 2), -5.0, 1e-12);
  EXPECT_NEAR(c.rhs(1, 3), -4.0, 1e-12);
}

// Multi-node wells: a node extracting 2 at concentration 4 and one injecting 3 at a
// given 1 mix to 3, which every node injects; an extracting group gives the
// flow-weighted mean; a group without flow 0. Group numbers above the point count are
// averaged too.
TEST(Ssm5Terms, LinkedGroupsGiveTheFlowWeightedAverage) {
  TermsRun c({quorax::kFlowMultiNodeWells}, 10, 1, 1, 6);
  for (int j = 1; j <= 5; ++j) c.conc(1, j) = 2.0 * j;  // 2, 4, 6, 8, 10
  c.add({1, 1, 2, 0.0, -2.0, 27, 1});
  c.add({1, 1, 3, 1.0, 3.0, 27, 1});
  c.add({1, 1, 1, 0.0, -1.0, 27, 6});  // group 6 > POINT_COUNT
  c.add({1, 1, 4, 0.0, -3.0, 27, 6});
  c.add({1, 1, 5, 7.0, 0.0, 27, 2});
  c.formulate();
  EXPECT_DOUBLE_EQ(c.group(1, 4), 3.0);
  EXPECT_DOUBLE_EQ(c.group(6, 4), (1.0 * 2.0 + 3.0 * 8.0) / 4.0);
  EXPECT_EQ(c.group(2, 4), 0.0);
  EXPECT_NEAR(c.rhs(1, 3), -3.0 * 3.0, 1e-12);
  EXPECT_NEAR(c.diag(1, 2), -2.0, 1e-12);

  // A node in a constant-concentration cell takes no part in its group.
  c.run.ix(c.run.btn.CELL_BOUNDARY)[1] = -1;
  quorax::SSM5_GROUP_AVERAGE(c.run);
  EXPECT_DOUBLE_EQ(c.group(1, 4), 1.0);
}

// Budget masses of one step: the in entries grow, the out entries take negative masses.
TEST(Ssm5Budget, TermsOfOneStep) {
  TermsRun c({quorax::kFlowWells, quorax::kFlowRecharge, quorax::kFlowEvapotranspiration});
  c.run.state.TRANSPORT_STEP_LENGTH = 10.0;
  c.conc(1, 1) = 2.0;
  c.conc(1, 2) = 3.0;
  c.conc(6, 7) = 4.0;  // cell 57
  c.add({1, 1, 1, 0.0, -3.0, 2});
  c.add({1, 1, 2, 5.0, 3.0, 2});
  c.add({1, 1, 3, 4.0, 7.0, 15});
  c.add({1, 1, 4, 2.0, 1.0, 29});  // counted under its own term
  auto rl = c.run.ix(c.run.ssm.RECHARGE_LAYER);
  auto rf = c.run.x(c.run.ssm.RECHARGE_FLUX);
  auto rc = c.run.x(c.run.ssm.RECHARGE_CONC);
  rl[1] = 1;  // column 2: carries the water of cell 57
  rf[1] = 0.5 / TermsRun::V;
  rc[1] = -57.0;
  auto el = c.run.ix(c.run.ssm.ET_LAYER);
  auto ef = c.run.x(c.run.ssm.ET_FLUX);
  auto ec = c.run.x(c.run.ssm.ET_CONC);
  el[0] = el[1] = 1;
  ef[0] = ef[1] = -0.1 / TermsRun::V;
  ec[0] = -1e-30;  // never given: leaves at the cell's 2
  ec[1] = 1.0;     // below the cell's 3: leaves at 1
  quorax::SSM5_BUDGET(c.run);
  EXPECT_NEAR(c.out(2), -60.0, 1e-9);
  EXPECT_NEAR(c.in(2), 150.0, 1e-9);
  EXPECT_NEAR(c.in(15), 40.0, 1e-9);
  EXPECT_NEAR(c.in(29), 20.0, 1e-9);
  EXPECT_NEAR(c.in(7), 0.5 * 4.0 * 10.0, 1e-9);
  EXPECT_NEAR(c.out(8), -0.1 * 10.0 * (2.0 + 1.0), 1e-9);
  EXPECT_EQ(c.in(118), 0.0);
  EXPECT_EQ(c.out(118), 0.0);

  // Mass loading of 4 per time over half a time unit; transient storage flow.
  TermsRun t({});
  t.run.state.TRANSPORT_STEP_LENGTH = 0.5;
  t.run.link.STEADY_FLOW_FLAG = 0;
  t.add({1, 1, 1, 4.0, -9.0, 15});
  t.conc(1, 2) = 2.0;
  t.conc(1, 3) = 2.0;
  t.run.x(t.run.btn.STORAGE_FLOW)[1] = 1.0 / TermsRun::V;
  t.run.x(t.run.btn.STORAGE_FLOW)[2] = -2.0 / TermsRun::V;
  quorax::SSM5_BUDGET(t.run);
  EXPECT_NEAR(t.in(15), 2.0, 1e-12);
  EXPECT_NEAR(t.in(118), 1.0 * 2.0 * 0.5, 1e-12);
  EXPECT_NEAR(t.out(118), -2.0 * 2.0 * 0.5, 1e-12);
}

// Group lines: on the listing only at output times, framed once per component call,
// each group once with its first node; on a unit of its own the heading comes at the
// first transport step only.
TEST(Ssm5GroupOutput, ListingAndGroupUnit) {
  TermsRun c({quorax::kFlowMultiNodeWells}, 10, 1, 3, 6);
  c.add({1, 1, 4, 0.0, -1.0, 27, 2});
  c.add({1, 1, 2, 0.0, -1.0, 27, 2});
  c.add({1, 1, 3, 0.0, -1.0, 27, 2});
  for (int j = 2; j <= 4; ++j) c.conc(1, j) = 6.0;
  quorax::SSM5_BUDGET(c.run);
  c.run.state.TRANSPORT_TIME = 12.5;
  c.run.state.OUTPUT_TIME_FLAG = quorax::kFalse;
  quorax::SSM5_WRITE_GROUP_CONC(c.run);
  EXPECT_EQ(c.listing().find("MNW"), std::string::npos);
  c.run.state.OUTPUT_TIME_FLAG = quorax::kTrue;
  for (int comp = 1; comp <= 3; ++comp) {
    c.run.state.ICOMP = comp;
    quorax::SSM5_WRITE_GROUP_CONC(c.run);
  }
  const std::string lst = c.listing();
  const std::string frame = " " + std::string(80, '.');
  const std::string heading =
      " Stress  Time  Transport     Total         MNW   Layer  Row Column  Average\n"
      " Period  Step    Step     Elapsed Time    Group   [K]   [I]  [J]     Conc.     \n";
  const std::string line =
      "    1      1       1      12.50000           2     1     1     4    6.000000    \n";
  EXPECT_NE(lst.find("\n" + frame + "\n" + heading + line + frame + "\n\n\n" + frame + "\n" +
                     heading + frame + "\n\n\n" + frame + "\n" + heading + frame + "\n\n"),
            std::string::npos)
      << lst;

  TermsRun u({quorax::kFlowMultiNodeWells}, 10, 1, 1, 6, 33);
  u.run.units.open(33, u.dir.file("groups.out"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  u.add({1, 1, 4, 0.0, -1.0, 27, 2});
  for (int step = 1; step <= 2; ++step) {
    u.run.state.TRANSPORT_STEP = step;
    quorax::SSM5_BUDGET(u.run);
    quorax::SSM5_WRITE_GROUP_CONC(u.run);
  }
  u.run.units.close(33);
  const std::string g = read_file(u.dir.file("groups.out"));
  EXPECT_EQ(
      g, heading +
             "    1      1       1      0.000000           2     1     1     4    0.000000    \n" +
             "    1      1       2      0.000000           2     1     1     4    0.000000    \n");
}

}  // namespace
