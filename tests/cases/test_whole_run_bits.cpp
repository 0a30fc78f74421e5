// Whole runs of a three-dimensional plume whose every double of concentration and budget,
// after every transport step, must stay the same to the last bit: the kernels may get
// faster, never different. The fingerprints were taken from the kernels as first written
// (cell-by-cell TVD gradients, checked matrix products, separate copy and scale passes).
// A deliberate change of the numbers must come with new fingerprints and a reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

using korva::testing::listed_array;
using korva::testing::record;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

constexpr int kNc = 13, kNr = 9, kNl = 4;
constexpr double kQx = 0.1, kQy = 0.04;
constexpr double kDz[kNl] = {1.0, 0.5, 1.25, 2.0};

double delr(int j) {
  return 1.0 + 0.25 * (j % 3);  // 1-based column
}
double delc(int i) {
  return i % 2 == 0 ? 1.5 : 1.0;
}

std::string real(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// Is cell (k, i, j), 1-based, the inactive block in the middle of the bottom layers?
bool inactive(int k, int i, int j) {
  return k >= 3 && i >= 4 && i <= 5 && j >= 7 && j <= 8;
}

// Flow along the rows and down the columns: the first column and the first row hold
// fixed concentrations (1 in a patch of the first column, 0 elsewhere), water enters
// through them and leaves through constant heads in the last column and row.
std::string btn_text() {
  korva::testing::BtnHead head;
  head.layers = kNl;
  head.rows = kNr;
  head.columns = kNc;
  std::string t = korva::testing::btn_head_text(head) + " 0 0 0 0\n";
  std::vector<double> dr, dc;
  for (int j = 1; j <= kNc; ++j) dr.push_back(delr(j));
  for (int i = 1; i <= kNr; ++i) dc.push_back(delc(i));
  t += listed_array(dr) + listed_array(dc) + record({"0", "10.0"});
  for (double dz : kDz) t += record({"0", real(dz)});
  for (int k = 1; k <= kNl; ++k) t += record({"0", real(0.25 + 0.05 * k)});
  std::vector<std::vector<int>> ib(kNl);
  std::vector<std::vector<double>> c0(kNl);
  for (int k = 1; k <= kNl; ++k)
    for (int i = 1; i <= kNr; ++i)
      for (int j = 1; j <= kNc; ++j) {
        const bool fixed = j == 1 || i == 1;
        ib[k - 1].push_back(inactive(k, i, j) ? 0 : fixed ? -1 : 1);
        c0[k - 1].push_back(j == 1 && i >= 3 && i <= 6 && k >= 2 && k <= 3 ? 1.0 : 0.0);
      }
  for (const auto& layer : ib) t += listed_array(layer);
  for (const auto& layer : c0) t += listed_array(layer);
  t += record({"-999.", "0"});
  t += record({"0", "0", "0", "0", "F"});
  t += record({"0"});
  t += record({"0", "1"});
  t += record({"F", "1"});
  t += record({"8.0", "1", "1.0"});
  t += record({"0.5", "1000", "1.0", "0.0"});
  return t;
}

linkgen::LinkFile link_file() {
  linkgen::Description d;
  d.columns = kNc;
  d.rows = kNr;
  d.layers = kNl;
  for (int j = 1; j <= kNc; ++j) d.delr.push_back(delr(j));
  for (int i = 1; i <= kNr; ++i) d.delc.push_back(delc(i));
  d.dz.assign(kDz, kDz + kNl);
  linkgen::StepSpec s;
  s.discharge = {kQx, kQy, 0.0};
  for (int k = 1; k <= kNl; ++k)
    for (int i = 1; i <= kNr; ++i)
      for (int j = 1; j <= kNc; ++j) {
        if (inactive(k, i, j)) {
          s.dry.push_back({k, i, j});
          continue;
        }
        double q = 0.0;
        if (j == 1) q += kQx * delc(i) * kDz[k - 1];
        if (i == 1) q += kQy * delr(j) * kDz[k - 1];
        if (j == kNc) q -= kQx * delc(i) * kDz[k - 1];
        if (i == kNr) q -= kQy * delr(j) * kDz[k - 1];
        if (q != 0.0) s.list(linkgen::Term::CNH).push_back({k, i, j, q});
        if (j == kNc) s.raw.push_back({linkgen::Term::QXX, k, i, j, 0.0});
        if (i == kNr) s.raw.push_back({linkgen::Term::QYY, k, i, j, 0.0});
      }
  d.steps.push_back(s);
  return linkgen::build(d);
}

struct Scheme {
  const char* name;
  const char* adv;  // MIXELM, PERCEL, MXPART, weighting
  const char* gcg;
  std::uint64_t fingerprint;
};

void PrintTo(const Scheme& s, std::ostream* os) {
  *os << s.name;
}

class WholeRunBits : public ::testing::TestWithParam<Scheme> {};

TEST_P(WholeRunBits, ConcentrationsAndBudgetsKeepEveryBit) {
  const Scheme& scheme = GetParam();
  TempDir dir;
  ScopedChdir cd(dir.path());
  write_file("p.btn", btn_text());
  linkgen::write_link_file(link_file(), "p.ftl", linkgen::Form::Binary);
  {
    std::istringstream fields(scheme.adv);
    std::string a, b, c, w;
    fields >> a >> b >> c >> w;
    write_file("p.adv", record({a, b, c, w}));
  }
  write_file(
      "p.dsp", "# longitudinal 0.5, transverse 0.3 and 0.1, diffusion 0.01\n" +
                   [] {
                     std::string t;
                     for (int k = 0; k < kNl; ++k) t += record({"0", "0.5"});
                     return t;
                   }() +
                   record({"0", "0.3"}) + record({"0", "0.1"}) + record({"0", "0.01"}));
  write_file("p.ssm", "plume sinks\n" + record({"200", "0"}) + record({"0"}));
  write_file("p.gcg", std::string(scheme.gcg));
  write_file("p.nam", korva::testing::name_file_text({{"LIST", 16, "p.lst", {}},
                                                      {"BTN", 1, "p.btn", {}},
                                                      {"FTL", 10, "p.ftl", {}},
                                                      {"ADV", 2, "p.adv", {}},
                                                      {"DSP", 3, "p.dsp", {}},
                                                      {"SSM", 4, "p.ssm", {}},
                                                      {"GCG", 9, "p.gcg", {}}}));
  std::uint64_t h = korva::testing::kFingerprintStart;
  int steps = 0;
  double peak = 0.0;
  const auto run = korva::testing::run_in_process("p.nam", [&](quorax::TransportRun& r) {
    ++steps;
    for (double c : r.x_component(r.btn.CONC, 1)) {
      korva::testing::fingerprint_mix(h, c);
      if (c > peak && c < 2.0) peak = c;
    }
    for (double m : r.budget_step(1)) korva::testing::fingerprint_mix(h, m);
  });
  ASSERT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(steps, 16);
  // A plume that went somewhere: the fingerprint of a run that did nothing is worthless.
  EXPECT_GT(peak, 0.5);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(h, scheme.fingerprint) << scheme.name << " now gives " << hex;
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, WholeRunBits,
    ::testing::Values(
        Scheme{"TvdMic", "-1 0.75 0 0", "1 200 3 0\n1.0 1e-7 0\n", 0x7270f4113183692aULL},
        Scheme{"CentralMicCrossTerms", "0 0.75 0 2", "1 200 3 1\n1.0 1e-7 0\n",
               0xb26123fe32bf8790ULL},
        Scheme{"UpstreamSsor", "0 0.75 0 1", "1 200 2 0\n1.0 1e-7 0\n", 0x1298edc09c20d66aULL},
        Scheme{"CentralMic", "0 0.75 0 2", "1 200 3 0\n1.0 1e-7 0\n", 0x8f1f382af73dbda4ULL},
        Scheme{"TvdSsorRelaxed", "-1 0.75 0 0", "1 200 2 0\n1.3 1e-7 0\n", 0x754a944d9b46fc15ULL},
        Scheme{"TvdJacobiCrossTerms", "-1 0.75 0 0", "1 200 1 1\n1.0 1e-7 0\n",
               0x5009c14023e91b4aULL}),
    [](const ::testing::TestParamInfo<Scheme>& info) { return std::string(info.param.name); });

}  // namespace
