// The working state of one compile or run call: the executor's position over the stored
// program and the expression evaluator. Internal to the interpreter.
#pragma once

#include <cstddef>
#include <string>

#include "geochem/core/basic_program.h"
#include "geochem/kinetics/basic_lexer.h"

namespace kaldera {

struct Engine;

struct basic_value {
  bool is_string = false;
  double num = 0.0;
  std::string str;
};

class basic_run {
 public:
  basic_run(Engine& e, basic_program& program) : e(e), prog(program) {}

  // One command text: lines split at newlines and ";", the text ends with "bye".
  int process(const std::string& text);

  Engine& e;
  basic_program& prog;

  // Executor position. curline is none while a direct command executes.
  const basic_line* curline = nullptr;
  const basic_token_list* toks = nullptr;
  const basic_token_list* direct = nullptr;
  std::size_t pos = 0;
  bool restart = false;  // continue at the start of curline
  bool nocheck = false;  // skip the end-of-statement check (IF)
  bool exit_flag = false;
  int nesting = 0;  // factors and powers under evaluation, each a level of recursion

  // Open GOSUB, FOR and WHILE entries of the loop stack at most: a GOSUB that never returns
  // (10 GOSUB 10) or a loop left by GOTO and entered again would grow it without end.
  static constexpr std::size_t max_loop_entries = 10000;
  // Levels of parentheses, unary operators, function arguments and powers at most, so that
  // a deeply nested expression is an error rather than an overflow of the machine's stack.
  static constexpr int max_nesting = 1000;

  // Tokens.
  bool at_end() const { return pos >= toks->size(); }
  int kind() const { return at_end() ? -1 : (*toks)[pos].kind; }
  const basic_token& cur() const { return (*toks)[pos]; }
  bool at_statement_end() const {
    const int k = kind();
    return k == -1 || k == tok_colon || k == tok_else;
  }
  void require(int kind);
  void require_statement_end();
  void skip_statement();
  void skip_parenthesised();
  [[noreturn]] void syntax_error();
  [[noreturn]] void mismatch();
  [[noreturn]] void bad_subscript();
  [[noreturn]] void error(const std::string& text);

  // Expressions (basic_expr.cpp).
  basic_value expression();
  double num_expression();
  int int_expression();
  std::string string_expression();
  basic_value factor();
  double num_factor();
  int int_factor();
  std::string string_factor();
  // The variable at the current token with its optional subscripts; its value slot then
  // addresses the element.
  basic_variable* variable_reference();

  // Statements (basic_exec.cpp).
  void exec_statements();
  void exec_direct(const basic_token_list& tokens);

 private:
  basic_value or_level();
  basic_value and_level();
  basic_value relation_level();
  basic_value sum_level();
  basic_value term_level();
  basic_value power_level();
  basic_value function_factor(int k);
  double chemistry_call(int k);
  double sys_call();
  std::string description_text();
  int cell_number();

  void statement(int k);
  void cmd_let(bool implied);
  void cmd_print();
  void cmd_punch();
  void cmd_goto();
  void cmd_if();
  void cmd_for();
  void cmd_next();
  void cmd_while();
  void cmd_wend();
  void cmd_gosub();
  void cmd_return();
  void cmd_read();
  void cmd_restore();
  void cmd_on();
  void cmd_dim();
  void cmd_list();
  void cmd_run();
  void cmd_new();
  void cmd_load(bool merge, const std::string& name);
  void cmd_save();
  void cmd_del();
  void cmd_renum();
  void cmd_put();
  void cmd_change_por();
  void cmd_change_surf();
  void cmd_poke();

  void jump_to(const basic_line* line);
  const basic_line* must_find_line(int number);
  const basic_line* next_line(const basic_line* line) const;
  const basic_line* first_line() const;
  basic_loop_entry& push_loop(basic_loop_kind kind);
  void resume_at(const basic_line* line, std::size_t token);
  void clear_variables();
  void reset_program();
};

// Floor of x + 0.5, held inside the int range (a NaN becomes the lowest int).
int basic_round(double x);

}  // namespace kaldera
