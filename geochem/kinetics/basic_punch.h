// The USER_PUNCH side of the selected-output row: one formatted value per PUNCH item.
#pragma once

#include <string>

namespace kaldera {

struct Engine;

// Writes the index-th value (from 0) of the row's USER_PUNCH columns to the selected
// output; past the last heading it warns once per run.
int check_punch_headings(Engine& e, int index, const std::string& field);

// The USER_PUNCH columns of one row: the program compiled when changed and run from a
// column count of 0. A BASIC failure is fatal.
int punch_user_punch_columns(Engine& e);

}  // namespace kaldera
