// Surfaces in the model: one unknown per site type and one per charged plane, the potential
// factor of every surface species' mass action and its charge terms, the residuals and
// Jacobian rows of the charge equations, the step of the site and potential unknowns.
#include "geochem/solver/surface_model.h"

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/solver/cd_music.h"
#include "geochem/solver/equilibrium.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Builds the surface part of the equation system and then drives its solution.
// add_surface_unknowns must run first: the later functions find a plane's unknown by its
// description, such as a surface name plus "_CB", and stop the run when it is missing. While
// species are being prepared, the potential and charge functions append to the shared work
// reaction and element list in the engine, and surface_species_balance_terms turns that list into
// balance terms. During the Newton iterations the residual, Jacobian and step functions work on
// one unknown's row, addressed by its index in the model's arrays. surface_model wraps all this in
// an outer loop that alternates model solutions with updates of the diffuse layer.
const double ln10 = std::log(10.0);
constexpr double gouy_chapman_factor = 4.6232326186e-8;

// Does not return: the thrown code is the input error count when that is positive and 1 otherwise,
// so it never reads as zero errors.
[[noreturn]] void fatal(Engine& e, const std::string& text) {
  report_error(e, text, 1);
  throw EngineFatal{e.messages.input_error_count > 0 ? e.messages.input_error_count : 1};
}

// The surface name of a site element: the part before its first "_".
std::string surface_name(const std::string& element_name) {
  // "Hfo_w" and "Hfo_s" both give "Hfo", which is what lets several site types share one set of
  // planes. Without an underscore find returns npos and the whole name comes back.
  return element_name.substr(0, element_name.find('_'));
}

// Scans only the count_unknowns slots in use, since slots beyond them may hold leftovers. Compares
// text, not pointers, and returns null when nothing matches.
unknown* find_unknown(ModelState& m, const std::string& description) {
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->description != nullptr && *u->description == description) return u;
  }
  return nullptr;
}

// Takes the next preallocated slot instead of allocating, and resets it so that nothing from an
// earlier use survives.
unknown* append_unknown(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.count_unknowns >= m.unknowns_capacity)
    report_error(e, "Model unknowns exceed the capacity computed for them.", 1);
  unknown* u = m.unknowns[static_cast<std::size_t>(m.count_unknowns)].get();
  *u = unknown{};
  // The index is set after the reset, which would otherwise wipe it, and before the count rises,
  // so that slot, index and moles entry agree.
  u->index = m.count_unknowns;
  m.moles[static_cast<std::size_t>(u->index)] = 0.0;
  ++m.count_unknowns;
  return u;
}

// Ties together the suffix of a charge unknown's description, the suffix of its potential master
// and the unknown's kind.
struct plane_names {
  const char* cb;
  const char* psi;
  int kind;
};
// The position in this table is the plane number and must match the index into a species'
// plane_charges. A type 2 surface uses entry 0 only.
constexpr plane_names planes[3] = {{"_CB", "_psi", KIND_SURFACE_CHARGE_0},
                                   {"_CBb", "_psib", KIND_SURFACE_CHARGE_1},
                                   {"_CBd", "_psid", KIND_SURFACE_CHARGE_2}};

// The charge unknown of plane p of surface name, made right after the site when missing.
unknown* plane_unknown(Engine& e, const std::string& name, int p, surface_component* comp) {
  ModelState& m = e.solver.model;
  const std::string cb = name + planes[p].cb;
  // A second site type of the same surface gets the existing unknown, whose surface_comp therefore
  // stays that of the first site that asked for it.
  if (unknown* found = find_unknown(m, cb)) return found;
  unknown* u = append_unknown(e);
  u->kind = planes[p].kind;
  master* psi = find_master(e, name + planes[p].psi);
  if (psi == nullptr)
    fatal(e, korva::cformat("Master species for surface potential %s%s is not defined.",
                            name.c_str(), planes[p].psi));
  // Master and unknown point at each other: the potential terms go from unknown to master, the
  // balance terms from master to unknown.
  psi->in = 1;
  psi->u = u;
  u->masters.assign(1, psi);
  surface* surf = m.use_surface;
  // With an index outside the charge list surface_charge stays null, and the residual and
  // surface_row_inactive then treat the unknown as taking no part.
  if (comp->charge >= 0 && comp->charge < static_cast<int>(surf->charge.size())) {
    // This points into the vector surf->charge, so that vector must not grow or be replaced while
    // the unknowns are in use.
    surface_charge_data* sc = &surf->charge[static_cast<std::size_t>(comp->charge)];
    u->surface_charge = sc;
    u->related_moles = sc->grams;
    u->diffuse_layer_water = sc->mass_water;
  }
  u->description = string_intern(e, cb);
  u->surface_comp = comp;
  return u;
}

