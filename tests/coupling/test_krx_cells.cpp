#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "coupling/krx1.h"
#include "coupling/krx_cells.h"
#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/driver/engine_start.h"
#include "tests/support/case_files.h"

namespace kc = korva::coupling;
using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

namespace {

kc::coupling_component component(const char* name) {
  kc::coupling_component c;
  c.name = name;
  return c;
}

// Ca, Na, Cl and the five special positions.
kc::CouplingDefinition calcium_chloride() {
  kc::CouplingDefinition def;
  def.n_mobile_equilibrium = 8;
  def.coupling_components = {component("Ca"),     component("Na"), component("Cl"),
                             component("H"),      component("O"),  component("Charge"),
                             component("pH"),     component("pe")};
  return def;
}

// An engine started in dir on the shipped database with two solutions (cells 1 and 2 of
// a two-cell grid).
class StartedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::filesystem::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat",
                               dir.path() / "korva_datab.dat");
    write_file(dir.file("kainp.dat"),
               "SOLUTION 1\n  pH 7.5\n  Ca 1.0\n  Cl 2.0 charge\nSOLUTION 2\n  pH 8.0\n"
               "  Na 3.0\n  Cl 3.0\nEND\n");
    chem.def = calcium_chloride();
    ASSERT_EQ(kaldera::engine_start(*chem.engine), 0);
  }
  void TearDown() override { kaldera::engine_finish(*chem.engine); }

  TempDir dir;
  ScopedChdir in_dir{dir.path()};
  kc::CouplingEngine chem;
};

TEST(KrxCells, SolutionNumbersOfTheTwoDomains) {
  EXPECT_EQ(kc::coupling_solution_of(0, 10, 0), 1);
  EXPECT_EQ(kc::coupling_solution_of(9, 10, 0), 10);
  // The immobile domain follows after a gap of one.
  EXPECT_EQ(kc::coupling_solution_of(0, 10, 1), 12);
}

TEST_F(StartedEngine, InitialSolutionsFillTheArrayAndSourceSpeciationKeepsTotals) {
  const kc::CouplingGrid grid{2, 1, 1};
  std::vector<double> conc(8 * 2, -1.0);
  kc::krx_initial_solutions_to_array(chem, grid, 8, conc, 0);
  auto at = [&](int k, int cell) { return conc[static_cast<std::size_t>((k - 1) * 2 + cell)]; };
  EXPECT_NEAR(at(1, 0), 1e-3, 1e-9);  // Ca, mol/kgw
  EXPECT_NEAR(at(2, 1), 3e-3, 1e-9);  // Na
  EXPECT_EQ(at(2, 0), 0.0);           // no Na in cell 1
  EXPECT_NEAR(at(7, 1), 8.0, 1e-12);  // pH
  EXPECT_EQ(at(6, 0), 0.0);           // charge
  // Water's own hydrogen and oxygen are taken off: the excess of a dilute water is small.
  EXPECT_LT(std::fabs(at(4, 0)), 1e-2);
  EXPECT_LT(std::fabs(at(5, 0)), 1e-2);

  // The same water as a source vector: its totals, pH and pe stay, and its excess
  // hydrogen and oxygen come out as the array holds them (a second path to one number).
  std::vector<double> v(8);
  for (int k = 1; k <= 8; ++k) v[static_cast<std::size_t>(k - 1)] = at(k, 1);
  const std::vector<double> before = v;
  v[3] = v[4] = 5.0;  // excess H and O are replaced
  v[5] = 1.0;         // charge too
  ASSERT_EQ(kc::krx_speciate_vector(chem, 8, v.data()), 1);
  for (int k : {1, 2, 3, 7, 8}) EXPECT_EQ(v[static_cast<std::size_t>(k - 1)], before[k - 1]) << k;
  EXPECT_NEAR(v[3], before[3], 1e-9);
  EXPECT_NEAR(v[4], before[4], 1e-9);
  EXPECT_EQ(v[5], 0.0);
}

