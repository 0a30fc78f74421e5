// Assembly of a reaction step: the system's element totals and starting values added up
// from the solution or mixture, the irreversible reaction, kinetics, exchanger, surface and
// gas phase in use, the step's temperature, a trace of any element the pure phases or
// solid solutions hold but the system lacks, and the work entities -1 the model is built on.
#include "geochem/solver/reaction_step.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/exchange_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

constexpr double absent_total = 1e-25;  // at or below: the element is not in the system
constexpr double trace_total = 1e-10;   // what a phase releases of an absent element
// Stored as a log activity, this marks a master whose element is not present.
constexpr double not_calculated = -9999.999;
constexpr int master_type_exchange = 5;
constexpr int master_type_surface = 6;

const char* text_of(const std::string* s) {
  return s != nullptr ? s->c_str() : "";
}

// The masters of H+ and water have no amount of their own in master_total; whatever belongs to
// them is kept in total_hydrogen and total_oxygen.
bool is_hydrogen_or_oxygen(const Engine& e, const master* p) {
  return p->s == e.db.species_hydrogen_ion || p->s == e.db.species_water;
}

// An element amount goes to total H, total O, or the total of the element's primary master.
// 0 when the element has no primary master.
int route_element(Engine& e, const element* elt, double amount) {
  ModelState& m = e.solver.model;
  const master* p = elt != nullptr ? elt->primary : nullptr;
  if (p == nullptr || p->s == nullptr) return 0;
  if (p->s == e.db.species_hydrogen_ion) {
    m.total_hydrogen += amount;
  } else if (p->s == e.db.species_water) {
    m.total_oxygen += amount;
  } else {
    m.master_total[static_cast<std::size_t>(p->number)] += amount;
  }
  return 1;
}

// Routes an element list up to its end entry; the first element without a primary master
// is returned, nullptr when every one was routed.
const element* route_list(Engine& e, const elt_list_vector& list, double factor) {
  for (const elt_list& x : list) {
    if (x.elt == nullptr) break;
    // Stops at the first element that cannot be routed; the entries before it have already been
    // added and stay in the totals.
    if (route_element(e, x.elt, x.coef * factor) == 0) return x.elt;
  }
  return nullptr;
}

void route_work_list(Engine& e, double factor) {
  const element_work_list& w = e.work.elts;
  for (int i = 0; i < w.count; ++i) {
    const elt_list& x = w.entries[static_cast<std::size_t>(i)];
    // The result is ignored here, so an element without a primary master is passed over silently,
    // unlike in route_list.
    route_element(e, x.elt, x.coef * factor);
  }
}

// The work list holds the formula's elements, sorted and combined.
void fill_work_list(Engine& e, const std::string* formula, double coef) {
  // The parser appends to the work list, so the count and the parenthesis depth are reset first.
  // This happens before the null test, so a null formula leaves an empty list and not that of the
  // previous phase.
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  if (formula == nullptr) return;
  cursor c{*formula, 0};
  get_elts_in_species(e, c, coef);
  if (e.work.elts.count > 0) {
    // Sorting brings equal elements together for combining. Afterwards each element has a single
    // entry with its full coefficient, which trace_amount divides by.
    elt_list_sort(e);
    elt_list_combine(e);
  }
}

double element_total(const Engine& e, const element* elt) {
  const master* p = elt != nullptr ? elt->primary : nullptr;
  if (p == nullptr) return 0.0;
  return e.solver.model.master_total[static_cast<std::size_t>(p->number)];
}

bool absent_element(const Engine& e, const element* elt) {
  const master* p = elt != nullptr ? elt->primary : nullptr;
  // Hydrogen and oxygen have to be excluded because their entries in master_total stay at 0 and
  // would look absent. Elements unknown to the database are not reported as absent either.
  if (p == nullptr || p->s == nullptr || is_hydrogen_or_oxygen(e, p)) return false;
  return element_total(e, elt) <= absent_total;
}

// The largest amount of the work list's formula that gives every absent element a trace.
double trace_amount(const Engine& e) {
  double d = 0.0;
  const element_work_list& w = e.work.elts;
  for (int i = 0; i < w.count; ++i) {
    const elt_list& x = w.entries[static_cast<std::size_t>(i)];
    if (!absent_element(e, x.elt) || !(x.coef > 0.0)) continue;
    // With totals of 0, an element of coefficient 2 needs 5e-11 moles of the phase and one of
    // coefficient 1 needs 1e-10; the larger is taken, so both reach the trace. The result is 0
    // when nothing in the formula is absent.
    d = std::max(d, (trace_total - element_total(e, x.elt)) / x.coef);
  }
  return d;
}

