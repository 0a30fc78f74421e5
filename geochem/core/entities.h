// Entity records (solution, assemblages, exchange, surface, gas phase, kinetics, solid
// solutions, mix, irreversible reaction, temperature, inverse) and their tables.
#pragma once

namespace kaldera {

struct EntityTables {};

}  // namespace kaldera
