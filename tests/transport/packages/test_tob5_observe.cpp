// Observation evaluation: interpolation of a linear field, the time rules, the ".ocn" and
// ".mfx" blocks of small hand-made cases and the ".pst" records read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "platform/units.h"
#include "transport/packages/tob5/tob5.h"

namespace {

namespace fs = std::filesystem;

// Feeds hand-made grids of a few cells to the concentration and flux observation routines and
// checks the text blocks, the binary records and the package arrays they leave. A test sets the
// grid and the capacities, then calls size_arrays(), which zeroes the package arrays, and only
// then enters its observations. It sets step_ and calls conc_step() or flux_step(), which hand the
// fixture's vectors to the package together with units 41, 42 and 43. The results are read back
// from the files while those units are still open. The flux tests add tables of sinks and sources
// through a derived fixture.
struct PstRecord {
  std::string name;
  double time;
  double value;
};

class Tob5Observe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("tob5_observe_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run with the same process id would otherwise bring its old
    // files into this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (auto [unit, file] : {std::pair{41, "obs.ocn"}, std::pair{42, "obs.mfx"}}) {
      units_.open(unit, (dir_ / file).string(), korva::FileForm::Formatted,
                  korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
    }
    // The fixture writes the 15-character header itself, so the records of the package start at
    // byte 15, where pst() expects them.
    units_
        .open(43, (dir_ / "obs.pst").string(), korva::FileForm::Stream, korva::FileStatus::Unknown,
              korva::FileAction::ReadWrite)
        .write_chars("QUORAX_TOB_5.00", 15);
    settings_.CONC_OBS_UNIT = 41;
    settings_.FLUX_OBS_UNIT = 42;
    settings_.SAVE_OBS_UNIT = 43;
  }
  void TearDown() override {
    // The units are closed first so that no file is still open when its directory is removed.
    units_.close_all();
    fs::remove_all(dir_);
  }

