// Model preparation: the unknowns of the solution in use, the redox couples written in the
// model's masters, every species and phase equation compiled into flat sum lists, and the
// signature that lets a reaction calculation reuse the model.
#include <algorithm>
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/isotope_tables.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/exchange_model.h"
#include "geochem/solver/model_lists.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Prepares the equation system of a solution for the solver. prep_model resets the masters,
// creates the unknowns, rewrites the redox couples and has build_model_equations compile species
// and phases into flat sum lists; if the saved signature still fits, it loads new totals through
// refresh_unknown_totals instead. switch_master_basis and rebuild_model_equations exchange the
// leading master of an unknown later on. The in flag of a master steers these steps: 0 is absent,
// 1 is used as it stands, 2 is replaced through its secondary reaction. Reactions and element
// lists are put together in shared work areas of the engine, so a result must be taken out before
// the next one is begun.
bool near(double a, double b) {
  return std::fabs(a - b) <= 1e-9;
}

// Counts the error without asking for a stop, so one run can collect several input errors;
// prep_model compares the count afterwards and ends there.
void count_error(Engine& e, const std::string& text) {
  ++e.messages.input_error_count;
  report_error(e, text, 0);
}

// A secondary master counts in state 1 or 2, since reduce_rounds can replace one in state 2. A
// primary master counts in state 1 only.
bool token_in_model(const species* s) {
  if (s == nullptr) return false;
  return (s->primary != nullptr && s->primary->in == 1) ||
         (s->secondary != nullptr && s->secondary->in != 0);
}

// The master of a reaction token: its species' secondary master when that one is in state
// 1, else its primary master.
master* token_master(const species* s) {
  if (s->secondary != nullptr && s->secondary->in == 1) return s->secondary;
  return s->primary;
}

// Gives -1 for a species that is not in the index, for instance when the database has no H2 or O2
// species.
int species_number(Engine& e, const species* s) {
  auto it = e.solver.model.species_index.find(s);
  return it == e.solver.model.species_index.end() ? -1 : it->second;
}

// Slots that are out of range or unnamed fall back to slot 0. That slot must exist, which
// prep_model ensures by making a new list when the solution's is empty or unnamed.
const reaction* couple_reaction(Engine& e, int slot) {
  ModelState& m = e.solver.model;
  if (slot < 0 || static_cast<std::size_t>(slot) >= m.model_redox_list.size() ||
      m.model_redox_list[static_cast<std::size_t>(slot)].name == nullptr)
    slot = 0;
  return m.model_redox_list[static_cast<std::size_t>(slot)].rxn.get();
}

// Starts at token 1 because token 0 is the species that the reaction defines. A token without a
// species ends the list.
double electron_coef(Engine& e, const reaction* r) {
  if (r == nullptr || e.db.species_electron == nullptr) return 0.0;
  double c = 0.0;
  for (std::size_t i = 1; i < r->token.size() && r->token[i].s != nullptr; ++i)
    if (r->token[i].s == e.db.species_electron) c += r->token[i].coef;
  return c;
}

// Rewrites the work reaction until no token refers to a master in state 2; with redox,
// the electrons those masters carry are replaced by their couples. False after 20 rounds.
bool reduce_rounds(Engine& e, bool redox) {
  work_reaction_state& t = e.work.trxn;
  for (int round = 0;; ++round) {
    bool replaced = false;
    // The count is fixed before the loop: tokens appended by the replacements are examined in the
    // next round, after combining.
    const int n = t.count;
    for (int i = 1; i < n; ++i) {
      // Taken as a copy, because the additions below append to the same token list.
      const work_token tk = t.token[static_cast<std::size_t>(i)];
      if (tk.s == nullptr || tk.s->secondary == nullptr || tk.s->secondary->in != 2) continue;
      // Masters that are defined through each other would be replaced forever; the limit turns
      // this into a failure that the caller reports.
      if (round >= 20) return false;
      const master* m = tk.s->secondary;
      // Scaled by the token's coefficient, so that the token cancels when the work reaction is
      // combined. If it stayed, the next round would find it again.
      work_reaction_add(e, m->rxn_secondary.get(), tk.coef, 0);
      if (redox) {
        // Electrons brought in by the secondary reaction are exchanged for the master's own
        // couple. A token coefficient of 2 and one electron per reaction add the couple twice.
        const double ec = electron_coef(e, m->rxn_secondary.get());
        if (!near(ec, 0.0)) {
          const int slot = e.solver.model.master_redox[static_cast<std::size_t>(m->number)];
          work_reaction_add(e, couple_reaction(e, slot), tk.coef * ec, 0);
        }
      }
      replaced = true;
    }
    work_reaction_combine(e);
    if (!replaced) return true;
  }
}

std::string first_token_name(const Engine& e) {
  const work_reaction_state& t = e.work.trxn;
  return t.count > 0 ? name_of(t.token[0].name) : std::string();
}

// The mass-balance form: the species' balance elements in the element work list.
int reduce_reaction_to_model_masters(Engine& e) {
  // Redox stays off here: a mass balance counts elements, so the electrons need not be expressed
  // through a couple.
  if (!reduce_rounds(e, false)) {
    count_error(e,
                "Could not reduce equation to primary and secondary species that are in the "
                "model, " +
                    first_token_name(e) + ".");
    return 0;
  }
  // The result is left in the element work list, which the balance term functions read next.
  e.work.elts.count = 0;
  const work_reaction_state& t = e.work.trxn;
  for (int i = 1; i < t.count; ++i) {
    const work_token& tk = t.token[static_cast<std::size_t>(i)];
    if (tk.s == nullptr) continue;
    const master* own = tk.s->secondary != nullptr ? tk.s->secondary : tk.s->primary;
    if (own == nullptr || own->elt == nullptr) continue;
    const master* primary = own->elt->primary;
    const int start = e.work.elts.count;
    // The electron's name is not parsed as a formula; it is entered through its master's element
    // alone.
    if (tk.s != e.db.species_electron) {
      std::string formula = name_of(tk.s->name);
      e.parser.parenthesis_depth = 0;
      cursor c{formula, 0};
      get_elts_in_species(e, c, tk.coef);
      for (int k = start; k < e.work.elts.count; ++k) {
        elt_list& entry = e.work.elts.entries[static_cast<std::size_t>(k)];
        // The element is zeroed here and entered again below under its valence state. For CO3-2
        // with master C(4), the formula gives C 1 and O 3; C becomes 0 and C(4) is added with 1.
        if (primary != nullptr && entry.elt == primary->elt) {
          entry.coef = 0.0;
          break;
        }
      }
    }
    elt_list_append(e, own->elt, tk.coef);
  }
  if (e.work.elts.count > 0) {
    elt_list_sort(e);
    elt_list_combine(e);
  }
  return 1;
}

// Splits by coefficient so that terms of 1 need no multiplication when summed. The caller picks
// the lists, which lets mass sums and Jacobian sums share this; a coefficient of -1 goes to the
// scaled list.
void store_term(ModelState& m, int source, int target, double coef, std::vector<sum_pair>& unit,
                std::vector<sum_triple>& scaled) {
  if (near(coef, 1.0))
    unit.push_back(sum_pair{source, target});
  else
    scaled.push_back(sum_triple{source, target, coef});
  (void)m;
}

// Compiles the work reaction (a model reaction) into mass-action tokens.
void compile_tokens(Engine& e, std::vector<mass_action_token>& out, int* first, int* count) {
  const work_reaction_state& t = e.work.trxn;
  *first = static_cast<int>(out.size());
  // Token 0 is the species or phase itself and is left out. The tokens of one reaction stay
  // contiguous in the shared list, which is why a first position and a count are enough to find
  // them.
  for (int i = 1; i < t.count; ++i) {
    const work_token& tk = t.token[static_cast<std::size_t>(i)];
    if (tk.s == nullptr) continue;
    out.push_back(mass_action_token{species_number(e, tk.s), tk.coef});
  }
  *count = static_cast<int>(out.size()) - *first;
}

// An unknown of -1 is dropped here, so callers can pass the index of a balance that the model may
// not have without testing it.
void add_balance_term(ModelState& m, int u, double coef, int source, int gamma) {
  if (u < 0 || near(coef, 0.0)) return;
  m.species_balance_terms.push_back(balance_term{u, source, gamma, coef});
}

// Null masters and masters without an unknown both give -1, the value that add_balance_term and
// the Jacobian loops skip.
int unknown_of(const master* mst) {
  return mst != nullptr && mst->u != nullptr ? mst->u->index : -1;
}

