// Throughput of the dispersion kernels on a 100 x 100 x 10 grid: the coefficients of a
// three-dimensional flow field, then the matrix terms of one component with and without
// the cross terms in the matrix.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/units.h"
#include "transport/packages/dsp5/dsp5.h"

namespace {

// Builds a synthetic flow field and measures how fast dispersion coefficients and matrix terms are
// computed from it. Problem owns the inputs, the nine tensor arrays and the system, and both
// benchmarks work through its two methods. coefficients() has to run before formulate(), since the
// tensor arrays are only zeros until then. One benchmark times the two together, the other
// computes the coefficients once and repeats the formulation alone.
constexpr int kColumns = 100, kRows = 100, kLayers = 10, kListing = 16;
constexpr std::size_t kNodes = static_cast<std::size_t>(kColumns) * kRows * kLayers;

struct Problem {
  std::vector<double> delr, delc, b, theta, qx, qy, qz, al, rh, rv, dm;
  std::vector<std::int32_t> cb;
  std::vector<double> xx, xy, xz, yx, yy, yz, zx, zy, zz;
  std::vector<double> conc, matrix, rhs;
  std::array<std::int32_t, 19> offsets{};
  std::filesystem::path listing_path;
  korva::UnitTable units;

  Problem() {
    delr.assign(kColumns, 10.0);
    delc.assign(kRows, 10.0);
    rh.assign(kLayers, 0.1);
    rv.assign(kLayers, 0.01);
    for (auto* v : {&b, &theta, &qx, &qy, &qz, &al, &dm, &conc}) v->assign(kNodes, 0.0);
    cb.assign(kNodes, 1);
    // The sine and cosine terms make thickness and flow differ from cell to cell, while staying
    // reproducible between runs. Column 1 of each row is marked -1: n = 0, 100, 200 and so on,
    // 1000 cells in total.
    for (std::size_t n = 0; n < kNodes; ++n) {
      const double s = static_cast<double>(n);
      b[n] = 2.0 + 0.1 * std::sin(0.01 * s);
      theta[n] = 0.3;
      qx[n] = 0.1 + 0.02 * std::cos(0.003 * s);
      qy[n] = 0.05 * std::sin(0.002 * s);
      qz[n] = 0.001;
      al[n] = 5.0;
      dm[n] = 1e-5;
      conc[n] = std::exp(-1e-4 * s);
      if (n % kColumns == 0) cb[n] = -1;
    }
    for (auto* v : {&xx, &xy, &xz, &yx, &yy, &yz, &zx, &zy, &zz}) v->assign(kNodes, 0.0);
    const std::int32_t NC = kColumns, NRC = kColumns * kRows;
    // Index distance from a cell to each stencil neighbour. With NC = 100 and NRC = 10000 the
    // first seven are 0, -10000, 10000, -100, 100, -1, 1; the other twelve are the edge neighbours
    // that the cross terms need, such as -10100 for one layer and one row back.
    offsets = {0,         -NRC,     NRC,      -NC,      NC,       -1,      1,
               -NC - NRC, -NRC - 1, -NRC + 1, NC - NRC, NRC - NC, NRC - 1, NRC + 1,
               NRC + NC,  -NC - 1,  -NC + 1,  NC - 1,   NC + 1};
    // Sized for the wide stencil, so that one Problem serves both settings of cross.
    matrix.assign(19 * kNodes, 0.0);
    rhs.assign(kNodes, 0.0);
    // The process id keeps benchmarks running at the same time from sharing a listing file.
    listing_path = std::filesystem::temp_directory_path() /
                   ("bench_dsp5_" + std::to_string(::getpid()) + ".lst");
    units.open(kListing, listing_path.string(), korva::FileForm::Formatted,
               korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }
  ~Problem() {
    units.close_all();
    std::filesystem::remove(listing_path);
  }
  quorax::Dsp5Tensor tensor() { return {xx, xy, xz, yx, yy, yz, zx, zy, zz}; }
  void coefficients() {
    double limit = 0.0;
    quorax::DSP5_COEFFICIENTS(units, kListing, 1, 1, kColumns, kRows, kLayers, 1, cb, theta, delr,
                              delc, b, qx, qy, qz, al, rh, rv, dm, 0, tensor(), limit);
    benchmark::DoNotOptimize(limit);
  }
  // Clears just the diagonals in use, 700,000 values for 7 points or 1,900,000 for 19, and passes
  // a span of the same length. Each call thus starts from zeros instead of the previous call's
  // terms; the clearing is part of the measured time.
  void formulate(int cross) {
    const std::size_t width = cross > 0 ? 19 : 7;
    std::fill(matrix.begin(), matrix.begin() + static_cast<std::ptrdiff_t>(width * kNodes), 0.0);
    std::fill(rhs.begin(), rhs.end(), 0.0);
    quorax::DSP5_FORMULATE(kColumns, kRows, kLayers, 1, cb, delr, delc, b, conc, tensor(), offsets,
                           true, cross, std::span<double>(matrix).first(width * kNodes), rhs);
    benchmark::ClobberMemory();
  }
};

void BM_Dsp5CoefficientsAndFormulate(benchmark::State& state) {
  Problem p;
  const int cross = static_cast<int>(state.range(0));
  for (auto _ : state) {
    p.coefficients();
    p.formulate(cross);
  }
  // Items are cells, not matrix entries, so the 7-point and 19-point rates compare directly.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kNodes));
  state.SetLabel(cross > 0 ? "cells, 19-point" : "cells, 7-point");
}
BENCHMARK(BM_Dsp5CoefficientsAndFormulate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Dsp5Formulate(benchmark::State& state) {
  Problem p;
  // Computed once ahead of the loop, which leaves the coefficient cost out of the timing.
  p.coefficients();
  const int cross = static_cast<int>(state.range(0));
  for (auto _ : state) p.formulate(cross);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kNodes));
  state.SetLabel(cross > 0 ? "cells, 19-point" : "cells, 7-point");
}
BENCHMARK(BM_Dsp5Formulate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
