// Selected-output rows of initial solutions on the shipped database: every column kind
// against the printed result blocks and the input, the markers of absent names, the
// USER_PUNCH columns, the switches and the placeholder row of an unreacted cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/kinetics/basic_print.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/selected_output.h"
#include "geochem/solver/surface_model.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/geochem/solver/cd_music_site.h"

using namespace kaldera;

namespace {

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, by)) out.push_back(item);
  return out;
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

// The table as written: the heading row and the data rows, each a list of fields without
// their tabs.
struct Table {
  std::vector<std::string> heading;
  std::vector<std::vector<std::string>> rows;
  std::string text;

  explicit Table(const std::string& all) : text(all) {
    for (const std::string& line : split(all, '\n')) {
      std::vector<std::string> fields;
      // Every field ends with a tab; nothing may follow the last one.
      EXPECT_EQ(line.back(), '\t') << line;
      for (const std::string& f : split(line, '\t')) fields.push_back(trimmed(f));
      if (heading.empty())
        heading = fields;
      else
        rows.push_back(fields);
    }
  }
  // The column under a heading; the "#" field of the heading has no data field.
  int column(const std::string& name) const {
    for (std::size_t i = 1; i < heading.size(); ++i)
      if (heading[i] == name) return static_cast<int>(i) - 1;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  const std::string& field(std::size_t row, const std::string& name) const {
    return rows.at(row).at(static_cast<std::size_t>(column(name)));
  }
  double number(std::size_t row, const std::string& name) const {
    const std::string& f = field(row, name);
    char* end = nullptr;
    const double v = std::strtod(f.c_str(), &end);
    EXPECT_TRUE(end != f.c_str() && *end == '\0') << name << ": " << f;
    return v;
  }
};

struct PunchRun {
  dbtest::ReadEngine r;
  int status = 0;

  explicit PunchRun(const std::string& input, bool entities = false) {
    basic_install_engine_hooks(*r.e);
    r.e->settings.simulation = 3;
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status == 0) status = r.load(input, 0);
    if (status == 0)
      status = run_guarded(*r.e, [&] {
        run_initial_solutions(*r.e, 1);
        if (entities) {
          run_initial_exchangers(*r.e, 1);
          run_initial_surfaces(*r.e, 1);
        }
      });
  }
  Engine& e() { return *r.e; }
  std::string of_type(int type) const {
    std::string out;
    for (const dbtest::Message& m : r.messages)
      if (m.type == type) out += m.text;
    return out;
  }
  Table table() const { return Table(of_type(msg_selected_output)); }
};

// The number before the last occurrence of label in a block line (after its tab).
double printed_before(const std::string& out, const std::string& label) {
  const std::size_t at = out.rfind(label);
  EXPECT_NE(at, std::string::npos) << label;
  return at == std::string::npos ? NAN : std::stod(out.substr(out.rfind('\t', at) + 1));
}

// The number printed in a block line that begins with label (after blanks and a tab).
double printed(const std::string& out, const std::string& label, int field) {
  for (const std::string& line : split(out, '\n')) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first != label) continue;
    double v = 0.0;
    for (int i = 0; i < field; ++i) words >> v;
    return v;
  }
  ADD_FAILURE() << "no line " << label;
  return NAN;
}

// The water of the last diffuse layer the surface block printed, kg.
double layer_water(const std::string& out) {
  const std::string label = "Water in diffuse layer: ";
  return std::stod(out.substr(out.rfind(label) + label.size()));
}

// The moles of an element in the last diffuse layer the surface block printed.
double layer_total(const std::string& out, const std::string& element) {
  const std::size_t layer = out.rfind("Total moles in diffuse layer");
  const std::size_t at = layer == std::string::npos ? layer : out.find("\t" + element + " ", layer);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no diffuse-layer total of " << element << " in\n" << out;
    return NAN;
  }
  return std::stod(out.substr(at + 16));
}

// The number after a label of the description of solution.
double described(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << label;
    return NAN;
  }
  return std::stod(out.substr(at + label.size()));
}

