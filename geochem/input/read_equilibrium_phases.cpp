// EQUILIBRIUM_PHASES, REACTION and MIX: the pure phases a solution is kept at equilibrium
// with, an irreversible reaction added step by step, and solutions mixed by fractions.
#include <algorithm>
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/entity_slot.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Tells an alternative formula from an amount in the third place of a pure-phase line.
bool starts_letter(const std::string& w) {
  return !w.empty() && ((w[0] >= 'A' && w[0] <= 'Z') || (w[0] >= 'a' && w[0] <= 'z'));
}

// One pure-phase line: name [si] [alternative formula] [moles] [dissolve_only].
void read_pure_phase_line(Engine& e, pp_assemblage* pp) {
  const std::string line = e.line_reader.input_line;
  // The record is added before the line is parsed, so a line with an error still leaves a phase
  // with the defaults for what was not read, and a following force_equality line applies to it.
  pp->pure_phases.emplace_back();
  pure_phase& p = pp->pure_phases.back();
  p.si = 0.0;
  p.moles = 10.0;
  cursor c{line, 0};
  std::string word;
  int length = 0;
  copy_next_word(word, c, &length);
  p.name = string_intern(e, word);

  // Each later field is optional, and the line may end before any of them; the defaults set above
  // then stand.
  if (copy_next_word(word, c, &length) == word_empty) return;
  if (!read_real(word, p.si)) {
    input_error_with_line(e, "Expected saturation index.");
    return;
  }
  if (copy_next_word(word, c, &length) == word_empty) return;
  // "Calcite 0.5 10 d" has no letter in the third place, so 10 is the amount and 0.5 the index. In
  // "Calcite 0 CaCO3 2" the third word becomes the formula and the amount is read from the fourth.
  if (starts_letter(word)) {
    p.add_formula = string_intern(e, word);
    if (copy_next_word(word, c, &length) == word_empty) return;
  }
  if (!read_real(word, p.moles)) {
    input_error_with_line(e, "Expected amount of mineral.");
    return;
  }
  if (copy_next_word(word, c, &length) == word_empty) return;
  // Any word that begins with d or D is accepted as dissolve_only.
  if (lower_char(word[0]) == 'd') {
    p.dissolve_only = 1;
  } else {
    input_error(e, "Unexpected data at end of equilibrium-phase definition.");
  }
}

}  // namespace

int read_equilibrium_phases_block(Engine& e) {
  static constexpr const char* options[] = {"force_equality"};
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  pp_assemblage* pp =
      entity_slot(e.entities.pp_assemblages, n_user, &e.keywords.defined.pp_assemblages);
  init_pp_assemblage(e, pp, n_user, n_user_end, description);
  use_selection& use = e.settings.use;
  // The first assemblage read is taken into use; later blocks are stored but do not displace it.
  if (use.pp_assemblage_in == 0) {
    use.pp_assemblage_in = 1;
    use.n_pp_assemblage_user = n_user;
  }

  int result = option_end_of_text;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, 1, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt;
      break;
    }
    if (opt == option_unknown) {
      input_error_with_line(e, "Unknown input in PHASES keyword.");
    } else if (opt == 0) {
      // The option belongs to the phase line read last, so it needs one before it. Without a word
      // after it the value is 1.
      if (pp->pure_phases.empty()) {
        input_error_with_line(e,
                              "Force_equality defined before equilibrium phase has been defined.");
      } else {
        pp->pure_phases.back().force_equality =
            read_true_false(rest_of(e.line_reader.input_line, next), 1);
      }
    } else {
      read_pure_phase_line(e, pp);
    }
  }
  // Sorted only after the last line, because until then back() has to be the phase typed last. The
  // sort is not stable, so phases with equal names may end in either order, and pointers to
  // elements taken earlier would no longer fit.
  std::sort(pp->pure_phases.begin(), pp->pure_phases.end(),
            [](const pure_phase& a, const pure_phase& b) {
              return compare_nocase(*a.name, *b.name) < 0;
            });
  return result;
}

namespace {

void too_many_steps(Engine& e, long long n) {
  input_error_with_line(e, korva::cformat("Too many REACTION steps, %lld; at most %d steps can be "
                                          "calculated in one batch reaction.",
                                          n, max_reaction_steps));
}

}  // namespace

