// Dispersion coefficients, matrix terms and budget: hand-computed tensors, moment growth
// of a pulse against the analytical rate, a second solution method and mass balance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fortran_format.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/packages/dsp5/dsp5.h"

namespace {

constexpr int kListing = 16;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A grid with its flow field and dispersion inputs, uniform unless a test changes it,
// the coefficient arrays and a listing file.
struct Model {
  int nc, nr, nl, nm;
  std::size_t G;
  std::vector<double> delr, delc, b, theta, qx, qy, qz, al, rh, rv, dm;
  std::vector<std::int32_t> cb;
  std::vector<double> xx, xy, xz, yx, yy, yz, zx, zy, zz;
  korva::testing::TempDir dir;
  korva::UnitTable units;
  double limit = 0.0;

  Model(int columns, int rows, int layers, int mobile = 1)
      : nc(columns),
        nr(rows),
        nl(layers),
        nm(mobile),
        G(static_cast<std::size_t>(columns) * rows * layers) {
    delr.assign(nc, 1.0);
    delc.assign(nr, 1.0);
    for (auto* v : {&b, &theta, &qx, &qy, &qz, &al}) v->assign(G, 0.0);
    std::fill(b.begin(), b.end(), 1.0);
    std::fill(theta.begin(), theta.end(), 0.25);
    rh.assign(nl, 0.1);
    rv.assign(nl, 0.01);
    dm.assign(G * nm, 0.0);
    cb.assign(G, 1);
    for (auto* v : {&xx, &yy, &zz}) v->assign(G * nm, 0.0);
    for (auto* v : {&xy, &xz, &yx, &yz, &zx, &zy}) v->assign(G, 0.0);
    units.open(kListing, dir.file("run.lst"), korva::FileForm::Formatted,
               korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }
  std::size_t at(int j, int i, int k) const {
    return static_cast<std::size_t>(j) +
           static_cast<std::size_t>(nc) * (i + static_cast<std::size_t>(nr) * k);
  }
  quorax::Dsp5Tensor tensor() { return {xx, xy, xz, yx, yy, yz, zx, zy, zz}; }
  void coefficients(int print_code = 0) {
    quorax::DSP5_COEFFICIENTS(units, kListing, 1, 1, nc, nr, nl, nm, cb, theta, delr, delc, b, qx,
                              qy, qz, al, rh, rv, dm, print_code, tensor(), limit);
  }
  std::string listing() {
    units.get(kListing).flush();
    return korva::testing::read_file(dir.file("run.lst"));
  }
  double volume(std::size_t n) const {
    const std::size_t j = n % nc, i = (n / nc) % nr;
    return delr[j] * delc[i] * b[n];
  }
};

std::array<std::int32_t, 19> stencil_offsets(int nc, int nr) {
  const std::int32_t NC = nc, NRC = nc * nr;
  return {0,         -NRC,     NRC,      -NC,      NC,       -1,      1,
          -NC - NRC, -NRC - 1, -NRC + 1, NC - NRC, NRC - NC, NRC - 1, NRC + 1,
          NRC + NC,  -NC - 1,  -NC + 1,  NC - 1,   NC + 1};
}

// Gaussian elimination with partial pivoting on a dense matrix whose entries lie within
// `band` of the diagonal (row swaps stay within the band, fill-in within twice of it).
class DenseLu {
 public:
  DenseLu(std::vector<double> a, std::size_t n, std::size_t band)
      : n_(n), band_(band), a_(std::move(a)), pivot_(n) {
    for (std::size_t k = 0; k < n_; ++k) {
      const std::size_t last = std::min(n_ - 1, k + band_);
      std::size_t p = k;
      for (std::size_t r = k + 1; r <= last; ++r)
        if (std::abs(a_[r * n_ + k]) > std::abs(a_[p * n_ + k])) p = r;
      pivot_[k] = p;
      if (p != k)
        for (std::size_t c = 0; c < n_; ++c) std::swap(a_[k * n_ + c], a_[p * n_ + c]);
      const std::size_t right = std::min(n_ - 1, k + 2 * band_);
      for (std::size_t r = k + 1; r <= last; ++r) {
        const double f = a_[r * n_ + k] / a_[k * n_ + k];
        a_[r * n_ + k] = f;
        if (f != 0.0)
          for (std::size_t c = k + 1; c <= right; ++c) a_[r * n_ + c] -= f * a_[k * n_ + c];
      }
    }
  }
  std::vector<double> solve(std::vector<double> x) const {
    for (std::size_t k = 0; k < n_; ++k) {
      std::swap(x[k], x[pivot_[k]]);
      for (std::size_t r = k + 1; r <= std::min(n_ - 1, k + band_); ++r)
        x[r] -= a_[r * n_ + k] * x[k];
    }
    for (std::size_t k = n_; k-- > 0;) {
      double s = x[k];
      for (std::size_t c = k + 1; c <= std::min(n_ - 1, k + 2 * band_); ++c)
        s -= a_[k * n_ + c] * x[c];
      x[k] = s / a_[k * n_ + k];
    }
    return x;
  }