// Marks every master of an element the system lacks as not present, and warns (but in
// the column and cell states) that a phase without mass holds it.
void absent_elements_of_phase(Engine& e, const std::string& format, const std::string* phase_name,
                              bool mark) {
  const int state = e.settings.calculation_state;
  const element_work_list& w = e.work.elts;
  for (int i = 0; i < w.count; ++i) {
    const element* elt = w.entries[static_cast<std::size_t>(i)].elt;
    if (!absent_element(e, elt)) continue;
    if (state < 7)
      report_warning(e, korva::cformat(format.c_str(), text_of(elt->name), text_of(phase_name)));
    if (!mark) continue;
    for (const auto& x : e.db.masters) {
      // Masters sharing a primary are the valence states of one element, and all of them are
      // marked.
      if (x->elt == nullptr || x->elt->primary != elt->primary) continue;
      ReactionStepState& st = e.solver.step;
      st.master_la[static_cast<std::size_t>(x->number)] = not_calculated;
      // Counts as given, so that store_work_solution writes the marker and does not estimate a
      // value from the molality.
      st.master_la_given[static_cast<std::size_t>(x->number)] = 1;
    }
  }
}

const std::string* formula_of_pure_phase(Engine& e, const pure_phase& p) {
  if (p.add_formula != nullptr) {
    const phase* alt = find_phase(e, *p.add_formula, nullptr, 0);
    // The additional formula may be the name of a phase, in which case that phase's formula is
    // used, or it is itself the formula.
    return alt != nullptr ? alt->formula : p.add_formula;
  }
  return p.phase_ptr != nullptr ? p.phase_ptr->formula : nullptr;
}

// Under the Pitzer model the stored log activity coefficients seed the species.
int species_position(const Engine& e, const std::string& name) {
  const auto& list = e.db.species_list;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (*list[i]->name == name) return static_cast<int>(i);
  return -1;
}

// The masters of the entries' names (up to the end entry), by lookup: looked up by name
// only when the names or the database differ from the last call's.
template <class Entry, class Lookup>
const std::vector<const master*>& masters_of(Engine& e, const std::vector<Entry>& entries,
                                             ReactionStepState::NameLookups& cache,
                                             Lookup lookup) {
  std::size_t count = 0;
  while (count < entries.size() && entries[count].description != nullptr) ++count;
  // Names are compared as pointers. The generation is part of the key because masters found in one
  // database must not be used with another.
  bool same = cache.generation == e.db.generation && cache.names.size() == count;
  for (std::size_t k = 0; same && k < count; ++k) same = cache.names[k] == entries[k].description;
  if (!same) {
    cache.generation = e.db.generation;
    cache.names.clear();
    cache.masters.clear();
    for (std::size_t k = 0; k < count; ++k) {
      cache.names.push_back(entries[k].description);
      // A failed lookup is kept as nullptr, so the masters stay in step with the entries and
      // callers must test each one.
      cache.masters.push_back(lookup(e, *entries[k].description));
    }
  }
  return cache.masters;
}

