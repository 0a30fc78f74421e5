// Kinetic reactions in batch-reaction simulations through the real chemistry: calcite
// dissolving by a rate law in its saturation ratio approaches saturation and gives the
// solution exactly the calcium it loses, by Runge-Kutta and by the stiff integrator alike;
// the steps, with and without incremental reactions, reach the same times and states; the
// kinetic run ends where the equilibrium calculation with calcite as a pure phase ends; and
// the reacted reactants are kept for the next simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/driver/engine_start.h"
#include "platform/cformat.h"
#include "tests/support/case_files.h"

namespace kaldera {
namespace {

using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

// Calcite by its saturation ratio; M/M0 scales the reacting surface. Positive moles dissolve.
const char* const kCalciteRate =
    "RATES\n"
    "Calcite\n"
    "-start\n"
    "10 ratio = SR(\"Calcite\")\n"
    "20 IF (M <= 0 AND ratio < 1) THEN GOTO 50\n"
    "30 rate = PARM(1) * (M / M0)^0.67 * (1 - ratio)\n"
    "40 moles = rate * TIME\n"
    "50 SAVE moles\n"
    "-end\n";

// A carbonic-acid water without calcium.
const char* const kAcidWater = "SOLUTION 1\n units mmol/kgw\n pH 4.5\n C(4) 3\n Na 1\n Cl 1\n";

std::string calcite_kinetics(double m, const std::string& steps, bool stiff) {
  std::ostringstream k;
  k << "KINETICS 1 Calcite by its saturation ratio\nCalcite\n -m " << m << "\n -m0 " << m
    << "\n -parms 1e-8\n -tol 1e-10\n -steps " << steps << "\n";
  if (stiff) k << " -cvode true\n -cvode_steps 2000\n";
  return k.str();
}

struct Row {
  double time = 0.0, ca = 0.0, si = 0.0, m = 0.0, reacted = 0.0;
};

// One engine run over the input, the engine kept for inspection until the end.
struct KineticRun {
  TempDir dir;
  ScopedChdir here{dir.path()};
  Engine e;
  int status = 0;
  int failed = 0;
  std::ostringstream screen;
  std::string out;
  std::vector<Row> rows;
  double saved_ca = -1.0, saved_na = -1.0;  // solution 2, when saved
  double saved_c = -1.0;                    // its carbon, every valence state
  double kinetics_m = -1.0;                 // calcite of KINETICS 1 after the run
  double exchanger_ca = -1.0;               // exchanger 2, when saved
  double gas_co2 = -1.0;                    // CO2(g) of gas phase 2, when saved

