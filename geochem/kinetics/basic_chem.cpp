/*
 * Turns a BASIC function token and its names into a number: basic_chemistry_arguments tells the
 * caller how many names the token takes, and basic_chemistry_value passes them to the reader for
 * that token. The readers of kinetics and solid solutions find their entity through the user
 * numbers in e.settings.use and give 0 when none is selected. Pure phases are sought first among
 * the unknowns of the current model and then in the assemblage in use. equilibrium_phase_moles
 * also writes: it sets a negative amount in the model to zero. match_species_template stands apart
 * and compares a species name with a pattern after bringing both to one spelling.
 */
#include "geochem/kinetics/basic_chem.h"

#include <algorithm>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_lexer.h"
#include "geochem/solver/equilibrium.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

const char* function_name(int kind) {
  for (const basic_command& c : basic_command_table)
    if (c.kind == kind) return c.name;
  return "?";
}

// Functions whose values come from working values no model keeps yet.
[[noreturn]] void needs_model(Engine& e, int kind) {
  // The command table's name is put in capitals for the message. basic_error throws, which is what
  // lets this function promise not to return.
  std::string name = function_name(kind);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  basic_error(e, "Basic function " + name +
                     " is not built yet: it reads working values the solver does not keep yet.");
}

// A record without a name matches nothing, so callers need no null test of their own. Case is
// ignored.
bool same(const std::string* a, const std::string& b) {
  return a != nullptr && compare_nocase(*a, b) == 0;
}

// The index is only an output the lookup asks for and is dropped here. Callers take a null result
// as no kinetics in use; the two functions below follow the same pattern.
const kinetics* kinetics_in_use(Engine& e) {
  const use_selection& use = e.settings.use;
  if (use.kinetics_in == 0) return nullptr;
  int index = -999;
  return find_kinetics(e, use.n_kinetics_user, &index);
}

const pp_assemblage* pp_assemblage_in_use(Engine& e) {
  const use_selection& use = e.settings.use;
  if (use.pp_assemblage_in == 0) return nullptr;
  int index = -999;
  return find_pp_assemblage(e, use.n_pp_assemblage_user, &index);
}

const s_s_assemblage* s_s_assemblage_in_use(Engine& e) {
  const use_selection& use = e.settings.use;
  if (use.s_s_assemblage_in == 0) return nullptr;
  int index = -999;
  return find_s_s_assemblage(e, use.n_s_s_assemblage_user, &index);
}

// Null covers both no assemblage in use and no solid solution of that name, so the callers give 0
// for either.
const solid_solution* find_solid_solution(Engine& e, const std::string& name) {
  const s_s_assemblage* a = s_s_assemblage_in_use(e);
  if (a == nullptr) return nullptr;
  for (const solid_solution& s : a->solid_solutions)
    if (same(s.name, name)) return &s;
  return nullptr;
}

}  // namespace

// The kinds listed here are the ones basic_chemistry_value has a case for. A new function has to
// be added in both places: listed here alone, it would end in the error of needs_model.
int basic_chemistry_arguments(int kind) {
  switch (kind) {
    case tok_tc:
    case tok_tk:
    case tok_mu:
    case tok_alk:
    case tok_charge_balance:
    case tok_percent_error:
    case tok_osmotic:
    case tok_sc:
      return 0;
    case tok_act:
    case tok_mol:
    case tok_la:
    case tok_lm:
    case tok_sr:
    case tok_si:
    case tok_tot:
    case tok_equi:
    case tok_gas:
    case tok_kin:
    case tok_s_s:
    case tok_misc1:
    case tok_misc2:
    case tok_lk_species:
    case tok_lk_named:
    case tok_lk_phase:
      return 1;
    case tok_edl:
    case tok_surf:
    case tok_sum_species:
    case tok_sum_gas:
    case tok_sum_s_s:
      return 2;
    default:
      return -1;
  }
}