 private:
  std::size_t n_, band_;
  std::vector<double> a_;
  std::vector<std::size_t> pivot_;
};

// The implicit system of one component over one step as the framework opens it (the
// storage term, R = 1) plus the dispersion terms.
struct System {
  std::vector<double> matrix, rhs;
};
System assemble(Model& m, const std::vector<double>& c_old, const std::vector<double>& iterate,
                double dt, int cross, bool rebuild = true, std::vector<double> matrix = {}) {
  const std::size_t width = cross > 0 ? 19 : 7;
  System s{matrix.empty() ? std::vector<double>(width * m.G, 0.0) : std::move(matrix),
           std::vector<double>(m.G, 0.0)};
  for (std::size_t n = 0; n < m.G; ++n) {
    const double storage = m.theta[n] * m.volume(n) / dt;
    if (rebuild) s.matrix[n] = m.cb[n] > 0 ? -storage : -1.0;
    s.rhs[n] = m.cb[n] > 0 ? -storage * c_old[n] : -c_old[n];
  }
  const auto offsets = stencil_offsets(m.nc, m.nr);
  quorax::DSP5_FORMULATE(m.nc, m.nr, m.nl, 1, m.cb, m.delr, m.delc, m.b, iterate, m.tensor(),
                         offsets, rebuild, cross, s.matrix, s.rhs);
  return s;
}

DenseLu factor(const Model& m, const std::vector<double>& matrix) {
  const auto offsets = stencil_offsets(m.nc, m.nr);
  const std::size_t width = matrix.size() / m.G;
  std::vector<double> dense(m.G * m.G, 0.0);
  std::size_t band = 0;
  for (std::size_t p = 0; p < width; ++p)
    for (std::size_t n = 0; n < m.G; ++n) {
      const double a = matrix[p * m.G + n];
      if (a == 0.0) continue;
      const long long o = static_cast<long long>(n) + offsets[p];
      if (o < 0 || o >= static_cast<long long>(m.G))
        throw std::logic_error("matrix coefficient outside the grid");
      dense[n * m.G + static_cast<std::size_t>(o)] += a;
      band = std::max<std::size_t>(band, static_cast<std::size_t>(std::abs(offsets[p])));
    }
  return DenseLu(std::move(dense), m.G, band);
}

// One implicit step. With the cross terms on the right-hand side, outer iterations are
// repeated until the iterate stops changing.
std::vector<double> implicit_step(Model& m, const std::vector<double>& c_old, double dt, int cross,
                                  int* iterations = nullptr) {
  std::vector<double> c = c_old;
  const System first = assemble(m, c_old, c, dt, cross);
  const DenseLu lu = factor(m, first.matrix);
  std::vector<double> next = lu.solve(first.rhs);
  int it = 1;
  for (; cross < 1 && it < 500; ++it) {
    double change = 0.0;
    for (std::size_t n = 0; n < m.G; ++n) change = std::max(change, std::abs(next[n] - c[n]));
    if (change < 1e-15) break;
    c = next;
    next = lu.solve(assemble(m, c_old, c, dt, cross).rhs);
  }
  if (iterations) *iterations = it;
  return next;
}

// ---------------------------------------------------------------- coefficients

TEST(Dsp5Coefficients, UniformFlowGivesTheTensorAndItsFaceConductances) {
  // v = (0.03, 0.04, 0.12), |v| = 0.13; aL = 10, aTH = 1, aTV = 0.1; theta Dm = 2.5e-4.
  Model m(3, 3, 3);
  std::fill(m.delr.begin(), m.delr.end(), 2.0);
  std::fill(m.delc.begin(), m.delc.end(), 3.0);
  std::fill(m.b.begin(), m.b.end(), 4.0);
  std::fill(m.qx.begin(), m.qx.end(), 0.03);
  std::fill(m.qy.begin(), m.qy.end(), 0.04);
  std::fill(m.qz.begin(), m.qz.end(), 0.12);
  std::fill(m.al.begin(), m.al.end(), 10.0);
  std::fill(m.dm.begin(), m.dm.end(), 1e-3);
  m.coefficients();

  const double T = 2.5e-4;
  const double Dxx = (10 * 0.0009 + 1 * 0.0016 + 0.1 * 0.0144) / 0.13 + T;
  const double Dyy = (10 * 0.0016 + 1 * 0.0009 + 0.1 * 0.0144) / 0.13 + T;
  const double Dzz = (10 * 0.0144 + 0.1 * 0.0009 + 0.1 * 0.0016) / 0.13 + T;
  const double Dxy = 9 * 0.03 * 0.04 / 0.13, Dxz = 9.9 * 0.03 * 0.12 / 0.13;
  const double Dyz = 9.9 * 0.04 * 0.12 / 0.13;
  struct Case {
    const char* name;
    const std::vector<double>& array;
    double apparent, area_over_distance;
  };
  // Faces: x 3 x 4 over 2; y 2 x 4 over 3; z 2 x 3 over 4; cross terms over the distance
  // between the two transverse neighbours (twice the cell width).
  const Case cases[] = {
      {"Dxx", m.xx, Dxx, 12.0 / 2}, {"Dxy", m.xy, Dxy, 12.0 / 6}, {"Dxz", m.xz, Dxz, 12.0 / 8},
      {"Dyx", m.yx, Dxy, 8.0 / 4},  {"Dyy", m.yy, Dyy, 8.0 / 3},  {"Dyz", m.yz, Dyz, 8.0 / 8},
      {"Dzx", m.zx, Dxz, 6.0 / 4},  {"Dzy", m.zy, Dyz, 6.0 / 6},  {"Dzz", m.zz, Dzz, 6.0 / 4}};
  for (const Case& c : cases)
    EXPECT_NEAR(c.array[m.at(1, 1, 1)], c.apparent * c.area_over_distance,
                1e-13 * c.apparent * c.area_over_distance)
        << c.name;

  // Every cell below the last column, row and layer has the same, smallest step; the
  // first of them is reported.
  const double limit = 0.5 * 0.25 / (Dxx / 4 + Dyy / 9 + Dzz / 16);
  EXPECT_NEAR(m.limit, limit, 1e-13 * limit);
  const std::string text = m.listing();
  EXPECT_NE(
      text.find("\n MAXIMUM STEPSIZE WHICH MEETS STABILITY CRITERION OF THE DISPERSION "
                "TERM\n =" +
                korva::fmt_g(limit, 11, 4) + "(WHEN MIN. R.F.=1)  AT K=   1, I=   1, J=   1\n"),
      std::string::npos)
      << text;
}

TEST(Dsp5Coefficients, SharedCrossTermsAreConvertedOnceForAnyComponentCountAndCall) {
  auto flow = [](Model& m) {
    for (int j = 0; j < m.nc; ++j) m.delr[j] = 1.0 + j;
    for (int i = 0; i < m.nr; ++i) m.delc[i] = 2.0 + i;
    for (std::size_t n = 0; n < m.G; ++n) {
      m.b[n] = 3.0 + 0.1 * static_cast<double>(n);
      m.qx[n] = 0.1;
      m.qy[n] = -0.05;
      m.qz[n] = 0.02;
      m.al[n] = 2.0;
    }
    std::fill(m.dm.begin(), m.dm.end(), 1e-3);
  };
  Model one(3, 3, 3, 1), two(3, 3, 3, 2);
  flow(one);
  flow(two);
  one.coefficients();
  two.coefficients();
  two.coefficients();  // the next flow step of the same field
  EXPECT_EQ(two.xy, one.xy);
  EXPECT_EQ(two.xz, one.xz);
  EXPECT_EQ(two.yz, one.yz);
  EXPECT_EQ(two.zx, one.zx);
  for (std::size_t n = 0; n < one.G; ++n) {
    EXPECT_EQ(two.xx[n], one.xx[n]);
    EXPECT_EQ(two.xx[one.G + n], one.xx[n]);
    EXPECT_EQ(two.zz[one.G + n], one.zz[n]);
  }
  EXPECT_EQ(two.limit, one.limit);
}

TEST(Dsp5Coefficients, FaceValuesAreWeightedByTheNeighbouringCellSizes) {
  // Columns of widths 10 and 30: the first cell weighs 0.75 at the face between them.
  Model x(2, 1, 1);
  x.delr = {10.0, 30.0};
  x.delc = {20.0};
  x.b = {4.0, 8.0};
  x.al = {1.0, 5.0};
  x.theta = {0.2, 0.4};
  x.dm = {1.0, 2.0};
  x.qx = {0.1, 0.0};
  x.coefficients();
  // aL = 2, theta Dm = 0.25 x 1.25; area 5 x 20 over a distance of 20.
  EXPECT_DOUBLE_EQ(x.xx[0], (2.0 * 0.1 + 0.3125) * 5.0);

  // Layers of thickness 2 and 6 under horizontal flow: the vertical transverse
  // dispersivity is each cell's own AL x RV, weighted 0.75 / 0.25.
  Model z(2, 1, 2);
  z.b = {2.0, 2.0, 6.0, 6.0};
  z.al = {1.0, 1.0, 3.0, 3.0};
  z.rv = {0.1, 0.5};
  std::fill(z.qx.begin(), z.qx.end(), 0.2);
  z.coefficients();
  EXPECT_DOUBLE_EQ(z.zz[0], 0.45 * 0.2 / 4.0);
}

TEST(Dsp5Coefficients, FacesOfAnInactiveCellCarryNothing) {
  Model m(3, 3, 1);
  std::fill(m.qx.begin(), m.qx.end(), 0.1);
  std::fill(m.qy.begin(), m.qy.end(), 0.1);
  std::fill(m.al.begin(), m.al.end(), 1.0);
  m.cb[m.at(1, 1, 0)] = 0;
  m.coefficients();
  // 0 marks a face that must be zero, 1 one that carries dispersion; rows i = 0..2.
  struct Case {
    const char* name;
    const std::vector<double>& array;
    int expect[3][3];
  };
  const Case cases[] = {{"Dxx", m.xx, {{1, 1, 1}, {0, 0, 1}, {1, 1, 1}}},
                        {"Dyy", m.yy, {{1, 0, 1}, {1, 0, 1}, {1, 1, 1}}},
                        {"Dxy", m.xy, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
                        {"Dyx", m.yx, {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}}};
  for (const Case& c : cases)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_EQ(c.array[m.at(j, i, 0)] != 0.0, c.expect[i][j] == 1)
            << c.name << " at column " << j << ", row " << i;
}

TEST(Dsp5Coefficients, NoFlowAndNoDiffusionLeaveTheStepUnlimited) {
  Model m(2, 2, 1);
  m.coefficients();
  EXPECT_EQ(m.limit, 1e30);
  EXPECT_NE(m.listing().find(" = 0.1000E+31(WHEN MIN. R.F.=1)  AT K=   0, I=   0, J=   0\n"),
            std::string::npos);

  Model none(2, 2, 1, 0);  // no mobile component
  none.coefficients();
  EXPECT_EQ(none.limit, 1e30);
}

TEST(Dsp5Coefficients, AFaceWithoutAreaCarriesNothing) {
  // Cells of no saturated thickness: the apparent coefficient 0.25 must not be left in
  // place of a conductance.
  Model m(2, 2, 1);
  std::fill(m.dm.begin(), m.dm.end(), 1.0);
  m.b = {0.0, 0.0, 1.0, 1.0};
  m.coefficients();
  EXPECT_EQ(m.xx[0], 0.0);
  EXPECT_EQ(m.xx[2], 0.25);
  EXPECT_EQ(m.yy[0], 0.25 * 0.5);  // half the row face's thickness
}

TEST(Dsp5Coefficients, ALineOfColumnsWritesOnlyItsOwnFaces) {
  Model m(5, 1, 1);
  std::fill(m.qx.begin(), m.qx.end(), 0.2);
  std::fill(m.al.begin(), m.al.end(), 1.0);
  for (auto* v : {&m.xy, &m.xz, &m.yx, &m.yy, &m.yz, &m.zx, &m.zy, &m.zz})
    std::fill(v->begin(), v->end(), -7.0);
  m.coefficients();
  EXPECT_DOUBLE_EQ(m.xx[0], 0.2);  // aL |v| over a unit face
  for (auto* v : {&m.xy, &m.xz, &m.yx, &m.yy, &m.yz, &m.zx, &m.zy, &m.zz})
    EXPECT_TRUE(std::all_of(v->begin(), v->end(), [](double d) { return d == -7.0; }));
}

TEST(Dsp5Coefficients, PrintsEachComponentWithTheSharedCrossTermsOnce) {
  Model m(2, 2, 2, 2);
  std::fill(m.dm.begin(), m.dm.end(), 1e-3);
  m.coefficients(1);
  const std::string text = m.listing();
  EXPECT_EQ(count(text,
                  "PRINTED DISPERSION COEFFICIENTS ARE APPARENT Dij CALCULATED USING "
                  "DARCY FLUX RATHER THAN SEEPAGE VELOCITY"),
            2u);
  for (const char* label : {"Dxx^ Comp. # 001", "Dxx^ Comp. # 002", "Dzz^ Comp. # 002",
                            "Dxy^ Comp. ALL", "Dzy^ Comp. ALL"})
    EXPECT_EQ(count(text, label), 2u) << label;  // once per layer
  EXPECT_LT(text.rfind("Dzy^ Comp. ALL"), text.find("Dxx^ Comp. # 002"));
}

// ---------------------------------------------------------------- matrix terms

double moment(const Model& m, const std::vector<double>& c, int px, int py, double xc, double yc) {
  double s = 0.0;
  for (int i = 0; i < m.nr; ++i)
    for (int j = 0; j < m.nc; ++j)
      s += std::pow(j - xc, px) * std::pow(i - yc, py) * c[m.at(j, i, 0)];
  return s;
}

TEST(Dsp5Matrix, SecondMomentOfAPulseGrowsByTwiceDtTimesDWithoutFlow) {
  // 201 unit columns; the dispersivity must not act without flow.
  Model m(201, 1, 1);
  std::fill(m.dm.begin(), m.dm.end(), 0.8);
  std::fill(m.al.begin(), m.al.end(), 5.0);
  m.coefficients();
  std::vector<double> c(m.G, 0.0);
  c[100] = 1.0;
  const double dt = 0.5, mass = 1.0;
  double previous = 0.0;
  for (int step = 0; step < 8; ++step) {
    c = implicit_step(m, c, dt, 0);
    EXPECT_NEAR(moment(m, c, 0, 0, 100, 0), mass, 1e-12);
    const double second = moment(m, c, 2, 0, 100, 0);
    EXPECT_NEAR(second - previous, 2 * 0.8 * dt, 1e-10) << "step " << step;
    previous = second;
  }
}

struct DiagonalFlow {
  Model m{41, 41, 1};
  double Dxx = 0.0, Dxy = 0.0;  // true (seepage) coefficients
  DiagonalFlow() {
    const double q = 0.1, aL = 1.0, aT = 0.1, theta = 0.25;
    std::fill(m.qx.begin(), m.qx.end(), q);
    std::fill(m.qy.begin(), m.qy.end(), q);
    std::fill(m.al.begin(), m.al.end(), aL);
    std::fill(m.dm.begin(), m.dm.end(), 0.01);
    std::fill(m.theta.begin(), m.theta.end(), theta);
    m.coefficients();
    const double V = std::sqrt(2.0) * q;
    Dxx = ((aL + aT) * q * q / V + theta * 0.01) / theta;
    Dxy = (aL - aT) * q * q / V / theta;
  }
};

TEST(Dsp5Matrix, MixedMomentGrowsAsTheTensorPredictsUnderDiagonalFlow) {
  DiagonalFlow f;
  std::vector<double> c(f.m.G, 0.0);
  c[f.m.at(20, 20, 0)] = 1.0;
  const double dt = 0.5;
  c = implicit_step(f.m, c, dt, 1);
  EXPECT_NEAR(moment(f.m, c, 0, 0, 20, 20), 1.0, 1e-12);
  EXPECT_NEAR(moment(f.m, c, 1, 1, 20, 20), 2 * f.Dxy * dt, 1e-9);
  EXPECT_NEAR(moment(f.m, c, 2, 0, 20, 20), 2 * f.Dxx * dt, 1e-9);
  EXPECT_NEAR(moment(f.m, c, 0, 2, 20, 20), 2 * f.Dxx * dt, 1e-9);
  EXPECT_GT(f.Dxy, 0.5 * f.Dxx);  // the cross terms matter here
}

TEST(Dsp5Matrix, CrossTermsOnTheRightHandSideConvergeToTheImplicitSolution) {
  DiagonalFlow f;
  std::vector<double> c(f.m.G, 0.0);
  c[f.m.at(20, 20, 0)] = 1.0;
  int iterations = 0;
  const std::vector<double> lagged = implicit_step(f.m, c, 0.5, 0, &iterations);
  const std::vector<double> implicit = implicit_step(f.m, c, 0.5, 1);
  EXPECT_GT(iterations, 2);  // the cross terms lag one outer iteration behind
  EXPECT_LT(iterations, 500);
  for (std::size_t n = 0; n < f.m.G; ++n) ASSERT_NEAR(lagged[n], implicit[n], 1e-13) << n;
}

TEST(Dsp5Matrix, FixedNeighboursGoToTheRightHandSide) {
  // Constant concentration 5, then two active cells; unit faces of conductance 0.25 / 1.
  Model m(3, 1, 1);
  std::fill(m.dm.begin(), m.dm.end(), 1.0);
  m.cb = {-1, 1, 1};
  m.coefficients();
  const double d = m.xx[0];
  ASSERT_DOUBLE_EQ(d, 0.25);
  const std::vector<double> conc{5.0, 1.0, 2.0};
  const auto offsets = stencil_offsets(3, 1);
  std::vector<double> matrix(7 * 3, 0.0), rhs(3, 0.0);
  quorax::DSP5_FORMULATE(3, 1, 1, 1, m.cb, m.delr, m.delc, m.b, conc, m.tensor(), offsets, true, 0,
                         matrix, rhs);
  EXPECT_EQ(rhs, (std::vector<double>{0.0, -d * 5.0, 0.0}));
  // Node 2: diagonal -(2 d), no coefficient towards the fixed cell, d towards node 3.
  EXPECT_EQ(matrix[0 * 3 + 1], -2 * d);
  EXPECT_EQ(matrix[5 * 3 + 1], 0.0);
  EXPECT_EQ(matrix[6 * 3 + 1], d);
  for (int p = 0; p < 7; ++p) EXPECT_EQ(matrix[p * 3 + 0], 0.0) << "fixed cell, position " << p;

  // Without a rebuild the matrix stays as it is and only the right-hand side is added.
  std::vector<double> kept(7 * 3, 9.0), rhs2(3, 0.0);
  quorax::DSP5_FORMULATE(3, 1, 1, 1, m.cb, m.delr, m.delc, m.b, conc, m.tensor(), offsets, false, 0,
                         kept, rhs2);
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](double a) { return a == 9.0; }));
  EXPECT_EQ(rhs2, rhs);
}

