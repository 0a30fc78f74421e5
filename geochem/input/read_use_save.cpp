// USE and SAVE: which stored entities the next batch calculation reacts, and under which
// numbers its results are stored. Both blocks are one line long.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/keywords.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// The keyword number of the kind word after the keyword, or -1.
int kind_keyword(Engine& e, cursor& c, std::string& kind_word) {
  // Reads the kind as the second word of the line, so the keyword itself has to be stepped over
  // first. The cursor ends up behind the kind word, where both callers go on looking for a number.
  std::string word;
  int length = 0;
  copy_next_word(word, c, &length);  // the keyword itself
  if (copy_next_word(kind_word, c, &length) == word_empty) return -1;
  // find_keyword leaves its result in the line reader's current_keyword. The number of the block's
  // own keyword is kept and put back, so looking up the kind does not look like the arrival of a
  // new block.
  const int saved = e.line_reader.current_keyword;
  const int found = find_keyword(e, kind_word);
  const int k = found == 1 ? e.line_reader.current_keyword : -1;
  e.line_reader.current_keyword = saved;
  return k;
}

}  // namespace

// The kind word picks a pair of fields in the use selection, a switch and a user number; the rest
// of the line then supplies the value for both. Nothing in the selection is changed when the kind
// is refused.
int read_use_block(Engine& e) {
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string kind;
  const int k = kind_keyword(e, c, kind);
  use_selection& use = e.settings.use;
  int* in = nullptr;
  int* number = nullptr;
  switch (k) {
    case 4:
      in = &use.solution_in, number = &use.n_solution_user;
      break;
    // Five keyword numbers lead to the same pure-phase assemblage, so whichever of these keywords
    // names the kind, the same pair is set.
    case 6:
    case 26:
    case 27:
    case 28:
    case 29:
      in = &use.pp_assemblage_in, number = &use.n_pp_assemblage_user;
      break;
    case 7:
      in = &use.irrev_in, number = &use.n_irrev_user;
      break;
    case 8:
      in = &use.mix_in, number = &use.n_mix_user;
      break;
    case 13:
      in = &use.exchange_in, number = &use.n_exchange_user;
      break;
    case 16:
      in = &use.surface_in, number = &use.n_surface_user;
      break;
    case 17:
      in = &use.temperature_in, number = &use.n_temperature_user;
      break;
    case 19:
      in = &use.gas_phase_in, number = &use.n_gas_phase_user;
      break;
    case 33:
      in = &use.kinetics_in, number = &use.n_kinetics_user;
      break;
    case 40:
    case 41:
      in = &use.s_s_assemblage_in, number = &use.n_s_s_assemblage_user;
      break;
    default:
      break;
  }
  // Catches a missing kind word, a word that is no keyword, and a keyword whose entity cannot be
  // used here, since these cases leave both pointers null.
  if (in == nullptr) {
    input_error_with_line(e,
                          "Expecting keyword solution, mix, kinetics, reaction, "
                          "reaction_temperature, equilibrium_phases, exchange, surface, "
                          "gas_phase, or solid_solutions.");
    return get_checked_line(e, "End of use", 0, 1, 1, 1);
  }

  int n = 1;
  bool given = false;
  std::string word;
  int length = 0;
  // Words that neither start a number nor begin with N are passed over, so "USE solution number 3"
  // stops at "number" and selects none, while "USE solution no. 3" does too; "USE solution = 3"
  // reaches the 3.
  while (copy_next_word(word, c, &length) != word_empty) {
    if (starts_number(word)) {
      n = 0;
      // A number too large for an int is refused like a negative one.
      if (korva::scan_fields(word, "%d", &n) != 1 || n < 0)
        input_error_with_line(e, "Number must be a positive integer.");
      // The scan stops at the dash, so "2-5" gives 2 and the warnings name that number as the one
      // used.
      if (word.find('-') != std::string::npos) {
        report_warning(e, "USE does not accept a range of numbers, " + word + ".");
        report_warning(e,
                       korva::cformat("Only %s %d will be used in the batch-reaction calculation.",
                                      kind.c_str(), n));
        report_warning(e, "NOTE--USE is not needed for ADVECTION and TRANSPORT calculations.");
      }
      given = true;
      break;
    }
    // A word such as "none" gives -2, which is below 0 and therefore turns the switch for this
    // kind off when the pair is stored.
    if (word[0] == 'N' || word[0] == 'n') {
      n = -2;
      given = true;
      break;
    }
  }
  // A line without a number keeps the starting value 1, which switches the entity on.
  if (!given) report_warning(e, "No number given, 1 assumed.");
  *number = n;
  *in = n >= 0 ? 1 : 0;
  return get_checked_line(e, "End of use", 0, 1, 1, 1);
}

// Works like the USE reader, but the kind picks a range that receives a first and a last user
// number. Kinds such as mix, reaction and kinetics have no range here and end in the input error.
int read_save_block(Engine& e) {
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string kind;
  const int k = kind_keyword(e, c, kind);
  save_selection& save = e.settings.save;
  save_range* range = nullptr;
  switch (k) {
    case 4:
      range = &save.solution;
      break;
    case 6:
    case 26:
    case 27:
    case 28:
    case 29:
      range = &save.pp_assemblage;
      break;
    case 13:
      range = &save.exchange;
      break;
    case 16:
      range = &save.surface;
      break;
    case 19:
      range = &save.gas_phase;
      break;
    case 40:
    case 41:
      range = &save.s_s_assemblage;
      break;
    default:
      break;
  }
  if (range == nullptr) {
    input_error_with_line(e,
                          "Expecting keyword solution, equilibrium_phases, exchange, surface, "
                          "gas_phase, or solid_solutions.");
    return get_checked_line(e, "End of save", 0, 1, 1, 1);
  }
  int first = 1;
  int last = 1;
  bool given = false;
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) {
    if (!starts_number(word)) continue;
    // A leading minus is the sign of the first number, not a range.
    const std::size_t dash = word.find('-', 1);
    // With the dash blanked, one scan can read both ends: "2-5" becomes "2 5" and gives 2 and 5. A
    // lone "3" fills just the first number, and the last is then set equal to it.
    if (dash != std::string::npos) word[dash] = ' ';
    first = 0;
    const int got = korva::scan_fields(word, "%d%d", &first, &last);
    if (got < 2) last = first;
    // Returning here leaves the range as it was, because its flag and numbers are written after
    // the loop.
    if (got < 1 || first < 0) {
      input_error_with_line(e, "Number must be a positive integer.");
      return get_checked_line(e, "End of save", 0, 1, 1, 1);
    }
    given = true;
    break;
  }
  if (!given) report_warning(e, "No number given, 1 assumed.");
  // Without a number, the starting values make this the range 1 to 1.
  range->flag = 1;
  range->n_user = first;
  range->n_user_end = last;
  return get_checked_line(e, "End of save", 0, 1, 1, 1);
}

}  // namespace kaldera
