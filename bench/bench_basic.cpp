// Cost of one run of a compiled rate program: a typical five lines with a few function
// calls and a power, compiled once and run many times, as the kinetics runs it per step.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/services.h"

namespace {

const char* const kRate =
    "10 k = PARM(1) * (M / M0) ^ 0.67\n"
    "20 r = k * (1 - EXP(-TIME / PARM(2))) * SQRT(ABS(PARM(3)))\n"
    "30 IF M <= 0 THEN r = 0\n"
    "40 moles = r * TIME\n"
    "50 SAVE moles\n";

void BM_BasicRateProgramRun(benchmark::State& state) {
  auto e = std::make_unique<kaldera::Engine>();
  kaldera::basic_init_command_table(*e);
  e->basic.rate_parms = {1e-8, 3600.0, 2.0};
  e->basic.rate_m = 0.9;
  e->basic.rate_m0 = 1.0;
  e->kinetics.rate_time = 100.0;
  kaldera::basic_program program;
  if (kaldera::basic_compile_program(*e, kRate, program) != 0) {
    state.SkipWithError("the rate program does not compile");
    return;
  }
  for (auto _ : state) {
    e->basic.basic_save_result = kaldera::basic_unsaved;
    if (kaldera::basic_run_commands(*e, "run", program) != 0) {
      state.SkipWithError("the rate program failed");
      break;
    }
    benchmark::DoNotOptimize(e->basic.basic_save_result);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("runs");
  kaldera::basic_free_command_table(*e);
}
BENCHMARK(BM_BasicRateProgramRun);

}  // namespace
