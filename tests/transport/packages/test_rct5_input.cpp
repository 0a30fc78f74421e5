// The reaction package's input: first record, echo, reservation; then the coefficient
// arrays, default initial concentrations, initial retardation and the stability limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/framework/reader_error.h"
#include "transport/packages/rct5/rct5.h"

namespace {

// The unit number is echoed in the listing heading ("FROM UNIT" followed by "  8"), so changing it
// breaks the exact text compared in the first test.
constexpr int kIn = 8;
constexpr int kLst = 16;

// A RARRAY control record: a constant, or free-format values on the next record.
std::string constant(double v) {
  // The value goes out with four significant digits in ten columns, so test values must be short
  // enough to survive that rounding for the exact comparisons to hold.
  return korva::fmt_i(0, 10) + korva::fmt_g(v, 10, 4) + "\n";
}
std::string values(const std::string& list) {
  // Fields sit at fixed positions: 10 + 10 + 20 blank columns put the -1 in columns 41-50. The
  // list itself follows as a second record.
  return korva::fmt_i(103, 10) + korva::fmt_g(1.0, 10, 4) + std::string(20, ' ') +
         korva::fmt_i(-1, 10) + "\n" + list + "\n";
}
std::string record1(int stype, int rtype, int layout, int igetsc) {
  return korva::fmt_i(stype, 10) + korva::fmt_i(rtype, 10) + korva::fmt_i(layout, 10) +
         korva::fmt_i(igetsc, 10) + "\n";
}

// Each test writes a complete input file, lets RCT5_ALLOCATE consume the first record, then lets
// RCT5_READ_PREPARE continue on the same open unit with the array records. Reading therefore
// depends on allocate coming first and on the arrays standing in the order the package asks for
// them.
class Rct5Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running side by side out of each other's
    // files. A second SetUp in the same test gets the same directory again.
    dir_ = std::filesystem::temp_directory_path() /
           ("rct5_input_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // The pointer refers to the unit held by units_, so it is stale after close_all until SetUp
    // runs again.
    listing_ = &units_.open(kLst, (dir_ / "run.lst").string(), korva::FileForm::Formatted,
                            korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }
  void TearDown() override {
    // Units are closed before their files are deleted. Tests also call TearDown and SetUp by hand
    // to start a second scenario, which frees both unit numbers for reopening.
    units_.close_all();
    std::filesystem::remove_all(dir_);
  }
  void input(const std::string& text) {
    const std::string path = (dir_ / "run.rct").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the unit opens it for reading.
    std::ofstream(path) << text;
    units_.open(kIn, path, korva::FileForm::Formatted, korva::FileStatus::Old,
                korva::FileAction::Read);
  }
  std::string listing_text() {
    // The file is read back through a separate stream, so buffered listing output has to reach the
    // disk first.
    listing_->flush();
    std::ifstream in(dir_ / "run.lst");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Grid and arrays of a read-stage call; the package arrays sized from the settings.
  struct Grid {
    int nc = 1, nr = 1, nl = 1, ncomp = 1;
    std::vector<std::int32_t> ibound;
    std::vector<double> conc_old, porosity, sorbed, retard;
    std::vector<double> rhob, theta_im, f, r_im, k1, k2, l1, l2;
    std::vector<double> scratch;
    double min_r = 1.0;
    // The assertions look at the vectors of Grid after the call, so they rely on these eight
    // entries referring to the vectors and not to copies. The order must match the members of
    // Rct5Arrays.
    quorax::Rct5Arrays arrays() { return {rhob, theta_im, f, r_im, k1, k2, l1, l2}; }
  };
  // Builds a grid with every cell active and porosity 0.3. Package arrays get the lengths
  // rct5_lengths gives for the settings, so the settings must come from an allocate call with the
  // same dimensions.
  Grid grid(const quorax::Rct5Settings& s, int nc, int nr, int nl, int ncomp) {
    Grid g;
    g.nc = nc;
    g.nr = nr;
    g.nl = nl;
    g.ncomp = ncomp;
    const std::size_t nodes = static_cast<std::size_t>(nc * nr * nl);
    const quorax::Rct5Lengths n = quorax::rct5_lengths(s, nc, nr, nl, ncomp);
    // Arrays per component are stored one component after another, with columns varying fastest,
    // then rows, then layers.
    g.ibound.assign(nodes * ncomp, 1);
    g.conc_old.assign(nodes * ncomp, 0.0);
    g.porosity.assign(nodes, 0.3);
    // -9.0 is a marker no test expects to be computed, so a cell that still holds it was not
    // written.
    g.sorbed.assign(nodes * ncomp, -9.0);
    g.retard.assign(nodes * ncomp, 1.0);
    g.rhob.assign(n.RHOB, 0.0);
    g.theta_im.assign(n.IMMOBILE_POROSITY, 0.0);
    g.f.assign(n.MOBILE_SITE_FRACTION, 0.0);
    g.r_im.assign(n.IMMOBILE_RETARDATION, 0.0);
    g.k1.assign(n.SORPTION_COEF_1, 0.0);
    g.k2.assign(n.SORPTION_COEF_2, 0.0);
    g.l1.assign(n.SOLUTE_RATE, 0.0);
    g.l2.assign(n.SORBED_RATE, 0.0);
    g.scratch.assign(static_cast<std::size_t>(nl), 0.0);
    return g;
  }
  // Runs the reservation step from position 1 and keeps only the settings. It leaves the input
  // unit just after the first record, where read_prepare goes on.
  quorax::Rct5Settings allocate(int nc, int nr, int nl, int ncomp) {
    quorax::Rct5Settings s;
    quorax::Rct5Starts starts;
    std::int32_t next_x = 1, next_ix = 1;
    quorax::RCT5_ALLOCATE(units_, kIn, *listing_, screen_, next_x, next_ix, nc, nr, nl, ncomp, s,
                          starts);
    return s;
  }
  // Returns the stability limit on the step size and changes g in place, including min_r. A
  // print_code of 1 makes the retardation factors appear in the listing; the default 0 leaves them
  // out.
  double read_prepare(const quorax::Rct5Settings& s, Grid& g, int print_code = 0) {
    return quorax::RCT5_READ_PREPARE(units_, console_, kIn, *listing_, g.nc, g.nr, g.nl, g.ncomp,
                                     g.ibound, g.conc_old, g.porosity, s, g.arrays(), g.sorbed,
                                     g.retard, g.scratch, g.min_r, print_code);
  }

  std::filesystem::path dir_;
  korva::UnitTable units_;
  korva::Unit* listing_ = nullptr;
  // Neither SetUp nor TearDown empties this stream, so a test with several scenarios must clear it
  // before comparing the whole text.
  std::ostringstream screen_;
  std::istringstream keyboard_;
  // Declared after the two streams it is given, because members are constructed in declaration
  // order.
  quorax::Console console_{keyboard_, screen_};
};

TEST_F(Rct5Input, AllocateEchoesAndReservesInTableOrder) {
  input(record1(6, 1, 2, 0));
  quorax::Rct5Settings s;
  quorax::Rct5Starts st;
  // Start positions other than 1 show that the reservation adds to the running counters instead of
  // resetting them.
  std::int32_t next_x = 100, next_ix = 7;
  // 3 columns, 2 rows, 2 layers: 12 cells; 2 components: 24 values per component array.
  quorax::RCT5_ALLOCATE(units_, kIn, *listing_, screen_, next_x, next_ix, 3, 2, 2, 2, s, st);
  EXPECT_EQ(s.SORPTION_TYPE, 6);
  EXPECT_EQ(s.REACTION_TYPE, 1);
  EXPECT_EQ(s.COEF_LAYOUT, 2);
  EXPECT_EQ(s.IGETSC, 0);
  // Each start is the previous start plus the previous length. Three arrays hold 12 cell values
  // (100, 112, 124, 136) and five hold 24 (160 up to 256), which gives 3 * 12 + 5 * 24 = 156
  // elements.
  EXPECT_EQ(st.RHOB, 100);
  EXPECT_EQ(st.IMMOBILE_POROSITY, 112);
  EXPECT_EQ(st.MOBILE_SITE_FRACTION, 124);
  EXPECT_EQ(st.IMMOBILE_RETARDATION, 136);
  EXPECT_EQ(st.SORPTION_COEF_1, 160);
  EXPECT_EQ(st.SORPTION_COEF_2, 184);
  EXPECT_EQ(st.SOLUTE_RATE, 208);
  EXPECT_EQ(st.SORBED_RATE, 232);
  EXPECT_EQ(next_x, 256);
  EXPECT_EQ(next_ix, 7);
  EXPECT_EQ(screen_.str(), "");
  EXPECT_EQ(listing_text(),
            " RCT5 -- CHEMICAL REACTION PACKAGE, VERSION 5, FEBRUARY 2005, INPUT READ FROM UNIT"
            "  8\n"
            " DUAL DOMAIN MASS TRANSFER WITH SORPTION IS SIMULATED\n"
            " FIRST-ORDER IRREVERSIBLE REACTION [RADIOACTIVE DECAY OR BIODEGRADATION] IS "
            "SIMULATED\n"
            " REACTION COEFFICIENTS ASSIGNED CELL-BY-CELL\n"
            " INITIAL SORBED/IMMOBILE PHASE CONCENTRATION ASSIGNED BY DEFAULT\n"
            "        156 ELEMENTS OF THE  X ARRAY USED BY THE RCT PACKAGE\n"
            "          0 ELEMENTS OF THE IX ARRAY USED BY THE RCT PACKAGE\n"
            "\n");
}

TEST_F(Rct5Input, FirstRecordFormsAndOptionValues) {
  const std::string warning =
      "\n WARNING: INPUT FILE FOR VER 1 OF [RCT] PACKAGE DETECTED;\n"
      " REACTION COEFFICIENTS ASSIGNED ONE VALUE PER LAYER\n\n";
  struct Case {
    const char* name;
    std::string record;
    int stype, rtype, layout, igetsc;
    std::int32_t x_used;  // 12 cells, 2 components
    bool warned;
    std::vector<std::string> echo;
  };
  // The expected layout is the normalised one: a missing or zero field becomes 1 and brings the
  // warning, while 5 becomes 2. Unknown types keep their numbers and still reserve bulk density,
  // both sorption coefficients and both rates, 12 + 4 * 24 = 108 elements.
  const Case cases[] = {
      {"older two-field record",
       korva::fmt_i(1, 10) + korva::fmt_i(0, 10) + "\n",
       1,
       0,
       1,
       0,
       12 + 24 + 24,
       true,
       {" TYPE OF SORPTION SELECTED IS [LINEAR]", " NO FIRST-ORDER RATE REACTION IS SIMULATED",
        " INITIAL SORBED/IMMOBILE PHASE CONCENTRATION ASSIGNED BY DEFAULT"}},
      {"layout 3 is cell by cell, negative IGETSC",
       record1(0, 0, 5, -1),
       0,
       0,
       2,
       -1,
       0,
       false,
       {" NO SORPTION [OR DUAL-DOMAIN MODEL] IS SIMULATED",
        " REACTION COEFFICIENTS ASSIGNED CELL-BY-CELL"}},
      {"unknown types still reserve",
       record1(9, 7, 0, 0),
       9,
       7,
       1,
       0,
       12 + 4 * 24,
       true,
       {" NO SORPTION [OR DUAL-DOMAIN MODEL] IS SIMULATED"}},
      {"IGETSC read for rate-limited sorption",
       record1(4, 0, 2, 1),
       4,
       0,
       2,
       1,
       12 + 2 * 24,
       false,
       {" TYPE OF SORPTION SELECTED IS [NON-EQUILIBRIUM]",
        " INITIAL SORBED/IMMOBILE PHASE CONCENTRATION READ FROM INPUT FILE"}},
      {"dual domain",
       record1(5, 100, 2, 0),
       5,
       100,
       2,
       0,
       12 + 12 + 12 + 24 + 4 * 24,
       false,
       {" DUAL DOMAIN MASS TRANSFER IS SIMULATED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the units of the previous case, or of the fixture's own SetUp, so that input() can
    // open unit 8 again and the listing starts empty.
    TearDown();
    SetUp();
    screen_.str("");
    input(c.record);
    quorax::Rct5Settings s;
    quorax::Rct5Starts st;
    std::int32_t next_x = 1, next_ix = 1;
    quorax::RCT5_ALLOCATE(units_, kIn, *listing_, screen_, next_x, next_ix, 3, 2, 2, 2, s, st);
    EXPECT_EQ(s.SORPTION_TYPE, c.stype);
    EXPECT_EQ(s.REACTION_TYPE, c.rtype);
    EXPECT_EQ(s.COEF_LAYOUT, c.layout);
    EXPECT_EQ(s.IGETSC, c.igetsc);
    EXPECT_EQ(next_x, 1 + c.x_used);
    // The last array must end exactly where the next package would start. This also holds when its
    // length is zero, as in the first two cases.
    EXPECT_EQ(st.SORBED_RATE + quorax::rct5_lengths(s, 3, 2, 2, 2).SORBED_RATE, next_x);
    EXPECT_EQ(screen_.str(), c.warned ? warning : "");
    const std::string lst = listing_text();
    for (const std::string& line : c.echo) EXPECT_NE(lst.find(line + "\n"), std::string::npos);
    EXPECT_NE(lst.find(korva::fmt_i(c.x_used, 10) + " ELEMENTS OF THE  X ARRAY"),
              std::string::npos);
    // Guards against a line made up of the tail alone, with no subject in front of it.
    EXPECT_EQ(lst.find("IS SIMULATED\n IS SIMULATED"), std::string::npos);
    // An unknown reaction type gets no reaction line at all, not even the one saying that none is
    // simulated.
    if (c.rtype == 7) {
      EXPECT_EQ(lst.find("REACTION IS"), std::string::npos);
    }
    // A negative IGETSC is echoed neither as a default nor as read from the file.
    if (c.igetsc < 0) {
      EXPECT_EQ(lst.find("INITIAL SORBED"), std::string::npos);
    }
  }
}

// IGETSC 1 is rejected for type 3, whereas the rate-limited type 4 accepts the same value and
// linear sorption accepts -1.
TEST_F(Rct5Input, StartingSorbedConcentrationWithEquilibriumSorptionStops) {
  input(record1(3, 0, 2, 1));
  quorax::Rct5Settings s;
  quorax::Rct5Starts st;
  std::int32_t next_x = 1, next_ix = 1;
  EXPECT_THROW(
      quorax::RCT5_ALLOCATE(units_, kIn, *listing_, screen_, next_x, next_ix, 2, 2, 1, 1, s, st),
      korva::RunStop);
  EXPECT_EQ(screen_.str(),
            " ERROR: INITIAL SORBED CONCENTRATION FOR EQUILIBRIUM-CONTROLLED SORPTION CANNOT BE "
            "SPECIFIED;\n"
            " INPUT VALUE FOR [IGETSC] MUST BE SET TO ZERO\n");
  // The stop comes before anything is reserved, so the counter is unchanged and the listing has no
  // element counts.
  EXPECT_EQ(next_x, 1);
  EXPECT_EQ(listing_text().find("ELEMENTS"), std::string::npos);
}

// A missing record, and text in columns 21-40 that the older two-field form would have
// dropped silently.
TEST_F(Rct5Input, UnusableFirstRecordIsAnInputError) {
  const std::string place =
      "line 1 (record 1: ISOTHM IREACT IRCTOP IGETSC, fixed 10-column fields): ";
  // In the second record the text falls in the third field, columns 21-30, and the 2 is in the
  // fourth. The message must quote the whole record, not just the bad field.
  const std::pair<std::string, std::string> cases[] = {
      {"", "end of file: record missing"},
      {korva::fmt_i(4, 10) + korva::fmt_i(100, 10) + "   abc    2\n",
       "cannot read \"         4       100   abc    2\" as integers"}};
  for (const auto& [text, error] : cases) {
    input(text);
    try {
      allocate(2, 2, 1, 1);
      // A non-fatal failure, so the loop still closes the unit and goes on to the next case.
      ADD_FAILURE() << "no error: " << text;
    } catch (const quorax::InputError& e) {
      EXPECT_NE(e.text.find(place + error), std::string::npos) << e.text;
    }
    // Only the input unit has to be reopened for the next case; the listing stays open.
    units_.close(kIn);
  }
}

TEST_F(Rct5Input, PerLayerCoefficientsDefaultsAndStabilityLimit) {
  // Rate-limited sorption, first order, one value per layer: 2 columns, 1 row, 2 layers,
  // 2 components.
  input(korva::fmt_i(4, 10) + korva::fmt_i(1, 10) + "\n" +  // older record: per layer
        values("1.6 1.8") +                                 // RHOB by layer
        values("0.5 0.25") + constant(0.2) +                // Kd
        constant(0.1) + constant(0.1) +                     // rate
        values("0.01 0.02") + constant(0.0) +               // dissolved rate
        constant(0.005) + constant(0.005));                 // sorbed rate
  const quorax::Rct5Settings s = allocate(2, 1, 2, 2);
  // Fatal on purpose: with another layout the two-value lists would no longer match what the
  // reader expects, and the later checks would mean nothing.
  ASSERT_EQ(s.COEF_LAYOUT, 1);
  Grid g = grid(s, 2, 1, 2, 2);
  g.conc_old = {1, 2, 3, 4, 5, 6, 7, 8};
  g.ibound[4 + 2] = 0;  // component 2, layer 2, column 1
  // A stale starting value above the true minimum, which shows below that the call brings it down
  // to 1.0.
  g.min_r = 2.0;
  // The limit is the reciprocal of the largest rate sum in an active cell: 1 / (0.02 + 0.005) =
  // 40. The exchange rate 0.1 does not enter, or the limit would be smaller.
  const double limit = read_prepare(s, g);

  EXPECT_EQ(g.rhob, (std::vector<double>{1.6, 1.6, 1.8, 1.8}));
  EXPECT_EQ(g.k1, (std::vector<double>{0.5, 0.5, 0.25, 0.25, 0.2, 0.2, 0.2, 0.2}));
  EXPECT_EQ(g.l1, (std::vector<double>{0.01, 0.01, 0.02, 0.02, 0, 0, 0, 0}));
  // Sorbed concentrations in equilibrium with the initial water; the inactive cell keeps
  // its value.
  const std::vector<double> s0{0.5, 1.0, 0.75, 1.0, 1.0, 1.2, -9.0, 1.6};
  for (std::size_t n = 0; n < 8; ++n) EXPECT_DOUBLE_EQ(g.sorbed[n], s0[n]) << n;
  EXPECT_EQ(g.min_r, 1.0);
  EXPECT_EQ(g.retard, std::vector<double>(8, 1.0));
  // Rate sums |l1| + |l2|: 0.015 in layer 1, 0.025 in layer 2 of component 1.
  EXPECT_DOUBLE_EQ(limit, 40.0);

  const std::string lst = listing_text();
  EXPECT_NE(lst.find("\n\n\n SORPTION AND 1ST/0TH ORDER REACTION PARAMETERS\n " +
                     std::string(46, '-') + "\n\n"),
            std::string::npos);
  for (const char* label :
       {"BULK DENSITY (RHOB)     ", "1ST SORP. COEF. COMP. 01", "1ST SORP. COEF. COMP. 02",
        "2ND SORP. COEF. COMP. 02", "SOLUTE RXN RATE: COMP 01", "SORBED RXN RATE: COMP 02"})
    EXPECT_NE(lst.find(label), std::string::npos) << label;
  EXPECT_EQ(lst.find("STARTING S/IM.C"), std::string::npos);
  // Both columns of layer 2 have the same rate sum, and the first one found is reported, hence
  // J=1.
  EXPECT_NE(lst.find("\n\n MAXIMUM STEPSIZE WHICH MEETS STABILITY CRITERION OF THE REACTION "
                     "TERM\n =  40.00     AT K=   2, I=   1, J=   1\n"),
            std::string::npos);
  EXPECT_EQ(lst.find("RETARD."), std::string::npos);
  // The search is narrow because the two-field record has already put its own version warning on
  // the screen.
  EXPECT_EQ(screen_.str().find("WARNING: RATE"), std::string::npos);
}

TEST_F(Rct5Input, DualDomainWithSorptionCellByCell) {
  // Array order for type 6: bulk density, immobile porosity, Kd, exchange rate. The second cell
  // has neither mobile nor immobile porosity, which sets up the division by zero that the results
  // must not show.
  input(record1(6, 0, 2, 0) + constant(1.6) + values("0.1 0.0") + constant(0.5) +
        values("0.02 0.4"));
  const quorax::Rct5Settings s = allocate(2, 1, 1, 1);
  Grid g = grid(s, 2, 1, 1, 1);
  g.porosity = {0.3, 0.0};
  g.ibound = {1, 0};  // no porosity: inactive
  g.conc_old = {1.0, 1.0};
  const double limit = read_prepare(s, g, 1);
  // The mobile share of sorption sites is 0.3 / (0.3 + 0.1) = 0.75.
  EXPECT_DOUBLE_EQ(g.f[0], 0.75);
  EXPECT_EQ(g.f[1], 1.0);  // no pore space at all
  // Mobile retardation is 1 + 1.6 * 0.75 * 0.5 / 0.3 = 3. The immobile one is 1 + 1.6 * 0.25 * 0.5
  // / 0.1, also 3.
  EXPECT_NEAR(g.retard[0], 3.0, 1e-14);
  EXPECT_NEAR(g.r_im[0], 3.0, 1e-14);
  EXPECT_EQ(g.retard[1], 1.0);
  // The inactive cell keeps a factor of 1.0 but is left out of the minimum, which would otherwise
  // be 1.
  EXPECT_NEAR(g.min_r, 3.0, 1e-14);
  // By default the immobile domain starts at zero, not in equilibrium with the initial
  // concentration of 1.0.
  EXPECT_EQ(g.sorbed[0], 0.0);
  EXPECT_EQ(g.sorbed[1], -9.0);
  // Only active cells: |k2| / porosity = 0.02 / 0.3.
  EXPECT_NEAR(limit, 15.0, 1e-12);
  const std::string lst = listing_text();
  EXPECT_NE(lst.find(" =  15.00     AT K=   1, I=   1, J=   1\n"), std::string::npos);
  EXPECT_NE(lst.find("IMMOBILE DOMAIN POROSITY"), std::string::npos);
  EXPECT_NE(lst.find("RETARD. FACTOR: "), std::string::npos);
}

TEST_F(Rct5Input, DualDomainWithoutSorptionAndRetardationPrintWithoutSorption) {
  // Type 5 reads no bulk density, reads Kd and zeroes it.
  input(record1(5, 1, 2, 0) + constant(0.2) + constant(0.7) + constant(0.05) + constant(0.01) +
        constant(0.03));
  const quorax::Rct5Settings s = allocate(2, 1, 1, 1);
  Grid g = grid(s, 2, 1, 1, 1);
  const double limit = read_prepare(s, g);
  EXPECT_EQ(g.rhob, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(g.theta_im, (std::vector<double>{0.2, 0.2}));
  EXPECT_EQ(g.k1, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(g.retard, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(g.r_im, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(g.min_r, 1.0);
  // |l1| + |l2| + |k2| / porosity = 0.01 + 0.03 + 0.05 / 0.3
  EXPECT_NEAR(limit, 1.0 / (0.04 + 0.05 / 0.3), 1e-12);
  EXPECT_EQ(listing_text().find("BULK DENSITY"), std::string::npos);

  // No sorption: minimum retardation untouched, no limit, factors printed all the same.
  TearDown();
  SetUp();
  input(record1(0, 100, 2, 0) + constant(0.01) + constant(0.0));
  const quorax::Rct5Settings s0 = allocate(2, 1, 1, 1);
  Grid g0 = grid(s0, 2, 1, 1, 1);
  g0.min_r = 1.0;
  EXPECT_EQ(read_prepare(s0, g0, 1), 1e30);
  EXPECT_EQ(g0.min_r, 1.0);
  const std::string lst = listing_text();
  // With no sorption and this reaction type the stepsize line is left out altogether, unlike the
  // rate-limited case without a reaction, which prints 1e30.
  EXPECT_EQ(lst.find("MAXIMUM STEPSIZE"), std::string::npos);
  EXPECT_NE(lst.find("RETARD. FACTOR: "), std::string::npos);
}

TEST_F(Rct5Input, FirstOrderWithoutSorptionUsesTheDissolvedRateOnly) {
  // The sorbed rate is still read, but it must not count: 1 / 0.02 = 50, whereas including 5.0
  // would give about 0.2.
  input(record1(0, 1, 2, 0) + constant(0.02) + constant(5.0));
  const quorax::Rct5Settings s = allocate(1, 1, 1, 1);
  Grid g = grid(s, 1, 1, 1, 1);
  EXPECT_DOUBLE_EQ(read_prepare(s, g), 50.0);
  // Rate-limited sorption without a reaction: nothing qualifies, the limit stays.
  TearDown();
  SetUp();
  input(record1(4, 0, 2, 0) + constant(1.6) + constant(0.5) + constant(0.1));
  const quorax::Rct5Settings s4 = allocate(1, 1, 1, 1);
  Grid g4 = grid(s4, 1, 1, 1, 1);
  EXPECT_EQ(read_prepare(s4, g4), 1e30);
  // The cell indices stay zero because no cell set a limit.
  EXPECT_NE(listing_text().find(" =" + korva::fmt_g(1e30, 11, 4) + " AT K=   0, I=   0, J=   0\n"),
            std::string::npos);
}

TEST_F(Rct5Input, StartingConcentrationsAreReadWhenAsked) {
  // IGETSC negative with linear sorption: read, then replaced by the isotherm values.
  input(record1(1, 0, 2, -1) + constant(1.6) + constant(7.0) + constant(0.5) + constant(0.0));
  const quorax::Rct5Settings s1 = allocate(1, 1, 1, 1);
  Grid g1 = grid(s1, 1, 1, 1, 1);
  g1.conc_old = {2.0};
  read_prepare(s1, g1);
  EXPECT_EQ(g1.sorbed[0], 1.0);
  EXPECT_NE(listing_text().find("STARTING S/IM.C COMP. 01"), std::string::npos);

  TearDown();
  SetUp();
  input(record1(4, 0, 2, 1) + constant(1.6) + constant(7.0) + constant(0.5) + constant(0.1));
  const quorax::Rct5Settings s4 = allocate(1, 1, 1, 1);
  Grid g4 = grid(s4, 1, 1, 1, 1);
  g4.conc_old = {2.0};
  read_prepare(s4, g4);
  // With rate-limited sorption the value read is kept; equilibrium would have given 0.5 * 2.0 =
  // 1.0.
  EXPECT_EQ(g4.sorbed[0], 7.0);
}

TEST_F(Rct5Input, VanishingExchangeIsAnnouncedOnce) {
  // Kd 0 with rate-limited sorption, 2 components over 3 active cells.
  input(record1(4, 0, 2, 0) + constant(1.6) + constant(0.0) + constant(0.0) + constant(0.1) +
        constant(0.1));
  const quorax::Rct5Settings s = allocate(2, 2, 1, 2);
  Grid g = grid(s, 2, 2, 1, 2);
  // Indices 1 and 5 are the same cell in components 1 and 2, four cells apart. The warning counts
  // cells per component, so 3 active cells times 2 components give 6.
  g.ibound[1] = 0;
  g.ibound[5] = 0;
  read_prepare(s, g);
  const std::string text =
      " WARNING: RATE-LIMITED SORPTION WITH ZERO DISTRIBUTION COEFFICIENT, OR WITH ZERO BULK "
      "DENSITY AND ZERO RATE, IN         6 CELL(S): NO SORPTION EXCHANGE THERE\n";
  EXPECT_EQ(screen_.str(), "\n" + text);
  const std::string lst = listing_text();
  EXPECT_NE(lst.find(text), std::string::npos);
  // First and last match coincide only if the text occurs exactly once.
  EXPECT_EQ(lst.find(text), lst.rfind(text));

  TearDown();
  SetUp();
  screen_.str("");
  // Both cells have a zero rate, but only the first also has zero immobile porosity. The count of
  // 1 shows that both conditions must hold.
  input(record1(5, 0, 2, 0) + values("0.0 0.1") + constant(0.0) + constant(0.0));
  const quorax::Rct5Settings s5 = allocate(2, 1, 1, 1);
  Grid g5 = grid(s5, 2, 1, 1, 1);
  read_prepare(s5, g5);
  EXPECT_EQ(screen_.str(),
            "\n WARNING: DUAL-DOMAIN MASS TRANSFER WITH ZERO IMMOBILE POROSITY AND ZERO RATE "
            "IN         1 CELL(S): NO MASS TRANSFER THERE\n");
}

TEST_F(Rct5Input, MissingArrayRecordIsAFileError) {
  // Linear sorption still reads a record for the second coefficient, so a file ending here must
  // raise an error instead of leaving zeros.
  input(record1(1, 0, 2, 0) + constant(1.6) + constant(0.5));  // no second coefficient
  const quorax::Rct5Settings s = allocate(1, 1, 1, 1);
  Grid g = grid(s, 1, 1, 1, 1);
  try {
    read_prepare(s, g);
    FAIL() << "no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("end of file: record missing"), std::string::npos) << e.text;
  }
}

}  // namespace
