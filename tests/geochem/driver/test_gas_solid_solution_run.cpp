// Gas phases, solid solutions and reaction temperatures in batch reactions through an input
// file on the shipped database: Henry's law and the ideal gas law recomputed from the
// selected output, every element conserved between the water and the gas, the gas block,
// SAVE of the reacted gas phase and solid solutions, the BASIC gas functions, the
// temperatures of REACTION_TEMPERATURE and the retrograde solubility of calcite.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "platform/cformat.h"
#include "tests/geochem/driver/batch_run.h"
#include "tests/support/case_files.h"

namespace kaldera {
namespace {

constexpr double kR = 0.0820597;  // litre atm per mole and kelvin
constexpr double kT = 298.15;
// log K at 25 C of the database's gases.
constexpr double kLogKCO2 = -1.468;
constexpr double kLogKN2 = -3.276;

using testing::Row;
using testing::rows_of;

struct GasRun {
  // Read before the engine is released.
  std::vector<gas_component> saved_gas;
  double saved_gas_moles = 0.0, saved_gas_volume = 0.0;
  std::vector<double> saved_ss_moles;
  testing::BatchRun run;
  const int& status = run.status;
  const int& failed = run.failed;
  const std::string& out = run.out;
  std::vector<Row> rows;

  explicit GasRun(const std::string& input)
      : run(input, {}, [this](Engine& x) {
          if (const gas_phase* g = find_gas_phase(x, 9, nullptr); g != nullptr) {
            saved_gas = g->components;
            saved_gas_moles = g->total_moles;
            saved_gas_volume = g->volume;
          }
          if (const s_s_assemblage* a = find_s_s_assemblage(x, 9, nullptr); a != nullptr)
            for (const solid_solution& s : a->solid_solutions)
              for (const solid_solution_component& c : s.comps) saved_ss_moles.push_back(c.moles);
        }) {
    rows = rows_of(korva::testing::read_file("sel.txt"));
  }
  // The run went through with n reaction steps.
  ::testing::AssertionResult stepped(std::size_t n) const {
    if (status != 0 || failed != 0) return ::testing::AssertionFailure() << out;
    if (steps().size() != n) return ::testing::AssertionFailure() << steps().size() << "\n" << out;
    return ::testing::AssertionSuccess();
  }
  // The rows of the reaction steps (the initial solutions come first).
  std::vector<Row> steps() const {
    std::vector<Row> v;
    for (const Row& r : rows)
      if (r.count("step") != 0 && r.at("step") > 0) v.push_back(r);
    return v;
  }
};

const char* kCarbonateWater =
    "SOLUTION 1\n units mmol/kgw\n pH 6.3\n C(4) 20\n Na 10\n Cl 10\nEND\n";

std::string gas_case(const char* kind, double volume, double p_co2, double p_n2) {
  return std::string(kCarbonateWater) + "USE solution 1\nGAS_PHASE 1\n -" + kind +
         "\n -pressure 1.0\n" +
         korva::cformat(" -volume %g\n CO2(g) %g\n N2(g) %g\n", volume, p_co2, p_n2) +
         "SAVE gas_phase 9\nSELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n"
         " -water true\n -gases CO2(g) N2(g)\n -activities CO2 N2\n -totals C N\n"
         "USER_PUNCH\n -headings gas_co2 sum_gas_n sys_gas sys_c sys_n gas_any_case gas_absent\n"
         " 10 PUNCH GAS(\"CO2(g)\"), SUM_GAS(\"N2\", \"N\"), SYS(\"gas\"), SYS(\"C\"), "
         "SYS(\"N\")\n 20 PUNCH GAS(\"co2(G)\"), GAS(\"Xyz(g)\")\nEND\n";
}

TEST(BatchGasPhase, FixedPressureObeysHenryAndTheIdealGasLawAndKeepsEveryElement) {
  GasRun run(gas_case("fixed_pressure", 1.0, 0.5, 0.5));
  ASSERT_TRUE(run.stepped(1));
  const std::vector<Row> steps = run.steps();
  const Row& r = steps[0];
  const double n_co2 = r.at("g_CO2(g)"), n_n2 = r.at("g_N2(g)"), n = r.at("total mol");
  EXPECT_NEAR(n, n_co2 + n_n2, 1e-12);
  EXPECT_NEAR(r.at("pressure"), 1.0, 1e-12);
  // Partial pressures are the gas fractions of 1 atm and follow Henry's law.
  EXPECT_NEAR(std::log10(n_co2 / n), r.at("la_CO2") - kLogKCO2, 1e-8);
  EXPECT_NEAR(std::log10(n_n2 / n), r.at("la_N2") - kLogKN2, 1e-8);
  EXPECT_NEAR(r.at("volume"), n * kR * kT / 1.0, 1e-10);
  // The gas was given as partial pressures in 1 L: carbon and nitrogen end in the water or
  // the gas, nothing is lost.
  const double co2_given = 0.5 * 1.0 / (kR * kT), n2_given = 0.5 * 1.0 / (kR * kT);
  const double water = r.at("mass_H2O");
  EXPECT_NEAR(r.at("C") * water + n_co2, 0.020 + co2_given, 1e-9);
  EXPECT_NEAR(r.at("N") * water + 2.0 * n_n2, 2.0 * n2_given, 1e-9);
  // Some carbon dissolved; the block prints the volume by the ideal gas law.
  EXPECT_LT(n_co2, co2_given);
  EXPECT_NE(run.out.find("Total pressure:   1.0000   atmospheres"), std::string::npos);
  EXPECT_NE(run.out.find(korva::cformat("    Gas volume: %10.2e liters", n * kR * kT)),
            std::string::npos)
      << run.out;
  // The BASIC functions read the same gas.
  EXPECT_NEAR(r.at("gas_co2"), n_co2, 1e-13);
  EXPECT_NEAR(r.at("sum_gas_n"), 2.0 * n_n2, 1e-13);
  EXPECT_NEAR(r.at("sys_gas"), n, 1e-13);
  EXPECT_NEAR(r.at("sys_c"), 0.020 + co2_given, 1e-9);
  EXPECT_NEAR(r.at("sys_n"), 2.0 * n2_given, 1e-9);
  EXPECT_EQ(r.at("gas_any_case"), r.at("gas_co2"));
  EXPECT_EQ(r.at("gas_absent"), 0.0);
  // SAVE stores the reacted gas, not the one given.
  ASSERT_EQ(run.saved_gas.size(), 2u);
  EXPECT_NEAR(run.saved_gas[0].moles, n_co2, 1e-14);
  EXPECT_NEAR(run.saved_gas[1].moles, n_n2, 1e-14);
  EXPECT_NEAR(run.saved_gas_moles, n, 1e-14);
  EXPECT_NEAR(run.saved_gas_volume, n * kR * kT, 1e-12);
  EXPECT_EQ(run.out.find("not built yet"), std::string::npos) << run.out;
}

// log K at T of a reaction given by log K and delta H (kJ) at 25 C, by van 't Hoff.
double van_t_hoff(double log_k, double delta_h, double tk) {
  return log_k - delta_h * (298.15 - tk) / (std::log(10.0) * 0.0083147 * tk * 298.15);
}

TEST(BatchGasPhase, WarmWaterUsesTheGasLogKAndTheGasLawAtItsTemperature) {
  GasRun run(std::string(kCarbonateWater) +
             "USE solution 1\nREACTION_TEMPERATURE 1\n 60\nGAS_PHASE 1\n -fixed_pressure\n"
             " -pressure 1.0\n -volume 1.0\n CO2(g) 0.5\n N2(g) 0.5\nSELECTED_OUTPUT\n"
             " -file sel.txt\n -high_precision true\n -gases CO2(g) N2(g)\n -activities CO2 N2\n"
             "END\n");
  ASSERT_TRUE(run.stepped(1));
  const Row r = run.steps()[0];  // steps() returns a copy
  const double tk = 333.15, n = r.at("total mol");
  EXPECT_NEAR(std::log10(r.at("g_CO2(g)") / n), r.at("la_CO2") - van_t_hoff(-1.468, -19.98, tk),
              1e-8);
  EXPECT_NEAR(std::log10(r.at("g_N2(g)") / n), r.at("la_N2") - van_t_hoff(-3.276, -10.54, tk),
              1e-8);
  EXPECT_NEAR(r.at("volume"), n * kR * tk, 1e-10);
}

TEST(BatchGasPhase, FixedVolumeKeepsEveryElementAndItsVolume) {
  GasRun run(gas_case("fixed_volume", 2.0, 0.1, 0.8));
  ASSERT_TRUE(run.stepped(1));
  const std::vector<Row> steps = run.steps();
  const Row& r = steps[0];
  const double n_co2 = r.at("g_CO2(g)"), n_n2 = r.at("g_N2(g)");
  // Each gas obeys P V = n R T in the fixed 2 L, its P by Henry's law; they sum to P.
  const double p_co2 = std::pow(10.0, r.at("la_CO2") - kLogKCO2);
  const double p_n2 = std::pow(10.0, r.at("la_N2") - kLogKN2);
  EXPECT_NEAR(p_co2 * 2.0 / (kR * kT), n_co2, 1e-8 * n_co2);
  EXPECT_NEAR(p_n2 * 2.0 / (kR * kT), n_n2, 1e-8 * n_n2);
  EXPECT_NEAR(r.at("pressure"), p_co2 + p_n2, 1e-8);
  EXPECT_NEAR(r.at("volume"), 2.0, 1e-10);
  const double water = r.at("mass_H2O");
  EXPECT_NEAR(r.at("C") * water + n_co2, 0.020 + 0.1 * 2.0 / (kR * kT), 1e-9);
  EXPECT_NEAR(r.at("N") * water + 2.0 * n_n2, 2.0 * 0.8 * 2.0 / (kR * kT), 1e-9);
  // The water at pH 6.3 holds more CO2 than 0.1 atm: the gas gains carbon.
  EXPECT_GT(n_co2, 0.1 * 2.0 / (kR * kT));
  ASSERT_EQ(run.saved_gas.size(), 2u);
  EXPECT_NEAR(run.saved_gas[0].moles, n_co2, 1e-14);
}

TEST(BatchGasPhase, IncrementalStepsStartFromTheGasOfTheStepBefore) {
  // Two steps adding 5 mmol of CO2 each to a fixed-pressure bubble: with incremental
  // reactions the second step's gas has grown from the first, and the carbon balances.
  GasRun run(std::string(kCarbonateWater) +
             "INCREMENTAL_REACTIONS true\nUSE solution 1\nGAS_PHASE 1\n -fixed_pressure\n"
             " -pressure 1.0\n -volume 1.0\n CO2(g) 0.5\n N2(g) 0.5\nREACTION 1\n CO2 1\n"
             " 5 mmol\n 5 mmol\nSELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n"
             " -water true\n -gases CO2(g) N2(g)\n -totals C\nEND\n");
  ASSERT_TRUE(run.stepped(2));
  const std::vector<Row> steps = run.steps();
  const double co2_given = 0.5 / (kR * kT);
  for (int i = 0; i < 2; ++i) {
    const Row& r = steps[static_cast<std::size_t>(i)];
    EXPECT_NEAR(r.at("C") * r.at("mass_H2O") + r.at("g_CO2(g)"),
                0.020 + co2_given + 0.005 * (i + 1), 1e-9)
        << i;
  }
  EXPECT_GT(steps[1].at("g_CO2(g)"), steps[0].at("g_CO2(g)"));
}

TEST(BatchGasPhase, PureCarbonDioxideAtOneAtmosphereEqualsThePhaseAtLogPZero) {
  // Calcite under a large bubble of CO2 at 1 atm, and calcite with CO2(g) held at log P 0
  // as a pure phase: two ways to the same water.
  GasRun run(
      "SOLUTION 1\n pH 7 charge\nEND\nUSE solution 1\nEQUILIBRIUM_PHASES 1\n Calcite 0 1\n"
      "GAS_PHASE 1\n -fixed_pressure\n -pressure 1.0\n -volume 10\n CO2(g) 1.0\n"
      "SELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n -totals Ca\nEND\n"
      "USE solution 1\nEQUILIBRIUM_PHASES 2\n Calcite 0 1\n CO2(g) 0 10\nEND\n");
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.failed, 0) << run.out;
  const std::vector<Row> steps = run.steps();
  ASSERT_EQ(steps.size(), 2u) << run.out;
  EXPECT_NEAR(steps[0].at("pH"), steps[1].at("pH"), 1e-8);
  EXPECT_NEAR(steps[0].at("Ca"), steps[1].at("Ca"), 1e-8 * steps[1].at("Ca"));
  // Calcite dissolves to about 9 mmol under 1 atm of CO2.
  EXPECT_NEAR(steps[0].at("Ca"), 9.3e-3, 0.3e-3);
}

TEST(BatchGasPhase, FailureDumpRunsTheGasCaseAgain) {
  const std::string gas =
      "GAS_PHASE 1\n -fixed_pressure\n -pressure 1.0\n -volume 1.0\n CO2(g) 0.5\n N2(g) 0.5\n"
      "SAVE gas_phase 9\n";
  GasRun direct(std::string(kCarbonateWater) + "USE solution 1\n" + gas + "END\n");
  ASSERT_EQ(direct.status, 0) << direct.out;
  ASSERT_EQ(direct.saved_gas.size(), 2u);
  // One iteration cannot converge: every retry fails and the case goes to the dump.
  GasRun failing(std::string(kCarbonateWater) + "KNOBS\n -iterations 1\nUSE solution 1\n" + gas +
                 "END\n");
  EXPECT_NE(failing.status, 0);
  const std::string dump = korva::testing::read_file("error.inp");
  ASSERT_NE(dump.find("GAS_PHASE  1\n\t-fixed_pressure\n"), std::string::npos) << dump;
  // Read back, the dump is the case as given: the same gas comes out.
  GasRun again(dump + "USE solution 1\nUSE gas_phase 1\nSAVE gas_phase 9\nEND\n");
  ASSERT_EQ(again.status, 0) << again.out;
  ASSERT_EQ(again.saved_gas.size(), 2u) << again.out;
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_NEAR(again.saved_gas[i].moles, direct.saved_gas[i].moles,
                1e-8 * direct.saved_gas[i].moles)
        << i;
}

TEST(BatchGasPhase, InitialFixedVolumeGasWritesItsRow) {
  GasRun run(
      "SOLUTION 1\n pH 7 charge\n C(4) 1 CO2(g) -2.0\nEND\nGAS_PHASE 4\n -fixed_volume\n"
      " -volume 10\n CO2(g) 0\n -equilibrate 1\nSELECTED_OUTPUT\n -file sel.txt\n"
      " -high_precision true\n -gases CO2(g)\nEND\n");
  ASSERT_EQ(run.status, 0) << run.out;
  // The gas phase's row: the gas at log P -2 in 10 L.
  ASSERT_EQ(run.rows.size(), 1u) << run.out;
  EXPECT_NEAR(run.rows[0].at("g_CO2(g)"), 0.01 * 10.0 / (kR * kT), 1e-9);
}

TEST(BatchGasPhase, ZeroFixedPressureIsAnInputError) {
  GasRun run(std::string(kCarbonateWater) +
             "USE solution 1\nGAS_PHASE 1\n -fixed_pressure\n -pressure 0\n CO2(g) 0\nEND\n");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("Total pressure of a fixed-pressure gas phase must be above 0 atm."),
            std::string::npos)
      << run.out;
}