// name goes unread by the functions that take no argument, and second is passed on as it came,
// null included, for the reader to interpret.
double basic_chemistry_value(Engine& e, int kind, const std::string& name,
                             const std::string* second) {
  switch (kind) {
    case tok_kin:
      return kinetic_reactant_moles(e, name);
    case tok_equi:
      return equilibrium_phase_moles(e, name);
    case tok_s_s:
      return s_s_component_moles(e, name);
    case tok_misc1:
      return s_s_misc1(e, name);
    case tok_misc2:
      return s_s_misc2(e, name);
    case tok_sum_s_s:
      return sum_s_s_element(e, name, second);
    case tok_mol:
      return species_molality(e, name);
    case tok_lm:
      return species_log_molality(e, name);
    case tok_la:
      return species_log_activity(e, name);
    case tok_act:
      return species_activity(e, name);
    case tok_tot:
      return solution_total(e, name);
    case tok_si:
      return saturation_index_of(e, name);
    case tok_sr:
      return saturation_ratio_of(e, name);
    case tok_lk_species:
      return log_k_species(e, name);
    case tok_lk_phase:
      return log_k_phase(e, name);
    case tok_lk_named:
      return log_k_named_expression(e, name);
    case tok_sum_species:
      return sum_species_element(e, name, second);
    case tok_sc:
      return specific_conductance(e);
    case tok_tc:
      return e.solver.model.tc;
    case tok_tk:
      return e.solver.model.tc + 273.16;
    case tok_mu:
      return e.solver.model.ionic_strength;
    case tok_alk:
      return e.solver.model.total_alkalinity / e.solver.model.mass_water_aq;
    case tok_charge_balance:
      return e.solver.model.charge_balance;
    // A charge balance of 0.001 over total ions of 0.05 gives 2 percent; the test keeps a zero
    // total out of the division.
    case tok_percent_error:
      // As the description of the solution prints it: 0 without ions.
      return e.solver.model.total_ions > 0.0
                 ? 100.0 * e.solver.model.charge_balance / e.solver.model.total_ions
                 : 0.0;
    case tok_osmotic:
      if (e.solver.pitzer.pitzer_model_on == 0) return 0.0;
      return e.solver.pitzer.pitzer_osmotic_coefficient;
    case tok_gas:
      return gas_component_moles(e, name);
    case tok_sum_gas:
      return sum_gas_element(e, name, second);
    case tok_surf:
      return surface_element_total(e, name, second);
    case tok_edl:
      return diffuse_layer_value(e, name, second);
    default:
      needs_model(e, kind);
  }
}

// The first definition with a matching name decides. Both failures are reported without ending the
// program, which goes on with -9999.999 as the value.
double calc_value_of(Engine& e, const std::string& name) {
  for (const auto& c : e.solver.isotopes.calculate_values) {
    if (c == nullptr || !same(c->name, name)) continue;
    // A calculated value may use only those already computed, so a definition that refers to a
    // later one arrives here.
    if (c->calculated == 0) {
      report_error(e,
                   korva::cformat("Calculated value used before it has been calculated, %s.\n"
                                  "Calculated values are evalutated in the order in which they "
                                  "were defined.",
                                  name.c_str()),
                   0);
      return -9999.999;
    }
    return c->value;
  }
  report_error(e, korva::cformat("CALC_VALUE Basic function, %s not found.", name.c_str()), 0);
  return -9999.999;
}

// No kinetics in use gives 0 silently, while a rate missing from the kinetics in use also gives a
// warning.
double kinetic_reactant_moles(Engine& e, const std::string& rate_name) {
  const kinetics* k = kinetics_in_use(e);
  if (k == nullptr) return 0.0;
  for (const kinetic_reactant& r : k->reactants)
    if (same(r.rate_name, rate_name)) return r.m;
  report_warning(e, korva::cformat("No data for rate %s in KINETICS keyword.", rate_name.c_str()));
  return 0.0;
}

// The model's unknowns are tried first because they follow the calculation as it runs; the
// assemblage holds the stored amount and answers only when no unknown carries the phase.
double equilibrium_phase_moles(Engine& e, const std::string& phase_name) {
  ModelState& model = e.solver.model;
  for (int i = 0; i < model.count_unknowns; ++i) {
    unknown* u = model.unknowns[static_cast<std::size_t>(i)].get();
    // Pure-phase unknowns of the model hold the current amount.
    if (u == nullptr || u->kind != 18 || u->p == nullptr || !same(u->p->name, phase_name)) continue;
    // This is a reference into the model, so the reset to zero changes the solver's own amount and
    // not just the value returned.
    double& moles = model.moles[static_cast<std::size_t>(i)];
    if (moles < 0.0) moles = 0.0;
    return moles;
  }
  const pp_assemblage* a = pp_assemblage_in_use(e);
  if (a == nullptr) return 0.0;
  for (const pure_phase& p : a->pure_phases)
    if (same(p.name, phase_name)) return p.moles;
  return 0.0;
}

