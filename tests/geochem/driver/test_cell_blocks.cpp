// An input of one block per cell, as the coupling writes it, in whatever order the numbers
// come: every table stays sorted by user number, each simulation prepares and calculates
// only what it defined, and the results do not depend on the order of the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/geochem/driver/batch_run.h"

namespace {

using kaldera::Engine;
using kaldera::testing::BatchRun;

// A cell as the coupling writes it: its solution, then its exchanger (equilibrated with
// it) and a kinetic reactant, each block a simulation of its own.
std::string cell(int n, double na) {
  const std::string s = std::to_string(n);
  return "SOLUTION " + s + "\n units mol/kgw\n pH 7.0\n Na " + std::to_string(na) +
         "\n Cl " + std::to_string(na) + "\nEND\nEXCHANGE " + s + "\n NaX 1e-3\n -equilibrate " +
         s + "\nEND\nKINETICS " + s + "\n Calcite\n -m0 1e-3\nEND\n";
}

template <class T>
bool sorted(const std::vector<std::unique_ptr<T>>& table) {
  return std::is_sorted(table.begin(), table.end(),
                        [](const auto& a, const auto& b) { return a->user_number < b->user_number; });
}

struct Tables {
  bool sorted = false;
  std::vector<int> solutions, exchangers, kinetics;
  // Every saved double of each solution and exchanger, bit for bit.
  std::vector<std::vector<double>> values;
};

Tables run_cells(const std::vector<int>& order) {
  std::string input;
  for (const int n : order) input += cell(n, 1e-3 * n);
  // A range and a copy, as the coupling writes runs of equal cells.
  input += "KINETICS 20-22\n Calcite\n -m0 2e-3\nEND\nCOPY solution 3 30-32\nCOPY exchange 3 30-32\nEND\n";
  Tables t;
  BatchRun run(input, {}, [&t](Engine& e) {
    const kaldera::EntityTables& ent = e.entities;
    t.sorted = sorted(ent.solutions) && sorted(ent.exchangers) && sorted(ent.kinetics_list);
    for (const auto& s : ent.solutions) {
      t.solutions.push_back(s->user_number);
      std::vector<double> v{s->ph, s->pe, s->mu, s->total_h, s->total_o, s->cb};
      for (const auto& c : s->totals)
        if (c.description != nullptr) v.push_back(c.moles);
      for (const auto& a : s->master_activities)
        if (a.description != nullptr) v.push_back(a.la);
      t.values.push_back(v);
    }
    for (const auto& x : ent.exchangers) {
      t.exchangers.push_back(x->user_number);
      std::vector<double> v;
      for (const auto& c : x->components) v.push_back(c.la);
      t.values.push_back(v);
    }
    for (const auto& k : ent.kinetics_list) t.kinetics.push_back(k->user_number);
  });
  EXPECT_EQ(run.status, 0) << run.out.substr(0, 2000);
  // Each simulation calculates the solution and the exchanger it defined, no other.
  for (const int n : order) {
    for (const std::string what : {"Initial solution ", "Exchange "}) {
      const std::string title = what + std::to_string(n) + ".\t";
      std::size_t count = 0;
      for (std::size_t at = run.out.find(title); at != std::string::npos;
           at = run.out.find(title, at + 1))
        ++count;
      EXPECT_EQ(count, 1u) << title;
    }
  }
  return t;
}

bool same_bits(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    if (!a[i].empty() && std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(double)) != 0)
      return false;
  }
  return true;
}

TEST(CellBlocks, TablesStaySortedAndResultsDoNotDependOnTheOrderOfTheBlocks) {
  const Tables ascending = run_cells({1, 2, 3, 4, 5, 6});
  const Tables mixed = run_cells({5, 2, 6, 1, 4, 3});
  for (const Tables* t : {&ascending, &mixed}) {
    EXPECT_TRUE(t->sorted);
    EXPECT_EQ(t->solutions, (std::vector<int>{1, 2, 3, 4, 5, 6, 30, 31, 32}));
    EXPECT_EQ(t->exchangers, (std::vector<int>{1, 2, 3, 4, 5, 6, 30, 31, 32}));
    EXPECT_EQ(t->kinetics, (std::vector<int>{1, 2, 3, 4, 5, 6, 20, 21, 22}));
  }
  // Each solution speciated and each exchanger equilibrated once, with its own solution.
  EXPECT_TRUE(same_bits(ascending.values, mixed.values));
  ASSERT_GE(ascending.values.size(), 9u);
  EXPECT_FALSE(same_bits({ascending.values[0]}, {ascending.values[1]}));
}

}  // namespace
