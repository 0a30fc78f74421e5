// DSP5 matrix terms and budget: one discretisation of the dispersive flux into a cell,
// with the principal terms (7-point stencil) and the cross terms of the full tensor
// (19-point stencil), used by the implicit system and by the mass budget alike.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "transport/packages/dsp5/dsp5.h"

namespace quorax {

namespace {

constexpr int kBudgetTerms = 122;
constexpr int kConstantConcentrationTerm = 6;

// A neighbourhood position relative to the cell, 0..26, for offsets -1..1 per axis.
constexpr int rel(int dj, int di, int dk) {
  return (dk + 1) * 9 + (di + 1) * 3 + (dj + 1);
}

// The stencil positions in the order of STENCIL_OFFSETS.
constexpr int kPosition[19] = {rel(0, 0, 0),   rel(0, 0, -1), rel(0, 0, 1),  rel(0, -1, 0),
                               rel(0, 1, 0),   rel(-1, 0, 0), rel(1, 0, 0),  rel(0, -1, -1),
                               rel(-1, 0, -1), rel(1, 0, -1), rel(0, 1, -1), rel(0, -1, 1),
                               rel(-1, 0, 1),  rel(1, 0, 1),  rel(0, 1, 1),  rel(-1, -1, 0),
                               rel(1, -1, 0),  rel(-1, 1, 0), rel(1, 1, 0)};

struct Stencil {
  int nc, nr, nl;
  std::size_t nrc;
  std::span<const double> delr, delc, b;
  std::span<const double> xx, yy, zz;  // principal terms of the component
  std::span<const double> xy, xz, yx, yz, zx, zy;
};

// Calls term(coefficient, a, b) for every product coefficient x (C(a) - C(b)) of the
// cross part of the dispersive inflow into cell (j, i, k) = n; a and b are positions
// relative to the cell. Transverse neighbours are clamped to the grid. At the outer
// face of the last column, row or layer the part beyond the edge is dropped, or with
// `whole_edge` folded onto the cell itself.
template <class Term>
inline void cross_part(const Stencil& s, int j, int i, int k, std::size_t n, bool whole_edge,
                       Term&& term) {
  const int jm = j > 0 ? -1 : 0, jp = j < s.nc - 1 ? 1 : 0;
  const int im = i > 0 ? -1 : 0, ip = i < s.nr - 1 ? 1 : 0;
  const int km = k > 0 ? -1 : 0, kp = k < s.nl - 1 ? 1 : 0;
  const std::size_t nc = static_cast<std::size_t>(s.nc);

  if (s.nc > 1) {
    auto faces = [&](double cxy, double cxz, int dj, double wt) {
      if (cxy != 0.0) term(cxy * wt, rel(dj, ip, 0), rel(dj, im, 0));
      if (cxz != 0.0) term(cxz * wt, rel(dj, 0, kp), rel(dj, 0, km));
    };
    const double uxy = s.nr > 1 ? s.xy[n] : 0.0, uxz = s.nl > 1 ? s.xz[n] : 0.0;
    if (uxy != 0.0 || uxz != 0.0) {
      const double w = s.delr[j + jp] / (s.delr[j] + s.delr[j + jp]);
      faces(uxy, uxz, 0, w);
      if (jp == 1) {
        faces(uxy, uxz, 1, 1.0 - w);
      } else if (whole_edge) {
        faces(uxy, uxz, 0, 1.0 - w);
      }
    }
    if (j > 0) {
      const double lxy = s.nr > 1 ? s.xy[n - 1] : 0.0, lxz = s.nl > 1 ? s.xz[n - 1] : 0.0;
      if (lxy != 0.0 || lxz != 0.0) {
        const double u = s.delr[j] / (s.delr[j - 1] + s.delr[j]);
        faces(lxy, lxz, -1, -u);
        faces(lxy, lxz, 0, -(1.0 - u));
      }
    }
  }

  if (s.nr > 1) {
    auto faces = [&](double cyx, double cyz, int di, double wt) {
      if (cyx != 0.0) term(cyx * wt, rel(jp, di, 0), rel(jm, di, 0));
      if (cyz != 0.0) term(cyz * wt, rel(0, di, kp), rel(0, di, km));
    };
    const double uyx = s.nc > 1 ? s.yx[n] : 0.0, uyz = s.nl > 1 ? s.yz[n] : 0.0;
    if (uyx != 0.0 || uyz != 0.0) {
      const double w = s.delc[i + ip] / (s.delc[i] + s.delc[i + ip]);
      faces(uyx, uyz, 0, w);
      if (ip == 1) {
        faces(uyx, uyz, 1, 1.0 - w);
      } else if (whole_edge) {
        faces(uyx, uyz, 0, 1.0 - w);
      }
    }
    if (i > 0) {
      const double lyx = s.nc > 1 ? s.yx[n - nc] : 0.0, lyz = s.nl > 1 ? s.yz[n - nc] : 0.0;
      if (lyx != 0.0 || lyz != 0.0) {
        const double u = s.delc[i] / (s.delc[i - 1] + s.delc[i]);
        faces(lyx, lyz, -1, -u);
        faces(lyx, lyz, 0, -(1.0 - u));
      }
    }
  }

  if (s.nl > 1) {
    auto faces = [&](double czx, double czy, int dk, double wt) {
      if (czx != 0.0) term(czx * wt, rel(jp, 0, dk), rel(jm, 0, dk));
      if (czy != 0.0) term(czy * wt, rel(0, ip, dk), rel(0, im, dk));
    };
    const double uzx = s.nc > 1 ? s.zx[n] : 0.0, uzy = s.nr > 1 ? s.zy[n] : 0.0;
    if (uzx != 0.0 || uzy != 0.0) {
      const double above = s.b[n + kp * s.nrc];
      const double w = above / (s.b[n] + above);
      faces(uzx, uzy, 0, w);
      if (kp == 1) {
        faces(uzx, uzy, 1, 1.0 - w);
      } else if (whole_edge) {
        faces(uzx, uzy, 0, 1.0 - w);
      }
    }
    if (k > 0) {
      const double lzx = s.nc > 1 ? s.zx[n - s.nrc] : 0.0;
      const double lzy = s.nr > 1 ? s.zy[n - s.nrc] : 0.0;
      if (lzx != 0.0 || lzy != 0.0) {
        const double u = s.b[n] / (s.b[n - s.nrc] + s.b[n]);
        faces(lzx, lzy, -1, -u);
        faces(lzx, lzy, 0, -(1.0 - u));
      }
    }
  }
}

// The kept terms of a call without a rebuild: each product and its subtraction as the
// full call makes them, node by node in the same order.
void replay(const Dsp5RhsTerms& kept, std::span<const std::int32_t> offsets,
            std::span<const double> CONC, std::span<double> IMPLICIT_RHS, std::size_t N) {
  const double* conc = CONC.data();
  double* rhs = IMPLICIT_RHS.data();
  for (const Dsp5RhsTerms::Term& t : kept.terms) rhs[t.node] -= t.coefficient * conc[t.other];
  if (kept.cross.empty()) return;
  long off[19];
  for (int m = 0; m < 19; ++m) off[m] = offsets[m];
  const std::uint32_t* at = kept.cross_at.data();
  const double* c = kept.cross.data();
  const long nodes = static_cast<long>(N);
  // L neighbouring nodes with the same positions side by side: each keeps its own sum in
  // its own order, and their chains of subtractions overlap.
  auto group = [&]<int L>(long n, std::uint32_t positions) __attribute__((always_inline)) {
    const long count = std::popcount(positions);
    double r[L];
    for (int l = 0; l < L; ++l) r[l] = rhs[n + l];
    for (long u = 0; positions != 0; ++u) {
      const int m = std::countr_zero(positions);
      positions &= positions - 1;
      const double* x = conc + n + off[m];
#pragma GCC unroll 4
      for (int l = 0; l < L; ++l) r[l] -= c[l * count + u] * x[l];
    }
    for (int l = 0; l < L; ++l) rhs[n + l] = r[l];
    c += L * count;
  };
  long n = 0;
  while (n < nodes) {
    const std::uint32_t positions = at[n];
    if (positions != 0 && n + 3 < nodes && at[n + 1] == positions && at[n + 2] == positions &&
        at[n + 3] == positions) {
      group.template operator()<4>(n, positions);
      n += 4;
    } else {
      if (positions != 0) group.template operator()<1>(n, positions);
      ++n;
    }
  }
}

Stencil make_stencil(const char* stage, int N_COLUMNS, int N_ROWS, int N_LAYERS, int ICOMP,
                     std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                     std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                     std::span<const double> CONC, const Dsp5ConstTensor& D) {
  auto require = [stage](bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string(stage) + ": " + what);
  };
  require(N_COLUMNS >= 1 && N_ROWS >= 1 && N_LAYERS >= 1, "grid dimensions must be at least 1");
  require(ICOMP >= 1, "ICOMP must be at least 1");
  const std::size_t nrc = static_cast<std::size_t>(N_COLUMNS) * N_ROWS;
  const std::size_t G = nrc * N_LAYERS;
  const std::size_t end = G * static_cast<std::size_t>(ICOMP);
  require(CELL_BOUNDARY.size() >= G && CONC.size() >= G && SAT_THICKNESS.size() >= G,
          "a cell array is shorter than the grid");
  require(DELR.size() >= static_cast<std::size_t>(N_COLUMNS) &&
              DELC.size() >= static_cast<std::size_t>(N_ROWS),
          "DELR or DELC is too short");
  require(D.Dxx.size() >= end && D.Dyy.size() >= end && D.Dzz.size() >= end,
          "the principal coefficients do not hold component ICOMP");
  require(D.Dxy.size() >= G && D.Dxz.size() >= G && D.Dyx.size() >= G && D.Dyz.size() >= G &&
              D.Dzx.size() >= G && D.Dzy.size() >= G,
          "a cross-term array is shorter than the grid");
  const std::size_t first = G * static_cast<std::size_t>(ICOMP - 1);
  return Stencil{N_COLUMNS,
                 N_ROWS,
                 N_LAYERS,
                 nrc,
                 DELR,
                 DELC,
                 SAT_THICKNESS,
                 D.Dxx.subspan(first, G),
                 D.Dyy.subspan(first, G),
                 D.Dzz.subspan(first, G),
                 D.Dxy,
                 D.Dxz,
                 D.Dyx,
                 D.Dyz,
                 D.Dzx,
                 D.Dzy};
}

}  // namespace

