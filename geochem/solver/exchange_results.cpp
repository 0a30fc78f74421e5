// What a calculation leaves of the exchanger: its composition block, the exchanger saved
// from the model, its totals updated from the master totals, and the initial exchange
// calculation that equilibrates a new exchanger with a given solution.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/exchange_model.h"
#include "geochem/solver/selected_output.h"
#include "geochem/solver/use_set_aside.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

// Position of s in the model's activity and mole arrays, or -1 when the model does not hold it;
// test for -1 before indexing, as save_exchange_results does for the log activity.
int species_position(const Engine& e, const species* s) {
  const auto it = e.solver.model.species_index.find(s);
  return it == e.solver.model.species_index.end() ? -1 : it->second;
}

// The primary master is preferred and the secondary is the fallback. The result is a reference, so
// a missing name is answered with a static string that outlives the call. ms itself must not be
// null.
const std::string& site_name(const species* ms) {
  static const std::string empty;
  const master* k = ms->primary != nullptr ? ms->primary : ms->secondary;
  return k != nullptr && k->elt != nullptr && k->elt->name != nullptr ? *k->elt->name : empty;
}

// Same preference as site_name, so the heading's name and the site's numbers come from one master;
// nullptr when the species has neither.
const master* site_master_of(const species* ms) {
  return ms->primary != nullptr ? ms->primary : ms->secondary;
}

// Stores x under its user number: replaces the record of that number or appends it,
// keeping the table sorted. Returns the stored record.
exchange* store_exchange(Engine& e, std::unique_ptr<exchange> x) {
  return store_by_user_number(e.entities.exchangers, std::move(x));
}

}  // namespace

int print_exchange_block(Engine& e) {
  const print_switches& ps = e.settings.print;
  if (ps.all == 0 || ps.exchange == 0) return 1;
  if (exchange_in_use(e) == nullptr) return 1;
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  const double* lm = m.arena.lm();
  const double* lg = m.arena.lg();
  const double* moles = m.arena.moles();
  if (e.settings.calculation_state >= 5) print_title_centered(e, "Exchange composition");
  // The exchange species grouped by their site, largest first within a site.
  std::vector<species_print_entry> list;
  // Type 5 marks an exchange species. Entries without a master species are dropped here because
  // the sort and the headings below dereference it.
  for (const species_print_entry& p : m.species_print_list)
    if (p.master_species != nullptr &&
        db.species_list[static_cast<std::size_t>(p.s)]->species_type == 5)
      list.push_back(p);
  // The name brings the entries of a site together, which the heading test below depends on;
  // within a site the order is falling log molality, and ties keep the order of the print list.
  std::stable_sort(
      list.begin(), list.end(), [&](const species_print_entry& a, const species_print_entry& b) {
        const int c = compare_bytes(site_name(a.master_species), site_name(b.master_species));
        if (c != 0) return c < 0;
        return lm[a.s] > lm[b.s];
      });
  std::string text;
  const species* current = nullptr;
  double sites = 0.0;
  double site_total = 0.0;
  for (const species_print_entry& p : list) {
    // A change of master species opens a new site: its amounts and heading are set once and then
    // serve the rows that follow.
    if (p.master_species != current) {
      current = p.master_species;
      const master* mst = site_master_of(current);
      const unknown* u = mst != nullptr ? mst->u : nullptr;
      sites = u != nullptr && u->kind == KIND_EXCHANGER
                  ? m.moles[static_cast<std::size_t>(u->index)]
                  : 0.0;
      // Used only to decide whether rows are printed; the fractions divide by the amount of the
      // exchanger unknown instead.
      site_total = mst != nullptr ? m.master_total[static_cast<std::size_t>(mst->number)] : 0.0;
      const std::string& name = site_name(current);
      text += cformat("%-14s%12.3e mol", name.c_str(), sites);
      const exchange_component* comp =
          u != nullptr && u->kind == KIND_EXCHANGER ? u->exchange_comp : nullptr;
      if (comp != nullptr && comp->phase_name != nullptr)
        text += cformat("\t[%g (mol %s)/(mol %s)]", comp->phase_proportion, name.c_str(),
                        comp->phase_name->c_str());
      else if (comp != nullptr && comp->rate_name != nullptr)
        text += cformat("\t[%g (mol %s)/(mol kinetic reactant %s)]", comp->phase_proportion,
                        name.c_str(), comp->rate_name->c_str());
      text += "\n\n";
      text += cformat("\t%-15s%12s%12s%12s%10s\n", " ", " ", "Equiv-  ", "Equivalent", "Log ");
      text += cformat("\t%-15s%12s%12s%12s%10s\n\n", "Species", "Moles  ", "alents  ", "Fraction",
                      "Gamma");
    }
    // The heading is already written, so a site with a negligible total shows a heading without
    // rows. The negated test also turns away a NaN total.
    if (!(site_total > 1e-10)) continue;
    const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
    const double es = s->exchange_sites;
    const double z = current->charge;
    double c = 1.0, d = 1.0;
    // With 0.1 mol of sites of charge -1, 0.03 mol of a species taking 2 sites gives c = 1 and d =
    // 2 / 0.1 = 20: 0.06 equivalents, a fraction of 0.6, and log gamma lowered by log10(20) =
    // 1.301. A species without sites keeps d = 1 on a charged site, so its fraction column shows
    // its moles.
    if (es != 0.0) {
      c = z != 0.0 ? std::fabs(z) : 1.0;
      d = std::fabs(es) / sites;
    } else if (z != 0.0) {
      c = std::fabs(z);
    } else {
      d = 1.0 / sites;
    }
    text += cformat("\t%-15s%12.3e%12.3e%12.3e%10.3f\n", s->name->c_str(), moles[p.s],
                    moles[p.s] * es * c, moles[p.s] * d, lg[p.s] - std::log10(d));
  }
  emit_message(e, msg_output, text + "\n");
  return 1;
}

