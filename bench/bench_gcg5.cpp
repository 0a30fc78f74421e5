// Throughput of one GCG5 solution on a 100 x 100 x 10 grid with the 7-point stencil:
// a storage term and dispersion-like couplings, optionally upwind advection along the
// columns (the nonsymmetric iteration).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "transport/packages/gcg5/gcg5.h"

namespace {

constexpr int kColumns = 100, kRows = 100, kLayers = 10;
constexpr long kNodes = static_cast<long>(kColumns) * kRows * kLayers;

struct Problem {
  std::array<std::int32_t, 19> offsets{};
  std::vector<std::int32_t> boundary;
  std::vector<double> matrix, rhs, start;

  explicit Problem(bool advection) {
    constexpr int step[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int p = 0; p < 7; ++p)
      offsets[p] = step[p][0] * kColumns * kRows + step[p][1] * kColumns + step[p][2];
    boundary.assign(kNodes, 1);
    matrix.assign(7 * kNodes, 0.0);
    rhs.assign(kNodes, 0.0);
    start.assign(kNodes, 0.0);
    for (int k = 0; k < kLayers; ++k)
      for (int i = 0; i < kRows; ++i)
        for (int j = 0; j < kColumns; ++j) {
          const long n = (static_cast<long>(k) * kRows + i) * kColumns + j;
          if (j == 0) {  // constant-concentration inflow face
            boundary[n] = -1;
            matrix[n] = -1.0;
            rhs[n] = -1.0;
            start[n] = 1.0;
            continue;
          }
          const double storage = 0.05;
          matrix[n] = -storage;
          rhs[n] = -storage * 0.1;
          start[n] = 0.1;
          for (int p = 1; p < 7; ++p) {
            const int kk = k + step[p][0], ii = i + step[p][1], jj = j + step[p][2];
            if (kk < 0 || kk >= kLayers || ii < 0 || ii >= kRows || jj < 0 || jj >= kColumns)
              continue;
            double d = p <= 2 ? 0.1 : 1.0;  // weaker vertical coupling
            if (advection && p == 5) d += 0.5;
            matrix[p * kNodes + n] += d;
            matrix[n] -= d;
          }
        }
  }
};

void solve(benchmark::State& state, int type, bool symmetric) {
  static const Problem symmetric_problem(false), advective_problem(true);
  const Problem& problem = symmetric ? symmetric_problem : advective_problem;
  quorax::Gcg5Settings settings;
  settings.MAX_OUTER_ITERATIONS = 1;
  settings.MAX_INNER_ITERATIONS = 2000;
  settings.PRECONDITIONER_TYPE = type;
  settings.CLOSURE_CRITERION = 1e-6;

  std::vector<double> conc(problem.start), rhs(problem.rhs), work(7 * kNodes);
  std::vector<double> mic(type == 3 ? 7 * kNodes : 0);
  std::vector<double> changes(settings.MAX_INNER_ITERATIONS);
  std::vector<std::int32_t> locations(3 * changes.size());
  const quorax::Gcg5Arrays arrays{
      problem.offsets, problem.boundary, problem.matrix, conc, rhs, mic, work, changes, locations};

  const std::string path = (std::filesystem::temp_directory_path() /
                            ("korva_bench_gcg5_" + std::to_string(::getpid()) + ".lst"))
                               .string();
  korva::UnitTable units;
  korva::Unit& listing = units.open(16, path, korva::FileForm::Formatted,
                                    korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  std::ostream screen(nullptr);  // progress lines go nowhere

  long inner = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(problem.start.begin(), problem.start.end(), conc.begin());
    std::copy(problem.rhs.begin(), problem.rhs.end(), rhs.begin());
    state.ResumeTiming();
    quorax::Gcg5Call call;
    call.N_COLUMNS = kColumns;
    call.N_ROWS = kRows;
    call.N_LAYERS = kLayers;
    call.TRANSPORT_STEP = 2;
    call.FLOW_STEP_END = 1.0;
    call.MATRIX_SYMMETRIC = symmetric ? 1 : 0;
    quorax::GCG5_SOLVE(listing, screen, settings, call, arrays);
    benchmark::DoNotOptimize(conc.data());
    if (call.CONVERGED != 1) state.SkipWithError("no convergence");
    inner = call.INNER_ITERATION_TOTAL;
  }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kNodes),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cell_iterations/s"] = benchmark::Counter(
      static_cast<double>(kNodes * inner), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["inner_iterations"] = static_cast<double>(inner);
  units.close_all();
  std::filesystem::remove(path);
}

void BM_Gcg5Solve_Jacobi(benchmark::State& s) {
  solve(s, 1, true);
}
void BM_Gcg5Solve_SSOR(benchmark::State& s) {
  solve(s, 2, true);
}
void BM_Gcg5Solve_MIC(benchmark::State& s) {
  solve(s, 3, true);
}
void BM_Gcg5Solve_MIC_Nonsymmetric(benchmark::State& s) {
  solve(s, 3, false);
}
BENCHMARK(BM_Gcg5Solve_Jacobi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Solve_SSOR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Solve_MIC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Solve_MIC_Nonsymmetric)->Unit(benchmark::kMillisecond);

}  // namespace
