// Opens a file on a unit, prompting for a name when asked to.
#pragma once
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/units.h"

namespace quorax {

struct Console {
  std::istream& in;
  std::ostream& out;
};

// name is the 50-character name field (blank padded or not); the name used is the
// text before its first blank. A name typed at a prompt is left in name.
void UTL_OPEN_FILE(korva::UnitTable& units, Console& console, int unit, int status,
                   std::string& name, int prompt, std::string_view description);

}  // namespace quorax
