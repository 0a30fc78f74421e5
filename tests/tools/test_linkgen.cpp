// The link-file writer checked against the file's own layout: byte offsets read back with
// plain byte reads, the text form read back with the platform's list-directed reader, and
// the face flows turned back into specific discharge by the transport model's conversion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/list_read.h"
#include "tools/linkgen/linkgen.h"

namespace {

namespace fs = std::filesystem;
using linkgen::Count;
using linkgen::Term;

// Holds a whole file in memory, so that the offsets in the tests are plain file offsets. Integer
// and float reads past the end throw through at(), while text() does no range check: its callers
// must first know that the file is long enough.
class Bytes {
 public:
  explicit Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Stream buffer iterators hand over raw bytes without skipping white space. A file that cannot
    // be opened gives size 0.
    b_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t size() const { return b_.size(); }
  // Little-endian by hand, whatever the host.
  std::int32_t i32(std::size_t off) const {
    std::uint32_t v = 0;
    // Starts at the highest byte and shifts down to the lowest: the bytes 2, 1, 0, 0 give 258.
    // Without the unsigned char cast a byte of 0x80 or more would be sign-extended and spoil the
    // upper bits.
    for (int n = 3; n >= 0; --n) v = (v << 8) | static_cast<unsigned char>(b_.at(off + n));
    return static_cast<std::int32_t>(v);
  }
  float f32(std::size_t off) const {
    // Reinterprets the four bytes as a single-precision value instead of converting the integer.
    return std::bit_cast<float>(static_cast<std::uint32_t>(i32(off)));
  }
  std::string text(std::size_t off, std::size_t n) const {
    return std::string(b_.begin() + off, b_.begin() + off + n);
  }

 private:
  std::vector<char> b_;
};

// The process id keeps test programs running at the same time apart, and every call within one
// process gives the same directory.
fs::path temp_dir() {
  return fs::temp_directory_path() / ("korva_linkgen_" + std::to_string(::getpid()));
}

// Removes the shared directory once, after the last test. Files of one test therefore remain until
// the program ends.
class TempDirCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(temp_dir(), ec);
  }
};
// The initializer registers the environment before main runs the tests. googletest takes ownership
// of the object, so nothing here deletes it.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new TempDirCleanup);

// Has to be called from inside a running test, because current_test_info() is null elsewhere. The
// prefix is the test's name without its suite, so two tests of the same name in different suites
// would share files.
fs::path temp_path(const std::string& name) {
  const fs::path dir = temp_dir();
  fs::create_directories(dir);
  return dir / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                name);
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  // getline removes the line ends, and a last line without one is still kept.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string pad(std::string s, std::size_t n) {
  // resize also cuts a text longer than n, so a tag or label over the field width is compared by
  // its first n characters.
  s.resize(n, ' ');
  return s;
}

// Record header: period, step, columns, rows, layers, label.
void expect_record_head(const Bytes& b, std::size_t off, int period, int step, int nc, int nr,
                        int nl, const std::string& label) {
  EXPECT_EQ(b.i32(off), period) << label;
  EXPECT_EQ(b.i32(off + 4), step) << label;
  EXPECT_EQ(b.i32(off + 8), nc) << label;
  EXPECT_EQ(b.i32(off + 12), nr) << label;
  EXPECT_EQ(b.i32(off + 16), nl) << label;
  // Five integers take 20 bytes and the label 16, so the body of a record begins at byte 36. The
  // offsets in the tests below build on this 36.
  EXPECT_EQ(b.text(off + 20, 16), pad(label, 16));
}

// ---------------------------------------------------------------------------------------

