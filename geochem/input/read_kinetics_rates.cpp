// KINETICS and RATES: the kinetic reactants of a cell with their amounts, tolerances,
// parameters, time steps and integration settings, and the named BASIC rate programs,
// kept as text until the interpreter compiles them.
#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/saved_values.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/entity_slot.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Decides by the first character whether a formula word is a name: a letter, an opening
// parenthesis or a square bracket. An empty word gives false, and words such as ".5" or "-1" go on
// to be read as coefficients.
bool starts_name(const std::string& w) {
  const char c = w.empty() ? '\0' : w[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '(' || c == '[';
}

// The whole of text as an int or a finite real; false for trailing characters or a value
// out of range.
bool whole_int(std::string_view text, int& value) {
  // from_chars does not accept a leading plus sign, so "+5" is read as "5".
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}
bool whole_real(std::string_view text, double& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // from_chars also reads "inf" and "nan" successfully, which is why the result must pass the
  // finite test as well.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() &&
         std::isfinite(value);
}

// "tol", "m", "m0": the next word as a real.
void read_reactant_real(Engine& e, std::string_view text, double& target, const char* error) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  // Only the first word of the option counts; later words on the line are ignored.
  copy_next_word(word, c, &length);
  if (!read_real(word, target)) input_error_with_line(e, error);
}

// runge_kutta, bad_step_max, cvode_steps, cvode_order: the integer part of a real; no word
// leaves the value. A value no int can hold is refused like a word that is no number.
void read_int_setting(Engine& e, std::string_view text, int& target, const char* error) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  if (copy_next_word(word, c, &length) == word_empty) return;
  double v = 0.0;
  // The range is checked while the value is still a double, because converting one that does not
  // fit to int is undefined. The limits lie one beyond the int range so that fractions near the
  // ends still pass: with a 32-bit int, 2147483647.9 is accepted and becomes 2147483647.
  if (!read_real(word, v) || v >= static_cast<double>(INT_MAX) + 1.0 ||
      v <= static_cast<double>(INT_MIN) - 1.0) {
    input_error_with_line(e, error);
    return;
  }
  // The cast cuts toward zero: 3.9 becomes 3.
  target = static_cast<int>(v);
}

// Sorts the words by kind: what reads as a number goes to d_params, the rest to c_params. Order is
// kept within each list but not between them, so "1.5 abc 2" gives the numbers 1.5 and 2 and the
// text abc. A further line for the same reactant adds to both lists.
void read_parameters(Engine& e, std::string_view text, kinetic_reactant& r) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) {
    double v = 0.0;
    if (read_real(word, v)) {
      r.d_params.push_back(v);
    } else {
      r.c_params.push_back(string_intern(e, word));
    }
  }
}

// Reads names, each optionally followed by its coefficient. "A 2 B" gives A with 2 and B with 1. A
// second number after the same name replaces the first, and further formula lines add to the list.
void read_formula(Engine& e, std::string_view text, kinetic_reactant& r) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) {
    if (starts_name(word)) {
      r.formula.push_back({string_intern(e, word), 1.0});
      continue;
    }
    double coef = 0.0;
    // A coefficient needs a name before it to apply to.
    if (!read_real(word, coef) || r.formula.empty()) {
      input_error_with_line(e, "Reading relative coefficient of reactant.");
      // Only the bad word is dropped; the rest of the line is still read.
      continue;
    }
    r.formula.back().coef = coef;
  }
}

// Takes a long long because the steps already listed plus a requested repeat may not fit an int.
// It only reports, so the callers stop reading the line themselves.
void too_many_time_steps(Engine& e, long long n) {
  input_error_with_line(e, korva::cformat("Too many KINETICS time steps, %lld; at most %d steps "
                                          "can be calculated in one batch reaction.",
                                          n, max_reaction_steps));
}

