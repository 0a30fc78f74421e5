// Whole runs with sink and source mixing: wells in cells without face flows, so each
// cell follows its own implicit mixing equation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"
#include "transport/framework/btn5.h"
#include "transport/framework/driver.h"
#include "transport/packages/package_registry.h"

namespace {

using korva::testing::BtnHead;
using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

using korva::testing::constant;
using korva::testing::f10;
using korva::testing::i10;
using korva::testing::int_constant;

// One layer of `columns` cells 10 x 10 x 2, porosity 0.25, initial concentration 1,
// no face flows; `periods` stress periods of one flow step of length 40, transport
// steps of 4, results saved at every step.
std::string btn_text(int columns, int periods, double length = 40.0, double dt = 4.0,
                     double initial = 1.0) {
  BtnHead head;
  head.layers = 1;
  head.rows = 1;
  head.columns = columns;
  head.periods = periods;
  std::string t = korva::testing::btn_head_text(head);
  t += " 0\n";
  t += constant(10.0) + constant(10.0) + constant(2.0) + constant(2.0) + constant(0.25);
  t += int_constant(1) + constant(initial);
  t += f10(-999.0) + f10(0.0) + "\n";
  t += i10(0) + i10(0) + i10(0) + i10(0) + "         T\n";
  t += i10(-1) + "\n";
  t += i10(0) + i10(1) + "\n";
  t += "         F" + i10(1) + "\n";
  for (int p = 1; p <= periods; ++p)
    t += f10(length) + i10(1) + f10(1.0) + "\n" + f10(dt) + i10(1000) + f10(1.0) + f10(0.0) + "\n";
  return t;
}

struct Case {
  TempDir dir;
  std::ostringstream screen;
  int status = -1;

  void run(const std::string& btn, const linkgen::LinkFile& link, const std::string& ssm,
           const std::string& gcg = "1 50 1 0\n1.0 1e-9 1\n", const std::string& adv = "") {
    write_file(dir.file("case.btn"), btn);
    linkgen::write_link_file(link, dir.file("case.ftl"), linkgen::Form::Binary);
    write_file(dir.file("case.ssm"), ssm);
    write_file(dir.file("case.gcg"), gcg);
    std::vector<korva::testing::NameEntry> names = {{"LIST", 0, "case.lst", {}},
                                                    {"BTN", 0, "case.btn", {}},
                                                    {"FTL", 0, "case.ftl", {}},
                                                    {"SSM", 0, "case.ssm", {}},
                                                    {"GCG", 0, "case.gcg", {}}};
    if (!adv.empty()) {
      write_file(dir.file("case.adv"), adv);
      names.push_back({"ADV", 0, "case.adv", {}});
    }
    write_file(dir.file("case.nam"), korva::testing::name_file_text(names));
    status = korva::testing::run_main_in(dir.path(), "case.nam", screen);
  }
  // Every saved layer of component 1, in file order.
  std::vector<std::vector<float>> saved() {
    return korva::testing::saved_layers(dir.file("KORVA001.UCN"));
  }
  std::string listing() { return read_file(dir.file("case.lst")); }
};

linkgen::LinkFile wells_link(int columns, std::vector<linkgen::Point> wells) {
  linkgen::LinkFile f;
  f.columns = columns;
  f.header.count(linkgen::Count::Wells) = 1;
  f.header.steady = 1;
  f.header.periods = 1;
  f.steps.resize(1);
  f.steps[0].thksat.assign(static_cast<std::size_t>(columns), 2.0);
  f.steps[0].list(linkgen::Term::WEL) = std::move(wells);
  return f;
}

// An injection well (3 at concentration 5) and a pumping well (-2) in one cell:
//   theta V (C1 - C0) / dt = 3 * 5 - 2 * C1, theta V / dt = 12.5.
TEST(SsmWholeRun, WellMixedCellFollowsItsImplicitEquation) {
  Case c;
  c.run(btn_text(1, 1), wells_link(1, {{1, 1, 1, 3.0}, {1, 1, 1, -2.0}}),
        "wells\n" + i10(5) + "\n" + i10(1) + "\n" + i10(1) + i10(1) + i10(1) + f10(5.0) + i10(2) +
            "\n");
  ASSERT_EQ(c.status, 0) << c.screen.str();
  const auto layers = c.saved();
  ASSERT_EQ(layers.size(), 10u);
  double expected = 1.0;
  for (const auto& layer : layers) {
    expected = (12.5 * expected + 15.0) / (12.5 + 2.0);
    EXPECT_NEAR(layer[0], expected, 2e-6 * expected);
  }
  const std::string lst = c.listing();
  EXPECT_NE(lst.find("                  WELLS: "), std::string::npos);
  const std::string key = "DISCREPANCY (PERCENT): ";
  std::size_t at = lst.rfind(key);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::fabs(std::stod(lst.substr(at + key.size()))), 1e-6) << lst.substr(at, 60);
}

