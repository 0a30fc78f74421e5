// The shipped database: it loads without an error, holds what a groundwater model needs,
// and every reaction, as written and rewritten in master species, balances in elements
// and charge when recomputed here from the formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "geochem/core/formula_parser.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Sum of coefficient x elements and of coefficient x charge over the tokens of r; token 0
// is taken from first_formula when given (phases), else from its species.
struct Balance {
  std::map<std::string, double> elements;
  double charge = 0.0;
};

void add_formula(Engine& e, Balance& b, const std::string& formula, double coef) {
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  std::string name = formula;
  cursor c{name, 0};
  ASSERT_EQ(get_elts_in_species(e, c, coef), 1) << formula;
  for (int i = 0; i < e.work.elts.count; ++i) {
    const elt_list& entry = e.work.elts.entries[static_cast<std::size_t>(i)];
    if (*entry.elt->name != "e") b.elements[*entry.elt->name] += entry.coef;
  }
}

// A species name is its formula followed by its charge, where the formula reading stops.
std::string formula_of(const species* s) {
  return *s->name;
}

Balance balance_of(Engine& e, const reaction& r, const std::string* first_formula,
                   double first_charge) {
  Balance b;
  for (std::size_t i = 0; i < r.token.size(); ++i) {
    const reaction_token& t = r.token[i];
    if (t.s == nullptr && (i > 0 || first_formula == nullptr)) break;
    if (i == 0 && first_formula != nullptr) {
      add_formula(e, b, *first_formula, t.coef);
      b.charge += t.coef * first_charge;
    } else {
      add_formula(e, b, formula_of(t.s), t.coef);
      b.charge += t.coef * t.s->charge;
    }
  }
  return b;
}

void expect_balanced(const Balance& b, const std::string& what) {
  EXPECT_NEAR(b.charge, 0.0, 1e-9) << what;
  for (const auto& [name, coef] : b.elements)
    EXPECT_NEAR(coef, 0.0, 1e-9) << what << " element " << name;
}

class ShippedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.load(kaldera::dbtest::shipped_database_text()), 0) << db.all_errors();
    ASSERT_TRUE(db.errors().empty()) << db.all_errors();
  }
  ReadEngine db;
};

TEST_F(ShippedDatabase, HoldsTheRequiredSpeciesPhasesAndMasters) {
  Engine& e = *db.e;
  for (const char* name :
       {"H2O",  "H+",   "e-",    "O2",    "H2",   "OH-",    "Na+",   "K+",    "Ca+2",  "Mg+2",
        "Cl-",  "Br-",  "CO3-2", "HCO3-", "CO2",  "CH4",    "SO4-2", "HS-",   "H2S",   "NO3-",
        "NH4+", "Fe+2", "Fe+3",  "Mn+2",  "Al+3", "H4SiO4", "CaCO3", "CaSO4", "FeOH+2"}) {
    EXPECT_NE(lookup_species(e, name), nullptr) << name;
  }
  for (const char* name : {"Calcite", "Aragonite", "Dolomite", "Siderite", "Gypsum", "Anhydrite",
                           "Halite", "Goethite", "Ferrihydrite", "Gibbsite", "Quartz", "SiO2(a)",
                           "Pyrite", "CO2(g)", "O2(g)", "H2(g)", "CH4(g)", "H2S(g)"}) {
    EXPECT_NE(find_phase(e, name, nullptr, 0), nullptr) << name;
  }
  for (const char* name :
       {"E",     "H",    "H(0)",  "H(1)", "O",    "O(0)",  "O(-2)", "C",     "C(4)",  "C(-4)",
        "S",     "S(6)", "S(-2)", "N",    "N(5)", "N(-3)", "Fe",    "Fe(2)", "Fe(3)", "Mn",
        "Mn(2)", "Al",   "Si",    "Na",   "K",    "Ca",    "Mg",    "Cl",    "Br"}) {
    EXPECT_NE(find_master(e, name), nullptr) << name;
  }
  EXPECT_EQ(e.db.species_water, lookup_species(e, "H2O"));
  EXPECT_EQ(e.db.species_hydrogen_ion, lookup_species(e, "H+"));
  EXPECT_EQ(e.db.species_carbon_master, lookup_species(e, "CO3-2"));
}

TEST_F(ShippedDatabase, EverySpeciesBalancesAsWrittenAndInSecondaryMasters) {
  Engine& e = *db.e;
  int checked = 0;
  for (auto& owned : e.db.species_list) {
    species* s = owned.get();
    ASSERT_TRUE(s->rxn && s->rxn_secondary) << *s->name;
    expect_balanced(balance_of(e, *s->rxn, nullptr, 0.0), *s->name + " as written");
    expect_balanced(balance_of(e, *s->rxn_secondary, nullptr, 0.0), *s->name + " in masters");
    // Every token of the rewritten reaction is a master species.
    for (std::size_t i = 1; i < s->rxn_secondary->token.size() && s->rxn_secondary->token[i].s;
         ++i) {
      const species* t = s->rxn_secondary->token[i].s;
      EXPECT_TRUE(t->primary != nullptr || t->secondary != nullptr)
          << *s->name << " has " << *t->name;
    }
    ++checked;
  }
  EXPECT_GT(checked, 60);
}

TEST_F(ShippedDatabase, EveryPhaseBalancesInSecondaryMasters) {
  Engine& e = *db.e;
  for (auto& owned : e.db.phases) {
    phase* p = owned.get();
    ASSERT_TRUE(p->rxn_secondary) << *p->name;
    // Minerals and gases are neutral; the copies of exchange species carry their charge.
    const double z = p->type == 5 ? lookup_species(e, *p->formula)->charge : 0.0;
    expect_balanced(balance_of(e, *p->rxn_secondary, p->formula, z), *p->name);
  }
}

