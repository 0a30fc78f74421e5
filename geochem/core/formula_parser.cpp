/*
 * Turns the text of chemical formulas and equations into element lists and reaction tokens in the
 * engine's work area, and checks that a reaction balances. parse_equation reads each species as a
 * coefficient and a token into e.work.trxn, then expands the first token into its elements with
 * the formula reader. check_equation_balance works on e.work.trxn in that same layout, so the
 * reaction must still be there when it runs. The formula reader appends to e.work.elts and counts
 * open parentheses in e.parser, so both are reset before a fresh formula. The readers return 1, or
 * 0 when the text is refused.
 */
#include "geochem/core/formula_parser.h"

#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/core/scanners.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Plain ASCII range tests do not depend on the locale and accept negative char values, which the
// standard isdigit family does not.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_letter(char c) {
  return is_upper(c) || is_lower(c);
}
bool is_bracket(char c) {
  return c == '(' || c == ')' || c == '[' || c == ']';
}

// Converts the whole of text to a double; false when it does not convert whole.
bool convert_whole(std::string_view text, double& value) {
  if (text.empty() || is_white(text.front())) return false;
  // value may be written even when the result is false, so the callers pass a local and copy it
  // out only on success.
  const std::size_t used = korva::scan_double(text, value);
  return used == text.size() && std::isfinite(value);
}

// Names longer than a record field would hold are refused rather than cut.
bool name_too_long(Engine& e, const std::string& name) {
  if (name.size() <= static_cast<std::size_t>(max_name_length)) return false;
  input_error(
      e, korva::cformat("Element name greater than MAX_LENGTH (%d) characters, ", MAX_LENGTH - 1) +
             name + ".");
  return true;
}

// Reads an element name at the cursor (first character, bracketed part, then lower-case
// letters and "_"). Returns 0 for an empty text, or a missing "]" in the valence form.
int read_element_name(Engine& e, cursor& c, std::string& name, bool valence_form) {
  name.clear();
  if (c.at_end()) {
    const std::string text = "Empty string in get_elt.  Expected an element name.";
    if (valence_form) {
      input_error(e, text);
    } else {
      report_error(e, text, 0);
    }
    return 0;
  }
  char ch = c.peek();
  // A bracketed name keeps its brackets and ends before the next capital: "[13C]O2" gives "[13C]"
  // and leaves "O2".
  if (ch == '[') {
    name += ch;
    ++c.pos;
    if (c.peek() != ']') {
      while (!c.at_end() && c.peek() != ']') name += c.text[c.pos++];
      if (c.at_end()) {
        if (valence_form) {
          input_error(e, "Did not find ending bracket (])");
          return 0;
        }
        input_error(e, "No ending bracket (]) for element name");
      } else {
        name += c.text[c.pos++];  // the "]"
      }
    }
  } else {
    // The first character is taken without a check. read_formula comes here only on a capital or
    // "[", and another caller has to make sure of that itself.
    name += ch;
    ++c.pos;
  }
  while (!c.at_end() && (is_lower(c.peek()) || c.peek() == '_')) name += c.text[c.pos++];
  if (name_too_long(e, name)) return 0;
  return 1;
}

