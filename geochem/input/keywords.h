// The keyword table of the input language and the services of the keyword readers that
// the engine core calls: recognising a keyword line, reading a log K value, and (later)
// the dispatcher and the preparation after each read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geochem/core/hash_table.h"

namespace kaldera {

struct Engine;

inline constexpr int keyword_count = 60;

// The fixed keyword names, lower case, aliases included; the index is the keyword number.
extern const char* const keyword_names[keyword_count];

// What the keyword hash table holds for each name.
struct keyword_hash_data {
  const std::string* name = nullptr;
  int keycount = 0;  // the keyword number
};

struct KeywordState {
  int counts[keyword_count] = {};  // blocks of each keyword in the current read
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

// The keyword dispatcher and the preparation after a read.
int read_input_keywords(Engine& e);
int tidy_after_read(Engine& e);

}  // namespace kaldera
