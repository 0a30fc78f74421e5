#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "geochem/solver/cl1.h"
#include "tests/geochem/core/geocore_test_util.h"

using namespace kaldera;

namespace {

// One problem: rows are coefficients followed by the right-hand side; the first k are
// minimised, the next l equalities, the last m inequalities (a . x <= b).
struct Problem {
  int k = 0, l = 0, m = 0, n = 0;
  std::vector<std::vector<double>> rows;
  std::vector<double> x_signs;    // empty: kode 0
  std::vector<double> res_signs;  // first group; empty with x_signs empty
};

struct Result {
  int kode = -1;
  int iter = 0;
  double error = 0.0;
  std::vector<double> x, res;
};

Result solve(Engine& e, Cl1Work& work, const Problem& p, double toler = 1e-12, int limit = 200,
             int check = 0, int pad = 0) {
  const int rows = p.k + p.l + p.m;
  const int n2d = p.n + 2 + pad;
  const int nklmd = p.n + rows + pad;
  std::vector<double> q(static_cast<std::size_t>(rows + 2) * n2d, 0.0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j <= p.n; ++j) q[i * n2d + j] = p.rows[i][j];
  Result r;
  r.x.assign(p.n + 2, 0.0);
  r.res.assign(rows, 0.0);
  r.kode = p.x_signs.empty() ? 0 : 1;
  if (r.kode == 1) {
    for (int j = 0; j < p.n; ++j) r.x[j] = p.x_signs[j];
    for (int i = 0; i < p.k; ++i) r.res[i] = p.res_signs.empty() ? 0.0 : p.res_signs[i];
  }
  std::vector<double> cu(2 * nklmd);
  std::vector<int> iu(2 * nklmd), s(rows);
  r.iter = limit;
  cl1(e, work, p.k, p.l, p.m, p.n, nklmd, n2d, q, r.kode, toler, r.iter, r.x, r.res, r.error, cu,
      iu, s, check);
  r.x.resize(p.n);
  return r;
}

double row_residual(const Problem& p, int i, const std::vector<double>& x) {
  double v = p.rows[i][p.n];
  for (int j = 0; j < p.n; ++j) v -= p.rows[i][j] * x[j];
  return v;
}

// The residuals returned belong to the x returned.
void expect_consistent(const Problem& p, const Result& r, double tol) {
  for (int i = 0; i < p.k + p.l + p.m; ++i)
    EXPECT_NEAR(r.res[i], row_residual(p, i, r.x), tol) << "row " << i;
  double sum = 0.0;
  for (int i = 0; i < p.k; ++i) sum += std::fabs(r.res[i]);
  EXPECT_NEAR(r.error, sum, tol);
}

bool feasible(const Problem& p, const std::vector<double>& x, double tol) {
  for (int j = 0; j < p.n && !p.x_signs.empty(); ++j)
    if (x[j] * p.x_signs[j] < -tol) return false;
  for (int i = 0; i < p.k + p.l + p.m; ++i) {
    const double r = row_residual(p, i, x);
    if (i < p.k) {
      if (!p.res_signs.empty() && r * p.res_signs[i] < -tol) return false;
    } else if (i < p.k + p.l) {
      if (std::fabs(r) > tol) return false;
    } else if (r < -tol) {
      return false;
    }
  }
  return true;
}

// The L1 optimum lies where n independent hyperplanes meet (a residual zero or an unknown
// zero): try every such vertex by Gaussian elimination. Infinity when none is feasible.
double brute_force_optimum(const Problem& p) {
  const int rows = p.k + p.l + p.m;
  const int planes = rows + p.n;
  double best = std::numeric_limits<double>::infinity();
  std::vector<int> pick(p.n);
  for (int j = 0; j < p.n; ++j) pick[j] = j;
  for (;;) {
    std::vector<std::vector<double>> a(p.n, std::vector<double>(p.n + 1, 0.0));
    for (int r = 0; r < p.n; ++r) {
      if (pick[r] < rows) {
        a[r] = p.rows[pick[r]];
      } else {
        a[r][pick[r] - rows] = 1.0;
      }
    }
    bool singular = false;
    for (int c = 0; c < p.n && !singular; ++c) {
      int piv = c;
      for (int r = c + 1; r < p.n; ++r)
        if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
      if (std::fabs(a[piv][c]) < 1e-9) {
        singular = true;
        break;
      }
      std::swap(a[c], a[piv]);
      for (int r = 0; r < p.n; ++r) {
        if (r == c) continue;
        const double f = a[r][c] / a[c][c];
        for (int j = c; j <= p.n; ++j) a[r][j] -= f * a[c][j];
      }
    }
    if (!singular) {
      std::vector<double> x(p.n);
      for (int j = 0; j < p.n; ++j) x[j] = a[j][p.n] / a[j][j];
      if (feasible(p, x, 1e-9)) {
        double sum = 0.0;
        for (int i = 0; i < p.k; ++i) sum += std::fabs(row_residual(p, i, x));
        best = std::min(best, sum);
      }
    }
    int r = p.n - 1;
    while (r >= 0 && pick[r] == planes - p.n + r) --r;
    if (r < 0) break;
    ++pick[r];
    for (int j = r + 1; j < p.n; ++j) pick[j] = pick[j - 1] + 1;
  }
  return best;
}

struct KnownCase {
  const char* name;
  Problem p;
  int kode;
  std::vector<double> x;
  double error;
};

// Problems whose L1 optimum is known by hand.
TEST(Cl1, KnownOptima) {
  kaldera::testing::CapturedEngine ce;
  Cl1Work work;
  const KnownCase cases[] = {
      // A square nonsingular system as equalities is solved exactly.
      {"square equalities", {0, 2, 0, 2, {{2, 1, 5}, {1, -3, -8}}, {}, {}}, 0, {1, 3}, 0.0},
      // The same equality twice: one of them stays in the basis at zero. |2x| + |3 - y| with
      // x + y = 2 is least at x = 0.
      {"repeated equality",
       {2, 2, 0, 2, {{2, 0, 0}, {0, 1, 3}, {1, 1, 2}, {1, 1, 2}}, {}, {}},
       0,
       {0, 2},
       1.0},
      // x = 1, x = 2, x = 10: the median.
      {"median", {3, 0, 0, 1, {{1, 1}, {1, 2}, {1, 10}}, {}, {}}, 0, {2}, 9.0},
      // x = 5 with x <= 0.
      {"unknown not above zero", {1, 0, 0, 1, {{1, 5}}, {-1}, {0}}, 0, {0}, 5.0},
      // The median problem with x >= 3 as the inequality -x <= -3.
      {"inequality", {3, 0, 1, 1, {{1, 1}, {1, 2}, {1, 10}, {-1, -3}}, {}, {}}, 0, {3}, 10.0},
      // Every residual b - x >= 0 pushes x down to 1.
      {"residual signs", {3, 0, 0, 1, {{1, 1}, {1, 2}, {1, 10}}, {0}, {1, 1, 1}}, 0, {1}, 10.0},
      // Residuals <= 0 on the two low points only: x >= 2 and the median stays.
      {"residual signs below",
       {3, 0, 0, 1, {{1, 1}, {1, 2}, {1, 10}}, {0}, {-1, -1, 0}},
       0,
       {2},
       9.0},
      // Line a + b t through (0,0), (1,1), (2,2), (3,3), (4,20): the outlier is ignored.
      {"line fit",
       {5, 0, 0, 2, {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}, {1, 3, 3}, {1, 4, 20}}, {}, {}},
       0,
       {0, 1},
       16.0},
      // The same fit with the intercept fixed at 1: the slope is the weighted median 2/3 of
      // (y - 1) / t with weights t.
      {"line fit with equality",
       {5, 1, 0, 2, {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}, {1, 3, 3}, {1, 4, 20}, {1, 0, 1}}, {}, {}},
       0,
       {1, 2.0 / 3.0},
       55.0 / 3.0},
      // The line fit with a slope that may not be positive: the best flat line is the median.
      {"line fit slope not above zero",
       {5, 0, 0, 2, {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}, {1, 3, 3}, {1, 4, 20}}, {0, -1}, {}},
       0,
       {2, 0},
       22.0},
  };
  for (const KnownCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = solve(ce.e, work, c.p);
    EXPECT_EQ(r.kode, 0);
    ASSERT_EQ(r.x.size(), c.x.size());
    for (std::size_t j = 0; j < c.x.size(); ++j) EXPECT_NEAR(r.x[j], c.x[j], 1e-12);
    EXPECT_NEAR(r.error, c.error, 1e-12);
    EXPECT_NEAR(brute_force_optimum(c.p), c.error, 1e-9);
    expect_consistent(c.p, r, 1e-12);
  }
}

