// Forward tracking: every particle moves over the step and each active cell takes the
// volume-weighted mean of the particles that end in it. Also the stage that runs the
// particle methods of one component.
#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/fortran_format.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/adv5/adv5.h"
#include "transport/packages/adv5/adv5_particles.h"

namespace quorax {

namespace {

// Moves the stored particles of a component forward over a transport step and turns them into cell
// concentrations, and runs the whole particle stage for that component. The stage generates
// particles first, then moves them, stores the counters and finally lets backward tracking fill
// the cells it is responsible for. The advected concentrations are read by the generation and then
// reused as the volume sums of the move, so the two cannot change places. Stored cell indices
// start at 1 and are lowered by 1 here, with 0 for an axis that has no index array.
inline int cell_of(std::span<const std::int32_t> index, int p) {
  return index.empty() ? 0 : index[static_cast<std::size_t>(p)] - 1;
}

// Well, sink/source and constant-concentration cells get the Runge-Kutta velocity under
// the mixed-order method.
inline bool fourth_order(int method, std::int32_t ib) {
  return method == 2 || (method == 3 && (ib < 0 || (ib >= 1000 && ib <= 1030)));
}

}  // namespace

// Each particle leaves the count of its old cell and joins that of its new one, so CELL_COUNT
// stays in step with the particles. Returns the number dropped for lack of a valid position.
int ADV5_MOVE_PARTICLES(const Adv5TrackGrid& g, Adv5ParticleSet& s, int method,
                        std::span<const double> conc_old, double dt, std::span<double> conc,
                        std::span<double> volume) {
  const std::size_t nodes = g.nodes();
  const auto P = static_cast<std::size_t>(s.MXPART);
  for (std::size_t n = 0; n < nodes; ++n) {
    if (g.CELL_BOUNDARY[n] == 0) continue;
    conc[n] = 0.0;
    volume[n] = 0.0;
  }
  const double x1 = g.CELL_CENTRE_X[0], y1 = g.CELL_CENTRE_Y[0], z1 = g.CELL_CENTRE_Z[0];

  int invalid = 0;
  // The loop has no increment of its own: after a drop, slot p holds another particle that still
  // has to be moved.
  for (int p = 0; p < s.PARTICLE_COUNT;) {
    const auto q = static_cast<std::size_t>(p);
    Adv5Point pt;
    pt.j = cell_of(s.COLUMN, p);
    pt.i = cell_of(s.ROW, p);
    pt.k = cell_of(s.LAYER, p);
    const std::size_t n = g.node(pt.j, pt.i, pt.k);
    double& cp = s.CONC[q];
    // A count below zero marks a cell whose particles the generation found going negative; such a
    // particle restarts from the cell's old concentration. A marked cell of 7 holds -993, so the
    // test stays true for all of them.
    if (--s.CELL_COUNT[n] < 0) cp = conc_old[n];
    const std::int32_t ib = g.CELL_BOUNDARY[n];
    if (ib == 0) {  // left behind; the next generation removes it
      ++p;
      continue;
    }
    pt.x = s.X.empty() ? x1 : s.X[q];
    pt.y = s.Y.empty() ? y1 : s.Y[q];
    pt.z = s.Z.empty() ? z1 : s.Z[q];
    Adv5Velocity v = adv5_velocity(g, pt.j, pt.i, pt.k, pt.x, pt.y, pt.z, false);
    if (fourth_order(method, ib)) ADV5_TRACK_PARTICLE(g, pt.x, pt.y, pt.z, v, dt);
    if (!adv5_move_point(g, pt, v, dt)) {
      // No cell for a coordinate that is not a number: drop the particle and handle the
      // one moved into its slot next.
      adv5_copy_particle(s, s.PARTICLE_COUNT - 1, p);
      --s.PARTICLE_COUNT;
      ++invalid;
      continue;
    }
    if (!s.X.empty()) s.X[q] = pt.x;
    if (!s.Y.empty()) s.Y[q] = pt.y;
    if (!s.Z.empty()) s.Z[q] = pt.z;
    if (!s.COLUMN.empty()) s.COLUMN[q] = pt.j + 1;
    if (!s.ROW.empty()) s.ROW[q] = pt.i + 1;
    if (!s.LAYER.empty()) s.LAYER[q] = pt.k + 1;
    const std::size_t m = g.node(pt.j, pt.i, pt.k);
    ++s.CELL_COUNT[m];
    if (g.CELL_BOUNDARY[m] != 0) {
      // Sums for the volume-weighted mean: concentrations 10 and 4 with volumes 2 and 1 give 24 /
      // 3 = 8 after the loop.
      conc[m] += cp * s.CONC[q + P];
      volume[m] += s.CONC[q + P];
    }
    ++p;
  }
  s.PARTICLES_REMOVED += invalid;

  for (std::size_t n = 0; n < nodes; ++n) {
    if (g.CELL_BOUNDARY[n] <= 0) continue;
    // Takes the mark off again, so the next generation sees the true count: -993 becomes 7.
    if (s.CELL_COUNT[n] < 0) s.CELL_COUNT[n] += 1000;
    // An active cell that no particle reached has no volume and keeps its old concentration.
    conc[n] = volume[n] > 0.0 ? conc[n] / volume[n] : conc_old[n];
  }
  return invalid;
}

void ADV5_SOLVE_PARTICLES(TransportRun& run) {
  const int icomp = run.state.ICOMP;
  const int mixelm = run.adv.MIXELM;
  AdvectionOptions& o = run.adv.ADVECTION_OPTIONS;
  const double dt = run.state.TRANSPORT_STEP_LENGTH;
  const Adv5TrackGrid g = adv5_track_grid(run, icomp);
  const std::span<const double> conc_old = run.x_component(run.btn.CONC_OLD, icomp);
  const std::span<double> conc = run.x_component(run.btn.CONC, icomp);
  const std::span<double> advected = run.x_component(run.btn.CONC_ADVECTED, icomp);
  const std::span<double> dccell = run.x(run.btn.CELL_WORK);
  const std::size_t nodes = g.nodes();
  // The loops below index these spans by node without further tests, so their sizes are checked
  // once here.
  if (mixelm < 1 || mixelm > 3 || g.CELL_BOUNDARY.size() != nodes || conc.size() != nodes ||
      dccell.size() < nodes)
    UTL_STOP(run.screen, "ADV5_SOLVE_PARTICLES: NO PARTICLE OPTION OR ARRAYS NOT ALLOCATED");

  int invalid = 0;
  if (mixelm == 1 || mixelm == 3) {
    Adv5ParticleSet s = adv5_particle_set(run, adv5_particle_arrays(run), icomp);
    if (s.CELL_COUNT.size() != nodes ||
        s.CONC.size() != 2 * static_cast<std::size_t>(std::max(s.MXPART, 0)))
      UTL_STOP(run.screen, "ADV5_SOLVE_PARTICLES: PARTICLE ARRAYS NOT RESERVED");
    // With equal low and high particle numbers and no hybrid choice the gradient cannot change the
    // outcome, so its cost is saved.
    if (mixelm == 3 || o.PARTICLES_LOW != o.PARTICLES_HIGH) ADV5_CELL_GRADIENT(g, conc_old, dccell);
    ADV5_GENERATE_PARTICLES(g, s, mixelm, o, conc_old, advected, dccell, run.screen);
    invalid += ADV5_MOVE_PARTICLES(g, s, o.TRACKING_METHOD, conc_old, dt, conc, advected);
    // The particle set carries copies of the counters; without this call the next step would start
    // from the old ones.
    adv5_store_counters(run, s, icomp);
  }
  // For the hybrid scheme this must follow the move, which writes a value to every active cell;
  // the cells at or below DCHMOC are then overwritten.
  if (mixelm == 2 || mixelm == 3)
    invalid += ADV5_SOLVE_MMOC(g, mixelm, o, conc_old, dccell, dt, conc);
  if (invalid > 0)
    run.listing(" WARNING:" + korva::fmt_i(invalid, 10) +
                " PARTICLE(S) WITH A COORDINATE THAT IS NOT A NUMBER REMOVED, COMPONENT" +
                korva::fmt_i(icomp, 4));
}

}  // namespace quorax
