// Equilibration of a cell or a reaction step: one attempt on the assembled system, the
// retries with altered convergence settings, and, when every retry fails, the failure dump
// "error.inp" with the full print of the last state before the run stops. Also the savers
// of the SAVE selection.
#include <memory>
#include <optional>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/input/failure_dump.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// The assemblages and kinetics in use as they were before the first attempt; every retry
// starts from them again. The copies are the engine's kept records, assigned in their
// storage, so that keeping them allocates nothing once they are sized.
struct KeptEntities {
  // The copies live in the engine's step state, not in this object, so a second KeptEntities on
  // the same engine replaces what the first one kept.
  ReactionStepState& st;
  // Points at the live record, null when the entity is not in use. put_back writes through the
  // same pointers, so the records must stay at their addresses for as long as the attempts run.
  pp_assemblage* pp = nullptr;
  s_s_assemblage* ss = nullptr;
  gas_phase* gas = nullptr;
  kinetics* k = nullptr;

  // Looks up what is in use at this moment, so the entities must be selected before construction,
  // and construction must come before the first attempt changes any amounts.
  explicit KeptEntities(Engine& e)
      : st(e.solver.step),
        pp(pp_assemblage_in_use(e)),
        ss(s_s_assemblage_in_use(e)),
        gas(gas_phase_in_use(e)),
        k(kinetics_in_use(e)) {
    // With a null pointer the kept record still holds whatever an earlier call left in it. That
    // does no harm, because put_back makes the same null test and never reads it.
    if (pp != nullptr) st.kept_pp = *pp;
    if (ss != nullptr) st.kept_ss = *ss;
    // The solver sums a fixed volume's pressure into the record.
    if (gas != nullptr) st.kept_gas = *gas;
    if (k != nullptr) st.kept_kinetics = *k;
  }
  // Can be called repeatedly: the kept records are copied out and not moved from, so every retry
  // and the final dump start from the same amounts.
  void put_back() const {
    if (pp != nullptr) *pp = st.kept_pp;
    if (ss != nullptr) *ss = st.kept_ss;
    if (gas != nullptr) *gas = st.kept_gas;
    if (k != nullptr) *k = st.kept_kinetics;
  }
};

// One retry's change of the remembered settings; false when it does not apply.
bool apply_retry(Engine& e, int retry, const convergence_settings& kept, std::string* warning) {
  // Each case computes from kept, not from the current knobs, so changes do not pile up: with a
  // kept tolerance of 1e-8, retry 3 runs at 1e-9 and retry 4 at 1e-7, not back at 1e-8.
  convergence_settings& k = e.settings.knobs;
  // Flips the user's choice: 1 becomes 0, and any other value becomes 1.
  const auto switched = [](int v) { return v != 1 ? 1 : 0; };
  switch (retry) {
    case 1:
      // Set before the test below, so it takes effect even when this retry does not apply, and it
      // holds for all later retries. restore_settings does not touch it; the caller clears it
      // after its loop.
      e.solver.pitzer.pitzer_always_full = 1;
      // Applies only if at least one kept step is above its reduced limit. With kept steps of
      // exactly 10 and 5 the attempt would repeat the failed one, so the caller goes on to retry
      // 2.
      if (!(kept.pe_step_size > 5.0 || kept.step_size > 10.0)) return false;
      k.step_size = 10.0;
      k.pe_step_size = 5.0;
      k.iterations = 2 * kept.iterations;
      *warning = korva::cformat("Trying smaller step size, pe step size %g, %g ... \n", 10.0, 5.0);
      return true;
    case 2:
      k.diagonal_scale = switched(kept.diagonal_scale);
      k.iterations = 2 * kept.iterations;
      *warning = "Trying diagonal scaling ...\n";
      return true;
    case 3:
      k.tolerance = kept.tolerance / 10.0;
      k.iterations = 2 * kept.iterations;
      *warning = korva::cformat("Trying reduced tolerance %g ...\n", k.tolerance);
      return true;
    case 4:
      k.tolerance = kept.tolerance * 10.0;
      k.iterations = 2 * kept.iterations;
      *warning = korva::cformat("Trying increased tolerance %g ...\n", k.tolerance);
      return true;
    case 5:
      k.tolerance = kept.tolerance / 10.0;
      k.diagonal_scale = switched(kept.diagonal_scale);
      k.iterations = 2 * kept.iterations;
      *warning =
          korva::cformat("Trying diagonal scaling and reduced tolerance %g ...\n", k.tolerance);
      return true;
    case 6:
      k.pure_phase_column_scale = 1e-10;
      k.iterations = 2 * kept.iterations;
      *warning = korva::cformat("Trying scaling pure_phase columns %g ...\n", 1e-10);
      return true;
    case 7:
      k.pure_phase_column_scale = 1e-10;
      k.diagonal_scale = switched(kept.diagonal_scale);
      k.iterations = 2 * kept.iterations;
      *warning =
          korva::cformat("Trying scaling pure_phase columns and diagonal scale %g ...\n", 1e-10);
      return true;
    case 8:
      // Like the tolerance retries this multiplies the kept value by ten, so a floor of 1e-10
      // would be tried as 1e-9.
      k.column_scale_floor = kept.column_scale_floor * 10.0;
      k.iterations = 2 * kept.iterations;
      *warning = korva::cformat("Trying increased scaling %g ...\n", k.column_scale_floor);
      return true;
    case 9:
      // This retry and the next leave the iteration limit at its kept value, where the earlier
      // ones double it.
      k.skip_optimize_iterations = 5;
      *warning = korva::cformat("Skipping optimize equations for first %d iterations ...\n", 5);
      return true;
    case 10:
      k.force_positive_concentrations = 1;
      *warning = "Adding inequality to make concentrations greater than zero.\n";
      return true;
    default:
      return false;
  }
}

