/*
 * Finds, sorts, copies, duplicates and releases the entity records held in the engine's tables,
 * carries out queued COPY requests, and answers whether an entity of a given keyword and number
 * exists. Most lookups end in one binary search by user number, so whatever adds a record must
 * leave its table in ascending order; inverse definitions are scanned instead. A duplicate looks
 * up its source, fills a record through the copy function of that kind and stores it under the new
 * number. COPY requests are queued first and later run kind by kind through those duplicates.
 * Release functions empty a record's contents, and the tables own the records themselves.
 */
#include "geochem/core/entity_ops.h"

#include <algorithm>

#include "geochem/core/engine.h"
#include "geochem/core/keywords.h"
#include "geochem/core/messages.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Swapping with an empty temporary hands the old storage to that temporary, which frees it at the
// end of the statement. A plain clear() would empty the container but keep its capacity allocated.
template <class V>
void release(V& v) {
  V().swap(v);
}

void release(std::string& s) {
  std::string().swap(s);
}

// Halves the range lo..hi until the number is hit or the range is empty. With numbers 1, 3, 5, 9,
// looking for 5 tries index 1 (3, too low, lo becomes 2), then index 2, which matches. Looking for
// 4 goes on to hi = 1 below lo = 2 and misses. The table must be sorted and hold no null entries,
// since each probe is dereferenced. If several records share a number, the one returned is
// whichever a probe meets first.
template <class T>
T* binary_find(std::vector<std::unique_ptr<T>>& table, int user_number, int* index) {
  int lo = 0;
  // The signed type matters: an empty table gives hi = -1, so the loop is skipped and the search
  // reports a miss.
  int hi = static_cast<int>(table.size()) - 1;
  while (lo <= hi) {
    // Adding half the distance to lo keeps the sum within int, which lo + hi might exceed.
    const int mid = lo + (hi - lo) / 2;
    const int n = table[static_cast<std::size_t>(mid)]->user_number;
    if (n == user_number) {
      if (index != nullptr) *index = mid;
      return table[static_cast<std::size_t>(mid)].get();
    }
    if (n < user_number) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // A miss overwrites the caller's index with -999, which can never be a valid position.
  if (index != nullptr) *index = -999;
  return nullptr;
}

// set_absent: whether a miss writes -999 into index. The entity tables are kept sorted
// by user number (records are inserted at their place), so the search is a binary one:
// the reaction pass looks entities up for every cell.
template <class T>
T* linear_search(std::vector<std::unique_ptr<T>>& table, int user_number, int* index,
                 bool set_absent) {
  // The search writes to a local index first, so that a miss can leave the caller's index
  // untouched when set_absent is false.
  int at = -999;
  T* found = binary_find(table, user_number, &at);
  if (found != nullptr) {
    if (index != nullptr) *index = at;
    return found;
  }
  if (set_absent && index != nullptr) *index = -999;
  return nullptr;
}

// The inverse definitions are kept in the order read.
template <class T>
T* scan_table(std::vector<std::unique_ptr<T>>& table, int user_number, int* index) {
  // Returns the first record with the number and, unlike the binary search, tolerates null
  // entries. On a miss the caller's index keeps its earlier value.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] && table[i]->user_number == user_number) {
      if (index != nullptr) *index = static_cast<int>(i);
      return table[i].get();
    }
  }
  return nullptr;
}

// Puts a table in ascending order of user number, as the binary search requires. The check costs
// one pass, so calling this on an ordered table is cheap. Entries must not be null, and std::sort
// does not promise to keep records of equal number in their earlier order.
template <class T>
int sort_table(std::vector<std::unique_ptr<T>>& table) {
  const auto by_number = [](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
    return a->user_number < b->user_number;
  };
  // A table in order is the rule: records are inserted at their place.
  if (!std::is_sorted(table.begin(), table.end(), by_number))
    std::sort(table.begin(), table.end(), by_number);
  return 1;
}

// Builds the message from the kind's name and the number, for example "Mix 4 not found."
void report_not_found(Engine& e, const char* kind, int user_number) {
  report_error(e, korva::cformat("%s %d not found.", kind, user_number), 0);
}