// The search stops at the first solid solution that lists the component. If that one is not
// present, meaning s_s_in is zero, the answer is 0 even when another lists it too.
double s_s_component_moles(Engine& e, const std::string& component) {
  const s_s_assemblage* a = s_s_assemblage_in_use(e);
  if (a == nullptr) return 0.0;
  for (const solid_solution& s : a->solid_solutions) {
    for (const solid_solution_component& c : s.comps) {
      if (!same(c.name, component)) continue;
      return s.s_s_in != 0 ? c.moles : 0.0;
    }
  }
  return 0.0;
}

// A result of 0 means the solid solution was not found. With miscibility at zero the result is 1,
// and otherwise it is the stored xb1; s_s_misc2 does the same with xb2.
double s_s_misc1(Engine& e, const std::string& name) {
  const solid_solution* s = find_solid_solution(e, name);
  if (s == nullptr) return 0.0;
  return s->miscibility != 0 ? s->xb1 : 1.0;
}

double s_s_misc2(Engine& e, const std::string& name) {
  const solid_solution* s = find_solid_solution(e, name);
  if (s == nullptr) return 0.0;
  return s->miscibility != 0 ? s->xb2 : 1.0;
}

// Without an element the moles of the components are added up. With one, each component counts by
// its coefficient in the phase: 0.2 moles of a component holding 2 of the element add 0.4.
double sum_s_s_element(Engine& e, const std::string& name, const std::string* element_name) {
  const solid_solution* s = find_solid_solution(e, name);
  if (s == nullptr || s->s_s_in == 0) return 0.0;
  double total = 0.0;
  for (const solid_solution_component& c : s->comps) {
    if (element_name == nullptr) {
      total += c.moles;
      continue;
    }
    if (c.phase_ptr == nullptr) continue;
    for (const elt_list& el : c.phase_ptr->elements) {
      // An entry without an element is taken as the end of the list, so entries after it are not
      // read.
      if (el.elt == nullptr || el.elt->name == nullptr) break;
      // Element names are compared with case, unlike the name of the solid solution, because case
      // tells element symbols such as Co from formulas such as CO.
      if (*el.elt->name == *element_name) total += c.moles * el.coef;
    }
  }
  return total;
}

}  // namespace kaldera