void aqueous_species_balance_terms(Engine& e, const species* s, int si) {
  ModelState& m = e.solver.model;
  const int moles = m.arena.off_moles + si;
  const int dg = m.arena.off_dg + si;
  // The charge, alkalinity, water activity and ionic strength balances take species of types 0 and
  // 1 only, and count their moles without the diffuse layers.
  const bool solute = s->species_type == 0 || s->species_type == 1;
  if (solute) {
    add_balance_term(m, m.charge_balance_unknown, s->charge, moles, dg);
    add_balance_term(m, m.alkalinity_unknown, s->alkalinity, moles, dg);
    add_balance_term(m, m.water_activity_unknown, 1.0, moles, dg);
    add_balance_term(m, m.ionic_strength_unknown, s->charge * s->charge, moles, dg);
  }
  // Reaction totals hold the diffuse layers: the balances count the layers' moles too.
  int total = moles, dtotal = dg;
  diffuse_layer_sources(e, s, si, &total, &dtotal);
  // Hydrogen is counted in excess of water, matching the target total_h - 2 * total_o: H2O gives
  // 0, H+ gives 1 and OH- gives -1.
  add_balance_term(m, m.hydrogen_unknown, s->hydrogen - 2.0 * s->oxygen, total, dtotal);
  add_balance_term(m, m.oxygen_unknown, s->oxygen, total, dtotal);
  if (solute) diffuse_layer_balance_terms(e, s, si);
  const element_work_list& w = e.work.elts;
  for (int k = 0; k < w.count; ++k) {
    const elt_list& entry = w.entries[static_cast<std::size_t>(k)];
    master* mst = balance_master(e, entry);
    if (mst == nullptr) continue;
    const int u = unknown_of(mst);
    if (u < 0) continue;
    // These unknowns are governed by an equation other than an element balance, so adding element
    // moles to their rows would corrupt them.
    if (u == m.ph_unknown || u == m.pe_unknown || u == m.charge_balance_unknown ||
        u == m.alkalinity_unknown ||
        m.unknowns[static_cast<std::size_t>(u)]->kind == KIND_PHASE_BOUNDARY)
      continue;
    add_balance_term(m, u, mst->coef * entry.coef, total, dtotal);
  }
}

// The Jacobian entries of one balance term of model species k (table index si).
void species_derivative_terms(Engine& e, const species* s, int si, const balance_term& t,
                              const model_species_props& props) {
  ModelState& m = e.solver.model;
  const double c = t.coef;
  if (near(c, 0.0)) return;
  const int row = t.unknown;
  const bool site = s->species_type == 5 || s->species_type == 6;
  // The effect of ionic strength through the activity coefficient. It needs a gamma source and an
  // ionic strength unknown, and is left out for water and for species of type 6.
  if (s->species_type != 6 && s != e.db.species_water && t.gamma_source >= 0 &&
      m.ionic_strength_unknown >= 0)
    store_term(m, t.gamma_source, jacobian_cell(m, row, m.ionic_strength_unknown), -c,
               m.jacobian_sums_unit, m.jacobian_sums_scaled);
  if (m.oxygen_unknown >= 0 && !site)
    store_term(m, t.source, jacobian_cell(m, row, m.oxygen_unknown), c, m.jacobian_sums_unit,
               m.jacobian_sums_scaled);
  // Water has no derivatives through mass-action tokens; its single possible entry is the oxygen
  // column above.
  if (s == e.db.species_water) return;
  for (int k = 0; k < props.count_tokens; ++k) {
    const mass_action_token& tk = m.mass_action[static_cast<std::size_t>(props.first_token + k)];
    const species* ts = e.db.species_list[static_cast<std::size_t>(tk.s)].get();
    // The column belongs to the master that currently stands for the token, so a change of basis
    // makes these entries obsolete. With c = 1 and a token coefficient of 2, the cell receives
    // twice the source value.
    const int u = unknown_of(token_master(ts));
    if (u < 0) continue;
    store_term(m, t.source, jacobian_cell(m, row, u), c * tk.coef, m.jacobian_sums_unit,
               m.jacobian_sums_scaled);
  }
  (void)si;
}

// True for a species built from hydrogen ions, water and electrons alone, such as OH-. A missing
// reaction also counts as true.
bool only_water_ions(Engine& e, const reaction* r) {
  if (r == nullptr) return true;
  for (std::size_t i = 1; i < r->token.size() && r->token[i].s != nullptr; ++i) {
    const species* ts = r->token[i].s;
    if (ts != e.db.species_hydrogen_ion && ts != e.db.species_water && ts != e.db.species_electron)
      return false;
  }
  return true;
}

// The species' elements with valence states kept, in the element work list; also kept as
// its system-total list.
void system_total_elements(Engine& e, species* s) {
  e.work.elts.count = 0;
  // An explicit element list replaces the one derived from the reaction; total_elements is not
  // touched on this path.
  if (!s->mole_balance_elements.empty()) {
    elt_list_add_scaled(e, s->mole_balance_elements.data(), 1.0);
    return;
  }
  const reaction* r = s->rxn_secondary.get();
  for (std::size_t i = 1; r != nullptr && i < r->token.size() && r->token[i].s != nullptr; ++i) {
    const species* ts = r->token[i].s;
    const master* own = ts->secondary != nullptr ? ts->secondary : ts->primary;
    if (own == nullptr || own->elt == nullptr) continue;
    elt_list_append(e, own->elt, r->token[i].coef);
  }
  // O(-2) stands for water, so its hydrogen has to be added: a coefficient of 2 brings 4 of the
  // hydrogen element. The count is taken before the loop, so the appended entries are not visited.
  element* h1 = e.keywords.element_hydrogen_one;
  const int n = e.work.elts.count;
  for (int k = 0; k < n; ++k) {
    const elt_list entry = e.work.elts.entries[static_cast<std::size_t>(k)];
    if (h1 != nullptr && entry.elt != nullptr && name_of(entry.elt->name) == "O(-2)")
      elt_list_append(e, h1, 2.0 * entry.coef);
  }
  elt_list_copy_combined_into(e, s->total_elements);
}

void add_species_print_entries(Engine& e, const species* s, int si) {
  ModelState& m = e.solver.model;
  // Such species would otherwise have no heading, as the loop below skips hydrogen and oxygen;
  // they are filed under the hydrogen ion with coefficient 0.
  if (only_water_ions(e, s->rxn_secondary.get())) {
    m.species_print_list.push_back(species_print_entry{e.db.species_hydrogen_ion, si, 0.0});
    return;
  }
  const element_work_list& w = e.work.elts;
  for (int k = 0; k < w.count; ++k) {
    const elt_list& entry = w.entries[static_cast<std::size_t>(k)];
    if (entry.elt == nullptr || entry.elt->master_species == nullptr) continue;
    const species* ms = entry.elt->master_species->s;
    // Skipping these masters keeps species from being listed again under hydrogen or oxygen. A
    // species with two other elements gets an entry under each.
    if (ms == nullptr || only_water_ions(e, ms->rxn_secondary.get())) continue;
    // A surface species is listed under its surface masters, not under the aqueous elements bound
    // to it.
    if (s->species_type == 6 && ms->species_type != 6) continue;
    const master* coef_master = ms->secondary != nullptr ? ms->secondary : ms->primary;
    const double coef = coef_master != nullptr ? coef_master->coef * entry.coef : entry.coef;
    m.species_print_list.push_back(species_print_entry{ms, si, coef});
  }
}

}  // namespace

// The sums give log K + target SI - log of the activity product, which is 0 when the phase sits at
// its target. With log K -8.5, target 0 and two ions at -4.25 each, the result is -8.5 + 0 + 8.5 =
// 0.
void phase_saturation_sums(Engine& e, int u, const phase* p, int pi) {
  ModelState& m = e.solver.model;
  m.mass_sums_unit.push_back(sum_pair{m.arena.off_phase_log_k + pi, u});
  m.mass_sums_unit.push_back(sum_pair{m.arena.off_si + u, u});
  const int first = m.phase_first_token[static_cast<std::size_t>(pi)];
  const int count = m.phase_count_tokens[static_cast<std::size_t>(pi)];
  for (int k = 0; k < count; ++k) {
    const mass_action_token& tk = m.phase_tokens[static_cast<std::size_t>(first + k)];
    store_term(m, m.arena.off_la + tk.s, u, -tk.coef, m.mass_sums_unit, m.mass_sums_scaled);
  }
  (void)p;
}

// The entries are constants because the equation is linear in the log activities. Their sign is
// opposite to that of the activity terms in phase_saturation_sums.
void phase_saturation_jacobian(Engine& e, int u, int pi) {
  ModelState& m = e.solver.model;
  const int first = m.phase_first_token[static_cast<std::size_t>(pi)];
  const int count = m.phase_count_tokens[static_cast<std::size_t>(pi)];
  for (int k = 0; k < count; ++k) {
    const mass_action_token& tk = m.phase_tokens[static_cast<std::size_t>(first + k)];
    const species* ts = e.db.species_list[static_cast<std::size_t>(tk.s)].get();
    const int col = unknown_of(token_master(ts));
    // A token whose master has no unknown has no column to go to.
    if (col < 0) continue;
    m.jacobian_constants.push_back(constant_term{jacobian_cell(m, u, col), tk.coef});
  }
}

namespace {

int phase_boundary_equations(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.first_phase_boundary_unknown < 0) return 1;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_PHASE_BOUNDARY) continue;
    const int pi = m.phase_index.at(u->p);
    // The phase loop leaves in at 0 when a token of the phase is not in the model. There are then
    // no compiled tokens to use, so the error is counted and the work ends here.
    if (u->p->in == 0) {
      m.mass_sums_unit.push_back(sum_pair{m.arena.off_phase_log_k + pi, i});
      m.mass_sums_unit.push_back(sum_pair{m.arena.off_si + i, i});
      count_error(e, "Solution does not contain all elements for phase-boundary mineral, " +
                         name_of(u->p->name) + ".");
      return 0;
    }
    phase_saturation_sums(e, i, u->p, pi);
  }
  if (e.messages.input_error_count > 0) return 1;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind == KIND_PHASE_BOUNDARY) phase_saturation_jacobian(e, i, m.phase_index.at(u->p));
  }
  return 1;
}

