// Whole runs with transport observations: wells and recharge in cells without face flows,
// so every cell follows its own mixing equation and every observed value has a closed
// form to compare with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"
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

// One row of three cells 10 x 10 x 2, porosity 0.25, two mobile components starting at 1
// and 3; one stress period of 40 in flow_steps equal flow steps, transport steps of 4.
std::string btn_text(int flow_steps) {
  BtnHead head;
  head.layers = 1;
  head.rows = 1;
  head.columns = 3;
  head.periods = 1;
  head.components = 2;
  head.mobile = 2;
  std::string t = korva::testing::btn_head_text(head);
  t += " 0\n";
  t += constant(10.0) + constant(10.0) + constant(2.0) + constant(2.0) + constant(0.25);
  t += int_constant(1) + constant(1.0) + constant(3.0);
  t += f10(-999.0) + f10(0.0) + "\n";
  t += i10(0) + i10(0) + i10(0) + i10(0) + "         F\n";
  t += i10(0) + "\n";
  t += i10(0) + i10(1) + "\n";
  t += "         F" + i10(1) + "\n";
  t += f10(40.0) + i10(flow_steps) + f10(1.0) + "\n" + f10(4.0) + i10(100) + f10(1.0) + f10(0.0) +
       "\n";
  return t;
}

// Cell 1: injection 3 (component 1 at 5, component 2 at 8) and pumping 2. Cell 2:
// recharge 2 (component 1 at 7, component 2 at 4) and evapotranspiration 1 at 0.5,
// plain or segmented. Cell 3: nothing.
linkgen::LinkFile link_file(bool segmented_et) {
  linkgen::LinkFile f;
  f.columns = 3;
  f.header.count(linkgen::Count::Wells) = 1;
  f.header.count(linkgen::Count::Recharge) = 1;
  f.header.count(segmented_et ? linkgen::Count::SegmentedEt : linkgen::Count::Evapotranspiration) =
      1;
  f.header.steady = 1;
  f.header.periods = 1;
  f.steps.resize(1);
  f.steps[0].thksat.assign(3, 2.0);
  f.steps[0].list(linkgen::Term::WEL) = {{1, 1, 1, 3.0}, {1, 1, 1, -2.0}};
  f.steps[0].rch = {{1, 1, 1}, {0.0, 2.0, 0.0}};
  (segmented_et ? f.steps[0].ets : f.steps[0].evt) = {{1, 1, 1}, {0.0, -1.0, 0.0}};
  return f;
}

std::string ssm_text() {
  return "wells, recharge and evapotranspiration\n" + i10(5) + "\n" + i10(0) + "\n" +
         constant(7.0) + constant(4.0) + i10(0) + "\n" + constant(0.5) + constant(0.5) + i10(1) +
         "\n" + i10(1) + i10(1) + i10(1) + f10(5.0) + i10(2) + " 5.0 8.0\n";
}

// The cell of the wells, theta V / dt = 12.5: (12.5 + 2) C1 = 12.5 C0 + 3 Cin.
double well_cell(double c0, double injected, int steps) {
  double c = c0;
  for (int n = 0; n < steps; ++n) c = (12.5 * c + 3.0 * injected) / 14.5;
  return c;
}

struct PstRecord {
  std::string name;
  double time = 0.0, value = 0.0;
};

struct Case {
  TempDir dir;
  std::ostringstream screen;
  int status = -1;

