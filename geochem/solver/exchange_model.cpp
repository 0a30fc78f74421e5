// The exchanger in the equilibrium model. Each exchange master of the exchanger's totals is
// one unknown whose moles are the sites; an exchange species counts its sites toward that
// balance, and its activity is its equivalent fraction (moles x sites / total sites), so the
// mass-action law of each half-reaction is the Gaines-Thomas law of the database.
#include "geochem/solver/exchange_model.h"

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

bool near_zero(double c) {
  return std::fabs(c) <= 1e-9;
}

int unknown_index(const master* mst) {
  return mst != nullptr && mst->u != nullptr ? mst->u->index : -1;
}

void add_term(ModelState& m, int u, double coef, int source, int gamma) {
  if (u < 0 || near_zero(coef)) return;
  m.species_balance_terms.push_back(balance_term{u, source, gamma, coef});
}

bool is_exchange_master(const master* mst) {
  return mst != nullptr && mst->type == 5;
}

}  // namespace

// The element list of a formula with its hydrogen counted in excess of water, as the
// model's hydrogen balance counts it.
elt_list_vector formula_hydrogen_rewritten(Engine& e, const elt_list_vector& totals) {
  e.work.elts.count = 0;
  elt_list_add_scaled(e, totals, 1.0);
  double o = 0.0;
  int h_at = -1;
  for (int k = 0; k < e.work.elts.count; ++k) {
    const elt_list& entry = e.work.elts.entries[static_cast<std::size_t>(k)];
    if (entry.elt == nullptr || entry.elt->name == nullptr) continue;
    if (*entry.elt->name == "O") o += entry.coef;
    if (*entry.elt->name == "H") h_at = k;
  }
  if (o != 0.0) {
    if (h_at >= 0)
      e.work.elts.entries[static_cast<std::size_t>(h_at)].coef -= 2.0 * o;
    else if (e.db.species_hydrogen_ion != nullptr && e.db.species_hydrogen_ion->primary != nullptr)
      elt_list_append(e, e.db.species_hydrogen_ion->primary->elt, -2.0 * o);
  }
  return elt_list_copy_combined(e);
}

exchange* exchange_in_use(Engine& e) {
  // Found by its number at each use: a saver or the work exchanger of a step replaces the
  // record, so no pointer to it is kept.
  const use_selection& u = selection_in_use(e);
  if (u.exchange_in == 0) return nullptr;
  // After a reaction step is assembled the model works on the work exchanger -1.
  const bool work = e.settings.calculation_state >= 5 && e.solver.step.work_entities_in_use != 0;
  return find_exchange(e, work ? -1 : u.n_exchange_user, nullptr);
}

int count_exchange_unknowns(Engine& e) {
  const exchange* x = exchange_in_use(e);
  if (x == nullptr) return 0;
  int count = 0;
  for (const exchange_component& comp : x->components) {
    for (const elt_list& entry : comp.totals) {
      if (entry.elt == nullptr) break;
      if (entry.elt->master_species == nullptr)
        report_error(e, "Master species missing for element " + *entry.elt->name, 1);
      if (is_exchange_master(entry.elt->master_species)) ++count;
    }
  }
  return count;
}

int add_exchange_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  exchange* x = exchange_in_use(e);
  if (x == nullptr) return 1;
  for (exchange_component& comp : x->components) {
    for (const elt_list& entry : comp.totals) {
      if (entry.elt == nullptr) break;
      master* mst = entry.elt->master_species;
      if (mst == nullptr) {
        input_error(
            e, "Master species not in data base for " + *entry.elt->name + ", skipping element.");
        continue;
      }
      if (!is_exchange_master(mst)) continue;
      // A second component on the same sites adds to the first one's unknown.
      if (mst->in != 0 && mst->u != nullptr) {
        m.moles[static_cast<std::size_t>(mst->u->index)] += entry.coef;
        continue;
      }
      mst->in = 1;
      unknown* u = next_unknown(e);
      u->kind = KIND_EXCHANGER;
      u->masters.assign(1, mst);
      mst->u = u;
      u->exchange_comp = &comp;
      u->description = entry.elt->name;
      m.moles[static_cast<std::size_t>(u->index)] = entry.coef;
    }
  }
  return 1;
}

void exchange_species_props(Engine& e, const species* s, model_species_props& props) {
  const ModelState& m = e.solver.model;
  props.equivalents = s->equivalents;
  props.site_form = s->exchange_activity_model;
  props.site_master = s->primary != nullptr;
  props.site_unknown = -1;
  for (int k = 0; k < props.count_tokens; ++k) {
    const mass_action_token& t = m.mass_action[static_cast<std::size_t>(props.first_token + k)];
    const species* ts = e.db.species_list[static_cast<std::size_t>(t.s)].get();
    if (ts->species_type != 5) continue;
    const master* mst = ts->primary != nullptr ? ts->primary : ts->secondary;
    props.site_unknown = unknown_index(mst);
    break;
  }
}

