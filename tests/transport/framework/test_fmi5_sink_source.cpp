#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"
#include "transport/framework/btn5.h"
#include "transport/framework/flow_link/fmi5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using linkgen::Count;
using linkgen::Form;
using linkgen::Point;
using linkgen::Term;
using quorax::TransportRun;

// A run with the grid, the basic-transport arrays and the sink/source arrays that the
// sink/source package would reserve, and a link file positioned at its "CNH" record.
// Every cell: DELR 10, DELC 10, saturated thickness 5, porosity 0.25, active.
struct SinkRun {
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};
  linkgen::LinkFile file;

  SinkRun(int columns, int rows, int layers, int mxss, std::initializer_list<Count> counts,
          int components = 1) {
    run.PACKAGE_UNITS[quorax::kSlotSSM] = 4;
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    quorax::Dimensions& d = run.dims;
    d.N_COLUMNS = columns;
    d.N_ROWS = rows;
    d.N_LAYERS = layers;
    d.N_COMPONENTS = components;
    d.N_MOBILE = components;
    d.NODES = columns * rows * layers;
    quorax::BTN5_ALLOCATE(run);

    file.columns = columns;
    file.rows = rows;
    file.layers = layers;
    file.steps.resize(1);
    for (Count c : counts) file.header.count(c) = 1;
    set_flag(counts, Count::Wells, quorax::kFlowWells);
    set_flag(counts, Count::Drains, quorax::kFlowDrains);
    set_flag(counts, Count::Recharge, quorax::kFlowRecharge);
    set_flag(counts, Count::Evapotranspiration, quorax::kFlowEvapotranspiration);
    set_flag(counts, Count::Rivers, quorax::kFlowRivers);
    set_flag(counts, Count::GeneralHead, quorax::kFlowGeneralHead);
    set_flag(counts, Count::Streams, quorax::kFlowStreams);
    set_flag(counts, Count::Reservoirs, quorax::kFlowReservoirs);
    set_flag(counts, Count::SpecifiedHeadFlow, quorax::kFlowSpecifiedHeadFlow);
    set_flag(counts, Count::MultiNodeWells, quorax::kFlowMultiNodeWells);
    set_flag(counts, Count::DrainsReturnFlow, quorax::kFlowDrainsReturn);
    set_flag(counts, Count::SegmentedEt, quorax::kFlowSegmentedEt);

    quorax::SinkSourceSettings& s = run.ssm;
    const auto& link = run.link;
    const long g2 = static_cast<long>(columns) * rows;
    const bool et =
        link.flag(quorax::kFlowEvapotranspiration) || link.flag(quorax::kFlowSegmentedEt);
    s.MXSS = mxss;
    s.RECHARGE_LAYER = link.flag(quorax::kFlowRecharge) ? run.reserve_ix(g2, "RL") : run.skip_ix();
    s.ET_LAYER = et ? run.reserve_ix(g2, "EL") : run.skip_ix();
    s.RECHARGE_FLUX = link.flag(quorax::kFlowRecharge) ? run.reserve_x(g2, "RF") : run.skip_x();
    s.ET_FLUX = et ? run.reserve_x(g2, "EF") : run.skip_x();
    s.SINK_SOURCE_TABLE = run.reserve_x(7L * mxss, "SS");
    run.allocate_work_arrays();
    fill(run.btn.DELR, 10.0);
    fill(run.btn.DELC, 10.0);
    fill(run.btn.SAT_THICKNESS, 5.0);
    fill(run.btn.POROSITY, 0.25);
    for (auto& b : run.ix(run.btn.CELL_BOUNDARY)) b = 1;
    run.state.PERIOD = 1;
    run.state.FLOW_STEP = 1;
    run.link.LINK_ECHO = 'N';
  }

  void set_flag(std::initializer_list<Count> counts, Count c, int flag) {
    for (Count x : counts)
      if (x == c) run.link.FLOW_PACKAGE_FLAGS[static_cast<std::size_t>(flag - 1)] = quorax::kTrue;
  }
  void fill(quorax::XSlice s, double v) {
    for (double& x : run.x(s)) x = v;
  }
  std::vector<Point>& list(Term t) { return file.steps[0].list(t); }
  std::size_t cell(int k, int i, int j) const {
    return static_cast<std::size_t>(((k - 1) * run.dims.N_ROWS + (i - 1)) * run.dims.N_COLUMNS +
                                    (j - 1));
  }
  std::int32_t& mark(int k, int i, int j, int comp = 1) {
    return run.ix_component(run.btn.CELL_BOUNDARY, comp)[cell(k, i, j)];
  }
  double field(int l, int f) {
    return run.x(run.ssm.SINK_SOURCE_TABLE)[static_cast<std::size_t>((l - 1) * 7 + (f - 1))];
  }
  // An input entry of the sink/source package, as its read stage stores it.
  void input_entry(int l, int k, int i, int j, double conc, int type) {
    auto t = run.x(run.ssm.SINK_SOURCE_TABLE);
    const std::size_t b = static_cast<std::size_t>((l - 1) * 7);
    t[b] = k;
    t[b + 1] = i;
    t[b + 2] = j;
    t[b + 3] = conc;
    t[b + 5] = type;
    run.ssm.INPUT_POINT_COUNT = std::max(run.ssm.INPUT_POINT_COUNT, l);
  }

  // Writes the link file and leaves the unit at the first sink/source record.
  void open(Form form) {
    linkgen::write_link_file(file, dir.file("t.ftl"), form);
    open_written(form);
  }
  void open_written(Form form) {
    const std::string path = dir.file("t.ftl");
    run.link.LINK_FREE_FORMAT = form == Form::Free ? 1 : 0;
    korva::Unit& u =
        run.units.open(run.LINK_UNIT, path,
                       form == Form::Free ? korva::FileForm::Formatted : korva::FileForm::Stream,
                       korva::FileStatus::Old, korva::FileAction::Read);
    if (form == Form::Binary) {
      std::string skip;
      ASSERT_TRUE(u.read_chars(skip, linkgen::record_offset(file, 0, Term::CNH)));
    } else {
      const std::vector<std::string> records = linkgen::free_records(file);
      std::string line;
      for (const std::string& r : records) {
        if (r.find("CNH") != std::string::npos) break;
        ASSERT_TRUE(u.read_record(line));
      }
    }
  }
  // The file as written, then changed by patch (the writer refuses what the reader must
  // refuse), the unit left at the first sink/source record.
  template <class Patch>
  void open_patched(Form form, Patch patch) {
    const std::string path = dir.file("t.ftl");
    linkgen::write_link_file(file, path, form);
    std::string content = read_file(path);
    patch(content);
    korva::testing::write_file(path, content);
    open_written(form);
  }
  // Reads the sink/source terms; the exit status of a stop, or 0.
  int read() {
    try {
      quorax::FMI5_READ_SINK_SOURCE_TERMS(run);
    } catch (const korva::RunStop& s) {
      return s.status;
    }
    return 0;
  }
  std::string listing() {
    run.units.get(run.LISTING_UNIT).flush();
    return read_file(dir.file("t.lst"));
  }
};

