// Entity records (solution, assemblages, exchange, surface, gas phase, kinetics, solid
// solutions, mix, irreversible reaction, temperature, inverse) and their tables.
//
// Shared texts are interned strings (string_intern) or names owned by database records:
// records point to them and never release them. Lists that the readers walk to an end
// marker keep that marker (an entry whose name or element is none); other lists are sized
// to the entries in use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "geochem/core/database.h"

namespace kaldera {

struct Engine;

using shared_text = const std::string*;

// One total of a solution; a none description ends the list.
struct concentration_entry {
  shared_text description = nullptr;
  double moles = 0.0;
  double input_conc = 0.0;
  shared_text units = nullptr;
  shared_text equation_name = nullptr;
  phase* phase_ptr = nullptr;
  double phase_si = 0.0;
  int n_pe = -1;  // redox couple index; -1 is the solution's default couple
  shared_text as = nullptr;
  double gfw = 0.0;

  bool operator==(const concentration_entry&) const = default;
};

// Estimate of a master species' log activity, or a species' log activity coefficient.
struct master_activity {
  shared_text description = nullptr;
  double la = 0.0;

  bool operator==(const master_activity&) const = default;
};

// Isotope entry of a solution, copied and released as a block.
struct isotope {
  double isotope_number = 0.0;
  shared_text elt_name = nullptr;
  shared_text isotope_name = nullptr;
  double total = 0.0;
  double ratio = 0.0;
  double ratio_uncertainty = 0.0;
  double x_ratio_uncertainty = 0.0;
  master* master_ptr = nullptr;
  master* primary = nullptr;
  double coef = 0.0;

  bool operator==(const isotope&) const = default;
};

struct solution {
  int new_definition = 1;
  int user_number = -1;
  int user_number_end = -1;
  std::string description;
  double tc = 0.0;
  double ph = 0.0;
  double pe = 0.0;
  double mu = 0.0;
  double ah2o = 0.0;
  double density = 0.0;
  double total_h = 0.0;
  double total_o = 0.0;
  double cb = 0.0;
  double mass_water = 0.0;
  double total_alkalinity = 0.0;
  shared_text units = nullptr;
  ::kaldera::redox_list redox_list;  // redox couples; index 0 is "pe"
  int default_redox = 0;
  std::vector<concentration_entry> totals;         // ends with a none description
  std::vector<master_activity> master_activities;  // entries in use
  int count_isotopes = 0;
  std::vector<isotope> isotopes;
  std::vector<master_activity> species_gammas;  // entries in use

  bool operator==(const solution&) const = default;
};

struct pure_phase {
  phase* phase_ptr = nullptr;
  shared_text name = nullptr;
  shared_text add_formula = nullptr;
  double si = 0.0;
  double moles = 0.0;
  double delta = 0.0;
  double initial_moles = 0.0;
  int force_equality = 0;
  int dissolve_only = 0;

  bool operator==(const pure_phase&) const = default;
};

struct pp_assemblage {
  int user_number = 0;
  int user_number_end = 0;
  std::string description;
  int new_definition = 1;
  elt_list_vector next_elt;  // empty: none
  std::vector<pure_phase> pure_phases;

  bool operator==(const pp_assemblage&) const = default;
};

struct exchange_component {
  shared_text formula = nullptr;
  double formula_z = 0.0;
  elt_list_vector formula_totals;
  double moles = 0.0;
  master* master_ptr = nullptr;
  elt_list_vector totals;
  double la = 0.0;
  double charge_balance = 0.0;
  shared_text phase_name = nullptr;
  double phase_proportion = 0.0;
  shared_text rate_name = nullptr;

  bool operator==(const exchange_component&) const = default;
};

struct exchange {
  int user_number = 0;
  int user_number_end = 0;
  int new_definition = 1;
  std::string description;
  int solution_equilibria = 0;
  int n_solution = 0;
  std::vector<exchange_component> components;
  int related_phases = 0;
  int related_rate = 0;
  int pitzer_exchange_gammas = 1;

