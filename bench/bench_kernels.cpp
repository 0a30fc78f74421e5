// The solver's kernels against the memory bandwidth of this machine, on the 10^6-cell
// seven-point system (100 x 100 x 100, storage plus dispersion-like couplings, a fixed
// inflow face): a triad of our own gives the bandwidth; each kernel reports its time per
// row, the bytes per row it must stream, and their ratio to the time the triad would need
// for those bytes ("x_bound", 1 is the bound). With Eigen at hand (an optional dependency
// of this benchmark alone) the same system is also solved by its ConjugateGradient with
// IncompleteCholesky, for the time per iteration side by side.
//
// The machine is shared: run with --benchmark_repetitions=5 and read the minima.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "transport/packages/gcg5/gcg5.h"

#ifdef KORVA_BENCH_EIGEN
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#endif

namespace {

constexpr int kSide = 100;
constexpr long kNodes = static_cast<long>(kSide) * kSide * kSide;

// --- bandwidth ------------------------------------------------------------------------

// a = b + s c over arrays far larger than the caches; 24 bytes per element (two reads, one
// write, no write-allocate counted, as such triads are usually quoted). Measured again at
// every report and the best kept, so that one pass disturbed by the machine's other work
// does not set the bound for the run.
double triad_bytes_per_second() {
  static const std::size_t n = std::size_t{1} << 24;  // 128 MiB per array
  static std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
  static double best = 1e300;
  static int calls = 0;
  const int passes = calls++ == 0 ? 12 : 3;
  for (int pass = 0; pass < passes; ++pass) {
    const double s = 0.5 + pass;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return 24.0 * static_cast<double>(n) / best;
}

void BM_Triad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(triad_bytes_per_second());
  state.counters["GB/s"] = triad_bytes_per_second() / 1e9;
}
BENCHMARK(BM_Triad)->Iterations(1);

// Time per row, the bytes each row must stream, the time the triad needs for them, and
// the ratio of the two ("x_bound"; 1 is the bandwidth bound).
void report(benchmark::State& state, double seconds, double rows, double bytes_per_row) {
  const double bandwidth = triad_bytes_per_second();
  const double bound = bytes_per_row / bandwidth;
  state.counters["ns/row"] = seconds / rows * 1e9;
  state.counters["bytes/row"] = bytes_per_row;
  state.counters["bound_ns/row"] = bound * 1e9;
  state.counters["x_bound"] = seconds / rows / bound;
  state.counters["GB/s"] = bandwidth / 1e9;
}

// --- the system -----------------------------------------------------------------------

struct System {
  std::array<std::int32_t, 19> offsets{};
  std::vector<std::int32_t> boundary;
  std::vector<double> matrix, masked, factor, rhs, start;

  System() {
    constexpr int step[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int p = 0; p < 7; ++p) offsets[p] = (step[p][0] * kSide + step[p][1]) * kSide + step[p][2];
    boundary.assign(kNodes, 1);
    matrix.assign(7 * kNodes, 0.0);
    rhs.assign(kNodes, 0.0);
    start.assign(kNodes, 0.0);
    for (int k = 0; k < kSide; ++k)
      for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j) {
          const long n = (static_cast<long>(k) * kSide + i) * kSide + j;
          if (j == 0) {  // fixed inflow face
            boundary[n] = -1;
            matrix[n] = -1.0;
            rhs[n] = -1.0;
            start[n] = 1.0;
            continue;
          }
          matrix[n] = -0.05;
          rhs[n] = -0.05 * 0.1;
          start[n] = 0.1;
          for (int p = 1; p < 7; ++p) {
            const int kk = k + step[p][0], ii = i + step[p][1], jj = j + step[p][2];
            if (kk < 0 || kk >= kSide || ii < 0 || ii >= kSide || jj < 0 || jj >= kSide) continue;
            const long m = n + offsets[p];
            const double d = p <= 2 ? 0.1 : 1.0;
            matrix[n] -= d;
            if (boundary[m] < 0 || jj == 0) {
              rhs[n] -= d * 1.0;  // the fixed face's concentration
            } else {
              matrix[p * kNodes + n] = d;
            }
          }
        }
    factor.assign(7 * kNodes, 0.0);
    quorax::GCG5_MIC_FACTOR(static_cast<int>(kNodes), 0, offsets, matrix, factor);
    masked = matrix;
    quorax::GCG5_MASK_MATRIX(static_cast<int>(kNodes), 0, offsets, boundary, masked);
  }
};