  explicit KineticRun(const std::string& input) {
    write_file("korva_datab.dat", read_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat"));
    write_file("kainp.dat",
               "PRINT\n -status false\n" + input +
                   "SELECTED_OUTPUT\n -file kin.sel\n -reset false\n -high_precision true\n"
                   " -time true\n"
                   " -totals Ca\n -saturation_indices Calcite\n -kinetic_reactants Calcite\n"
                   "END\n");
    e.messages.streams.error_stream = &screen;
    e.messages.streams.screen_stream = &screen;
    status = engine_start(e);
    if (status == 0) {
      failed = e.solver.model.failed_calculations;
      if (const solution* s = find_solution(e, 2, nullptr, 0)) {
        saved_ca = saved_na = saved_c = 0.0;
        for (const concentration_entry& c : s->totals) {
          if (c.description == nullptr) continue;
          if (*c.description == "Ca") saved_ca = c.moles;
          if (*c.description == "Na") saved_na = c.moles;
          if (*c.description == "C" || c.description->rfind("C(", 0) == 0) saved_c += c.moles;
        }
      }
      if (const kinetics* k = find_kinetics(e, 1, nullptr)) kinetics_m = k->reactants[0].m;
      if (const gas_phase* g = find_gas_phase(e, 2, nullptr)) {
        for (const gas_component& c : g->components) {
          const std::string* name = c.phase_ptr != nullptr ? c.phase_ptr->name : c.name;
          if (name != nullptr && *name == "CO2(g)") gas_co2 = c.moles;
        }
      }
      if (const exchange* x = find_exchange(e, 2, nullptr)) {
        exchanger_ca = 0.0;
        for (const exchange_component& c : x->components)
          for (const elt_list& t : c.totals)
            if (t.elt != nullptr && t.elt->name != nullptr && *t.elt->name == "Ca")
              exchanger_ca += t.coef;
      }
      engine_finish(e);
    }
    out = read_file("kaout.dat");
    std::istringstream lines(read_file("kin.sel"));
    std::string line;
    std::getline(lines, line);  // heading
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      Row r;
      if (f >> r.time >> r.ca >> r.si >> r.m >> r.reacted) rows.push_back(r);
    }
  }
};

class Integrator : public ::testing::TestWithParam<bool> {};

std::string integrator_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Stiff" : "RungeKutta";
}

TEST_P(Integrator, CalciteDissolvesTowardsSaturationGivingTheCalciumItLoses) {
  const double m0 = 0.01;
  KineticRun run(std::string(kAcidWater) + kCalciteRate +
                 calcite_kinetics(m0, "1e6 in 4 steps", GetParam()) +
                 "INCREMENTAL_REACTIONS true\nSAVE solution 2\n");
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.failed, 0) << run.out;
  // The initial solution's row, then one row per step.
  ASSERT_EQ(run.rows.size(), 5u) << read_file("kin.sel");
  EXPECT_EQ(run.rows[0].ca, 0.0);
  for (std::size_t i = 1; i < run.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& r = run.rows[i];
    EXPECT_DOUBLE_EQ(r.time, 2.5e5 * static_cast<double>(i));
    EXPECT_LT(r.si, 0.0);
    EXPECT_GT(r.si, run.rows[i - 1].si);
    // Every mole of calcite that left the reactant is in the solution (the molality differs
    // from the moles by the water's change from 1 kg).
    EXPECT_NEAR(r.ca, m0 - r.m, 1e-4 * r.ca);
  }
  EXPECT_GT(run.rows.back().si, -1e-3);
  EXPECT_NEAR(run.saved_ca, m0 - run.rows.back().m, 1e-9 * run.saved_ca);
  // The reacted reactant is kept under its own number.
  EXPECT_NEAR(run.kinetics_m, run.rows.back().m, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(BatchKinetics, Integrator, ::testing::Bool(), integrator_name);

TEST(BatchKinetics, RungeKuttaAndTheStiffIntegratorAgree) {
  double ca[2] = {};
  for (bool stiff : {false, true}) {
    KineticRun run(std::string(kAcidWater) + kCalciteRate + calcite_kinetics(0.01, "3e4", stiff) +
                   "SAVE solution 2\n");
    ASSERT_EQ(run.status, 0) << run.out;
    ca[stiff] = run.saved_ca;
  }
  EXPECT_GT(ca[0], 1e-4);
  // Each integrator holds its error to the reactant's tolerance, 1e-10 mol.
  EXPECT_NEAR(ca[0], ca[1], 1e-9);
}

TEST(BatchKinetics, StepsFromTheStartAndIncrementalStepsReachTheSameTimesAndStates) {
  std::vector<Row> rows[2];
  for (bool incremental : {false, true}) {
    KineticRun run(std::string(incremental ? "INCREMENTAL_REACTIONS true\n" : "") + kAcidWater +
                   kCalciteRate + calcite_kinetics(0.01, "3e4 in 3 steps", false));
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.rows.size(), 4u);
    rows[incremental] = run.rows;
  }
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(rows[0][i].time, 1e4 * static_cast<double>(i));
    EXPECT_DOUBLE_EQ(rows[1][i].time, rows[0][i].time);
    EXPECT_NEAR(rows[1][i].ca, rows[0][i].ca, 1e-9);
    // Without incremental reactions each step reports what reacted since the start.
    EXPECT_NEAR(rows[0][i].reacted, rows[0][i].ca, 1e-4 * rows[0][i].ca);
  }
}

