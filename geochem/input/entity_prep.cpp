// Entity preparation after a read: names linked to database records, amounts and element
// totals computed, unnumbered solutions numbered and number ranges expanded.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/log_k_temperature.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/options.h"
#include "geochem/input/solid_solution_params.h"
#include "geochem/input/tidy.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Site densities are turned into moles with this value; another rounding of the constant would
// shift computed surface site amounts.
constexpr double avogadro = 6.02252e23;
constexpr double gas_constant = 0.0820597;  // litre atm / (mol K)
// Marks an amount the input did not give. It is compared for exact equality, so the code that
// stores the mark must use this very number.
constexpr double not_given = -99999999.0;

// The log K of the phase's reaction is preferred because prepare_phase_equations has added the
// named expressions to it; the raw data serve a phase without a reaction. The pointer must not be
// null.
double phase_log_k_at(const phase* p, double tk) {
  return calc_log_k_at_temperature(p->rxn != nullptr ? p->rxn->logk : p->log_k_data, tk);
}

// Guggenheim coefficients from the input form at the solid solution's own temperature, the
// composition terms at the amounts read, and, for a non-ideal one, its gap and critical
// point with the description.
void prepare_solid_solution_parameters(Engine& e, solid_solution& s) {
  // The two log K values make sense only when the first two components are both linked to phases;
  // a failed lookup leaves a null link.
  const bool binary =
      s.comps.size() >= 2 && s.comps[0].phase_ptr != nullptr && s.comps[1].phase_ptr != nullptr;
  // Without such a pair the log K is taken as 0, which also keeps the null links from being
  // followed.
  const auto log_k = [&](std::size_t k) {
    return binary ? phase_log_k_at(s.comps[k].phase_ptr, s.tk) : 0.0;
  };
  // A zero result ends the work with the fractions and activity terms left as they were.
  if (solid_solution_guggenheim_params(e, s, log_k(0), log_k(1)) == 0) return;
  double total = 0.0;
  // A component with zero or negative moles counts as 1e-25, which keeps its fraction above zero
  // and its logarithm finite. An amount that was not given, being negative, is treated the same
  // way after its error has been reported.
  for (const solid_solution_component& c : s.comps) total += c.moles > 0.0 ? c.moles : 1e-25;
  s.dn = 1.0 / total;
  // With both coefficients zero the solution is ideal: activity coefficients are 1, so their
  // logarithms are 0. Moles of 0.3 and 0.7 give fractions 0.3 and 0.7 with logarithms of about
  // -0.523 and -0.155.
  if (s.a0 == 0.0 && s.a1 == 0.0) {
    for (solid_solution_component& c : s.comps) {
      c.fraction_x = (c.moles > 0.0 ? c.moles : 1e-25) / total;
      c.log10_fraction_x = std::log10(c.fraction_x);
      c.log10_lambda = 0.0;
      c.dn = s.dn;
    }
    return;
  }
  solid_solution_activity_terms(s);
  solid_solution_prepare(e, s, 1, s.tk, log_k(0), log_k(1));
}

// Turns a definition given for a range of numbers into single records: one read as 1-3 stays as
// record 1 and is copied to 2 and 3. It should come after the record is fully prepared, since the
// copies are made from its state at that moment.
template <class T>
void expand_range(Engine& e, T* rec, int (*duplicate)(Engine&, int, int)) {
  if (rec->user_number_end <= rec->user_number) return;
  const int n = rec->user_number;
  const int m = rec->user_number_end;
  // The range is closed before copying, so that the source no longer claims the numbers its copies
  // will hold.
  rec->user_number_end = n;
  // The counter is a long, so that where long is wider than int the step past the largest int does
  // not overflow.
  for (long k = static_cast<long>(n) + 1; k <= m; ++k) duplicate(e, n, static_cast<int>(k));
}

}  // namespace