// Hess's law across the file: values written once for a complex on HCO3- and once for
// the carbonate system must combine to what the preparation derives.
TEST_F(ShippedDatabase, LogKOfRewrittenReactionsFollowHessLaw) {
  Engine& e = *db.e;
  const double k1 = lookup_species(e, "HCO3-")->rxn->logk[0];
  const double k_co2 = lookup_species(e, "CO2")->rxn->logk[0];
  EXPECT_NEAR(k1, 10.329, 1e-12);
  EXPECT_NEAR(k_co2 - k1, 6.352, 1e-9);  // CO2 + H2O = HCO3- + H+, pK1 6.352

  // CO2(g) = CO2 is rewritten to CO2(g) + H2O = CO3-2 + 2 H+: log K = -1.468 - 16.681.
  const phase* gas = find_phase(e, "CO2(g)", nullptr, 0);
  EXPECT_NEAR(gas->rxn_secondary->logk[0], -1.468 - 16.681, 1e-9);
  EXPECT_NEAR(find_reaction_coef(gas->rxn_secondary.get(), "H+"), 2.0, 1e-12);
  EXPECT_NEAR(find_reaction_coef(gas->rxn_secondary.get(), "CO3-2"), 1.0, 1e-12);
  EXPECT_NEAR(find_reaction_coef(gas->rxn_secondary.get(), "H2O"), -1.0, 1e-12);

  // H2S(g) = H2S becomes H2S(g) = HS- + H+ with log K -1.004 - 6.994.
  const phase* h2s = find_phase(e, "H2S(g)", nullptr, 0);
  EXPECT_NEAR(h2s->rxn_secondary->logk[0], -1.004 - 6.994, 1e-9);

  // The delta H units of the file are kJ, carried unchanged into the reaction.
  EXPECT_NEAR(find_phase(e, "Calcite", nullptr, 0)->rxn->logk[1], -9.61, 1e-12);
}

TEST_F(ShippedDatabase, CountsAndAlkalinityOfSpecies) {
  Engine& e = *db.e;
  struct Row {
    const char* name;
    double hydrogen, oxygen, alkalinity, carbonate;
  };
  const Row rows[] = {
      {"H2O", 2, 1, 0, 0},     {"OH-", 1, 1, 1, 0},   {"H+", 1, 0, -1, 0},
      {"HCO3-", 1, 3, 1, 1},   {"CO3-2", 0, 3, 2, 1}, {"CO2", 0, 2, 0, 1},
      {"CaHCO3+", 1, 3, 1, 1}, {"CH4", 4, 0, 0, 0},   {"HS-", 1, 0, 1, 0},
      {"H2S", 2, 0, 0, 0},     {"NH4+", 4, 0, 0, 0},  {"Fe(OH)3", 3, 3, 1, 0},
      {"H3SiO4-", 3, 4, 1, 0},
  };
  for (const Row& r : rows) {
    const species* s = lookup_species(e, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_NEAR(s->hydrogen, r.hydrogen, 1e-12) << r.name;
    EXPECT_NEAR(s->oxygen, r.oxygen, 1e-12) << r.name;
    EXPECT_NEAR(s->alkalinity, r.alkalinity, 1e-12) << r.name;
    EXPECT_NEAR(s->carbonate_carbon, r.carbonate, 1e-12) << r.name;
  }
  // Gram formula weights: water from the element weights, alkalinity as CaCO3.
  EXPECT_NEAR(e.keywords.gfw_water, 0.018016, 1e-9);
  EXPECT_NEAR(find_master(e, "Alkalinity")->gfw, 50.04, 1e-12);
}

TEST(ShippedDatabaseFile, EveryLogKLineCitesItsSource) {
  const std::string text =
      kaldera::dbtest::read_text_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat");
  ASSERT_FALSE(text.empty());
  std::istringstream in(text);
  std::string line;
  std::string block;
  int uncited = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' && line.find(' ') == std::string::npos)
      block = line;
    const bool logk = line.find("-log_k") != std::string::npos;
    // Identity reactions (log K 0) of masters and exchange reference need no source.
    const bool zero =
        line.find("-log_k 0.0") != std::string::npos && line.find('#') == std::string::npos;
    if (logk && !zero && line.find('#') == std::string::npos && block != "SURFACE_SPECIES" &&
        block != "EXCHANGE_SPECIES") {
      ++uncited;
      ADD_FAILURE() << "no source: " << line;
    }
  }
  EXPECT_EQ(uncited, 0);
}

}  // namespace

namespace {

// The exchange blocks are data like any other: read without a warning, the sites counted.
TEST(ShippedDatabaseExchange, ExchangeSpeciesAreRead) {
  ReadEngine db;
  ASSERT_EQ(db.load(kaldera::dbtest::shipped_database_text()), 0) << db.all_errors();
  for (const std::string& w : db.warnings()) EXPECT_EQ(w.find("EXCHANGE"), std::string::npos) << w;
  Engine& e = *db.e;
  ASSERT_NE(find_master(e, "X"), nullptr);
  EXPECT_EQ(find_master(e, "X")->type, 5);
  for (const auto& [name, sites] : {std::pair{"NaX", 1.0}, {"CaX2", 2.0}, {"AlX3", 3.0}}) {
    const species* s = lookup_species(e, name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->species_type, 5) << name;
    EXPECT_DOUBLE_EQ(s->equivalents, sites) << name;
    EXPECT_DOUBLE_EQ(s->exchange_sites, sites) << name;
  }
}

}  // namespace
