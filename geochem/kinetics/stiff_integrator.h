// Stiff ODE integrator: variable-order, variable-step backward differentiation formulas
// (orders 1 to 5) or Adams-Moulton formulas (orders 1 to 12) in Nordsieck history form, a
// Newton or a functional corrector, local error control in a weighted RMS norm, step-size
// and order selection, and for BDF an optional detection of step sizes held down by the
// stability of the formula. The Newton corrector solves with the dense solver attached by
// CVDense.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/stiff_workspace.h"
#include "geochem/kinetics/dense_solver.h"
#include "geochem/kinetics/vectors.h"

namespace kaldera {

struct Engine;

inline constexpr int cv_functional = 0;
inline constexpr int cv_newton = 1;
inline constexpr int cv_ss = 0;  // one absolute tolerance
inline constexpr int cv_sv = 1;  // one absolute tolerance per component
inline constexpr int cv_normal = 0;
inline constexpr int cv_one_step = 1;

// Results of CVode.
inline constexpr int cv_success = 0;
inline constexpr int cv_no_mem = -1;
inline constexpr int cv_ill_input = -2;
inline constexpr int cv_too_much_work = -3;
inline constexpr int cv_too_much_acc = -4;
inline constexpr int cv_err_failure = -5;
inline constexpr int cv_conv_failure = -6;
inline constexpr int cv_setup_failure = -7;
inline constexpr int cv_solve_failure = -8;

// Option arrays.
inline constexpr int cvode_opt_size = 40;
inline constexpr int iopt_maxord = 0;
inline constexpr int iopt_mxstep = 1;
inline constexpr int iopt_mxhnil = 2;
inline constexpr int iopt_nst = 3;
inline constexpr int iopt_nfe = 4;
inline constexpr int iopt_nsetups = 5;
inline constexpr int iopt_nni = 6;
inline constexpr int iopt_ncfn = 7;
inline constexpr int iopt_netf = 8;
inline constexpr int iopt_qu = 9;
inline constexpr int iopt_qcur = 10;
inline constexpr int iopt_lenrw = 11;
inline constexpr int iopt_leniw = 12;
inline constexpr int iopt_sldet = 13;
inline constexpr int iopt_nor = 14;
inline constexpr int ropt_h0 = 0;
inline constexpr int ropt_hmax = 1;
inline constexpr int ropt_hmin = 2;
inline constexpr int ropt_hu = 3;
inline constexpr int ropt_hcur = 4;
inline constexpr int ropt_tcur = 5;
inline constexpr int ropt_tolsf = 6;

inline constexpr int cv_bdf_max_order = 5;
inline constexpr int cv_adams_max_order = 12;

// Derivative norms of orders q - 2, q - 1 and q per unit of h^order over five steps, newest
// first.
using cvode_stability_data = std::array<std::array<double, 3>, 5>;

// The integrator memory. The linear-solver link is its base, so CVDense attaches to it.
struct cvode_memory : cvode_linear_link {
  ~cvode_memory();

  cvode_shared* shared = nullptr;  // the caller's, or own_shared
  cvode_shared own_shared;
  int iter = cv_newton;
  int itol = cv_sv;
  const double* reltol = nullptr;  // the caller's
  const double* abstol = nullptr;  // the caller's: one value (SS) or n values (SV)
  std::vector<std::string> names;  // component names for messages; may be empty
  int opt_in = 0;
  double* ropt = nullptr;

  std::array<nvector_ptr, cv_adams_max_order + 1> zn;  // Nordsieck history zn[0..qmax]
  nvector_ptr ewt_owned, acor, tempv, ftemp, ycur, dsave;

  int q = 1, qprime = 1, qmax = cv_bdf_max_order, qu = 0, qwait = 2;
  double hu = 0.0, eta = 1.0, etamax = 10000.0, hmin = 0.0, hmax_inv = 0.0;
  double tolsf = 1.0;
  long mxstep = 1000;
  int mxhnil = 10;
  int maxcor = 3;
  long nsetups = 0, nni = 0, ncfn = 0, netf = 0, nhnil = 0, nstlp = 0;
  double crate = 1.0, acnrm = 0.0;
  bool started = false;
  bool jcur = false;

  // Coefficients of the current order: history update l[0..q], the normalised past nodes
  // xi[i] = (t_n - t_{n-i}) / h, and the error constants.
  std::array<double, cv_adams_max_order + 2> l{};
  std::array<double, cv_adams_max_order + 3> xi{};
  std::array<double, cv_adams_max_order + 3> tau{};  // tau[1] = last accepted step, ...
  double rl1 = 1.0;
  double err_coef = 0.5;   // local error = err_coef x correction
  double corr_to_d = 2.0;  // correction / (h^(q+1) y^(q+1) / (q+1)!)
  bool dsave_valid = false;
  double dsave_h = 0.0;

  // Stability-limit detection (BDF): norms of the derivatives of orders q - 2, q - 1 and q
  // over the last five steps at this order, newest first.
  int nscon = 0;  // steps taken at the current order
  int sl_count = 0;
  cvode_stability_data ssdat{};
  long nor = 0;  // order reductions it made
};

// Creates the memory with its checks; none after a message (type 9). `shared` may be none
// (the memory keeps its own); `names`, when given, name the components in messages.
std::unique_ptr<cvode_memory> CVodeMalloc(Engine* engine, cvode_shared* shared, int n,
                                          cvode_rhs_fn f, double t0, nvector* y0, int lmm, int iter,
                                          int itol, const double* reltol, const double* abstol,
                                          void* f_data, int opt_in, long* iopt, double* ropt,
                                          nvec_env* env,
                                          const std::vector<std::string>* names = nullptr);

// Makes mem, which an integration may have used, start afresh as CVodeMalloc would make
// it, in place: the vectors and the attached linear solver are kept, so n, lmm, env and the
// maximum order must be those it was made with (cvode_reusable). cv_success, or
// cv_ill_input / cv_no_mem after a message.
int CVReInit(cvode_memory* mem, Engine* engine, cvode_shared* shared, int n, cvode_rhs_fn f,
             double t0, nvector* y0, int lmm, int iter, int itol, const double* reltol,
             const double* abstol, void* f_data, int opt_in, long* iopt, double* ropt,
             nvec_env* env, const std::vector<std::string>* names = nullptr);
bool cvode_reusable(const cvode_memory& m, int n, int lmm, int opt_in, const long* iopt,
                    const nvec_env* env);

int CVode(cvode_memory* mem, double tout, nvector* yout, double* t, int itask);

// k-th derivative of the interpolating polynomial at t, within the last step.
int CVodeDky(cvode_memory* mem, double t, int k, nvector* dky);

void CVodeRelease(std::unique_ptr<cvode_memory>& mem);

// True when the data show one dominant stiff mode whose amplification per step is near 1:
// the BDF step of order q (h the last step) is held by stability, not by accuracy.
bool cvode_stability_limited(const cvode_stability_data& data, int q, double h);

}  // namespace kaldera