// Links surface components to their master species and turns site densities into moles. It leaves
// new_definition set and adds to the charge balance, so a new surface should pass through once per
// definition. Errors are counted in the messages; the result is 1 in every case.
int prepare_surfaces(Engine& e, const std::vector<int>* only) {
  RecordWalk<surface> walk(e.entities.surfaces, only);
  for (surface* s; (s = walk.next()) != nullptr;) {
    for (surface_component& comp : s->components) {
      // The parser appends to the shared element list, so the list and the parenthesis depth are
      // reset for each component.
      e.work.elts.count = 0;
      e.parser.parenthesis_depth = 0;
      cursor c{*comp.formula, 0};
      get_elts_in_species(e, c, 1.0);
      // The first element whose master has type 6 gives the link. An element without a master is
      // an error, but the search goes on, so further ones are reported as well.
      for (int i = 0; i < e.work.elts.count; ++i) {
        element* elt = e.work.elts.entries[static_cast<std::size_t>(i)].elt;
        if (elt->master_species == nullptr) {
          input_error(e,
                      "Master species not in data base for " + *elt->name + ", skipping element.");
          continue;
        }
        if (elt->master_species->type == 6) {
          comp.master_ptr = elt->master_species;
          break;
        }
      }
      // A component tied to a phase or to a rate keeps its moles; the density conversion is for
      // sites given on their own.
      const bool related = comp.phase_name != nullptr || comp.rate_name != nullptr;
      if (s->new_definition != 0 && s->sites_units == 1 && !related && comp.charge >= 0 &&
          static_cast<std::size_t>(comp.charge) < s->charge.size()) {
        const surface_charge_data& ch = s->charge[static_cast<std::size_t>(comp.charge)];
        // Until now moles holds sites per square nanometre. With 1e18 square nanometres to the
        // square metre, a density of 1 on 1 g of 600 m2/g gives 6e20 sites, or about 9.96e-4 mol.
        comp.moles = comp.moles * 1.0e18 * ch.specific_area * ch.grams / avogadro;
        // The totals were built for the density, so they are worked out again from the new moles.
        comp.formula_totals = formula_times(e, *comp.formula, comp.moles);
        comp.totals = comp.formula_totals;
      }
      // This follows the conversion because the charge must be summed from true moles. A charge
      // index outside the vector is passed over.
      if (s->type == 3 && comp.charge >= 0 &&
          static_cast<std::size_t>(comp.charge) < s->charge.size()) {
        s->charge[static_cast<std::size_t>(comp.charge)].charge_balance +=
            comp.moles * comp.formula_z;
      }
    }
    // After an error the components keep their input order. Sorting them does not disturb the
    // charge index, which points into a separate vector.
    if (e.messages.input_error_count == 0) {
      std::sort(s->components.begin(), s->components.end(),
                [](const surface_component& a, const surface_component& b) {
                  return *a.formula < *b.formula;
                });
    }
  }
  return 1;
}

// Links gas components to their phases and computes moles from the pressures read. Records already
// prepared are skipped, so calling it again does not compute them twice.
int prepare_gas_phases(Engine& e, const std::vector<int>* only) {
  auto& table = e.entities.gas_phases;
  RecordWalk<gas_phase> walk(table, only);
  for (gas_phase* g; (g = walk.next()) != nullptr;) {
    if (g->new_definition == 0) continue;
    // Cleared at once and set again further down for a gas phase that waits for equilibrium with a
    // solution.
    g->new_definition = 0;
    for (gas_component& comp : g->components) {
      int index = -1;
      comp.phase_ptr = find_phase(e, *comp.name, &index, 0);
      if (comp.phase_ptr == nullptr)
        input_error(e, "Gas not found in PHASES data base, " + *comp.name + ".");
    }
    if (g->type == 1) {
      if (g->solution_equilibria != 0) {
        // The error does not stop the loop, so missing pressures of the same gas phase are
        // reported in the same run.
        input_error(e, korva::cformat("Gas phase %d: can not use '-equilibrium' option with "
                                      "fixed pressure gas phase.",
                                      g->user_number));
      }
      for (gas_component& comp : g->components) {
        if (comp.p_read == not_given) {
          input_error(e, korva::cformat("Gas phase %d: partial pressure of gas component %s not "
                                        "defined.",
                                        g->user_number, comp.name->c_str()));
        } else {
          // The ideal gas law, n = pV/(RT): 1 atm in 1 litre at 298.15 K gives 1 / (0.0820597 x
          // 298.15), about 0.0409 mol.
          comp.moles = comp.p_read * g->volume / gas_constant / g->temperature;
        }
      }
    } else if (g->solution_equilibria == 0) {
      for (gas_component& comp : g->components) {
        if (comp.p_read == not_given) {
          input_error(e, korva::cformat("Gas phase %d: moles of gas component %s not defined.",
                                        g->user_number, comp.name->c_str()));
        } else {
          comp.moles = comp.p_read * g->volume / gas_constant / g->temperature;
        }
      }
    }
    if (g->solution_equilibria != 0) {
      g->new_definition = 1;  // the initial gas-phase calculation gives its composition
    } else {
      // Copies are made only when the composition is known. A gas phase still waiting for its
      // initial calculation keeps its range in user_number_end.
      expand_range(e, g, duplicate_gas_phase);
    }
  }
  return 1;
}

