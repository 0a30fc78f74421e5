// Batch cells: one cell without flow, the storage term assembled here as the basic-transport
// package does, the reaction terms from the package, a 1x1 solve, then the package's
// budget. Compared with the backward-Euler balances of the phases written out here, with
// the continuous solutions and with conservation of mass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transport/packages/rct5/rct5.h"

namespace {

constexpr int kTerms = 122;

struct Batch {
  quorax::Rct5Settings set;
  double dx = 10.0, dy = 20.0, thk = 2.0;
  std::vector<double> theta{0.25};
  std::vector<double> rhob{0.0}, k1{0.0}, k2{0.0}, l1{0.0}, l2{0.0};
  std::vector<double> theta_im{0.0}, f{0.0}, r_im{1.0};
  std::vector<double> conc{0.0}, sorbed{0.0}, retard{1.0};
  std::vector<std::int32_t> ib{1};
  double min_r = 1e30;
  std::vector<double> matrix = std::vector<double>(7, 0.0);
  std::vector<double> rhs = std::vector<double>(1, 0.0);
  std::vector<double> step = std::vector<double>(2 * kTerms, 0.0);
  std::vector<double> total = std::vector<double>(2 * kTerms, 0.0);
  int last_outer = 0;

  double volume() const { return dx * dy * thk; }
  quorax::Rct5Arrays arrays() {
    quorax::Rct5Arrays a;
    a.RHOB = rhob;
    a.IMMOBILE_POROSITY = theta_im;
    a.MOBILE_SITE_FRACTION = f;
    a.IMMOBILE_RETARDATION = r_im;
    a.SORPTION_COEF_1 = k1;
    a.SORPTION_COEF_2 = k2;
    a.SOLUTE_RATE = l1;
    a.SORBED_RATE = l2;
    return a;
  }
  // What the read stage does once the arrays are read.
  void start() {
    if (set.SORPTION_TYPE == 6) f[0] = theta[0] / (theta[0] + theta_im[0]);
    if (set.SORPTION_TYPE == 5) k1[0] = 0.0;
    const quorax::Rct5Arrays a = arrays();
    quorax::RCT5_SORPTION_TERMS(1, 1, 1, ib, theta, conc, retard, min_r, a.RHOB, a.SORPTION_COEF_1,
                                a.SORPTION_COEF_2, a.SOLUTE_RATE, a.SORBED_RATE,
                                a.IMMOBILE_POROSITY, a.IMMOBILE_RETARDATION, a.MOBILE_SITE_FRACTION,
                                sorbed, set.SORPTION_TYPE, set.REACTION_TYPE, 0.0);
  }
  // One transport step: outer iterations until the concentration stands, then the budget.
  void advance(double dt, int max_outer = 1) {
    const double c_old = conc[0];
    const std::vector<double> start{c_old};
    const quorax::Rct5Arrays a = arrays();
    for (last_outer = 1; last_outer <= max_outer; ++last_outer) {
      if (set.SORPTION_TYPE > 1)
        quorax::RCT5_UPDATE_NONLINEAR(1, 1, 1, 1, 1, ib, theta, conc, retard, sorbed, a, min_r, set,
                                      dt);
      matrix[0] = -(retard[0] / dt * theta[0] * dx * dy) * thk;
      rhs[0] = -(c_old * retard[0] / dt * theta[0] * dx * dy) * thk;
      quorax::RCT5_FORMULATE(1, 1, 1, 1, 1, ib, theta, std::vector<double>{dx},
                             std::vector<double>{dy}, std::vector<double>{thk}, set, a, sorbed,
                             matrix, rhs, 1, true, dt, start, retard);
      const double c_new = rhs[0] / matrix[0];
      const bool settled = std::fabs(c_new - conc[0]) <= 1e-15 * std::fabs(c_new);
      conc[0] = c_new;
      if (settled) break;
    }
    std::fill(step.begin(), step.end(), 0.0);
    quorax::RCT5_BUDGET(1, 1, 1, 1, 1, ib, theta, std::vector<double>{dx}, std::vector<double>{dy},
                        std::vector<double>{thk}, dt, set, a, sorbed, conc, retard, min_r, step,
                        start);
    for (int e = 0; e < 2 * kTerms; ++e) total[e] += step[e];
  }
  double net(int term) const { return total[term - 1] + total[kTerms + term - 1]; }
  double net_all() const {
    double s = 0.0;
    for (double e : total) s += e;
    return s;
  }
  bool all_finite() const {
    for (const auto* vec : {&conc, &sorbed, &retard, &r_im, &matrix, &rhs, &total})
      for (double x : *vec)
        if (!std::isfinite(x)) return false;
    return std::isfinite(min_r);
  }
};

// x(t) = exp(A t) x0 for a 2x2 matrix with real distinct eigenvalues.
std::array<double, 2> expm2(const std::array<double, 4>& A, double t, std::array<double, 2> x0) {
  const double tr = A[0] + A[3], det = A[0] * A[3] - A[1] * A[2];
  const double disc = tr * tr / 4.0 - det;
  EXPECT_GT(disc, 0.0);
  const double la = tr / 2.0 + std::sqrt(disc), lb = tr / 2.0 - std::sqrt(disc);
  const double ea = std::exp(la * t), eb = std::exp(lb * t);
  // exp(At) = (ea (A - lb I) - eb (A - la I)) / (la - lb)
  std::array<double, 4> E{};
  for (int i = 0; i < 4; ++i) {
    const double id = (i == 0 || i == 3) ? 1.0 : 0.0;
    E[i] = (ea * (A[i] - lb * id) - eb * (A[i] - la * id)) / (la - lb);
  }
  return {E[0] * x0[0] + E[1] * x0[1], E[2] * x0[0] + E[3] * x0[1]};
}

// The two phases of a cell (mobile water and the sorbed phase or the immobile domain):
// capacities, exchange e1 C - e2 X, first-order losses mu * value or constant losses z.
struct TwoPhase {
  double cap_c, cap_x, e1, e2, mu_c, mu_x, z_c, z_x;
  // One backward-Euler step of the two balances, solved by Cramer's rule.
  std::array<double, 2> step(std::array<double, 2> x, double dt) const {
    const double a11 = cap_c / dt + mu_c + e1, a12 = -e2;
    const double a21 = -e1, a22 = cap_x / dt + mu_x + e2;
    const double b1 = cap_c * x[0] / dt - z_c, b2 = cap_x * x[1] / dt - z_x;
    const double det = a11 * a22 - a12 * a21;
    return {(b1 * a22 - a12 * b2) / det, (a11 * b2 - a21 * b1) / det};
  }
  std::array<double, 4> rate_matrix() const {
    return {-(mu_c + e1) / cap_c, e2 / cap_c, e1 / cap_x, -(mu_x + e2) / cap_x};
  }
};

struct TwoPhaseCase {
  const char* name;
  int stype, rtype;
  double theta, theta_im, rhob, kd, k2, l1, l2, c0, x0;
};

// The cell's phases written from the physics, not from the package's retardation factors.
TwoPhase phases(const TwoPhaseCase& t) {
  TwoPhase p{};
  const bool first = t.rtype == 1, zeroth = t.rtype == 100;
  if (t.stype == 4) {
    p.cap_c = t.theta;
    p.cap_x = t.rhob;  // the sorbed concentration S
    p.e1 = t.k2;
    p.e2 = t.k2 / t.kd;  // exchange k2 (C - S / Kd)
    p.mu_c = first ? t.l1 * t.theta : 0.0;
    p.mu_x = first ? t.l2 * t.rhob : 0.0;
    p.z_c = zeroth ? t.l1 * t.theta : 0.0;
    p.z_x = zeroth ? t.l2 * t.rhob : 0.0;
  } else {
    const double f = t.stype == 6 ? t.theta / (t.theta + t.theta_im) : 0.0;
    const double kd = t.stype == 6 ? t.kd : 0.0;
    const double rhob = t.stype == 6 ? t.rhob : 0.0;
    const double sorb_m = f * rhob * kd, sorb_im = (1.0 - f) * rhob * kd;
    p.cap_c = t.theta + sorb_m;
    p.cap_x = t.theta_im + sorb_im;  // the immobile concentration Cim
    p.e1 = p.e2 = t.k2;
    p.mu_c = first ? t.l1 * t.theta + t.l2 * sorb_m : 0.0;
    p.mu_x = first ? t.l1 * t.theta_im + t.l2 * sorb_im : 0.0;
    p.z_c = zeroth ? t.l1 * t.theta + t.l2 * f * rhob : 0.0;
    p.z_x = zeroth ? t.l1 * t.theta_im + t.l2 * (1.0 - f) * rhob : 0.0;
  }
  return p;
}

Batch make_batch(const TwoPhaseCase& t) {
  Batch b;
  b.set.SORPTION_TYPE = t.stype;
  b.set.REACTION_TYPE = t.rtype;
  b.theta[0] = t.theta;
  b.theta_im[0] = t.theta_im;
  b.rhob[0] = t.stype == 5 ? 0.0 : t.rhob;  // not read for type 5
  b.k1[0] = t.kd;
  b.k2[0] = t.k2;
  b.l1[0] = t.l1;
  b.l2[0] = t.l2;
  b.conc[0] = t.c0;
  b.sorbed[0] = t.x0;
  b.start();
  return b;
}

TEST(Rct5Batch, TwoPhaseCellsFollowTheirBackwardEulerBalances) {
  const TwoPhaseCase cases[] = {
      {"rate-limited, no reaction", 4, 0, 0.25, 0.0, 1.6, 0.5, 0.05, 0.0, 0.0, 1.0, 0.0},
      {"rate-limited, first order", 4, 1, 0.25, 0.0, 1.6, 0.5, 0.05, 0.02, 0.01, 1.0, 0.0},
      {"rate-limited, zeroth order", 4, 100, 0.25, 0.0, 1.6, 0.5, 0.05, 0.05, 0.02, 1.0, 0.3},
      {"dual domain, no reaction", 5, 0, 0.3, 0.2, 1.6, 0.0, 0.05, 0.0, 0.0, 1.0, 0.0},
      {"dual domain, first order", 5, 1, 0.3, 0.2, 1.6, 0.0, 0.05, 0.02, 0.01, 1.0, 0.0},
      {"dual domain, zeroth order", 5, 100, 0.3, 0.2, 1.6, 0.0, 0.05, 0.05, 0.02, 1.0, 0.4},
      {"dual domain with sorption, no reaction", 6, 0, 0.3, 0.1, 1.6, 0.5, 0.05, 0.0, 0.0, 1.0,
       0.0},
      {"dual domain with sorption, first order", 6, 1, 0.3, 0.1, 1.6, 0.5, 0.05, 0.02, 0.01, 1.0,
       0.0},
      {"dual domain with sorption, zeroth order", 6, 100, 0.3, 0.1, 1.6, 0.5, 0.05, 0.05, 0.02, 1.0,
       0.4},
  };
  const double dt = 0.1;
  for (const TwoPhaseCase& t : cases) {
    SCOPED_TRACE(t.name);
    Batch b = make_batch(t);
    const TwoPhase p = phases(t);
    const double v = b.volume();
    auto held = [&](std::array<double, 2> x) { return v * (p.cap_c * x[0] + p.cap_x * x[1]); };
    const double mobile0 = p.cap_c * t.c0 * v;
    std::array<double, 2> exact{t.c0, t.x0};
    const double m0 = held(exact);
    for (int n = 1; n <= 10; ++n) {
      b.advance(dt);
      exact = p.step(exact, dt);
      EXPECT_NEAR(b.conc[0], exact[0], 1e-13);
      EXPECT_NEAR(b.sorbed[0], exact[1], 1e-13);
    }
    if (t.rtype != 100) {  // linear system: the continuous solution
      const std::array<double, 4> A = p.rate_matrix();
      const std::array<double, 2> cont = expm2(A, 10 * dt, {t.c0, t.x0});
      // Backward Euler's global error: about T dt |lambda|^2 / 2 of the amplitude.
      const double tr = A[0] + A[3], det = A[0] * A[3] - A[1] * A[2];
      const double lmax = std::fabs(tr) / 2.0 + std::sqrt(tr * tr / 4.0 - det);
      const double tol = 10 * dt * dt * lmax * lmax * std::max(t.c0, t.x0);
      EXPECT_NEAR(b.conc[0], cont[0], tol);
      EXPECT_NEAR(b.sorbed[0], cont[1], tol);
      EXPECT_LT(tol, 0.02 * t.c0);  // a bound that still tells the schemes apart
    }
    // What decayed is what the reaction terms booked; the package's terms close on the
    // mass the mobile domain gained or lost (the storage the basic package books).
    const double m10 = held({b.conc[0], b.sorbed[0]});
    EXPECT_NEAR(m0 - m10, -(b.net(9) + b.net(10)), 1e-11 * m0);
    EXPECT_NEAR(b.net_all(), p.cap_c * b.conc[0] * v - mobile0, 1e-11 * m0);
    if (t.rtype == 0) {
      EXPECT_EQ(b.net(9), 0.0);
      EXPECT_EQ(b.net(10), 0.0);
    }
    if (t.stype == 5) {  // R = Rim = 1: the whole exchange is dissolved
      EXPECT_EQ(b.total[121], 0.0);
      EXPECT_EQ(b.total[kTerms + 121], 0.0);
    }
    EXPECT_NEAR(b.min_r, t.stype == 4 ? 1.0 : p.cap_c / t.theta, 1e-14);
  }
}

TEST(Rct5Batch, BudgetTermsAndTheirSides) {
  // Decay of everything, with the exchange into the second phase: decay masses are out,
  // mass moving into sorption or the immobile domain is out of the mobile water as well.
  struct Expect {
    TwoPhaseCase c;
    std::vector<int> terms;
  };
  const Expect cases[] = {
      {{"rate-limited", 4, 1, 0.25, 0.0, 1.6, 0.5, 0.05, 0.02, 0.01, 1.0, 0.0}, {9, 120}},
      {{"dual domain", 6, 1, 0.3, 0.1, 1.6, 0.5, 0.05, 0.02, 0.01, 1.0, 0.0}, {9, 10, 121, 122}},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.c.name);
    Batch b = make_batch(e.c);
    b.advance(0.1);
    for (int term = 1; term <= kTerms; ++term) {
      const bool written = std::find(e.terms.begin(), e.terms.end(), term) != e.terms.end();
      if (!written) {
        EXPECT_EQ(b.step[term - 1], 0.0) << term;
        EXPECT_EQ(b.step[kTerms + term - 1], 0.0) << term;
      }
    }
    EXPECT_EQ(b.step[9 - 1], 0.0);
    EXPECT_LT(b.step[kTerms + 9 - 1], 0.0);
    EXPECT_LT(b.net(e.terms.back()), 0.0);  // the exchange into the second phase
  }
  // The labels under which the printout shows these terms.
  ASSERT_EQ(quorax::RCT5_BUDGET_TERMS.size(), 5u);
  const std::pair<int, const char*> labels[] = {{9, " 1ST/0TH ORDER REACTION: "},
                                                {10, " 1ST/0TH ORDER REACTION: "},
                                                {120, "  MASS STORAGE (SORBED): "},
                                                {121, "  MASS STORAGE (SOLUTE): "},
                                                {122, "  MASS STORAGE (SORBED): "}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(quorax::RCT5_BUDGET_TERMS[i].term, labels[i].first);
    EXPECT_EQ(quorax::RCT5_BUDGET_TERMS[i].label, labels[i].second);
    EXPECT_EQ(quorax::RCT5_BUDGET_TERMS[i].label.size(), 25u);
    EXPECT_EQ(quorax::RCT5_BUDGET_TERMS[i].immobile_section,
              labels[i].first != 9 && labels[i].first != 120);
  }
}

