// The working values of one equilibrium model, held in contiguous arrays indexed by the
// model's lists: species by their position in the species table, phases by theirs,
// unknowns by their index. Built once per model and reused while the model is reused; the
// Newton loop reads and writes only these arrays and the flat sum lists.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "geochem/core/database.h"
#include "geochem/core/entities.h"
#include "geochem/core/surface_state.h"

namespace kaldera {

// Unknown kinds; the numbers are stored, compared and printed in failure reports.
inline constexpr int KIND_MASS_BALANCE = 10;
inline constexpr int KIND_ALKALINITY = 11;
inline constexpr int KIND_CHARGE_BALANCE = 12;
inline constexpr int KIND_PHASE_BOUNDARY = 13;
inline constexpr int KIND_IONIC_STRENGTH = 14;
inline constexpr int KIND_WATER_ACTIVITY = 15;
inline constexpr int KIND_HYDROGEN = 16;
inline constexpr int KIND_OXYGEN = 17;
inline constexpr int KIND_PURE_PHASE = 18;
inline constexpr int KIND_EXCHANGER = 19;
inline constexpr int KIND_SURFACE_SITES = 20;
inline constexpr int KIND_SURFACE_CHARGE_0 = 21;
inline constexpr int KIND_SURFACE_CHARGE_1 = 22;
inline constexpr int KIND_SURFACE_CHARGE_2 = 23;
inline constexpr int KIND_GAS_TOTAL = 24;
inline constexpr int KIND_SOLID_SOLUTION = 25;
inline constexpr int KIND_LOG_GAMMA = 26;

// target += source; target += coef * source. Sources index the model's value arena,
// targets the array the list belongs to (calculated, jacobian or unknown_delta).
struct sum_pair {
  int source = 0;
  int target = 0;
};
struct sum_triple {
  int source = 0;
  int target = 0;
  double coef = 0.0;
};
struct constant_term {
  int target = 0;
  double coef = 0.0;
};

// One balance term of the species being compiled: coef * source into the unknown's row.
struct balance_term {
  int unknown = 0;
  int source = 0;
  int gamma_source = -1;  // -1: none
  double coef = 0.0;
};

// A mass-action token: coef * la of species s.
struct mass_action_token {
  int s = 0;
  double coef = 0.0;
};

// Species s counts coef * its moles toward the total of the master of master_species.
struct species_print_entry {
  const species* master_species = nullptr;
  int s = 0;
  double coef = 0.0;
};

// Work arrays the constrained L1 solver keeps between calls; they only grow.
struct Cl1Work {
  std::vector<double> row_buffer;  // n2d: the scaled pivot row
  std::vector<double> x_signs;     // n: sign codes of x, only with check
  std::vector<double> res_signs;   // k: sign codes of the first-group residuals, only with check
};

// Fixed properties of one model species, copied at the build so the activity and
// molality passes read one contiguous record.
struct model_species_props {
  int s = 0;  // species index
  int type = 0;
  int activity_model = 0;
  double z = 0.0;
  double a = 0.0;
  double b = 0.0;
  int first_token = 0;  // mass-action tokens [first_token, first_token + count_tokens)
  int count_tokens = 0;
  // Exchange and surface species: the unknown of their site master (its moles are the
  // sites the activity is a fraction of), the sites they occupy, their activity form, and
  // whether the species is the site master itself.
  int site_unknown = -1;
  double equivalents = 0.0;
  int site_form = 0;
  bool site_master = false;
};

// The value arena: every double a sum list may read, in regions of fixed offsets.
// Species regions have one slot per species of the table, phases one per phase.
struct ModelArena {
  int species_count = 0;
  int phase_count = 0;
  int unknown_capacity = 0;
  std::vector<double> values;
  int off_moles = 0, off_dg = 0, off_la = 0, off_lm = 0, off_lg = 0, off_log_k = 0;
  int off_phase_log_k = 0, off_si = 0;
  // Diffuse-layer amounts per species and charged surface, [s * layer_charges + k].
  int layer_charges = 0;
  int off_g_moles = 0, off_dg_g_moles = 0, off_dx_moles = 0;
  // Reaction states count the layers in the balances: each species' moles in bulk and
  // layers with their gamma derivative, the layer moles' derivative by the water mass, and
  // the water of each layer.
  int off_total_g = 0, off_dg_total_g = 0, off_dh2o_moles = 0, off_layer_water = 0;
  // Per phase: moles in the gas phase, partial pressure, fraction of the gas.
  int off_phase_moles = 0, off_phase_p = 0, off_phase_fraction = 0;
  // Per phase of a solid-solution component: log10 of its fraction and of its activity
  // coefficient, and the derivative terms of ln(x lambda) by the components' moles.
  int off_phase_log10_fraction = 0, off_phase_log10_lambda = 0;
  int off_phase_dn = 0, off_phase_dnb = 0, off_phase_dnc = 0;

