/*
 * Turns BASIC text into tokens, keeps numbered lines in a program and renders tokens back to
 * listing text, checking each stage. The Basic fixture owns the engine, the program and a message
 * log; tokens() calls the tokenizer directly, while store() goes through the input-line parser,
 * which may also change program.lines. Token lists are compared as short strings built by
 * describe(), so one table row covers kinds, names and values together. Variable records belong to
 * the program and outlast the token list that named them, which is why the identity checks run
 * several lines through one fixture.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/kinetics/basic_lexer.h"
#include "geochem/kinetics/services.h"
#include "platform/cformat.h"

using namespace kaldera;

namespace {

struct Msg {
  int type;
  std::string text;
};

// Logs into the vector passed as cookie, skipping other actions. Errors are kept by their text
// argument and other types by message, so tests on the log compare different strings depending on
// type.
int keep(Engine&, int action, int type, const std::string& text, int, void* cookie,
         const std::string& message) {
  if (action == action_message)
    static_cast<std::vector<Msg>*>(cookie)->push_back({type, type == msg_error ? text : message});
  return 1;
}

// The registered handler holds the address of messages, so a fixture has to stay where it was
// built; the unique_ptr member and the declared destructor rule out copying and moving it.
struct Basic {
  std::unique_ptr<Engine> e = std::make_unique<Engine>();
  basic_program program;
  std::vector<Msg> messages;

  explicit Basic(bool with_table = true) {
    if (with_table) basic_init_command_table(*e);
    register_output_handler(*e, keep, &messages);
  }
  ~Basic() { basic_free_command_table(*e); }

  // The returned variable tokens point at records reached through program, so the list must not be
  // used after the fixture is gone.
  basic_token_list tokens(const std::string& text) {
    basic_token_list out;
    basic_tokenize(*e, program, text, out);
    return out;
  }
  // Takes its own copy because the parser trims the string it is given. The answer is the line
  // number, or 0 when no line was stored.
  int store(std::string line) {
    basic_token_list out;
    return basic_parse_input_line(*e, program, line, out);
  }
  std::vector<int> numbers() const {
    std::vector<int> n;
    for (const auto& l : program.lines) n.push_back(l->number);
    return n;
  }
};

// Kind, and the value where the kind has one.
std::string describe(const basic_token_list& tokens) {
  std::string out;
  for (const basic_token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += std::to_string(t.kind);
    switch (t.kind) {
      case tok_variable:
        out += ":" + t.var->name;
        break;
      case tok_number:
        // Seventeen significant digits tell any two doubles apart, so comparing the strings
        // compares the values exactly.
        out += korva::cformat(":%.17g", t.number);
        break;
      case tok_string:
      case tok_rem:
        out += "[" + t.text + "]";
        break;
      case tok_char:
        out += std::string(":") + t.character;
        break;
      default:
        break;
    }
  }
  return out;
}

struct LexCase {
  const char* line;
  const char* want;
};

// The number before a colon or bracket is the token kind. An exponent letter without digits stays
// outside the number, so "2e+" gives 2, the variable e and a plus; a second point starts a new
// number, so "12.5.5" gives 12.5 and 0.5. Names are cut to 20 characters, which makes the two long
// spellings in the table one variable. An unclosed quote runs to the end of the line.
const LexCase kLexCases[] = {
    {"print A", "44 0:a"},
    {"PrInT a", "44 0:a"},
    {"x = 1.5e3 + .25 - 2E-2 * 7. / 1e+2 ^ 3",
     "0:x 14 1:1500 4 1:0.25 5 1:0.02 6 1:7 7 1:100 8 1:3"},
    {"1e 2e+ 0x10", "1:1 0:e 1:2 0:e 4 1:0 0:x10"},
    {"12.5.5", "1:12.5 1:0.5"},
    {"a<=b>=c<>d<e>f=g", "0:a 17 0:b 18 0:c 19 0:d 15 0:e 16 0:f 14 0:g"},
    {"([)],;:", "9 9 10 10 11 12 13"},
    {"+-*/^", "4 5 6 7 8"},
    {"m(1, 2) a(i,j)", "78 9 1:1 11 1:2 10 0:a 9 0:i 11 0:j 10"},
    {"\"hi there\" 'q'", "2[hi there] 2[q]"},
    {"'it\"s' \"don't\"", "2[it\"s] 2[don't]"},
    {"print \"open to the end", "44 2[open to the end]"},
    {"\"\"", "2[]"},
    {"rem a: b \"c", "42[ a: b \"c]"},
    {"x = 1 REM", "0:x 14 1:1 42[]"},
    {"printx print_x", "0:printx 0:print_x"},
    {"go to 10", "0:go 74 1:10"},
    {"quit bye ? x", "69 69 44 0:x"},
    {". @ #", "3:. 3:@ 3:#"},
    {"a$1 a1$ str$(x)", "0:a$1 0:a1$ 35 9 0:x 10"},
    {"sum_s_s(\"Calcite\")", "122 9 2[Calcite] 10"},
    {"abcdefghijklmnopqrstuvwxyz = ABCDEFGHIJKLMNOPQRSTxx",
     "0:abcdefghijklmnopqrst 14 0:abcdefghijklmnopqrst"},
    {" \t ", ""},
};