struct OnePhaseCase {
  const char* name;
  int stype, rtype;
  double kd, l1, l2;
};

TEST(Rct5Batch, DecayWithEquilibriumSorptionIsExactOverTenSteps) {
  const OnePhaseCase cases[] = {
      {"first order", 0, 1, 0.0, 0.05, 0.0},
      {"first order, linear sorption", 1, 1, 0.5, 0.05, 0.03},
      {"zeroth order", 0, 100, 0.0, 0.04, 0.0},
      {"zeroth order, linear sorption", 1, 100, 0.5, 0.04, 0.01},
  };
  const double dt = 0.2, c0 = 2.0, theta = 0.25, rhob = 1.6;
  for (const OnePhaseCase& t : cases) {
    SCOPED_TRACE(t.name);
    Batch b;
    b.set.SORPTION_TYPE = t.stype;
    b.set.REACTION_TYPE = t.rtype;
    b.theta[0] = theta;
    b.rhob[0] = t.stype > 0 ? rhob : 0.0;
    b.k1[0] = t.kd;
    b.l1[0] = t.l1;
    b.l2[0] = t.l2;
    b.conc[0] = c0;
    b.start();
    const double cap = theta + b.rhob[0] * t.kd;  // theta R
    const double v = b.volume();
    double exact = c0;
    for (int n = 1; n <= 10; ++n) {
      b.advance(dt);
      if (t.rtype == 1)
        exact /= 1.0 + dt * (t.l1 * theta + t.l2 * b.rhob[0] * t.kd) / cap;
      else
        exact -= dt * (t.l1 * theta + t.l2 * b.rhob[0]) / cap;
      EXPECT_NEAR(b.conc[0], exact, 1e-14 * c0);
    }
    const double time = 10 * dt;
    const double cont = t.rtype == 1
                            ? c0 * std::exp(-time * (t.l1 * theta + t.l2 * b.rhob[0] * t.kd) / cap)
                            : c0 - time * (t.l1 * theta + t.l2 * b.rhob[0]) / cap;
    EXPECT_NEAR(b.conc[0], cont, (t.rtype == 1 ? 1e-3 : 1e-13) * c0);
    EXPECT_NEAR(cap * v * (c0 - b.conc[0]), -b.net(9), 1e-12 * cap * v * c0);
    EXPECT_EQ(b.net(120), 0.0);
  }
}

