// Throughput of the explicit TVD advection step on grids of 100 x 100 x NL cells (the
// argument: 10 or 100 layers) with diagonal flow and a smooth plume; reported as
// cell-steps per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "transport/packages/adv5/adv5_tvd.h"

namespace {

void BM_Adv5SolveTvd(benchmark::State& state) {
  const int NC = 100, NR = 100, NL = static_cast<int>(state.range(0));
  const std::size_t cells = static_cast<std::size_t>(NC) * NR * NL;
  std::vector<std::int32_t> ib(cells, 1);
  std::vector<double> delr(NC, 10.0), delc(NR, 10.0), b(cells, 2.0), theta(cells, 0.3),
      retard(cells, 1.0), conc_old(cells), conc(cells), qx(cells, 0.1), qy(cells, 0.05),
      qz(cells, 0.002), scratch_z(cells), scratch_y(cells), budget(quorax::MASS_BUDGET_ENTRIES),
      table(quorax::adv5_tvd_scratch_size(NC, NR, NL));
  for (int k = 0; k < NL; ++k)
    for (int i = 0; i < NR; ++i)
      for (int j = 0; j < NC; ++j) {
        const std::size_t n =
            j + static_cast<std::size_t>(NC) * (i + static_cast<std::size_t>(NR) * k);
        const double r2 =
            (j - 30.0) * (j - 30.0) + (i - 40.0) * (i - 40.0) + 4.0 * (k - NL / 2.0) * (k - NL / 2.0);
        conc_old[n] = std::exp(-r2 / 200.0);
        if (j == 0 || j == NC - 1) ib[n] = -1;
      }
  conc = conc_old;
  // Courant numbers of the three axes add up to about 0.5.
  const double dt = 0.5 * 0.3 / (0.1 / 10.0 + 0.05 / 10.0 + 0.002 / 2.0);
  for (auto _ : state) {
    quorax::ADV5_SOLVE_TVD(NC, NR, NL, ib, delr, delc, b, theta, conc_old, scratch_z, scratch_y, qx,
                           qy, qz, retard, dt, conc, budget, table);
    benchmark::DoNotOptimize(conc.data());
    benchmark::ClobberMemory();
  }
  state.counters["cell_steps_per_second"] =
      benchmark::Counter(static_cast<double>(cells) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Adv5SolveTvd)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
