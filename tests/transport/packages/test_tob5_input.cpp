// Observation input: capacities and reservation, the stored records, the output files and
// the checks that stop a run on an observation the grid cannot hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "transport/packages/tob5/tob5.h"

namespace {

namespace fs = std::filesystem;

// The text comes back byte for byte, so line ends and blanks can be compared exactly. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A test writes its package input with input(), lets allocate() consume the capacity line and size
// the vectors, then calls read() for the rest from the same unit 12. That order is fixed: read()
// continues where allocate() stopped and needs its capacities. Output files are compared after
// their units are closed.
class Tob5Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's
    // directories; remove_all clears what an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("tob5_input_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The pointer refers to the unit opened here. After units_.close_all() unit 16 has to be
    // opened again and listing_ reassigned before the next allocate(), as the loop over the bad
    // cases does.
    listing_ = &units_.open(16, (dir_ / "run.lst").string(), korva::FileForm::Formatted,
                            korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }
  void TearDown() override {
    units_.close_all();
    fs::remove_all(dir_);
  }
  void input(const std::string& text) {
    // Closing unit 12 first lets one test call input() repeatedly, each call replacing run.tob and
    // starting again at its first line.
    units_.close(12);
    const std::string path = (dir_ / "run.tob").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before unit 12 opens it for reading.
    std::ofstream(path) << text;
    units_.open(12, path, korva::FileForm::Formatted, korva::FileStatus::Old,
                korva::FileAction::Read);
  }
  std::string listing_text() {
    // The listing is still open for writing here, so buffered lines must reach the file before a
    // second stream reads it.
    listing_->flush();
    return slurp(dir_ / "run.lst");
  }
  std::string stem() const { return (dir_ / "obs").string(); }

  // Allocates from the first line of the input and sizes the views as the driver does.
  void allocate() {
    // Advances next_x_ and next_ix_ past the package's share. A second allocate() in one test goes
    // on from there, which does not matter to the vectors below: they are sized from the lengths,
    // not from the starts.
    quorax::TOB5_ALLOCATE(units_, console_, 12, *listing_, next_x_, next_ix_, nc_, nr_, nl_,
                          settings_, starts_);
    const quorax::Tob5Lengths n = quorax::tob5_lengths(
        nl_, settings_.MAX_CONC_OBS, settings_.MAX_FLUX_OBS, settings_.MAX_FLUX_CELLS);
    // assign() overwrites old elements too, so records of an earlier read in the same test cannot
    // show up in the next one.
    obs_layers_.assign(static_cast<std::size_t>(n.OBS_LAYERS), 0);
    conc_data_.assign(static_cast<std::size_t>(n.CONC_OBS_DATA), 0.0);
    shares_.assign(static_cast<std::size_t>(n.OBS_LAYER_SHARES), 0.0);
    work_.assign(static_cast<std::size_t>(n.OBS_WORK), 0.0);
    objects_.assign(static_cast<std::size_t>(n.FLUX_OBJECTS), 0.0);
    flux_data_.assign(static_cast<std::size_t>(n.FLUX_OBS_DATA), 0.0);
    cobsnam_.assign(static_cast<std::size_t>(settings_.MAX_CONC_OBS), std::string(12, ' '));
    fobsnam_.assign(static_cast<std::size_t>(settings_.MAX_FLUX_OBS), std::string(12, ' '));
  }
  // Built anew for each read, because allocate() may have moved or resized the vectors since the
  // last one.
  quorax::Tob5Arrays arrays() {
    return {obs_layers_, conc_data_, shares_, work_, objects_, flux_data_, cobsnam_, fobsnam_};
  }
  void read() {
    quorax::TOB5_READ(units_, console_, 12, *listing_, nc_, nr_, nl_, ncomp_, settings_, arrays());
  }

  fs::path dir_;
  korva::UnitTable units_;
  korva::Unit* listing_ = nullptr;
  std::istringstream keyboard_;
  std::ostringstream screen_;
  quorax::Console console_{keyboard_, screen_};
  // The limits in the expected messages come from this grid: columns 1 to 3, rows and layers 1 to
  // 2, species 1 to 2. Cells number (layer - 1) x 6 + (row - 1) x 3 + column.
  int nc_ = 3, nr_ = 2, nl_ = 2, ncomp_ = 2;
  // Next free positions in the shared X and IX arrays, counted from 1.
  std::int32_t next_x_ = 1, next_ix_ = 1;
  quorax::Tob5Settings settings_;
  quorax::Tob5Starts starts_;
  std::vector<std::int32_t> obs_layers_;
  std::vector<double> conc_data_, shares_, work_, objects_, flux_data_;
  std::vector<std::string> cobsnam_, fobsnam_;
};

