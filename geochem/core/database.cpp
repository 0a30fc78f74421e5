/*
 * Stores and finds the named records of the chemical database: species, phases, elements, log K
 * entries, master species and reactions, with the orders they are sorted in. The store functions
 * look a name up in a hash table, then append a record to the owning vector or return or refill
 * the one found, so pointers to records stay good. Phases and masters are searched by bisection,
 * which works only after the matching sort function has run on the filled table. Reactions and
 * redox lists are closed by an entry with a null species or name, and the functions that walk or
 * extend them rely on that end marker.
 */
#include "geochem/core/database.h"

#include <algorithm>

#include "geochem/core/engine.h"
#include "geochem/core/formula_parser.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// The tables grow as space does; the vectors hold the records, the capacities are kept
// for the growth rule only.
void grow_capacity(int& capacity, int count) {
  // The count already includes the new record, so the capacity grows as soon as the table is full:
  // with a capacity of 100, the 100th record raises it.
  if (count >= capacity) capacity = space_capacity(capacity, count);
}

// The vector holds pointers, so the address returned here survives later growth and sorting of the
// table; the hash tables and other records keep such addresses.
template <class T>
T* append_record(std::vector<std::unique_ptr<T>>& table, int& capacity) {
  table.push_back(std::make_unique<T>());
  grow_capacity(capacity, static_cast<int>(table.size()));
  return table.back().get();
}

// Lets a store function be the first call on an engine. The lookup functions do not do this and
// answer null while their table is absent.
void ensure_tables(Engine& e) {
  if (!e.db.species_hash || !e.db.phase_hash || !e.db.element_hash || !e.db.logk_hash)
    init_database_tables(e);
}

// A missing master, element or name gives an empty view, so the comparisons built on it need no
// null checks of their own.
std::string_view element_name_of(const master* m) {
  if (m == nullptr || m->elt == nullptr || m->elt->name == nullptr) return std::string_view();
  return *m->elt->name;
}

// A species that is master of a valence state is ordered under that state; the primary master
// counts only when there is no secondary one.
std::string_view model_element_name(const species* s) {
  const master* m = s->secondary != nullptr ? s->secondary : s->primary;
  return element_name_of(m);
}

}  // namespace

// Creates only the tables that are missing, so a repeated call keeps the entries already stored. A
// table that cannot be created ends the call with bad_alloc.
int init_database_tables(Engine& e) {
  DatabaseTables& db = e.db;
  if (!db.logk_hash && hash_create(500, db.logk_hash) != 1) throw std::bad_alloc();
  if (!db.element_hash && hash_create(50, db.element_hash) != 1) throw std::bad_alloc();
  if (!db.species_hash && hash_create(500, db.species_hash) != 1) throw std::bad_alloc();
  if (!db.phase_hash && hash_create(500, db.phase_hash) != 1) throw std::bad_alloc();
  return 1;
}

// ---------------------------------------------------------------- stores

species* species_store(Engine& e, std::string_view name, double charge, int replace) {
  ensure_tables(e);
  species* s = nullptr;
  if (hash_entry<species>* found = hash_search(*e.db.species_hash, name, nullptr, 0)) {
    s = found->data;
    // Without replace the existing record comes back untouched and the charge passed in is
    // ignored.
    if (replace == 0) return s;
    // Redefinition empties the record in place instead of making a new one: reactions and masters
    // that point at this species then see the new definition.
    free_species(s);
    *s = species{};
  } else {
    s = append_record(e.db.species_list, e.db.max_species);
  }
  // The reset above also cleared the name, so it is set again for new and reused records alike,
  // before it serves as the hash key.
  s->name = string_intern(e, name);
  s->charge = charge;
  if (hash_search(*e.db.species_hash, *s->name, s, 1) == nullptr)
    report_error(e, "Hash table error in species_store.", 0);
  return s;
}

// Phases are keyed in lower case but keep the spelling of the latest definition: storing Calcite
// and then CALCITE leaves one record, named CALCITE. There is no replace flag, so a phase already
// present is always emptied and must be filled again by the caller. A new phase goes to the end of
// the table, which breaks the order find_phase needs until sort_phase_table runs.
phase* phase_store(Engine& e, std::string_view name) {
  ensure_tables(e);
  const std::string* key = string_intern(e, to_lower(name));
  if (hash_entry<phase>* found = hash_search(*e.db.phase_hash, *key, nullptr, 0)) {
    phase* p = found->data;
    free_phase(p);
    *p = phase{};
    p->name = string_intern(e, name);
    return p;
  }
  phase* p = append_record(e.db.phases, e.db.max_phases);
  p->name = string_intern(e, name);
  if (hash_search(*e.db.phase_hash, *key, p, 1) == nullptr)
    report_error(e, "Hash table error in phase_store.", 0);
  return p;
}