// Constraints that cannot all hold give kode 1.
TEST(Cl1, InfeasibleConstraintsGiveKodeOne) {
  kaldera::testing::CapturedEngine ce;
  Cl1Work work;
  const Problem cases[] = {
      // x = -1 as an equality with x >= 0.
      {1, 1, 0, 1, {{1, 0}, {1, -1}}, {1}, {0}},
      // x <= 1 and -x <= -2.
      {1, 0, 2, 1, {{1, 0}, {1, 1}, {-1, -2}}, {}, {}},
      // x + y = 1 and x + y = 3 as equalities.
      {1, 2, 0, 2, {{1, -1, 0}, {1, 1, 1}, {1, 1, 3}}, {}, {}},
  };
  for (const Problem& p : cases) {
    const Result r = solve(ce.e, work, p);
    EXPECT_EQ(r.kode, 1);
    EXPECT_EQ(brute_force_optimum(p), std::numeric_limits<double>::infinity());
    expect_consistent(p, r, 1e-12);  // the basic solution is still reported
  }
}

// Small deterministic generator, the same on every platform.
struct Lcg {
  std::uint64_t state;
  int below(int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
  }
  double coefficient() { return below(11) - 5; }
};

// Random feasible problems in two and three unknowns: the optimum equals the best vertex.
// Integer coefficients make ties and degenerate vertices common.
TEST(Cl1, MatchesBruteForceOnRandomProblems) {
  kaldera::testing::CapturedEngine ce;
  Cl1Work work;  // one kept work area across problems of different sizes
  Lcg g{12345};
  int with_signs = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Problem p;
    p.n = 2 + g.below(2);
    p.k = p.n + g.below(4);
    p.l = g.below(3);
    p.m = g.below(3);
    const bool signs = g.below(2) == 1;
    const bool repeated = p.l == 2 && g.below(2) == 1;  // the second equality twice the first
    std::vector<double> xs(p.n);
    for (double& v : xs) v = g.coefficient() / 2.0;
    for (int i = 0; i < p.k + p.l + p.m; ++i) {
      std::vector<double> row(p.n + 1);
      double ax = 0.0;
      for (int j = 0; j < p.n; ++j) {
        row[j] = g.coefficient();
        ax += row[j] * xs[j];
      }
      if (i < p.k) {
        row[p.n] = g.coefficient();
      } else if (i < p.k + p.l) {
        row[p.n] = ax;
      } else {
        row[p.n] = ax + g.below(3);
      }
      if (repeated && i == p.k + 1)
        for (int j = 0; j <= p.n; ++j) row[j] = 2.0 * p.rows[p.k][j];
      p.rows.push_back(row);
    }
    if (signs) {
      ++with_signs;
      // Sign codes that the point xs meets, so the problem stays feasible.
      for (int j = 0; j < p.n; ++j) {
        const int pick = g.below(2);
        p.x_signs.push_back(pick == 0 ? 0.0 : (xs[j] >= 0 ? 1.0 : -1.0));
      }
      for (int i = 0; i < p.k; ++i) {
        double r = p.rows[i][p.n];
        for (int j = 0; j < p.n; ++j) r -= p.rows[i][j] * xs[j];
        p.res_signs.push_back(g.below(3) != 0 ? 0.0 : (r >= 0 ? 1.0 : -1.0));
      }
    }
    SCOPED_TRACE(trial);
    const Result r = solve(ce.e, work, p, 1e-12, 200, 0, trial % 2 == 0 ? 0 : 3);
    const double best = brute_force_optimum(p);
    ASSERT_TRUE(std::isfinite(best));
    ASSERT_EQ(r.kode, 0);
    EXPECT_NEAR(r.error, best, 1e-8 * (1.0 + best));
    EXPECT_TRUE(feasible(p, r.x, 1e-8));
    expect_consistent(p, r, 1e-8);
  }
  EXPECT_GT(with_signs, 50);
}