// Under the Pitzer model the log gamma of every aqueous species with coefficients is an
// unknown of the full iterations; water and the electron have none.
void add_log_gamma_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  if (m.diffuse_layer_in_model != 0)
    report_error(e, "-diffuse_layer option not available for Pizer model", 1);
  // Drops the log gamma unknowns of an earlier build, since a rebuild comes through here again and
  // would double them. This relies on their being the last unknowns.
  while (m.count_unknowns > 0 &&
         m.unknowns[static_cast<std::size_t>(m.count_unknowns - 1)]->kind == KIND_LOG_GAMMA)
    --m.count_unknowns;
  for (const model_species_props& p : m.model_species) {
    // Exchange and surface species get no log gamma unknown.
    if (p.type == 5 || p.type == 6) continue;
    species* s = db.species_list[static_cast<std::size_t>(p.s)].get();
    if (s == db.species_water || s == db.species_electron) continue;
    unknown* u = next_unknown(e);
    u->kind = KIND_LOG_GAMMA;
    u->s = s;
    u->description = s->name;
    m.variable_species[static_cast<std::size_t>(u->index)] = p.s;
  }
  const std::size_t n = static_cast<std::size_t>(m.count_unknowns);
  // The matrix was sized for fewer unknowns, so it is laid out again with n rows of n + 1 cells:
  // 20 unknowns need 420 cells.
  m.jacobian.assign(n * (n + 1), 0.0);
  std::vector<double>& lg_pitzer = e.solver.pitzer.lg_pitzer;
  // Grows only, so log gammas already present remain as they are.
  if (lg_pitzer.size() < db.species_list.size()) lg_pitzer.resize(db.species_list.size(), 0.0);
}

// The unknown's index must already be set and the arrays sized; size_model_arrays runs before
// unknowns are added.
void set_unknown_moles(Engine& e, const unknown* u, double moles) {
  e.solver.model.moles[static_cast<std::size_t>(u->index)] = moles;
}

void point_back(master* mst, unknown* u) {
  mst->u = u;
}

void check_fundamental(Engine& e) {
  const DatabaseTables& db = e.db;
  // prep_model and the unknowns use these species and their masters without further null checks,
  // so the test must come first.
  if (db.species_water == nullptr || db.species_hydrogen_ion == nullptr ||
      db.species_electron == nullptr || db.species_water->primary == nullptr ||
      db.species_water->secondary == nullptr || db.species_hydrogen_ion->primary == nullptr ||
      db.species_hydrogen_ion->secondary == nullptr || db.species_electron->primary == nullptr) {
    ++e.messages.input_error_count;
    report_error(e,
                 "Data base is missing H+, H2O, or e- species, or their master species; the "
                 "water and hydrogen-ion equations need them.",
                 1);
  }
  // The Pitzer model holds pe unless asked to solve it, and then needs no H2 or O2.
  const PitzerState& pz = e.solver.pitzer;
  const bool pe_solved = pz.pitzer_model_on == 0 || pz.pitzer_redox != 0;
  if (pe_solved && (db.species_h2_aq == nullptr || db.species_o2_aq == nullptr)) {
    ++e.messages.input_error_count;
    report_error(e,
                 "Data base is missing the H2 or O2 aqueous species; the redox and water "
                 "equations need them.",
                 1);
  }
}

void size_model_arrays(Engine& e) {
  ModelState& m = e.solver.model;
  const std::size_t n = static_cast<std::size_t>(m.unknowns_capacity);
  // Sized by capacity rather than by count, because the unknowns are created afterwards and write
  // their moles here at once.
  m.moles.assign(n, 0.0);
  m.calculated.assign(n, 0.0);
  m.sum.assign(n, 0.0);
  m.unknown_delta.assign(n, 0.0);
  m.delta.assign(n, 0.0);
  m.residual.assign(n, 0.0);
  m.variable_species.assign(n, -1);
}

}  // namespace

master* balance_master(Engine& e, const elt_list& entry) {
  if (entry.elt == nullptr) return nullptr;
  master* mst = entry.elt->master_species;
  if (mst == nullptr) return nullptr;
  // An element's primary master gives way to the secondary master of the same species if there is
  // one, because the unknown is attached to that one.
  if (mst->primary != 0 && mst->s != nullptr && mst->s->secondary != nullptr)
    mst = mst->s->secondary;
  const species* ms = mst->s;
  // Hydrogen, oxygen and electrons have balances of their own, so no element balance may count
  // them again.
  if (ms == e.db.species_hydrogen_ion || ms == e.db.species_water || ms == e.db.species_electron)
    return nullptr;
  return mst;
}

unknown* next_unknown(Engine& e) {
  ModelState& m = e.solver.model;
  // The arrays and the pool were sized from the same capacity; going past it would write beyond
  // their ends.
  if (m.count_unknowns >= m.unknowns_capacity) {
    report_error(e, "Model unknowns exceed the capacity computed for them.", 1);
  }
  unknown* u = m.unknowns[static_cast<std::size_t>(m.count_unknowns)].get();
  *u = unknown{};
  // The index is the unknown's row and its position in the arrays. The object comes from a pool
  // that is reused between models, so pointers into an earlier model must be cleared first, as
  // prep_model does for the masters.
  u->index = m.count_unknowns;
  ++m.count_unknowns;
  return u;
}

// ------------------------------------------------------------------ log K

int update_log_k_for_temperature(Engine& e, double tc) {
  ModelState& m = e.solver.model;
  // Both conditions are needed: a new model has other coefficients to evaluate even at the same
  // temperature.
  if (m.model_unchanged != 0 && m.temperature_unchanged != 0) return 1;
  const double tk = tc + 273.15;
  double* log_k = m.arena.log_k();
  // Entry k owns the seven coefficients from 7 * k on, so model_species and model_log_k_data must
  // grow together. The result is stored under the species' number in the database, not under k.
  for (std::size_t k = 0; k < m.model_species.size(); ++k)
    log_k[m.model_species[k].s] = calc_log_k_at_temperature(&m.model_log_k_data[7 * k], tk);
  double* phase_log_k = m.arena.phase_log_k();
  for (std::size_t k = 0; k < m.phases_in_model.size(); ++k)
    phase_log_k[m.phases_in_model[k]] = calc_log_k_at_temperature(&m.phase_log_k_data[7 * k], tk);
  // Solid solutions are prepared anew here once they enter models.
  return 1;
}

// ------------------------------------------------------------------ unit conversion

int convert_solution_units(Engine& e, solution* s) {
  ModelState& m = e.solver.model;
  // Collects the grams of dissolved matter per kilogram of solution, to find the water by
  // difference. The hydrogen ion comes first, at about one gram per mole.
  double solutes = std::pow(10.0, -s->ph);
  const std::string& sol_units = name_of(s->units);
  for (concentration_entry& c : s->totals) {
    if (c.description == nullptr) break;
    c.moles = 0.0;
    const std::string& d = *c.description;
    // Entries for pH, pe and alike, or without a positive concentration, keep the zero moles just
    // set and add no mass.
    if (d == "H(1)" || d == "E" || !(c.input_conc > 0.0)) continue;
    if (!(c.gfw > 0.0)) {
      if (c.as != nullptr) {
        double gfw = 0.0;
        if (compute_formula_weight(e, *c.as, &gfw) == 0) {
          count_error(e, "Could not compute gfw, " + *c.as + ".");
        } else {
          // One mole of CaCO3 neutralizes two equivalents of acid, so the weight per equivalent is
          // half: about 100.09 becomes 50.04.
          if (d == "Alkalinity" && *c.as == "CaCO3") {
            gfw /= 2.0;
            report_warning(e, korva::cformat("Equivalent wt for alkalinity should be "
                                             "Ca.5(CO3).5. Using %g g/eq.",
                                             gfw));
          }
          c.gfw = gfw;
        }
      } else {
        // The description may name several valence states; the first word selects the master that
        // supplies the weight.
        const std::string first = d.substr(0, d.find(' '));
        const master* mst = find_master(e, first);
        if (mst == nullptr) {
          count_error(e, "Could not find gfw, " + d + ".");
          continue;
        }
        c.gfw = mst->gfw;
      }
    }
    // Despite its name this holds grams for mass units, until the division by gfw below.
    double moles = c.input_conc;
    // Turns an amount per liter into one per kilogram of solution: 1 per liter at a density of
    // 1.025 gives about 0.976.
    if (sol_units.find("/l") != std::string::npos) moles /= s->density;
    const std::string& u = name_of(c.units);
    // The prefix test is case sensitive, so that Mol is not taken for milli.
    if (!u.empty() && u[0] == 'm')
      moles *= 0.001;
    else if (!u.empty() && u[0] == 'u')
      moles *= 1e-6;
    // Mass units are already in grams after the prefix; mole and equivalent units need the weight.
    // This must precede the conversion to moles below, which would lose the grams.
    if (u.find("g/kgs") != std::string::npos || u.find("g/l") != std::string::npos)
      solutes += moles;
    else if (u.find("Mol/kgs") != std::string::npos || u.find("Mol/l") != std::string::npos ||
             u.find("eq/l") != std::string::npos)
      solutes += moles * c.gfw;
    // 400 mg/kgs with a gfw of 40.08 is 0.4 g by now and becomes about 0.00998 moles.
    if (u.find("g/") != std::string::npos && c.gfw != 0.0) moles /= c.gfw;
    c.moles = moles;
  }
  double w = m.mass_water_aq;
  if (sol_units.find("kgs") != std::string::npos || sol_units.find("/l") != std::string::npos) {
    // The kilograms of water in one kilogram of solution: 35 g of solutes leave 0.965. Dividing by
    // it turns amounts per kilogram of solution into amounts per kilogram of water.
    w = 1.0 - 0.001 * solutes;
    for (concentration_entry& c : s->totals) {
      if (c.description == nullptr) break;
      c.moles /= w;
    }
  }
  m.density = w * s->density;
  s->density = m.density;
  m.mass_water_aq = s->mass_water;
  for (concentration_entry& c : s->totals) {
    if (c.description == nullptr) break;
    // Scaled last, from moles per kilogram to the moles in the solution's whole mass of water.
    c.moles *= m.mass_water_aq;
  }
  return 1;
}