// Between rebuilds the kept right-hand-side terms are replayed: the same sums as a full
// formulation to the last bit, with fixed neighbours and, unless they are implicit, the
// cross terms of a diagonal flow; a changed boundary or component is formulated afresh.
TEST(Dsp5Matrix, KeptRightHandSideTermsGiveTheFullFormulationsBits) {
  for (const int cross : {0, 1}) {
    SCOPED_TRACE("cross terms " + std::to_string(cross));
    Model m(9, 4, 3);  // rows long enough for nodes kept four at a time
    for (std::size_t n = 0; n < m.G; ++n) {
      m.qx[n] = 0.3;
      m.qy[n] = 0.2;
      m.qz[n] = 0.05;
      m.al[n] = 0.5 + 0.1 * static_cast<double>(n % 4);
      if (n % 9 == 2) m.cb[n] = -1;
    }
    m.coefficients();
    const auto offsets = stencil_offsets(m.nc, m.nr);
    const std::size_t width = cross > 0 ? 19 : 7;
    auto conc = [&](double t) {
      std::vector<double> c(m.G);
      for (std::size_t n = 0; n < m.G; ++n) c[n] = std::sin(0.37 * static_cast<double>(n) + t);
      return c;
    };
    auto formulate = [&](int icomp, bool rebuild, const std::vector<double>& c,
                         quorax::Dsp5RhsTerms* kept) {
      std::vector<double> matrix(width * m.G, 0.0), rhs(m.G, 0.25);
      quorax::DSP5_FORMULATE(m.nc, m.nr, m.nl, icomp, m.cb, m.delr, m.delc, m.b, c, m.tensor(),
                             offsets, rebuild, cross, matrix, rhs, kept);
      return rhs;
    };
    quorax::Dsp5RhsTerms kept;
    formulate(1, true, conc(0.0), &kept);
    ASSERT_TRUE(kept.valid);
    ASSERT_FALSE(kept.empty());
    for (const double t : {1.0, 2.0}) {
      const std::vector<double> c = conc(t);
      const std::vector<double> replayed = formulate(1, false, c, &kept);
      const std::vector<double> full = formulate(1, false, c, nullptr);
      for (std::size_t n = 0; n < m.G; ++n)
        ASSERT_EQ(std::memcmp(&replayed[n], &full[n], sizeof(double)), 0) << "node " << n;
    }
    // A cell becomes fixed: its neighbours' terms change, and so do the kept ones (the
    // fixed cell keeps none of its own any more).
    m.cb[m.at(2, 2, 1)] = -1;
    const std::vector<double> c = conc(3.0);
    EXPECT_EQ(formulate(1, false, c, &kept), formulate(1, false, c, nullptr));
    const std::vector<double> c4 = conc(4.0);
    const std::vector<double> replayed = formulate(1, false, c4, &kept);
    const std::vector<double> full = formulate(1, false, c4, nullptr);
    for (std::size_t n = 0; n < m.G; ++n)
      ASSERT_EQ(std::memcmp(&replayed[n], &full[n], sizeof(double)), 0) << "node " << n;
  }
}

