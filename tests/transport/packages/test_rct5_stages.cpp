// The reaction package's stages on a transport run: what allocation leaves for the other
// packages, and that every stage works on the component the driver names, with its current
// iterate, in the run's own matrix and budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/rct5/rct5_stages.h"

namespace {

using korva::testing::TempDir;
using korva::testing::write_file;

constexpr int kCells = 2;  // one row of two columns, one layer
constexpr double kVolume = 10.0 * 10.0 * 2.0;
constexpr double kPorosity[kCells] = {0.25, 0.2};

std::string f10(const std::string& v) {
  return std::string(v.size() < 10 ? 10 - v.size() : 0, ' ') + v;
}
// A cell-by-cell layer: free-format values after the control record.
std::string cells(double a, double b) {
  std::ostringstream t;
  t << f10("103") << f10("1.0") << "\n" << a << " " << b << "\n";
  return t.str();
}

// Freundlich sorption with first-order decay, two components, per component and cell:
struct Coefficients {
  double rhob[kCells] = {1.6, 2.0};
  double kf[2][kCells] = {{0.5, 0.5}, {0.2, 0.3}};
  double a[2][kCells] = {{0.8, 0.8}, {0.7, 0.9}};
  double solute_rate[2][kCells] = {{0.1, 0.1}, {0.2, 0.4}};
  double sorbed_rate[2][kCells] = {{0.05, 0.05}, {0.1, 0.3}};
  double conc_old[2][kCells] = {{1.0, 2.0}, {3.0, 0.5}};

  std::string input() const {
    std::string t = f10("2") + f10("1") + f10("2") + f10("0") + "\n" + cells(rhob[0], rhob[1]);
    for (const auto* table : {kf, a, solute_rate, sorbed_rate})
      for (int c = 0; c < 2; ++c) t += cells(table[c][0], table[c][1]);
    return t;
  }
  double retardation(int c, int n, double conc) const {
    return std::pow(conc, a[c][n] - 1.0) * (a[c][n] * (kf[c][n] * (rhob[n] / kPorosity[n]))) + 1.0;
  }
  double sorbed(int c, int n, double conc) const { return std::pow(conc, a[c][n]) * kf[c][n]; }
};

class Rct5Stages : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("r.rct"), coef.input());
    run.units.open(quorax::kListingUnit, dir.file("r.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    run.units.open(quorax::kRctUnit, dir.file("r.rct"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
    run.PACKAGE_UNITS[quorax::kSlotRCT] = quorax::kRctUnit;
    quorax::Dimensions& d = run.dims;
    d.N_COLUMNS = kCells;
    d.N_ROWS = 1;
    d.N_LAYERS = 1;
    d.N_COMPONENTS = d.N_MOBILE = 2;
    d.NODES = kCells;
    quorax::register_rct5(stages);

    quorax::BTN5_ALLOCATE(run);
    x_before_rct = run.work.NEXT_X;
    stages.RCT5_ALLOCATE(run);
    x_after_rct = run.work.NEXT_X;
    run.gcg.IMPLICIT_MATRIX = run.reserve_x(7 * kCells, "IMPLICIT_MATRIX");
    run.gcg.IMPLICIT_RHS = run.reserve_x(kCells, "IMPLICIT_RHS");
    run.allocate_work_arrays();
    run.MASS_BUDGET_STEP.assign(2 * quorax::kBudgetEntries, 0.0);

    const quorax::BtnArrays& b = run.btn;
    std::fill_n(run.x(b.DELR).begin(), kCells, 10.0);
    run.x(b.DELC)[0] = 10.0;
    std::fill_n(run.x(b.SAT_THICKNESS).begin(), kCells, 2.0);
    std::copy_n(kPorosity, kCells, run.x(b.POROSITY).begin());
    std::fill_n(run.ix(b.CELL_BOUNDARY).begin(), 2 * kCells, 1);
    for (int c = 0; c < 2; ++c) {
      std::copy_n(coef.conc_old[c], kCells, run.x_component(b.CONC_OLD, c + 1).begin());
      std::copy_n(coef.conc_old[c], kCells, run.x_component(b.CONC, c + 1).begin());
    }
    std::fill_n(run.x(b.RETARDATION).begin(), 2 * kCells, 1.0);
    run.state.MIN_RETARDATION = 1.0;
    stages.RCT5_READ_PREPARE(run);
  }

  TempDir dir;
  Coefficients coef;
  std::istringstream keyboard;
  std::ostringstream screen;
  quorax::TransportRun run{keyboard, screen};
  quorax::PackageStages stages;
  std::int32_t x_before_rct = 0, x_after_rct = 0;
};

