// The basic-transport read stage: every array source, the echoes, the output files it
// opens, the initial state, and the input it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/list_read.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::BtnHead;
using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::TransportRun;

// Array control record: code, multiplier (or constant), row format, print code.
std::string control(int code, std::string_view multiplier, std::string_view format = "",
                    int print = -1) {
  // The format is padded with blanks to its 20 columns so that the print code lands in the last
  // field. The multiplier must fit in 10 characters, or the unsigned padding count wraps.
  std::string m(multiplier), f(format);
  f.resize(20, ' ');
  return korva::fmt_i(code, 10) + std::string(10 - m.size(), ' ') + m + f +
         korva::fmt_i(print, 10) + "\n";
}

std::string doubles_bytes(const std::vector<double>& v) {
  std::string s(v.size() * 8, '\0');
  std::memcpy(s.data(), v.data(), s.size());  // little-endian host, as the stream is
  return s;
}

// The records after the dimensions, each replaceable by a test. Defaults: one layer of
// 2 x 2 cells, constant arrays, concentrations saved, nothing else.
struct Body {
  // One layer type for the single default layer; a test with more layers has to replace this
  // record.
  std::string layer_types = " 1\n";
  std::string arrays;  // from DELR to the initial concentrations; empty: constants
  // The inactive concentration, then the minimum saturated thickness as a fraction of the cell
  // thickness.
  std::string inactive = "     -999.      0.01\n";
  // Four print codes, with 0 for no printing, and the switch that saves concentrations.
  std::string output = "         0         0         0         0         T\n";
  // A count of 0 lists no output times. A positive count must be followed by that many values, a
  // negative one by none.
  std::string times = "         0\n";
  std::string obs = "         0         1\n";
  std::string mass = "         F         1\n";
};

// Lists the constant records in the order in which the stage reads them: row and column widths and
// the top, then thickness, porosity, boundary and initial concentration. The layers of one array
// come together before the next array starts, and concentrations repeat their layers for each
// component. One layer and one component give 7 records.
std::string constant_arrays(int layers, int components) {
  std::string s = control(0, "10") + control(0, "10") + control(0, "0");
  for (int k = 0; k < layers; ++k) s += control(0, "10");
  for (int k = 0; k < layers; ++k) s += control(0, "0.3");
  for (int k = 0; k < layers; ++k) s += control(0, "1");
  for (int c = 0; c < components * layers; ++c) s += control(0, "1.5");
  return s;
}

class BtnRead : public ::testing::Test {
 protected:
  BtnRead() : cd(dir.path()) {}