// Random constraints with no feasible point guaranteed, at the tolerance of the Newton step:
// kode 1 exactly when no vertex is feasible, else the brute-force optimum.
TEST(Cl1, FeasibilityMatchesBruteForceOnRandomConstraints) {
  kaldera::testing::CapturedEngine ce;
  Cl1Work work;
  Lcg g{987654321};
  int infeasible = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Problem p;
    p.n = 2 + g.below(2);
    p.k = p.n + g.below(3);
    p.l = g.below(2);
    p.m = 1 + g.below(3);
    for (int i = 0; i < p.k + p.l + p.m; ++i) {
      std::vector<double> row(p.n + 1);
      for (double& v : row) v = g.coefficient() + 0.1 * g.below(10);
      p.rows.push_back(row);
    }
    for (int j = 0; j < p.n; ++j) p.x_signs.push_back(g.below(3) - 1.0);
    for (int i = 0; i < p.k; ++i) p.res_signs.push_back(g.below(4) == 0 ? g.below(3) - 1.0 : 0.0);
    SCOPED_TRACE(trial);
    const Result r = solve(ce.e, work, p, 1e-15);
    const double best = brute_force_optimum(p);
    expect_consistent(p, r, 1e-8);
    if (std::isfinite(best)) {
      ASSERT_EQ(r.kode, 0);
      EXPECT_NEAR(r.error, best, 1e-8 * (1.0 + best));
      EXPECT_TRUE(feasible(p, r.x, 1e-8));
    } else {
      ++infeasible;
      EXPECT_EQ(r.kode, 1);
    }
  }
  EXPECT_GT(infeasible, 20);
  EXPECT_LT(infeasible, 280);
}

