// Flow terms of a flow time step read from link files written by the independent writer,
// in the byte-stream and the text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
using linkgen::Form;
using linkgen::LinkFile;
using linkgen::StepRecords;
using linkgen::Term;
using quorax::TransportRun;

// A run with the basic-transport arrays allocated: unit cells, porosity 0.25, every cell
// active, convertible layers, cell centres as the basic-transport input computes them.
struct FlowRun {
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};
  int nc, nr, nl;

  // Brings a run to the state in which a link file can be read. The dimensions are set before the
  // two allocation calls and the arrays are filled after them. A non-zero entry in PACKAGE_UNITS
  // stands for a package in use, so with_ssm = false leaves the sink/source package out.
  FlowRun(int columns, int rows, int layers, int ncomp = 1, bool with_ssm = true)
      : nc(columns), nr(rows), nl(layers) {
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    if (with_ssm) run.PACKAGE_UNITS[quorax::kSlotSSM] = 4;
    run.dims.N_COLUMNS = nc;
    run.dims.N_ROWS = nr;
    run.dims.N_LAYERS = nl;
    run.dims.N_COMPONENTS = ncomp;
    run.dims.N_MOBILE = ncomp;
    run.dims.NODES = nc * nr * nl;
    quorax::BTN5_ALLOCATE(run);
    run.allocate_work_arrays();
    fill(run.btn.DELR, 1.0);
    fill(run.btn.DELC, 1.0);
    fill(run.btn.DZ, 1.0);
    fill(run.btn.POROSITY, 0.25);
    fill(run.btn.RETARDATION, 1.0);
    // The view covers the marks of all components, one block of nc * nr * nl cells after another,
    // so each component starts with every cell active.
    const auto ib = run.ix(run.btn.CELL_BOUNDARY);
    std::fill(ib.begin(), ib.end(), 1);
    const auto lt = run.ix(run.btn.LAYER_TYPE);
    std::fill(lt.begin(), lt.end(), 1);
    centres();
    // The period and step that the records of the link file are compared with; a test that reads
    // further steps has to advance FLOW_STEP itself.
    run.state.PERIOD = 1;
    run.state.FLOW_STEP = 1;
    run.link.LINK_ECHO = 'N';
  }
  void fill(quorax::XSlice s, double v) {
    const auto a = run.x(s);
    std::fill(a.begin(), a.end(), v);
  }
  // Each centre is the previous one plus half of both widths: widths 10 and 30 give centres 5 and
  // 25. The constructor calls this for unit cells, so a test that changes widths and relies on
  // distances between cells must call it again after the change.
  void centres() {
    const auto delr = run.x(run.btn.DELR), delc = run.x(run.btn.DELC), dz = run.x(run.btn.DZ);
    const auto cx = run.x(run.btn.CELL_CENTRE_X), cy = run.x(run.btn.CELL_CENTRE_Y);
    const auto cz = run.x(run.btn.CELL_CENTRE_Z);
    for (int j = 0; j < nc; ++j) cx[j] = (j == 0 ? 0.0 : cx[j - 1] + delr[j - 1] / 2) + delr[j] / 2;
    for (int i = 0; i < nr; ++i) cy[i] = (i == 0 ? 0.0 : cy[i - 1] + delc[i - 1] / 2) + delc[i] / 2;
    for (int n = 0; n < nc * nr; ++n)
      for (int k = 0; k < nl; ++k) {
        // Layers follow each other in blocks of nc * nr cells, so the cell above is one block
        // back. It is only used for k > 0; in the top layer the index is negative. Thickness is
        // held per cell, hence a separate sum for each column of cells.
        const int c = k * nc * nr + n, above = c - nc * nr;
        cz[c] = (k == 0 ? 0.0 : cz[above] + dz[above] / 2) + dz[c] / 2;
      }
  }
  // Columns run fastest, then rows, then layers. In a grid of 3 columns and 2 rows, node(2, 2, 1)
  // is (0 * 2 + 1) * 3 + 1 = 4. The result is a cell of component 1; add the number of cells to
  // reach the same cell of component 2.
  std::size_t node(int j, int i, int k) const {  // 1-based
    return (static_cast<std::size_t>(k - 1) * nr + (i - 1)) * nc + (j - 1);
  }
  // An empty link file of this grid: steady, no packages, the given steps.
  LinkFile link(int steps = 1) const {
    LinkFile f;
    f.columns = nc;
    f.rows = nr;
    f.layers = nl;
    f.header.periods = 1;
    // All steps belong to stress period 1 and are numbered from 1. Each gets a saturated thickness
    // of 1 in every cell, which keeps the cells wet and makes the volume of a unit cell 1. Tests
    // overwrite the terms they are about.
    for (int s = 1; s <= steps; ++s) {
      StepRecords r;
      r.period = 1;
      r.step = s;
      const std::vector<double> dz(static_cast<std::size_t>(nc * nr * nl), 1.0);
      r.thksat = dz;
      f.steps.push_back(r);
    }
    return f;
  }
  // Writes the file, opens it and reads its header.
  void open(const LinkFile& f, Form form) {
    const std::string path = dir.file("t.ftl");
    linkgen::write_link_file(f, path, form);
    run.link.LINK_FREE_FORMAT = form == Form::Free ? 1 : 0;
    run.units.open(run.LINK_UNIT, path,
                   form == Form::Free ? korva::FileForm::Formatted : korva::FileForm::Stream,
                   korva::FileStatus::Old, korva::FileAction::Read);
    quorax::FMI5_READ_HEADER(run);
  }
  // Returns a copy, so the result keeps the values of the moment of the call. The views from run.x
  // and run.ix, in contrast, show what a later read changes.
  std::vector<double> values(quorax::XSlice s) {
    const auto a = run.x(s);
    return {a.begin(), a.end()};
  }
  // The listing unit is still open while the file is read back by path, so buffered output has to
  // be flushed first or the end of the text could be absent.
  std::string listing() {
    run.units.get(run.LISTING_UNIT).flush();
    return read_file(dir.file("t.lst"));
  }
};