const System& system_of_bench() {
  static const System s;
  return s;
}

// Bytes per row each kernel must stream at least once.
constexpr double kProductBytes = 7 * 8 + 8 + 8;              // matrix, x, y
constexpr double kSweepBytes = (4 + 4) * 8 + 8 + 8 + 8 + 8;  // both triangles with the
                                                             // diagonal twice, x, y out, y
                                                             // back in, y out
// One conjugate-direction iteration: product, both sweeps, and the vector passes (two dot
// products, the step check, the update of c and z with its dot product, the new
// direction with the next one); each vector pass reads the boundary array too.
constexpr double kIterationBytes =
    kProductBytes + kSweepBytes + (8 + 8 + 4) + 8 + (16 + 8 + 16 + 8 + 4) + (8 + 16 + 4);

void BM_MaskedProduct(benchmark::State& state) {
  const System& s = system_of_bench();
  std::vector<double> x(s.start), y(kNodes);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    quorax::GCG5_MASKED_PRODUCT(static_cast<int>(kNodes), 0, s.offsets, s.masked, x, y);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  report(state, seconds, static_cast<double>(kNodes) * state.iterations(), kProductBytes);
}
BENCHMARK(BM_MaskedProduct)->Unit(benchmark::kMillisecond);

void BM_CheckedProduct(benchmark::State& state) {
  const System& s = system_of_bench();
  std::vector<double> x(s.start), y(kNodes);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    quorax::GCG5_MATRIX_PRODUCT(static_cast<int>(kNodes), 0, s.offsets, s.boundary, s.matrix, x, y);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  report(state, seconds, static_cast<double>(kNodes) * state.iterations(), kProductBytes + 4);
}
BENCHMARK(BM_CheckedProduct)->Unit(benchmark::kMillisecond);

void sweep(benchmark::State& state, bool transpose) {
  const System& s = system_of_bench();
  std::vector<double> x(s.rhs), y(kNodes);
  double omega = 1.0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (transpose)
      quorax::GCG5_PRECONDITION_TRANSPOSE(static_cast<int>(kNodes), 3, omega, 0, s.offsets,
                                          s.factor, x, y);
    else
      quorax::GCG5_PRECONDITION(static_cast<int>(kNodes), 3, omega, 0, s.offsets, s.factor, x, y);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  report(state, seconds, static_cast<double>(kNodes) * state.iterations(), kSweepBytes);
}
void BM_MicSweeps(benchmark::State& state) {
  sweep(state, false);
}
void BM_MicSweepsTranspose(benchmark::State& state) {
  sweep(state, true);
}
BENCHMARK(BM_MicSweeps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MicSweepsTranspose)->Unit(benchmark::kMillisecond);