// ------------------------------------------------------------------ redox couples

int redox_couple_equation(Engine& e, const master* m1, const master* m2) {
  const master* p1 = m1->elt != nullptr ? m1->elt->primary : nullptr;
  const master* p2 = m2->elt != nullptr ? m2->elt->primary : nullptr;
  // Two states can be combined only through a common primary species, so their elements must share
  // one primary master.
  if (p1 == nullptr || p2 == nullptr || p1 != p2) {
    count_error(e, "All redox states must be for the same element. " + name_of(m1->elt->name) +
                       "\t" + name_of(m2->elt->name) + ".");
    return 0;
  }
  const std::string& pname = name_of(p1->s->name);
  const double c1 = find_reaction_coef(m1->rxn_primary.get(), pname);
  const double c2 = find_reaction_coef(m2->rxn_primary.get(), pname);
  // c2 is a divisor in the next step, and with c1 at 0 there would be nothing to cancel.
  if (near(c1, 0.0) || near(c2, 0.0)) {
    count_error(e, "One of these equations does not contain master species for element, " +
                       name_of(m1->s->name) + " or " + name_of(m2->s->name) + ".");
    return 0;
  }
  e.work.trxn.count = 0;
  work_reaction_add(e, m1->rxn_primary.get(), 1.0, 0);
  // Chosen so that the primary species cancels: with c1 = 1 and c2 = 2 the second reaction is
  // added with -0.5. The result stays in the work reaction, from where the caller has to take it.
  work_reaction_add(e, m2->rxn_primary.get(), -c1 / c2, 0);
  work_reaction_combine(e);
  return 1;
}

int rewrite_redox_couples(Engine& e) {
  ModelState& m = e.solver.model;
  DatabaseTables& db = e.db;
  const std::size_t nm = db.masters.size();
  for (std::size_t i = 0; i < nm; ++i) {
    master* p = db.masters[i].get();
    if (p->primary == 0 || (p->s != db.species_hydrogen_ion && p->s != db.species_water)) continue;
    for (std::size_t j = i + 1; j < nm; ++j) {
      master* q = db.masters[j].get();
      // Relies on the table order, in which the valence states of an element follow its primary
      // master; the first foreign entry ends the group.
      if (q->elt == nullptr || q->elt->primary != p) break;
      // States of hydrogen and oxygen that were not entered are still derived, using the couple of
      // their element. A state with the same species as the primary master is the element's base
      // form and is passed over.
      if (q->in == 0 && q->s != p->s) {
        q->in = 2;
        m.master_redox[static_cast<std::size_t>(q->number)] =
            m.master_redox[static_cast<std::size_t>(p->number)];
      }
    }
  }
  const reaction* electron_rxn = db.species_electron->rxn.get();
  for (redox_couple& c : m.model_redox_list) {
    if (c.name == nullptr) break;
    // The pe entry needs no pair of states; it uses the electron's own reaction.
    if (to_lower(*c.name) == "pe") {
      c.rxn = duplicate_reaction(electron_rxn);
      continue;
    }
    const std::string& name = *c.name;
    // The name holds the two states on either side of a slash, such as Fe(2)/Fe(3). Without a
    // slash m2 stays null and the couple is reported.
    const std::size_t slash = name.find('/');
    master* m1 = find_master(e, name.substr(0, slash));
    master* m2 = slash == std::string::npos ? nullptr : find_master(e, name.substr(slash + 1));
    if (m1 == nullptr || m2 == nullptr) {
      report_error(e, "Can not find master species for redox couple, " + name + ".", 1);
    }
    if (redox_couple_equation(e, m1, m2) == 0) continue;
    // The couple is used to replace electrons, so the reaction has to be written with e- as the
    // species it defines.
    if (work_reaction_swap(e, "e-") == 0) continue;
    bool all_in = true;
    for (int k = 1; k < e.work.trxn.count; ++k)
      if (!token_in_model(e.work.trxn.token[static_cast<std::size_t>(k)].s)) all_in = false;
    // A couple can define the electron only if its other species are in the model. If not, it
    // takes the reaction of pe and the name of slot 0.
    if (e.work.trxn.count >= 2 && !all_in) {
      report_warning(
          e, "Analytical data missing for redox couple, " + name + "\n\t Using pe instead.");
      c.rxn = duplicate_reaction(electron_rxn);
      c.name = m.model_redox_list[0].name;
    } else {
      c.rxn = new_reaction(0);
      work_reaction_to_reaction(e, *c.rxn);
    }
  }
  // A second pass, because reducing one couple can call on another through couple_reaction; by now
  // each named couple that was set up has its reaction.
  for (redox_couple& c : m.model_redox_list) {
    if (c.name == nullptr) break;
    e.work.trxn.count = 0;
    work_reaction_add(e, c.rxn.get(), 1.0, 0);
    if (!reduce_rounds(e, true)) {
      report_warning(e,
                     "Could not reduce equation to primary and secondary species that are in the "
                     "model\n\t Species: " +
                         first_token_name(e) + ".");
      report_warning(e, "Could not rewrite redox couple equation for " + name_of(c.name) +
                            "\n\t Possibly missing data for one of the redox states.");
      report_warning(e, "Using pe instead of " + name_of(c.name) + ".");
      // Slot 0 is the first entry of this pass, so its reaction has already been handled when a
      // later couple falls back to it.
      c.rxn = duplicate_reaction(m.model_redox_list[0].rxn.get());
      c.name = m.model_redox_list[0].name;
    } else {
      c.rxn = new_reaction(0);
      work_reaction_to_reaction(e, *c.rxn);
    }
  }
  return 1;
}

// ------------------------------------------------------------------ solution unknowns

