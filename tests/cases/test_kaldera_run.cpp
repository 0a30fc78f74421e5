// Whole runs of the kaldera program: arguments, prompts, output file and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_files.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

// Runs the built kaldera program on small inputs and judges it from the outside: by its exit
// status, its screen text and the files it leaves or leaves alone. A test writes its inputs into a
// TempDir, calls run_kaldera with the command line as one string, then searches the output for
// messages and headings, often by position so that their order counts too. Tests of parsing,
// prompts and refusals mostly use a small water-only database; those that compute solutions use
// the shipped one. The installation test alone runs another copy of the program, from a folder it
// installs and then moves. The constants are only read, so the tests share no changing state.
const std::string kKaldera = std::string(KORVA_BINARY_DIR) + "/apps/kaldera";
const std::string kShippedDatabase = std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat";

// Built before main runs, so the function it calls must not need namespace-scope objects of
// another source file, whose order of construction is not fixed. The text must contain "END\n":
// DatabaseEquationWithoutSpecies inserts before its last occurrence, and an insert at npos would
// throw.
const std::string small_database = korva::testing::water_only_database();

using KalderaResult = korva::testing::ProgramRun;

// Runs kaldera in dir; standard input comes from a file, so it always ends.
KalderaResult run_kaldera(const TempDir& dir, const std::string& args,
                          const std::string& stdin_text = "", const std::string& env = "") {
  // The arguments and env are read by a shell, so callers put paths that may hold blanks in single
  // quotes, and env can be a variable assignment or whole commands that end in a semicolon.
  return korva::testing::run_program(kKaldera, dir, args, stdin_text, env);
}

// Returns npos when the text is absent. As npos is the largest size_t, an absent text compares as
// later than anything found, so a test of order needs a check against npos beside it.
std::size_t find(const std::string& text, const std::string& what) {
  return text.find(what);
}

TEST(KalderaRun, TitleAndEndOnTheShippedDatabase) {
  TempDir dir;
  write_file(dir.file("in.dat"), "TITLE Shipped database check\nEND\n");
  const KalderaResult r = run_kaldera(dir, "in.dat out.txt '" + kShippedDatabase + "'");
  EXPECT_EQ(r.status, 0) << r.screen;
  const std::string out = read_file(dir.file("out.txt"));
  // rfind with position 0 can match only at the very start, so this asks that the output begins
  // with the three file names, without scanning the rest.
  EXPECT_EQ(out.rfind("   Input file: in.dat\n  Output file: out.txt\nDatabase file: " +
                          kShippedDatabase + "\n\n",
                      0),
            0u)
      << out;
  // The headings are matched with their rules of dashes, so a mention of the same words elsewhere
  // in the output does not count.
  const std::size_t database =
      find(out, "------------------\nReading data base.\n------------------\n");
  const std::size_t read =
      find(out,
           "------------------------------------\nReading input data for simulation 1.\n"
           "------------------------------------\n");
  const std::size_t title = find(out, "-----\nTITLE\n-----\n\n Shipped database check\n\n");
  const std::size_t simulation_end =
      find(out, "------------------\nEnd of simulation.\n------------------\n");
  const std::size_t run_end = find(out, "-----------\nEnd of run.\n-----------\n");
  // Checking the last position is enough for those between: the strict chain below puts read,
  // title and simulation_end under run_end, and npos is under nothing. The first is checked as
  // well so that its absence is reported by itself.
  ASSERT_NE(database, std::string::npos) << out;
  ASSERT_NE(run_end, std::string::npos) << out;
  EXPECT_LT(database, read);
  EXPECT_LT(read, title);
  EXPECT_LT(title, simulation_end);
  EXPECT_LT(simulation_end, run_end);
  EXPECT_EQ(find(out, "ERROR"), std::string::npos) << out;
  // The screen says "End of Run." with a capital R, the output file "End of run."; the searches
  // are case-sensitive, so the two texts must not be exchanged.
  EXPECT_NE(find(r.screen, "End of Run."), std::string::npos);
}

// One faulty input with what the run must say about it. The table fills the fields by position, so
// a new field belongs at the end or in every row.
struct BrokenCase {
  const char* name;
  const char* input;
  std::vector<const char*> messages;  // in this order in the output file
  bool terminates;                    // "Calculations terminating due to input errors."
};

