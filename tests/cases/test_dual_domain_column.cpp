// A dual-domain reactive column through the korva program: the exchange column with an
// immobile domain that exchanges solutes with the mobile water by first-order mass
// transfer and holds an exchanger of its own. Ca reaches the immobile exchanger only by
// that transfer, so its loading shows that the immobile domain reacts; every element is
// conserved over both domains; and skipping unchanged cells gives the same results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"

namespace {

namespace fs = std::filesystem;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const fs::path kExample = fs::path(KORVA_SOURCE_DIR) / "examples" / "exchange-column";

constexpr int kCells = 40;
constexpr double kDelr = 0.1, kMobile = 0.3, kImmobile = 0.1;  // m, porosities
constexpr double kCec = 1.1e-3;                                // eq per kg of water
// Br Ca Cl K Na H O Charge pH pe CaX2 KX NaX; the first ten move.
constexpr int kComponents = 13, kMoving = 10;
constexpr int kCa = 2, kCl = 3, kNa = 5, kCaX2 = 11, kKX = 12, kNaX = 13;

// Immobile water as the column's first water, its exchanger as the mobile one per kg of
// water; first-order transfer (1/d) of the dissolved components, none of the exchanged.
std::string rct_input() {
  const std::map<int, double> start = {{1, 1.2e-3}, {4, 2e-4},      {5, 1e-3},     {9, 7.0},
                                       {10, 4.0},   {12, 5.505e-5}, {13, 5.495e-5}};
  auto constant = [](double v) {
    char line[64];
    std::snprintf(line, sizeof line, "%10d%10.4e\n", 0, v);
    return std::string(line);
  };
  std::string t = "         5         0         2         1\n" + constant(kImmobile);
  for (int k = 1; k <= kComponents; ++k) t += constant(start.count(k) ? start.at(k) : 0.0);
  for (int k = 1; k <= kComponents; ++k) t += constant(0.0);
  for (int k = 1; k <= kComponents; ++k) t += constant(k <= kMoving ? 0.05 : 0.0);
  return t;
}

struct DualRun {
  fs::path dir;
  std::string screen;
  // Per component the last profile of each domain, and the net mass in and flushed in.
  std::map<int, std::vector<double>> mobile, immobile;
  std::map<int, korva::testing::BoundaryMass> boundary;
};

std::vector<double> last_profile(const fs::path& path) {
  std::ifstream in(path);
  std::vector<double> all;
  double v = 0.0;
  while (in >> v) all.push_back(v);
  if (all.size() < kCells) return {};
  return std::vector<double>(all.end() - kCells, all.end());
}

DualRun run_dual(const TempDir& dir, const std::string& name, const std::string& first_line) {
  DualRun run;
  run.dir = dir.path() / name;
  fs::create_directory(run.dir);
  for (const auto& entry : fs::directory_iterator(kExample))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), run.dir / entry.path().filename());
  fs::copy_file(fs::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat", run.dir / "korva_datab.dat");
  write_file((run.dir / "column.rct").string(), rct_input());
  write_file((run.dir / "column.nam").string(),
             read_file((run.dir / "column.nam").string()) + "RCT    5  column.rct\n");
  std::string ph = read_file((run.dir / "korva_ph.dat").string());
  write_file((run.dir / "korva_ph.dat").string(), first_line + ph.substr(ph.find('\n')));
  const std::string linkgen = std::string(KORVA_BINARY_DIR) + "/tools/linkgen";
  const int status =
      std::system(("cd '" + run.dir.string() + "' && '" + linkgen +
                   "' -o column.ftl column.flow > /dev/null && '" +
                   korva::testing::korva_program() + "' column.nam < /dev/null > screen.txt 2>&1")
                      .c_str());
  run.screen = read_file((run.dir / "screen.txt").string());
  EXPECT_EQ(status, 0) << run.screen;
  for (int k = 1; k <= kComponents; ++k) {
    char file[32];
    std::snprintf(file, sizeof file, "KORVA%03d.ACN", k);
    run.mobile[k] = last_profile(run.dir / file);
    std::snprintf(file, sizeof file, "KORVA%03dS.ACN", k);
    run.immobile[k] = last_profile(run.dir / file);
  }
  run.boundary = korva::testing::boundary_masses(read_file((run.dir / "column.lst").string()));
  return run;
}

