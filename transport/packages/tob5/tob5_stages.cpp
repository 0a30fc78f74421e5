// The observation package's stages as the driver calls them: each takes the run, hands
// the kernels their slices of the work arrays and copies back the values the driver reads.
#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/package_registry.h"
#include "transport/packages/tob5/tob5.h"

namespace quorax {

namespace {

// What the package keeps between its stages.
struct Tob5State : PackageState {
  // Filled by stage_allocate. The same record is handed to the read, so later stages work with the
  // settings as these two left them.
  Tob5Settings settings;
  Tob5Starts starts;
  // Element counts derived from the maxima in settings. They must be recomputed if those maxima
  // change, because arrays_of sizes and checks every slice by them.
  Tob5Lengths lengths;
};

// Returns a reference, so what one stage stores in the record is what the next stage finds.
Tob5State& state_of(TransportRun& run) {
  return run.package_state<Tob5State>(kSlotTOB);
}

// The four values the driver reads itself.
void publish(TransportRun& run, const Tob5Settings& s) {
  // Runs after the allocate stage and again after the read, so the run's copies follow the
  // settings as each stage left them.
  run.tob.CONC_OBS_UNIT = s.CONC_OBS_UNIT;
  run.tob.FLUX_OBS_UNIT = s.FLUX_OBS_UNIT;
  run.tob.MAX_CONC_OBS = s.MAX_CONC_OBS;
  run.tob.MAX_FLUX_OBS = s.MAX_FLUX_OBS;
}

// Builds the views afresh for each stage call from the stored starts and lengths, so no stage
// keeps a span of the work arrays between calls.
Tob5Arrays arrays_of(TransportRun& run, const Tob5State& s) {
  // A length beyond 32 bits wraps here, but the check below compares against the full value. A
  // length of 4294967297 narrows to 1, and a view of 1 element then fails the test.
  const auto len = [](long long n) { return static_cast<std::int32_t>(n); };
  Tob5Arrays a;
  a.OBS_LAYERS = run.ix(IXSlice{s.starts.OBS_LAYERS, len(s.lengths.OBS_LAYERS)});
  a.CONC_OBS_DATA = run.x(XSlice{s.starts.CONC_OBS_DATA, len(s.lengths.CONC_OBS_DATA)});
  a.OBS_LAYER_SHARES = run.x(XSlice{s.starts.OBS_LAYER_SHARES, len(s.lengths.OBS_LAYER_SHARES)});
  a.OBS_WORK = run.x(XSlice{s.starts.OBS_WORK, len(s.lengths.OBS_WORK)});
  a.FLUX_OBJECTS = run.x(XSlice{s.starts.FLUX_OBJECTS, len(s.lengths.FLUX_OBJECTS)});
  a.FLUX_OBS_DATA = run.x(XSlice{s.starts.FLUX_OBS_DATA, len(s.lengths.FLUX_OBS_DATA)});
  // The name lists belong to the run's state and not to the work arrays, so they have no start or
  // length here and are checked against the observation maxima.
  a.COBSNAM = run.state.COBSNAM;
  a.FOBSNAM = run.state.FOBSNAM;
  // The kernels index these without checks: a run whose stages came out of order must
  // not write past them.
  const auto short_of = [](std::size_t have, long long want) {
    // The size is cast to signed for the comparison. An unsigned one would turn a negative want
    // into a huge number. A want of zero accepts an empty view.
    return static_cast<long long>(have) < want;
  };
  if (short_of(a.OBS_LAYERS.size(), s.lengths.OBS_LAYERS) ||
      short_of(a.CONC_OBS_DATA.size(), s.lengths.CONC_OBS_DATA) ||
      short_of(a.OBS_LAYER_SHARES.size(), s.lengths.OBS_LAYER_SHARES) ||
      short_of(a.OBS_WORK.size(), s.lengths.OBS_WORK) ||
      short_of(a.FLUX_OBJECTS.size(), s.lengths.FLUX_OBJECTS) ||
      short_of(a.FLUX_OBS_DATA.size(), s.lengths.FLUX_OBS_DATA) ||
      short_of(a.COBSNAM.size(), s.settings.MAX_CONC_OBS) ||
      short_of(a.FOBSNAM.size(), s.settings.MAX_FLUX_OBS)) {
    throw std::logic_error("observation arrays used before they were reserved and allocated");
  }
  return a;
}

Tob5Step step_of(const DriverState& st) {
  Tob5Step step;
  step.PERIOD = st.PERIOD;
  step.FLOW_STEP = st.FLOW_STEP;
  step.TRANSPORT_STEP = st.TRANSPORT_STEP;
  step.TRANSPORT_STEP_START = st.TRANSPORT_STEP_START;
  step.TRANSPORT_TIME = st.TRANSPORT_TIME;
  return step;
}

// Every component's grid: each observation names its own species.
Tob5Grid grid_of(TransportRun& run) {
  // Collects views only and copies no grid values, so the result should not outlive the stage call
  // that asked for it.
  const Dimensions& d = run.dims;
  Tob5Grid g;
  g.N_COLUMNS = d.N_COLUMNS;
  g.N_ROWS = d.N_ROWS;
  g.N_LAYERS = d.N_LAYERS;
  g.N_COMPONENTS = d.N_COMPONENTS;
  g.CONC = run.x(run.btn.CONC);
  g.CELL_BOUNDARY = run.ix(run.btn.CELL_BOUNDARY);
  g.DELR = run.x(run.btn.DELR);
  g.DELC = run.x(run.btn.DELC);
  g.CELL_CENTRE_X = run.x(run.btn.CELL_CENTRE_X);
  g.CELL_CENTRE_Y = run.x(run.btn.CELL_CENTRE_Y);
  g.SAT_THICKNESS = run.x(run.btn.SAT_THICKNESS);
  g.INACTIVE_CONC = run.state.INACTIVE_CONC;
  const auto nodes = static_cast<std::size_t>(d.NODES);
  // Concentrations and boundary codes need one block of nodes per component, saturated thickness a
  // single block. With 1000 nodes and 3 components that is 3000, 3000 and 1000 values. The clamp
  // stops a negative component count from becoming a huge size.
  const auto all = nodes * static_cast<std::size_t>(std::max(d.N_COMPONENTS, 0));
  if (g.CONC.size() < all || g.CELL_BOUNDARY.size() < all || g.SAT_THICKNESS.size() < nodes ||
      g.DELR.size() < static_cast<std::size_t>(d.N_COLUMNS) ||
      g.DELC.size() < static_cast<std::size_t>(d.N_ROWS) ||
      g.CELL_CENTRE_X.size() < static_cast<std::size_t>(d.N_COLUMNS) ||
      g.CELL_CENTRE_Y.size() < static_cast<std::size_t>(d.N_ROWS)) {
    throw std::logic_error("observations evaluated before the grid arrays were allocated");
  }
  return g;
}

// The sink/source flows of the current flow step as the sink/source package holds them.
// Without that package no point or areal flow reaches the run, so the areal terms are
// used only when their arrays exist and the point table is empty.
Tob5SinkSources sinks_of(TransportRun& run) {
  // Unlike grid_of, short or absent arrays are no error here: they lower the point count or switch
  // an areal term off.
  const SinkSourceSettings& ssm = run.ssm;
  const Dimensions& d = run.dims;
  const auto positions = static_cast<std::size_t>(d.N_COLUMNS) * static_cast<std::size_t>(d.N_ROWS);
  // At least 1, because it is used as a divisor below.
  const auto ncomp = static_cast<std::size_t>(std::max(d.N_COMPONENTS, 1));
  Tob5SinkSources s;
  s.SINK_SOURCE_TABLE = run.x(ssm.SINK_SOURCE_TABLE);
  s.SINK_SOURCE_CONC = run.x(ssm.SINK_SOURCE_CONC);
  // Counts the entries that both arrays can back in full. With 3 components, a table of 12 entries
  // and 30 concentrations give min(12, 10) = 10.
  const std::size_t entries =
      std::min(s.SINK_SOURCE_TABLE.size() / kSinkSourceFields, s.SINK_SOURCE_CONC.size() / ncomp);
  // Limited by the current count, the declared maximum and the storage, and never negative. A
  // count of 15 with MXSS 12 and 10 stored entries gives 10.
  s.POINT_COUNT = std::clamp<std::int32_t>(std::min(ssm.POINT_COUNT, ssm.MXSS), 0,
                                           static_cast<std::int32_t>(entries));
  s.RECHARGE_LAYER = run.ix(ssm.RECHARGE_LAYER);
  s.RECHARGE_FLUX = run.x(ssm.RECHARGE_FLUX);
  s.RECHARGE_CONC = run.x(ssm.RECHARGE_CONC);
  s.ET_LAYER = run.ix(ssm.ET_LAYER);
  s.ET_FLUX = run.x(ssm.ET_FLUX);
  s.ET_CONC = run.x(ssm.ET_CONC);
  // The flow link's flag alone is not enough. Layer and flux need a value for each column and row
  // position, and concentration needs one per position and component.
  s.RECHARGE = run.link.flag(kFlowRecharge) && s.RECHARGE_LAYER.size() >= positions &&
               s.RECHARGE_FLUX.size() >= positions && s.RECHARGE_CONC.size() >= positions * ncomp;
  // Either evapotranspiration flag turns the term on, and both share the same three arrays.
  s.EVAPOTRANSPIRATION =
      (run.link.flag(kFlowEvapotranspiration) || run.link.flag(kFlowSegmentedEt)) &&
      s.ET_LAYER.size() >= positions && s.ET_FLUX.size() >= positions &&
      s.ET_CONC.size() >= positions * ncomp;
  return s;
}

// Has to run before the other stages: it sets the starts and lengths from which arrays_of cuts
// their slices.
void stage_allocate(TransportRun& run) {
  Tob5State& s = state_of(run);
  const Dimensions& d = run.dims;
  TOB5_ALLOCATE(run.units, run.console, run.PACKAGE_UNITS[kSlotTOB], run.listing_unit(),
                run.work.NEXT_X, run.work.NEXT_IX, d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, s.settings,
                s.starts);
  // Must follow TOB5_ALLOCATE, since the lengths depend on the maxima held in the settings passed
  // to that call.
  s.lengths = tob5_lengths(d.N_LAYERS, s.settings.MAX_CONC_OBS, s.settings.MAX_FLUX_OBS,
                           s.settings.MAX_FLUX_CELLS);
  publish(run, s.settings);
}

void stage_read(TransportRun& run) {
  Tob5State& s = state_of(run);
  const Dimensions& d = run.dims;
  // Taken before any input is read, so missing storage stops the stage with the package's input
  // untouched.
  const Tob5Arrays arrays = arrays_of(run, s);
  // The observation outputs count as the run's outputs even when the read stops later.
  auto name_outputs = [&] {
    // The lambda captures by reference and therefore sees the unit numbers as the read left them.
    // Units that are not positive or not open are skipped, which matters when the read stops
    // partway.
    for (const int unit :
         {s.settings.CONC_OBS_UNIT, s.settings.FLUX_OBS_UNIT, s.settings.SAVE_OBS_UNIT})
      if (unit > 0 && run.units.is_open(unit)) run.output_named(unit);
  };
  try {
    TOB5_READ(run.units, run.console, run.PACKAGE_UNITS[kSlotTOB], run.listing_unit(), d.N_COLUMNS,
              d.N_ROWS, d.N_LAYERS, d.N_COMPONENTS, s.settings, arrays);
  } catch (...) {
    name_outputs();
    // Rethrows the original exception unchanged; the final publish is then skipped.
    throw;
  }
  name_outputs();
  publish(run, s.settings);
}

void stage_conc_observations(TransportRun& run) {
  Tob5State& s = state_of(run);
  const Tob5Arrays arrays = arrays_of(run, s);
  // Step and grid are gathered anew at each call, so the kernel gets the current time and
  // concentrations.
  TOB5_CONC_OBSERVATIONS(run.units, run.screen, s.settings, step_of(run.state), grid_of(run),
                         arrays);
}

void stage_flux_observations(TransportRun& run) {
  Tob5State& s = state_of(run);
  const Tob5Arrays arrays = arrays_of(run, s);
  // Takes the same inputs as the concentration stage plus the sink and source flows, which
  // sinks_of limits to what the arrays can hold.
  TOB5_FLUX_OBSERVATIONS(run.units, run.screen, s.settings, step_of(run.state), grid_of(run),
                         sinks_of(run), arrays);
}

}  // namespace

// Only stores the function pointers. No stage runs here, and the driver reaches the functions
// above through this table.
void register_tob5(PackageStages& stages) {
  stages.TOB5_ALLOCATE = stage_allocate;
  stages.TOB5_READ = stage_read;
  stages.TOB5_CONC_OBSERVATIONS = stage_conc_observations;
  stages.TOB5_FLUX_OBSERVATIONS = stage_flux_observations;
}

}  // namespace quorax