// A zeroth-order loss takes what a phase holds and no more: the concentration stops at
// zero, the budget books exactly what was taken, and a negative rate still produces.
TEST(Rct5Batch, ZerothOrderDecayStopsAtZeroAndBooksWhatItTook) {
  Batch b;
  b.set.REACTION_TYPE = 100;
  b.l1[0] = 0.1;
  b.conc[0] = 0.15;
  const double water = 0.25 * b.volume();
  b.advance(1.0);
  EXPECT_NEAR(b.conc[0], 0.05, 1e-15);
  EXPECT_NEAR(b.net(9), -0.1 * water, 1e-12);
  b.advance(1.0);  // holds 0.05 of the 0.1 the step would take
  EXPECT_EQ(b.conc[0], 0.0);
  EXPECT_NEAR(b.net(9), -0.15 * water, 1e-12);
  b.advance(1.0);  // an empty cell loses nothing
  EXPECT_EQ(b.conc[0], 0.0);
  EXPECT_NEAR(b.net(9), -0.15 * water, 1e-12);
  b.l1[0] = -0.1;  // production, also in an empty cell
  b.advance(1.0);
  EXPECT_NEAR(b.conc[0], 0.1, 1e-15);
  EXPECT_NEAR(b.step[9 - 1], 0.1 * water, 1e-12);

  // Equilibrium sorption: the loss of both phases stops when the cell (water and solid
  // together) is empty; dissolved and sorbed stay at zero.
  Batch s;
  s.set.SORPTION_TYPE = 1;
  s.set.REACTION_TYPE = 100;
  s.rhob[0] = 1.6;
  s.k1[0] = 0.5;
  s.l1[0] = 0.1;
  s.l2[0] = 0.05;
  s.conc[0] = 0.3;
  s.start();
  const double held0 = (0.25 + 1.6 * 0.5) * 0.3 * s.volume();
  for (int n = 0; n < 5; ++n) s.advance(1.0);
  EXPECT_NEAR(s.conc[0], 0.0, 1e-15);
  EXPECT_NEAR(s.sorbed[0], 0.0, 1e-15);
  EXPECT_NEAR(s.net(9), -held0, 1e-12 * held0);

  // Rate-limited sorption: the solid's own loss stops at an empty solid while the water,
  // well stocked, keeps losing at the full rate.
  Batch r = make_batch({"", 4, 100, 0.25, 0.0, 1.6, 0.5, 1e-6, 0.001, 0.2, 10.0, 0.1});
  for (int n = 0; n < 3; ++n) {
    r.advance(1.0);
    EXPECT_GE(r.sorbed[0], 0.0) << n;
  }
  EXPECT_LT(r.sorbed[0], 1e-5);
  const double booked = -r.net(9);
  const double water_loss = 0.001 * 0.25 * r.volume() * 3.0;
  // What the solid held, and at most what the slow exchange k2 C moved into it since.
  const double solid = 1.6 * 0.1 * r.volume(), exchanged = 1e-6 * 10.0 * r.volume() * 3.0;
  EXPECT_GE(booked, water_loss + solid - 1e-12 * solid);
  EXPECT_LE(booked, water_loss + solid + exchanged);
  EXPECT_NEAR(0.25 * r.conc[0] * r.volume() + 1.6 * r.sorbed[0] * r.volume() + booked,
              (0.25 * 10.0 + 1.6 * 0.1) * r.volume(), 1e-12 * r.volume());
}

