// Particle generation: the relative gradient of each cell, removal and update of the
// particles carried over, and the random or patterned placement of new ones.
#include "transport/packages/adv5/adv5_particles.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include "platform/fortran_format.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/adv5/adv5.h"
#include "transport/packages/adv5/adv5_random.h"

namespace quorax {

namespace {

// Keeps the particle population of a component ready for the move. Views of the work arrays are
// gathered into a grid and a particle set; the generation then corrects or removes the particles
// carried over and adds new ones where a cell holds too few, by a fixed pattern or at random.
// Particles fill the slots from 0 up to the count without gaps, and a span left empty means an
// axis with one cell. Counters are copied into the set and have to be stored back afterwards.
template <class T>
std::span<T> particle_slice(ZeroedArray<T>& all, std::int32_t start, int mxpart, int icomp,
                            int per_particle) {
  if (start <= 0 || mxpart <= 0 || icomp < 1) return {};
  const std::size_t length = static_cast<std::size_t>(per_particle) * mxpart;
  // The blocks of the components follow each other. With start 500, MXPART 100, two values per
  // particle and component 3, the block is 900 to 1099.
  const std::size_t first = static_cast<std::size_t>(start) + (icomp - 1) * length;
  // A block that does not fit comes back empty and not shortened, which lets the caller detect it
  // by size.
  if (first + length > all.size()) return {};
  return std::span<T>(all).subspan(first, length);
}

// Index of the particle's cell along one axis (0-based); 0 on a one-cell axis.
inline int cell_of(std::span<const std::int32_t> index, int p) {
  return index.empty() ? 0 : index[static_cast<std::size_t>(p)] - 1;
}

// Top of the saturated part of a cell: the saturated thickness is the lowest part of DZ.
inline double saturated_top(const Adv5TrackGrid& g, std::size_t n) {
  // The vertical coordinate grows downward: centre 15, DZ 10 and saturated thickness 4 give 16,
  // and the saturated part runs from 16 to 20.
  return g.CELL_CENTRE_Z[n] + g.DZ[n] / 2.0 - g.SAT_THICKNESS[n];
}

// Raises the particle count and the cell's count by m; false (nothing to place) when
// the total would pass MXPART. Counts from unchecked per-cell numbers are kept in 64
// bits and saturate, so that the stop reports them instead of wrapping round.
bool add_particles(Adv5ParticleSet& s, std::size_t n, std::int64_t m) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t total = std::min<std::int64_t>(s.PARTICLE_COUNT + m, kMax);
  const std::int64_t cell = std::min<std::int64_t>(s.CELL_COUNT[n] + m, kMax);
  s.PARTICLE_COUNT = static_cast<std::int32_t>(total);
  s.CELL_COUNT[n] = static_cast<std::int32_t>(cell);
  return total <= s.MXPART;
}

// Concentration and volume of the new particles first .. last-1 of cell n.
void fill_new(const Adv5TrackGrid& g, Adv5ParticleSet& s, int j, int i, std::size_t n,
              std::span<const double> conc_old, int first, int last) {
  // Each new particle carries the whole water volume of its cell, not a share of it. It serves as
  // a weight in a mean, where only the ratio between particles matters.
  const double volume = g.DELR[static_cast<std::size_t>(j)] * g.DELC[static_cast<std::size_t>(i)] *
                        g.SAT_THICKNESS[n] * g.POROSITY[n];
  const auto P = static_cast<std::size_t>(s.MXPART);
  for (int p = first; p < last; ++p) {
    s.CONC[static_cast<std::size_t>(p)] = conc_old[n];
    s.CONC[static_cast<std::size_t>(p) + P] = volume;
  }
}

}  // namespace

// Copies all that is stored for a particle, including the volume that lies MXPART entries behind
// the concentration. A per-particle array added later has to be copied here too, or removals would
// mix up particles.
void adv5_copy_particle(Adv5ParticleSet& s, int from, int to) {
  const auto f = static_cast<std::size_t>(from), t = static_cast<std::size_t>(to);
  const auto P = static_cast<std::size_t>(s.MXPART);
  if (!s.COLUMN.empty()) s.COLUMN[t] = s.COLUMN[f];
  if (!s.ROW.empty()) s.ROW[t] = s.ROW[f];
  if (!s.LAYER.empty()) s.LAYER[t] = s.LAYER[f];
  if (!s.X.empty()) s.X[t] = s.X[f];
  if (!s.Y.empty()) s.Y[t] = s.Y[f];
  if (!s.Z.empty()) s.Z[t] = s.Z[f];
  s.CONC[t] = s.CONC[f];
  s.CONC[t + P] = s.CONC[f + P];
}

