/*
 * Checks the dense matrix kernels, the LU factorisation with its solve, and the linear solver that
 * CVDense attaches to an integrator link. The matrix tests compare against hand-made results or
 * rebuild the input from its factors. The link tests play the integrator's part: they attach, call
 * linit, set gamma and nst, run lsetup to form and factor M = I - gamma J, then call lsolve, which
 * overwrites its right-hand side. Jacobians come either from counting_jac, which reports through a
 * JacCalls cookie, or from difference quotients of the right-hand side. Matrices are stored by
 * column, as data[column][row], while the reference tables are written by row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/kinetics/dense_solver.h"

using namespace kaldera;

namespace {

using Dense = std::vector<std::vector<double>>;  // [row][col]

// Swaps the indices on the way in, because the table is [row][col] and the matrix data[col][row].
// The table must have at least m->size rows and columns.
void load(dense_matrix* m, const Dense& a) {
  for (int i = 0; i < m->size; ++i) {
    for (int j = 0; j < m->size; ++j) m->data[j][i] = a[i][j];
  }
}

// Undoes the elimination: A = P0 E0^-1 P1 E1^-1 ... U, with E_k adding the stored
// (negated) multipliers of column k times row k to the rows below.
Dense reconstruct(const dense_matrix* f, const int* pivots) {
  const int n = f->size;
  Dense m(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    // Only the upper triangle with the diagonal belongs to U; the places below it hold the
    // multipliers read in the next loop.
    for (int j = i; j < n; ++j) m[i][j] = f->data[j][i];
  }
  // The steps are undone last to first. Column k's multipliers are used in the row order of step
  // k, so the factorisation must not reorder them when later steps swap rows.
  for (int k = n - 2; k >= 0; --k) {
    for (int i = k + 1; i < n; ++i) {
      const double mult = f->data[k][i];
      // The stored multiplier is already negated, so elimination added it and undoing subtracts. A
      // row starting with -2 under a pivot of 2 stores +1.
      for (int j = 0; j < n; ++j) m[i][j] -= mult * m[k][j];
    }
    // Elimination swapped the rows before combining them, so the swap is undone after the
    // combination.
    std::swap(m[k], m[pivots[k]]);
  }
  return m;
}

}  // namespace

TEST(DenseMatrix, AllocationAndElementKernels) {
  // A size of zero or less yields null instead of an empty matrix.
  EXPECT_EQ(dense_alloc_matrix(0), nullptr);
  EXPECT_EQ(dense_alloc_matrix(-2), nullptr);
  EXPECT_EQ(dense_alloc_pivots(0), nullptr);
  dense_matrix_ptr a_owner = dense_alloc_matrix(3);
  dense_matrix* a = a_owner.get();
  dense_matrix_ptr b_owner = dense_alloc_matrix(3);
  dense_matrix* b = b_owner.get();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 3);
  // One contiguous block, column after column.
  for (int j = 1; j < 3; ++j) EXPECT_EQ(a->data[j], a->data[0] + 3 * j);
  load(a, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  dense_copy(a, b);
  dense_scale(-2.0, b);
  dense_add_identity(b);
  // Each entry is -2 times the source, plus 1 on the diagonal: the first is -2 * 1 + 1 = -1 and
  // its right neighbour -2 * 2 = -4. Small whole numbers are exact in a double, so equality can be
  // tested.
  const Dense want = {{-1, -4, -6}, {-8, -9, -12}, {-14, -16, -17}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(b->data[j][i], want[i][j]);
  }
  EXPECT_EQ(a->data[1][0], 2.0);  // the copy left its source alone
  dense_zero(a);
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a->data[j][i], 0.0);
  }
  dense_free_matrix(std::move(a_owner));
  dense_free_matrix(std::move(b_owner));
  dense_free_matrix(nullptr);
  dense_free_pivots(nullptr);
}

// Random matrices: the factors rebuild A, multipliers stay within 1 (partial pivoting),
// and the solve recovers a known x from b = A x.
TEST(DenseLu, FactorsRebuildTheMatrixAndSolveKnownSystems) {
  // The fixed seed repeats the same matrices on each run with a given standard library.
  std::mt19937 rng(20261227);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  for (int n : {1, 2, 3, 5, 8, 20}) {
    for (int trial = 0; trial < 5; ++trial) {
      Dense a(n, std::vector<double>(n));
      std::vector<double> x(n), b(n, 0.0);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) a[i][j] = u(rng);
        x[i] = u(rng);
      }
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) b[i] += a[i][j] * x[j];
      }
      dense_matrix_ptr m_owner = dense_alloc_matrix(n);
      dense_matrix* m = m_owner.get();
      pivot_array p_owner = dense_alloc_pivots(n);
      int* p = p_owner.get();
      load(m, a);
      ASSERT_EQ(dense_lu_factor(m, p), 0) << "n=" << n;
      // The last column has no row below it to swap with, so its pivot is its own row.
      EXPECT_EQ(p[n - 1], n - 1);
      for (int k = 0; k < n; ++k) {
        EXPECT_GE(p[k], k);
        EXPECT_LT(p[k], n);
        for (int i = k + 1; i < n; ++i) EXPECT_LE(std::fabs(m->data[k][i]), 1.0);
      }
      const Dense r = reconstruct(m, p);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) EXPECT_NEAR(r[i][j], a[i][j], 1e-12) << "n=" << n;
      }
      // The solve works in place: b goes in as A x and comes out as x. It needs both the factors
      // and the pivots, since the row swaps have to be applied to b too.
      dense_back_solve(m, p, b.data());
      // Random matrices of this size have condition numbers well below 1e4.
      for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-9 * (1.0 + std::fabs(x[i])));
      dense_free_matrix(std::move(m_owner));
      dense_free_pivots(std::move(p_owner));
    }
  }
}

// The factorisation answers 0 on success, otherwise the column of the first zero pivot counted
// from 1. For {{1, 2}, {2, 4}} the row (2, 4) becomes the pivot row, the other is reduced by half
// of it to 2 - 0.5 * 4 = 0, and the answer is 2.
TEST(DenseLu, ZeroPivotsAndTies) {
  struct Case {
    const char* name;
    Dense a;
    int result;
  };
  const Case cases[] = {
      {"1x1 zero", {{0.0}}, 1},
      {"1x1", {{-4.0}}, 0},
      {"zero first column", {{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}, 1},
      {"dependent rows", {{1, 2}, {2, 4}}, 2},
      {"second column dependent", {{1, 2, 3}, {2, 4, 1}, {3, 6, 5}}, 2},
      {"permutation", {{0, 1}, {1, 0}}, 0},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.a.size());
    dense_matrix_ptr m_owner = dense_alloc_matrix(n);
    dense_matrix* m = m_owner.get();
    pivot_array p_owner = dense_alloc_pivots(n);
    int* p = p_owner.get();
    load(m, c.a);
    EXPECT_EQ(dense_lu_factor(m, p), c.result) << c.name;
    dense_free_matrix(std::move(m_owner));
    dense_free_pivots(std::move(p_owner));
  }
  // Equal magnitudes keep the earlier row as the pivot.
  dense_matrix_ptr m_owner = dense_alloc_matrix(3);
  dense_matrix* m = m_owner.get();
  int p[3];
  // The first column holds 2, -2 and 2, all of equal size, so no swap may happen in step 0.
  load(m, {{2, 1, 0}, {-2, 3, 1}, {2, 0, 5}});
  ASSERT_EQ(dense_lu_factor(m, p), 0);
  EXPECT_EQ(p[0], 0);
  double b[3] = {3, 2, 7};  // x = (1, 1, 1)
  dense_back_solve(m, p, b);
  for (double v : b) EXPECT_NEAR(v, 1.0, 1e-14);
  dense_free_matrix(std::move(m_owner));
}

namespace {

constexpr int kn = 3;
// The system is linear, so this table is also its exact Jacobian at any y and t.
const Dense ka = {{-2.0, 1.0, 0.0}, {0.5, -3.0, 1.0}, {0.0, 2.0, -1.5}};

// ydot = A y
void linear_rhs(int n, double, nvector* y, nvector* ydot, void*) {
  const double* yd = nvec_get_data(y);
  double* out = nvec_get_data(ydot);
  for (int i = 0; i < n; ++i) {
    out[i] = 0.0;
    for (int j = 0; j < n; ++j) out[i] += ka[i][j] * yd[j];
  }
}

// Passed as the Jacobian's user data. The matrix in jac may be replaced before a setup, and zeroed
// stays false once a single call has found a leftover entry.
struct JacCalls {
  int count = 0;
  bool zeroed = true;
  Dense jac = ka;
};

void counting_jac(int n, dense_matrix* j, cvode_rhs_fn, void*, double, nvector*, nvector*, nvector*,
                  double, double, void* data, long* nfe, nvector*, nvector*, nvector*) {
  auto* calls = static_cast<JacCalls*>(data);
  ++calls->count;
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < n; ++r) {
      // The solver has to clear the matrix before each call, because a Jacobian routine may fill
      // in just its nonzero entries.
      if (j->data[c][r] != 0.0) calls->zeroed = false;
      j->data[c][r] = calls->jac[r][c];
    }
  }
  *nfe += 0;
}

// Appends integrator messages to the string passed as cookie and ignores other types, so an empty
// string means the solver reported nothing.
int capture_messages(Engine&, int action, int type, const std::string&, int, void* cookie,
                     const std::string& message) {
  if (action == action_message && type == msg_integrator) {
    *static_cast<std::string*>(cookie) += message;
  }
  return 1;
}

// The vectors have fixed roles: 0 holds the error weights, 1 the state y, 2 its derivative, 3 to 5
// are scratch space and 6 is the right-hand side that lsolve overwrites.
struct LinkFixture : ::testing::Test {
  void SetUp() override {
    register_output_handler(engine, capture_messages, &messages);
    env_owner = nvec_serial_env_init(kn);
    env = env_owner.get();
    for (int i = 0; i < 7; ++i) {
      owned[i] = nvec_new(kn, env);
      vecs[i] = owned[i].get();
    }
    nvec_const(1.0, vecs[0]);  // ewt
    link.engine = &engine;
    link.n = kn;
    link.f = linear_rhs;
    link.env = env;
    link.ewt = vecs[0];
    link.uround = machine_epsilon();
    // The link shares the fixture's array, so the counters the solver writes can be read directly
    // from iopt.
    link.iopt = iopt;
    link.lmm = cv_lmm_bdf;
  }
  void TearDown() override {
    // A link that was never attached, or whose attachment was refused, has no lfree to call. The
    // solver goes first, then the vectors, and last the environment they were made from.
    if (link.lfree != nullptr) link.lfree(&link);
    for (nvector_ptr& v : owned) nvec_free(std::move(v));
    nvec_serial_env_free(std::move(env_owner));
  }
  // One setup at the link's current nst and gamma; answers jcur.
  int setup(int convfail) {
    // Starts at a value that is neither 0 nor 1, so a setup that forgets to set the flag is
    // noticed.
    int jcur = -1;
    EXPECT_EQ(link.lsetup(&link, convfail, vecs[1], vecs[2], &jcur, vecs[3], vecs[4], vecs[5]), 0);
    link.gammap = link.gamma;  // the integrator's bookkeeping after a setup
    return jcur;
  }
  // Solves (I - gamma J) x = b for x = (1, -2, 3) and checks the solve against it.
  void expect_solves(const Dense& j, double gamma) {
    const double x[kn] = {1.0, -2.0, 3.0};
    double* b = nvec_get_data(vecs[6]);
    for (int r = 0; r < kn; ++r) {
      b[r] = x[r];
      // Multiplies the system out for the known x. With ka and gamma 0.1 the first row gives 1 -
      // 0.1 * (-2 * 1 + 1 * -2) = 1.4.
      for (int c = 0; c < kn; ++c) b[r] -= gamma * j[r][c] * x[c];
    }
    ASSERT_EQ(link.lsolve(&link, vecs[6], vecs[1], vecs[2]), 0);
    for (int r = 0; r < kn; ++r) EXPECT_NEAR(b[r], x[r], 1e-12);
  }
  Engine engine;
  std::string messages;
  std::unique_ptr<nvec_env> env_owner;
  nvec_env* env = nullptr;
  nvector_ptr owned[7];
  nvector* vecs[7] = {};
  long iopt[40] = {};
  cvode_linear_link link;
};

}  // namespace

TEST_F(LinkFixture, AttachInitSetupAndSolve) {
  JacCalls calls;
  // A leftover value, so the zero expected after linit proves that the counter is reset there.
  iopt[15] = 77;
  ASSERT_EQ(CVDense(&link, counting_jac, &calls), 0);
  ASSERT_NE(link.linit, nullptr);
  ASSERT_NE(link.lsetup, nullptr);
  ASSERT_NE(link.lsolve, nullptr);
  ASSERT_NE(link.lfree, nullptr);
  EXPECT_TRUE(link.setup_non_null);
  EXPECT_EQ(link.linit(&link), 0);
  EXPECT_EQ(iopt[15], 0);
  // Room for two n by n matrices, the kept Jacobian and M, which is 18 reals here, and for n
  // pivots.
  EXPECT_EQ(iopt[16], 2 * kn * kn);
  EXPECT_EQ(iopt[17], kn);

  link.gamma = 0.1;
  link.gammap = 0.1;
  EXPECT_EQ(setup(cv_no_failures), 1);  // no step taken yet
  EXPECT_EQ(calls.count, 1);
  EXPECT_TRUE(calls.zeroed);
  EXPECT_EQ(iopt[15], 1);
  expect_solves(ka, 0.1);

  // Re-attaching replaces the solver; the Jacobian count starts again.
  ASSERT_EQ(CVDense(&link, counting_jac, &calls), 0);
  link.linit(&link);
  EXPECT_EQ(iopt[15], 0);
  EXPECT_TRUE(messages.empty());
}

// When the Jacobian is re-evaluated; a kept Jacobian still forms M with the new gamma.
TEST_F(LinkFixture, JacobianReevaluationRules) {
  JacCalls calls;
  ASSERT_EQ(CVDense(&link, counting_jac, &calls), 0);
  link.linit(&link);
  link.gamma = link.gammap = 0.2;
  ASSERT_EQ(setup(cv_no_failures), 1);

  // The ratio is the new gamma over the one at the previous setup, and jcur is 1 where a new
  // Jacobian is expected.
  struct Step {
    long nst;
    int convfail;
    double gamma_ratio;
    int jcur;
  };
  // The rows must run in this order, since each one depends on the step of the last evaluation.
  // After cv_fail_bad_j a ratio of 1.25, off by 0.25, keeps the old Jacobian, while 0.85, off by
  // 0.15, asks for a new one; cv_fail_other evaluates again even at 1.25.
  const Step steps[] = {
      {10, cv_no_failures, 1.0, 0},  {50, cv_no_failures, 1.5, 0},
      {51, cv_no_failures, 1.0, 1},  // more than 50 steps since the evaluation at 0
      {60, cv_fail_bad_j, 1.25, 0},  // gamma moved too far for a new J to help
      {61, cv_fail_bad_j, 0.85, 1},  {62, cv_fail_other, 1.25, 1},
      {112, cv_no_failures, 0.5, 0},  // 50 above the evaluation at 62
      {113, cv_no_failures, 0.5, 1},
  };
  int expected_calls = 1;
  for (const Step& s : steps) {
    link.nst = s.nst;
    link.gamma = link.gammap * s.gamma_ratio;
    SCOPED_TRACE("nst=" + std::to_string(s.nst) + " convfail=" + std::to_string(s.convfail));
    EXPECT_EQ(setup(s.convfail), s.jcur);
    expected_calls += s.jcur;
    EXPECT_EQ(calls.count, expected_calls);
    EXPECT_EQ(iopt[15], expected_calls);
    // The new gamma must be in M even when the Jacobian was kept, so the solve is checked after
    // each row.
    expect_solves(ka, link.gamma);
  }
}

TEST_F(LinkFixture, SolveScalesForGammaChangeUnderBdfOnly) {
  JacCalls calls;
  ASSERT_EQ(CVDense(&link, counting_jac, &calls), 0);
  link.linit(&link);
  link.gamma = link.gammap = 0.3;
  setup(cv_no_failures);
  // Only the ratio changes; M is still the one factored with gamma 0.3. Under BDF the solution is
  // then scaled by 2 / (1 + 1.5) = 0.8, so x becomes (0.8, -1.6, 2.4), while Adams leaves it
  // unscaled.
  link.gamrat = 1.5;
  double* b = nvec_get_data(vecs[6]);
  const double x[kn] = {1.0, -2.0, 3.0};
  for (int lmm : {cv_lmm_bdf, cv_lmm_adams}) {
    link.lmm = lmm;
    for (int r = 0; r < kn; ++r) {
      // The previous pass overwrote b with its solution, so it is built afresh for each method.
      b[r] = x[r];
      for (int c = 0; c < kn; ++c) b[r] -= 0.3 * ka[r][c] * x[c];
    }
    link.lsolve(&link, vecs[6], vecs[1], vecs[2]);
    const double factor = lmm == cv_lmm_bdf ? 2.0 / 2.5 : 1.0;
    for (int r = 0; r < kn; ++r) EXPECT_NEAR(b[r], factor * x[r], 1e-12) << "lmm=" << lmm;
  }
}

TEST_F(LinkFixture, SingularIterationMatrixIsRecoverable) {
  JacCalls calls;
  calls.jac = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_EQ(CVDense(&link, counting_jac, &calls), 0);
  link.linit(&link);
  link.gamma = link.gammap = 1.0;  // M = I - J = 0
  int jcur = 0;
  // Called directly because setup() expects 0. The zero matrix fails at its first pivot, and the
  // positive answer marks a failure the integrator may recover from, where a negative one would be
  // final.
  EXPECT_EQ(link.lsetup(&link, cv_no_failures, vecs[1], vecs[2], &jcur, vecs[3], vecs[4], vecs[5]),
            1);
}

namespace {
// A nonlinear right-hand side with a known Jacobian.
void nonlinear_rhs(int, double t, nvector* y, nvector* ydot, void*) {
  const double* v = nvec_get_data(y);
  double* f = nvec_get_data(ydot);
  // The t term has no part in the derivatives by y, so it must cancel out of the quotients.
  f[0] = v[0] * v[0] - v[1] + t;
  f[1] = std::sin(v[1]) * v[2];
  f[2] = std::exp(0.5 * v[0]) - 3.0 * v[2];
}
}  // namespace

TEST_F(LinkFixture, DifferenceQuotientJacobianMatchesAnalytic) {
  link.f = nonlinear_rhs;
  ASSERT_EQ(CVDense(&link, nullptr, nullptr), 0);
  link.linit(&link);
  double* y = nvec_get_data(vecs[1]);
  y[0] = 0.7;
  y[1] = -1.2;
  y[2] = 2.5;
  double* ewt = nvec_get_data(vecs[0]);
  ewt[0] = 1e4;
  ewt[1] = 1e3;
  ewt[2] = 1e5;
  link.tn = 0.4;
  link.h = 1e-3;
  // The derivative at the unperturbed y must be in place first, because each quotient subtracts
  // it.
  nonlinear_rhs(kn, link.tn, vecs[1], vecs[2], nullptr);
  // This is the address of the data, not a copy of its values; the check after the call is about
  // which storage the vector owns.
  const double* scratch_before = nvec_get_data(vecs[4]);

  dense_matrix_ptr j_owner = dense_alloc_matrix(kn);
  dense_matrix* j = j_owner.get();
  dense_zero(j);
  long nfe = 5;
  dense_difference_jacobian(kn, j, link.f, nullptr, link.tn, vecs[1], vecs[2], link.ewt, link.h,
                            link.uround, nullptr, &nfe, vecs[3], vecs[4], vecs[5]);
  // One evaluation of the right-hand side per column is added to the count already there: 5 + 3 =
  // 8.
  EXPECT_EQ(nfe, 5 + kn);
  EXPECT_EQ(nvec_get_data(vecs[4]), scratch_before);  // scratch vector gets its data back
  // Each component is shifted in turn and must be put back exactly, so equality is tested without
  // a tolerance.
  EXPECT_EQ(y[0], 0.7);
  EXPECT_EQ(y[1], -1.2);
  EXPECT_EQ(y[2], 2.5);
  // Derivatives worked out by hand: the first row is (2 * 0.7, -1, 0), and the last starts with
  // 0.5 * exp(0.5 * 0.7).
  const Dense want = {{2 * 0.7, -1.0, 0.0},
                      {0.0, std::cos(-1.2) * 2.5, std::sin(-1.2)},
                      {0.5 * std::exp(0.35), 0.0, -3.0}};
  for (int r = 0; r < kn; ++r) {
    for (int c = 0; c < kn; ++c) EXPECT_NEAR(j->data[c][r], want[r][c], 1e-6) << r << "," << c;
  }
  dense_free_matrix(std::move(j_owner));

  // Attached as the default, the setup forms I - gamma J from the same quotients.
  link.gamma = link.gammap = 0.05;
  ASSERT_EQ(setup(cv_no_failures), 1);
  // The direct call above counted in its own variable, so the link holds the evaluations of this
  // setup alone.
  EXPECT_EQ(link.nfe, kn);
  const double x[kn] = {1.0, -2.0, 3.0};
  double* b = nvec_get_data(vecs[6]);
  for (int r = 0; r < kn; ++r) {
    b[r] = x[r];
    for (int c = 0; c < kn; ++c) b[r] -= 0.05 * want[r][c] * x[c];
  }
  link.lsolve(&link, vecs[6], vecs[1], vecs[2]);
  // The tolerance is wider than for a supplied Jacobian, because M comes from quotients and b from
  // the exact derivatives.
  for (int r = 0; r < kn; ++r) EXPECT_NEAR(b[r], x[r], 1e-6);
}

TEST_F(LinkFixture, AttachRefusesForeignVectorsAndMissingMemory) {
  // Attaching looks at the tag of the environment. A refusal returns -1, reports once and leaves
  // the link's function pointers and memory unset.
  std::strcpy(env->tag, "other");
  JacCalls calls;
  EXPECT_EQ(CVDense(&link, counting_jac, &calls), -1);
  EXPECT_EQ(messages, "CVDense/CVReInitDense-- Incompatible NVECTOR implementation.\n\n");
  EXPECT_EQ(link.linit, nullptr);
  EXPECT_EQ(link.lsetup, nullptr);
  EXPECT_EQ(link.lmem, nullptr);
  EXPECT_FALSE(link.setup_non_null);

  // Tagged "serial" but without the data slots the difference quotient needs.
  std::strcpy(env->tag, "serial");
  messages.clear();
  // Kept so that the operations table is whole again before TearDown frees the vectors.
  auto* set_data = env->ops->set_data;
  env->ops->set_data = nullptr;
  EXPECT_EQ(CVDense(&link, counting_jac, &calls), -1);
  EXPECT_EQ(messages, "CVDense/CVReInitDense-- Incompatible NVECTOR implementation.\n\n");
  env->ops->set_data = set_data;

  // Without a link there is no engine to carry the message, so it goes to standard error.
  testing::internal::CaptureStderr();
  EXPECT_EQ(CVDense(nullptr, counting_jac, &calls), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "CVDense/CVReInitDense-- CVode Memory is NULL.\n\n");
}
