// The preparation after each read of keyword blocks, and the preparation steps it calls.
#pragma once

#include <vector>

#include "geochem/core/database.h"

namespace kaldera {

struct Engine;

// Derives the block change flags from the keyword counts of the read just finished,
// prepares what changed and checks the fundamental species. Returns 1; the fatal
// "Calculations terminating due to input errors." ends a read that counted errors.
int tidy_after_read(Engine& e);

// Named log K expressions.
int prepare_named_expressions(Engine& e);
int resolve_named_expression(Engine& e, logk* k, int depth);
// in and out hold seven coefficients: the analytical form when any of A1..A5 is set.
int choose_logk_form(const double* in, double* out);
// Adds coefficient x each named expression's working coefficients into coefficients.
int add_named_logk_terms(Engine& e, const std::vector<name_coef>& list, double* coefficients);

// Species and phase equations rewritten in master species.
int prepare_species_equations(Engine& e);
int check_species_definitions(Engine& e);
int prepare_phase_equations(Engine& e);

// Entity preparation: records linked to the database, amounts and totals completed; with
// only, for the records of those user numbers (ascending) rather than the whole table.
int prepare_surfaces(Engine& e, const std::vector<int>* only = nullptr);
// INVERSE_MODELING definitions linked and completed; 0 when they hold input errors.
int prepare_inverse_definitions(Engine& e);
int prepare_gas_phases(Engine& e, const std::vector<int>* only = nullptr);
int prepare_equilibrium_phases(Engine& e, const std::vector<int>* only = nullptr);
int prepare_solid_solutions(Engine& e, const std::vector<int>* only = nullptr);
int prepare_new_solutions(Engine& e, std::vector<int>* only = nullptr);
// Isotope ratios of new solutions spread over the valence states of their elements; 0
// when an element is unknown.
int prepare_solution_isotopes(Engine& e, const std::vector<int>* only = nullptr);
// Initial amounts of the entities of user number n from their current amounts, so the
// reports of a step show the change over it.
int copy_component_amounts(Engine& e, int n);

// Exchangers sized by a phase or a kinetic reactant of the same user number.
int check_exchange_phase_links(Engine& e, const std::vector<int>* only = nullptr);
int check_exchange_kinetics_links(Engine& e, const std::vector<int>* only = nullptr);
// Surfaces sized by a phase or a kinetic reactant of the same user number.
int check_surface_phase_links(Engine& e, const std::vector<int>* only = nullptr);
int check_surface_kinetics_links(Engine& e, const std::vector<int>* only = nullptr);

// Resolves the selected-output names and writes the heading row after a new definition.
int prepare_selected_output_columns(Engine& e);

// Steps of tidy_after_read, callable on their own.
int compute_block_change_flags(Engine& e);
int expand_number_ranges(Engine& e, const std::vector<int>* kinetics_only = nullptr);
int check_fundamental_species(Engine& e);

}  // namespace kaldera