// The surface master of the work reaction: the primary master of its last surface token.
master* reaction_surface_master(const Engine& e) {
  const work_reaction_state& t = e.work.trxn;
  master* found = nullptr;
  // Starts at 1 because token 0 is the species being defined. The loop has no break, which is what
  // makes the last match win.
  for (int i = 1; i < t.count; ++i) {
    const species* s = t.token[static_cast<std::size_t>(i)].s;
    if (s != nullptr && s->species_type == 6 && s->primary != nullptr) found = s->primary;
  }
  return found;
}

// The surface master of the element work list: its first element whose master is a site.
master* element_surface_master(const Engine& e) {
  const element_work_list& w = e.work.elts;
  for (int k = 0; k < w.count; ++k) {
    const element* el = w.entries[static_cast<std::size_t>(k)].elt;
    if (el == nullptr || el->primary == nullptr) continue;
    if (el->primary->s != nullptr && el->primary->s->species_type == 6) return el->primary;
  }
  return nullptr;
}

// The list of candidates is several messages but raises the error count here only once. The 0
// returned is passed on by the potential factor functions as their failure result.
int missing_surface_master(Engine& e) {
  const work_reaction_state& t = e.work.trxn;
  report_error(e,
               korva::cformat("Did not find a surface species in equation defining %s",
                              name_of(t.token[0].name).c_str()),
               0);
  report_error(e, "One of the following must be defined with SURFACE_SPECIES:", 0);
  for (int i = 1; i < t.count; ++i)
    report_error(
        e, korva::cformat("     %s", name_of(t.token[static_cast<std::size_t>(i)].name).c_str()),
        0);
  ++e.messages.input_error_count;
  return 0;
}

// Joins the surface name of the site and the suffix, for example "Hfo_w" and "_CB" to "Hfo_CB". A
// failed search ends the run, so callers can use the result without a null check.
unknown* potential_unknown_of(Engine& e, const master* site, const char* suffix) {
  const std::string name = surface_name(name_of(site->elt->name)) + suffix;
  unknown* u = find_unknown(e.solver.model, name);
  if (u == nullptr)
    fatal(e, korva::cformat("No potential unknown found for surface species %s.", name.c_str()));
  return u;
}

void append_token(Engine& e, species* s, double coef) {
  work_token& t = work_reaction_append(e);
  t.name = s->name;
  t.z = s->charge;
  t.s = s;
  t.coef = coef;
}

// Log10 value of the unknown's master species. An unknown without a variable species counts as
// zero potential, which makes sinh 0 and cosh 1 in the charge equation.
double psi_la(const ModelState& m, const unknown* u) {
  const int s = m.variable_species[static_cast<std::size_t>(u->index)];
  return s >= 0 ? m.arena.la()[s] : 0.0;
}

double area_of(const surface_charge_data* sc) {
  return sc != nullptr ? sc->specific_area * sc->grams : 0.0;
}

}  // namespace

// ------------------------------------------------------------------ unknowns