// Whole solutions with the factor kept (as between rebuilds), per inner iteration.
void BM_Gcg5MicIteration(benchmark::State& state) {
  const System& s = system_of_bench();
  quorax::Gcg5Settings settings;
  settings.MAX_OUTER_ITERATIONS = 1;
  settings.MAX_INNER_ITERATIONS = 5000;
  settings.PRECONDITIONER_TYPE = 3;
  settings.CLOSURE_CRITERION = 1e-6;
  std::vector<double> matrix(s.masked), factor(s.factor), conc(s.start), rhs(s.rhs),
      work(7 * kNodes), changes(settings.MAX_INNER_ITERATIONS);
  std::vector<std::int32_t> locations(3 * changes.size());
  const quorax::Gcg5Arrays arrays{s.offsets, s.boundary, matrix,  conc,     rhs,
                                  factor,    work,       changes, locations};
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("korva_bench_kernels_" + std::to_string(::getpid()) + ".lst"))
                               .string();
  korva::UnitTable units;
  korva::Unit& listing = units.open(16, path, korva::FileForm::Formatted,
                                    korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  std::ostream screen(nullptr);
  double seconds = 0.0, rows = 0.0;
  long inner = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(s.start.begin(), s.start.end(), conc.begin());
    std::copy(s.rhs.begin(), s.rhs.end(), rhs.begin());
    state.ResumeTiming();
    quorax::Gcg5Call call;
    call.N_COLUMNS = call.N_ROWS = call.N_LAYERS = kSide;
    call.TRANSPORT_STEP = 2;
    call.FLOW_STEP_END = 1.0;
    call.REBUILD_MATRIX = false;
    call.MATRIX_SYMMETRIC = 1;
    const auto t0 = std::chrono::steady_clock::now();
    quorax::GCG5_SOLVE(listing, screen, settings, call, arrays);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(conc.data());
    if (call.CONVERGED != 1) state.SkipWithError("no convergence");
    inner = call.INNER_ITERATION_TOTAL;
    rows += static_cast<double>(kNodes) * static_cast<double>(inner);
  }
  report(state, seconds, rows, kIterationBytes);
  state.counters["inner_iterations"] = static_cast<double>(inner);
  units.close_all();
  std::filesystem::remove(path);
}
BENCHMARK(BM_Gcg5MicIteration)->Unit(benchmark::kMillisecond);

#ifdef KORVA_BENCH_EIGEN
// The same system, negated to be positive definite, by Eigen's conjugate gradients with
// its incomplete Cholesky factor, to the same relative change: time per iteration. Its
// default ordering (approximate minimum degree) and the natural order of the grid, which
// is the fair peer of our preconditioner on a structured grid.
template <class Ordering>
void BM_EigenCgIncompleteCholesky(benchmark::State& state) {
  const System& s = system_of_bench();
  using Matrix = Eigen::SparseMatrix<double>;
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(7 * kNodes);
  for (long n = 0; n < kNodes; ++n)
    for (int p = 0; p < 7; ++p) {
      const long m = n + s.offsets[p];
      const double a = s.masked[p * kNodes + n];
      if (m >= 0 && m < kNodes && a != 0.0) entries.emplace_back(n, m, -a);
    }
  Matrix A(kNodes, kNodes);
  A.setFromTriplets(entries.begin(), entries.end());
  Eigen::VectorXd b(kNodes), x0(kNodes);
  for (long n = 0; n < kNodes; ++n) {
    b[n] = -s.rhs[n];
    x0[n] = s.start[n];
  }
  Eigen::ConjugateGradient<Matrix, Eigen::Lower | Eigen::Upper,
                           Eigen::IncompleteCholesky<double, Eigen::Lower, Ordering>>
      cg;
  cg.setTolerance(1e-6);
  cg.setMaxIterations(5000);
  cg.compute(A);
  double seconds = 0.0, rows = 0.0;
  long iterations = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Eigen::VectorXd x = cg.solveWithGuess(b, x0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(x.data());
    iterations = cg.iterations();
    rows += static_cast<double>(kNodes) * static_cast<double>(iterations);
  }
  report(state, seconds, rows, kIterationBytes);
  state.counters["inner_iterations"] = static_cast<double>(iterations);
}
BENCHMARK(BM_EigenCgIncompleteCholesky<Eigen::AMDOrdering<int>>)
    ->Name("BM_EigenCgIncompleteCholesky/default_ordering")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenCgIncompleteCholesky<Eigen::NaturalOrdering<int>>)
    ->Name("BM_EigenCgIncompleteCholesky/natural_ordering")
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
