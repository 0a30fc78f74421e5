// One cell over one reaction step: a single equilibration without kinetic reactants, or
// their integration by Runge-Kutta or by the stiff integrator, restarting the stiff one from
// its last good state when it stops short.
#include "geochem/kinetics/kinetics_step.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/kinetics/stiff_integrator.h"
#include "platform/cformat.h"

namespace kaldera {

using korva::cformat;

namespace {

constexpr const char* negative_concentration =
    "Negative concentration in system. Stopping calculation.";

void require_cell_ops(Engine& e) {
  const kinetics_cell_ops& ops = e.kinetics.cell_ops;
  if (ops.equilibrate == nullptr || ops.select_entities == nullptr || ops.save_results == nullptr) {
    report_error(e,
                 "Reaction of a cell over a time step is not built yet: the equilibration of "
                 "the cell is not installed.",
                 1);
  }
}

kinetics* cell_kinetics(Engine& e, int n) {
  int index = 0;
  return find_kinetics(e, n, &index);
}

// The integrator kept in the workspace: the environment, the integrated vector and the
// memory, destroyed in the reverse order (the vectors before their environment). Between
// integrations the memory still points at the last one's tolerances and options; the
// re-initialisation points it at the new ones before any use.
struct kept_integrator : stiff_memory {
  std::unique_ptr<nvec_env> env;
  nvector_ptr y;
  std::unique_ptr<cvode_memory> mem;
  int count = 0;
};

// The kept vector environment and vector for count reactants, made anew for another count.
kept_integrator& integrator_for(Engine& e, StiffWorkspace& w, int count) {
  auto* kept = static_cast<kept_integrator*>(w.mem.get());
  if (kept != nullptr && kept->count == count && kept->y != nullptr) return *kept;
  w.mem.reset();
  auto made = std::make_unique<kept_integrator>();
  made->count = count;
  made->env = nvec_serial_env_init(count);
  made->y = made->env ? nvec_new(count, made->env.get()) : nullptr;
  if (made->y == nullptr) report_error(e, "NULL pointer returned from malloc or realloc.", 1);
  kept = made.get();
  w.mem = std::move(made);
  return *kept;
}

// Starts the shared state afresh, keeping the capacity of the last good state.
void clear_shared(cvode_shared& shared) {
  std::vector<double> last_good_y = std::move(shared.last_good_y);
  last_good_y.clear();
  shared = cvode_shared{};
  shared.last_good_y = std::move(last_good_y);
}

// Keeps a copy of the cell's assemblage, by assignment into the kept one when there is one.
template <class T>
void keep_copy(std::optional<T>& kept, const T* current) {
  if (current == nullptr) {
    kept.reset();
  } else if (kept) {
    *kept = *current;
  } else {
    kept.emplace(*current);
  }
}

// The stiff integration of cell n over dt; leaves the cell equilibrated with the integrated
// reaction. The step's irreversible reaction (scaled by fraction) enters the opening
// equilibration, as under Runge-Kutta, so that the rates see it; the closing one must not
// add it again.
void stiff_integrate(Engine& e, int n, double dt, int mode, double fraction) {
  KineticsState& ks = e.kinetics;
  kinetics* k = cell_kinetics(e, n);
  const int count = static_cast<int>(k->reactants.size());
  if (!ks.stiff) ks.stiff = std::make_unique<StiffWorkspace>();
  StiffWorkspace& w = *ks.stiff;
  clear_shared(w.shared);
  w.shared.time_offset = ks.reaction_step_start_time;
  w.shared.sim_time = ks.rate_sim_time;
  ks.cvode_cell_number = n;
  ks.cvode_reactant_count = count;
  long iopt[cvode_opt_size] = {};
  double ropt[cvode_opt_size] = {};

  if (kinetics_equilibrate(e, n, mode, 0, n, fraction) == 3)
    report_error(e, negative_concentration, 1);
  ks.cell_ops.save_results(e);
  int index = 0;
  keep_copy(w.pp_assemblage_save, find_pp_assemblage(e, n, &index));
  keep_copy(w.s_s_assemblage_save, find_s_s_assemblage(e, n, &index));

  k = cell_kinetics(e, n);
  kept_integrator& kept = integrator_for(e, w, count);
  nvec_env* const env = kept.env.get();
  nvector* const y = kept.y.get();
  w.abstol.assign(count, 0.0);
  w.names.resize(count);
  for (int j = 0; j < count; ++j) {
    kinetic_reactant& r = k->reactants[j];
    nvec_get_data(y)[j] = 0.0;
    r.moles = 0.0;
    w.abstol[j] = r.tol;
    if (r.rate_name != nullptr) {
      w.names[j] = *r.rate_name;
    } else {
      w.names[j].clear();
    }
  }
  const double reltol = 0.0;
  const int order = k->cvode_order;
  const int steps = k->cvode_steps;
  const int bad_step_max = k->bad_step_max;

  std::unique_ptr<cvode_memory>& mem = kept.mem;
  auto start_integrator = [&] {
    for (long& v : iopt) v = 0;
    for (double& v : ropt) v = 0.0;
    iopt[iopt_maxord] = order;
    iopt[iopt_mxstep] = steps;
    // A memory of the same shape is started afresh in place, with its dense solver.
    if (mem != nullptr && mem->lmem != nullptr &&
        cvode_reusable(*mem, count, cv_lmm_bdf, 1, iopt, env)) {
      if (CVReInit(mem.get(), &e, &w.shared, count, kinetics_derivatives, 0.0, y, cv_lmm_bdf,
                   cv_newton, cv_sv, &reltol, w.abstol.data(), &e, 1, iopt, ropt, env,
                   &w.names) == cv_success)
        return;
      CVodeRelease(mem);
    } else {
      CVodeRelease(mem);
      mem = CVodeMalloc(&e, &w.shared, count, kinetics_derivatives, 0.0, y, cv_lmm_bdf, cv_newton,
                        cv_sv, &reltol, w.abstol.data(), &e, 1, iopt, ropt, env, &w.names);
    }
    if (mem == nullptr) {
      // A zero tolerance is named by the integrator's message; this says whose it is.
      report_error(e,
                   cformat("The stiff integration of the kinetic reactants of cell %d "
                           "could not start; see the message above.",
                           n),
                   1);
    }
    if (CVDense(mem.get(), kinetics_jacobian, nullptr) != 0) report_error(e, "CVDense failed.", 1);
  };
  start_integrator();

  // A rate that is no number at the state the integration starts from stays so on every
  // restart from that state: stop at once, naming it, as the Runge-Kutta path does.
  const auto stop_if_start_has_no_rate = [&](int code) {
    const int bad = w.shared.rate_not_finite;
    if (code == cv_success || w.shared.initial_state_failed == 0 || bad < 0 || bad >= count) return;
    const kinetic_reactant& r = cell_kinetics(e, n)->reactants[static_cast<std::size_t>(bad)];
    report_error(e,
                 cformat("Rate %s returned a value that is not a finite number.",
                         r.rate_name != nullptr ? r.rate_name->c_str() : ""),
                 1);
  };
  const use_selection use_copy = e.settings.use;
  double t = 0.0;
  int result = CVode(mem.get(), dt, y, &t, cv_normal);
  stop_if_start_has_no_rate(result);
  ks.rate_sim_time = ks.reaction_step_start_time + t;

  double elapsed = 0.0;
  int restarts = 0;
  for (;;) {
    if (result == cv_success) {
      k = cell_kinetics(e, n);
      const double* yd = nvec_get_data(y);
      for (int j = 0; j < count; ++j) {
        kinetic_reactant& r = k->reactants[j];
        r.moles = yd[j];
        r.m = ks.kinetics_step_start_moles[j] - r.moles;
        if (r.m < 0.0) {
          r.m = 0.0;
          r.moles = ks.kinetics_step_start_moles[j];
        }
      }
      if (w.pp_assemblage_save) {
        if (pp_assemblage* pp = find_pp_assemblage(e, n, &index)) *pp = *w.pp_assemblage_save;
      }
      if (w.s_s_assemblage_save) {
        if (s_s_assemblage* ss = find_s_s_assemblage(e, n, &index)) *ss = *w.s_s_assemblage_save;
      }
      ks.kinetics_substep_start_moles = ks.kinetics_step_start_moles;
      kinetic_moles_to_reaction(e, *k);
      if (kinetics_equilibrate(e, n, 4, 1, n, 0.0) != 3) break;
      report_warning(e, "FAIL 2 after successful integration in CVode");
    }
    // Restart from the last good state, with the simulated time going on from there.
    elapsed += w.shared.last_good_time;
    ++restarts;
    const std::string text =
        cformat(
            "CVode incomplete at cvode_steps %d. Cell: %d\tTime: %e\tCvode calls: %d, "
            "continuing...",
            static_cast<int>(iopt[iopt_nst]), ks.cell_no, elapsed, restarts) +
        "\n";
    emit_message(e, msg_kinetics_stderr, text);
    if (e.settings.calculation_state == 9) emit_message(e, msg_kinetics_silent, text);
    w.shared.last_good_time = 0.0;
    if (restarts >= bad_step_max) {
      ks.kinetics_step_start_moles.clear();
      ks.kinetics_substep_start_moles.clear();
      report_error(e, "Repeated restart of integration.", 1);
    }
    if (w.shared.last_good_y.size() == static_cast<std::size_t>(count)) {
      for (int j = 0; j < count; ++j) nvec_get_data(y)[j] = w.shared.last_good_y[j];
    }
    w.shared.time_offset = ks.reaction_step_start_time + elapsed;
    start_integrator();
    result = CVode(mem.get(), dt - elapsed, y, &t, cv_normal);
    stop_if_start_has_no_rate(result);
    ks.rate_sim_time = ks.reaction_step_start_time + elapsed + t;
  }
  k = cell_kinetics(e, n);
  for (int j = 0; j < count; ++j) {
    kinetic_reactant& r = k->reactants[j];
    r.m = ks.kinetics_step_start_moles[j] - r.moles;
  }
  ks.count_cvode_steps += static_cast<int>(iopt[iopt_nst]);
  e.settings.use.mix_in = use_copy.mix_in;
  e.settings.use.n_mix_user = use_copy.n_mix_user;
}

}  // namespace

int kinetics_equilibrate(Engine& e, int n, int mode, int kinetics_flag, int number,
                         double fraction) {
  const int result = e.kinetics.cell_ops.equilibrate(e, n, mode, kinetics_flag, number, fraction);
  e.kinetics.step_iteration_count += e.solver.model.iteration_count;
  ++e.kinetics.step_equilibrations;
  return result;
}

int save_restore_phase_moles(Engine& e, int n, int flag) {
  KineticsState& ks = e.kinetics;
  const use_selection& use = e.settings.use;
  int index = 0;
  pp_assemblage* pp = use.pp_assemblage_in != 0 ? find_pp_assemblage(e, n, &index) : nullptr;
  gas_phase* gas = use.gas_phase_in != 0 ? find_gas_phase(e, n, &index) : nullptr;
  s_s_assemblage* ss = use.s_s_assemblage_in != 0 ? find_s_s_assemblage(e, n, &index) : nullptr;
  if (flag == 0) {
    ks.saved_pure_phase_count = pp != nullptr ? static_cast<int>(pp->pure_phases.size()) : 0;
    ks.saved_gas_count = gas != nullptr ? static_cast<int>(gas->components.size()) : 0;
    ks.saved_s_s_count = 0;
    if (ss != nullptr) {
      for (const solid_solution& s : ss->solid_solutions)
        ks.saved_s_s_count += static_cast<int>(s.comps.size());
    }
    ks.saved_phase_amounts.clear();
    if (pp != nullptr)
      for (const pure_phase& p : pp->pure_phases) ks.saved_phase_amounts.push_back(p.moles);
    if (gas != nullptr)
      for (const gas_component& g : gas->components) ks.saved_phase_amounts.push_back(g.moles);
    if (ss != nullptr) {
      for (const solid_solution& s : ss->solid_solutions)
        for (const solid_solution_component& c : s.comps) ks.saved_phase_amounts.push_back(c.moles);
    }
    return 1;
  }
  // Write back only what was saved, in the order it was saved.
  std::size_t i = 0;
  const auto& saved = ks.saved_phase_amounts;
  if (pp != nullptr && static_cast<int>(pp->pure_phases.size()) == ks.saved_pure_phase_count) {
    for (pure_phase& p : pp->pure_phases) {
      if (i >= saved.size()) break;
      p.moles = saved[i++];
      p.delta = 0.0;
    }
  } else {
    i += ks.saved_pure_phase_count;
  }
  if (gas != nullptr && static_cast<int>(gas->components.size()) == ks.saved_gas_count) {
    for (gas_component& g : gas->components) {
      if (i >= saved.size()) break;
      g.moles = saved[i++];
    }
  } else {
    i += ks.saved_gas_count;
  }
  if (ss != nullptr) {
    for (solid_solution& s : ss->solid_solutions) {
      for (solid_solution_component& c : s.comps) {
        if (i >= saved.size()) break;
        c.initial_moles = saved[i++];
      }
    }
  }
  ks.saved_phase_amounts.clear();
  return 1;
}

int react_cell_over_step(Engine& e, int n, double dt, int mode, double fraction) {
  KineticsState& ks = e.kinetics;
  require_cell_ops(e);
  ks.kinetics_time_step = dt;
  ks.step_iteration_count = 0;
  ks.step_equilibrations = 0;
  kinetics* k = cell_kinetics(e, n);
  // Without reactants there is nothing to integrate (the stiff integrator takes no empty
  // system).
  if (dt <= 0.0 || k == nullptr || k->reactants.empty()) {
    if (kinetics_equilibrate(e, n, mode, 0, n, fraction) == 3)
      report_error(e, negative_concentration, 1);
    e.solver.model.iteration_count = ks.step_iteration_count;
    return 1;
  }
  ks.kinetics_step_start_moles.clear();
  for (const kinetic_reactant& r : k->reactants) ks.kinetics_step_start_moles.push_back(r.m);
  ks.kinetics_substep_start_moles = ks.kinetics_step_start_moles;
  const int print_all = e.settings.print.all;
  e.settings.print.all = 0;
  save_restore_phase_moles(e, n, 0);
  if (k->cvode != 0) {
    stiff_integrate(e, n, dt, mode, fraction);
  } else {
    rk_integrate_kinetics(e, n, dt, mode, n, fraction);
  }
  ks.rate_sim_time = ks.reaction_step_start_time + dt;
  save_restore_phase_moles(e, n, 1);
  e.settings.print.all = print_all;
  k = cell_kinetics(e, n);
  if (k != nullptr) {
    for (std::size_t j = 0; j < k->reactants.size() && j < ks.kinetics_step_start_moles.size();
         ++j) {
      kinetic_reactant& r = k->reactants[j];
      r.moles = ks.kinetics_step_start_moles[j] - r.m;
    }
  }
  ks.kinetics_step_start_moles.clear();
  ks.kinetics_substep_start_moles.clear();
  e.solver.model.iteration_count = ks.step_iteration_count;
  return 1;
}

}  // namespace kaldera