int add_surface_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  surface* surf = m.use_surface;
  if (surf == nullptr) return 1;
  for (surface_component& comp : surf->components) {
    for (const elt_list& entry : comp.totals) {
      // An entry without an element ends the list, so nothing after it is read.
      if (entry.elt == nullptr) break;
      master* mst = entry.elt->master_species;
      if (mst == nullptr) {
        report_warning(e, "Master species not in data base for " + name_of(entry.elt->name) +
                              ", skipping element.");
        continue;
      }
      // Only type 6 masters are sites; other elements of the component formula get no unknown
      // here.
      if (mst->type != 6) continue;
      // The in flag is set below when a site is added, so meeting a flagged master again means a
      // duplicate. It is reported and skipped, and the loop goes on to collect further errors.
      if (mst->in != 0) {
        input_error(e, "Analytical data entered twice for " + name_of(mst->s->name) + ".");
        continue;
      }
      comp.master_ptr = mst;
      mst->in = 1;
      unknown* u = append_unknown(e);
      u->kind = KIND_SURFACE_SITES;
      u->masters.assign(1, mst);
      mst->u = u;
      u->description = entry.elt->name;
      // The unknown keeps the address of the component inside surf->components, so that list must
      // stay in place while the model is used.
      u->surface_comp = &comp;
      m.moles[static_cast<std::size_t>(u->index)] = entry.coef;
      // Set by the first site only. A negative value means the model has no surface unknowns,
      // which surface_charge_jacobian_rows tests.
      if (m.first_surface_unknown < 0) m.first_surface_unknown = u->index;
      const std::string name = surface_name(name_of(entry.elt->name));
      // Type 2 has one charged plane and type 3 has three; with other types the site gets no
      // potential unknown.
      if (surf->type == 2) {
        u->potential_unknown = plane_unknown(e, name, 0, &comp);
      } else if (surf->type == 3) {
        u->potential_unknown = plane_unknown(e, name, 0, &comp);
        u->potential_unknown1 = plane_unknown(e, name, 1, &comp);
        u->potential_unknown2 = plane_unknown(e, name, 2, &comp);
        // Done only for type 3: plane 0 collects all the sites that share it, in the order they
        // were added.
        u->potential_unknown->component_unknowns.push_back(u);
      }
    }
  }
  // Every site of one charge record must scale with the same phase or kinetic reactant.
  auto check_relation = [&](bool phases) {
    for (int i = 0; i < m.count_unknowns; ++i) {
      const unknown* cb = m.unknowns[static_cast<std::size_t>(i)].get();
      // The plane 0 unknown carries the component of its first site, so every other site on that
      // plane is compared with that one.
      if (cb->kind != KIND_SURFACE_CHARGE_0 || cb->surface_comp == nullptr) continue;
      for (int j = 0; j < m.count_unknowns; ++j) {
        const unknown* site = m.unknowns[static_cast<std::size_t>(j)].get();
        if (site->kind != KIND_SURFACE_SITES || site->potential_unknown != cb) continue;
        const shared_text a = phases ? cb->surface_comp->phase_name : cb->surface_comp->rate_name;
        const shared_text b =
            phases ? site->surface_comp->phase_name : site->surface_comp->rate_name;
        // A missing name becomes "None", so a site tied to a phase and an untied site on the same
        // plane are reported as a conflict.
        const std::string an = a != nullptr ? *a : "None";
        const std::string bn = b != nullptr ? *b : "None";
        if (to_lower(an) == to_lower(bn)) continue;
        const master* cm = cb->surface_comp->master_ptr;
        const master* sm = site->surface_comp->master_ptr;
        input_error(e,
                    korva::cformat("All surface sites for a single component must be related to "
                                   "the same %s.\n\tSite: %s is related to %s, Site: %s is "
                                   "related to %s",
                                   phases ? "phase" : "kinetic reaction",
                                   cm != nullptr ? name_of(cm->s->name).c_str() : "", an.c_str(),
                                   sm != nullptr ? name_of(sm->s->name).c_str() : "", bn.c_str()));
      }
    }
  };
  if (surf->related_phases != 0) check_relation(true);
  if (surf->related_rate != 0) check_relation(false);
  return 1;
}

// Gives an upper bound, because each entry is charged for its own planes although sites of one
// surface share them. Two sites of one type 3 surface count as 8, while add_surface_unknowns makes
// 2 sites and 3 planes, 5 in all.
int count_surface_unknowns(const Engine& e) {
  const surface* surf = e.solver.model.use_surface;
  if (surf == nullptr) return 0;
  int n = 0;
  for (const surface_component& comp : surf->components)
    for (const elt_list& entry : comp.totals) {
      if (entry.elt == nullptr) break;
      n += surf->type == 3 ? 4 : (surf->type == 2 ? 2 : 1);
    }
  return n;
}

