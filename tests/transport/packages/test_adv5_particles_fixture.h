// A transport run set up for the particle methods: BTN arrays and the advection package's
// particle arrays reserved through the allocation stage, then filled with a block grid of
// uniform cells. Tests set fluxes, concentrations and options and call the kernels.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/adv5/adv5.h"
#include "transport/packages/adv5/adv5_particles.h"

namespace adv5_test {

struct ParticleRun {
  korva::testing::TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  quorax::TransportRun run{keyboard, screen};
  int nc, nr, nl;

  // Cells of width dx by dy, layers dz thick (all saturated), porosity 0.25.
  ParticleRun(int columns, int rows, int layers, int mixelm, int mxpart, double dx = 1.0,
              double dy = 1.0, double dz = 1.0)
      : nc(columns), nr(rows), nl(layers) {
    run.units.open(quorax::kListingUnit, dir.file("p.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    run.dims.N_COLUMNS = nc;
    run.dims.N_ROWS = nr;
    run.dims.N_LAYERS = nl;
    run.dims.N_COMPONENTS = 1;
    run.dims.N_MOBILE = 1;
    run.dims.NODES = nc * nr * nl;
    quorax::BTN5_ALLOCATE(run);
    korva::testing::write_file(dir.file("p.adv"),
                               field(mixelm) + "       1.0" + field(mxpart) + field(1) + "\n");
    run.PACKAGE_UNITS[quorax::kSlotADV] = quorax::kAdvUnit;
    run.units.open(quorax::kAdvUnit, dir.file("p.adv"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
    quorax::adv5_read_first_record(run);
    run.allocate_work_arrays();
    run.MASS_BUDGET_STEP.assign(quorax::kBudgetEntries, 0.0);

    fill(run.btn.DELR, dx);
    fill(run.btn.DELC, dy);
    fill(run.btn.DZ, dz);
    fill(run.btn.SAT_THICKNESS, dz);
    fill(run.btn.POROSITY, 0.25);
    fill(run.btn.RETARDATION, 1.0);
    const auto ib = run.ix(run.btn.CELL_BOUNDARY);
    std::fill(ib.begin(), ib.end(), 1);
    const auto cx = run.x(run.btn.CELL_CENTRE_X), cy = run.x(run.btn.CELL_CENTRE_Y),
               cz = run.x(run.btn.CELL_CENTRE_Z);
    for (int j = 0; j < nc; ++j) cx[j] = dx * (j + 0.5);
    for (int i = 0; i < nr; ++i) cy[i] = dy * (i + 0.5);
    for (int k = 0; k < nl; ++k)
      for (int p = 0; p < nc * nr; ++p) cz[p + k * nc * nr] = dz * (k + 0.5);
    run.grid.GRID_LENGTH_X = dx * nc;
    run.grid.GRID_LENGTH_Y = dy * nr;
    run.grid.UNIFORM_DELR = run.grid.UNIFORM_DELC = run.grid.UNIFORM_LAYERS = quorax::kTrue;
    run.state.ICOMP = 1;
    run.state.TRANSPORT_STEP_LENGTH = 1.0;
    run.adv.ADVECTION_OPTIONS.RANDOM_SEED = -nc * nr * nl;
  }

  static std::string field(int v) {
    const std::string s = std::to_string(v);
    return std::string(10 - s.size(), ' ') + s;
  }
  std::size_t node(int j, int i, int k) const {
    return static_cast<std::size_t>(j + nc * (i + nr * k));
  }
  void fill(quorax::XSlice s, double v) {
    const auto a = run.x(s);
    std::fill(a.begin(), a.end(), v);
  }
  std::span<double> x(quorax::XSlice s) { return run.x(s); }
  std::span<std::int32_t> boundary() { return run.ix(run.btn.CELL_BOUNDARY); }
  // Sets the old, current and advected concentration (the state after a step).
  void set_conc(const std::vector<double>& c) {
    for (quorax::XSlice s : {run.btn.CONC_OLD, run.btn.CONC, run.btn.CONC_ADVECTED})
      std::copy(c.begin(), c.end(), run.x(s).begin());
  }
  std::vector<double> conc() {
    const auto c = run.x(run.btn.CONC);
    return {c.begin(), c.end()};
  }
  // One explicit step of the particle methods, then what the rest of the transport step
  // leaves for the next one: old and advected concentrations equal to the new.
  void step() {
    quorax::ADV5_SOLVE_PARTICLES(run);
    const auto c = run.x(run.btn.CONC);
    std::copy(c.begin(), c.end(), run.x(run.btn.CONC_OLD).begin());
    std::copy(c.begin(), c.end(), run.x(run.btn.CONC_ADVECTED).begin());
  }
  quorax::Adv5TrackGrid grid() { return quorax::adv5_track_grid(run, 1); }
  quorax::Adv5ParticleSet particles() {
    return quorax::adv5_particle_set(run, quorax::adv5_particle_arrays(run), 1);
  }
  std::string listing() {
    run.listing_unit().flush();
    return korva::testing::read_file(dir.file("p.lst"));
  }
  // Total dissolved mass of the grid.
  double mass() {
    const auto c = run.x(run.btn.CONC);
    const auto b = run.x(run.btn.SAT_THICKNESS), th = run.x(run.btn.POROSITY);
    const auto dr = run.x(run.btn.DELR), dc = run.x(run.btn.DELC);
    double m = 0.0;
    for (int k = 0; k < nl; ++k)
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nc; ++j) {
          const std::size_t n = node(j, i, k);
          m += c[n] * dr[j] * dc[i] * b[n] * th[n];
        }
    return m;
  }
};

}  // namespace adv5_test