// A double-layer hydrous ferric oxide surface, not equilibrated beforehand: its layer takes
// what it holds from the water of the step.
std::string feox_surface(const char* layer) {
  return std::string("SURFACE 1\n Feox_wOH 1e-3 600 1\n Feox_sOH 2.5e-5\n") + layer + "END\n";
}

const char* kSurfacePunch =
    "SELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n -water true\n"
    " -ionic_strength true\n -totals C Na\n -gases CO2(g)\n -saturation_indices CO2(g)\n"
    " -activities CO2\n -molalities Feox_wOH2+ Feox_wO- Feox_wOH Feox_sOH2+ Feox_sO- Feox_sOH\n"
    "USER_PUNCH\n -headings sites_w psi charge sys_c sys_na\n"
    " 10 PUNCH SYS(\"Feox_w\"), EDL(\"psi\", \"Feox\"), EDL(\"charge\", \"Feox\")\n"
    " 20 PUNCH SYS(\"C\"), SYS(\"Na\")\n";

struct SurfaceGasCase {
  const char* name;
  const char* layer;  // the surface's diffuse-layer option, if any
  const char* gas;
  double gas_moles;  // CO2 given to the gas phase
};

class SurfaceWithGas : public ::testing::TestWithParam<SurfaceGasCase> {};