// ------------------------------------------------------------------ potential terms

int add_surface_potential_factor(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.use_surface == nullptr || m.use_surface->type != 2) return 1;
  const work_reaction_state& t = e.work.trxn;
  // Net charge brought in by the reaction's tokens of species types 0, 1 and 3. Surface tokens are
  // left out, and so is token 0, the species being defined.
  double z = 0.0;
  for (int i = 1; i < t.count; ++i) {
    const work_token& w = t.token[static_cast<std::size_t>(i)];
    if (w.s == nullptr) continue;
    const int type = w.s->species_type;
    if (type == 0 || type == 1 || type == 3) z += w.s->charge * w.coef;
  }
  const master* site = t.count > 1 ? reaction_surface_master(e) : nullptr;
  if (site == nullptr) return missing_surface_master(e);
  unknown* u = potential_unknown_of(e, site, "_CB");
  if (u->masters.empty() || u->masters[0] == nullptr) {
    emit_message(e, msg_output, "How did this happen in add potential factor?\n");
    return 1;
  }
  // The master's log10 activity times ln10 is F·psi/2RT, as the residual uses it, so the factor
  // exp(-z·F·psi/RT) becomes that activity to the power -2z. One counted token of charge +1 with
  // coefficient -1 gives z = -1 and a coefficient of +2.
  append_token(e, u->masters[0]->s, -2.0 * z);
  return 1;
}

int add_cd_music_potential_factors(Engine& e, const species* s) {
  ModelState& m = e.solver.model;
  if (m.use_surface == nullptr || m.use_surface->type != 3) return 1;
  const master* site = e.work.trxn.count > 1 ? reaction_surface_master(e) : nullptr;
  if (site == nullptr) return missing_surface_master(e);
  // Appends one token per plane, in plane order, even when the plane charge is zero. The
  // coefficient is the plane charge itself, without the -2 of the type 2 form.
  for (int p = 0; p < 3; ++p) {
    unknown* u = potential_unknown_of(e, site, planes[p].cb);
    append_token(e, u->masters[0]->s, s->plane_charges[p]);
  }
  return 1;
}

int add_surface_charge_terms(Engine& e, const species* s) {
  ModelState& m = e.solver.model;
  if (m.use_surface == nullptr || m.use_surface->type != 3) return 1;
  const master* site = element_surface_master(e);
  if (site == nullptr) fatal(e, "No surface master species found for surface species.");
  for (int p = 0; p < 3; ++p) {
    unknown* u = potential_unknown_of(e, site, planes[p].cb);
    // Puts the potential master's element into the work list, so that a later walk over the list
    // can reach the plane's unknown through its master.
    elt_list_append(e, u->masters[0]->elt, s->plane_charges[p]);
  }
  return 1;
}

int add_diffuse_layer_charge_term(Engine& e, const species*) {
  ModelState& m = e.solver.model;
  if (m.use_surface == nullptr || m.use_surface->type != 2) return 1;
  const master* site = element_surface_master(e);
  if (site == nullptr) fatal(e, "No surface master species found for surface species.");
  unknown* u = potential_unknown_of(e, site, "_CB");
  elt_list_append(e, u->masters[0]->elt, 1.0);
  return 1;
}

void surface_species_props(Engine& e, model_species_props& props) {
  const ModelState& m = e.solver.model;
  // Set before any return, so a species without a usable site token keeps -1.
  props.site_unknown = -1;
  if (m.use_surface == nullptr) return;
  // A species' activity is its share of the sites of its site type: on a CD-MUSIC surface
  // one share for every species however many sites it binds, elsewhere one share per site
  // it binds (its equivalents).
  props.equivalents = m.use_surface->type == 3
                          ? 1.0
                          : e.db.species_list[static_cast<std::size_t>(props.s)]->equivalents;
  // The first surface token whose master has an unknown decides; surface tokens without one are
  // passed over.
  for (int k = 0; k < props.count_tokens; ++k) {
    const mass_action_token& t = m.mass_action[static_cast<std::size_t>(props.first_token + k)];
    const species* ts = e.db.species_list[static_cast<std::size_t>(t.s)].get();
    if (ts->species_type != 6) continue;
    const master* mst = ts->primary != nullptr ? ts->primary : ts->secondary;
    if (mst == nullptr || mst->u == nullptr) continue;
    props.site_unknown = mst->u->index;
    return;
  }
}