class SinkSourceForms : public ::testing::TestWithParam<Form> {};

// Every point label gets its type code and field 7, in file order; flows become
// per unit saturated volume (V = 500).
TEST_P(SinkSourceForms, EveryPointLabelGivesItsEntry) {
  SinkRun c(6, 4, 2, 20,
            {Count::Wells, Count::Drains, Count::Rivers, Count::GeneralHead, Count::Streams,
             Count::Reservoirs, Count::SpecifiedHeadFlow, Count::MultiNodeWells,
             Count::DrainsReturnFlow});
  struct Case {
    Term term;
    int type;
    Point p;
  };
  const std::vector<Case> cases = {
      {Term::CNH, 1, {1, 1, 1, -50.0}},
      {Term::WEL, 2, {1, 2, 3, 100.0}},
      {Term::DRN, 3, {2, 4, 6, -25.0}},
      {Term::RIV, 4, {2, 1, 6, 10.0}},
      {Term::GHB, 5, {1, 4, 1, -5.0}},
      {Term::STR, 21, {2, 2, 2, 7.5}},
      {Term::RES, 22, {1, 3, 5, -1.0}},
      {Term::FHB, 23, {2, 3, 3, 2.5}},
      {Term::MNW, 27, {1, 2, 5, -20.0, 3, 99.0}},
      {Term::DRT, 28, {2, 4, 4, 40.0, 7, 0.0}},
  };
  for (const Case& k : cases) c.list(k.term).push_back(k.p);
  c.open(GetParam());
  ASSERT_EQ(c.read(), 0) << c.screen.str();
  ASSERT_EQ(c.run.ssm.POINT_COUNT, static_cast<int>(cases.size()));
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& k = cases[n];
    const int l = static_cast<int>(n) + 1;
    SCOPED_TRACE(std::string(linkgen::term_label(k.term)));
    EXPECT_EQ(c.field(l, 1), k.p.layer);
    EXPECT_EQ(c.field(l, 2), k.p.row);
    EXPECT_EQ(c.field(l, 3), k.p.column);
    EXPECT_EQ(c.field(l, 4), 0.0);
    EXPECT_DOUBLE_EQ(c.field(l, 5), k.p.flow / 500.0);
    EXPECT_EQ(c.field(l, 6), k.type);
    EXPECT_EQ(c.field(l, 7), k.p.code);
    EXPECT_EQ(c.mark(k.p.layer, k.p.row, k.p.column), k.type + (k.p.flow < 0 ? 1000 : 1020));
  }
  // Largest inflow 100 / 500 = 0.2: 0.25 / 0.2.
  EXPECT_DOUBLE_EQ(c.run.state.SINK_SOURCE_STEP_LIMIT, 1.25);
  const std::string lst = c.listing();
  EXPECT_NE(lst.find(" TOTAL NUMBER OF POINT SOURCES/SINKS PRESENT IN THE FLOW MODEL =    10"),
            std::string::npos);
  EXPECT_NE(lst.find("(WHEN MIN. R.F.=1)  AT K=   1, I=   2, J=   3"), std::string::npos);
  EXPECT_NE(lst.find("\"MNW             \" FLOW TERMS FOR TIME STEP  1, STRESS PERIOD  1"),
            std::string::npos);
}

