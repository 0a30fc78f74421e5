// A whole run, inside the test process, of a line of cells along one axis (columns, rows
// or layers) with the widths given, a uniform specific discharge along it and one
// component: the concentrations after every step and the run's budget.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace korva::testing {

inline std::string number(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

struct Line {
  int axis = 0;  // 0 columns, 1 rows, 2 layers
  std::vector<double> widths;
  double theta = 0.3, q = 0.15;
  std::vector<double> conc;            // initial, one per cell
  std::vector<std::int32_t> boundary;  // empty: all active
  double period = 40.0, dt0 = 0.0;
  std::string percel = "0.5";
  int mixelm = 0, mxpart = 0, weighting = 1;
  std::string adv_options;  // the records after the first
  std::string rct;          // reaction input; empty: no reaction package
  std::string gcg = "1 500 3 0\n1.0 1e-13 0\n";
  std::size_t cells() const { return widths.size(); }
};

struct LineResult {
  int status = 0;
  std::string screen, listing;
  std::vector<std::vector<double>> conc;  // after every step
  std::vector<double> discrepancy, budget_total;
};

inline LineResult run_line(const Line& c) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  const int n = static_cast<int>(c.cells());
  BtnHead head;
  head.columns = c.axis == 0 ? n : 1;
  head.rows = c.axis == 1 ? n : 1;
  head.layers = c.axis == 2 ? n : 1;
  std::vector<double> delr(static_cast<std::size_t>(head.columns), 1.0);
  std::vector<double> delc(static_cast<std::size_t>(head.rows), 1.0);
  std::vector<double> dz(static_cast<std::size_t>(head.layers), 1.0);
  (c.axis == 0 ? delr : c.axis == 1 ? delc : dz) = c.widths;
  std::vector<std::int32_t> bounds = c.boundary;
  if (bounds.empty()) bounds.assign(c.cells(), 1);
  const auto per_layer = static_cast<std::ptrdiff_t>(head.columns) * head.rows;

  std::string btn = btn_head_text(head);
  for (int k = 1; k <= head.layers; ++k) btn += k % 40 == 0 || k == head.layers ? " 0\n" : " 0";
  btn += listed_array(delr);
  btn += listed_array(delc);
  btn += record({"0", "0.0"});  // top elevation
  for (double w : dz) btn += record({"0", number(w)});
  for (int k = 0; k < head.layers; ++k) btn += record({"0", number(c.theta)});
  for (int k = 0; k < head.layers; ++k)
    btn += listed_array(std::vector<std::int32_t>(bounds.begin() + k * per_layer,
                                                  bounds.begin() + (k + 1) * per_layer));
  for (int k = 0; k < head.layers; ++k)
    btn += listed_array(
        std::vector<double>(c.conc.begin() + k * per_layer, c.conc.begin() + (k + 1) * per_layer));
  btn += record({"-999.", "0"});             // inactive value, THKMIN
  btn += record({"0", "0", "0", "0", "F"});  // print codes, no UCN file
  btn += record({"0"});                      // output times
  btn += record({"0", "1"});                 // observation points
  btn += record({"F", "1"});                 // mass summary
  btn += record({number(c.period), "1", "1.0"});
  btn += record({number(c.dt0), "100000", "1.0", "0.0"});
  write_file("line.btn", btn);

  linkgen::Description d;
  d.columns = head.columns;
  d.rows = head.rows;
  d.layers = head.layers;
  d.delr = delr;
  d.delc = delc;
  d.dz = dz;
  d.steady = 1;
  linkgen::StepSpec s;
  s.discharge[static_cast<std::size_t>(c.axis)] = c.q;
  d.steps.push_back(s);
  linkgen::write_link_file(linkgen::build(d), "line.ftl", linkgen::Form::Binary);

  write_file("line.adv", record({std::to_string(c.mixelm), c.percel, std::to_string(c.mxpart),
                                 std::to_string(c.weighting)}) +
                             c.adv_options);
  write_file("line.gcg", c.gcg);
  std::vector<NameEntry> names = {{"LIST", 16, "line.lst", {}},
                                  {"BTN", 1, "line.btn", {}},
                                  {"FTL", 10, "line.ftl", {}},
                                  {"ADV", 2, "line.adv", {}},
                                  {"GCG", 9, "line.gcg", {}}};
  if (!c.rct.empty()) {
    write_file("line.rct", c.rct);
    names.push_back({"RCT", 8, "line.rct", {}});
  }
  write_file("line.nam", name_file_text(names));

  LineResult r;
  const InProcessRun run = run_in_process("line.nam", [&r](quorax::TransportRun& t) {
    if (t.state.ICOMP != 1) return;
    const auto v = t.x_component(t.btn.CONC, 1);
    r.conc.emplace_back(v.begin(), v.end());
  });
  r.status = run.status;
  r.screen = run.screen;
  r.discrepancy = run.discrepancy;
  r.budget_total = run.budget_total;
  r.listing = read_file("line.lst");
  return r;
}

// The particle and finite-difference schemes, with the records after the first that each
// needs: first-order tracking, particles per cell (low, high; at least 2, at most twice
// the high number), and the hybrid's critical gradient.
struct Scheme {
  const char* name;
  int mixelm;
  std::string options;
};
inline std::vector<Scheme> advection_schemes(int low = 16, int high = 16) {
  const std::string tracking = record({"1", "0.5"});
  const std::string moc = record({"1e-5", "0", std::to_string(low), std::to_string(high), "2",
                                  std::to_string(2 * high)});
  const std::string mmoc = record({"1", "0", "4"});
  return {{"FD", 0, ""},
          {"TVD", -1, ""},
          {"MOC", 1, tracking + moc},
          {"MMOC", 2, tracking + mmoc},
          {"HMOC", 3, tracking + moc + mmoc + record({"1e-3"})}};
}

}  // namespace korva::testing
