// Whole runs where the advection scheme meets the options of other packages: an immobile
// component and nonlinear isotherms must come out the same, and keep their mass, whatever
// MIXELM is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

using korva::testing::constant_array;
using korva::testing::field;
using korva::testing::number;
using korva::testing::read_file;
using korva::testing::read_mass_summary;
using korva::testing::record;
using korva::testing::TempDir;
using korva::testing::write_file;

// The advection input of every scheme: record 1, then the particle records (first-order
// tracking; forward tracking with 10 particles per cell on random positions, backward
// tracking from the nodes; the hybrid switches at a relative gradient of 0.01).
std::string adv_text(int mixelm, double percel) {
  std::string t = record({std::to_string(mixelm), number(percel), "100000", "1"});
  const std::string tracking = record({"1", "0.5"});
  const std::string moc = record({"1e-5", "0", "10", "10", "2", "20"});
  const std::string mmoc = record({"1", "0", "4"});
  if (mixelm == 1) t += tracking + moc;
  if (mixelm == 2) t += tracking + mmoc;
  if (mixelm == 3) t += tracking + moc + mmoc + record({"0.01"});
  return t;
}

std::string scheme_name(int mixelm) {
  switch (mixelm) {
    case -1:
      return "TVD";
    case 0:
      return "FD";
    case 1:
      return "MOC";
    case 2:
      return "MMOC";
    default:
      return "HMOC";
  }
}

// A row of cells 1 m high and wide fed by an injection well in the first cell and drained
// by a pumping well in the last, uniform discharge between them; porosity 0.3.
struct Column {
  int cells = 20;
  double dx = 10.0;
  double q = 0.1;
  int components = 1, mobile = 1;
  std::vector<double> start{0.0};  // initial concentration of each component
  std::vector<double> well{1.0};   // injected concentration of each component
  std::string rct;                 // the reaction input, without one when empty
  int mixelm = -1;
  double percel = 0.75;
  double period = 200.0, dt0 = 1.0;
  std::vector<double> output_times{100.0, 200.0};
  std::string dsp;  // the dispersion input, without one when empty
  int outer_iterations = 1;
  bool fixed_inlet = false;  // the first cell holds the well's concentrations (ICBUND -1)
};

constexpr double kPorosity = 0.3;

void write_column(const Column& c) {
  korva::testing::BtnHead head;
  head.rows = 1;
  head.columns = c.cells;
  head.components = c.components;
  head.mobile = c.mobile;
  std::string btn = korva::testing::btn_head_text(head) + " 0\n";
  btn += constant_array(c.dx) + constant_array(1.0) + constant_array(1.0) + constant_array(1.0);
  btn += constant_array(kPorosity);
  if (!c.fixed_inlet) {
    btn += record({"0", "1"});
    for (double v : c.start) btn += constant_array(v);
  } else {
    std::vector<int> icbund(static_cast<std::size_t>(c.cells), 1);
    icbund[0] = -1;
    btn += korva::testing::listed_array(icbund);
    for (std::size_t k = 0; k < c.start.size(); ++k) {
      std::vector<double> start(static_cast<std::size_t>(c.cells), c.start[k]);
      start[0] = c.well[k];
      btn += korva::testing::listed_array(start);
    }
  }
  btn += record({"-999.", "0"});
  btn += record({"0", "0", "0", "0", "T"});
  btn += record({std::to_string(c.output_times.size())});
  if (!c.output_times.empty()) {
    std::string times;
    for (double t : c.output_times) times += field(number(t));
    btn += times + "\n";
  }
  btn += record({"0", "0"});
  btn += record({"T", "1"});
  btn += record({number(c.period), "1", "1.0"});
  btn += record({number(c.dt0), "50000", "1.0", "0.0"});
  write_file("column.btn", btn);

  const double rate = c.q * 1.0 * 1.0;
  std::ostringstream flow;
  flow << "grid " << c.cells << " 1 1\ndelr " << c.dx << "\ndelc 1\ndz 1\nstep 1 1\nflow x " << c.q
       << "\nset QXX 1 1 " << c.cells << " 0\nwel 1 1 1 " << rate << "\nwel 1 1 " << c.cells << " "
       << -rate << "\n";
  linkgen::write_link_file(linkgen::build(linkgen::parse_description(flow.str())), "column.ftl",
                           linkgen::Form::Binary);

  std::string ssm = "injection well in the first cell\n" + record({"10", "0"}) + record({"1"});
  ssm += field("1") + field("1") + field("1") + field(number(c.well[0])) + field("2");
  if (c.components > 1)
    for (double v : c.well) ssm += " " + number(v);
  write_file("column.ssm", ssm + "\n");
  write_file("column.adv", adv_text(c.mixelm, c.percel));
  write_file("column.gcg", std::to_string(c.outer_iterations) + " 200 1 0\n1.0 1e-12 1\n");
  std::vector<korva::testing::NameEntry> names = {
      {"LIST", 16, "column.lst", {}}, {"BTN", 1, "column.btn", {}}, {"FTL", 10, "column.ftl", {}},
      {"ADV", 2, "column.adv", {}},   {"SSM", 4, "column.ssm", {}}, {"GCG", 9, "column.gcg", {}}};
  if (!c.dsp.empty()) {
    write_file("column.dsp", c.dsp);
    names.push_back({"DSP", 3, "column.dsp", {}});
  }
  if (!c.rct.empty()) {
    write_file("column.rct", c.rct);
    names.push_back({"RCT", 8, "column.rct", {}});
  }
  write_file("column.nam", korva::testing::name_file_text(names));
}