// An element already present is returned with its contents intact. The name is looked up as
// written, without the lower-casing used for phases and log K entries.
element* element_store(Engine& e, std::string_view name) {
  ensure_tables(e);
  if (hash_entry<element>* found = hash_search(*e.db.element_hash, name, nullptr, 0))
    return found->data;
  element* elt = append_record(e.db.elements, e.db.max_elements);
  elt->name = string_intern(e, name);
  if (hash_search(*e.db.element_hash, *elt->name, elt, 1) == nullptr)
    report_error(e, "Hash table error in element_store.", 0);
  return elt;
}

// Lower-cases the caller's own string, which is why name is a non-const reference. With replace 0
// an existing entry is returned as it is, otherwise it is reset at the same address.
logk* logk_store(Engine& e, std::string& name, int replace) {
  ensure_tables(e);
  lowercase_in_place(name);
  logk* k = nullptr;
  if (hash_entry<logk>* found = hash_search(*e.db.logk_hash, name, nullptr, 0)) {
    k = found->data;
    if (replace == 0) return k;
    *k = logk{};
  } else {
    k = append_record(e.db.logks, e.db.max_logk);
  }
  k->name = string_intern(e, name);
  if (hash_search(*e.db.logk_hash, *k->name, k, 1) == nullptr)
    report_error(e, "Hash table error in logk_store.", 0);
  return k;
}

// Unlike species_store with replace 0, this never creates a record, so null tells the caller that
// the species is not defined.
species* lookup_species(Engine& e, std::string_view name) {
  if (!e.db.species_hash) return nullptr;
  hash_entry<species>* found = hash_search(*e.db.species_hash, name, nullptr, 0);
  return found != nullptr ? found->data : nullptr;
}

// The caller's string is lower-cased even when nothing is found, matching the keys logk_store
// enters.
logk* lookup_logk(Engine& e, std::string& name) {
  lowercase_in_place(name);
  if (!e.db.logk_hash) return nullptr;
  hash_entry<logk>* found = hash_search(*e.db.logk_hash, name, nullptr, 0);
  return found != nullptr ? found->data : nullptr;
}

// Keeps a copy of the coefficients as they stand now, so later changes to log_k leave
// log_k_original alone.
int logk_save_coefficients(logk* k) {
  for (int i = 0; i < log_k_count; ++i) k->log_k_original[i] = k->log_k[i];
  return 1;
}

