// A gas phase in the model: the gas-total unknown, the partial pressures and moles of the
// gases from the activities, the equations that count the gas in its elements' balances
// and sum the partial pressures of a fixed-pressure phase, the gas-phase block, the saver
// and the initial gas-phase calculation.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/model_lists.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/selected_output.h"
#include "geochem/solver/services.h"
#include "geochem/solver/use_set_aside.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

// Litre atmospheres per mole and kelvin.
constexpr double kGasConstant = 0.0820597;

// No bubble can form under a total pressure of zero: the gas dissolves whole.
bool pressure_holds_no_gas(const gas_phase& g) {
  // Type 1 is the fixed-pressure phase. The negated comparison also catches a negative or NaN
  // pressure, so code behind this test can divide by total_p.
  return g.type == 1 && !(g.total_p > 0.0);
}

// Starting value of the gas-total unknown: components of 0.01 and 0.002 mol give 0.012, while an
// empty phase gets 1e-25 so that the unknown starts above zero.
double component_moles(const gas_phase& g) {
  if (pressure_holds_no_gas(g)) return 1e-25;
  double sum = 0.0;
  for (const gas_component& c : g.components) sum += c.moles;
  return sum > 0.0 ? sum : 1e-25;
}

// The unknown whose balance counts an element of a gas: hydrogen and oxygen have their
// own; others the unknown of the element's master in the model.
int element_unknown(Engine& e, const element* elt) {
  // Hydrogen and oxygen are tested first because their balances have dedicated unknowns. A result
  // of -1 tells the caller that no balance takes this element.
  const ModelState& m = e.solver.model;
  if (elt == e.db.species_hydrogen_ion->primary->elt) return m.hydrogen_unknown;
  if (elt == e.db.species_water->primary->elt) return m.oxygen_unknown;
  const master* x = elt->primary;
  if (x == nullptr) return -1;
  if (x->in == 1) return x->u != nullptr ? x->u->index : -1;
  // When the primary master is not itself in the model, its species' secondary master may carry
  // the balance instead.
  const master* sec = x->s != nullptr ? x->s->secondary : nullptr;
  return sec != nullptr && sec->u != nullptr ? sec->u->index : -1;
}

}  // namespace

// Returns nullptr when the selection has no gas phase, which is a normal case; a selected number
// without a record is reported as an error.
gas_phase* gas_phase_for_model(Engine& e) {
  const use_selection& use = selection_in_use(e);
  if (use.gas_phase_in == 0) return nullptr;
  gas_phase* g = find_gas_phase(e, use.n_gas_phase_user, nullptr);
  if (g == nullptr) report_error(e, cformat("Gas phase %d not found.", use.n_gas_phase_user), 1);
  return g;
}

// Does nothing without m.use_gas_phase, which must therefore be set first. The unknown is added
// for fixed-pressure and fixed-volume phases alike; only the former gets an equation for it in
// gas_phase_equations.
int add_gas_unknown(Engine& e) {
  ModelState& m = e.solver.model;
  gas_phase* g = m.use_gas_phase;
  if (g == nullptr) return 1;
  if (m.count_unknowns >= m.unknowns_capacity)
    report_error(e, "Model unknowns exceed the capacity computed for them.", 1);
  // Slots are reused between models, so the old contents are wiped before the index and kind are
  // set.
  unknown* u = m.unknowns[static_cast<std::size_t>(m.count_unknowns)].get();
  *u = unknown{};
  u->index = m.count_unknowns++;
  u->kind = KIND_GAS_TOTAL;
  u->description = string_intern(e, "gas moles");
  u->gas = g;
  m.moles[static_cast<std::size_t>(u->index)] = component_moles(*g);
  m.gas_unknown = u->index;
  return 1;
}