int add_solution_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  DatabaseTables& db = e.db;
  solution* sol = m.use_solution;
  const int state = e.settings.calculation_state;
  // Unknowns are numbered from 0 in the order of creation: the entries of the totals first, then
  // ionic strength and water activity, then the charge, hydrogen and oxygen balances of a reaction
  // calculation.
  m.count_unknowns = 0;
  for (concentration_entry& c : sol->totals) {
    if (c.description == nullptr) break;
    const std::string& d = *c.description;
    const std::string elt_name = d.substr(0, d.find(' '));
    master* mst = find_master(e, elt_name);
    if (state < 5 && mst != nullptr && mst->minor_isotope != 0) {
      // The isotope value of an initial solution goes to its isotope's ratio.
      if (e.solver.isotopes.isotope_totals_active == 0)
        if (master_isotope* mi = find_master_isotope(e, elt_name)) mi->ratio = c.input_conc;
      continue;
    }
    // The H(1) and E entries pass without a concentration, because they create the pH and pe
    // unknowns.
    if (!(c.input_conc > 0.0) && state < 5 && elt_name != "H(1)" && elt_name != "E") continue;
    // The same limit as in is_model_unchanged, so that traces below it neither create an unknown
    // nor count as an element present.
    if (state >= 5 && !(c.moles > 1e-25)) continue;
    if (mst == nullptr) {
      report_warning(e, "Master species not in data base for " + d + ", skipping element.");
      continue;
    }
    if (mst->type != 0) {
      report_warning(
          e, "Only aqueous concentrations are allowed in solution data, ignoring " + d + ".");
      continue;
    }
    // The masters that share this unknown. The first one leads; the others are written in terms of
    // it.
    std::vector<master*> list;
    const std::size_t mi = static_cast<std::size_t>(mst->number);
    const bool next_same = mi + 1 < db.masters.size() && db.masters[mi + 1]->elt != nullptr &&
                           db.masters[mi + 1]->elt->primary == mst;
    // A total for an element with valence states: the secondary master of the primary species
    // leads and the other states from the table follow it.
    if (mst->s != nullptr && mst->s->primary == mst && next_same) {
      if (mst->s->secondary == nullptr) {
        count_error(e, "Master species for valence states of element " + name_of(mst->elt->name) +
                           " are not correct.\n\tPossibly related to master species for " +
                           name_of(db.masters[mi + 1]->elt->name) + ".");
        continue;
      }
      list.push_back(mst->s->secondary);
      for (std::size_t j = mi + 1; j < db.masters.size(); ++j) {
        master* q = db.masters[j].get();
        if (q->elt == nullptr || q->elt->primary != mst) break;
        if (q->s != nullptr && q->s->primary == nullptr && q != mst->s->secondary)
          list.push_back(q);
      }
    } else if (mst->primary != 0) {
      list.push_back(mst);
    } else {
      list.push_back(mst);
      // The description can name further states after the first word; each one found joins the
      // same balance.
      std::size_t pos = d.find(' ');
      while (pos != std::string::npos) {
        const std::size_t start = d.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        pos = d.find(' ', start);
        master* q = find_master(e, d.substr(start, pos == std::string::npos ? pos : pos - start));
        if (q != nullptr) list.push_back(q);
      }
    }
    unknown* u = next_unknown(e);
    bool ok = true;
    for (std::size_t k = 0; k < list.size(); ++k) {
      master* x = list[k];
      // O(-2) is water itself, whose amount is set by the mass of water and not by a
      // concentration.
      if (x->s == db.species_water) {
        count_error(e,
                    "Can not enter concentration data for O(-2),\n\tdissolved oxygen is O(0),\n\t"
                    "for mass of water, use -water identifier.");
        ok = false;
        continue;
      }
      // A master can belong to one balance only. The electron and the hydrogen ion are exempt,
      // since prep_model has already marked them as present.
      if (x->in != 0 && x->s != db.species_electron && x->s != db.species_hydrogen_ion) {
        count_error(e, "Analytical data entered twice for " + name_of(x->s->name) + ".");
        ok = false;
        continue;
      }
      x->in = k == 0 ? 1 : 2;
      // A lead that is not a primary species takes its species' secondary reaction; the other
      // states are then rewritten by redox_couple_equation to contain the lead instead of the
      // primary species.
      if (k == 0 && x->s->primary == nullptr) {
        x->rxn_secondary = duplicate_reaction(x->s->rxn_secondary.get());
      } else if (k > 0 && list[0]->s->primary == nullptr) {
        if (redox_couple_equation(e, x, list[0]) == 1) {
          x->rxn_secondary = new_reaction(0);
          work_reaction_to_reaction(e, *x->rxn_secondary);
        }
      }
      // A negative n_pe means no couple was chosen, and slot 0 is used.
      m.master_redox[static_cast<std::size_t>(x->number)] = c.n_pe < 0 ? 0 : c.n_pe;
    }
    u->kind = KIND_MASS_BALANCE;
    u->description = c.description;
    // Points into sol->totals, so entries must not be added to that vector while the unknown is in
    // use.
    u->concentration = &c;
    u->masters = list;
    for (master* x : list) point_back(x, u);
    set_unknown_moles(e, u, c.moles);
    (void)ok;
    const std::string lowered = to_lower(elt_name);
    if (lowered.find("alk") != std::string::npos) {
      u->kind = KIND_ALKALINITY;
      if (m.alkalinity_unknown >= 0) count_error(e, "Alkalinity entered more than once.");
      m.alkalinity_unknown = u->index;
    } else if (lowered == "c" || lowered == "c(4)") {
      if (m.carbon_unknown >= 0) count_error(e, "Carbon entered more than once.");
      m.carbon_unknown = u->index;
    } else if (lowered == "h(1)") {
      if (m.ph_unknown >= 0) count_error(e, "pH entered more than once.");
      m.ph_unknown = u->index;
    } else if (lowered == "e") {
      if (m.pe_unknown >= 0) count_error(e, "pe entered more than once.");
      m.pe_unknown = u->index;
    }
    if (c.equation_name != nullptr) {
      // The name is either a word containing charge, which makes this entry carry the charge
      // balance, or the name of a phase that fixes it.
      if (to_lower(*c.equation_name).find("charge") != std::string::npos) {
        u->kind = KIND_CHARGE_BALANCE;
        if (m.charge_balance_unknown >= 0)
          count_error(e, "Charge balance specified for more than one species.");
        m.charge_balance_unknown = u->index;
        // For pH the target of the row is the solution's charge imbalance instead of a
        // concentration.
        if (m.ph_unknown == u->index) set_unknown_moles(e, u, sol->cb);
      } else {
        phase* p = find_phase(e, *c.equation_name, nullptr, 0);
        if (p == nullptr) {
          count_error(e, "Expected a mineral name, " + *c.equation_name + ".");
        } else {
          c.phase_ptr = p;
          u->kind = KIND_PHASE_BOUNDARY;
          u->p = p;
          u->si = c.phase_si;
          if (m.first_phase_boundary_unknown < 0) m.first_phase_boundary_unknown = u->index;
        }
      }
    }
  }
  if (m.alkalinity_unknown >= 0) {
    unknown* alk = m.unknowns[static_cast<std::size_t>(m.alkalinity_unknown)].get();
    // Alkalinity and carbon together fix the pH, so it can no longer be given another condition.
    // With alkalinity alone, the branch below lets it determine the carbon.
    if (m.carbon_unknown >= 0) {
      if (m.ph_unknown >= 0) {
        count_error(e,
                    "pH adjustment is needed for alkalinity but charge balance or a phase "
                    "boundary was also specified.");
      } else {
        emit_message(e, msg_output, "\npH will be adjusted to obtain desired alkalinity.\n\n");
        // The alkalinity row stays, but what it solves for becomes the hydrogen ion, so the master
        // and the description are exchanged.
        m.ph_unknown = alk->index;
        master* h1 = find_master(e, "H(1)");
        if (h1 != nullptr) {
          h1->in = 1;
          alk->masters.assign(1, h1);
          point_back(h1, alk);
          alk->description = string_intern(e, "H(1)");
        }
      }
    } else {
      const species* as = alk->masters.empty() ? nullptr : alk->masters[0]->s;
      if (as == nullptr || as->secondary == nullptr) {
        count_error(e,
                    "Error in definition of Alkalinity in SOLUTION_MASTER_SPECIES and "
                    "SOLUTION_SPECIES.\n\tAlkalinity master species should be same as master "
                    "species for C(4).");
      } else {
        // The secondary master of the alkalinity species is put into the model and shares the
        // alkalinity unknown, so that its species can be formed without a carbon entry.
        as->secondary->in = 1;
        point_back(as->secondary, alk);
      }
    }
  }
  // Ionic strength is an unknown of its own only without the Pitzer model; the index stays -1
  // otherwise, and terms for it are dropped.
  if (e.solver.pitzer.pitzer_model_on == 0) {
    unknown* u = next_unknown(e);
    u->kind = KIND_IONIC_STRENGTH;
    u->description = string_intern(e, "Mu");
    m.ionic_strength_unknown = u->index;
  }
  {
    unknown* u = next_unknown(e);
    u->kind = KIND_WATER_ACTIVITY;
    u->description = string_intern(e, "A(H2O)");
    master* o = find_master(e, "O");
    if (o != nullptr) {
      u->masters.assign(1, o);
      point_back(o, u);
    }
    m.water_activity_unknown = u->index;
  }
  // A reaction calculation knows totals instead of a measured pH and pe: charge balance determines
  // pH, and the hydrogen balance determines pe.
  if (state >= 5) {
    unknown* ph = next_unknown(e);
    ph->kind = KIND_CHARGE_BALANCE;
    ph->description = string_intern(e, "pH");
    set_unknown_moles(e, ph, sol->cb);
    ph->masters.assign(1, db.species_hydrogen_ion->primary);
    point_back(db.species_hydrogen_ion->primary, ph);
    m.ph_unknown = m.charge_balance_unknown = ph->index;
    unknown* h = next_unknown(e);
    h->kind = KIND_HYDROGEN;
    h->description = string_intern(e, "Hydrogen");
    // Subtracting the hydrogen of water leaves a small number that would otherwise be lost in a
    // large one: 111.1 - 2 * 55.5 = 0.1.
    set_unknown_moles(e, h, sol->total_h - 2.0 * sol->total_o);
    h->masters.assign(1, db.species_electron->primary);
    point_back(db.species_electron->primary, h);
    m.pe_unknown = m.hydrogen_unknown = h->index;
    unknown* o = next_unknown(e);
    o->kind = KIND_OXYGEN;
    o->description = string_intern(e, "Oxygen");
    set_unknown_moles(e, o, sol->total_o);
    o->masters.assign(1, db.species_water->primary);
    m.oxygen_unknown = o->index;
  }
  if (m.ph_unknown >= 0 && m.ph_unknown == m.charge_balance_unknown && m.alkalinity_unknown >= 0)
    count_error(e, "pH adustment can not attain charge balance when alkalinity is fixed.");
  // Alkalinity is already the condition of its row, so the row can not also hold a charge balance
  // or a phase boundary.
  if (m.alkalinity_unknown >= 0) {
    const int k = m.unknowns[static_cast<std::size_t>(m.alkalinity_unknown)]->kind;
    if (k == KIND_CHARGE_BALANCE || k == KIND_PHASE_BOUNDARY)
      count_error(e,
                  "Alkalinity can not be used with charge balance or solution phase boundary "
                  "constraints.");
  }
  return 1;
}

// ------------------------------------------------------------------ equations