// Undoes field by field what apply_retry may change in the knobs, and also the diagonal scaling
// forced for the Pitzer model. A retry that alters another knob needs a matching line here, or its
// change leaks into the following attempts and cells.
void restore_settings(Engine& e, const convergence_settings& kept) {
  convergence_settings& k = e.settings.knobs;
  k.tolerance = kept.tolerance;
  k.step_size = kept.step_size;
  k.pe_step_size = kept.pe_step_size;
  k.column_scale_floor = kept.column_scale_floor;
  k.pure_phase_column_scale = kept.pure_phase_column_scale;
  k.diagonal_scale = kept.diagonal_scale;
  k.iterations = kept.iterations;
  // Only retries 9 and 10 switch these two on in this file; zeroing them ends the effect with that
  // one attempt.
  k.skip_optimize_iterations = 0;
  k.force_positive_concentrations = 0;
}

// Every retry failed: the case goes to "error.inp", the last state to the output, and the
// run stops.
void fail_all_retries(Engine& e, std::optional<int> cell_kinetics) {
  // The dump comes first and relies on the caller having put the entities back, so that it shows
  // the amounts before the first attempt and not those of the last failed one.
  write_failure_dump(e, cell_kinetics);
  report_unconverged_equations(e);
  print_switches& ps = e.settings.print;
  const use_selection& u = e.settings.use;
  // Overwrites the user's print switches in the settings themselves and does not put them back.
  // The blocks below are switched on only for entities in use.
  ps.all = ps.totals = ps.species = ps.saturation_indices = 1;
  ps.gas_phase = u.gas_phase_in != 0 ? 1 : 0;
  ps.solid_solutions = u.s_s_assemblage_in != 0 ? 1 : 0;
  ps.pure_phase = u.pp_assemblage_in != 0 ? 1 : 0;
  ps.surface = u.surface_in != 0 ? 1 : 0;
  ps.exchange = u.exchange_in != 0 ? 1 : 0;
  ps.reaction = u.irrev_in != 0 ? 1 : 0;
  ps.mix = u.mix_in != 0 ? 1 : 0;
  // Totals are summed again from the last state so that the printout that follows agrees with it.
  sum_species_totals(e);
  print_all_results(e);
  report_error(e, "Numerical method failed on all combinations of convergence parameters", 1);
}

// Takes ownership of rec and files it in a table ordered by user number. An existing record is
// assigned in place, which keeps pointers to it valid; otherwise rec is appended and the table is
// sorted only if needed.
template <class T>
void store_record(std::vector<std::unique_ptr<T>>& table, T* existing, std::unique_ptr<T> rec,
                  int (*sort)(Engine&), Engine& e) {
  if (existing != nullptr) {
    *existing = std::move(*rec);
    return;
  }
  // Must be worked out before push_back, which empties rec and changes back(). In a table ending
  // at 5, a new record 3 calls for a sort, while 7 is already in its place.
  const bool out_of_order = !table.empty() && rec->user_number < table.back()->user_number;
  table.push_back(std::move(rec));
  if (out_of_order) sort(e);
}

}  // namespace

