// The conjugate-gradient solver against a dense direct solve, its operators against
// dense matrices, and its convergence, breakdown and printout behaviour.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "transport/packages/gcg5/gcg5.h"

namespace {

using quorax::Gcg5Arrays;
using quorax::Gcg5Call;
using quorax::Gcg5Settings;

// Neighbour of each stencil position as (layer, row, column) steps.
constexpr int kStep[19][3] = {{0, 0, 0},   {-1, 0, 0}, {1, 0, 0},   {0, -1, 0},  {0, 1, 0},
                              {0, 0, -1},  {0, 0, 1},  {-1, -1, 0}, {-1, 0, -1}, {-1, 0, 1},
                              {-1, 1, 0},  {1, -1, 0}, {1, 0, -1},  {1, 0, 1},   {1, 1, 0},
                              {0, -1, -1}, {0, -1, 1}, {0, 1, -1},  {0, 1, 1}};

// A deterministic value in [lo, hi) from two integers, symmetric in them.
double pair_value(long u, long v, double lo, double hi) {
  // Ordering the pair first makes the value the same for (u, v) and (v, u), so both rows of a
  // coupled pair get equal coefficients. For the pair (0, 1), h is 52848 % 1000 = 848, which in
  // the range 0.5 to 1.5 gives 1.348.
  const unsigned long a = static_cast<unsigned long>(std::min(u, v));
  const unsigned long b = static_cast<unsigned long>(std::max(u, v));
  const unsigned long h = (a * 2654435761UL + b * 40503UL + 12345UL) % 1000UL;
  return lo + (hi - lo) * static_cast<double>(h) / 1000.0;
}

// An implicit system laid out as the solver sees it: a storage term on the diagonal,
// dispersion-like couplings to the stencil neighbours (symmetric, or with an upwind
// advection part), constant-concentration and inactive cells.
struct System {
  // Columns, rows, layers and the cross-term switch. N is the node count and W the number of
  // stencil positions stored per node.
  int nc, nr, nl, cross;
  long N;
  int W;
  // Distance in node numbers from a node to each stencil neighbour. All 19 are filled even when W
  // is 7.
  std::array<std::int32_t, 19> off{};
  // A is stored position by position: the N diagonals come first, then the N coefficients of
  // position 1, and so on, so position p of node n sits at p * N + n.
  std::vector<double> A, b, c;
  std::vector<std::int32_t> ib;
  double inactive = 1e30;

  System(int nc_, int nr_, int nl_, int cross_) : nc(nc_), nr(nr_), nl(nl_), cross(cross_) {
    N = static_cast<long>(nc) * nr * nl;
    W = cross > 0 ? 19 : 7;
    // On a 4 x 3 x 3 grid the step (1, -1, 0) becomes 12 - 4 = 8. When a dimension is 1, several
    // positions share an offset: with one column, both the next row and the next column are +1.
    // Code that goes by offset must therefore add coefficients up and not overwrite them.
    for (int p = 0; p < 19; ++p) off[p] = kStep[p][0] * nc * nr + kStep[p][1] * nc + kStep[p][2];
    A.assign(N * W, 0.0);
    b.assign(N, 0.0);
    c.assign(N, 0.0);
    ib.assign(N, 1);
  }
  // Layer, row and column are zero-based here, with the column running fastest. The solver reports
  // locations one-based.
  long node(int k, int i, int j) const { return (static_cast<long>(k) * nr + i) * nc + j; }
  double& a(long n, int p) { return A[p * N + n]; }
  double a(long n, int p) const { return A[p * N + n]; }

  // Fills the rows; advection > 0 adds upwind flow along the columns (nonsymmetric).
  void assemble(double advection) {
    for (int k = 0; k < nl; ++k)
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nc; ++j) {
          const long u = node(k, i, j);
          // A fixed node gets a row with only -1 on the diagonal. For constant concentration the
          // right-hand side is -c, so the row states x = c. That is why c must hold the value
          // before assembly.
          if (ib[u] <= 0) {
            a(u, 0) = -1.0;
            b[u] = ib[u] < 0 ? -c[u] : -1.0;
            continue;
          }
          const double storage = pair_value(u, u, 0.2, 1.2);
          a(u, 0) = -storage;
          // Acts as storage times an old concentration of 1, 2 or 3, so the exact solution varies
          // from node to node instead of being uniform.
          b[u] = -storage * (1.0 + static_cast<double>(u % 3));
          for (int p = 1; p < W; ++p) {
            const int kk = k + kStep[p][0], ii = i + kStep[p][1], jj = j + kStep[p][2];
            // The test is on grid coordinates because the flat index wraps: one past the last
            // column is the first column of the next row. Such positions keep a zero coefficient,
            // which lets offset-based code visit them without harm.
            if (kk < 0 || kk >= nl || ii < 0 || ii >= nr || jj < 0 || jj >= nc) continue;
            const long v = node(kk, ii, jj);
            // An inactive neighbour contributes neither a coupling nor a diagonal share, which
            // makes the face closed. Constant-concentration neighbours (-1) pass this test and
            // stay coupled.
            if (ib[v] == 0) continue;
            double d = p < 7 ? pair_value(u, v, 0.5, 1.5) : pair_value(u, v, 0.02, 0.1);
            // The extra inflow goes into row u only. The row of the upstream cell gets no matching
            // term at position 6, and this is what makes the matrix nonsymmetric.
            if (advection > 0 && p == 5) d += advection;  // inflow from column j-1
            a(u, p) += d;
            // Each coupling is taken from the diagonal, so the row of an active node sums to
            // -storage. The diagonal then outweighs the couplings by at least 0.2, which keeps the
            // system nonsingular with or without advection.
            a(u, 0) -= d;
          }
        }
  }