// The parameter is the form of the link file. Every TEST_P below runs once per form with the same
// expectations, which ties both readers to one behaviour.
class FlowTerms : public ::testing::TestWithParam<Form> {};

INSTANTIATE_TEST_SUITE_P(BothForms, FlowTerms, ::testing::Values(Form::Binary, Form::Free),
                         [](const auto& info) {
                           // Gives the two instances readable names in the test output in place of
                           // index numbers.
                           return info.param == Form::Binary ? std::string("Bytes")
                                                             : std::string("Text");
                         });

TEST_P(FlowTerms, ReadsTheRecordsTheGridAndFlowNeedAndConvertsThem) {
  struct Grid {
    int nc, nr, nl, steady;
  };
  // The three one-dimensional grids each need a single flow direction and the last grid needs all
  // three. Steady and transient cases alternate, so both the presence and the absence of the
  // storage term are covered.
  for (const Grid g : {Grid{3, 1, 1, 1}, Grid{1, 3, 1, 0}, Grid{1, 1, 3, 1}, Grid{3, 2, 2, 0}}) {
    SCOPED_TRACE(std::to_string(g.nc) + "x" + std::to_string(g.nr) + "x" + std::to_string(g.nl) +
                 (g.steady ? " steady" : " transient"));
    FlowRun r(g.nc, g.nr, g.nl);
    LinkFile f = r.link(2);
    f.header.steady = g.steady;
    const std::size_t cells = static_cast<std::size_t>(g.nc * g.nr * g.nl);
    // The second step has thickness 3 instead of 2, so picking up the wrong step would show in the
    // thickness check below.
    for (std::size_t s = 0; s < 2; ++s) {
      StepRecords& st = f.steps[s];
      st.thksat.assign(cells, 2.0 + static_cast<double>(s));
      st.sto.assign(cells, 0.5);
      st.qxx.assign(cells, 0.0);
      st.qyy.assign(cells, 0.0);
      st.qzz.assign(cells, 0.0);
    }
    r.open(f, GetParam());
    quorax::FMI5_READ_FLOW_TERMS(r.run);
    const auto thk = r.values(r.run.btn.SAT_THICKNESS);
    for (double v : thk) EXPECT_EQ(v, 2.0);
    const auto sto = r.values(r.run.btn.STORAGE_FLOW);
    // The storage flow of 0.5 is divided by the cell volume 1 * 1 * 2 = 2, which gives 0.25. A
    // steady run expects zero although the step description holds 0.5.
    for (double v : sto) EXPECT_DOUBLE_EQ(v, g.steady ? 0.0 : 0.25);  // per unit volume
    const std::string text = r.listing();
    // The listing names each term that was read, padded to 16 characters. A direction with a
    // single column, row or layer has no inner faces, and its term must not be asked for, since
    // the reader would then take the next record for it.
    EXPECT_EQ(text.find("\"QXX             \"") != std::string::npos, g.nc > 1);
    EXPECT_EQ(text.find("\"QYY             \"") != std::string::npos, g.nr > 1);
    EXPECT_EQ(text.find("\"QZZ             \"") != std::string::npos, g.nl > 1);
    EXPECT_EQ(text.find("\"STO             \"") != std::string::npos, g.steady == 0);
    // The step's flow terms are consumed exactly: its "CNH" record comes next.
    korva::Unit& link = r.run.units.get(r.run.LINK_UNIT);
    if (GetParam() == Form::Binary) {
      // A byte-stream record begins with five 32-bit integers followed by a label of 16
      // characters. One value too many or too few consumed before this point would shift the bytes
      // and spoil the label.
      std::int32_t head[5];
      std::string label;
      for (auto& v : head) ASSERT_TRUE(link.read_i32(v));
      ASSERT_TRUE(link.read_chars(label, 16));
      EXPECT_EQ(label, "CNH             ");
    } else {
      std::string line;
      ASSERT_TRUE(link.read_record(line));
      EXPECT_NE(line.find("'CNH"), std::string::npos) << line;
    }
  }
}

