/*
 * Fills a hash table with the fixed keyword names, resolves the first word of a line to its
 * keyword number, and reads a number for log K. The table holds bare pointers to records that the
 * entries vector owns, so the two are dropped and refilled together. A lookup needs the table
 * filled first; without one it finds nothing. Its answer goes both to the caller and into the line
 * reader's current_keyword.
 */
#include "geochem/core/keywords.h"

#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "platform/scan.h"

namespace kaldera {

// Position is the number: "eof" is 0, "end" 1, "solution" 4. Inserting a name shifts the number of
// each one after it.
const char* const keyword_names[keyword_count] = {
    "eof",
    "end",
    "solution_species",
    "solution_master_species",
    "solution",
    "phases",
    "pure_phases",
    "reaction",
    "mix",
    "use",
    "save",
    "exchange_species",
    "exchange_master_species",
    "exchange",
    "surface_species",
    "surface_master_species",
    "surface",
    "reaction_temperature",
    "inverse_modeling",
    "gas_phase",
    "transport",
    "debug",
    "selected_output",
    "select_output",
    "knobs",
    "print",
    "equilibrium_phases",
    "equilibria",
    "equilibrium",
    "pure",
    "title",
    "comment",
    "advection",
    "kinetics",
    "incremental_reactions",
    "incremental",
    "rates",
    "solution_s",
    "user_print",
    "user_punch",
    "solid_solutions",
    "solid_solution",
    "solution_spread",
    "spread_solution",
    "selected_out",
    "select_out",
    "user_graph",
    "llnl_aqueous_model_parameters",
    "llnl_aqueous_model",
    "database",
    "named_analytical_expression",
    "named_analytical_expressions",
    "named_expressions",
    "named_log_k",
    "isotopes",
    "calculate_values",
    "isotope_ratios",
    "isotope_alphas",
    "copy",
    "pitzer",
};

int keyword_table_init(Engine& e) {
  KeywordState& k = e.keywords;
  // Entries of an earlier fill would keep pointing at the records released below.
  if (k.keyword_hash_table && k.keyword_hash_table->key_count > 0)
    hash_destroy(k.keyword_hash_table);
  // Asks for 120 buckets and gets 256, the smallest table. The error call throws, so the loop
  // below never meets a null table.
  if (!k.keyword_hash_table && hash_create(2 * keyword_count, k.keyword_hash_table) == 0) {
    report_error(e, "Hash table error in keyword initialization.", 1);
  }
  k.entries.clear();
  for (int i = 0; i < keyword_count; ++i) {
    auto data = std::make_unique<keyword_hash_data>();
    data->name = string_intern(e, keyword_names[i]);
    data->keycount = i;
    if (hash_search(*k.keyword_hash_table, *data->name, data.get(), 1) == nullptr) {
      report_error(e, "Hash table error in keyword initialization.", 1);
    }
    // Moving the unique_ptr leaves the record where it is, so the pointer already in the table
    // stays valid.
    k.entries.push_back(std::move(data));
  }
  for (int& c : k.counts) c = 0;
  return 1;
}

int find_keyword(Engine& e, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_white(text[i])) ++i;
  std::size_t j = i;
  while (j < text.size() && !is_white(text[j]) && text[j] != ';') ++j;
  const std::string word = to_lower(text.substr(i, j - i));
  e.line_reader.current_keyword = -1;
  if (!e.keywords.keyword_hash_table) return 0;
  // Action 0 never inserts, which matters because word dies on return and the table keeps views of
  // its keys.
  const auto* entry =
      hash_search<keyword_hash_data>(*e.keywords.keyword_hash_table, word, nullptr, 0);
  if (entry == nullptr || entry->data == nullptr) return 0;
  e.line_reader.current_keyword = entry->data->keycount;
  return 1;
}

int parse_log_k_value(Engine& e, std::string& text, double* value) {
  *value = 0.0;
  replace_first("=", "", text);
  double v = 0.0;
  // Infinity and NaN are refused like text that gives no number; value then stays 0.
  if (korva::scan_double(text, v) == 0 || !std::isfinite(v)) {
    input_error(e, "Expecting log k.", 0);
    return 0;
  }
  *value = v;
  return 1;
}

}  // namespace kaldera