// For a reused model: position, kind and equations of the unknown stay, and only the record it
// points to and its starting moles change.
int refresh_gas_unknown(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.gas_unknown < 0 || m.use_gas_phase == nullptr) return 1;
  unknown* u = m.unknowns[static_cast<std::size_t>(m.gas_unknown)].get();
  u->gas = m.use_gas_phase;
  m.moles[static_cast<std::size_t>(m.gas_unknown)] = component_moles(*m.use_gas_phase);
  return 1;
}

namespace {

// The unknown of the master that token t of gas p's reaction is written in, or -1 when it
// has none; a master outside the model (and, with report_missing, a token without a
// master) is an input error.
int token_unknown(Engine& e, const mass_action_token& t, const phase* p, bool report_missing) {
  const species* ts = e.db.species_list[static_cast<std::size_t>(t.s)].get();
  // The secondary master is taken only when it is in the model; otherwise the primary one stands
  // for the token.
  const master* tm =
      ts->secondary != nullptr && ts->secondary->in == 1 ? ts->secondary : ts->primary;
  if (tm == nullptr) {
    if (report_missing) {
      ++e.messages.input_error_count;
      report_error(
          e, "Element needed for gas component, " + name_of(p->name) + ", is not in model.", 0);
    }
    return -1;
  }
  // This test comes before the check of the in flag, so a master without an unknown is skipped
  // quietly; only one that has an unknown yet lies outside the model counts as an input error.
  if (tm->u == nullptr) return -1;
  if (tm->in == 0) {
    ++e.messages.input_error_count;
    report_error(e,
                 "Element, " + name_of(tm->elt->name) + ", in phase, " + name_of(p->name) +
                     ", is not in model.",
                 0);
    return -1;
  }
  return tm->u->index;
}

}  // namespace

// Registers which gas values feed which balances and derivatives; calc_gas_pressures later
// supplies the numbers. Each gas adds its moles to the balances of its elements, and under fixed
// pressure also its partial pressure to the gas unknown's row.
int gas_phase_equations(Engine& e) {
  ModelState& m = e.solver.model;
  const gas_phase* g = m.use_gas_phase;
  if (m.gas_unknown < 0 || g == nullptr) return 1;
  const int gu = m.gas_unknown;
  const bool fixed_pressure = g->type == 1;
  for (const gas_component& comp : g->components) {
    const phase* p = comp.phase_ptr;
    const int pi = phase_slot(m, p);
    // calc_gas_pressures sets the values of such a gas to zero, so leaving it out here loses
    // nothing.
    if (!phase_compiled(m, p, pi)) continue;
    // These are places in the arena, not values, so the sums registered here stay valid while the
    // numbers change from iteration to iteration.
    const int moles_x = m.arena.off_phase_moles + pi;
    const int p_x = m.arena.off_phase_p + pi;
    const int fraction_x = m.arena.off_phase_fraction + pi;
    const int first = m.phase_first_token[static_cast<std::size_t>(pi)];
    const int count = m.phase_count_tokens[static_cast<std::size_t>(pi)];
    for (const formula_element& entry : phase_elements(e, name_of(p->formula))) {
      if (entry.elt == nullptr) continue;
      const int u = element_unknown(e, entry.elt);
      if (u < 0) continue;
      // The gas holds entry.coef moles of the element per mole, so its moles enter that balance
      // with this factor.
      add_mass_sum(m, moles_x, u, entry.coef);
      // The moles follow the partial pressure, which changes in proportion to the token's
      // coefficient. With 2 atoms of the element in the formula and a token coefficient of 3, the
      // derivative is 6 times the gas's moles.
      for (int k = 0; k < count; ++k) {
        const mass_action_token& t = m.phase_tokens[static_cast<std::size_t>(first + k)];
        const int tu = token_unknown(e, t, p, true);
        if (tu >= 0) add_jacobian_sum(m, moles_x, u, tu, entry.coef * t.coef);
      }
      // Under fixed pressure a gas's moles also grow with the gas total, by its mole fraction per
      // mole. A fixed-volume phase has no such dependence, its moles coming from volume and
      // temperature.
      if (fixed_pressure) add_jacobian_sum(m, fraction_x, u, gu, entry.coef);
    }
    if (!fixed_pressure) continue;
    // The gas unknown's row sums the partial pressures, the value check_gas_phase_present compares
    // with the total pressure. The loop after it adds the derivatives of that sum.
    add_mass_sum(m, p_x, gu, 1.0);
    for (int k = 0; k < count; ++k) {
      const mass_action_token& t = m.phase_tokens[static_cast<std::size_t>(first + k)];
      // Passing false only silences the missing-master message, which the element loop reports for
      // the same tokens; a master outside the model is still reported.
      const int tu = token_unknown(e, t, p, false);
      if (tu >= 0) add_jacobian_sum(m, p_x, gu, tu, t.coef);
    }
  }
  return 1;
}

