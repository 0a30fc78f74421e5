// Printers of one grid layer to the listing, in the number layouts of the print codes.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/units.h"

namespace quorax {

// Prints columns x rows values of array (column index fastest) on listing_unit. A layer
// above 0 adds a heading with the first 16 characters of label and the step numbers
// (the transport-step form when transport_step > 0). print_code is limited to -12..12
// and 0 means 12; its magnitude picks the layout, a negative code prints vertical strips.
void UTL_PRINT_REAL_ARRAY(korva::UnitTable& units, std::span<const double> array,
                          std::string_view label, int transport_step, int flow_step, int period,
                          int columns, int rows, int layer, int print_code, int listing_unit);

// The same for integers: codes -5..5 (anything else is 0), 0 being 11-column integers.
void UTL_PRINT_INT_ARRAY(korva::UnitTable& units, std::span<const std::int32_t> array,
                         std::string_view label, int transport_step, int flow_step, int period,
                         int columns, int rows, int layer, int print_code, int listing_unit);

// The column numbers first..last, per_line to a line, the k-th ending at offset + k * width,
// followed by a line of periods.
void UTL_PRINT_COLUMN_HEADER(korva::UnitTable& units, int first, int last, int offset, int per_line,
                             int width, int listing_unit);

}  // namespace quorax
