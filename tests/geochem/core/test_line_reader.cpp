// The input line reader: logical lines, line classes, echo and the end of input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/input/keywords.h"

using namespace kaldera;

namespace {

// One message as the handler received it. The error tests below compare text, while the echo tests
// compare message, which carries the leading tab and the newline.
struct Captured {
  int type;
  std::string text;
  std::string message;
  int stop;
};

// The cookie is the vector given at registration. Only action_message is recorded, so a request to
// open, flush or close a stream leaves no entry and messages.back() stays the last real message.
int capture(Engine&, int action, int type, const std::string& text, int stop, void* cookie,
            const std::string& message) {
  if (action == action_message)
    static_cast<std::vector<Captured>*>(cookie)->push_back({type, text, message, stop});
  return 1;
}

class LineReaderTest : public ::testing::Test {
 protected:
  // Initialisation runs inside run_guarded because a fatal error unwinds to the guard, and a
  // result of 0 means there was none. The handler is registered afterwards, so messages holds
  // nothing from initialisation. The address registered is that of the vector object, so it stays
  // valid when the vector grows or is cleared.
  void SetUp() override {
    ASSERT_EQ(run_guarded(*e, [&] { initialize_engine(*e); }), 0);
    register_output_handler(*e, capture, &messages);
  }

  // Every logical line of text, as read_logical_line assembles them.
  std::vector<std::string> logical_lines(const std::string& text) {
    string_input in{text, 0};
    std::vector<std::string> lines;
    int length = -1;
    // The reader returns 1 for each line delivered, empty ones included, and -1 once the input is
    // used up. An empty string must therefore not be taken for the end.
    while (read_logical_line(*e, string_getc, &in, &length) == 1) {
      EXPECT_EQ(length, static_cast<int>(e->line_reader.raw_input_line.size()));
      lines.push_back(e->line_reader.raw_input_line);
    }
    EXPECT_EQ(read_logical_line(*e, string_getc, &in, &length), -1);  // stays at the end
    return lines;
  }

  // Keeps the echo messages in the order they were sent and drops the other types, so the tests
  // can compare whole sequences.
  std::vector<std::string> echoes() const {
    std::vector<std::string> out;
    for (const Captured& c : messages) {
      if (c.type == msg_echo) out.push_back(c.message);
    }
    return out;
  }

  std::unique_ptr<Engine> e = std::make_unique<Engine>();
  std::vector<Captured> messages;
};

TEST_F(LineReaderTest, AssemblesLogicalLines) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  // In the continuation case a backslash followed only by blanks joins the lines, and just the
  // backslash and the line end go: one space before it, two after it and one opening the next line
  // leave four between "Ca 1" and "Mg 2". With two backslashes the first stays as text and the
  // second joins. In "x;" the semicolon ends one line and the line end closes a second, empty one.
  const std::vector<Case> cases = {
      {"semicolon separates", "SOLUTION 1; END\n", {"SOLUTION 1", " END"}},
      {"semicolon inside a comment", "pH 7 # a; b\nEND\n", {"pH 7 # a; b", "END"}},
      {"continuation keeps the spaces", "Ca 1 \\  \n Mg 2\n", {"Ca 1    Mg 2"}},
      {"backslash inside text", "a\\b c\n", {"a\\b c"}},
      {"second backslash is the one that counts", "x \\\\\ny\n", {"x \\y"}},
      // A file written with CRLF line ends: the carriage return is part of the line end.
      {"carriage return before a continued line end", "a \\\r\nb\n", {"a b"}},
      {"CRLF line ends", "SOLUTION 1 Lake\r\nEND\r\n", {"SOLUTION 1 Lake", "END"}},
      {"CRLF after a comment", "pH 7 # c\r\nEND\r\n", {"pH 7 # c", "END"}},
      {"CRLF after a semicolon", "x;\r\n", {"x", ""}},
      {"carriage return inside a line stays", "a\rb\n", {"a\rb"}},
      {"last line without a line end", "END", {"END"}},
      {"backslash at the end of input", "x\\", {"x\\"}},
      {"empty lines are lines", "\n\nx\n", {"", "", "x"}},
      {"comment at the end of input", "x # tail", {"x # tail"}},
      {"empty input", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logical_lines(c.input), c.lines) << c.name;
  }
}