// The steps shared by every duplicate except the solution's.
template <class T, class Copy>
int duplicate_in_table(Engine& e, std::vector<std::unique_ptr<T>>& table, int n_old, int n_new,
                       const char* kind, Copy copy) {
  // Copying a record onto itself counts as success, even when no record has that number. It also
  // guarantees that source and destination are different records in the copies below.
  if (n_old == n_new) return 1;
  int i_old = -999;
  T* source = binary_find(table, n_old, &i_old);
  if (source == nullptr) {
    report_not_found(e, kind, n_old);
    // The miss is reported and also added to the input error count; the table stays unchanged.
    e.messages.input_error_count++;
    return 0;
  }
  // A record of the new number is copied onto in its storage.
  if (T* existing = binary_find(table, n_new, nullptr); existing != nullptr) {
    copy(e, source, existing, n_new);
    return 1;
  }
  // The new record is filled completely before it enters the table, so the table never holds a
  // half-made entry.
  auto record = std::make_unique<T>();
  copy(e, source, record.get(), n_new);
  store_by_user_number(table, std::move(record));
  return 1;
}

}  // namespace

// Returns the format filled in with the current simulation number, and formats again only when
// that number has changed. Entries are matched by the address of the format, not by its
// characters, so callers should pass a string literal that outlives the table. The reference
// points into a growing vector: a later call with a new format may move the text, so copy it at
// once, as the copy functions do.
const std::string& simulation_description(Engine& e, const char* format) {
  const int sim = e.settings.simulation;
  for (EntityTables::simulation_text& t : e.entities.simulation_texts) {
    if (t.format != format) continue;
    if (t.simulation != sim) {
      t.simulation = sim;
      t.text = korva::cformat(format, sim);
    }
    return t.text;
  }
  e.entities.simulation_texts.push_back({format, sim, korva::cformat(format, sim)});
  return e.entities.simulation_texts.back().text;
}

// ---- binary finds ----

solution* find_solution(Engine& e, int user_number, int* index, int print) {
  solution* s = binary_find(e.entities.solutions, user_number, index);
  // Only print == 1 reports a miss; callers that merely test for existence pass 0.
  if (s == nullptr && print == 1) report_not_found(e, "Solution", user_number);
  return s;
}
// This and the finds below return a pointer to the table's own record, or null with -999 in index.
// A null index is accepted. The index holds only until the table is next changed.
pp_assemblage* find_pp_assemblage(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.pp_assemblages, user_number, index);
}
exchange* find_exchange(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.exchangers, user_number, index);
}
surface* find_surface(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.surfaces, user_number, index);
}
gas_phase* find_gas_phase(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.gas_phases, user_number, index);
}
kinetics* find_kinetics(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.kinetics_list, user_number, index);
}
s_s_assemblage* find_s_s_assemblage(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.s_s_assemblages, user_number, index);
}
mix* find_mix(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.mixes, user_number, index);
}
irrev* find_irreversible_reaction(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.irrevs, user_number, index);
}
temperature* find_temperature(Engine& e, int user_number, int* index) {
  return binary_find(e.entities.temperatures, user_number, index);
}

// ---- linear searches ----

