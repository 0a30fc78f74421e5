// The Newton-Raphson driver: residuals and their tests, the analytic and the
// finite-difference Jacobian, the constrained step through the L1 solver, the step limits,
// and the report of the equations a failed calculation left unsatisfied.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/solver/cl1.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/pitzer.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Drives a Newton-Raphson iteration over the unknowns held in e.solver.model. calc_residuals
// evaluates the equations and stores the right-hand side in the last Jacobian column, sum_jacobian
// or finite_difference_jacobian fills the coefficients, ineq turns both into a bounded step in
// m.delta, and apply_newton_step limits that step and moves the activities, masses and moles. The
// order matters, since each stage reads what the one before left in the shared arrays, which are
// indexed by unknown number. Steps of activities are natural logarithms while la holds base-10
// logarithms, hence the many conversions by ln10. solve_equilibrium_model repeats the cycle until
// the tests pass, then lets end_newton_round accept the result, fail it or ask for another round.
const double ln10 = std::log(10.0);

// Gives an empty string for an unknown without a description, so the result can go straight to a
// %s. The pointer refers to the unknown's own string and lasts no longer than that string does.
const char* describe(const unknown* u) {
  return u->description != nullptr ? u->description->c_str() : "";
}

// Rows are stored one after another with n + 1 entries, the last being the right-hand side. With
// three unknowns, row 2 starts at element 8 and its right-hand side is element 11.
double* row_of(ModelState& m, int i) {
  return m.jacobian.data() + static_cast<std::size_t>(i) * (m.count_unknowns + 1);
}

// Every variable of the iteration must stay a number: one that does not is a failed
// calculation, never a result.
bool iterate_finite(const ModelState& m) {
  if (!std::isfinite(m.ionic_strength) || !std::isfinite(m.mass_water_aq)) return false;
  const double* la = m.arena.la();
  for (int i = 0; i < m.count_unknowns; ++i) {
    // A negative index marks an unknown that has no species of its own, so there is no log
    // activity to test; its residual is still checked.
    const int s = m.variable_species[static_cast<std::size_t>(i)];
    if (s >= 0 && !std::isfinite(la[s])) return false;
    if (!std::isfinite(m.residual[static_cast<std::size_t>(i)])) return false;
  }
  const double* moles = m.arena.moles();
  const double* lg = m.arena.lg();
  for (const model_species_props& p : m.model_species)
    if (!std::isfinite(moles[p.s]) || !std::isfinite(lg[p.s])) return false;
  return true;
}

// Debug lines of one unknown's update: label/value pairs in the solver's trace format.
void debug_update(Engine& e, const unknown* u, const char* l1, double v1, const char* l2,
                  double v2) {
  emit_message(e, msg_output,
               korva::cformat("%-10.10s %-9s%10.5f   %-9s%10.5f\n", describe(u), l1, v1, l2, v2));
}
void debug_update(Engine& e, const unknown* u, const char* l1, double v1, const char* l2, double v2,
                  const char* l3, double v3) {
  emit_message(e, msg_output,
               korva::cformat("%-10.10s %-9s%10.5f   %-9s%10.5f   %-6s%10.2e\n", describe(u), l1,
                              v1, l2, v2, l3, v3));
}
void debug_update(Engine& e, const unknown* u, const char* l1, double v1, const char* l2, double v2,
                  const char* l3, double v3, const char* l4, double v4) {
  emit_message(e, msg_output,
               korva::cformat("%-10.10s %-9s%10.5f   %-9s%10.5f   %-6s%10.2e   %-8s%10.2e\n",
                              describe(u), l1, v1, l2, v2, l3, v3, l4, v4));
}

// An unknown without pure-phase data counts as having no add formula. Phases that have one escape
// the sign restriction on their optimised row and are left alone when unstable phases are removed.
bool has_add_formula(const unknown* u) {
  return u->pure != nullptr && u->pure->add_formula != nullptr;
}

double initial_moles(const unknown* u) {
  return u->pure != nullptr ? u->pure->initial_moles : 0.0;
}

// Unknowns that carry no phase count as outside the model. For a pure phase or solid-solution
// component, ineq answers a false result by clearing its column, so the equations no longer see
// it.
bool phase_in_model(const unknown* u) {
  return u->p != nullptr && u->p->in != 0;
}

}  // namespace

// ------------------------------------------------------------------ residuals

int calc_residuals(Engine& e) {
  // Returns 2 when the tests of the equations pass and 1 when at least one blocks. The residual
  // goes both to m.residual, for tests and reports, and to the last column of the unknown's
  // Jacobian row, where ineq takes it as the right-hand side. It therefore has to run after the
  // balances are summed and before the step is solved.
  ModelState& m = e.solver.model;
  const double tol = e.settings.knobs.convergence_tolerance;
  const int n = m.count_unknowns;
  const double* la = m.arena.la();
  const int water = m.s_water;
  const PitzerState& pz = e.solver.pitzer;
  const bool pitzer = pz.pitzer_model_on != 0;
  // The activity coefficients and the water activity are equations of their own only in a full
  // Pitzer iteration. Otherwise the log gamma rows are skipped and the water residual is set to
  // zero.
  const bool gammas_solved = pitzer && pz.pitzer_full_iteration != 0;
  int converged = 1;
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    const double mo = m.moles[static_cast<std::size_t>(i)];
    const double c = m.calculated[static_cast<std::size_t>(i)];
    double r = 0.0;
    // The tests written out below negate a failed comparison, and a comparison with NaN is false,
    // so a NaN residual does not block convergence here. The driver relies on newton_state_finite,
    // called right after this function, to turn such a value into a failure.
    bool ok = true;
    switch (u->kind) {
      case KIND_MASS_BALANCE:
        // The tolerance is relative to the total: with 1e-3 mol and a tolerance of 1e-8, a
        // residual up to 1e-11 passes. Totals of 1e-25 mol or less pass regardless, since a
        // relative test on them would be meaningless.
        r = mo - c;
        ok = !(std::fabs(r) > tol * mo && mo > 1e-25);
        break;
      case KIND_ALKALINITY:
        r = mo - c;
        ok = !(std::fabs(r) > tol * mo);
        break;
      case KIND_CHARGE_BALANCE:
        // The summed charge must normally vanish, so the residual is its negative. Where the pH
        // unknown is itself the charge balance unknown, the sum is driven to the charge stored in
        // its moles instead. The allowance scales with ionic strength times water mass: 0.1 and 1
        // kg with a tolerance of 1e-8 give 1e-9.
        r = (m.ph_unknown == m.charge_balance_unknown && i == m.ph_unknown) ? mo - c : -c;
        ok = !(std::fabs(r) >= tol * m.ionic_strength * m.mass_water_aq);
        break;
      case KIND_PHASE_BOUNDARY:
        // The calculated value is a base-10 logarithm; multiplying by ln10 puts the residual in
        // the natural-log units of the Newton step.
        r = c * ln10;
        ok = !(std::fabs(r) > tol);
        break;
      case KIND_IONIC_STRENGTH:
        // Ionic strength times water mass must equal half the accumulated sum. With a sum of 0.2
        // and 1 kg of water the residual vanishes at an ionic strength of 0.1.
        r = m.mass_water_aq * m.ionic_strength - 0.5 * c;
        ok = !(std::fabs(r) > tol * m.ionic_strength * m.mass_water_aq);
        break;
      case KIND_WATER_ACTIVITY:
        // Without Pitzer the equation amounts to a water activity of 1 - 0.017 * c / mass of
        // water. For a sum c of 1 and 1 kg of water, the residual is zero at an activity of 0.983.
        if (pitzer)
          r = gammas_solved ? std::pow(10.0, la[water]) - pz.pitzer_water_activity : 0.0;
        else
          r = 0.017 * c + m.mass_water_aq * (std::pow(10.0, la[water]) - 1.0);
        ok = !(std::fabs(r) > tol);
        break;
      case KIND_LOG_GAMMA: {
        // Here continue skips to the next unknown: no residual is stored and the equation has no
        // say in convergence. The other continue statements in this switch work the same way.
        if (!gammas_solved) continue;
        const int s = m.variable_species[static_cast<std::size_t>(i)];
        r = m.arena.lg()[s] - pz.lg_pitzer[static_cast<std::size_t>(s)];
        ok = !(std::fabs(r) > tol);
        break;
      }
      case KIND_HYDROGEN: {
        if (pitzer && pz.pitzer_redox == 0) continue;  // pe stays as given
        // While the water mass is held, the oxygen equation is not solved, so twice its residual
        // is taken out of hydrogen's and the mismatch of water itself does not count. The
        // tolerance is measured against mo plus two per oxygen: 55.5 mol of oxygen and a small mo
        // with a tolerance of 1e-8 allow about 1.1e-6.
        r = mo - c;
        double o_moles = 0.0;
        if (m.oxygen_unknown >= 0) {
          o_moles = m.moles[static_cast<std::size_t>(m.oxygen_unknown)];
          if (m.water_switch != 0)
            r -= 2.0 * (o_moles - m.calculated[static_cast<std::size_t>(m.oxygen_unknown)]);
        }
        ok = !(std::fabs(r) > tol * (mo + 2.0 * o_moles));
        break;
      }
      case KIND_OXYGEN:
        if (m.water_switch != 0) continue;
        r = mo - c;
        // Oxygen is held a hundred times tighter than the other balances. For 55.5 mol and a
        // tolerance of 1e-8 the residual may reach 5.55e-9.
        ok = !(std::fabs(r) > 0.01 * tol * mo);
        break;
      case KIND_EXCHANGER:
        r = mo - c;
        // An exchanger with next to no sites is tested against the bare tolerance, because a limit
        // proportional to its moles would shrink towards zero with it.
        ok = !(std::fabs(r) > (mo > 1e-23 ? tol * mo : tol));
        break;
      case KIND_SURFACE_SITES:
      case KIND_SURFACE_CHARGE_0:
      case KIND_SURFACE_CHARGE_1:
      case KIND_SURFACE_CHARGE_2:
        ok = surface_residual(e, i, &r);
        break;
      case KIND_SOLID_SOLUTION:
        // From the third iteration on, a component that is practically used up is passed over and
        // no longer holds up convergence.
        if (mo <= 1e-25 && m.iteration_count > 2) continue;
        r = c * ln10;
        ok = !(std::fabs(r) > tol && u->solid_solution_present != 0);
        break;
      case KIND_GAS_TOTAL:
        // Only a fixed pressure makes an equation of the sum of the partial pressures.
        r = m.use_gas_phase != nullptr && m.use_gas_phase->type == 1 ? m.use_gas_phase->total_p - c
                                                                     : 0.0;
        ok = !(std::fabs(r) > tol && m.gas_phase_present != 0);
        break;
      case KIND_PURE_PHASE:
        // Only the supersaturated side blocks convergence; an undersaturated phase that
        // holds moles is caught by the report and removed.
        r = c * ln10;
        // The residual is positive for an undersaturated phase and negative for a supersaturated
        // one. A dissolve-only phase is judged on both sides: it blocks while undersaturated with
        // moles left, or supersaturated with room below its initial amount. With 2 mol both held
        // and initial, a residual of -0.5 passes, since nothing more may precipitate.
        if (has_add_formula(u))
          ok = !(r < -tol || m.iteration_count < 1);
        else if (u->dissolve_only != 0)
          ok = !((r > tol && mo > 0.0) || (r < -tol && initial_moles(u) - mo > 0.0));
        else
          ok = !(r < -tol || m.iteration_count < 1);
        break;
      default:
        r = m.residual[static_cast<std::size_t>(i)];
        break;
    }
    m.residual[static_cast<std::size_t>(i)] = r;
    // This copy is the right-hand side of the linear system; ineq reads the row together with its
    // last column.
    row_of(m, i)[n] = r;
    if (!ok) converged = 0;
  }
  // The first iteration always runs: the coefficients must be computed at least once.
  if (pitzer && m.iteration_count < 1) return 1;
  return converged == 1 ? 2 : 1;
}

