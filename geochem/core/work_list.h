// The element work list and the work reaction: the two engine-wide scratch structures of
// the chemistry bookkeeping. Their users empty them by setting the count to 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "geochem/core/database.h"

namespace kaldera {

struct Engine;

struct element_work_list {
  std::vector<elt_list> entries;  // no end marker: count says how many are in use
  int count = 0;
  int capacity = 15;
};

struct work_token {
  const std::string* name = nullptr;
  double z = 0.0;  // charge
  species* s = nullptr;
  double coef = 0.0;
};

struct work_reaction_state {
  std::vector<work_token> token;  // room for at least one token beyond count
  int count = 0;
  int capacity = 16;
  double logk[log_k_count] = {};
};

struct WorkLists {
  element_work_list elts;
  work_reaction_state trxn;
};

// Element work list.
int elt_list_add_scaled(Engine& e, const elt_list_vector& list, double factor);
int elt_list_add_scaled(Engine& e, const elt_list* list, double factor);  // up to its end entry
// Appends one pair (growing as space does).
void elt_list_append(Engine& e, element* elt, double coef);
int elt_list_combine(Engine& e);
int compare_elt_list_entries(const elt_list& a, const elt_list& b);
void elt_list_sort(Engine& e);
elt_list_vector elt_list_copy_combined(Engine& e);
// The same list into out, in its storage.
void elt_list_copy_combined_into(Engine& e, elt_list_vector& out);
elt_list_vector elt_list_duplicate(const elt_list_vector& list);
int compute_formula_weight(Engine& e, std::string_view formula, double* weight);

// Work reaction.
int work_reaction_add(Engine& e, const reaction* r, double factor, int combine);
int work_reaction_add_with_names(Engine& e, const reaction* r, double factor, int combine);
int work_reaction_swap(Engine& e, std::string_view name);
int work_reaction_sort(Engine& e);
int work_reaction_combine(Engine& e);
int work_reaction_reverse_k(Engine& e);
int work_reaction_print(Engine& e);
double work_reaction_find_coef(const Engine& e, std::string_view name, int start);
int work_reaction_to_reaction(Engine& e, reaction& r);
// Appends one token (growing as space does, keeping one free slot).
work_token& work_reaction_append(Engine& e);

}  // namespace kaldera
