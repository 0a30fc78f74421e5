// Isotopes of a calculation: the moles of each isotope of an initial solution, ratios in
// the units of their isotope, and the three printed isotope blocks.
#pragma once

#include <string>

namespace kaldera {

struct Engine;
struct element;
struct master_isotope;
struct solution;

// The model's total of an element or valence state per kilogram of water ("water" gives
// the mass of water, "H" and "O" the totals of hydrogen and oxygen).
double model_total_per_kg(Engine& e, const std::string& name);

// A ratio in the units of its isotope; an unknown unit is fatal.
double convert_isotope(Engine& e, const master_isotope& isotope, double ratio);

int calculate_solution_isotope_moles(Engine& e, solution* s);
int calculate_isotope_moles(Engine& e, element* elt, solution* s, double total);
// After the calculated values ran: isotope ratios and alphas from their values.
int update_isotope_ratios_and_alphas(Engine& e);
// The saved solution of an initial calculation takes the isotope moles as totals.
int add_isotope_totals(Engine& e, solution& s);

int print_isotopes_block(Engine& e);
int print_isotope_ratios_block(Engine& e);
int print_isotope_alphas_block(Engine& e);

}  // namespace kaldera
