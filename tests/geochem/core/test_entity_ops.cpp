// Entity table operations: find, search, sort, copy, duplicate, release, queries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"

using namespace kaldera;

namespace {

// Holds one message as the handler saw it, so a test can check the type, the exact wording and the
// stop flag. In the tests below stop is 0 for an error that lets the run go on and 1 for one that
// ends it.
struct Captured {
  int type;
  std::string text;
  int stop;
};

// Output handler that records messages and ignores other actions, answering 1 either way. The
// cookie must be the address of a std::vector<Captured>, because it is cast back without a check;
// SetUp passes the fixture's own list.
int capture(Engine&, int action, int type, const std::string& text, int stop, void* cookie,
            const std::string&) {
  if (action == action_message)
    static_cast<std::vector<Captured>*>(cookie)->push_back({type, text, stop});
  return 1;
}

// Gives each test a new engine and an empty message list. Records are put straight into the tables
// with add(), so a test controls their order and fields and then calls the operation under test.
class EntityOpsBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs under run_guarded, so a fatal stop during initialization comes back as a nonzero result
    // and fails the test here.
    ASSERT_EQ(run_guarded(*e, [&] { initialize_engine(*e); }), 0);
    // Registered after initialization, so the list starts with what the operations under test
    // report.
    register_output_handler(*e, capture, &messages);
    // The expected descriptions in Kind<T> end in "defined in simulation 3.", so this number and
    // that text must change together.
    e->settings.simulation = 3;
  }

  // Appends without sorting and leaves user_number_end alone. A test that goes on to use a binary
  // find must add its numbers in ascending order. The returned pointer refers to the heap record,
  // so it stays good when the table grows.
  template <class T>
  T* add(std::vector<std::unique_ptr<T>>& table, int user_number) {
    auto r = std::make_unique<T>();
    r->user_number = user_number;
    // Marks the record as hand-made: "original 5" later tells an untouched record from a
    // duplicate, whose description is generated.
    r->description = "original " + std::to_string(user_number);
    table.push_back(std::move(r));
    return table.back().get();
  }

  // Lists the numbers in table order, so one comparison checks both which records are present and
  // how they are sorted.
  template <class T>
  static std::vector<int> numbers(const std::vector<std::unique_ptr<T>>& table) {
    std::vector<int> out;
    for (const auto& r : table) out.push_back(r->user_number);
    return out;
  }

  std::unique_ptr<Engine> e = std::make_unique<Engine>();
  std::vector<Captured> messages;
};

// What the duplicate family needs to know about each kind.
template <class T>
struct Kind;

// Builds one Kind specialization so the typed tests can run the same checks on each table.
// DESCRIPTION has to be a string literal because it is joined to the text after it at compile
// time. It is separate from NAME because the two wordings can differ: an exchange is described as
// "Exchanger" but reported missing as "Exchange".
#define KIND(T, TABLE, DUP, FIND, DESCRIPTION, NAME)                                    \
  template <>                                                                           \
  struct Kind<T> {                                                                      \
    static auto& table(Engine& e) { return e.entities.TABLE; }                          \
    static int duplicate(Engine& e, int a, int b) { return DUP(e, a, b); }              \
    static T* find(Engine& e, int n, int* i) { return FIND(e, n, i); }                  \
    static constexpr const char* description = DESCRIPTION " defined in simulation 3."; \
    static constexpr const char* name = NAME;                                           \
  };

KIND(pp_assemblage, pp_assemblages, duplicate_pp_assemblage, find_pp_assemblage, "Pp_Assemblage",
     "Pp_Assemblage")
KIND(exchange, exchangers, duplicate_exchange, find_exchange, "Exchanger", "Exchange")
KIND(surface, surfaces, duplicate_surface, find_surface, "Surface", "Surface")
KIND(gas_phase, gas_phases, duplicate_gas_phase, find_gas_phase, "Gas", "Gas_Phase")
KIND(kinetics, kinetics_list, duplicate_kinetics, find_kinetics, "Kinetics", "Kinetics")
KIND(s_s_assemblage, s_s_assemblages, duplicate_s_s_assemblage, find_s_s_assemblage,
     "S_S_Assemblage", "S_S_Assemblage")