  // Sizes the package arrays for the capacities in settings_.
  void size_arrays() {
    // The lengths follow from the layer count and the capacities, so both must be set before this
    // call. Every array is refilled, so observations entered earlier are lost.
    const quorax::Tob5Lengths n = quorax::tob5_lengths(
        grid_.N_LAYERS, settings_.MAX_CONC_OBS, settings_.MAX_FLUX_OBS, settings_.MAX_FLUX_CELLS);
    obs_layers_.assign(static_cast<std::size_t>(n.OBS_LAYERS), 0);
    conc_data_.assign(static_cast<std::size_t>(n.CONC_OBS_DATA), 0.0);
    shares_.assign(static_cast<std::size_t>(n.OBS_LAYER_SHARES), 0.0);
    work_.assign(static_cast<std::size_t>(n.OBS_WORK), 0.0);
    objects_.assign(static_cast<std::size_t>(n.FLUX_OBJECTS), 0.0);
    flux_data_.assign(static_cast<std::size_t>(n.FLUX_OBS_DATA), 0.0);
    cobsnam_.assign(static_cast<std::size_t>(settings_.MAX_CONC_OBS), std::string(12, ' '));
    fobsnam_.assign(static_cast<std::size_t>(settings_.MAX_FLUX_OBS), std::string(12, ' '));
  }
  // Enters observation i, counted from 1, in the package's layout. The name is padded or cut to 12
  // characters, the width of a name in a ".pst" record.
  void conc_obs(int i, const std::string& name, std::vector<double> fields) {
    cobsnam_[static_cast<std::size_t>(i - 1)] = (name + std::string(12, ' ')).substr(0, 12);
    // Each observation takes 9 values, so number 2 starts at index 9. The copy checks no length: a
    // longer list would run into the next observation.
    std::copy(fields.begin(), fields.end(), conc_data_.begin() + (i - 1) * 9);
  }
  // Enters flux observation j, counted from 1, in a record of 7 values. The first five are input;
  // indices 5 and 6 receive the computed mass flux and water flux, and stay 0 when the list has
  // only five values.
  void flux_obs(int j, const std::string& name, std::vector<double> fields) {
    fobsnam_[static_cast<std::size_t>(j - 1)] = (name + std::string(12, ' ')).substr(0, 12);
    std::copy(fields.begin(), fields.end(), flux_data_.begin() + (j - 1) * 7);
  }
  // cells: (cell number, fraction) pairs.
  void flux_object(int b, int type, std::vector<std::pair<int, double>> cells) {
    // A record holds three leading values, then room for MAX_FLUX_CELLS cell numbers, then room
    // for as many fractions.
    const int record = quorax::tob5_flux_object_fields(settings_.MAX_FLUX_CELLS);
    double* o = &objects_[static_cast<std::size_t>((b - 1) * record)];
    o[0] = 1;
    o[1] = static_cast<double>(cells.size());
    o[2] = type;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      o[3 + k] = cells[k].first;
      // The fractions start after the full capacity, not after the cells in use. With
      // MAX_FLUX_CELLS = 4 the numbers lie at 3 to 6 and the fractions at 7 to 10, even for a
      // single cell. More cells than the capacity would overwrite fractions.
      o[3 + static_cast<std::size_t>(settings_.MAX_FLUX_CELLS) + k] = cells[k].second;
    }
  }
  // The members are initialised by position, so this order must follow the declaration of
  // Tob5Arrays; several neighbours have the same type and a swap could compile.
  quorax::Tob5Arrays arrays() {
    return {obs_layers_, conc_data_, shares_, work_, objects_, flux_data_, cobsnam_, fobsnam_};
  }
  // Sizes the cell arrays and gives them plain defaults: concentration 0, all cells active,
  // thickness 1. A test that needs other values must assign them afterwards. Spacings and centres
  // are not touched and have to be set by the test.
  void set_grid(int nc, int nr, int nl, int ncomp) {
    grid_.N_COLUMNS = nc;
    grid_.N_ROWS = nr;
    grid_.N_LAYERS = nl;
    grid_.N_COMPONENTS = ncomp;
    const std::size_t cells = static_cast<std::size_t>(nc * nr * nl);
    // The components follow one another as whole blocks of cells, so component 2 of cell 1 is at
    // index nc * nr * nl.
    conc_.assign(cells * static_cast<std::size_t>(ncomp), 0.0);
    boundary_.assign(cells * static_cast<std::size_t>(ncomp), 1);
    sat_.assign(cells, 1.0);
  }
  // Runs before each step, so a test may replace the contents of the vectors at any time before it
  // calls conc_step() or flux_step().
  void point_grid() {
    grid_.CONC = conc_;
    grid_.CELL_BOUNDARY = boundary_;
    grid_.DELR = delr_;
    grid_.DELC = delc_;
    grid_.CELL_CENTRE_X = cx_;
    grid_.CELL_CENTRE_Y = cy_;
    grid_.SAT_THICKNESS = sat_;
  }
  void conc_step() {
    point_grid();
    quorax::TOB5_CONC_OBSERVATIONS(units_, screen_, settings_, step_, grid_, arrays());
  }
  void flux_step() {
    point_grid();
    quorax::TOB5_FLUX_OBSERVATIONS(units_, screen_, settings_, step_, grid_, sinks_, arrays());
  }
  // Returns the whole file from its start, so after several steps it holds the blocks of all of
  // them. The flush is needed because the unit is still open and may hold text that has not
  // reached the file.
  std::string text(int unit, const char* file) {
    units_.get(unit).flush();
    std::ifstream in(dir_ / file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The ".pst" file read back through a second unit: header, then 28-byte records.
  std::vector<PstRecord> pst() {
    // Unit 43 stays open for further steps, so its output must be flushed before unit 44 reads the
    // same file.
    units_.get(43).flush();
    korva::Unit& in = units_.open(44, (dir_ / "obs.pst").string(), korva::FileForm::Stream,
                                  korva::FileStatus::Old, korva::FileAction::Read);
    std::string header;
    EXPECT_TRUE(in.read_chars(header, 15));
    EXPECT_EQ(header, "QUORAX_TOB_5.00");
    std::vector<PstRecord> records;
    PstRecord r;
    // The end of the file shows up as a name that cannot be read. A record cut off after its name
    // fails the two checks in the loop instead of being dropped silently.
    while (in.read_chars(r.name, 12)) {
      EXPECT_TRUE(in.read_f64(r.time));
      EXPECT_TRUE(in.read_f64(r.value));
      records.push_back(r);
    }
    units_.close(44);
    return records;
  }

  fs::path dir_;
  korva::UnitTable units_;
  std::ostringstream screen_;
  quorax::Tob5Settings settings_;
  quorax::Tob5Step step_;
  quorax::Tob5Grid grid_;
  quorax::Tob5SinkSources sinks_;
  // Storage behind grid_. Within a layer the column index runs fastest, then the row; layers
  // follow one another, and in conc_ the components come last.
  std::vector<double> conc_, delr_, delc_, cx_, cy_, sat_;
  std::vector<std::int32_t> boundary_;
  std::vector<std::int32_t> obs_layers_;
  std::vector<double> conc_data_, shares_, work_, objects_, flux_data_;
  std::vector<std::string> cobsnam_, fobsnam_;
};

// Interpolation between neighbouring centres is exact for a linear field, so a difference beyond
// rounding points to a wrong neighbour, distance or weight.
TEST_F(Tob5Observe, InterpolationReproducesALinearFieldIncludingExtrapolation) {
  // Uneven spacing: the interpolation divides by the distance between centres.
  set_grid(4, 3, 1, 1);
  delr_ = {1, 2, 3, 4};
  delc_ = {2, 1, 3};
  // The centres follow from the widths: 1, 2, 3, 4 put the edges at 0, 1, 3, 6, 10 and the centres
  // halfway between them.
  cx_ = {0.5, 2.0, 4.5, 8.0};
  cy_ = {1.0, 2.5, 4.5};
  const auto field = [](double x, double y) { return 3.0 + 0.7 * x - 1.3 * y; };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) conc_[static_cast<std::size_t>(i * 4 + j)] = field(cx_[j], cy_[i]);
  }
  settings_.MAX_CONC_OBS = settings_.N_CONC_OBS = 6;
  settings_.CONC_INTERP_OPTION = 1;
  size_arrays();
  step_.TRANSPORT_STEP_START = 0.0;
  step_.TRANSPORT_TIME = 1.0;
  // layer, row, column, species, time, row offset, column offset, weight, observed
  conc_obs(1, "INSIDE", {1, 2, 2, 1, 1.0, -0.4, 0.3, 1, 0});
  conc_obs(2, "LEFT", {1, 2, 1, 1, 1.0, 0.2, -0.45, 1, 0});    // west of the first centre
  conc_obs(3, "TOP", {1, 1, 3, 1, 1.0, -0.5, 0.1, 1, 0});      // north of the first centre
  conc_obs(4, "CORNER", {1, 1, 1, 1, 1.0, -0.3, -0.2, 1, 0});  // both
  conc_obs(5, "CENTRE", {1, 3, 4, 1, 1.0, 0.0, 0.0, 1, 0});
  conc_obs(6, "EAST", {1, 2, 4, 1, 1.0, 0.1, 0.3, 1, 0});  // past the last centre: fx = 0
  conc_step();
  const std::vector<PstRecord> r = pst();
  ASSERT_EQ(r.size(), 6u);
  // An offset is a fraction of the width of its own cell. INSIDE lies in column 2 (centre 2.0,
  // width 2) and row 2 (centre 2.5, width 1), so it is at x = 2.6, y = 2.1 and the field gives 3 +
  // 1.82 - 2.73 = 2.09. EAST keeps x = 8.0 in spite of its offset, while its row offset still
  // counts.
  const double expected[6] = {field(2.0 + 0.3 * 2, 2.5 - 0.4 * 1),
                              field(0.5 - 0.45 * 1, 2.5 + 0.2 * 1),
                              field(4.5 + 0.1 * 3, 1.0 - 0.5 * 2),
                              field(0.5 - 0.2 * 1, 1.0 - 0.3 * 2),
                              field(8.0, 4.5),
                              field(8.0, 2.5 + 0.1 * 1)};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(r[static_cast<std::size_t>(k)].value, expected[k], 1e-12) << r[k].name;
    EXPECT_DOUBLE_EQ(r[static_cast<std::size_t>(k)].time, 1.0);
  }
}