TEST_F(Rct5Stages, AllocationAndReadLeaveTheSettingsArraysAndLimitsInTheRun) {
  EXPECT_EQ(run.rct.SORPTION_TYPE, 2);
  EXPECT_EQ(run.rct.REACTION_TYPE, 1);
  EXPECT_EQ(run.rct.COEF_LAYOUT, 2);
  EXPECT_EQ(run.rct.IGETSC, 0);
  // Bulk density, two coefficients and two rates: 2 + 4 x (2 cells x 2 components).
  EXPECT_EQ(x_after_rct - x_before_rct, 18);
  EXPECT_EQ(run.rct.RHOB.start, x_before_rct);
  const auto rhob = run.x(run.rct.RHOB);
  ASSERT_EQ(rhob.size(), 2u);
  EXPECT_EQ(rhob[0], 1.6);
  EXPECT_EQ(rhob[1], 2.0);
  EXPECT_TRUE(run.x(run.rct.IMMOBILE_POROSITY).empty());
  EXPECT_TRUE(run.x(run.rct.IMMOBILE_RETARDATION).empty());

  // Initial isotherms of both components from their initial water.
  double min_r = 1e30;
  for (int c = 0; c < 2; ++c) {
    const auto r = run.x_component(run.btn.RETARDATION, c + 1);
    const auto s = run.x_component(run.btn.SORBED_CONC, c + 1);
    for (int n = 0; n < kCells; ++n) {
      const double conc = coef.conc_old[c][n];
      EXPECT_DOUBLE_EQ(r[n], coef.retardation(c, n, conc)) << c << " " << n;
      EXPECT_DOUBLE_EQ(s[n], coef.sorbed(c, n, conc)) << c << " " << n;
      min_r = std::min(min_r, r[n]);
    }
  }
  EXPECT_EQ(run.state.MIN_RETARDATION, min_r);
  // The fastest cell: component 2, column 2, rates 0.4 + 0.3.
  EXPECT_DOUBLE_EQ(run.state.REACTION_STEP_LIMIT, 1.0 / 0.7);
}

TEST_F(Rct5Stages, IterationStagesWorkOnTheNamedComponentAndItsCurrentIterate) {
  const quorax::BtnArrays& b = run.btn;
  const double iterate[kCells] = {1.5, 1.0};
  std::copy_n(iterate, kCells, run.x_component(b.CONC, 2).begin());
  const std::vector<double> r1(run.x_component(b.RETARDATION, 1).begin(),
                               run.x_component(b.RETARDATION, 1).end());
  run.state.ICOMP = 2;
  run.state.TRANSPORT_STEP_LENGTH = 0.5;

  stages.RCT5_UPDATE_NONLINEAR(run);
  const auto r2 = run.x_component(b.RETARDATION, 2);
  const auto s2 = run.x_component(b.SORBED_CONC, 2);
  for (int n = 0; n < kCells; ++n) {
    EXPECT_DOUBLE_EQ(r2[n], coef.retardation(1, n, iterate[n]));
    EXPECT_DOUBLE_EQ(s2[n], coef.sorbed(1, n, iterate[n]));
  }
  EXPECT_EQ(std::vector<double>(run.x_component(b.RETARDATION, 1).begin(),
                                run.x_component(b.RETARDATION, 1).end()),
            r1);

  // Dissolved decay on the diagonal, the sorbed decay of the iterate explicit. With the
  // matrix rebuilt, the storage term's slope of the isotherm at the iterate is replaced by
  // the chord from the step's start, on both sides (theta R V / dt on the diagonal, C_old
  // times it on the right).
  const auto matrix = run.x(run.gcg.IMPLICIT_MATRIX);
  const auto rhs = run.x(run.gcg.IMPLICIT_RHS);
  const double dt = run.state.TRANSPORT_STEP_LENGTH;
  for (const std::int32_t rebuild : {quorax::kTrue, quorax::kFalse}) {
    SCOPED_TRACE(rebuild);
    std::fill(matrix.begin(), matrix.end(), 0.0);
    std::fill(rhs.begin(), rhs.end(), 0.0);
    run.state.REBUILD_MATRIX = rebuild;
    stages.RCT5_FORMULATE(run);
    for (int n = 0; n < kCells; ++n) {
      const double old = coef.conc_old[1][n];
      const double chord = 1.0 + coef.rhob[n] *
                                     (coef.sorbed(1, n, iterate[n]) - coef.sorbed(1, n, old)) /
                                     (kPorosity[n] * (iterate[n] - old));
      const double storage =
          rebuild != 0 ? kPorosity[n] * kVolume / dt * (coef.retardation(1, n, iterate[n]) - chord)
                       : 0.0;
      const double diagonal = -coef.solute_rate[1][n] * kPorosity[n] * kVolume;
      EXPECT_NEAR(matrix[n], rebuild != 0 ? diagonal + storage : 0.0, 1e-12 * std::fabs(storage));
      EXPECT_NEAR(rhs[n],
                  coef.rhob[n] * kVolume * coef.sorbed_rate[1][n] * coef.sorbed(1, n, iterate[n]) +
                      storage * old,
                  1e-12 * std::fabs(storage * old) + 1e-12);
    }
  }

  // The step's decay of both phases, booked as component 2's reaction loss only.
  stages.RCT5_BUDGET(run);
  double loss = 0.0;
  for (int n = 0; n < kCells; ++n) {
    loss -= kPorosity[n] * kVolume * 0.5 * iterate[n] * coef.solute_rate[1][n];
    loss -= kVolume * 0.5 * coef.sorbed_rate[1][n] * coef.rhob[n] * coef.sorbed(1, n, iterate[n]);
  }
  const auto budget2 = run.budget_step(2);
  EXPECT_DOUBLE_EQ(budget2[quorax::kBudgetTerms + 8], loss);
  EXPECT_EQ(budget2[8], 0.0);
  // The sorbed storage is the change of the isotherm's own value, which the budget of the
  // basic transport cannot form from R: a rise stored (out), a fall released (in).
  double stored = 0.0, released = 0.0;
  for (int n = 0; n < kCells; ++n) {
    const double m = -coef.rhob[n] * kVolume *
                     (coef.sorbed(1, n, iterate[n]) - coef.sorbed(1, n, coef.conc_old[1][n]));
    (m >= 0.0 ? released : stored) += m;
  }
  EXPECT_DOUBLE_EQ(budget2[119], released);
  EXPECT_DOUBLE_EQ(budget2[quorax::kBudgetTerms + 119], stored);
  EXPECT_GT(released, 0.0);  // cell 1 falls from 3 to 1.5, cell 2 rises from 0.5 to 1
  EXPECT_LT(stored, 0.0);
  const auto budget1 = run.budget_step(1);
  EXPECT_TRUE(std::all_of(budget1.begin(), budget1.end(), [](double v) { return v == 0.0; }));
}

}  // namespace