// Nonlinear isotherms: the outer iterations must reach the root of the step's balance
// theta R(C) (C - Cold) / dt = -l1 theta C - l2 rhob S(C), found here by bisection.
TEST(Rct5Batch, NonlinearUpdateConvergesToTheIsotherm) {
  struct Case {
    const char* name;
    int stype;
    double k1, k2;
  };
  const Case cases[] = {{"Freundlich", 2, 0.8, 0.6}, {"Langmuir", 3, 1.5, 0.4}};
  const double theta = 0.3, rhob = 1.7, l1 = 0.1, l2 = 0.05, dt = 0.5;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto iso = [&](double c, double& r) {
      if (t.stype == 2) {
        r = 1.0 + rhob / theta * t.k1 * t.k2 * std::pow(c, t.k2 - 1.0);
        return t.k1 * std::pow(c, t.k2);
      }
      r = 1.0 + rhob / theta * t.k1 * t.k2 / ((1.0 + t.k1 * c) * (1.0 + t.k1 * c));
      return t.k1 * t.k2 * c / (1.0 + t.k1 * c);
    };
    Batch b;
    b.set.SORPTION_TYPE = t.stype;
    b.set.REACTION_TYPE = 1;
    b.theta[0] = theta;
    b.rhob[0] = rhob;
    b.k1[0] = t.k1;
    b.k2[0] = t.k2;
    b.l1[0] = l1;
    b.l2[0] = l2;
    b.conc[0] = 2.0;
    b.start();
    for (int n = 1; n <= 10; ++n) {
      const double c_old = b.conc[0];
      auto g = [&](double c) {
        double r = 1.0;
        const double s = iso(c, r);
        return theta * r * (c - c_old) / dt + l1 * theta * c + l2 * rhob * s;
      };
      double lo = 1e-12, hi = c_old;
      for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        (g(mid) > 0.0 ? hi : lo) = mid;
      }
      b.advance(dt, 100);
      EXPECT_LT(b.last_outer, 100);
      EXPECT_NEAR(b.conc[0], 0.5 * (lo + hi), 1e-12);
      double r = 1.0;
      EXPECT_NEAR(b.sorbed[0], iso(b.conc[0], r), 1e-12);
      EXPECT_NEAR(b.retard[0], r, 1e-12);
    }
  }
}