  void size(int ns, int np, int nu, int nc = 0) {
    species_count = ns;
    phase_count = np;
    unknown_capacity = nu;
    off_moles = 0;
    off_dg = ns;
    off_la = 2 * ns;
    off_lm = 3 * ns;
    off_lg = 4 * ns;
    off_log_k = 5 * ns;
    off_phase_log_k = 6 * ns;
    off_si = 6 * ns + np;
    layer_charges = nc;
    off_g_moles = 6 * ns + np + nu;
    off_dg_g_moles = off_g_moles + ns * nc;
    off_dx_moles = off_dg_g_moles + ns * nc;
    const int layer_species = nc > 0 ? ns : 0;
    off_total_g = off_dx_moles + ns * nc;
    off_dg_total_g = off_total_g + layer_species;
    off_dh2o_moles = off_dg_total_g + layer_species;
    off_layer_water = off_dh2o_moles + ns * nc;
    off_phase_moles = off_layer_water + nc;
    off_phase_p = off_phase_moles + np;
    off_phase_fraction = off_phase_p + np;
    off_phase_log10_fraction = off_phase_fraction + np;
    off_phase_log10_lambda = off_phase_log10_fraction + np;
    off_phase_dn = off_phase_log10_lambda + np;
    off_phase_dnb = off_phase_dn + np;
    off_phase_dnc = off_phase_dnb + np;
    values.assign(static_cast<std::size_t>(off_phase_dnc + np), 0.0);
  }
  double* moles() { return values.data() + off_moles; }
  double* dg() { return values.data() + off_dg; }
  double* la() { return values.data() + off_la; }
  double* lm() { return values.data() + off_lm; }
  double* lg() { return values.data() + off_lg; }
  double* log_k() { return values.data() + off_log_k; }
  double* phase_log_k() { return values.data() + off_phase_log_k; }
  double* si() { return values.data() + off_si; }
  double* phase_moles() { return values.data() + off_phase_moles; }
  double* phase_p() { return values.data() + off_phase_p; }
  double* phase_fraction() { return values.data() + off_phase_fraction; }
  double* phase_log10_fraction() { return values.data() + off_phase_log10_fraction; }
  double* phase_log10_lambda() { return values.data() + off_phase_log10_lambda; }
  double* phase_dn() { return values.data() + off_phase_dn; }
  double* phase_dnb() { return values.data() + off_phase_dnb; }
  double* phase_dnc() { return values.data() + off_phase_dnc; }
  const double* phase_moles() const { return values.data() + off_phase_moles; }
  const double* phase_p() const { return values.data() + off_phase_p; }
  const double* moles() const { return values.data() + off_moles; }
  const double* la() const { return values.data() + off_la; }
  const double* lm() const { return values.data() + off_lm; }
  const double* lg() const { return values.data() + off_lg; }
  const double* log_k() const { return values.data() + off_log_k; }
  const double* phase_log_k() const { return values.data() + off_phase_log_k; }
};

// A pure phase as the reuse test compares it: identities and the exact target SI.
struct pure_phase_signature {
  const phase* p = nullptr;
  const std::string* add_formula = nullptr;
  double si = 0.0;
};

// The saved signature of the last model, for the reuse test.
struct model_signature {
  bool valid = false;
  double tc = 0.0;
  std::vector<char> last_model;  // per master, by number
  bool had_pure_phases = false;
  std::vector<pure_phase_signature> pure_phases;
  bool had_gas_phase = false;
  std::vector<const phase*> gas_phases;  // the phase of each gas component
  bool had_solid_solutions = false;
  std::vector<const std::string*> solid_solutions;  // names
  // The surface of the last model: its type, layer mode, site formulas and charge names.
  bool had_surface = false;
  int surface_type = 0, surface_dl_type = 0;
  std::vector<std::string> surface_formulas, surface_charge_names;
};

struct ModelState {
  // Raised by every build of the model's equations (its species lists and unknowns):
  // what caches a position in them is valid while it stays the same.
  long model_builds = 0;
  // Unknowns: records of what each equation is; their working values are the arrays below.
  std::vector<std::unique_ptr<unknown>> unknowns;  // slots up to the capacity
  int count_unknowns = 0;
  int unknowns_capacity = 0;
  std::vector<double> moles;          // total the equation must meet, per unknown
  std::vector<double> calculated;     // value the species distribution gives
  std::vector<double> sum;            // totals for the guess revision
  std::vector<double> unknown_delta;  // mass transfer of the step
  std::vector<double> jacobian;       // count rows of count + 1 columns, residual last
  std::vector<double> delta;          // the Newton step
  std::vector<double> residual;
  std::vector<int> variable_species;  // species whose la is the unknown's variable; -1 none

