// Whole runs of the korva program with storage alone (no advection, dispersion, sinks or
// reactions): nothing may move, every budget must close, and the link file's faults stop
// the run with their messages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const std::string kKorva = std::string(KORVA_BINARY_DIR) + "/apps/korva";

constexpr int kColumns = 4, kRows = 3, kLayers = 2;
constexpr int kCells = kColumns * kRows * kLayers;
constexpr double kInactive = -999.0;

using Result = korva::testing::ProgramRun;

Result run_korva(const TempDir& dir) {
  return korva::testing::run_program(kKorva, dir, "case.nam");
}

std::string f10(const std::string& v) {
  return std::string(v.size() < 10 ? 10 - v.size() : 0, ' ') + v;
}

// Initial concentration of cell n (0-based, grid order).
double initial(int n) {
  return 1.0 + 0.5 * n;
}

// Basic-transport input: constant cell (1,1,1), cell (4,3,2) inactive; two stress periods
// of one flow step of 10 days each, transport steps of dt0, output at 5 and 20 (or at
// the ends of the stress periods only).
std::string btn_text(const std::string& dt0, bool output_times, int mxstrn2) {
  std::ostringstream t;
  t << "storage only\nno transport terms\n";
  for (int v : {kLayers, kRows, kColumns, 2, 1, 1}) t << f10(std::to_string(v));
  t << "\nDAY M   KG  \nF F F F F F\n";
  t << " 0 1\n";  // layer 1 confined, layer 2 convertible
  auto constant = [&](const char* value) { t << f10("0") << f10(value) << "\n"; };
  constant("10.0");                                   // DELR
  constant("5.0");                                    // DELC
  constant("0.0");                                    // top
  for (int k = 0; k < kLayers; ++k) constant("2.0");  // DZ
  for (int k = 0; k < kLayers; ++k) constant("0.3");  // porosity
  for (int k = 0; k < kLayers; ++k) {
    t << f10("103") << f10("1") << "\n";
    for (int n = 0; n < kColumns * kRows; ++n) {
      const bool constant_cell = k == 0 && n == 0;
      const bool inactive_cell = k == 1 && n == kColumns * kRows - 1;
      t << (constant_cell ? " -1" : inactive_cell ? " 0" : " 1");
    }
    t << "\n";
  }
  for (int k = 0; k < kLayers; ++k) {
    t << f10("103") << f10("1.0") << "\n";
    for (int n = 0; n < kColumns * kRows; ++n) t << " " << initial(k * kColumns * kRows + n);
    t << "\n";
  }
  t << f10("-999.0") << f10("0.0") << "\n";
  t << f10("0") << f10("0") << f10("0") << f10("0") << f10("T") << "\n";
  if (output_times)
    t << f10("2") << "\n" << f10("5.0") << f10("20.0") << "\n";
  else
    t << f10("0") << "\n";
  t << f10("0") << f10("1") << "\n";
  t << f10("T") << f10("1") << "\n";
  for (int p = 0; p < 2; ++p)
    t << f10("10.0") << f10("1") << f10("1.0") << "\n"
      << f10(dt0) << f10(std::to_string(p == 0 ? 100 : mxstrn2)) << f10("1.0") << f10("0.0")
      << "\n";
  return t.str();
}

// The link file of the case: steady, no flow-model packages; the inactive cell is dry.
// With flow_periods 2 every flow step is read (and its "CNH" record must be passed over).
linkgen::LinkFile link_file(int flow_periods) {
  linkgen::Description d;
  d.columns = kColumns;
  d.rows = kRows;
  d.layers = kLayers;
  d.delr = {10.0};
  d.delc = {5.0};
  d.dz = {2.0};
  d.periods = flow_periods;
  for (int p = 1; p <= flow_periods; ++p) {
    linkgen::StepSpec s;
    s.period = p;
    s.dry = {{kLayers, kRows, kColumns}};
    s.full = {{2, 1, 2}};  // -111 in the convertible layer
    d.steps.push_back(s);
  }
  return linkgen::build(d);
}

