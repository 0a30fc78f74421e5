// TOB5 step header, residual statistics and the probability of un-correlation.
#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>

#include "platform/fortran_format.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/tob5/tob5.h"

namespace quorax {

namespace {

// One blank column before a label.
std::string col1(std::string_view s) {
  return " " + std::string(s);
}

}  // namespace

using korva::fmt_g;
using korva::fmt_i;

void TOB5_STEP_HEADER(korva::Unit& out, const Tob5Step& step) {
  const std::string stars(30, '*');
  out.write_record("");
  out.write_record("");
  out.write_record(" " + stars);
  // The labels are padded to 19 characters up to the colon, so the colons line up. Keep that width
  // when changing a label.
  out.write_record(col1("     STRESS PERIOD:    ") + fmt_i(step.PERIOD, 5));
  out.write_record(col1("         TIME STEP:    ") + fmt_i(step.FLOW_STEP, 5));
  out.write_record(col1("    TRANSPORT STEP:    ") + fmt_i(step.TRANSPORT_STEP, 5));
  out.write_record(col1("TOTAL ELAPSED TIME: ") + fmt_g(step.TRANSPORT_TIME, 12, 4));
  out.write_record(" " + stars);
  out.write_record("");
}

// Expects work to hold three columns of N values: the two compared series, then their residuals.
// The first n rows of each are used, so n must not exceed N. The caller supplies sum_r2 and
// sum_abs_r, which must cover the same n points.
void TOB5_STATISTICS(korva::Unit& out, std::ostream& screen, int residual_option, int n,
                     int active_count, std::span<const double> work, int N, double sum_r2,
                     double sum_abs_r, std::string_view none_active) {
  // Two points are the minimum, because the variance divides by n - 1.
  if (residual_option > 0 && n >= 2) {
    const std::size_t cols = static_cast<std::size_t>(std::max(N, 0));
    // With N = 50 the columns start at 0, 50 and 100, however small n is.
    const auto x = work.subspan(0, cols);
    const auto y = work.subspan(cols, cols);
    const auto r = work.subspan(2 * cols, cols);
    const std::size_t m = static_cast<std::size_t>(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) sum += r[i];
    const double mean = sum / n;
    // Two passes; the second sum corrects the rounding of the mean.
    double sd2 = 0.0, sd = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const double d = r[i] - mean;
      sd2 += d * d;
      sd += d;
    }
    // Rounding can leave the variance a hair below zero for equal residuals.
    const double sdev = std::sqrt(std::max(0.0, (sd2 - sd * sd / n) / (n - 1)));
    const double mean_abs = sum_abs_r / n;
    const double rms = std::sqrt(sum_r2 / n);

    out.write_record("");
    out.write_record(col1("   NUMBER OF ACTIVE OBSERVATION POINTS = ") + fmt_i(n, 5));
    out.write_record(col1("                 MEAN OF RESIDUALS (M) = ") + fmt_g(mean, 15, 7));
    out.write_record(col1("STANDARD DEVIATION OF RESIDUALS (SDEV) = ") + fmt_g(sdev, 15, 7));
    out.write_record(col1("       MEAN OF ABSOLUTE RESIDUALS (MA) = ") + fmt_g(mean_abs, 15, 7));
    out.write_record(col1("     ROOT MEAN SQUARED RESIDUALS (RMS) = ") + fmt_g(rms, 15, 7));

    // The test has n - 2 degrees of freedom, so two points would leave none.
    if (n >= 3) {
      double xbar = 0.0, ybar = 0.0;
      for (std::size_t i = 0; i < m; ++i) {
        xbar += x[i];
        ybar += y[i];
      }
      xbar /= n;
      ybar /= n;
      double sxx = 0.0, syy = 0.0, sxy = 0.0;
      for (std::size_t i = 0; i < m; ++i) {
        const double dx = x[i] - xbar, dy = y[i] - ybar;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
      }
      // Rounding can push |R| past 1, which would make t imaginary.
      const double R = std::clamp(sxy / (std::sqrt(sxx * syy) + 1e-20), -1.0, 1.0);
      const double df = n - 2;
      double arg = 0.0;           // |R| = 1: t is infinite
      if (std::fabs(R) != 1.0) {  // NaN goes on to an unavailable probability
        // For n = 10 and R = 0.6, df is 8, t squared is 4.5 and arg is 8 / 12.5 = 0.64, which
        // equals 1 - R * R.
        const double t = R * std::sqrt(df / ((1.0 - R) * (1.0 + R)));
        arg = df / (df + t * t + 1e-20);
      }
      // The argument order of std::min matters. With arg first a NaN is kept, fails to converge in
      // BETACF and prints as unavailable; with 1.0 first it would become a probability of 1.
      const std::optional<double> p = BETAI(0.5 * df, 0.5, std::min(arg, 1.0), screen);
      out.write_record(col1("               CORRELATION COEFFICIENT = ") + fmt_g(R, 15, 7));
      // The replacement text is 15 characters wide, like the number it stands in for.
      out.write_record(col1("         PROBABILITY OF UN-CORRELATION = ") +
                       (p ? fmt_g(*p, 15, 7) : std::string("    UNAVAILABLE")));
    }
  }
  // Outside the block above, so the notice appears even when residual statistics are off.
  if (active_count == 0) out.write_record(" " + std::string(none_active));
}