  // The operator the solver applies: rows of every node, columns of active nodes.
  std::vector<std::vector<double>> dense() const {
    std::vector<std::vector<double>> D(N, std::vector<double>(N, 0.0));
    for (long u = 0; u < N; ++u)
      for (int p = 0; p < W; ++p) {
        // Only the ends of the node range are checked. A wrapped neighbour adds nothing because
        // assemble left its coefficient at zero, and += merges positions that share an offset on
        // thin grids.
        const long v = u + off[p];
        if (v >= 0 && v < N && ib[v] != 0) D[u][v] += a(u, p);
      }
    return D;
  }

  // Gaussian elimination with partial pivoting over the active nodes.
  std::vector<double> direct_solution() const {
    // Inactive nodes have to be left out: dense() drops their columns, their own diagonal
    // included, so their rows are entirely zero and the full matrix would be singular.
    std::vector<long> act;
    for (long u = 0; u < N; ++u)
      if (ib[u] != 0) act.push_back(u);
    const auto D = dense();
    const std::size_t m = act.size();
    // The extra column m carries the right-hand side, so row swaps and eliminations treat it
    // together with the coefficients.
    std::vector<std::vector<double>> G(m, std::vector<double>(m + 1));
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t s = 0; s < m; ++s) G[r][s] = D[act[r]][act[s]];
      G[r][m] = b[act[r]];
    }
    for (std::size_t col = 0; col < m; ++col) {
      std::size_t piv = col;
      for (std::size_t r = col + 1; r < m; ++r)
        if (std::fabs(G[r][col]) > std::fabs(G[piv][col])) piv = r;
      std::swap(G[col], G[piv]);
      for (std::size_t r = col + 1; r < m; ++r) {
        const double f = G[r][col] / G[col][col];
        for (std::size_t s = col; s <= m; ++s) G[r][s] -= f * G[col][s];
      }
    }
    // Inactive nodes are never assigned below and come back as zero, not as the inactive value. A
    // caller that uses this as a concentration field must put that value back.
    std::vector<double> x(N, 0.0);
    // The index is unsigned, so the test comes before the decrement takes effect: the body runs
    // for m - 1 down to 0, and not at all for m = 0.
    for (std::size_t r = m; r-- > 0;) {
      double s = G[r][m];
      for (std::size_t t = r + 1; t < m; ++t) s -= G[r][t] * x[act[t]];
      x[act[r]] = s / G[r][r];
    }
    return x;
  }
};

// A system with a constant-concentration cell and an inactive cell (when the grid has
// room), assembled.
System make_system(int nc, int nr, int nl, int cross, bool symmetric) {
  System s(nc, nr, nl, cross);
  // From six nodes on, N / 2 is at least 3 and cannot fall on node 0, so the two special cells
  // stay distinct.
  if (s.N >= 6) {
    s.ib[0] = -1;  // constant concentration
    s.c[0] = 4.0;
    s.ib[s.N / 2] = 0;  // inactive
  }
  // Must follow the settings of ib and c[0] above, since assembly reads both. The starting guess
  // comes afterwards and leaves c[0] at 4, so the residual of that row is zero from the start.
  s.assemble(symmetric ? 0.0 : 0.8);
  for (long u = 0; u < s.N; ++u) {
    if (s.ib[u] > 0) s.c[u] = 0.5;
    if (s.ib[u] == 0) s.c[u] = s.inactive;
  }
  return s;
}

