// Water balance of every wet cell of a link file, as the transport model sees its flows:
// the faces between cells (not the outer face of the last cell of a line, which the
// transport model does not use), the point and areal sinks and sources of the records
// written, and the storage flow.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/linkgen/linkgen.h"

namespace linkgen {

namespace {

bool dry(double written) {
  return static_cast<float>(written) == static_cast<float>(kDryMarker);
}

}  // namespace

std::optional<Imbalance> worst_imbalance(const LinkFile& f, double tolerance) {
  const std::size_t nc = static_cast<std::size_t>(f.columns), nr = static_cast<std::size_t>(f.rows),
                    nl = static_cast<std::size_t>(f.layers);
  const std::size_t cells = f.cells();
  std::optional<Imbalance> worst;
  double worst_share = 0.0;
  std::vector<double> net(cells), through(cells);
  for (std::size_t s = 0; s < f.steps.size(); ++s) {
    const StepRecords& st = f.steps[s];
    std::fill(net.begin(), net.end(), 0.0);
    std::fill(through.begin(), through.end(), 0.0);
    // A flow q from cell a to cell b (either may be outside: npos).
    auto flow = [&](std::size_t a, std::size_t b, double q) {
      if (a < cells) {
        net[a] -= q;
        through[a] += std::fabs(q);
      }
      if (b < cells) {
        net[b] += q;
        through[b] += std::fabs(q);
      }
    };
    const std::size_t none = cells;
    auto at = [&](std::size_t k, std::size_t i, std::size_t j) { return (k * nr + i) * nc + j; };
    auto face_values = [&](Term t, const std::vector<double>& v) -> const std::vector<double>* {
      return record_written(f, st, t) && v.size() == cells ? &v : nullptr;
    };
    for (std::size_t k = 0; k < nl; ++k)
      for (std::size_t i = 0; i < nr; ++i)
        for (std::size_t j = 0; j < nc; ++j) {
          const std::size_t n = at(k, i, j);
          if (const auto* q = face_values(Term::QXX, st.qxx); q && j + 1 < nc)
            flow(n, at(k, i, j + 1), (*q)[n]);
          if (const auto* q = face_values(Term::QYY, st.qyy); q && i + 1 < nr)
            flow(n, at(k, i + 1, j), (*q)[n]);
          if (const auto* q = face_values(Term::QZZ, st.qzz); q && k + 1 < nl)
            flow(n, at(k + 1, i, j), (*q)[n]);
          if (const auto* q = face_values(Term::STO, st.sto)) flow(none, n, (*q)[n]);
        }
    for (std::size_t t = 0; t < kTermCount; ++t) {
      const Term term = static_cast<Term>(t);
      const TermKind kind = term_kind(term);
      if (!record_written(f, st, term)) continue;
      if (kind == TermKind::Point || kind == TermKind::PointExtra) {
        for (const Point& p : st.points[t]) {
          if (p.layer < 1 || p.row < 1 || p.column < 1 || p.layer > f.layers || p.row > f.rows ||
              p.column > f.columns)
            continue;
          flow(none, at(p.layer - 1, p.row - 1, p.column - 1), p.flow);
        }
      } else if (kind == TermKind::Areal) {
        const Areal& a = term == Term::RCH ? st.rch : term == Term::EVT ? st.evt : st.ets;
        for (std::size_t p = 0; p < a.flux.size() && p < nr * nc; ++p) {
          const std::int32_t k = a.layer.size() > p ? a.layer[p] : 1;
          if (k < 1 || k > f.layers) continue;
          flow(none, at(static_cast<std::size_t>(k - 1), p / nc, p % nc), a.flux[p]);
        }
      }
    }
    double largest = 0.0;
    for (double t : through) largest = std::max(largest, t);
    for (std::size_t n = 0; n < cells; ++n) {
      if (!st.thksat.empty() && dry(st.thksat[n])) continue;
      // Relative to the cell's own through-flow, with a floor so that round-off in a cell
      // that carries almost nothing does not count.
      const double scale = std::max(through[n] / 2.0, 1e-9 * largest);
      if (scale == 0.0) continue;
      const double share = std::fabs(net[n]) / scale;
      if (share > tolerance && share > worst_share) {
        worst_share = share;
        const std::size_t k = n / (nr * nc), i = n / nc % nr, j = n % nc;
        worst = Imbalance{s,
                          st.period,
                          st.step,
                          static_cast<int>(k + 1),
                          static_cast<int>(i + 1),
                          static_cast<int>(j + 1),
                          net[n],
                          through[n] / 2.0};
      }
    }
  }
  return worst;
}

std::string imbalance_text(const Imbalance& w) {
  char share[32];
  std::snprintf(share, sizeof share, "%.3g",
                w.through > 0.0 ? 100.0 * std::fabs(w.net) / w.through : 100.0);
  return "the flows do not balance: cell " + std::to_string(w.layer) + " " + std::to_string(w.row) +
         " " + std::to_string(w.column) + " (K I J) of step " + std::to_string(w.period) + " " +
         std::to_string(w.step) + " " + (w.net > 0 ? "gains " : "loses ") +
         std::to_string(std::fabs(w.net)) + " more water per time than it " +
         (w.net > 0 ? "gives" : "receives") + " (" + share +
         "% of its through-flow); every wet cell must balance its face flows, wells and other "
         "sinks and sources, and storage (\"balance off\" writes the file anyway)";
}

}  // namespace linkgen
