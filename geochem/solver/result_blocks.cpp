// The printed result blocks of a calculation: solution composition and description, redox
// couples, distribution of species and of alkalinity, saturation indices.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/isotopes.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/services.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

void out(Engine& e, const std::string& text) {
  emit_message(e, msg_output, text);
}

// The result indexes the arena arrays (la, lm, moles). It is -1 for a species outside the current
// model, so a caller that may meet such a species has to test for it before reading an array.
int index_of(const Engine& e, const species* s) {
  const auto it = e.solver.model.species_index.find(s);
  return it == e.solver.model.species_index.end() ? -1 : it->second;
}

// A negative index means that no unknown fills the role. The nullptr lets fixed_by take
// m.ph_unknown or m.pe_unknown unchecked.
const unknown* unknown_at(const ModelState& m, int i) {
  return i >= 0 ? m.unknowns[static_cast<std::size_t>(i)].get() : nullptr;
}

// The secondary master is preferred, as in master_total_of, so the name and the total in a heading
// of the species table belong to the same master.
const std::string& element_of(const species* ms) {
  const master* k = ms->secondary != nullptr ? ms->secondary : ms->primary;
  return name_of(k != nullptr && k->elt != nullptr ? k->elt->name : nullptr);
}

double master_total_of(const ModelState& m, const species* ms) {
  const master* k = ms->secondary != nullptr ? ms->secondary : ms->primary;
  return k != nullptr ? m.master_total[static_cast<std::size_t>(k->number)] : 0.0;
}

// Log IAP of a compiled phase reaction, with an electron activity given apart.
double phase_iap(const ModelState& m, int pi, int electron, double la_electron) {
  const double* la = m.arena.la();
  // The tokens of all phases lie in one flat array; a phase owns count entries from first on. The
  // sum is coefficient times log activity: tokens 1 at -3 and 2 at -4 give -11.
  const int first = m.phase_first_token[static_cast<std::size_t>(pi)];
  const int count = m.phase_count_tokens[static_cast<std::size_t>(pi)];
  double iap = 0.0;
  for (int k = 0; k < count; ++k) {
    const mass_action_token& t = m.phase_tokens[static_cast<std::size_t>(first + k)];
    // The electron's activity comes from the caller, because print_saturation_indices may replace
    // the solved value with that of the default redox couple.
    iap += t.coef * (t.s == electron ? la_electron : la[t.s]);
  }
  return iap;
}

void print_solution_composition(Engine& e) {
  ModelState& m = e.solver.model;
  print_title_centered(e, "Solution composition");
  std::string text = cformat("\t%-15s%12s%12s\n\n", "Elements", "Molality", "Moles");
  bool any = false;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = unknown_at(m, i);
    const char* name = name_of(u->description).c_str();
    // The alkalinity row reads the unknown's own moles, the other rows the summed totals. Both are
    // divided by the water mass below: 0.002 mol in 0.5 kg prints as 4.000e-03.
    const double total = u->kind == KIND_ALKALINITY ? m.moles[static_cast<std::size_t>(i)]
                                                    : m.sum[static_cast<std::size_t>(i)];
    const double molality = total / m.mass_water_aq;
    // The order of the tests decides the row. Alkalinity is matched by index first and carries no
    // note. The charge balance and equilibrium notes are withheld from the pH and pe unknowns, for
    // which fixed_by writes them in the description block.
    if (i == m.alkalinity_unknown) {
      text += cformat("\t%-15s%12.3e%12.3e\n", name, molality, total);
    } else if (i == m.charge_balance_unknown && i != m.ph_unknown && i != m.pe_unknown) {
      text += cformat("\t%-15s%12.3e%12.3e", name, molality, total) + "  Charge balance\n";
    } else if (u->kind == KIND_PHASE_BOUNDARY && i != m.ph_unknown && i != m.pe_unknown) {
      text += cformat("\t%-15s%12.3e%12.3e", name, molality, total) +
              cformat("  Equilibrium with %s\n", name_of(u->p->name).c_str());
    } else if (u->kind == KIND_MASS_BALANCE) {
      text += cformat("\t%-15s%12.3e%12.3e\n", name, molality, total);
    } else {
      // Unknowns of other kinds give no row and leave any unset, so a system without a single row
      // prints "Pure water" instead.
      continue;
    }
    any = true;
  }
  if (!any) text += cformat("\t%-15s\n", "Pure water");
  out(e, text + "\n");
}

