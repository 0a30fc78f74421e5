#include "transport/packages/adv5/adv5_tvd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace quorax {
namespace {

// Term 6 (constant concentration) in the 244 budget entries of one component.
constexpr int TERM6_IN = 6 - 1;
constexpr int TERM6_OUT = 122 + 6 - 1;

// One component's arrays and the grid, as raw pointers for the sweep.
struct TvdView {
  int size[3];               // columns, rows, layers
  std::ptrdiff_t stride[3];  // 1, columns, columns x rows
  const double* delr;
  const double* delc;
  const double* b;     // saturated thickness
  const double* conc;  // old concentration
  const double* theta;
  const double* retard;
  const double* q[3];
  const std::int32_t* ib;
  double dt;
};

// Neighbour of cell n (coordinate c along the axis) one step along it; a step off the
// grid stays on the cell itself. kIn: the caller knows the step stays on the grid (a cell
// far enough from every edge), so the same neighbour comes without the tests.
template <bool kIn>
inline std::ptrdiff_t step(const TvdView& v, std::ptrdiff_t n, int c, int axis, int delta) {
  if constexpr (!kIn) {
    const int t = c + delta;
    if (t < 0 || t >= v.size[axis]) return n;
  }
  return n + delta * v.stride[axis];
}

template <bool kIn>
inline int clamp_coord(const TvdView& v, int c, int axis) {
  if constexpr (kIn) return c;
  return std::clamp(c, 0, v.size[axis] - 1);
}

// Is coordinate c at least lo cells from the start of its axis and hi from its end?
inline bool inside(const TvdView& v, int axis, int c, int lo, int hi) {
  return c >= lo && c < v.size[axis] - hi;
}

// Width along an axis at coordinate t; layer widths are thicknesses in P's column.
inline double width(const TvdView& v, int axis, int t, std::ptrdiff_t column_base) {
  if (axis == 0) return v.delr[t];
  if (axis == 1) return v.delc[t];
  return v.b[column_base + t * v.stride[2]];
}

// Centre distances and gradients of every cell along each axis, towards the cells before
// (m) and after (p) it: what a face asks of the cells on both of its sides, found once per
// step, with the curvatures they give. Fifteen arrays of one value per cell.
struct TvdCells {
  double* hm[3];
  double* hp[3];
  double* gm[3];
  double* gp[3];
  double* cv[3];  // curvature: the change of gradient over the cell's width
};

TvdCells cells_in(double* scratch, std::size_t nodes) {
  TvdCells c;
  for (int a = 0; a < 3; ++a) {
    c.hm[a] = scratch + (0 + a) * nodes;
    c.hp[a] = scratch + (3 + a) * nodes;
    c.gm[a] = scratch + (6 + a) * nodes;
    c.gp[a] = scratch + (9 + a) * nodes;
    c.cv[a] = scratch + (12 + a) * nodes;
  }
  return c;
}

// The saturated thickness of a dry or inactive cell is the flow model's marker (about
// 1e30), not a length: next to such a layer the distance along the layers is taken as
// at the grid's edge.
template <bool kIn>
inline void cell_terms(const TvdView& v, const int pc[3], std::ptrdiff_t p, double hm[3],
                       double hp[3], double gm[3], double gp[3]) {
  const std::ptrdiff_t column_base = pc[0] + pc[1] * v.stride[1];
  const double* C = v.conc;
  for (int a = 0; a < 3; ++a) {
    const std::ptrdiff_t nl = step<kIn>(v, p, pc[a], a, -1);
    const std::ptrdiff_t nu = step<kIn>(v, p, pc[a], a, +1);
    const double w_p = width(v, a, pc[a], column_base);
    const bool lo_known = a != 2 || v.ib[nl] != 0;
    const bool hi_known = a != 2 || v.ib[nu] != 0;
    const double w_lo = lo_known ? width(v, a, clamp_coord<kIn>(v, pc[a] - 1, a), column_base) : w_p;
    const double w_hi = hi_known ? width(v, a, clamp_coord<kIn>(v, pc[a] + 1, a), column_base) : w_p;
    hm[a] = (w_lo + w_p) / 2.0;
    hp[a] = (w_p + w_hi) / 2.0;
    gm[a] = v.ib[nl] != 0 ? (C[p] - C[nl]) / hm[a] : 0.0;
    gp[a] = v.ib[nu] != 0 ? (C[nu] - C[p]) / hp[a] : 0.0;
  }
}

void fill_cells(const TvdView& v, const TvdCells& c) {
  for (int k = 0; k < v.size[2]; ++k)
    for (int i = 0; i < v.size[1]; ++i)
      for (int j = 0; j < v.size[0]; ++j) {
        const std::ptrdiff_t p = j + i * v.stride[1] + k * v.stride[2];
        if (v.ib[p] == 0) continue;
        const int pc[3] = {j, i, k};
        double hm[3], hp[3], gm[3], gp[3];
        if (inside(v, 0, j, 1, 1) && inside(v, 1, i, 1, 1) && inside(v, 2, k, 1, 1))
          cell_terms<true>(v, pc, p, hm, hp, gm, gp);
        else
          cell_terms<false>(v, pc, p, hm, hp, gm, gp);
        const std::ptrdiff_t column_base = j + i * v.stride[1];
        for (int a = 0; a < 3; ++a) {
          c.hm[a][p] = hm[a];
          c.hp[a][p] = hp[a];
          c.gm[a][p] = gm[a];
          c.gp[a][p] = gp[a];
          c.cv[a][p] = (gp[a] - gm[a]) / width(v, a, pc[a], column_base);
        }
      }
}

// Face between M (before P along d) and P; pc holds P's 0-based coordinates. With `cells`
// the terms of P, and those of M and of the cell beside P along the face where they are
// the same numbers (distances along the columns and rows depend on the column or row
// alone), come from the step's table; along the layers the distances are P's, so there
// they are found here.
template <int d, bool kCached, bool kIn>
double face_value(const TvdView& v, const int pc[3], const TvdCells* cells) {
  const std::ptrdiff_t p = pc[0] + pc[1] * v.stride[1] + pc[2] * v.stride[2];
  const std::ptrdiff_t column_base = pc[0] + pc[1] * v.stride[1];
  const double* C = v.conc;

  // Gradients and centre distances at P along every axis.
  double hm[3], hp[3], gm[3], gp[3], w_p[3];
  if constexpr (kCached) {
    for (int a = 0; a < 3; ++a) {
      hm[a] = cells->hm[a][p];
      hp[a] = cells->hp[a][p];
      gm[a] = cells->gm[a][p];
      gp[a] = cells->gp[a][p];
    }
  } else {
    cell_terms<kIn>(v, pc, p, hm, hp, gm, gp);
  }
  for (int a = 0; a < 3; ++a) w_p[a] = width(v, a, pc[a], column_base);

  const int mc = clamp_coord<kIn>(v, pc[d] - 1, d);
  const std::ptrdiff_t m = step<kIn>(v, p, pc[d], d, -1);
  const std::ptrdiff_t mm = step<kIn>(v, m, mc, d, -1);
  const std::ptrdiff_t pp = step<kIn>(v, p, pc[d], d, +1);
  const double w_dm = width(v, d, mc, column_base);
  const double w_dp = w_p[d];
  const double hd = hm[d];

  // Weight of M at the face; porosity and retardation of the face.
  const double omega = w_dp / (w_dm + w_dp);
  const double theta_f = omega * v.theta[m] + (1.0 - omega) * v.theta[p];
  const double retard_f = omega * v.retard[m] + (1.0 - omega) * v.retard[p];

  constexpr int ax[2] = {d == 0 ? 1 : 0, d == 2 ? 1 : 2};

  // Displacements of the solute during the step. The retardation factor slows the
  // solute; leaving it out would give the polynomial and the limiter a Courant number
  // above 1 whenever the step control lengthens the step by the retardation.
  const double move = v.dt / (theta_f * retard_f);
  const double Ld = v.q[d][m] * move;
  double La[2];
  for (int s = 0; s < 2; ++s) {
    const int a = ax[s];
    if (kIn || v.size[a] > 1) {
      const std::ptrdiff_t pl = step<kIn>(v, p, pc[a], a, -1);
      const std::ptrdiff_t ml = step<kIn>(v, m, pc[a], a, -1);
      const double va =
          0.5 * ((1.0 - omega) * (v.q[a][p] + v.q[a][pl]) + omega * (v.q[a][m] + v.q[a][ml]));
      La[s] = va * move;
    } else {
      La[s] = 0.0;
    }
  }
  const double courant = std::fabs(Ld) / hd;

  // Next to an inactive cell two cells upstream: plain upwind.
  if (Ld > 0.0 && v.ib[mm] == 0) return C[m];
  if (Ld < 0.0 && v.ib[pp] == 0) return C[p];

  // M's gradient along d is its own (same column); across d along the columns or rows
  // its distances are P's.
  double g_mm = 0.0;
  if (v.ib[mm] != 0) {
    if constexpr (kCached) {
      g_mm = cells->gm[d][m];
    } else {
      const int mmc = clamp_coord<kIn>(v, mc - 1, d);
      const double h_mm = (width(v, d, mmc, column_base) + w_dm) / 2.0;
      g_mm = (C[m] - C[mm]) / h_mm;
    }
  }
  // Along the layers M's own distances are its column's; equal ones give its own
  // gradients.
  bool m_layers_own = false;
  if constexpr (kCached) m_layers_own = cells->hp[2][m] == hp[2] && cells->hm[2][m] == hm[2];
  double gpm[2], gmm[2];
  for (int s = 0; s < 2; ++s) {
    const int a = ax[s];
    if constexpr (kCached) {
      if (a != 2 || m_layers_own) {
        gpm[s] = cells->gp[a][m];
        gmm[s] = cells->gm[a][m];
        continue;
      }
    }
    const std::ptrdiff_t mu = step<kIn>(v, m, pc[a], a, +1);
    const std::ptrdiff_t ml = step<kIn>(v, m, pc[a], a, -1);
    gpm[s] = v.ib[mu] != 0 ? (C[mu] - C[m]) / hp[a] : 0.0;
    gmm[s] = v.ib[ml] != 0 ? (C[m] - C[ml]) / hm[a] : 0.0;
  }

  // Curvatures at the upwind cell along d.
  // P's gradient along d towards M is M's towards P, so upwind of the face these are the
  // cells' own curvatures, except across the layers at M where the distances are P's.
  double cdd, caa[2];
  if (Ld <= 0.0) {
    if constexpr (kCached) {
      cdd = cells->cv[d][p];
      for (int s = 0; s < 2; ++s) caa[s] = cells->cv[ax[s]][p];
    } else {
      cdd = (gp[d] - gm[d]) / w_dp;
      for (int s = 0; s < 2; ++s) caa[s] = (gp[ax[s]] - gm[ax[s]]) / w_p[ax[s]];
    }
  } else {
    if constexpr (kCached) {
      cdd = cells->cv[d][m];
      for (int s = 0; s < 2; ++s) {
        const int a = ax[s];
        caa[s] = a != 2 || (m_layers_own && w_p[2] == v.b[m]) ? cells->cv[a][m]
                                                              : (gpm[s] - gmm[s]) / w_p[a];
      }
    } else {
      cdd = (gm[d] - g_mm) / w_dm;
      for (int s = 0; s < 2; ++s) caa[s] = (gpm[s] - gmm[s]) / w_p[ax[s]];
    }
  }

  // Cross derivatives along the face and transverse gradients, upwind in each direction.
  double cda[2], T[2];
  for (int s = 0; s < 2; ++s) {
    const int a = ax[s];
    if (La[s] <= 0.0) {
      cda[s] = (gp[a] - gpm[s]) / hd;
      T[s] = Ld > 0.0 ? gpm[s] : gp[a];
    } else {
      cda[s] = (gm[a] - gmm[s]) / hd;
      T[s] = Ld > 0.0 ? gmm[s] : gm[a];
    }
  }

  // Transverse cross derivative from backward differences at P.
  constexpr int A = d == 0 ? 1 : d == 1 ? 2 : 0;
  constexpr int B = d == 0 ? 2 : d == 1 ? 0 : 1;
  double cx = 0.0;
  {
    const std::ptrdiff_t n1 = step<kIn>(v, p, pc[B], B, -1);
    const std::ptrdiff_t n2 = step<kIn>(v, n1, pc[A], A, -1);
    if (v.ib[n1] != 0 && v.ib[n2] != 0) {
      const double g1 = kCached && (A != 2 || cells->hm[2][n1] == hm[2]) ? cells->gm[A][n1]
                                                                         : (C[n1] - C[n2]) / hm[A];
      cx = (gm[A] - g1) / hm[B];
    }
  }

  const double gdm = kCached ? gm[d] : (C[p] - C[m]) / hd;  // the same quotient
  double cf = omega * C[m] + (1.0 - omega) * C[p] - 0.5 * (Ld * gdm + La[0] * T[0] + La[1] * T[1]) -
              (hd * hd - Ld * Ld) * cdd / 6.0;
  for (int s = 0; s < 2; ++s) {
    const double L = La[s];
    cf += (L * L / 6.0 - hm[ax[s]] * L / 4.0) * caa[s] + (Ld * L / 3.0 - hd * L / 4.0) * cda[s];
  }
  cf += (La[0] * La[1] / 3.0) * cx;

  // ULTIMATE limiter on the normal direction.
  double cu, cd, cuu;
  if (Ld > 0.0) {
    cu = C[m];
    cd = C[p];
    cuu = C[mm];
  } else {
    cu = C[p];
    cd = C[m];
    cuu = C[pp];
  }
  if (cuu >= cu && cu >= cd) {
    double lower = cd;
    if (courant > 1.0e-30) lower = std::max(cd, cuu + (cu - cuu) / courant);
    return std::max(std::min(cf, cu), lower);
  }
  if (cuu <= cu && cu <= cd) {
    double upper = cd;
    if (courant > 1.0e-30) upper = std::min(cd, cuu + (cu - cuu) / courant);
    return std::min(std::max(cf, cu), upper);
  }
  return cu;
}

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

TvdView make_view(int N_COLUMNS, int N_ROWS, int N_LAYERS,
                  std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                  std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                  std::span<const double> POROSITY, std::span<const double> CONC_OLD,
                  std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                  std::span<const double> FLUX_Z, std::span<const double> RETARDATION, double dt) {
  require(N_COLUMNS >= 1 && N_ROWS >= 1 && N_LAYERS >= 1, "TVD advection: empty grid");
  const std::size_t nodes = static_cast<std::size_t>(N_COLUMNS) * N_ROWS * N_LAYERS;
  require(DELR.size() >= static_cast<std::size_t>(N_COLUMNS) &&
              DELC.size() >= static_cast<std::size_t>(N_ROWS),
          "TVD advection: DELR or DELC shorter than the grid");
  require(CELL_BOUNDARY.size() >= nodes && SAT_THICKNESS.size() >= nodes &&
              POROSITY.size() >= nodes && CONC_OLD.size() >= nodes && FLUX_X.size() >= nodes &&
              FLUX_Y.size() >= nodes && FLUX_Z.size() >= nodes && RETARDATION.size() >= nodes,
          "TVD advection: a cell array is shorter than the grid");
  TvdView v{};
  v.size[0] = N_COLUMNS;
  v.size[1] = N_ROWS;
  v.size[2] = N_LAYERS;
  v.stride[0] = 1;
  v.stride[1] = N_COLUMNS;
  v.stride[2] = static_cast<std::ptrdiff_t>(N_COLUMNS) * N_ROWS;
  v.delr = DELR.data();
  v.delc = DELC.data();
  v.b = SAT_THICKNESS.data();
  v.conc = CONC_OLD.data();
  v.theta = POROSITY.data();
  v.retard = RETARDATION.data();
  v.q[0] = FLUX_X.data();
  v.q[1] = FLUX_Y.data();
  v.q[2] = FLUX_Z.data();
  v.ib = CELL_BOUNDARY.data();
  v.dt = dt;
  return v;
}

// Thickness of the face between two cells, weighted by distance as in the conversion of
// the flows to specific discharges; the face flow is then the flow model's own.
inline double face_thickness(double w_lo, double w_hi, double b_lo, double b_hi) {
  if (b_lo == b_hi) return b_lo;
  const double w = w_hi / (w_lo + w_hi);
  return w * b_lo + (1.0 - w) * b_hi;
}

}  // namespace

