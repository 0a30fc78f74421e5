/*
 * Turns BASIC source text into token lists, keeps them as the numbered lines of a program and
 * renders them back for listing. An input line enters through basic_parse_input_line, which takes
 * off its number, tokenises the rest and files the result with basic_store_line; without a number
 * the tokens go back to the caller instead. Name tokens point at variables owned by the program,
 * so a token list is usable only while those variables live. The lines stay sorted by number
 * without duplicates, which the binary searches for finding and storing depend on.
 */
#include "geochem/kinetics/basic_lexer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geochem/core/engine.h"
#include "geochem/core/hash_table.h"
#include "geochem/core/messages.h"
#include "geochem/kinetics/services.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Plain ASCII ranges, independent of the locale: a byte above 127 is no letter and ends up as a
// tok_char token.
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the decimal number at the start of s (digits, fraction, exponent), 0 if none.
// Hexadecimal and other forms a C scanner would take are deliberately not numbers here.
std::size_t number_extent(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // At least one digit is required, so "." alone gives 0 while "5." and ".5" are numbers.
  if (digits == 0) return 0;
  // The exponent is taken only when a digit follows it. In "2e+" the extent stays 1, and the "e"
  // is then read as the start of a name.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Expects an extent that number_extent accepted, because text that does not scan in full is read
// as infinity.
double number_value(std::string_view s) {
  double v = 0.0;
  if (korva::scan_double(s, v) == s.size()) return v;
  // A well-formed decimal the scanner refuses is out of range upward (underflow reads 0).
  return std::numeric_limits<double>::infinity();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The operators and THEN, ELSE, TO, STEP bring their own blanks, since spaced_kind excludes their
// kinds and walk_tokens puts none around them.
std::string keyword_list_text(int kind) {
  switch (kind) {
    case 20:
      return " AND ";
    case 21:
      return " OR ";
    case 22:
      return " XOR ";
    case 23:
      return " MOD ";
    case 24:
      return "NOT ";
    case 72:
      return " THEN ";
    case 73:
      return " ELSE ";
    case 74:
      return " TO ";
    case 75:
      return " STEP ";
    case 122:
      // Spelt out because upper would capitalise the whole name.
      return "SUM_s_s";
    default:
      break;
  }
  for (const basic_command& c : basic_command_table)
    if (c.kind == kind) return upper(c.name);  // first spelling: GOTO, BYE
  return std::string();
}

// Kinds whose texts would run together into one name when adjacent: PRINT followed by x must list
// as "PRINT x", since "PRINTx" would read back as a variable.
bool spaced_kind(int kind) {
  return kind == tok_variable || kind == tok_number || (kind >= 24 && kind <= 71) || kind >= 76;
}

}  // namespace

// The fallback compares names exactly, so callers must pass lower case, as basic_tokenize does.
int basic_keyword_kind(const Engine& e, std::string_view name) {
  const auto& table = e.kinetics.basic_keyword_table;
  if (table) {
    hash_entry<const basic_command>* hit = hash_search(*table, name, nullptr, 0);
    return hit != nullptr && hit->data != nullptr ? hit->data->kind : -1;
  }
  // Before the engine builds its table (tools, tests) the constant table serves.
  for (const basic_command& c : basic_command_table)
    if (name == c.name) return c.kind;
  return -1;
}

// Tokens keep the returned pointer. Inserting at the head moves only the owning pointers, never
// the variables, so earlier tokens stay valid. A final "$" makes the variable a string.
basic_variable* basic_find_variable(basic_program& program, std::string_view name) {
  for (const auto& v : program.variables)
    if (v->name == name) return v.get();
  auto v = std::make_unique<basic_variable>();
  v->name = std::string(name);
  v->is_string = !name.empty() && name.back() == '$';
  basic_variable* raw = v.get();
  program.variables.insert(program.variables.begin(), std::move(v));
  return raw;
}

// Rejects no character: one without a meaning becomes a tok_char token. Merely mentioning an
// unknown name creates its variable in program.
void basic_tokenize(const Engine& e, basic_program& program, std::string_view s,
                    basic_token_list& out) {
  out.clear();
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto simple = [&](int kind) {
    basic_token t;
    t.kind = kind;
    out.push_back(std::move(t));
  };
  while (i < n) {
    const char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      // Only the same quote closes a string, so the other kind may stand inside it. Without a
      // closing quote the string runs to the end of the text.
      const std::size_t close = s.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? n : close;
      basic_token t;
      t.kind = tok_string;
      t.text = std::string(s.substr(i + 1, end - i - 1));
      out.push_back(std::move(t));
      i = close == std::string_view::npos ? n : close + 1;
      continue;
    }
    if (is_letter(c)) {
      std::string name;
      std::size_t j = i;
      while (j < n && (is_letter(s[j]) || is_digit(s[j]) || s[j] == '$' || s[j] == '_')) {
        // Characters past the length limit are consumed but dropped, so names that differ only
        // beyond it are the same variable.
        if (name.size() < basic_name_length) name.push_back(lower(s[j]));
        ++j;
      }
      i = j;
      const int kind = basic_keyword_kind(e, name);
      // The rest of the line is kept raw, blanks and colons included, and tokenising ends; listing
      // puts "REM" back in front of it.
      if (kind == tok_rem) {
        basic_token t;
        t.kind = tok_rem;
        t.text = std::string(s.substr(i));
        out.push_back(std::move(t));
        return;
      }
      if (kind >= 0) {
        simple(kind);
      } else {
        basic_token t;
        t.kind = tok_variable;
        t.var = basic_find_variable(program, name);
        out.push_back(std::move(t));
      }
      continue;
    }
    if (is_digit(c) || c == '.') {
      const std::size_t len = number_extent(s.substr(i));
      basic_token t;
      // A point without digits must still advance i, or the loop would never end.
      if (len == 0) {
        t.kind = tok_char;
        t.character = c;
        ++i;
      } else {
        t.kind = tok_number;
        t.number = number_value(s.substr(i, len));
        i += len;
      }
      out.push_back(std::move(t));
      continue;
    }
    // The NUL stands for the end of the text and matches no second character of an operator.
    const char next = i + 1 < n ? s[i + 1] : '\0';
    switch (c) {
      case '+':
        simple(tok_plus);
        break;
      case '-':
        simple(tok_minus);
        break;
      case '*':
        simple(tok_times);
        break;
      case '/':
        simple(tok_divide);
        break;
      case '^':
        simple(tok_power);
        break;
      case '(':
      case '[':
        simple(tok_lparen);
        break;
      case ')':
      case ']':
        simple(tok_rparen);
        break;
      case ',':
        simple(tok_comma);
        break;
      case ';':
        simple(tok_semicolon);
        break;
      case ':':
        simple(tok_colon);
        break;
      case '=':
        simple(tok_eq);
        break;
      case '?':
        simple(tok_print);
        break;
      case '<':
        // The extra step consumes the second character. Only "<=", "<>" and ">=" are joined; "=<"
        // yields tok_eq and then tok_lt.
        if (next == '=') {
          simple(tok_le);
          ++i;
        } else if (next == '>') {
          simple(tok_ne);
          ++i;
        } else {
          simple(tok_lt);
        }
        break;
      case '>':
        if (next == '=') {
          simple(tok_ge);
          ++i;
        } else {
          simple(tok_gt);
        }
        break;
      default: {
        basic_token t;
        t.kind = tok_char;
        t.character = c;
        out.push_back(std::move(t));
        break;
      }
    }
    ++i;
  }
}

