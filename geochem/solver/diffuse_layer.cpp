// The diffuse layers of a charged surface: the water they hold, the Donnan approximation (one
// average potential per layer) and the integration of the Gouy-Chapman layer, each giving
// per ionic charge the excess g of a solute in the layer per unit of its bulk amount.
#include <algorithm>
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

const double ln10 = std::log(10.0);

// The callers multiply this by the area and sinh(y) and divide by faraday_constant to get sigma,
// the charge to be balanced. At 298.15 K and ionic strength 0.1 it is sqrt(4.6232326186e-5 *
// 298.15 * 0.1), about 0.0371.
double donnan_factor(const ModelState& m) {
  return std::sqrt(4.6232326186e-5 * m.tk * m.ionic_strength);
}

// An unknown without a species reads as 0.0, which the callers turn into y = 0, sigma = 0 and x_d
// = 1, so such a plane acts as uncharged.
double plane_la(const ModelState& m, int i) {
  const int s = m.variable_species[static_cast<std::size_t>(i)];
  return s >= 0 ? m.arena.la()[s] : 0.0;
}

double area_of(const surface_charge_data* sc) {
  return sc->specific_area * sc->grams;
}

// Positions of the plane-0 charge unknowns, in model order.
template <class F>
void for_each_plane0(ModelState& m, F&& f) {
  // k counts the plane-0 unknowns that have a charge record and serves as the charge index of
  // g_index. calc_diffuse_layer_moles reads the same slots with k as an index into
  // use_surface->charge, so the two orders must agree.
  int k = 0;
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_SURFACE_CHARGE_0 || u->surface_charge == nullptr) continue;
    f(i, k, u);
    ++k;
  }
}

bool solute(int type) {
  return type == 0 || type == 1;
}

// Links species s to entry j of charged surface k.
void link_entry(DiffuseLayerState& l, int s, int k, int j) {
  // One row per species, one column per charge: with charge_count 2, species 7 on charge 1 is slot
  // 15. The amounts are zeroed because they belong to the former link; calc_diffuse_layer_moles
  // fills them again.
  const std::size_t at = static_cast<std::size_t>(s * l.charge_count + k);
  if (at >= l.g_index.size()) return;
  l.g_index[at] = j;
  l.g_moles[at] = 0.0;
  l.dg_g_moles[at] = 0.0;
}

// Runs once per charge group, so each call scans the whole model species list. A charge within
// g_tolerance counts as the same, the same test that formed the groups; g_tolerance therefore has
// to be set before either step.
void link_species_of_charge(Engine& e, int k, int j, double z) {
  ModelState& m = e.solver.model;
  for (const model_species_props& p : m.model_species)
    if (solute(p.type) && std::fabs(p.z - z) < m.layer.g_tolerance) link_entry(m.layer, p.s, k, j);
}

// The charge groups: (0, 0) first, then every distinct solute charge in model order.
void build_charge_groups(Engine& e) {
  // Equivalents are signed: 0.1 mol of charge +1, 0.1 mol of charge -1 and 0.05 mol of charge +2
  // give the groups 0 (0), +1 (0.1), -1 (-0.1) and +2 (0.1). Neutral solutes fall into group 0 and
  // add nothing to it, which lets calc_psi_avg start its sum at group 1.
  ModelState& m = e.solver.model;
  DiffuseLayerState& l = m.layer;
  l.group_charge.assign(1, 0.0);
  l.group_equivalents.assign(1, 0.0);
  for (const model_species_props& p : m.model_species) {
    if (!solute(p.type)) continue;
    const double eq = p.z * m.arena.moles()[p.s];
    std::size_t j = 0;
    while (j < l.group_charge.size() && std::fabs(l.group_charge[j] - p.z) >= l.g_tolerance) ++j;
    if (j < l.group_charge.size()) {
      l.group_equivalents[j] += eq;
    } else {
      l.group_charge.push_back(p.z);
      l.group_equivalents.push_back(eq);
    }
  }
}

// Recomputes the equivalents from the current moles but keeps the groups and their order, since
// entry j of each charge's g list stands for group j. A solute is added to the first group that
// matches, then the search stops, so that it is not counted twice.
void refresh_charge_groups(Engine& e) {
  ModelState& m = e.solver.model;
  DiffuseLayerState& l = m.layer;
  std::fill(l.group_equivalents.begin(), l.group_equivalents.end(), 0.0);
  for (const model_species_props& p : m.model_species) {
    if (!solute(p.type)) continue;
    for (std::size_t j = 0; j < l.group_charge.size(); ++j) {
      if (std::fabs(l.group_charge[j] - p.z) < l.g_tolerance) {
        l.group_equivalents[j] += p.z * m.arena.moles()[p.s];
        break;
      }
    }
  }
}

// Strict comparisons on both sides: a neutral solute, or a surface with sigma exactly 0, gives no
// co-ion.
bool co_ion(double z, double sigma) {
  return (z < 0.0 && sigma < 0.0) || (z > 0.0 && sigma > 0.0);
}

// A g value is settled when it moved by at most the tolerance (relative above 1).
bool g_settled(double g, double old, double tol) {
  // The division is reached only with |g| >= 1, so never with a zero g. A move from 199.9 to 200
  // counts as 0.0005. A NaN fails both comparisons and so counts as not settled.
  if (std::fabs(g) < 1.0) return std::fabs(g - old) <= tol;
  return std::fabs((g - old) / g) <= tol;
}

// Cuts the master species name at "_psi", so a name such as Hfo_psi prints as Hfo. Without a
// master species the result is an empty string, which the debug output can still print.
std::string surface_name_of_psi(const unknown* u) {
  std::string name;
  if (!u->masters.empty() && u->masters[0] != nullptr && u->masters[0]->s != nullptr)
    name = name_of(u->masters[0]->s->name);
  const std::size_t at = name.find("_psi");
  if (at != std::string::npos) name.erase(at);
  return name;
}

void debug_g_list(Engine& e, const surface_charge_data* sc) {
  for (const surface_diff_layer& g : sc->g)
    emit_message(e, msg_output, korva::cformat("\t%12f\t%12.4e\t%12.4e\n", g.charge, g.g, g.dg));
}

// The throw keeps the noreturn promise even when report_error comes back. The code carried by
// EngineFatal is the input error count, or 1 when that count is not positive, so it is never zero.
[[noreturn]] void fatal(Engine& e, const std::string& text) {
  report_error(e, text, 1);
  throw EngineFatal{e.messages.input_error_count > 0 ? e.messages.input_error_count : 1};
}

// The limits keep the power within a usable range. The upper one joins smoothly, as 10^3 is 1000;
// below 1e-40 the value drops to exactly zero.
double clipped_molality(double lm) {
  if (lm < -40.0) return 0.0;
  if (lm > 3.0) return 1000.0;
  return std::pow(10.0, lm);
}

}  // namespace