double ADV5_TVD_FACE_VALUE(int N_COLUMNS, int N_ROWS, int N_LAYERS, int column, int row, int layer,
                           int direction, std::span<const double> DELR,
                           std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                           std::span<const double> CONC_OLD, std::span<const double> POROSITY,
                           std::span<const double> RETARDATION, double dt,
                           std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                           std::span<const double> FLUX_Z,
                           std::span<const std::int32_t> CELL_BOUNDARY) {
  const TvdView v = make_view(N_COLUMNS, N_ROWS, N_LAYERS, CELL_BOUNDARY, DELR, DELC, SAT_THICKNESS,
                              POROSITY, CONC_OLD, FLUX_X, FLUX_Y, FLUX_Z, RETARDATION, dt);
  const int d = direction == 1 ? 0 : direction == 2 ? 1 : 2;
  const int pc[3] = {column - 1, row - 1, layer - 1};
  for (int a = 0; a < 3; ++a)
    require(pc[a] >= 0 && pc[a] < v.size[a], "TVD face value: cell outside the grid");
  require(pc[d] >= 1, "TVD face value: no cell before P along the direction");
  if (d == 0) return face_value<0, false, false>(v, pc, nullptr);
  if (d == 1) return face_value<1, false, false>(v, pc, nullptr);
  return face_value<2, false, false>(v, pc, nullptr);
}

