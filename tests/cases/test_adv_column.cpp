// Whole runs of advection in a one-dimensional column: a constant-concentration inlet,
// uniform flow, an outlet cell held at 0. The TVD scheme against the exact front position,
// mass balance and total variation; the implicit finite-difference schemes against a dense
// solve of the same discrete equations; the stops and resets of the advection input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"
#include "transport/framework/btn5.h"
#include "transport/framework/driver.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/package_registry.h"

namespace {

using korva::testing::NameEntry;
using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

// Concentrations of component 1 after every transport step, in double precision, taken
// when the budget of the step is made (the driver frees the work arrays at the end).
struct Capture {
  std::vector<std::vector<double>> conc;
  std::vector<double> step_length;
  std::vector<double> term6_in, term6_out;  // of the step
};

// After every step of component 1: its concentrations, the step and its term-6 masses.
korva::testing::RunObserver capture_into(Capture& capture) {
  return [&capture](quorax::TransportRun& run) {
    if (run.state.ICOMP != 1) return;
    const auto c = run.x_component(run.btn.CONC, 1);
    capture.conc.emplace_back(c.begin(), c.end());
    capture.step_length.push_back(run.state.TRANSPORT_STEP_LENGTH);
    capture.term6_in.push_back(run.budget_step(1)[5]);
    capture.term6_out.push_back(run.budget_step(1)[127]);
  };
}

using korva::testing::field;
using korva::testing::listed_array;
using korva::testing::record;
std::string constant_array(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return record({"0", s.str()});
}

// The column: N cells of width DX, porosity THETA, discharge Q; cell 1 holds C0, cell N 0.
struct Column {
  int cells = 120;
  // A second dimension: rows of width DY with discharge QY; then the first row and column
  // are the inlet and the last row and column the outlet.
  int rows = 1;
  double dy = 1.0, qy = 0.0;
  // The column standing along the layers (cell thickness DX, flow downwards) instead.
  bool vertical = false;
  // Values a single-precision link file holds exactly.
  double dx = 1.0, theta = 0.25, q = 0.125, c0 = 1.0;
  double period = 48.0, dt0 = 0.0;
  int mixelm = -1, weighting = 1, mxpart = 0;
  std::string percel = "0.5";
  std::string adv_options;  // records after the first, for the particle methods
  double volume() const { return dx * dy * 1.0; }
};

struct RunResult {
  int status = 0;
  std::string screen;
  std::string listing;
  Capture capture;
  std::vector<double> discrepancy, budget_total;
};

RunResult run_column(const Column& c) {
  TempDir dir;
  ScopedChdir cd(dir.path());

  korva::testing::BtnHead head;
  head.layers = c.vertical ? c.cells : 1;
  head.rows = c.rows;
  head.columns = c.vertical ? 1 : c.cells;
  const std::size_t nodes = static_cast<std::size_t>(c.cells) * static_cast<std::size_t>(c.rows);
  std::vector<std::int32_t> bounds(nodes, 1);
  std::vector<double> conc(nodes, 0.0);
  for (int i = 1; i <= c.rows; ++i)
    for (int j = 1; j <= c.cells; ++j) {
      const std::size_t n = static_cast<std::size_t>((i - 1) * c.cells + j - 1);
      const bool inlet = j == 1 || (c.rows > 1 && i == 1);
      const bool outlet = j == c.cells || (c.rows > 1 && i == c.rows);
      if (inlet || outlet) bounds[n] = -1;
      if (inlet) conc[n] = c.c0;
    }
  std::string btn = korva::testing::btn_head_text(head);
  for (int k = 1; k <= head.layers; ++k)  // layer types, confined
    btn += k % 40 == 0 || k == head.layers ? " 0\n" : " 0";
  btn += constant_array(c.vertical ? 1.0 : c.dx);  // DELR
  btn += constant_array(c.dy);                     // DELC
  btn += constant_array(10.0);                     // top elevation
  for (int k = 1; k <= head.layers; ++k) btn += constant_array(c.vertical ? c.dx : 1.0);  // DZ
  for (int k = 1; k <= head.layers; ++k) btn += constant_array(c.theta);  // porosity
  if (c.vertical) {                                                       // one value per layer
    for (std::size_t k = 0; k < nodes; ++k) btn += record({"0", std::to_string(bounds[k])});
    for (std::size_t k = 0; k < nodes; ++k) btn += constant_array(conc[k]);
  } else {
    btn += listed_array(bounds);  // boundary
    btn += listed_array(conc);    // initial concentration
  }
  btn += record({"-999.", "0"});             // inactive value, THKMIN
  btn += record({"0", "0", "0", "0", "T"});  // print codes, save UCN
  btn += record({"0"});                      // output times
  btn += record({"0", "1"});                 // observation points
  btn += record({"F", "1"});                 // mass summary
  std::ostringstream timing;
  timing.precision(17);
  timing << c.period;
  std::ostringstream step;
  step.precision(17);
  step << c.dt0;
  btn += record({timing.str(), "1", "1.0"});
  btn += record({step.str(), "10000", "1.0", "0.0"});
  write_file("column.btn", btn);

  linkgen::Description d;
  d.columns = head.columns;
  d.rows = c.rows;
  d.layers = head.layers;
  d.delr = {c.vertical ? 1.0 : c.dx};
  d.delc = {c.dy};
  d.dz = {c.vertical ? c.dx : 1.0};
  d.steady = 1;
  linkgen::StepSpec s;
  s.discharge =
      c.vertical ? std::array<double, 3>{0.0, 0.0, c.q} : std::array<double, 3>{c.q, c.qy, 0.0};
  d.steps.push_back(s);
  linkgen::write_link_file(linkgen::build(d), "column.ftl", linkgen::Form::Binary);

  write_file("column.adv", record({std::to_string(c.mixelm), c.percel, std::to_string(c.mxpart),
                                   std::to_string(c.weighting)}) +
                               c.adv_options);
  // MIC: the Lanczos iteration under Jacobi scaling breaks down at once on the lower
  // bidiagonal matrix of pure upstream advection in one dimension.
  write_file("column.gcg", "1 500 3 0\n1.0 1e-13 0\n");
  write_file("column.nam", korva::testing::name_file_text({{"LIST", 16, "column.lst", {}},
                                                           {"BTN", 1, "column.btn", {}},
                                                           {"FTL", 10, "column.ftl", {}},
                                                           {"ADV", 2, "column.adv", {}},
                                                           {"GCG", 9, "column.gcg", {}}}));

  RunResult r;
  const korva::testing::InProcessRun run =
      korva::testing::run_in_process("column.nam", capture_into(r.capture));
  r.status = run.status;
  r.screen = run.screen;
  r.discrepancy = run.discrepancy;
  r.budget_total = run.budget_total;
  r.listing = read_file("column.lst");
  return r;
}

double total_variation(const std::vector<double>& c) {
  double tv = 0.0;
  for (std::size_t n = 1; n < c.size(); ++n) tv += std::fabs(c[n] - c[n - 1]);
  return tv;
}

class AdvColumnTvd : public ::testing::TestWithParam<bool> {};

TEST_P(AdvColumnTvd, FrontMovesAtTheSeepageVelocityWithoutNewExtremes) {
  Column c;  // Courant 0.5: the step control takes half the finite-difference limit
  c.vertical = GetParam();
  const RunResult r = run_column(c);
  ASSERT_EQ(r.status, 0) << r.screen;
  // Stability limit of the column: pore volume over the cell's flow, 1 x 0.25 / 0.125.
  EXPECT_NE(r.listing.find("OF THE ADVECTION TERM"), std::string::npos);
  EXPECT_NE(r.screen.find("Step Size:" + korva::fmt_g(1.0, 12, 4, 1)), std::string::npos)
      << r.screen;
  ASSERT_EQ(r.capture.conc.size(), 48u);

  double t = 0.0;
  for (std::size_t s = 0; s < r.capture.conc.size(); ++s) {
    const std::vector<double>& conc = r.capture.conc[s];
    t += r.capture.step_length[s];
    // The inlet face carries C0 at every step: the dissolved mass is the mass that entered,
    // which puts the front exactly where the seepage velocity takes it.
    double mass = 0.0;
    for (std::size_t n = 1; n + 1 < conc.size(); ++n) mass += c.theta * c.volume() * conc[n];
    ASSERT_NEAR(mass, c.q * c.c0 * t, 1e-12 * c.q * t) << "step " << s + 1;
    // Monotone from the inlet down: bounded, total variation that of the initial step.
    for (std::size_t n = 1; n < conc.size(); ++n) {
      ASSERT_LE(conc[n], conc[n - 1] + 1e-15) << "step " << s + 1 << " cell " << n + 1;
      ASSERT_GE(conc[n], -1e-15);
    }
    ASSERT_NEAR(total_variation(conc), c.c0, 1e-12);
  }
  EXPECT_DOUBLE_EQ(t, c.period);

  // The step is smeared over a few cells only, centred on the analytical front (the
  // inlet cell's downstream face plus q t / theta).
  const std::vector<double>& last = r.capture.conc.back();
  const double front = c.dx + c.q * c.period / c.theta;  // 25
  double half = 0.0;  // where the profile crosses C0 / 2, cell centres at (n + 0.5) dx
  int smeared = 0;
  for (std::size_t n = 1; n < last.size(); ++n) {
    if (last[n - 1] >= 0.5 && last[n] < 0.5)
      half = (static_cast<double>(n) - 0.5) +
             (last[n - 1] - 0.5) / (last[n - 1] - last[n]);  // linear between centres
    if (last[n] > 0.01 && last[n] < 0.99) ++smeared;
  }
  EXPECT_NEAR(half, front, 0.5);
  EXPECT_LE(smeared, 6);

  // Mass budget: the inlet's term 6 against the storage; nothing has reached the outlet.
  ASSERT_EQ(r.discrepancy.size(), 1u);
  EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
  EXPECT_NEAR(r.budget_total[5], c.q * c.c0 * c.period, 1e-12);
}

// Along the columns (the face value carried along the row) and along the layers (the
// face values kept from the layer above).
INSTANTIATE_TEST_SUITE_P(Axes, AdvColumnTvd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AlongLayers" : "AlongColumns");
                         });