// Checks the final residuals again and writes one message per unsatisfied equation. Only an
// unsatisfied mass balance or alkalinity makes it return 0; the other messages leave the result at
// 1. It can also set removing_unstable_phases, which end_newton_round examines straight
// afterwards, so the call has to come before that check.
int report_unconverged_equations(Engine& e) {
  ModelState& m = e.solver.model;
  const double tol = e.settings.knobs.convergence_tolerance;
  int result = 1;
  if (m.model_failed != 0)
    report_warning(e,
                   "The program has failed to converge to a numerical solution.\n\nThe following "
                   "equations were not satisfied:");
  const PitzerState& pz = e.solver.pitzer;
  const bool pitzer = pz.pitzer_model_on != 0;
  auto error = [&](const std::string& text) {
    ++e.messages.input_error_count;
    report_error(e, text, 0);
  };
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    const double r = m.residual[static_cast<std::size_t>(i)];
    const double mo = m.moles[static_cast<std::size_t>(i)];
    const double c = m.calculated[static_cast<std::size_t>(i)];
    // The same charge and ionic strength allowance that calc_residuals applies, computed once here
    // for both equations.
    const double ims = tol * m.ionic_strength * m.mass_water_aq;
    switch (u->kind) {
      case KIND_MASS_BALANCE:
      case KIND_ALKALINITY:
        if (!(std::fabs(r) >= tol * mo && mo > 1e-25)) break;
        error(korva::cformat("%20s has not converged. Total: %e\tCalculated: %e\tResidual: %e\n",
                             describe(u), mo, c, r));
        if (u->kind == KIND_ALKALINITY)
          error("Is non-carbonate alkalinity greater than total alkalinity?\n");
        result = 0;
        break;
      case KIND_CHARGE_BALANCE:
        if (std::fabs(r) >= ims)
          error(korva::cformat("%20s Charge balance has not converged. \tResidual: %e\n",
                               describe(u), r));
        break;
      case KIND_PHASE_BOUNDARY:
        if (std::fabs(r) >= tol)
          error(korva::cformat("%20s solution phase boundary has not converged. \tResidual: %e\n",
                               describe(u), r));
        break;
      case KIND_IONIC_STRENGTH:
        if (!pitzer && std::fabs(r) >= ims)
          error(korva::cformat("%20s Ionic strength has not converged. \tResidual: %e\n",
                               describe(u), r));
        break;
      case KIND_WATER_ACTIVITY:
        if (!pitzer && std::fabs(r) >= tol)
          error(korva::cformat("%20s Activity of water has not converged. \tResidual: %e\n",
                               describe(u), r));
        break;
      case KIND_HYDROGEN: {
        if (pitzer && pz.pitzer_redox == 0) break;
        const double o =
            m.oxygen_unknown >= 0 ? m.moles[static_cast<std::size_t>(m.oxygen_unknown)] : 0.0;
        if (std::fabs(r) > tol * (mo + 2.0 * o))
          error(korva::cformat("%20s Mass of hydrogen has not converged. \tResidual: %e\n",
                               describe(u), r));
        break;
      }
      case KIND_OXYGEN:
        if (m.water_switch == 0 && std::fabs(r) >= 0.01 * tol * mo)
          error(korva::cformat("%20s Mass of oxygen has not converged. \tResidual: %e\n",
                               describe(u), r));
        break;
      case KIND_EXCHANGER:
        if (std::fabs(r) > (mo > 1e-23 ? tol * mo : tol))
          error(korva::cformat("%20s Exchanger mass balance has not converged. \tResidual: %e\n",
                               describe(u), r));
        break;
      case KIND_SOLID_SOLUTION:
        if (u->solid_solution_present != 0 && mo > 1e-25 && std::fabs(r) >= tol)
          error(korva::cformat(
              "%20s Total moles in solid solution has not converged. \tResidual: %e\n", describe(u),
              r));
        break;
      case KIND_GAS_TOTAL:
        if (m.gas_phase_present != 0 && std::fabs(r) >= tol)
          error(korva::cformat("%20s Total moles in gas phase has not converged. \tResidual: %e\n",
                               describe(u), r));
        break;
      case KIND_PURE_PHASE:
        // A phase with an add formula that misses its target gets a log line and a warning but is
        // not marked for removal: its saturation can settle at a local minimum while moles remain.
        if (has_add_formula(u)) {
          if (std::fabs(r) >= tol && mo > 0.0) {
            emit_message(e, msg_log,
                         korva::cformat("%s, Pure phase has not converged. \tResidual: %e\n",
                                        describe(u), r));
            report_warning(e, korva::cformat("%s, Pure phase with add formula has not "
                                             "converged.\n\t SI may be a local minimum."
                                             "\tResidual: %e\n",
                                             describe(u), r));
          }
        } else if (u->dissolve_only != 0) {
          if ((r > tol && mo > 0.0) || (r < -tol && initial_moles(u) - mo > 0.0))
            emit_message(e, msg_log,
                         korva::cformat("%20s Dissolve_only pure phase has not converged. "
                                        "\tResidual: %e\n",
                                        describe(u), r));
        } else if (r >= tol && mo > 0.0) {
          // The phase is undersaturated yet still holds moles, a state calc_residuals accepts. For
          // example, a calculated value of 0.5 gives a residual of 1.15, and 0.01 mol held would
          // then raise this flag. It makes the driver run another round, in which ineq dissolves
          // such phases completely.
          m.removing_unstable_phases = 1;
          emit_message(e, msg_log,
                       korva::cformat("%20s Pure phase has not converged. \tResidual: %e\n",
                                      describe(u), r));
        } else if (r <= -tol) {
          error(korva::cformat("%20s Pure phase has not converged. \tResidual: %e\n", describe(u),
                               r));
        }
        break;
      default:
        break;
    }
  }
  if (m.removing_unstable_phases != 0)
    emit_message(
        e, msg_log,
        korva::cformat("%20sRemoving unstable phases, iteration %d.", " ", m.iteration_count));
  return result;
}

// ------------------------------------------------------------------ Jacobian

int sum_jacobian(Engine& e) {
  // Builds the analytic Jacobian by replaying three lists: fixed coefficients, plain sums of
  // values, and sums weighted by a coefficient. Targets are flat positions in the matrix, sources
  // are positions in the arena's value array. The entries are the negative derivatives of the
  // residuals, so that matrix times step equals the residual.
  ModelState& m = e.solver.model;
  const int n = m.count_unknowns;
  const int stride = n + 1;
  double* jac = m.jacobian.data();
  // Clears only the n coefficients of a row. The last column holds the residuals calc_residuals
  // has just stored and must survive until ineq reads it.
  for (int i = 0; i < n; ++i) std::fill(jac + i * stride, jac + i * stride + n, 0.0);
  const double* v = m.arena.values.data();
  for (const constant_term& t : m.jacobian_constants) jac[t.target] += t.coef;
  for (const sum_pair& p : m.jacobian_sums_unit) jac[p.target] += v[p.source];
  for (const sum_triple& t : m.jacobian_sums_scaled) jac[t.target] += t.coef * v[t.source];
  // The replayed sums are the derivatives of the accumulated sum, of which the residual takes
  // half. The halving must come before the two corrections, which come from the product of ionic
  // strength and water mass and enter in full. The oxygen column stands for the logarithm of the
  // water mass, hence the product as its derivative.
  if (m.ionic_strength_unknown >= 0) {
    double* row = jac + m.ionic_strength_unknown * stride;
    for (int j = 0; j < n; ++j) row[j] *= 0.5;
    row[m.ionic_strength_unknown] -= m.mass_water_aq;
    if (m.oxygen_unknown >= 0) row[m.oxygen_unknown] -= m.ionic_strength * m.mass_water_aq;
  }
  if (m.water_activity_unknown >= 0) {
    const double aw = std::pow(10.0, m.arena.la()[m.s_water]);
    double* row = jac + m.water_activity_unknown * stride;
    // Same pattern for the water activity: the sums first take the factor -0.017 of the residual,
    // then the terms of mass * (activity - 1) are subtracted. Its derivative is activity * mass
    // for the log activity and (activity - 1) * mass for the log water mass.
    for (int j = 0; j < n; ++j) row[j] *= -0.017;
    row[m.water_activity_unknown] -= aw * m.mass_water_aq;
    if (m.oxygen_unknown >= 0) row[m.oxygen_unknown] -= (aw - 1.0) * m.mass_water_aq;
  }
  surface_charge_jacobian_rows(e);
  return 1;
}

