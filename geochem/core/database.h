// Database records (species, phase, element, master, logk, reaction, unknown) and
// their stores; the element work list and the work reaction.
#pragma once

namespace kaldera {

struct DatabaseTables {};

}  // namespace kaldera
