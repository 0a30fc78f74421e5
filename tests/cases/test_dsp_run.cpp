// Whole runs of the korva program with dispersion alone: a still column fed by diffusion
// from a constant-concentration end cell. Each component must follow the implicit
// finite-difference solution of the diffusion equation, solved here independently, and the
// mass entering from the fixed cell must be the mass the column gains.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const std::string kKorva = std::string(KORVA_BINARY_DIR) + "/apps/korva";

constexpr int kColumns = 10;
constexpr double kDelr = 2.0, kDelc = 1.0, kDz = 1.0, kPorosity = 0.3;
constexpr double kStep = 1.0;
constexpr int kSteps = 20;
constexpr double kFixed[2] = {1.0, 2.0};       // the end cell's concentration per component
constexpr double kDiffusion[2] = {0.1, 0.05};  // per component

constexpr auto f10 = korva::testing::field;
std::string constant(const std::string& v) {
  return f10("0") + f10(v) + "\n";
}
std::string row(const std::vector<std::string>& values) {
  std::string t = f10("103") + f10("1") + "\n";
  for (const std::string& v : values) t += " " + v;
  return t + "\n";
}

// One row of ten cells, the first one of constant concentration; mobile components only,
// clean water elsewhere; 20 transport steps of one day, results saved after every step.
std::string btn_text(int components) {
  korva::testing::BtnHead head;
  head.rows = 1;
  head.columns = kColumns;
  head.components = components;
  head.mobile = components;
  std::string t = korva::testing::btn_head_text(head) + " 0\n";
  for (const char* v : {"2.0", "1.0", "0.0", "1.0", "0.3"}) t += constant(v);
  std::vector<std::string> boundary(kColumns, "1");
  boundary[0] = "-1";
  t += row(boundary);
  for (int c = 0; c < components; ++c) {
    std::vector<std::string> conc(kColumns, "0.0");
    conc[0] = std::to_string(kFixed[c]);
    t += row(conc);
  }
  t += f10("-999.0") + f10("0.0") + "\n";
  t += f10("0") + f10("0") + f10("0") + f10("0") + f10("T") + "\n";
  t += f10("-1") + "\n";
  t += f10("0") + f10("1") + "\n";
  t += f10("T") + f10("1") + "\n";
  t += f10("20.0") + f10("1") + f10("1.0") + "\n";
  t += f10("1.0") + f10("100") + f10("1.0") + f10("0.0") + "\n";
  return t;
}

// No flow, so the dispersivities do nothing; one diffusion coefficient per component.
std::string dsp_text() {
  return "# diffusion only\n$ multidiffusion\n" + constant("0.0") + constant("0.1") +
         constant("0.01") + constant("0.1") + constant("0.05");
}

using Result = korva::testing::ProgramRun;

// With a reaction input the run also has the reaction package.
Result run_case(const TempDir& dir, int components, const std::string& rct = {}) {
  write_file(dir.file("d.btn"), btn_text(components));
  write_file(dir.file("d.dsp"), dsp_text());
  write_file(dir.file("d.gcg"), "1 50 1 0\n1.0 1e-10 1\n");
  linkgen::Description d;
  d.columns = kColumns;
  d.delr = {kDelr};
  d.delc = {kDelc};
  d.dz = {kDz};
  d.steps.push_back(linkgen::StepSpec{});
  linkgen::write_description(d, dir.file("d.ftl"));
  std::vector<korva::testing::NameEntry> names = {{"LIST", 16, "d.lst", {}},
                                                  {"BTN", 1, "d.btn", {}},
                                                  {"FTL", 10, "d.ftl", {}},
                                                  {"DSP", 3, "d.dsp", {}},
                                                  {"GCG", 9, "d.gcg", {}}};
  if (!rct.empty()) {
    write_file(dir.file("d.rct"), rct);
    names.push_back({"RCT", 8, "d.rct", {}});
  }
  write_file(dir.file("d.nam"), korva::testing::name_file_text(names));
  return korva::testing::run_program(kKorva, dir, "d.nam");
}

struct Saved {
  float time;
  std::vector<float> values;
};
std::vector<Saved> read_ucn(const std::string& path) {
  const std::string bytes = read_file(path);
  constexpr std::size_t kRecord = 44 + 4 * kColumns;
  std::vector<Saved> out;
  for (std::size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
    Saved s;
    std::memcpy(&s.time, bytes.data() + at + 12, 4);
    s.values.resize(kColumns);
    std::memcpy(s.values.data(), bytes.data() + at + 44, 4 * kColumns);
    out.push_back(s);
  }
  EXPECT_EQ(bytes.size() % kRecord, 0u) << path;
  return out;
}

const auto read_mas = korva::testing::read_mass_summary;