struct ColumnRun {
  int status = 0;
  std::string screen;
  std::vector<std::vector<double>> conc;  // component 1 after every step
  std::vector<double> time;
  std::vector<double> discrepancy;  // per component, of the last budget
};

ColumnRun run_column(const TempDir& dir, const Column& c) {
  korva::testing::ScopedChdir here(dir.path());
  write_column(c);
  ColumnRun r;
  const auto run = korva::testing::run_in_process("column.nam", [&r](quorax::TransportRun& t) {
    if (t.state.ICOMP != 1) return;
    const auto v = t.x_component(t.btn.CONC, 1);
    r.conc.emplace_back(v.begin(), v.end());
    r.time.push_back(t.state.TRANSPORT_TIME);
  });
  r.status = run.status;
  r.screen = run.screen;
  r.discrepancy = run.discrepancy;
  return r;
}

// An immobile component (past the mobile ones) beside a mobile tracer, in steps of one
// day: it sorbs linearly and decays in both phases at 0.01/d, or it exchanges with an
// immobile domain at rate 0.02. Every scheme must give the implicit batch balance of each
// cell, (1 + k dt)^-n for the decay, and book it, as finite differences do.
TEST(SchemeOptions, ImmobileComponentReactsTheSameUnderEveryScheme) {
  const double rate = 0.01, theta_im = 0.1, exchange = 0.02;
  struct Case {
    const char* name;
    std::string rct;
    // The mobile and immobile-domain concentrations after a step of one day, and the
    // mass a cubic metre holds.
    std::function<std::pair<double, double>(double, double)> step;
    std::function<double(double, double)> held;
  };
  const Case cases[] = {
      // Linear sorption and first-order decay: RHOB, SP1, SP2, RC1, RC2 of both
      // components; R = 1 + 1600 x 1.875e-4 / 0.3 = 2.
      {"sorbing and decaying",
       record({"1", "1", "2", "0"}) + constant_array(1600.0) + constant_array(0.0) +
           constant_array(1.875e-4) + constant_array(0.0) + constant_array(0.0) +
           constant_array(0.0) + constant_array(rate) + constant_array(0.0) + constant_array(rate),
       [=](double c, double) {
         return std::pair{c / (1.0 + rate), 0.0};
       },
       [](double c, double) { return 2.0 * kPorosity * c; }},
      // Dual domain: PRSITY2, SP1 (unused), SP2 of both components; the immobile domain
      // starts empty. theta (C' - C) = -k (C' - Cim'), theta_im (Cim' - Cim) = k (C' - Cim').
      {"exchanging with an immobile domain",
       record({"5", "0", "2", "0"}) + constant_array(theta_im) + constant_array(0.0) +
           constant_array(0.0) + constant_array(0.0) + constant_array(exchange),
       [=](double c, double cim) {
         const double a11 = kPorosity + exchange, a22 = theta_im + exchange;
         const double det = a11 * a22 - exchange * exchange;
         return std::pair{(kPorosity * c * a22 + exchange * theta_im * cim) / det,
                          (a11 * theta_im * cim + exchange * kPorosity * c) / det};
       },
       [=](double c, double cim) { return kPorosity * c + theta_im * cim; }},
  };
  for (const Case& k : cases)
    for (const int mixelm : {-1, 0, 1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << k.name << " " << scheme_name(mixelm));
      Column c;
      c.components = 2;
      c.mobile = 1;
      c.start = {0.0, 1.0};
      c.well = {1.0, 0.0};
      c.rct = k.rct;
      c.mixelm = mixelm;
      TempDir dir;
      const ColumnRun r = run_column(dir, c);
      ASSERT_EQ(r.status, 0) << r.screen;

      std::vector<std::pair<double, double>> expected{{1.0, 0.0}};  // after n days
      for (int n = 1; n <= 200; ++n)
        expected.push_back(k.step(expected.back().first, expected.back().second));
      const auto saved = korva::testing::saved_layers(dir.file("KORVA002.UCN"));
      ASSERT_EQ(saved.size(), 2u);
      for (std::size_t s = 0; s < saved.size(); ++s) {
        const double want = expected[static_cast<std::size_t>(c.output_times[s])].first;
        ASSERT_EQ(saved[s].size(), static_cast<std::size_t>(c.cells));
        for (float v : saved[s]) EXPECT_NEAR(v, want, 1e-6 * want) << c.output_times[s];
      }
      const double volume = c.dx * c.cells;  // of the row's cells, 1 m2 in section
      const auto mas = read_mass_summary(dir.file("KORVA002.MAS"));
      ASSERT_EQ(mas.size(), 200u);
      for (std::size_t n = 0; n < mas.size(); ++n) {
        const double held = volume * k.held(expected[n + 1].first, expected[n + 1].second);
        ASSERT_NEAR(mas[n][6], held, 1e-4 * held) << "day " << n + 1;  // printed to 5 digits
        ASSERT_LT(std::fabs(mas[n][7]), 1e-6) << "day " << n + 1;
      }
    }
}