// Covers both ways a faulty input can end: errors that stop the run before it calculates, and
// unknown lines that only give warnings and let the run reach its end. The exit status must tell
// of both.
TEST(KalderaRun, BrokenInputsFailWithTheirMessages) {
  const BrokenCase cases[] = {
      {"unknown option",
       "NAMED_EXPRESSIONS\nA\n -log_k 1\n -xyz 2\nEND\n",
       {"\t -xyz 2\nERROR: Unknown option.\nERROR:  -xyz 2\n"},
       true},
      {"bad number",
       "NAMED_EXPRESSIONS\nA\n -log_k abc\nCOPY solution one 2\nEND\n",
       {"ERROR: Expecting log k.",
        "ERROR: Source index number must be a positive integer.\nERROR: COPY solution one 2"},
       true},
      {"number out of range",
       "COPY solution 1 99999999999\nEND\n",
       {"ERROR: Target index number must be a positive integer.\nERROR: COPY solution 1 "
        "99999999999"},
       true},
      // Named once with its line, its block's lines skipped with it.
      {"misspelled keyword",
       "TITLE t\nEND\n# a comment\nSOLUTOIN 1\n  pH 7\n  Na 1\nTITLE u\nEND\n",
       {"\tSOLUTOIN 1\nWARNING: Unknown input on line 4 of the input, no keyword has been "
        "specified: \"SOLUTOIN 1\"; it is skipped with the lines up to the next keyword.\n"
        "\t  pH 7\n\t  Na 1\n"},
       false},
      {"lines before the first keyword",
       "hello\nworld\nTITLE t\nEND\n",
       {"\thello\nWARNING: Unknown input on line 1 of the input, no keyword has been specified: "
        "\"hello\"; it is skipped with the lines up to the next keyword.\n\tworld\n\tTITLE t"},
       false},
      {"named-expression cycle",
       "NAMED_EXPRESSIONS\nA\n -add_logk B\nB\n -add_logk a\nEND\n",
       {"ERROR: Circular definition of named_logk? a",
        "ERROR: Circular definition of named_logk? b"},
       true},
      {"equation without species",
       "SOLUTION_SPECIES\n=\n -log_k 0\nPHASES\nX\n =\nEND\n",
       {"ERROR: Equation has no species.", "ERROR: Parsing equation.\nERROR: =\n",
        "ERROR: Equation has no species.", "ERROR: Parsing equation.\nERROR:  =\n"},
       true},
      {"non-finite log K data",
       "SOLUTION_SPECIES\nH2O = OH- + H+\n -log_k nan\n -delta_h inf kJ\n"
       "NAMED_EXPRESSIONS\nA\n -log_k -inf\n -analytical_expression 1 nan\n"
       " -ln_alpha1000 inf\n -add_logk B nan\nPHASES\nX\nH2O = H2O\n -add_constant nan\nEND\n",
       {"ERROR: Expecting log k.", "ERROR: Expecting numeric value for delta H.",
        "ERROR: Expecting log k.", "ERROR: Expecting numeric values for analytical expression.",
        "ERROR: Expecting numeric values for analytical expression.",
        "ERROR: Expected a finite coefficient for the NAMED_EXPRESSION.",
        "ERROR: Expected the constant to add for log_K definition."},
       true},
      {"impossible density and mass of water",
       "SOLUTION 1\n -density nan\nSOLUTION 2\n -density -1\nSOLUTION 3\n -water -2\n"
       "SOLUTION 4\n -water 0\nEND\n",
       {"ERROR: Expected positive value for density of solution.",
        "ERROR: Expected positive value for density of solution.",
        "ERROR: Expected positive value for mass of water in solution.",
        "ERROR: Expected positive value for mass of water in solution."},
       true},
      {"non-finite temperatures",
       "SOLUTION 1\n -temp nan\nSOLUTION 2\n temperature inf\nREACTION_TEMPERATURE 1\n 25 nan\n"
       "GAS_PHASE 1\n -temperature -inf\nEND\n",
       {"ERROR: Temperature of solution is nan; it must be a finite number.\nERROR:  temp nan",
        "ERROR: Temperature of solution is inf; it must be a finite number.",
        "ERROR: Temperature of REACTION_TEMPERATURE is nan; it must be a finite number.",
        "ERROR: Temperature of gas phase is -inf; it must be a finite number."},
       true},
      {"late DATABASE",
       "TITLE t\nDATABASE other.dat\nEND\n",
       {"ERROR: DATABASE must be the first keyword in the input file."},
       true},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("db.dat"), small_database);
    write_file(dir.file("in.dat"), c.input);
    const KalderaResult r = run_kaldera(dir, "in.dat out.txt db.dat");
    // This holds for the cases with terminates false too: a run that skipped lines and still
    // printed "End of run." must not report success.
    EXPECT_NE(r.status, 0);
    // An exit status lies between 0 and 255, so -1 cannot be one the program returned itself; it
    // must not pass for a reported failure.
    EXPECT_NE(r.status, -1);
    const std::string out = read_file(dir.file("out.txt"));
    // Start of the last message found, from which the next search begins. A message that is not
    // found leaves it alone, so the remaining ones are still looked for and each absence is
    // reported.
    std::size_t at = 0;
    for (const char* m : c.messages) {
      const std::size_t found = out.find(m, at);
      EXPECT_NE(found, std::string::npos) << m << "\n" << out;
      if (found != std::string::npos) at = found;
    }
    const std::size_t terminating =
        out.find("ERROR: Calculations terminating due to input errors.\nStopping.\n");
    if (c.terminates) {
      EXPECT_NE(terminating, std::string::npos) << out;
      // Needs the check against npos above it, since npos would be greater than any position. The
      // closing line must come after the last message, so the whole input has been checked before
      // the run gives up.
      EXPECT_GT(terminating, at);
      EXPECT_EQ(out.find("End of simulation."), std::string::npos);
    } else {
      EXPECT_EQ(terminating, std::string::npos) << out;
      EXPECT_NE(out.find("End of run."), std::string::npos);
    }
  }
}

