// The shipped example examples/column-1d: its inputs run through the korva program with
// both advection schemes must follow the Ogata-Banks solution of a semi-infinite column
// with a constant-concentration inlet, and its run script must work on a fresh copy.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

namespace fs = std::filesystem;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const std::string kKorva = std::string(KORVA_BINARY_DIR) + "/apps/korva";
const std::string kLinkgen = std::string(KORVA_BINARY_DIR) + "/tools/linkgen";
const fs::path kExample = fs::path(KORVA_SOURCE_DIR) / "examples" / "column-1d";

// What the example's inputs describe (column.btn, column.dsp, column.flow).
constexpr int kCells = 200;
constexpr double kDx = 0.5, kVelocity = 1.0, kDispersion = 1.0, kC0 = 1.0;
constexpr double kPorosity = 0.3, kArea = 1.0;
const std::vector<double> kOutputTimes = {10.0, 20.0, 30.0, 40.0, 60.0};  // the last: period end

// exp(z^2) erfc(z), z >= 0: direct below 5, the continued fraction of erfc above.
double erfcx(double z) {
  if (z < 5.0) return std::exp(z * z) * std::erfc(z);
  double t = 0.0;
  for (int n = 60; n >= 1; --n) t = (n / 2.0) / (z + t);
  return 1.0 / (std::sqrt(M_PI) * (z + t));
}

// C/C0 at distance x from the inlet; exp(v x / D) erfc(b) written as exp(-a^2) erfcx(b),
// since v x / D = b^2 - a^2, so that it cannot overflow.
double ogata_banks(double x, double t) {
  if (t <= 0.0) return x <= 0.0 ? 1.0 : 0.0;
  const double s = 2.0 * std::sqrt(kDispersion * t);
  const double a = (x - kVelocity * t) / s, b = (x + kVelocity * t) / s;
  return 0.5 * (std::erfc(a) + std::exp(-a * a) * erfcx(b));
}

// Distance of column j (1-based) from the centre of the inlet cell, which holds C0.
double distance(int column) {
  return (column - 1) * kDx;
}

int shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string in_quotes(const fs::path& p) {
  return "'" + p.string() + "'";
}

// A number as the output files write it: a three-digit exponent stands without its E
// ("1.23457-100").
double fortran_number(std::string word) {
  if (word.find_first_of("EeDd") == std::string::npos) {
    const std::size_t sign = word.find_last_of("+-");
    if (sign != std::string::npos && sign > 0) word.insert(sign, "E");
  }
  return std::strtod(word.c_str(), nullptr);
}

std::vector<double> numbers_of(const std::string& line) {
  std::istringstream words(line);
  std::vector<double> v;
  for (std::string w; words >> w;) v.push_back(fortran_number(w));
  return v;
}

struct Observations {
  std::vector<int> columns;  // of the points
  std::vector<double> times;
  std::vector<std::vector<double>> values;  // per line, one per point
};

Observations read_obs(const std::string& path) {
  std::istringstream in(read_file(path));
  Observations o;
  std::string line;
  std::getline(in, line);  // column heading
  std::getline(in, line);  // the points: layer, row, column each
  std::istringstream points(line);
  for (int k, i, j; points >> k >> i >> j;) o.columns.push_back(j);
  while (std::getline(in, line)) {
    std::vector<double> v = numbers_of(line);  // step, time, the values
    if (v.empty()) continue;
    EXPECT_EQ(v.size(), o.columns.size() + 2) << line;
    if (v.size() != o.columns.size() + 2) continue;
    o.times.push_back(v[1]);
    o.values.emplace_back(v.begin() + 2, v.end());
  }
  return o;
}

struct Profile {
  float time;
  std::vector<float> values;
};

std::vector<Profile> read_ucn(const std::string& path) {
  const std::string bytes = read_file(path);
  constexpr std::size_t kRecord = 44 + 4 * kCells;
  EXPECT_EQ(bytes.size() % kRecord, 0u) << path;
  std::vector<Profile> out;
  for (std::size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
    Profile p;
    std::memcpy(&p.time, bytes.data() + at + 12, 4);
    p.values.resize(kCells);
    std::memcpy(p.values.data(), bytes.data() + at + 44, 4 * kCells);
    out.push_back(p);
  }
  return out;
}