// Builds views, not copies, so writes to the work arrays show through. Only the boundary codes and
// the retardation are taken per component; the geometry, porosity and fluxes are shared by all.
Adv5TrackGrid adv5_track_grid(TransportRun& run, int icomp) {
  const BtnArrays& b = run.btn;
  Adv5TrackGrid g;
  g.N_COLUMNS = run.dims.N_COLUMNS;
  g.N_ROWS = run.dims.N_ROWS;
  g.N_LAYERS = run.dims.N_LAYERS;
  g.CELL_BOUNDARY = run.ix_component(b.CELL_BOUNDARY, icomp);
  g.DELR = run.x(b.DELR);
  g.DELC = run.x(b.DELC);
  g.DZ = run.x(b.DZ);
  g.SAT_THICKNESS = run.x(b.SAT_THICKNESS);
  g.POROSITY = run.x(b.POROSITY);
  g.RETARDATION = run.x_component(b.RETARDATION, icomp);
  g.CELL_CENTRE_X = run.x(b.CELL_CENTRE_X);
  g.CELL_CENTRE_Y = run.x(b.CELL_CENTRE_Y);
  g.CELL_CENTRE_Z = run.x(b.CELL_CENTRE_Z);
  g.FLUX_X = run.x(b.FLUX_X);
  g.FLUX_Y = run.x(b.FLUX_Y);
  g.FLUX_Z = run.x(b.FLUX_Z);
  g.GRID_LENGTH_X = run.grid.GRID_LENGTH_X;
  g.GRID_LENGTH_Y = run.grid.GRID_LENGTH_Y;
  g.UNIFORM_DELR = run.grid.UNIFORM_DELR != 0;
  g.UNIFORM_DELC = run.grid.UNIFORM_DELC != 0;
  g.UNIFORM_LAYERS = run.grid.UNIFORM_LAYERS != 0;
  return g;
}

Adv5ParticleSet adv5_particle_set(TransportRun& run, const Adv5ParticleArrays& a, int icomp) {
  Adv5ParticleSet s;
  const int P = run.adv.MXPART;
  s.MXPART = P;
  s.CELL_COUNT = run.ix_component(run.adv.CELL_PARTICLE_COUNT, icomp);
  auto& X = run.work.X;
  auto& IX = run.work.IX;
  if (run.work.allocated) {
    // Index and coordinate of an axis are set together or left empty together, under the same
    // condition as their reservation.
    if (run.dims.N_COLUMNS > 1) {
      s.COLUMN = particle_slice(IX, a.PARTICLE_COLUMN, P, icomp, 1);
      s.X = particle_slice(X, a.PARTICLE_X, P, icomp, 1);
    }
    if (run.dims.N_ROWS > 1) {
      s.ROW = particle_slice(IX, a.PARTICLE_ROW, P, icomp, 1);
      s.Y = particle_slice(X, a.PARTICLE_Y, P, icomp, 1);
    }
    if (run.dims.N_LAYERS > 1) {
      s.LAYER = particle_slice(IX, a.PARTICLE_LAYER, P, icomp, 1);
      s.Z = particle_slice(X, a.PARTICLE_Z, P, icomp, 1);
    }
    s.CONC = particle_slice(X, a.PARTICLE_CONC, P, icomp, 2);
  }
  // Components are numbered from 1, the counter arrays from 0.
  const auto c = static_cast<std::size_t>(icomp - 1);
  s.PARTICLE_COUNT = run.adv.PARTICLE_COUNT[c];
  s.PARTICLES_ADDED = run.adv.PARTICLES_ADDED[c];
  s.PARTICLES_REMOVED = run.adv.PARTICLES_REMOVED[c];
  return s;
}

void adv5_store_counters(TransportRun& run, const Adv5ParticleSet& s, int icomp) {
  const auto c = static_cast<std::size_t>(icomp - 1);
  run.adv.PARTICLE_COUNT[c] = s.PARTICLE_COUNT;
  run.adv.PARTICLES_ADDED[c] = s.PARTICLES_ADDED;
  run.adv.PARTICLES_REMOVED[c] = s.PARTICLES_REMOVED;
}

