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

// The fuzzer stops at 2 GB. A model whose reservation exceeds the harness's budget is
// skipped when it is made, before the driver zero-fills it; the program itself checks
// it against the machine's memory.
constexpr unsigned long long kBudgetBytes = 1ULL << 30;

void check_budget(const quorax::TransportRun& run) {
  const auto count = [](long long n) { return n > 0 ? static_cast<unsigned long long>(n) : 0ULL; };
  const unsigned long long bytes = (count(run.work.NEXT_X) + 1) * 8 +
                                   (count(run.work.NEXT_IX) + 1) * 4 +
                                   (count(run.tob.MAX_CONC_OBS) + count(run.tob.MAX_FLUX_OBS)) * 64;
  if (bytes > kBudgetBytes) throw ReadDone{};
}

template <quorax::Stage quorax::PackageStages::*member>
struct Budgeted {
  static inline quorax::Stage original = nullptr;
  static void call(quorax::TransportRun& run) {
    original(run);
    check_budget(run);
  }
};

template <quorax::Stage quorax::PackageStages::*member>
void budget(quorax::PackageStages& stages) {
  if (stages.*member == nullptr) return;
  Budgeted<member>::original = stages.*member;
  stages.*member = &Budgeted<member>::call;
}

}  // namespace

void run_transport_model(bool stop_after_read) {
  quorax::PackageStages stages = quorax::transport_package_stages();
  if (stop_after_read) stages.BTN5_READ_STRESS_PERIOD = read_period_then_stop;
  using quorax::PackageStages;
  budget<&PackageStages::BTN5_ALLOCATE>(stages);
  budget<&PackageStages::FMI5_READ_HEADER>(stages);
  budget<&PackageStages::ADV5_ALLOCATE>(stages);
  budget<&PackageStages::DSP5_ALLOCATE>(stages);
  budget<&PackageStages::SSM5_ALLOCATE>(stages);
  budget<&PackageStages::RCT5_ALLOCATE>(stages);
  budget<&PackageStages::GCG5_ALLOCATE>(stages);
  budget<&PackageStages::TOB5_ALLOCATE>(stages);
  budget<&PackageStages::KRX1_ALLOCATE>(stages);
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
