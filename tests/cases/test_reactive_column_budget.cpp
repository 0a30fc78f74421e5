// Whole runs with sinks, sources and reactions together: every term is listed under its
// label in the cumulative budget and the budget closes; and evapotranspiration with a
// given concentration, whose form changes with the cell's concentration, in a run whose
// step length never changes.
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
std::string entry(int column, double conc, int type) {
  return i10(1) + i10(1) + i10(column) + f10(conc) + i10(type) + "\n";
}

// One row of `columns` cells 10 x 10 x 2, porosity 0.25; one stress period of 40 in
// constant transport steps of 4, results (and budgets) at every step.
std::string btn_text(int columns, double initial) {
  BtnHead head;
  head.layers = 1;
  head.rows = 1;
  head.columns = columns;
  std::string t = korva::testing::btn_head_text(head) + " 0\n";
  t += constant(10.0) + constant(10.0) + constant(2.0) + constant(2.0) + constant(0.25);
  t += int_constant(1) + constant(initial);
  t += f10(-999.0) + f10(0.0) + "\n";
  t += i10(0) + i10(0) + i10(0) + i10(0) + "         T\n";
  t += i10(-1) + "\n";
  t += i10(0) + i10(1) + "\n";
  t += "         F" + i10(1) + "\n";
  t += f10(40.0) + i10(1) + f10(1.0) + "\n" + f10(4.0) + i10(1000) + f10(1.0) + f10(0.0) + "\n";
  return t;
}

struct Model {
  TempDir dir;
  std::ostringstream screen;
  int status = -1;

  // files: name-file type and content; every package gets the file "case.<type>".
  void run(const std::vector<std::pair<std::string, std::string>>& files,
           const linkgen::LinkFile& link) {
    linkgen::write_link_file(link, dir.file("case.ftl"), linkgen::Form::Binary);
    std::vector<korva::testing::NameEntry> names = {{"LIST", 0, "case.lst", {}},
                                                    {"FTL", 0, "case.ftl", {}}};
    for (const auto& [type, text] : files) {
      const std::string name = "case." + type;
      write_file(dir.file(name), text);
      names.push_back({type, 0, name, {}});
    }
    write_file(dir.file("case.nam"), korva::testing::name_file_text(names));
    status = korva::testing::run_main_in(dir.path(), "case.nam", screen);
  }
  std::vector<std::vector<float>> saved() {
    return korva::testing::saved_layers(dir.file("KORVA001.UCN"));
  }
  std::string listing() { return read_file(dir.file("case.lst")); }
};

// Every discrepancy the listing prints, in order.
std::vector<double> discrepancies(const std::string& lst) {
  const std::string key = "DISCREPANCY (PERCENT): ";
  std::vector<double> out;
  for (std::size_t at = lst.find(key); at != std::string::npos; at = lst.find(key, at + 1))
    out.push_back(std::stod(lst.substr(at + key.size(), 15)));
  return out;
}

struct BudgetLine {
  std::size_t at = std::string::npos;
  double in = 0.0, out = 0.0;
};
// The line of a 25-character label in a budget printout, searched from `from`.
BudgetLine budget_line(const std::string& budget, const std::string& label, std::size_t from) {
  BudgetLine b;
  b.at = budget.find(std::string(30, ' ') + label, from);
  if (b.at == std::string::npos) return b;
  const std::size_t values = b.at + 30 + label.size();
  b.in = std::stod(budget.substr(values, 15));
  b.out = std::stod(budget.substr(values + 15 + 13, 15));
  return b;
}