// Gives each active cell the spread of the old concentrations in its block of up to 27 cells,
// relative to the highest one in the grid. Inactive cells neither count nor get a value.
void ADV5_CELL_GRADIENT(const Adv5TrackGrid& g, std::span<const double> conc_old,
                        std::span<double> dccell) {
  const int nc = g.N_COLUMNS, nr = g.N_ROWS, nl = g.N_LAYERS;
  const std::size_t nodes = g.nodes();
  double lowest = 1e30, highest = -1e30;
  for (std::size_t n = 0; n < nodes; ++n) {
    if (g.CELL_BOUNDARY[n] == 0) continue;
    dccell[n] = 0.0;
    lowest = std::min(lowest, conc_old[n]);
    highest = std::max(highest, conc_old[n]);
  }
  // Without a positive maximum or any difference, the zeros set above are the answer, and the
  // division by the maximum below is avoided.
  if (highest <= 0.0 || highest - lowest <= 0.0) return;
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const std::size_t n = g.node(j, i, k);
        if (g.CELL_BOUNDARY[n] == 0) continue;
        double lo = 1e30, hi = -1e30;
        for (int kk = std::max(k - 1, 0); kk <= std::min(k + 1, nl - 1); ++kk)
          for (int ii = std::max(i - 1, 0); ii <= std::min(i + 1, nr - 1); ++ii)
            for (int jj = std::max(j - 1, 0); jj <= std::min(j + 1, nc - 1); ++jj) {
              const std::size_t m = g.node(jj, ii, kk);
              if (g.CELL_BOUNDARY[m] == 0) continue;
              lo = std::min(lo, conc_old[m]);
              hi = std::max(hi, conc_old[m]);
            }
        // If the neighbourhood runs from 2 to 8 and the grid maximum is 20, the result is 0.3. The
        // cell itself is in its neighbourhood, so lo and hi have real values here.
        dccell[n] = (hi - lo) / highest;
      }
}

// Scatters m particles over the saturated part of the cell. Cell indices are not written here; the
// caller does that once it knows that the particles fit.
void ADV5_PLACE_RANDOM(const Adv5TrackGrid& g, Adv5ParticleSet& s, int j, int i, int k,
                       std::span<const double> conc_old, int& m, std::int32_t& seed) {
  const std::size_t n = g.node(j, i, k);
  const int first = s.PARTICLE_COUNT;
  // Leaving here keeps the writes below inside the arrays; the caller finds the count above MXPART
  // and stops.
  if (!add_particles(s, n, m)) return;
  const double xc = g.CELL_CENTRE_X[static_cast<std::size_t>(j)];
  const double yc = g.CELL_CENTRE_Y[static_cast<std::size_t>(i)];
  const double a = g.DELR[static_cast<std::size_t>(j)], c = g.DELC[static_cast<std::size_t>(i)];
  const double top = saturated_top(g, n) + g.SAT_THICKNESS[n];  // z_c + DZ/2
  for (int p = first; p < s.PARTICLE_COUNT; ++p) {
    const auto q = static_cast<std::size_t>(p);
    // The coordinates are drawn in the order x, y, z for each particle and only for axes with
    // several cells; changing the order changes the positions a given seed produces.
    if (g.N_COLUMNS > 1) s.X[q] = xc + a * (ADV5_RANDOM(seed) - 0.5);
    if (g.N_ROWS > 1) s.Y[q] = yc + c * (ADV5_RANDOM(seed) - 0.5);
    if (g.N_LAYERS > 1) s.Z[q] = top - g.SAT_THICKNESS[n] * ADV5_RANDOM(seed);
  }
  fill_new(g, s, j, i, n, conc_old, first, s.PARTICLE_COUNT);
}

