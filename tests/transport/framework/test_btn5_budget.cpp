// The mass budget: storage of a known concentration change, both discrepancies against
// hand-computed balances, the mass held per sorption type, and the printout.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using quorax::TransportRun;

// Budget terms are numbered from 1. The array for a step holds the inflow of every term first and
// then the outflow, so term 1 is at index 0 here and at kBudgetTerms in out().
constexpr std::size_t in(int term) {
  return static_cast<std::size_t>(term - 1);
}
constexpr std::size_t out(int term) {
  return static_cast<std::size_t>(quorax::kBudgetTerms + term - 1);
}

// One row of `columns` cells of 10 x 10, saturated thickness 2, porosity 0.3: 60 volumes
// of water per unit concentration in each cell.
struct BudgetRun {
  // Prepares a run by hand, without reading input files. The dimensions come first because
  // BTN5_ALLOCATE sizes its slices from them.
  explicit BudgetRun(int columns = 3, int sorption_type = 0) {
    run.dims.N_COLUMNS = columns;
    run.dims.N_ROWS = 1;
    run.dims.N_LAYERS = 1;
    run.dims.N_COMPONENTS = 1;
    run.dims.NODES = columns;
    run.dims.MASS_UNIT = "KG  ";
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::New, korva::FileAction::ReadWrite);
    quorax::BTN5_ALLOCATE(run);
    run.rct.SORPTION_TYPE = sorption_type;
    // These reservations must precede allocate_work_arrays(), which creates the storage for the
    // slices reserved so far; fill() and set() need that storage.
    run.rct.RHOB = run.reserve_x(columns, "RHOB");
    run.rct.IMMOBILE_POROSITY = run.reserve_x(columns, "IMMOBILE_POROSITY");
    run.rct.IMMOBILE_RETARDATION = run.reserve_x(columns, "IMMOBILE_RETARDATION");
    run.allocate_work_arrays();
    run.MASS_BUDGET_STEP.assign(quorax::kBudgetEntries, 0.0);
    run.MASS_BUDGET_TOTAL.assign(quorax::kBudgetEntries, 0.0);
    run.MASS_TOTALS.assign(quorax::kMassTotalsEntries, 0.0);
    fill(run.btn.DELR, 10.0);
    fill(run.btn.DELC, 10.0);
    fill(run.btn.SAT_THICKNESS, 2.0);
    fill(run.btn.POROSITY, 0.3);
    // Retardation 1 means nothing is sorbed, since the sorbed mass is the dissolved mass times
    // retardation minus 1.
    fill(run.btn.RETARDATION, 1.0);
    for (auto& b : run.ix(run.btn.CELL_BOUNDARY)) b = 1;
    run.state.ICOMP = 1;
    run.state.TRANSPORT_STEP = 1;
    run.state.FLOW_STEP = 1;
    run.state.PERIOD = 1;
    run.state.TRANSPORT_STEP_LENGTH = 1.0;
  }
  void fill(quorax::XSlice s, double v) {
    for (auto& x : run.x(s)) x = v;
  }
  // Writes the leading elements and leaves the rest as they are. v must not be longer than the
  // slice, as there is no bounds check.
  void set(quorax::XSlice s, std::vector<double> v) {
    auto x = run.x(s);
    for (std::size_t i = 0; i < v.size(); ++i) x[i] = v[i];
  }
  std::vector<std::string> listing() {
    run.units.get(run.LISTING_UNIT).flush();
    std::istringstream s(read_file(dir.file("t.lst")));
    std::vector<std::string> lines;
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
  }
  double in_total() const { return run.budget.TOTAL_MASS_IN[0]; }
  double out_total() const { return run.budget.TOTAL_MASS_OUT[0]; }

  // The run is bound to the two streams and its listing lies in the directory, so all three are
  // declared before it.
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};
};