namespace kaldera {

namespace {

// One piece of a species name: an element with its count, or a single other character, whose count
// stays 1.
struct template_entry {
  std::string name;
  double count = 1.0;
};

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

std::string without_blanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out += c;
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

// Name and pattern are both reduced to plain text and then compared. The name CO[18O]2 with the
// pattern C{O,[18O]}3 has its [18O] renamed to O, the counts 1 and 2 merge to 3, and CO3 equals
// CO3, so the result is 1.
int match_species_template(Engine& e, const std::string& name, const std::string& pattern) {
  std::string n = without_blanks(name);
  replace_all(n, "(+", "(");
  // Repeated signs become a sign and a number, so Ca++ is compared as Ca+2. Long runs go first;
  // otherwise +++ would turn into +2+.
  for (int run = 6; run >= 2; --run) {
    replace_all(n, std::string(static_cast<std::size_t>(run), '+'), "+" + std::to_string(run));
    replace_all(n, std::string(static_cast<std::size_t>(run), '-'), "-" + std::to_string(run));
  }

  // The name as a list of elements with counts; other characters stand alone.
  std::vector<template_entry> entries;
  cursor c{n, 0};
  while (!c.at_end()) {
    const char ch = c.peek();
    // A lower-case e starts a name only when a minus follows, as in the electron e-. A bracket
    // opens an isotope name such as [18O]. A name that cannot be parsed matches no pattern.
    if (is_upper(ch) || (ch == 'e' && c.peek(1) == '-') || ch == '[') {
      template_entry entry;
      int length = 0;
      double count = 1.0;
      if (get_elt(e, c, entry.name, &length) == 0 || get_num(e, c, &count) == 0) return 0;
      entry.count = count;
      entries.push_back(std::move(entry));
    } else {
      entries.push_back(template_entry{std::string(1, ch), 1.0});
      ++c.pos;
    }
  }

  // Brace groups rename their later names to the first one.
  std::string t = without_blanks(pattern);
  // This pass changes only the entries of the name; the pattern keeps its braces until the later
  // pass that builds want.
  for (std::size_t open = t.find('{'); open != std::string::npos; open = t.find('{', open + 1)) {
    const std::size_t close = t.find('}', open);
    if (close == std::string::npos) {
      input_error(e, "No matching bracket (}) in isotope template string " + pattern);
      // The error is counted but matching continues: the loop below takes the text from the open
      // brace on literally.
      break;
    }
    std::string group = t.substr(open + 1, close - open - 1);
    for (char& ch : group)
      if (ch == ',') ch = ' ';
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < group.size()) {
      const std::size_t b = group.find_first_not_of(' ', at);
      if (b == std::string::npos) break;
      const std::size_t end = group.find(' ', b);
      names.push_back(group.substr(b, end == std::string::npos ? std::string::npos : end - b));
      at = end == std::string::npos ? group.size() : end;
    }
    if (names.empty()) {
      report_error(e, "Expecting a nonempty list of element names in isotope sum. " + pattern, 0);
      return 0;
    }
    for (template_entry& entry : entries)
      for (std::size_t i = 1; i < names.size(); ++i)
        if (entry.name == names[i]) entry.name = names[0];
  }

  // Consecutive entries of one element merge; the name is written again.
  std::string rebuilt;
  for (std::size_t i = 0; i < entries.size();) {
    template_entry merged = entries[i];
    std::size_t j = i + 1;
    // Only elements merge. Signs, digits and parentheses stay separate, so two equal characters in
    // a row are both written back.
    if (!merged.name.empty() && (is_upper(merged.name[0]) || merged.name[0] == '[')) {
      while (j < entries.size() && entries[j].name == merged.name)
        merged.count += entries[j++].count;
    }
    rebuilt += merged.name;
    // A count of 1 is left out and others are written in their shortest form, 3 and not 3.0, so a
    // pattern has to spell its counts the same way.
    if (merged.count != 1.0) rebuilt += korva::cformat("%g", merged.count);
    i = j;
  }

  // In the template each group stands for its first name.
  std::string want;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '{') {
      want += t[i];
      continue;
    }
    const std::size_t close = t.find('}', i);
    if (close == std::string::npos) {
      want += t.substr(i);
      break;
    }
    std::string group = t.substr(i + 1, close - i - 1);
    for (char& ch : group)
      if (ch == ',') ch = ' ';
    // Each closed group reached here went through the earlier pass, which returned on an empty
    // one, so b always finds a name.
    const std::size_t b = group.find_first_not_of(' ');
    const std::size_t end = group.find(' ', b);
    want += group.substr(b, end == std::string::npos ? std::string::npos : end - b);
    i = close;
  }

  const bool leading = !want.empty() && want.front() == '*';
  const bool trailing = !want.empty() && want.back() == '*';
  // The stars at the ends are noted first, since this removes every star, including one in the
  // middle, which therefore has no effect.
  want.erase(std::remove(want.begin(), want.end(), '*'), want.end());
  // A pattern of a single star is both leading and trailing; it leaves an empty text, which is
  // found in any name.
  if (leading && trailing) return rebuilt.find(want) != std::string::npos ? 1 : 0;
  if (leading) {
    // The template's first occurrence must end the name.
    const std::size_t at = rebuilt.find(want);
    return at != std::string::npos && at + want.size() == rebuilt.size() ? 1 : 0;
  }
  if (trailing) return rebuilt.compare(0, want.size(), want) == 0 ? 1 : 0;
  return rebuilt == want ? 1 : 0;
}

}  // namespace kaldera
