// Chemistry functions that read the working values of the current model.
#include <algorithm>
#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/model_arrays.h"
#include "geochem/core/strings.h"
#include "geochem/input/tidy.h"
#include "geochem/kinetics/basic_chem.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_lexer.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/isotopes.h"
#include "geochem/solver/model_lists.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/services.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// The slot indexes the arrays of the model arena; -1 stands for a null species or one without an
// entry in the index.
int slot_of(const Engine& e, const species* s) {
  if (s == nullptr) return -1;
  const auto& index = e.solver.model.species_index;
  const auto it = index.find(s);
  return it == index.end() ? -1 : it->second;
}

// The species of that exact name when it is in the model, with its slot in the arrays.
const species* model_species(Engine& e, const std::string& name, int* slot) {
  // slot is written only once the species has passed the test below, so callers may use it only
  // when the result is not null.
  const species* s = lookup_species(e, name);
  // Water and the electron carry their activities whatever the in-model flag says.
  if (s == nullptr || (s->in == 0 && s != e.db.species_water && s != e.db.species_electron))
    return nullptr;
  *slot = slot_of(e, s);
  return *slot >= 0 ? s : nullptr;
}

double mass_water(const Engine& e) {
  return e.solver.model.mass_water_aq;
}

// Searches the model's own list of phase indices; callers ask this in addition to the phase's in
// flag before they read arena values.
bool is_phase_in_model(const ModelState& m, int pi) {
  return std::find(m.phases_in_model.begin(), m.phases_in_model.end(), pi) !=
         m.phases_in_model.end();
}

// The list ends at its first null element, even if entries follow. Repeated elements add up:
// coefficients 1 and 2 for the same name give 3.
double coefficient_of(const elt_list_vector& list, const std::string& element_name) {
  double c = 0.0;
  for (const elt_list& el : list) {
    if (el.elt == nullptr) break;
    if (el.elt->name != nullptr && *el.elt->name == element_name) c += el.coef;
  }
  return c;
}

// The model's log K of a set of coefficients with its named expressions, at the model's
// temperature.
double log_k_at_model_temperature(Engine& e, const double* data,
                                  const std::vector<name_coef>& added) {
  // The named expressions must be added to k before it is evaluated, since they change the
  // coefficients and not the finished log K. The model temperature is in degrees Celsius, so 25 is
  // passed on as 298.15.
  double k[log_k_count] = {};
  choose_logk_form(data, k);
  add_named_logk_terms(e, added, k);
  return calc_log_k_at_temperature(k, e.solver.model.tc + 273.15);
}

// The gas phase of the calculation, or nullptr.
const gas_phase* gas_phase_of_calculation(Engine& e) {
  const use_selection& use = selection_in_use(e);
  // The user number is looked up only when the selection says a gas phase is in use.
  if (use.gas_phase_in == 0) return nullptr;
  int index = -999;
  return find_gas_phase(e, use.n_gas_phase_user, &index);
}

// Moles of the component's phase in the gas; 0 when the phase is not in the model, whose
// record may still hold the amount of an earlier calculation.
bool gas_in_model(const Engine& e, const gas_component& c) {
  // Either a gas unknown or a gas phase held by the model is enough for the first test; the
  // component's own phase must then be compiled into the model as well.
  const ModelState& m = e.solver.model;
  if (m.gas_unknown < 0 && m.use_gas_phase == nullptr) return false;
  return phase_compiled(m, c.phase_ptr, phase_slot(m, c.phase_ptr));
}

double gas_moles_in_model(const Engine& e, const gas_component& c) {
  return gas_in_model(e, c) ? c.phase_ptr->moles_x : 0.0;
}

}  // namespace

// The component's own name goes before that of its phase, and case is ignored. The first match
// decides; no gas phase and an unknown name both give 0.
double gas_component_moles(Engine& e, const std::string& name) {
  const gas_phase* g = gas_phase_of_calculation(e);
  if (g == nullptr) return 0.0;
  for (const gas_component& c : g->components) {
    const std::string* n = c.name != nullptr        ? c.name
                           : c.phase_ptr != nullptr ? c.phase_ptr->name
                                                    : nullptr;
    if (n != nullptr && compare_nocase(*n, name) == 0) return gas_moles_in_model(e, c);
  }
  return 0.0;
}

