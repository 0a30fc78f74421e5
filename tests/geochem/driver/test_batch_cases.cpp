// Whole batch-reaction inputs on the shipped database: textbook mineral equilibria, the
// Gaines-Thomas laws and surface mass-action laws recomputed from the selected-output file,
// conservation of every element between water, phases, exchanger and surface at every step,
// incremental steps against one cumulated step, and the input checks of step counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/geochem/driver/batch_run.h"

namespace kaldera {
namespace {

using korva::testing::read_file;
using testing::BatchRun;

// The selected-output file: its heading row and one row of numbers per calculation.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  std::string problem;  // empty when every row is a row of numbers under the heading

  explicit Table(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) {
      problem = "no heading row";
      return;
    }
    for (const std::string& f : fields(line)) names.push_back(trimmed(f));
    // The heading starts with "#", a place the data rows do not have.
    if (names.empty() || names[0] != "#") problem = "heading does not start with #: " + line;
    if (!names.empty()) names.erase(names.begin());
    while (std::getline(lines, line)) {
      std::vector<double> row;
      for (const std::string& f : fields(line)) {
        const std::string t = trimmed(f);
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        // What a whitespace-delimited numeric reader would refuse.
        if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v))
          problem = "not a number: '" + f + "' in " + line;
        row.push_back(v);
      }
      if (row.size() != names.size())
        problem = "row of " + std::to_string(row.size()) + " fields under " +
                  std::to_string(names.size()) + " headings: " + line;
      rows.push_back(row);
    }
  }
  // Every field is followed by a tab; the last is not an empty column.
  static std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    return f;
  }
  static std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
  }
  double at(std::size_t row, const std::string& name) const {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return rows.at(row).at(k);
    ADD_FAILURE() << "no column " << name;
    return 0.0;
  }
};

// High precision, no text column: every field of the file reads as a number.
const char* const kSelected =
    "SELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n -state false\n -water true\n";