TEST(BatchKinetics, AStepListShorterThanTheRunRepeatsItsLastTime) {
  // Three temperature steps at 25 degrees and one kinetic time: every step reacts 1e4 s,
  // from the start without incremental reactions, one after the other with them.
  const std::string temperatures = "REACTION_TEMPERATURE 1\n 25 25 25\n";
  KineticRun from_start(std::string(kAcidWater) + kCalciteRate + temperatures +
                        calcite_kinetics(0.01, "1e4", false));
  KineticRun incremental(std::string("INCREMENTAL_REACTIONS true\n") + kAcidWater + kCalciteRate +
                         temperatures + calcite_kinetics(0.01, "1e4", false));
  KineticRun whole(std::string(kAcidWater) + kCalciteRate + calcite_kinetics(0.01, "3e4", false));
  ASSERT_EQ(from_start.rows.size(), 4u) << from_start.out;
  ASSERT_EQ(incremental.rows.size(), 4u) << incremental.out;
  ASSERT_EQ(whole.rows.size(), 2u) << whole.out;
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(from_start.rows[i].time, 1e4);
    EXPECT_DOUBLE_EQ(from_start.rows[i].ca, from_start.rows[1].ca);
    EXPECT_DOUBLE_EQ(incremental.rows[i].time, 1e4 * static_cast<double>(i));
  }
  EXPECT_NEAR(incremental.rows[3].ca, whole.rows[1].ca, 1e-9);
}

TEST(BatchKinetics, IncrementalStepsGoOnInSimulatedTime) {
  // Salt released at a rate growing with the simulated time: dm/dt = 1e-9 t. Two steps of
  // 100 s one after the other release 1e-9 * 200^2 / 2; from the start, each 1e-9 * 100^2/2.
  const std::string rate = "RATES\nSalt\n-start\n10 SAVE 1e-9 * SIM_TIME * TIME\n-end\n";
  const std::string salt =
      "KINETICS 1\nSalt\n -formula NaCl\n -m 1\n -tol 1e-12\n -steps 100 100\n";
  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "from the start");
    KineticRun run(std::string(incremental ? "INCREMENTAL_REACTIONS true\n" : "") + kAcidWater +
                   rate + salt + "SAVE solution 2\n");
    ASSERT_EQ(run.status, 0) << run.out;
    const double released = incremental ? 1e-9 * 200.0 * 200.0 / 2.0 : 1e-9 * 100.0 * 100.0 / 2.0;
    EXPECT_NEAR(run.saved_na - 1e-3, released, 1e-6 * released);
  }
}

TEST(BatchKinetics, AStepOfNoTimeOnlyEquilibrates) {
  for (bool stiff : {false, true}) {
    SCOPED_TRACE(stiff ? "stiff" : "Runge-Kutta");
    KineticRun run(std::string(kAcidWater) + kCalciteRate + calcite_kinetics(0.01, "0", stiff) +
                   "SAVE solution 2\n");
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.rows.size(), 2u);
    EXPECT_EQ(run.saved_ca, 0.0);
    EXPECT_EQ(run.kinetics_m, 0.01);
    EXPECT_EQ(run.rows[1].reacted, 0.0);
  }
}

TEST(BatchKinetics, ExhaustedCalciteEndsAtZeroWithAllOfItDissolved) {
  for (bool stiff : {false, true}) {
    SCOPED_TRACE(stiff ? "stiff" : "Runge-Kutta");
    const double m0 = 1e-5;  // far less than the water can dissolve
    KineticRun run(std::string(kAcidWater) + kCalciteRate + calcite_kinetics(m0, "1e5", stiff) +
                   "SAVE solution 2\n");
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.rows.size(), 2u);
    EXPECT_EQ(run.rows[1].m, 0.0);
    EXPECT_NEAR(run.saved_ca, m0, 1e-9 * m0);
    EXPECT_LT(run.rows[1].si, -1.0);
  }
}

