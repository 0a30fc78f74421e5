// Species and phase equations rewritten in master species, with the per-species counts
// the solver and the reports read, and the consistency checks of the definitions.
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/tidy.h"

namespace kaldera {

namespace {

// Limits the substitutions in one equation, so that definitions which refer to each other in a
// circle end in an error and not in an endless loop.
constexpr int max_rounds = 20;

// Raises the parse error count, which is kept apart from the input error count that other checks
// in these steps use.
void parse_error(Engine& e, const std::string& text) {
  ++e.messages.parse_error_count;
  report_error(e, text, 0);
}

// The reaction's log K from the record's data and its added named expressions.
void set_reaction_logk(Engine& e, reaction* r, const double* log_k_data,
                       const std::vector<name_coef>& added) {
  // The reaction's own data are put in place first, since the named expressions are added on top
  // of them.
  choose_logk_form(log_k_data, r->logk);
  add_named_logk_terms(e, added, r->logk);
}

// The copy is complete before the old reaction is released, so the target may be the very reaction
// the work was loaded from. Plain pointers to the old one are no longer valid afterwards.
void store_work_reaction(Engine& e, std::unique_ptr<reaction>& into) {
  auto r = new_reaction(0);
  work_reaction_to_reaction(e, *r);
  into = std::move(r);
}

// The work reaction of r + (-r): the identity of its first species, log K 0.
void load_identity(Engine& e, const reaction* r) {
  e.work.trxn.count = 0;
  work_reaction_add(e, r, 1.0, 0);
  work_reaction_add(e, r, -1.0, 0);
  work_reaction_combine(e);
}

// Relies on the links that the master loop of prepare_species_equations sets; before that loop no
// species counts as a master.
bool is_master(const species* s, bool secondary_too) {
  return s->primary != nullptr || (secondary_too && s->secondary != nullptr);
}

// Substitutes, round by round, the first token after the first whose species is not a
// master (primary, or primary or secondary) by that species' reaction.
void reduce_work_reaction(Engine& e, const std::string& name, bool secondary_too) {
  work_reaction_state& t = e.work.trxn;
  for (int round = 0;; ++round) {
    int found = -1;
    // Token 0 is the species or phase being defined, so the search begins at 1.
    for (int i = 1; i < t.count; ++i) {
      const species* s = t.token[static_cast<std::size_t>(i)].s;
      // A token without a species is an error when reducing to secondary masters, but is passed
      // over when reducing to primary ones.
      if (s == nullptr) {
        if (secondary_too) {
          input_error(e, "NULL species pointer for species, " + name + ".");
          return;
        }
        continue;
      }
      if (!is_master(s, secondary_too)) {
        found = i;
        break;
      }
    }
    if (found < 0) return;
    // Tested after a token was found: rounds 0 to 19 may substitute, and an equation that still
    // needs a substitution after those 20 is given up.
    if (round >= max_rounds) {
      parse_error(
          e, std::string(secondary_too ? "Could not reduce equation to secondary master species, "
                                       : "Could not reduce equation to primary master species, ") +
                 name + ".");
      return;
    }
    // Taken as a copy, because adding a reaction changes the token list it comes from.
    const work_token token = t.token[static_cast<std::size_t>(found)];
    if (!token.s->rxn) {
      input_error(e, "Reaction for species has not been defined, " + name_of(token.s->name) + ".");
      return;
    }
    // The reaction goes in times the token's coefficient, so that the substituted species cancels
    // and its own reactants take its place. These may again be non-masters, hence the next round.
    work_reaction_add(e, token.s->rxn.get(), token.coef, 1);
  }
}

// The formula of a species with valence states kept, as an element list.
elt_list_vector secondary_element_list(Engine& e, const species* s) {
  // A mole-balance formula given in the database takes precedence over the species name.
  if (s->mole_balance_formula != nullptr) return s->mole_balance_elements;
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  std::string formula = name_of(s->name);
  cursor c{formula, 0};
  // A name that cannot be parsed gives an empty list, and the caller then leaves the species'
  // counts alone.
  if (get_secondary_in_species(e, c, 1.0) == 0) return {};
  return elt_list_copy_combined(e);
}

}  // namespace

// Fills in the log K of every species reaction, which must happen before reactions are added to
// one another. Faults do not stop the loop, so all incomplete species are reported in one run.
int check_species_definitions(Engine& e) {
  int ok = 1;
  for (auto& owned : e.db.species_list) {
    species* s = owned.get();
    if (s->elements.empty()) {
      input_error(e, "Elements in species have not been tabulated, " + name_of(s->name) + ".");
      ok = 0;
    }
    if (s->rxn) {
      set_reaction_logk(e, s->rxn.get(), s->log_k_data, s->added_expressions);
    } else {
      input_error(e, "Reaction for species has not been defined, " + name_of(s->name) + ".");
      ok = 0;
    }
  }
  return ok;
}

// Works in passes that depend on each other: definitions checked, master links set, masters
// reduced to primary masters, species reduced to secondary masters, elements linked, and last the
// redox check and the element counts. prepare_phase_equations needs the results, so it has to run
// after this.
int prepare_species_equations(Engine& e) {
  DatabaseTables& db = e.db;
  if (check_species_definitions(e) == 0) {
    // The loops below pass s->rxn on without testing it, so the work must not go on with a species
    // that has no reaction.
    input_error(e, "Calculations terminating due to input errors.", 1);
  }

  // Balance of every reaction as written.
  for (auto& owned : db.species_list) {
    species* s = owned.get();
    // Links from an earlier call are dropped, since the definitions may have changed; the master
    // loop below sets them again. This comes before the check_equation test, so unchecked species
    // are reset too.
    s->primary = nullptr;
    s->secondary = nullptr;
    if (s->check_equation == 0) continue;
    e.work.trxn.count = 0;
    work_reaction_add(e, s->rxn.get(), 1.0, 0);
    if (check_equation_balance(e, 1) == 0)
      input_error(e, "Equation for species " + name_of(s->name) + " does not balance.");
  }

  // Masters: numbers, their species' master links, gram formula weights.
  db.species_carbon_master = nullptr;
  for (std::size_t i = 0; i < db.masters.size(); ++i) {
    master* m = db.masters[i].get();
    const std::string& elt_name = name_of(m->elt != nullptr ? m->elt->name : nullptr);
    // A capital after the first letter means a second element: "Fe(3)" passes, "FeS" is reported.
    // Names that begin with a bracket are exempt.
    if (!elt_name.empty() && elt_name[0] != '[') {
      for (std::size_t k = 1; k < elt_name.size(); ++k) {
        if (elt_name[k] >= 'A' && elt_name[k] <= 'Z') {
          input_error(e,
                      "Element or valence name in SOLUTION_MASTER_SPECIES should include only one "
                      "element, " +
                          elt_name + ".");
          break;
        }
      }
    }
    // The number is the master's position in the table, so it holds only while the table keeps its
    // order.
    m->number = static_cast<int>(i);
    if (m->s != nullptr) {
      // One species may be a primary and a secondary master at once, through two entries of the
      // table; the two links are therefore kept apart.
      if (m->primary != 0)
        m->s->primary = m;
      else
        m->s->secondary = m;
    }
    if (elt_name == "C") db.species_carbon_master = m->s;
    // Where a formula is given, the weight computed from it replaces the stored one; otherwise the
    // stored weight stays.
    if (m->gfw_formula != nullptr) {
      double gfw = 0.0;
      if (compute_formula_weight(e, *m->gfw_formula, &gfw) == 0)
        input_error(e, "Calculating gfw for master species, " + elt_name + ", formula " +
                           *m->gfw_formula + ".");
      else
        m->gfw = gfw;
    }
  }

  // Each master's reaction in primary master species, and its coefficient.
  for (auto& owned : db.masters) {
    master* m = owned.get();
    if (m->s == nullptr || !m->s->rxn) continue;
    const std::string& sname = name_of(m->s->name);
    // A primary master is already in its final form, so its reaction is the identity. Other
    // masters are reduced until only primary masters remain.
    if (m->s->primary != nullptr) {
      load_identity(e, m->s->rxn.get());
    } else {
      e.work.trxn.count = 0;
      work_reaction_add(e, m->s->rxn.get(), 1.0, 0);
      reduce_work_reaction(e, sname, false);
    }
    work_reaction_combine(e);
    store_work_reaction(e, m->rxn_primary);
    std::string first_element;
    {
      const std::string& elt_name = name_of(m->elt != nullptr ? m->elt->name : nullptr);
      // Takes the leading element from a name with a valence state, such as "N" from "N(0)".
      cursor c{elt_name, 0};
      int length = 0;
      if (!elt_name.empty()) get_elt(e, c, first_element, &length);
    }
    m->coef = 0.0;
    // The coefficient is the number of atoms of that element in the master species: 2 for N(0)
    // with the species N2. It stays 0 when the species does not contain the element.
    for (const elt_list& entry : m->s->elements) {
      if (entry.elt == nullptr) break;
      if (name_of(entry.elt->name) == first_element) {
        m->coef = entry.coef;
        break;
      }
    }
  }

  // Every species in secondary master species, with alkalinity and carbonate carbon.
  for (auto& owned : db.species_list) {
    species* s = owned.get();
    const std::string& sname = name_of(s->name);
    // Either kind of master ends the reduction in this pass, so valence states stay separate and
    // are not turned into the primary master.
    if (s->primary != nullptr || s->secondary != nullptr) {
      load_identity(e, s->rxn.get());
    } else {
      e.work.trxn.count = 0;
      work_reaction_add(e, s->rxn.get(), 1.0, 0);
      reduce_work_reaction(e, sname, true);
    }
    work_reaction_combine(e);
    store_work_reaction(e, s->rxn_secondary);
    // Alkalinity and carbonate carbon are read off the reaction just stored, so they must follow
    // it.
    s->alkalinity = reaction_alkalinity(e, s->rxn_secondary.get());
    s->carbonate_carbon =
        db.species_carbon_master != nullptr
            ? find_reaction_coef(s->rxn_secondary.get(), name_of(db.species_carbon_master->name))
            : 0.0;
  }

  // Master species of the elements.
  for (auto& owned : db.elements) {
    element* elt = owned.get();
    const std::string& name = name_of(elt->name);
    // A name with no master is an error but leaves a null link, and the loops below test for that.
    elt->master_species = find_master(e, name);
    if (elt->master_species == nullptr)
      input_error(e, "No master species for element " + name + ".");
    elt->primary = find_primary_master(e, name);
    if (elt->primary == nullptr) input_error(e, "No master species for element " + name + ".");
  }

  // A redox element's primary master species must stand for a valence state too.
  for (auto& owned : db.masters) {
    master* m = owned.get();
    // Only secondary entries are examined; the check needs the primary links the element loop has
    // just set.
    if (m->primary != 0 || m->s == nullptr) continue;
    const master* secondary = m->s->secondary != nullptr ? m->s->secondary : m;
    const master* primary = secondary->elt != nullptr ? secondary->elt->primary : nullptr;
    if (primary == nullptr || primary->s == nullptr) {
      input_error(e,
                  "Every primary master species for a redox element\n\tmust also be a secondary "
                  "master species.\n\t"
                  "Error in definitions related to " +
                      name_of(m->s->name) + " .\n");
    } else if (primary->s->secondary == nullptr) {
      const std::string& ps = name_of(primary->s->name);
      const std::string& pe = name_of(primary->elt != nullptr ? primary->elt->name : nullptr);
      input_error(
          e,
          "Every primary master species for a redox element\n\tmust also be a secondary master "
          "species.\n\t" +
              ps + " is the primary master species for element " + pe +
              ".\n\tAnother entry in SOLUTION_MASTER_SPECIES is needed.\n\tDefine species " + ps +
              " as a secondary master species for a valence state.\n\tFor example: \n\t" + pe +
              "(0)\t" + ps + " alk gfw");
    }
  }

  // Hydrogen and oxygen counts, mole-balance lists in master units, exchange sites. A
  // database may name its hydrogen ion H3O+; it becomes the hydrogen ion only later.
  const species* hydrogen_ion =
      db.species_hydrogen_ion != nullptr ? db.species_hydrogen_ion : db.species_hydronium;
  for (auto& owned : db.species_list) {
    species* s = owned.get();
    elt_list_vector list = secondary_element_list(e, s);
    if (list.empty()) continue;
    const bool mole_balance = s->mole_balance_formula != nullptr;
    s->hydrogen = 0.0;
    s->oxygen = 0.0;
    bool sites_found = false;
    for (elt_list& entry : list) {
      if (entry.elt == nullptr) break;
      const master* primary = entry.elt->primary;
      if (primary == nullptr || primary->s == nullptr) continue;
      // An element is recognised by the species of its primary master: the hydrogen ion stands for
      // hydrogen, water for oxygen. H2O thus counts 2 and 1.
      if (primary->s == hydrogen_ion) {
        s->hydrogen += entry.coef;
      } else if (primary->s == db.species_water) {
        s->oxygen += entry.coef;
      } else if (mole_balance) {
        const master* m = entry.elt->master_species;
        if (m != nullptr) {
          // Where the primary master's species is a secondary master too, the coefficient is taken
          // from the secondary entry.
          if (m->primary != 0 && m->s != nullptr && m->s->secondary != nullptr) m = m->s->secondary;
          // Atoms become units of the master species: 2 atoms of a master with coefficient 2 count
          // as 1. A coefficient of 0 is left out, as it cannot divide.
          if (m->coef != 1.0 && m->coef != 0.0) entry.coef /= m->coef;
        }
      }
      // The first element whose primary species is also of type 5 sets the sites; later ones do
      // not change them.
      if (s->species_type == 5 && !sites_found && primary->s->species_type == 5) {
        s->exchange_sites = entry.coef;
        sites_found = true;
      }
    }
    if (mole_balance) s->mole_balance_elements = list;
  }
  return 1;
}

// Rewrites phase equations first without other phases, then in secondary master species, and
// checks their balance.
int prepare_phase_equations(Engine& e) {
  DatabaseTables& db = e.db;
  // This pass is finished for all phases before the next begins, because an equation may take in
  // the reaction of a phase that stands later in the table.
  for (auto& owned : db.phases) {
    phase* p = owned.get();
    if (!p->rxn) continue;
    set_reaction_logk(e, p->rxn.get(), p->log_k_data, p->added_expressions);
    if (!p->rxn->token.empty()) {
      // The first token comes to stand for the phase itself: its name and no species. Beyond token
      // 0, a token without a species is therefore a phase or gas still to be replaced.
      p->rxn->token[0].name = p->name;
      p->rxn->token[0].s = nullptr;
    }
  }

  work_reaction_state& t = e.work.trxn;
  for (auto& owned : db.phases) {
    phase* p = owned.get();
    if (!p->rxn) continue;
    const std::string& pname = name_of(p->name);

    // Other phases and gases named in the equation are replaced by their reactions.
    t.count = 0;
    work_reaction_add_with_names(e, p->rxn.get(), 1.0, 0);
    bool rewritten = false;
    for (int round = 0;; ++round) {
      int found = -1;
      for (int i = 1; i < t.count; ++i) {
        if (t.token[static_cast<std::size_t>(i)].s == nullptr) {
          found = i;
          break;
        }
      }
      if (found < 0) break;
      if (round >= max_rounds) {
        parse_error(e, "Could not remove all solids and gases from equation, " + pname + ".");
        break;
      }
      std::string other = name_of(t.token[static_cast<std::size_t>(found)].name);
      int index = -1;
      phase* q = find_phase(e, other, &index, 0);
      if (q == nullptr) {
        // A second try without the state tag, so "CO2(g)" is also looked up as "CO2".
        for (const char* tag : {"(g)", "(s)", "(G)", "(S)"}) replace_first(tag, "", other);
        q = find_phase(e, other, &index, 0);
      }
      if (q == nullptr || !q->rxn || q->rxn->token.empty()) {
        input_error(e, "Phase not found, " + other + ".");
        break;
      }
      // Coefficient and first token are copied before the other reaction is added, since that
      // changes the token list.
      const double coef = t.token[static_cast<std::size_t>(found)].coef;
      const reaction_token first = q->rxn->token[0];
      work_reaction_add_with_names(e, q->rxn.get(), coef, 0);
      // Fetched by index again after the addition, because a reference taken earlier might no
      // longer be valid.
      work_token& replaced = t.token[static_cast<std::size_t>(found)];
      replaced.name = first.name;
      replaced.s = nullptr;
      // The token gets the other phase's name and the opposite of what its reaction brought in, so
      // that the two cancel on combining. With coefficient 2 and a first token of -1, the reaction
      // adds -2 and this token becomes +2.
      replaced.coef = -(coef * first.coef);
      work_reaction_combine(e);
      rewritten = true;
    }
    work_reaction_combine(e);
    // From here on the stored reaction is the one with the other phases replaced, and a phase
    // handled later that names this one picks up that form.
    store_work_reaction(e, p->rxn);

    // In secondary master species: the species reactions carry association log K.
    work_reaction_reverse_k(e);
    // The sign of log K is turned before the species reactions are added and turned back after, so
    // that the terms are summed in one convention and the result is again in the phase's own.
    reduce_work_reaction(e, pname, true);
    work_reaction_combine(e);
    work_reaction_reverse_k(e);
    store_work_reaction(e, p->rxn_secondary);

    if (p->check_equation == 0) continue;
    // An equation that took in other phases is checked in its secondary master form, any other as
    // it was just stored.
    const reaction* source = rewritten ? p->rxn_secondary.get() : p->rxn.get();
    t.count = 0;
    {
      const std::string formula = name_of(p->formula);
      cursor c{formula, 0};
      std::string token;
      double charge = 0.0;
      int length = 0;
      if (!formula.empty()) get_token(e, c, token, &charge, &length);
      // The phase enters the check by its formula, because a name such as Calcite says nothing
      // about its elements while CaCO3 does. Its coefficient comes from the stored reaction, or is
      // -1 when that has no tokens.
      work_token& w = work_reaction_append(e);
      w.name = p->formula;
      w.z = charge;
      w.s = nullptr;
      w.coef = source->token.empty() ? -1.0 : source->token[0].coef;
    }
    for (std::size_t i = 1; i < source->token.size(); ++i) {
      const reaction_token& rt = source->token[i];
      if (rt.s == nullptr && rt.name == nullptr) break;
      work_token& w = work_reaction_append(e);
      w.name = rt.s != nullptr ? rt.s->name : rt.name;
      // A token without a species has no charge on record and counts as neutral.
      w.z = rt.s != nullptr ? rt.s->charge : 0.0;
      w.s = rt.s;
      w.coef = rt.coef;
    }
    if (check_equation_balance(e, 0) == 0)
      input_error(e, "Equation for phase " + pname + " does not balance.");
  }
  return 1;
}

}  // namespace kaldera
