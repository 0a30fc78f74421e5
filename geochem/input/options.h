// The surface grammar every keyword reader shares: option lines, number ranges on the
// keyword line, integer and real lists, switch words and the log K options of reactions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "geochem/core/database.h"
#include "geochem/core/formula_parser.h"

namespace kaldera {

struct Engine;

// Results of get_option; 0 or more is the index of the matched option name.
inline constexpr int option_end_of_text = -1;
inline constexpr int option_keyword = -2;
inline constexpr int option_unknown = -3;
inline constexpr int option_data = -4;

// Reads the next line and classes it against the reader's option names (lower case, in
// list order: the first name that begins with the typed text wins). next_char receives
// the position in e.line_reader.input_line from which the caller goes on parsing.
int get_option(Engine& e, const char* const* opt_list, int count_opt_list, std::size_t* next_char);

// "keyword n", "keyword n-m" or "keyword text": the user numbers (1, 1 without a number)
// and the description after them (never absent, possibly empty). Returns 1.
int read_number_range_description(Engine& e, std::string_view text, int* n_user, int* n_user_end,
                                  std::string* description);

// Integers and ranges n-m from the cursor on; stops before the first word that is no
// integer. count receives the list size. Errors are counted; the list is returned.
std::vector<int>& read_int_list_with_ranges(Engine& e, cursor& c, int* count, int positive,
                                            std::vector<int>& list);

// No word: default_value; a word beginning with F or f: 0; any other word: 1.
int read_true_false(std::string_view text, int default_value);

// 1 and the index of the first name equal to (exact 1) or beginning with (exact 0) the
// lower-cased word; 0 and index -1 when none matches.
int match_option_name(std::string_view word, int* index, const char* const* opt_list,
                      int count_opt_list, int exact);

// Reals and repeats ("3*1.5") appended to values; 1 when the text is used up, 0 at a word
// that is no number or a bad repeat.
int read_repeated_value_list(Engine& e, std::string_view text, std::vector<double>& values);

// The same for the text and then every following data line; opt receives the get_option
// result of the line that ended the list and next_char (when given) its cursor.
int read_repeated_value_lines(Engine& e, std::string_view text, std::vector<double>& values,
                              const char* const* opt_list, int count_opt_list, int* opt,
                              std::size_t* next_char = nullptr);

// The log K options shared by the species, phase and named-expression readers. text is
// the rest of the option line; log_k_data holds the seven coefficients of the record.
// Each reports and counts its own input error and returns 0 then, else 1.
int read_log_k_option(Engine& e, std::string_view text, double* log_k_data);
int read_delta_h_option(Engine& e, std::string_view text, double* log_k_data, int* delta_h_units);
int read_analytical_expression_option(Engine& e, std::string_view text, double* log_k_data);
int read_add_logk_option(Engine& e, std::string_view text,
                         std::vector<name_coef>& added_expressions);
int read_add_constant_option(Engine& e, std::string_view text,
                             std::vector<name_coef>& added_expressions);

// Reader helpers. An input error is counted first, then reported without stop, so the
// count is exact whatever the handlers do; the second form adds the offending line.
void input_error_with_line(Engine& e, const std::string& text);
// A finite real at the start of text (C locale); false, value unchanged, otherwise.
bool read_real(std::string_view text, double& value);
// A text that starts with a real that is not finite (nan, inf): its printed form, else empty.
std::string non_finite_real(std::string_view text);
// The rest of an option line from the cursor get_option left (empty past its end).
std::string_view rest_of(const std::string& line, std::size_t next);
// A word that begins like a number: a digit, a sign or a point.
bool starts_number(std::string_view word);
// The solution number of an "-equilibrate n" option: the first word of text that begins
// like a number; false when there is none or it is no integer.
bool read_equilibrate_number(std::string_view text, int& n);
// The elements of formula times factor, combined (through the element work list).
elt_list_vector formula_times(Engine& e, const std::string& formula, double factor);

}  // namespace kaldera
