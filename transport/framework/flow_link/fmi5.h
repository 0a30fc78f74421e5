// Stages of the flow-model interface package (reader of the flow-transport link file).
#pragma once

namespace quorax {

class TransportRun;

// Reads the link-file header: FLOW_PERIOD_COUNT, STEADY_FLOW_FLAG, LINK_INTERFACE_LEVEL
// and FLOW_PACKAGE_FLAGS; refuses a foreign file and a flow model that needs SSM without it.
void FMI5_READ_HEADER(TransportRun& run);
void FMI5_READ_FLOW_TERMS(TransportRun& run);
void FMI5_READ_SINK_SOURCE_TERMS(TransportRun& run);

}  // namespace quorax
