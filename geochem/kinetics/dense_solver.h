// Dense direct solver of the stiff integrator's Newton corrector: square matrices stored by
// columns in one block, LU factorisation with partial pivoting, and the linear-solver
// operations (init, setup, solve, free) that CVDense attaches to an integrator memory.
#pragma once

#include <memory>
#include <vector>

#include "geochem/kinetics/vectors.h"

namespace kaldera {

struct Engine;

// N columns of N doubles in one block; element (i, j) is data[j][i]. The columns point
// into values, so a matrix moves but is never copied.
struct dense_matrix {
  int size = 0;
  std::vector<double> values;
  std::vector<double*> data;

  dense_matrix() = default;
  dense_matrix(const dense_matrix&) = delete;
  dense_matrix& operator=(const dense_matrix&) = delete;
  dense_matrix(dense_matrix&&) noexcept = default;
  dense_matrix& operator=(dense_matrix&&) noexcept = default;
};
using dense_matrix_ptr = std::unique_ptr<dense_matrix>;
using pivot_array = std::unique_ptr<int[]>;

// Column kernels. small_dense_alloc sizes values to N x N doubles and points the N columns
// into it; 0 for n <= 0 or when memory runs out, else 1.
int small_dense_alloc(int n, std::vector<double>& values, std::vector<double*>& columns);
void small_dense_zero(double** a, int n);
void small_dense_copy(double** a, double** b, int n);
void small_dense_scale(double c, double** a, int n);
void small_dense_add_identity(double** a, int n);
// Column-oriented Gaussian elimination in place; pivots[k] is the row exchanged with row k.
// Returns 0, or k + 1 when the pivot of column k is zero.
int small_dense_lu_factor(double** a, int n, int* pivots);
void small_dense_lu_solve(double** a, int n, const int* pivots, double* b);

// Matrix operations; an allocation with n <= 0, or one that fails, gives none.
dense_matrix_ptr dense_alloc_matrix(int n);
pivot_array dense_alloc_pivots(int n);
void dense_free_matrix(dense_matrix_ptr a);
void dense_free_pivots(pivot_array pivots);
void dense_zero(dense_matrix* a);
void dense_copy(dense_matrix* a, dense_matrix* b);  // a into b
void dense_scale(double c, dense_matrix* a);
void dense_add_identity(dense_matrix* a);
int dense_lu_factor(dense_matrix* a, int* pivots);
void dense_back_solve(dense_matrix* a, const int* pivots, double* b);

// Right-hand side of the integrated system: ydot = f(t, y).
using cvode_rhs_fn = void (*)(int n, double t, nvector* y, nvector* ydot, void* f_data);

// Fills J (zeroed before the call) with df/dy at (t, y), fy = f(t, y); adds the
// right-hand-side evaluations it makes to *nfe.
using cvode_dense_jac_fn = void (*)(int n, dense_matrix* jac, cvode_rhs_fn f, void* f_data,
                                    double t, nvector* y, nvector* fy, nvector* ewt, double h,
                                    double uround, void* jac_data, long* nfe, nvector* vtemp1,
                                    nvector* vtemp2, nvector* vtemp3);

// Corrector failure codes handed to the setup.
inline constexpr int cv_no_failures = 0;
inline constexpr int cv_fail_bad_j = 1;  // failed with a Jacobian that was not fresh
inline constexpr int cv_fail_other = 2;

inline constexpr int cv_lmm_adams = 0;
inline constexpr int cv_lmm_bdf = 1;

// Option-array slots the dense solver writes.
inline constexpr int iopt_dense_nje = 15;
inline constexpr int iopt_dense_lrw = 16;
inline constexpr int iopt_dense_liw = 17;

struct cvode_linear_link;

using cvode_linit_fn = int (*)(cvode_linear_link* mem);
using cvode_lsetup_fn = int (*)(cvode_linear_link* mem, int convfail, nvector* ypred,
                                nvector* fpred, int* jcur, nvector* vtemp1, nvector* vtemp2,
                                nvector* vtemp3);
using cvode_lsolve_fn = int (*)(cvode_linear_link* mem, nvector* b, nvector* ycur, nvector* fcur);
using cvode_lfree_fn = void (*)(cvode_linear_link* mem);

struct dense_lsolver_memory {
  cvode_dense_jac_fn jac = nullptr;
  void* jac_data = nullptr;
  dense_matrix_ptr m;  // iteration matrix I - gamma J, factored in place
  pivot_array pivots;
  dense_matrix_ptr saved_j;
  long nstlj = 0;  // step count at the last Jacobian evaluation
  long nje = 0;    // Jacobian evaluations
};

// The part of the integrator memory that a linear solver reads and writes. The integrator
// memory derives from it; the integrator keeps tn, h, gamma, gammap, gamrat, nst, nfe and
// ewt current before it calls the linear solver.
struct cvode_linear_link {
  Engine* engine = nullptr;  // message output
  int n = 0;
  cvode_rhs_fn f = nullptr;
  void* f_data = nullptr;
  int lmm = cv_lmm_bdf;
  nvec_env* env = nullptr;
  nvector* ewt = nullptr;
  double tn = 0.0;
  double h = 0.0;
  double gamma = 0.0;
  double gammap = 0.0;  // gamma at the last setup
  double gamrat = 1.0;  // gamma / gammap
  double uround = 0.0;
  long nst = 0;  // steps taken
  long nfe = 0;  // right-hand-side evaluations
  long* iopt = nullptr;
  cvode_linit_fn linit = nullptr;
  cvode_lsetup_fn lsetup = nullptr;
  cvode_lsolve_fn lsolve = nullptr;
  cvode_lfree_fn lfree = nullptr;
  std::unique_ptr<dense_lsolver_memory> lmem;  // the attached solver's record
  bool setup_non_null = false;
};

// Attaches the dense solver (jac none: difference quotients); 0, or -1 with a message.
int CVDense(cvode_linear_link* mem, cvode_dense_jac_fn jac, void* jac_data);

// Difference-quotient Jacobian, the default when the caller gives none.
void dense_difference_jacobian(int n, dense_matrix* jac, cvode_rhs_fn f, void* f_data, double t,
                               nvector* y, nvector* fy, nvector* ewt, double h, double uround,
                               void* jac_data, long* nfe, nvector* vtemp1, nvector* vtemp2,
                               nvector* vtemp3);

}  // namespace kaldera
