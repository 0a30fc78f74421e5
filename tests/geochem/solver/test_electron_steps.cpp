// The electron's Newton steps in a reaction step: a water whose redox state is poorly
// poised (ferrous iron, sulfate and carbonate, nothing to oxidise them) lowers its pe by
// one e-fold of the ferric species per plain Newton iteration; the lengthened electron
// moves reach the same equilibrium in fewer iterations, and leave a well-poised water
// where the plain steps take it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

const char* kGroundwater =
    "SOLUTION 1\n units mg/l\n temp 12\n pH 7.3\n pe 2.5\n Na 25\n K 3\n Ca 80\n Mg 12\n"
    " Cl 35\n S(6) 60 as SO4\n C(4) 280 as HCO3\n Fe(2) 0.8\n Si 6.5\n";
const char* kAddHalite = "REACTION 1\n NaCl 1\n 0.1 mmol\n";
const char* kCalciteExchanger =
    "EQUILIBRIUM_PHASES 1\n Calcite 0 1\nEXCHANGE 1\n NaX 0.004\n CaX2 0.006\n MgX2 0.002\n";

// What a reaction step leaves: its iterations, pH, pe, ionic strength, mass of water,
// the moles of every element in the water and of its ferric iron.
struct Outcome {
  int status = -1;
  int converged = 0;
  int iterations = 0;
  long long extensions = 0;
  double ph = 0.0, pe = 0.0, mu = 0.0, water = 0.0, ferric = 0.0;
  std::vector<double> totals;
  bool overflow_logged = false;
};

const char* const kElements[] = {"C", "Ca", "Cl", "Fe", "K", "Mg", "Na", "S", "Si"};

// Solution 1 of input speciated, then reacted once with the entities numbered 1 it defines.
Outcome react(const std::string& input, bool phases, int extend) {
  dbtest::ReadEngine r;
  Outcome out;
  Engine& e = *r.e;
  if (r.load(dbtest::shipped_database_text() + "END\n", 1) != 0 || r.load(input + "END\n", 0) != 0)
    return out;
  if (run_guarded(e, [&] { run_initial_solutions(e, 0); }) != 0) return out;
  e.settings.calculation_state = 5;
  e.settings.knobs.extend_electron_steps = extend;
  use_selection& u = e.solver.step.selection;
  u = use_selection{};
  u.solution_in = 1;
  u.n_solution_user = 1;
  u.irrev_in = 1;
  u.n_irrev_user = 1;
  u.pp_assemblage_in = u.exchange_in = phases ? 1 : 0;
  u.n_pp_assemblage_user = u.n_exchange_user = 1;
  e.settings.use = u;
  ModelState& m = e.solver.model;
  const long long before = m.electron_extensions;
  out.status = run_guarded(
      e, [&] { out.converged = equilibrate_cell_with_retries(e, -1, 0, 0, -1, 1.0); });
  out.iterations = m.iteration_count;
  out.extensions = m.electron_extensions - before;
  out.ph = m.model_ph;
  out.pe = m.model_pe;
  out.mu = m.ionic_strength;
  out.water = m.mass_water_aq;
  for (const char* name : kElements)
    out.totals.push_back(m.master_total_primary[static_cast<std::size_t>(
        find_master(e, name)->number)]);
  out.ferric = m.master_total[static_cast<std::size_t>(find_master(e, "Fe(3)")->number)];
  for (const dbtest::Message& message : r.messages)
    if (message.text.find("Overflow") != std::string::npos) out.overflow_logged = true;
  return out;
}

TEST(ElectronSteps, PoorlyPoisedWaterConvergesFasterToTheSameEquilibrium) {
  const struct {
    const char* name;
    std::string input;
    bool phases;
    bool poorly_poised;
  } cases[] = {
      {"ferrous groundwater", std::string(kGroundwater) + kAddHalite, false, true},
      {"with calcite and an exchanger",
       std::string(kGroundwater) + kAddHalite + kCalciteExchanger, true, true},
      // Ferric iron held by the couple: the pe stays near where the water defines it.
      {"ferrous and ferric iron",
       "SOLUTION 1\n units mmol/kgw\n pH 3.0\n pe 12\n Cl 3.1\n Fe(2) 0.5\n Fe(3) 0.5\n"
       "REACTION 1\n NaCl 1\n 0.1 mmol\n",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome plain = react(c.input, c.phases, 0);
    const Outcome lengthened = react(c.input, c.phases, 1);
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(lengthened.status, 0);
    ASSERT_EQ(plain.converged, 1);
    ASSERT_EQ(lengthened.converged, 1);
    EXPECT_EQ(plain.extensions, 0);
    // The moves tried and refused leave no trace in the log.
    EXPECT_FALSE(plain.overflow_logged);
    EXPECT_FALSE(lengthened.overflow_logged);
    if (c.poorly_poised) {
      EXPECT_GT(lengthened.extensions, 0);
      EXPECT_LE(lengthened.iterations, plain.iterations - 4);
      // Nothing in the water oxidises the iron: its ferric part is a trace, and the pe
      // falls well below the one the water was given.
      for (const Outcome* o : {&plain, &lengthened}) {
        EXPECT_LT(o->ferric, 1e-6 * o->totals[3]);
        EXPECT_LT(o->pe, 0.0);
      }
      // Within that the pe is held only loosely, by traces that the balances meet within
      // their tolerance whatever the path: the pe, and the iron beside the exchanger,
      // agree only to that.
      EXPECT_NEAR(lengthened.pe, plain.pe, 0.1);
    } else {
      EXPECT_NEAR(lengthened.pe, plain.pe, 1e-10 * std::fabs(plain.pe));
    }
    EXPECT_NEAR(lengthened.ph, plain.ph, 1e-10 * plain.ph);
    EXPECT_NEAR(lengthened.mu, plain.mu, 1e-10 * plain.mu);
    EXPECT_NEAR(lengthened.water, plain.water, 1e-12 * plain.water);
    ASSERT_EQ(lengthened.totals.size(), plain.totals.size());
    for (std::size_t k = 0; k < plain.totals.size(); ++k) {
      const double tolerance = c.poorly_poised && k == 3 ? 1e-8 : 1e-10;
      EXPECT_NEAR(lengthened.totals[k], plain.totals[k], tolerance * plain.totals[k] + 1e-30)
          << kElements[k];
    }
  }
}

}  // namespace
