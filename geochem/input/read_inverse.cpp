// INVERSE_MODELING: one inverse-modelling problem per user number, read, checked and kept.
// Nothing in the engine solves it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entities.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"

namespace kaldera {

namespace {

// Builds an inverse-modelling problem from option lines and the data lines that continue them. The
// block reader replaces any problem with the same number, sets default uncertainties, and then
// either fills fields itself or passes the text to the readers for balances, phases and isotopes.
// These share small cursor helpers, and the list readers append to the problem, so a list can grow
// over many lines. After the last line, missing solutions are filled in and the isotope lists are
// sorted.
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}

// A whole word as an int, refusing trailing text and numbers beyond an int.
bool whole_int(std::string_view w, int& v) {
  // std::from_chars takes a minus sign but no plus, so a leading plus is removed first and "+3"
  // reads as 3.
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  int x = 0;
  const auto r = std::from_chars(w.data(), w.data() + w.size(), x);
  // The parse must end exactly at the end of the word: "3x" stops at the x and is refused. v is
  // left alone on failure.
  if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size()) return false;
  v = x;
  return true;
}

// The next word as a real; the cursor stays before a word that is none.
bool next_real(cursor& c, double& v) {
  // Putting the cursor back lets the caller read the refused word in another way, as
  // read_inverse_phases does after a missing uncertainty.
  const std::size_t before = c.pos;
  std::string word;
  if (copy_next_word(word, c, nullptr) != word_number || !read_real(word, v)) {
    c.pos = before;
    return false;
  }
  return true;
}

// Appends up to the first word that is no number and ignores what follows. Callers that mean to
// replace a list, such as the default uncertainties, must clear it first.
void read_reals(cursor& c, std::vector<double>& values) {
  double v = 0.0;
  while (next_real(c, v)) values.push_back(v);
}

// Orders by element name without regard to case, then by isotope number. A missing name counts as
// empty and so sorts first.
bool less_isotope(const inv_isotope& a, const inv_isotope& b) {
  const std::string x = a.elt_name ? to_lower(*a.elt_name) : std::string();
  const std::string y = b.elt_name ? to_lower(*b.elt_name) : std::string();
  if (x != y) return x < y;
  return a.isotope_number < b.isotope_number;
}

}  // namespace

int read_inverse_balances(Engine& e, inverse* inv, std::string_view text) {
  cursor c{text, 0};
  std::string word;
  if (copy_next_word(word, c, nullptr) == word_empty) return 1;
  // This has to precede the lower-case test below, which would refuse "pH" as an element name. The
  // numbers replace the default pH uncertainty.
  if (to_lower(word) == "ph") {
    inv->ph_uncertainties.clear();
    read_reals(c, inv->ph_uncertainties);
    return 1;
  }
  if (is_lower(word[0])) {
    input_error_with_line(e, "Expecting element name.");
    return 1;
  }
  const std::size_t plus = word.find("(+");
  // Removes the plus but keeps the parenthesis: in "Fe(+3)" the match is at 2, the character at 3
  // is erased, and "Fe(3)" remains.
  if (plus != std::string::npos) word.erase(plus + 1, 1);
  inv_elts elt;
  elt.name = string_intern(e, word);
  // An element without numbers is still added, with an empty list of uncertainties.
  read_reals(c, elt.uncertainties);
  inv->elts.push_back(std::move(elt));
  return 1;
}

