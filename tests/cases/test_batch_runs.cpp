// Batch reactions through the kaldera program: a case that cannot converge ends the run
// with status 1 and leaves "error.inp", which the program runs again to a result; an
// entity the case needs and lacks stops it before any calculation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_files.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

// Goes on the command line between single quotes, so that a source path containing a space still
// reaches the program as one argument.
const std::string kShippedDatabase = std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat";

TEST(BatchRuns, UnconvergedStepEndsWithStatusOneAndADumpThatRunsAgain) {
  TempDir dir;
  // The water closes with its own END, so it is computed as a separate simulation before the KNOBS
  // block below can spoil it. What then fails is the reaction, not the initial solution.
  const std::string water = "SOLUTION 1\n units mmol/kgw\n Na 10\n Cl 10\nEND\n";
  // A single iteration is too few for the large salt addition: 0.5 steps of 1.0 NaCl bring 0.5 mol
  // into a 10 mmol water.
  write_file(dir.file("in.dat"), water +
                                     "KNOBS\n -iterations 1\nUSE solution 1\nREACTION 1\n"
                                     " NaCl 1.0\n 0.5\nEND\n");
  const korva::testing::ProgramRun failed = korva::testing::run_program(
      korva::testing::kaldera_program(), dir, "in.dat out.txt '" + kShippedDatabase + "'");
  EXPECT_EQ(failed.status, 1) << failed.screen;
  const std::string out = read_file(dir.file("out.txt"));
  // The program must have worked through its fallback settings before giving up; this message
  // shows that at least one of them was tried.
  EXPECT_NE(out.find("Trying diagonal scaling ..."), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: Numerical method failed on all combinations of convergence "
                     "parameters"),
            std::string::npos)
      << out;
  const std::string dump = read_file(dir.file("error.inp"));
  // Both blocks are required, because the second input refers to them by number with USE. Without
  // either of them the rerun would prove nothing, hence ASSERT.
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
  // Starting the search at size() - 2 steps over the newline that closes the file. In
  // "h\nr1\nr2\n", of size 8, the search starts at 6 and finds the newline at 4, so the last row
  // starts at 5.
  const std::size_t last = rows.rfind('\n', rows.size() - 2);
  ASSERT_NE(last, std::string::npos) << rows;
  // The last field is sodium: 10 mmol and the 0.5 mol added.
  const std::string row = rows.substr(last + 1);
  // Rows may end with a tab, which would otherwise make the last field look empty. For
  // "7\t0.51\t\n" end is 5, start is 2 and the field is the 4 characters "0.51". A row without a
  // tab also works: npos + 1 wraps to 0, the start of the row.
  const std::size_t end = row.find_last_not_of("\t\n ");
  const std::size_t start = row.find_last_of('\t', end) + 1;
  EXPECT_NEAR(std::stod(row.substr(start, end - start + 1)), 0.51, 1e-6) << rows;
}