// One steps line: times, repeats n*v, and "t in n steps" for one total time.
void read_steps(Engine& e, std::string_view text, kinetics& k) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) {
    // A star marks a repeat and must be inside one word: "20 4*10 2*5 3" gives the eight steps 20,
    // 10, 10, 10, 10, 5, 5, 3.
    const std::size_t star = word.find('*');
    if (star != std::string::npos) {
      int n = 0;
      double v = 0.0;
      const std::string_view w(word);
      if (!whole_int(w.substr(0, star), n) || !whole_real(w.substr(star + 1), v)) {
        input_error(e,
                    "Format error in multiple, equal KINETICS timesteps.\nCorrect is (for "
                    "example): 20 4*10 2*5 3\n");
        continue;
      }
      // The repeat sizes the list: refuse more steps than a run could calculate.
      if (n > 0 && static_cast<long long>(k.steps.size()) + n > max_reaction_steps) {
        too_many_time_steps(e, static_cast<long long>(k.steps.size()) + n);
        return;
      }
      // A zero or negative count adds no step; the test also keeps a negative n from turning into
      // a huge size in the cast.
      if (n > 0) k.steps.insert(k.steps.end(), static_cast<std::size_t>(n), v);
      continue;
    }
    double v = 0.0;
    if (read_real(word, v)) {
      if (k.steps.size() >= static_cast<std::size_t>(max_reaction_steps)) {
        too_many_time_steps(e, static_cast<long long>(k.steps.size()) + 1);
        return;
      }
      k.steps.push_back(v);
      continue;
    }
    // A word that is neither a repeat nor a number, such as "in", asks for equal parts of one
    // total time. The steps of earlier lines in the block count too, so exactly one time must have
    // been given by then.
    if (k.steps.size() != 1) {
      input_error(e, "To define equal time increments, only one total time should be defined.");
      return;
    }
    // Moves on from the current word to the first one that scans as an integer. For "100 in 5
    // steps", 100 is already stored, "in" is passed over, 5 is the count, and "steps" is never
    // read.
    for (;;) {
      int n = 0;
      if (korva::scan_fields(word, "%d", &n) == 1) {
        if (n >= 1) {
          // The sign carries the meaning: -5 stands for five equal parts of the single time, a
          // positive count for the number of times listed.
          k.count_steps = -n;
        } else {
          input_error_with_line(
              e, "Expecting positive number for number of equal time increments for kinetics.");
        }
        return;
      }
      if (copy_next_word(word, c, &length) == word_empty) return;
    }
  }
}

// Fills in what the block left out. It has to wait for the last line, because m, m0 and formula
// may come in any order after the rate name.
void finish_kinetics(kinetics& k) {
  for (kinetic_reactant& r : k.reactants) {
    // Without a formula, the rate name itself serves as the formula with coefficient 1.
    if (r.formula.empty()) r.formula.push_back({r.rate_name, 1.0});
    // m0 is settled first, then m is taken from it. With only m = 2 both become 2, with only m0 =
    // 3 both become 3, with neither both become 1. In the reverse order a reactant with neither
    // would keep m at -1.
    if (r.m0 < 0.0) r.m0 = (r.m >= 0.0) ? r.m : 1.0;
    if (r.m < 0.0) r.m = r.m0;
  }
  if (k.steps.empty()) {
    k.steps.push_back(1.0);
    k.count_steps = 1;
  } else if (k.count_steps >= 0) {
    // A negative count set by read_steps does not get here, since replacing it with the list size
    // of 1 would lose the division into parts.
    k.count_steps = static_cast<int>(k.steps.size());
  }
}

}  // namespace