TEST(AdvColumn, TvdCourantAboveOneRunsAtOne) {
  Column c;
  c.percel = "1.5";
  c.period = 20.0;
  const RunResult r = run_column(c);
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(r.screen.find(" WARNING: COURANT NUMBER [PERCEL] MUST NOT EXCEED 1.0\n"
                          " FOR THE 3RD-ORDER ULTIMATE SCHEME; RESET TO DEFAULT OF 1.0.\n"),
            std::string::npos);
  EXPECT_NE(r.screen.find("Step Size:" + korva::fmt_g(2.0, 12, 4, 1)), std::string::npos)
      << r.screen;
  ASSERT_EQ(r.capture.conc.size(), 10u);
  for (std::size_t k = 0; k < 10; ++k) {  // the inlet gives q C0 dt; the outlet takes nothing yet
    EXPECT_EQ(r.capture.term6_in[k], c.q * c.c0 * 2.0);
    EXPECT_EQ(r.capture.term6_out[k], 0.0);
  }
  // At a Courant number of 1 on a uniform grid the step moves one cell per step, exactly.
  const std::vector<double>& last = r.capture.conc.back();
  for (int n = 0; n < c.cells - 1; ++n)
    EXPECT_EQ(last[static_cast<std::size_t>(n)], n <= 10 ? 1.0 : 0.0) << "cell " << n + 1;
  EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
}

