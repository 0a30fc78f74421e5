// The Newton solver's debugging prints: the matrix printer and the trace of one speciation
// with KNOBS -debug_model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/solver/equilibrium.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

std::string output_of(const dbtest::ReadEngine& r) {
  std::string out;
  for (const dbtest::Message& m : r.messages)
    if (m.type == msg_output) out += m.text;
  return out;
}

TEST(DebugPrints, TableauRowsEightValuesToALineAndRowsByStride) {
  dbtest::ReadEngine r;
  // Two rows of nine columns, twelve doubles apart; the last three of each row unused.
  std::vector<double> a(24, 99.0);
  for (int j = 0; j < 9; ++j) {
    a[static_cast<std::size_t>(j)] = j;
    a[static_cast<std::size_t>(12 + j)] = -0.5 * j;
  }
  a[12] = 0.0;  // not -0
  r.messages.clear();
  print_tableau_rows(*r.e, a.data(), 2, 9, 12);
  // Exponents of three digits, as the engine writes them.
  const std::string row0 =
      "0\n  0.00e+000  1.00e+000  2.00e+000  3.00e+000  4.00e+000  5.00e+000  6.00e+000"
      "  7.00e+000\n  8.00e+000\n\n";
  const std::string row1 =
      "1\n  0.00e+000 -5.00e-001 -1.00e+000 -1.50e+000 -2.00e+000 -2.50e+000 -3.00e+000"
      " -3.50e+000\n -4.00e+000\n\n";
  const std::string expected = row0 + row1 + "\n";
  EXPECT_EQ(output_of(r), expected);
}

TEST(DebugPrints, DebugModelTracesEveryIterationAndRestoresItself) {
  dbtest::ReadEngine r;
  ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
  ASSERT_EQ(r.load("KNOBS\n -debug_model true\nSOLUTION 1\n units mmol/kgw\n pH 7 charge\n"
                   " Na 1\n Cl 1\nEND\n",
                   0),
            0)
      << r.all_errors();
  r.messages.clear();
  ASSERT_EQ(run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); }), 0) << r.all_errors();
  const std::string out = output_of(r);
  const int iterations = r.e->solver.model.iteration_count;
  ASSERT_GT(iterations, 0);
  auto count = [&out](const std::string& what) {
    int n = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  // One trace per Newton iteration, each with the tableau, its row counts and both vectors.
  EXPECT_EQ(count("\nIteration "), iterations);
  EXPECT_EQ(count("\tStep_size = 100.000000\n\t\tPe_step_size = 10.000000\n\n"), iterations);
  EXPECT_EQ(count("\nA and B arrays:\n\n0\n"), iterations);
  EXPECT_EQ(count("k, l, m\t"), iterations);
  EXPECT_EQ(count("\nsolution vector:\n"), iterations);
  EXPECT_EQ(count("\nresidual vector:\n"), iterations);
  // The step limits: the sum of the steps and the factor once per iteration, and each
  // unknown's update in log activity, ionic strength and pe.
  EXPECT_EQ(count("\nSum of deltas: "), iterations);
  EXPECT_EQ(count("Factor: "), iterations);
  EXPECT_GE(count("Na         old la   "), iterations);
  EXPECT_GE(count(" old mu   "), iterations);
  EXPECT_NE(out.find("Calculated mu: "), std::string::npos);
  const std::size_t trace = out.find("\nIteration 1\t");
  ASSERT_NE(trace, std::string::npos);
  EXPECT_LT(trace, out.find("Solution composition"));
  EXPECT_EQ(r.e->settings.knobs.debug_model, 1);
}

}  // namespace
