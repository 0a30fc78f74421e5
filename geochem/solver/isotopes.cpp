// Isotope moles of initial solutions, ratio conversion and the isotope blocks.
#include "geochem/solver/isotopes.h"

#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/input/isotope_tables.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Turns the isotope data of an initial solution into moles, converts isotope ratios into their
// reporting units and prints three result blocks. calculate_solution_isotope_moles clears the
// moles of the master isotopes, runs calculate_isotope_moles element by element and then sets
// isotope_totals_active, which add_isotope_totals and print_isotopes_block test, so it has to run
// before them. update_isotope_ratios_and_alphas has to run before the ratio and alpha blocks,
// which skip entries that still hold not_computed. The steps share the isotope tables and the
// model totals of the engine.
constexpr double not_computed = -9999.999;

// Groups the unit strings by the formula they need: a deviation from the standard in parts per
// thousand, a percentage of the standard, or a multiple of the standard counted against moles of
// water.
enum class isotope_unit { permil, percent, per_water, unknown };

// Letter case is ignored. Null and unrecognized strings both come back as unknown, so callers have
// one failure case to handle.
isotope_unit unit_of(const std::string* units) {
  if (units == nullptr) return isotope_unit::unknown;
  if (compare_nocase(*units, "permil") == 0) return isotope_unit::permil;
  if (compare_nocase(*units, "pct") == 0 || compare_nocase(*units, "pmc") == 0)
    return isotope_unit::percent;
  if (compare_nocase(*units, "tu") == 0 || compare_nocase(*units, "pci/l") == 0)
    return isotope_unit::per_water;
  return isotope_unit::unknown;
}

// The pointer belongs to the string and lasts no longer than it does. Null becomes an empty text
// because passing a null pointer to %s is undefined.
const char* text_of(const std::string* s) {
  return s != nullptr ? s->c_str() : "";
}

// Works on a copy: the underscores must stay in the table's own name, which
// update_isotope_ratios_and_alphas uses for its lookups.
std::string blanks_for_underscores(const std::string* name) {
  std::string text = name != nullptr ? *name : std::string();
  for (char& c : text)
    if (c == '_') c = ' ';
  return text;
}

void out(Engine& e, const std::string& text) {
  emit_message(e, msg_output, text);
}

// Ratios and alphas are shown only when some minor isotope is in the calculation.
bool minor_isotope_present(Engine& e) {
  const ModelState& m = e.solver.model;
  const double* moles = m.arena.moles();
  for (const auto& mi : e.solver.isotopes.master_isotopes) {
    if (mi->minor_isotope == 0 || mi->master_ptr == nullptr) continue;
    const master* x = mi->master_ptr;
    const std::size_t k = static_cast<std::size_t>(x->number);
    // The number is tested for its sign and against the array size before it is used as an index.
    // A positive total settles the question without a species lookup.
    if (x->number >= 0 && k < m.master_total.size() && m.master_total[k] > 0.0) return true;
    if (x->s == nullptr) continue;
    // A zero total is not final: the moles of the master species itself are looked up in the arena
    // before the isotope counts as absent.
    const auto it = m.species_index.find(x->s);
    if (it != m.species_index.end() && moles[it->second] > 0.0) return true;
  }
  return false;
}

}  // namespace