const basic_line* basic_find_line(const basic_program& program, int number) {
  auto it =
      std::lower_bound(program.lines.begin(), program.lines.end(), number,
                       [](const std::unique_ptr<basic_line>& l, int v) { return l->number < v; });
  return it != program.lines.end() && (*it)->number == number ? it->get() : nullptr;
}

void basic_store_line(basic_program& program, int number, basic_token_list tokens) {
  auto& lines = program.lines;
  auto it =
      std::lower_bound(lines.begin(), lines.end(), number,
                       [](const std::unique_ptr<basic_line>& l, int v) { return l->number < v; });
  if (it != lines.end() && (*it)->number == number) it = lines.erase(it);
  if (!tokens.empty()) {
    auto line = std::make_unique<basic_line>();
    line->number = number;
    line->tokens = std::move(tokens);
    lines.insert(it, std::move(line));
  }
  // Loop entries and the DATA position may refer to the line just replaced.
  program.loops.clear();
  program.data_line = nullptr;
  program.data_token = 0;
}

// The cleaned text is left in line for the caller. Tabs turn into blanks even inside quoted
// strings.
int basic_parse_input_line(Engine& e, basic_program& program, std::string& line,
                           basic_token_list& out) {
  for (char& c : line)
    if (c == '\t' || c == '\r') c = ' ';
  const std::size_t first = line.find_first_not_of(" \n\f\v");
  if (first == std::string::npos) {
    line.clear();
  } else {
    const std::size_t last = line.find_last_not_of(" \n\f\v");
    line = line.substr(first, last - first + 1);
  }
  std::size_t i = 0;
  long long number = 0;
  bool too_large = false;
  while (i < line.size() && is_digit(line[i])) {
    number = number * 10 + (line[i] - '0');
    // Holding the value at the int maximum keeps the next multiplication within long long, however
    // many digits follow.
    if (number > std::numeric_limits<int>::max()) {
      too_large = true;
      number = std::numeric_limits<int>::max();
    }
    ++i;
  }
  out.clear();
  if (too_large) {
    // An overflowing number would file the line under a wrong number.
    report_error(e, "Line number too large: " + line.substr(0, i), 0);
    return 0;
  }
  basic_tokenize(e, program, std::string_view(line).substr(i), out);
  // Number 0 counts as no number, so "0 print 1" comes back as an immediate line and is not
  // stored.
  if (number == 0) return 0;
  basic_store_line(program, static_cast<int>(number), std::move(out));
  out.clear();
  return static_cast<int>(number);
}

