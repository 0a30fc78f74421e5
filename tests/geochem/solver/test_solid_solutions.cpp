// Solid solutions in the equilibrium solver on the shipped database: each component's
// mass action with its mole fraction and Guggenheim activity coefficient recomputed from
// the result, the closed-form ideal binary of two polymorphs, conservation of calcium,
// presence, the block and the saver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

constexpr double kLogKCalcite = -8.48;
constexpr double kLogKAragonite = -8.336;
const char* kTraceWater = "SOLUTION 1\n pH 7 charge\n Ca 1e-7\n C(4) 1e-7\n";

struct Mixed {
  dbtest::ReadEngine r;
  int status = 0;
  int converged = 0;

  explicit Mixed(const std::string& solid_solutions, const std::string& water = kTraceWater) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status != 0) return;
    status = r.load(water + "SOLID_SOLUTIONS 1\n" + solid_solutions + "END\n", 0);
    if (status != 0) return;
    status = run_guarded(e(), [&] { run_initial_solutions(e(), 0); });
    if (status != 0) return;
    e().settings.use.s_s_assemblage_in = 1;
    e().settings.use.n_s_s_assemblage_user = 1;
    // The calculation runs in a reaction state, which reads the step's selection.
    e().solver.step.selection = e().settings.use;
    solution* s = find_solution(e(), 1, nullptr, 0);
    status = run_guarded(e(), [&] { converged = speciate_solution_with_entities(e(), s); });
  }
  Engine& e() { return *r.e; }
  ModelState& model() { return r.e->solver.model; }
  double la(const char* name) {
    const auto it = model().species_index.find(lookup_species(e(), name));
    return model().arena.la()[it->second];
  }
  solid_solution& ss() { return find_s_s_assemblage(e(), 1, nullptr)->solid_solutions.at(0); }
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

// log10 of the Guggenheim activity coefficients of a binary at the mole fraction x2.
double log_gamma1(double a0, double a1, double x2) {
  return x2 * x2 * (a0 - a1 * (3.0 - 4.0 * x2)) / std::log(10.0);
}
double log_gamma2(double a0, double a1, double x2) {
  const double x1 = 1.0 - x2;
  return x1 * x1 * (a0 + a1 * (4.0 * x2 - 1.0)) / std::log(10.0);
}

