// SOLUTION: one aqueous solution by its temperature, pH, pe, units, redox couple,
// isotope ratios, mass of water and one concentration line per element or valence state.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

const char* const solution_options[] = {"temp", "temperature", "dens", "density", "units", "redox",
                                        "ph",   "pe",          "unit", "isotope", "water"};
// Computed from the array, so a new name is counted without an edit here; the enumeration below
// still has to be extended by hand.
constexpr int solution_option_count =
    static_cast<int>(sizeof(solution_options) / sizeof(solution_options[0]));

// Each enumerator is the position of its name in solution_options, since get_option returns
// positions. The two lists must keep the same order.
enum solution_option : int {
  opt_temp = 0,
  opt_temperature,
  opt_dens,
  opt_density,
  opt_units,
  opt_redox,
  opt_ph,
  opt_pe,
  opt_unit,
  opt_isotope,
  opt_water
};

// The normal forms, in the order the conversions number them.
const char* const unit_table[] = {"Mol/l",   "mMol/l",   "uMol/l",   "g/l",    "mg/l",    "ug/l",
                                  "Mol/kgs", "mMol/kgs", "uMol/kgs", "g/kgs",  "mg/kgs",  "ug/kgs",
                                  "Mol/kgw", "mMol/kgw", "uMol/kgw", "g/kgw",  "mg/kgw",  "ug/kgw",
                                  "eq/l",    "meq/l",    "ueq/l",    "eq/kgs", "meq/kgs", "ueq/kgs",
                                  "eq/kgw",  "meq/kgw",  "ueq/kgw"};

// "ph" and "pe" name the solution's own values; any case is accepted because a data line
// "pH 7" reaches here unchanged.
bool is_ph_or_pe(const std::string& word) {
  return compare_nocase(word, "ph") == 0 || compare_nocase(word, "pe") == 0;
}

// The units as a person reads them, for the incompatibility message.
std::string spelled_out(std::string units) {
  // Works on a copy, so the normal form stays intact for the caller. For example, mMol/kgw becomes
  // mmol/kg water, and g/l becomes g/L.
  replace_first("kgs", "kg solution", units);
  replace_first("kgw", "kg water", units);
  replace_first("/l", "/L", units);
  replace_first("Mol", "mol", units);
  return units;
}

// Drops what follows the marker and keeps the marker itself; text without the marker is unchanged.
// This is how mg/ls, left over from mg/liters, turns into mg/l.
void cut_after(std::string& text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.resize(at + marker.size());
}

// An isotope line: "13C ratio [uncertainty]". Errors are counted and drop the isotope.
void read_isotope_line(Engine& e, solution* sol, std::string_view text) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  copy_next_word(word, c, &length);
  if (word.empty() || word[0] < '0' || word[0] > '9') {
    input_error(e, "Expected isotope name to begin with an isotopic number.");
    return;
  }
  cursor w{word, 0};
  double number = 0.0;
  if (get_num(e, w, &number) == 0) return;  // get_num counted its error
  // get_num moves the cursor past the digits, so 13C(4) gives the number 13 and the name C(4),
  // with the valence state still in it.
  const std::string element_name(w.rest());
  if (element_name.empty() || element_name[0] < 'A' || element_name[0] > 'Z') {
    input_error(e, "Expecting element name.");
    report_error(e, e.line_reader.raw_input_line, 0);
    return;
  }
  isotope iso;
  iso.isotope_number = number;
  iso.elt_name = string_intern(e, element_name);
  // This value stays when the line ends after the ratio, which marks the uncertainty as not given.
  iso.ratio_uncertainty = -99999999.0;
  std::string value;
  if (copy_next_word(value, c, &length) == word_empty || !read_real(value, iso.ratio)) {
    input_error(e, "Expected numeric value for isotope ratio.");
    return;
  }
  if (copy_next_word(value, c, &length) != word_empty && !read_real(value, iso.ratio_uncertainty)) {
    input_error(e, "Expected numeric value for uncertainty in isotope ratio.");
    return;
  }
  // Reached only when each word of the line was accepted, so a half-read isotope is not stored.
  sol->isotopes.push_back(iso);
}

}  // namespace