  bool operator==(const exchange&) const = default;
};

struct surface_component {
  shared_text formula = nullptr;
  elt_list_vector formula_totals;
  double formula_z = 0.0;
  double moles = 0.0;
  master* master_ptr = nullptr;
  elt_list_vector totals;
  double la = 0.0;
  int charge = -1;  // index of its charge record
  double charge_balance = 0.0;
  shared_text phase_name = nullptr;
  double phase_proportion = 0.0;
  shared_text rate_name = nullptr;
  double diffusion_coefficient = 0.0;

  bool operator==(const surface_component&) const = default;
};

// One diffuse-layer term of a charge record (charge, g and its derivative).
struct surface_diff_layer {
  double charge = 0.0;
  double g = 0.0;
  double dg = 0.0;
  double psi_to_z = 0.0;

  bool operator==(const surface_diff_layer&) const = default;
};

struct surface_charge_data {
  shared_text name = nullptr;
  double specific_area = 0.0;
  double grams = 0.0;
  double charge_balance = 0.0;
  double mass_water = 0.0;
  elt_list_vector diffuse_layer_totals;
  double la_psi = 0.0;
  double la_psi1 = 0.0;
  double la_psi2 = 0.0;
  double capacitance[2] = {0.0, 0.0};
  double sigma0 = 0.0, sigma1 = 0.0, sigma2 = 0.0, sigmaddl = 0.0;
  double psi = 0.0, psi1 = 0.0, psi2 = 0.0;
  // Working terms of the diffuse layer; a copy does not carry them.
  std::vector<surface_diff_layer> g;
  int count_g = 0;

  bool operator==(const surface_charge_data&) const = default;
};

struct surface {
  int user_number = 0;
  int user_number_end = 0;
  int new_definition = 1;
  int only_counter_ions = 0;
  int dl_type = 0;  // 0 none, 1 diffuse_layer, 2 donnan
  int type = 2;     // 1 no_edl, 2 two-layer, 3 cd_music
  int sites_units = 0;
  double thickness = 1e-8;
  double debye_lengths = 0.0;
  double ddl_viscosity = 1.0;
  double ddl_limit = 0.8;
  std::string description;
  int solution_equilibria = 0;
  int n_solution = -999;
  std::vector<surface_component> components;
  std::vector<surface_charge_data> charge;
  int related_phases = 0;
  int related_rate = 0;
  int transport = 0;

  bool operator==(const surface&) const = default;
};

struct gas_component {
  phase* phase_ptr = nullptr;
  shared_text name = nullptr;
  double p_read = 0.0;
  double moles = 0.0;
  double initial_moles = 0.0;

  bool operator==(const gas_component&) const = default;
};

struct gas_phase {
  int user_number = 0;
  int user_number_end = 0;
  std::string description;
  int new_definition = 1;
  int solution_equilibria = 0;
  int n_solution = 0;
  int type = 1;  // 1 fixed_pressure, 2 fixed_volume
  double total_p = 1.0;
  double total_moles = 0.0;
  double volume = 1.0;
  double temperature = 298.15;  // kelvin
  std::vector<gas_component> components;

  bool operator==(const gas_phase&) const = default;
};

struct kinetic_reactant {
  shared_text rate_name = nullptr;
  std::vector<name_coef> formula;
  double tol = 1e-8;
  double m = 0.0;
  double m0 = 0.0;
  double moles = 0.0;
  std::vector<shared_text> c_params;
  std::vector<double> d_params;  // "parms"

  bool operator==(const kinetic_reactant&) const = default;
};

struct kinetics {
  int user_number = 0;
  int user_number_end = 0;
  std::string description;
  std::vector<kinetic_reactant> reactants;
  int count_steps = 0;        // -n: one total time in n equal steps
  std::vector<double> steps;  // seconds
  double step_divide = 1.0;
  elt_list_vector totals;  // empty: none
  int runge_kutta = 3;
  int bad_step_max = 500;
  int cvode = 0;
  int cvode_order = 5;
  int cvode_steps = 100;

