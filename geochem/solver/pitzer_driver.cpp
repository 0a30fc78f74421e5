// The equilibrium driver of the Pitzer model: Newton iterations with the activity
// coefficients held, nested in gamma iterations that recompute them and, when they moved,
// add one iteration in which the log gammas and the activity of water are unknowns too.
// The Jacobian comes from perturbed residuals.
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/exchange_model.h"
#include "geochem/solver/pitzer.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

// Sets lg and dg for surface and exchange species from the moles on their sites; the aqueous
// coefficients these build on must already be in lg. Model 6 takes the log of the share of sites a
// species holds, model 9 rescales its own log activity, and model 4 is left to the second pass.
int pitzer_site_species_activities(Engine& e) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  double* lg = m.arena.lg();
  double* dg = m.arena.dg();
  const double* la = m.arena.la();
  const mass_action_token* tokens = m.mass_action.data();
  // Moles of the site (or exchanger) unknown of the first token of species type t.
  auto site_moles = [&](const model_species_props& p, int t) {
    // A stored unknown index wins; otherwise the tokens are searched for a species of type t whose
    // primary master has an unknown. Without either the result is 0, which callers test before
    // they divide by it.
    if (p.site_unknown >= 0) return m.moles[static_cast<std::size_t>(p.site_unknown)];
    for (int k = 0; k < p.count_tokens; ++k) {
      const species* ts =
          db.species_list[static_cast<std::size_t>(tokens[p.first_token + k].s)].get();
      if (ts->species_type != t || ts->primary == nullptr || ts->primary->u == nullptr) continue;
      return m.moles[static_cast<std::size_t>(ts->primary->u->index)];
    }
    return 0.0;
  };
  for (const model_species_props& p : m.model_species) {
    if (p.activity_model == 6) {
      const double t = site_moles(p, 6);
      const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
      lg[p.s] = t > 0.0 ? std::log10(s->equivalents / t) : 0.0;
      dg[p.s] = 0.0;
    } else if (p.activity_model == 9) {
      // The power and the logarithm cancel, so this equals la plus log10 of gfw_water.
      lg[p.s] = std::log10(std::pow(10.0, la[p.s]) * m.gfw_water);
      dg[p.s] = 0.0;
    }
  }
  // The pass above has to run whatever is in use, while everything below concerns exchange
  // species, so this exit stands between the two.
  if (e.settings.use.exchange_in == 0) return 1;
  const exchange* x = exchange_in_use(e);
  const bool aqueous_gammas = x == nullptr || x->pitzer_exchange_gammas == 1;
  for (const model_species_props& p : m.model_species) {
    if (p.activity_model != 4) continue;
    const double t = site_moles(p, 5);
    const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
    lg[p.s] = 0.0;
    dg[p.s] = 0.0;
    // The primary exchange species is the reference for the others and keeps the log gamma of 0
    // set just above.
    const bool primary = p.site_master || (s->primary != nullptr && s->primary->s == s);
    if (primary) continue;
    // The log of the equivalent share: 0.5 equivalents on 2 moles of sites give log10(0.25) =
    // -0.602. The absolute value keeps the logarithm defined for negative equivalents, and a
    // species with zero equivalents stays at 0.
    if (s->equivalents != 0.0 && t > 0.0) lg[p.s] = std::log10(std::fabs(s->equivalents) / t);
    if (!aqueous_gammas) continue;
    // The aqueous counterparts lend their coefficients.
    for (int k = 0; k < p.count_tokens; ++k) {
      const mass_action_token& tk = tokens[p.first_token + k];
      if (db.species_list[static_cast<std::size_t>(tk.s)]->species_type == 5) continue;
      // The aqueous gammas come on top of the site term, each times its coefficient in the
      // reaction: a token with coefficient 2 and lg of -0.1 adds -0.2. Tokens of type 5 are passed
      // over above.
      lg[p.s] += tk.coef * lg[tk.s];
      dg[p.s] += tk.coef * dg[tk.s];
    }
  }
  return 1;
}

