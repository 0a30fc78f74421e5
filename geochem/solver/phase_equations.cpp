// Pure phases in the model: their unknowns, made and refreshed from the assemblage in use,
// their saturation equations and the columns through which a phase's step moves the
// balances of its elements, and their part of the model signature.
#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/model_lists.h"
#include "geochem/solver/reaction_step.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Hands out the next preallocated slot, reset to defaults so that nothing from an earlier model
// remains, and numbers it by its position. The slots are reused, so pointers to an unknown from an
// earlier build then show the new one.
unknown* next_unknown(ModelState& m, Engine& e) {
  if (m.count_unknowns >= m.unknowns_capacity)
    report_error(e, "Model unknowns exceed the capacity computed for them.", 1);
  unknown* u = m.unknowns[static_cast<std::size_t>(m.count_unknowns)].get();
  *u = unknown{};
  u->index = m.count_unknowns;
  ++m.count_unknowns;
  return u;
}

// A dissolve-only phase may not grow beyond what it held when the step began: in the
// coupled cell the coupling records that amount before the step, elsewhere it is the
// entry's amount before the trace of absent elements was released from it.
void set_initial_moles(const Engine& e, pure_phase& p) {
  if (e.settings.calculation_state == 9) return;
  p.initial_moles = std::max(p.moles + p.delta, 0.0);
}

}  // namespace

// Parses the formula into the shared work list, so whatever that list held before is lost.
// Hydrogen is returned as the excess over water, H minus 2 O, while oxygen keeps its full
// coefficient. CaCO3 gives Ca 1, C 1, O 3 and H -6; Ca(OH)2 gives H 2 - 4 = -2.
std::vector<formula_element> phase_elements(Engine& e, const std::string& formula) {
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor c{formula, 0};
  get_elts_in_species(e, c, 1.0);
  element* h_elt = e.db.species_hydrogen_ion->primary->elt;
  element* o_elt = e.db.species_water->primary->elt;
  double o = 0.0;
  bool has_h = false;
  for (int k = 0; k < e.work.elts.count; ++k) {
    const elt_list& entry = e.work.elts.entries[static_cast<std::size_t>(k)];
    if (entry.elt == o_elt) o += entry.coef;
    if (entry.elt == h_elt) has_h = true;
  }
  // A formula with oxygen but no hydrogen still needs a hydrogen entry to carry the -2 O term, so
  // one with coefficient 0 is added before sorting.
  if (o != 0.0 && !has_h) elt_list_append(e, h_elt, 0.0);
  if (e.work.elts.count > 0) {
    elt_list_sort(e);
    elt_list_combine(e);
  }
  std::vector<formula_element> out;
  for (int k = 0; k < e.work.elts.count; ++k) {
    const elt_list& entry = e.work.elts.entries[static_cast<std::size_t>(k)];
    if (entry.elt == nullptr) continue;
    double coef = entry.coef;
    // This relies on the combine step having merged the hydrogen entries, as the oxygen share
    // would otherwise be taken off once for each of them.
    if (entry.elt == h_elt && o != 0.0) coef -= 2.0 * o;
    out.push_back(formula_element{entry.elt, coef});
  }
  return out;
}

namespace {

// Gives the lowest index of a mass-balance unknown that lists x among its masters, or -1 when none
// does.
int first_mass_balance_with(const ModelState& m, const master* x) {
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_MASS_BALANCE) continue;
    for (const master* y : u->masters)
      if (y == x) return i;
  }
  return -1;
}

// The columns of phase unknown x in the rows of its elements' balances, and the delta
// entries that move those balances by the phase's step.
void phase_element_columns(Engine& e, int x, const phase* p, const std::string& formula) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  const int state = e.settings.calculation_state;
  for (const formula_element& fe : phase_elements(e, formula)) {
    int row = -1;
    if (fe.elt == db.species_hydrogen_ion->primary->elt) {
      row = m.hydrogen_unknown;
    } else if (fe.elt == db.species_water->primary->elt) {
      row = m.oxygen_unknown;
    } else {
      master* x_m = fe.elt->primary;
      // When the primary master is not in the model, the secondary master of the same species
      // stands in for it. If that is missing too, the element has no balance to move: its log
      // activity is set to -999.9 where the species is indexed, and the element is skipped.
      if (x_m != nullptr && x_m->in == 0) {
        master* sec = x_m->s != nullptr ? x_m->s->secondary : nullptr;
        if (sec == nullptr || sec->in == 0) {
          if (state < 7)
            report_warning(e, "Element in phase, " + name_of(p->name) + ", is not in model.");
          if (sec != nullptr) {
            const auto it = m.species_index.find(x_m->s);
            if (it != m.species_index.end()) m.arena.la()[it->second] = -999.9;
          }
          continue;
        }
        x_m = sec;
      }
      if (x_m == nullptr) continue;
      // With in equal to 1 the master names its own unknown; with 2 the balance is found by
      // searching the masters of the mass-balance unknowns. Other values leave row at -1, which
      // adds no term.
      if (x_m->in == 1)
        row = x_m->u != nullptr ? x_m->u->index : -1;
      else if (x_m->in == 2)
        row = first_mass_balance_with(m, x_m);
    }
    if (row < 0) continue;
    // The two terms carry opposite signs: the Jacobian gets -coef, while the delta sum adds coef
    // times the phase's step to the balance. For CaCO3 the hydrogen row gets +6 and the hydrogen
    // delta -6.
    add_jacobian_constant(m, row, x, -fe.coef);
    add_delta_sum(m, x, row, fe.coef);
  }
}

}  // namespace