  bool operator==(const kinetics&) const = default;
};

struct solid_solution_component {
  shared_text name = nullptr;
  phase* phase_ptr = nullptr;
  double initial_moles = 0.0;
  double moles = 0.0;
  double init_moles = 0.0;
  double delta = 0.0;
  double fraction_x = 0.0;
  double log10_lambda = 0.0;
  double log10_fraction_x = 0.0;
  double dn = 0.0, dnc = 0.0, dnb = 0.0;

  bool operator==(const solid_solution_component&) const = default;
};

struct solid_solution {
  shared_text name = nullptr;
  std::vector<solid_solution_component> comps;
  double total_moles = 0.0;
  double dn = 0.0;
  double a0 = 0.0, a1 = 0.0;
  double ag0 = 0.0, ag1 = 0.0;
  int s_s_in = 0;
  int miscibility = 0;
  int spinodal = 0;
  double tk = 298.15;
  double xb1 = 0.0, xb2 = 0.0;
  int input_case = 0;
  double p[4] = {0.0, 0.0, 0.0, 0.0};

  bool operator==(const solid_solution&) const = default;
};

struct s_s_assemblage {
  int user_number = 0;
  int user_number_end = 0;
  std::string description;
  int new_definition = 1;
  std::vector<solid_solution> solid_solutions;

  bool operator==(const s_s_assemblage&) const = default;
};

struct mix_comp {
  int n_solution = 0;
  double fraction = 0.0;

  bool operator==(const mix_comp&) const = default;
};

struct mix {
  int user_number = 0;
  int user_number_end = 0;
  std::string description;
  std::vector<mix_comp> comps;

  bool operator==(const mix&) const = default;
};

// The most reaction or temperature steps one batch reaction may take: each step is a full
// equilibration with its printed blocks, so more could neither be run nor read.
constexpr int max_reaction_steps = 100000;

struct irrev {
  int user_number = 0;
  int user_number_end = 0;
  std::string description;
  std::vector<name_coef> list;  // reactants
  elt_list_vector elts;         // empty: none (built on first use)
  std::vector<double> steps;
  shared_text units = nullptr;
  int count_steps = 0;  // -n: one amount in n equal steps (one stored value)

  bool operator==(const irrev&) const = default;
};

struct temperature {
  int user_number = 0;
  int user_number_end = 0;
  std::string description;
  std::vector<double> t;  // degrees Celsius
  int count_t = 0;        // -n: two stored values interpolated over n steps

  bool operator==(const temperature&) const = default;
};

// Inverse-modelling definition: stored so the input can be read and checked.
struct inv_elts {
  shared_text name = nullptr;
  master* master_ptr = nullptr;
  int row = 0;
  std::vector<double> uncertainties;

  bool operator==(const inv_elts&) const = default;
};

struct inv_isotope {
  shared_text isotope_name = nullptr;
  double isotope_number = 0.0;
  shared_text elt_name = nullptr;
  std::vector<double> uncertainties;
  double ratio = 0.0;  // a phase's isotope ratio and its uncertainty
  double ratio_uncertainty = 0.0;
  double coef = 0.0;  // a phase's isotope: the element's coefficient in the phase

  bool operator==(const inv_isotope&) const = default;
};

struct inv_phases {
  shared_text name = nullptr;
  phase* phase_ptr = nullptr;
  int column = 0;
  int constraint = 0;
  int force = 0;
  std::vector<inv_isotope> isotopes;

  bool operator==(const inv_phases&) const = default;
};

struct inverse {
  int user_number = 0;
  std::string description;
  int new_definition = 1;
  int minimal = 0;
  int range = 0;
  int mp = 0;
  double mp_censor = 1e-20;
  double range_max = 1000.0;
  double tolerance = 1e-10;
  double mp_tolerance = 1e-12;
  std::vector<double> uncertainties;
  std::vector<double> ph_uncertainties;
  double water_uncertainty = 0.0;
  int mineral_water = 1;
  int carbon = 1;
  int count_redox_rxns = 0;  // valence states whose species are not the primary one
  std::vector<int> solns;
  std::vector<double> force_solns;
  std::vector<inv_elts> elts;
  std::vector<inv_phases> phases;
  std::vector<inv_isotope> isotopes;
  std::vector<inv_isotope> i_u;
  std::vector<shared_text> netpath_names;
  std::string netpath;
  std::string pat;

