#include "transport/packages/adv5/adv5_tvd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "transport/packages/adv5/adv5_tvd_sweep.h"

namespace quorax {
namespace {

using namespace adv5_tvd_detail;

// Term 6 (constant concentration) in the 244 budget entries of one component.
constexpr int TERM6_IN = 6 - 1;
constexpr int TERM6_OUT = 122 + 6 - 1;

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
// coordinates, found from the cells around the face alone, one branch at a time. The
// sweep (adv5_tvd_sweep.h) finds the same numbers from the terms it keeps per layer.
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

int kept_layers(int n_layers) {
  return std::min(n_layers, 3);
}

Sweep make_sweep(const TvdView& v, double* scratch) {
  Sweep s{};
  s.v = v;
  s.per = v.size[0];
  s.row = static_cast<std::ptrdiff_t>(TERMS) * v.size[0];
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

// Two cells of a row at a time: the widest lanes every x86-64 processor has.
typedef double Lanes2 __attribute__((vector_size(16)));

bool wide_lanes_here() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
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
                    std::span<double> CONC, std::span<double> budget, std::span<double> scratch,
                    TvdLanes lanes) {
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
  SweepOut out{};
  out.cz = layer_faces.data();
  out.cy = row_faces.data();
  out.cols = scratch.data() + (scratch_size - N_COLUMNS);
  out.conc = CONC.data();
  out.budget_in = &budget[TERM6_IN];
  out.budget_out = &budget[TERM6_OUT];
  if (lanes == TvdLanes::two || !wide_lanes_here() || !tvd_sweep_wide(sw, out))
    tvd_sweep<Lanes2>(sw, out);
}

std::string adv5_tvd_limit_courant(int MIXELM, double& PERCEL) {
  if (MIXELM >= 0 || !(PERCEL > 1.0)) return {};
  PERCEL = 1.0;
  return "\n WARNING: COURANT NUMBER [PERCEL] MUST NOT EXCEED 1.0\n"
         " FOR THE 3RD-ORDER ULTIMATE SCHEME; RESET TO DEFAULT OF 1.0.\n";
}

}  // namespace quorax