// A surface and a gas phase in one model: carbon and sodium are kept between the water and
// the gas, Henry's law holds, the sites are kept, the charge follows the Gouy-Chapman
// relation, and CO2(g) held as a pure phase at the gas's partial pressure gives the same water
// and the same surface.
TEST_P(SurfaceWithGas, KeepsEveryElementAndMatchesCo2AsAPurePhase) {
  const SurfaceGasCase& c = GetParam();
  GasRun gas(std::string(kCarbonateWater) + feox_surface(c.layer) +
             "USE solution 1\nUSE surface 1\n" + c.gas + kSurfacePunch + "END\n");
  ASSERT_TRUE(gas.stepped(1));
  const Row r = gas.steps()[0];
  const double w = r.at("mass_H2O");
  // Within the solver's tolerance on the mass balances.
  EXPECT_NEAR(r.at("sys_c"), 0.020 + c.gas_moles, 1e-8 * 0.06);
  EXPECT_NEAR(r.at("sys_na"), 0.010, 1e-8 * 0.010);
  if (*c.layer == '\0') {
    EXPECT_NEAR(r.at("C") * w + r.at("g_CO2(g)"), 0.020 + c.gas_moles, 1e-8 * 0.06);
    EXPECT_NEAR(r.at("Na") * w, 0.010, 1e-8 * 0.010);
  }
  const double log_p = r.at("si_CO2(g)");
  EXPECT_NEAR(r.at("la_CO2") - log_p, kLogKCO2, 1e-8);
  EXPECT_NEAR(r.at("sites_w"), 1e-3, 1e-11);
  const double weak = (r.at("m_Feox_wOH2+") + r.at("m_Feox_wO-") + r.at("m_Feox_wOH")) * w;
  EXPECT_NEAR(weak, 1e-3, 1e-11);
  // The sites' charge against the double layer's: sigma = 0.1174 sqrt(I) sinh(F psi / 2RT)
  // in C/m2 at 25 C; 600 m2 of surface.
  const double charge =
      (r.at("m_Feox_wOH2+") - r.at("m_Feox_wO-") + r.at("m_Feox_sOH2+") - r.at("m_Feox_sO-")) * w;
  EXPECT_NEAR(r.at("charge"), charge, 1e-9 * std::fabs(charge));
  if (*c.layer == '\0') {
    const double sigma = charge * 96485.0 / 600.0;
    const double grahame =
        0.1174 * std::sqrt(r.at("mu")) * std::sinh(r.at("psi") * 96485.0 / (2 * 8.3145 * kT));
    EXPECT_NEAR(sigma, grahame, 5e-3 * std::fabs(sigma));
  }

  GasRun pure(
      std::string(kCarbonateWater) + feox_surface(c.layer) + "USE solution 1\nUSE surface 1\n" +
      korva::cformat("EQUILIBRIUM_PHASES 1\n CO2(g) %.17g 10\n", log_p) + kSurfacePunch + "END\n");
  ASSERT_TRUE(pure.stepped(1));
  const Row q = pure.steps()[0];
  for (const char* h : {"pH", "C", "la_CO2", "mu", "psi", "m_Feox_wOH2+", "m_Feox_wO-",
                        "m_Feox_wOH", "m_Feox_sOH2+", "m_Feox_sO-", "m_Feox_sOH"})
    EXPECT_NEAR(q.at(h), r.at(h), 1e-8 * std::fabs(r.at(h))) << h;
}