// The shipped reactive columns under TVD: their mineral and exchangers are immobile
// components, and their listing budgets close like those of the dissolved ones. The
// coupling's listing warns once that TVD does not keep mixed waters' charge, and only then.
TEST(SchemeOptions, CoupledColumnsCloseEveryBudgetUnderTvd) {
  namespace fs = std::filesystem;
  struct Example {
    const char* name;
    int components;
  };
  for (const Example& e : {Example{"exchange-column", 13}, Example{"calcite-column", 9}})
    for (const int mixelm : {-1, 0}) {
      SCOPED_TRACE(::testing::Message() << e.name << " " << scheme_name(mixelm));
      TempDir dir;
      const fs::path example = fs::path(KORVA_SOURCE_DIR) / "examples" / e.name;
      for (const char* f : {"column.nam", "column.btn", "column.dsp", "column.ssm", "column.gcg",
                            "column.flow", "korva_ph.dat"})
        fs::copy_file(example / f, dir.path() / f);
      fs::copy_file(fs::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat",
                    dir.path() / "korva_datab.dat");
      write_file(dir.file("column.adv"), adv_text(mixelm, 0.5));
      linkgen::write_link_file(
          linkgen::build(linkgen::parse_description(read_file(dir.file("column.flow")))),
          dir.file("column.ftl"), linkgen::Form::Binary);
      const auto r =
          korva::testing::run_program(korva::testing::korva_program(), dir, "column.nam");
      ASSERT_EQ(r.status, 0) << r.screen;
      const std::string listing = read_file(dir.file("column.lst"));
      const auto discrepancy = korva::testing::last_discrepancies(listing);
      ASSERT_EQ(discrepancy.size(), static_cast<std::size_t>(e.components));
      for (const auto& [k, d] : discrepancy) EXPECT_LT(std::fabs(d), 1e-6) << "component " << k;

      const std::string warning = " WARNING: TVD LIMITS EACH COMPONENT ALONE;";
      const auto at = listing.find(warning);
      if (mixelm == -1) {
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(listing.find(warning, at + 1), std::string::npos);
      } else {
        EXPECT_EQ(at, std::string::npos);
      }
    }
}

