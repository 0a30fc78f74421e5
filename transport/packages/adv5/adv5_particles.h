// Particle methods of the advection package: forward tracking (MOC), backward tracking
// from the nodes (MMOC) and the hybrid of the two (HMOC).
//
// Cell arrays are one component's slice in grid order (column fastest, then row, then
// layer); indices passed between the kernels are 0-based, the particle cell indices kept
// in IX are 1-based. x and y run from the outer edge of the first column and row, z is
// a depth below the grid top.
#pragma once
#include <cstdint>
#include <ostream>
#include <span>

#include "transport/framework/transport_run.h"

namespace quorax {

struct AdvectionOptions;
struct Adv5ParticleArrays;

// ---- Stages ----

// The particle part of the explicit advection step of component run.state.ICOMP, by
// MIXELM: 1 gradient, generation and forward move; 2 backward tracking from the nodes;
// 3 both, backward tracking in the cells of low gradient. Leaves CONC of the active
// cells; the constant-concentration cells, CONC_ADVECTED and CONC_WEIGHTED are left to
// ADV5_SOLVE. Particles with a non-finite coordinate are removed with one listing
// warning per call.
void ADV5_SOLVE_PARTICLES(TransportRun& run);

// ---- Kernel data ----

// The grid and flow data of tracking, for one component.
struct Adv5TrackGrid {
  int N_COLUMNS = 0, N_ROWS = 0, N_LAYERS = 0;
  std::span<const std::int32_t> CELL_BOUNDARY;
  std::span<const double> DELR, DELC;  // per column, per row
  std::span<const double> DZ, SAT_THICKNESS, POROSITY, RETARDATION;
  std::span<const double> CELL_CENTRE_X, CELL_CENTRE_Y;  // per column, per row
  std::span<const double> CELL_CENTRE_Z;                 // per cell
  std::span<const double> FLUX_X, FLUX_Y, FLUX_Z;
  double GRID_LENGTH_X = 0.0, GRID_LENGTH_Y = 0.0;
  bool UNIFORM_DELR = false, UNIFORM_DELC = false, UNIFORM_LAYERS = false;

  std::size_t node(int j, int i, int k) const {
    return static_cast<std::size_t>(j) +
           static_cast<std::size_t>(N_COLUMNS) *
               (static_cast<std::size_t>(i) + static_cast<std::size_t>(N_ROWS) * k);
  }
  std::size_t nodes() const { return node(0, 0, N_LAYERS); }
};

// One component's particles. The coordinate and cell-index spans of a one-cell axis are
// empty; CONC holds the concentrations (first MXPART entries) and the volumes (next MXPART).
struct Adv5ParticleSet {
  int MXPART = 0;
  std::span<std::int32_t> CELL_COUNT;  // per cell; lowered by 1000 after a negative update
  std::span<std::int32_t> COLUMN, ROW, LAYER;
  std::span<double> X, Y, Z;
  std::span<double> CONC;
  std::int32_t PARTICLE_COUNT = 0;
  std::int32_t PARTICLES_ADDED = 0;
  std::int32_t PARTICLES_REMOVED = 0;
};

struct Adv5Velocity {
  double x = 0.0, y = 0.0, z = 0.0;
};

// A point with the (0-based) cell it lies in.
struct Adv5Point {
  double x = 0.0, y = 0.0, z = 0.0;
  int j = 0, i = 0, k = 0;
};

// Views of run's arrays for component icomp; the particle set carries the counters of run.
Adv5TrackGrid adv5_track_grid(TransportRun& run, int icomp);
Adv5ParticleSet adv5_particle_set(TransportRun& run, const Adv5ParticleArrays& arrays, int icomp);
// Stores the counters of a set back into run.
void adv5_store_counters(TransportRun& run, const Adv5ParticleSet& set, int icomp);
// Copies every datum of particle `from` (0-based) into slot `to`.
void adv5_copy_particle(Adv5ParticleSet& set, int from, int to);

// ---- Generation and placement ----

// Relative concentration gradient of every cell with a non-zero boundary value.
void ADV5_CELL_GRADIENT(const Adv5TrackGrid& g, std::span<const double> CONC_OLD,
                        std::span<double> DCCELL);

// Removes unwanted particles, updates the others by C_old - C_adv and fills cells with
// too few; stops the run (message on screen) when MXPART is too small.
void ADV5_GENERATE_PARTICLES(const Adv5TrackGrid& g, Adv5ParticleSet& set, int MIXELM,
                             AdvectionOptions& options, std::span<const double> CONC_OLD,
                             std::span<const double> CONC_ADVECTED, std::span<const double> DCCELL,
                             std::ostream& screen);

// Places m particles in cell (j,i,k); the count rises by the number placed even when
// it then exceeds MXPART, in which case nothing is written.
void ADV5_PLACE_RANDOM(const Adv5TrackGrid& g, Adv5ParticleSet& set, int j, int i, int k,
                       std::span<const double> CONC_OLD, int& m, std::int32_t& RANDOM_SEED);
// On `planes` vertical planes; m becomes the (supported) number per plane.
void ADV5_PLACE_PATTERN(const Adv5TrackGrid& g, Adv5ParticleSet& set, int j, int i, int k,
                        std::span<const double> CONC_OLD, int& m, int planes);

// ---- Tracking ----

// Velocity at (x, y, z) in cell (j,i,k) from the face discharges. own_first_face: in the
// first column, row or layer the lower face takes the cell's own discharge (backward
// tracking); otherwise the grid edge carries none.
Adv5Velocity adv5_velocity(const Adv5TrackGrid& g, int j, int i, int k, double x, double y,
                           double z, bool own_first_face);

// Fourth-order Runge-Kutta mean velocity over the signed step s from (x, y, z); v is the
// velocity there on entry and the mean on return. The point is not moved.
void ADV5_TRACK_PARTICLE(const Adv5TrackGrid& g, double x, double y, double z, Adv5Velocity& v,
                         double s);

// Moves p by v * s along x, y and z (axes with more than one cell), reflecting at the grid
// edges and at inactive neighbours, and finds its new cell. Returns false, leaving the
// cell unchanged, when a coordinate is not finite.
bool adv5_move_point(const Adv5TrackGrid& g, Adv5Point& p, const Adv5Velocity& v, double s);

// Moves every particle over dt and sets CONC of the active cells to the volume-weighted
// mean of the particles that end in them (C_old where none does). CONC_ADVECTED is the
// volume accumulator. Returns the number of particles removed for a non-finite coordinate.
int ADV5_MOVE_PARTICLES(const Adv5TrackGrid& g, Adv5ParticleSet& set, int TRACKING_METHOD,
                        std::span<const double> CONC_OLD, double dt, std::span<double> CONC,
                        std::span<double> CONC_ADVECTED);

// Backward tracking from the nodes of the active cells (with MIXELM 3 only those whose
// DCCELL is at most DCHMOC); other cells keep CONC. Returns the number of tracking points
// dropped for a non-finite coordinate (their cell keeps its old concentration).
int ADV5_SOLVE_MMOC(const Adv5TrackGrid& g, int MIXELM, AdvectionOptions& options,
                    std::span<const double> CONC_OLD, std::span<const double> DCCELL, double dt,
                    std::span<double> CONC);

}  // namespace quorax
