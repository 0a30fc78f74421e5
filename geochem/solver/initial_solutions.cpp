// The initial-solution driver, the speciation of a solution in a reaction state, and the
// saver that turns the result of a calculation back into a solution record.
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/isotopes.h"
#include "geochem/solver/pitzer.h"
#include "geochem/solver/selected_output.h"
#include "geochem/solver/surface_model.h"
#include "geochem/solver/use_set_aside.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

int species_of(const Engine& e, const species* s) {
  const auto it = e.solver.model.species_index.find(s);
  return it == e.solver.model.species_index.end() ? -1 : it->second;
}

bool site_master(const master* x) {
  return x->s != nullptr && x->s->species_type >= 5;
}

// Stores s under its user number: replaces the record of that number or appends it.
void store_solution(Engine& e, std::unique_ptr<solution> s) {
  int index = -999;
  const int n = s->user_number;
  if (find_solution(e, n, &index, 0) != nullptr && index >= 0) {
    e.entities.solutions[static_cast<std::size_t>(index)] = std::move(s);
    return;
  }
  auto& table = e.entities.solutions;
  const bool out_of_order = !table.empty() && n < table.back()->user_number;
  solution_table_append(e, std::move(s));
  if (out_of_order) sort_solutions(e);
}

}  // namespace

int save_solution_from_unknowns(Engine& e, int n_user) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  // A record of that number is refilled in place: its lists keep their storage, and
  // whatever points to it (the solution in use) still points to the saved solution.
  std::unique_ptr<solution> fresh;
  solution* s = find_solution(e, n_user, nullptr, 0);
  if (s != nullptr) {
    renew_solution(e, *s);
  } else {
    fresh = new_solution(e);
    s = fresh.get();
  }
  s->new_definition = 0;
  s->user_number = n_user;
  s->user_number_end = n_user;
  s->description = m.description;
  s->tc = m.tc;
  s->ph = m.model_ph;
  s->pe = m.model_pe;
  s->mu = m.ionic_strength;
  s->ah2o = m.water_activity;
  s->density = m.density;
  s->total_h = m.total_hydrogen;
  s->total_o = m.total_oxygen;
  s->cb = m.charge_balance;
  s->mass_water = m.mass_water_aq;
  s->total_alkalinity = m.total_alkalinity;
  s->units = e.entities.default_units != nullptr ? e.entities.default_units
                                                 : string_intern(e, "Mol/kgw");
  s->default_redox = 0;
  s->totals.clear();
  s->master_activities.clear();
  const double* la = m.arena.la();
  for (const auto& x : db.masters) {
    if (site_master(x.get()) || x->s == db.species_hydrogen_ion || x->s == db.species_water)
      continue;
    const std::size_t k = static_cast<std::size_t>(x->number);
    if (x->in != 0) {
      const int si = species_of(e, x->s);
      if (si >= 0) s->master_activities.push_back(master_activity{x->elt->name, la[si]});
    }
    if (m.master_total[k] > 1e-25) {
      concentration_entry c;
      c.description = x->elt->name;
      c.moles = m.master_total[k];
      c.input_conc = m.master_total[k];
      c.units = s->units;
      c.phase_si = 0.0;
      c.n_pe = 0;
      c.gfw = 0.0;
      s->totals.push_back(c);
    } else {
      m.master_total[k] = 0.0;
      m.master_total_primary[k] = 0.0;
    }
  }
  add_isotope_totals(e, *s);
  s->totals.emplace_back();
  s->master_activities.push_back(master_activity{});
  if (e.solver.pitzer.pitzer_model_on != 0) {
    // The next calculation starts from these coefficients.
    const double* lg = m.arena.lg();
    for (const model_species_props& p : m.model_species) {
      if (p.type == 5 || p.type == 6 || lg[p.s] == 0.0) continue;
      s->species_gammas.push_back(
          master_activity{db.species_list[static_cast<std::size_t>(p.s)]->name, lg[p.s]});
    }
  }
  if (fresh) store_solution(e, std::move(fresh));
  return 1;
}

int solve_with_diagonal_scale_retry(Engine& e) {
  set_initial_guesses(e, 1);
  int converged = solve_equilibrium_model(e);
  if (converged == 0 && e.settings.knobs.diagonal_scale == 0) {
    e.settings.knobs.diagonal_scale = 1;
    set_initial_guesses(e, 1);
    converged = solve_equilibrium_model(e);
    e.settings.knobs.diagonal_scale = 0;
  }
  return converged;
}

int run_initial_solutions(Engine& e, int print, const std::vector<int>* only) {
  ModelState& m = e.solver.model;
  e.settings.calculation_state = 1;
  const UseSetAside aside(e);
  m.diffuse_layer_in_model = 0;
  bool first = true;
  RecordWalk<solution> walk(e.entities.solutions, only);
  for (solution* sol; (sol = walk.next()) != nullptr;) {
    if (sol->new_definition != 1) continue;
    const int n_user = sol->user_number;
    const int n_end = sol->user_number_end;
    if (print == 1) {
      if (first) print_boxed_title(e, "Beginning of initial solution calculations.", 1);
      print_boxed_title(
          e, korva::cformat("Initial solution %d.\t%.350s", n_user, sol->description.c_str()), 0);
    }
    first = false;
    e.solver.isotopes.isotope_totals_active = 0;
    e.status.solution_in_use = n_user;
    m.use_solution = sol;
    prep_model(e);
    update_log_k_for_temperature(e, sol->tc);
    const int converged = solve_with_diagonal_scale_retry(e);
    const int checked = report_unconverged_equations(e);
    if (converged == 0 || checked == 0) {
      // Nothing of a failed calculation is printed or saved; the next solution is still
      // calculated and the run ends with the failure counted.
      ++m.failed_calculations;
      ++e.messages.input_error_count;
      report_error(e, "Model failed to converge for initial solution.", 0);
      sol->new_definition = 0;
      continue;
    }
    sum_species_totals(e);
    calculate_solution_isotope_moles(e, sol);
    punch_selected_output(e);
    print_all_results(e);
    save_solution_from_unknowns(e, n_user);
    // The saved record replaced the one sol pointed to.
    for (int k = n_user + 1; k <= n_end; ++k) duplicate_solution(e, n_user, k);
  }
  return 1;
}