// Gives the note that ends the pH or pe line. Each return carries the newline, since the caller's
// format has none; a new case without it would run two lines together.
std::string fixed_by(const ModelState& m, int u_index, bool ph) {
  const unknown* u = unknown_at(m, u_index);
  if (u == nullptr) return "\n";
  if (u->kind == KIND_CHARGE_BALANCE) return "  Charge balance\n";
  if (u->kind == KIND_PHASE_BOUNDARY)
    return cformat("  Equilibrium with %s\n", name_of(u->p->name).c_str());
  // These two kinds depend on which line is printed: an alkalinity unknown explains the pH, a
  // hydrogen unknown the pe. The kinds tested above mean the same for both.
  if (ph && u->kind == KIND_ALKALINITY) return "  Adjust alkalinity\n";
  if (!ph && u->kind == KIND_HYDROGEN) return "  Adjusted to redox equilibrium\n";
  return "\n";
}

void print_solution_description(Engine& e) {
  ModelState& m = e.solver.model;
  print_title_centered(e, "Description of solution");
  const double mw = m.mass_water_aq;
  std::string text =
      cformat("%45s%7.3f    ", "pH  = ", m.model_ph) + fixed_by(m, m.ph_unknown, true);
  text += cformat("%45s%7.3f    ", "pe  = ", m.model_pe) + fixed_by(m, m.pe_unknown, false);
  const double conductance = specific_conductance(e);
  // A conductance of zero or less drops the line. The cast cuts off the fraction, so 523.9 prints
  // as 523.
  if (conductance > 0.0)
    text += cformat("%45s%i\n",
                    "Specific Conductance (uS/cm, 25 oC) = ", static_cast<int>(conductance));
  text += cformat("%45s%7.3f\n", "Activity of water  = ", m.water_activity);
  text += cformat("%45s%11.3e\n", "Ionic strength  = ", m.ionic_strength);
  text += cformat("%45s%11.3e\n", "Mass of water (kg)  = ", mw);
  // An alkalinity unknown already has its row in the composition table, so the total is printed
  // here just when there is none.
  if (m.alkalinity_unknown < 0)
    text += cformat("%45s%11.3e\n", "Total alkalinity (eq/kg)  = ", m.total_alkalinity / mw);
  if (m.carbon_unknown < 0)
    text += cformat("%45s%11.3e\n", "Total carbon (mol/kg)  = ", m.total_carbon / mw);
  text += cformat("%45s%11.3e\n", "Total CO2 (mol/kg)  = ", m.total_co2 / mw);
  text += cformat("%45s%7.3f\n", "Temperature (deg C)  = ", m.tc);
  text += cformat("%45s%11.3e\n", "Electrical balance (eq)  = ", m.charge_balance);
  // The guard avoids a division by zero when there are no ions. A balance of 1e-5 eq against 2e-2
  // total ions gives 0.05 percent.
  const double percent = m.total_ions > 0.0 ? 100.0 * m.charge_balance / m.total_ions : 0.0;
  text += cformat("%45s%6.2f\n", "Percent error, 100*(Cat-|An|)/(Cat+|An|)  = ", percent);
  text += cformat("%45s%3d\n", "Iterations  = ", m.iteration_count);
  if (e.solver.pitzer.pitzer_model_on != 0) {
    text += cformat("%45s%3d\n", "Gamma iterations  = ", e.solver.pitzer.gamma_iteration_count);
    text += cformat("%45s%9.5f\n",
                    "Osmotic coefficient  = ", e.solver.pitzer.pitzer_osmotic_coefficient);
    text += cformat("%45s%9.5f\n", "Density of water  = ", e.solver.water.water_density);
  }
  text += cformat("%45s%e\n", "Total H  = ", m.total_hydrogen);
  text += cformat("%45s%e\n", "Total O  = ", m.total_oxygen);
  out(e, text + "\n");
}