// Whole values keep six significant digits in both formats: 1234567 gives 1.23457e+06, and high
// precision merely widens the field. 0.5 gives 5.0000e-01. Infinity passes the test as whole, a
// NaN does not.
std::string basic_format_number(const Engine& e, double x) {
  const bool high = e.settings.selected_output.high_precision != 0;
  if (std::floor(x) == std::ceil(x))
    return high ? korva::cformat("%19g", x) : korva::cformat("%12g", x);
  return high ? korva::cformat("%20.12e", x) : korva::cformat("%12.4e", x);
}

namespace {
std::string token_text(const Engine& e, const basic_token& t) {
  switch (t.kind) {
    case tok_variable:
      return t.var != nullptr ? t.var->name : std::string();
    case tok_number: {
      std::string s = basic_format_number(e, t.number);
      // The field padding would otherwise appear in the middle of a listed line.
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      return s;
    }
    case tok_string:
      return "\"" + t.text + "\"";
    case tok_char:
      return std::string("{") + t.character + "}";
    case tok_plus:
      return "+";
    case tok_minus:
      return "-";
    case tok_times:
      return "*";
    case tok_divide:
      return "/";
    case tok_power:
      return "^";
    case tok_lparen:
      return "(";
    case tok_rparen:
      return ")";
    case tok_comma:
      return ",";
    case tok_semicolon:
      return ";";
    case tok_colon:
      return " : ";
    case tok_eq:
      return " = ";
    case tok_lt:
      return " < ";
    case tok_gt:
      return " > ";
    case tok_le:
      return " <= ";
    case tok_ge:
      return " >= ";
    case tok_ne:
      return " <> ";
    case tok_rem:
      return "REM" + t.text;
    default:
      return keyword_list_text(t.kind);
  }
}

// One walk serves both the string and the message form, so the two cannot differ. The separating
// blank is a sink call of its own, and prev starts at -1 so that none precedes the first token.
template <class Sink>
void walk_tokens(const Engine& e, const basic_token_list& tokens, Sink&& sink) {
  int prev = -1;
  for (const basic_token& t : tokens) {
    if (prev >= 0 && spaced_kind(t.kind) && spaced_kind(prev) && prev != tok_not)
      sink(std::string(" "));
    sink(token_text(e, t));
    prev = t.kind;
  }
}
}  // namespace

std::string basic_render_tokens(const Engine& e, const basic_token_list& tokens) {
  std::string out;
  walk_tokens(e, tokens, [&](const std::string& s) { out += s; });
  return out;
}

// Each piece goes out as a separate message and no line end is added, which is left to the caller.
void basic_list_tokens(Engine& e, const basic_token_list& tokens) {
  walk_tokens(e, tokens, [&](const std::string& s) { emit_message(e, 8, s); });
}

// The variables the tokens point at belong to the program and stay.
void basic_free_tokens(basic_token_list& tokens) {
  tokens.clear();
}

}  // namespace kaldera
