// The statement executor of the BASIC interpreter, every statement, and the compile and
// run entry points.
#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iostream>
#include <new>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/saved_values.h"
#include "geochem/core/strings.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_punch.h"
#include "geochem/kinetics/basic_run.h"
#include "platform/cformat.h"
#include "platform/runtime.h"

namespace kaldera {

// The code is stored as well as thrown: the executor swallows some escapes, and process still has
// to return their code to its caller.
void basic_escape(Engine& e, int code) {
  e.basic.basic_escape_code = code;
  throw BasicEscape{code};
}

// Reporting with 0 does not end the run; the throw does the unwinding. exec_statements then adds
// the line number, so the text here needs none. This function does not return, and callers rely on
// that after a failed test.
void basic_error(Engine& e, const std::string& text) {
  report_error(e, text, 0);
  basic_escape(e, basic_escape_error);
}

void basic_run::syntax_error() {
  error("Syntax error");
}
void basic_run::mismatch() {
  error("Type mismatch error");
}
void basic_run::bad_subscript() {
  error("Bad subscript");
}
void basic_run::error(const std::string& text) {
  basic_error(e, text);
}

void basic_run::require_statement_end() {
  if (!at_statement_end()) error("Extra information on line");
}

void basic_run::skip_statement() {
  while (!at_statement_end()) ++pos;
}

// Moves to the comma or closing parenthesis that ends the current argument and leaves it unread.
// Inner parentheses are counted: from a(1,2),b) the walk stops at the comma before b.
void basic_run::skip_parenthesised() {
  int depth = 0;
  for (;;) {
    if (at_end()) syntax_error();
    const int k = kind();
    if (depth == 0 && (k == tok_comma || k == tok_rparen)) return;
    if (k == tok_lparen) ++depth;
    if (k == tok_rparen) --depth;
    ++pos;
  }
}

namespace {

// A line number written as a literal in LIST and DEL ranges: truncated toward zero.
long long literal_line(double x) {
  // 2.9 gives 2 and -2.9 gives -2. The limits keep the final cast in range, because converting a
  // larger double to an integer is undefined.
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  if (t >= 9.0e18) return LLONG_MAX;
  if (t <= -9.0e18) return LLONG_MIN;
  return static_cast<long long>(t);
}

}  // namespace

const basic_line* basic_run::first_line() const {
  return prog.lines.empty() ? nullptr : prog.lines.front().get();
}

// Finds the successor by number with a binary search, so prog.lines must stay in ascending order
// and line must still exist.
const basic_line* basic_run::next_line(const basic_line* line) const {
  auto it =
      std::upper_bound(prog.lines.begin(), prog.lines.end(), line->number,
                       [](int v, const std::unique_ptr<basic_line>& l) { return v < l->number; });
  return it == prog.lines.end() ? nullptr : it->get();
}

// error throws, so the result is not null and callers use it without a test.
const basic_line* basic_run::must_find_line(int number) {
  const basic_line* l = basic_find_line(prog, number);
  if (l == nullptr) error("Undefined line");
  return l;
}

// Moving pos to the end of the current tokens makes the executor leave its inner loop, and restart
// stops it from advancing to the next line. The new line's tokens are loaded there and not here.
void basic_run::jump_to(const basic_line* line) {
  curline = line;
  pos = toks->size();
  restart = true;
}

// Unlike jump_to this lands in the middle of a line, so the tokens are switched at once and the
// executor's inner loop simply goes on. A null line means the direct command line.
void basic_run::resume_at(const basic_line* line, std::size_t token) {
  curline = line;
  toks = line != nullptr ? &line->tokens : direct;
  pos = token;
}

// Records the present line and token as the place to come back to; callers that need another token
// overwrite it. The reference holds only until the loop list changes again.
basic_loop_entry& basic_run::push_loop(basic_loop_kind k) {
  if (prog.loops.size() >= max_loop_entries) {
    error(korva::cformat("Stack overflow: more than %zu GOSUB, FOR and WHILE entries are open",
                         max_loop_entries));
  }
  basic_loop_entry entry;
  entry.kind = k;
  entry.home_line = curline;
  entry.home_token = pos;
  prog.loops.push_back(entry);
  return prog.loops.back();
}

// The variable records are kept because tokens of the program point to them. Both references are
// aimed back at the plain value, since the arrays they may have pointed into are emptied.
void basic_run::clear_variables() {
  for (const auto& v : prog.variables) {
    v->number = 0.0;
    v->text.reset();
    v->numbers.clear();
    v->strings.clear();
    v->dim_count = 0;
    v->dims[0] = v->dims[1] = v->dims[2] = v->dims[3] = 0;
    v->number_ref = &v->number;
    v->string_ref = &v->text;
  }
}

// Frees the lines and variables, so no token list of the program may be in use; cmd_new and
// cmd_load refuse to get here while a line runs.
void basic_run::reset_program() {
  prog.lines.clear();
  prog.variables.clear();
  prog.loops.clear();
  prog.data_line = nullptr;
  prog.data_token = 0;
  prog.poked.clear();
}

// ---------------------------------------------------------------------------------------
// Executor

void basic_run::exec_statements() {
  // The inner loop runs the statements of one token list and the outer loop moves from line to
  // line. A null curline ends the run, either after a direct command or because END set it. Break,
  // I/O and BASIC errors are reported and end here; any other code is passed on to process.
  try {
    for (;;) {
      restart = false;
      for (;;) {
        while (kind() == tok_colon) ++pos;
        if (at_end()) break;
        // A runaway program stops like the rest of the run.
        korva::poll_interrupt();
        restart = false;
        // IF sets this flag to have the statement after THEN or ELSE run next without a colon
        // before it; it must be cleared for each statement or the check for extra text would stay
        // off.
        nocheck = false;
        const int k = kind();
        ++pos;
        statement(k);
        if (!nocheck && !at_statement_end()) error("Extra information on line");
      }
      if (curline == nullptr) return;
      if (!restart) curline = next_line(curline);
      if (curline == nullptr) return;
      toks = &curline->tokens;
      pos = 0;
    }
  } catch (const BasicEscape& escape) {
    if (escape.code == basic_escape_break) {
      report_error(e, "Break", 0);
    } else if (escape.code == basic_escape_io) {
      report_error(e, korva::cformat("I/O Error %d", e.basic.basic_io_result), 0);
    } else if (escape.code != basic_escape_error) {
      throw;
    }
    if (curline != nullptr)
      report_error(e, korva::cformat(" in line %ld", static_cast<long>(curline->number)), 0);
  }
}

void basic_run::exec_direct(const basic_token_list& tokens) {
  direct = &tokens;
  toks = &tokens;
  pos = 0;
  curline = nullptr;
  exec_statements();
  // Entries made on the direct line would resume in tokens about to be released.
  std::erase_if(prog.loops, [](const basic_loop_entry& l) { return l.home_line == nullptr; });
  direct = nullptr;
}

void basic_run::statement(int k) {
  switch (k) {
    case tok_variable:
      // The assignment has no LET in front, so the variable token just consumed is itself the
      // start of the statement and is given back.
      --pos;
      cmd_let(true);
      break;
    case tok_rem:
    case tok_else:
      // Meeting ELSE in normal flow means the THEN part has just run, so the rest of the line is
      // skipped just as after REM.
      pos = toks->size();
      break;
    case tok_let:
      cmd_let(false);
      break;
    case tok_print:
      cmd_print();
      break;
    case tok_punch:
      cmd_punch();
      break;
    case tok_input:
      report_error(e, "Basic command INPUT is not a legal command in KALDERA.", 1);
      break;
    case tok_goto:
      cmd_goto();
      break;
    case tok_if:
      cmd_if();
      break;
    case tok_end:
      curline = nullptr;
      pos = toks->size();
      break;
    case tok_stop:
      // This call throws, so control does not fall into the FOR case.
      basic_escape(e, basic_escape_break);
    case tok_for:
      cmd_for();
      break;
    case tok_next:
      cmd_next();
      break;
    case tok_while:
      cmd_while();
      break;
    case tok_wend:
      cmd_wend();
      break;
    case tok_gosub:
      cmd_gosub();
      break;
    case tok_return:
      cmd_return();
      break;
    case tok_read:
      cmd_read();
      break;
    case tok_data:
      skip_statement();
      break;
    case tok_restore:
      cmd_restore();
      break;
    case tok_gotoxy:
      // Both coordinates are evaluated and dropped; the statement has no effect on the output.
      num_expression();
      require(tok_comma);
      num_expression();
      break;
    case tok_on:
      cmd_on();
      break;
    case tok_dim:
      cmd_dim();
      break;
    case tok_poke:
      cmd_poke();
      break;
    case tok_list:
      cmd_list();
      break;
    case tok_run:
      cmd_run();
      break;
    case tok_new:
      cmd_new();
      break;
    case tok_load:
    case tok_merge: {
      const std::string name = string_expression();
      cmd_load(k == tok_merge, name);
      break;
    }
    case tok_save:
      cmd_save();
      break;
    case tok_bye:
      exit_flag = true;
      break;
    case tok_del:
      cmd_del();
      break;
    case tok_renum:
      cmd_renum();
      break;
    case tok_put:
      cmd_put();
      break;
    case tok_change_por:
      cmd_change_por();
      break;
    case tok_change_surf:
      cmd_change_surf();
      break;
    default:
      error("Illegal command");
  }
}

// ---------------------------------------------------------------------------------------
// Statements

void basic_run::cmd_let(bool) {
  basic_variable* v = variable_reference();
  // The slot is taken before the value: the expression may address other elements.
  double* number_slot = v->number_ref;
  std::optional<std::string>* string_slot = v->string_ref;
  require(tok_eq);
  if (v->is_string) {
    *string_slot = string_expression();
  } else {
    *number_slot = num_expression();
  }
}

void basic_run::cmd_print() {
  bool separated = false;
  // A comma or semicolon at the end holds back the newline, so the next PRINT continues the same
  // line. PRINT with nothing after it writes just the newline.
  while (!at_statement_end()) {
    if (kind() == tok_comma || kind() == tok_semicolon) {
      separated = true;
      ++pos;
      continue;
    }
    separated = false;
    basic_value v = expression();
    if (v.is_string) {
      v.str += ' ';
      emit_message(e, msg_output, v.str);
    } else {
      emit_message(e, msg_output, basic_format_number(e, v.num) + " ");
    }
  }
  if (!separated) emit_message(e, msg_output, "\n");
}

// Each value becomes one tab-ended field and moves the punch column on by one. In normal precision
// 1.5 is written as 1.5000e+00 padded to 12 characters; high precision uses 20.
void basic_run::cmd_punch() {
  const bool high = e.settings.selected_output.high_precision != 0;
  while (!at_statement_end()) {
    if (kind() == tok_comma || kind() == tok_semicolon) {
      ++pos;
      continue;
    }
    basic_value v = expression();
    std::string field;
    if (v.is_string) {
      const std::size_t width = high ? 20 : 12;
      // Shorter text is padded to the column width, while longer text is written whole and not
      // cut.
      field = v.str.size() <= width
                  ? korva::cformat(high ? "%20.20s\t" : "%12.12s\t", v.str.c_str())
                  : v.str + "\t";
    } else {
      field = korva::cformat(high ? "%20.12e\t" : "%12.4e\t", v.num);
    }
    check_punch_headings(e, e.basic.punch_column, field);
    e.basic.punch_column++;
  }
}

void basic_run::cmd_goto() {
  jump_to(must_find_line(int_expression()));
}

void basic_run::cmd_if() {
  basic_value c = expression();
  if (c.is_string) mismatch();
  require(tok_then);
  // On a false condition the scan looks for the ELSE of this IF within the line. In IF a THEN IF b
  // THEN x ELSE y ELSE z the inner IF raises depth to 1, the first ELSE brings it to 0 and the
  // second to -1, so execution goes on at z.
  if (c.num == 0.0) {
    int depth = 0;
    while (!at_end()) {
      const int k = kind();
      ++pos;
      if (k == tok_if) ++depth;
      if (k == tok_else && --depth < 0) break;
    }
  }
  // A number after THEN or ELSE is a line to jump to. Anything else is left in place for the
  // executor to run as the next statement.
  if (kind() == tok_number) {
    cmd_goto();
  } else {
    nocheck = true;
  }
}

void basic_run::cmd_for() {
  if (kind() != tok_variable) syntax_error();
  basic_variable* v = variable_reference();
  if (v->is_string) syntax_error();
  double* slot = v->number_ref;
  require(tok_eq);
  *slot = num_expression();
  require(tok_to);
  const double limit = num_expression();
  double step = 1.0;
  if (kind() == tok_step) {
    ++pos;
    step = num_expression();
  }
  // The body is skipped when the start already lies past the limit, as in FOR i = 5 TO 1. A step
  // of zero meets both tests, so the body is then entered only if the start does not differ from
  // the limit.
  if ((step >= 0.0 && *slot > limit) || (step <= 0.0 && *slot < limit)) {
    const basic_line* home = curline;
    int same = 0;
    int other = 0;
    // Searches forward, across lines if needed, for the NEXT that closes this loop. Inner loops
    // are counted in same or other, and the first count to fall below zero marks the end. A NEXT
    // without a variable counts as other.
    do {
      while (at_end()) {
        const basic_line* next = curline != nullptr ? next_line(curline) : nullptr;
        if (next == nullptr) {
          // The line is put back so that the error names the FOR and not the end of the program.
          curline = home;
          error("FOR without NEXT");
        }
        curline = next;
        toks = &curline->tokens;
        pos = 0;
      }
      const int k = kind();
      const bool ours = pos + 1 < toks->size() && (*toks)[pos + 1].kind == tok_variable &&
                        (*toks)[pos + 1].var == v;
      if (k == tok_for) ours ? ++same : ++other;
      if (k == tok_next) ours ? --same : --other;
      ++pos;
    } while (same >= 0 && other >= 0);
    skip_statement();
    return;
  }
  // The entry is made after the whole header is read, so its return point is the start of the body
  // and the limit and step are not evaluated again.
  basic_loop_entry& entry = push_loop(loop_for);
  entry.for_var = v;
  entry.for_slot = slot;
  entry.limit = limit;
  entry.step = step;
}

void basic_run::cmd_next() {
  basic_variable* v = nullptr;
  if (!at_statement_end()) v = variable_reference();
  // Drops inner FOR and WHILE entries until the loop of the named variable is on top, so leaving
  // an inner loop early does no harm. A GOSUB entry stops the search: a subroutine cannot close
  // its caller's loop.
  for (;;) {
    if (prog.loops.empty() || prog.loops.back().kind == loop_gosub) error("NEXT without FOR");
    const basic_loop_entry& top = prog.loops.back();
    if (top.kind == loop_for && (v == nullptr || top.for_var == v)) break;
    prog.loops.pop_back();
  }
  const basic_loop_entry top = prog.loops.back();
  *top.for_slot += top.step;
  // The step is added before the test, so after FOR i = 1 TO 3 the variable is left at 4.
  if ((top.step >= 0.0 && *top.for_slot > top.limit) ||
      (top.step <= 0.0 && *top.for_slot < top.limit)) {
    prog.loops.pop_back();
    return;
  }
  resume_at(top.home_line, top.home_token);
}

void basic_run::cmd_while() {
  // The entry is made before the condition is read, so its return point is the condition itself
  // and WEND can evaluate it again.
  push_loop(loop_while);
  if (at_statement_end()) return;
  if (num_expression() != 0.0) return;
  const basic_line* home = curline;
  int depth = 0;
  // Nested WHILE and WEND pairs cancel out in depth; the first WEND that takes it below zero
  // belongs to this loop. Its own condition is skipped and the entry made above is removed.
  do {
    while (at_end()) {
      const basic_line* next = curline != nullptr ? next_line(curline) : nullptr;
      if (next == nullptr) {
        curline = home;
        error("WHILE without WEND");
      }
      curline = next;
      toks = &curline->tokens;
      pos = 0;
    }
    const int k = kind();
    if (k == tok_while) ++depth;
    if (k == tok_wend) --depth;
    ++pos;
  } while (depth >= 0);
  skip_statement();
  prog.loops.pop_back();
}

void basic_run::cmd_wend() {
  for (;;) {
    if (prog.loops.empty() || prog.loops.back().kind == loop_gosub) error("WEND without WHILE");
    if (prog.loops.back().kind == loop_while) break;
    prog.loops.pop_back();
  }
  // WEND may carry a condition of its own, and a nonzero value ends the loop without testing WHILE
  // again.
  bool again = true;
  if (!at_statement_end() && num_expression() != 0.0) again = false;
  // The place after WEND is kept because testing the WHILE condition moves the run back to its
  // line. If that condition is zero the run returns here; otherwise it is already at the body.
  const basic_line* after_line = curline;
  const basic_token_list* after_toks = toks;
  const std::size_t after_pos = pos;
  if (again) {
    const basic_loop_entry top = prog.loops.back();
    resume_at(top.home_line, top.home_token);
    if (!at_statement_end() && num_expression() == 0.0) again = false;
  }
  if (!again) {
    curline = after_line;
    toks = after_toks;
    pos = after_pos;
    prog.loops.pop_back();
  }
}

void basic_run::cmd_gosub() {
  // The return point is the line number after GOSUB, noted before it is read; cmd_return lands
  // there and skips to the end of the statement. The target is found before the entry is made, so
  // an undefined line leaves no entry.
  const std::size_t home = pos;
  const basic_line* target = must_find_line(int_expression());
  basic_loop_entry& entry = push_loop(loop_gosub);
  entry.home_token = home;
  jump_to(target);
}

void basic_run::cmd_return() {
  // FOR and WHILE entries opened inside the subroutine and not finished are dropped together with
  // it.
  for (;;) {
    if (prog.loops.empty()) error("RETURN without GOSUB");
    if (prog.loops.back().kind == loop_gosub) break;
    prog.loops.pop_back();
  }
  const basic_loop_entry top = prog.loops.back();
  prog.loops.pop_back();
  resume_at(top.home_line, top.home_token);
  skip_statement();
}

void basic_run::cmd_read() {
  do {
    basic_variable* v = variable_reference();
    double* number_slot = v->number_ref;
    std::optional<std::string>* string_slot = v->string_ref;
    // The data is read with the ordinary expression code by pointing toks and pos at the DATA line
    // for a while. curline is left alone, so an error there is reported with the number of the
    // READ line.
    const basic_token_list* saved_toks = toks;
    const std::size_t saved_pos = pos;
    const basic_line* line = prog.data_line;
    pos = prog.data_token;
    if (line == nullptr) {
      line = first_line();
      pos = 0;
      if (line == nullptr) error("Out of Data");
    }
    toks = &line->tokens;
    // A comma at the saved place means the same DATA statement has another item. Otherwise the
    // search goes on for the next DATA that is not empty. With DATA 1,2 and then DATA 3, the third
    // READ crosses to the second line.
    if (kind() == tok_comma) {
      ++pos;
    } else {
      bool found = false;
      do {
        while (at_end()) {
          line = next_line(line);
          if (line == nullptr) error("Out of Data");
          toks = &line->tokens;
          pos = 0;
        }
        found = kind() == tok_data;
        ++pos;
      } while (!found || at_statement_end());
    }
    if (v->is_string) {
      *string_slot = string_expression();
    } else {
      *number_slot = num_expression();
    }
    prog.data_line = line;
    prog.data_token = pos;
    toks = saved_toks;
    pos = saved_pos;
    if (!at_statement_end()) require(tok_comma);
  } while (!at_statement_end());
}

void basic_run::cmd_restore() {
  if (at_statement_end()) {
    prog.data_line = nullptr;
    prog.data_token = 0;
    return;
  }
  // The next READ searches from the start of this line, so it need not hold DATA itself. A bare
  // RESTORE goes back to the first line of the program.
  prog.data_line = must_find_line(int_expression());
  prog.data_token = 0;
}

void basic_run::cmd_on() {
  const int n = int_expression();
  const bool gosub = kind() == tok_gosub;
  if (!gosub && kind() != tok_goto) syntax_error();
  const std::size_t keyword = pos;
  ++pos;
  int i = n;
  // Passes over the targets before the chosen one: ON 2 GOTO 100,200 steps over 100 and its comma
  // and jumps to 200. An index below 1 or beyond the list goes on after the statement.
  while (i > 1 && !at_statement_end()) {
    require(tok_number);
    if (!at_statement_end()) require(tok_comma);
    --i;
  }
  if (n < 1 || at_statement_end()) {
    skip_statement();
    // No return entry is left behind for a later RETURN to misuse.
    if (gosub)
      report_warning(e, korva::cformat("ON ... GOSUB index %d has no target; execution goes on "
                                       "after the statement.",
                                       n));
    return;
  }
  const basic_line* target = must_find_line(int_expression());
  if (gosub) {
    basic_loop_entry& entry = push_loop(loop_gosub);
    // RETURN resumes at the GOSUB keyword and skips from there, which passes over the whole list
    // of targets.
    entry.home_token = keyword;
  }
  jump_to(target);
}

void basic_run::cmd_dim() {
  for (;;) {
    if (kind() != tok_variable) syntax_error();
    // The variable is taken straight from the token, because variable_reference would read the
    // parentheses as a subscript and not as sizes.
    basic_variable* v = cur().var;
    ++pos;
    if (v->dim_count != 0) error("Array already dimensioned");
    require(tok_lparen);
    int dims[4] = {0, 0, 0, 0};
    int n = 0;
    std::size_t count = 1;
    for (;;) {
      // Subscripts run from 0 to the number given, so DIM a(10) has 11 elements and DIM a(2,3) has
      // 3 times 4, which is 12. The sum is made in a wider type so that the largest int does not
      // overflow.
      const long long size = static_cast<long long>(int_expression()) + 1;
      if (size < 1 || n >= 4 || size > INT_MAX) bad_subscript();
      // A product too large for size_t is treated like a failed allocation, which process catches
      // and hands to out_of_memory.
      if (__builtin_mul_overflow(count, static_cast<std::size_t>(size), &count))
        throw std::bad_alloc();
      dims[n++] = static_cast<int>(size);
      if (kind() != tok_comma) break;
      ++pos;
    }
    require(tok_rparen);
    if (v->is_string) {
      v->strings.assign(count, std::nullopt);
    } else {
      v->numbers.assign(count, 0.0);
    }
    std::copy(dims, dims + 4, v->dims);
    v->dim_count = n;
    if (at_statement_end()) return;
    require(tok_comma);
  }
}

void basic_run::cmd_poke() {
  const int address = int_expression();
  require(tok_comma);
  const int value = int_expression();
  // POKE writes into a table of the program keyed by address and does not touch real memory.
  prog.poked[address] = value;
}

namespace {
// Both ends are included, and the defaults cover every line. LIST and DEL narrow them: 10 is one
// line, 10- runs to the end, -20 runs from the start and 10-20 gives both ends.
struct line_range {
  long long first = 0;
  long long last = LLONG_MAX;
};
}  // namespace

void basic_run::cmd_list() {
  do {
    line_range r;
    if (kind() == tok_number) {
      r.first = literal_line(cur().number);
      ++pos;
      if (kind() != tok_minus) r.last = r.first;
    }
    if (kind() == tok_minus) {
      ++pos;
      if (kind() == tok_number) {
        r.last = literal_line(cur().number);
        ++pos;
      } else {
        r.last = LLONG_MAX;
      }
    }
    for (const auto& l : prog.lines) {
      // The break relies on the lines being in ascending order.
      if (l->number > r.last) break;
      if (l->number < r.first) continue;
      emit_message(e, msg_output, korva::cformat("%ld ", static_cast<long>(l->number)));
      basic_list_tokens(e, l->tokens);
      emit_message(e, msg_output, "\n");
    }
    if (!at_statement_end()) require(tok_comma);
  } while (!at_statement_end());
}

void basic_run::cmd_run() {
  const basic_line* start = first_line();
  if (!at_statement_end()) {
    if (kind() == tok_number) {
      start = must_find_line(int_expression());
    } else {
      const std::string name = string_expression();
      int n = 0;
      if (!at_statement_end()) {
        require(tok_comma);
        n = int_expression();
      }
      // Extra text is refused before the file is loaded, so a mistyped RUN does not clear the
      // program.
      require_statement_end();
      cmd_load(false, name);
      start = n != 0 ? must_find_line(n) : first_line();
    }
  }
  // Each RUN starts with zeroed variables, no open loops and DATA at its beginning, which is what
  // lets basic_run_program run a compiled program again and again.
  prog.data_line = nullptr;
  prog.data_token = 0;
  prog.loops.clear();
  clear_variables();
  if (start == nullptr) {
    curline = nullptr;
    pos = toks->size();
    return;
  }
  jump_to(start);
}

void basic_run::cmd_new() {
  if (curline != nullptr)
    error("NEW is not allowed while the program runs: it would free the line being executed.");
  reset_program();
  pos = toks->size();
}

// LOAD clears the program before the file is opened, while MERGE adds to the lines already there.
// Lines go through the same parser as typed input, and one that yields no line number is named as
// bad and passed over.
void basic_run::cmd_load(bool merge, const std::string& name) {
  if (curline != nullptr)
    error(merge ? "MERGE is not allowed while the program runs: it would replace program lines."
                : "LOAD is not allowed while the program runs: it would free the line being "
                  "executed.");
  if (!merge) {
    reset_program();
    pos = toks->size();
  }
  std::ifstream in(name + ".TEXT");
  if (!in) {
    e.basic.basic_io_result = 10;
    basic_escape(e, basic_escape_io);
  }
  std::string line;
  basic_token_list tokens;
  while (std::getline(in, line)) {
    if (basic_parse_input_line(e, prog, line, tokens) == 0) std::cout << "Bad line in file\n";
    tokens.clear();
  }
}

void basic_run::cmd_save() {
  while (!at_statement_end()) {
    if (kind() == tok_comma || kind() == tok_semicolon) {
      ++pos;
      continue;
    }
    // Each value overwrites the last, so SAVE with several expressions keeps the final one. The
    // program goes on afterwards.
    basic_value v = expression();
    if (v.is_string) syntax_error();
    e.basic.basic_save_result = v.num;
  }
}

void basic_run::cmd_del() {
  if (at_statement_end()) syntax_error();
  do {
    line_range r;
    if (kind() == tok_number) {
      r.first = literal_line(cur().number);
      ++pos;
      if (kind() != tok_minus) r.last = r.first;
    }
    if (kind() == tok_minus) {
      ++pos;
      if (kind() == tok_number) {
        r.last = literal_line(cur().number);
        ++pos;
      } else {
        r.last = LLONG_MAX;
      }
    }
    auto in_range = [&](const basic_line* l) {
      return l->number >= r.first && l->number <= r.last;
    };
    // The executor is reading the tokens of the current line, so freeing that line would leave
    // toks pointing at released memory. Other lines may be deleted while the program runs.
    if (curline != nullptr && in_range(curline))
      error("DEL of the line being executed is not allowed while the program runs.");
    bool data_gone = false;
    for (const auto& l : prog.lines) {
      if (!in_range(l.get())) continue;
      // The DATA position and the loop entries hold plain pointers to lines. Those into deleted
      // lines are dropped before the lines go; READ then starts over from the first line.
      if (prog.data_line == l.get()) data_gone = true;
      std::erase_if(prog.loops, [&](const basic_loop_entry& x) { return x.home_line == l.get(); });
    }
    if (data_gone) {
      prog.data_line = nullptr;
      prog.data_token = 0;
    }
    std::erase_if(prog.lines,
                  [&](const std::unique_ptr<basic_line>& l) { return in_range(l.get()); });
    if (!at_statement_end()) require(tok_comma);
  } while (!at_statement_end());
}

void basic_run::cmd_renum() {
  long long start = 10;
  long long step = 10;
  if (!at_statement_end()) {
    start = int_expression();
    if (!at_statement_end()) {
      require(tok_comma);
      step = int_expression();
    }
  }
  const long long count = static_cast<long long>(prog.lines.size());
  // The largest number is checked before anything changes: 3 lines from 10 in steps of 10 end at
  // 10 + 2 x 10 = 30. A refused RENUM leaves the program as it was.
  if (start < 1 || step < 1 || (count > 0 && start + (count - 1) * step > INT_MAX)) syntax_error();
  long long n = start;
  for (const auto& l : prog.lines) {
    l->renum_number = static_cast<int>(n);
    n += step;
  }
  for (const auto& l : prog.lines) {
    basic_token_list& t = l->tokens;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const int k = t[i].kind;
      if (k != tok_del && k != tok_restore && k != tok_list && k != tok_run && k != tok_else &&
          k != tok_then && k != tok_gosub && k != tok_goto)
        continue;
      // Follows a list of numbers split by commas, as ON ... GOTO has. A number with no matching
      // line is reported and kept.
      while (i + 1 < t.size() && t[i + 1].kind == tok_number) {
        ++i;
        const int target = basic_round(t[i].number);
        const basic_line* found = basic_find_line(prog, target);
        if (found == nullptr) {
          std::cout << korva::cformat("Undefined line %ld in line %ld\n", static_cast<long>(target),
                                      static_cast<long>(l->renum_number));
        } else {
          t[i].number = found->renum_number;
        }
        if (i + 1 < t.size() && t[i + 1].kind == tok_comma) ++i;
      }
    }
  }
  for (const auto& l : prog.lines) l->number = l->renum_number;
}

