// The reaction of one cell over a time step with kinetic reactants, by Runge-Kutta and by
// the stiff integrator, on rate programs whose moles have analytical solutions. The cell's
// equilibration is a stand-in that counts its calls, so the integration is seen alone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/kinetics/kinetics_step.h"
#include "geochem/solver/equilibrium.h"
#include "platform/cformat.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

// The stand-in cell: equilibrations succeed (or fail from a chosen call on) and report two
// Newton iterations; each one disturbs the pure phases, as a real equilibration would.
struct StandIn {
  int equilibrations = 0;
  int with_kinetics = 0;
  int fail_when_reacted_above = -1;  // reactant index, or -1
  double reacted_limit = 0.0;
  int fail_after_with_kinetics = -1;  // equilibrations with kinetics that succeed first
  std::vector<double> fractions;      // step fraction of every equilibration
};
StandIn* stand_in = nullptr;

int stand_in_equilibrate(Engine& e, int cell, int, int kinetics_flag, int, double fraction) {
  ++stand_in->equilibrations;
  stand_in->fractions.push_back(fraction);
  if (kinetics_flag != 0) ++stand_in->with_kinetics;
  e.solver.model.iteration_count = 2;
  int index = 0;
  if (pp_assemblage* pp = find_pp_assemblage(e, cell, &index))
    for (pure_phase& p : pp->pure_phases) p.moles += 1.0;
  if (stand_in->fail_after_with_kinetics >= 0 &&
      stand_in->with_kinetics > stand_in->fail_after_with_kinetics)
    return 3;
  const int j = stand_in->fail_when_reacted_above;
  if (j >= 0 && kinetics_flag != 0) {
    const kinetics* k = find_kinetics(e, cell, &index);
    if (k != nullptr && k->reactants[j].moles > stand_in->reacted_limit) return 3;
  }
  return 1;
}

int stand_in_select(Engine& e, int cell, int, int kinetics_flag) {
  use_selection& use = e.settings.use;
  int index = 0;
  use.kinetics_in = kinetics_flag != 0 && find_kinetics(e, cell, &index) != nullptr;
  use.n_kinetics_user = cell;
  use.pp_assemblage_in = find_pp_assemblage(e, cell, &index) != nullptr;
  use.n_pp_assemblage_user = cell;
  return 1;
}

int stand_in_save(Engine&) {
  return 1;
}

const char* const kRates =
    "RATES\n"
    "Constant\n"
    "-start\n"
    "10 SAVE PARM(1) * M0 * TIME\n"
    "-end\n"
    "Decay\n"
    "-start\n"
    "10 SAVE PARM(1) * M * TIME\n"
    "-end\n"
    "Growing\n"
    "-start\n"
    "10 SAVE PARM(1) * SIM_TIME * TIME\n"
    "-end\n"
    "Counted\n"
    "-start\n"
    "10 PUT(GET(1) + 1, 1)\n"
    "20 IF SIM_TIME > GET(2) THEN PUT(SIM_TIME, 2)\n"
    "30 SAVE PARM(1) * TIME\n"
    "-end\n"
    "Broken\n"
    "-start\n"
    "10 SAVE 1 +\n"
    "-end\n"
    "NotANumber\n"
    "-start\n"
    "10 x = 1e308 * 10\n"
    "20 SAVE x - x\n"
    "-end\n";

struct Cell {
  dbtest::ReadEngine r;
  StandIn counts;
  int status = 0;