namespace {

// The reactions of a list go to the spare ones; the list keeps its length, all empty.
void retire_reactions(ModelState& m, std::vector<std::unique_ptr<reaction>>& list,
                      std::size_t size) {
  for (std::unique_ptr<reaction>& r : list)
    if (r) m.spare_reactions.push_back(std::move(r));
  list.clear();
  list.resize(size);
}

// A reaction for the model: a spare one (work_reaction_to_reaction sets all of it), or a
// new one.
std::unique_ptr<reaction> model_reaction(ModelState& m) {
  if (m.spare_reactions.empty()) return new_reaction(0);
  std::unique_ptr<reaction> r = std::move(m.spare_reactions.back());
  m.spare_reactions.pop_back();
  return r;
}

// Whether the species and phase indices still number the database's tables.
bool indices_current(const ModelState& m, const DatabaseTables& db) {
  // The generation and the sizes are cheap to test and come first; the loops then confirm that
  // each pointer still maps to its position.
  if (m.index_generation != db.generation || m.species_index.size() != db.species_list.size() ||
      m.phase_index.size() != db.phases.size())
    return false;
  for (std::size_t i = 0; i < db.species_list.size(); ++i) {
    const auto it = m.species_index.find(db.species_list[i].get());
    if (it == m.species_index.end() || it->second != static_cast<int>(i)) return false;
  }
  for (std::size_t i = 0; i < db.phases.size(); ++i) {
    const auto it = m.phase_index.find(db.phases[i].get());
    if (it == m.phase_index.end() || it->second != static_cast<int>(i)) return false;
  }
  return true;
}

// dest becomes what duplicate_redox_list(source) gives, in dest's storage.
void copy_redox_list_into(redox_list& dest, const redox_list& source) {
  // The count includes the entry with a null name that ends the list: pe, one couple and the end
  // marker give 3. Readers depend on that marker.
  std::size_t count = 0;
  while (count < source.size()) {
    if (source[count++].name == nullptr) break;
  }
  dest.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    dest[k].name = source[k].name;
    if (!source[k].rxn)
      dest[k].rxn.reset();
    else if (dest[k].rxn)
      copy_reaction_into(*dest[k].rxn, *source[k].rxn);
    else
      dest[k].rxn = duplicate_reaction(source[k].rxn.get());
  }
}

}  // namespace

int build_model_equations(Engine& e) {
  ModelState& m = e.solver.model;
  DatabaseTables& db = e.db;
  ++m.model_builds;
  // The lists are appended to from here on, so entries of the previous model would be summed again
  // if they stayed.
  m.mass_sums_unit.clear();
  m.mass_sums_scaled.clear();
  m.jacobian_constants.clear();
  m.jacobian_sums_unit.clear();
  m.jacobian_sums_scaled.clear();
  m.delta_sums.clear();
  m.species_print_list.clear();
  m.model_species.clear();
  m.derived_la.clear();
  m.mass_action.clear();
  m.model_log_k_data.clear();
  retire_reactions(m, m.species_reactions, db.species_list.size());
  {
    double w = 0.0;
    // Kept in kilograms per mole: about 18.016 g becomes 0.018016.
    compute_formula_weight(e, "H2O", &w);
    m.gfw_water = w * 0.001;
  }
  for (std::size_t si = 0; si < db.species_list.size(); ++si) {
    species* s = db.species_list[si].get();
    s->in = 0;
    const int type = s->species_type;
    if (!(type == 0 || type == 1 || type == 2 || type == 5 || type == 6)) continue;
    if (!s->rxn_secondary) continue;
    bool in = true;
    // One token outside the model is enough to exclude a species, because its mass action could
    // not be evaluated.
    for (std::size_t k = 1; k < s->rxn_secondary->token.size() && s->rxn_secondary->token[k].s; ++k)
      if (!token_in_model(s->rxn_secondary->token[k].s)) in = false;
    if (!in) continue;
    s->in = 1;
    // A single species with activity model 9 changes this weight for the whole model.
    if (s->activity_model == 9) m.gfw_water = 0.018;
    // Mass action in the model's masters.
    e.work.trxn.count = 0;
    work_reaction_add(e, s->rxn_secondary.get(), 1.0, 0);
    // First reduction, with redox: the electrons are expressed through couples, as the activities
    // need it.
    if (!reduce_rounds(e, true)) {
      count_error(e,
                  "Could not reduce equation to primary and secondary species that are in the "
                  "model\n\t Species: " +
                      name_of(s->name) + ".");
      continue;
    }
    if (type == 6 && add_surface_potential_factor(e) == 1) add_cd_music_potential_factors(e, s);
    // The properties, tokens and log K are read from the work reaction here, before the second
    // reduction overwrites it.
    model_species_props props;
    props.s = static_cast<int>(si);
    props.type = type;
    props.activity_model = s->activity_model;
    props.z = s->charge;
    props.a = s->activity_a;
    props.b = s->activity_b;
    compile_tokens(e, m.mass_action, &props.first_token, &props.count_tokens);
    if (type == 5) exchange_species_props(e, s, props);
    if (type == 6) surface_species_props(e, props);
    for (int k = 0; k < log_k_count; ++k) m.model_log_k_data.push_back(e.work.trxn.logk[k]);
    m.species_reactions[si] = model_reaction(m);
    work_reaction_to_reaction(e, *m.species_reactions[si]);
    m.model_species.push_back(props);
    // A species that serves as a master in state 1 stays out of derived_la; the other species of
    // the model are listed there.
    if (!((s->primary != nullptr && s->primary->in == 1) ||
          (s->secondary != nullptr && s->secondary->in == 1)))
      m.derived_la.push_back(static_cast<int>(si));
    // Balance elements.
    e.work.trxn.count = 0;
    // Second reduction, from the original reaction and without redox, because the balances need
    // the elements and not the activities. An explicit element list makes it unnecessary.
    work_reaction_add(e, s->rxn_secondary.get(), 1.0, 0);
    if (!s->mole_balance_elements.empty()) {
      e.work.elts.count = 0;
      elt_list_add_scaled(e, s->mole_balance_elements.data(), 1.0);
    } else if (reduce_reaction_to_model_masters(e) == 0) {
      continue;
    }
    // A scratch list for one species; leftovers of the previous species would be added to this
    // one's balances.
    m.species_balance_terms.clear();
    if (type == 6) {
      add_surface_charge_terms(e, s);
      add_diffuse_layer_charge_term(e, s);
      surface_species_balance_terms(e, s, static_cast<int>(si));
    } else if (type == 5) {
      exchange_species_balance_terms(e, s, static_cast<int>(si));
    } else {
      aqueous_species_balance_terms(e, s, static_cast<int>(si));
    }
    for (const balance_term& t : m.species_balance_terms)
      store_term(m, t.source, t.unknown, t.coef, m.mass_sums_unit, m.mass_sums_scaled);
    if (e.solver.pitzer.pitzer_model_on == 0) {
      for (const balance_term& t : m.species_balance_terms) {
        // The row of a phase boundary holds the saturation equation, whose derivatives come from
        // phase_boundary_equations.
        if (m.unknowns[static_cast<std::size_t>(t.unknown)]->kind == KIND_PHASE_BOUNDARY) continue;
        species_derivative_terms(e, s, static_cast<int>(si), t, props);
        diffuse_layer_jacobian_terms(e, t);
        diffuse_layer_reaction_jacobian_terms(e, t);
      }
    }
    // Replaces the element work list by one with valence states kept, so it must follow the
    // balance terms and precede the print entries that read it.
    system_total_elements(e, s);
    if (type == 5)
      add_exchange_print_entries(e, s, static_cast<int>(si));
    else
      add_species_print_entries(e, s, static_cast<int>(si));
  }
  // Placed before the phases on purpose: a Jacobian cell is row * (unknowns + 1) + column, so
  // cells computed with the old count would point to the wrong place.
  if (e.solver.pitzer.pitzer_model_on != 0) add_log_gamma_unknowns(e);
  diffuse_layer_water_sums(e);
  // Phases.
  m.phases_in_model.clear();
  m.phase_first_token.assign(db.phases.size(), 0);
  m.phase_count_tokens.assign(db.phases.size(), 0);
  m.phase_tokens.clear();
  m.phase_log_k_data.clear();
  retire_reactions(m, m.phase_reactions, db.phases.size());
  // A phase has no valence state of its own to name a couple, so its electrons go through the
  // solution's default one.
  const reaction* default_couple = couple_reaction(e, m.default_redox_index);
  for (std::size_t pi = 0; pi < db.phases.size(); ++pi) {
    phase* p = db.phases[pi].get();
    p->in = 0;
    if (!p->rxn_secondary) continue;
    e.work.trxn.count = 0;
    work_reaction_add_with_names(e, p->rxn_secondary.get(), 1.0, 0);
    // Called before the reduction and again after it, so that the reactions added in between enter
    // log K in the right direction. Dropping one of the two calls would give a wrong constant.
    work_reaction_reverse_k(e);
    // A phase whose reaction has no token besides itself can not be tied to the solution and is
    // left out.
    bool in = e.work.trxn.count > 1;
    for (int k = 1; k < e.work.trxn.count; ++k)
      if (!token_in_model(e.work.trxn.token[static_cast<std::size_t>(k)].s)) in = false;
    if (!in) continue;
    p->in = 1;
    const double ec = work_reaction_find_coef(e, "e-", 1);
    if (!near(ec, 0.0)) {
      work_reaction_add(e, default_couple, ec, 0);
      work_reaction_combine(e);
    }
    if (!reduce_rounds(e, true)) {
      count_error(e,
                  "Could not reduce equation to primary and secondary species that are in the "
                  "model\n\t Species: " +
                      name_of(p->name) + ".");
      continue;
    }
    work_reaction_reverse_k(e);
    int first = 0, count = 0;
    compile_tokens(e, m.phase_tokens, &first, &count);
    // Indexed by the phase's number in the database; a phase outside the model keeps a count of 0
    // and so contributes no tokens.
    m.phase_first_token[pi] = first;
    m.phase_count_tokens[pi] = count;
    m.phases_in_model.push_back(static_cast<int>(pi));
    for (int k = 0; k < log_k_count; ++k) m.phase_log_k_data.push_back(e.work.trxn.logk[k]);
    m.phase_reactions[pi] = model_reaction(m);
    work_reaction_to_reaction(e, *m.phase_reactions[pi]);
  }
  // The equations from here on use the phase tokens and the in flags compiled in the loop above.
  phase_boundary_equations(e);
  pure_phase_equations(e);
  exchange_phase_link_equations(e);
  surface_phase_link_equations(e);
  gas_phase_equations(e);
  solid_solution_terms_to_phases(e);
  solid_solution_equations(e);
  // Hydrogen ion entries come first, then the others by element name. The sort is stable, so
  // species under one heading keep their database order.
  std::stable_sort(m.species_print_list.begin(), m.species_print_list.end(),
                   [&](const species_print_entry& a, const species_print_entry& b) {
                     auto key = [&](const species_print_entry& x) -> const std::string& {
                       const species* ms = x.master_species;
                       if (ms == nullptr) return name_of(nullptr);
                       const master* k = ms->secondary != nullptr ? ms->secondary : ms->primary;
                       return name_of(k != nullptr && k->elt != nullptr ? k->elt->name : nullptr);
                     };
                     const bool ah = a.master_species == e.db.species_hydrogen_ion;
                     const bool bh = b.master_species == e.db.species_hydrogen_ion;
                     if (ah != bh) return ah;
                     return compare_bytes(key(a), key(b)) < 0;
                   });
  save_model_signature(e);
  return 1;
}

