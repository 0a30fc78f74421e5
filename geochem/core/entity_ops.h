// Operations on the entity tables: binary find and linear search by user number, sort,
// copy into a slot, duplicate inside a table under a new number, and release of a
// record's owned parts. Records returned stay owned by their table.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/entities.h"

namespace kaldera {

struct Engine;

// Binary finds: the record or nullptr with index -999. find_solution with print 1
// reports a missing solution as an input error.
solution* find_solution(Engine& e, int user_number, int* index, int print);
pp_assemblage* find_pp_assemblage(Engine& e, int user_number, int* index);
exchange* find_exchange(Engine& e, int user_number, int* index);
surface* find_surface(Engine& e, int user_number, int* index);
gas_phase* find_gas_phase(Engine& e, int user_number, int* index);
kinetics* find_kinetics(Engine& e, int user_number, int* index);
s_s_assemblage* find_s_s_assemblage(Engine& e, int user_number, int* index);
mix* find_mix(Engine& e, int user_number, int* index);
irrev* find_irreversible_reaction(Engine& e, int user_number, int* index);
temperature* find_temperature(Engine& e, int user_number, int* index);

// The first record of a table sorted by user number whose number is n or above.
template <class Table>
auto first_at_or_above(Table& table, int n) {
  return std::lower_bound(table.begin(), table.end(), n,
                          [](const auto& r, int key) { return r->user_number < key; });
}

// Stores rec under its user number in a table sorted by user number: it replaces the
// record of that number or is inserted in order. Returns the stored record.
template <class T>
T* store_by_user_number(std::vector<std::unique_ptr<T>>& table, std::unique_ptr<T> rec) {
  const int n = rec->user_number;
  const auto at = first_at_or_above(table, n);
  T* stored = rec.get();
  if (at != table.end() && (*at)->user_number == n)
    *at = std::move(rec);
  else
    table.insert(at, std::move(rec));
  return stored;
}

// dest becomes a copy of source but for the list member, which dest keeps as it is
// (with its storage) for the caller to fill; source lends that list meanwhile, so the
// copy allocates nothing for it.
template <class T, class List>
void copy_all_but(T& dest, T& source, List T::*list) {
  if (&dest == &source) return;
  List kept = std::move(dest.*list);
  List lent = std::move(source.*list);
  dest = source;
  source.*list = std::move(lent);
  dest.*list = std::move(kept);
}

// Searches by user number (binary: the tables are kept sorted; the inverse definitions,
// kept in the order read, are scanned). Those of exchange, surface, kinetics, mix,
// irreversible reaction and temperature set index -999 when absent; the others leave it
// unchanged.
pp_assemblage* search_pp_assemblage(Engine& e, int user_number, int* index);
exchange* search_exchange(Engine& e, int user_number, int* index, int print);
surface* search_surface(Engine& e, int user_number, int* index, int print);
gas_phase* search_gas_phase(Engine& e, int user_number, int* index);
kinetics* search_kinetics(Engine& e, int user_number, int* index, int print);
s_s_assemblage* search_s_s_assemblage(Engine& e, int user_number, int* index);
mix* search_mix(Engine& e, int user_number, int* index, int print);
irrev* search_irreversible_reaction(Engine& e, int user_number, int* index);
temperature* search_temperature(Engine& e, int user_number, int* index);
inverse* search_inverse(Engine& e, int user_number, int* index);

// Whether each of the numbers is the user number of a record that sits in order between
// its neighbours: after a read that inserted them at their place, a table that was sorted
// still is, and this costs a binary search per number instead of a pass over the table.
template <class T>
bool in_order_at(const std::vector<std::unique_ptr<T>>& table, const std::vector<int>& numbers) {
  for (const int n : numbers) {
    const auto at = first_at_or_above(table, n);
    if (at == table.end() || (*at)->user_number != n) return false;
    if (at != table.begin() && (*(at - 1))->user_number >= n) return false;
    if (at + 1 != table.end() && (*(at + 1))->user_number <= n) return false;
  }
  return true;
}

// Walks every record of a table in order, or, given numbers (ascending, each once), the
// records of those numbers only. Each record is looked up when its turn comes, so the
// caller may add records or replace the one it was given between two calls of next().
template <class T>
class RecordWalk {
 public:
  RecordWalk(std::vector<std::unique_ptr<T>>& table, const std::vector<int>* numbers)
      : table_(table), numbers_(numbers) {}
  T* next() {
    if (numbers_ == nullptr) return at_ < table_.size() ? table_[at_++].get() : nullptr;
    while (at_ < numbers_->size()) {
      const int n = (*numbers_)[at_++];
      const auto it = first_at_or_above(table_, n);
      if (it != table_.end() && (*it)->user_number == n) return it->get();
    }
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<T>>& table_;
  const std::vector<int>* numbers_;
  std::size_t at_ = 0;
};

// format (a literal holding one %d) with the current simulation number; formatted once
// per simulation, so savers called for every cell of a pass do not format.
const std::string& simulation_description(Engine& e, const char* format);

// Sorts by user number (not stable) unless the table is in order already; each returns 1.
int sort_solutions(Engine& e);
int sort_pp_assemblages(Engine& e);
int sort_exchanges(Engine& e);
int sort_surfaces(Engine& e);
int sort_gas_phases(Engine& e);
int sort_kinetics(Engine& e);
int sort_s_s_assemblages(Engine& e);
int sort_mixes(Engine& e);
int sort_irreversible_reactions(Engine& e);
int sort_temperatures(Engine& e);

// Copies under a new number: owned lists are copied, names and database pointers shared.
std::unique_ptr<solution> copy_solution(Engine& e, const solution* source, int user_number_new);
int copy_pp_assemblage(Engine& e, const pp_assemblage* source, pp_assemblage* dest,
                       int user_number_new);
int copy_exchange(Engine& e, const exchange* source, exchange* dest, int user_number_new);
int copy_surface(Engine& e, const surface* source, surface* dest, int user_number_new);
int copy_gas_phase(Engine& e, const gas_phase* source, gas_phase* dest, int user_number_new);
int copy_kinetics(Engine& e, const kinetics* source, kinetics* dest, int user_number_new);
int copy_s_s_assemblage(Engine& e, const s_s_assemblage* source, s_s_assemblage* dest,
                        int user_number_new);
int copy_mix(Engine& e, const mix* source, mix* dest, int user_number_new);
int copy_irreversible_reaction(Engine& e, const irrev* source, irrev* dest, int user_number_new);
int copy_temperature(Engine& e, const temperature* source, temperature* dest, int user_number_new);

// Duplicates inside a table: 1, or 0 (an input error) when n_old does not exist; a
// missing solution is fatal. An existing n_new is replaced in place.
int duplicate_solution(Engine& e, int n_old, int n_new);
int duplicate_pp_assemblage(Engine& e, int n_old, int n_new);
int duplicate_exchange(Engine& e, int n_old, int n_new);
int duplicate_surface(Engine& e, int n_old, int n_new);
int duplicate_gas_phase(Engine& e, int n_old, int n_new);
int duplicate_kinetics(Engine& e, int n_old, int n_new);
int duplicate_s_s_assemblage(Engine& e, int n_old, int n_new);
int duplicate_mix(Engine& e, int n_old, int n_new);
int duplicate_irreversible_reaction(Engine& e, int n_old, int n_new);
int duplicate_temperature(Engine& e, int n_old, int n_new);

// Release of owned parts; 0 for no record. free_solution releases the record too.
int free_solution(Engine& e, std::unique_ptr<solution>& s);
int free_pp_assemblage(Engine& e, pp_assemblage* p);
int free_exchange(Engine& e, exchange* x);
int free_surface(Engine& e, surface* s);
int free_gas_phase(Engine& e, gas_phase* g);
int free_kinetics(Engine& e, kinetics* k);
int free_s_s_assemblage(Engine& e, s_s_assemblage* s);
int free_mix(Engine& e, mix* m);
int free_irreversible_reaction(Engine& e, irrev* r);
int free_temperature(Engine& e, temperature* t);
int free_inverse(Engine& e, inverse* inv);
// Releases the definition at index and closes the gap; 0 for an index out of range.
int delete_inverse(Engine& e, int index);

int copy_request_append(Engine& e, copy_request_list& list, int source, int start, int end);
// Carries out the COPY requests of the simulation in kind order, then empties the lists and
// clears the simulation's COPY flag. A missing source is a warning; its targets stay as
// they are.
int carry_out_copy_requests(Engine& e);

// Entity kinds as keyword_to_entity_type numbers them.
enum entity_kind : int {
  entity_solution = 0,
  entity_reaction = 1,
  entity_exchange = 2,
  entity_surface = 3,
  entity_gas_phase = 4,
  entity_pure_phase = 5,
  entity_ss_phase = 6,
  entity_kinetics = 7,
  entity_mix = 8,
  entity_temperature = 9,
  entity_none = 10
};

// 1 when a record of the kind named by text's first word exists with number user_number,
// 0 when not, 2 (with a warning) when the word names no kind.
int entity_exists(Engine& e, const std::string& text, int user_number);
int keyword_to_entity_type(Engine& e, const std::string& text);

}  // namespace kaldera
