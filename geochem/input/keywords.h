// The keyword dispatcher and the preparation after each read, over the keyword table.
#pragma once

#include "geochem/core/keywords.h"

namespace kaldera {

struct Engine;

// Reads one simulation's blocks (or the whole database): 1 after END or the end of the
// text, -1 when the text ended before any keyword line.
int read_input_keywords(Engine& e);
// The preparation after a read (geochem/input/tidy.h).
int tidy_after_read(Engine& e);

}  // namespace kaldera