// Reads one phase per line: its name, then options and isotopes in any order. Once a name is found
// the phase is added, even if a later word ends the line early.
int read_inverse_phases(Engine& e, inverse* inv, std::string_view text) {
  cursor c{text, 0};
  std::string word;
  if (copy_next_word(word, c, nullptr) == word_empty) return 1;
  inv_phases ph;
  ph.name = string_intern(e, word);
  for (;;) {
    if (copy_next_word(word, c, nullptr) == word_empty) break;
    // Options are recognised by first letter. Constraint is -1 for p and 1 for d, and when both
    // appear the later one holds.
    const char first = word[0];
    if (first == 'p' || first == 'P') {
      ph.constraint = -1;
      continue;
    }
    if (first == 'd' || first == 'D') {
      ph.constraint = 1;
      continue;
    }
    if (first == 'f') {
      ph.force = 1;
      continue;
    }
    if (!(first >= '0' && first <= '9') && first != '.') {
      report_warning(e, "Unknown option for inverse modeling phase.");
      continue;
    }
    // Splits an isotope name into number and element: "13C" gives 13 and leaves "C". The whole
    // word is kept as well, as isotope_name.
    cursor w{word, 0};
    double number = 0.0;
    if (get_num(e, w, &number) == 0) break;
    const std::string element(w.rest());
    if (element.empty() || !is_upper(element[0])) {
      input_error_with_line(e, "Expecting element name: " + element + ".");
      break;
    }
    inv_isotope iso;
    iso.isotope_name = string_intern(e, word);
    iso.isotope_number = number;
    iso.elt_name = string_intern(e, element);
    if (!next_real(c, iso.ratio)) {
      input_error_with_line(e, "Expecting isotope ratio for phase.");
      break;
    }
    // Without an uncertainty the isotope is dropped but the line goes on, and the word that
    // next_real gave back is tried as the next option. A missing ratio, in contrast, ends the
    // line.
    if (!next_real(c, iso.ratio_uncertainty)) {
      input_error(e, "Expected numeric value for uncertainty in isotope ratio.");
      continue;
    }
    ph.isotopes.push_back(std::move(iso));
  }
  inv->phases.push_back(std::move(ph));
  return 1;
}

// Returns 0 for a refused line, before inv has been changed, and 1 otherwise, blank text included.
int read_inverse_isotopes(Engine& e, inverse* inv, std::string_view text) {
  cursor c{text, 0};
  std::string word;
  if (copy_next_word(word, c, nullptr) == word_empty) return 1;
  if (!(word[0] >= '0' && word[0] <= '9') && word[0] != '.') {
    input_error_with_line(e, "Expecting isotope to begin with isotope number.");
    return 0;
  }
  cursor w{word, 0};
  double number = 0.0;
  if (get_num(e, w, &number) == 0) return 0;
  const std::string element(w.rest());
  if (element.empty() || !is_upper(element[0])) {
    input_error_with_line(e, "Expecting element name.");
    return 0;
  }
  // The valence is cut off here, so "13C(4)" is listed under "C". A name without a parenthesis is
  // kept whole, because find then returns npos.
  const shared_text elt_name = string_intern(e, element.substr(0, element.find('(')));
  const bool known = std::any_of(
      inv->isotopes.begin(), inv->isotopes.end(),
      [&](const inv_isotope& i) { return i.elt_name == elt_name && i.isotope_number == number; });
  // isotopes holds one entry per element and number, i_u one per line read: "13C(4)" and then
  // "13C(-4)" give a single entry in isotopes and two in i_u.
  if (!known) {
    inv_isotope iso;
    iso.elt_name = elt_name;
    iso.isotope_number = number;
    inv->isotopes.push_back(std::move(iso));
  }
  inv_isotope u;
  u.isotope_name = string_intern(e, word);
  u.isotope_number = number;
  u.elt_name = string_intern(e, element);
  read_reals(c, u.uncertainties);
  inv->i_u.push_back(std::move(u));
  return 1;
}

