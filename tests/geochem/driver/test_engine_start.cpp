// Engine start and finish, the engine's files and the simulation driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/driver/engine_start.h"
#include "geochem/driver/sim_driver.h"
#include "tests/support/case_files.h"

namespace kaldera {
namespace {

using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

// Initialised with this file's other globals and only read afterwards; the tests write it out as
// the database file, each in a scratch directory of its own.
const std::string database_text = korva::testing::water_only_database();

// The search restarts one character past each match, not past its end, so overlapping matches
// count: "aa" occurs twice in "aaa". The text looked for must not be empty, since an empty one
// matches at every position.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An engine whose screen is captured; the files are real, in a scratch directory.
struct FileEngine {
  // The order of these members matters. The directory must exist before the next member can change
  // into it, and since members are destroyed in reverse, the change of directory is undone before
  // the directory object goes.
  TempDir dir;
  ScopedChdir here{dir.path()};
  Engine e;
  std::ostringstream screen;
  // These tests call open_engine_files directly instead of going through engine_start, so the
  // handler that writes messages to the files has to be registered here first.
  FileEngine() { register_output_handler(e, file_output_handler, nullptr); }
  // The arguments follow the convention of main, the program name first, then input, output and
  // database. The two stream pointers handed back are dropped because the tests reach the same
  // streams through the engine. Returns 0 when the files are open.
  int open(std::vector<const char*> argv) {
    std::istream* database = nullptr;
    std::istream* input = nullptr;
    const int result =
        open_engine_files(e, static_cast<int>(argv.size()), argv.data(), &database, &input, 0);
    // Done after the call, so capture begins with the messages that follow a successful open. A
    // test that wants the earlier ones has to set a stream before calling open.
    if (result == 0) e.messages.streams.screen_stream = &screen;
    return result;
  }
  std::string database_line() const { return e.messages.streams.owned_database ? "open" : "none"; }
};

TEST(OpenEngineFiles, NamesFromTheArguments) {
  FileEngine f;
  write_file("in.dat", "TITLE x\n");
  write_file("db.dat", database_text);
  ASSERT_EQ(f.open({"kaldera", "in.dat", "out.txt", "db.dat"}), 0);
  ASSERT_NE(f.e.messages.streams.database_stream, nullptr);
  // Both sets of streams are closed before the file is read back, so that no text is still sitting
  // in a buffer.
  close_input_streams(f.e);
  close_output_streams(f.e);
  // An exact comparison: opening and closing write these three names and a blank line to the
  // output, and nothing more.
  EXPECT_EQ(read_file("out.txt"),
            "   Input file: in.dat\n  Output file: out.txt\nDatabase file: db.dat\n\n");
}

// The selected-output and dump files open on request during the run; one named after a
// file the run reads is refused and that file is left whole.
TEST(OpenEngineFiles, RequestedOutputsNeverOpenOnTheInputs) {
  FileEngine f;
  write_file("in.dat", "TITLE x\n");
  write_file("db.dat", database_text);
  ASSERT_EQ(f.open({"kaldera", "in.dat", "out.txt", "db.dat"}), 0);
  // The name is spelled differently from the argument "in.dat" but leads to the same file, so
  // comparing the two strings alone would not catch it. The result is 0 for a refusal and 1 for an
  // opened file.
  EXPECT_EQ(open_output_stream(f.e, msg_selected_output, "./in.dat"), 0);
  EXPECT_EQ(open_output_stream(f.e, msg_dump, "db.dat"), 0);
  EXPECT_EQ(f.e.messages.streams.selected_output_stream, nullptr);
  // A refusal must not block the kind of output for good: the same request with a harmless name
  // still succeeds.
  EXPECT_EQ(open_output_stream(f.e, msg_selected_output, "sel.txt"), 1);
  EXPECT_NE(f.e.messages.streams.selected_output_stream, nullptr);
  close_input_streams(f.e);
  close_output_streams(f.e);
  // Opening a file for output would normally empty it, so unchanged contents show that the refusal
  // came before any attempt to open.
  EXPECT_EQ(read_file("in.dat"), "TITLE x\n");
  EXPECT_EQ(read_file("db.dat"), database_text);
}

// The keyword counts only on the first line that is neither blank nor a comment. There it
// overrides the command line argument; without a name it falls back to that argument with a
// warning. The cases also vary capitals and surrounding blanks.
TEST(OpenEngineFiles, DatabaseKeywordOnTheFirstLine) {
  struct Case {
    const char* input;
    const char* expected_database;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"# comment\n\n  DATABASE  my.dat \nTITLE x\n", "my.dat",
       "Database file from DATABASE keyword is used; command line argument ignored."},
      {"Database\nTITLE x\n", "db.dat",
       "DATABASE file name is missing; default database will be used."},
      {"TITLE x\nDATABASE my.dat\n", "db.dat", nullptr},  // not the first line: not seen here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    FileEngine f;
    write_file("in.dat", c.input);
    // The two database files hold only a mark each. Nothing parses them here; the first line read
    // from the open stream tells which of the two was chosen.
    write_file("db.dat", "db");
    write_file("my.dat", "my");
    std::ostringstream early_screen;
    // Set before open because the warnings about the keyword arise while the files are being
    // opened, when the fixture's own capture is not yet in place.
    f.e.messages.streams.error_stream = &early_screen;
    ASSERT_EQ(f.open({"kaldera", "in.dat", "out.txt", "db.dat"}), 0);
    // The input is read again from its first line.
    std::string first;
    std::getline(*f.e.messages.streams.input_stream, first);
    // Looking for the keyword consumes lines, so the stream must be back at the start: the first
    // case has to give "# comment", not the line after DATABASE.
    EXPECT_EQ(first, std::string(c.input).substr(0, std::string(c.input).find('\n')));
    std::string db;
    std::getline(*f.e.messages.streams.database_stream, db);
    EXPECT_EQ(db, std::string(c.expected_database) == "my.dat" ? "my" : "db");
    close_input_streams(f.e);
    close_output_streams(f.e);
    const std::string out = read_file("out.txt");
    // The newline right after the name checks that the blank following my.dat in the first case
    // was trimmed.
    EXPECT_NE(out.find(std::string("Database file: ") + c.expected_database + "\n"),
              std::string::npos)
        << out;
    if (c.warning != nullptr) {
      EXPECT_NE(out.find(std::string("WARNING: ") + c.warning), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }
  }
}

// The default output name is the input name up to its first blank with .out added: "run 1.dat"
// gives run.out, while "kainp.dat" has no blank and gives kainp.dat.out. The database comes from
// the variable if it is set, otherwise it is kaldera.dat.
TEST(OpenEngineFiles, DefaultOutputNameAndDatabaseVariable) {
  FileEngine f;
  write_file("run 1.dat", "TITLE x\n");
  write_file("from_env.dat", "env");
  ::setenv("KALDERA_DATABASE", "from_env.dat", 1);
  // The result is kept and checked only after the variable is removed. A failing ASSERT leaves the
  // test at once and would otherwise pass the setting on to later tests in the process.
  const int result = f.open({"kaldera", "run 1.dat"});
  ::unsetenv("KALDERA_DATABASE");
  ASSERT_EQ(result, 0);
  close_input_streams(f.e);
  close_output_streams(f.e);
  EXPECT_EQ(read_file("run.out"),
            "   Input file: run 1.dat\n  Output file: run.out\nDatabase file: from_env.dat\n\n");

  // A second engine in its own directory. It is destroyed before f, so the two changes of
  // directory unwind in the right order.
  FileEngine g;
  write_file("kainp.dat", "TITLE x\n");
  write_file("kaldera.dat", "default");
  ::unsetenv("KALDERA_DATABASE");
  ASSERT_EQ(g.open({"kaldera", "kainp.dat"}), 0);
  close_input_streams(g.e);
  close_output_streams(g.e);
  EXPECT_NE(read_file("kainp.dat.out").find("Database file: kaldera.dat\n"), std::string::npos);
}

// engine_start takes no file names: it works with kainp.dat, korva_datab.dat and kaout.dat in the
// current directory, which is why the test changes into a scratch directory first. The second
// simulation has no END and is closed by the end of the file.
TEST(EngineStart, RunsTheGeneratedInputAndFinishes) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", database_text);
  write_file("kainp.dat", "TITLE Cells\nEND\nTITLE second\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  ASSERT_EQ(engine_start(e), 0);
  EXPECT_EQ(e.settings.force_model_rebuild, 1);
  EXPECT_EQ(e.settings.simulation, 3);  // two simulations ran; the third read found the end
  EXPECT_NE(e.db.species_water, nullptr);
  e.messages.streams.screen_stream = &errors;
  EXPECT_EQ(engine_finish(e), 0);
  // engine_finish has closed the output by now, so the file can be read in full.
  EXPECT_EQ(e.messages.streams.output_stream, nullptr);
  const std::string out = read_file("kaout.dat");
  const std::size_t database =
      out.find("------------------\nReading data base.\n------------------\n");
  const std::size_t first = out.find("Reading input data for simulation 1.");
  const std::size_t title = out.find("-----\nTITLE\n-----\n\n Cells\n\n");
  const std::size_t second = out.find("Reading input data for simulation 2.");
  const std::size_t third = out.find("Reading input data for simulation 3.");
  const std::size_t end = out.find("-----------\nEnd of run.\n-----------\n");
  // rfind with position 0 can match only at the start of the text, which makes this a test of the
  // prefix.
  EXPECT_EQ(
      out.rfind(
          "   Input file: kainp.dat\n  Output file: kaout.dat\nDatabase file: korva_datab.dat\n\n",
          0),
      0u)
      << out;
  // The chain of comparisons below also catches missing texts: npos is the largest value, so a
  // missing one cannot be less than its successor. Only the two ends need checks of their own,
  // here for the first and after the chain for the last.
  ASSERT_NE(database, std::string::npos) << out;
  EXPECT_LT(database, first);
  EXPECT_LT(first, title);
  EXPECT_LT(title, second);
  EXPECT_LT(second, third);
  EXPECT_LT(third, end);
  EXPECT_NE(end, std::string::npos);
  // Two, although three reads were announced: the third found no simulation to run.
  EXPECT_EQ(count_of(out, "End of simulation."), 2);
  EXPECT_TRUE(std::filesystem::exists("kaldera.log"));
}

// A failed start cleans up after itself: the database tables are emptied and the handlers removed.
// The files stay open, so the test closes them itself and does not call engine_finish.
TEST(EngineStart, InputErrorsReleaseTheEngine) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", database_text);
  write_file("kainp.dat", "COPY nothing 1 2\nEND\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  const int result = engine_start(e);
  EXPECT_EQ(result, 2);  // the COPY error and the terminating message, each counted
  EXPECT_TRUE(e.db.species_list.empty());
  EXPECT_EQ(e.messages.handler_count, 0);
  EXPECT_NE(e.messages.streams.output_stream, nullptr);  // left open after a failed start
  close_output_streams(e);
  close_input_streams(e);
  const std::string out = read_file("kaout.dat");
  EXPECT_NE(out.find("ERROR: Calculations terminating due to input errors.\nStopping.\n"),
            std::string::npos);
  // The error stops the run before the simulation is calculated to its end.
  EXPECT_EQ(out.find("End of simulation."), std::string::npos);
}

TEST(SimulationDriver, KineticsAreIntegratedOverTheirStep) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", database_text);
  // The rate depends on the amount m still present, so it falls during the step. The formula is
  // water, so the reactant brings in no element beyond hydrogen and oxygen.
  write_file("kainp.dat",
             "RATES\nDecay\n10 save 1e-4 * m * time\nSOLUTION 1\nKINETICS 1\nDecay\n -m 1e-3\n"
             " -formula H2O\n -tol 1e-13\n -cvode\n -steps 3600\nEND\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  ASSERT_EQ(engine_start(e), 0);
  e.messages.streams.screen_stream = &errors;
  // First-order decay over the hour; the reacted definition is kept under its number.
  const kinetics* k = find_kinetics(e, 1, nullptr);
  ASSERT_NE(k, nullptr);
  // exp(-0.36) is about 0.6977, so some 6.98e-4 mol remain and 3.02e-4 have reacted. Taking the
  // starting rate for the whole hour would leave 6.4e-4, far outside the tolerance.
  const double left = 1e-3 * std::exp(-1e-4 * 3600.0);
  EXPECT_NEAR(k->reactants.at(0).m, left, 1e-6 * left);
  EXPECT_NEAR(k->reactants.at(0).moles, 1e-3 - left, 1e-6 * (1e-3 - left));
  engine_finish(e);
  const std::string out = read_file("kaout.dat");
  EXPECT_EQ(out.find("not built yet"), std::string::npos) << out;
}

TEST(SimulationDriver, ColumnAndInverseBlocksAreKeptNotCalculated) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", database_text);
  // The second simulation asks for none of these calculations. It is there so that a warning
  // wrongly repeated would show up in the output.
  write_file("kainp.dat",
             "SOLUTION 1\nADVECTION\n -cells 2\nTRANSPORT\n -cells 3\n -shifts 4\n"
             "INVERSE_MODELING\n -balances O(0) 0.02\nEND\nSOLUTION 2\nEND\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  ASSERT_EQ(engine_start(e), 0);
  e.messages.streams.screen_stream = &errors;
  // The 3 comes from TRANSPORT; the 2 cells of the ADVECTION block must not end up here.
  EXPECT_EQ(e.settings.transport.cells, 3);
  EXPECT_EQ(e.entities.inverses.size(), 1u);
  engine_finish(e);
  const std::string out = read_file("kaout.dat");
  for (const char* text :
       {"WARNING: ADVECTION calculations are not part of KORVA",
        "WARNING: TRANSPORT calculations are not part of KORVA",
        "WARNING: Inverse modelling is not part of KORVA; the INVERSE_MODELING definitions were "
        "read and kept, not solved."}) {
    const std::size_t at = out.find(text);
    EXPECT_NE(at, std::string::npos) << text << "\n" << out;
    // Said once, for the simulation that asked, not for the next one.
    EXPECT_EQ(out.find(text, at + 1), std::string::npos) << text;
  }
  EXPECT_EQ(out.find("not built yet; its block was skipped"), std::string::npos) << out;
}

// An input without any keyword is not an error. The counter stops at 1 because the first read
// already finds the end, just as two simulations leave it at 3.
TEST(SimulationDriver, EmptyInputRunsNoSimulation) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", database_text);
  write_file("kainp.dat", "# nothing but a comment\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  ASSERT_EQ(engine_start(e), 0);
  e.messages.streams.screen_stream = &errors;
  EXPECT_EQ(e.settings.simulation, 1);
  engine_finish(e);
  const std::string out = read_file("kaout.dat");
  EXPECT_NE(out.find("Reading input data for simulation 1."), std::string::npos);
  EXPECT_EQ(out.find("End of simulation."), std::string::npos);
}

// A simulation with a mixture reacts it and saves the result; a solution alone is not
// reacted.
TEST(SimulationDriver, BatchReactionMixesAndSaves) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", database_text);
  // Solution 1 stands alone in the first simulation; the mixture comes in the second, together
  // with solution 2. The single batch-reaction heading expected below therefore belongs to the
  // second.
  write_file("kainp.dat",
             "SOLUTION 1\nEND\nSOLUTION 2\n -water 3\nMIX 1\n 1 0.5\n 2 0.5\nSAVE solution 3\n"
             "END\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  ASSERT_EQ(engine_start(e), 0) << errors.str();
  e.messages.streams.screen_stream = &errors;
  const solution* saved = find_solution(e, 3, nullptr, 0);
  ASSERT_NE(saved, nullptr);
  // Extensive values add with the fractions: 0.5 kg + 1.5 kg of water.
  EXPECT_NEAR(saved->mass_water, 2.0, 1e-9);
  // The saved solution gets a description made from the number of the simulation, not one taken
  // from either of its sources.
  EXPECT_EQ(saved->description, "Solution after simulation 2.");
  engine_finish(e);
  const std::string out = read_file("kaout.dat");
  EXPECT_EQ(out.find("not built yet"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "Beginning of batch-reaction calculations."), 1) << out;
  EXPECT_GT(out.find("Using mix 1."), out.find("Reading input data for simulation 2."));
}

// A surface is read and kept, and the simulation says its calculation did not happen.
TEST(SimulationDriver, NewSurfaceIsCalculatedFromItsSolution) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", database_text);
  // The input defines the surface's master species and both its species itself, ahead of the
  // SURFACE block that uses them. The surface is equilibrated with solution 1 of the same
  // simulation.
  write_file("kainp.dat",
             "SURFACE_MASTER_SPECIES\n Sfc_w Sfc_wOH\nSURFACE_SPECIES\n Sfc_wOH = Sfc_wOH\n"
             " log_k 0\n Sfc_wOH + H+ = Sfc_wOH2+\n log_k 7.29\nSOLUTION 1\n"
             "SURFACE 1\n -equil 1\n Sfc_wOH 0.001 600 1\nEND\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  ASSERT_EQ(engine_start(e), 0);
  e.messages.streams.screen_stream = &errors;
  ASSERT_EQ(e.entities.surfaces.size(), 1u);
  // The mark of a new definition is cleared once the initial composition has been calculated, so a
  // later simulation does not take the surface for a new one.
  EXPECT_EQ(e.entities.surfaces[0]->new_definition, 0);
  // Strictly below zero, so a value left at 0 would fail.
  EXPECT_LT(e.entities.surfaces[0]->components.at(0).la, 0.0);
  engine_finish(e);
  const std::string out = read_file("kaout.dat");
  EXPECT_NE(out.find("Beginning of initial surface-composition calculations."), std::string::npos)
      << out;
  EXPECT_NE(out.find("sigma, C/m**2"), std::string::npos) << out;
  EXPECT_EQ(out.find("not built yet; its block was skipped"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// The generated input stands for runs of equal cells by COPY requests; they are carried
// out after the initial calculations, in kind order, and a missing source only warns.
TEST(EngineStart, CopyRequestsMakeTheCopiesAndAMissingSourceWarns) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", database_text);
  // The copies are asked for in a later simulation than the one defining their source. The range
  // 1-3 includes the source's own number, and solution 1 must survive being copied onto itself.
  write_file("kainp.dat",
             "SOLUTION 1\n  pH 7.5\nEND\nCOPY solution 1 1-3\nCOPY solution 9 4\n"
             "COPY solution 1 6\nEND\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  // The request for the missing solution 9 does not count as an input error, so the start still
  // succeeds.
  ASSERT_EQ(engine_start(e), 0);
  int index = 0;
  for (int n : {1, 2, 3, 6}) {
    const solution* s = find_solution(e, n, &index, 0);
    ASSERT_NE(s, nullptr) << n;
    EXPECT_NEAR(s->ph, 7.5, 1e-9) << n;
  }
  // Number 4 was requested from a source that does not exist, and number 5 was not requested at
  // all; neither may appear.
  EXPECT_EQ(find_solution(e, 4, &index, 0), nullptr);
  EXPECT_EQ(find_solution(e, 5, &index, 0), nullptr);
  // The requests are used up once carried out, so that another simulation would not make the same
  // copies again.
  EXPECT_EQ(e.entities.copy_requests[copy_kind_solution].n_count, 0);
  e.messages.streams.screen_stream = &errors;
  EXPECT_EQ(engine_finish(e), 0);
  EXPECT_NE(read_file("kaout.dat").find("SOLUTION to copy not found."), std::string::npos);
}

}  // namespace
}  // namespace kaldera