// ------------------------------------------------------------------ layer entries

int allocate_diffuse_layer_entries(Engine& e) {
  // Every per-charge array has species count times charge count slots, laid out as in link_entry.
  // An index of -1 means the species has no entry in that charge's g list, and the readers then
  // take g as 0. Without a surface these arrays are empty, while the two per-species totals keep
  // their full size.
  ModelState& m = e.solver.model;
  DiffuseLayerState& l = m.layer;
  const int nc = m.use_surface != nullptr ? static_cast<int>(m.use_surface->charge.size()) : 0;
  const std::size_t n = e.db.species_list.size() * static_cast<std::size_t>(nc);
  l.charge_count = nc;
  l.g_index.assign(n, -1);
  l.g_moles.assign(n, 0.0);
  l.dg_g_moles.assign(n, 0.0);
  l.dx_moles.assign(n, 0.0);
  l.dh2o_moles.assign(n, 0.0);
  l.drelated_moles.assign(n, 0.0);
  l.total_g_moles.assign(e.db.species_list.size(), 0.0);
  l.dg_total_g.assign(e.db.species_list.size(), 0.0);
  return 1;
}

namespace {
// Reallocates only when the number of charges or of species has changed, because allocation wipes
// the links to the g lists. The check looks at sizes alone, so links survive between iterations on
// the same model and are renewed by the functions that compute g.
void ensure_layer_entries(Engine& e) {
  const ModelState& m = e.solver.model;
  const std::size_t nc = m.use_surface != nullptr ? m.use_surface->charge.size() : 0;
  if (static_cast<std::size_t>(m.layer.charge_count) != nc ||
      m.layer.total_g_moles.size() != e.db.species_list.size())
    allocate_diffuse_layer_entries(e);
}
}  // namespace

// ------------------------------------------------------------------ layer water

bool diffuse_layer_follows_phases(const Engine& e) {
  // All three conditions are needed: a diffuse layer in the model, a surface in use, and that
  // surface tied to phases, whose amounts then change the area that holds the layer.
  const ModelState& m = e.solver.model;
  return m.diffuse_layer_in_model != 0 && m.use_surface != nullptr &&
         m.use_surface->related_phases != 0;
}

int donnan_layer_thickness(Engine& e) {
  // Sets the layer water of each charge, either from a fixed thickness or from a number of Debye
  // lengths, and then closes the water balance between layers and free solution. The pore is
  // treated as a cylinder whose wall is the total surface area, so a layer of thickness t in
  // radius r takes the fraction 1 - (1 - t/r)^2 of the water.
  ModelState& m = e.solver.model;
  surface* surf = m.use_surface;
  if (surf == nullptr) return 1;
  double area = 0.0;
  for_each_plane0(m, [&](int, int, unknown* u) { area += area_of(u->surface_charge); });
  const double limit = surf->ddl_limit;
  // Solves 1 - (1 - cut)^2 = limit for cut, the largest share of the pore radius the layer may
  // take. A limit of 0.8 gives 1 - sqrt(0.2), about 0.553.
  const double cut = 1.0 - std::sqrt(1.0 - limit);
  // With no Debye lengths given the thickness is an input: water is area times thickness times
  // 1000, so 600 m2 at 1e-8 m hold 0.006 kg. ddl_limit is not applied in this branch.
  if (surf->debye_lengths <= 0.0) {
    m.mass_water_surfaces = 0.0;
    for_each_plane0(m, [&](int, int, unknown* u) {
      surface_charge_data* sc = u->surface_charge;
      sc->mass_water = area_of(sc) * surf->thickness * 1000.0;
      u->diffuse_layer_water = sc->mass_water;
      m.mass_water_surfaces += sc->mass_water;
    });
  } else {
    // The thickness follows the ionic strength by its inverse square root: four times the ionic
    // strength halves it. It is stored in the surface, so later steps and calc_diffuse_layer_moles
    // see the updated value.
    surf->thickness = surf->debye_lengths * std::sqrt(5.7790407733e-9 * m.tk /
                                                      (18621991084.5 * m.ionic_strength * 1000.0));
    if (area <= 0.0) {
      // No area holds no layer: nothing to divide the pore water by.
      m.mass_water_surfaces = 0.0;
    } else if (surf->type == 3) {
      // Here the free water w is given and the pore radius is the unknown. The core of radius r -
      // t must hold w while the wall has the total area, which leads to r^2 + b r + t^2 = 0; the
      // larger root is taken, since the smaller one lies below t.
      const double w = m.use_solution != nullptr ? m.use_solution->mass_water : m.mass_water_aq;
      const double t = surf->thickness;
      const double b = -2.0 * (w / (1000.0 * area) + t);
      const double r = (std::sqrt(b * b - 4.0 * t * t) - b) / 2.0;
      if (t <= cut * r) {
        // Layer water is the full cylinder less the core. With w = 1, area = 1000 and t = 1e-6, b
        // is -4e-6 and r about 3.73e-6, so the layers hold (3.73 / 2.73)^2 - 1, about 0.87 kg.
        m.mass_water_surfaces = (r * r / ((r - t) * (r - t)) - 1.0) * w;
      } else {
        // The layer would exceed its share, so its water is set to make up exactly the fraction
        // limit of the total: w = 1 with limit 0.8 gives 4 kg of 5. The thickness is then
        // recomputed from that total, to agree with the water.
        m.mass_water_surfaces = limit * w / (1.0 - limit);
        surf->thickness = cut * 0.002 * (w + m.mass_water_surfaces) / area;
      }
    } else {
      // In this branch the total water is given, so the radius follows directly as twice the pore
      // volume over the area. One kilogram on 1000 m2 gives r = 2e-6; a thickness of 2e-7 then
      // takes f = 1 - 0.9^2 = 0.19 of the water.
      const double r = 0.002 * m.mass_water_bulk / area;
      const double t_max = cut * r;
      double f = limit;
      if (surf->thickness <= t_max) {
        f = 1.0 - (r - surf->thickness) * (r - surf->thickness) / (r * r);
      } else {
        surf->thickness = t_max;
      }
      // Damps the change of layer water as the g iterations go on, because thickness, ionic
      // strength and water depend on one another and may oscillate. In iteration 7 an old 0.1 and
      // a new 0.2 give 0.15; from iteration 11 on only a fifth of the step is taken.
      const int gi = m.layer.g_iterations;
      const double w = gi <= 5 ? 1.0 : (gi <= 10 ? 0.5 : 0.2);
      m.mass_water_surfaces = (1.0 - w) * m.mass_water_surfaces + w * f * m.mass_water_bulk;
    }
    // The common water is shared out by area. The unknown keeps a copy of its charge's value, so
    // both must be set together.
    for_each_plane0(m, [&](int, int, unknown* u) {
      surface_charge_data* sc = u->surface_charge;
      sc->mass_water = area > 0.0 ? area_of(sc) * m.mass_water_surfaces / area : 0.0;
      u->diffuse_layer_water = sc->mass_water;
    });
  }
  // Decides which amount gives way. For type 3, or while calculation_state is below 4, the free
  // water is held and the total grows by the layers; otherwise the total is held and the layers
  // take their water out of the free solution.
  if (surf->type == 3 || e.settings.calculation_state < 4) {
    m.mass_water_bulk = m.mass_water_surfaces + m.mass_water_aq;
  } else {
    m.mass_water_aq = m.mass_water_bulk - m.mass_water_surfaces;
  }
  return 1;
}