// Gives code outside this file access to the element columns without the saturation terms.
void phase_element_terms(Engine& e, int x, const phase* p, const std::string& formula) {
  phase_element_columns(e, x, p, formula);
}

pp_assemblage* pure_phases_in_use(Engine& e) {
  const use_selection& use = selection_in_use(e);
  if (use.pp_assemblage_in == 0) return nullptr;
  pp_assemblage* pp = find_pp_assemblage(e, use.n_pp_assemblage_user, nullptr);
  if (pp == nullptr)
    report_error(e, korva::cformat("Pure-phase assemblage %d not found.", use.n_pp_assemblage_user),
                 1);
  return pp;
}

// Makes one unknown for each entry that has a phase, in entry order and next to each other.
// refresh_pure_phase_unknowns and save_pure_phase_results pair entries with unknowns by that
// order, so it must not change.
int add_pure_phase_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  pp_assemblage* pp = m.use_pp_assemblage;
  if (pp == nullptr) return 1;
  for (pure_phase& p : pp->pure_phases) {
    if (p.phase_ptr == nullptr) {
      // The error is counted and the loop goes on, so one run reports every missing phase.
      ++e.messages.input_error_count;
      report_error(e, "Phase not found in data base, " + name_of(p.name) + ".", 0);
      continue;
    }
    set_initial_moles(e, p);
    unknown* u = next_unknown(m, e);
    u->kind = KIND_PURE_PHASE;
    u->description = p.name;
    u->p = p.phase_ptr;
    u->si = p.si;
    // The unknown points into the assemblage's own list, so that list must stay in place while the
    // model uses it.
    u->pure = &p;
    u->dissolve_only = p.dissolve_only;
    m.moles[static_cast<std::size_t>(u->index)] = p.moles;
    // Only a negative value is replaced, so it must be negative again before a model is built
    // anew.
    if (m.first_pure_phase_unknown < 0) m.first_pure_phase_unknown = u->index;
  }
  return 1;
}

// Carries new amounts into an existing model without rebuilding it. Phase and target SI stay as
// built, so this fits an assemblage for which pure_phase_signature_matches holds.
int refresh_pure_phase_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  pp_assemblage* pp = m.use_pp_assemblage;
  if (pp == nullptr || m.first_pure_phase_unknown < 0) return 1;
  std::size_t next = 0;
  for (int i = m.first_pure_phase_unknown; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_PURE_PHASE) break;
    while (next < pp->pure_phases.size() && pp->pure_phases[next].phase_ptr == nullptr) ++next;
    if (next >= pp->pure_phases.size()) break;
    pure_phase& p = pp->pure_phases[next++];
    set_initial_moles(e, p);
    m.moles[static_cast<std::size_t>(i)] = p.moles;
    u->dissolve_only = p.dissolve_only;
    // The trace the step released stays in delta, as in a model built anew, so the block
    // and the selected output count it in the phase's change.
    u->pure = &p;
  }
  return 1;
}

int pure_phase_equations(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.first_pure_phase_unknown < 0) return 1;
  // The index in pi may be used only when this returns true: the phase must be indexed, be in the
  // model and have a reaction.
  auto compiled = [&](const unknown* u, int* pi) {
    const auto it = m.phase_index.find(u->p);
    if (it == m.phase_index.end()) return false;
    *pi = it->second;
    return u->p->in != 0 && m.phase_reactions[static_cast<std::size_t>(*pi)] != nullptr;
  };
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    int pi = -1;
    if (u->kind == KIND_PURE_PHASE && compiled(u, &pi)) phase_saturation_sums(e, i, u->p, pi);
  }
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    int pi = -1;
    if (u->kind != KIND_PURE_PHASE || !compiled(u, &pi)) continue;
    phase_saturation_jacobian(e, i, pi);
    // An added reactant formula replaces the phase's own in the element balances, while the
    // saturation terms still come from the phase itself.
    const std::string* formula = u->pure != nullptr && u->pure->add_formula != nullptr
                                     ? u->pure->add_formula
                                     : u->p->formula;
    phase_element_columns(e, i, u->p, name_of(formula));
  }
  return 1;
}

// Records what the model's structure depends on. Amounts and the dissolve-only flag are left out
// because refresh_pure_phase_unknowns can update them in place.
void save_pure_phase_signature(Engine& e) {
  ModelState& m = e.solver.model;
  model_signature& sig = m.signature;
  sig.pure_phases.clear();
  sig.had_pure_phases = m.use_pp_assemblage != nullptr;
  if (m.use_pp_assemblage == nullptr) return;
  for (const pure_phase& p : m.use_pp_assemblage->pure_phases)
    sig.pure_phases.push_back(pure_phase_signature{p.phase_ptr, p.add_formula, p.si});
}

// Entries are compared by position, and phase and formula by pointer, so a reordered list or an
// equal text held in another string counts as a change. The had_pure_phases flag tells no
// assemblage from an empty one.
bool pure_phase_signature_matches(const Engine& e) {
  const ModelState& m = e.solver.model;
  const model_signature& sig = m.signature;
  const pp_assemblage* pp = m.use_pp_assemblage;
  if (pp == nullptr) return !sig.had_pure_phases;
  if (!sig.had_pure_phases || sig.pure_phases.size() != pp->pure_phases.size()) return false;
  for (std::size_t k = 0; k < sig.pure_phases.size(); ++k) {
    const pure_phase& p = pp->pure_phases[k];
    const pure_phase_signature& s = sig.pure_phases[k];
    // The target SI is compared exactly: any change rebuilds the model.
    if (s.p != p.phase_ptr || s.add_formula != p.add_formula || !(s.si == p.si)) return false;
  }
  return true;
}

}  // namespace kaldera
