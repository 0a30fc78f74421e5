// Starting values of the unknowns, their revision balance by balance, the mass-balance
// sums and the totals of a finished calculation.
#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/pitzer.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Clamps the power at both ends: an exponent of -45 gives exactly 0 and one of 5 gives 1000
// instead of 100000, so a far-off log molality cannot blow up the O2 and H2 moles in
// sum_species_totals.
double limited_pow10(double lm) {
  if (lm < -40.0) return 0.0;
  if (lm > 3.0) return 1000.0;
  return std::pow(10.0, lm);
}

// Zero and negative input return -30, the same floor the guesses use for the log molality of an
// absent species, so no infinity or NaN enters the activities.
double safe_log10(double x) {
  return x > 0.0 ? std::log10(x) : -30.0;
}

}  // namespace

// Reads the arena as it stands, so the molalities must be current before the call. It also zeroes
// sum, which sum_species_totals or revise fills afterwards; unknown kinds that sum_species_totals
// passes over keep this zero.
int sum_mass_balances(Engine& e) {
  ModelState& m = e.solver.model;
  const int n = m.count_unknowns;
  double* calc = m.calculated.data();
  for (int i = 0; i < n; ++i) {
    calc[i] = 0.0;
    m.sum[static_cast<std::size_t>(i)] = 0.0;
  }
  const double* v = m.arena.values.data();
  // Terms with a coefficient of one have their own list and skip the multiplication; the scaled
  // list adds to the same targets, so neither loop may clear them.
  for (const sum_pair& p : m.mass_sums_unit) calc[p.target] += v[p.source];
  for (const sum_triple& t : m.mass_sums_scaled) calc[t.target] += t.coef * v[t.source];
  return 1;
}

