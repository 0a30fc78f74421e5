// DSP5: hydrodynamic dispersion (mechanical dispersion and diffusion) of the mobile
// components. Stage functions take explicit arguments; the driver passes the slices it
// reserved through DSP5_ALLOCATE.
//
// Every grid array is in grid order (column fastest, then row, then layer) with
// N_COLUMNS x N_ROWS x N_LAYERS values per grid; DELR has one value per column, DELC one
// per row. A per-component array holds N_MOBILE grids one after the other.
#pragma once
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "platform/units.h"
#include "transport/framework/utl_open_file.h"

namespace quorax {

// Start indices in X of the package's arrays, in reservation order.
struct Dsp5Starts {
  std::int32_t AL = 0;
  std::int32_t HORIZONTAL_TRANSVERSE_RATIO = 0;
  std::int32_t VERTICAL_TRANSVERSE_RATIO = 0;
  std::int32_t DIFFUSION_COEFFICIENT = 0;
  std::int32_t Dxx = 0;
  std::int32_t Dxy = 0;
  std::int32_t Dxz = 0;
  std::int32_t Dyx = 0;
  std::int32_t Dyy = 0;
  std::int32_t Dyz = 0;
  std::int32_t Dzx = 0;
  std::int32_t Dzy = 0;
  std::int32_t Dzz = 0;
};

// Lengths of the arrays of Dsp5Starts, for the driver's views.
struct Dsp5Lengths {
  long long grid = 0;           // AL and the six cross terms
  long long layers = 0;         // the two ratio arrays
  long long per_component = 0;  // DIFFUSION_COEFFICIENT, Dxx, Dyy, Dzz
  long long x_total = 0;        // 7 G + 4 G M + 2 L
};
Dsp5Lengths dsp5_lengths(int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_MOBILE);

// The nine coefficient arrays. A coefficient belongs to the face on the upper side of
// its cell: Dx* to the face towards the next column, Dy* the next row, Dz* the next
// layer. Dxx, Dyy and Dzz hold N_MOBILE grids; the cross terms one grid shared by all.
struct Dsp5Tensor {
  std::span<double> Dxx, Dxy, Dxz, Dyx, Dyy, Dyz, Dzx, Dzy, Dzz;
};
struct Dsp5ConstTensor {
  std::span<const double> Dxx, Dxy, Dxz, Dyx, Dyy, Dyz, Dzx, Dzy, Dzz;
  Dsp5ConstTensor() = default;
  Dsp5ConstTensor(const Dsp5Tensor& t)  // implicit: a read-only view of the same arrays
      : Dxx(t.Dxx),
        Dxy(t.Dxy),
        Dxz(t.Dxz),
        Dyx(t.Dyx),
        Dyy(t.Dyy),
        Dyz(t.Dyz),
        Dzx(t.Dzx),
        Dzy(t.Dzy),
        Dzz(t.Dzz) {}
};

// Banner and reservation: advances NEXT_X by 7 G + 4 G M + 2 L and leaves NEXT_IX
// as it is. Reads nothing.
void DSP5_ALLOCATE(korva::Unit& listing, std::ostream& screen, int dsp_unit, std::int32_t& NEXT_X,
                   std::int32_t& NEXT_IX, int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_MOBILE,
                   Dsp5Starts& starts);

// Reads the whole dispersion input: leading comment lines, the optional keyword line,
// then the dispersivity and diffusion arrays. CELL_WORK (at least N_LAYERS values) is
// scratch space. Bad input stops the run.
void DSP5_READ_PREPARE(korva::UnitTable& units, Console& console, int dsp_unit, int listing_unit,
                       int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_MOBILE,
                       std::span<double> CELL_WORK, std::span<double> AL,
                       std::span<double> HORIZONTAL_TRANSVERSE_RATIO,
                       std::span<double> VERTICAL_TRANSVERSE_RATIO,
                       std::span<double> DIFFUSION_COEFFICIENT);

// The dispersion tensor of the current flow field at every face, turned into face
// conductances (coefficient x area / distance), and the largest stable explicit step.
// CELL_BOUNDARY is the first component's slice. Allocates nothing.
void DSP5_COEFFICIENTS(korva::UnitTable& units, int listing_unit, int FLOW_STEP, int PERIOD,
                       int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_MOBILE,
                       std::span<const std::int32_t> CELL_BOUNDARY,
                       std::span<const double> POROSITY, std::span<const double> DELR,
                       std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                       std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                       std::span<const double> FLUX_Z, std::span<const double> AL,
                       std::span<const double> HORIZONTAL_TRANSVERSE_RATIO,
                       std::span<const double> VERTICAL_TRANSVERSE_RATIO,
                       std::span<const double> DIFFUSION_COEFFICIENT, int DISPERSION_PRINT_CODE,
                       const Dsp5Tensor& D, double& DISPERSION_STEP_LIMIT);

// Adds the dispersive terms of component ICOMP (1-based) to the implicit system:
// coefficients of solved-for neighbours into IMPLICIT_MATRIX (when REBUILD_MATRIX),
// those of fixed neighbours, and with CROSS_TERMS below 1 every cross term, into
// IMPLICIT_RHS from CONC. CELL_BOUNDARY and CONC are the component's slices;
// IMPLICIT_MATRIX has NODES coefficients per stencil position, 7 positions, or 19 when
// CROSS_TERMS is above 0. Allocates nothing.
//
// With `kept`, a call that rebuilds nothing replays the right-hand-side terms the last
// full call found (the same products in the same order) instead of walking the
// dispersion stencil again, as long as the component and its boundary are those of that
// call; the caller clears `kept.valid` whenever the coefficients change.
//
// Terms towards fixed neighbours are few and kept as a list. Explicit cross terms reach
// nearly every node: each node keeps the stencil positions it has them at (bit m for
// position m) and their coefficients follow node by node, positions in order.
struct Dsp5RhsTerms {
  struct Term {
    std::int32_t node, other;
    double coefficient;
  };
  std::vector<Term> terms;                   // in the order of the full call
  std::vector<std::uint32_t> cross_at;       // per node: positions with an explicit cross term
  std::vector<double> cross;                 // their coefficients
  std::vector<std::int32_t> boundary;
  int ICOMP = 0;
  bool valid = false;
  bool empty() const { return terms.empty() && cross.empty(); }
};
void DSP5_FORMULATE(int N_COLUMNS, int N_ROWS, int N_LAYERS, int ICOMP,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                    std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                    std::span<const double> CONC, const Dsp5ConstTensor& D,
                    std::span<const std::int32_t> STENCIL_OFFSETS, bool REBUILD_MATRIX,
                    int CROSS_TERMS, std::span<double> IMPLICIT_MATRIX,
                    std::span<double> IMPLICIT_RHS, Dsp5RhsTerms* kept = nullptr);

// Books into term 6 of `budget` (the 244 entries of component ICOMP in MASS_BUDGET_STEP)
// the dispersive mass exchanged over TRANSPORT_STEP_LENGTH between the aquifer and the
// component's constant-concentration cells. CONC is copied into CELL_WORK first.
void DSP5_BUDGET(int N_COLUMNS, int N_ROWS, int N_LAYERS, int ICOMP,
                 std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> DELR,
                 std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                 std::span<const double> CONC, const Dsp5ConstTensor& D,
                 double TRANSPORT_STEP_LENGTH, std::span<double> CELL_WORK,
                 std::span<double> budget);

}  // namespace quorax