void DSP5_FORMULATE(int N_COLUMNS, int N_ROWS, int N_LAYERS, int ICOMP,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                    std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                    std::span<const double> CONC, const Dsp5ConstTensor& D,
                    std::span<const std::int32_t> STENCIL_OFFSETS, bool REBUILD_MATRIX,
                    int CROSS_TERMS, std::span<double> IMPLICIT_MATRIX,
                    std::span<double> IMPLICIT_RHS, Dsp5RhsTerms* kept) {
  const Stencil s = make_stencil("DSP5_FORMULATE", N_COLUMNS, N_ROWS, N_LAYERS, ICOMP,
                                 CELL_BOUNDARY, DELR, DELC, SAT_THICKNESS, CONC, D);
  const std::size_t N = s.nrc * static_cast<std::size_t>(N_LAYERS);
  const std::size_t width = CROSS_TERMS > 0 ? 19 : 7;
  if (STENCIL_OFFSETS.size() < 19 || IMPLICIT_MATRIX.size() < width * N ||
      IMPLICIT_RHS.size() < N) {
    throw std::invalid_argument(
        "DSP5_FORMULATE: the stencil offsets, matrix or right-hand side are too short");
  }
  const bool implicit_cross = CROSS_TERMS > 0;
  const long long nodes = static_cast<long long>(N);

  if (kept != nullptr && !REBUILD_MATRIX && kept->valid && kept->ICOMP == ICOMP &&
      kept->boundary.size() == N &&
      std::equal(kept->boundary.begin(), kept->boundary.end(), CELL_BOUNDARY.begin())) {
    replay(*kept, STENCIL_OFFSETS, CONC, IMPLICIT_RHS, N);
    return;
  }
  if (kept != nullptr) {
    kept->valid = false;
    kept->terms.clear();
    kept->cross.clear();
    kept->cross_at.assign(N, 0);
  }
  // The fixed neighbours' terms of a node come before its cross terms: all of the list
  // first, then the cross terms, gives every node its sums in the order of this call.
  const bool cross_by_node = kept != nullptr && !implicit_cross;
  if (cross_by_node && kept->cross.capacity() == 0) {
    // Room for every position of every node, taken from the system only where written.
    try {
      kept->cross.reserve(19 * N);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }

  // Adds coefficient x C(neighbour) of stencil position m to the equation of node n:
  // into the matrix when the neighbour is solved for, else onto the right-hand side.
  auto place = [&](std::size_t n, int m, double coefficient, bool matrix_allowed,
                   bool by_node) __attribute__((always_inline)) {
    const long long other = static_cast<long long>(n) + STENCIL_OFFSETS[m];
    if (other < 0 || other >= nodes) return;
    const std::size_t o = static_cast<std::size_t>(other);
    if (!matrix_allowed || CELL_BOUNDARY[o] < 1) {
      IMPLICIT_RHS[n] -= coefficient * CONC[o];
      if (by_node) {
        kept->cross_at[n] |= std::uint32_t{1} << m;
        kept->cross.push_back(coefficient);
      } else if (kept != nullptr) {
        kept->terms.push_back(
            {static_cast<std::int32_t>(n), static_cast<std::int32_t>(o), coefficient});
      }
    } else if (REBUILD_MATRIX) {
      IMPLICIT_MATRIX[static_cast<std::size_t>(m) * N + n] += coefficient;
    }
  };

  // Every node's cross part starts from zeros.
  double X[27] = {};
  std::size_t n = 0;
  for (int k = 0; k < N_LAYERS; ++k)
    for (int i = 0; i < N_ROWS; ++i)
      for (int j = 0; j < N_COLUMNS; ++j, ++n) {
        if (CELL_BOUNDARY[n] <= 0) continue;

        // Principal part, in stencil order; 0 where the neighbour is outside the grid.
        double P[7] = {};
        if (N_COLUMNS > 1) {
          if (j > 0) P[5] = s.xx[n - 1];
          if (j < N_COLUMNS - 1) P[6] = s.xx[n];
        }
        if (N_ROWS > 1) {
          if (i > 0) P[3] = s.yy[n - static_cast<std::size_t>(N_COLUMNS)];
          if (i < N_ROWS - 1) P[4] = s.yy[n];
        }
        if (N_LAYERS > 1) {
          if (k > 0) P[1] = s.zz[n - s.nrc];
          if (k < N_LAYERS - 1) P[2] = s.zz[n];
        }
        P[0] = -(P[5] + P[6] + P[3] + P[4] + P[1] + P[2]);
        for (int m = 0; m < 7; ++m)
          if (P[m] != 0.0) place(n, m, P[m], true, false);

        cross_part(s, j, i, k, n, false, [&X](double c, int a, int b) {
          X[a] += c;
          X[b] -= c;
        });
        for (int m = 0; m < 19; ++m) {
          const double x = X[kPosition[m]];
          X[kPosition[m]] = 0.0;  // the cross part reaches no position but these
          if (x != 0.0) place(n, m, x, implicit_cross, cross_by_node);
        }
      }
  if (kept != nullptr) {
    kept->boundary.assign(CELL_BOUNDARY.begin(), CELL_BOUNDARY.begin() + N);
    kept->ICOMP = ICOMP;
    kept->valid = true;
  }
}

void DSP5_BUDGET(int N_COLUMNS, int N_ROWS, int N_LAYERS, int ICOMP,
                 std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                 std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                 std::span<const double> CONC, const Dsp5ConstTensor& D,
                 double TRANSPORT_STEP_LENGTH, std::span<double> CELL_WORK,
                 std::span<double> budget) {
  const Stencil s = make_stencil("DSP5_BUDGET", N_COLUMNS, N_ROWS, N_LAYERS, ICOMP, CELL_BOUNDARY,
                                 DELR, DELC, SAT_THICKNESS, CONC, D);
  const std::size_t N = s.nrc * static_cast<std::size_t>(N_LAYERS);
  if (CELL_WORK.size() < N || budget.size() < 2 * static_cast<std::size_t>(kBudgetTerms)) {
    throw std::invalid_argument("DSP5_BUDGET: CELL_WORK or the budget entries are too short");
  }
  for (std::size_t n = 0; n < N; ++n) CELL_WORK[n] = CONC[n];
  const std::span<const double> C = CELL_WORK.first(N);

  const std::ptrdiff_t nc = N_COLUMNS, nrc = static_cast<std::ptrdiff_t>(s.nrc);
  std::ptrdiff_t offset[27];
  for (int dk = -1; dk <= 1; ++dk)
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj) offset[rel(dj, di, dk)] = dj + di * nc + dk * nrc;

  double& in = budget[kConstantConcentrationTerm - 1];
  double& out = budget[kBudgetTerms + kConstantConcentrationTerm - 1];
  std::size_t n = 0;
  for (int k = 0; k < N_LAYERS; ++k)
    for (int i = 0; i < N_ROWS; ++i)
      for (int j = 0; j < N_COLUMNS; ++j, ++n) {
        if (CELL_BOUNDARY[n] >= 0) continue;
        const double c = C[n];
        double F = 0.0;
        if (N_COLUMNS > 1) {
          if (j > 0) F += s.xx[n - 1] * (C[n - 1] - c);
          if (j < N_COLUMNS - 1) F += s.xx[n] * (C[n + 1] - c);
        }
        if (N_ROWS > 1) {
          const std::size_t row = static_cast<std::size_t>(N_COLUMNS);
          if (i > 0) F += s.yy[n - row] * (C[n - row] - c);
          if (i < N_ROWS - 1) F += s.yy[n] * (C[n + row] - c);
        }
        if (N_LAYERS > 1) {
          if (k > 0) F += s.zz[n - s.nrc] * (C[n - s.nrc] - c);
          if (k < N_LAYERS - 1) F += s.zz[n] * (C[n + s.nrc] - c);
        }
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(n);
        cross_part(s, j, i, k, n, true, [&](double coefficient, int a, int b) {
          F += coefficient * (C[static_cast<std::size_t>(at + offset[a])] -
                              C[static_cast<std::size_t>(at + offset[b])]);
        });
        // Mass dispersing out of a constant-concentration cell enters the aquifer.
        if (F <= 0.0) {
          in += -F * TRANSPORT_STEP_LENGTH;
        } else {
          out -= F * TRANSPORT_STEP_LENGTH;
        }
      }
}

}  // namespace quorax