// The number of lines on standard input sets how many questions can be answered. With no arguments
// there are three questions, for input, output and database, in that order.
TEST(KalderaRun, PromptsForMissingNames) {
  TempDir dir;
  write_file(dir.file("db.dat"), small_database);
  write_file(dir.file("in.dat"), "TITLE asked\nEND\n");
  // Input asked; the output default (in.dat.out) taken with an empty answer; database asked.
  KalderaResult r = run_kaldera(dir, "", "in.dat\n\ndb.dat\n");
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(r.screen.find("Name of input file?\n"), std::string::npos);
  // The default is made from the answer just given, in.dat plus ".out", so the input has to be
  // asked for first.
  EXPECT_NE(r.screen.find("Name of output file?\nDefault: in.dat.out\n"), std::string::npos)
      << r.screen;
  EXPECT_NE(r.screen.find("Name of database file?\nDefault: kaldera.dat\n"), std::string::npos)
      << r.screen;
  // The title in in.dat.out shows that the empty answer really sent the output to the default
  // file, not only that the default was offered.
  EXPECT_NE(read_file(dir.file("in.dat.out")).find(" asked\n"), std::string::npos);

  // A missing input file is reported, then asked for with its name as the default.
  r = run_kaldera(dir, "nope.dat out.txt db.dat", "in.dat\n");
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(r.screen.find(
                "\nERROR: Can't open file, nope.dat.\nName of input file?\nDefault: nope.dat\n"),
            std::string::npos)
      << r.screen;

  // Standard input ends while a name is asked for: the run stops instead of asking forever.
  r = run_kaldera(dir, "nope.dat out.txt db.dat", "");
  EXPECT_NE(r.status, 0);
  // As above, -1 would mean that the program did not end by its own exit.
  EXPECT_NE(r.status, -1);
}

// Bad data in the database stops the run before the input is read.
TEST(KalderaRun, DatabaseEquationWithoutSpecies) {
  TempDir dir;
  std::string database = small_database;
  // rfind picks the last END, so the lines go into the block still open there. The lone "=" is an
  // equation with nothing on either side, and the log_k line after it belongs to that equation.
  database.insert(database.rfind("END\n"), "=\n -log_k 0\n");  // in its SOLUTION_SPECIES
  write_file(dir.file("db.dat"), database);
  write_file(dir.file("in.dat"), "TITLE t\nEND\n");
  const KalderaResult r = run_kaldera(dir, "in.dat out.txt db.dat");
  EXPECT_EQ(r.status, 1) << r.screen;
  const std::string out = read_file(dir.file("out.txt"));
  EXPECT_NE(out.find("ERROR: Equation has no species.\n\t=\nERROR: Parsing equation.\n"),
            std::string::npos)
      << out;
  // Neither the heading of the first simulation nor the closing line may appear; together they
  // show that the run stopped while it was reading the database.
  EXPECT_EQ(out.find("Reading input data for simulation 1."), std::string::npos) << out;
  EXPECT_EQ(out.find("End of run."), std::string::npos) << out;
}

