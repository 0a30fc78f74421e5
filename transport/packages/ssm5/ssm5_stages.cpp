// Wires the sink and source mixing stages into the program's stage table.
#include "transport/framework/package_stages.h"
#include "transport/packages/package_registry.h"
#include "transport/packages/ssm5/ssm5.h"

namespace quorax {

void register_ssm5(PackageStages& stages) {
  stages.SSM5_ALLOCATE = SSM5_ALLOCATE;
  stages.SSM5_READ_STRESS_PERIOD = SSM5_READ_STRESS_PERIOD;
  stages.SSM5_FORMULATE = SSM5_FORMULATE;
  stages.SSM5_BUDGET = SSM5_BUDGET;
  stages.SSM5_WRITE_GROUP_CONC = SSM5_WRITE_GROUP_CONC;
}

}  // namespace quorax
