#include "geochem/kinetics/stiff_integrator.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "platform/cformat.h"

namespace kaldera {

using korva::cformat;

namespace {

// Step-size and order selection.
constexpr double bias_lower = 6.0;   // order q - 1
constexpr double bias_same = 6.0;    // order q
constexpr double bias_upper = 10.0;  // order q + 1
constexpr double eta_addon = 1e-6;
constexpr double eta_threshold = 1.5;  // smaller gains keep the step
constexpr double eta_first_step = 10000.0;
constexpr double eta_growth = 10.0;
constexpr double eta_min_error = 0.1;
constexpr double eta_max_repeat_error = 0.2;
constexpr double eta_conv_failure = 0.25;
constexpr double hmin_fuzz = 1.000001;
constexpr int max_conv_failures = 10;
constexpr int max_error_failures = 7;
constexpr int error_failures_before_order_drop = 3;
constexpr int long_wait = 10;
// Newton corrector.
constexpr double corrector_fraction = 0.1;  // of the local error tolerance
constexpr double crate_decay = 0.3;
constexpr double divergence_ratio = 2.0;
constexpr int steps_between_setups = 20;
constexpr double gamma_change_setup = 0.3;
constexpr int max_corrector_passes = 3;
// Initial step.
constexpr int initial_step_trials = 4;
constexpr int initial_step_max_halvings = 60;

enum class nls_result { solved, conv_fail, try_again, setup_unrec, solve_unrec };
enum class step_start { first, prev_conv_fail, prev_err_fail };

double* data(nvector* v) {
  return nvec_get_data(v);
}

void message(const cvode_memory* m, const std::string& text) {
  if (m != nullptr && m->engine != nullptr) {
    emit_message(*m->engine, msg_integrator, text);
  } else {
    std::cerr << text;
  }
}

void warning(const cvode_memory* m, const std::string& text) {
  if (m->engine != nullptr) {
    report_warning(*m->engine, text);
  } else {
    std::cerr << text;
  }
}

std::string component_label(const cvode_memory& m, int i) {
  if (i >= 0 && i < static_cast<int>(m.names.size()) && !m.names[i].empty()) {
    return cformat("component %d (%s)", i + 1, m.names[i].c_str());
  }
  return cformat("component %d", i + 1);
}

double abstol_of(const cvode_memory& m, int i) {
  return m.itol == cv_ss ? m.abstol[0] : m.abstol[i];
}

// Weights 1 / (reltol |y_i| + abstol_i); the first component whose denominator is not
// positive (zero, negative or not a number), or -1.
int set_weights(cvode_memory& m, nvector* y) {
  const double* yd = data(y);
  double* w = data(m.ewt);
  for (int i = 0; i < m.n; ++i) {
    const double den = *m.reltol * std::fabs(yd[i]) + abstol_of(m, i);
    if (!(den > 0.0)) return i;
    w[i] = 1.0 / den;
  }
  return -1;
}

std::string weight_detail(const cvode_memory& m, nvector* y, int i) {
  return cformat(
      "The weight of %s is not positive: relative tolerance %g, absolute tolerance %g, "
      "value %g.\n\n",
      component_label(m, i).c_str(), *m.reltol, abstol_of(m, i), data(y)[i]);
}

bool all_finite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// One right-hand-side evaluation. A check only asks whether the state can be evaluated
// (ydot is scratch then); otherwise a result with a non-finite entry is a failed
// evaluation too, so no NaN can enter the history.
bool evaluate(cvode_memory& m, double t, nvector* y, nvector* ydot, bool check) {
  cvode_shared& s = *m.shared;
  s.f_failed = 0;
  s.check_call = check ? 1 : 0;
  m.f(m.n, t, y, ydot, m.f_data);
  s.check_call = 0;
  ++m.nfe;
  if (s.f_failed == 1) return false;
  if (!check && !all_finite(data(ydot), m.n)) {
    s.f_failed = 1;
    return false;
  }
  return true;
}

// ---- polynomials in x = (t - t_n) / h, coefficients from x^0 up ----

using poly = std::array<double, cv_adams_max_order + 3>;

// p := p (a + b x), p of degree deg.
void poly_times(poly& p, int deg, double a, double b) {
  for (int j = deg + 1; j >= 1; --j) p[j] = a * p[j] + b * p[j - 1];
  p[0] *= a;
}

// x^2 prod_{i=1}^{count} (x + xi_i): the correction that adds or drops the interpolation
// node beyond the last one kept.
poly node_correction(const double* xi, int count) {
  poly p{};
  p[0] = 1.0;
  for (int i = 1; i <= count; ++i) poly_times(p, i - 1, xi[i], 1.0);
  for (int j = count + 2; j >= 2; --j) p[j] = p[j - 2];
  p[0] = p[1] = 0.0;
  return p;
}

double harmonic(int q) {
  double s = 0.0;
  for (int j = 1; j <= q; ++j) s += 1.0 / j;
  return s;
}

// The error of order p per unit of h^(p+1) y^(p+1) / (p+1)!, for nodes xi[1..p]: the
// history interpolates values at 0 and -xi_1..-xi_(p-1) and the derivative at 0.
double order_error_constant(const double* xi, int p) {
  double omega0 = 1.0, s = 0.0;
  for (int i = 1; i <= p; ++i) {
    omega0 *= xi[i];
    s += 1.0 / xi[i];
  }
  return omega0 * std::fabs((1.0 + s) / harmonic(p) - 1.0);
}

// Integral from a to b of the polynomial p of degree deg.
double poly_integral(const poly& p, int deg, double a, double b) {
  double fa = 0.0, fb = 0.0;
  for (int j = deg; j >= 0; --j) {
    fa = (fa + p[j] / (j + 1)) * a;
    fb = (fb + p[j] / (j + 1)) * b;
  }
  return fb - fa;
}

// prod_{i=1}^{count} (x + xi_i).
poly node_product(const double* xi, int count) {
  poly p{};
  p[0] = 1.0;
  for (int i = 1; i <= count; ++i) poly_times(p, i - 1, xi[i], 1.0);
  return p;
}

// Adams-Moulton: the history of order q holds the value at t_n and the derivatives at t_n
// and the q - 1 nodes before it. The correction that adds (count = q - 1) or drops
// (count = q - 2) the derivative node beyond the last one kept vanishes with its slope at
// 0 and has its slope vanish at the kept nodes: (count + 2) int_0^x s prod (s + xi_i) ds,
// leading coefficient 1.
poly adams_node_correction(const double* xi, int count) {
  const poly p = node_product(xi, count);
  poly r{};
  for (int j = 0; j <= count; ++j) r[j + 2] = (count + 2) * p[j] / (j + 2);
  return r;
}

// Error of the Adams formula of order p per unit of h^(p+1) y^(p+1) / (p+1)!: the new
// polynomial keeps the value at -xi_1 and the derivatives at 0, -xi_1..-xi_(p-1).
double adams_order_error_constant(const double* xi, int p) {
  poly sp{};
  const poly prod = node_product(xi, p - 1);
  for (int j = 0; j <= p - 1; ++j) sp[j + 1] = prod[j];
  return (p + 1) * std::fabs(poly_integral(sp, p, -xi[1], 0.0));
}

double error_constant(const cvode_memory& m, const double* xi, int p) {
  return m.lmm == cv_lmm_adams ? adams_order_error_constant(xi, p) : order_error_constant(xi, p);
}

poly order_correction(const cvode_memory& m, const double* xi, int count) {
  return m.lmm == cv_lmm_adams ? adams_node_correction(xi, count) : node_correction(xi, count);
}

// Nodes (t_n - t_{n-i}) / h. During a step t_n is the predicted time, so the steps back
// are h, tau[1], tau[2], ...; at the restored accepted time they are tau[1], tau[2], ...
void set_nodes(const cvode_memory& m, bool in_step, double* xi) {
  double sum = 0.0;
  for (int i = 1; i <= cv_adams_max_order + 1; ++i) {
    sum += in_step ? (i == 1 ? m.h : m.tau[i - 1]) : m.tau[i];
    xi[i] = sum / m.h;
  }
}

// Fixed-leading-coefficient BDF of order q: the correction polynomial vanishes at the
// q - 1 newest past nodes and its slope at t_n is the constant-step value sum 1/j.
void set_bdf_coefficients(cvode_memory& m) {
  set_nodes(m, true, m.xi.data());
  const int q = m.q;
  poly p{};
  p[0] = 1.0;
  double s = 0.0;
  for (int i = 1; i <= q - 1; ++i) {
    poly_times(p, i - 1, 1.0, 1.0 / m.xi[i]);
    s += 1.0 / m.xi[i];
  }
  const double l1 = harmonic(q);
  poly_times(p, q - 1, 1.0, l1 - s);
  for (int j = 0; j <= q; ++j) m.l[j] = p[j];
  m.rl1 = 1.0 / l1;

  double omega0 = 1.0, sq = 0.0;
  for (int i = 1; i <= q; ++i) {
    omega0 *= m.xi[i];
    sq += 1.0 / m.xi[i];
  }
  m.err_coef = std::fabs((1.0 + sq - l1) / (1.0 + sq));
  m.corr_to_d = omega0 * (1.0 + sq) / l1;
}

// Adams-Moulton of order q: the correction polynomial is zero at the last point, its slope
// vanishes at the q - 1 past derivative nodes, and it is 1 at t_n.
void set_adams_coefficients(cvode_memory& m) {
  set_nodes(m, true, m.xi.data());
  const int q = m.q;
  const poly p = node_product(m.xi.data(), q - 1);
  const double i0 = poly_integral(p, q - 1, -1.0, 0.0);
  // Lambda(x) = int_{-1}^x p / i0, so Lambda(0) = 1.
  m.l[0] = 1.0;
  for (int j = 1; j <= q; ++j) m.l[j] = p[j - 1] / j / i0;
  m.rl1 = 1.0 / m.l[1];
  poly sp{};
  for (int j = 0; j <= q - 1; ++j) sp[j + 1] = p[j];
  const double is = poly_integral(sp, q, -1.0, 0.0);
  m.err_coef = std::fabs(is) / (m.xi[q] * i0);
  m.corr_to_d = (q + 1) * m.xi[q] * i0;
}

void set_coefficients(cvode_memory& m) {
  if (m.lmm == cv_lmm_adams) {
    set_adams_coefficients(m);
  } else {
    set_bdf_coefficients(m);
  }
}

void predict(cvode_memory& m) {
  m.tn += m.h;
  for (int k = 1; k <= m.q; ++k) {
    for (int j = m.q; j >= k; --j)
      nvec_linear_sum(1.0, m.zn[j - 1].get(), 1.0, m.zn[j].get(), m.zn[j - 1].get());
  }
}

void restore(cvode_memory& m, double saved_t) {
  m.tn = saved_t;
  for (int k = 1; k <= m.q; ++k) {
    for (int j = m.q; j >= k; --j)
      nvec_linear_sum(1.0, m.zn[j - 1].get(), -1.0, m.zn[j].get(), m.zn[j - 1].get());
  }
}

void rescale(cvode_memory& m, double eta) {
  double factor = eta;
  for (int j = 1; j <= m.q; ++j) {
    nvec_scale(factor, m.zn[j].get(), m.zn[j].get());
    factor *= eta;
  }
  m.h *= eta;
}

// Drops the order by one: the history stops interpolating its oldest node.
void decrease_order(cvode_memory& m, const double* xi) {
  const int q = m.q;
  const poly c = order_correction(m, xi, q - 2);
  for (int j = 2; j < q; ++j)
    nvec_linear_sum(1.0, m.zn[j].get(), -c[j], m.zn[q].get(), m.zn[j].get());
  m.q = q - 1;
  m.dsave_valid = false;
  m.nscon = 0;
  m.sl_count = 0;
}

// Raises the order by one: adds the next derivative term estimated from the correction.
void increase_order(cvode_memory& m) {
  const int q = m.q;
  const poly c = order_correction(m, m.xi.data(), q - 1);
  const double d = 1.0 / m.corr_to_d;
  nvec_const(0.0, m.zn[q + 1].get());
  for (int j = 2; j <= q + 1; ++j)
    nvec_linear_sum(1.0, m.zn[j].get(), c[j] * d, m.acor.get(), m.zn[j].get());
  m.q = q + 1;
  m.dsave_valid = false;
  m.nscon = 0;
  m.sl_count = 0;
}

void write_outputs(cvode_memory& m) {
  if (m.opt_in != 1) return;
  if (m.iopt != nullptr) {
    m.iopt[iopt_nst] = m.nst;
    m.iopt[iopt_nfe] = m.nfe;
    m.iopt[iopt_nsetups] = m.nsetups;
    m.iopt[iopt_nni] = m.nni;
    m.iopt[iopt_ncfn] = m.ncfn;
    m.iopt[iopt_netf] = m.netf;
    m.iopt[iopt_qu] = m.qu;
    m.iopt[iopt_qcur] = m.qprime;
    m.iopt[iopt_nor] = m.nor;
  }
  if (m.ropt != nullptr) {
    m.ropt[ropt_hu] = m.hu;
    m.ropt[ropt_hcur] = m.h * m.eta;
    m.ropt[ropt_tcur] = m.tn;
    m.ropt[ropt_tolsf] = m.tolsf;
  }
}

// ---- corrector ----

nls_result newton_iterate(cvode_memory& m) {
  nvector* acor = m.acor.get();
  nvector* b = m.tempv.get();
  nvector* y = m.ycur.get();
  double delp = 0.0;
  const nls_result stale = m.jcur ? nls_result::conv_fail : nls_result::try_again;
  for (int iter = 0;;) {
    // b = gamma f(y) - (zn[1] / l1 + acor)
    nvec_linear_sum(m.rl1, m.zn[1].get(), 1.0, acor, b);
    nvec_linear_sum(m.gamma, m.ftemp.get(), -1.0, b, b);
    const int ier = m.lsolve(&m, b, y, m.ftemp.get());
    ++m.nni;
    if (ier < 0) return nls_result::solve_unrec;
    if (ier > 0) return stale;
    const double del = nvec_wrms_norm(b, m.ewt);
    nvec_linear_sum(1.0, acor, 1.0, b, acor);
    nvec_linear_sum(1.0, m.zn[0].get(), 1.0, acor, y);
    // A singular or non-finite Jacobian shows here; never accept such an iterate.
    if (!std::isfinite(del)) return stale;
    if (iter > 0) m.crate = std::max(crate_decay * m.crate, del / delp);
    const double dcon = del * std::min(1.0, m.crate) * m.err_coef / corrector_fraction;
    if (dcon <= 1.0) {
      m.acnrm = (iter == 0) ? del : nvec_wrms_norm(acor, m.ewt);
      m.jcur = false;
      return nls_result::solved;
    }
    ++iter;
    if (iter == m.maxcor || (iter >= 2 && del > divergence_ratio * delp)) return stale;
    delp = del;
    if (!evaluate(m, m.tn, y, m.ftemp.get(), false)) return nls_result::conv_fail;
  }
}

nls_result functional_iterate(cvode_memory& m) {
  nvector* acor = m.acor.get();
  nvector* y = m.ycur.get();
  nvector* next = m.tempv.get();
  double delp = 0.0;
  m.crate = 1.0;
  for (int iter = 0;;) {
    // next correction = (h f(y) - zn[1]) / l1
    nvec_linear_sum(m.h, m.ftemp.get(), -1.0, m.zn[1].get(), next);
    nvec_scale(m.rl1, next, next);
    nvec_linear_sum(1.0, next, -1.0, acor, acor);  // acor = difference, for its norm
    const double del = nvec_wrms_norm(acor, m.ewt);
    nvec_scale(1.0, next, acor);
    nvec_linear_sum(1.0, m.zn[0].get(), 1.0, acor, y);
    if (!std::isfinite(del)) return nls_result::conv_fail;
    if (iter > 0) m.crate = std::max(crate_decay * m.crate, del / delp);
    const double dcon = del * std::min(1.0, m.crate) * m.err_coef / corrector_fraction;
    if (dcon <= 1.0) {
      m.acnrm = (iter == 0) ? del : nvec_wrms_norm(acor, m.ewt);
      return nls_result::solved;
    }
    ++iter;
    if (iter == m.maxcor || (iter >= 2 && del > divergence_ratio * delp)) {
      return nls_result::conv_fail;
    }
    delp = del;
    if (!evaluate(m, m.tn, y, m.ftemp.get(), false)) return nls_result::conv_fail;
  }
}

// One corrector solve of an attempt; each pass ends by checking that the iterate can be
// evaluated, and a pass that asks for a fresh Jacobian is repeated a bounded number of times.
nls_result nonlinear_solve(cvode_memory& m, step_start start) {
  const bool newton = m.iter == cv_newton;
  int convfail = (start == step_start::first || start == step_start::prev_err_fail) ? cv_no_failures
                                                                                    : cv_fail_other;
  bool call_setup =
      newton && m.setup_non_null &&
      (start != step_start::first || m.nst == 0 || m.nst >= m.nstlp + steps_between_setups ||
       std::fabs(m.gamrat - 1.0) > gamma_change_setup);
  for (int pass = 1;; ++pass) {
    nls_result r = nls_result::conv_fail;
    nvec_scale(1.0, m.zn[0].get(), m.ycur.get());
    nvec_const(0.0, m.acor.get());
    if (evaluate(m, m.tn, m.zn[0].get(), m.ftemp.get(), false)) {
      int ier = 0;
      if (call_setup) {
        int jcur = 0;
        ier = m.lsetup(&m, convfail, m.zn[0].get(), m.ftemp.get(), &jcur, m.acor.get(),
                       m.tempv.get(), m.ycur.get());
        m.jcur = jcur != 0;
        ++m.nsetups;
        call_setup = false;
        m.gamrat = 1.0;
        m.gammap = m.gamma;
        m.crate = 1.0;
        m.nstlp = m.nst;
        // The setup may use the scratch vectors.
        nvec_scale(1.0, m.zn[0].get(), m.ycur.get());
        nvec_const(0.0, m.acor.get());
      }
      if (ier < 0) {
        r = nls_result::setup_unrec;
      } else if (ier == 0) {
        r = newton ? newton_iterate(m) : functional_iterate(m);
      }
    }
    if (!evaluate(m, m.tn, m.ycur.get(), m.tempv.get(), true)) {
      if (r != nls_result::setup_unrec && r != nls_result::solve_unrec) {
        r = nls_result::conv_fail;
      }
    }
    if (r != nls_result::try_again) return r;
    if (pass == max_corrector_passes) return nls_result::conv_fail;
    call_setup = true;
    convfail = cv_fail_bad_j;
  }
}

// ---- one step ----

void complete_step(cvode_memory& m) {
  ++m.nst;
  m.hu = m.h;
  m.qu = m.q;
  for (int i = static_cast<int>(m.tau.size()) - 1; i >= 2; --i) m.tau[i] = m.tau[i - 1];
  m.tau[1] = m.h;
  for (int j = 0; j <= m.q; ++j)
    nvec_linear_sum(m.l[j], m.acor.get(), 1.0, m.zn[j].get(), m.zn[j].get());
  --m.qwait;
  ++m.nscon;
  if (m.qwait == 1 && m.q != m.qmax) {
    nvec_scale(1.0 / m.corr_to_d, m.acor.get(), m.dsave.get());
    m.dsave_h = m.h;
    m.dsave_valid = true;
  }
}

// Stability-limit detection: a dominant stiff mode whose step-to-step amplification is
// near 1 at the current BDF order means the step is held by the formula's stability, not by
// accuracy; the next lower order is stable further out. The mode shows as a common ratio of
// successive derivative norms at orders q - 2, q - 1 and q, and as a ratio between those
// orders that says |h lambda| is not small (a smooth solution has a small one).
constexpr double sl_ratio_cut = 0.98;    // amplification that counts as the limit
constexpr double sl_ratio_top = 1.05;    // above: growth, which the error test handles
constexpr double sl_spread_tol = 2e-2;   // of the per-step ratios about their mean
constexpr double sl_agree_tol = 2e-2;    // of the three orders' ratios
constexpr double sl_stiff_mode = 0.3;    // smallest |h lambda| of a stiff mode
constexpr double sl_order_agree = 0.25;  // of |h lambda| from two order pairs

void record_stability_data(cvode_memory& m) {
  for (int i = 4; i >= 1; --i) m.ssdat[i] = m.ssdat[i - 1];
  for (int k = 0; k < 3; ++k) {
    const int j = m.q - 2 + k;
    // Per unit of h^j, so that the values do not change with the step size.
    m.ssdat[0][k] = nvec_wrms_norm(m.zn[j].get(), m.ewt) / power_int(std::fabs(m.h), j);
  }
  m.sl_count = std::min(m.sl_count + 1, 5);
}

double eta_from(double bias, double err, int power) {
  return 1.0 / (std::pow(bias * err, 1.0 / power) + eta_addon);
}

// Chooses the next step size and order; applied at the start of the next step, so that
// interpolation before it still uses this step's polynomial.
void prepare_next_step(cvode_memory& m, double dsm) {
  m.qprime = m.q;
  const bool sldet =
      m.lmm == cv_lmm_bdf && m.iopt != nullptr && m.iopt[iopt_sldet] != 0 && m.q >= 3;
  if (sldet) record_stability_data(m);
  if (m.etamax == 1.0) {
    m.qwait = std::max(m.qwait, 2);
    m.eta = 1.0;
    m.etamax = eta_growth;
    return;
  }
  const int q = m.q;
  m.eta = eta_from(bias_same, dsm, q + 1);
  if (m.qwait == 0) {
    m.qwait = 2;
    double eta_down = 0.0, eta_up = 0.0;
    if (q > 1) {
      const double ddn =
          nvec_wrms_norm(m.zn[q].get(), m.ewt) * error_constant(m, m.xi.data(), q - 1);
      eta_down = eta_from(bias_lower, ddn, q);
    }
    if (q != m.qmax && m.dsave_valid) {
      // h^(q+2) y^(q+2) / (q+2)! from the change of the order-q term over the step.
      const double scale = std::pow(m.h / m.dsave_h, q + 1);
      nvec_linear_sum(1.0 / m.corr_to_d, m.acor.get(), -scale, m.dsave.get(), m.tempv.get());
      const double dup =
          nvec_wrms_norm(m.tempv.get(), m.ewt) / (q + 2) * error_constant(m, m.xi.data(), q + 1);
      eta_up = eta_from(bias_upper, dup, q + 2);
    }
    if (eta_up > m.eta && eta_up >= eta_down) {
      m.eta = eta_up;
      m.qprime = q + 1;
    } else if (eta_down > m.eta) {
      m.eta = eta_down;
      m.qprime = q - 1;
    }
  }
  if (sldet) {
    if (m.qprime == q && m.nscon >= q + 5 && m.sl_count == 5 &&
        cvode_stability_limited(m.ssdat, q, m.h)) {
      const double ddn =
          nvec_wrms_norm(m.zn[q].get(), m.ewt) * error_constant(m, m.xi.data(), q - 1);
      m.qprime = q - 1;
      m.eta = std::min(eta_from(bias_lower, ddn, q), m.etamax);
      m.eta /= std::max(1.0, std::fabs(m.h) * m.hmax_inv * m.eta);
      m.qwait = m.qprime + 1;
      ++m.nor;
      m.etamax = eta_growth;
      return;
    }
  }
  if (m.eta < eta_threshold) {
    m.eta = 1.0;
    m.qprime = q;
  } else {
    m.eta = std::min(m.eta, m.etamax);
    m.eta /= std::max(1.0, std::fabs(m.h) * m.hmax_inv * m.eta);
    if (m.qprime != q) m.qwait = m.qprime + 1;
  }
  m.etamax = eta_growth;
}

int cv_step(cvode_memory& m) {
  if (m.nst > 0) {
    if (m.qprime < m.q) {
      decrease_order(m, m.xi.data());
    } else if (m.qprime > m.q) {
      increase_order(m);
    }
    if (m.eta != 1.0) rescale(m, m.eta);
    m.eta = 1.0;
  }
  const double saved_t = m.tn;
  int ncf = 0, nef = 0;
  step_start start = step_start::first;
  double dsm = 0.0;
  for (;;) {
    // The accepted state must be one the chemistry can evaluate; it becomes the state a
    // restart goes back to.
    if (evaluate(m, m.tn, m.zn[0].get(), m.tempv.get(), true)) {
      m.shared->last_good_time = m.tn;
      m.shared->last_good_y.assign(data(m.zn[0].get()), data(m.zn[0].get()) + m.n);
    }
    predict(m);
    set_coefficients(m);
    m.gamma = m.h * m.rl1;
    if (m.nst == 0) m.gammap = m.gamma;
    m.gamrat = (m.nst > 0) ? m.gamma / m.gammap : 1.0;

    const nls_result r = nonlinear_solve(m, start);
    if (r != nls_result::solved) {
      restore(m, saved_t);
      if (r == nls_result::setup_unrec) return cv_setup_failure;
      if (r == nls_result::solve_unrec) return cv_solve_failure;
      ++ncf;
      ++m.ncfn;
      m.etamax = 1.0;
      if (std::fabs(m.h) <= m.hmin * hmin_fuzz || ncf == max_conv_failures) {
        return cv_conv_failure;
      }
      rescale(m, std::max(eta_conv_failure, m.hmin / std::fabs(m.h)));
      start = step_start::prev_conv_fail;
      continue;
    }

    dsm = m.acnrm * m.err_coef;
    if (dsm <= 1.0) break;

    ++nef;
    ++m.netf;
    restore(m, saved_t);
    if (std::fabs(m.h) <= m.hmin * hmin_fuzz || nef == max_error_failures) return cv_err_failure;
    m.etamax = 1.0;
    start = step_start::prev_err_fail;
    const double eta_floor = std::max(eta_min_error, m.hmin / std::fabs(m.h));
    if (nef <= error_failures_before_order_drop) {
      double eta = std::max(eta_floor, eta_from(bias_same, dsm, m.q + 1));
      if (nef >= 2) eta = std::min(eta, eta_max_repeat_error);
      rescale(m, eta);
      continue;
    }
    if (m.q > 1) {
      std::array<double, cv_adams_max_order + 3> xi{};
      set_nodes(m, false, xi.data());
      decrease_order(m, xi.data());
      m.qwait = m.q + 1;
      rescale(m, eta_floor);
      continue;
    }
    // Order 1 and still failing: restart the history from a fresh derivative.
    m.h *= eta_floor;
    m.qwait = long_wait;
    if (!evaluate(m, m.tn, m.zn[0].get(), m.tempv.get(), false)) {
      message(&m, "CVDoErrorTest");
      if (m.engine != nullptr) report_error(*m.engine, "CVDoErrorTest", 1);
      return cv_err_failure;
    }
    nvec_scale(m.h, m.tempv.get(), m.zn[1].get());
  }
  complete_step(m);
  prepare_next_step(m, dsm);
  return cv_success;
}

// Initial step from an estimate of the second derivative along the initial slope.
int initial_step(cvode_memory& m, double tout, double& h0) {
  const double tdist = std::fabs(tout - m.tn);
  const double tround = m.uround * std::max(std::fabs(m.tn), std::fabs(tout));
  if (tdist == 0.0 || tdist < 2.0 * tround) {
    message(&m,
            cformat("CVode-- tout=%g too close to t0=%g to start integration.\n\n", tout, m.tn));
    return cv_ill_input;
  }
  const double sign = (tout - m.tn) < 0.0 ? -1.0 : 1.0;
  const double hlb = 100.0 * tround;
  double hub = 0.1 * tdist;
  const double* y = data(m.zn[0].get());
  const double* ydot = data(m.zn[1].get());
  double hub_inv = 0.0;
  for (int i = 0; i < m.n; ++i) {
    hub_inv = std::max(hub_inv, std::fabs(ydot[i]) / (0.1 * std::fabs(y[i]) + abstol_of(m, i)));
  }
  if (hub * hub_inv > 1.0) hub = 1.0 / hub_inv;
  double hg = std::sqrt(hlb * hub);
  if (hub < hlb) {
    h0 = sign * hg;
    return cv_success;
  }
  double hnew = hg;
  int count = 0, halvings = 0;
  while (count < initial_step_trials) {
    const double hgs = sign * hg;
    nvec_linear_sum(hgs, m.zn[1].get(), 1.0, m.zn[0].get(), m.ycur.get());
    if (!evaluate(m, m.tn + hgs, m.ycur.get(), m.tempv.get(), false)) {
      if (++halvings > initial_step_max_halvings) {
        warning(&m, cformat("CVode-- At t=%g, the right-hand side failed at every trial of the "
                            "initial step size.\n\n",
                            m.tn));
        return cv_conv_failure;
      }
      hg *= 0.5;
      continue;
    }
    ++count;
    nvec_linear_sum(1.0, m.tempv.get(), -1.0, m.zn[1].get(), m.tempv.get());
    nvec_scale(1.0 / hgs, m.tempv.get(), m.tempv.get());
    const double yddnrm = nvec_wrms_norm(m.tempv.get(), m.ewt);
    hnew = (yddnrm * hub * hub > 2.0) ? std::sqrt(2.0 / yddnrm) : std::sqrt(hg * hub);
    const double hrat = hnew / hg;
    if (hrat > 0.5 && hrat < 2.0) break;
    if (count >= 2 && hrat > 2.0) {
      hnew = hg;
      break;
    }
    hg = hnew;
  }
  double h = 0.5 * hnew;
  h = std::clamp(h, hlb, hub);
  h0 = sign * h;
  return cv_success;
}

void copy_out(cvode_memory& m, nvector* yout, double* t) {
  nvec_scale(1.0, m.zn[0].get(), yout);
  *t = m.tn;
}

}  // namespace

bool cvode_stability_limited(const cvode_stability_data& d, int q, double h) {
  std::array<double, 3> rr{};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 5; ++i) {
      if (!(d[i][k] > 0.0) || !std::isfinite(d[i][k])) return false;
    }
    rr[k] = std::pow(d[0][k] / d[4][k], 0.25);
    for (int i = 0; i < 4; ++i) {
      const double r = d[i][k] / d[i + 1][k];
      if (std::fabs(r / rr[k] - 1.0) > sl_spread_tol) return false;
    }
  }
  const double mean = (rr[0] + rr[1] + rr[2]) / 3.0;
  for (double r : rr) {
    if (std::fabs(r / mean - 1.0) > sl_agree_tol) return false;
  }
  if (mean < sl_ratio_cut || mean > sl_ratio_top) return false;
  // |h lambda| from (j + 1) |y^(j+1)/(j+1)!| / |y^(j)/j!| for the two pairs of orders.
  const double z1 = (q - 1) * d[0][1] / d[0][0] * std::fabs(h);
  const double z2 = q * d[0][2] / d[0][1] * std::fabs(h);
  if (z1 < sl_stiff_mode || z2 < sl_stiff_mode) return false;
  return std::fabs(z1 / z2 - 1.0) <= sl_order_agree;
}

