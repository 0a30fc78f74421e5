// Stages of the flow-model interface package (reader of the flow-transport link file).
#pragma once

namespace quorax {

class TransportRun;

// Reads the link-file header: FLOW_PERIOD_COUNT, STEADY_FLOW_FLAG, LINK_INTERFACE_LEVEL
// and FLOW_PACKAGE_FLAGS; refuses a foreign file and a flow model that needs SSM without it.
void FMI5_READ_HEADER(TransportRun& run);
void FMI5_READ_FLOW_TERMS(TransportRun& run);
void FMI5_READ_SINK_SOURCE_TERMS(TransportRun& run);
// Matches the point records kept from the last link-file read to a new point list of the
// sink/source input (steady flow whose first flow step's terms stay in use): rebuilds the
// table's flows and appended entries, the point marks and SINK_SOURCE_STEP_LIMIT.
void FMI5_REMATCH_SINK_SOURCE_TERMS(TransportRun& run);

}  // namespace quorax
