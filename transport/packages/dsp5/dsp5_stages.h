// The dispersion package's stages on the transport run, and its registration.
#pragma once

#include "transport/framework/package_stages.h"
#include "transport/packages/dsp5/dsp5.h"

namespace quorax {

class TransportRun;

// Fills the five DSP5 entries of the stage table.
void register_dsp5(PackageStages& stages);

// Views of the nine converted coefficient arrays of the latest flow time step (empty
// before the work arrays exist).
Dsp5Tensor dsp5_tensor(TransportRun& run);

}  // namespace quorax