TEST_F(StartedEngine, VectorToSolutionTakesTinyAmountsAsZeroAndAddsTheWater) {
  chem.coupling_cell_index = 1;
  chem.coupling_solution_number = 2;
  // Two cells, eight positions: cell 1 is the second value of each position.
  std::vector<double> conc(16, 0.0);
  auto set = [&](int k, double v) { conc[static_cast<std::size_t>((k - 1) * 2 + 1)] = v; };
  set(1, 1e-15);  // at most 1e-14 enters as 0
  set(2, 2e-3);
  set(3, 2e-3);
  set(4, 0.25);
  set(5, 0.5);
  set(7, 6.5);
  set(8, 3.0);
  kaldera::solution* sol = kc::krx_vector_to_solution(chem, conc.data(), 2);
  ASSERT_NE(sol, nullptr);
  ASSERT_EQ(sol->totals.size(), 4u);  // Ca, Na, Cl and the end
  EXPECT_EQ(sol->totals[0].moles, 0.0);
  EXPECT_EQ(sol->totals[1].moles, 2e-3);
  EXPECT_EQ(sol->ph, 6.5);
  EXPECT_EQ(sol->pe, 3.0);
  EXPECT_EQ(sol->mass_water, 1.0);
  const double w = chem.engine->keywords.gfw_water;
  EXPECT_NEAR(sol->total_h, 0.25 + 2.0 / w, 1e-9);
  EXPECT_NEAR(sol->total_o, 0.5 + 1.0 / w, 1e-9);

  std::ostringstream out;
  chem.out = &out;
  chem.coupling_solution_number = 7;  // no such solution
  EXPECT_EQ(kc::krx_vector_to_solution(chem, conc.data(), 2), nullptr);
  EXPECT_EQ(out.str(), "Warning! Solution 7 not found.");
}

// Every element a cell's phases, exchangers, surfaces, kinetic reactants and solutions
// hold must be a component (Ca, Na, Cl here), or each step would drop it; entities that
// belong to no cell (number 3 of a two-cell grid) are not the coupling's.
TEST(KrxCells, AnElementNoComponentCarriesIsNamedWithItsHolder) {
  struct Case {
    const char* input;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"EQUILIBRIUM_PHASES 1\n  Halite 0 0.1\n  Gypsum 0 0.1\n",
       "PHASE Gypsum OF EQUILIBRIUM_PHASES 1 HOLDS S"},
      // The alternative reactant is what dissolves.
      {"EQUILIBRIUM_PHASES 2\n  Gypsum 0 NaCl 0.1\n", ""},
      {"EQUILIBRIUM_PHASES 3\n  Gypsum 0 0.1\n", ""},
      {"EQUILIBRIUM_PHASES 4\n  Calcite 0 0.1\n", "PHASE Calcite OF EQUILIBRIUM_PHASES 4 HOLDS C"},
      {"EXCHANGE 1\n  CaX2 0.01\n  KX 0.01\n", "EXCHANGER KX OF EXCHANGE 1 HOLDS K"},
      {"SOLUTION 3\n  Mg 1\n  Cl 2\nSURFACE 2\n  Feox_wOH 0.001 600 1\n  -equilibrate 3\n",
       "SURFACE Feox_wOH OF SURFACE 2 HOLDS Mg"},
      {"SURFACE 2\n  Feox_wOH 0.001 600 1\n  -equilibrate 1\n", ""},
      {"KINETICS 1\n  Halite\n  -m0 0.1\n  Dolomite\n  -m0 0.1\n",
       "KINETIC REACTANT Dolomite OF KINETICS 1 HOLDS C"},
      {"KINETICS 5\n  Tracer\n  -formula NaCl 1 KCl 1\n  -m0 0.1\n",
       "KINETIC REACTANT Tracer OF KINETICS 5 HOLDS K"},
      {"SOLUTION 2\n  K 1\n  Cl 1\n", "SOLUTION 2 HOLDS K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    ScopedChdir in_dir{dir.path()};
    std::filesystem::copy_file(std::filesystem::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat",
                               dir.path() / "korva_datab.dat");
    write_file(dir.file("kainp.dat"),
               std::string("SOLUTION 1\n  pH 7.5\n  Ca 1.0\n  Cl 2.0 charge\nEND\n") + c.input +
                   "END\n");
    kc::CouplingEngine chem;
    chem.def = calcium_chloride();
    ASSERT_EQ(kaldera::engine_start(*chem.engine), 0) << read_file(dir.file("kaout.dat"));
    EXPECT_EQ(kc::krx_uncarried_element(chem, 2), c.message);
    kaldera::engine_finish(*chem.engine);
  }
}

TEST(KrxMarks, ChangedCellsMarkTheirNeighbourhoodClippedAtTheEdges) {
  const kc::CouplingGrid grid{6, 6, 6};
  std::vector<std::int32_t> marks(216, 0);
  marks[0] = 2;     // a corner cell changed
  marks[215] = 1;   // reacted without change: not kept
  kc::krx_spread_marks(grid, marks);
  int marked = 0;
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        const int m = marks[static_cast<std::size_t>((k * 6 + i) * 6 + j)];
        EXPECT_EQ(m, k <= 2 && i <= 2 && j <= 2 ? 1 : 0) << k << i << j;
        marked += m;
      }
  EXPECT_EQ(marked, 27);
}

