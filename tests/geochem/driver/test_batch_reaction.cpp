// Batch reactions on the shipped database: mixtures conserve every element, reaction steps
// add the amounts they give with and without incremental reactions, temperature steps move
// the ion product of water, SAVE and USE carry results between simulations, and a case that
// cannot converge goes through the retries and leaves a dump that runs the case again.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/geochem/driver/batch_run.h"

namespace kaldera {
namespace {

using korva::testing::read_file;

using testing::BatchRun;
using testing::Saved;

// Saved totals are summed from the species of a solution converged to 1e-8.
constexpr double tolerance = 1e-7;

// The published temperature function of the ion product of water.
double log_kw(double tk) {
  return -283.971 - 0.05069842 * tk + 13323.0 / tk + 102.24447 * std::log10(tk) -
         1119669.0 / (tk * tk);
}

TEST(BatchReaction, MixturesConserveEveryElementAndWeighTheIntensiveValues) {
  const std::string solutions =
      "SOLUTION 1\n temp 10\n units mmol/kgw\n Na 4\n Cl 4\n"
      "SOLUTION 2\n temp 30\n units mmol/kgw\n -water 0.5\n Na 2\n Cl 2\n Ca 1\n C(4) 2\nEND\n";
  BatchRun run(solutions + "MIX 1\n 1 0.3\n 2 0.7\nSAVE solution 3\nEND\n", {1, 2, 3});
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.failed, 0) << run.out;
  const Saved &a = run.saved[0], &b = run.saved[1], &mix = run.saved[2];
  ASSERT_TRUE(mix.found);
  for (const char* element : {"Na", "Cl", "Ca", "C"}) {
    SCOPED_TRACE(element);
    const double expected = 0.3 * a.total(element) + 0.7 * b.total(element);
    EXPECT_GT(expected, 0.0);
    EXPECT_NEAR(mix.total(element), expected, tolerance * expected);
  }
  EXPECT_NEAR(mix.mass_water, 0.3 * 1.0 + 0.7 * 0.5, tolerance);
  EXPECT_NEAR(mix.total_h, 0.3 * a.total_h + 0.7 * b.total_h, tolerance * mix.total_h);
  EXPECT_NEAR(mix.total_o, 0.3 * a.total_o + 0.7 * b.total_o, tolerance * mix.total_o);
  EXPECT_NEAR(mix.tc, 0.3 * 10.0 + 0.7 * 30.0, 1e-9);

  // A negative fraction takes its solution out; the intensive values come from the
  // positive part alone.
  BatchRun minus(
      "SOLUTION 1\n temp 10\n units mmol/kgw\n Na 4\n Cl 4\n"
      "SOLUTION 2\n temp 30\n units mmol/kgw\n -water 0.5\n Na 2\n Cl 2\nEND\n"
      "MIX 1\n 1 0.5\n 2 -0.5\nSAVE solution 3\nEND\n",
      {3});
  ASSERT_EQ(minus.status, 0) << minus.out;
  const Saved& m = minus.saved[0];
  ASSERT_TRUE(m.found) << minus.out;
  EXPECT_NEAR(m.total("Na"), 0.5 * 4e-3 - 0.5 * 1e-3, tolerance * 1.5e-3);
  EXPECT_NEAR(m.mass_water, 0.5 - 0.25, tolerance);
  EXPECT_NEAR(m.tc, 10.0, 1e-9);
}

struct StepCase {
  const char* name;
  const char* steps;
  bool incremental;
  std::vector<double> added;  // moles printed per step
  double sodium;              // moles in the saved result
};

TEST(BatchReaction, ReactionStepsAddTheirAmounts) {
  const StepCase cases[] = {
      {"equal increments", "1 mmol in 4 steps", false, {2.5e-4, 5e-4, 7.5e-4, 1e-3}, 1e-3},
      {"equal increments, incremental",
       "1 mmol in 4 steps",
       true,
       {2.5e-4, 2.5e-4, 2.5e-4, 2.5e-4},
       1e-3},
      {"step list", "0.001 2*0.002", false, {1e-3, 2e-3, 2e-3}, 2e-3},
      {"step list, incremental", "0.001 2*0.002", true, {1e-3, 2e-3, 2e-3}, 5e-3},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = std::string(c.incremental ? "INCREMENTAL_REACTIONS true\n" : "") +
                              "SOLUTION 1\nEND\nUSE solution 1\nREACTION 1\n NaCl 1.0\n " +
                              c.steps + "\nSAVE solution 2\nEND\n";
    BatchRun run(input, {1, 2});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.failed, 0) << run.out;
    std::vector<double> printed;
    const std::string label = " moles of the following reaction have been added:";
    for (std::size_t at = run.out.find(label); at != std::string::npos;
         at = run.out.find(label, at + 1))
      printed.push_back(std::stod(run.out.substr(run.out.rfind('\t', at) + 1)));
    ASSERT_EQ(printed.size(), c.added.size()) << run.out;
    for (std::size_t i = 0; i < printed.size(); ++i)
      EXPECT_NEAR(printed[i], c.added[i], 1e-12) << "step " << i + 1;
    EXPECT_NEAR(run.saved[1].total("Na"), c.sodium, tolerance * c.sodium);
    EXPECT_NEAR(run.saved[1].total("Cl"), c.sodium, tolerance * c.sodium);
    // The solution in use is not changed by the reaction; SAVE stored the result.
    EXPECT_EQ(run.saved[0].total("Na"), 0.0);
  }
}

