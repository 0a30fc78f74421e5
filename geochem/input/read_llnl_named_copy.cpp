// LLNL_AQUEOUS_MODEL_PARAMETERS, NAMED_EXPRESSIONS and COPY.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/keywords.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Readers for three input blocks; all three return 1 even after reporting errors, so bad input
// shows only through the messages. The two option blocks loop on get_option until a keyword or the
// end of the text, and use this helper to cut out what follows the option name, empty when nothing
// does. One fills numeric lists in e.settings.llnl and checks their sizes when the block ends; the
// other applies options to the expression named last. COPY is a single line that becomes a request
// in e.entities.copy_requests, filed by entity kind.
std::string rest_of_line(const Engine& e, std::size_t next) {
  const std::string& line = e.line_reader.input_line;
  return next < line.size() ? line.substr(next) : std::string();
}

}  // namespace

// The variables opt and next live outside the loop because read_repeated_value_lines can read
// ahead: when it meets the next option line it hands that line back through them, and the loop
// must act on it before reading another.
int read_llnl_aqueous_model_block(Engine& e) {
  static constexpr const char* opt_list[] = {
      "temperatures",   "temperature", "temp", "adh",   "debye_huckel_a", "dh_a",      "bdh",
      "debye_huckel_b", "dh_b",        "bdot", "b_dot", "c_co2",          "co2_coefs",
  };
  constexpr int count_opt_list = 13;
  llnl_parameters& p = e.settings.llnl;

  std::size_t next = 0;
  int opt = get_option(e, opt_list, count_opt_list, &next);
  for (;;) {
    if (opt == option_end_of_text || opt == option_keyword) break;
    std::vector<double>* list = nullptr;
    // These ranges are positions in opt_list, grouped by synonym: 0 to 2 are temperatures, 6 to 8
    // are bdh, debye_huckel_b and dh_b. Inserting a name shifts every range after it, and
    // count_opt_list must follow.
    if (opt >= 0 && opt <= 2)
      list = &p.temperatures;
    else if (opt >= 3 && opt <= 5)
      list = &p.dh_a;
    else if (opt >= 6 && opt <= 8)
      list = &p.dh_b;
    else if (opt >= 9 && opt <= 10)
      list = &p.bdot;
    else if (opt >= 11 && opt <= 12)
      list = &p.co2_coefs;
    // Plain data lines and unknown options both end here, since neither selects a list.
    if (list == nullptr) {
      input_error_with_line(e, "Unknown input in LLNL_AQUEOUS_MODEL_PARAMETERS keyword.");
      opt = get_option(e, opt_list, count_opt_list, &next);
      continue;
    }
    // Repeating an option replaces its earlier values instead of extending them.
    list->clear();
    // A word that is no number ends the list; the rest of its line is ignored.
    if (read_repeated_value_lines(e, rest_of_line(e, next), *list, opt_list, count_opt_list, &opt,
                                  &next) == 0) {
      // A zero return means no following option was handed back, so the next line is fetched here;
      // without this the loop would handle the same option again.
      opt = get_option(e, opt_list, count_opt_list, &next);
    }
  }

  // The number of temperatures is the reference the other three lists are held to. The checks wait
  // for the end of the block because the options may come in any order.
  const std::size_t n = p.temperatures.size();
  if (n == 0 || p.dh_a.size() != n || p.dh_b.size() != n || p.bdot.size() != n) {
    input_error(e,
                "Must define equal number (>0) of temperatures, dh_a, dh_b, and bdot parameters\n"
                "in LLNL_AQUEOUS_MODEL");
  }
  if (p.co2_coefs.size() != 5) {
    input_error(e, "Must define 5 CO2 activity coefficient parameters in LLNL_AQUEOUS_MODEL");
  }
  // Starting at 1 keeps i - 1 valid and skips the loop for an empty list. Each descending
  // neighbour pair gets its own message: 0, 60, 25, 10 gives two.
  for (std::size_t i = 1; i < n; ++i) {
    if (p.temperatures[i - 1] > p.temperatures[i]) {
      input_error(e, "Temperatures must be in ascending order in LLNL_AQUEOUS_MODEL");
    }
  }
  return 1;
}

