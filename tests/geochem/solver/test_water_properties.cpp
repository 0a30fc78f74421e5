#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geochem/solver/water_properties.h"
#include "tests/geochem/core/geocore_test_util.h"

using namespace kaldera;

namespace {

double density_at(double T) {
  WaterProperties w;
  EXPECT_EQ(water_density_iterate(T, w), 1) << T;
  return w.water_density;
}

struct DensityCase {
  double T;        // K
  double rho;      // g/cm3, published reference value
  double rel_tol;  // from the accuracy of the equation of state
};

// Liquid water at 1 atm (reference tables of the steam properties).
TEST(WaterDensity, LiquidAtOneAtmosphereMatchesReferenceValues) {
  const DensityCase cases[] = {
      {273.15, 0.99984, 1e-4}, {277.15, 0.99997, 1e-4}, {298.15, 0.99705, 1e-4},
      {323.15, 0.98804, 1e-4}, {348.15, 0.97485, 1e-4},
  };
  for (const DensityCase& c : cases) {
    WaterProperties w;
    ASSERT_EQ(water_density_iterate(c.T, w), 1) << c.T;
    EXPECT_NEAR(w.water_density / c.rho, 1.0, c.rel_tol) << c.T;
    EXPECT_NEAR(w.water_pressure_atm, 1.0, 1e-9) << c.T;
  }
  // Maximum density near 4 C: denser than at 0 C and at 8 C.
  EXPECT_GT(density_at(277.15), density_at(273.15));
  EXPECT_GT(density_at(277.15), density_at(281.15));
}

// Saturated liquid above the normal boiling point, with the saturation pressure.
TEST(WaterDensity, SaturatedLiquidAboveBoilingMatchesReferenceValues) {
  struct SatCase {
    double T, rho, p_mpa;
  };
  const SatCase cases[] = {
      {373.15, 0.95835, 0.101418}, {423.15, 0.91701, 0.47617}, {473.15, 0.86487, 1.5549},
      {523.15, 0.79907, 3.9762},   {573.15, 0.71246, 8.5879},
  };
  for (const SatCase& c : cases) {
    WaterProperties w;
    ASSERT_EQ(water_density_iterate(c.T, w), 1) << c.T;
    EXPECT_NEAR(w.water_density / c.rho, 1.0, 3e-4) << c.T;
    EXPECT_NEAR(water_eos_pressure_mpa(c.T) / c.p_mpa, 1.0, 2e-3) << c.T;
    EXPECT_NEAR(w.water_pressure_atm, c.p_mpa * 9.869232667, 2e-3 * c.p_mpa * 9.87) << c.T;
  }
}

// The switch between the two pressures at 373.149 K: no jump in pressure or density.
TEST(WaterDensity, SaturationBranchContinuesTheOneAtmosphereBranch) {
  EXPECT_EQ(water_eos_pressure_mpa(373.149), 0.101325000001644);
  EXPECT_EQ(water_eos_pressure_mpa(300.0), 0.101325000001644);
  const double above = water_eos_pressure_mpa(373.1491);
  EXPECT_NE(above, 0.101325000001644);
  EXPECT_NEAR(above / 0.101325, 1.0, 2e-3);
  EXPECT_NEAR(density_at(373.1491) / density_at(373.149), 1.0, 1e-6);
  // Monotone fall of the density across the switch and up the saturation curve.
  double last = density_at(353.15);
  for (double T = 363.15; T <= 593.15; T += 10.0) {
    const double rho = density_at(T);
    EXPECT_LT(rho, last) << T;
    last = rho;
  }
}

// The slope of the residual pressure against differences of the pressure itself, over the
// liquid range, near the critical point (where the local terms act) and in the vapour.
TEST(WaterEosTerms, DerivativeMatchesFiniteDifference) {
  const double points[][2] = {{273.15, 0.9998}, {298.15, 0.997}, {373.15, 0.958},
                              {573.15, 0.712},  {640.0, 0.33},   {641.6, 0.30},
                              {645.0, 0.25},    {300.0, 1.4},    {500.0, 0.05}};
  for (const auto& pt : points) {
    const double T = pt[0], rho = pt[1];
    // Richardson-extrapolated central differences: the sums cancel terms of order 1e6, so a
    // small step loses the result to rounding and a plain large one to truncation.
    auto central = [&](double h) {
      return (water_eos_terms(T, rho + h).Q0 - water_eos_terms(T, rho - h).Q0) / (2 * h);
    };
    const double fd = (4.0 * central(5e-4) - central(1e-3)) / 3.0;
    const double q5 = water_eos_terms(T, rho).Q5;
    EXPECT_NEAR(q5, fd, 1e-7 * (std::fabs(fd) + 10.0)) << T << " " << rho;
  }
  // Towards the ideal gas the residual pressure vanishes with the square of the density.
  const double q1 = water_eos_terms(500.0, 1e-5).Q0, q2 = water_eos_terms(500.0, 2e-5).Q0;
  EXPECT_NE(q1, 0.0);
  EXPECT_NEAR(q2 / q1, 4.0, 1e-3);
}

TEST(WaterDielectric, BradleyPitzerValues) {
  WaterProperties w;
  ASSERT_EQ(water_density_iterate(298.15, w), 1);
  EXPECT_NEAR(water_dielectric_constant(298.15, w), 78.384, 5e-4);
  // Textbook values at 1 atm: about 87.9 at 0 C and 55.5 at 100 C.
  EXPECT_NEAR(water_dielectric_constant(273.15, 1.0), 87.9, 0.3);
  EXPECT_NEAR(water_dielectric_constant(373.15, 1.0), 55.5, 0.4);
  double last = water_dielectric_constant(273.15, 1.0);
  for (double T = 283.15; T <= 573.15; T += 10.0) {
    WaterProperties wt;
    ASSERT_EQ(water_density_iterate(T, wt), 1);
    const double eps = water_dielectric_constant(T, wt);
    EXPECT_LT(eps, last) << T;
    last = eps;
  }
  // Pressure raises the dielectric constant.
  EXPECT_GT(water_dielectric_constant(298.15, 500.0), water_dielectric_constant(298.15, 1.0));
}

TEST(WaterDensity, FailedIterationIsFatalAndLeavesTheResults) {
  kaldera::testing::CapturedEngine t;
  WaterProperties w;
  w.water_density = 0.5;
  w.water_pressure_atm = 2.0;
  const double bad = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(run_guarded(t.e, [&] { DFIND(t.e, w, bad); }), 1);
  EXPECT_NE(t.screen.str().find("In subroutine DFIND"), std::string::npos);
  EXPECT_EQ(w.water_density, 0.5);
  EXPECT_EQ(w.water_pressure_atm, 2.0);

  kaldera::testing::CapturedEngine ok;
  EXPECT_EQ(run_guarded(ok.e, [&] { EXPECT_EQ(DFIND(ok.e, w, 298.15), 1); }), 0);
  EXPECT_NEAR(w.water_density, 0.99705, 1e-4);
  EXPECT_EQ(ok.screen.str(), "");
}

}  // namespace