TEST_P(FlowTerms, RecordChecksStopWithTheirMessages) {
  // One damaged record and the exact screen text it must produce. An empty optional leaves that
  // part of the record head undamaged.
  struct Case {
    const char* name;
    Term term;
    std::optional<std::string> label;
    std::optional<std::array<std::int32_t, 2>> period_step;
    std::optional<std::array<std::int32_t, 3>> grid;
    std::string screen;
  };
  const Case cases[] = {
      {"label", Term::QXX, "QYY", std::array<std::int32_t, 2>{3, 4}, std::nullopt,
       "\n ERROR READING FLOW-TRANSPORT LINK FILE.\n"
       " NAME OF THE FLOW TERM REQUIRED =QXX             \n"
       " NAME OF THE FLOW TERM SAVED IN FLOW-TRANSPORT LINK FILE =QYY             \n"},
      {"period", Term::THKSAT, std::nullopt, std::array<std::int32_t, 2>{2, 1}, std::nullopt,
       "\n ERROR: INVALID NUMBER OF STRESS PERIOD OR TIME STEP IN FLOW-TRANSPORT LINK FILE.\n"
       " NUMBER OF STRESS PERIOD IN FLOW-TRANSPORT LINK FILE =  2\n"
       " NUMBER OF TIME STEP IN FLOW-TRANSPORT LINK FILE     =  1\n"},
      {"grid", Term::QXX, std::nullopt, std::nullopt, std::array<std::int32_t, 3>{3, 2, 1},
       "\n ERROR: INVALID NUMBER OF COLUMNS, ROWS OR LAYERS IN FLOW-TRANSPORT LINK FILE.\n"
       " NUMBER OF COLUMNS IN FLOW-TRANSPORT LINK FILE =    3\n"
       " NUMBER OF ROWS IN FLOW-TRANSPORT LINK FILE    =    2\n"
       " NUMBER OF LAYERS FLOW-TRANSPORT LINK FILE     =    1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two columns are the least that make the reader ask for QXX, which two of the cases damage.
    FlowRun r(2, 1, 1);
    LinkFile f = r.link();
    auto& fault = f.steps[0].fault(c.term);
    fault.label = c.label;
    fault.period_step = c.period_step;
    fault.grid = c.grid;
    r.open(f, GetParam());
    try {
      quorax::FMI5_READ_FLOW_TERMS(r.run);
      ADD_FAILURE() << "no stop";
    } catch (const korva::RunStop& stop) {
      EXPECT_EQ(stop.status, 1);
    }
    // The whole screen text is compared, so any extra output before the stop would fail the test
    // as well.
    EXPECT_EQ(r.screen.str(), c.screen);
  }
}

TEST_P(FlowTerms, EarlyEndOfFileNamesTheTerm) {
  FlowRun r(4, 1, 1);
  const LinkFile f = r.link();
  const std::string path = r.dir.file("t.ftl");
  if (GetParam() == Form::Binary) {
    // The record head takes 5 * 4 + 16 = 36 bytes, so a cut at 40 leaves one 4-byte value of the
    // four that QXX needs.
    linkgen::write_link_file(f, path, Form::Binary, {},
                             linkgen::record_offset(f, 0, Term::QXX) + 40);
  } else {
    linkgen::FreeStyle style;
    const auto records = linkgen::free_records(f, style);
    std::string text;
    // Leaves out the last two records, so the text ends before QXX is complete. Writing k + 2 <
    // size() avoids the unsigned wrap-around that size() - 2 would have with fewer than two
    // records.
    for (std::size_t k = 0; k + 2 < records.size(); ++k) text += records[k] + "\n";
    korva::testing::write_file(path, text);
  }
  r.run.link.LINK_FREE_FORMAT = GetParam() == Form::Free ? 1 : 0;
  r.run.units.open(r.run.LINK_UNIT, path,
                   GetParam() == Form::Free ? korva::FileForm::Formatted : korva::FileForm::Stream,
                   korva::FileStatus::Old, korva::FileAction::Read);
  quorax::FMI5_READ_HEADER(r.run);
  try {
    quorax::FMI5_READ_FLOW_TERMS(r.run);
    ADD_FAILURE() << "no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("flow term \"QXX\""), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("end of file: record missing"), std::string::npos) << e.text;
  }
}