// Builds the whole selection from one number: each entity is in use exactly when a record numbered
// n_cell exists, with mixing_mode choosing between mixture and solution and kinetics_flag able to
// hold kinetics back. It overwrites the settings' use and save selections and then copies the
// former to the step.
int select_cell_entities(Engine& e, int n_cell, int mixing_mode, int kinetics_flag) {
  ReactionStepState& st = e.solver.step;
  use_selection& u = e.settings.use;
  save_selection& sv = e.settings.save;
  e.solver.model.reaction_step_number = 1;
  st.transport_cell_number = n_cell;
  u.mix_in = 0;
  // In modes 2 and 3 the cell starts from the mixture of its number, so the plain solution is
  // deselected and its existence is not checked.
  if (mixing_mode == 2 || mixing_mode == 3) {
    u.mix_in = find_mix(e, n_cell, nullptr) != nullptr ? 1 : 0;
    u.n_mix_user = n_cell;
    u.solution_in = 0;
  } else {
    if (find_solution(e, n_cell, nullptr, 0) == nullptr)
      report_error(e, korva::cformat("Solution %d not found.", n_cell), 1);
    u.solution_in = 1;
    u.n_solution_user = n_cell;
  }
  // Flag, first and last number: the solution result goes back to the cell's own number, and since
  // first equals last no duplicates are made.
  sv.solution = save_range{1, n_cell, n_cell};
  const auto pick = [n_cell](int& in, int& n, bool exists, save_range* save) {
    in = exists ? 1 : 0;
    // The number is set even when no record exists, so the in flag must be tested before it is
    // used. The save flag follows the same presence; reaction and temperature pass null because
    // they have no result to save.
    n = n_cell;
    if (save != nullptr) *save = save_range{in, n_cell, n_cell};
  };
  pick(u.pp_assemblage_in, u.n_pp_assemblage_user,
       find_pp_assemblage(e, n_cell, nullptr) != nullptr, &sv.pp_assemblage);
  pick(u.irrev_in, u.n_irrev_user, find_irreversible_reaction(e, n_cell, nullptr) != nullptr,
       nullptr);
  pick(u.exchange_in, u.n_exchange_user, find_exchange(e, n_cell, nullptr) != nullptr,
       &sv.exchange);
  pick(u.surface_in, u.n_surface_user, find_surface(e, n_cell, nullptr) != nullptr, &sv.surface);
  // Cleared only when the cell has no surface, so that a setting left by another cell does not
  // carry over; with a surface the current value stands.
  if (u.surface_in == 0) e.solver.model.diffuse_layer_in_model = 0;
  pick(u.temperature_in, u.n_temperature_user, find_temperature(e, n_cell, nullptr) != nullptr,
       nullptr);
  pick(u.gas_phase_in, u.n_gas_phase_user, find_gas_phase(e, n_cell, nullptr) != nullptr,
       &sv.gas_phase);
  pick(u.s_s_assemblage_in, u.n_s_s_assemblage_user,
       find_s_s_assemblage(e, n_cell, nullptr) != nullptr, &sv.s_s_assemblage);
  // Kinetics take part only when the caller passes 1, even if the cell has a record. The retry
  // routine therefore looks the record up by cell number again after a failure.
  pick(u.kinetics_in, u.n_kinetics_user,
       kinetics_flag == 1 && find_kinetics(e, n_cell, nullptr) != nullptr, &sv.kinetics);
  // Copied last, because the step works from its own copy and would miss anything selected after
  // this line.
  st.selection = u;
  return 1;
}