struct Case {
  TempDir dir;
  explicit Case(const linkgen::LinkFile& link, linkgen::Form form, const std::string& dt0 = "2.5",
                const std::string& gcg = "1 50 1 0\n1.0 1e-6 1\n", bool output_times = true,
                int mxstrn2 = 100) {
    write_file(dir.file("case.btn"), btn_text(dt0, output_times, mxstrn2));
    write_file(dir.file("case.gcg"), gcg);
    linkgen::write_link_file(link, dir.file("case.ftl"), form);
    const bool free = form == linkgen::Form::Free;
    write_file(dir.file("case.nam"),
               korva::testing::name_file_text(
                   {{"LIST", 16, "case.lst", {}},
                    {"BTN", 1, "case.btn", {}},
                    {"FTL", 10, "case.ftl",
                     free ? std::vector<std::string>{"FREE"} : std::vector<std::string>{}},
                    {"GCG", 9, "case.gcg", {}}}));
  }
};

struct UcnLayer {
  std::int32_t transport_step, flow_step, period, layer;
  float time;
  std::vector<float> values;
};

std::vector<UcnLayer> read_ucn(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<UcnLayer> out;
  const std::size_t record = 44 + 4 * kColumns * kRows;
  auto i32 = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto f32 = [&](std::size_t at) {
    float v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  for (std::size_t at = 0; at + record <= bytes.size(); at += record) {
    UcnLayer l{i32(at), i32(at + 4), i32(at + 8), i32(at + 40), f32(at + 12), {}};
    EXPECT_EQ(i32(at + 32), kColumns);
    EXPECT_EQ(i32(at + 36), kRows);
    for (int n = 0; n < kColumns * kRows; ++n) l.values.push_back(f32(at + 44 + 4 * n));
    out.push_back(l);
  }
  EXPECT_EQ(bytes.size() % record, 0u);
  return out;
}

class StorageRun : public ::testing::TestWithParam<std::tuple<linkgen::Form, int>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  }
};

INSTANTIATE_TEST_SUITE_P(
    LinkForms, StorageRun,
    ::testing::Combine(::testing::Values(linkgen::Form::Binary, linkgen::Form::Free),
                       ::testing::Values(1, 2)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == linkgen::Form::Binary ? "Bytes" : "Text") +
             (std::get<1>(info.param) == 1 ? "ReadOnce" : "ReadEveryStep");
    });

TEST_P(StorageRun, NothingMovesAndTheBudgetCloses) {
  const auto [form, flow_periods] = GetParam();
  Case c(link_file(flow_periods), form);
  const Result r = run_korva(c.dir);
  ASSERT_EQ(r.status, 0) << r.screen;
  const std::size_t done = r.screen.rfind("\n Program completed.   Total CPU time:");
  ASSERT_NE(done, std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find(" minutes ", done), std::string::npos);
  EXPECT_EQ(r.screen.substr(r.screen.size() - 9), " seconds\n");

  // Output at 5, at the end of each stress period (10) and at 20.
  const std::vector<UcnLayer> ucn = read_ucn(c.dir.file("KORVA001.UCN"));
  ASSERT_EQ(ucn.size(), 3u * kLayers);
  const float times[3] = {5.0f, 10.0f, 20.0f};
  for (std::size_t rec = 0; rec < ucn.size(); ++rec) {
    const UcnLayer& l = ucn[rec];
    EXPECT_EQ(l.time, times[rec / kLayers]);
    EXPECT_EQ(l.layer, static_cast<int>(rec % kLayers) + 1);
    for (int n = 0; n < kColumns * kRows; ++n) {
      const int cell = (l.layer - 1) * kColumns * kRows + n;
      const double expected = cell == kCells - 1 ? kInactive : initial(cell);
      EXPECT_NEAR(l.values[static_cast<std::size_t>(n)], expected, 1e-6 * std::fabs(expected))
          << "record " << rec << " cell " << cell;
    }
  }

  // One summary line per transport step: nothing in, nothing out, both discrepancies 0.
  std::istringstream mas(read_file(c.dir.file("KORVA001.MAS")));
  std::string line;
  int lines = 0, steps = 0;
  while (std::getline(mas, line)) {
    if (++lines <= 2) continue;
    std::istringstream values(line);
    std::vector<double> v;
    for (double x; values >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 9u) << line;
    EXPECT_EQ(v[1], 0.0) << line;
    EXPECT_EQ(v[2], 0.0) << line;
    EXPECT_EQ(v[7], 0.0) << line;
    EXPECT_EQ(v[8], 0.0) << line;
    // Every active cell: 10 x 5 x 2 x 0.3 = 30 per unit of concentration.
    EXPECT_NEAR(v[6], 4455.0, 0.05) << line;
    ++steps;
  }
  EXPECT_EQ(steps, 2 * 4);  // four steps of 2.5 days per stress period
  const std::string listing = read_file(c.dir.file("case.lst"));
  EXPECT_EQ(listing.find("WARNING: GCG SOLVER DID NOT CONVERGE"), std::string::npos);
  EXPECT_NE(listing.find("END OF MODEL OUTPUT"), std::string::npos);
  // No flow at all: neither advection limit applies.
  EXPECT_NE(listing.find(" = 0.1000E+31(WHEN MIN. R.F.=1)  AT K=   0, I=   0, J=   0\n"),
            std::string::npos);
}

