// Whole runs of a one-dimensional column with sorption and decay: a constant-concentration
// inlet, uniform flow, an outlet cell held at 0 far downstream. Linear sorption with
// first-order decay against the analytical solution of the advection-dispersion equation
// with retardation and decay; a Langmuir front against its shock speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"
#include "transport/framework/btn5.h"
#include "transport/framework/driver.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/package_registry.h"

namespace {

using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

// Concentrations of component 1 after every transport step, in double precision.
struct Capture {
  std::vector<double> time;
  std::vector<std::vector<double>> conc;
};

// After every step of component 1: its time and concentrations.
korva::testing::RunObserver capture_into(Capture& capture) {
  return [&capture](quorax::TransportRun& run) {
    if (run.state.ICOMP != 1) return;
    const auto c = run.x_component(run.btn.CONC, 1);
    capture.conc.emplace_back(c.begin(), c.end());
    capture.time.push_back(run.state.TRANSPORT_TIME);
  };
}

using korva::testing::field;
using korva::testing::listed_array;
using korva::testing::record;
using korva::testing::constant_array;
using korva::testing::number;

// Cells of width DX along one row; cell 1 holds C0, the last cell 0.
struct Column {
  int cells = 241;
  double dx = 0.25, theta = 0.25, q = 0.25, c0 = 1.0;
  double period = 40.0, dt = 0.05;
  int weighting = 2;          // finite differences: 1 upstream, 2 central
  double dispersivity = 0.0;  // no dispersion package when 0
  std::string rct;            // reaction input
  std::string gcg = "1 200 3 0\n1.0 1e-10 0\n";
};

struct RunResult {
  int status = 0;
  std::string screen;
  Capture capture;
  std::vector<double> discrepancy;
};

RunResult run_column(const Column& c) {
  TempDir dir;
  ScopedChdir cd(dir.path());

  korva::testing::BtnHead head;
  head.layers = 1;
  head.rows = 1;
  head.columns = c.cells;
  std::vector<std::int32_t> bounds(static_cast<std::size_t>(c.cells), 1);
  std::vector<double> conc(static_cast<std::size_t>(c.cells), 0.0);
  bounds.front() = bounds.back() = -1;
  conc.front() = c.c0;
  std::string btn = korva::testing::btn_head_text(head) + " 0\n";
  btn += constant_array(c.dx) + constant_array(1.0) + constant_array(10.0) + constant_array(1.0);
  btn += constant_array(c.theta);
  btn += listed_array(bounds) + listed_array(conc);
  btn += record({"-999.", "0"});
  btn += record({"0", "0", "0", "0", "F"});
  btn += record({"0"});
  btn += record({"0", "1"});
  btn += record({"F", "1"});
  btn += record({number(c.period), "1", "1.0"});
  btn += record({number(c.dt), "100000", "1.0", "0.0"});
  write_file("column.btn", btn);

  linkgen::Description d;
  d.columns = c.cells;
  d.delr = {c.dx};
  d.delc = {1.0};
  d.dz = {1.0};
  d.steady = 1;
  linkgen::StepSpec s;
  s.discharge = {c.q, 0.0, 0.0};
  d.steps.push_back(s);
  linkgen::write_link_file(linkgen::build(d), "column.ftl", linkgen::Form::Binary);

  write_file("column.adv", record({"0", "1.0", "0", std::to_string(c.weighting)}));
  write_file("column.rct", c.rct);
  write_file("column.gcg", c.gcg);
  std::vector<korva::testing::NameEntry> names = {
      {"LIST", 16, "column.lst", {}}, {"BTN", 1, "column.btn", {}}, {"FTL", 10, "column.ftl", {}},
      {"ADV", 2, "column.adv", {}},   {"RCT", 8, "column.rct", {}}, {"GCG", 9, "column.gcg", {}}};
  if (c.dispersivity > 0.0) {
    write_file("column.dsp", constant_array(c.dispersivity) + constant_array(0.1) +
                                 constant_array(0.01) + constant_array(0.0));
    names.push_back({"DSP", 3, "column.dsp", {}});
  }
  write_file("column.nam", korva::testing::name_file_text(names));

  RunResult r;
  const korva::testing::InProcessRun run =
      korva::testing::run_in_process("column.nam", capture_into(r.capture));
  r.status = run.status;
  r.screen = run.screen;
  r.discrepancy = run.discrepancy;
  return r;
}

// The concentration profile saved at time t.
const std::vector<double>* profile_at(const Capture& c, double t) {
  for (std::size_t n = 0; n < c.time.size(); ++n)
    if (std::fabs(c.time[n] - t) < 1e-9 * t) return &c.conc[n];
  return nullptr;
}

// Continuous injection into a semi-infinite column, C(0, t) = C0, C(x, 0) = 0, of
//   R dC/dt = D d2C/dx2 - v dC/dx - mu C:
// C/C0 = 1/2 exp(x (v - u) / 2D) erfc((R x - u t) / 2 sqrt(D R t))
//      + 1/2 exp(x (v + u) / 2D) erfc((R x + u t) / 2 sqrt(D R t)),  u = v sqrt(1 + 4 mu D / v^2).
double continuous_injection(double x, double t, double v, double D, double R, double mu) {
  const double u = v * std::sqrt(1.0 + 4.0 * mu * D / (v * v));
  const double s = 2.0 * std::sqrt(D * R * t);
  const double second = std::erfc((R * x + u * t) / s);
  return 0.5 * std::exp(x * (v - u) / (2.0 * D)) * std::erfc((R * x - u * t) / s) +
         (second == 0.0 ? 0.0 : 0.5 * std::exp(x * (v + u) / (2.0 * D)) * second);
}

// Without decay the formula is the classical one with the complementary error functions
// of (R x -+ v t); at late times it tends to the steady profile exp(x (v - u) / 2D).
TEST(ReactiveColumn, AnalyticalSolutionHasItsKnownLimits) {
  const double v = 1.0, D = 1.0, R = 2.0;
  for (double x : {0.0, 3.0, 10.0, 25.0}) {
    const double t = 20.0, s = 2.0 * std::sqrt(D * R * t);
    const double plain = 0.5 * std::erfc((R * x - v * t) / s) +
                         0.5 * std::exp(v * x / D) * std::erfc((R * x + v * t) / s);
    EXPECT_NEAR(continuous_injection(x, t, v, D, R, 0.0), plain, 1e-14) << x;
    const double u = v * std::sqrt(1.0 + 4.0 * 0.04 * D / (v * v));
    EXPECT_NEAR(continuous_injection(x, 1e4, v, D, R, 0.04), std::exp(x * (v - u) / (2.0 * D)),
                1e-12)
        << x;
  }
  EXPECT_DOUBLE_EQ(continuous_injection(0.0, 5.0, v, D, R, 0.04), 1.0);
}

struct LinearCase {
  const char* name;
  double solute_rate, sorbed_rate;
};

// Pore velocity 1, dispersion 1 (grid Peclet number 0.5), R = 1 + (1.6 / 0.25) 0.15625 = 2;
// the decay of the two phases adds up to mu = lambda1 + (R - 1) lambda2 in the equation above.
TEST(ReactiveColumn, LinearSorptionAndDecayMatchTheAnalyticalSolution) {
  const double rhob = 1.6, kd = 0.15625;
  const LinearCase cases[] = {
      {"no decay", 0.0, 0.0},
      {"both phases decay", 0.02, 0.02},
      {"dissolved phase decays", 0.04, 0.0},
      {"sorbed phase decays", 0.0, 0.04},
  };
  for (const LinearCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    Column c;
    c.dispersivity = 1.0;
    c.rct = record({"1", "1", "2", "0"}) + constant_array(rhob) + constant_array(kd) +
            constant_array(0.0) + constant_array(lc.solute_rate) + constant_array(lc.sorbed_rate);
    const RunResult r = run_column(c);
    ASSERT_EQ(r.status, 0) << r.screen;
    const double v = c.q / c.theta, D = c.dispersivity * v;
    const double R = 1.0 + rhob / c.theta * kd;
    const double mu = lc.solute_rate + (R - 1.0) * lc.sorbed_rate;
    for (double t : {10.0, 20.0, 40.0}) {
      SCOPED_TRACE(t);
      const std::vector<double>* p = profile_at(r.capture, t);
      ASSERT_NE(p, nullptr);
      double worst = 0.0;
      for (int j = 1; j + 1 < c.cells; ++j) {
        const double x = j * c.dx;
        const double want = c.c0 * continuous_injection(x, t, v, D, R, mu);
        worst = std::max(worst, std::fabs((*p)[static_cast<std::size_t>(j)] - want));
      }
      EXPECT_LT(worst, 0.01 * c.c0);
    }
    // Far from the outlet: nothing has left the column there.
    EXPECT_LT(r.capture.conc.back()[static_cast<std::size_t>(c.cells - 2)], 1e-6);
    ASSERT_EQ(r.discrepancy.size(), 1u);
    EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
  }
}

// Where the profile first falls through the fraction f of C0, linear between cell centres.
double crossing(const std::vector<double>& c, double dx, double level) {
  for (std::size_t n = 1; n < c.size(); ++n)
    if (c[n - 1] >= level && c[n] < level)
      return dx * (static_cast<double>(n - 1) + (c[n - 1] - level) / (c[n - 1] - c[n]));
  return -1.0;
}
double half_point(const std::vector<double>& c, double dx, double c0) {
  return crossing(c, dx, 0.5 * c0);
}
// Distance from 90 % to 10 % of C0.
double front_width(const std::vector<double>& c, double dx, double c0) {
  return crossing(c, dx, 0.1 * c0) - crossing(c, dx, 0.9 * c0);
}

// Langmuir isotherm S = K Smax C / (1 + K C), K = 1, Smax = 0.25, into a clean column:
// the isotherm is concave, so the front sharpens into a shock moving at
// v / (1 + (rhob / theta) S(C0) / C0) = 1 / 1.8, neither at v / R(0) = 1 / 2.6 nor at
// v / R(C0) = 1 / 1.4. Upstream differences without dispersion; the sharp front starts at
// the inlet cell's downstream face.
TEST(ReactiveColumn, LangmuirFrontMovesAtTheShockSpeedAndStaysSharp) {
  Column c;
  c.cells = 80;
  c.dx = 1.0;
  c.period = 90.0;
  c.dt = 0.5;
  c.weighting = 1;
  const double rhob = 1.6, K = 1.0, smax = 0.25;
  c.rct = record({"3", "0", "2", "0"}) + constant_array(rhob) + constant_array(K) +
          constant_array(smax);
  c.gcg = "50 200 3 0\n1.0 1e-10 0\n";
  const RunResult r = run_column(c);
  ASSERT_EQ(r.status, 0) << r.screen;
  const double v = c.q / c.theta;
  const double chord = smax * K / (1.0 + K * c.c0);  // S(C0) / C0
  const double shock = v / (1.0 + rhob / c.theta * chord);
  std::vector<double> widths;
  for (double t : {30.0, 60.0, 90.0}) {
    SCOPED_TRACE(t);
    const std::vector<double>* p = profile_at(r.capture, t);
    ASSERT_NE(p, nullptr);
    const double front = 0.5 * c.dx + shock * t;
    EXPECT_NEAR(half_point(*p, c.dx, c.c0), front, 1.5 * c.dx);
    widths.push_back(front_width(*p, c.dx, c.c0));
  }
  ASSERT_EQ(r.discrepancy.size(), 1u);
  EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);

  // The same column with the linear isotherm of the chord, Kd = S(C0) / C0: the front
  // moves at the same speed but spreads as the square root of time, while the Langmuir
  // front tends to a constant shape.
  c.rct = record({"1", "0", "2", "0"}) + constant_array(rhob) + constant_array(chord) +
          constant_array(0.0);
  const RunResult linear = run_column(c);
  ASSERT_EQ(linear.status, 0) << linear.screen;
  std::vector<double> linear_widths;
  for (double t : {30.0, 60.0, 90.0}) {
    const std::vector<double>* p = profile_at(linear.capture, t);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(half_point(*p, c.dx, c.c0), 0.5 * c.dx + shock * t, 1.5 * c.dx) << t;
    linear_widths.push_back(front_width(*p, c.dx, c.c0));
  }
  // Over the last third of the run the linear front widens by the square-root law
  // (a factor sqrt(3/2)); the Langmuir front hardly at all, and it is much narrower.
  EXPECT_NEAR(linear_widths[2] / linear_widths[1], std::sqrt(1.5), 0.05);
  EXPECT_LT(widths[2] - widths[1], 1.0 * c.dx);
  EXPECT_LT(widths[2], 0.6 * linear_widths[2]);
}

}  // namespace
