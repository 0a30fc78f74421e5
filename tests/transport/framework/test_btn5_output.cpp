// The output stage on files opened by the read stage: concentration records read back
// byte for byte, observation and mass-summary lines, and the listing section.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fortran_format.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::BtnHead;
using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::TransportRun;

// Builds an array control record of four fixed fields: the code in 10 columns, the multiplier
// right-aligned in 10, 20 blanks for the format and a print code of -1 in 10. A multiplier of more
// than 10 characters makes 10 - m.size() wrap to a huge unsigned count, and the string constructor
// throws.
std::string control(int code, std::string_view multiplier) {
  std::string m(multiplier);
  return korva::fmt_i(code, 10) + std::string(10 - m.size(), ' ') + m + std::string(20, ' ') +
         korva::fmt_i(-1, 10) + "\n";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream s(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

// Two layers of 2 rows x 3 columns, one component, cells of 10 x 10 x 2 with porosity 0.3.
class BtnOutput : public ::testing::Test {
 protected:
  // The working directory moves into the temporary directory, so output files named without a
  // path, such as KORVA001.UCN, land there. This needs dir to be built first, which its place
  // before cd among the members ensures.
  BtnOutput() : cd(dir.path()) {}

  // Writes a complete input file and takes the run through the read stage, ready for step(). The
  // print argument is just the first 10-column field of the output control record; the rest of
  // that record is fixed, with concentration saving on.
  void read(const std::string& obs, const std::string& mass, int sorption_type = 0,
            const std::string& print = "         1",
            std::function<void(TransportRun&)> before_allocate = {}, int components = 1) {
    BtnHead head;
    head.layers = 2;
    head.rows = 2;
    head.columns = 3;
    head.components = components;
    // The mobile count stays at 1 whatever the number of components, so a second component is
    // immobile.
    head.mobile = 1;
    std::string arrays = control(0, "10") + control(0, "10") + control(0, "0");
    for (int k = 0; k < 2; ++k) arrays += control(0, "2");
    for (int k = 0; k < 2; ++k) arrays += control(0, "0.3");
    for (int k = 0; k < 2; ++k) arrays += control(0, "1");
    for (int k = 0; k < 2 * components; ++k) arrays += control(0, "0");
    write_file(dir.file("t.btn"),
               korva::testing::btn_head_text(head) + " 1 1\n" + arrays + "        0.\n" + print +
                   "         0         0         0         T\n" + "         0\n" + obs + mass);
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    run.units.open(run.BTN_UNIT, dir.file("t.btn"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
    quorax::BTN5_READ_DIMENSIONS(run);
    quorax::BTN5_ALLOCATE(run);
    run.rct.SORPTION_TYPE = sorption_type;
    // The hook runs once the dimensions are known and before the work arrays are allocated, so it
    // can size and reserve further arrays.
    if (before_allocate) before_allocate(run);
    run.allocate_work_arrays();
    run.MASS_BUDGET_STEP.assign(quorax::kBudgetEntries * components, 0.0);
    run.MASS_BUDGET_TOTAL.assign(quorax::kBudgetEntries * components, 0.0);
    run.MASS_TOTALS.assign(quorax::kMassTotalsEntries * components, 0.0);
    quorax::BTN5_READ_PREPARE(run);
    // The saturated thickness is filled in by hand with the layer thickness of 2. A cell then
    // holds 10 * 10 * 2 * 0.3 = 60 units of pore volume, the figure the mass summary test builds
    // on.
    for (auto& v : run.x(run.btn.SAT_THICKNESS)) v = 2.0;
    run.state.ICOMP = 1;
    run.state.PERIOD = 1;
    run.state.FLOW_STEP = 1;
  }
  // One transport step's budget and output for component 1.
  void step(int transport_step, double time, bool output_time) {
    run.state.TRANSPORT_STEP = transport_step;
    run.state.TRANSPORT_TIME = time;
    run.state.OUTPUT_TIME_FLAG = output_time ? quorax::kTrue : quorax::kFalse;
    // The budget runs first so that the output written next can report this step's totals. The
    // component handled is the one in run.state.ICOMP, which read() sets to 1 and a test may
    // change.
    quorax::BTN5_BUDGET(run);
    quorax::BTN5_WRITE_OUTPUT(run);
  }
  void set_conc(double first, double increment) {
    double v = first;
    for (auto& c : run.x_component(run.btn.CONC, 1)) {
      c = v;
      v += increment;
    }
  }
  // Closing the units puts pending output on disk before the file is read, so this belongs after
  // the last step() of a test.
  std::string file(const std::string& name) {
    run.units.close_all();
    return read_file(dir.file(name));
  }

  TempDir dir;
  ScopedChdir cd;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};
};

TEST_F(BtnOutput, ConcentrationRecordsReadBackExactly) {
  read("         0\n", "         F\n", 1);
  set_conc(0.5, 0.25);
  auto sorbed = run.x_component(run.btn.SORBED_CONC, 1);
  // Negative values tell the sorbed file from the dissolved one, and fractions such as -1/3 are
  // inexact in binary, so the comparison also covers rounding to single precision.
  for (std::size_t n = 0; n < sorbed.size(); ++n) sorbed[n] = -1.0 / (1.0 + n);
  step(1, 0.5, false);  // not an output time: no record
  step(2, 1.0e6, true);
  run.state.FLOW_STEP = 4;
  run.state.PERIOD = 3;
  set_conc(1e-20, 1.0);
  // Single precision has steps of 0.0625 near 1.0e6, so this time is stored as 1000000.125; the
  // check below casts the same sum to float to get the same rounding.
  step(7, 1.0e6 + 0.1, true);

  const std::string bytes = file("KORVA001.UCN");
  // Two output times of two layers: 44-byte headers and 3 x 2 single-precision values.
  ASSERT_EQ(bytes.size(), 2u * 2u * (44u + 24u));
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));  // little-endian step
  // Four 4-byte fields come before the 16-byte label and three after it, which makes the header 16
  // + 16 + 12 = 44 bytes and puts the layer number at offset 40.
  EXPECT_EQ(bytes.substr(16, 16), "CONCENTRATION   ");
  EXPECT_EQ(bytes.substr(68 + 40, 4), std::string("\x02\x00\x00\x00", 4));  // layer 2

  korva::UnitTable units;
  for (const char* name : {"KORVA001.UCN", "KORVA001S.UCN"}) {
    korva::Unit& u = units.open(1, name, korva::FileForm::Stream, korva::FileStatus::Old,
                                korva::FileAction::Read);
    const bool dissolved = std::string(name) == "KORVA001.UCN";
    for (int time = 0; time < 2; ++time) {
      for (int k = 1; k <= 2; ++k) {
        quorax::UcnRecord r;
        ASSERT_EQ(quorax::read_ucn_record(u, r), quorax::UcnReadStatus::Ok) << name;
        EXPECT_EQ(r.TRANSPORT_STEP, time == 0 ? 2 : 7);
        EXPECT_EQ(r.FLOW_STEP, time == 0 ? 1 : 4);
        EXPECT_EQ(r.PERIOD, time == 0 ? 1 : 3);
        EXPECT_EQ(r.TIME, time == 0 ? 1.0e6f : static_cast<float>(1.0e6 + 0.1));
        EXPECT_EQ(r.LABEL, "CONCENTRATION   ");
        EXPECT_EQ(r.N_COLUMNS, 3);
        EXPECT_EQ(r.N_ROWS, 2);
        EXPECT_EQ(r.LAYER, k);
        ASSERT_EQ(r.values.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
          // The cell index runs on across layers: value 3 of layer 2 is cell 1 * 6 + 3 = 9, which
          // held 0.5 + 0.25 * 9 = 2.75 at the first output time.
          const std::size_t n = static_cast<std::size_t>(k - 1) * 6 + i;
          const double expected = !dissolved  ? -1.0 / (1.0 + n)
                                  : time == 0 ? 0.5 + 0.25 * n
                                              : 1e-20 + 1.0 * n;
          EXPECT_EQ(r.values[i], static_cast<float>(expected)) << name << " layer " << k;
        }
      }
    }
    quorax::UcnRecord r;
    EXPECT_EQ(quorax::read_ucn_record(u, r), quorax::UcnReadStatus::End);
    units.close(1);
  }
}

TEST_F(BtnOutput, ObservationLinesAtTheirIntervalAndAtOutputTimes) {
  std::string obs = "        17         3\n";
  // One point more than the 16 that fit on a line forces a continuation line. The layer alternates
  // and the column cycles through 3, so the points repeat after six, and duplicates must be
  // accepted.
  for (int p = 0; p < 17; ++p) {
    obs += "         " + std::to_string(p % 2 + 1) + "         1         " +
           std::to_string(p % 3 + 1) + "\n";
  }
  read(obs, "         F\n");
  set_conc(0.0, 1.0);  // the value of a cell is its index
  // With an interval of 3, steps 1, 4 and 7 are due by count. Step 5 is written because it is an
  // output time, and step 4, which is both, must be written once.
  for (int n = 1; n <= 7; ++n) step(n, n == 1 ? 1000.0 : 1.0e6, n == 4 || n == 5);
  const auto lines = lines_of(file("KORVA001.OBS"));
  // Header, points 16 + 1, then two lines per data step for steps 1, 4, 5 and 7.
  ASSERT_EQ(lines.size(), 3u + 4u * 2u);
  // The points lie in row 1, so the index needs no row term: point 5 is layer 2, column 3, cell 1
  // * 6 + 2 = 8.
  auto value = [](int p) {
    const int cell = (p % 2) * 6 + (p % 3);
    return korva::fmt_g(cell, 13, 5, 1) + " ";
  };
  std::string first = "     1    1000.0     ";
  for (int p = 0; p < 16; ++p) first += value(p);
  EXPECT_EQ(lines[3], first);
  EXPECT_EQ(lines[4], std::string(21, ' ') + value(16));
  EXPECT_EQ(lines[5].substr(0, 21), "     4   1.00000E+06 ");
  EXPECT_EQ(lines[7].substr(0, 6), "     5");
  EXPECT_EQ(lines[9].substr(0, 6), "     7");
  EXPECT_EQ(lines[2], std::string(18, ' ') + "    1   1   2 ");  // the 17th point
}

TEST_F(BtnOutput, MassSummaryLine) {
  read("         0\n", "         T         2\n");
  set_conc(1.0, 0.0);                                   // 60 per cell, 720 in the aquifer
  // Inflow terms fill the first kBudgetTerms entries of the block; the matching outflow terms
  // follow them and are stored as negative numbers.
  run.budget_step(1)[2] = 8.0;                          // drains in (term 3)
  run.budget_step(1)[quorax::kBudgetTerms + 4] = -2.0;  // head-dependent boundary out
  run.budget_step(1)[117] = 0.5;                        // fluid storage in (term 118)
  run.mass_totals(1)[8] = 0.25;                         // a flow-step change of the stock
  run.state.TRANSPORT_STEP_LENGTH = 0.0;
  step(1, 2.5, false);
  step(2, 3.0, false);  // not due: interval 2
  const auto lines = lines_of(file("KORVA001.MAS"));
  // Two header lines and the line of step 1. The alternative discrepancy is -195.48 before
  // rounding, so its three digits print as -195.
  ASSERT_EQ(lines.size(), 3u);
  // IN 8.5, OUT -2: discrepancy 100 * 6.5 / 5.25 = 123.8; sources 8, sinks -2, fluid
  // storage 0.5 - 0.25, stock 720; alternative 100 * (8.25 - 722) / (730.25 / 2) = -195.5.
  EXPECT_EQ(lines[2], std::string(" ") + "   2.5000     " + "   8.5000     " + "  -2.0000     " +
                          "   8.0000     " + "  -2.0000     " + "  0.25000     " +
                          "   720.00     " + "    " + "  124.    " + "     " + " -195.    ");
}

TEST_F(BtnOutput, ListingSectionAtOutputTimesOnly) {
  read("         0\n", "         F\n", 0, "         1", [](TransportRun& r) {
    r.PACKAGE_UNITS[quorax::kSlotADV] = 2;
    r.adv.MIXELM = 1;
    r.adv.CELL_PARTICLE_COUNT = r.reserve_ix(r.dims.NODES, "CELL_PARTICLE_COUNT");
  });
  run.output.PARTICLE_PRINT_CODE = 2;
  run.adv.PARTICLE_COUNT[0] = 1234;
  run.adv.PARTICLES_ADDED[0] = 5;
  run.adv.PARTICLES_REMOVED[0] = 7;
  // The listing stays open between steps, so it is flushed before its size is taken. That size
  // marks where the text of the output stage begins.
  run.units.get(run.LISTING_UNIT).flush();
  const std::size_t before = read_file(dir.file("t.lst")).size();
  step(1, 1.0, false);
  run.units.get(run.LISTING_UNIT).flush();
  EXPECT_EQ(read_file(dir.file("t.lst")).size(), before);
  run.state.TRANSPORT_STEP = 3;
  step(3, 12.0, true);
  const std::string listing = file("t.lst").substr(before);
  const std::string expected_head =
      "\n\n\n " + std::string(55, '>') + "FOR COMPONENT NO. 01" + std::string(55, '<') + "\n\n\n" +
      std::string(44, ' ') + std::string(43, '-') + "\n" + std::string(54, ' ') +
      "TRANSPORT STEP NO.    3\n" + std::string(44, ' ') + std::string(43, '-') + "\n\n" +
      " TOTAL ELAPSED TIME SINCE BEGINNING OF SIMULATION =   12.00000    DAY \n " +
      std::string(69, '.') + "\n";
  // The head must open the new text with nothing before it, while the later pieces are searched
  // for anywhere in the section.
  EXPECT_EQ(listing.substr(0, expected_head.size()), expected_head);
  for (const char* text :
       {"CONCENTRATIONS   IN LAYER  2 AT END OF TRANSPORT STEP    3, TIME STEP  1, STRESS PERIOD  "
        "1",
        "\n TOTAL PARTICLES USED IN THE CURRENT STEP =      1234\n"
        " PARTICLES ADDED AT BEGINNING OF THE STEP =         5\n"
        " PARTICLES REMOVED AT END OF LAST STEP    =         7\n",
        "PARTICLE NUMBER  IN LAYER  2", "CUMMULATIVE MASS BUDGETS AT END OF TRANSPORT STEP    3"}) {
    EXPECT_NE(listing.find(text), std::string::npos) << text << "\n" << listing;
  }
  EXPECT_EQ(listing.find("RETARD. FACTOR"), std::string::npos);
}

// Particle counts per cell exist for mobile components only; an immobile component's
// section prints its counters and no per-cell table.
TEST_F(BtnOutput, ImmobileComponentHasNoParticleTable) {
  read(
      "         0\n", "         F\n", 0, "         0",
      [](TransportRun& r) {
        // The counts are reserved for NODES * N_MOBILE = 12 * 1 cells, all of them component 1's.
        // A table for component 2 would have to read beyond that block.
        r.PACKAGE_UNITS[quorax::kSlotADV] = 2;
        r.adv.MIXELM = 1;
        r.adv.CELL_PARTICLE_COUNT =
            r.reserve_ix(r.dims.NODES * r.dims.N_MOBILE, "CELL_PARTICLE_COUNT");
      },
      2);
  run.output.PARTICLE_PRINT_CODE = 2;
  run.state.ICOMP = 2;
  step(1, 1.0, true);
  const std::string listing = file("t.lst");
  EXPECT_NE(listing.find("FOR COMPONENT NO. 02"), std::string::npos);
  EXPECT_NE(listing.find(" PARTICLES REMOVED AT END OF LAST STEP    =         0\n"),
            std::string::npos);
  EXPECT_EQ(listing.find("PARTICLE NUMBER  IN LAYER"), std::string::npos);
}

}  // namespace