int finite_difference_jacobian(Engine& e) {
  ModelState& m = e.solver.model;
  const bool reaction = e.settings.calculation_state >= 5;
  // The plane equations of a CD-MUSIC surface are differentiated numerically.
  const bool cd_music = m.use_surface != nullptr && m.use_surface->type == 3;
  // Outside these two cases the matrix from sum_jacobian stands untouched. For a CD-MUSIC surface
  // the driver may have run sum_jacobian first; the numerical columns then replace its result
  // entirely.
  if (!cd_music && !(reaction && e.settings.knobs.numerical_derivatives != 0)) return 1;
  // While this is set, apply_newton_step leaves out its step limits and the lower bound on
  // solid-solution moles. A perturbation is then applied in full and can be undone by the opposite
  // one. It has to be cleared before a real step is taken.
  m.computing_derivatives = 1;
  const int n = m.count_unknowns;
  double* la = m.arena.la();
  const int water = m.s_water;
  const int electron = m.s_electron;
  // Evaluates the unperturbed state through the whole chain, so the stored base residuals and the
  // perturbed ones come from the same computation.
  calc_activity_coefficients(e, m.ionic_strength);
  calc_molalities(e, 1);
  sum_mass_balances(e);
  calc_residuals(e);
  for (int i = 0; i < n; ++i) std::fill(row_of(m, i), row_of(m, i) + n, 0.0);
  m.fd_residual.assign(m.residual.begin(), m.residual.begin() + n);
  const surface* surf = m.use_surface;
  std::vector<double> layer_g;
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    double step = 0.0;
    // Index of the species whose log activity was shifted, or -1 when the perturbation touched
    // something else. The undo code below goes by it.
    int moved = -1;
    double h = 0.0;
    // The diffuse layer follows its plane's potential, as a Newton step moves it; a
    // CD-MUSIC Donnan layer is recomputed by calc_molalities itself.
    surface_charge_data* layer = nullptr;
    if (m.diffuse_layer_in_model != 0 && surf != nullptr && u->surface_charge != nullptr &&
        ((surf->type == 2 && u->kind == KIND_SURFACE_CHARGE_0) ||
         (surf->type == 3 && u->kind == KIND_SURFACE_CHARGE_2 && surf->dl_type != 2)))
      layer = u->surface_charge;
    switch (u->kind) {
      case KIND_IONIC_STRENGTH:
        // A relative perturbation keeps its size sensible for dilute and concentrated solutions
        // alike. The activity coefficients depend on the ionic strength, so they are recomputed
        // here and once more after the undo.
        h = 1e-6 * m.ionic_strength;
        m.ionic_strength += h;
        calc_activity_coefficients(e, m.ionic_strength);
        step = h;
        break;
      case KIND_WATER_ACTIVITY:
      case KIND_MASS_BALANCE:
      case KIND_ALKALINITY:
      case KIND_CHARGE_BALANCE:
      case KIND_PHASE_BOUNDARY:
      case KIND_EXCHANGER:
      case KIND_SURFACE_SITES:
      case KIND_SURFACE_CHARGE_0:
      case KIND_SURFACE_CHARGE_1:
      case KIND_SURFACE_CHARGE_2:
        moved = m.variable_species[static_cast<std::size_t>(i)];
        if (u->kind == KIND_WATER_ACTIVITY) moved = water;
        // The shift is 1e-6 in base-10 units, but the unknown of the Newton step is the natural
        // logarithm, so the derivative divides by 1e-6 * ln10, about 2.3e-6.
        la[moved] += 1e-6;
        step = 1e-6 * ln10;
        if (layer != nullptr) {
          layer_g.clear();
          for (surface_diff_layer& g : layer->g) {
            // The original factor is saved and copied back later rather than recomputed, so no
            // rounding from the linear shift builds up in the layer.
            layer_g.push_back(g.g);
            g.g += g.dg * step;
          }
        }
        break;
      case KIND_HYDROGEN:
        moved = electron;
        la[moved] += 1e-6;
        step = 1e-6 * ln10;
        break;
      case KIND_OXYGEN:
        // The unknown is the logarithm of the water mass, so multiplying by 1.000001 is a step of
        // ln(1.000001). The moles of water must follow the mass, both here and in the undo, or the
        // two would disagree.
        m.mass_water_aq *= 1.000001;
        m.arena.moles()[water] = m.mass_water_aq / m.gfw_water;
        step = std::log(1.000001);
        break;
      case KIND_SOLID_SOLUTION:
        // An absent solid solution keeps the zero column set up before the loop; ineq later
        // removes it from the system.
        if (u->solid_solution_present == 0) continue;
        std::fill(m.delta.begin(), m.delta.begin() + n, 0.0);
        // A negative step adds moles: 0.02 mol with a step of -0.002 becomes 0.022. The change
        // goes through apply_newton_step so that the balances fed by the component move with it,
        // and the step is read back because that function may alter it.
        m.delta[static_cast<std::size_t>(i)] = -0.1 * m.moles[static_cast<std::size_t>(i)];
        apply_newton_step(e);
        step = m.delta[static_cast<std::size_t>(i)];
        break;
      case KIND_GAS_TOTAL:
        if (m.gas_phase_present == 0) continue;
        // The lower limit of 1e-14 mol keeps the divisor of the derivative from vanishing when the
        // gas holds nothing.
        h = std::max(1e-6 * m.moles[static_cast<std::size_t>(i)], 1e-14);
        m.moles[static_cast<std::size_t>(i)] += h;
        step = h;
        break;
      case KIND_PURE_PHASE:
        std::fill(m.delta.begin(), m.delta.begin() + n, 0.0);
        // Adds 1e-8 mol to the phase, a fixed amount that also works for a phase holding none.
        m.delta[static_cast<std::size_t>(i)] = -1e-8;
        apply_newton_step(e);
        step = m.delta[static_cast<std::size_t>(i)];
        break;
      default:
        continue;
    }
    calc_molalities(e, 1);
    sum_mass_balances(e);
    calc_residuals(e);
    // Fills column i with the negative change of each residual per unit step. A residual falling
    // from 0.5 to 0.499 over a step of 0.01 gives 0.1. The sign agrees with sum_jacobian, so ineq
    // can treat both matrices alike.
    for (int j = 0; j < n; ++j)
      row_of(m, j)[i] =
          -(m.residual[static_cast<std::size_t>(j)] - m.fd_residual[static_cast<std::size_t>(j)]) /
          step;
    // Undoes the perturbation before the next column is computed; anything left over would leak
    // into the derivatives that follow. Phases and solid solutions go back through
    // apply_newton_step with the opposite step, which also returns the moles it passed to the
    // balances.
    if (u->kind == KIND_IONIC_STRENGTH) {
      m.ionic_strength -= h;
      calc_activity_coefficients(e, m.ionic_strength);
    } else if (u->kind == KIND_OXYGEN) {
      m.mass_water_aq /= 1.000001;
      m.arena.moles()[water] = m.mass_water_aq / m.gfw_water;
    } else if (u->kind == KIND_GAS_TOTAL) {
      m.moles[static_cast<std::size_t>(i)] -= h;
    } else if (u->kind == KIND_PURE_PHASE || u->kind == KIND_SOLID_SOLUTION) {
      std::fill(m.delta.begin(), m.delta.begin() + n, 0.0);
      m.delta[static_cast<std::size_t>(i)] = -step;
      apply_newton_step(e);
    } else if (moved >= 0) {
      la[moved] -= 1e-6;
      if (layer != nullptr)
        for (std::size_t k = 0; k < layer->g.size() && k < layer_g.size(); ++k)
          layer->g[k].g = layer_g[k];
    }
    // A zero entry here would leave the hydrogen equation insensitive to the electron activity.
    // Twice the molality of dissolved hydrogen stands in for it.
    if (u->kind == KIND_HYDROGEN && row_of(m, i)[i] == 0.0 && e.db.species_h2_aq != nullptr)
      row_of(m, i)[i] = 2.0 * std::pow(10.0, m.arena.lm()[m.s_h2]);
  }
  // The loop leaves molalities, sums and residuals of the last perturbed state behind. This pass
  // brings them back to the real state and rewrites the right-hand sides that ineq is about to
  // read.
  calc_molalities(e, 1);
  sum_mass_balances(e);
  calc_residuals(e);
  m.computing_derivatives = 0;
  return 1;
}

// ------------------------------------------------------------------ constrained step

namespace {

// Gaussian elimination with partial pivoting of the first n rows of the tableau
// (coefficients in columns 0..n-1, right-hand side in column n) into x. False when a pivot
// is negligible beside the largest coefficient: the simplex, which copes with a singular
// system, then takes the step.
bool solve_square_rows(ModelState& m, int n, int n2d, double toler, double* x) {
  // Works on a copy in direct_rows, so the tableau is still intact for the simplex if this attempt
  // is given up.
  const int w = n + 1;
  double* a = m.direct_rows.data();
  double largest = 0.0;
  for (int r = 0; r < n; ++r) {
    const double* src = m.ineq_tableau.data() + static_cast<std::size_t>(r) * n2d;
    double* dst = a + static_cast<std::size_t>(r) * w;
    for (int j = 0; j < w; ++j) dst[j] = src[j];
    for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(src[j]));
  }
  // Refuses a matrix of zeros or one with an infinite coefficient, before a threshold is derived
  // from its largest entry.
  if (!(largest > 0.0) || !std::isfinite(largest)) return false;
  // The threshold is relative, so it follows the scale of the system: a largest entry of 50 and a
  // tolerance of 1e-15 reject pivots up to 5e-14.
  const double negligible = toler * largest;
  for (int c = 0; c < n; ++c) {
    int p = c;
    double best = std::fabs(a[static_cast<std::size_t>(c) * w + c]);
    for (int r = c + 1; r < n; ++r) {
      const double v = std::fabs(a[static_cast<std::size_t>(r) * w + c]);
      if (v > best) {
        best = v;
        p = r;
      }
    }
    // Written as a negated comparison so that a NaN pivot is refused together with one that is too
    // small.
    if (!(best > negligible)) return false;
    double* pc = a + static_cast<std::size_t>(c) * w;
    // The swap starts at column c because the entries to its left have been eliminated and are not
    // read again.
    if (p != c) std::swap_ranges(pc + c, pc + w, a + static_cast<std::size_t>(p) * w + c);
    for (int r = c + 1; r < n; ++r) {
      double* pr = a + static_cast<std::size_t>(r) * w;
      const double f = pr[c] / pc[c];
      if (f == 0.0) continue;
      // The entry in column c is left as it was instead of being set to zero; back substitution
      // reads only the columns to the right of each pivot.
      for (int j = c + 1; j < w; ++j) pr[j] -= f * pc[j];
    }
  }
  // Back substitution from the last row up: x[c] needs the values after it, which are already
  // final. The result counts only if all its entries are finite.
  for (int c = n - 1; c >= 0; --c) {
    const double* pc = a + static_cast<std::size_t>(c) * w;
    double s = pc[n];
    for (int j = c + 1; j < n; ++j) s -= pc[j] * x[j];
    x[c] = s / pc[c];
  }
  return std::all_of(x, x + n, [](double v) { return std::isfinite(v); });
}

