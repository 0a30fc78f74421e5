// The keyword table of the input language and the services the line reader and the engine
// start need from it: recognising a keyword line and reading a log K value.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geochem/core/hash_table.h"

namespace kaldera {

struct Engine;
struct element;

inline constexpr int keyword_count = 60;

// The fixed keyword names, lower case, aliases included; the index is the keyword number.
extern const char* const keyword_names[keyword_count];

// What the keyword hash table holds for each name.
struct keyword_hash_data {
  const std::string* name = nullptr;
  int keycount = 0;  // the keyword number
};

// Which kinds of data the last read changed, derived from the keyword counts.
struct block_change_flags {
  int model = 0;
  int pp_assemblage = 0;
  int surface = 0;
  int exchange = 0;
  int reaction = 0;
  int temperature = 0;
  int mix = 0;
  int solution = 0;
  int gas_phase = 0;
  int inverse = 0;
  int selected_output = 0;
  int s_s_assemblage = 0;
  int kinetics = 0;
  int copy = 0;  // set by a read, cleared only by the driver after the copies
  int pitzer = 0;
};

// The user numbers of the entities the current read defined, by kind, as the readers
// stored them: the preparation after the read and the initial calculations work on these
// rather than on whole tables, so that a run of one block per cell stays linear.
struct read_definitions {
  std::vector<int> solutions;
  std::vector<int> exchangers;
  std::vector<int> surfaces;
  std::vector<int> pp_assemblages;
  std::vector<int> s_s_assemblages;
  std::vector<int> gas_phases;
  std::vector<int> kinetics;
  void clear() {
    for (std::vector<int>* v : {&solutions, &exchangers, &surfaces, &pp_assemblages,
                                &s_s_assemblages, &gas_phases, &kinetics})
      v->clear();
  }
};

struct KeywordState {
  int counts[keyword_count] = {};  // blocks of each keyword in the current read
  block_change_flags changed;
  read_definitions defined;  // cleared with the counts
  // Set by the preparation after each read that changed the model.
  double gfw_water = 0.0;                   // kg per mole
  element* element_hydrogen_one = nullptr;  // "H(1)"
  // Lines skipped as unknown input in the whole run: the run is not clean even though
  // each one is only a warning.
  int unknown_input_lines = 0;
  std::unique_ptr<linear_hash_table<keyword_hash_data>> keyword_hash_table;
  std::vector<std::unique_ptr<keyword_hash_data>> entries;
};

// Enters every keyword into the keyword hash table (created with room for twice the
// keywords); a refused entry is fatal.
int keyword_table_init(Engine& e);

// Looks the first word of text up among the keywords (case-blind, whole word); sets
// current_keyword to its number and returns 1, else sets -1 and returns 0.
int find_keyword(Engine& e, std::string_view text);

// Sets value to 0, removes the first "=" from text and reads one number; 1 on success,
// else one input error "Expecting log k." and 0.
int parse_log_k_value(Engine& e, std::string& text, double* value);

}  // namespace kaldera
