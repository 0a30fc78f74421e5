/*
 * Runs the text scanners over tables of input and expected results: words, species names with
 * charges, legal name characters and redox couples. The word and token scanners take a cursor, a
 * text with a position, and move it past what they used, so that the next call goes on from there.
 * The position is therefore checked along with the result. Scanners that can report errors get a
 * new CapturedEngine for each case, which keeps messages and counters of one case out of the next.
 */
#include <gtest/gtest.h>

#include "geochem/core/scanners.h"
#include "geocore_test_util.h"

using kaldera::testing::CapturedEngine;
using namespace kaldera;

namespace {

TEST(Words, ClassesAndCursor) {
  // The first character decides the class, so "-pH" counts as a number, "+2" as other and "[13C]"
  // as upper case. In "  -pH 7" two blanks are skipped and the word takes positions 2 to 4,
  // leaving the cursor at 5. A semicolon ends a word without being consumed, so ";x" gives an
  // empty word at position 0.
  struct Case {
    const char* text;
    int kind;
    const char* word;
    std::size_t next;
  } cases[] = {
      {"  -pH 7", word_number, "-pH", 5}, {";x", word_other, "", 0},
      {"Ca 1.0", word_upper, "Ca", 2},    {"[13C] 2", word_upper, "[13C]", 5},
      {"\ttemp", word_lower, "temp", 5},  {"7.5;pe", word_number, "7.5", 3},
      {".5", word_number, ".5", 2},       {"+2", word_other, "+2", 2},
      {"   ", word_empty, "", 3},         {"", word_empty, "", 0},
  };
  for (const Case& c : cases) {
    cursor cur{c.text, 0};
    // Starts with old text, so that the cases with an empty word show that it is really
    // overwritten.
    std::string word = "stale";
    int length = -1;
    EXPECT_EQ(copy_next_word(word, cur, &length), c.kind) << c.text;
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(length, static_cast<int>(word.size()));
    EXPECT_EQ(cur.pos, c.next) << c.text;
  }
  // A word longer than any fixed buffer is kept whole.
  std::string long_word(600, 'x');
  cursor cur{long_word, 0};
  std::string word;
  int length = 0;
  copy_next_word(word, cur, &length);
  EXPECT_EQ(length, 600);
}

TEST(Tokens, NamesAndCharges) {
  // The charge is rewritten in a standard form: "SO4--" becomes "SO4-2" and "Na+1.0" becomes
  // "Na+". A plus sign at the end of "Fe(OH)2+" is a charge, but in "H2O+CO2" it separates two
  // species. The minus sign inside "[13C-]" belongs to the name and does not count as charge.
  struct Case {
    const char* text;
    const char* token;
    double charge;
    std::size_t next;
  } cases[] = {
      {"Ca+2+CO3-2", "Ca+2", 2.0, 4},
      {"H2O=OH-", "H2O", 0.0, 3},
      {"CO3-2", "CO3-2", -2.0, 5},
      {"e-", "e-", -1.0, 2},
      {"SO4--+H", "SO4-2", -2.0, 5},
      {"[13C-]O2+H2O", "[13C-]O2", 0.0, 8},
      {"Fe(OH)2+", "Fe(OH)2+", 1.0, 8},
      {"H2O+CO2", "H2O", 0.0, 3},
      {"Na+1.0=", "Na+", 1.0, 6},
      {"Ca+2(OH)", "Ca", 0.0, 2},  // a parenthesis starts the next species
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    cursor cur{c.text, 0};
    std::string token;
    double charge = -9.0;
    int length = 0;
    ASSERT_EQ(get_token(t.e, cur, token, &charge, &length), 1) << c.text;
    EXPECT_EQ(token, c.token) << c.text;
    EXPECT_EQ(charge, c.charge) << c.text;
    EXPECT_EQ(cur.pos, c.next) << c.text;
    // The length counts the characters consumed, not those of the token: "Na+1.0" uses 6 although
    // "Na+" has 3.
    EXPECT_EQ(length, static_cast<int>(c.next)) << c.text;
    EXPECT_EQ(t.screen.str(), "");
  }
}

TEST(Tokens, Errors) {
  {
    CapturedEngine t;
    cursor cur{"[13C+2", 0};
    std::string token;
    double charge = 0;
    int length = 0;
    EXPECT_EQ(get_token(t.e, cur, token, &charge, &length), 0);
    EXPECT_EQ(t.screen.str(), "ERROR: No final bracket \"]\" for element name, [13C+2.\n");
  }
  {
    CapturedEngine t;
    // The text begins with a charge, so no name is found in front of it.
    cursor cur{"+2=X", 0};
    std::string token;
    double charge = 0;
    int length = 0;
    EXPECT_EQ(get_token(t.e, cur, token, &charge, &length), 0);
    EXPECT_EQ(t.screen.str(), "ERROR: NULL string detected in get_token, +2=X.\n");
  }
  {
    // A name of 256 characters is refused, not cut, and counted as an input error.
    CapturedEngine t;
    std::string name(300, 'A');
    cursor cur{name, 0};
    std::string token;
    double charge = 0;
    int length = 0;
    EXPECT_EQ(get_token(t.e, cur, token, &charge, &length), 0);
    EXPECT_EQ(t.output.str(), "Species name greater than MAX_LENGTH (256) characters.\n" +
                                  std::string(256, 'A') + "\n");
    EXPECT_EQ(t.e.messages.input_error_count, 1);
    // The longest name accepted is 255 characters, one less than the limit in the message. The
    // call runs on the same engine, so an earlier refusal does not block later tokens.
    std::string ok(255, 'A');
    cursor cur2{ok, 0};
    EXPECT_EQ(get_token(t.e, cur2, token, &charge, &length), 1);
    EXPECT_EQ(token.size(), 255u);
  }
  {
    CapturedEngine t;
    // The signs themselves are limited as well: 300 of them are refused with an error instead of
    // being summed up to a charge.
    std::string text = "Ca" + std::string(300, '+');
    cursor cur{text, 0};
    std::string token;
    double charge = 0;
    int length = 0;
    EXPECT_EQ(get_token(t.e, cur, token, &charge, &length), 0);
    EXPECT_EQ(t.screen.str(),
              "ERROR: The charge on a species has exceeded MAX_LENGTH characters.\n");
  }
  {
    CapturedEngine t;
    cursor cur{"Ca+2x", 0};  // "x" ends the charge run: "+2" is read, "x" is left for the caller
    std::string token;
    double charge = 0;
    int length = 0;
    EXPECT_EQ(get_token(t.e, cur, token, &charge, &length), 1);
    EXPECT_EQ(token, "Ca");
    // Position 2 is directly behind "Ca", as for "Ca+2(OH)" above, so the next call starts at the
    // plus sign.
    EXPECT_EQ(cur.pos, 2u);
  }
}

TEST(Names, LegalCharacters) {
  for (char c : std::string("AZaz09+-=().:_[]")) EXPECT_EQ(is_legal_name_char(c), 1) << c;
  for (char c : std::string(" \t&*/,;#\"'$%!<>?{}|~^@\\")) EXPECT_EQ(is_legal_name_char(c), 0) << c;
  // Where char is signed this character is negative, so it must not be used unconverted as a table
  // index or passed on to the ctype functions.
  EXPECT_EQ(is_legal_name_char('\xe9'), 0);
}

TEST(Redox, CouplesAndTheirErrors) {
  // On success the couple is put in a standard form, without plus signs and with the lower state
  // first: "Fe(+3)/Fe(+2)" becomes "Fe(2)/Fe(3)", and "N(5)/N(-3)" becomes "N(-3)/N(5)". The signs
  // go before the two halves are compared, which is why the message for "Fe(+2)/Fe(+2)" shows
  // "Fe(2)/Fe(2)". Only missing parentheses after the element name add to the parse error count.
  struct Case {
    const char* text;
    int ok;
    const char* result;
    const char* message;
    int parse_errors;
  } cases[] = {
      {"Fe(+3)/Fe(+2)", 1, "Fe(2)/Fe(3)", "", 0},
      {"Fe(2)/Fe(3)", 1, "Fe(2)/Fe(3)", "", 0},
      {"PE", 1, "pe", "", 0},
      {"S(-2)/S(6)", 1, "S(-2)/S(6)", "", 0},
      {"N(5)/N(-3)", 1, "N(-3)/N(5)", "", 0},
      {"Fe(2)/Fe(2)", 0, "", "ERROR: Both parts of redox couple are the same, Fe(2)/Fe(2).", 0},
      {"Fe(2)/Mn(3)", 0, "",
       "ERROR: Redox couple must be two redox states of the same element, Fe(2)/Mn(3).", 0},
      {"Fe/Fe(3)", 0, "",
       "ERROR: Element name must be followed by parentheses in redox couple, Fe/Fe(3).", 1},
      {"Fe(2)/Fe3", 0, "",
       "ERROR: Element name must be followed by parentheses in redox couple, Fe(2)/Fe3.", 1},
      {"Fe(2/Fe(3)", 0, "",
       "ERROR: End of line or  / encountered before end of parentheses, Fe(2/Fe(3).", 0},
      {"Fe(2)/Fe(3", 0, "",
       "ERROR: End of line or / encountered before end of parentheses, Fe(2)/Fe(3.", 0},
      {"Fe(2)Fe(3)", 0, "",
       "ERROR:  / must follow parentheses ending first half of redox couple, Fe(2)Fe(3).", 0},
      {"Fe(+2)/Fe(+2)", 0, "", "ERROR: Both parts of redox couple are the same, Fe(2)/Fe(2).", 0},
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    // A copy is needed because the function rewrites the string it is given.
    std::string text = c.text;
    EXPECT_EQ(parse_redox_couple(t.e, text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(text, c.result) << c.text;
    }
    std::string screen = t.screen.str();
    // Only the first line on the screen is compared. When there is no message, find returns npos
    // and substr gives the whole empty text, which matches the empty entry in the table.
    EXPECT_EQ(screen.substr(0, screen.find('\n')), c.message) << c.text;
    EXPECT_EQ(t.e.messages.parse_error_count, c.parse_errors) << c.text;
  }
}

}  // namespace
