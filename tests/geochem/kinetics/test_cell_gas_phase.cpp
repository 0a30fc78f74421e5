// A coupled cell with a gas phase: the reaction of the cell saves the reacted gas under the
// cell's number, and the next reaction starts from it, so carbon and nitrogen are neither
// lost nor counted twice between the water and the gas.
#include <gtest/gtest.h>

#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/kinetics/kinetics_step.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "tests/geochem/input/test_database_support.h"

namespace kaldera {
namespace {

constexpr double kR = 0.0820597;  // litre atm per mole and kelvin

double solution_total(Engine& e, int n, const std::string& element) {
  double t = 0.0;
  for (const concentration_entry& c : find_solution(e, n, nullptr, 0)->totals)
    if (c.description != nullptr &&
        (*c.description == element || c.description->rfind(element + "(", 0) == 0))
      t += c.moles;
  return t;
}

TEST(CellGasPhase, ReactedGasIsSavedAndTheNextStepStartsFromIt) {
  dbtest::ReadEngine r;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0) << r.all_errors();
  ASSERT_EQ(r.load("SOLUTION 1\n units mmol/kgw\n pH 6.3\n C(4) 20\n Na 10\n Cl 10\n"
                   "GAS_PHASE 1\n -fixed_pressure\n -pressure 1\n -volume 1\n CO2(g) 0.5\n"
                   " N2(g) 0.5\nEND\n",
                   0),
            0)
      << r.all_errors();
  Engine& e = *r.e;
  ASSERT_EQ(run_guarded(e, [&] { run_initial_solutions(e, 0); }), 0) << r.all_errors();
  install_cell_equilibration(e);
  e.settings.calculation_state = 9;
  const double given = 0.5 / (kR * 298.15);
  double co2_first = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // The coupling saves each reacted cell after its pass.
    ASSERT_EQ(run_guarded(e,
                          [&] {
                            react_cell_over_step(e, 1, 0.0, 0, 1.0);
                            save_simulation_results(e);
                          }),
              0)
        << r.all_errors();
    const gas_phase* g = find_gas_phase(e, 1, nullptr);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->components.size(), 2u);
    const double co2 = g->components[0].moles, n2 = g->components[1].moles;
    EXPECT_LT(co2, given);
    EXPECT_NEAR(solution_total(e, 1, "C") + co2, 0.020 + given, 1e-10);
    EXPECT_NEAR(solution_total(e, 1, "N") + 2.0 * n2, 2.0 * given, 1e-10);
    // A cell already at equilibrium stays there.
    if (pass == 1) {
      EXPECT_NEAR(co2, co2_first, 1e-10);
    }
    co2_first = co2;
  }
}

}  // namespace
}  // namespace kaldera
