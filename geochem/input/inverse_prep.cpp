// INVERSE_MODELING definitions completed and checked after a read: the uncertainty lists
// filled out to the number of solutions, the elements and phases linked to the database,
// and the element list rebuilt with one entry per master species the problem involves.
// No calculation of the engine uses them yet; the checks tell the user what is wrong.
#include <algorithm>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/input/tidy.h"

namespace kaldera {

namespace {

// values grows to n entries: the last value repeated, or fill when there is none.
void extend(std::vector<double>& values, std::size_t n, double fill) {
  const double last = values.empty() ? fill : values.back();
  if (values.size() < n) values.resize(n, last);
}

master* primary_of(master* m) {
  if (m == nullptr || m->elt == nullptr) return nullptr;
  return m->elt->primary != nullptr ? m->elt->primary : m;
}

// The valence-state masters of a redox element; empty for an element without them.
std::vector<master*> valence_states(Engine& e, const master* primary) {
  std::vector<master*> states;
  for (auto& m : e.db.masters)
    if (m->elt != nullptr && m->elt->primary == primary && m.get() != primary)
      states.push_back(m.get());
  return states;
}

bool less_isotope(const inv_isotope& a, const inv_isotope& b) {
  const int c = compare_nocase(a.elt_name != nullptr ? *a.elt_name : std::string(),
                               b.elt_name != nullptr ? *b.elt_name : std::string());
  return c != 0 ? c < 0 : a.isotope_number < b.isotope_number;
}

const char* text_of(const std::string* s) {
  return s != nullptr ? s->c_str() : "";
}

// Phase isotopes: on the total of an element the phase holds, taking its coefficient.
void link_phase_isotopes(Engine& e, inv_phases& p) {
  std::stable_sort(p.isotopes.begin(), p.isotopes.end(), less_isotope);
  for (inv_isotope& iso : p.isotopes) {
    const std::string name = text_of(iso.elt_name);
    const master* m = find_master(e, name);
    if (m == nullptr) {
      input_error(e, "Element not found for isotope calculation: " + name + ".");
      continue;
    }
    if (m->primary == 0) {
      input_error(e,
                  "Isotope ratio may only be used for total element in phase.\nSecondary "
                  "species not allowed: " +
                      name + ".");
      continue;
    }
    bool found = false;
    for (const elt_list& x : p.phase_ptr->elements) {
      if (x.elt == nullptr) break;
      if (x.elt != m->elt) continue;
      iso.coef = x.coef;
      found = true;
      break;
    }
    if (!found) {
      input_error(e, "Element, " + name +
                         ",for which isotope ratio was defined is not found in "
                         "phase, " +
                         text_of(p.phase_ptr->name));
    }
  }
}

int prepare_inverse(Engine& e, inverse& inv) {
  const std::size_t n_solns = inv.solns.size();
  extend(inv.uncertainties, n_solns, 0.05);
  extend(inv.ph_uncertainties, n_solns, 0.05);
  if (inv.force_solns.size() < n_solns) inv.force_solns.resize(n_solns, 0.0);
  for (inv_isotope& u : inv.i_u)
    if (!u.uncertainties.empty()) extend(u.uncertainties, n_solns, 0.0);

  for (inv_elts& x : inv.elts) {
    const std::string name = text_of(x.name);
    x.master_ptr = primary_of(find_master(e, name.substr(0, name.find('('))));
    if (x.master_ptr == nullptr) input_error(e, "No master species for element, " + name + ".");
    if (x.uncertainties.empty())
      x.uncertainties = inv.uncertainties;
    else
      extend(x.uncertainties, n_solns, 0.0);
  }

  std::vector<const element*> phase_elements;
  for (inv_phases& p : inv.phases) {
    p.phase_ptr = find_phase(e, text_of(p.name), nullptr, 0);
    if (p.phase_ptr == nullptr) {
      input_error(e, "Could not find phase, " + std::string(text_of(p.name)) + ".");
      continue;
    }
    link_phase_isotopes(e, p);
    for (const elt_list& x : p.phase_ptr->elements) {
      if (x.elt == nullptr) break;
      phase_elements.push_back(x.elt);
    }
  }
  if (e.messages.input_error_count > 0) return 0;

  // The masters the problem involves, by master number.
  auto& masters = e.db.masters;
  for (std::size_t i = 0; i < masters.size(); ++i) masters[i]->number = static_cast<int>(i);
  std::vector<char> marked(masters.size(), 0);
  const auto mark = [&](const master* m) {
    if (m != nullptr && m->number >= 0) marked[static_cast<std::size_t>(m->number)] = 1;
  };
  for (const element* x : phase_elements)
    mark(x->primary != nullptr ? x->primary : x->master_species);
  for (const inv_elts& x : inv.elts) mark(x.master_ptr);
  mark(find_master(e, "E"));
  mark(find_master(e, "Alkalinity"));
  inv.count_redox_rxns = 0;
  for (std::size_t i = 0; i < masters.size(); ++i) {
    master* m = masters[i].get();
    if (marked[i] == 0 || m->primary == 0) continue;
    const std::vector<master*> states = valence_states(e, m);
    if (states.empty()) continue;
    marked[i] = 0;
    for (master* s : states) {
      marked[static_cast<std::size_t>(s->number)] = 1;
      if (s->s != m->s) ++inv.count_redox_rxns;
    }
  }

  const DatabaseTables& db = e.db;
  std::vector<inv_elts> rebuilt;
  for (std::size_t i = 0; i < masters.size(); ++i) {
    master* m = masters[i].get();
    if (marked[i] == 0 || m->s == db.species_hydrogen_ion || m->s == db.species_water) continue;
    inv_elts x;
    x.name = m->elt != nullptr ? m->elt->name : nullptr;
    x.master_ptr = m;
    x.uncertainties = inv.uncertainties;
    rebuilt.push_back(std::move(x));
  }
  const master* carbon = find_master(e, "C(4)");
  inv.carbon = carbon != nullptr && marked[static_cast<std::size_t>(carbon->number)] != 0 ? 1 : 0;

  // The uncertainties the user gave go to the entries they name.
  for (const inv_elts& given : inv.elts) {
    const std::string name = text_of(given.name);
    const master* m = find_master(e, name);
    if (m == nullptr) {
      input_error(e, "Element not found, " + name + ".");
      continue;
    }
    const bool whole_element = m->primary != 0 && !valence_states(e, m).empty();
    for (inv_elts& x : rebuilt) {
      const bool applies = whole_element ? primary_of(x.master_ptr) == m : x.master_ptr == m;
      if (applies) x.uncertainties = given.uncertainties;
    }
  }
  inv.elts = std::move(rebuilt);
  return 1;
}

}  // namespace

int prepare_inverse_definitions(Engine& e) {
  for (auto& owned : e.entities.inverses) {
    inverse* inv = owned.get();
    if (inv == nullptr || inv->new_definition == 0) continue;
    if (prepare_inverse(e, *inv) == 0) return 0;
    inv->new_definition = 0;
  }
  return 1;
}

}  // namespace kaldera