// Cells of 1 m, q 0.15, a well in the first cell; an equilibrium isotherm (type, bulk
// density, its two coefficients) iterated to the closure criterion.
Column isotherm_column(int mixelm, int cells, double period, int type, double rhob, double k1,
                       double k2) {
  Column c;
  c.cells = cells;
  c.dx = 1.0;
  c.q = 0.15;
  c.period = period;
  c.dt0 = 0.0;
  c.output_times = {};
  c.mixelm = mixelm;
  c.percel = 0.5;
  c.outer_iterations = 50;
  c.rct = record({std::to_string(type), "0", "2", "0"}) + constant_array(rhob) +
          constant_array(k1) + constant_array(k2);
  return c;
}

// A column loaded through a well in its first cell, or from a first cell held at C0, with
// a favourable nonlinear isotherm (rhob 1.5, porosity 0.3, q 0.15, C0 1, 150 days): the
// front is a shock whose position the mass balance gives, x = q C0 t / (theta C0 +
// rhob S(C0)) from the inlet. Every scheme must keep the injected mass exactly, with the
// sorbed part following the isotherm (not its slope), and put the front there: the flux
// schemes by moving total mass, the particle schemes by restoring the mass their step's
// budget books. The particle schemes' listing says so once.
TEST(SchemeOptions, NonlinearIsothermFrontsKeepTheInjectedMass) {
  struct Isotherm {
    const char* name;
    int type;
    double k1, k2;
  };
  const Isotherm isotherms[] = {{"Langmuir K 2 Smax 0.5", 3, 2.0, 0.5},
                                {"Freundlich Kf 0.3 a 0.7", 2, 0.3, 0.7}};
  const double rhob = 1.5, c0 = 1.0, t = 150.0;
  for (const Isotherm& iso : isotherms)
    for (const int mixelm : {-1, 0, 1, 2, 3})
      for (const bool dispersion : {false, true})
        for (const bool fixed_inlet : {false, true}) {
          // Dispersion from a fixed cell brings in more than q C0 t.
          if (dispersion && fixed_inlet) continue;
          SCOPED_TRACE(::testing::Message() << iso.name << " " << scheme_name(mixelm)
                                            << (dispersion ? " with dispersion" : "")
                                            << (fixed_inlet ? " from a fixed cell" : ""));
          Column c = isotherm_column(mixelm, 120, t, iso.type, rhob, iso.k1, iso.k2);
          c.fixed_inlet = fixed_inlet;
          if (dispersion)
            c.dsp = constant_array(0.05) + constant_array(0.1) + constant_array(0.01) +
                    constant_array(0.0);
          TempDir dir;
          const ColumnRun r = run_column(dir, c);
          ASSERT_EQ(r.status, 0) << r.screen;
          ASSERT_FALSE(r.conc.empty());
          ASSERT_DOUBLE_EQ(r.time.back(), t);

          auto sorbed = [&](double v) {
            if (iso.type == 3) return v < 0.0 ? 0.0 : iso.k1 * iso.k2 * v / (1.0 + iso.k1 * v);
            return v > 0.0 ? iso.k1 * std::pow(v, iso.k2) : 0.0;
          };
          const std::vector<double>& last = r.conc.back();
          double held = 0.0;
          const double inlet = fixed_inlet ? 1.0 : 0.0;  // where the column starts
          for (std::size_t n = fixed_inlet ? 1 : 0; n < last.size(); ++n)
            held += kPorosity * last[n] + rhob * sorbed(last[n]);    // cells of 1 m3
          const double injected = static_cast<float>(c.q) * c0 * t;  // the link file's flow
          EXPECT_NEAR(held, injected, 1e-8 * injected);
          ASSERT_EQ(r.discrepancy.size(), 1u);
          EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);

          const double shock = inlet + injected / (kPorosity * c0 + rhob * sorbed(c0));
          double front = 0.0;  // where the profile falls through C0 / 2, centres at n + 0.5
          for (std::size_t n = 1; n < last.size(); ++n)
            if (last[n - 1] >= 0.5 * c0 && last[n] < 0.5 * c0)
              front = (static_cast<double>(n) - 0.5) +
                      (last[n - 1] - 0.5 * c0) / (last[n - 1] - last[n]);
          // A dispersed front is a travelling wave whose half-concentration point lags the
          // shock by a fixed distance; upstream finite differences add a numerical
          // dispersion of dx / 2 to the column's own (the Langmuir wave then lags 2.0 %).
          EXPECT_NEAR(front, shock, (mixelm == 0 && dispersion ? 0.025 : 0.02) * (shock - inlet));

          const std::string listing = read_file(dir.file("column.lst"));
          const std::string line = " PARTICLE TRACKING WITH A NONLINEAR ISOTHERM:";
          const auto at = listing.find(line);
          if (mixelm > 0) {
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(listing.find(line, at + 1), std::string::npos);
          } else {
            EXPECT_EQ(at, std::string::npos);
          }
        }
}

