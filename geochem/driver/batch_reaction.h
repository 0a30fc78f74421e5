// The batch reaction of a simulation: the solution or mixture in use reacted, step by step,
// with the other entities of the USE selection, each step printed, the last one saved.
#pragma once

namespace kaldera {

struct Engine;

// Runs the simulation's reaction steps when its selection asks for a reaction; returns 1.
int run_batch_reactions(Engine& e);

}  // namespace kaldera