// The elements of a formula, up to "+", "-", the end, or the ")" closing a group.
int read_formula(Engine& e, cursor& c, double coef, bool secondary) {
  // Each pass reads one element, group or ":" part and appends to e.work.elts, which is not
  // cleared here. coef is already multiplied into every entry when it is appended, so the later
  // group factors only scale what is there.
  for (;;) {
    const char ch = c.peek();
    if (c.at_end() || ch == '+' || ch == '-') {
      if (e.parser.parenthesis_depth != 0) {
        input_error(e, "Unbalanced parentheses.");
        return 0;
      }
      return 1;
    }
    if (is_upper(ch) || ch == '[' || (ch == 'e' && c.peek(1) == '-')) {
      std::string name;
      int length = 0;
      if (ch == 'e') {  // the electron e-
        name = "e";
        // Only the "e" is consumed. The "-" left behind is no digit, so get_num gives 1, and the
        // next pass ends the formula on it.
        ++c.pos;
      } else if (secondary) {
        if (get_elt_with_valence(e, c, name, &length) == 0) return 0;
      } else {
        if (read_element_name(e, c, name, false) == 0) return 0;
      }
      double num = 1.0;
      if (get_num(e, c, &num) == 0) return 0;
      elt_list_append(e, element_store(e, name), num * coef);
      continue;
    }
    if (ch == '(') {
      // An empty group is only a warning because the nested read meets ")" at once and appends
      // nothing to scale.
      if (c.peek(1) == ')') report_warning(e, "Empty parentheses.");
      ++e.parser.parenthesis_depth;
      ++c.pos;
      // Entries from start on belong to this group. In Fe(OH)2 start is 1, the nested read adds O
      // 1 and H 1, and the 2 after the ")" makes them O 2 and H 2 while Fe keeps 1.
      const int start = e.work.elts.count;
      if (read_formula(e, c, coef, secondary) == 0) return 0;
      double num = 1.0;
      if (get_num(e, c, &num) == 0) return 0;
      for (int i = start; i < e.work.elts.count; ++i)
        e.work.elts.entries[static_cast<std::size_t>(i)].coef *= num;
      continue;
    }
    if (ch == ')') {
      // A ")" at the outermost level takes the depth below zero. That leaves the count at -1, one
      // reason why it has to be reset before the next formula.
      if (--e.parser.parenthesis_depth < 0) {
        report_error(e, "Too many right parentheses.", 0);
        return 0;
      }
      ++c.pos;
      return 1;
    }
    if (ch == ':') {
      ++c.pos;
      double num = 1.0;
      if (get_num(e, c, &num) == 0) return 0;
      // The number after ":" scales all that follows: in CaSO4:2H2O start is 3, and H 2 and O 1
      // become H 4 and O 2.
      const int start = e.work.elts.count;
      if (read_formula(e, c, coef, secondary) == 0) return 0;
      for (int i = start; i < e.work.elts.count; ++i)
        e.work.elts.entries[static_cast<std::size_t>(i)].coef *= num;
      // The nested read has already run to the end of the formula or past the ")" of the enclosing
      // group, so this level is finished too.
      return 1;
    }
    input_error(
        e,
        std::string(secondary ? "Parsing error in get_secondary_in_species, unexpected character, "
                              : "Parsing error in get_elts_in_species, unexpected character, ") +
            ch + ".");
    return 0;
  }
}

}  // namespace

// Reads an unsigned subscript without exponent. No number at the cursor is not an error and gives
// 1; a second point ends the number and stays in the text.
int get_num(Engine& e, cursor& c, double* num) {
  *num = 1.0;
  if (!is_digit(c.peek()) && c.peek() != '.') return 1;
  std::string text;
  bool point = false;
  while (!c.at_end()) {
    const char ch = c.peek();
    if (ch == '.') {
      if (point) break;
      point = true;
    } else if (!is_digit(ch)) {
      break;
    }
    text += ch;
    ++c.pos;
    if (text.size() >= static_cast<std::size_t>(MAX_LENGTH)) {
      input_error(e, "Number was greater than MAX_LENGTH characters.");
      return 0;
    }
  }
  double value = 0.0;
  if (!convert_whole(text, value)) {
    input_error(e, "Converting number in get_num, " + text + ".");
    return 0;
  }
  *num = value;
  return 1;
}

// Reads the coefficient before a species, which may carry the sign that joins it to the previous
// one. "H2O" gives 1 and consumes nothing, "-H2O" gives -1 and consumes the sign, and "2H2O" gives
// 2. On failure coef is 0.
int get_coef(Engine& e, double* coef, cursor& c) {
  *coef = 0.0;
  const char ch = c.peek();
  const char ch1 = c.peek(1);
  if (is_letter(ch) || is_bracket(ch)) {
    *coef = 1.0;
    return 1;
  }
  if ((ch == '+' || ch == '-') && (is_letter(ch1) || is_bracket(ch1))) {
    *coef = ch == '+' ? 1.0 : -1.0;
    ++c.pos;
    return 1;
  }
  if (is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
    std::string text;
    // Signs are gathered anywhere in the run, so "2-3" is taken as one text and then refused by
    // the conversion instead of being read as 2.
    while (!c.at_end()) {
      const char d = c.peek();
      if (!(is_digit(d) || d == '+' || d == '-' || d == '.')) break;
      text += d;
      ++c.pos;
      if (text.size() >= static_cast<std::size_t>(MAX_LENGTH)) {
        report_error(e, "Coefficient has more than MAX_LENGTH characters.", 0);
        return 0;
      }
    }
    double value = 0.0;
    if (!convert_whole(text, value)) {
      report_error(e, "Error converting coefficient in get_coef, " + text + ".", 0);
      return 0;
    }
    *coef = value;
    return 1;
  }
  report_error(
      e, "Illegal equation construct detected in get_coef.\n\t" + std::string(c.rest()) + ".", 0);
  return 0;
}

int get_elt(Engine& e, cursor& c, std::string& name, int* length) {
  const int ok = read_element_name(e, c, name, false);
  if (length != nullptr) *length = static_cast<int>(name.size());
  return ok;
}

