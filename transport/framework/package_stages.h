// The stage table through which the driver calls every stage of the run. The framework
// fills its own stages (BTN5, FMI5); the program adds the packages that are built; tests
// pass recording fakes. A stage left empty whose package takes part stops the run.
#pragma once

namespace quorax {

class TransportRun;

using Stage = void (*)(TransportRun&);

struct PackageStages {
  // start-up and allocation
  Stage BTN5_READ_NAME_FILE = nullptr;
  Stage BTN5_READ_DIMENSIONS = nullptr;
  Stage BTN5_ALLOCATE = nullptr;
  Stage FMI5_READ_HEADER = nullptr;
  Stage ADV5_ALLOCATE = nullptr;
  Stage DSP5_ALLOCATE = nullptr;
  Stage SSM5_ALLOCATE = nullptr;
  Stage RCT5_ALLOCATE = nullptr;
  Stage GCG5_ALLOCATE = nullptr;
  Stage TOB5_ALLOCATE = nullptr;
  Stage KRX1_ALLOCATE = nullptr;
  // read and prepare
  Stage BTN5_READ_PREPARE = nullptr;
  Stage ADV5_READ_OPTIONS = nullptr;
  Stage DSP5_READ_PREPARE = nullptr;
  Stage RCT5_READ_PREPARE = nullptr;
  Stage GCG5_READ_PARAMETERS = nullptr;
  Stage TOB5_READ = nullptr;
  Stage KRX1_READ_PREPARE = nullptr;
  // stress period
  Stage BTN5_READ_STRESS_PERIOD = nullptr;
  Stage SSM5_READ_STRESS_PERIOD = nullptr;
  Stage KRX1_EQUILIBRATE_SOURCES = nullptr;
  // flow step
  Stage FMI5_READ_FLOW_TERMS = nullptr;
  Stage FMI5_READ_SINK_SOURCE_TERMS = nullptr;
  Stage DSP5_COEFFICIENTS = nullptr;
  // transport step, per component (run.state.ICOMP)
  Stage BTN5_ADVANCE_STEP = nullptr;
  Stage BTN5_PREPARE_EXPLICIT = nullptr;
  Stage ADV5_SOLVE = nullptr;
  Stage RCT5_UPDATE_NONLINEAR = nullptr;
  Stage BTN5_FORMULATE = nullptr;
  Stage ADV5_FORMULATE = nullptr;
  Stage DSP5_FORMULATE = nullptr;
  Stage SSM5_FORMULATE = nullptr;
  Stage RCT5_FORMULATE = nullptr;
  Stage GCG5_SOLVE = nullptr;
  // budget terms
  Stage ADV5_BUDGET = nullptr;
  Stage DSP5_BUDGET = nullptr;
  Stage SSM5_BUDGET = nullptr;
  Stage RCT5_BUDGET = nullptr;
  // reaction step, once per domain (run.krx.DOMAIN: 0 mobile, 1 immobile)
  Stage KRX1_REACT = nullptr;
  // output
  Stage KRX1_BUDGET = nullptr;
  Stage BTN5_BUDGET = nullptr;
  Stage BTN5_WRITE_OUTPUT = nullptr;
  Stage SSM5_WRITE_GROUP_CONC = nullptr;
  Stage KRX1_WRITE_ASCII_CONC = nullptr;
  Stage TOB5_CONC_OBSERVATIONS = nullptr;
  Stage TOB5_FLUX_OBSERVATIONS = nullptr;
  // end of run
  Stage engine_finish = nullptr;
  Stage free_coupling_components = nullptr;
};

// The framework's own stages: the built BTN5 and FMI5 stages, and the ones still to
// be written, which stop the run saying so. Package entries stay empty.
PackageStages framework_stages();

}  // namespace quorax
