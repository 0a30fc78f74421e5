/*
 * Puts entity records into their starting state and places solutions and inverses in the engine's
 * tables. The init functions for the numbered entities all pass through one reset template, then
 * reserve room in their own lists. Solutions are either built fresh or reset in place with their
 * storage kept, and they reach the table by append or by ordered insert. Tables hold owning
 * pointers, so a raw pointer handed back stays good when a table reallocates, until its record is
 * removed.
 */
#include "geochem/core/entities.h"

#include <algorithm>

#include "geochem/core/engine.h"
#include "geochem/core/strings.h"

namespace kaldera {

namespace {

// Every entity record starts empty with its numbers and description; a missing record
// is refused rather than written through.
template <class T>
bool reset_entity(T* rec, int user_number, int user_number_end, const std::string& description) {
  // Nothing has been touched at this point; the init functions turn this false into a return of 0.
  if (rec == nullptr) return false;
  *rec = T{};
  // The numbers and description go in after the wholesale assignment, which would otherwise wipe
  // them. The description is read only now, so it must not refer to the record's own string.
  rec->user_number = user_number;
  rec->user_number_end = user_number_end;
  rec->description = description;
  return true;
}

}  // namespace

int init_exchange(Engine&, exchange* rec, int user_number, int user_number_end,
                  const std::string& description) {
  if (!reset_entity(rec, user_number, user_number_end, description)) return 0;
  rec->components.reserve(1);
  return 1;
}

int init_gas_phase(Engine&, gas_phase* rec, int user_number, int user_number_end,
                   const std::string& description) {
  if (!reset_entity(rec, user_number, user_number_end, description)) return 0;
  rec->components.reserve(1);
  return 1;
}

int init_kinetics(Engine&, kinetics* rec, int user_number, int user_number_end,
                  const std::string& description) {
  if (!reset_entity(rec, user_number, user_number_end, description)) return 0;
  rec->reactants.reserve(1);
  rec->steps.reserve(1);
  return 1;
}

int init_pp_assemblage(Engine&, pp_assemblage* rec, int user_number, int user_number_end,
                       const std::string& description) {
  if (!reset_entity(rec, user_number, user_number_end, description)) return 0;
  rec->pure_phases.reserve(1);
  return 1;
}

int init_s_s_assemblage(Engine&, s_s_assemblage* rec, int user_number, int user_number_end,
                        const std::string& description) {
  if (!reset_entity(rec, user_number, user_number_end, description)) return 0;
  rec->solid_solutions.reserve(1);
  return 1;
}

int init_surface(Engine&, surface* rec, int user_number, int user_number_end,
                 const std::string& description) {
  if (!reset_entity(rec, user_number, user_number_end, description)) return 0;
  rec->components.reserve(1);
  rec->charge.reserve(1);
  return 1;
}

// Resets only the fields listed here; anything else in the entry keeps its value.
int init_concentration_entry(concentration_entry* entry) {
  if (entry == nullptr) return 0;
  entry->units = nullptr;
  entry->equation_name = nullptr;
  entry->phase_ptr = nullptr;
  entry->phase_si = 0.0;
  entry->n_pe = -1;
  entry->as = nullptr;
  entry->gfw = 0.0;
  return 1;
}

std::unique_ptr<solution> new_solution(Engine& e) {
  auto s = std::make_unique<solution>();
  s->redox_list = new_redox_list(e);
  s->default_redox = 0;
  s->totals.reserve(10);
  s->totals.emplace_back();  // the end entry
  s->master_activities.reserve(10);
  s->isotopes.reserve(1);
  return s;
}

void renew_solution(Engine& e, solution& s) {
  // The containers are moved out first because assigning a default solution would drop their
  // storage.
  std::string description = std::move(s.description);
  redox_list redox = std::move(s.redox_list);
  std::vector<concentration_entry> totals = std::move(s.totals);
  std::vector<master_activity> activities = std::move(s.master_activities);
  std::vector<isotope> isotopes = std::move(s.isotopes);
  std::vector<master_activity> gammas = std::move(s.species_gammas);
  s = solution{};
  description.clear();
  s.description = std::move(description);
  // Redox couples are renewed rather than cleared, since the list must hold what a new solution's
  // list holds.
  renew_redox_list(e, redox);
  s.redox_list = std::move(redox);
  totals.clear();
  totals.emplace_back();  // the end entry
  s.totals = std::move(totals);
  activities.clear();
  s.master_activities = std::move(activities);
  isotopes.clear();
  s.isotopes = std::move(isotopes);
  gammas.clear();
  s.species_gammas = std::move(gammas);
}

// The table owns the new record; the caller gets a plain pointer and must not delete it.
inverse* new_inverse(Engine& e) {
  auto inv = std::make_unique<inverse>();
  inv->uncertainties.reserve(1);
  inv->ph_uncertainties.reserve(1);
  inv->force_solns.reserve(1);
  inv->solns.reserve(1);
  inv->elts.reserve(1);
  inv->phases.reserve(1);
  inv->isotopes.reserve(1);
  e.entities.inverses.push_back(std::move(inv));
  return e.entities.inverses.back().get();
}

int copy_request_init(copy_request_list& list) {
  list.n_count = 0;
  list.capacity = 10;
  // Each array gets exactly ten zeros, matching capacity, even if it had grown larger before.
  list.source.assign(10, 0);
  list.start.assign(10, 0);
  list.end.assign(10, 0);
  return 1;
}

// Adds at the end without looking at the user number, so a caller that needs sorted order must
// ensure it.
solution* solution_table_append(Engine& e, std::unique_ptr<solution> s) {
  auto& table = e.entities.solutions;
  table.push_back(std::move(s));
  // Always leave a free slot, growing by the engine's rule for arrays.
  if (table.size() >= table.capacity()) {
    table.reserve(static_cast<std::size_t>(
        space_capacity(static_cast<int>(table.capacity()), static_cast<int>(table.size()))));
  }
  return table.back().get();
}

solution* solution_table_insert(Engine& e, std::unique_ptr<solution> s) {
  auto& table = e.entities.solutions;
  // Read before the pointer is moved away; s must not be null.
  const int n = s->user_number;
  // Needs a table already sorted by user number. A number equal to or above the last one goes to
  // the end, with no search.
  if (table.empty() || table.back()->user_number <= n) return solution_table_append(e, std::move(s));
  const auto at =
      std::upper_bound(table.begin(), table.end(), n,
                       [](int key, const std::unique_ptr<solution>& r) { return key < r->user_number; });
  // Equal numbers go after those present: inserting 3 into 1, 3, 5 gives 1, 3, 3, 5, with the new
  // record third.
  solution* stored = table.insert(at, std::move(s))->get();
  if (table.size() >= table.capacity()) {
    table.reserve(static_cast<std::size_t>(
        space_capacity(static_cast<int>(table.capacity()), static_cast<int>(table.size()))));
  }
  return stored;
}

}  // namespace kaldera