// Adds up over calls, so a mixture is built by one call with zero_first set and further calls
// without it. Weights 0.25 and 0.75 on stored values -0.4 and -0.8 give -0.1 - 0.6 = -0.7.
int pitzer_add_solution_gammas(Engine& e, const solution* sol, double weight, int zero_first) {
  ModelState& m = e.solver.model;
  PitzerState& pz = e.solver.pitzer;
  double* lg = m.arena.lg();
  if (zero_first != 0)
    for (const model_species_props& p : m.model_species) lg[p.s] = 0.0;
  // Name lookups are done again only when the list of names differs from the last one. The
  // comparison is of string pointers, entry by entry, not of their text.
  bool same = pz.gamma_names.size() == sol->species_gammas.size();
  for (std::size_t k = 0; same && k < pz.gamma_names.size(); ++k)
    same = pz.gamma_names[k] == sol->species_gammas[k].description;
  if (!same) {
    pz.gamma_names.clear();
    pz.gamma_species.clear();
    for (const master_activity& g : sol->species_gammas) {
      pz.gamma_names.push_back(g.description);
      const species* s = g.description != nullptr ? lookup_species(e, *g.description) : nullptr;
      const auto it = m.species_index.find(s);
      // A stored species that the model does not contain gets position -1 and is skipped when
      // adding, which keeps the positions parallel to species_gammas.
      pz.gamma_species.push_back(it == m.species_index.end() ? -1 : it->second);
    }
  }
  for (std::size_t k = 0; k < pz.gamma_species.size(); ++k) {
    const int s = pz.gamma_species[k];
    if (s >= 0) lg[s] += weight * sol->species_gammas[k].la;
  }
  return 1;
}

// Builds the Jacobian one column at a time: shift one variable, recompute the residuals, take the
// difference from the base and shift it back. The matrix is stored by rows with stride n + 1; the
// extra last column of each row is not touched here.
int pitzer_jacobian(Engine& e) {
  ModelState& m = e.solver.model;
  PitzerState& pz = e.solver.pitzer;
  const int n = m.count_unknowns;
  const int stride = n + 1;
  const bool full = pz.pitzer_full_iteration != 0;
  double* la = m.arena.la();
  double* lg = m.arena.lg();
  double* jac = m.jacobian.data();
  auto evaluate = [&]() {
    calc_molalities(e, 1);
    if (full) pitzer_activity_coefficients(e);
    sum_mass_balances(e);
    calc_residuals(e);
  };
  if (full) {
    calc_molalities(e, 1);
    pitzer_activity_coefficients(e);
    calc_residuals(e);
  }
  // The base for all differences. Outside a full iteration these are the residuals as the caller
  // last computed them, so calc_residuals must have run on the current state before this method is
  // called.
  pz.jacobian_base.assign(m.residual.begin(), m.residual.begin() + n);
  // Activities move by 0.0001 in log10 units, but the derivative is per unit of natural log, hence
  // the divisor ln(10) * 0.0001 = 2.3026e-4.
  const double d0 = std::log(10.0) * 0.0001;
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    int moved = -1;
    double* target = la;
    double d = d0;
    switch (u->kind) {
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
        break;
      case KIND_WATER_ACTIVITY:
        moved = m.s_water;
        break;
      case KIND_HYDROGEN:
        // Leaves the column as it stands; pitzer_mask_inactive_equations clears it under the same
        // condition.
        if (pz.pitzer_redox == 0) continue;
        moved = m.s_electron;
        break;
      case KIND_OXYGEN:
        moved = -2;
        // The mass of water is scaled by 1.0001 instead of shifted, so the matching step in
        // natural log is ln(1.0001), about 1e-4.
        d = std::log(1.0001);
        break;
      case KIND_LOG_GAMMA:
        moved = m.variable_species[static_cast<std::size_t>(i)];
        target = lg;
        // Log gammas are solved for in log10 units directly, so the divisor is the plain shift
        // without the ln(10) factor.
        d = 0.0001;
        break;
      default:
        continue;  // the analytic column stays
    }
    if (moved == -1) continue;
    if (moved == -2) {
      // The mass of water and the moles of the water species describe the same quantity and have
      // to move together, both here and when the shift is undone.
      m.mass_water_aq *= 1.0001;
      m.arena.moles()[m.s_water] = m.mass_water_aq / m.gfw_water;
    } else {
      target[moved] += 0.0001;
    }
    evaluate();
    // Column i receives the negative slope of every residual. A residual going from 1.0e-3 to
    // 1.2e-3 under d = 2.3026e-4 gives -0.869.
    for (int j = 0; j < n; ++j)
      jac[j * stride + i] = -(m.residual[static_cast<std::size_t>(j)] -
                              pz.jacobian_base[static_cast<std::size_t>(j)]) /
                            d;
    if (moved == -2) {
      m.mass_water_aq /= 1.0001;
      m.arena.moles()[m.s_water] = m.mass_water_aq / m.gfw_water;
    } else {
      target[moved] -= 0.0001;
    }
    // When no residual of this row reacts to the electron activity, the diagonal would be zero and
    // the matrix singular; twice the molality of s_h2 stands in for it.
    if (u->kind == KIND_HYDROGEN && jac[i * stride + i] == 0.0 && m.s_h2 >= 0)
      jac[i * stride + i] = 2.0 * std::pow(10.0, m.arena.lm()[m.s_h2]);
  }
  // The shifts are undone but molalities, sums and residuals still belong to the last perturbed
  // state; this brings them back to the unperturbed one before the step is solved.
  evaluate();
  return 1;
}

