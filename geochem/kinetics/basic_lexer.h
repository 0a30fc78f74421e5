// The BASIC interpreter's vocabulary and program store: token kinds, tokenising one line,
// the numbered line list, the variable list and the LIST rendering of a token list.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldera {

struct Engine;

// Token kinds below 20; keywords (20 and up) carry the kind of the command table.
enum basic_token_kind : int {
  tok_variable = 0,
  tok_number = 1,
  tok_string = 2,
  tok_char = 3,
  tok_plus = 4,
  tok_minus = 5,
  tok_times = 6,
  tok_divide = 7,
  tok_power = 8,
  tok_lparen = 9,
  tok_rparen = 10,
  tok_comma = 11,
  tok_semicolon = 12,
  tok_colon = 13,
  tok_eq = 14,
  tok_lt = 15,
  tok_gt = 16,
  tok_le = 17,
  tok_ge = 18,
  tok_ne = 19,
  tok_and = 20,
  tok_or = 21,
  tok_xor = 22,
  tok_mod = 23,
  tok_not = 24,
  tok_rem = 42,
  tok_print = 44,
  tok_data = 57,
  tok_then = 72,
  tok_else = 73,
};

inline constexpr std::size_t basic_name_length = 20;

struct basic_variable {
  basic_variable() = default;
  // The slot references point into the record itself.
  basic_variable(const basic_variable&) = delete;
  basic_variable& operator=(const basic_variable&) = delete;

  std::string name;  // lower case, at most basic_name_length characters
  int dims[4] = {0, 0, 0, 0};
  int dim_count = 0;  // 0 scalar
  bool is_string = false;
  std::vector<double> numbers;                      // array data, row-major, last index fastest
  std::vector<std::optional<std::string>> strings;  // absent reads as ""
  double* number_ref = &number;                     // slot in use
  std::optional<std::string>* string_ref = &text;
  double number = 0.0;
  std::optional<std::string> text;
};

struct basic_token {
  int kind = 0;
  double number = 0.0;            // tok_number
  std::string text;               // tok_string, tok_rem
  char character = 0;             // tok_char
  basic_variable* var = nullptr;  // tok_variable
};
using basic_token_list = std::vector<basic_token>;

struct basic_line {
  int number = 0;
  int renum_number = 0;  // only while RENUM runs
  basic_token_list tokens;
};

enum basic_loop_kind : int { loop_for = 0, loop_while = 1, loop_gosub = 2 };

struct basic_loop_entry {
  const basic_line* home_line = nullptr;
  std::size_t home_token = 0;
  basic_loop_kind kind = loop_for;
  basic_variable* for_var = nullptr;
  double limit = 0.0;
  double step = 0.0;
};

// A compiled program. Lines are owned through unique_ptr so that references held by the
// interpreter survive insertions.
struct basic_program {
  std::vector<std::unique_ptr<basic_line>> lines;          // ascending, no duplicate numbers
  std::vector<std::unique_ptr<basic_variable>> variables;  // head first
  std::vector<basic_loop_entry> loops;                     // top is back()
  const basic_line* data_line = nullptr;                   // DATA position; none: start of program
  std::size_t data_token = 0;
};

// Kind of a lower-case keyword, or -1 for a name that is none.
int basic_keyword_kind(const Engine& e, std::string_view name);

// The variable of a name, created (scalar, at the head) when it is first seen.
basic_variable* basic_find_variable(basic_program& program, std::string_view name);

void basic_tokenize(const Engine& e, basic_program& program, std::string_view text,
                    basic_token_list& out);

// Normalises line, takes its number and tokenises the rest. A numbered line is stored in
// (or, without tokens, deleted from) the program and out is left empty; returns the
// line number, 0 for none.
int basic_parse_input_line(Engine& e, basic_program& program, std::string& line,
                           basic_token_list& out);

// Stores (or with no tokens deletes) line number; empties the loop stack, resets DATA.
void basic_store_line(basic_program& program, int number, basic_token_list tokens);

const basic_line* basic_find_line(const basic_program& program, int number);

// "%12g" for whole values, "%12.4e" otherwise; "%19g" and "%20.12e" in high precision.
std::string basic_format_number(const Engine& e, double x);

// The text LIST writes for a token list, and the writing itself (message type 8).
std::string basic_render_tokens(const Engine& e, const basic_token_list& tokens);
void basic_list_tokens(Engine& e, const basic_token_list& tokens);

void basic_free_tokens(basic_token_list& tokens);

}  // namespace kaldera
