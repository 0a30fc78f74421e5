// The biconjugate-gradient solver on upstream-weighted advection without dispersion: the
// matrix is triangular and the shadow residual is lost after one step. The solutions are
// checked against forward substitution, which is exact for such a matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/packages/gcg5/gcg5.h"

namespace {

using korva::testing::TempDir;

// (layer, row, column) steps of the 7 stencil positions.
constexpr int kStep[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                             {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
constexpr int kRowBefore = 3;
constexpr int kColumnBefore = 5;

// A grid of one layer with flow along the rows (qx) and down the columns (qy), upstream
// weighting, storage 0.05, inflow of concentration 1.5 through the first column and an
// extra outflow of 0.5 from the last; optionally the first column held constant.
struct Upstream {
  int nc, nr;
  long N;
  std::array<std::int32_t, 19> off{};
  std::vector<double> A, b, c;
  std::vector<std::int32_t> ib;

  Upstream(int nc_, int nr_, double qx, double qy, double c_old, bool constant_first)
      : nc(nc_), nr(nr_), N(static_cast<long>(nc_) * nr_) {
    for (int p = 0; p < 7; ++p) off[p] = kStep[p][1] * nc + kStep[p][2];
    A.assign(static_cast<std::size_t>(7 * N), 0.0);
    b.assign(static_cast<std::size_t>(N), 0.0);
    c.assign(static_cast<std::size_t>(N), c_old);
    ib.assign(static_cast<std::size_t>(N), 1);
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const long u = static_cast<long>(i) * nc + j;
        if (constant_first && j == 0) {
          ib[u] = -1;
          a(u, 0) = -1.0;
          b[u] = -1.5;
          c[u] = 1.5;
          continue;
        }
        double diagonal = -(0.05 + qx + qy);
        b[u] = -0.05 * c_old;
        if (j == 0)
          b[u] -= 1.5 * qx;
        else
          a(u, kColumnBefore) += qx;
        if (i > 0) a(u, kRowBefore) += qy;
        if (j == nc - 1) diagonal -= 0.5;
        a(u, 0) = diagonal;
      }
  }
  double& a(long n, int p) { return A[static_cast<std::size_t>(p * N + n)]; }
  double a(long n, int p) const { return A[static_cast<std::size_t>(p * N + n)]; }

  // The matrix holds only the diagonal and the cells before: forward substitution.
  std::vector<double> exact() const {
    std::vector<double> x(static_cast<std::size_t>(N), 0.0);
    for (long u = 0; u < N; ++u) {
      double s = b[u];
      for (int p : {kRowBefore, kColumnBefore}) {
        const long v = u + off[p];
        if (v >= 0) s -= a(u, p) * x[v];
      }
      x[u] = s / a(u, 0);
    }
    return x;
  }
};

class Gcg5Breakdown : public ::testing::Test {
 protected:
  void SetUp() override {
    listing_ = &units_.open(16, dir_.file("t.lst"), korva::FileForm::Formatted,
                            korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }

  struct Outcome {
    int outer = 0;  // the outer iteration that converged, 0 if none
    bool breakdown = false;
    int inner_total = 0;
    std::string screen;
  };
  // The driver's outer loop on the nonsymmetric (finite-difference advection) system.
  Outcome solve(Upstream& s, quorax::Gcg5Settings& set) {
    std::vector<double> mic(set.PRECONDITIONER_TYPE == 3 ? s.A.size() : 0);
    std::vector<double> work(static_cast<std::size_t>(7 * s.N));
    const std::size_t iterations =
        static_cast<std::size_t>(set.MAX_OUTER_ITERATIONS) * set.MAX_INNER_ITERATIONS;
    std::vector<double> changes(iterations);
    std::vector<std::int32_t> locations(3 * iterations);
    const quorax::Gcg5Arrays arrays{s.off, s.ib, s.A, s.c, s.b, mic, work, changes, locations};
    quorax::Gcg5Call call;
    call.N_COLUMNS = s.nc;
    call.N_ROWS = s.nr;
    call.N_LAYERS = 1;
    call.MATRIX_SYMMETRIC = 0;
    std::ostringstream screen;
    Outcome out;
    for (int outer = 1; outer <= set.MAX_OUTER_ITERATIONS; ++outer) {
      call.OUTER_ITERATION = outer;
      call.REBUILD_MATRIX = outer == 1;
      quorax::GCG5_SOLVE(*listing_, screen, set, call, arrays);
      out.breakdown = out.breakdown || call.BREAKDOWN;
      out.inner_total = call.INNER_ITERATION_TOTAL;
      if (call.CONVERGED == 1) {
        out.outer = outer;
        break;
      }
    }
    out.screen = screen.str();
    return out;
  }

  static void expect_exact(const Upstream& s, const std::vector<double>& x, double tolerance) {
    for (long u = 0; u < s.N; ++u) EXPECT_NEAR(s.c[u], x[u], tolerance * 1.5) << "cell " << u;
  }

  TempDir dir_;
  korva::UnitTable units_;
  korva::Unit* listing_ = nullptr;
};

// The chain of five cells, every preconditioner, with one outer iteration (a linear
// problem) and with ten: the solution is reached in the first outer iteration and
// confirmed in the second, without a breakdown and without closing on a vanishing step.
TEST_F(Gcg5Breakdown, UpstreamChainConvergesToTheExactSolution) {
  for (const int type : {1, 2, 3})
    for (const bool constant_first : {false, true})
      for (const double c_old : {0.0, 0.5})
        for (const int max_outer : {1, 10}) {
          SCOPED_TRACE("preconditioner " + std::to_string(type) +
                       (constant_first ? ", constant first cell" : "") + ", c_old " +
                       std::to_string(c_old) + ", outer " + std::to_string(max_outer));
          Upstream s(5, 1, 1.0, 0.0, c_old, constant_first);
          const std::vector<double> x = s.exact();
          quorax::Gcg5Settings set;
          set.MAX_OUTER_ITERATIONS = max_outer;
          set.MAX_INNER_ITERATIONS = 50;
          set.PRECONDITIONER_TYPE = type;
          set.CLOSURE_CRITERION = 1e-8;
          const Outcome out = solve(s, set);
          EXPECT_EQ(out.outer, max_outer == 1 ? 1 : 2) << out.screen;
          EXPECT_FALSE(out.breakdown) << out.screen;
          expect_exact(s, x, 1e-7);
          if (constant_first) {
            EXPECT_EQ(s.c[0], 1.5);
          }
        }
}

// Longer chains and a plan with flow along both axes: the restarted iteration does not
// creep forward one cell per restart. A whole row of the plan held constant gives
// several independent chains.
TEST_F(Gcg5Breakdown, LongChainsAndPlansConvergeInOneOuterIteration) {
  struct Case {
    const char* name;
    int nc, nr;
    double qy;
    bool constant_first;
    int type;
  };
  const Case cases[] = {
      {"chain of 100, Jacobi", 100, 1, 0.0, false, 1},
      {"chain of 100, Jacobi, constant first", 100, 1, 0.0, true, 1},
      {"plan 30 x 30, Jacobi", 30, 30, 0.5, false, 1},
      {"plan 30 x 30, Jacobi, constant first column", 30, 30, 0.5, true, 1},
      {"plan 20 x 12, SSOR", 20, 12, 0.3, false, 2},
      {"plan 20 x 12, MIC", 20, 12, 0.3, true, 3},
  };
  for (const Case& k : cases)
    for (const double c_old : {0.0, 0.5}) {
      SCOPED_TRACE(std::string(k.name) + ", c_old " + std::to_string(c_old));
      Upstream s(k.nc, k.nr, 1.0, k.qy, c_old, k.constant_first);
      const std::vector<double> x = s.exact();
      quorax::Gcg5Settings set;
      set.MAX_OUTER_ITERATIONS = 1;
      set.MAX_INNER_ITERATIONS = 400;
      set.PRECONDITIONER_TYPE = k.type;
      set.CLOSURE_CRITERION = 1e-8;
      const Outcome out = solve(s, set);
      EXPECT_EQ(out.outer, 1);
      EXPECT_FALSE(out.breakdown);
      expect_exact(s, x, 1e-6);
    }
}

// A zero pivot of the preconditioner is still a breakdown: a cell of the chain with no
// storage, no inflow and no outflow has a zero diagonal.
TEST_F(Gcg5Breakdown, ZeroPivotOnTheChainIsStillABreakdown) {
  for (const int type : {1, 2}) {
    SCOPED_TRACE(type);
    Upstream s(5, 1, 1.0, 0.0, 0.5, false);
    s.a(2, 0) = 0.0;
    s.a(2, kColumnBefore) = 0.0;
    quorax::Gcg5Settings set;
    set.MAX_OUTER_ITERATIONS = 1;
    set.MAX_INNER_ITERATIONS = 20;
    set.PRECONDITIONER_TYPE = type;
    const Outcome out = solve(s, set);
    EXPECT_EQ(out.outer, 0);
    EXPECT_TRUE(out.breakdown);
    EXPECT_NE(out.screen.find("SOLVER BREAKDOWN (ZERO PIVOT OR ZERO INNER PRODUCT)"),
              std::string::npos);
    for (double v : s.c) EXPECT_TRUE(std::isfinite(v));
  }
}

// SSOR relaxed beyond 1 on a long chain of strong advection grows geometrically along the
// flow; the solver keeps its plain iteration there, which still gets to the solution
// over the outer iterations.
TEST_F(Gcg5Breakdown, OverRelaxedSsorOnALongChainStillConverges) {
  Upstream s(200, 1, 1.0, 0.0, 0.5, false);
  const std::vector<double> x = s.exact();
  quorax::Gcg5Settings set;
  set.MAX_OUTER_ITERATIONS = 10;
  set.MAX_INNER_ITERATIONS = 1000;
  set.PRECONDITIONER_TYPE = 2;
  set.RELAXATION_FACTOR = 1.3;
  set.CLOSURE_CRITERION = 1e-6;
  const Outcome out = solve(s, set);
  EXPECT_GT(out.outer, 0);
  expect_exact(s, x, 1e-5);
}

}  // namespace