TEST(Dsp5Matrix, OuterFaceCrossTermKeepsItsNearHalfInTheMatrixAndAllOfItInTheBudget) {
  // Two columns, three rows; only the outer column face of cell (2, 2) has a cross term.
  Model m(2, 3, 1);
  const std::size_t n = m.at(1, 1, 0);
  m.xy[n] = 0.4;
  std::vector<double> conc(m.G, 0.0);
  conc[m.at(1, 0, 0)] = 1.0;
  conc[m.at(1, 2, 0)] = 3.0;
  const auto offsets = stencil_offsets(2, 3);
  std::vector<double> matrix(19 * m.G, 0.0), rhs(m.G, 0.0);
  quorax::DSP5_FORMULATE(2, 3, 1, 1, m.cb, m.delr, m.delc, m.b, conc, m.tensor(), offsets, true, 1,
                         matrix, rhs);
  for (std::size_t p = 0; p < 19; ++p)
    for (std::size_t c = 0; c < m.G; ++c) {
      const double expected = c != n ? 0.0 : p == 4 ? 0.2 : p == 3 ? -0.2 : 0.0;
      EXPECT_EQ(matrix[p * m.G + c], expected) << "position " << p + 1 << ", node " << c;
    }
  EXPECT_TRUE(std::all_of(rhs.begin(), rhs.end(), [](double r) { return r == 0.0; }));

  m.cb[n] = -1;
  std::vector<double> budget(244, 0.0), work(m.G);
  quorax::DSP5_BUDGET(2, 3, 1, 1, m.cb, m.delr, m.delc, m.b, conc, m.tensor(), 2.0, work, budget);
  EXPECT_DOUBLE_EQ(budget[122 + 5], -0.4 * (3.0 - 1.0) * 2.0);
  EXPECT_EQ(budget[5], 0.0);
}