// ------------------------------------------------------------------ Donnan layer

double calc_psi_avg(Engine& e, double sigma, double ratio, int cd_music) {
  // Newton iteration for the dimensionless average potential p at which the ions of the layer
  // cancel sigma: sigma + sum of ratio * equivalents * exp(-z p) = 0. With ratio 0.5, 0.1
  // equivalents each of charges +1 and -1 and sigma 0.05 this becomes sinh p = 0.5, so p is about
  // 0.481. The equivalents must be current, hence the refresh_charge_groups call in
  // donnan_all_surfaces before it.
  ModelState& m = e.solver.model;
  const DiffuseLayerState& l = m.layer;
  // A layer without water (its area gone with a dissolved phase) holds no ions at any
  // potential.
  if (sigma == 0.0 || (cd_music == 0 && ratio == 0.0)) return 0.0;
  const int oci = m.use_surface != nullptr ? m.use_surface->only_counter_ions : 0;
  // The starting value has the sign of sigma, and both logarithms have an argument of at least 1
  // for a positive ionic strength. A value that is not finite is replaced by 0, from which the
  // iteration can still start.
  double p = sigma > 0.0 ? 0.5 * std::log(1.0 + sigma * ratio / m.ionic_strength)
                         : -0.5 * std::log(1.0 - sigma * ratio / m.ionic_strength);
  if (!std::isfinite(p)) p = 0.0;
  int iter = 0;
  double delta = 0.0;
  do {
    if (++iter > 50) fatal(e, "\nToo many iterations for surface in subroutine calc_psi_avg.\n");
    double f = sigma;
    double fp = 0.0;
    for (std::size_t j = 1; j < l.group_charge.size(); ++j) {
      const double z = l.group_charge[j];
      // With cd_music set the water ratio is left out of the ion terms, in line with the g of that
      // type, which is exp(-z p) - 1 without the ratio. With only_counter_ions the co-ions are
      // dropped from the balance altogether.
      double ej = (cd_music != 0 ? 1.0 : ratio) * std::exp(-z * p);
      if (oci != 0 && co_ion(z, sigma)) ej = 0.0;
      f += ej * l.group_equivalents[j];
      fp -= ej * l.group_equivalents[j] * z;
    }
    // Each term of fp is minus a product of positive factors, as z times the signed equivalents is
    // z^2 times moles. So f falls steadily with p and has one root at most; fp is zero only when
    // no ion contributes.
    delta = -f / fp;
    // This test has to come before the clamp, which would turn an infinite step into 1 and let the
    // loop run on with a meaningless potential.
    if (!std::isfinite(delta))
      fatal(e, korva::cformat("Donnan potential of a layer with charge %e has no finite solution; "
                              "the solution holds no ions to balance it.",
                              sigma));
    // A step of at most 1 in p keeps exp(-z p) from overflowing when the start is far from the
    // root.
    delta = std::clamp(delta, -1.0, 1.0);
    p += delta;
    // A potential within g_tolerance of zero is set to exactly zero, and the loop condition takes
    // that as the end.
    if (std::fabs(p) < l.g_tolerance) p = 0.0;
  } while (std::fabs(delta) > 1e-12 && p != 0.0);
  if (e.settings.knobs.debug_diffuse_layer != 0)
    emit_message(e, msg_output,
                 korva::cformat("iter in calc_psi_avg = %d. g(+1) = %8f. surface charge = %8f.\n",
                                iter, std::exp(-p), sigma));
  return p;
}

namespace {

// Start values for the CD-MUSIC type: every charge group gets an entry with g = 0 and dg = -z, and
// the solutes are linked to it. The tolerance is set first because grouping and linking both
// compare charges with it.
int donnan_initial_g_cd_music(Engine& e) {
  ModelState& m = e.solver.model;
  DiffuseLayerState& l = m.layer;
  l.g_tolerance = e.settings.knobs.convergence_tolerance < 1e-8 ? 1e-10 : 1e-9;
  build_charge_groups(e);
  for_each_plane0(m, [&](int i, int k, unknown* u) {
    surface_charge_data* sc = u->surface_charge;
    sc->g.assign(l.group_charge.size(), surface_diff_layer{});
    sc->count_g = static_cast<int>(l.group_charge.size());
    for (std::size_t j = 0; j < l.group_charge.size(); ++j) {
      sc->g[j].charge = l.group_charge[j];
      sc->g[j].g = 0.0;
      sc->g[j].dg = -l.group_charge[j];
      link_species_of_charge(e, k, static_cast<int>(j), l.group_charge[j]);
    }
    if (e.settings.knobs.debug_diffuse_layer != 0) {
      const int i2 = std::min(i + 2, m.count_unknowns - 1);
      const unknown* u2 = m.unknowns[static_cast<std::size_t>(i2)].get();
      const double psi = plane_la(m, i) * ln10 * 0.0083147 * m.tk / 96.4935;
      emit_message(
          e, msg_output,
          korva::cformat("\nDonnan all on %s (%d): charge, \tg, \tdg, Psi_surface = %8f V. \n",
                         name_of(u2->description).c_str(), k, psi));
      debug_g_list(e, sc);
    }
  });
  return 1;
}

int donnan_all_surfaces_cd_music(Engine& e) {
  ModelState& m = e.solver.model;
  DiffuseLayerState& l = m.layer;
  const double tol = e.settings.knobs.convergence_tolerance;
  int converged = 1;
  for_each_plane0(m, [&](int i, int k, unknown* u) {
    surface_charge_data* sc = u->surface_charge;
    if (e.settings.knobs.debug_diffuse_layer != 0)
      emit_message(e, msg_output, korva::cformat("Calc_all_g, X[%d]\n", i));
    refresh_charge_groups(e);
    // Plane 2 lies two unknowns after plane 0; the min keeps the index within the model when fewer
    // unknowns follow.
    const int i2 = std::min(i + 2, m.count_unknowns - 1);
    // Plane potentials of CD-MUSIC carry -F psi / (RT ln 10): the layer's Gouy-Chapman
    // charge at psi_2 is -sigma here, as the surface's is at psi_0 of the default type.
    const double y = -0.5 * ln10 * plane_la(m, i2);
    const double sigma = area_of(sc) * donnan_factor(m) * std::sinh(y) / faraday_constant;
    const double ratio = m.mass_water_aq > 0.0 ? sc->mass_water / m.mass_water_aq : 0.0;
    const double p = calc_psi_avg(e, sigma, ratio, 1);
    if (sc->g.size() < l.group_charge.size()) sc->g.resize(l.group_charge.size());
    sc->count_g = static_cast<int>(l.group_charge.size());
    for (std::size_t j = 0; j < l.group_charge.size(); ++j) {
      const double z = l.group_charge[j];
      double g = std::exp(-z * p) - 1.0;
      // The layer amount computed later is (water ratio + g) times the bulk moles. Holding g a
      // hair above -ratio keeps that amount from going negative for strongly repelled ions.
      if (g < -ratio) g = -ratio + 1e-5 * l.g_tolerance;
      if (!g_settled(g, sc->g[j].g, tol)) converged = 0;
      sc->g[j].charge = z;
      sc->g[j].g = g;
      link_species_of_charge(e, k, static_cast<int>(j), z);
    }
    if (e.settings.knobs.debug_diffuse_layer != 0) {
      const unknown* u2 = m.unknowns[static_cast<std::size_t>(i2)].get();
      const double psi = plane_la(m, i) * ln10 * 0.0083147 * m.tk / 96.4935;
      emit_message(
          e, msg_output,
          korva::cformat("\nDonnan all on %s (%d): charge, \tg, \tdg, Psi_surface = %8f V. \n",
                         name_of(u2->description).c_str(), k, psi));
      debug_g_list(e, sc);
    }
  });
  return converged;
}

}  // namespace

