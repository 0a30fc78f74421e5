// The reaction package's stages as the driver calls them: each takes the run, hands the
// kernels their slices of the work arrays and brings the results back into the run.
#include "transport/packages/rct5/rct5_stages.h"

#include <cstdint>
#include <span>

#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/rct5/rct5.h"

namespace quorax {

namespace {

// Where the eight arrays lie in X; the settings live in run.rct, which others read.
struct Rct5State : PackageState {
  Rct5Starts starts;
  Rct5Lengths lengths;
};

Rct5State& state_of(TransportRun& run) {
  return run.package_state<Rct5State>(kSlotRCT);
}

XSlice slice(std::int32_t start, std::int64_t length) {
  // RCT5_ALLOCATE has checked that every index stays within 32 bits.
  return XSlice{start, static_cast<std::int32_t>(length)};
}

int input_unit(const TransportRun& run) {
  return run.PACKAGE_UNITS[kSlotRCT];
}

void stage_allocate(TransportRun& run) {
  Rct5State& s = state_of(run);
  const Dimensions& d = run.dims;
  Rct5Settings set;
  RCT5_ALLOCATE(run.units, input_unit(run), run.listing_unit(), run.screen, run.work.NEXT_X,
                run.work.NEXT_IX, d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_COMPONENTS, set, s.starts);
  s.lengths = rct5_lengths(set, d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_COMPONENTS);
  // The driver, the step control, the budget summary and the coupling read these.
  run.rct.SORPTION_TYPE = set.SORPTION_TYPE;
  run.rct.REACTION_TYPE = set.REACTION_TYPE;
  run.rct.COEF_LAYOUT = set.COEF_LAYOUT;
  run.rct.IGETSC = set.IGETSC;
  run.rct.RHOB = slice(s.starts.RHOB, s.lengths.RHOB);
  run.rct.IMMOBILE_POROSITY = slice(s.starts.IMMOBILE_POROSITY, s.lengths.IMMOBILE_POROSITY);
  run.rct.IMMOBILE_RETARDATION =
      slice(s.starts.IMMOBILE_RETARDATION, s.lengths.IMMOBILE_RETARDATION);
}

void stage_read_prepare(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  DriverState& st = run.state;
  st.REACTION_STEP_LIMIT = RCT5_READ_PREPARE(
      run.units, run.console, input_unit(run), run.listing_unit(), d.N_COLUMNS, d.N_ROWS,
      d.N_LAYERS, d.N_COMPONENTS, run.ix(b.CELL_BOUNDARY), run.x(b.CONC_OLD), run.x(b.POROSITY),
      rct5_settings(run), rct5_arrays(run), run.x(b.SORBED_CONC), run.x(b.RETARDATION),
      run.x(b.CELL_WORK), st.MIN_RETARDATION, run.output.RETARDATION_PRINT_CODE);
}

void stage_update_nonlinear(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  DriverState& st = run.state;
  RCT5_UPDATE_NONLINEAR(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_COMPONENTS, st.ICOMP,
                        run.ix(b.CELL_BOUNDARY), run.x(b.POROSITY), run.x(b.CONC),
                        run.x(b.RETARDATION), run.x(b.SORBED_CONC), rct5_arrays(run),
                        st.MIN_RETARDATION, rct5_settings(run), st.TRANSPORT_STEP_LENGTH);
}

void stage_formulate(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  const DriverState& st = run.state;
  RCT5_FORMULATE(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_COMPONENTS, st.ICOMP,
                 run.ix(b.CELL_BOUNDARY), run.x(b.POROSITY), run.x(b.DELR), run.x(b.DELC),
                 run.x(b.SAT_THICKNESS), rct5_settings(run), rct5_arrays(run), run.x(b.SORBED_CONC),
                 run.x(run.gcg.IMPLICIT_MATRIX), run.x(run.gcg.IMPLICIT_RHS), d.NODES,
                 (st.REBUILD_MATRIX & 1) != 0, st.TRANSPORT_STEP_LENGTH);
}

void stage_budget(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  DriverState& st = run.state;
  RCT5_BUDGET(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_COMPONENTS, st.ICOMP, run.ix(b.CELL_BOUNDARY),
              run.x(b.POROSITY), run.x(b.DELR), run.x(b.DELC), run.x(b.SAT_THICKNESS),
              st.TRANSPORT_STEP_LENGTH, rct5_settings(run), rct5_arrays(run), run.x(b.SORBED_CONC),
              run.x(b.CONC), run.x(b.RETARDATION), st.MIN_RETARDATION, run.budget_step(st.ICOMP));
}

}  // namespace

void register_rct5(PackageStages& stages) {
  stages.RCT5_ALLOCATE = stage_allocate;
  stages.RCT5_READ_PREPARE = stage_read_prepare;
  stages.RCT5_UPDATE_NONLINEAR = stage_update_nonlinear;
  stages.RCT5_FORMULATE = stage_formulate;
  stages.RCT5_BUDGET = stage_budget;
}

Rct5Settings rct5_settings(const TransportRun& run) {
  Rct5Settings s;
  s.SORPTION_TYPE = run.rct.SORPTION_TYPE;
  s.REACTION_TYPE = run.rct.REACTION_TYPE;
  s.COEF_LAYOUT = run.rct.COEF_LAYOUT;
  s.IGETSC = run.rct.IGETSC;
  return s;
}

Rct5Arrays rct5_arrays(TransportRun& run) {
  const Rct5State& s = state_of(run);
  const Rct5Starts& a = s.starts;
  const Rct5Lengths& n = s.lengths;
  Rct5Arrays v;
  v.RHOB = run.x(slice(a.RHOB, n.RHOB));
  v.IMMOBILE_POROSITY = run.x(slice(a.IMMOBILE_POROSITY, n.IMMOBILE_POROSITY));
  v.MOBILE_SITE_FRACTION = run.x(slice(a.MOBILE_SITE_FRACTION, n.MOBILE_SITE_FRACTION));
  v.IMMOBILE_RETARDATION = run.x(slice(a.IMMOBILE_RETARDATION, n.IMMOBILE_RETARDATION));
  v.SORPTION_COEF_1 = run.x(slice(a.SORPTION_COEF_1, n.SORPTION_COEF_1));
  v.SORPTION_COEF_2 = run.x(slice(a.SORPTION_COEF_2, n.SORPTION_COEF_2));
  v.SOLUTE_RATE = run.x(slice(a.SOLUTE_RATE, n.SOLUTE_RATE));
  v.SORBED_RATE = run.x(slice(a.SORBED_RATE, n.SORBED_RATE));
  return v;
}

}  // namespace quorax
