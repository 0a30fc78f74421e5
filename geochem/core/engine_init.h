// The engine's initial state: every table exists empty with its initial room, every hash
// table is created, the keywords are entered and every setting has its default.
#pragma once

namespace kaldera {

struct Engine;

// Runs once per engine start, under the error return point of its caller.
void initialize_engine(Engine& e);

// Releases the arrays of the last equilibrium model; harmless when there are none.
int free_model_arrays(Engine& e);

}  // namespace kaldera
