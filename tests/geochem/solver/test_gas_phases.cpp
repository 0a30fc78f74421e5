// Gas phases in the equilibrium solver on the shipped database: Henry's law with the
// database's constants and the ideal gas law recomputed from the result, conservation of
// carbon between the water and the gas, the block, the saver and the initial gas-phase
// calculation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/services.h"
#include "platform/cformat.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/geochem/solver/jacobian_check.h"

using namespace kaldera;

namespace {

constexpr double kR = 0.0820597;     // litre atm per mole and kelvin
constexpr double kLogKCO2 = -1.468;  // CO2(g) = CO2 in the shipped database
const char* kCarbonated = "SOLUTION 1\n units mmol/kgw\n pH 5\n C(4) 150\n Na 10\n Cl 10\n";

// Solution 1 speciated, then equilibrated in a reaction state with gas phase 1.
struct Gassed {
  dbtest::ReadEngine r;
  int status = 0;
  int converged = 0;

  explicit Gassed(const std::string& gas, const std::string& water = kCarbonated,
                  double total_p = -1.0,
                  const std::string& database = dbtest::shipped_database_text()) {
    status = r.load(database + "END\n", 1);
    if (status != 0) return;
    status = r.load(water + "GAS_PHASE 1\n" + gas + "END\n", 0);
    if (status != 0) return;
    status = run_guarded(e(), [&] { run_initial_solutions(e(), 0); });
    if (status != 0) return;
    e().settings.use.gas_phase_in = 1;
    e().settings.use.n_gas_phase_user = 1;
    // The calculation runs in a reaction state, which reads the step's selection.
    e().solver.step.selection = e().settings.use;
    // A pressure the reader refuses, set as a saved record could carry it.
    if (total_p >= 0.0) find_gas_phase(e(), 1, nullptr)->total_p = total_p;
    solution* s = find_solution(e(), 1, nullptr, 0);
    status = run_guarded(e(), [&] { converged = speciate_solution_with_entities(e(), s); });
  }
  Engine& e() { return *r.e; }
  ModelState& model() { return r.e->solver.model; }
  double la(const char* name) {
    const auto it = model().species_index.find(lookup_species(e(), name));
    return model().arena.la()[it->second];
  }
  int slot(const char* phase_name) {
    return model().phase_index.at(find_phase(e(), phase_name, nullptr, 0));
  }
  double pressure(const char* p) { return model().arena.phase_p()[slot(p)]; }
  double gas_moles(const char* p) { return model().arena.phase_moles()[slot(p)]; }
  double total(const char* element) {
    return model()
        .master_total_primary[static_cast<std::size_t>(find_master(e(), element)->number)];
  }
  std::string output() const {
    std::string out;
    for (const dbtest::Message& m : r.messages)
      if (m.type == msg_output) out += m.text;
    return out;
  }
};

TEST(GasPhases, FixedPressureBubbleObeysHenryAndTheIdealGasLaw) {
  // 150 mM of carbonic acid at pH 5 holds more CO2 than 1 atm allows: a bubble forms.
  Gassed g("fixed_pressure\npressure 1.0\nCO2(g) 0\nH2S(g) 0\n");
  ASSERT_EQ(g.status, 0) << g.r.all_errors();
  ASSERT_EQ(g.converged, 1) << g.r.all_errors();
  ModelState& m = g.model();
  ASSERT_GE(m.gas_unknown, 0);
  EXPECT_EQ(m.gas_phase_present, 1);
  const double n_gas = m.moles[static_cast<std::size_t>(m.gas_unknown)];
  EXPECT_GT(n_gas, 1e-3);
  // Henry's law: log P = log a(CO2) - log K; the pressures sum to the total pressure.
  const double p = g.pressure("CO2(g)");
  EXPECT_NEAR(std::log10(p), g.la("CO2") - kLogKCO2, 1e-8);
  EXPECT_NEAR(p, 1.0, 1e-8);
  // H2S(g) has no sulfur to work with.
  EXPECT_EQ(g.gas_moles("H2S(g)"), 0.0);
  EXPECT_NEAR(g.gas_moles("CO2(g)"), n_gas, 1e-12);
  // Carbon leaves the water for the bubble and no carbon is lost.
  EXPECT_NEAR(g.total("C") + n_gas, 0.150, 1e-10);
  // The block: volume from the ideal gas law at the temperature of the water.
  g.r.messages.clear();
  ASSERT_EQ(run_guarded(g.e(), [&] { print_gas_phase_block(g.e()); }), 0);
  const std::string out = g.output();
  const double volume = n_gas * kR * m.tk / 1.0;
  EXPECT_NE(out.find("Total pressure:   1.0000   atmospheres"), std::string::npos) << out;
  EXPECT_NE(out.find(korva::cformat("    Gas volume: %10.2e liters", volume)), std::string::npos)
      << out;
  kaldera_test::expect_jacobian_matches_differences(g.e(), 1e-6);
}

TEST(GasPhases, BubbleFormsUnderThePitzerModelToo) {
  // A 2 molal brine holding 0.2 mol of carbonic acid at pH 6.3 boils off CO2 at 1 atm.
  Gassed g("fixed_pressure\npressure 1.0\nvolume 1.0\nCO2(g) 0.5\n",
           "SOLUTION 1\n units mol/kgw\n pH 6.3\n C(4) 0.2\n Na 2\n Cl 2\n", -1.0,
           dbtest::read_text_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera-pitzer.dat"));
  ASSERT_EQ(g.status, 0) << g.r.all_errors();
  ASSERT_EQ(g.converged, 1) << g.r.all_errors();
  EXPECT_EQ(g.model().gas_phase_present, 1);
  EXPECT_NEAR(g.pressure("CO2(g)"), 1.0, 1e-8);
  EXPECT_NEAR(g.la("CO2"), kLogKCO2, 1e-8);
  // The speciation adds no gas to the totals: the bubble's carbon comes from the water.
  EXPECT_GT(g.gas_moles("CO2(g)"), 1e-3);
  EXPECT_NEAR(g.total("C") + g.gas_moles("CO2(g)"), 0.2, 1e-10);
}

TEST(GasPhases, FixedPressureGasStaysAbsentWhenTheWaterIsUndersaturated) {
  Gassed g("fixed_pressure\npressure 1.0\nCO2(g) 0\n",
           "SOLUTION 1\n units mmol/kgw\n pH 7\n C(4) 1\n Na 1 charge\n");
  ASSERT_EQ(g.converged, 1) << g.r.all_errors();
  EXPECT_EQ(g.model().gas_phase_present, 0);
  EXPECT_LT(g.model().moles[static_cast<std::size_t>(g.model().gas_unknown)], 1e-20);
  EXPECT_NEAR(g.total("C"), 1e-3, 1e-12);
}

TEST(GasPhases, FixedPressureOfZeroHoldsNoGas) {
  // Given moles go into the water: no bubble can form under no pressure, and no division
  // by the pressure turns the amounts into infinities.
  Gassed g("fixed_pressure\npressure 1.0\nvolume 1.0\nCO2(g) 0.2\n", kCarbonated, 0.0);
  ASSERT_EQ(g.status, 0) << g.r.all_errors();
  ASSERT_EQ(g.converged, 1) << g.r.all_errors();
  EXPECT_EQ(g.model().gas_phase_present, 0);
  EXPECT_EQ(g.gas_moles("CO2(g)"), 0.0);
  EXPECT_TRUE(std::isfinite(g.pressure("CO2(g)")));
  g.r.messages.clear();
  ASSERT_EQ(run_guarded(g.e(), [&] { print_gas_phase_block(g.e()); }), 0);
  EXPECT_EQ(g.output(), "");
}

TEST(GasPhases, FixedVolumeConservesCarbonBetweenWaterAndGas) {
  Gassed g("fixed_volume\nvolume 2.0\nCO2(g) 0\n",
           "SOLUTION 1\n units mmol/kgw\n pH 5\n C(4) 20\n Na 1\n Cl 1\n");
  ASSERT_EQ(g.status, 0) << g.r.all_errors();
  ASSERT_EQ(g.converged, 1) << g.r.all_errors();
  ModelState& m = g.model();
  const double n = g.gas_moles("CO2(g)");
  const double p = g.pressure("CO2(g)");
  EXPECT_GT(n, 1e-4);
  EXPECT_NEAR(std::log10(p), g.la("CO2") - kLogKCO2, 1e-8);
  EXPECT_NEAR(p * 2.0, n * kR * m.tk, 1e-10);
  EXPECT_NEAR(g.total("C") + n, 0.020, 1e-10);
  EXPECT_NEAR(find_gas_phase(g.e(), 1, nullptr)->total_p, p, 1e-12);
  // A fixed-volume gas phase is never present for the solver's gas tests.
  EXPECT_EQ(m.gas_phase_present, 0);
  // Its moles follow the activities alone: the analytic rows match differences.
  kaldera_test::expect_jacobian_matches_differences(g.e(), 1e-6);
}

TEST(GasPhases, InitialGasPhaseTakesItsCompositionFromTheSolution) {
  dbtest::ReadEngine r;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  ASSERT_EQ(r.load("SOLUTION 1\n pH 7 charge\n C(4) 1 CO2(g) -2.0\n"
                   "GAS_PHASE 4-5\n fixed_volume\n volume 10\n CO2(g) 0\n equilibrate 1\nEND\n",
                   0),
            0)
      << r.all_errors();
  Engine& e = *r.e;
  ASSERT_EQ(run_guarded(e,
                        [&] {
                          run_initial_solutions(e, 0);
                          run_initial_gas_phases(e, 1);
                        }),
            0)
      << r.all_errors();
  for (int n : {4, 5}) {
    const gas_phase* g = find_gas_phase(e, n, nullptr);
    ASSERT_NE(g, nullptr) << n;
    EXPECT_EQ(g->new_definition, 0);
    ASSERT_EQ(g->components.size(), 1u);
    // The solution was fixed at log P -2: the gas holds P V / R T moles.
    EXPECT_NEAR(g->total_p, 0.01, 1e-6);
    EXPECT_NEAR(g->components[0].moles, 0.01 * 10.0 / (kR * 298.15), 1e-6);
  }
}

}  // namespace