void basic_run::cmd_put() {
  require(tok_lparen);
  const double x = num_expression();
  saved_value& key = e.basic.put_key;
  // The key is a shared buffer used again by each PUT, so old subscripts are cleared first.
  // PUT(3.5, 1, 2) stores 3.5 under the subscripts 1 and 2 with a count of 2.
  key.subscripts.clear();
  while (kind() == tok_comma) {
    ++pos;
    key.subscripts.push_back(int_expression());
  }
  require(tok_rparen);
  key.value = x;
  key.count_subscripts = static_cast<int>(key.subscripts.size());
  saved_value_store(e, key);
}

void basic_run::cmd_change_por() {
  require(tok_lparen);
  const double x = num_expression();
  require(tok_comma);
  const int n = int_expression();
  require(tok_rparen);
  transport_settings& t = e.settings.transport;
  const int c = t.cells;
  // With 10 cells and 1 stagnant layer the last number is 10 x 2 + 1 = 21, and 11 is excluded.
  // Numbers outside the range or the cell list are ignored without a message.
  const int last = c * (1 + t.stagnant.count) + 1;
  if (n >= 1 && n <= last && n != c + 1 && static_cast<std::size_t>(n) < t.cells_list.size())
    t.cells_list[static_cast<std::size_t>(n)].porosity = x;
}

