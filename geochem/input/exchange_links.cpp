// Exchangers sized by a mineral of an equilibrium-phase assemblage or by a kinetic
// reactant: the sites follow the current moles of what they are tied to.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/options.h"
#include "geochem/input/tidy.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

elt_list_vector formula_times(Engine& e, const std::string& formula, double factor) {
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor c{formula, 0};
  get_elts_in_species(e, c, factor);
  return elt_list_copy_combined(e);
}

// The first element of the formula whose master species is an exchange master; nullptr,
// after the messages, when there is none.
master* exchange_master_of(Engine& e, const exchange_component& comp) {
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor c{*comp.formula, 0};
  get_elts_in_species(e, c, 1.0);
  for (int i = 0; i < e.work.elts.count; ++i) {
    element* elt = e.work.elts.entries[static_cast<std::size_t>(i)].elt;
    if (elt->master_species == nullptr) {
      input_error(e, "Master species not in data base for " + *elt->name + ", skipping element.");
      continue;
    }
    if (elt->master_species->type == 5) return elt->master_species;
  }
  input_error(e, "Exchange formula does not contain an exchange master species, " + *comp.formula);
  return nullptr;
}

}  // namespace

int check_exchange_phase_links(Engine& e) {
  for (auto& owned : e.entities.exchangers) {
    exchange* x = owned.get();
    if (x->new_definition == 0 || x->user_number < 0 || x->related_phases == 0) continue;
    for (exchange_component& comp : x->components) {
      if (comp.phase_name == nullptr) continue;
      master* m = exchange_master_of(e, comp);
      if (m == nullptr) continue;
      comp.master_ptr = m;
      int index = -999;
      pp_assemblage* pp = search_pp_assemblage(e, x->user_number, &index);
      if (pp == nullptr) {
        input_error(e, korva::cformat("Equilibrium_phases %d must be defined to use exchange "
                                      "related to mineral phase, %s",
                                      x->user_number, comp.formula->c_str()));
        continue;
      }
      pure_phase* found = nullptr;
      for (pure_phase& p : pp->pure_phases)
        if (compare_nocase(*p.name, *comp.phase_name) == 0) found = &p;
      if (found == nullptr) {
        input_error(
            e, korva::cformat("Mineral, %s, related to exchanger, %s, not found in "
                              "Equilibrium_Phases %d",
                              comp.phase_name->c_str(), comp.formula->c_str(), x->user_number));
        continue;
      }
      comp.phase_name = found->name;
      comp.totals = formula_times(e, *comp.formula, found->moles * comp.phase_proportion);

      // The sites may hold no element the phase does not provide.
      phase* p = found->phase_ptr;
      if (p == nullptr) {
        int pi = -1;
        p = find_phase(e, *found->name, &pi, 0);
      }
      if (p == nullptr || p->formula == nullptr) continue;
      e.work.elts.count = 0;
      e.parser.parenthesis_depth = 0;
      cursor pc{*p->formula, 0};
      get_elts_in_species(e, pc, 1.0);
      e.parser.parenthesis_depth = 0;
      cursor xc{*comp.formula, 0};
      get_elts_in_species(e, xc, -comp.phase_proportion);
      const elt_list_vector net = elt_list_copy_combined(e);
      for (const elt_list& entry : net) {
        if (entry.elt == nullptr) break;
        if (entry.elt == m->elt || entry.coef >= 0.0) continue;
        input_error(e, korva::cformat("Stoichiometry of exchanger, %s * %g mol sites/mol phase,\n"
                                      "\tmust be a subset of the related phase %s, %s.",
                                      comp.formula->c_str(), comp.phase_proportion,
                                      p->name->c_str(), p->formula->c_str()));
        break;
      }
    }
  }
  return 1;
}

int check_exchange_kinetics_links(Engine& e) {
  for (auto& owned : e.entities.exchangers) {
    exchange* x = owned.get();
    if (x->new_definition == 0 || x->user_number < 0 || x->related_rate == 0) continue;
    for (exchange_component& comp : x->components) {
      if (comp.rate_name == nullptr) continue;
      master* m = exchange_master_of(e, comp);
      if (m == nullptr) continue;
      comp.master_ptr = m;
      int index = -999;
      kinetics* k = search_kinetics(e, x->user_number, &index, 0);
      if (k == nullptr) {
        input_error(e, korva::cformat("Kinetics %d must be defined to use exchange related to "
                                      "kinetic reaction, %s",
                                      x->user_number, comp.formula->c_str()));
        continue;
      }
      kinetic_reactant* found = nullptr;
      for (kinetic_reactant& r : k->reactants)
        if (r.rate_name != nullptr && compare_nocase(*r.rate_name, *comp.rate_name) == 0)
          found = &r;
      if (found == nullptr) {
        input_error(e,
                    korva::cformat("Kinetic reaction, %s, related to exchanger, %s, not found "
                                   "in KINETICS %d",
                                   comp.rate_name->c_str(), comp.formula->c_str(), x->user_number));
        continue;
      }
      comp.rate_name = found->rate_name;
      comp.totals = formula_times(e, *comp.formula, found->m * comp.phase_proportion);
    }
  }
  return 1;
}

}  // namespace kaldera