// ---------------------------------------------------------------- budget

std::array<double, 2> term6(Model& m, const std::vector<double>& c, double dt) {
  std::vector<double> budget(244, 0.0), work(m.G, 0.0);
  quorax::DSP5_BUDGET(m.nc, m.nr, m.nl, 1, m.cb, m.delr, m.delc, m.b, c, m.tensor(), dt, work,
                      budget);
  for (std::size_t e = 0; e < budget.size(); ++e) {
    if (e != 5 && e != 122 + 5) {
      EXPECT_EQ(budget[e], 0.0) << "entry " << e;
    }
  }
  return {budget[5], budget[122 + 5]};
}

double storage_change(const Model& m, const std::vector<double>& before,
                      const std::vector<double>& after) {
  double s = 0.0;
  for (std::size_t n = 0; n < m.G; ++n)
    if (m.cb[n] > 0) s += m.theta[n] * m.volume(n) * (after[n] - before[n]);
  return s;
}

TEST(Dsp5Budget, InflowThroughAFixedLayerEqualsStorageChangeOfAClosedColumn) {
  Model m(1, 1, 10);
  for (int k = 0; k < 10; ++k) m.b[k] = 1.0 + 0.3 * k;
  std::fill(m.dm.begin(), m.dm.end(), 0.05);
  m.cb[0] = -1;
  m.coefficients();
  std::vector<double> c(m.G, 0.0);
  c[0] = 2.0;
  double booked = 0.0, stored = 0.0;
  for (int step = 0; step < 5; ++step) {
    const std::vector<double> next = implicit_step(m, c, 3.0, 0);
    const auto [in, out] = term6(m, next, 3.0);
    EXPECT_GT(in, 0.0);
    EXPECT_EQ(out, 0.0);
    booked += in + out;
    stored += storage_change(m, c, next);
    c = next;
  }
  EXPECT_NEAR(booked, stored, 1e-12 * stored);
  EXPECT_GT(stored, 0.0);
}