TEST(BatchReaction, EveryStepWritesASelectedOutputRow) {
  BatchRun run(
      "SOLUTION 1\nEND\nSELECTED_OUTPUT\n -file sel.txt\n -totals Na\n -reaction true\n"
      "USE solution 1\nREACTION 1\n NaCl 1\n 1 mmol in 4 steps\nEND\n",
      {});
  ASSERT_EQ(run.status, 0) << run.out;
  std::istringstream rows(read_file("sel.txt"));
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line.substr(0, 1), "#");
  int n = 0;
  while (std::getline(rows, line)) {
    ++n;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    ASSERT_GE(f.size(), 10u) << line;
    // Step, the amount added and the sodium of the step: 0.25 mmol a step, cumulated.
    EXPECT_EQ(std::stoi(f[5]), n);
    EXPECT_NEAR(std::stod(f[8]), 2.5e-4 * n, 1e-9);
    EXPECT_NEAR(std::stod(f[9]), 2.5e-4 * n, 1e-9);
  }
  EXPECT_EQ(n, 4);
}

TEST(BatchReaction, TemperatureStepsGiveTheIonProductOfWaterAtEachStep) {
  BatchRun run("SOLUTION 1\nEND\nUSE solution 1\nREACTION_TEMPERATURE 1\n 25 75 in 3 steps\nEND\n",
               {});
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.failed, 0) << run.out;
  // The initial solution's lines come first.
  std::vector<double> t = run.after("Temperature (deg C)  = ");
  std::vector<double> ph = run.after("pH  = ");
  ASSERT_EQ(t.size(), 4u);
  ASSERT_EQ(ph.size(), 4u);
  const double expected[] = {25.0, 50.0, 75.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(t[i + 1], expected[i], 1e-3);
    EXPECT_NEAR(ph[i + 1], -log_kw(expected[i] + 273.15) / 2.0, 0.01) << expected[i];
  }
}

