/*
 * Checks the text that the coupling writes for the geochemical engine: numbered blocks per cell,
 * COPY ranges for runs of equal cells, and the user's prefix and postfix files around them. The
 * helpers build a small component definition, lay cells out as the flat transport array and return
 * the written blocks as a string, which the tests compare with literal text. Other tests go
 * through the full writer into a temporary directory and read kainp.dat back, or provoke its error
 * stops. Expected numbers depend on three things: the order of the components, the cell numbering,
 * and the division of mineral, exchanger and surface amounts by porosity.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "coupling/engine_input.h"
#include "platform/errors.h"
#include "tests/support/case_files.h"

namespace kc = korva::coupling;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

namespace {

kc::coupling_component component(const char* name, const char* text = "", double value = 0.0) {
  kc::coupling_component c;
  c.name = name;
  c.text = text;
  c.value = value;
  return c;
}

// Ca, the five special positions, a mineral and an exchanger: 8 vector positions.
kc::CouplingDefinition water_mineral_exchanger() {
  kc::CouplingDefinition def;
  def.coupling_temperature = 10.0;
  // The count takes in the five special positions: Ca plus H, O, Charge, pH and pe make 6. With
  // one mineral and one exchanger the vector has 8 positions.
  def.n_mobile_equilibrium = 6;
  def.n_equilibrium_minerals = 1;
  def.n_exchangers = 1;
  // The order has to follow the counts above: mobile components first, then minerals, then
  // exchangers. The place in this list, counted from 1, is the "comp" number in the written text,
  // so Calcite is comp 7.
  def.coupling_components = {component("Ca"),
                             component("H"),
                             component("O"),
                             component("Charge"),
                             component("pH"),
                             component("pe", "O2(g) -0.7"),
                             component("Calcite", "", 0.0),
                             component("NaX")};
  return def;
}

// Vectors of cells with the values of each position: (k - 1) * cells + c.
std::vector<double> array_of(const std::vector<std::vector<double>>& cells) {
  // The first cell sets the number of positions, so there must be at least one cell and no later
  // one may be longer. With two cells, pH (k = 4 from zero) of the second cell lands at 4 * 2 + 1
  // = 9.
  const std::size_t n = cells.size();
  std::vector<double> a(n * cells[0].size());
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t k = 0; k < cells[c].size(); ++k) a[k * n + c] = cells[c][k];
  }
  return a;
}

// The last two values are amounts before the division by porosity. At the default 0.25 of
// blocks(), Calcite 2e-3 is written as 8e-3 and NaX 5e-4 as 2e-3.
const std::vector<double> kWater = {1e-3, 0.0, 0.0, 0.0, 7.0, 4.0, 2e-3, 5e-4};

// Lays the cells out as a single row, so cell c (from 1) is labelled [K,I,J] = 1,1,c, and gives
// them all the same porosity. The boundary needs one value per cell, where 0 marks an inactive
// one.
std::string blocks(const kc::CouplingDefinition& def, const std::vector<std::vector<double>>& cells,
                   const std::vector<std::int32_t>& boundary, double porosity = 0.25,
                   int domain = 0) {
  const kc::CouplingGrid grid{static_cast<int>(cells.size()), 1, 1};
  const std::vector<double> conc = array_of(cells);
  const std::vector<double> por(cells.size(), porosity);
  std::ostringstream out;
  kc::krx_write_cell_blocks(out, def, grid, def.vector_count(), conc, por, boundary, domain);
  return out.str();
}

// The search is case-sensitive, so counting "SOLUTION " finds the block headers and leaves out the
// lower-case "COPY solution" lines.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(EngineInput, EqualCellsGiveOneBlockSetAndOneCopyGroup) {
  const std::string text =
      blocks(water_mineral_exchanger(), {kWater, kWater, kWater, kWater}, {1, 1, -1, 1});
  // The whole text is compared, so a change in block order, tabs or the three-digit exponents
  // fails here. H, O and Charge get no line in the SOLUTION block. The -1 in the boundary of cell
  // 3 does not break the run, and the copies reach from 2 to 4.
  EXPECT_EQ(text,
            "SOLUTION 1 # [K,I,J] = 1,1,1\n"
            "\tunits mol/kgw\n"
            "\twater 1.0\n"
            "\ttemp 1.000000e+001\n"
            "\tpH 7.000000e+000  # comp 5\n"
            "\tpe 4.000000e+000 O2(g) -0.7 # comp 6\n"
            "\tCa 1.000000e-003  # comp 1\n"
            "END\n"
            "EQUILIBRIUM_PHASES 1\n"
            "\tCalcite 0.000000e+000 8.000000e-003 # comp 7\n"
            "END\n"
            "EXCHANGE 1\n"
            "\tNaX 2.000000e-003\n"
            "END\n"
            "COPY solution 1 2-4\n"
            "COPY equilibrium_phases 1 2-4\n"
            "COPY exchange 1 2-4\n"
            "END\n");
}

TEST(EngineInput, CellsAreComparedWithTheCellBeforeThemActiveOrNot) {
  const kc::CouplingDefinition def = water_mineral_exchanger();
  std::vector<double> other = kWater;
  // A change in Ca alone is enough to make two cells different.
  other[0] = 5e-3;
  // The inactive middle cell differs: both outer cells get their own blocks.
  const std::string split = blocks(def, {kWater, other, kWater}, {1, 0, 1});
  EXPECT_EQ(count(split, "SOLUTION "), 2u);
  EXPECT_NE(split.find("SOLUTION 3 # [K,I,J] = 1,1,3\n"), std::string::npos);
  // Cell 3 equals cell 1, but it is compared with cell 2, so no copy is written for it.
  EXPECT_EQ(split.find("COPY"), std::string::npos);
  EXPECT_EQ(split.find("Ca 5.000000e-003"), std::string::npos);  // inactive: no blocks

  // An inactive cell inside a run is covered by the copy range.
  const std::string covered = blocks(def, {kWater, kWater, kWater}, {1, 0, 1});
  EXPECT_EQ(count(covered, "SOLUTION "), 1u);
  EXPECT_NE(covered.find("COPY solution 1 2-3\n"), std::string::npos);

  // A run closed by a different cell; the open run at the last cell closes there.
  const std::string runs = blocks(def, {kWater, kWater, other, other, other}, {1, 1, 1, 1, 0});
  // A run of two cells still gets a range, with the same number at both ends.
  EXPECT_NE(runs.find("COPY solution 1 2-2\n"), std::string::npos);
  EXPECT_NE(runs.find("SOLUTION 3 #"), std::string::npos);
  // Cell 5 equals cell 4 but is inactive and last, so the range ends at 4.
  EXPECT_NE(runs.find("COPY solution 3 4-4\n"), std::string::npos);
  // The copies of a finished run must stand before the blocks of the cell that ended it.
  EXPECT_LT(runs.find("COPY solution 1 2-2"), runs.find("SOLUTION 3 #"));
}

TEST(EngineInput, KineticSurfaceAndTextMineralEntries) {
  kc::CouplingDefinition def;
  def.n_mobile_kinetic = 1;
  def.n_mobile_equilibrium = 5;
  def.n_immobile_kinetic = 1;
  def.n_equilibrium_minerals = 1;
  def.n_surfaces = 2;
  def.n_kinetic_minerals = 1;
  def.n_kinetic_surfaces = 1;
  // This line goes into the SURFACE block as it stands, so it brings its own tab and line break.
  def.surface_option_line = "\t-no_edl\n";
  def.coupling_components = {component("Doc", "-formula C 1", 0.5),
                             component("H"),
                             component("O"),
                             component("Charge"),
                             component("pH"),
                             component("pe"),
                             component("Biomass", "-formula C 0", 1.0),
                             component("Fix_pH", "HCl", -3.0),
                             component("Hfo_wOH", "", 1e-3),
                             component("Hfo_sOH", "Ferrihydrite equilibrium_phase", 5e-6),
                             component("Dolomite"),
                             component("Hfo_k", "Hfo_kOH 1")};
  // These indices count from 0, so [0] is comp 1. Biomass has no parms, and its KINETICS entry
  // accordingly has no -parms line.
  def.coupling_components[0].parms = {1e-3, 2.5};
  def.coupling_components[8].value2 = 600.0;
  // A negative value2 is left out of the line: Hfo_sOH ends after 5e-6, while Hfo_wOH carries its
  // 600 as a third number.
  def.coupling_components[9].value2 = -1.0;
  def.coupling_components[10].parms = {1e-8};
  // Eleven values for twelve components: the kinetic surface at the end has none. At porosity 0.5
  // Fix_pH 1e-3 becomes 2e-3, Hfo_wOH 2e-5 becomes 4e-5 and Dolomite 0.01 becomes an -m0 of 2e-2.
  // Doc and Biomass go into the solution undivided, and their -m0 comes from the component's value
  // instead of the cell.
  const std::vector<double> cell = {2e-4, 0, 0, 0, 6.5, 3.0, 7e-5, 1e-3, 2e-5, 4e-6, 0.01};
  const std::string text = blocks(def, {cell}, {1}, 0.5);
  for (const char* part : {
           "\tpH 6.500000e+000  # comp 5\n\tpe 3.000000e+000  # comp 6\n"
           "\tDoc 2.000000e-004 # comp 1\n\tBiomass 7.000000e-005 # comp 7 (imob)\nEND\n",
           // The saturation index stays with a mineral that carries a text.
           "EQUILIBRIUM_PHASES 1\n\tFix_pH -3.000000e+000 HCl 2.000000e-003 # comp 8\nEND\n",
           "KINETICS 1\n"
           "\tDoc # 1\n\t-parms 1.000000e-003 2.500000e+000\n\t-m0 5.000000e-001\n"
           "\t-formula C 1\n"
           "\tBiomass # 7\n\t-m0 1.000000e+000\n\t-formula C 0\n"
           "\tDolomite # 11\n\t-parms 1.000000e-008\n\t-m0 2.000000e-002\nEND\n",
           "SURFACE 1\n"
           "\tHfo_wOH\t4.000000e-005\t1.000000e-003\t6.000000e+002\n"
           "\tHfo_sOH\tFerrihydrite equilibrium_phase\t8.000000e-006\t5.000000e-006\n"
           "\t-equilibrate 1\n\t-no_edl\nEND\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
  }
  EXPECT_EQ(text.find("Hfo_k"), std::string::npos);  // kinetic surfaces add no entry
}

TEST(EngineInput, WritesTheFileTheEngineReadsFramedByTheUserFiles) {
  // The expected file is the same for each of these switch values.
  for (const int input_file_switch : {0, 1, 7}) {
    TempDir dir;
    kc::CouplingDefinition def = water_mineral_exchanger();
    def.input_file_switch = input_file_switch;
    write_file(dir.file("prefix.kldx"), "DATABASE x.dat\n");
    // This text has no line break at its end, unlike the prefix. The writer adds one after either,
    // so the end marker starts on its own line; the prefix therefore gets an empty line before its
    // marker.
    write_file(dir.file("postfix.kldx"), "SELECTED_OUTPUT");
    const std::vector<double> conc = array_of({kWater, kWater});
    const std::vector<double> por(2, 0.25);
    const std::vector<std::int32_t> boundary(2 * 8, 1);
    std::ostringstream screen;
    const auto path = kc::krx_write_engine_input(dir.path(), def, {2, 1, 1}, 8, conc, por, boundary,
                                                 0, {}, {}, screen);
    EXPECT_EQ(path, dir.path() / "kainp.dat");
    EXPECT_EQ(screen.str(), "Writing KALDERA input file.\n\n");
    const std::string text = read_file(path.string());
    // rfind with position 0 can match only at the start, so this tests that the file begins with
    // the framed prefix and goes straight on to the first cell.
    EXPECT_EQ(text.rfind("# Start of contents prefix.kldx\nDATABASE x.dat\n\n"
                         "# End of contents prefix.kldx\nSOLUTION 1 #",
                         0),
              0u);
    EXPECT_NE(text.find("COPY exchange 1 2-2\nEND\nPRINT\n\t-reset false\nEND\n"
                        "# Start of contents postfix.kldx\nSELECTED_OUTPUT\n"
                        "# End of contents postfix.kldx\n"),
              std::string::npos)
        << text;
    // "postfix.kldx\n" has 13 characters, so nothing may follow the last marker.
    EXPECT_EQ(text.size(), text.rfind("postfix.kldx\n") + 13);
  }
}

TEST(EngineInput, DualDomainNumbersAndScalesTheImmobileCells) {
  TempDir dir;
  const kc::CouplingDefinition def = water_mineral_exchanger();
  std::vector<double> immobile = kWater;
  // Calcite differs from the mobile cells, so the line looked for below can come only from the
  // immobile ones: 3e-3 / 0.1 = 3e-2, against 8e-3 in the mobile cells.
  immobile[6] = 3e-3;
  const std::vector<double> conc = array_of({kWater, kWater});
  const std::vector<double> imm = array_of({immobile, immobile});
  const std::vector<double> por(2, 0.25);
  const std::vector<double> imm_por(2, 0.1);
  const std::vector<std::int32_t> boundary(16, 1);
  std::ostringstream screen;
  const auto path = kc::krx_write_engine_input(dir.path(), def, {2, 1, 1}, 8, conc, por, boundary,
                                               5, imm, imm_por, screen);
  const std::string text = read_file(path.string());
  // Two mobile cells take numbers 1 and 2, number 3 stays free, and the immobile cells get 4 and
  // 5. The [K,I,J] label still names the grid cell, here the first.
  EXPECT_NE(text.find("SOLUTION 4 # [K,I,J] = 1,1,1\n"), std::string::npos);
  EXPECT_NE(text.find("\tCalcite 0.000000e+000 3.000000e-002 # comp 7\n"), std::string::npos);
  EXPECT_NE(text.find("COPY solution 4 5-5\n"), std::string::npos);
  EXPECT_EQ(text.find("SOLUTION 3"), std::string::npos);
}

TEST(EngineInput, AnInputThatCannotBeCreatedStops) {
  TempDir dir;
  // A directory of that name makes opening the file for writing fail.
  std::filesystem::create_directory(dir.path() / "kainp.dat");
  const std::vector<double> conc = array_of({kWater});
  const std::vector<double> por(1, 0.25);
  const std::vector<std::int32_t> boundary(8, 1);
  std::ostringstream screen;
  EXPECT_THROW(kc::krx_write_engine_input(dir.path(), water_mineral_exchanger(), {1, 1, 1}, 8, conc,
                                          por, boundary, 0, {}, {}, screen),
               korva::RunStop);
  EXPECT_NE(screen.str().find("Failed to create input file kainp.dat!"), std::string::npos);

  std::ostringstream short_screen;
  // Six positions are passed where the definition needs eight. The directory still blocks
  // kainp.dat, so the message about the count shows that this check comes before the file is
  // opened.
  EXPECT_THROW(kc::krx_write_engine_input(dir.path(), water_mineral_exchanger(), {1, 1, 1}, 6, conc,
                                          por, boundary, 0, {}, {}, short_screen),
               korva::RunStop);
  EXPECT_NE(short_screen.str().find("hold 6 components; the coupling definition needs 8."),
            std::string::npos);
}

TEST(EngineInput, TimeUnitInSeconds) {
  // Blanks on either side and letter case do not matter, and one letter is enough for a day or a
  // year. A year is 365.25 days: 365.25 * 86400 = 31557600.
  const std::vector<std::pair<const char*, double>> cases = {
      {"DAY ", 86400.0}, {"d", 86400.0},     {"  hr", 3600.0},  {"MIN ", 60.0},
      {"sec ", 1.0},     {"   Y", 31557600}, {"year", 31557600}};
  for (const auto& [unit, seconds] : cases) {
    std::ostringstream screen;
    EXPECT_EQ(kc::krx_set_time_unit(unit, screen), seconds) << unit;
    // A known unit must leave the screen untouched; the notice belongs to the fallback.
    EXPECT_EQ(screen.str(), "") << unit;
  }
  std::ostringstream weeks;
  EXPECT_EQ(kc::krx_set_time_unit("WEEK", weeks), 86400.0);
  // The message shows the unit as its first letter in lower case, not the word that was passed.
  EXPECT_EQ(weeks.str(), "\nUnknown time unit specified in BTN file w. Defaulting to days.\n");
  std::ostringstream blank;
  EXPECT_EQ(kc::krx_set_time_unit("    ", blank), 86400.0);
  EXPECT_NE(blank.str().find("Defaulting to days."), std::string::npos);
}

// Every number of the generated input reads back to the double it was written from: the
// cells start from the transport values themselves, not from seven digits of them.
TEST(EngineInput, NumbersReadBackToTheSameDouble) {
  // None of these has a short exact decimal form, so seven digits would not bring back the same
  // double.
  const double ca = 1.2345678901234567e-4, calcite = 1.0 / 3.0, nax = 2.0 / 7.0;
  const double porosity = 0.3;
  const std::string text =
      blocks(water_mineral_exchanger(), {{ca, 0.0, 0.0, 0.0, 7.123456789, 4.0, calcite, nax}},
             {1}, porosity);
  // Reads the number behind the first place where the label occurs; strtod stops at the blank
  // after it, so a trailing comment does no harm. A missing label fails the test and yields 0.0
  // instead of reading from a bad position.
  auto after = [&](const std::string& label) {
    const std::size_t at = text.find(label);
    EXPECT_NE(at, std::string::npos) << label << "\n" << text;
    return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + label.size(), nullptr);
  };
  EXPECT_EQ(after("\tCa "), ca);
  EXPECT_EQ(after("\tpH "), 7.123456789);
  // The label includes the saturation index, so the number read is the amount. The expected value
  // repeats the division by porosity in double, which allows an exact comparison.
  EXPECT_EQ(after("\tCalcite 0.000000e+000 "), calcite / porosity);
  EXPECT_EQ(after("\tNaX "), nax / porosity);
  // A value the short form holds exactly keeps it.
  EXPECT_NE(text.find("\tpe 4.000000e+000 "), std::string::npos) << text;
}