namespace {

// The Pitzer model keeps the log gammas (they are its unknowns) and computes none here.
int initial_guesses(Engine& e, int initial, bool pitzer) {
  ModelState& m = e.solver.model;
  PitzerState& pz = e.solver.pitzer;
  const solution* sol = m.use_solution;
  // The counter is reset before the balances are revised; revise prints this number when it
  // reports that it did not converge.
  m.iteration_count = -1;
  double* la = m.arena.la();
  double* lm = m.arena.lm();
  double* lg = m.arena.lg();
  double* moles = m.arena.moles();
  for (const model_species_props& p : m.model_species) {
    lm[p.s] = -30.0;
    if (pitzer)
      pz.lg_pitzer[static_cast<std::size_t>(p.s)] = 0.0;
    else
      lg[p.s] = 0.0;
  }
  m.tc = sol->tc;
  m.tk = m.tc + 273.15;
  m.mass_water_aq = sol->mass_water;
  m.mass_water_bulk = m.mass_water_aq + m.mass_water_surfaces;
  m.ionic_strength = sol->mu;
  const int w = m.s_water;
  const int h = m.s_hydrogen_ion;
  const int el = m.s_electron;
  // Kilograms over the molar mass in kg/mol: 1 kg of water is about 55.5 mol.
  moles[w] = m.mass_water_aq / m.gfw_water;
  la[w] = safe_log10(sol->ah2o);
  if (pitzer) pz.pitzer_water_activity = std::pow(10.0, la[w]);
  // Activity and molality start equal for the hydrogen ion, which matches a log gamma of zero.
  la[h] = lm[h] = -sol->ph;
  moles[h] = std::pow(10.0, -sol->ph) * m.mass_water_aq;
  la[el] = -sol->pe;
  // With any other value of initial the master activities already in la are kept.
  // solve_reaction_model relies on this: it writes the saved activities there before it calls with
  // 0.
  if (initial == 1) {
    // Replaces the solution's stored ionic strength by an estimate from H+ and OH-, to which the
    // loop below adds the dissolved totals. At pH 7 it starts from 2e-7.
    m.ionic_strength =
        (std::pow(10.0, sol->ph - 14.0) * m.mass_water_aq + moles[h]) / m.mass_water_aq;
    la[w] = 0.0;
    for (int i = 0; i < m.count_unknowns; ++i) {
      if (i == m.ph_unknown || i == m.pe_unknown) continue;
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      const int s = m.variable_species[static_cast<std::size_t>(i)];
      const double t = m.moles[static_cast<std::size_t>(i)];
      switch (u->kind) {
        case KIND_MASS_BALANCE:
        case KIND_ALKALINITY: {
          const double z = u->masters[0]->s->charge;
          // The whole total counts as the first master's ion: 0.01 mol with charge 2 in 1 kg of
          // water adds 0.5 * 4 * 0.01 = 0.02.
          m.ionic_strength += 0.5 * z * z * t / m.mass_water_aq;
          la[s] = safe_log10(t / m.mass_water_aq);
          break;
        }
        case KIND_CHARGE_BALANCE:
        case KIND_PHASE_BOUNDARY:
          // These unknowns start at a thousandth of their total: 0.01 mol in 1 kg gives -5 where a
          // mass balance would start at -2.
          la[s] = safe_log10(0.001 * t / m.mass_water_aq);
          break;
        case KIND_EXCHANGER:
          // Exchange sites are taken in moles, not per kilogram of water, so 0.1 mol starts at -1.
          la[s] = safe_log10(t);
          break;
        case KIND_SURFACE_SITES:
        case KIND_SURFACE_CHARGE_0:
        case KIND_SURFACE_CHARGE_1:
        case KIND_SURFACE_CHARGE_2:
          surface_initial_guesses(e, i);
          break;
        default:
          break;
      }
    }
  }
  // The layers' water from their area (and thickness) before the first distribution.
  if (m.diffuse_layer_in_model != 0 && m.use_surface != nullptr) donnan_layer_thickness(e);
  // The Pitzer entry is called directly because pitzer_initial_guesses asks for it whatever
  // pitzer_model_on says, while revise_guesses would read that flag.
  if (pitzer)
    pitzer_revise_guesses(e);
  else
    revise_guesses(e);
  return 1;
}

// Repeats molalities, sums and a shift of la by the log of total over sum until no balance asks
// for another pass. It only brings the sums into a wide band around the totals; the solver does
// the rest. It returns 1 even when it gives up, so the result says nothing about convergence.
int revise(Engine& e, bool pitzer) {
  ModelState& m = e.solver.model;
  const convergence_settings& knobs = e.settings.knobs;
  double* la = m.arena.la();
  if (!pitzer) calc_activity_coefficients(e, m.ionic_strength);
  bool relaxed = false;
  int i = 0;
  for (;;) {
    ++i;
    if (knobs.debug_set != 0)
      emit_message(e, msg_output, korva::cformat("\nBeginning set iteration %d.\n", i));
    // From the eleventh pass on, a sum that is merely too small is accepted; only sums of at least
    // 1.5 times the total are still corrected.
    if (i == 11) {
      emit_message(e, msg_log,
                   korva::cformat("Did not converge in set, iteration %d.\n", m.iteration_count));
      relaxed = true;
    }
    // Giving up here leaves la as the last pass set it and skips the ionic strength update below
    // the loop.
    if (i > 20) {
      emit_message(e, msg_log, "Did not converge with relaxed criteria in set.\n");
      return 1;
    }
    // The order matters: molalities follow from la, and both summations read the moles they
    // produce.
    calc_molalities(e, 1);
    sum_mass_balances(e);
    // Initial calculations compare totals gathered by master species; from state 5 on, the
    // mass-balance sums themselves are compared.
    if (e.settings.calculation_state < 5) {
      sum_species_totals(e);
    } else {
      for (int k = 0; k < m.count_unknowns; ++k)
        m.sum[static_cast<std::size_t>(k)] = m.calculated[static_cast<std::size_t>(k)];
    }
    bool again = false;
    for (int k = 0; k < m.count_unknowns; ++k) {
      if (k == m.ph_unknown || k == m.pe_unknown) continue;
      const unknown* u = m.unknowns[static_cast<std::size_t>(k)].get();
      const int s = m.variable_species[static_cast<std::size_t>(k)];
      double t = m.moles[static_cast<std::size_t>(k)];
      const double sum = m.sum[static_cast<std::size_t>(k)];
      const char* desc = u->description != nullptr ? u->description->c_str() : "";
      switch (u->kind) {
        case KIND_MASS_BALANCE:
        case KIND_CHARGE_BALANCE:
        case KIND_PHASE_BOUNDARY:
        case KIND_EXCHANGER:
        case KIND_SURFACE_SITES: {
          if (knobs.debug_set != 0)
            emit_message(e, msg_output,
                         korva::cformat("\n\t%5s  at beginning of set %d: %e\t%e\t%e\n", desc, i,
                                        sum, t, la[s]));
          // Only the local copy is zeroed; the stored total keeps its tiny value.
          if (std::fabs(t) < 1e-30) t = 0.0;
          // A zero sum gives no ratio to correct by, so the activity is raised five decades per
          // pass until the species appear. With a zero total as well, the unknown is parked at -30
          // without another pass.
          if (sum == 0.0) {
            if (t != 0.0) {
              la[s] += 5.0;
              if (la[s] < -999.0) la[s] = -30.0;
              again = true;
            } else {
              la[s] = -30.0;
            }
            break;
          }
          if (relaxed && std::fabs(sum) < 1.5 * std::fabs(t)) break;
          // The factor is 1 for a sum above 1.5 times the total, 0.3 for one below 1e-5 of it, and
          // 0 between, which accepts it. For a total of 0.01, a sum of 0.1 lowers la by 1, and a
          // sum of 1e-8 raises it by 0.3 * 6 = 1.8.
          double f = 0.0;
          if (std::fabs(sum) > 1.5 * std::fabs(t))
            f = 1.0;
          else if (std::fabs(sum) < 1e-5 * std::fabs(t))
            f = 0.3;
          if (f == 0.0) break;
          // A zero or negative total cannot be reached by scaling the activity, so the unknown
          // goes to the floor and does not ask for another pass.
          if (t > 0.0) {
            la[s] += f * std::log10(std::fabs(t / sum));
            again = true;
          } else {
            la[s] = -30.0;
          }
          if (knobs.debug_set != 0)
            emit_message(e, msg_output,
                         korva::cformat("\t%5s not converged in set %d: %e\t%e\t%e\n", desc, i, sum,
                                        t, la[s]));
          break;
        }
        // The band is tested on total_co2 while the step uses sum; below state 5
        // sum_species_totals makes the two equal.
        case KIND_ALKALINITY: {
          const double c = m.total_co2;
          if (relaxed && c < 1.5 * std::fabs(t)) break;
          double f = 0.0;
          if (c > 1.5 * std::fabs(t))
            f = 1.0;
          else if (c < 1e-5 * std::fabs(t))
            f = 0.3;
          if (f == 0.0 || sum == 0.0 || t == 0.0) break;
          la[s] += f * std::log10(std::fabs(t / sum));
          again = true;
          if (knobs.debug_set != 0)
            emit_message(
                e, msg_output,
                korva::cformat("%s not converged in set. %e\t%e\t%e\n", desc, sum, t, la[s]));
          break;
        }
        default:
          break;
      }
    }
    if (!again) break;
  }
  // Formatted only for a log that is written: every cell's calculation passes here.
  if (e.settings.print.logfile != 0)
    emit_message(e, msg_log, korva::cformat("Iterations in revise_guesses: %d\n", i));
  if (pitzer) {
    // Pitzer runs keep their ionic strength apart from this floor and compute no gammas here.
    if (m.ionic_strength <= 1e-8) m.ionic_strength = 1e-8;
    return 1;
  }
  // The row's sum is halved and taken per kilogram of water: 0.2 in 1 kg gives 0.1. A negative
  // index means there is no such row and the current value stays.
  if (m.ionic_strength_unknown >= 0) {
    m.ionic_strength =
        0.5 * m.calculated[static_cast<std::size_t>(m.ionic_strength_unknown)] / m.mass_water_aq;
  }
  if (m.ionic_strength < 1e-8) m.ionic_strength = 1e-8;
  // Recomputed so that the gammas the solver starts from belong to the ionic strength just set,
  // not to the one used during the passes.
  calc_activity_coefficients(e, m.ionic_strength);
  return 1;
}

}  // namespace