TEST(StorageRunFaults, LinkFileFaultsStopWithTheirMessages) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  struct Fault {
    const char* name;
    void (*apply)(linkgen::LinkFile&);
    const char* message;
  };
  const Fault faults[] = {
      {"tag", [](linkgen::LinkFile& f) { f.header.tag = "MODF4.00.00"; },
       " Error Reading Flow-Transport Link File Possibly Caused by:\n"},
      {"label",
       [](linkgen::LinkFile& f) { f.steps[0].fault(linkgen::Term::THKSAT).label = "THKSAX"; },
       " NAME OF THE FLOW TERM SAVED IN FLOW-TRANSPORT LINK FILE =THKSAX          \n"},
      {"period",
       [](linkgen::LinkFile& f) {
         f.steps[0].fault(linkgen::Term::QYY).period_step = std::array<std::int32_t, 2>{1, 2};
       },
       " NUMBER OF TIME STEP IN FLOW-TRANSPORT LINK FILE     =  2\n"},
      {"grid",
       [](linkgen::LinkFile& f) {
         f.steps[0].fault(linkgen::Term::QZZ).grid = std::array<std::int32_t, 3>{4, 3, 3};
       },
       " NUMBER OF LAYERS FLOW-TRANSPORT LINK FILE     =    3\n"},
  };
  for (const linkgen::Form form : {linkgen::Form::Binary, linkgen::Form::Free})
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(fault.name) + (form == linkgen::Form::Binary ? " bytes" : " text"));
      linkgen::LinkFile link = link_file(1);
      fault.apply(link);
      Case c(link, form);
      const Result r = run_korva(c.dir);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.screen.find(fault.message), std::string::npos) << r.screen;
      EXPECT_EQ(r.screen.find("Program completed."), std::string::npos);
    }
}

