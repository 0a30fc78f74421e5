// Velocity interpolation, Runge-Kutta averaging and the move of one point with its
// reflections and cell search; shared by forward and backward tracking.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "transport/packages/adv5/adv5_particles.h"

namespace quorax {

namespace {

// Tracking needs a velocity at a point, which adv5_velocity interpolates between opposite cell
// faces. ADV5_TRACK_PARTICLE takes that value as its first sample, adds three more at trial points
// placed with locate, and averages them. adv5_move_point then applies a velocity over a signed
// step, handling x, y and z in that order because each axis uses the cell indices already updated
// by the one before. Nothing is kept between calls, so the point's cell must match its coordinates
// on entry: reflections are measured from that cell's edges.
inline double at(std::span<const double> a, std::size_t n) {
  return a[n];
}

// Cell of a coordinate along an axis of n cells (0-based), for the Runge-Kutta stages.
template <class Centre, class Width>
int locate(double c, int n, bool uniform, Centre centre, Width width) {
  if (n <= 1) return 0;
  if (uniform) {
    const double q = c / width(0);
    // The negated test also sends NaN to cell 0, and the next line caps large quotients before the
    // cast to int. With width 10 and 5 cells, 37 gives 3 and 80 gives 4.
    if (!(q >= 1.0)) return 0;
    if (q >= n - 1) return n - 1;
    return static_cast<int>(q);
  }
  // The first far edge beyond c decides, so a coordinate before the grid gives cell 0 and one past
  // it the last cell.
  for (int t = 0; t < n; ++t)
    if (centre(t) + width(t) / 2.0 > c) return t;
  return n - 1;
}

// Cell search after a move: the first cell along the direction of the move whose extent
// holds c; the cell stays when none does or the move is 0.
template <class Centre, class Width>
int search(double c, double m, int from, int n, bool uniform, Centre centre, Width width) {
  // Equal widths give the cell by division, so the direction and the starting cell play no part
  // here.
  if (uniform) {
    const double q = c / width(0);
    if (!(q < n - 1)) return n - 1;
    return q < 0.0 ? 0 : static_cast<int>(q);
  }
  // The interval is half-open, so a point on a shared edge belongs to the later cell only.
  auto holds = [&](int t) {
    const double h = width(t) / 2.0;
    return centre(t) - h <= c && c < centre(t) + h;
  };
  if (m > 0.0) {
    for (int t = from; t < n; ++t)
      if (holds(t)) return t;
  } else if (m < 0.0) {
    for (int t = from; t >= 0; --t)
      if (holds(t)) return t;
  }
  return from;
}

// Move along a column or row axis with the reflections at the grid edges (0 and cmax)
// and at an inactive neighbour; false when the coordinate is not finite.
template <class Centre, class Width, class Inactive>
bool move_horizontal(double& c, double m, int& idx, int n, double cmax, bool uniform, Centre centre,
                     Width width, Inactive inactive) {
  // The coordinate is overwritten before the check, so after a false return it is no longer
  // usable, while idx is untouched.
  c += m;
  if (!std::isfinite(c)) return false;
  const double d = c - centre(idx), h = width(idx) / 2.0;
  if (-h <= d && d < h) return true;
  // Mirrors an overshoot at the far edge: with cmax 100, 103 becomes 97.
  if (c > cmax) {
    c = 2.0 * cmax - c;
  } else if (d > h && idx < n - 1 && inactive(idx + 1)) {
    c = 2.0 * (centre(idx) + h) - c;
  } else if (d <= h) {
    if (c < 0.0)
      c = -c;
    else if (d < -h && idx > 0 && inactive(idx - 1))
      c = 2.0 * (centre(idx) - h) - c;
  }
  // One reflection is not enough for a move longer than the grid: with cmax 100, 250 mirrors to
  // -50 and is then held at 0.
  c = std::min(c, cmax);
  if (c < 0.0) c = 0.0;
  idx = search(c, m, idx, n, uniform, centre, width);
  return true;
}

}  // namespace

Adv5Velocity adv5_velocity(const Adv5TrackGrid& g, int j, int i, int k, double x, double y,
                           double z, bool own_first_face) {
  const std::size_t n = g.node(j, i, k);
  // Dividing by porosity and retardation turns the interpolated face discharge into the speed of
  // the solute.
  const double tr = g.POROSITY[n] * g.RETARDATION[n];
  Adv5Velocity v;
  if (g.N_COLUMNS > 1) {
    const double w = g.DELR[static_cast<std::size_t>(j)];
    // f is 0 at the lower face and 1 at the upper one. With centre 15, width 10 and x = 12 it is
    // 0.2, so the lower face weighs 0.8.
    const double f = (x - g.CELL_CENTRE_X[static_cast<std::size_t>(j)] + w / 2.0) / w;
    if (j > 0)
      v.x = ((1.0 - f) * g.FLUX_X[n - 1] + f * g.FLUX_X[n]) / tr;
    else
      v.x = (own_first_face ? g.FLUX_X[n] : f * g.FLUX_X[n]) / tr;
  }
  if (g.N_ROWS > 1) {
    const std::size_t stride = static_cast<std::size_t>(g.N_COLUMNS);
    const double w = g.DELC[static_cast<std::size_t>(i)];
    const double f = (y - g.CELL_CENTRE_Y[static_cast<std::size_t>(i)] + w / 2.0) / w;
    if (i > 0)
      v.y = ((1.0 - f) * g.FLUX_Y[n - stride] + f * g.FLUX_Y[n]) / tr;
    else
      v.y = (own_first_face ? g.FLUX_Y[n] : f * g.FLUX_Y[n]) / tr;
  }
  if (g.N_LAYERS > 1) {
    const std::size_t stride = static_cast<std::size_t>(g.N_COLUMNS) * g.N_ROWS;
    const double b = g.SAT_THICKNESS[n];
    // Measured from the top of the saturated part, which ends at the cell bottom. With centre 5,
    // DZ 10 and b 6 that top is at 4, so z = 7 gives 0.5, and a point above it is held at 0.
    const double f = std::max((z - (g.CELL_CENTRE_Z[n] + g.DZ[n] / 2.0 - b)) / b, 0.0);
    if (k > 0)
      v.z = ((1.0 - f) * g.FLUX_Z[n - stride] + f * g.FLUX_Z[n]) / tr;
    else
      v.z = (own_first_face ? g.FLUX_Z[n] : f * g.FLUX_Z[n]) / tr;
  }
  return v;
}

void ADV5_TRACK_PARTICLE(const Adv5TrackGrid& g, double x, double y, double z, Adv5Velocity& v,
                         double s) {
  // Velocity at a stage point; false when the point lies in an inactive cell (or is not
  // a number, which must not become a cell index).
  auto stage = [&](double px, double py, double pz, Adv5Velocity& u) {
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz)) return false;
    const int j = locate(
        px, g.N_COLUMNS, g.UNIFORM_DELR,
        [&](int t) { return at(g.CELL_CENTRE_X, static_cast<std::size_t>(t)); },
        [&](int t) { return at(g.DELR, static_cast<std::size_t>(t)); });
    const int i = locate(
        py, g.N_ROWS, g.UNIFORM_DELC,
        [&](int t) { return at(g.CELL_CENTRE_Y, static_cast<std::size_t>(t)); },
        [&](int t) { return at(g.DELC, static_cast<std::size_t>(t)); });
    // The layer search comes last because layer centres and thicknesses belong to the column and
    // row just found.
    const int k = locate(
        pz, g.N_LAYERS, g.UNIFORM_LAYERS, [&](int t) { return g.CELL_CENTRE_Z[g.node(j, i, t)]; },
        [&](int t) { return g.DZ[g.node(j, i, t)]; });
    if (g.CELL_BOUNDARY[g.node(j, i, k)] == 0) return false;
    u = adv5_velocity(g, j, i, k, px, py, pz, false);
    return true;
  };
  const Adv5Velocity u0 = v;
  Adv5Velocity u1, u2, u3;
  const double half = s / 2.0;
  // A failed first or second trial counts as zero velocity, so the next trial is taken at the
  // starting point itself. A failed last trial reuses u1.
  if (!stage(x + half * u0.x, y + half * u0.y, z + half * u0.z, u1)) u1 = {};
  if (!stage(x + half * u1.x, y + half * u1.y, z + half * u1.z, u2)) u2 = {};
  if (!stage(x + s * u2.x, y + s * u2.y, z + s * u2.z, u3)) u3 = u1;
  // The weights 1, 2, 2, 1 sum to 6: samples 1, 2, 2 and 3 average to 12 / 6 = 2.
  v.x = (u0.x + 2.0 * u1.x + 2.0 * u2.x + u3.x) / 6.0;
  v.y = (u0.y + 2.0 * u1.y + 2.0 * u2.y + u3.y) / 6.0;
  v.z = (u0.z + 2.0 * u1.z + 2.0 * u2.z + u3.z) / 6.0;
}

