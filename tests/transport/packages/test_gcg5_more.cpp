// The solver on grids of about two thousand nodes against a dense LU solve, MIC on a
// chain, and the stages that wire the solver into a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/gcg5/gcg5.h"
#include "transport/packages/gcg5/gcg5_stages.h"

namespace {

using korva::testing::TempDir;

// (layer, row, column) steps of the 19 stencil positions.
constexpr int kStep[19][3] = {{0, 0, 0},   {-1, 0, 0}, {1, 0, 0},   {0, -1, 0},  {0, 1, 0},
                              {0, 0, -1},  {0, 0, 1},  {-1, -1, 0}, {-1, 0, -1}, {-1, 0, 1},
                              {-1, 1, 0},  {1, -1, 0}, {1, 0, -1},  {1, 0, 1},   {1, 1, 0},
                              {0, -1, -1}, {0, -1, 1}, {0, 1, -1},  {0, 1, 1}};

// A transport-like system: storage on the diagonal, conductances to the neighbours that
// vary from cell to cell, upwind advection along the columns when nonsymmetric, an inflow
// face of constant concentration and a few inactive cells.
struct BigSystem {
  int nc, nr, nl, W;
  long N;
  std::array<std::int32_t, 19> off{};
  // A is stored position by position: coefficient p of node n is at p * N + n. c holds the
  // starting concentrations and receives the solver's solution.
  std::vector<double> A, b, c;
  // Above 0 is active, 0 inactive, below 0 constant concentration.
  std::vector<std::int32_t> ib;

  BigSystem(int nc_, int nr_, int nl_, int cross, bool symmetric)
      : nc(nc_), nr(nr_), nl(nl_), W(cross > 0 ? 19 : 7) {
    N = static_cast<long>(nc) * nr * nl;
    for (int p = 0; p < 19; ++p) off[p] = kStep[p][0] * nc * nr + kStep[p][1] * nc + kStep[p][2];
    A.assign(static_cast<std::size_t>(N * W), 0.0);
    b.assign(static_cast<std::size_t>(N), 0.0);
    c.assign(static_cast<std::size_t>(N), 0.0);
    ib.assign(static_cast<std::size_t>(N), 1);
    auto node = [&](int k, int i, int j) { return (static_cast<long>(k) * nr + i) * nc + j; };
    for (long u = 0; u < N; ++u) {
      // With a single column u % nc is 0 for every node, which would fix the whole chain; there
      // only node 0 is held.
      if (nc > 1 ? u % nc == 0 : u == 0) ib[u] = -1;  // inflow face (a chain's first node)
      // This comes second so that inactive wins where both marks fall on one node, as at node 1408
      // of the 16-column grid.
      if (u % 97 == 50) ib[u] = 0;
    }
    for (int k = 0; k < nl; ++k)
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nc; ++j) {
          const long u = node(k, i, j);
          if (ib[u] <= 0) {
            // The row reads -c = b without couplings, so -1 gives the inflow concentration 1. An
            // inactive node starts at -999, the value solve() hands over as INACTIVE_CONC.
            a(u, 0) = -1.0;
            b[u] = ib[u] < 0 ? -1.0 : -0.0;
            c[u] = ib[u] < 0 ? 1.0 : -999.0;
            continue;
          }
          // Storage lies between 0.3 and 0.7. It makes the diagonal outweigh the sum of the
          // couplings in its row, so the matrix stays non-singular even for cells cut off from the
          // inflow.
          const double storage = 0.3 + 0.1 * static_cast<double>((u * 7) % 5);
          a(u, 0) = -storage;
          b[u] = -storage * 0.2;
          c[u] = 0.2;
          for (int p = 1; p < W; ++p) {
            const int kk = k + kStep[p][0], ii = i + kStep[p][1], jj = j + kStep[p][2];
            if (kk < 0 || kk >= nl || ii < 0 || ii >= nr || jj < 0 || jj >= nc) continue;
            const long v = node(kk, ii, jj);
            // Only inactive neighbours are dropped. The coupling to a constant cell stays, which
            // is how the inflow concentration enters the active rows.
            if (ib[v] == 0) continue;
            // Ordering the pair gives both cells the same conductance, as symmetry between active
            // cells needs. For nodes 1 and 2 the remainder is (31 + 34) % 7 = 2, so a face
            // coupling is 0.5 * (1 + 2/7), about 0.643, from either side.
            const long lo = std::min(u, v), hi = std::max(u, v);
            double d =
                (p < 7 ? 0.5 : 0.04) * (1.0 + static_cast<double>((lo * 31 + hi * 17) % 7) / 7);
            if (!symmetric && p == 5) d += 0.6;  // inflow from column j-1
            a(u, p) += d;
            a(u, 0) -= d;
          }
        }
  }
  double& a(long n, int p) { return A[static_cast<std::size_t>(p * N + n)]; }