// A listing file per test, removed afterwards.
class Gcg5Solve : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time from writing to the
    // same file.
    path_ = (std::filesystem::temp_directory_path() /
             ("gcg5_solve_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".lst"))
                .string();
    listing_ = &units_.open(16, path_, korva::FileForm::Formatted, korva::FileStatus::Unknown,
                            korva::FileAction::ReadWrite);
  }
  void TearDown() override {
    // The file is closed before it is removed, and listing_ must not be used after this.
    units_.close_all();
    std::filesystem::remove(path_);
  }
  std::string listing_text() {
    // The file is read through a second stream, which sees only what has been flushed.
    listing_->flush();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Work space as the driver reserves it.
  struct Space {
    std::vector<double> mic, work, changes;
    std::vector<std::int32_t> locations;
  };
  static Space space(const System& s, const Gcg5Settings& set) {
    Space sp;
    // Only preconditioner 3 needs room for a factor, one value per stored coefficient. For the
    // others the array is empty.
    sp.mic.assign(set.PRECONDITIONER_TYPE == 3 ? s.N * s.W : 0, 0.0);
    sp.work.assign(7 * s.N, 0.0);
    const long iters = static_cast<long>(set.MAX_OUTER_ITERATIONS) * set.MAX_INNER_ITERATIONS;
    // A change is never negative, so -1 marks an entry the solver has not written. There is one
    // entry per possible inner iteration over all outer ones, and three location numbers to go
    // with it.
    sp.changes.assign(iters, -1.0);
    sp.locations.assign(3 * iters, -1);
    return sp;
  }
  static Gcg5Arrays views(System& s, Space& sp) {
    // The solver writes its results through these into s and sp, where the tests read them, so
    // both must outlive the returned object. The members are filled by position: c comes before b.
    return Gcg5Arrays{s.off, s.ib, s.A, s.c, s.b, sp.mic, sp.work, sp.changes, sp.locations};
  }
  static Gcg5Call call_for(const System& s, bool symmetric) {
    Gcg5Call call;
    call.N_COLUMNS = s.nc;
    call.N_ROWS = s.nr;
    call.N_LAYERS = s.nl;
    call.MATRIX_SYMMETRIC = symmetric ? 1 : 0;
    call.INACTIVE_CONC = s.inactive;
    return call;
  }
  // The driver's loop: outer iterations until the solver reports convergence.
  int solve(System& s, Gcg5Settings& set, Gcg5Call& call, Space& sp, std::ostream& screen) {
    const Gcg5Arrays arr = views(s, sp);
    for (int outer = 1; outer <= set.MAX_OUTER_ITERATIONS; ++outer) {
      call.OUTER_ITERATION = outer;
      // The coefficients do not change between outer iterations, so only the first one asks for a
      // rebuild.
      call.REBUILD_MATRIX = outer == 1;
      quorax::GCG5_SOLVE(*listing_, screen, set, call, arr);
      // Returns the number of the outer iteration that converged. Zero means that none did.
      if (call.CONVERGED == 1) return outer;
    }
    return 0;
  }

  korva::UnitTable units_;
  korva::Unit* listing_ = nullptr;
  std::string path_;
};

struct Grid {
  const char* name;
  int nc, nr, nl, cross;
};
// The list includes grids with one or two cells in a direction, where stencil offsets coincide or
// wrap, besides full 3-D ones. Each has at least nine nodes, so make_system places both special
// cells in all of them.
constexpr Grid kGrids[] = {
    {"1-D row", 12, 1, 1, 0},
    {"1-D column of layers", 1, 1, 9, 0},
    {"2-D plan", 6, 5, 1, 0},
    {"2-D cross-section", 6, 1, 4, 0},
    {"2-D one column", 1, 5, 4, 0},
    {"3-D", 5, 4, 3, 0},
    {"2-D plan, 19 points", 6, 5, 1, 1},
    {"2-D cross-section, 19 points", 5, 1, 4, 1},
    {"2-D one column, 19 points", 1, 4, 5, 1},
    {"3-D, 19 points", 4, 4, 3, 2},
    {"3-D two by two, 19 points", 2, 2, 4, 1},
};

TEST_F(Gcg5Solve, MatchesDenseDirectSolveForEveryPreconditioner) {
  for (const Grid& g : kGrids)
    for (bool symmetric : {true, false})
      for (int type : {1, 2, 3}) {
        SCOPED_TRACE(std::string(g.name) + (symmetric ? ", symmetric" : ", nonsymmetric") +
                     ", preconditioner " + std::to_string(type));
        System s = make_system(g.nc, g.nr, g.nl, g.cross, symmetric);
        const std::vector<double> exact = s.direct_solution();
        Gcg5Settings set;
        // With more than one outer iteration allowed, the solver is expected to confirm the
        // solution in a second one, hence the 2 asserted below.
        set.MAX_OUTER_ITERATIONS = 2;
        set.MAX_INNER_ITERATIONS = 400;
        set.PRECONDITIONER_TYPE = type;
        set.CROSS_TERMS = g.cross;
        // 1.3 is a working over-relaxation for type 2. The 0.7 given to the other types shows what
        // happens to the setting: type 1 leaves it alone, and type 3 replaces it by 1.
        set.RELAXATION_FACTOR = type == 2 ? 1.3 : 0.7;
        set.CLOSURE_CRITERION = 1e-11;
        Gcg5Call call = call_for(s, symmetric);
        Space sp = space(s, set);
        std::ostringstream screen;
        ASSERT_EQ(solve(s, set, call, sp, screen), 2);
        // The tolerance is relative to the largest active concentration. Inactive nodes are left
        // out, as their 1e30 would make any error acceptable.
        double scale = 0.0;
        for (long u = 0; u < s.N; ++u)
          if (s.ib[u] != 0) scale = std::max(scale, std::fabs(exact[u]));
        for (long u = 0; u < s.N; ++u) {
          if (s.ib[u] != 0)
            EXPECT_NEAR(s.c[u], exact[u], 1e-8 * scale) << "node " << u;
          else
            EXPECT_EQ(s.c[u], s.inactive) << "node " << u;
        }
        // The right-hand side comes back in its own units.
        if (s.N >= 6) {
          // Node 0 has -c = -4 on its right-hand side. The solver works in normalised units, so
          // getting this value back shows that the scaling was undone.
          EXPECT_DOUBLE_EQ(s.b[0], -4.0);
        }
        EXPECT_EQ(set.RELAXATION_FACTOR, type == 3 ? 1.0 : (type == 2 ? 1.3 : 0.7));
      }
}

// Dense matrix of a linear operator on NODES values, column by column.
template <class Apply>
std::vector<std::vector<double>> operator_matrix(long N, Apply apply) {
  std::vector<std::vector<double>> M(N, std::vector<double>(N));
  std::vector<double> e(N), y(N);
  for (long j = 0; j < N; ++j) {
    std::fill(e.begin(), e.end(), 0.0);
    e[j] = 1.0;
    // The output starts from a nonzero value, so an operator that adds to y or skips an entry
    // leaves a 7 behind and is noticed.
    std::fill(y.begin(), y.end(), 7.0);
    apply(e, y);
    for (long i = 0; i < N; ++i) M[i][j] = y[i];
  }
  return M;
}

TEST(Gcg5Operators, ProductsAgreeWithDenseMatrixAndItsTranspose) {
  for (int cross : {0, 1}) {
    SCOPED_TRACE(cross);
    System s = make_system(4, 3, 3, cross, false);
    const auto D = s.dense();
    const auto P = operator_matrix(s.N, [&](const std::vector<double>& x, std::vector<double>& y) {
      quorax::GCG5_MATRIX_PRODUCT(static_cast<int>(s.N), cross, s.off, s.ib, s.A, x, y);
    });
    const auto T = operator_matrix(s.N, [&](const std::vector<double>& x, std::vector<double>& y) {
      quorax::GCG5_MATRIX_PRODUCT_TRANSPOSE(static_cast<int>(s.N), cross, s.off, s.ib, s.A, x, y);
    });
    for (long i = 0; i < s.N; ++i)
      for (long j = 0; j < s.N; ++j) {
        // Exact comparison is possible because the input is a unit vector and the 19 offsets of
        // this 4 x 3 x 3 grid are all different: each entry is one coefficient times one, plus
        // zeros.
        EXPECT_EQ(P[i][j], D[i][j]) << i << "," << j;
        EXPECT_EQ(T[i][j], D[j][i]) << i << "," << j;
      }
    // Nothing lands in the inactive node, whatever x holds there.
    for (long j = 0; j < s.N; ++j) EXPECT_EQ(T[s.N / 2][j], 0.0);
  }
}

// (D/w + L) (w / (2 - w)) D^-1 (D/w + U), or with the MIC factor (D + L) D^-1 (D + U):
// the matrix whose inverse the preconditioner applies.
std::vector<std::vector<double>> preconditioner_matrix(const System& s,
                                                       const std::vector<double>& F, double w,
                                                       bool mic) {
  const long N = s.N;
  static constexpr int kLower[9] = {1, 3, 5, 7, 8, 9, 10, 15, 16};
  static constexpr int kUpper[9] = {2, 4, 6, 11, 12, 13, 14, 17, 18};
  // The lists start with the layer, row and column neighbours, so the first three entries serve
  // the 7-point stencil.
  const int half = s.W == 19 ? 9 : 3;
  std::vector<std::vector<double>> Lo(N, std::vector<double>(N, 0.0)), Up = Lo;
  for (long i = 0; i < N; ++i) {
    Lo[i][i] = F[i] / w;
    Up[i][i] = F[i] / w;
    for (int h = 0; h < half; ++h) {
      const long lo = i + s.off[kLower[h]], up = i + s.off[kUpper[h]];
      // Comparing with i also drops offsets that shrink to zero. With one column, position 16 is
      // one row back and one column on, -1 + 1 = 0, which would otherwise land on the diagonal.
      if (lo >= 0 && lo < i) Lo[i][lo] += F[kLower[h] * N + i];
      if (up < N && up > i) Up[i][up] += F[kUpper[h] * N + i];
    }
  }
  // For MIC, w must be 1 as well, so that F[i] / w above leaves the factor's diagonal unscaled.
  const double mid = mic ? 1.0 : w / (2.0 - w);
  std::vector<std::vector<double>> M(N, std::vector<double>(N, 0.0));
  for (long i = 0; i < N; ++i)
    for (long k = 0; k <= i; ++k) {
      if (Lo[i][k] == 0.0) continue;
      const double lk = Lo[i][k] * mid / F[k];
      for (long j = k; j < N; ++j) M[i][j] += lk * Up[k][j];
    }
  return M;
}

TEST(Gcg5Operators, PreconditionersInvertTheirMatricesAndTransposesMatch) {
  for (int cross : {0, 1})
    for (int type : {1, 2, 3}) {
      SCOPED_TRACE("cross " + std::to_string(cross) + ", type " + std::to_string(type));
      System s = make_system(3, 3, 3, cross, false);
      // Types 1 and 2 work on the matrix coefficients themselves. Type 3 overwrites this copy with
      // its factor.
      std::vector<double> F = s.A;
      if (type == 3) quorax::GCG5_MIC_FACTOR(static_cast<int>(s.N), cross, s.off, s.A, F);
      // Passed by reference and reset to 1 by type 3. The matrix built further down uses the value
      // left by these calls, so it has to come after them.
      double omega = 1.4;
      const auto Minv =
          operator_matrix(s.N, [&](const std::vector<double>& x, std::vector<double>& y) {
            quorax::GCG5_PRECONDITION(static_cast<int>(s.N), type, omega, cross, s.off, F, x, y);
          });
      const auto MinvT =
          operator_matrix(s.N, [&](const std::vector<double>& x, std::vector<double>& y) {
            quorax::GCG5_PRECONDITION_TRANSPOSE(static_cast<int>(s.N), type, omega, cross, s.off, F,
                                                x, y);
          });
      EXPECT_EQ(omega, type == 3 ? 1.0 : 1.4);
      for (long i = 0; i < s.N; ++i)
        for (long j = 0; j < s.N; ++j) EXPECT_NEAR(MinvT[i][j], Minv[j][i], 1e-13) << i << "," << j;
      if (type == 1) {
        // Type 1 is a plain division by the diagonal. The relaxation factor of 1.4 must not enter.
        for (long i = 0; i < s.N; ++i)
          for (long j = 0; j < s.N; ++j) EXPECT_EQ(Minv[i][j], i == j ? 1.0 / s.A[i] : 0.0);
        continue;
      }
      const auto M = preconditioner_matrix(s, F, omega, type == 3);
      for (long i = 0; i < s.N; ++i)
        for (long j = 0; j < s.N; ++j) {
          // Multiplying back should give the identity. No inactive mask is passed to the
          // preconditioner, so the inactive node takes part through its -1 diagonal.
          double mm = 0.0;
          for (long k = 0; k < s.N; ++k) mm += M[i][k] * Minv[k][j];
          EXPECT_NEAR(mm, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    }
}

TEST(Gcg5Operators, SsorWithoutCouplingsDividesByTheDiagonal) {
  System s(5, 1, 1, 0);
  for (long i = 0; i < s.N; ++i) s.a(i, 0) = -0.5 - static_cast<double>(i);
  const std::vector<double> x = {1.0, -2.0, 3.0, 0.25, 8.0};
  std::vector<double> y(5);
  // With w = 1 the middle factor w / (2 - w) is 1 too, and without couplings the two sweeps reduce
  // to a single division: for node 1, -2 / -1.5.
  double omega = 1.0;
  quorax::GCG5_PRECONDITION(5, 2, omega, 0, s.off, s.A, x, y);
  for (long i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(y[i], x[i] / s.a(i, 0));
}

// The modified incomplete factor keeps every coefficient inside the stencil and the row
// sums of A: the fill it drops goes to the diagonal. Thin grids, where several stencil
// positions share one offset, must not eliminate a neighbour twice.
TEST(Gcg5Operators, MicFactorKeepsStencilCoefficientsAndRowSums) {
  for (const Grid& g : kGrids) {
    SCOPED_TRACE(g.name);
    System s = make_system(g.nc, g.nr, g.nl, g.cross, true);
    std::vector<double> F(s.A.size());
    quorax::GCG5_MIC_FACTOR(static_cast<int>(s.N), g.cross, s.off, s.A, F);
    // The product of the factors is formed in full, so fill outside the stencil is visible in M
    // and counts in its row sums.
    const auto M = preconditioner_matrix(s, F, 1.0, true);
    for (long i = 0; i < s.N; ++i) {
      // Coefficients that share an offset are summed per column, because the product matrix can
      // show only their total.
      std::vector<double> in_stencil(s.N, 0.0);
      std::vector<bool> covered(s.N, false);
      double row_sum_a = 0.0, row_sum_m = 0.0;
      for (int p = 0; p < s.W; ++p) {
        const long v = i + s.off[p];
        if (v < 0 || v >= s.N) continue;
        in_stencil[v] += s.a(i, p);
        covered[v] = true;
        row_sum_a += s.a(i, p);
      }
      for (long j = 0; j < s.N; ++j) {
        row_sum_m += M[i][j];
        // The diagonal is left out because it absorbs the dropped fill and so differs from that of
        // A. The row sums below check it indirectly. Columns outside the stencil are not compared
        // either, as fill may appear there.
        if (covered[j] && j != i) {
          EXPECT_NEAR(M[i][j], in_stencil[j], 1e-12) << i << "," << j;
        }
      }
      EXPECT_NEAR(row_sum_m, row_sum_a, 1e-12) << "row " << i;
    }
  }
}

TEST(Gcg5Operators, MicFactorGuardsAZeroFirstDiagonal) {
  System s(3, 3, 1, 0);
  s.assemble(0.0);
  s.a(0, 0) = 0.0;
  std::vector<double> F(s.A.size());
  quorax::GCG5_MIC_FACTOR(static_cast<int>(s.N), 0, s.off, s.A, F);
  // The zero diagonal is replaced by 1, so later rows can divide by it.
  EXPECT_EQ(F[0], 1.0);
}

TEST_F(Gcg5Solve, SystemAlreadySolvedClosesAtOnceAndConvergesInTheSecondOuterIteration) {
  System s = make_system(5, 4, 3, 0, true);
  s.c = s.direct_solution();
  // The direct solution holds zero at the inactive node, so its marker value is restored before
  // the solve.
  s.c[s.N / 2] = s.inactive;
  const std::vector<double> before = s.c;
  Gcg5Settings set;
  set.MAX_OUTER_ITERATIONS = 3;
  set.MAX_INNER_ITERATIONS = 10;
  Gcg5Call call = call_for(s, true);
  Space sp = space(s, set);
  std::ostringstream screen;
  const Gcg5Arrays arr = views(s, sp);
  call.OUTER_ITERATION = 1;
  quorax::GCG5_SOLVE(*listing_, screen, set, call, arr);
  // One inner iteration with zero change closes the first outer iteration but does not count as
  // convergence while further outer iterations are allowed. Only the second, closing again at its
  // first inner iteration, does.
  EXPECT_EQ(call.CONVERGED, 0);
  EXPECT_EQ(call.INNER_ITERATION_TOTAL, 1);
  EXPECT_EQ(sp.changes[0], 0.0);
  // When nothing changes, the location stays at the first cell.
  EXPECT_EQ((std::vector<int>(sp.locations.begin(), sp.locations.begin() + 3)),
            (std::vector<int>{1, 1, 1}));
  // The allowance is relative and near machine precision, since scaling the concentrations and
  // back can cost a rounding.
  for (long u = 0; u < s.N; ++u) EXPECT_NEAR(s.c[u], before[u], 1e-15 * std::fabs(before[u]));
  call.OUTER_ITERATION = 2;
  quorax::GCG5_SOLVE(*listing_, screen, set, call, arr);
  EXPECT_EQ(call.CONVERGED, 1);
  EXPECT_EQ(call.INNER_ITERATION_TOTAL, 2);
}

TEST_F(Gcg5Solve, TooFewIterationsReportNonConvergenceAndPrintTheTable) {
  for (bool symmetric : {true, false}) {
    SCOPED_TRACE(symmetric);
    System s = make_system(6, 5, 4, 0, symmetric);
    Gcg5Settings set;
    set.MAX_OUTER_ITERATIONS = 3;
    set.MAX_INNER_ITERATIONS = 2;
    set.PRECONDITIONER_TYPE = 1;
    set.CLOSURE_CRITERION = 1e-12;
    Gcg5Call call = call_for(s, symmetric);
    call.TRANSPORT_STEP = 2;
    call.FLOW_STEP_END = 10.0;
    Space sp = space(s, set);
    std::ostringstream screen;
    EXPECT_EQ(solve(s, set, call, sp, screen), 0);
    EXPECT_EQ(call.CONVERGED, 0);
    EXPECT_EQ(call.INNER_ITERATION_TOTAL, 6);
    // Three outer times two inner iterations fill all six entries. The bound also catches an entry
    // still holding -1, meaning an iteration that was not recorded.
    for (double change : sp.changes) EXPECT_GT(change, 1e-12);
    // One screen line per inner iteration.
    const std::string shown = screen.str();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 6);
    EXPECT_NE(shown.find(" Outer Iter.  3  Inner Iter.  2:  Max. DC ="), std::string::npos);
    // Finite values are required at active nodes even though the solve stopped early, so the
    // partial result can still be used.
    for (long u = 0; u < s.N; ++u) EXPECT_TRUE(std::isfinite(s.c[u]) || s.ib[u] == 0);
  }
  // Six entries: a line of five and a line of one, after the headings.
  const std::string text = listing_text();
  // The listing is shared by both passes of the loop, so this text contains the tables of both.
  EXPECT_NE(text.find("  MAXIMUM CONCENTRATION CHANGES FOR EACH ITERATION:\n"), std::string::npos);
  EXPECT_NE(text.find("\n" + std::string(132, '-') + "\n"), std::string::npos);
}

TEST_F(Gcg5Solve, OneOuterIterationConvergesOnTheFirstClosingInnerIteration) {
  System s = make_system(6, 5, 1, 0, true);
  Gcg5Settings set;
  set.MAX_OUTER_ITERATIONS = 1;
  set.MAX_INNER_ITERATIONS = 200;
  set.PRECONDITIONER_TYPE = 3;
  set.CLOSURE_CRITERION = 1e-4;
  Gcg5Call call = call_for(s, true);
  Space sp = space(s, set);
  std::ostringstream screen;
  EXPECT_EQ(solve(s, set, call, sp, screen), 1);
  const int total = call.INNER_ITERATION_TOTAL;
  ASSERT_GT(total, 1);
  // The iteration stops at the first change within the criterion: the last recorded change meets
  // it and each earlier one exceeds it.
  EXPECT_LE(sp.changes[total - 1], 1e-4);
  for (int e = 0; e + 1 < total; ++e) EXPECT_GT(sp.changes[e], 1e-4);
}

// Changes are measured against the largest active concentration: 100.005 from 100 is a
// change of 5e-5, closed under 1e-4 although the absolute change is 0.005.
TEST_F(Gcg5Solve, ChangesAreComparedInNormalisedUnits) {
  System s(1, 1, 1, 0);
  s.a(0, 0) = -2.0;
  s.b[0] = -2.0 * 100.005;
  s.c[0] = 100.0;
  Gcg5Settings set;
  set.MAX_OUTER_ITERATIONS = 1;
  set.MAX_INNER_ITERATIONS = 1;
  set.CLOSURE_CRITERION = 1e-4;
  Gcg5Call call = call_for(s, true);
  Space sp = space(s, set);
  std::ostringstream screen;
  EXPECT_EQ(solve(s, set, call, sp, screen), 1);
  EXPECT_NEAR(sp.changes[0], 5e-5, 1e-12);
  EXPECT_NEAR(s.c[0], 100.005, 1e-10);
  // Scaling by 100 and back must return exactly the same number, not just a close one.
  EXPECT_EQ(s.b[0], -2.0 * 100.005);
}

TEST_F(Gcg5Solve, AllZeroConcentrationsAreNotNormalisedAndInactiveNodesKeepTheirValues) {
  System s(4, 1, 1, 0);
  s.ib[3] = 0;
  for (long u = 0; u < 3; ++u) s.a(u, 0) = -1.0;
  s.a(3, 0) = -1.0;
  // This 9 belongs to an inactive node, so it must not be taken as the scale. The active nodes are
  // all zero, which leaves nothing to divide by.
  s.c[3] = 9.0;
  s.b[1] = -1e-40;  // solution far below the normalisation threshold
  Gcg5Settings set;
  set.MAX_OUTER_ITERATIONS = 1;
  set.MAX_INNER_ITERATIONS = 5;
  // Far below the solution of 1e-40, so the step that reaches the solution cannot itself close. A
  // following iteration with a smaller change has to.
  set.CLOSURE_CRITERION = 1e-50;
  Gcg5Call call = call_for(s, true);
  Space sp = space(s, set);
  std::ostringstream screen;
  EXPECT_EQ(solve(s, set, call, sp, screen), 1);
  EXPECT_EQ(s.c[3], 9.0);
  EXPECT_NEAR(s.c[1], 1e-40, 1e-55);
}

// The change is reported as layer, row, column: on a grid of 10 columns and 20 rows
// node 1234 lies in layer 7, row 4, column 4.
TEST_F(Gcg5Solve, LargestChangeIsLocatedByLayerRowColumn) {
  System s(10, 20, 7, 0);
  for (long u = 0; u < s.N; ++u) {
    s.a(u, 0) = -1.0;
    s.c[u] = 1.0;
    s.b[u] = -1.0;
  }
  // Zero-based 1233 = 6 * 200 + 3 * 10 + 3, which is layer 7, row 4, column 4 counted from one.
  // All other nodes already hold their solution of 1, so the only change is 0.5 here.
  s.b[1233] = -1.5;
  Gcg5Settings set;
  set.MAX_OUTER_ITERATIONS = 1;
  set.MAX_INNER_ITERATIONS = 1;
  Gcg5Call call = call_for(s, true);
  Space sp = space(s, set);
  std::ostringstream screen;
  // The single iteration reaches the exact answer, but its change of 0.5 is too large to close, so
  // the solve still counts as not converged.
  EXPECT_EQ(solve(s, set, call, sp, screen), 0);
  EXPECT_EQ(screen.str(),
            " Outer Iter.  1  Inner Iter.  1:  Max. DC =  0.5000      [K,I,J]    7    4    4\n");
  EXPECT_EQ((std::vector<int>(sp.locations.begin(), sp.locations.begin() + 3)),
            (std::vector<int>{7, 4, 4}));
  EXPECT_DOUBLE_EQ(s.c[1233], 1.5);
}

// A zero pivot or a vanishing biconjugate product stops the iteration: the solve reports
// non-convergence and the concentrations stay finite.
TEST_F(Gcg5Solve, BreakdownReportsNonConvergenceWithoutNaN) {
  struct Case {
    const char* name;
    int type;
    bool symmetric;
    bool zero_pivot;
  };
  const Case cases[] = {
      {"biconjugate zero product", 1, false, false},       {"Jacobi zero pivot", 1, true, true},
      {"Jacobi zero pivot, nonsymmetric", 1, false, true}, {"SSOR zero pivot", 2, true, true},
      {"SSOR zero pivot, nonsymmetric", 2, false, true},   {"MIC zero pivot", 3, true, true},
      {"MIC zero pivot, nonsymmetric", 3, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    System s(k.zero_pivot ? 3 : 2, 1, 1, 0);
    if (k.zero_pivot) {
      // Node 2 has no storage and no coupling, but a source.
      s.a(0, 0) = -1.0;
      s.a(2, 0) = -1.0;
      s.c = {2.0, 2.0, 2.0};
      s.b = {-2.0, -1.0, -2.0};
    } else {
      // p^T A p = 0 for p = (1, -1): the first step length is undefined.
      s.a(0, 0) = 1.0;
      s.a(1, 0) = 1.0;
      // Position 6 is the next column, so the matrix is [1 2; 0 1]. From a zero start the residual
      // is b = (1, -1), and the unit diagonal makes it the first direction p. Then A p = (-1, -1),
      // and its product with p is -1 + 1 = 0.
      s.a(0, 6) = 2.0;
      s.b = {1.0, -1.0};
    }
    Gcg5Settings set;
    set.MAX_OUTER_ITERATIONS = 1;
    set.MAX_INNER_ITERATIONS = 20;
    set.PRECONDITIONER_TYPE = k.type;
    Gcg5Call call = call_for(s, k.symmetric);
    Space sp = space(s, set);
    std::ostringstream screen;
    EXPECT_EQ(solve(s, set, call, sp, screen), 0);
    EXPECT_EQ(call.CONVERGED, 0);
    EXPECT_TRUE(call.BREAKDOWN);
    for (double v : s.c) EXPECT_TRUE(std::isfinite(v));
    if (!k.zero_pivot) {
      // No step could be taken, so the starting concentrations come back unchanged.
      EXPECT_EQ(s.c, (std::vector<double>{0.0, 0.0}));
    }
  }
}

TEST_F(Gcg5Solve, TablePrintedAtEndOfFlowStepAndOnTheInterval) {
  struct Case {
    int step;
    double time;
    int interval;
    bool table;
  };
  // The table is due when the step is a multiple of the interval (3 with interval 3, but not 4) or
  // when the transport time reaches the end of the flow step, 2.0, whatever the interval.
  const Case cases[] = {
      {1, 1.0, 999, false}, {3, 1.0, 3, true}, {4, 1.0, 3, false}, {4, 2.0, 999, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.step);
    // Each case starts with an empty listing, otherwise a table from an earlier case would be
    // found again. listing_ has to be pointed at the newly opened unit, as the old one is closed.
    units_.close(16);
    std::filesystem::remove(path_);
    listing_ = &units_.open(16, path_, korva::FileForm::Formatted, korva::FileStatus::Unknown,
                            korva::FileAction::ReadWrite);
    System s(3, 1, 1, 0);
    for (long u = 0; u < 3; ++u) s.a(u, 0) = -1.0;
    s.b = {-1.0, -2.0, -3.0};
    Gcg5Settings set;
    set.MAX_OUTER_ITERATIONS = 1;
    set.MAX_INNER_ITERATIONS = 5;
    set.CHANGE_PRINT_INTERVAL = k.interval;
    Gcg5Call call = call_for(s, true);
    call.TRANSPORT_STEP = k.step;
    call.TRANSPORT_TIME = k.time;
    call.FLOW_STEP_END = 2.0;
    Space sp = space(s, set);
    std::ostringstream screen;
    EXPECT_EQ(solve(s, set, call, sp, screen), 1);
    const std::string text = listing_text();
    EXPECT_EQ(text.find("MAXIMUM CONCENTRATION CHANGES") != std::string::npos, k.table) << text;
    // rfind from position 0 tests whether the text begins with this. Only the first transport step
    // opens the listing with blank lines.
    EXPECT_EQ(text.rfind("\n \n", 0) == 0, k.step == 1) << text;
  }
}

}  // namespace

namespace {

TEST_F(Gcg5Solve, ChangeTableLayout) {
  // The values cover both number forms, with four significant digits: 0.5, 12.5 and 0.0 print as
  // plain decimals, while 1e-3 falls below 0.1 and prints with an exponent, as 0.1000E-02.
  const std::vector<double> changes = {0.5, 1e-3, 12.5, 0.0, 2.0, 3.14159e-7};
  // Three numbers per change, in the order layer, row, column: the second triple, 2, 10, 3, prints
  // as (  2, 10,  3).
  const std::vector<std::int32_t> at = {1, 1, 1, 2, 10, 3, 1, 100, 7, 4, 4, 4, 1, 2, 3, 3, 2, 1};
  quorax::GCG5_PRINT_MAX_CHANGES(changes, at, 6, 2, 3, *listing_);
  std::string header;
  for (int k = 0; k < 5; ++k) header += " MAX. CHANGE LAYER,ROW,COL";
  EXPECT_EQ(listing_text(),
            "  MAXIMUM CONCENTRATION CHANGES FOR EACH ITERATION:\n" + header + "\n" +
                std::string(132, '-') +
                "\n"
                "   0.5000     (  1,  1,  1)  0.1000E-02 (  2, 10,  3)   12.50     (  1,100,  7)"
                "   0.000     (  4,  4,  4)   2.000     (  1,  2,  3)\n"
                "   0.3142E-06 (  3,  2,  1)\n");
}

}  // namespace
