// Pure phases in the equilibrium solver on the shipped database: textbook mineral
// equilibria, saturation indices recomputed from the activities with the database's own
// constants, conservation of every element between the phases and the water, the bounds
// of the constrained step, model reuse, finite against analytic derivatives, the block and
// the saver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/geochem/solver/jacobian_check.h"

using namespace kaldera;

namespace {

// A trace of each element keeps the phases' ions in the model, as the reaction step does
// by releasing a trace from the phase itself.
const char* kTraceWater = "SOLUTION 1\n pH 7 charge\n Ca 1e-7\n C(4) 1e-7\n S(6) 1e-7\n";

// The shipped database, an input with solution 1 and assemblage 1; the solution is
// speciated, then equilibrated with the assemblage in a reaction state.
struct Reacted {
  dbtest::ReadEngine r;
  int status = 0;
  int converged = 0;

  explicit Reacted(const std::string& phases, const std::string& solution = kTraceWater) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status != 0) return;
    status = r.load(solution + "EQUILIBRIUM_PHASES 1\n" + phases + "END\n", 0);
    if (status != 0) return;
    status = run_guarded(e(), [&] { run_initial_solutions(e(), 0); });
    if (status != 0) return;
    status = react();
  }
  int react() {
    e().settings.use.pp_assemblage_in = 1;
    e().settings.use.n_pp_assemblage_user = 1;
    // A reaction calculation reads the selection of its step.
    e().solver.step.selection = e().settings.use;
    solution* s = find_solution(e(), 1, nullptr, 0);
    return run_guarded(e(), [&] { converged = speciate_solution_with_entities(e(), s); });
  }
  Engine& e() { return *r.e; }
  ModelState& model() { return r.e->solver.model; }
  double la(const char* name) {
    const auto it = model().species_index.find(lookup_species(e(), name));
    return model().arena.la()[it->second];
  }
  int unknown_of(const char* phase_name) {
    for (int i = 0; i < model().count_unknowns; ++i) {
      const unknown* u = model().unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind == KIND_PURE_PHASE && *u->p->name == phase_name) return i;
    }
    return -1;
  }
  double moles(const char* phase_name) {
    return model().moles[static_cast<std::size_t>(unknown_of(phase_name))];
  }
  // Moles of an element in the water after the calculation.
  double total(const char* element) {
    return model()
        .master_total_primary[static_cast<std::size_t>(find_master(e(), element)->number)];
  }
  double molality(const char* element) { return total(element) / model().mass_water_aq; }
  std::string output() const {
    std::string out;
    for (const dbtest::Message& m : r.messages)
      if (m.type == msg_output) out += m.text;
    return out;
  }
};

// Saturation indices from the activities and the log K of the shipped database at 25 C.
double si_calcite(Reacted& c) {
  return c.la("Ca+2") + c.la("CO3-2") + 8.48;
}
double si_gypsum(Reacted& c) {
  return c.la("Ca+2") + c.la("SO4-2") + 2.0 * c.la("H2O") + 4.58;
}
double si_co2(Reacted& c) {
  return c.la("CO2") + 1.468;
}

constexpr double kTrace = 1e-10;  // moles of each element in the starting water

