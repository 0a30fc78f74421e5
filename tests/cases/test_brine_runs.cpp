// Brines through the kaldera program on the brine database: the shipped example
// examples/seawater-evaporation forms its salts in the order and at the concentration
// factors of the published evaporation path, in equilibrium with the brine and without
// losing any element; salts too few to saturate the brine leave the assemblage; halite
// dissolves to its measured solubility at 25 to 75 C.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_files.h"

namespace {

namespace fs = std::filesystem;
using korva::testing::read_file;
using korva::testing::TempDir;

const fs::path kExample = fs::path(KORVA_SOURCE_DIR) / "examples" / "seawater-evaporation";
const fs::path kDatabase = fs::path(KORVA_SOURCE_DIR) / "data" / "kaldera-pitzer.dat";

using Row = std::map<std::string, double>;

std::vector<Row> read_rows(const std::string& text) {
  std::istringstream in(text);
  std::string line, word;
  std::getline(in, line);
  std::vector<std::string> names;
  std::istringstream heading(line.substr(1));  // after the '#'
  while (heading >> word) names.push_back(word);
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::istringstream values(line);
    Row r;
    for (const std::string& n : names)
      if (values >> word) r[n] = std::stod(word);
    if (r.size() == names.size()) rows.push_back(r);
  }
  return rows;
}

const char* const kCalciumSulfates[] = {"Gypsum", "Anhydrite"};
const char* const kLaterSalts[] = {
    "Glauberite", "Polyhalite", "Syngenite",  "Bloedite",    "Epsomite",   "Hexahydrite",
    "Kieserite",  "Kainite",    "Carnallite", "Sylvite",     "Bischofite", "Thenardite",
    "Mirabilite", "Glaserite",  "Leonite",    "Picromerite", "Arcanite"};

class SeawaterEvaporation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const korva::testing::ProgramRun r = korva::testing::run_program(
        korva::testing::kaldera_program(), *dir_,
        "'" + (kExample / "evaporation.in").string() + "' out.txt '" + kDatabase.string() + "'");
    status_ = r.status;
    screen_ = r.screen;
    output_ = read_file(dir_->file("out.txt"));
    rows_ = read_rows(read_file(dir_->file("evaporation.sel")));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Concentration factor of a step: the seawater's kilogram of water over what is left.
  static double factor(const Row& r) { return 1.0 / r.at("mass_H2O"); }

  static TempDir* dir_;
  static int status_;
  static std::string screen_;
  static std::string output_;
  static std::vector<Row> rows_;
};

TempDir* SeawaterEvaporation::dir_ = nullptr;
int SeawaterEvaporation::status_ = -1;
std::string SeawaterEvaporation::screen_;
std::string SeawaterEvaporation::output_;
std::vector<Row> SeawaterEvaporation::rows_;

TEST_F(SeawaterEvaporation, GypsumThenHaliteAtThePublishedConcentrationFactors) {
  ASSERT_EQ(status_, 0) << screen_;
  ASSERT_EQ(rows_.size(), 202u);  // the seawater and its 201 steps
  double gypsum_at = 0.0, halite_at = 0.0;
  for (std::size_t k = 1; k < rows_.size(); ++k) {
    const Row& r = rows_[k];
    const bool sulfate = r.at("Gypsum") > 0.0 || r.at("Anhydrite") > 0.0;
    if (sulfate && gypsum_at == 0.0) {
      // The first calcium sulfate to form is gypsum.
      EXPECT_GT(r.at("Gypsum"), 0.0);
      EXPECT_EQ(r.at("Anhydrite"), 0.0);
      gypsum_at = factor(r);
    }
    if (r.at("Halite") > 0.0 && halite_at == 0.0) halite_at = factor(r);
    if (halite_at == 0.0) {
      for (const char* salt : kLaterSalts) EXPECT_EQ(r.at(salt), 0.0) << salt << " " << factor(r);
    }
  }
  // The published path at 25 C (the model path of Harvie, Eugster and Weare, Geochim.
  // Cosmochim. Acta 46 (1982) 1603, and the evaporation of seawater observed by McCaffrey,
  // Lazar and Holland, J. Sediment. Petrol. 57 (1987) 928): gypsum from about 3.4-3.8 times
  // the seawater's concentration, halite from about 10.6-11 times; to within 10 %.
  EXPECT_NEAR(gypsum_at / 3.6, 1.0, 0.1);
  EXPECT_NEAR(halite_at / 10.8, 1.0, 0.1);
  EXPECT_LT(gypsum_at, halite_at);
}

TEST_F(SeawaterEvaporation, EveryStepConvergesAtItsFirstAttempt) {
  ASSERT_EQ(status_, 0) << screen_;
  // Where gypsum gives way to anhydrite both hold the brine near saturation; no step may
  // need the retries for that.
  const std::size_t warning = output_.find("WARNING");
  EXPECT_EQ(warning, std::string::npos)
      << output_.substr(warning == std::string::npos ? 0 : warning, 400);
}

TEST_F(SeawaterEvaporation, SaltsPresentAreSaturatedAndAbsentOnesAreNot) {
  ASSERT_EQ(status_, 0) << screen_;
  for (std::size_t k = 1; k < rows_.size(); ++k) {
    const Row& r = rows_[k];
    for (const char* salt : {"Gypsum", "Anhydrite", "Halite", "Glauberite", "Polyhalite"}) {
      const double si = r.at(std::string("si_") + salt);
      if (r.at(salt) > 0.0)
        EXPECT_NEAR(si, 0.0, 1e-6) << salt << " " << factor(r);
      else
        EXPECT_LT(si, 1e-6) << salt << " " << factor(r);
    }
  }
}