// ------------------------------------------------------------------ preparation

int prep_model(Engine& e) {
  ModelState& m = e.solver.model;
  DatabaseTables& db = e.db;
  const int state = e.settings.calculation_state;
  // Errors of earlier calculations stay counted; only this preparation's own stop it.
  const int errors_before = e.messages.input_error_count;
  // Only calculations from state 5 on may reuse a model. An earlier state also leaves the pending
  // flag set, so the first reaction calculation after it builds anew.
  if (state >= 5) {
    m.model_unchanged = is_model_unchanged(e);
  } else {
    m.model_unchanged = 0;
    m.model_rebuild_pending = 1;
  }
  if (m.use_solution == nullptr) {
    report_error(e, "Solution needed for calculation not found, stopping.", 1);
  }
  // Must precede the rest, which uses the water, hydrogen ion and electron species unchecked.
  check_fundamental(e);
  solution* sol = m.use_solution;
  m.description = sol->description;
  m.use_pp_assemblage = pure_phases_in_use(e);
  m.use_gas_phase = gas_phase_for_model(e);
  m.use_s_s_assemblage = solid_solutions_for_model(e);
  // With the same structure the compiled lists remain valid, and only the target amounts are
  // loaded.
  if (m.model_unchanged != 0) {
    refresh_unknown_totals(e);
    return 1;
  }
  // Indices of species and phases for the lists of this model (kept while the tables
  // are the same).
  if (!indices_current(m, db)) {
    m.species_index.clear();
    for (std::size_t i = 0; i < db.species_list.size(); ++i)
      m.species_index[db.species_list[i].get()] = static_cast<int>(i);
    m.phase_index.clear();
    for (std::size_t i = 0; i < db.phases.size(); ++i)
      m.phase_index[db.phases[i].get()] = static_cast<int>(i);
    m.index_generation = db.generation;
  }
  m.s_water = species_number(e, db.species_water);
  m.s_hydrogen_ion = species_number(e, db.species_hydrogen_ion);
  m.s_electron = species_number(e, db.species_electron);
  m.s_h2 = species_number(e, db.species_h2_aq);
  m.s_o2 = species_number(e, db.species_o2_aq);
  m.master_species_index.assign(db.masters.size(), -1);
  for (std::size_t i = 0; i < db.masters.size(); ++i)
    m.master_species_index[i] = species_number(e, db.masters[i]->s);
  for (auto& s : db.species_list) s->in = 0;
  // A copy, because rewrite_redox_couples changes names and reactions that the solution has to
  // keep.
  copy_redox_list_into(m.model_redox_list, sol->redox_list);
  if (m.model_redox_list.empty() || m.model_redox_list[0].name == nullptr) {
    m.model_redox_list = new_redox_list(e);
  }
  m.default_redox_index = sol->default_redox;
  const std::size_t nm = db.masters.size();
  // Each master begins with the default couple; add_solution_unknowns replaces it for those with
  // an entry of their own.
  m.master_redox.assign(nm, m.default_redox_index);
  m.master_total.resize(nm, 0.0);
  m.master_total_primary.resize(nm, 0.0);
  for (std::size_t i = 0; i < nm; ++i) {
    master* x = db.masters[i].get();
    // The number is the position in the table and indexes master_total, master_redox and the
    // signature.
    x->number = static_cast<int>(i);
    x->in = 0;
    x->u = nullptr;
    // What duplicate_reaction gives, in the reaction the master has.
    if (!x->rxn_primary)
      x->rxn_secondary.reset();
    else if (x->rxn_secondary)
      copy_reaction_into(*x->rxn_secondary, *x->rxn_primary);
    else
      x->rxn_secondary = duplicate_reaction(x->rxn_primary.get());
  }
  // Water and the hydrogen ion enter through their secondary masters for an initial solution and
  // through their primary masters otherwise. One of the two must be in state 1, or species that
  // contain them would be excluded.
  if (state == 1) {
    db.species_water->secondary->in = 1;
    db.species_hydrogen_ion->secondary->in = 1;
  } else {
    db.species_water->primary->in = 1;
    db.species_hydrogen_ion->primary->in = 1;
  }
  db.species_electron->primary->in = 1;
  m.ph_unknown = m.pe_unknown = m.charge_balance_unknown = m.alkalinity_unknown = -1;
  m.carbon_unknown = m.ionic_strength_unknown = m.water_activity_unknown = -1;
  m.hydrogen_unknown = m.oxygen_unknown = m.gas_unknown = -1;
  m.first_phase_boundary_unknown = m.first_pure_phase_unknown = -1;
  m.first_surface_unknown = m.first_solid_solution_unknown = -1;
  int totals = 0;
  for (const concentration_entry& c : sol->totals)
    if (c.description != nullptr) ++totals;
  check_surface_in_use(e);
  // One row per total and five for ionic strength, water activity, charge, hydrogen and oxygen,
  // with one to spare: 8 totals give 14 before exchangers and surfaces are added.
  int capacity = 1 + totals + 5 + count_exchange_unknowns(e) + count_surface_unknowns(e);
  if (m.use_pp_assemblage != nullptr)
    capacity += static_cast<int>(m.use_pp_assemblage->pure_phases.size());
  if (m.use_gas_phase != nullptr) capacity += 1;
  capacity += count_solid_solution_components(m.use_s_s_assemblage);
  // Room for one log gamma unknown per species, which build_model_equations adds later.
  if (e.solver.pitzer.pitzer_model_on != 0) capacity += static_cast<int>(db.species_list.size());
  m.unknowns_capacity = capacity;
  // The pool never shrinks here, so its unknowns can be used again by later models.
  if (m.unknowns.size() < static_cast<std::size_t>(capacity)) {
    m.unknowns.resize(static_cast<std::size_t>(capacity));
  }
  for (auto& u : m.unknowns)
    if (!u) u = new_unknown();
  m.count_unknowns = 0;
  size_model_arrays(e);
  // The other states skip the conversion; their unknowns take moles from the entries directly.
  if (state == 1) {
    m.mass_water_aq = sol->mass_water;
    convert_solution_units(e, sol);
  }
  add_solution_unknowns(e);
  add_exchange_unknowns(e);
  add_surface_unknowns(e);
  add_pure_phase_unknowns(e);
  add_gas_unknown(e);
  add_solid_solution_unknowns(e);
  link_surface_unknowns_to_phases(e);
  // Follows the creation of the unknowns, because the in flags set there decide which couples can
  // be used.
  rewrite_redox_couples(e);
  if (e.messages.input_error_count > errors_before) {
    report_error(e, "Program terminating due to input errors.", 1);
  }
  const int n = m.count_unknowns;
  // Sized from the unknowns created, not from the capacity: one column more than there are rows.
  m.jacobian.assign(static_cast<std::size_t>(n * (n + 1)), 0.0);
  // The arena must have its size before the equations are built, since the sum lists store offsets
  // into it.
  m.arena.size(static_cast<int>(db.species_list.size()), static_cast<int>(db.phases.size()),
               m.unknowns_capacity, diffuse_layer_charges(e));
  for (int i = 0; i < n; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    m.arena.si()[i] = u->si;
    // Unknowns without a master, such as ionic strength, keep -1.
    if (!u->masters.empty() && u->masters[0]->s != nullptr)
      m.variable_species[static_cast<std::size_t>(i)] = species_number(e, u->masters[0]->s);
  }
  build_model_equations(e);
  if (e.messages.input_error_count > errors_before) {
    report_error(e, "Program stopping due to input errors.", 1);
  }
  return 1;
}

