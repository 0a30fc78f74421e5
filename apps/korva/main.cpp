// KORVA: reactive multicomponent transport. Builds the stage table of the packages in
// this build and runs the transport driver.
#include <iostream>

#include "coupling/krx1.h"
#include "transport/framework/driver.h"
#include "transport/framework/package_stages.h"
#include "transport/packages/package_registry.h"

int main(int argc, char** argv) {
  // An active package whose stages are not in the table stops the run saying so.
  quorax::PackageStages stages = quorax::transport_package_stages();
  korva::coupling::register_krx1(stages);
  return quorax::run_main(argc, argv, std::cin, std::cout, stages);
}