// The pattern is matched against the formula of the phase, not its name. For 0.2 mol of a matching
// CO2 component the sum grows by 0.2 without an element and by 0.4 for "O".
double sum_gas_element(Engine& e, const std::string& pattern, const std::string* element) {
  const gas_phase* g = gas_phase_of_calculation(e);
  if (g == nullptr) return 0.0;
  double total = 0.0;
  for (const gas_component& c : g->components) {
    const phase* p = c.phase_ptr;
    if (p == nullptr || p->formula == nullptr) continue;
    if (match_species_template(e, *p->formula, pattern) == 0) continue;
    const double n = gas_moles_in_model(e, c);
    total += element == nullptr ? n : n * coefficient_of(p->elements, *element);
  }
  return total;
}

// An absent species gives 1e-99 and not 0, so that a logarithm of the result stays finite. The
// electron has no molality and is treated as absent.
double species_molality(Engine& e, const std::string& name) {
  int k = -1;
  const species* s = model_species(e, name, &k);
  if (s == nullptr || s == e.db.species_electron) return 1e-99;
  return e.solver.model.arena.moles()[k] / mass_water(e);
}

double species_log_molality(Engine& e, const std::string& name) {
  int k = -1;
  const species* s = model_species(e, name, &k);
  if (s == nullptr || s == e.db.species_electron) return -99.99;
  // Water takes its value from moles per kilogram and not from lm: 55.5 mol per kg gives about
  // 1.744.
  if (s == e.db.species_water) return std::log10(e.solver.model.arena.moles()[k] / mass_water(e));
  return e.solver.model.arena.lm()[k];
}

// Log molality plus log activity coefficient, for example -3 and -0.05 give -3.05. Water and the
// electron are read straight from la instead.
double species_log_activity(Engine& e, const std::string& name) {
  int k = -1;
  const species* s = model_species(e, name, &k);
  if (s == nullptr) return -99.99;
  const ModelArena& a = e.solver.model.arena;
  if (s == e.db.species_water || s == e.db.species_electron) return a.la()[k];
  return a.lm()[k] + a.lg()[k];
}

double species_activity(Engine& e, const std::string& name) {
  int k = -1;
  // Tested here as well, so that an absent species gives 1e-99 and not ten to the power -99.99.
  if (model_species(e, name, &k) == nullptr) return 1e-99;
  return std::pow(10.0, species_log_activity(e, name));
}

double solution_total(Engine& e, const std::string& name) {
  return model_total_per_kg(e, name);
}

double saturation_index_of(Engine& e, const std::string& name) {
  int index = -1;
  const phase* p = find_phase(e, name, &index, 0);
  if (p == nullptr) {
    report_warning(e, korva::cformat("Mineral %s, not found.", name.c_str()));
    return -99.0;
  }
  const ModelState& m = e.solver.model;
  if (p->in == 0 || !is_phase_in_model(m, index)) return -99.99;
  return phase_log_iap(m, index) - m.arena.phase_log_k()[index];
}

// Ten to the power of the saturation index, so 0.48 gives about 3.02. The failure values differ
// from those of saturation_index_of: 1e-99 with a warning for an unknown name, 0 for a phase
// outside the model.
double saturation_ratio_of(Engine& e, const std::string& name) {
  int index = -1;
  const phase* p = find_phase(e, name, &index, 0);
  if (p == nullptr) {
    report_warning(e, korva::cformat("Mineral %s, not found.", name.c_str()));
    return 1e-99;
  }
  const ModelState& m = e.solver.model;
  if (p->in == 0 || !is_phase_in_model(m, index)) return 0.0;
  return std::pow(10.0, phase_log_iap(m, index) - m.arena.phase_log_k()[index]);
}

// The species need not be in the model: only the temperature comes from there. -999.99 marks an
// unknown name.
double log_k_species(Engine& e, const std::string& name) {
  const species* s = lookup_species(e, name);
  if (s == nullptr) return -999.99;
  return log_k_at_model_temperature(e, s->log_k_data, s->added_expressions);
}

