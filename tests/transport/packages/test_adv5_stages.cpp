// The advection stages on a run: they hand the kernels the slices of the component in
// hand, and the explicit step leaves the advected and weighted concentrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/adv5/adv5.h"
#include "transport/packages/adv5/adv5_tvd.h"
#include "transport/packages/package_registry.h"

namespace {

using quorax::kTrue;
using quorax::TransportRun;

// A row of six cells and two components. Component 2: constant 1 at the inlet, three
// active cells, a constant cell at 0 and an inactive cell; component 1 all active.
struct RowRun {
  // The streams and the directory are declared ahead of run, which is built from the streams;
  // destruction goes in reverse, so run goes before them and before the directory holding its
  // listing file.
  korva::testing::TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};
  static constexpr int kCells = 6;

  RowRun() {
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    // The dimensions have to be in place before BTN5_ALLOCATE, which is handed nothing but the
    // run.
    run.dims.N_COLUMNS = kCells;
    run.dims.N_ROWS = 1;
    run.dims.N_LAYERS = 1;
    run.dims.N_COMPONENTS = 2;
    run.dims.N_MOBILE = 2;
    run.dims.NODES = kCells;
    quorax::BTN5_ALLOCATE(run);
    // Seven coefficients per cell, 42 values here. The slices are reserved ahead of
    // allocate_work_arrays, and the arrays are filled only after it.
    run.gcg.IMPLICIT_MATRIX = run.reserve_x(7 * kCells, "IMPLICIT_MATRIX");
    run.gcg.IMPLICIT_RHS = run.reserve_x(kCells, "IMPLICIT_RHS");
    run.allocate_work_arrays();
    // 244 entries per component, so budget_step(2) has its own half to compare.
    run.MASS_BUDGET_STEP.assign(2 * 244, 0.0);

    set(run.btn.DELR, {2, 2, 3, 3, 2, 2});
    set(run.btn.DELC, {5});
    set(run.btn.SAT_THICKNESS, {4, 4, 4, 4, 4, 4});
    set(run.btn.POROSITY, {0.3, 0.3, 0.3, 0.3, 0.3, 0.3});
    set(run.btn.FLUX_X, {0.05, 0.05, 0.05, 0.05, 0.0, 0.0});
    set(run.btn.RETARDATION, {1, 1, 1, 1, 1, 1, 1, 1.5, 1.5, 1.5, 1, 1});
    const auto ib = run.ix(run.btn.CELL_BOUNDARY);
    // Component 1 takes the first six entries and component 2 the last six, as in the retardation
    // and concentration lists.
    const std::vector<std::int32_t> bounds = {1, 1, 1, 1, 1, 1, -1, 1, 1, 1, -1, 0};
    std::copy(bounds.begin(), bounds.end(), ib.begin());
    const std::vector<double> c = {5, 5, 5, 5, 5, 5, 1, 0.25, 0.5, 0.75, 0, 0};
    set(run.btn.CONC_OLD, c);
    set(run.btn.CONC, c);
    // 9.0 occurs in no concentration above, so a cell that a stage leaves alone can be told from
    // one it wrote.
    std::vector<double> advected(12, 9.0);
    set(run.btn.CONC_ADVECTED, advected);
    set(run.btn.CONC_WEIGHTED, advected);
    // With the second component in hand, a stage that forgot the component offset would touch
    // component 1 and be caught.
    run.state.ICOMP = 2;
    // Water moves 0.05 x 6 / 0.3 = 1 length unit per step, half of a cell of width 2; retardation
    // 1.5 cuts the solute's share to a third.
    run.state.TRANSPORT_STEP_LENGTH = 6.0;
    run.state.REBUILD_MATRIX = kTrue;
  }
  // Copies from the front of the slice without a size check, so v must not be longer than the
  // slice.
  void set(quorax::XSlice s, const std::vector<double>& v) {
    const auto a = run.x(s);
    std::copy(v.begin(), v.end(), a.begin());
  }
  // Returns a copy, so values taken before a stage runs stay as they were for later comparison.
  std::vector<double> get(quorax::XSlice s, int icomp) {
    const auto a = run.x_component(s, icomp);
    return {a.begin(), a.end()};
  }
  // Only the boundary codes are cut to the component; widths, thicknesses and flows are shared by
  // both.
  quorax::Adv5Grid grid(int icomp) {
    return quorax::Adv5Grid{kCells,
                            1,
                            1,
                            run.ix_component(run.btn.CELL_BOUNDARY, icomp),
                            run.x(run.btn.DELR),
                            run.x(run.btn.DELC),
                            run.x(run.btn.SAT_THICKNESS),
                            run.x(run.btn.FLUX_X),
                            run.x(run.btn.FLUX_Y),
                            run.x(run.btn.FLUX_Z)};
  }
};