// A run whose selected-output file is read back.
struct SelectedRun : BatchRun {
  Table t;
  SelectedRun(const std::string& input, std::vector<int> keep = {})
      : BatchRun(input, std::move(keep)), t(read_file(dir.file("sel.txt"))) {}
  // Empty when the run ended well, calculated everything and wrote a table of numbers.
  std::string failure() const {
    if (status != 0 || failed != 0) return out;
    return t.problem;
  }
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ------------------------------------------------------------------ pure phases

struct MineralCase {
  const char* name;
  const char* phases;
  double ph, ph_tolerance;  // the textbook value
  double ca_low, ca_high;   // mol/kgw
  const char* phase;        // the phase whose SI is its target
  double si;                // target saturation index
  bool all_dissolved;       // the phase is used up
  const char* anion;        // element that came with the calcium only from the phase
};

TEST(BatchCases, MineralEquilibriaOfTheTextbooks) {
  const MineralCase cases[] = {
      // Closed system: pH 9.9, Ca about 0.12 mM.
      {"calcite, closed", "Calcite 0 10\n", 9.91, 0.01, 0.10e-3, 0.13e-3, "Calcite", 0.0, false,
       "C"},
      // Open to the atmosphere: pH 8.3, Ca 0.49 mM.
      {"calcite, CO2(g) -3.5", "Calcite 0 10\nCO2(g) -3.5 10\n", 8.28, 0.01, 0.485e-3, 0.495e-3,
       "Calcite", 0.0, false, nullptr},
      {"gypsum", "Gypsum 0 10\n", -1.0, 0.0, 15e-3, 16.5e-3, "Gypsum", 0.0, false, "S"},
      // A target above saturation: calcite dissolves on until the water holds that much.
      {"calcite, SI 0.7", "Calcite 0.7 10\n", -1.0, 0.0, 0.13e-3, 1.0, "Calcite", 0.7, false, "C"},
      // Below its target, a phase absent from the water dissolves just to the target.
      {"calcite, SI -2", "Calcite -2 10\n", -1.0, 0.0, 1e-6, 0.10e-3, "Calcite", -2.0, false, "C"},
      // Too little to saturate: all of it dissolves and the phase is gone.
      {"gypsum used up", "Gypsum 0 0.001\n", -1.0, 0.0, 0.999e-3, 1.001e-3, "Gypsum", 0.0, true,
       "S"},
  };
  for (const MineralCase& c : cases) {
    SCOPED_TRACE(c.name);
    SelectedRun run(std::string("SOLUTION 1\nEND\n") + kSelected +
                        " -totals Ca C S\n -equilibrium_phases Calcite Gypsum CO2(g)\n"
                        " -saturation_indices Calcite Gypsum CO2(g)\n"
                        "USE solution 1\nEQUILIBRIUM_PHASES 1\n" +
                        c.phases + "SAVE solution 2\nSAVE equilibrium_phases 2\nEND\n",
                    {2});
    ASSERT_EQ(run.failure(), "");
    const Table& t = run.t;
    ASSERT_EQ(t.rows.size(), 1u);
    const double water = t.at(0, "mass_H2O");
    const double ca = t.at(0, "Ca");
    if (c.ph > 0.0) {
      EXPECT_NEAR(t.at(0, "pH"), c.ph, c.ph_tolerance);
    }
    EXPECT_GE(ca, c.ca_low);
    EXPECT_LE(ca, c.ca_high);
    const std::string phase = c.phase;
    const double moved = -t.at(0, "d_" + phase);  // moles dissolved
    if (c.all_dissolved) {
      EXPECT_EQ(t.at(0, phase), 0.0);
      EXPECT_NEAR(moved, 0.001, 1e-15);
      EXPECT_LT(t.at(0, "si_" + phase), -0.1);
    } else {
      EXPECT_NEAR(t.at(0, "si_" + phase), c.si, 1e-8);
      EXPECT_GT(t.at(0, phase), 0.0);
    }
    // Every mole of calcium in the water came out of the phase, and with it its anion.
    EXPECT_NEAR(ca * water, moved, 1e-9 * moved);
    if (c.anion != nullptr) {
      EXPECT_NEAR(t.at(0, c.anion) * water, moved, 1e-9 * moved);
    }
    // The saved solution is the result of the step.
    EXPECT_NEAR(run.saved[0].total("Ca"), ca * water, 1e-9 * moved);
    // The phase block of the step lists the phase.
    EXPECT_NE(run.out.find("Phase assemblage"), std::string::npos);
  }
}

TEST(BatchCases, PhaseChangeOfEveryStepCountsTheTraceItReleased) {
  // From the second step the model is reused; the trace of carbon the calcite releases at
  // assembly is part of its change in every step alike.
  SelectedRun run(std::string("SOLUTION 1\n units mmol/kgw\n Na 10\n Cl 10\nEND\n") + kSelected +
                  " -totals Ca C\n -equilibrium_phases Calcite\nUSE solution 1\n"
                  "EQUILIBRIUM_PHASES 1\n Calcite 0 0.01\nREACTION 1\n HCl 1\n"
                  " 0.5 mmol in 3 steps\nEND\n");
  ASSERT_EQ(run.failure(), "");
  ASSERT_EQ(run.t.rows.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE("step " + std::to_string(r + 1));
    const double w = run.t.at(r, "mass_H2O");
    const double dissolved = -run.t.at(r, "d_Calcite");
    EXPECT_NEAR(run.t.at(r, "Ca") * w, dissolved, 1e-12 * dissolved);
    EXPECT_NEAR(run.t.at(r, "C") * w, dissolved, 1e-12 * dissolved);
    EXPECT_NEAR(run.t.at(r, "Calcite") + dissolved, 0.01, 1e-15);
  }
}

// ------------------------------------------------------------------ exchange

// The Gaines-Thomas laws of the shipped database: log K of the exchange half-reactions
// with Na+ as reference.
constexpr double kLogKCa = 0.80;
constexpr double kLogKK = 0.70;
constexpr double kCec = 0.01;  // moles of X

const char* const kExchangeWater =
    "SOLUTION 1\n units mmol/kgw\n pH 7 charge\n Na 2\n K 0.5\n Cl 2.5\n"
    "EXCHANGE 1\n NaX 0.01\nEND\n";
const char* const kExchangeColumns =
    " -totals Na K Ca Cl X\n -molalities NaX KX CaX2\n -activities Na+ K+ Ca+2\n";

// Each row: the fractions satisfy both mass-action laws and add up to the capacity, and
// every element is shared between water and exchanger in the amounts the system holds.
void expect_exchange_rows(const Table& t, const std::vector<double>& calcium_added) {
  ASSERT_EQ(t.rows.size(), calcium_added.size());
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r + 1));
    const double w = t.at(r, "mass_H2O");
    const double na = t.at(r, "m_NaX") * w / kCec;
    const double k = t.at(r, "m_KX") * w / kCec;
    const double ca = 2.0 * t.at(r, "m_CaX2") * w / kCec;
    EXPECT_NEAR(na + k + ca, 1.0, 1e-10);
    EXPECT_NEAR(
        std::log10(ca) - 2.0 * std::log10(na) - t.at(r, "la_Ca+2") + 2.0 * t.at(r, "la_Na+"),
        kLogKCa, 1e-8);
    EXPECT_NEAR(std::log10(k) - std::log10(na) - t.at(r, "la_K+") + t.at(r, "la_Na+"), kLogKK,
                1e-8);
    EXPECT_NEAR(t.at(r, "X") * w, kCec, 1e-12);
    EXPECT_NEAR(t.at(r, "Na") * w + na * kCec, 2e-3 + kCec, 1e-12);
    EXPECT_NEAR(t.at(r, "K") * w + k * kCec, 0.5e-3, 1e-12);
    EXPECT_NEAR(t.at(r, "Ca") * w + ca * kCec / 2.0, calcium_added[r], 1e-12);
    EXPECT_NEAR(t.at(r, "Cl") * w, 2.5e-3 + 2.0 * calcium_added[r], 1e-12);
  }
}

