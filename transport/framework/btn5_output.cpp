// Per-component results of a transport step: observation and mass-summary lines when
// due, and at output times the concentration records and the listing section.
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/fortran_format.h"
#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_array_print.h"

namespace quorax {

// Writes one layer record per layer of the component's grid (btn5_output_ucn.cpp).
void write_ucn_layers(TransportRun& run, korva::Unit& unit, std::span<const double> grid);

namespace {

// General form with a leading digit.
std::string g1p(double v, int w, int d) {
  // The final 1 asks for that digit before the decimal point. The text is w characters wide, and
  // the column arithmetic of the line writers below depends on that width.
  return korva::fmt_g(v, w, d, 1);
}

// An interval below 1 counts as 1, which also keeps the modulus from dividing by zero. Counting
// starts at step 1: with an interval of 5, steps 1, 6 and 11 are due. An output time makes a step
// due whatever the interval says.
bool due(int transport_step, int interval, std::int32_t output_flag) {
  if (interval < 1) interval = 1;
  return (transport_step - 1) % interval == 0 || output_flag != kFalse;
}

// Writes step, time and one concentration per point for the current component, in the order of
// OBS_POINTS. write_obs_header lists the locations in that same order, so the two have to change
// together.
void observation_line(TransportRun& run, std::span<const double> conc) {
  const DriverState& st = run.state;
  const std::size_t nc = static_cast<std::size_t>(run.dims.N_COLUMNS);
  const std::size_t layer = nc * static_cast<std::size_t>(run.dims.N_ROWS);
  korva::Unit& unit = run.units.get(kObsUnitBase + st.ICOMP);
  std::string line =
      " " + korva::fmt_i(st.TRANSPORT_STEP, 5) + " " + g1p(st.TRANSPORT_TIME, 13, 5) + " ";
  for (std::size_t p = 0; p < st.OBS_POINTS.size(); ++p) {
    // A 17th value starts a continuation line with 21 blanks, the width of the step and time
    // prefix (1 + 5 + 1 + 13 + 1), so values stay in their columns. The flush comes before a value
    // is added, so 16 points give one line and no empty second one.
    if (p > 0 && p % 16 == 0) {
      unit.write_record(line);
      line.assign(21, ' ');
    }
    const auto& point = st.OBS_POINTS[p];  // layer, row, column, checked when read
    // Columns run fastest, then rows, then layers, and the stored indices count from 1. With 10
    // columns and 5 rows, the point (2, 3, 4) gives 1 * 50 + 2 * 10 + 3 = 73.
    const std::size_t n = static_cast<std::size_t>(point[0] - 1) * layer +
                          static_cast<std::size_t>(point[1] - 1) * nc +
                          static_cast<std::size_t>(point[2] - 1);
    line += g1p(conc[n], 13, 5) + " ";
  }
  unit.write_record(line);
}

void mass_summary_line(TransportRun& run) {
  const int c = run.state.ICOMP;
  const auto ci = static_cast<std::size_t>(c - 1);
  const auto total = run.budget_total(c);
  const auto totals = run.mass_totals(c);
  double sources = 0.0, sinks = 0.0;
  // The second half of the budget starts kBudgetTerms after the first. Term 118, at index 117, is
  // left out of both sums because fluid_storage takes it below.
  for (int t = 1; t <= 117; ++t) {
    sources += total[static_cast<std::size_t>(t - 1)];
    sinks += total[static_cast<std::size_t>(kBudgetTerms + t - 1)];
  }
  double flow_changes = 0.0, stock = 0.0;
  // Entries 4 to 7 add up to the mass in the aquifer, and entries 8 to 11 are taken off the two
  // halves of term 118.
  for (std::size_t r = 0; r < 4; ++r) {
    stock += totals[4 + r];
    flow_changes += totals[8 + r];
  }
  const double fluid_storage =
      total[117] + total[static_cast<std::size_t>(kBudgetTerms + 117)] - flow_changes;
  const BudgetResults& b = run.budget;
  // The order has to match the titles from write_mas_header, which end with net mass from fluid
  // storage and mass in aquifer.
  const double values[7] = {run.state.TRANSPORT_TIME,
                            b.TOTAL_MASS_IN[ci],
                            b.TOTAL_MASS_OUT[ci],
                            sources,
                            sinks,
                            fluid_storage,
                            stock};
  std::string line = " ";
  for (double v : values) line += g1p(v, 13, 5) + " ";
  line += "    " + g1p(b.DISCREPANCY[ci], 10, 3) + "     " + g1p(b.DISCREPANCY_ALT[ci], 10, 3);
  run.units.get(kMasUnitBase + c).write_record(line);
}

// Does not look at the output-time flag itself; BTN5_WRITE_OUTPUT returns before this call on
// other steps.
void listing_section(TransportRun& run) {
  const Dimensions& d = run.dims;
  const DriverState& st = run.state;
  const OutputControl& oc = run.output;
  const int c = st.ICOMP;
  const int nc = d.N_COLUMNS, nr = d.N_ROWS, nl = d.N_LAYERS;
  const std::size_t layer = static_cast<std::size_t>(nc) * static_cast<std::size_t>(nr);
  auto L = [&run](const std::string& line) { run.listing(line); };

  L("");
  L("");
  L("");
  L(" " + std::string(55, '>') + "FOR COMPONENT NO." + korva::fmt_i(c, 3, 2) +
    std::string(55, '<'));
  L("");
  L("");
  L(std::string(44, ' ') + std::string(43, '-'));
  L(std::string(54, ' ') + "TRANSPORT STEP NO." + korva::fmt_i(st.TRANSPORT_STEP, 5));
  L(std::string(44, ' ') + std::string(43, '-'));
  L("");
  L(" TOTAL ELAPSED TIME SINCE BEGINNING OF SIMULATION =" + korva::fmt_g(st.TRANSPORT_TIME, 15, 7) +
    d.TIME_UNIT);
  L(" " + std::string(69, '.'));

  auto print_layers = [&](std::span<const double> grid, const char* label, int code) {
    for (int k = 1; k <= nl; ++k) {
      UTL_PRINT_REAL_ARRAY(run.units, grid.subspan(static_cast<std::size_t>(k - 1) * layer, layer),
                           label, st.TRANSPORT_STEP, st.FLOW_STEP, st.PERIOD, nc, nr, k, code,
                           run.LISTING_UNIT);
    }
  };
  if (oc.CONC_PRINT_CODE != 0) {
    print_layers(run.x_component(run.btn.CONC, c), "CONCENTRATIONS  ", oc.CONC_PRINT_CODE);
  }
  const int stype = run.rct.SORPTION_TYPE;
  // For other sorption types the factor is not printed, even with a nonzero print code.
  if (run.active(kSlotRCT) && (stype == 2 || stype == 3) && oc.RETARDATION_PRINT_CODE != 0) {
    print_layers(run.x_component(run.btn.RETARDATION, c), "RETARD. FACTOR  ",
                 oc.RETARDATION_PRINT_CODE);
  }
  if (run.active(kSlotADV) && run.adv.MIXELM > 0) {
    const auto ci = static_cast<std::size_t>(c - 1);
    L("");
    L(" TOTAL PARTICLES USED IN THE CURRENT STEP =" + korva::fmt_i(run.adv.PARTICLE_COUNT[ci], 10));
    L(" PARTICLES ADDED AT BEGINNING OF THE STEP =" +
      korva::fmt_i(run.adv.PARTICLES_ADDED[ci], 10));
    L(" PARTICLES REMOVED AT END OF LAST STEP    =" +
      korva::fmt_i(run.adv.PARTICLES_REMOVED[ci], 10));
    // Only mobile components carry particles: an immobile one has no counts to print.
    const auto counts = run.ix_component(run.adv.CELL_PARTICLE_COUNT, c);
    if (oc.PARTICLE_PRINT_CODE != 0 && !counts.empty()) {
      for (int k = 1; k <= nl; ++k) {
        UTL_PRINT_INT_ARRAY(run.units,
                            counts.subspan(static_cast<std::size_t>(k - 1) * layer, layer),
                            "PARTICLE NUMBER ", st.TRANSPORT_STEP, st.FLOW_STEP, st.PERIOD, nc, nr,
                            k, oc.PARTICLE_PRINT_CODE, run.LISTING_UNIT);
      }
    }
  }
  BTN5_PRINT_BUDGET(run);
}

}  // namespace

// Works on the component in state.ICOMP, so that has to be set before the call. The units looked
// up here are the ones BTN5_READ_PREPARE opened under the same switches.
void BTN5_WRITE_OUTPUT(TransportRun& run) {
  const DriverState& st = run.state;
  const OutputControl& oc = run.output;
  const int c = st.ICOMP;
  const auto conc = run.x_component(run.btn.CONC, c);

  if (st.N_OBS_POINTS > 0 && due(st.TRANSPORT_STEP, st.OBS_INTERVAL, st.OUTPUT_TIME_FLAG)) {
    observation_line(run, conc);
  }
  if (oc.SAVE_MASS_SUMMARY != kFalse &&
      due(st.TRANSPORT_STEP, oc.MASS_SUMMARY_INTERVAL, st.OUTPUT_TIME_FLAG)) {
    mass_summary_line(run);
  }
  // The two interval-driven lines have to stay above this return, or steps between output times
  // would lose them.
  if (st.OUTPUT_TIME_FLAG == kFalse) return;

  if (oc.SAVE_UCN != kFalse) {
    write_ucn_layers(run, run.units.get(kUcnUnitBase + c), conc);
    if (run.rct.SORPTION_TYPE > 0) {
      write_ucn_layers(run, run.units.get(kSorbedUcnUnitBase + c),
                       run.x_component(run.btn.SORBED_CONC, c));
    }
  }
  listing_section(run);
}

}  // namespace quorax