// Both passes expect the same strings, so keyword lookup may not depend on the engine table having
// been set up.
TEST(BasicLexer, TokensOfLinesWithAndWithoutTheEngineTable) {
  for (bool with_table : {true, false}) {
    for (const LexCase& c : kLexCases) {
      Basic b(with_table);
      EXPECT_EQ(describe(b.tokens(c.line)), c.want) << c.line << " table " << with_table;
    }
  }
}

TEST(BasicLexer, EveryKeywordInAnyCaseGivesItsKind) {
  Basic b;
  for (const basic_command& c : basic_command_table) {
    if (std::string(c.name) == "go to") continue;  // a name ends at a blank
    std::string up = c.name;
    for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& spelling : {std::string(c.name), up}) {
      basic_token_list t = b.tokens(spelling);
      ASSERT_EQ(t.size(), 1u) << spelling;
      EXPECT_EQ(t[0].kind, c.kind) << spelling;
    }
  }
  // A keyword that was not recognised would have been entered here as a variable.
  EXPECT_TRUE(b.program.variables.empty());
}

TEST(BasicLexer, VariablesAreCreatedOnceAtTheHead) {
  Basic b;
  // Token positions: 0, 2 and 8 are the spellings of a, 4 and 6 those of a$, with operators at the
  // odd positions.
  basic_token_list t = b.tokens("a = A + a$ + A$ + a");
  ASSERT_EQ(b.program.variables.size(), 2u);
  EXPECT_EQ(t[0].var, t[2].var);
  EXPECT_EQ(t[0].var, t[8].var);
  EXPECT_EQ(t[4].var, t[6].var);
  EXPECT_EQ(b.program.variables[0]->name, "a$");  // newest first
  const basic_variable& s = *b.program.variables[0];
  const basic_variable& x = *b.program.variables[1];
  EXPECT_TRUE(s.is_string);
  EXPECT_FALSE(s.text.has_value());
  // A new record refers to its own storage, so it must keep its address; a relocated copy would
  // still point at the old place.
  EXPECT_EQ(s.string_ref, &s.text);
  EXPECT_FALSE(x.is_string);
  EXPECT_EQ(x.number, 0.0);
  EXPECT_EQ(x.number_ref, &x.number);
  EXPECT_EQ(x.dim_count, 0);
  // A later line finds the same record.
  EXPECT_EQ(b.tokens("print a")[1].var, t[0].var);
  EXPECT_EQ(b.program.variables.size(), 2u);
}

