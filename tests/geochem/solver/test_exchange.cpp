// Ion exchange on the shipped database: initial exchange compositions against the
// Gaines-Thomas laws recomputed from the saved exchanger and the solution's activities, a
// hand-solved binary exchange, the printed block, site totals of several components, copies
// over ranges and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

// The shipped database, one input read and prepared, its initial solutions speciated and
// its new exchangers equilibrated, as the simulation driver runs them.
struct Exchanged {
  dbtest::ReadEngine r;
  int status = 0;

  explicit Exchanged(const std::string& input) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status != 0) return;
    r.e->settings.simulation = 1;
    status = r.load(input, 0);
    if (status != 0) return;
    status = run_guarded(*r.e, [&] {
      run_initial_solutions(*r.e, 1);
      run_initial_exchangers(*r.e, 1);
    });
  }
  Engine& e() { return *r.e; }
  ModelState& model() { return r.e->solver.model; }
  std::string output() const { return r.output(); }
  double la(const char* name) {
    const auto it = model().species_index.find(lookup_species(e(), name));
    return model().arena.la()[it->second];
  }
  double lg(const char* name) {
    const auto it = model().species_index.find(lookup_species(e(), name));
    return model().arena.lg()[it->second];
  }
  // Moles of each element on the saved exchanger n, by element name.
  std::map<std::string, double> held(int n) {
    std::map<std::string, double> out;
    const exchange* x = find_exchange(e(), n, nullptr);
    if (x == nullptr) return out;
    for (const exchange_component& c : x->components)
      for (const elt_list& t : c.totals) {
        if (t.elt == nullptr) break;
        out[*t.elt->name] += t.coef;
      }
    return out;
  }
};

// log K of the shipped half-reactions M+z + z X- = MXz (Na+ the reference, log K 0).
struct Exchanger {
  const char* element;
  const char* ion;
  double z;
  double log_k;
};
const Exchanger kIons[] = {
    {"Na", "Na+", 1, 0.0}, {"K", "K+", 1, 0.70}, {"Ca", "Ca+2", 2, 0.80}, {"Mg", "Mg+2", 2, 0.60}};

struct ExchangeCase {
  const char* name;
  const char* input;
  double capacity;
};

TEST(Exchange, EquivalentFractionsSatisfyTheGainesThomasLawsOfTheDatabase) {
  const ExchangeCase cases[] = {
      {"Na-Ca",
       "SOLUTION 1\n units mmol/kgw\n Na 1\n Ca 1\n Cl 3\nEXCHANGE 1\n X 0.01\n"
       " -equilibrate 1\nEND\n",
       0.01},
      {"seawater-like Na-K-Mg-Ca",
       "SOLUTION 1\n units mmol/kgw\n pH 8.2\n Na 485\n K 10.6\n Mg 55\n Ca 10.7\n Cl 566\n"
       " S(6) 29.3\nEXCHANGE 1\n X 0.5\n -equilibrate 1\nEND\n",
       0.5},
      {"trace Ca on a large exchanger",
       "SOLUTION 1\n units mmol/kgw\n Na 10\n Ca 1e-4\n Cl 10\nEXCHANGE 1\n X 2.0\n"
       " -equilibrate 1\nEND\n",
       2.0},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Exchanged x(c.input);
    ASSERT_EQ(x.status, 0) << x.r.all_errors();
    std::map<std::string, double> held = x.held(1);
    ASSERT_GT(held["Na"], 0.0);
    double fractions = 0.0;
    const double beta_na = held["Na"] / c.capacity;
    for (const Exchanger& ion : kIons) {
      if (held.count(ion.element) == 0) continue;
      const double beta = held[ion.element] * ion.z / c.capacity;
      fractions += beta;
      // M+z + z NaX = MXz + z Na+: log(beta_M / beta_Na^z) = log K + log(a_M / a_Na^z).
      const double law = std::log10(beta) - ion.z * std::log10(beta_na) - ion.log_k -
                         x.la(ion.ion) + ion.z * x.la("Na+");
      EXPECT_NEAR(law, 0.0, 1e-8) << ion.element;
    }
    EXPECT_NEAR(fractions, 1.0, 1e-8);
    // The sites hold exactly the capacity.
    EXPECT_NEAR(held["X"], c.capacity, 1e-8 * c.capacity);
  }
}

