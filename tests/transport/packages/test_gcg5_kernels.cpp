// The fast forms of the solver's kernels against the plain forms they replace, to the last
// bit: products over a masked matrix against products that test every neighbour, and the
// sweeps (lines interleaved, copy and scaling folded, transposes gathered) against
// separate copy, sweep, scale and sweep passes written out here. Couplings across the
// grid's edges, which no formulation makes, are given too: the fast sweeps must notice
// them and still agree.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transport/packages/gcg5/gcg5.h"

namespace {

constexpr int kStep[19][3] = {{0, 0, 0},   {-1, 0, 0}, {1, 0, 0},   {0, -1, 0},  {0, 1, 0},
                              {0, 0, -1},  {0, 0, 1},  {-1, -1, 0}, {-1, 0, -1}, {-1, 0, 1},
                              {-1, 1, 0},  {1, -1, 0}, {1, 0, -1},  {1, 0, 1},   {1, 1, 0},
                              {0, -1, -1}, {0, -1, 1}, {0, 1, -1},  {0, 1, 1}};
constexpr int kLower[9] = {1, 3, 5, 7, 8, 9, 10, 15, 16};
constexpr int kUpper[9] = {2, 4, 6, 11, 12, 13, 14, 17, 18};

struct Case {
  const char* name;
  int nc, nr, nl, cross, type;
  double omega;
  bool across_edges;  // couplings to cells that wrap around a grid edge
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// A deterministic value in [-1, 1).
double noise(long a, long b) {
  const unsigned long h = (static_cast<unsigned long>(a) * 2654435761UL + b * 97UL + 7UL) % 2000UL;
  return static_cast<double>(h) / 1000.0 - 1.0;
}

struct Fixture {
  long N;
  int W, half;
  std::array<std::int32_t, 19> off{};
  std::vector<double> M, x;
  std::vector<std::int32_t> ib;

  explicit Fixture(const Case& c) {
    N = static_cast<long>(c.nc) * c.nr * c.nl;
    W = c.cross > 0 ? 19 : 7;
    half = c.cross > 0 ? 9 : 3;
    for (int p = 0; p < 19; ++p) off[p] = (kStep[p][0] * c.nr + kStep[p][1]) * c.nc + kStep[p][2];
    M.assign(W * N, 0.0);
    x.assign(N, 0.0);
    ib.assign(N, 1);
    for (int k = 0; k < c.nl; ++k)
      for (int i = 0; i < c.nr; ++i)
        for (int j = 0; j < c.nc; ++j) {
          const long n = (static_cast<long>(k) * c.nr + i) * c.nc + j;
          M[n] = -(4.0 + noise(n, 0));
          x[n] = noise(n, 1);
          if (n % 7 == 3) ib[n] = 0;
          if (n % 11 == 5) x[n] = -0.0;
          for (int p = 1; p < W; ++p) {
            const int kk = k + kStep[p][0], ii = i + kStep[p][1], jj = j + kStep[p][2];
            const bool inside =
                kk >= 0 && kk < c.nl && ii >= 0 && ii < c.nr && jj >= 0 && jj < c.nc;
            const long m = n + off[p];
            if (inside || (c.across_edges && m >= 0 && m < N)) M[p * N + n] = 0.3 * noise(n, p + 2);
          }
        }
  }
};

// The passes as separate loops: copy, forward sweep, scaling, backward sweep.
std::vector<double> plain(const Fixture& f, const Case& c, bool transpose) {
  const long N = f.N;
  std::vector<double> y(f.x);
  const double* d = f.M.data();
  auto col = [&](int p) { return f.M.data() + p * N; };
  const double omega = c.type == 3 ? 1.0 : c.omega;
  auto scale = [&] {
    for (long i = 0; i < N; ++i)
      y[i] = c.type == 3 ? y[i] * d[i] : (2.0 - omega) / omega * y[i] * d[i];
  };
  if (!transpose) {
    for (long i = 0; i < N; ++i) {
      double s = y[i];
      for (int h = 0; h < f.half; ++h)
        if (i + f.off[kLower[h]] >= 0) s -= col(kLower[h])[i] * y[i + f.off[kLower[h]]];
      y[i] = omega * s / d[i];
    }
    scale();
    for (long i = N - 1; i >= 0; --i) {
      double s = y[i];
      for (int h = 0; h < f.half; ++h)
        if (i + f.off[kUpper[h]] < N) s -= col(kUpper[h])[i] * y[i + f.off[kUpper[h]]];
      y[i] = omega * s / d[i];
    }
  } else {
    for (long i = 0; i < N; ++i) {
      y[i] = omega * y[i] / d[i];
      for (int h = 0; h < f.half; ++h)
        if (i + f.off[kUpper[h]] < N) y[i + f.off[kUpper[h]]] -= col(kUpper[h])[i] * y[i];
    }
    scale();
    for (long i = N - 1; i >= 0; --i) {
      y[i] = omega * y[i] / d[i];
      for (int h = 0; h < f.half; ++h)
        if (i + f.off[kLower[h]] >= 0) y[i + f.off[kLower[h]]] -= col(kLower[h])[i] * y[i];
    }
  }
  return y;
}

// Bit patterns, so that another NaN counts as a difference; the staircase sweeps may
// leave a zero with the other sign (zero_sign_free), nothing else.
void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b,
                      const std::string& what, bool zero_sign_free = false) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (zero_sign_free && a[i] == 0.0 && b[i] == 0.0) continue;
    ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0)
        << what << " row " << i << ": " << a[i] << " against " << b[i];
  }
}

