// Database records (species, phase, element, master, logk, reaction, unknown) and
// their stores. Records are allocated singly and owned by their table; a store is the
// only way a record enters a table, and what it returns stays owned by the table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geochem/core/hash_table.h"

namespace kaldera {

struct Engine;
struct species;
struct phase;
struct element;
struct master;
struct unknown;
// Entity records (geochem/core/entities.h) referenced from the model records.
struct surface_charge_data;
struct gas_phase;
struct concentration_entry;
struct exchange_component;
struct pure_phase;
struct solid_solution;
struct solid_solution_component;
struct surface_component;

inline constexpr int log_k_count = 7;  // log K 25 C, delta H, five analytical coefficients
inline constexpr int max_name_length = 255;

// (element, coefficient); a stored list ends with an entry whose element is nullptr.
// An owned list is a std::vector: empty means "none", {end} is a list without entries.
struct elt_list {
  element* elt = nullptr;
  double coef = 0.0;

  bool operator==(const elt_list&) const = default;
};
using elt_list_vector = std::vector<elt_list>;

// (shared name, coefficient): added named expressions, formula lists.
struct name_coef {
  const std::string* name = nullptr;
  double coef = 0.0;

  bool operator==(const name_coef&) const = default;
};

struct reaction_token {
  species* s = nullptr;  // nullptr ends the list
  double coef = 0.0;     // of the first token: the defined species
  const std::string* name = nullptr;

  bool operator==(const reaction_token&) const = default;
};

struct reaction {
  double logk[log_k_count] = {};
  std::vector<reaction_token> token;  // always ends with a token without species

