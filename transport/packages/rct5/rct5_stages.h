// The reaction package's stages on the transport run, and its registration.
#pragma once

#include <span>

#include "transport/framework/package_stages.h"
#include "transport/packages/rct5/rct5.h"

namespace quorax {

class TransportRun;

// Fills the five RCT5 entries of the stage table.
void register_rct5(PackageStages& stages);

// The settings as the allocation stage left them in the run's shared block, and views of
// the package's eight arrays (empty before the work arrays exist or when not reserved).
Rct5Settings rct5_settings(const TransportRun& run);
Rct5Arrays rct5_arrays(TransportRun& run);

// After an explicit advection step of component run.state.ICOMP that moved mass between
// cells conservatively (C = C_old - moved / (theta R)): with a Freundlich or Langmuir
// isotherm the moved mass is total mass, theta C + rhob S(C), so each active cell's
// concentration is recovered from its new total; other sorption types are left alone.
void rct5_conserve_explicit_step(TransportRun& run);

// After a particle step of component run.state.ICOMP (constant-concentration cells already
// booked): with a Freundlich or Langmuir isotherm the particles carry concentrations, which
// does not keep theta C + rhob S(C). The advected field is corrected so that the active
// cells hold what the step's budget books: their start mass, the exchange with
// constant-concentration cells and, at each cell's concentration, the water of the sinks
// and sources the implicit terms leave to advection. The missing or surplus mass goes where
// the step moved mass, in proportion to each cell's change (no cell's total mass is driven
// below zero), and C is recovered from the total; where the particles moved nothing, to
// the cells that took in mass from constant-concentration cells (`inflow`, per cell) or
// carry sink/source water. Writes CONC; other types are left alone.
void rct5_keep_particle_step_mass(TransportRun& run, std::span<const double> inflow);

}  // namespace quorax