TEST(PurePhases, CalciteInPureWaterClosedSystem) {
  Reacted c("Calcite 0 10\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  EXPECT_NEAR(si_calcite(c), 0.0, 1e-6);
  // Closed system: every Ca and C in the water came from the calcite, one for one.
  const double dissolved = 10.0 - c.moles("Calcite");
  EXPECT_NEAR(c.total("Ca") - kTrace, dissolved, 1e-9 * dissolved);
  EXPECT_NEAR(c.total("C") - kTrace, dissolved, 1e-9 * dissolved);
  EXPECT_LT(std::fabs(c.model().charge_balance), 1e-10);
  // The textbook closed-system value is pH 9.9, Ca about 0.12 mM.
  EXPECT_NEAR(c.model().model_ph, 9.91, 0.02);
  EXPECT_GT(c.molality("Ca"), 0.1e-3);
  EXPECT_LT(c.molality("Ca"), 0.15e-3);
}

TEST(PurePhases, CalciteWithCarbonDioxideAtAFixedPressure) {
  Reacted c("Calcite 0 10\nCO2(g) -3.5 10\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  EXPECT_NEAR(si_calcite(c), 0.0, 1e-6);
  EXPECT_NEAR(si_co2(c), -3.5, 1e-6);
  // Calcium from calcite alone; carbon from both phases.
  const double calcite = 10.0 - c.moles("Calcite");
  const double co2 = 10.0 - c.moles("CO2(g)");
  EXPECT_NEAR(c.total("Ca") - kTrace, calcite, 1e-9 * calcite);
  EXPECT_NEAR(c.total("C") - kTrace, calcite + co2, 1e-8 * calcite);
  EXPECT_LT(std::fabs(c.model().charge_balance), 1e-10);
  // Near 8.3 in the textbooks (8.26 to 8.3 with the usual constants).
  EXPECT_NEAR(c.model().model_ph, 8.28, 0.03);
  EXPECT_NEAR(c.molality("Ca"), 0.5e-3, 0.05e-3);
}

TEST(PurePhases, GypsumInPureWaterReleasesItsWater) {
  Reacted c("Gypsum 0 10\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  EXPECT_NEAR(si_gypsum(c), 0.0, 1e-6);
  const double dissolved = 10.0 - c.moles("Gypsum");
  EXPECT_NEAR(c.total("Ca") - kTrace, dissolved, 1e-9 * dissolved);
  EXPECT_NEAR(c.total("S") - kTrace, dissolved, 1e-9 * dissolved);
  EXPECT_GT(c.molality("Ca"), 15e-3);
  EXPECT_LT(c.molality("Ca"), 16.5e-3);
  // Two waters per CaSO4 join the solution: 18.015 g per mole of each.
  const double added = c.model().mass_water_aq - 1.0;
  EXPECT_NEAR(added, 2.0 * dissolved * c.model().gfw_water, 1e-3 * added);
}

TEST(PurePhases, TargetSaturationIndexIsMet) {
  Reacted c("Calcite 0.7 10\n");
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  EXPECT_NEAR(si_calcite(c), 0.7, 1e-6);
}

TEST(PurePhases, ASmallAmountDissolvesCompletelyAndStaysUndersaturated) {
  Reacted c("Gypsum 0 0.001\nCalcite 0 1e-5\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  EXPECT_EQ(c.moles("Gypsum"), 0.0);
  EXPECT_EQ(c.moles("Calcite"), 0.0);
  EXPECT_LT(si_gypsum(c), -0.1);
  EXPECT_LT(si_calcite(c), -0.1);
  EXPECT_NEAR(c.total("S"), 0.001 + kTrace, 1e-12);
  EXPECT_NEAR(c.total("Ca"), 0.001 + 1e-5 + kTrace, 1e-12);
  // The block shows an empty Final column for an exhausted phase.
  c.r.messages.clear();
  print_phase_assemblage_block(c.e());
  const std::string block = c.output();
  const std::size_t at = block.find("Gypsum");
  ASSERT_NE(at, std::string::npos) << block;
  const std::string line = block.substr(at, block.find('\n', at) - at);
  const std::string amounts = " 1.000e-003" + std::string(13, ' ') + "-1.000e-003";
  EXPECT_NE(line.find(amounts), std::string::npos) << line;
}

TEST(PurePhases, DissolveOnlyPhaseNeverPrecipitates) {
  // A water supersaturated with gypsum: a plain gypsum phase precipitates, a dissolve-only
  // one keeps its amount.
  const std::string water =
      "SOLUTION 1\n units mmol/kgw\n pH 7 charge\n Ca 40\n S(6) 40\n C(4) 1e-7\n";
  Reacted plain("Gypsum 0 1\n", water);
  ASSERT_EQ(plain.converged, 1) << plain.r.all_errors();
  EXPECT_GT(plain.moles("Gypsum"), 1.0 + 1e-3);
  EXPECT_NEAR(si_gypsum(plain), 0.0, 1e-6);

  Reacted only("Gypsum 0 1 dissolve_only\n", water);
  ASSERT_EQ(only.status, 0) << only.r.all_errors();
  ASSERT_EQ(only.converged, 1) << only.r.all_errors();
  EXPECT_DOUBLE_EQ(only.moles("Gypsum"), 1.0);
  EXPECT_GT(si_gypsum(only), 0.1);
  EXPECT_NEAR(only.total("Ca"), 0.040, 1e-12);

  // Undersaturated, a dissolve-only phase dissolves to equilibrium as any other.
  Reacted calcite("Calcite 0 10 dissolve_only\n");
  ASSERT_EQ(calcite.converged, 1) << calcite.r.all_errors();
  EXPECT_NEAR(si_calcite(calcite), 0.0, 1e-6);
  EXPECT_LT(calcite.moles("Calcite"), 10.0);
}

TEST(PurePhases, PhaseWithAnAbsentElementStaysOutOfTheModel) {
  Reacted c("Calcite 0 10\nHalite 0 0\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  EXPECT_EQ(c.moles("Halite"), 0.0);
  EXPECT_NEAR(si_calcite(c), 0.0, 1e-6);
  c.r.messages.clear();
  print_phase_assemblage_block(c.e());
  const std::string absent = "Halite" + std::string(15, ' ') + "Element not present.";
  EXPECT_NE(c.output().find(absent), std::string::npos) << c.output();
}

TEST(PurePhases, ModelIsReusedUntilATargetChanges) {
  Reacted c("Calcite 0 10\nCO2(g) -3.5 10\n");
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  const double ph = c.model().model_ph;
  const double dissolved = 10.0 - c.moles("Calcite");
  ASSERT_EQ(c.react(), 0);
  EXPECT_EQ(c.converged, 1);
  EXPECT_EQ(c.model().model_unchanged, 1);
  EXPECT_NEAR(c.model().model_ph, ph, 1e-9);
  // New amounts keep the model; a new target SI rebuilds it.
  pp_assemblage* pp = find_pp_assemblage(c.e(), 1, nullptr);
  pp->pure_phases[0].moles = 5.0;
  ASSERT_EQ(c.react(), 0);
  EXPECT_EQ(c.model().model_unchanged, 1);
  EXPECT_NEAR(5.0 - c.moles("Calcite"), dissolved, 1e-9);
  pp->pure_phases[1].si = -2.0;
  ASSERT_EQ(c.react(), 0);
  EXPECT_EQ(c.converged, 1);
  EXPECT_EQ(c.model().model_unchanged, 0);
  EXPECT_NEAR(si_co2(c), -2.0, 1e-6);
}

TEST(PurePhases, FiniteDifferencesAgreeWithTheAnalyticJacobian) {
  Reacted c("Gypsum 0 10\nCalcite 0 10\n");
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  // The phase columns are differences of a phase step applied and taken back.
  kaldera_test::expect_jacobian_matches_differences(c.e(), 1e-6);
}

TEST(PurePhases, SavedAssemblageCarriesTheFinalMoles) {
  Reacted c("Calcite 0 10\nCO2(g) -3.5 10\n");
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  const double calcite = c.moles("Calcite");
  const double co2 = c.moles("CO2(g)");
  ASSERT_EQ(run_guarded(c.e(), [&] { save_pure_phase_results(c.e(), 3); }), 0);
  const pp_assemblage* saved = find_pp_assemblage(c.e(), 3, nullptr);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->pure_phases.size(), 2u);
  for (const pure_phase& p : saved->pure_phases) {
    EXPECT_EQ(p.delta, 0.0);
    EXPECT_DOUBLE_EQ(p.moles, *p.phase_ptr->name == "Calcite" ? calcite : co2);
  }
  EXPECT_NE(saved->description.find("Pure-phase assemblage after simulation"), std::string::npos);
  // Saved under its own number, the assemblage replaces itself and is reused.
  ASSERT_EQ(run_guarded(c.e(), [&] { save_pure_phase_results(c.e(), 1); }), 0);
  ASSERT_EQ(c.react(), 0);
  EXPECT_EQ(c.converged, 1);
  EXPECT_NEAR(c.moles("Calcite"), calcite, 1e-9);
}

TEST(PurePhases, BlockPrintsSaturationAndAmounts) {
  Reacted c("Calcite 0 10\n");
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  c.r.messages.clear();
  print_phase_assemblage_block(c.e());
  const std::string out = c.output();
  EXPECT_NE(out.find("Moles in assemblage\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SI log IAP  log KT"), std::string::npos) << out;
  const std::size_t at = out.find("Calcite ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find("   -8.48   -8.48   1.000e+001"), std::string::npos) << line;
}

}  // namespace