TEST_F(LineReaderTest, LongLineGrowsTheBuffersByDoubling) {
  const std::string line(200, 'x');
  EXPECT_EQ(logical_lines(line + "\n"), std::vector<std::string>{line});
  // The doubling passes through 160, which is too short for 200 characters, so one more step to
  // 320 is needed.
  EXPECT_EQ(e->line_reader.line_capacity, 320);
}

// A dash followed by a letter makes an option, while a dash followed by a digit or a blank is
// data. The stored input_line loses the comment but keeps the blanks around the text, as in
// "Solution 1 ".
TEST_F(LineReaderTest, ClassifiesLinesAndSkipsBlankOnes) {
  string_input in{
      "# only a comment\n"
      "   \n"
      "Solution 1 # first\n"
      "  -temp 25\n"
      "  -2.5\n"
      "  - 3\n"
      "Ca 1.0 ; KNOBS\n"
      "solutions are not keywords\n"
      "END",
      0};
  install_read_callback(*e, string_getc, &in, 0);
  struct Expect {
    int line_class;
    int keyword;  // current_keyword after the line; -2: not checked
    const char* input_line;
  };
  // Nine lines of text give eight entries: the comment line and the blank line are skipped, and
  // the semicolon splits "Ca 1.0 ; KNOBS" in two. A line that is no keyword sets current_keyword
  // to -1.
  const std::vector<Expect> expected = {
      {line_keyword, 4, "Solution 1 "},
      {line_option, -1, "  -temp 25"},
      {line_data, -1, "  -2.5"},
      {line_data, -1, "  - 3"},
      {line_data, -1, "Ca 1.0 "},
      {line_keyword, 24, " KNOBS"},
      {line_data, -1, "solutions are not keywords"},
      {line_keyword, 1, "END"},
  };
  for (const Expect& x : expected) {
    EXPECT_EQ(get_checked_line(*e, "test", 0, 1, 1, 1), x.line_class) << x.input_line;
    EXPECT_EQ(e->line_reader.current_keyword, x.keyword) << x.input_line;
    EXPECT_EQ(e->line_reader.input_line, x.input_line);
    EXPECT_EQ(e->line_reader.last_line_class, x.line_class);
  }
  EXPECT_EQ(get_checked_line(*e, "test", 0, 1, 1, 1), line_end_of_input);
  // At the end current_keyword becomes 0, the same number find_keyword gives for "eof".
  EXPECT_EQ(e->line_reader.current_keyword, 0);
  // The end of input was allowed by the fourth argument of get_checked_line, so reaching it counts
  // no error.
  EXPECT_EQ(e->messages.input_error_count, 0);
}

TEST_F(LineReaderTest, EchoFollowsPrintFlagAndDatabaseFlag) {
  const std::string text = "SOLUTION 1 # c\n  pH 7\nEND\n";
  string_input simulation{text, 0};
  install_read_callback(*e, string_getc, &simulation, 0);
  while (get_checked_line(*e, "x", 0, 1, 1, 1) != line_end_of_input) {
  }
  // The echo is a tab, the raw line and a newline. The comment "# c" is still there, although it
  // is cut from input_line.
  EXPECT_EQ(echoes(), (std::vector<std::string>{"\tSOLUTION 1 # c\n", "\t  pH 7\n", "\tEND\n"}));

  // While the database is read only keyword lines are echoed; without print likewise.
  for (int database : {1, 0}) {
    messages.clear();
    string_input in{text, 0};
    install_read_callback(*e, string_getc, &in, database);
    EXPECT_EQ(reading_database(*e), database);
    // The last argument is the print flag. It is on for the database pass and off for the
    // simulation pass, so each of the two conditions is tried without the other.
    while (get_checked_line(*e, "x", 0, 1, 1, database == 1 ? 1 : 0) != line_end_of_input) {
    }
    EXPECT_EQ(echoes(), (std::vector<std::string>{"\tSOLUTION 1 # c\n", "\tEND\n"})) << database;
  }

  // The pre-scan echoes nothing.
  messages.clear();
  string_input prescan{text, 0};
  // classify_next_line gets the read function directly instead of through the installed callback,
  // and it still finds the SOLUTION keyword.
  EXPECT_EQ(classify_next_line(*e, string_getc, &prescan), line_keyword);
  EXPECT_TRUE(messages.empty());
}