// Links the pure phases and gathers the elements of the whole assemblage, those of alternative
// formulas included, into next_elt.
int prepare_equilibrium_phases(Engine& e, const std::vector<int>* only) {
  auto& table = e.entities.pp_assemblages;
  RecordWalk<pp_assemblage> walk(table, only);
  for (pp_assemblage* pp; (pp = walk.next()) != nullptr;) {
    pp->new_definition = 0;
    // Reset once per assemblage and not per phase, because the elements of all its phases are
    // collected in one list.
    e.work.elts.count = 0;
    for (pure_phase& p : pp->pure_phases) {
      int index = -1;
      p.phase_ptr = find_phase(e, *p.name, &index, 0);
      if (p.phase_ptr == nullptr) {
        input_error(e, "Phase not found in data base, " + *p.name + ".");
      } else {
        elt_list_add_scaled(e, p.phase_ptr->elements, 1.0);
      }
      if (p.add_formula == nullptr) continue;
      // The alternative may be the name of a phase, which is then replaced by that phase's
      // formula; any other text is parsed as a formula itself.
      if (phase* alt = find_phase(e, *p.add_formula, &index, 0); alt != nullptr)
        p.add_formula = alt->formula;
      // Remembers where the alternative's elements begin, so that the check below does not go over
      // the elements of phases added earlier.
      const int first = e.work.elts.count;
      e.parser.parenthesis_depth = 0;
      cursor c{*p.add_formula, 0};
      get_elts_in_species(e, c, 1.0);
      for (int k = first; k < e.work.elts.count; ++k) {
        element* elt = e.work.elts.entries[static_cast<std::size_t>(k)].elt;
        if (elt->master_species == nullptr) {
          input_error(e, "Element \"" + *elt->name + "\" in alternative phase for \"" + *p.name +
                             "\" in EQUILIBRIUM_PHASES not found in database.");
        }
      }
    }
    // Entries for the same element are merged, and this is done before the range is expanded so
    // that the copies are made from a finished record.
    pp->next_elt = elt_list_copy_combined(e);
    expand_range(e, pp, duplicate_pp_assemblage);
  }
  return 1;
}

// Links components to phases, then computes the parameters of newly defined solid solutions. The
// links come first because the parameters need the log K of the phases.
int prepare_solid_solutions(Engine& e, const std::vector<int>* only) {
  auto& table = e.entities.s_s_assemblages;
  RecordWalk<s_s_assemblage> walk(table, only);
  for (s_s_assemblage* ss; (ss = walk.next()) != nullptr;) {
    for (solid_solution& s : ss->solid_solutions) {
      for (solid_solution_component& c : s.comps) {
        int index = -1;
        c.phase_ptr = c.name != nullptr ? find_phase(e, *c.name, &index, 0) : nullptr;
        if (c.phase_ptr == nullptr) {
          input_error(e, korva::cformat("Phase not found in data base, %s, assemblage %d.",
                                        c.name != nullptr ? c.name->c_str() : "", ss->user_number));
        } else {
          // This field sits in the database record of the phase, so the reset holds for every
          // assemblage that uses the phase.
          c.phase_ptr->moles_x = 0.0;
        }
        if (c.moles == not_given) {
          input_error(e, korva::cformat("Moles of solid solution component not defined, %s, "
                                        "assemblage %d.",
                                        c.name != nullptr ? c.name->c_str() : "", ss->user_number));
        }
      }
      if (ss->new_definition != 0) prepare_solid_solution_parameters(e, s);
    }
    // Cleared after the loop and not inside it, because each solid solution of the assemblage
    // tests the flag.
    ss->new_definition = 0;
    expand_range(e, ss, duplicate_s_s_assemblage);
  }
  return 1;
}