  explicit Cell(const std::string& kinetics_block) {
    stand_in = &counts;
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status == 0)
      status = r.load(
          std::string("SOLUTION 1\n pH 7\n Na 1\n Cl 1\n") + kRates + kinetics_block + "END\n", 0);
    kinetics_cell_ops& ops = e().kinetics.cell_ops;
    ops.equilibrate = stand_in_equilibrate;
    ops.select_entities = stand_in_select;
    ops.save_results = stand_in_save;
  }
  Engine& e() { return *r.e; }
  int react(double dt, double start_time = 0.0) {
    e().kinetics.reaction_step_start_time = start_time;
    stand_in_select(e(), 1, 0, 1);
    return run_guarded(e(), [&] { react_cell_over_step(e(), 1, dt, 0, 1.0); });
  }
  kinetic_reactant& reactant(int j) {
    int index = 0;
    return find_kinetics(e(), 1, &index)->reactants[j];
  }
  double put(int key) {
    saved_value k;
    k.count_subscripts = 1;
    k.subscripts = {key};
    int index = 0;
    const saved_value* v = saved_value_search(e(), k, &index);
    return v != nullptr ? v->value : 0.0;
  }
};

std::string kinetics_block(bool stiff, const std::string& reactants,
                           const std::string& options = "") {
  return "KINETICS 1\n" + reactants + (stiff ? " -cvode true\n" : "") + options;
}

const char* const kConstantAndDecay =
    "Constant\n -formula NaCl\n -m 1\n -parms 1e-6\n -tol 1e-10\n"
    "Decay\n -formula NaCl\n -m 2\n -parms 1e-5\n -tol 1e-10\n";

class BothIntegrators : public ::testing::TestWithParam<bool> {};

std::string integrator_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Stiff" : "RungeKutta";
}

TEST_P(BothIntegrators, ConstantRateAndFirstOrderDecayFollowTheirSolutions) {
  Cell c(kinetics_block(GetParam(), kConstantAndDecay, " -cvode_steps 1000\n"));
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  const double dt = 1e5;
  ASSERT_EQ(c.react(dt), 0) << c.r.all_errors();
  // dm/dt = -1e-6 M0 and dm/dt = -1e-5 M.
  const double constant = 1.0 - 1e-6 * dt;
  const double decay = 2.0 * std::exp(-1e-5 * dt);
  EXPECT_NEAR(c.reactant(0).m, constant, 1e-6 * constant);
  EXPECT_NEAR(c.reactant(1).m, decay, 1e-6 * decay);
  // Moles reacted over the step are what left each reactant.
  EXPECT_NEAR(c.reactant(0).moles, 1.0 - constant, 1e-6 * (1.0 - constant));
  EXPECT_NEAR(c.reactant(1).moles, 2.0 - decay, 1e-6 * (2.0 - decay));
  // Every equilibration of the step counts its iterations.
  EXPECT_EQ(c.e().solver.model.iteration_count, 2 * c.counts.equilibrations);
  EXPECT_EQ(c.e().kinetics.rate_sim_time, dt);
}

TEST_P(BothIntegrators, TimeDependentRateSeesTheSimulatedTimeOfTheStep) {
  // dm/dt = -k t_sim over a step starting at 1000 s: the stiff path, held to few steps per
  // call, restarts many times, and its rates must still see the time going on.
  Cell c(kinetics_block(GetParam(), "Growing\n -formula NaCl\n -m 1\n -parms 1e-9\n -tol 1e-10\n",
                        " -cvode_steps 5\n"));
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  const double t0 = 1000.0, dt = 9000.0;
  ASSERT_EQ(c.react(dt, t0), 0) << c.r.all_errors();
  const double reacted = 1e-9 * (t0 * dt + 0.5 * dt * dt);
  EXPECT_NEAR(c.reactant(0).moles, reacted, 1e-6 * reacted);
  if (GetParam()) {
    bool restarted = false;
    for (const dbtest::Message& m : c.r.messages)
      restarted = restarted || m.text.rfind("CVode incomplete at cvode_steps 5. Cell:", 0) == 0;
    EXPECT_TRUE(restarted);
  }
}

TEST_P(BothIntegrators, ExhaustedReactantEndsAtZeroWithItsStartMolesReacted) {
  // 1e-5 mol/s for 1e6 s would take 10 mol from a reactant of 1 mol.
  Cell c(kinetics_block(GetParam(), "Constant\n -formula NaCl\n -m 1\n -parms 1e-5\n -tol 1e-8\n",
                        " -cvode_steps 1000\n"));
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.react(1e6), 0) << c.r.all_errors();
  EXPECT_EQ(c.reactant(0).m, 0.0);
  EXPECT_DOUBLE_EQ(c.reactant(0).moles, 1.0);
}