// Pairs each non-primary master in use with the later masters of the same element, solves the
// couple's reaction for the electron activity and prints it as pe and Eh.
void print_redox_couples(Engine& e) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  // Written to the shared model state, and read below for both log K and Eh.
  m.tk = m.tc + 273.15;
  const double* la = m.arena.la();
  std::string text;
  bool first = true;
  for (std::size_t i = 0; i < db.masters.size(); ++i) {
    const master* mi = db.masters[i].get();
    if (mi->in == 0 || mi->primary != 0 || mi->elt == nullptr) continue;
    for (std::size_t j = i + 1; j < db.masters.size(); ++j) {
      const master* mj = db.masters[j].get();
      // A master not in use is passed over rather than ending the search, since another state of
      // the element may follow it.
      if (mj->in == 0) continue;
      // The break relies on the masters of one element standing next to each other in db.masters;
      // a table in another order would lose couples.
      if (mj->elt == nullptr || mj->elt->primary != mi->elt->primary) break;
      // The reaction is built in the shared work reaction e.work.trxn, and the swap then makes e-
      // its leading token. Both calls must come before t is read, and either one returning 0 skips
      // the couple.
      if (redox_couple_equation(e, mj, mi) == 0) continue;
      if (work_reaction_swap(e, "e-") == 0) continue;
      const work_reaction_state& t = e.work.trxn;
      // The pe is minus the log activity of the electron, hence minus log K and minus each
      // coefficient times log activity. With log K -13 and one token of coefficient 1 at -3, pe is
      // 13 + 3 = 16.
      double pe = -calc_log_k_at_temperature(t.logk, m.tk);
      bool known = true;
      for (int k = 1; k < t.count; ++k) {
        // A species outside the model has no activity, so the whole couple is dropped rather than
        // printed from a partial sum.
        const int s = index_of(e, t.token[static_cast<std::size_t>(k)].s);
        if (s < 0) {
          known = false;
          break;
        }
        pe -= t.token[static_cast<std::size_t>(k)].coef * la[s];
      }
      if (!known) continue;
      // Nernst relation: at 298.15 K the factor is about 0.05916 V per pe unit, so pe 4 gives
      // about 0.2366 V.
      const double eh = pe * std::log(10.0) * 0.0083147 * m.tk / 96.4935;
      // The title waits for the first usable couple, so a solution without one prints no block at
      // all.
      if (first) {
        print_title_centered(e, "Redox couples");
        text += cformat("\t%-15s%12s%12s\n\n", "Redox couple", "pe", "Eh (volts)");
        first = false;
      }
      const std::string couple = name_of(mi->elt->name) + "/" + name_of(mj->elt->name);
      text += cformat("\t%-15s%12.4f%12.4f\n", couple.c_str(), pe, eh);
    }
  }
  if (!first) out(e, text + "\n");
}