TEST_F(Tob5Observe, ConcentrationBlockOfASmallCase) {
  // Layer 1 carries 1.5, 2, 2.5; in layer 2 the last cell is inactive.
  set_grid(3, 1, 2, 1);
  delr_ = {1, 1, 1};
  delc_ = {1};
  cx_ = {0.5, 1.5, 2.5};
  cy_ = {0.5};
  conc_ = {1.5, 2.0, 2.5, 4.0, 4.0, 4.0};
  boundary_ = {1, 1, 1, 1, 1, 0};
  // This value is reported as the calculated concentration of D, which has no layer.
  grid_.INACTIVE_CONC = -999.0;
  settings_.MAX_CONC_OBS = settings_.N_CONC_OBS = 6;
  settings_.CONC_RESIDUAL_OPTION = 1;
  size_arrays();
  conc_obs(1, "A", {1, 1, 1, 1, 1.2, 0, 0, 1, 1.0});
  conc_obs(2, "B", {1, 1, 2, 1, 1.2, 0, 0, 1, 2.0});
  conc_obs(3, "C", {1, 1, 3, 1, 1.2, 0, 0, 1, 3.0});
  conc_obs(4, "D", {0, 1, 1, 1, 1.2, 0, 0, 1, 1.0});    // no layer: dry
  conc_obs(5, "E", {1, 1, 1, 1, 1.2, 0, 0, -1, 1.0});   // no observation
  conc_obs(6, "F", {-2, 1, 3, 1, 1.2, 0, 0, -1, 1.0});  // half its share is dry
  // F is the sixth observation and the grid has two layers, so its layers and shares start at
  // index 5 x 2 = 10. Layer 1 gives 0.5 x 2.5 = 1.25; the cell in layer 2 is inactive and adds
  // nothing, and the other share is not scaled up to replace it.
  obs_layers_[10] = 1;
  obs_layers_[11] = 2;
  shares_[10] = 0.5;
  shares_[11] = 0.5;
  // Stress period, time step, transport step, then start and end of the step. The observation time
  // 1.2 lies between 1.0 and 1.5, so all six are due.
  step_ = {1, 2, 3, 1.0, 1.5};
  conc_step();
  // Only A, B and C enter the statistics, with residuals 0.5, 0 and -0.5. Their mean is 0, SDEV is
  // sqrt(0.5 / 2) = 0.5, MA is 1 / 3 and RMS is sqrt(0.5 / 3) = 0.408.
  EXPECT_EQ(
      text(41, "obs.ocn"),
      "\n"
      "\n"
      " ******************************\n"
      "      STRESS PERIOD:        1\n"
      "          TIME STEP:        2\n"
      "     TRANSPORT STEP:        3\n"
      " TOTAL ELAPSED TIME:    1.500    \n"
      " ******************************\n"
      "\n"
      " WELLID        X_GRID      Y_GRID     LAYER ROW COLUMN SPECIES  CALCULATED   OBSERVED   "
      "WEIGHT    (CAL.-OBS.)\n"
      " ......................................................................................."
      ".....................\n"
      " A             0.5000      0.5000        1    1    1      1     1.500       1.000       "
      "1.000      0.5000    \n"
      " B              1.500      0.5000        1    1    2      1     2.000       2.000       "
      "1.000       0.000    \n"
      " C              2.500      0.5000        1    1    3      1     2.500       3.000       "
      "1.000     -0.5000    \n"
      " D             0.5000      0.5000        0    1    1      1    -999.0       obs well at "
      "a dry cell  \n"
      " E             0.5000      0.5000        1    1    1      1     1.500       no observed "
      "conc given  \n"
      " F              2.500      0.5000       -2    1    3      1     1.250       no observed "
      "conc given  \n"
      "\n"
      "    NUMBER OF ACTIVE OBSERVATION POINTS =     3\n"
      "                  MEAN OF RESIDUALS (M) =    0.000000    \n"
      " STANDARD DEVIATION OF RESIDUALS (SDEV) =   0.5000000    \n"
      "        MEAN OF ABSOLUTE RESIDUALS (MA) =   0.3333333    \n"
      "      ROOT MEAN SQUARED RESIDUALS (RMS) =   0.4082483    \n"
      "                CORRELATION COEFFICIENT =    1.000000    \n"
      "          PROBABILITY OF UN-CORRELATION =    0.000000    \n");
  // Every active observation gets a record, whatever its line said.
  const std::vector<PstRecord> r = pst();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[3].name, "D           ");
  EXPECT_DOUBLE_EQ(r[3].value, -999.0);
  EXPECT_DOUBLE_EQ(r[5].value, 1.25);
  // The record carries the observation's own time, not the end of the step at 1.5.
  EXPECT_DOUBLE_EQ(r[0].time, 1.2);
}