INSTANTIATE_TEST_SUITE_P(
    GasPhases, SurfaceWithGas,
    ::testing::Values(
        // 1 atm of CO2 in 1 L holds P V / R T moles.
        SurfaceGasCase{"FixedPressure", "",
                       "GAS_PHASE 1\n -fixed_pressure\n -pressure 1.0\n -volume 1.0\n CO2(g) 1.0\n",
                       1.0 / (kR * kT)},
        SurfaceGasCase{"FixedVolume", "",
                       "GAS_PHASE 1\n -fixed_volume\n -volume 1.0\n CO2(g) 0.3\n", 0.3 / (kR * kT)},
        SurfaceGasCase{"DonnanLayer", " -donnan\n",
                       "GAS_PHASE 1\n -fixed_pressure\n -pressure 1.0\n -volume 1.0\n CO2(g) 1.0\n",
                       1.0 / (kR * kT)},
        SurfaceGasCase{"IntegratedLayer", " -diffuse_layer\n",
                       "GAS_PHASE 1\n -fixed_pressure\n -pressure 1.0\n -volume 1.0\n CO2(g) 1.0\n",
                       1.0 / (kR * kT)}),
    [](const ::testing::TestParamInfo<SurfaceGasCase>& i) { return std::string(i.param.name); });

