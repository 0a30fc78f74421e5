// The specific-interaction (Pitzer) activity model and its equilibrium driver.
#pragma once

namespace kaldera {

struct Engine;

// Parameter values, A-phi and the water density at tk; only when tk moved by 0.01 K.
int calc_pitz_param(Engine& e, double tk);
// lg_pitzer of the present species, the ionic strength, the osmotic coefficient and the
// activity of water from the current log molalities of the model.
int pitzer_activity_coefficients(Engine& e);
struct etheta_pair {
  double etheta = 0.0;
  double etheta_prime = 0.0;
};
etheta_pair pitzer_etheta(Engine& e, double z1, double z2, double ionic_strength);
// J(x) of unsymmetric mixing; x_jprime receives x J'(x) when given.
double pitzer_jfunction(Engine& e, double x, double* x_jprime);

// The driver: Newton iterations with the coefficients fixed, nested in gamma iterations.
int pitzer_model(Engine& e);
int pitzer_jacobian(Engine& e);
int pitzer_site_species_activities(Engine& e);
int pitzer_initial_guesses(Engine& e, int initial);
int pitzer_revise_guesses(Engine& e);
struct solution;
// Adds weight times the log gammas a solution stored to the model species; with zero_first
// the model species start from 0.
int pitzer_add_solution_gammas(Engine& e, const solution* sol, double weight, int zero_first);
// Zeroes the rows and columns of the equations that sit out this Newton iteration.
int pitzer_mask_inactive_equations(Engine& e);

}  // namespace kaldera