  // Species and phases of the model; the maps are read only while a model is built.
  ModelArena arena;
  std::unordered_map<const species*, int> species_index;
  std::unordered_map<const phase*, int> phase_index;
  // Positions the iterations need, found once per build.
  int s_water = -1, s_hydrogen_ion = -1, s_electron = -1, s_h2 = -1, s_o2 = -1;
  std::vector<int> master_species_index;  // by master number; -1 when absent
  std::vector<model_species_props> model_species;
  std::vector<mass_action_token> mass_action;  // tokens of all model species
  std::vector<int> derived_la;                 // model species whose la is lm + lg, not a variable
  std::vector<int> phases_in_model;            // phase indices, table order
  std::vector<int> phase_first_token, phase_count_tokens;
  std::vector<mass_action_token> phase_tokens;
  std::vector<const reaction*> species_model_logk;           // per model species: its log K source
  std::vector<double> model_log_k_data;                      // 7 per model species
  std::vector<double> phase_log_k_data;                      // 7 per phase in the model
  std::vector<std::unique_ptr<reaction>> species_reactions;  // model reactions, by species
  // Reactions of an earlier build, reused by the next one for their storage.
  std::vector<std::unique_ptr<reaction>> spare_reactions;
  int index_generation = -1;  // database generation species_index and phase_index are of
  std::vector<std::unique_ptr<reaction>> phase_reactions;    // model reactions, by phase

  // The sum lists.
  std::vector<sum_pair> mass_sums_unit;
  std::vector<sum_triple> mass_sums_scaled;
  std::vector<constant_term> jacobian_constants;
  std::vector<sum_pair> jacobian_sums_unit;
  std::vector<sum_triple> jacobian_sums_scaled;
  std::vector<sum_triple> delta_sums;  // source: an index into delta (a phase's step)
  std::vector<balance_term> species_balance_terms;
  std::vector<species_print_entry> species_print_list;