// Input entries take the flow of the first flow-file point of their cell and type; a
// second point there, or a point of another type, is appended.
TEST_P(SinkSourceForms, InputEntriesMatchByCellAndType) {
  SinkRun c(5, 5, 3, 10, {Count::Wells, Count::Drains});
  c.input_entry(1, 2, 3, 4, 7.0, 2);
  c.input_entry(2, 1, 1, 1, 3.0, 15);  // mass loading: no flow from the file
  c.list(Term::WEL) = {{2, 3, 4, 50.0}, {2, 3, 4, 25.0}};
  c.list(Term::DRN) = {{2, 3, 4, -10.0}};
  c.open(GetParam());
  ASSERT_EQ(c.read(), 0) << c.screen.str();
  ASSERT_EQ(c.run.ssm.POINT_COUNT, 4);
  EXPECT_DOUBLE_EQ(c.field(1, 5), 50.0 / 500.0);
  EXPECT_EQ(c.field(1, 4), 7.0);
  EXPECT_EQ(c.field(2, 5), 0.0);
  EXPECT_DOUBLE_EQ(c.field(3, 5), 25.0 / 500.0);
  EXPECT_EQ(c.field(3, 6), 2.0);
  EXPECT_DOUBLE_EQ(c.field(4, 5), -10.0 / 500.0);
  EXPECT_EQ(c.field(4, 6), 3.0);
  EXPECT_EQ(c.mark(2, 3, 4), 1003);  // the drain came last
}

