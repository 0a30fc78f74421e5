// KORVA: reactive multicomponent transport. Builds the stage table of the packages in
// this build and runs the transport driver.
#include <iostream>

#include "transport/framework/driver.h"
#include "transport/framework/package_stages.h"

int main(int argc, char** argv) {
  quorax::PackageStages stages = quorax::framework_stages();
  // The solution packages and the reaction coupling register their stages here as
  // they are built; an active package without its stages stops the run saying so.
  return quorax::run_main(argc, argv, std::cin, std::cout, stages);
}