KIND(mix, mixes, duplicate_mix, find_mix, "Mix", "Mix")
KIND(irrev, irrevs, duplicate_irreversible_reaction, find_irreversible_reaction,
     "Irreversible reaction", "Irreversible reaction")
KIND(temperature, temperatures, duplicate_temperature, find_temperature, "Temperature",
     "Temperature")
#undef KIND

template <class T>
class DuplicateTest : public EntityOpsBase {
 protected:
  // Looks the table up again on each call, so it shows the state after a duplicate has changed it.
  auto& table() { return Kind<T>::table(*e); }
  void fill(std::initializer_list<int> ns) {
    for (int n : ns) add(table(), n);
  }
};

using Kinds = ::testing::Types<pp_assemblage, exchange, surface, gas_phase, kinetics,
                               s_s_assemblage, mix, irrev, temperature>;
// Instantiates the typed tests below once for each kind. Their base class depends on the type
// parameter, which is why members are reached through this->.
TYPED_TEST_SUITE(DuplicateTest, Kinds);

// Number 2 fits between existing records. Appending alone would give {1, 3, 5, 2}, where a binary
// search could miss a record, so the table must be sorted again to {1, 2, 3, 5} before the finds.
TYPED_TEST(DuplicateTest, IntoAGapAppendsAndResortsSoFindsHit) {
  this->fill({1, 3, 5});
  EXPECT_EQ(Kind<TypeParam>::duplicate(*this->e, 5, 2), 1);
  EXPECT_EQ(this->numbers(this->table()), (std::vector<int>{1, 2, 3, 5}));
  for (int n : {1, 2, 3, 5}) {
    // Reset to an impossible position, so the check on the table entry proves that find stored the
    // right index as well as returning a record.
    int index = -1;
    ASSERT_NE(Kind<TypeParam>::find(*this->e, n, &index), nullptr) << n;
    EXPECT_EQ(this->table()[static_cast<std::size_t>(index)]->user_number, n);
  }
  int index = -1;
  // The copy was made from 5, yet it must carry its own end number and a generated description,
  // while record 5 keeps its old text.
  const TypeParam* copy = Kind<TypeParam>::find(*this->e, 2, &index);
  EXPECT_EQ(copy->user_number_end, 2);
  EXPECT_EQ(copy->description, Kind<TypeParam>::description);
  EXPECT_EQ(Kind<TypeParam>::find(*this->e, 5, &index)->description, "original 5");
  EXPECT_EQ(this->e->messages.input_error_count, 0);
}

