// The Pitzer activity model: J(x) against its defining integral, NaCl activity and
// osmotic coefficients against the published model values, mineral saturation in brines,
// the PITZER block, the species links and the driver's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/input/pitzer_links.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/pitzer.h"
#include "platform/cformat.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

std::string pitzer_database_text() {
  std::istringstream in(
      dbtest::read_text_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera-pitzer.dat"));
  std::string out, line;
  while (std::getline(in, line))
    if (line.substr(0, line.find_first_of(" \t#")) != "END") out += line + "\n";
  return out + "END\n";
}

struct PitzerRun {
  dbtest::ReadEngine r;
  int status = 0;
  explicit PitzerRun(const std::string& input, const std::string& db = pitzer_database_text()) {
    status = r.load(db, 1);
    if (status != 0) return;
    status = r.load(input, 0);
    if (status != 0) return;
    status = run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 1); });
  }
  Engine& e() { return *r.e; }
  ModelState& model() { return r.e->solver.model; }
  PitzerState& pz() { return r.e->solver.pitzer; }
  int species(const char* name) {
    const auto it = model().species_index.find(lookup_species(e(), name));
    return it == model().species_index.end() ? -1 : it->second;
  }
  double lg(const char* name) { return model().arena.lg()[species(name)]; }
  double lm(const char* name) { return model().arena.lm()[species(name)]; }
  double la(const char* name) { return model().arena.la()[species(name)]; }
  std::string output() const {
    std::string out;
    for (const dbtest::Message& m : r.messages)
      if (m.type == msg_output || m.type <= msg_warning) out += m.text;
    return out;
  }
};

std::string run_input(double na, double cl, double ca = 0.0, double so4 = 0.0) {
  std::string in = "SOLUTION 1\n units mol/kgw\n pH 7 charge\n";
  auto line = [&](const char* name, double v) {
    if (v > 0.0) in += std::string(" ") + name + " " + korva::cformat("%.10g", v) + "\n";
  };
  line("Na", na);
  line("Cl", cl);
  line("Ca", ca);
  line("S(6)", so4);
  return in + "END\n";
}

// Saturation index of a phase from the log activities of its ions.
double si_halite(PitzerRun& p) {
  return p.la("Na+") + p.la("Cl-") - 1.570;
}
double si_gypsum(PitzerRun& p) {
  return p.la("Ca+2") + p.la("SO4-2") + 2.0 * p.la("H2O") + 4.581;
}

// Gypsum solubility (Ca = SO4 = x) in NaCl of molality m, by the secant method on SI.
double gypsum_solubility(double m) {
  double x0 = 0.01, x1 = 0.03;
  auto si = [&](double x) {
    PitzerRun p(run_input(m, m, x, x));
    EXPECT_EQ(p.status, 0) << p.output();
    return si_gypsum(p);
  };
  double f0 = si(x0), f1 = si(x1);
  for (int k = 0; k < 12 && std::fabs(f1) > 1e-6; ++k) {
    const double l2 = std::log(x1) - f1 * (std::log(x1) - std::log(x0)) / (f1 - f0);
    x0 = x1;
    f0 = f1;
    x1 = std::exp(l2);
    f1 = si(x1);
  }
  return x1;
}

std::string nacl(double m) {
  return "SOLUTION 1\n units mol/kgw\n pH 7 charge\n Na " + std::to_string(m) + "\n Cl " +
         std::to_string(m) + "\nEND\n";
}

}  // namespace

TEST(PitzerNaCl, MeanActivityAndOsmoticCoefficientsMatchThePublishedModel) {
  struct Case {
    double m, gamma, phi;
  };
  // The closed form of the Pitzer equations for a single 1-1 salt at 25 C (A-phi 0.392,
  // beta0 0.0765, beta1 0.2664, C-phi 0.00127).
  for (const Case c : {Case{1.0, 0.65493, 0.93564}, Case{6.0, 0.98645, 1.27289}}) {
    PitzerRun p(nacl(c.m));
    ASSERT_EQ(p.status, 0) << p.output();
    const double lg_mean = 0.5 * (p.lg("Na+") + p.lg("Cl-"));
    EXPECT_NEAR(std::pow(10.0, lg_mean) / c.gamma, 1.0, 0.005) << c.m;
    EXPECT_NEAR(p.pz().pitzer_osmotic_coefficient / c.phi, 1.0, 0.005) << c.m;
    const double aw = std::exp(-2.0 * c.m * c.phi / 55.50837);
    EXPECT_NEAR(std::pow(10.0, p.la("H2O")) / aw, 1.0, 0.001) << c.m;
  }
}

TEST(PitzerSaturation, HaliteSaturatesNearSixPointOneMolal) {
  PitzerRun below(nacl(6.05));
  PitzerRun above(nacl(6.15));
  ASSERT_EQ(below.status, 0);
  ASSERT_EQ(above.status, 0);
  EXPECT_LT(si_halite(below), 0.0);
  EXPECT_GT(si_halite(above), 0.0);
}

TEST(PitzerSaturation, GypsumSolubilityRisesWithSodiumChlorideToTwoMolal) {
  const double s0 = gypsum_solubility(0.0);
  const double s1 = gypsum_solubility(1.0);
  const double s2 = gypsum_solubility(2.0);
  // Measured solubility in pure water at 25 C: 15.2 mmol/kg.
  EXPECT_NEAR(s0, 0.0152, 0.0005);
  // The measured curve of the 1984 paper: about three times as soluble at 1 m, still rising.
  EXPECT_GT(s1, 2.5 * s0);
  EXPECT_GT(s2, s1);
}
