// The keyword readers the dispatcher calls. Each reads one block: it is called with the
// keyword line as the current line and returns when the line reader has reported a
// keyword line or the end of the text (the current keyword then names what follows).
// What they return is not used by the dispatcher.
#pragma once

#include <string>
#include <string_view>

namespace kaldera {

struct Engine;
struct solution;

// Thermodynamic data.
int read_solution_master_species_block(Engine& e);
int read_solution_species_block(Engine& e);
int read_phases_block(Engine& e);
int read_named_expressions_block(Engine& e);
int read_llnl_aqueous_model_block(Engine& e);

// Entities and run settings.
int read_solution_block(Engine& e);
// One concentration line into sol's totals at index (the list grows to hold it): 1 when
// filled, 0 after an error reported here.
int read_concentration_line(Engine& e, solution* sol, int index, std::string text);
// Rewrites units into its normal form; 1 when known (and, with check_compatibility,
// compatible with default_units), else 0. print 0 reports nothing.
int check_concentration_units(Engine& e, std::string& units, int alkalinity,
                              int check_compatibility, std::string_view default_units, int print);
int read_copy_block(Engine& e);
int read_title_block(Engine& e);

}  // namespace kaldera