TEST(SolidSolutions, IdealBinaryOfTwoPolymorphsHasTheClosedFormComposition) {
  Mixed c("CaCarb\n -comp Calcite 1e-3\n -comp Aragonite 1e-3\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  const solid_solution& s = c.ss();
  const double n1 = s.comps[0].moles, n2 = s.comps[1].moles;
  const double x1 = n1 / (n1 + n2);
  // a(Ca) a(CO3) = x1 Kc = x2 Ka, so x1 = Ka / (Kc + Ka).
  const double kc = std::pow(10.0, kLogKCalcite), ka = std::pow(10.0, kLogKAragonite);
  EXPECT_NEAR(x1, ka / (kc + ka), 1e-7);
  const double iap = c.la("Ca+2") + c.la("CO3-2");
  EXPECT_NEAR(iap, std::log10(kc * ka / (kc + ka)), 1e-7);
  // Calcium lost by the solid is found in the water.
  EXPECT_NEAR(c.total("Ca") - 1e-10 + n1 + n2, 2e-3, 1e-11);
  EXPECT_EQ(s.s_s_in, 1);
}

TEST(SolidSolutions, NonIdealComponentsMeetTheirMassActionWithGuggenheimCoefficients) {
  const double a0 = 1.2, a1 = 0.3;
  Mixed c("CaCarb\n -comp1 Calcite 2e-3\n -comp2 Aragonite 1e-3\n -gugg_nondimensional 1.2 0.3\n");
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  const solid_solution& s = c.ss();
  ASSERT_NEAR(s.a0, a0, 1e-12);
  ASSERT_NEAR(s.a1, a1, 1e-12);
  const double n1 = s.comps[0].moles, n2 = s.comps[1].moles;
  const double x2 = n2 / (n1 + n2);
  const double iap = c.la("Ca+2") + c.la("CO3-2");
  EXPECT_NEAR(iap, kLogKCalcite + std::log10(1.0 - x2) + log_gamma1(a0, a1, x2), 1e-7);
  EXPECT_NEAR(iap, kLogKAragonite + std::log10(x2) + log_gamma2(a0, a1, x2), 1e-7);
  EXPECT_NEAR(c.total("Ca") - 1e-10 + n1 + n2, 3e-3, 1e-11);
}

TEST(SolidSolutions, AbsentSolidSolutionFormsOnlyWhenSupersaturated) {
  // Undersaturated water: nothing precipitates.
  Mixed under("CaCarb\n -comp Calcite 0\n -comp Aragonite 0\n",
              "SOLUTION 1\n units mmol/kgw\n pH 7 charge\n Ca 0.01\n C(4) 0.01\n");
  ASSERT_EQ(under.converged, 1) << under.r.all_errors();
  EXPECT_EQ(under.ss().s_s_in, 0);
  EXPECT_LE(under.ss().comps[0].moles, 1e-20);
  // Supersaturated water: the solid solution appears and brings the water to equilibrium.
  Mixed over("CaCarb\n -comp Calcite 0\n -comp Aragonite 0\n",
             "SOLUTION 1\n units mmol/kgw\n pH 8 charge\n Ca 5\n C(4) 5\n");
  ASSERT_EQ(over.converged, 1) << over.r.all_errors();
  EXPECT_EQ(over.ss().s_s_in, 1);
  const double n = over.ss().comps[0].moles + over.ss().comps[1].moles;
  EXPECT_GT(n, 1e-4);
  EXPECT_NEAR(over.total("Ca") + n, 5e-3, 5e-11);
}

TEST(SolidSolutions, ParametersAreRecomputedOnlyBeyondAHundredthOfAKelvin) {
  const struct {
    const char* temp;
    double tk;
  } cases[] = {{"25.005", 298.15}, {"25.015", 298.165}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temp);
    Mixed m("CaCarb\n -comp Calcite 1e-3\n -comp Aragonite 1e-3\n",
            std::string("SOLUTION 1\n temp ") + c.temp + "\n pH 7 charge\n Ca 1e-7\n C(4) 1e-7\n");
    ASSERT_EQ(m.converged, 1) << m.r.all_errors();
    EXPECT_NEAR(m.ss().tk, c.tk, 1e-9);
  }
}

TEST(SolidSolutions, BlockAndSaverCarryTheComposition) {
  Mixed c("CaCarb\n -comp Calcite 1e-3\n -comp Aragonite 1e-3\n");
  ASSERT_EQ(c.converged, 1) << c.r.all_errors();
  const double n1 = c.ss().comps[0].moles;
  c.r.messages.clear();
  print_solid_solutions_block(c.e());
  const std::string out = c.output();
  EXPECT_NE(
      out.find("Solid solution                Component        Moles  Delta moles   Mole fract"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("CaCarb"), std::string::npos) << out;
  ASSERT_EQ(run_guarded(c.e(), [&] { save_solid_solution_results(c.e(), 2); }), 0);
  const s_s_assemblage* saved = find_s_s_assemblage(c.e(), 2, nullptr);
  ASSERT_NE(saved, nullptr);
  EXPECT_DOUBLE_EQ(saved->solid_solutions[0].comps[0].moles, n1);
  EXPECT_DOUBLE_EQ(saved->solid_solutions[0].comps[0].initial_moles, n1);
}

TEST(SolidSolutions, BinaryRootBracketsTheCompositionOrGivesZero) {
  // Ideal with kc = 2 kb and equal aqueous fractions: f = 0.5 - 0.75 xb, so xb = 2/3.
  EXPECT_NEAR(binary_solid_solution_root(0.0, 0.0, 2.0, 1.0, 0.5, 0.5), 2.0 / 3.0, 1e-7);
  // No sign change anywhere on the grid.
  EXPECT_EQ(binary_solid_solution_root(0.0, 0.0, 1.0, 1.0, 2.0, 2.0), 0.0);
}

}  // namespace
