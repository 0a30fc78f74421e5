#include "geochem/solver/services.h"

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"

namespace kaldera {

namespace {
[[noreturn]] void not_built(Engine& e, const char* what) {
  report_error(e, std::string(what) + " is not built yet.", 1);
  // report_error with stop unwinds; this keeps the promise of noreturn regardless.
  throw EngineFatal{e.messages.input_error_count > 0 ? e.messages.input_error_count : 1};
}
}  // namespace

int print_gas_phase_block(Engine& e) {
  not_built(e, "The gas phase block");
}

}  // namespace kaldera