// An output on a file the run reads is refused before any output is opened, so the
// input, the database and a previous output stay as they were.
TEST(KalderaRun, RefusesOutputsOnItsInputs) {
  namespace fs = std::filesystem;
  // The arguments are, in order, input, output, database and screen file. The message is kept
  // without its "ERROR: " prefix and "Stopping." line, which the check below adds.
  struct Case {
    const char* name;
    const char* args;
    const char* message;
  } cases[] = {
      {"output is the input", "in.dat in.dat db.dat",
       "Output file, in.dat, is the same file as the input file, in.dat."},
      {"through another path", "in.dat sub/../in.dat db.dat",
       "Output file, sub/../in.dat, is the same file as the input file, in.dat."},
      {"through a link", "in.dat soft.dat db.dat",
       "Output file, soft.dat, is the same file as the input file, in.dat."},
      {"through a hard link", "hard.dat out.txt db.dat",
       "Output file, out.txt, is the same file as the input file, hard.dat."},
      {"output is the database", "in.dat db.dat db.dat",
       "Output file, db.dat, is the same file as the database, db.dat."},
      {"database named by the input", "key.dat mine.dat db.dat",
       "Output file, mine.dat, is the same file as the database, mine.dat."},
      {"screen file is the input", "in.dat new.txt db.dat in.dat",
       "Screen file, in.dat, is the same file as the input file, in.dat."},
      {"screen file is the database", "in.dat new.txt db.dat db.dat",
       "Screen file, db.dat, is the same file as the database, db.dat."},
      {"log file is the input", "kaldera.log new.txt db.dat",
       "Log file, kaldera.log, is the same file as the input file, kaldera.log."},
  };
  const std::string input = "TITLE kept\nEND\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All the files are made for each case, whether its arguments name them or not, so the same
    // checks of their contents can follow every run.
    TempDir dir;
    write_file(dir.file("db.dat"), small_database);
    write_file(dir.file("mine.dat"), small_database);
    write_file(dir.file("in.dat"), input);
    // The log has no argument: its name is kaldera.log in the working directory. Giving that file
    // as the input is therefore enough to make the two collide.
    write_file(dir.file("kaldera.log"), input);
    // The DATABASE line outranks the command line: the case names db.dat as its third argument,
    // yet the message must speak of mine.dat. The collision can thus be known only after the
    // input's first keyword has been read.
    write_file(dir.file("key.dat"), "DATABASE mine.dat\n" + input);
    write_file(dir.file("out.txt"), "previous results\n");
    // The folder must exist for sub/../in.dat to resolve, although nothing is put in it.
    fs::create_directory(dir.file("sub"));
    // A relative link target is resolved from the link's own folder, so this points at the in.dat
    // beside it.
    fs::create_symlink("in.dat", dir.file("soft.dat"));
    // Must follow the writing of out.txt, since a hard link needs an existing file. The two names
    // share one file but no part of their paths, so comparing paths, even resolved ones, would not
    // show that they are the same.
    fs::create_hard_link(dir.file("out.txt"), dir.file("hard.dat"));
    const KalderaResult r = run_kaldera(dir, c.args);
    EXPECT_EQ(r.status, 1) << r.screen;
    EXPECT_NE(r.screen.find(std::string("ERROR: ") + c.message + "\nStopping.\n"),
              std::string::npos)
        << r.screen;
    // Opening a file for output normally empties it, so unchanged contents show that the refusal
    // came before the opening, not just before the first write.
    EXPECT_EQ(read_file(dir.file("in.dat")), input);
    EXPECT_EQ(read_file(dir.file("kaldera.log")), input);
    EXPECT_EQ(read_file(dir.file("db.dat")), small_database);
    EXPECT_EQ(read_file(dir.file("mine.dat")), small_database);
    EXPECT_EQ(read_file(dir.file("out.txt")), "previous results\n");
    // Some cases name new.txt as a perfectly good output while another file collides. It must not
    // appear either, so the names are all checked before the first output is created.
    EXPECT_FALSE(fs::exists(dir.file("new.txt")));
  }
}