// Target 3 already exists at position 1, so the copy takes over that slot and the table keeps its
// three entries. The changed description shows that the old record really was replaced.
TYPED_TEST(DuplicateTest, OntoAnExistingNumberReplacesInPlace) {
  this->fill({1, 3, 5});
  EXPECT_EQ(Kind<TypeParam>::duplicate(*this->e, 1, 3), 1);
  EXPECT_EQ(this->numbers(this->table()), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(this->table()[1]->description, Kind<TypeParam>::description);
  // Appending after the last number needs no sort and keeps the order.
  EXPECT_EQ(Kind<TypeParam>::duplicate(*this->e, 1, 9), 1);
  EXPECT_EQ(this->numbers(this->table()), (std::vector<int>{1, 3, 5, 9}));
}

// Equal source and target succeed at once. A real copy would have overwritten "original 3" with
// the generated description.
TYPED_TEST(DuplicateTest, OntoItselfChangesNothing) {
  this->fill({1, 3});
  EXPECT_EQ(Kind<TypeParam>::duplicate(*this->e, 3, 3), 1);
  EXPECT_EQ(this->table()[1]->description, "original 3");
  EXPECT_EQ(this->table().size(), 2u);
  // Even a number that does not exist: nothing is looked up.
  EXPECT_EQ(Kind<TypeParam>::duplicate(*this->e, 8, 8), 1);
  EXPECT_TRUE(this->messages.empty());
}

// The count goes from 0 to 2 but from 5 to 6. The duplicate adds one itself, and the error message
// raises the count only when it is still zero. The target number 8 must not appear in the table
// after the failure.
TYPED_TEST(DuplicateTest, MissingSourceIsAnInputErrorCountedTwiceFromZero) {
  this->fill({1});
  EXPECT_EQ(Kind<TypeParam>::duplicate(*this->e, 7, 8), 0);
  EXPECT_EQ(this->e->messages.input_error_count, 2);
  ASSERT_EQ(this->messages.size(), 1u);
  EXPECT_EQ(this->messages[0].type, msg_error);
  EXPECT_EQ(this->messages[0].stop, 0);
  EXPECT_EQ(this->messages[0].text, std::string(Kind<TypeParam>::name) + " 7 not found.");
  EXPECT_EQ(this->numbers(this->table()), std::vector<int>{1});

  // A nonzero start separates the two increments: just the duplicate's own one remains, giving 6.
  this->e->messages.input_error_count = 5;
  EXPECT_EQ(Kind<TypeParam>::duplicate(*this->e, 7, 8), 0);
  EXPECT_EQ(this->e->messages.input_error_count, 6);
}

TYPED_TEST(DuplicateTest, BinaryFindInEmptyTable) {
  // Starts at 12 so that -999 can only have been written by find.
  int index = 12;
  EXPECT_EQ(Kind<TypeParam>::find(*this->e, 1, &index), nullptr);
  EXPECT_EQ(index, -999);
}

class EntityOpsTest : public EntityOpsBase {};

// The linear searches differ in what they do to the index on a miss: some store -999, others leave
// the caller's value. Callers may rely on either, so both behaviours are fixed here.
TEST_F(EntityOpsTest, LinearSearchesSetOrKeepTheIndexWhenAbsent) {
  auto& t = e->entities;
  add(t.temperatures, 4);
  int index = 42;
  EXPECT_EQ(search_temperature(*e, 4, &index), t.temperatures[0].get());
  EXPECT_EQ(index, 0);

  struct Case {
    const char* kind;
    bool found;
    int index;
  };
  std::vector<Case> results;
  // The search is evaluated as an argument before this body runs, so index already holds its
  // result. It is put back to 42 afterwards so that the next search cannot inherit a -999.
  auto run = [&](const char* kind, auto* found) {
    results.push_back({kind, found != nullptr, index});
    index = 42;
  };
  // The successful search above left 0 here.
  index = 42;
  run("temperature", search_temperature(*e, 1, &index));
  // The last argument 0 asks for a silent miss; the searches without that argument are silent too,
  // as the final check shows.
  run("surface", search_surface(*e, 1, &index, 0));
  run("mix", search_mix(*e, 1, &index, 0));
  run("kinetics", search_kinetics(*e, 1, &index, 0));
  run("irrev", search_irreversible_reaction(*e, 1, &index));
  run("exchange", search_exchange(*e, 1, &index, 0));
  run("s_s", search_s_s_assemblage(*e, 1, &index));
  run("pp", search_pp_assemblage(*e, 1, &index));
  run("gas", search_gas_phase(*e, 1, &index));
  run("inverse", search_inverse(*e, 1, &index));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_FALSE(results[i].found) << results[i].kind;
    // The limit 6 depends on the order of the run calls: temperature to exchange store -999, s_s
    // to inverse leave 42. A new call must go into the right group and the limit must follow.
    EXPECT_EQ(results[i].index, i < 6 ? -999 : 42) << results[i].kind;
  }
  EXPECT_TRUE(messages.empty());
}

