// The reaction package's stages as the driver calls them: each takes the run, hands the
// kernels their slices of the work arrays and brings the results back into the run.
#include "transport/packages/rct5/rct5_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/rct5/rct5.h"
#include "transport/packages/rct5/rct5_exchange.h"
#include "transport/packages/rct5/rct5_isotherm.h"
#include "transport/packages/ssm5/ssm5.h"

namespace quorax {

namespace {

// Where the eight arrays lie in X; the settings live in run.rct, which others read.
// The particle step of one component as the mass fixer needs it at every outer iteration.
struct ParticleStepMass {
  bool ready = false;
  int icomp = 0;
  double base = 0.0;      // start mass of the active cells plus the constant cells' exchange
  double advected = 0.0;  // mass the particles left in them
  std::vector<double> conc, total, volume;  // per cell: advected C, its total mass, volume
  std::vector<std::size_t> moved;         // cells whose total mass the step changed, or that carry
  std::vector<double> weight;             // their |change| V
  std::vector<std::size_t> carried;       // cells with sink/source water left to advection
  std::vector<double> carried_rate;       // its rate times the volume
  std::vector<std::size_t> carried_slot;  // their place in `moved`
  std::vector<double> carried_share;      // the part of the correction each cell takes
  std::vector<double> carried_seen;       // their concentrations when last fixed
  bool fixed = false;                     // and the field they gave is in fixed_into
  const double* fixed_into = nullptr;
  std::vector<double> rate, delta, work;
};

struct Rct5State : PackageState {
  Rct5Starts starts;
  Rct5Lengths lengths;
  ParticleStepMass particle;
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
  // The particles carry concentrations, not fluxes: after each particle step the mass of a
  // nonlinear isotherm is put back to what the step's budget books.
  const int stype = run.rct.SORPTION_TYPE;
  if ((stype == 2 || stype == 3) && run.adv.MIXELM > 0) {
    run.listing(
        " PARTICLE TRACKING WITH A NONLINEAR ISOTHERM: EACH STEP'S ADVECTED MASS IS "
        "RESTORED; EXACT WHEN THE OUTER ITERATIONS CONVERGE");
  }
}

void refresh_particle_step_mass(TransportRun& run);

void stage_update_nonlinear(TransportRun& run) {
  refresh_particle_step_mass(run);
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

// The advected field whose active cells hold p.base plus the carried sink/source water at
// the concentrations `latest`, into `out`. The sinks and sources take the latest iterate,
// as their budget does, so the mass is exact once the outer iterations have converged.
void fix_particle_step_mass(TransportRun& run, const IsothermCells& cells, ParticleStepMass& p,
                            std::span<const double> latest, std::span<double> out) {
  const double dt = run.state.TRANSPORT_STEP_LENGTH;
  // The same carried concentrations give the same field, which `out` holds already.
  if (p.fixed && out.data() == p.fixed_into) {
    bool same = true;
    for (std::size_t c = 0; c < p.carried.size() && same; ++c)
      same = latest[p.carried[c]] == p.carried_seen[c];
    if (same) return;
  }
  p.fixed = true;
  p.fixed_into = out.data();
  for (std::size_t c = 0; c < p.carried.size(); ++c) p.carried_seen[c] = latest[p.carried[c]];
  double target = p.base;
  for (std::size_t c = 0; c < p.carried.size(); ++c)
    target += dt * p.carried_rate[c] * latest[p.carried[c]];
  double left = target - p.advected;
  const std::size_t nodes = p.conc.size();
  for (std::size_t n = 0; n < nodes; ++n)
    if (cells.boundary[n] > 0) out[n] = p.conc[n];

  // The share of a cell is the total mass the particles moved there; where they moved
  // nothing, the carried water's solute. A carried cell's own share is kept for the
  // implicit terms, which take it at the new concentration (see particle_step_newton).
  const std::vector<std::size_t>& cell = p.moved;
  p.work.assign(p.weight.begin(), p.weight.end());
  double sum = 0.0;
  for (double w : p.work) sum += w;
  if (!(sum > 0.0))
    for (std::size_t c = 0; c < p.carried.size(); ++c) {
      const double w = std::fabs(dt * p.carried_rate[c] * latest[p.carried[c]]);
      p.work[p.carried_slot[c]] += w;
      sum += w;
    }
  for (std::size_t c = 0; c < p.carried.size(); ++c)
    p.carried_share[c] = sum > 0.0 ? p.work[p.carried_slot[c]] / sum : 0.0;
  if (left == 0.0) return;
  for (const std::size_t n : cell) p.delta[n] = 0.0;
  // A removal stops at an empty cell; what it could not take goes to the others.
  for (int pass = 0; pass < 64 && left != 0.0; ++pass) {
    double sum = 0.0;
    for (double w : p.work) sum += w;
    if (!(sum > 0.0)) break;
    const double share = left / sum;
    left = 0.0;
    for (std::size_t c = 0; c < cell.size(); ++c) {
      if (p.work[c] == 0.0) continue;
      const std::size_t n = cell[c];
      double& d = p.delta[n];
      const double floor = -std::max(p.total[n] * p.volume[n], 0.0);
      d += share * p.work[c];
      if (d < floor) {
        left += d - floor;
        d = floor;
        p.work[c] = 0.0;
      }
    }
  }
  for (const std::size_t n : cell) {
    if (p.delta[n] == 0.0) continue;
    const double m = p.total[n] + p.delta[n] / p.volume[n];
    out[n] = rct5::conc_of_total_mass(cells.stype, m, cells.porosity[n], cells.rhob[n], cells.k1[n],
                                      cells.k2[n]);
  }
}

void refresh_particle_step_mass(TransportRun& run) {
  ParticleStepMass& p = state_of(run).particle;
  IsothermCells cells;
  if (!p.ready || p.icomp != run.state.ICOMP || run.adv.MIXELM <= 0 || !isotherm_cells(run, cells))
    return;
  const int icomp = run.state.ICOMP;
  fix_particle_step_mass(run, cells, p, run.x_component(run.btn.CONC, icomp),
                         run.x_component(run.btn.CONC_ADVECTED, icomp));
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
        // Nothing sorbs below zero, so from a negative source to a positive iterate the
        // chord runs from zero: one taken from the source would spread the isotherm's
        // rise over the flat part, and the outer iterations would swing between the two
        // sides (the iterate's chord falls to 1 as it nears zero from above).
        const bool from_zero = source[n] < 0.0 && conc[n] > 0.0;
        const double anchor = from_zero ? 0.0 : source[n];
        const double dc = conc[n] - anchor;
        // A change lost in the rounding of the two values has its chord lost too (the
        // difference of the sorbed values cancels); there the slope is the chord.
        if (cells.boundary[n] <= 0 ||
            !(std::fabs(dc) > 1e-8 * std::max(std::fabs(conc[n]), std::fabs(anchor))))
          continue;
        const double theta = cells.porosity[n];
        const double ds = rct5::sorbed_at(cells.stype, conc[n], cells.k1[n], cells.k2[n]) -
                          rct5::sorbed_at(cells.stype, anchor, cells.k1[n], cells.k2[n]);
        const double chord = 1.0 + cells.rhob[n] * ds / (theta * dc);
        if (!std::isfinite(chord)) continue;
        const double v =
            delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)] * thickness[n];
        // The storage term put -theta R V / dt on the diagonal, C_src times it on the right.
        const double change = theta * v / dt * (retardation[n] - chord);
        diag[n] += change;
        rhs[n] += change * source[n];
        // From zero the sorbed part is rhob S'(C - 0), the dissolved part still
        // theta (C - C_src): the right side keeps the chord's share of C_src out.
        if (from_zero) rhs[n] += theta * v / dt * (chord - 1.0) * source[n];
      }
}