class Gcg5Kernels : public ::testing::TestWithParam<Case> {};

TEST_P(Gcg5Kernels, SweepsGiveThePlainPassesBits) {
  const Case& c = GetParam();
  const Fixture f(c);
  for (const bool transpose : {false, true}) {
    std::vector<double> y(f.N, 123.0);
    double omega = c.omega;
    if (transpose)
      quorax::GCG5_PRECONDITION_TRANSPOSE(static_cast<int>(f.N), c.type, omega, c.cross, f.off, f.M,
                                          f.x, y);
    else
      quorax::GCG5_PRECONDITION(static_cast<int>(f.N), c.type, omega, c.cross, f.off, f.M, f.x, y);
    expect_same_bits(y, plain(f, c, transpose), transpose ? "transposed sweeps" : "sweeps", true);
  }
}

// A right-hand side of negative zeros ahead of a front: the first rows of the staggered
// lines meet a partial sum of -0.0 beside a wrapped neighbour, which used to send the
// whole solve back to the plain passes. The staircase result keeps every value.
TEST(Gcg5KernelsZeros, NegativeZerosKeepEveryValue) {
  for (const Case c : {Case{"mic", 12, 6, 3, 0, 3, 1.0, false},
                       Case{"ssor", 12, 6, 3, 0, 2, 1.3, false}}) {
    Fixture f(c);
    for (long n = 0; n < f.N; ++n)
      if (n % c.nc < c.nc / 2) f.x[n] = -0.0;
    for (const bool transpose : {false, true}) {
      std::vector<double> y(f.N, 123.0);
      double omega = c.omega;
      if (transpose)
        quorax::GCG5_PRECONDITION_TRANSPOSE(static_cast<int>(f.N), c.type, omega, c.cross, f.off,
                                            f.M, f.x, y);
      else
        quorax::GCG5_PRECONDITION(static_cast<int>(f.N), c.type, omega, c.cross, f.off, f.M, f.x,
                                  y);
      expect_same_bits(y, plain(f, c, transpose), std::string(c.name) + (transpose ? " T" : ""),
                       true);
    }
  }
}

TEST_P(Gcg5Kernels, MaskedProductsGiveTheCheckedProductsBits) {
  const Case& c = GetParam();
  const Fixture f(c);
  std::vector<double> masked(f.M);
  quorax::GCG5_MASK_MATRIX(static_cast<int>(f.N), c.cross, f.off, f.ib, masked);
  const int n = static_cast<int>(f.N);
  std::vector<double> want(f.N), got(f.N, 7.0);
  quorax::GCG5_MATRIX_PRODUCT(n, c.cross, f.off, f.ib, f.M, f.x, want);
  quorax::GCG5_MASKED_PRODUCT(n, c.cross, f.off, masked, f.x, got);
  expect_same_bits(got, want, "product");
  quorax::GCG5_MATRIX_PRODUCT_TRANSPOSE(n, c.cross, f.off, f.ib, f.M, f.x, want);
  quorax::GCG5_MASKED_PRODUCT_TRANSPOSE(n, c.cross, f.off, masked, f.x, got);
  expect_same_bits(got, want, "transposed product");
}

