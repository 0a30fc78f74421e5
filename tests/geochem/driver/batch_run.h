// A whole simulation input run by the engine on the shipped database in a scratch
// directory, with the saved solutions read back before the engine is released; the rows
// of a selected-output file by heading.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/driver/engine_start.h"
#include "tests/support/case_files.h"

namespace kaldera::testing {

// A solution's saved result.
struct Saved {
  bool found = false;
  double tc = 0.0, ph = 0.0, mass_water = 0.0, total_h = 0.0, total_o = 0.0, cb = 0.0;
  std::vector<std::pair<std::string, double>> totals;
  // The element's moles, its valence states (such as C(4)) included.
  double total(const std::string& name) const {
    double sum = 0.0;
    for (const auto& t : totals)
      if (t.first == name || t.first.rfind(name + "(", 0) == 0) sum += t.second;
    return sum;
  }
};

inline Saved saved_of(Engine& e, int n) {
  Saved s;
  const solution* x = find_solution(e, n, nullptr, 0);
  if (x == nullptr) return s;
  s = Saved{true, x->tc, x->ph, x->mass_water, x->total_h, x->total_o, x->cb, {}};
  for (const concentration_entry& c : x->totals)
    if (c.description != nullptr) s.totals.emplace_back(*c.description, c.moles);
  return s;
}

struct BatchRun {
  korva::testing::TempDir dir;
  korva::testing::ScopedChdir here{dir.path()};
  Engine e;
  int status = 0;
  std::string out;
  int failed = 0;
  std::vector<Saved> saved;

  // inspect runs on the engine after the input, before it is released.
  template <class Inspect>
  BatchRun(const std::string& input, std::vector<int> keep, Inspect inspect) {
    using korva::testing::read_file;
    using korva::testing::write_file;
    write_file("korva_datab.dat", read_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat"));
    write_file("kainp.dat", input);
    std::ostringstream screen;
    e.messages.streams.error_stream = &screen;
    status = engine_start(e);
    if (status == 0) {
      e.messages.streams.screen_stream = &screen;
      failed = e.solver.model.failed_calculations;
      for (int n : keep) saved.push_back(saved_of(e, n));
      inspect(e);
      engine_finish(e);
    }
    out = read_file("kaout.dat");
  }
  BatchRun(const std::string& input, std::vector<int> keep)
      : BatchRun(input, std::move(keep), [](Engine&) {}) {}
  // The numbers printed after label, in order.
  std::vector<double> after(const std::string& label) const {
    std::vector<double> v;
    for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1))
      v.push_back(std::stod(out.substr(at + label.size())));
    return v;
  }
};

// One selected-output row, by heading.
using Row = std::map<std::string, double>;

inline std::vector<Row> rows_of(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> heads;
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string x; std::getline(f, x, '\t');) {
      const std::size_t a = x.find_first_not_of(' ');
      fields.push_back(a == std::string::npos ? std::string() : x.substr(a));
    }
    if (!fields.empty() && fields[0] == "#") {
      heads.assign(fields.begin() + 1, fields.end());
      continue;
    }
    Row r;
    for (std::size_t i = 0; i < fields.size() && i < heads.size(); ++i) {
      char* end = nullptr;
      const double v = std::strtod(fields[i].c_str(), &end);
      if (end != fields[i].c_str()) r[heads[i]] = v;
    }
    rows.push_back(r);
  }
  return rows;
}

}  // namespace kaldera::testing