// Every file kaldera writes, on a full device or over a file-size limit: status 1 and the
// file named, never "End of Run." over output that did not reach its file.
TEST(KalderaRun, AFileThatCannotBeWrittenEndsWithStatusOneNamingIt) {
  namespace fs = std::filesystem;
  // Opening /dev/full succeeds and writing to it fails for lack of space, so these cases reach the
  // handling of failed writes and not that of files that cannot be opened.
  struct Case {
    const char* name;
    const char* args;
    const char* selected;  // the selected-output file
    // Ignoring XFSZ matters: by default that signal kills a process that passes the limit, while
    // ignored it lets the write fail with an error the program can report. The limit applies to
    // the shell of this run, not to the test, and is 16 x 512 = 8192 bytes.
    const char* env;       // prefix of the command (a file-size limit)
    const char* message;
  } cases[] = {
      {"output on a full device", "in.dat /dev/full db.dat", "sel.txt", "",
       "write failed, file /dev/full"},
      {"selected output on a full device", "in.dat out.txt db.dat", "/dev/full", "",
       "write failed, file /dev/full"},
      {"log on a full device", "in.dat out.txt db.dat", "sel.txt", "", "write failed, file kaldera.log"},
      {"screen file on a full device", "in.dat out.txt db.dat /dev/full", "sel.txt", "",
       "write failed, file /dev/full"},
      // 16 blocks of 512 bytes: the output passes it, the screen does not reach it.
      {"output beyond the file-size limit", "in.dat out.txt db.dat", "sel.txt",
       "trap '' XFSZ; ulimit -f 16;", "write failed, file out.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("db.dat"), read_file(kShippedDatabase));
    // The log is switched on here so that there is something to write to kaldera.log; without it
    // the log case would have no write to fail.
    std::string input = "KNOBS\n -logfile true\nSELECTED_OUTPUT\n -file " +
                        std::string(c.selected) + "\n -totals Na Cl\n";
    // Twelve solutions make the output long enough to pass the 8192 bytes of the file-size case.
    for (int n = 1; n <= 12; ++n)
      input += "SOLUTION " + std::to_string(n) + "\n pH 7.5\n Na 2\n Cl 2\n";
    write_file(dir.file("in.dat"), input + "END\n");
    // The case is recognised by a name that begins with "log", so renaming it would drop the link.
    // The log has no argument to redirect it, hence a link under its fixed name that leads to the
    // device.
    if (std::string(c.name).rfind("log", 0) == 0) fs::create_symlink("/dev/full", dir.file("kaldera.log"));
    const KalderaResult r = run_kaldera(dir, c.args, "", c.env);
    EXPECT_EQ(r.status, 1) << r.screen;
    EXPECT_NE(r.screen.find(std::string("ERROR: ") + c.message + " (device full or I/O error)"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(r.screen.find("End of Run."), std::string::npos) << r.screen;
    // Where the output itself goes to /dev/full there is no out.txt to read. In the other cases
    // the file may exist, and it must not claim a finished run.
    if (fs::is_regular_file(dir.file("out.txt"))) {
      EXPECT_EQ(read_file(dir.file("out.txt")).find("End of run."), std::string::npos);
    }
  }
}

// A directory reads as an empty stream; it is refused like a file that cannot be opened.
TEST(KalderaRun, RefusesADirectoryAsInputOrDatabase) {
  namespace fs = std::filesystem;
  // The directory d stands first as the input, then as the database; the other names are valid, so
  // the refusal can only concern d.
  for (const char* args : {"d out.txt db.dat", "in.dat out.txt d"}) {
    SCOPED_TRACE(args);
    TempDir dir;
    write_file(dir.file("db.dat"), small_database);
    write_file(dir.file("in.dat"), "TITLE t\nEND\n");
    fs::create_directory(dir.file("d"));
    const KalderaResult r = run_kaldera(dir, args);
    EXPECT_EQ(r.status, 1) << r.screen;
    EXPECT_NE(r.screen.find("\nERROR: Can't open file, d.\n"), std::string::npos) << r.screen;
    // Both refusals must come before the output is opened, so no empty out.txt is left behind.
    EXPECT_FALSE(fs::exists(dir.file("out.txt")));
  }
}

TEST(KalderaRun, DatabaseFromKeywordOrVariable) {
  TempDir dir;
  write_file(dir.file("mine.dat"), small_database);
  write_file(dir.file("in.dat"), "DATABASE mine.dat\nTITLE t\nEND\n");
  // Nothing is on standard input and a question left without an answer would fail the run, so
  // success shows that no name was asked for: the output took its default and the database came
  // from the DATABASE line.
  KalderaResult r = run_kaldera(dir, "in.dat");
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(read_file(dir.file("in.dat.out")).find("Database file: mine.dat\n"), std::string::npos);

  write_file(dir.file("plain.dat"), "TITLE t\nEND\n");
  // This input has no DATABASE line and the command names no database, so the variable is the only
  // source of mine.dat. It is set as a prefix of the command and holds for this run alone.
  r = run_kaldera(dir, "plain.dat plain.out", "", "KALDERA_DATABASE=mine.dat");
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(read_file(dir.file("plain.out")).find("Database file: mine.dat\n"), std::string::npos);
}

TEST(KalderaRun, SpeciatesSolutionsAndPrintsTheirBlocks) {
  TempDir dir;
  // The three solutions take different ways through the input: units given per element, "as" and
  // gfw conversions and charge balance on Cl; pH, pe and carbon fixed by charge or by a gas; and a
  // redox couple in place of pe.
  write_file(dir.file("in.dat"),
             "SOLUTION 1 units and gfw\n units mg/l\n temp 15\n density 1.002\n pH 7.6\n pe 4\n"
             " Ca 60\n Mg 410 umol/l\n Na 1.2 mmol/l\n K 80 umol/l\n Cl 30 charge\n"
             " S(6) 40 as SO4\n Alkalinity 150 as CaCO3\n Si 12 gfw 60.08\n"
             "SOLUTION 2 phases\n pH 7 charge\n pe 12 O2(g) -0.68\n C(4) 1 CO2(g) -2\n Na 1\n"
             "SOLUTION 3 couple\n pH 3\n redox Fe(2)/Fe(3)\n Fe(2) 0.01\n Fe(3) 0.001\n"
             " Cl 1 charge\nEND\n");
  const KalderaResult r = run_kaldera(dir, "in.dat out.txt '" + kShippedDatabase + "'");
  EXPECT_EQ(r.status, 0) << r.screen;
  const std::string out = read_file(dir.file("out.txt"));
  EXPECT_EQ(find(out, "ERROR"), std::string::npos) << out;
  EXPECT_EQ(find(out, "Initial solution calculations are not built yet"), std::string::npos);
  std::size_t at = find(out, "Beginning of initial solution calculations.");
  ASSERT_NE(at, std::string::npos) << out;
  for (const char* solution : {"Initial solution 1.\tunits and gfw", "Initial solution 2.\tphases",
                               "Initial solution 3.\tcouple"}) {
    // The search goes on from the last block of the solution before. Had solution 1 no saturation
    // indices, the search would find those of solution 2, already past that solution's heading,
    // and the heading would then be missed here.
    at = out.find(solution, at);
    ASSERT_NE(at, std::string::npos) << solution << "\n" << out;
    for (const char* block :
         {"-----------------------------Solution composition------------------------------\n",
          "----------------------------Description of solution----------------------------\n",
          "---------------------------------Redox couples---------------------------------\n",
          "----------------------------Distribution of species----------------------------\n",
          "------------------------------Saturation indices-------------------------------\n"}) {
      const std::size_t next = out.find(block, at);
      ASSERT_NE(next, std::string::npos) << block << out;
      at = next;
    }
  }
  EXPECT_NE(find(out, "\tCl               "), std::string::npos);
  // These remarks trace back to single input lines: "charge" gives the balance, "CO2(g) -2" and
  // "O2(g) -0.68" the two equilibria, and the redox line the couple.
  EXPECT_NE(find(out, "  Charge balance\n"), std::string::npos);
  EXPECT_NE(find(out, "  Equilibrium with CO2(g)\n"), std::string::npos);
  EXPECT_NE(find(out, "Equilibrium with O2(g)\n"), std::string::npos);
  EXPECT_NE(find(out, "\tFe(2)/Fe(3)    "), std::string::npos);
}

TEST(KalderaRun, AFailedSolutionEndsWithStatusOneAndTheNextIsComputed) {
  TempDir dir;
  // At pH 3 the water holds about 1 mmol of H+ per kg. With Cl at 0.5 mmol, Na would have to be
  // about -0.5 mmol to balance the charge, so no solution exists. The second water is easy and
  // shows that the run goes on.
  write_file(dir.file("in.dat"),
             "SOLUTION 1 impossible\n pH 3\n Cl 0.5\n Na 1 charge\n"
             "SOLUTION 2 water\n pH 7 charge\nEND\n");
  const KalderaResult r = run_kaldera(dir, "in.dat out.txt '" + kShippedDatabase + "'");
  EXPECT_EQ(r.status, 1) << r.screen;
  const std::string out = read_file(dir.file("out.txt"));
  const std::size_t failed = find(out, "ERROR: Model failed to converge for initial solution.");
  const std::size_t second = find(out, "Initial solution 2.\twater");
  ASSERT_NE(failed, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(failed, second);
  // Cutting the text at the second heading separates the solutions: no description may stand
  // before it, and the next check wants one after it. The cut relies on second having been found.
  EXPECT_EQ(out.substr(0, second).find("Description of solution"), std::string::npos) << out;
  EXPECT_NE(out.find("Description of solution", second), std::string::npos) << out;
  EXPECT_NE(find(out, "End of run."), std::string::npos);
}

// A BASIC error outside a rate program is not fatal to the engine, but the run printed an
// ERROR: it did not do what its input asked.
TEST(KalderaRun, BasicErrorsInPrintAndPunchProgramsEndWithStatusOne) {
  // A plain water with equal Na and Cl, so that the BASIC line each case adds is what the run has
  // to complain about.
  const std::string water = "SOLUTION 1\n pH 7\n Na 1\n Cl 1\n";
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  };
  // The line number 99999999999 is far above 2147483647, the largest 32-bit integer, so it has to
  // be refused and not wrapped into some other line number.
  const Case cases[] = {
      {"zero divide in USER_PUNCH",
       water + "SELECTED_OUTPUT\n -file sel.txt\nUSER_PUNCH\n -headings x\n 10 PUNCH 1 / 0\nEND\n",
       "ERROR: Zero divide in Basic. Value set to zero."},
      {"zero divide in USER_PRINT", water + "USER_PRINT\n 10 PRINT 2 / 0\nEND\n",
       "ERROR: Zero divide in Basic. Value set to zero."},
      {"line number too large in USER_PRINT",
       water + "USER_PRINT\n 10 PRINT 1\n 99999999999 PRINT 2\nEND\n",
       "ERROR: Line number too large: 99999999999"},
      {"line number too large in USER_PUNCH",
       water + "SELECTED_OUTPUT\n -file sel.txt\nUSER_PUNCH\n 99999999999 PUNCH 2\nEND\n",
       "ERROR: Line number too large: 99999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.dat"), c.input);
    const KalderaResult r = run_kaldera(dir, "in.dat out.txt '" + kShippedDatabase + "'");
    EXPECT_EQ(r.status, 1) << r.screen;
    const std::string out = read_file(dir.file("out.txt"));
    EXPECT_NE(find(out, c.message), std::string::npos) << out;
  }
}

// The selected-output file of initial solutions is a table a numeric reader takes whole:
// after the heading row every whitespace-separated field is a number, one per heading.
TEST(KalderaRun, SelectedOutputFileReadsBackAsNumbers) {
  TempDir dir;
  write_file(dir.file("in.dat"),
             "SOLUTION 1\n units mmol/kgw\n pH 7.5\n Na 2\n Cl 2\n"
             "SOLUTION 2\n units mmol/kgw\n pH 8 charge\n Ca 1\n C(4) 2\n"
             "SELECTED_OUTPUT\n -file sel.txt\n -state false\n -high_precision\n"
             " -totals Ca Na\n -molalities HCO3- Na+\n -activities Ca+2\n -si Calcite Halite\n"
             " -pure Calcite\n -gases CO2(g)\n -temp\n -alk\n -mu\n -water\n -charge\n"
             " -percent_error\nUSER_PUNCH\n -headings calcium_mM\n 10 PUNCH TOT(\"Ca\") * 1000\n"
             "END\n");
  const KalderaResult r = run_kaldera(dir, "in.dat out.txt '" + kShippedDatabase + "'");
  ASSERT_EQ(r.status, 0) << r.screen;
  std::istringstream file(read_file(dir.file("sel.txt")));
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  // Counts the tabs of the heading row; the increment steps past each tab found, without which the
  // search would stay on it. The row begins with "#" and a tab, so the count is one more than the
  // number of columns, which is why a data row is compared as its size plus 1.
  std::size_t headings = 0;
  for (std::size_t at = 0; (at = line.find('\t', at)) != std::string::npos; ++at) ++headings;
  EXPECT_EQ(line.substr(0, 2), "#\t");
  std::vector<std::vector<double>> rows;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::vector<double> row;
    std::string word;
    while (words >> word) {
      char* end = nullptr;
      row.push_back(std::strtod(word.c_str(), &end));
      // strtod stops at the first character it cannot use, so reaching the terminating null means
      // the whole word was a number; "1.5x" would stop at the x.
      EXPECT_EQ(*end, '\0') << word;
    }
    EXPECT_EQ(row.size() + 1, headings) << line;
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], 1.0);  // soln
  EXPECT_EQ(rows[1][1], 2.0);
  // The USER_PUNCH column comes last. Solution 2 has 1 mmol/kgw of Ca, so TOT gives 1e-3 and the
  // program punches 1e-3 x 1000 = 1.
  EXPECT_NEAR(rows[1].back(), 1.0, 1e-9);  // USER_PUNCH: Ca in mmol
}