pp_assemblage* search_pp_assemblage(Engine& e, int user_number, int* index) {
  // A miss leaves index as the caller set it, so test the returned pointer and not the index. The
  // gas phase and solid solution searches behave the same way.
  return linear_search(e.entities.pp_assemblages, user_number, index, false);
}
// Here a miss does write -999 into index, and print == 1 also reports it. The surface, kinetics
// and mix searches follow the same rule.
exchange* search_exchange(Engine& e, int user_number, int* index, int print) {
  exchange* x = linear_search(e.entities.exchangers, user_number, index, true);
  if (x == nullptr && print == 1) report_not_found(e, "Exchange", user_number);
  return x;
}
surface* search_surface(Engine& e, int user_number, int* index, int print) {
  surface* s = linear_search(e.entities.surfaces, user_number, index, true);
  if (s == nullptr && print == 1) report_not_found(e, "Surface", user_number);
  return s;
}
gas_phase* search_gas_phase(Engine& e, int user_number, int* index) {
  return linear_search(e.entities.gas_phases, user_number, index, false);
}
kinetics* search_kinetics(Engine& e, int user_number, int* index, int print) {
  kinetics* k = linear_search(e.entities.kinetics_list, user_number, index, true);
  if (k == nullptr && print == 1) report_not_found(e, "Kinetics", user_number);
  return k;
}
s_s_assemblage* search_s_s_assemblage(Engine& e, int user_number, int* index) {
  return linear_search(e.entities.s_s_assemblages, user_number, index, false);
}
mix* search_mix(Engine& e, int user_number, int* index, int print) {
  mix* m = linear_search(e.entities.mixes, user_number, index, true);
  if (m == nullptr && print == 1) report_not_found(e, "Mix", user_number);
  return m;
}
// Like the temperature search, this sets index to -999 on a miss but never prints a message.
irrev* search_irreversible_reaction(Engine& e, int user_number, int* index) {
  return linear_search(e.entities.irrevs, user_number, index, true);
}
temperature* search_temperature(Engine& e, int user_number, int* index) {
  return linear_search(e.entities.temperatures, user_number, index, true);
}
// Inverse definitions are not sorted by number, so they need the sequential scan; a binary search
// could pass over an existing one.
inverse* search_inverse(Engine& e, int user_number, int* index) {
  return scan_table(e.entities.inverses, user_number, index);
}

// ---- sorts ----

int sort_solutions(Engine& e) {
  return sort_table(e.entities.solutions);
}
int sort_pp_assemblages(Engine& e) {
  return sort_table(e.entities.pp_assemblages);
}
int sort_exchanges(Engine& e) {
  return sort_table(e.entities.exchangers);
}
int sort_surfaces(Engine& e) {
  return sort_table(e.entities.surfaces);
}
int sort_gas_phases(Engine& e) {
  return sort_table(e.entities.gas_phases);
}
int sort_kinetics(Engine& e) {
  return sort_table(e.entities.kinetics_list);
}
int sort_s_s_assemblages(Engine& e) {
  return sort_table(e.entities.s_s_assemblages);
}
int sort_mixes(Engine& e) {
  return sort_table(e.entities.mixes);
}
// Irreversible reactions are found by binary search, so they are kept sorted too.
int sort_irreversible_reactions(Engine& e) {
  return sort_table(e.entities.irrevs);
}
int sort_temperatures(Engine& e) {
  return sort_table(e.entities.temperatures);
}

// ---- copies ----

std::unique_ptr<solution> copy_solution(Engine&, const solution* source, int user_number_new) {
  // A null source gives a null result. Otherwise the whole record is duplicated, description
  // included, and only the two user numbers change; the other kinds of entity get a new
  // description when copied.
  if (source == nullptr) return nullptr;
  auto s = std::make_unique<solution>(*source);
  s->user_number = user_number_new;
  s->user_number_end = user_number_new;
  return s;
}

// The copy functions from here on fill a record that the caller supplies. Assigning the whole
// record lets the destination reuse storage it already has, and fields added to the struct later
// are carried along without a change here. The fields that must differ are then overwritten, so
// they have to come after the assignment. A null source or destination returns 0 and changes
// nothing.
int copy_pp_assemblage(Engine& e, const pp_assemblage* source, pp_assemblage* dest,
                       int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  // Both ends of the number range take the new number, so a source defined for a range such as 1-5
  // yields a record for one number only.
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "Pp_Assemblage defined in simulation %d.");
  return 1;
}

int copy_exchange(Engine& e, const exchange* source, exchange* dest, int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "Exchanger defined in simulation %d.");
  // The copy drops the source's tie to a solution: the equilibration flag is cleared and the
  // solution number replaced. The component amounts copied above are kept.
  dest->solution_equilibria = 0;
  dest->n_solution = -2;
  return 1;
}

