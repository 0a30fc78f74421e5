// Residual statistics of the observation files, the incomplete beta function and the
// log-gamma function against closed forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "transport/packages/tob5/tob5.h"

namespace {

namespace fs = std::filesystem;

// Checks the incomplete beta function, its continued fraction and the log-gamma function against
// closed forms, then the residual statistics printed from them. The statistics tests pass observed
// and computed values to run(), which builds the work array, calls the package and returns the
// lines of the output file. These lines are compared by count, label and number. The file keeps
// growing within a test, so a test with several sets calls TearDown() and SetUp() between them.
TEST(Tob5Beta, IncompleteBetaMatchesClosedForms) {
  std::ostringstream screen;
  const struct {
    double a, b, x, expected;
  } cases[] = {
      {1.0, 1.0, 0.3, 0.3},                                                 // I_x(1,1) = x
      {3.0, 1.0, 0.7, std::pow(0.7, 3.0)},                                  // I_x(a,1) = x^a
      {1.0, 2.5, 0.2, 1.0 - std::pow(0.8, 2.5)},                            // I_x(1,b) = 1-(1-x)^b
      {1.0, 2.5, 0.9, 1.0 - std::pow(0.1, 2.5)},                            // the other branch
      {0.5, 0.5, 0.1, 2.0 / std::numbers::pi * std::asin(std::sqrt(0.1))},  // arcsine law
      {0.5, 0.5, 0.85, 2.0 / std::numbers::pi * std::asin(std::sqrt(0.85))},
      {1.0, 0.5, 0.6, 1.0 - std::sqrt(0.4)},  // two degrees of freedom
      {2.0, 3.0, 0.4, 0.5248},                // 1 - sum_{j<2} C(4,j) 0.4^j 0.6^(4-j)
  };
  for (const auto& c : cases) {
    const std::optional<double> v = quorax::BETAI(c.a, c.b, c.x, screen);
    ASSERT_TRUE(v.has_value());
    // The continued fraction stops at a relative change of 3e-7.
    EXPECT_NEAR(*v, c.expected, 1e-6) << c.a << " " << c.b << " " << c.x;
  }
  // At both ends of the range the result is compared exactly, without the tolerance used above.
  EXPECT_EQ(quorax::BETAI(2.0, 0.5, 0.0, screen), 0.0);
  EXPECT_EQ(quorax::BETAI(2.0, 0.5, 1.0, screen), 1.0);
}

TEST(Tob5Beta, OutOfRangeArgumentStopsAndNonConvergenceIsReported) {
  for (double x : {-0.1, 1.1}) {
    // A new stream for each argument, so that the comparison sees exactly one message.
    std::ostringstream screen;
    EXPECT_THROW(quorax::BETAI(1.0, 1.0, x, screen), korva::RunStop);
    EXPECT_EQ(screen.str(), " Bad argument x in subroutine BETAI used by TOB Package\n");
  }
  // Parameters this large need far more than 100 rounds.
  EXPECT_FALSE(quorax::BETACF(1e6, 1e6, 0.5).has_value());
  std::ostringstream screen;
  // The missing result of the continued fraction is passed on to the caller as an empty value, not
  // thrown.
  EXPECT_FALSE(quorax::BETAI(1e6, 1e6, 0.5, screen).has_value());
}

TEST(Tob5Beta, LogGammaOfFactorialsAndOneHalf) {
  double factorial = 1.0;
  for (int n = 1; n <= 15; ++n) {
    // Gamma(n) is (n - 1)!, and that is what factorial holds here, because it is multiplied by n
    // only after the check. For n = 4 it is 6.
    EXPECT_NEAR(quorax::TOB5_LOG_GAMMA(n), std::log(factorial), 1e-9) << n;
    factorial *= n;
  }
  EXPECT_NEAR(quorax::TOB5_LOG_GAMMA(0.5), 0.5 * std::log(std::numbers::pi), 1e-9);
  // Follows from Gamma(x + 1) = x Gamma(x) with Gamma(0.5) = sqrt(pi).
  EXPECT_NEAR(quorax::TOB5_LOG_GAMMA(1.5), std::log(0.5 * std::sqrt(std::numbers::pi)), 1e-9);
}

class Tob5Statistics : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("tob5_stats_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    // The unit belongs to units_; out_ only points to it and is set anew by each SetUp().
    out_ = &units_.open(41, path_.string(), korva::FileForm::Formatted, korva::FileStatus::Unknown,
                        korva::FileAction::ReadWrite);
  }
  void TearDown() override {
    units_.close_all();
    fs::remove(path_);
  }
  // Observed x, computed y, residual y - x; returns the lines written.
  std::vector<std::string> run(const std::vector<double>& x, const std::vector<double>& y,
                               int option = 1, int active = -1) {
    const int n = static_cast<int>(x.size());
    // The work array holds all x, then all y, then all residuals. For two points x is at 0 and 1,
    // y at 2 and 3, the residuals at 4 and 5.
    std::vector<double> work(x);
    work.insert(work.end(), y.begin(), y.end());
    double r2 = 0.0, ra = 0.0;
    for (int i = 0; i < n; ++i) {
      const double r = y[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(i)];
      work.push_back(r);
      r2 += r * r;
      ra += std::fabs(r);
    }
    // A negative active count stands for "all of them", so that most tests need not pass it.
    quorax::TOB5_STATISTICS(*out_, screen_, option, n, active < 0 ? n : active, work, n, r2, ra,
                            "[none]");
    out_->flush();
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Label and equals sign take 42 characters; the number follows.
  static double value(const std::string& line) { return std::stod(line.substr(42)); }

  fs::path path_;
  korva::UnitTable units_;
  korva::Unit* out_ = nullptr;
  std::ostringstream screen_;
};

TEST_F(Tob5Statistics, HandComputedSetWithTwoDegreesOfFreedom) {
  const std::vector<std::string> l = run({1, 2, 3, 4}, {1.2, 1.8, 3.5, 3.9});
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "    NUMBER OF ACTIVE OBSERVATION POINTS =     4");
  // Residuals 0.2, -0.2, 0.5, -0.1.
  EXPECT_NEAR(value(l[2]), 0.1, 1e-7);
  // The squares add up to 0.34; less 4 x 0.1 x 0.1 this leaves 0.30, divided by n - 1 = 3. RMS
  // below divides the plain 0.34 by n = 4.
  EXPECT_NEAR(value(l[3]), std::sqrt(0.30 / 3.0), 1e-7);
  EXPECT_NEAR(value(l[4]), 0.25, 1e-7);
  EXPECT_NEAR(value(l[5]), std::sqrt(0.085), 1e-7);
  // sxx = 5, syy = 5.1, sxy = 4.9.
  const double R = 4.9 / std::sqrt(5.0 * 5.1);
  EXPECT_NEAR(value(l[6]), R, 1e-7);
  // Student's t with 2 degrees of freedom: P = 1 - |t| / sqrt(2 + t^2).
  const double t = R * std::sqrt(2.0 / ((1.0 - R) * (1.0 + R)));
  EXPECT_NEAR(value(l[7]), 1.0 - t / std::sqrt(2.0 + t * t), 1e-6);
  EXPECT_EQ(l[7].substr(0, 42), "          PROBABILITY OF UN-CORRELATION = ");
}