// With the flag set to 1 a miss is reported but does not stop the run, so all five searches
// complete.
TEST_F(EntityOpsTest, SearchesWithMessageFlagReportMissingRecords) {
  int index = 0;
  search_surface(*e, 2, &index, 1);
  search_mix(*e, 3, &index, 1);
  search_kinetics(*e, 4, &index, 1);
  search_exchange(*e, 5, &index, 1);
  find_solution(*e, 6, &index, 1);
  std::vector<std::string> texts;
  for (const Captured& c : messages) {
    EXPECT_EQ(c.stop, 0);
    texts.push_back(c.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Surface 2 not found.", "Mix 3 not found.",
                                             "Kinetics 4 not found.", "Exchange 5 not found.",
                                             "Solution 6 not found."}));
  // Five errors leave the count at 1, not 5: the message raises it from zero and later messages
  // leave it alone.
  EXPECT_EQ(e->messages.input_error_count, 1);
}

// The mixes are added out of order on purpose, since add() does not sort.
TEST_F(EntityOpsTest, SortRestoresAscendingNumbers) {
  for (int n : {9, 2, 7, 1}) add(e->entities.mixes, n);
  EXPECT_EQ(sort_mixes(*e), 1);
  EXPECT_EQ(numbers(e->entities.mixes), (std::vector<int>{1, 2, 7, 9}));
  EXPECT_EQ(sort_irreversible_reactions(*e), 1);  // an empty table sorts too
}

// Checks which parts of a kinetics record are duplicated and which are shared. A count of 0 with
// one stored value must still copy that value, since max(0, 1) is 1.
TEST_F(EntityOpsTest, KineticsCopyOwnsItsStepListAndParameters) {
  kinetics* k = add(e->entities.kinetics_list, 1);
  k->count_steps = 0;
  k->steps = {0.0};
  kinetic_reactant comp;
  comp.rate_name = string_intern(*e, "Calcite");
  comp.d_params = {1.0, 2.0};
  k->reactants.push_back(comp);
  ASSERT_EQ(duplicate_kinetics(*e, 1, 2), 1);
  const kinetics* src = e->entities.kinetics_list[0].get();
  const kinetics* copy = e->entities.kinetics_list[1].get();
  ASSERT_EQ(copy->steps.size(), 1u);
  // Different buffer addresses prove that changing or freeing one record's steps cannot affect the
  // other.
  EXPECT_NE(copy->steps.data(), src->steps.data());
  EXPECT_NE(copy->reactants[0].d_params.data(), src->reactants[0].d_params.data());
  EXPECT_EQ(copy->reactants[0].rate_name, src->reactants[0].rate_name);  // names are shared
  EXPECT_EQ(copy->reactants[0].d_params, (std::vector<double>{1.0, 2.0}));

  // Steps: max(count, 1) values.
  kinetics* three = add(e->entities.kinetics_list, 5);
  // Numbers 1, 2 and 5 are in order at this point, so the binary lookup of source 5 works although
  // the record was added by hand.
  three->count_steps = 3;
  three->steps = {1.0, 2.0, 3.0};
  ASSERT_EQ(duplicate_kinetics(*e, 5, 6), 1);
  int index = 0;
  EXPECT_EQ(find_kinetics(*e, 6, &index)->steps, (std::vector<double>{1.0, 2.0, 3.0}));
}