// An entity the calculation needs and the input never defined stops the run before any
// convergence retry, naming what is missing; nothing calculated from it is printed.
TEST(BatchRuns, MissingEntityStopsBeforeAnyRetry) {
  // The inputs carry no END, since the loop appends it. In the cases that also name solution 1
  // that solution exists, so the message has to single out the other entity; in the MIX case one
  // of the two components is present and the other is not.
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
    // A new directory for each case keeps an out.txt of the case before from satisfying the
    // checks.
    TempDir dir;
    write_file(dir.file("in.dat"), "SOLUTION 1\n units mmol/kgw\n Na 10\n Cl 10\nEND\n" +
                                       std::string(c.input) + "END\n");
    const korva::testing::ProgramRun run = korva::testing::run_program(
        korva::testing::kaldera_program(), dir, "in.dat out.txt '" + kShippedDatabase + "'");
    EXPECT_NE(run.status, 0) << run.screen;
    const std::string out = read_file(dir.file("out.txt"));
    EXPECT_NE(out.find(std::string("ERROR: ") + c.message), std::string::npos) << out;
    // The failure must come from the lookup of the entity. Had the run gone on to the solver and
    // failed there, the status would be nonzero too, and this check tells the two apart.
    EXPECT_EQ(out.find("Numerical method failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    EXPECT_EQ(out.find("Reaction step 1."), std::string::npos) << out;
  }
}

// The last row of a selected-output file as numbers.
std::vector<double> last_row(const std::string& rows) {
  // Blank lines and '#' headings are passed over, so the last line kept is data even if the file
  // ends with an empty one. A file with no data gives an empty vector; a field that does not begin
  // with a number makes std::stod throw.
  std::istringstream lines(rows);
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') last = line;
  std::istringstream words(last);
  std::vector<double> values;
  for (std::string w; words >> w;) values.push_back(std::stod(w));
  return values;
}

// The failure dump is the calculation that failed: for every kind of case, made to fail by
// a crippling KNOBS, running error.inp again (its first END removed, as the guide says)
// gives what the original input gives without the KNOBS. Under the stiff integrator no dump
// is written: the integrator is asked to retry instead.
TEST(BatchRuns, FailureDumpRunsAgainToTheOriginalResult) {
  // Put in front of all the inputs below, because the surface in the waters needs the Sfc_w
  // species and the kinetic cases need the Calcite rate. It has to precede the blocks that use it.
  const std::string definitions =
      "SURFACE_MASTER_SPECIES\n Sfc_w Sfc_wOH\nSURFACE_SPECIES\n Sfc_wOH = Sfc_wOH\n log_k 0\n"
      " Sfc_wOH + H+ = Sfc_wOH2+\n log_k 7.29\n Sfc_wOH = Sfc_wO- + H+\n log_k -8.93\n"
      " Sfc_wOH + Ca+2 = Sfc_wOCa+ + H+\n log_k -5.85\n"
      "RATES\nCalcite\n-start\n10 moles = PARM(1) * (1 - SR(\"Calcite\")) * TIME\n"
      "20 SAVE moles\n-end\n";
  // The exchanger is equilibrated with solution 1 and the surface with solution 2. The closing END
  // stores them all under the default settings, ahead of the simulation that is made to fail.
  const std::string waters =
      "SOLUTION 1\n units mmol/kgw\n pH 7.2\n Na 10\n Cl 10\n Ca 1\n C(4) 2\n"
      "SOLUTION 2\n units mmol/kgw\n pH 5.5\n Ca 2\n Cl 4\n C(4) 1\n"
      "EXCHANGE 1\n X 0.02\n -equil 1\n"
      "SURFACE 1\n Sfc_wOH 0.002 600 1\n -equil 2\nEND\n";
  // Fixes the columns that are compared. The initial solutions may write rows of their own to
  // sel.txt, which is why last_row takes the final one.
  const std::string selected =
      "SELECTED_OUTPUT\n -file sel.txt\n -reset false\n -ph\n -totals Na Cl Ca C\n -water\n";
  const std::string mix = "MIX 1\n 1 0.4\n 2 0.6\n";
  // Two steps, so the row compared is that of the second one, 0.02.
  const std::string reaction = "REACTION 1\n NaCl 1\n 0.01 0.02\n";
  // The rate gives at most 1e-7 * 1000 = 1e-4 mol of dissolution over the step, a tenth of the
  // 0.001 mol present, so calcite does not run out and cut the reaction short.
  const auto kinetics = [](bool stiff) {
    return std::string("KINETICS 1\nCalcite\n -m 0.001\n -m0 0.001\n -parms 1e-7\n") +
           " -steps 1000\n" + (stiff ? " -cvode true\n" : "");
  };
  const struct {
    const char* name;
    std::string blocks;  // the simulation that fails, after the waters
    // Must agree with the argument given to kinetics() in the same entry, since it selects which
    // outcome the loop expects.
    bool stiff;
  } cases[] = {
      {"solution", "USE solution 1\n" + reaction, false},
      {"mix", "USE solution 1\n" + mix, false},
      {"mix and exchanger", "USE solution 1\nUSE exchange 1\n" + mix, false},
      {"solution and surface", "USE solution 2\nUSE surface 1\n" + reaction, false},
      {"kinetics, Runge-Kutta", "USE solution 2\n" + kinetics(false), false},
      {"kinetics over a mix, Runge-Kutta", mix + kinetics(false), false},
      {"kinetics, stiff", "USE solution 2\n" + kinetics(true), true},
      {"kinetics over a mix, stiff", mix + kinetics(true), true},
      {"gas phase",
       "USE solution 2\nGAS_PHASE 1\n -fixed_pressure\n -pressure 1\n -volume 1\n CO2(g) 0.3\n"
       " N2(g) 0.7\n",
       false},
      {"solid solution",
       "USE solution 1\nSOLID_SOLUTIONS 1\n Carbonate\n  -comp Calcite 0.002\n"
       "  -comp Aragonite 0.001\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Removes sel.txt before the program starts, so a run that writes no selected output cannot be
    // judged by the row of an earlier one. The directory is shared by the runs of one case, and
    // in.dat and out.txt are replaced each time.
    const auto run = [&](const std::string& input) {
      write_file(dir.file("in.dat"), input);
      std::remove(dir.file("sel.txt").c_str());
      return korva::testing::run_program(korva::testing::kaldera_program(), dir,
                                         "in.dat out.txt '" + kShippedDatabase + "'");
    };
    // The reference run: the same blocks without KNOBS. It has to succeed, or there is nothing to
    // compare the dump with.
    const korva::testing::ProgramRun original =
        run(definitions + selected + waters + c.blocks + "END\n");
    ASSERT_EQ(original.status, 0) << original.screen << read_file(dir.file("out.txt"));
    const std::vector<double> expected = last_row(read_file(dir.file("sel.txt")));

    // KNOBS stands after the END of the waters, so they are still computed normally and the limit
    // strikes in the case's own blocks. No selected output is requested here, as this run is
    // judged by its messages and its dump.
    const korva::testing::ProgramRun failed =
        run(definitions + waters + "KNOBS\n -iterations 1\n" + c.blocks + "END\n");
    EXPECT_NE(failed.status, 0) << failed.screen;
    const std::string out = read_file(dir.file("out.txt"));
    if (c.stiff) {
      EXPECT_NE(out.find("Numerical method failed on all parameter combinations, retrying "
                         "integration"),
                std::string::npos)
          << out;
      // The directory is new for this case, so a file found here could only have been written by
      // the runs above.
      EXPECT_FALSE(std::filesystem::exists(dir.file("error.inp")));
      continue;
    }
    EXPECT_NE(out.find("Numerical method failed on all combinations of convergence parameters"),
              std::string::npos)
        << out;
    std::string dump = read_file(dir.file("error.inp"));
    // The four characters erased are END and its newline: "a\nEND\nb\n" becomes "a\nb\n", which
    // joins the first two simulations of the dump into one.
    const std::size_t first_end = dump.find("END\n");
    ASSERT_NE(first_end, std::string::npos) << dump;
    dump.erase(first_end, 4);
    // The dump is preceded by the definitions and the output request, which the reference run had
    // as well, and no KNOBS is added.
    const korva::testing::ProgramRun again = run(definitions + selected + dump);
    ASSERT_EQ(again.status, 0) << dump << read_file(dir.file("out.txt"));
    const std::vector<double> got = last_row(read_file(dir.file("sel.txt")));
    // Guards the loop below, which indexes expected by the size of got.
    ASSERT_EQ(got.size(), expected.size()) << dump;
    // The relative part governs ordinary values and the absolute part those at or near zero: 0.01
    // is allowed 1.001e-6, while 0 is allowed 1e-9.
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_NEAR(got[k], expected[k], 1e-4 * std::fabs(expected[k]) + 1e-9)
          << "column " << k << "\n"
          << dump;
  }
}

}  // namespace