// Reads one line of steps, in one of two shapes: single amounts and repeats such as "0.2 4*0.1",
// or one amount with a count such as "1.0 in 5 steps". Either may carry a mole unit. Steps from
// several lines add up in r->steps, and the limit applies to the total. Returns 1 when the line
// was accepted, 0 after an error that ends it.
int read_reaction_step_list(Engine& e, irrev* r) {
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string word;
  int length = 0;
  for (;;) {
    const std::size_t before = c.pos;
    if (copy_next_word(word, c, &length) == word_empty) return 1;
    if (word.find('*') != std::string::npos) {
      std::string pair = word;
      pair[pair.find('*')] = ' ';
      int n = 0;
      double v = 0.0;
      if (korva::scan_fields(pair, "%d%lf", &n, &v) != 2 || !std::isfinite(v)) {
        input_error(e,
                    "Format error in multiple, equal REACTION steps.\nCorrect is (for example): "
                    "0.2 4*0.1 2*0.5 0.3\n");
        // A malformed repeat is reported and passed over; the rest of the line is still read.
        continue;
      }
      // The repeat sizes the list: refuse more steps than a run could calculate.
      if (n > 0 && static_cast<long long>(r->steps.size()) + n > max_reaction_steps) {
        too_many_steps(e, static_cast<long long>(r->steps.size()) + n);
        return 0;
      }
      // "4*0.1" adds four steps of 0.1; a count of zero or less adds none.
      if (n > 0) r->steps.insert(r->steps.end(), static_cast<std::size_t>(n), v);
      continue;
    }
    double v = 0.0;
    if (read_real(word, v)) {
      if (r->steps.size() >= static_cast<std::size_t>(max_reaction_steps)) {
        too_many_steps(e, static_cast<long long>(r->steps.size()) + 1);
        return 0;
      }
      r->steps.push_back(v);
      continue;
    }
    // The first other word: a mole unit, or the start of "in n steps".
    std::string units = word + "/l";
    // The checker deals with concentration units, so a bare unit gets "/l" for the call and loses
    // these two characters again below.
    if (check_concentration_units(e, units, 0, 0, std::string_view(), 0) == 1) {
      units.resize(units.size() - 2);
      if (units.find("Mol") == std::string::npos) {
        input_error(e, "Units of steps not in moles, " + word + ".");
        return 0;
      }
      r->units = string_intern(e, units);
      // A line may end with its unit; the steps then stay a plain list.
      if (copy_next_word(word, c, &length) == word_empty) return 1;
    } else {
      // The word was no unit, so it is read again and becomes the first candidate for the number
      // of steps.
      c.pos = before;
      copy_next_word(word, c, &length);
    }
    // Equal increments of one amount.
    if (r->steps.size() != 1) {
      // The count divides a single amount, and r->steps also holds what earlier lines gave, so a
      // second amount on any of them leads here.
      input_error(e, "To define equal increments, only one reaction increment should be defined.");
      return 0;
    }
    // Words that are no integer, such as "in", are skipped until the number of steps is found.
    for (;;) {
      int n = 0;
      if (korva::scan_fields(word, "%d", &n) == 1) {
        if (n > max_reaction_steps) {
          too_many_steps(e, n);
          return 0;
        }
        if (n > 0) {
          // The minus sign marks equal increments: "1.0 in 5 steps" leaves one entry of 1.0 in
          // steps and a count of -5, whereas a list has a positive count equal to its size.
          r->count_steps = -n;
          return 1;
        }
        // Zero or a negative number ends the search and falls through to the error.
        break;
      }
      if (copy_next_word(word, c, &length) == word_empty) break;
    }
    input_error_with_line(e, "Expecting positive number for number of equal increments to add.");
    return 0;
  }
}