// Two weights are needed: w averages intensive values such as temperature and pH, f scales amounts
// such as moles, charge and water. Values are added to what is there, so zero_system_totals has to
// come first.
void add_solution_weighted(Engine& e, const solution* s, double w, double f) {
  ModelState& m = e.solver.model;
  ReactionStepState& st = e.solver.step;
  m.tc += s->tc * w;
  m.model_ph += s->ph * w;
  m.model_pe += s->pe * w;
  m.ionic_strength += s->mu * w;
  m.water_activity += s->ah2o * w;
  m.density += s->density * w;
  m.total_hydrogen += s->total_h * f;
  m.total_oxygen += s->total_o * f;
  m.charge_balance += s->cb * f;
  m.mass_water_aq += s->mass_water * f;
  const std::vector<const master*>& primaries =
      masters_of(e, s->totals, st.total_lookups,
                 [](Engine& en, const std::string& formula) -> const master* {
                   // As find_primary_master, without its report: a miss is looked up
                   // (and reported) below at every use.
                   cursor c{formula, 0};
                   std::string name;
                   int length = 0;
                   get_elt(en, c, name, &length);
                   return find_master(en, name);
                 });
  for (std::size_t k = 0; k < primaries.size(); ++k) {
    const master* p = primaries[k];
    // A total that names no master is looked up (and reported) again every time.
    if (p == nullptr) p = find_primary_master(e, *s->totals[k].description);
    // Hydrogen and oxygen of a total (H(0), O(0)) are counted in total H and total O.
    if (p == nullptr || is_hydrogen_or_oxygen(e, p)) continue;
    m.master_total[static_cast<std::size_t>(p->number)] += s->totals[k].moles * f;
  }
  const std::vector<const master*>& named =
      masters_of(e, s->master_activities, st.activity_lookups,
                 [](Engine& en, const std::string& name) -> const master* {
                   return find_master(en, name);
                 });
  for (std::size_t k = 0; k < named.size(); ++k) {
    const master* x = named[k];
    // An activity whose name matches no master is dropped without a message, unlike a total above.
    if (x == nullptr) continue;
    st.master_la[static_cast<std::size_t>(x->number)] += s->master_activities[k].la * w;
    st.master_la_given[static_cast<std::size_t>(x->number)] = 1;
  }
  if (e.solver.pitzer.pitzer_model_on != 0) {
    for (const master_activity& g : s->species_gammas) {
      if (g.description == nullptr) break;
      const int k = species_position(e, *g.description);
      if (k < 0) continue;
      st.species_lg[static_cast<std::size_t>(k)] += g.la * w;
      st.species_lg_given[static_cast<std::size_t>(k)] = 1;
    }
  }
}

// The work solution -1: the system values and totals, with the gathered starting
// activities in place of a model's.
void store_work_solution(Engine& e) {
  ModelState& m = e.solver.model;
  const ReactionStepState& st = e.solver.step;
  // The general save comes first because it creates solution -1; its activities and gammas are
  // then replaced by those gathered during the assembly.
  save_solution_from_unknowns(e, -1);
  solution* w = find_solution(e, -1, nullptr, 0);
  if (w == nullptr) return;
  w->master_activities.clear();
  for (const auto& x : e.db.masters) {
    const std::size_t k = static_cast<std::size_t>(x->number);
    // Hydrogen, oxygen and the electron get no entry in the list of activities.
    if (x->s == nullptr || is_hydrogen_or_oxygen(e, x.get()) || x->s == e.db.species_electron)
      continue;
    double la = st.master_la[k];
    if (st.master_la_given[k] == 0) {
      // A new element of the step starts from its molality.
      if (x->primary == 0 || !(m.master_total[k] > absent_total)) continue;
      // For example 0.001 moles in 2 kg of water give log10(0.0005) = -3.30. The lower bound on
      // the mass of water keeps the division finite when there is none.
      la = std::log10(m.master_total[k] / std::max(m.mass_water_aq, 1e-10));
    }
    w->master_activities.push_back(master_activity{x->elt->name, la});
  }
  // An empty entry ends the list; masters_of stops counting at a null description.
  w->master_activities.push_back(master_activity{});
  w->species_gammas.clear();
  if (e.solver.pitzer.pitzer_model_on != 0) {
    for (std::size_t k = 0; k < st.species_lg.size(); ++k)
      if (st.species_lg_given[k] != 0)
        w->species_gammas.push_back(master_activity{e.db.species_list[k]->name, st.species_lg[k]});
  }
  w->description = m.description;
}

template <class T, class Find>
T* in_use_record(Engine& e, int in, int n_user, Find find) {
  // A record that is not selected is never searched for, so null means either not in use or not
  // found.
  if (in == 0) return nullptr;
  int index = -999;
  return find(e, n_user, &index);
}

}  // namespace

// ------------------------------------------------------------------ entities in use

const use_selection& selection_in_use(const Engine& e) {
  // From state 5 on, reaction calculations follow the selection held by the step, earlier states
  // the one in the settings.
  return e.settings.calculation_state >= 5 ? e.solver.step.selection : e.settings.use;
}