int set_initial_guesses(Engine& e, int initial) {
  const bool pitzer = e.solver.pitzer.pitzer_model_on != 0;
  return initial_guesses(e, initial, pitzer);
}

int revise_guesses(Engine& e) {
  return revise(e, e.solver.pitzer.pitzer_model_on != 0);
}

int pitzer_initial_guesses(Engine& e, int initial) {
  return initial_guesses(e, initial, true);
}

int pitzer_revise_guesses(Engine& e) {
  return revise(e, true);
}

// Works from the moles in the arena, so it follows calc_molalities or a finished solve. Species
// are first added to their masters, then masters to the unknowns and to the primary master of
// their element.
int sum_species_totals(Engine& e) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  double* la = m.arena.la();
  const double* lm = m.arena.lm();
  double* moles = m.arena.moles();
  m.model_ph = -la[m.s_hydrogen_ion];
  m.model_pe = -la[m.s_electron];
  m.water_activity = std::pow(10.0, la[m.s_water]);
  // A negative index means the species is not there; the moles of the other are rebuilt from the
  // log molality with its limits.
  for (const int k : {m.s_o2, m.s_h2}) {
    if (k >= 0 && db.species_list[static_cast<std::size_t>(k)]->in != 0)
      moles[k] = m.mass_water_aq * limited_pow10(lm[k]);
  }
  m.charge_balance = m.total_ions = m.total_alkalinity = m.total_carbon = m.total_co2 = 0.0;
  m.total_hydrogen = m.total_oxygen = 0.0;
  for (const model_species_props& p : m.model_species) {
    // Types 5 and 6 stay out of these solution-wide sums; the master totals below have no such
    // filter.
    if (p.type == 5 || p.type == 6) continue;
    const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
    const double n = moles[p.s];
    m.charge_balance += s->charge * n;
    m.total_ions += std::fabs(s->charge * n);
    m.total_alkalinity += s->alkalinity * n;
    m.total_carbon += s->carbon * n;
    m.total_co2 += s->carbonate_carbon * n;
    m.total_hydrogen += s->hydrogen * n;
    m.total_oxygen += s->oxygen * n;
  }
  std::fill(m.master_total.begin(), m.master_total.end(), 0.0);
  std::fill(m.master_total_primary.begin(), m.master_total_primary.end(), 0.0);
  for (const species_print_entry& p : m.species_print_list) {
    if (p.master_species == nullptr || p.coef == 0.0) continue;
    const species* ms = p.master_species;
    // An entry counts under one master only, the secondary where there is one. That keeps the
    // roll-up at the end from counting it twice.
    const master* target = ms->secondary != nullptr ? ms->secondary : ms->primary;
    if (target == nullptr) continue;
    m.master_total[static_cast<std::size_t>(target->number)] += moles[p.s] * p.coef;
  }
  for (int i = 0; i < m.count_unknowns; ++i) {
    if (i == m.ph_unknown || i == m.pe_unknown) continue;
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    double& sum = m.sum[static_cast<std::size_t>(i)];
    switch (u->kind) {
      case KIND_MASS_BALANCE:
      case KIND_PHASE_BOUNDARY:
      case KIND_EXCHANGER:
      case KIND_SURFACE_SITES:
      case KIND_CHARGE_BALANCE:
        sum = 0.0;
        // An unknown may stand for several masters, and its sum covers them together.
        for (const master* x : u->masters)
          sum += m.master_total[static_cast<std::size_t>(x->number)];
        break;
      case KIND_ALKALINITY:
        sum = m.total_co2;
        break;
      default:
        break;
    }
  }
  // Secondary totals of 0.002 and 0.003 with nothing on the primary itself give a primary total of
  // 0.005.
  for (const auto& x : db.masters) {
    if (x->elt == nullptr || x->elt->primary == nullptr) continue;
    m.master_total_primary[static_cast<std::size_t>(x->elt->primary->number)] +=
        m.master_total[static_cast<std::size_t>(x->number)];
  }
  // The calculated values run in the kinetics layer, installed by the driver.
  if (e.basic.calculate_values != nullptr) e.basic.calculate_values(e);
  return 1;
}

}  // namespace kaldera