// Places the particles on horizontal levels through the saturated part, in a fixed arrangement per
// level. On return m holds the number per level, not the total.
void ADV5_PLACE_PATTERN(const Adv5TrackGrid& g, Adv5ParticleSet& s, int j, int i, int k,
                        std::span<const double> conc_old, int& m, int planes) {
  const std::size_t n = g.node(j, i, k);
  // The number per level is brought to one that has an arrangement: 0, 1, 4, 5, 8, 9 or 16. With m
  // 12 on one plane this gives 9, with m 6 it gives 8, and with m 10 on two planes it stays 5. If
  // m is below the number of planes, the division gives 0 and nothing is placed.
  int per_plane = planes > 0 ? m / planes : 0;
  if (per_plane == 2 || per_plane == 3)
    per_plane = 4;
  else if (per_plane == 6 || per_plane == 7)
    per_plane = 8;
  else if (per_plane >= 10 && per_plane <= 15)
    per_plane = 9;
  else if (per_plane > 16)
    per_plane = 16;
  m = per_plane;
  const std::int64_t added = static_cast<std::int64_t>(planes) * per_plane;
  const int first = s.PARTICLE_COUNT;
  if (!add_particles(s, n, added) || added <= 0) return;
  // Volumes and concentrations are written for the full count in advance, so the loop below must
  // put exactly per_plane points on each level.
  fill_new(g, s, j, i, n, conc_old, first, s.PARTICLE_COUNT);

  const double X = g.CELL_CENTRE_X[static_cast<std::size_t>(j)];
  const double Y = g.CELL_CENTRE_Y[static_cast<std::size_t>(i)];
  const double a = g.DELR[static_cast<std::size_t>(j)], c = g.DELC[static_cast<std::size_t>(i)];
  const double b = g.SAT_THICKNESS[n];
  const double top = saturated_top(g, n);
  int p = first;
  auto put = [&](double x, double y, double z) {
    const auto q = static_cast<std::size_t>(p++);
    if (g.N_COLUMNS > 1) s.X[q] = x;
    if (g.N_ROWS > 1) s.Y[q] = y;
    if (g.N_LAYERS > 1) s.Z[q] = z;
  };
  for (int plane = 1; plane <= planes; ++plane) {
    // Divides the thickness into planes + 1 equal parts, so no level falls on a boundary: top 16,
    // thickness 4 and three planes give 17, 18 and 19.
    const double z = top + b * plane / (planes + 1);
    const int np = per_plane;
    // The groups combine to the wanted number: 5 is the centre plus four diagonal points, 8 is the
    // diagonal and the axial points, and 9 is all three groups.
    if (np == 1 || np == 5 || np == 9) put(X, Y, z);
    if (np == 4 || np == 5 || np == 8 || np == 9) {
      put(X - a / 4, Y - c / 4, z);
      put(X + a / 4, Y - c / 4, z);
      put(X - a / 4, Y + c / 4, z);
      put(X + a / 4, Y + c / 4, z);
    }
    if (np == 8 || np == 9) {
      put(X, Y - c / 4, z);
      put(X - a / 4, Y, z);
      put(X + a / 4, Y, z);
      put(X, Y + c / 4, z);
    }
    if (np == 16) {
      // The midpoints of four equal strips across the cell, used along both axes for a 4 by 4
      // arrangement.
      static constexpr double kOffsets[4] = {-3.0 / 8, -1.0 / 8, 1.0 / 8, 3.0 / 8};
      for (double oy : kOffsets)
        for (double ox : kOffsets) put(X + ox * a, Y + oy * c, z);
    }
  }
}