solution* solution_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  return u.solution_in != 0 ? find_solution(e, u.n_solution_user, nullptr, 0) : nullptr;
}
mix* mix_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  return in_use_record<mix>(e, u.mix_in, u.n_mix_user, find_mix);
}
irrev* reaction_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  return in_use_record<irrev>(e, u.irrev_in, u.n_irrev_user, find_irreversible_reaction);
}
pp_assemblage* pp_assemblage_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  return in_use_record<pp_assemblage>(e, u.pp_assemblage_in, u.n_pp_assemblage_user,
                                      find_pp_assemblage);
}
surface* surface_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  // Once a step is assembled the model has to see the work surface -1, not the user's record,
  // which stays as it was defined. assemble_reaction_step clears the flag before it starts, so it
  // reads the user's record.
  const int n = e.solver.step.work_entities_in_use != 0 ? -1 : u.n_surface_user;
  return in_use_record<surface>(e, u.surface_in, n, find_surface);
}
gas_phase* gas_phase_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  return in_use_record<gas_phase>(e, u.gas_phase_in, u.n_gas_phase_user, find_gas_phase);
}
s_s_assemblage* s_s_assemblage_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  return in_use_record<s_s_assemblage>(e, u.s_s_assemblage_in, u.n_s_s_assemblage_user,
                                       find_s_s_assemblage);
}
kinetics* kinetics_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  return in_use_record<kinetics>(e, u.kinetics_in, u.n_kinetics_user, find_kinetics);
}
temperature* temperature_in_use(Engine& e) {
  const use_selection& u = selection_in_use(e);
  return in_use_record<temperature>(e, u.temperature_in, u.n_temperature_user, find_temperature);
}

// ------------------------------------------------------------------ totals

int zero_system_totals(Engine& e) {
  // Must run before any add function: those accumulate into these values and index the arrays by
  // master number, which is assigned here.
  ModelState& m = e.solver.model;
  ReactionStepState& st = e.solver.step;
  m.tc = m.model_ph = m.model_pe = m.ionic_strength = m.water_activity = m.density = 0.0;
  m.total_hydrogen = m.total_oxygen = m.charge_balance = m.mass_water_aq = 0.0;
  // Masters may have been added by a later read: number them as the model does.
  const std::size_t nm = e.db.masters.size();
  for (std::size_t i = 0; i < nm; ++i) e.db.masters[i]->number = static_cast<int>(i);
  m.master_total.assign(nm, 0.0);
  m.master_total_primary.assign(nm, 0.0);
  st.master_la.assign(nm, 0.0);
  st.master_la_given.assign(nm, 0);
  if (e.solver.pitzer.pitzer_model_on != 0) {
    // The species arrays are sized only with the Pitzer model on; every access to them is guarded
    // by the same test.
    st.species_lg.assign(e.db.species_list.size(), 0.0);
    st.species_lg_given.assign(e.db.species_list.size(), 0);
  }
  return 1;
}

int add_solution_to_totals(Engine& e, const solution* s, double fraction) {
  e.solver.model.description = s->description;
  add_solution_weighted(e, s, fraction, fraction);
  return 1;
}

int add_mix_to_totals(Engine& e, const mix* x) {
  // Amounts are scaled by the fractions as given, intensive values by fractions that sum to 1.
  // Fractions 0.5 and 1.5 therefore add half and one and a half times the moles, but weight the
  // temperatures 0.25 and 0.75.
  double sum = 0.0, sum_positive = 0.0;
  bool some_not_positive = false;
  for (const mix_comp& c : x->comps) {
    sum += c.fraction;
    if (c.fraction > 0.0)
      sum_positive += c.fraction;
    else
      some_not_positive = true;
  }
  // The intensive values are a weighted mean: without a positive weight there is none.
  if (!(sum_positive > 0.0)) {
    input_error(e,
                korva::cformat("Mix %d: at least one mixing fraction must be greater than zero.",
                               x->user_number),
                1);
  }
  e.solver.model.description = x->description;
  for (const mix_comp& c : x->comps) {
    int index = -999;
    const solution* s = find_solution(e, c.n_solution, &index, 1);
    if (s == nullptr) {
      // A solution that is not found counts as an input error, but the others are still added.
      ++e.messages.input_error_count;
      continue;
    }
    double w = c.fraction / sum;
    // A negative fraction removes moles yet must not pull on the mean. With 1.5 and -0.5 the
    // weights become 1 and 0, while the amounts are still scaled by 1.5 and -0.5.
    if (some_not_positive) w = c.fraction > 0.0 ? c.fraction / sum_positive : 0.0;
    add_solution_weighted(e, s, w, c.fraction);
  }
  return 1;
}