// Data lines of the mass summary: time, in, out, sources, sinks, storage, mass, two
// discrepancies.
std::vector<std::vector<double>> read_mas(const std::string& path) {
  std::istringstream in(read_file(path));
  std::vector<std::vector<double>> rows;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (++n <= 2) continue;
    std::vector<double> v = numbers_of(line);
    if (!v.empty()) rows.push_back(v);
  }
  return rows;
}

// The run folder the way run.sh lays it out: the inputs, the scheme's advection input
// as column.adv, and the link file written from the shipped flow description.
int run_scheme(const fs::path& dir, const std::string& scheme) {
  for (const char* name :
       {"column.nam", "column.btn", "column.dsp", "column.ssm", "column.gcg", "column.flow"})
    fs::copy_file(kExample / name, dir / name);
  fs::copy_file(kExample / (scheme + ".adv"), dir / "column.adv");
  linkgen::write_description(linkgen::parse_description(read_file((dir / "column.flow").string())),
                             (dir / "column.ftl").string());
  return shell("cd " + in_quotes(dir) + " && " + in_quotes(kKorva) +
               " column.nam < /dev/null > screen.txt 2>&1");
}

struct Errors {
  double breakthrough = 0.0, profiles = 0.0;
};

// Largest errors, as fractions of C0, of the breakthrough curves and of the profiles.
Errors errors_of(const fs::path& dir) {
  Errors e;
  const Observations obs = read_obs((dir / "KORVA001.OBS").string());
  for (std::size_t n = 0; n < obs.times.size(); ++n)
    for (std::size_t p = 0; p < obs.columns.size(); ++p)
      e.breakthrough = std::max(
          e.breakthrough,
          std::fabs(obs.values[n][p] - kC0 * ogata_banks(distance(obs.columns[p]), obs.times[n])) /
              kC0);
  for (const Profile& p : read_ucn((dir / "KORVA001.UCN").string()))
    for (int j = 1; j <= kCells; ++j)
      e.profiles = std::max(e.profiles, std::fabs(p.values[static_cast<std::size_t>(j - 1)] -
                                                  kC0 * ogata_banks(distance(j), p.time)) /
                                            kC0);
  return e;
}

class ExampleColumn : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  }
  TempDir dir;
};

TEST_P(ExampleColumn, FollowsOgataBanksWithinOnePercentOfTheInletConcentration) {
  const std::string scheme = GetParam();
  ASSERT_EQ(run_scheme(dir.path(), scheme), 0) << read_file(dir.file("screen.txt"));
  ASSERT_NE(read_file(dir.file("screen.txt")).find("Program completed."), std::string::npos);
  const std::string listing = read_file(dir.file("column.lst"));
  EXPECT_NE(listing.find(scheme == "tvd" ? "THE ULTIMATE SCHEME"
                                         : "THE CENTRAL FINITE DIFFERENCE SCHEME"),
            std::string::npos);

  // Observations at every transport step: the first time is the step length, so the
  // Courant number v dt / dx of the run is at most 0.5.
  const Observations obs = read_obs(dir.file("KORVA001.OBS"));
  ASSERT_EQ(obs.columns, (std::vector<int>{21, 41, 61, 81, 101}));
  ASSERT_GT(obs.times.size(), 100u);
  EXPECT_LE(kVelocity * obs.times.front() / kDx, 0.5 + 1e-6);
  EXPECT_DOUBLE_EQ(obs.times.back(), 60.0);
  // The comparison is not vacuous: the front has passed the first points and is at the last.
  EXPECT_GT(obs.values.back()[0], 0.99);
  EXPECT_GT(obs.values.back()[4], 0.2);
  EXPECT_LT(obs.values.back()[4], 0.95);

  const std::vector<Profile> profiles = read_ucn(dir.file("KORVA001.UCN"));
  ASSERT_EQ(profiles.size(), kOutputTimes.size());
  for (std::size_t n = 0; n < profiles.size(); ++n)
    EXPECT_NEAR(profiles[n].time, kOutputTimes[n], 1e-4);

  const Errors e = errors_of(dir.path());
  EXPECT_LT(e.breakthrough, 0.01);
  EXPECT_LT(e.profiles, 0.01);

  // Mass: the budget closes, and the aquifer holds what the saved profile holds (the
  // inlet cell is a boundary, not storage).
  const auto mas = read_mas(dir.file("KORVA001.MAS"));
  ASSERT_FALSE(mas.empty());
  for (const auto& row : mas) {
    ASSERT_EQ(row.size(), 9u);
    ASSERT_LT(std::fabs(row[7]), 1e-4) << "discrepancy at time " << row[0];
  }
  double held = 0.0;
  for (int j = 2; j <= kCells; ++j)
    held += kPorosity * kDx * kArea * profiles.back().values[static_cast<std::size_t>(j - 1)];
  EXPECT_NEAR(mas.back()[6], held, 1e-4 * held);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ExampleColumn, ::testing::Values("tvd", "central"),
                         [](const auto& info) { return std::string(info.param); });

