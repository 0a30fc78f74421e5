// The reaction package's stages as the driver calls them: each takes the run, hands the
// kernels their slices of the work arrays and brings the results back into the run.
#include "transport/packages/rct5/rct5_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/rct5/rct5.h"
#include "transport/packages/rct5/rct5_exchange.h"
#include "transport/packages/rct5/rct5_isotherm.h"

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
  // The particles carry concentrations, not fluxes, so the total mass of a nonlinear
  // isotherm cannot be recovered after them as it is after the TVD step.
  const int stype = run.rct.SORPTION_TYPE;
  if ((stype == 2 || stype == 3) && run.adv.MIXELM > 0) {
    run.listing(
        " WARNING: PARTICLE TRACKING DOES NOT KEEP THE MASS OF A NONLINEAR ISOTHERM "
        "EXACTLY; MIXELM -1 AND 0 DO");
  }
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

// The cells of component ICOMP with a nonlinear isotherm, for the passes below.
struct IsothermCells {
  int stype = 0;
  std::span<const std::int32_t> boundary;
  std::span<const double> porosity, rhob, k1, k2;
};

bool isotherm_cells(TransportRun& run, IsothermCells& cells) {
  const int stype = run.rct.SORPTION_TYPE;
  if (stype != 2 && stype != 3) return false;
  const int icomp = run.state.ICOMP;
  const auto nodes = static_cast<std::size_t>(run.dims.NODES);
  const Rct5Arrays a = rct5_arrays(run);
  cells.stype = stype;
  cells.boundary = run.ix_component(run.btn.CELL_BOUNDARY, icomp);
  cells.porosity = run.x(run.btn.POROSITY);
  cells.rhob = a.RHOB;
  cells.k1 = rct5::block(std::span<const double>(a.SORPTION_COEF_1), icomp, nodes);
  cells.k2 = rct5::block(std::span<const double>(a.SORPTION_COEF_2), icomp, nodes);
  return cells.boundary.size() >= nodes && cells.rhob.size() >= nodes && cells.k1.size() >= nodes &&
         cells.k2.size() >= nodes;
}

// A nonlinear isotherm's storage in the implicit system. The storage term of the basic
// transport is theta R (C - C_src) with the slope R of the isotherm at the latest iterate,
// which does not keep theta C + rhob S(C). With the chord of the isotherm between C_src
// and the iterate C_k in its place,
//   R_chord = 1 + rhob (S(C_k) - S(C_src)) / (theta (C_k - C_src)),
// the converged step stores exactly theta (C - C_src) + rhob (S(C) - S(C_src)), and the
// outer iteration on the chord stays a contraction where the slope is unbounded
// (Freundlich below an exponent of 1 at C = 0). The diagonal is rebuilt at every outer
// iteration of a nonlinear isotherm, so both sides change here.
void chord_storage(TransportRun& run) {
  IsothermCells cells;
  if (!isotherm_cells(run, cells) || (run.state.REBUILD_MATRIX & 1) == 0) return;
  const int icomp = run.state.ICOMP;
  const double dt = run.state.TRANSPORT_STEP_LENGTH;
  const auto conc = run.x_component(run.btn.CONC, icomp);
  const auto source = run.x_component(run.storage_source(icomp), icomp);
  const auto retardation = run.x_component(run.btn.RETARDATION, icomp);
  const auto delr = run.x(run.btn.DELR);
  const auto delc = run.x(run.btn.DELC);
  const auto thickness = run.x(run.btn.SAT_THICKNESS);
  const auto diag = run.x(run.gcg.IMPLICIT_MATRIX);
  const auto rhs = run.x(run.gcg.IMPLICIT_RHS);
  const int nc = run.dims.N_COLUMNS, nr = run.dims.N_ROWS, nl = run.dims.N_LAYERS;
  std::size_t n = 0;
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j, ++n) {
        const double dc = conc[n] - source[n];
        // A change lost in the rounding of the two values has its chord lost too (the
        // difference of the sorbed values cancels); there the slope is the chord.
        if (cells.boundary[n] <= 0 ||
            !(std::fabs(dc) > 1e-8 * std::max(std::fabs(conc[n]), std::fabs(source[n]))))
          continue;
        const double theta = cells.porosity[n];
        const double ds = rct5::sorbed_at(cells.stype, conc[n], cells.k1[n], cells.k2[n]) -
                          rct5::sorbed_at(cells.stype, source[n], cells.k1[n], cells.k2[n]);
        const double chord = 1.0 + cells.rhob[n] * ds / (theta * dc);
        if (!std::isfinite(chord)) continue;
        const double v =
            delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)] * thickness[n];
        // The storage term put -theta R V / dt on the diagonal, C_src times it on the right.
        const double change = theta * v / dt * (retardation[n] - chord);
        diag[n] += change;
        rhs[n] += change * source[n];
      }
}