// Marks: sinks 1000 + type, sources 1020 + type, neighbours 1000; inactive and
// constant-concentration cells keep theirs; old marks and 30000 are cleared; the second
// component follows the first except where it is held at a constant concentration.
TEST_P(SinkSourceForms, MarksOfPointsAndNeighbours) {
  SinkRun c(4, 4, 2, 10, {}, 2);
  c.mark(1, 1, 1) = 0;
  c.mark(1, 4, 4) = -1;
  c.mark(2, 4, 4) = 30000;
  c.mark(2, 1, 4) = 1002;
  c.mark(2, 2, 2, 2) = -1;
  c.mark(2, 3, 3, 2) = -1;
  c.mark(1, 1, 1, 2) = -1;
  c.list(Term::CNH) = {{1, 2, 2, 3.0}, {2, 3, 3, -3.0}, {1, 1, 1, 1.0}, {1, 4, 4, 1.0}};
  c.open(GetParam());
  ASSERT_EQ(c.read(), 0) << c.screen.str();
  EXPECT_EQ(c.mark(1, 2, 2), 1021);
  EXPECT_EQ(c.mark(2, 3, 3), 1001);
  EXPECT_EQ(c.mark(1, 1, 1), 0);
  EXPECT_EQ(c.mark(1, 4, 4), -1);
  EXPECT_EQ(c.mark(2, 4, 4), 1000);  // neighbour of (1, 4, 4)
  EXPECT_EQ(c.mark(2, 1, 4), 1);     // far from every point
  EXPECT_EQ(c.mark(1, 1, 2), 1000);
  EXPECT_EQ(c.mark(2, 2, 2), 1000);
  EXPECT_EQ(c.mark(1, 2, 2, 2), 1021);
  EXPECT_EQ(c.mark(2, 2, 2, 2), -1);
  EXPECT_EQ(c.mark(1, 1, 1, 2), 0);  // the cell left the model
  // The inactive cell's point carries no flow and no limit candidate.
  EXPECT_EQ(c.field(3, 5), 0.0);
  EXPECT_DOUBLE_EQ(c.run.state.SINK_SOURCE_STEP_LIMIT, 0.25 / (3.0 / 500.0));
}

// Areal terms: recharge 2 on V = 500 becomes 0.004 and limits the step to 62.5; a
// negative recharge offers no limit, a negative evapotranspiration does; "ETS" replaces
// "EVT"; a position of layer 0 keeps its flux; an inactive cell gets 0.
TEST_P(SinkSourceForms, ArealFluxesAndTheirLimit) {
  SinkRun c(2, 2, 2, 5, {Count::Recharge, Count::Evapotranspiration, Count::SegmentedEt});
  c.mark(1, 2, 2) = 0;
  linkgen::StepRecords& s = c.file.steps[0];
  s.rch = {{1, 2, 0, 1}, {2.0, -8.0, 3.0, 1.0}};
  s.evt = {{1, 1, 1, 1}, {-100.0, -100.0, -100.0, -100.0}};
  s.ets = {{2, 1, 1, 1}, {-1.0, 0.0, -4.0, 0.0}};
  c.open(GetParam());
  ASSERT_EQ(c.read(), 0) << c.screen.str();
  const auto rf = c.run.x(c.run.ssm.RECHARGE_FLUX);
  EXPECT_DOUBLE_EQ(rf[0], 0.004);
  EXPECT_DOUBLE_EQ(rf[1], -8.0 / 500.0);
  EXPECT_EQ(rf[2], 3.0);
  EXPECT_EQ(rf[3], 0.0);
  const auto ef = c.run.x(c.run.ssm.ET_FLUX);
  EXPECT_DOUBLE_EQ(ef[0], -1.0 / 500.0);
  EXPECT_DOUBLE_EQ(ef[2], -4.0 / 500.0);
  EXPECT_EQ(c.run.ix(c.run.ssm.ET_LAYER)[0], 2);
  // Candidates: recharge 62.5 at (1, 1, 1); ET 31.25 at (1, 2, 1).
  EXPECT_DOUBLE_EQ(c.run.state.SINK_SOURCE_STEP_LIMIT, 31.25);
  EXPECT_NE(c.listing().find("(WHEN MIN. R.F.=1)  AT K=   1, I=   2, J=   1"), std::string::npos);
}