// The second step reuses the model of the first, surface and gas unknowns refreshed: it
// comes out as a model built anew for the same added base.
TEST(BatchGasPhase, WithASurfaceReusesItsModelAsABuildAnew) {
  const std::string start = std::string(kCarbonateWater) + feox_surface("") +
                            "USE solution 1\nUSE surface 1\n"
                            "GAS_PHASE 1\n -fixed_volume\n -volume 1.0\n CO2(g) 0.3\n";
  GasRun two(start + "REACTION 1\n NaOH 1\n 2 mmol in 2 steps\n" + kSurfacePunch + "END\n");
  ASSERT_TRUE(two.stepped(2));
  GasRun one(start + "REACTION 1\n NaOH 1\n 2 mmol\n" + kSurfacePunch + "END\n");
  ASSERT_TRUE(one.stepped(1));
  const Row a = two.steps()[1], b = one.steps()[0];
  EXPECT_GT(a.at("pH"), two.steps()[0].at("pH"));
  EXPECT_NEAR(a.at("sys_na"), 0.012, 1e-8 * 0.012);
  for (const char* h :
       {"pH", "C", "g_CO2(g)", "mu", "psi", "charge", "m_Feox_wOH2+", "m_Feox_wO-", "m_Feox_sO-"})
    EXPECT_NEAR(a.at(h), b.at(h), 1e-8 * std::fabs(b.at(h))) << h;
}