// A row of four cells: cell 1 fixed at concentration 1 by the sink/source input and
// feeding the row by diffusion; a well (in at 3) in cell 2; a drain and evapotranspiration
// (given concentration 0.05, below the cell's after a while) in cell 3; recharge (at 2) and
// a constant-head outflow in cell 4.
linkgen::LinkFile budget_link() {
  linkgen::LinkFile f;
  f.columns = 4;
  for (auto count : {linkgen::Count::Wells, linkgen::Count::Drains, linkgen::Count::Recharge,
                     linkgen::Count::Evapotranspiration})
    f.header.count(count) = 1;
  f.header.steady = 1;
  f.header.periods = 1;
  f.steps.resize(1);
  linkgen::StepRecords& s = f.steps[0];
  s.thksat.assign(4, 2.0);
  s.list(linkgen::Term::WEL) = {{1, 1, 2, 1.0}};
  s.list(linkgen::Term::DRN) = {{1, 1, 3, -0.5}};
  s.list(linkgen::Term::CNH) = {{1, 1, 4, -0.8}};
  s.rch = {{1, 1, 1, 1}, {0.0, 0.0, 0.0, 0.5}};
  s.evt = {{1, 1, 1, 1}, {0.0, 0.0, -0.2, 0.0}};
  return f;
}

std::string budget_ssm() {
  return "budget case\n" + i10(10) + "\n" + i10(0) + "\n" + constant(2.0) + i10(0) + "\n" +
         constant(0.05) + i10(2) + "\n" + entry(1, 1.0, -1) + entry(2, 3.0, 2);
}

std::string rct_text(int sorption, int reaction, const std::vector<double>& arrays) {
  std::string t = i10(sorption) + i10(reaction) + i10(2) + i10(0) + "\n";
  for (double a : arrays) t += constant(a);
  return t;
}

struct ReactionCase {
  const char* name;
  std::string rct;
  bool immobile;  // the immobile-domain section is listed
};

TEST(ReactiveBudget, EveryTermIsListedUnderItsLabelAndTheBudgetCloses) {
  const ReactionCase cases[] = {
      {"linear sorption, first-order decay", rct_text(1, 1, {1.6, 0.5, 0.0, 0.01, 0.005}), false},
      {"rate-limited sorption, first-order decay", rct_text(4, 1, {1.6, 0.5, 0.02, 0.01, 0.005}),
       false},
      {"dual domain with sorption, first-order decay",
       rct_text(6, 1, {1.6, 0.1, 0.5, 0.02, 0.01, 0.005}), true},
  };
  const std::string dsp =
      "# diffusion only\n" + constant(0.0) + constant(0.1) + constant(0.01) + constant(0.5);
  for (const ReactionCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    Model m;
    m.run({{"BTN", btn_text(4, 0.0)},
           {"DSP", dsp},
           {"SSM", budget_ssm()},
           {"RCT", rc.rct},
           {"GCG", "30 100 2 0\n1.0 1e-12 1\n"}},
          budget_link());
    ASSERT_EQ(m.status, 0) << m.screen.str();
    const std::string lst = m.listing();
    const std::size_t last = lst.rfind("CUMMULATIVE MASS BUDGETS");
    ASSERT_NE(last, std::string::npos);
    const std::string budget = lst.substr(last);

    // Listed in this order; every one of these moved mass (constant head: out only).
    struct Want {
      const char* label;
      int sign;  // +1 net in, -1 net out
    };
    std::vector<Want> want = {{" CONSTANT CONCENTRATION: ", +1}, {"          CONSTANT HEAD: ", -1},
                              {"                  WELLS: ", +1}, {"                 DRAINS: ", -1},
                              {"               RECHARGE: ", +1}, {"     EVAPOTRANSPIRATION: ", -1},
                              {" 1ST/0TH ORDER REACTION: ", -1}, {"  MASS STORAGE (SOLUTE): ", -1},
                              {"  MASS STORAGE (SORBED): ", -1}};
    if (rc.immobile) {
      want.push_back({"....immobile domain....", 0});
      want.push_back({" 1ST/0TH ORDER REACTION: ", -1});
      want.push_back({"  MASS STORAGE (SOLUTE): ", -1});
      want.push_back({"  MASS STORAGE (SORBED): ", -1});
    }
    std::size_t from = 0;
    for (const Want& w : want) {
      SCOPED_TRACE(w.label);
      if (w.sign == 0) {
        from = budget.find(std::string(30, ' ') + w.label, from);
        ASSERT_NE(from, std::string::npos);
        continue;
      }
      const BudgetLine b = budget_line(budget, w.label, from);
      ASSERT_NE(b.at, std::string::npos) << budget;
      from = b.at + 1;
      EXPECT_GE(b.in, 0.0);
      EXPECT_LE(b.out, 0.0);
      EXPECT_GT(w.sign * (b.in + b.out), 0.0) << budget.substr(b.at, 100);
    }
    EXPECT_EQ(budget.find("           MASS LOADING: "), std::string::npos);
    if (!rc.immobile) {
      EXPECT_EQ(budget.find("....immobile domain...."), std::string::npos);
    }

    const std::vector<double> d = discrepancies(lst);
    ASSERT_EQ(d.size(), 10u);
    for (double v : d) EXPECT_LT(std::fabs(v), 1e-6);
  }
}

