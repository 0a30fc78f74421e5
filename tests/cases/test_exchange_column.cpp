// The shipped reactive example examples/exchange-column through the korva program: the
// fronts at the outlet follow chromatography theory, the exchanger's sites are conserved,
// and skipping unchanged cells (CONC_TOL above 0) gives the results of reacting them all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

const std::string kKorva = std::string(KORVA_BINARY_DIR) + "/apps/korva";
const std::string kLinkgen = std::string(KORVA_BINARY_DIR) + "/tools/linkgen";
const fs::path kExample = fs::path(KORVA_SOURCE_DIR) / "examples" / "exchange-column";

// What the example's inputs describe.
constexpr int kCells = 40;
constexpr double kPoreVolumeDays = (kCells - 1) * 0.1 / 0.1;  // inlet to outlet centre
constexpr double kCaIn = 6e-4, kClIn = 1.2e-3, kCec = 1.1e-3, kPorosity = 0.3;

int shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string in_quotes(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The example in a fresh folder, run with the coupling definition's first line replaced.
fs::path run_example(const TempDir& dir, const std::string& name, const std::string& first_line) {
  const fs::path run = dir.path() / name;
  fs::create_directory(run);
  for (const auto& entry : fs::directory_iterator(kExample))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), run / entry.path().filename());
  fs::copy_file(fs::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat", run / "korva_datab.dat");
  std::string ph = read_file((run / "korva_ph.dat").string());
  ph = first_line + ph.substr(ph.find('\n'));
  write_file((run / "korva_ph.dat").string(), ph);
  EXPECT_EQ(shell("cd " + in_quotes(run) + " && " + in_quotes(kLinkgen) +
                  " -o column.ftl column.flow > /dev/null && " + in_quotes(kKorva) +
                  " column.nam < /dev/null > screen.txt 2>&1"),
            0)
      << read_file((run / "screen.txt").string());
  return run;
}

// (time, concentration) at the outlet for every transport step of component k.
std::vector<std::pair<double, double>> outlet(const fs::path& run, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "KORVA%03d.OBS", k);
  return korva::testing::read_observations((run / name).string());
}

// The last profile of component k (one value per line, 40 per output time).
std::vector<double> last_profile(const fs::path& run, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "KORVA%03d.ACN", k);
  const std::vector<double> all = korva::testing::read_numbers((run / name).string());
  return std::vector<double>(all.end() - kCells, all.end());
}

TEST(ExchangeColumn, FrontsFollowChromatographyAndTheSitesStay) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << kKorva;
  ASSERT_TRUE(korva::file_exists(kLinkgen)) << kLinkgen;
  TempDir dir;
  const fs::path run = run_example(dir, "all", "3 1 0 25.0 1 0.0 0.0 0");
  // Cl is a tracer; Ca comes as a sharp front once it has loaded the whole exchanger.
  const double cl = korva::testing::half_time(outlet(run, 3), kClIn) / kPoreVolumeDays;
  const double ca = korva::testing::half_time(outlet(run, 2), kCaIn) / kPoreVolumeDays;
  EXPECT_NEAR(cl, 1.0, 0.03);
  EXPECT_NEAR(ca, 1.0 + kCec / (2.0 * kCaIn), 0.05);
  // At the end the exchanger holds Ca alone; every cell keeps its sites.
  const std::vector<double> cax2 = last_profile(run, 11), kx = last_profile(run, 12),
                            nax = last_profile(run, 13);
  for (int c = 1; c < kCells; ++c) {
    const double sites = (2.0 * cax2[c] + kx[c] + nax[c]) / kPorosity;
    EXPECT_NEAR(sites, kCec, 1e-9 * kCec) << c;
    EXPECT_GT(2.0 * cax2[c] / kPorosity, 0.99 * kCec) << c;
  }
  const std::string screen = read_file((run / "screen.txt").string());
  EXPECT_NE(screen.find("Called KALDERA to calculate reactions for 39 cells in the mobile domain."),
            std::string::npos);
  // The budgets are mol/kgw times cubic metres of water, not the MOL the input names.
  const std::string listing = read_file((run / "column.lst").string());
  const std::size_t total = listing.find("[TOTAL]:");
  ASSERT_NE(total, std::string::npos);
  const std::string line = listing.substr(total, listing.find('\n', total) - total);
  EXPECT_NE(line.find(" MOL/KGW*M3"), std::string::npos) << line;
}

// Cells whose water did not change beyond the tolerance (and whose neighbours did not)
// are skipped; the outlet curves stay those of reacting every cell.
TEST(ExchangeColumn, SkippingUnchangedCellsKeepsTheResults) {
  TempDir dir;
  const fs::path all = run_example(dir, "all", "3 1 0 25.0 1 0.0 0.0 0");
  const fs::path skip = run_example(dir, "skip", "3 1 0 25.0 1 1e-10 0.01 0");
  for (int k : {2, 3, 4, 5}) {
    const auto a = outlet(all, k), b = outlet(skip, k);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
      worst = std::max(worst, std::fabs(a[i].second - b[i].second));
    EXPECT_LT(worst, 1e-8) << "component " << k;
  }
  // The skip run reacted fewer cells.
  auto reacted = [](const fs::path& run) {
    const std::string s = read_file((run / "screen.txt").string());
    long total = 0;
    for (std::size_t at = s.find("reactions for "); at != std::string::npos;
         at = s.find("reactions for ", at + 1))
      total += std::strtol(s.c_str() + at + 14, nullptr, 10);
    return total;
  };
  EXPECT_LT(reacted(skip), reacted(all));
}

}  // namespace