TEST(BatchCases, ExchangerFollowsGainesThomasAtEveryStepAndIsSaved) {
  SelectedRun run(std::string(kExchangeWater) + kSelected + kExchangeColumns +
                  "USE solution 1\nUSE exchange 1\nREACTION 1\n CaCl2 1\n 3 mmol in 3 steps\n"
                  "SAVE solution 2\nSAVE exchange 2\nEND\n"
                  // The saved pair is at equilibrium already: nothing moves.
                  "USE solution 2\nUSE exchange 2\nEND\n");
  ASSERT_EQ(run.failure(), "");
  const Table& t = run.t;
  expect_exchange_rows(t, {1e-3, 2e-3, 3e-3, 3e-3});
  for (const char* column : {"m_NaX", "m_KX", "m_CaX2", "Ca", "pH"})
    EXPECT_NEAR(t.at(3, column), t.at(2, column), 1e-9 * std::fabs(t.at(2, column))) << column;
  // One exchange block per step, one for the reuse, and one for the batch reaction of the
  // first simulation (a solution and an exchanger defined together react), with the user's
  // numbers.
  EXPECT_EQ(count_of(run.out, "Exchange composition"), 5u);
  // The last block prints moles, equivalents and equivalent fractions of each species.
  const std::size_t block = run.out.rfind("Exchange composition");
  for (const auto& [species, sites] : {std::pair{"NaX", 1.0}, {"KX", 1.0}, {"CaX2", 2.0}}) {
    SCOPED_TRACE(species);
    const std::size_t at = run.out.find("\t" + std::string(species) + " ", block);
    ASSERT_NE(at, std::string::npos) << run.out.substr(block);
    std::istringstream line(run.out.substr(at + 1, run.out.find('\n', at) - at - 1));
    std::string name;
    double moles = 0.0, equivalents = 0.0, fraction = 0.0;
    line >> name >> moles >> equivalents >> fraction;
    const double expected = t.at(3, "m_" + std::string(species)) * t.at(3, "mass_H2O");
    // Three decimals in print.
    EXPECT_NEAR(moles, expected, 5e-4 * expected);
    EXPECT_NEAR(equivalents, sites * expected, 5e-4 * sites * expected);
    EXPECT_NEAR(fraction, sites * expected / kCec, 5e-4 * sites * expected / kCec);
  }
  EXPECT_NE(run.out.find("Using exchange 1."), std::string::npos);
  EXPECT_NE(run.out.find("Using exchange 2."), std::string::npos);
  EXPECT_EQ(run.out.find("Using exchange -1."), std::string::npos);
}