void stage_formulate(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  const DriverState& st = run.state;
  const std::span<const double> start = run.x(run.storage_source(st.ICOMP));
  RCT5_FORMULATE(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_COMPONENTS, st.ICOMP,
                 run.ix(b.CELL_BOUNDARY), run.x(b.POROSITY), run.x(b.DELR), run.x(b.DELC),
                 run.x(b.SAT_THICKNESS), rct5_settings(run), rct5_arrays(run), run.x(b.SORBED_CONC),
                 run.x(run.gcg.IMPLICIT_MATRIX), run.x(run.gcg.IMPLICIT_RHS), d.NODES,
                 (st.REBUILD_MATRIX & 1) != 0, st.TRANSPORT_STEP_LENGTH, start,
                 run.x(b.RETARDATION));
  if (st.TRANSPORT_STEP_LENGTH > 0.0) chord_storage(run);
}

// The sorbed storage of a nonlinear isotherm over the step, rhob V (S(C) - S(C_old)):
// a rise is mass leaving into storage (out), a fall mass released (in).
void book_isotherm_storage(TransportRun& run) {
  IsothermCells cells;
  if (!isotherm_cells(run, cells) || !(run.state.TRANSPORT_STEP_LENGTH > 0.0)) return;
  const int icomp = run.state.ICOMP;
  const auto conc = run.x_component(run.btn.CONC, icomp);
  const auto conc_old = run.x_component(run.btn.CONC_OLD, icomp);
  const auto delr = run.x(run.btn.DELR);
  const auto delc = run.x(run.btn.DELC);
  const auto thickness = run.x(run.btn.SAT_THICKNESS);
  const auto budget = run.budget_step(icomp);
  const std::size_t half = budget.size() / 2;
  double& in = budget[kRctTermSorbedStorage - 1];
  double& out = budget[half + kRctTermSorbedStorage - 1];
  const int nc = run.dims.N_COLUMNS, nr = run.dims.N_ROWS, nl = run.dims.N_LAYERS;
  std::size_t n = 0;
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j, ++n) {
        if (cells.boundary[n] <= 0) continue;
        const double ds = rct5::sorbed_at(cells.stype, conc[n], cells.k1[n], cells.k2[n]) -
                          rct5::sorbed_at(cells.stype, conc_old[n], cells.k1[n], cells.k2[n]);
        const double m = -(cells.rhob[n] * ds * delr[static_cast<std::size_t>(j)] *
                           delc[static_cast<std::size_t>(i)] * thickness[n]);
        (m >= 0.0 ? in : out) += m;
      }
}

void stage_budget(TransportRun& run) {
  book_isotherm_storage(run);
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  DriverState& st = run.state;
  const std::span<const double> start = run.x(run.storage_source(st.ICOMP));
  RCT5_BUDGET(d.N_COLUMNS, d.N_ROWS, d.N_LAYERS, d.N_COMPONENTS, st.ICOMP, run.ix(b.CELL_BOUNDARY),
              run.x(b.POROSITY), run.x(b.DELR), run.x(b.DELC), run.x(b.SAT_THICKNESS),
              st.TRANSPORT_STEP_LENGTH, rct5_settings(run), rct5_arrays(run), run.x(b.SORBED_CONC),
              run.x(b.CONC), run.x(b.RETARDATION), st.MIN_RETARDATION, run.budget_step(st.ICOMP),
              start);
}

}  // namespace

void register_rct5(PackageStages& stages) {
  stages.RCT5_ALLOCATE = stage_allocate;
  stages.RCT5_READ_PREPARE = stage_read_prepare;
  stages.RCT5_UPDATE_NONLINEAR = stage_update_nonlinear;
  stages.RCT5_FORMULATE = stage_formulate;
  stages.RCT5_BUDGET = stage_budget;
}

void rct5_conserve_explicit_step(TransportRun& run) {
  IsothermCells cells;
  if (!isotherm_cells(run, cells)) return;
  const int icomp = run.state.ICOMP;
  const auto conc = run.x_component(run.btn.CONC, icomp);
  const auto conc_old = run.x_component(run.btn.CONC_OLD, icomp);
  const auto retardation = run.x_component(run.btn.RETARDATION, icomp);
  for (std::size_t n = 0; n < conc.size(); ++n) {
    if (cells.boundary[n] <= 0) continue;
    const double theta = cells.porosity[n], rhob = cells.rhob[n];
    const double k1 = cells.k1[n], k2 = cells.k2[n];
    // The step moved theta R (C - C_old) of total mass with the R it divided by.
    const double moved = theta * retardation[n] * (conc[n] - conc_old[n]);
    const double total =
        theta * conc_old[n] + rhob * rct5::sorbed_at(cells.stype, conc_old[n], k1, k2);
    conc[n] = rct5::conc_of_total_mass(cells.stype, total + moved, theta, rhob, k1, k2);
  }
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