TEST(LinkgenHeader, FieldsAtTheirOffsetsInBothForms) {
  // Offsets of the header fields, stated from the file layout.
  const std::vector<std::pair<std::size_t, Count>> fields = {
      {11, Count::Wells},
      {15, Count::Drains},
      {19, Count::Recharge},
      {23, Count::Evapotranspiration},
      {27, Count::Rivers},
      {31, Count::GeneralHead},
      {35, Count::ConstantHead},
      {47, Count::Streams},
      {51, Count::Reservoirs},
      {55, Count::SpecifiedHeadFlow},
      {59, Count::DrainsReturnFlow},
      {63, Count::SegmentedEt},
      {67, Count::TransientLeakage},
      {71, Count::InterbedStorage},
      {75, Count::Lakes},
      {79, Count::MultiNodeWells},
      {83, Count::User1},
      {87, Count::User2},
      {91, Count::User3},
  };
  // bytes is the expected size of the whole file: 11 bytes of tag with 9 integers make 47, with 21
  // integers 95.
  struct Case {
    std::string tag;
    linkgen::HeaderForm form;
    std::size_t bytes;
  };
  // Under Auto the form follows from the tag. A different last digit, a shortened tag or lower
  // case must each give the short header, while an explicit form overrides the tag in either
  // direction.
  const std::vector<Case> cases = {
      {"QUOR4.00.00", linkgen::HeaderForm::Auto, 95},
      {"QUOR3.00.00", linkgen::HeaderForm::Auto, 47},
      {"QUOR4.00.01", linkgen::HeaderForm::Auto, 47},
      {"QUOR", linkgen::HeaderForm::Auto, 47},
      {"quor4.00.00", linkgen::HeaderForm::Auto, 47},
      {"QUOR4.00.00", linkgen::HeaderForm::Short, 47},  // a tag that promises more than it holds
      {"XXXX", linkgen::HeaderForm::Extended, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // No steps are added, so the file consists of the header alone and its size shows the form.
    linkgen::LinkFile f;
    f.header.tag = c.tag;
    f.header.form = c.form;
    // Every count gets a different value, 101 to 119, so two exchanged fields cannot pass. Offsets
    // 39 and 43 are absent from the list because they hold the steady flag and the number of
    // periods, set below.
    for (std::size_t n = 0; n < fields.size(); ++n)
      f.header.count(fields[n].second) = 101 + static_cast<int>(n);
    f.header.steady = 0;
    f.header.periods = 7;
    const fs::path p = temp_path("h.ftl");
    linkgen::write_link_file(f, p.string(), linkgen::Form::Binary);
    const Bytes b(p);
    ASSERT_EQ(b.size(), c.bytes);
    EXPECT_EQ(b.text(0, 11), pad(c.tag, 11));
    EXPECT_EQ(b.i32(39), 0);
    EXPECT_EQ(b.i32(43), 7);
    for (std::size_t n = 0; n < fields.size(); ++n) {
      // Fields from offset 47 onwards do not exist in the short form, and reading them would run
      // past the end.
      if (fields[n].first >= c.bytes) continue;
      EXPECT_EQ(b.i32(fields[n].first), 101 + static_cast<int>(n)) << fields[n].first;
    }

    // The text form: the same values in the same order, the tag first.
    const fs::path t = temp_path("h.txt");
    linkgen::write_link_file(f, t.string(), linkgen::Form::Free);
    const std::vector<std::string> lines = read_lines(t);
    ASSERT_EQ(lines.size(), 1u);
    std::string tag;
    // The number of integers follows from the file size: (95 - 11) / 4 = 21 or (47 - 11) / 4 = 9.
    // They start at -1, which no header field holds here, so a value left unread shows up.
    std::vector<std::int32_t> ints((c.bytes - 11) / 4, -1);
    const korva::ReadTarget list[] = {&tag, std::span<std::int32_t>(ints)};
    std::size_t used = 0;
    ASSERT_EQ(korva::read_list(lines, list, &used), korva::ReadStatus::Ok);
    // The default text style quotes the tag, which preserves its trailing blanks, so even "XXXX"
    // comes back 11 characters long.
    EXPECT_EQ(tag, pad(c.tag, 11));
    for (std::size_t n = 0; n < ints.size(); ++n) EXPECT_EQ(ints[n], b.i32(11 + 4 * n)) << n;
  }
}

TEST(LinkgenHeader, CountsFollowTheDescription) {
  // The second step is period 3 and starts with clear, so its two wells replace the one copied
  // from the first step. No entry is given for DRN, and lak gets a count without any list.
  const linkgen::Description d = linkgen::parse_description(R"(
    grid 2 1 1
    steady 0
    package DRN
    step 1 1
    well 1 1 1 -1
    step 3 1
    clear
    well 1 1 2 -1
    well 1 1 2 -2
    mnw 1 1 1 -1 7 0.5
    recharge 0.002
    chd 1 1 1 0.5
    count lak 4
  )");
  const linkgen::LinkFile f = linkgen::build(d);
  EXPECT_EQ(f.header.count(Count::Wells), 2);   // the most entries of any step
  EXPECT_EQ(f.header.count(Count::Drains), 1);  // declared, no entries
  EXPECT_EQ(f.header.count(Count::Recharge), 1);
  EXPECT_EQ(f.header.count(Count::ConstantHead), 1);
  EXPECT_EQ(f.header.count(Count::MultiNodeWells), 1);
  EXPECT_EQ(f.header.count(Count::Lakes), 4);
  EXPECT_EQ(f.header.count(Count::Rivers), 0);
  EXPECT_EQ(f.header.steady, 0);
  // The count comes from the period number of the last step, not from the number of steps, which
  // is two.
  EXPECT_EQ(f.header.periods, 3);
  // A present package writes its record in every step, empty where a step has no entries.
  ASSERT_EQ(f.steps.size(), 2u);
  EXPECT_TRUE(linkgen::record_written(f, f.steps[0], Term::DRN));
  // MNW has an entry in the second step alone, but that makes the package present for the whole
  // file, so the first step needs its empty record too.
  EXPECT_TRUE(linkgen::record_written(f, f.steps[0], Term::MNW));
  EXPECT_TRUE(f.steps[0].list(Term::MNW).empty());
  EXPECT_FALSE(linkgen::record_written(f, f.steps[0], Term::RIV));
}

// ---------------------------------------------------------------------------------------

// One record of each kind, at offsets counted by hand: 3 columns, 2 rows, 2 layers. The
// flows are chosen for their values, not for a balance.
TEST(LinkgenRecords, EveryKindAtItsOffset) {
  // Without "balance off" write_description would refuse these flows. The widths, heights and
  // thicknesses differ along each axis, so that a wrong index or factor changes the result.
  linkgen::Description d = linkgen::parse_description(R"(
    balance off
    grid 3 2 2
    delr 10 30 10
    delc 20 5
    dz 4 8
    steady 0
    step 2 5
    flow x 0.5
    flow y -0.25
    flow z 0.125
    dry 2 2 3
    full 1 1 2
    storage 0.01
    chd 1 1 1 3.5
    well 2 1 3 -2.5
    well 1 2 2 1.25
    recharge 0.001 2
    recharge_at 2 3 0.004 1
    mnw 2 2 1 -1.5 7 0.75
  )");
  const fs::path p = temp_path("r.ftl");
  linkgen::write_description(d, p.string());
  const Bytes b(p);

  // A grid record is 36 + 4 x 12 = 84 bytes. The first begins at 95, after the extended header,
  // which puts QXX at 179, QYY at 263, QZZ at 347, STO at 431 and CNH at 515.
  const std::size_t cells = 12, grid = 36 + 4 * cells;
  const std::size_t thk = 95, qxx = thk + grid, qyy = qxx + grid, qzz = qyy + grid,
                    sto = qzz + grid;
  // Point records hold the count and 16 bytes per entry, and MNW 24 per entry; RCH holds two
  // arrays of 6 values without a count. So WEL starts at 571, RCH at 643 and MNW at 727, and the
  // file ends at 791.
  const std::size_t cnh = sto + grid, wel = cnh + 36 + 4 + 16, rch = wel + 36 + 4 + 32,
                    mnw = rch + 36 + 8 * 6, end = mnw + 36 + 4 + 24;
  // An ASSERT, because the label checks below read text without a range check.
  ASSERT_EQ(b.size(), end);
  const std::vector<std::pair<std::size_t, std::string>> heads = {
      {thk, "THKSAT"}, {qxx, "QXX"}, {qyy, "QYY"}, {qzz, "QZZ"}, {sto, "STO"},
      {cnh, "CNH"},    {wel, "WEL"}, {rch, "RCH"}, {mnw, "MNW"}};
  for (const auto& [off, label] : heads) expect_record_head(b, off, 2, 5, 3, 2, 2, label);

  // The library's own layout agrees with the hand count.
  const linkgen::LinkFile f = linkgen::build(d);
  EXPECT_EQ(linkgen::record_offset(f, 0, Term::STO), sto);
  EXPECT_EQ(linkgen::record_offset(f, 0, Term::MNW), mnw);

  // Columns run fastest, then rows, then layers, from 1-based indices: cell(2, 1, 3) is ((1 x 2 +
  // 0) x 3) + 2 = 8.
  auto cell = [](int k, int i, int j) {
    return static_cast<std::size_t>(((k - 1) * 2 + (i - 1)) * 3 + (j - 1));
  };
  // Thickness: the layer's dz, the -111 marker, and the single-precision 1e30 of a dry cell.
  EXPECT_EQ(b.f32(thk + 36 + 4 * cell(1, 2, 3)), 4.0f);
  EXPECT_EQ(b.f32(thk + 36 + 4 * cell(2, 1, 1)), 8.0f);
  // The marker stands for a full cell, so the face flow checked next still uses the layer's
  // thickness of 4 on both sides: 0.5 x 4 x 20 = 40.
  EXPECT_EQ(b.f32(thk + 36 + 4 * cell(1, 1, 2)), -111.0f);
  EXPECT_EQ(static_cast<std::uint32_t>(b.i32(thk + 36 + 4 * cell(2, 2, 3))),
            std::bit_cast<std::uint32_t>(1e30f));

  // Face flows: x between columns 1|2 of layer 1 row 1: w = 30/40, b = 4, DELC 20.
  EXPECT_FLOAT_EQ(b.f32(qxx + 36 + 4 * cell(1, 1, 1)), 0.5f * 4 * 20);
  // Last face of a row: the outer face of the last cell.
  EXPECT_FLOAT_EQ(b.f32(qxx + 36 + 4 * cell(2, 1, 3)), 0.5f * 8 * 20);
  // Faces of the dry cell (2,2,3) carry nothing.
  EXPECT_EQ(b.f32(qxx + 36 + 4 * cell(2, 2, 2)), 0.0f);
  // A face is stored with the cell on its lower-index side. The dry cell's own entry is its outer
  // x face, while the faces leading into it are in the entries of its neighbours (2,2,2), (2,1,3)
  // and (1,2,3).
  EXPECT_EQ(b.f32(qxx + 36 + 4 * cell(2, 2, 3)), 0.0f);
  EXPECT_EQ(b.f32(qyy + 36 + 4 * cell(2, 1, 3)), 0.0f);
  EXPECT_EQ(b.f32(qzz + 36 + 4 * cell(1, 2, 3)), 0.0f);
  // y face between rows 1|2: DELR of column 2 is 30.
  EXPECT_FLOAT_EQ(b.f32(qyy + 36 + 4 * cell(1, 1, 2)), -0.25f * 4 * 30);
  // A z face has the plan area of the cell and no thickness: 0.125 x 30 x 5 = 18.75.
  EXPECT_FLOAT_EQ(b.f32(qzz + 36 + 4 * cell(1, 2, 2)), 0.125f * 30 * 5);
  EXPECT_FLOAT_EQ(b.f32(qzz + 36 + 4 * cell(2, 1, 1)), 0.125f * 10 * 20);  // bottom face
  // Storage per unit volume times the cell volume; none in the dry cell.
  EXPECT_FLOAT_EQ(b.f32(sto + 36 + 4 * cell(2, 1, 2)), 0.01f * 8 * 30 * 20);
  // The dry cell gets zero although the storage rate was given for the whole grid.
  EXPECT_EQ(b.f32(sto + 36 + 4 * cell(2, 2, 3)), 0.0f);

  // Point lists: N at 36, entries of 16 bytes from 40.
  EXPECT_EQ(b.i32(cnh + 36), 1);
  // An entry is layer, row, column and flow, 4 bytes each, so the flow is 12 bytes into it.
  EXPECT_EQ(b.f32(cnh + 40 + 12), 3.5f);
  EXPECT_EQ(b.i32(wel + 36), 2);
  // The second entry is the second well line: the list keeps the order of the description and is
  // not sorted by cell.
  const std::size_t w1 = wel + 40 + 16;
  EXPECT_EQ(b.i32(w1), 1);
  EXPECT_EQ(b.i32(w1 + 4), 2);
  EXPECT_EQ(b.i32(w1 + 8), 2);
  EXPECT_EQ(b.f32(w1 + 12), 1.25f);
  EXPECT_EQ(b.f32(wel + 40 + 12), -2.5f);

  // Areal term: 6 layer indices, then 6 volumetric fluxes (rate x DELR x DELC).
  EXPECT_EQ(b.i32(rch + 36), 2);
  EXPECT_EQ(b.i32(rch + 36 + 4 * 5), 1);  // row 2, column 3
  EXPECT_FLOAT_EQ(b.f32(rch + 36 + 24), 0.001f * 10 * 20);
  // Index 4 is row 2, column 2: 0.001 x 30 x 5 = 0.15.
  EXPECT_FLOAT_EQ(b.f32(rch + 36 + 24 + 4 * 4), 0.001f * 30 * 5);
  EXPECT_FLOAT_EQ(b.f32(rch + 36 + 24 + 4 * 5), 0.004f * 10 * 5);

  // Point list with extra columns: 24 bytes per entry.
  EXPECT_EQ(b.i32(mnw + 36), 1);
  EXPECT_EQ(b.i32(mnw + 40), 2);
  EXPECT_EQ(b.i32(mnw + 44), 2);
  EXPECT_EQ(b.i32(mnw + 48), 1);
  EXPECT_EQ(b.f32(mnw + 52), -1.5f);
  // After the usual four values come an integer and a real, 4 bytes each, which makes up the 24.
  EXPECT_EQ(b.i32(mnw + 56), 7);
  EXPECT_EQ(b.f32(mnw + 60), 0.75f);
}

// A flow record is expected just for the axes with more than one cell, and STO just for a
// transient run. The CNH record is there in every case, even with an empty list.
TEST(LinkgenRecords, DimensionsChooseTheFlowRecords) {
  struct Case {
    const char* grid;
    int steady;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"grid 5 1 1", 1, {"THKSAT", "QXX", "CNH"}},
      {"grid 1 4 1", 1, {"THKSAT", "QYY", "CNH"}},
      {"grid 1 1 3", 0, {"THKSAT", "QZZ", "STO", "CNH"}},
      {"grid 1 1 1", 1, {"THKSAT", "CNH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    linkgen::Description d = linkgen::parse_description(std::string(c.grid) + "\nstep 1 1\n");
    // Both settings are changed in the parsed description, so this has to happen before build. The
    // tag selects the short header, which is why the walk starts at 47.
    d.steady = c.steady;
    d.tag = "QUOR3.00.00";
    const linkgen::LinkFile f = linkgen::build(d);
    const fs::path p = temp_path("d.ftl");
    linkgen::write_link_file(f, p.string(), linkgen::Form::Binary);
    const Bytes b(p);
    std::size_t off = 47;
    for (const std::string& label : c.labels) {
      // The whole record head must lie inside the file, off + 36 <= size, before text() reads the
      // label from it.
      ASSERT_LT(off + 36, b.size() + 1);
      EXPECT_EQ(b.text(off + 20, 16), pad(label, 16));
      // An empty CNH list is the head and a zero count, 40 bytes. For "grid 5 1 1" the walk is 47
      // + 56 + 56 + 40 = 199.
      off += label == "CNH" ? 40 : 36 + 4 * f.cells();
    }
    EXPECT_EQ(off, b.size());
  }
}

// ---------------------------------------------------------------------------------------

// The transport model's conversion of a face flow into a flux per unit face area.
double face_flux_x(const linkgen::Description& d, const std::vector<double>& q,
                   const std::vector<double>& thk, int k, int i, int j) {
  auto at = [&](int kk, int ii, int jj) {
    return static_cast<std::size_t>(((kk - 1) * d.rows + (ii - 1)) * d.columns + (jj - 1));
  };
  // Thickness is interpolated linearly to the face, so each cell is weighted by the width of the
  // other one and the narrower cell counts more. j + 1 must still be a column; the last face of a
  // row is handled by the caller.
  const double w = d.delr_at(j + 1) / (d.delr_at(j) + d.delr_at(j + 1));
  const double b = w * thk[at(k, i, j)] + (1 - w) * thk[at(k, i, j + 1)];
  return q[at(k, i, j)] / (b * d.delc_at(i));
}

TEST(LinkgenFlow, UniformDischargeIsRecoveredOnEveryFace) {
  // Irregular widths and thicknesses: the conversion must still give back q everywhere.
  linkgen::Description d = linkgen::parse_description(R"(
    grid 4 3 2
    delr 10 30 5 12
    delc 20 2 7
    dz 4 9
    step 1 1
    flow x 0.75
    flow y -0.2
    flow z 0.05
    thksat 1 1 2 2.5
    thksat 1 3 4 6
    full 2 2 2
  )");
  const linkgen::LinkFile f = linkgen::build(d);
  const linkgen::StepRecords& s = f.steps[0];
  std::vector<double> thk(s.thksat.size());
  // The interpolation needs real thicknesses, so the marker values are turned into lengths first.
  // The 12 is the number of cells in a layer, 3 rows of 4.
  for (int k = 1; k <= 2; ++k)
    for (std::size_t n = 0; n < 12; ++n)
      thk[(k - 1) * 12 + n] = linkgen::effective_thickness(s.thksat[(k - 1) * 12 + n], d.dz_at(k));
  EXPECT_EQ(thk[12 + 4 + 1], 9.0);  // the -111 cell counts with its full thickness

  auto at = [&](int k, int i, int j) {
    return static_cast<std::size_t>(((k - 1) * 3 + (i - 1)) * 4 + (j - 1));
  };
  for (int k = 1; k <= 2; ++k)
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j < 4; ++j) EXPECT_NEAR(face_flux_x(d, s.qxx, thk, k, i, j), 0.75, 1e-14);
      // The last column has no neighbour to interpolate with, so its outer face uses the cell's
      // own thickness.
      EXPECT_NEAR(s.qxx[at(k, i, 4)] / (thk[at(k, i, 4)] * d.delc_at(i)), 0.75, 1e-14);
    }
  for (int k = 1; k <= 2; ++k)
    for (int j = 1; j <= 4; ++j) {
      for (int i = 1; i < 3; ++i) {
        // The same conversion along y: DELC supplies the weights and DELR the width of the face.
        const double w = d.delc_at(i + 1) / (d.delc_at(i) + d.delc_at(i + 1));
        const double b = w * thk[at(k, i, j)] + (1 - w) * thk[at(k, i + 1, j)];
        EXPECT_NEAR(s.qyy[at(k, i, j)] / (b * d.delr_at(j)), -0.2, 1e-14);
      }
      // Row 3 is the last row, so its outer face again takes the thickness of the cell alone.
      EXPECT_NEAR(s.qyy[at(k, 3, j)] / (thk[at(k, 3, j)] * d.delr_at(j)), -0.2, 1e-14);
    }
  for (std::size_t n = 0; n < 24; ++n) {
    // Recovers column and row from the flat index: n = 17 gives j = 17 % 4 + 1 = 2 and i = 17 / 4
    // % 3 + 1 = 2. The layer is not needed, as the area of a z face does not depend on thickness.
    const int j = static_cast<int>(n % 4) + 1, i = static_cast<int>(n / 4 % 3) + 1;
    EXPECT_NEAR(s.qzz[n] / (d.delr_at(j) * d.delc_at(i)), 0.05, 1e-15);
  }
}

