// ADV5, third-order TVD option: one explicit advection step of one mobile component.
// Face concentrations come from a three-dimensional QUICKEST-type polynomial bounded
// by the ULTIMATE limiter; cells are updated conservatively from the face fluxes.
//
// Every cell array is one component's slice in grid order (column fastest, then row,
// then layer) of N_COLUMNS x N_ROWS x N_LAYERS values; DELR has one value per column,
// DELC one per row. FLUX_X/Y/Z are specific discharges across the face towards the next
// column, row or layer (the value of the last column, row or layer is not used).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorax {

// Budget entries of one component in MASS_BUDGET_STEP: the in masses of terms 1..122,
// then their out masses.
inline constexpr int MASS_BUDGET_ENTRIES = 244;

// Advances the component by dt. CONC receives the new concentration of the active cells
// (boundary above 0); constant-concentration and inactive cells are left as they are.
// The net advective mass leaving each constant-concentration cell is added to term 6
// of `budget` (in when it leaves the cell, out otherwise). layer_faces and row_faces are
// scratch arrays of one value per cell (the component's CONC_ADVECTED and the package's
// work array); they hold the layer and row face values afterwards. CONC must not share
// storage with CONC_OLD, which is read throughout the sweep. Allocates nothing.
void ADV5_SOLVE_TVD(int N_COLUMNS, int N_ROWS, int N_LAYERS,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                    std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                    std::span<const double> POROSITY, std::span<const double> CONC_OLD,
                    std::span<double> layer_faces, std::span<double> row_faces,
                    std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                    std::span<const double> FLUX_Z, std::span<const double> RETARDATION, double dt,
                    std::span<double> CONC, std::span<double> budget);

// The same step with its scratch passed in: adv5_tvd_scratch_size values (the terms of
// three layers of cells and of the columns and rows), which the form above allocates for
// itself on each call. The sweep takes several cells of a row at once: two, or four where
// the processor has 256-bit vectors (widest); the results are the same to the bit.
enum class TvdLanes { two, widest };
std::size_t adv5_tvd_scratch_size(int N_COLUMNS, int N_ROWS, int N_LAYERS);
void ADV5_SOLVE_TVD(int N_COLUMNS, int N_ROWS, int N_LAYERS,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                    std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                    std::span<const double> POROSITY, std::span<const double> CONC_OLD,
                    std::span<double> layer_faces, std::span<double> row_faces,
                    std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                    std::span<const double> FLUX_Z, std::span<const double> RETARDATION, double dt,
                    std::span<double> CONC, std::span<double> budget, std::span<double> scratch,
                    TvdLanes lanes = TvdLanes::widest);

// Limited concentration at the face in front of cell P = (column, row, layer), 1-based,
// that is between P and the cell before it along the direction (1 column faces, 2 row
// faces, any other value layer faces). The cell before P must exist. The displacement
// in the polynomial and the limiter is that of the solute, q dt / (theta R).
double ADV5_TVD_FACE_VALUE(int N_COLUMNS, int N_ROWS, int N_LAYERS, int column, int row, int layer,
                           int direction, std::span<const double> DELR,
                           std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                           std::span<const double> CONC_OLD, std::span<const double> POROSITY,
                           std::span<const double> RETARDATION, double dt,
                           std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                           std::span<const double> FLUX_Z,
                           std::span<const std::int32_t> CELL_BOUNDARY);

// The Courant-number rule of the TVD option, for the advection input reader: with
// MIXELM negative a PERCEL above 1 becomes 1. Returns the screen warning to write
// (an empty line and two message lines) or an empty text when nothing changed.
std::string adv5_tvd_limit_courant(int MIXELM, double& PERCEL);

}  // namespace quorax