TEST_P(BothIntegrators, FailingRateProgramStopsNamingTheRate) {
  Cell c(kinetics_block(GetParam(), "Broken\n -formula NaCl\n"));
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  EXPECT_NE(c.react(100.0), 0);
  EXPECT_TRUE(c.r.has_error("Fatal Basic error in rate Broken.")) << c.r.all_errors();
}

TEST_P(BothIntegrators, NonFiniteRateNeverReachesTheMoles) {
  Cell c(kinetics_block(GetParam(), "NotANumber\n -formula NaCl\n -m 1\n", " -bad_step_max 5\n"));
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  EXPECT_NE(c.react(100.0), 0);
  EXPECT_TRUE(std::isfinite(c.reactant(0).m));
  EXPECT_TRUE(std::isfinite(c.reactant(0).moles));
  // No restart can help a rate that is no number at the starting state: both integrators
  // stop at once, naming it.
  const std::string errors = c.r.all_errors();
  EXPECT_NE(errors.find("Rate NotANumber returned a value that is not a finite number."),
            std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("Repeated restart of integration."), std::string::npos) << errors;
  int starts = 0;
  for (const dbtest::Message& m : c.r.messages)
    starts += m.text.find("CVode incomplete") != std::string::npos ? 1 : 0;
  EXPECT_EQ(starts, 0);
}

TEST_P(BothIntegrators, TheStepsAddedReactionEntersTheOpeningEquilibrationOnly) {
  // The opening equilibration adds the step's reaction and is saved as the cell's solution;
  // every later state (stages, right-hand sides, Jacobian columns, the closing one) starts
  // from that solution and must not add it again.
  Cell c(kinetics_block(GetParam(), kConstantAndDecay, " -cvode_steps 1000\n"));
  ASSERT_EQ(c.react(1e4), 0) << c.r.all_errors();
  const std::vector<double>& f = c.counts.fractions;
  ASSERT_GT(f.size(), 3u);
  EXPECT_EQ(f.front(), 1.0);
  for (std::size_t i = 1; i < f.size(); ++i) EXPECT_EQ(f[i], 0.0) << "equilibration " << i;
}