// A data line names an expression and makes it current; the option lines after it modify that one
// until another name arrives.
int read_named_expressions_block(Engine& e) {
  static constexpr const char* opt_list[] = {
      "log_k", "logk", "delta_h",      "deltah",   "analytical_expression",
      "a_e",   "ae",   "ln_alpha1000", "add_logk", "add_log_k",
  };
  constexpr int count_opt_list = 10;
  logk* current = nullptr;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, opt_list, count_opt_list, &next);
    if (opt == option_end_of_text || opt == option_keyword) return 1;
    if (opt == option_unknown) {
      input_error_with_line(e, "Unknown input in NAMED_EXPRESSIONS keyword.");
      continue;
    }
    if (opt == option_data) {
      cursor c{e.line_reader.input_line, 0};
      std::string name;
      copy_next_word(name, c, nullptr);
      if (name.size() > static_cast<std::size_t>(max_name_length)) {
        input_error(e, "Name of a NAMED_EXPRESSION longer than 255 characters.");
        // With current cleared, the options that belong to the refused name are reported below
        // instead of changing the expression before it.
        current = nullptr;
        continue;
      }
      current = logk_store(e, name, 1);
      continue;
    }
    if (current == nullptr) {
      input_error(e, korva::cformat("No reaction defined before option, %s.", opt_list[opt]));
      continue;
    }
    const std::string rest = rest_of_line(e, next);
    switch (opt) {
      case 0:
      case 1:
        read_log_k_option(e, rest, current->log_k);
        break;
      case 2:
      case 3:
        read_delta_h_option(e, rest, current->log_k, &current->delta_h_units);
        break;
      case 4:
      case 5:
      case 6:
        read_analytical_expression_option(e, rest, current->log_k);
        break;
      case 7: {
        bool defined = false;
        // Has to look before the new values are read, as they go into the same array. Entries from
        // index 2 up hold the analytical expression; the first two are left out of both this test
        // and the scaling.
        for (int i = 2; i < log_k_count; ++i) defined = defined || current->log_k[i] != 0.0;
        if (defined) {
          report_warning(
              e, korva::cformat(
                     "Analytical expression previously defined for %s in NAMED_EXPRESSIONS\n"
                     "Analytical expression will be overwritten.",
                     current->name != nullptr ? current->name->c_str() : ""));
        }
        // Coefficients of 1000 ln(alpha) become coefficients of log K.
        if (read_analytical_expression_option(e, rest, current->log_k) == 1) {
          // Since log K = ln(alpha) / ln(10), a coefficient of 1000 ln(alpha) is divided by 1000 *
          // 2.302585, so 2302.585 becomes 1. Only a successful read is scaled; otherwise the
          // values already in the array would be divided.
          const double scale = 1000.0 * std::log(10.0);
          for (int i = 2; i < log_k_count; ++i) current->log_k[i] /= scale;
        }
        break;
      }
      case 8:
      case 9:
        read_add_logk_option(e, rest, current->added_expressions);
        break;
      default:
        break;
    }
    // Placed after the switch so that ln_alpha1000 coefficients are already scaled when they are
    // saved. The add_logk options change added_expressions and not log_k, so they need no save.
    if (opt != 8 && opt != 9) logk_save_coefficients(current);
  }
}

// Parses "COPY entity source target", where target is n or n-m. The request is appended only after
// every field has passed its check.
int read_copy_block(Engine& e) {
  static constexpr const char* accepted =
      "Expecting keyword solution, mix, kinetics, reaction, reaction_temperature, "
      "equilibrium_phases, exchange, surface, gas_phase, or solid_solutions.";
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string word;
  copy_next_word(word, c, nullptr);  // COPY

  // Every exit goes through here to read the line after COPY, so an accepted and a rejected COPY
  // leave the reader at the same place.
  auto finish = [&e]() {
    get_checked_line(e, "Reading COPY", 0, 1, 1, 1);
    return 1;
  };

  copy_next_word(word, c, nullptr);
  const std::string entity = to_lower(word);
  int kind = -1;
  // The case numbers are positions in keyword_names, so reordering that table changes what COPY
  // accepts. Several positions may share one kind. A keyword without a case leaves kind at -1 and
  // is refused just like an unknown word.
  for (int k = 0; k < keyword_count; ++k) {
    if (entity != keyword_names[k]) continue;
    switch (k) {
      case 4:
        kind = copy_kind_solution;
        break;
      case 6:
      case 26:
      case 27:
      case 28:
      case 29:
        kind = copy_kind_pp_assemblage;
        break;
      case 7:
        kind = copy_kind_irrev;
        break;
      case 8:
        kind = copy_kind_mix;
        break;
      case 13:
        kind = copy_kind_exchange;
        break;
      case 16:
        kind = copy_kind_surface;
        break;
      case 17:
        kind = copy_kind_temperature;
        break;
      case 19:
        kind = copy_kind_gas_phase;
        break;
      case 33:
        kind = copy_kind_kinetics;
        break;
      case 40:
      case 41:
        kind = copy_kind_s_s_assemblage;
        break;
      default:
        break;
    }
    break;
  }
  if (kind < 0) {
    input_error_with_line(e, accepted);
    return finish();
  }

  int source = 0;
  if (copy_next_word(word, c, nullptr) != word_number ||
      korva::scan_fields(word, "%d", &source) != 1 || source < 0) {
    input_error_with_line(e, "Source index number must be a positive integer.");
    return finish();
  }
  // A word such as 1-3 passes the scan above as 1, so the dash has to be looked for separately.
  // Negative numbers were already refused by the sign test.
  if (word.find('-') != std::string::npos) {
    input_error_with_line(e, "COPY does not accept a range of numbers for source index");
    return finish();
  }

  int first = 0;
  int last = 0;
  // A leading dash is refused before any dash is blanked out; otherwise -3 would be read as 3.
  bool target_ok = copy_next_word(word, c, nullptr) == word_number && word[0] != '-';
  if (target_ok) {
    const std::size_t dash = word.find('-');
    // Without the blank, "%d%d" would read 5-8 as 5 and -8; with it the scan gives 5 and 8.
    if (dash != std::string::npos) word[dash] = ' ';
    const int n = korva::scan_fields(word, "%d%d", &first, &last);
    // A range end that is written but cannot be held must not shrink the range to n.
    const bool end_unreadable = n == 1 && dash != std::string::npos && dash + 1 < word.size() &&
                                std::isdigit(static_cast<unsigned char>(word[dash + 1])) != 0;
    if (n < 1 || first < 0 || end_unreadable)
      target_ok = false;
    else if (n == 1)
      last = first;
  }
  if (!target_ok) {
    input_error_with_line(e, "Target index number must be a positive integer.");
    return finish();
  }
  if (last < first) {
    input_error_with_line(
        e, korva::cformat("Target range %d-%d runs backwards; expected n-m with n <= m.", first,
                          last));
    return finish();
  }
  // A single target is stored as a range of one: 7 gives first and last both 7.
  copy_request_append(e, e.entities.copy_requests[kind], source, first, last);
  return finish();
}

}  // namespace kaldera
