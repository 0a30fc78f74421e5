// Rates of the kinetic reactants and the kinetic reaction they make: the rate programs run
// per reactant, the moles reacted turned into element totals, and the right-hand side and
// Jacobian that the stiff integrator evaluates through them.
#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/kinetics_step.h"
#include "geochem/kinetics/stiff_integrator.h"
#include "platform/cformat.h"

namespace kaldera {

using korva::cformat;

namespace {

// Gives an empty string when the reactant has no rate name, so the error messages can be formatted
// without a null check.
const char* rate_label(const kinetic_reactant& r) {
  return r.rate_name != nullptr ? r.rate_name->c_str() : "";
}

// Parses the formula from its first character and adds its elements, times factor, to the shared
// work list. The parenthesis depth is parser state that outlives a call, so it is reset first.
void add_formula(Engine& e, const std::string& formula, double factor) {
  e.parser.parenthesis_depth = 0;
  cursor c{formula, 0};
  get_elts_in_species(e, c, factor);
}

// Case is ignored. A missing name matches nothing, not even another missing name, so an exchange
// or surface component without a rate stays untied to a reactant without one.
bool same_rate(const std::string* a, const std::string* b) {
  return a != nullptr && b != nullptr && compare_nocase(*a, *b) == 0;
}

}  // namespace

// Reads r.moles as moles reacted and gathers the elements in e.work.elts, which is emptied first
// and combined into k.totals at the end. When nothing has reacted, k.totals is left empty.
int kinetic_moles_to_reaction(Engine& e, kinetics& k) {
  k.totals.clear();
  e.work.elts.count = 0;
  const auto& start = e.kinetics.kinetics_substep_start_moles;
  const use_selection& use = e.settings.use;
  int index = 0;
  const exchange* x =
      use.exchange_in != 0 ? find_exchange(e, use.n_exchange_user, &index) : nullptr;
  surface* s = use.surface_in != 0 ? find_surface(e, use.n_surface_user, &index) : nullptr;
  for (std::size_t j = 0; j < k.reactants.size(); ++j) {
    kinetic_reactant& r = k.reactants[j];
    // No more can react than the substep began with: with 0.002 mol at the start and 0.003 asked,
    // moles becomes 0.002 and m becomes 0. Negative moles, a reactant that grows, pass unchanged.
    if (j < start.size() && r.moles > start[j]) {
      r.moles = start[j];
      r.m = 0.0;
    }
    if (r.moles == 0.0) continue;
    for (const name_coef& entry : r.formula) {
      if (entry.name == nullptr) continue;
      int pi = -1;
      // A formula entry may name a phase, whose stored elements are then used; otherwise the name
      // itself is parsed as a chemical formula.
      const phase* p = find_phase(e, *entry.name, &pi, 0);
      if (p != nullptr) {
        elt_list_add_scaled(e, p->elements, entry.coef * r.moles);
      } else {
        add_formula(e, *entry.name, entry.coef * r.moles);
      }
    }
    if (x != nullptr && x->related_rate != 0) {
      for (const exchange_component& c : x->components) {
        if (!same_rate(c.rate_name, r.rate_name)) continue;
        // The sign is opposite to the reactant's own: with a proportion of 0.1 and 0.002 mol
        // reacted, 0.0002 mol of the component's formula is taken out of the reaction.
        elt_list_add_scaled(e, c.formula_totals, -(r.moles * c.phase_proportion));
      }
    }
    if (s != nullptr && s->related_rate != 0) {
      for (surface_component& c : s->components) {
        if (!same_rate(c.rate_name, r.rate_name)) continue;
        // The test uses r.m, the amount remaining, so m matters here as well as moles. Once it is
        // practically gone, the site total is set to zero outright instead of being lowered
        // through the reaction.
        if (0.9 * c.phase_proportion * r.m < 1e-23) {
          // The sites go with the last of the reactant.
          auto& totals = e.solver.model.master_total;
          if (c.master_ptr != nullptr && c.master_ptr->number >= 0 &&
              c.master_ptr->number < static_cast<int>(totals.size()))
            totals[c.master_ptr->number] = 0.0;
        } else if (c.formula != nullptr) {
          add_formula(e, *c.formula, -(c.phase_proportion * r.moles));
        }
      }
    }
  }
  if (e.work.elts.count > 0) elt_list_copy_combined_into(e, k.totals);
  return 1;
}

// Runs each reactant's program for an interval of step_length and adds the result to r.moles, so
// callers zero the moles beforehand. Returns the index of the first reactant whose rate is not
// finite, or -1 if none was met.
int calc_kinetic_rates(Engine& e, kinetics& k, double step_length) {
  ++e.kinetics.rate_evaluations;
  e.kinetics.rate_time = step_length;
  e.work.elts.count = 0;
  int bad = -1;
  for (std::size_t j = 0; j < k.reactants.size(); ++j) {
    kinetic_reactant& r = k.reactants[j];
    int index = -1;
    rate* program = r.rate_name != nullptr ? search_rate(e, *r.rate_name, &index) : nullptr;
    if (program == nullptr) {
      report_error(e, cformat("Rate not found for %s", rate_label(r)), 1);
      return bad;
    }
    // The marker is set again for each reactant; otherwise a program that never executes SAVE
    // would pass on the result of the previous one.
    e.basic.basic_save_result = basic_unsaved;
    e.basic.rate_m = r.m;
    e.basic.rate_m0 = r.m0;
    e.basic.rate_parms = r.d_params;
    int failed = 0;
    // Compilation happens only when flagged; later evaluations reuse the compiled program.
    if (program->recompile != 0) {
      failed = basic_compile_program(e, program->commands, program->program);
      program->recompile = 0;
    }
    if (failed == 0) failed = basic_run_commands(e, "run", program->program);
    if (failed != 0) {
      report_error(e, cformat("Fatal Basic error in rate %s.", rate_label(r)), 1);
      return bad;
    }
    const double saved = e.basic.basic_save_result;
    if (saved == basic_unsaved) {
      report_error(e, cformat("Moles of reaction not SAVE'd for %s.", rate_label(r)), 1);
      return bad;
    }
    // A rate that is not a number cannot be integrated: the caller treats the state as
    // one that could not be evaluated.
    if (!std::isfinite(saved)) {
      if (bad < 0) bad = static_cast<int>(j);
      continue;
    }
    r.moles += saved;
  }
  return bad;
}

namespace {

// Looks the cell up by number on each call. The callers repeat this after kinetics_equilibrate
// instead of relying on a pointer obtained before it.
kinetics* cvode_kinetics(Engine& e) {
  int index = 0;
  return find_kinetics(e, e.kinetics.cvode_cell_number, &index);
}

// The cell in the state given by the moles reacted y.
void put_cell_in_state(Engine& e, kinetics& k, const double* y) {
  const auto& start = e.kinetics.kinetics_step_start_moles;
  for (std::size_t j = 0; j < k.reactants.size(); ++j) {
    kinetic_reactant& r = k.reactants[j];
    r.moles = y[j];
    r.m = start[j] - y[j];
    // An overshooting y is cut back to what the step began with: start 0.01 and y 0.012 give m = 0
    // and moles = 0.01. The integrator's own y is not altered.
    if (r.m < 0.0) {
      r.m = 0.0;
      r.moles = start[j];
    }
  }
}

// Puts the saved assemblages back into the cell, so that an evaluation does not start from what
// the previous equilibration left there. An assemblage without a saved copy is left as it is.
void restore_copies(Engine& e, bool solid_solutions) {
  StiffWorkspace* w = e.kinetics.stiff.get();
  if (w == nullptr) return;
  const int n = e.kinetics.cvode_cell_number;
  int index = 0;
  if (w->pp_assemblage_save) {
    if (pp_assemblage* pp = find_pp_assemblage(e, n, &index)) *pp = *w->pp_assemblage_save;
  }
  if (solid_solutions && w->s_s_assemblage_save) {
    if (s_s_assemblage* ss = find_s_s_assemblage(e, n, &index)) *ss = *w->s_s_assemblage_save;
  }
}

// The rates of every reactant at the current state, in moles per second; false when one is
// not finite (its index is kept for the kinetics' report).
bool rates_per_second(Engine& e, kinetics& k, double* out) {
  // calc_kinetic_rates adds to moles, so they start from zero, and an interval of 1.0 makes the
  // sums rates per second. This overwrites the moles reacted, so put_cell_in_state must run again
  // before the next state is built.
  for (kinetic_reactant& r : k.reactants) r.moles = 0.0;
  const int bad = calc_kinetic_rates(e, k, 1.0);
  if (e.kinetics.stiff) e.kinetics.stiff->shared.rate_not_finite = bad;
  if (bad >= 0) return false;
  for (std::size_t j = 0; j < k.reactants.size(); ++j) out[j] = k.reactants[j].moles;
  return true;
}

// Needs the stiff workspace to exist already; unlike restore_copies, it does not test for it.
cvode_shared& shared_of(Engine& e) {
  return e.kinetics.stiff->shared;
}

}  // namespace

// Sets the cell to y, equilibrates it with the resulting reaction, then runs the rates into ydot.
// Having no return value, it reports failure through f_failed, and ydot is then not to be used.
void kinetics_derivatives(int, double t, nvector* y, nvector* ydot, void* f_data) {
  Engine& e = *static_cast<Engine*>(f_data);
  cvode_shared& sh = shared_of(e);
  // The time of the state evaluated, not that of the last accepted step: a rate that
  // depends on time is then integrated to the method's order.
  e.kinetics.rate_sim_time = sh.time_offset + t;
  sh.f_failed = 0;
  sh.rate_not_finite = -1;
  kinetics* k = cvode_kinetics(e);
  if (k == nullptr) {
    sh.f_failed = 1;
    return;
  }
  put_cell_in_state(e, *k, nvec_get_data(y));
  kinetic_moles_to_reaction(e, *k);
  restore_copies(e, true);
  const int cell = e.kinetics.cvode_cell_number;
  if (kinetics_equilibrate(e, cell, 0, 1, cell, 0.0) == 3) {
    sh.f_failed = 1;
    return;
  }
  // With check_call set, the call only finds out whether the state can be equilibrated; ydot is
  // not filled.
  if (sh.check_call == 1) return;
  k = cvode_kinetics(e);
  if (k == nullptr || !rates_per_second(e, *k, nvec_get_data(ydot))) sh.f_failed = 1;
}

// Forward differences, one column per reactant, against base rates computed here from y. The rates
// are run directly instead of through the passed right-hand side, and *nfe is not changed.
void kinetics_jacobian(int n, dense_matrix* jac, cvode_rhs_fn, void* f_data, double t, nvector* y,
                       nvector*, nvector*, double, double, void*, long*, nvector*, nvector*,
                       nvector*) {
  Engine& e = *static_cast<Engine*>(f_data);
  cvode_shared& sh = shared_of(e);
  e.kinetics.rate_sim_time = sh.time_offset + t;
  sh.f_failed = 0;
  const int cell = e.kinetics.cvode_cell_number;
  const double* yd = nvec_get_data(y);
  std::vector<double>& base = e.kinetics.stiff->jacobian_base;
  std::vector<double>& rates = e.kinetics.stiff->jacobian_rates;
  base.resize(static_cast<std::size_t>(n));
  rates.resize(static_cast<std::size_t>(n));
  kinetics* k = cvode_kinetics(e);
  if (k == nullptr) {
    sh.f_failed = 1;
    return;
  }
  put_cell_in_state(e, *k, yd);
  kinetic_moles_to_reaction(e, *k);
  restore_copies(e, false);
  if (kinetics_equilibrate(e, cell, 0, 1, cell, 0.0) == 3) {
    sh.f_failed = 1;
    return;
  }
  k = cvode_kinetics(e);
  if (!rates_per_second(e, *k, base.data())) {
    sh.f_failed = 1;
    return;
  }
  constexpr int max_column_failures = 30;
  for (int i = 0; i < n; ++i) {
    double d = 1e-12;
    int failures = 0;
    for (;;) {
      // The division comes before the first try, so the increments run 1e-13, 1e-14 and so on. The
      // 31st failure in a column ends the routine with f_failed still set and the remaining
      // columns unfilled.
      d /= 10.0;
      k = cvode_kinetics(e);
      // The state is rebuilt from y on each try, because the previous evaluation left rates in
      // moles.
      put_cell_in_state(e, *k, yd);
      kinetic_reactant& r = k->reactants[i];
      // Raising the moles reacted by d lowers the amount remaining by the same d, as
      // put_cell_in_state would for y[i] + d.
      r.m -= d;
      if (r.m < 0.0) r.m = 0.0;
      r.moles += d;
      kinetic_moles_to_reaction(e, *k);
      restore_copies(e, false);
      // The step's added reaction is in the cell's solution already: the perturbed state
      // differs from the base one by d alone.
      bool ok = kinetics_equilibrate(e, cell, 0, 1, cell, 0.0) != 3;
      if (ok) {
        k = cvode_kinetics(e);
        ok = rates_per_second(e, *k, rates.data());
      }
      if (ok) break;
      sh.f_failed = 1;
      if (++failures > max_column_failures) return;
    }
    // Clears the flag raised by failed tries, since a smaller increment has now succeeded.
    sh.f_failed = 0;
    // Column i holds the change of each rate j with reactant i: a difference of -1e-18 over d =
    // 1e-13 gives -1e-5.
    for (int j = 0; j < n; ++j) jac->data[i][j] = (rates[j] - base[j]) / d;
  }
  // The last evaluation left rates in moles; zeroing them keeps them from being taken for moles
  // reacted.
  k = cvode_kinetics(e);
  for (kinetic_reactant& r : k->reactants) r.moles = 0.0;
}

}  // namespace kaldera