void exchange_species_balance_terms(Engine& e, const species* s, int si) {
  ModelState& m = e.solver.model;
  m.species_balance_terms.clear();
  // The site master stands for the free sites; the database's exchange species occupy
  // every site, so the master itself counts none.
  if (s->primary != nullptr) return;
  const int moles = m.arena.off_moles + si;
  const int dg = m.arena.off_dg + si;
  add_term(m, m.charge_balance_unknown, s->charge, moles, dg);
  add_term(m, m.hydrogen_unknown, s->hydrogen - 2.0 * s->oxygen, moles, dg);
  add_term(m, m.oxygen_unknown, s->oxygen, moles, dg);
  // In the initial exchange calculation the solution is given: the exchange species count
  // only toward their sites, never toward the solution's element totals.
  const bool reaction = e.settings.calculation_state >= 5;
  const element_work_list& w = e.work.elts;
  for (int k = 0; k < w.count; ++k) {
    const master* mst = balance_master(e, w.entries[static_cast<std::size_t>(k)]);
    if (mst == nullptr) continue;
    const species* ms = mst->s;
    const int u = unknown_index(mst);
    if (u < 0 || u == m.ph_unknown || u == m.pe_unknown || u == m.alkalinity_unknown) continue;
    if (!reaction && (ms == nullptr || ms->species_type != 5)) continue;
    add_term(m, u, mst->coef * w.entries[static_cast<std::size_t>(k)].coef, moles, dg);
  }
}

void add_exchange_print_entries(Engine& e, const species* s, int si) {
  ModelState& m = e.solver.model;
  if (s->primary != nullptr) return;
  const element_work_list& w = e.work.elts;
  for (int k = 0; k < w.count; ++k) {
    const elt_list& entry = w.entries[static_cast<std::size_t>(k)];
    if (entry.elt == nullptr || entry.elt->master_species == nullptr) continue;
    const master* mst = entry.elt->master_species;
    if (mst->s == nullptr || mst->s->species_type != 5) continue;
    m.species_print_list.push_back(species_print_entry{mst->s, si, mst->coef * entry.coef});
  }
}

// Sites tied to a phase hold proportion x phase moles x their coefficient in the formula;
// sites saved beside another amount of the phase are reset to it, with a warning. The
// phase counts with the trace it released at assembly (its delta), as the sites were
// saved beside it.
void keep_sites_with_phase(Engine& e, const master* mst, double coef, int xp, int xsite,
                           double prop, const char* sites_of, const std::string& phase_name) {
  ModelState& m = e.solver.model;
  const pure_phase* p = m.unknowns[static_cast<std::size_t>(xp)]->pure;
  const double phase = m.moles[static_cast<std::size_t>(xp)] + (p != nullptr ? p->delta : 0.0);
  const double sites = prop * phase * coef;
  double& site_moles = m.moles[static_cast<std::size_t>(xsite)];
  if (!(std::fabs(site_moles - sites) > 5.0 * e.settings.knobs.convergence_tolerance)) return;
  report_warning(e, korva::cformat("Resetting number of sites in %s %s (=%e) to be "
                                   "consistent with moles of phase %s (=%e).\n%s",
                                   sites_of, mst->s->name->c_str(), site_moles, phase_name.c_str(),
                                   sites, "\tHas equilibrium_phase assemblage been redefined?\n"));
  site_moles = sites;
}

void phase_link_columns(Engine& e, const elt_list_vector& elements, double formula_z, int xp,
                        int xsite, double prop, int site_type, const char* sites_of,
                        const char* kind, const std::string& phase_name) {
  ModelState& m = e.solver.model;
  const int cols = m.count_unknowns + 1;
  if (m.charge_balance_unknown >= 0) {
    m.jacobian_constants.push_back(
        constant_term{m.charge_balance_unknown * cols + xp, formula_z * prop});
    m.delta_sums.push_back(sum_triple{xp, m.charge_balance_unknown, -formula_z * prop});
  }
  for (const elt_list& entry : elements) {
    if (entry.elt == nullptr) break;
    master* mst = entry.elt->primary;
    if (mst != nullptr && mst->in == 0 && mst->s != nullptr) mst = mst->s->secondary;
    const bool water_ion =
        mst != nullptr && (mst->s == e.db.species_hydrogen_ion || mst->s == e.db.species_water);
    if (mst == nullptr || (mst->u == nullptr && !water_ion)) {
      report_error(
          e, std::string("Did not find unknown for ") + kind + " related to mineral " + phase_name,
          1);
    }
    if (mst->s != nullptr && mst->s->species_type == site_type)
      keep_sites_with_phase(e, mst, entry.coef, xp, xsite, prop, sites_of, phase_name);
    int target = unknown_index(mst);
    if (mst->s == e.db.species_hydrogen_ion) target = m.hydrogen_unknown;
    if (mst->s == e.db.species_water) target = m.oxygen_unknown;
    if (target < 0) continue;
    m.jacobian_constants.push_back(constant_term{target * cols + xp, entry.coef * prop});
    m.delta_sums.push_back(sum_triple{xp, target, -entry.coef * prop});
  }
}

