/*
 * Turns lines of input text into options, numbers, ranges and lists for the block readers.
 * get_option fetches a line, decides whether it is an option, data, a keyword or the end of the
 * text, and gives a position from which rest_of cuts the text for the value readers. The current
 * line is shared state in e.line_reader, replaced by the next read, so a caller finishes with a
 * line or copies it before asking for another. Bad input is counted as an error or shown by the
 * return value, and the caller decides how to go on.
 */
#include "geochem/input/options.h"

#include <cmath>
#include <cstring>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/keywords.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

// Prints the line the reader holds now, so it has to be called before the next line is fetched.
void input_error_with_line(Engine& e, const std::string& text) {
  input_error(e, text);
  report_error(e, e.line_reader.raw_input_line, 0);
}

bool read_real(std::string_view text, double& value) {
  double v = 0.0;
  // value is written only after both tests pass, so a caller can hand in a field that already
  // holds its default.
  if (korva::scan_double(text, v) == 0 || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::string non_finite_real(std::string_view text) {
  double v = 0.0;
  // Text without a number and a finite number both give the empty string; only nan or an infinity
  // gives text.
  if (korva::scan_double(text, v) == 0 || std::isfinite(v)) return {};
  return korva::cformat("%g", v);
}

std::string_view rest_of(const std::string& line, std::size_t next) {
  // The test keeps substr from throwing when the position lies beyond the end of the line.
  return next < line.size() ? std::string_view(line).substr(next) : std::string_view();
}

bool starts_number(std::string_view w) {
  // A leading plus does not count, so "+5" is passed over where "5", "-5" and ".5" are taken.
  return !w.empty() && ((w[0] >= '0' && w[0] <= '9') || w[0] == '-' || w[0] == '.');
}

bool read_equilibrate_number(std::string_view text, int& n) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) {
    if (!starts_number(word)) continue;
    // The first word that looks like a number decides: if it does not scan as an integer the
    // search ends here, even when a later word would.
    return korva::scan_fields(word, "%d", &n) == 1;
  }
  return false;
}

elt_list_vector formula_times(Engine& e, const std::string& formula, double factor) {
  // The element work list and the parenthesis depth are shared by the engine. Both are reset so
  // that nothing from an earlier formula is combined into this one; whatever the list held before
  // the call is lost.
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor c{formula, 0};
  get_elts_in_species(e, c, factor);
  return elt_list_copy_combined(e);
}

