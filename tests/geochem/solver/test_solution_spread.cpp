// SOLUTION_SPREAD: the table gives the solutions that the equivalent SOLUTION blocks give,
// speciated alike; defaults, units rows, isotope columns and the errors of the table.
#include <gtest/gtest.h>

#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

// Each instance owns its own engine: the shipped database is read first, then the input, and
// status keeps the code of the first step that failed, since a later step runs only while status
// is 0.
struct Loaded {
  dbtest::ReadEngine r;
  int status = 0;

  explicit Loaded(const std::string& input, bool speciate = false) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status == 0) status = r.load(input, 0);
    // Speciation is optional, so a test of the reader alone can inspect the solutions as the load
    // left them.
    if (status == 0 && speciate)
      status = run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); });
  }
  // The pointer can be null for an unknown number, and total() dereferences it unchecked, so a
  // test calling total() needs the solution to exist.
  solution* sol(int n) { return find_solution(*r.e, n, nullptr, 0); }
  // The result blocks of the initial solutions, from the first box on.
  std::string blocks() const {
    std::string out;
    for (const dbtest::Message& m : r.messages)
      if (m.type == msg_output) out += m.text;
    // Cutting at the heading leaves only the results to compare. If the heading is missing the
    // result is empty, and two empty strings would compare equal, which is why the test first
    // checks that the text is not empty.
    const std::size_t at = out.find("Beginning of initial solution calculations.");
    return at == std::string::npos ? std::string() : out.substr(at);
  }
  const concentration_entry* total(int n, const std::string& name) {
    // The list closes with an end entry that has no description, hence the null test before the
    // name is compared.
    for (const concentration_entry& c : sol(n)->totals)
      if (c.description != nullptr && *c.description == name) return &c;
    return nullptr;
  }
};

TEST(SolutionSpread, SameSolutionsAsSolutionBlocks) {
  // The units row has four tabs before mg/kgw, which puts it under the fifth heading, Alkalinity;
  // the other columns keep mmol/kgw. The second data row stops after the 13C cell, so its
  // uncertainty has to come from the default.
  const std::string spread =
      "SOLUTION_SPREAD\n"
      " units mmol/kgw\n"
      "number\tpH\ttemp\tCa\tAlkalinity\tCl\tNa\tdescription\t13C\tuncertainty\n"
      "\t\t\t\tmg/kgw\n"
      "1\t7.5\t20\t1.2\t120\t2.0\t0.4\tfirst well\t-12\t0.5\n"
      "2\t8\t15\t1.4\t130\t2.2\t0.6\tsecond well\t-14\n"
      "END\n";
  // These blocks carry no isotopes, so equal output also shows that the isotope columns leave the
  // printed results alone.
  const std::string blocks =
      "SOLUTION 1 first well\n units mmol/kgw\n pH 7.5\n temp 20\n Ca 1.2\n"
      " Alkalinity 120 mg/kgw\n Cl 2.0\n Na 0.4\n"
      "SOLUTION 2 second well\n units mmol/kgw\n pH 8\n temp 15\n Ca 1.4\n"
      " Alkalinity 130 mg/kgw\n Cl 2.2\n Na 0.6\n"
      "END\n";
  Loaded a(spread, true);
  Loaded b(blocks, true);
  ASSERT_EQ(a.status, 0) << a.r.all_errors();
  ASSERT_EQ(b.status, 0) << b.r.all_errors();
  EXPECT_FALSE(a.blocks().empty());
  EXPECT_EQ(a.blocks(), b.blocks());
  // The isotope columns, with and without their uncertainty column.
  Loaded c(spread);
  ASSERT_EQ(c.status, 0) << c.r.all_errors();
  const solution* s1 = c.sol(1);
  const solution* s2 = c.sol(2);
  // The preparation gives the element's ratio to each of its valence states.
  ASSERT_EQ(s1->isotopes.size(), 2u);
  ASSERT_EQ(s2->isotopes.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const isotope& i1 = s1->isotopes[static_cast<std::size_t>(k)];
    EXPECT_EQ(i1.isotope_number, 13.0);
    // Masters are compared by address, so the lookup must use the engine that read this table.
    EXPECT_EQ(i1.primary, find_master(*c.r.e, "C"));
    EXPECT_EQ(i1.ratio, -12.0);
    EXPECT_EQ(i1.ratio_uncertainty, 0.5);
    const isotope& i2 = s2->isotopes[static_cast<std::size_t>(k)];
    EXPECT_EQ(i2.ratio, -14.0);
    EXPECT_EQ(i2.ratio_uncertainty, 1.0);  // the built-in default for 13C
  }
}