// Bisection over the phase table, valid only while the table is in compare_phases order. A miss
// sets index to -1 and is reported only when print is 1.
phase* find_phase(Engine& e, std::string_view name, int* index, int print) {
  const auto& table = e.db.phases;
  int lo = 0;
  // An empty table gives hi = -1 and the loop is skipped. With five phases the first probe is
  // index 2, then 0 or 3.
  int hi = static_cast<int>(table.size()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = compare_phase_name(name, table[static_cast<std::size_t>(mid)].get());
    if (c == 0) {
      if (index != nullptr) *index = mid;
      return table[static_cast<std::size_t>(mid)].get();
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  if (index != nullptr) *index = -1;
  if (print == 1) report_error(e, "Could not find phase in list, " + std::string(name) + ".", 0);
  return nullptr;
}

// Drops the lists and reactions the species owns but not the record itself: name, charge and the
// other plain fields stay until the caller resets them.
int free_species(species* s) {
  if (s == nullptr) return 0;
  s->elements.clear();
  s->mole_balance_elements.clear();
  s->total_elements.clear();
  s->added_expressions.clear();
  free_reaction(s->rxn);
  free_reaction(s->rxn_secondary);
  free_reaction(s->model_reaction);
  s->diffuse_layer.clear();
  return 1;
}

int free_phase(phase* p) {
  if (p == nullptr) return 0;
  p->elements.clear();
  p->secondary_elements.clear();
  free_reaction(p->rxn);
  free_reaction(p->rxn_secondary);
  free_reaction(p->model_reaction);
  p->added_expressions.clear();
  return 1;
}

// ---------------------------------------------------------------- master species

std::unique_ptr<master> new_master() {
  return std::make_unique<master>();
}

// Bisection by element name, ignoring case; needs the order made by sort_master_table.
master* find_master(Engine& e, std::string_view name) {
  const auto& table = e.db.masters;
  int lo = 0;
  int hi = static_cast<int>(table.size()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = compare_master_names(name, table[static_cast<std::size_t>(mid)].get());
    if (c == 0) return table[static_cast<std::size_t>(mid)].get();
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// A linear scan that matches the exact spelling and works on an unsorted table, unlike
// find_master. A miss sets index to -999, not the -1 of find_phase.
master* search_master(Engine& e, std::string_view name, int* index) {
  const auto& table = e.db.masters;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (element_name_of(table[i].get()) == name) {
      if (index != nullptr) *index = static_cast<int>(i);
      return table[i].get();
    }
  }
  if (index != nullptr) *index = -999;
  return nullptr;
}

// Only the element name that get_elt reads from the start of the formula decides the result. A
// miss is counted as an input error and null is returned, so the caller has to check.
master* find_primary_master(Engine& e, std::string_view formula) {
  cursor c{formula, 0};
  std::string name;
  int length = 0;
  get_elt(e, c, name, &length);
  master* m = find_master(e, name);
  if (m == nullptr) {
    input_error(e, "Could not find primary master species for " + std::string(formula) + ".");
  }
  return m;
}

int delete_master(Engine& e, std::string_view name) {
  auto& table = e.db.masters;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (element_name_of(table[i].get()) != name) continue;
    // Elements and species may still point at it: keep the record until release.
    e.db.retired_masters.push_back(std::move(table[i]));
    // The slot is already empty after the move. Erasing it closes the gap and keeps the others in
    // order, so find_master still works without a new sort.
    table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
    return 1;
  }
  return 0;
}

// Builds the name of a surface's potential master from the plane: for a surface Hfo, plane 7 looks
// up Hfo_psi, plane 8 Hfo_psib and plane 9 Hfo_psid.
master* surface_get_psi_master(Engine& e, const std::string* name, int plane) {
  if (name == nullptr) return nullptr;
  std::string psi = *name + "_psi";
  switch (plane) {
    case 7:
      break;
    case 8:
      psi += "b";
      break;
    case 9:
      psi += "d";
      break;
    default:
      report_error(e, "Unknown plane for surface_get_psi_master", 1);
      return nullptr;
  }
  return find_master(e, psi);
}

// ---------------------------------------------------------------- reactions

std::unique_ptr<reaction> new_reaction(int count) {
  // The tokens start with a null species, so count must include one for the end marker; a negative
  // count gives an empty list.
  auto r = std::make_unique<reaction>();
  r->token.resize(static_cast<std::size_t>(count > 0 ? count : 0));
  return r;
}

// The copy owns its tokens and coefficients but points at the same species records.
std::unique_ptr<reaction> duplicate_reaction(const reaction* r) {
  if (r == nullptr) return nullptr;
  auto copy = std::make_unique<reaction>();
  copy_reaction_into(*copy, *r);
  return copy;
}

int free_reaction(std::unique_ptr<reaction>& r) {
  if (!r) return 0;
  r.reset();
  return 1;
}

// Token 0 is the species being defined, so the search starts at 1 and stops at the end marker. The
// first match wins, and 0.0 also means that the name does not occur.
double find_reaction_coef(const reaction* r, std::string_view name) {
  if (r == nullptr) return 0.0;
  for (std::size_t i = 1; i < r->token.size() && r->token[i].s != nullptr; ++i)
    if (r->token[i].s->name != nullptr && *r->token[i].s->name == name) return r->token[i].coef;
  return 0.0;
}

// Sums coefficient times master alkalinity over the tokens after the first: coefficients 2 and -1
// with alkalinities 1 and 0.5 give 1.5. A species with no master is an input error, and the sum
// reached so far is returned.
double reaction_alkalinity(Engine& e, const reaction* r) {
  double alk = 0.0;
  if (r == nullptr) return alk;
  for (std::size_t i = 1; i < r->token.size() && r->token[i].s != nullptr; ++i) {
    const species* s = r->token[i].s;
    const master* m = s->secondary != nullptr ? s->secondary : s->primary;
    if (m == nullptr) {
      const species* defined = r->token.empty() ? nullptr : r->token[0].s;
      const std::string nm =
          (defined != nullptr && defined->name != nullptr) ? *defined->name : std::string();
      report_error(e, "Non-master species in secondary reaction, " + nm + ".", 0);
      ++e.messages.input_error_count;
      return alk;
    }
    alk += r->token[i].coef * m->alkalinity;
  }
  return alk;
}

// Makes the shortest valid list: the pe couple and a nameless end entry. The couple gets its own
// copy of the electron's reaction, so changing the list does not touch the database.
redox_list new_redox_list(Engine& e) {
  redox_list list;
  redox_couple pe;
  pe.name = string_intern(e, "pe");
  species* electron = lookup_species(e, "e-");
  if (electron != nullptr && electron->rxn) {
    pe.rxn = duplicate_reaction(electron->rxn.get());
  } else {
    // Reached when e- is unknown or has no reaction yet. Replace 0 keeps an existing record, so
    // pointers to it and its contents survive.
    electron = species_store(e, "e-", -1.0, 0);
    pe.rxn = new_reaction(3);
    pe.rxn->token[0].s = electron;
    pe.rxn->token[0].coef = -1.0;
    pe.rxn->token[1].s = electron;
    pe.rxn->token[1].coef = -1.0;
    // token 2 is the end token
  }
  list.push_back(std::move(pe));
  list.push_back(redox_couple{});
  return list;
}

void copy_reaction_into(reaction& dest, const reaction& source) {
  for (int i = 0; i < log_k_count; ++i) dest.logk[i] = source.logk[i];
  // Clearing keeps the memory dest already has, which makes repeated renewal cheap. Source and
  // dest must be different reactions, or the tokens would be gone before they are copied.
  dest.token.clear();
  for (const reaction_token& t : source.token) {
    dest.token.push_back(t);
    if (t.s == nullptr) break;
  }
  // The result always ends in a null token, even when the source was empty or had none. Tokens
  // after the source's first end marker are not copied.
  if (dest.token.empty() || dest.token.back().s != nullptr) dest.token.push_back(reaction_token{});
}

// Brings a list back to the single pe couple, reusing its storage when it already has that shape.
// A list extended by store_redox_couple has more than two entries, so it is rebuilt and the added
// couples are dropped.
void renew_redox_list(Engine& e, redox_list& list) {
  species* electron = lookup_species(e, "e-");
  const bool shaped = list.size() == 2 && list[0].rxn && list[1].name == nullptr && !list[1].rxn;
  if (!shaped || electron == nullptr || !electron->rxn) {
    list = new_redox_list(e);
    return;
  }
  list[0].name = e.entities.default_pe != nullptr ? e.entities.default_pe : string_intern(e, "pe");
  copy_reaction_into(*list[0].rxn, *electron->rxn);
}

// Copies up to and including the first nameless entry. Reactions are duplicated, while names stay
// shared pointers to interned strings.
redox_list duplicate_redox_list(const redox_list& list) {
  redox_list copy;
  for (const redox_couple& c : list) {
    redox_couple d;
    d.name = c.name;
    d.rxn = duplicate_reaction(c.rxn.get());
    copy.push_back(std::move(d));
    if (c.name == nullptr) break;
  }
  return copy;
}

int free_redox_list(redox_list& list) {
  list.clear();
  return 0;
}

// Returns the position of the couple, adding it when absent. A new couple has no reaction yet;
// filling it is left to the caller.
int store_redox_couple(Engine& e, redox_list& list, std::string_view name) {
  int n = 0;
  while (static_cast<std::size_t>(n) < list.size() &&
         list[static_cast<std::size_t>(n)].name != nullptr) {
    if (*list[static_cast<std::size_t>(n)].name == name) return n;
    ++n;
  }
  // For a list of pe and the end marker n is 1: the list is cut to one entry, the couple lands at
  // index 1 and the new marker at index 2.
  list.resize(static_cast<std::size_t>(n));  // drop the end marker, add the couple, end again
  redox_couple c;
  c.name = string_intern(e, name);
  list.push_back(std::move(c));
  list.push_back(redox_couple{});
  return n;
}

// ---------------------------------------------------------------- unknowns

std::unique_ptr<unknown> new_unknown() {
  return std::make_unique<unknown>();
}

int free_unknown(std::unique_ptr<unknown>& u) {
  if (!u) return 0;
  u.reset();
  return 1;
}

// ---------------------------------------------------------------- comparison orders

int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char> compares as unsigned char
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Uses the same case-blind comparison as compare_masters; the bisection in find_master depends on
// the two agreeing.
int compare_master_names(std::string_view name, const master* m) {
  return compare_nocase(name, element_name_of(m));
}

int compare_masters(const master* a, const master* b) {
  return compare_nocase(element_name_of(a), element_name_of(b));
}

int compare_phase_name(std::string_view name, const phase* p) {
  return compare_nocase(name, p->name != nullptr ? std::string_view(*p->name) : std::string_view());
}

// Goes through compare_phase_name so that the sort order and the search order of phases cannot
// drift apart.
int compare_phases(const phase* a, const phase* b) {
  return compare_phase_name(a->name != nullptr ? std::string_view(*a->name) : std::string_view(),
                            b);
}

// Species and elements are ordered by bytes, so case matters here, unlike for masters and phases.
int compare_species_names(const species* a, const species* b) {
  return compare_bytes(a->name != nullptr ? std::string_view(*a->name) : std::string_view(),
                       b->name != nullptr ? std::string_view(*b->name) : std::string_view());
}

int compare_element_names(const element* a, const element* b) {
  return compare_bytes(a->name != nullptr ? std::string_view(*a->name) : std::string_view(),
                       b->name != nullptr ? std::string_view(*b->name) : std::string_view());
}

// Sorting moves the owning pointers, not the records, so addresses held by the hash table and by
// reactions stay valid. Indexes into the table do not.
void sort_species_table(Engine& e) {
  std::sort(e.db.species_list.begin(), e.db.species_list.end(), [](const auto& a, const auto& b) {
    return compare_species_names(a.get(), b.get()) < 0;
  });
}

void sort_phase_table(Engine& e) {
  std::sort(e.db.phases.begin(), e.db.phases.end(),
            [](const auto& a, const auto& b) { return compare_phases(a.get(), b.get()) < 0; });
}

void sort_element_table(Engine& e) {
  std::sort(e.db.elements.begin(), e.db.elements.end(), [](const auto& a, const auto& b) {
    return compare_element_names(a.get(), b.get()) < 0;
  });
}

void sort_master_table(Engine& e) {
  std::sort(e.db.masters.begin(), e.db.masters.end(),
            [](const auto& a, const auto& b) { return compare_masters(a.get(), b.get()) < 0; });
}

// The hydrogen ion goes before every other species; the rest follow the name of their master's
// element, and species without a master compare as an empty name.
int compare_model_species(const Engine& e, const species* a, const species* b) {
  const species* h = e.db.species_hydrogen_ion;
  if (a == h && b == h) return 0;
  if (a == h) return -1;
  if (b == h) return 1;
  return compare_bytes(model_element_name(a), model_element_name(b));
}

namespace {
// Log molality of a species in the current model; far below any threshold when absent.
double model_lm(const Engine& e, const species* s) {
  const ModelState& m = e.solver.model;
  const auto it = m.species_index.find(s);
  // An index at or beyond the current species count is treated like a species that is not in the
  // model.
  if (it == m.species_index.end() || it->second >= m.arena.species_count) return -999.0;
  return m.arena.lm()[it->second];
}
}  // namespace

void sort_species_list(Engine& e, std::vector<species_list_entry>& list) {
  std::sort(list.begin(), list.end(),
            [&e](const species_list_entry& a, const species_list_entry& b) {
              const int c = compare_model_species(e, a.s, b.s);
              if (c != 0) return c < 0;
              // Within one element the entries with the more abundant master come first. An entry
              // without a master counts as log molality 0, so it precedes one whose master is at
              // -3.
              const double la = a.master_s != nullptr ? model_lm(e, a.master_s) : 0.0;
              const double lb = b.master_s != nullptr ? model_lm(e, b.master_s) : 0.0;
              return la > lb;
            });
}

// Orders by the size of molality times equivalents, largest first, whatever the sign of the
// equivalents: at a molality of 0.001, a species with -2 equivalents (0.002) comes before one with
// 1 (0.001).
int compare_species_by_amount(const Engine& e, const species* a, const species* b) {
  const double ma = std::abs(pow10_limited(e, model_lm(e, a)) * a->equivalents);
  const double mb = std::abs(pow10_limited(e, model_lm(e, b)) * b->equivalents);
  if (ma > mb) return -1;
  if (ma < mb) return 1;
  return 0;
}

}  // namespace kaldera
