// Surfaces in the equilibrium model: the site and charge unknowns, the potential terms of
// surface species, the diffuse layer by the Donnan approximation or by integration of the
// Poisson-Boltzmann equation, and the outer loop that alternates layer and model solutions.
#pragma once

#include <string>
#include <vector>

#include "geochem/solver/services.h"

namespace kaldera {

struct Engine;
struct species;
struct surface_charge_data;
struct balance_term;
struct unknown;
struct model_species_props;

inline constexpr double faraday_constant = 96493.5;

// Unknowns and potential terms.
int add_surface_unknowns(Engine& e);
int add_surface_potential_factor(Engine& e);
int add_cd_music_potential_factors(Engine& e, const species* s);
int add_surface_charge_terms(Engine& e, const species* s);
int add_diffuse_layer_charge_term(Engine& e, const species* s);

// Unknowns the surface in use adds to the model, for sizing it.
int count_surface_unknowns(const Engine& e);
// The site unknown whose moles a surface species' activity is a fraction of (-1: none).
void surface_species_props(Engine& e, model_species_props& props);
// The balance terms of surface species si (in species_balance_terms).
int surface_species_balance_terms(Engine& e, const species* s, int si);
// Residual of a site or charge unknown; false when it blocks convergence.
bool surface_residual(Engine& e, int i, double* residual);
// Charge rows of a double layer without diffuse layer: charge against potential.
int surface_charge_jacobian_rows(Engine& e);
// Sites without moles and charges without grams take no part in the step.
bool surface_row_inactive(const Engine& e, int i);
int surface_apply_step(Engine& e, int i, double step);
int surface_initial_guesses(Engine& e, int i);

// Initial surface compositions, the saver and the surface block.
int run_initial_surfaces(Engine& e, int print, const std::vector<int>* only = nullptr);
// Points the model at the surface in use and refuses what the model cannot hold yet.
int check_surface_in_use(Engine& e);
int save_surface_results(Engine& e, int n_user);
int print_diffuse_layer(Engine& e, surface_charge_data* sc);
// The species of one site type in the surface block, names in columns of name_width.
int print_surface_site_section(Engine& e, const unknown* site, int name_width);
// The specific-area and area lines of a charged surface, per gram or per mole of the phase
// or kinetic reactant that sizes it; unit is the printed name of square metres.
int print_surface_area_lines(Engine& e, const unknown* charge, const surface_charge_data* sc,
                             double area, const char* unit);

// Diffuse-layer entries of every species, one per charged surface of the surface in use.
int allocate_diffuse_layer_entries(Engine& e);

// Donnan layer.
int donnan_layer_thickness(Engine& e);
// A diffuse layer whose area follows equilibrium phases: its water is recomputed after
// every Newton step.
bool diffuse_layer_follows_phases(const Engine& e);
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

// Charged surfaces the arena holds layer amounts for (0 without a diffuse layer).
int diffuse_layer_charges(const Engine& e);
// The layer charge of solute si in each plane-0 charge equation, and its potential term.
int diffuse_layer_balance_terms(Engine& e, const species* s, int si);
int diffuse_layer_jacobian_terms(Engine& e, const balance_term& t);

// The outer loop of a model with a diffuse layer: 1 converged, 0 a model solution failed.
int surface_model(Engine& e);
// The same loop on a model already prepared, with its log K at temperature.
int surface_model_prepared(Engine& e);

// Amounts of every solute in the layers, from its moles and the g values.
int calc_diffuse_layer_moles(Engine& e);

// Reaction calculations count the layers in the balances: the layer sources of solute si
// (false when plain sources apply), the layer water in the oxygen balance, and the layer
// derivatives of a balance term.
bool diffuse_layer_sources(const Engine& e, const species* s, int si, int* source, int* gamma);
int diffuse_layer_water_sums(Engine& e);
int diffuse_layer_reaction_jacobian_terms(Engine& e, const balance_term& t);

// Model reuse: the surface part of the signature, and the site and charge unknowns of a
// reused model pointed at the surface of the new calculation.
int save_surface_signature(Engine& e);
bool surface_signature_matches(Engine& e);
int refresh_surface_unknowns(Engine& e);

// Surfaces sized by a pure phase: the site and charge unknowns follow the phase unknown.
int link_surface_unknowns_to_phases(Engine& e);
int surface_phase_link_equations(Engine& e);

}  // namespace kaldera