TEST_F(Tob5Statistics, LinesDependOnTheCountAndTheOption) {
  // A single residual prints nothing at all, not even the count.
  EXPECT_EQ(run({1}, {2}), std::vector<std::string>{});
  TearDown();
  SetUp();
  const std::vector<std::string> two = run({1, 2}, {2, 2});
  // Two points leave no degree of freedom for the probability, so the lines for correlation and
  // probability are absent.
  ASSERT_EQ(two.size(), 6u);
  EXPECT_EQ(two[5].substr(0, 42), "      ROOT MEAN SQUARED RESIDUALS (RMS) = ");
  TearDown();
  SetUp();
  // Without an active observation the given message is printed, here even with option 0 and below
  // with option 1.
  EXPECT_EQ(run({1, 2, 3}, {1, 2, 3}, 0, 0), std::vector<std::string>{" [none]"});
  TearDown();
  SetUp();
  EXPECT_EQ(run({}, {}, 1, 0), std::vector<std::string>{" [none]"});
}

TEST_F(Tob5Statistics, PerfectAndNoCorrelation) {
  const std::vector<std::string> perfect = run({1, 2, 3}, {2, 4, 6});
  ASSERT_EQ(perfect.size(), 8u);
  EXPECT_EQ(value(perfect[6]), 1.0);
  EXPECT_EQ(value(perfect[7]), 0.0);
  TearDown();
  SetUp();
  // Constant observed values have no spread, so the correlation would be 0 / 0; it is reported as
  // 0 with probability 1.
  const std::vector<std::string> flat = run({5, 5, 5, 5}, {1, 2, 3, 4});
  ASSERT_EQ(flat.size(), 8u);
  EXPECT_EQ(value(flat[6]), 0.0);
  EXPECT_EQ(value(flat[7]), 1.0);
}

TEST_F(Tob5Statistics, UnconvergedProbabilityIsPrintedAsUnavailable) {
  // An infinite computed value leaves no usable correlation; the run goes on.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::string> l;
  ASSERT_NO_THROW(l = run({1, 2, 3}, {1, 2, inf}));
  // The full set of lines is still written; only the probability is replaced by a word.
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[7], "          PROBABILITY OF UN-CORRELATION =     UNAVAILABLE");
  EXPECT_EQ(screen_.str(), "");
}

}  // namespace
