// Preparation of the entities after a read on the shipped database: equilibrium phases
// and their element totals, new solutions, gas amounts, exchangers tied to phases and
// kinetic reactants, and the selected-output heading row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "geochem/core/entity_ops.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Reads small simulations against the shipped database and checks what the engine holds
// afterwards: links to phases and elements, summed totals, assigned numbers, derived amounts and
// the text of the heading row. The Prepared fixture loads the database before each test, and
// simulate() then reads one input text and returns zero or an error count. Because simulate()
// clears the messages first, has_error and has_warning after it speak of the latest read. Tests
// for gases, solid solutions and some solutions build the entity by hand and call its prepare
// function directly. Headings extends the fixture with a temporary directory, so that the
// selected-output file can be closed and read back.
std::map<std::string, double> as_map(const elt_list_vector& list) {
  std::map<std::string, double> out;
  for (const elt_list& entry : list) {
    // An entry with a null element marks the end of the list, so the loop has to stop before it
    // reads the name.
    if (entry.elt == nullptr) break;
    // Coefficients are added, so an element that appears in several entries is counted in full.
    out[*entry.elt->name] += entry.coef;
  }
  return out;
}

class Prepared : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps gtest from running the test body, so no test works on a
    // half-loaded database.
    ASSERT_EQ(db.load(kaldera::dbtest::shipped_database_text()), 0) << db.all_errors();
    // Messages from loading the database must not be mistaken for those of the test's own input.
    db.messages.clear();
    db.e->settings.simulation = 1;
  }
  // One simulation: read and prepare; 0, or the error count of the fatal end.
  int simulate(const std::string& text) {
    db.messages.clear();
    return db.load(text, 0);
  }
  // gtest builds a new fixture object for each test, so entities read in one test are not seen by
  // the next.
  ReadEngine db;
};

TEST_F(Prepared, EquilibriumPhasesLinkPhasesAndSumTheirElements) {
  ASSERT_EQ(simulate("EQUILIBRIUM_PHASES 1-2\n Calcite\n Gypsum 0 CaSO4 1\nEND\n"), 0)
      << db.all_errors();
  pp_assemblage* pp = search_pp_assemblage(*db.e, 1, nullptr);
  ASSERT_NE(pp, nullptr);
  // The flag is cleared once the assemblage has been prepared, so zero shows that the step ran to
  // its end.
  EXPECT_EQ(pp->new_definition, 0);
  for (const pure_phase& p : pp->pure_phases) EXPECT_NE(p.phase_ptr, nullptr) << *p.name;
  // Calcite CaCO3, gypsum CaSO4:2H2O and the alternative formula CaSO4.
  const auto totals = as_map(pp->next_elt);
  // Calcite, gypsum and CaSO4 hold one Ca each, giving 3; S comes from the last two, giving 2, and
  // C from calcite alone. Taking fabs leaves the sign of the stored sums out of the check.
  EXPECT_DOUBLE_EQ(std::fabs(totals.at("Ca")), 3.0);
  EXPECT_DOUBLE_EQ(std::fabs(totals.at("S")), 2.0);
  EXPECT_DOUBLE_EQ(std::fabs(totals.at("C")), 1.0);
  // The range became a copy under number 2.
  EXPECT_EQ(pp->user_number_end, 1);
  ASSERT_NE(search_pp_assemblage(*db.e, 2, nullptr), nullptr);
  EXPECT_EQ(search_pp_assemblage(*db.e, 2, nullptr)->pure_phases.size(), 2u);

  // Two faults stand in one block, and both messages must come from a single read: the unknown
  // phase may not stop the check of Calcite's alternative formula. The summary message follows
  // them.
  EXPECT_GT(simulate("EQUILIBRIUM_PHASES 3\n Unobtainium\n Calcite 0 CaZz2 1\nEND\n"), 0);
  EXPECT_TRUE(db.has_error("Phase not found in data base, Unobtainium."));
  EXPECT_TRUE(
      db.has_error("Element \"Zz\" in alternative phase for \"Calcite\" in "
                   "EQUILIBRIUM_PHASES not found in database."));
  EXPECT_TRUE(db.has_error("Calculations terminating due to input errors."));
}

