// The rows of the selected-output table: one per result written to the output file, in the
// columns whose headings the SELECTED_OUTPUT preparation wrote.
#pragma once

#include <string>

namespace kaldera {

struct Engine;

// One row of the current result: the identifier columns that are switched on, the listed
// totals, molalities, activities, phases, saturation indices, gases, kinetic reactants,
// solid-solution components, isotope ratios and calculated values, the USER_PUNCH columns
// and "\n". Writes nothing unless a SELECTED_OUTPUT block was read and the PRINT switch
// selected_output is on. Call it after each calculation, before the printed blocks.
int punch_selected_output(Engine& e);

// One value of a row, already formatted with its tab.
int punch_item(Engine& e, const std::string& field);

// The isotope-ratio and calculated-value columns of a row.
int punch_isotope_ratio_columns(Engine& e);
int punch_calculate_value_columns(Engine& e);

// The row of a cell that was not reacted: -1e-99 for every listed column and USER_PUNCH
// heading, no identifier columns, one value per listed pure phase, gas and kinetic reactant.
int punch_placeholder_row(Engine& e);

}  // namespace kaldera