TEST_F(LineReaderTest, UnexpectedEndOfInputIsFatalOnlyWhereForbidden) {
  string_input in{"  \n", 0};
  install_read_callback(*e, string_getc, &in, 0);
  // The fourth argument is 0, which forbids the end of input here. The only line is blank and is
  // skipped, so the reader runs into the end and the fatal error unwinds to the guard.
  const int result = run_guarded(*e, [&] { get_checked_line(*e, "SOLUTION", 0, 0, 1, 1); });
  // The guard returns the input error count, which the error itself raised from 0 to 1.
  EXPECT_EQ(result, 1);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().type, msg_error);
  EXPECT_EQ(messages.back().text, "Unexpected eof while reading SOLUTION\nExecution terminated.\n");
  EXPECT_EQ(messages.back().stop, 1);

  string_input allowed{"", 0};
  install_read_callback(*e, string_getc, &allowed, 0);
  EXPECT_EQ(get_checked_line(*e, "SOLUTION", 0, 1, 1, 1), line_end_of_input);
}

// The fifth argument is 0, so a keyword is not accepted as an ordinary line. The error does not
// stop, which is why no guard is needed, and line_keyword is still returned so the caller can end
// its data block.
TEST_F(LineReaderTest, KeywordWhereDataIsExpectedCountsAnErrorAndStillEndsTheBlock) {
  string_input in{"END\n", 0};
  install_read_callback(*e, string_getc, &in, 0);
  EXPECT_EQ(get_checked_line(*e, "EQUILIBRIUM_PHASES", 0, 1, 0, 1), line_keyword);
  // This single keyword takes the count to 2, not 1.
  EXPECT_EQ(e->messages.input_error_count, 2);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text,
            "Expected data for EQUILIBRIUM_PHASES, but got a keyword ending data block.");
  EXPECT_EQ(messages.back().stop, 0);
}

TEST_F(LineReaderTest, NoCallbackReadsNothing) {
  int length = 7;
  EXPECT_EQ(read_logical_line(*e, nullptr, nullptr, &length), -1);
  // Nothing in this test installs a callback, so the first request already reports the end of
  // input instead of calling through a null pointer.
  EXPECT_EQ(get_checked_line(*e, "x", 0, 1, 1, 1), line_end_of_input);
}

TEST_F(LineReaderTest, FindKeywordMatchesWholeFirstWordIgnoringCase) {
  struct Case {
    const char* text;
    int found;
    int keyword;
  };
  // The first word ends at a blank or a semicolon and must match as a whole: "sol" is too short
  // and "solutions" too long. A failed search sets current_keyword to -1, so no earlier match
  // remains.
  const std::vector<Case> cases = {
      {"Solution 1 water", 1, 4}, {"SOLUTION_SPREAD", 1, 42},
      {"  knobs", 1, 24},         {"solution;end", 1, 4},
      {"EQUILIBRIA 2", 1, 27},    {"eof", 1, 0},
      {"pitzer", 1, 59},          {"sol 1", 0, -1},
      {"solutions", 0, -1},       {"", 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_keyword(*e, c.text), c.found) << c.text;
    EXPECT_EQ(e->line_reader.current_keyword, c.keyword) << c.text;
  }
  // Every name of the table finds its own number.
  for (int i = 0; i < keyword_count; ++i) {
    // This also requires that no two names in the table are equal apart from case, since one of
    // them would then find the number of the other.
    ASSERT_EQ(find_keyword(*e, keyword_names[i]), 1) << keyword_names[i];
    EXPECT_EQ(e->line_reader.current_keyword, i);
  }
}

TEST_F(LineReaderTest, ParseLogKValue) {
  double value = 9.0;
  std::string text = " = -3.25";
  // The blanks and the equals sign before the number are skipped.
  EXPECT_EQ(parse_log_k_value(*e, text, &value), 1);
  EXPECT_DOUBLE_EQ(value, -3.25);
  EXPECT_EQ(e->messages.input_error_count, 0);

  std::string bad = "=abc";
  EXPECT_EQ(parse_log_k_value(*e, bad, &value), 0);
  // A failed parse sets the value to 0.0, so the -3.25 of the first call does not survive it.
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(e->messages.input_error_count, 1);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text, "Expecting log k.");
}

}  // namespace