// Reads an element with an optional valence, so that S(-2) stays one name. length counts the
// valence text as well, and is set on failure too.
int get_elt_with_valence(Engine& e, cursor& c, std::string& name, int* length) {
  if (read_element_name(e, c, name, true) == 0) {
    if (length != nullptr) *length = static_cast<int>(name.size());
    return 0;
  }
  if (c.peek() == '(') {
    const std::size_t open = c.pos;
    std::string valence = "(";
    ++c.pos;
    while (!c.at_end()) {
      const char ch = c.peek();
      if (ch == '+') {
        ++c.pos;  // Fe(+3) is written Fe(3)
      } else if (is_digit(ch) || ch == '-' || ch == '.') {
        valence += ch;
        ++c.pos;
      } else {
        break;
      }
    }
    if (c.peek() == ')') {
      ++c.pos;
      name += valence + ")";
    } else {
      c.pos = open;  // C(OH)2: the group is no valence state
    }
  }
  if (length != nullptr) *length = static_cast<int>(name.size());
  return 1;
}

// Converts a charge and rewrites text to one spelling per integer value, so that equal charges
// compare equal as text. Empty text is charge 0.
int parse_charge(Engine& e, std::string& text, double* charge) {
  *charge = 0.0;
  if (text.empty()) return 1;
  const char sign = text[0];
  if (sign != '+' && sign != '-') {
    report_error(e, "Character string for charge does not start with + or -,\t" + text + ".", 0);
    return 0;
  }
  long value = 0;
  // Repeated signs count: "++" is 2 and "---" is -3.
  if (text.find_first_not_of(sign) == std::string::npos) {
    value = static_cast<long>(text.size());
    if (sign == '-') value = -value;
  } else {
    std::size_t pos = 1;
    std::string digits;
    while (pos < text.size() && is_digit(text[pos])) digits += text[pos++];
    const std::string rest = text.substr(pos);
    bool integral = false;
    if (rest.empty() && !digits.empty()) {
      integral = true;
    } else if (!rest.empty() && rest[0] == '.') {
      // Only zeros after the point still make an integer: "+2." and "+2.00" are 2 and "+.0" is 0,
      // but "+." has no digit and is refused.
      if (rest.find_first_not_of('0', 1) == std::string::npos) {
        integral = !digits.empty() || rest.size() > 1;
      } else {
        double d = 0.0;
        if (!convert_whole(text, d)) {
          report_error(e, "Error in character string for charge, " + text + ".", 0);
          return 0;
        }
        *charge = d;  // a fractional charge stays as written
        return 1;
      }
    }
    if (!integral) {
      report_error(e, "Error in character string for charge, " + text + ".", 0);
      return 0;
    }
    // An integer charge beyond the range of a charge number has no canonical text.
    const std::size_t first = digits.find_first_not_of('0');
    const std::string significant =
        first == std::string::npos ? std::string() : digits.substr(first);
    // Nine digits fit even a 32-bit long, so std::stol below cannot throw for range.
    if (significant.size() > 9) {
      report_error(e, "Error converting charge to character string, " + text + ".", 0);
      return 0;
    }
    value = significant.empty() ? 0 : std::stol(significant);
    if (sign == '-') value = -value;
  }
  *charge = static_cast<double>(value);
  // "+1" becomes "+", "++" becomes "+2", "-2.0" becomes "-2", and zero leaves no text.
  if (value == 0)
    text.clear();
  else if (value == 1)
    text = "+";
  else if (value == -1)
    text = "-";
  else
    text = korva::cformat("%-+ld", value);
  return 1;
}

// Appends to e.work.elts without clearing it, which lets check_equation_balance sum several
// species. The caller sets the parenthesis depth to 0 first; a successful read leaves it at 0.
int get_elts_in_species(Engine& e, cursor& c, double coef) {
  return read_formula(e, c, coef, false);
}

int get_secondary_in_species(Engine& e, cursor& c, double coef) {
  return read_formula(e, c, coef, true);
}

