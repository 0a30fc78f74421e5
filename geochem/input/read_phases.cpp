// PHASES: minerals and gases by their dissolution reactions, a name line followed by an
// equation line, with log K options on the phase last defined.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"

namespace kaldera {

namespace {

const char* const phase_options[] = {
    "no_check", "check", "log_k",    "logk",      "delta_h",     "deltah", "analytical_expression",
    "a_e",      "ae",    "add_logk", "add_log_k", "add_constant"};
constexpr int phase_option_count =
    static_cast<int>(sizeof(phase_options) / sizeof(phase_options[0]));

bool has_state_tag(const std::string& name) {
  for (const char* tag : {"(s)", "(g)", "(S)", "(G)"})
    if (name.find(tag) != std::string::npos) return true;
  return false;
}

// Reads the equation line that follows a name line. Returns the phase, nullptr after a
// parse error, and sets ended when a keyword line or the end of the text came instead.
phase* read_phase_equation(Engine& e, const std::string& name, int* ended) {
  *ended = 0;
  const int line_class = get_checked_line(e, "Phase equation", 0, 1, 1, 1);
  if (line_class == line_end_of_input || line_class == line_keyword) {
    *ended = line_class;
    return nullptr;
  }
  std::string equation = e.line_reader.input_line;
  elt_list_vector elements;
  if (parse_equation(e, equation, elements, 0) == 0) {
    ++e.messages.parse_error_count;
    report_error(e, "Parsing equation.", 0);
    report_error(e, e.line_reader.raw_input_line, 0);
    return nullptr;
  }
  phase* p = phase_store(e, name);
  work_reaction_state& t = e.work.trxn;
  std::string formula = *t.token[0].name;
  for (const char* tag : {"(g)", "(s)", "(G)", "(S)"}) replace_first(tag, "", formula);
  p->formula = string_intern(e, formula);
  for (int i = 1; i < t.count; ++i) {
    work_token& w = t.token[static_cast<std::size_t>(i)];
    std::string token = *w.name;
    if (has_state_tag(token)) {
      w.s = nullptr;  // another phase or a gas, rewritten by the preparation
      continue;
    }
    replace_first("(aq)", "", token);
    replace_first("(AQ)", "", token);
    // Liquid water in either case is the species H2O.
    if (replace_first("H2O(l)", "H2O", token) == 0) replace_first("H2O(L)", "H2O", token);
    w.name = string_intern(e, token);
    w.s = species_store(e, token, w.z, 0);
  }
  t.token[0].s = nullptr;
  for (double& k : t.logk) k = 0.0;
  p->elements = std::move(elements);
  p->rxn = new_reaction(0);
  work_reaction_to_reaction(e, *p->rxn);
  p->type = 4;
  return p;
}

}  // namespace

int read_phases_block(Engine& e) {
  phase* current = nullptr;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, phase_options, phase_option_count, &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    if (opt == option_unknown) {
      input_error(e, "Unknown input in PHASES keyword.", 0);
      report_error(e, e.line_reader.raw_input_line, 0);
      continue;
    }
    if (opt == option_data) {
      cursor c{e.line_reader.input_line, 0};
      std::string name;
      int length = 0;
      copy_next_word(name, c, &length);
      if (name.size() > static_cast<std::size_t>(max_name_length)) {
        input_error(e, "Phase name longer than 255 characters, " + name.substr(0, 40) + "...", 0);
        current = nullptr;
        // The equation line that belongs to it is skipped with it.
        const int line_class = get_checked_line(e, "Phase equation", 0, 1, 1, 1);
        if (line_class == line_end_of_input || line_class == line_keyword) return line_class;
        continue;
      }
      int ended = 0;
      current = read_phase_equation(e, name, &ended);
      if (ended != 0) return ended;
      continue;
    }
    if (current == nullptr) continue;  // options need a phase; ignored without one
    const std::string& line = e.line_reader.input_line;
    const std::string_view rest =
        next < line.size() ? std::string_view(line).substr(next) : std::string_view();
    phase* p = current;
    switch (opt) {
      case 0:
        p->check_equation = 0;
        break;
      case 1:
        p->check_equation = 1;
        break;
      case 2:
      case 3:
        read_log_k_option(e, rest, p->log_k_data);
        break;
      case 4:
      case 5:
        read_delta_h_option(e, rest, p->log_k_data, &p->delta_h_units);
        break;
      case 6:
      case 7:
      case 8:
        read_analytical_expression_option(e, rest, p->log_k_data);
        break;
      case 9:
      case 10:
        read_add_logk_option(e, rest, p->added_expressions);
        break;
      case 11:
        read_add_constant_option(e, rest, p->added_expressions);
        break;
      default:
        break;
    }
  }
}

}  // namespace kaldera
