// The solver's stages as the driver calls them: each takes the run, hands the kernels
// their slices of the work arrays and brings the results back into the shared blocks.
#include "transport/packages/gcg5/gcg5_stages.h"

#include <cstdint>
#include <span>

#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/gcg5/gcg5.h"

namespace quorax {

namespace {

// What the solver keeps between its stages.
struct Gcg5State : PackageState {
  // The allocation stage and the parameter stage both write here, and the solve stage passes the
  // result to the kernel.
  Gcg5Settings settings;
  Gcg5Starts starts;
  Gcg5Lengths lengths;
  // This total, SHADOW_JUDGED and SYMMETRIC_BITS go into every solve and are copied back after it,
  // so each solve continues from what the previous one left.
  int INNER_ITERATION_TOTAL = 0;
  int SHADOW_JUDGED = -1;
  int SYMMETRIC_BITS = -1;
};

// Returns a reference, so a stage's writes stay in the run for the stages that follow.
Gcg5State& state_of(TransportRun& run) {
  return run.package_state<Gcg5State>(kSlotGCG);
}

void stage_allocate(TransportRun& run) {
  Gcg5State& s = state_of(run);
  Gcg5Settings& set = s.settings;
  const Dimensions& d = run.dims;
  // Work on copies of the shared next-free positions. They must be written back after the
  // allocation, or a later reservation would start inside the solver's arrays.
  int next_x = run.work.NEXT_X, next_ix = run.work.NEXT_IX;
  GCG5_ALLOCATE(run.units, run.PACKAGE_UNITS[kSlotGCG], run.listing_unit(), run.screen, next_x,
                next_ix, d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, set.MAX_OUTER_ITERATIONS,
                set.MAX_INNER_ITERATIONS, set.CROSS_TERMS, set.PRECONDITIONER_TYPE, s.starts);
  run.work.NEXT_X = next_x;
  run.work.NEXT_IX = next_ix;
  // The lengths depend on the iteration limits, the cross-term option and the preconditioner type,
  // so they are computed only after GCG5_ALLOCATE has had the settings.
  s.lengths = gcg5_lengths(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, set.MAX_OUTER_ITERATIONS,
                           set.MAX_INNER_ITERATIONS, set.PRECONDITIONER_TYPE, set.CROSS_TERMS);
  // The framework fills the matrix and the right-hand side; both live in the shared block.
  run.gcg.MAX_OUTER_ITERATIONS = set.MAX_OUTER_ITERATIONS;
  run.gcg.CROSS_TERMS = set.CROSS_TERMS;
  // Only the matrix and the right-hand side are published to the shared block. The other work
  // arrays are reached through the starts and lengths kept in the state.
  run.gcg.IMPLICIT_MATRIX =
      XSlice{s.starts.IMPLICIT_MATRIX, static_cast<std::int32_t>(s.lengths.IMPLICIT_MATRIX)};
  run.gcg.IMPLICIT_RHS =
      XSlice{s.starts.IMPLICIT_RHS, static_cast<std::int32_t>(s.lengths.IMPLICIT_RHS)};
}

void stage_read_parameters(TransportRun& run) {
  Gcg5Settings& set = state_of(run).settings;
  GCG5_READ_PARAMETERS(run.units, run.PACKAGE_UNITS[kSlotGCG], run.listing_unit(),
                       set.MAX_OUTER_ITERATIONS, set.MAX_INNER_ITERATIONS, set.PRECONDITIONER_TYPE,
                       set.RELAXATION_FACTOR, set.CLOSURE_CRITERION, set.CHANGE_PRINT_INTERVAL);
}

void stage_solve(TransportRun& run) {
  Gcg5State& s = state_of(run);
  const DriverState& st = run.state;
  const Dimensions& d = run.dims;
  // Turns a stored start and 64-bit length into a view of X. Slices carry 32-bit lengths, hence
  // the cast.
  auto x_at = [&](int start, long long length) {
    return run.x(XSlice{start, static_cast<std::int32_t>(length)});
  };
  Gcg5Arrays arrays;
  arrays.STENCIL_OFFSETS = run.gcg.STENCIL_OFFSETS;
  // The boundary codes and concentrations are the current component's blocks. The solver's own
  // arrays are not split by component, so successive solves reuse the same storage.
  arrays.CELL_BOUNDARY = run.ix_component(run.btn.CELL_BOUNDARY, st.ICOMP);
  arrays.IMPLICIT_MATRIX = x_at(s.starts.IMPLICIT_MATRIX, s.lengths.IMPLICIT_MATRIX);
  arrays.CONC = run.x_component(run.btn.CONC, st.ICOMP);
  arrays.IMPLICIT_RHS = x_at(s.starts.IMPLICIT_RHS, s.lengths.IMPLICIT_RHS);
  arrays.MIC_FACTOR = x_at(s.starts.MIC_FACTOR, s.lengths.MIC_FACTOR);
  arrays.WORK = x_at(s.starts.WORK_VECTORS, s.lengths.WORK_VECTORS);
  arrays.MAX_CHANGES = x_at(s.starts.MAX_CHANGES, s.lengths.MAX_CHANGES);
  arrays.MAX_CHANGE_LOCATIONS = run.ix(IXSlice{
      s.starts.MAX_CHANGE_LOCATIONS, static_cast<std::int32_t>(s.lengths.MAX_CHANGE_LOCATIONS)});

  Gcg5Call call;
  call.N_COLUMNS = d.N_COLUMNS;
  call.N_ROWS = d.N_ROWS;
  call.N_LAYERS = d.N_LAYERS;
  call.OUTER_ITERATION = st.OUTER_ITERATION;
  call.INNER_ITERATION_TOTAL = s.INNER_ITERATION_TOTAL;
  call.SHADOW_JUDGED = s.SHADOW_JUDGED;
  call.SYMMETRIC_BITS = s.SYMMETRIC_BITS;
  call.TRANSPORT_STEP = st.TRANSPORT_STEP;
  call.FLOW_STEP = st.FLOW_STEP;
  call.PERIOD = st.PERIOD;
  call.TRANSPORT_TIME = st.TRANSPORT_TIME;
  call.FLOW_STEP_END = st.FLOW_STEP_END;
  // Only the lowest bit counts: 1 and 3 ask for a rebuild, 0 and 2 do not.
  call.REBUILD_MATRIX = (st.REBUILD_MATRIX & 1) != 0;
  call.MATRIX_SYMMETRIC = st.MATRIX_SYMMETRIC;
  call.INACTIVE_CONC = st.INACTIVE_CONC;
  GCG5_SOLVE(run.listing_unit(), run.screen, s.settings, call, arrays);
  // The call is a local object, so its updated counters and flags would be lost without these
  // copies.
  s.INNER_ITERATION_TOTAL = call.INNER_ITERATION_TOTAL;
  s.SHADOW_JUDGED = call.SHADOW_JUDGED;
  s.SYMMETRIC_BITS = call.SYMMETRIC_BITS;
  // Written through the run because st is a read-only view of the same state.
  run.state.CONVERGED = call.CONVERGED;
}

}  // namespace

void register_gcg5(PackageStages& stages) {
  stages.GCG5_ALLOCATE = stage_allocate;
  stages.GCG5_READ_PARAMETERS = stage_read_parameters;
  stages.GCG5_SOLVE = stage_solve;
}

// The reference points into the run's own state, so it also shows settings that are read after
// this call.
const Gcg5Settings& gcg5_settings(TransportRun& run) {
  return state_of(run).settings;
}

}  // namespace quorax