cvode_memory::~cvode_memory() {
  if (lfree != nullptr && lmem != nullptr) lfree(this);
}

namespace {

// The message for an illegal argument of CVodeMalloc or CVReInit; empty when all are legal.
std::string argument_fault(int n, nvector* y0, int lmm, int iter, int itol, cvode_rhs_fn f,
                           const double* reltol, const double* abstol, int opt_in, long* iopt,
                           double* ropt) {
  if (y0 == nullptr) return "CVodeMalloc/CVReInit-- y0=NULL illegal.\n\n";
  if (n < 1) return cformat("CVodeMalloc/CVReInit-- N=%ld < 1 illegal.\n\n", long{n});
  if (lmm != cv_lmm_adams && lmm != cv_lmm_bdf) {
    return cformat(
        "CVodeMalloc/CVReInit-- lmm=%d illegal.\nThe legal values are ADAMS=%d "
        "and BDF=%d.\n\n",
        lmm, cv_lmm_adams, cv_lmm_bdf);
  }
  if (iter != cv_functional && iter != cv_newton) {
    return cformat(
        "CVodeMalloc/CVReInit-- iter=%d illegal.\nThe legal values are "
        "FUNCTIONAL=%d and NEWTON=%d.\n\n",
        iter, cv_functional, cv_newton);
  }
  if (itol != cv_ss && itol != cv_sv) {
    return cformat(
        "CVodeMalloc/CVReInit-- itol=%d illegal.\nThe legal values are SS=%d and "
        "SV=%d.\n\n",
        itol, cv_ss, cv_sv);
  }
  if (f == nullptr) return "CVodeMalloc/CVReInit-- f=NULL illegal.\n\n";
  if (reltol == nullptr) return "CVodeMalloc/CVReInit-- reltol=NULL illegal.\n\n";
  if (*reltol < 0.0) {
    return cformat("CVodeMalloc/CVReInit-- *reltol=%g < 0 illegal.\n\n", *reltol);
  }
  if (abstol == nullptr) return "CVodeMalloc/CVReInit-- abstol=NULL illegal.\n\n";
  const int natol = (itol == cv_ss) ? 1 : n;
  for (int i = 0; i < natol; ++i) {
    if (abstol[i] < 0.0) return "CVodeMalloc/CVReInit-- Some abstol component < 0.0 illegal.\n\n";
  }
  if (opt_in != 0 && opt_in != 1) {
    return cformat(
        "CVodeMalloc/CVReInit-- optIn=%d illegal.\nThe legal values are FALSE=%d "
        "and TRUE=%d.\n\n",
        opt_in, 0, 1);
  }
  if (opt_in == 1 && iopt == nullptr && ropt == nullptr) {
    return "CVodeMalloc/CVReInit-- optIn=TRUE, but iopt=ropt=NULL.\n\n";
  }
  return {};
}

int max_order(int lmm, int opt_in, const long* iopt) {
  const int qmax = (lmm == cv_lmm_adams) ? cv_adams_max_order : cv_bdf_max_order;
  if (opt_in == 1 && iopt != nullptr && iopt[iopt_maxord] >= 1 && iopt[iopt_maxord] <= qmax)
    return static_cast<int>(iopt[iopt_maxord]);
  return qmax;
}

// Everything an integration counts, remembers of its steps or adapts as it goes, at the
// values of a memory that has not integrated yet.
void clear_history(cvode_memory& m) {
  m.own_shared.f_failed = 0;
  m.own_shared.check_call = 0;
  m.own_shared.last_good_time = 0.0;
  m.own_shared.last_good_y.clear();
  m.own_shared.time_offset = 0.0;
  m.own_shared.sim_time = 0.0;
  m.own_shared.interval_fraction = 0.0;
  m.own_shared.rate_not_finite = -1;
  m.own_shared.initial_state_failed = 0;
  m.h = 0.0;
  m.gamma = 0.0;
  m.gammap = 0.0;
  m.gamrat = 1.0;
  m.nst = 0;
  m.nfe = 0;
  m.qu = 0;
  m.hu = 0.0;
  m.eta = 1.0;
  m.hmax_inv = 0.0;
  m.tolsf = 1.0;
  m.nsetups = m.nni = m.ncfn = m.netf = m.nhnil = m.nstlp = 0;
  m.crate = 1.0;
  m.acnrm = 0.0;
  m.started = false;
  m.jcur = false;
  m.l.fill(0.0);
  m.xi.fill(0.0);
  m.tau.fill(0.0);
  m.rl1 = 1.0;
  m.err_coef = 0.5;
  m.corr_to_d = 2.0;
  m.dsave_valid = false;
  m.dsave_h = 0.0;
  m.nscon = 0;
  m.sl_count = 0;
  for (auto& row : m.ssdat) row.fill(0.0);
  m.nor = 0;
}

// Sets what CVodeMalloc and CVReInit both set, on a memory whose vectors exist; false when
// an initial weight is zero (after the message).
bool initialise(cvode_memory& m, Engine* engine, cvode_shared* shared, cvode_rhs_fn f, double t0,
                nvector* y0, int iter, int itol, const double* reltol, const double* abstol,
                void* f_data, int opt_in, long* iopt, double* ropt,
                const std::vector<std::string>* names) {
  m.engine = engine;
  m.shared = (shared != nullptr) ? shared : &m.own_shared;
  m.f = f;
  m.f_data = f_data;
  m.iter = iter;
  m.itol = itol;
  m.reltol = reltol;
  m.abstol = abstol;
  if (names != nullptr) {
    m.names = *names;
  } else {
    m.names.clear();
  }
  m.opt_in = opt_in;
  m.iopt = (opt_in == 1) ? iopt : nullptr;
  m.ropt = (opt_in == 1) ? ropt : nullptr;
  m.ewt = m.ewt_owned.get();
  for (int j = 0; j <= m.qmax; ++j) nvec_const(0.0, m.zn[j].get());
  for (nvector_ptr* v : {&m.acor, &m.tempv, &m.ftemp, &m.ycur, &m.dsave})
    nvec_const(0.0, v->get());
  nvec_const(0.0, m.ewt);

  const int bad = set_weights(m, y0);
  if (bad >= 0) {
    message(&m, "CVodeMalloc/CVReInit-- Some initial ewt component = 0.0 illegal.\n\n" +
                    weight_detail(m, y0, bad));
    return false;
  }
  m.tn = t0;
  nvec_scale(1.0, y0, m.zn[0].get());
  m.q = m.qprime = 1;
  m.qwait = m.q + 1;
  m.etamax = eta_first_step;
  m.hmin = (m.ropt != nullptr && m.ropt[ropt_hmin] > 0.0) ? m.ropt[ropt_hmin] : 0.0;
  m.mxstep = 1000;
  m.mxhnil = 10;
  if (m.iopt != nullptr) {
    if (m.iopt[iopt_mxstep] >= 1) m.mxstep = m.iopt[iopt_mxstep];
    if (m.iopt[iopt_mxhnil] != 0) m.mxhnil = static_cast<int>(m.iopt[iopt_mxhnil]);
  }
  m.maxcor = 3;
  m.uround = machine_epsilon();
  if (opt_in == 0 && ropt != nullptr) ropt[ropt_h0] = 0.0;
  if (m.iopt != nullptr) {
    for (int k = iopt_nst; k <= iopt_qcur; ++k) m.iopt[k] = 0;
    m.iopt[iopt_lenrw] = static_cast<long>(m.n) * (m.qmax + 5);
    m.iopt[iopt_leniw] = 0;
    m.iopt[iopt_nor] = 0;
  }
  if (m.ropt != nullptr) {
    for (int k = ropt_hu; k <= ropt_hcur; ++k) m.ropt[k] = 0.0;
    m.ropt[ropt_tcur] = t0;
    m.ropt[ropt_tolsf] = 1.0;
  }
  return true;
}

}  // namespace