  // Gaussian elimination with partial pivoting on the dense operator the solver applies
  // (rows of every node, columns of active nodes); zeros in the band's shadow are skipped.
  std::vector<double> dense_lu_solution() const {
    // act lists the nodes kept as unknowns; where maps a node back to its row and holds -1 for an
    // inactive one.
    std::vector<long> act, where(static_cast<std::size_t>(N), -1);
    for (long u = 0; u < N; ++u)
      if (ib[u] != 0) {
        where[u] = static_cast<long>(act.size());
        act.push_back(u);
      }
    const std::size_t m = act.size();
    std::vector<double> G(m * m, 0.0), rhs(m);
    for (std::size_t r = 0; r < m; ++r) {
      const long u = act[r];
      for (int p = 0; p < W; ++p) {
        const long v = u + off[p];
        // Coefficients are added because offsets can coincide: in a 1 by 300 by 1 chain a row step
        // and a column step are both 1. Steps that wrap round a grid edge can pass the range test
        // but carry a zero coefficient.
        if (v >= 0 && v < N && ib[v] != 0) G[r * m + where[v]] += A[p * N + u];
      }
      rhs[r] = b[u];
    }
    std::vector<std::size_t> last(m);  // last non-zero column of each row
    for (std::size_t r = 0; r < m; ++r) {
      last[r] = r;
      for (std::size_t s = 0; s < m; ++s)
        if (G[r * m + s] != 0.0) last[r] = std::max(last[r], s);
    }
    for (std::size_t col = 0; col < m; ++col) {
      std::size_t piv = col;
      for (std::size_t r = col + 1; r < m; ++r)
        if (std::fabs(G[r * m + col]) > std::fabs(G[piv * m + col])) piv = r;
      if (piv != col) {
        for (std::size_t s = 0; s < m; ++s) std::swap(G[col * m + s], G[piv * m + s]);
        std::swap(rhs[col], rhs[piv]);
        // The row's extent moves with the row, or later loops would stop at the wrong column.
        std::swap(last[col], last[piv]);
      }
      for (std::size_t r = col + 1; r < m; ++r) {
        const double f = G[r * m + col] / G[col * m + col];
        if (f == 0.0) continue;
        for (std::size_t s = col; s <= last[col]; ++s) G[r * m + s] -= f * G[col * m + s];
        // Subtracting the pivot row can fill row r as far as the pivot row reaches; the back
        // substitution depends on this bound.
        last[r] = std::max(last[r], last[col]);
        rhs[r] -= f * rhs[col];
      }
    }
    // Inactive nodes keep 0 here, so callers compare only nodes whose ib is not 0.
    std::vector<double> x(static_cast<std::size_t>(N), 0.0);
    for (std::size_t r = m; r-- > 0;) {
      double s = rhs[r];
      for (std::size_t t = r + 1; t <= last[r]; ++t) s -= G[r * m + t] * x[act[t]];
      x[act[r]] = s / G[r * m + r];
    }
    return x;
  }
};