// Unlike select_cell_entities this chooses nothing: it checks that every entity already named in
// the step's selection exists and reports each one that is missing. The return value is 1 in
// either case, so errors show only through report_error.
int set_reaction_entities(Engine& e, int kinetics_flag) {
  use_selection& u = e.solver.step.selection;
  e.solver.model.diffuse_layer_in_model = 0;
  const auto need = [&e](bool found, const char* format, int n) {
    if (!found) report_error(e, korva::cformat(format, n), 1);
    return found;
  };
  // A mixture in use is what is reacted, whatever solution is selected beside it.
  if (u.mix_in != 0) {
    const mix* x = find_mix(e, u.n_mix_user, nullptr);
    if (need(x != nullptr, "MIX %d not found.", u.n_mix_user)) {
      for (const mix_comp& c : x->comps)
        need(find_solution(e, c.n_solution, nullptr, 0) != nullptr, "Solution %d not found.",
             c.n_solution);
    }
  } else {
    need(u.solution_in != 0 && find_solution(e, u.n_solution_user, nullptr, 0) != nullptr,
         "Solution %d not found.", u.n_solution_user);
  }
  // The lookup in the found argument runs before this test, also for entities that are not
  // selected; its outcome counts only when in is set.
  const auto check = [&need](int in, bool found, const char* format, int n) {
    if (in != 0) need(found, format, n);
  };
  check(u.pp_assemblage_in, find_pp_assemblage(e, u.n_pp_assemblage_user, nullptr) != nullptr,
        "PP_ASSEMBLAGE %d not found.", u.n_pp_assemblage_user);
  check(u.irrev_in, find_irreversible_reaction(e, u.n_irrev_user, nullptr) != nullptr,
        "REACTION %d not found.", u.n_irrev_user);
  check(u.exchange_in, find_exchange(e, u.n_exchange_user, nullptr) != nullptr,
        "EXCHANGE %d not found.", u.n_exchange_user);
  check(u.surface_in, find_surface(e, u.n_surface_user, nullptr) != nullptr,
        "SURFACE %d not found.", u.n_surface_user);
  check(u.temperature_in, find_temperature(e, u.n_temperature_user, nullptr) != nullptr,
        "TEMPERATURE %d not found.", u.n_temperature_user);
  check(u.gas_phase_in, find_gas_phase(e, u.n_gas_phase_user, nullptr) != nullptr,
        "GAS_PHASE %d not found.", u.n_gas_phase_user);
  check(u.s_s_assemblage_in, find_s_s_assemblage(e, u.n_s_s_assemblage_user, nullptr) != nullptr,
        "Solid-solution Assemblage %d not found.", u.n_s_s_assemblage_user);
  // Has to precede the check, so that kinetics left out of this equilibration are not reported as
  // missing. The change is made in the step's selection itself, not in a local copy.
  if (kinetics_flag != 1) u.kinetics_in = 0;
  check(u.kinetics_in, find_kinetics(e, u.n_kinetics_user, nullptr) != nullptr,
        "KINETICS %d not found.", u.n_kinetics_user);
  return 1;
}

// Makes a single attempt. Below state 5 it solves the entities in use directly; from 5 on it
// selects or checks them, assembles the step and solves that. The result 1 means converged, 3 is
// passed up from the assembly as a step that cannot be taken, and other values count as failure.
int equilibrate_cell(Engine& e, int n_cell, int mixing_mode, int kinetics_flag, int /*n_save*/,
                     double step_fraction) {
  ReactionStepState& st = e.solver.step;
  const int state = e.settings.calculation_state;
  if (state < 5) {
    // Initial calculations take the entities in use as they stand.
    solution* sol = solution_in_use(e);
    if (sol == nullptr) {
      report_error(e, "Solution needed for calculation not found, stopping.", 1);
    }
    ModelState& m = e.solver.model;
    m.use_solution = sol;
    int converged = 0;
    // A surface with a diffuse layer goes through surface_model, which takes the place of the
    // preparation, guesses and solve in the other branch.
    if (e.settings.use.surface_in != 0 && m.use_surface != nullptr && m.use_surface->dl_type != 0) {
      m.diffuse_layer_in_model = m.use_surface->dl_type;
      converged = surface_model(e);
    } else {
      // The order matters: the model is set up first, then its constants are brought to the
      // solution's temperature, and only then are guesses made and the equations solved.
      prep_model(e);
      update_log_k_for_temperature(e, sol->tc);
      // An initial calculation starts its sites and potentials from their amounts.
      set_initial_guesses(e, 1);
      converged = solve_equilibrium_model(e);
    }
    // Done whether or not the solve converged, so the totals match the state that was reached.
    sum_species_totals(e);
    return converged;
  }
  // The batch reaction sets the step's selection; a cell or column takes its own.
  if (state >= 7)
    select_cell_entities(e, n_cell, mixing_mode, kinetics_flag);
  else
    set_reaction_entities(e, kinetics_flag);
  // On 3 nothing is solved, and the retry loop stops as well, since other convergence settings
  // would not change the assembled amounts.
  if (assemble_reaction_step(e, step_fraction) == 3) return 3;
  // The step is solved on the working solution, number -1, so the cell's own numbered solution is
  // written only when results are saved.
  solution* work = find_solution(e, -1, nullptr, 1);
  if (work == nullptr) return 0;
  (void)st;
  return solve_reaction_model(e, work, work);
}

