// Density and dielectric constant of pure liquid water, for the Debye-Hueckel slope of the
// Pitzer model: density by Newton iteration on the 1984 steam-table equation of state, at
// 1 atm up to the normal boiling point and on the saturation curve above it.
#pragma once

#include "geochem/core/solver_state.h"

namespace kaldera {

struct Engine;

// Residual part of the equation of state at T (K) and rho (g/cm3): its pressure
// contribution (MPa) and the derivative of that by density.
struct WaterEosTerms {
  double Q0 = 0.0;
  double Q5 = 0.0;
};

WaterEosTerms water_eos_terms(double T, double rho);

// Pressure (MPa) at which the density is evaluated: 1 atm up to 373.149 K, else the
// saturation pressure.
double water_eos_pressure_mpa(double T);

// The Newton iteration alone: 1 and w set on convergence, 0 and w untouched otherwise.
int water_density_iterate(double T, WaterProperties& w);

// Sets w from the iteration; on failure the fatal error "In subroutine DFIND".
int DFIND(Engine& e, WaterProperties& w, double T);

// Dielectric constant at T (K) and the pressure (atm) of the last density evaluation.
double water_dielectric_constant(double T, double pressure_atm);
inline double water_dielectric_constant(double T, const WaterProperties& w) {
  return water_dielectric_constant(T, w.water_pressure_atm);
}

}  // namespace kaldera