// The implicit finite-difference equations of the column, solved densely step by step:
// theta V / dt (C - C_old) = inflow - outflow through the two faces of each active cell,
// with the face concentration upstream or the mean of the two cells.
std::vector<double> dense_step(const Column& c, const std::vector<double>& old, double dt) {
  const std::size_t n = old.size();
  const double storage = c.theta * c.volume() / dt, flow = c.q * 1.0 * 1.0;
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    if (j == 0 || j + 1 == n) {  // constant concentration
      a[j][j] = 1.0;
      a[j][n] = old[j];
      continue;
    }
    a[j][j] = storage;
    a[j][n] = storage * old[j];
    if (c.weighting == 2) {
      a[j][j - 1] -= flow / 2;  // the cell's own halves of inflow and outflow cancel
      a[j][j + 1] += flow / 2;
    } else {
      a[j][j - 1] -= flow;
      a[j][j] += flow;
    }
  }
  for (std::size_t p = 0; p < n; ++p) {  // Gaussian elimination with partial pivoting
    std::size_t best = p;
    for (std::size_t r = p + 1; r < n; ++r)
      if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
    std::swap(a[p], a[best]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == p || a[r][p] == 0.0) continue;
      const double f = a[r][p] / a[p][p];
      for (std::size_t k = p; k <= n; ++k) a[r][k] -= f * a[p][k];
    }
  }
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = a[j][n] / a[j][j];
  return x;
}