TEST(Dsp5Budget, TwoDimensionalCrossTermsConserveMassAroundAnInactiveCell) {
  Model m(12, 10, 1);
  for (int j = 0; j < 12; ++j) m.delr[j] = 1.0 + 0.1 * j;
  for (int i = 0; i < 10; ++i) m.delc[i] = 2.0 - 0.1 * i;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 12; ++j) {
      const std::size_t n = m.at(j, i, 0);
      m.b[n] = 1.0 + 0.05 * (i + j);
      m.qx[n] = j < 11 ? 0.1 : 0.0;  // no flow across the outer faces
      m.qy[n] = i < 9 ? 0.06 : 0.0;
      m.al[n] = 2.0;
      if (j == 0) m.cb[n] = -1;
    }
  std::fill(m.dm.begin(), m.dm.end(), 1e-3);
  m.cb[m.at(5, 4, 0)] = 0;
  m.coefficients();
  std::vector<double> c(m.G, 0.0);
  for (int i = 0; i < 10; ++i) c[m.at(0, i, 0)] = 1.0 + 0.1 * i;
  c[m.at(5, 4, 0)] = 1e3;  // an inactive cell's value must not leak
  for (int step = 0; step < 3; ++step) {
    const std::vector<double> next = implicit_step(m, c, 2.0, 1);
    const auto [in, out] = term6(m, next, 2.0);
    const double stored = storage_change(m, c, next);
    EXPECT_NEAR(in + out, stored, 1e-11 * std::abs(stored)) << "step " << step;
    EXPECT_EQ(next[m.at(5, 4, 0)], 1e3);
    c = next;
  }
}

TEST(Dsp5Budget, FixedCellsBookOnlyWhatTheyExchange) {
  // Fixed 2 | fixed 1 | inactive: the pair books the flux between them once in, once out.
  Model m(3, 1, 1);
  std::fill(m.dm.begin(), m.dm.end(), 4.0);
  m.cb = {-1, -1, 0};
  m.coefficients();
  const double d = m.xx[0];
  const auto [in, out] = term6(m, {2.0, 1.0, 50.0}, 0.5);
  EXPECT_DOUBLE_EQ(in, d * 0.5);
  EXPECT_DOUBLE_EQ(out, -d * 0.5);

  // Uniform fixed cells exchange nothing: F = 0 books 0.
  const auto [in0, out0] = term6(m, {3.0, 3.0, 50.0}, 0.5);
  EXPECT_EQ(in0, 0.0);
  EXPECT_EQ(out0, 0.0);
}

}  // namespace