// A run stopped in its second stress period (too few transport steps) keeps what the steps
// before the stop wrote, and nothing of an earlier run: each output was emptied when the
// run named it.
TEST(StorageRunFaults, AStopInTheSecondPeriodKeepsTheFirstPeriodsResults) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  Case c(link_file(1), linkgen::Form::Binary, "2.5", "1 50 1 0\n1.0 1e-6 1\n", true, 2);
  write_file(c.dir.file("KORVA001.UCN"), std::string(4000, 'x'));
  write_file(c.dir.file("KORVA001.MAS"), "an earlier run's budgets\n");
  const Result r = run_korva(c.dir);
  EXPECT_EQ(r.status, 1) << r.screen;
  EXPECT_EQ(r.screen.find("Program completed."), std::string::npos);
  const std::string listing = read_file(c.dir.file("case.lst"));
  const std::string tail =
      " NUMBER OF TRANSPORT STEPS EXCEEDS SPECIFIED MAXIMUM (MXSTRN) =         2\n\n"
      " RUN STOPPED IN TRANSPORT STEP    2 OF TIME STEP    1, STRESS PERIOD    2; THE OUTPUT "
      "FILES HOLD WHAT THE STEPS BEFORE THE STOP WROTE\n";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
  // Output at 5, at the end of period 1 and at the step MXSTRN of period 2 (15).
  const std::vector<UcnLayer> ucn = read_ucn(c.dir.file("KORVA001.UCN"));
  ASSERT_EQ(ucn.size(), 3u * kLayers);
  for (std::size_t rec = 0; rec < ucn.size(); ++rec)
    EXPECT_EQ(ucn[rec].time, (std::array<float, 3>{5.0f, 10.0f, 15.0f}[rec / kLayers]));
  const auto mas = korva::testing::read_mass_summary(c.dir.file("KORVA001.MAS"));
  ASSERT_EQ(mas.size(), 4u + 2u);
  EXPECT_EQ(mas.back()[0], 15.0);
  EXPECT_EQ(read_file(c.dir.file("KORVA001.MAS")).find("earlier"), std::string::npos);

  // The same folder run again, now stopping before its first step: no result of the
  // run above stays.
  write_file(c.dir.file("case.gcg"), "1 50 1 0\n");
  const Result again = run_korva(c.dir);
  EXPECT_EQ(again.status, 1) << again.screen;
  EXPECT_EQ(read_file(c.dir.file("KORVA001.UCN")).size(), 0u);
  EXPECT_EQ(korva::testing::read_mass_summary(c.dir.file("KORVA001.MAS")).size(), 0u);
  EXPECT_NE(read_file(c.dir.file("case.lst"))
                .find(" RUN STOPPED BEFORE ITS FIRST TRANSPORT STEP; THE OUTPUT FILES HOLD"),
            std::string::npos);
}

// A file that cannot be written, during the run or at its close, ends the run with the
// error number and the file's name, never "Program completed.": a full device, or a
// file-size limit the listing outgrows (SIGXFSZ ignored, so the write fails instead).
TEST(StorageRunFaults, AFileThatCannotBeWrittenStopsWithItsNumber) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  struct Fault {
    const char* file;  // linked to /dev/full, or nullptr for the limit
    const char* message;
  };
  const Fault faults[] = {
      {"KORVA001.UCN", "severe 28: write failed on close, unit 201, file KORVA001.UCN"},
      {"KORVA001.MAS", "severe 28: write failed on close, unit 601, file KORVA001.MAS"},
      {"case.lst", "severe 28: write failed, unit 16, file case.lst"},
      {"QUOR.CNF", "severe 28: write failed on close, unit 17, file QUOR.CNF"},
      {nullptr, "severe 28: write failed, unit 16, file case.lst"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.file != nullptr ? f.file : "file-size limit");
    Case c(link_file(1), linkgen::Form::Binary);
    if (f.file != nullptr) std::filesystem::create_symlink("/dev/full", c.dir.file(f.file));
    const Result r = korva::testing::run_program(
        kKorva, c.dir, "case.nam", "", f.file != nullptr ? "" : "trap '' XFSZ; ulimit -f 16;");
    EXPECT_EQ(r.status, 28) << r.screen;
    EXPECT_NE(r.screen.find(f.message), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Program completed."), std::string::npos) << r.screen;
  }
}

// A transport step that ends its flow step unconverged is accepted with a warning; one
// that does not is the end of the run. (A negative closure criterion never closes.)
TEST(StorageRunFaults, UnconvergedSolverAtTheFlowStepEndWarnsElsewhereStops) {
  ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  {
    Case c(link_file(1), linkgen::Form::Binary, "0.0", "1 3 1 0\n1.0 -1.0 1\n", false);
    const Result r = run_korva(c.dir);
    EXPECT_EQ(r.status, 0) << r.screen;
    const std::string listing = read_file(c.dir.file("case.lst"));
    for (const char* period : {"    1;", "    2;"}) {
      EXPECT_NE(listing.find(" WARNING: GCG SOLVER DID NOT CONVERGE IN TRANSPORT STEP     1 OF"
                             " TIME STEP     1, STRESS PERIOD" +
                             std::string(" ") + period),
                std::string::npos)
          << listing;
    }
  }
  {
    Case c(link_file(1), linkgen::Form::Binary, "2.5", "1 3 1 0\n1.0 -1.0 1\n", false);
    const Result r = run_korva(c.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.screen.find(" STOP. GCG SOLVER FAILED TO CONVERGE.\n"), std::string::npos)
        << r.screen;
  }
}

}  // namespace