TEST_F(Tob5Observe, TimesSelectExactlyTheirStep) {
  set_grid(1, 1, 1, 1);
  delr_ = {1};
  delc_ = {1};
  cx_ = {0.5};
  cy_ = {0.5};
  conc_ = {2.0};
  settings_.MAX_CONC_OBS = settings_.N_CONC_OBS = 4;
  size_arrays();
  // Time 0 equals the start of the first step and yields no record: a step covers the times after
  // its start, up to and including its end.
  conc_obs(1, "AT0", {1, 1, 1, 1, 0.0, 0, 0, 1, 1});
  conc_obs(2, "AT5", {1, 1, 1, 1, 5.0, 0, 0, 1, 1});
  // A negative time means every n-th transport step. The fraction is cut off, so -3.7 selects step
  // 3; rounding to 4 would give records at 8 and 16 instead.
  conc_obs(3, "EVERY3", {1, 1, 1, 1, -3.7, 0, 0, 1, 1});
  conc_obs(4, "LATE", {1, 1, 1, 1, 100.0, 0, 0, 1, 1});
  // Two flow steps of four transport steps of length 2; the step count restarts.
  double start = 0.0;
  for (int flow = 1; flow <= 2; ++flow) {
    for (int ts = 1; ts <= 4; ++ts) {
      step_ = {1, flow, ts, start, start + 2.0};
      conc_step();
      start += 2.0;
    }
  }
  const std::vector<PstRecord> r = pst();
  // AT5 and EVERY3 both fall due in the step from 4 to 6 and are written in the order of their
  // numbers. EVERY3 comes again in the second flow step; AT0 and LATE never appear.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].name, "AT5         ");
  EXPECT_DOUBLE_EQ(r[0].time, 5.0);
  EXPECT_EQ(r[1].name, "EVERY3      ");
  EXPECT_DOUBLE_EQ(r[1].time, 6.0);   // flow step 1, transport step 3
  EXPECT_DOUBLE_EQ(r[2].time, 14.0);  // flow step 2, transport step 3
  const std::string ocn = text(41, "obs.ocn");
  std::size_t idle = 0;
  // Counts the idle messages; moving on by one character keeps the search from finding the same
  // message again.
  for (std::size_t at = 0;
       (at = ocn.find("[No obs wells active at current transport step]", at)) != std::string::npos;
       ++at) {
    ++idle;
  }
  // Eight steps were run, and only transport step 3 of each flow step has something to observe.
  EXPECT_EQ(idle, 6u);
}