// Gives the iteration its start: charge groups, one g list per charge and the species links, with
// g still at or near zero. It has to run before donnan_all_surfaces, which compares its new g with
// the values left here.
int donnan_initial_g(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.use_surface == nullptr) return 1;
  ensure_layer_entries(e);
  if (m.use_surface->type == 3) return donnan_initial_g_cd_music(e);
  DiffuseLayerState& l = m.layer;
  l.g_tolerance = e.settings.knobs.convergence_tolerance < 1e-8 ? 1e-13 : 1e-9;
  build_charge_groups(e);
  const int oci = m.use_surface->only_counter_ions;
  for_each_plane0(m, [&](int i, int k, unknown* u) {
    surface_charge_data* sc = u->surface_charge;
    const double area = area_of(sc);
    // For this type la carries F psi / (2 RT ln 10), so y is half the dimensionless surface
    // potential, the argument of the sinh in the Gouy-Chapman charge.
    const double y = plane_la(m, i) * ln10;
    const double ratio = m.mass_water_aq > 0.0 ? sc->mass_water / m.mass_water_aq : 0.0;
    const double sigma = area * donnan_factor(m) * std::sinh(y) / faraday_constant;
    sc->g.assign(l.group_charge.size(), surface_diff_layer{});
    sc->count_g = static_cast<int>(l.group_charge.size());
    for (std::size_t j = 0; j < l.group_charge.size(); ++j) {
      const double z = l.group_charge[j];
      surface_diff_layer& g = sc->g[j];
      g.charge = z;
      // With only_counter_ions a co-ion starts at g = -ratio, which cancels the share it would get
      // from the layer water, so the layer holds none of it. All others start without an excess.
      g.g = (oci != 0 && co_ion(z, sigma)) ? -ratio : 0.0;
      // With no excess yet the derivative starts at -z. Otherwise it is the slope of sigma with y,
      // which turns sinh into cosh, spread over the equivalents of the group.
      g.dg = g.g == 0.0 ? -z
                        : std::cosh(y) * (-area * donnan_factor(m)) /
                              (l.group_equivalents[j] * faraday_constant);
      link_species_of_charge(e, k, static_cast<int>(j), z);
    }
    if (e.settings.knobs.debug_diffuse_layer != 0) {
      const double psi = plane_la(m, i) * 2.0 * ln10 * 0.0083147 * m.tk / 96.4935;
      emit_message(
          e, msg_output,
          korva::cformat("\nDonnan init on %s : charge, \tg, \tdg, Psi_surface = %8f V. \n",
                         surface_name_of_psi(u).c_str(), psi));
      debug_g_list(e, sc);
    }
  });
  return 1;
}

// One pass of the Donnan iteration: it turns each surface potential into a charge, the charge into
// an average layer potential, and that into g and dg for every charge group. It returns 1 only
// when no g moved by more than the tolerance since the last pass, so the caller can repeat it
// until then.
int donnan_all_surfaces(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.use_surface == nullptr) return 1;
  ensure_layer_entries(e);
  if (m.use_surface->type == 3) return donnan_all_surfaces_cd_music(e);
  DiffuseLayerState& l = m.layer;
  if (l.group_charge.empty()) build_charge_groups(e);
  const double tol = e.settings.knobs.convergence_tolerance;
  const int oci = m.use_surface->only_counter_ions;
  int converged = 1;
  for_each_plane0(m, [&](int i, int k, unknown* u) {
    surface_charge_data* sc = u->surface_charge;
    if (e.settings.knobs.debug_diffuse_layer != 0)
      emit_message(e, msg_output, korva::cformat("Calc_all_g, X[%d]\n", i));
    refresh_charge_groups(e);
    const double area = area_of(sc);
    const double y = plane_la(m, i) * ln10;
    const double sigma = area * donnan_factor(m) * std::sinh(y) / faraday_constant;
    // A second charge at a slightly shifted y serves a numerical derivative. calc_psi_avg runs to
    // steps of 1e-12, far below the shift of 1e-5, so the difference of the two results still
    // carries digits.
    const double sigma1 = area * donnan_factor(m) * std::sinh(y + 1e-5) / faraday_constant;
    const double ratio = m.mass_water_aq > 0.0 ? sc->mass_water / m.mass_water_aq : 0.0;
    const double p = calc_psi_avg(e, sigma, ratio, 0);
    const double p1 = calc_psi_avg(e, sigma1, ratio, 0);
    if (sc->g.size() < l.group_charge.size()) sc->g.resize(l.group_charge.size());
    sc->count_g = static_cast<int>(l.group_charge.size());
    // Lowest g allowed: ratio + g stays at 0.001 * g_tolerance, a trace above zero, so that the
    // layer amount of an excluded ion is neither negative nor exactly zero.
    const double floor = -ratio + 0.001 * l.g_tolerance;
    for (std::size_t j = 0; j < l.group_charge.size(); ++j) {
      const double z = l.group_charge[j];
      // The excess over what the layer water would hold at bulk concentration. With ratio 0.02 and
      // p = 0.481, charge -1 gets 0.02 * 0.618 = 0.0124 and charge +1 gets 0.02 * (0.618 - 1) =
      // -0.0076.
      double g = ratio * (std::exp(-z * p) - 1.0);
      double g1 = ratio * (std::exp(-z * p1) - 1.0);
      if (oci != 0 && co_ion(z, sigma)) {
        g = g1 = floor;
      } else {
        if (g <= -ratio) g = floor;
        if (g1 <= -ratio) g1 = floor;
      }
      if (!g_settled(g, sc->g[j].g, tol)) converged = 0;
      sc->g[j].charge = z;
      sc->g[j].g = g;
      // Derivative with respect to y, the natural logarithm of the potential term's activity.
      // calc_diffuse_layer_moles multiplies it by the moles for the Jacobian.
      sc->g[j].dg = g == 0.0 ? -z : (g1 - g) / 1e-5;
      link_species_of_charge(e, k, static_cast<int>(j), z);
    }
    if (e.settings.knobs.debug_diffuse_layer != 0) {
      const double psi = plane_la(m, i) * 2.0 * ln10 * 0.0083147 * m.tk / 96.4935;
      emit_message(
          e, msg_output,
          korva::cformat("\nDonnan all on %s (%d): charge, \tg, \tdg, Psi_surface = %8f V. \n",
                         surface_name_of_psi(u).c_str(), k, psi));
      debug_g_list(e, sc);
    }
  });
  return converged;
}