TEST(BatchKinetics, KineticEndStateIsTheEquilibriumWithCalcite) {
  // Open to CO2 at 10^-2 atm: a long kinetic run and the equilibrium with calcite as a pure
  // phase end with the same calcium.
  const std::string co2 = "EQUILIBRIUM_PHASES 1\n CO2(g) -2 10\n";
  KineticRun kinetic(std::string(kAcidWater) + co2 + kCalciteRate +
                     calcite_kinetics(0.1, "1e7", false) + "SAVE solution 2\n");
  KineticRun equilibrium(std::string(kAcidWater) +
                         "EQUILIBRIUM_PHASES 1\n CO2(g) -2 10\n"
                         " Calcite 0 0.1\nSAVE solution 2\n");
  ASSERT_EQ(kinetic.status, 0) << kinetic.out;
  ASSERT_EQ(equilibrium.status, 0) << equilibrium.out;
  ASSERT_GT(equilibrium.saved_ca, 1e-3);
  EXPECT_NEAR(kinetic.saved_ca, equilibrium.saved_ca, 1e-4 * equilibrium.saved_ca);
  EXPECT_NEAR(kinetic.rows.back().si, 0.0, 1e-4);
}

TEST(BatchKinetics, AnAddedReactionIsSeenByTheRatesOfEitherIntegrator) {
  // Calcite dissolving in proportion to the hydrogen-ion activity, with hydrochloric acid
  // added in the same step: both integrators must rate the acidified water.
  const std::string acid_rate =
      "RATES\nCalcite\n-start\n"
      "10 moles = PARM(1) * ACT(\"H+\") / 1e-4 * (1 - SR(\"Calcite\")) * TIME\n"
      "20 SAVE moles\n-end\n";
  double ca[2] = {};
  for (bool stiff : {false, true}) {
    SCOPED_TRACE(stiff ? "stiff" : "Runge-Kutta");
    KineticRun run(std::string(kAcidWater) + acid_rate + calcite_kinetics(0.01, "2e4", stiff) +
                   "REACTION 1\n HCl 1\n 5 mmol\nSAVE solution 2\n");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NEAR(run.saved_na, 1e-3, 1e-12);
    EXPECT_NEAR(run.saved_ca, 0.01 - run.kinetics_m, 1e-9 * run.saved_ca);
    ca[stiff] = run.saved_ca;
  }
  // Without the acid the water would dissolve far less in the time.
  KineticRun plain(std::string(kAcidWater) + acid_rate + calcite_kinetics(0.01, "2e4", false) +
                   "SAVE solution 2\n");
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_GT(ca[0], 1.5 * plain.saved_ca);
  EXPECT_NEAR(ca[0], ca[1], 1e-9);
}

TEST(BatchKinetics, CalciumDissolvedOntoAnExchangerIsStillAllAccountedFor) {
  // Dissolving calcite pushes sodium off an exchanger: the calcium in the water and on the
  // exchanger together is what the reactant lost, by either integrator.
  double ca[2] = {};
  for (bool stiff : {false, true}) {
    SCOPED_TRACE(stiff ? "stiff" : "Runge-Kutta");
    KineticRun run(std::string(kAcidWater) + "EXCHANGE 1\n X 0.01\n -equilibrate 1\nEND\n" +
                   kCalciteRate + "USE solution 1\nUSE exchange 1\n" +
                   calcite_kinetics(0.01, "2e5 in 2 steps", stiff) +
                   "INCREMENTAL_REACTIONS true\nSAVE solution 2\nSAVE exchange 2\n");
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.failed, 0) << run.out;
    const double reacted = 0.01 - run.kinetics_m;
    EXPECT_GT(run.exchanger_ca, 100.0 * run.saved_ca);
    EXPECT_NEAR(run.saved_ca + run.exchanger_ca, reacted, 1e-9 * reacted);
    ca[stiff] = run.exchanger_ca;
  }
  EXPECT_NEAR(ca[0], ca[1], 1e-9);
}