int exchange_phase_link_equations(Engine& e) {
  ModelState& m = e.solver.model;
  const exchange* in_use = exchange_in_use(e);
  if (in_use == nullptr) return 1;
  int index = -999;
  const exchange* x = find_exchange(e, in_use->user_number, &index);
  if (x == nullptr) {
    input_error(e, korva::cformat("Exchange %d not found.", in_use->user_number));
    return 1;
  }
  if (x->related_phases == 0) return 1;
  for (const exchange_component& comp : x->components) {
    if (comp.phase_name == nullptr) continue;
    int xe = -1, xp = -1;
    for (int i = m.count_unknowns - 1; i >= 0; --i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      if (xe < 0 && u->kind == KIND_EXCHANGER && !u->masters.empty() &&
          u->masters[0] == comp.master_ptr)
        xe = i;
      if (xp < 0 && u->kind == KIND_PURE_PHASE && u->p != nullptr && u->p->name != nullptr &&
          compare_nocase(*u->p->name, *comp.phase_name) == 0)
        xp = i;
    }
    if (xe < 0) {
      const std::string name = comp.master_ptr != nullptr && comp.master_ptr->s != nullptr
                                   ? *comp.master_ptr->s->name
                                   : *comp.formula;
      input_error(e, "Did not find unknown for master exchange species " + name);
      continue;
    }
    if (xp < 0) continue;
    const double prop = comp.phase_proportion;
    phase_link_columns(e, formula_hydrogen_rewritten(e, comp.formula_totals), comp.formula_z, xp,
                       xe, prop, 5, "exchanger", "exchange", *comp.phase_name);
  }
  return 1;
}

int refresh_exchange_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  exchange* x = exchange_in_use(e);
  if (x == nullptr) return 1;
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind == KIND_EXCHANGER) u->exchange_comp = nullptr;
  }
  // The unknowns point into the exchanger of this calculation, never into the record of
  // the last one (a work exchanger is replaced at every step).
  for (exchange_component& comp : x->components) {
    for (const elt_list& entry : comp.totals) {
      if (entry.elt == nullptr) break;
      const master* mst = entry.elt->master_species;
      if (!is_exchange_master(mst) || mst->u == nullptr || mst->u->kind != KIND_EXCHANGER) continue;
      unknown* u = mst->u;
      if (u->exchange_comp == nullptr) u->exchange_comp = &comp;
      if (comp.rate_name != nullptr && u->description != nullptr &&
          compare_nocase(*entry.elt->name, *u->description) == 0)
        m.moles[static_cast<std::size_t>(u->index)] = entry.coef;
    }
  }
  // A reused model meets the exchanger beside this calculation's assemblage, which may hold
  // another amount of the phase than the one the exchanger was saved with.
  if (x->related_phases == 0) return 1;
  for (const exchange_component& comp : x->components) {
    if (comp.phase_name == nullptr || comp.master_ptr == nullptr) continue;
    const unknown* site = comp.master_ptr->u;
    if (site == nullptr || site->kind != KIND_EXCHANGER) continue;
    int xp = -1;
    for (int i = m.count_unknowns - 1; i >= 0 && xp < 0; --i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind == KIND_PURE_PHASE && u->p != nullptr && u->p->name != nullptr &&
          compare_nocase(*u->p->name, *comp.phase_name) == 0)
        xp = i;
    }
    if (xp < 0) continue;
    for (const elt_list& entry : comp.formula_totals) {
      if (entry.elt == nullptr) break;
      const master* mst = entry.elt->primary;
      if (mst == nullptr || mst->s == nullptr || mst->s->species_type != 5) continue;
      keep_sites_with_phase(e, mst, entry.coef, xp, site->index, comp.phase_proportion, "exchanger",
                            *comp.phase_name);
    }
  }
  return 1;
}

}  // namespace kaldera