// Listing unit for the solver's printout, removed afterwards.
class Gcg5Large : public ::testing::Test {
 protected:
  void SetUp() override {
    listing_ = &units_.open(16, dir_.file("t.lst"), korva::FileForm::Formatted,
                            korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }
  // The driver's outer loop; returns the outer iteration that converged, 0 if none.
  int solve(BigSystem& s, quorax::Gcg5Settings& set, bool symmetric, int& inner_total) {
    std::vector<double> mic(set.PRECONDITIONER_TYPE == 3 ? s.A.size() : 0);
    std::vector<double> work(static_cast<std::size_t>(7 * s.N));
    const std::size_t iterations =
        static_cast<std::size_t>(set.MAX_OUTER_ITERATIONS) * set.MAX_INNER_ITERATIONS;
    std::vector<double> changes(iterations);
    std::vector<std::int32_t> locations(3 * iterations);
    const quorax::Gcg5Arrays arrays{s.off, s.ib, s.A, s.c, s.b, mic, work, changes, locations};
    // One call object serves all outer iterations, so what the solver stores in it carries over to
    // the next.
    quorax::Gcg5Call call;
    call.N_COLUMNS = s.nc;
    call.N_ROWS = s.nr;
    call.N_LAYERS = s.nl;
    call.MATRIX_SYMMETRIC = symmetric ? 1 : 0;
    call.INACTIVE_CONC = -999.0;
    std::ostringstream screen;
    for (int outer = 1; outer <= set.MAX_OUTER_ITERATIONS; ++outer) {
      call.OUTER_ITERATION = outer;
      call.REBUILD_MATRIX = outer == 1;
      quorax::GCG5_SOLVE(*listing_, screen, set, call, arrays);
      inner_total = call.INNER_ITERATION_TOTAL;
      if (call.CONVERGED == 1) return outer;
    }
    return 0;
  }
  TempDir dir_;
  korva::UnitTable units_;
  korva::Unit* listing_ = nullptr;
};

TEST_F(Gcg5Large, EveryPreconditionerMatchesDenseLuOnTwoThousandNodes) {
  struct Grid {
    const char* name;
    int nc, nr, nl, cross;
  };
  // The grids have 1920, 1872 and 1980 nodes. A cross flag of 2 selects 19 points just as 1 does,
  // since W depends on the flag being above 0.
  const Grid grids[] = {{"3-D 7-point", 16, 12, 10, 0},
                        {"3-D 19-point", 12, 12, 13, 1},
                        {"2-D plan 19-point", 45, 44, 1, 2}};
  for (const Grid& g : grids)
    for (const bool symmetric : {true, false}) {
      BigSystem reference(g.nc, g.nr, g.nl, g.cross, symmetric);
      const std::vector<double> exact = reference.dense_lu_solution();
      double scale = 0.0;
      for (long u = 0; u < reference.N; ++u)
        if (reference.ib[u] != 0) scale = std::max(scale, std::fabs(exact[u]));
      for (const int type : {1, 2, 3}) {
        SCOPED_TRACE(std::string(g.name) + (symmetric ? " symmetric" : " nonsymmetric") +
                     ", preconditioner " + std::to_string(type));
        // Each preconditioner starts from a fresh copy, because the solve overwrites the
        // concentrations and would hand the next type a finished answer.
        BigSystem s = reference;
        quorax::Gcg5Settings set;
        set.MAX_OUTER_ITERATIONS = 2;
        set.MAX_INNER_ITERATIONS = 500;
        set.PRECONDITIONER_TYPE = type;
        set.CROSS_TERMS = g.cross;
        set.RELAXATION_FACTOR = type == 2 ? 1.2 : 1.0;
        set.CLOSURE_CRITERION = 1e-10;
        int inner = 0;
        // A result of 2 means that the first outer iteration did not report convergence and the
        // second did.
        ASSERT_EQ(solve(s, set, symmetric, inner), 2);
        long worst = 0;
        double error = 0.0;
        for (long u = 0; u < s.N; ++u) {
          if (s.ib[u] == 0) {
            ASSERT_EQ(s.c[u], -999.0) << u;
            continue;
          }
          if (std::fabs(s.c[u] - exact[u]) > error) {
            error = std::fabs(s.c[u] - exact[u]);
            worst = u;
          }
        }
        EXPECT_LT(error, 1e-8 * scale) << "node " << worst;
      }
    }
}

// Without dropped fill the modified incomplete factor of a chain is exact, so the first
// inner iteration lands on the solution.
TEST_F(Gcg5Large, MicOnAChainIsExactAfterOneInnerIteration) {
  struct Chain {
    int nc, nr, nl;
  };
  // The neighbours sit at stencil positions 5 and 6, 3 and 4, or 1 and 2 in turn, though the
  // offset is one node in each chain. The extra advection goes on position 5 alone, so it reaches
  // only the first chain; for the others the nonsymmetric case changes the flag passed to the
  // solver and not the matrix.
  for (const Chain ch : {Chain{300, 1, 1}, Chain{1, 300, 1}, Chain{1, 1, 300}})
    for (const bool symmetric : {true, false}) {
      SCOPED_TRACE(std::to_string(ch.nc) + "x" + std::to_string(ch.nr) + "x" +
                   std::to_string(ch.nl) + (symmetric ? " symmetric" : " nonsymmetric"));
      BigSystem s(ch.nc, ch.nr, ch.nl, 0, symmetric);
      const std::vector<double> exact = s.dense_lu_solution();
      quorax::Gcg5Settings set;
      set.MAX_OUTER_ITERATIONS = 1;
      set.MAX_INNER_ITERATIONS = 1;
      set.PRECONDITIONER_TYPE = 3;
      set.CLOSURE_CRITERION = 1e-12;
      int inner = 0;
      solve(s, set, symmetric, inner);
      EXPECT_EQ(inner, 1);
      for (long u = 0; u < s.N; ++u) {
        if (s.ib[u] != 0) {
          ASSERT_NEAR(s.c[u], exact[u], 1e-12) << u;
        }
      }
      // A second outer iteration closes at once, in its first inner iteration.
      set.MAX_OUTER_ITERATIONS = 2;
      set.MAX_INNER_ITERATIONS = 5;
      BigSystem again(ch.nc, ch.nr, ch.nl, 0, symmetric);
      EXPECT_EQ(solve(again, set, symmetric, inner), 2);
      EXPECT_LE(inner, 3);
    }
}

// ---- the stages on a run ----

struct SolverRun {
  // The order of the members matters: run is built from keyboard and screen, so they come before
  // it, and since destruction goes in reverse, run is gone before the streams and the directory
  // that holds its files.
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  quorax::TransportRun run{keyboard, screen};
  quorax::PackageStages stages;

