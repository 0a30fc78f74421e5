// Expressions and built-in functions of the BASIC interpreter.
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/saved_values.h"
#include "geochem/kinetics/basic_chem.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_run.h"
#include "platform/cformat.h"

namespace kaldera {

// Evaluates BASIC expressions by recursive descent over a token list, reading at the shared cursor
// pos and moving it past whatever has been used. Control runs from expression down through or,
// and, relation, sum, term and power levels to factor, so the lower a level, the tighter its
// operators bind. Parentheses climb back to expression, while functions and signs take a factor as
// operand. Values travel as basic_value, a number or a string, and a wrong mixture ends in
// mismatch. Variable references leave their result in the variable's number_ref or string_ref,
// which must be read before the same variable is referenced again.
int basic_round(double x) {
  const double r = std::floor(x + 0.5);
  // The range tests come before the cast, since converting an out-of-range double to int is
  // undefined. NaN becomes INT_MIN, so a NaN subscript is later rejected as negative. Halves round
  // upward: 2.5 gives 3 and -2.5 gives -2.
  if (std::isnan(r) || r < static_cast<double>(INT_MIN)) return INT_MIN;
  if (r > static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(r);
}

namespace {

// Truncation toward zero to a 32-bit integer, held inside its range.
std::int32_t to_int32(double x) {
  // NaN compares false with both limits, so it has to be caught before the cast. Unlike
  // basic_round, this drops the fraction: 2.7 gives 2.
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  if (t <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (t >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(t);
}

basic_value number(double x) {
  basic_value v;
  v.num = x;
  return v;
}

basic_value text(std::string s) {
  basic_value v;
  v.is_string = true;
  v.str = std::move(s);
  return v;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Works through logarithms, so a negative base needs its sign handled apart. For (-2)^3 the
// magnitude is exp(3 * log 2) = 8, and the odd exponent makes it -8. A zero base gives 0 whatever
// the exponent, and a negative base with a fractional exponent gives NaN.
double power(double a, double b) {
  if (a > 0.0) return std::exp(b * std::log(a));
  if (a == 0.0) return 0.0;
  if (a < 0.0 && std::trunc(b) == b) {
    const double r = std::exp(b * std::log(-a));
    return std::fmod(b, 2.0) != 0.0 ? -r : r;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// One level of expression recursion, counted for the time it is under evaluation.
class nesting_level {
 public:
  explicit nesting_level(basic_run& run) : run_(run) {
    if (++run_.nesting > basic_run::max_nesting) {
      --run_.nesting;  // the destructor of a level that was never made does not run
      run_.error(korva::cformat("Expression too deeply nested: more than %d levels",
                                basic_run::max_nesting));
    }
  }
  ~nesting_level() { --run_.nesting; }
  nesting_level(const nesting_level&) = delete;
  nesting_level& operator=(const nesting_level&) = delete;

 private:
  basic_run& run_;
};

}  // namespace

// Consumes one token of the given kind. The cursor moves only on a match, so an error is raised
// with pos still at the offending token.
void basic_run::require(int k) {
  if (kind() != k) syntax_error();
  ++pos;
}

basic_value basic_run::expression() {
  return or_level();
}

double basic_run::num_expression() {
  basic_value v = expression();
  if (v.is_string) mismatch();
  return v.num;
}

int basic_run::int_expression() {
  return basic_round(num_expression());
}

std::string basic_run::string_expression() {
  basic_value v = expression();
  if (!v.is_string) mismatch();
  return std::move(v.str);
}

double basic_run::num_factor() {
  basic_value v = factor();
  if (v.is_string) mismatch();
  return v.num;
}

int basic_run::int_factor() {
  return basic_round(num_factor());
}

std::string basic_run::string_factor() {
  basic_value v = factor();
  if (!v.is_string) mismatch();
  return std::move(v.str);
}

// Operators of equal rank are applied left to right by the loop. OR and XOR are bitwise on
// truncated 32-bit integers and do not short-circuit: the right operand is evaluated whatever the
// left one is, as it must be to move the cursor past it. 5 OR 2 gives 7, while 0.5 OR 0 gives 0.
basic_value basic_run::or_level() {
  basic_value v = and_level();
  while (kind() == tok_or || kind() == tok_xor) {
    const int k = kind();
    ++pos;
    basic_value w = and_level();
    if (v.is_string || w.is_string) mismatch();
    const std::int32_t a = to_int32(v.num);
    const std::int32_t b = to_int32(w.num);
    v.num = k == tok_or ? static_cast<double>(a | b) : static_cast<double>(a ^ b);
  }
  return v;
}

basic_value basic_run::and_level() {
  basic_value v = relation_level();
  while (kind() == tok_and) {
    ++pos;
    basic_value w = relation_level();
    if (v.is_string || w.is_string) mismatch();
    v.num = static_cast<double>(to_int32(v.num) & to_int32(w.num));
  }
  return v;
}

// Relies on the six comparison tokens being numbered consecutively from tok_eq to tok_ne, so a new
// token kind must not be placed among them. The result is 1 or 0 and feeds the next comparison: 3
// > 2 > 1 becomes 1 > 1, which is 0.
basic_value basic_run::relation_level() {
  basic_value v = sum_level();
  while (kind() >= tok_eq && kind() <= tok_ne) {
    const int k = kind();
    ++pos;
    basic_value w = sum_level();
    if (v.is_string != w.is_string) mismatch();
    bool r = false;
    if (v.is_string) {
      // Strings are ordered by character code, so upper and lower case differ.
      const int c = v.str.compare(w.str);
      r = (k == tok_eq && c == 0) || (k == tok_lt && c < 0) || (k == tok_gt && c > 0) ||
          (k == tok_le && c <= 0) || (k == tok_ge && c >= 0) || (k == tok_ne && c != 0);
    } else {
      const double a = v.num, b = w.num;
      r = (k == tok_eq && a == b) || (k == tok_lt && a < b) || (k == tok_gt && a > b) ||
          (k == tok_le && a <= b) || (k == tok_ge && a >= b) || (k == tok_ne && a != b);
    }
    // Replaces the whole value, which also clears is_string after a string comparison.
    v = number(r ? 1.0 : 0.0);
  }
  return v;
}

basic_value basic_run::sum_level() {
  basic_value v = term_level();
  while (kind() == tok_plus || kind() == tok_minus) {
    const int k = kind();
    ++pos;
    basic_value w = term_level();
    // Plus joins two strings or adds two numbers; there is no implicit conversion between them.
    // Minus on strings is refused just below.
    if (v.is_string != w.is_string) mismatch();
    if (v.is_string) {
      if (k == tok_minus) mismatch();
      v.str += w.str;
    } else {
      v.num = k == tok_plus ? v.num + w.num : v.num - w.num;
    }
  }
  return v;
}

basic_value basic_run::term_level() {
  basic_value v = power_level();
  while (kind() == tok_times || kind() == tok_divide || kind() == tok_mod) {
    const int k = kind();
    ++pos;
    basic_value w = power_level();
    if (v.is_string || w.is_string) mismatch();
    if (k == tok_times) {
      v.num *= w.num;
    } else if (k == tok_divide) {
      // A zero divisor is reported and the quotient becomes 0, after which the loop goes on with
      // the rest of the term.
      if (w.num == 0.0) {
        report_error(e, "Zero divide in Basic. Value set to zero.", 0);
        v.num = 0.0;
      } else {
        v.num /= w.num;
      }
    } else if (v.num != 0.0) {
      // The small offset keeps exact multiples from landing just below the divisor.
      const double r = std::fmod(std::fabs(v.num) + 1e-14, w.num);
      v.num = v.num < 0.0 ? -r : r;
    }
  }
  return v;
}

// Recursing for the right operand makes powers group from the right: 2^3^2 is 2^9 = 512. Signs are
// handled in factor and so bind tighter than the power: -2^2 is (-2)^2 = 4.
basic_value basic_run::power_level() {
  // Held while the operand is evaluated, as is the one in factor, so one pair of parentheses uses
  // two levels of the limit.
  const nesting_level level(*this);
  basic_value v = factor();
  if (kind() == tok_power) {
    ++pos;
    basic_value w = power_level();
    if (v.is_string || w.is_string) mismatch();
    v.num = power(v.num, w.num);
  }
  return v;
}

// Resolves a variable, with any subscripts, to the storage that number_ref or string_ref then
// points at. A plain name points at the scalar; a dimensioned array named without subscripts is an
// error.
basic_variable* basic_run::variable_reference() {
  if (kind() != tok_variable) syntax_error();
  basic_variable* v = cur().var;
  ++pos;
  if (kind() != tok_lparen) {
    if (v->dim_count != 0) bad_subscript();
    v->number_ref = &v->number;
    v->string_ref = &v->text;
    return v;
  }
  // The first pass only counts subscripts, skipping over their expressions; pos then returns to
  // the opening parenthesis so that they are evaluated once, below. A(3,4) on first use gets 11 *
  // 11 = 121 elements, with subscripts 0 to 10 in both dimensions.
  if (v->dim_count == 0) {
    // First use with subscripts: 11 elements per subscript given.
    const std::size_t open = pos;
    int n = 0;
    do {
      if (n >= 4) bad_subscript();
      ++pos;
      skip_parenthesised();
      v->dims[n++] = 11;
    } while (kind() != tok_rparen);
    std::size_t count = 1;
    for (int i = 0; i < n; ++i) count *= 11;
    if (v->is_string) {
      v->strings.assign(count, std::nullopt);
    } else {
      v->numbers.assign(count, 0.0);
    }
    // Set before the subscripts are evaluated, so that a nested use such as A(A(1)) finds the
    // array already dimensioned.
    v->dim_count = n;
    pos = open;
  }
  ++pos;
  std::size_t k = 0;
  for (int i = 0; i < v->dim_count; ++i) {
    const int j = int_expression();
    if (j < 0 || j >= v->dims[i]) bad_subscript();
    // Row-major index, last subscript varying fastest: A(3,4) with dimensions 11 and 11 is element
    // 3 * 11 + 4 = 37.
    k = k * static_cast<std::size_t>(v->dims[i]) + static_cast<std::size_t>(j);
    if (i + 1 < v->dim_count) require(tok_comma);
  }
  require(tok_rparen);
  // The pointer is set after all subscripts are done, because a subscript may refer to this same
  // variable and move it.
  if (v->is_string) {
    v->string_ref = &v->strings[k];
  } else {
    v->number_ref = &v->numbers[k];
  }
  return v;
}

basic_value basic_run::factor() {
  const nesting_level level(*this);
  // Must precede cur(), which needs a token to refer to.
  if (at_end()) syntax_error();
  const basic_token& t = cur();
  const int k = t.kind;
  switch (k) {
    case tok_number:
      ++pos;
      return number(t.number);
    case tok_string:
      ++pos;
      return text(t.text);
    case tok_variable: {
      basic_variable* v = variable_reference();
      // A string that has not been assigned holds no value and reads as empty.
      if (v->is_string) return text(v->string_ref->has_value() ? **v->string_ref : std::string());
      return number(*v->number_ref);
    }
    case tok_lparen: {
      ++pos;
      basic_value v = expression();
      require(tok_rparen);
      return v;
    }
    case tok_plus:
      ++pos;
      return number(num_factor());
    case tok_minus:
      ++pos;
      return number(-num_factor());
    case tok_not:
      ++pos;
      // Bitwise complement of the rounded operand: NOT 0 is -1 and NOT 1 is -2.
      return number(static_cast<double>(~static_cast<std::int32_t>(int_factor())));
    default:
      ++pos;
      // The function's token is already consumed, so its kind is passed on; function_factor starts
      // at the argument.
      return function_factor(k);
  }
}

// Most arguments are read as a factor, so parentheses are optional and the function binds tighter
// than any operator: SQRT 4 + 5 is 7. Functions with several arguments demand the parentheses and
// commas themselves.
basic_value basic_run::function_factor(int k) {
  const KineticsState& kin = e.kinetics;
  const EngineSettings& set = e.settings;
  switch (k) {
    // This token squares its argument; the square root is tok_sqrt.
    case tok_sqr: {
      const double x = num_factor();
      return number(x * x);
    }
    case tok_sqrt:
      return number(std::sqrt(num_factor()));
    case tok_sin:
      return number(std::sin(num_factor()));
    case tok_cos:
      return number(std::cos(num_factor()));
    case tok_tan: {
      const double x = num_factor();
      return number(std::sin(x) / std::cos(x));
    }
    case tok_arctan:
      return number(std::atan(num_factor()));
    case tok_log:
      return number(std::log(num_factor()));
    case tok_log10:
      return number(std::log10(num_factor()));
    case tok_exp:
      return number(std::exp(num_factor()));
    case tok_abs:
      return number(std::fabs(num_factor()));
    case tok_sgn: {
      const double x = num_factor();
      return number(x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0));
    }
    case tok_str:
      return text(basic_format_number(e, num_factor()));
    // The string is tokenized and evaluated as an expression, so VAL("1+2") is 3. The cursor is
    // switched to the local token list for that time, and the nesting count carries on, so nested
    // VAL calls stay under the same limit.
    case tok_val: {
      std::string s = string_factor();
      basic_token_list tokens;
      basic_tokenize(e, prog, s, tokens);
      if (tokens.empty()) return number(0.0);
      const basic_token_list* saved_toks = toks;
      const std::size_t saved_pos = pos;
      toks = &tokens;
      pos = 0;
      basic_value v;
      try {
        v = expression();
      } catch (...) {
        toks = saved_toks;
        pos = saved_pos;
        throw;
      }
      toks = saved_toks;
      pos = saved_pos;
      return v;
    }
    case tok_chr: {
      const int code = int_factor();
      if (code == 0) return text(std::string());
      return text(std::string(1, static_cast<char>(code)));
    }
    case tok_asc: {
      const std::string s = string_factor();
      // The byte is read as signed, so codes above 127 come back negative: byte 200 gives -56.
      return number(s.empty() ? 0.0 : static_cast<double>(static_cast<signed char>(s[0])));
    }
    case tok_len:
      return number(static_cast<double>(string_factor().size()));
    case tok_mid: {
      require(tok_lparen);
      std::string s = string_expression();
      require(tok_comma);
      // Held as long long so that the arithmetic on positions and lengths cannot overflow int.
      long long p = int_expression();
      const long long len = static_cast<long long>(s.size());
      long long q = len;
      if (kind() == tok_comma) {
        ++pos;
        q = int_expression();
      }
      require(tok_rparen);
      // Positions count from 1: MID("hello",2,3) is "ell". A start below 1 is moved to 1 without
      // shortening the count. The test of p against len must come before substr, which throws for
      // a start beyond the end.
      if (p < 1) p = 1;
      if (q > len - p + 1) q = len - p + 1;
      if (p > len || q <= 0) return text(std::string());
      return text(s.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(q)));
    }
    case tok_instr: {
      require(tok_lparen);
      const std::string s1 = string_expression();
      require(tok_comma);
      const std::string s2 = string_expression();
      require(tok_rparen);
      const std::size_t at = s1.find(s2);
      // Positions count from 1, leaving 0 to mean not found. An empty search string is found at 1.
      return number(at == std::string::npos ? 0.0 : static_cast<double>(at + 1));
    }
    case tok_ltrim:
    case tok_rtrim:
    case tok_trim: {
      std::string s = string_factor();
      std::size_t b = 0, end = s.size();
      if (k != tok_rtrim)
        while (b < end && is_blank(s[b])) ++b;
      if (k != tok_ltrim)
        while (end > b && is_blank(s[end - 1])) --end;
      return text(s.substr(b, end - b));
    }
    case tok_pad: {
      require(tok_lparen);
      std::string s = string_expression();
      require(tok_comma);
      const int n = int_expression();
      require(tok_rparen);
      // Only lengthens; a string already n or more characters long is returned whole.
      if (n > 0 && s.size() < static_cast<std::size_t>(n))
        s.resize(static_cast<std::size_t>(n), ' ');
      return text(std::move(s));
    }
    case tok_peek: {
      const int address = int_factor();
      // Uses find rather than indexing, so that reading an unset address does not create an entry
      // for it.
      auto it = prog.poked.find(address);
      if (it != prog.poked.end()) return number(it->second);
      report_warning(
          e, korva::cformat("PEEK of address %d, which no POKE has set; 0 returned.", address));
      return number(0.0);
    }
    case tok_m:
      return number(e.basic.rate_m);
    case tok_m0:
      return number(e.basic.rate_m0);
    case tok_parm: {
      const int i = int_factor();
      if (i < 1 || static_cast<std::size_t>(i) > e.basic.rate_parms.size())
        error("Parameter subscript out of range.");
      return number(e.basic.rate_parms[static_cast<std::size_t>(i) - 1]);
    }
    case tok_time:
      return number(kin.rate_time);
    case tok_sim_time:
      return number(set.use.kinetics_in != 0 || set.calculation_state == 9 ? kin.rate_sim_time
                                                                           : 0.0);
    case tok_total_time:
      // Kinetics in use takes precedence over calculation state 9; with neither, the time is 0.
      if (set.use.kinetics_in != 0) return number(kin.rate_sim_time_start + kin.rate_sim_time);
      return number(set.calculation_state == 9 ? kin.rate_sim_time_end : 0.0);
    case tok_step_no:
    case tok_dist:
    case tok_rxn:
      return number(0.0);
    case tok_sim_no:
      return number(static_cast<double>(set.simulation));
    case tok_cell_no:
      return number(static_cast<double>(cell_number()));
    case tok_description:
      return text(description_text());
    case tok_porevolume:
      return number(set.pore_volume);
    case tok_get_por: {
      const int i = int_factor();
      const int c = set.transport.cells;
      // With 10 cells and one stagnant layer the last index is 10 * 2 + 1 = 21, and index 11, one
      // past the column, is excluded. Without stagnant layers the range comes down to 1 to 10.
      const int last = c * (1 + set.transport.stagnant.count) + 1;
      const auto& cells = set.transport.cells_list;
      if (i >= 1 && i <= last && i != c + 1 && static_cast<std::size_t>(i) < cells.size())
        return number(cells[static_cast<std::size_t>(i)].porosity);
      report_warning(
          e,
          korva::cformat("GET_POR: cell %d is not a cell of the transport column; 0 returned.", i));
      return number(0.0);
    }
    case tok_get:
    case tok_exists: {
      saved_value& key = e.basic.put_key;
      key.subscripts.clear();
      require(tok_lparen);
      if (kind() != tok_rparen) {
        key.subscripts.push_back(int_expression());
        while (kind() == tok_comma) {
          ++pos;
          key.subscripts.push_back(int_expression());
        }
      }
      require(tok_rparen);
      key.count_subscripts = static_cast<int>(key.subscripts.size());
      const saved_value* found = saved_value_search(e, key, nullptr);
      if (k == tok_exists) return number(found != nullptr ? 1.0 : 0.0);
      // An absent entry reads as 0, just like a stored 0; EXISTS tells them apart.
      return number(found != nullptr ? found->value : 0.0);
    }
    case tok_sys:
      return number(sys_call());
    case tok_calc_value: {
      require(tok_lparen);
      const std::string name = string_expression();
      require(tok_rparen);
      return number(calc_value_of(e, name));
    }
    default:
      break;
  }
  // Kinds not handled above are chemistry functions if they have an argument count; a negative
  // count marks a token that cannot start a factor.
  if (basic_chemistry_arguments(k) >= 0) return number(chemistry_call(k));
  syntax_error();
}

// State 9 takes the cell from the kinetics data; otherwise the solution in use supplies its user
// number. A solution that cannot be found ends in the same warning and -99 as none in use.
int basic_run::cell_number() {
  const EngineSettings& set = e.settings;
  if (set.calculation_state == 9) return e.kinetics.cell_no;
  if (set.use.solution_in != 0) {
    int index = -999;
    if (const solution* s = find_solution(e, set.use.n_solution_user, &index, 0))
      return s->user_number;
  }
  report_warning(e, "CELL_NO: there is no cell and no solution in use; -99 returned.");
  return -99;
}

// Chooses its source as cell_number does, but falls back to "Unknown" without a warning. Tabs in
// the result become spaces.
std::string basic_run::description_text() {
  const EngineSettings& set = e.settings;
  std::string s;
  if (set.calculation_state == 9) {
    s = korva::cformat("Cell %d", e.kinetics.cell_no);
  } else {
    int index = -999;
    const solution* sol =
        set.use.solution_in != 0 ? find_solution(e, set.use.n_solution_user, &index, 0) : nullptr;
    s = sol != nullptr ? sol->description : std::string("Unknown");
  }
  for (char& c : s)
    if (c == '\t') c = ' ';
  return s;
}

// Gathers string arguments according to the count for this function. With a count of 2 the second
// is optional, and a null pointer tells an omitted one from an empty string. With a count of 0 no
// token is consumed.
double basic_run::chemistry_call(int k) {
  std::string first;
  std::string second;
  bool has_second = false;
  const int arguments = basic_chemistry_arguments(k);
  if (arguments == 2) {
    require(tok_lparen);
    first = string_expression();
    if (kind() == tok_comma) {
      ++pos;
      second = string_expression();
      has_second = true;
    }
    require(tok_rparen);
  } else if (arguments == 1) {
    first = string_factor();
  }
  return basic_chemistry_value(e, k, first, has_second ? &second : nullptr);
}

// Has two forms: with a name alone it returns the total, and with four variables it also fills
// them with the listing. All arguments are parsed before any variable is changed, so a syntax
// error leaves them as they were.
double basic_run::sys_call() {
  require(tok_lparen);
  const std::string name = string_expression();
  if (kind() == tok_rparen) {
    ++pos;
    sys_listing_result listing;
    return sys_listing(e, name, listing);
  }
  require(tok_comma);
  // Takes the variable straight from its token, because variable_reference would refuse an array
  // named without subscripts, which these are after an earlier call.
  auto take = [&](bool want_string) {
    if (kind() != tok_variable) syntax_error();
    basic_variable* v = cur().var;
    if (v->is_string != want_string) syntax_error();
    ++pos;
    return v;
  };
  basic_variable* count = take(false);
  require(tok_comma);
  basic_variable* names = take(true);
  require(tok_comma);
  basic_variable* types = take(true);
  require(tok_comma);
  basic_variable* moles = take(false);
  require(tok_rparen);
  sys_listing_result listing;
  const double total = sys_listing(e, name, listing);
  const std::size_t n = listing.names.size();  // count + 1, entry 0 empty
  count->number_ref = &count->number;
  // Entry 0 is not counted: a listing of size 4 sets the count to 3 and gives arrays with
  // subscripts 0 to 3.
  count->number = static_cast<double>(n - 1);
  // Drops the old contents and makes the variable one-dimensional. The references go back to the
  // scalars because they may point at elements that clearing destroys.
  auto shape = [&](basic_variable* v) {
    v->numbers.clear();
    v->strings.clear();
    v->dim_count = 1;
    v->dims[0] = static_cast<int>(n);
    v->dims[1] = v->dims[2] = v->dims[3] = 0;
    v->number_ref = &v->number;
    v->string_ref = &v->text;
  };
  shape(names);
  shape(types);
  shape(moles);
  names->strings.assign(n, std::nullopt);
  types->strings.assign(n, std::nullopt);
  moles->numbers.assign(n, 0.0);
  // Starts at 1 so BASIC subscripts match the listing; element 0 stays unset in the string arrays
  // and 0 in moles.
  for (std::size_t i = 1; i < n; ++i) {
    names->strings[i] = listing.names[i];
    types->strings[i] = listing.types[i];
    moles->numbers[i] = listing.moles[i];
  }
  return total;
}

}  // namespace kaldera