TEST(LinkgenFlow, FaceExampleAndConservation) {
  // DELR 10 and 30, saturated thicknesses 4 and 8, DELC 20: w = 0.75, face thickness 5;
  // a flux of 1 through that face is a flow of 100.
  linkgen::Description d = linkgen::parse_description(R"(
    grid 2 1 1
    delr 10 30
    delc 20
    dz 10
    step 1 1
    thksat 1 1 1 4
    thksat 1 1 2 8
    flow x 1
  )");
  EXPECT_DOUBLE_EQ(linkgen::build(d).steps[0].qxx[0], 100.0);

  // Uniform cross-section: what enters a cell through one face leaves through the next.
  d = linkgen::parse_description(
      "grid 6 1 1\ndelr 2 7 1 3 9 4\ndelc 3\ndz 2\nstep 1 1\nflow x 0.3\n");
  // Both the thickness and DELC are constant here, so the interpolated face thickness is 2
  // whatever the column widths are, and each face carries 0.3 x 2 x 3 = 1.8.
  const linkgen::LinkFile f = linkgen::build(d);
  const std::vector<double>& q = f.steps[0].qxx;
  // The loop includes the outer face of the last column, which follows a different rule but must
  // give the same flow.
  for (std::size_t j = 1; j < q.size(); ++j) EXPECT_NEAR(q[j], q[j - 1], 1e-15);
  EXPECT_NEAR(q.back(), 0.3 * 2 * 3, 1e-15);
}

