// Association reactions and the options the three species keywords share.
#include "geochem/input/species_reader.h"

#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/options.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Turns the lines of a species keyword block into stored species. A data line is parsed as a
// reaction whose first token is the species being defined; an option line is matched by its index
// in the option list, and one dispatcher then changes the current species in place. Mole-balance
// formulas are expanded through the engine's shared work list, which has to be emptied before each
// use. An equation that is rejected, by the parser or by the keyword's own finishing function,
// leaves no current species, so options after it are reported and not applied to the species
// before it.
void read_mole_balance(Engine& e, species* s, std::string_view rest) {
  cursor c{rest, 0};
  std::string formula;
  int length = 0;
  copy_next_word(formula, c, &length);
  s->mole_balance_formula = string_intern(e, formula);
  s->mole_balance_elements.clear();
  // The element parser adds to the shared work list, so entries left by an earlier formula would
  // be combined into this one.
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor f{*s->mole_balance_formula, 0};
  get_secondary_in_species(e, f, 1.0);
  s->mole_balance_elements = elt_list_copy_combined(e);
}

// The five CD-MUSIC numbers (charges of planes 0, 1, 2, the fraction f and the central
// charge) and the plane charges they give.
void read_cd_music(species* s, std::string_view rest) {
  cursor c{rest, 0};
  std::string word;
  int length = 0;
  for (int i = 0; i < 5; ++i) {
    if (copy_next_word(word, c, &length) == word_empty) break;
    // Only a digit, a minus sign or a point may begin a number, so a word such as +1 ends the
    // reading. The slots after it keep their values and still enter the plane charges.
    const bool number =
        !word.empty() && ((word[0] >= '0' && word[0] <= '9') || word[0] == '-' || word[0] == '.');
    if (!number || !read_real(word, s->cd_music[i])) break;
  }
  const double* v = s->cd_music;
  // The central charge v[4] is divided between planes 0 and 1 by the fraction v[3]. Input 1 -1 0
  // 0.25 4 gives 1 + 0.25*4 = 2, -1 + 0.75*4 = 2 and 0.
  s->plane_charges[0] = v[0] + v[3] * v[4];
  s->plane_charges[1] = v[1] + (1.0 - v[3]) * v[4];
  s->plane_charges[2] = v[2];
}

void read_gamma(Engine& e, species* s, std::string_view rest, bool exchange) {
  if (exchange)
    s->exchange_activity_model = 2;
  else
    s->activity_model = 2;
  double a = s->activity_a;
  double b = s->activity_b;
  const int n = korva::scan_fields(rest, "%lf%lf", &a, &b);
  // A missing or non-finite number keeps the stored value; with one number, a changes, b stays and
  // the warning is given.
  if (n >= 1 && std::isfinite(a)) s->activity_a = a;
  if (n >= 2 && std::isfinite(b)) s->activity_b = b;
  if (n < 2) report_warning(e, "Expecting 2 activity-coefficient parameters, a and b.");
  // Exchange species without parameters fall back to the Davies form.
  if (exchange && s->activity_a == 0.0 && s->activity_b == 0.0) {
    // The same pair the davies option stores. The test looks at stored values, so zeros given
    // explicitly for both also arrive here and replace the model 2 set above.
    s->activity_b = 99.9;
    s->exchange_activity_model = 1;
  }
}

