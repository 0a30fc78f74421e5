// The storage term and the set-up of the implicit system.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::TempDir;
using quorax::kFalse;
using quorax::kTrue;
using quorax::TransportRun;

// Differs from the 0.0 of a cleared entry and from the -1.0 diagonal of a unit cell, so a matrix
// entry still holding it was not written.
constexpr double kSentinel = 7.0;

// A run with the basic-transport arrays and room for a 19-point matrix.
struct SystemRun {
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};
  std::size_t nodes;

  // The grid sizes are set first because the reservations are sized from them. Both implicit
  // arrays are reserved before allocate_work_arrays, and no slice is filled until that call has
  // run.
  SystemRun(int nc, int nr, int nl, int ncomp, int cross) {
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    run.dims.N_COLUMNS = nc;
    run.dims.N_ROWS = nr;
    run.dims.N_LAYERS = nl;
    run.dims.N_COMPONENTS = ncomp;
    run.dims.N_MOBILE = ncomp;
    run.dims.NODES = nc * nr * nl;
    nodes = static_cast<std::size_t>(run.dims.NODES);
    quorax::BTN5_ALLOCATE(run);
    run.gcg.CROSS_TERMS = cross;
    // Room for 19 positions is reserved even when cross is 0, so a test can look behind the
    // seven-point part and see that it was left alone.
    run.gcg.IMPLICIT_MATRIX = run.reserve_x(19 * run.dims.NODES, "IMPLICIT_MATRIX");
    run.gcg.IMPLICIT_RHS = run.reserve_x(run.dims.NODES, "IMPLICIT_RHS");
    run.allocate_work_arrays();
    auto fill = [&](quorax::XSlice s, double v) {
      const auto a = run.x(s);
      std::fill(a.begin(), a.end(), v);
    };
    // With these factors and the step length at 1, the storage term of a cell is 1: its diagonal
    // becomes -1 and its right-hand side minus the concentration. A test then changes just the
    // values it is about.
    fill(run.btn.DELR, 1.0);
    fill(run.btn.DELC, 1.0);
    fill(run.btn.SAT_THICKNESS, 1.0);
    fill(run.btn.POROSITY, 1.0);
    fill(run.btn.RETARDATION, 1.0);
    fill(run.gcg.IMPLICIT_MATRIX, kSentinel);
    const auto ib = run.ix(run.btn.CELL_BOUNDARY);
    std::fill(ib.begin(), ib.end(), 1);
    run.state.ICOMP = 1;
    run.state.TRANSPORT_STEP_LENGTH = 1.0;
    run.state.REBUILD_MATRIX = kTrue;
  }
  // The matrix lies position by position, each a block of nodes values. position counts from 1,
  // the diagonal, while n counts from 0: with 3 nodes, a(1, 2) is element 1 * 3 + 1 = 4.
  double a(std::size_t n, int position) {
    return run.x(run.gcg.IMPLICIT_MATRIX)[static_cast<std::size_t>(position - 1) * nodes + n];
  }
  double b(std::size_t n) { return run.x(run.gcg.IMPLICIT_RHS)[n]; }
};

TEST(StorageTerm, ActiveConstantAndInactiveCells) {
  SystemRun s(3, 1, 1, 1, 0);
  TransportRun& run = s.run;
  run.x(run.btn.DELR)[0] = 10.0;
  run.x(run.btn.DELC)[0] = 20.0;
  run.x(run.btn.SAT_THICKNESS)[0] = 2.0;
  run.x(run.btn.POROSITY)[0] = 0.25;
  run.x(run.btn.RETARDATION)[0] = 2.0;
  run.state.TRANSPORT_STEP_LENGTH = 4.0;
  const auto old = run.x(run.btn.CONC_OLD);
  old[0] = 3.0;
  old[1] = 5.0;
  old[2] = 8.0;
  const auto ib = run.ix(run.btn.CELL_BOUNDARY);
  ib[1] = -1;  // constant concentration
  ib[2] = 0;   // inactive
  quorax::BTN5_FORMULATE(run);
  // theta R V / dt = 0.25 * 2 * 400 / 4 = 50.
  EXPECT_DOUBLE_EQ(s.a(0, 1), -50.0);
  EXPECT_DOUBLE_EQ(s.b(0), -150.0);
  // These rows read -1 * c = -old, which holds the cell at its old value. A storage term would
  // show here: cell 1 has a volume of 1 * 20 * 1, which over the step of 4 gives 5, not 1.
  for (std::size_t n : {1u, 2u}) {
    EXPECT_EQ(s.a(n, 1), -1.0);
    EXPECT_EQ(s.b(n), -old[n]);
    for (int p = 2; p <= 7; ++p) EXPECT_EQ(s.a(n, p), 0.0) << n << " " << p;
  }
  // The storage row alone gives back the start-of-step concentration.
  EXPECT_DOUBLE_EQ(s.b(0) / s.a(0, 1), old[0]);
}

