// Batch reactions through the kaldera program: a case that cannot converge ends the run
// with status 1 and leaves "error.inp", which the program runs again to a result.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_files.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const std::string kShippedDatabase = std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat";

TEST(BatchRuns, UnconvergedStepEndsWithStatusOneAndADumpThatRunsAgain) {
  TempDir dir;
  const std::string water = "SOLUTION 1\n units mmol/kgw\n Na 10\n Cl 10\nEND\n";
  write_file(dir.file("in.dat"), water +
                                     "KNOBS\n -iterations 1\nUSE solution 1\nREACTION 1\n"
                                     " NaCl 1.0\n 0.5\nEND\n");
  const korva::testing::ProgramRun failed = korva::testing::run_program(
      korva::testing::kaldera_program(), dir, "in.dat out.txt '" + kShippedDatabase + "'");
  EXPECT_EQ(failed.status, 1) << failed.screen;
  const std::string out = read_file(dir.file("out.txt"));
  EXPECT_NE(out.find("Trying diagonal scaling ..."), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: Numerical method failed on all combinations of convergence "
                     "parameters"),
            std::string::npos)
      << out;
  const std::string dump = read_file(dir.file("error.inp"));
  ASSERT_NE(dump.find("REACTION 1"), std::string::npos) << dump;
  ASSERT_NE(dump.find("SOLUTION 1"), std::string::npos) << dump;

  // Without the crippling knob the dumped case converges: the dump is the case itself.
  write_file(dir.file("again.dat"),
             dump +
                 "USE solution 1\nUSE reaction 1\nSELECTED_OUTPUT\n -file sel.txt\n"
                 " -state false\n -totals Na\nEND\n");
  const korva::testing::ProgramRun again = korva::testing::run_program(
      korva::testing::kaldera_program(), dir, "again.dat again.txt '" + kShippedDatabase + "'");
  EXPECT_EQ(again.status, 0) << again.screen << read_file(dir.file("again.txt"));
  const std::string rows = read_file(dir.file("sel.txt"));
  const std::size_t last = rows.rfind('\n', rows.size() - 2);
  ASSERT_NE(last, std::string::npos) << rows;
  // The last field is sodium: 10 mmol and the 0.5 mol added.
  const std::string row = rows.substr(last + 1);
  const std::size_t end = row.find_last_not_of("\t\n ");
  const std::size_t start = row.find_last_of('\t', end) + 1;
  EXPECT_NEAR(std::stod(row.substr(start, end - start + 1)), 0.51, 1e-6) << rows;
}

// An entity the calculation needs and the input never defined stops the run before any
// convergence retry, naming what is missing; nothing calculated from it is printed.
TEST(BatchRuns, MissingEntityStopsBeforeAnyRetry) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"MIX 1\n 1 0.5\n 10 0.5\n", "Solution 10 not found."},
      {"USE solution 10\nREACTION 1\n NaCl 1\n 0.001\n", "Solution 10 not found."},
      {"USE mix 4\nUSE solution 1\n", "MIX 4 not found."},
      {"USE solution 1\nUSE equilibrium_phases 9\n", "PP_ASSEMBLAGE 9 not found."},
      {"USE solution 1\nUSE reaction 9\n", "REACTION 9 not found."},
      {"USE solution 1\nUSE exchange 9\n", "EXCHANGE 9 not found."},
      {"USE solution 1\nUSE surface 9\n", "SURFACE 9 not found."},
      {"USE solution 1\nUSE reaction_temperature 9\n", "TEMPERATURE 9 not found."},
      {"USE solution 1\nUSE gas_phase 9\n", "GAS_PHASE 9 not found."},
      {"USE solution 1\nUSE solid_solutions 9\n", "Solid-solution Assemblage 9 not found."},
      {"USE solution 1\nUSE kinetics 9\n", "KINETICS 9 not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    write_file(dir.file("in.dat"), "SOLUTION 1\n units mmol/kgw\n Na 10\n Cl 10\nEND\n" +
                                       std::string(c.input) + "END\n");
    const korva::testing::ProgramRun run = korva::testing::run_program(
        korva::testing::kaldera_program(), dir, "in.dat out.txt '" + kShippedDatabase + "'");
    EXPECT_NE(run.status, 0) << run.screen;
    const std::string out = read_file(dir.file("out.txt"));
    EXPECT_NE(out.find(std::string("ERROR: ") + c.message), std::string::npos) << out;
    EXPECT_EQ(out.find("Numerical method failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    EXPECT_EQ(out.find("Reaction step 1."), std::string::npos) << out;
  }
}

}  // namespace