TEST_F(Tob5Input, CapacitiesBelowOneAreEchoedAsReadThenUsedAsOne) {
  input("\n# capacities\n0 -3 5\n");
  next_x_ = 101;
  next_ix_ = 7;
  allocate();
  EXPECT_EQ(settings_.MAX_CONC_OBS, 1);
  EXPECT_EQ(settings_.MAX_FLUX_OBS, 1);
  EXPECT_EQ(settings_.MAX_FLUX_CELLS, 5);
  // IX: layers x wells; X: 9 + layers + 3 x max + (2 x cells + 3) + 7, in table order.
  EXPECT_EQ(starts_.OBS_LAYERS, 7);
  EXPECT_EQ(next_ix_, 7 + 2);
  // With 2 layers, one well, one flux observation and 5 cells, the blocks take 9, 2, 3, 13 and 7
  // elements: 101, 110, 112, 115, 128, and 135 as the next free position.
  EXPECT_EQ(starts_.CONC_OBS_DATA, 101);
  EXPECT_EQ(starts_.OBS_LAYER_SHARES, 110);
  EXPECT_EQ(starts_.OBS_WORK, 112);
  EXPECT_EQ(starts_.FLUX_OBJECTS, 115);
  EXPECT_EQ(starts_.FLUX_OBS_DATA, 128);
  EXPECT_EQ(next_x_, 135);
  const std::string lst = listing_text();
  EXPECT_NE(lst.find(" TOB5 -- TRANSPORT OBSERVATION PACKAGE, VERSION 5, OCTOBER 2006, INPUT READ "
                     "FROM UNIT 12\n"),
            std::string::npos);
  // The heading line is echoed padded to 200 characters: 12 of text and 188 blanks.
  EXPECT_NE(lst.find("# capacities" + std::string(188, ' ') + "\n"), std::string::npos);
  // The echo keeps the 0 and -3 of the input although the sizes are computed with 1.
  EXPECT_NE(lst.find(" MAXIMUM NUMBER OF CONC OBSERVATION WELLS =      0\n"
                     " MAXIMUM NUMBER OF MASS-FLUX OBSERVATIONS =     -3\n"
                     " MAXIMUM NUMBER OF CELLS IN A FLUX OBJECT =      5\n"),
            std::string::npos);
  EXPECT_NE(lst.find("         34 ELEMENTS OF THE  X ARRAY USED BY THE TOB PACKAGE\n"
                     "          2 ELEMENTS OF THE IX ARRAY USED BY THE TOB PACKAGE\n\n"),
            std::string::npos);
}

