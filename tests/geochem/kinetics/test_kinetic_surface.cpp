// A surface sized by a kinetic reactant, through the reaction of a cell over a time step:
// as the reactant dissolves at a constant rate, the sites shrink with its moles and the
// charged surface's amount is the reactant's moles.
#include <gtest/gtest.h>

#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/kinetics/kinetics_step.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/surface_model.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

double element_total(const elt_list_vector& list, const char* name) {
  double t = 0.0;
  for (const elt_list& x : list) {
    if (x.elt == nullptr) break;
    if (*x.elt->name == name) t += x.coef;
  }
  return t;
}

TEST(SurfaceRelatedToAKineticReactant, SitesFollowTheReactantsMoles) {
  dbtest::ReadEngine r;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0) << r.all_errors();
  // 1e-7 mol/s of calcium hydroxide for 1000 s: 0.1 of the 10 mmol dissolve.
  ASSERT_EQ(r.load("SOLUTION 1\n pH 7 charge\n Na 1\n Cl 1\n"
                   "RATES\nDissolver\n-start\n10 SAVE PARM(1) * TIME\n-end\n"
                   "KINETICS 1\nDissolver\n -formula Ca(OH)2\n -m 0.01\n -parms 1e-7\n"
                   "SURFACE 1\n Feox_wOH Dissolver kinetics 0.1 5000\n -equilibrate 1\nEND\n",
                   0),
            0)
      << r.all_errors();
  Engine& e = *r.e;
  ASSERT_EQ(run_guarded(e,
                        [&] {
                          run_initial_solutions(e, 0);
                          run_initial_surfaces(e, 0);
                        }),
            0)
      << r.all_errors();
  EXPECT_NEAR(element_total(find_surface(e, 1, nullptr)->components.at(0).totals, "Feox_w"), 1e-3,
              1e-11);
  install_cell_equilibration(e);
  e.settings.calculation_state = 9;
  ASSERT_EQ(run_guarded(e, [&] { react_cell_over_step(e, 1, 1000.0, 0, 1.0); }), 0)
      << r.all_errors();
  const kinetic_reactant& k = find_kinetics(e, 1, nullptr)->reactants.at(0);
  EXPECT_NEAR(k.m, 0.0099, 1e-9);
  const surface* s = find_surface(e, 1, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(element_total(s->components.at(0).totals, "Feox_w"), 0.1 * k.m, 1e-9);
  EXPECT_NEAR(s->charge.at(0).grams, k.m, 1e-9);
}

}  // namespace
