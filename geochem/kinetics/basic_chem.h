// Chemistry queries of the BASIC programs: what the functions MOL, SI, TOT, EQUI, SYS and
// their kin read from the current calculation and the entities in use.
#pragma once

#include <string>
#include <vector>

namespace kaldera {

struct Engine;

// How a function token takes its names: -1 not a chemistry function, 0 no argument,
// 1 one string factor, 2 one or two string expressions in parentheses.
int basic_chemistry_arguments(int kind);

// The value of a chemistry function; second is none when the call gave one name.
double basic_chemistry_value(Engine& e, int kind, const std::string& name,
                             const std::string* second);

// CALCULATE_VALUES result by name; -9999.999 with an error when undefined or not yet
// calculated.
double calc_value_of(Engine& e, const std::string& name);

// Moles of the kinetic reactant of a rate in the kinetics in use.
double kinetic_reactant_moles(Engine& e, const std::string& rate_name);
double equilibrium_phase_moles(Engine& e, const std::string& phase_name);
double s_s_component_moles(Engine& e, const std::string& component);
double s_s_misc1(Engine& e, const std::string& solid_solution);
double s_s_misc2(Engine& e, const std::string& solid_solution);
double sum_s_s_element(Engine& e, const std::string& solid_solution, const std::string* element);

// Functions of the current model's working values.
double species_molality(Engine& e, const std::string& name);
double species_log_molality(Engine& e, const std::string& name);
double species_log_activity(Engine& e, const std::string& name);
double species_activity(Engine& e, const std::string& name);
double solution_total(Engine& e, const std::string& name);
double saturation_index_of(Engine& e, const std::string& name);
double saturation_ratio_of(Engine& e, const std::string& name);
double log_k_species(Engine& e, const std::string& name);
double log_k_phase(Engine& e, const std::string& name);
double log_k_named_expression(Engine& e, const std::string& name);
double sum_species_element(Engine& e, const std::string& pattern, const std::string* element);
// Moles of a gas component in the gas phase in use, and SUM_GAS over its components whose
// phase formula matches the template (times the element's coefficient when one is named).
double gas_component_moles(Engine& e, const std::string& name);
double sum_gas_element(Engine& e, const std::string& pattern, const std::string* element);
// Moles of an element held by the species of a surface (the first surface when none named).
double surface_element_total(Engine& e, const std::string& element, const std::string* surface);
// A double-layer quantity of a surface: "psi", "charge", "sigma" and their planes, "water", or
// an element of its diffuse layer.
double diffuse_layer_value(Engine& e, const std::string& quantity, const std::string* surface);

// One listing of SYS: entry 0 of each array is empty, entries 1.. are the rows.
struct sys_listing_result {
  std::vector<std::string> names;
  std::vector<std::string> types;
  std::vector<double> moles;
};
double sys_listing(Engine& e, const std::string& name, sys_listing_result& out);

}  // namespace kaldera

namespace kaldera {

// 1 when a species name matches a template of SUM_SPECIES and SUM_GAS: element groups in
// braces count as their first element, a star at either end matches any rest.
int match_species_template(Engine& e, const std::string& name, const std::string& pattern);

}  // namespace kaldera
