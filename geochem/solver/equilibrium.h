// The stages of one equilibrium calculation: model preparation, log K at temperature,
// activity coefficients and molalities, guesses, the Newton driver with its constrained
// step, the totals after a calculation, and the result blocks and savers.
#pragma once

#include <string>
#include <vector>

#include "geochem/core/log_k_temperature.h"

namespace kaldera {

struct Engine;
struct solution;
struct reaction;
struct master;
struct ModelState;
struct pp_assemblage;
struct kinetics;
struct gas_phase;
struct gas_component;
struct s_s_assemblage;
struct solid_solution;

// Model preparation and reuse.
int prep_model(Engine& e);
int is_model_unchanged(Engine& e);
int save_model_signature(Engine& e);
int refresh_unknown_totals(Engine& e);
int convert_solution_units(Engine& e, solution* s);
int add_solution_unknowns(Engine& e);
int rewrite_redox_couples(Engine& e);
int redox_couple_equation(Engine& e, const master* master1, const master* master2);
int build_model_equations(Engine& e);
// Pure phases of the assemblage in use (none: nullptr; a missing one is fatal).
pp_assemblage* pure_phases_in_use(Engine& e);
int add_pure_phase_unknowns(Engine& e);
int refresh_pure_phase_unknowns(Engine& e);
int pure_phase_equations(Engine& e);
void save_pure_phase_signature(Engine& e);
bool pure_phase_signature_matches(const Engine& e);
// The gas phase in use (none: nullptr; a missing one is fatal) and its equations.
gas_phase* gas_phase_for_model(Engine& e);
int add_gas_unknown(Engine& e);
int refresh_gas_unknown(Engine& e);
int gas_phase_equations(Engine& e);
// Partial pressures, moles and fractions of the gases from the current activities.
int calc_gas_pressures(Engine& e);
int check_gas_phase_present(Engine& e);
void save_gas_signature(Engine& e);
bool gas_signature_matches(const Engine& e);
// Moles of a gas component's phase in the gas of the current model (0 when not in it).
double gas_component_moles_of_model(const ModelState& m, const gas_component& c);
int save_gas_phase_results(Engine& e, int n_user);
int run_initial_gas_phases(Engine& e, int print, const std::vector<int>* only = nullptr);
// Solid solutions of the assemblage in use (none: nullptr; a missing one is fatal).
s_s_assemblage* solid_solutions_for_model(Engine& e);
int count_solid_solution_components(const s_s_assemblage* a);
int add_solid_solution_unknowns(Engine& e);
int refresh_solid_solution_unknowns(Engine& e);
int solid_solution_terms_to_phases(Engine& e);
int solid_solution_equations(Engine& e);
int sum_solid_solutions(Engine& e);
// Fractions, log10 activity coefficients and derivative terms of every component.
int calc_solid_solution_terms(Engine& e);
int calc_ss_miscibility(solid_solution& s);
double binary_solid_solution_root(double a0, double a1, double kc, double kb, double xcaq,
                                  double xbaq);
int print_solid_solutions_block(Engine& e);
int save_solid_solution_results(Engine& e, int n_user);
void save_solid_solution_signature(Engine& e);
bool solid_solution_signature_matches(const Engine& e);
int switch_master_basis(Engine& e);
int rebuild_model_equations(Engine& e);

// Log K (calc_log_k_at_temperature is the core's).
int update_log_k_for_temperature(Engine& e, double tc);

// Species distribution.
int calc_activity_coefficients(Engine& e, double ionic_strength);
// allow_overflow 0: a molality above 30 is logged and returns 0; 1: logged, the
// distribution goes on; 2 (a trial point): returns 0 at once, nothing logged.
int calc_molalities(Engine& e, int allow_overflow);
// Debye-Hueckel A and B at tc (Celsius) and tk (kelvin).
void debye_hueckel_constants(double tc, double tk, double* a, double* b);

// Guesses and totals.
int set_initial_guesses(Engine& e, int initial);
int revise_guesses(Engine& e);
int sum_mass_balances(Engine& e);
int sum_species_totals(Engine& e);

// Newton driver and step.
int solve_equilibrium_model(Engine& e);
int calc_residuals(Engine& e);
int report_unconverged_equations(Engine& e);
int ineq(Engine& e, int strict);
int sum_jacobian(Engine& e);
int apply_newton_step(Engine& e);
int finite_difference_jacobian(Engine& e);
// The pieces of a Newton iteration that the ion-association and the Pitzer drivers share.
// Opens iteration m.iteration_count + 1 (trace heading, the switch to the log at the last
// iterations); false, with model_failed set, past the iteration limit.
bool begin_newton_iteration(Engine& e);
// The constrained step of the assembled Jacobian, with the report of an infeasible one.
void solve_newton_step(Engine& e);
// A non-finite iterate fails the calculation with a message; true while all is finite.
bool newton_state_finite(Engine& e);
// After the residuals closed: failed (equations left unconverged), again (phases were
// removed or the delayed water unknown is released) or done.
enum class newton_round { done, again, failed };
newton_round end_newton_round(Engine& e, int old_water_switch);
// Debugging print of a row-major matrix: each row's number, then its first columns values,
// eight to a line; rows start row_stride values apart.
int print_tableau_rows(Engine& e, const double* a, int rows, int columns, int row_stride);

// Results.
// Log ion activity product of phase pi of the model (its reaction in model masters).
double phase_log_iap(const ModelState& m, int pi);
// Specific conductance of the solution of the model, microsiemens per centimetre.
double specific_conductance(Engine& e);
int print_all_results(Engine& e);
// The kinetics block: rate names, deltas and totals of the kinetics in use.
int print_kinetics_block(Engine& e);
// Time reached after step n of a kinetics definition with incremental reactions: the sum of
// its first n steps (the last repeating), or for k equal increments the total times n / k.
double kinetics_incremented_time(const kinetics& k, int n);
// Seconds reacted in step n: the step list's n-th value (the last repeating), or for one
// total time in k equal increments n/k of it (incremental: 1/k of it while n <= k, then 0).
double kinetics_time_of_step(const kinetics& k, int n, int incremental);
int print_phase_assemblage_block(Engine& e);
// Stores the assemblage in use, with the moles of the calculation, under n_user.
int save_pure_phase_results(Engine& e, int n_user);
int save_solution_from_unknowns(Engine& e, int n_user);
int run_initial_solutions(Engine& e, int print, const std::vector<int>* only = nullptr);
// Initial guesses and a solution; a failure is tried once more with diagonal scaling.
int solve_with_diagonal_scale_retry(Engine& e);
// The exchanger: its composition block, the savers and the initial exchange calculation.
int print_exchange_block(Engine& e);
int save_exchange_results(Engine& e, int n_user);
int update_exchange_totals(Engine& e, int n_user);
int run_initial_exchangers(Engine& e, int print, const std::vector<int>* only = nullptr);
// Speciates a solution in a reaction state (its totals are moles); the model is reused
// while its signature holds. Returns 1 converged, 0 failed.
int speciate_solution_reaction(Engine& e, solution* s);
// Solves the model of w, a solution of system totals, from the starting values of start.
int solve_reaction_model(Engine& e, solution* w, const solution* start);
// The same with the entities of the USE selection in equilibrium (the solution's totals
// as they stand: no reaction-step assembly). Returns 1 converged, 0 failed.
int speciate_solution_with_entities(Engine& e, solution* s);

}  // namespace kaldera