// The README's command on a copy of the example folder: run.sh writes out/, prints its
// path and the comparison, whose numbers agree with the comparison above.
TEST(ExampleColumnScript, RunsBothSchemesAndReportsTheLargestErrors) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  ASSERT_TRUE(korva::file_exists(kLinkgen)) << "build the linkgen target first: " << kLinkgen;
  if (shell("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  TempDir dir;
  const fs::path copy = dir.path() / "column-1d";
  fs::create_directory(copy);
  for (const auto& entry : fs::directory_iterator(kExample))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), copy / entry.path().filename());
  fs::copy_file(kExample.parent_path() / "run_common.sh", dir.path() / "run_common.sh");
  const int status =
      shell("cd " + in_quotes(copy) + " && KORVA_BUILD=" + in_quotes(KORVA_BINARY_DIR) +
            " ./run.sh > " + in_quotes(dir.path() / "screen.txt") + " 2>&1");
  const std::string screen = read_file(dir.file("screen.txt"));
  ASSERT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("outputs: " + (copy / "out").string() + "\n"), std::string::npos) << screen;

  for (const std::string scheme : {"tvd", "central"}) {
    SCOPED_TRACE(scheme);
    const Errors e = errors_of(copy / "out" / scheme);
    // "<scheme>   breakthrough (N times): largest error E of C0 at ..."
    const std::size_t at = screen.find(scheme + " ");
    ASSERT_NE(at, std::string::npos) << screen;
    const std::size_t word = screen.find("largest error ", at);
    ASSERT_NE(word, std::string::npos);
    const double printed = std::strtod(screen.c_str() + word + 14, nullptr);
    EXPECT_NEAR(printed, e.breakthrough, 1e-5);
    EXPECT_LT(printed, 0.01);
  }
  std::size_t within = 0;
  for (std::size_t at = 0; (at = screen.find("within the tolerance 0.01", at)) != std::string::npos;
       ++at)
    ++within;
  EXPECT_EQ(within, 2u) << screen;
}

// What run.sh needs and cannot find stops it with a message and no out/ folder.
TEST(ExampleColumnScript, StopsWithAMessageWhenABuildOrPythonIsMissing) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  ASSERT_TRUE(korva::file_exists(kLinkgen)) << "build the linkgen target first: " << kLinkgen;
  TempDir dir;
  const fs::path copy = dir.path() / "column-1d";
  fs::create_directory(copy);
  for (const auto& entry : fs::directory_iterator(kExample))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), copy / entry.path().filename());
  fs::copy_file(kExample.parent_path() / "run_common.sh", dir.path() / "run_common.sh");
  // A PATH holding the tools run.sh uses, but no python3.
  const fs::path bin = dir.path() / "bin";
  fs::create_directory(bin);
  for (const char* tool : {"bash", "env", "dirname", "rm", "mkdir", "cp", "tail"}) {
    const std::string found = "/usr/bin/" + std::string(tool);
    fs::create_symlink(fs::exists(found) ? found : "/bin/" + std::string(tool), bin / tool);
  }
  struct Case {
    std::string environment, message;
  } cases[] = {
      {"KORVA_BUILD=" + in_quotes(dir.path() / "no-build"), "is missing; build first"},
      {"KORVA_BUILD=" + in_quotes(KORVA_BINARY_DIR) + " PATH=" + in_quotes(bin),
       "python3 is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const int status = shell("cd " + in_quotes(copy) + " && env " + c.environment + " ./run.sh > " +
                             in_quotes(dir.path() / "screen.txt") + " 2>&1");
    EXPECT_EQ(status, 1);
    EXPECT_NE(read_file(dir.file("screen.txt")).find(c.message), std::string::npos)
        << read_file(dir.file("screen.txt"));
    EXPECT_FALSE(fs::exists(copy / "out"));
  }
}

}  // namespace