std::unique_ptr<cvode_memory> CVodeMalloc(Engine* engine, cvode_shared* shared, int n,
                                          cvode_rhs_fn f, double t0, nvector* y0, int lmm, int iter,
                                          int itol, const double* reltol, const double* abstol,
                                          void* f_data, int opt_in, long* iopt, double* ropt,
                                          nvec_env* env, const std::vector<std::string>* names) {
  cvode_memory probe;  // only for message routing
  probe.engine = engine;
  auto fail = [&](const std::string& text) {
    message(&probe, text);
    return std::unique_ptr<cvode_memory>();
  };
  const std::string fault =
      argument_fault(n, y0, lmm, iter, itol, f, reltol, abstol, opt_in, iopt, ropt);
  if (!fault.empty()) return fail(fault);

  auto m = std::make_unique<cvode_memory>();
  m->engine = engine;
  m->n = n;
  m->lmm = lmm;
  m->env = env;
  m->qmax = max_order(lmm, opt_in, iopt);
  bool ok = true;
  for (int j = 0; j <= m->qmax && ok; ++j) {
    m->zn[j] = nvec_new(n, env);
    ok = m->zn[j] != nullptr;
  }
  for (nvector_ptr* v : {&m->ewt_owned, &m->acor, &m->tempv, &m->ftemp, &m->ycur, &m->dsave}) {
    if (!ok) break;
    *v = nvec_new(n, env);
    ok = *v != nullptr;
  }
  if (!ok) return fail("CVodeMalloc/CVReInit-- A memory request failed.\n\n");
  if (!initialise(*m, engine, shared, f, t0, y0, iter, itol, reltol, abstol, f_data, opt_in,
                  iopt, ropt, names)) {
    return nullptr;
  }
  m->linit = nullptr;
  m->lsetup = nullptr;
  m->lsolve = nullptr;
  m->lfree = nullptr;
  m->lmem = nullptr;
  m->setup_non_null = false;
  return m;
}