bool adv5_move_point(const Adv5TrackGrid& g, Adv5Point& p, const Adv5Velocity& v, double s) {
  // Kept because the horizontal moves overwrite p.j and p.i, while the depth correction below
  // needs the old column's geometry.
  const int j_old = p.j, i_old = p.i;
  const auto& ib = g.CELL_BOUNDARY;
  if (g.N_COLUMNS > 1 &&
      !move_horizontal(
          p.x, v.x * s, p.j, g.N_COLUMNS, g.GRID_LENGTH_X, g.UNIFORM_DELR,
          [&](int t) { return at(g.CELL_CENTRE_X, static_cast<std::size_t>(t)); },
          [&](int t) { return at(g.DELR, static_cast<std::size_t>(t)); },
          [&](int t) { return ib[g.node(t, p.i, p.k)] == 0; }))
    return false;
  // The inactive test reads the column reached by the x move, not the one the point started in.
  if (g.N_ROWS > 1 && !move_horizontal(
                          p.y, v.y * s, p.i, g.N_ROWS, g.GRID_LENGTH_Y, g.UNIFORM_DELC,
                          [&](int t) { return at(g.CELL_CENTRE_Y, static_cast<std::size_t>(t)); },
                          [&](int t) { return at(g.DELC, static_cast<std::size_t>(t)); },
                          [&](int t) { return ib[g.node(p.j, t, p.k)] == 0; }))
    return false;
  if (g.N_LAYERS <= 1) return true;

  const double m = v.z * s;
  const int k = p.k;
  const std::size_t n_old = g.node(j_old, i_old, k), n_new = g.node(p.j, p.i, k);
  p.z += m;
  if (!std::isfinite(p.z)) return false;
  // Into a column whose layer lies at another depth or thickness: keep the relative
  // position within the layer.
  const double zc_old = g.CELL_CENTRE_Z[n_old], dz_old = g.DZ[n_old];
  const double zc = g.CELL_CENTRE_Z[n_new], dz = g.DZ[n_new];
  if ((std::fabs(zc_old - zc) > 1.0e-5 || std::fabs(dz_old - dz) > 1.0e-5) && dz_old > 0.0) {
    // Only the position before the move is rescaled; the displacement m is added back unscaled.
    // From centre 5, thickness 10 to centre 8, thickness 20, a point at 7.5 with m = 1 lands at
    // 2.5 * 2 + 1 + 8 = 14.
    p.z = (p.z - m - zc_old) * dz / dz_old + m + zc;
    if (!std::isfinite(p.z)) return false;
  }
  const double d = p.z - zc, h = dz / 2.0;
  if (-h <= d && d < h) return true;
  // The reflecting top and bottom are those of the column reached, as layer depths may differ
  // between columns.
  const std::size_t first = g.node(p.j, p.i, 0), last = g.node(p.j, p.i, g.N_LAYERS - 1);
  const double top = g.CELL_CENTRE_Z[first] - g.DZ[first] / 2.0;
  const double bottom = g.CELL_CENTRE_Z[last] + g.DZ[last] / 2.0;
  if (p.z > bottom) {
    p.z = 2.0 * bottom - p.z;
  } else if (d > h && k < g.N_LAYERS - 1 && ib[g.node(p.j, p.i, k + 1)] == 0) {
    p.z = 2.0 * (zc + h) - p.z;
  } else if (d <= h) {
    if (p.z < top)
      p.z = 2.0 * top - p.z;
    else if (d < -h && k > 0 && ib[g.node(p.j, p.i, k - 1)] == 0)
      p.z = 2.0 * (zc - h) - p.z;
  }
  p.z = std::min(p.z, bottom);
  if (p.z < 0.0) p.z = 0.0;
  p.k = search(
      p.z, m, k, g.N_LAYERS, g.UNIFORM_LAYERS,
      [&](int t) { return g.CELL_CENTRE_Z[g.node(p.j, p.i, t)]; },
      [&](int t) { return g.DZ[g.node(p.j, p.i, t)]; });
  return true;
}

}  // namespace quorax