const char* const kTwoSolutions =
    "SOLUTION 1\n units mmol/kgw\n pH 7.2\n Na 2\n Cl 2\n Fe(2) 0.1\n Fe(3) 0.01\n"
    "SOLUTION 2\n units mmol/kgw\n pH 8 charge\n Ca 1\n C(4) 2\n"
    "SELECTED_OUTPUT\n"
    " -totals Na Cl Fe Fe(2) Fe(3) Xx\n"
    " -molalities Na+ CO3-2\n"
    " -activities Na+ H2O Nope\n"
    " -si Halite Calcite Nophase\n"
    " -pure Calcite\n -gases CO2(g)\n -kin Calcite\n -solid_solutions Cc\n"
    " -temp\n -alk\n -mu\n -water\n -charge\n -percent_error\n"
    "END\n";

TEST(SelectedOutputRows, EveryColumnKindOfInitialSolutions) {
  PunchRun run(kTwoSolutions);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  for (const auto& row : t.rows) EXPECT_EQ(row.size() + 1, t.heading.size()) << t.text;
  const std::string out = run.of_type(msg_output);

  // Identifiers of an initial solution.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(t.field(i, "sim"), "3");
    EXPECT_EQ(t.field(i, "state"), "i_soln");
    EXPECT_EQ(t.field(i, "soln"), std::to_string(i + 1));
    for (const char* none : {"dist_x", "time", "step"}) EXPECT_EQ(t.field(i, none), "-99");
    EXPECT_EQ(t.field(i, "temp"), "25.000");
  }
  EXPECT_EQ(t.field(0, "pH"), "7.2");
  // Charge balance moves the pH of the second solution and cancels the charge.
  EXPECT_NEAR(t.number(1, "pH"), described(out.substr(out.rfind("Description")), "pH  = "), 5e-4);
  EXPECT_LT(std::fabs(t.number(1, "charge")), 1e-12);
  EXPECT_LT(std::fabs(t.number(1, "pct_err")), 1e-6);
  EXPECT_NEAR(t.number(0, "mass_H2O"), 1.0, 1e-12);
  EXPECT_NEAR(t.number(0, "mu"), described(out, "Ionic strength  = "), 1e-6);
  // Alkalinity of 2 mM bicarbonate at pH 8 is close to 2 meq.
  EXPECT_NEAR(t.number(1, "Alk"), 2e-3, 2e-5);

  // Totals as given; an element sums its valence states; unknown names give 0.
  EXPECT_NEAR(t.number(0, "Na"), 2e-3, 1e-9);
  EXPECT_NEAR(t.number(0, "Cl"), 2e-3, 1e-9);
  EXPECT_NEAR(t.number(0, "Fe(2)"), 1e-4, 1e-9);
  EXPECT_NEAR(t.number(0, "Fe(3)"), 1e-5, 1e-10);
  EXPECT_NEAR(t.number(0, "Fe"), t.number(0, "Fe(2)") + t.number(0, "Fe(3)"), 1e-12);
  EXPECT_EQ(t.number(0, "Xx"), 0.0);
  EXPECT_EQ(t.number(1, "Na"), 0.0);

  // Species against the distribution of species; absent species: 0 and -999.999.
  const std::string first = out.substr(0, out.find("Initial solution 2"));
  EXPECT_NEAR(t.number(0, "m_Na+"), printed(first, "Na+", 1), 1e-3 * t.number(0, "m_Na+"));
  EXPECT_NEAR(t.number(0, "la_Na+"), printed(first, "Na+", 4), 5e-4);
  EXPECT_NEAR(t.number(0, "la_H2O"), printed(first, "H2O", 4), 5e-4);
  EXPECT_EQ(t.number(0, "m_CO3-2"), 0.0);
  EXPECT_GT(t.number(1, "m_CO3-2"), 0.0);
  // -999.999 in the list-value format.
  EXPECT_EQ(t.field(1, "la_Na+"), "-1.0000e+003");
  EXPECT_EQ(t.field(0, "la_Nope"), "-1.0000e+003");

  // Saturation indices against the printed block; phases not in the model: -999.999.
  EXPECT_NEAR(t.number(0, "si_Halite"), printed(first, "Halite", 1), 5e-3);
  EXPECT_EQ(t.field(0, "si_Calcite"), "-999.9990");
  const std::string second = out.substr(out.find("Initial solution 2"));
  EXPECT_NEAR(t.number(1, "si_Calcite"), printed(second, "Calcite", 1), 5e-3);
  EXPECT_EQ(t.number(1, "si_Halite"), -999.999);
  EXPECT_EQ(t.number(1, "si_Nophase"), -999.999);

  // No assemblage, gas phase, kinetics or solid solution in an initial solution: zeros.
  for (const char* zero : {"Calcite", "d_Calcite", "pressure", "total mol", "volume", "g_CO2(g)",
                           "k_Calcite", "dk_Calcite", "s_Cc"})
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(t.number(i, zero), 0.0) << zero;
}

