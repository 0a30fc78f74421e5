// A coupled column whose inflow is the water it starts with: a well at the first cell
// brings the very water every cell holds, so no cell may change, whatever the engine
// saves and reloads between steps. With a water whose values have more than seven
// digits, and with a surface of each electrostatic form equilibrated with that water.
// The elements keep their given values and the pH that of the water as the engine alone
// speciates it (pe is not looked at: a water without a redox couple has none to keep).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coupling/krx1.h"
#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

using korva::testing::listed_array;
using korva::testing::record;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

constexpr int kCells = 10;
constexpr double kPorosity = 0.3;
// Br, Cl, Na, excess H, excess O, charge, pH, pe: a NaCl-NaBr water with 1e-6 HCl, its pH
// by charge balance (about 6, where the surface is charged).
constexpr int kMobile = 8;
const double kWater[kMobile] = {
    1.23456789e-4, 1.0987654321e-3, 1.2212222211e-3, 0.0, 0.0, 0.0, 6.0, 4.0};
const char* const kNames[kMobile] = {"Br", "Cl", "Na", "H", "O", "Charge", "pH", "pe"};
// Sites of the surface, mol per kg of water.
constexpr double kStrong = 5e-6, kWeak = 2e-4;

std::string number(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// The pH of the water by charge balance, from the geochemical engine alone.
double water_ph() {
  TempDir dir;
  std::string input = "SOLUTION 1\n units mol/kgw\n temp 25\n pH 6 charge\n";
  for (int k = 0; k < 3; ++k)
    input += std::string(" ") + kNames[k] + " " + number(kWater[k]) + "\n";
  input += "SELECTED_OUTPUT\n -file ph.sel\n -high_precision true\n -reset false\n -pH true\nEND\n";
  write_file(dir.file("water.inp"), input);
  const korva::testing::ProgramRun r = korva::testing::run_program(
      korva::testing::kaldera_program(), dir,
      "water.inp water.out '" + std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat'");
  EXPECT_EQ(r.status, 0) << r.screen;
  const std::string sel = korva::testing::read_file(dir.file("ph.sel"));
  const std::size_t row = sel.find('\n');
  return row == std::string::npos ? 0.0 : std::strtod(sel.c_str() + row + 1, nullptr);
}

struct Worst {
  double element = 0.0;  // largest change of Br, Cl or Na over its value
  double ph = 0.0;       // largest change of pH
  int steps = 0;
};

// surface_option: empty for a column without surface, else the option line of the
// surface (a blank line for the double layer).
Worst run_column(const std::string* surface_option, double ph, std::string* screen) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  const int surfaces = surface_option != nullptr ? 2 : 0;
  const int components = kMobile + surfaces;

  korva::testing::BtnHead head;
  head.layers = 1;
  head.rows = 1;
  head.columns = kCells;
  head.components = components;
  head.mobile = kMobile;
  std::string btn = korva::testing::btn_head_text(head) + " 0\n";
  btn += korva::testing::constant(0.1) + korva::testing::constant(1.0) +
         korva::testing::constant(1.0) + korva::testing::constant(1.0);
  btn += korva::testing::constant(kPorosity);
  btn += korva::testing::int_constant(1);
  for (int k = 0; k < kMobile; ++k) btn += listed_array(std::vector<double>(kCells, kWater[k]));
  // Surface sites as moles times porosity.
  if (surfaces > 0) {
    btn += listed_array(std::vector<double>(kCells, kStrong * kPorosity));
    btn += listed_array(std::vector<double>(kCells, kWeak * kPorosity));
  }
  btn += record({"-999.", "0"});
  btn += record({"0", "0", "0", "0", "F"});
  btn += record({"0"});
  btn += record({"0", "1"});
  btn += record({"F", "1"});
  btn += record({"2.0", "1", "1.0"});
  btn += record({"-0.1", "100000", "1.0", "0.0"});
  write_file("column.btn", btn);

  linkgen::write_description(
      linkgen::parse_description("grid 10 1 1\ndelr 0.1\ndelc 1.0\ndz 1.0\nsteady 1\n"
                                 "step 1 1\nflow x 0.03\nset QXX 1 1 10 0\n"
                                 "wel 1 1 1 0.03\ncnh 1 1 10 -0.03\n"),
      "column.ftl");
  write_file("column.adv", record({"0", "0.5", "0", "1"}));
  write_file("column.gcg", "1 200 3 0\n1.0 1.0e-10 0\n");
  // The well brings the water itself, every component given in full.
  std::string well_line = record({"1", "1", "1", "0.0", "2"});
  well_line.pop_back();
  for (int k = 0; k < components; ++k) well_line += " " + number(k < kMobile ? kWater[k] : 0.0);
  write_file("column.ssm", "well of the inflowing water\n" + record({"4", "0"}) + record({"1"}) +
                               well_line + "\n");
  std::string definition = "3 1 0 25.0 0 0.0 0.0 0\n# counts\n8\n0\n0\n" +
                           std::to_string(surfaces) + "\n0 0 0 0\n# components\n";
  // The pH by charge balance: the water the engine makes of these values is electroneutral.
  for (const char* n : kNames)
    definition += std::string(n) + (std::string(n) == "pH" ? " charge\n" : "\n");
  if (surfaces > 0) definition += "Feox_sOH 600 0.09\nFeox_wOH\n" + *surface_option + "\n";
  write_file("korva_ph.dat", definition);
  // The solver's own tolerance well below the changes looked for.
  write_file("prefix.kldx", "KNOBS\n -convergence_tolerance 1e-13\nEND\n");
  write_file("korva_datab.dat",
             korva::testing::read_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat"));
  write_file("column.nam", korva::testing::name_file_text({{"LIST", 16, "column.lst", {}},
                                                           {"BTN", 1, "column.btn", {}},
                                                           {"FTL", 10, "column.ftl", {}},
                                                           {"ADV", 2, "column.adv", {}},
                                                           {"SSM", 4, "column.ssm", {}},
                                                           {"GCG", 9, "column.gcg", {}},
                                                           {"KRX", 13, "korva_ph.dat", {}}}));
  Worst worst;
  quorax::PackageStages stages = quorax::transport_package_stages();
  korva::coupling::register_krx1(stages);
  const korva::testing::InProcessRun run = korva::testing::run_in_process(
      "column.nam",
      [&worst, ph](quorax::TransportRun& r) {
        const int k = r.state.ICOMP;
        if (k == 1) ++worst.steps;
        if (k != 1 && k != 2 && k != 3 && k != 7) return;
        const auto conc = r.x_component(r.btn.CONC, k);
        for (const double c : conc) {
          if (k == 7)
            worst.ph = std::max(worst.ph, std::fabs(c - ph));
          else
            worst.element = std::max(worst.element, std::fabs(c - kWater[k - 1]) / kWater[k - 1]);
        }
      },
      stages);
  *screen = run.screen;
  EXPECT_EQ(run.status, 0) << run.screen;
  return worst;
}

TEST(SteadyColumn, InflowOfTheInitialWaterChangesNoCell) {
  struct Case {
    const char* name;
    bool surface;
    std::string option;
  } cases[] = {
      {"water alone", false, ""},
      {"double-layer surface", true, ""},
      {"Donnan layer", true, "-donnan"},
      {"integrated diffuse layer", true, "-diffuse_layer"},
      {"no electrostatics", true, "-no_edl"},
  };
  const double ph = water_ph();
  ASSERT_NEAR(ph, 6.0, 0.1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string screen;
    const Worst w = run_column(c.surface ? &c.option : nullptr, ph, &screen);
    EXPECT_EQ(w.steps, 20);
    EXPECT_LT(w.element, 1e-9);
    EXPECT_LT(w.ph, 1e-9);
    EXPECT_NE(screen.find("Called KALDERA to calculate reactions for 10 cells"), std::string::npos)
        << screen;
  }
}

}  // namespace