int surface_species_balance_terms(Engine& e, const species* s, int si) {
  ModelState& m = e.solver.model;
  // Positions in the arena of this species' moles and of its dg value; each balance term pairs the
  // two with a row and a coefficient.
  const int moles = m.arena.off_moles + si;
  const int dg = m.arena.off_dg + si;
  auto add = [&](int u, double coef) {
    // Drops terms for unknowns absent from the model, marked by a negative index, and terms too
    // small to matter.
    if (u < 0 || std::fabs(coef) < 1e-9) return;
    m.species_balance_terms.push_back(balance_term{u, moles, dg, coef});
  };
  // With a diffuse layer in the model, the surface charge is kept out of the solution's charge
  // balance.
  if (m.diffuse_layer_in_model == 0) add(m.charge_balance_unknown, s->charge);
  // Hydrogen is counted beyond what water would hold. A species with one H and one O adds 1 - 2 =
  // -1 here and 1 to the oxygen balance.
  add(m.hydrogen_unknown, s->hydrogen - 2.0 * s->oxygen);
  add(m.oxygen_unknown, s->oxygen);
  const bool cd_music = m.use_surface != nullptr && m.use_surface->type == 3;
  const bool reaction = e.settings.calculation_state >= 5;
  const element_work_list& w = e.work.elts;
  for (int k = 0; k < w.count; ++k) {
    const elt_list& entry = w.entries[static_cast<std::size_t>(k)];
    if (entry.elt == nullptr || entry.elt->master_species == nullptr) continue;
    master* mst = entry.elt->master_species;
    // Where the element's primary master species also has a secondary master, the balance belongs
    // to the secondary one.
    if (mst->primary != 0 && mst->s != nullptr && mst->s->secondary != nullptr)
      mst = mst->s->secondary;
    // Hydrogen ion, water and the electron are skipped, since hydrogen and oxygen were already
    // entered from the species' own totals above.
    const species* ms = mst->s;
    if (ms == e.db.species_hydrogen_ion || ms == e.db.species_water || ms == e.db.species_electron)
      continue;
    const int u = mst->u != nullptr ? mst->u->index : -1;
    if (u < 0) continue;
    switch (mst->type) {
      case 7:
        // On a CD-MUSIC surface only the plane 0 share belongs here; otherwise the single plane
        // carries the whole species charge. The list entry's coefficient is not used in any of the
        // three charge cases.
        add(u, cd_music ? s->plane_charges[0] : s->charge);
        break;
      case 8:
        add(u, s->plane_charges[1]);
        break;
      case 9:
        add(u, s->plane_charges[2]);
        break;
      default:
        if (u == m.ph_unknown || u == m.pe_unknown || u == m.alkalinity_unknown) break;
        // Site balances are entered in every calculation, those of other elements only from
        // calculation state 5 on.
        if (reaction || (ms != nullptr && ms->species_type == 6)) add(u, mst->coef * entry.coef);
        break;
    }
  }
  return 1;
}

// ------------------------------------------------------------------ residuals and Jacobian

