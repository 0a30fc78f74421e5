/*
 * Checks how a chemical coupling definition is read from korva_ph.dat and what reading it leaves
 * behind. The tests that read a definition put it in a temporary directory of their own, call
 * read_coupling_input on that directory and then compare the returned definition, the messages on
 * the screen stream or the files written beside the input. A definition that cannot be used must
 * end in a korva::RunStop with the reason already on the screen stream. Name splitting, loader
 * variable names, the comparison with the transport model's counts and the release of the table
 * are tested through direct calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "coupling/coupling_input.h"
#include "platform/errors.h"
#include "tests/support/case_files.h"

namespace kc = korva::coupling;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

namespace {

// Every group, with the defaults and the name forms that the reader builds.
constexpr const char* kFullDefinition =
    "1 1 0 15.5 1 1e-6 0.02 0\n"
    "# groups\n"
    "11\n"
    "3\n"
    "4\n"
    "4\n"
    "1 1 1 1\n"
    "# components\n"
    "Doc 2 0.5\n"
    "1e-3\n"
    "2.5\n"
    "-formula C 1\n"
    "Ca\n"
    "Na\n"
    "Cl charge\n"
    "C(4) as HCO3\n"
    "Mg\n"
    "Fe(2)\n"
    "H\n"
    "O\n"
    "Charge\n"
    "pH\r\n"
    "pe\n"
    "Biomass 1\n"
    "0.1\n"
    "-formula C 0\n"
    "Calcite 0.5\n"
    "Fix_pH -3.0 HCl\n"
    "Gypsum\n"
    "Na 1 X\n"
    "Ca 2 X\n"
    "K 0\n"
    "Mg -1\n"
    "Hfo_wOH 1e-3\n"
    "Hfo_sOH 5e-6 600.0 Ferrihydrite equilibrium_phase\n"
    "Hfo_xOH 1e-3 600 88\n"
    "Hfo_yOH 1e-4 600\n"
    "-no_edl\n"
    "Dolomite 1\n"
    "1e-8\n"
    "Hfo_k 1\n"
    "3.0\n"
    "Hfo_kOH 1\n";

// One row of the expected table. The position is 1-based and counts across all groups, so position
// 14 is the first mineral after 1 mobile kinetic, 11 equilibrium and 1 immobile kinetic component.
// A row that leaves out the last field expects equilibrate to be 0.
struct Expected {
  int position;
  const char* name;
  int kind;
  double value;
  double value2;
  const char* text;
  std::vector<double> parms;
  int equilibrate = 0;
};

std::string stop_message(const std::string& definition, const char* file = "korva_ph.dat") {
  TempDir dir;
  if (definition != "<none>") write_file(dir.file(file), definition);
  std::ostringstream screen;
  try {
    kc::read_coupling_input(dir.path(), screen);
  } catch (const korva::RunStop& stop) {
    // The status has to be 1 as well as the message right. EXPECT is needed here because the fatal
    // ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(stop.status, 1);
    return screen.str();
  }
  // Reached when the reader accepted the definition. The failure is recorded without ending the
  // test, and the empty string returned then fails the caller's search for its message too, so the
  // remaining cases still run.
  ADD_FAILURE() << "no stop for:\n" << definition;
  return {};
}

}  // namespace

// The order in the table is mobile kinetic, mobile equilibrium, immobile kinetic, minerals,
// exchangers, surfaces, kinetic minerals and kinetic surfaces. This is not the order of the count
// lines, where the four kinetic counts come last on one line.
TEST(CouplingInput, ReadsEveryGroupInFileOrder) {
  TempDir dir;
  write_file(dir.file("korva_ph.dat"), kFullDefinition);
  std::ostringstream screen;
  const kc::CouplingDefinition def = kc::read_coupling_input(dir.path(), screen);

  EXPECT_EQ(def.REACTION_MODE, 1);
  EXPECT_EQ(def.input_file_switch, 1);
  EXPECT_DOUBLE_EQ(def.coupling_temperature, 15.5);
  EXPECT_EQ(def.SAVE_ACN, 1);
  EXPECT_DOUBLE_EQ(def.CONC_TOL, 1e-6);
  EXPECT_DOUBLE_EQ(def.PH_TOL, 0.02);
  // The options line is kept ready for output, with a tab before it and a newline after it,
  // although the definition has neither a tab nor any other indent there.
  EXPECT_EQ(def.surface_option_line, "\t-no_edl\n");
  // The counts are 1 + 11 + 1 + 3 + 4 + 4 + 1 + 1 = 26 components. The kinetic surface has no
  // vector position, which leaves 25, and the mobile ones are the kinetic Doc plus 11 equilibrium
  // components, 12 in all.
  EXPECT_EQ(def.vector_count(), 25);
  EXPECT_EQ(def.total_count(), 26);
  EXPECT_EQ(def.mobile_count(), 12);
  ASSERT_EQ(def.coupling_components.size(), 26u);

  // Exchanger names are built from three fields: "Na 1 X" gives NaX, since a 1 is not written, and
  // "Ca 2 X" gives CaX2. A second field of -1, as for Mg, sets equilibrate instead. For surfaces,
  // value2 takes the third field just when nothing follows it: Hfo_yOH gets 600, while Hfo_sOH and
  // Hfo_xOH, with further text, keep -1 and store that text, even when it is a number such as 88.
  const std::vector<Expected> table = {
      {1, "Doc", kc::kMobileKinetic, 0.5, 0, "-formula C 1", {1e-3, 2.5}},
      {2, "Ca", kc::kMobileEquilibrium, 0, 0, "", {}},
      {4, "Cl", kc::kMobileEquilibrium, 0, 0, "charge", {}},
      {5, "C(4)", kc::kMobileEquilibrium, 0, 0, "as HCO3", {}},
      {11, "pH", kc::kMobileEquilibrium, 0, 0, "", {}},  // the carriage return is no text
      {13, "Biomass", kc::kImmobileKinetic, 1.0, 0, "-formula C 0", {0.1}},
      {14, "Calcite", 0, 0.5, 0, "", {}},
      {15, "Fix_pH", 0, -3.0, 0, "HCl", {}},
      {16, "Gypsum", 0, 0.0, 0, "", {}},
      {17, "NaX", 0, 0, 0, "", {}},
      {18, "CaX2", 0, 0, 0, "", {}},
      {19, "K", 0, 0, 0, "", {}},
      {20, "Mg", 0, 0, 0, "", {}, 1},
      {21, "Hfo_wOH", 0, 1e-3, -1, "", {}},
      {22, "Hfo_sOH", 0, 5e-6, -1, "Ferrihydrite equilibrium_phase", {}},
      {23, "Hfo_xOH", 0, 1e-3, -1, "88", {}},
      {24, "Hfo_yOH", 0, 1e-4, 600, "", {}},
      {25, "Dolomite", kc::kKineticMineral, 0, 0, "", {1e-8}},
      {26, "Hfo_k", kc::kKineticSurface, 0, 0, "Hfo_kOH 1", {3.0}},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.position);
    const kc::coupling_component& c = def.coupling_components[e.position - 1];
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_DOUBLE_EQ(c.value, e.value);
    EXPECT_DOUBLE_EQ(c.value2, e.value2);
    EXPECT_EQ(c.text, e.text);
    EXPECT_EQ(c.parms, e.parms);
    EXPECT_EQ(c.equilibrate, e.equilibrate);
  }
  // Biomass gives a parameter count but no m0, and Gypsum gives no SI. Both defaults must be
  // announced, as a silently assumed value would be hard to notice in the results. Doc states its
  // m0 of 0.5, so no notice may name it.
  EXPECT_NE(screen.str().find("No value for m0 has been specified for Biomass. Using default "
                              "value of 1.0 instead.\n"),
            std::string::npos);
  EXPECT_NE(screen.str().find("No value for SI has been specified for Gypsum. Using default "
                              "value of 0.0 instead.\n"),
            std::string::npos);
  EXPECT_EQ(screen.str().find("for Doc"), std::string::npos);
}

TEST(CouplingInput, EchoesTheDefinition) {
  TempDir dir;
  write_file(dir.file("korva_ph.dat"), kFullDefinition);
  std::ostringstream screen;
  kc::read_coupling_input(dir.path(), screen);
  const std::string echo = read_file(dir.file("korva_input_check.dat"));
  const std::string dashes = "--------------------------------------------------------\n";
  // Searching backwards from position 0 can match at the very start alone, so this pins the first
  // lines of the echo and not just their presence somewhere.
  EXPECT_EQ(echo.rfind(dashes + "Input summary for KRX (QUORAX-KALDERA) interface package\n" +
                           dashes + "Number of mobile equilibrium components: 11\n",
                       0),
            0u)
      << echo;
  // Fragments of several lines also fix which lines follow each other. The exponents have three
  // digits (1.000000e-003) and "imobile" is spelled as the echo writes it, so both are part of the
  // expected text.
  for (const char* line : {
           "Number of immobile kinetic species: 1\n"
           "--------",
           "Component 1 (mobile kinetic species/component): Doc\n"
           "Number of parameters needed for Doc: 2\n"
           "Initial amount of kinetic reactant (m0) for Doc: 0.500000\n"
           "\tValue of parm(1) for Doc: 1.000000e-003\n"
           "\tValue of parm(2) for Doc: 2.500000e+000\n"
           "Stoichiometry associated with this reaction: -formula C 1 \n"
           "Component 2 (equilibrium): Ca\n",
           "Component 13 (imobile kinetic species/component): Biomass\n",
           "Component 15: (Mineral, equil.): Fix_pH. SI to equilibrate with: -3.000000\n",
           "Component 18 (exchanger species) CaX2\n",
           "Component 22 (surface species) Hfo_sOH\n",
           "Component 25 (kinetic mineral): Dolomite\n"
           "  Number of parameters needed for Dolomite: 1\n",
           "Component 26 (kinetic surface species): Hfo_k\n",
       }) {
    EXPECT_NE(echo.find(line), std::string::npos) << line;
  }
}

TEST(CouplingInput, LoaderScriptsNameEveryVectorPosition) {
  TempDir dir;
  write_file(dir.file("korva_ph.dat"), kFullDefinition);
  std::ostringstream screen;
  kc::read_coupling_input(dir.path(), screen);
  const std::string m = read_file(dir.file("korva.m"));
  // The Python loader names the same variables, each a numpy array of its file.
  std::string py = read_file(dir.file("korva.py"));
  // Everything up to and including the import line and the blank line after it is dropped; that
  // text is 20 characters long. What remains should differ from korva.m in the form of the load
  // calls alone.
  const std::size_t import = py.find("import numpy as np\n\n");
  ASSERT_NE(import, std::string::npos) << py;
  py.erase(0, import + 20);
  // The replaced text is 14 characters here and 12 in the next loop, and both lengths must change
  // together with the search strings. Each replacement no longer matches the search, so looking
  // again from the same position moves on to the next line.
  for (std::size_t at = 0; (at = py.find(" = np.loadtxt(", at)) != std::string::npos;)
    py.replace(at, 14, " = load(");
  for (std::size_t at = 0; (at = py.find("', ndmin=1)\n", at)) != std::string::npos;)
    py.replace(at, 12, "');\n");
  // Comparing the whole text catches a variable that is missing, renamed or out of order in one of
  // the two scripts.
  EXPECT_EQ(m, py);
  EXPECT_NE(m.find("Doc = load('KORVA001.ACN');\n"), std::string::npos);
  EXPECT_NE(m.find("C_4 = load('KORVA005.ACN');\n"), std::string::npos);
  EXPECT_NE(m.find("Fe_2 = load('KORVA007.ACN');\n"), std::string::npos);
  EXPECT_NE(m.find("Dolomite = load('KORVA025.ACN');\n"), std::string::npos);
  EXPECT_EQ(m.find("Hfo_k ="), std::string::npos);  // kinetic surfaces have no vector position
  // One line for each vector position and nothing else: 26 components less the kinetic surface.
  EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 25);
}

// File numbers are filled with zeros to three digits, so 99 becomes KORVA099 and 100 follows as
// KORVA100. The 100 made-up names and the five closing components give the 105 that the count line
// announces.
TEST(CouplingInput, LoaderScriptsNumberBeyondNinetyNineWithoutPadding) {
  TempDir dir;
  std::string text = "1 1 0 25 0 1e-7 0.01 0\n\n105\n0\n0\n0\n0 0 0 0\n\n";
  for (int i = 1; i <= 100; ++i) text += "X" + std::to_string(i) + "\n";
  text += "H\nO\nCharge\npH\npe\n";
  write_file(dir.file("korva_ph.dat"), text);
  std::ostringstream screen;
  kc::read_coupling_input(dir.path(), screen);
  const std::string py = read_file(dir.file("korva.py"));
  EXPECT_NE(py.find("X99 = np.loadtxt('KORVA099.ACN', ndmin=1)\n"
                    "X100 = np.loadtxt('KORVA100.ACN', ndmin=1)\n"),
            std::string::npos);
  EXPECT_NE(py.find("pe = np.loadtxt('KORVA105.ACN', ndmin=1)\n"), std::string::npos);
}

// Characters that can't stand in a variable name become underscores, one for each, while a closing
// parenthesis is dropped: "Fe(+3)" turns "(" and "+" into two underscores and gives Fe__3. Quotes,
// semicolons and spaces must not reach the scripts, where they would end or split a statement.
TEST(CouplingInput, LoaderVariableNames) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Fe(2)", "Fe_2"},   {"Fe(+3)", "Fe__3"},  {"H+", "H_"},  {"Ca-X.y", "Ca_X_y"},
      {"N(5)_b", "N_5_b"}, {"a;rm x", "a_rm_x"}, {"'q'", "_q_"}};
  for (const auto& [name, variable] : cases) {
    EXPECT_EQ(kc::loader_variable_name(name), variable) << name;
  }
}

// The result is 0 for an empty line, 1 for a word alone and 2 when something other than trailing
// blanks follows the word. A line that starts with a blank gives 2 with an empty word, even if it
// holds nothing but blanks, so a result of 2 does not prove that a name was found. Blanks at the
// end of the rest are kept.
TEST(CouplingInput, SplitFirstWord) {
  struct Case {
    const char* line;
    int result;
    const char* word;
    const char* rest;
  };
  for (const Case& c : std::vector<Case>{{"", 0, "", ""},
                                         {"Ca", 1, "Ca", ""},
                                         {"Ca   ", 1, "Ca", ""},
                                         {"Ca  as CaCO3 ", 2, "Ca", "as CaCO3 "},
                                         {"Cl\tcharge", 2, "Cl", "charge"},
                                         {"  Ca 1", 2, "", "Ca 1"},
                                         {"   ", 2, "", ""}}) {
    // Both outputs start with old text to show that they are overwritten in every case, also when
    // the answer is empty.
    std::string word = "old";
    std::string rest = "old";
    EXPECT_EQ(kc::split_first_word(c.line, word, rest), c.result) << '"' << c.line << '"';
    EXPECT_EQ(word, c.word) << '"' << c.line << '"';
    EXPECT_EQ(rest, c.rest) << '"' << c.line << '"';
  }
}

// 300 + 1 + 99 characters make exactly 400, the longest line accepted. The carriage return is a
// 401st character but does not count towards the limit and is not part of the stored text.
TEST(CouplingInput, NamesAndTextsFillALineOfFourHundredCharacters) {
  TempDir dir;
  const std::string long_name(300, 'A');
  // 400 characters and a carriage return before the line end.
  write_file(dir.file("korva_ph.dat"), "1 1 0 25 0 1e-7 0.01 0\n\n6\n0\n0\n0\n0 0 0 0\n\n" +
                                           long_name + " " + std::string(99, 't') +
                                           "\r\nH\nO\nCharge\npH\npe\n");
  std::ostringstream screen;
  const kc::CouplingDefinition def = kc::read_coupling_input(dir.path(), screen);
  EXPECT_EQ(def.coupling_components[0].name, long_name);
  EXPECT_EQ(def.coupling_components[0].text, std::string(99, 't'));
}

TEST(CouplingInput, AnEndlessStreamStopsAtTheLineLimit) {
  TempDir dir;
  // The device delivers zero bytes without a line end or an end of file, so the reader has to
  // check the length while it reads; waiting for the complete line would not finish.
  std::filesystem::create_symlink("/dev/zero", dir.file("korva_ph.dat"));
  std::ostringstream out;
  EXPECT_THROW(kc::read_coupling_input(dir.path(), out), korva::RunStop);
  const std::string screen = out.str();
  EXPECT_NE(screen.find("korva_ph.dat: line 1 is longer than 400 characters."), std::string::npos)
      << screen;
}

TEST(CouplingInput, BadDefinitionsStopNamingTheLine) {
  const std::string head = "1 1 0 25 0 1e-7 0.01 0\n\n";
  const std::string counts = "6\n0\n0\n0\n0 0 0 0\n\n";
  const std::string waters = "Ca\nH\nO\nCharge\npH\npe\n";
  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no file", "<none>", "Cannot open coupling definition file korva_ph.dat."},
      {"empty file", "", "korva_ph.dat: ends before line 1 (the coupling settings)."},
      {"short line 1", "1 1 0 25 0 1e-7 0.01\n" + std::string("\n") + counts + waters,
       "korva_ph.dat: line 1: expected REACTION_MODE"},
      {"text on line 1", "1 1 x 25 0 1e-7 0.01 0\n\n" + counts + waters, "korva_ph.dat: line 1:"},
      {"negative count", head + "6\n-1\n0\n0\n0 0 0 0\n\n" + waters,
       "korva_ph.dat: line 4: missing or negative number of equilibrium minerals."},
      {"missing count", head + "6\n0\n\n0\n0 0 0 0\n\n" + waters,
       "korva_ph.dat: line 5: missing or negative number of exchange species."},
      {"short kinetic counts", head + "6\n0\n0\n0\n0 0 0\n\n" + waters,
       "korva_ph.dat: line 7: expected four counts"},
      {"too few waters", head + "4\n0\n0\n0\n0 0 0 0\n\nH\nO\npH\npe\n",
       "korva_ph.dat: line 3: 4 mobile equilibrium components; at least 5 are needed"},
      {"fewer lines than components", head + counts + "Ca\nH\nO\n",
       "korva_ph.dat: the groups count 6 components, but only 3 lines follow line 8."},
      {"counts beyond the file", head + "6\n0\n0\n0\n2000000000 2000000000 0 0\n\n" + waters,
       "korva_ph.dat: the groups count 4000000006 components, but only 6 lines follow line 8."},
      {"empty component line", head + counts + "Ca\nH\n\nCharge\npH\npe\n",
       "korva_ph.dat: line 11: missing name of an equilibrium component."},
      {"mineral line blank", head + "6\n1\n0\n0\n0 0 0 0\n\n" + waters + "   \n",
       "korva_ph.dat: line 15: missing name of an equilibrium mineral."},
      {"parameter not a number", head + "6\n0\n0\n0\n1 0 0 0\n\nDoc 1 1.0\nfast\n" + waters,
       "korva_ph.dat: line 10: missing value of parameter 1 of Doc."},
      {"negative parameter count", head + "6\n0\n0\n0\n0 1 0 0\n\n" + waters + "Calcite -2\n",
       "korva_ph.dat: line 15: negative parameter count for Calcite."},
      {"file ends in the components", head + "6\n0\n0\n0\n1 0 0 0\n\nDoc 0 1.0\n" + waters,
       "korva_ph.dat: ends before line 16 (an equilibrium component)."},
      {"stoichiometry missing", head + "6\n0\n0\n0\n0 0 1 0\n\n" + waters + "Hfo_k 0\n",
       "korva_ph.dat: ends before line 16 (the stoichiometry of Hfo_k)."},
      {"surface options missing", head + "6\n0\n0\n1\n0 0 0 0\n\n" + waters + "Hfo_wOH 1\n",
       "korva_ph.dat: ends before line 16 (the surface options)."},
      {"long line", head + counts + "Ca " + std::string(398, 'x') + "\n" + waters,
       "korva_ph.dat: line 9 is longer than 400 characters."},
      {"temperature nan", "1 1 0 nan 0 1e-7 0.01 0\n\n" + counts + waters,
       "korva_ph.dat: line 1: the temperature is nan; it must be a finite number."},
      {"CONC_TOL nan", "1 1 0 25 0 nan 0.01 0\n\n" + counts + waters,
       "korva_ph.dat: line 1: CONC_TOL is nan; it must be a finite number."},
      {"PH_TOL infinite", "1 1 0 25 0 1e-7 -inf 0\n\n" + counts + waters,
       "korva_ph.dat: line 1: PH_TOL is -inf; it must be a finite number."},
      {"m0 infinite", head + "6\n0\n0\n0\n1 0 0 0\n\nDoc 0 inf\nC 1\n" + waters,
       "korva_ph.dat: line 9: m0 of Doc is inf; it must be a finite number."},
      {"parameter nan", head + "6\n0\n0\n0\n0 1 0 0\n\n" + waters + "Calcite 2\n1\nnan\n",
       "korva_ph.dat: line 17: parameter 2 of Calcite is nan; it must be a finite number."},
      {"SI nan", head + "6\n1\n0\n0\n0 0 0 0\n\n" + waters + "Calcite nan\n",
       "korva_ph.dat: line 15: SI of Calcite is nan; it must be a finite number."},
      {"surface sites infinite",
       head + "6\n0\n0\n1\n0 0 0 0\n\n" + waters + "Hfo_wOH 1e-3 inf\n-no_edl\n",
       "korva_ph.dat: line 15: the third field of Hfo_wOH is inf; it must be a finite number."},
  };
  for (const Case& c : cases) {
    const std::string screen = stop_message(c.file);
    EXPECT_NE(screen.find(c.message), std::string::npos) << c.what << ":\n" << screen;
  }
}

TEST(CouplingInput, AnOutputThatCannotBeCreatedStopsNamingIt) {
  for (const char* output : {"korva_input_check.dat", "korva.m", "korva.py"}) {
    TempDir dir;
    write_file(dir.file("korva_ph.dat"),
               "1 1 0 25 0 1e-7 0.01 0\n\n5\n0\n0\n0\n0 0 0 0\n\nH\nO\nCharge\npH\npe\n");
    // A directory that already has the output's name makes creating the file fail, whatever rights
    // the user running the test has. The definition itself is valid, so the stop can come from the
    // output alone.
    std::filesystem::create_directory(dir.path() / output);
    std::ostringstream screen;
    EXPECT_THROW(kc::read_coupling_input(dir.path(), screen), korva::RunStop);
    EXPECT_NE(screen.str().find(std::string("Cannot create file ") + output + "."),
              std::string::npos)
        << screen.str();
  }
}

// The definition is filled by hand, without a file. It has 1 + 6 + 2 = 9 components with a vector
// position, 7 of them mobile, and the 3 kinetic surfaces are not counted.
TEST(CouplingInput, ComponentCountsAgainstTheTransportModel) {
  kc::CouplingDefinition def;
  def.n_mobile_kinetic = 1;
  def.n_mobile_equilibrium = 6;
  def.n_exchangers = 2;
  def.n_kinetic_surfaces = 3;  // no vector position
  std::ostringstream ok;
  EXPECT_NO_THROW(kc::check_component_counts(def, 9, 7, ok));

  std::ostringstream components;
  // 12 is the sum with the kinetic surfaces included, so this fails if they are ever counted as
  // transport components.
  EXPECT_THROW(kc::check_component_counts(def, 12, 7, components), korva::RunStop);
  EXPECT_NE(components.str().find("has 12 components (N_COMPONENTS), but korva_ph.dat defines 9"),
            std::string::npos)
      << components.str();
  std::ostringstream mobile;
  // The total of 9 is right here, so the stop must come from the mobile count.
  EXPECT_THROW(kc::check_component_counts(def, 9, 9, mobile), korva::RunStop);
  EXPECT_NE(mobile.str().find("has 9 mobile components, but korva_ph.dat defines 7"),
            std::string::npos)
      << mobile.str();
}

// After the release the total must be 0 as well as the table empty, so that a loop up to
// total_count() does not index into the emptied table.
TEST(CouplingInput, FreeReleasesTheTable) {
  TempDir dir;
  write_file(dir.file("korva_ph.dat"), kFullDefinition);
  std::ostringstream screen;
  kc::CouplingDefinition def = kc::read_coupling_input(dir.path(), screen);
  kc::free_coupling_components(def);
  EXPECT_TRUE(def.coupling_components.empty());
  EXPECT_EQ(def.total_count(), 0);
}
