// The batch-reaction loop. Without INCREMENTAL_REACTIONS every step starts again from the
// entities as they were given and adds the step's whole amount; with it, each step starts
// from the result of the one before and adds its increment. The records in use are left as
// they were; SAVE stores the result of the last step.
#include "geochem/driver/batch_reaction.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/driver/batch_kinetics.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/exchange_model.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/selected_output.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

bool asks_for_reaction(const use_selection& u) {
  return u.mix_in != 0 || u.pp_assemblage_in != 0 || u.irrev_in != 0 || u.exchange_in != 0 ||
         u.surface_in != 0 || u.gas_phase_in != 0 || u.s_s_assemblage_in != 0 ||
         u.kinetics_in != 0 || u.temperature_in != 0;
}

// The number of steps: the longest list of the reaction, the temperatures and the kinetics.
int count_of_steps(Engine& e) {
  int steps = 1;
  if (const kinetics* k = kinetics_in_use(e); k != nullptr)
    steps = std::max(steps, k->count_steps < 0 ? -k->count_steps : k->count_steps);
  if (const irrev* r = reaction_in_use(e); r != nullptr)
    steps = std::max(steps, r->count_steps < 0 ? -r->count_steps : r->count_steps);
  if (const temperature* t = temperature_in_use(e); t != nullptr)
    steps = std::max(steps, t->count_t < 0 ? -t->count_t : t->count_t);
  return steps;
}

// The gas phase in use takes the amounts the model left it, so the next increment starts
// from them.
void carry_gas_phase(Engine& e, gas_phase* g) {
  const ModelState& m = e.solver.model;
  for (gas_component& c : g->components) c.moles = gas_component_moles_of_model(m, c);
  if (g->type == 1 && m.gas_unknown >= 0)
    g->total_moles = m.moles[static_cast<std::size_t>(m.gas_unknown)];
}

// The pure phases in use take the amounts the model left them.
void carry_pure_phases(Engine& e, pp_assemblage* pp) {
  const ModelState& m = e.solver.model;
  std::size_t j = 0;
  for (int i = 0; i < m.count_unknowns && j < pp->pure_phases.size(); ++i) {
    if (m.unknowns[static_cast<std::size_t>(i)]->kind != KIND_PURE_PHASE) continue;
    pp->pure_phases[j].moles = m.moles[static_cast<std::size_t>(i)];
    pp->pure_phases[j].delta = 0.0;
    ++j;
  }
}

// The exchanger and surface the model left become the ones the next step starts from.
void carry_exchanger_and_surface(Engine& e) {
  use_selection& u = e.solver.step.selection;
  // The savers take the exchanger out of the user's selection, which the using lines print.
  const use_selection user = e.settings.use;
  if (u.exchange_in != 0 && exchange_in_use(e) != nullptr) {
    save_exchange_results(e, -1);
    u.n_exchange_user = -1;
  }
  if (u.surface_in != 0 && e.solver.model.use_surface != nullptr) {
    save_surface_results(e, -1);
    u.n_surface_user = -1;
  }
  e.settings.use = user;
}

// The work exchanger and surface -1 of the steps are not the user's: they go with the
// batch reaction.
template <class T>
void drop_work_records(std::vector<std::unique_ptr<T>>& table) {
  std::erase_if(table, [](const std::unique_ptr<T>& r) { return r->user_number == -1; });
}

}  // namespace