// Installed, kaldera finds the database beside itself wherever the installation is moved
// to, from any working directory; without one anywhere it names the places it looked.
TEST(KalderaRun, InstalledProgramFindsItsDatabases) {
  namespace fs = std::filesystem;
  TempDir root;
  const fs::path first = root.path() / "first";
  const std::string install = std::string("'") + KORVA_CMAKE_COMMAND + "' --install '" +
                              KORVA_BINARY_DIR + "' --prefix '" + first.string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const fs::path prefix = root.path() / "moved";
  // Once the tree is renamed, a path fixed at installation would lead to "first", which is gone.
  // The database can then be found only from where the program itself now stands.
  fs::rename(first, prefix);
  const fs::path data = prefix / KORVA_INSTALL_DATADIR / "korva";
  for (const fs::path& f : {data / "kaldera.dat", data / "kaldera-pitzer.dat",
                            prefix / KORVA_INSTALL_DOCDIR / "README.md",
                            prefix / KORVA_INSTALL_DOCDIR / "input.md"})
    EXPECT_TRUE(fs::is_regular_file(f)) << f;

  // A separate folder without a database, so that the working directory cannot supply one until
  // the last step puts it there.
  TempDir work;
  write_file(work.file("in.dat"), "SOLUTION 1\n  pH 7\n  Na 10\n  Cl 10\nEND\n");
  const std::string installed = (prefix / KORVA_INSTALL_BINDIR / "kaldera").string();
  struct Case {
    const char* args;
    fs::path database;
  };
  for (const Case& c : {Case{"in.dat out.txt", data / "kaldera.dat"},
                        Case{"in.dat out.txt kaldera-pitzer.dat", data / "kaldera-pitzer.dat"}}) {
    SCOPED_TRACE(c.args);
    const KalderaResult r = korva::testing::run_program(installed, work, c.args);
    EXPECT_EQ(r.status, 0) << r.screen;
    // The full path in the output shows which file was used; a copy taken from the working
    // directory would be named without a folder, as the last check expects.
    EXPECT_NE(read_file(work.file("out.txt")).find("Database file: " + c.database.string() + "\n"),
              std::string::npos);
  }

  // The build's own program has no installed folder beside it.
  KalderaResult r = run_kaldera(work, "in.dat out.txt");
  EXPECT_EQ(r.status, 1);
  // The path is made canonical because the working directory a program is told has its links
  // resolved, while the temporary folder may have been reached through one. The text ends at the
  // opening bracket, leaving the data folder's own path open.
  EXPECT_NE(r.screen.find("Can't find the database kaldera.dat: not in the working directory (" +
                          fs::canonical(work.path()).string() + ") nor in the installed data folder ("),
            std::string::npos)
      << r.screen;
  // The working directory comes first.
  fs::copy_file(kShippedDatabase, work.file("kaldera.dat"));
  r = korva::testing::run_program(installed, work, "in.dat out.txt");
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(read_file(work.file("out.txt")).find("Database file: kaldera.dat\n"), std::string::npos);
}