// Uses the surface type as the user number too, so copies 11, 12 and 13 come from types 1, 2 and
// 3. Type 1 loses its charge entry in the copy, types 2 and 3 keep theirs, and the components are
// copied whatever the type.
TEST_F(EntityOpsTest, SurfaceCopyCarriesChargesOnlyForElectrostaticTypes) {
  for (int type : {1, 2, 3}) {
    surface* s = add(e->entities.surfaces, type);
    s->type = type;
    s->solution_equilibria = 1;
    s->n_solution = 4;
    surface_charge_data charge;
    charge.name = string_intern(*e, "Hfo");
    charge.grams = 2.0;
    // Filled so that an empty list in the copy shows a deliberate reset and not a source that had
    // nothing to copy.
    charge.g.resize(3);
    charge.count_g = 3;
    s->charge.push_back(charge);
    surface_component comp;
    // A list holding just the end entry, which is marked by a null element.
    comp.formula_totals = {elt_list{nullptr, 0.0}};
    s->components.push_back(comp);
  }
  for (int type : {1, 2, 3}) ASSERT_EQ(duplicate_surface(*e, type, 10 + type), 1);
  int index = 0;
  const surface* no_edl = find_surface(*e, 11, &index);
  EXPECT_TRUE(no_edl->charge.empty());
  EXPECT_EQ(no_edl->components.size(), 1u);
  for (int n : {12, 13}) {
    const surface* copy = find_surface(*e, n, &index);
    ASSERT_EQ(copy->charge.size(), 1u) << n;
    EXPECT_DOUBLE_EQ(copy->charge[0].grams, 2.0);
    EXPECT_TRUE(copy->charge[0].g.empty());  // the working terms stay with the source
    EXPECT_EQ(copy->charge[0].count_g, 0);
    EXPECT_EQ(copy->solution_equilibria, 0);
    // The link to solution 4 is dropped along with the equilibrium flag; -10 is the value a copied
    // surface gets, while a copied exchange gets -2.
    EXPECT_EQ(copy->n_solution, -10);
  }
  // The reset must touch the copy alone, so the source still has its three terms.
  EXPECT_EQ(find_surface(*e, 2, &index)->charge[0].g.size(), 3u);
}

// Sets a flag or count on each remaining kind to a value its copy rule must either reset or keep.
// The rules are not uniform: gas phases and s_s assemblages clear new_definition, pp assemblages
// keep it.
TEST_F(EntityOpsTest, CopyRulesOfTheOtherKinds) {
  exchange* x = add(e->entities.exchangers, 1);
  x->solution_equilibria = 1;
  x->n_solution = 7;
  gas_phase* g = add(e->entities.gas_phases, 1);
  g->new_definition = 1;
  g->components.resize(2);
  s_s_assemblage* ss = add(e->entities.s_s_assemblages, 1);
  ss->new_definition = 1;
  pp_assemblage* pp = add(e->entities.pp_assemblages, 1);
  pp->new_definition = 1;
  irrev* r = add(e->entities.irrevs, 1);
  // A negative count must not be taken as a length. One step is stored here and one must arrive in
  // the copy.
  r->count_steps = -4;
  r->steps = {2.5};
  r->units = string_intern(*e, "mmol");
  temperature* t = add(e->entities.temperatures, 1);
  // As with the steps, -5 goes with two stored temperatures, and both must be copied.
  t->count_t = -5;
  t->t = {10.0, 30.0};

  ASSERT_EQ(duplicate_exchange(*e, 1, 2), 1);
  ASSERT_EQ(duplicate_gas_phase(*e, 1, 2), 1);
  ASSERT_EQ(duplicate_s_s_assemblage(*e, 1, 2), 1);
  ASSERT_EQ(duplicate_pp_assemblage(*e, 1, 2), 1);
  ASSERT_EQ(duplicate_irreversible_reaction(*e, 1, 2), 1);
  ASSERT_EQ(duplicate_temperature(*e, 1, 2), 1);
  int i = 0;
  EXPECT_EQ(find_exchange(*e, 2, &i)->solution_equilibria, 0);
  EXPECT_EQ(find_exchange(*e, 2, &i)->n_solution, -2);
  EXPECT_EQ(find_gas_phase(*e, 2, &i)->new_definition, 0);
  EXPECT_EQ(find_gas_phase(*e, 2, &i)->components.size(), 2u);
  EXPECT_EQ(find_s_s_assemblage(*e, 2, &i)->new_definition, 0);
  EXPECT_EQ(find_pp_assemblage(*e, 2, &i)->new_definition, 1);  // as in the source
  EXPECT_EQ(find_irreversible_reaction(*e, 2, &i)->steps, std::vector<double>{2.5});
  // Compares pointers: the interned units string is shared, not copied.
  EXPECT_EQ(find_irreversible_reaction(*e, 2, &i)->units, r->units);
  EXPECT_EQ(find_temperature(*e, 2, &i)->t, (std::vector<double>{10.0, 30.0}));
}