TEST(BasicLexer, LineStoreInsertsReplacesDeletesInOrder) {
  Basic b;
  EXPECT_EQ(b.store("30 print 3"), 30);
  EXPECT_EQ(b.store("10 print 1"), 10);
  EXPECT_EQ(b.store("\t20 print 2\r"), 20);
  EXPECT_EQ(b.numbers(), (std::vector<int>{10, 20, 30}));

  EXPECT_EQ(b.store("20 print 22"), 20);
  EXPECT_EQ(b.numbers(), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(describe(basic_find_line(b.program, 20)->tokens), "44 1:22");

  // A number with nothing after it deletes that line.
  EXPECT_EQ(b.store("30"), 30);
  EXPECT_EQ(b.numbers(), (std::vector<int>{10, 20}));
  EXPECT_EQ(b.store("  40  "), 40);  // no such line: nothing changes
  EXPECT_EQ(b.numbers(), (std::vector<int>{10, 20}));
  EXPECT_EQ(basic_find_line(b.program, 30), nullptr);

  // The number ends at the first character that is not a digit, so no blank is needed before the
  // keyword.
  EXPECT_EQ(b.store("15PRINT 1"), 15);
  EXPECT_EQ(describe(basic_find_line(b.program, 15)->tokens), "44 1:1");
  EXPECT_EQ(b.store("20 REM a: b"), 20);
  EXPECT_EQ(describe(basic_find_line(b.program, 20)->tokens), "42[ a: b]");
  EXPECT_EQ(b.numbers(), (std::vector<int>{10, 15, 20}));
}

TEST(BasicLexer, UnnumberedLineIsLeftToTheCaller) {
  Basic b;
  std::string line = "\tprint 1, x\r";
  basic_token_list out;
  EXPECT_EQ(basic_parse_input_line(*b.e, b.program, line, out), 0);
  EXPECT_EQ(line, "print 1, x");
  EXPECT_EQ(describe(out), "44 1:1 11 0:x");
  EXPECT_TRUE(b.program.lines.empty());
}

TEST(BasicLexer, StoringALineEmptiesLoopStackAndResetsData) {
  Basic b;
  b.store("10 data 1");
  b.store("20 for i = 1 to 2");
  b.program.loops.push_back(
      {basic_find_line(b.program, 20), 1, loop_for, nullptr, nullptr, 2.0, 1.0});
  b.program.data_line = basic_find_line(b.program, 10);
  b.program.data_token = 1;
  b.store("10");
  EXPECT_TRUE(b.program.loops.empty());
  EXPECT_EQ(b.program.data_line, nullptr);
  EXPECT_EQ(b.program.data_token, 0u);
}

TEST(BasicLexer, OverflowingLineNumberIsAnErrorNotAWrongLine) {
  Basic b;
  EXPECT_EQ(b.store("99999999999 print 1"), 0);
  EXPECT_TRUE(b.program.lines.empty());
  ASSERT_FALSE(b.messages.empty());
  EXPECT_EQ(b.messages.back().type, msg_error);
  EXPECT_EQ(b.messages.back().text, "Line number too large: 99999999999");
  EXPECT_EQ(b.store("2147483647 print 1"), 2147483647);
}

struct ListCase {
  const char* line;
  const char* want;
};

// Keywords come out in upper case and aliases under one name, so "?" lists as PRINT and "quit" as
// BYE. Whole numbers print without decimals, square brackets become round ones, and unknown
// characters are wrapped in braces.
const ListCase kListCases[] = {
    {"IF a<>b THEN 20", "IF a <> b THEN 20"},
    {"if a<=b else 30", "IF a <= b ELSE 30"},
    {"print 'x'; \"y\", z", "PRINT\"x\";\"y\",z"},  // a literal gets no blank before it
    {"for i=1 to 10 step 2", "FOR i = 1 TO 10 STEP 2"},
    {"a=not b and c or d xor e", "a = NOT b AND c OR d XOR e"},
    {"x = a mod 3 : next i", "x = a MOD 3 : NEXT i"},
    {"print sqr(2)*0.5", "PRINT SQR(2)*5.0000e-001"},
    {"print a b 1 2.5", "PRINT a b 1 2.5000e+000"},
    {"? tot(\"Ca\")", "PRINT TOT(\"Ca\")"},
    {"rem hello: x", "REM hello: x"},
    {"print 1 rem x", "PRINT 1 REM x"},
    {"quit", "BYE"},
    {"go to 5", "go TO 5"},
    {"y = sum_s_s(\"ss\") + si(\"Calcite\")", "y = SUM_s_s(\"ss\")+SI(\"Calcite\")"},
    {"a . @", "a{.}{@}"},
    {"put(1, 2) : save", "PUT(1,2) : SAVE"},
    {"x[2] = -1e20", "x(2) = -1e+020"},
};

TEST(BasicLexer, ListRendersTokensWithTheirBlanks) {
  Basic b;
  for (const ListCase& c : kListCases)
    EXPECT_EQ(basic_render_tokens(*b.e, b.tokens(c.line)), c.want) << c.line;
}

TEST(BasicLexer, ListWritesMessageTypeEight) {
  Basic b;
  basic_list_tokens(*b.e, b.tokens("IF a<>b THEN 20"));
  std::string joined;
  // The pieces are joined first, so the test does not depend on how many messages one listing is
  // split into.
  for (const Msg& m : b.messages) {
    EXPECT_EQ(m.type, 8);
    joined += m.text;
  }
  EXPECT_EQ(joined, "IF a <> b THEN 20");
}

TEST(BasicLexer, NumberFormatFollowsPrecisionSwitch) {
  Basic b;
  EXPECT_EQ(basic_format_number(*b.e, 5.0), "           5");
  EXPECT_EQ(basic_format_number(*b.e, 0.5), " 5.0000e-001");
  b.e->settings.selected_output.high_precision = 1;
  EXPECT_EQ(basic_format_number(*b.e, 5.0), std::string(18, ' ') + "5");
  EXPECT_EQ(basic_format_number(*b.e, 0.5), " 5.000000000000e-001");
  // The padding that basic_format_number puts before a value does not reach the listing.
  EXPECT_EQ(basic_render_tokens(*b.e, b.tokens("x = 0.25")), "x = 2.500000000000e-001");
}

}  // namespace