int run_batch_reactions(Engine& e) {
  EngineSettings& set = e.settings;
  const use_selection given = set.use;
  if (!asks_for_reaction(given)) return 1;
  // Entities defined without a solution or mixture to react with are only stored.
  if (given.solution_in == 0 && given.mix_in == 0) return 1;
  ModelState& m = e.solver.model;
  ReactionStepState& st = e.solver.step;
  // Every entity the selection names must exist before anything is calculated.
  st.selection = given;
  set_reaction_entities(e, given.kinetics_in);
  set.calculation_state = 5;
  st.selection = given;
  st.work_entities_in_use = 0;

  pp_assemblage* pp = pp_assemblage_in_use(e);
  s_s_assemblage* ss = s_s_assemblage_in_use(e);
  gas_phase* gas = gas_phase_in_use(e);
  const std::optional<pp_assemblage> pp_given =
      pp != nullptr ? std::optional<pp_assemblage>(*pp) : std::nullopt;
  const std::optional<s_s_assemblage> ss_given =
      ss != nullptr ? std::optional<s_s_assemblage>(*ss) : std::nullopt;
  const std::optional<gas_phase> gas_given =
      gas != nullptr ? std::optional<gas_phase>(*gas) : std::nullopt;
  const int steps = count_of_steps(e);
  // A temperature list in equal increments counts its steps without storing them.
  if (steps > max_reaction_steps) {
    input_error(e, korva::cformat("Too many reaction steps, %d; at most %d steps can be "
                                  "calculated in one batch reaction.",
                                  steps, max_reaction_steps));
    ++m.failed_calculations;
    return 1;
  }
  const bool incremental = set.incremental_reactions != 0;
  const int errors_before = e.messages.input_error_count;
  std::optional<KineticBatch> kinetic;
  if (given.kinetics_in != 0) kinetic.emplace(e, given);
  print_boxed_title(e, "Beginning of batch-reaction calculations.", 1);
  bool last_converged = false;
  for (int step = 1; step <= steps; ++step) {
    e.solver.model.reaction_step_number = step;
    e.status.reaction_step = step;
    print_boxed_title(e, korva::cformat("Reaction step %d.", step), 0);
    if (!incremental) {
      st.selection = given;
      if (pp_given) *pp = *pp_given;
      if (ss_given) *ss = *ss_given;
      if (gas_given) *gas = *gas_given;
    }
    int result = 1;
    if (kinetic) {
      kinetic->react_step(step, set.incremental_reactions);
    } else {
      result = equilibrate_cell_with_retries(e, -1, 0, 0, -1, 1.0);
    }
    last_converged = result == 1;
    if (result != 1) {
      // A step whose totals came out negative is not calculated; the run says so.
      ++m.failed_calculations;
      report_error(e,
                   korva::cformat("Reaction step %d was not calculated: it takes more of an "
                                  "element out of the system than the system holds.",
                                  step),
                   0);
      continue;
    }
    punch_selected_output(e);
    print_all_results(e);
    if (incremental && kinetic) {
      // After the last step the savers read the model itself.
      if (step < steps) kinetic->keep_step_result();
    } else if (incremental) {
      save_solution_from_unknowns(e, -1);
      st.selection.solution_in = 1;
      st.selection.n_solution_user = -1;
      st.selection.mix_in = 0;
      if (pp != nullptr) carry_pure_phases(e, pp);
      if (gas != nullptr) carry_gas_phase(e, gas);
      // The next step starts from this step's exchanger and surface, kept as the work
      // entities -1; after the last step the savers read the model itself.
      if (step < steps) carry_exchanger_and_surface(e);
    }
  }
  st.work_entities_in_use = 0;
  // An error while reacting (a reactant the database lacks) means the run did not do
  // what its input asked, even where the steps converged.
  if (e.messages.input_error_count > errors_before) ++m.failed_calculations;
  // SAVE copies the result onto the records as given, so unsaved records stay as read.
  if (pp_given) *pp = *pp_given;
  if (ss_given) *ss = *ss_given;
  if (gas_given) *gas = *gas_given;
  if (last_converged) {
    st.selection = given;
    save_simulation_results(e);
    if (kinetic) kinetic->save_reacted_kinetics();
  }
  st.selection = given;
  m.use_surface = nullptr;
  drop_work_records(e.entities.exchangers);
  drop_work_records(e.entities.surfaces);
  return 1;
}

}  // namespace kaldera