// ---------------------------------------------------------------------------------------

// Reads the text form back record by record, as a list-directed reader would.
class FreeReader {
 public:
  explicit FreeReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // Each call starts on a new line, as a separate READ statement would, and may use several lines.
  // It returns void because ASSERT_EQ requires that; a failed read leaves pos_ where it was and
  // ends this call, not the calling test.
  void read(std::initializer_list<korva::ReadTarget> list) {
    std::size_t used = 0;
    const std::vector<korva::ReadTarget> targets(list);
    ASSERT_EQ(korva::read_list(std::span<const std::string>(lines_).subspan(pos_), targets, &used),
              korva::ReadStatus::Ok)
        << "at record " << pos_ + 1;
    // read_list reports how many lines it used, and these are skipped for the next call.
    pos_ += used;
  }
  // True when no line is left over, which shows that the writer added nothing after the last
  // record.
  bool done() const { return pos_ == lines_.size(); }

 private:
  std::vector<std::string> lines_;
  std::size_t pos_ = 0;
};

TEST(LinkgenFree, ReadsBackTheSameValuesAsTheByteStream) {
  // Both label styles have to carry the same values: quoted labels keep their blank padding, bare
  // ones come back without it.
  for (bool quote : {true, false}) {
    SCOPED_TRACE(quote ? "quoted" : "bare");
    // The values include ones without an exact binary form, a very small one and a dry cell, to
    // test that printing them loses nothing. The flows do not balance, which build and
    // write_link_file accept.
    linkgen::Description d = linkgen::parse_description(R"(
      grid 3 2 1
      delr 0.1 0.3 0.7
      steady 0
      step 1 1
      flow x 0.123456789
      dry 1 2 2
      storage -1e-7
      well 1 1 3 -2.5
      drt 1 2 1 -0.5 12 0.1
      evt -3.3e-4
      step 1 2
      set QYY 1 1 2 1e-20
    )");
    d.free_style.quote = quote;
    // Six cells at four values per line spread each array over two lines, so the reader must
    // continue across a line end.
    d.free_style.values_per_line = 4;
    d.free_style.header_per_line = quote ? 0 : 5;  // a header spread over lines reads the same
    const linkgen::LinkFile f = linkgen::build(d);
    const fs::path txt = temp_path("f.txt"), bin = temp_path("f.ftl");
    linkgen::write_link_file(f, txt.string(), linkgen::Form::Free, d.free_style);
    linkgen::write_link_file(f, bin.string(), linkgen::Form::Binary);
    const Bytes b(bin);

    FreeReader r(read_lines(txt));
    std::string tag;
    std::vector<std::int32_t> header(21);
    r.read({&tag, std::span<std::int32_t>(header)});
    EXPECT_EQ(tag, quote ? pad("QUOR4.00.00", 11) : "QUOR4.00.00");
    for (std::size_t n = 0; n < 21; ++n) EXPECT_EQ(header[n], b.i32(11 + 4 * n));

    // The layout gives the records in file order with their binary offsets. The text is read in
    // that same order, so the two forms are compared record by record.
    for (const linkgen::RecordSpan& rec : linkgen::record_layout(f)) {
      const std::string label(linkgen::term_label(rec.term));
      SCOPED_TRACE(label);
      std::int32_t period = 0, step = 0, nc = 0, nr = 0, nl = 0, count = -1;
      std::string text;
      const linkgen::StepRecords& s = f.steps[rec.step_index];
      // Point records carry their number of entries on the head line; grid and areal records have
      // none, and asking for one would consume a value of the array.
      if (linkgen::term_kind(rec.term) == linkgen::TermKind::Point ||
          linkgen::term_kind(rec.term) == linkgen::TermKind::PointExtra)
        r.read({&period, &step, &nc, &nr, &nl, &text, &count});
      else
        r.read({&period, &step, &nc, &nr, &nl, &text});
      EXPECT_EQ(period, s.period);
      EXPECT_EQ(step, s.step);
      EXPECT_EQ(nc, 3);
      EXPECT_EQ(nr, 2);
      EXPECT_EQ(nl, 1);
      EXPECT_EQ(text, quote ? pad(label, 16) : label);
      const std::size_t body = rec.offset + 36;
      switch (linkgen::term_kind(rec.term)) {
        case linkgen::TermKind::Grid3D: {
          std::vector<double> v(6);
          r.read({std::span<double>(v)});
          // With a single layer there is no QZZ record, so what remains after the first three
          // terms is STO.
          const std::vector<double>& want = rec.term == Term::THKSAT ? s.thksat
                                            : rec.term == Term::QXX  ? s.qxx
                                            : rec.term == Term::QYY  ? s.qyy
                                                                     : s.sto;
          for (std::size_t n = 0; n < 6; ++n) {
            EXPECT_EQ(v[n], want[n]) << n;  // the text carries the double exactly
            // The byte stream holds single precision, so the double from the text is rounded
            // before the comparison.
            EXPECT_EQ(b.f32(body + 4 * n), static_cast<float>(v[n])) << n;
          }
          break;
        }
        case linkgen::TermKind::Point:
        case linkgen::TermKind::PointExtra: {
          const bool extra = linkgen::term_kind(rec.term) == linkgen::TermKind::PointExtra;
          // The count drives the loop and the offsets below, so a mismatch ends the test here.
          ASSERT_EQ(count, b.i32(body));
          for (std::int32_t n = 0; n < count; ++n) {
            std::int32_t k = 0, i = 0, j = 0, code = 0;
            double q = 0, ext = 0;
            if (extra)
              r.read({&k, &i, &j, &q, &code, &ext});
            else
              r.read({&k, &i, &j, &q});
            // The entries follow the 4-byte count and take 16 bytes, or 24 with the extra integer
            // and real.
            const std::size_t e = body + 4 + (extra ? 24 : 16) * static_cast<std::size_t>(n);
            EXPECT_EQ(k, b.i32(e));
            EXPECT_EQ(i, b.i32(e + 4));
            EXPECT_EQ(j, b.i32(e + 8));
            EXPECT_EQ(static_cast<float>(q), b.f32(e + 12));
            if (extra) {
              EXPECT_EQ(code, b.i32(e + 16));
              EXPECT_EQ(static_cast<float>(ext), b.f32(e + 20));
            }
          }
          break;
        }
        case linkgen::TermKind::Areal: {
          std::vector<std::int32_t> layer(6);
          std::vector<double> flux(6);
          // The layer indices and the fluxes are separate records in the text, hence two reads; in
          // the byte stream the fluxes follow directly after 6 x 4 = 24 bytes of indices.
          r.read({std::span<std::int32_t>(layer)});
          r.read({std::span<double>(flux)});
          for (std::size_t n = 0; n < 6; ++n) {
            EXPECT_EQ(layer[n], b.i32(body + 4 * n));
            // evt is the one areal term in this description, so its fluxes can be named without
            // looking at rec.term.
            EXPECT_EQ(flux[n], s.evt.flux[n]);
            EXPECT_EQ(static_cast<float>(flux[n]), b.f32(body + 24 + 4 * n));
          }
          break;
        }
      }
    }
    EXPECT_TRUE(r.done());
  }
}