bool surface_residual(Engine& e, int i, double* residual) {
  ModelState& m = e.solver.model;
  const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
  const double tol = e.settings.knobs.convergence_tolerance;
  const double mo = m.moles[static_cast<std::size_t>(i)];
  const double c = m.calculated[static_cast<std::size_t>(i)];
  if (u->kind == KIND_SURFACE_SITES) {
    *residual = mo - c;
    // Sites above 1e-23 mol are tested relative to their amount: with a tolerance of 1e-8, 1e-3
    // mol may be off by 1e-11. Below that the tolerance is absolute, as a relative test would lose
    // its meaning near zero.
    return mo > 1e-23 ? !(std::fabs(*residual) > tol * mo) : !(std::fabs(*residual) > tol);
  }
  const surface_charge_data* sc = u->surface_charge;
  const surface* surf = m.use_surface;
  // A charge without grams has no area to divide by, so its equation is taken as met with a zero
  // residual.
  if (sc == nullptr || surf == nullptr || !(sc->grams > 0.0)) {
    *residual = 0.0;
    return true;
  }
  if (surf->type == 3) return cd_music_residual(e, i, residual);
  if (u->kind != KIND_SURFACE_CHARGE_0) {
    *residual = m.residual[static_cast<std::size_t>(i)];
    return true;
  }
  const double area = area_of(sc);
  double r = 0.0;
  if (m.diffuse_layer_in_model != 0) {
    // With a diffuse layer in the model the equation is that the summed charge itself vanishes,
    // without the potential relation below.
    r = -c;
  } else {
    const double y = psi_la(m, u) * ln10;
    // Gouy-Chapman relation per unit of area: the charge density that the potential calls for,
    // minus the summed equivalents turned into coulombs per square metre.
    r = std::sqrt(m.ionic_strength) * std::sqrt(gouy_chapman_factor * m.tk * 1000.0) *
            std::sinh(y) -
        c * faraday_constant / area;
    if (e.settings.knobs.debug_model != 0) {
      emit_message(
          e, msg_output,
          korva::cformat("Charge/Potential\n\tSum of surface charge %e eq\n\t\t\t\t\tgrams "
                         "%g\n\tCharge from potential %e eq\n\t\t\t\t FPsi/2RT "
                         "%e\n\t\t   Sinh(FPsi/2RT) %e\n\t\t   Cosh(FPsi/2RT) "
                         "%e\n\t\t\t   Sqrt(mu_x) %e\n",
                         c, sc->grams, r + c * faraday_constant / area, y, std::sinh(y),
                         std::cosh(y), std::sqrt(m.ionic_strength)));
    }
  }
  *residual = r;
  return !(std::fabs(r) > tol);
}

int surface_charge_jacobian_rows(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.first_surface_unknown < 0 || m.diffuse_layer_in_model != 0) return 1;
  if (m.use_surface == nullptr || m.use_surface->type != 2) return 1;
  const int n = m.count_unknowns;
  // Each row has one column more than there are unknowns. The scaling below touches only the n
  // columns of the unknowns.
  const int stride = n + 1;
  const double k = std::sqrt(gouy_chapman_factor * m.tk * 1000.0);
  double* jac = m.jacobian.data();
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_SURFACE_CHARGE_0 || u->surface_charge == nullptr) continue;
    if (!(u->surface_charge->grams > 0.0)) continue;
    double* row = jac + i * stride;
    const double f = faraday_constant / area_of(u->surface_charge);
    // The row arrives holding derivatives of the summed equivalents and is brought to the
    // residual's units. It must therefore be filled beforehand and scaled just once per matrix.
    for (int j = 0; j < n; ++j) row[j] *= f;
    const double y = psi_la(m, u) * ln10;
    // The row holds the negative derivative of the residual, hence the minus. The unknown is a
    // natural-log step, so the derivative of sinh(y) is cosh(y) with no ln10 factor.
    row[i] -= std::sqrt(m.ionic_strength) * k * std::cosh(y);
    // The derivative of the square root of ionic strength is 0.5 over that root; it enters only
    // when ionic strength is an unknown of the model.
    if (m.ionic_strength_unknown >= 0)
      row[m.ionic_strength_unknown] -= 0.5 * k / std::sqrt(m.ionic_strength) * std::sinh(y);
  }
  return 1;
}

bool surface_row_inactive(const Engine& e, int i) {
  const ModelState& m = e.solver.model;
  const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
  if (u->kind == KIND_SURFACE_SITES) return !(m.moles[static_cast<std::size_t>(i)] > 1e-23);
  // Tests a range of kinds, so the three charge kinds must stay consecutive and in plane order.
  if (u->kind >= KIND_SURFACE_CHARGE_0 && u->kind <= KIND_SURFACE_CHARGE_2)
    return u->surface_charge == nullptr || !(u->surface_charge->grams > 1e-23);
  return false;
}

