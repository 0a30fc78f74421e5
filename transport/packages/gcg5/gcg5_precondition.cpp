// Matrix products, the three preconditioners, their transposes and the MIC factor.
// The matrix is stored by stencil position with the node index fastest: position p of
// node i is A[p * NODES + i], position 0 the diagonal.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "transport/packages/gcg5/gcg5.h"

namespace quorax {

namespace {

// Positions (0-based) with a negative and a positive offset: the first three form the
// 7-point stencil, all nine the 19-point one.
constexpr std::array<int, 9> kLower = {1, 3, 5, 7, 8, 9, 10, 15, 16};
constexpr std::array<int, 9> kUpper = {2, 4, 6, 11, 12, 13, 14, 17, 18};

int stencil_width(int CROSS_TERMS) {
  return CROSS_TERMS > 0 ? 19 : 7;
}
int half_width(int CROSS_TERMS) {
  return CROSS_TERMS > 0 ? 9 : 3;
}

}  // namespace

void GCG5_MASK_MATRIX(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                      std::span<const std::int32_t> CELL_BOUNDARY, std::span<double> A) {
  const long n_nodes = NODES;
  const int width = stencil_width(CROSS_TERMS);
  const std::int32_t* ib = CELL_BOUNDARY.data();
  for (int p = 0; p < width; ++p) {
    const long off = offsets[p];
    double* a = A.data() + p * n_nodes;
    for (long i = 0; i < n_nodes; ++i) {
      const long n = i + off;
      if (n < 0 || n >= n_nodes || ib[n] == 0) a[i] = 0.0;
    }
  }
}

namespace {

// Rows [lo, hi) have every neighbour inside the arrays; the rows outside it test each.
struct Interior {
  long lo = 0, hi = 0;
};
Interior interior(long n_nodes, const long* off, int width) {
  Interior r{0, n_nodes};
  for (int p = 0; p < width; ++p) {
    r.lo = std::max(r.lo, -off[p]);
    r.hi = std::min(r.hi, n_nodes - off[p]);
  }
  r.hi = std::max(r.hi, r.lo);
  return r;
}

// Two doubles operated on at once: each lane is rounded as the same operation on one
// double would be.
typedef double Pair __attribute__((vector_size(16)));
inline Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_pair(double* p, Pair v) {
  std::memcpy(p, &v, sizeof v);
}

// The offsets and columns in the loop's own storage, which no store to the result can
// reach.
template <int W>
struct Local {
  long off[W];
  const double* col[W];
  Local(const long* o, const double* const* a) {
    for (int p = 0; p < W; ++p) {
      off[p] = o[p];
      col[p] = a[p];
    }
  }
};

// The rows of the interior two side by side: each lane makes its row's sum alone, in
// position order. Row i takes coefficient p of its own row and x at i + offset, or in the
// transpose the coefficient of row i - offset and x there.
template <int W, bool kTranspose>
void interior_rows(const Interior& in, const Local<W>& l, const double* x, double* y) {
  auto row = [&](int p, long i) { return kTranspose ? i - l.off[p] : i; };
  auto source = [&](int p, long i) { return kTranspose ? i - l.off[p] : i + l.off[p]; };
  long i = in.lo;
  for (; i + 1 < in.hi; i += 2) {
    Pair s = {0.0, 0.0};
#pragma GCC unroll 19
    for (int p = 0; p < W; ++p) s += load_pair(l.col[p] + row(p, i)) * load_pair(x + source(p, i));
    store_pair(y + i, s);
  }
  for (; i < in.hi; ++i) {
    double s = 0.0;
    for (int p = 0; p < W; ++p) s += l.col[p][row(p, i)] * x[source(p, i)];
    y[i] = s;
  }
}

// One pass over the rows; each sum builds up in position order from 0, as the checked
// product's does, and a masked term adds an exact zero.
template <int W>
void masked_product(long n_nodes, const long* off, const double* const* a, const double* x,
                    double* y, const double* const* interior_columns = nullptr) {
  const Interior in = interior(n_nodes, off, W);
  auto edge = [&](long i) {
    double s = 0.0;
    for (int p = 0; p < W; ++p) {
      const long n = i + off[p];
      if (n >= 0 && n < n_nodes) s += a[p][i] * x[n];
    }
    y[i] = s;
  };
  for (long i = 0; i < std::min(in.lo, n_nodes); ++i) edge(i);
  interior_rows<W, false>(in, Local<W>(off, interior_columns ? interior_columns : a), x, y);
  for (long i = std::max(in.hi, in.lo); i < n_nodes; ++i) edge(i);
}

// The transpose gathers row n from the rows that point at it, in position order.
template <int W>
void masked_product_transpose(long n_nodes, const long* off, const double* const* a,
                              const double* x, double* y) {
  long neg[W];
  for (int p = 0; p < W; ++p) neg[p] = -off[p];
  const Interior in = interior(n_nodes, neg, W);
  auto edge = [&](long n) {
    double s = 0.0;
    for (int p = 0; p < W; ++p) {
      const long i = n - off[p];
      if (i >= 0 && i < n_nodes) s += a[p][i] * x[i];
    }
    y[n] = s;
  };
  for (long n = 0; n < std::min(in.lo, n_nodes); ++n) edge(n);
  interior_rows<W, true>(in, Local<W>(off, a), x, y);
  for (long n = std::max(in.hi, in.lo); n < n_nodes; ++n) edge(n);
}

struct Columns {
  std::array<long, 19> off{};
  std::array<const double*, 19> col{};
};
Columns columns(int width, std::span<const std::int32_t> offsets, std::span<const double> A,
                long n_nodes) {
  Columns c;
  for (int p = 0; p < width; ++p) {
    c.off[p] = offsets[p];
    c.col[p] = A.data() + p * n_nodes;
  }
  return c;
}

}  // namespace

void GCG5_MASKED_PRODUCT(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                         std::span<const double> A, std::span<const double> x,
                         std::span<double> y) {
  const long n_nodes = NODES;
  const Columns c = columns(stencil_width(CROSS_TERMS), offsets, A, n_nodes);
  if (CROSS_TERMS > 0)
    masked_product<19>(n_nodes, c.off.data(), c.col.data(), x.data(), y.data());
  else
    masked_product<7>(n_nodes, c.off.data(), c.col.data(), x.data(), y.data());
}

bool GCG5_MASKED_SYMMETRIC(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                           std::span<const double> A) {
  if (CROSS_TERMS > 0) return false;
  const long n_nodes = NODES;
  for (int h = 0; h < 3; ++h) {
    const int lo = kLower[h], up = kUpper[h];
    const long off = offsets[up];
    if (offsets[lo] != -off || off <= 0) return false;
    const double* a_up = A.data() + up * n_nodes;
    const double* a_lo = A.data() + lo * n_nodes;
    for (long i = 0; i + off < n_nodes; ++i)
      if (std::memcmp(a_up + i, a_lo + i + off, sizeof(double)) != 0) return false;
  }
  return true;
}

void GCG5_MASKED_PRODUCT_SYMMETRIC(int NODES, std::span<const std::int32_t> offsets,
                                   std::span<const double> A, std::span<const double> x,
                                   std::span<double> y) {
  const long n_nodes = NODES;
  const Columns c = columns(7, offsets, A, n_nodes);
  // Upper position up of row i is lower position lo of row i + off(up).
  std::array<const double*, 19> inner = c.col;
  for (int h = 0; h < 3; ++h) inner[kUpper[h]] = c.col[kLower[h]] + c.off[kUpper[h]];
  masked_product<7>(n_nodes, c.off.data(), c.col.data(), x.data(), y.data(), inner.data());
}

void GCG5_MASKED_PRODUCT_TRANSPOSE(int NODES, int CROSS_TERMS,
                                   std::span<const std::int32_t> offsets, std::span<const double> A,
                                   std::span<const double> x, std::span<double> y) {
  const long n_nodes = NODES;
  const Columns c = columns(stencil_width(CROSS_TERMS), offsets, A, n_nodes);
  if (CROSS_TERMS > 0)
    masked_product_transpose<19>(n_nodes, c.off.data(), c.col.data(), x.data(), y.data());
  else
    masked_product_transpose<7>(n_nodes, c.off.data(), c.col.data(), x.data(), y.data());
}

namespace {

// The same products over a matrix that still holds its couplings to inactive cells
// (the Jacobi and SSOR preconditioners work on it): each term tests its neighbour.
template <int W>
void checked_product(long n_nodes, const long* off, const double* const* a, const double* x,
                     const std::int32_t* ib, double* y) {
  for (long i = 0; i < n_nodes; ++i) {
    double s = 0.0;
    for (int p = 0; p < W; ++p) {
      const long n = i + off[p];
      if (n >= 0 && n < n_nodes && ib[n] != 0) s += a[p][i] * x[n];
    }
    y[i] = s;
  }
}

template <int W>
void checked_product_transpose(long n_nodes, const long* off, const double* const* a,
                               const double* x, const std::int32_t* ib, double* y) {
  for (long n = 0; n < n_nodes; ++n) {
    double s = 0.0;
    if (ib[n] != 0) {
      for (int p = 0; p < W; ++p) {
        const long i = n - off[p];
        if (i >= 0 && i < n_nodes) s += a[p][i] * x[i];
      }
    }
    y[n] = s;
  }
}

}  // namespace

void GCG5_MATRIX_PRODUCT(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                         std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> A,
                         std::span<const double> x, std::span<double> y) {
  const long n_nodes = NODES;
  const Columns c = columns(stencil_width(CROSS_TERMS), offsets, A, n_nodes);
  if (CROSS_TERMS > 0)
    checked_product<19>(n_nodes, c.off.data(), c.col.data(), x.data(), CELL_BOUNDARY.data(),
                        y.data());
  else
    checked_product<7>(n_nodes, c.off.data(), c.col.data(), x.data(), CELL_BOUNDARY.data(),
                       y.data());
}

void GCG5_MATRIX_PRODUCT_TRANSPOSE(int NODES, int CROSS_TERMS,
                                   std::span<const std::int32_t> offsets,
                                   std::span<const std::int32_t> CELL_BOUNDARY,
                                   std::span<const double> A, std::span<const double> x,
                                   std::span<double> y) {
  const long n_nodes = NODES;
  const Columns c = columns(stencil_width(CROSS_TERMS), offsets, A, n_nodes);
  if (CROSS_TERMS > 0)
    checked_product_transpose<19>(n_nodes, c.off.data(), c.col.data(), x.data(),
                                  CELL_BOUNDARY.data(), y.data());
  else
    checked_product_transpose<7>(n_nodes, c.off.data(), c.col.data(), x.data(),
                                 CELL_BOUNDARY.data(), y.data());
}

namespace {

// Effective relaxation factor: the MIC preconditioner runs unrelaxed and leaves the
// caller's factor at 1 for the rest of the run.
double relaxation(int type, double& RELAXATION_FACTOR) {
  if (type == 3) RELAXATION_FACTOR = 1.0;
  return RELAXATION_FACTOR;
}

void scale(long n_nodes, int type, double omega, const double* diag, double* yv) {
  if (type == 3) {
    for (long i = 0; i < n_nodes; ++i) yv[i] = yv[i] * diag[i];
  } else {
    const double factor = (2.0 - omega) / omega;
    for (long i = 0; i < n_nodes; ++i) yv[i] = factor * yv[i] * diag[i];
  }
}

// Offsets and coefficient columns of the lower and upper stencil positions.
struct Triangles {
  int half = 0;
  std::array<long, 9> lo_off{}, up_off{};
  std::array<const double*, 9> lo_col{}, up_col{};
};
Triangles triangles(int CROSS_TERMS, std::span<const std::int32_t> offsets,
                    std::span<const double> M, long n_nodes) {
  Triangles t;
  t.half = half_width(CROSS_TERMS);
  for (int h = 0; h < t.half; ++h) {
    t.lo_off[h] = offsets[kLower[h]];
    t.up_off[h] = offsets[kUpper[h]];
    t.lo_col[h] = M.data() + kLower[h] * n_nodes;
    t.up_col[h] = M.data() + kUpper[h] * n_nodes;
  }
  return t;
}

}  // namespace

namespace {

// Forward and backward sweeps with the copy folded into the first and the scaling into
// the second: the values and the order of every operation are those of separate passes.
// Row i of the forward sweep subtracts its lower neighbours in position order, the
// backward one its upper neighbours. No triangle offset may be zero (a thin 19-point
// grid has some; those take the plain passes).
template <int H>
void sweeps(long n_nodes, int type, double omega, const Triangles& t, const double* diag,
            const double* xv, double* yv) {
  long lo_off[H], up_off[H];
  const double* lo_col[H];
  const double* up_col[H];
  long first = 0, last = n_nodes;
  for (int h = 0; h < H; ++h) {
    lo_off[h] = t.lo_off[h];
    up_off[h] = t.up_off[h];
    lo_col[h] = t.lo_col[h];
    up_col[h] = t.up_col[h];
    first = std::max(first, -lo_off[h]);
    last = std::min(last, n_nodes - up_off[h]);
  }
  first = std::min(first, n_nodes);
  last = std::max(last, 0L);
  for (long i = 0; i < first; ++i) {
    double d = xv[i];
    for (int h = 0; h < H; ++h) {
      const long n = i + lo_off[h];
      if (n >= 0) d -= lo_col[h][i] * yv[n];
    }
    yv[i] = omega * d / diag[i];
  }
  for (long i = first; i < n_nodes; ++i) {
    double d = xv[i];
    for (int h = 0; h < H; ++h) d -= lo_col[h][i] * yv[i + lo_off[h]];
    yv[i] = omega * d / diag[i];
  }
  const double factor = (2.0 - omega) / omega;
  auto scaled = [&](long i) { return type == 3 ? yv[i] * diag[i] : factor * yv[i] * diag[i]; };
  for (long i = n_nodes - 1; i >= last; --i) {
    double d = scaled(i);
    for (int h = 0; h < H; ++h) {
      const long n = i + up_off[h];
      if (n < n_nodes) d -= up_col[h][i] * yv[n];
    }
    yv[i] = omega * d / diag[i];
  }
  if (type == 3) {
    for (long i = last - 1; i >= 0; --i) {
      double d = yv[i] * diag[i];
      for (int h = 0; h < H; ++h) d -= up_col[h][i] * yv[i + up_off[h]];
      yv[i] = omega * d / diag[i];
    }
  } else {
    for (long i = last - 1; i >= 0; --i) {
      double d = factor * yv[i] * diag[i];
      for (int h = 0; h < H; ++h) d -= up_col[h][i] * yv[i + up_off[h]];
      yv[i] = omega * d / diag[i];
    }
  }
}

// The transposed sweeps gather what the column-by-column solution would push: row n
// takes the rows before it (forward) or after it (backward) in the order the pushes
// would reach it, nearest last.
template <int H>
void sweeps_transpose(long n_nodes, int type, double omega, const Triangles& t, const double* diag,
                      const double* xv, double* yv) {
  // Forward: pushes from row n - off arrive by increasing row, so by decreasing offset;
  // equal offsets in position order.
  int f_order[H], b_order[H];
  for (int h = 0; h < H; ++h) f_order[h] = b_order[h] = h;
  std::stable_sort(f_order, f_order + H, [&](int a, int b) { return t.up_off[a] > t.up_off[b]; });
  std::stable_sort(b_order, b_order + H, [&](int a, int b) { return t.lo_off[a] < t.lo_off[b]; });
  long f_off[H], b_off[H];
  const double* f_col[H];
  const double* b_col[H];
  long first = 0, last = n_nodes;
  for (int h = 0; h < H; ++h) {
    f_off[h] = t.up_off[f_order[h]];
    f_col[h] = t.up_col[f_order[h]];
    b_off[h] = t.lo_off[b_order[h]];
    b_col[h] = t.lo_col[b_order[h]];
    first = std::max(first, f_off[h]);
    last = std::min(last, n_nodes + b_off[h]);
  }
  first = std::min(first, n_nodes);
  last = std::max(last, 0L);
  for (long n = 0; n < first; ++n) {
    double d = xv[n];
    for (int h = 0; h < H; ++h) {
      const long i = n - f_off[h];
      if (i >= 0) d -= f_col[h][i] * yv[i];
    }
    yv[n] = omega * d / diag[n];
  }
  for (long n = first; n < n_nodes; ++n) {
    double d = xv[n];
    for (int h = 0; h < H; ++h) d -= f_col[h][n - f_off[h]] * yv[n - f_off[h]];
    yv[n] = omega * d / diag[n];
  }
  const double factor = (2.0 - omega) / omega;
  auto scaled = [&](long i) { return type == 3 ? yv[i] * diag[i] : factor * yv[i] * diag[i]; };
  for (long n = n_nodes - 1; n >= last; --n) {
    double d = scaled(n);
    for (int h = 0; h < H; ++h) {
      const long i = n - b_off[h];
      if (i < n_nodes) d -= b_col[h][i] * yv[i];
    }
    yv[n] = omega * d / diag[n];
  }
  for (long n = last - 1; n >= 0; --n) {
    double d = scaled(n);
    for (int h = 0; h < H; ++h) d -= b_col[h][n - b_off[h]] * yv[n - b_off[h]];
    yv[n] = omega * d / diag[n];
  }
}

// The seven-point triangles with lines interleaved. A row waits on the row before it
// along its line, so one line at a time is a chain of divisions; lines of a plane staggered
// by one cell are independent chains that run side by side, each row still computed from
// the same finished neighbours with the same operations. The exception is the first row
// of a staggered line, whose cell neighbour wraps to the end of the line before, not
// finished yet: its coefficient is zero on any grid (no coupling crosses the edge), and
// then leaving the term out gives the same bits as long as the neighbour turns out
// finite, except that a partial sum of negative zero may stay negative where the term
// would have made it positive. Only the sign of a zero can differ, and a zero of either
// sign leaves every nonzero sum and product the same. Each such row is checked; when one
// fails the caller solves again the plain way.
struct Tri7 {
  long off[3];           // source offsets: plane, line and cell neighbour
  const double* col[3];  // coefficient columns
  bool gather;           // coefficient at the source row (transposed triangles)
};

template <bool kBackward, bool kGather, bool kMic, bool kUnit, int G>
bool staircase_lines(long nc, long nr, long nl, const Tri7& t, double omega, const double* diag,
                     const double* xv, double* yv) {
  const long nrc = nc * nr, n_nodes = nrc * nl;
  const double factor = (2.0 - omega) / omega;
  const long o0 = t.off[0], o1 = t.off[1], o2 = t.off[2];
  const double* c0 = t.col[0];
  const double* c1 = t.col[1];
  const double* c2 = t.col[2];
  bool sound = true;
  auto in_range = [n_nodes](long src) { return kBackward ? src < n_nodes : src >= 0; };
  auto row = [&](long n, bool wraps) __attribute__((always_inline)) {
    double d;
    if constexpr (!kBackward)
      d = xv[n];
    else if constexpr (kMic)
      d = yv[n] * diag[n];
    else
      d = factor * yv[n] * diag[n];
    const long s0 = n + o0, s1 = n + o1, s2 = n + o2;
    if (in_range(s0)) d -= (kGather ? c0[s0] : c0[n]) * yv[s0];
    if (in_range(s1)) d -= (kGather ? c1[s1] : c1[n]) * yv[s1];
    const double c = kGather ? c2[s2] : c2[n];
    if (wraps) {
      sound = sound && c == 0.0;
    } else if (in_range(s2)) {
      d -= c * yv[s2];
    }
    if constexpr (kUnit)
      yv[n] = d / diag[n];
    else
      yv[n] = omega * d / diag[n];
  };
  for (long kk = 0; kk < nl; ++kk) {
    const long k = kBackward ? nl - 1 - kk : kk;
    for (long g0 = 0; g0 < nr; g0 += G) {
      const int lines = static_cast<int>(std::min<long>(G, nr - g0));
      long base[G];
      for (int m = 0; m < lines; ++m) {
        const long i = kBackward ? nr - 1 - (g0 + m) : g0 + m;
        base[m] = k * nrc + i * nc;
      }
      auto at = [&](int m, long step) { return base[m] + (kBackward ? nc - 1 - step : step); };
      if (lines == G && nc >= G) {
        for (long s = 0; s < G - 1; ++s)
          for (int m = 0; m <= s; ++m) row(at(m, s - m), m > 0 && s == m);
        for (long s = G - 1; s < nc; ++s) {
#pragma GCC unroll 8
          for (int m = 0; m < G; ++m) row(at(m, s - m), m > 0 && s == m);
        }
        for (long s = nc; s < nc + G - 1; ++s)
          for (int m = static_cast<int>(s - nc + 1); m < G; ++m) row(at(m, s - m), false);
      } else {
        for (long s = 0; s < nc + lines - 1; ++s)
          for (int m = 0; m < lines; ++m) {
            const long step = s - m;
            if (step >= 0 && step < nc) row(at(m, step), m > 0 && step == 0);
          }
      }
      // The wrapped neighbours, finished now, must be finite.
      for (int m = 1; m < lines; ++m) sound = sound && std::isfinite(yv[at(m, 0) + o2]);
    }
  }
  return sound;
}

template <bool kBackward>
bool staircase(long nc, long nr, long nl, const Tri7& t, int type, double omega, const double* diag,
               const double* xv, double* yv) {
  constexpr int G = 2;
  const bool mic = type == 3;
  const bool unit = omega == 1.0;
  if (t.gather) {
    if (mic)
      return unit ? staircase_lines<kBackward, true, true, true, G>(nc, nr, nl, t, omega, diag, xv,
                                                                    yv)
                  : staircase_lines<kBackward, true, true, false, G>(nc, nr, nl, t, omega, diag, xv,
                                                                     yv);
    return unit ? staircase_lines<kBackward, true, false, true, G>(nc, nr, nl, t, omega, diag, xv,
                                                                   yv)
                : staircase_lines<kBackward, true, false, false, G>(nc, nr, nl, t, omega, diag, xv,
                                                                    yv);
  }
  if (mic)
    return unit ? staircase_lines<kBackward, false, true, true, G>(nc, nr, nl, t, omega, diag, xv,
                                                                   yv)
                : staircase_lines<kBackward, false, true, false, G>(nc, nr, nl, t, omega, diag, xv,
                                                                    yv);
  return unit
             ? staircase_lines<kBackward, false, false, true, G>(nc, nr, nl, t, omega, diag, xv, yv)
             : staircase_lines<kBackward, false, false, false, G>(nc, nr, nl, t, omega, diag, xv,
                                                                  yv);
}

// The grid behind a seven-point stencil, or false when the offsets are not those of a
// grid of at least two columns and two rows.
bool grid_of(long n_nodes, const Triangles& t, long& nc, long& nr, long& nl) {
  if (t.half != 3 || t.lo_off[2] != -1 || t.up_off[2] != 1) return false;
  nc = t.up_off[1];
  const long nrc = t.up_off[0];
  if (t.lo_off[1] != -nc || t.lo_off[0] != -nrc || nc < 2 || nrc % nc != 0) return false;
  nr = nrc / nc;
  if (nr < 2 || n_nodes % nrc != 0) return false;
  nl = n_nodes / nrc;
  return true;
}

bool has_zero_offset(const Triangles& t) {
  for (int h = 0; h < t.half; ++h)
    if (t.lo_off[h] == 0 || t.up_off[h] == 0) return true;
  return false;
}

// The passes as first written, for thin grids whose stencil points back at the node.
void plain_passes(long n_nodes, int type, double omega, const Triangles& t, const double* diag,
                  const double* xv, double* yv) {
  std::copy(xv, xv + n_nodes, yv);
  for (long i = 0; i < n_nodes; ++i) {
    double d = yv[i];
    for (int h = 0; h < t.half; ++h) {
      const long n = i + t.lo_off[h];
      if (n >= 0) d -= t.lo_col[h][i] * yv[n];
    }
    yv[i] = omega * d / diag[i];
  }
  scale(n_nodes, type, omega, diag, yv);
  for (long i = n_nodes - 1; i >= 0; --i) {
    double d = yv[i];
    for (int h = 0; h < t.half; ++h) {
      const long n = i + t.up_off[h];
      if (n < n_nodes) d -= t.up_col[h][i] * yv[n];
    }
    yv[i] = omega * d / diag[i];
  }
}

void plain_passes_transpose(long n_nodes, int type, double omega, const Triangles& t,
                            const double* diag, const double* xv, double* yv) {
  std::copy(xv, xv + n_nodes, yv);
  for (long i = 0; i < n_nodes; ++i) {
    yv[i] = omega * yv[i] / diag[i];
    for (int h = 0; h < t.half; ++h) {
      const long n = i + t.up_off[h];
      if (n < n_nodes) yv[n] -= t.up_col[h][i] * yv[i];
    }
  }
  scale(n_nodes, type, omega, diag, yv);
  for (long i = n_nodes - 1; i >= 0; --i) {
    yv[i] = omega * yv[i] / diag[i];
    for (int h = 0; h < t.half; ++h) {
      const long n = i + t.lo_off[h];
      if (n >= 0) yv[n] -= t.lo_col[h][i] * yv[i];
    }
  }
}

}  // namespace

void GCG5_PRECONDITION(int NODES, int PRECONDITIONER_TYPE, double& RELAXATION_FACTOR,
                       int CROSS_TERMS, std::span<const std::int32_t> offsets,
                       std::span<const double> M, std::span<const double> x, std::span<double> y) {
  const long n_nodes = NODES;
  const double* diag = M.data();
  const double* xv = x.data();
  double* yv = y.data();
  if (PRECONDITIONER_TYPE == 1) {
    for (long i = 0; i < n_nodes; ++i) yv[i] = xv[i] / diag[i];
    return;
  }
  const double omega = relaxation(PRECONDITIONER_TYPE, RELAXATION_FACTOR);
  const Triangles t = triangles(CROSS_TERMS, offsets, M, n_nodes);
  long nc = 0, nr = 0, nl = 0;
  if (grid_of(n_nodes, t, nc, nr, nl)) {
    const Tri7 lower{
        {t.lo_off[0], t.lo_off[1], t.lo_off[2]}, {t.lo_col[0], t.lo_col[1], t.lo_col[2]}, false};
    const Tri7 upper{
        {t.up_off[0], t.up_off[1], t.up_off[2]}, {t.up_col[0], t.up_col[1], t.up_col[2]}, false};
    if (staircase<false>(nc, nr, nl, lower, PRECONDITIONER_TYPE, omega, diag, xv, yv) &&
        staircase<true>(nc, nr, nl, upper, PRECONDITIONER_TYPE, omega, diag, xv, yv))
      return;
  }
  if (has_zero_offset(t))
    plain_passes(n_nodes, PRECONDITIONER_TYPE, omega, t, diag, xv, yv);
  else if (t.half == 3)
    sweeps<3>(n_nodes, PRECONDITIONER_TYPE, omega, t, diag, xv, yv);
  else
    sweeps<9>(n_nodes, PRECONDITIONER_TYPE, omega, t, diag, xv, yv);
}

void GCG5_PRECONDITION_TRANSPOSE(int NODES, int PRECONDITIONER_TYPE, double& RELAXATION_FACTOR,
                                 int CROSS_TERMS, std::span<const std::int32_t> offsets,
                                 std::span<const double> M, std::span<const double> x,
                                 std::span<double> y) {
  const long n_nodes = NODES;
  const double* diag = M.data();
  const double* xv = x.data();
  double* yv = y.data();
  if (PRECONDITIONER_TYPE == 1) {
    for (long i = 0; i < n_nodes; ++i) yv[i] = xv[i] / diag[i];
    return;
  }
  const double omega = relaxation(PRECONDITIONER_TYPE, RELAXATION_FACTOR);
  const Triangles t = triangles(CROSS_TERMS, offsets, M, n_nodes);
  long nc = 0, nr = 0, nl = 0;
  if (grid_of(n_nodes, t, nc, nr, nl)) {
    // Row n takes the upper coefficients of the rows before it, then the lower ones of
    // the rows after it.
    const Tri7 forward{
        {-t.up_off[0], -t.up_off[1], -t.up_off[2]}, {t.up_col[0], t.up_col[1], t.up_col[2]}, true};
    const Tri7 backward{
        {-t.lo_off[0], -t.lo_off[1], -t.lo_off[2]}, {t.lo_col[0], t.lo_col[1], t.lo_col[2]}, true};
    if (staircase<false>(nc, nr, nl, forward, PRECONDITIONER_TYPE, omega, diag, xv, yv) &&
        staircase<true>(nc, nr, nl, backward, PRECONDITIONER_TYPE, omega, diag, xv, yv))
      return;
  }
  if (has_zero_offset(t))
    plain_passes_transpose(n_nodes, PRECONDITIONER_TYPE, omega, t, diag, xv, yv);
  else if (t.half == 3)
    sweeps_transpose<3>(n_nodes, PRECONDITIONER_TYPE, omega, t, diag, xv, yv);
  else
    sweeps_transpose<9>(n_nodes, PRECONDITIONER_TYPE, omega, t, diag, xv, yv);
}

namespace {

// Upper positions eliminated: 3, 5, 7 and with cross terms the six more; without cross
// terms a grid of one column leaves out 7 and a grid of one column and one row keeps 3.
int used_upper_positions(int CROSS_TERMS, std::span<const std::int32_t> offsets,
                         std::array<int, 9>& used) {
  if (CROSS_TERMS > 0) {
    used = kUpper;
    return 9;
  }
  used = {2, 4, 6};
  if (offsets[2] == 1) return 1;
  if (offsets[4] == 1) return 2;
  return 3;
}

}  // namespace

void GCG5_MIC_FACTOR(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                     std::span<const double> A, std::span<double> F) {
  const long n_nodes = NODES;
  const int width = stencil_width(CROSS_TERMS);
  std::copy(A.begin(), A.begin() + width * n_nodes, F.begin());
  double* f_data = F.data();
  if (std::fabs(f_data[0]) < 1e-30) f_data[0] = 1.0;

  std::array<int, 9> used{};
  const int n_used = used_upper_positions(CROSS_TERMS, offsets, used);

  // Rows eliminated by row i: one per distinct positive offset. On thin grids several
  // positions share an offset (a one-row grid has equal layer and row strides) or point
  // at the node itself; eliminating one row twice would corrupt the factor. Row f's
  // coupling back to i is the sum over every position carrying that offset, since the
  // coefficient may sit in any of them depending on where f lies in the grid.
  std::array<int, 9> rows{};
  int n_rows = 0;
  for (int u = 0; u < n_used; ++u) {
    const long off = offsets[used[u]];
    bool seen = off <= 0;
    for (int r = 0; r < n_rows && !seen; ++r) seen = offsets[used[rows[r]]] == off;
    if (!seen) rows[n_rows++] = u;
  }

  // The positions that link row f = i + off(h) back to i and to the neighbours
  // i + off(h') depend on the offsets alone: find them once.
  std::array<std::array<int, 19>, 9> back{};
  std::array<int, 9> n_back{};
  std::array<std::array<int, 9>, 9> target{};
  auto first_position = [&](long off) {
    for (int p = 0; p < width; ++p)
      if (offsets[p] == off) return p;
    return -1;
  };
  for (int r = 0; r < n_rows; ++r) {
    const long off_h = offsets[used[rows[r]]];
    for (int p = 0; p < width; ++p)
      if (offsets[p] == -off_h) back[r][n_back[r]++] = p;
    for (int v = 0; v < n_used; ++v) target[r][v] = first_position(offsets[used[v]] - off_h);
  }

  for (long i = 0; i < n_nodes - 1; ++i) {
    for (int r = 0; r < n_rows; ++r) {
      const long f = i + offsets[used[rows[r]]];
      if (f >= n_nodes || n_back[r] == 0) continue;
      double g = f_data[back[r][0] * n_nodes + f];
      for (int b = 1; b < n_back[r]; ++b) g += f_data[back[r][b] * n_nodes + f];
      for (int v = 0; v < n_used; ++v) {
        const double drop = g * f_data[used[v] * n_nodes + i] / f_data[i];
        const int m = target[r][v];
        if (m >= 0) {
          f_data[m * n_nodes + f] -= drop;
        } else {
          // Fill outside the stencil goes to the diagonal.
          const double t = f_data[f] - drop;
          f_data[f] = std::fabs(t) < 1e-30 ? 1.0 : t;
        }
      }
    }
  }
}

}  // namespace quorax
