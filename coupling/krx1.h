// Transport side of the reaction coupling: the KRX1 stages the driver calls. Each takes
// the run; the arguments it works on are the run's dimensions, settings and slices.
#pragma once

namespace quorax {
class TransportRun;
}

namespace korva::coupling {

// Listing banner; reserves the cell marks (one integer per cell, run.krx.CELL_MARKS) and
// four arrays of NODES x N_COMPONENTS values (mobile change and previous-step
// concentration, then the same two of the immobile domain); writes its element counts.
void KRX1_ALLOCATE(quorax::TransportRun& run);

// Reads "korva_ph.dat", opens the time index on unit 1900 and the text concentration
// files, writes "kainp.dat", starts the geochemical engine and copies the initial
// solutions into the concentration arrays. Sets REACTION_MODE, CONC_TOL and PH_TOL.
void KRX1_READ_PREPARE(quorax::TransportRun& run);

// Once per stress period with the sink and source package: speciates the recharge,
// evapotranspiration and point-source waters in place and sets REACT_ALL_CELLS.
void KRX1_EQUILIBRATE_SOURCES(quorax::TransportRun& run);

// Reacts the marked cells of domain run.krx.DOMAIN (0 mobile, 1 immobile) over the time
// since the last reaction; updates the change and previous-step arrays, the marks and
// REACT_ALL_CELLS. The driver sets LAST_REACTION_TIME after the call(s).
void KRX1_REACT(quorax::TransportRun& run);

// Adds the reaction change of component run.state.ICOMP to budget terms 61, 62 and 121.
void KRX1_BUDGET(quorax::TransportRun& run);

// At output times, writes component run.state.ICOMP to its text concentration files.
void KRX1_WRITE_ASCII_CONC(quorax::TransportRun& run);

// End of run: the geochemical engine's end-of-run report and release of its data.
void engine_finish(quorax::TransportRun& run);
// End of run, after engine_finish: frees the coupling table.
void free_coupling_components(quorax::TransportRun& run);

}  // namespace korva::coupling
