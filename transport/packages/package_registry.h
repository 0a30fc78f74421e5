// The stage table of every package built into this program: the framework's own
// stages plus each solution package that registers itself below.
#pragma once

#include "transport/framework/package_stages.h"

namespace quorax {

// One registration function per built package; each fills only its own entries.
// (Add a declaration here and a call in package_registry.cpp when a package is wired.)
void register_gcg5(PackageStages& stages);
void register_ssm5(PackageStages& stages);
void register_rct5(PackageStages& stages);
void register_dsp5(PackageStages& stages);
void register_adv5(PackageStages& stages);
void register_tob5(PackageStages& stages);

PackageStages transport_package_stages();

}  // namespace quorax