// One cell without face flows, theta V / dt = 12.5, in steps of constant length. The
// evapotranspiration sink (2 per unit time, given concentration 0.5) takes the smaller of
// 0.5 and the cell's concentration; outer iterations settle the form, so each step solves
//   12.5 (C1 - C0) = sources - pumping C1 - 2 min(C1, 0.5).
// Rising: a well brings 2 at concentration 1. Falling: a well brings 10 of clean water
// and a second one pumps 8.
TEST(ReactiveBudget, EvapotranspirationChangingFormInConstantStepsFollowsItsEquation) {
  struct EtCase {
    const char* name;
    double initial;
    std::vector<linkgen::Point> wells;
    std::string points;  // the point list of the sink/source input
    double source_mass, pumping;
  };
  const EtCase cases[] = {
      {"rising", 0.0, {{1, 1, 1, 2.0}}, i10(1) + "\n" + entry(1, 1.0, 2), 2.0, 0.0},
      {"falling", 2.0, {{1, 1, 1, 10.0}, {1, 1, 1, -8.0}}, i10(0) + "\n", 0.0, 8.0},
  };
  for (const EtCase& ec : cases) {
    SCOPED_TRACE(ec.name);
    linkgen::LinkFile f;
    f.columns = 1;
    f.header.count(linkgen::Count::Wells) = 1;
    f.header.count(linkgen::Count::Evapotranspiration) = 1;
    f.header.steady = 1;
    f.header.periods = 1;
    f.steps.resize(1);
    f.steps[0].thksat = {2.0};
    f.steps[0].list(linkgen::Term::WEL) = ec.wells;
    f.steps[0].evt = {{1}, {-2.0}};
    const std::string ssm =
        "evapotranspiration\n" + i10(5) + "\n" + i10(0) + "\n" + constant(0.5) + ec.points;
    Model m;
    m.run({{"BTN", btn_text(1, ec.initial)}, {"SSM", ssm}, {"GCG", "30 50 1 0\n1.0 1e-12 1\n"}}, f);
    ASSERT_EQ(m.status, 0) << m.screen.str();
    const auto layers = m.saved();
    ASSERT_EQ(layers.size(), 10u);
    double c = ec.initial;
    bool both_forms[2] = {false, false};
    for (std::size_t n = 0; n < layers.size(); ++n) {
      const double at_cell = (12.5 * c + ec.source_mass) / (12.5 + ec.pumping + 2.0);
      both_forms[at_cell <= 0.5 ? 1 : 0] = true;
      c = at_cell <= 0.5 ? at_cell : (12.5 * c + ec.source_mass - 1.0) / (12.5 + ec.pumping);
      EXPECT_NEAR(layers[n][0], c, 2e-6 * std::fabs(c) + 1e-7) << "step " << n + 1;
    }
    EXPECT_TRUE(both_forms[0] && both_forms[1]) << "the case must cross 0.5";
    for (double v : discrepancies(m.listing())) EXPECT_LT(std::fabs(v), 1e-6);
  }
}

}  // namespace