int speciate_solution_reaction(Engine& e, solution* sol) {
  const UseSetAside aside(e);
  return speciate_solution_with_entities(e, sol);
}

int speciate_solution_with_entities(Engine& e, solution* sol) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  if (e.settings.calculation_state < 5) e.settings.calculation_state = 5;
  const std::size_t nm = db.masters.size();
  m.master_total.resize(nm, 0.0);
  m.master_total_primary.resize(nm, 0.0);
  std::fill(m.master_total.begin(), m.master_total.end(), 0.0);
  // Totals route to the primary master of their element; the positions are looked up by
  // name only when the names differ from the last solution's.
  bool same = m.total_names.size() + 1 == sol->totals.size();
  for (std::size_t k = 0; same && k < m.total_names.size(); ++k)
    same = m.total_names[k] == sol->totals[k].description;
  if (!same) {
    m.total_names.clear();
    m.total_masters.clear();
    for (const concentration_entry& c : sol->totals) {
      if (c.description == nullptr) break;
      const master* x = find_master(e, *c.description);
      const master* p = x != nullptr && x->elt != nullptr ? x->elt->primary : nullptr;
      // Hydrogen and oxygen count in the solution's total H and total O already.
      if (p != nullptr && (p->s == db.species_hydrogen_ion || p->s == db.species_water))
        p = nullptr;
      m.total_names.push_back(c.description);
      m.total_masters.push_back(p != nullptr ? p->number : -1);
    }
  }
  for (std::size_t k = 0; k < m.total_masters.size(); ++k)
    if (m.total_masters[k] >= 0)
      m.master_total[static_cast<std::size_t>(m.total_masters[k])] += sol->totals[k].moles;
  // The work solution of the system: one total per primary master.
  solution& w = m.work_solution;
  w.new_definition = 0;
  w.user_number = w.user_number_end = -1;
  w.description = sol->description;
  w.tc = sol->tc;
  w.ph = sol->ph;
  w.pe = sol->pe;
  w.mu = sol->mu;
  w.ah2o = sol->ah2o;
  w.density = sol->density;
  w.total_h = sol->total_h;
  w.total_o = sol->total_o;
  w.cb = sol->cb;
  w.mass_water = sol->mass_water;
  w.units = sol->units;
  if (w.redox_list.empty()) w.redox_list = new_redox_list(e);
  w.default_redox = 0;
  w.totals.clear();
  for (const auto& x : db.masters) {
    const double t = m.master_total[static_cast<std::size_t>(x->number)];
    if (!(t > 1e-25)) continue;
    concentration_entry c;
    c.description = x->elt->name;
    c.moles = c.input_conc = t;
    c.units = w.units;
    c.n_pe = 0;
    w.totals.push_back(c);
  }
  w.totals.emplace_back();
  return solve_reaction_model(e, &w, sol);
}

int solve_reaction_model(Engine& e, solution* w, const solution* sol) {
  ModelState& m = e.solver.model;
  m.use_solution = w;
  m.tc = sol->tc;
  prep_model(e);
  // The positions are kept while the same names come in the same order, no more, no fewer.
  std::size_t given = 0;
  while (given < sol->master_activities.size() &&
         sol->master_activities[given].description != nullptr)
    ++given;
  bool known = m.model_unchanged != 0 && m.activity_names.size() == given;
  for (std::size_t k = 0; known && k < m.activity_names.size(); ++k)
    known = m.activity_names[k] == sol->master_activities[k].description;
  if (!known) {
    m.activity_names.clear();
    m.activity_species.clear();
    for (const master_activity& a : sol->master_activities) {
      if (a.description == nullptr) break;
      const master* x = find_master(e, *a.description);
      m.activity_names.push_back(a.description);
      m.activity_species.push_back(x != nullptr ? species_of(e, x->s) : -1);
    }
  }
  double* la = m.arena.la();
  for (std::size_t k = 0; k < m.activity_species.size(); ++k)
    if (m.activity_species[k] >= 0) la[m.activity_species[k]] = sol->master_activities[k].la;
  if (e.solver.pitzer.pitzer_model_on != 0) pitzer_add_solution_gammas(e, sol, 1.0, 1);
  update_log_k_for_temperature(e, sol->tc);
  int converged = 0;
  if (m.diffuse_layer_in_model != 0) {
    // A surface with a diffuse layer alternates layer and model solutions.
    converged = surface_model_prepared(e);
  } else {
    set_initial_guesses(e, 0);
    converged = solve_equilibrium_model(e);
  }
  if (converged == 1) sum_species_totals(e);
  return converged;
}

}  // namespace kaldera
