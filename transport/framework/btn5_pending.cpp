// Stages of the basic-transport and flow-interface packages that are not built yet.
// Each stops the run saying so; its real definition replaces the entry here.
#include <string>

#include "transport/framework/btn5.h"
#include "transport/framework/flow_link/fmi5.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {
[[noreturn]] void not_built(TransportRun& run, const char* stage) {
  UTL_STOP(run.screen, std::string("STOP. ") + stage + " IS NOT BUILT YET");
}
}  // namespace

void BTN5_READ_PREPARE(TransportRun& run) {
  not_built(run, "BTN5_READ_PREPARE");
}
void BTN5_READ_STRESS_PERIOD(TransportRun& run) {
  not_built(run, "BTN5_READ_STRESS_PERIOD");
}
void BTN5_ADVANCE_STEP(TransportRun& run) {
  not_built(run, "BTN5_ADVANCE_STEP");
}
void BTN5_FORMULATE(TransportRun& run) {
  not_built(run, "BTN5_FORMULATE");
}
void BTN5_BUDGET(TransportRun& run) {
  not_built(run, "BTN5_BUDGET");
}
void BTN5_WRITE_OUTPUT(TransportRun& run) {
  not_built(run, "BTN5_WRITE_OUTPUT");
}
void FMI5_READ_FLOW_TERMS(TransportRun& run) {
  not_built(run, "FMI5_READ_FLOW_TERMS");
}
void FMI5_READ_SINK_SOURCE_TERMS(TransportRun& run) {
  not_built(run, "FMI5_READ_SINK_SOURCE_TERMS");
}

}  // namespace quorax
