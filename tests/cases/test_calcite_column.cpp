// The calcite-column example through the korva program. HCl water dissolves calcite held
// in equilibrium: the dissolution front moves at the speed that the calcite dissolved per
// kg of inflowing acid (found by the engine alone, in a batch run) and the calcite ahead
// of the front give. With calcite and dolomite by rate laws, the steady-state profiles in
// the acid zone rise at the rate constants over the seepage velocity. Every element is
// conserved over both runs, dissolved plus mineral.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_files.h"

namespace {

namespace fs = std::filesystem;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const fs::path kExample = fs::path(KORVA_SOURCE_DIR) / "examples" / "calcite-column";

// What the example's inputs describe.
constexpr int kCells = 40;
constexpr double kDelr = 0.1, kPorosity = 0.3, kVelocity = 0.1;  // m, -, m/d
constexpr double kHcl = 2e-3;                                    // mol/kgw at the inlet
constexpr double kCalciteEquilibrium = 0.02;                     // mol/kgw ahead
constexpr double kKineticMineral = 0.1;                          // each, mol/kgw
constexpr double kCalciteRate = 1e-9, kDolomiteRate = 1e-10;     // mol/kgw/s

struct ColumnRun {
  fs::path dir;
  std::vector<double> times;
  // Per component (from 1) its profiles, kCells values per output time.
  std::map<int, std::vector<std::vector<double>>> profiles;
  // Per component the net mass in through the inlet and outlet, and the mass flushed in.
  std::map<int, korva::testing::BoundaryMass> boundary;
};

std::vector<double> numbers_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<double> v;
  double x = 0.0;
  while (in >> x) v.push_back(x);
  return v;
}

// The example in dir/name: the shared inputs, then the run's own under their usual names.
ColumnRun run_example(const TempDir& dir, const std::string& name, int components,
                      const std::map<std::string, std::string>& own) {
  ColumnRun run;
  run.dir = dir.path() / name;
  fs::create_directory(run.dir);
  for (const char* f :
       {"column.nam", "column.adv", "column.dsp", "column.ssm", "column.gcg", "column.flow"})
    fs::copy_file(kExample / f, run.dir / f);
  for (const auto& [from, to] : own) fs::copy_file(kExample / from, run.dir / to);
  fs::copy_file(fs::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat", run.dir / "korva_datab.dat");
  const std::string linkgen = std::string(KORVA_BINARY_DIR) + "/tools/linkgen";
  EXPECT_EQ(std::system(("cd '" + run.dir.string() + "' && '" + linkgen +
                         "' -o column.ftl column.flow > /dev/null")
                            .c_str()),
            0);
  const std::string korva = korva::testing::korva_program();
  const int status = std::system(
      ("cd '" + run.dir.string() + "' && '" + korva + "' column.nam < /dev/null > screen.txt 2>&1")
          .c_str());
  EXPECT_EQ(status, 0) << read_file((run.dir / "screen.txt").string());
  run.times = numbers_of(run.dir / "KORVA_OUTPUT_TIMES.ACN");
  for (int k = 1; k <= components; ++k) {
    char file[32];
    std::snprintf(file, sizeof file, "KORVA%03d.ACN", k);
    const std::vector<double> all = numbers_of(run.dir / file);
    EXPECT_EQ(all.size(), run.times.size() * kCells) << file;
    for (std::size_t at = 0; at + kCells <= all.size(); at += kCells)
      run.profiles[k].emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                                   all.begin() + static_cast<std::ptrdiff_t>(at + kCells));
  }
  run.boundary = korva::testing::boundary_masses(read_file((run.dir / "column.lst").string()));
  return run;
}

// Calcite dissolved (mol/kgw) by a water of cl mol/kgw HCl in a closed batch of the
// geochemical engine alone.
double batch_calcite(const TempDir& dir, double cl) {
  const fs::path folder = dir.path() / ("batch" + std::to_string(static_cast<int>(cl * 1e6)));
  fs::create_directory(folder);
  char solution[64];
  std::snprintf(solution, sizeof solution, "\tCl %.6e\n", cl);
  write_file((folder / "batch.inp").string(),
             std::string("SOLUTION 1\n\tunits mol/kgw\n\tpH 7 charge\n") +
                 (cl > 0 ? solution : "") +
                 "EQUILIBRIUM_PHASES 1\n\tCalcite 0 10\nREACTION 1\n\tNaCl 0\n\t1\n"
                 "SELECTED_OUTPUT\n\t-file batch.sel\n\t-totals Ca\nUSE solution 1\n"
                 "USE equilibrium_phases 1\nEND\n");
  const std::string cmd = "cd '" + folder.string() + "' && '" + korva::testing::kaldera_program() +
                          "' batch.inp batch.out '" + KORVA_SOURCE_DIR +
                          "/data/kaldera.dat' < /dev/null > screen.txt 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file((folder / "screen.txt").string());
  // The last row is the reaction step; its last column the total of Ca.
  std::istringstream rows(read_file((folder / "batch.sel").string()));
  std::string line, last;
  while (std::getline(rows, line))
    if (!line.empty()) last = line;
  std::istringstream fields(last);
  std::string word, ca;
  while (fields >> word) ca = word;
  return std::stod(ca);
}

