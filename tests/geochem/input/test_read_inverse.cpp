// The INVERSE_MODELING reader and the preparation of its definitions after the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geochem/core/entity_ops.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Builds the block with "test" after the number, which the reader stores as the description, then
// finds the record by number. Body lines must end in a newline so that END stands on its own line,
// and the pointer is good only while t lives.
inverse* read_inverse(ReadEngine& t, const std::string& body, int number = 1) {
  t.read("INVERSE_MODELING " + std::to_string(number) + " test\n" + body + "END\n", 0);
  return search_inverse(*t.e, number, nullptr);
}

TEST(ReadInverse, SmallestBlockGetsTheDefaults) {
  ReadEngine t;
  inverse* inv = read_inverse(t, " -balances Ca 0.02\n -phases\n  Calcite\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->description, "test");
  // No -solutions line was given, so the model defaults to solutions 1 and 2.
  EXPECT_EQ(inv->solns, (std::vector<int>{1, 2}));
  ASSERT_EQ(inv->elts.size(), 1u);
  EXPECT_EQ(*inv->elts[0].name, "Ca");
  EXPECT_EQ(inv->elts[0].uncertainties, std::vector<double>{0.02});
  ASSERT_EQ(inv->phases.size(), 1u);
  EXPECT_EQ(*inv->phases[0].name, "Calcite");
  EXPECT_EQ(inv->phases[0].constraint, 0);
  EXPECT_EQ(inv->phases[0].force, 0);
  // Still a single value for two solutions; filling the list out to one value per solution is left
  // to the preparation.
  EXPECT_EQ(inv->uncertainties, std::vector<double>{0.05});
  EXPECT_EQ(inv->ph_uncertainties, std::vector<double>{0.05});
  EXPECT_EQ(inv->tolerance, 1e-10);
  // The range calculation is off although its limit is already set to 1000, so -range without a
  // number has a value to use.
  EXPECT_EQ(inv->range, 0);
  EXPECT_EQ(inv->range_max, 1000.0);
  EXPECT_EQ(inv->mineral_water, 1);
  EXPECT_EQ(inv->mp, 0);
  EXPECT_EQ(inv->mp_tolerance, 1e-12);
  EXPECT_EQ(inv->mp_censor, 1e-20);
  EXPECT_EQ(inv->water_uncertainty, 0.0);
  EXPECT_EQ(inv->new_definition, 1);
}

TEST(ReadInverse, OptionsAndContinuedLists) {
  ReadEngine t;
  // Lists may go on over the following lines. A word that is no number ends the -uncertainty list
  // without an error, so the x is simply left out.
  inverse* inv = read_inverse(t,
                              " -solutions 3 4 5\n"
                              " -uncertainty 0.1 0.2 x\n"
                              " -balances\n  ph 0.1 0.2\n  S(+6) 0.03\n  Alkalinity 0.1 0.2\n"
                              " -phases\n  Calcite pre 13C 1.5 0.5\n  Dolomite dis force\n"
                              "  Gypsum Force\n"
                              " -isotopes\n  34S 2.0\n  13C 1 2\n  13C(4) 0.5\n  2H\n"
                              " -range 500\n -minimal\n -tolerance 1e-8\n -u_water 0.01\n"
                              " -force t f T\n -mineral_water false\n -multiple_precision\n"
                              " -mp_tolerance -1e-14\n -censor_mp -1e-18\n"
                              " -lon_lumivor   net.lon  \n -pat_lumivor\n",
                              7);
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->solns, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(inv->uncertainties, (std::vector<double>{0.1, 0.2}));
  // The ph line under -balances goes to its own list and does not become an element, which is why
  // elts holds two entries and not three.
  EXPECT_EQ(inv->ph_uncertainties, (std::vector<double>{0.1, 0.2}));
  ASSERT_EQ(inv->elts.size(), 2u);
  // The plus sign is dropped, S(+6) becoming S(6).
  EXPECT_EQ(*inv->elts[0].name, "S(6)");
  EXPECT_EQ(inv->elts[1].uncertainties, (std::vector<double>{0.1, 0.2}));
  ASSERT_EQ(inv->phases.size(), 3u);
  // "pre" gives -1 and "dis" gives 1; a phase with neither word keeps 0.
  EXPECT_EQ(inv->phases[0].constraint, -1);
  ASSERT_EQ(inv->phases[0].isotopes.size(), 1u);
  // "13C 1.5 0.5" is split into isotope number 13, element C, ratio 1.5 and uncertainty 0.5.
  EXPECT_EQ(inv->phases[0].isotopes[0].isotope_number, 13.0);
  EXPECT_EQ(*inv->phases[0].isotopes[0].elt_name, "C");
  EXPECT_EQ(inv->phases[0].isotopes[0].ratio, 1.5);
  EXPECT_EQ(inv->phases[0].isotopes[0].ratio_uncertainty, 0.5);
  EXPECT_EQ(inv->phases[1].constraint, 1);
  EXPECT_EQ(inv->phases[1].force, 1);
  // The word is matched with regard to case: "Force" is not taken as "force", so the flag stays 0
  // and the warning below is given.
  EXPECT_EQ(inv->phases[2].force, 0);
  EXPECT_TRUE(t.has_warning("Unknown option for inverse modeling phase."));
  // Sorted by element without regard to case, then by isotope number.
  ASSERT_EQ(inv->isotopes.size(), 3u);
  EXPECT_EQ(*inv->isotopes[0].elt_name, "C");
  EXPECT_EQ(*inv->isotopes[1].elt_name, "H");
  EXPECT_EQ(*inv->isotopes[2].elt_name, "S");
  ASSERT_EQ(inv->i_u.size(), 4u);
  EXPECT_EQ(*inv->i_u[0].isotope_name, "13C");
  EXPECT_EQ(inv->i_u[0].uncertainties, (std::vector<double>{1, 2}));
  EXPECT_EQ(*inv->i_u[1].isotope_name, "13C(4)");
  EXPECT_EQ(*inv->i_u[3].isotope_name, "34S");
  EXPECT_EQ(inv->range, 1);
  EXPECT_EQ(inv->range_max, 500.0);
  EXPECT_EQ(inv->minimal, 1);
  EXPECT_EQ(inv->tolerance, 1e-8);
  EXPECT_EQ(inv->water_uncertainty, 0.01);
  // Here case does not matter, and the flags are stored as numbers: t f T becomes 1, 0, 1.
  EXPECT_EQ(inv->force_solns, (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(inv->mineral_water, 0);
  EXPECT_EQ(inv->mp, 1);
  // The sign is dropped, -1e-14 being stored as 1e-14; the censoring limit is treated alike.
  EXPECT_EQ(inv->mp_tolerance, 1e-14);
  EXPECT_EQ(inv->mp_censor, 1e-18);
  EXPECT_EQ(inv->netpath, "net.lon");
  // Without a file name the option falls back to "lumivor", while the name given to the other
  // option has its surrounding blanks removed.
  EXPECT_EQ(inv->pat, "lumivor");
}

TEST(ReadInverse, InputErrors) {
  struct Case {
    const char* lines;
    const char* message;
  };
  // Element names must begin with a capital, and an isotope must put its number first, so ca, 13c
  // and C13 all fail. A data line needs an option that takes continued lines: "Ca 0.1" is unknown
  // input both at the start and after -range.
  const Case cases[] = {
      {" -solutions 1 0\n", "Expected an integer greater than zero."},
      {" -force t f x t\n", "Expected TRUE or FALSE."},
      {" -balances ca 0.1\n", "Expecting element name."},
      {" -phases Calcite 13c 1 1\n", "Expecting element name: c."},
      {" -phases Calcite 13C x\n", "Expecting isotope ratio for phase."},
      {" -phases Calcite 13C 1 x\n", "Expected numeric value for uncertainty in isotope ratio."},
      {" -isotopes C13 1\n", "Expecting isotope to begin with isotope number."},
      {" -isotopes 13c 1\n", "Expecting element name."},
      {" Ca 0.1\n", "Unknown input in INVERSE_MODELING keyword."},
      {" -range\n Ca 0.1\n", "Unknown input in INVERSE_MODELING keyword."},
      {" -bogus\n", "Unknown input in INVERSE_MODELING keyword."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ReadEngine t;
    inverse* inv = read_inverse(t, c.lines);
    EXPECT_TRUE(t.has_error(c.message)) << t.all_errors();
    // An error does not discard the definition; the record exists and can be inspected.
    ASSERT_NE(inv, nullptr);
  }
  ReadEngine t;
  inverse* inv = read_inverse(t,
                              " -solutions 1 0\n -force t f x t\n"
                              " -phases Calcite 13C 1 x 18O 2 0.1 pre\n");
  EXPECT_EQ(inv->solns, (std::vector<int>{1, 0}));  // kept as read
  // The list ends at the unreadable x, so the t after it is not taken up.
  EXPECT_EQ(inv->force_solns, (std::vector<double>{1, 0}));
  // The isotope without uncertainty is dropped; the rest of the line still counts.
  ASSERT_EQ(inv->phases.size(), 1u);
  ASSERT_EQ(inv->phases[0].isotopes.size(), 1u);
  EXPECT_EQ(*inv->phases[0].isotopes[0].elt_name, "O");
  EXPECT_EQ(inv->phases[0].constraint, -1);
}

TEST(ReadInverse, LaterBlockReplacesTheDefinition) {
  ReadEngine t;
  read_inverse(t, " -balances Ca 0.02\n -solutions 3 4\n", 1);
  read_inverse(t, " -solutions 5 6\n", 2);
  // A second block 1 starts from the defaults and inherits nothing: the Ca balance is gone and the
  // solutions are 1 and 2 again. Definition 2, read in between, must stay as it was.
  inverse* inv = read_inverse(t, " -phases Quartz\n", 1);
  ASSERT_EQ(t.e->entities.inverses.size(), 2u);
  EXPECT_TRUE(inv->elts.empty());
  EXPECT_EQ(inv->solns, (std::vector<int>{1, 2}));
  EXPECT_EQ(inv->phases.size(), 1u);
  EXPECT_EQ(search_inverse(*t.e, 2, nullptr)->solns, (std::vector<int>{5, 6}));
}

// Read and prepared on the shipped database.
struct Prepared {
  // Owns the engine that inv points into, so inv and the results of elt must not outlive this
  // object.
  ReadEngine t;
  int status = 0;
  inverse* inv = nullptr;
  explicit Prepared(const std::string& body) {
    // The database has to be loaded first, because the preparation looks up elements and phases in
    // it. If that load fails, its status is kept and the model is not read, which leaves inv null;
    // check status before using inv.
    status = t.load(kaldera::dbtest::shipped_database_text() + "END\n", 1);
    if (status == 0) status = t.load("INVERSE_MODELING 1\n" + body + "END\n", 0);
    inv = search_inverse(*t.e, 1, nullptr);
  }
  // Searches by the element name of the master species, not by the name in the input, so "S(6)" is
  // found even when the input said "S". Entries with a missing link are passed over. Returns null
  // if nothing matches, and needs inv to be set.
  const inv_elts* elt(const std::string& name) const {
    for (const inv_elts& x : inv->elts)
      if (x.name != nullptr && x.master_ptr != nullptr && x.master_ptr->elt != nullptr &&
          *x.master_ptr->elt->name == name)
        return &x;
    return nullptr;
  }
};

// Every name the definition uses is checked against the database, and the run stops on
// what it cannot resolve.
TEST(PrepareInverse, UnresolvedNamesStopTheRead) {
  // A name can fail in different ways: absent from the database, as Xx; a valence state where the
  // total element is required, as 13C(4); or a known element that the phase does not contain, as S
  // in Calcite.
  const struct {
    const char* lines;
    const char* message;
  } cases[] = {
      {" -balances Xx 0.1\n", "No master species for element, Xx."},
      {" -phases Unobtainium\n", "Could not find phase, Unobtainium."},
      {" -phases Calcite 13Zz 1 0.5\n", "Element not found for isotope calculation: Zz."},
      {" -phases Calcite 13C(4) 1 0.5\n",
       "Isotope ratio may only be used for total element in phase.\nSecondary species not "
       "allowed: C(4)."},
      {" -phases Calcite 34S 1 0.5\n",
       "Element, S,for which isotope ratio was defined is not found in phase, Calcite"},
      {" -balances C(7) 0.1\n", "Element not found, C(7)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Prepared p(c.lines);
    EXPECT_NE(p.status, 0);
    EXPECT_TRUE(p.t.has_error(c.message)) << p.t.all_errors();
    EXPECT_FALSE(p.t.has_warning("The preparation of inverse models is not built yet; the data "
                                 "read were not prepared."));
  }
}

// The lists are filled out to the three solutions, and the element list holds one entry
// per master species the phases and balances involve: redox elements by valence state,
// without H+ and water, with e- and alkalinity, the given uncertainties where they apply.
TEST(PrepareInverse, ListsFilledAndElementsByValenceState) {
  Prepared p(" -solutions 1 2 3\n -uncertainty 0.1\n -force t\n"
             " -balances\n  Ca 0.02\n  C(4) 0.03 0.04\n  S 0.2\n"
             " -phases\n  Calcite 13C 1.5 0.5\n  Gypsum\n");
  // Must stop the test on failure, since the lines below dereference inv and the results of elt.
  ASSERT_EQ(p.status, 0) << p.t.all_errors();
  const inverse& inv = *p.inv;
  EXPECT_EQ(inv.new_definition, 0);
  // Short lists are filled by different rules: an uncertainty repeats its last value, so 0.1
  // becomes three times 0.1, while missing force flags become 0.
  EXPECT_EQ(inv.uncertainties, (std::vector<double>{0.1, 0.1, 0.1}));
  EXPECT_EQ(inv.force_solns, (std::vector<double>{1, 0, 0}));
  std::vector<std::string> names;
  for (const inv_elts& x : inv.elts) names.push_back(*x.master_ptr->elt->name);
  // Sorted so that the test does not fix the order in which the preparation lists the elements.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Alkalinity", "C(-4)", "C(4)", "Ca", "E", "H(0)",
                                             "O(0)", "S(-2)", "S(6)"}));
  EXPECT_EQ(p.elt("Ca")->uncertainties, (std::vector<double>{0.02, 0.02, 0.02}));
  // Two values for three solutions: 0.03, 0.04, and the last one again. C(-4) was not named in the
  // balances, so it gets the general 0.1 instead.
  EXPECT_EQ(p.elt("C(4)")->uncertainties, (std::vector<double>{0.03, 0.04, 0.04}));
  EXPECT_EQ(p.elt("C(-4)")->uncertainties, (std::vector<double>{0.1, 0.1, 0.1}));
  // An element given by its own name applies to each of its valence states.
  EXPECT_EQ(p.elt("S(6)")->uncertainties, (std::vector<double>{0.2, 0.2, 0.2}));
  EXPECT_EQ(p.elt("S(-2)")->uncertainties, (std::vector<double>{0.2, 0.2, 0.2}));
  EXPECT_EQ(inv.carbon, 1);
  // CH4, HS-, H2 and O2 are the valence states that are not their element's primary form.
  EXPECT_EQ(inv.count_redox_rxns, 4);
  ASSERT_NE(inv.phases[0].phase_ptr, nullptr);
  ASSERT_EQ(inv.phases[0].isotopes.size(), 1u);
  // Calcite, CaCO3, holds one carbon per formula unit, hence a coefficient of 1 for 13C.
  EXPECT_EQ(inv.phases[0].isotopes[0].coef, 1.0);
}

}  // namespace