int copy_surface(Engine& e, const surface* source, surface* dest, int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "Surface defined in simulation %d.");
  // As with exchangers, the copy is not tied to the solution of its source.
  dest->solution_equilibria = 0;
  dest->n_solution = -10;
  // Types 2 and 3 keep their charge records, with only the working terms g emptied. For other
  // types, such as 1 (no_edl), the charge list is dropped altogether.
  if (source->type == 2 || source->type == 3) {
    // The diffuse-layer working terms stay with the source (the copy keeps their storage).
    for (surface_charge_data& c : dest->charge) {
      c.g.clear();
      c.count_g = 0;
    }
  } else {
    dest->charge.clear();
  }
  return 1;
}

int copy_gas_phase(Engine& e, const gas_phase* source, gas_phase* dest, int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "Gas defined in simulation %d.");
  // Gas phase and solid solution copies are marked as not newly defined, whatever the source says.
  // Copies of pure phases, exchangers and surfaces keep the source's flag.
  dest->new_definition = 0;
  return 1;
}

// The step list is resized from count_steps after the copy. A count of 3 gives three values; a
// count of -4, one total time in four equal steps, gives max(-4, 1) = 1 value; a count of 0 also
// gives one. Values that had to be added are 0.0.
int copy_kinetics(Engine& e, const kinetics* source, kinetics* dest, int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "Kinetics defined in simulation %d.");
  // Always a step list of its own, at least one value long.
  dest->steps.resize(static_cast<std::size_t>(std::max(source->count_steps, 1)), 0.0);
  return 1;
}

int copy_s_s_assemblage(Engine& e, const s_s_assemblage* source, s_s_assemblage* dest,
                        int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "S_S_Assemblage defined in simulation %d.");
  dest->new_definition = 0;
  return 1;
}

int copy_mix(Engine& e, const mix* source, mix* dest, int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "Mix defined in simulation %d.");
  return 1;
}

// With count_steps = -4 only the first stored amount is kept, or 0.0 if there was none. With a
// zero or positive count the step list is copied as it stands.
int copy_irreversible_reaction(Engine& e, const irrev* source, irrev* dest, int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "Irreversible reaction defined in simulation %d.");
  // A negative count stores one amount reacted in -n steps.
  if (source->count_steps < 0) dest->steps.resize(1, 0.0);
  return 1;
}

// With count_t = -5 exactly two temperatures are kept, the ends of the interpolation; a missing
// one becomes 0.0. With a zero or positive count the list is copied unchanged.
int copy_temperature(Engine& e, const temperature* source, temperature* dest, int user_number_new) {
  if (source == nullptr || dest == nullptr) return 0;
  *dest = *source;
  dest->user_number = user_number_new;
  dest->user_number_end = user_number_new;
  dest->description = simulation_description(e, "Temperature defined in simulation %d.");
  // A negative count stores the two end temperatures.
  if (source->count_t < 0) dest->t.resize(2, 0.0);
  return 1;
}

// ---- duplicates ----

int duplicate_solution(Engine& e, int n_old, int n_new) {
  if (n_old == n_new) return 1;
  int i_old = -999;
  solution* source = find_solution(e, n_old, &i_old, 1);
  if (source == nullptr) {
    input_error(e, korva::cformat("Solution %d not found.", n_old), 1);
    return 0;
  }
  // The copy is complete before the table changes, so the source is read while its place is still
  // certain.
  std::unique_ptr<solution> copy = copy_solution(e, source, n_new);
  int i_new = -999;
  if (find_solution(e, n_new, &i_new, 0) != nullptr) {
    // Replacing the entry destroys the old solution of that number, so pointers to it become
    // invalid. The other kinds are overwritten in place and keep their address.
    e.entities.solutions[static_cast<std::size_t>(i_new)] = std::move(copy);
    return 1;
  }
  auto& table = e.entities.solutions;
  // This must be worked out before the append, because afterwards back() is the new record itself.
  // With solutions 1, 5, 9, a new number 3 is below 9 and calls for a sort, while 12 may simply
  // stay at the end.
  const bool out_of_order = !table.empty() && n_new < table.back()->user_number;
  solution_table_append(e, std::move(copy));
  if (out_of_order) sort_solutions(e);
  return 1;
}

