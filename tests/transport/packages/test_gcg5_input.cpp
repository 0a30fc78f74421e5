// The solver's two input records: echo, checks and the reservation in the work arrays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/units.h"
#include "transport/framework/reader_error.h"
#include "transport/packages/gcg5/gcg5.h"

namespace {

// Checks how the solver's two input records are read, echoed to the listing and turned into
// reservations in the X and IX work arrays. A test writes its records with input(), then calls
// allocate() for the first record and, where needed, GCG5_READ_PARAMETERS for the second; both
// read on from unit 9, so that order is fixed. listing_text() returns what has reached unit 16
// since the fixture was set up, so in a loop over cases it also holds the text of earlier cases.
class Gcg5Input : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("gcg5_input_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    listing_ = &units_.open(16, (dir_ / "run.lst").string(), korva::FileForm::Formatted,
                            korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }
  void TearDown() override {
    units_.close_all();
    std::filesystem::remove_all(dir_);
  }
  void input(const std::string& text) {
    // Closing first lets a loop call this once for each case; the reopened unit reads the new file
    // from its first line.
    units_.close(9);
    const std::string path = (dir_ / "run.gcg").string();
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before unit 9 opens it.
    std::ofstream(path) << text;
    units_.open(9, path, korva::FileForm::Formatted, korva::FileStatus::Old,
                korva::FileAction::Read);
  }
  std::string listing_text() {
    // The file is read back through a separate stream, which sees only what has been flushed.
    listing_->flush();
    std::ifstream in(dir_ / "run.lst");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  struct Result {
    int next_x, next_ix, outer, inner, cross, type;
    quorax::Gcg5Starts starts;
  };
  Result allocate(int nc, int nr, int nl, int next_x = 1, int next_ix = 1) {
    // The two counters are passed on to be advanced in place by the reservation: 6 with 150
    // elements used comes back as 156.
    Result r{next_x, next_ix, 0, 0, 0, 0, {}};
    quorax::GCG5_ALLOCATE(units_, 9, *listing_, screen_, r.next_x, r.next_ix, nc, nr, nl, r.outer,
                          r.inner, r.cross, r.type, r.starts);
    return r;
  }

  std::filesystem::path dir_;
  korva::UnitTable units_;
  korva::Unit* listing_ = nullptr;
  std::ostringstream screen_;
};

TEST_F(Gcg5Input, EchoesBothRecordsAndAppliesTheDefaults) {
  // The 100 nodes take 2 * 1900 for the matrix and its factor, 700 for work vectors, 50 for
  // changes and 100 for the right-hand side, which is the 4650 echoed below; 3 * 50 locations give
  // the 150.
  input("1 50 3 1\n0, 1e-6, 0\n");
  const Result r = allocate(10, 10, 1);
  double relax = -1.0, closure = -1.0;
  int interval = -1;
  quorax::GCG5_READ_PARAMETERS(units_, 9, *listing_, r.outer, r.inner, r.type, relax, closure,
                               interval);
  // A zero in the record selects the default for the relaxation and the interval, while the
  // closure is passed through.
  EXPECT_EQ(relax, 1.0);
  EXPECT_EQ(closure, 1e-6);
  EXPECT_EQ(interval, 999);
  const std::string b37(37, ' '), b39(39, ' '), b47(47, ' ');
  EXPECT_EQ(listing_text(),
            " GCG5 -- GENERALIZED CONJUGATE GRADIENT SOLVER PACKAGE, VERSION 5, FEBRUARY 2005"
            " INPUT READ FROM UNIT  9\n"
            " MAXIMUM OF    1 OUTER ITERATIONS\n"
            "        AND   50 INNER ITERATIONS ALLOWED FOR CLOSURE\n"
            " THE PRECONDITIONING TYPE SELECTED IS MODIFIED INCOMPLETE CHOLESKY (MIC).\n"
            " FULL DISPERSION TENSOR INCLUDED IN IMPLICIT SOLUTION\n"
            "      4650 ELEMENTS OF THE  X ARRAY USED BY THE GCG PACKAGE\n"
            "       150 ELEMENTS OF THE IX ARRAY USED BY THE GCG PACKAGE\n"
            "\n\n\n\n" +
                b47 + "SOLUTION BY THE GENERALIZED CONJUGATE GRADIENT METHOD\n" + b47 +
                std::string(53, '-') + "\n" + b37 +
                "MAXIMUM OUTER ITERATIONS ALLOWED FOR CLOSURE =        1\n" + b37 +
                "MAXIMUM INNER ITERATIONS ALLOWED FOR CLOSURE =       50\n" + std::string(52, ' ') +
                "PRECONDITIONING TYPE SELECTED =    3\n" + std::string(59, ' ') +
                "ACCELERATION PARAMETER =     1.0000    \n" + b39 +
                "CONCENTRATION CHANGE CRITERION FOR CLOSURE =    0.10000E-05\n" + b39 +
                "GCG CONCENTRATION CHANGE PRINTOUT INTERVAL =      999\n");
}

TEST_F(Gcg5Input, ReservesTheArraysInOrder) {
  struct Case {
    const char* record;
    int nc, nr, nl;
    // A flag of 1 comes back as 0 on the one-dimensional grid; -1 is kept but sizes the matrix
    // with 7 points, as 0 does.
    int cross_after;
    // X holds the matrix, the factor, seven work vectors, one change per allowed inner iteration
    // and the right-hand side. For "2 10 2 0" on 24 nodes that is 168 + 0 + 168 + 2 * 10 + 24 =
    // 380, and IX takes three entries per change, 60.
    long x_used, ix_used;
    const char* tensor_line;
  };
  const Case cases[] = {
      {"1 50 3 1", 10, 10, 1, 1, 2 * 19 * 100 + 7 * 100 + 50 + 100, 150,
       "FULL DISPERSION TENSOR INCLUDED IN IMPLICIT SOLUTION"},
      // A column of 40 layers is one-dimensional: the echo keeps the input, the stencil has 7.
      {"1 50 3 1", 1, 1, 40, 0, 2 * 7 * 40 + 7 * 40 + 50 + 40, 150,
       "FULL DISPERSION TENSOR INCLUDED IN IMPLICIT SOLUTION"},
      {"2 10 1 1", 10, 10, 1, 1, 19 * 100 + 7 * 100 + 20 + 100, 60,
       "FULL DISPERSION TENSOR INCLUDED IN IMPLICIT SOLUTION"},
      {"2 10 2 0", 4, 3, 2, 0, 7 * 24 + 7 * 24 + 20 + 24, 60,
       "DISPERSION CROSS TERMS LUMPED INTO RIGHT-HAND-SIDE"},
      {"1 5 3 -1", 4, 3, 2, -1, 2 * 7 * 24 + 7 * 24 + 5 + 24, 15,
       "DISPERSION CROSS TERMS LUMPED INTO RIGHT-HAND-SIDE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.record);
    input(std::string(k.record) + "\n");
    const Result r = allocate(k.nc, k.nr, k.nl, 77, 6);
    EXPECT_EQ(r.cross, k.cross_after);
    EXPECT_EQ(r.next_x, 77 + k.x_used);
    EXPECT_EQ(r.next_ix, 6 + k.ix_used);
    const quorax::Gcg5Lengths n =
        quorax::gcg5_lengths(k.nc, k.nr, k.nl, r.outer, r.inner, r.type, r.cross);
    EXPECT_EQ(r.starts.IMPLICIT_MATRIX, 77);
    // Each X array starts where the one before it ends. Without MIC the factor has length 0, so
    // WORK_VECTORS starts at the same place as MIC_FACTOR.
    EXPECT_EQ(r.starts.MIC_FACTOR, 77 + n.IMPLICIT_MATRIX);
    EXPECT_EQ(n.MIC_FACTOR, r.type == 3 ? n.IMPLICIT_MATRIX : 0);
    EXPECT_EQ(r.starts.WORK_VECTORS, r.starts.MIC_FACTOR + n.MIC_FACTOR);
    EXPECT_EQ(r.starts.MAX_CHANGES, r.starts.WORK_VECTORS + n.WORK_VECTORS);
    EXPECT_EQ(r.starts.IMPLICIT_RHS, r.starts.MAX_CHANGES + n.MAX_CHANGES);
    EXPECT_EQ(r.starts.IMPLICIT_RHS + n.IMPLICIT_RHS, r.next_x);
    EXPECT_EQ(r.starts.MAX_CHANGE_LOCATIONS, 6);
    const std::string text = listing_text();
    EXPECT_NE(text.find(std::string(" ") + k.tensor_line + "\n"), std::string::npos);
  }
}

TEST_F(Gcg5Input, InvalidSettingsStopTheRun) {
  struct Case {
    const char* record;
    const char* screen;
    const char* listing;
    int nc = 5, nr = 5, nl = 1;
  };
  // In the last case the 19-point matrix alone takes 1.9e9 elements, still below 2147483647; the
  // MIC factor of the same size brings the sum to 3.8e9 and past the limit.
  const Case cases[] = {
      {"0 50 1 0", "\n ERROR: OUTER ITERATION NUMBER MUST BE > 0.\n", ""},
      {"1 0 1 0", "\n ERROR: INNER ITERATION NUMBER MUST BE > 0.\n", ""},
      {"1 50 4 0", " ERROR: INVALID PRECONDITIONING TYPE.\n",
       " ERROR: INVALID PRECONDITIONING TYPE.\n"},
      {"1 50 0 0", " ERROR: INVALID PRECONDITIONING TYPE.\n",
       " ERROR: INVALID PRECONDITIONING TYPE.\n"},
      // Indices of the work arrays are 4-byte integers: 1e8 cells with 19 points exceed them.
      {"1 50 3 1", "\n ERROR: GCG PACKAGE ARRAYS EXCEED THE RANGE OF THE WORK ARRAYS.\n", "", 1000,
       1000, 100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.record);
    screen_.str("");
    input(std::string(k.record) + "\n");
    bool stopped = false;
    try {
      allocate(k.nc, k.nr, k.nl);
    } catch (const korva::RunStop& stop) {
      // The flag tells a refusal from a call that returns normally, which would otherwise skip the
      // status check unnoticed.
      stopped = true;
      EXPECT_EQ(stop.status, 1);
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(screen_.str(), k.screen);
    const std::string text = listing_text();
    if (*k.listing) {
      EXPECT_NE(text.find(k.listing), std::string::npos) << text;
    }
    // Nothing is reserved by a refused input.
    EXPECT_EQ(text.find("ELEMENTS OF THE"), std::string::npos);
  }
}

// Each names the file, the line, the record and the text; a NaN closure is refused
// instead of ending as a solver failure.
TEST_F(Gcg5Input, UnusableRecordsAreInputErrors) {
  struct Case {
    const char* text;
    bool second_record;
    const char* error;
  };
  const Case cases[] = {
      {"1 50\n", false,
       "line 2 (record 1: MXITER ITER1 ISOLVE NCRS, free format): end of file: record missing"},
      {"1 x 3 1\n", false,
       "line 1 (record 1: MXITER ITER1 ISOLVE NCRS, free format): cannot read \"1 x 3 1\" as "
       "numbers"},
      {"1 50 1 0\n0.5\n", true,
       "line 3 (record 2: ACCL CCLOSE IPRGCG, free format): end of file: record missing"},
      {"1 50 1 0\n1.0 abc 1\n", true, "line 2 (record 2: ACCL CCLOSE IPRGCG, free format)"},
      {"1 50 1 0\n1.0 nan 1\n", true, "CCLOSE is nan; it must be a finite number"},
      {"1 50 1 0\ninf 1e-5 1\n", true, "ACCL is inf"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    input(k.text);
    try {
      const Result r = allocate(5, 5, 1);
      // Reaching this line means that the first record was accepted, which is right only for cases
      // whose fault lies in the second.
      ASSERT_TRUE(k.second_record);
      double relax = 0, closure = 0;
      int interval = 0;
      quorax::GCG5_READ_PARAMETERS(units_, 9, *listing_, r.outer, r.inner, r.type, relax, closure,
                                   interval);
      ADD_FAILURE() << "no error";
    } catch (const quorax::InputError& e) {
      EXPECT_NE(e.text.find("run.gcg " + std::string(k.error).substr(0, 0)), std::string::npos);
      EXPECT_NE(e.text.find(k.error), std::string::npos) << e.text;
    }
  }
}

}  // namespace