double log_k_phase(Engine& e, const std::string& name) {
  int index = -1;
  const phase* p = find_phase(e, name, &index, 0);
  if (p == nullptr) return -999.99;
  return log_k_at_model_temperature(e, p->log_k_data, p->added_expressions);
}

double log_k_named_expression(Engine& e, const std::string& name) {
  // The lookup works on a copy, so the caller's name cannot change.
  std::string key = name;
  const logk* k = lookup_logk(e, key);
  if (k == nullptr) return -999.99;
  return log_k_at_model_temperature(e, k->log_k_original, k->added_expressions);
}

double sum_species_element(Engine& e, const std::string& pattern, const std::string* element) {
  const ModelState& m = e.solver.model;
  const double* moles = m.arena.moles();
  double total = 0.0;
  for (const model_species_props& p : m.model_species) {
    // p.s is at once the position in the species list and the slot in the arena arrays, which is
    // why both are read with it.
    const species* s = e.db.species_list[static_cast<std::size_t>(p.s)].get();
    if (s->name == nullptr || match_species_template(e, *s->name, pattern) == 0) continue;
    total += element == nullptr ? moles[p.s] : moles[p.s] * coefficient_of(s->elements, *element);
  }
  return total;
}
namespace {

// "Hfo" of the site "Hfo_w": the first word of an element name with "_" read as a blank.
std::string surface_name_of(const std::string& element_name) {
  // Without an underscore find returns npos and the whole name is kept.
  return element_name.substr(0, element_name.find('_'));
}

// The surface in use as the model holds it.
const surface* model_surface(Engine& e) {
  if (e.settings.use.surface_in == 0) return nullptr;
  return e.solver.model.use_surface;
}

// Plane quantities of the CD-MUSIC surface whose plane-0 unknown is i; false for a quantity
// that is not one of the planes'.
bool cd_music_plane_value(const ModelState& m, int i, const std::string& quantity, double* v) {
  // The three planes occupy consecutive unknowns i, i + 1 and i + 2, while their charge densities
  // all sit in the record of the first. The position of a word in these tables is therefore also
  // the offset of its unknown.
  static const char* const psi[3] = {"psi", "psi1", "psi2"};
  static const char* const charge[3] = {"charge", "charge1", "charge2"};
  static const char* const sigma[3] = {"sigma", "sigma1", "sigma2"};
  const surface_charge_data* sc = m.unknowns[static_cast<std::size_t>(i)]->surface_charge;
  // Without a charge record both area and density are 0, and so are the charge and sigma values.
  const double area = sc != nullptr ? sc->specific_area * sc->grams : 0.0;
  for (int k = 0; k < 3; ++k) {
    const double density =
        sc == nullptr ? 0.0 : (k == 0 ? sc->sigma0 : (k == 1 ? sc->sigma1 : sc->sigma2));
    if (quantity == psi[k]) {
      const int at = i + k;
      // An offset past the last unknown, or an unknown without a species, gives a potential of 0.
      // Otherwise, at 25 degrees, a log activity of 1 gives about -0.0592.
      const int ps = at < m.count_unknowns ? m.variable_species[static_cast<std::size_t>(at)] : -1;
      *v = ps >= 0 ? -m.arena.la()[ps] * 0.0083147 * (m.tc + 273.15) * std::log(10.0) / 96.4935
                   : 0.0;
      return true;
    }
    // Density times area, converted to moles of charge: 0.1 on an area of 54 gives about 5.6e-5.
    if (quantity == charge[k]) {
      *v = area * density / 96493.5;
      return true;
    }
    if (quantity == sigma[k]) {
      *v = density;
      return true;
    }
  }
  // v is left untouched here, and the caller goes on to try the quantity as water or an element.
  return false;
}

// A species belongs to the surface when one of its elements is a site of it. Only the part before
// the underscore is compared, so "Hfo_s" and "Hfo_w" both count for "Hfo".
bool on_surface(const species* s, const std::string& surface_name) {
  for (const elt_list& el : s->elements) {
    if (el.elt == nullptr) break;
    const master* x = el.elt->master_species;
    if (el.elt->name != nullptr && x != nullptr && x->s != nullptr && x->s->species_type == 6 &&
        surface_name_of(*el.elt->name) == surface_name)
      return true;
  }
  return false;
}

// Moles of an element in the diffuse layer of a charge record.
double layer_moles(Engine& e, surface_charge_data* charge, const std::string& element,
                   bool valence_state = false) {
  // The result is left in the work list shared through the engine, so it must be read at once and
  // whatever the list held before is lost. Only the first count entries are looked at.
  sum_diffuse_layer(e, charge, valence_state);
  const element_work_list& w = e.work.elts;
  for (int k = 0; k < w.count; ++k) {
    const elt_list& entry = w.entries[static_cast<std::size_t>(k)];
    if (entry.elt != nullptr && entry.elt->name != nullptr && *entry.elt->name == element)
      return entry.coef;
  }
  return 0.0;
}

// The site unknown of the named surface (the first when none is named); -1 when absent.
int surface_site_unknown(const ModelState& m, const std::string* name) {
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_SURFACE_SITES || u->masters.empty() || u->masters[0]->elt == nullptr)
      continue;
    // With several site types on one surface the first one found is returned, which is enough for
    // callers that want the surface and not the site.
    if (name == nullptr || surface_name_of(*u->masters[0]->elt->name) == *name) return i;
  }
  return -1;
}

}  // namespace

