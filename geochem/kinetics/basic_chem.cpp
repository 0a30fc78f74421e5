#include "geochem/kinetics/basic_chem.h"

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_lexer.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

const char* function_name(int kind) {
  for (const basic_command& c : basic_command_table)
    if (c.kind == kind) return c.name;
  return "?";
}

// Functions whose values come from the speciation's working arrays.
[[noreturn]] void needs_model(Engine& e, int kind) {
  std::string name = function_name(kind);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  basic_error(e, "Basic function " + name +
                     " is not built yet: it reads the working values of the speciation.");
}

bool same(const std::string* a, const std::string& b) {
  return a != nullptr && compare_nocase(*a, b) == 0;
}

const kinetics* kinetics_in_use(Engine& e) {
  const use_selection& use = e.settings.use;
  if (use.kinetics_in == 0) return nullptr;
  int index = -999;
  return find_kinetics(e, use.n_kinetics_user, &index);
}

const pp_assemblage* pp_assemblage_in_use(Engine& e) {
  const use_selection& use = e.settings.use;
  if (use.pp_assemblage_in == 0) return nullptr;
  int index = -999;
  return find_pp_assemblage(e, use.n_pp_assemblage_user, &index);
}

const s_s_assemblage* s_s_assemblage_in_use(Engine& e) {
  const use_selection& use = e.settings.use;
  if (use.s_s_assemblage_in == 0) return nullptr;
  int index = -999;
  return find_s_s_assemblage(e, use.n_s_s_assemblage_user, &index);
}

const solid_solution* find_solid_solution(Engine& e, const std::string& name) {
  const s_s_assemblage* a = s_s_assemblage_in_use(e);
  if (a == nullptr) return nullptr;
  for (const solid_solution& s : a->solid_solutions)
    if (same(s.name, name)) return &s;
  return nullptr;
}

}  // namespace

int basic_chemistry_arguments(int kind) {
  switch (kind) {
    case tok_tc:
    case tok_tk:
    case tok_mu:
    case tok_alk:
    case tok_charge_balance:
    case tok_percent_error:
    case tok_osmotic:
    case tok_sc:
      return 0;
    case tok_act:
    case tok_mol:
    case tok_la:
    case tok_lm:
    case tok_sr:
    case tok_si:
    case tok_tot:
    case tok_equi:
    case tok_gas:
    case tok_kin:
    case tok_s_s:
    case tok_misc1:
    case tok_misc2:
    case tok_lk_species:
    case tok_lk_named:
    case tok_lk_phase:
      return 1;
    case tok_edl:
    case tok_surf:
    case tok_sum_species:
    case tok_sum_gas:
    case tok_sum_s_s:
      return 2;
    default:
      return -1;
  }
}

double basic_chemistry_value(Engine& e, int kind, const std::string& name,
                             const std::string* second) {
  switch (kind) {
    case tok_kin:
      return kinetic_reactant_moles(e, name);
    case tok_equi:
      return equilibrium_phase_moles(e, name);
    case tok_s_s:
      return s_s_component_moles(e, name);
    case tok_misc1:
      return s_s_misc1(e, name);
    case tok_misc2:
      return s_s_misc2(e, name);
    case tok_sum_s_s:
      return sum_s_s_element(e, name, second);
    default:
      needs_model(e, kind);
  }
}

double calc_value_of(Engine& e, const std::string& name) {
  for (const auto& c : e.solver.isotopes.calculate_values) {
    if (c == nullptr || !same(c->name, name)) continue;
    if (c->calculated == 0) {
      report_error(e,
                   korva::cformat("Calculated value used before it has been calculated, %s.\n"
                                  "Calculated values are evalutated in the order in which they "
                                  "were defined.",
                                  name.c_str()),
                   0);
      return -9999.999;
    }
    return c->value;
  }
  report_error(e, korva::cformat("CALC_VALUE Basic function, %s not found.", name.c_str()), 0);
  return -9999.999;
}

double kinetic_reactant_moles(Engine& e, const std::string& rate_name) {
  const kinetics* k = kinetics_in_use(e);
  if (k == nullptr) return 0.0;
  for (const kinetic_reactant& r : k->reactants)
    if (same(r.rate_name, rate_name)) return r.m;
  report_warning(e, korva::cformat("No data for rate %s in KINETICS keyword.", rate_name.c_str()));
  return 0.0;
}

double equilibrium_phase_moles(Engine& e, const std::string& phase_name) {
  ModelState& model = e.solver.model;
  for (int i = 0; i < model.count_unknowns; ++i) {
    unknown* u = model.unknowns[static_cast<std::size_t>(i)].get();
    // Pure-phase unknowns of the model hold the current amount.
    if (u == nullptr || u->kind != 18 || u->p == nullptr || !same(u->p->name, phase_name)) continue;
    if (u->moles < 0.0) u->moles = 0.0;
    return u->moles;
  }
  const pp_assemblage* a = pp_assemblage_in_use(e);
  if (a == nullptr) return 0.0;
  for (const pure_phase& p : a->pure_phases)
    if (same(p.name, phase_name)) return p.moles;
  return 0.0;
}

double s_s_component_moles(Engine& e, const std::string& component) {
  const s_s_assemblage* a = s_s_assemblage_in_use(e);
  if (a == nullptr) return 0.0;
  for (const solid_solution& s : a->solid_solutions) {
    for (const solid_solution_component& c : s.comps) {
      if (!same(c.name, component)) continue;
      return s.s_s_in != 0 ? c.moles : 0.0;
    }
  }
  return 0.0;
}

double s_s_misc1(Engine& e, const std::string& name) {
  const solid_solution* s = find_solid_solution(e, name);
  if (s == nullptr) return 0.0;
  return s->miscibility != 0 ? s->xb1 : 1.0;
}

double s_s_misc2(Engine& e, const std::string& name) {
  const solid_solution* s = find_solid_solution(e, name);
  if (s == nullptr) return 0.0;
  return s->miscibility != 0 ? s->xb2 : 1.0;
}

double sum_s_s_element(Engine& e, const std::string& name, const std::string* element_name) {
  const solid_solution* s = find_solid_solution(e, name);
  if (s == nullptr || s->s_s_in == 0) return 0.0;
  double total = 0.0;
  for (const solid_solution_component& c : s->comps) {
    if (element_name == nullptr) {
      total += c.moles;
      continue;
    }
    if (c.phase_ptr == nullptr) continue;
    for (const elt_list& el : c.phase_ptr->elements) {
      if (el.elt == nullptr || el.elt->name == nullptr) break;
      if (*el.elt->name == *element_name) total += c.moles * el.coef;
    }
  }
  return total;
}

double sys_listing(Engine& e, const std::string&, sys_listing_result& out) {
  out = sys_listing_result{};
  needs_model(e, tok_sys);
}

}  // namespace kaldera