double reaction_amount_of_step(const irrev& r, int n, int incremental) {
  const int c = r.count_steps;
  const std::size_t have = r.steps.size();
  if (c > 0 && have > 0) {
    // Step numbers outside 1 to c are clamped, and so is an index past the stored values: step 5
    // of a three-entry list uses the third amount.
    const std::size_t i = static_cast<std::size_t>(std::min(std::max(n, 1), c)) - 1;
    return r.steps[std::min(i, have - 1)];
  }
  if (c < 0 && have > 0) {
    // A negative count divides one total into equal parts. For 1.0 in 4 steps, step 2 is 0.5 when
    // amounts are cumulative and 0.25 when incremental; step 5 is 1.0 and 0 respectively.
    const double k = -static_cast<double>(c);
    const double v = r.steps[0];
    if (incremental == 0) return n <= -c ? n * v / k : v;
    return n <= -c ? v / k : 0.0;
  }
  return 0.0;
}

int add_reaction_to_totals(Engine& e, irrev* r, int step_number, double step_fraction) {
  // The reactants are parsed only once; the element list then stays with the reaction for later
  // steps.
  if (r->elts.empty()) {
    e.work.elts.count = 0;
    e.parser.parenthesis_depth = 0;
    for (const name_coef& t : r->list) {
      if (t.name == nullptr) continue;
      const phase* p = find_phase(e, *t.name, nullptr, 0);
      // A reactant may be the name of a phase, which then supplies the formula; any other name is
      // parsed as a formula itself.
      const std::string& formula = p != nullptr && p->formula != nullptr ? *p->formula : *t.name;
      cursor c{formula, 0};
      get_elts_in_species(e, c, t.coef);
    }
    elt_list_vector list = elt_list_copy_combined(e);
    bool missing = false;
    for (const elt_list& x : list) {
      if (x.elt == nullptr) break;
      // Both masters are required here, so that route_list cannot stop at an unknown element after
      // adding part of the reaction.
      if (x.elt->master_species == nullptr || x.elt->primary == nullptr) {
        input_error(e, "Element or phase not defined in database, " + *x.elt->name + ".");
        missing = true;
      }
    }
    // A reaction naming what the database lacks adds nothing, now and in later steps.
    r->elts = missing ? elt_list_vector{elt_list{}} : std::move(list);
    if (missing) return 0;
  }
  double amount = reaction_amount_of_step(*r, step_number, e.settings.incremental_reactions);
  // Only the first letter decides, and case matters: 5 with mmol becomes 0.005 moles. Null or
  // empty units leave the amount unscaled.
  const char u = r->units != nullptr && !r->units->empty() ? (*r->units)[0] : 'M';
  if (u == 'm')
    amount *= 1e-3;
  else if (u == 'u')
    amount *= 1e-6;
  else if (u == 'n')
    amount *= 1e-9;
  // Stored for the whole step, before step_fraction, so the printed amount does not depend on how
  // the step is divided.
  e.solver.model.reaction_step_amount = amount;
  // A list of just the end entry, although there are reactants, marks a reaction with nothing to
  // add; later steps leave here without repeating the error.
  if (r->elts.size() == 1 && !r->list.empty()) return 0;
  route_list(e, r->elts, amount * step_fraction);
  return 1;
}

int add_kinetics_to_totals(Engine& e, const kinetics* k) {
  // The kinetic totals are used as they stand, with factor 1 and without the step fraction.
  const element* missing = route_list(e, k->totals, 1.0);
  if (missing != nullptr) {
    input_error(e,
                korva::cformat("Element %s in kinetic reaction not found in database.",
                               text_of(missing->name)),
                1);
  }
  return 1;
}

int add_exchange_to_totals(Engine& e, const exchange* x) {
  ModelState& m = e.solver.model;
  ReactionStepState& st = e.solver.step;
  // The exchanger's elements go into the totals first, because the starting guess below reads them
  // back.
  for (const exchange_component& c : x->components) route_list(e, c.totals, 1.0);
  if (x->new_definition == 1) {
    for (const auto& mst : e.db.masters) {
      const std::size_t k = static_cast<std::size_t>(mst->number);
      if (mst->type != master_type_exchange || !(m.master_total[k] > 0.0)) continue;
      // A new exchanger has no stored activities, so each exchange master starts at a tenth of its
      // total: 0.01 moles give log10(0.001) = -3.
      st.master_la[k] = std::log10(0.1 * m.master_total[k]);
      st.master_la_given[k] = 1;
    }
    // Leaves before the charge balances are added; only an exchanger that is not newly defined
    // contributes them.
    return 1;
  }
  for (const exchange_component& c : x->components) {
    if (c.master_ptr != nullptr) {
      st.master_la[static_cast<std::size_t>(c.master_ptr->number)] = c.la;
      st.master_la_given[static_cast<std::size_t>(c.master_ptr->number)] = 1;
    }
    m.charge_balance += c.charge_balance;
  }
  return 1;
}

