// The stiff integrator on the classic three-species stiff chemical kinetics problem, from
// t = 0 to 40 and to 4e10: steps, right-hand-side and Jacobian evaluations per solve, with
// the analytic Jacobian and with difference quotients.
#include <benchmark/benchmark.h>

#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/kinetics/stiff_integrator.h"

namespace {

using namespace kaldera;

// The second derivative is taken from the other two, so the three add up to zero and the total
// amount stays at its starting value of 1. At y = (1, 0, 0) they are -0.04, 0.04 and 0.
void robertson(int, double, nvector* yv, nvector* ydv, void*) {
  const double* y = nvec_get_data(yv);
  double* yd = nvec_get_data(ydv);
  yd[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
  yd[2] = 3e7 * y[1] * y[1];
  yd[1] = -yd[0] - yd[2];
}

void robertson_jac(int, dense_matrix* j, cvode_rhs_fn, void*, double, nvector* yv, nvector*,
                   nvector*, double, double, void*, long*, nvector*, nvector*, nvector*) {
  const double* y = nvec_get_data(yv);
  double* const* a = j->data.data();  // a[col][row]
  a[0][0] = -0.04;
  a[1][0] = 1e4 * y[2];
  a[2][0] = 1e4 * y[1];
  a[0][2] = 0.0;
  a[1][2] = 6e7 * y[1];
  a[2][2] = 0.0;
  // The middle row follows from the same balance, so it can only be filled after the other two
  // rows. Column 0 gives 0.04 - 0 = 0.04.
  for (int c = 0; c < 3; ++c) a[c][1] = -a[c][0] - a[c][2];
}

// range(0): 1 analytic Jacobian, 0 difference quotients; range(1): log10 of the end time
// over 4 (1 gives 40, 10 gives 4e10).
void BM_StiffRobertson(benchmark::State& state) {
  const bool analytic = state.range(0) != 0;
  const double tend = 4.0 * std::pow(10.0, static_cast<double>(state.range(1)));
  Engine engine;
  const double reltol = 1e-8;
  // The second species stays far smaller than the others, hence its tighter absolute tolerance.
  const double abstol[3] = {1e-12, 1e-14, 1e-12};
  long steps = 0, rhs = 0, jacobians = 0;
  for (auto _ : state) {
    // Vectors and integrator memory are made anew in each iteration, so the time includes their
    // set-up and every solve starts from the same state.
    auto env = nvec_serial_env_init(3);
    nvector_ptr y = nvec_new(3, env.get());
    double* d = nvec_get_data(y.get());
    d[0] = 1.0;
    d[1] = d[2] = 0.0;
    long iopt[cvode_opt_size] = {};
    double ropt[cvode_opt_size] = {};
    iopt[iopt_mxstep] = 100000;
    auto mem = CVodeMalloc(&engine, nullptr, 3, robertson, 0.0, y.get(), cv_lmm_bdf, cv_newton,
                           cv_sv, &reltol, abstol, nullptr, 1, iopt, ropt, env.get());
    // Without a Jacobian function the dense solver forms difference quotients, which cost extra
    // right-hand-side evaluations.
    CVDense(mem.get(), analytic ? robertson_jac : nullptr, nullptr);
    double t = 0.0;
    if (CVode(mem.get(), tend, y.get(), &t, cv_normal) != cv_success) {
      state.SkipWithError("integration failed");
      break;
    }
    benchmark::DoNotOptimize(d[0]);
    // Assigned, not summed: every iteration solves the same problem, so the last counts stand for
    // one solve.
    steps = iopt[iopt_nst];
    rhs = iopt[iopt_nfe];
    jacobians = iopt[iopt_dense_nje];
    // The integrator memory goes before the vector it was given, and the environment goes last, at
    // the end of the scope.
    mem.reset();
    y.reset();
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["rhs_evals"] = static_cast<double>(rhs);
  state.counters["jac_evals"] = static_cast<double>(jacobians);
  // This counter kind multiplies the steps of one solve by the iterations before dividing by the
  // time.
  state.counters["steps_per_s"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StiffRobertson)
    ->ArgNames({"analytic_jac", "log10_tend_over_4"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