// Steady flow of one flow period keeps the first flow step's flows. Period 2 lists its
// well at the second cell, where the flow model has none: the flows stay with the
// first cell's well (now of concentration 0) and the second cell gets nothing.
TEST(SsmWholeRun, NewPointListOfSteadyRunKeepsFlowsOnTheirCells) {
  Case c;
  const std::string entry1 = i10(1) + i10(1) + i10(1) + f10(5.0) + i10(2) + "\n";
  const std::string entry2 = i10(1) + i10(1) + i10(2) + f10(5.0) + i10(2) + "\n";
  c.run(btn_text(2, 2), wells_link(2, {{1, 1, 1, 3.0}, {1, 1, 1, -3.0}}),
        "wells\n" + i10(5) + "\n" + i10(1) + "\n" + entry1 + i10(1) + "\n" + entry2);
  ASSERT_EQ(c.status, 0) << c.screen.str();
  const auto layers = c.saved();
  ASSERT_EQ(layers.size(), 20u);
  double first = 1.0;
  for (std::size_t n = 0; n < layers.size(); ++n) {
    const double given = n < 10 ? 5.0 : 0.0;
    first = (12.5 * first + 3.0 * given) / (12.5 + 3.0);
    EXPECT_NEAR(layers[n][0], first, 2e-6) << "step " << n + 1;
    EXPECT_NEAR(layers[n][1], 1.0, 1e-7) << "step " << n + 1;
  }
}

// Every kind of sink and source in one transient run: each books its mass under its
// label and the budget closes.
TEST(SsmWholeRun, EveryTermIsBookedUnderItsLabel) {
  linkgen::LinkFile f;
  f.columns = 3;
  for (auto count : {linkgen::Count::Wells, linkgen::Count::Recharge,
                     linkgen::Count::Evapotranspiration, linkgen::Count::MultiNodeWells})
    f.header.count(count) = 1;
  f.header.steady = 0;
  f.header.periods = 1;
  f.steps.resize(1);
  linkgen::StepRecords& s = f.steps[0];
  s.thksat.assign(3, 2.0);
  s.sto = {0.1, -0.1, 0.0};
  s.list(linkgen::Term::CNH) = {{1, 1, 1, -1.0}};
  s.list(linkgen::Term::WEL) = {{1, 1, 1, 2.0}};
  s.list(linkgen::Term::MNW) = {{1, 1, 2, -1.0, 1, 0.0}, {1, 1, 3, 1.0, 1, 0.0}};
  s.rch = {{0, 1, 0}, {0.0, 0.5, 0.0}};
  s.evt = {{0, 0, 1}, {0.0, 0.0, -0.2}};
  const std::string ssm = "all terms\n" + i10(10) + "\n" + i10(0) + "\n" + constant(2.0) + i10(-1) +
                          "\n" + i10(2) + "\n" + i10(1) + i10(1) + i10(1) + f10(5.0) + i10(2) +
                          "\n" + i10(1) + i10(1) + i10(3) + f10(4.0) + i10(15) + "\n";
  // The linked group mixes at the latest iterate: outer iterations close the budget.
  Case c;
  c.run(btn_text(3, 1), f, ssm, "30 50 1 0\n1.0 1e-12 1\n");
  ASSERT_EQ(c.status, 0) << c.screen.str();
  const std::string lst = c.listing();
  const std::string budget = lst.substr(lst.rfind("CUMMULATIVE MASS BUDGETS"));
  for (const char* label :
       {"          CONSTANT HEAD: ", "                  WELLS: ", "               RECHARGE: ",
        "     EVAPOTRANSPIRATION: ", "           MASS LOADING: ", "        MULTI-NODE WELL: "}) {
    const std::size_t at = budget.find(label);
    ASSERT_NE(at, std::string::npos) << label;
    // Every one of these moved mass in or out.
    const double in = std::stod(budget.substr(at + 25, 15));
    const double out = std::stod(budget.substr(at + 25 + 15 + 13, 15));
    EXPECT_NE(in - out, 0.0) << label;
  }
  const std::string key = "DISCREPANCY (PERCENT): ";
  EXPECT_LT(std::fabs(std::stod(budget.substr(budget.find(key) + key.size()))), 1e-6);
}

// A row of five cells with a uniform flow of 1 from an injection well (concentration 1)
// in the first cell to a pumping well in the last, finite differences central in space: every
// cell fills up to the injected concentration and the budget closes at every step.
TEST(SsmWholeRun, WellToWellFlowFillsTheRowAndConserves) {
  linkgen::LinkFile f = wells_link(5, {{1, 1, 1, 1.0}, {1, 1, 5, -1.0}});
  f.steps[0].qxx = {1.0, 1.0, 1.0, 1.0, 0.0};
  Case c;
  c.run(
      btn_text(5, 1, 4000.0, 20.0, 0.0), f,
      "row\n" + i10(5) + "\n" + i10(1) + "\n" + i10(1) + i10(1) + i10(1) + f10(1.0) + i10(2) + "\n",
      "1 200 1 0\n1.0 1e-12 1\n", i10(0) + f10(1.0) + i10(0) + i10(2) + "\n");
  ASSERT_EQ(c.status, 0) << c.screen.str();
  const auto layers = c.saved();
  ASSERT_EQ(layers.size(), 200u);
  for (float v : layers.back()) EXPECT_NEAR(v, 1.0, 1e-6);
  // The front moves downstream: after one step the first cell leads.
  EXPECT_GT(layers.front()[0], layers.front()[1]);
  const std::string lst = c.listing();
  const std::string key = "DISCREPANCY (PERCENT): ";
  int budgets = 0;
  for (std::size_t at = lst.find(key); at != std::string::npos; at = lst.find(key, at + 1)) {
    ++budgets;
    EXPECT_LT(std::fabs(std::stod(lst.substr(at + key.size(), 15))), 1e-6);
  }
  EXPECT_EQ(budgets, 200);
}

}  // namespace
