// The coupled section of the input guide, built from its own code blocks and run: the
// reactive column must be writable from docs/input.md alone and follow chromatography
// theory, the generated input must look as the guide shows it, and the guide's batch
// input for kaldera must run and dissolve calcite at its rate.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

namespace fs = std::filesystem;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const std::string kGuide = std::string(KORVA_SOURCE_DIR) + "/docs/input.md";

// The guide's fenced blocks under folder/, by their file name.
std::map<std::string, std::string> guide_blocks(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& [name, text] : korva::testing::fenced_blocks(read_file(kGuide), folder + "/"))
    files[name.substr(folder.size() + 1)] = text;
  return files;
}

// The guide's excerpt of the generated input: the text block that starts with this line.
std::vector<std::string> guide_excerpt(const std::string& first) {
  std::istringstream in(read_file(kGuide));
  std::vector<std::string> lines;
  std::string line;
  bool inside = false, taking = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (taking) break;
      inside = !inside;
      continue;
    }
    if (inside && !taking && line == first) taking = true;
    if (taking) {
      // The guide's notes stand after a run of three or more blanks.
      const std::size_t note = line.find("   ");
      lines.push_back(note == std::string::npos ? line : line.substr(0, note));
    }
  }
  return lines;
}

// (time, concentration) at the outlet for every step of component k.
std::vector<std::pair<double, double>> observed(const TempDir& dir, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "KORVA%03d.OBS", k);
  return korva::testing::read_observations(dir.file(name));
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  double x = 0.0;
  while (in >> x) v.push_back(x);
  return v;
}

