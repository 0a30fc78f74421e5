// The reaction package's kernel (retardation factors and sorbed concentrations) and the
// terms it adds to the implicit system, cell by cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "transport/packages/rct5/rct5.h"
#include "transport/packages/rct5/rct5_isotherm.h"

namespace {

// One cell's values for a kernel call; the kernel writes r, r_im and s.
struct Cell {
  int stype = 1;
  int rtype = 0;
  double c = 0.0;
  double theta = 0.4, rhob = 1.6, k1 = 0.0, k2 = 0.0, l1 = 0.0, l2 = 0.0;
  double theta_im = 0.0, f = 0.0;
  double s = 0.0, r = 1.0, r_im = 1.0;
  std::int32_t ibound = 1;
};

double kernel(Cell& x, double dt, double min_r = 1e30) {
  const std::int32_t ib[1] = {x.ibound};
  const double theta[1] = {x.theta}, conc[1] = {x.c}, rhob[1] = {x.rhob}, k1[1] = {x.k1},
               k2[1] = {x.k2}, l1[1] = {x.l1}, l2[1] = {x.l2}, theta_im[1] = {x.theta_im},
               f[1] = {x.f};
  quorax::RCT5_SORPTION_TERMS(1, 1, 1, ib, theta, conc, std::span<double>(&x.r, 1), min_r, rhob, k1,
                              k2, l1, l2, theta_im, std::span<double>(&x.r_im, 1), f,
                              std::span<double>(&x.s, 1), x.stype, x.rtype, dt);
  return min_r;
}

struct IsothermCase {
  const char* name;
  int stype;
  double c, k1, k2;
  double r, s;  // worked by hand with rhob 1.6 and porosity 0.4 (rhob / theta = 4)
};

TEST(Rct5Kernel, EquilibriumIsothermsMatchHandValues) {
  const IsothermCase cases[] = {
      // R = 1 + Kd rhob / theta, S = Kd C
      {"linear", 1, 3.0, 0.2, 9.0, 1.8, 0.6},
      {"linear at C < 0", 1, -1.0, 0.2, 0.0, 1.8, -0.2},
      // R = 1 + a Kf C^(a-1) rhob / theta, S = Kf C^a
      {"Freundlich", 2, 4.0, 2.0, 0.5, 3.0, 4.0},
      {"Freundlich a = 1 is linear", 2, 5.0, 0.2, 1.0, 1.8, 1.0},
      {"Freundlich at C = 0", 2, 0.0, 2.0, 0.5, 1.0, 0.0},
      {"Freundlich at C < 0", 2, -1.0, 2.0, 0.5, 1.0, 0.0},
      // R = 1 + K Smax rhob / theta / (1 + K C)^2, S = K Smax C / (1 + K C)
      {"Langmuir", 3, 1.5, 2.0, 0.5, 1.25, 0.375},
      {"Langmuir at C = 0", 3, 0.0, 2.0, 0.5, 5.0, 0.0},
      {"Langmuir at C < 0", 3, -0.5, 2.0, 0.5, 1.0, 0.0},
  };
  for (const IsothermCase& t : cases) {
    SCOPED_TRACE(t.name);
    Cell x;
    x.stype = t.stype;
    x.c = t.c;
    x.k1 = t.k1;
    x.k2 = t.k2;
    x.s = 123.0;
    const double min_r = kernel(x, 0.0);
    EXPECT_NEAR(x.r, t.r, 1e-12);
    EXPECT_NEAR(x.s, t.s, 1e-12);
    EXPECT_EQ(min_r, x.r);
  }
}

// The explicit steps move total mass theta C + rhob S(C) and recover C from it: the
// isotherm agrees with the kernel's sorbed value and the inverse gives C back, from the
// steep Freundlich foot near 0 to the flat Langmuir plateau; no mass holds no sorbed phase.
TEST(Rct5Kernel, TotalMassOfTheNonlinearIsothermsInvertsToTheConcentration) {
  const struct {
    int stype;
    double k1, k2;
  } isotherms[] = {{2, 0.3, 0.7}, {2, 2.0, 1.6}, {2, 0.2, 1.0}, {3, 2.0, 0.5}, {3, 50.0, 3.0}};
  for (const auto& iso : isotherms)
    for (const double c : {1e-30, 1e-9, 1e-3, 0.25, 1.0, 7.5, 1e4}) {
      SCOPED_TRACE(::testing::Message()
                   << "type " << iso.stype << " k1 " << iso.k1 << " k2 " << iso.k2 << " C " << c);
      Cell x;
      x.stype = iso.stype;
      x.c = c;
      x.k1 = iso.k1;
      x.k2 = iso.k2;
      kernel(x, 0.0);
      EXPECT_DOUBLE_EQ(quorax::rct5::sorbed_at(iso.stype, c, iso.k1, iso.k2), x.s);
      const double m = x.theta * c + x.rhob * x.s;
      EXPECT_NEAR(quorax::rct5::conc_of_total_mass(iso.stype, m, x.theta, x.rhob, iso.k1, iso.k2),
                  c, 1e-12 * c);
    }
  for (const int stype : {2, 3}) {
    EXPECT_EQ(quorax::rct5::conc_of_total_mass(stype, 0.0, 0.4, 1.6, 2.0, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(quorax::rct5::conc_of_total_mass(stype, -0.2, 0.4, 1.6, 2.0, 0.5), -0.5);
  }
}

TEST(Rct5Kernel, MinimumRetardationOnlyFalls) {
  Cell x;
  x.stype = 1;
  x.k1 = 0.2;  // R = 1.8
  EXPECT_EQ(kernel(x, 0.0, 1.5), 1.5);
  EXPECT_NEAR(kernel(x, 0.0, 7.0), 1.8, 1e-15);
  // Rate-limited sorption does not retard: the minimum becomes 1 whatever it was.
  x.stype = 4;
  x.k1 = 0.5;
  x.r = 1.0;
  EXPECT_EQ(kernel(x, 1.0, 0.3), 1.0);
  EXPECT_EQ(x.r, 1.0);  // and R is left as basic transport set it
}

TEST(Rct5Kernel, DualDomainRetardationAndTheAbsentImmobileDomain) {
  // porosities 0.3 and 0.1: f = 0.75; R = 1 + f rhob Kd / theta = 3, Rim = 1 + (1 - f)
  // rhob Kd / theta_im = 3.
  Cell x;
  x.stype = 6;
  x.theta = 0.3;
  x.theta_im = 0.1;
  x.f = 0.75;
  x.k1 = 0.5;
  x.k2 = 0.01;
  x.s = 2.0;
  EXPECT_NEAR(kernel(x, 0.0), 3.0, 1e-12);
  EXPECT_NEAR(x.r, 3.0, 1e-12);
  EXPECT_NEAR(x.r_im, 3.0, 1e-12);
  EXPECT_EQ(x.s, 2.0);  // a zero step leaves Cim

  x.theta_im = 1e-31;
  kernel(x, 0.0);
  EXPECT_EQ(x.r_im, 1.0);

  // Without sorption (type 5: Kd, rhob and f are 0) both factors are exactly 1.
  Cell y;
  y.stype = 5;
  y.rhob = 0.0;
  y.theta_im = 0.2;
  y.k2 = 0.1;
  kernel(y, 0.0);
  EXPECT_EQ(y.r, 1.0);
  EXPECT_EQ(y.r_im, 1.0);
}

TEST(Rct5Kernel, SecondPhaseAdvancesOnlyOverARealStepAndAKnownReactionType) {
  Cell four;
  four.stype = 4;
  four.rtype = 0;
  four.c = 2.0;
  four.k1 = 0.5;
  four.k2 = 0.1;
  four.s = 0.2;
  Cell six;
  six.stype = 6;
  six.rtype = 0;
  six.c = 2.0;
  six.theta = 0.3;
  six.theta_im = 0.1;
  six.f = 0.75;
  six.k1 = 0.5;
  six.k2 = 0.1;
  six.s = 0.2;

  for (Cell x : {four, six}) {
    SCOPED_TRACE(x.stype);
    Cell tiny = x;
    kernel(tiny, 1e-31);
    EXPECT_EQ(tiny.s, 0.2);
    Cell other = x;
    other.rtype = 2;  // not 0, 1 or 100
    kernel(other, 1.0);
    EXPECT_EQ(other.s, 0.2);
    Cell step = x;
    kernel(step, 1.0);
    EXPECT_GT(step.s, 0.2);  // C is above S / Kd and above Cim: the second phase gains
  }
  // The rate-limited step solved by hand: rho_b (S' - S) / dt = k2 (C - S' / Kd).
  Cell x = four;
  kernel(x, 2.0);
  EXPECT_NEAR(x.s, (0.1 * 2.0 + 1.6 / 2.0 * 0.2) / (1.6 / 2.0 + 0.1 / 0.5), 1e-15);
}

TEST(Rct5Kernel, CellsOutsideTheGridAreLeftAlone) {
  Cell x;
  x.stype = 1;
  x.k1 = 0.2;
  x.ibound = 0;
  x.r = 7.0;
  x.s = 7.0;
  EXPECT_EQ(kernel(x, 0.0, 9.0), 9.0);
  EXPECT_EQ(x.r, 7.0);
  EXPECT_EQ(x.s, 7.0);
  // Constant-concentration cells get the isotherm values.
  x.ibound = -1;
  kernel(x, 0.0);
  EXPECT_NEAR(x.r, 1.8, 1e-15);
}

// A row of three cells: active, constant concentration, inactive.
class Rct5Formulate : public ::testing::Test {
 protected:
  static constexpr int kNodes = 3;
  std::vector<std::int32_t> ibound{1, -1, 0};
  std::vector<double> theta{0.25, 0.25, 0.25}, delr{10.0, 10.0, 10.0}, delc{20.0},
      thk{2.0, 2.0, 2.0};
  std::vector<double> rhob{1.6, 1.6, 1.6}, k1{0.5, 0.5, 0.5}, k2{0.1, 0.1, 0.1},
      l1{0.01, 0.01, 0.01}, l2{0.02, 0.02, 0.02}, sorbed{0.3, 0.3, 0.3};
  // The cells start their step well stocked, so no zeroth-order loss is limited.
  std::vector<double> start{100.0, 100.0, 100.0}, retard{1.0, 1.0, 1.0};
  std::vector<double> matrix = std::vector<double>(7 * kNodes, -1.0);
  std::vector<double> rhs = std::vector<double>(kNodes, -5.0);
  quorax::Rct5Settings settings;

  quorax::Rct5Arrays arrays() {
    quorax::Rct5Arrays a;
    a.RHOB = rhob;
    a.SORPTION_COEF_1 = k1;
    a.SORPTION_COEF_2 = k2;
    a.SOLUTE_RATE = l1;
    a.SORBED_RATE = l2;
    return a;
  }
  void formulate(bool rebuild, double dt = 4.0) {
    quorax::RCT5_FORMULATE(3, 1, 1, 1, 1, ibound, theta, delr, delc, thk, settings, arrays(),
                           sorbed, matrix, rhs, kNodes, rebuild, dt, start, retard);
  }
};

TEST_F(Rct5Formulate, OnlyActiveCellsGetTerms) {
  for (int stype : {1, 2, 4}) {
    for (int rtype : {1, 100}) {
      SCOPED_TRACE(testing::Message() << stype << "/" << rtype);
      settings.SORPTION_TYPE = stype;
      settings.REACTION_TYPE = rtype;
      std::fill(matrix.begin(), matrix.end(), -1.0);
      std::fill(rhs.begin(), rhs.end(), -5.0);
      formulate(true);
      EXPECT_TRUE(matrix[0] != -1.0 || rhs[0] != -5.0);
      for (int n : {1, 2}) {
        EXPECT_EQ(matrix[n], -1.0);
        EXPECT_EQ(rhs[n], -5.0);
      }
      for (int p = kNodes; p < 7 * kNodes; ++p) EXPECT_EQ(matrix[p], -1.0);
    }
  }
}

TEST_F(Rct5Formulate, KeptMatrixStillGetsTheRightHandSide) {
  // Linear sorption, first order: all implicit, nothing on the right-hand side.
  settings.SORPTION_TYPE = 1;
  settings.REACTION_TYPE = 1;
  formulate(false);
  EXPECT_EQ(matrix[0], -1.0);
  EXPECT_EQ(rhs[0], -5.0);
  formulate(true);
  const double v = 10.0 * 20.0 * 2.0;
  EXPECT_NEAR(matrix[0], -1.0 - (0.01 * 0.25 * v + 0.02 * 1.6 * v * 0.5), 1e-12);

  // Freundlich decays its sorbed phase explicitly, also while the matrix is kept.
  settings.SORPTION_TYPE = 2;
  matrix[0] = -1.0;
  rhs[0] = -5.0;
  formulate(false);
  EXPECT_EQ(matrix[0], -1.0);
  EXPECT_NEAR(rhs[0], -5.0 + 1.6 * v * 0.02 * 0.3, 1e-12);

  // Rate-limited sorption: the exchange with the held S goes to the right-hand side.
  settings.SORPTION_TYPE = 4;
  settings.REACTION_TYPE = 0;
  rhs[0] = -5.0;
  formulate(false);
  EXPECT_EQ(matrix[0], -1.0);
  const double g = 0.1 / 0.5, h = 1.6 / 4.0 + g;
  EXPECT_NEAR(rhs[0], -5.0 - 1.6 * v * g * 0.3 / 4.0 / h, 1e-12);
}

TEST_F(Rct5Formulate, UnknownReactionTypeAddsNoExchangeOrReaction) {
  for (int stype : {4, 6}) {
    settings.SORPTION_TYPE = stype;
    settings.REACTION_TYPE = 7;
    std::vector<double> theta_im{0.1, 0.1, 0.1}, f{0.7, 0.7, 0.7}, r_im{2.0, 2.0, 2.0};
    quorax::Rct5Arrays a = arrays();
    a.IMMOBILE_POROSITY = theta_im;
    a.MOBILE_SITE_FRACTION = f;
    a.IMMOBILE_RETARDATION = r_im;
    quorax::RCT5_FORMULATE(3, 1, 1, 1, 1, ibound, theta, delr, delc, thk, settings, a, sorbed,
                           matrix, rhs, kNodes, true, 4.0, start, retard);
    EXPECT_EQ(matrix[0], -1.0);
    EXPECT_EQ(rhs[0], -5.0);
  }
}

}  // namespace