// Where the mineral left (mol per kg of pore water) first reaches half of ahead.
double front_position(const std::vector<double>& mineral, double ahead) {
  for (int i = 1; i < kCells; ++i) {
    const double c0 = mineral[i - 1] / kPorosity, c1 = mineral[i] / kPorosity;
    if (c1 >= 0.5 * ahead) return (i - 0.5) * kDelr + (0.5 * ahead - c0) / (c1 - c0) * kDelr;
  }
  return -1.0;
}

double slope(const std::vector<double>& x, const std::vector<double>& y) {
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= static_cast<double>(x.size());
  my /= static_cast<double>(y.size());
  double sxy = 0.0, sxx = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxy / sxx;
}

// |initial + net in - final| of one element over the Cl flushed in; the element's
// dissolved component and its minerals' components with their stoichiometry.
double balance(const ColumnRun& run, int dissolved,
               const std::map<int, std::pair<double, double>>& in, int cl) {
  const double water = kPorosity * kDelr, volume = kDelr;  // per cell, 1 m2 across
  double initial = 0.0, final_amount = 0.0;
  for (int c = 1; c < kCells; ++c) final_amount += run.profiles.at(dissolved).back()[c] * water;
  for (const auto& [k, amount_and_moles] : in) {
    const auto& [initial_per_kgw, moles] = amount_and_moles;
    initial += (kCells - 1) * initial_per_kgw * kPorosity * moles * volume;
    for (int c = 1; c < kCells; ++c) final_amount += run.profiles.at(k).back()[c] * moles * volume;
  }
  return std::fabs(initial + run.boundary.at(dissolved).net_in - final_amount) /
         run.boundary.at(cl).flushed;
}

TEST(CalciteColumn, EquilibriumFrontMovesAtTheSpeedOfTheAcidSuppliedAndMassIsKept) {
  TempDir dir;
  // C Ca Cl H O Charge pH pe Calcite
  const ColumnRun run = run_example(
      dir, "equilibrium", 9, {{"column.btn", "column.btn"}, {"korva_ph.dat", "korva_ph.dat"}});
  ASSERT_EQ(run.times.size(), 4u);
  const double c_eq = batch_calcite(dir, kHcl);
  const double c_pure = batch_calcite(dir, 0.0);
  // More than the acid's stoichiometry (a / 2): the CO2 it makes dissolves more.
  EXPECT_GT(c_eq, 0.5 * kHcl * 1.5);
  EXPECT_LT(c_eq, kHcl);
  const double ahead = kCalciteEquilibrium - c_pure;
  const double v_front = kVelocity * c_eq / (c_eq + ahead);
  std::vector<double> x;
  for (std::size_t t = 0; t < run.times.size(); ++t) {
    x.push_back(front_position(run.profiles.at(9)[t], ahead));
    // Calcite starts at the inlet cell's downstream face.
    EXPECT_NEAR(x.back(), kDelr + v_front * run.times[t], 0.25 * kDelr) << run.times[t];
  }
  EXPECT_NEAR(slope(run.times, x), v_front, 0.03 * v_front);
  // Behind the front the inflowing acid; ahead of it water saturated with calcite.
  const auto& ph = run.profiles.at(7).back();
  const auto& ca = run.profiles.at(2).back();
  EXPECT_LT(ph[2], 3.0);
  EXPECT_NEAR(ca[kCells - 5], c_eq, 1e-3 * c_eq);
  EXPECT_GT(ph[kCells - 5], 7.0);

  // The listing's account of the reaction passes: one per transport step, 39 cells each.
  const std::string listing = read_file((run.dir / "column.lst").string());
  const std::size_t at = listing.find(" REACTION PASSES (KRX1): ");
  ASSERT_NE(at, std::string::npos);
  long long passes = 0, cells = 0;
  double seconds = -1.0, per_cell = -1.0;
  ASSERT_EQ(std::sscanf(listing.c_str() + at,
                        " REACTION PASSES (KRX1): %lld PASSES, %lld CELLS REACTED IN %lf CPU "
                        "SECONDS, %lf MICROSECONDS PER CELL",
                        &passes, &cells, &seconds, &per_cell),
            4);
  EXPECT_EQ(passes, 400);
  EXPECT_EQ(cells, 39 * 400);
  EXPECT_GT(seconds, 0.0);
  EXPECT_NEAR(per_cell, seconds * 1e6 / static_cast<double>(cells), 0.1);

  for (const auto& [element, minerals] : std::map<int, std::map<int, std::pair<double, double>>>{
           {1, {{9, {kCalciteEquilibrium, 1.0}}}},  // C
           {2, {{9, {kCalciteEquilibrium, 1.0}}}},  // Ca
           {3, {}}}) {                              // Cl
    EXPECT_LT(balance(run, element, minerals, 3), 1e-6) << "component " << element;
  }
}