int surface_apply_step(Engine& e, int i, double step) {
  ModelState& m = e.solver.model;
  unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
  const int s = m.variable_species[static_cast<std::size_t>(i)];
  if (s < 0) return 1;
  double* la = m.arena.la();
  // Newton steps are in natural-log units and la is log10: a step of 2.302585 moves la by 1.
  const double d = step / ln10;
  // What a related phase holds after this step (sites and charges precede the phases, so
  // its moles are still those before the step).
  const unknown* p = u->phase_unknown;
  const double phase_after = p != nullptr ? m.moles[static_cast<std::size_t>(p->index)] -
                                                m.delta[static_cast<std::size_t>(p->index)]
                                          : 0.0;
  if (u->kind == KIND_SURFACE_SITES) {
    if (p != nullptr && u->surface_comp != nullptr) {
      double& sites = m.moles[static_cast<std::size_t>(i)];
      const double before = sites;
      if (phase_after <= 1e-23) {
        // The phase is gone and its sites with it: their species fall away.
        sites = 0.0;
        // Lowers the site activity by five log units, but only while the summed sites are still
        // noticeable, so la does not keep sinking once they have gone.
        if (std::fabs(m.calculated[static_cast<std::size_t>(i)]) > 1e-23) la[s] -= 5.0;
      } else {
        // The sites follow the phase: 0.02 mol of it with a proportion of 0.05 gives 0.001 mol of
        // sites. If there were none before, la restarts at -5 because its old value described an
        // absent surface.
        sites = phase_after * u->surface_comp->phase_proportion;
        if (before <= 0.0 && sites > 0.0) la[s] = -5.0;
      }
    }
    la[s] += d;
    // Keeps ten to the power la within the normal range of a double, which ends near 1e-308.
    if (la[s] < -297.0) la[s] = -297.0;
    return 1;
  }
  surface_charge_data* sc = u->surface_charge;
  if (sc != nullptr) {
    // For a surface tied to a phase, grams holds the moles of that phase. Tiny or negative amounts
    // become exactly zero next, so the grams tests of the residual and of surface_row_inactive
    // agree.
    if (p != nullptr) sc->grams = phase_after;
    if (sc->grams <= 1e-23) sc->grams = 0.0;
    u->related_moles = sc->grams;
  }
  if (e.settings.knobs.debug_model != 0)
    emit_message(e, msg_output,
                 korva::cformat("%-10.10s %-9s%10.5f   %-9s%10.5f   %-6s%10.2e\n",
                                name_of(u->description).c_str(), "old f*psi", la[s], "new f*psi",
                                la[s] + d, "delta", d));
  la[s] += d;
  const surface* surf = m.use_surface;
  // Only one plane of a surface triggers the layer update, plane 0 for type 2 and plane 2 for type
  // 3, and it comes after the potential and grams have their new values.
  if (m.diffuse_layer_in_model != 0 && surf != nullptr && sc != nullptr &&
      ((surf->type == 2 && u->kind == KIND_SURFACE_CHARGE_0) ||
       (surf->type == 3 && u->kind == KIND_SURFACE_CHARGE_2))) {
    if (surf->dl_type == 2) {
      donnan_all_surfaces(e);
    } else {
      // Between full integrations g is carried along linearly with its derivative dg and the
      // natural-log step.
      for (surface_diff_layer& g : sc->g) g.g += g.dg * step;
    }
  }
  return 1;
}

int surface_initial_guesses(Engine& e, int i) {
  ModelState& m = e.solver.model;
  const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
  const int s = m.variable_species[static_cast<std::size_t>(i)];
  if (s < 0) return 1;
  const double t = m.moles[static_cast<std::size_t>(i)];
  // A tenth of the sites free; the site master's activity is its fraction of the sites.
  if (u->kind == KIND_SURFACE_SITES) m.arena.la()[s] = t > 0.0 ? -1.0 : -30.0;
  // Charge unknowns start from zero potential.
  if (u->kind != KIND_SURFACE_SITES) m.arena.la()[s] = 0.0;
  return 1;
}

