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

// ULTIMATE limiter on the normal direction. The upwind cell is M when the solute moves
// towards P (Ld > 0), else P; the far-upwind cell is MM or PP.
inline double ultimate(double Ld, double courant, double cf, double cm, double cp, double cmm,
                       double cpp) {
  double cu, cd, cuu;
  if (Ld > 0.0) {
    cu = cm;
    cd = cp;
    cuu = cmm;
  } else {
    cu = cp;
    cd = cm;
    cuu = cpp;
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

// Displacements of the solute during the step along d (returned) and across it (La),
// from M's weight omega at the face and, across d, the sums sp and sm of the discharges
// through the faces before and after P and M. The retardation factor slows the solute;
// leaving it out would give the polynomial and the limiter a Courant number above 1
// whenever the step control lengthens the step by the retardation.
template <int d>
inline double displacements(const TvdView& v, double omega, std::ptrdiff_t m, std::ptrdiff_t p,
                            const double sp[2], const double sm[2], double La[2]) {
  const double theta_f = omega * v.theta[m] + (1.0 - omega) * v.theta[p];
  const double retard_f = omega * v.retard[m] + (1.0 - omega) * v.retard[p];
  const double move = v.dt / (theta_f * retard_f);
  constexpr int ax[2] = {d == 0 ? 1 : 0, d == 2 ? 1 : 2};
  for (int s = 0; s < 2; ++s) {
    if (v.size[ax[s]] > 1) {
      const double va = 0.5 * ((1.0 - omega) * sp[s] + omega * sm[s]);
      La[s] = va * move;
    } else {
      La[s] = 0.0;
    }
  }
  return v.q[d][m] * move;
}

// The unlimited face value: the QUICKEST-type polynomial with its transverse and cross
// terms. Across d (axes ax[s]): La the displacements, hm_a P's distances to the cells
// before, gp/gm P's gradients and gpm/gmm M's, caa the curvatures at the upwind cell.
inline double polynomial(double omega, double cm, double cp, double Ld, const double La[2],
                         double hd, const double hm_a[2], double gdm, double cdd,
                         const double caa[2], const double gp[2], const double gm[2],
                         const double gpm[2], const double gmm[2], double cx) {
  // Cross derivatives along the face and transverse gradients, upwind in each direction.
  double cda[2], T[2];
  for (int s = 0; s < 2; ++s) {
    if (La[s] <= 0.0) {
      cda[s] = (gp[s] - gpm[s]) / hd;
      T[s] = Ld > 0.0 ? gpm[s] : gp[s];
    } else {
      cda[s] = (gm[s] - gmm[s]) / hd;
      T[s] = Ld > 0.0 ? gmm[s] : gm[s];
    }
  }
  double cf = omega * cm + (1.0 - omega) * cp - 0.5 * (Ld * gdm + La[0] * T[0] + La[1] * T[1]) -
              (hd * hd - Ld * Ld) * cdd / 6.0;
  for (int s = 0; s < 2; ++s) {
    const double L = La[s];
    cf += (L * L / 6.0 - hm_a[s] * L / 4.0) * caa[s] + (Ld * L / 3.0 - hd * L / 4.0) * cda[s];
  }
  return cf + (La[0] * La[1] / 3.0) * cx;
}

// Neighbour of cell n (coordinate c along the axis) one step along it; a step off the
// grid stays on the cell itself.
inline std::ptrdiff_t step(const TvdView& v, std::ptrdiff_t n, int c, int axis, int delta) {
  const int t = c + delta;
  if (t < 0 || t >= v.size[axis]) return n;
  return n + delta * v.stride[axis];
}

inline int clamp_coord(const TvdView& v, int c, int axis) {
  return std::clamp(c, 0, v.size[axis] - 1);
}

// Width along an axis at coordinate t; layer widths are thicknesses in P's column.
inline double width(const TvdView& v, int axis, int t, std::ptrdiff_t column_base) {
  if (axis == 0) return v.delr[t];
  if (axis == 1) return v.delc[t];
  return v.b[column_base + t * v.stride[2]];
}

// Centre distances and gradients of cell P along each axis, towards the cells before (m)
// and after (p) it. The saturated thickness of a dry or inactive cell is the flow model's
// marker (about 1e30), not a length: next to such a layer the distance along the layers
// is taken as at the grid's edge.
inline void cell_terms(const TvdView& v, const int pc[3], std::ptrdiff_t p, double hm[3],
                       double hp[3], double gm[3], double gp[3]) {
  const std::ptrdiff_t column_base = pc[0] + pc[1] * v.stride[1];
  const double* C = v.conc;
  for (int a = 0; a < 3; ++a) {
    const std::ptrdiff_t nl = step(v, p, pc[a], a, -1);
    const std::ptrdiff_t nu = step(v, p, pc[a], a, +1);
    const double w_p = width(v, a, pc[a], column_base);
    const bool lo_known = a != 2 || v.ib[nl] != 0;
    const bool hi_known = a != 2 || v.ib[nu] != 0;
    const double w_lo = lo_known ? width(v, a, clamp_coord(v, pc[a] - 1, a), column_base) : w_p;
    const double w_hi = hi_known ? width(v, a, clamp_coord(v, pc[a] + 1, a), column_base) : w_p;
    hm[a] = (w_lo + w_p) / 2.0;
    hp[a] = (w_p + w_hi) / 2.0;
    gm[a] = v.ib[nl] != 0 ? (C[p] - C[nl]) / hm[a] : 0.0;
    gp[a] = v.ib[nu] != 0 ? (C[nu] - C[p]) / hp[a] : 0.0;
  }
}

// The limited face value between M (before P along d) and P, pc holding P's 0-based
// coordinates, found from the cells around the face alone. The sweep below finds the
// same numbers from the terms it keeps per layer.
template <int d>
double face_value(const TvdView& v, const int pc[3]) {
  const std::ptrdiff_t p = pc[0] + pc[1] * v.stride[1] + pc[2] * v.stride[2];
  const std::ptrdiff_t column_base = pc[0] + pc[1] * v.stride[1];
  const double* C = v.conc;

  // Gradients and centre distances at P along every axis.
  double hm[3], hp[3], gm[3], gp[3], w_p[3];
  cell_terms(v, pc, p, hm, hp, gm, gp);
  for (int a = 0; a < 3; ++a) w_p[a] = width(v, a, pc[a], column_base);

  const int mc = clamp_coord(v, pc[d] - 1, d);
  const std::ptrdiff_t m = step(v, p, pc[d], d, -1);
  const std::ptrdiff_t mm = step(v, m, mc, d, -1);
  const std::ptrdiff_t pp = step(v, p, pc[d], d, +1);
  const double w_dm = width(v, d, mc, column_base);
  const double w_dp = w_p[d];
  const double hd = hm[d];

  // Weight of M at the face.
  const double omega = w_dp / (w_dm + w_dp);
  constexpr int ax[2] = {d == 0 ? 1 : 0, d == 2 ? 1 : 2};
  double sp[2], sm[2];
  for (int s = 0; s < 2; ++s) {
    const int a = ax[s];
    const std::ptrdiff_t lo = step(v, p, pc[a], a, -1) - p;
    sp[s] = v.q[a][p] + v.q[a][p + lo];
    sm[s] = v.q[a][m] + v.q[a][m + lo];
  }
  double La[2];
  const double Ld = displacements<d>(v, omega, m, p, sp, sm, La);
  const double courant = std::fabs(Ld) / hd;

  // Next to an inactive cell two cells upstream: plain upwind.
  if (Ld > 0.0 && v.ib[mm] == 0) return C[m];
  if (Ld < 0.0 && v.ib[pp] == 0) return C[p];

  // M's gradients; across d they take P's distances (along the layers those of P's
  // column).
  double g_mm = 0.0;
  if (v.ib[mm] != 0) {
    const int mmc = clamp_coord(v, mc - 1, d);
    const double h_mm = (width(v, d, mmc, column_base) + w_dm) / 2.0;
    g_mm = (C[m] - C[mm]) / h_mm;
  }
  double gpm[2], gmm[2];
  for (int s = 0; s < 2; ++s) {
    const int a = ax[s];
    const std::ptrdiff_t mu = step(v, m, pc[a], a, +1);
    const std::ptrdiff_t ml = step(v, m, pc[a], a, -1);
    gpm[s] = v.ib[mu] != 0 ? (C[mu] - C[m]) / hp[a] : 0.0;
    gmm[s] = v.ib[ml] != 0 ? (C[m] - C[ml]) / hm[a] : 0.0;
  }

  // Curvatures at the upwind cell along d.
  double cdd, caa[2];
  if (Ld <= 0.0) {
    cdd = (gp[d] - gm[d]) / w_dp;
    for (int s = 0; s < 2; ++s) caa[s] = (gp[ax[s]] - gm[ax[s]]) / w_p[ax[s]];
  } else {
    cdd = (gm[d] - g_mm) / w_dm;
    for (int s = 0; s < 2; ++s) caa[s] = (gpm[s] - gmm[s]) / w_p[ax[s]];
  }

  // Transverse cross derivative from backward differences at P.
  constexpr int A = d == 0 ? 1 : d == 1 ? 2 : 0;
  constexpr int B = d == 0 ? 2 : d == 1 ? 0 : 1;
  double cx = 0.0;
  {
    const std::ptrdiff_t n1 = step(v, p, pc[B], B, -1);
    const std::ptrdiff_t n2 = step(v, n1, pc[A], A, -1);
    if (v.ib[n1] != 0 && v.ib[n2] != 0) cx = (gm[A] - (C[n1] - C[n2]) / hm[A]) / hm[B];
  }

  const double hm_a[2] = {hm[ax[0]], hm[ax[1]]};
  const double gp_a[2] = {gp[ax[0]], gp[ax[1]]};
  const double gm_a[2] = {gm[ax[0]], gm[ax[1]]};
  const double cf = polynomial(omega, C[m], C[p], Ld, La, hd, hm_a, (C[p] - C[m]) / hd, cdd, caa,
                               gp_a, gm_a, gpm, gmm, cx);
  return ultimate(Ld, courant, cf, C[m], C[p], C[mm], C[pp]);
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
// the flows to specific discharges (w_lo: the weight of the cell before, the face weight
// omega); the face flow is then the flow model's own.
inline double face_thickness(double w_lo, double b_lo, double b_hi) {
  if (b_lo == b_hi) return b_lo;
  return w_lo * b_lo + (1.0 - w_lo) * b_hi;
}

// The sweep keeps the terms of every active cell for the three layers a face can reach
// (the visited one, the one below and the one above): its gradients towards the cells
// before and after it along each axis, its curvatures (the change of gradient over its
// width), its centre distances along the layers and, along each axis, the sum of the
// discharges through its faces before and after it. Distances and face weights along the
// columns and rows depend on the column or row alone and are kept once per axis.
constexpr int GM = 0;   // 3 gradients towards the cells before
constexpr int GP = 3;   // 3 gradients towards the cells after
constexpr int CV = 6;   // 3 curvatures
constexpr int HMZ = 9;  // centre distances to the cells above and below
constexpr int HPZ = 10;
constexpr int QS = 11;  // 3 sums of the discharges through the faces before and after
constexpr std::size_t TERMS = 14;

int kept_layers(int n_layers) {
  return std::min(n_layers, 3);
}

struct Sweep {
  TvdView v;
  const double* hm[2];     // by column / row: centre distance to the one before
  const double* hp[2];     // and to the one after
  const double* omega[2];  // weight of the one before at the face in front of it
  double* layer[3];        // terms of layer k at layer[k % 3], a cell at its place in the layer
};

Sweep make_sweep(const TvdView& v, double* scratch) {
  Sweep s{};
  s.v = v;
  const std::size_t per_layer = static_cast<std::size_t>(v.stride[2]) * TERMS;
  for (int l = 0; l < kept_layers(v.size[2]); ++l) s.layer[l] = scratch + l * per_layer;
  double* axes = scratch + kept_layers(v.size[2]) * per_layer;
  const double* widths[2] = {v.delr, v.delc};
  for (int a = 0; a < 2; ++a) {
    const int n = v.size[a];
    const double* w = widths[a];
    double* hm = axes;
    double* hp = axes + n;
    double* omega = axes + 2 * n;
    axes += 3 * n;
    for (int t = 0; t < n; ++t) {
      hm[t] = (w[std::max(t - 1, 0)] + w[t]) / 2.0;
      hp[t] = (w[t] + w[std::min(t + 1, n - 1)]) / 2.0;
      omega[t] = t > 0 ? w[t] / (w[t - 1] + w[t]) : 0.0;
    }
    s.hm[a] = hm;
    s.hp[a] = hp;
    s.omega[a] = omega;
  }
  return s;
}

// Terms of every active cell of layer k. A cell's gradient towards the cell before is the
// one that cell found towards it: the same difference over the same distance. At the
// grid's edges the neighbour is the cell itself.
void fill_layer(const Sweep& s, int k) {
  const TvdView& v = s.v;
  const double* C = v.conc;
  const int nc = v.size[0], nr = v.size[1], nl = v.size[2];
  const std::ptrdiff_t sy = v.stride[1], sz = v.stride[2];
  double* t = s.layer[k % 3];
  const double* t_above = k > 0 ? s.layer[(k + 2) % 3] : nullptr;
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) {
      const std::ptrdiff_t c = j + i * sy;
      const std::ptrdiff_t n = c + k * sz;
      if (v.ib[n] == 0) continue;
      double* r = t + c * TERMS;
      const double b = v.b[n];
      const bool above = k > 0 && v.ib[n - sz] != 0;
      const bool below = k < nl - 1 && v.ib[n + sz] != 0;
      r[HMZ] = ((above ? v.b[n - sz] : b) + b) / 2.0;
      r[HPZ] = (b + (below ? v.b[n + sz] : b)) / 2.0;

      if (j == 0)
        r[GM + 0] = (C[n] - C[n]) / s.hm[0][0];
      else
        r[GM + 0] = v.ib[n - 1] != 0 ? r[GP + 0 - TERMS] : 0.0;
      if (i == 0)
        r[GM + 1] = (C[n] - C[n]) / s.hm[1][0];
      else
        r[GM + 1] = v.ib[n - sy] != 0 ? r[GP + 1 - sy * TERMS] : 0.0;
      if (k == 0)
        r[GM + 2] = (C[n] - C[n]) / r[HMZ];
      else
        r[GM + 2] = above ? t_above[c * TERMS + GP + 2] : 0.0;

      const std::ptrdiff_t nx = j < nc - 1 ? n + 1 : n;
      const std::ptrdiff_t ny = i < nr - 1 ? n + sy : n;
      r[GP + 0] = v.ib[nx] != 0 ? (C[nx] - C[n]) / s.hp[0][j] : 0.0;
      r[GP + 1] = v.ib[ny] != 0 ? (C[ny] - C[n]) / s.hp[1][i] : 0.0;
      if (k < nl - 1)
        r[GP + 2] = below ? (C[n + sz] - C[n]) / r[HPZ] : 0.0;
      else
        r[GP + 2] = (C[n] - C[n]) / r[HPZ];

      r[QS + 0] = v.q[0][n] + v.q[0][j > 0 ? n - 1 : n];
      r[QS + 1] = v.q[1][n] + v.q[1][i > 0 ? n - sy : n];
      r[QS + 2] = v.q[2][n] + v.q[2][k > 0 ? n - sz : n];
      r[CV + 0] = (r[GP + 0] - r[GM + 0]) / v.delr[j];
      r[CV + 1] = (r[GP + 1] - r[GM + 1]) / v.delc[i];
      r[CV + 2] = (r[GP + 2] - r[GM + 2]) / b;
    }
}

// A face of the sweep, between the visited cell M and the cell P after it along d.
struct FaceAt {
  std::ptrdiff_t m;
  std::ptrdiff_t lo[3];  // steps from M to the cells before it along each axis (0 at the
  std::ptrdiff_t hi[3];  // grid's start) and after it (0 at the end); across d they are
                         // P's as well
  std::ptrdiff_t p_hi;   // step from P to the cell after it along d
  const double* tm;      // terms of M, of P, and of the cell before P along B (below)
  const double* tp;
  const double* tn1;
  int column, row;  // P's
};

// The face value of face_value<d> from the kept terms: each number is the same quotient
// of the same operands.
template <int d>
double swept_face(const Sweep& s, const FaceAt& f) {
  const TvdView& v = s.v;
  const double* C = v.conc;
  const double* tm = f.tm;
  const double* tp = f.tp;
  const std::ptrdiff_t m = f.m;
  const std::ptrdiff_t p = m + v.stride[d];

  // P's widths and centre distances to the cells before it.
  const double w_p[3] = {v.delr[f.column], v.delc[f.row], v.b[p]};
  const double hm[3] = {s.hm[0][f.column], s.hm[1][f.row], tp[HMZ]};
  const double hd = hm[d];
  double omega;
  if constexpr (d == 2)
    omega = w_p[2] / (v.b[m] + w_p[2]);
  else
    omega = s.omega[d][d == 0 ? f.column : f.row];
  constexpr int ax[2] = {d == 0 ? 1 : 0, d == 2 ? 1 : 2};
  const double sp[2] = {tp[QS + ax[0]], tp[QS + ax[1]]};
  const double sm[2] = {tm[QS + ax[0]], tm[QS + ax[1]]};
  double La[2];
  const double Ld = displacements<d>(v, omega, m, p, sp, sm, La);

  const std::ptrdiff_t mm = m + f.lo[d];
  const std::ptrdiff_t pp = p + f.p_hi;
  if (Ld > 0.0 && v.ib[mm] == 0) return C[m];
  if (Ld < 0.0 && v.ib[pp] == 0) return C[p];
  const double courant = std::fabs(Ld) / hd;

  // M's gradients across d. Along the layers they take P's distances, which are M's own
  // where the two columns' layers match: then M's kept terms serve.
  const bool m_layers_own = d != 2 && tm[HPZ] == tp[HPZ] && tm[HMZ] == tp[HMZ];
  double gpm[2], gmm[2];
  for (int s2 = 0; s2 < 2; ++s2) {
    const int a = ax[s2];
    if (a != 2 || m_layers_own) {
      gpm[s2] = tm[GP + a];
      gmm[s2] = tm[GM + a];
    } else {
      const std::ptrdiff_t mu = m + f.hi[2];
      const std::ptrdiff_t ml = m + f.lo[2];
      gpm[s2] = v.ib[mu] != 0 ? (C[mu] - C[m]) / tp[HPZ] : 0.0;
      gmm[s2] = v.ib[ml] != 0 ? (C[m] - C[ml]) / tp[HMZ] : 0.0;
    }
  }

  // Curvatures at the upwind cell along d; P's gradient towards M is M's towards P.
  double cdd, caa[2];
  if (Ld <= 0.0) {
    cdd = tp[CV + d];
    for (int s2 = 0; s2 < 2; ++s2) caa[s2] = tp[CV + ax[s2]];
  } else {
    cdd = tm[CV + d];
    for (int s2 = 0; s2 < 2; ++s2) {
      const int a = ax[s2];
      caa[s2] = a != 2 || (m_layers_own && w_p[2] == v.b[m]) ? tm[CV + a]
                                                             : (gpm[s2] - gmm[s2]) / w_p[a];
    }
  }

  constexpr int A = d == 0 ? 1 : d == 1 ? 2 : 0;
  constexpr int B = d == 0 ? 2 : d == 1 ? 0 : 1;
  double cx = 0.0;
  {
    const std::ptrdiff_t n1 = p + f.lo[B];
    const std::ptrdiff_t n2 = n1 + f.lo[A];
    if (v.ib[n1] != 0 && v.ib[n2] != 0) {
      const double g1 = A != 2 || f.tn1[HMZ] == tp[HMZ] ? f.tn1[GM + A]
                                                        : (C[n1] - C[n2]) / tp[HMZ];
      cx = (tp[GM + A] - g1) / hm[B];
    }
  }

  const double hm_a[2] = {hm[ax[0]], hm[ax[1]]};
  const double gp_a[2] = {tp[GP + ax[0]], tp[GP + ax[1]]};
  const double gm_a[2] = {tp[GM + ax[0]], tp[GM + ax[1]]};
  const double cf = polynomial(omega, C[m], C[p], Ld, La, hd, hm_a, tp[GM + d], cdd, caa, gp_a,
                               gm_a, gpm, gmm, cx);
  return ultimate(Ld, courant, cf, C[m], C[p], C[mm], C[pp]);
}

// Values of the faces in front of the active cells of row i of layer k along d: into
// faces[n] (row and layer faces) or faces[j] (the row's column faces). A face without
// flow carries nothing, nor one before an inactive cell: their value is not needed and
// is 0.
template <int d>
void faces_of_row(const Sweep& s, int i, int k, double* faces) {
  const TvdView& v = s.v;
  const int nc = v.size[0], nr = v.size[1], nl = v.size[2];
  const std::ptrdiff_t sy = v.stride[1], sz = v.stride[2];
  const std::ptrdiff_t first = i * sy + k * sz;
  const bool p_exists = d == 0 || (d == 1 ? i + 1 < nr : k + 1 < nl);
  FaceAt f{};
  f.lo[1] = i > 0 ? -sy : 0;
  f.hi[1] = i < nr - 1 ? sy : 0;
  f.lo[2] = k > 0 ? -sz : 0;
  f.hi[2] = k < nl - 1 ? sz : 0;
  if constexpr (d == 1) f.p_hi = i + 2 < nr ? sy : 0;
  if constexpr (d == 2) f.p_hi = k + 2 < nl ? sz : 0;
  f.row = d == 1 ? i + 1 : i;
  const double* t_here = s.layer[k % 3] + i * sy * TERMS;
  const double* t_above = k > 0 ? s.layer[(k + 2) % 3] + i * sy * TERMS : t_here;
  const double* t_below = k + 1 < nl ? s.layer[(k + 1) % 3] + i * sy * TERMS : nullptr;
  for (int j = 0; j < nc; ++j) {
    const std::ptrdiff_t n = first + j;
    if (v.ib[n] == 0) continue;
    double face = 0.0;
    const bool has_p = d == 0 ? j + 1 < nc : p_exists;
    if (has_p && v.ib[n + v.stride[d]] != 0 && v.q[d][n] != 0.0) {
      f.m = n;
      f.lo[0] = j > 0 ? -1 : 0;
      f.hi[0] = j < nc - 1 ? 1 : 0;
      f.tm = t_here + j * TERMS;
      if constexpr (d == 0) {
        f.p_hi = j + 2 < nc ? 1 : 0;
        f.tp = f.tm + TERMS;
        f.tn1 = t_above + (j + 1) * TERMS;
        f.column = j + 1;
      } else if constexpr (d == 1) {
        f.tp = f.tm + sy * TERMS;
        f.tn1 = f.tp + f.lo[0] * TERMS;
        f.column = j;
      } else {
        f.tp = t_below + j * TERMS;
        f.tn1 = f.tp + f.lo[1] * TERMS;
        f.column = j;
      }
      face = swept_face<d>(s, f);
    }
    faces[d == 0 ? j : n] = face;
  }
}

// New concentrations of the active cells of row i of layer k from the face values: the
// layer and row faces in cz and cy, the row's column faces in cols. The faces into a cell
// carry the thickness ratio of the face to the cell; the faces out of it as well.
void update_row(const Sweep& s, int i, int k, const double* cz, const double* cy,
                const double* cols, double* conc, std::span<double> budget) {
  const TvdView& v = s.v;
  const int nc = v.size[0], nr = v.size[1], nl = v.size[2];
  const std::ptrdiff_t sy = v.stride[1], sz = v.stride[2];
  const std::int32_t* ib = v.ib;
  const double* b = v.b;
  const double* qx = v.q[0];
  const double* qy = v.q[1];
  const double* qz = v.q[2];
  const std::ptrdiff_t first = i * sy + k * sz;
  for (int j = 0; j < nc; ++j) {
    const std::ptrdiff_t n = first + j;
    if (ib[n] == 0) continue;
    const double bn = b[n];
    double sum = 0.0;
    if (nl > 1) {
      if (k > 0 && ib[n - sz] != 0 && qz[n - sz] != 0.0) sum -= cz[n - sz] * qz[n - sz] / bn;
      if (k < nl - 1 && ib[n + sz] != 0 && qz[n] != 0.0) sum += cz[n] * qz[n] / bn;
    }
    if (nr > 1) {
      if (i > 0 && ib[n - sy] != 0 && qy[n - sy] != 0.0) {
        const double bf = face_thickness(s.omega[1][i], b[n - sy], bn);
        sum -= (bf / bn) * cy[n - sy] * qy[n - sy] / v.delc[i];
      }
      if (i < nr - 1 && ib[n + sy] != 0 && qy[n] != 0.0) {
        const double bf = face_thickness(s.omega[1][i + 1], bn, b[n + sy]);
        sum += (bf / bn) * cy[n] * qy[n] / v.delc[i];
      }
    }
    if (nc > 1) {
      if (j > 0 && ib[n - 1] != 0 && qx[n - 1] != 0.0) {
        const double bf = face_thickness(s.omega[0][j], b[n - 1], bn);
        sum -= (bf / bn) * cols[j - 1] * qx[n - 1] / v.delr[j];
      }
      if (j < nc - 1 && ib[n + 1] != 0 && qx[n] != 0.0) {
        const double bf = face_thickness(s.omega[0][j + 1], bn, b[n + 1]);
        sum += (bf / bn) * qx[n] * cols[j] / v.delr[j];
      }
    }

    const double w = sum * v.dt / (v.retard[n] * v.theta[n]);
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

}  // namespace

std::size_t adv5_tvd_scratch_size(int N_COLUMNS, int N_ROWS, int N_LAYERS) {
  const std::size_t per_layer = static_cast<std::size_t>(std::max(N_COLUMNS, 0)) *
                                static_cast<std::size_t>(std::max(N_ROWS, 0)) * TERMS;
  return static_cast<std::size_t>(kept_layers(std::max(N_LAYERS, 0))) * per_layer +
         4 * static_cast<std::size_t>(std::max(N_COLUMNS, 0)) +
         3 * static_cast<std::size_t>(std::max(N_ROWS, 0));
}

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
  if (d == 0) return face_value<0>(v, pc);
  if (d == 1) return face_value<1>(v, pc);
  return face_value<2>(v, pc);
}

void ADV5_SOLVE_TVD(int N_COLUMNS, int N_ROWS, int N_LAYERS,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                    std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                    std::span<const double> POROSITY, std::span<const double> CONC_OLD,
                    std::span<double> layer_faces, std::span<double> row_faces,
                    std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                    std::span<const double> FLUX_Z, std::span<const double> RETARDATION, double dt,
                    std::span<double> CONC, std::span<double> budget) {
  std::vector<double> scratch(adv5_tvd_scratch_size(N_COLUMNS, N_ROWS, N_LAYERS));
  ADV5_SOLVE_TVD(N_COLUMNS, N_ROWS, N_LAYERS, CELL_BOUNDARY, DELR, DELC, SAT_THICKNESS, POROSITY,
                 CONC_OLD, layer_faces, row_faces, FLUX_X, FLUX_Y, FLUX_Z, RETARDATION, dt, CONC,
                 budget, scratch);
}

void ADV5_SOLVE_TVD(int N_COLUMNS, int N_ROWS, int N_LAYERS,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                    std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                    std::span<const double> POROSITY, std::span<const double> CONC_OLD,
                    std::span<double> layer_faces, std::span<double> row_faces,
                    std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                    std::span<const double> FLUX_Z, std::span<const double> RETARDATION, double dt,
                    std::span<double> CONC, std::span<double> budget,
                    std::span<double> scratch) {
  const TvdView v = make_view(N_COLUMNS, N_ROWS, N_LAYERS, CELL_BOUNDARY, DELR, DELC, SAT_THICKNESS,
                              POROSITY, CONC_OLD, FLUX_X, FLUX_Y, FLUX_Z, RETARDATION, dt);
  const std::size_t nodes = static_cast<std::size_t>(N_COLUMNS) * N_ROWS * N_LAYERS;
  require(layer_faces.size() >= nodes && row_faces.size() >= nodes && CONC.size() >= nodes,
          "TVD advection: a scratch or result array is shorter than the grid");
  require(budget.size() >= static_cast<std::size_t>(MASS_BUDGET_ENTRIES),
          "TVD advection: budget needs the 244 entries of the component");
  const std::size_t scratch_size = adv5_tvd_scratch_size(N_COLUMNS, N_ROWS, N_LAYERS);
  require(scratch.size() >= scratch_size,
          "TVD advection: the scratch is shorter than adv5_tvd_scratch_size");
  const Sweep sw = make_sweep(v, scratch.data());

  double* column_faces = scratch.data() + (scratch_size - N_COLUMNS);
  double* cz = layer_faces.data();
  double* cy = row_faces.data();

  // One pass: the terms of the layer below are found before a layer is visited; then
  // row by row the face values, each once, and the new concentrations.
  fill_layer(sw, 0);
  for (int k = 0; k < N_LAYERS; ++k) {
    if (k + 1 < N_LAYERS) fill_layer(sw, k + 1);
    for (int i = 0; i < N_ROWS; ++i) {
      faces_of_row<2>(sw, i, k, cz);
      faces_of_row<1>(sw, i, k, cy);
      faces_of_row<0>(sw, i, k, column_faces);
      update_row(sw, i, k, cz, cy, column_faces, CONC.data(), budget);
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
