/*
 * Scans keyword text from a cursor, yielding classified words, species names with their charges,
 * and redox couples in one normal order. The word and species scanners leave the cursor just past
 * what they took, so repeated calls walk along a line or an equation. The species and couple
 * scanners return 0 on failure after emitting a message. The couple scanner works on its own copy
 * of the text, alternating get_elt for an element with copy_valence for its valence.
 */
#include "geochem/core/scanners.h"

#include "geochem/core/engine.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Copies a parenthesised valence at the cursor up to its matching ")"; false when the
// text ends or a "/" comes first.
bool copy_valence(cursor& c, std::string& out) {
  out.clear();
  // Callers have checked that the cursor is on "(", so the first character raises the depth to 1.
  // Inner pairs are copied too, and the copy ends when the depth is back at 0.
  int depth = 0;
  while (!c.at_end()) {
    const char ch = c.peek();
    if (ch == '/') return false;
    out += ch;
    ++c.pos;
    if (ch == '(') ++depth;
    if (ch == ')' && --depth == 0) return true;
  }
  return false;
}

}  // namespace

// The first character alone sets the class, so "-x" counts as a number. A ";" ends a word and is
// not consumed: at ";" the word is empty but the class is word_other, not word_empty.
int copy_next_word(std::string& word, cursor& c, int* length) {
  while (!c.at_end() && is_white(c.peek())) ++c.pos;
  int kind = word_other;
  const char ch = c.peek();
  if (c.at_end())
    kind = word_empty;
  else if ((ch >= 'A' && ch <= 'Z') || ch == '[')
    kind = word_upper;
  else if (ch >= 'a' && ch <= 'z')
    kind = word_lower;
  else if (is_digit(ch) || ch == '-' || ch == '.')
    kind = word_number;
  word.clear();
  while (!c.at_end() && !is_white(c.peek()) && c.peek() != ';') word += c.text[c.pos++];
  if (length != nullptr) *length = static_cast<int>(word.size());
  return kind;
}

// Reads one species in two stages: the name up to a sign or "=", then the charge. On failure token
// and length keep their old values, though the cursor may have moved.
int get_token(Engine& e, cursor& c, std::string& token, double* charge, int* length) {
  const std::size_t start = c.pos;
  std::string name;
  *charge = 0.0;
  while (!c.at_end()) {
    const char ch = c.peek();
    if (ch == '+' || ch == '-' || ch == '=') break;
    if (ch == '[') {
      // A bracketed part is copied whole, signs included.
      while (!c.at_end() && c.peek() != ']') name += c.text[c.pos++];
      // The loop stops on "]" without taking it; the append below adds it to the name. Reaching
      // the end instead means the bracket was never closed.
      if (c.at_end()) {
        report_error(e, "No final bracket \"]\" for element name, " + name + ".", 0);
        return 0;
      }
    }
    name += c.text[c.pos++];
    if (name.size() >= static_cast<std::size_t>(MAX_LENGTH)) {
      // Refused, not cut: counted so that the read ends with input errors.
      ++e.messages.input_error_count;
      emit_message(
          e, msg_output,
          korva::cformat("Species name greater than MAX_LENGTH (%d) characters.\n", MAX_LENGTH) +
              name.substr(0, MAX_LENGTH) + "\n");
      return 0;
    }
  }
  // Happens when the text is at its end or starts with a sign or "=".
  if (name.empty()) {
    report_error(e, "NULL string detected in get_token, " + std::string(c.rest()) + ".", 0);
    return 0;
  }
  if (c.at_end() || c.peek() == '=') {
    token = name;
    if (length != nullptr) *length = static_cast<int>(name.size());
    return 1;
  }
  // The charge: from the sign up to the next letter, bracket, "=" or the end.
  const std::size_t charge_start = c.pos;
  // A separate index looks ahead, because the run of signs and digits may also hold the plus sign
  // and coefficient of the next species.
  std::size_t end = c.pos;
  while (end < c.text.size()) {
    const char ch = c.text[end];
    if (is_letter(ch) || ch == '(' || ch == ')' || ch == '[' || ch == ']' || ch == '=') break;
    ++end;
    if (end - charge_start >= static_cast<std::size_t>(MAX_LENGTH)) {
      report_error(e, "The charge on a species has exceeded MAX_LENGTH characters.", 0);
      return 0;
    }
  }
  if (end < c.text.size()) {
    const char stop = c.text[end];
    if (is_letter(stop) || stop == '(' || stop == ')' || stop == '[' || stop == ']') {
      // The last sign of the run starts the next species.
      std::size_t last = end;
      while (last > charge_start && c.text[last - 1] != '+' && c.text[last - 1] != '-') --last;
      end = last > charge_start ? last - 1 : charge_start;
    }
  }
  std::string charge_text(c.text.substr(charge_start, end - charge_start));
  c.pos = end;
  // The cursor has already moved past the charge here, but token is set only after the charge has
  // parsed.
  if (parse_charge(e, charge_text, charge) == 0) return 0;
  token = name + charge_text;
  if (length != nullptr) *length = static_cast<int>(c.pos - start);
  return 1;
}

int is_legal_name_char(char c) {
  if (is_letter(c) || is_digit(c)) return 1;
  for (char ok : std::string_view("+-=().:_[]"))
    if (c == ok) return 1;
  return 0;
}

// Rewrites the text so that both ways of writing a couple give the same string: "Fe(+3)/Fe(+2)"
// and "Fe(2)/Fe(3)" both end as "Fe(2)/Fe(3)".
int parse_redox_couple(Engine& e, std::string& text) {
  if (compare_nocase(text, "pe") == 0) {
    lowercase_in_place(text);
    return 1;
  }
  std::string couple;
  for (char ch : text)
    if (ch != '+') couple += ch;
  // The caller's text loses its plus signs before any check, so it stays changed even when the
  // couple is refused.
  text = couple;
  // Only a missing "(" after an element also raises parse_error_count; the other failures are just
  // reported.
  auto fail = [&](const char* what, bool parse_error) {
    if (parse_error) ++e.messages.parse_error_count;
    report_error(e, std::string(what) + couple + ".", 0);
    return 0;
  };

  cursor c{couple, 0};
  std::string elt1;
  std::string elt2;
  std::string valence1;
  std::string valence2;
  int length = 0;
  get_elt(e, c, elt1, &length);
  if (c.peek() != '(')
    return fail("Element name must be followed by parentheses in redox couple, ", true);
  if (!copy_valence(c, valence1))
    return fail("End of line or  / encountered before end of parentheses, ", false);
  if (c.peek() != '/')
    return fail(" / must follow parentheses ending first half of redox couple, ", false);
  ++c.pos;
  get_elt(e, c, elt2, &length);
  if (elt1 != elt2)
    return fail("Redox couple must be two redox states of the same element, ", false);
  if (c.peek() != '(')
    return fail("Element name must be followed by parentheses in redox couple, ", true);
  if (!copy_valence(c, valence2))
    return fail("End of line or / encountered before end of parentheses, ", false);
  // The valences are compared as text, parentheses included, not as numbers. The smaller one goes
  // first.
  const int order = compare_bytes(valence1, valence2);
  if (order == 0) return fail("Both parts of redox couple are the same, ", false);
  text =
      order < 0 ? elt1 + valence1 + "/" + elt2 + valence2 : elt2 + valence2 + "/" + elt1 + valence1;
  return 1;
}

}  // namespace kaldera
