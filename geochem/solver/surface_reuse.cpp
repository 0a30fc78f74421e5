// A model with a surface is reused while the next calculation's surface has the same type,
// layer mode, sites and charged surfaces: its unknowns then take the new surface's records
// and amounts instead of being built again, as every coupled cell of a column needs.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/strings.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/surface_model.h"

namespace kaldera {

namespace {

// The surface the next calculation uses, as the preparation will copy it.
const surface* next_surface(Engine& e) {
  // With no surface in the calculation the result is null, and surface_signature_matches then
  // accepts only a signature that also had none.
  if (e.settings.use.surface_in == 0) return nullptr;
  if (e.settings.calculation_state >= 5) return surface_in_use(e);
  return e.solver.model.use_surface;
}

}  // namespace

// Copies the identity of the model's surface into strings, so the later comparison does not need
// the old surface to exist any more.
int save_surface_signature(Engine& e) {
  ModelState& m = e.solver.model;
  model_signature& sig = m.signature;
  const surface* s = e.settings.use.surface_in != 0 ? m.use_surface : nullptr;
  sig.had_surface = s != nullptr;
  // Cleared before the early return, so a model without a surface keeps no names of an earlier
  // one.
  sig.surface_formulas.clear();
  sig.surface_charge_names.clear();
  if (s == nullptr) return 1;
  sig.surface_type = s->type;
  sig.surface_dl_type = s->dl_type;
  // A component without a formula still adds an empty string, which keeps index k of the signature
  // on component k.
  for (const surface_component& c : s->components)
    sig.surface_formulas.push_back(c.formula != nullptr ? *c.formula : std::string());
  for (const surface_charge_data& c : s->charge)
    sig.surface_charge_names.push_back(c.name != nullptr ? *c.name : std::string());
  return 1;
}

// The comparison goes by position: the same formulas in another order do not match, because
// refresh_surface_unknowns hands out the records by position too.
bool surface_signature_matches(Engine& e) {
  const model_signature& sig = e.solver.model.signature;
  const surface* s = next_surface(e);
  if (s == nullptr) return !sig.had_surface;
  // The sizes are compared first because the loops below index the signature's lists with the
  // surface's own counters.
  if (!sig.had_surface || s->type != sig.surface_type || s->dl_type != sig.surface_dl_type ||
      s->components.size() != sig.surface_formulas.size() ||
      s->charge.size() != sig.surface_charge_names.size())
    return false;
  for (std::size_t k = 0; k < s->components.size(); ++k) {
    const shared_text f = s->components[k].formula;
    if ((f != nullptr ? *f : std::string()) != sig.surface_formulas[k]) return false;
  }
  for (std::size_t k = 0; k < s->charge.size(); ++k) {
    const shared_text n = s->charge[k].name;
    if ((n != nullptr ? *n : std::string()) != sig.surface_charge_names[k]) return false;
  }
  return true;
}

// Walks the surface unknowns in model order and gives each the next record of the new surface.
// This pairs them rightly only if the signature matched beforehand.
int refresh_surface_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  check_surface_in_use(e);
  surface* surf = m.use_surface;
  if (surf == nullptr || m.first_surface_unknown < 0) return 1;
  std::size_t comp = 0, charge = 0;
  for (int i = m.first_surface_unknown; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind < KIND_SURFACE_SITES || u->kind > KIND_SURFACE_CHARGE_2) break;
    const unknown* before = i > 0 ? m.unknowns[static_cast<std::size_t>(i - 1)].get() : nullptr;
    if (u->kind == KIND_SURFACE_SITES) {
      if (comp >= surf->components.size()) break;
      surface_component& c = surf->components[comp++];
      u->surface_comp = &c;
      // Such a component's amount comes from its own totals: the element whose name equals the
      // unknown's description, ignoring case. Without a match the old amount stays.
      if (c.rate_name != nullptr && u->description != nullptr) {
        for (const elt_list& q : c.totals) {
          if (q.elt == nullptr) break;
          if (q.elt->name != nullptr && compare_nocase(*q.elt->name, *u->description) == 0)
            m.moles[static_cast<std::size_t>(i)] = q.coef;
        }
      }
      continue;
    }
    surface_charge_data* sc = nullptr;
    if (u->kind == KIND_SURFACE_CHARGE_0) {
      if (charge >= surf->charge.size()) break;
      sc = &surf->charge[charge++];
      u->surface_comp = before != nullptr ? before->surface_comp : nullptr;
    } else {
      // The further charge planes use up no record. They take the one set on the unknown just
      // before, so planes 0, 1 and 2 in a row share one record, and the walk must go upwards.
      sc = before != nullptr ? before->surface_charge : nullptr;
    }
    u->surface_charge = sc;
    u->related_moles = sc != nullptr ? sc->grams : 0.0;
    u->diffuse_layer_water = sc != nullptr ? sc->mass_water : 0.0;
  }
  link_surface_unknowns_to_phases(e);
  return 1;
}

}  // namespace kaldera