// Returns 1 on convergence and 0 on failure. The inner loop solves the equations, and the outer
// loop then recomputes the coefficients and accepts the result only if they agree with those the
// solution was found with.
int pitzer_model(Engine& e) {
  ModelState& m = e.solver.model;
  PitzerState& pz = e.solver.pitzer;
  convergence_settings& knobs = e.settings.knobs;
  const int old_debug = knobs.debug_model;
  const int old_water_switch = m.water_switch;
  if (m.water_switch == 0 && knobs.delay_mass_water != 0) m.water_switch = 1;
  m.current_pe_step_size = knobs.pe_step_size;
  m.current_step_size = knobs.step_size;
  status_line(e, nullptr, 0);
  m.iteration_count = 0;
  pz.gamma_iteration_count = 0;
  m.model_failed = 0;
  m.infeasible_count = 0;
  m.basis_changes = 0;
  // A removal asked for by an earlier calculation must not carry into this one.
  m.removing_unstable_phases = 0;
  pz.pitzer_full_iteration = pz.pitzer_always_full;
  // Phases that differ only in their water (gypsum and anhydrite) can both be saturated
  // only with the activity of water free to move: once a phase had to be removed, every
  // further iteration of this calculation is a full one.
  int full_from_now = pz.pitzer_always_full;
  const bool log_on = e.settings.print.logfile != 0;
  const bool layer_follows_phases = diffuse_layer_follows_phases(e);
  const double* la = m.arena.la();
  for (;;) {
    check_gas_phase_present(e);
    sum_solid_solutions(e);
    int r = calc_residuals(e);
    // Result 2 from calc_residuals ends the round, but not while an unstable phase is still being
    // removed.
    while (r != 2 || m.removing_unstable_phases != 0) {
      if (!begin_newton_iteration(e)) break;
      pitzer_site_species_activities(e);
      sum_jacobian(e);
      pitzer_jacobian(e);
      solve_newton_step(e);
      apply_newton_step(e);
      // The step changed the amounts on the sites, so their activities are renewed before
      // calc_molalities uses them.
      pitzer_site_species_activities(e);
      if (pz.pitzer_full_iteration != 0) pitzer_activity_coefficients(e);
      // A full iteration lasts for one pass unless full_from_now is set. The reset must come after
      // the test above, which still needs the flag of the step just taken.
      pz.pitzer_full_iteration = full_from_now;
      calc_molalities(e, 1);
      if (layer_follows_phases) donnan_layer_thickness(e);
      sum_mass_balances(e);
      check_gas_phase_present(e);
      sum_solid_solutions(e);
      if (m.model_failed != 0) break;
      r = calc_residuals(e);
      if (!newton_state_finite(e)) break;
    }
    if (m.model_failed != 0) break;
    // Kept before the coefficients are recomputed, because the ionic strength changes with them
    // and the convergence test below compares the two.
    const double mu0 = m.ionic_strength;
    const newton_round end = end_newton_round(e, old_water_switch);
    if (end == newton_round::failed) break;
    // Another Newton round is needed before the coefficients are worth testing, so this path does
    // not count as a gamma iteration.
    if (end == newton_round::again) {
      if (m.removing_unstable_phases != 0) {
        full_from_now = 1;
        pz.pitzer_full_iteration = 1;
      }
      continue;
    }
    ++pz.gamma_iteration_count;
    if (pz.gamma_iteration_count > knobs.iterations) {
      report_warning(e,
                     korva::cformat("Maximum gamma iterations exceeded, %d\n", knobs.iterations));
      m.model_failed = 1;
      break;
    }
    pitzer_activity_coefficients(e);
    calc_molalities(e, 1);
    sum_mass_balances(e);
    const double tol = 10.0 * knobs.convergence_tolerance;
    bool converged = true;
    // lg holds the log gammas the solution was computed with, lg_pitzer those that follow from its
    // molalities. Both must agree within ten times the convergence tolerance, so 1e-8 allows 1e-7.
    const double* lg = m.arena.lg();
    for (int i = 0; i < m.count_unknowns && converged; ++i) {
      if (m.unknowns[static_cast<std::size_t>(i)]->kind != KIND_LOG_GAMMA) continue;
      const int s = m.variable_species[static_cast<std::size_t>(i)];
      if (std::fabs(lg[s] - pz.lg_pitzer[static_cast<std::size_t>(s)]) > tol) converged = false;
    }
    if (std::fabs(mu0 - m.ionic_strength) > tol) converged = false;
    // The water activity is compared in linear, not logarithmic, units: the unknown against the
    // value of the coefficient model.
    if (std::fabs(std::pow(10.0, la[m.s_water]) - pz.pitzer_water_activity) > tol)
      converged = false;
    if (converged) break;
    // The molalities do not match their own coefficients yet, so the next iteration solves for log
    // gammas and water activity along with the rest.
    pz.pitzer_full_iteration = 1;
  }
  if (log_on) {
    emit_message(e, msg_log,
                 korva::cformat("\nNumber of infeasible solutions: %d\n", m.infeasible_count));
    emit_message(e, msg_log, korva::cformat("Number of basis changes: %d\n\n", m.basis_changes));
    emit_message(e, msg_log, korva::cformat("Number of iterations: %d\n\n", m.iteration_count));
  }
  knobs.debug_model = old_debug;
  set_output_to_log(e, 0);
  if (m.model_failed != 0) {
    m.water_switch = old_water_switch;
    return 0;
  }
  return 1;
}