TEST(Exchange, BinaryExchangeMatchesTheQuadraticByHandAndLeavesTheSolutionAlone) {
  Exchanged x(
      "SOLUTION 1\n units mmol/kgw\n Na 1\n Ca 1\n Cl 3\nEXCHANGE 1\n X 0.01\n -equilibrate 1\n"
      "END\n");
  ASSERT_EQ(x.status, 0) << x.r.all_errors();
  // beta_Ca = r beta_Na^2 with r = K a_Ca / a_Na^2, and beta_Na + beta_Ca = 1.
  const double rr = std::pow(10.0, 0.8 + x.la("Ca+2") - 2.0 * x.la("Na+"));
  const double beta_na = (-1.0 + std::sqrt(1.0 + 4.0 * rr)) / (2.0 * rr);
  std::map<std::string, double> held = x.held(1);
  EXPECT_NEAR(held["Na"] / 0.01, beta_na, 1e-7 * beta_na);
  EXPECT_NEAR(2.0 * held["Ca"] / 0.01, 1.0 - beta_na, 1e-7);
  // The exchanger was equilibrated with the solution as given: its totals stay.
  const solution* s = find_solution(x.e(), 1, nullptr, 0);
  ASSERT_NE(s, nullptr);
  for (const concentration_entry& t : s->totals) {
    if (t.description == nullptr) break;
    if (*t.description == "Na" || *t.description == "Ca") {
      EXPECT_NEAR(t.moles, 1e-3, 1e-12) << *t.description;
    }
  }
  const exchange* saved = find_exchange(x.e(), 1, nullptr);
  EXPECT_EQ(saved->new_definition, 0);
  EXPECT_EQ(saved->description, "Exchange assemblage after simulation 1.");
  EXPECT_NEAR(saved->components[0].charge_balance, 0.0, 1e-15);
}

TEST(Exchange, BlockPrintsFractionsEquivalentsAndGammasInItsColumns) {
  Exchanged x(
      "SOLUTION 1\n units mmol/kgw\n Na 1\n Ca 1\n Cl 3\nEXCHANGE 1 Clay\n X 0.01\n"
      " -equilibrate 1\nEND\n");
  ASSERT_EQ(x.status, 0) << x.r.all_errors();
  const std::string out = x.output();
  const std::size_t at = out.find("Exchange 1.\tClay");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("Beginning of initial exchange-composition calculations."), std::string::npos);
  // No title in an initial calculation; the block follows the boxed heading.
  EXPECT_EQ(out.find("Exchange composition"), std::string::npos);
  const std::string block = out.substr(at);
  EXPECT_NE(block.find("X               1.000e-002 mol\n\n"
                       "\t                               Equiv-    Equivalent      Log \n"
                       "\tSpecies             Moles      alents      Fraction     Gamma\n\n"),
            std::string::npos)
      << block;
  std::map<std::string, double> held = x.held(1);
  // Each species line: name, moles, equivalents, fraction, log gamma.
  std::istringstream lines(block);
  std::string line;
  int rows = 0;
  double fractions = 0.0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string name;
    double moles = 0, equivalents = 0, fraction = 0, log_gamma = 1;
    if (!(f >> name >> moles >> equivalents >> fraction >> log_gamma)) continue;
    if (name != "NaX" && name != "CaX2") continue;
    ++rows;
    const double sites = name == "NaX" ? 1.0 : 2.0;
    const double expected = held[name == "NaX" ? "Na" : "Ca"];
    EXPECT_NEAR(moles, expected, 1e-3 * expected) << line;
    EXPECT_NEAR(equivalents, sites * expected, 1e-3 * sites * expected) << line;
    EXPECT_NEAR(fraction, sites * expected / 0.01, 1e-3 * sites * expected / 0.01) << line;
    EXPECT_EQ(log_gamma, 0.0) << line;
    fractions += fraction;
  }
  EXPECT_EQ(rows, 2) << block;
  EXPECT_NEAR(fractions, 1.0, 2e-3);
  // CaX2 holds most of the sites and comes first.
  EXPECT_LT(block.find("CaX2"), block.find("NaX"));
}

TEST(Exchange, DaviesExchangeSpeciesTakeTheirActivityCoefficientOnTheFraction) {
  Exchanged x(
      "EXCHANGE_SPECIES\nCa+2 + 2X- = CaX2\n -log_k 0.8\n -davies\nSOLUTION 1\n units mmol/kgw\n"
      " Na 10\n Ca 5\n Cl 20\nEXCHANGE 1\n X 0.02\n -equilibrate 1\nEND\n");
  ASSERT_EQ(x.status, 0) << x.r.all_errors();
  const double mu = x.model().ionic_strength;
  const double r = std::sqrt(mu);
  const double davies = -0.5093 * 4.0 * (r / (1.0 + r) - 0.3 * mu);
  std::map<std::string, double> held = x.held(1);
  const double beta_ca = 2.0 * held["Ca"] / 0.02;
  const double beta_na = held["Na"] / 0.02;
  // lg holds the fraction's own factor (sites / total) and the Davies term.
  EXPECT_NEAR(x.lg("CaX2") - std::log10(2.0 / 0.02), davies, 2e-4);
  const double law = std::log10(beta_ca) + davies - 2.0 * std::log10(beta_na) - 0.8 - x.la("Ca+2") +
                     2.0 * x.la("Na+");
  EXPECT_NEAR(law, 0.0, 2e-4);
  EXPECT_NEAR(beta_ca + beta_na, 1.0, 1e-8);
}