// Rebuilds each site's component from the species of the solved model, writes them to record
// n_user and points the site unknowns at the stored components. It ends by switching the exchanger
// out of use, so a caller that goes on must select one again.
int save_exchange_results(Engine& e, int n_user) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  exchange* in_use = exchange_in_use(e);
  if (in_use == nullptr) return 1;
  // The components are gathered in kept scratch first (they are read from the record in
  // use, which may be the one saved to), then assigned into the record of that number,
  // whose lists keep their storage.
  ReactionStepState& st = e.solver.step;
  std::vector<exchange_component>& components = st.saved_exchange_components;
  std::vector<unknown*>& site_unknowns = st.saved_site_unknowns;
  site_unknowns.clear();
  std::size_t count = 0;
  const double* la = m.arena.la();
  const double* moles = m.arena.moles();
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_EXCHANGER || u->masters.empty()) continue;
    master* mst = u->masters[0];
    // The scratch list only grows; count, not its size, tells how many entries belong to this
    // save.
    if (components.size() <= count) components.emplace_back();
    exchange_component& comp = components[count++];
    // Starting from the unknown's component carries over its phase or rate link and proportion;
    // the activity, moles, totals and charge are then replaced from the model.
    if (u->exchange_comp != nullptr)
      comp = *u->exchange_comp;
    else
      comp = exchange_component{};
    comp.master_ptr = mst;
    const int ms = species_position(e, mst->s);
    comp.la = ms >= 0 ? la[ms] : 0.0;
    comp.moles = 0.0;
    // The work list is shared, so it is emptied for each site; otherwise the elements of the
    // previous site would be added to this one.
    e.work.elts.count = 0;
    double charge = 0.0;
    // A species counts toward the site whose master species it was listed under: 0.03 mol of one
    // holding 2 sites and 1 calcium adds 0.06 and 0.03 mol to the totals, and its charge times
    // 0.03 to the charge balance.
    for (const species_print_entry& p : m.species_print_list) {
      if (p.master_species != mst->s) continue;
      const species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
      elt_list_add_scaled(e, s->elements, moles[p.s]);
      charge += moles[p.s] * s->charge;
    }
    // A phase-related site without species keeps a trace of its sites.
    if (e.work.elts.count == 0 && comp.phase_name != nullptr && mst->s != nullptr)
      elt_list_add_scaled(e, mst->s->elements, 1e-20);
    elt_list_copy_combined_into(e, comp.totals);
    comp.charge_balance = charge;
    site_unknowns.push_back(u);
  }
  exchange* stored = find_exchange(e, n_user, nullptr);
  std::unique_ptr<exchange> fresh;
  if (stored == nullptr) {
    // A new record starts as a full copy of the one in use; an existing one takes the other fields
    // but keeps its own component list. When both are the same record nothing needs copying.
    fresh = std::make_unique<exchange>(*in_use);
    stored = fresh.get();
  } else if (stored != in_use) {
    copy_all_but(*stored, *in_use, &exchange::components);
  }
  stored->user_number = stored->user_number_end = n_user;
  // A cleared flag makes run_initial_exchangers pass over the record, so a saved composition is
  // not equilibrated again.
  stored->new_definition = 0;
  stored->description = simulation_description(e, "Exchange assemblage after simulation %d.");
  stored->solution_equilibria = 0;
  stored->n_solution = -2;
  stored->components.resize(count);
  for (std::size_t k = 0; k < count; ++k) stored->components[k] = components[k];
  // Ownership goes to the table, and the links set below must refer to the record it returns.
  if (fresh) stored = store_exchange(e, std::move(fresh));
  // Resizing the list may have moved the components the unknowns pointed at. The k-th unknown
  // matches the k-th component because both were appended in the same pass.
  for (std::size_t k = 0; k < site_unknowns.size(); ++k)
    site_unknowns[k]->exchange_comp = &stored->components[k];
  e.settings.use.exchange_in = 0;
  return 1;
}