// Prepares the slot for the cell number, then reads line by line: a data line starts a reactant,
// and options change either the last reactant or the whole cell. Defaults are completed after the
// loop.
int read_kinetics_block(Engine& e) {
  // The position in this list is the case number in the switch and also decides the per-reactant
  // test, so names cannot be inserted or reordered without changing both, as well as option_count.
  static constexpr const char* options[] = {
      "tol",         "m",           "m0",          "parms",       "formula", "steps",
      "step_divide", "parameters",  "runge-kutta", "runge_kutta", "rk",      "bad_step_max",
      "cvode",       "cvode_steps", "cvode_order"};
  constexpr int option_count = 15;
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  kinetics* k = entity_slot(e.entities.kinetics_list, n_user, &e.keywords.defined.kinetics);
  use_selection& use = e.settings.use;
  // The first block to get here selects its cell for use; once a selection is set, later blocks
  // leave it alone.
  if (use.kinetics_in == 0) {
    use.kinetics_in = 1;
    use.n_kinetics_user = n_user;
  }
  // Must come before the loop, because reactants and steps are appended to what this leaves in the
  // slot.
  init_kinetics(e, k, n_user, n_user_end, description);

  int result = option_end_of_text;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, option_count, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt;
      break;
    }
    const std::string line = e.line_reader.input_line;
    // rest is a view into line, so the local copy has to live as long as rest is used.
    const std::string_view rest = rest_of(line, next);
    if (opt == option_data) {
      cursor c{line, 0};
      std::string word;
      int length = 0;
      copy_next_word(word, c, &length);
      kinetic_reactant r;
      r.rate_name = string_intern(e, word);
      r.tol = 1e-8;
      // Negative amounts mean "not given" until finish_kinetics replaces them.
      r.m = -1.0;
      r.m0 = -1.0;
      r.moles = 0.0;
      k->reactants.push_back(std::move(r));
      continue;
    }
    if (opt == option_unknown) {
      input_error_with_line(e, "Unknown input in KINETICS keyword.");
      continue;
    }
    // Options 0 to 4 and 7 belong to the last reactant started.
    const bool per_reactant = opt <= 4 || opt == 7;
    // Has to precede the call to back() below, which is undefined on an empty vector.
    if (per_reactant && k->reactants.empty()) {
      input_error_with_line(e, "No rate name has been defined.");
      continue;
    }
    // Null for the options of the whole cell; only cases 0 to 4 and 7 may use it.
    kinetic_reactant* r = per_reactant ? &k->reactants.back() : nullptr;
    switch (opt) {
      case 0:
        read_reactant_real(e, rest, r->tol, "Expecting numerical value for tolerance.");
        break;
      case 1:
        read_reactant_real(e, rest, r->m, "Expecting numerical value for moles of reactant.");
        break;
      case 2:
        read_reactant_real(e, rest, r->m0,
                           "Expecting numerical value for initial moles of reactant.");
        break;
      case 3:
      case 7:
        read_parameters(e, rest, *r);
        break;
      case 4:
        read_formula(e, rest, *r);
        break;
      case 5:
        read_steps(e, rest, *k);
        break;
      case 6: {
        cursor c{rest, 0};
        std::string word;
        int length = 0;
        copy_next_word(word, c, &length);
        // Read directly as a real, since read_int_setting would drop the fraction.
        if (!read_real(word, k->step_divide)) {
          input_error_with_line(e, "Expecting numerical value for step_divide.");
        }
        break;
      }
      case 8:
      case 9:
      case 10:
        read_int_setting(e, rest, k->runge_kutta, "Expecting order for Runge-Kutta method.");
        break;
      case 11:
        read_int_setting(e, rest, k->bad_step_max, "Expecting maximal bad steps number.");
        break;
      case 12:
        k->cvode = read_true_false(rest, 1);
        break;
      case 13:
        read_int_setting(e, rest, k->cvode_steps,
                         "Expecting maximum number of steps for one call to cvode.");
        break;
      case 14:
        read_int_setting(e, rest, k->cvode_order,
                         "Expecting number of terms (order) used in cvode (1-5).");
        break;
      default:
        break;
    }
  }
  // Both ways of ending the block break out of the loop to reach this call; a return inside the
  // loop would leave the defaults unset.
  finish_kinetics(*k);
  return result;
}

// Starts by expecting a name; a name line switches to program lines and "end" switches back. The
// number range of the keyword line is read but not used, as rates are found by name.
int read_rates_block(Engine& e) {
  static constexpr const char* options[] = {"start", "end"};
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);

  rate* current = nullptr;
  bool name_mode = true;
  int result = option_end_of_text;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, 2, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt;
      break;
    }
    if (opt == 0 || opt == 1) {
      name_mode = opt == 1;
      continue;
    }
    if (opt == option_unknown) {
      input_error_with_line(e, "Unknown input in RATES keyword.");
      continue;
    }
    const std::string& line = e.line_reader.input_line;
    if (name_mode) {
      cursor c{line, 0};
      std::string word;
      int length = 0;
      copy_next_word(word, c, &length);
      int index = -1;
      current = search_rate(e, word, &index);
      if (current != nullptr) {
        // A known rate is emptied and filled again in place, so it keeps its position in the list;
        // a new one is appended.
        free_rate(e, current);
      } else {
        e.saved.rates.push_back(std::make_unique<rate>());
        // The pointer stays good when the list grows, because the list holds unique_ptrs and the
        // rates themselves do not move.
        current = e.saved.rates.back().get();
      }
      // The text is about to change, so the flag asks for a new compilation, and the old program
      // is replaced by an empty one below.
      current->recompile = 1;
      current->commands.clear();
      current->name = string_intern(e, word);
      current->program = basic_program{};
      name_mode = false;
      continue;
    }
    // Reached when "start" comes before the first name.
    if (current == nullptr) {
      input_error(e, "No rate name has been defined.");
      continue;
    }
    // The semicolon goes before each line, so the stored text begins with one: ";10 x = 1;20 y =
    // 2".
    current->commands += ";";
    current->commands += line;
  }
  return result;
}

}  // namespace kaldera