  bool operator==(const inverse&) const = default;
};

// COPY requests of one entity kind.
struct copy_request_list {
  int n_count = 0;
  int capacity = 10;
  std::vector<int> source;  // source numbers
  std::vector<int> start;
  std::vector<int> end;
};

// The ten COPY request lists, in the order the driver carries them out.
enum copy_kind : int {
  copy_kind_solution = 0,
  copy_kind_pp_assemblage,
  copy_kind_irrev,
  copy_kind_mix,
  copy_kind_exchange,
  copy_kind_surface,
  copy_kind_temperature,
  copy_kind_gas_phase,
  copy_kind_kinetics,
  copy_kind_s_s_assemblage,
  copy_kind_count
};

// The engine-wide entity tables, each sorted by user number except the inverse definitions.
struct EntityTables {
  std::vector<std::unique_ptr<solution>> solutions;
  std::vector<std::unique_ptr<pp_assemblage>> pp_assemblages;
  std::vector<std::unique_ptr<exchange>> exchangers;
  std::vector<std::unique_ptr<surface>> surfaces;
  std::vector<std::unique_ptr<gas_phase>> gas_phases;
  std::vector<std::unique_ptr<kinetics>> kinetics_list;
  std::vector<std::unique_ptr<s_s_assemblage>> s_s_assemblages;
  std::vector<std::unique_ptr<mix>> mixes;
  std::vector<std::unique_ptr<irrev>> irrevs;
  std::vector<std::unique_ptr<temperature>> temperatures;
  std::vector<std::unique_ptr<inverse>> inverses;
  copy_request_list copy_requests[copy_kind_count];
  // The shared default units text of new solutions, held from initialisation to release.
  shared_text default_units = nullptr;
  shared_text default_pe = nullptr;
  // Descriptions that name the simulation ("... after simulation %d."), formatted once
  // per simulation and format rather than for every record a cell saves.
  struct simulation_text {
    const char* format = nullptr;
    int simulation = 0;
    std::string text;
  };
  std::vector<simulation_text> simulation_texts;
};

// Record initialisers: fill every field and return 1; 0 without change for no record.
int init_exchange(Engine& e, exchange* rec, int user_number, int user_number_end,
                  const std::string& description);
int init_gas_phase(Engine& e, gas_phase* rec, int user_number, int user_number_end,
                   const std::string& description);
int init_kinetics(Engine& e, kinetics* rec, int user_number, int user_number_end,
                  const std::string& description);
int init_pp_assemblage(Engine& e, pp_assemblage* rec, int user_number, int user_number_end,
                       const std::string& description);
int init_s_s_assemblage(Engine& e, s_s_assemblage* rec, int user_number, int user_number_end,
                        const std::string& description);
int init_surface(Engine& e, surface* rec, int user_number, int user_number_end,
                 const std::string& description);
int init_concentration_entry(concentration_entry* entry);
std::unique_ptr<solution> new_solution(Engine& e);
// Makes s what new_solution gives, keeping the storage of its text and lists, so that a
// saver can refill a record in place.
void renew_solution(Engine& e, solution& s);
// Appends a cleared definition to the inverse table and returns it.
inverse* new_inverse(Engine& e);

int copy_request_init(copy_request_list& list);

// Appends a solution to the table, keeping one free slot after every append.
solution* solution_table_append(Engine& e, std::unique_ptr<solution> s);
// Inserts s after the solutions of its user number and before the higher ones, so that a
// sorted table stays sorted; returns the stored record.
solution* solution_table_insert(Engine& e, std::unique_ptr<solution> s);

}  // namespace kaldera