  // Masters: working totals by master number, and the redox couple each one uses.
  std::vector<double> master_total;
  std::vector<double> master_total_primary;
  std::vector<int> master_redox;
  redox_list model_redox_list;
  int default_redox_index = 0;

  // Model references (indices into unknowns; -1 none).
  int ph_unknown = -1, pe_unknown = -1, charge_balance_unknown = -1, alkalinity_unknown = -1;
  int carbon_unknown = -1, ionic_strength_unknown = -1, water_activity_unknown = -1;
  int hydrogen_unknown = -1, oxygen_unknown = -1, gas_unknown = -1;
  int first_phase_boundary_unknown = -1, first_pure_phase_unknown = -1;
  int first_surface_unknown = -1, first_solid_solution_unknown = -1;

  // The entities in use and the model-wide values of the calculation.
  solution* use_solution = nullptr;
  surface* use_surface = nullptr;  // the surface in use; its charge records hold the g lists
  // The surface an initial calculation works on: the unknowns point into it, so it outlives
  // the table record that the saver replaces.
  surface work_surface;
  DiffuseLayerState layer;
  pp_assemblage* use_pp_assemblage = nullptr;    // found again at every preparation
  gas_phase* use_gas_phase = nullptr;            // likewise
  s_s_assemblage* use_s_s_assemblage = nullptr;  // likewise
  std::string description;
  double tc = 25.0, tk = 298.15;
  double ionic_strength = 0.0, mass_water_aq = 1.0, mass_water_bulk = 1.0;
  double mass_water_surfaces = 0.0;
  double density = 1.0;
  double gfw_water = 0.018;
  int iteration_count = 0;
  int model_failed = 0;
  int removing_unstable_phases = 0;
  int water_switch = 0;
  int computing_derivatives = 0;
  int gas_phase_present = 0;
  int diffuse_layer_in_model = 0;
  double current_step_size = 100.0, current_pe_step_size = 10.0;
  int infeasible_count = 0, basis_changes = 0;

  // Calculations that failed in this run; a failure makes the run end with status 1.
  int failed_calculations = 0;
  // A reaction-state calculation: the solution assembled from the system totals, and the
  // positions of the given solution's totals and activities, kept while their names hold.
  solution work_solution;
  std::vector<const std::string*> total_names;
  std::vector<int> total_masters;  // primary master number per total
  std::vector<const std::string*> activity_names;
  std::vector<int> activity_species;

  // Reuse.
  int model_unchanged = 0;
  int temperature_unchanged = 0;
  int model_rebuild_pending = 1;
  model_signature signature;

  // Results summed after a calculation.
  double model_ph = 7.0, model_pe = 4.0, water_activity = 1.0;
  double charge_balance = 0.0, total_ions = 0.0, total_alkalinity = 0.0;
  double total_carbon = 0.0, total_co2 = 0.0, total_hydrogen = 0.0, total_oxygen = 0.0;
  double cation_anion_sum = 0.0;
  // The reaction step under way (from 1) and the amount of the irreversible reaction added
  // in it; the reports read them.
  int reaction_step_number = 1;
  double reaction_step_amount = 0.0;

  // Scratch of the constrained step, sized from the rows and columns it builds.
  std::vector<double> column_scale;
  std::vector<double> ineq_tableau;
  std::vector<int> ineq_row_unknown;
  std::vector<double> ineq_row_sign;
  std::vector<double> ineq_solution;
  std::vector<double> direct_rows;  // the square system of a step solved directly
  long long direct_steps = 0;       // Newton steps solved directly, for the run's books
  std::vector<double> electron_trials;  // scaled residuals of the electron moves tried
  long long electron_extensions = 0;    // electron moves lengthened, for the run's books
  std::vector<double> cl1_cu;
  std::vector<int> cl1_iu;
  std::vector<int> cl1_s;
  Cl1Work cl1_work;
  std::vector<double> fd_residual;  // residuals before a finite-difference perturbation
};

}  // namespace kaldera