int duplicate_pp_assemblage(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.pp_assemblages, n_old, n_new, "Pp_Assemblage",
                            copy_pp_assemblage);
}
int duplicate_exchange(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.exchangers, n_old, n_new, "Exchange", copy_exchange);
}
int duplicate_surface(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.surfaces, n_old, n_new, "Surface", copy_surface);
}
int duplicate_gas_phase(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.gas_phases, n_old, n_new, "Gas_Phase", copy_gas_phase);
}
int duplicate_kinetics(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.kinetics_list, n_old, n_new, "Kinetics", copy_kinetics);
}
int duplicate_s_s_assemblage(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.s_s_assemblages, n_old, n_new, "S_S_Assemblage",
                            copy_s_s_assemblage);
}
int duplicate_mix(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.mixes, n_old, n_new, "Mix", copy_mix);
}
int duplicate_irreversible_reaction(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.irrevs, n_old, n_new, "Irreversible reaction",
                            copy_irreversible_reaction);
}
int duplicate_temperature(Engine& e, int n_old, int n_new) {
  return duplicate_in_table(e, e.entities.temperatures, n_old, n_new, "Temperature",
                            copy_temperature);
}

// ---- release ----

int free_solution(Engine&, std::unique_ptr<solution>& s) {
  if (!s) return 1;
  // The redox list goes through its own release function, which needs the record to be alive, so
  // it comes before the reset. This function destroys the record itself and leaves the caller's
  // pointer null; a pointer that is already null counts as success.
  free_redox_list(s->redox_list);
  s.reset();
  return 1;
}

// This and the release functions below free only the texts and lists inside the record. The record
// remains with its owner and its plain numbers stay as they were. A null pointer returns 0, unlike
// the solution's release.
int free_pp_assemblage(Engine&, pp_assemblage* p) {
  if (p == nullptr) return 0;
  release(p->description);
  release(p->next_elt);
  release(p->pure_phases);
  return 1;
}

int free_exchange(Engine&, exchange* x) {
  if (x == nullptr) return 0;
  release(x->description);
  release(x->components);
  return 1;
}

int free_surface(Engine&, surface* s) {
  if (s == nullptr) return 0;
  release(s->description);
  release(s->components);
  // Destroying the charge records frees their nested lists too, including the diffuse-layer terms.
  release(s->charge);
  return 1;
}

int free_gas_phase(Engine&, gas_phase* g) {
  if (g == nullptr) return 0;
  release(g->description);
  release(g->components);
  return 1;
}

int free_kinetics(Engine&, kinetics* k) {
  if (k == nullptr) return 0;
  // Each reactant's formula and parameter lists go with it, so they need no release of their own.
  release(k->reactants);
  release(k->description);
  release(k->steps);
  release(k->totals);
  return 1;
}

int free_s_s_assemblage(Engine&, s_s_assemblage* s) {
  if (s == nullptr) return 0;
  release(s->description);
  release(s->solid_solutions);
  return 1;
}

int free_mix(Engine&, mix* m) {
  if (m == nullptr) return 0;
  release(m->description);
  release(m->comps);
  return 1;
}

int free_irreversible_reaction(Engine&, irrev* r) {
  if (r == nullptr) return 0;
  release(r->description);
  release(r->list);
  release(r->elts);
  release(r->steps);
  return 1;
}

int free_temperature(Engine&, temperature* t) {
  if (t == nullptr) return 0;
  release(t->description);
  release(t->t);
  return 1;
}

int free_inverse(Engine&, inverse* inv) {
  if (inv == nullptr) return 0;
  release(inv->description);
  release(inv->uncertainties);
  release(inv->ph_uncertainties);
  release(inv->solns);
  release(inv->force_solns);
  release(inv->elts);
  release(inv->phases);
  release(inv->isotopes);
  release(inv->i_u);
  release(inv->netpath_names);
  release(inv->netpath);
  release(inv->pat);
  return 1;
}