TEST(Exchange, ComponentsOnOneSiteMakeOneUnknownWithTheirSitesAddedUp) {
  Exchanged x(
      "SOLUTION 1\n units mmol/kgw\n Na 1\n Ca 1\n Cl 3\nEXCHANGE 1\n NaX 0.004\n CaX2 0.003\n"
      " -equilibrate 1\nEND\n");
  ASSERT_EQ(x.status, 0) << x.r.all_errors();
  const ModelState& m = x.model();
  int sites = 0;
  for (int i = 0; i < m.count_unknowns; ++i) {
    if (m.unknowns[static_cast<std::size_t>(i)]->kind != KIND_EXCHANGER) continue;
    ++sites;
    EXPECT_NEAR(m.moles[static_cast<std::size_t>(i)], 0.010, 1e-15);
  }
  EXPECT_EQ(sites, 1);
  const exchange* saved = find_exchange(x.e(), 1, nullptr);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->components.size(), 1u);
  EXPECT_NEAR(x.held(1)["X"], 0.010, 1e-10);
}

TEST(Exchange, RangesAreCopiedAndExchangersWithoutSolutionAreNotCalculated) {
  Exchanged x(
      "SOLUTION 1\n units mmol/kgw\n Na 1\n Cl 1\nEXCHANGE 1-2\n X 0.01\n -equilibrate 1\n"
      "EXCHANGE 3-4\n NaX 0.02\nEND\n");
  ASSERT_EQ(x.status, 0) << x.r.all_errors();
  EXPECT_NEAR(x.held(2)["Na"], x.held(1)["Na"], 1e-15);
  EXPECT_NEAR(x.held(1)["Na"], 0.01, 1e-10);
  const exchange* three = find_exchange(x.e(), 3, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->user_number_end, 3);
  EXPECT_EQ(three->new_definition, 1);
  EXPECT_NEAR(x.held(4)["Na"], 0.02, 1e-15);
  // Only the exchanger tied to a solution was calculated.
  const std::string out = x.output();
  EXPECT_NE(out.find("Exchange 1."), std::string::npos);
  EXPECT_EQ(out.find("Exchange 3."), std::string::npos);
}

TEST(Exchange, AMissingSolutionStopsTheCalculation) {
  Exchanged x("SOLUTION 1\n Na 1\n Cl 1\nEXCHANGE 1\n X 0.01\n -equilibrate 7\nEND\n");
  EXPECT_NE(x.status, 0);
  EXPECT_TRUE(x.r.has_error("Solution not found for initial exchange calculation"))
      << x.r.all_errors();
  // Nothing calculated was kept.
  EXPECT_EQ(find_exchange(x.e(), 1, nullptr)->new_definition, 1);
}

TEST(Exchange, TotalsUpdateFromTheMasterTotalsOnTheFirstComponentOnly) {
  Exchanged x(
      "SOLUTION 1\n units mmol/kgw\n Na 1\n Ca 1\n Cl 3\nEXCHANGE 1\n NaX 0.004\n CaX2 0.003\n"
      "END\n");
  ASSERT_EQ(x.status, 0) << x.r.all_errors();
  Engine& e = x.e();
  ModelState& m = x.model();
  e.settings.use.exchange_in = 1;
  e.settings.use.n_exchange_user = 1;
  master* site = find_master(e, "X");
  ASSERT_NE(site, nullptr);
  m.master_total.assign(e.db.masters.size(), 0.0);
  m.master_total[static_cast<std::size_t>(site->number)] = 0.0123;
  ASSERT_EQ(run_guarded(e, [&] { update_exchange_totals(e, -1); }), 0);
  const exchange* work = find_exchange(e, -1, nullptr);
  ASSERT_NE(work, nullptr);
  std::vector<double> x_coefs;
  for (const exchange_component& c : work->components)
    for (const elt_list& t : c.totals)
      if (t.elt != nullptr && *t.elt->name == "X") x_coefs.push_back(t.coef);
  ASSERT_EQ(x_coefs.size(), 2u);
  EXPECT_EQ(x_coefs[0], 0.0123);
  EXPECT_EQ(x_coefs[1], 0.0);
  // The other elements of the copy are those of the exchanger in use.
  EXPECT_NEAR(x.held(-1)["Na"], 0.004, 1e-15);
  // A site whose total vanished keeps a trace, so that it stays in the next model.
  m.master_total[static_cast<std::size_t>(site->number)] = 0.0;
  ASSERT_EQ(run_guarded(e, [&] { update_exchange_totals(e, -1); }), 0);
  EXPECT_EQ(x.held(-1)["X"], 1e-25);
}

TEST(Exchange, TheShippedDatabaseReadsItsExchangeBlocksWithoutWarnings) {
  dbtest::ReadEngine r;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0) << r.all_errors();
  EXPECT_TRUE(r.warnings().empty());
  const master* site = find_master(*r.e, "X");
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->type, 5);
  const species* cax2 = lookup_species(*r.e, "CaX2");
  ASSERT_NE(cax2, nullptr);
  EXPECT_EQ(cax2->species_type, 5);
  EXPECT_EQ(cax2->equivalents, 2.0);
}

}  // namespace