TEST_F(Tob5Observe, LogResidualsOfNonPositiveValuesReportTheStatusNeverNaN) {
  set_grid(2, 1, 1, 1);
  delr_ = {1, 1};
  delc_ = {1};
  cx_ = {0.5, 1.5};
  cy_ = {0.5};
  conc_ = {100.0, 0.0};
  settings_.MAX_CONC_OBS = settings_.N_CONC_OBS = 3;
  settings_.CONC_RESIDUAL_OPTION = 1;
  settings_.CONC_LOG_OPTION = 1;
  size_arrays();
  conc_obs(1, "GOOD", {1, 1, 1, 1, 1.0, 0, 0, 1.0, 10.0});
  conc_obs(2, "ZERO_OBS", {1, 1, 1, 1, 1.0, 0, 0, 0.0, 0.0});  // weight 0 passes the input
  conc_obs(3, "ZERO_CALC", {1, 1, 2, 1, 1.0, 0, 0, 1.0, 5.0});
  step_.TRANSPORT_TIME = 1.0;
  conc_step();
  const std::string ocn = text(41, "obs.ocn");
  // The residual is taken between base-10 logarithms: log10(100) - log10(10) = 1. The two
  // concentrations are still printed unconverted.
  EXPECT_NE(ocn.find(" GOOD          0.5000      0.5000        1    1    1      1     100.0   "
                     "    10.00       1.000       1.000    \n"),
            std::string::npos)
      << ocn;
  EXPECT_NE(ocn.find(" ZERO_OBS      0.5000      0.5000        1    1    1      1     100.0   "
                     "    invalid log conversion  \n"),
            std::string::npos);
  EXPECT_NE(ocn.find(" ZERO_CALC      1.500      0.5000        1    1    2      1     0.000   "
                     "    invalid log conversion  \n"),
            std::string::npos);
  EXPECT_EQ(ocn.find("NaN"), std::string::npos);
  EXPECT_EQ(ocn.find("nan"), std::string::npos);
  EXPECT_EQ(ocn.find("NUMBER OF ACTIVE"), std::string::npos);  // one residual: no statistics
}

