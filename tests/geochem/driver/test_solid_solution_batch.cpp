// Solid solutions in batch reactions through an input file on the shipped database: an
// ideal calcite-siderite binary against the Lippmann solidus and solutus computed here,
// a Guggenheim binary inside its miscibility gap against the gap of its own model and the
// mass balance of the two coexisting solids, and SAVE of the reacted assemblage.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "platform/cformat.h"
#include "tests/geochem/driver/batch_run.h"
#include "tests/support/bisect.h"
#include "tests/support/case_files.h"

namespace kaldera {
namespace {

constexpr double kLogKCalcite = -8.48;  // the shipped database at 25 C
constexpr double kLogKSiderite = -10.89;

using testing::Row;

// One run over input: the rows of its selected-output file "ss.sel" and the component
// amounts of assemblage `keep` after the run.
struct SsRun {
  std::map<std::string, double> kept;
  testing::BatchRun run;
  const int& status = run.status;
  const int& failed = run.failed;
  const std::string& out = run.out;
  std::vector<Row> rows;

  explicit SsRun(const std::string& input, int keep = 0)
      : run(input, {}, [this, keep](Engine& x) {
          if (const s_s_assemblage* a = find_s_s_assemblage(x, keep, nullptr); a != nullptr)
            for (const solid_solution& s : a->solid_solutions)
              for (const solid_solution_component& c : s.comps) kept[*c.name] = c.moles;
        }) {
    rows = testing::rows_of(korva::testing::read_file("ss.sel"));
  }
};

const char* const kWater =
    "SOLUTION 1\n units mmol/kgw\n pH 7.0\n Ca 3\n Fe(2) 0.5\n C(4) 5\n Cl 2\n";
const char* const kColumns =
    "SELECTED_OUTPUT\n -file ss.sel\n -high_precision true\n -water true\n -totals Ca Fe\n"
    " -activities Ca+2 Fe+2 CO3-2\n -solid_solutions Calcite Siderite\n";

TEST(SolidSolutionBatch, IdealBinaryLiesOnTheLippmannSolidusAndSolutus) {
  SsRun r(std::string(kWater) + kColumns +
              "SOLID_SOLUTIONS 1\n CaFeCarb\n  -comp Calcite 1e-3\n  -comp Siderite 1e-4\n"
              "SAVE solid_solution 2\nEND\n",
          2);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.failed, 0) << r.out;
  ASSERT_GE(r.rows.size(), 2u) << r.out;
  const auto& row = r.rows.back();
  const double nc = row.at("s_Calcite"), ns = row.at("s_Siderite");
  const double xc = nc / (nc + ns), xs = 1 - xc;
  const double a_ca = std::pow(10, row.at("la_Ca+2")), a_fe = std::pow(10, row.at("la_Fe+2"));
  const double a_co3 = std::pow(10, row.at("la_CO3-2"));
  const double kc = std::pow(10, kLogKCalcite), ks = std::pow(10, kLogKSiderite);
  ASSERT_GT(xc, 1e-6);
  ASSERT_GT(xs, 1e-6);
  // Each end member: IAP = K x (ideal, no activity coefficient).
  EXPECT_NEAR(std::log10(a_ca * a_co3), kLogKCalcite + std::log10(xc), 1e-7);
  EXPECT_NEAR(std::log10(a_fe * a_co3), kLogKSiderite + std::log10(xs), 1e-7);
  // The total solubility product on the solidus (by the solid) and the solutus (by the
  // aqueous activity fractions).
  const double sum_pi = a_co3 * (a_ca + a_fe);
  const double x_ca_aq = a_ca / (a_ca + a_fe), x_fe_aq = 1 - x_ca_aq;
  EXPECT_NEAR(std::log10(sum_pi), std::log10(kc * xc + ks * xs), 1e-7);
  EXPECT_NEAR(std::log10(sum_pi), -std::log10(x_ca_aq / kc + x_fe_aq / ks), 1e-7);
  // Calcium and iron are conserved between water and solid.
  EXPECT_NEAR(row.at("Ca") * row.at("mass_H2O") + nc, 3e-3 + 1e-3, 1e-12);
  EXPECT_NEAR(row.at("Fe") * row.at("mass_H2O") + ns, 0.5e-3 + 1e-4, 1e-12);
  // The block, and SAVE of the reacted amounts.
  // The block: the total, and per component its moles, the change from the amount given
  // and its mole fraction.
  EXPECT_NE(r.out.find(korva::cformat("%-15s  %22s  %11.2e\n", "CaFeCarb", "  ", nc + ns)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(korva::cformat("%15s  %22s  %11.2e  %11.2e  %11.2e\n", " ", "Siderite", ns,
                                      ns - 1e-4, xs)),
            std::string::npos)
      << r.out;
  EXPECT_NEAR(r.kept.at("Calcite"), nc, 1e-12);
  EXPECT_NEAR(r.kept.at("Siderite"), ns, 1e-12);
  EXPECT_EQ(r.out.find("not built yet"), std::string::npos) << r.out;
}

using korva::testing::bisect;

// log K of an end member at tk from its log K and delta H at 25 C (van 't Hoff).
double log_k_at(double log_k, double delta_h, double tk) {
  return log_k - delta_h / (0.0083147 * std::log(10.0)) * (1 / tk - 1 / 298.15);
}

// a0 = 3, a1 = 0 at 25 C: a symmetric gap whose edge x solves ln((1 - x)/x) = a0 (1 - 2x).
// A solid of equal amounts lies inside it and stays there, a mixture of the two edge
// solids. At 40 C the same excess energy in kJ gives a0 = 3 x 298.15 / 313.15 and a
// narrower gap.
TEST(SolidSolutionBatch, GuggenheimBinaryInItsGapIsTwoEdgeSolids) {
  SsRun r(std::string(kWater) + kColumns +
          "SOLID_SOLUTIONS 1\n CaFeCarb\n  -comp1 Calcite 0.01\n  -comp2 Siderite 0.01\n"
          "  -gugg_nondimensional 3 0\nREACTION_TEMPERATURE 1\n 25 40\nEND\n");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.failed, 0) << r.out;
  std::vector<Row> steps;
  for (const Row& row : r.rows)
    if (row.count("step") != 0 && row.at("step") > 0) steps.push_back(row);
  ASSERT_EQ(steps.size(), 2u) << r.out;
  // The description of the read.
  EXPECT_NE(r.out.find("Miscibility-gap fractions, component 2:"), std::string::npos) << r.out;
  std::size_t at = 0;
  const double temperatures[] = {298.15, 313.15};
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double tk = temperatures[k], a0 = 3.0 * 298.15 / tk;
    SCOPED_TRACE(tk);
    const double x1 =
        bisect([&](double x) { return std::log((1 - x) / x) - a0 * (1 - 2 * x); }, 1e-6, 0.4);
    const Row& row = steps[k];
    const double nc = row.at("s_Calcite"), ns = row.at("s_Siderite");
    // The block of the step: an edge mole fraction, "pct" and the moles of the solid of that
    // edge, for each edge.
    at = r.out.find("Solid solution is in miscibility gap", at);
    ASSERT_NE(at, std::string::npos) << r.out;
    at = r.out.find("End members in pct of Siderite\n\n", at);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream lines(r.out.substr(at + 32));
    double x[2], m[2];
    for (int i = 0; i < 2; ++i) {
      std::string line, pct;
      std::getline(lines, line);
      std::istringstream in(line);
      in >> x[i] >> pct >> m[i];
      EXPECT_EQ(pct, "pct") << line;
    }
    EXPECT_NEAR(x[0], x1, 1e-5);
    EXPECT_NEAR(x[1], 1 - x1, 1e-5);
    // The two solids hold what the solid solution holds (three printed digits).
    EXPECT_NEAR(m[0] + m[1], nc + ns, 0.01 * (nc + ns));
    EXPECT_NEAR(x[0] * m[0] + x[1] * m[1], ns, 0.01 * ns);
    // The water sees the edge composition: IAP = K x gamma at x1 for both end members.
    const double lg_c = x1 * x1 * a0 / std::log(10.0);
    const double lg_s = (1 - x1) * (1 - x1) * a0 / std::log(10.0);
    EXPECT_NEAR(row.at("la_Ca+2") + row.at("la_CO3-2"),
                log_k_at(kLogKCalcite, -9.61, tk) + std::log10(1 - x1) + lg_c, 1e-6);
    EXPECT_NEAR(row.at("la_Fe+2") + row.at("la_CO3-2"),
                log_k_at(kLogKSiderite, -10.38, tk) + std::log10(x1) + lg_s, 1e-6);
    EXPECT_NEAR(row.at("Ca") * row.at("mass_H2O") + nc, 3e-3 + 0.01, 1e-12);
  }
}