// A layer with the flow across it diagonally: the row faces and the carried column faces
// of the scheme, and a stability limit that sums the two axes.
TEST(AdvColumn, TvdDiagonalFlowKeepsTheMassBalance) {
  Column c;
  c.cells = 12;
  c.rows = 10;
  c.dy = 2.0;
  c.qy = 0.0625;
  c.period = 8.0;
  const RunResult r = run_column(c);
  ASSERT_EQ(r.status, 0) << r.screen;
  // Pore volume 1 x 2 x 0.25 over the flows 0.125 x 2 and 0.0625 x 1: limit 1.6, steps 0.8.
  ASSERT_EQ(r.capture.conc.size(), 10u);
  EXPECT_DOUBLE_EQ(r.capture.step_length[0], 0.8);
  double held = 0.0;
  const std::vector<double>& last = r.capture.conc.back();
  for (int i = 2; i < c.rows; ++i)
    for (int j = 2; j < c.cells; ++j) {
      const double v = last[static_cast<std::size_t>((i - 1) * c.cells + j - 1)];
      // The limiter bounds each face along its own axis; the sum of the two axes' updates
      // may step out of the range by a little, never by much.
      EXPECT_GE(v, -1e-2);
      EXPECT_LE(v, c.c0 + 1e-2);
      held += c.theta * c.volume() * v;
    }
  // What the inlet gave less what the outlet took is what the layer holds.
  EXPECT_GT(held, 0.0);
  EXPECT_NEAR(r.budget_total[5] + r.budget_total[127], held, 1e-12 * held);
  EXPECT_LT(r.budget_total[127], 0.0);  // the front has reached the outlet
  EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
}

class AdvColumnImplicit : public ::testing::TestWithParam<int> {};

TEST_P(AdvColumnImplicit, MatchesTheDenseSolutionOfTheSameEquations) {
  Column c;
  c.cells = 100;
  c.mixelm = 0;
  c.weighting = GetParam();
  c.percel = "1.0";  // the particle limit 0.25 / 0.125: steps of 2
  c.period = 40.0;
  const RunResult r = run_column(c);
  ASSERT_EQ(r.status, 0) << r.screen;
  ASSERT_EQ(r.capture.conc.size(), 20u);
  std::vector<double> expected(static_cast<std::size_t>(c.cells), 0.0);
  expected.front() = c.c0;
  for (std::size_t s = 0; s < r.capture.conc.size(); ++s) {
    ASSERT_DOUBLE_EQ(r.capture.step_length[s], 2.0);
    expected = dense_step(c, expected, 2.0);
    for (std::size_t n = 0; n < expected.size(); ++n)
      ASSERT_NEAR(r.capture.conc[s][n], expected[n], 1e-9) << "step " << s + 1 << " cell " << n + 1;
  }
  EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
  EXPECT_GT(r.budget_total[5], 0.0);  // the inlet gave mass
}

INSTANTIATE_TEST_SUITE_P(Weightings, AdvColumnImplicit, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "Upstream" : "Central");
                         });

// The particle methods carry the front at the seepage velocity too: forward tracking
// with a fixed pattern, backward tracking from the nodes, and the hybrid of the two.
TEST(AdvColumn, ParticleMethodsCarryTheFront) {
  struct Case {
    int mixelm;
    std::string options;
  };
  const std::string tracking = record({"1", "0.5"});
  const std::string moc = record({"1e-5", "0", "4", "8", "2", "16"});
  const std::string mmoc = record({"1", "0", "4"});
  const Case cases[] = {
      {1, tracking + moc},
      {2, tracking + mmoc},
      {3, tracking + moc + mmoc + record({"0.01"})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mixelm);
    Column c;
    c.mixelm = k.mixelm;
    c.mxpart = 20000;
    c.adv_options = k.options;
    const RunResult r = run_column(c);
    ASSERT_EQ(r.status, 0) << r.screen << r.listing;
    ASSERT_FALSE(r.capture.conc.empty());
    const std::vector<double>& last = r.capture.conc.back();
    const double front = c.dx + c.q * c.period / c.theta;  // 25
    double half = 0.0;
    for (std::size_t n = 1; n < last.size(); ++n)
      if (last[n - 1] >= 0.5 && last[n] < 0.5)
        half = (static_cast<double>(n) - 0.5) + (last[n - 1] - 0.5) / (last[n - 1] - last[n]);
    EXPECT_NEAR(half, front, 1.5);
    for (double v : last) {
      EXPECT_GE(v, -1e-9);
      EXPECT_LE(v, c.c0 + 1e-9);
    }
    // A uniform column at Courant 0.5: every method keeps its books here.
    EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
  }
}

}  // namespace
