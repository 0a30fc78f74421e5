// Stages of the basic-transport package.
#pragma once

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

}  // namespace quorax