// The optimum of the L1 problem when its first n rows (the optimised rows, then the
// equalities) form a square system: their solution meets every row exactly, which is the
// least possible sum of residuals, so it is the optimum whenever it also keeps the bounds.
// False, with the tableau and the sign codes untouched, when the system is singular or
// its solution leaves a bound (a sign code of a step, an inequality row): those steps are
// the simplex's.
bool solve_within_bounds(ModelState& m, int n, int rows, int n2d, double toler) {
  // One buffer holds the working matrix and, behind it, the solution: for n = 3 that is 12 matrix
  // entries, then x in elements 12 to 14. The resize has to happen before the pointer is taken, as
  // it may move the storage.
  const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1);
  if (m.direct_rows.size() < size + static_cast<std::size_t>(n)) m.direct_rows.resize(size + n);
  double* x = m.direct_rows.data() + size;
  if (!solve_square_rows(m, n, n2d, toler, x)) return false;
  const double* code = m.ineq_solution.data();
  // A positive sign code demands a step of at least zero and a negative one a step of at most
  // zero; a zero code leaves the step free.
  for (int j = 0; j < n; ++j)
    if ((code[j] > 0.0 && x[j] < 0.0) || (code[j] < 0.0 && x[j] > 0.0)) return false;
  for (int r = n; r < rows; ++r) {
    const double* row = m.ineq_tableau.data() + static_cast<std::size_t>(r) * n2d;
    double lhs = 0.0;
    for (int j = 0; j < n; ++j) lhs += row[j] * x[j];
    // An inequality row requires its product with the step not to exceed the right-hand side. The
    // negated form also turns away a NaN. The solution is copied out only after the last row has
    // passed, which keeps the sign codes whole for the simplex.
    if (!(lhs <= row[n])) return false;
  }
  std::copy(x, x + n, m.ineq_solution.begin());
  return true;
}

}  // namespace