TEST(Adv5Stages, TvdStepOfTheComponentInHand) {
  RowRun r;
  r.run.adv.MIXELM = -1;
  // Both copies must be taken before ADV5_SOLVE, which overwrites the concentration.
  const std::vector<double> old = r.get(r.run.btn.CONC_OLD, 2);
  const std::vector<double> first = r.get(r.run.btn.CONC, 1);

  // The same step straight from the kernel, on copies.
  std::vector<double> expected = old, scratch_z(6, 0.0), scratch_y(6, 0.0), budget(244, 0.0);
  // The result starts as the old concentration because cells that are not active must come out
  // with it.
  quorax::ADV5_SOLVE_TVD(6, 1, 1, r.run.ix_component(r.run.btn.CELL_BOUNDARY, 2),
                         r.run.x(r.run.btn.DELR), r.run.x(r.run.btn.DELC),
                         r.run.x(r.run.btn.SAT_THICKNESS), r.run.x(r.run.btn.POROSITY), old,
                         scratch_z, scratch_y, r.run.x(r.run.btn.FLUX_X), r.run.x(r.run.btn.FLUX_Y),
                         r.run.x(r.run.btn.FLUX_Z), r.run.x_component(r.run.btn.RETARDATION, 2),
                         6.0, expected, budget);

  quorax::ADV5_SOLVE(r.run);
  const std::vector<double> conc = r.get(r.run.btn.CONC, 2);
  // Exact equality is fair: the same kernel ran on the same inputs, so a wrong slice or step
  // length would show.
  EXPECT_EQ(conc, expected);
  EXPECT_EQ(conc[0], 1.0);  // the constant cells keep their concentration
  EXPECT_EQ(conc[4], 0.0);
  EXPECT_NE(conc[2], old[2]);  // solute moved on
  const std::vector<double> advected = r.get(r.run.btn.CONC_ADVECTED, 2);
  const std::vector<double> weighted = r.get(r.run.btn.CONC_WEIGHTED, 2);
  for (std::size_t n = 0; n < 5; ++n) {
    EXPECT_EQ(advected[n], conc[n]) << n;
    EXPECT_EQ(weighted[n], old[n]) << n;  // no weighting for the TVD option
  }
  EXPECT_EQ(advected[5], 9.0);  // the inactive cell keeps its values
  EXPECT_EQ(weighted[5], 9.0);

  const auto step2 = r.run.budget_step(2);
  EXPECT_EQ(std::vector<double>(step2.begin(), step2.end()), budget);
  // Entry 5 is inflow, and 122 + 5 = 127 the matching outflow. With its face at concentration 1,
  // the inlet delivers 0.05 x 5 x 4 x 6 = 6.
  EXPECT_GT(budget[5], 0.0);    // the inlet gave mass
  EXPECT_LT(budget[127], 0.0);  // the outlet took some
  const auto step1 = r.run.budget_step(1);
  // Component 1 must come through with an empty step budget and untouched concentrations.
  EXPECT_TRUE(std::all_of(step1.begin(), step1.end(), [](double v) { return v == 0.0; }));
  EXPECT_EQ(r.get(r.run.btn.CONC, 1), first);
}

TEST(Adv5Stages, FiniteDifferenceTermsAndBudgetOfTheComponentInHand) {
  RowRun r;
  r.run.adv.MIXELM = 0;
  r.run.adv.FD_WEIGHTING = 2;
  const auto matrix = r.run.x(r.run.gcg.IMPLICIT_MATRIX);
  // Stage and direct call both start from zeros, so they agree whether terms are added or
  // assigned.
  std::fill(matrix.begin(), matrix.end(), 0.0);
  quorax::ADV5_FORMULATE(r.run);
  std::vector<double> expected(7 * 6, 0.0);
  quorax::adv5_formulate(r.grid(2), 2, kTrue, expected);
  EXPECT_EQ(std::vector<double>(matrix.begin(), matrix.end()), expected);
  // The inlet and outlet rows are not the package's: only the three active cells.
  EXPECT_EQ(matrix[0], 0.0);
  // Entry 1 belongs to the first active cell, next to the inlet.
  EXPECT_LT(matrix[1], 0.0);

  // With the rebuild flag off the matrix must be left alone; the nonzero fill shows up clearing as
  // well as adding.
  r.run.state.REBUILD_MATRIX = 0;
  std::fill(matrix.begin(), matrix.end(), 3.0);
  quorax::ADV5_FORMULATE(r.run);
  EXPECT_TRUE(std::all_of(matrix.begin(), matrix.end(), [](double v) { return v == 3.0; }));

  // The step budget still holds the constructor's zeros, matching the empty budget given to the
  // direct call.
  quorax::ADV5_BUDGET(r.run);
  std::vector<double> budget(244, 0.0);
  quorax::adv5_budget(r.grid(2), 2, r.get(r.run.btn.CONC, 2), 6.0, budget);
  const auto step2 = r.run.budget_step(2);
  EXPECT_EQ(std::vector<double>(step2.begin(), step2.end()), budget);
  EXPECT_GT(budget[5], 0.0);
}

// Compares addresses, so a stage placed in another stage's slot fails here even if the signatures
// agree.
TEST(Adv5Stages, RegisteredInTheProgramsTable) {
  const quorax::PackageStages s = quorax::transport_package_stages();
  EXPECT_EQ(s.ADV5_ALLOCATE, &quorax::ADV5_ALLOCATE);
  EXPECT_EQ(s.ADV5_READ_OPTIONS, &quorax::ADV5_READ_OPTIONS);
  EXPECT_EQ(s.ADV5_SOLVE, &quorax::ADV5_SOLVE);
  EXPECT_EQ(s.ADV5_FORMULATE, &quorax::ADV5_FORMULATE);
  EXPECT_EQ(s.ADV5_BUDGET, &quorax::ADV5_BUDGET);
}

}  // namespace