TEST(InputGuideReactive, IonExchangeColumnFollowsChromatographyAndNamesItsFiles) {
  const auto files = guide_blocks("reactive");
  for (const char* name : {"model.nam", "korva_ph.dat", "model.flow", "model.btn", "model.adv",
                           "model.dsp", "model.ssm", "model.gcg"})
    ASSERT_EQ(files.count(name), 1u) << name << " is missing from the guide";
  TempDir dir;
  for (const auto& [name, text] : files) write_file(dir.file(name.c_str()), text);
  fs::copy_file(fs::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat", dir.path() / "korva_datab.dat");
  linkgen::write_description(linkgen::parse_description(files.at("model.flow")),
                             dir.file("model.ftl"));
  const korva::testing::ProgramRun run =
      korva::testing::run_program(korva::testing::korva_program(), dir, "model.nam");
  ASSERT_EQ(run.status, 0) << run.screen;
  EXPECT_NE(run.screen.find("Program completed."), std::string::npos);

  // Cl is a tracer: one pore volume (0.95 m at 0.1 m/d) to the outlet; Ca is held back by
  // the exchanger until it has loaded it: 1 + CEC / (2 [Ca]) pore volumes.
  const double pore_volume = 19 * 0.05 / 0.1;
  EXPECT_NEAR(korva::testing::half_time(observed(dir, 3), 1.2e-3) / pore_volume, 1.0, 0.03);
  EXPECT_NEAR(korva::testing::half_time(observed(dir, 2), 6e-4) / pore_volume, 1.0 + 1.1e-3 / 1.2e-3, 0.05);

  // The exchanger keeps its sites, in the arrays' unit (mol/kgw times porosity).
  const std::vector<double> cax2 = korva::testing::read_numbers(dir.file("KORVA010.ACN"));
  const std::vector<double> nax = korva::testing::read_numbers(dir.file("KORVA011.ACN"));
  ASSERT_EQ(cax2.size(), 60u);  // 20 cells at 3 output times
  ASSERT_EQ(nax.size(), 60u);
  for (std::size_t i = 40 + 1; i < 60; ++i)
    EXPECT_NEAR(2.0 * cax2[i] + nax[i], 3.3e-4, 1e-9) << i;

  // The budget's unit times 1000 kg/m3 is moles: the chloride that came in through cell 1
  // is what 0.03 m3/d at 1.2e-3 mol/kgw bring in 30 days.
  const std::string listing = read_file(dir.file("model.lst"));
  const double cl_in = korva::testing::boundary_masses(listing).at(3).flushed;
  EXPECT_NEAR(cl_in * 1000.0, 0.03 * 1000.0 * 1.2e-3 * 30.0, 0.01 * 1.08);
  // An exchanger's budget is its array value (moles times porosity) times the pore
  // volume: the NaX that calcium replaced is 1.1e-3 mol/kgw in 285 kg of pore water.
  const auto nax_budget = korva::testing::read_mass_summary(dir.file("KORVA011.MAS"));
  ASSERT_FALSE(nax_budget.empty());
  EXPECT_NEAR(nax_budget.back()[1] * 1000.0 / 0.3, 1.1e-3 * 285.0, 1e-6);
  const std::size_t total = listing.rfind("[TOTAL]:");
  ASSERT_NE(total, std::string::npos);
  const std::string line = listing.substr(total, listing.find('\n', total) - total);
  EXPECT_NE(line.find(" MOL/KGW*M3 "), std::string::npos) << line;

  // The files the guide's table names for this run, and its excerpt of kainp.dat.
  for (const char* f : {"korva_input_check.dat", "korva.m", "korva.py", "kainp.dat", "kaout.dat",
                        "kaldera.log", "KORVA001.ACN", "KORVA011.ACN"})
    EXPECT_TRUE(fs::is_regular_file(dir.path() / f)) << f;
  EXPECT_EQ(korva::testing::read_numbers(dir.file("KORVA_OUTPUT_TIMES.ACN")),
            (std::vector<double>{10.0, 20.0, 30.0}));
  const std::vector<std::string> excerpt = guide_excerpt("SOLUTION 2 # [K,I,J] = 1,1,2");
  ASSERT_GT(excerpt.size(), 10u);
  const std::string generated = read_file(dir.file("kainp.dat"));
  std::size_t at = 0;
  for (const std::string& line : excerpt) {
    const std::size_t found = generated.find(line + "\n", at);
    EXPECT_NE(found, std::string::npos) << "guide line \"" << line << "\" is not in kainp.dat";
    if (found != std::string::npos) at = found + line.size();
  }
}

TEST(InputGuideReactive, BatchInputRunsAndDissolvesCalciteAtItsRate) {
  const auto files = guide_blocks("kaldera");
  ASSERT_EQ(files.count("batch.in"), 1u);
  TempDir dir;
  write_file(dir.file("batch.in"), files.at("batch.in"));
  const korva::testing::ProgramRun run = korva::testing::run_program(
      korva::testing::kaldera_program(), dir,
      "batch.in batch.out '" + std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat'");
  ASSERT_EQ(run.status, 0) << run.screen;
  const std::string out = read_file(dir.file("batch.out"));
  EXPECT_EQ(out.find("ERROR"), std::string::npos);
  EXPECT_EQ(out.find("WARNING"), std::string::npos);

  // Columns: pH, Ca, Na, m_CaX2, m_NaX, si_Calcite, k_Calcite, dk_Calcite.
  std::istringstream sel(read_file(dir.file("batch.sel")));
  std::string line;
  std::getline(sel, line);
  ASSERT_NE(line.find("dk_Calcite"), std::string::npos) << line;
  std::vector<std::vector<double>> rows;
  while (std::getline(sel, line)) rows.push_back(numbers(line));
  ASSERT_GE(rows.size(), 6u);
  for (const auto& r : rows) ASSERT_EQ(r.size(), 8u);
  std::vector<std::vector<double>> kinetic;
  double si_before = 0.0;
  for (const auto& r : rows) {
    if (r[6] > 0.0) {
      kinetic.push_back(r);
    } else if (kinetic.empty()) {
      si_before = r[5];
    }
  }
  ASSERT_EQ(kinetic.size(), 4u);
  // Every step reacts from the start: what is left and what dissolved add up to m0 (to
  // the five digits of the table).
  for (const auto& r : kinetic) EXPECT_NEAR(r[6] + r[7], 0.01, 1e-7);
  // The first six hours at the rate of the starting water, PARM(1) (1 - SR).
  const double rate = 1e-9 * (1.0 - std::pow(10.0, si_before));
  EXPECT_NEAR(kinetic[0][7], rate * 21600.0, 0.05 * rate * 21600.0);
  EXPECT_GT(kinetic[3][7], kinetic[0][7]);
  EXPECT_NEAR(rows.back()[5], 0.0, 1e-3);  // the last water in equilibrium with calcite
}

}  // namespace
