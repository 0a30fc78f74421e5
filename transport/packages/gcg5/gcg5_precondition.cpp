// Matrix products, the three preconditioners, their transposes and the MIC factor.
// The matrix is stored by stencil position with the node index fastest: position p of
// node i is A[p * NODES + i], position 0 the diagonal.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

void GCG5_MATRIX_PRODUCT(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                         std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> A,
                         std::span<const double> x, std::span<double> y) {
  const long n_nodes = NODES;
  const int width = stencil_width(CROSS_TERMS);
  const std::int32_t* ib = CELL_BOUNDARY.data();
  const double* xv = x.data();
  double* yv = y.data();
  std::fill(yv, yv + n_nodes, 0.0);
  // Position by position: each sweep runs through one contiguous column of A. The sum of
  // every row still builds up in position order.
  for (int p = 0; p < width; ++p) {
    const long off = offsets[p];
    const double* a = A.data() + p * n_nodes;
    const long lo = std::max(0L, -off);
    const long hi = std::min(n_nodes, n_nodes - off);
    for (long i = lo; i < hi; ++i) {
      const long n = i + off;
      if (ib[n] != 0) yv[i] += a[i] * xv[n];
    }
  }
}

void GCG5_MATRIX_PRODUCT_TRANSPOSE(int NODES, int CROSS_TERMS,
                                   std::span<const std::int32_t> offsets,
                                   std::span<const std::int32_t> CELL_BOUNDARY,
                                   std::span<const double> A, std::span<const double> x,
                                   std::span<double> y) {
  const long n_nodes = NODES;
  const int width = stencil_width(CROSS_TERMS);
  const std::int32_t* ib = CELL_BOUNDARY.data();
  const double* xv = x.data();
  double* yv = y.data();
  std::fill(yv, yv + n_nodes, 0.0);
  for (int p = 0; p < width; ++p) {
    const long off = offsets[p];
    const double* a = A.data() + p * n_nodes;
    const long lo = std::max(0L, -off);
    const long hi = std::min(n_nodes, n_nodes - off);
    for (long i = lo; i < hi; ++i) {
      const long n = i + off;
      if (ib[n] != 0) yv[n] += a[i] * xv[i];
    }
  }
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
  std::copy(xv, xv + n_nodes, yv);
  const double omega = relaxation(PRECONDITIONER_TYPE, RELAXATION_FACTOR);
  const Triangles t = triangles(CROSS_TERMS, offsets, M, n_nodes);
  const int half = t.half;
  const auto& lo_off = t.lo_off;
  const auto& up_off = t.up_off;
  const auto& lo_col = t.lo_col;
  const auto& up_col = t.up_col;
  for (long i = 0; i < n_nodes; ++i) {
    double d = yv[i];
    for (int h = 0; h < half; ++h) {
      const long n = i + lo_off[h];
      if (n >= 0) d -= lo_col[h][i] * yv[n];
    }
    yv[i] = omega * d / diag[i];
  }
  scale(n_nodes, PRECONDITIONER_TYPE, omega, diag, yv);
  for (long i = n_nodes - 1; i >= 0; --i) {
    double d = yv[i];
    for (int h = 0; h < half; ++h) {
      const long n = i + up_off[h];
      if (n < n_nodes) d -= up_col[h][i] * yv[n];
    }
    yv[i] = omega * d / diag[i];
  }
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
  std::copy(xv, xv + n_nodes, yv);
  const double omega = relaxation(PRECONDITIONER_TYPE, RELAXATION_FACTOR);
  const Triangles t = triangles(CROSS_TERMS, offsets, M, n_nodes);
  const int half = t.half;
  const auto& lo_off = t.lo_off;
  const auto& up_off = t.up_off;
  const auto& lo_col = t.lo_col;
  const auto& up_col = t.up_col;
  // The transposed triangles are solved column by column: each finished value is pushed
  // into the rows that depend on it.
  for (long i = 0; i < n_nodes; ++i) {
    yv[i] = omega * yv[i] / diag[i];
    for (int h = 0; h < half; ++h) {
      const long n = i + up_off[h];
      if (n < n_nodes) yv[n] -= up_col[h][i] * yv[i];
    }
  }
  scale(n_nodes, PRECONDITIONER_TYPE, omega, diag, yv);
  for (long i = n_nodes - 1; i >= 0; --i) {
    yv[i] = omega * yv[i] / diag[i];
    for (int h = 0; h < half; ++h) {
      const long n = i + lo_off[h];
      if (n >= 0) yv[n] -= lo_col[h][i] * yv[i];
    }
  }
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