// exchange decides which model field gamma and llnl_gamma write; the davies, CO2 and water cases
// each write a fixed field whatever its value.
void apply_option(Engine& e, species* s, species_option kind, std::string_view rest,
                  bool exchange) {
  switch (kind) {
    case species_option::no_check:
      s->check_equation = 0;
      break;
    case species_option::check:
      s->check_equation = 1;
      break;
    case species_option::gamma:
      read_gamma(e, s, rest, exchange);
      break;
    case species_option::mole_balance:
      read_mole_balance(e, s, rest);
      break;
    case species_option::log_k:
      read_log_k_option(e, rest, s->log_k_data);
      break;
    case species_option::delta_h:
      read_delta_h_option(e, rest, s->log_k_data, &s->delta_h_units);
      break;
    case species_option::analytical_expression:
      read_analytical_expression_option(e, rest, s->log_k_data);
      break;
    case species_option::llnl_gamma: {
      if (exchange)
        s->exchange_activity_model = 7;
      else
        s->activity_model = 7;
      double a = 0.0;
      if (read_real(rest, a))
        s->activity_a = a;
      else
        report_warning(e, "Expecting activity-coefficient parameter, a.");
      break;
    }
    case species_option::co2_llnl_gamma:
      s->activity_model = 8;
      break;
    case species_option::activity_water:
      s->activity_model = 9;
      break;
    case species_option::add_logk:
      read_add_logk_option(e, rest, s->added_expressions);
      break;
    case species_option::add_constant:
      read_add_constant_option(e, rest, s->added_expressions);
      break;
    case species_option::dw: {
      double dw = 0.0;
      if (read_real(rest, dw)) s->diffusion_coefficient = dw;
      break;
    }
    case species_option::davies:
      s->activity_a = 0.0;
      s->activity_b = 99.9;
      s->exchange_activity_model = 1;
      break;
    case species_option::offset: {
      double offset = 0.0;
      if (!read_real(rest, offset)) input_error(e, "No offset for log K given", 1);
      // Added, not assigned, so repeated lines accumulate: 1.5 and then -0.5 raise the value by
      // 1.0.
      s->log_k_data[0] += offset;
      break;
    }
    case species_option::cd_music:
      read_cd_music(s, rest);
      break;
  }
}

}  // namespace

species* read_species_reaction(Engine& e) {
  std::string equation = e.line_reader.input_line;
  elt_list_vector elements;
  if (parse_equation(e, equation, elements, 1) == 0) {
    ++e.messages.parse_error_count;
    report_error(e, "Parsing equation.", 0);
    report_error(e, e.line_reader.raw_input_line, 0);
    return nullptr;
  }
  work_reaction_state& t = e.work.trxn;
  for (int i = 0; i < t.count; ++i) {
    work_token& w = t.token[static_cast<std::size_t>(i)];
    w.s = species_store(e, *w.name, w.z, i == 0 ? 1 : 0);
  }
  // A token replaced after an earlier token found it still names the same record.
  species* s = t.token[0].s;
  for (double& k : t.logk) k = 0.0;
  s->elements = std::move(elements);
  // The record may already exist from an earlier definition, whose mole balance must not survive
  // the new equation.
  s->mole_balance_elements.clear();
  s->mole_balance_formula = nullptr;
  // Elements absent from the list are not visited below, so the counts need this reset. HCO3-
  // gives carbon 1, hydrogen 1 and oxygen 3.
  s->carbon = s->hydrogen = s->oxygen = 0.0;
  for (const elt_list& entry : s->elements) {
    if (entry.elt == nullptr) break;
    const std::string& name = *entry.elt->name;
    if (name == "C")
      s->carbon = entry.coef;
    else if (name == "H")
      s->hydrogen = entry.coef;
    else if (name == "O")
      s->oxygen = entry.coef;
  }
  s->rxn = new_reaction(0);
  work_reaction_to_reaction(e, *s->rxn);
  return s;
}

int read_species_block(Engine& e, const species_block_kind& kind) {
  std::vector<const char*> names;
  names.reserve(kind.options.size());
  // Kept in the order of kind.options, so the index get_option returns selects both the name and
  // the kind.
  for (const species_option_name& o : kind.options) names.push_back(o.name);
  species* current = nullptr;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, names.data(), static_cast<int>(names.size()), &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    if (opt == option_unknown) {
      // An unrecognized line leaves current alone; later options still go to the same species.
      input_error_with_line(e, kind.unknown_input);
      continue;
    }
    if (opt == option_data) {
      current = read_species_reaction(e);
      if (current != nullptr) current = kind.finish_equation(e, current);
      continue;
    }
    if (current == nullptr) {
      input_error(e, std::string("No reaction defined before option, ") + names[opt] + ".");
      continue;
    }
    const std::string line = e.line_reader.input_line;
    // rest is a view into line, which must therefore outlive the call below. The bound check gives
    // an empty view when nothing follows the option name.
    const std::string_view rest =
        next < line.size() ? std::string_view(line).substr(next) : std::string_view();
    apply_option(e, current, kind.options[static_cast<std::size_t>(opt)].kind, rest,
                 kind.exchange_gammas);
  }
}

}  // namespace kaldera