void ADV5_SOLVE_TVD(int N_COLUMNS, int N_ROWS, int N_LAYERS,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                    std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                    std::span<const double> POROSITY, std::span<const double> CONC_OLD,
                    std::span<double> layer_faces, std::span<double> row_faces,
                    std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                    std::span<const double> FLUX_Z, std::span<const double> RETARDATION, double dt,
                    std::span<double> CONC, std::span<double> budget) {
  std::vector<double> cells(ADV5_TVD_CELL_ARRAYS * static_cast<std::size_t>(N_COLUMNS) * N_ROWS *
                            N_LAYERS);
  ADV5_SOLVE_TVD(N_COLUMNS, N_ROWS, N_LAYERS, CELL_BOUNDARY, DELR, DELC, SAT_THICKNESS, POROSITY,
                 CONC_OLD, layer_faces, row_faces, FLUX_X, FLUX_Y, FLUX_Z, RETARDATION, dt, CONC,
                 budget, cells);
}

void ADV5_SOLVE_TVD(int N_COLUMNS, int N_ROWS, int N_LAYERS,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                    std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                    std::span<const double> POROSITY, std::span<const double> CONC_OLD,
                    std::span<double> layer_faces, std::span<double> row_faces,
                    std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                    std::span<const double> FLUX_Z, std::span<const double> RETARDATION, double dt,
                    std::span<double> CONC, std::span<double> budget,
                    std::span<double> cell_scratch) {
  const TvdView v = make_view(N_COLUMNS, N_ROWS, N_LAYERS, CELL_BOUNDARY, DELR, DELC, SAT_THICKNESS,
                              POROSITY, CONC_OLD, FLUX_X, FLUX_Y, FLUX_Z, RETARDATION, dt);
  const std::size_t nodes = static_cast<std::size_t>(N_COLUMNS) * N_ROWS * N_LAYERS;
  require(layer_faces.size() >= nodes && row_faces.size() >= nodes && CONC.size() >= nodes,
          "TVD advection: a scratch or result array is shorter than the grid");
  require(budget.size() >= static_cast<std::size_t>(MASS_BUDGET_ENTRIES),
          "TVD advection: budget needs the 244 entries of the component");
  require(cell_scratch.size() >= ADV5_TVD_CELL_ARRAYS * nodes,
          "TVD advection: the cell table needs fifteen values per cell");
  const TvdCells cells = cells_in(cell_scratch.data(), nodes);
  fill_cells(v, cells);

  const std::int32_t* ib = v.ib;
  const double* b = v.b;
  const double* qx = v.q[0];
  const double* qy = v.q[1];
  const double* qz = v.q[2];
  double* cz = layer_faces.data();
  double* cy = row_faces.data();
  double* conc = CONC.data();

  for (std::size_t n = 0; n < nodes; ++n) {
    if (ib[n] != 0) {
      cz[n] = 0.0;
      cy[n] = 0.0;
    }
  }

  const std::ptrdiff_t sy = v.stride[1];
  const std::ptrdiff_t sz = v.stride[2];
  // Faces far enough from every edge take the neighbours without the edge tests.
  for (int k = 0; k < N_LAYERS; ++k) {
    const bool in_k = inside(v, 2, k, 1, 1);
    for (int i = 0; i < N_ROWS; ++i) {
      const bool in_i = inside(v, 1, i, 1, 1);
      double f_col = 0.0;  // column face value carried along the row
      for (int j = 0; j < N_COLUMNS; ++j) {
        const std::ptrdiff_t n = j + i * sy + k * sz;
        if (ib[n] == 0) continue;
        const bool in_j = inside(v, 0, j, 1, 1);
        const bool in_ji = in_j && in_i;
        const double bn = b[n];
        double s = 0.0;

        if (N_LAYERS > 1) {
          if (k > 0 && ib[n - sz] != 0 && qz[n - sz] != 0.0) s -= cz[n - sz] * qz[n - sz] / bn;
          // A face without flow carries nothing: its value is not needed.
          if (k < N_LAYERS - 1 && ib[n + sz] != 0 && qz[n] != 0.0) {
            const int pc[3] = {j, i, k + 1};
            cz[n] = in_ji && inside(v, 2, k + 1, 2, 2) ? face_value<2, true, true>(v, pc, &cells)
                                                       : face_value<2, true, false>(v, pc, &cells);
            s += cz[n] * qz[n] / bn;
          }
        }
        if (N_ROWS > 1) {
          if (i > 0 && ib[n - sy] != 0 && qy[n - sy] != 0.0) {
            const double bf = face_thickness(v.delc[i - 1], v.delc[i], b[n - sy], bn);
            s -= (bf / bn) * cy[n - sy] * qy[n - sy] / v.delc[i];
          }
          if (i < N_ROWS - 1 && ib[n + sy] != 0 && qy[n] != 0.0) {
            const int pc[3] = {j, i + 1, k};
            cy[n] = in_j && in_k && inside(v, 1, i + 1, 2, 2)
                        ? face_value<1, true, true>(v, pc, &cells)
                        : face_value<1, true, false>(v, pc, &cells);
            const double bf = face_thickness(v.delc[i], v.delc[i + 1], bn, b[n + sy]);
            s += (bf / bn) * cy[n] * qy[n] / v.delc[i];
          }
        }
        if (N_COLUMNS > 1) {
          if (j > 0 && ib[n - 1] != 0 && qx[n - 1] != 0.0) {
            const double bf = face_thickness(v.delr[j - 1], v.delr[j], b[n - 1], bn);
            s -= (bf / bn) * f_col * qx[n - 1] / v.delr[j];
          }
          if (j < N_COLUMNS - 1 && ib[n + 1] != 0 && qx[n] != 0.0) {
            const int pc[3] = {j + 1, i, k};
            f_col = in_i && in_k && inside(v, 0, j + 1, 2, 2)
                        ? face_value<0, true, true>(v, pc, &cells)
                        : face_value<0, true, false>(v, pc, &cells);
            const double bf = face_thickness(v.delr[j], v.delr[j + 1], bn, b[n + 1]);
            s += (bf / bn) * qx[n] * f_col / v.delr[j];
          }
        }

        const double w = s * dt / (v.retard[n] * v.theta[n]);
        if (ib[n] > 0) {
          conc[n] = v.conc[n] - w;
        } else {
          const double mass = w * v.retard[n] * v.theta[n] * v.delr[j] * v.delc[i] * bn;
          if (w > 0.0)
            budget[TERM6_IN] += mass;
          else
            budget[TERM6_OUT] += mass;
        }
      }
    }
  }
}

std::string adv5_tvd_limit_courant(int MIXELM, double& PERCEL) {
  if (MIXELM >= 0 || !(PERCEL > 1.0)) return {};
  PERCEL = 1.0;
  return "\n WARNING: COURANT NUMBER [PERCEL] MUST NOT EXCEED 1.0\n"
         " FOR THE 3RD-ORDER ULTIMATE SCHEME; RESET TO DEFAULT OF 1.0.\n";
}

}  // namespace quorax
