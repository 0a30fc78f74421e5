// The simulation driver: the database read once, then the input simulation by simulation,
// each followed by the initial calculations and copies its new definitions ask for.
#pragma once

#include "geochem/core/line_reader.h"

namespace kaldera {

struct Engine;

// Each arms the engine's error return point: 0 on success, else the input-error count of
// the fatal error that ended it.
int initialize_engine_guarded(Engine& e);
int load_database(Engine& e, read_callback callback, void* cookie);
int run_input_simulations(Engine& e, read_callback callback, void* cookie);
int print_end_of_run(Engine& e);

}  // namespace kaldera