TEST(SolutionSpread, DefaultsUnitsRowAndHeadingShapes) {
  Loaded t(
      "SOLUTION_SPREAD\n"
      " pH 7.2\n"
      " temp 30\n"
      "Ca\tMg\talkalinity\tNa\n"
      "mg/l\n"
      "40\t10\tnote\t1\n"
      " -units mg/kgw\n"
      "20\t5\t\t2\n"
      "END\n");
  // The units row makes Ca mg/l against the default mmol/kgw: the compatibility error.
  EXPECT_TRUE(
      t.r.has_error("Units for master species, mg/L, are not compatible with default "
                    "units, mmol/kg water."))
      << t.r.all_errors();
  // The same table without its units row. The -units line stands between two data rows and acts
  // only on the rows after it: the first solution keeps mmol/kgw and the second gets mg/kgw.
  Loaded u(
      "SOLUTION_SPREAD\n"
      " pH 7.2\n"
      " temp 30\n"
      "Ca\tMg\talkalinity\tNa\n"
      "40\t10\tnote\t1\n"
      " -units mg/kgw\n"
      "20\t5\t\t2\n"
      "END\n");
  ASSERT_EQ(u.status, 0) << u.r.all_errors();
  // Both rows were unnumbered: the preparation numbers them after the last solution.
  const solution* first = u.sol(1);
  const solution* second = u.sol(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_DOUBLE_EQ(first->ph, 7.2);
  EXPECT_DOUBLE_EQ(first->tc, 30.0);
  EXPECT_EQ(*first->units, "mmol/kgw");
  EXPECT_EQ(*second->units, "mg/kgw");
  EXPECT_EQ(first->totals.size(), 4u);  // Ca, Mg, Na and the end entry; alkalinity skipped
  EXPECT_EQ(*first->totals[0].description, "Ca");
  // Na is the fourth heading but the third entry, because the non-numeric alkalinity cell adds no
  // entry instead of a zero one.
  EXPECT_EQ(*first->totals[2].description, "Na");

  // A heading whose first column is pH, with many cells, is the heading.
  Loaded h("SOLUTION_SPREAD\npH\tCa\tCl\n7.5\t1\t2\nEND\n");
  ASSERT_EQ(h.status, 0) << h.r.all_errors();
  EXPECT_DOUBLE_EQ(h.sol(1)->ph, 7.5);
  // Ca, Cl and the end entry; the pH column goes to the solution's pH and adds no total.
  EXPECT_EQ(h.sol(1)->totals.size(), 3u);
}

TEST(SolutionSpread, ErrorsOfTheTable) {
  // Each table is the text between the keyword line and END, paired with the message it must
  // raise.
  struct Case {
    const char* table;
    const char* error;
  } cases[] = {
      {"number\tCa\nfirst\t1\n",
       "Expected solution number or number range in 'number' column, found:  first."},
      {"number\tCa\n3-x\t1\n", "Reading number range for solution_spread."},
      {"Ca\t13\n1\t-10\n", "Expecting element name."},
      {"Ca\t13C\n1\tlight\n", "Expected numeric value for isotope ratio."},
      {" -isotope C13 1\nCa\n1\n", "Expected isotope name to begin with an isotopic number."},
      {" -isotope 13C heavy\nCa\n1\n", "Expected numeric value for default isotope ratio."},
      {" -uncertainty 13C x\nCa\n1\n", "Expected numeric value for uncertainty in isotope ratio."},
      {" -water none\nCa\n1\n", "Expected numeric value for mass of water in solution."},
      {"Ca\n1\n -frob\n", "Unknown input in SOLUTION keyword."},
  };
  // A fresh engine for each case keeps the errors of one table from satisfying the check of the
  // next.
  for (const Case& c : cases) {
    Loaded t(std::string("SOLUTION_SPREAD\n") + c.table + "END\n");
    EXPECT_NE(t.status, 0) << c.table;
    EXPECT_TRUE(t.r.has_error(c.error)) << c.table << "\n" << t.r.all_errors();
  }
  // The phase name after the default pH is reported as a warning, so the check looks among the
  // warnings, not the errors.
  Loaded w("SOLUTION_SPREAD\n pH 7 calcite 0\nCa\n1\nEND\n");
  EXPECT_TRUE(
      w.r.has_warning("Not possible to use phase name or saturation index in definition "
                      "of default pH in SOLUTION_SPREAD."));
}

TEST(SolutionSpread, AliasesReadTheSameTable) {
  // The row is numbered 5, so finding solution 5 shows that the number column was honoured under
  // each spelling of the keyword.
  for (const char* keyword : {"SOLUTION_SPREAD", "SOLUTION_S", "SPREAD_SOLUTION"}) {
    Loaded t(std::string(keyword) + "\nnumber\tNa\tCl\n5\t1\t1\nEND\n");
    ASSERT_EQ(t.status, 0) << keyword << t.r.all_errors();
    ASSERT_NE(t.sol(5), nullptr) << keyword;
    EXPECT_DOUBLE_EQ(t.total(5, "Na")->input_conc, 1.0);
  }
}

}  // namespace