// A NaN flow is refused naming the term, the step and the cell instead of reaching the
// solver (the writer refuses NaN, so the file is changed after writing).
TEST_P(FlowTerms, NonFiniteFlowNamesTermAndCell) {
  FlowRun r(4, 1, 1);
  LinkFile f = r.link();
  f.steps[0].qxx.assign(4, 0.5);
  // A value that occurs nowhere else in the file, so the search below finds this very entry. Index
  // 2 is column 3 in the expected message. 12345 is exact in single precision, so its bytes can be
  // searched for.
  f.steps[0].qxx[2] = 12345.0;
  const std::string path = r.dir.file("t.ftl");
  linkgen::write_link_file(f, path, GetParam());
  std::string content = korva::testing::read_file(path);
  if (GetParam() == Form::Binary) {
    const float from = 12345.0f, to = std::numeric_limits<float>::quiet_NaN();
    std::string a(4, '\0'), b(4, '\0');
    std::memcpy(a.data(), &from, 4);
    std::memcpy(b.data(), &to, 4);
    // Only the first match is replaced, by the same number of bytes, so the rest of the file keeps
    // its place. If the marker were not found, replace would throw std::out_of_range and the test
    // would fail instead of passing on an unchanged file.
    content.replace(content.find(a), 4, b);
  } else {
    content.replace(content.find("12345.0"), 7, "NaN");
  }
  korva::testing::write_file(path, content);
  r.run.link.LINK_FREE_FORMAT = GetParam() == Form::Free ? 1 : 0;
  r.run.units.open(r.run.LINK_UNIT, path,
                   GetParam() == Form::Free ? korva::FileForm::Formatted : korva::FileForm::Stream,
                   korva::FileStatus::Old, korva::FileAction::Read);
  quorax::FMI5_READ_HEADER(r.run);
  try {
    quorax::FMI5_READ_FLOW_TERMS(r.run);
    ADD_FAILURE() << "no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("(flow term \"QXX\" of stress period 1, time step 1): the value of "
                          "layer 1, row 1, column 3 is nan; flows must be finite"),
              std::string::npos)
        << e.text;
  }
}

