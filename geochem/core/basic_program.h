// A compiled BASIC program as its owner keeps it: lines, variables, loop stack. Plain
// state: the interpreter that compiles and runs programs lives in geochem/kinetics.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kaldera {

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
  const basic_line* home_line = nullptr;  // none: the direct command line
  std::size_t home_token = 0;
  basic_loop_kind kind = loop_for;
  basic_variable* for_var = nullptr;
  double* for_slot = nullptr;  // the scalar or element the FOR counts with
  double limit = 0.0;
  double step = 0.0;
};

// The typed owner of a compiled program. Lines and variables are held through unique_ptr
// so that the references tokens and loop entries keep survive insertions.
struct basic_program {
  std::vector<std::unique_ptr<basic_line>> lines;          // ascending, no duplicate numbers
  std::vector<std::unique_ptr<basic_variable>> variables;  // head first
  std::vector<basic_loop_entry> loops;                     // top is back()
  const basic_line* data_line = nullptr;                   // DATA position; none: start of program
  std::size_t data_token = 0;
  std::map<int, int> poked;  // POKE stores here, PEEK reads here; nothing else is touched

  bool empty() const { return lines.empty() && variables.empty() && loops.empty(); }
};

}  // namespace kaldera
