// The keyword table and the dispatcher's framing of blocks.
#include <gtest/gtest.h>

#include <set>

#include "geochem/core/messages.h"
#include "tests/geochem/input/test_dispatcher_util.h"
#include "tests/support/case_files.h"

namespace kaldera {
namespace {

using testing::InputEngine;

// Counts occurrences that may overlap, since the search resumes one character after each hit: "aa"
// is found twice in "aaa". The text searched for must not be empty, because an empty one matches
// at every position.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The position of a name in the table is the number by which the other tests here know the
// keyword: 4 is solution, 30 title, 49 database. Inserting or moving a name therefore shifts every
// count row and every expected current_keyword after it.
TEST(KeywordTable, AllSixtyNamesInOrder) {
  // The array takes its length from keyword_count, so a list that is too long does not compile.
  // One that is too short leaves null pointers at the end, which the loop below cannot turn into
  // strings, so names and constant must change together.
  const char* const expected[keyword_count] = {"eof",
                                               "end",
                                               "solution_species",
                                               "solution_master_species",
                                               "solution",
                                               "phases",
                                               "pure_phases",
                                               "reaction",
                                               "mix",
                                               "use",
                                               "save",
                                               "exchange_species",
                                               "exchange_master_species",
                                               "exchange",
                                               "surface_species",
                                               "surface_master_species",
                                               "surface",
                                               "reaction_temperature",
                                               "inverse_modeling",
                                               "gas_phase",
                                               "transport",
                                               "debug",
                                               "selected_output",
                                               "select_output",
                                               "knobs",
                                               "print",
                                               "equilibrium_phases",
                                               "equilibria",
                                               "equilibrium",
                                               "pure",
                                               "title",
                                               "comment",
                                               "advection",
                                               "kinetics",
                                               "incremental_reactions",
                                               "incremental",
                                               "rates",
                                               "solution_s",
                                               "user_print",
                                               "user_punch",
                                               "solid_solutions",
                                               "solid_solution",
                                               "solution_spread",
                                               "spread_solution",
                                               "selected_out",
                                               "select_out",
                                               "user_graph",
                                               "llnl_aqueous_model_parameters",
                                               "llnl_aqueous_model",
                                               "database",
                                               "named_analytical_expression",
                                               "named_analytical_expressions",
                                               "named_expressions",
                                               "named_log_k",
                                               "isotopes",
                                               "calculate_values",
                                               "isotope_ratios",
                                               "isotope_alphas",
                                               "copy",
                                               "pitzer"};
  InputEngine t;
  std::set<std::string> distinct;
  for (int i = 0; i < keyword_count; ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_STREQ(keyword_names[i], expected[i]);
    distinct.insert(expected[i]);
    // Upper case, with something after the word, as a keyword line is written.
    std::string line = expected[i];
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(find_keyword(t.e, "  " + line + " 1-2 text"), 1);
    EXPECT_EQ(t.e.line_reader.current_keyword, i);
  }
  // A name entered twice would pass the comparison by position if both lists held it; the set
  // collapses it and the size drops below 60.
  EXPECT_EQ(distinct.size(), 60u);
}

// A miss gives result 0 and current_keyword -1. One engine serves all cases, so a miss that left
// the previous number standing would show up here. The semicolon in "solution;temp 25" ends the
// word, whereas the underscore in "END_of_it" belongs to it, and a keyword behind # is not seen.
TEST(KeywordTable, WholeWordsOnly) {
  InputEngine t;
  struct Case {
    const char* line;
    int keyword;
  } cases[] = {
      {"Solution 1", 4}, {"SOLUTION_SPREAD", 42}, {"Solution_s", 37}, {"solution;temp 25", 4},
      {"sol", -1},       {"solutions 1", -1},     {"END_of_it", -1},  {"  # END", -1},
      {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(find_keyword(t.e, c.line), c.keyword >= 0 ? 1 : 0);
    EXPECT_EQ(t.e.line_reader.current_keyword, c.keyword);
  }
}

TEST(Dispatcher, AliasGroupsRaiseEveryRow) {
  // SELECT_OUT opens the default selected-output file: keep it out of the working directory.
  korva::testing::TempDir dir;
  // Declared after dir and before the engine, so that destruction in reverse order ends the engine
  // first, then the directory change, and the temporary directory last.
  korva::testing::ScopedChdir here(dir.path());
  InputEngine t;
  t.read(
      "EQUILIBRIA 1\nCOMMENT "
      "hello\nSolution_s\nDEBUG\nSELECT_OUT\nNAMED_LOG_K\nLLNL_AQUEOUS_MODEL\n"
      "SOLID_SOLUTION\nINCREMENTAL\nEND\n");
  const int* n = t.e.keywords.counts;
  // Nine blocks raise 26 rows, each exactly once: EQUILIBRIA is row 27 but also raises 6, 26, 28
  // and 29, and COMMENT (31) also raises 30. Code that asks for a count may thus look at any
  // spelling of the group.
  for (int row : {6,  26, 27, 28, 29, 30, 31, 37, 42, 43, 21, 24, 22,
                  23, 44, 45, 50, 51, 52, 53, 47, 48, 40, 41, 34, 35}) {
    EXPECT_EQ(n[row], 1) << row;
  }
  // Rows of keywords absent from the text stay at zero; row 4, solution, is among them although
  // Solution_s begins with the same word.
  for (int row : {2, 3, 4, 5, 7, 8, 13, 33, 49, 58}) EXPECT_EQ(n[row], 0) << row;
}

// Two titles before END give a count of 2, and the later one wins. The next read starts again from
// zero, so its single title gives 1 and not 3.
TEST(Dispatcher, CountsAreZeroedAtEveryRead) {
  InputEngine t;
  t.read("TITLE a\nTITLE b\nEND\nTITLE c\n");
  EXPECT_EQ(t.e.keywords.counts[30], 2);
  EXPECT_EQ(t.e.settings.simulation_title, " b");
  // Called directly, because t.read would set the position back to 0 and read the first simulation
  // again. This call goes on after END; the one after it finds the text used up, returns -1 and
  // leaves no title flagged.
  EXPECT_EQ(read_input_keywords(t.e), 1);
  EXPECT_EQ(t.e.keywords.counts[30], 1);
  EXPECT_EQ(t.e.settings.simulation_title, " c");
  EXPECT_EQ(read_input_keywords(t.e), -1);
  EXPECT_FALSE(t.e.settings.has_title);
}

TEST(Dispatcher, EmptyInputAndUnknownInput) {
  InputEngine t;
  EXPECT_EQ(t.read("# only a comment\n\n   \n# another\n"), -1);
  EXPECT_EQ(t.e.messages.warning_count, 0);

  InputEngine u;
  EXPECT_EQ(u.read("some text\nsol 1\nTITLE x\nEND\n"), 1);
  // A run of unknown lines is named once, by its first line; every line is counted.
  EXPECT_EQ(count_of(u.out(), "WARNING: Unknown input on line 1 of the input, no keyword has "
                              "been specified: \"some text\"; it is skipped with the lines up "
                              "to the next keyword."),
            1);
  // The shorter search text shows that "sol 1" was not reported in a message of its own either.
  EXPECT_EQ(count_of(u.out(), "Unknown input"), 1);
  EXPECT_EQ(u.e.messages.warning_count, 1);
  EXPECT_EQ(u.e.messages.input_error_count, 0);
  EXPECT_EQ(u.e.keywords.unknown_input_lines, 2);

  InputEngine v;
  EXPECT_EQ(v.read("junk\n"), -1);  // the text ended before any keyword
}

// EOF acts as the end of the text: the title behind it is not taken. With no keyword before it,
// the result is -1, as for empty input.
TEST(Dispatcher, EofWordEndsTheRead) {
  InputEngine t;
  EXPECT_EQ(t.read("TITLE a\nEOF\nTITLE b\n"), 1);
  EXPECT_EQ(t.e.settings.simulation_title, " a");
  InputEngine u;
  EXPECT_EQ(u.read("eof\nTITLE b\n"), -1);
}

TEST(Dispatcher, DatabaseKeyword) {
  InputEngine t;
  t.read("DATABASE   my data.dat  \nTITLE x\nEND\n");
  // Blanks around the name are dropped, but the one inside it is kept, so a file name may contain
  // spaces.
  EXPECT_EQ(t.e.settings.database_file_name, "my data.dat");
  EXPECT_EQ(t.e.messages.input_error_count, 0);
  EXPECT_EQ(t.e.settings.database_keyword_allowed, 0);
  EXPECT_EQ(t.e.keywords.counts[49], 1);

  InputEngine late;
  late.read("TITLE x\nDATABASE other.dat\nEND\n");
  EXPECT_NE(late.out().find("ERROR: DATABASE must be the first keyword in the input file."),
            std::string::npos);
  EXPECT_EQ(late.e.messages.input_error_count, 1);
  EXPECT_EQ(late.e.settings.database_file_name, "");

  // The rule holds for the life of the engine and not for each read: the first simulation has used
  // up the permission, so DATABASE is an error even as the first keyword of the second text.
  InputEngine second_simulation;
  second_simulation.read("TITLE x\nEND\n");
  second_simulation.read("DATABASE d.dat\nEND\n");
  EXPECT_EQ(second_simulation.e.messages.input_error_count, 1);

  InputEngine missing;
  missing.read("DATABASE   \ndata after it\nEND\n");
  EXPECT_NE(missing.out().find("ERROR: DATABASE file name is missing."), std::string::npos);
  EXPECT_EQ(missing.e.messages.input_error_count, 1);
  // With no name given, the block takes no further lines, so the line after it is handled as
  // unknown input.
  EXPECT_EQ(count_of(missing.out(), "Unknown input on line 2 of the input, no keyword has been "
                                    "specified: \"data after it\""),
            1);

  // In the database pass the keyword is passed over without an error or a stored name. The
  // permission stays at 1, so the user's input read afterwards can still open with DATABASE.
  InputEngine in_database;
  in_database.read("DATABASE x.dat\nEND\n", 1);
  EXPECT_EQ(in_database.e.messages.input_error_count, 0);
  EXPECT_EQ(in_database.e.settings.database_file_name, "");
  EXPECT_EQ(in_database.e.settings.database_keyword_allowed, 1);
}

TEST(Dispatcher, UserPunchAndUserPrintPrograms) {
  InputEngine t;
  t.read("USER_PUNCH\n -headings Ca_mol  pH\n 10 PUNCH TOT(\"Ca\")\n 20 PUNCH -LA(\"H+\")\nEND\n");
  const rate* punch = t.e.saved.user_punch.get();
  // The program is one string in which each data line is preceded by a semicolon and keeps its
  // leading blank. The -headings line goes to punch_headings instead.
  EXPECT_EQ(punch->commands, "; 10 PUNCH TOT(\"Ca\"); 20 PUNCH -LA(\"H+\")");
  EXPECT_EQ(*punch->name, "user defined Basic punch routine");
  EXPECT_EQ(punch->recompile, 1);
  ASSERT_EQ(t.e.saved.punch_headings.size(), 2u);
  EXPECT_EQ(*t.e.saved.punch_headings[0], "Ca_mol");
  EXPECT_EQ(*t.e.saved.punch_headings[1], "pH");

  // A later block with data lines replaces the program; its headings start afresh.
  t.read("USER_PUNCH\n 10 PUNCH 1\nEND\n");
  // Read through the engine again and not through punch, so the check does not depend on the
  // earlier object still being there.
  EXPECT_EQ(t.e.saved.user_punch->commands, "; 10 PUNCH 1");
  EXPECT_TRUE(t.e.saved.punch_headings.empty());
  // A block without data lines keeps the program.
  t.read("USER_PUNCH\nEND\n");
  EXPECT_EQ(t.e.saved.user_punch->commands, "; 10 PUNCH 1");

  t.read("USER_PRINT\n10 PRINT 1\n-end\n20 PRINT 2\n-bogus\nEND\n");
  EXPECT_EQ(t.e.saved.user_print->commands, ";20 PRINT 2");
  EXPECT_EQ(*t.e.saved.user_print->name, "user defined Basic print routine");
  EXPECT_EQ(t.e.messages.input_error_count, 1);  // -bogus
}

// The block's option and data lines are consumed up to the next keyword, so they do not surface as
// unknown input, and TITLE is still read.
TEST(Dispatcher, UserGraphIsSkippedSilently) {
  InputEngine t;
  EXPECT_EQ(t.read("USER_GRAPH\n -headings a b\n 10 GRAPH_X 1\nTITLE t\nEND\n"), 1);
  EXPECT_EQ(t.e.messages.warning_count, 0);
  EXPECT_EQ(t.e.messages.input_error_count, 0);
  EXPECT_EQ(t.e.settings.simulation_title, " t");
}

TEST(Dispatcher, EveryKeywordHasAReader) {
  // The last readers came with the isotope keywords: none is skipped as not built.
  InputEngine t;
  EXPECT_EQ(t.read("ISOTOPE_ALPHAS\n -B0\nSOLUTION_S\nNa\n1\nTITLE after\nEND\n"), 1);
  EXPECT_EQ(t.out().find("not built yet"), std::string::npos) << t.out();
  // This message comes from the block's own reader, which shows that the keyword reached it. The
  // title checked next shows that the complaint did not stop the blocks that follow.
  EXPECT_NE(t.out().find("Unknown input in ISOTOPE_ALPHAS keyword."), std::string::npos);
  EXPECT_EQ(t.e.settings.simulation_title, " after");
}

// The blank after the keyword, the empty line and the blank before # are all kept, while the
// comment itself and the final newline are not. Text on the keyword line is the first line of the
// title; when there is none, as with COMMENT, the title starts at the next line without a leading
// newline.
TEST(TitleBlock, LinesUpToTheNextKeyword) {
  InputEngine t;
  t.read("TITLE Lake water\nsecond line\n\nfourth # note\nEND\n");
  EXPECT_EQ(t.e.settings.simulation_title, " Lake water\nsecond line\n\nfourth ");
  // The read leaves the keyword that closed the block here: 1 is end.
  EXPECT_EQ(t.e.line_reader.current_keyword, 1);
  InputEngine u;
  u.read("COMMENT\nonly line\n");
  EXPECT_EQ(u.e.settings.simulation_title, "only line");
}

}  // namespace
}  // namespace kaldera