// ------------------------------------------------------------------ surface-model loop

int surface_model(Engine& e) {
  ModelState& m = e.solver.model;
  m.layer.g_iterations = 0;
  // The model must be prepared before its log K values are set for the temperature; the loop then
  // relies on both.
  prep_model(e);
  update_log_k_for_temperature(e, m.tc);
  return surface_model_prepared(e);
}

int surface_model_prepared(Engine& e) {
  ModelState& m = e.solver.model;
  convergence_settings& knobs = e.settings.knobs;
  // The debug settings are saved because the loop may switch them on; they are put back on success
  // and when a model solution fails.
  const int debug_model = knobs.debug_model;
  const int debug_layer = knobs.debug_diffuse_layer;
  const int state = e.settings.calculation_state;
  m.layer.g_iterations = 0;
  surface* surf = m.use_surface;
  const bool donnan = surf != nullptr && surf->dl_type == 2;
  if (donnan) {
    // The layer thickness comes before the first g values of the Donnan layer.
    donnan_layer_thickness(e);
    donnan_initial_g(e);
  } else {
    diffuse_layer_initial_g(e);
  }
  // Fresh guesses are requested before state 5 or for a newly defined surface; otherwise the flag
  // passed is 0.
  set_initial_guesses(e, (state < 5 || (surf != nullptr && surf->new_definition != 0)) ? 1 : 0);
  if (solve_equilibrium_model(e) == 0) return 0;
  const bool related = surf != nullptr && (surf->related_phases != 0 || surf->related_rate != 0);
  bool converged = false;
  int g = 1;
  for (; g <= knobs.iterations; ++g) {
    m.layer.g_iterations = g;
    // An integration that is close to running out of iterations turns on debug output: with a
    // limit of 100, from the 91st on.
    if (!donnan && g > knobs.iterations - 10) {
      knobs.debug_model = 1;
      knobs.debug_diffuse_layer = 1;
    }
    // Taken before the solution so that the change in water over this pass can be tested below.
    const double water_before = m.mass_water_aq;
    // Constants, activity coefficients, molalities and sums are refreshed in this order, each
    // building on the one before, so the next solution starts from a state consistent with the
    // current layer.
    update_log_k_for_temperature(e, m.tc);
    calc_activity_coefficients(e, m.ionic_strength);
    calc_molalities(e, 1);
    sum_mass_balances(e);
    if (solve_equilibrium_model(e) == 0) {
      knobs.debug_model = debug_model;
      knobs.debug_diffuse_layer = debug_layer;
      return 0;
    }
    if (donnan) {
      // The thickness is left alone here when the surface is tied to a phase or kinetic reactant.
      if (!related) donnan_layer_thickness(e);
      if (knobs.debug_model != 0)
        emit_message(e, msg_output,
                     korva::cformat("Surface_model (Donnan approximation): %d g_iterations, %d "
                                    "model iterations\n",
                                    g, m.iteration_count));
      const int settled = donnan_all_surfaces(e);
      // Settled g values are not enough: the water mass must also have changed by no more than one
      // part in a million, since the layer and the bulk solution depend on it.
      converged = settled != 0 && std::fabs(1.0 - water_before / m.mass_water_aq) <= 1e-6;
    } else {
      if (knobs.debug_model != 0)
        emit_message(e, msg_output,
                     korva::cformat("Surface_model (full integration): %d g_iterations, %d "
                                    "iterations\n",
                                    g, m.iteration_count));
      converged = calc_all_g(e) != 0;
    }
    if (converged) break;
  }
  // Success on the very last allowed pass is not accepted: with a limit of 100, pass 99 is the
  // last that counts.
  if (converged && g < knobs.iterations) {
    knobs.debug_model = debug_model;
    knobs.debug_diffuse_layer = debug_layer;
    return 1;
  }
  print_switches& ps = e.settings.print;
  // Before the run is stopped, the main print switches are turned on so that the state that failed
  // to converge is written out.
  ps.all = ps.surface = ps.species = ps.use = 1;
  print_all_results(e);
  fatal(e, "Did not converge on g (diffuse layer excess)");
}

}  // namespace kaldera