int reactions_in(const std::string& screen, const std::string& domain) {
  const std::regex line("reactions for (\\d+) cells in the " + domain + " domain\\.");
  int total = 0;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), line);
       it != std::sregex_iterator(); ++it)
    total += std::stoi((*it)[1]);
  return total;
}

TEST(DualDomainColumn, BothDomainsReactAndEveryElementIsKeptAcrossThem) {
  ASSERT_TRUE(korva::file_exists(korva::testing::korva_program()));
  TempDir dir;
  const DualRun run = run_dual(dir, "all", "3 1 0 25.0 1 0.0 0.0 0");
  ASSERT_EQ(run.immobile.at(kCaX2).size(), static_cast<std::size_t>(kCells));
  // 39 active cells in 320 steps, in each domain.
  EXPECT_EQ(reactions_in(run.screen, "mobile"), 39 * 320);
  EXPECT_EQ(reactions_in(run.screen, "immobile"), 39 * 320);
  // The immobile exchanger ends loaded with Ca, which reached it only through the
  // transfer; it keeps its sites in every cell (values per bulk volume: porosity x per kgw).
  for (int c = 1; c < kCells; ++c) {
    const double cax2 = run.immobile.at(kCaX2)[c], kx = run.immobile.at(kKX)[c],
                 nax = run.immobile.at(kNaX)[c];
    // The immobile starting amounts pass through single-precision array input.
    EXPECT_NEAR((2.0 * cax2 + kx + nax) / kImmobile, kCec, 1e-7 * kCec) << c;
    EXPECT_GT(2.0 * cax2 / kImmobile, 0.99 * kCec) << c;
  }

  // Initial minus final amounts of both domains against what crossed the column's ends.
  const double volume = kDelr;  // per cell, 1 m2 across
  struct Element {
    const char* name;
    int dissolved;
    int exchanged;  // 0: none
    double water;   // initial, mol/kgw in both domains
    double sites;   // initial exchange species, mol/kgw
  } elements[] = {{"Ca", kCa, kCaX2, 0.0, 0.0},
                  {"Na", kNa, kNaX, 1e-3, 1.6485e-4 / kMobile},
                  {"K", 4, kKX, 2e-4, 1.6515e-4 / kMobile},
                  {"Cl", kCl, 0, 0.0, 0.0},
                  {"Br", 1, 0, 1.2e-3, 0.0}};
  for (const Element& e : elements) {
    // Both domains start with the same water and the same exchanger per kg of water.
    const double initial = (kCells - 1) * volume * (e.water + e.sites) * (kMobile + kImmobile);
    double final_amount = 0.0;
    for (int c = 1; c < kCells; ++c) {
      final_amount +=
          (run.mobile.at(e.dissolved)[c] * kMobile + run.immobile.at(e.dissolved)[c] * kImmobile) *
          volume;
      if (e.exchanged != 0)
        final_amount += (run.mobile.at(e.exchanged)[c] + run.immobile.at(e.exchanged)[c]) * volume;
    }
    EXPECT_LT(std::fabs(initial + run.boundary.at(e.dissolved).net_in - final_amount) /
                  run.boundary.at(kCl).flushed,
              1e-6)
        << e.name;
  }
}

// With the change tolerance, cells of either domain whose water did not change (and whose
// neighbours' did not) are skipped; the profiles of both domains stay those of reacting
// every cell.
TEST(DualDomainColumn, SkippingUnchangedCellsKeepsTheResultsOfBothDomains) {
  TempDir dir;
  const DualRun all = run_dual(dir, "all", "3 1 0 25.0 1 0.0 0.0 0");
  const DualRun skip = run_dual(dir, "skip", "3 1 0 25.0 1 1e-10 0.01 0");
  for (int k : {kCa, kCl, kNa, kCaX2, kNaX}) {
    for (int c = 0; c < kCells; ++c) {
      EXPECT_NEAR(all.mobile.at(k)[c], skip.mobile.at(k)[c], 1e-8) << k << " " << c;
      EXPECT_NEAR(all.immobile.at(k)[c], skip.immobile.at(k)[c], 1e-8) << k << " " << c;
    }
  }
  EXPECT_LT(reactions_in(skip.screen, "mobile"), reactions_in(all.screen, "mobile"));
  EXPECT_LT(reactions_in(skip.screen, "immobile"), reactions_in(all.screen, "immobile"));
}

}  // namespace
