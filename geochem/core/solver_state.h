// The solver's engine-wide state: the arrays of the last model, the Pitzer data, the
// isotope tables, the tally table and the last water properties. Created at engine start,
// released at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "geochem/core/basic_program.h"
#include "geochem/core/database.h"
#include "geochem/core/hash_table.h"
#include "geochem/core/model_arrays.h"
#include "geochem/core/reaction_step_state.h"

namespace kaldera {

struct Engine;

// Results of the last successful density evaluation.
struct WaterProperties {
  double water_density = 0.0;       // g/cm3
  double water_pressure_atm = 0.0;  // atm; 0 until the first evaluation
};

// Kinds of Pitzer parameters; the numbers are those of the parameter records.
enum pitzer_param_type {
  TYPE_B0 = 0,
  TYPE_B1 = 1,
  TYPE_B2 = 2,
  TYPE_C0 = 3,
  TYPE_THETA = 4,
  TYPE_LAMDA = 5,
  TYPE_ZETA = 6,
  TYPE_PSI = 7,
  TYPE_ETHETA = 8,
  TYPE_ALPHAS = 9,
  TYPE_MU = 10,
  TYPE_ETA = 11,
  TYPE_Other = 12,
};

// One interaction parameter of the Pitzer model.
struct pitz_param {
  const std::string* species_names[3] = {nullptr, nullptr, nullptr};
  int species_index[3] = {-1, -1, -1};  // slots of pitzer_species
  int type = TYPE_Other;
  double value = 0.0;
  double coefficients[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  double alpha = 0.0;
  double osmotic_factor = 0.0;
  double log_gamma_factors[3] = {0.0, 0.0, 0.0};
  int theta = -1;  // position in theta_records of an E-theta parameter's charge pair
};

struct theta_record {
  double charge_j = 0.0;
  double charge_k = 0.0;
  double etheta = 0.0;
  double etheta_prime = 0.0;
};

struct PitzerState {
  std::vector<std::unique_ptr<pitz_param>> pitz_params;
  int pitz_params_capacity = 100;
  std::vector<std::unique_ptr<theta_record>> theta_records;
  int theta_records_capacity = 100;
  // 3n slots: cations from 0, neutral species from n, anions from 2n (n species in the table).
  std::vector<species*> pitzer_species;
  std::vector<int> pitzer_species_number;  // per slot: position in the species table, -1 empty
  int pitzer_region_size = 0;              // n
  int pitzer_cation_count = 0;
  int pitzer_neutral_count = 0;
  int pitzer_anion_count = 0;
  std::vector<int> pitzer_present;
  std::vector<double> pitzer_molality;
  std::vector<double> pitzer_ln_gamma;
  // Per species of the table: log10 activity coefficient of the last Pitzer calculation.
  std::vector<double> lg_pitzer;
  int pitzer_model_on = 0;
  int pitzer_macinnes = 1;
  int pitzer_redox = 0;
  int pitzer_use_etheta = 1;
  double pitzer_a_phi = 0.392;
  double pitzer_osmotic_coefficient = 1.0;
  double pitzer_water_activity = 1.0;
  double pitzer_last_temperature = 0.0;
  int pitzer_kcl_b0 = -1, pitzer_kcl_b1 = -1, pitzer_kcl_c0 = -1;  // positions in pitz_params
  int pitzer_chloride_index = -1;
  double chebyshev_b[23] = {};
  double chebyshev_d[23] = {};
  // The Pitzer driver: this Newton iteration recomputes the coefficients and solves the
  // log-gamma and water-activity equations; the retry strategy asks for every iteration.
  int pitzer_full_iteration = 0;
  int pitzer_always_full = 0;
  int gamma_iteration_count = 0;
  std::vector<double> jacobian_base;  // residuals before a perturbation
  // Positions of the stored coefficients of the last solution read, kept while their
  // names hold.
  std::vector<const std::string*> gamma_names;
  std::vector<int> gamma_species;
};

// Definitions of ISOTOPES, CALCULATE_VALUES, ISOTOPE_RATIOS and ISOTOPE_ALPHAS.
struct master_isotope {
  const std::string* name = nullptr;
  master* master_ptr = nullptr;
  element* elt = nullptr;
  const std::string* units = nullptr;
  double standard = 0.0;
  double ratio = 0.0;
  double moles = 0.0;
  int total_is_major = 0;
  int minor_isotope = 1;
};

struct calculate_value {
  const std::string* name = nullptr;
  double value = 0.0;
  std::string commands;
  int new_def = 1;
  int calculated = 0;
  basic_program program;  // compiled form of commands
};

struct isotope_ratio {
  const std::string* name = nullptr;
  const std::string* isotope_name = nullptr;
  double ratio = -9999.999;
  double converted_ratio = -9999.999;
};

struct isotope_alpha {
  const std::string* name = nullptr;
  const std::string* named_logk = nullptr;
  double value = -9999.999;
  double named_logk_value = 0.0;  // log K of named_logk at the temperature of value
};

struct IsotopeTables {
  std::vector<std::unique_ptr<master_isotope>> master_isotopes;
  std::unique_ptr<linear_hash_table<master_isotope>> master_isotope_hash;
  std::vector<std::unique_ptr<calculate_value>> calculate_values;
  std::unique_ptr<linear_hash_table<calculate_value>> calculate_value_hash;
  std::vector<std::unique_ptr<isotope_ratio>> isotope_ratios;
  std::unique_ptr<linear_hash_table<isotope_ratio>> isotope_ratio_hash;
  std::vector<std::unique_ptr<isotope_alpha>> isotope_alphas;
  std::unique_ptr<linear_hash_table<isotope_alpha>> isotope_alpha_hash;
  int isotope_totals_active = 0;
};

// One column of the tally table; its arrays are owned.
struct tally_entry {
  const std::string* name = nullptr;
  int type = 0;
  const std::string* add_formula = nullptr;
  double moles = 0.0;
  std::vector<double> formula;
  std::vector<double> total[3];
};

struct SolverState {
  ModelState model;
  PitzerState pitzer;
  IsotopeTables isotopes;
  std::vector<std::unique_ptr<tally_entry>> tally_table;  // none until built
  WaterProperties water;  // density and pressure of pure water at the last temperature
  ReactionStepState step;
};

// Pitzer settings at engine start, and the release of its tables.
int pitzer_defaults(Engine& e);
int pitzer_free_all(Engine& e);
int tally_table_free(Engine& e);
// Releases a calculated value's program (commands and compiled parts), not its name.
int free_calculate_value(Engine& e, calculate_value* c);

}  // namespace kaldera