int CVReInit(cvode_memory* mem, Engine* engine, cvode_shared* shared, int n, cvode_rhs_fn f,
             double t0, nvector* y0, int lmm, int iter, int itol, const double* reltol,
             const double* abstol, void* f_data, int opt_in, long* iopt, double* ropt,
             nvec_env* env, const std::vector<std::string>* names) {
  if (mem == nullptr) {
    message(nullptr, "CVReInit-- cvode_mem=NULL illegal.\n\n");
    return cv_no_mem;
  }
  cvode_memory& m = *mem;
  m.engine = engine;
  const std::string fault =
      argument_fault(n, y0, lmm, iter, itol, f, reltol, abstol, opt_in, iopt, ropt);
  if (!fault.empty()) {
    message(&m, fault);
    return cv_ill_input;
  }
  if (!cvode_reusable(m, n, lmm, opt_in, iopt, env)) {
    message(&m, "CVReInit-- The memory was made for another size, method or maximum order.\n\n");
    return cv_ill_input;
  }
  clear_history(m);
  if (!initialise(m, engine, shared, f, t0, y0, iter, itol, reltol, abstol, f_data, opt_in, iopt,
                  ropt, names)) {
    return cv_ill_input;
  }
  return cv_success;
}

bool cvode_reusable(const cvode_memory& m, int n, int lmm, int opt_in, const long* iopt,
                    const nvec_env* env) {
  return m.n == n && m.lmm == lmm && m.env == env && m.qmax == max_order(lmm, opt_in, iopt) &&
         m.zn[0] != nullptr;
}

