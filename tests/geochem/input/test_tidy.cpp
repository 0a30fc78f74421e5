// The preparation after each read: change flags, ranges and the fundamental species.
#include <gtest/gtest.h>

#include "geochem/core/entity_ops.h"
#include "tests/geochem/input/test_dispatcher_util.h"

namespace kaldera {
namespace {

using testing::InputEngine;

// A small aqueous model with parts left out; hydrogen is "H+" or "H3O+".
std::string make_database(const std::string& hydrogen, bool electron, bool h2_o2,
                          const std::string& extra = "") {
  const std::string w = hydrogen == "H+" ? "" : " - H2O";  // H3O+ carries one water more
  // The text opens with the master species, each optional part added only when its flag is set, so
  // a test can leave out just the species whose absence it checks.
  std::string d = "SOLUTION_MASTER_SPECIES\n";
  d += "H " + hydrogen + " -1.0 H 1.008\nH(1) " + hydrogen + " -1.0 0.0\n";
  if (electron) d += "E e- 0.0 0.0 0.0\n";
  d += "O H2O 0.0 O 16.00\nO(-2) H2O 0.0 0.0\nNa Na+ 0.0 Na 22.99\n";
  if (h2_o2) d += "H(0) H2 0.0 H\nO(0) O2 0.0 O\n";
  d += "SOLUTION_SPECIES\n" + hydrogen + " = " + hydrogen + "\n log_k 0\nH2O = H2O\n log_k 0\n";
  d += "Na+ = Na+\n log_k 0\nH2O = OH- + " + hydrogen + w + "\n log_k -14\n";
  if (electron) d += "e- = e-\n log_k 0\n";
  // Both reactions contain e-, so the callers ask for H2 and O2 only together with the electron.
  // With H3O+ the waters are subtracted again: 2 H2O = O2 + 4 H3O+ + 4 e- - 4 H2O has 2 O and 4 H
  // on each side.
  if (h2_o2) {
    d += "2 H2O = O2 + 4 " + hydrogen + " + 4 e-" + (w.empty() ? "" : " - 4 H2O") +
         "\n log_k -86.08\n";
    d += "2 " + hydrogen + " + 2 e- = H2" + (w.empty() ? "" : " + 2 H2O") + "\n log_k -3.15\n";
  }
  // SOLUTION_SPECIES is still the open block here, so extra continues it with more equations or
  // options and needs no keyword of its own.
  return d + extra + "END\n";
}

struct SpeciesCase {
  const char* name;
  std::string database;
  int pitzer;
  const char* message;  // nullptr: the database passes
};

// The last two rows share one database and differ only in the Pitzer flag: a missing H2 is an
// error without that model and accepted with it.
TEST(Tidy, FundamentalSpecies) {
  const SpeciesCase cases[] = {
      {"H+", make_database("H+", true, true), 0, nullptr},
      {"H3O+ only", make_database("H3O+", true, true), 0, nullptr},
      {"both", make_database("H+", true, true, "H3O+ = H3O+\n log_k 0\n"), 0,
       "ERROR: Can not define both H+ and H3O+ in solution_species.\nStopping."},
      {"no e-", make_database("H+", false, false), 1, "ERROR: e- not defined in solution_species."},
      {"no H2, O2", make_database("H+", true, false), 0,
       "ERROR: H2(aq) not defined in solution_species."},
      {"no H2, O2 under Pitzer", make_database("H+", true, false), 1, nullptr},
  };
  for (const SpeciesCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputEngine t;
    // Must come before load, because the species checks run inside it and depend on this flag.
    t.e.solver.pitzer.pitzer_model_on = c.pitzer;
    const int result = t.load(c.database);
    if (c.message == nullptr) {
      EXPECT_EQ(result, 0) << t.out();
      ASSERT_NE(t.e.db.species_hydrogen_ion, nullptr);
      // The expected ion is taken from the row's label, so a passing row for H3O+ must have a name
      // that starts with "H3".
      EXPECT_EQ(*t.e.db.species_hydrogen_ion->name,
                c.name[0] == 'H' && c.name[1] == '3' ? "H3O+" : "H+");
      // Holds for the H3O+ database too: there H3O+ takes the place of the hydrogen ion and is not
      // kept as a second species.
      EXPECT_EQ(t.e.db.species_hydronium, nullptr);
    } else {
      EXPECT_GT(result, 0);
      EXPECT_NE(t.out().find(c.message), std::string::npos) << t.out();
      EXPECT_NE(t.out().find("Stopping."), std::string::npos);
    }
  }
}

TEST(Tidy, InputErrorsEndTheReadAfterAllChecks) {
  InputEngine t;
  // With Pitzer on, the absent H2 adds no error of its own to the missing e-.
  t.e.solver.pitzer.pitzer_model_on = 1;
  const int result = t.load(make_database("H+", false, false, "Na+ = Na+\n -bogus_option\n"));
  EXPECT_GT(result, 0);
  const std::string out = t.out();
  const std::size_t e_missing = out.find("ERROR: e- not defined in solution_species.");
  const std::size_t terminating =
      out.find("ERROR: Calculations terminating due to input errors.\nStopping.");
  ASSERT_NE(e_missing, std::string::npos) << out;
  ASSERT_NE(terminating, std::string::npos) << out;
  // The missing electron is reported first and the read ends only afterwards, so one run shows the
  // user several errors.
  EXPECT_LT(e_missing, terminating);
  EXPECT_EQ(result, t.e.messages.input_error_count);
}

TEST(Tidy, NoWaterIsFatalAtOnce) {
  InputEngine t;
  EXPECT_GT(
      t.load("SOLUTION_MASTER_SPECIES\nNa Na+ 0 Na 22.99\nSOLUTION_SPECIES\nNa+ = Na+\n log_k 0\n"),
      0);
  EXPECT_NE(t.out().find("ERROR: H2O not defined.\nStopping."), std::string::npos) << t.out();
  // The input has no hydrogen ion either; the absence of that message shows that the checks
  // stopped at the missing water.
  EXPECT_EQ(t.out().find("H+ nor H3O+"), std::string::npos);
}

TEST(Tidy, NumberRangesAreDuplicated) {
  InputEngine t;
  auto add_kinetics = [&t](int first, int last) {
    auto k = std::make_unique<kinetics>();
    init_kinetics(t.e, k.get(), first, last, "k");
    t.e.entities.kinetics_list.push_back(std::move(k));
  };
  add_kinetics(1, 3);
  add_kinetics(7, 7);
  add_kinetics(10, 9);  // no range: the end is not above the start
  auto temp = std::make_unique<temperature>();
  temp->user_number = 5;
  temp->user_number_end = 6;
  temp->t = {25.0, 35.0};
  temp->count_t = 2;
  t.e.entities.temperatures.push_back(std::move(temp));
  // Number 2 is appended after the range 5-6, so the list is not in number order when it is
  // expanded.
  auto temp0 = std::make_unique<temperature>();
  temp0->user_number = 2;
  temp0->user_number_end = 2;
  t.e.entities.temperatures.push_back(std::move(temp0));

  // Nothing is loaded in this test, so the keyword counts are set by hand before the change flags
  // are computed and the ranges expanded.
  t.e.keywords.counts[33] = 1;
  t.e.keywords.counts[17] = 1;
  compute_block_change_flags(t.e);
  expand_number_ranges(t.e);

  std::vector<std::pair<int, int>> kin;
  for (const auto& k : t.e.entities.kinetics_list)
    kin.emplace_back(k->user_number, k->user_number_end);
  // Sorted because the test fixes which numbers exist, not where the copies stand in the list.
  std::sort(kin.begin(), kin.end());
  // The range 1-3 becomes three entries, each ending at its own number, while 10 keeps its end of
  // 9.
  EXPECT_EQ(kin, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}, {7, 7}, {10, 9}}));
  std::vector<int> temps;
  for (const auto& r : t.e.entities.temperatures) {
    temps.push_back(r->user_number);
    // Number 6 exists only as a copy of 5, so its values show that the data is duplicated along
    // with the number.
    if (r->user_number == 6) {
      EXPECT_EQ(r->t, (std::vector<double>{25.0, 35.0}));
    }
  }
  std::sort(temps.begin(), temps.end());
  EXPECT_EQ(temps, (std::vector<int>{2, 5, 6}));
}

}  // namespace
}  // namespace kaldera
