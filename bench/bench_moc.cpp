// Forward particle tracking (MOC) on a 100 x 100 x 10 grid with diagonal flow and a
// smooth plume, eight particles per cell: generation plus move of one step per
// iteration, first-order and Runge-Kutta tracking; reported as particles moved per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "transport/framework/transport_run.h"
#include "transport/packages/adv5/adv5_particles.h"

namespace {

void BM_Adv5MocStep(benchmark::State& state) {
  const int NC = 100, NR = 100, NL = 10, PER_CELL = 8;
  const std::size_t cells = static_cast<std::size_t>(NC) * NR * NL;
  // Room for twice the starting particles: 100000 cells * 2 * 8 = 1600000. This equals
  // PARTICLES_MAX (16) in every cell at once, so the two must change together.
  const int mxpart = static_cast<int>(cells) * 2 * PER_CELL;
  std::vector<std::int32_t> ib(cells, 1), count(cells, 0), column(mxpart), row(mxpart),
      layer(mxpart);
  std::vector<double> delr(NC, 10.0), delc(NR, 10.0), dz(cells, 2.0), b(cells, 2.0),
      theta(cells, 0.3), retard(cells, 1.0), xc(NC), yc(NR), zc(cells), qx(cells, 0.1),
      qy(cells, 0.05), qz(cells, 0.002), conc_old(cells), conc_adv(cells), conc(cells),
      volume(cells), dccell(cells, 0.0), px(mxpart), py(mxpart), pz(mxpart), pc(2 * mxpart);
  // Centres lie half a cell in from the faces: 5, 15, ... 995.
  for (int j = 0; j < NC; ++j) xc[j] = 10.0 * (j + 0.5);
  for (int i = 0; i < NR; ++i) yc[i] = 10.0 * (i + 0.5);
  for (int k = 0; k < NL; ++k)
    for (int i = 0; i < NR; ++i)
      for (int j = 0; j < NC; ++j) {
        // Columns run fastest, then rows, then layers: j = 1, i = 2, k = 3 gives 1 + 100 * (2 +
        // 100 * 3) = 30201.
        const std::size_t n =
            j + static_cast<std::size_t>(NC) * (i + static_cast<std::size_t>(NR) * k);
        zc[n] = 2.0 * (k + 0.5);
        // The plume peaks at 1 in column 30, row 40, layer 5. Twenty columns away r2 is 400 and
        // the concentration exp(-2), about 0.135.
        const double r2 =
            (j - 30.0) * (j - 30.0) + (i - 40.0) * (i - 40.0) + 4.0 * (k - 5.0) * (k - 5.0);
        conc_old[n] = std::exp(-r2 / 200.0);
        // All fluxes point towards higher indices; zeroing the last entry along each axis keeps
        // flow from leaving the grid there.
        if (j == NC - 1) qx[n] = 0.0;
        if (i == NR - 1) qy[n] = 0.0;
        if (k == NL - 1) qz[n] = 0.0;
      }
  conc_adv = conc_old;

  quorax::Adv5TrackGrid g;
  g.N_COLUMNS = NC;
  g.N_ROWS = NR;
  g.N_LAYERS = NL;
  g.CELL_BOUNDARY = ib;
  g.DELR = delr;
  g.DELC = delc;
  g.DZ = dz;
  g.SAT_THICKNESS = b;
  g.POROSITY = theta;
  g.RETARDATION = retard;
  g.CELL_CENTRE_X = xc;
  g.CELL_CENTRE_Y = yc;
  g.CELL_CENTRE_Z = zc;
  g.FLUX_X = qx;
  g.FLUX_Y = qy;
  g.FLUX_Z = qz;
  g.GRID_LENGTH_X = 10.0 * NC;
  g.GRID_LENGTH_Y = 10.0 * NR;
  g.UNIFORM_DELR = g.UNIFORM_DELC = g.UNIFORM_LAYERS = true;

  quorax::Adv5ParticleSet s;
  s.MXPART = mxpart;
  s.CELL_COUNT = count;
  s.COLUMN = column;
  s.ROW = row;
  s.LAYER = layer;
  s.X = px;
  s.Y = py;
  s.Z = pz;
  s.CONC = pc;

  quorax::AdvectionOptions o;
  o.INITIAL_PLANES = 2;
  o.PARTICLES_LOW = o.PARTICLES_HIGH = PER_CELL;
  o.PARTICLES_MIN = 2;
  o.PARTICLES_MAX = 2 * PER_CELL;
  // The seed is fixed by the grid size, so repeated runs start from the same seed.
  o.RANDOM_SEED = -static_cast<std::int32_t>(cells);
  const int method = static_cast<int>(state.range(0));
  // Courant numbers of the three axes add up to about 0.5.
  const double dt = 0.5 * 0.3 / (0.1 / 10.0 + 0.05 / 10.0 + 0.002 / 2.0);
  // Takes the messages of the generation, which would otherwise mix with the benchmark's report.
  std::ostringstream screen;

  double moved = 0.0;
  for (auto _ : state) {
    quorax::ADV5_GENERATE_PARTICLES(g, s, 1, o, conc_old, conc_adv, dccell, screen);
    // Read between generation and move, so it is the number of particles this move has to track.
    moved += s.PARTICLE_COUNT;
    quorax::ADV5_MOVE_PARTICLES(g, s, method, conc_old, dt, conc, volume);
    // The result becomes the start of the next iteration, so the plume travels on instead of being
    // reset. Both copies fall within the measured time.
    conc_old = conc;
    conc_adv = conc;
    benchmark::DoNotOptimize(conc.data());
    benchmark::ClobberMemory();
  }
  // The rate counter divides the sum over all iterations by the elapsed time.
  state.counters["particles_moved_per_second"] =
      benchmark::Counter(moved, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Adv5MocStep)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