TEST_F(Tob5Input, ReadStoresObservationsAndOpensTheThreeFiles) {
  // Layer -2 of the second well announces two layer and proportion pairs on the lines after it.
  // The quotes keep the blank inside its name, and words after the last value are ignored.
  input(
      "3 2 4\n"
      "# output files\n" +
      stem() +
      " 41 42 43\n"
      "2 2.0 1 0 1\n"
      "W1 1 2 3 1 10.0 0.0 0.0 1.0 5.0\n"
      "'MULTI LAYER' -2 1 1 2 -2 0.1 -0.2 1.0 3.0 trailing words ignored\n"
      "1 0.25,\n"
      "2 0.75\n"
      "1 0.5 1\n"
      "2 2 2\n"
      "F1 1 10.0 1.0 4.0\n"
      "F2 2 -1 1.0 6.0\n"
      "1 1 1 0.5\n"
      "2 2 3 1.0\n");
  allocate();
  read();
  EXPECT_EQ(settings_.CONC_OBS_UNIT, 41);
  EXPECT_EQ(settings_.FLUX_OBS_UNIT, 42);
  EXPECT_EQ(settings_.SAVE_OBS_UNIT, 43);
  EXPECT_EQ(settings_.N_CONC_OBS, 2);
  EXPECT_EQ(settings_.CONC_INTERP_OPTION, 1);
  EXPECT_EQ(settings_.N_FLUX_OBJECTS, 1);
  EXPECT_EQ(settings_.N_FLUX_OBS, 2);
  EXPECT_DOUBLE_EQ(settings_.FLUX_OBS_SCALE, 0.5);

  // Nine values per well, the last being the observation times the factor 2.0 from the first line
  // of the block: 5.0 becomes 10 and 3.0 becomes 6. The listing shows them unscaled.
  const std::vector<double> expected_conc = {1,  2, 3, 1, 10, 0,   0,    1, 10,
                                             -2, 1, 1, 2, -2, 0.1, -0.2, 1, 6};
  EXPECT_EQ(std::vector<double>(conc_data_.begin(), conc_data_.begin() + 18), expected_conc);
  EXPECT_EQ(cobsnam_[0], "W1          ");
  EXPECT_EQ(cobsnam_[1], "MULTI LAYER ");
  // Each well owns one entry per layer, so the second well starts at index 2; the same holds for
  // its shares.
  EXPECT_EQ(obs_layers_[2], 1);
  EXPECT_EQ(obs_layers_[3], 2);
  EXPECT_DOUBLE_EQ(shares_[2], 0.25);
  EXPECT_DOUBLE_EQ(shares_[3], 0.75);

  // Object 1: times, cells, type, 4 cell numbers, 4 fractions.
  const std::vector<double> expected_object = {2, 2, 2, 1, 12, 0, 0, 0.5, 1.0, 0, 0};
  // Layer 2, row 2, column 3 is cell 6 + 3 + 3 = 12. Places beyond the object's 2 cells stay 0, up
  // to the capacity of 4.
  EXPECT_EQ(std::vector<double>(objects_.begin(), objects_.begin() + 11), expected_object);
  // Seven values per observation, beginning with the object number. The fifth is the observation
  // times 0.5: 4.0 becomes 2 and 6.0 becomes 3.
  const std::vector<double> expected_flux = {1, 1, 10, 1, 2, 0, 0, 1, 2, -1, 1, 3, 0, 0};
  EXPECT_EQ(flux_data_, expected_flux);
  EXPECT_EQ(fobsnam_[1], "F2          ");

  // Closes the listing as well, so all four files are complete on disk before they are read.
  units_.close_all();
  EXPECT_EQ(slurp(stem() + ".ocn"),
            "\n CONCENTRATION OBSERVATION OUTPUT FILE\n " + std::string(37, '=') + "\n");
  EXPECT_EQ(slurp(stem() + ".mfx"),
            "\n MASS FLUX OBJECT OBSERVATION OUTPUT FILE\n " + std::string(40, '=') + "\n");
  // The text stands alone in the file, without a line end.
  EXPECT_EQ(slurp(stem() + ".pst"), "QUORAX_TOB_5.00");

  const std::string lst = slurp(dir_ / "run.lst");
  for (const char* line : {
           " W1              1    2    3      1      10.00       0.000       0.000       1.000   "
           "     5.0000    \n",
           " MULTI LAYER    -2    1    1      2     -2.000      0.1000     -0.2000       1.000   "
           "     3.0000    \n",
           "   @Layer   1  Proportion=  0.2500    \n",
           "       TYPE OF MASS FLUX OBJECT: WELL           \n",
           " F2              2     -1.000       1.000        6.0000    \n",
           " @Layer:   2; Row:    2; Column:    3; Fraction:   1.000\n",
       }) {
    EXPECT_NE(lst.find(line), std::string::npos) << line;
  }
}

TEST_F(Tob5Input, WithoutConcentrationUnitTheInputGoesOnWithTheFluxObjects) {
  // Concentration unit 0 means the input has no well block: the line after the units already
  // belongs to the flux objects.
  input("1 1 1\n" + stem() + " 0 42 0\n1 1.0 0\n1 1 7\nR1 1 5.0 1.0 2.0\n2 1 1 0.0\n");
  allocate();
  read();
  EXPECT_EQ(settings_.N_CONC_OBS, 0);
  EXPECT_EQ(settings_.N_FLUX_OBS, 1);
  EXPECT_DOUBLE_EQ(objects_[3], 7.0);  // layer 2, row 1, column 1
  EXPECT_FALSE(fs::exists(stem() + ".ocn"));
  EXPECT_FALSE(fs::exists(stem() + ".pst"));
}