  bool operator==(const reaction&) const = default;
};

// One entry of a species' diffuse-layer list (one per charged surface).
struct species_diff_layer {
  surface_charge_data* charge = nullptr;
  int count_g = 0;
  double g_moles = 0.0;
  double dg_g_moles = 0.0;
  double dx_moles = 0.0;
  double dh2o_moles = 0.0;
  double drelated_moles = 0.0;
};

struct species {
  const std::string* name = nullptr;
  const std::string* mole_balance_formula = nullptr;
  int in = 0;  // in-model flag
  master* primary = nullptr;
  master* secondary = nullptr;
  double gfw = 0.0;
  double charge = 0.0;
  double diffusion_coefficient = 0.0;
  double equivalents = 0.0;  // sites occupied; also weighs the printed-species order
  double alkalinity = 0.0;
  double carbon = 0.0;
  double carbonate_carbon = 0.0;
  double hydrogen = 0.0;
  double oxygen = 0.0;
  double activity_a = 0.0;
  double activity_b = 0.0;
  double exchange_sites = 0.0;
  double log_k_data[log_k_count] = {};
  double log_k = 0.0;  // at the current temperature
  int delta_h_units = 2;
  std::vector<name_coef> added_expressions;  // "XconstantX" lists a constant
  // The working values of a calculation (log activities, molalities, gammas, moles) are
  // the model's arrays (ModelState::arena), indexed by the species' table position.
  int species_type =
      0;  // 0 aqueous, 1 H+, 2 H2O, 3 e-, 4 solid, 5 exchange, 6 surface, 7-9 potentials
  int activity_model = 0;
  int exchange_activity_model = 0;
  elt_list_vector elements;
  elt_list_vector mole_balance_elements;
  elt_list_vector total_elements;  // derived list
  int check_equation = 1;
  std::unique_ptr<reaction> rxn;             // as read
  std::unique_ptr<reaction> rxn_secondary;   // in secondary master species
  std::unique_ptr<reaction> model_reaction;  // in the model's master species
  std::vector<species_diff_layer> diffuse_layer;
  double cd_music[5] = {};
  double plane_charges[3] = {};
};

struct phase {
  const std::string* name = nullptr;  // case as given to the store
  const std::string* formula = nullptr;
  int in = 0;
  double log_k_data[log_k_count] = {};
  double log_k = 0.0;
  double lk = 0.0;
  int delta_h_units = 2;
  std::vector<name_coef> added_expressions;
  // Working values of the gas-phase and solid-solution equations; they move to the
  // model's arrays with those equations.
  double moles_x = 0.0;
  double p_soln_x = 0.0;
  double fraction_x = 0.0;
  double log10_fraction = 0.0;
  double log10_lambda = 0.0;
  double dn = 0.0;
  double dnb = 0.0;
  double dnc = 0.0;
  double gn = 0.0;
  double gntot = 0.0;
  int in_system = 0;
  int type = 4;
  elt_list_vector elements;
  elt_list_vector secondary_elements;
  int check_equation = 1;
  std::unique_ptr<reaction> rxn;
  std::unique_ptr<reaction> rxn_secondary;
  std::unique_ptr<reaction> model_reaction;
};

struct element {
  const std::string* name = nullptr;
  master* master_species = nullptr;
  master* primary = nullptr;
  double gfw = 0.0;
};

struct master {
  int in = 0;  // 0 not in the model, 1 in it, 2 rewritten into other masters
  int number = -1;
  int last_model = -1;
  int type = 0;       // 0 aqueous; exchange and surface codes
  int primary = 0;    // the element's primary master species
  double coef = 0.0;  // totals of a calculation: ModelState::master_total, by number
  double isotope_ratio = 0.0;
  double isotope_ratio_uncertainty = 0.0;
  int isotope = 0;  // minor-isotope flag
  element* elt = nullptr;
  double alkalinity = 0.0;
  double gfw = 0.0;
  const std::string* gfw_formula = nullptr;
  unknown* u = nullptr;
  species* s = nullptr;
  std::unique_ptr<reaction> rxn_primary;
  std::unique_ptr<reaction> rxn_secondary;
  double* pe_rxn = nullptr;
  int minor_isotope = 0;
};

struct logk {
  const std::string* name = nullptr;  // lower case
  double lk = 0.0;
  double log_k[log_k_count + 1] = {};
  int delta_h_units = 0;
  std::vector<name_coef> added_expressions;
  int done = 0;
  double log_k_original[log_k_count + 1] = {};
};

// One unknown of the equilibrium model: what the equation is. Its working values (moles,
// calculated, sum, step) are the model's arrays at its index.
struct unknown {
  int kind = 0;
  int index = 0;
  const std::string* description = nullptr;
  std::vector<master*> masters;  // owned list (ends with nullptr when built)
  phase* p = nullptr;
  double si = 0.0;
  gas_phase* gas = nullptr;
  concentration_entry* concentration = nullptr;
  species* s = nullptr;
  exchange_component* exchange_comp = nullptr;
  pure_phase* pure = nullptr;
  solid_solution* ss = nullptr;
  solid_solution_component* ss_comp = nullptr;
  int component_number = 0;
  int solid_solution_present = 0;
  surface_component* surface_comp = nullptr;
  double related_moles = 0.0;
  unknown* potential_unknown = nullptr;
  unknown* potential_unknown1 = nullptr;
  unknown* potential_unknown2 = nullptr;
  std::vector<unknown*> component_unknowns;  // owned list
  unknown* phase_unknown = nullptr;
  surface_charge_data* surface_charge = nullptr;
  double diffuse_layer_water = 0.0;
  int dissolve_only = 0;
};

// A solution's redox couples: (shared name, owned reaction), ended by a nullptr name.
struct redox_couple {
  const std::string* name = nullptr;
  std::unique_ptr<reaction> rxn;

  redox_couple() = default;
  // A copy owns a copy of the reaction, so a solution copies as a plain value.
  redox_couple(const redox_couple& other)
      : name(other.name), rxn(other.rxn ? std::make_unique<reaction>(*other.rxn) : nullptr) {}
  redox_couple& operator=(const redox_couple& other) {
    if (this != &other) *this = redox_couple(other);
    return *this;
  }
  redox_couple(redox_couple&&) noexcept = default;
  redox_couple& operator=(redox_couple&&) noexcept = default;

