// ADV5 stages of a transport step: the explicit step of a mobile component, the implicit
// finite-difference terms and their budget; they hand the kernels their slices of X and IX.
#include <cstddef>
#include <span>
#include <string>

#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/adv5/adv5.h"
#include "transport/packages/adv5/adv5_particles.h"
#include "transport/packages/adv5/adv5_tvd.h"
#include "transport/packages/rct5/rct5_stages.h"

namespace quorax {

namespace {

Adv5Grid grid_of(TransportRun& run, int icomp) {
  const Dimensions& d = run.dims;
  const BtnArrays& b = run.btn;
  Adv5Grid g;
  g.N_COLUMNS = d.N_COLUMNS;
  g.N_ROWS = d.N_ROWS;
  g.N_LAYERS = d.N_LAYERS;
  g.CELL_BOUNDARY = run.ix_component(b.CELL_BOUNDARY, icomp);
  g.DELR = run.x(b.DELR);
  g.DELC = run.x(b.DELC);
  g.SAT_THICKNESS = run.x(b.SAT_THICKNESS);
  g.FLUX_X = run.x(b.FLUX_X);
  g.FLUX_Y = run.x(b.FLUX_Y);
  g.FLUX_Z = run.x(b.FLUX_Z);
  return g;
}

}  // namespace

void ADV5_SOLVE(TransportRun& run) {
  const int icomp = run.state.ICOMP;
  const double dt = run.state.TRANSPORT_STEP_LENGTH;
  const AdvectionSettings& a = run.adv;
  const BtnArrays& b = run.btn;
  const Adv5Grid g = grid_of(run, icomp);
  const std::span<const double> conc_old = run.x_component(b.CONC_OLD, icomp);
  const std::span<double> conc = run.x_component(b.CONC, icomp);
  const std::span<double> advected = run.x_component(b.CONC_ADVECTED, icomp);
  const std::span<double> weighted = run.x_component(b.CONC_WEIGHTED, icomp);
  const std::span<const double> porosity = run.x(b.POROSITY);
  const std::span<const double> retardation = run.x_component(b.RETARDATION, icomp);
  const std::span<double> budget = run.budget_step(icomp);

  if (a.MIXELM == -1) {
    // The layer face values go into CONC_ADVECTED, overwritten below.
    ADV5_SOLVE_TVD(g.N_COLUMNS, g.N_ROWS, g.N_LAYERS, g.CELL_BOUNDARY, g.DELR, g.DELC,
                   g.SAT_THICKNESS, porosity, conc_old, advected, run.x(b.CELL_WORK), g.FLUX_X,
                   g.FLUX_Y, g.FLUX_Z, retardation, dt, conc, budget,
                   adv5_tvd_cells(run, adv5_tvd_scratch_size(g.N_COLUMNS, g.N_ROWS, g.N_LAYERS)));
    if (run.active(kSlotRCT)) rct5_conserve_explicit_step(run);
  } else if (a.MIXELM == 0) {
    adv5_explicit_upstream(g, porosity, retardation, conc_old, dt, conc, budget);
  } else {
    ADV5_SOLVE_PARTICLES(run);
    adv5_constant_cells_after_particles(g, conc_old, dt, conc, budget);
    const int stype = run.rct.SORPTION_TYPE;
    if (run.active(kSlotRCT) && (stype == 2 || stype == 3)) {
      // Where the particles moved nothing, the mass fixer needs the constant cells'
      // inflow; the particles are done with the work array.
      const std::size_t nodes = g.CELL_BOUNDARY.size();
      std::size_t n = 0;
      while (n < nodes && (g.CELL_BOUNDARY[n] <= 0 || conc[n] == conc_old[n])) ++n;
      std::span<double> inflow;
      if (n == nodes) {
        inflow = run.x(b.CELL_WORK).first(nodes);
        adv5_inflow_from_constant_cells(g, conc_old, dt, inflow);
      }
      rct5_keep_particle_step_mass(run, inflow);
    }
  }

  // The storage term takes the advected concentration; the weighted one is read by no
  // stage and is formed only so that the array holds what its name says.
  const double wd = a.ADVECTION_OPTIONS.WD;
  const std::size_t nodes = g.CELL_BOUNDARY.size();
  for (std::size_t n = 0; n < nodes; ++n) {
    if (g.CELL_BOUNDARY[n] == 0) continue;
    advected[n] = conc[n];
    weighted[n] = wd * conc[n] + (1.0 - wd) * conc_old[n];
  }
}

void ADV5_FORMULATE(TransportRun& run) {
  adv5_formulate(grid_of(run, run.state.ICOMP), run.adv.FD_WEIGHTING, run.state.REBUILD_MATRIX,
                 run.x(run.gcg.IMPLICIT_MATRIX));
}

void ADV5_BUDGET(TransportRun& run) {
  const int icomp = run.state.ICOMP;
  adv5_budget(grid_of(run, icomp), run.adv.FD_WEIGHTING, run.x_component(run.btn.CONC, icomp),
              run.state.TRANSPORT_STEP_LENGTH, run.budget_step(icomp));
}

void register_adv5(PackageStages& stages) {
  stages.ADV5_ALLOCATE = ADV5_ALLOCATE;
  stages.ADV5_READ_OPTIONS = ADV5_READ_OPTIONS;
  stages.ADV5_SOLVE = ADV5_SOLVE;
  stages.ADV5_FORMULATE = ADV5_FORMULATE;
  stages.ADV5_BUDGET = ADV5_BUDGET;
}

}  // namespace quorax