// ------------------------------------------------------------------ integrated layer

namespace {

// The constant here is an eighth of the one in donnan_factor, so donnan_factor equals 4 * alpha *
// sqrt(ionic_strength). The two must change together, or the Donnan and the integrated layer would
// no longer agree.
double layer_alpha(const ModelState& m) {
  return std::sqrt(m.tk * 5.7790407733e-6 * 0.5);
}

// The charged solutes the integrand sums over, each with its entry of the charge's list.
void prepare_integrand(Engine& e, const surface_charge_data* sc) {
  // Caches moles and list positions so that g_function, called for every integration point, need
  // not search the species. It must run after the charge's g list has its final size, since
  // term_charge is sized from it. Neutral solutes are left out because x^0 - 1 is zero.
  ModelState& m = e.solver.model;
  DiffuseLayerState& l = m.layer;
  l.current_charge = sc;
  l.term_moles.clear();
  l.term_entry.clear();
  for (const model_species_props& p : m.model_species) {
    if (!solute(p.type) || p.z == 0.0) continue;
    int entry = -1;
    // An exact match is looked for first, so that a neighbouring charge within the tolerance
    // cannot take the place of the right entry.
    for (std::size_t j = 0; j < sc->g.size() && entry < 0; ++j)
      if (sc->g[j].charge == p.z) entry = static_cast<int>(j);
    for (std::size_t j = 0; j < sc->g.size() && entry < 0; ++j)
      if (std::fabs(sc->g[j].charge - p.z) < l.g_tolerance) entry = static_cast<int>(j);
    if (entry < 0) continue;
    l.term_moles.push_back(m.arena.moles()[p.s]);
    l.term_entry.push_back(entry);
  }
  l.term_charge.assign(sc->g.size(), 0.0);
}

// The integral of g_function from 1 to x_d, in pieces of at most one decade of x.
double integrate_layer(Engine& e, double x_d) {
  double total = 0.0;
  auto piece = [&](double a, double b) {
    const double v = qromb_midpnt(e, a, b);
    if (!std::isfinite(v))
      fatal(e, korva::cformat("Diffuse-layer integral is not finite for charge %g between x = %e "
                              "and %e.",
                              e.solver.model.layer.integrand_charge, a, b));
    total += v;
  };
  // Short ranges need no splitting. Otherwise whole decades are taken from 1 outwards, followed by
  // the rest: x_d = 0.003 gives 1 to 0.1, 0.1 to 0.01 and 0.01 to 0.003. After eight decades
  // whatever remains goes into one piece, which bounds the number of pieces at nine.
  if (x_d > 0.1 && x_d <= 10.0) {
    piece(1.0, x_d);
  } else if (x_d < 1.0) {
    double a = 1.0;
    for (int n = 1; n <= 8 && x_d <= a * 0.1; ++n) {
      piece(a, a * 0.1);
      a *= 0.1;
    }
    piece(a, x_d);
  } else {
    double a = 1.0;
    for (int n = 1; n <= 8 && x_d >= a * 10.0; ++n) {
      piece(a, a * 10.0);
      a *= 10.0;
    }
    piece(a, x_d);
  }
  return total;
}

}  // namespace

int diffuse_layer_initial_g(Engine& e) {
  // Start values for the integrated layer from a closed formula instead of the integral;
  // calc_all_g replaces them later. It also builds the g list in the order in which charges first
  // appear in the model.
  ModelState& m = e.solver.model;
  if (m.use_surface == nullptr) return 1;
  ensure_layer_entries(e);
  DiffuseLayerState& l = m.layer;
  const int oci = m.use_surface->only_counter_ions;
  for_each_plane0(m, [&](int i, int k, unknown* u) {
    surface_charge_data* sc = u->surface_charge;
    if (sc->g.empty()) sc->g.assign(1, surface_diff_layer{});
    sc->g[0] = surface_diff_layer{};
    // x_d is the Boltzmann factor exp(-F psi / RT) of a unit positive charge at the surface. With
    // la = -0.5 it is 10, so for z = 2 the term x_d^(z/2) - 1 below is 9: cations gather at a
    // negative surface.
    l.x_d = std::pow(10.0, -2.0 * plane_la(m, i));
    l.alpha = layer_alpha(m);
    int count = 1;
    for (const model_species_props& p : m.model_species) {
      if (!solute(p.type)) continue;
      int found = -1;
      for (int j = 0; j < count && found < 0; ++j)
        if (std::fabs(sc->g[static_cast<std::size_t>(j)].charge - p.z) < l.g_tolerance) found = j;
      if (found >= 0) {
        link_entry(l, p.s, k, found);
        continue;
      }
      // The list may have to grow, and growing can move its elements, so the reference is taken
      // only afterwards.
      if (sc->g.size() <= static_cast<std::size_t>(count)) sc->g.resize(count + 1);
      surface_diff_layer& g = sc->g[static_cast<std::size_t>(count)];
      g.charge = p.z;
      if (sc->grams > 0.0) {
        g.g = 2.0 * l.alpha * std::sqrt(m.ionic_strength) * (std::pow(l.x_d, p.z / 2.0) - 1.0) *
              sc->grams * sc->specific_area / faraday_constant;
        g.dg = -p.z;
        if (oci == 1 && g.g < 0.0) g.g = g.dg = 0.0;
      } else {
        g.g = 0.0;
        g.dg = -p.z;
      }
      link_entry(l, p.s, k, count);
      ++count;
    }
    // Drops entries left over from an earlier, longer list, so that the size matches the charges
    // of the present model.
    sc->g.resize(static_cast<std::size_t>(count));
    sc->count_g = count;
    if (e.settings.knobs.debug_diffuse_layer != 0) {
      emit_message(e, msg_output, korva::cformat("\nSurface component %d: charge,\tg,\tdg\n", k));
      debug_g_list(e, sc);
    }
  });
  return 1;
}