TEST_F(Tob5Input, AcceptedEdgesOfTheChecks) {
  // Layer 0 (always dry), log conversion without residuals, weight 0 with a zero
  // observation, time -1, fractions of exactly 0 and 1.
  input("3 1 2\n" + stem() +
        " 41 42 0\n"
        "1 1.0 0 1 0\n"
        "DRY 0 1 1 1 1.0 0 0 1.0 0.0\n"
        "1 1.0 1\n"
        "1 2 1\n"
        "F 2 -1 1.0 1.0\n"
        "1 1 1 0.0\n"
        "2 2 3 1.0\n");
  allocate();
  EXPECT_NO_THROW(read());
  // Both units are still open from the first read, and a unit in use is refused for an output
  // file.
  units_.close(41);
  units_.close(42);
  // Same well block as the "log of zero" case below except for the name and the weight: 0.0 here
  // is accepted, 1.0 there stops the run.
  input("1 1 1\n" + stem() + "b 41 0 0\n1 1.0 1 1 0\nZ 1 1 1 1 1.0 0 0 0.0 0.0\n");
  allocate();
  EXPECT_NO_THROW(read());
}

struct BadCase {
  const char* label;
  std::string conc_block;  // empty: concentration unit 0
  std::string flux_block;  // empty: flux unit 0
  // Text of the message without the leading blank and the line end that the screen adds.
  const char* message;
};

