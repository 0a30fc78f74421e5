// KORVA: reactive multicomponent transport. Builds the stage table of the packages in
// this build and runs the transport driver.
#include <iostream>

#include "transport/framework/driver.h"
#include "transport/packages/package_registry.h"

int main(int argc, char** argv) {
  // An active package whose stages are not in the table stops the run saying so.
  const quorax::PackageStages stages = quorax::transport_package_stages();
  return quorax::run_main(argc, argv, std::cin, std::cout, stages);
}