// One backward-Euler step of theta R V dC/dt = sum K (C_neighbour - C) with cell 0 fixed,
// K = theta Dm A / dx between neighbours; tridiagonal solve (Thomas algorithm).
std::vector<double> diffusion_step(const std::vector<double>& c, double dm, double R) {
  const double storage = kPorosity * R * kDelr * kDelc * kDz / kStep;
  const double K = kPorosity * dm * kDelc * kDz / kDelr;
  const int n = kColumns - 1;  // unknowns: cells 1..9
  std::vector<double> lower(n), diag(n), upper(n), rhs(n);
  for (int i = 0; i < n; ++i) {
    const int cell = i + 1;
    const bool last = cell == kColumns - 1;
    diag[i] = storage + K + (last ? 0.0 : K);
    lower[i] = -K;
    upper[i] = last ? 0.0 : -K;
    rhs[i] = storage * c[static_cast<std::size_t>(cell)];
  }
  rhs[0] += K * c[0];  // the fixed cell
  lower[0] = 0.0;
  for (int i = 1; i < n; ++i) {
    const double m = lower[i] / diag[i - 1];
    diag[i] -= m * upper[i - 1];
    rhs[i] -= m * rhs[i - 1];
  }
  std::vector<double> next(c);
  for (int i = n - 1; i >= 0; --i) {
    const double above = i + 1 < n ? next[static_cast<std::size_t>(i + 2)] : 0.0;
    next[static_cast<std::size_t>(i + 1)] = (rhs[i] - upper[i] * above) / diag[i];
  }
  return next;
}

// Every saved step of both components against the independent solution, and the budget:
// all mass comes in from the fixed cell and goes into storage (dissolved and sorbed).
void check_column(const TempDir& dir, int components, const double (&retardation)[2]) {
  for (int comp = 0; comp < components; ++comp) {
    SCOPED_TRACE("component " + std::to_string(comp + 1));
    const double R = retardation[comp];
    const auto ucn = read_ucn(dir.file("KORVA00" + std::to_string(comp + 1) + ".UCN"));
    ASSERT_EQ(ucn.size(), static_cast<std::size_t>(kSteps));
    std::vector<double> c(kColumns, 0.0);
    c[0] = kFixed[comp];
    for (int n = 1; n <= kSteps; ++n) {
      c = diffusion_step(c, kDiffusion[comp], R);
      const Saved& s = ucn[static_cast<std::size_t>(n - 1)];
      EXPECT_FLOAT_EQ(s.time, static_cast<float>(n * kStep));
      for (int j = 0; j < kColumns; ++j) {
        const double want = c[static_cast<std::size_t>(j)];
        EXPECT_NEAR(s.values[static_cast<std::size_t>(j)], want, 1e-6 * kFixed[comp] + 1e-6 * want)
            << "step " << n << " column " << j + 1;
      }
    }
    // The front has moved: the solution is not trivially zero beyond the fixed cell.
    EXPECT_GT(c[2], 1e-3 * kFixed[comp]);

    const auto mas = read_mas(dir.file("KORVA00" + std::to_string(comp + 1) + ".MAS"));
    ASSERT_EQ(mas.size(), static_cast<std::size_t>(kSteps));
    for (const auto& v : mas) {
      ASSERT_EQ(v.size(), 9u);
      EXPECT_LT(std::fabs(v[7]), 1e-6) << "discrepancy at time " << v[0];
      EXPECT_NEAR(v[1], -v[2], 1e-4 * v[1]);
    }
    double column_mass = 0.0;
    for (int j = 1; j < kColumns; ++j)
      column_mass += kPorosity * R * kDelr * kDelc * kDz * c[static_cast<std::size_t>(j)];
    EXPECT_NEAR(mas.back()[6], column_mass, 1e-4 * column_mass);
    EXPECT_NEAR(mas.back()[1], column_mass, 1e-4 * column_mass);
  }
}

// One component keeps its matrix while the step length stays; two rebuild it every time.
TEST(DspRun, DiffusionFromAFixedEndCellMatchesTheImplicitSolutionAndConservesMass) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  for (int components : {1, 2}) {
    SCOPED_TRACE(std::to_string(components) + " component(s)");
    TempDir dir;
    const Result r = run_case(dir, components);
    ASSERT_EQ(r.status, 0) << r.screen << read_file(dir.file("d.lst"));
    ASSERT_NE(r.screen.find("Program completed."), std::string::npos) << r.screen;
    check_column(dir, components, {1.0, 1.0});

    // The stable explicit step of the faster component: 0.5 dx^2 / Dm = 20 days.
    const std::string listing = read_file(dir.file("d.lst"));
    EXPECT_NE(
        listing.find(" MAXIMUM STEPSIZE WHICH MEETS STABILITY CRITERION OF THE DISPERSION TERM\n"
                     " =  20.00    (WHEN MIN. R.F.=1)  AT K=   1, I=   1, J=   1\n"),
        std::string::npos)
        << listing;
  }
}

// Linear sorption slows the front: bulk density 1.5, Kd 0.1 and 0.2 give R = 1.5 and 2.
TEST(DspRun, LinearSorptionRetardsTheDiffusionFront) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  TempDir dir;
  const std::string rct = f10("1") + f10("0") + f10("2") + f10("0") + "\n" + constant("1.5") +
                          constant("0.1") + constant("0.2") + constant("0.0") + constant("0.0");
  const Result r = run_case(dir, 2, rct);
  ASSERT_EQ(r.status, 0) << r.screen << read_file(dir.file("d.lst"));
  check_column(dir, 2, {1.5, 2.0});
}

}  // namespace