// Looks the name up in three stages: water, then H and O, then the master species. The word water
// matches in any letter case, while H and O must match exactly.
double model_total_per_kg(Engine& e, const std::string& name) {
  const ModelState& m = e.solver.model;
  // This is the mass itself in kilograms, not a molality, so it is not divided.
  if (compare_nocase(name, "water") == 0) return m.mass_water_aq;
  if (name == "H") return m.total_hydrogen / m.mass_water_aq;
  if (name == "O") return m.total_oxygen / m.mass_water_aq;
  const master* x = find_master(e, name);
  // An unknown name gives 0, which calculate_isotope_moles rejects with a warning and
  // add_isotope_totals skips.
  if (x == nullptr) return 0.0;
  auto total_of = [&](const master* y) {
    // A negative number wraps to a huge value in this cast; the sign test in the next statement
    // keeps it from being used as an index.
    const std::size_t n = static_cast<std::size_t>(y->number);
    return y->number >= 0 && n < m.master_total.size() ? m.master_total[n] : 0.0;
  };
  if (x->primary != 0) {
    // An element with valence states: the sum of their totals.
    double sum = 0.0;
    bool valence_states = false;
    for (const auto& y : e.db.masters) {
      // Leaves out the element's own master, so that its total is not added to those of its
      // valence states.
      if (y.get() == x || y->elt == nullptr || y->elt->primary != x) continue;
      valence_states = true;
      sum += total_of(y.get());
    }
    // Once a valence state exists, the element's own total is ignored, even if the sum is 0.
    // States of 0.002 and 0.001 moles in 2 kg of water give 0.0015.
    if (valence_states) return sum / m.mass_water_aq;
  }
  return total_of(x) / m.mass_water_aq;
}

// Inverts the ratio formulas of calculate_isotope_moles. With a standard of 0.002, a ratio of
// 0.0019 is 0.95 of the standard: -50 in permil, 95 in percent and 0.95 in the water-based units.
double convert_isotope(Engine& e, const master_isotope& isotope, double ratio) {
  const double s = isotope.standard;
  switch (unit_of(isotope.units)) {
    case isotope_unit::permil:
      return (ratio / s - 1.0) * 1000.0;
    case isotope_unit::percent:
      return ratio / s * 100.0;
    case isotope_unit::per_water:
      return ratio / s;
    case isotope_unit::unknown:
      break;
  }
  report_error(e,
               korva::cformat("Did not recognize isotope units in convert_isotope, %s",
                              text_of(isotope.units)),
               1);
  return not_computed;
}