// The iteration limit stops the search with kode 3 and the basic solution reached so far.
TEST(Cl1, IterationLimitReportsCurrentBasicSolution) {
  kaldera::testing::CapturedEngine ce;
  Cl1Work work;
  const Problem p{5, 0, 0, 2, {{1, 0, 5}, {1, 1, 7}, {1, 2, 9}, {1, 3, 11}, {1, 4, 40}}, {}, {}};
  // y = 5 + 2 t through four of the points; the fifth is 27 off.
  const Result full = solve(ce.e, work, p);
  ASSERT_EQ(full.kode, 0);
  ASSERT_GT(full.iter, 1);
  EXPECT_NEAR(full.x[0], 5.0, 1e-12);
  EXPECT_NEAR(full.x[1], 2.0, 1e-12);
  EXPECT_NEAR(full.error, 27.0, 1e-12);
  const Result cut = solve(ce.e, work, p, 1e-12, 1);
  EXPECT_EQ(cut.kode, 3);
  EXPECT_EQ(cut.iter, 1);
  expect_consistent(p, cut, 1e-12);
  EXPECT_GT(cut.error, full.error);
}

// The final check: a coefficient below the tolerance is not a pivot candidate, so the
// inequality 0.005 x <= 0 is overrun by the fit x = 100.
TEST(Cl1, FinalCheckTurnsAViolatedOptimumIntoKodeOne) {
  const Problem p{1, 0, 1, 1, {{1, 100}, {0.005, 0}}, {}, {}};
  for (int check : {0, 1}) {
    kaldera::testing::CapturedEngine ce;
    Cl1Work work;
    const Result r = solve(ce.e, work, p, 0.01, 200, check);
    EXPECT_NEAR(r.x[0], 100.0, 1e-12);
    EXPECT_NEAR(r.res[1], -0.5, 1e-12);
    if (check == 1) {
      EXPECT_EQ(r.kode, 1);
      EXPECT_EQ(ce.output.str(),
                "\n\tCL1: Roundoff errors in optimization.\n"
                "\t     Try using -multiple_precision in INVERSE_MODELING\n");
    } else {
      EXPECT_EQ(r.kode, 0);
      EXPECT_EQ(ce.output.str(), "");
    }
  }
  // A sound optimum passes the check silently.
  kaldera::testing::CapturedEngine ce;
  Cl1Work work;
  const Problem ok{3, 0, 1, 1, {{1, 1}, {1, 2}, {1, 10}, {-1, -3}}, {}, {}};
  const Result r = solve(ce.e, work, ok, 1e-12, 200, 1);
  EXPECT_EQ(r.kode, 0);
  EXPECT_EQ(ce.output.str(), "");
}

// Work arrays too small for the rows are refused rather than overrun: a caller that sizes
// them for n + 2n rows must not pass 2n + 2.
TEST(Cl1, RefusesArraysTooSmallForTheProblem) {
  kaldera::testing::CapturedEngine ce;
  Cl1Work work;
  const int n = 1, k = 2, l = 0, m = 2;  // 2n + 2 rows
  const int n2d = n + 2;
  std::vector<double> q((k + l + m + 2) * n2d, 0.0), x(n2d, 0.0), res(k + l + m, 0.0);
  int kode = 0, iter = 200;
  double error = 0.0;
  const int short_nklmd = 3 * n;
  std::vector<double> cu(2 * short_nklmd);
  std::vector<int> iu(2 * short_nklmd), s(k + l + m);
  EXPECT_THROW(cl1(ce.e, work, k, l, m, n, short_nklmd, n2d, q, kode, 1e-12, iter, x, res, error,
                   cu, iu, s, 0),
               std::invalid_argument);
  std::vector<double> short_q((k + l + m) * n2d, 0.0);
  const int nklmd = n + k + l + m;
  std::vector<double> cu2(2 * nklmd);
  std::vector<int> iu2(2 * nklmd);
  EXPECT_THROW(cl1(ce.e, work, k, l, m, n, nklmd, n2d, short_q, kode, 1e-12, iter, x, res, error,
                   cu2, iu2, s, 0),
               std::invalid_argument);
}

}  // namespace