  void run(const std::string& tob, bool segmented_et, int flow_steps = 1) {
    write_file(dir.file("case.btn"), btn_text(flow_steps));
    linkgen::write_link_file(link_file(segmented_et), dir.file("case.ftl"), linkgen::Form::Binary);
    write_file(dir.file("case.ssm"), ssm_text());
    write_file(dir.file("case.gcg"), "1 50 1 0\n1.0 1e-10 1\n");
    write_file(dir.file("case.tob"), tob);
    std::vector<korva::testing::NameEntry> names = {
        {"LIST", 0, "case.lst", {}}, {"BTN", 0, "case.btn", {}}, {"FTL", 0, "case.ftl", {}},
        {"GCG", 0, "case.gcg", {}},  {"SSM", 0, "case.ssm", {}}, {"TOB", 0, "case.tob", {}}};
    write_file(dir.file("case.nam"), korva::testing::name_file_text(names));
    status = korva::testing::run_main_in(dir.path(), "case.nam", screen);
  }
  std::string text(const char* name) { return read_file(dir.file(name)); }
  std::vector<std::string> lines(const char* name) {
    std::istringstream s(text(name));
    std::vector<std::string> out;
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
  }
  // The ".pst" stream: its 15-character tag, then 28-byte records.
  std::vector<PstRecord> pst(std::string& tag) {
    const std::string bytes = text("case.pst");
    tag = bytes.substr(0, 15);
    std::vector<PstRecord> out;
    EXPECT_EQ((bytes.size() - 15) % 28, 0u);
    for (std::size_t at = 15; at + 28 <= bytes.size(); at += 28) {
      PstRecord r;
      r.name = bytes.substr(at, 12);
      std::memcpy(&r.time, bytes.data() + at + 12, 8);
      std::memcpy(&r.value, bytes.data() + at + 20, 8);
      out.push_back(r);
    }
    return out;
  }
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// W1 (well cell, component 2, t = 18), W2 (quiet cell, component 1, every 5th step);
// object 1: the wells of cell 1 (component 2, every step); object 2: half the recharge
// of cell 2 (component 1, every 2nd step); object 3: the evapotranspiration of cell 2
// (component 1, every step).
const std::string kObservations =
    "# observations\n"
    "2 3 1\n"
    "case 41 42 43\n"
    "2 1.0 1 0 0\n"
    "W1 1 1 1 2 18.0 0 0 1.0 2.5\n"
    "W2 1 1 3 1 -5 0 0 0.5 1.2\n"
    "3 1.0 1\n"
    "1 1 2\n"
    "F1 2 -1 1.0 0.0\n"
    "1 1 1 1.0\n"
    "1 1 7\n"
    "F2 1 -2 1.0 7.0\n"
    "1 1 2 0.5\n"
    "1 1 8\n"
    "E1 1 -1 1.0 -0.5\n"
    "1 1 2 1.0\n";

class TobWholeRun : public ::testing::TestWithParam<bool> {};

TEST_P(TobWholeRun, ObservationsFollowTheCellsMixingEquations) {
  Case c;
  c.run(kObservations, GetParam());
  ASSERT_EQ(c.status, 0) << c.screen.str();

  // Expected records in call order: per transport step, component 1's call and then
  // component 2's, each with the concentration observations before the mass fluxes.
  std::vector<PstRecord> expected;
  for (int step = 1; step <= 10; ++step) {
    const double t = 4.0 * step;
    const double c2 = well_cell(3.0, 8.0, step);
    for (int component = 1; component <= 2; ++component) {
      if (step == 5) expected.push_back({"W1          ", 18.0, c2});
      if (step % 5 == 0) expected.push_back({"W2          ", t, 1.0});
      // Wells: 3 x 8 in, 2 x the cell's concentration out.
      expected.push_back({"F1          ", t, 24.0 - 2.0 * c2});
      // Recharge carries its own concentration: 0.5 x 2 x 7.
      if (step % 2 == 0) expected.push_back({"F2          ", t, 7.0});
      // Evapotranspiration takes the smaller of the cell's 1 or more and the given 0.5.
      expected.push_back({"E1          ", t, -0.5});
    }
  }
  std::string tag;
  const std::vector<PstRecord> got = c.pst(tag);
  EXPECT_EQ(tag, "QUORAX_TOB_5.00");
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k + 1));
    EXPECT_EQ(got[k].name, expected[k].name);
    EXPECT_EQ(got[k].time, expected[k].time);
    EXPECT_NEAR(got[k].value, expected[k].value, 1e-8 * (1.0 + std::fabs(expected[k].value)));
  }

  // ".ocn": a block per component and step; W1 and W2 meet only in step 5, whose
  // statistics cover both residuals.
  const std::string ocn = c.text("case.ocn");
  EXPECT_EQ(ocn.rfind("\n CONCENTRATION OBSERVATION OUTPUT FILE\n", 0), 0u);
  EXPECT_EQ(count_of(ocn, "    TRANSPORT STEP:    "), 20u);
  EXPECT_EQ(count_of(ocn, " [No obs wells active at current transport step]\n"), 2u * 8u);
  EXPECT_EQ(count_of(ocn, "    NUMBER OF ACTIVE OBSERVATION POINTS =     2\n"), 2u);
  const double r1 = well_cell(3.0, 8.0, 5) - 2.5, r2 = (1.0 - 1.2) * 0.5;
  const std::string mean_label = "                 MEAN OF RESIDUALS (M) = ";
  const std::size_t at = ocn.find(mean_label);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(ocn.substr(at + mean_label.size(), 15)), (r1 + r2) / 2.0, 1e-6);
  EXPECT_EQ(count_of(ocn, " W2          "), 4u);

  // ".mfx": every component and step has a block; object 2 is listed only in even steps.
  const std::vector<std::string> mfx = c.lines("case.mfx");
  int f1 = 0, f2 = 0;
  for (const std::string& line : mfx) {
    if (line.rfind("    1  F1          ", 0) == 0) ++f1;
    if (line.rfind("    2  F2          ", 0) == 0) {
      ++f2;
      EXPECT_NE(line.find("   7.000    "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(f1, 20);
  EXPECT_EQ(f2, 10);
  EXPECT_EQ(count_of(c.text("case.mfx"), "[No flux object active at current transport step]"), 0u);
}

// A time of -3 counts transport steps within each flow step: two flow steps of five
// transport steps each select step 3 of both (times 12 and 32), never step 6 of the run.
TEST(TobWholeRunSteps, StepIntervalRestartsWithEachFlowStep) {
  Case c;
  c.run("1 1 1\ncase 41 0 43\n1 1.0 0 0 0\nQ 1 1 3 2 -3 0 0 1.0 0.0\n", false, 2);
  ASSERT_EQ(c.status, 0) << c.screen.str();
  std::string tag;
  const std::vector<PstRecord> got = c.pst(tag);
  ASSERT_EQ(got.size(), 4u);  // one call per component
  const double times[] = {12.0, 12.0, 32.0, 32.0};
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].name, "Q           ");
    EXPECT_EQ(got[k].time, times[k]);
    EXPECT_NEAR(got[k].value, 3.0, 1e-12);  // the quiet cell keeps component 2's start
  }
  const std::string ocn = c.text("case.ocn");
  EXPECT_EQ(count_of(ocn, "          TIME STEP:        2\n"), 10u);
  EXPECT_FALSE(std::filesystem::exists(c.dir.file("case.mfx")));
}

INSTANTIATE_TEST_SUITE_P(EvapotranspirationForms, TobWholeRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Segmented" : "Plain"; });

}  // namespace
