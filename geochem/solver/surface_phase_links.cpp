// Surfaces sized by a pure phase: the sites are a fixed number of moles per mole of the
// phase and the charged surface's area is its specific area per mole times the phase's
// moles, so as the phase dissolves or grows its step moves the sites, their elements and
// the area with it.
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/exchange_model.h"
#include "geochem/solver/model_lists.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// The pure-phase unknown of the named phase, searched from the last unknown backwards.
int pure_phase_unknown(const ModelState& m, const std::string* name) {
  if (name == nullptr) return -1;
  for (int i = m.count_unknowns - 1; i >= 0; --i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_PURE_PHASE) continue;
    const std::string* own = u->pure != nullptr ? u->pure->name : u->description;
    if (own != nullptr && compare_nocase(*own, *name) == 0) return i;
    if (u->p != nullptr && u->p->name != nullptr && compare_nocase(*u->p->name, *name) == 0)
      return i;
  }
  return -1;
}

}  // namespace

int link_surface_unknowns_to_phases(Engine& e) {
  ModelState& m = e.solver.model;
  const surface* surf = m.use_surface;
  if (surf == nullptr || surf->related_phases == 0 || m.first_pure_phase_unknown < 0) return 1;
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind == KIND_SURFACE_SITES) {
      const surface_component* comp = u->surface_comp;
      if (comp == nullptr || comp->phase_name == nullptr) continue;
      const int p = pure_phase_unknown(m, comp->phase_name);
      if (p < 0) continue;
      u->phase_unknown = m.unknowns[static_cast<std::size_t>(p)].get();
      m.moles[static_cast<std::size_t>(i)] =
          m.moles[static_cast<std::size_t>(p)] * comp->phase_proportion;
    } else if (u->kind == KIND_SURFACE_CHARGE_0 && i > 0) {
      const unknown* before = m.unknowns[static_cast<std::size_t>(i - 1)].get();
      if (before->surface_comp == nullptr || before->surface_comp->phase_name == nullptr) continue;
      const surface_component* comp = u->surface_comp;
      if (comp == nullptr) continue;
      const int p = pure_phase_unknown(m, comp->phase_name);
      if (p < 0) continue;
      u->phase_unknown = m.unknowns[static_cast<std::size_t>(p)].get();
      u->related_moles = m.moles[static_cast<std::size_t>(p)] * comp->phase_proportion;
    }
  }
  return 1;
}

int surface_phase_link_equations(Engine& e) {
  ModelState& m = e.solver.model;
  const surface* in_use = m.use_surface;
  if (in_use == nullptr || e.settings.use.surface_in == 0) return 1;
  if (find_surface(e, in_use->user_number, nullptr) == nullptr) {
    input_error(e, korva::cformat("Surface %d not found.", in_use->user_number));
    return 1;
  }
  if (in_use->related_phases == 0) return 1;
  for (const surface_component& comp : in_use->components) {
    if (comp.phase_name == nullptr) continue;
    int xs = -1;
    for (int i = m.count_unknowns - 1; i >= 0 && xs < 0; --i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind == KIND_SURFACE_SITES && !u->masters.empty() && u->masters[0] == comp.master_ptr)
        xs = i;
    }
    if (xs < 0) {
      const std::string name = comp.master_ptr != nullptr && comp.master_ptr->s != nullptr
                                   ? *comp.master_ptr->s->name
                                   : *comp.formula;
      input_error(e, "Did not find unknown for master surface species " + name);
      continue;
    }
    const int xp = pure_phase_unknown(m, comp.phase_name);
    if (xp < 0) continue;
    const double prop = comp.phase_proportion;
    // The sites' own formula moves with the phase; a CD-MUSIC surface counts the whole
    // component formula.
    e.work.elts.count = 0;
    const master* site = m.unknowns[static_cast<std::size_t>(xs)]->masters[0];
    if (in_use->type == 3) {
      elt_list_add_scaled(e, comp.formula_totals, 1.0);
    } else if (site != nullptr && site->s != nullptr && site->s->name != nullptr) {
      e.parser.parenthesis_depth = 0;
      cursor c{*site->s->name, 0};
      get_elts_in_species(e, c, 1.0);
    }
    phase_link_columns(e, formula_hydrogen_rewritten(e, elt_list_copy_combined(e)), comp.formula_z,
                       xp, xs, prop, 6, "surface", "surface", *comp.phase_name);
  }
  return 1;
}

}  // namespace kaldera