// With association 0 the defined species is the first on the left, otherwise the first on the
// right. Either way it ends in token 0 with a negative coefficient. elements is changed only once
// nothing can fail any more, but equation and the work area change even on failure.
int parse_equation(Engine& e, std::string& equation, elt_list_vector& elements, int association) {
  e.parser.parenthesis_depth = 0;
  remove_whitespace(equation);
  for (char ch : equation) {
    if (!is_legal_name_char(ch)) {
      // Going through unsigned char keeps a byte above 127 from printing as a sign-extended octal
      // number.
      report_error(e,
                   korva::cformat("Character is not allowed, %c (octal: %o).", ch,
                                  static_cast<unsigned>(static_cast<unsigned char>(ch))),
                   0);
      return 0;
    }
  }
  work_reaction_state& t = e.work.trxn;
  t.count = 0;
  // The cursor views equation's own storage, so the string must not change until both sides are
  // read.
  cursor c{equation, 0};

  auto read_species = [&](double sign) -> int {
    double coef = 0.0;
    if (get_coef(e, &coef, c) == 0) return 0;
    std::string token;
    double charge = 0.0;
    int length = 0;
    if (get_token(e, c, token, &charge, &length) == 0) return 0;
    work_token& w = work_reaction_append(e);
    w.name = string_intern(e, token);
    w.z = charge;
    w.coef = sign * coef;
    return 1;
  };

  // Left side.
  for (;;) {
    if (c.at_end()) {
      report_error(e, "Equation has no equal sign.\n\t" + equation, 0);
      return 0;
    }
    if (c.peek() == '=') break;
    if (read_species(association == 0 ? -1.0 : 1.0) == 0) return 0;
  }
  ++c.pos;  // past "="

  // Right side: a species equation negates it and puts its first species first.
  bool first = true;
  while (!c.at_end()) {
    if (read_species(association == 0 ? 1.0 : -1.0) == 0) return 0;
    // For Ca+2 + SO4-2 = CaSO4 the tokens are Ca+2 1, SO4-2 1, CaSO4 -1; the swap puts CaSO4 in
    // slot 0.
    if (association != 0 && first)
      std::swap(t.token[0], t.token[static_cast<std::size_t>(t.count - 1)]);
    first = false;
  }
  // "=" alone defines nothing the readers could store.
  if (t.count == 0) {
    report_error(e, "Equation has no species.\n\t" + equation, 0);
    return 0;
  }
  // The code below and check_equation_balance take token 0 as the defined species, so the sort has
  // to leave it in place.
  work_reaction_sort(e);

  std::string name = t.count > 0 && t.token[0].name != nullptr ? *t.token[0].name : std::string();
  // The state tags go before the formula is read: "(s)" would be refused as an unexpected
  // character and "(S)" counted as sulfur. name is a copy, so the token keeps its tag.
  for (const char* tag : {"(s)", "(S)", "(g)", "(G)"}) replace_first(tag, "", name);
  e.work.elts.count = 0;
  cursor f{name, 0};
  if (get_elts_in_species(e, f, t.count > 0 ? t.token[0].coef : 0.0) == 0) return 0;
  if (e.work.elts.count > 0) {
    elt_list_sort(e);
    elt_list_combine(e);
  }
  elements.clear();
  for (int i = 0; i < e.work.elts.count; ++i) {
    const elt_list& entry = e.work.elts.entries[static_cast<std::size_t>(i)];
    // Token 0 has a negative coefficient, so its elements were read as negative; CaSO4 comes out
    // as Ca 1, S 1, O 4.
    elements.push_back(elt_list{entry.elt, -entry.coef});
  }
  elements.push_back(elt_list{});
  return 1;
}

// Requires token 0 to have coefficient -1, then sums elements and charge over all tokens.
// association only selects the wording of the first message.
int check_equation_balance(Engine& e, int association) {
  const work_reaction_state& t = e.work.trxn;
  if (t.count < 1 || std::fabs(t.token[0].coef + 1.0) > balance_tolerance) {
    report_error(e,
                 association == 1 ? "Coefficient of first species on rhs is not equal to 1.0."
                                  : "Coefficient of mineral (first on lhs) is not equal to 1.0.",
                 0);
    return 0;
  }
  e.parser.parenthesis_depth = 0;
  e.work.elts.count = 0;
  double sum_charge = 0.0;
  for (int i = 0; i < t.count; ++i) {
    const work_token& w = t.token[static_cast<std::size_t>(i)];
    const std::string name = w.name != nullptr ? *w.name : std::string();
    cursor f{name, 0};
    // Reading stops at the "+" or "-" of a charge, so the charge enters only through z below.
    if (get_elts_in_species(e, f, w.coef) == 0) return 0;
    sum_charge += w.coef * w.z;
  }
  if (e.work.elts.count > 0) {
    elt_list_sort(e);
    elt_list_combine(e);
  }
  int ok = 1;
  if (std::fabs(sum_charge) > balance_tolerance) {
    report_error(e, "Equation is not charge balanced.", 0);
    ok = 0;
  }
  for (int i = 0; i < e.work.elts.count; ++i) {
    const elt_list& entry = e.work.elts.entries[static_cast<std::size_t>(i)];
    // Electrons are left to the charge sum: Fe+2 = Fe+3 + e- leaves e at 1, yet its charge is -2 +
    // 3 - 1 = 0. The loop goes on after an error so that each unbalanced element is reported.
    if (std::fabs(entry.coef) > balance_tolerance && *entry.elt->name != "e") {
      report_error(e, "Equation does not balance for element, " + *entry.elt->name + ".", 0);
      ok = 0;
    }
  }
  return ok;
}

}  // namespace kaldera
