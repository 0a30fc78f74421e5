// Stages of the basic-transport package.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/units.h"

namespace quorax {

class TransportRun;

// Reads the name file open on unit 99: opens every listed file, fills PACKAGE_UNITS,
// the listing, basic-transport and link-file units, LINK_FREE_FORMAT and LINK_ECHO.
void BTN5_READ_NAME_FILE(TransportRun& run);
// Reads records 1 to 5 of the basic-transport input: headings, dimensions, units.
void BTN5_READ_DIMENSIONS(TransportRun& run);
// Reserves the basic-transport arrays and presets the reaction start indices.
void BTN5_ALLOCATE(TransportRun& run);

void BTN5_READ_PREPARE(TransportRun& run);
void BTN5_READ_STRESS_PERIOD(TransportRun& run);
void BTN5_ADVANCE_STEP(TransportRun& run);
// Component run.state.ICOMP: CONC_WEIGHTED = CONC in non-inactive cells, step budget cleared.
void BTN5_PREPARE_EXPLICIT(TransportRun& run);
void BTN5_FORMULATE(TransportRun& run);
void BTN5_BUDGET(TransportRun& run);
void BTN5_WRITE_OUTPUT(TransportRun& run);
// The cumulative budget of component run.state.ICOMP on the listing (part of the output).
void BTN5_PRINT_BUDGET(TransportRun& run);

// -1 when every element a of the ncol x nrow x nlay array holds |a - a1| <= 5e-7 |a + a1|
// (a1 the first element; a NaN does not fail it), 0 otherwise.
std::int32_t BTN5_ARRAY_IS_UNIFORM(std::span<const double> array, int ncol, int nrow, int nlay);

// One layer record of a byte-stream concentration file: a 44-byte header (three 4-byte
// integers, a 4-byte real time, a 16-character label, columns, rows, layer), then the
// layer's 4-byte reals, column fastest; little-endian, no record markers.
struct UcnRecord {
  std::int32_t TRANSPORT_STEP = 0;
  std::int32_t FLOW_STEP = 0;
  std::int32_t PERIOD = 0;
  float TIME = 0.0f;
  std::string LABEL;
  std::int32_t N_COLUMNS = 0;
  std::int32_t N_ROWS = 0;
  std::int32_t LAYER = 0;
  std::vector<float> values;
};
inline constexpr std::size_t kUcnHeaderBytes = 44;
// End: the stream ended cleanly before a record; Truncated: it ended inside one;
// BadHeader: the header's columns or rows cannot describe a layer.
enum class UcnReadStatus { Ok, End, Truncated, BadHeader };
UcnReadStatus read_ucn_record(korva::Unit& unit, UcnRecord& record);

}  // namespace quorax