// Duplicates solution 4 to a lower and a higher number. Copy 1 must move in front and copy 9 stay
// at the end, giving {1, 4, 9}.
TEST_F(EntityOpsTest, SolutionCopiesAreDeepAndTheTableStaysSorted) {
  auto s = new_solution(*e);
  s->user_number = 4;
  s->user_number_end = 4;
  s->description = "well";
  s->ph = 7.5;
  concentration_entry ca;
  ca.description = string_intern(*e, "Ca");
  ca.moles = 1e-3;
  // Inserted at the front because a new solution already holds the end entry, which has a null
  // description and must stay last. That is why the copy's totals have size 2.
  s->totals.insert(s->totals.begin(), ca);
  s->master_activities.push_back({string_intern(*e, "Ca"), -3.0});
  solution_table_append(*e, std::move(s));

  ASSERT_EQ(duplicate_solution(*e, 4, 1), 1);
  ASSERT_EQ(duplicate_solution(*e, 4, 9), 1);
  EXPECT_EQ(numbers(e->entities.solutions), (std::vector<int>{1, 4, 9}));
  int index = 0;
  const solution* src = find_solution(*e, 4, &index, 0);
  const solution* copy = find_solution(*e, 1, &index, 0);
  ASSERT_NE(copy, nullptr);
  // Copy 1 was made after 4 but sorts before it, so its index is 0.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(copy->user_number_end, 1);
  EXPECT_EQ(copy->description, "well");  // a solution keeps its description
  EXPECT_DOUBLE_EQ(copy->ph, 7.5);
  ASSERT_EQ(copy->totals.size(), 2u);
  EXPECT_EQ(copy->totals[0].description, src->totals[0].description);
  EXPECT_EQ(copy->totals[1].description, nullptr);
  EXPECT_NE(copy->totals.data(), src->totals.data());
  ASSERT_EQ(copy->redox_list.size(), 2u);
  EXPECT_EQ(copy->redox_list[0].name, src->redox_list[0].name);
  // The names inside the redox entries are shared, but each solution owns its reaction, so the
  // pointers must differ.
  EXPECT_NE(copy->redox_list[0].rxn.get(), src->redox_list[0].rxn.get());
  EXPECT_TRUE(copy->species_gammas.empty());
  EXPECT_EQ(copy->count_isotopes, 0);

  // Replacing an existing number keeps the count; a free slot always remains.
  ASSERT_EQ(duplicate_solution(*e, 1, 9), 1);
  EXPECT_EQ(e->entities.solutions.size(), 3u);
  for (int n = 10; n < 40; ++n) {
    ASSERT_EQ(duplicate_solution(*e, 4, n), 1);
    // Checked after each append while the table grows from 3 to 33 records, so a growth step that
    // filled the table exactly would show up.
    EXPECT_GT(e->entities.solutions.capacity(), e->entities.solutions.size());
  }
}

// The lookup reports the missing source first with stop 0, then the duplicate reports it again
// with stop 1. The second message ends the run, which run_guarded turns into a result of at least
// 1, and no half-made solution is left behind.
TEST_F(EntityOpsTest, MissingSolutionSourceIsFatal) {
  int result = run_guarded(*e, [&] { duplicate_solution(*e, 9, 2); });
  EXPECT_GE(result, 1);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Solution 9 not found.");
  EXPECT_EQ(messages[0].stop, 0);
  EXPECT_EQ(messages[1].text, "Solution 9 not found.");
  EXPECT_EQ(messages[1].stop, 1);
  EXPECT_TRUE(e->entities.solutions.empty());
}