TEST(BatchCases, IncrementalExchangeStepsEndWhereOneCumulatedStepEnds) {
  const std::string reaction =
      "USE solution 1\nUSE exchange 1\nREACTION 1\n CaCl2 1\n 3 mmol in 3 steps\nEND\n";
  SelectedRun whole(std::string(kExchangeWater) + kSelected + kExchangeColumns + reaction);
  SelectedRun steps(std::string("INCREMENTAL_REACTIONS true\n") + kExchangeWater + kSelected +
                    kExchangeColumns + reaction);
  ASSERT_EQ(whole.failure(), "");
  ASSERT_EQ(steps.failure(), "");
  const Table &a = whole.t, &b = steps.t;
  // Each increment starts from the exchanger the step before left.
  expect_exchange_rows(b, {1e-3, 2e-3, 3e-3});
  for (std::size_t r = 0; r < 3; ++r)
    for (const char* column : {"m_NaX", "m_KX", "m_CaX2", "Ca", "Na", "pH"})
      EXPECT_NEAR(b.at(r, column), a.at(r, column), 1e-7 * std::fabs(a.at(r, column)))
          << column << " row " << r + 1;
}

TEST(BatchCases, ExchangerTiedToAPhaseShrinksWithIt) {
  // Sites on calcite, 0.1 CaX2 per CaCO3: as CO2 dissolves calcite the sites go with it.
  SelectedRun run(std::string("SOLUTION 1\nEQUILIBRIUM_PHASES 1\n Calcite 0 0.003\n"
                              " CO2(g) -1.5 10\nEXCHANGE 1\n CaX2 Calcite 0.1\nEND\n") +
                  kSelected +
                  " -totals Ca X\n -molalities CaX2\n -equilibrium_phases Calcite\n"
                  "USE solution 1\nUSE equilibrium_phases 1\nUSE exchange 1\n"
                  "SAVE exchange 2\nEND\n");
  ASSERT_EQ(run.failure(), "");
  EXPECT_EQ(run.out.find("Resetting number of sites"), std::string::npos) << run.out;
  const Table& t = run.t;
  ASSERT_EQ(t.rows.size(), 1u);
  const double w = t.at(0, "mass_H2O");
  const double calcite = t.at(0, "Calcite");
  ASSERT_GT(calcite, 0.0);
  ASSERT_LT(calcite, 0.003 - 1e-4);  // a good part dissolved
  // The phase's trace release for its absent carbon (1e-10 mol) does not move the sites.
  EXPECT_NEAR(t.at(0, "m_CaX2") * w, 0.1 * calcite, 0.1 * 1.01e-10);
  EXPECT_NEAR(t.at(0, "X") * w, 0.2 * calcite, 0.2 * 1.01e-10);
  // The calcium on the sites is part of the phase's formula: what left the calcite, sites
  // and all, is in the water.
  EXPECT_NEAR(t.at(0, "Ca") * w + calcite, 0.003, 1e-12);
  // The printed block names the relation.
  EXPECT_NE(run.out.find("[0.1 (mol X)/(mol Calcite)]"), std::string::npos) << run.out;
}

// An exchanger saved beside 0.01 mol of its phase, then used with an assemblage of 0.02
// mol: its sites follow the phase of the calculation, whether the model of the step before
// is reused or, after a calculation of another water in between, built anew.
TEST(BatchCases, ExchangerTiedToAPhaseFollowsAnotherAssemblageOfIt) {
  const std::string first = std::string(kSelected) +
                            " -totals Na X\n -equilibrium_phases Goethite\n"
                            "SOLUTION 1\n units mmol/kgw\n pH 7 charge\n Na 1\n Cl 1\n"
                            "EQUILIBRIUM_PHASES 1\n Goethite 0 0.01\n"
                            "EXCHANGE 1\n X Goethite equilibrium_phase 0.1\n -equilibrate 1\nEND\n"
                            "USE solution 1\nUSE equilibrium_phases 1\nUSE exchange 1\n"
                            "SAVE solution 2\nSAVE exchange 2\nEND\n";
  const std::string last =
      "EQUILIBRIUM_PHASES 3\n Goethite 0 0.02\nUSE solution 2\nUSE exchange 2\n"
      "USE equilibrium_phases 3\nEND\n";
  const std::string other_water =
      "SOLUTION 9\n units mmol/kgw\n K 1\n Br 1\nEND\nUSE solution 9\nEND\n";
  std::vector<double> sites, goethite;
  for (const std::string& input : {first + last, first + other_water + last}) {
    SelectedRun run(input);
    ASSERT_EQ(run.failure(), "");
    const Table& t = run.t;
    const std::size_t r = t.rows.size() - 1;
    const double w = t.at(r, "mass_H2O");
    sites.push_back(t.at(r, "X") * w);
    goethite.push_back(t.at(r, "Goethite"));
    EXPECT_NEAR(sites.back(), 0.1 * goethite.back(), 1e-12);
    EXPECT_GT(goethite.back(), 0.019);
    EXPECT_NE(run.out.find("Resetting number of sites in exchanger X-"), std::string::npos);
  }
  EXPECT_NEAR(sites[0], sites[1], 1e-12);
  EXPECT_NEAR(goethite[0], goethite[1], 1e-12);
}

