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

namespace {

// A column whose diagonal is tiny while another row of it is large is scaled only under
// KNOBS -diagonal_scale; either way the step is the exact solution of J x = r, since the
// scaling is undone.
TEST(DebugPrints, DiagonalScalingScalesASmallDiagonalAndKeepsTheStep) {
  for (const int diagonal : {0, 1}) {
    SCOPED_TRACE(diagonal);
    dbtest::ReadEngine r;
    ASSERT_EQ(r.load(dbtest::shipped_database_text() + "END\n", 1), 0);
    ASSERT_EQ(r.load("SOLUTION 1\n units mmol/kgw\n pH 7\n Na 1\n Cl 1\nEND\n", 0), 0)
        << r.all_errors();
    ASSERT_EQ(run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 0); }), 0) << r.all_errors();
    ModelState& m = r.e->solver.model;
    const int n = m.count_unknowns;
    ASSERT_GE(n, 3);
    m.water_switch = 0;
    // J = I, except J[0][0] = 1e-13 and J[1][0] = 0.5; r = (2e-13, 1, 1, ...):
    // x0 = 2, x1 = 1 - 0.5 x0 = 0, every other x = 1.
    std::fill(m.jacobian.begin(), m.jacobian.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      m.jacobian[static_cast<std::size_t>(i * (n + 1) + i)] = 1.0;
      m.jacobian[static_cast<std::size_t>(i * (n + 1) + n)] = 1.0;
      m.residual[static_cast<std::size_t>(i)] = 1.0;
    }
    m.jacobian[0] = 1e-13;
    m.jacobian[static_cast<std::size_t>(n + 1)] = 0.5;
    m.jacobian[static_cast<std::size_t>(n)] = 2e-13;
    m.residual[0] = 2e-13;
    r.e->settings.knobs.diagonal_scale = diagonal;
    r.e->settings.knobs.debug_model = 1;
    r.messages.clear();
    ASSERT_EQ(ineq(*r.e, 1), 1);
    EXPECT_NEAR(m.delta[0], 2.0, 1e-9);
    EXPECT_NEAR(m.delta[1], 0.0, 1e-9);
    for (int i = 2; i < n; ++i) EXPECT_NEAR(m.delta[static_cast<std::size_t>(i)], 1.0, 1e-9) << i;
    const std::string out = output_of(r);
    EXPECT_EQ(out.find("Scaling column for ") != std::string::npos, diagonal == 1) << out;
    // The Jacobian is given back unscaled.
    EXPECT_EQ(m.jacobian[0], 1e-13);
  }
}

}  // namespace