// Later definitions move down one place, so an index obtained earlier from search_inverse may
// afterwards name a different definition.
int delete_inverse(Engine& e, int index) {
  auto& table = e.entities.inverses;
  // An index outside the table would move records that do not exist.
  if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return 0;
  free_inverse(e, table[static_cast<std::size_t>(index)].get());
  table.erase(table.begin() + index);
  return 1;
}

// Adds one request, to copy source to every number from start to end. The three arrays run in
// parallel and must keep equal lengths. The eleventh request on a list of capacity 10 doubles it
// to 20; a capacity of 0 grows to 1.
int copy_request_append(Engine&, copy_request_list& list, int source, int start, int end) {
  if (list.n_count >= list.capacity) {
    list.capacity = std::max(2 * list.n_count, 1);
    list.source.resize(static_cast<std::size_t>(list.capacity), 0);
    list.start.resize(static_cast<std::size_t>(list.capacity), 0);
    list.end.resize(static_cast<std::size_t>(list.capacity), 0);
  }
  const auto i = static_cast<std::size_t>(list.n_count);
  // The capacity is only a number and starts at 10 while the arrays may still be empty. The first
  // append then finds size 0 for index 0 and lengthens each array to 1 before writing.
  if (list.source.size() <= i) {
    list.source.resize(i + 1, 0);
    list.start.resize(i + 1, 0);
    list.end.resize(i + 1, 0);
  }
  list.source[i] = source;
  list.start[i] = start;
  list.end[i] = end;
  list.n_count++;
  return 1;
}

// Runs the queued requests in the order of copy_kind and, within a kind, in the order they were
// added. A request can therefore use a record made by an earlier one: 1 to 2 followed by 2 to 3
// works even if 2 did not exist before.
int carry_out_copy_requests(Engine& e) {
  // What the loop needs for one kind: the warning for a missing source, a test for the source and
  // the function that copies it.
  struct Kind {
    const char* missing;
    bool (*exists)(Engine&, int);
    int (*duplicate)(Engine&, int, int);
  };
  // The rows are indexed by copy_kind, so their order must match that enum. A swapped row would
  // apply one kind's requests to another kind's table.
  static const Kind kinds[copy_kind_count] = {
      {"SOLUTION to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_solution(x, n, &i, 0) != nullptr;
       },
       duplicate_solution},
      {"EQUILIBRIUM_PHASES to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_pp_assemblage(x, n, &i) != nullptr;
       },
       duplicate_pp_assemblage},
      {"REACTION to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_irreversible_reaction(x, n, &i) != nullptr;
       },
       duplicate_irreversible_reaction},
      {"MIX to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_mix(x, n, &i) != nullptr;
       },
       duplicate_mix},
      {"EXCHANGE to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_exchange(x, n, &i) != nullptr;
       },
       duplicate_exchange},
      {"SURFACE to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_surface(x, n, &i) != nullptr;
       },
       duplicate_surface},
      {"TEMPERATURE to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_temperature(x, n, &i) != nullptr;
       },
       duplicate_temperature},
      {"GAS_PHASE to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_gas_phase(x, n, &i) != nullptr;
       },
       duplicate_gas_phase},
      {"KINETICS to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_kinetics(x, n, &i) != nullptr;
       },
       duplicate_kinetics},
      {"SOLID_SOLUTIONS to copy not found.",
       [](Engine& x, int n) {
         int i = 0;
         return find_s_s_assemblage(x, n, &i) != nullptr;
       },
       duplicate_s_s_assemblage},
  };
  for (int k = 0; k < copy_kind_count; ++k) {
    copy_request_list& list = e.entities.copy_requests[k];
    for (int r = 0; r < list.n_count; ++r) {
      const auto i = static_cast<std::size_t>(r);
      const int source = list.source[i];
      // Testing the source first turns a missing one into a single warning for the whole range,
      // and the remaining requests still run. Without the test, each target number would raise an
      // error from the duplicate function.
      if (!kinds[k].exists(e, source)) {
        report_warning(e, kinds[k].missing);
        continue;
      }
      // Both ends are included and the source's own number is passed over: copying 2 to 1-3 writes
      // 1 and 3. A range whose end is below its start copies nothing.
      for (int n = list.start[i]; n <= list.end[i]; ++n) {
        if (n == source) continue;
        kinds[k].duplicate(e, source, n);
      }
    }
    // Resetting the count empties the queue, so no request is carried out twice; the arrays keep
    // their storage for the next ones.
    list.n_count = 0;
  }
  e.keywords.changed.copy = 0;
  return 1;
}