// Turns current activities into partial pressures and moles, so it must run after activities and
// log K values are up to date. It fills the arena for the equations and then copies the values to
// the phase records.
int calc_gas_pressures(Engine& e) {
  ModelState& m = e.solver.model;
  gas_phase* g = m.use_gas_phase;
  if (g == nullptr) return 1;
  double* moles_x = m.arena.phase_moles();
  double* p_x = m.arena.phase_p();
  double* fraction_x = m.arena.phase_fraction();
  const bool fixed_pressure = g->type == 1;
  const double n_gas = m.gas_unknown >= 0 ? m.moles[static_cast<std::size_t>(m.gas_unknown)] : 0.0;
  // In a fixed volume the pressure and moles are results summed up below, so they start from zero.
  // Under fixed pressure total_p is given and must be left alone.
  if (!fixed_pressure) {
    g->total_p = 0.0;
    g->total_moles = 0.0;
  }
  for (const gas_component& comp : g->components) {
    const int pi = phase_slot(m, comp.phase_ptr);
    if (pi < 0) continue;
    // Values from an earlier model could otherwise remain in the slot and be read as gas.
    if (!phase_compiled(m, comp.phase_ptr, pi)) {
      moles_x[pi] = fraction_x[pi] = p_x[pi] = 0.0;
      continue;
    }
    // The partial pressure is 10 to the difference of log ion activity product and log K: -5 and
    // -1.5 give 10^-3.5, about 3.2e-4 atm.
    const double p = std::pow(10.0, phase_log_iap(m, pi) - m.arena.phase_log_k()[pi]);
    p_x[pi] = p;
    // The pressure is kept, but the moles are set to zero without reaching the division by
    // total_p.
    if (fixed_pressure && pressure_holds_no_gas(*g)) {
      moles_x[pi] = fraction_x[pi] = 0.0;
    } else if (fixed_pressure) {
      // A partial pressure of 0.2 atm with 0.05 mol of gas at 1 atm gives 0.01 mol and a fraction
      // of 0.2. The fractions sum to 1 only when the partial pressures sum to total_p.
      moles_x[pi] = p * n_gas / g->total_p;
      fraction_x[pi] = n_gas > 0.0 ? moles_x[pi] / n_gas : 0.0;
    } else {
      // Ideal gas law: 0.2 atm in 1 litre at 298.15 K gives 0.2 / 24.466, about 0.0082 mol.
      moles_x[pi] = p * g->volume / (m.tk * kGasConstant);
      g->total_p += p;
      g->total_moles += moles_x[pi];
    }
  }
  // The reports and the BASIC functions read the gas values from the phase records.
  for (const gas_component& comp : g->components) {
    const int pi = phase_slot(m, comp.phase_ptr);
    if (pi < 0) continue;
    comp.phase_ptr->moles_x = moles_x[pi];
    comp.phase_ptr->p_soln_x = p_x[pi];
    comp.phase_ptr->fraction_x = fraction_x[pi];
  }
  return 1;
}