// Each simulation's SELECTED_OUTPUT block on the default file, or on the file an earlier
// block named, appends its rows: no simulation's rows are lost to a later block.
TEST(KalderaRun, LaterSelectedOutputBlocksKeepTheEarlierRows) {
  // The empty string leaves out the -file line and so tests the default, selected.out; the other
  // names sel.txt in both blocks.
  for (const std::string& file : {std::string(), std::string(" -file sel.txt\n")}) {
    SCOPED_TRACE(file);
    TempDir dir;
    const std::string block = "SELECTED_OUTPUT\n" + file + " -reset false\n -ph\n";
    // Each END closes a simulation, so the same block is read twice in one run. The two pH values
    // differ so that a row can be traced to its simulation.
    write_file(dir.file("in.dat"), "SOLUTION 1\n pH 6.5\n" + block + "END\nSOLUTION 2\n pH 8.5\n" +
                                       block + "END\n");
    const KalderaResult r = run_kaldera(dir, "in.dat out.txt '" + kShippedDatabase + "'");
    ASSERT_EQ(r.status, 0) << r.screen;
    const std::string rows = read_file(dir.file(file.empty() ? "selected.out" : "sel.txt"));
    const std::size_t first = rows.find("6.5");
    EXPECT_NE(first, std::string::npos) << rows;
    // Searching from the first row's place also checks the order: the rows of simulation 2 follow
    // those of simulation 1. If 6.5 is absent, this search starts at npos and fails as well.
    EXPECT_NE(rows.find("8.5", first), std::string::npos) << rows;
  }
}

}  // namespace
