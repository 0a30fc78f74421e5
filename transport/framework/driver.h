// The transport driver: the program's entry and the fixed order of the run's stages.
#pragma once
#include <istream>
#include <ostream>
#include <string>

#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"

namespace quorax {

// The whole program: start-up, allocation, read phase, time loop and end of run.
// Catches every stop, closes every unit and returns the exit status: 0 after
// "Program completed.", 1 after a stop, a fatal file error's number (1..255),
// 128 + signal after a console interrupt.
int run_main(int argc, char** argv, std::istream& keyboard, std::ostream& screen,
             const PackageStages& stages);

// The run itself on a prepared run object; stops unwind as korva::RunStop,
// korva::FatalIo or korva::Interrupted. name_argument is the first command-line
// argument (nullptr when there is none).
void run_transport(TransportRun& run, const PackageStages& stages, const char* name_argument);

// The last screen line: "Program completed.   Total CPU time:" with whole minutes and
// the remaining seconds of elapsed processor time.
std::string cpu_time_line(double elapsed_seconds);

}  // namespace quorax