int CVodeDky(cvode_memory* mem, double t, int k, nvector* dky) {
  if (mem == nullptr) {
    message(nullptr, "CVodeDky-- cvode_mem=NULL illegal.\n\n");
    return cv_no_mem;
  }
  cvode_memory& m = *mem;
  if (dky == nullptr) {
    message(&m, "CVodeDky-- dky=NULL illegal.\n\n");
    return cv_ill_input;
  }
  if (k < 0 || k > m.q) {
    message(&m, cformat("CVodeDky-- k=%d illegal.\n\n", k));
    return cv_ill_input;
  }
  const double fuzz = 100.0 * m.uround * (std::fabs(m.tn) + std::fabs(m.hu));
  const double dir = (m.hu < 0.0) ? -1.0 : 1.0;
  const double tp = m.tn - m.hu - dir * fuzz;
  const double tn1 = m.tn + dir * fuzz;
  if ((t - tp) * (t - tn1) > 0.0) {
    message(&m, cformat("CVodeDky-- t=%g illegal.\nt not in interval tcur-hu=%g to tcur=%g.\n\n", t,
                        m.tn - m.hu, m.tn));
    return cv_ill_input;
  }
  // Horner on the Nordsieck terms: sum_j j!/(j-k)! s^(j-k) zn[j], then / h^k.
  const double s = (t - m.tn) / m.h;
  nvec_const(0.0, dky);
  for (int j = m.q; j >= k; --j) {
    double c = 1.0;
    for (int i = j; i > j - k; --i) c *= i;
    if (j == m.q) {
      nvec_scale(c, m.zn[j].get(), dky);
    } else {
      nvec_linear_sum(c, m.zn[j].get(), s, dky, dky);
    }
  }
  if (k > 0) nvec_scale(power_int(m.h, -k), dky, dky);
  return cv_success;
}

