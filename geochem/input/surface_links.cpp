// Surfaces sized by a mineral of an equilibrium-phase assemblage or by a kinetic
// reactant: the sites follow the current moles of what they are tied to, and may hold no
// element that the mineral or reactant does not provide.
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/options.h"
#include "geochem/input/site_links.h"
#include "geochem/input/tidy.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Sizes surface sites from the mineral or kinetic reactant that a component names. For each newly
// defined surface with such a tie, the two entry functions find a component's master and its
// partner, take over the partner's spelling of the name, and set the totals to the partner's moles
// times the site proportion. A stoichiometry check then compares elements. Formulas are summed in
// the engine's shared work list, to which the helper here only adds, so callers zero its count
// first and copy the sum out before starting another. Problems are reported as input errors, and
// both entry functions return 1 regardless.
void add_formula(Engine& e, const std::string& formula, double factor) {
  e.parser.parenthesis_depth = 0;
  cursor c{formula, 0};
  get_elts_in_species(e, c, factor);
}

// Formats for the shared link lookups; the order of %d and %s in each must match the arguments
// those lookups pass.
constexpr site_link_texts surface_texts{
    6,
    "Surface formula does not contain a surface master species, ",
    "Equilibrium_phases %d must be defined to use surface related to mineral phase, %s",
    "Mineral, %s, related to surface, %s, not found in Equilibrium_Phases %d",
    "Kinetics %d must be defined to use surface related to kinetic reaction, %s",
    "Kinetic reaction, %s, related to surface, %s, not found in Kinetics %d"};

master* surface_master_of(Engine& e, const surface_component& comp) {
  return site_master_of(e, *comp.formula, surface_texts);
}

bool in_species(const species* s, const element* elt) {
  // A null species holds nothing, so if H+ or H2O is not found it exempts no element from the
  // check.
  if (s == nullptr) return false;
  for (const elt_list& entry : s->elements)
    if (entry.elt == elt) return true;
  return false;
}

// The sites of every component on the charge record may hold no element, other than the
// surface's own, hydrogen and oxygen of water and protons, beyond the phase's formula.
void check_phase_stoichiometry(Engine& e, const surface& s, const surface_component& comp,
                               const phase& p) {
  // The sum starts from one mole of the phase and subtracts the sites, so a negative remainder is
  // an excess. With one Fe in the phase, two components taking 0.6 Fe each leave 1 - 0.6 - 0.6 =
  // -0.2, though either alone would pass.
  e.work.elts.count = 0;
  add_formula(e, *p.formula, 1.0);
  for (const surface_component& other : s.components) {
    if (other.charge != comp.charge) continue;
    // Type 3 subtracts the component formula as entered and needs no master; other types subtract
    // the name of the master species, read as a formula.
    if (s.type == 3) {
      add_formula(e, *other.formula, -other.phase_proportion);
      continue;
    }
    // The caller sets master_ptr in component order, so components after the current one may not
    // have theirs yet and are looked up here.
    master* m = other.master_ptr != nullptr ? other.master_ptr : surface_master_of(e, other);
    if (m == nullptr || m->s == nullptr) continue;
    if (m->s->charge != 0.0) {
      input_error(e, "Master species of surface, " + *m->s->name +
                         ", must be uncharged if the number of sites is related to a phase.");
      // One charged master ends the whole check, before any element is compared.
      return;
    }
    add_formula(e, *m->s->name, -other.phase_proportion);
  }
  const elt_list_vector net = elt_list_copy_combined(e);
  const species* hplus = lookup_species(e, "H+");
  const species* water = lookup_species(e, "H2O");
  for (const elt_list& entry : net) {
    if (entry.elt == nullptr) break;
    // Using up an element exactly is allowed: 1 - 1 = 0 passes.
    if (entry.coef >= 0.0) continue;
    if (entry.elt->master_species != nullptr && entry.elt->master_species->type == 6) continue;
    if (in_species(hplus, entry.elt) || in_species(water, entry.elt)) continue;
    input_error(e, korva::cformat("Element %s in sum of surface sites,\n\tincluding %s * %g mol "
                                  "sites/mol phase,\n\texceeds stoichiometry in the related phase "
                                  "%s, %s.",
                                  entry.elt->name->c_str(), comp.formula->c_str(),
                                  comp.phase_proportion, p.name->c_str(), p.formula->c_str()));
  }
}