int add_surface_to_totals(Engine& e, const surface* s) {
  ModelState& m = e.solver.model;
  ReactionStepState& st = e.solver.step;
  m.diffuse_layer_in_model = s->dl_type;
  const bool saved = s->new_definition == 0;
  for (const surface_component& c : s->components) {
    // The charge is counted in one place per surface type: on the components for type 1, on the
    // charge records for types 2 and 3.
    if (s->type == 1) m.charge_balance += c.charge_balance;
    if (saved && c.master_ptr != nullptr) {
      st.master_la[static_cast<std::size_t>(c.master_ptr->number)] = c.la;
      st.master_la_given[static_cast<std::size_t>(c.master_ptr->number)] = 1;
    }
    const element* missing = route_list(e, c.totals, 1.0);
    if (missing != nullptr)
      input_error(
          e, "Element not defined in database, " + std::string(text_of(missing->name)) + ".", 1);
  }
  // The other types have no charge records to add, so only their components count.
  if (s->type != 2 && s->type != 3) return 1;
  for (const surface_charge_data& q : s->charge) {
    m.charge_balance += q.charge_balance;
    if (!saved) continue;
    // A CD-MUSIC surface starts from the saved potentials of all three planes.
    const double la_psi[3] = {q.la_psi, q.la_psi1, q.la_psi2};
    // Type 3 has potentials on three planes, with master types 7, 8 and 9; type 2 uses just the
    // first. A plane without a potential master is skipped.
    for (int plane = 0; plane < (s->type == 3 ? 3 : 1); ++plane) {
      master* psi = surface_get_psi_master(e, q.name, 7 + plane);
      if (psi == nullptr) continue;
      st.master_la[static_cast<std::size_t>(psi->number)] = la_psi[plane];
      st.master_la_given[static_cast<std::size_t>(psi->number)] = 1;
    }
    // The diffuse layer holds elements of its own only on a surface that is not newly defined, as
    // the loop has moved on before this line otherwise.
    if (s->dl_type != 0) route_list(e, q.diffuse_layer_totals, 1.0);
  }
  return 1;
}

double temperature_of_step(const temperature& t, int n) {
  const int c = t.count_t;
  const std::size_t have = t.t.size();
  if (c > 0 && have > 0) {
    // As with reaction amounts, the step is clamped to the list, so further steps repeat its last
    // temperature.
    const std::size_t i = static_cast<std::size_t>(std::min(std::max(n, 1), c)) - 1;
    return t.t[std::min(i, have - 1)];
  }
  if (c < 0 && have > 0) {
    const double first = t.t[0];
    const double last = have > 1 ? t.t[1] : first;
    // A negative count spaces the steps evenly between two end values. From 25 to 75 in 3 steps
    // gives 25, 50 and 75, and any later step stays at 75.
    const int steps = -c;
    if (n > steps) return last;
    // A single step would divide by zero; with a divisor of 1 it yields the first temperature.
    const double divisor = steps > 1 ? steps - 1.0 : 1.0;
    return first + (n - 1) * (last - first) / divisor;
  }
  // The default in degrees when the record holds no usable values.
  return 25.0;
}

// ------------------------------------------------------------------ assembly

