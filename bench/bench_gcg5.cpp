// Throughput of one GCG5 solution with the 7-point stencil: a storage term and
// dispersion-like couplings to the six neighbours (weaker vertically), a
// constant-concentration inflow face at column 1 and, when nonsymmetric, upwind advection
// along the columns. Two grids: 100 x 100 x 10 for every preconditioner, and 10^6 cells
// (100 x 100 x 100, MIC) for the time per unknown with the factor built anew and reused.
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

// Measures complete solver calls on synthetic transport systems stored by diagonals. Problem
// assembles a system for a Grid, problem() keeps the assembled systems for the whole process, and
// solve() works on private copies of the parts that change. Each timed pass starts again from the
// same concentrations and right-hand side, so the passes do equal work. The registered functions
// differ only in the grid, preconditioner, symmetry and rebuild choice they hand to solve().
struct Grid {
  int columns, rows, layers;
  long nodes() const { return static_cast<long>(columns) * rows * layers; }
};
constexpr Grid kSmall{100, 100, 10};
constexpr Grid kLarge{100, 100, 100};

// The coefficient of cell n for stencil position p is matrix[p * nodes + n], and it multiplies the
// concentration at n + offsets[p]. Position 0 is the diagonal.
struct Problem {
  std::array<std::int32_t, 19> offsets{};
  std::vector<std::int32_t> boundary;
  std::vector<double> matrix, rhs, start;