TEST(LinkgenFree, DryMarkerReadsAsTheSinglePrecisionValue) {
  const linkgen::Description d = linkgen::parse_description("grid 1 1 1\nstep 1 1\ndry 1 1 1\n");
  const fs::path txt = temp_path("m.txt");
  linkgen::write_link_file(linkgen::build(d), txt.string(), linkgen::Form::Free);
  FreeReader r(read_lines(txt));
  std::string tag, label;
  std::vector<std::int32_t> header(21);
  std::int32_t h[5];
  double thk = 0;
  r.read({&tag, std::span<std::int32_t>(header)});
  // The first record after the header is THKSAT, and with one cell its array is the single value
  // read next.
  r.read({&h[0], &h[1], &h[2], &h[3], &h[4], &label});
  r.read({&thk});
  // The transport model tests |thk - 1.0000000150474662e30| < 1e-5: only the exact value passes.
  EXPECT_EQ(thk, 1.0000000150474662e30);
}

// ---------------------------------------------------------------------------------------

TEST(LinkgenFaults, RecordFaultsAndTruncation) {
  const std::string base =
      "balance off\ngrid 2 1 1\nsteady 0\ntag QUOR3.00.00\nstep 1 1\nwell 1 1 1 -1\n";
  // The tag gives the short header of 47 bytes and a grid record is 36 + 2 x 4 = 44, so QXX is at
  // 91, STO at 135, CNH at 179 and WEL at 219. WEL has one entry, 56 bytes, and ends the file at
  // 275.
  const std::size_t grid = 36 + 8, thk = 47, qxx = thk + grid, sto = qxx + grid, cnh = sto + grid,
                    wel = cnh + 40, end = wel + 56;
  {
    const fs::path p = temp_path("a.ftl");
    // These faults change fields in the record heads and leave the bodies alone, so the file keeps
    // its size and later records keep their offsets.
    linkgen::write_description(
        linkgen::parse_description(base +
                                   "label QXX QYY\nrecordstep STO 2 9\nrecordgrid CNH 3 1 1\n"),
        p.string());
    const Bytes b(p);
    ASSERT_EQ(b.size(), end);
    EXPECT_EQ(b.text(qxx + 20, 16), pad("QYY", 16));
    EXPECT_EQ(b.i32(sto), 2);
    EXPECT_EQ(b.i32(sto + 4), 9);
    EXPECT_EQ(b.i32(cnh + 8), 3);
    EXPECT_EQ(b.i32(cnh + 36), 0);  // the list itself is unchanged
    EXPECT_EQ(b.text(wel + 20, 16), pad("WEL", 16));
  }
  {
    const fs::path p = temp_path("b.ftl");
    // A one-layer grid would not have a QZZ record by itself; include forces it, and it takes the
    // place that STO had.
    linkgen::write_description(linkgen::parse_description(base + "omit STO\ninclude QZZ\n"),
                               p.string());
    const Bytes b(p);
    ASSERT_EQ(b.size(), end);  // one grid record out, one in
    EXPECT_EQ(b.text(sto + 20, 16), pad("QZZ", 16));
  }
  {
    // Rewriting a longer file with a shorter one leaves none of the old bytes.
    const fs::path p = temp_path("c.ftl");
    // The first write leaves 275 bytes. The second stops at 60, which is 13 bytes into the first
    // record head, so old content would show in the size.
    linkgen::write_description(linkgen::parse_description(base), p.string());
    linkgen::write_description(linkgen::parse_description(base + "truncate 60\n"), p.string());
    EXPECT_EQ(fs::file_size(p), 60u);
  }
}