int assemble_reaction_step(Engine& e, double step_fraction) {
  ModelState& m = e.solver.model;
  ReactionStepState& st = e.solver.step;
  const int n = e.solver.model.reaction_step_number;
  // Cleared before any record is looked up, so that surface_in_use returns the user's surface and
  // not the work copy of an earlier step.
  st.work_entities_in_use = 0;
  zero_system_totals(e);
  e.solver.model.reaction_step_amount = 0.0;
  // A mixture takes precedence over a single solution. This comes first, since it sets the values
  // to which everything below adds.
  if (const mix* x = mix_in_use(e); x != nullptr) {
    add_mix_to_totals(e, x);
  } else if (const solution* s = solution_in_use(e); s != nullptr) {
    add_solution_to_totals(e, s, 1.0);
  } else {
    input_error(e, "Neither mixing nor an initial solution have been defined in reaction step.", 1);
  }
  if (irrev* r = reaction_in_use(e); r != nullptr) add_reaction_to_totals(e, r, n, step_fraction);
  if (const kinetics* k = kinetics_in_use(e); k != nullptr) add_kinetics_to_totals(e, k);
  exchange* x = exchange_in_use(e);
  if (x != nullptr) add_exchange_to_totals(e, x);
  surface* sf = surface_in_use(e);
  if (sf != nullptr) add_surface_to_totals(e, sf);
  const gas_phase* g = gas_phase_in_use(e);
  if (g != nullptr) {
    e.work.elts.count = 0;
    e.parser.parenthesis_depth = 0;
    for (const gas_component& c : g->components) {
      if (c.phase_ptr == nullptr || c.phase_ptr->formula == nullptr) continue;
      cursor cur{*c.phase_ptr->formula, 0};
      // The elements of all components gather in one work list, each scaled by its moles, and are
      // routed together afterwards.
      get_elts_in_species(e, cur, c.moles);
    }
    if (e.work.elts.count > 0) {
      elt_list_sort(e);
      elt_list_combine(e);
    }
    route_work_list(e, 1.0);
  }
  // Replaces the temperature from the solution or mixture, so it must follow them.
  if (const temperature* t = temperature_in_use(e); t != nullptr) m.tc = temperature_of_step(*t, n);

  pp_assemblage* pp = pp_assemblage_in_use(e);
  st.pp_before_held = false;
  bool pp_lacks = false;
  if (pp != nullptr) {
    // A copy from before any moles are moved, needed to undo the traces if a total turns out
    // negative.
    st.pp_before = *pp;
    st.pp_before_held = true;
    // A quick test over the assemblage's element list: when nothing is lacking, the formulas need
    // not be parsed at all.
    for (const elt_list& x : pp->next_elt) {
      if (x.elt == nullptr) break;
      if (absent_element(e, x.elt)) pp_lacks = true;
    }
    for (pure_phase& p : pp->pure_phases) {
      if (!pp_lacks) break;
      p.delta = 0.0;
      fill_work_list(e, formula_of_pure_phase(e, p), 1.0);
      if (!(p.moles > 0.0)) continue;
      // A phase cannot give more than it holds: with 5e-11 moles left and 1e-10 needed, it gives
      // 5e-11.
      const double d = std::min(trace_amount(e), p.moles);
      if (!(d > 0.0)) continue;
      p.delta = d;
      p.moles -= d;
      // What leaves the phase enters the totals, so mass is conserved. The element then no longer
      // counts as absent once its total exceeds 1e-25, and the next phase holding it gives nothing
      // for it.
      route_work_list(e, d);
    }
  }
  s_s_assemblage* ss = s_s_assemblage_in_use(e);
  st.ss_before_held = false;
  if (ss != nullptr) {
    st.ss_before = *ss;
    st.ss_before_held = true;
    for (solid_solution& s : ss->solid_solutions) {
      for (solid_solution_component& c : s.comps) {
        // Cleared for each component, so no delta of an earlier step survives where no trace is
        // taken.
        c.delta = 0.0;
        if (!(c.moles > 0.0) || c.phase_ptr == nullptr) continue;
        fill_work_list(e, c.phase_ptr->formula, 1.0);
        const double d = std::min(trace_amount(e), c.moles);
        if (!(d > 0.0)) continue;
        c.moles -= d;
        c.delta = d;
        route_work_list(e, d);
      }
    }
  }

  // What is still absent after the traces: phases without mass cannot supply it.
  if (g != nullptr) {
    for (const gas_component& c : g->components) {
      if (c.moles > 0.0 || c.phase_ptr == nullptr) continue;
      fill_work_list(e, c.phase_ptr->formula, 1.0);
      // Gases only produce the warning. The last argument is false, so the masters keep their
      // starting activities, unlike for pure phases and solid solutions below.
      absent_elements_of_phase(e,
                               "Element %s is contained in gas %s (which has 0.0 mass),\nbut is "
                               "not in solution or other phases.",
                               c.phase_ptr->name, false);
    }
  }
  if (pp != nullptr && pp_lacks) {
    for (pure_phase& p : pp->pure_phases) {
      // Phases with mass have had their turn above; here only empty ones are left to check.
      if (p.moles > 0.0) continue;
      p.delta = 0.0;
      fill_work_list(e, formula_of_pure_phase(e, p), 1.0);
      absent_elements_of_phase(e,
                               "Element %s is contained in %s (which has 0.0 mass),\t\nbut is "
                               "not in solution or other phases.",
                               p.phase_ptr != nullptr ? p.phase_ptr->name : p.name, true);
    }
  }
  if (ss != nullptr) {
    for (const solid_solution& s : ss->solid_solutions) {
      for (const solid_solution_component& c : s.comps) {
        if (c.moles > 0.0 || c.phase_ptr == nullptr) continue;
        fill_work_list(e, c.phase_ptr->formula, 1.0);
        absent_elements_of_phase(e,
                                 "Element %s is contained in solid solution %s (which has 0.0 "
                                 "mass),\nbut is not in solution or other phases.",
                                 c.phase_ptr->name, true);
      }
    }
  }

  // Negative totals: a reaction took out more than there was.
  const DatabaseTables& db = e.db;
  for (const auto& x : db.masters) {
    double& total = m.master_total[static_cast<std::size_t>(x->number)];
    if (!(total < 0.0)) continue;
    const species* s = x->s;
    const bool water_ion = s == db.species_electron || s == db.species_water ||
                           s == db.species_hydrogen_ion || s == db.species_hydronium;
    // Totals down to just above -1e-25 are treated as rounding and set to 0 below. Something like
    // -1e-12 is a real deficit and abandons the step, except for the masters of water's own
    // species.
    if (total <= -absent_total && !water_ion) {
      report_warning(e, korva::cformat("Negative moles in solution for %s, %e. Recovering...",
                                       text_of(x->elt->name), total));
      // Undoes the traces taken from the phases, so the step can be assembled again from the same
      // amounts. Result 3 tells the caller that nothing was stored.
      if (pp != nullptr && st.pp_before_held) *pp = st.pp_before;
      if (ss != nullptr && st.ss_before_held) *ss = st.ss_before;
      st.pp_before_held = false;
      st.ss_before_held = false;
      return 3;
    }
    total = 0.0;
  }

  store_work_solution(e);
  // The work copies are made while the flag is still 0, so update_surface_totals finds the user's
  // surface as its source. Setting the flag first would send it to number -1 at once.
  if (sf != nullptr) update_surface_totals(e, -1);
  if (x != nullptr) update_exchange_totals(e, -1);
  st.work_entities_in_use = sf != nullptr || x != nullptr ? 1 : 0;
  st.pp_before_held = false;
  st.ss_before_held = false;
  return 1;
}