// Splits total moles of elt into its major isotope and its minor ones so that together they give
// total. Permil amounts depend on the major isotope's moles, which are not known beforehand, so
// these are found by iteration. The result goes back to the isotope table, to the model's hydrogen
// or oxygen total and to the entries of sol->totals.
int calculate_isotope_moles(Engine& e, element* elt, solution* sol, double total) {
  IsotopeTables& iso = e.solver.isotopes;
  ModelState& m = e.solver.model;
  // The negated comparison also catches a NaN total. Nothing has been written at this point, so
  // the caller's tables stay as they are.
  if (!(total > 0.0)) {
    report_warning(e, korva::cformat("Can not calculate molality of isotopes, molality of "
                                     "element is zero, %s",
                                     elt != nullptr ? text_of(elt->name) : ""));
    return 0;
  }
  // Copies of the isotopes of this element; the list grows with the input.
  std::vector<master_isotope> list;
  bool has_h = false;
  bool has_o = false;
  // H and O are added by name, whether or not sol->totals has an entry for them.
  for (const char* name : {"H", "O"}) {
    master_isotope* mi = find_master_isotope(e, name);
    if (mi == nullptr || mi->elt != elt) continue;
    list.push_back(*mi);
    list.back().ratio = 1.0;
    (name[0] == 'H' ? has_h : has_o) = true;
  }
  for (const concentration_entry& c : sol->totals) {
    // A null description ends the list; entries behind it are not read.
    if (c.description == nullptr) break;
    master_isotope* mi = find_master_isotope(e, *c.description);
    if (mi == nullptr || mi->elt != elt) continue;
    bool listed = false;
    // Compares name pointers, which copies of one master isotope share. Without this test an
    // isotope entered twice would be counted twice in the sum.
    for (const master_isotope& l : list) listed = listed || l.name == mi->name;
    if (!listed) list.push_back(*mi);
  }
  // Units are checked once: an unknown unit leaves its isotope without moles.
  std::vector<isotope_unit> units(list.size(), isotope_unit::unknown);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The major isotope takes its moles from element_moles directly, so its unit is not checked.
    if (list[i].minor_isotope == 0) continue;
    units[i] = unit_of(list[i].units);
    if (units[i] == isotope_unit::unknown)
      input_error(e, korva::cformat("Isotope units not recognized, %s", text_of(list[i].units)));
  }
  const double water_moles = m.mass_water_aq / e.keywords.gfw_water;
  const double tolerance = e.settings.knobs.convergence_tolerance;
  // The first guess gives the whole total to the major isotope; each round then scales it down by
  // the excess.
  double element_moles = total;
  bool converged = false;
  for (int iteration = 0; iteration < e.settings.knobs.iterations; ++iteration) {
    double sum = 0.0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      master_isotope& l = list[i];
      if (l.minor_isotope == 0) {
        l.moles = element_moles;
      } else {
        switch (units[i]) {
          case isotope_unit::permil:
            // Proportional to the major isotope, so it changes with each round: -50 permil on a
            // standard of 0.01 gives 0.0095 * element_moles.
            l.moles = (l.ratio / 1000.0 + 1.0) * l.standard * element_moles;
            break;
          case isotope_unit::percent:
            // Based on total, which does not change, so this amount is the same in each round.
            l.moles = l.ratio / 100.0 * l.standard * total;
            break;
          case isotope_unit::per_water:
            l.moles = l.ratio * l.standard * water_moles;
            break;
          case isotope_unit::unknown:
            l.moles = 0.0;
            break;
        }
      }
      sum += l.moles;
    }
    // The tolerance is relative, so large and small totals are held to the same precision.
    if (std::fabs(total - sum) < tolerance * total) {
      converged = true;
      break;
    }
    // With a total of 1 and one isotope at 0 permil on a standard of 0.01, the first sum is 1.01;
    // element_moles becomes 0.990099 and the next sum is 1.
    element_moles *= total / sum;
  }
  if (!converged) report_error(e, "Failed to converge in CALCULATE_ISOTOPE_MOLES.", 1);

  // The whole record is written back, so the ratio of 1.0 given to H or O reaches the table
  // together with the moles.
  for (const master_isotope& l : list) {
    master_isotope* target = find_master_isotope(e, *l.name);
    if (target != nullptr) *target = l;
  }
  // From here on the model's total counts the major isotope only; the minor isotopes are carried
  // by their own entries.
  if (has_h) m.total_hydrogen = element_moles;
  if (has_o) m.total_oxygen = element_moles;
  for (concentration_entry& c : sol->totals) {
    if (c.description == nullptr) break;
    const master_isotope* mi = find_master_isotope(e, *c.description);
    if (mi == nullptr || mi->elt != elt) continue;
    // Both fields now hold moles. The entered isotope value survives in the ratio of the table,
    // where add_solution_unknowns stored it.
    c.moles = mi->moles;
    c.input_conc = mi->moles;
  }
  (void)iso;
  return 1;
}

int calculate_solution_isotope_moles(Engine& e, solution* sol) {
  IsotopeTables& iso = e.solver.isotopes;
  ModelState& m = e.solver.model;
  // Isotopes that this solution lacks must not keep moles of an earlier one, because the flag set
  // at the end looks at the whole table.
  for (auto& mi : iso.master_isotopes) mi->moles = 0.0;
  if (master_isotope* h = find_master_isotope(e, "H"))
    calculate_isotope_moles(e, h->elt, sol, m.total_hydrogen);
  if (master_isotope* o = find_master_isotope(e, "O"))
    calculate_isotope_moles(e, o->elt, sol, m.total_oxygen);
  for (std::size_t i = 0; i < sol->totals.size(); ++i) {
    const concentration_entry& c = sol->totals[i];
    if (c.description == nullptr) break;
    const master_isotope* mi = find_master_isotope(e, *c.description);
    // A minor isotope has no run of its own; it is handled together with its element.
    if (mi == nullptr || mi->minor_isotope != 0) continue;
    const std::string name = *c.description;
    // In moles, like the totals of hydrogen and oxygen, so that molalities divide by the
    // mass of water once.
    calculate_isotope_moles(e, mi->elt, sol, model_total_per_kg(e, name) * m.mass_water_aq);
  }
  iso.isotope_totals_active = 0;
  for (const auto& mi : iso.master_isotopes)
    if (mi->minor_isotope != 0 && mi->moles > 0.0) iso.isotope_totals_active = 1;
  return 1;
}