// A surface and a solid solution in one step: the calcium leaves the water for the solid and
// the sites, and the system keeps it; the ideal binary still splits it as its log Ks do.
TEST(BatchSolidSolution, WithASurfaceKeepsItsCalcium) {
  // The double layer alone, then with a Donnan or an integrated diffuse layer, which holds
  // calcium of its own.
  for (const char* layer : {"", " -donnan\n", " -diffuse_layer\n"}) {
    SCOPED_TRACE(*layer == '\0' ? "double layer" : layer);
    GasRun run(std::string("SOLUTION 1\n units mmol/kgw\n pH 8 charge\n Ca 2\n C(4) 4\n Na 1\n"
                           " Cl 1\nEND\n") +
               feox_surface(layer) +
               "USE solution 1\nUSE surface 1\n"
               "SOLID_SOLUTIONS 1\n CaCarb\n  -comp Calcite 1e-3\n  -comp Aragonite 1e-3\n"
               "SELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n -water true\n"
               " -totals Ca\n -solid_solutions Calcite Aragonite\nUSER_PUNCH\n"
               " -headings surf_ca layer_ca sys_ca\n"
               " 10 PUNCH SURF(\"Ca\", \"Feox\"), EDL(\"Ca\", \"Feox\"), SYS(\"Ca\")\nEND\n");
    ASSERT_TRUE(run.stepped(1));
    const Row r = run.steps()[0];
    const double n1 = r.at("s_Calcite"), n2 = r.at("s_Aragonite"), surf = r.at("surf_ca");
    EXPECT_GT(surf, 1e-6);
    const double water = r.at("Ca") * r.at("mass_H2O");
    EXPECT_NEAR(water + r.at("layer_ca") + n1 + n2 + surf, 0.004, 1e-8 * 0.004);
    EXPECT_NEAR(r.at("sys_ca"), 0.004, 1e-8 * 0.004);
    const double kc = std::pow(10.0, -8.48), ka = std::pow(10.0, -8.336);
    EXPECT_NEAR(n1 / (n1 + n2), ka / (kc + ka), 1e-7);
  }
}

