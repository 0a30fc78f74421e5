#include "geochem/solver/services.h"

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"

namespace kaldera {

namespace {
// Frees a vector's storage, not just its entries.
template <class V>
void release(V& v) {
  V().swap(v);
}

[[noreturn]] void not_built(Engine& e, const char* what) {
  report_error(e, std::string(what) + " is not built yet.", 1);
  // report_error with stop unwinds; this keeps the promise of noreturn regardless.
  throw EngineFatal{e.messages.input_error_count > 0 ? e.messages.input_error_count : 1};
}
}  // namespace

int calculate_isotope_moles(Engine& e, solution*) {
  not_built(e, "The isotope calculation");
}

int free_calculate_value(Engine& e, calculate_value* c) {
  if (c == nullptr) return 0;
  c->commands.clear();
  basic_run_commands(e, "new; quit", &c->linebase, &c->varbase, &c->loopbase);
  c->linebase = nullptr;
  c->varbase = nullptr;
  c->loopbase = nullptr;
  return 1;
}

int pitzer_defaults(Engine& e) {
  PitzerState& p = e.solver.pitzer;
  p.pitz_params.clear();
  p.pitz_params_capacity = 100;
  p.pitz_params.reserve(100);
  p.theta_records.clear();
  p.theta_records_capacity = 100;
  p.theta_records.reserve(100);
  p.pitzer_model_on = 0;
  p.pitzer_use_etheta = 1;
  p.pitzer_macinnes = 1;
  p.pitzer_redox = 0;
  p.pitzer_last_temperature = 0.0;
  for (double& v : p.chebyshev_b) v = 0.0;
  for (double& v : p.chebyshev_d) v = 0.0;
  return 1;
}

int pitzer_free_all(Engine& e) {
  PitzerState& p = e.solver.pitzer;
  release(p.pitz_params);
  release(p.theta_records);
  release(p.pitzer_species);
  release(p.pitzer_present);
  release(p.pitzer_molality);
  release(p.pitzer_ln_gamma);
  return 1;
}

int prep_model(Engine& e) {
  not_built(e, "The model preparation");
}
int print_all_results(Engine& e) {
  not_built(e, "The result blocks");
}
int print_exchange_block(Engine& e) {
  not_built(e, "The exchange composition block");
}
int print_surface_block(Engine& e) {
  not_built(e, "The surface composition block");
}
int print_gas_phase_block(Engine& e) {
  not_built(e, "The gas phase block");
}
int punch_selected_output(Engine& e) {
  not_built(e, "The selected output");
}
int report_unconverged_equations(Engine& e) {
  not_built(e, "The residual check");
}
int set_initial_guesses(Engine& e, int) {
  not_built(e, "The initial guesses");
}
int solve_equilibrium_model(Engine& e) {
  not_built(e, "The equilibrium solver");
}
int sum_diffuse_layer(Engine& e, surface_charge_data*) {
  not_built(e, "The diffuse-layer sums");
}
int sum_species_totals(Engine& e) {
  not_built(e, "The species totals");
}

int tally_table_free(Engine& e) {
  release(e.solver.tally_table);
  return 1;
}

int update_log_k_for_temperature(Engine& e, double) {
  not_built(e, "The temperature update of log K");
}

}  // namespace kaldera