int update_isotope_ratios_and_alphas(Engine& e) {
  IsotopeTables& iso = e.solver.isotopes;
  for (auto& r : iso.isotope_ratios) {
    // Reset first, so that a ratio that can not be computed this time does not show its previous
    // value.
    r->ratio = r->converted_ratio = not_computed;
    const master_isotope* mi =
        r->isotope_name != nullptr ? find_master_isotope(e, *r->isotope_name) : nullptr;
    const calculate_value* cv = r->name != nullptr ? find_calculate_value(e, *r->name) : nullptr;
    if (mi == nullptr || cv == nullptr || cv->value == not_computed) continue;
    r->ratio = cv->value;
    r->converted_ratio = convert_isotope(e, *mi, cv->value);
  }
  for (auto& a : iso.isotope_alphas) {
    const calculate_value* cv = a->name != nullptr ? find_calculate_value(e, *a->name) : nullptr;
    a->value = cv != nullptr ? cv->value : not_computed;
  }
  return 1;
}

int add_isotope_totals(Engine& e, solution& s) {
  const IsotopeTables& iso = e.solver.isotopes;
  // Only an initial solution turns its isotope values into totals; a solution saved by a
  // reaction carries them as totals already.
  if (iso.isotope_totals_active == 0 || e.settings.calculation_state != 1) return 1;
  const double mass_water = e.solver.model.mass_water_aq;
  // The element's own totals keep its major isotope only, so that element and minor
  // isotopes add up to the total given (hydrogen and oxygen are set by the calculation).
  for (const auto& el : iso.master_isotopes) {
    if (el->minor_isotope != 0 || el->elt == nullptr || el->name == nullptr) continue;
    if (*el->name == "H" || *el->name == "O" || !(el->moles > 0.0)) continue;
    const double total = model_total_per_kg(e, *el->name) * mass_water;
    if (!(total > 0.0)) continue;
    const master* primary = el->elt->primary;
    // The share of the major isotope: 1.98 moles out of 2 give 0.99. Each valence state is scaled
    // by the same factor, which keeps their proportions.
    const double factor = el->moles / total;
    for (concentration_entry& c : s.totals) {
      if (c.description == nullptr) continue;
      const master* x = find_master(e, *c.description);
      if (x == nullptr || x->elt == nullptr || x->elt->primary != primary || x->minor_isotope)
        continue;
      c.moles *= factor;
      c.input_conc *= factor;
    }
  }
  // Appending comes after the scaling, so the new isotope entries are not reduced by their
  // element's factor.
  for (const auto& mi : iso.master_isotopes) {
    if (mi->minor_isotope == 0 || mi->master_ptr == nullptr || !(mi->moles > 0.0)) continue;
    const master* x = mi->master_ptr;
    concentration_entry c;
    c.description = x->elt != nullptr ? x->elt->name : mi->name;
    c.moles = mi->moles;
    c.input_conc = mi->moles;
    c.units = s.units;
    s.totals.push_back(c);
    // The log of the molality is entered as the activity. The test for positive moles above keeps
    // a zero out of log10.
    if (x->s != nullptr)
      s.master_activities.push_back(
          master_activity{c.description, std::log10(mi->moles / mass_water)});
  }
  return 1;
}