TEST(Rct5Batch, RateLimitedSorptionReachesTheLinearIsotherm) {
  // Starting from a clean solid, the cell settles at S = Kd C with its mass unchanged.
  Batch b = make_batch({"", 4, 0, 0.25, 0.0, 1.6, 0.5, 0.05, 0.0, 0.0, 1.0, 0.0});
  const double m0 = 0.25 * 1.0;
  for (int n = 0; n < 400; ++n) {
    b.advance(1.0);
    ASSERT_NEAR(0.25 * b.conc[0] + 1.6 * b.sorbed[0], m0, 1e-14);
  }
  EXPECT_NEAR(b.conc[0], 0.25 / (0.25 + 1.6 * 0.5), 1e-12);
  EXPECT_NEAR(b.sorbed[0], 0.5 * b.conc[0], 1e-12);
}

TEST(Rct5Batch, ZeroLengthStepBooksNothingAndLeavesTheSecondPhase) {
  Batch b = make_batch({"", 6, 1, 0.3, 0.1, 1.6, 0.5, 0.05, 0.02, 0.01, 1.0, 0.4});
  quorax::RCT5_BUDGET(1, 1, 1, 1, 1, b.ib, b.theta, std::vector<double>{b.dx},
                      std::vector<double>{b.dy}, std::vector<double>{b.thk}, 0.0, b.set, b.arrays(),
                      b.sorbed, b.conc, b.retard, b.min_r, b.step, b.conc);
  EXPECT_EQ(b.sorbed[0], 0.4);
  for (double e : b.step) EXPECT_EQ(e, 0.0);
}

