/*
 * Factors and solves dense linear systems by LU decomposition with partial pivoting, and offers
 * this to the implicit integrator as its linear solver. CVDense allocates the working memory and
 * installs the init, setup, solve and free operations in the integrator's link. Setup forms I -
 * gamma * J in m and factors it in place; solve then uses those factors and pivots, so it depends
 * on a setup that succeeded. An unfactored copy of J is kept so that a new gamma does not always
 * cost a new Jacobian. Matrices are stored by column: a[j][i] is row i of column j.
 */
#include "geochem/kinetics/dense_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <utility>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"

namespace kaldera {

// ---- column kernels ----

int small_dense_alloc(int n, std::vector<double>& values, std::vector<double*>& columns) {
  if (n <= 0) return 0;
  const std::size_t nn = static_cast<std::size_t>(n);
  try {
    values.assign(nn * nn, 0.0);
    columns.resize(nn);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // For n = 3, column 2 starts at values[6]. The pointers lead into values, so resizing that
  // vector later would leave them dangling.
  for (std::size_t j = 0; j < nn; ++j) columns[j] = values.data() + j * nn;
  return 1;
}

void small_dense_zero(double** a, int n) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) a[j][i] = 0.0;
  }
}

// The source comes first: a is copied into b.
void small_dense_copy(double** a, double** b, int n) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) b[j][i] = a[j][i];
  }
}

void small_dense_scale(double c, double** a, int n) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) a[j][i] *= c;
  }
}

void small_dense_add_identity(double** a, int n) {
  for (int i = 0; i < n; ++i) a[i][i] += 1.0;
}

// Factors in place: U ends up on and above the diagonal, the negated multipliers below it. The
// result is 0, or the 1-based number of the column whose pivot is zero. Example: rows (2, 1) and
// (4, 3) give pivots[0] = 1, a multiplier of -0.5 and U with rows (4, 3) and (0, -0.5).
int small_dense_lu_factor(double** a, int n, int* pivots) {
  for (int k = 0; k < n - 1; ++k) {
    double* col_k = a[k];
    // Strict comparison: of equal magnitudes the earlier row stays the pivot.
    int l = k;
    for (int i = k + 1; i < n; ++i) {
      if (std::fabs(col_k[i]) > std::fabs(col_k[l])) l = i;
    }
    pivots[k] = l;
    // Stops before the division by the pivot; the later columns stay unreduced and their pivots
    // unset.
    if (col_k[l] == 0.0) return k + 1;
    if (l != k) std::swap(col_k[l], col_k[k]);
    // Storing the multipliers negated lets both the elimination below and the forward pass of the
    // solve add instead of subtract.
    const double mult = -1.0 / col_k[k];
    for (int i = k + 1; i < n; ++i) col_k[i] *= mult;
    for (int j = k + 1; j < n; ++j) {
      double* col_j = a[j];
      const double a_kj = col_j[l];
      if (l != k) {
        // The row exchange reaches only the columns right of k. Multipliers in earlier columns
        // stay where they are, which is why the solve must exchange and eliminate step by step.
        col_j[l] = col_j[k];
        col_j[k] = a_kj;
      }
      if (a_kj != 0.0) {
        for (int i = k + 1; i < n; ++i) col_j[i] += a_kj * col_k[i];
      }
    }
  }
  // The last column has no rows left to choose from and the loop never tests it, so its pivot is
  // checked here; for n = 1 this is the whole factorisation.
  pivots[n - 1] = n - 1;
  if (a[n - 1][n - 1] == 0.0) return n;
  return 0;
}

// Overwrites b with the solution. It divides by every diagonal element, so the factorisation must
// have returned 0. With the factors of rows (2, 1) and (4, 3), b = (3, 7) becomes (7, 3), then (7,
// -0.5), and back substitution gives (1, 1).
void small_dense_lu_solve(double** a, int n, const int* pivots, double* b) {
  for (int k = 0; k < n - 1; ++k) {
    const int l = pivots[k];
    // Exchange k has to come just before elimination k; applying all exchanges first would not
    // match the stored multipliers.
    if (l != k) std::swap(b[k], b[l]);
    const double* col_k = a[k];
    const double bk = b[k];
    for (int i = k + 1; i < n; ++i) b[i] += bk * col_k[i];
  }
  // Back substitution by columns: once b[k] is final, its share is removed from all rows above.
  for (int k = n - 1; k >= 0; --k) {
    const double* col_k = a[k];
    b[k] /= col_k[k];
    const double bk = b[k];
    for (int i = 0; i < k; ++i) b[i] -= bk * col_k[i];
  }
}

// ---- matrix operations ----