// Computes the next step into m.delta. It builds a tableau of optimised rows, equalities and
// inequalities, in that order, and solves it directly or with cl1. It returns 1 when a step was
// found, 0 when cl1 reports code 1 and 2 when it reports code 2. With strict at zero the optimised
// rows lose their sign restrictions, which gives solve_newton_step a looser second attempt.
int ineq(Engine& e, int strict) {
  ModelState& m = e.solver.model;
  const convergence_settings& knobs = e.settings.knobs;
  const int n = m.count_unknowns;
  if (m.removing_unstable_phases != 0) {
    // Every unstable phase dissolves entirely; nothing else moves in this step.
    std::string text;
    for (int i = 0; i < n; ++i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      double d = 0.0;
      if (u->kind == KIND_PURE_PHASE && m.residual[static_cast<std::size_t>(i)] > 0.0 &&
          m.moles[static_cast<std::size_t>(i)] > 0.0 && !has_add_formula(u) &&
          u->dissolve_only == 0)
        d = m.moles[static_cast<std::size_t>(i)];
      m.delta[static_cast<std::size_t>(i)] = d;
      if (knobs.debug_model != 0)
        text += korva::cformat("%6d  %-12.12s %10.2e\n", i, describe(u), d);
    }
    if (knobs.debug_model != 0)
      emit_message(e, msg_output, "\nSolution vector for removing unstable phases:\n" + text);
    // Clearing the flag ends the removal after this single step; the driver's inner loop would
    // otherwise keep running on it even with the residuals satisfied.
    m.removing_unstable_phases = 0;
    return 1;
  }
  const PitzerState& pz = e.solver.pitzer;
  const bool pitzer = pz.pitzer_model_on != 0;
  const bool pe_fixed = pitzer && pz.pitzer_redox == 0;
  if (pitzer) pitzer_mask_inactive_equations(e);
  const int stride = n + 1;
  // A tableau row has one place more than a Jacobian row, and two further rows are set aside below
  // the problem; cl1 is handed both along with the data. Code that walks the tableau must use this
  // width and not the Jacobian's stride.
  const int n2d = n + 2;
  double* jac = m.jacobian.data();
  auto kind_of = [&](int i) { return m.unknowns[static_cast<std::size_t>(i)]->kind; };
  auto moles_of = [&](int i) { return m.moles[static_cast<std::size_t>(i)]; };
  auto calc_of = [&](int i) { return m.calculated[static_cast<std::size_t>(i)]; };
  // Column scaling of the Jacobian, undone before return.
  m.column_scale.assign(static_cast<std::size_t>(n), 1.0);
  const double floor = knobs.column_scale_floor;
  for (int i = 0; i < n; ++i) {
    const int ki = kind_of(i);
    // The column of an exchanger or surface site with practically no moles is left unscaled, and
    // no substitute diagonal is made for it.
    if ((ki == KIND_EXCHANGER || ki == KIND_SURFACE_SITES) && moles_of(i) <= 1e-23) continue;
    double max = 0.0;
    for (int j = 0; j < n; ++j) {
      // A site's column is not scaled by the plane-0 rows, plane 1's not by plane 2's.
      const int kj = kind_of(j);
      if ((ki == KIND_SURFACE_SITES && kj == KIND_SURFACE_CHARGE_0) ||
          (ki == KIND_SURFACE_CHARGE_1 && kj == KIND_SURFACE_CHARGE_2))
        continue;
      const double v = std::fabs(jac[j * stride + i]);
      if (v > max) max = v;
      // Once an entry exceeds the floor the column needs no scaling, so its exact maximum no
      // longer matters and the search stops.
      if (max > floor) break;
    }
    // A small diagonal scales its column even when other rows are large. A zero one (a
    // phase's own column has one) does not: the column keeps its largest entry rather
    // than take a made-up diagonal below.
    if (knobs.diagonal_scale != 0 && std::fabs(jac[i * stride + i]) < floor &&
        jac[i * stride + i] != 0.0)
      max = std::fabs(jac[i * stride + i]);
    // An empty column gets a small diagonal in proportion to the unknown's moles so the system can
    // be solved for it. If the moles are zero too, it stays empty and the scaling below passes it
    // by.
    if (max == 0.0) {
      jac[i * stride + i] = moles_of(i) * 1e-5;
      max = std::fabs(jac[i * stride + i]);
    }
    // The electron's diagonal is nudged and kept from falling below 1e-25 in size, which prevents
    // a zero pivot. The maximum is then taken again over the balance, exchanger and surface rows
    // alone. The range test relies on the numeric order of the KIND constants from exchanger to
    // the third surface plane.
    if (i == m.hydrogen_unknown && !pe_fixed) {
      jac[i * stride + i] += 1e-25;
      if (std::fabs(jac[i * stride + i]) < 1e-25) jac[i * stride + i] = 1e-25;
      max = 0.0;
      for (int j = 0; j < n; ++j) {
        const int k = kind_of(j);
        if (!(k == KIND_MASS_BALANCE || k == KIND_HYDROGEN || k == KIND_OXYGEN ||
              (k >= KIND_EXCHANGER && k <= KIND_SURFACE_CHARGE_2)))
          continue;
        const double v = std::fabs(jac[j * stride + i]);
        if (v > max) max = v;
        if (max > floor) break;
      }
    }
    // Lifts a weak column up to the floor. With a floor of 1e-3 and a maximum of 1e-6 the factor
    // is 1000; the solver then finds a value 1000 times too small, which the same factor corrects
    // after the solve.
    if (max > 0.0 && max < floor) {
      const double f = floor / max;
      for (int j = 0; j < n; ++j) jac[j * stride + i] *= f;
      m.column_scale[static_cast<std::size_t>(i)] = f;
      if (knobs.debug_model != 0)
        emit_message(e, msg_output,
                     korva::cformat("Scaling column for %s, max= %e\n",
                                    describe(m.unknowns[static_cast<std::size_t>(i)].get()), max));
    }
  }
  // Room for every row that can arise: one optimising or equality row per unknown, two
  // more per pure phase, the gas and Pitzer rows, and a positivity row per balance.
  int phases = 0;
  for (int i = 0; i < n; ++i)
    if (kind_of(i) == KIND_PURE_PHASE || kind_of(i) == KIND_SOLID_SOLUTION) ++phases;
  const int max_rows = 2 * n + 2 * phases + 2;
  m.ineq_tableau.resize(
      std::max(m.ineq_tableau.size(), static_cast<std::size_t>(max_rows + 2) * n2d));
  m.ineq_row_unknown.resize(
      std::max(m.ineq_row_unknown.size(), static_cast<std::size_t>(max_rows)));
  m.ineq_row_sign.resize(std::max(m.ineq_row_sign.size(), static_cast<std::size_t>(max_rows)));
  m.ineq_solution.resize(std::max(m.ineq_solution.size(), static_cast<std::size_t>(n2d)));
  // Only the part this step can use is cleared: the arrays keep the size of the largest
  // model seen, and the rows beyond are never read.
  std::fill_n(m.ineq_tableau.begin(), static_cast<std::size_t>(max_rows + 2) * n2d, 0.0);
  std::fill_n(m.ineq_row_sign.begin(), static_cast<std::size_t>(max_rows), 0.0);
  std::fill_n(m.ineq_solution.begin(), static_cast<std::size_t>(n2d), 0.0);
  int rows = 0;
  auto row_at = [&](int r) { return m.ineq_tableau.data() + static_cast<std::size_t>(r) * n2d; };
  // Appends a whole equation, right-hand side included, and returns its row number. Recording the
  // unknown it came from lets the debug listing name the row.
  auto copy_row = [&](int i) {
    double* dst = row_at(rows);
    const double* src = jac + i * stride;
    for (int j = 0; j <= n; ++j) dst[j] = src[j];
    m.ineq_row_unknown[static_cast<std::size_t>(rows)] = i;
    return rows++;
  };
  auto unit_row = [&](int i, double coef, double rhs) {
    double* dst = row_at(rows);
    std::fill(dst, dst + n2d, 0.0);
    dst[i] = coef;
    dst[n] = rhs;
    m.ineq_row_unknown[static_cast<std::size_t>(rows)] = i;
    return rows++;
  };
  // Clears the unknown only in the rows built so far, so a row appended later would still contain
  // it. Removing a column therefore belongs after the rows that must not see that unknown.
  auto remove_column = [&](int i) {
    for (int r = 0; r < rows; ++r) row_at(r)[i] = 0.0;
  };
  // True for a supersaturated dissolve-only phase that already holds its initial amount: it wants
  // to precipitate but may not, so it takes no part in the step.
  auto dissolve_only_full = [&](int i, const unknown* u) {
    return calc_of(i) < 0.0 && u->dissolve_only != 0 && moles_of(i) >= initial_moles(u);
  };
  // Optimising rows: the equations met only as nearly as the bounds allow.
  if (m.iteration_count >= knobs.skip_optimize_iterations) {
    // This block is skipped in the first iterations up to the configured count, so early steps
    // come from the equalities and bounds alone.
    for (int i = 0; i < n; ++i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      const int k = u->kind;
      if (k == KIND_PURE_PHASE) {
        if (!phase_in_model(u) || (u->pure != nullptr && u->pure->force_equality != 0)) continue;
        // An undersaturated phase with no moles has nothing to dissolve, so its equation cannot be
        // acted on and gets no row.
        if (calc_of(i) > 0.0 && moles_of(i) <= 0.0 && !has_add_formula(u)) continue;
        if (dissolve_only_full(i, u)) continue;
        const int r = copy_row(i);
        if (!has_add_formula(u) && u->dissolve_only == 0)
          m.ineq_row_sign[static_cast<std::size_t>(r)] = 1.0;
        // Multiplying coefficients and right-hand side alike leaves the equation as it is but
        // makes its residual weigh more or less in the sum being minimised; a factor of 10 makes a
        // miss cost ten times as much.
        if (knobs.scale_pure_phases != 1.0) {
          double* dst = row_at(r);
          for (int j = 0; j <= n; ++j) dst[j] *= knobs.scale_pure_phases;
        }
        if (strict == 0) m.ineq_row_sign[static_cast<std::size_t>(r)] = 0.0;
      } else if (k == KIND_ALKALINITY || k == KIND_PHASE_BOUNDARY) {
        copy_row(i);
      } else if (k == KIND_GAS_TOTAL && m.gas_phase_present != 0) {
        const int r = copy_row(i);
        m.ineq_row_sign[static_cast<std::size_t>(r)] = strict == 0 ? 0.0 : 1.0;
      } else if (k == KIND_SOLID_SOLUTION && u->solid_solution_present != 0) {
        const int r = copy_row(i);
        m.ineq_row_sign[static_cast<std::size_t>(r)] = strict == 0 ? 0.0 : 1.0;
      }
    }
  }
  // The rows must stay grouped, since cl1 is told only how many optimised rows, equalities and
  // inequalities there are. Each count is taken as its block ends, so a row added in the wrong
  // place would be read as another type.
  const int k_rows = rows;
  // Equalities.
  int hydrogen_row = -1;
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    const int k = u->kind;
    // These kinds belong to the optimised block and must not be enforced a second time. A pure
    // phase is the mixed case: with force_equality it skips that block and gets its row here.
    if (k == KIND_ALKALINITY || k == KIND_PHASE_BOUNDARY || k == KIND_GAS_TOTAL ||
        k == KIND_SOLID_SOLUTION)
      continue;
    if (k == KIND_PURE_PHASE && !(u->pure != nullptr && u->pure->force_equality != 0)) continue;
    if (i == m.oxygen_unknown && m.water_switch != 0) continue;
    if (surface_row_inactive(e, i)) continue;
    if (i == m.hydrogen_unknown && pe_fixed) continue;
    const int r = copy_row(i);
    if (i == m.hydrogen_unknown) hydrogen_row = r;
  }
  // With the water mass held, oxygen has no row of its own. Its coefficients are folded into the
  // hydrogen row two for one, the same combination that calc_residuals uses for the hydrogen
  // equation.
  if (m.water_switch != 0 && hydrogen_row >= 0 && m.oxygen_unknown >= 0) {
    double* h = row_at(hydrogen_row);
    const double* o = jac + m.oxygen_unknown * stride;
    for (int j = 0; j <= n; ++j) h[j] -= 2.0 * o[j];
  }
  const int l_rows = rows - k_rows;
  // Inequalities: a phase cannot lose more than it holds, an absent phase can only
  // precipitate, and a dissolve-only phase cannot grow beyond its initial amount.
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_PURE_PHASE || !phase_in_model(u)) continue;
    bool bounded = false;
    // A positive step dissolves a phase, so the unit row limits it to the moles present. An absent
    // phase gets a sign code of -1 instead, which allows only steps that add moles.
    if (moles_of(i) > 0.0 && !dissolve_only_full(i, u)) {
      unit_row(i, 1.0, moles_of(i));
      bounded = true;
    } else if (moles_of(i) <= 0.0 && (calc_of(i) <= 0.0 || has_add_formula(u))) {
      m.ineq_solution[static_cast<std::size_t>(i)] = -1.0;
      bounded = true;
    }
    // Limits growth: with 2 mol initially and 1.5 mol now, the row reads -x <= 0.5, so the step
    // cannot go below -0.5 and the phase ends at 2 mol at most.
    if (bounded && u->dissolve_only != 0) unit_row(i, -1.0, initial_moles(u) - moles_of(i));
  }
  // The mass of water may not fall by more than half in one step through the phases.
  if (pitzer && m.oxygen_unknown >= 0) {
    double* dst = row_at(copy_row(m.oxygen_unknown));
    for (int j = 0; j < n; ++j)
      if (kind_of(j) < KIND_PURE_PHASE) dst[j] = 0.0;
    dst[n] = 0.5 * moles_of(m.oxygen_unknown);
  }
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_PURE_PHASE) continue;
    // Phases left out of the model, absent undersaturated ones and full dissolve-only ones are
    // taken out of the rows, so the solver cannot count on moles from them to satisfy a balance.
    if (!phase_in_model(u) || (moles_of(i) <= 0.0 && calc_of(i) > 0.0 && !has_add_formula(u)) ||
        (u->dissolve_only != 0 && dissolve_only_full(i, u)))
      remove_column(i);
  }
  // Gas steps are added to the moles, the reverse of the phase convention, hence the coefficient
  // -1: with 0.3 mol present the row keeps the step at -0.3 or above.
  if (m.gas_unknown >= 0) {
    // Gas moles cannot fall below zero; an absent fixed-pressure gas takes no step.
    if (m.gas_phase_present != 0)
      unit_row(m.gas_unknown, -1.0, moles_of(m.gas_unknown));
    else
      remove_column(m.gas_unknown);
  }
  // The component may lose 99 percent of its moles in a step, so 0.1 mol allows just under 0.099.
  // The loop stops at the first other kind and so depends on the solid-solution unknowns standing
  // next to each other.
  if (m.first_solid_solution_unknown >= 0) {
    // A component keeps a little of what it holds; an absent solid solution takes no step.
    for (int i = m.first_solid_solution_unknown; i < n && kind_of(i) == KIND_SOLID_SOLUTION; ++i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      if (phase_in_model(u) && u->solid_solution_present != 0)
        unit_row(i, 1.0, 0.99 * moles_of(i) - 1e-25);
      else
        remove_column(i);
    }
  }
  if (knobs.force_positive_concentrations != 0) {
    for (int i = 0; i < n; ++i) {
      if (kind_of(i) != KIND_MASS_BALANCE || !(moles_of(i) < 0.0)) continue;
      double* dst = row_at(copy_row(i));
      for (int j = 0; j < n; ++j)
        if (kind_of(j) < KIND_PURE_PHASE) dst[j] = 0.0;
    }
  }
  // With the water mass held, no row may ask for a change of it. This has to follow the last row
  // appended, because remove_column does not reach later ones.
  if (m.water_switch != 0 && m.oxygen_unknown >= 0) remove_column(m.oxygen_unknown);
  // Retry-only column scaling of the phases, applied to the tableau alone.
  const double phase_scale = knobs.pure_phase_column_scale;
  if (phase_scale != 1.0) {
    for (int i = 0; i < n; ++i) {
      if (kind_of(i) != KIND_PURE_PHASE && kind_of(i) != KIND_SOLID_SOLUTION) continue;
      for (int r = 0; r < rows; ++r) row_at(r)[i] *= phase_scale;
    }
  }
  if (knobs.debug_model != 0) {
    emit_message(e, msg_output, "\nA and B arrays:\n\n");
    print_tableau_rows(e, m.ineq_tableau.data(), rows, n + 1, n2d);
  }
  const int m_rows = std::max(0, rows - k_rows - l_rows);
  if (knobs.debug_model != 0)
    emit_message(e, msg_output, korva::cformat("k, l, m\t%d\t%d\t%d\n", k_rows, l_rows, m_rows));
  const int nklmd = n + rows;
  m.cl1_cu.resize(static_cast<std::size_t>(2 * nklmd));
  m.cl1_iu.resize(static_cast<std::size_t>(2 * nklmd));
  m.cl1_s.resize(static_cast<std::size_t>(std::max(rows, 1)));
  std::fill(m.cl1_cu.begin(), m.cl1_cu.end(), 0.0);
  std::fill(m.cl1_iu.begin(), m.cl1_iu.end(), 0);
  int kode = 1;
  int iter = 200;
  double error = 0.0;
  // One optimised row or equality per unknown: where its solution keeps the bounds, that
  // is the L1 optimum, found directly.
  const bool square = knobs.direct_equality_solve != 0 && knobs.debug_model == 0 &&
                      k_rows + l_rows == n && n > 0;
  // The direct solution writes only the step, whereas the debug listing further down also prints
  // row residuals that come from cl1; that is why the shortcut requires debug output to be off.
  // With six unknowns, two optimised rows and four equalities make the system square.
  if (square && solve_within_bounds(m, n, rows, n2d, knobs.tolerance)) {
    kode = 0;
    ++m.direct_steps;
  } else {
    const std::size_t used = static_cast<std::size_t>(rows + 2) * n2d;
    // The solver works inside the tableau and the vectors passed to it. The solution and row
    // arrays carry sign codes in and bring the step and the residuals back, so nothing after this
    // call may expect the original codes.
    cl1(e, m.cl1_work, k_rows, l_rows, m_rows, n, nklmd, n2d,
        std::span<double>(m.ineq_tableau.data(), used), kode, knobs.tolerance, iter,
        std::span<double>(m.ineq_solution.data(), static_cast<std::size_t>(n2d)),
        std::span<double>(m.ineq_row_sign.data(), static_cast<std::size_t>(std::max(rows, 1))),
        error, m.cl1_cu, m.cl1_iu, m.cl1_s, 0);
  }
  for (int i = 0; i < n; ++i) {
    const double f = m.column_scale[static_cast<std::size_t>(i)];
    // A column multiplied by f yields a step smaller by f, so the step is multiplied back and the
    // Jacobian column divided. The phase scale touched only the tableau, which leaves just the
    // step to correct.
    double d = m.ineq_solution[static_cast<std::size_t>(i)] * f;
    if (phase_scale != 1.0 && (kind_of(i) == KIND_PURE_PHASE || kind_of(i) == KIND_SOLID_SOLUTION))
      d *= phase_scale;
    m.delta[static_cast<std::size_t>(i)] = d;
    if (f != 1.0)
      for (int j = 0; j < n; ++j) jac[j * stride + i] /= f;
  }
  if (knobs.debug_model != 0) {
    std::string out = korva::cformat("kode: %d\titer: %d\terror: %e\n", kode, iter, error);
    out += "\nsolution vector:\n";
    for (int i = 0; i < n; ++i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      out += korva::cformat("%6d  %-12.12s %10.2e", i, describe(u),
                            m.delta[static_cast<std::size_t>(i)]);
      if (u->kind == KIND_PURE_PHASE)
        out += korva::cformat("   -SI %10.2e   Moles %10.2e", calc_of(i), moles_of(i));
      out += "\n";
    }
    out += "\nresidual vector:\n";
    for (int r = 0; r < rows; ++r)
      out += korva::cformat(
          "%6d  %-12.12s %10.2e\n", r,
          describe(
              m.unknowns[static_cast<std::size_t>(m.ineq_row_unknown[static_cast<std::size_t>(r)])]
                  .get()),
          m.ineq_row_sign[static_cast<std::size_t>(r)]);
    emit_message(e, msg_output, out);
  }
  if (kode == 1) return 0;
  if (kode == 2) return 2;
  return 1;
}

