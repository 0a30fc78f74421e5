// Backward tracking from the nodes: each active cell takes the old concentration
// interpolated where its characteristic started; a sink cell averages several points by
// inverse squared distance.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "transport/framework/transport_run.h"
#include "transport/packages/adv5/adv5_particles.h"
#include "transport/packages/adv5/adv5_random.h"

namespace quorax {

namespace {

// Solves advection by following each active cell's node backward over the step and reading the old
// concentration at the point reached. An ordinary cell uses one point at its node; a sink cell
// scatters several over its saturated part and weights them by inverse squared distance from the
// node. The scattered points draw on the random seed in the options, which is therefore changed by
// the call. Results go to a separate array, so the order of the cells does not affect the
// concentrations read.
constexpr int kMaxSinkPoints = 128;

// Lower and upper node of the interpolation along one axis and the fraction between
// them (0-based; equal nodes at the ends, with fraction 0).
struct Bracket {
  int lo = 0, hi = 0;
  double f = 0.0;
};

template <class Centre, class Width>
Bracket bracket(double c, int cell, int n, Centre centre, Width width) {
  Bracket b;
  // A point at or before the centre pairs its cell with the previous one, a point beyond it with
  // the next. With unit cells centred at 0.5, 1.5 and 2.5, a point at 1.2 in cell 1 gives nodes 0
  // and 1 with fraction 0.7; a point at 0.3 in cell 0 gives node 0 twice.
  b.lo = c <= centre(cell) ? cell - 1 : cell;
  b.hi = b.lo + 1;
  b.lo = std::max(b.lo, 0);
  b.hi = std::min(b.hi, n - 1);
  // Half the sum of the two widths is the distance between the centres. Equal nodes skip the
  // division and keep fraction 0.
  if (b.lo != b.hi) b.f = (c - centre(b.lo)) / ((width(b.lo) + width(b.hi)) / 2.0);
  return b;
}

// Old concentration at a point reached in cell (j,i,k); an inactive corner takes the
// value of the containing cell.
double interpolate(const Adv5TrackGrid& g, const Adv5Point& p, std::span<const double> c_old) {
  const Bracket bx = bracket(
      p.x, p.j, g.N_COLUMNS, [&](int t) { return g.CELL_CENTRE_X[static_cast<std::size_t>(t)]; },
      [&](int t) { return g.DELR[static_cast<std::size_t>(t)]; });
  const Bracket by = bracket(
      p.y, p.i, g.N_ROWS, [&](int t) { return g.CELL_CENTRE_Y[static_cast<std::size_t>(t)]; },
      [&](int t) { return g.DELC[static_cast<std::size_t>(t)]; });
  // Layer centres and thicknesses vary from column to column, so they are taken from the vertical
  // column that holds the point.
  const Bracket bz = bracket(
      p.z, p.k, g.N_LAYERS, [&](int t) { return g.CELL_CENTRE_Z[g.node(p.j, p.i, t)]; },
      [&](int t) { return g.DZ[g.node(p.j, p.i, t)]; });
  const double own = c_old[g.node(p.j, p.i, p.k)];
  auto value = [&](int j, int i, int k) {
    const std::size_t n = g.node(j, i, k);
    return g.CELL_BOUNDARY[n] == 0 ? own : c_old[n];
  };
  auto layer = [&](int k) {
    return (1.0 - by.f) * ((1.0 - bx.f) * value(bx.lo, by.lo, k) + bx.f * value(bx.hi, by.lo, k)) +
           by.f * ((1.0 - bx.f) * value(bx.lo, by.hi, k) + bx.f * value(bx.hi, by.hi, k));
  };
  // With one layer both vertical nodes are 0, and one bilinear value is enough.
  if (g.N_LAYERS <= 1) return layer(bz.lo);
  return (1.0 - bz.f) * layer(bz.lo) + bz.f * layer(bz.hi);
}

inline bool fourth_order(int method, std::int32_t ib) {
  return method == 2 || (method == 3 && (ib < 0 || (ib >= 1000 && ib <= 1030)));
}

}  // namespace

// Returns the number of cells that kept their old concentration because no departure point was
// found. Inactive and constant-concentration cells are left untouched in c_new.
int ADV5_SOLVE_MMOC(const Adv5TrackGrid& g, int MIXELM, AdvectionOptions& o,
                    std::span<const double> c_old, std::span<const double> dccell, double dt,
                    std::span<double> c_new) {
  int invalid = 0;
  const std::int64_t asked = o.INITIAL_PLANES > 0
                                 ? static_cast<std::int64_t>(o.INITIAL_PLANES) * o.SINK_PARTICLES
                                 : o.SINK_PARTICLES;
  const int sink_points = static_cast<int>(std::min<std::int64_t>(asked, kMaxSinkPoints));
  for (int k = 0; k < g.N_LAYERS; ++k)
    for (int i = 0; i < g.N_ROWS; ++i)
      for (int j = 0; j < g.N_COLUMNS; ++j) {
        const std::size_t n = g.node(j, i, k);
        const std::int32_t ib = g.CELL_BOUNDARY[n];
        if (ib <= 0) continue;
        // In the hybrid scheme cells above DCHMOC belong to the moving particles; skipping them
        // preserves the result already written for them.
        if (MIXELM == 3 && dccell[n] > o.DCHMOC) continue;
        const double xc = g.CELL_CENTRE_X[static_cast<std::size_t>(j)];
        const double yc = g.CELL_CENTRE_Y[static_cast<std::size_t>(i)];
        const double zc = g.CELL_CENTRE_Z[n];
        // A sink cell without a usable point count is treated as an ordinary cell.
        const bool sink = ib >= 1001 && ib <= 1009 && sink_points >= 1;
        const int points = sink ? sink_points : 1;
        float weight_sum = 0.0f;
        double value_sum = 0.0, last = c_old[n];
        bool dropped = false;
        for (int t = 0; t < points; ++t) {
          Adv5Point p{xc, yc, zc, j, i, k};
          // Draws are made only for axes with more than one cell. In the vertical a draw of 0
          // gives the far face zc + DZ/2 and larger draws move back through the saturated
          // thickness.
          if (sink) {
            if (g.N_COLUMNS > 1)
              p.x = xc + g.DELR[static_cast<std::size_t>(j)] * (ADV5_RANDOM(o.RANDOM_SEED) - 0.5);
            if (g.N_ROWS > 1)
              p.y = yc + g.DELC[static_cast<std::size_t>(i)] * (ADV5_RANDOM(o.RANDOM_SEED) - 0.5);
            if (g.N_LAYERS > 1)
              p.z = zc + g.DZ[n] / 2.0 - g.SAT_THICKNESS[n] * ADV5_RANDOM(o.RANDOM_SEED);
          }
          // The distance is measured before the point is moved, since the weight depends on where
          // it started and not on where it ended.
          float r2 = 0.0f;
          if (points > 1) {
            const auto dx = static_cast<float>(p.x - xc), dy = static_cast<float>(p.y - yc),
                       dz = static_cast<float>(p.z - zc);
            r2 = dx * dx + dy * dy + dz * dz;
            if (r2 != 0.0f) weight_sum += 1.0f / r2;
          }
          Adv5Velocity v = adv5_velocity(g, j, i, k, p.x, p.y, p.z, true);
          if (fourth_order(o.TRACKING_METHOD, ib)) ADV5_TRACK_PARTICLE(g, p.x, p.y, p.z, v, -dt);
          if (!adv5_move_point(g, p, v, -dt)) {
            dropped = true;
            break;
          }
          const double value = interpolate(g, p, c_old);
          if (points > 1 && r2 != 0.0f)
            value_sum += value / r2;
          else
            value_sum = value;
          last = value;
        }
        if (dropped) {  // no departure point: the cell keeps its old concentration
          ++invalid;
          c_new[n] = c_old[n];
          continue;
        }
        // Example: a value of 10 from distance 1 and 20 from distance 2 have weights 1 and 0.25,
        // which gives 15 / 1.25 = 12. A single point adds no weight, so its value is taken
        // directly and no division by zero arises.
        c_new[n] = (!sink || weight_sum <= 0.0f) ? last : value_sum / weight_sum;
      }
  return invalid;
}

}  // namespace quorax