// After a particle step the advected field of a nonlinear isotherm is corrected so that the
// cells hold their start mass plus what the constant-concentration cells gave (term 6):
// the change goes to the cells in proportion to what the particles moved there, a removal
// stops at an empty cell, and where nothing moved the cells that took in mass take it.
TEST_F(Rct5Stages, ParticleStepMassIsRestoredWhereTheStepMovedIt) {
  enum class Shape { Shared, Emptied, Inflow };
  struct Case {
    const char* name;
    Shape shape;
    double advected[kCells];
    double term6;  // mass given by constant-concentration cells
    double inflow[kCells];
  };
  const Case cases[] = {
      {"a gain shared by the change", Shape::Shared, {2.9, 0.8}, 30.0, {0.0, 0.0}},
      {"a surplus beyond what an emptied cell holds",
       Shape::Emptied,
       {0.01, 3.0},
       -200.0,
       {0.0, 0.0}},
      {"nothing moved: the inflow cell takes it", Shape::Inflow, {3.0, 0.5}, 12.0, {0.0, 12.0}},
  };
  const quorax::BtnArrays& b = run.btn;
  auto total = [&](int n, double c) {
    return kVolume * (kPorosity[n] * c + coef.rhob[n] * (c > 0.0 ? coef.sorbed(1, n, c) : 0.0));
  };
  run.adv.MIXELM = 1;
  run.state.ICOMP = 2;
  run.state.TRANSPORT_STEP_LENGTH = 0.5;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto conc = run.x_component(b.CONC, 2);
    std::copy_n(k.advected, kCells, conc.begin());
    const auto budget = run.budget_step(2);
    std::fill(budget.begin(), budget.end(), 0.0);
    budget[k.term6 > 0.0 ? 5 : quorax::kBudgetTerms + 5] = k.term6;
    quorax::rct5_keep_particle_step_mass(run, k.inflow);

    double start = 0.0, held = 0.0;
    for (int n = 0; n < kCells; ++n) {
      start += total(n, coef.conc_old[1][n]);
      held += total(n, conc[n]);
      EXPECT_GE(conc[n], 0.0);
    }
    EXPECT_NEAR(held, start + k.term6, 1e-12 * start);
    const double moved[kCells] = {total(0, k.advected[0]) - total(0, coef.conc_old[1][0]),
                                  total(1, k.advected[1]) - total(1, coef.conc_old[1][1])};
    const double put[kCells] = {total(0, conc[0]) - total(0, k.advected[0]),
                                total(1, conc[1]) - total(1, k.advected[1])};
    if (k.shape == Shape::Shared) {
      EXPECT_NEAR(put[0] / put[1], std::fabs(moved[0] / moved[1]), 1e-9);
    }
    if (k.shape == Shape::Emptied) {
      EXPECT_EQ(conc[0], 0.0);
    }
    if (k.shape == Shape::Inflow) {
      EXPECT_EQ(conc[0], k.advected[0]);
      EXPECT_NEAR(put[1], k.term6, 1e-9);
    }
  }
}