// Freeing empties the record but leaves it in its table, so k can still be read afterwards. A null
// kinetics or surface pointer returns 0.
TEST_F(EntityOpsTest, ReleaseClearsOwnedPartsAndRefusesNoRecord) {
  kinetics* k = add(e->entities.kinetics_list, 1);
  k->steps = {1.0};
  k->reactants.resize(2);
  EXPECT_EQ(free_kinetics(*e, k), 1);
  EXPECT_TRUE(k->reactants.empty());
  EXPECT_TRUE(k->steps.empty());
  EXPECT_TRUE(k->description.empty());
  EXPECT_EQ(free_kinetics(*e, nullptr), 0);
  EXPECT_EQ(free_surface(*e, nullptr), 0);
  // Unlike the null pointers above, an empty solution holder counts as success and returns 1.
  std::unique_ptr<solution> none;
  EXPECT_EQ(free_solution(*e, none), 1);
}

TEST_F(EntityOpsTest, EntityQueries) {
  auto s = new_solution(*e);
  s->user_number = 1;
  solution_table_append(*e, std::move(s));
  add(e->entities.pp_assemblages, 2);
  add(e->entities.temperatures, 3);
  struct Case {
    const char* text;
    int user_number;
    // 1 means the record exists, 0 that the kind is known but has no such number, and 2 that the
    // word names no kind.
    int answer;
  };
  // Case does not matter, several words can lead to one table, and text after the keyword is
  // tolerated: "kinetics 1" is still understood as kinetics, so it answers 0 and not 2.
  const std::vector<Case> cases = {
      {"solution", 1, 1},
      {"SOLUTION", 2, 0},
      {"equilibria", 2, 1},
      {"pure_phases", 2, 1},
      {"reaction_temperature", 3, 1},
      {"mix", 1, 0},
      {"kinetics 1", 1, 0},
      {"rates", 1, 2},
      {"water", 1, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(entity_exists(*e, c.text, c.user_number), c.answer) << c.text;
  EXPECT_EQ(messages.size(), 2u);  // one warning for each word that names no kind

  // Cleared so that the checks below see just the warnings of keyword_to_entity_type.
  messages.clear();
  EXPECT_EQ(keyword_to_entity_type(*e, "equilibrium_phases"), entity_pure_phase);
  EXPECT_EQ(keyword_to_entity_type(*e, "solid_solution"), entity_ss_phase);
  EXPECT_EQ(keyword_to_entity_type(*e, "reaction"), entity_reaction);
  EXPECT_EQ(keyword_to_entity_type(*e, "rates"), entity_none);
  EXPECT_EQ(keyword_to_entity_type(*e, "solution_spread"), entity_none);
  EXPECT_TRUE(messages.empty());
  // "rates" and "solution_spread" give entity_none silently, but this word gives it with a
  // warning.
  EXPECT_EQ(keyword_to_entity_type(*e, "water"), entity_none);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, msg_warning);
}

// Ten requests fit; the eleventh doubles the capacity to 20. With i = 10 it stores 10, 110 and
// 210, and start[0] shows that the earlier entries survived the growth.
TEST_F(EntityOpsTest, CopyRequestsGrowByDoubling) {
  copy_request_list& list = e->entities.copy_requests[copy_kind_solution];
  EXPECT_EQ(list.capacity, 10);
  for (int i = 0; i < 11; ++i) copy_request_append(*e, list, i, 100 + i, 200 + i);
  EXPECT_EQ(list.n_count, 11);
  EXPECT_EQ(list.capacity, 20);
  EXPECT_EQ(list.source[10], 10);
  EXPECT_EQ(list.start[0], 100);
  EXPECT_EQ(list.end[10], 210);
}

// The argument is a position, not a user number: deleting 1 removes inverse number 2. Two entries
// remain, so position 2 is now past the end and is refused like -1, with the table unchanged.
TEST_F(EntityOpsTest, DeleteInverseClosesTheGap) {
  for (int n : {1, 2, 3}) new_inverse(*e)->user_number = n;
  EXPECT_EQ(delete_inverse(*e, 1), 1);
  EXPECT_EQ(numbers(e->entities.inverses), (std::vector<int>{1, 3}));
  EXPECT_EQ(delete_inverse(*e, 2), 0);
  EXPECT_EQ(delete_inverse(*e, -1), 0);
  EXPECT_EQ(e->entities.inverses.size(), 2u);
}

}  // namespace