  Problem(const Grid& g, bool advection) {
    // Steps are (layer, row, column), so positions 1 and 2 are the vertical neighbours, 3 and 4
    // the rows, 5 and 6 the columns. On the small grid the offsets are 0, -10000, 10000, -100,
    // 100, -1, 1; the remaining twelve stay zero.
    constexpr int step[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    const long nodes = g.nodes();
    for (int p = 0; p < 7; ++p)
      offsets[p] = step[p][0] * g.columns * g.rows + step[p][1] * g.columns + step[p][2];
    boundary.assign(nodes, 1);
    matrix.assign(7 * nodes, 0.0);
    rhs.assign(nodes, 0.0);
    start.assign(nodes, 0.0);
    for (int k = 0; k < g.layers; ++k)
      for (int i = 0; i < g.rows; ++i)
        for (int j = 0; j < g.columns; ++j) {
          const long n = (static_cast<long>(k) * g.rows + i) * g.columns + j;
          if (j == 0) {  // constant-concentration inflow face
            // The row reads -1 * c = -1, which the starting value 1 already satisfies.
            boundary[n] = -1;
            matrix[n] = -1.0;
            rhs[n] = -1.0;
            start[n] = 1.0;
            continue;
          }
          // The storage term alone would hold the cell at its old concentration: -0.05 * c = -0.05
          // * 0.1 gives c = 0.1.
          const double storage = 0.05;
          matrix[n] = -storage;
          rhs[n] = -storage * 0.1;
          start[n] = 0.1;
          for (int p = 1; p < 7; ++p) {
            const int kk = k + step[p][0], ii = i + step[p][1], jj = j + step[p][2];
            // Without this test an index step at the grid's edge would wrap into the next row or
            // layer; leaving the coupling out makes the edge closed to flow.
            if (kk < 0 || kk >= g.layers || ii < 0 || ii >= g.rows || jj < 0 || jj >= g.columns)
              continue;
            double d = p <= 2 ? 0.1 : 1.0;  // weaker vertical coupling
            // Position 5 is the neighbour at j - 1, the upstream side. Its coupling becomes 1.5
            // while the opposite one stays 1.0, which is what makes the matrix nonsymmetric.
            if (advection && p == 5) d += 0.5;
            matrix[p * nodes + n] += d;
            // Taking each coupling off the diagonal keeps the row sum at -0.05. An interior cell
            // gets -(0.05 + 2 * 0.1 + 4 * 1.0) = -4.25, or -4.75 with advection.
            matrix[n] -= d;
          }
        }
  }
};

// All four systems are built on the first call, whichever one is asked for, and live until the
// process ends, so the returned reference stays valid.
const Problem& problem(bool large, bool symmetric) {
  static const Problem small_symmetric(kSmall, false), small_advective(kSmall, true);
  static const Problem large_symmetric(kLarge, false), large_advective(kLarge, true);
  if (large) return symmetric ? large_symmetric : large_advective;
  return symmetric ? small_symmetric : small_advective;
}

void solve(benchmark::State& state, bool large, int type, bool symmetric, bool rebuild) {
  const Grid g = large ? kLarge : kSmall;
  const long nodes = g.nodes();
  const Problem& p = problem(large, symmetric);
  quorax::Gcg5Settings settings;
  settings.MAX_OUTER_ITERATIONS = 1;
  settings.MAX_INNER_ITERATIONS = large ? 5000 : 2000;
  settings.PRECONDITIONER_TYPE = type;
  settings.CLOSURE_CRITERION = 1e-6;

  std::vector<double> matrix(p.matrix), conc(p.start), rhs(p.rhs), work(7 * nodes);
  // Only the MIC preconditioner (type 3) gets factor storage; for the others the vector is empty.
  std::vector<double> mic(type == 3 ? 7 * nodes : 0);
  std::vector<double> changes(settings.MAX_INNER_ITERATIONS);
  std::vector<std::int32_t> locations(3 * changes.size());
  const quorax::Gcg5Arrays arrays{p.offsets, p.boundary, matrix,  conc,     rhs,
                                  mic,       work,       changes, locations};
  // A solve without rebuilding expects the factor and the masked matrix of the last one.
  if (type == 3) {
    // The factor comes from the shared, unmasked matrix; the masking touches only the local copy,
    // so later benchmarks still find the original.
    quorax::GCG5_MIC_FACTOR(static_cast<int>(nodes), 0, p.offsets, p.matrix, mic);
    quorax::GCG5_MASK_MATRIX(static_cast<int>(nodes), 0, p.offsets, p.boundary, matrix);
  }

  const std::string path = (std::filesystem::temp_directory_path() /
                            ("korva_bench_gcg5_" + std::to_string(::getpid()) + ".lst"))
                               .string();
  korva::UnitTable units;
  korva::Unit& listing = units.open(16, path, korva::FileForm::Formatted,
                                    korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  std::ostream screen(nullptr);  // progress lines go nowhere

  long inner = 0;
  for (auto _ : state) {
    // Restoring the start values is kept off the clock. Without it the second pass would begin at
    // the solution of the first and need hardly an iteration.
    state.PauseTiming();
    std::copy(p.start.begin(), p.start.end(), conc.begin());
    std::copy(p.rhs.begin(), p.rhs.end(), rhs.begin());
    state.ResumeTiming();
    // A new call object each pass, so the convergence flag and iteration total belong to this
    // solve alone.
    quorax::Gcg5Call call;
    call.N_COLUMNS = g.columns;
    call.N_ROWS = g.rows;
    call.N_LAYERS = g.layers;
    call.TRANSPORT_STEP = 2;
    call.FLOW_STEP_END = 1.0;
    call.REBUILD_MATRIX = rebuild;
    call.MATRIX_SYMMETRIC = symmetric ? 1 : 0;
    quorax::GCG5_SOLVE(listing, screen, settings, call, arrays);
    benchmark::DoNotOptimize(conc.data());
    if (call.CONVERGED != 1) state.SkipWithError("no convergence");
    inner = call.INNER_ITERATION_TOTAL;
  }
  const double cells = static_cast<double>(nodes);
  // At least one iteration is counted, since a zero here would make the inverted counter divide by
  // zero.
  const double cell_iterations = cells * static_cast<double>(std::max(inner, 1L));
  if (large) {
    // The rate flag multiplies by the number of passes and divides by the time; the invert flag
    // turns that into seconds per cell. A solve of 10^6 cells in 0.5 s gives 5e-7.
    const auto per_unknown =
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["s/unknown"] = benchmark::Counter(cells, per_unknown);
    state.counters["s/unknown/iteration"] = benchmark::Counter(cell_iterations, per_unknown);
  } else {
    const auto rate = benchmark::Counter::kIsIterationInvariantRate;
    state.counters["cells/s"] = benchmark::Counter(cells, rate);
    state.counters["cell_iterations/s"] = benchmark::Counter(cell_iterations, rate);
  }
  state.counters["inner_iterations"] = static_cast<double>(inner);
  units.close_all();
  std::filesystem::remove(path);
}

void BM_Gcg5Solve_Jacobi(benchmark::State& s) {
  solve(s, false, 1, true, true);
}
void BM_Gcg5Solve_SSOR(benchmark::State& s) {
  solve(s, false, 2, true, true);
}
void BM_Gcg5Solve_MIC(benchmark::State& s) {
  solve(s, false, 3, true, true);
}
void BM_Gcg5Solve_MIC_Nonsymmetric(benchmark::State& s) {
  solve(s, false, 3, false, true);
}
void BM_Gcg5Large_MIC_Rebuild(benchmark::State& s) {
  solve(s, true, 3, true, true);
}
// Uses the factor made before the loop, so the difference from the rebuild benchmark shows the
// cost of factoring.
void BM_Gcg5Large_MIC_Reuse(benchmark::State& s) {
  solve(s, true, 3, true, false);
}
void BM_Gcg5Large_MIC_Nonsymmetric(benchmark::State& s) {
  solve(s, true, 3, false, true);
}
BENCHMARK(BM_Gcg5Solve_Jacobi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Solve_SSOR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Solve_MIC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Solve_MIC_Nonsymmetric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Large_MIC_Rebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Large_MIC_Reuse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gcg5Large_MIC_Nonsymmetric)->Unit(benchmark::kMillisecond);

}  // namespace