// A non-ideal binary without solid (a0 = 1, a1 = 0.5, no gap) forms from water
// supersaturated with siderite and meets both mass-action laws with its Guggenheim
// coefficients; from undersaturated water it stays absent and its columns are 0.
TEST(SolidSolutionBatch, NonIdealBinaryFormsOnlyFromSupersaturatedWater) {
  const double a0 = 1.0, a1 = 0.5;
  struct Case {
    const char* water;
    bool forms;
  } cases[] = {
      {kWater, true},
      {"SOLUTION 1\n units mmol/kgw\n pH 7.0\n Ca 0.01\n Fe(2) 0.001\n C(4) 0.1\n Cl 0.02\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forms);
    SsRun r(std::string(c.water) + kColumns +
            "SOLID_SOLUTIONS 1\n CaFeCarb\n  -comp1 Calcite 0\n  -comp2 Siderite 0\n"
            "  -gugg_nondimensional 1.0 0.5\nEND\n");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.failed, 0) << r.out;
    const Row& row = r.rows.back();
    const double nc = row.at("s_Calcite"), ns = row.at("s_Siderite");
    if (!c.forms) {
      EXPECT_EQ(nc, 0.0);
      EXPECT_EQ(ns, 0.0);
      EXPECT_NE(r.out.find(korva::cformat("%-15s  %22s  %11.2e\n", "CaFeCarb", "  ", 0.0)),
                std::string::npos)
          << r.out;
      continue;
    }
    ASSERT_GT(nc, 0.0);
    ASSERT_GT(ns, 0.0);
    const double x2 = ns / (nc + ns), x1 = 1 - x2;
    const double lg_c = x2 * x2 * (a0 - a1 * (3 - 4 * x2)) / std::log(10.0);
    const double lg_s = x1 * x1 * (a0 + a1 * (4 * x2 - 1)) / std::log(10.0);
    EXPECT_NEAR(row.at("la_Ca+2") + row.at("la_CO3-2"), kLogKCalcite + std::log10(x1) + lg_c, 1e-7);
    EXPECT_NEAR(row.at("la_Fe+2") + row.at("la_CO3-2"), kLogKSiderite + std::log10(x2) + lg_s,
                1e-7);
    EXPECT_NEAR(row.at("Fe") * row.at("mass_H2O") + ns, 0.5e-3, 1e-12);
  }
}