void print_species_distribution(Engine& e) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  print_title_centered(e, "Distribution of species");
  const double* lm = m.arena.lm();
  const double* la = m.arena.la();
  const double* lg = m.arena.lg();
  const double* moles = m.arena.moles();
  const double mw = m.mass_water_aq;
  // A copy is sorted, which leaves the model's own list in its order.
  std::vector<species_print_entry> list = m.species_print_list;
  auto group = [&](const species_print_entry& x) -> const std::string& {
    return x.master_species == db.species_hydrogen_ion ? name_of(nullptr)
                                                       : element_of(x.master_species);
  };
  // The H+ group comes first, then the groups by element name, and within a group the largest log
  // molality leads. The loop below prints a heading whenever the master changes, so entries of one
  // master have to be adjacent.
  std::stable_sort(list.begin(), list.end(),
                   [&](const species_print_entry& a, const species_print_entry& b) {
                     const bool ah = a.master_species == db.species_hydrogen_ion;
                     const bool bh = b.master_species == db.species_hydrogen_ion;
                     if (ah != bh) return ah;
                     const int c = compare_bytes(group(a), group(b));
                     if (c != 0) return c < 0;
                     return lm[a.s] > lm[b.s];
                   });
  std::string text;
  if (e.solver.pitzer.pitzer_model_on != 0) {
    const char* scale = e.solver.pitzer.pitzer_macinnes != 0 ? "MacInnes" : "Unscaled";
    text = cformat("%67s%11s\n", scale, scale);
    text += cformat("\t%-15s%12s%12s%10s%10s%10s\n", " ", " ", scale, "Log   ", "Log   ", "Log ");
  } else {
    text = cformat("   %-20s%12s%12s%10s%10s%10s\n", " ", " ", " ", "Log   ", "Log   ", "Log ");
  }
  text += cformat("   %-20s%12s%12s%10s%10s%10s\n\n", "Species", "Molality", "Activity", "Molality",
                  "Activity", "Gamma");
  const species* current = nullptr;
  double threshold = -1000.0;
  const int water = index_of(e, db.species_water);
  for (const species_print_entry& p : list) {
    const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
    // Skipped before the heading test, so a group holding nothing but these types gets no heading
    // either.
    if (s->species_type == 5 || s->species_type == 6) continue;
    if (p.master_species != current) {
      current = p.master_species;
      threshold = -1000.0;
      if (current != db.species_hydrogen_ion) {
        const double molality = master_total_of(m, current) / mw;
        text += cformat("%-14s%12.3e\n", element_of(current).c_str(), molality);
        // The cutoff is a fraction of the element's molality: a censor of 1e-8 at 1e-3 mol/kg
        // gives a threshold of -11. A zero or negative product has no logarithm and leaves the
        // threshold at -1000.
        const double product = e.settings.censor_species * molality;
        if (product > 0.0) threshold = std::log10(product);
      }
    }
    double log_molality = lm[p.s];
    // For water, print_all_results has overwritten lm with the log activity, so the printed
    // molality is worked out from the moles.
    if (p.s == water) log_molality = std::log10(moles[p.s] / mw);
    // Written as a negated comparison so that a NaN is dropped too.
    if (!(log_molality > threshold)) continue;
    text += cformat("   %-20s%12.3e%12.3e%10.3f%10.3f%10.3f\n", name_of(s->name).c_str(),
                    moles[p.s] / mw, pow10_limited(e, la[p.s]), log_molality, la[p.s], lg[p.s]);
  }
  out(e, text + "\n");
}

void print_alkalinity_distribution(Engine& e) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  const double* lm = m.arena.lm();
  const double* moles = m.arena.moles();
  const double mw = m.mass_water_aq;
  print_title_centered(e, "Distribution of alkalinity");
  std::vector<int> list;
  for (const model_species_props& p : m.model_species) {
    const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
    // Exchange and surface species carry no alkalinity of the solution.
    if (p.type != 0 && p.type != 1) continue;
    if (s->alkalinity != 0.0) list.push_back(p.s);
  }
  std::string text;
  if (!list.empty()) {
    // The smallest contribution worth a row, as a share of total alkalinity per kg of water. The
    // absolute value keeps the limit usable when the total is negative.
    const double limit = std::fabs(m.total_alkalinity * e.settings.censor_species / mw);
    text += cformat("\t%26s%11.3e\n\n", "Total alkalinity (eq/kgw)  = ", m.total_alkalinity / mw);
    text += cformat("\t%-15s%12s%12s%10s\n\n", "Species", "Alkalinity", "Molality", "Alk/Mol");
    // Sort key by size without sign: a species of alkalinity 2 at 1e-4 (2e-4) comes before one of
    // alkalinity 1 at 1.5e-4.
    auto amount = [&](int s) {
      return std::fabs(std::pow(10.0, lm[s]) *
                       db.species_list[static_cast<std::size_t>(s)]->alkalinity);
    };
    std::stable_sort(list.begin(), list.end(), [&](int a, int b) { return amount(a) > amount(b); });
    for (const int s : list) {
      const species* sp = db.species_list[static_cast<std::size_t>(s)].get();
      // The sign is kept for printing, so a species that consumes alkalinity shows a negative
      // value; the cutoff compares the magnitude.
      const double contribution = moles[s] * sp->alkalinity / mw;
      if (std::fabs(contribution) < limit) continue;
      text += cformat("\t%-15s%12.3e%12.3e%10.2f\n", name_of(sp->name).c_str(), contribution,
                      moles[s] / mw, sp->alkalinity);
    }
  }
  out(e, text + "\n");
}