TEST_F(Prepared, NewSolutionsAreNumberedAfterTheLargestAndTheSaveRange) {
  struct Case {
    int save_end;  // 0: no SAVE
    int first;
  };
  // Solution 5 is the largest number stored. Without SAVE the two new solutions become 6 and 7;
  // with a save range that ends at 10 they become 11 and 12, clear of the numbers that the save
  // will fill.
  for (const Case c : {Case{0, 6}, Case{10, 11}}) {
    // Each case needs its own engine, since the solutions numbered in the first would raise the
    // largest number for the second.
    ReadEngine t;
    ASSERT_EQ(t.load(kaldera::dbtest::shipped_database_text()), 0);
    Engine& e = *t.e;
    // An unknown element is no error for a solution: the read still returns 0, and the entry stays
    // with its concentration set to zero.
    ASSERT_EQ(t.load("SOLUTION 5\n Ca 1\n Xx 2\nEND\n", 0), 0) << t.all_errors();
    EXPECT_TRUE(
        t.has_warning("Could not find element in database, Xx.\n\tConcentration is set to "
                      "zero."));
    const solution* five = find_solution(e, 5, nullptr, 0);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->totals[1].input_conc, 0.0);  // sorted: Ca, Xx
    EXPECT_EQ(five->totals[0].input_conc, 1.0);
    // Both solutions are appended without a number of their own; handing them out is the work of
    // prepare_new_solutions.
    for (int k = 0; k < 2; ++k) {
      auto s = new_solution(e);
      s->new_definition = 1;
      s->totals.emplace_back();
      solution_table_append(e, std::move(s));
    }
    if (c.save_end > 0) e.settings.save.solution = save_range{1, 8, c.save_end};
    e.settings.use.n_solution_user = -1;
    prepare_new_solutions(e);
    EXPECT_NE(find_solution(e, c.first, nullptr, 0), nullptr) << c.first;
    EXPECT_NE(find_solution(e, c.first + 1, nullptr, 0), nullptr) << c.first;
    // The last solution numbered is left as the one in use, 7 or 12, in place of the -1 set before
    // the call.
    EXPECT_EQ(e.settings.use.n_solution_user, c.first + 1);
  }
}

TEST_F(Prepared, GasAmountsFromPartialPressures) {
  Engine& e = *db.e;
  // Adds a gas phase with CO2(g) as its component. The phase pointer and the moles start empty,
  // because filling them in is what the test checks.
  auto add = [&e](int n, int type, int equilibrate, double p) {
    e.entities.gas_phases.push_back(std::make_unique<gas_phase>());
    // The raw pointer stays valid when a later add() makes the vector grow, since the vector moves
    // the unique_ptr and not the gas phase.
    gas_phase* g = e.entities.gas_phases.back().get();
    init_gas_phase(e, g, n, n, "");
    g->type = type;
    g->solution_equilibria = equilibrate;
    g->components.push_back({nullptr, string_intern(e, "CO2(g)"), p, 0.0, 0.0});
    return g;
  };
  // Type 2 is a gas phase of fixed volume, type 1 one of fixed pressure.
  gas_phase* fixed_volume = add(1, 2, 0, 0.5);
  // The large negative number stands for a pressure that was not given. Together with equilibrate
  // on a fixed-pressure phase it provokes two separate messages.
  gas_phase* unknown = add(2, 1, 1, -99999999.0);
  // This component has a pressure, so the fault left in it is its unknown name.
  unknown->components.push_back({nullptr, string_intern(e, "Neon(g)"), 1.0, 0.0, 0.0});
  prepare_gas_phases(e);
  // Ideal gas law, n = pV/(RT), at a volume of 1 and 298.15 K: 0.5 atm gives about 0.0204 mol.
  EXPECT_NEAR(fixed_volume->components[0].moles, 0.5 / 0.0820597 / 298.15, 1e-15);
  EXPECT_NE(fixed_volume->components[0].phase_ptr, nullptr);
  EXPECT_TRUE(db.has_error("Gas not found in PHASES data base, Neon(g)."));
  EXPECT_TRUE(db.has_error(
      "Gas phase 2: can not use '-equilibrium' option with fixed pressure gas phase."));
  EXPECT_TRUE(db.has_error("Gas phase 2: partial pressure of gas component CO2(g) not defined."));
  EXPECT_EQ(unknown->new_definition, 1);  // the initial calculation still has to run
  EXPECT_EQ(fixed_volume->new_definition, 0);
}

