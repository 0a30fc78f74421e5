// Option matching, number ranges, value lists and the shared log K options.
#include <gtest/gtest.h>

#include <cmath>

#include "geochem/input/options.h"
#include "tests/geochem/input/test_dispatcher_util.h"

namespace kaldera {
namespace {

using testing::InputEngine;

// The order decides which entry an abbreviation finds, as the first match wins: -t gives temp and
// -u gives units. The position in the list is also the value get_option returns, so inserting an
// entry shifts the expected numbers below.
const char* const solution_options[] = {"temp", "temperature", "dens", "density", "units", "redox",
                                        "ph",   "pe",          "unit", "isotope", "water"};
// Must equal the number of names above, since the list is passed as a plain pointer with this
// count.
constexpr int solution_option_count = 11;

// expected is either a position in the list above or one of the option_ codes.
struct OptionCase {
  const char* line;
  int expected;
  const char* echoed;  // the option line as the output shows it; nullptr: not checked
  const char* rest;    // the text after the cursor; nullptr: not checked
};

// A leading dash allows abbreviations, and an unmatched word after it is an error. Without the
// dash only a whole name counts, in upper or lower case: pH is option 6, but p is left as data.
TEST(GetOption, PrefixesExactWordsAndUnknownOptions) {
  const OptionCase cases[] = {
      {"-t 25", 0, "\ttemp 25\n", " 25"},
      {"-te 25", 0, "\ttemp 25\n", " 25"},
      {"-TEMPERATURE 10", 1, "\ttemperature 10\n", " 10"},
      {"-d 1.01", 2, "\tdens 1.01\n", " 1.01"},
      {"-u mg/l", 4, nullptr, " mg/l"},  // "units" comes before "unit"
      {"pH 7 charge", 6, nullptr, " 7 charge"},
      {"PE 4", 7, nullptr, " 4"},
      {"p 7", option_data, nullptr, "p 7"},
      {"Ca 1.0", option_data, nullptr, "Ca 1.0"},
      {"-x 1", option_unknown, nullptr, nullptr},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.line);
    InputEngine t;
    t.set_input(std::string(c.line) + "\n");
    // Starts at a value that none of the rows should leave behind, so a cursor that was not set
    // shows up.
    std::size_t next = 99;
    const int errors_before = t.e.messages.input_error_count;
    EXPECT_EQ(get_option(t.e, solution_options, solution_option_count, &next), c.expected);
    if (c.echoed != nullptr) {
      // The echo carries the full name from the list, not the abbreviation that was typed: -te
      // becomes temp.
      EXPECT_NE(t.out().find(c.echoed), std::string::npos) << t.out();
    }
    if (c.rest != nullptr) {
      // The cursor stands directly behind the option word, so the blank before the value remains.
      // For a data line it is 0 and the whole line is left.
      EXPECT_EQ(t.e.line_reader.input_line.substr(next), c.rest);
    }
    if (c.expected == option_unknown) {
      // The message and the echoed line are two ERROR lines but count once.
      EXPECT_EQ(t.e.messages.input_error_count, errors_before + 1);
      EXPECT_NE(t.out().find("ERROR: Unknown option.\nERROR: -x 1\n"), std::string::npos)
          << t.out();
      EXPECT_EQ(next, 0u);
    }
  }
}

// With no options to compare, the dash alone still makes the first line an unknown option and the
// second stays data. Each call moves on by one line, up to the end of the text.
TEST(GetOption, EmptyListKeywordAndEndOfText) {
  InputEngine t;
  t.set_input("-anything\nplain data\nSOLUTION 1\n");
  std::size_t next = 0;
  EXPECT_EQ(get_option(t.e, nullptr, 0, &next), option_unknown);
  EXPECT_EQ(get_option(t.e, nullptr, 0, &next), option_data);
  EXPECT_EQ(get_option(t.e, nullptr, 0, &next), option_keyword);
  EXPECT_EQ(t.e.line_reader.current_keyword, 4);
  EXPECT_EQ(get_option(t.e, nullptr, 0, &next), option_end_of_text);
}

// The second argument marks the text as database input. The option is still recognised, but
// nothing is echoed.
TEST(GetOption, NoEchoWhileReadingTheDatabase) {
  InputEngine t;
  t.set_input("-te 25\n", 1);
  std::size_t next = 0;
  EXPECT_EQ(get_option(t.e, solution_options, solution_option_count, &next), 0);
  EXPECT_EQ(t.out(), "");
}

// The last argument asks for an exact match. "te" then finds nothing and sets the index to -1
// instead of leaving the old 7, while "Density" gives 3 and not the shorter dens at 2.
TEST(MatchOptionName, ExactAndPrefix) {
  int index = 7;
  EXPECT_EQ(match_option_name("TE", &index, solution_options, solution_option_count, 0), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(match_option_name("te", &index, solution_options, solution_option_count, 1), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(match_option_name("Density", &index, solution_options, solution_option_count, 1), 1);
  EXPECT_EQ(index, 3);
}

// first, last and description are expected in the error rows too, because the reader supplies
// usable numbers even then.
struct RangeCase {
  const char* line;
  int first, last;
  const char* description;
  bool error;
};

// Without a number the range is 1 and the text becomes the description. 2.5 is cut to 2, and 8-6
// falls back to 8 for both ends. A number that does not fit an int gives 1, with an error.
TEST(NumberRange, KeywordLines) {
  const RangeCase cases[] = {
      {"SOLUTION 3-5 Lake water", 3, 5, "Lake water", false},
      {"SOLUTION Seawater", 1, 1, "Seawater", false},
      {"SOLUTION 7", 7, 7, "", false},
      {"SOLUTION 2.5 x", 2, 2, "x", false},
      {"SOLUTION 3-", 3, 3, "", true},
      {"SOLUTION -3", 3, 3, "", true},
      {"SOLUTION 99999999999 big", 1, 1, "big", true},  // overflow: the usual error
      {"SOLUTION 8-6 backwards", 8, 8, "backwards", true},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.line);
    InputEngine t;
    t.e.line_reader.current_keyword = 4;
    int first = 0;
    int last = 0;
    // Preset so that rows without a description prove that the old text is cleared.
    std::string description = "old";
    // The result is 1 for bad ranges as well; the error count is what tells them apart.
    EXPECT_EQ(read_number_range_description(t.e, c.line, &first, &last, &description), 1);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(t.e.messages.input_error_count, c.error ? 1 : 0);
    if (c.error) {
      EXPECT_NE(t.out().find("Reading number range for solution"), std::string::npos);
    }
  }
  {
    InputEngine t;
    t.e.line_reader.current_keyword = 4;
    int first = 0, last = 0;
    std::string description;
    read_number_range_description(t.e, "SOLUTION 8-6", &first, &last, &description);
    EXPECT_NE(t.out().find("ERROR: Reading number range for solution: 8-6 runs backwards; "
                           "expected n-m with n <= m."),
              std::string::npos)
        << t.out();
  }
  InputEngine t;
  // With no current keyword, the message uses the plain word "keyword" in place of a name.
  t.e.line_reader.current_keyword = -1;
  int first = 0, last = 0;
  std::string description;
  read_number_range_description(t.e, "X 4-", &first, &last, &description);
  EXPECT_NE(t.out().find("Reading number range for keyword."), std::string::npos);
}

// positive = 1 refuses zero, and 0 allows it. rest is the text that must remain unread after the
// cursor.
struct IntListCase {
  const char* text;
  int positive;
  std::vector<int> expected;
  const char* error;  // nullptr: none
  const char* rest;   // what the cursor leaves
};

// 3-5 expands to 3, 4, 5 with both ends included. A value that draws an error is kept all the
// same: 5-3 leaves 5, and 0 leaves 0. A word or a number too large for an int ends the list
// without an error, and the cursor stays before the blank in front of it, so the caller can read
// on from there.
TEST(IntList, RangesErrorsAndStop) {
  const IntListCase cases[] = {
      {"1 3-5 8", 1, {1, 3, 4, 5, 8}, nullptr, ""},
      {"5-3", 1, {5}, "Expected an integer range n-m, with n <= m.", ""},
      {"0", 1, {0}, "Expected an integer greater than zero.", ""},
      {"0", 0, {0}, nullptr, ""},
      {"-3", 0, {-3}, "Expected an integer range n-m.", ""},
      {"2 4 cells", 1, {2, 4}, nullptr, " cells"},
      {"1 99999999999", 1, {1}, nullptr, " 99999999999"},
  };
  for (const IntListCase& c : cases) {
    SCOPED_TRACE(c.text);
    InputEngine t;
    cursor cur{c.text, 0};
    std::vector<int> list;
    int count = -1;
    read_int_list_with_ranges(t.e, cur, &count, c.positive, list);
    EXPECT_EQ(list, c.expected);
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::string(cur.rest()), c.rest);
    if (c.error == nullptr) {
      EXPECT_EQ(t.e.messages.input_error_count, 0);
    } else {
      EXPECT_EQ(t.e.messages.input_error_count, 1);
      EXPECT_NE(t.out().find(c.error), std::string::npos) << t.out();
    }
  }
}

// The second argument is the default, returned for empty or blank text.
TEST(TrueFalse, Words) {
  EXPECT_EQ(read_true_false("", 1), 1);
  EXPECT_EQ(read_true_false("   ", 0), 0);
  EXPECT_EQ(read_true_false(" false", 1), 0);
  EXPECT_EQ(read_true_false("F", 1), 0);
  EXPECT_EQ(read_true_false("true", 0), 1);
  EXPECT_EQ(read_true_false("no", 0), 1);  // only F/f switches off
}

TEST(RepeatedValues, ListsAndLines) {
  InputEngine t;
  std::vector<double> v;
  EXPECT_EQ(read_repeated_value_list(t.e, "2*0.5 1e-3", v), 1);
  EXPECT_EQ(v, (std::vector<double>{0.5, 0.5, 0.001}));
  v.clear();
  // The value read before the fault, 1.0, stays in the list although the call fails.
  EXPECT_EQ(read_repeated_value_list(t.e, "1 2* 3", v), 0);
  EXPECT_EQ(v, (std::vector<double>{1.0}));
  v.clear();
  // A repeat count of zero or less adds nothing and is no error, so only the 7 arrives.
  EXPECT_EQ(read_repeated_value_list(t.e, "0*4 -1*2 7", v), 1);
  EXPECT_EQ(v, (std::vector<double>{7.0}));
  v.clear();
  EXPECT_EQ(read_repeated_value_list(t.e, "1 abc", v), 0);
  EXPECT_EQ(read_repeated_value_list(t.e, "99999999999*1", v), 0);  // repeat out of range

  const char* const opts[] = {"next"};
  t.set_input("2 4\n5*0\n-next 1\n");
  v.clear();
  int opt = 0;
  std::size_t next = 0;
  // Starts with the text behind the option and goes on over the following data lines until an
  // option appears: 3 + 2 + 5 = 10 values. That option is already consumed, so its number and
  // cursor are handed back through opt and next.
  EXPECT_EQ(read_repeated_value_lines(t.e, "3*1.5", v, opts, 1, &opt, &next), 1);
  EXPECT_EQ(v, (std::vector<double>{1.5, 1.5, 1.5, 2.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(opt, 0);
  EXPECT_EQ(t.e.line_reader.input_line.substr(next), " 1");
}

struct DeltaHCase {
  const char* text;
  double value;
  int units;
};

TEST(SharedLogKOptions, DeltaHUnits) {
  const DeltaHCase cases[] = {
      {"-5.0 kcal", -20.92, 0}, {"4000 J", 4.0, 3},     {"3", 3.0, 2},
      {"= 2 cal", 0.008368, 1}, {"12 kJ/mol", 12.0, 2}, {"1.5 1", 1.5, 2},
  };
  for (const DeltaHCase& c : cases) {
    SCOPED_TRACE(c.text);
    InputEngine t;
    // The nines show that only slot 1 is written.
    double k[log_k_count] = {9, 9, 9, 9, 9, 9, 9};
    int units = -1;
    EXPECT_EQ(read_delta_h_option(t.e, c.text, k, &units), 1);
    EXPECT_NEAR(k[1], c.value, 1e-12);
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(k[0], 9.0);
  }
  InputEngine t;
  double k[log_k_count] = {0, 7, 0, 0, 0, 0, 0};
  int units = 5;
  // Without a number the old enthalpy of 7 is cleared, but the unit code keeps its former value.
  EXPECT_EQ(read_delta_h_option(t.e, "kcal", k, &units), 0);
  EXPECT_EQ(k[1], 0.0);
  EXPECT_EQ(units, 5);
  EXPECT_NE(t.out().find("Expecting numeric value for delta H."), std::string::npos);
  EXPECT_EQ(t.e.messages.input_error_count, 1);
}

TEST(SharedLogKOptions, LogKAnalyticalAndAddedExpressions) {
  InputEngine t;
  // The nines in slots 2 to 6 show that coefficients left out of the expression are set to zero
  // and not kept.
  double k[log_k_count] = {0, 0, 9, 9, 9, 9, 9};
  EXPECT_EQ(read_log_k_option(t.e, " = -14.0", k), 1);
  EXPECT_EQ(k[0], -14.0);
  EXPECT_EQ(read_analytical_expression_option(t.e, "1.5 2", k), 1);
  EXPECT_EQ((std::vector<double>(k + 2, k + 7)), (std::vector<double>{1.5, 2, 0, 0, 0}));
  EXPECT_EQ(t.e.messages.input_error_count, 0);
  EXPECT_EQ(read_analytical_expression_option(t.e, "none", k), 0);
  EXPECT_EQ(read_log_k_option(t.e, "x", k), 0);
  // A failed read clears the -14.0 stored above.
  EXPECT_EQ(k[0], 0.0);

  std::vector<name_coef> added;
  // Each successful call appends one entry, and a missing coefficient becomes 1.0. The two failing
  // calls add none, which leaves three entries.
  EXPECT_EQ(read_add_logk_option(t.e, " Log_alpha 2.5", added), 1);
  EXPECT_EQ(read_add_logk_option(t.e, " other", added), 1);
  EXPECT_EQ(read_add_logk_option(t.e, "   ", added), 0);
  EXPECT_EQ(read_add_constant_option(t.e, " -1.25", added), 1);
  EXPECT_EQ(read_add_constant_option(t.e, " c", added), 0);
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(*added[0].name, "Log_alpha");
  EXPECT_EQ(added[0].coef, 2.5);
  EXPECT_EQ(added[1].coef, 1.0);
  // A constant is kept in the same list as the named expressions, under this reserved name, with
  // its value as the coefficient.
  EXPECT_EQ(*added[2].name, "XconstantX");
  EXPECT_EQ(added[2].coef, -1.25);
  // One error for each of the four failed calls: none, x, the blank name and c.
  EXPECT_EQ(t.e.messages.input_error_count, 4);
  const std::string out = t.out();
  for (const char* m : {"Expecting numeric values for analytical expression.", "Expecting log k.",
                        "Expected the name of a NAMED_EXPRESSION.",
                        "Expected the constant to add for log_K definition."}) {
    EXPECT_NE(out.find(m), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace kaldera
