/*
 * Cuts words out of fixed-length lines with UTL_PARSE_WORD and checks their positions, values and
 * error reports; a last test covers UTL_STOP. Parser keeps the line and the 1-based column counter
 * between calls, so each next continues where the one before ended. The length L of the string
 * matters: its last column is reserved for a blank or an error mark, and an empty word is reported
 * there.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/units.h"
#include "transport/framework/utl_parse_word.h"
#include "transport/framework/utl_stop.h"

namespace {

using quorax::UTL_PARSE_WORD;

std::string buffer(std::string_view text, std::size_t length = 200) {
  std::string line(text);
  line.resize(length, ' ');
  return line;
}

struct Word {
  // The -7 values are marks: a test can tell a result that was left alone from one that was set to
  // 0.
  int start = 0, stop = 0, ivalue = -7;
  double rvalue = -7.0;
  std::string text;
};

struct Parser {
  explicit Parser(std::string text) : line(std::move(text)) {}
  std::string line;
  int column = 1;
  korva::UnitTable units;
  std::ostringstream screen;
  // Mode 0 takes the word as it stands, 1 turns it to upper case, 2 converts it to an integer and
  // 3 to a real number. The text stays empty for a word at column L, where there is nothing to cut
  // out.
  Word next(int mode, int report = 0) {
    Word w;
    UTL_PARSE_WORD(line, column, w.start, w.stop, mode, w.ivalue, w.rvalue, report, 99, units,
                   screen);
    if (w.stop >= w.start && w.start < static_cast<int>(line.size()))
      w.text = line.substr(static_cast<std::size_t>(w.start - 1),
                           static_cast<std::size_t>(w.stop - w.start + 1));
    return w;
  }
};

TEST(UtlParseWord, NameFileLineWithQuotedNameAndCommas) {
  Parser p{buffer("LIST  16 ,'my model.lst'")};
  const Word type = p.next(1);
  EXPECT_EQ(type.text, "LIST");
  EXPECT_EQ(type.start, 1);
  EXPECT_EQ(type.stop, 4);
  const Word unit = p.next(2);
  EXPECT_EQ(unit.ivalue, 16);
  EXPECT_EQ(unit.start, 7);
  EXPECT_EQ(unit.stop, 8);
  // The opening quote is in column 11, so the name runs from 12 to 23 and keeps its inner blank.
  // The quotes are not part of the word.
  const Word name = p.next(0);
  EXPECT_EQ(name.text, "my model.lst");
  EXPECT_EQ(name.start, 12);
  EXPECT_EQ(name.stop, 23);
  const Word empty = p.next(0);
  EXPECT_EQ(empty.start, 200);
  EXPECT_EQ(empty.stop, 200);
  EXPECT_EQ(p.column, 200);
}

TEST(UtlParseWord, UpperCaseModeChangesTheLineItself) {
  Parser p{buffer("a,b", 10)};
  p.next(1);
  p.next(1);
  EXPECT_EQ(p.line.substr(0, 3), "A,B");
}

TEST(UtlParseWord, ColumnLIsBlankedAndWordsEndBeforeIt) {
  Parser p{std::string("abcdeX")};  // L = 6: column 6 is not part of the line
  const Word w = p.next(0);
  EXPECT_EQ(w.text, "abcde");
  EXPECT_EQ(p.line[5], ' ');
  EXPECT_EQ(p.column, 7);  // L + 1 after a word that ends at column L - 1
  const Word after = p.next(0);
  EXPECT_EQ(after.start, 6);
  EXPECT_EQ(p.column, 7);  // a counter beyond L - 1 is left alone
}

TEST(UtlParseWord, QuotesWithoutCloseAndEmptyQuotes) {
  Parser open{buffer("'abc def", 12)};
  const Word w = open.next(0);
  // Without a closing quote the word runs to column L - 1 = 11, so it takes the three padding
  // blanks after "def" as well.
  EXPECT_EQ(w.text, "abc def   ");
  EXPECT_EQ(w.stop, 11);
  EXPECT_EQ(open.column, 13);

  Parser empty{buffer("'' x", 12)};
  const Word e = empty.next(0);
  EXPECT_EQ(e.start, 12);
  EXPECT_EQ(e.stop, 12);
  // The empty quotes give the empty word at L = 12, yet the counter has only passed the quotes, so
  // the rest of the line can still be read.
  EXPECT_EQ(empty.next(0).text, "x");
}

TEST(UtlParseWord, TwoCommasInARowGiveNoEmptyWord) {
  Parser p{buffer("1,,2", 20)};
  EXPECT_EQ(p.next(2).ivalue, 1);
  EXPECT_EQ(p.next(2).ivalue, 2);
}

TEST(UtlParseWord, RealConversions) {
  Parser p{buffer("2.5e-3 7 ", 30)};
  EXPECT_DOUBLE_EQ(p.next(3).rvalue, 0.0025);
  const Word integer_as_real = p.next(3);
  EXPECT_DOUBLE_EQ(integer_as_real.rvalue, 7.0);
  EXPECT_EQ(integer_as_real.ivalue, -7);    // the value not converted is untouched
  EXPECT_DOUBLE_EQ(p.next(3).rvalue, 0.0);  // the empty word reads as 0
}

TEST(UtlParseWord, ConversionErrorWithoutReportSignalsInColumnL) {
  Parser p{buffer("1.5", 20)};
  const Word w = p.next(2, -1);
  EXPECT_EQ(w.ivalue, 0);
  EXPECT_EQ(w.rvalue, 0.0);
  // Column L is blanked on a normal call, so an E there can only come from the failed conversion.
  // Report -1 leaves it to the caller to look at this column.
  EXPECT_EQ(p.line[19], 'E');
  EXPECT_TRUE(p.screen.str().empty());
}

TEST(UtlParseWord, ConversionErrorReportsWordTypeAndLineThenStops) {
  Parser p{buffer("LIST 1.5 x.lst", 30)};
  p.next(1);
  EXPECT_THROW(p.next(2, 0), korva::RunStop);
  EXPECT_EQ(p.screen.str(),
            " \n FILE UNIT  99 : ERROR CONVERTING \"1.5\" TO AN INTEGER IN LINE:\n " +
                buffer("LIST 1.5 x.lst", 30) + "\n");
}

TEST(UtlParseWord, TwentyOneDigitNumberIsAConversionError) {
  // The value, about 1.2e20, is well within the range of a double, so it is the length of the word
  // that is refused. The call bypasses Parser::next, which passes unit 99, because unit 0 is what
  // selects the keyboard wording.
  Parser p{buffer("123456789012345678901", 40)};
  std::ostringstream keyboard_screen;
  int column = 1, start = 0, stop = 0, ivalue = 0;
  double rvalue = 1.0;
  EXPECT_THROW(UTL_PARSE_WORD(p.line, column, start, stop, 3, ivalue, rvalue, 0, 0, p.units,
                              keyboard_screen),
               korva::RunStop);
  EXPECT_NE(keyboard_screen.str().find("KEYBOARD INPUT : ERROR CONVERTING \"123456789012345678901\""
                                       " TO A REAL NUMBER IN LINE:"),
            std::string::npos);
}

TEST(UtlStop, BlankTextPrintsNothingOtherTextOneLine) {
  std::ostringstream screen;
  try {
    quorax::UTL_STOP(screen, "   ");
    // Without this failure the test would go on quietly if UTL_STOP returned instead of throwing.
    FAIL();
  } catch (const korva::RunStop& stop) {
    EXPECT_EQ(stop.status, 1);
  }
  EXPECT_EQ(screen.str(), "");
  EXPECT_THROW(quorax::UTL_STOP(screen, "STOP. X"), korva::RunStop);
  EXPECT_EQ(screen.str(), " STOP. X\n");
}

}  // namespace
