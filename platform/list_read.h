// List-directed input, READ(unit, *): values separated by blanks, commas or line ends;
// quoted strings; r*v and r* (null) repeats; "/" ends the read leaving the rest of the
// list unchanged. Each read starts at a new record and consumes as many as it needs.
#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "platform/fortran_format.h"
#include "platform/units.h"

namespace korva {

ReadStatus read_list(Unit& unit, std::span<const ReadTarget> list);
ReadStatus read_list(std::span<const std::string> records, std::span<const ReadTarget> list,
                     std::size_t* consumed = nullptr);

}  // namespace korva