void print_saturation_indices(Engine& e) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  const double tk = m.tc + 273.15;
  const int electron = index_of(e, db.species_electron);
  double la_e = m.arena.la()[electron];
  if (e.settings.calculation_state == 1) {
    // The electron of the default couple, not the pe typed with the solution.
    const std::size_t slot = static_cast<std::size_t>(m.default_redox_index);
    // A negative index becomes a huge value in the cast to size_t and fails this test. Without a
    // usable couple the solved activity stays.
    if (slot < m.model_redox_list.size() && m.model_redox_list[slot].rxn) {
      const reaction* r = m.model_redox_list[slot].rxn.get();
      // This sum is the log activity of the electron itself, the opposite sign to the pe in
      // print_redox_couples. Token 0 is the electron, so the loop starts at 1.
      double v = calc_log_k_at_temperature(r->logk, tk);
      bool ok = true;
      for (std::size_t k = 1; k < r->token.size() && r->token[k].s != nullptr; ++k) {
        const int s = index_of(e, r->token[k].s);
        if (s < 0)
          ok = false;
        else
          v += r->token[k].coef * m.arena.la()[s];
      }
      // With a species missing from the model the sum is incomplete, and the solved activity is
      // kept.
      if (ok) la_e = v;
    }
  }
  print_title_centered(e, "Saturation indices");
  std::string text = cformat("\t%-15s%7s%8s%8s\n\n", "Phase", "SI", "log IAP", "log KT");
  for (const int pi : m.phases_in_model) {
    const phase* p = db.phases[static_cast<std::size_t>(pi)].get();
    if (p->type != 4) continue;
    const double log_k = m.arena.phase_log_k()[pi];
    const double iap = phase_iap(m, pi, electron, la_e);
    // The index is log IAP minus log K: -8.20 against -8.48 prints 0.28, which is supersaturated;
    // a negative value means undersaturated.
    text += cformat("\t%-15s%7.2f%8.2f%8.2f  %s\n", name_of(p->name).c_str(), iap - log_k, iap,
                    log_k, name_of(p->formula).c_str());
  }
  out(e, text + "\n");
}

}  // namespace

// Prints the blocks in their fixed order, each reading the solved model state. With the master
// switch off nothing is printed or changed; the return value is 1 either way.
int print_all_results(Engine& e) {
  const print_switches& ps = e.settings.print;
  if (ps.all == 0) return 1;
  ModelState& m = e.solver.model;
  const int water = index_of(e, e.db.species_water);
  // Must come before the blocks: the species table sorts water by this value and then works out
  // its molality from the moles.
  if (water >= 0) m.arena.lm()[water] = m.arena.la()[water];
  print_reaction_calculation_blocks(e);
  if (ps.kinetics != 0) print_kinetics_block(e);
  // The user print program runs in the kinetics layer, installed by the driver.
  if (e.basic.user_print_block != nullptr) e.basic.user_print_block(e);
  if (ps.gas_phase != 0) print_gas_phase_block(e);
  if (ps.pure_phase != 0) print_phase_assemblage_block(e);
  if (ps.solid_solutions != 0) print_solid_solutions_block(e);
  if (ps.surface != 0 && m.use_surface != nullptr) print_surface_block(e);
  // These four are called without testing a print switch here, unlike their neighbours.
  print_exchange_block(e);
  print_isotopes_block(e);
  print_isotope_ratios_block(e);
  print_isotope_alphas_block(e);
  if (ps.totals != 0) {
    print_solution_composition(e);
    print_solution_description(e);
  }
  if (ps.eh != 0) print_redox_couples(e);
  if (ps.species != 0) print_species_distribution(e);
  if (ps.alkalinity != 0) print_alkalinity_distribution(e);
  if (ps.saturation_indices != 0) print_saturation_indices(e);
  return 1;
}

}  // namespace kaldera