TEST(CalciteColumn, KineticProfilesRiseAtTheRateConstantsAndMassIsKept) {
  TempDir dir;
  // C Ca Cl Mg H O Charge pH pe Calcite Dolomite
  const ColumnRun run = run_example(dir, "kinetic", 11,
                                    {{"kinetic.btn", "column.btn"},
                                     {"korva_ph-kinetic.dat", "korva_ph.dat"},
                                     {"prefix-kinetic.kldx", "prefix.kldx"}});
  ASSERT_EQ(run.times.size(), 5u);
  // Where the water is still acid both minerals dissolve at their rate constants, so the
  // steady profile is a straight line of slope rate / velocity.
  const double v = kVelocity / 86400.0;  // m/s
  const auto& ph = run.profiles.at(8).back();
  std::vector<double> x, ca, mg;
  for (int c = 1; c < kCells && ph[c] < 4.0; ++c) {
    x.push_back((c + 0.5) * kDelr);
    ca.push_back(run.profiles.at(2).back()[c]);
    mg.push_back(run.profiles.at(4).back()[c]);
  }
  ASSERT_GE(x.size(), 3u);
  EXPECT_NEAR(slope(x, ca), (kCalciteRate + kDolomiteRate) / v,
              0.01 * (kCalciteRate + kDolomiteRate) / v);
  EXPECT_NEAR(slope(x, mg), kDolomiteRate / v, 0.01 * kDolomiteRate / v);
  // Steady: the last two profiles agree; the minerals are still there everywhere.
  for (int k : {2, 4}) {
    const auto &a = run.profiles.at(k)[run.times.size() - 2], &b = run.profiles.at(k).back();
    for (int c = 0; c < kCells; ++c) EXPECT_NEAR(a[c], b[c], 1e-3 * b[kCells - 1]) << k << " " << c;
  }
  // Calcite at the inlet lost its rate times the run's time (mol/kgw).
  const double lost = kKineticMineral - run.profiles.at(10).back()[1] / kPorosity;
  EXPECT_NEAR(lost, kCalciteRate * run.times.back() * 86400.0, 1e-3 * lost);

  for (const auto& [element, minerals] : std::map<int, std::map<int, std::pair<double, double>>>{
           {1, {{10, {kKineticMineral, 1.0}}, {11, {kKineticMineral, 2.0}}}},  // C
           {2, {{10, {kKineticMineral, 1.0}}, {11, {kKineticMineral, 1.0}}}},  // Ca
           {4, {{11, {kKineticMineral, 1.0}}}},                                // Mg
           {3, {}}}) {                                                         // Cl
    EXPECT_LT(balance(run, element, minerals, 3), 1e-6) << "component " << element;
  }
}

// The example's own script on a copy of the example: both runs, and its checks pass.
TEST(CalciteColumnScript, RunsBothColumnsAndItsChecksPass) {
  if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  TempDir dir;
  const fs::path examples = dir.path() / "examples", copy = examples / "calcite-column";
  fs::create_directories(copy);
  fs::create_directory(dir.path() / "data");
  for (const auto& entry : fs::directory_iterator(kExample))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), copy / entry.path().filename());
  for (const char* shared : {"run_common.sh", "korva_outputs.py"})
    fs::copy_file(kExample.parent_path() / shared, examples / shared);
  fs::copy_file(fs::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat",
                dir.path() / "data" / "kaldera.dat");
  const int status = std::system(("cd '" + copy.string() + "' && KORVA_BUILD='" + KORVA_BINARY_DIR +
                                  "' ./run.sh > ../screen.txt 2>&1")
                                     .c_str());
  const std::string screen = read_file((examples / "screen.txt").string());
  ASSERT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("front speed"), std::string::npos) << screen;
  EXPECT_NE(screen.find("dMg/dx"), std::string::npos) << screen;
  EXPECT_TRUE(fs::exists(copy / "out" / "equilibrium" / "profiles.txt"));
  EXPECT_TRUE(fs::exists(copy / "out" / "kinetic" / "profiles.txt"));
}

}  // namespace
