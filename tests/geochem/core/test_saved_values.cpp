// PUT/GET store, rate programs and the surface change requests.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/messages.h"
#include "geochem/core/saved_values.h"

using namespace kaldera;

namespace {

class SavedValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_guarded(*e, [&] { initialize_engine(*e); }), 0);
  }

  // Builds both the values to store and the keys to search for. Searches pass 0.0, because only
  // the subscripts decide a match.
  static saved_value key(double value, std::vector<int> subscripts) {
    saved_value v;
    v.value = value;
    // The count must be taken before the next statement moves the vector away.
    v.count_subscripts = static_cast<int>(subscripts.size());
    v.subscripts = std::move(subscripts);
    return v;
  }

  std::unique_ptr<Engine> e = std::make_unique<Engine>();
};

TEST_F(SavedValuesTest, PutOverwritesAnEqualSubscriptList) {
  saved_value_store(*e, key(1.5, {3}));
  saved_value_store(*e, key(2.5, {3}));
  // The second value replaced the first in place, so there is still a single entry.
  ASSERT_EQ(e->saved.basic_put_store.size(), 1u);
  int index = -1;
  const saved_value* found = saved_value_search(*e, key(0.0, {3}), &index);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_DOUBLE_EQ(found->value, 2.5);
}

TEST_F(SavedValuesTest, StoreIsOrderedByCountThenSubscripts) {
  int index = 5;
  EXPECT_EQ(saved_value_search(*e, key(0.0, {1}), &index), nullptr);  // empty store
  // A failed search sets the index to -999, so it cannot be mistaken for a position.
  EXPECT_EQ(index, -999);
  // The values go in out of order on purpose, so that the order found below comes from the store.
  saved_value_store(*e, key(20.0, {2}));
  saved_value_store(*e, key(19.0, {1, 9}));
  saved_value_store(*e, key(10.0, {1}));
  saved_value_store(*e, key(0.5, {}));
  saved_value_store(*e, key(-1.0, {1, -4}));
  std::vector<std::vector<int>> order;
  for (const saved_value& v : e->saved.basic_put_store) {
    // Only the first count_subscripts elements belong to the key, since the vector may be longer,
    // as it is for the entry without subscripts.
    order.emplace_back(v.subscripts.begin(), v.subscripts.begin() + v.count_subscripts);
  }
  // The number of subscripts is compared first, so {2} comes before {1, -4}. Among equal counts
  // the values decide with their sign, which puts -4 before 9.
  EXPECT_EQ(order, (std::vector<std::vector<int>>{{}, {1}, {2}, {1, -4}, {1, 9}}));
  // The stored entry owns its subscripts, with room for one even when there are none.
  EXPECT_GE(e->saved.basic_put_store[0].subscripts.size(), 1u);
  for (const auto& [subs, value] : std::vector<std::pair<std::vector<int>, double>>{
           {{2}, 20.0}, {{1, 9}, 19.0}, {{1}, 10.0}, {{}, 0.5}, {{1, -4}, -1.0}}) {
    const saved_value* found = saved_value_search(*e, key(0.0, subs), &index);
    ASSERT_NE(found, nullptr);
    EXPECT_DOUBLE_EQ(found->value, value);
  }
  // {1, 8} would lie between two stored entries and {3} behind the last one with a single
  // subscript, so the search must reject near neighbours.
  EXPECT_EQ(saved_value_search(*e, key(0.0, {1, 8}), &index), nullptr);
  EXPECT_EQ(saved_value_search(*e, key(0.0, {3}), &index), nullptr);
}

TEST_F(SavedValuesTest, RatesAreFoundWithoutRegardToCase) {
  for (const char* name : {"Calc_a", "Dolomite"}) {
    auto r = std::make_unique<rate>();
    r->name = string_intern(*e, name);
    r->commands = ";10 SAVE 1";
    e->saved.rates.push_back(std::move(r));
  }
  int index = 7;
  // The stored name keeps its spelling, and only the comparison ignores case.
  EXPECT_EQ(search_rate(*e, "CALC_A", &index), e->saved.rates[0].get());
  EXPECT_EQ(index, 0);
  EXPECT_EQ(search_rate(*e, "dolomite", &index), e->saved.rates[1].get());
  EXPECT_EQ(index, 1);
  EXPECT_EQ(search_rate(*e, "Calcite", &index), nullptr);
  // A miss sets the index to -1 here, while saved_value_search uses -999.
  EXPECT_EQ(index, -1);

  rate* r = e->saved.rates[0].get();
  // Empties the contents but not the rate object, which saved.rates still owns, so r can be read
  // afterwards.
  EXPECT_EQ(free_rate(*e, r), 1);
  EXPECT_TRUE(r->commands.empty());
  EXPECT_EQ(*r->name, "Calc_a");  // the name is not released
  EXPECT_EQ(free_rate(*e, nullptr), 0);
}

TEST_F(SavedValuesTest, ChangeSurfListAlwaysEndsWithItsEndEntry) {
  // A reference to the vector itself, so it stays valid when appending makes the list grow.
  auto& list = e->saved.change_surf_list;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].next, 1);
  EXPECT_EQ(list[1].next, 0);
  EXPECT_EQ(list[1].cell_no, -99);
  EXPECT_EQ(e->saved.change_surf_count, 0);

  const std::string* hfo = string_intern(*e, "Hfo");
  const std::string* sfo = string_intern(*e, "Sfo");
  change_surf_append(*e, hfo, 0.5, sfo, 1e-10, 3);
  change_surf_append(*e, sfo, 0.25, hfo, 2e-10, 4);
  EXPECT_EQ(e->saved.change_surf_count, 2);
  // Two requests and the end entry. The field next is 1 on each entry that has another behind it
  // and 0 on the last, which is what a walk over the list can stop at.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].cell_no, 3);
  EXPECT_EQ(list[0].next, 1);
  EXPECT_EQ(list[1].comp_name, sfo);
  EXPECT_DOUBLE_EQ(list[1].fraction, 0.25);
  EXPECT_EQ(list[1].cell_no, 4);
  EXPECT_EQ(list[1].next, 1);
  EXPECT_EQ(list[2].cell_no, -99);
  EXPECT_EQ(list[2].next, 0);

  // One entry, or fewer, cannot hold a request and the end: the list is left as it is.
  for (int n : {1, 0, -3}) {
    resize_change_surf(*e, n);
    ASSERT_EQ(list.size(), 3u) << n;
    EXPECT_EQ(list[2].next, 0);
  }
  // Growing moves the end: entry 3 now has next 1, and the new last entry takes next 0 and cell
  // number -99. Five entries leave room for four requests.
  resize_change_surf(*e, 5);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[3].next, 1);
  EXPECT_EQ(list[4].next, 0);
  EXPECT_EQ(list[4].cell_no, -99);
}

}  // namespace