// The same isotherms through a breakthrough at the pumping well (20 cells, 200 days): the
// well takes the water at the cell's concentration, and every scheme's budget closes.
TEST(SchemeOptions, NonlinearIsothermBudgetsCloseThroughTheBreakthrough) {
  for (const int type : {2, 3})
    for (const int mixelm : {-1, 0, 1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " " << scheme_name(mixelm));
      const Column c = isotherm_column(mixelm, 20, 200.0, type, 1.5, type == 3 ? 2.0 : 0.3,
                                       type == 3 ? 0.5 : 0.7);
      TempDir dir;
      const ColumnRun r = run_column(dir, c);
      ASSERT_EQ(r.status, 0) << r.screen;
      ASSERT_FALSE(r.conc.empty());
      EXPECT_GT(r.conc.back().back(), 0.99);
      ASSERT_EQ(r.discrepancy.size(), 1u);
      EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
    }
}

// A plane of 16 x 10 cells of 1 m, flow along the rows (q 0.1) or oblique to the grid,
// longitudinal and transverse dispersion, a nonlinear isotherm: the water enters through
// the first column, held at concentration 1 in rows 3 to 6 and 0 elsewhere (and, with flow
// across the rows, through the first row, held at 0), and leaves through constant heads in
// the last column (and row), which take it at the cell's concentration.
struct Plane {
  double qy = 0.0;
  int mixelm = 0;
  int type = 2;  // 2 Freundlich Kf 0.3 a 0.7, 3 Langmuir K 2 Smax 0.5
  double period = 200.0;
  int preconditioner = 1, cross_terms = 0;
  double closure = 1e-10;
  int outer = 200;
};
struct PlaneRun {
  korva::testing::InProcessRun run;
  std::vector<double> conc;  // after the last step
  double lowest = 0.0;       // over every step
  double outlet = 0.0;       // the largest at the end of row 6
};
PlaneRun run_plane(const Plane& m) {
  constexpr int nc = 16, nr = 10;
  constexpr double qx = 0.1;
  const double qy = m.qy;
  linkgen::Description d;
  d.columns = nc;
  d.rows = nr;
  linkgen::StepSpec step;
  step.discharge = {qx, qy, 0.0};
  std::vector<int> icbund;
  std::vector<double> start;
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) {
      const double q = (j == 1 ? qx : 0.0) + (i == 1 ? qy : 0.0) - (j == nc ? qx : 0.0) -
                       (i == nr ? qy : 0.0);
      if (q != 0.0) step.list(linkgen::Term::CNH).push_back({1, i, j, q});
      if (j == nc) step.raw.push_back({linkgen::Term::QXX, 1, i, j, 0.0});
      if (i == nr && qy != 0.0) step.raw.push_back({linkgen::Term::QYY, 1, i, j, 0.0});
      icbund.push_back(j == 1 || (i == 1 && qy != 0.0) ? -1 : 1);
      start.push_back(j == 1 && i >= 3 && i <= 6 ? 1.0 : 0.0);
    }
  d.steps.push_back(step);
  TempDir dir;
  korva::testing::ScopedChdir here(dir.path());
  linkgen::write_link_file(linkgen::build(d), "plane.ftl", linkgen::Form::Binary);
  korva::testing::BtnHead head;
  head.rows = nr;
  head.columns = nc;
  std::string btn = korva::testing::btn_head_text(head) + " 0\n";
  btn += constant_array(1.0) + constant_array(1.0) + constant_array(1.0) + constant_array(1.0) +
         constant_array(kPorosity);
  btn += korva::testing::listed_array(icbund) + korva::testing::listed_array(start);
  btn += record({"-999.", "0"}) + record({"0", "0", "0", "0", "T"}) + record({"0"});
  btn += record({"0", "0"}) + record({"T", "1"}) + record({number(m.period), "1", "1.0"});
  btn += record({"0.0", "50000", "1.0", "0.0"});
  write_file("plane.btn", btn);
  write_file("plane.adv", adv_text(m.mixelm, 0.5));
  write_file("plane.dsp", constant_array(0.1) + constant_array(0.3) + constant_array(0.1) +
                              constant_array(0.0));
  write_file("plane.ssm", "plane\n" + record({"200", "0"}) + record({"0"}));
  write_file("plane.gcg", record({std::to_string(m.outer), "200", std::to_string(m.preconditioner),
                                  std::to_string(m.cross_terms)}) +
                              record({"1.0", number(m.closure), "0"}));
  write_file("plane.rct", record({std::to_string(m.type), "0", "2", "0"}) + constant_array(1.5) +
                              constant_array(m.type == 3 ? 2.0 : 0.3) +
                              constant_array(m.type == 3 ? 0.5 : 0.7));
  write_file("plane.nam", korva::testing::name_file_text({{"LIST", 16, "plane.lst", {}},
                                                          {"BTN", 1, "plane.btn", {}},
                                                          {"FTL", 10, "plane.ftl", {}},
                                                          {"ADV", 2, "plane.adv", {}},
                                                          {"DSP", 3, "plane.dsp", {}},
                                                          {"SSM", 4, "plane.ssm", {}},
                                                          {"GCG", 9, "plane.gcg", {}},
                                                          {"RCT", 8, "plane.rct", {}}}));
  PlaneRun r;
  r.run = korva::testing::run_in_process("plane.nam", [&](quorax::TransportRun& t) {
    const auto c = t.x_component(t.btn.CONC, 1);
    r.conc.assign(c.begin(), c.end());
    for (double v : c) r.lowest = std::min(r.lowest, v);
    r.outlet = std::max(r.outlet, c[static_cast<std::size_t>(6 * nc - 1)]);
  });
  return r;
}