// No point and no areal term: the "CNH" record is still read and the limit stays 1e30.
TEST_P(SinkSourceForms, EmptyConstantHeadListIsStillRead) {
  SinkRun c(3, 1, 1, 0, {});
  c.open(GetParam());
  ASSERT_EQ(c.read(), 0) << c.screen.str();
  EXPECT_EQ(c.run.ssm.POINT_COUNT, 0);
  EXPECT_EQ(c.run.state.SINK_SOURCE_STEP_LIMIT, 1e30);
  EXPECT_TRUE(c.run.units.get(c.run.LINK_UNIT).at_end());
}

// More points than MXSS: all are counted and listed, then the run stops.
TEST_P(SinkSourceForms, MorePointsThanMxssStop) {
  SinkRun c(7, 1, 1, 5, {Count::Wells});
  for (int j = 1; j <= 7; ++j) c.list(Term::WEL).push_back({1, 1, j, 1.0});
  c.open(GetParam());
  EXPECT_EQ(c.read(), 1);
  EXPECT_NE(c.listing().find("PRESENT IN THE FLOW MODEL =     7"), std::string::npos);
  EXPECT_NE(c.screen.str().find(" ERROR: MAXIMUM NUMBER OF SINKS/SOURCES ALLOWED [MXSS] =     5\n"
                                " INCREASE VALUE OF [MXSS] IN [SSM] PACKAGE INPUT FILE"),
            std::string::npos);
}

// Cells, groups and return-flow cells outside their ranges stop the run naming the entry.
TEST_P(SinkSourceForms, BadIndicesStopNamingTheEntry) {
  struct Case {
    Term term;
    Point p;
    const char* message;
  };
  const Case cases[] = {
      {Term::WEL, {1, 3, 1, 1.0}, "CELL OF A POINT SINK/SOURCE OUTSIDE THE GRID"},
      {Term::WEL, {0, 1, 1, 1.0}, "CELL OF A POINT SINK/SOURCE OUTSIDE THE GRID"},
      {Term::MNW, {1, 1, 1, -1.0, 4}, "INVALID MULTI-NODE WELL GROUP"},
      {Term::MNW, {1, 1, 1, -1.0, 0}, "INVALID MULTI-NODE WELL GROUP"},
      {Term::DRT, {1, 1, 1, 2.0, 5}, "INVALID RETURN-FLOW CELL"},
  };
  for (const Case& k : cases) {
    SinkRun c(2, 2, 1, 3, {Count::Wells, Count::MultiNodeWells, Count::DrainsReturnFlow});
    c.list(k.term) = {{1, 1, 2, -1.0, 1}, k.p};
    c.open(GetParam());
    EXPECT_EQ(c.read(), 1) << k.message;
    EXPECT_NE(c.screen.str().find(std::string(" ERROR: ") + k.message), std::string::npos)
        << c.screen.str();
    EXPECT_NE(c.screen.str().find(" ENTRY      2 OF FLOW TERM \"" +
                                  std::string(linkgen::term_label(k.term)) + "\""),
              std::string::npos)
        << c.screen.str();
  }
  // A drain whose water leaves needs no return-flow cell.
  SinkRun ok(2, 2, 1, 3, {Count::DrainsReturnFlow});
  ok.list(Term::DRT) = {{1, 1, 1, -2.0, 0}};
  ok.open(GetParam());
  EXPECT_EQ(ok.read(), 0) << ok.screen.str();

  SinkRun areal(2, 2, 1, 3, {Count::Recharge});
  areal.file.steps[0].rch = {{1, 2, 1, 1}, {1.0, 1.0, 1.0, 1.0}};
  areal.open(GetParam());
  EXPECT_EQ(areal.read(), 1);
  EXPECT_NE(areal.screen.str().find(" ERROR: INVALID LAYER INDEX IN FLOW-TRANSPORT LINK FILE\n"
                                    " FLOW TERM \"RCH\" AT ROW     1, COLUMN     2: LAYER =     2"),
            std::string::npos)
      << areal.screen.str();
}