TEST(BatchSolidSolution, IdealPolymorphsShareTheirCalciumAndSaveTheReactedAmounts) {
  GasRun run(
      "SOLUTION 1\n units mmol/kgw\n pH 8 charge\n Ca 2\n C(4) 4\nEND\nUSE solution 1\n"
      "SOLID_SOLUTIONS 1\n CaCarb\n  -comp Calcite 1e-3\n  -comp Aragonite 1e-3\n"
      "SAVE solid_solutions 9\nSELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n"
      " -water true\n -totals Ca\n -solid_solutions Calcite Aragonite\nEND\n");
  ASSERT_TRUE(run.stepped(1));
  const std::vector<Row> steps = run.steps();
  const Row& r = steps[0];
  const double n1 = r.at("s_Calcite"), n2 = r.at("s_Aragonite");
  // Ideal mixing of two phases of one formula: x1 Kc = x2 Ka.
  const double kc = std::pow(10.0, -8.48), ka = std::pow(10.0, -8.336);
  EXPECT_NEAR(n1 / (n1 + n2), ka / (kc + ka), 1e-7);
  EXPECT_NEAR(r.at("Ca") * r.at("mass_H2O") + n1 + n2, 0.002 + 0.002, 1e-10);
  // The water was supersaturated: the solid grew, and SAVE keeps what it grew to.
  EXPECT_GT(n1 + n2, 0.002);
  ASSERT_EQ(run.saved_ss_moles.size(), 2u);
  EXPECT_NEAR(run.saved_ss_moles[0], n1, 1e-14);
  EXPECT_NEAR(run.saved_ss_moles[1], n2, 1e-14);
}

// log K of calcite at T from the database's log K and delta H, by hand.
double calcite_log_k(double tk) {
  return van_t_hoff(-8.48, -9.61, tk);
}

