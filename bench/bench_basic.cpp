// Cost of one run of a compiled rate program on a speciated solution: a typical five lines
// with a few chemistry function calls and a power, compiled once and run many times, as the
// kinetics runs it per step.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/input/keywords.h"
#include "geochem/input/tidy.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/solver/equilibrium.h"

namespace {

// Times repeated execution of a small BASIC rate program against a sodium chloride water that is
// speciated once beforehand. The engine is the shared state: speciation leaves in it the solution
// the chemistry functions look at, and the benchmark sets the kinetic inputs by hand in place of a
// kinetics step. The order is therefore fixed: database, solution, speciation, inputs,
// compilation, then the timed runs.
const char* const kRate =
    "10 si_h = SI(\"Halite\")\n"
    "20 k = PARM(1) * (M / M0) ^ 0.67\n"
    "30 r = k * (1 - 10 ^ si_h) * ACT(\"Na+\") / TOT(\"Na\")\n"
    "40 IF M <= 0 THEN r = 0\n"
    "50 SAVE r * TIME\n";

int quiet(kaldera::Engine&, int, int, const std::string&, int, void*, const std::string&) {
  return 1;
}

// The shipped database and one solution, speciated.
bool speciate(kaldera::Engine& e) {
  std::ifstream file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat");
  std::stringstream db;
  db << file.rdbuf();
  const std::string input = "SOLUTION 1\n units mmol/kgw\n pH 7.5\n Na 10\n Cl 10\nEND\n";
  kaldera::register_output_handler(e, quiet, nullptr);
  // The installed callback holds a pointer to the local `in`, so the text must be consumed before
  // this lambda returns.
  auto read = [&](const std::string& text, int database) {
    kaldera::string_input in{text, 0};
    kaldera::install_read_callback(e, kaldera::string_getc, &in, database);
    return kaldera::run_guarded(e, [&] {
      kaldera::read_input_keywords(e);
      kaldera::tidy_after_read(e);
    });
  };
  if (kaldera::run_guarded(e, [&] { kaldera::initialize_engine(e); }) != 0) return false;
  // The database goes first because the solution block is interpreted with its definitions; a
  // failed database read skips the second read.
  if (read(db.str(), 1) != 0 || read(input, 0) != 0) return false;
  return kaldera::run_guarded(e, [&] { kaldera::run_initial_solutions(e, 0); }) == 0;
}

void BM_BasicRateProgramRun(benchmark::State& state) {
  auto e = std::make_unique<kaldera::Engine>();
  if (!speciate(*e)) {
    state.SkipWithError("the solution does not speciate");
    return;
  }
  e->basic.rate_parms = {1e-8};
  e->basic.rate_m = 0.9;
  e->basic.rate_m0 = 1.0;
  e->kinetics.rate_time = 100.0;
  kaldera::basic_program program;
  if (kaldera::basic_compile_program(*e, kRate, program) != 0) {
    state.SkipWithError("the rate program does not compile");
    return;
  }
  for (auto _ : state) {
    // Cleared before each run so that a value saved by the previous run cannot pass for this
    // one's.
    e->basic.basic_save_result = kaldera::basic_unsaved;
    if (kaldera::basic_run_commands(*e, "run", program) != 0) {
      state.SkipWithError("the rate program failed");
      break;
    }
    benchmark::DoNotOptimize(e->basic.basic_save_result);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("runs");
}
BENCHMARK(BM_BasicRateProgramRun);

}  // namespace