// A record of another label, period or grid stops the run with its message.
TEST_P(SinkSourceForms, RecordChecks) {
  {
    SinkRun c(2, 1, 1, 3, {Count::Wells});
    c.file.steps[0].fault(Term::WEL).label = "DRN";
    c.open(GetParam());
    EXPECT_EQ(c.read(), 1);
    EXPECT_NE(c.screen.str().find(" ERROR READING FLOW-TRANSPORT LINK FILE\n"
                                  " NAME OF THE FLOW TERM REQUIRED =WEL             \n"
                                  " NAME OF THE FLOW TERM SAVED IN FLOW-TRANSPORT LINK FILE =DRN"),
              std::string::npos)
        << c.screen.str();
  }
  {
    SinkRun c(2, 1, 1, 3, {Count::Recharge});
    c.file.steps[0].fault(Term::RCH).label = "EVT";
    c.open(GetParam());
    EXPECT_EQ(c.read(), 1);
    EXPECT_NE(c.screen.str().find(" ERROR READING FLOW-TRANSPORT LINK FILE.\n"), std::string::npos);
  }
  {
    SinkRun c(2, 1, 1, 3, {});
    c.file.steps[0].fault(Term::CNH).period_step = std::array<std::int32_t, 2>{1, 2};
    c.open(GetParam());
    EXPECT_EQ(c.read(), 1);
    EXPECT_NE(c.screen.str().find("NUMBER OF TIME STEP IN FLOW-TRANSPORT LINK FILE     =  2"),
              std::string::npos);
  }
  {
    SinkRun c(2, 1, 1, 3, {});
    c.file.steps[0].fault(Term::CNH).grid = std::array<std::int32_t, 3>{2, 1, 3};
    c.open(GetParam());
    EXPECT_EQ(c.read(), 1);
    EXPECT_NE(c.screen.str().find("NUMBER OF LAYERS FLOW-TRANSPORT LINK FILE     =    3"),
              std::string::npos);
  }
}

std::string float_bytes(float v) {
  std::string b(4, '\0');
  std::memcpy(b.data(), &v, 4);
  return b;
}

// A flow that is no number and a negative entry count: refused naming the record, the
// term and the entry, instead of reaching the solver or dropping the outflow.
TEST_P(SinkSourceForms, NonFiniteFlowsAndNegativeCountsAreInputErrors) {
  const bool bytes = GetParam() == Form::Binary;
  auto replace = [](std::string& content, const std::string& from, const std::string& to) {
    const auto at = content.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    content.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    Term term;
    Count count;
    std::string error;
  };
  const Case cases[] = {
      {"NaN well flow", Term::WEL, Count::Wells,
       "(flow term \"WEL\"): the flow of entry 1 (layer 1, row 1, column 2) is nan; flows must be "
       "finite"},
      {"infinite recharge", Term::RCH, Count::Recharge,
       "(flow term \"RCH\"): the flow of row 1, column 2 is inf"},
  };
  for (const Case& k : cases) {
    SinkRun c(2, 1, 1, 3, {k.count});
    if (k.term == Term::WEL) {
      c.list(Term::WEL).push_back({1, 1, 2, 12345.0});
    } else {
      c.file.steps[0].rch.layer = {1, 1};
      c.file.steps[0].rch.flux = {1.0, 12345.0};
    }
    c.open_patched(GetParam(), [&](std::string& content) {
      if (bytes) {
        replace(content, float_bytes(12345.0f),
                float_bytes(k.term == Term::WEL ? std::numeric_limits<float>::quiet_NaN()
                                                : std::numeric_limits<float>::infinity()));
      } else {
        replace(content, "12345.0", k.term == Term::WEL ? "NaN" : "Inf");
      }
    });
    try {
      c.read();
      ADD_FAILURE() << k.what << ": no error";
    } catch (const quorax::InputError& e) {
      EXPECT_NE(e.text.find(k.error), std::string::npos) << k.what << ": " << e.text;
      EXPECT_NE(e.text.find(c.dir.file("t.ftl") + (bytes ? " byte " : " line ")), std::string::npos)
          << e.text;
    }
  }
  SinkRun c(2, 1, 1, 3, {Count::Wells});
  c.list(Term::WEL).push_back({1, 1, 2, -3.0});
  const std::size_t count_at = linkgen::record_offset(c.file, 0, Term::WEL) + 36;
  c.open_patched(GetParam(), [&](std::string& content) {
    if (bytes) {
      const std::int32_t minus_one = -1;
      std::memcpy(content.data() + count_at, &minus_one, 4);
      return;
    }
    // The entry count ends the record head of the list.
    const auto label = content.find("WEL");
    const auto end = content.find('\n', label);
    const auto last = content.rfind(' ', end);
    content.replace(last + 1, end - last - 1, "-1");
  });
  try {
    c.read();
    ADD_FAILURE() << "negative count: no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("(flow term \"WEL\"): the entry count is -1; it must not be negative"),
              std::string::npos)
        << e.text;
  }
}