TEST(BatchKinetics, CarbonOfDissolvedCalciteIsInTheWaterOrTheGas) {
  // A closed litre of gas at 0.01 atm CO2 over the water: the carbon of the water and the
  // gas together is what they held plus what the calcite brought, after steps that go on
  // from each other, by either integrator.
  const double gas_start = 0.01 * 1.0 / (0.0820597 * 298.15);
  for (bool stiff : {false, true}) {
    SCOPED_TRACE(stiff ? "stiff" : "Runge-Kutta");
    KineticRun run(std::string(kAcidWater) + "END\n" + kCalciteRate +
                   "USE solution 1\nGAS_PHASE 1\n -fixed_volume\n -volume 1\n CO2(g) 0.01\n" +
                   calcite_kinetics(0.01, "2e5 in 2 steps", stiff) +
                   "INCREMENTAL_REACTIONS true\nSAVE solution 2\nSAVE gas_phase 2\n");
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.failed, 0) << run.out;
    const double reacted = 0.01 - run.kinetics_m;
    ASSERT_GT(run.gas_co2, 0.0);
    EXPECT_NEAR(run.saved_ca, reacted, 1e-9 * reacted);
    EXPECT_NEAR(run.saved_c + run.gas_co2, 3e-3 + gas_start + reacted, 1e-6 * 3e-3);
  }
}

TEST(BatchKinetics, SavedReactantsCarryTheReactionIntoTheNextSimulation) {
  // Two simulations of 1e4 s, the second going on from the first's saved solution and
  // kinetics, end where one of 2e4 s ends.
  KineticRun halves(std::string(kAcidWater) + kCalciteRate + calcite_kinetics(0.01, "1e4", false) +
                    "SAVE solution 2\nEND\nUSE solution 2\nUSE kinetics 1\nSAVE solution 2\n");
  KineticRun whole(std::string(kAcidWater) + kCalciteRate + calcite_kinetics(0.01, "2e4", false) +
                   "SAVE solution 2\n");
  ASSERT_EQ(halves.status, 0) << halves.out;
  ASSERT_EQ(whole.status, 0) << whole.out;
  EXPECT_NEAR(halves.saved_ca, whole.saved_ca, 1e-9);
  EXPECT_NEAR(halves.kinetics_m, whole.kinetics_m, 1e-9);
}

TEST(BatchKinetics, KineticsBlockPrintsTheStepAndTheRateLines) {
  KineticRun run(std::string("INCREMENTAL_REACTIONS true\n") + kAcidWater + kCalciteRate +
                 calcite_kinetics(0.01, "1e4 2e4", false));
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.rows.size(), 3u);
  const char* const times[] = {"\tTime step: 10000 seconds  (Incremented time: 10000 seconds)\n\n",
                               "\tTime step: 20000 seconds  (Incremented time: 30000 seconds)\n\n"};
  std::size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string head = "Kinetics 1.\tCalcite by its saturation ratio\n\n" +
                             std::string(times[i]) +
                             "\tRate name       Delta Moles Total Moles   Reactant        "
                             "Coefficient\n\n";
    at = run.out.find(head, at);
    ASSERT_NE(at, std::string::npos) << run.out;
    at += head.size();
    // The step's delta is what the step dissolved; the total what is left.
    const Row& r = run.rows[static_cast<std::size_t>(i) + 1];
    const double delta = -(r.ca - run.rows[static_cast<std::size_t>(i)].ca);
    const std::string expected =
        korva::cformat("\t%-15s%12.3e%12.3e   %-15s%12g\n", "Calcite", delta, r.m, "Calcite", 1.0);
    EXPECT_EQ(run.out.substr(at, expected.size()), expected);
  }
  EXPECT_EQ(run.out.find("not built yet"), std::string::npos);
}

TEST(BatchKinetics, AFailedStageLeavesADumpUnderTheUsersNumbersThatRunsAgain) {
  // One iteration cannot equilibrate the dissolving calcite: every retry fails at a stage.
  KineticRun failed(std::string("SOLUTION 3\n units mmol/kgw\n pH 4.5\n C(4) 3\nEND\n") +
                    kCalciteRate + "KNOBS\n -iterations 1\nUSE solution 3\n" +
                    "KINETICS 4 dump case\nCalcite\n -m 0.01\n -parms 1e-8\n -steps 1e5\n");
  EXPECT_NE(failed.status, 0);
  const std::string dump = read_file("error.inp");
  EXPECT_NE(dump.find("KINETICS  4\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("SOLUTION 3\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("-2"), std::string::npos) << dump;
  KineticRun again(kCalciteRate + dump + "USE solution 3\nUSE kinetics 4\nSAVE solution 2\n");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_GT(again.saved_ca, 0.0);
}

}  // namespace
}  // namespace kaldera
