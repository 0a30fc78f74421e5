// Whole runs of the korva program with the reaction package on a batch cell (one cell, no
// flow): every step must follow the implicit discrete balance of the cell exactly, and the
// mass budget must close.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const std::string kKorva = std::string(KORVA_BINARY_DIR) + "/apps/korva";

constexpr double kPorosity = 0.25;
constexpr double kStep = 1.0;
constexpr int kSteps = 10;

constexpr auto f10 = korva::testing::field;
std::string constant(const std::string& v) {
  return f10("0") + f10(v) + "\n";
}

// One cell 10 x 10 x 2 of porosity 0.25 holding concentration 1; one stress period of
// 10 days in transport steps of 1 day; results saved after every step.
std::string btn_text(int components = 1, int mobile = 1) {
  korva::testing::BtnHead head;
  head.rows = 1;
  head.columns = 1;
  head.components = components;
  head.mobile = mobile;
  std::string t = korva::testing::btn_head_text(head) + " 0\n";
  for (const char* v : {"10.0", "10.0", "0.0", "2.0", "0.25", "1"}) t += constant(v);
  for (int c = 0; c < components; ++c) t += constant("1.0");
  t += f10("-999.0") + f10("0.0") + "\n";
  t += f10("0") + f10("0") + f10("0") + f10("0") + f10("T") + "\n";
  t += f10("-1") + "\n";
  t += f10("0") + f10("1") + "\n";
  t += f10("T") + f10("1") + "\n";
  t += f10("10.0") + f10("1") + f10("1.0") + "\n";
  t += f10("1.0") + f10("100") + f10("1.0") + f10("0.0") + "\n";
  return t;
}

using Result = korva::testing::ProgramRun;

Result run_case(const TempDir& dir, const std::string& rct, int components = 1, int mobile = 1) {
  write_file(dir.file("b.btn"), btn_text(components, mobile));
  write_file(dir.file("b.rct"), rct);
  write_file(dir.file("b.gcg"), "1 50 1 0\n1.0 1e-10 1\n");
  linkgen::Description d;
  d.delr = {10.0};
  d.delc = {10.0};
  d.dz = {2.0};
  d.steps.push_back(linkgen::StepSpec{});
  linkgen::write_description(d, dir.file("b.ftl"));
  write_file(dir.file("b.nam"), korva::testing::name_file_text({{"LIST", 16, "b.lst", {}},
                                                                {"BTN", 1, "b.btn", {}},
                                                                {"FTL", 10, "b.ftl", {}},
                                                                {"RCT", 8, "b.rct", {}},
                                                                {"GCG", 9, "b.gcg", {}}}));
  return korva::testing::run_program(kKorva, dir, "b.nam");
}

// Time and value of every record of a one-cell concentration file.
struct Saved {
  float time;
  float value;
};
std::vector<Saved> read_ucn(const std::string& path) {
  const std::string bytes = read_file(path);
  constexpr std::size_t kRecord = 44 + 4;
  std::vector<Saved> out;
  for (std::size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
    Saved s;
    std::memcpy(&s.time, bytes.data() + at + 12, 4);
    std::memcpy(&s.value, bytes.data() + at + 44, 4);
    out.push_back(s);
  }
  EXPECT_EQ(bytes.size() % kRecord, 0u) << path;
  return out;
}

const auto read_mas = korva::testing::read_mass_summary;

// Record 1 (cell-by-cell coefficients) and constant arrays.
std::string rct_text(int sorption, int reaction, const std::vector<std::string>& arrays,
                     int igetsc = 0) {
  std::string t = f10(std::to_string(sorption)) + f10(std::to_string(reaction)) + f10("2") +
                  f10(std::to_string(igetsc)) + "\n";
  for (const std::string& a : arrays) t += constant(a);
  return t;
}

// Mobile and immobile concentrations after one implicit step of the dual-domain balance
//   theta (C' - C)/dt = -k (C' - Cim'),  theta_im (Cim' - Cim)/dt = k (C' - Cim'),
// solved as a 2 x 2 system by Cramer's rule.
std::pair<double, double> dual_domain_step(double c, double cim, double theta, double theta_im,
                                           double k, double dt) {
  const double a11 = theta / dt + k, a12 = -k, b1 = theta / dt * c;
  const double a21 = -k, a22 = theta_im / dt + k, b2 = theta_im / dt * cim;
  const double det = a11 * a22 - a12 * a21;
  return {(b1 * a22 - a12 * b2) / det, (a11 * b2 - a21 * b1) / det};
}

// The same for rate-limited sorption:
//   theta (C' - C)/dt = -k (C' - S'/Kd),  rhob (S' - S)/dt = k (C' - S'/Kd).
std::pair<double, double> rate_limited_step(double c, double s, double theta, double rhob,
                                            double kd, double k, double dt) {
  const double a11 = theta / dt + k, a12 = -k / kd, b1 = theta / dt * c;
  const double a21 = -k, a22 = rhob / dt + k / kd, b2 = rhob / dt * s;
  const double det = a11 * a22 - a12 * a21;
  return {(b1 * a22 - a12 * b2) / det, (a11 * b2 - a21 * b1) / det};
}

struct BatchCase {
  const char* name;
  std::string rct;
  // Dissolved and sorbed (or immobile) concentration after step n, from the step before.
  std::function<std::pair<double, double>(double c, double s)> step;
  bool sorbed_file;
  double initial_sorbed;  // in equilibrium with the initial water, or an empty immobile domain
};