// With the echo on, every point is listed with its rate (and code for the extra columns).
TEST_P(SinkSourceForms, EchoListsThePoints) {
  SinkRun c(2, 1, 1, 3, {Count::MultiNodeWells});
  c.run.link.LINK_ECHO = 'y';
  c.list(Term::MNW) = {{1, 1, 2, -2.5, 1, 4.0}};
  c.open(GetParam());
  ASSERT_EQ(c.read(), 0);
  EXPECT_NE(c.listing().find(" LAYER    1     ROW    1     COLUMN    2     RATE  -2.500000    "
                             " SS CODE    1     EXTERNAL FLOW   4.000000    "),
            std::string::npos)
      << c.listing();
}

// Steady flow reusing the first flow step: a new input list gets the kept flows again,
// and the entries appended before are rebuilt around it.
TEST_P(SinkSourceForms, RematchAfterNewInputList) {
  SinkRun c(4, 1, 1, 6, {Count::Wells});
  c.input_entry(1, 1, 1, 1, 5.0, 2);
  c.list(Term::WEL) = {{1, 1, 1, 10.0}, {1, 1, 3, -20.0}};
  c.open(GetParam());
  ASSERT_EQ(c.read(), 0);
  ASSERT_EQ(c.run.ssm.POINT_COUNT, 2);

  // Period 2 lists the well at column 3 first and a mass loading, not the one at column 1.
  c.run.state.PERIOD = 2;
  c.input_entry(1, 1, 1, 3, 8.0, 2);
  c.input_entry(2, 1, 1, 4, 1.0, 15);
  quorax::FMI5_REMATCH_SINK_SOURCE_TERMS(c.run);
  ASSERT_EQ(c.run.ssm.POINT_COUNT, 3);
  EXPECT_DOUBLE_EQ(c.field(1, 5), -20.0 / 500.0);
  EXPECT_EQ(c.field(1, 4), 8.0);
  EXPECT_EQ(c.field(2, 5), 0.0);
  EXPECT_EQ(c.field(3, 3), 1.0);
  EXPECT_DOUBLE_EQ(c.field(3, 5), 10.0 / 500.0);
  EXPECT_EQ(c.field(3, 4), 0.0);
  EXPECT_EQ(c.mark(1, 1, 3), 1002);
  EXPECT_EQ(c.mark(1, 1, 1), 1022);
  EXPECT_EQ(c.mark(1, 1, 4), 1000);
  EXPECT_DOUBLE_EQ(c.run.state.SINK_SOURCE_STEP_LIMIT, 12.5);
}

INSTANTIATE_TEST_SUITE_P(BothForms, SinkSourceForms, ::testing::Values(Form::Binary, Form::Free),
                         [](const auto& info) {
                           return info.param == Form::Binary ? "Bytes" : "Text";
                         });

}  // namespace