// Flow along the rows: with a nonlinear isotherm every scheme keeps its books through the
// breakthrough, and no concentration goes below zero.
TEST(SchemeOptions, NonlinearIsothermPlumeInAPlaneClosesItsBudgets) {
  for (const int type : {2, 3})
    for (const int mixelm : {-1, 0, 1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " " << scheme_name(mixelm));
      Plane m;
      m.mixelm = mixelm;
      m.type = type;
      const PlaneRun r = run_plane(m);
      ASSERT_EQ(r.run.status, 0) << r.run.screen;
      EXPECT_GT(r.outlet, 0.1);  // the plume reached the outflow
      EXPECT_GE(r.lowest, -1e-12);
      ASSERT_EQ(r.run.discrepancy.size(), 1u);
      EXPECT_LT(std::fabs(r.run.discrepancy[0]), 1e-6);
    }
}

// With the flow oblique to the grid the cross terms of dispersion leave small negative
// concentrations beside the plume, and later steps start from them. The outer iterations
// of a nonlinear isotherm must still settle at a tight closure, with the cross terms in the
// matrix or lumped, keep the books, and give what a tighter closure gives.
TEST(SchemeOptions, NonlinearIsothermOnObliqueFlowConverges) {
  struct Case {
    int mixelm, type;
  };
  // Forward tracking (MOC) is left out: its particles change with any change of the
  // concentrations, so two closures give different plumes; with a Freundlich isotherm
  // MOC and the hybrid scheme do not settle either.
  const Case cases[] = {{0, 2}, {0, 3}, {-1, 2}, {-1, 3}, {2, 2}, {2, 3}, {3, 3}};
  for (const int cross_terms : {1, 0})
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << scheme_name(k.mixelm)
                                        << (k.type == 2 ? " Freundlich" : " Langmuir")
                                        << " NCRS " << cross_terms);
      Plane m;
      m.qy = 0.04;
      m.period = 100.0;
      m.preconditioner = 3;
      m.mixelm = k.mixelm;
      m.type = k.type;
      m.cross_terms = cross_terms;
      const PlaneRun r = run_plane(m);
      m.closure = 1e-12;
      m.outer = 2000;  // a Freundlich tail settles linearly and slowly
      const PlaneRun tight = run_plane(m);
      ASSERT_EQ(r.run.status, 0) << r.run.screen.substr(r.run.screen.size() - 2000);
      ASSERT_EQ(tight.run.status, 0) << tight.run.screen.substr(tight.run.screen.size() - 2000);
      EXPECT_LT(r.lowest, 0.0);  // the case this is about
      ASSERT_EQ(r.run.discrepancy.size(), 1u);
      EXPECT_LT(std::fabs(r.run.discrepancy[0]), 1e-6);
      ASSERT_EQ(r.conc.size(), tight.conc.size());
      double diff = 0.0;
      for (std::size_t n = 0; n < r.conc.size(); ++n)
        diff = std::max(diff, std::fabs(r.conc[n] - tight.conc[n]));
      // Under TVD the largest difference sits in the undershoot along the outflow row,
      // which the limiter carries from step to step; it falls with the closure (3e-5 at
      // 1e-9, 3e-6 at 1e-10).
      EXPECT_LT(diff, k.mixelm == -1 ? 1e-5 : 1e-8);
    }
}