// Adds the sink and source tables to the base fixture. They are filled by entry() for point
// entries and directly by the tests for recharge and evapotranspiration.
class Tob5Flux : public Tob5Observe {
 protected:
  // 2 x 2 cells of one layer, two components; cell (1, 2) is inactive. Cell volumes
  // are 100 in column 1 and 200 in column 2.
  void SetUp() override {
    Tob5Observe::SetUp();
    // Must come before the assignments below, since it overwrites concentrations, boundary flags
    // and thicknesses with its defaults.
    set_grid(2, 2, 1, 2);
    delr_ = {10, 20};
    delc_ = {5, 5};
    cx_ = {5, 20};
    cy_ = {2.5, 7.5};
    sat_ = {2, 2, 2, 2};
    // Cells 1 to 4 hold 5, 8, 3, 6 of component 1, then 1, 0, 0, 0 of component 2.
    conc_ = {5, 8, 3, 6, 1, 0, 0, 0};
    // The inactive cell is number 3, in row 2 and column 1.
    boundary_ = {1, 1, 0, 1, 1, 1, 0, 1};
  }
  // layer, row, column, concentration, flow per unit volume, type, link; and both
  // components' concentrations.
  void entry(std::vector<double> fields, double c2) {
    // The list must have exactly 7 values, because the point count is derived from the table size
    // divided by 7.
    table_.insert(table_.end(), fields.begin(), fields.end());
    source_conc_.push_back(fields[3]);
    source_conc_.push_back(c2);
    sinks_.POINT_COUNT = static_cast<std::int32_t>(table_.size() / 7);
    // The fields are assigned again after each entry because the insertions change the size of the
    // vectors and may move their storage.
    sinks_.SINK_SOURCE_TABLE = table_;
    sinks_.SINK_SOURCE_CONC = source_conc_;
  }
  std::vector<double> table_, source_conc_;
  std::vector<std::int32_t> rch_layer_{1, 1, 1, 1}, et_layer_{1, 1, 1, 1};
  std::vector<double> rch_flux_, rch_conc_, et_flux_, et_conc_;
};

