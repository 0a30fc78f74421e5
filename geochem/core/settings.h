// Engine-wide settings of the keyword language (KNOBS, PRINT, SELECTED_OUTPUT, ADVECTION,
// TRANSPORT and friends). Defaults are given once by initialize_engine; a block changes only
// the fields it names and nothing resets them per simulation.
#pragma once

#include <string>
#include <vector>

namespace kaldera {

struct master;
struct species;
struct phase;

// KNOBS / DEBUG. The last four fields are changed only by the retry strategy.
struct convergence_settings {
  int iterations = 100;
  double tolerance = 1e-15;
  double step_size = 100.0;
  double pe_step_size = 10.0;
  double scale_pure_phases = 1.0;
  int diagonal_scale = 0;
  int debug_model = 0;
  int debug_prep = 0;
  int debug_set = 0;
  int debug_inverse = 0;
  int debug_diffuse_layer = 0;
  int delay_mass_water = 0;
  double convergence_tolerance = 1e-8;
  int numerical_derivatives = 0;
  double pure_phase_column_scale = 1.0;
  int force_positive_concentrations = 0;
  int skip_optimize_iterations = 0;
  double column_scale_floor = 1e-10;
  // A square Newton step (one optimised row or equality per unknown) whose solution keeps
  // the phase bounds is solved by elimination rather than by the L1 simplex: the same step
  // to rounding, at a fraction of the cost. 0 sends every step through the simplex.
  int direct_equality_solve = 1;
  // An electron that takes the same Newton step iteration after iteration is moved
  // further where the residuals show it may be (a poorly poised redox state). 0 keeps
  // the plain Newton steps.
  int extend_electron_steps = 1;
};

// PRINT switches (1 on, 0 off). logfile is set by KNOBS.
struct print_switches {
  int all = 1;
  int gas_phase = 1;
  int solid_solutions = 1;
  int pure_phase = 1;
  int surface = 1;
  int exchange = 1;
  int kinetics = 1;
  int totals = 1;
  int eh = 1;
  int species = 1;
  int saturation_indices = 1;
  int reaction = 1;
  int mix = 1;
  int use = 1;
  int logfile = 0;
  int selected_output = 1;
  int status = 1;
  int inverse = 1;
  int dump = 1;
  int user_print = 1;
  int headings = 1;
  int user_graph = 1;
  int echo_input = 1;
  int initial_isotopes = 1;
  int isotope_ratios = 1;
  int isotope_alphas = 1;
  int alkalinity = 0;
};

// SELECTED_OUTPUT: the column lists hold interned names.
struct selected_output_settings {
  int in = 0;             // a SELECTED_OUTPUT block was read: rows are written at all
  int new_def = 0;        // headings must be prepared again
  std::string file_name;  // empty: none remembered
  std::vector<const std::string*> totals;
  std::vector<const std::string*> molalities;
  std::vector<const std::string*> activities;
  std::vector<const std::string*> pure_phases;
  std::vector<const std::string*> saturation_indices;
  std::vector<const std::string*> gases;
  std::vector<const std::string*> kinetic_reactants;
  std::vector<const std::string*> solid_solutions;
  std::vector<const std::string*> isotopes;
  std::vector<const std::string*> calculate_values;
  // The records the names resolve to after each read (nullptr: unknown name), one per name.
  std::vector<master*> totals_resolved;
  std::vector<species*> molalities_resolved;
  std::vector<species*> activities_resolved;
  std::vector<phase*> pure_phases_resolved;
  std::vector<phase*> saturation_indices_resolved;
  std::vector<phase*> gases_resolved;
  int inverse = 1;
  int simulation = 1;
  int state = 1;
  int solution = 1;
  int distance = 1;
  int time = 1;
  int step = 1;
  int reaction = 0;
  int temperature = 0;
  int ph = 1;
  int pe = 1;
  int alkalinity = 0;
  int ionic_strength = 0;
  int water = 0;
  int high_precision = 0;
  int user_punch = 1;
  int charge_balance = 0;
  int percent_error = 0;
};

struct advection_settings {
  int cells = 1;
  int shifts = 1;
  int print_frequency = 1;
  int punch_frequency = 1;
  std::vector<int> print_cells{1};
  std::vector<int> punch_cells{1};
  double time_step = 0.0;
  double time_step_given = 0.0;
  int warnings = 1;
};

struct column_cell {
  double length = 0.0;
  double mid_point = 0.0;
  double dispersivity = 0.0;
  double porosity = 0.0;
  int punch = 0;
  int print = 0;
};

struct stagnant_settings {
  int count = 0;
  double exchange_factor = 0.0;
  double mobile_porosity = 0.0;
  double immobile_porosity = 0.0;
};

struct transport_settings {
  int cells = 1;
  int shifts = 1;
  int shift_direction = 1;
  int bc_first = 3;  // 1 constant, 2 closed, 3 flux
  int bc_last = 3;
  double time_step = 0.0;
  double substep_factor = 1.0;
  double diffusion_coefficient = 3e-10;
  double temperature_retardation = 2.0;
  double heat_diffusion_coefficient = -0.1;
  stagnant_settings stagnant;
  int print_frequency = 1;
  int punch_frequency = 1;
  int dump = 0;
  int dump_frequency = 0;
  int dump_restart = 0;
  std::string dump_file_name;
  int correct_disp = 0;
  double initial_time = 0.0;  // shared with ADVECTION
  int warnings = 1;
  int multi_d = 0;
  double multi_d_coefficient = 0.0;
  double multi_d_porosity = 0.0;
  double multi_d_porosity_limit = 0.0;
  double multi_d_exponent = 0.0;
  int blocks_read = 0;
  std::vector<column_cell> cells_list;  // the one cell allocated at engine start
};

// Five growing lists of the LLNL aqueous model's temperature table.
struct llnl_parameters {
  std::vector<double> temperatures;
  std::vector<double> dh_a;
  std::vector<double> dh_b;
  std::vector<double> bdot;
  std::vector<double> co2_coefs;
};

// The USE selection: numbers chosen and whether each kind is in use.
struct use_selection {
  int solution_in = 0;
  int pp_assemblage_in = 0;
  int mix_in = 0;
  int irrev_in = 0;
  int exchange_in = 0;
  int kinetics_in = 0;
  int surface_in = 0;
  int temperature_in = 0;
  int gas_phase_in = 0;
  int s_s_assemblage_in = 0;
  int transport_in = 0;
  int advect_in = 0;
  int n_solution_user = -1;
  int n_pp_assemblage_user = -1;
  int n_mix_user = -1;
  int n_irrev_user = -1;
  int n_exchange_user = -1;
  int n_kinetics_user = -1;
  int n_surface_user = -1;
  int n_temperature_user = -1;
  int n_gas_phase_user = -1;
  int n_s_s_assemblage_user = -1;
};

// The SAVE selection: per kind a flag and a range of user numbers.
struct save_range {
  int flag = 0;
  int n_user = 0;
  int n_user_end = 0;
};

struct save_selection {
  save_range solution;
  save_range pp_assemblage;
  save_range exchange;
  save_range surface;
  save_range gas_phase;
  save_range kinetics;
  save_range s_s_assemblage;
};

// Everything initialize_engine defaults that has no better home.
struct EngineSettings {
  convergence_settings knobs;
  print_switches print;
  int warning_limit = 100;  // negative: no limit
  double censor_species = 0.0;
  selected_output_settings selected_output;
  advection_settings advection;
  transport_settings transport;
  llnl_parameters llnl;
  use_selection use;
  save_selection save;
  int incremental_reactions = 0;
  int calculation_state = 0;  // 0 initialising .. 9 coupled cell
  int simulation = 0;         // simulation number
  std::string simulation_title;
  bool has_title = false;
  int database_keyword_allowed = 1;
  std::string database_file_name;  // empty: none named
  std::string dump_file_name;
  int force_model_rebuild = 0;
  double ln10 = 0.0;  // computed once at engine start
  double pore_volume = 0.0;
  // Block change flags derived after each read.
  int new_solution = 0;
  int new_exchange = 0;
  int new_surface = 0;
  int new_gas_phase = 0;
  int new_copy = 0;
};

}  // namespace kaldera