int read_reaction_block(Engine& e) {
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  irrev* r = entity_slot(e.entities.irrevs, n_user);
  r->user_number = n_user;
  r->user_number_end = n_user_end;
  r->description = description;
  r->steps.reserve(1);
  // 0 means that no increment count has been given; the end of the block relies on this to tell a
  // list from equal increments.
  r->count_steps = 0;
  r->units = string_intern(e, "Mol");
  use_selection& use = e.settings.use;
  if (use.irrev_in == 0) {
    use.irrev_in = 1;
    use.n_irrev_user = n_user;
  }

  // Holds a line class of get_checked_line, whereas read_equilibrium_phases_block returns the
  // codes of get_option.
  int result = line_end_of_input;
  for (;;) {
    const int j = get_checked_line(e, "Pure phase data", 0, 1, 1, 1);
    if (j == line_end_of_input || j == line_keyword) {
      result = j;
      break;
    }
    const std::string line = e.line_reader.input_line;
    std::size_t first = 0;
    while (first < line.size() && is_white(line[first])) ++first;
    const char lead = first < line.size() ? line[first] : '\0';
    // The first character that is not white space decides the kind of line: a letter or an opening
    // bracket starts reactants, anything else is handed to the step list.
    const bool reactants =
        (lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z') || lead == '(' || lead == '[';
    if (!reactants) {
      // The result is not needed: the step reader has counted its error, and the block goes on
      // with the next line either way.
      read_reaction_step_list(e, r);
      continue;
    }
    cursor c{line, 0};
    std::string word;
    int length = 0;
    while (copy_next_word(word, c, &length) != word_empty) {
      const char w = word[0];
      if ((w >= 'A' && w <= 'Z') || (w >= 'a' && w <= 'z') || w == '(' || w == '[') {
        // The coefficient is 1 until a number follows: "CaCl2 2 NaCl" gives CaCl2 the coefficient
        // 2 and NaCl 1.
        r->list.push_back({string_intern(e, word), 1.0});
        continue;
      }
      double coef = 0.0;
      if (!read_real(word, coef)) {
        input_error_with_line(e, "Reading relative coefficient of reactant.");
      } else if (!r->list.empty()) {
        // A number belongs to the reactant added last, and of several in a row the last one
        // counts.
        r->list.back().coef = coef;
      }
    }
  }
  // A reaction without steps gets a single step of 1.0.
  if (r->steps.empty()) {
    r->steps.push_back(1.0);
    r->count_steps = 1;
  } else if (r->count_steps >= 0) {
    // Counted only when no equal increments were asked for; a negative count has to survive
    // unchanged.
    r->count_steps = static_cast<int>(r->steps.size());
  }
  return result;
}

int read_mix_block(Engine& e) {
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  mix* m = entity_slot(e.entities.mixes, n_user);
  m->user_number = n_user;
  m->user_number_end = n_user_end;
  m->description = description;
  use_selection& use = e.settings.use;
  // As with the other blocks here, the first mixture read is the one taken into use.
  if (use.mix_in == 0) {
    use.mix_in = 1;
    use.n_mix_user = n_user;
  }

  int result = line_end_of_input;
  for (;;) {
    const int j = get_checked_line(e, "Mixture data", 0, 1, 1, 1);
    if (j == line_end_of_input || j == line_keyword) {
      result = j;
      break;
    }
    const std::string line = e.line_reader.input_line;
    cursor c{line, 0};
    std::string word;
    int length = 0;
    copy_next_word(word, c, &length);
    int n_solution = 0;
    // A line that fails here or at its fraction is left out of the mixture, and reading goes on,
    // so one pass can report several bad lines.
    if (korva::scan_fields(word, "%d", &n_solution) != 1) {
      input_error_with_line(e, "Expected a solution number in mix input.");
      continue;
    }
    double fraction = 0.0;
    copy_next_word(word, c, &length);
    if (!read_real(word, fraction)) {
      input_error_with_line(e, "Expected a mixing fraction.");
      continue;
    }
    // Entries are kept in input order and not merged, so a solution named twice appears twice.
    m->comps.push_back({n_solution, fraction});
  }
  // Also reached when every line of the block failed, so this error can follow those of the single
  // lines.
  if (m->comps.empty()) {
    input_error(e, "Must define at least one solution number and mixing fraction for MIX input.");
  } else {
    // The mixture is divided by the sum of its weights when it is used.
    bool any_positive = false;
    for (const mix_comp& c : m->comps)
      if (c.fraction > 0.0) any_positive = true;
    // A negative fraction is accepted beside a positive one: 1.5 and -0.5 pass, while 0 and 0 do
    // not.
    if (!any_positive) {
      input_error(e, "Mix " + std::to_string(n_user) +
                         ": at least one mixing fraction must be greater than zero.");
    }
  }
  return result;
}

}  // namespace kaldera