// The flag stays 0 for a fixed-volume phase, because this test concerns only whether a bubble
// exists at a given pressure.
int check_gas_phase_present(Engine& e) {
  ModelState& m = e.solver.model;
  m.gas_phase_present = 0;
  const gas_phase* g = m.use_gas_phase;
  if (m.gas_unknown < 0 || g == nullptr || g->type != 1 || pressure_holds_no_gas(*g)) return 1;
  const std::size_t k = static_cast<std::size_t>(m.gas_unknown);
  // Either the partial pressures exceed the total by more than the tolerance or gas is already
  // there. The 1e-25 given to an empty phase does not pass the strict comparison, so such a phase
  // appears only once the pressures are high enough.
  if (m.calculated[k] > g->total_p + 1e-7 || m.moles[k] > 1e-25) m.gas_phase_present = 1;
  return 1;
}

void save_gas_signature(Engine& e) {
  ModelState& m = e.solver.model;
  model_signature& sig = m.signature;
  sig.gas_phases.clear();
  // Kept apart from the list so that a gas phase without components differs from no gas phase.
  sig.had_gas_phase = m.use_gas_phase != nullptr;
  if (m.use_gas_phase == nullptr) return;
  for (const gas_component& c : m.use_gas_phase->components) sig.gas_phases.push_back(c.phase_ptr);
}

// Compares with what save_gas_signature recorded. The phases must agree in number and order, since
// they are compared position by position.
bool gas_signature_matches(const Engine& e) {
  const ModelState& m = e.solver.model;
  const model_signature& sig = m.signature;
  const gas_phase* g = m.use_gas_phase;
  if (g == nullptr) return !sig.had_gas_phase;
  if (!sig.had_gas_phase || sig.gas_phases.size() != g->components.size()) return false;
  for (std::size_t k = 0; k < g->components.size(); ++k)
    if (sig.gas_phases[k] != g->components[k].phase_ptr) return false;
  return true;
}

int print_gas_phase_block(Engine& e) {
  ModelState& m = e.solver.model;
  gas_phase* g = m.use_gas_phase;
  if (g == nullptr) return 1;
  if (g->type == 1) {
    // A fixed-pressure phase with next to no gas prints no block.
    if (m.gas_unknown < 0 || m.moles[static_cast<std::size_t>(m.gas_unknown)] < 1e-12) return 1;
    if (pressure_holds_no_gas(*g)) return 1;
    g->total_moles = m.moles[static_cast<std::size_t>(m.gas_unknown)];
    // The volume follows from the moles here: 0.05 mol at 298.15 K and 1 atm occupy about 1.22
    // litres. It is written to the record, and the heading below reads it from there.
    g->volume = g->total_moles * kGasConstant * m.tk / g->total_p;
  }
  const bool coupled = e.settings.calculation_state == 9;
  print_title_centered(e, "Gas phase");
  std::string text = "\n";
  text += cformat("Total pressure: %8.4f   atmospheres\n", g->total_p);
  text += cformat("    Gas volume: %10.2e liters\n", g->volume);
  text += cformat("\n%68s\n%78s\n", "Moles in gas", "----------------------------------");
  text += cformat("%-18s%12s%12s%12s%12s%12s\n\n", "Component", "log P", "P", "Initial", "Final",
                  "Delta");
  const double* moles_x = m.arena.phase_moles();
  const double* p_x = m.arena.phase_p();
  for (const gas_component& comp : g->components) {
    const phase* p = comp.phase_ptr;
    const int pi = phase_slot(m, p);
    // These values are shown for a gas that the model does not contain.
    double log_p = -99.99, pressure = 0.0, final_moles = 0.0;
    if (phase_compiled(m, p, pi)) {
      log_p = phase_log_iap(m, pi) - m.arena.phase_log_k()[pi];
      pressure = p_x[pi];
      final_moles = moles_x[pi];
    }
    const double initial = coupled ? comp.initial_moles : comp.moles;
    // Amounts at the 1e-25 floor stand for no gas and are printed as zero; the delta gets the same
    // treatment by its absolute value.
    if (final_moles <= 1e-25) final_moles = 0.0;
    double delta = coupled ? comp.initial_moles - comp.moles : final_moles - initial;
    if (std::fabs(delta) <= 1e-25) delta = 0.0;
    text += cformat("%-18s%12.2f%12.3e%12.3e%12.3e%12.3e\n",
                    name_of(p != nullptr ? p->name : comp.name).c_str(), log_p, pressure, initial,
                    final_moles, delta);
  }
  emit_message(e, msg_output, text + "\n");
  return 1;
}