// Writes the model's master totals into the element lists of record n_user, creating it if needed.
// Unlike save_exchange_results it keeps the component structure and leaves the exchanger in use.
int update_exchange_totals(Engine& e, int n_user) {
  ModelState& m = e.solver.model;
  exchange* in_use = exchange_in_use(e);
  if (in_use == nullptr) return 1;
  // The work record of the last step is copied onto in place, so its lists keep their
  // storage from step to step; a carried work record is updated as it is.
  exchange* work = find_exchange(e, n_user, nullptr);
  std::unique_ptr<exchange> fresh;
  if (work == nullptr) {
    fresh = std::make_unique<exchange>();
    work = fresh.get();
  }
  if (work != in_use) copy_exchange(e, in_use, work, n_user);
  exchange* copy = work;
  for (const auto& x : e.db.masters) {
    if (x->type != 5 || x->elt == nullptr) continue;
    const double total = m.master_total[static_cast<std::size_t>(x->number)];
    // Reset per master but kept across components: a total of 0.1 held by two components is stored
    // as 0.1 and 0, so their sum stays right. A total of zero or below becomes 1e-25.
    bool first = true;
    for (exchange_component& comp : copy->components) {
      for (elt_list& entry : comp.totals) {
        if (entry.elt == nullptr) break;
        if (entry.elt != x->elt) continue;
        // Two components on one site hold its total once.
        entry.coef = first ? (total > 1e-25 ? total : 1e-25) : 0.0;
        first = false;
      }
    }
  }
  if (fresh) store_exchange(e, std::move(fresh));
  return 1;
}

// Solves each newly defined exchanger that names a solution, saves the composition under its own
// number and then copies it over the rest of its number range.
int run_initial_exchangers(Engine& e, int print, const std::vector<int>* only) {
  ModelState& m = e.solver.model;
  e.settings.calculation_state = 2;
  const UseSetAside aside(e);
  m.diffuse_layer_in_model = 0;
  bool first = true;
  RecordWalk<exchange> walk(e.entities.exchangers, only);
  for (exchange* x; (x = walk.next()) != nullptr;) {
    if (x->new_definition != 1) continue;
    const int n_user = x->user_number;
    const int n_end = x->user_number_end;
    // A definition for 1-5 is first narrowed to 1, solved once, and then duplicated to 2 through 5
    // at the end of the turn; the old end must be read before this line.
    x->user_number_end = n_user;
    if (x->solution_equilibria != 0) {
      if (print == 1) {
        if (first)
          print_boxed_title(e, "Beginning of initial exchange-composition calculations.", 1);
        print_boxed_title(e, cformat("Exchange %d.\t%.350s", n_user, x->description.c_str()), 0);
      }
      first = false;
      int index = -999;
      solution* sol = find_solution(e, x->n_solution, &index, 0);
      if (sol == nullptr) report_error(e, "Solution not found for initial exchange calculation", 1);
      e.status.exchange_in_use = n_user;
      // Set again on each turn, since save_exchange_results clears it.
      e.settings.use.exchange_in = 1;
      e.settings.use.n_exchange_user = n_user;
      m.use_solution = sol;
      // The selection above must be in place before the model is built; log K values at the
      // solution's temperature and the starting guesses must precede the solver.
      prep_model(e);
      update_log_k_for_temperature(e, sol->tc);
      set_initial_guesses(e, 1);
      const int converged = solve_equilibrium_model(e);
      const int checked = report_unconverged_equations(e);
      // A composition that did not converge is neither printed nor kept.
      if (converged == 0 || checked == 0)
        report_error(e, "Model failed to converge for initial exchange calculation.", 1);
      sum_species_totals(e);
      print_exchange_block(e);
      save_exchange_results(e, n_user);
      punch_selected_output(e);
    }
    // Also runs for an exchanger given without a solution, whose composition is copied as it was
    // defined.
    for (int k = n_user + 1; k <= n_end; ++k) duplicate_exchange(e, n_user, k);
  }
  return 1;
}

}  // namespace kaldera