int CVode(cvode_memory* mem, double tout, nvector* yout, double* t, int itask) {
  if (mem == nullptr) {
    message(nullptr, "CVode-- cvode_mem=NULL illegal.\n\n");
    return cv_no_mem;
  }
  cvode_memory& m = *mem;
  if (yout == nullptr) {
    message(&m, "CVode-- yout=NULL illegal.\n\n");
    return cv_ill_input;
  }
  if (t == nullptr) {
    message(&m, "CVode-- t=NULL illegal.\n\n");
    return cv_ill_input;
  }
  if (itask != cv_normal && itask != cv_one_step) {
    message(&m, cformat("CVode-- itask=%d illegal.\nThe legal values are NORMAL=%d and "
                        "ONE_STEP=%d.\n\n",
                        itask, cv_normal, cv_one_step));
    return cv_ill_input;
  }
  if (m.ropt != nullptr) {
    if (m.ropt[ropt_hmax] > 0.0) m.hmax_inv = 1.0 / m.ropt[ropt_hmax];
    if (m.hmin * m.hmax_inv > 1.0) {
      message(&m, cformat("CVode-- Inconsistent step size limits:\nropt[HMIN]=%g > "
                          "ropt[HMAX]=%g.\n\n",
                          m.hmin, m.ropt[ropt_hmax]));
      return cv_ill_input;
    }
  }
  cvode_shared& sh = *m.shared;
  auto finish = [&](int code) {
    write_outputs(m);
    return code;
  };

  if (!m.started) {
    if (m.iter == cv_newton) {
      const char* missing = m.linit == nullptr    ? "init"
                            : m.lsetup == nullptr ? "setup"
                            : m.lsolve == nullptr ? "solve"
                            : m.lfree == nullptr  ? "free"
                                                  : nullptr;
      if (missing != nullptr) {
        message(&m, cformat("CVode-- The linear solver's %s routine is NULL.\n\n", missing));
        return cv_ill_input;
      }
      if (m.linit(&m) != 0) {
        message(&m, "CVode-- The linear solver's init routine failed.\n\n");
        return cv_ill_input;
      }
    }
    sh.sim_time = sh.time_offset + m.tn;
    sh.interval_fraction = 0.0;
    // Without a usable slope at the start there is no history to build on.
    sh.initial_state_failed = 0;
    if (!evaluate(m, m.tn, m.zn[0].get(), m.zn[1].get(), false)) {
      sh.initial_state_failed = 1;
      nvec_const(0.0, m.zn[1].get());
      warning(&m, cformat("CVode-- At t=%g, the right-hand side failed at the initial state.\n\n",
                          m.tn));
      copy_out(m, yout, t);
      return finish(cv_conv_failure);
    }
    double h = (m.ropt != nullptr) ? m.ropt[ropt_h0] : 0.0;
    if (h != 0.0 && (tout - m.tn) * h < 0.0) {
      message(&m, cformat("CVode-- h0=%g and tout-t0=%g inconsistent.\n\n", h, tout - m.tn));
      return cv_ill_input;
    }
    if (h == 0.0) {
      const int code = initial_step(m, tout, h);
      if (code != cv_success) {
        copy_out(m, yout, t);
        return finish(code);
      }
    }
    const double rh = std::fabs(h) * m.hmax_inv;
    if (rh > 1.0) h /= rh;
    if (std::fabs(h) < m.hmin) h = (h < 0.0 ? -1.0 : 1.0) * m.hmin;
    m.h = h;
    nvec_scale(h, m.zn[1].get(), m.zn[1].get());
    m.tau.fill(std::fabs(h) == 0.0 ? 1.0 : h);
    m.started = true;
  } else if (itask == cv_normal && (m.tn - tout) * m.h >= 0.0) {
    if (CVodeDky(&m, tout, 0, yout) != cv_success) {
      message(&m, cformat("CVode-- Trouble interpolating at tout = %g.\ntout too far back in "
                          "direction of integration.\n\n",
                          tout));
      return finish(cv_ill_input);
    }
    *t = tout;
    return finish(cv_success);
  }

  const double tstart = m.tn;
  long nstloc = 0;
  for (;;) {
    if (m.nst > 0) {
      const int bad = set_weights(m, m.zn[0].get());
      if (bad >= 0) {
        message(&m, cformat("CVode-- At t=%g, some ewt component has become <= 0.0.\n\n", m.tn) +
                        weight_detail(m, m.zn[0].get(), bad));
        copy_out(m, yout, t);
        return finish(cv_ill_input);
      }
    }
    if (nstloc >= m.mxstep) {
      copy_out(m, yout, t);
      return finish(cv_too_much_work);
    }
    m.tolsf = m.uround * nvec_wrms_norm(m.zn[0].get(), m.ewt);
    if (m.tolsf > 1.0) {
      message(&m, cformat("CVode-- At t=%g, too much accuracy requested.\n\n", m.tn));
      m.tolsf *= 2.0;
      copy_out(m, yout, t);
      return finish(cv_too_much_acc);
    }
    if (m.tn + m.h == m.tn) {
      ++m.nhnil;
      if (m.nhnil <= m.mxhnil) {
        message(&m, cformat("CVode-- Warning.. internal t=%g and step size h=%g\nare such that t "
                            "+ h == t on the next step.\nThe solver will continue anyway.\n\n",
                            m.tn, m.h));
        if (m.nhnil == m.mxhnil) {
          message(&m, cformat("CVode-- The above warning has been issued %d times and will not "
                              "be\nissued again for this problem.\n\n",
                              m.mxhnil));
        }
      }
    }
    const int kflag = cv_step(m);
    if (kflag != cv_success) {
      switch (kflag) {
        case cv_err_failure:
          warning(&m, cformat("CVode-- At t=%g and step size h=%g, the error test\nfailed "
                              "repeatedly or with |h| = hmin.\n\n",
                              m.tn, m.h));
          break;
        case cv_conv_failure:
          warning(&m, cformat("CVode-- At t=%g and step size h=%g, the corrector\nconvergence "
                              "failed repeatedly or with |h| = hmin.\n\n",
                              m.tn, m.h));
          break;
        case cv_setup_failure:
          warning(&m, cformat("CVode-- At t=%g, the setup routine failed in an unrecoverable "
                              "manner.\n\n",
                              m.tn));
          break;
        default:
          warning(&m, cformat("CVode-- At t=%g, the solve routine failed in an unrecoverable "
                              "manner.\n\n",
                              m.tn));
          break;
      }
      copy_out(m, yout, t);
      return finish(kflag);
    }
    ++nstloc;
    if (itask == cv_one_step) {
      sh.sim_time = sh.time_offset + m.tn;
      copy_out(m, yout, t);
      return finish(cv_success);
    }
    if ((m.tn - tout) * m.h >= 0.0) {
      sh.interval_fraction = 1.0;
      sh.sim_time = sh.time_offset + tout;
      CVodeDky(&m, tout, 0, yout);
      *t = tout;
      return finish(cv_success);
    }
    sh.interval_fraction = (m.tn - tstart) / (tout - tstart);
    sh.sim_time = sh.time_offset + m.tn;
  }
}

void CVodeRelease(std::unique_ptr<cvode_memory>& mem) {
  mem.reset();
}

}  // namespace kaldera