TEST_F(Tob5Flux, MassFluxBlockOfASmallCase) {
  entry({1, 1, 1, 3, 0.01, 2, 0}, 7);   // injection, q = 1
  entry({1, 1, 1, 0, -0.02, 2, 0}, 0);  // extraction, q = -2, carries the cell's water
  // If it counted, cell 2 would add 0.05 x 200 x 4 = 40 to the mass flux of WELLS.
  entry({1, 1, 2, 4, 0.05, 2, 27}, 4);  // grouped: never contributes
  entry({1, 1, 1, 1, 0.5, 3, 0}, 1);    // a drain: another type
  entry({1, 2, 1, 9, 0.1, 2, 0}, 9);    // in the inactive cell
  sinks_.RECHARGE = true;
  // The flux is multiplied by the cell volume: 0.001 x 100 = 0.1 enters cell 1 with concentration
  // 4, and -0.001 x 200 = -0.2 leaves cell 4 with that cell's own concentration 6.
  rch_flux_ = {0.001, 0, 0, -0.001};
  rch_conc_ = {4, 0, 0, 0, 0, 0, 0, 0};
  sinks_.RECHARGE_LAYER = rch_layer_;
  sinks_.RECHARGE_FLUX = rch_flux_;
  sinks_.RECHARGE_CONC = rch_conc_;
  sinks_.EVAPOTRANSPIRATION = true;
  et_flux_ = {0, -0.001, 0, 0};
  et_conc_ = {0, 2, 0, 0, 0, 0, 0, 0};
  sinks_.ET_LAYER = et_layer_;
  sinks_.ET_FLUX = et_flux_;
  sinks_.ET_CONC = et_conc_;

  settings_.MAX_FLUX_OBS = settings_.N_FLUX_OBS = 5;
  settings_.MAX_FLUX_CELLS = 4;
  settings_.FLUX_RESIDUAL_OPTION = 1;
  size_arrays();
  // A cell listed twice counts with both fractions, so cell 1 has the factor 1.5. Cells 2 and 3
  // add nothing here.
  flux_object(1, 2, {{1, 1.0}, {1, 0.5}, {2, 1.0}, {3, 1.0}});  // cell 1 listed twice
  flux_object(2, 7, {{1, 1.0}, {4, 1.0}});
  flux_object(3, 8, {{2, 1.0}});
  // An object without cells is still a valid target: its observation prints a flux of 0 and enters
  // the statistics.
  flux_object(4, 1, {});
  // object, species, time, weight, observed, (computed mass and water flux)
  flux_obs(1, "WELLS", {1, 1, 1.0, 1.0, -10.0});
  flux_obs(2, "WELLS2", {1, 2, 1.0, -1.0, 0.0});
  flux_obs(3, "RECH", {2, 1, 1.5, 2.0, -1.0});
  flux_obs(4, "EMPTY", {4, 1, 2.0, 1.0, 0.0});
  // Due at every second transport step. The two values of 99 stand in the result fields so that
  // the check after step 1 can tell a reset from a field left alone.
  flux_obs(5, "ET", {3, 1, -2.0, 1.0, 0.0, 99.0, 99.0});
  step_ = {1, 1, 1, 0.0, 2.0};
  flux_step();

  // Mass flux = sum of fraction x q x C: 1.5 x (1 x 3 - 2 x 5) for the wells.
  EXPECT_DOUBLE_EQ(flux_data_[5], -10.5);
  // The water flux uses the same fractions: 1.5 x (1 - 2) = -1.5.
  EXPECT_DOUBLE_EQ(flux_data_[6], -1.5);
  EXPECT_DOUBLE_EQ(flux_data_[7 + 5], 1.5 * (7.0 - 2.0 * 1.0));
  EXPECT_NEAR(flux_data_[14 + 5], 0.1 * 4 - 0.2 * 6, 1e-15);
  EXPECT_NEAR(flux_data_[14 + 6], 0.1 - 0.2, 1e-15);
  EXPECT_EQ(flux_data_[28 + 5], 0.0);  // inactive in this step: reset
  EXPECT_EQ(flux_data_[28 + 6], 0.0);

  const std::string mfx = text(42, "obs.mfx");
  // The residual is multiplied by the weight: RECH gives 2 x (-0.8 + 1) = 0.4. With -0.5 and 0 the
  // mean is -0.1 / 3 and RMS is sqrt(0.41 / 3). WELLS2 has a negative weight and is left out. The
  // text ends before the last number, which is checked with a tolerance below.
  const std::string expected =
      "\n"
      "\n"
      " ******************************\n"
      "      STRESS PERIOD:        1\n"
      "          TIME STEP:        1\n"
      "     TRANSPORT STEP:        1\n"
      " TOTAL ELAPSED TIME:    2.000    \n"
      " ******************************\n"
      "\n"
      "   NO. NAME            TIME   SPECIES      CALCULATED   OBSERVED   WEIGHT     (CAL.-OBS.)\n"
      " ........................................................................................\n"
      "    1  WELLS          1.000       1        -10.50      -10.00       1.000     -0.5000    \n"
      "    1  WELLS2         1.000       2         7.500       no observed flux given  \n"
      "    2  RECH           1.500       1       -0.8000      -1.000       2.000      0.4000    \n"
      "    4  EMPTY          2.000       1         0.000       0.000       1.000       0.000    \n"
      "\n"
      "    NUMBER OF ACTIVE OBSERVATION POINTS =     3\n"
      "                  MEAN OF RESIDUALS (M) =  -0.3333333E-01\n"
      " STANDARD DEVIATION OF RESIDUALS (SDEV) =   0.4509250    \n"
      "        MEAN OF ABSOLUTE RESIDUALS (MA) =   0.3000000    \n"
      "      ROOT MEAN SQUARED RESIDUALS (RMS) =   0.3696846    \n"
      "                CORRELATION COEFFICIENT =   0.9997487    \n"
      "          PROBABILITY OF UN-CORRELATION = ";
  ASSERT_EQ(mfx.substr(0, expected.size()), expected);
  // One degree of freedom: P = 1 - (2 / pi) atan |t|; the continued fraction stops at 3e-7.
  const double R = 0.9997486707828432;
  const double t = R * std::sqrt(1.0 / ((1.0 - R) * (1.0 + R)));
  EXPECT_NEAR(std::stod(mfx.substr(expected.size())), 1.0 - 2.0 / std::numbers::pi * std::atan(t),
              1e-6);

  // Step 2 of the flow step: only the every-second-step observation, at the step's end.
  step_ = {1, 1, 2, 2.0, 4.0};
  flux_step();
  EXPECT_NEAR(flux_data_[28 + 5], -0.2 * 2.0, 1e-15);  // q = -0.2, C = min(8, 2)
  EXPECT_NEAR(flux_data_[28 + 6], -0.2, 1e-15);
  // Time 1.0 lies before this step, so the result of WELLS from step 1 has been cleared.
  EXPECT_EQ(flux_data_[5], 0.0);
  const std::vector<PstRecord> r = pst();
  // Four records come from step 1 and one from step 2; the cleared observations write none.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[4].name, "ET          ");
  EXPECT_DOUBLE_EQ(r[4].time, 4.0);
  EXPECT_NEAR(r[4].value, -0.4, 1e-15);
}

