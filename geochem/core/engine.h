// The geochemical engine's whole state: one object composed of plain per-subsystem
// structs. No mutable static or namespace-scope variable anywhere in the engine, so
// tests make a fresh Engine per case and later one Engine per thread reacts cells.
#pragma once

#include "geochem/core/database.h"
#include "geochem/core/entities.h"

namespace kaldera {

struct Engine {
  DatabaseTables db;     // species, phases, elements, masters, logk, work lists
  EntityTables entities; // solutions, assemblages, exchangers, surfaces, ...
};

}  // namespace kaldera
