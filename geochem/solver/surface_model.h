// Surfaces in the equilibrium model: the site and charge unknowns, the potential terms of
// surface species, the diffuse layer by the Donnan approximation or by integration of the
// Poisson-Boltzmann equation, and the outer loop that alternates layer and model solutions.
#pragma once

#include "geochem/solver/services.h"

namespace kaldera {

struct Engine;
struct species;
struct surface_charge_data;

inline constexpr double faraday_constant = 96493.5;

// Unknowns and potential terms.
int add_surface_unknowns(Engine& e);
int add_surface_potential_factor(Engine& e);
int add_cd_music_potential_factors(Engine& e, const species* s);
int add_surface_charge_terms(Engine& e, const species* s);
int add_diffuse_layer_charge_term(Engine& e, const species* s);

// Diffuse-layer entries of every species, one per charged surface of the surface in use.
int allocate_diffuse_layer_entries(Engine& e);

// Donnan layer.
int donnan_layer_thickness(Engine& e);
int donnan_initial_g(Engine& e);
int donnan_all_surfaces(Engine& e);
// The average dimensionless potential p of a Donnan layer holding the charge -sigma (moles
// of charge) in its water; ratio is the layer water over the bulk water.
double calc_psi_avg(Engine& e, double sigma, double ratio, int cd_music);

// Integrated layer.
int diffuse_layer_initial_g(Engine& e);
int calc_all_g(Engine& e);
double qromb_midpnt(Engine& e, double x1, double x2);
double g_function(Engine& e, double x);

// Amounts of every solute in the layers, from its moles and the g values.
int calc_diffuse_layer_moles(Engine& e);

}  // namespace kaldera
