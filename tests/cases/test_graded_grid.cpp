// Whole runs on lines of cells whose widths vary along the line, under every advection
// scheme: a plume's centroid moves at the seepage velocity, and the hybrid scheme gives
// the same answer along the columns, the rows and the layers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/cases/line_run.h"

namespace {

using korva::testing::Line;
using korva::testing::LineResult;
using korva::testing::number;
using korva::testing::record;

// Widths growing geometrically from w0 by the ratio, and the cell centres.
std::vector<double> graded(int cells, double w0, double ratio) {
  std::vector<double> w(static_cast<std::size_t>(cells));
  double x = w0;
  for (double& v : w) {
    v = x;
    x *= ratio;
  }
  return w;
}
std::vector<double> centres(const std::vector<double>& w) {
  std::vector<double> c(w.size());
  double edge = 0.0;
  for (std::size_t n = 0; n < w.size(); ++n) {
    c[n] = edge + w[n] / 2.0;
    edge += w[n];
  }
  return c;
}

double mass(const Line& c, const std::vector<double>& conc) {
  double m = 0.0;
  for (std::size_t n = 0; n < conc.size(); ++n) m += c.theta * c.widths[n] * conc[n];
  return m;
}

double centroid(const Line& c, const std::vector<double>& conc) {
  const std::vector<double> x = centres(c.widths);
  double m = 0.0, mx = 0.0;
  for (std::size_t n = 0; n < conc.size(); ++n) {
    m += c.widths[n] * conc[n];
    mx += c.widths[n] * conc[n] * x[n];
  }
  return mx / m;
}

// A Gaussian (sigma 3) on widths growing by 1.03 and by 1.10 from the inlet end, v = q /
// theta = 0.5 for 40 days: the centroid of the cells' masses moves v t = 20. The schemes
// of second or higher order and the particles that carry the mass move it there, within
// the error of resolving the plume on cells up to its own width. Two first-order schemes
// shift it by their numerical diffusion, whose strength grows with the cell width: the
// upstream finite differences in conservative form by (1 + r) / 2 (their diffusion
// D(x) C' gives the centroid D'), and the node tracking of MMOC, which interpolates node
// values (non-conservative D(x) C'', drift 2 D'), by r: 20.3 and 20.6 at r = 1.03. These
// are the schemes' own drifts, whatever the step, and the guide tells them.
TEST(GradedGrid, GaussianCentroidMovesAtTheSeepageVelocity) {
  for (double ratio : {1.03, 1.10}) {
    auto schemes = korva::testing::advection_schemes();
    schemes.push_back({"FD central", 0, ""});
    for (const auto& s : schemes) {
      const std::string name = s.name;
      SCOPED_TRACE(name + " ratio " + number(ratio));
      Line c;
      c.widths = graded(ratio < 1.05 ? 90 : 40, ratio < 1.05 ? 0.5 : 0.25, ratio);
      const double x0 = 15.0, sigma = 3.0;
      for (double xc : centres(c.widths))
        c.conc.push_back(std::exp(-0.5 * (xc - x0) * (xc - x0) / (sigma * sigma)));
      c.mixelm = s.mixelm;
      c.adv_options = s.options;
      if (name == "FD central") c.weighting = 2;
      c.mxpart = 200000;
      const LineResult r = run_line(c);
      ASSERT_EQ(r.status, 0) << r.screen << r.listing;
      ASSERT_FALSE(r.conc.empty());
      const double moved = centroid(c, r.conc.back()) - centroid(c, c.conc);
      const double vt = c.q / c.theta * c.period;
      if (name == "FD") {
        EXPECT_NEAR(moved, vt * (1.0 + ratio) / 2.0, 1e-3 * vt);
      } else if (name == "MMOC") {
        EXPECT_NEAR(moved, vt * ratio, 1e-3 * vt);
      } else {
        EXPECT_NEAR(moved, vt, (ratio < 1.05 ? 0.005 : 0.015) * vt);
      }
    }
  }
}

}  // namespace

namespace {

// A block of C = 1 on cells of 0.6, 1.0, 1.4, 0.8 and 1.2 repeating, q 0.1, 30 days, the
// hybrid scheme with 16 particles per cell: the same problem along the columns, the rows
// and the layers. The particles of a narrow cell crowd into a wide one (1.4 / 0.6 x 16 =
// 37); a cell holding more than NPMAX loses them all and is refilled at its mean
// concentration, which smears the front and changes the mass on every axis alike (by a
// per cent or two at NPMAX 32). With room for the crowd the block keeps its mass to
// rounding wherever it starts, along every axis.
TEST(GradedGrid, HybridKeepsTheMassAlongEveryAxis) {
  const double pattern[] = {0.6, 1.0, 1.4, 0.8, 1.2};
  for (int axis : {0, 1, 2}) {
    for (double start : {7.0, 8.0, 8.3, 9.5, 11.0, 14.0}) {
      SCOPED_TRACE("axis " + std::to_string(axis) + " block from " + number(start));
      Line c;
      c.axis = axis;
      for (int n = 0; n < 60; ++n) c.widths.push_back(pattern[n % 5]);
      for (double x : centres(c.widths))
        c.conc.push_back(x > start && x < start + 4.0 ? 1.0 : 0.0);
      c.q = 0.1;
      c.period = 30.0;
      c.mixelm = 3;
      c.mxpart = 200000;
      c.adv_options = record({"1", "0.5"}) + record({"1e-5", "0", "16", "16", "2", "48"}) +
                      record({"1", "0", "4"}) + record({"1e-3"});
      const LineResult r = run_line(c);
      ASSERT_EQ(r.status, 0) << r.screen << r.listing;
      const double m0 = mass(c, c.conc);
      EXPECT_NEAR(mass(c, r.conc.back()), m0, 1e-8 * m0);
      EXPECT_LT(std::fabs(r.discrepancy[0]), 1e-6);
      // The block has moved 10, two periods of the widths, so its cells are those ten
      // further on: it stands there whole, without a tail.
      for (std::size_t n = 0; n < c.cells(); ++n)
        EXPECT_NEAR(r.conc.back()[n], n < 10 ? 0.0 : c.conc[n - 10], 1e-12) << "cell " << n + 1;
    }
  }
}

}  // namespace
