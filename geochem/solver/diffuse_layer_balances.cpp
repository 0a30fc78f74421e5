// Diffuse layers in reaction calculations: the system's totals hold the layers too, so the
// balances count each solute in bulk water and layers, the oxygen balance counts the water
// of the layers, and the balance rows move with the water mass and with the potential that
// sets the layer excesses.
#include <cstddef>

#include "geochem/core/engine.h"
#include "geochem/solver/model_lists.h"
#include "geochem/solver/surface_model.h"

namespace kaldera {

namespace {

bool layers_in_balances(const Engine& e) {
  const ModelState& m = e.solver.model;
  return m.diffuse_layer_in_model != 0 && m.use_surface != nullptr && m.arena.layer_charges > 0 &&
         e.settings.calculation_state >= 5;
}

// Index of the charge record of a plane-0 unknown in the surface in use, -1 when foreign.
int charge_record(const ModelState& m, const unknown* u) {
  if (m.use_surface == nullptr || u->surface_charge == nullptr) return -1;
  const std::ptrdiff_t k = u->surface_charge - m.use_surface->charge.data();
  if (k < 0 || k >= static_cast<std::ptrdiff_t>(m.use_surface->charge.size())) return -1;
  return static_cast<int>(k);
}

}  // namespace

bool diffuse_layer_sources(const Engine& e, const species* s, int si, int* source, int* gamma) {
  if (!layers_in_balances(e) || (s->species_type != 0 && s->species_type != 1)) return false;
  const ModelArena& a = e.solver.model.arena;
  *source = a.off_total_g + si;
  *gamma = a.off_dg_total_g + si;
  return true;
}

int diffuse_layer_water_sums(Engine& e) {
  ModelState& m = e.solver.model;
  if (!layers_in_balances(e) || m.oxygen_unknown < 0) return 1;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_SURFACE_CHARGE_0) continue;
    const int k = charge_record(m, u);
    if (k < 0 || k >= m.arena.layer_charges) continue;
    add_mass_sum(m, m.arena.off_layer_water + k, m.oxygen_unknown, 1.0 / m.gfw_water);
  }
  return 1;
}

int diffuse_layer_reaction_jacobian_terms(Engine& e, const balance_term& t) {
  ModelState& m = e.solver.model;
  if (!layers_in_balances(e)) return 1;
  const ModelArena& a = m.arena;
  const int nc = a.layer_charges;
  const int row = t.unknown;
  const int kind = m.unknowns[static_cast<std::size_t>(row)]->kind;
  if (t.source >= a.off_total_g && t.source < a.off_total_g + a.species_count) {
    if (kind != KIND_MASS_BALANCE && kind != KIND_HYDROGEN && kind != KIND_OXYGEN) return 1;
    const int si = t.source - a.off_total_g;
    int g = 0;
    for (int i = 0; i < m.count_unknowns && g < nc; ++i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind != KIND_SURFACE_CHARGE_0) continue;
      if (m.oxygen_unknown >= 0)
        add_jacobian_sum(m, a.off_dh2o_moles + si * nc + g, row, m.oxygen_unknown, t.coef);
      add_jacobian_sum(m, a.off_dx_moles + si * nc + g, row, i, t.coef);
      ++g;
    }
    return 1;
  }
  // A layer charge in its plane-0 row: the bulk-concentration part of the layer does not
  // grow with the bulk water.
  if (t.source >= a.off_g_moles && t.source < a.off_dg_g_moles && kind == KIND_SURFACE_CHARGE_0 &&
      m.oxygen_unknown >= 0)
    add_jacobian_sum(m, a.off_dh2o_moles + (t.source - a.off_g_moles), row, m.oxygen_unknown,
                     t.coef);
  return 1;
}

}  // namespace kaldera
