// The sorption edge of zinc on hydrous ferric oxide (weak and strong sites, diffuse double
// layer, 0.1 M NaNO3) against a second computation of the same two-site model: protonation
// and Gouy-Chapman charge solved by bisection on the potential, zinc as a trace, Davies
// activity coefficients. The pH of 10, 50 and 90 % sorption must agree within 0.2 units.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

// Hydrous ferric oxide of 1e-3 mol Fe per kg water: 89 g/mol, 600 m2/g, 0.2 weak and 0.005
// strong sites per Fe.
constexpr double kWeak = 2e-4, kStrong = 5e-6, kArea = 600.0 * 0.089;
constexpr double kIonicStrength = 0.1;
constexpr double kZinc = 1e-9;  // mol/kgw: a trace, far below the strong sites

// log K of the database's constants.
constexpr double kProton = 7.29, kDeproton = -8.93;
constexpr double kZnStrong = 0.99, kZnWeak = -1.99;
constexpr double kHydrolysis[4] = {-8.96, -16.9, -28.4, -41.2};

double davies(double z) {
  const double s = std::sqrt(kIonicStrength);
  return std::pow(10.0, -0.5092 * z * z * (s / (1.0 + s) - 0.3 * kIonicStrength));
}

// Fraction of the zinc on the surface at a pH, by the second computation.
double independent_fraction(double ph) {
  const double h = std::pow(10.0, -ph);
  const double k1 = std::pow(10.0, kProton), k2 = std::pow(10.0, kDeproton);
  // Charge balance of the surface, sigma(y) - 0.1174 sqrt(I) sinh(y/2) with y = F psi / RT,
  // decreases with y.
  auto free_sites = [&](double n, double y) {
    return n / (1.0 + k1 * h * std::exp(-y) + k2 / h * std::exp(y));
  };
  auto imbalance = [&](double y) {
    double q = 0.0;
    for (double n : {kWeak, kStrong}) {
      const double soh = free_sites(n, y);
      q += k1 * h * std::exp(-y) * soh - k2 / h * std::exp(y) * soh;
    }
    return q * 96493.5 / kArea -
           std::sqrt(4.6232326186e-8 * 298.15 * 1000.0 * kIonicStrength) * std::sinh(y / 2.0);
  };
  double lo = -40.0, hi = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (imbalance(mid) > 0.0 ? lo : hi) = mid;
  }
  const double y = 0.5 * (lo + hi);
  // Per unit zinc activity: sorbed and dissolved moles.
  const double sorbed = (std::pow(10.0, kZnStrong) * free_sites(kStrong, y) +
                         std::pow(10.0, kZnWeak) * free_sites(kWeak, y)) *
                        std::exp(-y) / h;
  const double g1 = davies(1.0), g2 = davies(2.0);
  const double dissolved = 1.0 / g2 + std::pow(10.0, kHydrolysis[0]) / (h * g1) +
                           std::pow(10.0, kHydrolysis[1]) / (h * h) +
                           std::pow(10.0, kHydrolysis[2]) / (h * h * h * g1) +
                           std::pow(10.0, kHydrolysis[3]) / (h * h * h * h * g2);
  return sorbed / (sorbed + dissolved);
}

// The pH at which f reaches the fraction, f rising with pH.
double ph_at(const std::function<double(double)>& f, double fraction) {
  double lo = 2.0, hi = 11.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (f(mid) < fraction ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The fraction of the zinc the initial surface calculation puts on the surface.
double engine_fraction(double ph, std::string* errors) {
  dbtest::ReadEngine r;
  if (r.load(dbtest::shipped_database_text() + "END\n", 1) != 0) return std::nan("");
  const std::string input = korva::cformat(
      "SOLUTION 1\n -units mol/kgw\n pH %.6f\n Na 0.1\n N(5) 0.1 charge\n Zn %g\n"
      "SURFACE 1\n Feox_wOH %g 600 0.089\n Feox_sOH %g\n -equilibrate 1\nEND\n",
      ph, kZinc, kWeak, kStrong);
  if (r.load(input, 0) != 0 || run_guarded(*r.e, [&] {
                                 run_initial_solutions(*r.e, 0);
                                 run_initial_surfaces(*r.e, 0);
                               }) != 0) {
    *errors += r.all_errors();
    return std::nan("");
  }
  const ModelState& m = r.e->solver.model;
  auto moles = [&](const char* name) {
    const auto it = m.species_index.find(lookup_species(*r.e, name));
    return it == m.species_index.end() ? std::nan("") : m.arena.moles()[it->second];
  };
  const double sorbed = moles("Feox_sOZn+") + moles("Feox_wOZn+");
  return sorbed / (sorbed + kZinc * m.mass_water_aq);
}

TEST(ZincOnHydrousFerricOxide, EdgeFollowsTheTwoSiteModel) {
  std::string errors;
  for (double fraction : {0.1, 0.5, 0.9}) {
    const double ph = ph_at(independent_fraction, fraction);
    // The edge of a trace of zinc on 1 mmol of ferric oxide rises between pH 5.5 and 7.
    EXPECT_GT(ph, 5.0);
    EXPECT_LT(ph, 7.5);
    // The engine's edge crosses the fraction within 0.2 pH units of the same point.
    const double below = engine_fraction(ph - 0.2, &errors);
    const double above = engine_fraction(ph + 0.2, &errors);
    ASSERT_TRUE(errors.empty()) << errors;
    EXPECT_LT(below, fraction) << "pH " << ph;
    EXPECT_GT(above, fraction) << "pH " << ph;
    // At the point itself the two agree closely (they differ in the activity coefficients).
    EXPECT_NEAR(engine_fraction(ph, &errors), fraction, 0.05) << "pH " << ph;
  }
}

}  // namespace