int read_inverse_modeling_block(Engine& e) {
  static constexpr const char* options[] = {"solutions",
                                            "uncertainty",
                                            "uncertainties",
                                            "balances",
                                            "phase_data",
                                            "range",
                                            "minimal",
                                            "minimum",
                                            "balance",
                                            "bal",
                                            "sol",
                                            "phases",
                                            "ranges",
                                            "tolerance",
                                            "u_water",
                                            "uncertainty_water",
                                            "force",
                                            "force_solution",
                                            "force_solutions",
                                            "isotopes",
                                            "mineral_water",
                                            "phase",
                                            "multiple_precision",
                                            "mp_tolerance",
                                            "censor_mp",
                                            "lon_lumivor",
                                            "pat_lumivor"};
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  int index = -1;
  // A problem with this number is removed before the new one is made, so index still fits the list
  // and inv is not disturbed by the deletion.
  if (search_inverse(e, n_user, &index) != nullptr) delete_inverse(e, index);
  inverse* inv = new_inverse(e);
  inv->user_number = n_user;
  inv->description = description;
  inv->new_definition = 1;
  inv->uncertainties.assign(1, 0.05);
  inv->ph_uncertainties.assign(1, 0.05);

  // Remembers which list option came last, so that lines without an option can carry its list on.
  enum { none, balances, phases, isotopes } continued = none;
  int result = 0;
  for (;;) {
    std::size_t next = 0;
    // The 27 is the length of options and the cases are positions in it. Synonyms are scattered
    // through the table, so a new name is best added at the end.
    const int opt = get_option(e, options, 27, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      // This reader answers with plain numbers, 3 for a keyword and -1 for the end of input, not
      // with the option codes it received.
      result = opt == option_keyword ? 3 : -1;
      break;
    }
    const std::string line = e.line_reader.input_line;
    // A data line has no option to skip, so its text starts at the beginning of the line. rest and
    // c look into line, which therefore has to outlive them.
    const std::string_view rest = opt == option_data ? std::string_view(line) : rest_of(line, next);
    cursor c{rest, 0};
    if (opt == option_data) {
      if (continued == balances) {
        read_inverse_balances(e, inv, rest);
      } else if (continued == phases) {
        read_inverse_phases(e, inv, rest);
      } else if (continued == isotopes) {
        read_inverse_isotopes(e, inv, rest);
      } else {
        input_error_with_line(e, "Unknown input in INVERSE_MODELING keyword.");
      }
      continue;
    }
    // Any option ends the running list; the three list options below switch it on again for
    // themselves.
    continued = none;
    switch (opt) {
      case 0:
      case 10: {
        inv->solns.clear();
        std::string word;
        for (;;) {
          int v = 0;
          // The list ends at the first word that is no whole integer, and the remaining words are
          // not looked at.
          if (copy_next_word(word, c, nullptr) == word_empty || !whole_int(word, v)) break;
          if (v < 1) input_error_with_line(e, "Expected an integer greater than zero.");
          inv->solns.push_back(v);
        }
        break;
      }
      case 1:
      case 2:
        inv->uncertainties.clear();
        read_reals(c, inv->uncertainties);
        break;
      case 3:
      case 8:
      case 9:
        read_inverse_balances(e, inv, rest);
        continued = balances;
        break;
      case 4:
      case 11:
      case 21:
        read_inverse_phases(e, inv, rest);
        continued = phases;
        break;
      case 5:
      case 12:
        // The option alone switches the range calculation on; without a number range_max keeps its
        // value.
        inv->range = 1;
        next_real(c, inv->range_max);
        break;
      case 6:
      case 7:
        inv->minimal = 1;
        break;
      case 13:
        next_real(c, inv->tolerance);
        break;
      case 14:
      case 15:
        next_real(c, inv->water_uncertainty);
        break;
      case 16:
      case 17:
      case 18: {
        // The option replaces earlier flags. "true false" becomes 1.0, 0.0, judged by first
        // letter, and a word of another kind stops the list with the flags before it kept.
        inv->force_solns.clear();
        std::string word;
        while (copy_next_word(word, c, nullptr) != word_empty) {
          const char first = word[0];
          if (first == 't' || first == 'T') {
            inv->force_solns.push_back(1.0);
          } else if (first == 'f' || first == 'F') {
            inv->force_solns.push_back(0.0);
          } else {
            input_error_with_line(e, "Expected TRUE or FALSE.");
            break;
          }
        }
        break;
      }
      case 19:
        read_inverse_isotopes(e, inv, rest);
        continued = isotopes;
        break;
      case 20:
        inv->mineral_water = read_true_false(rest, 1);
        break;
      case 22:
        inv->mp = read_true_false(rest, 1);
        break;
      case 23:
      case 24: {
        double v = 0.0;
        // Option 23 sets mp_tolerance and 24 mp_censor. The sign is dropped, so -1e-12 is stored
        // as 1e-12, and without a number neither field changes.
        if (next_real(c, v)) (opt == 23 ? inv->mp_tolerance : inv->mp_censor) = std::fabs(v);
        break;
      }
      case 25:
      case 26: {
        // The name is copied because trimming edits a string; a blank one falls back to "lumivor".
        std::string name(rest);
        if (trim_both(name) == 2) name.clear();
        (opt == 25 ? inv->netpath : inv->pat) = name.empty() ? "lumivor" : name;
        break;
      }
      default:
        input_error_with_line(e, "Unknown input in INVERSE_MODELING keyword.");
        break;
    }
  }
  // Without any solution number the problem runs from solution 1 to solution 2.
  if (inv->solns.empty()) inv->solns = {1, 2};
  // Sorting waits until all lines are in. Isotopes given as 34S, 2H, 13C come out as 13C, 2H, 34S,
  // by element first; equal entries keep their input order.
  std::stable_sort(inv->isotopes.begin(), inv->isotopes.end(), less_isotope);
  std::stable_sort(inv->i_u.begin(), inv->i_u.end(), less_isotope);
  return result;
}

}  // namespace kaldera