// Every wet cell must balance: a uniform flow with two wells (water injected that has
// nowhere to go) is refused naming the injection cell; the same flow with constant-head
// cells at both ends, with wells that balance through storage, and dry cells are accepted.
TEST(LinkgenBalance, UnbalancedDescriptionIsRefusedNamingTheWorstCell) {
  // Each face carries 0.1 x 5 x 10 = 5. Cell 1 therefore needs 5 from a source, and cell 10 must
  // give 5 to one, which the constant-head lines in the cases supply.
  const std::string uniform = "grid 10 1 1\ndelr 10\ndelc 10\ndz 5\nstep 1 1\nflow x 0.1\n";
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // "" when the file is written
  };
  // In the first case cell 3 gains 2 and cell 8 loses 1, so the larger imbalance is the one named.
  // Recharge of 0.001 on 10 x 10 is 0.1, just what the drain takes. Beside a dry cell the face
  // carries nothing, so the constant head of -1 leaves cell 1 short.
  const Case cases[] = {
      {"two wells in a uniform flow",
       uniform + "chd 1 1 1 5\nchd 1 1 10 -5\nwell 1 1 3 2\nwell 1 1 8 -1\n",
       "the flows do not balance: cell 1 1 3 (K I J) of step 1 1 gains 2.000000 more water per "
       "time than it gives"},
      {"uniform flow without its boundary cells", uniform,
       "cell 1 1 1 (K I J) of step 1 1 loses 5.000000 more water per time than it receives"},
      {"uniform flow between constant heads", uniform + "chd 1 1 1 5\nchd 1 1 10 -5\n", ""},
      {"a well pair that balances",
       uniform + "chd 1 1 1 5\nchd 1 1 10 -5\nwell 1 1 3 2\nwell 1 1 3 -2\n", ""},
      // Storage gives what the well takes: 0.01 x 5 x 10 x 10 = 5.
      {"a well fed by storage",
       "grid 1 1 1\ndelr 10\ndelc 10\ndz 5\nsteady 0\nstep 1 1\n"
       "storage 0.01\nwell 1 1 1 -5\n",
       ""},
      {"recharge into a drain",
       "grid 1 1 1\ndelr 10\ndelc 10\nstep 1 1\nrecharge 0.001\ndrn 1 1 1 -0.1\n", ""},
      {"a dry cell carries nothing", "grid 2 1 1\nstep 1 1\ndry 1 1 2\nflow x 1\nchd 1 1 1 -1\n",
       "cell 1 1 1"},
      {"written anyway", "balance off\n" + uniform, ""},
      // The example of the help text, which the help says must balance.
      {"the help's example",
       std::string(linkgen::usage_text().substr(linkgen::usage_text().find("Example:") + 9)), ""},
  };
  EXPECT_NE(linkgen::usage_text().find("A description whose cells do not balance"),
            std::string::npos);
  for (const Case& c : cases) {
    const fs::path p = temp_path("balance.ftl");
    // The path is the same for every case; a file left by the case before would make the existence
    // checks meaningless.
    fs::remove(p);
    try {
      linkgen::write_description(linkgen::parse_description(c.text), p.string());
      // Reached when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(*c.error, '\0') << c.what << ": written";
      EXPECT_TRUE(fs::exists(p)) << c.what;
    } catch (const linkgen::Invalid& e) {
      // An empty expected text is found in any message, so the next check is what catches a
      // refusal where none was expected.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_NE(*c.error, '\0') << c.what << ": " << e.what();
      // The balance has to be checked before the file is opened, as a refusal may not leave even
      // an empty one.
      EXPECT_FALSE(fs::exists(p)) << c.what;
    }
  }
}