double surface_element_total(Engine& e, const std::string& element,
                             const std::string* surface_name) {
  if (model_surface(e) == nullptr) return 0.0;
  const ModelState& m = e.solver.model;
  const int site = surface_site_unknown(m, surface_name);
  if (site < 0) return 0.0;
  // The unknown serves only to settle which surface is meant, above all when no name was given.
  // The sum below then covers the species on all sites of that surface.
  const std::string name =
      surface_name_of(*m.unknowns[static_cast<std::size_t>(site)]->masters[0]->elt->name);
  const double* moles = m.arena.moles();
  double total = 0.0;
  for (const model_species_props& p : m.model_species) {
    const species* s = e.db.species_list[static_cast<std::size_t>(p.s)].get();
    if (s->species_type == 6 && on_surface(s, name))
      total += moles[p.s] * coefficient_of(s->elements, element);
  }
  return total;
}

// Looks for the plane-0 charge unknown of the surface, the first when none is named, and answers
// from it. The words for potential, charge, density and water are tried first; anything else is
// taken as an element name in the diffuse layer.
double diffuse_layer_value(Engine& e, const std::string& quantity,
                           const std::string* surface_name) {
  const surface* surf = model_surface(e);
  // Surfaces without electrostatics have no potential, charge or layer.
  if (surf == nullptr || (surf->type != 2 && surf->type != 3)) return 0.0;
  const ModelState& m = e.solver.model;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_SURFACE_CHARGE_0 || u->masters.empty() || u->masters[0]->s == nullptr)
      continue;
    std::string name = *u->masters[0]->s->name;
    // The charge unknown's species is named after its surface, so "Hfo_psi" becomes "Hfo" before
    // the comparison.
    const std::size_t at = name.find("_psi");
    if (at != std::string::npos) name.erase(at);
    if (surface_name != nullptr && name != *surface_name) continue;
    const bool layer = m.diffuse_layer_in_model != 0;
    double plane_value = 0.0;
    // CD-MUSIC surfaces answer all plane quantities here, so the formulas further down for psi,
    // charge and sigma serve the other type alone.
    if (surf->type == 3 && cd_music_plane_value(m, i, quantity, &plane_value)) return plane_value;
    // Without a diffuse layer the solver's calculated value for this unknown is the charge.
    double charge = m.calculated[static_cast<std::size_t>(i)];
    if (layer) {
      // With a diffuse layer the surface's own charge is that of its species.
      charge = 0.0;
      for (const model_species_props& p : m.model_species) {
        const species* s = e.db.species_list[static_cast<std::size_t>(p.s)].get();
        if (s->species_type == 6 && on_surface(s, name)) charge += m.arena.moles()[p.s] * s->charge;
      }
    }
    if (quantity == "psi") {
      const int ps = m.variable_species[static_cast<std::size_t>(i)];
      const double la = ps >= 0 ? m.arena.la()[ps] : 0.0;
      // Neither sign nor factor matches the plane formula in cd_music_plane_value: here a log
      // activity of 1 at 25 degrees gives about +0.118.
      return la * 2.0 * 0.0083147 * (m.tc + 273.15) * std::log(10.0) / 96.4935;
    }
    if (quantity == "charge") return charge;
    if (quantity == "sigma") {
      const surface_charge_data* sc = u->surface_charge;
      const double area = sc != nullptr ? sc->specific_area * sc->grams : 0.0;
      // The inverse of the conversion used for the planes: 5.6e-5 on an area of 54 gives about
      // 0.1. A zero area returns 0 and avoids the division.
      return area > 0.0 ? charge * 96493.5 / area : 0.0;
    }
    if (quantity == "psi1" || quantity == "psi2" || quantity == "charge1" ||
        quantity == "charge2" || quantity == "sigma1" || quantity == "sigma2")
      return 0.0;  // planes of CD-MUSIC surfaces
    // What is left needs a layer in the model and a charge record to read it from.
    if (!layer || u->surface_charge == nullptr) return 0.0;
    if (quantity == "water") return u->surface_charge->mass_water;
    return layer_moles(e, u->surface_charge, quantity);
  }
  return 0.0;
}

}  // namespace kaldera

