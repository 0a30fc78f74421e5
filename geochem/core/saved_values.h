// Stores of the embedded BASIC programs: values kept between runs by PUT and GET, the
// named rate programs of RATES, and the surface change requests of CHANGE_SURF.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "geochem/core/basic_program.h"

namespace kaldera {

struct Engine;

struct saved_value {
  double value = 0.0;
  int count_subscripts = 0;
  std::vector<int> subscripts;
};

// Fewer subscripts first, then subscript by subscript, smaller first.
int compare_saved_values(const saved_value& a, const saved_value& b);

// A named BASIC program: its text and its compiled form.
struct rate {
  const std::string* name = nullptr;
  std::string commands;
  int recompile = 1;  // compile before the next run
  basic_program program;
};

struct change_surf {
  const std::string* comp_name = nullptr;
  double fraction = 0.0;
  const std::string* new_comp_name = nullptr;
  double new_Dw = 0.0;
  int cell_no = -99;  // -99: none
  int next = 0;       // 1 when another entry follows; 0 in the end entry
};

struct SavedValueStores {
  std::vector<saved_value> basic_put_store;  // kept sorted by compare_saved_values
  std::vector<std::unique_ptr<rate>> rates;
  std::unique_ptr<rate> user_print;
  std::unique_ptr<rate> user_punch;
  std::vector<const std::string*> punch_headings;
  std::vector<change_surf> change_surf_list;  // always ends with its end entry
  int change_surf_count = 0;
};

// Binary search for an entry with key's subscripts; none with index -999 when absent.
saved_value* saved_value_search(Engine& e, const saved_value& key, int* index);
// Stores key's value under key's subscripts (overwrites an equal entry); returns 1.
int saved_value_store(Engine& e, const saved_value& key);

// Case-blind linear search; none with index -1 when absent.
rate* search_rate(Engine& e, const std::string& name, int* index);
// Releases a rate's program (commands and compiled parts), not its name; 0 for no rate.
int free_rate(Engine& e, rate* r);
// Releases the compiled form of a program; harmless for one never compiled.
int release_compiled_program(basic_program& program);

// Makes the change list n entries long, the last one the end entry.
std::vector<change_surf>& resize_change_surf(Engine& e, int n);
// Fills the next request, growing the list first when its slot holds the end entry.
int change_surf_append(Engine& e, const std::string* comp_name, double fraction,
                       const std::string* new_comp_name, double new_Dw, int cell_no);
// The list at engine start: two entries of cell -99, no requests.
void change_surf_reset(Engine& e);

}  // namespace kaldera
