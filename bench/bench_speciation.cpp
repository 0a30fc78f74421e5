// Speciation of a 10-component groundwater (Na K Ca Mg Cl S(6) C(4) Fe(2) Si, pH, pe) in a
// reaction state: once with the model built anew each time, once with the model reused
// and the totals nudged between calls, as a cell of a coupled run sees them. Reports
// microseconds per speciation and the heap allocations of one reused speciation. A reacted
// cell adds the reaction step: the system assembled from the groundwater and an added
// reaction, then equilibrated with the model reused, alone and with calcite and an
// exchanger in the cell; microseconds per reaction step.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_engine.h"
#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/input/keywords.h"
#include "geochem/input/tidy.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "tests/support/alloc/alloc_counter.h"

namespace {

// An engine with the shipped database and the groundwater speciated as solution 1.
struct Groundwater : korva::bench::SpeciatedWater {
  Groundwater()
      : SpeciatedWater("kaldera.dat",
                       "SOLUTION 1 groundwater\n units mg/l\n temp 12\n pH 7.3\n pe 2.5\n"
                       " Na 25\n K 3\n Ca 80\n Mg 12\n Cl 35\n S(6) 60 as SO4\n"
                       " C(4) 280 as HCO3\n Fe(2) 0.8\n Si 6.5\nEND\n") {}
};

void BM_SpeciationModelBuilt(benchmark::State& state) {
  Groundwater g;
  for (auto _ : state) {
    g.e->solver.model.model_rebuild_pending = 1;
    if (g.speciate() != 1) state.SkipWithError("speciation failed");
  }
  state.counters["iterations"] = g.e->solver.model.iteration_count;
}
BENCHMARK(BM_SpeciationModelBuilt)->Unit(benchmark::kMicrosecond);

void BM_SpeciationModelReused(benchmark::State& state) {
  Groundwater g;
  if (g.speciate() != 1) state.SkipWithError("speciation failed");
  kaldera::concentration_entry* first = &g.sol->totals.front();
  const double base = first->moles;
  long calls = 0, allocations = 0, iterations = 0;
  for (auto _ : state) {
    // A cell's totals move a little between reaction steps.
    first->moles = base * (1.0 + 1e-3 * static_cast<double>(calls % 7));
    const std::size_t before = allocation_count();
    if (g.speciate() != 1) state.SkipWithError("speciation failed");
    allocations += static_cast<long>(allocation_count() - before);
    iterations += g.e->solver.model.iteration_count;
    ++calls;
  }
  first->moles = base;
  state.counters["allocations/call"] = calls > 0 ? static_cast<double>(allocations) / calls : 0.0;
  state.counters["newton/call"] = calls > 0 ? static_cast<double>(iterations) / calls : 0.0;
  state.counters["reused"] = g.e->solver.model.model_unchanged;
}
BENCHMARK(BM_SpeciationModelReused)->Unit(benchmark::kMicrosecond);

// Reaction steps of solution 1 with the entities numbered 1 that input defines, the model
// reused from the second step on: microseconds, allocations and Newton iterations per step.
void reaction_steps(benchmark::State& state, const std::string& input, bool phases,
                    bool exchanger) {
  Groundwater g;
  if (g.read(input, 0) != 0) std::abort();
  kaldera::Engine& e = *g.e;
  e.settings.calculation_state = 5;
  kaldera::use_selection& u = e.solver.step.selection;
  u = kaldera::use_selection{};
  u.solution_in = 1;
  u.n_solution_user = 1;
  u.irrev_in = 1;
  u.n_irrev_user = 1;
  u.pp_assemblage_in = phases ? 1 : 0;
  u.n_pp_assemblage_user = 1;
  u.exchange_in = exchanger ? 1 : 0;
  u.n_exchange_user = 1;
  e.settings.use = u;
  const auto step = [&e] {
    int result = 0;
    kaldera::run_guarded(
        e, [&] { result = kaldera::equilibrate_cell_with_retries(e, -1, 0, 0, -1, 1.0); });
    return result;
  };
  if (step() != 1) state.SkipWithError("reaction step failed");
  long calls = 0, allocations = 0, iterations = 0;
  for (auto _ : state) {
    const std::size_t before = allocation_count();
    if (step() != 1) state.SkipWithError("reaction step failed");
    allocations += static_cast<long>(allocation_count() - before);
    iterations += e.solver.model.iteration_count;
    ++calls;
  }
  state.counters["allocations/step"] = calls > 0 ? static_cast<double>(allocations) / calls : 0.0;
  state.counters["newton/step"] = calls > 0 ? static_cast<double>(iterations) / calls : 0.0;
  state.counters["reused"] = e.solver.model.model_unchanged;
}

// The groundwater with 0.1 mmol of halite added in each reaction step.
void BM_ReactionStepModelReused(benchmark::State& state) {
  reaction_steps(state, "REACTION 1\n NaCl 1\n 0.1 mmol\nEND\n", false, false);
}
BENCHMARK(BM_ReactionStepModelReused)->Unit(benchmark::kMicrosecond);

// The same step with calcite at equilibrium and a Na-Ca-Mg exchanger of 20 meq.
void BM_ReactionStepCalciteExchanger(benchmark::State& state) {
  reaction_steps(state,
                 "REACTION 1\n NaCl 1\n 0.1 mmol\nEQUILIBRIUM_PHASES 1\n Calcite 0 1\n"
                 "EXCHANGE 1\n NaX 0.004\n CaX2 0.006\n MgX2 0.002\nEND\n",
                 true, true);
}
BENCHMARK(BM_ReactionStepCalciteExchanger)->Unit(benchmark::kMicrosecond);

}  // namespace