TEST_F(SeawaterEvaporation, EveryElementIsInTheBrineOrInItsSalts) {
  ASSERT_EQ(status_, 0) << screen_;
  ASSERT_FALSE(rows_.empty());
  const Row& sea = rows_.front();
  for (std::size_t k = 1; k < rows_.size(); ++k) {
    const Row& r = rows_[k];
    const double w = r.at("mass_H2O");
    double sulfate = 0.0;
    for (const char* s : kCalciumSulfates) sulfate += r.at(s);
    const struct {
      const char* element;
      double in_salts;
    } balance[] = {{"Ca", sulfate},        {"S", sulfate}, {"Na", r.at("Halite")},
                   {"Cl", r.at("Halite")}, {"K", 0.0},     {"Mg", 0.0}};
    for (const auto& b : balance)
      EXPECT_NEAR((r.at(b.element) * w + b.in_salts) / sea.at(b.element), 1.0, 1e-7)
          << b.element << " " << factor(r);
  }
}

TEST(BrineAssemblage, SaltsTooFewToSaturateDissolveEntirely) {
  // Both salts start in the assemblage and both must leave it: 1 mol of halite cannot
  // saturate 1 m NaCl, nor 5 mmol of gypsum the same brine.
  TempDir dir;
  korva::testing::write_file(
      dir.file("dissolve.in"),
      "SOLUTION 1\n units mol/kgw\n pH 7 charge\n Na 1\n Cl 1\n"
      "EQUILIBRIUM_PHASES 1\n Halite 0 1\n Gypsum 0 0.005\n"
      "SELECTED_OUTPUT\n -file dissolve.sel\n -reset false\n -high_precision true\n"
      " -step true\n -water true\n -totals Na Ca S\n -equilibrium_phases Halite Gypsum\n"
      " -si Halite Gypsum\nEND\n");
  const korva::testing::ProgramRun r = korva::testing::run_program(
      korva::testing::kaldera_program(), dir, "dissolve.in out.txt '" + kDatabase.string() + "'");
  ASSERT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(read_file(dir.file("out.txt")).find("WARNING"), std::string::npos);
  const std::vector<Row> rows = read_rows(read_file(dir.file("dissolve.sel")));
  ASSERT_EQ(rows.size(), 2u);
  const Row& end = rows[1];
  EXPECT_EQ(end.at("Halite"), 0.0);
  EXPECT_EQ(end.at("Gypsum"), 0.0);
  EXPECT_LT(end.at("si_Halite"), 0.0);
  EXPECT_LT(end.at("si_Gypsum"), 0.0);
  const double w = end.at("mass_H2O");
  EXPECT_NEAR(end.at("Na") * w, 2.0, 1e-9);
  EXPECT_NEAR(end.at("Ca") * w, 0.005, 1e-12);
  EXPECT_NEAR(end.at("S") * w, 0.005, 1e-12);
}

TEST(HaliteSolubility, RisesWithTemperatureAsMeasured) {
  TempDir dir;
  const double temperatures[] = {25.0, 50.0, 75.0};
  std::string input;
  for (const double tc : temperatures) {
    input += "SOLUTION 1\n units mol/kgw\n temp " + std::to_string(tc) +
             "\n pH 7 charge\n Na 5\n Cl 5\nEQUILIBRIUM_PHASES 1\n Halite 0 2\n";
    if (tc == temperatures[0])
      input +=
          "SELECTED_OUTPUT\n -file halite.sel\n -reset false\n -high_precision true\n"
          " -step true\n -temp true\n -totals Na Cl\n -si Halite\n";
    input += "END\n";
  }
  korva::testing::write_file(dir.file("halite.in"), input);
  const korva::testing::ProgramRun r = korva::testing::run_program(
      korva::testing::kaldera_program(), dir, "halite.in out.txt '" + kDatabase.string() + "'");
  ASSERT_EQ(r.status, 0) << r.screen;
  std::map<double, double> saturated;  // temperature -> molality at halite saturation
  for (const Row& row : read_rows(read_file(dir.file("halite.sel")))) {
    if (row.at("step") != 1) continue;  // the reaction step, not the initial solution
    EXPECT_NEAR(row.at("si_Halite"), 0.0, 1e-8);
    EXPECT_NEAR(row.at("Na") / row.at("Cl"), 1.0, 1e-9);
    saturated[row.at("temp")] = row.at("Na");
  }
  ASSERT_EQ(saturated.size(), 3u);
  // Measured solubility: 26.45 % NaCl by mass at 25 C, 26.84 % at 50 C, 27.25 % at 75 C
  // (6.153, 6.277 and 6.409 mol/kg). The model's 25 C value is a little low, so the rise
  // from 25 C is the test of the temperature terms (reaction enthalpy and parameters).
  EXPECT_NEAR(saturated[25.0], 6.153, 0.07);
  EXPECT_NEAR(saturated[50.0] - saturated[25.0], 6.277 - 6.153, 0.03);
  EXPECT_NEAR(saturated[75.0] - saturated[25.0], 6.409 - 6.153, 0.04);
}

}  // namespace