  SolverRun(int nc, int nr, int nl, const std::string& gcg_input) {
    quorax::register_gcg5(stages);
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    korva::testing::write_file(dir.file("t.gcg"), gcg_input);
    run.PACKAGE_UNITS[quorax::kSlotGCG] = 9;
    run.units.open(9, dir.file("t.gcg"), korva::FileForm::Formatted, korva::FileStatus::Old,
                   korva::FileAction::Read);
    run.dims.N_COLUMNS = nc;
    run.dims.N_ROWS = nr;
    run.dims.N_LAYERS = nl;
    run.dims.NODES = nc * nr * nl;
    // The grid sizes must be set before this call, and it precedes the solver's stages so that
    // their arrays follow the basic ones.
    quorax::BTN5_ALLOCATE(run);
  }
};

TEST(Gcg5Stages, AllocateReservesAfterTheBasicArraysAndSharesTheSystem) {
  SolverRun s(1, 1, 40, "1 50 3 1\n0 1e-6 0\n");
  const int before = s.run.work.NEXT_X, before_ix = s.run.work.NEXT_IX;
  s.stages.GCG5_ALLOCATE(s.run);
  // One-dimensional: the cross terms go, the reservation is the 7-point one.
  EXPECT_EQ(s.run.gcg.CROSS_TERMS, 0);
  EXPECT_EQ(s.run.gcg.MAX_OUTER_ITERATIONS, 1);
  // This is 930 elements: 280 each for matrix, factor and work vectors, 50 changes and 40
  // right-hand-side entries.
  EXPECT_EQ(s.run.work.NEXT_X - before, 2 * 7 * 40 + 7 * 40 + 50 + 40);
  EXPECT_EQ(s.run.work.NEXT_IX - before_ix, 150);
  EXPECT_EQ(s.run.gcg.IMPLICIT_MATRIX.start, before);
  EXPECT_EQ(s.run.gcg.IMPLICIT_MATRIX.length, 7 * 40);
  EXPECT_EQ(s.run.gcg.IMPLICIT_RHS.start + s.run.gcg.IMPLICIT_RHS.length, s.run.work.NEXT_X);
  s.stages.GCG5_READ_PARAMETERS(s.run);
  const quorax::Gcg5Settings& set = quorax::gcg5_settings(s.run);
  EXPECT_EQ(set.RELAXATION_FACTOR, 1.0);
  EXPECT_EQ(set.CLOSURE_CRITERION, 1e-6);
  EXPECT_EQ(set.CHANGE_PRINT_INTERVAL, 999);
}

// Storage from the framework plus couplings along a row of three cells, the first of
// constant concentration 1: -3 c2 + c1 + c3 = 0 and -2 c3 + c2 = 0 give 0.4 and 0.2.
TEST(Gcg5Stages, SolveTakesTheRunsSystemAndReportsConvergence) {
  for (const int type : {1, 2, 3})
    for (const int symmetric : {0, 1}) {
      SCOPED_TRACE("type " + std::to_string(type) + " symmetric " + std::to_string(symmetric));
      SolverRun s(3, 1, 1, "4 20 " + std::to_string(type) + " 0\n1.0 1e-9 1\n");
      quorax::TransportRun& run = s.run;
      // Space is reserved first and allocated afterwards; the slices filled below are taken only
      // once allocate_work_arrays has run.
      s.stages.GCG5_ALLOCATE(run);
      run.allocate_work_arrays();
      s.stages.GCG5_READ_PARAMETERS(run);
      // Unit cell sizes, thickness, porosity and retardation, with a time step of 1, make the
      // storage term 1 in each active cell; the rest of the diagonals -3 and -2 is coupling.
      for (auto slice : {run.btn.DELR, run.btn.DELC, run.btn.SAT_THICKNESS, run.btn.POROSITY,
                         run.btn.RETARDATION}) {
        const auto a = run.x(slice);
        std::fill(a.begin(), a.end(), 1.0);
      }
      const auto ib = run.ix(run.btn.CELL_BOUNDARY);
      ib[0] = -1;
      ib[1] = ib[2] = 1;
      run.x(run.btn.CONC)[0] = run.x(run.btn.CONC_OLD)[0] = 1.0;
      auto& st = run.state;
      st.ICOMP = 1;
      st.TRANSPORT_STEP = 1;
      st.TRANSPORT_STEP_LENGTH = 1.0;
      st.TRANSPORT_TIME = st.FLOW_STEP_END = 1.0;
      // The coupling between active cells 2 and 3 is 1 both ways, so either setting of the flag
      // has to give the same concentrations.
      st.MATRIX_SYMMETRIC = symmetric;
      st.CONVERGED = 0;
      int outer_done = 0;
      for (st.OUTER_ITERATION = 1; st.OUTER_ITERATION <= run.gcg.MAX_OUTER_ITERATIONS;
           ++st.OUTER_ITERATION) {
        // The couplings are added afresh below in each pass, so the matrix has to be formulated
        // anew first; otherwise they would pile up from one outer iteration to the next.
        st.REBUILD_MATRIX = quorax::kTrue;
        quorax::BTN5_FORMULATE(run);
        // With three nodes, A[5 * 3 + 1] couples cell 2 to cell 1, A[6 * 3 + 1] couples it to cell
        // 3, and A[1] is its diagonal, which loses the sum of both. Cell 3 has a neighbour on one
        // side only, so its diagonal loses 1.
        const auto A = run.x(run.gcg.IMPLICIT_MATRIX);
        // Couplings of 1 to the column neighbours (positions 6 and 7) of cells 2 and 3.
        A[5 * 3 + 1] += 1.0;
        A[6 * 3 + 1] += 1.0;
        A[1] -= 2.0;
        A[5 * 3 + 2] += 1.0;
        A[2] -= 1.0;
        s.stages.GCG5_SOLVE(run);
        outer_done = st.OUTER_ITERATION;
        if (st.CONVERGED == 1) break;
      }
      EXPECT_EQ(st.CONVERGED, 1);
      EXPECT_GE(outer_done, 2);
      const auto c = run.x(run.btn.CONC);
      // The constant cell has to come out unchanged, hence no tolerance.
      EXPECT_EQ(c[0], 1.0);
      EXPECT_NEAR(c[1], 0.4, 1e-9);
      EXPECT_NEAR(c[2], 0.2, 1e-9);
    }
}

}  // namespace
