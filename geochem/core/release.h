// Returns the engine to an empty state at the end of a run: every record, table, hash
// table, work array, stored text and compiled program is released and every count is 0.
#pragma once

namespace kaldera {

struct Engine;

// Afterwards the engine holds no data and no handler; it must be initialised again.
int free_all_data(Engine& e);

}  // namespace kaldera