double gas_component_moles_of_model(const ModelState& m, const gas_component& c) {
  const int pi = phase_slot(m, c.phase_ptr);
  return phase_compiled(m, c.phase_ptr, pi) ? m.arena.phase_moles()[pi] : 0.0;
}

// Writes the model's gas into record n_user and then drops the gas phase from the model. Anything
// that still needs m.use_gas_phase has to run before it.
int save_gas_phase_results(Engine& e, int n_user) {
  ModelState& m = e.solver.model;
  const gas_phase* in_use = m.use_gas_phase;
  if (in_use == nullptr) return 1;
  // The record in use may have been put back as it was given; the result is the model's.
  double total_p = 0.0, total_moles = 0.0;
  for (const gas_component& c : in_use->components) {
    const int pi = phase_slot(m, c.phase_ptr);
    if (!phase_compiled(m, c.phase_ptr, pi)) continue;
    total_p += m.arena.phase_p()[pi];
    total_moles += m.arena.phase_moles()[pi];
  }
  // A record of that number is renewed in its storage; every field is set below, from
  // values of the record in use read before they are written.
  gas_phase* saved = find_gas_phase(e, n_user, nullptr);
  std::unique_ptr<gas_phase> fresh;
  if (saved == nullptr) {
    fresh = std::make_unique<gas_phase>();
    saved = fresh.get();
  } else if (saved != in_use) {
    // The description and component list are moved out before the reset and back afterwards, so
    // their storage survives while the other fields return to defaults.
    std::string description = std::move(saved->description);
    std::vector<gas_component> components = std::move(saved->components);
    *saved = gas_phase{};
    saved->description = std::move(description);
    saved->components = std::move(components);
  }
  saved->user_number = saved->user_number_end = n_user;
  saved->description = simulation_description(e, "Gas phase after simulation %d.");
  // Cleared so that run_initial_gas_phases does not take the saved phase for a new definition.
  saved->new_definition = 0;
  saved->solution_equilibria = 0;
  saved->n_solution = -99;
  saved->type = in_use->type;
  saved->total_p = in_use->total_p;
  saved->total_moles = total_moles;
  saved->volume = in_use->volume;
  saved->temperature = in_use->temperature;
  // For fixed pressure the gas unknown, not the sum over components, gives the moles, and the
  // volume is derived from them; a pressure of zero keeps the old volume and avoids the division.
  if (in_use->type == 1) {
    if (m.gas_unknown >= 0) saved->total_moles = m.moles[static_cast<std::size_t>(m.gas_unknown)];
    if (in_use->total_p > 0.0)
      saved->volume = saved->total_moles * kGasConstant * m.tk / in_use->total_p;
  } else if (m.gas_unknown >= 0) {
    // An initial calculation sets the fixed volume's pressure itself, with no gas unknown.
    saved->total_p = total_p;
  }
  // When the record saved to is the one in use this assigns the list to itself, which changes
  // nothing.
  saved->components = in_use->components;
  for (gas_component& c : saved->components) {
    c.moles = gas_component_moles_of_model(m, c);
    // The saved amount becomes the starting amount that a coupled run's printout reads as initial.
    c.initial_moles = c.moles;
  }
  gas_phase* raw = fresh ? store_by_user_number(e.entities.gas_phases, std::move(fresh)) : saved;
  // The unknown would otherwise keep pointing at the record that was in use rather than the one
  // just saved.
  if (m.gas_unknown >= 0) m.unknowns[static_cast<std::size_t>(m.gas_unknown)]->gas = raw;
  m.use_gas_phase = nullptr;
  return 1;
}

