#include "tests/fuzz/fuzz_transport.h"

#include <exception>
#include <sstream>

#include "platform/errors.h"
#include "transport/framework/btn5.h"
#include "transport/framework/driver.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/package_registry.h"

namespace korva::fuzz {

namespace {

// Thrown past the driver to end a run early; no stop of the run derives from it.
struct ReadDone {};

void read_period_then_stop(quorax::TransportRun& run) {
  quorax::BTN5_READ_STRESS_PERIOD(run);
  throw ReadDone{};
}

}  // namespace

void run_transport_model(bool stop_after_read) {
  quorax::PackageStages stages = quorax::transport_package_stages();
  if (stop_after_read) stages.BTN5_READ_STRESS_PERIOD = read_period_then_stop;
  std::istringstream keyboard;  // a prompt meets the end of input and stops
  std::ostringstream screen;
  quorax::TransportRun run(keyboard, screen);
  try {
    quorax::run_transport(run, stages, "f.nam");
  } catch (const korva::RunStop&) {
  } catch (const korva::FatalIo&) {
  } catch (const quorax::InputError&) {
  } catch (const korva::Interrupted&) {
  } catch (const ReadDone&) {
  } catch (const std::exception&) {
    // korva's main reports these as a stop with status 1; so does the harness.
  }
  run.units.close_all();
}

}  // namespace korva::fuzz
