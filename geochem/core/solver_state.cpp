/*
 * Sets the starting state of the Pitzer data and releases that data, the tally table and the
 * program of a calculated value. The Pitzer functions share e.solver.pitzer, where -1 marks a
 * position not yet found, since 0 is a valid one.
 */
#include "geochem/core/solver_state.h"

#include "geochem/core/engine.h"
#include "geochem/core/saved_values.h"

namespace kaldera {

namespace {
// Frees a vector's storage, not just its entries.
template <class V>
void release(V& v) {
  V().swap(v);
}
}  // namespace

int pitzer_defaults(Engine& e) {
  PitzerState& p = e.solver.pitzer;
  p.pitz_params.clear();
  p.pitz_params_capacity = 100;
  // Reserving allocates room but adds no records, so both tables start empty.
  p.pitz_params.reserve(100);
  p.theta_records.clear();
  p.theta_records_capacity = 100;
  p.theta_records.reserve(100);
  p.pitzer_model_on = 0;
  p.pitzer_use_etheta = 1;
  p.pitzer_macinnes = 1;
  p.pitzer_redox = 0;
  p.pitzer_last_temperature = 0.0;
  p.pitzer_always_full = 0;
  p.pitzer_full_iteration = 0;
  p.pitzer_kcl_b0 = p.pitzer_kcl_b1 = p.pitzer_kcl_c0 = -1;
  p.pitzer_chloride_index = -1;
  for (double& v : p.chebyshev_b) v = 0.0;
  for (double& v : p.chebyshev_d) v = 0.0;
  return 1;
}

int pitzer_free_all(Engine& e) {
  PitzerState& p = e.solver.pitzer;
  release(p.pitz_params);
  release(p.theta_records);
  // These are plain pointers: the species records belong to the database and are not freed here.
  release(p.pitzer_species);
  release(p.pitzer_present);
  release(p.pitzer_molality);
  release(p.pitzer_ln_gamma);
  release(p.pitzer_species_number);
  release(p.lg_pitzer);
  release(p.jacobian_base);
  p.pitzer_cation_count = p.pitzer_neutral_count = p.pitzer_anion_count = 0;
  p.pitzer_region_size = 0;
  // The positions referred to tables that are now empty, so they must not survive them.
  p.pitzer_kcl_b0 = p.pitzer_kcl_b1 = p.pitzer_kcl_c0 = -1;
  p.pitzer_chloride_index = -1;
  return 1;
}

int tally_table_free(Engine& e) {
  // The table owns its entries, so their formula and total arrays go with it.
  release(e.solver.tally_table);
  return 1;
}

int free_calculate_value(Engine&, calculate_value* c) {
  if (c == nullptr) return 0;
  // The record and its name stay; the caller destroys the record.
  c->commands.clear();
  release_compiled_program(c->program);
  return 1;
}

}  // namespace kaldera