namespace {

void echo_line(Engine& e) {
  emit_message(e, msg_output, "\t" + e.line_reader.raw_input_line + "\n");
}

bool begins_with(std::string_view name, std::string_view prefix) {
  // An empty prefix fits every name, so callers that allow abbreviations must keep empty words
  // out.
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// Replaces the first occurrence of what by with in text.
void replace_once(std::string& text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

void append_repeated(std::vector<double>& values, int n, double value) {
  if (n < 1) return;
  const std::size_t need = values.size() + static_cast<std::size_t>(n);
  // Capacity grows by doubling, so many small repeats do not each cause a reallocation. With 4
  // values in a capacity of 4 and 3 more to add, need is 7 and the capacity becomes 8.
  if (values.capacity() < need) {
    std::size_t cap = values.capacity() > 0 ? values.capacity() : 1;
    while (cap < need) cap *= 2;
    values.reserve(cap);
  }
  values.insert(values.end(), static_cast<std::size_t>(n), value);
}

}  // namespace

int match_option_name(std::string_view word, int* index, const char* const* opt_list,
                      int count_opt_list, int exact) {
  // Only the typed word is lowered, so a name in opt_list that holds a capital letter could not
  // match.
  const std::string typed = to_lower(word);
  for (int i = 0; i < count_opt_list; ++i) {
    const std::string_view name = opt_list[i];
    if (exact == 1 ? name == typed : begins_with(name, typed)) {
      *index = i;
      return 1;
    }
  }
  *index = -1;
  return 0;
}

int get_option(Engine& e, const char* const* opt_list, int count_opt_list, std::size_t* next_char) {
  LineReader& r = e.line_reader;
  const int line_class = get_checked_line(e, "get_option", 0, 1, 1, 0);
  *next_char = 0;
  if (line_class == line_end_of_input) return option_end_of_text;
  if (line_class == line_keyword) return option_keyword;
  const bool outside_database = reading_database(e) == 0;
  const bool echo = e.settings.print.echo_input != 0 && outside_database;

  cursor c{r.input_line, 0};
  std::string word;
  copy_next_word(word, c, nullptr);
  // The cursor stands just behind the word, so going back by its length gives the word's first
  // position.
  const std::size_t word_start = c.pos - word.size();

  if (line_class == line_option) {
    int index = -1;
    // A lone dash is kept out, because its empty remainder would match the first option. The dash
    // itself is not part of the names.
    if (word.size() > 1 && match_option_name(std::string_view(word).substr(1), &index, opt_list,
                                             count_opt_list, 0) == 1) {
      const std::string name = opt_list[index];
      // The abbreviation is written out in full and the dash goes with it: "-forc true" becomes
      // "force_equality true". next_char is then 0 + 14, just behind the full name, and no longer
      // matches the cursor c.
      replace_once(r.input_line, word, name);
      replace_once(r.raw_input_line, word, name);
      *next_char = word_start + name.size();
      if (echo) echo_line(e);
      return index;
    }
    // Outside the database an unknown option is echoed even when input echo is off, so the message
    // has its line beside it.
    if (outside_database) echo_line(e);
    input_error_with_line(e, "Unknown option.");
    return option_unknown;
  }

  int index = -1;
  // Without a dash the whole name is required, so a data word that merely begins like an option
  // stays data: "force" is data, "-force" is the option.
  if (!word.empty() && match_option_name(word, &index, opt_list, count_opt_list, 1) == 1) {
    *next_char = c.pos;
    if (echo) echo_line(e);
    return index;
  }
  if (echo) echo_line(e);
  return option_data;
}

int read_number_range_description(Engine& e, std::string_view text, int* n_user, int* n_user_end,
                                  std::string* description) {
  cursor c{text, 0};
  std::string word;
  copy_next_word(word, c, nullptr);  // the keyword
  // Kept because the word after the keyword may turn out to be the start of the description, which
  // is then cut from here.
  const std::size_t after_keyword = c.pos;
  const int kind = copy_next_word(word, c, nullptr);
  if (kind != word_number) {
    *n_user = 1;
    *n_user_end = 1;
    std::string rest(text.substr(after_keyword));
    if (trim_left(rest) == 2) rest.clear();
    *description = rest;
    return 1;
  }
  // The keyword number is checked against the table size before it is used as an index into
  // keyword_names.
  const int keyword = e.line_reader.current_keyword;
  const std::string range_error =
      keyword > 0 && keyword < keyword_count
          ? std::string("Reading number range for ") + keyword_names[keyword] + "."
          : std::string("Reading number range for keyword.");
  int first = 1;
  int last = 1;
  const std::size_t dash = word.find('-');
  if (dash != std::string::npos) {
    // With the dash blanked, "2-5" scans as the two integers 2 and 5.
    word[dash] = ' ';
    const int n = korva::scan_fields(word, "%d%d", &first, &last);
    if (n < 2) {
      // An incomplete range still gives usable numbers besides the error: "4-" yields 4 and 4, and
      // a word without any integer yields 1 and 1.
      if (n < 1) first = 1;
      last = first;
      input_error(e, range_error);
    } else if (last < first) {
      // A range that runs backwards would define the first number only, without a word.
      input_error(e, range_error.substr(0, range_error.size() - 1) +
                         korva::cformat(": %d-%d runs backwards; expected n-m with n <= m.",
                                        first, last));
      // Collapsed to the first number, so the caller gets first <= last even after the error: 5-2
      // is returned as 5 and 5.
      last = first;
    }
  } else {
    if (korva::scan_fields(word, "%d", &first) < 1) {
      first = 1;
      input_error(e, range_error);
    }
    last = first;
  }
  *n_user = first;
  *n_user_end = last;
  std::string rest(c.rest());
  if (trim_left(rest) == 2) rest.clear();
  *description = rest;
  return 1;
}

std::vector<int>& read_int_list_with_ranges(Engine& e, cursor& c, int* count, int positive,
                                            std::vector<int>& list) {
  std::string word;
  for (;;) {
    const std::size_t before = c.pos;
    if (copy_next_word(word, c, nullptr) == word_empty) break;
    int value = 0;
    if (korva::scan_fields(word, "%d", &value) != 1) {
      // The cursor goes back in front of the word, so the caller can read it as something else.
      c.pos = before;
      break;
    }
    // For a range, the scan stops at the dash and this adds the lower bound. A value that breaks
    // the positive rule stays in the list; the counted error marks the input as bad.
    list.push_back(value);
    if (positive == 1 && value < 1)
      input_error_with_line(e, "Expected an integer greater than zero.");
    const std::size_t dash = word.find('-');
    if (dash == std::string::npos) continue;
    word[dash] = ' ';
    int n = 0;
    int m = 0;
    if (korva::scan_fields(word, "%d %d", &n, &m) != 2) {
      input_error_with_line(e, "Expected an integer range n-m.");
    } else if (m < n) {
      input_error_with_line(e, "Expected an integer range n-m, with n <= m.");
    } else if (m < 1 && positive == 1) {
      input_error_with_line(e, "Expected an integer greater than zero.");
    } else {
      // The lower bound is already in the list, so the loop starts one above it: "3-6" has added 3
      // and now adds 4, 5 and 6.
      for (long i = static_cast<long>(n) + 1; i <= m; ++i) list.push_back(static_cast<int>(i));
    }
  }
  // The size covers the whole list, including entries it held before the call.
  if (count != nullptr) *count = static_cast<int>(list.size());
  return list;
}

int read_true_false(std::string_view text, int default_value) {
  cursor c{text, 0};
  std::string word;
  if (copy_next_word(word, c, nullptr) == word_empty) return default_value;
  // Only the first letter is looked at, so "no" and "0" also switch the option on.
  return (word[0] == 'F' || word[0] == 'f') ? 0 : 1;
}

int read_repeated_value_list(Engine& /*e*/, std::string_view text, std::vector<double>& values) {
  cursor c{text, 0};
  std::string word;
  for (;;) {
    const int kind = copy_next_word(word, c, nullptr);
    if (kind == word_empty) return 1;
    if (kind != word_number) return 0;
    int repeat = 1;
    double value = 0.0;
    const std::size_t star = word.find('*');
    if (star != std::string::npos) {
      // "3*1.5" becomes "3 1.5" and scans as repeat 3 and value 1.5. A repeat below 1 adds nothing
      // and is not refused.
      word[star] = ' ';
      if (korva::scan_fields(word, "%d%lf", &repeat, &value) < 2) return 0;
    } else if (korva::scan_fields(word, "%lf", &value) < 1) {
      return 0;
    }
    // Values are appended as they are read, so those in front of a bad word remain after a return
    // of 0.
    append_repeated(values, repeat, value);
  }
}

int read_repeated_value_lines(Engine& e, std::string_view text, std::vector<double>& values,
                              const char* const* opt_list, int count_opt_list, int* opt,
                              std::size_t* next_char) {
  // A failed line is consumed: the caller goes on with the next line.
  if (read_repeated_value_list(e, text, values) == 0) {
    *opt = option_data;
    return 0;
  }
  for (;;) {
    std::size_t next = 0;
    *opt = get_option(e, opt_list, count_opt_list, &next);
    if (next_char != nullptr) *next_char = next;
    if (*opt != option_data) return 1;
    const std::string line = e.line_reader.input_line;
    // opt is still option_data here, as after a failure in the first text, so the caller can treat
    // both cases alike.
    if (read_repeated_value_list(e, line, values) == 0) return 0;
  }
}

int read_log_k_option(Engine& e, std::string_view text, double* log_k_data) {
  // The parser gets a copy, so the caller's line is left alone; the result goes to slot 0.
  std::string t(text);
  return parse_log_k_value(e, t, &log_k_data[0]);
}

int read_delta_h_option(Engine& e, std::string_view text, double* log_k_data, int* delta_h_units) {
  // Cleared first, so a failed read leaves delta H at 0 and not at an earlier value. delta_h_units
  // is not touched on failure.
  log_k_data[1] = 0.0;
  std::string t(text);
  replace_first("=", " ", t);
  cursor c{t, 0};
  std::string word;
  double value = 0.0;
  if (copy_next_word(word, c, nullptr) == word_empty ||
      korva::scan_fields(word, "%lf", &value) != 1 || !std::isfinite(value)) {
    input_error(e, "Expecting numeric value for delta H.");
    return 0;
  }
  // The stored value is in kJ whatever the unit typed; units only records which one it was.
  int units = 2;  // kJ when no unit is given
  const int kind = copy_next_word(word, c, nullptr);
  if (kind == word_upper || kind == word_lower) {
    const std::string unit = to_lower(word);
    const bool kilo = unit[0] == 'k';
    const bool calorie = unit.find('c') != std::string::npos;
    // First to thousands, then calories to joules: "5 kcal" gives 5 * 4.184 = 20.92 with units 0,
    // "1000 cal" gives 1 and then 4.184 with units 1, and "500 J" gives 0.5 with units 3.
    if (!kilo) value /= 1000.0;
    if (calorie) value *= 4.184;
    if (kilo && calorie)
      units = 0;
    else if (calorie)
      units = 1;
    else if (kilo)
      units = 2;
    else
      units = 3;
  }
  log_k_data[1] = value;
  *delta_h_units = units;
  return 1;
}

int read_analytical_expression_option(Engine& e, std::string_view text, double* log_k_data) {
  double a[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  // Earlier coefficients are cleared before the scan, so a shorter expression does not keep the
  // tail of a longer one, and a failed read leaves them at zero.
  for (int i = 2; i < log_k_count; ++i) log_k_data[i] = 0.0;
  const int n = korva::scan_fields(text, "%lf%lf%lf%lf%lf", &a[0], &a[1], &a[2], &a[3], &a[4]);
  bool finite = true;
  // Checks just the n numbers that were scanned. One that is not finite rejects the whole
  // expression, so no part of it is stored.
  for (int i = 0; i < n; ++i) finite = finite && std::isfinite(a[i]);
  if (n < 1 || !finite) {
    input_error(e, "Expecting numeric values for analytical expression.");
    return 0;
  }
  // The first number goes to slot 2, behind log K and delta H: two numbers fill slots 2 and 3 and
  // the others stay zero.
  for (int i = 0; i < n; ++i) log_k_data[2 + i] = a[i];
  return 1;
}

int read_add_logk_option(Engine& e, std::string_view text,
                         std::vector<name_coef>& added_expressions) {
  cursor c{text, 0};
  std::string name;
  if (copy_next_word(name, c, nullptr) == word_empty) {
    input_error(e, "Expected the name of a NAMED_EXPRESSION.");
    return 0;
  }
  if (name.size() > static_cast<std::size_t>(max_name_length)) {
    input_error(e, "Name of a NAMED_EXPRESSION longer than 255 characters.");
    return 0;
  }
  double coef = 1.0;
  if (korva::scan_fields(c.rest(), "%lf", &coef) != 1) {
    // A missing or unreadable coefficient means that the expression is added once.
    coef = 1.0;
  } else if (!std::isfinite(coef)) {
    input_error(e, "Expected a finite coefficient for the NAMED_EXPRESSION.");
    return 0;
  }
  added_expressions.push_back(name_coef{string_intern(e, name), coef});
  return 1;
}

int read_add_constant_option(Engine& e, std::string_view text,
                             std::vector<name_coef>& added_expressions) {
  double constant = 0.0;
  if (korva::scan_fields(text, "%lf", &constant) != 1 || !std::isfinite(constant)) {
    input_error(e, "Expected the constant to add for log_K definition.");
    return 0;
  }
  // The constant is stored as the coefficient of a fixed name, so it travels in the same list as
  // the named expressions. find_added treats that name like any other, so an expression called
  // XconstantX must exist when it resolves the list.
  added_expressions.push_back(name_coef{string_intern(e, "XconstantX"), constant});
  return 1;
}

}  // namespace kaldera