// Lanczos approximation of the logarithm of the gamma function, for x > 0. Working in logarithms
// keeps large arguments from overflowing.
double TOB5_LOG_GAMMA(double x) {
  static constexpr double kCoef[6] = {76.18009172947146,     -86.50532032941677,
                                      24.01409824083091,     -1.231739572450155,
                                      0.1208650973866179e-2, -0.5395239384953e-5};
  double tmp = x + 5.5;
  tmp = (x + 0.5) * std::log(tmp) - tmp;
  double ser = 1.000000000190015;
  for (int j = 0; j < 6; ++j) ser += kCoef[j] / (x + j + 1);
  return tmp + std::log(2.5066282746310005 * ser / x);
}

// Evaluates the continued fraction of the incomplete beta function by the modified Lentz method.
// The result is empty if 100 rounds do not converge.
std::optional<double> BETACF(double a, double b, double x) {
  constexpr int kMaxRounds = 100;
  constexpr double kEps = 3e-7;
  constexpr double kFpMin = 1e-30;
  // Keeps the denominators away from zero. NaN fails the comparison and passes through unchanged.
  const auto floor_min = [](double v) { return std::fabs(v) < kFpMin ? kFpMin : v; };
  const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 / floor_min(1.0 - qab * x / qap);
  double h = d;
  for (int m = 1; m <= kMaxRounds; ++m) {
    const int m2 = 2 * m;
    // Each round applies two terms of the fraction, the even one here and the odd one below.
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 / floor_min(1.0 + aa * d);
    c = floor_min(1.0 + aa / c);
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 / floor_min(1.0 + aa * d);
    c = floor_min(1.0 + aa / c);
    const double del = d * c;
    h *= del;
    // Only the odd term's factor is tested. A NaN never satisfies this, so it uses up the rounds
    // and ends as an empty result.
    if (std::fabs(del - 1.0) < kEps) return h;
  }
  return std::nullopt;
}

// Regularized incomplete beta function. A NaN x gets past the range test and comes back empty
// through BETACF.
std::optional<double> BETAI(double a, double b, double x, std::ostream& screen) {
  if (x < 0.0 || x > 1.0)
    UTL_STOP(screen, "Bad argument x in subroutine BETAI used by TOB Package");
  // At the ends the prefactor is 0 and the value is exact.
  if (x == 0.0) return 0.0;
  if (x == 1.0) return 1.0;
  // The factor is built as a sum of logarithms, which is why x = 0 and x = 1 had to return
  // earlier: log(0) is infinite.
  const double bt = std::exp(TOB5_LOG_GAMMA(a + b) - TOB5_LOG_GAMMA(a) - TOB5_LOG_GAMMA(b) +
                             a * std::log(x) + b * std::log(1.0 - x));
  // The fraction converges quickly only below this limit. For a = 4 and b = 0.5 it is 5 / 6.5,
  // about 0.77, so x = 0.64 is evaluated directly and x = 0.9 by the symmetry below.
  if (x < (a + 1.0) / (a + b + 2.0)) {
    const std::optional<double> cf = BETACF(a, b, x);
    if (!cf) return std::nullopt;
    return bt * *cf / a;
  }
  // Uses I_x(a, b) = 1 - I_(1-x)(b, a). Swapping a with b and x with 1 - x leaves bt unchanged, so
  // it is reused.
  const std::optional<double> cf = BETACF(b, a, 1.0 - x);
  if (!cf) return std::nullopt;
  return 1.0 - bt * *cf / b;
}

}  // namespace quorax