TEST_F(Tob5Input, BadObservationsStopTheRunNamingThem) {
  // A valid well block, so that reading gets as far as the flux block under test.
  const std::string ok_conc = "1 1.0 1 0 0\nW 1 1 1 1 1.0 0 0 1.0 1.0\n";
  // Capacities are 3 wells, 2 flux observations and 2 cells per object. Counts are checked before
  // the records they announce, so "too many wells" needs no well lines after its 4.
  const BadCase cases[] = {
      {"too many wells", "4 1.0 1 0 0\n", "",
       "Number of conc. observation wells exceeds specified maximum"},
      {"log of zero", "1 1.0 1 1 0\nW 1 1 1 1 1.0 0 0 1.0 0.0\n", "",
       "Observed conc. invalid for log conversion"},
      {"layer", "1 1.0 1 0 0\nDEEP 3 1 1 1 1.0 0 0 1.0 1.0\n", "",
       "Concentration observation DEEP: layer 3 is outside 1 to 2"},
      {"row", "1 1.0 1 0 0\nR 1 0 1 1 1.0 0 0 1.0 1.0\n", "",
       "Concentration observation R: row 0 is outside 1 to 2"},
      {"column", "1 1.0 1 0 0\nC 1 1 4 1 1.0 0 0 1.0 1.0\n", "",
       "Concentration observation C: column 4 is outside 1 to 3"},
      {"species", "1 1.0 1 0 0\nS 1 1 1 3 1.0 0 0 1.0 1.0\n", "",
       "Concentration observation S: species 3 is outside 1 to 2"},
      {"too many layers", "1 1.0 1 0 0\nM -3 1 1 1 1.0 0 0 1.0 1.0\n", "",
       "Concentration observation M: 3 layers listed, the grid has 2"},
      {"listed layer", "1 1.0 1 0 0\nM -2 1 1 1 1.0 0 0 1.0 1.0\n1 0.5 5 0.5\n", "",
       "Concentration observation M: listed layer 5 is outside 1 to 2"},
      {"conc time", "1 1.0 1 0 0\nT 1 1 1 1 -0.5 0 0 1.0 1.0\n", "",
       "Concentration observation T: a time between -1 and 0 selects no transport step"},
      {"too many objects", ok_conc, "3 1.0 1\n",
       "Number of mass flux objects exceeds specified maximum"},
      {"too many cells", ok_conc, "1 1.0 1\n1 5 2\n",
       "Number of cells in a flux object exceeds specified maximum"},
      {"type 0", ok_conc, "1 1.0 1\n1 1 0\n", "iSSType code supported must be > 0"},
      {"type above 53", ok_conc, "1 1.0 1\n1 1 54\n",
       "Mass flux object 1: iSSType code 54 is above 53"},
      {"too many flux obs", ok_conc, "1 1.0 1\n3 1 2\nA 1 1 1 1\nB 1 1 1 1\nC 1 1 1 1\n",
       "Number of total observations for all mass flux objects exceeds specified maximum"},
      {"flux species", ok_conc, "1 1.0 1\n1 1 2\nA 0 1 1 1\n",
       "Mass flux observation A: species 0 is outside 1 to 2"},
      {"flux time", ok_conc, "1 1.0 1\n1 1 2\nA 1 -0.9 1 1\n",
       "Mass flux observation A: a time between -1 and 0 selects no transport step"},
      {"flux cell", ok_conc, "1 1.0 1\n1 1 2\nA 1 1 1 1\n1 3 1 0.5\n",
       "Mass flux object 1, cell 1: row 3 is outside 1 to 2"},
      {"fraction", ok_conc, "1 1.0 1\n1 1 2\nA 1 1 1 1\n1 1 1 1.5\n",
       "contributing fraction for any cell in a mass flux object must be between 0 and 1"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The stopped read of the previous case leaves its output units open; without this the next
    // case would fail on unit 41 being in use instead of on its own error.
    units_.close_all();
    fs::remove(stem() + ".ocn");
    fs::remove(stem() + ".mfx");
    listing_ = &units_.open(16, (dir_ / "run.lst").string(), korva::FileForm::Formatted,
                            korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    // Equality is tested on the whole screen text, so the message of the previous case must go.
    screen_.str("");
    const std::string units = std::string(c.conc_block.empty() ? " 0" : " 41") +
                              (c.flux_block.empty() ? " 0" : " 42") + " 0\n";
    input("3 2 2\n" + stem() + units + c.conc_block + c.flux_block);
    allocate();
    EXPECT_THROW(read(), korva::RunStop);
    EXPECT_EQ(screen_.str(), " " + std::string(c.message) + "\n");
  }
}

TEST_F(Tob5Input, OutputUnitsOfTheEngineOrInUseAreRefusedBeforeAnyFileIsWritten) {
  const struct {
    const char* units;
    const char* refused;  // unit and file of the message
  } cases[] = {{"16 0 0", "16 given for the .ocn"},     {"0 201 0", "201 given for the .mfx"},
               {"0 0 1900", "1900 given for the .pst"}, {"12 0 0", "12 given for the .ocn"},
               {"1100 0 0", "1100 given for the .ocn"}, {"41 41 0", "41 given for the .mfx"},
               {"41 0 41", "41 given for the .pst"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    screen_.str("");
    input("1 1 1\n" + stem() + " " + c.units + "\n");
    allocate();
    EXPECT_THROW(read(), korva::RunStop);
    EXPECT_EQ(screen_.str(), " Unit " + std::string(c.refused) +
                                 " file is reserved by the engine or already in use\n");
    // For "41 41 0" unit 41 is acceptable for the .ocn file, so its absence shows that the units
    // are checked before the first file is opened.
    EXPECT_FALSE(fs::exists(stem() + ".ocn"));
    EXPECT_FALSE(fs::exists(stem() + ".mfx"));
  }
  // Units next to the reserved ranges are free.
  for (int unit : {200, 501, 701, 1101}) {
    // 200 lies just below the refused 201, and 1101 just above the refused 1100.
    EXPECT_FALSE(quorax::tob5_engine_unit(unit)) << unit;
  }
}

TEST_F(Tob5Input, LongAndQuotedStemsNameTheirFilesWhole) {
  const std::string long_stem = (dir_ / std::string(70, 'x')).string();
  input("1 1 1\n" + long_stem + " 0 0 43\n");
  allocate();
  read();
  units_.close(43);
  EXPECT_EQ(slurp(long_stem + ".pst"), "QUORAX_TOB_5.00");

  // A short relative stem goes through the file opener of the other packages.
  {
    // The working directory belongs to the whole process. The destructor puts it back even if
    // read() throws, before TearDown removes dir_.
    struct Cwd {
      fs::path saved = fs::current_path();
      ~Cwd() { fs::current_path(saved); }
    } restore;
    fs::current_path(dir_);
    input("1 1 1\nshort 0 0 45\n");
    allocate();
    read();
  }
  units_.close(45);
  EXPECT_EQ(slurp(dir_ / "short.pst"), "QUORAX_TOB_5.00");

  // Blanks separate the stem from the unit numbers, so a stem containing one has to be quoted; the
  // quotes do not become part of the file name.
  const std::string spaced = (dir_ / "my run").string();
  input("1 1 1\n'" + spaced + "' 0 0 44\n");
  allocate();
  read();
  units_.close(44);
  EXPECT_TRUE(fs::exists(spaced + ".pst"));
}

}  // namespace