// Dry cells leave; inactive wet cells come back with the inverse-square-distance mean of
// their active neighbours, R-weighted with their own old concentration.
TEST_P(FlowTerms, DryAndRewettedCellsAgainstHandComputedValues) {
  FlowRun r(3, 2, 1, 2);
  TransportRun& run = r.run;
  // Rows of width 2: the y neighbour is 2 away, the x neighbours 1.
  r.fill(run.btn.DELC, 2.0);
  r.centres();
  // These are views of the run's arrays, not copies: the values set through them are the input of
  // the read, and after it they show the result.
  const auto ib = run.ix(run.btn.CELL_BOUNDARY);
  const auto conc = run.x(run.btn.CONC), old = run.x(run.btn.CONC_OLD);
  const auto ret = run.x(run.btn.RETARDATION);
  const std::size_t nodes = 6;
  // Component 1 (row 1: a b c, row 2: d e f):
  //   a inactive, neighbours b (x, 4) and d (y, 8): C_rewet = (4/1 + 8/4) / (1 + 1/4) = 4.8
  //   c dry (constant concentration before)
  //   f inactive, its only active neighbour e (x, 3): C_rewet = 3
  const std::size_t a = r.node(1, 1, 1), b = r.node(2, 1, 1), c = r.node(3, 1, 1),
                    d = r.node(1, 2, 1), e = r.node(2, 2, 1), f6 = r.node(3, 2, 1);
  // Marks of component 1 before the read: 0 is inactive, negative is constant concentration,
  // positive is active. The read must turn c to 0 because its thickness is dry, and that also
  // keeps c from counting as a neighbour of f.
  ib[a] = 0;
  ib[c] = -1;
  ib[f6] = 0;
  conc[b] = 4;
  conc[d] = 8;
  conc[e] = 3;
  // Retardation and concentrations are stored per component, so component 2 starts at offset
  // nodes. Different values of R and of the old concentration show whether each component is
  // weighted with its own.
  for (std::size_t n = 0; n < nodes; ++n) {
    ret[n] = 2.0;
    ret[nodes + n] = 4.0;
    old[n] = 1.0;
    old[nodes + n] = 2.0;
    conc[nodes + n] = 10.0;
  }
  // Component 2: a constant-concentration mark in a and f follows component 1.
  ib[nodes + a] = -1;
  ib[nodes + b] = 1;
  ib[nodes + c] = -1;
  // Component 1 is active in d, so this 0 must come back as 1. In f the 1 must become 30000 along
  // with component 1.
  ib[nodes + d] = 0;
  ib[nodes + e] = 1;
  ib[nodes + f6] = 1;
  LinkFile lf = r.link();
  lf.steps[0].thksat[c] = 1e30;  // the text form writes 1e+30: dry as in the byte form
  r.open(lf, GetParam());
  quorax::FMI5_READ_FLOW_TERMS(run);

  // 30000 is the mark of a cell that came back in this step; it is positive, so the cell counts as
  // active.
  EXPECT_EQ(ib[a], 30000);
  EXPECT_EQ(ib[c], 0);
  EXPECT_EQ(ib[f6], 30000);
  // The new concentration is (C_rewet + (R - 1) * C_old) / R. For a that is (4.8 + 1) / 2 = 2.9,
  // the figure expected in the listing below; for f it is (3 + 1) / 2 = 2.
  EXPECT_DOUBLE_EQ(conc[a], (4.8 + 1.0 * 1.0) / 2.0);
  EXPECT_DOUBLE_EQ(conc[f6], (3.0 + 1.0 * 1.0) / 2.0);
  // Component 2: neighbours at 10 everywhere, R = 4, old 2.
  EXPECT_DOUBLE_EQ(conc[nodes + a], (10.0 + 3.0 * 2.0) / 4.0);
  // Marks of component 2: constant concentration stays unless component 1 is out.
  EXPECT_EQ((std::vector<int>(ib.begin() + nodes, ib.end())),
            (std::vector<int>{-1, 1, 0, 1, 1, 30000}));
  const std::string text = r.listing();
  EXPECT_NE(text.find("\n\n DRY CELL REACTIVATED AT K =   1,   I=   1,   J=   1\n"
                      " FOR SPECIES 001 WITH STARTING CONCENTRATION =   2.9000    \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" FOR SPECIES 002 WITH STARTING CONCENTRATION =   4.0000    \n"),
            std::string::npos);
}

// Two limits of the inverse-square-distance mean: no neighbour to average, where the sum of
// weights is zero, and a neighbour at distance zero, whose weight would be infinite.
TEST(FlowTermsRewet, NeighbourlessCellStaysOutAndZeroDistanceTakesTheNeighbour) {
  for (const bool zero_distance : {false, true}) {
    SCOPED_TRACE(zero_distance);
    FlowRun r(2, 1, 2);
    TransportRun& run = r.run;
    const auto ib = run.ix(run.btn.CELL_BOUNDARY);
    const auto conc = run.x(run.btn.CONC), old = run.x(run.btn.CONC_OLD);
    const auto ret = run.x(run.btn.RETARDATION);
    const auto cz = run.x(run.btn.CELL_CENTRE_Z);
    // Cell (1,1,1) inactive; its neighbours: (2,1,1) dry, (1,1,2) below.
    const std::size_t cell = r.node(1, 1, 1), right = r.node(2, 1, 1), below = r.node(1, 1, 2);
    ib[cell] = 0;
    ib[right] = 0;
    ret[cell] = 2.0;
    old[cell] = 6.0;
    conc[below] = 5.0;
    if (zero_distance) {
      // Both centres now have the same depth, so the distance is 0. The neighbour's 5 is taken
      // directly, giving (5 + 6) / 2 = 5.5.
      cz[below] = cz[cell];
    } else {
      ib[below] = 0;
      run.x(run.btn.POROSITY)[below] = 0.0;  // stays inactive: no neighbour left
    }
    LinkFile lf = r.link();
    lf.steps[0].thksat[right] = linkgen::kDryMarker;
    r.open(lf, Form::Binary);
    quorax::FMI5_READ_FLOW_TERMS(run);
    if (zero_distance) {
      EXPECT_EQ(ib[cell], 30000);
      EXPECT_DOUBLE_EQ(conc[cell], (5.0 + 6.0) / 2.0);
    } else {
      // With no neighbour the cell keeps mark 0, and the rewetting part adds nothing: (2 - 1) * 6
      // / 2 = 3. The message about the cell is still printed.
      EXPECT_EQ(ib[cell], 0);
      EXPECT_DOUBLE_EQ(conc[cell], 6.0 / 2.0);  // (R - 1) C_old / R
      EXPECT_NE(r.listing().find(" DRY CELL REACTIVATED AT K =   1,   I=   1,   J=   1"),
                std::string::npos);
    }
  }
}

TEST_P(FlowTerms, ThicknessByLayerTypeAndMinimum) {
  FlowRun r(6, 1, 2);
  TransportRun& run = r.run;
  r.fill(run.btn.DZ, 10.0);
  // Layer 1 must ignore the 12.5 in the file and use the cell thickness of 10; layer 2 stays
  // convertible and takes the thickness from the file.
  run.ix(run.btn.LAYER_TYPE)[0] = 0;  // confined
  // The minimum is a fraction of the cell thickness: 0.01 * 10 = 0.1, the figure in the warning
  // below. So 0.09 makes a cell inactive while 0.1, right at the minimum, stays active.
  run.state.THKMIN = 0.01;
  LinkFile lf = r.link();
  auto& thk = lf.steps[0].thksat;
  std::fill(thk.begin(), thk.begin() + 6, 12.5);
  // The two values near -111 stand apart from other negative ones: they give the full cell
  // thickness of 10 and leave the cell active, whereas -5 is reported and the cell is made
  // inactive.
  const std::vector<double> layer2 = {12.5, -111.0, -111.7, 0.09, 0.1, -5.0};
  std::copy(layer2.begin(), layer2.end(), thk.begin() + 6);
  r.open(lf, GetParam());
  quorax::FMI5_READ_FLOW_TERMS(run);
  const auto got = r.values(run.btn.SAT_THICKNESS);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(got[j], 10.0) << j;
  EXPECT_NEAR(got[6], 12.5, 1e-6);
  EXPECT_EQ(got[7], 10.0);
  EXPECT_EQ(got[8], 10.0);
  const auto ib = run.ix(run.btn.CELL_BOUNDARY);
  EXPECT_EQ((std::vector<int>(ib.begin() + 6, ib.end())), (std::vector<int>{1, 1, 1, 0, 1, 0}));
  const std::string text = r.listing();
  EXPECT_NE(text.find("\n\n WARNING: SATURATED THICKNESS =  0.90000E-01 BELOW SPECIFIED MINIMUM ="
                      "  0.10000    \n"
                      "          AT ACTIVE CELL K =   2,   I=   1,   J=   4;  RESET AS INACTIVE\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(" WARNING: SATURATED THICKNESS =  -5.0000     NOT ALLOWED IN TRANSPORT MODEL\n"
                "          AT ACTIVE CELL K =   2,   I=   1,   J=   6;  RESET AS INACTIVE\n"),
      std::string::npos);
}

// A uniform specific discharge written as volumetric face flows comes back as itself,
// and the step limits follow from it.
TEST_P(FlowTerms, UniformDischargeComesBackAsFluxWithItsStepLimits) {
  FlowRun r(3, 3, 3);
  TransportRun& run = r.run;
  r.fill(run.btn.DELR, 2.0);
  r.fill(run.btn.DELC, 4.0);
  r.fill(run.btn.DZ, 2.0);
  r.centres();
  // The description must repeat the run's cell sizes. The writer multiplies the discharge by face
  // areas taken from here, and the reader divides by areas from the run; only equal sizes give the
  // discharge back.
  linkgen::Description d;
  d.columns = d.rows = d.layers = 3;
  d.delr = {2.0};
  d.delc = {4.0};
  d.dz = {2.0};
  linkgen::StepSpec step;
  step.discharge = {0.5, 0.25, 0.1};
  d.steps.push_back(step);
  r.open(linkgen::build(d), GetParam());
  quorax::FMI5_READ_FLOW_TERMS(run);
  const auto fx = r.values(run.btn.FLUX_X), fy = r.values(run.btn.FLUX_Y),
             fz = r.values(run.btn.FLUX_Z);
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        const std::size_t n = r.node(j, i, k);
        // The outer faces of the last column and the last row are left out of the comparison; the
        // z flux is compared in every layer. The tolerances leave room for values stored in single
        // precision.
        if (j < 3) {
          EXPECT_NEAR(fx[n], 0.5, 1e-7) << n;
        }
        if (i < 3) {
          EXPECT_NEAR(fy[n], 0.25, 1e-7) << n;
        }
        EXPECT_NEAR(fz[n], 0.1, 1e-7) << n;
      }
  // Pore volume 2 * 4 * 2 * 0.25 = 4; face flows 0.5*2*4 = 4 (x), 0.25*2*2 = 1 (y),
  // 0.1*2*4 = 0.8 (z): the particle limit is 4 / 4 = 1 in the first cell of column 2,
  // the finite-difference limit 4 / 5.8 where all three axes add.
  EXPECT_NEAR(run.state.PARTICLE_STEP_LIMIT, 1.0, 1e-6);
  EXPECT_NEAR(run.state.FD_ADVECTION_STEP_LIMIT, 4.0 / 5.8, 1e-6);
  const std::string text = r.listing();
  EXPECT_NE(text.find(" MAXIMUM STEPSIZE DURING WHICH ANY PARTICLE CANNOT MOVE MORE THAN ONE CELL\n"
                      " =  1.000    (WHEN MIN. R.F.=1)  AT K=   1, I=   1, J=   2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" (FOR PURE FINITE-DIFFERENCE OPTION, MIXELM=0) \n"
                      " = 0.6897    (WHEN MIN. R.F.=1)  AT K=   2, I=   2, J=   2\n"),
            std::string::npos);
}

