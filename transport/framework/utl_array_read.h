// Grid array readers: one layer (or one row) of a package's grid array, introduced by a
// control record that says where the values come from, a multiplier and a print code.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/units.h"
#include "transport/framework/utl_open_file.h"

namespace quorax {

// Fills the first rows x columns elements of array (column index fastest) from input_unit
// and echoes on listing_unit; layer is 0 when the array is not a layer of a 3-D grid.
// The console serves the file-name prompts of external files and the stop messages.
// Bad input stops the run (korva::RunStop) or ends it through korva::FatalIo.
void RARRAY(korva::UnitTable& units, Console& console, std::span<double> array,
            std::string_view label, int rows, int columns, int layer, int input_unit,
            int listing_unit);

void IARRAY(korva::UnitTable& units, Console& console, std::span<std::int32_t> array,
            std::string_view label, int rows, int columns, int layer, int input_unit,
            int listing_unit);

}  // namespace quorax