// Needs the concentrations after the last advection in conc_adv, to carry later changes of a cell
// over to its particles. Stops the run if more than MXPART particles would be needed.
void ADV5_GENERATE_PARTICLES(const Adv5TrackGrid& g, Adv5ParticleSet& s, int MIXELM,
                             AdvectionOptions& o, std::span<const double> conc_old,
                             std::span<const double> conc_adv, std::span<const double> dccell,
                             std::ostream& screen) {
  const bool hybrid = MIXELM == 3;

  // 1. Update and removal, last particle first, so that the particle moved into a freed
  // slot has been handled already.
  int removed = 0;
  for (int p = s.PARTICLE_COUNT - 1; p >= 0; --p) {
    const std::size_t n = g.node(cell_of(s.COLUMN, p), cell_of(s.ROW, p), cell_of(s.LAYER, p));
    const std::int32_t count = s.CELL_COUNT[n];
    // An earlier particle of this cell went negative in this sweep. The rest need no update, since
    // the move resets them all to the cell's old concentration.
    if (count < 0) continue;
    // A zero count means that the cell was cleared further up in the sweep, so its other particles
    // go as well.
    bool remove = count == 0;
    if (!remove &&
        (g.CELL_BOUNDARY[n] == 0 || (hybrid && dccell[n] <= o.DCHMOC) || count > o.PARTICLES_MAX)) {
      // Clearing the count here empties the whole cell, not just this slot. A cell above
      // PARTICLES_MAX thus loses all its particles and is filled anew by the insertion below.
      s.CELL_COUNT[n] = 0;
      remove = true;
    }
    if (remove) {
      // The source is the last slot still in use: with 10 particles at the start and 2 removed,
      // slot 7 is copied into p.
      adv5_copy_particle(s, s.PARTICLE_COUNT - removed - 1, p);
      ++removed;
      continue;
    }
    double& cp = s.CONC[static_cast<std::size_t>(p)];
    if (g.CELL_BOUNDARY[n] < 0) {
      cp = conc_old[n];
    } else if (conc_old[n] < conc_adv[n] && conc_adv[n] > 0.0 && conc_old[n] >= 0.0) {
      // A loss since the move (decay, sorption, a sink) scales the particles: the cell's
      // mean falls as much, and no particle goes below zero. Shifting them all by the
      // loss would drive a clean particle negative at the least decay, and the reset of
      // such a cell to its mean flattens every front it holds.
      cp *= conc_old[n] / conc_adv[n];
    } else {
      // Other changes are added equally to all particles: a rise from 4 to 6 adds 2 to each. If
      // one still ends below zero, lowering the count by 1000 marks the cell and keeps the true
      // number recoverable.
      cp = cp + conc_old[n] - conc_adv[n];
      if (cp < 0.0) s.CELL_COUNT[n] -= 1000;
    }
  }
  // Starts the tally of this step afresh; the move adds the particles it drops to it.
  s.PARTICLES_REMOVED = removed;
  s.PARTICLE_COUNT -= removed;
  const int kept = s.PARTICLE_COUNT;

  // 2. Insertion into cells with too few particles.
  for (int k = 0; k < g.N_LAYERS; ++k)
    for (int i = 0; i < g.N_ROWS; ++i)
      for (int j = 0; j < g.N_COLUMNS; ++j) {
        const std::size_t n = g.node(j, i, k);
        const std::int32_t ib = g.CELL_BOUNDARY[n];
        if (ib == 0 || (hybrid && dccell[n] <= o.DCHMOC)) continue;
        const std::int32_t count = s.CELL_COUNT[n];
        // A cell exactly at the minimum is refilled too. A marked cell is judged by its true
        // number, so -993 counts as 7.
        if (count > o.PARTICLES_MIN) continue;
        if (count < 0 && count + 1000 > o.PARTICLES_MIN) continue;
        // Steeper concentration changes ask for more particles. When the gradient was not
        // computed, both numbers are equal and the choice has no effect.
        int m = dccell[n] > o.DCEPS ? o.PARTICLES_HIGH : o.PARTICLES_LOW;
        if (ib > 1020 && ib < 1030) m = static_cast<int>(m * o.SOURCE_MULTIPLIER);
        if (m <= 0) continue;
        const int first = s.PARTICLE_COUNT;
        if (o.INITIAL_PLANES > 0)
          ADV5_PLACE_PATTERN(g, s, j, i, k, conc_old, m, o.INITIAL_PLANES);
        else
          ADV5_PLACE_RANDOM(g, s, j, i, k, conc_old, m, o.RANDOM_SEED);
        // Must come before the index loop, because the count already includes particles that were
        // never placed and the loop would write past the arrays.
        if (s.PARTICLE_COUNT > s.MXPART) {
          screen << "\n ERROR: MAXIMUM NUMBER OF PARTICLES ALLOWED [MXPART] IS"
                 << korva::fmt_i(s.MXPART, 10) << "\n"
                 << "        ACTUAL NUMBER OF PARTICLES NEEDED AT THIS POINT"
                 << korva::fmt_i(s.PARTICLE_COUNT, 10) << "\n"
                 << " INCREASE VALUE OF [MXPART] IN ADVECTION INPUT FILE\n";
          UTL_STOP(screen, "");
        }
        for (int p = first; p < s.PARTICLE_COUNT; ++p) {
          const auto q = static_cast<std::size_t>(p);
          // Stored from 1, matching the lowering by 1 in cell_of.
          if (!s.COLUMN.empty()) s.COLUMN[q] = j + 1;
          if (!s.ROW.empty()) s.ROW[q] = i + 1;
          if (!s.LAYER.empty()) s.LAYER[q] = k + 1;
        }
      }
  s.PARTICLES_ADDED = s.PARTICLE_COUNT - kept;
}

}  // namespace quorax