void basic_run::cmd_change_surf() {
  // The request is made whole before it enters the list.
  require(tok_lparen);
  const std::string name = string_expression();
  require(tok_comma);
  const double fraction = num_expression();
  require(tok_comma);
  const std::string new_name = string_expression();
  require(tok_comma);
  const double new_dw = num_expression();
  require(tok_comma);
  int cell = int_expression();
  require(tok_rparen);
  // With 10 cells, 0 and 11 are both replaced by -99, while a number such as 5 is kept.
  if (cell == 0 || cell == e.settings.transport.cells + 1) cell = -99;
  change_surf_append(e, string_intern(e, name), fraction, string_intern(e, new_name), new_dw, cell);
}

// ---------------------------------------------------------------------------------------
// Command texts

int basic_run::process(const std::string& text) {
  // Splits the text at newlines and semicolons and handles one piece at a time. Numbered pieces go
  // to the parser with the program; pieces without a number are run at once. The codes are cleared
  // first, so a result of 0 means no escape was recorded.
  BasicState& b = e.basic;
  b.basic_escape_code = 0;
  b.basic_io_result = 0;
  exit_flag = false;
  std::size_t at = 0;
  bool exhausted = false;
  try {
    try {
      while (!exit_flag) {
        std::string& line = b.line;
        if (at >= text.size()) {
          if (exhausted) break;
          // A closing bye is supplied when the text runs out, so it need not contain one;
          // exhausted ends the loop should that command not set exit_flag.
          line.assign("bye");
          exhausted = true;
        } else {
          std::size_t end = text.find_first_of("\n;", at);
          if (end == std::string::npos) end = text.size();
          line.assign(text, at, end - at);
          at = end + 1;
          if (end == text.size()) at = text.size();
        }
        basic_token_list& tokens = b.direct_tokens;
        const int number = basic_parse_input_line(e, prog, line, tokens);
        if (number == 0 && !tokens.empty()) exec_direct(tokens);
        basic_free_tokens(tokens);
      }
    } catch (const BasicEscape& escape) {
      // An escape passed on by the executor ends the call with its code.
      b.basic_escape_code = escape.code;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory(e);
  }
  return b.basic_escape_code;
}

namespace {

// Calls do not nest: the working state and the scratch buffers are shared.
class running_guard {
 public:
  // The old flag is read into nested_ before the body sets it, since members are initialised
  // first. Only the outermost guard clears it, so a refused inner call leaves the outer run marked
  // as running.
  explicit running_guard(Engine& e) : e_(e), nested_(e.basic.running) { e.basic.running = true; }
  ~running_guard() {
    if (!nested_) e_.basic.running = false;
  }
  bool nested() const { return nested_; }

 private:
  Engine& e_;
  bool nested_;
};

int refuse_nested(Engine& e) {
  report_error(e, "A BASIC program cannot be compiled or run while another one runs.", 0);
  return basic_escape_error;
}

}  // namespace

int basic_compile_program(Engine& e, const std::string& text, basic_program& program) {
  running_guard guard(e);
  if (guard.nested()) return refuse_nested(e);
  // The program is emptied only after the nesting test, because a nested call could pass the very
  // program that is running.
  program = basic_program{};
  basic_run run(e, program);
  return run.process(text);
}

int basic_run_commands(Engine& e, const std::string& commands, basic_program& program) {
  running_guard guard(e);
  if (guard.nested()) return refuse_nested(e);
  basic_run run(e, program);
  return run.process(commands);
}

// The program is compiled when the flag asks for it and kept by the caller for later runs. Compile
// and run each take and release their own guard, so the two calls do not count as nested.
void basic_run_program(Engine& e, const std::string& commands, int& recompile,
                       basic_program& program, const std::string& fatal_text) {
  if (recompile != 0) {
    recompile = 0;
    if (basic_compile_program(e, commands, program) != 0) report_error(e, fatal_text, 1);
  }
  if (basic_run_commands(e, "run", program) != 0) report_error(e, fatal_text, 1);
}

}  // namespace kaldera