// Sorts and checks the new solutions and gives numbers to those without one. The list in only is
// changed as well: negative entries are replaced by the numbers given, so that later steps can
// find the solutions.
int prepare_new_solutions(Engine& e, std::vector<int>* only) {
  EntityTables& ent = e.entities;
  bool unnumbered = false;
  // Unnumbered solutions all carry -1 until numbered here: they take a pass over the table.
  const bool walk_all = only == nullptr || (!only->empty() && only->front() < 0);
  RecordWalk<solution> walk(ent.solutions, walk_all ? nullptr : only);
  for (solution* s; (s = walk.next()) != nullptr;) {
    if (s == nullptr || s->new_definition == 0) continue;
    if (s->user_number < 0) unnumbered = true;
    // The end entry stays last.
    const auto end = s->totals.empty() || s->totals.back().description != nullptr
                         ? s->totals.end()
                         : s->totals.end() - 1;
    std::sort(s->totals.begin(), end,
              [](const concentration_entry& a, const concentration_entry& b) {
                return compare_nocase(*a.description, *b.description) < 0;
              });
    // An empty list also resets the count, which is stored beside the vector and must agree with
    // it.
    if (s->isotopes.empty()) {
      s->count_isotopes = 0;
    } else {
      // Ordered by element name without regard to case, then by isotope number; a missing element
      // name counts as empty and comes first.
      std::sort(s->isotopes.begin(), s->isotopes.end(), [](const isotope& a, const isotope& b) {
        const int c = compare_nocase(a.elt_name != nullptr ? *a.elt_name : std::string(),
                                     b.elt_name != nullptr ? *b.elt_name : std::string());
        return c != 0 ? c < 0 : a.isotope_number < b.isotope_number;
      });
    }
    for (concentration_entry& t : s->totals) {
      if (t.description == nullptr) break;
      const std::string& name = *t.description;
      // These two entries are not looked up among the masters; their moles just start from zero.
      if (name == "H(1)" || name == "E") {
        t.moles = 0.0;
        continue;
      }
      std::string word;
      cursor c{name, 0};
      // Only the first word of the description is looked up, so further words after the element
      // name do no harm.
      copy_next_word(word, c, nullptr);
      if (find_master(e, word) == nullptr) {
        report_warning(e, "Could not find element in database, " + name +
                              ".\n\tConcentration is set to zero.");
        // An unknown element is a warning and not an error: the solution is still usable without
        // it.
        t.input_conc = 0.0;
      }
    }
  }
  if (unnumbered) {
    // New numbers start above the highest in use, range ends included. With solutions 1 and 5-7
    // and a pending save to 10-12, the first unnumbered solution becomes 13.
    int n = 0;
    for (const auto& s : ent.solutions) {
      if (s == nullptr) continue;
      n = std::max({n, s->user_number, s->user_number_end});
    }
    const save_range& saved = e.settings.save.solution;
    // A number range the simulation will save to counts as taken, or the save would later
    // overwrite a solution numbered here.
    if (saved.flag != 0) n = std::max({n, saved.n_user, saved.n_user_end});
    int last = n;
    if (only != nullptr) std::erase_if(*only, [](int k) { return k < 0; });
    for (auto& s : ent.solutions) {
      if (s == nullptr || s->new_definition == 0 || s->user_number >= 0) continue;
      ++last;
      s->user_number = s->user_number_end = last;
      if (only != nullptr) only->push_back(last);
    }
    // A use of solution -1 means an unnumbered one; it is pointed at the last solution numbered in
    // this pass.
    if (e.settings.use.n_solution_user == -1) e.settings.use.n_solution_user = last;
  }
  // Numbered solutions were inserted at their place; only numbering breaks the order.
  if (unnumbered || only == nullptr) sort_solutions(e);
  return 1;
}

