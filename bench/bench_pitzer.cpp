// Speciation of standard seawater under the Pitzer model in a reaction state, with the
// model reused and the totals nudged between calls as a cell of a coupled run sees them.
// Reports microseconds per speciation, Newton and gamma iterations per call.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_engine.h"

namespace {

// Seawater under the Pitzer model, speciated as solution 1.
struct Seawater : korva::bench::SpeciatedWater {
  Seawater()
      : SpeciatedWater("kaldera-pitzer.dat",
                       "SOLUTION 1 seawater\n units mol/kgw\n pH 8.22\n Na 0.48606\n"
                       " K 0.01058\n Mg 0.05474\n Ca 0.01066\n Cl 0.56576 charge\n"
                       " S(6) 0.02927\n Alkalinity 0.00238\nEND\n") {}
};

void BM_PitzerSeawaterModelReused(benchmark::State& state) {
  Seawater g;
  if (g.speciate() != 1) state.SkipWithError("speciation failed");
  kaldera::concentration_entry* first = &g.sol->totals.front();
  const double base = first->moles;
  long calls = 0, newton = 0, gamma = 0;
  for (auto _ : state) {
    first->moles = base * (1.0 + 1e-3 * static_cast<double>(calls % 7));
    if (g.speciate() != 1) state.SkipWithError("speciation failed");
    newton += g.e->solver.model.iteration_count;
    gamma += g.e->solver.pitzer.gamma_iteration_count;
    ++calls;
  }
  first->moles = base;
  state.counters["newton/call"] = calls > 0 ? static_cast<double>(newton) / calls : 0.0;
  state.counters["gamma/call"] = calls > 0 ? static_cast<double>(gamma) / calls : 0.0;
  state.counters["reused"] = g.e->solver.model.model_unchanged;
}
BENCHMARK(BM_PitzerSeawaterModelReused)->Unit(benchmark::kMicrosecond);

}  // namespace