  // Writes the input, reads the dimensions, reserves and allocates, then runs the stage.
  void read(const Body& body, BtnHead head = BtnHead{}, int sorption_type = 0) {
    // Constants are sized from the head. A test that passes its own arrays must supply records for
    // as many layers and components as its head declares, or the records after them are read out
    // of place.
    std::string arrays =
        body.arrays.empty() ? constant_arrays(head.layers, head.components) : body.arrays;
    write_file(dir.file("t.btn"), korva::testing::btn_head_text(head) + body.layer_types + arrays +
                                      body.inactive + body.output + body.times + body.obs +
                                      body.mass);
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    run.units.open(run.BTN_UNIT, dir.file("t.btn"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
    quorax::BTN5_READ_DIMENSIONS(run);
    quorax::BTN5_ALLOCATE(run);
    // The sorption type is set between the reservations and BTN5_READ_PREPARE, because it decides
    // whether that stage opens the sorbed-phase files.
    run.rct.SORPTION_TYPE = sorption_type;
    run.allocate_work_arrays();
    quorax::BTN5_READ_PREPARE(run);
  }
  // The flush lets the text be read while the listing unit stays open, so a test can look at it
  // and carry on with the run.
  std::string listing() {
    run.units.get(run.LISTING_UNIT).flush();
    return read_file(dir.file("t.lst"));
  }
  // The newline put in front lets the first line match too. The text must fill whole lines, blanks
  // included, and may hold newlines itself, which checks that several lines follow one another.
  bool has_line(const std::string& line) {
    return ("\n" + listing()).find("\n" + line + "\n") != std::string::npos;
  }
  // Copies the slice into a vector so that it can be compared with a literal list.
  std::vector<double> x(quorax::XSlice s) {
    auto v = run.x(s);
    return {v.begin(), v.end()};
  }
  // The component number c counts from 1, as it does in the stage's own file names.
  std::vector<std::int32_t> ix_comp(quorax::IXSlice s, int c) {
    auto v = run.ix_component(s, c);
    return {v.begin(), v.end()};
  }
  std::vector<double> x_comp(quorax::XSlice s, int c) {
    auto v = run.x_component(s, c);
    return {v.begin(), v.end()};
  }

  TempDir dir;
  ScopedChdir cd;
  std::istringstream keyboard;
  std::ostringstream screen;
  // Declared last, so the run is built after the streams it is given and destroyed before them and
  // before the directory that holds its files.
  TransportRun run{keyboard, screen};
};

// Two layers of 2 rows x 3 columns and two components, with every source of arrays.
TEST_F(BtnRead, EverySourceOfArraysAndThePreparedState) {
  write_file(dir.file("dz2.dat"), "  4.  4.  4.\n  4.  4.  4.\n");
  // The 48 bytes in front stand for a record header that the reader has to skip. They are as long
  // as six doubles, so a reader that took them as data would fill the layer with them instead of
  // the 0.2 values.
  write_file(dir.file("por2.bin"), std::string(48, 'h') + doubles_bytes({.2, .2, .2, .2, .2, .2}));
  // The external units have no file yet, so their names come from the keyboard, in the order the
  // records meet them: unit 45 for the second layer's thickness, then unit 46 for its porosity.
  keyboard.str("dz2.dat\npor2.bin\n");
  Body b;
  b.layer_types = " 1 0\n";
  // The multiplier 2 turns 5, 10, 15 into 10, 20, 30, while a multiplier of 0 leaves values as
  // read, so the top stays at 100. In the block form, "1 2 1 3 5.0" sets rows 1 to 2, columns 1 to
  // 3 to 5, and "2 2 3 3 7.0" then overwrites row 2, column 3 with 7. In the zone form, zone 1
  // takes 0.3, zone 2 takes 0.25 and zone 0 takes 0.
  b.arrays = control(100, "2", "(3F5.0)") + "   5.  10.  15.\n" +   // DELR 10 20 30
             control(0, "25") +                                     // DELC
             control(103, "0") + "100 100\n100, 100 100\n100\n" +   // top, free format
             control(101, "0") + "2\n1 2 1 3 5.0\n2 2 3 3 7.0\n" +  // DZ layer 1, blocks
             control(45, "0", "(3F4.0)") +                          // DZ layer 2, external
             control(102, "0", "(3F3.0)") + "2\n0.3 0.25\n  1  1  2\n  2  0  1\n" +  // zones
             control(-46, "0") +  // porosity 2, bytes
             control(0, "1") + control(100, "0", "(3I3)") + "  1 -1  0\n  1  1  1\n" +
             control(0, "0") + control(103, "0") + "1 2 3\n4 5 6\n" +  // component 1
             control(0, "2.5") + control(0, "2.5");                    // component 2
  // A fraction of 0.06 is above the limit of 0.05, so THKMIN must come out as 0.01, with a warning
  // in the listing.
  b.inactive = "     -999.      0.06\n";
  b.output = "         1         0         0         0         T\n";
  // The times are given out of order and are expected back sorted, both in the state and in the
  // listing.
  b.times = "         3\n      30.0      10.0      20.0\n";
  b.obs = "         2         3\n         1         1         1\n         2         2         3\n";
  b.mass = "         T         2\n";
  BtnHead head;
  head.layers = 2;
  head.rows = 2;
  head.columns = 3;
  head.components = 2;
  head.mobile = 2;
  read(b, head);

  EXPECT_EQ(x(run.btn.DELR), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(x(run.btn.DZ), (std::vector<double>{5, 5, 5, 5, 5, 7, 4, 4, 4, 4, 4, 4}));
  // Zone 0 gives porosity 0 and makes its cell inactive; the inactive cell of layer 2
  // gets porosity 0.
  EXPECT_EQ(x(run.btn.POROSITY),
            (std::vector<double>{.3, .3, .25, .25, 0, .3, .2, .2, 0, .2, .2, .2}));
  // Cell 5 is 0 because of its zero porosity and cell 9 because it was read as 0. The -1 of cell 8
  // must survive: it is not an inactive cell.
  const std::vector<std::int32_t> boundary{1, 1, 1, 1, 0, 1, 1, -1, 0, 1, 1, 1};
  EXPECT_EQ(ix_comp(run.btn.CELL_BOUNDARY, 1), boundary);
  EXPECT_EQ(ix_comp(run.btn.CELL_BOUNDARY, 2), boundary);
  // The cell made inactive by its porosity keeps its initial concentration; the cell
  // read as inactive takes the inactive value.
  const std::vector<double> c1{0, 0, 0, 0, 0, 0, 1, 2, -999, 4, 5, 6};
  const std::vector<double> c2{2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, -999, 2.5, 2.5, 2.5};
  for (auto s : {run.btn.CONC_OLD, run.btn.CONC, run.btn.CONC_ADVECTED}) {
    EXPECT_EQ(x_comp(s, 1), c1);
    EXPECT_EQ(x_comp(s, 2), c2);
  }
  // Twelve cells for two components give 24 entries, and without sorption they start at 1.
  EXPECT_EQ(x(run.btn.RETARDATION), std::vector<double>(24, 1.0));
  EXPECT_EQ(run.state.INACTIVE_CONC, -999.0);
  EXPECT_EQ(run.state.THKMIN, 0.01);
  EXPECT_EQ(run.state.OUTPUT_TIMES, (std::vector<double>{10, 20, 30}));
  ASSERT_EQ(run.state.OBS_POINTS.size(), 2u);
  EXPECT_EQ(run.state.OBS_POINTS[1], (std::array<std::int32_t, 3>{2, 2, 3}));
  EXPECT_EQ(run.state.OBS_INTERVAL, 3);
  EXPECT_EQ(run.output.MASS_SUMMARY_INTERVAL, 2);
  EXPECT_EQ(run.output.CONC_PRINT_CODE, 1);

  // Geometry: centres from the widths, depths below the flat top.
  EXPECT_EQ(x(run.btn.CELL_CENTRE_X), (std::vector<double>{5, 20, 45}));
  // The second row's centre is 25 + 25 / 2 = 37.5. The columns work the same way: 10 + 20 / 2 = 20
  // and 30 + 30 / 2 = 45.
  EXPECT_EQ(x(run.btn.CELL_CENTRE_Y), (std::vector<double>{12.5, 37.5}));
  EXPECT_EQ(x(run.btn.CELL_CENTRE_Z),
            (std::vector<double>{2.5, 2.5, 2.5, 2.5, 2.5, 3.5, 7, 7, 7, 7, 7, 9}));
  EXPECT_EQ(run.grid.GRID_LENGTH_X, 60.0);
  EXPECT_EQ(run.grid.GRID_LENGTH_Y, 50.0);
  // The depth is that of the thickest column of cells, 7 + 4 at row 2, column 3, and not the 5 + 4
  // of the others.
  EXPECT_EQ(run.grid.GRID_LENGTH_Z, 11.0);
  EXPECT_EQ(run.grid.GRID_TOP, 100.0);
  EXPECT_EQ(run.grid.UNIFORM_DELR, quorax::kFalse);
  EXPECT_EQ(run.grid.UNIFORM_DELC, quorax::kTrue);
  EXPECT_EQ(run.grid.UNIFORM_LAYERS, quorax::kFalse);

  // Echoes.
  EXPECT_TRUE(
      has_line("     "
               "  1"
               "          "
               "  1"))
      << listing();
  EXPECT_TRUE(
      has_line("     "
               "  2"
               "          "
               "  0"));
  EXPECT_TRUE(
      has_line(" MINIMUM SATURATED THICKNESS [THKMIN] ALLOWED =  0.0600 OF TOTAL CELL "
               "THICKNESS\n WARNING: [THKMIN] MUST BE < OR = 0.05;\n          RESET TO "
               "DEFAULT OF 0.01 OR 1% OF TOTAL CELL THICKNESS"));
  EXPECT_TRUE(has_line(" VALUE INDICATING INACTIVE CONCENTRATION CELLS =   -999.0000    "));
  EXPECT_TRUE(
      has_line("\n PRINT CELL CONCENTRATION USING FORMAT CODE:    1\n DO NOT PRINT "
               "PARTICLE NUMBER IN EACH CELL"));
  EXPECT_TRUE(
      has_line(" SAVE DISSOLVED PHASE CONCENTRATIONS IN UNFORMATTED FILES [KORVAnnn.UCN]\n"
               "  FOR EACH SPECIES ON UNITS 201 AND ABOVE"));
  EXPECT_TRUE(
      has_line(" TOTAL ELAPSED TIMES AT WHICH SIMULATION RESULTS ARE SAVED: \n"
               "    10.000       20.000       30.000    "));
  EXPECT_TRUE(has_line(" NUMBER OF OBSERVATION POINTS =    2"));
  EXPECT_TRUE(has_line("  FOR EACH SPECIES ON UNITS 401 AND ABOVE, EVERY  3 TRANSPORT STEPS"));
  EXPECT_TRUE(has_line("   2        2      2      3  "));
  EXPECT_TRUE(has_line("  FOR EACH SPECIES ON UNITS 601 AND ABOVE, EVERY  2 TRANSPORT STEPS"));
  EXPECT_TRUE(
      has_line(" MAXIMUM LENGTH ALONG THE X (J) AXIS =   60.00000    \n"
               " MAXIMUM LENGTH ALONG THE Y (I) AXIS =   50.00000    \n"
               " MAXIMUM LENGTH ALONG THE Z (K) AXIS =   11.00000    "));
  // The second component's label carries its number.
  EXPECT_NE(listing().find("INITIAL CONC.: COMP.  02 =   2.500000     FOR LAYER  1\n"),
            std::string::npos)
      << listing();

  // Output files: empty concentration files, the text files' headers.
  for (const char* f : {"KORVA001.UCN", "KORVA002.UCN"}) {
    ASSERT_TRUE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(std::filesystem::file_size(f), 0u) << f;
  }
  // With sorption type 0 there is no sorbed phase to save, so its file must not appear even though
  // concentrations are saved.
  EXPECT_FALSE(std::filesystem::exists("KORVA001S.UCN"));
  // The headers may still be held in the open units; closing them puts the complete text on disk
  // for the comparisons below.
  run.units.close_all();
  EXPECT_EQ(read_file("KORVA002.OBS"),
            "  STEP   TOTAL TIME             LOCATION OF OBSERVATION POINTS (K,I,J)\n" +
                std::string(18, ' ') + "    1   1   1     2   2   3 \n");
  EXPECT_EQ(read_file("KORVA001.MAS"),
            "      TIME       TOTAL IN      TOTAL OUT      SOURCES        SINKS      NET MASS "
            "FROM  TOTAL MASS        DISCREPANCY(%)\n"
            "     (DAY )        (KG  )        (KG  )        (KG  )        (KG  )    "
            " FLUID-STORAGE  IN AQUIFER  (TOTAL IN-OUT)  (ALTERNATIVE)\n");

  // The configuration file reads back, in free format, as exactly what was read.
  korva::UnitTable cnf_units;
  korva::Unit& cnf = cnf_units.open(1, "QUOR.CNF", korva::FileForm::Formatted,
                                    korva::FileStatus::Old, korva::FileAction::Read);
  std::int32_t nl = 0, nr = 0, nc = 0;
  // The sizes tell read_list how many values to take, so they must match the grid: 3 columns, 2
  // rows, 6 top values, 12 thicknesses and the inactive value twice.
  std::vector<double> delr(3), delc(2), top(6), dz(12), inactive(2);
  const korva::ReadTarget dims[3] = {&nl, &nr, &nc};
  ASSERT_EQ(korva::read_list(cnf, dims), korva::ReadStatus::Ok);
  // The order of this list is the order of the arrays in the file. A changed order on either side
  // would read values into the wrong vector.
  for (auto* v : {&delr, &delc, &top, &dz, &inactive}) {
    const korva::ReadTarget list[1] = {std::span<double>(*v)};
    ASSERT_EQ(korva::read_list(cnf, list), korva::ReadStatus::Ok);
  }
  // Packs the three dimensions into one number: 2 layers, 2 rows and 3 columns give 223.
  EXPECT_EQ(nl * 100 + nr * 10 + nc, 223);
  EXPECT_EQ(delr, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(delc, (std::vector<double>{25, 25}));
  EXPECT_EQ(top, std::vector<double>(6, 100.0));
  EXPECT_EQ(dz, (std::vector<double>{5, 5, 5, 5, 5, 7, 4, 4, 4, 4, 4, 4}));
  EXPECT_EQ(inactive, (std::vector<double>{-999, -999}));
  std::string rest;
  EXPECT_FALSE(cnf.read_record(rest)) << "unexpected record: " << rest;
}

TEST_F(BtnRead, ConfigurationValuesKeepEveryDigit) {
  Body b;
  // These values lose digits or vanish in a short fixed format: 0.1 and 3.3333333333333335 need
  // their full digits to read back as the same double, and 1e-300 needs its exponent.
  b.arrays = control(103, "0") + "0.1 1e-7\n" + control(0, "10") + control(0, "0") +
             control(103, "0") + "3.3333333333333335 0.7 1e-300 2\n" + control(0, "0.3") +
             control(0, "1") + control(0, "1");
  b.inactive = "   1.25e30\n";
  read(b);
  run.units.close_all();
  korva::UnitTable u;
  korva::Unit& cnf = u.open(1, "QUOR.CNF", korva::FileForm::Formatted, korva::FileStatus::Old,
                            korva::FileAction::Read);
  std::int32_t d[3];
  std::vector<double> delr(2), delc(2), top(4), dz(4), inactive(2);
  const korva::ReadTarget dims[3] = {&d[0], &d[1], &d[2]};
  ASSERT_EQ(korva::read_list(cnf, dims), korva::ReadStatus::Ok);
  for (auto* v : {&delr, &delc, &top, &dz, &inactive}) {
    const korva::ReadTarget list[1] = {std::span<double>(*v)};
    ASSERT_EQ(korva::read_list(cnf, list), korva::ReadStatus::Ok);
  }
  // The arrays of the run stay available after its units are closed, so the file is compared bit
  // value for bit value with what the run holds.
  EXPECT_EQ(delr, x(run.btn.DELR));
  EXPECT_EQ(dz, x(run.btn.DZ));
  EXPECT_EQ(inactive[1], 1.25e30);  // the inactive value twice, not THKMIN
}

// Records written in their older, shorter form, and the values they leave.
TEST_F(BtnRead, ShortRecordForms) {
  struct Case {
    // The first three fields are the input records, and the rest are the values expected from
    // them.
    const char* inactive;
    const char* obs;
    const char* mass;
    double thkmin;
    int obs_interval, mass_interval;
    bool save_mass;
  };
  // An omitted or negative THKMIN becomes 0, while 0.05 itself is still accepted. An interval that
  // is omitted, 0 or negative becomes 1. The logical is read in the free Fortran manner, so ".t"
  // and a lower-case "f" count. In the last case, words after the short form's fields are ignored
  // and the defaults apply.
  const Case cases[] = {
      {"     -999.\n", "         0\n", "         F\n", 0.0, 1, 1, false},
      {"     -999.      -0.2\n", "         0        -3\n", "        .t         0\n", 0.0, 1, 1,
       true},
      {"     -999.      0.05\n", "         0         4\n", "         f         5\n", 0.05, 4, 5,
       false},
      // Older inputs with a remark after the fields of the short form.
      {"     -999. CINACT THKMIN\n", "         0 NOBS NPROBS\n", "         T CHKMAS NPRMAS\n",
       0.0, 1, 1, true},
  };
  // A case gets its own directory and run instead of the fixture's, so open units, state and
  // output files do not carry over to the next one.
  for (const Case& c : cases) {
    TempDir d;
    ScopedChdir here(d.path());
    std::istringstream kb;
    std::ostringstream sc;
    TransportRun r{kb, sc};
    Body b;
    b.inactive = c.inactive;
    b.obs = c.obs;
    b.mass = c.mass;
    BtnHead head;
    write_file(d.file("t.btn"), korva::testing::btn_head_text(head) + b.layer_types +
                                    constant_arrays(1, 1) + b.inactive + b.output + b.times +
                                    b.obs + b.mass);
    r.units.open(r.LISTING_UNIT, d.file("t.lst"), korva::FileForm::Formatted,
                 korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    r.units.open(r.BTN_UNIT, d.file("t.btn"), korva::FileForm::Formatted, korva::FileStatus::Old,
                 korva::FileAction::Read);
    quorax::BTN5_READ_DIMENSIONS(r);
    quorax::BTN5_ALLOCATE(r);
    r.allocate_work_arrays();
    // The assertion guards the remarks: the words stand where the longer form has a number, and
    // that must not be an input error here.
    ASSERT_NO_THROW(quorax::BTN5_READ_PREPARE(r)) << c.inactive << c.obs << c.mass;
    EXPECT_EQ(r.state.INACTIVE_CONC, -999.0) << c.inactive;
    EXPECT_EQ(r.state.THKMIN, c.thkmin) << c.inactive;
    EXPECT_EQ(r.state.OBS_INTERVAL, c.obs_interval) << c.obs;
    EXPECT_EQ(r.output.MASS_SUMMARY_INTERVAL, c.mass_interval) << c.mass;
    EXPECT_EQ(r.output.SAVE_MASS_SUMMARY != 0, c.save_mass) << c.mass;
    // The output control after the short record is read in place.
    EXPECT_EQ(r.output.SAVE_UCN, quorax::kTrue) << c.inactive;
    r.units.close_all();
  }
}

TEST_F(BtnRead, OutputTimeCounts) {
  Body b;
  // A negative count gives a step interval instead of a list of times: the sign is kept in
  // N_OUTPUT_TIMES, and -5 means output at intervals of 5 steps.
  b.times = "        -5\n";
  read(b);
  EXPECT_EQ(run.state.N_OUTPUT_TIMES, -5);
  EXPECT_TRUE(run.state.OUTPUT_TIMES.empty());
  EXPECT_TRUE(has_line("\n SIMULATION RESULTS ARE SAVED EVERY   5 TRANSPORT STEP(S)")) << listing();
}

TEST_F(BtnRead, FilesFollowTheSaveSwitchAndTheSorptionType) {
  Body b;
  // The first record leaves out the interval, and the point that follows must still be read from
  // its own record.
  b.obs = "         1\n         1         2         2\n";
  b.mass = "         T\n";
  BtnHead head;
  // Seven components make the number visible in names and units alike: component 7 has files
  // ending in 007 and the units 200 + 7, 300 + 7, 400 + 7 and 600 + 7.
  head.components = head.mobile = 7;
  read(b, head, 1);
  for (const char* f : {"KORVA007.UCN", "KORVA007S.UCN", "KORVA007.OBS", "KORVA007.MAS"}) {
    EXPECT_TRUE(std::filesystem::exists(f)) << f;
  }
  EXPECT_TRUE(run.units.is_open(207) && run.units.is_open(307) && run.units.is_open(407) &&
              run.units.is_open(607));
  // Concentration files are byte streams, while the observation files are formatted text, so the
  // two kinds of unit must be opened in different forms.
  EXPECT_EQ(run.units.get(307).form(), korva::FileForm::Stream);
  EXPECT_EQ(run.units.get(407).form(), korva::FileForm::Formatted);
  EXPECT_TRUE(
      has_line(" SAVE SORBED/IMMOBILE PHASE CONCENTRATIONS IN UNFORMATTED FILES "
               "[KORVAnnnS.UCN]\n  FOR EACH SPECIES ON UNITS 301 AND ABOVE, IF "
               "SORPTION/MASS TRANSFER SIMULATED"));

  // The second run needs a directory of its own. The first has already written concentration files
  // to the current one, and the checks for their absence would fail there.
  TempDir other;
  ScopedChdir there(other.path());
  std::istringstream kb;
  std::ostringstream sc;
  TransportRun r{kb, sc};
  b.output = "         0         0         0         0         F\n";
  write_file(other.file("t.btn"), korva::testing::btn_head_text(BtnHead{}) + b.layer_types +
                                      constant_arrays(1, 1) + b.inactive + b.output + b.times +
                                      b.obs + b.mass);
  r.units.open(r.LISTING_UNIT, other.file("t.lst"), korva::FileForm::Formatted,
               korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  r.units.open(r.BTN_UNIT, other.file("t.btn"), korva::FileForm::Formatted, korva::FileStatus::Old,
               korva::FileAction::Read);
  quorax::BTN5_READ_DIMENSIONS(r);
  quorax::BTN5_ALLOCATE(r);
  // Sorption stays on while saving is off, which shows that the save switch alone is enough to
  // suppress the sorbed file.
  r.rct.SORPTION_TYPE = 1;
  r.allocate_work_arrays();
  quorax::BTN5_READ_PREPARE(r);
  EXPECT_FALSE(std::filesystem::exists("KORVA001.UCN"));
  EXPECT_FALSE(std::filesystem::exists("KORVA001S.UCN"));
  EXPECT_FALSE(std::filesystem::exists("QUOR.CNF"));
  // The observation file does not depend on the save switch; it follows from the one point in the
  // input.
  EXPECT_TRUE(std::filesystem::exists("KORVA001.OBS"));
  r.units.close_all();
}

// Bad input: the message, the status, and no concentration file with older records left
// behind to be mistaken for this run's.
TEST_F(BtnRead, BadInputStopsWithoutResults) {
  struct Case {
    const char* what;
    const char* times;
    const char* obs;
    const char* mass;
    // Selects the expected exception as well as the place of the text: an InputError carries it in
    // its text member, while a RunStop leaves it on the screen stream.
    bool input_error;    // an input error (file, line, record, text) rather than a stop
    const char* screen;  // its text, or a stop's message
  };
  const Case cases[] = {
      {"missing record", "         0\n", "         0\n", "", true,
       "t.btn line 18 (record: CHKMAS NPRMAS, fixed 10-column fields): end of file: record "
       "missing"},
      {"non-numeric count", "       abc\n", "         0\n", "         F\n", true,
       "t.btn line 16 (record: NPRS, 10 columns): cannot read \"       abc\" as an integer"},
      // A number after the short form's fields that the short form would drop.
      {"interval with a remark", "         0\n", "         0    5 obs\n", "         F\n", true,
       "t.btn line 17 (record: NOBS NPROBS, fixed 10-column fields): cannot read \"         0 "
       "   5 obs\" as integers"},
      {"mass interval with a remark", "         0\n", "         0\n", "         T   2 steps\n", true,
       "(record: CHKMAS NPRMAS, fixed 10-column fields): cannot read \"         T   2 steps\""},
      {"count that is a word", "         0\n", "      none points\n", "         F\n", true,
       "(record: NOBS NPROBS, fixed 10-column fields): cannot read \"      none points\""},
      {"NaN output time", "         1\n       nan\n", "         0\n", "         F\n", true,
       "(record: TIMPRS, 8 fields of 10 columns a line): TIMPRS(1) is nan; it must be a finite "
       "number"},
      {"point below the grid", "         0\n", "         1\n         2         1         1\n",
       "         F\n", 0,
       " ERROR: OBSERVATION POINT NO.   1 (LAYER     2, ROW     1, COLUMN     1) IS OUTSIDE "
       "THE GRID OF    1 LAYER(S)    2 ROW(S)    2 COLUMN(S)\n"},
      {"column 0", "         0\n",
       "         2\n         1         1         1\n         1         1         0\n",
       "         F\n", 0,
       " ERROR: OBSERVATION POINT NO.   2 (LAYER     1, ROW     1, COLUMN     0)"},
      {"negative time", "         2\n      10.0      -5.0\n", "         0\n", "         F\n", 0,
       " ERROR: OUTPUT TIME NO.     2 =  -5.000000     IS NOT ALLOWED; OUTPUT TIMES MUST NOT BE "
       "NEGATIVE\n"},
      {"too many times", "    100001\n", "         0\n", "         F\n", 0,
       "\n ERROR: MAXIMUM NUMBER OF TIMES AT WHICH SIMULATION RESULTS CAN BE SAVED IS 100000\n"
       " INCREASE DIMENSION OF [MXPRS] IN THE MAIN PROGRAM\n"},
      {"too many points", "         0\n", "       201\n", "         F\n", 0,
       "\n ERROR: MAXIMUM NUMBER OF OBSERVATION POINTS IS  200\n"
       " INCREASE DIMENSION OF [MXOBS] IN THE MAIN PROGRAM\n"},
  };
  for (const Case& c : cases) {
    TempDir d;
    ScopedChdir here(d.path());
    // A leftover file with content shows whether the stage empties it: after the failed read its
    // size must be 0, not 68.
    write_file("KORVA001.UCN", std::string(68, 'x'));  // an older run's result
    std::istringstream kb;
    std::ostringstream sc;
    TransportRun r{kb, sc};
    Body b;
    b.times = c.times;
    b.obs = c.obs;
    b.mass = c.mass;
    write_file(d.file("t.btn"), korva::testing::btn_head_text(BtnHead{}) + b.layer_types +
                                    constant_arrays(1, 1) + b.inactive + b.output + b.times +
                                    b.obs + b.mass);
    r.units.open(r.LISTING_UNIT, d.file("t.lst"), korva::FileForm::Formatted,
                 korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    r.units.open(r.BTN_UNIT, d.file("t.btn"), korva::FileForm::Formatted, korva::FileStatus::Old,
                 korva::FileAction::Read);
    quorax::BTN5_READ_DIMENSIONS(r);
    quorax::BTN5_ALLOCATE(r);
    r.allocate_work_arrays();
    // Records that one of the two expected exceptions arrived, so input that is accepted by
    // mistake also fails the case.
    bool stopped = false;
    try {
      quorax::BTN5_READ_PREPARE(r);
    } catch (const korva::RunStop& stop) {
      stopped = true;
      EXPECT_FALSE(c.input_error) << c.what;
      EXPECT_EQ(stop.status, 1) << c.what;
      EXPECT_NE(sc.str().find(c.screen), std::string::npos) << c.what << ": " << sc.str();
    } catch (const quorax::InputError& e) {
      stopped = true;
      EXPECT_TRUE(c.input_error) << c.what;
      EXPECT_NE(e.text.find(c.screen), std::string::npos) << c.what << ": " << e.text;
    }
    EXPECT_TRUE(stopped) << c.what;
    // The units are closed before the file size is taken, so nothing still held in them can change
    // it afterwards.
    r.units.close_all();
    EXPECT_EQ(std::filesystem::file_size("KORVA001.UCN"), 0u) << c.what;
    // The configuration file must not appear after a failed read, even though saving is switched
    // on in these cases.
    EXPECT_FALSE(std::filesystem::exists("QUOR.CNF")) << c.what;
  }
}

// Widths and thicknesses of 0 give transport steps of length 0 that repeat until MXSTRN;
// they are refused at read time naming the array and the cell, as is a negative porosity.
TEST_F(BtnRead, WidthsThicknessesAndPorosityMustBeUsable) {
  struct Case {
    const char* what;
    std::string arrays;
    std::string error;
  };
  // A constant of 10 serves for whichever widths, top or thickness a case leaves valid, and rest
  // supplies porosity, boundary and concentration, so a case still has its seven arrays.
  const std::string ten = control(0, "10");
  const std::string rest = control(0, "0.3") + control(0, "1") + control(0, "1.5");
  const Case cases[] = {
      {"zero column width",
       control(100, "1.0", "(2F5.0)") + "  10.   0.\n" + ten + control(0, "0") + ten + rest,
       "t.btn line 8 (array DELR): DELR at column 2 is 0; cell widths and thicknesses must be "
       "above 0"},
      {"negative row width", ten + control(0, "-5") + control(0, "0") + ten + rest,
       "t.btn line 8 (array DELC): DELC at row 1 is -5"},
      {"thin active cell", ten + ten + control(0, "0") + control(0, "0") + rest,
       "t.btn (array DZ): DZ at layer 1, row 1, column 1 is 0"},
      {"negative porosity",
       ten + ten + control(0, "0") + ten + control(0, "-0.3") + control(0, "1") + control(0, "1.5"),
       "t.btn (array PRSITY): the porosity of cell 1 in grid order is -0.3; it must not be "
       "negative"},
  };
  for (const Case& c : cases) {
    TempDir d;
    ScopedChdir here(d.path());
    std::istringstream kb;
    std::ostringstream sc;
    TransportRun r{kb, sc};
    Body b;
    write_file(d.file("t.btn"), korva::testing::btn_head_text(BtnHead{}) + b.layer_types +
                                    c.arrays + b.inactive + b.output + b.times + b.obs + b.mass);
    r.units.open(r.LISTING_UNIT, d.file("t.lst"), korva::FileForm::Formatted,
                 korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    r.units.open(r.BTN_UNIT, d.file("t.btn"), korva::FileForm::Formatted, korva::FileStatus::Old,
                 korva::FileAction::Read);
    quorax::BTN5_READ_DIMENSIONS(r);
    quorax::BTN5_ALLOCATE(r);
    r.allocate_work_arrays();
    try {
      quorax::BTN5_READ_PREPARE(r);
      // Reached when the stage accepts the input; without it such a case would pass unnoticed.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const quorax::InputError& e) {
      EXPECT_NE(e.text.find(c.error), std::string::npos) << c.what << ": " << e.text;
    }
    r.units.close_all();
  }
}

// A named output that is one of the run's inputs is refused before it is written.
TEST_F(BtnRead, OutputThatIsAnInputIsRefused) {
  Body b;
  // The mass summary is switched on so that the stage wants to open KORVA001.MAS, the name this
  // test gives to its input.
  b.mass = "         T         1\n";
  write_file(dir.file("KORVA001.MAS"), "");
  const std::string text = korva::testing::btn_head_text(BtnHead{}) + b.layer_types +
                           constant_arrays(1, 1) + b.inactive + b.output + b.times + b.obs + b.mass;
  write_file("KORVA001.MAS", text);
  run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                 korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  run.units.open(run.BTN_UNIT, "KORVA001.MAS", korva::FileForm::Formatted, korva::FileStatus::Old,
                 korva::FileAction::Read);
  // Registers the file of this unit as an input of the run, which is what the output name is
  // compared with when the stage opens its files.
  run.input_named(run.BTN_UNIT);
  quorax::BTN5_READ_DIMENSIONS(run);
  quorax::BTN5_ALLOCATE(run);
  run.allocate_work_arrays();
  try {
    quorax::BTN5_READ_PREPARE(run);
    ADD_FAILURE() << "no error";
  } catch (const quorax::InputError& e) {
    // Unit 601 is the mass summary unit of component 1, 600 + 1.
    EXPECT_NE(e.text.find("output file KORVA001.MAS (unit 601) is the input file KORVA001.MAS"),
              std::string::npos)
        << e.text;
  }
  run.units.close_all();
  // The input must still hold its text: the refusal has to come before the output is opened, since
  // opening it for writing would destroy the contents.
  EXPECT_EQ(read_file("KORVA001.MAS"), text);
}

TEST(BtnArrayIsUniform, RelativeToleranceAndNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> a;
    std::int32_t uniform;
  };
  // A difference of 0.00004 on 100 is tolerated and one of 0.0002 is not. Zeros must count as
  // uniform although a relative difference has no base there. A NaN does not count as a
  // difference, while 100 and -100 differ in spite of their equal size.
  const Case cases[] = {
      {{100, 100.00004}, quorax::kTrue},  // 2e-7 relative
      {{100, 100.0002}, quorax::kFalse}, {{5, 5, 5, 6}, quorax::kFalse}, {{0, 0, 0}, quorax::kTrue},
      {{7, nan, 7}, quorax::kTrue},      {{100, -100}, quorax::kFalse},
  };
  for (const Case& c : cases) {
    // The values are passed as a grid with one row and one layer, so the number of columns is the
    // length of the list.
    EXPECT_EQ(quorax::BTN5_ARRAY_IS_UNIFORM(c.a, static_cast<int>(c.a.size()), 1, 1), c.uniform)
        << c.a.size() << " values from " << c.a[0];
  }
}

}  // namespace