namespace kaldera {

namespace {

// type points at a string literal, so rows can be copied and sorted without owning it.
struct sys_row {
  std::string name;
  const char* type;
  double moles;
};

const char* master_type_word(const master* x) {
  // A master without a species gets type 0 and so counts as "dis".
  const int t = x->s != nullptr ? x->s->species_type : 0;
  if (t == 5) return "ex";
  if (t >= 6 && t <= 9) return "surf";  // sites and the potentials of every plane
  return "dis";
}

// Null means that the type has no word; system_total treats that as an error.
const char* species_type_word(const species* s) {
  if (s->species_type <= 2) return "aq";
  if (s->species_type == 5) return "ex";
  if (s->species_type == 6) return "surf";
  return nullptr;
}

// Rows for every entity of the system that holds the element or valence state x.
void system_total(Engine& e, const std::string& x, bool valence_state, std::vector<sys_row>& rows) {
  const ModelState& m = e.solver.model;
  const double* moles = m.arena.moles();
  for (const model_species_props& p : m.model_species) {
    const species* s = e.db.species_list[static_cast<std::size_t>(p.s)].get();
    // For a valence state the mole-balance list goes first when the species has one, since it then
    // replaces total_elements.
    const elt_list_vector& list =
        valence_state
            ? (!s->mole_balance_elements.empty() ? s->mole_balance_elements : s->total_elements)
            : s->elements;
    const double c = coefficient_of(list, x);
    if (c == 0.0) continue;
    const char* type = species_type_word(s);
    if (type == nullptr) report_error(e, "System_total", 1);
    rows.push_back({*s->name, type, c * moles[p.s]});
  }
  const use_selection& use = e.settings.use;
  if (use.surface_in != 0) {
    int index = -999;
    const surface* sf = find_surface(e, use.n_surface_user, &index);
    // Diffuse-layer rows need a surface defined with a layer and a model that was built with one.
    if (sf != nullptr && sf->dl_type != 0 && m.diffuse_layer_in_model != 0) {
      for (int i = 0; i < m.count_unknowns; ++i) {
        const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
        if (u->kind != KIND_SURFACE_CHARGE_0 || u->surface_charge == nullptr || u->masters.empty())
          continue;
        std::string surface_name = *u->masters[0]->elt->name;
        const std::size_t at = surface_name.find("_psi");
        if (at != std::string::npos) surface_name.erase(at);
        // Each call refills the shared work list, so the amount is taken per surface before the
        // next one is asked for.
        const double n = layer_moles(e, u->surface_charge, x, valence_state);
        if (n != 0.0) rows.push_back({surface_name, "diff", n});
      }
    }
  }
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u == nullptr || u->kind != KIND_PURE_PHASE || u->p == nullptr) continue;
    // A phase with an add_formula gets no row, so its amount is missing from the total as well.
    if (u->pure != nullptr && u->pure->add_formula != nullptr) continue;
    const double c = coefficient_of(valence_state ? u->p->secondary_elements : u->p->elements, x);
    // The amount of a pure phase is read at the position of its unknown: 0.1 mol with a
    // coefficient of 2 adds 0.2.
    if (c != 0.0) rows.push_back({*u->p->name, "equi", c * m.moles[static_cast<std::size_t>(i)]});
  }
  if (use.s_s_assemblage_in != 0) {
    int index = -999;
    if (const s_s_assemblage* a = find_s_s_assemblage(e, use.n_s_s_assemblage_user, &index)) {
      for (const solid_solution& ss : a->solid_solutions) {
        // A solid solution whose s_s_in is 0 contributes nothing here.
        if (ss.s_s_in == 0) continue;
        for (const solid_solution_component& comp : ss.comps) {
          if (comp.phase_ptr == nullptr) continue;
          const double c = coefficient_of(
              valence_state ? comp.phase_ptr->secondary_elements : comp.phase_ptr->elements, x);
          if (c != 0.0) rows.push_back({*comp.phase_ptr->name, "s_s", c * comp.moles});
        }
      }
    }
  }
  if (const gas_phase* g = gas_phase_of_calculation(e); g != nullptr) {
    for (const gas_component& comp : g->components) {
      const phase* p = comp.phase_ptr;
      if (p == nullptr) continue;
      const double c = coefficient_of(valence_state ? p->secondary_elements : p->elements, x);
      // The model test keeps out a component whose phase record may hold an older amount.
      if (c != 0.0 && gas_in_model(e, comp))
        rows.push_back({*p->name, "gas", c * gas_moles_in_model(e, comp)});
    }
  }
}

}  // namespace

