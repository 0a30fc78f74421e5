// Activities of surface species as fractions of their site type: a species binding two sites
// has activity 2 n / T, so its mass action is one of occupied fractions; a species binding
// one site keeps the mass action of its moles, whatever the amount of sites.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/surface_model.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/geochem/solver/jacobian_check.h"

using namespace kaldera;

namespace {

struct SiteRun {
  dbtest::ReadEngine r;
  int status = 0;

  explicit SiteRun(const std::string& input) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status == 0) status = r.load(input, 0);
    if (status == 0)
      status = run_guarded(*r.e, [&] {
        run_initial_solutions(*r.e, 1);
        run_initial_surfaces(*r.e, 1);
      });
  }
  ModelState& m() { return r.e->solver.model; }
  int index(const char* name) {
    const auto it = m().species_index.find(lookup_species(*r.e, name));
    return it == m().species_index.end() ? -1 : it->second;
  }
  double moles(const char* name) { return m().arena.moles()[index(name)]; }
  double la(const char* name) { return m().arena.la()[index(name)]; }
  double a(const char* name) { return std::pow(10.0, la(name)); }
};

const char* bidentate_surface = R"(
SURFACE_MASTER_SPECIES
    Sx    SxOH
SURFACE_SPECIES
    SxOH = SxOH
    -log_k 0.0
    2SxOH + Ca+2 = (SxO)2Ca + 2H+
    -log_k -9.0
)";

// With x the free fraction and K' = K a(Ca) / a(H+)^2, the mass action 2 n / T = K' x^2 and
// the site balance x + 2 n / T = 1 give x = (sqrt(1 + 4 K') - 1) / (2 K'). The fractions
// depend on K' only: with amounts in place of fractions they would change with T.
TEST(SurfaceSiteActivity, BidentateSpeciesFollowsTheMassActionOfOccupiedFractions) {
  struct Case {
    const char* sites;
    const char* ca;
  };
  for (const Case c :
       {Case{"1e-3", "1e-4"}, Case{"1e-5", "1e-4"}, Case{"1e-3", "1e-2"}, Case{"1e-6", "1e-2"}}) {
    const std::string what = std::string("T ") + c.sites + ", Ca " + c.ca;
    SiteRun run(std::string(bidentate_surface) + "SOLUTION 1\n -units mol/kgw\n pH 7.0\n Ca " +
                c.ca + "\n Cl " + c.ca + " charge\nSURFACE 1\n SxOH " + c.sites +
                "\n -equilibrate 1\n -no_edl\nEND\n");
    ASSERT_EQ(run.status, 0) << run.r.all_errors();
    const double t = std::stod(c.sites);
    const double k = 1e-9 * run.a("Ca+2") / (run.a("H+") * run.a("H+"));
    const double x = (std::sqrt(1.0 + 4.0 * k) - 1.0) / (2.0 * k);
    const double bound = t * (1.0 - x) / 2.0;
    ASSERT_GT(1.0 - x, 0.05) << what;
    EXPECT_NEAR(run.moles("SxOH"), x * t, 1e-8 * x * t) << what;
    EXPECT_NEAR(run.moles("(SxO)2Ca"), bound, 1e-8 * bound) << what;
    // The site master's activity is its own fraction.
    EXPECT_NEAR(run.la("SxOH"), std::log10(x), 1e-8) << what;
  }
}

// Hydrous ferric oxide binds one site per species: n = K n(master) a exp(-z F psi / RT) in
// moles holds on both site types although their amounts differ by a factor of 40.
TEST(SurfaceSiteActivity, MonodentateSpeciesKeepTheMassActionOfTheirMoles) {
  SiteRun run(
      "SOLUTION 1\n pH 6.0\n Na 100\n Cl 100 charge\n Zn 0.01\nSURFACE 1\n Feox_wOH 2e-4 600 "
      "0.09\n Feox_sOH 5e-6\n -equilibrate 1\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  // The potential master's la is F psi / (2 RT ln 10).
  const double boltzmann = std::pow(10.0, -2.0 * run.la("Feox_psi"));
  struct Species {
    const char* name;
    const char* master;
    double log_k;
    double ion;  // activity product of the aqueous species
    double z;    // charge change of the surface
  };
  const double h = run.a("H+"), zn = run.a("Zn+2");
  for (const Species& s : {Species{"Feox_wOH2+", "Feox_wOH", 7.29, h, 1.0},
                           Species{"Feox_wO-", "Feox_wOH", -8.93, 1.0 / h, -1.0},
                           Species{"Feox_sOH2+", "Feox_sOH", 7.29, h, 1.0},
                           Species{"Feox_sO-", "Feox_sOH", -8.93, 1.0 / h, -1.0},
                           Species{"Feox_wOZn+", "Feox_wOH", -1.99, zn / h, 1.0},
                           Species{"Feox_sOZn+", "Feox_sOH", 0.99, zn / h, 1.0}}) {
    const double expected =
        std::pow(10.0, s.log_k) * run.moles(s.master) * s.ion * std::pow(boltzmann, s.z);
    EXPECT_NEAR(run.moles(s.name), expected, 1e-8 * expected) << s.name;
  }
}

// The fraction rule leaves the unknowns' derivatives as they were: T is a constant of the
// model, so the analytic rows of a bidentate species on a double-layer surface match their
// finite differences.
TEST(SurfaceSiteActivity, BidentateRowsMatchTheirFiniteDifferences) {
  SiteRun run(
      "SURFACE_SPECIES\n 2Feox_wOH + Zn+2 = (Feox_wO)2Zn + 2H+\n -log_k -6.0\n"
      "SOLUTION 1\n pH 6.5\n Na 100\n Cl 100 charge\n Zn 0.05\nSURFACE 1\n Feox_wOH 2e-4 600 "
      "0.09\n Feox_sOH 5e-6\n -equilibrate 1\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  Engine& e = *run.r.e;
  e.settings.calculation_state = 9;
  int converged = 0;
  ASSERT_EQ(run_guarded(e, [&] { converged = equilibrate_cell(e, 1, 0, 0, 1, 1.0); }), 0)
      << run.r.all_errors();
  ASSERT_EQ(converged, 1);
  ASSERT_GT(run.moles("(Feox_wO)2Zn"), 1e-3 * run.moles("Feox_wOZn+"));
  ASSERT_EQ(run_guarded(e, [&] { kaldera_test::expect_jacobian_matches_differences(e, 1e-6); }), 0);
}

}  // namespace