TEST_F(Prepared, ExchangerSitesFollowTheRelatedPhaseAndReactant) {
  // The phase is written in lower case here and as Calcite in the assemblage, so the link must
  // ignore case.
  ASSERT_EQ(simulate("EQUILIBRIUM_PHASES 1\n Calcite 0 2.0\nEXCHANGE 1\n CaX2 calcite 0.1\nEND\n"),
            0)
      << db.all_errors();
  exchange* x = search_exchange(*db.e, 1, nullptr, 0);
  const exchange_component& comp = x->components.at(0);
  EXPECT_EQ(*comp.phase_name, "Calcite");  // the assemblage's own spelling
  EXPECT_EQ(*comp.master_ptr->elt->name, "X");
  const auto totals = as_map(comp.totals);
  EXPECT_DOUBLE_EQ(totals.at("Ca"), 0.2);  // 2 mol calcite x 0.1 sites
  // CaX2 holds two X, so the same 2 x 0.1 sites give 0.4.
  EXPECT_DOUBLE_EQ(totals.at("X"), 0.4);

  // Kinetic reactants are read by a later keyword: one made here stands for it.
  Engine& e = *db.e;
  e.entities.kinetics_list.push_back(std::make_unique<kinetics>());
  kinetics* k = e.entities.kinetics_list.back().get();
  // The number has to be 4, because an exchanger looks for its reactant in the kinetics of its own
  // number, here EXCHANGE 4.
  init_kinetics(e, k, 4, 4, "");
  kinetic_reactant r;
  r.rate_name = string_intern(e, "K-feldspar");
  // With 3 mol of reactant and 0.5 sites per mole, KX must come out with 3.0 x 0.5 = 1.5 mol K.
  r.m = 3.0;
  k->reactants.push_back(r);
  ASSERT_EQ(simulate("EXCHANGE 4\n KX k-FELDSPAR kinetics 0.5\nEND\n"), 0) << db.all_errors();
  const exchange_component& kx = search_exchange(e, 4, nullptr, 0)->components.at(0);
  EXPECT_EQ(*kx.rate_name, "K-feldspar");
  EXPECT_DOUBLE_EQ(as_map(kx.totals).at("K"), 1.5);
}

TEST_F(Prepared, ExchangerLinkErrors) {
  // A working copy (negative number) is not checked.
  Engine& e = *db.e;
  ASSERT_EQ(simulate("EXCHANGE 7\n NaX 1\nEND\n"), 0) << db.all_errors();
  exchange* x = search_exchange(e, 7, nullptr, 0);
  // The exchanger is now marked as new and related to Calcite, though no equilibrium phases 7
  // exist. With a positive number this would be an error, so an empty list shows that the negative
  // number made the check pass it over.
  x->user_number = -1;
  x->new_definition = 1;
  x->related_phases = 1;
  x->components[0].phase_name = string_intern(e, "Calcite");
  db.messages.clear();
  check_exchange_phase_links(e);
  EXPECT_TRUE(db.errors().empty()) << db.all_errors();
  struct Case {
    const char* input;
    const char* message;
  };
  // The cases run on one engine, and what an earlier case read can still be there, so the one that
  // needs equilibrium phases 1 to be absent stands first. In the third case the sites need Na,
  // which CaCO3 cannot supply.
  const Case cases[] = {
      {"EXCHANGE 1\n NaX Calcite 0.5\nEND\n",
       "Equilibrium_phases 1 must be defined to use exchange related to mineral phase, NaX"},
      {"EQUILIBRIUM_PHASES 1\n Gypsum\nEXCHANGE 1\n CaX2 Calcite 0.5\nEND\n",
       "Mineral, Calcite, related to exchanger, CaX2, not found in Equilibrium_Phases 1"},
      {"EQUILIBRIUM_PHASES 1\n Calcite\nEXCHANGE 1\n NaX Calcite 0.5\nEND\n",
       "Stoichiometry of exchanger, NaX * 0.5 mol sites/mol phase,\n\tmust be a subset of the "
       "related phase Calcite, CaCO3."},
      {"EXCHANGE 1\n NaX Rate kin 0.5\nEND\n",
       "Kinetics 1 must be defined to use exchange related to kinetic reaction, NaX"},
      {"EQUILIBRIUM_PHASES 1\n Calcite\nEXCHANGE 1\n Ca Calcite 0.5\nEND\n",
       "Exchange formula does not contain an exchange master species, Ca"},
  };
  for (const Case& c : cases) {
    EXPECT_GT(simulate(c.input), 0) << c.input;
    EXPECT_TRUE(db.has_error(c.message)) << c.input << db.all_errors();
  }
}

TEST_F(Prepared, CopyComponentAmountsClampsNegativePhaseAmounts) {
  ASSERT_EQ(simulate("EQUILIBRIUM_PHASES 1\n Calcite 0 -1\n Gypsum 0 2\nEND\n"), 0);
  // Stored moles are copied to initial_moles with zero as the lower limit: -1 becomes 0, while 2
  // stays 2.
  copy_component_amounts(*db.e, 1);
  copy_component_amounts(*db.e, 99);  // nothing of that number: nothing happens
  const pp_assemblage* pp = search_pp_assemblage(*db.e, 1, nullptr);
  EXPECT_DOUBLE_EQ(pp->pure_phases[0].initial_moles, 0.0);
  EXPECT_DOUBLE_EQ(pp->pure_phases[1].initial_moles, 2.0);
}

