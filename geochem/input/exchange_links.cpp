// Exchangers sized by a mineral of an equilibrium-phase assemblage or by a kinetic
// reactant: the sites follow the current moles of what they are tied to.
#include <string>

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

// These texts go to site_master_of, related_pure_phase and related_reactant, so both checks below
// report in the exchanger's wording. The entries must stay in the field order of site_link_texts,
// and the %d and %s in each text must keep their order and types.
constexpr site_link_texts exchange_texts{
    5,
    "Exchange formula does not contain an exchange master species, ",
    "Equilibrium_phases %d must be defined to use exchange related to mineral phase, %s",
    "Mineral, %s, related to exchanger, %s, not found in Equilibrium_Phases %d",
    "Kinetics %d must be defined to use exchange related to kinetic reaction, %s",
    "Kinetic reaction, %s, related to exchanger, %s, not found in KINETICS %d"};

}  // namespace

int check_exchange_phase_links(Engine& e, const std::vector<int>* only) {
  RecordWalk<exchange> walk(e.entities.exchangers, only);
  for (exchange* x; (x = walk.next()) != nullptr;) {
    if (x->new_definition == 0 || x->user_number < 0 || x->related_phases == 0) continue;
    for (exchange_component& comp : x->components) {
      if (comp.phase_name == nullptr) continue;
      master* m = site_master_of(e, *comp.formula, exchange_texts);
      if (m == nullptr) continue;
      comp.master_ptr = m;
      pure_phase* found =
          related_pure_phase(e, x->user_number, *comp.phase_name, *comp.formula, exchange_texts);
      if (found == nullptr) continue;
      comp.phase_name = found->name;
      comp.totals = formula_times(e, *comp.formula, found->moles * comp.phase_proportion);

      // The sites may hold no element the phase does not provide.
      phase* p = found->phase_ptr;
      // An assemblage entry may not carry its phase pointer yet, so the phase is then looked up by
      // name.
      if (p == nullptr) {
        int pi = -1;
        p = find_phase(e, *found->name, &pi, 0);
      }
      if (p == nullptr || p->formula == nullptr) continue;
      // The element list and parenthesis depth are shared engine state. Entries left by an earlier
      // formula would otherwise be summed into this balance.
      e.work.elts.count = 0;
      e.parser.parenthesis_depth = 0;
      cursor pc{*p->formula, 0};
      get_elts_in_species(e, pc, 1.0);
      e.parser.parenthesis_depth = 0;
      cursor xc{*comp.formula, 0};
      // The phase formula was added once and the exchanger is subtracted by its proportion, so a
      // negative sum is a shortfall. With one Ca in each formula, a proportion of 0.6 leaves 0.4
      // and passes, while 1.5 leaves -0.5 and is reported.
      get_elts_in_species(e, xc, -comp.phase_proportion);
      const elt_list_vector net = elt_list_copy_combined(e);
      for (const elt_list& entry : net) {
        if (entry.elt == nullptr) break;
        // The site element itself is exempt, since it belongs to the exchanger and need not occur
        // in the mineral.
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

// Does for kinetic reactants what the phase check does for minerals, but sizes the sites by the
// reactant's m and makes no stoichiometry test. With m = 2 and a proportion of 0.05, the totals
// are 0.1 formula units.
int check_exchange_kinetics_links(Engine& e, const std::vector<int>* only) {
  RecordWalk<exchange> walk(e.entities.exchangers, only);
  for (exchange* x; (x = walk.next()) != nullptr;) {
    if (x->new_definition == 0 || x->user_number < 0 || x->related_rate == 0) continue;
    for (exchange_component& comp : x->components) {
      if (comp.rate_name == nullptr) continue;
      master* m = site_master_of(e, *comp.formula, exchange_texts);
      if (m == nullptr) continue;
      comp.master_ptr = m;
      kinetic_reactant* found =
          related_reactant(e, x->user_number, *comp.rate_name, *comp.formula, exchange_texts);
      if (found == nullptr) continue;
      comp.rate_name = found->rate_name;
      comp.totals = formula_times(e, *comp.formula, found->m * comp.phase_proportion);
    }
  }
  return 1;
}

}  // namespace kaldera
