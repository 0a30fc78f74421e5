// KORVA: reactive multicomponent transport. Builds the stage table of the packages in
// this build and runs the transport driver.
#include <iostream>
#include <string_view>

#include "coupling/krx1.h"
#include "transport/framework/driver.h"
#include "transport/framework/package_stages.h"
#include "transport/packages/package_registry.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << "Usage: korva [NAME-FILE]\n"
                 "Runs the transport model whose files the name file lists, one entry a line:\n"
                 "file type, unit, file name (LIST first, then BTN, FTL, GCG and the packages;\n"
                 "docs/input.md describes every file). Without an argument the name file is\n"
                 "asked for; a name that does not exist is tried again with .nam appended.\n"
                 "A coupled run (a KRX entry) also reads, from the working directory,\n"
                 "korva_ph.dat and the thermodynamic database korva_datab.dat.\n";
    return 0;
  }
  // An active package whose stages are not in the table stops the run saying so.
  quorax::PackageStages stages = quorax::transport_package_stages();
  korva::coupling::register_krx1(stages);
  return quorax::run_main(argc, argv, std::cin, std::cout, stages);
}
