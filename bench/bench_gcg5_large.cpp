// The solver on a grid of 10^6 cells (100 x 100 x 100, seven-point stencil, MIC): time per
// unknown of one solution, with the factor built anew (a rebuilt matrix) and reused.
// Run by hand: cmake -DKORVA_BENCH=ON, then korva_bench --benchmark_filter=Large.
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

// Times the MIC-preconditioned solver on a cube of fixed size, large enough to make the cost per
// unknown the figure of interest. LargeProblem assembles the system by diagonals, and
// solve_large() factors it, then solves it repeatedly from restored start values. The three
// registered functions choose between the symmetric and the advective system and between
// rebuilding and keeping the factor. Results are reported as seconds per unknown, both for a whole
// solution and for one inner iteration.
constexpr int kN = 100;  // columns, rows and layers
constexpr long kUnknowns = static_cast<long>(kN) * kN * kN;

// Storage, dispersion-like conductances to the six neighbours (weaker vertically), a
// constant-concentration inflow face at column 1 and, when nonsymmetric, upwind
// advection along the columns.
struct LargeProblem {
  std::array<std::int32_t, 19> offsets{};
  std::vector<std::int32_t> boundary;
  std::vector<double> matrix, rhs, start;

  explicit LargeProblem(bool advection) {
    constexpr int step[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    // The same (layer, row, column) steps give the index distances 0, -10000, 10000, -100, 100,
    // -1, 1, so the neighbour of n at position p is n + offsets[p].
    for (int p = 0; p < 7; ++p) offsets[p] = step[p][0] * kN * kN + step[p][1] * kN + step[p][2];
    boundary.assign(kUnknowns, 1);
    matrix.assign(7 * kUnknowns, 0.0);
    rhs.assign(kUnknowns, 0.0);
    start.assign(kUnknowns, 0.0);
    for (int k = 0; k < kN; ++k)
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) {
          // Columns vary fastest, then rows, then layers: k = 1, i = 2, j = 3 is cell 10203.
          const long n = (static_cast<long>(k) * kN + i) * kN + j;
          if (j == 0) {
            // A fixed cell keeps only its diagonal, giving -c = -1, and starts at that solution.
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
            // Neighbours outside the cube are dropped from the diagonal as well, so a corner or
            // face cell has a smaller diagonal but the same row sum, -0.05.
            if (kk < 0 || kk >= kN || ii < 0 || ii >= kN || jj < 0 || jj >= kN) continue;
            double d = p <= 2 ? 0.1 : 1.0;
            // Only the coupling to the cell at j - 1 grows, from 1.0 to 1.5; the reverse coupling
            // does not, hence the loss of symmetry.
            if (advection && p == 5) d += 0.5;
            matrix[p * kUnknowns + n] += d;
            matrix[n] -= d;
          }
        }
  }
};

void solve_large(benchmark::State& state, bool symmetric, bool rebuild) {
  // Both systems are assembled on the first call and then shared, so that work falls outside the
  // timed loop and is not repeated by later benchmarks.
  static const LargeProblem symmetric_problem(false), advective_problem(true);
  const LargeProblem& problem = symmetric ? symmetric_problem : advective_problem;
  quorax::Gcg5Settings settings;
  settings.MAX_OUTER_ITERATIONS = 1;
  settings.MAX_INNER_ITERATIONS = 5000;
  settings.PRECONDITIONER_TYPE = 3;
  settings.CLOSURE_CRITERION = 1e-6;

  // conc and rhs are copies because they are reset before every solve, while the shared problem is
  // const.
  std::vector<double> conc(problem.start), rhs(problem.rhs), work(7 * kUnknowns);
  std::vector<double> mic(7 * kUnknowns);
  std::vector<double> changes(settings.MAX_INNER_ITERATIONS);
  std::vector<std::int32_t> locations(3 * changes.size());
  const quorax::Gcg5Arrays arrays{
      problem.offsets, problem.boundary, problem.matrix, conc, rhs, mic, work, changes, locations};
  // Made ahead of the loop so that a run with rebuild off has a factor to work with from its first
  // pass.
  quorax::GCG5_MIC_FACTOR(static_cast<int>(kUnknowns), 0, problem.offsets, problem.matrix, mic);

  const std::string path = (std::filesystem::temp_directory_path() /
                            ("korva_bench_gcg5_large_" + std::to_string(::getpid()) + ".lst"))
                               .string();
  korva::UnitTable units;
  korva::Unit& listing = units.open(16, path, korva::FileForm::Formatted,
                                    korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  std::ostream screen(nullptr);

  long inner = 0;
  for (auto _ : state) {
    // The two copies run with the clock stopped; every solve then begins from the same state and
    // its time covers the solver.
    state.PauseTiming();
    std::copy(problem.start.begin(), problem.start.end(), conc.begin());
    std::copy(problem.rhs.begin(), problem.rhs.end(), rhs.begin());
    state.ResumeTiming();
    quorax::Gcg5Call call;
    call.N_COLUMNS = kN;
    call.N_ROWS = kN;
    call.N_LAYERS = kN;
    call.TRANSPORT_STEP = 2;
    call.FLOW_STEP_END = 1.0;
    call.REBUILD_MATRIX = rebuild;
    call.MATRIX_SYMMETRIC = symmetric ? 1 : 0;
    quorax::GCG5_SOLVE(listing, screen, settings, call, arrays);
    benchmark::DoNotOptimize(conc.data());
    if (call.CONVERGED != 1) state.SkipWithError("no convergence");
    // Keeps the count of the last pass, which stands for the others because their starting data
    // are identical.
    inner = call.INNER_ITERATION_TOTAL;
  }
  state.counters["s/unknown"] = benchmark::Counter(
      static_cast<double>(kUnknowns),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The product is formed in long before the conversion: at the limit of 5000 iterations it
  // reaches 5e9, beyond a 32-bit integer. The lower bound of 1 keeps the inverted rate from
  // dividing by zero.
  state.counters["s/unknown/iteration"] = benchmark::Counter(
      static_cast<double>(kUnknowns * std::max(inner, 1L)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["inner_iterations"] = static_cast<double>(inner);
  // The listing is closed before its file is removed.
  units.close_all();
  std::filesystem::remove(path);
}

void BM_Gcg5Large_MIC_Rebuild(benchmark::State& s) {
  solve_large(s, true, true);
}
// The same symmetric system as the rebuild case, so the two differ only in the work of renewing
// the factor.
void BM_Gcg5Large_MIC_Reuse(benchmark::State& s) {
  solve_large(s, true, false);
}
void BM_Gcg5Large_MIC_Nonsymmetric(benchmark::State& s) {
  solve_large(s, false, true);
}
BENCHMARK(BM_Gcg5Large_MIC_Rebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Large_MIC_Reuse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Large_MIC_Nonsymmetric)->Unit(benchmark::kMillisecond);

}  // namespace