// ------------------------------------------------------------------ reuse

int save_model_signature(Engine& e) {
  ModelState& m = e.solver.model;
  model_signature& sig = m.signature;
  sig.valid = true;
  sig.tc = m.tc;
  save_surface_signature(e);
  save_pure_phase_signature(e);
  save_gas_signature(e);
  save_solid_solution_signature(e);
  const auto& masters = e.db.masters;
  sig.last_model.assign(masters.size(), 0);
  for (const auto& x : masters) {
    if (!(m.master_total[static_cast<std::size_t>(x->number)] > 0.0)) continue;
    const master* target = x.get();
    // A valence state is recorded under its element: a total for C(4) marks C. A shift between the
    // states of one element therefore leaves the mark unchanged.
    if (x->primary == 0 && x->s != nullptr) {
      const master* sec = x->s->secondary != nullptr ? x->s->secondary : x.get();
      if (sec->elt != nullptr && sec->elt->primary != nullptr) target = sec->elt->primary;
    }
    sig.last_model[static_cast<std::size_t>(target->number)] = 1;
  }
  return 1;
}

int is_model_unchanged(Engine& e) {
  ModelState& m = e.solver.model;
  // The pending flag is used up by this call, so it forces one rebuild and later calls compare the
  // signature again.
  if (m.model_rebuild_pending != 0 || !m.signature.valid) {
    m.model_rebuild_pending = 0;
    m.temperature_unchanged = 0;
    return 0;
  }
  const double dt = std::fabs(m.tc - m.signature.tc);
  // A change below 0.05 degrees keeps the log K values. Temperature has no say in the result of
  // this function; it only matters to update_log_k_for_temperature.
  m.temperature_unchanged = dt < 0.05 ? 1 : 0;
  const DatabaseTables& db = e.db;
  // A database with more or fewer masters can not be compared position by position.
  if (m.signature.last_model.size() != db.masters.size()) return 0;
  for (const auto& x : db.masters) {
    // These masters are in each model, so their totals tell nothing about a change.
    if (x->s == db.species_hydrogen_ion || x->s == db.species_water) continue;
    const std::size_t k = static_cast<std::size_t>(x->number);
    const bool total = m.master_total[k] > 1e-25;
    const bool last = m.signature.last_model[k] != 0;
    const master* own = x->s != nullptr && x->s->secondary != nullptr ? x->s->secondary : x.get();
    // An element has to be present both times and still own an unknown, or be absent both times.
    // Any other case means that rows appeared or vanished.
    if (total && last && own->u != nullptr) continue;
    if (!total && !last) continue;
    return 0;
  }
  if (!surface_signature_matches(e)) return 0;
  // The phases in use now are selected before the comparison, so that the signature is not tested
  // against those of the previous step.
  m.use_pp_assemblage = pure_phases_in_use(e);
  if (!pure_phase_signature_matches(e)) return 0;
  m.use_gas_phase = gas_phase_for_model(e);
  if (!gas_signature_matches(e)) return 0;
  m.use_s_s_assemblage = solid_solutions_for_model(e);
  if (!solid_solution_signature_matches(e)) return 0;
  return 1;
}

int refresh_unknown_totals(Engine& e) {
  ModelState& m = e.solver.model;
  const DatabaseTables& db = e.db;
  for (const auto& x : db.masters) {
    const species* s = x->s;
    if (x->type == 7) continue;  // the plane-0 potential is an unknown, not a total
    // The amounts of hydrogen, oxygen and charge are loaded separately below, not through master
    // totals.
    if (s == nullptr || s == db.species_electron || s == db.species_hydrogen_ion ||
        s == db.species_water || s == db.species_h2_aq || s == db.species_o2_aq)
      continue;
    const double total = m.master_total[static_cast<std::size_t>(x->number)];
    if (!(total > 0.0)) continue;
    // The row belongs to the secondary master if the species has one, the same choice as in
    // add_solution_unknowns.
    const master* own = s->secondary != nullptr ? s->secondary : x.get();
    if (own->u == nullptr) continue;
    m.moles[static_cast<std::size_t>(own->u->index)] = total;
  }
  solution* sol = m.use_solution;
  if (m.ph_unknown >= 0) m.moles[static_cast<std::size_t>(m.ph_unknown)] = sol->cb;
  refresh_pure_phase_unknowns(e);
  refresh_gas_unknown(e);
  refresh_solid_solution_unknowns(e);
  if (m.hydrogen_unknown >= 0)
    m.moles[static_cast<std::size_t>(m.hydrogen_unknown)] = sol->total_h - 2.0 * sol->total_o;
  if (m.oxygen_unknown >= 0) m.moles[static_cast<std::size_t>(m.oxygen_unknown)] = sol->total_o;
  refresh_exchange_unknowns(e);
  refresh_surface_unknowns(e);
  // Saved again so that the next step is compared with this one and not with the step that built
  // the model.
  save_model_signature(e);
  return 1;
}

// ------------------------------------------------------------------ basis switch

int switch_master_basis(Engine& e) {
  ModelState& m = e.solver.model;
  const double* la = m.arena.la();
  const double* lm = m.arena.lm();
  const double* lg = m.arena.lg();
  int switched = 0;
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    // A change of basis needs a second master in the same balance to change to.
    if (u->kind != KIND_MASS_BALANCE || u->masters.size() < 2) continue;
    const int s0 = m.variable_species[static_cast<std::size_t>(i)];
    const double la0 = la[s0];
    int candidate = -1;
    double best = 0.0;
    for (std::size_t j = 1; j < u->masters.size(); ++j) {
      const int sj = m.master_species_index[static_cast<std::size_t>(u->masters[j]->number)];
      if (sj < 0) continue;
      // The log molality plus the log gamma is the log activity, directly comparable with the
      // lead's.
      const double v = lm[sj] + lg[sj];
      // The first candidate must exceed the lead by 10 log units, which avoids switching back and
      // forth; later ones need only beat the best so far. With a lead at -30, a state at -18
      // qualifies and one at -15 then replaces it.
      if (candidate < 0 ? v > la0 + 10.0 : v > best) {
        candidate = static_cast<int>(j);
        best = v;
      }
    }
    if (candidate < 0) continue;
    // The order of the masters, their states and variable_species must change together, since the
    // equations are compiled from all three.
    std::swap(u->masters[0], u->masters[static_cast<std::size_t>(candidate)]);
    u->masters[0]->in = 1;
    u->masters[static_cast<std::size_t>(candidate)]->in = 2;
    m.variable_species[static_cast<std::size_t>(i)] =
        m.master_species_index[static_cast<std::size_t>(u->masters[0]->number)];
    emit_message(e, msg_log,
                 korva::cformat("Switching bases to %s.\tIteration %d\n",
                                name_of(u->masters[0]->s->name).c_str(), m.iteration_count));
    // The compiled lists still refer to the old lead; rebuild_model_equations has to run before
    // they are used again.
    switched = 1;
  }
  return switched;
}

int rebuild_model_equations(Engine& e) {
  ModelState& m = e.solver.model;
  const int errors_before = e.messages.input_error_count;
  // The secondary reactions may still be written in terms of the old lead, so they start again
  // from the primary ones.
  for (auto& x : e.db.masters)
    if (x->in == 1 || x->in == 2) x->rxn_secondary = duplicate_reaction(x->rxn_primary.get());
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_MASS_BALANCE || u->masters.empty()) continue;
    master* lead = u->masters[0];
    // A lead that is a primary species needs no rewriting, as the reactions just restored already
    // use it.
    if (lead->s->primary != nullptr) continue;
    lead->rxn_secondary = duplicate_reaction(lead->s->rxn_secondary.get());
    for (std::size_t j = 1; j < u->masters.size(); ++j) {
      // The same rewriting as in add_solution_unknowns: the other states are expressed through the
      // new lead.
      if (redox_couple_equation(e, u->masters[j], lead) == 1) {
        u->masters[j]->rxn_secondary = new_reaction(0);
        work_reaction_to_reaction(e, *u->masters[j]->rxn_secondary);
      }
    }
  }
  rewrite_redox_couples(e);
  if (e.messages.input_error_count > errors_before) {
    report_error(e, "Program terminating due to input errors.", 1);
  }
  // The species keep their values in the arena across the rebuild; only the lists change.
  build_model_equations(e);
  // Clearing both flags makes the next call evaluate the log K values; otherwise it could return
  // early and leave those of the old basis.
  m.model_unchanged = 0;
  m.temperature_unchanged = 0;
  update_log_k_for_temperature(e, m.tc);
  return 1;
}

}  // namespace kaldera
