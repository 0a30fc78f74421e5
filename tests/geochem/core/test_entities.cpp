// Entity records as they are created.
#include <gtest/gtest.h>

#include <memory>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entities.h"
#include "geochem/core/messages.h"

using namespace kaldera;

namespace {

// New records take interned names and the default redox couple from the engine, so it is
// initialised before each test; a stop on the way fails the assertion and skips the body.
class EntitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_guarded(*e, [&] { initialize_engine(*e); }), 0);
  }
  std::unique_ptr<Engine> e = std::make_unique<Engine>();
};

TEST_F(EntitiesTest, FreshSolution) {
  auto s = new_solution(*e);
  EXPECT_EQ(s->new_definition, 1);
  EXPECT_EQ(s->user_number, -1);
  EXPECT_EQ(s->user_number_end, -1);
  // Nothing physical is preset: even temperature, pH and water mass stay zero until something
  // fills them in.
  for (double v : {s->tc, s->ph, s->pe, s->mu, s->ah2o, s->density, s->total_h, s->total_o, s->cb,
                   s->mass_water, s->total_alkalinity}) {
    EXPECT_EQ(v, 0.0);
  }
  EXPECT_EQ(s->units, nullptr);
  // The single entry without a description marks the end of the list, so a solution with no totals
  // has size 1, not 0.
  ASSERT_EQ(s->totals.size(), 1u);
  EXPECT_EQ(s->totals[0].description, nullptr);
  EXPECT_TRUE(s->master_activities.empty());
  EXPECT_TRUE(s->species_gammas.empty());
  EXPECT_EQ(s->count_isotopes, 0);
  // One couple "pe" and the end entry; without an e- species one is created.
  ASSERT_EQ(s->redox_list.size(), 2u);
  ASSERT_NE(s->redox_list[0].name, nullptr);
  EXPECT_EQ(*s->redox_list[0].name, "pe");
  EXPECT_EQ(s->redox_list[0].name, e->entities.default_pe);
  EXPECT_EQ(s->redox_list[1].name, nullptr);
  ASSERT_NE(s->redox_list[0].rxn, nullptr);
  // An index into redox_list, here that of the pe couple.
  EXPECT_EQ(s->default_redox, 0);
  EXPECT_NE(lookup_species(*e, "e-"), nullptr);
}

TEST_F(EntitiesTest, InitialisersSetTheirDefaults) {
  surface s;
  // Type and components are filled beforehand to show that the initialiser overwrites a used
  // record and does not count on a fresh one.
  s.type = 3;
  s.components.resize(2);
  ASSERT_EQ(init_surface(*e, &s, 4, 6, "hfo"), 1);
  EXPECT_EQ(s.user_number, 4);
  EXPECT_EQ(s.user_number_end, 6);
  EXPECT_EQ(s.description, "hfo");
  EXPECT_EQ(s.type, 2);
  EXPECT_EQ(s.dl_type, 0);
  EXPECT_DOUBLE_EQ(s.thickness, 1e-8);
  EXPECT_DOUBLE_EQ(s.ddl_viscosity, 1.0);
  EXPECT_DOUBLE_EQ(s.ddl_limit, 0.8);
  // The starting n_solution depends on the kind: -999 for a surface, but 0 for a gas phase and an
  // exchange, so one test for it cannot serve them all.
  EXPECT_EQ(s.n_solution, -999);
  EXPECT_EQ(s.new_definition, 1);
  EXPECT_TRUE(s.components.empty());

  gas_phase g;
  ASSERT_EQ(init_gas_phase(*e, &g, 1, 1, ""), 1);
  EXPECT_DOUBLE_EQ(g.total_p, 1.0);
  EXPECT_DOUBLE_EQ(g.volume, 1.0);
  // In kelvin, which is 25 degrees Celsius.
  EXPECT_DOUBLE_EQ(g.temperature, 298.15);
  EXPECT_EQ(g.type, 1);
  EXPECT_EQ(g.n_solution, 0);

  kinetics k;
  ASSERT_EQ(init_kinetics(*e, &k, 1, 1, ""), 1);
  EXPECT_DOUBLE_EQ(k.step_divide, 1.0);
  EXPECT_EQ(k.runge_kutta, 3);
  EXPECT_EQ(k.bad_step_max, 500);
  EXPECT_EQ(k.cvode, 0);
  EXPECT_EQ(k.cvode_order, 5);
  EXPECT_EQ(k.cvode_steps, 100);
  EXPECT_EQ(k.count_steps, 0);

  exchange x;
  ASSERT_EQ(init_exchange(*e, &x, 1, 1, ""), 1);
  EXPECT_EQ(x.pitzer_exchange_gammas, 1);
  EXPECT_EQ(x.n_solution, 0);

  // A missing record is refused by every initialiser.
  EXPECT_EQ(init_surface(*e, nullptr, 1, 1, ""), 0);
  EXPECT_EQ(init_gas_phase(*e, nullptr, 1, 1, ""), 0);
  EXPECT_EQ(init_kinetics(*e, nullptr, 1, 1, ""), 0);
  EXPECT_EQ(init_exchange(*e, nullptr, 1, 1, ""), 0);
  EXPECT_EQ(init_pp_assemblage(*e, nullptr, 1, 1, ""), 0);
  EXPECT_EQ(init_s_s_assemblage(*e, nullptr, 1, 1, ""), 0);
}

// Only the description, the moles and the input concentration survive the initialiser. Everything
// else checked here is reset, and n_pe goes to -1, not 0.
TEST_F(EntitiesTest, ConcentrationEntryKeepsItsTotal) {
  concentration_entry c;
  c.description = string_intern(*e, "Ca");
  c.moles = 2.0;
  c.input_conc = 80.0;
  c.n_pe = 3;
  c.phase_si = 1.0;
  c.units = e->entities.default_units;
  ASSERT_EQ(init_concentration_entry(&c), 1);
  EXPECT_EQ(*c.description, "Ca");
  EXPECT_DOUBLE_EQ(c.moles, 2.0);
  EXPECT_DOUBLE_EQ(c.input_conc, 80.0);
  EXPECT_EQ(c.n_pe, -1);
  EXPECT_EQ(c.phase_si, 0.0);
  EXPECT_EQ(c.units, nullptr);
}

}  // namespace