TEST(StorageTerm, StencilOffsetsPointAtTheirNeighbours) {
  // Three different sizes keep the strides apart: 1 for a column, 4 for a row, 4 * 3 = 12 for a
  // layer. Position 8, a step of -1 in both layer and row, is thus -12 - 4 = -16.
  SystemRun s(4, 3, 2, 1, 1);
  quorax::BTN5_FORMULATE(s.run);
  // (layer, row, column) steps of the 19 positions.
  constexpr int step[19][3] = {{0, 0, 0},   {-1, 0, 0}, {1, 0, 0},   {0, -1, 0},  {0, 1, 0},
                               {0, 0, -1},  {0, 0, 1},  {-1, -1, 0}, {-1, 0, -1}, {-1, 0, 1},
                               {-1, 1, 0},  {1, -1, 0}, {1, 0, -1},  {1, 0, 1},   {1, 1, 0},
                               {0, -1, -1}, {0, -1, 1}, {0, 1, -1},  {0, 1, 1}};
  const auto& off = s.run.gcg.STENCIL_OFFSETS;
  for (int p = 0; p < 19; ++p)
    EXPECT_EQ(off[static_cast<std::size_t>(p)], step[p][0] * 12 + step[p][1] * 4 + step[p][2]) << p;
}

TEST(StorageTerm, RebuildClearsThe7Or19PointMatrixAndOnlyThen) {
  for (const int cross : {0, 1, 2}) {
    SCOPED_TRACE(cross);
    SystemRun s(3, 2, 2, 1, cross);
    const std::size_t width = cross > 0 ? 19 : 7;
    quorax::BTN5_FORMULATE(s.run);
    const auto m = s.run.x(s.run.gcg.IMPLICIT_MATRIX);
    // Starts behind the diagonal block, which holds the storage terms. With 12 nodes and no cross
    // terms, entries 12 to 83 must be zero and 84 to 227 untouched; with cross terms the zeros run
    // to 227.
    for (std::size_t e = s.nodes; e < 19 * s.nodes; ++e)
      ASSERT_EQ(m[e], e < width * s.nodes ? 0.0 : kSentinel) << e;

    // Without a rebuild the matrix and the offsets stay; the right-hand side follows.
    std::fill(m.begin(), m.end(), kSentinel);
    // No neighbour in a 12-node grid is 99 elements away, so a recomputed offset could not pass
    // for a kept one.
    s.run.gcg.STENCIL_OFFSETS.fill(99);
    s.run.state.REBUILD_MATRIX = kFalse;
    s.run.x(s.run.btn.CONC_OLD)[4] = 2.5;
    quorax::BTN5_FORMULATE(s.run);
    for (double v : m) ASSERT_EQ(v, kSentinel);
    for (auto o : s.run.gcg.STENCIL_OFFSETS) ASSERT_EQ(o, 99);
    EXPECT_DOUBLE_EQ(s.b(4), -2.5);
  }
}

// A component past the mobile ones is never advected: whatever its CONC_ADVECTED holds,
// its storage term starts from its own concentration of the step.
TEST(StorageTerm, SourceIsTheAdvectedConcentrationAfterAnExplicitStep) {
  for (const int mixelm : {0, -1, 1, 2, 3})
    for (const bool immobile : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "MIXELM " << mixelm << (immobile ? " immobile" : ""));
      SystemRun s(2, 1, 1, 2, 0);
      TransportRun& run = s.run;
      if (immobile) run.dims.N_MOBILE = 1;
      run.adv.MIXELM = mixelm;
      run.state.ICOMP = 2;
      // With a retardation of 3, the old value 4 gives -12 and the advected value 6 gives -18, so
      // the right-hand side tells which one was taken. Reading component 1 by mistake would bring
      // in its 100.
      run.x_component(run.btn.CONC_OLD, 2)[1] = 4.0;
      run.x_component(run.btn.CONC_ADVECTED, 2)[1] = 6.0;
      run.x_component(run.btn.RETARDATION, 2)[1] = 3.0;
      run.x_component(run.btn.CONC_OLD, 1)[1] = 100.0;  // another component's values
      quorax::BTN5_FORMULATE(run);
      EXPECT_DOUBLE_EQ(s.b(1), mixelm == 0 || immobile ? -12.0 : -18.0);
      EXPECT_DOUBLE_EQ(s.a(1, 1), -3.0);
    }
}

}  // namespace