// ------------------------------------------------------------------ work surface

int update_surface_totals(Engine& e, int n_user) {
  surface* s = surface_in_use(e);
  if (s == nullptr) return 1;
  // The first call for a step copies the user's record to n_user; when the record in use already
  // has that number, it is updated in place.
  if (s->user_number != n_user) {
    duplicate_surface(e, s->user_number, n_user);
    s = find_surface(e, n_user, nullptr);
    if (s == nullptr) return 1;
  }
  const ModelState& m = e.solver.model;
  for (const auto& mst : e.db.masters) {
    if (mst->type != master_type_surface) continue;
    const double t = m.master_total[static_cast<std::size_t>(mst->number)];
    for (surface_component& c : s->components) {
      for (elt_list& q : c.totals) {
        if (q.elt == nullptr) break;
        // The floor of 1e-25 keeps the site total positive even if the step used up all of it.
        if (q.elt == mst->elt) q.coef = std::max(t, absent_total);
      }
    }
  }
  const kinetics* k = kinetics_in_use(e);
  if ((s->type == 2 || s->type == 3) && k != nullptr) {
    for (const surface_component& c : s->components) {
      // Only components tied to a kinetic reactant, with a valid charge record and a positive
      // proportion, have a mass that follows the reactant.
      if (c.rate_name == nullptr || c.charge < 0 ||
          static_cast<std::size_t>(c.charge) >= s->charge.size() || !(c.phase_proportion > 0.0))
        continue;
      // The reactant's moles as its sites count them after this step's transfer: during an
      // integration the reactant record still holds the moles of an earlier stage.
      for (const kinetic_reactant& r : k->reactants) {
        if (r.rate_name == nullptr || compare_nocase(*r.rate_name, *c.rate_name) != 0) continue;
        double sites = 0.0;
        for (const elt_list& q : c.totals) {
          if (q.elt == nullptr) break;
          // The component's amount of its own site element, as updated by the loop above, so the
          // order of the two blocks matters.
          if (c.master_ptr != nullptr && q.elt == c.master_ptr->elt) sites = q.coef;
        }
        // Sites per mole of reactant turned round: 0.002 moles of sites at a proportion of 0.1
        // mean 0.02. A site total at the 1e-25 floor counts as none and gives 0 grams.
        s->charge[static_cast<std::size_t>(c.charge)].grams =
            sites > absent_total ? sites / c.phase_proportion : 0.0;
      }
    }
  }
  return 1;
}

}  // namespace kaldera