// Runs equilibrate_cell until it returns 1 or 3 or the retries run out. Settings are restored
// after every attempt, and entities are put back before every further one. After total failure,
// kinetics with cvode set yield 3 so that the integration can be retried; otherwise the case is
// dumped and the run ends.
int equilibrate_cell_with_retries(Engine& e, int n_cell, int mixing_mode, int kinetics_flag,
                                  int n_save, double step_fraction) {
  // Taken before the Pitzer branch changes the diagonal scaling, so the user's own value is what
  // gets restored.
  const convergence_settings kept = e.settings.knobs;
  // equilibrate_cell selects again on every attempt, but the choice is needed here already,
  // because KeptEntities copies the records that are in use.
  if (e.settings.calculation_state >= 7)
    select_cell_entities(e, n_cell, mixing_mode, kinetics_flag);
  else if (e.settings.calculation_state >= 5)
    set_reaction_entities(e, kinetics_flag);
  const KeptEntities entities(e);
  // The first attempt plus the ten retries of apply_retry. The Pitzer model gets the first attempt
  // and one retry.
  int attempts = 11;
  if (e.solver.pitzer.pitzer_model_on != 0) {
    attempts = 2;
    e.settings.knobs.diagonal_scale = 1;
    e.solver.pitzer.pitzer_always_full = 0;
  }
  int result = 0;
  int retry = 0;
  for (int attempt = 1;; ++attempt) {
    result = equilibrate_cell(e, n_cell, mixing_mode, kinetics_flag, n_save, step_fraction);
    // Restoring right after the attempt, before any exit from the loop, means every return path
    // leaves the user's settings in force.
    restore_settings(e, kept);
    if (result == 1 || result == 3 || attempt >= attempts) break;
    report_warning(e, "Numerical method failed with this set of convergence parameters.\n");
    std::string warning;
    bool applied = false;
    while (!applied && retry < 10) applied = apply_retry(e, ++retry, kept, &warning);
    // Reached when the list ends before the attempts do. If retry 1 does not apply, attempt 2 uses
    // retry 2 and attempt 10 uses retry 10; after that failure nothing is left to try and the loop
    // ends here.
    if (!applied) break;
    report_warning(e, warning);
    // A failed attempt may have altered the amounts in these records, and the next one must not
    // start from them.
    entities.put_back();
  }
  e.solver.pitzer.pitzer_always_full = 0;
  if (result == 1 || result == 3) return result;
  // The cell's kinetics decides, also for an equilibration that leaves it out (the mixing
  // or the opening one of an integration).
  const kinetics* k = kinetics_in_use(e);
  std::optional<int> cell_kinetics;
  // The number is passed on only when the kinetics were not in use but the cell has a record, so
  // that the dump can include kinetics the selection does not name.
  if (k == nullptr && e.settings.calculation_state >= 5) {
    k = find_kinetics(e, n_cell, nullptr);
    if (k != nullptr) cell_kinetics = n_cell;
  }
  if (k != nullptr && k->cvode != 0) {
    report_warning(e,
                   "Numerical method failed on all parameter combinations, retrying integration");
    return 3;
  }
  // The dump is the case as it was given, so that reading it back runs it again.
  entities.put_back();
  fail_all_retries(e, cell_kinetics);
  return 0;
}

// ------------------------------------------------------------------ savers

