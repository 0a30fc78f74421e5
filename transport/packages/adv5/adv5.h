// ADV5: the advection package. Reads the solution option and its settings, reserves the
// particle arrays, runs the explicit advection step of a mobile component (TVD scheme),
// adds the implicit finite-difference terms to the system and books the advective mass
// of constant-concentration cells.
//
// Cell arrays are one component's slice in grid order (column fastest, then row, then
// layer); DELR holds one value per column, DELC one per row. FLUX_X/Y/Z are specific
// discharges across the face towards the next column, row or layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorax {

class TransportRun;
struct PackageStages;

// ---- Stages (the driver's calls) ----

// Banner, record 1 (MIXELM, PERCEL, MXPART, FD_WEIGHTING) with its checks and echo, and
// the particle arrays. The particle options stop here: they are not available yet.
void ADV5_ALLOCATE(TransportRun& run);
// The options heading and records 2 to 5 of the particle options.
void ADV5_READ_OPTIONS(TransportRun& run);
// Explicit advection step of component run.state.ICOMP, then CONC_ADVECTED and
// CONC_WEIGHTED.
void ADV5_SOLVE(TransportRun& run);
// Implicit finite-difference advection terms of component run.state.ICOMP.
void ADV5_FORMULATE(TransportRun& run);
// Term 6 of the constant-concentration cells after the implicit solution.
void ADV5_BUDGET(TransportRun& run);

// Fills the ADV5 entries of the stage table.
void register_adv5(PackageStages& stages);

// ---- Start indices of the particle arrays (the package's own state) ----
struct Adv5ParticleArrays {
  std::int32_t CELL_PARTICLE_COUNT = 0;  // IX, cells x mobile components
  std::int32_t PARTICLE_COLUMN = 0;      // IX, MXPART x mobile components
  std::int32_t PARTICLE_ROW = 0;
  std::int32_t PARTICLE_LAYER = 0;
  std::int32_t PARTICLE_X = 0;  // X, MXPART x mobile components
  std::int32_t PARTICLE_Y = 0;
  std::int32_t PARTICLE_Z = 0;
  std::int32_t PARTICLE_CONC = 0;  // X, 2 x MXPART x mobile components
  std::int32_t X_USED = 0;         // elements reserved by the package
  std::int32_t IX_USED = 0;
};
// The start indices reserved by ADV5_ALLOCATE (all at the next free index, length 0,
// for the TVD and finite-difference options).
const Adv5ParticleArrays& adv5_particle_arrays(TransportRun& run);
// The TVD step's table of cell terms, kept by the package between steps; at least
// `length` values.
std::span<double> adv5_tvd_cells(TransportRun& run, std::size_t length);

// Record 1, its checks, echo and the reservation: ADV5_ALLOCATE without the stop of
// the particle options.
void adv5_read_first_record(TransportRun& run);

// ---- Finite-difference kernels ----

// The grid and flow arrays the finite-difference operations share.
struct Adv5Grid {
  int N_COLUMNS = 0, N_ROWS = 0, N_LAYERS = 0;
  std::span<const std::int32_t> CELL_BOUNDARY;  // of the component
  std::span<const double> DELR, DELC, SAT_THICKNESS;
  std::span<const double> FLUX_X, FLUX_Y, FLUX_Z;
};

// Net advective mass leaving cell (column, row, layer), 1-based, during dt, over the
// faces towards neighbours whose boundary value is not 0; FD_WEIGHTING 2 central,
// any other value upstream.
double ADV5_CELL_FLUX(const Adv5Grid& grid, int column, int row, int layer,
                      std::span<const double> conc, double dt, int FD_WEIGHTING);

// Adds the advection terms of every active cell to IMPLICIT_MATRIX (7 columns of NODES
// coefficients, node fastest) when the lowest bit of REBUILD_MATRIX is set.
void adv5_formulate(const Adv5Grid& grid, int FD_WEIGHTING, std::int32_t REBUILD_MATRIX,
                    std::span<double> IMPLICIT_MATRIX);

// Term 6 of the constant-concentration cells from the new concentration.
void adv5_budget(const Adv5Grid& grid, int FD_WEIGHTING, std::span<const double> conc, double dt,
                 std::span<double> budget);

// Explicit upstream step: active cells move from CONC_OLD to CONC, constant-concentration
// cells book their flux under term 6 and keep their concentration.
void adv5_explicit_upstream(const Adv5Grid& grid, std::span<const double> POROSITY,
                            std::span<const double> RETARDATION, std::span<const double> CONC_OLD,
                            double dt, std::span<double> CONC, std::span<double> budget);

// After a particle step: constant-concentration cells get their old concentration back
// and book their upstream flux of it under term 6.
void adv5_constant_cells_after_particles(const Adv5Grid& grid, std::span<const double> CONC_OLD,
                                         double dt, std::span<double> CONC,
                                         std::span<double> budget);

// The mass each active cell takes in during dt from its constant-concentration neighbours
// (upstream, as term 6 books it; negative where it gives), zero elsewhere.
void adv5_inflow_from_constant_cells(const Adv5Grid& grid, std::span<const double> CONC_OLD,
                                     double dt, std::span<double> mass);

}  // namespace quorax