// TOTAL_TIME in a coupled pass from day 39 to day 40 is the absolute time, in a cell with
// kinetics as in one without. A rate of k x TOTAL_TIME mol/s adds k (t1^2 - t0^2) / 2 of
// NaCl over the step, the integral of the absolute clock.
TEST(KrxPass, TotalTimeIsTheAbsoluteTimeInKineticAndPlainCells) {
  TempDir dir;
  ScopedChdir in_dir(dir.path());
  std::filesystem::copy_file(std::filesystem::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat",
                             dir.path() / "korva_datab.dat");
  write_file(dir.file("kainp.dat"),
             "RATES\nClock\n-start\n10 SAVE 1e-16 * TOTAL_TIME * TIME\n-end\n"
             "SOLUTION 1\n  Na 3.0\n  Cl 3.0\nSOLUTION 2\n  Na 3.0\n  Cl 3.0\n"
             "KINETICS 1\n  Clock\n  -formula NaCl\n  -m0 1\n  -steps 0\n"
             "USER_PUNCH\n  -headings clock\n  10 PUNCH TOTAL_TIME\n"
             "SELECTED_OUTPUT\n  -file pass.sel\n  -reset false\nEND\n");
  kc::CouplingEngine chem;
  chem.def = calcium_chloride();
  std::ostringstream out;
  chem.out = &out;
  ASSERT_EQ(kaldera::engine_start(*chem.engine), 0) << read_file(dir.file("kaout.dat"));
  const kc::CouplingGrid grid{2, 1, 1};
  std::vector<double> conc(8 * 2, 0.0), change(8 * 2, 0.0);
  kc::krx_initial_solutions_to_array(chem, grid, 8, conc, 0);
  const std::vector<double> porosity(2, 1.0);
  std::vector<std::int32_t> marks(2, 1), bounds(2, 1);
  kc::ReactPass pass;
  pass.conc = conc;
  pass.change = change;
  pass.porosity = porosity;
  pass.previous_time = 39.0;
  pass.current_time = 40.0;
  pass.cell_mark = marks;
  pass.cell_boundary = bounds;
  pass.output_time = true;
  EXPECT_EQ(kc::krx_react_cells(chem, grid, pass), 2);
  kaldera::engine_finish(*chem.engine);
  const double t0 = 39.0 * 86400.0, t1 = 40.0 * 86400.0;
  // Cell 1 (kinetic) gained NaCl from the clock's rate; cell 2 kept its water.
  const double added = 1e-16 * (t1 * t1 - t0 * t0) / 2.0;
  EXPECT_NEAR(change[2], added, 1e-6 * added);  // Na of cell 1, new minus old
  EXPECT_NEAR(change[4], added, 1e-6 * added);  // Cl of cell 1
  EXPECT_NEAR(change[3], 0.0, 1e-15);           // Na of cell 2
  // The rows of the pass (after those of the initial simulation) carry the absolute time.
  std::istringstream rows(read_file(dir.file("pass.sel")));
  std::string line;
  std::vector<double> clock;
  while (std::getline(rows, line)) {
    std::istringstream f(line);
    double v = 0.0;
    if (f >> v) clock.push_back(v);
  }
  ASSERT_GE(clock.size(), 2u) << read_file(dir.file("pass.sel"));
  for (std::size_t k = clock.size() - 2; k < clock.size(); ++k)
    EXPECT_NEAR(clock[k], t1, 1e-6 * t1) << k;
}

}  // namespace

