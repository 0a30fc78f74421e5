// The keyword readers the dispatcher calls. Each reads one block: it is called with the
// keyword line as the current line and returns when the line reader has reported a
// keyword line or the end of the text (the current keyword then names what follows).
// What they return is not used by the dispatcher.
#pragma once

#include <string>
#include <string_view>

namespace kaldera {

struct Engine;
struct solution;
struct irrev;
struct inverse;

// Thermodynamic data.
int read_solution_master_species_block(Engine& e);
int read_solution_species_block(Engine& e);
int read_phases_block(Engine& e);
int read_named_expressions_block(Engine& e);
int read_llnl_aqueous_model_block(Engine& e);
int read_pitzer_block(Engine& e);

// Entities and run settings.
int read_solution_block(Engine& e);
// One concentration line into sol's totals at index (the list grows to hold it): 1 when
// filled, 0 after an error reported here.
int read_concentration_line(Engine& e, solution* sol, int index, std::string text);
// Rewrites units into its normal form; 1 when known (and, with check_compatibility,
// compatible with default_units), else 0. print 0 reports nothing.
int check_concentration_units(Engine& e, std::string& units, int alkalinity,
                              int check_compatibility, std::string_view default_units, int print);
// The end of a solution's definition: the first count totals get their units (checked
// against the solution's) and redox couples, then the end entry and the isotope count.
int finish_solution_totals(Engine& e, solution* sol, int count, int pending_redox);
// A fresh solution record stored under n_user, replacing the solution of that number when
// replace is set (else appended), numbered n_user to n_user_end and made the solution in
// use when none is. The caller fills it.
solution* install_new_solution(Engine& e, int n_user, int n_user_end, bool replace);
// The mass of water of a -water option: a positive number into sol, else an input error.
void read_solution_water(Engine& e, solution* sol, const std::string& word);
int read_copy_block(Engine& e);
int read_isotopes_block(Engine& e);
int read_isotope_ratios_block(Engine& e);
int read_isotope_alphas_block(Engine& e);
int read_calculate_values_block(Engine& e);
int read_solution_spread_block(Engine& e);
int read_equilibrium_phases_block(Engine& e);
int read_reaction_block(Engine& e);
// One step line of REACTION: amounts, repeats ("4*0.1"), a mole unit and "in n steps";
// 1 when read, 0 after an error reported here.
int read_reaction_step_list(Engine& e, irrev* r);
int read_mix_block(Engine& e);
int read_use_block(Engine& e);
int read_save_block(Engine& e);
int read_exchange_master_species_block(Engine& e);
int read_exchange_species_block(Engine& e);
int read_exchange_block(Engine& e);
int read_surface_master_species_block(Engine& e);
int read_surface_species_block(Engine& e);
int read_surface_block(Engine& e);
int read_knobs_block(Engine& e);
int read_print_block(Engine& e);
int read_selected_output_block(Engine& e);
int read_title_block(Engine& e);
int read_kinetics_block(Engine& e);
int read_rates_block(Engine& e);
int read_reaction_temperature_block(Engine& e);
int read_gas_phase_block(Engine& e);
int read_solid_solutions_block(Engine& e);
int read_incremental_reactions_block(Engine& e);
int read_advection_block(Engine& e);
int read_transport_block(Engine& e);
int read_inverse_modeling_block(Engine& e);
// One balances, phases or isotopes line of INVERSE_MODELING into inv; the isotope reader
// returns 0 after an error, the others 1.
int read_inverse_balances(Engine& e, inverse* inv, std::string_view text);
int read_inverse_phases(Engine& e, inverse* inv, std::string_view text);
int read_inverse_isotopes(Engine& e, inverse* inv, std::string_view text);

}  // namespace kaldera
