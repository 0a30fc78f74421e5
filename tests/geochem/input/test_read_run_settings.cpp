// The INCREMENTAL_REACTIONS, ADVECTION and TRANSPORT readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Checks how the INCREMENTAL_REACTIONS, ADVECTION and TRANSPORT blocks end up in the engine
// settings, and which messages they leave. Most tests run a table of short inputs through a new
// ReadEngine for each case; others read a second block into the same engine to see what is reset
// and what is kept. ADVECTION starts again from its defaults, while TRANSPORT keeps its column.
// mid_points copies the first mid-points for comparison, and its at() throws if the list is
// shorter than asked, so a short column fails the test instead of being read past its end.
std::vector<double> mid_points(const transport_settings& t, int cells) {
  std::vector<double> out;
  for (int i = 0; i < cells; ++i)
    out.push_back(t.cells_list.at(static_cast<std::size_t>(i)).mid_point);
  return out;
}

TEST(ReadIncremental, SwitchWordAndStrayLines) {
  struct Case {
    const char* text;
    int value;
    int errors;
  };
  // The keyword alone switches on. The word after it may be shortened to f or typed in any of the
  // cases shown, and the keyword itself may be shortened to incremental. A stray line below is one
  // error, but the value from the keyword line still stands.
  const Case cases[] = {
      {"INCREMENTAL_REACTIONS\n", 1, 0},
      {"INCREMENTAL_REACTIONS false\n", 0, 0},
      {"incremental True\n", 1, 0},
      {"INCREMENTAL_REACTIONS f\n  more text\n", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadEngine t;
    // The value 7 is neither switch state, so a reader that leaves the setting untouched cannot
    // pass.
    t.e->settings.incremental_reactions = 7;
    t.read(std::string(c.text) + "END\n", 0);
    EXPECT_EQ(t.e->settings.incremental_reactions, c.value);
    EXPECT_EQ(static_cast<int>(t.errors().size()), c.errors) << t.all_errors();
  }
  ReadEngine t;
  t.read("INCREMENTAL_REACTIONS\n  more text\nEND\n", 0);
  // The message repeats the line with its indent: one space follows the colon and two come from
  // the input.
  EXPECT_TRUE(t.has_error("Unknown input:   more text")) << t.all_errors();
}

TEST(ReadAdvection, CellsShiftsAndPrintLists) {
  ReadEngine t;
  t.read(
      "ADVECTION 1 column\n"
      " -cells 5\n -shifts 25\n -print_cells 2-3\n -punch_cells 1\n  4 7\n"
      " -time_step 3600\n -initial_time 10\n -warnings false\n -print_frequency 5\nEND\n",
      0);
  // This is a reference into the settings, so the checks after the second read see the new values
  // without another lookup.
  const advection_settings& a = t.e->settings.advection;
  EXPECT_EQ(a.cells, 5);
  EXPECT_EQ(a.shifts, 25);
  // Cells are numbered from 1 and the flags from 0, so 2-3 sets entries 1 and 2 of the five.
  EXPECT_EQ(a.print_cells, (std::vector<int>{0, 1, 1, 0, 0}));
  // The list continues on the next line without an option name. Cell 4 sets entry 3, and cell 7
  // lies beyond the five cells and is dropped with a warning.
  EXPECT_EQ(a.punch_cells, (std::vector<int>{1, 0, 0, 1, 0}));
  EXPECT_EQ(a.time_step, 3600.0);
  EXPECT_EQ(a.time_step_given, 1.0);
  // The initial time is stored with the transport settings even when an ADVECTION block gives it.
  EXPECT_EQ(t.e->settings.transport.initial_time, 10.0);
  EXPECT_EQ(a.warnings, 0);
  EXPECT_EQ(a.print_frequency, 5);
  EXPECT_EQ(t.e->settings.use.advect_in, 1);
  EXPECT_TRUE(t.has_warning("Cell number for punch is out of range, 7. Request ignored."));
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();

  // A new block starts from the block defaults: no list prints every cell.
  t.read("ADVECTION\n -cells 3\nEND\n", 0);
  EXPECT_EQ(a.shifts, 0);
  EXPECT_EQ(a.print_cells, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(a.print_frequency, 1);
  // A huge range costs nothing and reaches beyond the column once.
  ReadEngine h;
  h.read("ADVECTION\n -cells 2\n -print_cells 1-2000000000\nEND\n", 0);
  EXPECT_EQ(h.e->settings.advection.print_cells, (std::vector<int>{1, 1}));
  // There must be one warning for the whole range, not one for each of the 1999999998 cells beyond
  // the second.
  EXPECT_EQ(h.warnings().size(), 1u);
}

TEST(ReadAdvection, WarningsAndErrors) {
  struct Case {
    const char* lines;
    const char* message;
    bool error;
  };
  // A cell number beyond the column is only a warning, but zero, a malformed range or a reversed
  // one is an error. The last case shows that a bare number line continues a cell list but not
  // -cells.
  const Case cases[] = {
      {" -cells 5\n -print_cells 7\n", "Cell number for print is out of range, 7. Request ignored.",
       false},
      {" -output_frequency 0\n", "Print frequency must be greater than 0. Frequency set to 1000.",
       false},
      {" -punch_frequency -2\n", "Punch frequency must be greater than 0. Frequency set to 1000.",
       false},
      {" -cells 4\n -print_cells 0\n", "Expected an integer greater than zero.", true},
      {" -cells 4\n -print_cells 3-x\n", "Expected an integer range n-m.", true},
      {" -cells 4\n -print_cells 3-2\n", "Expected an integer range n-m, with n <= m.", true},
      {" -cells -3\n", "Expected a number of cells from 0 to 4194304.", true},
      {" -bogus\n", "Unknown input in ADVECTION keyword.", true},
      {" -cells 2\n 3\n", "Unknown input in ADVECTION keyword.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ReadEngine t;
    t.read(std::string("ADVECTION\n") + c.lines + "END\n", 0);
    // The flag picks the list to search, so a message reported with the wrong severity fails the
    // case.
    if (c.error)
      EXPECT_TRUE(t.has_error(c.message)) << t.all_errors();
    else
      EXPECT_TRUE(t.has_warning(c.message));
  }
  ReadEngine t;
  // This is another spelling of the punch frequency option, and it takes the same replacement
  // value of 1000.
  t.read("ADVECTION\n -selected_output_frequency 0\nEND\n", 0);
  EXPECT_EQ(t.e->settings.advection.punch_frequency, 1000);
}

TEST(ReadTransport, FirstBlockDefaultsAndColumn) {
  ReadEngine t;
  // Four lengths against three cells: the longer list wins and raises the count to 4, with a
  // warning.
  t.read("TRANSPORT\n -cells 3\n -lengths 4*0.5\nEND\n", 0);
  const transport_settings& tr = t.e->settings.transport;
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  EXPECT_EQ(tr.cells, 4);
  // A mid-point is the sum of the lengths before the cell plus half its own: 0 + 0.25, 0.5 + 0.25,
  // 1.0 + 0.25 and 1.5 + 0.25.
  EXPECT_EQ(mid_points(tr, 4), (std::vector<double>{0.25, 0.75, 1.25, 1.75}));
  EXPECT_EQ(tr.cells_list.size(), 5u);  // one cell behind the last
  // The cell behind the column goes on with the last length: 1.75 + 0.5 = 2.25.
  EXPECT_EQ(tr.cells_list[4].mid_point, 2.25);
  EXPECT_TRUE(t.has_warning("Number of cells is increased to number of 'lengths' 4."));
  EXPECT_TRUE(t.has_warning("No dispersivities were read; disp = 0 assumed."));
  EXPECT_EQ(tr.blocks_read, 1);
  EXPECT_EQ(tr.shifts, 1);
  EXPECT_EQ(tr.shift_direction, 1);
  EXPECT_EQ(tr.bc_first, 3);
  EXPECT_EQ(tr.bc_last, 3);
  EXPECT_EQ(tr.diffusion_coefficient, 3e-10);
  EXPECT_EQ(tr.heat_diffusion_coefficient, 3e-10);  // a negative one follows diffc
  EXPECT_EQ(tr.dump_file_name, "kaldera.dmp");
  EXPECT_EQ(tr.dump_restart, 1);
  EXPECT_EQ(t.e->settings.use.transport_in, 1);
  // Without a cell list every cell is printed and punched, the one behind the column included.
  for (const column_cell& c : tr.cells_list) {
    EXPECT_EQ(c.print, 1);
    EXPECT_EQ(c.punch, 1);
  }
}

TEST(ReadTransport, OptionsAreStored) {
  ReadEngine t;
  t.read(
      "TRANSPORT\n -cells 4\n -shifts 10 -1\n -bcond constant 3\n -timest 100 2\n"
      " -diffc 1e-9\n -tempr 3 5e-10\n -stagnant 1 6.8e-6 0.3 0.1\n"
      " -disp 1 2\n 3\n -punch_cells 2\n -print_frequency 4\n -correct_disp true\n"
      " -multi_d true 2e-9 0.25 0.01 1.5\n -lengths 2*1 2*3\nEND\n",
      0);
  const transport_settings& tr = t.e->settings.transport;
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  EXPECT_EQ(tr.shifts, 10);
  // The second number of -shifts is the flow direction, so "10 -1" means ten shifts backwards.
  EXPECT_EQ(tr.shift_direction, -1);
  // Boundary conditions may be given as a word or a number, even mixed on one line: constant is 1,
  // and 3 stands for flux.
  EXPECT_EQ(tr.bc_first, 1);
  EXPECT_EQ(tr.bc_last, 3);
  EXPECT_EQ(tr.time_step, 100.0);
  EXPECT_EQ(tr.substep_factor, 2.0);
  EXPECT_EQ(tr.temperature_retardation, 3.0);
  EXPECT_EQ(tr.heat_diffusion_coefficient, 5e-10);
  EXPECT_EQ(tr.stagnant.count, 1);
  EXPECT_EQ(tr.stagnant.exchange_factor, 6.8e-6);
  EXPECT_EQ(tr.stagnant.immobile_porosity, 0.1);
  EXPECT_EQ(tr.correct_disp, 1);
  EXPECT_EQ(tr.multi_d, 1);
  EXPECT_EQ(tr.multi_d_exponent, 1.5);
  // Four mobile cells, the cell behind, four stagnant cells at their mobile mid-points.
  ASSERT_EQ(tr.cells_list.size(), 9u);
  // The lengths are 1, 1, 3 and 3, so the third cell begins at 2 and has its middle at 2 + 1.5 =
  // 3.5, and the fourth at 5 + 1.5 = 6.5.
  EXPECT_EQ(mid_points(tr, 4), (std::vector<double>{0.5, 1.5, 3.5, 6.5}));
  // Entries 0 to 3 are mobile and entry 4 is the cell behind, so the stagnant cells start at entry
  // 5. Entry 7 is the third of them and shares the 3.5 of the third mobile cell.
  EXPECT_EQ(tr.cells_list[7].mid_point, 3.5);
  // Only 1, 2 and 3 were read, the last from the continuation line, so the fourth cell repeats 3.
  EXPECT_EQ(tr.cells_list[3].dispersivity, 3.0);
  EXPECT_TRUE(
      t.has_warning("Dispersivities were read for 3 cells. Last value is used till cell 4."));
  EXPECT_EQ(tr.cells_list[0].punch, 0);
  EXPECT_EQ(tr.cells_list[1].punch, 1);
  EXPECT_EQ(tr.cells_list[0].print, 1);
  // The cell porosity comes from the third value of -multi_d, 0.25, and not from the 0.3 given
  // with -stagnant.
  EXPECT_EQ(tr.cells_list[2].porosity, 0.25);

  // A second block keeps the column and says so.
  t.messages.clear();
  // The messages were cleared just before, so the heading looked for below can only come from this
  // block. It gives no column options, which makes the kept mid-points, correct_disp and punch
  // flags a real test of carrying over.
  t.read("TRANSPORT\n -shifts 5\nEND\n", 0);
  EXPECT_EQ(tr.blocks_read, 2);
  EXPECT_EQ(tr.correct_disp, 1);
  EXPECT_EQ(mid_points(tr, 4), (std::vector<double>{0.5, 1.5, 3.5, 6.5}));
  EXPECT_EQ(tr.cells_list[0].punch, 0);
  bool heading = false;
  for (const auto& m : t.messages)
    heading |= m.text.find("Column data retained from former run") != std::string::npos;
  EXPECT_TRUE(heading);
}

TEST(ReadTransport, WarningsChangeTheValue) {
  struct Case {
    const char* lines;
    const char* warning;
  };
  // An empty -dump_frequency raises two warnings, so the same input appears twice, once for each
  // text. In the last case the number must have a three-digit exponent, e-010, which plain printf
  // formatting need not produce.
  const Case cases[] = {
      {" -bcond constant closed\n -shifts 10\n",
       "Boundary condition = 'closed' not possible with advective transport.\n\t Boundary "
       "condition = 'flux' assumed."},
      {" -punch_frequency 0\n", "Punch frequency must be greater than 0. Frequency set to 1000."},
      {" -shifts many\n", "Expected the number of shifts. One shift is assumed."},
      {" -timest 10 0.5\n", "Substep factor in MCD must be >= 1.0\nmcd_substeps = 1.0 assumed."},
      {" -tempr 0.5\n",
       "Temperature retardation factor < 1 is not possible.\nTemperature retardation factor = 1 "
       "assumed."},
      {" -cells 3\n -lengths 1 2\n",
       "Cell-lengths were read for 2 cells. Last value is used till cell 3."},
      {" -disp 5*0.1\n", "Number of cells is increased to number of dispersivities 5."},
      {" -dump_frequency\n -shifts 9\n", "Expected integer value for dump_frequency."},
      {" -dump_frequency\n -shifts 9\n",
       "Expected dump_modulus. Value of 'shifts/2' will be used."},
      {" -dump_restart x\n", "Expected shift number to start calculations, 1 will be used."},
      {" -cells 2\n -print_cells 3\n",
       "Cell number for print is out of range, 3. Request ignored."},
      {" -stagnant 1 0.1\n -diffc 1e-10\n -tempr 2 1e-9\n",
       "Thermal diffusion is calculated assuming exchange factor was for\n\t effective "
       "(non-thermal) diffusion coefficient = 1.000000e-010."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ReadEngine t;
    t.read(std::string("TRANSPORT\n") + c.lines + "END\n", 0);
    bool found = false;
    std::string all;
    for (const std::string& w : t.warnings()) {
      // The whole text must match, line breaks and tabs included, not just a part of it.
      found |= w == c.warning;
      all += w + "\n";
    }
    EXPECT_TRUE(found) << all;
    // These inputs are corrected and accepted, so a warning must not come with an error.
    EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  }
  ReadEngine t;
  // Several corrections in one block must all reach the settings, since the table above looks at
  // messages alone.
  t.read(
      "TRANSPORT\n -bcond constant closed\n -shifts 10\n -punch_frequency 0\n"
      " -dump_frequency\n -tempr 0.5\nEND\n",
      0);
  const transport_settings& tr = t.e->settings.transport;
  EXPECT_EQ(tr.bc_first, 1);
  // Closed was asked for at this end, but with ten shifts of flow it becomes flux, 3.
  EXPECT_EQ(tr.bc_last, 3);
  EXPECT_EQ(tr.punch_frequency, 1000);
  EXPECT_EQ(tr.dump, 1);
  // With no number given the value is shifts/2, here 10/2 = 5.
  EXPECT_EQ(tr.dump_frequency, 5);
  EXPECT_EQ(tr.temperature_retardation, 1.0);
  // With no flow a closed boundary stays closed.
  ReadEngine n;
  n.read("TRANSPORT\n -bcond 2 2\n -direction no_flow\nEND\n", 0);
  EXPECT_EQ(n.e->settings.transport.bc_first, 2);
  EXPECT_EQ(n.e->settings.transport.shift_direction, 0);
}

TEST(ReadTransport, InputErrors) {
  struct Case {
    const char* lines;
    const char* message;
  };
  // Some checks have to wait for the end of the block: -dump_restart 20 stands before -shifts 10,
  // yet the message compares the two. The size limit counts stagnant cells too: 4000000 cells with
  // 5 layers would need 4000000 * 6 + 1 = 24000001 entries, although 4000000 alone is allowed.
  const Case cases[] = {
      {" -shifts 5 x\n", "Expected shift direction, -1, 0, 1. Use -direction instead."},
      {" -shifts 5 7\n", "Expected shift direction, -1, 0, 1. Use -direction instead."},
      {" -bcond 4\n",
       "Expected boundary condition to be 'constant' (1), 'closed' (2) , or 'flux' (3)."},
      {" -bcond flux open\n", "Expected boundary condition to be 'constant', 'closed', or 'flux'."},
      {" -lengths 1 x\n", "Reading lengths in TRANSPORT keyword.\n"},
      {" -disp 1\n 2 ?\n", "Reading dispersivities in TRANSPORT keyword.\n"},
      {" -stagnant x\n", "Expecting number of stagnant layers."},
      {" -stagnant -1\n", "Expecting number of stagnant layers."},
      {" -stagnant 1 x\n", "Expecting exchange factor for stagnant layers."},
      {" -stagnant 1 0.1 x\n", "Expecting porosity in the mobile zone."},
      {" -stagnant 1 0.1 0.3 x\n", "Expecting porosity in the immobile zone."},
      {" -direction up\n", "Expected flow direction to be 'forward', 'back', or 'no_flow'."},
      {" -multi_d maybe\n", "Expected multicomponent diffusion flag: 'true' or 'false'."},
      {" -multi_d true x\n",
       "Expected default species diffusion coefficient in water at 25oC, m2/s."},
      {" -multi_d true 1e-9 0.3 0 x\n",
       "Expected exponent for porosity reduction of diffusion coefficient (Dp = Dw * (por)^n)."},
      {" -dump_restart 20\n -shifts 10\n",
       "Starting shift for transport, 20, is greater than number of shifts, 10."},
      {" -stagnant 1 0\n -diffc 0\n -tempr 2 1e-9\n",
       "Must enter value for mobile/stagnant exchange factor when modeling thermal diffusion."},
      {" -stagnant 1 0.1\n -diffc 0\n -tempr 2 1e-9\n",
       "Must enter diffusion coefficient (-diffc) when modeling thermal diffusion."},
      {" -stagnant 2\n -tempr 2 0\n",
       "Only one stagant layer permitted (-stag) when modeling thermal diffusion."},
      {" -cells 0\n", "Expected a number of cells from 1 to 4194304."},
      {" -lengths 2000000000*1\n", "Too many cells in TRANSPORT keyword; at most 4194304."},
      {" -cells 4000000\n -stagnant 5\n",
       "Too many cells in TRANSPORT keyword, 4000000 cells with 5 stagnant layers; the column "
       "keeps its former size."},
      {" -nonsense\n", "Unknown input in TRANSPORT keyword."},
      {" -cells 2\n 3\n", "Unknown input in TRANSPORT keyword."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ReadEngine t;
    t.read(std::string("TRANSPORT\n") + c.lines + "END\n", 0);
    EXPECT_TRUE(t.has_error(c.message)) << t.all_errors();
    // Whatever failed, the column stays consistent with the count of cells.
    const transport_settings& tr = t.e->settings.transport;
    // The list holds the mobile cells, one copy of them for each stagnant layer, and the cell
    // behind: 4 cells with 1 layer give 4 * 2 + 1 = 9. A refused size must therefore leave the
    // counts as well as the list unchanged. The cast comes first so that the product is formed in
    // size_t.
    EXPECT_EQ(tr.cells_list.size(),
              static_cast<std::size_t>(tr.cells) * (tr.stagnant.count + 1) + 1);
  }
}

}  // namespace