// Rewrites units in place to a form of unit_table and returns 1, or returns 0 if the text is
// unknown or does not fit default_units. The text may be changed even when the result is 0, so a
// caller that still needs the original passes a copy. With print at 0 it stays silent. It does not
// raise the error count itself; callers do that.
int check_concentration_units(Engine& e, std::string& units, int alkalinity,
                              int check_compatibility, std::string_view default_units, int print) {
  remove_whitespace(units);
  lowercase_in_place(units);
  static constexpr const char* replacements[][2] = {
      {"milli", "m"},        {"micro", "u"},       {"grams", "g"},    {"gram", "g"},
      {"moles", "Mol"},      {"mole", "Mol"},      {"mol", "Mol"},    {"liter", "l"},
      {"kgh", "kgw"},        {"ppt", "g/kgs"},     {"ppm", "mg/kgs"}, {"ppb", "ug/kgs"},
      {"equivalents", "eq"}, {"equivalent", "eq"}, {"equiv", "eq"}};
  // The order matters: longer spellings come before their own beginnings, or grams would become
  // gs. The capital in Mol keeps the later lower-case patterns from matching again. For example,
  // millimoles/liter becomes mmoles/liter, then mMol/liter, then mMol/l.
  for (const auto& r : replacements) replace_first(r[0], r[1], units);
  cut_after(units, "/l");
  cut_after(units, "/kgs");
  cut_after(units, "/kgw");
  bool known = false;
  for (const char* u : unit_table)
    if (units == u) known = true;
  if (!known) {
    if (print == 1) report_error(e, "Unknown unit, " + units + ".", 0);
    return 0;
  }
  // Callers stop here while lines are still being read, because the default units may yet change;
  // finish_solution_totals asks for the full check later.
  if (check_compatibility == 0) return 1;
  if (alkalinity == 1) {
    if (units.find("Mol") != std::string::npos) {
      if (print == 1) report_warning(e, "Alkalinity given in moles, assumed to be equivalents.");
      // Only the unit name changes, not the number: 2 mMol/l of alkalinity is taken as 2 meq/l.
      // Mass units such as mg/l pass without a change.
      replace_first("Mol", "eq", units);
    }
  } else if (units.find("eq") != std::string::npos) {
    if (print == 1) report_error(e, "Only alkalinity can be entered in equivalents.", 0);
    return 0;
  }
  const std::string defaults(default_units);
  // Units fit when both are per litre, per kg of solution or per kg of water; the amount may
  // differ. So ug/kgw fits mMol/kgw, but mg/l does not.
  for (const char* basis : {"/l", "/kgs", "/kgw"}) {
    if (units.find(basis) != std::string::npos && defaults.find(basis) != std::string::npos)
      return 1;
  }
  if (print == 1) {
    report_error(e,
                 "Units for master species, " + spelled_out(units) +
                     ", are not compatible with default units, " + spelled_out(defaults) + ".",
                 0);
  }
  return 0;
}

// Reads one line into sol->totals[index] and returns 1, or 0 after an error. The slot is
// overwritten from scratch, so the caller decides whether to keep it: it raises its count to keep
// the entry, or passes the same index again to reuse it.
int read_concentration_line(Engine& e, solution* sol, int index, std::string text) {
  if (sol->totals.size() <= static_cast<std::size_t>(index))
    sol->totals.resize(static_cast<std::size_t>(index) + 1);
  concentration_entry& entry = sol->totals[static_cast<std::size_t>(index)];
  entry = concentration_entry{};
  init_concentration_entry(&entry);

  replace_first("Kg", "kg", text);
  replace_first("KG", "kg", text);
  // Joins the basis to the word after it, since units are read as a single word: mmol/kg water
  // becomes mmol/kgwater, which the unit check later cuts to kgw. Each pass removes one blank, so
  // the loop ends.
  while (replace_first("kg ", "kg", text) == 1) {
  }

  cursor c{text, 0};
  std::string word;
  int length = 0;
  std::string description;
  std::size_t before = c.pos;
  int kind = copy_next_word(word, c, &length);
  // Several names may stand before the concentration. Fe(+2) Fe(3) 1.5 gives the description Fe(2)
  // Fe(3), without the plus sign, so both ways of writing a valence state end up the same.
  while (kind == word_upper || is_ph_or_pe(word)) {
    replace_first("(+", "(", word);
    if (!description.empty()) description += ' ';
    description += word;
    before = c.pos;
    kind = copy_next_word(word, c, &length);
  }
  // The word that ended the loop is the concentration, so the cursor goes back in front of it to
  // have it read again below.
  c.pos = before;
  if (description.empty()) {
    input_error(e, "No element or master species given for concentration input.");
    return 0;
  }
  entry.description = string_intern(e, description);

  copy_next_word(word, c, &length);
  if (!read_real(word, entry.input_conc)) {
    report_error(e, "Concentration data error for " + to_lower(description) + " in solution input.",
                 0);
    return 0;
  }

  // The optional parts, in their fixed order.
  if (copy_next_word(word, c, &length) == word_empty) return 1;
  {
    // A trial on a copy and without messages, because the word may just as well be a later part of
    // the line. If it is no unit, word is still unchanged for the tests that follow.
    std::string units = word;
    if (check_concentration_units(e, units, 0, 0, std::string_view(), 0) == 1) {
      units = word;
      check_concentration_units(e, units, 0, 0, std::string_view(), 1);
      entry.units = string_intern(e, units);
      if (copy_next_word(word, c, &length) == word_empty) return 1;
    }
  }
  // From here on, a part that matches fetches the next word and a part that does not match hands
  // the same word on. Parts can thus be left out, but not swapped.
  if (compare_nocase(word, "as") == 0) {
    copy_next_word(word, c, &length);
    entry.as = string_intern(e, word);
    if (copy_next_word(word, c, &length) == word_empty) return 1;
  } else if (compare_nocase(word, "gfw") == 0) {
    if (copy_next_word(word, c, &length) != word_number || !read_real(word, entry.gfw)) {
      report_error(e, "Expecting gram formula weight.", 0);
      return 0;
    }
    if (copy_next_word(word, c, &length) == word_empty) return 1;
  }
  if (word == "pe" || word == "Pe") {
    entry.n_pe = store_redox_couple(e, sol->redox_list, "pe");
    if (copy_next_word(word, c, &length) == word_empty) return 1;
  } else if (word.find('/') != std::string::npos) {
    // The slash alone marks a word as a redox couple, so a couple that cannot be parsed is an
    // error and is not tried as an equation name.
    if (parse_redox_couple(e, word) == 0) return 0;
    entry.n_pe = store_redox_couple(e, sol->redox_list, word);
    if (copy_next_word(word, c, &length) == word_empty) return 1;
  }
  // Takes whatever word the earlier parts did not claim, so this step has to stay behind them. A
  // saturation index may follow; without one, phase_si keeps its initial value.
  entry.equation_name = string_intern(e, word);
  if (copy_next_word(word, c, &length) == word_empty) return 1;
  if (!read_real(word, entry.phase_si)) {
    report_error(e, "Expected saturation index.", 0);
    return 0;
  }
  return 1;
}

