// The dispersion package's stages on a transport run: the coefficients come from the run's
// flow field and geometry, and the stable step goes back to the driver's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/dsp5/dsp5_stages.h"

namespace {

using korva::testing::TempDir;
using korva::testing::write_file;

std::string f10(const std::string& v) {
  return std::string(v.size() < 10 ? 10 - v.size() : 0, ' ') + v;
}
std::string constant(const std::string& v) {
  return f10("0") + f10(v) + "\n";
}

// A 2 x 2 layer of unit cells (porosity 0.3) in a uniform flow along the rows, qx = 0.1:
// aL = 1, aTH = 0.1 aL, Dm = 0.01.
TEST(Dsp5Stages, CoefficientsFollowTheRunsFlowAndSetTheStepLimit) {
  TempDir dir;
  write_file(dir.file("r.dsp"),
             constant("1.0") + constant("0.1") + constant("0.01") + constant("0.01"));
  std::istringstream keyboard;
  std::ostringstream screen;
  quorax::TransportRun run(keyboard, screen);
  run.units.open(quorax::kListingUnit, dir.file("r.lst"), korva::FileForm::Formatted,
                 korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  run.units.open(quorax::kDspUnit, dir.file("r.dsp"), korva::FileForm::Formatted,
                 korva::FileStatus::Old, korva::FileAction::Read);
  run.PACKAGE_UNITS[quorax::kSlotDSP] = quorax::kDspUnit;
  quorax::Dimensions& d = run.dims;
  d.N_COLUMNS = d.N_ROWS = 2;
  d.N_LAYERS = d.N_COMPONENTS = d.N_MOBILE = 1;
  d.NODES = 4;
  quorax::PackageStages stages;
  quorax::register_dsp5(stages);

  quorax::BTN5_ALLOCATE(run);
  const std::int32_t before = run.work.NEXT_X;
  stages.DSP5_ALLOCATE(run);
  EXPECT_EQ(run.work.NEXT_X - before, 7 * 4 + 4 * 4 + 2);
  run.allocate_work_arrays();
  const quorax::BtnArrays& b = run.btn;
  for (auto a : {b.DELR, b.DELC, b.SAT_THICKNESS}) {
    const auto v = run.x(a);
    std::fill(v.begin(), v.end(), 1.0);
  }
  std::fill_n(run.x(b.POROSITY).begin(), 4, 0.3);
  std::fill_n(run.x(b.FLUX_X).begin(), 4, 0.1);
  std::fill_n(run.ix(b.CELL_BOUNDARY).begin(), 4, 1);
  stages.DSP5_READ_PREPARE(run);
  run.state.FLOW_STEP = run.state.PERIOD = 1;
  stages.DSP5_COEFFICIENTS(run);

  // Unit faces and distances: the conductances equal the apparent coefficients.
  const double dxx = 1.0 * 0.1 + 0.3 * 0.01;  // aL |vx| + theta Dm
  const double dyy = 0.1 * 0.1 + 0.3 * 0.01;  // aTH |vx| + theta Dm
  const quorax::Dsp5Tensor D = quorax::dsp5_tensor(run);
  for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(D.Dxx[static_cast<std::size_t>(2 * i)], dxx);
  for (int j = 0; j < 2; ++j) EXPECT_DOUBLE_EQ(D.Dyy[static_cast<std::size_t>(j)], dyy);
  for (double v : D.Dxy) EXPECT_EQ(v, 0.0);
  for (double v : D.Dyx) EXPECT_EQ(v, 0.0);
  // The first cell has both of its upper faces inside the grid.
  EXPECT_DOUBLE_EQ(run.state.DISPERSION_STEP_LIMIT, 0.5 * 0.3 / (dxx + dyy));
}

}  // namespace
