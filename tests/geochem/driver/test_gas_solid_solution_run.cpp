// A simulation with a gas phase, solid solutions and reaction temperatures reads them and
// says plainly that their equilibria are not calculated yet.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/driver/engine_start.h"
#include "tests/support/case_files.h"

namespace kaldera {
namespace {

using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

TEST(SimulationDriver, GasPhaseAndSolidSolutionsAreReadButNotPretendedEquilibrated) {
  TempDir dir;
  ScopedChdir here(dir.path());
  write_file("korva_datab.dat", read_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat"));
  write_file("kainp.dat",
             "SOLUTION 1\nGAS_PHASE 1\n -fixed_pressure\n CO2(g) 0.01\n CH4(g) 0.001\n"
             "SOLID_SOLUTIONS 1\n Carbonates\n  -comp1 Calcite 0.1\n  -comp2 Siderite 0.01\n"
             "  -gugg_nondimensional 2.5 0\nREACTION_TEMPERATURE 1\n 5 60 in 3 steps\nEND\n");
  Engine e;
  std::ostringstream errors;
  e.messages.streams.error_stream = &errors;
  ASSERT_EQ(engine_start(e), 0) << errors.str();
  e.messages.streams.screen_stream = &errors;
  ASSERT_EQ(e.entities.gas_phases.size(), 1u);
  ASSERT_EQ(e.entities.s_s_assemblages.size(), 1u);
  ASSERT_EQ(e.entities.temperatures.size(), 1u);
  EXPECT_EQ(e.entities.temperatures[0]->count_t, -3);
  // Nothing was equilibrated: the solid-solution amounts stay as read.
  EXPECT_EQ(e.entities.s_s_assemblages[0]->solid_solutions.at(0).comps.at(1).moles, 0.01);
  engine_finish(e);
  const std::string out = read_file("kaout.dat");
  for (const char* warning :
       {"WARNING: Gas-phase equilibria are not built yet; the gas phase of this simulation was "
        "not equilibrated.",
        "WARNING: Solid-solution equilibria are not built yet; the solid solutions of this "
        "simulation were not equilibrated.",
        "The batch reaction of this simulation was not calculated."}) {
    EXPECT_NE(out.find(warning), std::string::npos) << warning << "\n" << out;
  }
  for (const char* keyword : {"GAS_PHASE", "SOLID_SOLUTIONS", "REACTION_TEMPERATURE"}) {
    EXPECT_EQ(out.find(std::string("The ") + keyword + " keyword is not built yet"),
              std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace kaldera