namespace {

// Cells of the exchange column (and, with calcite moles, of a calcite column with an
// exchanger) reacted pass after pass while an inlet water is mixed into them, in an
// engine whose square steps are solved directly where they keep the bounds, or all by
// the L1 simplex.
struct PassRun {
  std::vector<double> conc;
  long long direct_steps = 0;
};

PassRun react_passes(double calcite_moles, int direct) {
  const bool calcite = calcite_moles > 0.0;
  TempDir dir;
  ScopedChdir in_dir(dir.path());
  std::filesystem::copy_file(std::filesystem::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat",
                             dir.path() / "korva_datab.dat");
  constexpr int cells = 4;
  std::string input;
  for (int n = 1; n <= cells; ++n) {
    const std::string s = std::to_string(n);
    input += "SOLUTION " + s + "\n units mmol/kgw\n pH 7.0\n Na " + std::to_string(n) +
             "\n K 0.2\n Br " + std::to_string(n + 0.2) + "\n";
    if (calcite) input += " C 1.0\n";
    input += "EXCHANGE " + s + "\n NaX 1.1e-3\n -equilibrate " + s + "\n";
    if (calcite)
      input += "EQUILIBRIUM_PHASES " + s + "\n Calcite 0 " + std::to_string(calcite_moles) + "\n";
    input += "END\n";
  }
  write_file(dir.file("kainp.dat"), input);
  kc::CouplingEngine chem;
  std::vector<const char*> names = {"Br", "Ca", "Cl", "K", "Na", "H", "O", "Charge", "pH", "pe"};
  if (calcite) names.insert(names.begin() + 1, "C");
  for (const char* name : names) chem.def.coupling_components.push_back(component(name));
  chem.def.n_mobile_equilibrium = static_cast<int>(names.size());
  if (calcite) {
    chem.def.coupling_components.push_back(component("Calcite"));
    chem.def.n_equilibrium_minerals = 1;
  }
  for (const char* name : {"CaX2", "KX", "NaX"}) chem.def.coupling_components.push_back(component(name));
  chem.def.n_exchangers = 3;
  std::ostringstream out;
  chem.out = &out;
  PassRun run;
  EXPECT_EQ(kaldera::engine_start(*chem.engine), 0) << read_file(dir.file("kaout.dat"));
  chem.engine->settings.knobs.direct_equality_solve = direct;
  const long long started = chem.engine->solver.model.direct_steps;
  const int nc = chem.def.vector_count();
  const kc::CouplingGrid grid{cells, 1, 1};
  run.conc.assign(static_cast<std::size_t>(nc * cells), 0.0);
  std::vector<double> change(run.conc.size(), 0.0);
  kc::krx_initial_solutions_to_array(chem, grid, nc, run.conc, 0);
  const std::vector<double> porosity(cells, 1.0);
  std::vector<std::int32_t> marks(cells, 1), bounds(cells, 1);
  // The inlet: calcium chloride, no bromide.
  const int mobile = chem.def.mobile_count() - 5;
  std::vector<double> inlet(static_cast<std::size_t>(mobile), 0.0);
  inlet[calcite ? 2 : 1] = 6e-4;
  inlet[calcite ? 3 : 2] = 1.2e-3;
  auto at = [&](int k, int c) { return run.conc.begin() + k * cells + c; };
  for (int step = 1; step <= 4; ++step) {
    for (int c = cells - 1; c >= 0; --c)
      for (int k = 0; k < mobile; ++k)
        *at(k, c) = 0.5 * (*at(k, c) + (c == 0 ? inlet[static_cast<std::size_t>(k)] : *at(k, c - 1)));
    kc::ReactPass pass;
    pass.conc = run.conc;
    pass.change = change;
    pass.porosity = porosity;
    pass.previous_time = step - 1.0;
    pass.current_time = step;
    pass.cell_mark = marks;
    pass.cell_boundary = bounds;
    EXPECT_EQ(kc::krx_react_cells(chem, grid, pass), cells);
  }
  run.direct_steps = chem.engine->solver.model.direct_steps - started;
  kaldera::engine_finish(*chem.engine);
  return run;
}

}  // namespace

// A square step is solved directly unless its solution leaves a bound, which the L1
// simplex then keeps. Either way the cells end where the simplex alone takes them: with
// plenty of calcite (its bounds never bind) and with a trace of it, which dissolves and
// leaves the phase absent in the first pass.
TEST(KrxPass, DirectStepsMatchTheSimplexOverPasses) {
  const struct {
    const char* name;
    double calcite_moles;
  } cases[] = {{"exchanger", 0.0}, {"calcite and exchanger", 1e-3}, {"a trace of calcite", 2e-5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PassRun direct = react_passes(c.calcite_moles, 1);
    const PassRun simplex = react_passes(c.calcite_moles, 0);
    EXPECT_GT(direct.direct_steps, 0);
    EXPECT_EQ(simplex.direct_steps, 0);
    ASSERT_EQ(direct.conc.size(), simplex.conc.size());
    for (std::size_t i = 0; i < direct.conc.size(); ++i)
      EXPECT_NEAR(direct.conc[i], simplex.conc[i], 1e-10 * std::fabs(simplex.conc[i]) + 1e-18) << i;
  }
}