TEST(LinkgenFaults, InvalidDescriptionsWriteNothing) {
  // Each faulty description is well formed and parses; the conflict is between its parts. The
  // stream count, for example, lies at offset 47, behind the end of the short header.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"grid 1 3 1\nstep 1 1\nflow x 1\n", "two columns"},
      {"grid 2 1 1\nstep 1 1\nstorage 0.1\n", "transient"},
      {"grid 2 1 1\ntag QUOR3.00.00\nstep 1 1\nstream 1 1 1 2\n", "extended header"},
      {"grid 2 1 1\ndelr 1 2\nstep 1 1\n", ""},  // valid: control case
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const fs::path p = temp_path("x.ftl");
    {
      // The old content is 13 bytes long, and the checks below use that size to tell whether the
      // file was replaced. The inner block closes the stream first, so the bytes are on disk.
      std::ofstream old(p);
      old << "an older file";
    }
    // Kept outside the try block: an error from the parser would fail the test, since the refusal
    // must come from write_description.
    const linkgen::Description d = linkgen::parse_description(text);
    if (message.empty()) {
      linkgen::write_description(d, p.string());
      // The control case shows that a valid description does replace the file, so an unchanged
      // size in the other cases means something.
      EXPECT_NE(fs::file_size(p), 13u);
      continue;
    }
    try {
      linkgen::write_description(d, p.string());
      ADD_FAILURE() << "no error";
    } catch (const linkgen::Invalid& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::file_size(p), 13u);  // untouched
  }
}