TEST(RctRun, BatchCellFollowsTheDiscreteBalanceAndTheBudgetCloses) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  const double lambda = 0.1, kd = 0.5, rhob = 1.6;
  const double R = 1.0 + kd * rhob / kPorosity;  // 4.2
  const BatchCase cases[] = {
      {"first-order decay", rct_text(0, 1, {"0.1", "0.0"}),
       [=](double c, double) {
         return std::pair{c / (1.0 + lambda * kStep), 0.0};
       },
       false, 0.0},
      // Dissolved and sorbed phases decaying at the same rate: retardation changes nothing.
      {"linear sorption, both phases decay", rct_text(1, 1, {"1.6", "0.5", "0.0", "0.1", "0.1"}),
       [=](double c, double) {
         const double next = c / (1.0 + lambda * kStep);
         return std::pair{next, kd * next};
       },
       true, kd},
      {"linear sorption, dissolved phase decays",
       rct_text(1, 1, {"1.6", "0.5", "0.0", "0.1", "0.0"}),
       [=](double c, double) {
         const double next = c * R / (R + lambda * kStep);
         return std::pair{next, kd * next};
       },
       true, kd},
      {"zeroth-order decay", rct_text(0, 100, {"0.05", "0.0"}),
       [=](double c, double) {
         return std::pair{c - 0.05 * kStep, 0.0};
       },
       false, 0.0},
      // Sorbed phase read as empty, then filled at rate 0.05 towards Kd 0.5.
      {"rate-limited sorption", rct_text(4, 0, {"1.6", "0.0", "0.5", "0.05"}, 1),
       [=](double c, double s) {
         return rate_limited_step(c, s, kPorosity, rhob, kd, 0.05, kStep);
       },
       true, 0.0},
      // Immobile porosity 0.1, exchange rate 0.02; the first coefficient is read and unused.
      {"dual domain", rct_text(5, 0, {"0.1", "7.0", "0.02"}),
       [=](double c, double cim) { return dual_domain_step(c, cim, kPorosity, 0.1, 0.02, kStep); },
       true, 0.0},
  };
  for (const BatchCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    TempDir dir;
    const Result r = run_case(dir, bc.rct);
    ASSERT_EQ(r.status, 0) << r.screen << read_file(dir.file("b.lst"));
    ASSERT_NE(r.screen.find("Program completed."), std::string::npos) << r.screen;

    const auto dissolved = read_ucn(dir.file("KORVA001.UCN"));
    ASSERT_EQ(dissolved.size(), static_cast<std::size_t>(kSteps));
    std::vector<Saved> sorbed;
    if (bc.sorbed_file) {
      sorbed = read_ucn(dir.file("KORVA001S.UCN"));
      ASSERT_EQ(sorbed.size(), static_cast<std::size_t>(kSteps));
    }
    double c = 1.0, s = bc.initial_sorbed;
    for (int n = 1; n <= kSteps; ++n) {
      std::tie(c, s) = bc.step(c, s);
      const auto at = static_cast<std::size_t>(n - 1);
      EXPECT_FLOAT_EQ(dissolved[at].time, static_cast<float>(n * kStep));
      EXPECT_NEAR(dissolved[at].value, c, 1e-6 * std::fabs(c)) << "step " << n;
      if (bc.sorbed_file) {
        EXPECT_NEAR(sorbed[at].value, s, 1e-6 * std::fabs(s)) << "step " << n;
      }
    }

    const auto mas = read_mas(dir.file("KORVA001.MAS"));
    ASSERT_EQ(mas.size(), static_cast<std::size_t>(kSteps));
    for (const auto& v : mas) {
      ASSERT_EQ(v.size(), 9u);
      EXPECT_LT(std::fabs(v[7]), 1e-6) << "discrepancy at time " << v[0];
    }
  }
}

// An immobile component gets no solve of its own transport equation, but its decay must
// still happen, as its budget books it.
TEST(RctRun, ImmobileComponentDecaysAsItsBudgetBooks) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  TempDir dir;
  const Result r = run_case(dir, rct_text(0, 1, {"0.1", "0.2", "0.0", "0.0"}), 2, 1);
  ASSERT_EQ(r.status, 0) << r.screen << read_file(dir.file("b.lst"));
  for (int comp : {1, 2}) {
    SCOPED_TRACE(comp);
    const double lambda = comp == 1 ? 0.1 : 0.2;
    const auto saved = read_ucn(dir.file(comp == 1 ? "KORVA001.UCN" : "KORVA002.UCN"));
    ASSERT_EQ(saved.size(), static_cast<std::size_t>(kSteps));
    double c = 1.0;
    for (int n = 1; n <= kSteps; ++n) {
      c /= 1.0 + lambda * kStep;
      EXPECT_NEAR(saved[static_cast<std::size_t>(n - 1)].value, c, 1e-6 * c) << "step " << n;
    }
    const auto mas = read_mas(dir.file(comp == 1 ? "KORVA001.MAS" : "KORVA002.MAS"));
    ASSERT_EQ(mas.size(), static_cast<std::size_t>(kSteps));
    for (const auto& v : mas) EXPECT_LT(std::fabs(v[7]), 1e-6) << "discrepancy at time " << v[0];
  }
}

}  // namespace
