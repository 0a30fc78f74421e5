// Kinetic reactants in a batch reaction. Each step copies the entities in use to one working
// number (or, with incremental reactions, goes on from the copies the last step left) and
// reacts that working cell over the step's time with the kinetic integrators; the mixture,
// when one is in use, is mixed by the first equilibration of the step and the working
// solution holds the result from then on.
#include "geochem/driver/batch_kinetics.h"

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/kinetics/kinetics_step.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"

namespace kaldera {

namespace {

constexpr int work = batch_work_cell;

// The working cell's selection and save targets: every kind the user's selection has in
// use, numbered work; the mixture until the step has mixed it (mode 4 never mixes).
void select_work_cell(Engine& e, const use_selection& given, int mode, int kinetics_flag) {
  use_selection u = given;
  const bool mix = given.mix_in != 0 && mode != 4 && find_solution(e, work, nullptr, 0) == nullptr;
  u.mix_in = mix ? 1 : 0;
  u.solution_in = mix ? 0 : 1;
  u.n_solution_user = work;
  for (auto [in, n] :
       {std::pair{u.pp_assemblage_in, &u.n_pp_assemblage_user},
        std::pair{u.irrev_in, &u.n_irrev_user}, std::pair{u.exchange_in, &u.n_exchange_user},
        std::pair{u.surface_in, &u.n_surface_user},
        std::pair{u.temperature_in, &u.n_temperature_user},
        std::pair{u.gas_phase_in, &u.n_gas_phase_user},
        std::pair{u.s_s_assemblage_in, &u.n_s_s_assemblage_user}}) {
    if (in != 0) *n = work;
  }
  u.kinetics_in = kinetics_flag == 1 && given.kinetics_in != 0 ? 1 : 0;
  u.n_kinetics_user = work;
  e.settings.use = u;
  e.solver.step.selection = u;
  save_selection& sv = e.settings.save;
  const auto target = [](int in) { return save_range{in != 0 ? 1 : 0, work, work}; };
  sv.solution = target(1);
  sv.pp_assemblage = target(u.pp_assemblage_in);
  sv.exchange = target(u.exchange_in);
  sv.surface = target(u.surface_in);
  sv.gas_phase = target(u.gas_phase_in);
  sv.s_s_assemblage = target(u.s_s_assemblage_in);
  sv.kinetics = target(u.kinetics_in);
}

// The copy is the same definition going on: it keeps the description the user gave.
void keep_description(Engine& e, int from, int to) {
  const kinetics* a = find_kinetics(e, from, nullptr);
  kinetics* b = find_kinetics(e, to, nullptr);
  if (a != nullptr && b != nullptr) b->description = a->description;
}

}  // namespace

KineticBatch::KineticBatch(Engine& e, const use_selection& given)
    : e_(e), given_(given), user_save_(e.settings.save), engine_ops_(e.kinetics.cell_ops) {
  user_save_.kinetics = save_range{};
  kinetics_cell_ops& ops = e.kinetics.cell_ops;
  const use_selection g = given;
  ops.select_entities = [g](Engine& en, int, int mode, int kinetics_flag) {
    select_work_cell(en, g, mode, kinetics_flag);
  };
  ops.equilibrate = [g](Engine& en, int cell, int mode, int kinetics_flag, int number,
                        double fraction) {
    select_work_cell(en, g, mode, kinetics_flag);
    return equilibrate_cell_with_retries(en, cell, mode, kinetics_flag, number, fraction);
  };
  ops.save_results = [](Engine& en) { save_simulation_results(en); };
  use_selection shown = given;
  if (given.mix_in != 0) shown.n_solution_user = given.n_mix_user;
  e.solver.step.dump_numbers = shown;
}

KineticBatch::~KineticBatch() {
  e_.solver.step.dump_numbers.reset();
  // A later reaction without kinetics has no kinetic time.
  e_.kinetics.kin_time_x = 0.0;
  e_.kinetics.reaction_step_start_time = 0.0;
  e_.kinetics.cell_ops = engine_ops_;
  e_.settings.save = user_save_;
}

void KineticBatch::copy_given_entities() {
  const use_selection& g = given_;
  if (g.mix_in != 0) {
    // The step's first equilibration mixes again.
    auto& table = e_.entities.solutions;
    int index = -999;
    if (find_solution(e_, work, &index, 0) != nullptr) table.erase(table.begin() + index);
  } else {
    duplicate_solution(e_, g.n_solution_user, work);
  }
  if (g.pp_assemblage_in != 0) duplicate_pp_assemblage(e_, g.n_pp_assemblage_user, work);
  if (g.irrev_in != 0) duplicate_irreversible_reaction(e_, g.n_irrev_user, work);
  if (g.exchange_in != 0) duplicate_exchange(e_, g.n_exchange_user, work);
  if (g.surface_in != 0) duplicate_surface(e_, g.n_surface_user, work);
  if (g.temperature_in != 0) duplicate_temperature(e_, g.n_temperature_user, work);
  if (g.gas_phase_in != 0) duplicate_gas_phase(e_, g.n_gas_phase_user, work);
  if (g.s_s_assemblage_in != 0) duplicate_s_s_assemblage(e_, g.n_s_s_assemblage_user, work);
  duplicate_kinetics(e_, g.n_kinetics_user, work);
  keep_description(e_, g.n_kinetics_user, work);
}

void KineticBatch::react_step(int n, int incremental) {
  Engine& e = e_;
  if (incremental == 0 || n == 1) copy_given_entities();
  const kinetics* given_k = find_kinetics(e, given_.n_kinetics_user, nullptr);
  const double dt = given_k != nullptr ? kinetics_time_of_step(*given_k, n, incremental) : 0.0;
  KineticsState& ks = e.kinetics;
  // Rate programs see the time since the first step began.
  ks.reaction_step_start_time =
      incremental != 0 && given_k != nullptr ? kinetics_incremented_time(*given_k, n - 1) : 0.0;
  ks.rate_sim_time = ks.reaction_step_start_time;
  ks.kin_time_x = dt;
  select_work_cell(e, given_, 0, 1);
  react_cell_over_step(e, work, dt, 0, 1.0);
  // The reports name the user's entities; the reacted kinetics is the working copy.
  e.settings.use = given_;
  e.settings.save = user_save_;
}

void KineticBatch::keep_step_result() {
  select_work_cell(e_, given_, 4, 1);
  save_simulation_results(e_);
  e_.settings.use = given_;
  e_.settings.save = user_save_;
}

void KineticBatch::save_reacted_kinetics() {
  if (find_kinetics(e_, work, nullptr) == nullptr) return;
  const int n = given_.n_kinetics_user;
  duplicate_kinetics(e_, work, n);
  keep_description(e_, work, n);
}

}  // namespace kaldera