// Picks the listing by name, ignoring case; a name that is no listing word is taken as an element
// or valence state. Rows are collected, sorted by amount and copied to out. The result is a sum of
// moles, except for "phases", where it is the largest saturation index.
double sys_listing(Engine& e, const std::string& name, sys_listing_result& out) {
  const ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  const double* moles = m.arena.moles();
  std::vector<sys_row> rows;
  double total = 0.0;
  bool elements = false;
  if (compare_nocase(name, "elements") == 0) {
    elements = true;
    // H and O come from the model's own totals, because the loop over the masters skips the
    // hydrogen ion and water.
    rows.push_back({"H", "dis", m.total_hydrogen});
    rows.push_back({"O", "dis", m.total_oxygen});
    // Their valence states H(1) and O(-2) are likewise summed by hand, over the aqueous species.
    double h1 = 0.0, o2 = 0.0;
    for (const model_species_props& p : m.model_species) {
      const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
      if (s->species_type > 2) continue;
      const elt_list_vector& list =
          !s->mole_balance_elements.empty() ? s->mole_balance_elements : s->total_elements;
      h1 += moles[p.s] * coefficient_of(list, "H(1)");
      o2 += moles[p.s] * coefficient_of(list, "O(-2)");
    }
    rows.push_back({"H(1)", "dis", h1});
    rows.push_back({"O(-2)", "dis", o2});
    for (const auto& x : db.masters) {
      if (x->s == db.species_hydrogen_ion || x->s == db.species_water || x->elt == nullptr)
        continue;
      const std::size_t n = static_cast<std::size_t>(x->number);
      // The master's number indexes both total arrays, so one outside their range is skipped.
      if (x->number < 0 || n >= m.master_total.size()) continue;
      // A primary master is listed only with a positive total, while a secondary one is listed
      // whenever it is in the model, even at 0.
      if (x->primary != 0) {
        const double t = m.master_total_primary[n];
        if (t > 0.0) rows.push_back({*x->elt->name, master_type_word(x.get()), t});
      } else if (x->in != 0) {
        rows.push_back({*x->elt->name, master_type_word(x.get()), m.master_total[n]});
      }
    }
    for (const sys_row& r : rows) total += r.moles;
  } else if (compare_nocase(name, "phases") == 0) {
    // Starting at 0 means that indices of -1.2 and -0.3 give 0 as the result, while 0.48 gives
    // 0.48. The rows still carry the negative values, in the field that otherwise holds moles.
    double largest = 0.0;
    for (const int pi : m.phases_in_model) {
      const phase* p = db.phases[static_cast<std::size_t>(pi)].get();
      if (p->type != 4) continue;
      const double si = phase_log_iap(m, pi) - m.arena.phase_log_k()[pi];
      rows.push_back({*p->name, "phase", si});
      largest = std::max(largest, si);
    }
    total = largest;
  } else if (compare_nocase(name, "aq") == 0 || compare_nocase(name, "ex") == 0 ||
             compare_nocase(name, "surf") == 0) {
    // Only type 0 is listed as "aq" here, whereas species_type_word gives that word to types up to
    // 2.
    const int want = compare_nocase(name, "aq") == 0 ? 0 : compare_nocase(name, "ex") == 0 ? 5 : 6;
    for (const model_species_props& p : m.model_species) {
      const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
      if (s->species_type != want) continue;
      // Leaves out the exchanger's own master species, recognised by being the species of its own
      // primary master.
      if (want == 5 && s->primary != nullptr && s->primary->s == s) continue;
      rows.push_back({*s->name, want == 0 ? "aq" : want == 5 ? "ex" : "surf", moles[p.s]});
      total += moles[p.s];
    }
  } else if (compare_nocase(name, "s_s") == 0) {
    const use_selection& use = e.settings.use;
    int index = -999;
    const s_s_assemblage* a = use.s_s_assemblage_in != 0
                                  ? find_s_s_assemblage(e, use.n_s_s_assemblage_user, &index)
                                  : nullptr;
    if (a != nullptr) {
      for (const solid_solution& ss : a->solid_solutions)
        for (const solid_solution_component& comp : ss.comps) {
          rows.push_back({comp.name != nullptr ? *comp.name : std::string(), "s_s", comp.moles});
          total += comp.moles;
        }
    }
  } else if (compare_nocase(name, "gas") == 0) {
    if (const gas_phase* g = gas_phase_of_calculation(e); g != nullptr) {
      for (const gas_component& comp : g->components) {
        if (comp.phase_ptr == nullptr) continue;
        // A component outside the model is still listed, with 0 moles.
        const double n = gas_moles_in_model(e, comp);
        rows.push_back({*comp.phase_ptr->name, "gas", n});
        total += n;
      }
    }
  } else {
    // The parenthesis tells a valence state from an element: "Fe(3)" is searched in the valence
    // lists, "Fe" in the plain ones.
    system_total(e, name, name.find('(') != std::string::npos, rows);
    for (const sys_row& r : rows) total += r.moles;
  }
  if (rows.size() > 1) {
    // Larger amounts first; an amount that is not a number sorts last.
    auto key = [](double x) { return std::isnan(x) ? -HUGE_VAL : x; };
    std::sort(rows.begin(), rows.end(),
              [&](const sys_row& a, const sys_row& b) { return key(a.moles) > key(b.moles); });
  }
  // Entry 0 is a blank in all three lists, so the rows count from 1 and the number of rows is the
  // size less one.
  out.names.assign(1, std::string());
  out.types.assign(1, std::string());
  out.moles.assign(1, 0.0);
  for (const sys_row& r : rows) {
    out.names.push_back(r.name);
    out.types.push_back(r.type);
    out.moles.push_back(r.moles);
  }
  if (elements) {
    // The element sum covers dissolved rows other than H and O. Names with a parenthesis are left
    // out because the element's own row already includes them: Fe 0.003 with Fe(2) 0.001 and Fe(3)
    // 0.002 counts as 0.003, not 0.006.
    double sum = 0.0;
    for (const sys_row& r : rows)
      if (std::string(r.type) == "dis" && r.name.find('(') == std::string::npos && r.name != "H" &&
          r.name != "O")
        sum += r.moles;
    return sum;
  }
  return total;
}

}  // namespace kaldera