// A well feeds the rise of cell 1, a drain carries off what cell 2 releases, dissolved and
// sorbed; the constant-concentration cell 3 books nothing.
TEST(BtnBudget, StorageOfAKnownChangeBalancesTheSourcesAndSinks) {
  BudgetRun b(3, 1);
  TransportRun& run = b.run;
  b.set(run.btn.CONC_OLD, {1.0, 1.0, 1.0});
  b.set(run.btn.CONC, {1.5, 0.8, 6.0});
  b.set(run.btn.RETARDATION, {1.0, 3.0, 1.0});
  // A negative boundary code marks a constant-concentration cell. Its rise from 1 to 6 would
  // otherwise put 300 into storage and upset the balance.
  run.ix(run.btn.CELL_BOUNDARY)[2] = -1;
  // The stock at the start: 60 dissolved in each cell, 120 sorbed in cell 2.
  auto totals = run.mass_totals(1);
  // The first two entries are the dissolved and sorbed stock at the start: 60 + 60 for the two
  // variable cells, and 60 * (3 - 1) = 120 for the sorbing one.
  totals[0] = 120.0;
  totals[1] = 120.0;
  // 30 balances the budget exactly, while 33 leaves 3 with no counterpart. Both arrays are reset
  // on each pass because BTN5_BUDGET adds the step to the running totals.
  for (double well : {30.0, 33.0}) {
    run.MASS_BUDGET_STEP.assign(quorax::kBudgetEntries, 0.0);
    run.MASS_BUDGET_TOTAL.assign(quorax::kBudgetEntries, 0.0);
    auto step = run.budget_step(1);
    // Inflows are booked as positive numbers and outflows as negative ones.
    step[in(2)] = well;
    step[out(3)] = -36.0;
    quorax::BTN5_BUDGET(run);

    // A rise of 0.5 over 200 volumes of porosity 0.3 is 30 into storage; the fall of 0.2
    // releases 12 dissolved and 24 sorbed (retardation 3).
    EXPECT_DOUBLE_EQ(step[out(119)], -30.0);
    EXPECT_DOUBLE_EQ(step[out(120)], 0.0);
    EXPECT_DOUBLE_EQ(step[in(119)], 12.0);
    EXPECT_DOUBLE_EQ(step[in(120)], 24.0);
    const auto total = run.budget_total(1);
    EXPECT_DOUBLE_EQ(total[out(119)], -30.0);
    EXPECT_DOUBLE_EQ(total[in(2)], well);
    // The stock now: 90 + 48 dissolved, 96 sorbed.
    EXPECT_DOUBLE_EQ(totals[4], 138.0);
    EXPECT_DOUBLE_EQ(totals[5], 96.0);
    // Mass released from storage counts as inflow: the well plus 12 + 24. The outflow is 30 into
    // storage and 36 to the drain.
    EXPECT_DOUBLE_EQ(b.in_total(), well + 36.0);
    EXPECT_DOUBLE_EQ(b.out_total(), -66.0);
    if (well == 30.0) {
      EXPECT_NEAR(run.budget.DISCREPANCY[0], 0.0, 1e-12);
      EXPECT_NEAR(run.budget.DISCREPANCY_ALT[0], 0.0, 1e-12);
    } else {
      // 3 too much came in: 100 * 3 / (135 / 2), and against the stock 100 * 3 / (543 / 2).
      EXPECT_NEAR(run.budget.DISCREPANCY[0], 100.0 * 3.0 / 67.5, 1e-12);
      // The start stock of 240 plus 33 from the well gives 273. The drain's 36 plus the 234 now
      // held gives 270. The difference is 3 and the sum 543.
      EXPECT_NEAR(run.budget.DISCREPANCY_ALT[0], 100.0 * 3.0 / 271.5, 1e-12);
    }
  }
}

