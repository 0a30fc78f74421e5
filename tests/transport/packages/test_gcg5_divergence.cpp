// The conjugate-direction iteration with MIC on a symmetric system without a storage term
// and without any diagonal shift: on a 40 x 40 x 40 grid every row, the fixed-concentration
// faces included, is a pure dispersion balance, so the rows sum to zero and the matrix is
// singular. The iteration diverges and its steps finally shrink to nothing; that must not
// pass for closure.
#include <gtest/gtest.h>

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

constexpr int kStep[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                             {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

TEST(Gcg5Divergence, ShrinkingStepsOfADivergingIterationAreNoClosure) {
  constexpr int n_side = 40, max_inner = 2000;
  const long N = static_cast<long>(n_side) * n_side * n_side;
  std::array<std::int32_t, 19> off{};
  for (int p = 0; p < 7; ++p) off[p] = (kStep[p][0] * n_side + kStep[p][1]) * n_side + kStep[p][2];
  std::vector<double> A(7 * N, 0.0), b(N, 0.0), c(N, 0.0);
  std::vector<std::int32_t> ib(N, 1);
  for (int k = 0; k < n_side; ++k)
    for (int i = 0; i < n_side; ++i)
      for (int j = 0; j < n_side; ++j) {
        const long u = (static_cast<long>(k) * n_side + i) * n_side + j;
        const auto edge = [](int t) { return t == 0 || t == n_side - 1; };
        if (edge(k) || edge(i) || edge(j)) {
          ib[u] = -1;
          c[u] = j == 0 ? 1.0 : 0.0;
          b[u] = -c[u];
        }
        for (int p = 1; p < 7; ++p) {
          const int kk = k + kStep[p][0], ii = i + kStep[p][1], jj = j + kStep[p][2];
          if (kk < 0 || kk >= n_side || ii < 0 || ii >= n_side || jj < 0 || jj >= n_side) continue;
          const double d = p <= 2 ? 0.1 : 1.0;  // weaker along the layers
          A[p * N + u] = d;
          A[u] -= d;
        }
      }

  quorax::Gcg5Settings settings;
  settings.MAX_OUTER_ITERATIONS = 1;
  settings.MAX_INNER_ITERATIONS = max_inner;
  settings.PRECONDITIONER_TYPE = 3;
  settings.CLOSURE_CRITERION = 1e-6;
  std::vector<double> mic(7 * N), work(7 * N), changes(max_inner);
  std::vector<std::int32_t> locations(3 * max_inner);
  const quorax::Gcg5Arrays arrays{off, ib, A, c, b, mic, work, changes, locations};
  korva::testing::TempDir dir;
  korva::UnitTable units;
  korva::Unit& listing = units.open(16, dir.file("g.lst"), korva::FileForm::Formatted,
                                    korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  std::ostringstream screen;
  quorax::Gcg5Call call;
  call.N_COLUMNS = call.N_ROWS = call.N_LAYERS = n_side;
  call.MATRIX_SYMMETRIC = 1;
  quorax::GCG5_SOLVE(listing, screen, settings, call, arrays);
  units.close_all();

  // The concentrations are far outside anything the faces allow: no closure.
  double c_max = 0.0;
  for (double v : c) c_max = std::max(c_max, std::fabs(v));
  ASSERT_GT(c_max, 1e10);
  EXPECT_EQ(call.CONVERGED, 0);
  EXPECT_FALSE(call.BREAKDOWN);
  // It stopped on the stalled step, before running out of iterations, and said why.
  EXPECT_TRUE(call.DIVERGED);
  EXPECT_LT(call.INNER_ITERATION_TOTAL, max_inner);
  EXPECT_NE(screen.str().find("SOLVER DIVERGED (RESIDUAL"), std::string::npos);
}

}  // namespace