// A matrix symmetric to the last bit is found so, and its product from the lower
// coefficients has the full product's bits; a single zero of the other sign, or any
// nonsymmetric or 19-point matrix, is not taken for symmetric.
TEST_P(Gcg5Kernels, SymmetricMatrixProductFromTheLowerCoefficientsGivesTheProductsBits) {
  const Case& c = GetParam();
  const Fixture f(c);
  const int n = static_cast<int>(f.N);
  std::vector<double> masked(f.M);
  quorax::GCG5_MASK_MATRIX(n, c.cross, f.off, f.ib, masked);
  if (c.cross > 0) {
    EXPECT_FALSE(quorax::GCG5_MASKED_SYMMETRIC(n, c.cross, f.off, masked));
    return;
  }
  const bool thin = c.nc == 1 || c.nr == 1;  // offsets shared by two positions
  if (!thin) EXPECT_FALSE(quorax::GCG5_MASKED_SYMMETRIC(n, c.cross, f.off, masked));
  constexpr int kPairs[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  for (const auto& pair : kPairs) {
    const long off = f.off[pair[1]];
    for (long i = 0; i < f.N; ++i)
      masked[pair[1] * f.N + i] = i + off < f.N ? masked[pair[0] * f.N + i + off] : 0.0;
  }
  const bool symmetric = quorax::GCG5_MASKED_SYMMETRIC(n, c.cross, f.off, masked);
  if (!thin) ASSERT_TRUE(symmetric);
  if (!symmetric) return;
  std::vector<double> want(f.N), got(f.N, 7.0);
  quorax::GCG5_MASKED_PRODUCT(n, c.cross, f.off, masked, f.x, want);
  quorax::GCG5_MASKED_PRODUCT_SYMMETRIC(n, f.off, masked, f.x, got);
  expect_same_bits(got, want, "product from the lower coefficients");
  double& a = masked[2 * f.N];  // row 0 towards the layer below
  a = a == 0.0 ? -a : std::nextafter(a, 2.0 * a);
  EXPECT_FALSE(quorax::GCG5_MASKED_SYMMETRIC(n, c.cross, f.off, masked));
}

INSTANTIATE_TEST_SUITE_P(
    Grids, Gcg5Kernels,
    ::testing::Values(Case{"Mic7", 7, 5, 4, 0, 3, 1.0, false},
                      Case{"Mic7AcrossEdges", 7, 5, 4, 0, 3, 1.0, true},
                      Case{"Mic7OddRows", 6, 5, 3, 0, 3, 1.0, false},
                      Case{"Mic7OddInterior", 7, 5, 3, 0, 3, 1.0, false},
                      Case{"Mic19OddInterior", 7, 5, 3, 1, 3, 1.0, false},
                      Case{"Ssor7Relaxed", 7, 5, 4, 0, 2, 1.4, false},
                      Case{"Ssor7RelaxedAcrossEdges", 5, 6, 3, 0, 2, 1.4, true},
                      Case{"Mic7OneColumn", 1, 6, 4, 0, 3, 1.0, false},
                      Case{"Mic7OneRow", 6, 1, 4, 0, 3, 1.0, false},
                      Case{"Mic7TwoByTwo", 2, 2, 3, 0, 3, 1.0, true},
                      Case{"Mic19", 6, 5, 4, 1, 3, 1.0, false},
                      Case{"Mic19AcrossEdges", 6, 5, 4, 1, 3, 1.0, true},
                      Case{"Mic19OneRow", 6, 1, 4, 1, 3, 1.0, true},
                      Case{"Ssor19OneColumnOneRow", 1, 1, 6, 1, 2, 1.2, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