TEST(BtnBudget, AlternativeDiscrepancyCountsFluidStorageAndFlowChanges) {
  BudgetRun b(1);
  TransportRun& run = b.run;
  b.set(run.btn.CONC_OLD, {1.0});
  b.set(run.btn.CONC, {1.0});  // no change: the stock stays 60
  auto totals = run.mass_totals(1);
  totals[0] = 50.0;   // start
  totals[8] = -10.0;  // a new flow step's terms raised the stock by 10
  auto step = run.budget_step(1);
  // Equal amounts in and out leave the balance unchanged, yet the 4 still appears in the total
  // inflow checked below.
  step[in(118)] = 4.0;
  step[out(118)] = -4.0;
  quorax::BTN5_BUDGET(run);
  // sources = 50 + 0 + 0 + 10 = 60 = sinks
  EXPECT_NEAR(run.budget.DISCREPANCY_ALT[0], 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(b.in_total(), 4.0);
}

TEST(BtnBudget, ZeroStepLengthBooksNoStorageButRecomputesTheStock) {
  BudgetRun b(1);
  TransportRun& run = b.run;
  b.set(run.btn.CONC_OLD, {1.0});
  b.set(run.btn.CONC, {2.0});
  // The inflow is entered directly in the step array, so it is booked even though the step has no
  // length.
  run.budget_step(1)[in(2)] = 5.0;
  run.state.TRANSPORT_STEP_LENGTH = 0.0;
  quorax::BTN5_BUDGET(run);
  // The concentration went from 1 to 2, which would store 60 in a step of non-zero length.
  EXPECT_EQ(run.budget_step(1)[out(119)], 0.0);
  EXPECT_EQ(run.budget_total(1)[in(2)], 5.0);
  // The stock comes from the present concentration alone: 60 * 2 = 120.
  EXPECT_DOUBLE_EQ(run.mass_totals(1)[4], 120.0);
  // 100 * 5 / ((5 + 0) / 2) = 200, the largest value this formula gives when the flow is all one
  // way.
  EXPECT_DOUBLE_EQ(run.budget.DISCREPANCY[0], 200.0);  // all in, nothing out
  // Steps accumulate.
  quorax::BTN5_BUDGET(run);
  // The step array still holds its 5, so the second call adds it to the total again.
  EXPECT_EQ(run.budget_total(1)[in(2)], 10.0);
}

TEST(BtnBudget, EmptyBudgetHasNoDiscrepancy) {
  BudgetRun b(2);
  // No concentration or flow is set, so the sums that the discrepancies are divided by are 0. The
  // result must be 0 and not a quotient of zeros.
  quorax::BTN5_BUDGET(b.run);
  EXPECT_EQ(b.run.budget.DISCREPANCY[0], 0.0);
  EXPECT_EQ(b.run.budget.DISCREPANCY_ALT[0], 0.0);
}

// One cell of 200 volumes, porosity 0.3, concentration 2 (120 dissolved), retardation
// 1.5, sorbed concentration 4, bulk density 1.6, immobile porosity 0.1 and retardation 2.
TEST(BtnBudget, MassHeldBySorptionType) {
  struct Case {
    int type;
    double dissolved, sorbed, immobile, immobile_sorbed;
  };
  // Dissolved is 200 * 0.3 * 2 = 120. Types 1, 5 and 6 take the sorbed mass from retardation, 120
  // * 0.5 = 60; types 2 and 4 take it from the sorbed concentration, 200 * 1.6 * 4 = 1280. In
  // types 5 and 6 that same array supplies the immobile concentration: 200 * 0.1 * 4 = 80, and 80
  // * (2 - 1) = 80 sorbed.
  const Case cases[] = {{0, 120, 0, 0, 0},    {1, 120, 60, 0, 0},   {2, 120, 1280, 0, 0},
                        {4, 120, 1280, 0, 0}, {5, 120, 60, 80, 80}, {6, 120, 60, 80, 80}};
  for (const Case& c : cases) {
    BudgetRun b(1, c.type);
    TransportRun& run = b.run;
    b.set(run.btn.CONC, {2.0});
    b.set(run.btn.CONC_OLD, {2.0});
    // Every case gets the full set of arrays, so a zero in the table shows that the sorption type,
    // not a missing value, switched the term off.
    b.set(run.btn.RETARDATION, {1.5});
    b.set(run.btn.SORBED_CONC, {4.0});
    b.set(run.rct.RHOB, {1.6});
    b.set(run.rct.IMMOBILE_POROSITY, {0.1});
    b.set(run.rct.IMMOBILE_RETARDATION, {2.0});
    quorax::BTN5_BUDGET(run);
    const auto t = run.mass_totals(1);
    EXPECT_DOUBLE_EQ(t[4], c.dissolved) << "type " << c.type;
    EXPECT_DOUBLE_EQ(t[5], c.sorbed) << "type " << c.type;
    EXPECT_DOUBLE_EQ(t[6], c.immobile) << "type " << c.type;
    EXPECT_DOUBLE_EQ(t[7], c.immobile_sorbed) << "type " << c.type;
  }
}

// Counts lines and not occurrences: a line that holds the text twice adds 1.
std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

TEST(BtnBudgetPrint, LayoutOfTheCumulativeBudget) {
  BudgetRun b(1);
  TransportRun& run = b.run;
  run.state.TRANSPORT_STEP = 12;
  run.state.FLOW_STEP = 3;
  run.state.PERIOD = 2;
  auto step = run.budget_step(1);
  step[in(1)] = 12.5;
  step[out(1)] = -3.0;
  // The budget must be computed before printing, because the printout shows the running totals and
  // discrepancies that this call updates.
  quorax::BTN5_BUDGET(run);
  quorax::BTN5_PRINT_BUDGET(run);
  const std::vector<std::string> expected = {
      "",
      std::string(21, ' ') +
          "CUMMULATIVE MASS BUDGETS AT END OF TRANSPORT STEP   12, TIME STEP"
          "    3, STRESS PERIOD    2",
      std::string(21, ' ') + std::string(90, '-'),
      "",
      std::string(61, ' ') + "IN" + std::string(27, ' ') + "OUT",
      std::string(54, ' ') + std::string(16, '-') + std::string(13, ' ') + std::string(16, '-'),
      std::string(30, ' ') + " CONSTANT CONCENTRATION: " + "   0.000000    " +
          std::string(13, ' ') + "   0.000000    ",
      std::string(30, ' ') + "          CONSTANT HEAD: " + "   12.50000    " +
          std::string(13, ' ') + "  -3.000000    ",
      std::string(30, ' ') + "  MASS STORAGE (SOLUTE): " + "   0.000000    " +
          std::string(13, ' ') + "   0.000000    ",
      std::string(28, ' ') + std::string(75, '-'),
      std::string(30, ' ') + "                [TOTAL]: " + "   12.50000    " + " KG  " +
          std::string(8, ' ') + "  -3.000000    " + " KG  ",
      "",
      std::string(40, ' ') + "                  NET (IN - OUT): " + "   9.500000    ",
      std::string(40, ' ') + "           DISCREPANCY (PERCENT): " + "   122.5806    ",
  };
  // The budget is compared with the end of the listing, since BTN5_ALLOCATE has already written
  // its own lines there. The net is 12.5 - 3 = 9.5, and the discrepancy 100 * 9.5 / (15.5 / 2) =
  // 122.5806.
  const auto lines = b.listing();
  // Must stop the test when it fails: with fewer lines, the iterator below would point before the
  // start of the vector.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                     lines.end()),
            expected);
}