// One pass of the integrated variant: rebuild the charge list, integrate g for each charge and
// compare it with the last pass. It returns 1 only if all values have settled. The order within a
// charge matters: list, links, prepare_integrand, then x_d and alpha, as the integration reads all
// of them from the shared layer state.
int calc_all_g(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.use_surface == nullptr) return 1;
  ensure_layer_entries(e);
  DiffuseLayerState& l = m.layer;
  const double tol = e.settings.knobs.convergence_tolerance;
  l.g_tolerance = tol < 1e-8 ? 1e-10 : 1e-9;
  const int oci = m.use_surface->only_counter_ions;
  const int debug = e.settings.knobs.debug_diffuse_layer;
  int converged = 1;
  for_each_plane0(m, [&](int i, int k, unknown* u) {
    surface_charge_data* sc = u->surface_charge;
    if (debug != 0) emit_message(e, msg_output, korva::cformat("Calc_all_g, X[%d]\n", i));
    // The charges in model order; old g values stay where the same charge stood.
    if (sc->g.empty()) sc->g.assign(1, surface_diff_layer{});
    sc->g[0] = surface_diff_layer{};
    int count = 1;
    for (const model_species_props& p : m.model_species) {
      if (!solute(p.type)) continue;
      int found = -1;
      for (int j = 0; j < count && found < 0; ++j)
        if (std::fabs(sc->g[static_cast<std::size_t>(j)].charge - p.z) < l.g_tolerance) found = j;
      if (found < 0) {
        if (sc->g.size() <= static_cast<std::size_t>(count)) {
          sc->g.resize(count + 1);
          sc->g[static_cast<std::size_t>(count)].charge = p.z;
        }
        // Species may enter or leave the model between passes and shift the positions. Without
        // this check the old g of another charge would be taken as this one's previous value in
        // the convergence test.
        if (std::fabs(sc->g[static_cast<std::size_t>(count)].charge - p.z) >= l.g_tolerance) {
          // A charge new at this position: no old value to compare against.
          sc->g[static_cast<std::size_t>(count)] = surface_diff_layer{p.z, 0.0, -p.z, 0.0};
        }
        found = count++;
      }
      link_entry(l, p.s, k, found);
    }
    sc->g.resize(static_cast<std::size_t>(count));
    sc->count_g = count;
    prepare_integrand(e, sc);
    const double la = plane_la(m, i);
    l.x_d = std::pow(10.0, -2.0 * la);
    l.alpha = layer_alpha(m);
    // Starts at 1 because entry 0 belongs to the neutral solutes, which have no excess.
    for (int j = 1; j < count; ++j) {
      surface_diff_layer& entry = sc->g[static_cast<std::size_t>(j)];
      const double z = entry.charge;
      double g = 0.0;
      if (sc->grams > 0.0) {
        l.integrand_charge = z;
        // With only_counter_ions the integral is evaluated just for charges opposite in sign to
        // the potential; the others keep g = 0, and so does every charge when la is 0.
        if (oci == 0 || (la > 0.0 && z < 0.0) || (la < 0.0 && z > 0.0))
          g = integrate_layer(e, l.x_d);
      }
      if (oci == 1 && g < 0.0) g = 0.0;
      const double old = entry.g;
      if (!g_settled(g, old, tol)) {
        converged = 0;
        if (debug != 0)
          emit_message(e, msg_output,
                       korva::cformat("\t%12f\t%12.4e\t%12.4e\t%12.4e\n", z, old, g, g - old));
      }
      entry.g = g;
      double dg = 0.0;
      if (g != 0.0 && sc->grams > 0.0) {
        l.integrand_charge = z;
        // The integral's derivative with respect to its upper limit is the integrand at x_d,
        // scaled as in qromb_midpnt.
        dg = sc->grams * sc->specific_area * l.alpha * g_function(e, l.x_d) / faraday_constant;
        // Chain rule: x_d is the activity to the power -2, so a change in its natural logarithm
        // moves x_d by -2 * x_d. The sign change for x_d < 1 below repeats the one in the scale of
        // qromb_midpnt.
        dg *= -2.0 * l.x_d;
        if (l.x_d < 1.0) dg = -dg;
        // Near zero potential g_function returns 0 and the formula loses its value. The slope is
        // then taken from the integral over a short step away from x = 1, to the x_d that belongs
        // to la = 0.001.
        if (std::fabs(dg) < 1e-8) dg = qromb_midpnt(e, 1.0, std::pow(10.0, -0.002)) / 0.001;
        if (!std::isfinite(dg))
          fatal(e, korva::cformat("Diffuse-layer derivative of %s is not finite for charge %g.",
                                  name_of(u->description).c_str(), z));
      }
      entry.dg = dg;
    }
    if (debug != 0) {
      emit_message(e, msg_output,
                   korva::cformat("\nSurface component %d: charge,\tg,\tdg/dlny,\txd\n", k));
      for (const surface_diff_layer& g : sc->g)
        emit_message(
            e, msg_output,
            korva::cformat("\t%12f\t%12.4e\t%12.4e\t%12.4e\n", g.charge, g.g, g.dg, l.x_d));
    }
  });
  return converged;
}

// Integrand of the layer integral for the charge in integrand_charge. It needs prepare_integrand
// to have run for the current charge. For 0.1 mol each of charges +1 and -1, x = 4 gives the sum
// 0.1 * 3 - 0.1 * 0.75 = 0.225; with 1 kg of water and z = 1 the result is 3 / sqrt(16 * 0.225),
// about 1.58.
double g_function(Engine& e, double x) {
  ModelState& m = e.solver.model;
  DiffuseLayerState& l = m.layer;
  const surface_charge_data* sc = l.current_charge;
  // At x = 1 numerator and denominator both vanish, so a narrow band around it is cut out and
  // counted as zero.
  if (sc == nullptr || std::fabs(x - 1.0) < 100.0 * l.g_tolerance) return 0.0;
  for (std::size_t j = 0; j < sc->g.size(); ++j)
    l.term_charge[j] = std::pow(x, sc->g[j].charge) - 1.0;
  double sum = 0.0;
  for (std::size_t t = 0; t < l.term_moles.size(); ++t)
    sum += l.term_moles[t] * l.term_charge[static_cast<std::size_t>(l.term_entry[t])];
  // For a charge-balanced solution the sum has its minimum, zero, at x = 1. A negative value
  // therefore points to an imbalance: 0.1 mol of +1 against 0.2 mol of -1 gives about -0.008 at x
  // = 1.1. The root below could not be taken, so the species are listed and the run ends.
  if (sum < 0.0) {
    emit_message(e, msg_output, "Species\tmoles\tX**z-1\tsum\tsum charge\n");
    double running = 0.0;
    double charge = 0.0;
    for (const model_species_props& p : m.model_species) {
      if (!solute(p.type) || p.z == 0.0) continue;
      const double moles = m.arena.moles()[p.s];
      const double xz = std::pow(x, p.z) - 1.0;
      running += moles * xz;
      charge += moles * p.z;
      emit_message(
          e, msg_output,
          korva::cformat("%s\t%e\t%e\t%e\t%e\n",
                         name_of(e.db.species_list[static_cast<std::size_t>(p.s)]->name).c_str(),
                         moles, xz, running, charge));
    }
    report_error(e, korva::cformat("Negative sum in g_function, %e\t%e.", sum, x), 0);
    fatal(e, korva::cformat("Solutions must be charge balanced, charge imbalance is %e\n", charge));
  }
  return (std::pow(x, l.integrand_charge) - 1.0) / std::sqrt(x * x * m.mass_water_aq * sum);
}