// The heading row as the selected-output file holds it.
class Headings : public Prepared {
 protected:
  // The base SetUp comes first, because it loads the database into the engine whose streams are
  // redirected below.
  void SetUp() override {
    Prepared::SetUp();
    register_output_handler(*db.e, file_output_handler, nullptr);
    EngineStreams& s = db.e->messages.streams;
    // Screen, output and log text go to one buffer in memory, which keeps the test run quiet.
    for (std::ostream** o : {&s.screen_stream, &s.output_stream, &s.log_stream}) *o = &sink;
    // Process id and test name make the directory unique, so tests running side by side do not
    // write to the same file.
    dir = std::filesystem::temp_directory_path() /
          ("korva_head_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    file = (dir / "sel.tsv").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Returns the file's text after one read. The result of simulate() is not checked, since one
  // caller passes input that is meant to fail.
  std::string heading(const std::string& options) {
    simulate("SELECTED_OUTPUT\n -file " + file + "\n" + options + "END\n");
    db.e->messages.streams.owned_selected_output.reset();  // flushes and closes
    // The plain pointer is cleared along with the owner, so no later write goes to the closed
    // stream.
    db.e->messages.streams.selected_output_stream = nullptr;
    return dbtest::read_text_file(file);
  }
  std::ostringstream sink;
  std::filesystem::path dir;
  std::string file;
};

// Builds the expected row: "#", a tab, then each name right-aligned in its column and followed by
// a tab. At width 12, "pH" gets ten leading spaces.
std::string row(std::initializer_list<const char*> fields, int width) {
  std::string out = "#\t";
  for (const char* f : fields) {
    std::string h(f);
    // A name longer than its column would give a negative count, which as size_t would ask for a
    // huge string; the lower limit of zero leaves such a name unpadded.
    out += std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(h.size()))),
                       ' ') +
           h + "\t";
  }
  return out + "\n";
}

TEST_F(Headings, DefaultsAndEveryColumnKind) {
  EXPECT_EQ(heading(""), row({"sim", "state", "soln", "dist_x", "time", "step", "pH", "pe"}, 12));
  // One option may open several columns: -pure and -kin give an amount and its change, and -gases
  // puts pressure, total moles and volume before the gases. Zz is unknown but keeps its heading
  // and causes a warning. High precision widens the columns from 12 to 20.
  EXPECT_EQ(
      heading(" -reset false\n -temp\n -totals Ca Zz\n -mol Ca+2\n -act CO3-2\n"
              " -pure Calcite\n -si Gypsum\n -gases CO2(g)\n -kin Pyrite\n"
              " -solid_solutions Siderite\n -high_precision\n"),
      row({"temp", "Ca", "Zz", "m_Ca+2", "la_CO3-2", "Calcite", "d_Calcite", "si_Gypsum",
           "pressure", "total mol", "volume", "g_CO2(g)", "k_Pyrite", "dk_Pyrite", "s_Siderite"},
          20));
  EXPECT_TRUE(db.has_warning("Did not find master species, Zz."));
  const selected_output_settings& so = db.e->settings.selected_output;
  EXPECT_EQ(so.new_def, 0);
  ASSERT_EQ(so.molalities_resolved.size(), 1u);
  EXPECT_EQ(so.molalities_resolved[0], lookup_species(*db.e, "Ca+2"));
}

TEST_F(Headings, WrittenWithSelectedOutputOffButNotAfterInputErrors) {
  EXPECT_EQ(heading(" -selected_output false\n -reset false\n -ph\n"), row({"pH"}, 12));
  EXPECT_EQ(db.e->settings.print.selected_output, 0);  // restored after the heading
  // The call before left a row in the same file. An empty result means that this row is gone and
  // that the bad option kept a new one from being written.
  EXPECT_EQ(heading(" -reset false\n -ph\n -bogus\n"), "");
}

}  // namespace

