// SOLUTION_SPECIES: aqueous species by their association reactions, with log K data and
// activity-coefficient parameters. The equations are checked after the read.
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

const char* const species_options[] = {"no_check",
                                       "check",
                                       "gamma",
                                       "mb",
                                       "mass_balance",
                                       "log_k",
                                       "logk",
                                       "delta_h",
                                       "deltah",
                                       "analytical_expression",
                                       "a_e",
                                       "ae",
                                       "mole_balance",
                                       "llnl_gamma",
                                       "co2_llnl_gamma",
                                       "activity_water",
                                       "add_logk",
                                       "add_log_k",
                                       "add_constant",
                                       "dw"};
constexpr int species_option_count =
    static_cast<int>(sizeof(species_options) / sizeof(species_options[0]));

enum species_option : int {
  opt_no_check = 0,
  opt_check,
  opt_gamma,
  opt_mb,
  opt_mass_balance,
  opt_log_k,
  opt_logk,
  opt_delta_h,
  opt_deltah,
  opt_analytical_expression,
  opt_a_e,
  opt_ae,
  opt_mole_balance,
  opt_llnl_gamma,
  opt_co2_llnl_gamma,
  opt_activity_water,
  opt_add_logk,
  opt_add_log_k,
  opt_add_constant,
  opt_dw
};

// The association reaction of a data line; the defined species, or nullptr.
species* read_species_equation(Engine& e) {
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
  s->mole_balance_elements.clear();
  s->mole_balance_formula = nullptr;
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
  s->activity_a = 0.0;
  if (std::fabs(s->charge) <= 1e-9) {
    s->activity_b = 0.1;
    s->activity_model = 0;
  } else {
    s->activity_b = 0.0;
    s->activity_model = 1;
  }
  const std::string& name = *s->name;
  s->species_type = 0;
  if (name == "H+") {
    s->species_type = 1;
    e.db.species_hydrogen_ion = s;
  } else if (name == "H3O+") {
    s->species_type = 1;
    e.db.species_hydronium = s;
  } else if (name == "e-") {
    s->species_type = 3;
    s->activity_model = 3;
    e.db.species_electron = s;
  } else if (name == "H2O") {
    s->species_type = 2;
    s->activity_model = 3;
    e.db.species_water = s;
  } else if (name.find("(s)") != std::string::npos) {
    s->species_type = 4;
  } else if (name == "H2") {
    e.db.species_h2_aq = s;
  } else if (name == "O2") {
    e.db.species_o2_aq = s;
  }
  return s;
}

void read_mole_balance(Engine& e, species* s, std::string_view rest) {
  cursor c{rest, 0};
  std::string formula;
  int length = 0;
  copy_next_word(formula, c, &length);
  s->mole_balance_formula = string_intern(e, formula);
  s->mole_balance_elements.clear();
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor f{*s->mole_balance_formula, 0};
  get_secondary_in_species(e, f, 1.0);
  s->mole_balance_elements = elt_list_copy_combined(e);
}

}  // namespace

int read_solution_species_block(Engine& e) {
  species* current = nullptr;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, species_options, species_option_count, &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    if (opt == option_unknown) {
      input_error(e, "Unknown input in SPECIES keyword.");
      report_error(e, e.line_reader.raw_input_line, 0);
      continue;
    }
    if (opt == option_data) {
      current = read_species_equation(e);
      continue;
    }
    if (current == nullptr) {
      input_error(e,
                  std::string("No reaction defined before option, ") + species_options[opt] + ".");
      continue;
    }
    const std::string& line = e.line_reader.input_line;
    const std::string_view rest =
        next < line.size() ? std::string_view(line).substr(next) : std::string_view();
    species* s = current;
    switch (opt) {
      case opt_no_check:
        s->check_equation = 0;
        break;
      case opt_check:
        s->check_equation = 1;
        break;
      case opt_gamma: {
        s->activity_model = 2;
        double a = s->activity_a;
        double b = s->activity_b;
        const int n = korva::scan_fields(rest, "%lf%lf", &a, &b);
        if (n >= 1 && std::isfinite(a)) s->activity_a = a;
        if (n >= 2 && std::isfinite(b)) s->activity_b = b;
        if (n < 2) report_warning(e, "Expecting 2 activity-coefficient parameters, a and b.");
        break;
      }
      case opt_mb:
      case opt_mass_balance:
      case opt_mole_balance:
        read_mole_balance(e, s, rest);
        break;
      case opt_log_k:
      case opt_logk:
        read_log_k_option(e, rest, s->log_k_data);
        break;
      case opt_delta_h:
      case opt_deltah:
        read_delta_h_option(e, rest, s->log_k_data, &s->delta_h_units);
        break;
      case opt_analytical_expression:
      case opt_a_e:
      case opt_ae:
        read_analytical_expression_option(e, rest, s->log_k_data);
        break;
      case opt_llnl_gamma: {
        s->activity_model = 7;
        double a = 0.0;
        if (read_real(rest, a))
          s->activity_a = a;
        else
          report_warning(e, "Expecting activity-coefficient parameter, a.");
        break;
      }
      case opt_co2_llnl_gamma:
        s->activity_model = 8;
        break;
      case opt_activity_water:
        s->activity_model = 9;
        break;
      case opt_add_logk:
      case opt_add_log_k:
        read_add_logk_option(e, rest, s->added_expressions);
        break;
      case opt_add_constant:
        read_add_constant_option(e, rest, s->added_expressions);
        break;
      case opt_dw: {
        double dw = 0.0;
        if (read_real(rest, dw)) s->diffusion_coefficient = dw;
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace kaldera