// Completes the entries once the whole solution is read, because units and redox options may come
// after the concentrations that depend on them. Both the SOLUTION and the SOLUTION_SPREAD readers
// end with it.
int finish_solution_totals(Engine& e, solution* sol, int count, int pending_redox) {
  // Cuts off a slot that a rejected line, or a plain pH or pe line, filled without being counted.
  sol->totals.resize(static_cast<std::size_t>(count));
  const std::string default_units = *sol->units;
  for (concentration_entry& entry : sol->totals) {
    if (entry.units == nullptr) {
      entry.units = sol->units;
    } else {
      std::string units = *entry.units;
      // Tests for the prefix in any case, so both Alkalinity and alk allow units in equivalents.
      const int alkalinity = to_lower(*entry.description).rfind("alk", 0) == 0 ? 1 : 0;
      if (check_concentration_units(e, units, alkalinity, 1, default_units, 1) == 1)
        entry.units = string_intern(e, units);
      else
        ++e.messages.input_error_count;
    }
    // A negative index means that the line named no couple of its own.
    if (entry.n_pe < 0) entry.n_pe = pending_redox;
  }
  sol->default_redox = pending_redox;
  // Adds one blank entry behind the last total, so 3 kept totals give a size of 4. It comes after
  // the loop, which would otherwise treat it as a concentration.
  sol->totals.emplace_back();
  sol->count_isotopes = static_cast<int>(sol->isotopes.size());
  return 1;
}

// A word that is no number, and a mass of zero or less, are reported and leave the mass of water
// as it was.
void read_solution_water(Engine& e, solution* sol, const std::string& word) {
  double mass = 0.0;
  if (!read_real(word, mass))
    input_error(e, "Expected numeric value for mass of water in solution.");
  else if (mass <= 0.0)
    input_error(e, "Expected positive value for mass of water in solution.");
  else
    sol->mass_water = mass;
}

// Creates a solution, hands its ownership to the solution table and returns a plain pointer for
// the caller to fill. With replace set, a solution of the same number is freed and its place taken
// over, which keeps the table in order. Without it no lookup is made, so several solutions can
// share a number.
solution* install_new_solution(Engine& e, int n_user, int n_user_end, bool replace) {
  auto fresh = new_solution(e);
  solution* sol = fresh.get();
  int index = -999;
  solution* old = replace ? find_solution(e, n_user, &index, 0) : nullptr;
  sol->new_definition = 1;
  // The number must be set before the insertion below, which finds the place by it.
  sol->user_number = n_user;
  sol->user_number_end = n_user_end;
  if (old != nullptr && index >= 0) {
    free_solution(e, e.entities.solutions[static_cast<std::size_t>(index)]);
    e.entities.solutions[static_cast<std::size_t>(index)] = std::move(fresh);
  } else {
    // Inserted at its place: lookups of solutions are binary searches by user number.
    solution_table_insert(e, std::move(fresh));
  }
  e.keywords.defined.solutions.push_back(n_user);
  use_selection& use = e.settings.use;
  if (use.solution_in == 0) {
    use.solution_in = 1;
    use.n_solution_user = n_user;
  }
  return sol;
}