TEST_P(FlowTerms, FaceFlowsOfInactiveCellsAndTheEdgeCase) {
  // Columns of widths 10 and 30, thicknesses 4 and 8: w = 0.75, face thickness 5;
  // with DELC 20 a flow of 100 is a flux of 1.
  FlowRun r(2, 1, 1);
  TransportRun& run = r.run;
  // The weight of the first cell's thickness is 30 / (10 + 30) = 0.75, so the face thickness is
  // 0.75 * 4 + 0.25 * 8 = 5 and the face area 20 * 5 = 100.
  run.x(run.btn.DELR)[0] = 10;
  run.x(run.btn.DELR)[1] = 30;
  r.fill(run.btn.DELC, 20.0);
  LinkFile lf = r.link();
  lf.steps[0].thksat = {4.0, 8.0};
  lf.steps[0].qxx = {100.0, 7.0};
  r.open(lf, GetParam());
  quorax::FMI5_READ_FLOW_TERMS(run);
  EXPECT_DOUBLE_EQ(run.x(run.btn.FLUX_X)[0], 1.0);
  EXPECT_DOUBLE_EQ(run.x(run.btn.FLUX_X)[1], 7.0);  // the outer face stays as read
  // Both limits are expected from the second cell, with pore volume 30 * 20 * 8 * 0.25 = 1200. The
  // particle limit divides by the mean of its two face flows, (100 + 7) / 2 = 53.5; the
  // finite-difference limit divides by the larger one, 100, and gives 12.
  EXPECT_DOUBLE_EQ(run.state.PARTICLE_STEP_LIMIT, 30 * 20 * 8 * 0.25 / 53.5);
  EXPECT_DOUBLE_EQ(run.state.FD_ADVECTION_STEP_LIMIT, 30 * 20 * 8 * 0.25 / 100.0);

  // A dry cell closes both of its faces; an inactive last column closes the last face.
  FlowRun g(4, 2, 1);
  LinkFile gf = g.link();
  gf.steps[0].thksat[g.node(3, 1, 1)] = linkgen::kDryMarker;
  gf.steps[0].thksat[g.node(4, 2, 1)] = linkgen::kDryMarker;
  gf.steps[0].qxx.assign(8, 1.0);
  gf.steps[0].qyy.assign(8, 1.0);
  g.open(gf, GetParam());
  quorax::FMI5_READ_FLOW_TERMS(g.run);
  const auto fx = g.values(g.run.btn.FLUX_X), fy = g.values(g.run.btn.FLUX_Y);
  // Entry j is the face between columns j and j + 1, and the last entry is the outer face. In row
  // 1 the dry column 3 closes entries 2 and 3; in row 2 the dry column 4 closes entry 3. The outer
  // faces keep the 1 that was read.
  EXPECT_EQ((std::vector<double>(fx.begin(), fx.begin() + 4)),
            (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ((std::vector<double>(fx.begin() + 4, fx.end())),
            (std::vector<double>{1.0, 1.0, 0.0, 1.0}));
  // Rows: the face below the dry cell (3,1) is closed, as is the one above (4,2).
  EXPECT_EQ(fy[g.node(3, 1, 1)], 0.0);
  EXPECT_EQ(fy[g.node(4, 1, 1)], 0.0);
  EXPECT_EQ(fy[g.node(1, 1, 1)], 1.0);
}

// Without a sink/source package nobody reads a step's "CNH" and other sink/source records;
// the next step's flow terms must still be found.
TEST_P(FlowTerms, WithoutSinkSourcePackageTheStepsSinkSourceRecordsArePassedOver) {
  FlowRun r(3, 1, 1, 1, false);
  LinkFile f = r.link(3);
  f.header.periods = 2;
  f.header.count(linkgen::Count::Recharge) = 1;  // an areal record too (the reader skips it)
  for (std::size_t s = 0; s < 3; ++s) {
    // Thickness equals the step number, so a reader that lost its place or stopped at an earlier
    // step would show a wrong value in the loop below.
    f.steps[s].thksat.assign(3, 1.0 + static_cast<double>(s));
    f.steps[s].list(Term::CNH) = {{1, 1, 2, -0.5}, {1, 1, 3, 0.5}};
    f.steps[s].rch.layer = {1, 1, 1};
    f.steps[s].rch.flux = {0.1, 0.2, 0.3};
  }
  // The second step has an empty list, so passing over records is tried with and without entries.
  f.steps[1].list(Term::CNH).clear();
  const std::string path = r.dir.file("t.ftl");
  linkgen::write_link_file(f, path, GetParam());
  r.run.link.LINK_FREE_FORMAT = GetParam() == Form::Free ? 1 : 0;
  r.run.units.open(r.run.LINK_UNIT, path,
                   GetParam() == Form::Free ? korva::FileForm::Formatted : korva::FileForm::Stream,
                   korva::FileStatus::Old, korva::FileAction::Read);
  // The header would refuse recharge without the package; skip it by hand here.
  r.run.PACKAGE_UNITS[quorax::kSlotSSM] = 4;
  quorax::FMI5_READ_HEADER(r.run);
  r.run.PACKAGE_UNITS[quorax::kSlotSSM] = 0;
  for (int s = 1; s <= 3; ++s) {
    SCOPED_TRACE(s);
    // The step number in each record is checked against this state, so it has to advance before
    // each read.
    r.run.state.FLOW_STEP = s;
    quorax::FMI5_READ_FLOW_TERMS(r.run);
    EXPECT_EQ(r.values(r.run.btn.SAT_THICKNESS)[0], static_cast<double>(s));
  }
  // An empty screen shows that none of the three reads printed a message on the way.
  EXPECT_EQ(r.screen.str(), "");
}

TEST_P(FlowTerms, EchoPrintsEachLayerUnderItsHeading) {
  FlowRun r(2, 1, 2);
  // The constructor sets 'N'; the lower-case letter must switch the echo on too.
  r.run.link.LINK_ECHO = 'y';
  r.open(r.link(), GetParam());
  quorax::FMI5_READ_FLOW_TERMS(r.run);
  const std::string text = r.listing();
  // The heading says UNFORMATTED for the text form as well, as this one expectation serves both
  // forms.
  EXPECT_NE(text.find("\n\n                    \"THKSAT          \" FLOW TERMS FOR TIME STEP  1,"
                      " STRESS PERIOD  1 READ UNFORMATTED ON UNIT 10\n                    " +
                      std::string(92, '-') + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n" + std::string(61, ' ') + "LAYER   2\n"), std::string::npos);
}

}  // namespace