TEST(BatchCases, ExchangerTiedToAKineticReactantShrinksWithIt) {
  // 0.1 CaX2 per mole of a reactant of calcite's formula, reacted at a constant rate.
  SelectedRun run(std::string("RATES\nCalcite_k\n -start\n 10 rate = 1e-7\n"
                              " 20 save rate * time\n -end\n"
                              "SOLUTION 1\n units mmol/kgw\n Na 1\n Cl 1\nEND\n"
                              "INCREMENTAL_REACTIONS true\nKINETICS 1\nCalcite_k\n"
                              " -formula CaCO3 1\n -m 0.001\n -steps 1000 1000\n"
                              "EXCHANGE 1\n CaX2 Calcite_k kinetic 0.1\n") +
                  kSelected +
                  " -totals Ca Na X\n -molalities CaX2 NaX\n -kinetic_reactants Calcite_k\n"
                  "USE solution 1\nEND\n");
  ASSERT_EQ(run.failure(), "");
  const Table& t = run.t;
  ASSERT_EQ(t.rows.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    SCOPED_TRACE("step " + std::to_string(r + 1));
    const double w = t.at(r, "mass_H2O");
    const double m = t.at(r, "k_Calcite_k");
    EXPECT_NEAR(m, 1e-3 - 1e-4 * static_cast<double>(r + 1), 1e-12);
    // The sites follow the reactant (a trace of sites stays with the reacted part).
    EXPECT_NEAR(t.at(r, "X") * w, 0.2 * m, 1e-9);
    // The reactant's formula holds its sites' calcium, as a phase's does.
    EXPECT_NEAR(t.at(r, "Ca") * w + t.at(r, "m_CaX2") * w + 0.9 * m, 1e-3, 1e-12);
    EXPECT_NEAR((t.at(r, "Na") + t.at(r, "m_NaX")) * w, 1e-3, 1e-12);
  }
}

// ------------------------------------------------------------------ surface

TEST(BatchCases, SurfaceWithoutElectrostaticsKeepsItsSitesAndMassAction) {
  // log K of the weak sites: protonation 7.29, deprotonation -8.93.
  SelectedRun run(std::string("SOLUTION 1\n units mmol/kgw\n pH 7\n Na 10\n Cl 10 charge\n"
                              "SURFACE 1\n -no_edl\n -equilibrate 1\n Feox_wOH 1e-3 600 1\nEND\n") +
                  kSelected +
                  " -totals Cl\n -molalities Feox_wOH Feox_wOH2+ Feox_wO-\n -activities H+\n"
                  "USE solution 1\nUSE surface 1\nREACTION 1\n HCl 1\n 0.5 mmol in 2 steps\n"
                  "SAVE surface 2\nEND\n");
  ASSERT_EQ(run.failure(), "");
  const Table& t = run.t;
  ASSERT_EQ(t.rows.size(), 2u);
  double last_ph = 99.0;
  for (std::size_t r = 0; r < 2; ++r) {
    SCOPED_TRACE("step " + std::to_string(r + 1));
    const double w = t.at(r, "mass_H2O");
    const double oh = t.at(r, "m_Feox_wOH"), oh2 = t.at(r, "m_Feox_wOH2+"),
                 o = t.at(r, "m_Feox_wO-");
    EXPECT_NEAR((oh + oh2 + o) * w, 1e-3, 1e-12);
    EXPECT_NEAR(std::log10(oh2 / oh) - t.at(r, "la_H+"), 7.29, 1e-8);
    EXPECT_NEAR(std::log10(o / oh) + t.at(r, "la_H+"), -8.93, 1e-8);
    // The acid protonates the sites and lowers the pH step by step.
    EXPECT_LT(t.at(r, "pH"), last_ph);
    last_ph = t.at(r, "pH");
  }
  // Two steps, and the batch reaction of the first simulation.
  EXPECT_EQ(count_of(run.out, "Surface composition"), 3u);
}