// Parameter sets whose exchange term is a 0/0: the limit is no exchange, the water
// decays on its own, and nothing becomes NaN.
TEST(Rct5Batch, VanishingExchangeTakesTheLimit) {
  struct Case {
    const char* name;
    int stype, rtype;
    double theta_im, rhob, kd, k2, x0;
  };
  const Case cases[] = {
      {"rate-limited, Kd 0", 4, 1, 0.0, 1.6, 0.0, 0.05, 0.4},
      {"rate-limited, Kd 0, no rate", 4, 0, 0.0, 1.6, 0.0, 0.0, 0.4},
      {"rate-limited, no bulk density, no rate", 4, 100, 0.0, 0.0, 0.5, 0.0, 0.4},
      {"dual domain, no immobile porosity, no rate", 5, 0, 0.0, 0.0, 0.0, 0.0, 0.4},
      {"dual domain, no immobile porosity, no rate, first order", 5, 1, 0.0, 0.0, 0.0, 0.0, 0.4},
      {"dual domain, no immobile porosity, no rate, zeroth order", 5, 100, 0.0, 0.0, 0.0, 0.0, 0.4},
      {"dual domain with sorption, no immobile porosity, no rate", 6, 100, 0.0, 1.6, 0.5, 0.0, 0.4},
  };
  const double dt = 0.5, l1 = 0.04, l2 = 0.02, theta = 0.25, c0 = 1.0;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Batch b;
    b.set.SORPTION_TYPE = t.stype;
    b.set.REACTION_TYPE = t.rtype;
    b.theta[0] = theta;
    b.theta_im[0] = t.theta_im;
    b.rhob[0] = t.rhob;
    b.k1[0] = t.kd;
    b.k2[0] = t.k2;
    b.l1[0] = l1;
    b.l2[0] = l2;
    b.conc[0] = c0;
    b.sorbed[0] = t.x0;
    b.start();
    const double cap = t.stype == 6 ? theta + t.rhob * t.kd : theta;  // f = 1
    double c = c0, x = t.x0;
    for (int n = 1; n <= 10; ++n) {
      b.advance(dt);
      ASSERT_TRUE(b.all_finite());
      if (t.rtype == 1) c /= 1.0 + l1 * dt;
      if (t.rtype == 100) c -= dt * (l1 * theta + (t.stype == 6 ? l2 * t.rhob : 0.0)) / cap;
      EXPECT_NEAR(b.conc[0], c, 1e-14);
      // A sorbed phase without exchange still decays; an absent immobile domain stays.
      if (t.stype == 4 && t.rhob > 0.0 && t.rtype == 1) x /= 1.0 + l2 * dt;
      EXPECT_NEAR(b.sorbed[0], x, 1e-14);
    }
    // The decayed mass is booked, the sorbed one included, and the sorbed decay leaves
    // the sorbed storage.
    const double v = b.volume();
    const double sorbed_decay = t.stype == 4 ? t.rhob * v * (t.x0 - x) : 0.0;
    EXPECT_NEAR(-(b.net(9) + b.net(10)), cap * v * (c0 - c) + sorbed_decay, 1e-12 * v);
    EXPECT_NEAR(b.net(120), sorbed_decay, 1e-12 * v);
  }
}

}  // namespace