// A carried cell's storage source holds its share of its own water's solute at the latest
// iterate, share q V C_k. The same amount at the new concentration, share q V (C - C_k), in
// its own row makes the outer iterations converge at once where the cell takes the whole
// correction, and vanishes when they have converged.
void particle_step_newton(TransportRun& run) {
  ParticleStepMass& p = state_of(run).particle;
  if (!p.ready || p.icomp != run.state.ICOMP || run.adv.MIXELM <= 0 ||
      (run.state.REBUILD_MATRIX & 1) == 0)
    return;
  const auto conc = run.x_component(run.btn.CONC, run.state.ICOMP);
  const auto diag = run.x(run.gcg.IMPLICIT_MATRIX);
  const auto rhs = run.x(run.gcg.IMPLICIT_RHS);
  for (std::size_t c = 0; c < p.carried.size(); ++c) {
    const std::size_t n = p.carried[c];
    const double a = p.carried_share[c] * p.carried_rate[c];
    diag[n] += a;
    rhs[n] += a * conc[n];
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
  if (st.TRANSPORT_STEP_LENGTH > 0.0) {
    chord_storage(run);
    particle_step_newton(run);
  }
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

namespace quorax {

void rct5_keep_particle_step_mass(TransportRun& run, std::span<const double> inflow) {
  ParticleStepMass& p = state_of(run).particle;
  p.ready = false;
  IsothermCells cells;
  if (!isotherm_cells(run, cells)) return;
  const int icomp = run.state.ICOMP;
  const auto conc = run.x_component(run.btn.CONC, icomp);
  const auto conc_old = run.x_component(run.btn.CONC_OLD, icomp);
  const auto delr = run.x(run.btn.DELR);
  const auto delc = run.x(run.btn.DELC);
  const auto thickness = run.x(run.btn.SAT_THICKNESS);
  const std::size_t nodes = conc.size();
  p.conc.assign(conc.begin(), conc.end());
  p.total.resize(nodes);
  p.volume.resize(nodes);
  p.delta.resize(nodes);
  p.rate.resize(nodes);
  p.moved.clear();
  p.weight.clear();
  p.carried.clear();
  p.carried_rate.clear();
  p.carried_slot.clear();

  // The constant-concentration cells' exchange is booked under term 6 by now.
  const auto budget = run.budget_step(icomp);
  p.base = budget[6 - 1] + budget[kBudgetTerms + 6 - 1];
  p.advected = 0.0;
  const int nc = run.dims.N_COLUMNS, nr = run.dims.N_ROWS, nl = run.dims.N_LAYERS;
  std::size_t n = 0;
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j, ++n) {
        if (cells.boundary[n] <= 0) continue;
        const double theta = cells.porosity[n], rhob = cells.rhob[n];
        const double k1 = cells.k1[n], k2 = cells.k2[n];
        const double v =
            delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)] * thickness[n];
        const double before =
            theta * conc_old[n] + rhob * rct5::sorbed_at(cells.stype, conc_old[n], k1, k2);
        const double after =
            conc[n] == conc_old[n]
                ? before
                : theta * conc[n] + rhob * rct5::sorbed_at(cells.stype, conc[n], k1, k2);
        p.total[n] = after;
        p.volume[n] = v;
        p.base += before * v;
        p.advected += after * v;
        if (after != before && v > 0.0) {
          p.moved.push_back(n);
          p.weight.push_back(std::fabs(after - before) * v);
        }
      }
  if (p.moved.empty())
    for (std::size_t m = 0; m < nodes && m < inflow.size(); ++m)
      if (cells.boundary[m] > 0 && inflow[m] > 0.0 && p.volume[m] > 0.0) {
        p.moved.push_back(m);
        p.weight.push_back(inflow[m]);
      }
  if (run.active(kSlotSSM)) SSM5_CARRIED_WATER_RATES(run, p.rate);
  // The carried cells join the moved ones, both lists in grid order.
  std::size_t at = 0;
  const std::size_t moved = p.moved.size();
  for (std::size_t m = 0; m < nodes && run.active(kSlotSSM); ++m) {
    if (p.rate[m] == 0.0 || cells.boundary[m] <= 0 || !(p.volume[m] > 0.0)) continue;
    while (at < moved && p.moved[at] < m) ++at;
    p.carried.push_back(m);
    p.carried_rate.push_back(p.rate[m] * p.volume[m]);
    if (at < moved && p.moved[at] == m) {
      p.carried_slot.push_back(at);
    } else {
      p.carried_slot.push_back(p.moved.size());
      p.moved.push_back(m);
      p.weight.push_back(0.0);
    }
  }
  p.carried_share.assign(p.carried.size(), 0.0);
  p.carried_seen.assign(p.carried.size(), 0.0);
  p.fixed = false;
  p.ready = true;
  p.icomp = icomp;
  fix_particle_step_mass(run, cells, p, conc, conc);
}

}  // namespace quorax