// Which terms are listed: by flow-package flags, active packages and booked mass.
TEST(BtnBudgetPrint, TermsShownAndCounted) {
  BudgetRun b(1, 5);
  TransportRun& run = b.run;
  // The flag constants count from 1, hence the subtraction when indexing. Other flow packages stay
  // off, so drains must be absent below.
  for (int f : {quorax::kFlowWells, quorax::kFlowEvapotranspiration, quorax::kFlowSegmentedEt,
                quorax::kFlowLakes, quorax::kFlowUser2}) {
    run.link.FLOW_PACKAGE_FLAGS[static_cast<std::size_t>(f - 1)] = quorax::kTrue;
  }
  run.PACKAGE_UNITS[quorax::kSlotRCT] = 8;
  auto step = run.budget_step(1);
  step[in(8)] = 1.0;   // evapotranspiration, listed under both labels
  step[in(29)] = 7.0;  // counted, never listed
  // A zero length keeps storage out of the sums, leaving a total of 1 + 7 = 8.
  run.state.TRANSPORT_STEP_LENGTH = 0.0;
  quorax::BTN5_BUDGET(run);
  EXPECT_DOUBLE_EQ(b.in_total(), 8.0);  // term 8 once
  quorax::BTN5_PRINT_BUDGET(run);
  auto lines = b.listing();
  EXPECT_EQ(count_containing(lines, "                  WELLS: "), 1u);
  EXPECT_EQ(count_containing(lines, "     EVAPOTRANSPIRATION:    1.000000"), 1u);
  EXPECT_EQ(count_containing(lines, "           SEGMENTED ET:    1.000000"), 1u);
  EXPECT_EQ(count_containing(lines, "                   LAKE: "), 1u);
  EXPECT_EQ(count_containing(lines, "      USER-DEFINED NO.2: "), 1u);
  EXPECT_EQ(count_containing(lines, "USER-DEFINED NO.1"), 0u);
  EXPECT_EQ(count_containing(lines, "MASS LOADING"), 0u);
  EXPECT_EQ(count_containing(lines, "DRAINS"), 0u);
  EXPECT_EQ(count_containing(lines, "REACTION (KALDERA)"), 0u);
  // Sorption type 5 adds an immobile domain, so the reaction and sorbed storage lines appear once
  // for each domain.
  EXPECT_EQ(count_containing(lines, " 1ST/0TH ORDER REACTION: "), 2u);  // mobile, immobile
  EXPECT_EQ(count_containing(lines, "  MASS STORAGE (SORBED): "), 2u);
  EXPECT_EQ(count_containing(lines, std::string(30, ' ') + "....immobile domain...."), 1u);
  EXPECT_EQ(count_containing(lines, "[TOTAL]:    8.000000     KG"), 1u);

  // Mass loading appears once it is booked; segmented ET alone is listed once.
  BudgetRun c(1);
  // With this flag alone, term 8 is printed under the segmented label and no longer under the
  // plain one.
  c.run.link.FLOW_PACKAGE_FLAGS[quorax::kFlowSegmentedEt - 1] = quorax::kTrue;
  // Term 15 has no package flag set here; the booked mass itself brings its line into the
  // printout.
  c.run.budget_step(1)[out(15)] = -2.0;
  c.run.budget_step(1)[out(8)] = -1.0;
  quorax::BTN5_BUDGET(c.run);
  quorax::BTN5_PRINT_BUDGET(c.run);
  lines = c.listing();
  EXPECT_EQ(count_containing(lines, "           MASS LOADING: "), 1u);
  EXPECT_EQ(count_containing(lines, "EVAPOTRANSPIRATION"), 0u);
  EXPECT_EQ(count_containing(lines, "           SEGMENTED ET: "), 1u);
  // This run has sorption type 0, so the sorbed storage line is left out.
  EXPECT_EQ(count_containing(lines, "MASS STORAGE (SORBED)"), 0u);
}

}  // namespace