// Each reactant's formula must hold every aqueous element of the sites tied to it.
void check_kinetics_stoichiometry(Engine& e, const surface& s, const kinetics& k) {
  for (const kinetic_reactant& r : k.reactants) {
    e.work.elts.count = 0;
    // Shows that some component matched this reactant, and supplies the formula and proportion for
    // the messages, although the sum may cover several components.
    const surface_component* last = nullptr;
    for (const surface_component& comp : s.components) {
      if (comp.rate_name == nullptr || r.rate_name == nullptr ||
          compare_nocase(*comp.rate_name, *r.rate_name) != 0)
        continue;
      add_formula(e, *comp.formula, comp.phase_proportion);
      last = &comp;
    }
    if (last == nullptr) continue;
    const elt_list_vector sites = elt_list_copy_combined(e);
    // The site sum has been copied out, so the work list can be reused for the reactant's formula.
    e.work.elts.count = 0;
    for (const name_coef& entry : r.formula) {
      if (entry.name == nullptr) continue;
      int index = -1;
      // An entry may name a phase, whose formula is then used; otherwise the name itself is read
      // as a formula. A phase with formula CaCO3 and coefficient 2 adds Ca 2, C 2 and O 6.
      const phase* p = find_phase(e, *entry.name, &index, 0);
      add_formula(e, p != nullptr && p->formula != nullptr ? *p->formula : *entry.name, entry.coef);
    }
    const elt_list_vector reactant = elt_list_copy_combined(e);
    for (const elt_list& site : sites) {
      if (site.elt == nullptr) break;
      const master* primary =
          site.elt->primary != nullptr ? site.elt->primary : site.elt->master_species;
      // Elements with no master, or with one of another type, such as the surface's own, are not
      // compared.
      if (primary == nullptr || primary->type != 0) continue;
      const elt_list* have = nullptr;
      for (const elt_list& entry : reactant)
        if (entry.elt == site.elt) have = &entry;
      const char* tail = nullptr;
      if (have == nullptr)
        tail = "\n\tElement %s is not present in reactant formula.";
      else if (have->coef < site.coef)
        tail =
            "\n\tCoefficient of element %s in surface exceeds amount present in reactant "
            "formula.";
      if (tail == nullptr) continue;
      // The tail is joined before formatting, so each tail must hold exactly one %s, filled by the
      // element name passed last.
      input_error(e, korva::cformat((std::string("Stoichiometry of surface, %s * %g mol sites/mol "
                                                 "reactant,\n\tmust be a subset of the formula "
                                                 "defined for the related reactant %s.") +
                                     tail)
                                        .c_str(),
                                    last->formula->c_str(), last->phase_proportion,
                                    r.rate_name->c_str(), site.elt->name->c_str()));
    }
  }
}

}  // namespace

int check_surface_phase_links(Engine& e, const std::vector<int>* only) {
  RecordWalk<surface> walk(e.entities.surfaces, only);
  for (surface* s; (s = walk.next()) != nullptr;) {
    if (s->new_definition == 0 || s->user_number < 0 || s->related_phases == 0) continue;
    for (surface_component& comp : s->components) {
      if (comp.phase_name == nullptr) continue;
      master* m = surface_master_of(e, comp);
      if (m == nullptr) continue;
      // Stored before the mineral is looked up, so the component keeps its master even when that
      // lookup fails.
      comp.master_ptr = m;
      pure_phase* found =
          related_pure_phase(e, s->user_number, *comp.phase_name, *comp.formula, surface_texts);
      if (found == nullptr) continue;
      phase* p = found->phase_ptr;
      // The assemblage entry may carry no phase pointer; its name is then looked up.
      if (p == nullptr) {
        int pi = -1;
        p = find_phase(e, *found->name, &pi, 0);
      }
      if (p == nullptr || p->formula == nullptr) {
        input_error(e, korva::cformat("Mineral, %s, related to surface, %s, not found in database.",
                                      found->name->c_str(), comp.formula->c_str()));
        continue;
      }
      comp.phase_name = found->name;
      // 0.5 mol of mineral with a proportion of 0.2 gives the elements of 0.1 mol of the component
      // formula.
      comp.totals = formula_times(e, *comp.formula, found->moles * comp.phase_proportion);
      // charge is an index into s->charge, and a negative or too large one is passed over. grams
      // receives the mineral's moles unconverted.
      if (comp.charge >= 0 && static_cast<std::size_t>(comp.charge) < s->charge.size())
        s->charge[static_cast<std::size_t>(comp.charge)].grams = found->moles;
      // Runs for each linked component, so a shortage on a shared charge record can be reported
      // more than once.
      check_phase_stoichiometry(e, *s, comp, *p);
    }
  }
  return 1;
}

int check_surface_kinetics_links(Engine& e, const std::vector<int>* only) {
  RecordWalk<surface> walk(e.entities.surfaces, only);
  for (surface* s; (s = walk.next()) != nullptr;) {
    if (s->new_definition == 0 || s->user_number < 0 || s->related_rate == 0) continue;
    // Shared by all components of this surface and passed by address to the lookup, so it is still
    // at hand for the check after the loop.
    kinetics* k = nullptr;
    for (surface_component& comp : s->components) {
      if (comp.rate_name == nullptr) continue;
      master* m = surface_master_of(e, comp);
      if (m == nullptr) continue;
      comp.master_ptr = m;
      kinetic_reactant* found =
          related_reactant(e, s->user_number, *comp.rate_name, *comp.formula, surface_texts, &k);
      if (found == nullptr) continue;
      comp.rate_name = found->rate_name;
      comp.totals = formula_times(e, *comp.formula, found->m * comp.phase_proportion);
    }
    // Done once per surface, after the loop, because each reactant is compared with the sum over
    // all components tied to it.
    if (k != nullptr) check_kinetics_stoichiometry(e, *s, *k);
  }
  return 1;
}

}  // namespace kaldera