// ------------------------------------------------------------------ step limits

int apply_newton_step(Engine& e) {
  // Applies m.delta in stages: one common factor keeps the phases within their moles, the moles
  // they pass to the balances are summed, a second factor limits the other unknowns, then the
  // variables move and the totals receive the transfers. Both factors shrink whole groups of steps
  // and so keep their proportions. It returns 1 if the water has practically vanished, otherwise
  // 0.
  ModelState& m = e.solver.model;
  const convergence_settings& knobs = e.settings.knobs;
  const int n = m.count_unknowns;
  double* la = m.arena.la();
  const int water = m.s_water;
  const int electron = m.s_electron;
  const bool debug = knobs.debug_model != 0;
  const bool phases = m.first_pure_phase_unknown >= 0 || m.first_solid_solution_unknown >= 0;
  const bool transfer = phases || m.gas_unknown >= 0;
  double* delta = m.delta.data();
  // Phase steps stay within what each phase holds; one factor shrinks them all together
  // with the balances they move.
  double f = 1.0;
  if (phases && m.computing_derivatives == 0) {
    for (int i = 0; i < n; ++i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind != KIND_PURE_PHASE && u->kind != KIND_SOLID_SOLUTION) continue;
      double d = delta[i];
      // A runaway step is replaced by 10 mol before it can enter the common factor; otherwise it
      // would shrink the steps of the remaining phases to almost nothing.
      if (d < -1e8) d = -10.0;
      if (d > 1e8) d = 10.0;
      const double mo = m.moles[static_cast<std::size_t>(i)];
      if (u->kind == KIND_PURE_PHASE && u->dissolve_only != 0 && d < 0.0) {
        // Room is what may still precipitate. With 2 mol initially, 1.5 mol now and a step of -2,
        // the factor becomes 4 and the step ends at -0.5. Zero room cancels the step outright,
        // which also avoids dividing by it.
        const double room = initial_moles(u) - mo;
        if (room < -d) {
          if (room == 0.0) {
            d = 0.0;
            if (debug)
              emit_message(
                  e, msg_output,
                  korva::cformat("%-10.10s, Precipitating dissolve_only mineral.\tDelta %e\n",
                                 describe(u), d));
          } else {
            f = std::max(f, std::fabs(d / room));
            if (debug)
              emit_message(e, msg_output,
                           korva::cformat("%-10.10s, Precipitating too much dissolve_only "
                                          "mineral.\tDelta %e\tCurrent %e\tInitial %e\n",
                                          describe(u), d, mo, initial_moles(u)));
          }
        }
      }
      // A step of 0.5 on 0.2 mol gives a factor of 2.5, so the phase loses exactly what it holds.
      // A phase with nothing left gets no step instead of an infinite factor, and precipitation is
      // limited to 100 mol in one step.
      if (mo > 0.0 && d > mo) {
        f = std::max(f, d / mo);
        if (debug)
          emit_message(
              e, msg_output,
              korva::cformat("%-10.10s, Removing more than total mineral.\t%f\n", describe(u), f));
      } else if (d > 0.0 && mo <= 0.0) {
        if (debug)
          emit_message(e, msg_output,
                       korva::cformat("%-10.10s\tDelta: %e\tMass: %e   Dissolving mineral with "
                                      "0.0 mass.\n ",
                                      describe(u), d, mo));
        d = 0.0;
      } else if (d < -100.0) {
        f = std::max(f, -d / 100.0);
        if (debug)
          emit_message(
              e, msg_output,
              korva::cformat("%-10.10s, Precipitating too much mineral.\t%f\n", describe(u), f));
      }
      // The division by the factor has to wait for the loop further down, because a later phase
      // can still raise it.
      delta[i] = d;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (std::isnan(delta[i])) {
      report_warning(e, korva::cformat("Delta %d equals NaN\n", i));
      delta[i] = 0.0;
    }
  }
  if (e.solver.pitzer.pitzer_model_on != 0) {
    // Unknowns that sat out this iteration do not move.
    const PitzerState& pz = e.solver.pitzer;
    for (int i = 0; i < n; ++i) {
      const int kind = m.unknowns[static_cast<std::size_t>(i)]->kind;
      if (((kind == KIND_WATER_ACTIVITY || kind == KIND_LOG_GAMMA) &&
           pz.pitzer_full_iteration == 0) ||
          (kind == KIND_HYDROGEN && pz.pitzer_redox == 0))
        delta[i] = 0.0;
    }
  }
  if (transfer) {
    double* moved = m.unknown_delta.data();
    std::fill(moved, moved + n, 0.0);
    // Sums what the steps hand to each balance. The sums are linear in the steps, so dividing them
    // by the factor afterwards gives the same moles as using the shortened phase steps and keeps
    // balances and phases consistent.
    for (const sum_triple& t : m.delta_sums) moved[t.target] += t.coef * delta[t.source];
    for (int i = 0; i < n; ++i) {
      moved[i] /= f;
      const int kind = m.unknowns[static_cast<std::size_t>(i)]->kind;
      if (kind == KIND_PURE_PHASE || kind == KIND_SOLID_SOLUTION) delta[i] /= f;
    }
  }
  // The configured step sizes are ratios of activity. A step size of 100 allows 4.6 in natural-log
  // units, two decades, upwards and 1.3 times as much, 2.6 decades, downwards.
  const double u0 = std::log(m.current_step_size);
  const double upe = std::log(m.current_pe_step_size);
  double factor = 1.0;
  if (m.computing_derivatives == 0) {
    for (int i = 0; i < n; ++i) {
      const int kind = m.unknowns[static_cast<std::size_t>(i)]->kind;
      const double d = delta[i];
      double up = u0, down = 1.3 * u0;
      switch (kind) {
        case KIND_IONIC_STRENGTH:
          // Ionic strength is stepped directly, not as a logarithm, so its limits follow its
          // present value: it may grow by 100 times itself and fall by no more than itself.
          up = 100.0 * m.ionic_strength;
          down = m.ionic_strength;
          break;
        case KIND_WATER_ACTIVITY:
        case KIND_LOG_GAMMA:
          down = u0;
          break;
        case KIND_HYDROGEN:
          up = upe;
          down = 1.3 * upe;
          break;
        case KIND_OXYGEN:
          // In one step the water mass may grow by at most a factor of 1.3 and shrink by at most a
          // factor of 1.2.
          up = std::log(1.3);
          down = std::log(1.2);
          break;
        case KIND_GAS_TOTAL: {
          // The upward limit is a thousand times the present moles but at most 1 mol, and 0.1 mol
          // for an empty gas: 2e-4 mol may gain 0.2 mol.
          const double g = m.moles[static_cast<std::size_t>(i)] * 1000.0;
          up = std::min(g > 0.0 ? g : 0.1, 1.0);
          down = u0;
          break;
        }
        case KIND_PURE_PHASE:
        case KIND_SOLID_SOLUTION:
          // These steps were already limited by the first factor and are tied to the transfers
          // computed from it; shortening them again would break the mass balance.
          continue;
        default:
          break;
      }
      // How far a step overshoots its limit. A step of -9 against a downward limit of 6 gives 1.5.
      // The largest ratio divides the steps of the unknowns other than phases, and a ratio below 1
      // leaves them alone.
      const double ratio = d > 0.0 ? d / up : d / (-down);
      if (ratio > factor) {
        factor = ratio;
        if (debug)
          emit_message(
              e, msg_output,
              korva::cformat("%-10.10s\t%f\n",
                             describe(m.unknowns[static_cast<std::size_t>(i)].get()), ratio));
      }
    }
  }
  if (debug) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::fabs(delta[i]);
    emit_message(e, msg_output, korva::cformat("\nSum of deltas: %12.6f\n", sum));
    emit_message(e, msg_output, korva::cformat("Factor: %12.4e\n", factor));
  }
  for (int i = 0; i < n; ++i) {
    const int kind = m.unknowns[static_cast<std::size_t>(i)]->kind;
    if (kind != KIND_PURE_PHASE && kind != KIND_SOLID_SOLUTION) delta[i] /= factor;
  }
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    const double step = delta[i];
    const int s = m.variable_species[static_cast<std::size_t>(i)];
    double& mo = m.moles[static_cast<std::size_t>(i)];
    switch (u->kind) {
      case KIND_MASS_BALANCE:
      case KIND_ALKALINITY: {
        const double old = la[s];
        la[s] += step / ln10;
        // Keeps ten to this power representable, as doubles run out near 1e-308. The exchanger
        // below has the same lower bound.
        if (la[s] < -297.0) la[s] = -297.0;
        if (debug)
          debug_update(e, u, "old la", old, "new la", la[s], "delta", step, "delta/c", step / ln10);
        break;
      }
      case KIND_CHARGE_BALANCE:
      case KIND_PHASE_BOUNDARY: {
        const double old = la[s];
        la[s] += step / ln10;
        if (debug) debug_update(e, u, "old la", old, "new la", la[s], "delta", step);
        break;
      }
      case KIND_EXCHANGER: {
        // Sites that vanished: no unknown left to move, and their species fall away.
        double& sites = m.moles[static_cast<std::size_t>(i)];
        if (sites <= 1e-23) {
          sites = 0.0;
          // The species still add up to something although no sites remain, so their master
          // activity is cut by five decades per step until they become negligible.
          if (std::fabs(m.calculated[static_cast<std::size_t>(i)]) > 1e-23) la[s] -= 5.0;
        }
        const double old = la[s];
        la[s] += step / ln10;
        if (la[s] < -297.0) la[s] = -297.0;
        if (debug)
          debug_update(e, u, "old la", old, "new la", la[s], "delta", step, "delta/c", step / ln10);
        break;
      }
      case KIND_SURFACE_SITES:
      case KIND_SURFACE_CHARGE_0:
      case KIND_SURFACE_CHARGE_1:
      case KIND_SURFACE_CHARGE_2: {
        const double old = la[s];
        surface_apply_step(e, i, step);
        if (debug) {
          if (u->kind == KIND_SURFACE_SITES)
            debug_update(e, u, "old la", old, "new la", la[s], "delta", step, "delta/c",
                         step / ln10);
          else
            debug_update(e, u, "old f*psi", old, "new f*psi", la[s], "delta", step);
        }
        break;
      }
      case KIND_IONIC_STRENGTH: {
        const double c = 0.5 * m.calculated[static_cast<std::size_t>(i)] / m.mass_water_aq;
        const double old = m.ionic_strength;
        double mu = m.ionic_strength + step;
        // When the linear step would bring the ionic strength close to zero or below, the
        // geometric mean of the calculated and the present value is used. A calculated 1e-6 and a
        // present 1e-4 give 1e-5. The stored step is rewritten to match the change.
        if (mu < 1e-7) {
          mu = std::sqrt(c * m.ionic_strength);
          delta[i] = mu - m.ionic_strength;
        }
        m.ionic_strength = std::max(mu, 1e-8);
        if (debug) {
          emit_message(e, msg_output, korva::cformat("Calculated mu: %e\n", c));
          debug_update(e, u, "old mu", old, "new mu", m.ionic_strength);
        }
        break;
      }
      case KIND_WATER_ACTIVITY: {
        const double old = la[water];
        la[water] += step / ln10;
        // Without the Pitzer model the activity of water is kept at 0.1 or more.
        if (e.solver.pitzer.pitzer_model_on == 0 && la[water] < -1.0) la[water] = -1.0;
        if (debug) debug_update(e, u, "old la", old, "new la", la[water]);
        break;
      }
      case KIND_HYDROGEN: {
        const double old = la[electron];
        // The hydrogen balance moves the electron's activity, and pe is the negative of that
        // logarithm, as the debug line shows.
        la[electron] += step / ln10;
        if (debug) debug_update(e, u, "old pe", -old, "new pe", -la[electron]);
        break;
      }
      case KIND_LOG_GAMMA: {
        const double old = m.arena.lg()[s];
        // Added without conversion, because the residual of this equation is a plain difference of
        // base-10 values.
        m.arena.lg()[s] += step;
        if (debug) debug_update(e, u, "old lg", old, "new lg", m.arena.lg()[s]);
        break;
      }
      case KIND_OXYGEN: {
        if (m.water_switch != 0) break;
        const double old = m.mass_water_aq;
        // The step is a change in the logarithm of the mass, so it acts as a factor and the mass
        // cannot become negative. The bulk mass and the moles of water are derived from it and
        // must be refreshed along with it.
        m.mass_water_aq *= std::exp(step);
        m.mass_water_bulk = m.mass_water_surfaces + m.mass_water_aq;
        if (debug) {
          debug_update(e, u, "old MH2O", old, "new MH2O", m.mass_water_aq, "delta", step, "10**d/c",
                       std::exp(step));
          if (m.diffuse_layer_in_model != 0)
            emit_message(e, msg_output,
                         korva::cformat("mass_water bulk: %e\taq: %e\tsurfaces: %e\n",
                                        m.mass_water_bulk, m.mass_water_aq, m.mass_water_surfaces));
        }
        m.arena.moles()[water] = m.mass_water_aq / m.gfw_water;
        if (m.mass_water_aq < 1e-10) {
          report_warning(e,
                         "Mass of water is less than 1e-10 kilogram.\nThe aqueous phase may not be "
                         "stable relative to given masses of minerals.");
          // Marks the calculation as failed and leaves at once, before the transfers to the
          // balances are added; the driver sees the flag and stops.
          m.model_failed = 1;
          return 1;
        }
        break;
      }
      case KIND_GAS_TOTAL: {
        const double old = mo;
        mo = std::max(mo + step, 1e-25);
        if (debug) debug_update(e, u, "old mol", old, "new mol", mo);
        break;
      }
      case KIND_SOLID_SOLUTION:
        mo -= step;
        // The lower bound is dropped during numerical differentiation, where the opposite step
        // must bring back the original moles. The component's own record is updated to the same
        // value.
        if (mo < 1e-25 && m.computing_derivatives == 0) mo = 1e-25;
        if (u->ss_comp != nullptr) u->ss_comp->moles = mo;
        break;
      case KIND_PURE_PHASE: {
        const double old = mo;
        // Removing everything can leave a rounding remainder. Setting it to exactly zero lets the
        // tests for an absent phase work. The snap to the initial amount does the same for a full
        // dissolve-only phase.
        if (equal_within(mo, step, knobs.tolerance) != 0)
          mo = 0.0;
        else
          mo -= step;
        if (u->dissolve_only != 0 && equal_within(mo, initial_moles(u), knobs.tolerance) != 0)
          mo = initial_moles(u);
        if (debug)
          emit_message(e, msg_output,
                       korva::cformat("%-10.10s %-9s%10.5f   %-9s%10.5f   %-6s%10.2e\n",
                                      describe(u), "old mass", old, "new mass", mo, "delta", step));
        break;
      }
      default:
        break;
    }
  }
  if (transfer) {
    const double* moved = m.unknown_delta.data();
    for (int i = 0; i < n; ++i) {
      const int kind = m.unknowns[static_cast<std::size_t>(i)]->kind;
      if (kind == KIND_MASS_BALANCE || kind == KIND_HYDROGEN || kind == KIND_OXYGEN ||
          kind == KIND_CHARGE_BALANCE || kind == KIND_EXCHANGER) {
        double& mo = m.moles[static_cast<std::size_t>(i)];
        const double old = mo;
        // The totals receive the dissolved or precipitated moles after the unknowns have moved.
        // Surface sites are not credited here; their entry is set to zero instead.
        mo += moved[i];
        if (debug)
          debug_update(e, m.unknowns[static_cast<std::size_t>(i)].get(), "old mole", old,
                       "new mole", mo, "delta", moved[i]);
      } else if (kind == KIND_SURFACE_SITES)
        m.unknown_delta[static_cast<std::size_t>(i)] = 0.0;
    }
  }
  return 0;
}