// Rewrites the isotopes of each new solution as one entry per isotope and valence state. The
// elements must already have their primary masters, which prepare_species_equations sets.
int prepare_solution_isotopes(Engine& e, const std::vector<int>* only) {
  RecordWalk<solution> walk(e.entities.solutions, only);
  for (solution* s; (s = walk.next()) != nullptr;) {
    if (s == nullptr || s->new_definition == 0 || s->isotopes.empty()) continue;
    // The distinct (isotope number, element) pairs of the solution.
    std::vector<std::pair<double, master*>> pairs;
    for (isotope& iso : s->isotopes) {
      const std::string name = iso.elt_name != nullptr ? *iso.elt_name : std::string();
      master* m = find_master(e, name);
      // Isotopes are grouped by the primary master of the element, so entries for the element and
      // for its valence states fall together.
      master* primary = m != nullptr && m->elt != nullptr ? m->elt->primary : nullptr;
      if (primary == nullptr) {
        input_error(e, "In isotope calculation: element not defined: " + name + ".");
        continue;
      }
      iso.master_ptr = m;
      iso.primary = primary;
      bool seen = false;
      for (const auto& p : pairs)
        seen = seen || (p.first == iso.isotope_number && p.second == primary);
      if (!seen) pairs.emplace_back(iso.isotope_number, primary);
    }
    // Any input error counted so far stops the work here, also one from an earlier step; this
    // solution and those after it keep their isotopes as read.
    if (e.messages.input_error_count > 0) return 0;

    std::vector<isotope> result;
    for (const auto& [number, primary] : pairs) {
      // The masters of the element: its valence states, or the primary one alone.
      std::vector<master*> states;
      for (auto& m : e.db.masters)
        if (m->elt != nullptr && m->elt->primary == primary && m.get() != primary)
          states.push_back(m.get());
      const bool redox = !states.empty();
      if (!redox) states.push_back(primary);
      std::vector<int> given(states.size(), 0);
      // A state for which no ratio was read ends up with ratio 0 and uncertainty 0.001.
      std::vector<double> ratio(states.size(), 0.0), uncertainty(states.size(), 0.001);
      for (const isotope& iso : s->isotopes) {
        if (iso.isotope_number != number || iso.primary != primary) continue;
        for (std::size_t i = 0; i < states.size(); ++i) {
          // A ratio given for the element covers all of its valence states, one given for a state
          // covers that state alone. So 13C followed by 13C(4) sets the state C(4) twice, which is
          // reported as a redefinition.
          const bool applies = iso.master_ptr == states[i] || (redox && iso.master_ptr == primary);
          if (!applies) continue;
          if (given[i] != 0) {
            input_error(e, "In isotope calculation: redefinition of isotope ratio for " +
                               *states[i]->elt->name + ".");
          }
          given[i] = 1;
          ratio[i] = iso.ratio;
          uncertainty[i] = iso.ratio_uncertainty;
        }
      }
      for (std::size_t i = 0; i < states.size(); ++i) {
        const std::string& elt_name = *states[i]->elt->name;
        if (given[i] == 0) {
          report_warning(e, korva::cformat("Isotopic ratio not defined for element or valence "
                                           "state %g%s, using 0.",
                                           number, elt_name.c_str()));
        }
        isotope iso;
        iso.isotope_number = number;
        iso.elt_name = states[i]->elt->name;
        // The name joins the isotope number, cut to an integer, and the element name: 13 and C(4)
        // give "13C(4)".
        iso.isotope_name =
            string_intern(e, korva::cformat("%d%s", static_cast<int>(number), elt_name.c_str()));
        iso.master_ptr = states[i];
        iso.primary = primary;
        iso.ratio = ratio[i];
        iso.ratio_uncertainty = uncertainty[i];
        result.push_back(iso);
      }
    }
    // The new entries come in the order of the pairs and the master table, so the order set by
    // prepare_new_solutions is made again.
    std::sort(result.begin(), result.end(), [](const isotope& a, const isotope& b) {
      const int c = compare_nocase(*a.elt_name, *b.elt_name);
      return c != 0 ? c < 0 : a.isotope_number < b.isotope_number;
    });
    s->isotopes = std::move(result);
    s->count_isotopes = static_cast<int>(s->isotopes.size());
  }
  return 1;
}

// Records the present amounts of the reactants numbered n as their starting amounts. The four
// tables are searched separately, and a number that is absent from one is simply skipped there.
int copy_component_amounts(Engine& e, int n) {
  int index = -999;
  if (pp_assemblage* pp = search_pp_assemblage(e, n, &index); pp != nullptr) {
    // A negative amount of a pure phase is recorded as zero; the other reactants are copied as
    // they are.
    for (pure_phase& p : pp->pure_phases) p.initial_moles = std::max(p.moles, 0.0);
  }
  if (gas_phase* g = search_gas_phase(e, n, &index); g != nullptr) {
    for (gas_component& c : g->components) c.initial_moles = c.moles;
  }
  if (kinetics* k = search_kinetics(e, n, &index, 0); k != nullptr) {
    for (kinetic_reactant& r : k->reactants) r.m0 = r.m;
  }
  if (s_s_assemblage* ss = search_s_s_assemblage(e, n, &index); ss != nullptr) {
    for (solid_solution& s : ss->solid_solutions)
      for (solid_solution_component& c : s.comps) c.initial_moles = c.moles;
  }
  return 1;
}

}  // namespace kaldera
