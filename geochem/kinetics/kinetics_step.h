// Reaction of one cell over a time step: one equilibration, or the integration of the
// cell's kinetic reactants by an embedded Runge-Kutta pair or by the stiff integrator, with
// the rate programs run in the embedded BASIC at every evaluated state.
#pragma once

#include "geochem/kinetics/dense_solver.h"
#include "geochem/kinetics/vectors.h"

namespace kaldera {

struct Engine;
struct kinetics;

// Brings cell n from the start to the end of a step of dt seconds; returns 1.
int react_cell_over_step(Engine& e, int n, double dt, int mode, double fraction);

// flag 0 saves the moles of the cell's pure phases, gas components and solid-solution
// components in use; flag 1 writes them back. Returns 1.
int save_restore_phase_moles(Engine& e, int n, int flag);

// One equilibration of the cell through the installed one, its iterations added to the
// step's count: 1, or 3 for a state that cannot be equilibrated.
int kinetics_equilibrate(Engine& e, int n, int mode, int kinetics_flag, int number,
                         double fraction);

// Embedded Runge-Kutta (Cash-Karp) integration of the cell's kinetic reactants; returns 1.
int rk_integrate_kinetics(Engine& e, int n, double dt, int mode, int number, double fraction);

// The kinetic reaction's element totals from the reactants' moles reacted.
int kinetic_moles_to_reaction(Engine& e, kinetics& k);

// Adds to every reactant's moles reacted what its rate program SAVEs for a step of
// step_length seconds. Returns -1, or the index of the first reactant whose program saved
// a value that is not finite (its moles reacted are then left as they were).
int calc_kinetic_rates(Engine& e, kinetics& k, double step_length);

// Right-hand side and Jacobian of the stiff integration; f_data is the Engine.
void kinetics_derivatives(int n, double t, nvector* y, nvector* ydot, void* f_data);
void kinetics_jacobian(int n, dense_matrix* jac, cvode_rhs_fn f, void* f_data, double t, nvector* y,
                       nvector* fy, nvector* ewt, double h, double uround, void* jac_data,
                       long* nfe, nvector* vtemp1, nvector* vtemp2, nvector* vtemp3);

}  // namespace kaldera