// ------------------------------------------------------------------ electron steps

namespace {

// The residual of every balance over what its convergence test allows (0 for the rows
// that test leaves out) into q; returns the sum of their squares.
double scaled_residuals(Engine& e, double* q) {
  calc_residuals(e);
  const ModelState& m = e.solver.model;
  const double tol = e.settings.knobs.convergence_tolerance;
  const double charge_scale = tol * m.ionic_strength * m.mass_water_aq;
  double sum = 0.0;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const double mo = m.moles[static_cast<std::size_t>(i)];
    double scale = 0.0;
    switch (m.unknowns[static_cast<std::size_t>(i)]->kind) {
      case KIND_MASS_BALANCE:
      case KIND_ALKALINITY:
      case KIND_EXCHANGER:
        if (mo > 1e-25) scale = tol * mo;
        break;
      case KIND_CHARGE_BALANCE:
      case KIND_IONIC_STRENGTH:
        scale = charge_scale;
        break;
      case KIND_HYDROGEN:
        scale = tol * (std::fabs(mo) +
                       (m.oxygen_unknown >= 0
                            ? 2.0 * m.moles[static_cast<std::size_t>(m.oxygen_unknown)]
                            : 0.0));
        break;
      case KIND_OXYGEN:
        if (m.water_switch == 0) scale = 0.01 * tol * mo;
        break;
      case KIND_WATER_ACTIVITY:
      case KIND_PHASE_BOUNDARY:
        scale = tol;
        break;
      case KIND_PURE_PHASE:
        if (mo > 0.0) scale = tol;
        break;
      default:
        break;
    }
    // A size above 1 means the equation fails its tolerance. A residual of 3e-11 on 1e-3 mol with
    // a tolerance of 1e-8 gives 3, which makes equations of different units comparable and their
    // squares fit to add.
    q[i] = scale > 0.0 ? m.residual[static_cast<std::size_t>(i)] / scale : 0.0;
    sum += q[i] * q[i];
  }
  return sum;
}