dense_matrix_ptr dense_alloc_matrix(int n) {
  if (n <= 0) return nullptr;
  dense_matrix_ptr a;
  try {
    a = std::make_unique<dense_matrix>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (small_dense_alloc(n, a->values, a->data) == 0) return nullptr;
  a->size = n;
  return a;
}

pivot_array dense_alloc_pivots(int n) {
  if (n <= 0) return nullptr;
  try {
    return std::make_unique<int[]>(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void dense_free_matrix(dense_matrix_ptr a) {
  a.reset();
}

void dense_free_pivots(pivot_array pivots) {
  pivots.reset();
}

void dense_zero(dense_matrix* a) {
  small_dense_zero(a->data.data(), a->size);
}
void dense_copy(dense_matrix* a, dense_matrix* b) {
  small_dense_copy(a->data.data(), b->data.data(), a->size);
}
void dense_scale(double c, dense_matrix* a) {
  small_dense_scale(c, a->data.data(), a->size);
}
void dense_add_identity(dense_matrix* a) {
  small_dense_add_identity(a->data.data(), a->size);
}
int dense_lu_factor(dense_matrix* a, int* pivots) {
  return small_dense_lu_factor(a->data.data(), a->size, pivots);
}
void dense_back_solve(dense_matrix* a, const int* pivots, double* b) {
  small_dense_lu_solve(a->data.data(), a->size, pivots, b);
}

// ---- linear solver of the integrator ----

namespace {

// Jacobians older than this many steps are re-evaluated.
constexpr long dense_max_steps_between_jacobians = 50;
// A larger relative change of gamma after a bad-Jacobian failure keeps the saved Jacobian.
constexpr double dense_gamma_change_limit = 0.2;

void dense_message(cvode_linear_link* mem, const char* text) {
  if (mem != nullptr && mem->engine != nullptr) {
    emit_message(*mem->engine, msg_integrator, text);
  } else {
    // Without an engine there is no handler; type 9 goes to standard error anyway.
    std::cerr << text;
  }
}

dense_lsolver_memory* dense_mem(cvode_linear_link* mem) {
  return mem->lmem.get();
}

int cv_dense_init(cvode_linear_link* mem) {
  dense_lsolver_memory* dm = dense_mem(mem);
  dm->nje = 0;
  dm->nstlj = 0;
  if (mem->iopt != nullptr) {
    const long n = mem->n;
    mem->iopt[iopt_dense_nje] = 0;
    // Two n by n matrices, m and saved_j; the n below is the pivot array. For n = 10 these are 200
    // and 10.
    mem->iopt[iopt_dense_lrw] = 2 * n * n;
    mem->iopt[iopt_dense_liw] = n;
  }
  return 0;
}

int cv_dense_setup(cvode_linear_link* mem, int convfail, nvector* ypred, nvector* fpred, int* jcur,
                   nvector* vtemp1, nvector* vtemp2, nvector* vtemp3) {
  dense_lsolver_memory* dm = dense_mem(mem);
  // Relative change of gamma since gammap: 1.1 against 1.0 gives 0.1.
  const double dgamma = std::fabs(mem->gamma / mem->gammap - 1.0);
  // J is evaluated on the first step, when it is too old, or after a failure that points to it.
  // Evaluated at step 100, it still serves at step 150 and is renewed at 151. After a bad-Jacobian
  // failure a small gamma change cannot explain the trouble, so J itself is renewed.
  const bool jbad = mem->nst == 0 || mem->nst > dm->nstlj + dense_max_steps_between_jacobians ||
                    (convfail == cv_fail_bad_j && dgamma < dense_gamma_change_limit) ||
                    convfail == cv_fail_other;
  if (!jbad) {
    dense_copy(dm->saved_j.get(), dm->m.get());
    *jcur = 0;
  } else {
    ++dm->nje;
    if (mem->iopt != nullptr) mem->iopt[iopt_dense_nje] = dm->nje;
    dm->nstlj = mem->nst;
    *jcur = 1;
    // m still holds the factors of the previous setup; clearing it lets a Jacobian function fill
    // in just its nonzero elements.
    dense_zero(dm->m.get());
    dm->jac(mem->n, dm->m.get(), mem->f, mem->f_data, mem->tn, ypred, fpred, mem->ewt, mem->h,
            mem->uround, dm->jac_data, &mem->nfe, vtemp1, vtemp2, vtemp3);
    // Saved before the scaling and factoring below destroy J in m.
    dense_copy(dm->m.get(), dm->saved_j.get());
  }
  // Scaling has to precede adding the identity, or the ones on the diagonal would be multiplied by
  // -gamma too.
  dense_scale(-mem->gamma, dm->m.get());
  dense_add_identity(dm->m.get());
  return dense_lu_factor(dm->m.get(), dm->pivots.get()) > 0 ? 1 : 0;
}

int cv_dense_solve(cvode_linear_link* mem, nvector* b, nvector* /*ycur*/, nvector* /*fcur*/) {
  dense_lsolver_memory* dm = dense_mem(mem);
  dense_back_solve(dm->m.get(), dm->pivots.get(), nvec_get_data(b));
  // BDF: correct for the change of gamma since the matrix was formed.
  if (mem->lmm == cv_lmm_bdf && mem->gamrat != 1.0) {
    // A gamrat of 1.5 scales the solution by 2 / 2.5 = 0.8.
    nvec_scale(2.0 / (1.0 + mem->gamrat), b, b);
  }
  return 0;
}

void cv_dense_free(cvode_linear_link* mem) {
  mem->lmem.reset();
}

// set_data is required because the difference Jacobian points a vector at matrix columns.
bool serial_env_usable(const nvec_env* env) {
  if (env == nullptr || env->ops == nullptr) return false;
  if (std::strncmp(env->tag, "serial", nvec_tag_size) != 0) return false;
  const nvec_ops* ops = env->ops.get();
  return ops->make != nullptr && ops->dispose != nullptr && ops->get_data != nullptr &&
         ops->set_data != nullptr;
}

}  // namespace

// Approximates column j as (f(y + inc in element j) - f(y)) / inc, at one call of f per column. fy
// must already hold f at t and y, since it is the base of every quotient.
void dense_difference_jacobian(int n, dense_matrix* jac, cvode_rhs_fn f, void* f_data, double t,
                               nvector* y, nvector* fy, nvector* ewt, double h, double uround,
                               void* /*jac_data*/, long* nfe, nvector* vtemp1, nvector* vtemp2,
                               nvector* /*vtemp3*/) {
  nvector* ftemp = vtemp1;
  // vtemp2 is pointed at each column in turn, so the quotient is written in place.
  nvector* col = vtemp2;
  double* col_data_saved = nvec_get_data(col);
  double* y_data = nvec_get_data(y);
  const double* ewt_data = nvec_get_data(ewt);

  const double srur = std::sqrt(uround);
  const double fnorm = nvec_wrms_norm(fy, ewt);
  const double min_inc = (fnorm != 0.0) ? (1000.0 * std::fabs(h) * uround * n * fnorm) : 1.0;

  for (int j = 0; j < n; ++j) {
    nvec_set_data(jac->data[j], col);
    const double y_saved = y_data[j];
    // The second term keeps the increment above zero when y[j] is 0; otherwise it scales with the
    // size of y[j].
    const double inc = std::max(srur * std::fabs(y_saved), min_inc / ewt_data[j]);
    y_data[j] += inc;
    f(n, t, y, ftemp, f_data);
    const double inc_inv = 1.0 / inc;
    nvec_linear_sum(inc_inv, ftemp, -inc_inv, fy, col);
    // Puts back the saved value rather than subtracting inc, which could leave a rounding error in
    // y.
    y_data[j] = y_saved;
  }
  // Returns the vector's own storage; without this the caller's vtemp2 would go on addressing the
  // last matrix column.
  nvec_set_data(col_data_saved, col);
  *nfe += n;
}

int CVDense(cvode_linear_link* mem, cvode_dense_jac_fn jac, void* jac_data) {
  if (mem == nullptr) {
    dense_message(nullptr, "CVDense/CVReInitDense-- CVode Memory is NULL.\n\n");
    return -1;
  }
  if (!serial_env_usable(mem->env)) {
    dense_message(mem, "CVDense/CVReInitDense-- Incompatible NVECTOR implementation.\n\n");
    return -1;
  }
  // A solver attached earlier is released through its own function, before lfree is overwritten.
  if (mem->lfree != nullptr) mem->lfree(mem);
  mem->lmem.reset();

  mem->linit = cv_dense_init;
  mem->lsetup = cv_dense_setup;
  mem->lsolve = cv_dense_solve;
  mem->lfree = cv_dense_free;

  std::unique_ptr<dense_lsolver_memory> dm;
  try {
    dm = std::make_unique<dense_lsolver_memory>();
  } catch (const std::bad_alloc&) {
  }
  if (dm != nullptr) {
    dm->jac = (jac != nullptr) ? jac : dense_difference_jacobian;
    dm->jac_data = jac_data;
    dm->m = dense_alloc_matrix(mem->n);
    dm->pivots = (dm->m != nullptr) ? dense_alloc_pivots(mem->n) : nullptr;
    dm->saved_j = (dm->pivots != nullptr) ? dense_alloc_matrix(mem->n) : nullptr;
  }
  // Each allocation is tried only if the one before succeeded, so a non-null saved_j proves that m
  // and pivots exist too.
  if (dm == nullptr || dm->saved_j == nullptr) {
    dm.reset();
    // Leave no operations behind that would run on the missing memory.
    mem->linit = nullptr;
    mem->lsetup = nullptr;
    mem->lsolve = nullptr;
    mem->lfree = nullptr;
    dense_message(mem, "CVDense/CVReInitDense-- A memory request failed.\n\n");
    return -1;
  }
  mem->lmem = std::move(dm);
  mem->setup_non_null = true;
  return 0;
}

}  // namespace kaldera