TEST(BatchCases, SurfaceExchangerAndCalciteShareTheCalciumThatDissolves) {
  // A double-layer surface and an exchanger, both first equilibrated with the NaCl water,
  // react with calcite while acid is added.
  SelectedRun run(std::string("SOLUTION 1\n units mmol/kgw\n pH 7\n Na 10\n Cl 10 charge\n"
                              "SURFACE 1\n -equilibrate 1\n Feox_wOH 1e-3 600 1\n"
                              " Feox_sOH 2.5e-5\nEXCHANGE 1\n -equilibrate 1\n X 0.01\nEND\n") +
                      kSelected +
                      " -totals Ca Na Cl\n -molalities Feox_wOH Feox_wOH2+ Feox_wO- Feox_wOCa+"
                      " Feox_sOH Feox_sOH2+ Feox_sO- Feox_sOHCa+2 CaX2 NaX\n"
                      " -equilibrium_phases Calcite\n"
                      "USE solution 1\nUSE surface 1\nUSE exchange 1\n"
                      "EQUILIBRIUM_PHASES 1\n Calcite 0 0.01\nREACTION 1\n HCl 1\n"
                      " 0.5 mmol in 2 steps\nEND\n",
                  {1});
  ASSERT_EQ(run.failure(), "");
  const Table& t = run.t;
  ASSERT_EQ(t.rows.size(), 2u);
  // The chloride of the water as its charge balance set it.
  const double chloride = run.saved[0].total("Cl");
  for (std::size_t r = 0; r < 2; ++r) {
    SCOPED_TRACE("step " + std::to_string(r + 1));
    const double w = t.at(r, "mass_H2O");
    const auto moles = [&](const char* column) { return t.at(r, column) * w; };
    const double dissolved = -t.at(r, "d_Calcite");
    ASSERT_GT(dissolved, 1e-4);
    EXPECT_NEAR(moles("Ca") + moles("m_CaX2") + moles("m_Feox_wOCa+") + moles("m_Feox_sOHCa+2"),
                dissolved, 1e-9 * dissolved);
    // The sodium the exchanger took from the water at first is shared out again.
    EXPECT_NEAR(moles("Na") + moles("m_NaX"), 10e-3 + kCec, 1e-12);
    EXPECT_NEAR(moles("m_NaX") + 2.0 * moles("m_CaX2"), kCec, 1e-12);
    EXPECT_NEAR(
        moles("m_Feox_wOH") + moles("m_Feox_wOH2+") + moles("m_Feox_wO-") + moles("m_Feox_wOCa+"),
        1e-3, 1e-12);
    EXPECT_NEAR(
        moles("m_Feox_sOH") + moles("m_Feox_sOH2+") + moles("m_Feox_sO-") + moles("m_Feox_sOHCa+2"),
        2.5e-5, 1e-14);
    EXPECT_NEAR(moles("Cl"), chloride + 0.25e-3 * static_cast<double>(r + 1), 1e-12);
  }
}