TEST(SelectedOutputRows, HighPrecisionWidensEveryField) {
  PunchRun run(
      "SOLUTION 1\n pH 7 charge\n Na 1\n Cl 1\nSELECTED_OUTPUT\n -high_precision\n"
      " -totals Na\n -si Halite\n -temp\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 1u);
  for (const std::string& line : split(t.text, '\n'))
    for (const std::string& f : split(line, '\t'))
      if (f != "#") {
        EXPECT_EQ(f.size(), 20u) << line;
      }
  const std::string si = t.field(0, "si_Halite");
  EXPECT_EQ(si.find('.') + 13, si.find('e')) << si;  // twelve decimals
  EXPECT_EQ(t.field(0, "soln"), "1");
}

TEST(SelectedOutputRows, SwitchedOffRowsLeaveTheHeading) {
  PunchRun run("SOLUTION 1\nPRINT\n -selected_output false\nSELECTED_OUTPUT\n -totals Na\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  EXPECT_EQ(t.heading.size(), 10u);  // "#", the eight default identifiers and Na
  EXPECT_TRUE(t.rows.empty()) << t.text;
  // Without any SELECTED_OUTPUT block nothing is written at all.
  PunchRun none("SOLUTION 1\nEND\n");
  ASSERT_EQ(none.status, 0) << none.r.all_errors();
  EXPECT_EQ(none.of_type(msg_selected_output), "");
}

TEST(SelectedOutputRows, UserPunchColumnsFollowTheLists) {
  PunchRun run(
      "SOLUTION 1\n units mmol/kgw\n Na 3\n Cl 3\nSOLUTION 2\n units mmol/kgw\n Na 1\n Cl 1\n"
      "SELECTED_OUTPUT\n -reset false\n -totals Na\n"
      "USER_PUNCH\n -headings Na_basic word\n"
      " 10 PUNCH TOT(\"Na\"), \"abc\"\n 20 PUNCH 2.5\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.heading, (std::vector<std::string>{"#", "Na", "Na_basic", "word"}));
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  for (std::size_t i = 0; i < 2; ++i) {
    // The third value has no heading: written, and warned about once per run.
    ASSERT_EQ(t.rows[i].size(), 4u) << t.text;
    EXPECT_EQ(t.number(i, "Na_basic"), t.number(i, "Na"));
    EXPECT_EQ(t.field(i, "word"), "abc");
    EXPECT_EQ(t.rows[i][3], "2.5000e+000");
  }
  int warned = 0;
  for (const std::string& w : run.r.warnings())
    warned += w == "USER_PUNCH: Headings count doesn't match number of calls to PUNCH.\n";
  EXPECT_EQ(warned, 1);
}

TEST(SelectedOutputRows, UserPunchSwitchedOffOrBrokenProgram) {
  PunchRun off(
      "SOLUTION 1\nSELECTED_OUTPUT\n -reset false\n -ph\n -user_punch false\n"
      "USER_PUNCH\n -headings x\n 10 PUNCH 1\nEND\n");
  ASSERT_EQ(off.status, 0) << off.r.all_errors();
  const Table t = off.table();
  EXPECT_EQ(t.heading, (std::vector<std::string>{"#", "pH"}));
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].size(), 1u);

  PunchRun broken("SOLUTION 1\nSELECTED_OUTPUT\nUSER_PUNCH\n -headings x\n 10 PUNCH (\nEND\n");
  EXPECT_NE(broken.status, 0);
  EXPECT_TRUE(broken.r.has_error("Fatal Basic error in USER_PUNCH."));
}

TEST(SelectedOutputRows, PlaceholderRowFillsEveryHeading) {
  PunchRun run(
      "SOLUTION 1\nSELECTED_OUTPUT\n -totals Na Cl\n -pure Calcite\n -gases CO2(g)\n"
      " -kin Calcite\n -si Halite\n -temp\nUSER_PUNCH\n -headings a b\n 10 PUNCH 1, 2\n"
      "END\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  Engine& e = run.e();
  const std::size_t before = run.r.messages.size();
  run_guarded(e, [&] { punch_placeholder_row(e); });
  std::string row;
  for (std::size_t i = before; i < run.r.messages.size(); ++i) row += run.r.messages[i].text;
  const Table t(run.of_type(msg_selected_output));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[1].size(), t.rows[0].size());
  for (const std::string& f : t.rows[1]) EXPECT_EQ(f, "-1.0000e-099");
  // Nothing when the rows are switched off.
  e.settings.print.selected_output = 0;
  const std::size_t quiet = run.r.messages.size();
  run_guarded(e, [&] { punch_placeholder_row(e); });
  EXPECT_EQ(run.r.messages.size(), quiet);
}

// An initial surface writes its row too: the surface species as molalities, and the sites
// summing to the surface's capacity.
TEST(SelectedOutputRows, InitialSurfaceRowHoldsItsSpecies) {
  PunchRun run(
      "SURFACE_MASTER_SPECIES\n Sx Sx\nSURFACE_SPECIES\n Sx = Sx\n -log_k 0.0\n"
      " Sx + Ca+2 = SxCa+2\n -log_k 5.0\n"
      "SOLUTION 4\n -units mol/kgw\n pH 7.0\n Ca 1e-6\n Cl 1e-6 charge\n"
      "SURFACE 1\n Sx 1e-3\n -equilibrate 4\n -no_edl\n"
      "SELECTED_OUTPUT\n -reset false\n -state\n -solution\n -molalities Sx SxCa+2\n"
      " -activities Ca+2\nEND\n",
      true);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  EXPECT_EQ(t.field(0, "state"), "i_soln");
  EXPECT_EQ(t.field(1, "state"), "i_surf");
  EXPECT_EQ(t.field(1, "soln"), "4");
  EXPECT_EQ(t.number(0, "m_Sx"), 0.0);
  const double free_sites = t.number(1, "m_Sx"), occupied = t.number(1, "m_SxCa+2");
  EXPECT_NEAR(free_sites + occupied, 1e-3, 1e-3 * 1e-4);
  // Langmuir: occupied / free = K a(Ca+2), to the four digits of the list format.
  EXPECT_NEAR(occupied / free_sites, std::pow(10.0, 5.0 + t.number(1, "la_Ca+2")), 1e-3);
}

// A speciated solution made to look like a reaction step or a coupled cell with kinetics:
// the working copy (-2) of the step, the cell's own definition (7) under its number.
struct KineticStep : PunchRun {
  KineticStep()
      : PunchRun(
            "SOLUTION 1\n Na 1\n Cl 1\nSELECTED_OUTPUT\n -reaction\n -kin Calcite Dolomite\n"
            "USER_PRINT\n 10 PRINT KIN(\"Calcite\")\nEND\n") {
    for (const auto& [n, m, m0, reacted] : {std::tuple{-2, 0.5, 0.6, 0.1}, {7, 0.2, 0.3, 0.0}}) {
      auto k = std::make_unique<kinetics>();
      k->user_number = k->user_number_end = n;
      k->steps = {10.0, 20.0};
      kinetic_reactant r;
      r.rate_name = string_intern(e(), "calcite");
      r.m = m;
      r.m0 = m0;
      r.moles = reacted;
      k->reactants.push_back(r);
      e().entities.kinetics_list.push_back(std::move(k));
    }
    use_selection& use = e().settings.use;
    use.kinetics_in = use.irrev_in = 1;
    use.n_kinetics_user = 7;
    use.n_solution_user = 7;
  }
  std::vector<std::string> row() {
    const std::size_t before = r.messages.size();
    run_guarded(e(), [&] { punch_selected_output(e()); });
    std::string text;
    for (std::size_t i = before; i < r.messages.size(); ++i) text += r.messages[i].text;
    std::vector<std::string> fields;
    for (const std::string& f : split(text.substr(0, text.size() - 1), '\t'))
      fields.push_back(trimmed(f));
    return fields;
  }
};

TEST(SelectedOutputRows, ReactionStepAndCoupledCellColumns) {
  KineticStep k;
  ASSERT_EQ(k.status, 0) << k.r.all_errors();
  Engine& e = k.e();
  // Heading: sim state soln dist_x time step pH pe reaction k_Calcite dk_Calcite k_Dolomite
  // dk_Dolomite.
  e.settings.calculation_state = 5;
  e.solver.model.reaction_step_number = 2;
  e.solver.model.reaction_step_amount = 1.5e-3;
  e.kinetics.kin_time_x = 20.0;
  std::vector<std::string> f = k.row();
  ASSERT_EQ(f.size(), 13u);
  EXPECT_EQ(f[1], "react");
  EXPECT_EQ(f[2], "7");
  EXPECT_EQ(f[4], "20");
  EXPECT_EQ(f[5], "2");
  EXPECT_EQ(f[8], "1.5000e-003");
  EXPECT_EQ(f[9], "5.0000e-001");   // the working copy, rate names compared ignoring case
  EXPECT_EQ(f[10], "1.0000e-001");  // moles reacted in the step
  EXPECT_EQ(f[11], "0.0000e+000");  // no such reactant
  EXPECT_EQ(f[12], "0.0000e+000");
  // Incremental reactions: the time is the sum of the steps so far, and it is kept.
  e.settings.incremental_reactions = 1;
  f = k.row();
  EXPECT_EQ(f[4], "30");
  EXPECT_EQ(e.kinetics.kin_time_x, 30.0);

  // The coupled cell: its own kinetics, the change since the start of the step.
  e.settings.calculation_state = 9;
  e.settings.transport.initial_time = 100.0;
  e.kinetics.rate_sim_time_end = 3600.0;
  f = k.row();
  EXPECT_EQ(f[0], "0");  // no TRANSPORT blocks read
  EXPECT_EQ(f[1], "cell");
  EXPECT_EQ(f[4], "3700");
  EXPECT_EQ(f[5], "-99");
  EXPECT_EQ(f[9], "2.0000e-001");
  EXPECT_EQ(f[10], "1.0000e-001");  // initial minus current moles
}

// The user print of a reaction step reads the step's working copy of the kinetics.
TEST(UserPrintInAReactionStep, ReadsTheWorkingCopyOfTheKinetics) {
  KineticStep k;
  ASSERT_EQ(k.status, 0) << k.r.all_errors();
  Engine& e = k.e();
  e.settings.calculation_state = 5;
  k.r.messages.clear();
  run_guarded(e, [&] { e.basic.user_print_block(e); });
  EXPECT_NE(k.of_type(msg_output).find("5.0000e-001"), std::string::npos) << k.of_type(msg_output);
  EXPECT_EQ(e.settings.use.n_kinetics_user, 7);
  // The coupled cell keeps its own.
  e.settings.calculation_state = 9;
  k.r.messages.clear();
  run_guarded(e, [&] { e.basic.user_print_block(e); });
  EXPECT_NE(k.of_type(msg_output).find("2.0000e-001"), std::string::npos) << k.of_type(msg_output);
}

// SURF and EDL in the USER_PUNCH of an initial surface: the calcium on both site types of
// hydrous ferric oxide summed from its species, and the double layer as the surface block
// prints it.
TEST(SurfaceFunctions, SurfAndEdlOfAnInitialSurface) {
  PunchRun run(
      "SOLUTION 1\n units mmol/kgw\n pH 7.5\n Ca 1\n Cl 2 charge\n"
      "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n Feox_sOH 5e-6\n -equilibrate 1\n"
      "SELECTED_OUTPUT\n -reset false\n -state\n -molalities Feox_wOCa+ Feox_sOHCa+2\n"
      "USER_PUNCH\n -headings ca ca_first ca_none psi charge sigma psi1 water\n"
      " 10 PUNCH SURF(\"Ca\", \"Feox\"), SURF(\"Ca\"), SURF(\"Ca\", \"Nope\")\n"
      " 20 PUNCH EDL(\"psi\", \"Feox\"), EDL(\"charge\"), EDL(\"sigma\", \"Feox\")\n"
      " 30 PUNCH EDL(\"psi1\"), EDL(\"water\")\nEND\n",
      true);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  // The initial solution has no surface in use.
  for (const char* h : {"ca", "psi", "charge", "sigma"}) EXPECT_EQ(t.number(0, h), 0.0) << h;
  EXPECT_EQ(t.field(1, "state"), "i_surf");
  const double ca = t.number(1, "m_Feox_wOCa+") + t.number(1, "m_Feox_sOHCa+2");
  ASSERT_GT(ca, 0.0);
  EXPECT_NEAR(t.number(1, "ca"), ca, 1e-4 * ca);
  EXPECT_EQ(t.number(1, "ca_first"), t.number(1, "ca"));
  EXPECT_EQ(t.number(1, "ca_none"), 0.0);
  const std::string out = run.of_type(msg_output);
  EXPECT_NEAR(t.number(1, "psi"), printed_before(out, "  psi, V"),
              1e-3 * std::fabs(t.number(1, "psi")));
  EXPECT_NEAR(t.number(1, "charge"), printed_before(out, "  Surface charge, eq"),
              1e-3 * std::fabs(t.number(1, "charge")));
  EXPECT_NEAR(t.number(1, "sigma"), printed_before(out, "  sigma, C/m**2"),
              1e-3 * std::fabs(t.number(1, "sigma")));
  // sigma is the charge per area of the surface: 600 m2/g x 0.09 g.
  EXPECT_NEAR(t.number(1, "sigma"), t.number(1, "charge") * 96493.5 / 54.0,
              1e-3 * std::fabs(t.number(1, "sigma")));
  EXPECT_EQ(t.number(1, "psi1"), 0.0);
  EXPECT_EQ(t.number(1, "water"), 0.0);
}

// A diffuse layer: EDL reads its water and elements as the surface block prints them, the
// layer's ions balance the surface charge, and SYS lists the layer as a row of its own.
TEST(SurfaceFunctions, EdlAndSysOfADiffuseLayer) {
  PunchRun run(
      "SOLUTION 1\n units mmol/kgw\n pH 5\n Na 10\n Cl 10 charge\n"
      "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n Feox_sOH 5e-6\n -equilibrate 1\n -diffuse_layer\n"
      "SELECTED_OUTPUT\n -reset false\n"
      "USER_PUNCH\n -headings charge water na cl sys_cl diff_cl\n"
      " 10 PUNCH EDL(\"charge\", \"Feox\"), EDL(\"water\"), EDL(\"Na\"), EDL(\"Cl\")\n"
      " 20 PUNCH SYS(\"Cl\", n, names$, types$, moles)\n"
      " 30 FOR i = 1 TO n\n 40 IF types$(i) = \"diff\" AND names$(i) = \"Feox\" THEN PUNCH "
      "moles(i)\n"
      " 50 NEXT i\nEND\n",
      true);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  ASSERT_EQ(t.rows[1].size(), 6u) << t.text;
  const std::string out = run.of_type(msg_output);
  const double na = t.number(1, "na"), cl = t.number(1, "cl"), charge = t.number(1, "charge");
  EXPECT_NEAR(na, layer_total(out, "Na"), 1e-3 * std::fabs(na));
  EXPECT_NEAR(cl, layer_total(out, "Cl"), 1e-3 * std::fabs(cl));
  EXPECT_NEAR(t.number(1, "water"), layer_water(out), 1e-12);
  // A positive surface at pH 5 draws chloride and repels sodium, to electroneutrality.
  EXPECT_GT(charge, 0.0);
  EXPECT_NEAR(charge + na - cl, 0.0, 1e-3 * charge);
  EXPECT_NEAR(t.number(1, "diff_cl"), cl, 1e-4 * cl);
}

// SYS of a valence state with a diffuse layer: the layer's row holds the C(4) of its
// species, which is all the carbon the surface block prints for the layer, and the
// valence state's total is the element's.
TEST(SurfaceFunctions, SysOfAValenceStateCountsTheDiffuseLayer) {
  PunchRun run(
      "SOLUTION 1\n units mmol/kgw\n pH 5\n Na 10\n C(4) 5\n Cl 10 charge\n"
      "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n Feox_sOH 5e-6\n -equilibrate 1\n -diffuse_layer\n"
      "SELECTED_OUTPUT\n -reset false\n"
      "USER_PUNCH\n -headings sys_c4 sys_c edl_c diff_c4 diff_c\n"
      " 10 PUNCH SYS(\"C(4)\", n, names$, types$, moles), SYS(\"C\"), EDL(\"C\")\n"
      " 20 FOR i = 1 TO n\n 30 IF types$(i) = \"diff\" THEN PUNCH moles(i)\n 40 NEXT i\n"
      " 50 x = SYS(\"C\", n, names$, types$, moles)\n"
      " 60 FOR i = 1 TO n\n 70 IF types$(i) = \"diff\" THEN PUNCH moles(i)\n 80 NEXT i\nEND\n",
      true);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  ASSERT_EQ(t.rows[1].size(), 5u) << t.text;
  const double diff_c4 = t.number(1, "diff_c4");
  ASSERT_GT(diff_c4, 0.0);
  EXPECT_NEAR(diff_c4, layer_total(run.of_type(msg_output), "C"), 1e-3 * diff_c4);
  // Methane is negligible at this pe: carbon is C(4), in the layer as in the system.
  EXPECT_NEAR(diff_c4, t.number(1, "diff_c"), 1e-10 * diff_c4);
  EXPECT_NEAR(diff_c4, t.number(1, "edl_c"), 1e-10 * diff_c4);
  EXPECT_NEAR(t.number(1, "sys_c4"), t.number(1, "sys_c"), 1e-10 * t.number(1, "sys_c"));
}

// EDL of a CD-MUSIC surface: the three planes' potentials, charges and densities as the
// block prints them; the planes' potentials step down by the charge over each capacitor.
TEST(SurfaceFunctions, EdlOfTheThreePlanesOfACdMusicSurface) {
  PunchRun run(std::string(kaldera_test::cd_music_site_definition) +
                   "SOLUTION 1\n units mmol/kgw\n pH 6\n Na 100\n Cl 100\n"
                   "SURFACE 1\n Goe_uniOH 2e-4 50 1\n -capacitances 1.1 4.5\n -cd_music\n"
                   " -equilibrate 1\nSELECTED_OUTPUT\n -reset false\n"
                   "USER_PUNCH\n -headings psi psi1 psi2 q0 q1 q2 s0 s1 s2 na\n"
                   " 10 PUNCH EDL(\"psi\", \"Goe\"), EDL(\"psi1\"), EDL(\"psi2\")\n"
                   " 20 PUNCH EDL(\"charge\"), EDL(\"charge1\"), EDL(\"charge2\")\n"
                   " 30 PUNCH EDL(\"sigma\"), EDL(\"sigma1\"), EDL(\"sigma2\"), SURF(\"Na\", "
                   "\"Goe\")\nEND\n",
               true);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  const std::string out = run.of_type(msg_output);
  const char* psi_labels[3] = {"  psi, plane 0, V", "  psi, plane 1, V", "  psi, plane 2, V"};
  const char* psi[3] = {"psi", "psi1", "psi2"};
  const char* sigma[3] = {"s0", "s1", "s2"};
  const char* charge[3] = {"q0", "q1", "q2"};
  for (int k = 0; k < 3; ++k) {
    const double v = t.number(1, psi[k]);
    EXPECT_NEAR(v, printed_before(out, psi_labels[k]), 1e-3 * std::fabs(v)) << psi[k];
    EXPECT_NEAR(t.number(1, charge[k]), t.number(1, sigma[k]) * 50.0 / 96493.5,
                1e-4 * std::fabs(t.number(1, charge[k])) + 1e-15)
        << charge[k];
  }
  EXPECT_NEAR(t.number(1, "q0"), printed_before(out, "  Surface charge, plane 0, eq"),
              1e-3 * std::fabs(t.number(1, "q0")));
  EXPECT_NEAR(t.number(1, "psi") - t.number(1, "psi1"), t.number(1, "s0") / 1.1, 1e-5);
  EXPECT_NEAR(t.number(1, "psi1") - t.number(1, "psi2"),
              (t.number(1, "s0") + t.number(1, "s1")) / 4.5, 1e-5);
  EXPECT_GT(t.number(1, "na"), 0.0);
}

// With a Donnan layer EDL also reads the layer of a CD-MUSIC surface: its water, and ions
// whose charge balances the three planes.
TEST(SurfaceFunctions, EdlOfTheDonnanLayerOfACdMusicSurface) {
  PunchRun run(std::string(kaldera_test::cd_music_site_definition) +
                   "SOLUTION 1\n units mmol/kgw\n pH 6\n Na 100\n Cl 100.0012\n"
                   "SURFACE 1\n Goe_uniOH 2e-4 50 1\n -capacitances 1.1 4.5\n -cd_music\n"
                   " -donnan\n -equilibrate 1\nSELECTED_OUTPUT\n -reset false\n"
                   "USER_PUNCH\n -headings q water na cl\n"
                   " 10 PUNCH EDL(\"charge\") + EDL(\"charge1\") + EDL(\"charge2\")\n"
                   " 20 PUNCH EDL(\"water\", \"Goe\"), EDL(\"Na\"), EDL(\"Cl\")\nEND\n",
               true);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  // 50 m2 of layer 1e-8 m thick.
  EXPECT_NEAR(t.number(1, "water"), 50.0 * 1e-8 * 1000.0, 1e-12);
  const double q = t.number(1, "q");
  ASSERT_GT(q, 0.0);
  EXPECT_NEAR(t.number(1, "na") - t.number(1, "cl"), -q, 2e-3 * q);
}

// An initial exchanger writes its row: the exchange species as molalities fill the capacity
// and obey the Gaines-Thomas law of the database (log K 0.8 of Ca against Na).
TEST(SelectedOutputRows, InitialExchangerRowHoldsItsSpecies) {
  PunchRun run(
      "SOLUTION 1\n units mmol/kgw\n pH 7\n Na 5\n Ca 1\n Cl 7 charge\n"
      "EXCHANGE 1\n X 0.02\n -equilibrate 1\n"
      "SELECTED_OUTPUT\n -reset false\n -state\n -molalities NaX CaX2\n"
      " -activities Na+ Ca+2\nEND\n",
      true);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const Table t = run.table();
  ASSERT_EQ(t.rows.size(), 2u) << t.text;
  EXPECT_EQ(t.field(1, "state"), "i_exch");
  const double na = t.number(1, "m_NaX"), ca = t.number(1, "m_CaX2");
  EXPECT_NEAR(na + 2.0 * ca, 0.02, 0.02 * 1e-4);
  const double beta_na = na / 0.02, beta_ca = 2.0 * ca / 0.02;
  const double log_k = std::log10(beta_ca / (beta_na * beta_na)) + 2.0 * t.number(1, "la_Na+") -
                       t.number(1, "la_Ca+2");
  EXPECT_NEAR(log_k, 0.8, 1e-3);
}

TEST(SpecificConductance, DescriptionOfSolutionPrintsItsIntegerValue) {
  dbtest::ReadEngine r;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  // Without diffusion coefficients there is no line; with them, Nernst-Einstein.
  auto line_of = [&r](const std::string& input) {
    r.messages.clear();
    EXPECT_EQ(r.load(input, 0), 0) << r.all_errors();
    EXPECT_EQ(run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); }), 0) << r.all_errors();
    std::string out;
    for (const dbtest::Message& m : r.messages)
      if (m.type == msg_output) out += m.text;
    const std::size_t at = out.find("Specific Conductance (uS/cm, 25 oC) = ");
    if (at == std::string::npos) return std::string();
    const std::size_t begin = out.rfind('\n', at) + 1;
    return out.substr(begin, out.find('\n', at) + 1 - begin);
  };
  const std::string input = "SOLUTION 1\n units mmol/kgw\n Na 1\n Cl 1\nEND\n";
  EXPECT_EQ(line_of(input), "");
  lookup_species(*r.e, "Na+")->diffusion_coefficient = 1.334e-9;
  lookup_species(*r.e, "Cl-")->diffusion_coefficient = 2.032e-9;
  const std::string line = line_of(input);
  ASSERT_FALSE(line.empty());
  const double sc = specific_conductance(*r.e);
  EXPECT_EQ(line, std::string(7, ' ') + "Specific Conductance (uS/cm, 25 oC) = " +
                      std::to_string(static_cast<int>(sc)) + "\n");
  // 1 mM NaCl: 126.4 uS/cm at infinite dilution, a little less at I = 0.001.
  EXPECT_GT(sc, 120.0);
  EXPECT_LT(sc, 126.4);
}

}  // namespace
