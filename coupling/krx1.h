// Transport side of the reaction coupling: the KRX1 stages the driver calls. Each takes
// the run; the arguments it works on are the run's dimensions, settings and slices.
//   KRX1_ALLOCATE: listing banner; the cell marks (one integer per cell) and four arrays
//     of NODES x N_COMPONENTS values (mobile change and previous-step concentration,
//     then the same two of the immobile domain).
//   KRX1_READ_PREPARE: reads "korva_ph.dat", opens the time index on unit 1900 and the
//     text concentration files, writes "kainp.dat", starts the geochemical engine and
//     copies the initial solutions into the concentration arrays.
//   KRX1_EQUILIBRATE_SOURCES: speciates the recharge, evapotranspiration and point
//     source waters in place and sets REACT_ALL_CELLS.
//   KRX1_REACT: reacts the marked cells of run.krx.DOMAIN over the time since the last
//     reaction and updates the change and previous-step arrays and the marks.
//   KRX1_BUDGET, KRX1_WRITE_ASCII_CONC: per component at output.
#pragma once
#include <cstdint>
#include <span>

#include "coupling/engine_input.h"

namespace quorax {
struct PackageStages;
}

namespace korva::coupling {

// Enters the KRX1 stages and the end-of-run stages into the driver's table.
void register_krx1(quorax::PackageStages& stages);

// Marks for the next step: every cell within two cells (in each direction, clipped at the
// grid's edges) of a cell that changed beyond the tolerances (mark 2 or more) gets 1,
// every other cell 0.
void krx_spread_marks(const CouplingGrid& grid, std::span<std::int32_t> marks);

}  // namespace korva::coupling
