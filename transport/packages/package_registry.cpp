/*
 * Starts from the framework's stages, passes the table through each solution package's
 * registration in turn and returns it by value.
 */
#include "transport/packages/package_registry.h"

namespace quorax {

PackageStages transport_package_stages() {
  PackageStages stages = framework_stages();
  register_gcg5(stages);
  register_ssm5(stages);
  register_rct5(stages);
  register_dsp5(stages);
  register_adv5(stages);
  register_tob5(stages);
  return stages;
}

}  // namespace quorax
