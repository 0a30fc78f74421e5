// Release of all engine data, and repeated initialise/release cycles (run this suite in
// a sanitizer build to check that nothing leaks).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/release.h"

using namespace kaldera;

namespace {

// Swallows the messages, so that the repeated cycles print nothing.
int quiet(Engine&, int, int, const std::string&, int, void*, const std::string&) {
  return 1;
}

// Fills every kind of store the release walks, sharing names between records.
void populate(Engine& e) {
  // Has to be done in each cycle, because the release takes the handler count back to 0.
  register_output_handler(e, quiet, nullptr);
  e.settings.simulation = 2;
  species* ca = species_store(e, "Ca+2", 2.0, 0);
  ca->rxn = new_reaction(2);
  // The same element is used by the phase and by the master below, so the release must free it
  // once and not once for each user.
  element* elt = element_store(e, "Ca");
  phase* calcite = phase_store(e, "Calcite");
  calcite->elements = {elt_list{elt, 1.0}, elt_list{}};
  auto m = new_master();
  m->elt = elt;
  m->rxn_primary = new_reaction(2);
  e.db.masters.push_back(std::move(m));

  // The interned string belongs to the string store, and the assemblage, the kinetics, the rate
  // and the surface change all point to it. None of them may free it on its own.
  const std::string* name = string_intern(e, "Calcite");
  auto s = new_solution(e);
  s->user_number = 1;
  concentration_entry c;
  c.description = string_intern(e, "Ca");
  // Inserted at the front, ahead of anything new_solution has already placed in the list.
  s->totals.insert(s->totals.begin(), c);
  solution_table_append(e, std::move(s));
  for (int n = 2; n <= 4; ++n) duplicate_solution(e, 1, n);  // each copy owns its lists

  auto pp = std::make_unique<pp_assemblage>();
  init_pp_assemblage(e, pp.get(), 1, 1, "assemblage");
  pure_phase p;
  p.name = name;
  p.phase_ptr = calcite;
  pp->pure_phases.push_back(p);
  e.entities.pp_assemblages.push_back(std::move(pp));
  // The copy shares the interned name and the phase pointer with its source but has its own list
  // of pure phases, so the release meets the same pointers twice.
  duplicate_pp_assemblage(e, 1, 2);

  auto k = std::make_unique<kinetics>();
  init_kinetics(e, k.get(), 1, 1, "kin");
  kinetic_reactant kc;
  kc.rate_name = name;
  kc.formula.push_back(name_coef{name, 1.0});
  kc.d_params = {1.0};
  k->reactants.push_back(kc);
  k->steps = {3600.0};
  e.entities.kinetics_list.push_back(std::move(k));
  duplicate_kinetics(e, 1, 5);

  auto sf = std::make_unique<surface>();
  init_surface(e, sf.get(), 1, 1, "surf");
  sf->charge.resize(1);
  sf->charge[0].g.resize(2);
  sf->components.resize(1);
  e.entities.surfaces.push_back(std::move(sf));
  duplicate_surface(e, 1, 2);

  new_inverse(e)->user_number = 1;
  auto r = std::make_unique<rate>();
  r->name = name;
  r->commands = ";10 SAVE 0";
  e.saved.rates.push_back(std::move(r));
  saved_value v;
  v.count_subscripts = 2;
  v.subscripts = {1, 2};
  saved_value_store(e, v);
  change_surf_append(e, name, 0.5, name, 0.0, 1);
  // Makes the request count for solutions non-zero, so that its return to 0 after the release
  // proves something.
  copy_request_append(e, e.entities.copy_requests[copy_kind_solution], 1, 5, 7);
  e.settings.selected_output.totals.push_back(string_intern(e, "Ca"));
  e.solver.model.unknowns.push_back(new_unknown());
  e.solver.model.jacobian.assign(9, 0.0);
}

// Empty here means no entries and null table pointers, not the state after initialisation. The
// change list, for example, has two entries once initialize_engine has run and must have none
// here. An engine that was never initialised has to pass as well.
void expect_empty(const Engine& e) {
  EXPECT_TRUE(e.db.species_list.empty());
  EXPECT_TRUE(e.db.phases.empty());
  EXPECT_TRUE(e.db.elements.empty());
  EXPECT_TRUE(e.db.masters.empty());
  EXPECT_TRUE(e.db.logks.empty());
  EXPECT_EQ(e.db.species_hash, nullptr);
  EXPECT_TRUE(e.entities.solutions.empty());
  EXPECT_TRUE(e.entities.pp_assemblages.empty());
  EXPECT_TRUE(e.entities.kinetics_list.empty());
  EXPECT_TRUE(e.entities.surfaces.empty());
  EXPECT_TRUE(e.entities.inverses.empty());
  EXPECT_TRUE(e.saved.rates.empty());
  EXPECT_TRUE(e.saved.basic_put_store.empty());
  EXPECT_TRUE(e.saved.change_surf_list.empty());
  EXPECT_EQ(e.saved.user_print, nullptr);
  EXPECT_TRUE(e.settings.selected_output.totals.empty());
  EXPECT_TRUE(e.solver.model.unknowns.empty());
  EXPECT_EQ(e.strings.count, 0);
  EXPECT_TRUE(e.strings.storage.empty());
  EXPECT_EQ(e.strings.table, nullptr);
  EXPECT_EQ(e.keywords.keyword_hash_table, nullptr);
  EXPECT_EQ(e.kinetics.basic_keyword_table, nullptr);
  EXPECT_EQ(e.messages.handler_count, 0);
  EXPECT_EQ(e.entities.copy_requests[copy_kind_solution].n_count, 0);
}

TEST(Release, AfterARunWithoutEntitiesOnlyTheInitialTablesGo) {
  auto e = std::make_unique<Engine>();
  ASSERT_EQ(run_guarded(*e, [&] { initialize_engine(*e); }), 0);
  register_output_handler(*e, quiet, nullptr);
  // Nothing was added after initialisation, so this covers the tables that initialize_engine
  // itself builds.
  EXPECT_EQ(free_all_data(*e), 1);
  expect_empty(*e);
}

TEST(Release, WithoutInitialisationReleasesNothingAndDoesNotFail) {
  // Engine start releases after a failed step, possibly before initialisation finished.
  auto e = std::make_unique<Engine>();
  EXPECT_EQ(free_all_data(*e), 1);
  expect_empty(*e);
}

TEST(Release, EverythingPopulatedIsReleased) {
  auto e = std::make_unique<Engine>();
  ASSERT_EQ(run_guarded(*e,
                        [&] {
                          // Both steps run in one guard, because a fatal error while filling the
                          // stores would also unwind and must fail the test here.
                          initialize_engine(*e);
                          populate(*e);
                        }),
            0);
  // One solution and its three copies. Without this check the test could pass on an engine that
  // was never filled.
  ASSERT_EQ(e->entities.solutions.size(), 4u);
  EXPECT_EQ(free_all_data(*e), 1);
  expect_empty(*e);
}

TEST(Release, HundredCyclesOfInitialiseAndRelease) {
  // The engine is made once, outside the loop, so each release must leave a state from which
  // initialize_engine can start again. Anything left behind would carry over into the next cycle.
  auto e = std::make_unique<Engine>();
  for (int cycle = 0; cycle < 100; ++cycle) {
    // An assertion instead of an expectation ends the test at the first bad cycle, and the cycle
    // number is printed with it.
    ASSERT_EQ(run_guarded(*e,
                          [&] {
                            initialize_engine(*e);
                            populate(*e);
                          }),
              0)
        << cycle;
    // The key count must be the same in each cycle. A table that survived the release and was
    // filled again could not be relied on to keep it.
    ASSERT_EQ(e->keywords.keyword_hash_table->key_count, keyword_count);
    ASSERT_EQ(free_all_data(*e), 1);
    ASSERT_TRUE(e->entities.solutions.empty());
    ASSERT_EQ(e->strings.count, 0);
  }
}

}  // namespace