TEST_P(BothIntegrators, PurePhasesEndAsTheyWereBeforeTheIntegration) {
  Cell c(kinetics_block(GetParam(), kConstantAndDecay) + "EQUILIBRIUM_PHASES 1\n Halite 0 10\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.react(1e4), 0) << c.r.all_errors();
  int index = 0;
  const pure_phase& p = find_pp_assemblage(c.e(), 1, &index)->pure_phases[0];
  EXPECT_GT(c.counts.equilibrations, 2);  // each of them moved the phase
  EXPECT_EQ(p.moles, 10.0);
  EXPECT_EQ(p.delta, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Kinetics, BothIntegrators, ::testing::Bool(), integrator_name);

TEST(KineticStep, ZeroStepOrNoKineticsOnlyEquilibrates) {
  for (double dt : {0.0, -5.0}) {
    Cell c(kinetics_block(false, kConstantAndDecay));
    ASSERT_EQ(c.react(dt), 0) << c.r.all_errors();
    EXPECT_EQ(c.counts.equilibrations, 1);
    EXPECT_EQ(c.counts.with_kinetics, 0);
    EXPECT_EQ(c.reactant(0).m, 1.0);
  }
  Cell c(kinetics_block(false, kConstantAndDecay));
  c.e().kinetics.reaction_step_start_time = 0.0;
  ASSERT_EQ(run_guarded(c.e(), [&] { react_cell_over_step(c.e(), 7, 100.0, 0, 1.0); }), 0);
  EXPECT_EQ(c.counts.equilibrations, 1);
  EXPECT_EQ(c.e().solver.model.iteration_count, 2);
  // A KINETICS block without reactants has nothing to integrate, by either method.
  for (bool stiff : {false, true}) {
    Cell empty(kinetics_block(stiff, "", " -steps 100\n"));
    ASSERT_EQ(empty.status, 0) << empty.r.all_errors();
    ASSERT_EQ(empty.react(100.0), 0) << empty.r.all_errors();
    EXPECT_EQ(empty.counts.equilibrations, 1);
    EXPECT_EQ(empty.counts.with_kinetics, 0);
  }
}

TEST(KineticStep, WithoutTheCellEquilibrationItSaysSo) {
  Cell c(kinetics_block(false, kConstantAndDecay));
  c.e().kinetics.cell_ops = kinetics_cell_ops{};
  EXPECT_NE(run_guarded(c.e(), [&] { react_cell_over_step(c.e(), 1, 100.0, 0, 1.0); }), 0);
  EXPECT_NE(c.r.all_errors().find("is not built yet"), std::string::npos);
  EXPECT_EQ(c.reactant(0).m, 1.0);
}

TEST(RungeKutta, OneStageStepWithZeroRatesCostsOneEvaluation) {
  Cell c(kinetics_block(false, "Counted\n -formula NaCl\n -parms 0\n", " -runge_kutta 1\n"));
  ASSERT_EQ(c.react(1000.0), 0) << c.r.all_errors();
  EXPECT_EQ(c.put(1), 1.0);               // rate runs
  EXPECT_EQ(c.counts.equilibrations, 2);  // the opening and the closing one
  int index = 0;
  EXPECT_EQ(find_kinetics(c.e(), 1, &index)->runge_kutta, 1);
}

TEST(RungeKutta, ChangingRatesLeaveTheFullMethodForTheNextStep) {
  Cell c(kinetics_block(false, "Decay\n -formula NaCl\n -m 1\n -parms 1e-4\n -tol 1e-8\n",
                        " -runge_kutta 1\n"));
  ASSERT_EQ(c.react(1000.0), 0) << c.r.all_errors();
  int index = 0;
  EXPECT_EQ(find_kinetics(c.e(), 1, &index)->runge_kutta, 3);
  EXPECT_NEAR(c.reactant(0).m, std::exp(-0.1), 1e-6);
}

TEST(RungeKutta, StepsNeverRunPastTheEndAndHonourTheStageLimit) {
  struct Case {
    const char* options;
    double stage_limit;  // moles
  };
  for (const Case& k :
       {Case{" -step_divide 10\n", 0.1}, Case{" -step_divide 0.01\n", 0.01}, Case{"", 0.1}}) {
    SCOPED_TRACE(k.options);
    Cell c(kinetics_block(false, "Counted\n -formula NaCl\n -m 100\n -parms 1e-3\n", k.options));
    ASSERT_EQ(c.react(1000.0, 50.0), 0) << c.r.all_errors();
    EXPECT_LE(c.put(2), 1050.0);  // the latest simulated time a rate saw
    EXPECT_NEAR(c.reactant(0).moles, 1.0, 1e-9);
    // No stage takes more than the limit: 1 mol needs at least 1 / limit rate runs.
    EXPECT_GE(c.put(1), 1.0 / k.stage_limit);
  }
}

TEST(RungeKutta, ARateThatCutsEveryStepToNothingStopsNamingTheReactant) {
  // Every step is cut to the stage limit, a few 1e-302 or 1e-11 seconds: the interval would
  // take for ever. The accepted steps are bounded by 100 x -bad_step_max.
  struct Case {
    const char* parm;
    const char* options;
    const char* bound;
  };
  for (const Case& k : {Case{"1e300", "", "RK steps > 50000 (100 x -bad_step_max)"},
                        Case{"4294967296", " -bad_step_max 5\n", "RK steps > 500 (100 x "}}) {
    SCOPED_TRACE(k.parm);
    Cell c(kinetics_block(false,
                          std::string("Decay\n -formula NaCl\n -m 1\n -parms 1e-5\n"
                                      "Constant\n -formula NaCl\n -m 1\n -parms ") +
                              k.parm + "\n",
                          k.options));
    ASSERT_EQ(c.status, 0) << c.r.all_errors();
    EXPECT_NE(c.react(1000.0), 0);
    const std::string errors = c.r.all_errors();
    EXPECT_NE(errors.find(k.bound), std::string::npos) << errors;
    EXPECT_NE(errors.find("the rate of kinetic reactant Constant keeps the steps too short"),
              std::string::npos)
        << errors;
  }
}

TEST(RungeKutta, ToleranceNotAboveZeroNamesTheToleranceAndTheReactant) {
  // Such a tolerance would fail (or, for a rate that does not change, pass as NaN) every
  // error test: the integration must stop saying why instead of running on.
  struct Case {
    const char* given;
    const char* printed;
  };
  for (const Case& t : {Case{"0", "0"}, Case{"-1e-8", "-1e-008"}}) {
    SCOPED_TRACE(t.given);
    Cell c(kinetics_block(
        false, std::string("Decay\n -formula NaCl\n -m 1\n -parms 1e-5\n -tol ") + t.given + "\n"));
    ASSERT_EQ(c.status, 0) << c.r.all_errors();
    EXPECT_NE(c.react(100.0), 0);
    EXPECT_TRUE(c.r.has_error(std::string("The tolerance of kinetic reactant Decay is ") +
                              t.printed +
                              "; the Runge-Kutta integration needs a tolerance above 0."))
        << c.r.all_errors();
    EXPECT_EQ(c.reactant(0).m, 1.0);
  }
}

TEST(StiffKinetics, ZeroToleranceNamesTheToleranceAndTheReactant) {
  Cell c(kinetics_block(true, "Decay\n -formula NaCl\n -m 1\n -parms 1e-5\n -tol 0\n"));
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  EXPECT_NE(c.react(100.0), 0);
  std::string all;
  for (const dbtest::Message& m : c.r.messages) all += m.text;
  EXPECT_NE(all.find("The weight of component 1 (Decay) is not positive: relative tolerance 0, "
                     "absolute tolerance 0"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("memory"), std::string::npos);
}

TEST(StiffKinetics, AgreesWithRungeKuttaOnANonStiffCase) {
  double m[2] = {};
  for (bool stiff : {false, true}) {
    Cell c(kinetics_block(stiff, kConstantAndDecay, " -cvode_steps 1000\n"));
    ASSERT_EQ(c.react(3e4), 0) << c.r.all_errors();
    m[stiff] = c.reactant(1).m;
  }
  EXPECT_NEAR(m[0], m[1], 1e-8);
}

TEST(StiffKinetics, UnsolvableStatesShrinkTheStepInsteadOfStopping) {
  // Beyond 0.5 mol reacted the chemistry cannot be solved: the integrator never accepts
  // such a state, and the step ends by the restart limit instead of running on.
  Cell c(kinetics_block(true, "Constant\n -formula NaCl\n -m 1\n -parms 1e-5\n -tol 1e-8\n",
                        " -bad_step_max 3\n"));
  c.counts.fail_when_reacted_above = 0;
  c.counts.reacted_limit = 0.5;
  EXPECT_NE(c.react(1e5), 0);
  EXPECT_TRUE(c.r.has_error("Repeated restart of integration.")) << c.r.all_errors();
}

}  // namespace

namespace {

std::string output_of(const dbtest::ReadEngine& r) {
  std::string out;
  for (const dbtest::Message& m : r.messages)
    if (m.type == msg_output) out += m.text;
  return out;
}

TEST(KineticsBlock, PrintsRateNamesDeltasAndTotals) {
  Cell c(
      "KINETICS 1 Two reactants\n"
      "Constant\n -formula NaCl\n -m 1\n -parms 1e-6\n -tol 1e-10\n"
      "Decay\n -formula NaCl 1 KCl 0.5\n -m 2\n -parms 1e-5\n -tol 1e-10\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.react(1e5), 0) << c.r.all_errors();
  c.r.messages.clear();
  c.e().settings.calculation_state = 9;
  c.e().settings.use.kinetics_in = 1;
  c.e().settings.use.n_kinetics_user = 1;
  ASSERT_EQ(print_kinetics_block(c.e()), 1);
  const double decay = 2.0 * std::exp(-1.0);
  const std::string expected =
      "Kinetics 1.\tTwo reactants\n\n"
      "\tTime:      100000 seconds\n"
      "\tTime step: 100000 seconds\n\n"
      "\tRate name       Delta Moles Total Moles   Reactant        Coefficient\n\n"
      "\tConstant        -1.000e-001  9.000e-001   NaCl                      1\n" +
      korva::cformat("\tDecay          %12.3e%12.3e   NaCl                      1\n", decay - 2.0,
                     decay) +
      "\t                                          KCl                     0.5\n\n";
  EXPECT_EQ(output_of(c.r), expected);
  // Not a reaction calculation, or the switch off: nothing.
  for (int initial : {1, 0}) {
    c.r.messages.clear();
    c.e().settings.calculation_state = initial != 0 ? 1 : 9;
    c.e().settings.print.kinetics = initial;
    print_kinetics_block(c.e());
    EXPECT_EQ(output_of(c.r), "");
  }
}

}  // namespace

namespace {

// The stiff callbacks on their own: the cell of the integration is set up as the stiff
// path sets it up.
struct Callbacks {
  Cell c;
  std::unique_ptr<nvec_env> env = nvec_serial_env_init(1);
  nvector_ptr y = nvec_new(1, env.get());
  nvector_ptr ydot = nvec_new(1, env.get());

  Callbacks() : c(kinetics_block(true, "Counted\n -formula NaCl\n -m 1\n -parms 1e-3\n")) {
    KineticsState& ks = c.e().kinetics;
    ks.stiff = std::make_unique<StiffWorkspace>();
    ks.cvode_cell_number = 1;
    ks.cvode_reactant_count = 1;
    ks.kinetics_step_start_moles = {1.0};
    ks.kinetics_substep_start_moles = {1.0};
    nvec_get_data(y.get())[0] = 0.25;
    nvec_get_data(ydot.get())[0] = -7.0;
  }
};

TEST(StiffCallbacks, SolvabilityCheckRunsNoRateProgram) {
  Callbacks cb;
  cvode_shared& sh = cb.c.e().kinetics.stiff->shared;
  sh.check_call = 1;
  kinetics_derivatives(1, 0.0, cb.y.get(), cb.ydot.get(), &cb.c.e());
  EXPECT_EQ(sh.f_failed, 0);
  EXPECT_EQ(cb.c.counts.with_kinetics, 1);  // the state was equilibrated
  EXPECT_EQ(cb.c.put(1), 0.0);              // but no rate ran
  EXPECT_EQ(nvec_get_data(cb.ydot.get())[0], -7.0);
  EXPECT_EQ(cb.c.reactant(0).m, 0.75);
  sh.check_call = 0;
  kinetics_derivatives(1, 0.0, cb.y.get(), cb.ydot.get(), &cb.c.e());
  EXPECT_EQ(cb.c.put(1), 1.0);
  EXPECT_DOUBLE_EQ(nvec_get_data(cb.ydot.get())[0], 1e-3);  // moles per second
}

TEST(StiffCallbacks, JacobianColumnGivesUpAfterThirtyOneFailures) {
  Callbacks cb;
  cvode_shared& sh = cb.c.e().kinetics.stiff->shared;
  auto jac = dense_alloc_matrix(1);
  // The base state equilibrates; every perturbed one fails.
  cb.c.counts.fail_after_with_kinetics = 1;
  long nfe = 0;
  kinetics_jacobian(1, jac.get(), kinetics_derivatives, &cb.c.e(), 0.0, cb.y.get(), cb.ydot.get(),
                    nullptr, 0.0, 0.0, nullptr, &nfe, nullptr, nullptr, nullptr);
  EXPECT_EQ(sh.f_failed, 1);
  EXPECT_EQ(cb.c.counts.with_kinetics, 1 + 31);
}

}  // namespace