// Pitzer-model parts of the Newton step: equations that do not take part in this
// iteration lose their rows and columns.
int pitzer_mask_inactive_equations(Engine& e) {
  ModelState& m = e.solver.model;
  const PitzerState& pz = e.solver.pitzer;
  const int n = m.count_unknowns;
  const int stride = n + 1;
  double* jac = m.jacobian.data();
  for (int i = 0; i < n; ++i) {
    const int kind = m.unknowns[static_cast<std::size_t>(i)]->kind;
    // Ionic strength never takes part, water activity and log gammas only in a full iteration, and
    // the hydrogen equation only with pitzer_redox on.
    const bool off = kind == KIND_IONIC_STRENGTH ||
                     ((kind == KIND_WATER_ACTIVITY || kind == KIND_LOG_GAMMA) &&
                      pz.pitzer_full_iteration == 0) ||
                     (kind == KIND_HYDROGEN && pz.pitzer_redox == 0);
    if (!off) continue;
    for (int j = 0; j < n; ++j) jac[j * stride + i] = 0.0;
    // The row loop runs one further than the column loop, to index n, so the right-hand side is
    // cleared as well. With n = 3 and i = 1 the column is entries 1, 5 and 9, the row entries 4 to
    // 7.
    for (int j = 0; j <= n; ++j) jac[i * stride + j] = 0.0;
  }
  return 1;
}

}  // namespace kaldera
