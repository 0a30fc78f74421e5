// One cell with two kinetic minerals, calcite and dolomite dissolving by rate laws in their
// saturation ratios, reacted over one day of simulated time as a coupled cell is: the
// equilibrations and rate-program runs each step costs, and its time, for the Runge-Kutta
// path and for the stiff integrator.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_engine.h"
#include "geochem/kinetics/kinetics_step.h"
#include "geochem/solver/reaction_step.h"

namespace {

using namespace kaldera;

// The water holds no calcium or magnesium, so both saturation ratios start at zero and the
// minerals dissolve from the first moment.
const char* const kWater = "SOLUTION 1\n units mmol/kgw\n pH 4.5\n C(4) 5\n Na 1\n Cl 1\nEND\n";

// Both rate programs skip the rate once the mineral is used up and the water is still
// undersaturated, since nothing is left to dissolve. With M = M0 and a ratio held at 0, calcite
// would lose 1e-7 * 86400 = 8.64e-3 mol in the day, most of its 0.01 mol; the falling M and rising
// ratio slow that down.
std::string cell_input(bool stiff) {
  return std::string(
             "RATES\n"
             "Calcite\n-start\n"
             "10 ratio = SR(\"Calcite\")\n"
             "20 IF (M <= 0 AND ratio < 1) THEN GOTO 40\n"
             "30 moles = PARM(1) * (M / M0)^0.67 * (1 - ratio) * TIME\n"
             "40 SAVE moles\n-end\n"
             "Dolomite\n-start\n"
             "10 ratio = SR(\"Dolomite\")\n"
             "20 IF (M <= 0 AND ratio < 1) THEN GOTO 40\n"
             "30 moles = PARM(1) * (M / M0)^0.67 * (1 - ratio) * TIME\n"
             "40 SAVE moles\n-end\n"
             "KINETICS 1\n"
             "Calcite\n -m 0.01\n -parms 1e-7\n -tol 1e-9\n"
             "Dolomite\n -m 0.01\n -parms 1e-9\n -tol 1e-9\n") +
         (stiff ? " -cvode true\n -cvode_steps 5000\n" : "") + "END\n";
}

// range(0): 0 Runge-Kutta, 1 the stiff integrator.
void BM_TwoKineticMineralsOneDay(benchmark::State& state) {
  const bool stiff = state.range(0) != 0;
  korva::bench::SpeciatedWater w("kaldera.dat", kWater);
  Engine& e = *w.e;
  if (w.read(cell_input(stiff), 0) != 0) std::abort();
  if (run_guarded(e, [&] { install_cell_equilibration(e); }) != 0) std::abort();
  // Copies taken before the first step. A step changes the water and the mineral amounts, so each
  // iteration puts these back, untimed, and reacts the same cell.
  const solution water = *find_solution(e, 1, nullptr, 0);
  const kinetics minerals = *find_kinetics(e, 1, nullptr);
  e.settings.calculation_state = 9;
  KineticsState& ks = e.kinetics;
  long equilibrations = 0, rate_runs = 0, steps = 0;
  const double day = 86400.0;
  for (auto _ : state) {
    state.PauseTiming();
    *find_solution(e, 1, nullptr, 0) = water;
    *find_kinetics(e, 1, nullptr) = minerals;
    ks.reaction_step_start_time = 0.0;
    ks.rate_sim_time = day;
    // These two counters run on from step to step, so a step's share is the difference from the
    // value before it.
    const long rates_before = ks.rate_evaluations;
    const long cvode_before = ks.count_cvode_steps;
    state.ResumeTiming();
    if (run_guarded(e, [&] { react_cell_over_step(e, 1, day, 0, 1.0); }) != 0) {
      state.SkipWithError("the cell's step failed");
      break;
    }
    equilibrations += ks.step_equilibrations;
    rate_runs += ks.rate_evaluations - rates_before;
    // Bad Runge-Kutta steps are counted with the good ones, as they cost work too.
    steps += stiff ? ks.count_cvode_steps - cvode_before : ks.rk_good_steps + ks.rk_bad_steps;
  }
  // Dividing by the iterations makes each counter the cost of one simulated day, however often the
  // loop ran.
  const double n = static_cast<double>(state.iterations());
  state.counters["equilibrations_per_step"] = static_cast<double>(equilibrations) / n;
  state.counters["rate_evaluations_per_step"] = static_cast<double>(rate_runs) / n;
  state.counters["integrator_steps_per_step"] = static_cast<double>(steps) / n;
}
BENCHMARK(BM_TwoKineticMineralsOneDay)
    ->ArgNames({"stiff"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