int print_isotopes_block(Engine& e) {
  const print_switches& ps = e.settings.print;
  const IsotopeTables& iso = e.solver.isotopes;
  if (ps.all == 0 || ps.initial_isotopes == 0) return 1;
  if (e.settings.calculation_state != 1 || iso.isotope_totals_active == 0) return 1;
  const double mass_water = e.solver.model.mass_water_aq;
  print_title_centered(e, "Isotopes");
  std::string text = korva::cformat("%10s\t%12s\t%12s\t%12s\t%12s\n\n", "Isotope", "Molality",
                                    "Moles", "Ratio", "Units");
  for (const auto& el : iso.master_isotopes) {
    if (el->minor_isotope != 0) continue;
    bool present = false;
    // An element is listed only if one of its minor isotopes has moles; its other minor isotopes
    // are then printed even with zero moles.
    for (const auto& mi : iso.master_isotopes)
      present = present || (mi->minor_isotope != 0 && mi->elt == el->elt && mi->moles > 0.0);
    if (!present) continue;
    text += korva::cformat("%10s\t%12.5e\t%12.5e\n", text_of(el->name), el->moles / mass_water,
                           el->moles);
    for (const auto& mi : iso.master_isotopes) {
      if (mi.get() == el.get() || mi->elt != el->elt || mi->minor_isotope == 0) continue;
      text += korva::cformat("%10s\t%12.5e\t%12.5e\t%12.5e\t%12s\n", text_of(mi->name),
                             mi->moles / mass_water, mi->moles, mi->ratio, text_of(mi->units));
    }
    text += "\n";
  }
  out(e, text);
  return 1;
}

int print_isotope_ratios_block(Engine& e) {
  const print_switches& ps = e.settings.print;
  // The complement of print_isotopes_block: initial solutions are excluded here, whereas that
  // block prints nothing else.
  if (ps.all == 0 || ps.isotope_ratios == 0 || e.settings.calculation_state == 1) return 1;
  if (!minor_isotope_present(e)) return 1;
  print_title_centered(e, "Isotope Ratios");
  std::string text =
      korva::cformat("%25s\t%12s\t%15s\n\n", "Isotope Ratio", "Ratio", "Input Units");
  for (const auto& r : e.solver.isotopes.isotope_ratios) {
    if (r->ratio == not_computed) continue;
    const master_isotope* mi =
        r->isotope_name != nullptr ? find_master_isotope(e, *r->isotope_name) : nullptr;
    text += korva::cformat("     %-20s\t%12.5e\t%15.5g  %-10s\n",
                           blanks_for_underscores(r->name).c_str(), r->ratio, r->converted_ratio,
                           mi != nullptr ? text_of(mi->units) : "");
  }
  out(e, text + "\n");
  return 1;
}

int print_isotope_alphas_block(Engine& e) {
  const print_switches& ps = e.settings.print;
  if (ps.all == 0 || ps.isotope_alphas == 0 || e.settings.calculation_state == 1) return 1;
  if (!minor_isotope_present(e)) return 1;
  print_title_centered(e, "Isotope Alphas");
  std::string text = korva::cformat("%75s\n", "1000ln(Alpha)");
  text += korva::cformat("%79s\n", "----------------------");
  text += korva::cformat("%-37s%14s%14s%12.1f C\n\n", "     Isotope Ratio", "Solution alpha",
                         "Solution", e.solver.model.tc);
  for (const auto& a : e.solver.isotopes.isotope_alphas) {
    if (a->value == not_computed) continue;
    const std::string name = blanks_for_underscores(a->name);
    // The logarithm needs a positive alpha; -999.999 is printed otherwise. An alpha of 1.01 gives
    // about 9.95.
    const double log_alpha = a->value > 0.0 ? 1000.0 * std::log(a->value) : -999.999;
    if (a->named_logk == nullptr) {
      text += korva::cformat("%-37s%14.5g%14.5g\n", name.c_str(), a->value, log_alpha);
    } else {
      // Brings the base-10 log K to the scale of the neighbouring column: 0.004 becomes about
      // 9.21.
      text += korva::cformat("%-37s%14.5g%14.5g%14.5g\n", name.c_str(), a->value, log_alpha,
                             1000.0 * std::log(10.0) * a->named_logk_value);
    }
  }
  out(e, text + "\n");
  return 1;
}

}  // namespace kaldera
