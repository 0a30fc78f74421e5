/*
 * Drives the stiff integrator over small problems with known solutions and over calls that must
 * fail, and compares results, counters and message texts. Most tests set tolerances and options in
 * the fixture, build a vector and an integrator memory with start or by hand, advance with CVode
 * and read the state, iopt, ropt and the cvode_shared record. The memory is handed the addresses
 * of those fixture members, so inputs are set before it is made. Integrator messages arrive
 * through the output handler and pile up in one string. Tests that loop over cases release
 * everything by calling TearDown at the end of a pass, before the next start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/kinetics/stiff_integrator.h"

using namespace kaldera;

namespace {

// The classic three-species stiff chemical kinetics problem.
void robertson(int, double, nvector* yv, nvector* ydv, void*) {
  const double* y = nvec_get_data(yv);
  double* yd = nvec_get_data(ydv);
  yd[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
  // The middle rate is taken from the other two so that the three sum to zero within rounding. The
  // mass checks to 1e-12 in the tests rest on this.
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
  // Derivative of 3e7 * y[1]^2, hence the factor 2 * 3e7.
  a[1][2] = 6e7 * y[1];
  a[2][2] = 0.0;
  // Row 1 is minus the sum of rows 0 and 2, as in the rate function, so those rows must be filled
  // first. Column 0 gives 0.04 - 0 = 0.04.
  for (int c = 0; c < 3; ++c) a[c][1] = -a[c][0] - a[c][2];
}

// Harmonic oscillator: y = (cos t, -sin t).
void oscillator(int, double, nvector* yv, nvector* ydv, void*) {
  const double* y = nvec_get_data(yv);
  double* yd = nvec_get_data(ydv);
  yd[0] = y[1];
  yd[1] = -y[0];
}

// y' = -y^2, y(0) = 1: y = 1 / (1 + t).
void quadratic_decay(int, double, nvector* yv, nvector* ydv, void*) {
  const double y = nvec_get_data(yv)[0];
  nvec_get_data(ydv)[0] = -y * y;
}

// A slow smooth component driving a weakly damped rotation (eigenvalues -0.05 +- 4i):
// y0' = -0.05 y0, (y1, y2)' = A ((y1, y2) - y0 (1, 1)) + y0' (1, 1).
void damped_rotation(int, double, nvector* yv, nvector* ydv, void*) {
  const double* y = nvec_get_data(yv);
  double* yd = nvec_get_data(ydv);
  yd[0] = -0.05 * y[0];
  // The rotation acts on the distance from y0, and adding yd[0] below makes the pair follow y0 as
  // it decays. From (1, 2, 0) u = 1 and v = -1, so the rates are -0.05, -4.1 and -4.0.
  const double u = y[1] - y[0], v = y[2] - y[0];
  yd[1] = -0.05 * u + 4.0 * v + yd[0];
  yd[2] = -4.0 * u - 0.05 * v + yd[0];
}

// Integrator diagnostics and warnings (whose text comes as the handler's text).
int capture(Engine&, int action, int type, const std::string& text, int, void* cookie,
            const std::string& message) {
  // Actions other than messages, and message types not named below, leave the string alone but
  // return the same 1.
  if (action != action_message) return 1;
  if (type == msg_integrator) *static_cast<std::string*>(cookie) += message;
  if (type == msg_warning) *static_cast<std::string*>(cookie) += text;
  return 1;
}

// Fixture shared by the integrator tests. TearDown can run twice, once by hand inside a loop and
// once by the test framework, so it has to accept pointers that are already empty.
struct Stiff : ::testing::Test {
  void SetUp() override { register_output_handler(engine, capture, &messages); }
  void TearDown() override {
    // Vectors keep a plain pointer to their environment, so the memory and the state vector go
    // first and the environment last.
    mem.reset();
    y.reset();
    nvec_serial_env_free(std::move(env));
  }
  // Memory for BDF/Newton with the dense solver (jac none: difference quotients).
  void start(int n, cvode_rhs_fn f, const std::vector<double>& y0, cvode_dense_jac_fn jac,
             int iter = cv_newton, const std::vector<std::string>* names = nullptr) {
    // The environment comes first because a new vector takes its length from it.
    env = nvec_serial_env_init(n);
    y = nvec_new(n, env.get());
    for (int i = 0; i < n; ++i) nvec_get_data(y.get())[i] = y0[i];
    // Missing tolerances repeat the last one given, or 1e-8 if there is none: {1e-12} with n = 3
    // becomes three times 1e-12. Extra entries stay. This must precede the data() call below,
    // since growing may move the array.
    if (abstol.size() < static_cast<std::size_t>(n))
      abstol.resize(n, abstol.empty() ? 1e-8 : abstol.back());
    // A refused argument leaves mem null, which is passed on without a failure here because one
    // test expects it.
    mem = CVodeMalloc(&engine, &shared, n, f, 0.0, y.get(), lmm, iter, cv_sv, &reltol,
                      abstol.data(), nullptr, 1, iopt, ropt, env.get(), names);
    // Functional iteration solves no linear system, so the dense solver is attached for Newton
    // alone. A failed ASSERT leaves only this helper, not the calling test, so callers check mem
    // themselves.
    if (mem != nullptr && iter == cv_newton) {
      ASSERT_EQ(CVDense(mem.get(), jac, nullptr), 0);
    }
  }
  double at(int i) { return nvec_get_data(y.get())[i]; }

  Engine engine;
  std::string messages;
  // Carries flags and times between the integrator and its surroundings: right-hand sides report
  // failure in f_failed, and the integrator leaves sim_time and the last good state here.
  cvode_shared shared;
  std::unique_ptr<nvec_env> env;
  nvector_ptr y;
  std::unique_ptr<cvode_memory> mem;
  double reltol = 1e-8;
  // Tests of the Adams family change this before start; the choice is passed on when the memory is
  // made.
  int lmm = cv_lmm_bdf;
  std::vector<double> abstol;
  // Serves both ways: maximum order, step limit and the detection switch go in, counters come out.
  // Values survive from one pass of a loop to the next, so a test that depends on a clean array
  // has to clear it.
  long iopt[cvode_opt_size] = {};
  // Also used both ways: the first step size goes in, while the current time and the step sizes
  // come out.
  double ropt[cvode_opt_size] = {};
};

// Reference solution at t = 40 from the initial-value-problem literature.
constexpr double rob40[3] = {0.7158270687193135, 9.185534764529e-06, 0.2841637457459};

TEST_F(Stiff, RobertsonReachesReferenceWithEitherJacobian) {
  for (cvode_dense_jac_fn jac :
       {static_cast<cvode_dense_jac_fn>(robertson_jac), static_cast<cvode_dense_jac_fn>(nullptr)}) {
    SCOPED_TRACE(jac != nullptr ? "analytic Jacobian" : "difference quotients");
    // The middle species stays near 1e-5, so its absolute tolerance is a hundred times tighter
    // than the others.
    abstol = {1e-12, 1e-14, 1e-12};
    shared = cvode_shared{};
    // A nonzero offset shows that sim_time is offset plus integrator time: 100 + 40 = 140 at the
    // end.
    shared.time_offset = 100.0;
    start(3, robertson, {1.0, 0.0, 0.0}, jac);
    ASSERT_NE(mem, nullptr);
    double t = 0.0;
    // Several outputs on one memory: the later calls interpolate inside the last step.
    for (double tout : {0.4, 4.0, 40.0}) {
      ASSERT_EQ(CVode(mem.get(), tout, y.get(), &t, cv_normal), cv_success) << messages;
      // Exact equality holds because normal mode returns the requested time itself, although the
      // internal steps do not land on it.
      EXPECT_EQ(t, tout);
      EXPECT_NEAR(at(0) + at(1) + at(2), 1.0, 1e-12);
    }
    // The bound is relative to each component. For the middle one it is about 9.2e-11, which a
    // common absolute bound would make meaningless.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(at(i), rob40[i], 1e-5 * rob40[i]) << i;
    EXPECT_DOUBLE_EQ(shared.sim_time, 140.0);
    EXPECT_EQ(shared.interval_fraction, 1.0);
    // The last good state is an accepted state: it conserves mass too.
    ASSERT_EQ(shared.last_good_y.size(), 3u);
    // Internal steps may run past the output time, but the recorded good state must not lie beyond
    // it.
    EXPECT_LE(shared.last_good_time, 40.0);
    EXPECT_NEAR(shared.last_good_y[0] + shared.last_good_y[1] + shared.last_good_y[2], 1.0, 1e-12);
    // Wide limits on the step count: they catch a step size that collapses or a run that does
    // almost nothing, without fixing the exact number.
    EXPECT_GT(iopt[iopt_nst], 50);
    EXPECT_LE(iopt[iopt_nst], 1000);
    // Holds on both passes, so Jacobians built from difference quotients are counted as well.
    EXPECT_GT(iopt[iopt_dense_nje], 0);
    EXPECT_GE(iopt[iopt_qu], 2);  // the order rose above backward Euler
    EXPECT_EQ(messages, "");
    // Without this the next start would replace the environment while the old vector and memory
    // still refer to it.
    TearDown();
  }
}

TEST_F(Stiff, NonStiffOscillatorFollowsAnalyticSolution) {
  for (int iter : {cv_newton, cv_functional}) {
    SCOPED_TRACE(iter == cv_newton ? "Newton" : "functional");
    reltol = 1e-10;
    abstol = {1e-12, 1e-12};
    start(2, oscillator, {1.0, 0.0}, nullptr, iter);
    ASSERT_NE(mem, nullptr);
    double t = 0.0;
    // Whole numbers are exact in a double, so adding 1.0 gives exactly ten outputs, 1 to 10.
    for (double tout = 1.0; tout <= 10.0; tout += 1.0) {
      ASSERT_EQ(CVode(mem.get(), tout, y.get(), &t, cv_normal), cv_success) << messages;
      // The bound is looser than the tolerances because those limit the error of a single step,
      // and the errors add up over the run.
      EXPECT_NEAR(at(0), std::cos(tout), 1e-7) << tout;
      EXPECT_NEAR(at(1), -std::sin(tout), 1e-7) << tout;
    }
    EXPECT_EQ(iopt[iopt_qu], 5);  // a smooth solution climbs to the highest order
    TearDown();
  }
}

TEST_F(Stiff, OneStepReturnsReachedStateAndEarlierTimesAreRefused) {
  abstol = {1e-10, 1e-14, 1e-10};
  start(3, robertson, {1.0, 0.0, 0.0}, robertson_jac);
  double t = 0.0;
  // One-step mode returns after a single internal step, so t ends somewhere between 0 and tout and
  // the step counter is 1.
  ASSERT_EQ(CVode(mem.get(), 1.0, y.get(), &t, cv_one_step), cv_success);
  EXPECT_GT(t, 0.0);
  EXPECT_LT(t, 1.0);
  EXPECT_EQ(iopt[iopt_nst], 1);
  ASSERT_EQ(CVode(mem.get(), 10.0, y.get(), &t, cv_normal), cv_success);
  // The memory can interpolate only across its last step. After reaching 10 that step lies well
  // past 1, so going back is refused.
  EXPECT_EQ(CVode(mem.get(), 1.0, y.get(), &t, cv_normal), cv_ill_input);
  EXPECT_NE(messages.find("CVode-- Trouble interpolating at tout = 1.\ntout too far back"),
            std::string::npos)
      << messages;
}

TEST_F(Stiff, ToutAtStartIsTooClose) {
  start(3, robertson, {1.0, 0.0, 0.0}, robertson_jac);
  double t = -1.0;
  EXPECT_EQ(CVode(mem.get(), 0.0, y.get(), &t, cv_normal), cv_ill_input);
  // Comparing the whole string also proves that nothing else was reported.
  EXPECT_EQ(messages, "CVode-- tout=0 too close to t0=0 to start integration.\n\n");
}

TEST_F(Stiff, StepLimitReturnsReachedStateSilently) {
  // The limit applies to one call of CVode, and 100 steps cannot come near the requested 4e10.
  iopt[iopt_mxstep] = 100;
  abstol = {1e-12, 1e-14, 1e-12};
  start(3, robertson, {1.0, 0.0, 0.0}, robertson_jac);
  double t = 0.0;
  EXPECT_EQ(CVode(mem.get(), 4e10, y.get(), &t, cv_normal), cv_too_much_work);
  EXPECT_EQ(iopt[iopt_nst], 100);
  EXPECT_GT(t, 0.0);
  EXPECT_LT(t, 4e10);
  // Giving up does not interpolate: the returned time is the internal time reached, and y belongs
  // to that time.
  EXPECT_EQ(t, ropt[ropt_tcur]);
  EXPECT_NEAR(at(0) + at(1) + at(2), 1.0, 1e-12);
  EXPECT_EQ(messages, "");
  // The next call goes on from there with a fresh count.
  EXPECT_EQ(CVode(mem.get(), 4e10, y.get(), &t, cv_normal), cv_too_much_work);
  // The counter runs on over the life of the memory while the limit starts again with each call:
  // 100 + 100 = 200.
  EXPECT_EQ(iopt[iopt_nst], 200);
}

TEST_F(Stiff, ZeroToleranceNamesTheToleranceAndComponent) {
  // With no relative part the weight rests on the absolute tolerance alone, and the second one is
  // zero. The message counts components from 1, so index 1 is reported as component 2 with the
  // second name.
  reltol = 0.0;
  abstol = {1e-8, 0.0};
  const std::vector<std::string> names = {"Organic_C", "Calcite"};
  start(2, oscillator, {1.0, 0.0}, nullptr, cv_newton, &names);
  EXPECT_EQ(mem, nullptr);
  EXPECT_EQ(messages,
            "CVodeMalloc/CVReInit-- Some initial ewt component = 0.0 illegal.\n\n"
            "The weight of component 2 (Calcite) is not positive: relative tolerance 0, "
            "absolute tolerance 0, value 0.\n\n");
  EXPECT_EQ(messages.find("memory"), std::string::npos);
}

TEST_F(Stiff, MaximumOrderFromOptions) {
  struct Case {
    long requested;
    int qmax;
  };
  // Requests of 0, 7 and -1 all end at the family's maximum of 5, while 1 and 2 are taken as they
  // are.
  for (const Case c : {Case{0, 5}, Case{7, 5}, Case{-1, 5}, Case{2, 2}, Case{1, 1}}) {
    SCOPED_TRACE(c.requested);
    iopt[iopt_maxord] = c.requested;
    reltol = 1e-6;
    abstol = {1e-8, 1e-8};
    start(2, oscillator, {1.0, 0.0}, nullptr);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->qmax, c.qmax);
    // The real workspace is qmax + 5 vectors of two entries each: 20 for order 5, 12 for order 1.
    EXPECT_EQ(iopt[iopt_lenrw], 2 * (c.qmax + 5));
    double t = 0.0;
    int highest = 0;
    // Stepping singly lets the test see the order of every step; normal mode would show just the
    // one in use at the output. CVode moves t, which ends the loop at 5.
    while (t < 5.0) {
      ASSERT_EQ(CVode(mem.get(), 5.0, y.get(), &t, cv_one_step), cv_success);
      highest = std::max(highest, static_cast<int>(iopt[iopt_qu]));
    }
    // The order must climb to the cap, not merely stay below it.
    EXPECT_EQ(highest, c.qmax);
    TearDown();
    iopt[iopt_maxord] = 0;
  }
}

// Fails every evaluation past the start that is not a check, like a chemistry that cannot
// be solved anywhere the corrector looks.
void fails_past_start(int n, double t, nvector* y, nvector* yd, void* data) {
  auto* shared = static_cast<cvode_shared*>(data);
  // Evaluations at t = 0 and those marked as checks succeed. The others set the flag and leave yd
  // unwritten, so the caller has to look at the flag before using the rates.
  if (t > 0.0 && shared->check_call == 0) {
    shared->f_failed = 1;
    return;
  }
  oscillator(n, t, y, yd, nullptr);
}

TEST_F(Stiff, FailingCorrectorShrinksTenTimesThenFails) {
  // A given first step bypasses the search for one, so the failures fall in the corrector instead
  // of the step size trials.
  ropt[ropt_h0] = 1e-2;
  // Built by hand because start passes no user data, and this right-hand side needs the shared
  // record as its data.
  env = nvec_serial_env_init(2);
  y = nvec_new(2, env.get());
  nvec_get_data(y.get())[0] = 1.0;
  nvec_get_data(y.get())[1] = 0.0;
  abstol = {1e-8, 1e-8};
  mem = CVodeMalloc(&engine, &shared, 2, fails_past_start, 0.0, y.get(), cv_lmm_bdf, cv_newton,
                    cv_sv, &reltol, abstol.data(), &shared, 1, iopt, ropt, env.get());
  ASSERT_NE(mem, nullptr);
  ASSERT_EQ(CVDense(mem.get(), nullptr, nullptr), 0);
  // An impossible time, so the later check for 0 proves that the failing call still writes t.
  double t = -1.0;
  EXPECT_EQ(CVode(mem.get(), 1.0, y.get(), &t, cv_normal), cv_conv_failure);
  EXPECT_EQ(iopt[iopt_ncfn], 10);
  EXPECT_EQ(iopt[iopt_nst], 0);
  // The step is divided by four after each of the first nine failures, and the tenth gives up
  // without another cut: 1e-2 / 4^9, about 3.8e-8.
  EXPECT_DOUBLE_EQ(ropt[ropt_hcur], 1e-2 * std::pow(0.25, 9));
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(at(0), 1.0);
  EXPECT_NE(messages.find("the corrector\nconvergence failed repeatedly or with |h| = hmin."),
            std::string::npos)
      << messages;
  // The start state passed its checks, so it is the last good state.
  EXPECT_EQ(shared.last_good_time, 0.0);
  EXPECT_EQ(shared.last_good_y, (std::vector<double>{1.0, 0.0}));
}

// No first step is given here, so the integrator searches for one and every trial evaluation
// fails. The code equals that of a failed corrector, so the message text tells the two apart.
TEST_F(Stiff, FailingInitialStepTrialsAreBounded) {
  env = nvec_serial_env_init(2);
  y = nvec_new(2, env.get());
  nvec_get_data(y.get())[0] = 1.0;
  nvec_get_data(y.get())[1] = 0.0;
  abstol = {1e-8, 1e-8};
  mem = CVodeMalloc(&engine, &shared, 2, fails_past_start, 0.0, y.get(), cv_lmm_bdf, cv_newton,
                    cv_sv, &reltol, abstol.data(), &shared, 1, iopt, ropt, env.get());
  ASSERT_NE(mem, nullptr);
  ASSERT_EQ(CVDense(mem.get(), nullptr, nullptr), 0);
  double t = -1.0;
  EXPECT_EQ(CVode(mem.get(), 1.0, y.get(), &t, cv_normal), cv_conv_failure);
  // Bounds the search: a right-hand side that always fails must not keep it running.
  EXPECT_LT(iopt[iopt_nfe], 100);
  EXPECT_NE(messages.find("the right-hand side failed at every trial of the initial step size"),
            std::string::npos)
      << messages;
}

// Decays until t = 1, where the rate becomes not a number.
void blows_up(int, double t, nvector* y, nvector* yd, void*) {
  // At exactly t = 1 the rate is still finite; the first bad value comes just beyond.
  nvec_get_data(yd)[0] = t > 1.0 ? std::nan("") : -nvec_get_data(y)[0];
}

TEST_F(Stiff, NonFiniteRateIsAFailedEvaluationNeverASolution) {
  abstol = {1e-10};
  start(1, blows_up, {1.0}, nullptr);
  double t = 0.0;
  // It creeps up to t = 1 in ever smaller steps or gives up there; either way it stops.
  EXPECT_LT(CVode(mem.get(), 2.0, y.get(), &t, cv_normal), 0);
  EXPECT_TRUE(std::isfinite(at(0)));
  // A step ending past 1 would need a rate that is not a number, so none may be accepted there.
  EXPECT_LE(t, 1.0);
  // Where the run stops is not fixed, so the state is compared at whatever time was returned.
  EXPECT_NEAR(at(0), std::exp(-t), 1e-6);
}

TEST_F(Stiff, IllegalArgumentsAreReported) {
  env = nvec_serial_env_init(2);
  y = nvec_new(2, env.get());
  nvec_const(1.0, y.get());
  // The negative entry matters just to the case that reads a tolerance per component (cv_sv). The
  // others use cv_ss, which takes the single first value.
  abstol = {1e-8, -1.0};
  struct Case {
    const char* name;
    int n, lmm, iter, itol;
    const double* rtol;
    const char* text;
  };
  const double negative = -1.0;
  for (const Case& c : {
           Case{"n", 0, cv_lmm_bdf, cv_newton, cv_ss, &reltol,
                "CVodeMalloc/CVReInit-- N=0 < 1 illegal.\n\n"},
           Case{"lmm", 2, 3, cv_newton, cv_ss, &reltol,
                "CVodeMalloc/CVReInit-- lmm=3 illegal.\nThe legal values are ADAMS=0 and "
                "BDF=1.\n\n"},
           Case{"reltol", 2, cv_lmm_bdf, cv_newton, cv_ss, &negative,
                "CVodeMalloc/CVReInit-- *reltol=-1 < 0 illegal.\n\n"},
           Case{"abstol", 2, cv_lmm_bdf, cv_newton, cv_sv, &reltol,
                "CVodeMalloc/CVReInit-- Some abstol component < 0.0 illegal.\n\n"},
       }) {
    SCOPED_TRACE(c.name);
    // The handler appends, so the text of the previous case has to go before an exact comparison.
    messages.clear();
    EXPECT_EQ(CVodeMalloc(&engine, nullptr, c.n, oscillator, 0.0, y.get(), c.lmm, c.iter, c.itol,
                          c.rtol, abstol.data(), nullptr, 0, nullptr, nullptr, env.get()),
              nullptr);
    EXPECT_EQ(messages, c.text);
  }
}

}  // namespace

namespace {

// y' = 1e3 t: too curved for any step near h0 = 1 at these tolerances. After the first
// evaluation, the chemistry cannot be solved at the start time any more.
struct ReloadFails {
  // The user data slot holds this struct, so the flags are reached through this pointer.
  cvode_shared* shared = nullptr;
  // Counts evaluations at t = 0 that are not checks.
  int calls_at_start = 0;
};
void steep_then_unsolvable(int, double t, nvector*, nvector* yd, void* data) {
  auto* r = static_cast<ReloadFails*>(data);
  // The order of the conditions matters: the count rises only when the first two hold. The first
  // such call makes it 1 and succeeds, the second makes it 2 and fails.
  if (t == 0.0 && r->shared->check_call == 0 && ++r->calls_at_start > 1) {
    r->shared->f_failed = 1;
    return;
  }
  nvec_get_data(yd)[0] = 1e3 * t;
}

TEST_F(Stiff, FailedDerivativeReloadInTheErrorTestIsFatal) {
  // The solution is 500 t^2, so a first step of 1 moves it by 500 against a tolerance of 1e-12,
  // and the error test fails again and again.
  ropt[ropt_h0] = 1.0;
  reltol = 0.0;
  abstol = {1e-12};
  env = nvec_serial_env_init(1);
  y = nvec_new(1, env.get());
  nvec_get_data(y.get())[0] = 0.0;
  ReloadFails data{&shared};
  mem = CVodeMalloc(&engine, &shared, 1, steep_then_unsolvable, 0.0, y.get(), cv_lmm_bdf, cv_newton,
                    cv_sv, &reltol, abstol.data(), &data, 1, iopt, ropt, env.get());
  ASSERT_NE(mem, nullptr);
  ASSERT_EQ(CVDense(mem.get(), nullptr, nullptr), 0);
  double t = 0.0;
  // This failure leaves by exception rather than by return code. The memory stays owned by the
  // fixture, so its counters can still be read afterwards.
  EXPECT_THROW(CVode(mem.get(), 10.0, y.get(), &t, cv_normal), EngineFatal);
  EXPECT_EQ(mem->netf, 4);  // the fourth failure at order 1 reloads the derivative
  EXPECT_NE(messages.find("CVDoErrorTest"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Stiff, AdamsFollowsNonStiffSolutionsWithEitherCorrector) {
  struct Case {
    const char* name;
    cvode_rhs_fn f;
    std::vector<double> y0;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    double (*exact)(double t, int i);
  };
  const Case cases[] = {
      {"oscillator",
       oscillator,
       {1.0, 0.0},
       [](double t, int i) { return i == 0 ? std::cos(t) : -std::sin(t); }},
      {"quadratic decay", quadratic_decay, {1.0}, [](double t, int) { return 1.0 / (1.0 + t); }},
  };
  for (const Case& c : cases) {
    for (int iter : {cv_functional, cv_newton}) {
      SCOPED_TRACE(std::string(c.name) + (iter == cv_newton ? ", Newton" : ", functional"));
      lmm = cv_lmm_adams;
      reltol = 1e-10;
      // Replaces all entries, because the problems differ in size and start does not shrink the
      // array.
      abstol.assign(c.y0.size(), 1e-12);
      start(static_cast<int>(c.y0.size()), c.f, c.y0, nullptr, iter);
      ASSERT_NE(mem, nullptr) << messages;
      EXPECT_EQ(mem->qmax, cv_adams_max_order);
      double t = 0.0;
      int highest = 0;
      for (double tout = 1.0; tout <= 10.0; tout += 1.0) {
        ASSERT_EQ(CVode(mem.get(), tout, y.get(), &t, cv_normal), cv_success) << messages;
        highest = std::max(highest, static_cast<int>(iopt[iopt_qu]));
        for (std::size_t i = 0; i < c.y0.size(); ++i) {
          EXPECT_NEAR(at(static_cast<int>(i)), c.exact(tout, static_cast<int>(i)), 1e-7) << tout;
        }
      }
      // Orders beyond the BDF family's are what make Adams worth having here.
      EXPECT_GT(highest, cv_bdf_max_order);
      EXPECT_EQ(messages, "");
      TearDown();
    }
  }
}

TEST_F(Stiff, AdamsNeedsFewerStepsThanBdfOnASmoothProblem) {
  // Indexed by the method constants themselves, which works because Adams is 0 and BDF is 1.
  long steps[2] = {};
  for (int method : {cv_lmm_adams, cv_lmm_bdf}) {
    lmm = method;
    // The whole range is covered by a single call at a tight tolerance, so the limit per call is
    // raised.
    iopt[iopt_mxstep] = 100000;
    reltol = 1e-10;
    abstol = {1e-12, 1e-12};
    start(2, oscillator, {1.0, 0.0}, nullptr, cv_newton);
    double t = 0.0;
    ASSERT_EQ(CVode(mem.get(), 20.0, y.get(), &t, cv_normal), cv_success) << messages;
    EXPECT_NEAR(at(0), std::cos(20.0), 1e-7);
    steps[method] = iopt[iopt_nst];
    TearDown();
  }
  EXPECT_LT(steps[cv_lmm_adams], steps[cv_lmm_bdf]);
}

TEST_F(Stiff, AdamsMaximumOrderFromOptions) {
  struct Case {
    long requested;
    int qmax;
  };
  // As with BDF, 0 and a request above the maximum give the family's limit, here 12.
  for (const Case c : {Case{0, 12}, Case{13, 12}, Case{7, 7}, Case{12, 12}}) {
    SCOPED_TRACE(c.requested);
    lmm = cv_lmm_adams;
    iopt[iopt_maxord] = c.requested;
    iopt[iopt_mxstep] = 100000;
    reltol = 1e-10;
    abstol = {1e-12, 1e-12};
    start(2, oscillator, {1.0, 0.0}, nullptr, cv_functional);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->qmax, c.qmax);
    EXPECT_EQ(iopt[iopt_lenrw], 2 * (c.qmax + 5));
    double t = 0.0;
    int highest = 0;
    while (t < 20.0) {
      ASSERT_EQ(CVode(mem.get(), 20.0, y.get(), &t, cv_one_step), cv_success);
      highest = std::max(highest, static_cast<int>(iopt[iopt_qu]));
    }
    // This tolerance takes the order up to 8 when it may.
    EXPECT_EQ(highest, std::min(c.qmax, 8));
    TearDown();
    iopt[iopt_maxord] = 0;
  }
}

// Five steps of one mode with amplification r per step and |h lambda| = z: the norm of the
// order-j derivative per unit of h^j is z^j / j! / h^j r^n, newest first.
cvode_stability_data mode_data(int q, double h, double r, double z, double wobble = 0.0) {
  cvode_stability_data d{};
  // Row 0 is the newest step with factor r^4, row 4 the oldest with factor 1.
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 3; ++k) {
      // The columns hold derivative orders q-2, q-1 and q, so q must be at least 2. For q = 4, h =
      // 0.5, z = 2 and r = 1 the first entry is 4^2 / 2! = 8.
      const int j = q - 2 + k;
      double fact = 1.0;
      for (int f = 2; f <= j; ++f) fact *= f;
      // A nonzero wobble scales rows 1 and 3 alone, so successive steps no longer share one ratio.
      d[i][k] = std::pow(z / h, j) / fact * std::pow(r, 4 - i) * (1.0 + (i % 2) * wobble);
    }
  }
  return d;
}

TEST(StiffStabilityLimit, OneStiffModeNearUnitAmplificationIsDetected) {
  struct Case {
    const char* name;
    double r, z, wobble;
    bool limited;
  };
  // The limit is reported when r is near 1, z is not small and all steps share a ratio; the other
  // cases break one of these. With a wobble of 0.2 the ratios alternate between about 0.83 and
  // 1.19.
  for (const Case& c : {
           Case{"at the limit", 0.995, 2.0, 0.0, true},
           Case{"slightly growing", 1.02, 1.0, 0.0, true},
           Case{"decaying well inside", 0.9, 2.0, 0.0, false},
           Case{"growing fast", 1.3, 2.0, 0.0, false},
           Case{"resolved mode, small h lambda", 0.998, 0.1, 0.0, false},
           Case{"no common ratio", 0.995, 2.0, 0.2, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cvode_stability_limited(mode_data(4, 0.5, c.r, c.z, c.wobble), 4, 0.5), c.limited);
  }
  cvode_stability_data zero = mode_data(3, 1.0, 1.0, 2.0);
  // A vanished norm leaves no ratio to form, and the answer must then be "not limited".
  zero[2][1] = 0.0;
  EXPECT_FALSE(cvode_stability_limited(zero, 3, 1.0));
}

TEST_F(Stiff, StabilityLimitDetectionLeavesResolvedSolutionsAlone) {
  // A slow, weakly damped rotation resolved step by step (amplification near 1 but
  // |h lambda| small), and a smooth oscillator: switching the detection on changes nothing.
  struct Case {
    const char* name;
    cvode_rhs_fn f;
    std::vector<double> y0;
  };
  for (const Case& c : {Case{"damped rotation", damped_rotation, {1.0, 2.0, 0.0}},
                        Case{"oscillator", oscillator, {1.0, 0.0}}}) {
    SCOPED_TRACE(c.name);
    long steps[2] = {};
    std::vector<double> end[2];
    for (int on : {0, 1}) {
      iopt[iopt_sldet] = on;
      iopt[iopt_mxstep] = 100000;
      reltol = 0.0;
      abstol.assign(c.y0.size(), 1e-6);
      start(static_cast<int>(c.y0.size()), c.f, c.y0, nullptr);
      double t = 0.0;
      ASSERT_EQ(CVode(mem.get(), 20.0, y.get(), &t, cv_normal), cv_success) << messages;
      // The detection never lowered the order in either run.
      EXPECT_EQ(iopt[iopt_nor], 0);
      steps[on] = iopt[iopt_nst];
      for (std::size_t i = 0; i < c.y0.size(); ++i) end[on].push_back(at(static_cast<int>(i)));
      TearDown();
    }
    EXPECT_EQ(steps[0], steps[1]);
    // Exact equality is meant: while it finds nothing, the detection may observe the run but not
    // alter a single bit of it.
    EXPECT_EQ(end[0], end[1]);
  }
}

}  // namespace

namespace {

// A memory that has integrated one problem and is started afresh in place integrates the
// next exactly as a new memory does, under each method and corrector; one made for another
// size is refused.
TEST_F(Stiff, ReinitialisedMemoryIntegratesAsANewOne) {
  struct Case {
    const char* name;
    int lmm, iter;
    cvode_rhs_fn f;
    std::vector<double> y0;
    double tout;
  };
  for (const Case& c : {Case{"BDF, Newton, stiff", cv_lmm_bdf, cv_newton, robertson, {1, 0, 0}, 40},
                        Case{"BDF, functional", cv_lmm_bdf, cv_functional, damped_rotation,
                             {1, 2, 0}, 5},
                        Case{"Adams, Newton", cv_lmm_adams, cv_newton, damped_rotation,
                             {1, 2, 0}, 5},
                        Case{"Adams, functional", cv_lmm_adams, cv_functional, damped_rotation,
                             {1, 2, 0}, 5}}) {
    SCOPED_TRACE(c.name);
    lmm = c.lmm;
    // Everything compared between the run on a new memory (index 0) and the run on a restarted one
    // (index 1).
    struct Run {
      std::vector<double> y, last_good_y;
      std::vector<long> counts;
      double hu = 0.0, t = 0.0, sim_time = 0.0;
    } run[2];
    for (int reused : {0, 1}) {
      abstol = {1e-10, 1e-12, 1e-10};
      reltol = 1e-6;
      // The array still holds counters from the run before, and some slots are inputs, so both
      // runs begin from zeros.
      for (long& v : iopt) v = 0;
      iopt[iopt_mxstep] = 100000;
      shared = cvode_shared{};
      // Other start values give the first integration its own step, order and Jacobian history,
      // which the restart has to forget.
      const std::vector<double> other = {0.5 * c.y0[0] + 0.1, c.y0[1] + 0.3, c.y0[2] + 0.2};
      start(3, c.f, reused ? other : c.y0, nullptr, c.iter);
      ASSERT_NE(mem, nullptr);
      double t = 0.0;
      if (reused) {
        ASSERT_EQ(CVode(mem.get(), 0.3 * c.tout, y.get(), &t, cv_normal), cv_success) << messages;
        ASSERT_GT(iopt[iopt_nst], 0);
        abstol = {1e-10, 1e-12, 1e-10};
        // The offset is 7 only while CVReInit runs. Were it kept from there, sim_time would end at
        // 47 instead of 40 in the first case.
        shared.time_offset = 7.0;
        shared.last_good_time = 3.0;
        for (int i = 0; i < 3; ++i) nvec_get_data(y.get())[i] = c.y0[i];
        ASSERT_EQ(CVReInit(mem.get(), &engine, &shared, 3, c.f, 0.0, y.get(), lmm, c.iter, cv_sv,
                           &reltol, abstol.data(), nullptr, 1, iopt, ropt, env.get()),
                  cv_success)
            << messages;
        shared.time_offset = 0.0;
        shared.last_good_time = 0.0;
        shared.last_good_y.clear();
      }
      ASSERT_EQ(CVode(mem.get(), c.tout, y.get(), &t, cv_normal), cv_success) << messages;
      Run& r = run[reused];
      for (int i = 0; i < 3; ++i) r.y.push_back(at(i));
      // The step count comes first because the check after both runs reads it as counts[0]. Equal
      // counts also require that the restart set the counters back to zero.
      for (int k : {iopt_nst, iopt_nfe, iopt_nsetups, iopt_nni, iopt_ncfn, iopt_netf, iopt_qu,
                    iopt_dense_nje})
        r.counts.push_back(iopt[k]);
      r.hu = ropt[ropt_hu];
      r.t = t;
      r.sim_time = shared.sim_time;
      r.last_good_y = shared.last_good_y;
      if (reused) {
        // Another size cannot reuse these vectors.
        nvector_ptr four = nvec_new(4, env.get());
        // Entries of one and positive tolerances leave the size as the sole reason for refusal.
        // This vector is released at the end of the block, before TearDown frees its environment.
        nvec_const(1.0, four.get());
        abstol.resize(4, 1e-10);
        EXPECT_EQ(CVReInit(mem.get(), &engine, &shared, 4, c.f, 0.0, four.get(), lmm, c.iter,
                           cv_sv, &reltol, abstol.data(), nullptr, 1, iopt, ropt, env.get()),
                  cv_ill_input);
        EXPECT_NE(messages.find("CVReInit-- The memory was made for another size"),
                  std::string::npos)
            << messages;
        messages.clear();
        // A zero weight is refused as on a new memory.
        abstol = {1e-10, 0.0, 1e-10};
        // Zero relative tolerance and a zero middle absolute tolerance make that weight 0 whatever
        // y holds.
        reltol = 0.0;
        nvec_const(0.0, y.get());
        EXPECT_EQ(CVReInit(mem.get(), &engine, &shared, 3, c.f, 0.0, y.get(), lmm, c.iter, cv_sv,
                           &reltol, abstol.data(), nullptr, 1, iopt, ropt, env.get()),
                  cv_ill_input);
        EXPECT_NE(messages.find("Some initial ewt component = 0.0 illegal"), std::string::npos)
            << messages;
        // The expected refusals are removed so that the final check for an empty string sees only
        // unwanted messages.
        messages.clear();
      }
      TearDown();
    }
    EXPECT_EQ(run[0].y, run[1].y);
    EXPECT_EQ(run[0].counts, run[1].counts);
    EXPECT_EQ(run[0].hu, run[1].hu);
    EXPECT_EQ(run[0].t, run[1].t);
    EXPECT_EQ(run[0].sim_time, run[1].sim_time);
    EXPECT_EQ(run[0].last_good_y, run[1].last_good_y);
    // Rules out two runs that agree merely because neither did any work.
    EXPECT_GT(run[0].counts[0], 5);
    EXPECT_EQ(messages, "");
  }
}

}  // namespace