// The water of a diffuse layer of fixed thickness is specific area x grams x thickness x
// 1000 kg: 600 m2/g x 0.09 g x 1e-8 m = 5.4e-4 kg, for the integrated layer as for the
// Donnan one; a layer holding water holds every ion of the water, none negatively.
TEST(BatchCases, DiffuseLayerOfAThicknessHoldsItsWater) {
  for (const char* form : {" -diffuse_layer 1e-8\n", " -donnan 1e-8\n"}) {
    SCOPED_TRACE(form);
    double water = -1.0, sodium = -1.0;
    BatchRun run(std::string("SOLUTION 1\n units mmol/kgw\n pH 6.0\n Na 100\n Cl 100 charge\n"
                             "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n -equilibrate 1\n") +
                     form + "END\n",
                 {}, [&](Engine& e) {
                   const surface* s = find_surface(e, 1, nullptr);
                   if (s == nullptr || s->charge.empty()) return;
                   water = s->charge[0].mass_water;
                   for (const elt_list& q : s->charge[0].diffuse_layer_totals)
                     if (q.elt != nullptr && q.elt->name != nullptr && *q.elt->name == "Na")
                       sodium = q.coef;
                 });
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NEAR(water, 600.0 * 0.09 * 1e-8 * 1000.0, 1e-15);
    // At least the sodium of the layer's water itself, less what the positive surface
    // repels; never below zero.
    EXPECT_GT(sodium, 0.0);
  }
}

// A Donnan layer on sites of a phase that dissolves: its area and with it its water follow
// what is left of the phase, 5e4 m2/mol x moles x 1e-8 m x 1000.
TEST(BatchCases, DonnanLayerWaterFollowsTheDissolvingPhase) {
  double water = -1.0, goethite = -1.0, grams = -1.0;
  BatchRun run(
      "SOLUTION 1\n units mmol/kgw\n pH 1 charge\n Na 1\n Cl 100\n"
      "EQUILIBRIUM_PHASES 1\n Goethite 0 1e-3\n"
      "SURFACE 1\n Feox_wOH Goethite equilibrium_phase 0.1 5e4\n -donnan 1e-8\n"
      "SAVE surface 2\nSAVE equilibrium_phases 2\nEND\n",
      {}, [&](Engine& e) {
        const surface* s = find_surface(e, 2, nullptr);
        int index = 0;
        const pp_assemblage* pp = find_pp_assemblage(e, 2, &index);
        if (s == nullptr || s->charge.empty() || pp == nullptr || pp->pure_phases.empty()) return;
        water = s->charge[0].mass_water;
        grams = s->charge[0].grams;
        goethite = pp->pure_phases[0].moles;
      });
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.failed, 0);
  // A good part of the phase dissolved, not all of it.
  EXPECT_GT(goethite, 1e-4);
  EXPECT_LT(goethite, 0.8e-3);
  EXPECT_NEAR(grams, goethite, 1e-12);
  EXPECT_NEAR(water, 5e4 * goethite * 1e-8 * 1000.0, 1e-12);
}

// ------------------------------------------------------------------ isotopes

// A reaction after an initial solution given a delta 13C, in the same simulation and in
// the next: the isotope stays one total of its own and carbon is conserved. Its moles
// are those of the delta, n13 = C f / (1 + f) with f = (delta / 1000 + 1) x standard.
TEST(BatchCases, ReactionsAfterAnInitialSolutionWithIsotopesKeepTheirCarbon) {
  const std::string input =
      "SOLUTION_MASTER_SPECIES\n [13C] [13C]O3-2 0 13 13\n"
      "SOLUTION_SPECIES\n [13C]O3-2 = [13C]O3-2\n -log_k 0\n"
      "ISOTOPES\n C\n -isotope [13C] permil 0.0111802\n"
      "SOLUTION 1\n units mmol/kgw\n pH 7\n Na 4\n C 4\n [13C] -10\n"
      "REACTION 1\n NaCl 1\n 0.001\nSAVE solution 2\nEND\n"
      "USE solution 2\nREACTION 1\n NaCl 1\n 0.001\nSAVE solution 3\nEND\n";
  BatchRun run(input, {2, 3});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.failed, 0);
  const double f = (-10.0 / 1000.0 + 1.0) * 0.0111802;
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k + 2);
    const testing::Saved& s = run.saved[k];
    ASSERT_TRUE(s.found);
    EXPECT_NEAR(s.total("[13C]"), 4e-3 * f / (1.0 + f), 1e-12);
    EXPECT_NEAR(s.total("C") + s.total("[13C]"), 4e-3, 1e-12);
    EXPECT_NEAR(s.total("Na"), 4e-3 + 1e-3 * static_cast<double>(k + 1), 1e-12);
  }
}

// ------------------------------------------------------------------ step counts