// ---- entity query ----

namespace {

const char* const exists_warning =
    "EXISTS expecting keyword solution, mix, kinetics, reaction, reaction_temperature, "
    "equilibrium_phases, exchange, surface, gas_phase, or solid_solutions.";

// Kind of a keyword number; entity_none for keywords that name no kind.
int kind_of_keyword(int keyword) {
  // The case labels are keyword numbers as find_keyword leaves them in the line reader, so they
  // have to change together with the keyword table. Several keywords may lead to one kind: 6 and
  // 26 to 29 all give entity_pure_phase.
  switch (keyword) {
    case 4:
      return entity_solution;
    case 7:
      return entity_reaction;
    case 13:
      return entity_exchange;
    case 16:
      return entity_surface;
    case 19:
      return entity_gas_phase;
    case 6:
    case 26:
    case 27:
    case 28:
    case 29:
      return entity_pure_phase;
    case 40:
    case 41:
      return entity_ss_phase;
    case 33:
      return entity_kinetics;
    case 8:
      return entity_mix;
    case 17:
      return entity_temperature;
    default:
      return entity_none;
  }
}

}  // namespace

int keyword_to_entity_type(Engine& e, const std::string& text) {
  // The line reader's current keyword is read only after find_keyword has returned 1. Otherwise -1
  // is used, which matches no case and ends in the warning.
  const int keyword = find_keyword(e, text) == 1 ? e.line_reader.current_keyword : -1;
  const int kind = kind_of_keyword(keyword);
  if (kind != entity_none) return kind;
  // RATES and SOLUTION_SPREAD name nothing to look up, without complaint.
  if (keyword == 36 || keyword == 37 || keyword == 42 || keyword == 43) return entity_none;
  report_warning(e, exists_warning);
  return entity_none;
}

// Returns 1 if the entity exists, 0 if it does not, and 2 with a warning if the text names no kind
// that can be looked up. A caller must not treat the result as a plain truth value, since 2 is
// also nonzero.
int entity_exists(Engine& e, const std::string& text, int user_number) {
  const int keyword = find_keyword(e, text) == 1 ? e.line_reader.current_keyword : -1;
  int index = -999;
  switch (kind_of_keyword(keyword)) {
    case entity_solution:
      // The last argument 0 keeps the lookup silent, because a missing solution is an ordinary
      // answer here and not an error.
      return find_solution(e, user_number, &index, 0) != nullptr ? 1 : 0;
    case entity_reaction:
      return find_irreversible_reaction(e, user_number, &index) != nullptr ? 1 : 0;
    case entity_exchange:
      return find_exchange(e, user_number, &index) != nullptr ? 1 : 0;
    case entity_surface:
      return find_surface(e, user_number, &index) != nullptr ? 1 : 0;
    case entity_gas_phase:
      return find_gas_phase(e, user_number, &index) != nullptr ? 1 : 0;
    case entity_pure_phase:
      return find_pp_assemblage(e, user_number, &index) != nullptr ? 1 : 0;
    case entity_ss_phase:
      return find_s_s_assemblage(e, user_number, &index) != nullptr ? 1 : 0;
    case entity_kinetics:
      return find_kinetics(e, user_number, &index) != nullptr ? 1 : 0;
    case entity_mix:
      return find_mix(e, user_number, &index) != nullptr ? 1 : 0;
    case entity_temperature:
      return find_temperature(e, user_number, &index) != nullptr ? 1 : 0;
    default:
      break;
  }
  // Keywords without a kind all arrive here, including 36, 37, 42 and 43, which
  // keyword_to_entity_type accepts without a warning.
  report_warning(e, exists_warning);
  return 2;
}

}  // namespace kaldera