// The mass restoring of the particle schemes is for nonlinear isotherms alone: a linear
// isotherm's run keeps every bit of its concentrations and budgets after every step (the
// fingerprints were taken before the nonlinear isotherms' mass was restored).
TEST(SchemeOptions, LinearIsothermUnderParticlesKeepsEveryBit) {
  const std::pair<int, std::uint64_t> schemes[] = {
      {1, 0xb936bbb1bb51ad2fULL}, {2, 0x52f273a85d727220ULL}, {3, 0x3c8b95caae0e6799ULL}};
  for (const auto& [mixelm, fingerprint] : schemes) {
    SCOPED_TRACE(scheme_name(mixelm));
    const Column c = isotherm_column(mixelm, 60, 60.0, 1, 1.5, 1.0, 0.0);
    TempDir dir;
    korva::testing::ScopedChdir here(dir.path());
    write_column(c);
    std::uint64_t h = korva::testing::kFingerprintStart;
    int steps = 0;
    const auto run = korva::testing::run_in_process("column.nam", [&](quorax::TransportRun& t) {
      ++steps;
      for (double v : t.x_component(t.btn.CONC, 1)) korva::testing::fingerprint_mix(h, v);
      for (double m : t.budget_step(1)) korva::testing::fingerprint_mix(h, m);
    });
    ASSERT_EQ(run.status, 0) << run.screen;
    EXPECT_GT(steps, 5);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(h));
    EXPECT_EQ(h, fingerprint) << "now gives " << hex;
  }
}

}  // namespace