int save_simulation_results(Engine& e) {
  const save_selection& sv = e.settings.save;
  ModelState& m = e.solver.model;
  // Results are saved under the first number and then copied over the rest: a range of 1 to 3
  // saves solution 1 and duplicates it to 2 and 3.
  if (sv.solution.flag != 0) {
    m.description = simulation_description(e, "Solution after simulation %d.");
    save_solution_from_unknowns(e, sv.solution.n_user);
    for (int n = sv.solution.n_user + 1; n <= sv.solution.n_user_end; ++n)
      duplicate_solution(e, sv.solution.n_user, n);
  }
  if (sv.pp_assemblage.flag != 0) {
    if (const pp_assemblage* pp = pp_assemblage_in_use(e); pp != nullptr) {
      // A record of that number (the cell's own, in a cell) is updated in its storage.
      pp_assemblage* existing = find_pp_assemblage(e, sv.pp_assemblage.n_user, nullptr);
      std::unique_ptr<pp_assemblage> fresh;
      pp_assemblage* rec = existing;
      if (rec == nullptr) {
        // Three cases: no record of that number gives a new copy, a different record is
        // overwritten with the one in use, and if both are the same record there is nothing to
        // copy.
        fresh = std::make_unique<pp_assemblage>(*pp);
        rec = fresh.get();
      } else if (rec != pp) {
        *rec = *pp;
      }
      rec->user_number = rec->user_number_end = sv.pp_assemblage.n_user;
      rec->new_definition = 0;
      rec->description = simulation_description(e, "Pure-phase assemblage after simulation %d.");
      // Phases are matched by position: the first pure-phase unknown fills the first entry, the
      // second the next, and so on. This holds only while the unknowns keep the order of the
      // assemblage's list; surplus unknowns are skipped.
      std::size_t j = 0;
      for (int i = 0; i < m.count_unknowns; ++i) {
        const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
        if (u->kind != KIND_PURE_PHASE || j >= rec->pure_phases.size()) continue;
        rec->pure_phases[j].moles = m.moles[static_cast<std::size_t>(i)];
        rec->pure_phases[j].delta = 0.0;
        ++j;
      }
      // Stored only once it is filled in, and before the loop below, which duplicates the
      // assemblage by its number.
      if (fresh)
        store_record(e.entities.pp_assemblages, static_cast<pp_assemblage*>(nullptr),
                     std::move(fresh), sort_pp_assemblages, e);
      for (int n = sv.pp_assemblage.n_user + 1; n <= sv.pp_assemblage.n_user_end; ++n)
        duplicate_pp_assemblage(e, sv.pp_assemblage.n_user, n);
    }
  }
  const use_selection& u = selection_in_use(e);
  // The save flag alone is not enough: a result exists only if the entity took part in the step.
  // The gas phase and the solid solutions also need their model pointer set.
  if (sv.exchange.flag != 0 && u.exchange_in != 0) {
    save_exchange_results(e, sv.exchange.n_user);
    for (int n = sv.exchange.n_user + 1; n <= sv.exchange.n_user_end; ++n)
      duplicate_exchange(e, sv.exchange.n_user, n);
  }
  if (sv.surface.flag != 0 && u.surface_in != 0) {
    save_surface_results(e, sv.surface.n_user);
    for (int n = sv.surface.n_user + 1; n <= sv.surface.n_user_end; ++n)
      duplicate_surface(e, sv.surface.n_user, n);
  }
  if (sv.gas_phase.flag != 0 && u.gas_phase_in != 0 && m.use_gas_phase != nullptr) {
    save_gas_phase_results(e, sv.gas_phase.n_user);
    for (int n = sv.gas_phase.n_user + 1; n <= sv.gas_phase.n_user_end; ++n)
      duplicate_gas_phase(e, sv.gas_phase.n_user, n);
  }
  if (sv.s_s_assemblage.flag != 0 && u.s_s_assemblage_in != 0 && m.use_s_s_assemblage != nullptr) {
    save_solid_solution_results(e, sv.s_s_assemblage.n_user);
    for (int n = sv.s_s_assemblage.n_user + 1; n <= sv.s_s_assemblage.n_user_end; ++n)
      duplicate_s_s_assemblage(e, sv.s_s_assemblage.n_user, n);
  }
  if (sv.kinetics.flag != 0) {
    if (const kinetics* k = kinetics_in_use(e); k != nullptr) {
      // Kinetics have no results to gather from the unknowns, so the record in use is itself the
      // source and the loop starts at the first number, not the one after it.
      const int from = k->user_number;
      for (int n = sv.kinetics.n_user; n <= sv.kinetics.n_user_end; ++n)
        duplicate_kinetics(e, from, n);
    }
  }
  return 1;
}

// Hands the kinetics code its callbacks, so this must run before an integration uses them. The
// retrying version is installed, which means a return of 3 can also stand for failed retries on
// kinetics with cvode set.
int install_cell_equilibration(Engine& e) {
  kinetics_cell_ops& ops = e.kinetics.cell_ops;
  ops.equilibrate = equilibrate_cell_with_retries;
  ops.select_entities = select_cell_entities;
  ops.save_results = save_simulation_results;
  return 1;
}

}  // namespace kaldera