// Puts the solution into the table first and then fills it line by line, so it stays there even if
// some lines are wrong. Errors are reported and reading goes on, which lets one run show several
// of them.
int read_solution_block(Engine& e) {
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);

  solution* sol = install_new_solution(e, n_user, n_user_end, true);
  sol->description = description;
  // These values stand for options that the block leaves out.
  sol->tc = 25.0;
  sol->ph = 7.0;
  sol->pe = 4.0;
  sol->mu = 1e-7;
  sol->ah2o = 1.0;
  sol->density = 1.0;
  sol->cb = 0.0;
  sol->mass_water = 1.0;
  sol->units = string_intern(e, "mMol/kgw");
  sol->totals.clear();
  sol->isotopes.clear();
  sol->count_isotopes = 0;
  sol->default_redox = 0;

  // Also the index of the slot that the next concentration line is read into.
  int count = 0;  // totals kept
  int pending_redox = 0;
  int result = option_end_of_text;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, solution_options, solution_option_count, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt;
      break;
    }
    // A copy that lives for this pass of the loop; rest and the cursor are views into it.
    const std::string line = e.line_reader.input_line;
    const std::string_view rest =
        next < line.size() ? std::string_view(line).substr(next) : std::string_view();
    cursor c{rest, 0};
    std::string word;
    int length = 0;
    switch (opt) {
      case option_unknown:
        input_error(e, "Unknown input in SOLUTION keyword.");
        report_error(e, e.line_reader.raw_input_line, 0);
        break;
      case opt_temp:
      case opt_temperature: {
        double tc = 0.0;
        if (const std::string bad = non_finite_real(rest); !bad.empty()) {
          input_error(e, "Temperature of solution is " + bad + "; it must be a finite number.");
          report_error(e, e.line_reader.raw_input_line, 0);
          break;
        }
        // Without a leading number the temperature goes back to 25 C, even if an earlier line had
        // set another.
        sol->tc = korva::scan_fields(rest, "%lf", &tc) == 1 ? tc : 25.0;
        break;
      }
      case opt_dens:
      case opt_density: {
        // No number: unchanged; a number that cannot be a density is an error.
        double density = 0.0;
        if (korva::scan_double(rest, density) == 0) break;
        if (std::isfinite(density) && density > 0.0)
          sol->density = density;
        else
          input_error(e, "Expected positive value for density of solution.");
        break;
      }
      case opt_units:
      case opt_unit:
        if (copy_next_word(word, c, &length) != word_empty) {
          // The units in force are passed along but not compared, as the compatibility flag is 0;
          // the block may change its basis here.
          if (check_concentration_units(e, word, 0, 0, sol->units != nullptr ? *sol->units : "",
                                        1) == 1)
            sol->units = string_intern(e, word);
          else
            ++e.messages.input_error_count;
        }
        break;
      case opt_redox:
        if (copy_next_word(word, c, &length) != word_empty) {
          if (parse_redox_couple(e, word) == 1)
            pending_redox = store_redox_couple(e, sol->redox_list, word);
          else
            ++e.messages.input_error_count;
        }
        break;
      case opt_ph:
      case opt_pe: {
        // Read as a full concentration line because a phase name may follow the value. A plain pH
        // 7 only sets ph, and its slot is used again by the next line. With pH 7 charge the
        // equation name makes it an entry to keep, under the name H(1).
        if (read_concentration_line(e, sol, count, line) == 0) {
          ++e.messages.input_error_count;
          break;
        }
        concentration_entry& entry = sol->totals[static_cast<std::size_t>(count)];
        if (opt == opt_ph)
          sol->ph = entry.input_conc;
        else
          sol->pe = entry.input_conc;
        if (entry.equation_name != nullptr) {
          entry.description = string_intern(e, opt == opt_ph ? "H(1)" : "E");
          ++count;
        }
        break;
      }
      case opt_isotope:
        read_isotope_line(e, sol, rest);
        break;
      case opt_water:
        if (copy_next_word(word, c, &length) == word_empty) {
          sol->mass_water = 1.0;
        } else {
          read_solution_water(e, sol, word);
        }
        break;
      case option_data: {
        copy_next_word(word, c, &length);
        // A leading number marks an isotope such as 13C, since concentration lines begin with a
        // name.
        if (starts_number(word)) {
          read_isotope_line(e, sol, rest);
        } else if (read_concentration_line(e, sol, count, line) == 1) {
          ++count;
        } else {
          ++e.messages.input_error_count;
        }
        break;
      }
      default:
        break;
    }
  }

  finish_solution_totals(e, sol, count, pending_redox);
  return result;
}

}  // namespace kaldera