// A surface reacted again with the very water it was equilibrated with changes nothing:
// the charge it carries enters the charge balance with it. For every electrostatic form,
// once after the initial surface calculation and once after a batch step saved both.
TEST(BatchCases, SurfaceReactedWithItsOwnWaterChangesNothing) {
  const char* const forms[] = {"", " -no_edl\n", " -donnan\n", " -diffuse_layer\n"};
  const std::string water = std::string(kSelected) + " -totals Zn Na Cl H(0)\n" +
                            "SOLUTION 1\n units mmol/kgw\n pH 6.0\n Zn 0.001\n Na 100\n"
                            " Cl 100 charge\n";
  for (const char* form : forms) {
    const std::string surface =
        std::string("SURFACE 1\n Feox_sOH 5e-6 600 0.09\n Feox_wOH 2e-4\n -equilibrate 1\n") + form;
    const struct {
      const char* name;
      bool step;
      std::string input;
    } paths[] = {
        {"initial surface", false, water + surface + "END\nUSE solution 1\nUSE surface 1\nEND\n"},
        {"saved after a step", true,
         water + surface +
             "END\nUSE solution 1\nUSE surface 1\nREACTION 1\n NaCl 1\n 0.001\n"
             "SAVE solution 2\nSAVE surface 2\nEND\nUSE solution 2\nUSE surface 2\nEND\n"},
    };
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(form) + path.name);
      SelectedRun run(path.input);
      ASSERT_EQ(run.failure(), "");
      const Table& t = run.t;
      // Every calculation after the initial solution (which the initial surface leaves as
      // it is) reacts the same state again; after a step, the step's result is the state.
      ASSERT_GE(t.rows.size(), 3u);
      const std::size_t a = path.step ? t.rows.size() - 2 : 0;
      for (std::size_t b = a + 1; b < t.rows.size(); ++b) {
        EXPECT_NEAR(t.at(b, "pH"), t.at(a, "pH"), 1e-9) << b;
        for (const char* e : {"Zn", "Na", "Cl"}) {
          EXPECT_NEAR(t.at(b, e), t.at(a, e), 1e-9 * t.at(a, e)) << e << " " << b;
        }
      }
      const std::size_t b = t.rows.size() - 1;
      // No hydrogen gas made from nothing.
      EXPECT_LT(std::fabs(t.at(b, "H(0)")), 1e-12);
    }
  }
}

TEST(BatchCases, StepCountsARunCouldNotCalculateAreInputErrors) {
  struct Case {
    const char* name;
    const char* block;
    const char* message;
  };
  const Case cases[] = {
      {"repeat", "REACTION 1\n NaCl 1\n 1000000000*0.1\n",
       "Too many REACTION steps, 1000000000; at most 100000 steps can be calculated in one "
       "batch reaction."},
      {"list beyond the cap", "REACTION 1\n NaCl 1\n 100000*1e-6 0.1\n",
       "Too many REACTION steps, 100001; at most 100000 steps"},
      {"equal increments", "REACTION 1\n NaCl 1\n 1 mmol in 2000000000 steps\n",
       "Too many REACTION steps, 2000000000; at most 100000 steps"},
      {"increments past an int", "REACTION 1\n NaCl 1\n 1 mmol in 9999999999 steps\n",
       "Expecting positive number for number of equal increments to add."},
      {"negative increments", "REACTION 1\n NaCl 1\n 1 mmol in -3 steps\n",
       "Expecting positive number for number of equal increments to add."},
      {"temperature increments", "REACTION_TEMPERATURE 1\n 25 30 in 1000000 steps\n",
       "Too many reaction steps, 1000000; at most 100000 steps can be calculated in one batch "
       "reaction."},
      {"kinetic repeat", "KINETICS 1\nA\n -formula NaCl\n -steps 1000000000*100\n",
       "Too many KINETICS time steps, 1000000000; at most 100000 steps"},
      {"kinetic increments", "KINETICS 1\nA\n -formula NaCl\n -steps 100 in 1000000 steps\n",
       "Too many reaction steps, 1000000; at most 100000 steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchRun run(std::string("RATES\nA\n -start\n 10 save 0\n -end\nSOLUTION 1\nEND\n"
                             "USE solution 1\n") +
                     c.block + "END\n",
                 {});
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    // Nothing was calculated for the refused input.
    EXPECT_EQ(run.out.find("Reaction step 1."), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace kaldera