// A batch step that cannot converge leaves its case in "error.inp"; run again, the dump
// gives the result of the case as given: the same gap, hence the same two solids.
TEST(SolidSolutionBatch, FailureDumpRunsTheGapCaseAgain) {
  const std::string solids =
      "SOLID_SOLUTIONS 1\n CaFeCarb\n  -comp1 Calcite 0.01\n  -comp2 Siderite 0.01\n"
      "  -miscibility_gap 0.1 0.8\n  -tempc 40\nSAVE solid_solution 2\n";
  SsRun direct(std::string(kWater) + solids + "END\n", 2);
  ASSERT_EQ(direct.status, 0) << direct.out;
  ASSERT_EQ(direct.failed, 0) << direct.out;
  SsRun failing(std::string(kWater) + "KNOBS\n -iterations 1\n" + solids + "END\n");
  EXPECT_NE(failing.status, 0);
  const std::string dump = korva::testing::read_file("error.inp");
  ASSERT_NE(dump.find("SOLID_SOLUTIONS  1\n\tCaFeCarb       \n\t\t-comp1\tCalcite"),
            std::string::npos)
      << dump;
  SsRun again(dump + "USE solution 1\nUSE solid_solution 1\nSAVE solid_solution 2\nEND\n", 2);
  ASSERT_EQ(again.status, 0) << again.out;
  ASSERT_EQ(again.kept.size(), 2u) << again.out;
  for (const char* name : {"Calcite", "Siderite"})
    EXPECT_NEAR(again.kept.at(name), direct.kept.at(name), 1e-6 * direct.kept.at(name)) << name;
}

}  // namespace
}  // namespace kaldera