// For each new gas phase that names a solution, solves the solution alone, derives the gas from
// its activities, prints and saves it, then copies it over the rest of the number range.
int run_initial_gas_phases(Engine& e, int print, const std::vector<int>* only) {
  ModelState& m = e.solver.model;
  e.settings.calculation_state = 4;
  const UseSetAside aside(e, &e.solver.model.use_gas_phase);
  m.diffuse_layer_in_model = 0;
  bool first = true;
  RecordWalk<gas_phase> walk(e.entities.gas_phases, only);
  for (gas_phase* g; (g = walk.next()) != nullptr;) {
    if (g->new_definition != 1) continue;
    const int n_user = g->user_number;
    const int n_end = g->user_number_end;
    // The old end is held in n_end for the duplication below; a definition for 3-6 is solved as 3
    // and copied to 4, 5 and 6.
    g->user_number_end = n_user;
    if (g->solution_equilibria != 0) {
      if (print == 1) {
        if (first)
          print_boxed_title(e, "Beginning of initial gas_phase-composition calculations.", 1);
        print_boxed_title(e, cformat("Gas_Phase %d.\t%.350s", n_user, g->description.c_str()), 0);
      }
      first = false;
      // Cleared before the model is built so that the gas takes no part in the solution's
      // balances.
      m.use_gas_phase = nullptr;
      m.use_solution = find_solution(e, g->n_solution, nullptr, 0);
      prep_model(e);
      update_log_k_for_temperature(e, m.use_solution->tc);
      set_initial_guesses(e, 1);
      const int converged = solve_equilibrium_model(e);
      const int checked = report_unconverged_equations(e);
      if (converged == 0 || checked == 0)
        report_error(e, "Model failed to converge for initial gas phase calculation.", 1);
      sum_species_totals(e);
      // The gas in equilibrium with the solution: each partial pressure from the
      // activities, its moles from the ideal gas law in the phase's volume.
      m.use_gas_phase = g;
      // Both totals are summed anew from the components, replacing what the definition gave.
      g->total_p = 0.0;
      g->total_moles = 0.0;
      for (gas_component& comp : g->components) {
        const int pi = phase_slot(m, comp.phase_ptr);
        comp.moles = 0.0;
        if (!phase_compiled(m, comp.phase_ptr, pi)) {
          // The slot exists although the gas is not in the model, so stale values are cleared;
          // with no slot there is nothing to write.
          if (pi >= 0) m.arena.phase_moles()[pi] = m.arena.phase_p()[pi] = 0.0;
          continue;
        }
        const double p = std::pow(10.0, phase_log_iap(m, pi) - m.arena.phase_log_k()[pi]);
        g->total_p += p;
        // The amount goes into the component as well as the arena, so the block shows equal
        // initial and final moles and a delta of zero.
        comp.moles = p * g->volume / (kGasConstant * m.tk);
        g->total_moles += comp.moles;
        m.arena.phase_p()[pi] = p;
        m.arena.phase_moles()[pi] = comp.moles;
        comp.phase_ptr->p_soln_x = p;
        comp.phase_ptr->moles_x = comp.moles;
      }
      // In use for the block and the row only: the solution was solved without it.
      e.settings.use.gas_phase_in = 1;
      e.settings.use.n_gas_phase_user = n_user;
      if (e.settings.print.all != 0 && e.settings.print.gas_phase != 0) print_gas_phase_block(e);
      punch_selected_output(e);
      // Comes after the block and the selected output, since it clears m.use_gas_phase, which
      // print_gas_phase_block reads.
      save_gas_phase_results(e, n_user);
      e.settings.use.gas_phase_in = 0;
    }
    // Runs for phases defined without a solution too, which are copied as given.
    for (int k = n_user + 1; k <= n_end; ++k) duplicate_gas_phase(e, n_user, k);
  }
  return 1;
}

}  // namespace kaldera
