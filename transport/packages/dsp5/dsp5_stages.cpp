// The dispersion package's stages as the driver calls them: each takes the run and hands
// the kernels their slices of the work arrays.
#include "transport/packages/dsp5/dsp5_stages.h"

#include <cstdint>
#include <span>

#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/dsp5/dsp5.h"

namespace quorax {

namespace {

// Keeps the package's state for a run and adapts the run to the kernels. The allocate stage must
// come first: it sets the starts and lengths from which the later stages cut their spans of the
// work array. The coefficient stage then writes the tensor that formulation and budget read, and
// invalidates the kept right-hand-side terms, which formulation rebuilds or replays. The driver
// reaches the stages through the table filled at registration.
struct Dsp5State : PackageState {
  Dsp5Starts starts;
  Dsp5Lengths lengths;
  // Holds one component at a time: a formulate call for another component replaces the terms.
  Dsp5RhsTerms kept;  // right-hand-side terms while the matrix is kept
};

Dsp5State& state_of(TransportRun& run) {
  return run.package_state<Dsp5State>(kSlotDSP);
}

std::span<double> view(TransportRun& run, std::int32_t start, long long length) {
  // DSP5_ALLOCATE has checked that every index stays within 32 bits.
  return run.x(XSlice{start, static_cast<std::int32_t>(length)});
}

int input_unit(const TransportRun& run) {
  return run.PACKAGE_UNITS[kSlotDSP];
}

// Views into the run's work array, not copies: the read stage fills the arrays through them and
// the coefficient stage uses the same storage.
struct Inputs {
  std::span<double> AL, HORIZONTAL_TRANSVERSE_RATIO, VERTICAL_TRANSVERSE_RATIO,
      DIFFUSION_COEFFICIENT;
};

Inputs inputs_of(TransportRun& run) {
  const Dsp5State& s = state_of(run);
  const Dsp5Starts& a = s.starts;
  const Dsp5Lengths& n = s.lengths;
  return {view(run, a.AL, n.grid), view(run, a.HORIZONTAL_TRANSVERSE_RATIO, n.layers),
          view(run, a.VERTICAL_TRANSVERSE_RATIO, n.layers),
          view(run, a.DIFFUSION_COEFFICIENT, n.per_component)};
}

void stage_allocate(TransportRun& run) {
  Dsp5State& s = state_of(run);
  const Dimensions& d = run.dims;
  // NEXT_X is advanced in place, so the starts depend on what was reserved before this call.
  DSP5_ALLOCATE(run.listing_unit(), run.screen, input_unit(run), run.work.NEXT_X, run.work.NEXT_IX,
                d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_MOBILE, s.starts);
  // DSP5_ALLOCATE hands back only the starts, so the lengths are worked out again from the same
  // dimensions. Later views rely on these stored values.
  s.lengths = dsp5_lengths(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_MOBILE);
}

void stage_read_prepare(TransportRun& run) {
  const Dimensions& d = run.dims;
  const Inputs in = inputs_of(run);
  // CELL_WORK is lent as scratch and may lose its contents.
  DSP5_READ_PREPARE(run.units, run.console, input_unit(run), run.LISTING_UNIT, d.N_COLUMNS,
                    d.N_ROWS, d.N_LAYERS, d.N_MOBILE, run.x(run.btn.CELL_WORK), in.AL,
                    in.HORIZONTAL_TRANSVERSE_RATIO, in.VERTICAL_TRANSVERSE_RATIO,
                    in.DIFFUSION_COEFFICIENT);
}

void stage_coefficients(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  DriverState& st = run.state;
  const Inputs in = inputs_of(run);
  // The kept terms are products of the old tensor. DSP5_FORMULATE compares only the component and
  // the boundary before a replay, so without this reset it could reuse stale coefficients.
  state_of(run).kept.valid = false;
  // The first component's boundary decides which faces take part, for every component.
  DSP5_COEFFICIENTS(run.units, run.LISTING_UNIT, st.FLOW_STEP, st.PERIOD, d.N_COLUMNS, d.N_ROWS,
                    d.N_LAYERS, d.N_MOBILE, run.ix_component(b.CELL_BOUNDARY, 1), run.x(b.POROSITY),
                    run.x(b.DELR), run.x(b.DELC), run.x(b.SAT_THICKNESS), run.x(b.FLUX_X),
                    run.x(b.FLUX_Y), run.x(b.FLUX_Z), in.AL, in.HORIZONTAL_TRANSVERSE_RATIO,
                    in.VERTICAL_TRANSVERSE_RATIO, in.DIFFUSION_COEFFICIENT,
                    run.output.DISPERSION_PRINT_CODE, dsp5_tensor(run), st.DISPERSION_STEP_LIMIT);
}

void stage_formulate(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  const DriverState& st = run.state;
  // Only the lowest bit of REBUILD_MATRIX counts: 3 rebuilds, 2 does not. The boundary is that of
  // the current component, unlike in the coefficient stage.
  DSP5_FORMULATE(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, st.ICOMP,
                 run.ix_component(b.CELL_BOUNDARY, st.ICOMP), run.x(b.DELR), run.x(b.DELC),
                 run.x(b.SAT_THICKNESS), run.x_component(b.CONC, st.ICOMP), dsp5_tensor(run),
                 run.gcg.STENCIL_OFFSETS, (st.REBUILD_MATRIX & 1) != 0, run.gcg.CROSS_TERMS,
                 run.x(run.gcg.IMPLICIT_MATRIX), run.x(run.gcg.IMPLICIT_RHS), &state_of(run).kept);
}

void stage_budget(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  const DriverState& st = run.state;
  // CELL_WORK is overwritten with a copy of the component's concentrations.
  DSP5_BUDGET(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, st.ICOMP,
              run.ix_component(b.CELL_BOUNDARY, st.ICOMP), run.x(b.DELR), run.x(b.DELC),
              run.x(b.SAT_THICKNESS), run.x_component(b.CONC, st.ICOMP), dsp5_tensor(run),
              st.TRANSPORT_STEP_LENGTH, run.x(b.CELL_WORK), run.budget_step(st.ICOMP));
}

}  // namespace

// The stage functions are local to this translation unit, so these pointers are the way in from
// outside.
void register_dsp5(PackageStages& stages) {
  stages.DSP5_ALLOCATE = stage_allocate;
  stages.DSP5_READ_PREPARE = stage_read_prepare;
  stages.DSP5_COEFFICIENTS = stage_coefficients;
  stages.DSP5_FORMULATE = stage_formulate;
  stages.DSP5_BUDGET = stage_budget;
}

Dsp5Tensor dsp5_tensor(TransportRun& run) {
  const Dsp5State& s = state_of(run);
  const Dsp5Starts& a = s.starts;
  const long long g = s.lengths.grid, m = s.lengths.per_component;
  // The order must follow the members of Dsp5Tensor; the spans share one type, so a swap would
  // still compile. Dxx, Dyy and Dzz hold a grid for each mobile component, while the cross terms
  // hold one grid shared by all. With 100 cells and 3 components that is 300 against 100 values,
  // and component 2 starts at 100 in the principal arrays.
  return {view(run, a.Dxx, m), view(run, a.Dxy, g), view(run, a.Dxz, g),
          view(run, a.Dyx, g), view(run, a.Dyy, m), view(run, a.Dyz, g),
          view(run, a.Dzx, g), view(run, a.Dzy, g), view(run, a.Dzz, m)};
}

}  // namespace quorax