// Where the electron takes the same step iteration after iteration, the species that set
// its residual are vanishing (or growing) as a power of its activity: Newton, linear in
// the log activity, moves it by one e-fold of those species per iteration, however far
// the solution lies. Longer moves along the electron's activity alone (1, 3, 7 and 15
// times the step more) are tried; the longest is kept up to which the residuals fall and
// no balance grows beyond a tenth of what its test allows. The Newton iteration goes on
// from there.
void extend_electron_step(Engine& e, double previous_step) {
  ModelState& m = e.solver.model;
  const int h = m.hydrogen_unknown;
  if (e.settings.knobs.extend_electron_steps == 0) return;
  if (h < 0 || m.s_electron < 0 || e.solver.pitzer.pitzer_model_on != 0) return;
  // The trials refresh only molalities and balance sums, so models with a surface, a gas phase, a
  // solid solution or a diffuse layer keep to the ordinary step.
  if (m.use_surface != nullptr || m.use_gas_phase != nullptr ||
      m.first_solid_solution_unknown >= 0 || m.diffuse_layer_in_model != 0)
    return;
  const double step = m.delta[static_cast<std::size_t>(h)];
  // A small step needs no help, and one near the pe limit was probably cut short, so its
  // repetition says nothing about the solution. With a pe step size of 10, steps from 2.28 upwards
  // are left out.
  if (!(std::fabs(step) >= 0.1) || std::fabs(step) >= 0.99 * std::log(m.current_pe_step_size))
    return;
  // A previous step of zero, as after a basis change, gives an infinite ratio, which the test
  // refuses. Steps count as repeated when they agree in sign and lie between 0.8 and 1.25 times
  // the last.
  const double ratio = step / previous_step;
  if (!(ratio >= 0.8 && ratio <= 1.25)) return;
  const int n = m.count_unknowns;
  // One buffer serves two vectors: the first n entries hold the residuals of the best position,
  // the next n those of the current trial. The pointers are taken after the resize.
  if (m.electron_trials.size() < 2 * static_cast<std::size_t>(n))
    m.electron_trials.resize(2 * static_cast<std::size_t>(n));
  double* kept = m.electron_trials.data();
  double* trial = kept + n;
  double* la = m.arena.la();
  const int electron = m.s_electron;
  const double start = la[electron];
  const double increment = step / ln10;
  double best = 0.0;
  double best_sum = scaled_residuals(e, kept);
  bool current = true;  // the arrays hold the values at best
  double offset = 0.0;
  for (int k = 0; k < 4 && std::isfinite(best_sum); ++k) {
    // Adds 1, 2, 4 and 8 increments in turn, so the total offsets are 1, 3, 7 and 15 increments
    // from the start.
    offset += increment * static_cast<double>(1 << k);
    la[electron] = start + offset;
    current = false;
    if (calc_molalities(e, 2) == 0) break;
    sum_mass_balances(e);
    const double sum = scaled_residuals(e, trial);
    // The sum of squares must fall by more than rounding. In addition, a balance at 0.05 of its
    // tolerance may rise to 0.1, but one at 5 may not go beyond 5, so no equation pays for the
    // gain of another.
    bool better = sum < (1.0 - 1e-9) * best_sum;
    for (int i = 0; i < n && better; ++i)
      better = !(std::fabs(trial[i]) > std::max(std::fabs(kept[i]), 0.1));
    if (!better) break;
    best = offset;
    best_sum = sum;
    std::copy(trial, trial + n, kept);
    current = true;
  }
  la[electron] = start + best;
  // A rejected trial leaves its molalities and sums in the arrays, and they are recomputed for the
  // position that was kept. The residuals are not, as the driver calls calc_residuals next.
  if (!current) {
    calc_molalities(e, 1);
    sum_mass_balances(e);
  }
  if (best == 0.0) return;
  ++m.electron_extensions;
  if (e.settings.knobs.debug_model != 0)
    emit_message(e, msg_output,
                 korva::cformat("Electron step extended: pe %f -> %f\n", -start, -la[electron]));
}

}  // namespace

// ------------------------------------------------------------------ driver

bool begin_newton_iteration(Engine& e) {
  // Counts the iteration and decides whether it may run: with a limit of 100, the hundredth runs
  // and the next one fails the model. If a log file is kept, the last permitted iteration switches
  // on debug output to the log; solve_equilibrium_model restores the setting at the end.
  ModelState& m = e.solver.model;
  convergence_settings& knobs = e.settings.knobs;
  ++m.iteration_count;
  if (m.iteration_count == knobs.iterations && knobs.debug_model == 0 &&
      e.settings.print.logfile != 0) {
    knobs.debug_model = 1;
    set_output_to_log(e, 1);
  }
  if (knobs.debug_model != 0) {
    emit_message(
        e, msg_output,
        korva::cformat("\nIteration %d\tStep_size = %f\n", m.iteration_count, m.current_step_size));
    emit_message(e, msg_output,
                 korva::cformat("\t\tPe_step_size = %f\n\n", m.current_pe_step_size));
  }
  if (m.iteration_count > knobs.iterations) {
    report_warning(e, korva::cformat("Maximum iterations exceeded, %d\n", knobs.iterations));
    m.model_failed = 1;
    return false;
  }
  return true;
}

// Gets a step from ineq with the sign restrictions in force. On code 2 it solves once more without
// them. On code 0 the values that ineq left in m.delta are what the driver applies. Failed first
// attempts are counted for the log.
void solve_newton_step(Engine& e) {
  ModelState& m = e.solver.model;
  const int kode = ineq(e, 1);
  if (kode == 1) return;
  const std::string text = korva::cformat("Ineq had infeasible solution, kode %d, iteration %d\n",
                                          kode, m.iteration_count);
  emit_message(e, msg_log, text);
  if (e.settings.knobs.debug_model != 0) emit_message(e, msg_output, text);
  ++m.infeasible_count;
  if (kode == 2) ineq(e, 0);
}

bool newton_state_finite(Engine& e) {
  ModelState& m = e.solver.model;
  if (iterate_finite(m)) return true;
  report_warning(e, korva::cformat("Numerical values that are not finite arose in iteration "
                                   "%d; the calculation has failed.",
                                   m.iteration_count));
  m.model_failed = 1;
  return false;
}

// Decides what a converged round leads to. The report comes first because it can raise the removal
// flag tested next. The water switch is looked at last, so the water mass is released only when no
// phase awaits removal.
newton_round end_newton_round(Engine& e, int old_water_switch) {
  ModelState& m = e.solver.model;
  if (report_unconverged_equations(e) == 0) {
    m.model_failed = 1;
    return newton_round::failed;
  }
  if (m.removing_unstable_phases != 0) {
    const std::string text =
        korva::cformat("\nRemoving unstable phases. Iteration %d.\n", m.iteration_count);
    emit_message(e, msg_log, text);
    if (e.settings.knobs.debug_model != 0) emit_message(e, msg_output, text);
    return newton_round::again;
  }
  // The round converged with the water mass held although the caller had not asked for that. The
  // mass becomes an unknown again and another round starts from this good estimate.
  if (old_water_switch == 0 && m.water_switch != 0) {
    emit_message(
        e, msg_log,
        korva::cformat("\nChanging water switch to FALSE. Iteration %d.\n", m.iteration_count));
    m.water_switch = 0;
    return newton_round::again;
  }
  return newton_round::done;
}

// Runs the whole calculation and returns 1 on convergence, 0 on failure. The outer loop is a round
// ending in a converged set of residuals, the inner one a single Newton iteration. The switches it
// changes along the way are restored before it returns. Pitzer models are handed over to
// pitzer_model at once.
int solve_equilibrium_model(Engine& e) {
  ModelState& m = e.solver.model;
  convergence_settings& knobs = e.settings.knobs;
  if (e.solver.pitzer.pitzer_model_on != 0) return pitzer_model(e);
  const int old_water_switch = m.water_switch;
  // Holds the water mass during the first round if so configured; the saved value tells
  // end_newton_round to release it later.
  if (m.water_switch == 0 && knobs.delay_mass_water != 0) m.water_switch = 1;
  m.current_step_size = knobs.step_size;
  m.current_pe_step_size = knobs.pe_step_size;
  const int old_debug = knobs.debug_model;
  status_line(e, nullptr, 0);
  m.iteration_count = 0;
  m.model_failed = 0;
  m.removing_unstable_phases = 0;
  m.infeasible_count = 0;
  m.basis_changes = 0;
  const bool log_on = e.settings.print.logfile != 0;
  const bool layer_follows_phases = diffuse_layer_follows_phases(e);
  double electron_step = 0.0;
  for (;;) {
    check_gas_phase_present(e);
    sum_solid_solutions(e);
    int r = calc_residuals(e);
    if (!newton_state_finite(e)) break;
    // The flag is tested as well because a new round can begin with satisfied residuals and still
    // have unstable phases to remove, which takes one more pass through ineq.
    while (r == 1 || m.removing_unstable_phases != 0) {
      if (!begin_newton_iteration(e)) break;
      // The analytic matrix is skipped when the numerical one will replace it. The next call
      // decides for itself and returns at once if nothing has to be differentiated.
      const bool numerical = e.settings.calculation_state >= 5 && knobs.numerical_derivatives != 0;
      if (!numerical) sum_jacobian(e);
      finite_difference_jacobian(e);
      solve_newton_step(e);
      apply_newton_step(e);
      // The order follows the dependencies: the coefficients need the new ionic strength, the
      // molalities need the coefficients, and the sums need the molalities. If calc_molalities
      // returns 0, the guesses are revised before the sums are formed.
      calc_activity_coefficients(e, m.ionic_strength);
      if (calc_molalities(e, 0) == 0) revise_guesses(e);
      if (layer_follows_phases) donnan_layer_thickness(e);
      sum_mass_balances(e);
      check_gas_phase_present(e);
      sum_solid_solutions(e);
      const double previous_electron_step = electron_step;
      // Taken after apply_newton_step, so this is the step after limiting. extend_electron_step
      // compares it with the one from the iteration before.
      electron_step = m.hydrogen_unknown >= 0
                          ? m.delta[static_cast<std::size_t>(m.hydrogen_unknown)]
                          : 0.0;
      // A new choice of master species changes the equations, so they are rebuilt and the state is
      // evaluated again before the next residuals. The remembered electron step belongs to the old
      // equations and is cleared, which rules out an extension in the following iteration.
      if (switch_master_basis(e) == 1) {
        ++m.basis_changes;
        rebuild_model_equations(e);
        calc_activity_coefficients(e, m.ionic_strength);
        calc_molalities(e, 1);
        if (layer_follows_phases) donnan_layer_thickness(e);
        revise_guesses(e);
        sum_mass_balances(e);
        check_gas_phase_present(e);
        sum_solid_solutions(e);
        electron_step = 0.0;
      } else if (m.model_failed == 0 && m.removing_unstable_phases == 0) {
        extend_electron_step(e, previous_electron_step);
      }
      // This check also ends the loop when apply_newton_step found the water gone, before
      // residuals are formed from that state.
      if (m.model_failed != 0) break;
      r = calc_residuals(e);
      if (!newton_state_finite(e)) break;
    }
    if (m.model_failed != 0) break;
    if (end_newton_round(e, old_water_switch) != newton_round::again) break;
  }
  if (log_on) {
    emit_message(e, msg_log,
                 korva::cformat("\nNumber of infeasible solutions: %d\n", m.infeasible_count));
    emit_message(e, msg_log, korva::cformat("Number of basis changes: %d\n\n", m.basis_changes));
    emit_message(e, msg_log, korva::cformat("Number of iterations: %d\n\n", m.iteration_count));
  }
  // begin_newton_iteration may have turned debugging on and redirected the output, so both are
  // reset on success and on failure alike.
  knobs.debug_model = old_debug;
  set_output_to_log(e, 0);
  if (m.model_failed != 0) {
    // The next calculation starts with the switch as it was configured, not as this failed
    // one left it.
    m.water_switch = old_water_switch;
    return 0;
  }
  return 1;
}

}  // namespace kaldera