namespace {

// Neville's scheme: the value at h = 0 of the polynomial through the points, and its error.
void polint(Engine& e, const double* xa, const double* ya, int n, double* y, double* dy) {
  // The fixed work arrays limit n to five points, the number qromb_midpnt passes.
  double c[5], d[5];
  int ns = 0;
  // Finds the point nearest to h = 0 as the starting value; the corrections then added are chosen
  // to keep to the middle of the scheme. The last one added serves as the error estimate.
  double dif = std::fabs(xa[0]);
  for (int i = 0; i < n; ++i) {
    const double dift = std::fabs(xa[i]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
    c[i] = ya[i];
    d[i] = ya[i];
  }
  *y = ya[ns--];
  for (int mm = 1; mm < n; ++mm) {
    for (int i = 0; i < n - mm; ++i) {
      const double ho = xa[i];
      const double hp = xa[i + mm];
      const double w = c[i + 1] - d[i];
      const double den = ho - hp;
      // Two equal abscissas would divide by zero. In qromb_midpnt they differ, as each is a ninth
      // of the one before.
      if (den == 0.0) fatal(e, "In subroutine polint.");
      const double f = w / den;
      d[i] = hp * f;
      c[i] = ho * f;
    }
    *dy = (2 * (ns + 1) < (n - mm)) ? c[ns + 1] : d[ns--];
    *y += *dy;
  }
}

}  // namespace

// Romberg integration on the midpoint rule, which never evaluates the end points and so avoids the
// 0/0 at x = 1. The result comes back scaled by area, alpha and faraday_constant. For ranges below
// 1 the scale is negative, which offsets the downward direction of integration.
double qromb_midpnt(Engine& e, double x1, double x2) {
  ModelState& m = e.solver.model;
  const DiffuseLayerState& l = m.layer;
  const double tol = l.g_tolerance;
  const surface_charge_data* sc = l.current_charge;
  const double scale =
      (sc != nullptr ? sc->grams * sc->specific_area * l.alpha / faraday_constant : 0.0) *
      (x2 < 1.0 ? -1.0 : 1.0);
  auto done = [&](double v, int level) {
    if (e.settings.knobs.debug_diffuse_layer != 0)
      emit_message(e, msg_output, korva::cformat("Iterations in qromb_midpnt: %d\n", level - 1));
    return v * scale;
  };
  const double d = x2 - x1;
  double h[21], s[21];
  s[1] = d * g_function(e, 0.5 * (x1 + x2));
  h[1] = 1.0;
  int it = 1;
  for (int j = 2; j <= 20; ++j) {
    // Each level triples the number of intervals, so that the old midpoints stay midpoints and
    // only two new points per old interval are evaluated. From 1 to 10 the first point is 5.5; the
    // next level adds 2.5 and 8.5. That is why x advances by ddel and del in turn.
    const double del = d / (3.0 * it);
    const double ddel = del + del;
    double x = x1 + 0.5 * del;
    double sum = 0.0;
    for (int k = 0; k < it; ++k) {
      sum += g_function(e, x);
      x += ddel;
      sum += g_function(e, x);
      x += del;
    }
    s[j] = (s[j - 1] + d * sum / it) / 3.0;
    // The error of the midpoint rule falls with the square of the step, so a third of the step
    // means a ninth in h. polint extrapolates in this quantity to h = 0.
    h[j] = h[j - 1] / 9.0;
    it *= 3;
    if (!std::isfinite(s[j]))
      fatal(e, korva::cformat("Diffuse-layer integral is not finite for charge %g between x = %e "
                              "and %e.",
                              l.integrand_charge, x1, x2));
    // Two ways out: either successive sums agree within the relative tolerance, or, from level 5
    // on, the extrapolation over the last five levels has a small enough error. The second also
    // accepts an absolute error below the tolerance, which helps when the integral is close to
    // zero.
    if (std::fabs(s[j] - s[j - 1]) <= tol * std::fabs(s[j])) return done(s[j], j);
    if (j >= 5) {
      double v = 0.0, err = 0.0;
      polint(e, &h[j - 4], &s[j - 4], 5, &v, &err);
      if (std::fabs(err) <= tol * std::fabs(v) || std::fabs(err) < tol) return done(v, j);
    }
  }
  fatal(e, "\nToo many iterations integrating diffuse layer.\n");
}

// ------------------------------------------------------------------ layer amounts

int calc_diffuse_layer_moles(Engine& e) {
  // Turns the g values into amounts: a charge's layer holds (wr + g) * n of a solute, wr being its
  // water relative to the free water. With n = 0.1, wr = 0.02 and g = -0.0076 that is 0.00124 mol.
  // It must follow the step that set g and the layer water, and it only reads them.
  ModelState& m = e.solver.model;
  surface* surf = m.use_surface;
  if (surf == nullptr || m.diffuse_layer_in_model == 0) return 1;
  ensure_layer_entries(e);
  DiffuseLayerState& l = m.layer;
  const int nc = l.charge_count;
  const double w_aq = m.mass_water_aq;
  const double* moles = m.arena.moles();
  const double* dg = m.arena.dg();
  double* values = m.arena.values.data();
  // The amounts are mirrored into the arena only if its per-charge blocks were laid out for the
  // same number of charges; otherwise the offsets would hit foreign slots.
  const bool in_arena = m.arena.layer_charges == nc && nc > 0;
  // Water is not a solute here, so its total is set by hand and includes no layer share.
  if (m.s_water >= 0) l.total_g_moles[static_cast<std::size_t>(m.s_water)] = moles[m.s_water];
  for (const model_species_props& p : m.model_species) {
    if (!solute(p.type)) continue;
    const double n = moles[p.s];
    double factor = 1.0;
    for (int k = 0; k < nc; ++k) {
      const surface_charge_data& sc = surf->charge[static_cast<std::size_t>(k)];
      const std::size_t at = static_cast<std::size_t>(p.s * nc + k);
      const int gi = l.g_index[at];
      const double g = gi >= 0 && gi < static_cast<int>(sc.g.size())
                           ? sc.g[static_cast<std::size_t>(gi)].g
                           : 0.0;
      const double gdg = gi >= 0 && gi < static_cast<int>(sc.g.size())
                             ? sc.g[static_cast<std::size_t>(gi)].dg
                             : 0.0;
      const double wr = w_aq > 0.0 ? sc.mass_water / w_aq : 0.0;
      l.g_moles[at] = (wr + g) * n;
      // Scales the species' own derivative by the layer's share. Below 1e-30 mol the quotient is
      // replaced by zero, which avoids dividing by a vanishing amount.
      l.dg_g_moles[at] = n > 1e-30 ? dg[p.s] * l.g_moles[at] / n : 0.0;
      l.dx_moles[at] = n * gdg;
      if (in_arena) {
        values[m.arena.off_g_moles + static_cast<int>(at)] = l.g_moles[at];
        values[m.arena.off_dg_g_moles + static_cast<int>(at)] = l.dg_g_moles[at];
        values[m.arena.off_dx_moles + static_cast<int>(at)] = l.dx_moles[at];
      }
      // wr has the free water in its denominator, so raising the logarithm of that water lowers
      // the solute held by the layer water by n * wr.
      l.dh2o_moles[at] = -n * wr;
      if (in_arena) values[m.arena.off_dh2o_moles + static_cast<int>(at)] = l.dh2o_moles[at];
      l.drelated_moles[at] = w_aq > 0.0 ? n * sc.specific_area * surf->thickness / w_aq : 0.0;
      factor += wr + g;
    }
    l.total_g_moles[static_cast<std::size_t>(p.s)] = n * factor;
    l.dg_total_g[static_cast<std::size_t>(p.s)] = n > 1e-30 ? dg[p.s] * n * factor / n : 0.0;
    if (in_arena) {
      values[m.arena.off_total_g + p.s] = l.total_g_moles[static_cast<std::size_t>(p.s)];
      values[m.arena.off_dg_total_g + p.s] = l.dg_total_g[static_cast<std::size_t>(p.s)];
    }
  }
  if (in_arena)
    for (int k = 0; k < nc; ++k)
      values[m.arena.off_layer_water + k] = surf->charge[static_cast<std::size_t>(k)].mass_water;
  return 1;
}

int diffuse_layer_charges(const Engine& e) {
  const ModelState& m = e.solver.model;
  if (m.diffuse_layer_in_model == 0 || m.use_surface == nullptr) return 0;
  return static_cast<int>(m.use_surface->charge.size());
}

// Adds the layer amounts of species s, weighted with its charge, to the charge balance of every
// surface charge. The terms hold arena offsets rather than values, so calc_diffuse_layer_moles can
// renew the amounts without rebuilding the terms. Neutral species cannot change a charge balance
// and are skipped.
int diffuse_layer_balance_terms(Engine& e, const species* s, int si) {
  ModelState& m = e.solver.model;
  const int nc = m.arena.layer_charges;
  if (m.diffuse_layer_in_model == 0 || m.use_surface == nullptr || nc == 0) return 1;
  if (std::fabs(s->charge) < 1e-9) return 1;
  // The layer of a CD-MUSIC surface balances its plane 2, two unknowns after plane 0.
  const int plane = m.use_surface->type == 3 ? 2 : 0;
  for_each_plane0(m, [&](int i, int k, unknown*) {
    // A charge beyond the arena's layer count would yield an offset in the next species' row.
    if (k >= nc) return;
    m.species_balance_terms.push_back(balance_term{i + plane, m.arena.off_g_moles + si * nc + k,
                                                   m.arena.off_dg_g_moles + si * nc + k,
                                                   s->charge});
  });
  return 1;
}

int diffuse_layer_jacobian_terms(Engine& e, const balance_term& t) {
  ModelState& m = e.solver.model;
  const ModelArena& a = m.arena;
  // A layer term is recognised by its source lying in the g_moles block. This relies on the
  // dg_g_moles block beginning right where that one ends.
  if (a.layer_charges == 0 || t.source < a.off_g_moles || t.source >= a.off_dg_g_moles) return 1;
  if (m.unknowns[static_cast<std::size_t>(t.unknown)]->kind != KIND_SURFACE_CHARGE_0) return 1;
  // The layer amounts move with the potential through g: c x dg/dlny on the diagonal.
  const int cell = t.unknown * (m.count_unknowns + 1) + t.unknown;
  m.jacobian_sums_scaled.push_back(
      sum_triple{a.off_dx_moles + (t.source - a.off_g_moles), cell, t.coef});
  return 1;
}

// Collects the element totals of one charge's layer in the shared list e.work.elts, which is
// emptied first, so a caller has to use the result before the list is filled again. valence_states
// selects the lists that keep redox states apart, with total_elements as the fallback. An unknown
// charge ends the run.
int sum_diffuse_layer(Engine& e, surface_charge_data* charge, bool valence_states) {
  ModelState& m = e.solver.model;
  surface* surf = m.use_surface;
  if (surf == nullptr) return 1;
  int c = -1;
  for (std::size_t k = 0; k < surf->charge.size() && c < 0; ++k)
    if (&surf->charge[k] == charge ||
        (charge != nullptr && charge->name != nullptr && surf->charge[k].name == charge->name))
      c = static_cast<int>(k);
  if (c < 0)
    fatal(e, korva::cformat("In sum_diffuse_layer, component not found, %s.",
                            charge != nullptr ? name_of(charge->name).c_str() : ""));
  ensure_layer_entries(e);
  const DiffuseLayerState& l = m.layer;
  const surface_charge_data& sc = surf->charge[static_cast<std::size_t>(c)];
  e.work.elts.count = 0;
  auto list_of = [valence_states](const species* s) -> const elt_list_vector& {
    if (!valence_states) return s->elements;
    return !s->mole_balance_elements.empty() ? s->mole_balance_elements : s->total_elements;
  };
  for (const model_species_props& p : m.model_species) {
    if (!solute(p.type)) continue;
    const species* s = e.db.species_list[static_cast<std::size_t>(p.s)].get();
    const double molality = clipped_molality(m.arena.lm()[p.s]);
    const int gi = l.g_index[static_cast<std::size_t>(p.s * l.charge_count + c)];
    const double g =
        gi >= 0 && gi < static_cast<int>(sc.g.size()) ? sc.g[static_cast<std::size_t>(gi)].g : 0.0;
    // The same amount as (wr + g) * n in calc_diffuse_layer_moles, written with molality: excess
    // relative to the free water plus the bulk concentration in the layer's own water.
    elt_list_add_scaled(e, list_of(s), m.mass_water_aq * molality * g + molality * sc.mass_water);
  }
  if (e.db.species_water != nullptr)
    elt_list_add_scaled(e, list_of(e.db.species_water), sc.mass_water / m.gfw_water);
  if (e.work.elts.count > 0) {
    elt_list_sort(e);
    elt_list_combine(e);
  }
  return 1;
}

}  // namespace kaldera