// ---------------------------------------------------------------------------------------

TEST(LinkgenParse, ErrorsCarryTheirLineNumbers) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  // Lines count from 1 and include blank and comment lines, as the third line in the first and
  // sixth cases shows. A number too large for a double is refused like a malformed one, and the
  // 12-character tag is one over its field.
  const std::vector<Case> cases = {
      {"grid 3 1 1\n# a comment\nfoo 1\n", 3, "unknown keyword 'foo'"},
      {"grid 3 1 1\ndelr 1 x 3\n", 2, "bad number 'x'"},
      {"grid 3 1 1\nstep 1 1\nwell 1 1 1.5 -2\n", 3, "bad integer '1.5'"},
      {"grid 3 1 1\nstep 1 1\nflow x 1e999\n", 3, "bad number '1e999'"},
      {"grid 3 1 1\nstep 1 1\nflow w 1\n", 3, "unknown axis 'w'"},
      {"\n\ngrid 2 1\n", 3, "'grid' takes 3 values"},
      {"delr 1\n", 1, "needs the grid first"},
      {"grid 3 1 1\ndelr 1 2\n", 2, "'delr' takes 1 value or 3"},
      {"grid 3 1 1\nwell 1 1 1 -2\n", 2, "belongs to a flow step"},
      {"grid 3 1 1\nstep 1 1\ndry 1 1 4\n", 3, "outside the grid"},
      {"grid 3 1 1\nstep 1 1\nset WEL 1 1 1 2\n", 3, "point list"},
      {"grid 3 1 1\nstep 1 1\nlabel QXY QYY\n", 3, "unknown record label 'QXY'"},
      {"tag 'QUOR\n", 1, "unterminated quote"},
      {"tag QUOR4.00.00X\n", 1, "longer than 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      linkgen::parse_description(c.text);
      ADD_FAILURE() << "no error";
    } catch (const linkgen::DescriptionError& e) {
      EXPECT_EQ(e.line, c.line);
      const std::string what = e.what();
      // rfind with position 0 can match at the start alone, so the message must begin with the
      // line number.
      EXPECT_EQ(what.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

TEST(LinkgenParse, StepsCopyTheirPredecessor) {
  // Also covers the lexical rules: a comment after values, a keyword in capitals and a quoted
  // keyword are each accepted.
  const linkgen::Description d = linkgen::parse_description(R"(
    grid 3 1 1
    step 1 1
    flow x 2
    well 1 1 2 -1   # trailing comment
    label QXX XXX
    step 1 2
    STEP 2 1
    clear
    'dry' 1 1 3
  )");
  ASSERT_EQ(d.steps.size(), 3u);
  EXPECT_EQ(d.steps[1].discharge[0], 2.0);
  EXPECT_EQ(d.steps[1].list(Term::WEL).size(), 1u);
  // The relabelling of QXX belongs to the first step. Flows and lists are copied to the next step,
  // record faults are not.
  EXPECT_FALSE(d.steps[1].faults[static_cast<std::size_t>(Term::QXX)].label);
  EXPECT_EQ(d.steps[2].period, 2);
  // clear runs after the copy from step 2, so it removes the inherited flow and well; the dry cell
  // is given after it and stays.
  EXPECT_EQ(d.steps[2].discharge[0], 0.0);
  EXPECT_TRUE(d.steps[2].list(Term::WEL).empty());
  EXPECT_EQ(d.steps[2].dry.size(), 1u);
}

TEST(LinkgenParse, UsageExampleIsAValidDescription) {
  const std::string usage(linkgen::usage_text());
  const std::size_t at = usage.find("Example:\n");
  ASSERT_NE(at, std::string::npos);
  // The marker "Example:\n" is 9 characters long, so the description starts right behind it and
  // runs to the end of the help text.
  const linkgen::Description d = linkgen::parse_description(usage.substr(at + 9));
  const linkgen::LinkFile f = linkgen::build(d);
  EXPECT_EQ(d.form, linkgen::Form::Free);
  EXPECT_EQ(f.steps.size(), 1u);
  // Inflow at the constant head equals the uniform flow through every face.
  EXPECT_DOUBLE_EQ(f.steps[0].qxx[0], f.steps[0].list(Term::CNH)[0].flow);
}

}  // namespace
