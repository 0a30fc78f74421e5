// OSMOTIC in a BASIC program reads the osmotic coefficient of the last Pitzer calculation.
#include <gtest/gtest.h>

#include <string>

#include "geochem/kinetics/basic_print.h"
#include "geochem/solver/equilibrium.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

TEST(BasicPitzer, OsmoticIsTheLastOsmoticCoefficient) {
  dbtest::ReadEngine r;
  basic_install_engine_hooks(*r.e);
  const std::string db =
      dbtest::read_text_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera-pitzer.dat");
  ASSERT_EQ(r.load(db, 1), 0) << r.all_errors();
  ASSERT_EQ(r.load("SOLUTION 1\n units mol/kgw\n pH 7 charge\n Na 1\n Cl 1\n"
                   "USER_PRINT\n 10 PRINT \"phi\", OSMOTIC\nEND\n",
                   0),
            0)
      << r.all_errors();
  ASSERT_EQ(run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); }), 0) << r.all_errors();
  std::string out;
  for (const dbtest::Message& m : r.messages)
    if (m.type == msg_output) out += m.text;
  const std::size_t at = out.rfind("phi ");
  ASSERT_NE(at, std::string::npos) << out;
  // The NaCl value at 1 mol/kg of the Pitzer equations.
  EXPECT_NEAR(std::stod(out.substr(at + 4)), 0.9356, 1e-3);
  EXPECT_NEAR(std::stod(out.substr(at + 4)), r.e->solver.pitzer.pitzer_osmotic_coefficient, 1e-4);
}