TEST(BatchReactionTemperature, CalciteFollowsTheLogKOfItsDataAndDissolvesLessWhenWarmer) {
  GasRun run(
      "SOLUTION 1\n units mmol/kgw\n pH 7 charge\n Ca 1\n C(4) 2\nEND\nUSE solution 1\n"
      "EQUILIBRIUM_PHASES 1\n Calcite 0 10\n CO2(g) -2.0 10\nREACTION_TEMPERATURE 1\n 5 25 60\n"
      "SELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n -temperature true\n"
      " -activities Ca+2 CO3-2\n -totals Ca\nEND\n");
  ASSERT_TRUE(run.stepped(3));
  const std::vector<Row> steps = run.steps();
  const double tc[] = {5.0, 25.0, 60.0};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(tc[i]);
    const Row& r = steps[i];
    EXPECT_NEAR(r.at("temp"), tc[i], 1e-12);
    // At saturation the ion activity product is the log K at the step's temperature.
    EXPECT_NEAR(r.at("la_Ca+2") + r.at("la_CO3-2"), calcite_log_k(tc[i] + 273.15), 1e-8);
    if (i > 0) {
      EXPECT_LT(r.at("Ca"), steps[i - 1].at("Ca"));
    }
  }
  // Dissolution gives off heat: the log K falls with temperature.
  EXPECT_GT(calcite_log_k(278.15), calcite_log_k(333.15));
}

// The database's analytical expression of the ion product of water, by hand.
double log_kw(double tk) {
  return -283.971 - 0.05069842 * tk + 13323.0 / tk + 102.24447 * std::log10(tk) -
         1119669.0 / (tk * tk);
}

TEST(BatchReactionTemperature, AStepLessThanATwentiethOfADegreeAwayKeepsTheLogK) {
  // The model is reused at each step: 25.03 C is within 0.05 degrees of 25 and keeps the
  // log K of 25 C; 25.1 C is not and takes its own.
  GasRun run(
      "SOLUTION 1\nEND\nUSE solution 1\nREACTION_TEMPERATURE 1\n 25 25.03 25.1\n"
      "SELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n -temperature true\n"
      " -activities H+ OH- H2O\nEND\n");
  ASSERT_TRUE(run.stepped(3));
  const std::vector<Row> steps = run.steps();
  const double kw_of[] = {log_kw(298.15), log_kw(298.15), log_kw(298.25)};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(steps[i].at("la_H+") + steps[i].at("la_OH-") - steps[i].at("la_H2O"), kw_of[i],
                1e-10)
        << i;
  // The difference the reuse makes is far above the tolerance.
  EXPECT_GT(std::fabs(log_kw(298.18) - log_kw(298.15)), 1e-4);
}

TEST(BatchReactionTemperature, ListsAndEqualIncrementsGiveTheStepTemperatures) {
  struct Case {
    const char* name;
    const char* line;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"list", " 10 20 35\n", {10.0, 20.0, 35.0}},
      {"increments",
       " 15 25 in 10 steps\n",
       {15.0, 15.0 + 10.0 / 9, 15.0 + 20.0 / 9, 15.0 + 30.0 / 9, 15.0 + 40.0 / 9, 15.0 + 50.0 / 9,
        15.0 + 60.0 / 9, 15.0 + 70.0 / 9, 15.0 + 80.0 / 9, 25.0}},
      {"one increment", " 30 40 in 1 step\n", {30.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GasRun run(std::string("SOLUTION 1\nEND\nUSE solution 1\nREACTION_TEMPERATURE 1\n") + c.line +
               "SELECTED_OUTPUT\n -file sel.txt\n -high_precision true\n -temperature true\n"
               "END\n");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<Row> steps = run.steps();
    ASSERT_EQ(steps.size(), c.expected.size()) << run.out;
    for (std::size_t i = 0; i < steps.size(); ++i)
      EXPECT_NEAR(steps[i].at("temp"), c.expected[i], 1e-10) << i;
  }
}

}  // namespace
}  // namespace kaldera