// Covers cases in which the table's concentration column is not simply the concentration of the
// water: a negative value names a cell, and for type 15 it is a mass rate.
TEST_F(Tob5Flux, RecirculationMassLoadingAndAreaTypesWithoutTheirFlow) {
  entry({1, 1, 1, -4, 0.01, 2, 0}, -4);    // recirculation: the water of cell 4 (conc. 6)
  entry({1, 1, 2, 2.5, 0.0, 15, 0}, 2.5);  // mass loading of 2.5 per time
  // As a point entry of type 7 it is evaluated through the table: 0.02 x 100 = 2 of water at
  // concentration 3 gives 6.
  entry({1, 1, 1, 3, 0.02, 7, 0}, 3);      // a recharge point while recharge is off
  settings_.MAX_FLUX_OBS = settings_.N_FLUX_OBS = 3;
  settings_.MAX_FLUX_CELLS = 1;
  size_arrays();
  flux_object(1, 2, {{1, 1.0}});
  flux_object(2, 15, {{2, 0.4}});
  flux_object(3, 7, {{1, 1.0}});
  flux_obs(1, "RECIRC", {1, 1, 1.0, 1.0, 0.0});
  flux_obs(2, "LOADING", {2, 1, 1.0, 1.0, 0.0});
  flux_obs(3, "RCH_POINT", {3, 1, 1.0, 1.0, 0.0});
  step_ = {1, 1, 1, 0.0, 1.0};
  flux_step();
  EXPECT_DOUBLE_EQ(flux_data_[5], 1.0 * 6.0);
  EXPECT_DOUBLE_EQ(flux_data_[6], 1.0);
  EXPECT_DOUBLE_EQ(flux_data_[7 + 5], 0.4 * 2.5);
  // The loading brings mass but no water, since its flow is 0.
  EXPECT_DOUBLE_EQ(flux_data_[7 + 6], 0.0);
  EXPECT_DOUBLE_EQ(flux_data_[14 + 5], 2.0 * 3.0);

  // With recharge on, a negative recharge concentration names the cell whose water it is.
  sinks_.RECHARGE = true;
  rch_flux_ = {0.001, 0, 0, 0};
  rch_conc_ = {-2, 0, 0, 0, 0, 0, 0, 0};
  sinks_.RECHARGE_LAYER = rch_layer_;
  sinks_.RECHARGE_FLUX = rch_flux_;
  sinks_.RECHARGE_CONC = rch_conc_;
  flux_step();
  // The value -2 selects cell 2 with concentration 8, and q is 0.001 x 100 = 0.1. The 6 from the
  // point entry is no longer part of the result: with recharge on, type 7 is taken from the
  // recharge arrays alone.
  EXPECT_NEAR(flux_data_[14 + 5], 0.1 * 8.0, 1e-15);
}

}  // namespace