namespace {

TEST_F(Prepared, IsotopeRatiosSpreadOverTheValenceStates) {
  // The carbon ratio is given for one valence state with an uncertainty, the sulfur ratio for the
  // element as a whole and without one.
  ASSERT_EQ(simulate("SOLUTION 1\n C(4) 2\n S 1\n 13C(4) -12.5 0.2\n 34S 15\nEND\n"), 0)
      << db.all_errors();
  const solution* s = find_solution(*db.e, 1, nullptr, 0);
  ASSERT_NE(s, nullptr);
  std::map<std::string, std::pair<double, double>> by_name;
  for (const isotope& iso : s->isotopes)
    by_name[*iso.isotope_name] = {iso.ratio, iso.ratio_uncertainty};
  ASSERT_TRUE(by_name.count("13C(4)")) << by_name.size();
  EXPECT_DOUBLE_EQ(by_name["13C(4)"].first, -12.5);
  EXPECT_DOUBLE_EQ(by_name["13C(4)"].second, 0.2);
  // The other carbon valence state was not given: ratio 0 with a warning.
  ASSERT_TRUE(by_name.count("13C(-4)"));
  EXPECT_DOUBLE_EQ(by_name["13C(-4)"].first, 0.0);
  // No uncertainty was read for this state, and 0.001 is filled in.
  EXPECT_DOUBLE_EQ(by_name["13C(-4)"].second, 0.001);
  EXPECT_TRUE(
      db.has_warning("Isotopic ratio not defined for element or valence state 13C(-4), "
                     "using 0."));
  // Given for the element, the ratio goes to every valence state of it.
  EXPECT_DOUBLE_EQ(by_name.at("34S(6)").first, 15.0);
  EXPECT_DOUBLE_EQ(by_name.at("34S(-2)").first, 15.0);
  EXPECT_EQ(s->count_isotopes, static_cast<int>(s->isotopes.size()));
  // Sorted by element name, then by isotope number.
  for (std::size_t i = 1; i < s->isotopes.size(); ++i)
    EXPECT_LE(compare_nocase(*s->isotopes[i - 1].elt_name, *s->isotopes[i].elt_name), 0);

  // Unlike an unknown element in the concentrations, an unknown element in an isotope line makes
  // the read fail.
  EXPECT_GT(simulate("SOLUTION 2\n 13Zz 1\nEND\n"), 0);
  EXPECT_TRUE(db.has_error("In isotope calculation: element not defined: Zz."));
}

}  // namespace

namespace {

TEST_F(Prepared, SolidSolutionComponentsAreLinkedAndChecked) {
  Engine& e = *db.e;
  e.entities.s_s_assemblages.push_back(std::make_unique<s_s_assemblage>());
  s_s_assemblage* ss = e.entities.s_s_assemblages.back().get();
  init_s_s_assemblage(e, ss, 3, 4, "");
  solid_solution sol;
  sol.name = string_intern(e, "Carbonates");
  solid_solution_component calcite, missing, unknown;
  calcite.name = string_intern(e, "Calcite");
  calcite.moles = 0.1;
  missing.name = string_intern(e, "Siderite");
  // Marks an amount that was not given; it is reported, yet the composition is still worked out.
  missing.moles = -99999999.0;
  unknown.name = string_intern(e, "Otavite");
  unknown.moles = 0.2;
  sol.comps = {calcite, missing, unknown};
  // The vector takes a copy of sol, so results have to be read from the assemblage and not from
  // sol.
  ss->solid_solutions.push_back(sol);
  prepare_solid_solutions(e);
  EXPECT_EQ(ss->solid_solutions[0].comps[0].phase_ptr, find_phase(e, "Calcite", nullptr, 0));
  EXPECT_TRUE(
      db.has_error("Moles of solid solution component not defined, Siderite, assemblage 3."));
  EXPECT_TRUE(db.has_error("Phase not found in data base, Otavite, assemblage 3."));
  // Ideal: the composition terms at the amounts read, the missing amount counting as 1e-25.
  const solid_solution& prepared = ss->solid_solutions[0];
  EXPECT_EQ(prepared.a0, 0.0);
  EXPECT_EQ(prepared.miscibility, 0);
  // 0.2 / (0.1 + 1e-25 + 0.2) gives 2/3: Otavite counts in the composition even though its phase
  // was not found.
  EXPECT_NEAR(prepared.comps[2].fraction_x, 2.0 / 3.0, 1e-12);
  // dn is the reciprocal of the total moles, here 1 / (0.1 + 0.2).
  EXPECT_NEAR(prepared.dn, 1.0 / 0.3, 1e-9);
  EXPECT_EQ(prepared.comps[0].log10_lambda, 0.0);
  EXPECT_TRUE(db.warnings().empty());
  // The flag is cleared in spite of the two errors, so the messages and not the flag tell that
  // something went wrong.
  EXPECT_EQ(ss->new_definition, 0);
  EXPECT_NE(search_s_s_assemblage(e, 4, nullptr), nullptr);  // the range was expanded
}

}  // namespace