TEST(BatchReaction, SaveAndUseCarryAResultIntoTheNextSimulation) {
  BatchRun run(
      "SOLUTION 1\n units mmol/kgw\n Na 10\n Cl 10\nEND\n"
      "USE solution 1\nREACTION 1\n NaCl 1\n 2 mmol\nSAVE solution 5\nEND\n"
      "USE solution 5\nREACTION 2\n NaCl 1\n 3 mmol\nSAVE solution 6-7\nEND\n",
      {1, 5, 6, 7});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.failed, 0) << run.out;
  EXPECT_NEAR(run.saved[0].total("Na"), 10e-3, tolerance * 10e-3);
  EXPECT_NEAR(run.saved[1].total("Na"), 12e-3, tolerance * 12e-3);
  EXPECT_NEAR(run.saved[2].total("Na"), 15e-3, tolerance * 15e-3);
  EXPECT_NEAR(run.saved[3].total("Na"), 15e-3, tolerance * 15e-3);
  // NaCl brings no charge: the electrical balance of the start is carried unchanged.
  EXPECT_NEAR(run.saved[2].cb, run.saved[0].cb, 1e-12);
}

TEST(BatchReaction, StepsThatCannotBeAddedAreFailuresNotResults) {
  struct Case {
    const char* name;
    const char* reaction;
    const char* message;
  };
  const Case cases[] = {
      {"negative total", " NaCl 1\n -2 mmol\n", "WARNING: Negative moles in solution for "},
      {"unknown reactant", " Xyz 1\n 1 mmol\n",
       "ERROR: Element or phase not defined in database, Xyz."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchRun run(std::string("SOLUTION 1\n units mmol/kgw\n Na 1\n Cl 1\nEND\nUSE solution 1\n"
                             "REACTION 1\n") +
                     c.reaction + "SAVE solution 2\nEND\n",
                 {2});
    // The engine does not start on an input whose calculations failed.
    EXPECT_GT(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
  }
}

struct RetryCase {
  const char* name;
  const char* knobs;
  bool smaller_step;  // the first retry applies
};

TEST(BatchReaction, FailingCaseRetriesInOrderThenDumpsAndStops) {
  const RetryCase cases[] = {
      {"default steps", " -iterations 1\n", true},
      {"small steps", " -iterations 1\n -step_size 10\n -pe_step_size 5\n", false},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reaction = "USE solution 1\nREACTION 1\n NaCl 1.0\n 0.5\n";
    BatchRun run("SOLUTION 1\n units mmol/kgw\n Na 10\n Cl 10\nEND\nKNOBS\n" +
                     std::string(c.knobs) + reaction + "END\n",
                 {});
    EXPECT_NE(run.status, 0);
    std::vector<std::string> expected = {
        "Trying diagonal scaling ...", "Trying reduced tolerance 1e-016 ...",
        // Each retry changes the settings the call started with, not the last retry's.
        "Trying increased tolerance 1e-014 ...",
        "Trying diagonal scaling and reduced tolerance 1e-016 ...",
        "Trying scaling pure_phase columns 1e-010 ...",
        "Trying scaling pure_phase columns and diagonal scale 1e-010 ...",
        "Trying increased scaling 1e-009 ...",
        "Skipping optimize equations for first 5 iterations ...",
        "Adding inequality to make concentrations greater than zero.",
        "ERROR: Numerical method failed on all combinations of convergence parameters"};
    if (c.smaller_step) {
      expected.insert(expected.begin(), "Trying smaller step size, pe step size 10, 5 ...");
    }
    std::size_t at = 0;
    for (const std::string& text : expected) {
      const std::size_t found = run.out.find(text, at);
      ASSERT_NE(found, std::string::npos) << text << "\n" << run.out;
      at = found + text.size();
    }
    if (!c.smaller_step) {
      EXPECT_EQ(run.out.find("Trying smaller step size"), std::string::npos);
    }

    // The dump holds the case as given: run alone it converges and adds the reaction once.
    const std::string dump = read_file("error.inp");
    ASSERT_NE(dump.find("REACTION 1"), std::string::npos) << dump;
    ASSERT_NE(dump.find("SOLUTION 1"), std::string::npos) << dump;
    BatchRun again(dump + "USE solution 1\nUSE reaction 1\nSAVE solution 9\nEND\n", {9});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.failed, 0) << again.out;
    EXPECT_NEAR(again.saved[0].total("Na"), 10e-3 + 0.5, tolerance * 0.51);
  }
}

}  // namespace
}  // namespace kaldera