  bool operator==(const redox_couple& other) const {
    if (name != other.name || (rxn == nullptr) != (other.rxn == nullptr)) return false;
    return rxn == nullptr || *rxn == *other.rxn;
  }
};
using redox_list = std::vector<redox_couple>;

struct DatabaseTables {
  std::vector<std::unique_ptr<species>> species_list;  // sorted by name, exact, after each read
  std::vector<std::unique_ptr<phase>> phases;      // sorted by name without case after each read
  std::vector<std::unique_ptr<element>> elements;  // sorted by name, exact, after each read
  std::vector<std::unique_ptr<master>> masters;    // sorted by element name without case
  std::vector<std::unique_ptr<logk>> logks;        // order of creation
  // Masters removed by delete_master while other records may still point to them;
  // released with the rest of the data.
  std::vector<std::unique_ptr<master>> retired_masters;
  std::unique_ptr<linear_hash_table<species>> species_hash;
  std::unique_ptr<linear_hash_table<phase>> phase_hash;
  std::unique_ptr<linear_hash_table<element>> element_hash;
  std::unique_ptr<linear_hash_table<logk>> logk_hash;
  int max_species = 500;
  int max_phases = 500;
  int max_elements = 50;
  int max_master = 50;
  int max_logk = 500;
  // Raised by every read that changes the model's data (species, masters, phases): what
  // caches the result of a lookup by name is valid while it stays the same.
  int generation = 0;
  // Species the model refers to directly (set by the SOLUTION_SPECIES reader).
  species* species_hydrogen_ion = nullptr;
  species* species_hydronium = nullptr;
  species* species_electron = nullptr;
  species* species_water = nullptr;
  species* species_h2_aq = nullptr;
  species* species_o2_aq = nullptr;
  // The species of the master "C", set by the equation preparation (carbon counts).
  species* species_carbon_master = nullptr;
};

// Creates the hash tables and sets the initial capacities; the stores call it when the
// tables are absent. Returns 1.
int init_database_tables(Engine& e);

// Stores and lookups.
species* species_store(Engine& e, std::string_view name, double charge, int replace);
phase* phase_store(Engine& e, std::string_view name);
element* element_store(Engine& e, std::string_view name);
logk* logk_store(Engine& e, std::string& name, int replace);  // name is lowered in place
species* lookup_species(Engine& e, std::string_view name);
logk* lookup_logk(Engine& e, std::string& name);  // name is lowered in place
int logk_save_coefficients(logk* k);
phase* find_phase(Engine& e, std::string_view name, int* index, int print);

// Release of one record's owned parts (the record itself stays with its table).
int free_species(species* s);
int free_phase(phase* p);

// Master species.
std::unique_ptr<master> new_master();
master* find_master(Engine& e, std::string_view name);
master* search_master(Engine& e, std::string_view name, int* index);
master* find_primary_master(Engine& e, std::string_view formula);
int delete_master(Engine& e, std::string_view name);
master* surface_get_psi_master(Engine& e, const std::string* name, int plane);

// Reactions and redox couples.
std::unique_ptr<reaction> new_reaction(int count);
std::unique_ptr<reaction> duplicate_reaction(const reaction* r);
// dest becomes what duplicate_reaction(&source) gives, in dest's storage.
void copy_reaction_into(reaction& dest, const reaction& source);
int free_reaction(std::unique_ptr<reaction>& r);
double find_reaction_coef(const reaction* r, std::string_view name);
double reaction_alkalinity(Engine& e, const reaction* r);
redox_list new_redox_list(Engine& e);
// Makes list what new_redox_list gives, in the storage it has when it is of that shape.
void renew_redox_list(Engine& e, redox_list& list);
redox_list duplicate_redox_list(const redox_list& list);
int free_redox_list(redox_list& list);
int store_redox_couple(Engine& e, redox_list& list, std::string_view name);

// The model's unknowns.
std::unique_ptr<unknown> new_unknown();
int free_unknown(std::unique_ptr<unknown>& u);

// Comparison orders: negative, zero or positive.
int compare_master_names(std::string_view name, const master* m);
int compare_masters(const master* a, const master* b);
int compare_phases(const phase* a, const phase* b);
int compare_phase_name(std::string_view name, const phase* p);
int compare_species_names(const species* a, const species* b);
int compare_element_names(const element* a, const element* b);
int compare_bytes(std::string_view a, std::string_view b);  // exact, unsigned bytes

// Sorts used by the preparation after each read.
void sort_species_table(Engine& e);
void sort_phase_table(Engine& e);
void sort_element_table(Engine& e);
void sort_master_table(Engine& e);

// Model species: the hydrogen ion first, then the element name of the secondary master
// (or the primary when there is none), exact.
struct model_species_entry {
  species* s = nullptr;
  double coef = 0.0;
};
int compare_model_species(const Engine& e, const species* a, const species* b);

// Entries of printed distributions: (species, second species, value).
struct species_list_entry {
  species* s = nullptr;
  species* master_s = nullptr;
  double coef = 0.0;
};
void sort_species_list(Engine& e, std::vector<species_list_entry>& list);
// Printed species by amount: |10^lm * equivalents|, largest first.
int compare_species_by_amount(const Engine& e, const species* a, const species* b);

}  // namespace kaldera
