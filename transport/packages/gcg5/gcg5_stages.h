// The solver package's stages on the transport run, and its registration.
#pragma once

#include "transport/framework/package_stages.h"
#include "transport/packages/gcg5/gcg5.h"

namespace quorax {

class TransportRun;

// Fills GCG5_ALLOCATE, GCG5_READ_PARAMETERS and GCG5_SOLVE.
void register_gcg5(PackageStages& stages);

// The settings the two input stages read (relaxation factor, closure criterion...).
const Gcg5Settings& gcg5_settings(TransportRun& run);

}  // namespace quorax
