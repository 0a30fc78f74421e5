/*
 * Finds the records that exchange or surface sites are tied to: a master species from a formula, a
 * pure phase of an assemblage, or a kinetic reactant. The lookups are independent of one another,
 * and the caller's table of texts supplies the site type and the messages. A failed lookup reports
 * an input error and returns nullptr.
 */
#include "geochem/input/site_links.h"

#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/options.h"
#include "platform/cformat.h"

namespace kaldera {

master* site_master_of(Engine& e, const std::string& formula, const site_link_texts& t) {
  // The element list and the parenthesis depth are shared work space, so they are reset before the
  // formula is split; leftovers of an earlier formula could otherwise be taken for its elements.
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor c{formula, 0};
  get_elts_in_species(e, c, 1.0);
  for (int i = 0; i < e.work.elts.count; ++i) {
    element* elt = e.work.elts.entries[static_cast<std::size_t>(i)].elt;
    if (elt->master_species == nullptr) {
      input_error(e, "Master species not in data base for " + *elt->name + ", skipping element.");
      continue;
    }
    if (elt->master_species->type == t.master_type) return elt->master_species;
  }
  input_error(e, t.no_master + formula);
  return nullptr;
}

pure_phase* related_pure_phase(Engine& e, int n_user, const std::string& phase_name,
                               const std::string& formula, const site_link_texts& t) {
  int index = -999;
  pp_assemblage* pp = search_pp_assemblage(e, n_user, &index);
  if (pp == nullptr) {
    input_error(e, korva::cformat(t.no_assemblage, n_user, formula.c_str()));
    return nullptr;
  }
  pure_phase* found = nullptr;
  // The loop runs to the end, so of several phases with a matching name the last one is returned.
  for (pure_phase& p : pp->pure_phases)
    if (compare_nocase(*p.name, phase_name) == 0) found = &p;
  if (found == nullptr)
    input_error(e, korva::cformat(t.no_phase, phase_name.c_str(), formula.c_str(), n_user));
  return found;
}

kinetic_reactant* related_reactant(Engine& e, int n_user, const std::string& rate_name,
                                   const std::string& formula, const site_link_texts& t,
                                   kinetics** k) {
  int index = -999;
  kinetics* block = search_kinetics(e, n_user, &index, 0);
  // Handed over before the test, so the caller's pointer becomes null when the block is missing.
  if (k != nullptr) *k = block;
  if (block == nullptr) {
    input_error(e, korva::cformat(t.no_kinetics, n_user, formula.c_str()));
    return nullptr;
  }
  kinetic_reactant* found = nullptr;
  for (kinetic_reactant& r : block->reactants)
    if (r.rate_name != nullptr && compare_nocase(*r.rate_name, rate_name) == 0) found = &r;
  if (found == nullptr)
    input_error(e, korva::cformat(t.no_reactant, rate_name.c_str(), formula.c_str(), n_user));
  return found;
}

}  // namespace kaldera
