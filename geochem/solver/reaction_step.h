// A reaction calculation: the system totals of one step added up from the entities in use,
// the equilibration of a cell with its retries and failure dump, and the savers of the
// results the SAVE selection asks for. The kinetics layer calls these too.
#pragma once

#include "geochem/core/entities.h"
#include "geochem/core/settings.h"

namespace kaldera {

struct Engine;

// The selection a calculation adds up: the step's own in a reaction calculation (state 5
// and above), the user's otherwise.
const use_selection& selection_in_use(const Engine& e);
// The records of that selection; nullptr when the kind is not in use or does not exist.
// After a step is assembled the surface is the work surface -1; the exchanger in use is
// exchange_in_use (exchange_model.h).
solution* solution_in_use(Engine& e);
mix* mix_in_use(Engine& e);
irrev* reaction_in_use(Engine& e);
pp_assemblage* pp_assemblage_in_use(Engine& e);
surface* surface_in_use(Engine& e);
gas_phase* gas_phase_in_use(Engine& e);
s_s_assemblage* s_s_assemblage_in_use(Engine& e);
kinetics* kinetics_in_use(Engine& e);
temperature* temperature_in_use(Engine& e);

// Reaction step assembly. assemble_reaction_step returns 1, or 3 for a negative total
// (the assemblages in use are then as they were before the call).
int zero_system_totals(Engine& e);
int add_solution_to_totals(Engine& e, const solution* s, double fraction);
int add_mix_to_totals(Engine& e, const mix* x);
int add_reaction_to_totals(Engine& e, irrev* r, int step_number, double step_fraction);
int add_kinetics_to_totals(Engine& e, const kinetics* k);
int add_exchange_to_totals(Engine& e, const exchange* x);
int add_surface_to_totals(Engine& e, const surface* s);
int assemble_reaction_step(Engine& e, double step_fraction);
// Moles of the reaction added in step n (before its units), and the step's temperature.
double reaction_amount_of_step(const irrev& r, int n, int incremental);
double temperature_of_step(const temperature& t, int n);

// The work surface n_user: a copy of the one in use with the element totals of the system
// (the work exchanger's is update_exchange_totals).
int update_surface_totals(Engine& e, int n_user);

// One equilibration (1 converged, 0 failed, 3 negative total) and the retries around it
// (1, or 3: a negative total, or every retry failed under the stiff integrator). A failure
// of every retry otherwise writes "error.inp" and stops the run.
int equilibrate_cell(Engine& e, int n_cell, int mixing_mode, int kinetics_flag, int n_save,
                     double step_fraction);
int equilibrate_cell_with_retries(Engine& e, int n_cell, int mixing_mode, int kinetics_flag,
                                  int n_save, double step_fraction);
// The coupled cell's entities: everything numbered n_cell that exists.
int select_cell_entities(Engine& e, int n_cell, int mixing_mode, int kinetics_flag);
// The reaction state's lookup: every entity the reaction's selection has in use exists
// under its number (a mixture's solutions too), or the run stops naming it before anything
// is calculated. Kinetics takes part only with kinetics_flag 1.
int set_reaction_entities(Engine& e, int kinetics_flag);

// The using lines, mixture and reaction blocks of a reaction calculation's results.
int print_using_lines(Engine& e);
int print_reaction_calculation_blocks(Engine& e);

// Gives the kinetics integration its equilibration, entity selection and saver.
int install_cell_equilibration(Engine& e);

// Stores the results of the last calculation under the numbers of the SAVE selection.
int save_simulation_results(Engine& e);

}  // namespace kaldera
