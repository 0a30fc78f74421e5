#include "geochem/solver/cl1.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"

namespace kaldera {

void cl1_work_space(Cl1Work& work, int check, int n2d, int n, int k) {
  auto grow = [](std::vector<double>& v, int size) {
    if (static_cast<int>(v.size()) < size) v.resize(static_cast<std::size_t>(size));
    std::fill(v.begin(), v.end(), 0.0);
  };
  grow(work.row_buffer, n2d);
  if (check == 1) {
    grow(work.x_signs, n);
    grow(work.res_signs, k);
  }
}

namespace {

// The tableau and the bookkeeping of one call. Every variable (unknown or row residual) is
// split into a plus and a minus part, each >= 0. Variable v is 1..n for the unknowns and
// n+1..n+k+l+m for the residuals. Row i reads  s_i v_i + sum_j q_ij y_j = q_in, where v_i is
// the basic variable of the row (its index, signed by the part in use, in column n+1) and
// y_j the nonbasic variable of column j (its index in the last row); s_i v_i >= 0 is the
// value of the part in use.
struct Tableau {
  int n = 0;
  int rows = 0;  // k + l + m
  int n2d = 0;
  int nklmd = 0;
  double* q = nullptr;
  double* cu = nullptr;  // [0, nklmd): cost of the plus part, [nklmd, 2 nklmd): minus part
  int* iu = nullptr;     // the same layout: 1 when the part may be nonzero in the solution
  double toler = 0.0;

  double& at(int i, int j) const { return q[static_cast<std::size_t>(i) * n2d + j]; }
  double& rhs(int i) const { return at(i, n); }
  int basic(int i) const { return static_cast<int>(at(i, n + 1)); }
  int column_var(int j) const { return static_cast<int>(at(rows + 1, j)); }
  double& cost_row(int j) const { return at(rows, j); }

  double cost(int v, int sign) const { return cu[(sign > 0 ? 0 : nklmd) + v - 1]; }
  bool allowed(int v, int sign) const { return iu[(sign > 0 ? 0 : nklmd) + v - 1] != 0; }
  bool fixed(int v) const { return !allowed(v, 1) && !allowed(v, -1); }

  // Moves the basic variable of row i to its other part: representation only.
  void flip(int i) const {
    for (int j = 0; j <= n; ++j) at(i, j) = -at(i, j);
    at(i, n + 1) = -at(i, n + 1);
  }

  double basic_cost(int i) const {
    const int b = basic(i);
    return cost(std::abs(b), b);
  }

  double objective() const {
    double sum = 0.0;
    for (int i = 0; i < rows; ++i) sum += rhs(i) * basic_cost(i);
    return sum;
  }
};

// Exchanges the basic variable of row r with the nonbasic variable of column p, which enters
// in direction sigma (+1 its plus part, -1 its minus part).
void pivot(const Tableau& t, std::vector<double>& buffer, int r, int p, int sigma) {
  const int n = t.n;
  const double piv = t.at(r, p);
  const int leaving = t.basic(r);
  const int s_r = leaving > 0 ? 1 : -1;
  double* row = buffer.data();
  for (int j = 0; j <= n; ++j) row[j] = t.at(r, j) / piv;
  row[p] = s_r / piv;
  for (int i = 0; i < t.rows; ++i) {
    if (i == r) continue;
    const double f = t.at(i, p);
    if (f == 0.0) continue;
    for (int j = 0; j <= n; ++j) t.at(i, j) -= f * row[j];
    t.at(i, p) = -f * row[p];
  }
  for (int j = 0; j <= n; ++j) t.at(r, j) = sigma * row[j];
  t.at(r, n + 1) = sigma * t.column_var(p);
  t.at(t.rows + 1, p) = std::abs(leaving);
}

enum class StageEnd { optimal, rounding, limit };

// One simplex stage: stage 1 drives the constraint violations to their minimum, stage 2 the
// first-group residuals; the costs in cu tell which.
StageEnd run_stage(const Tableau& t, int stage, std::vector<double>& buffer, double* ratio,
                   int* order, int& iterations, int limit) {
  const int n = t.n;
  for (;;) {
    // Reduced costs: moving column j by +1 lowers the basic value of row i by q_ij.
    for (int j = 0; j < n; ++j) {
      double d = 0.0;
      for (int i = 0; i < t.rows; ++i) d += t.at(i, j) * t.basic_cost(i);
      t.cost_row(j) = d;
    }
    double gain = t.toler;
    int p = -1;
    int sigma = 0;
    for (int j = 0; j < n; ++j) {
      const int v = t.column_var(j);
      if (t.fixed(v)) continue;  // an equality residual, once out, stays at zero
      for (int dir : {1, -1}) {
        if (stage == 2 && !t.allowed(v, dir)) continue;
        const double g = dir * t.cost_row(j) - t.cost(v, dir);
        if (g > gain) {
          gain = g;
          p = j;
          sigma = dir;
        }
      }
    }
    if (p < 0) return StageEnd::optimal;
    if (iterations >= limit) return StageEnd::limit;

    // Ratio candidates: rows whose basic value falls as the entering variable grows, or
    // that may not move at all.
    int count = 0;
    for (int i = 0; i < t.rows; ++i) {
      const double w = sigma * t.at(i, p);
      const int b = t.basic(i);
      const int v = std::abs(b);
      const int part = b > 0 ? 1 : -1;
      // In stage 2 only a variable with no usable part sits on a forbidden one (at zero):
      // it may not move in either direction.
      if (stage == 2 && !t.allowed(v, part)) {
        if (std::fabs(w) > t.toler) {
          ratio[i] = 0.0;
          order[count++] = i;
        }
        continue;
      }
      if (w > t.toler) {
        ratio[i] = std::max(t.rhs(i), 0.0) / w;
        order[count++] = i;
      }
    }
    std::sort(order, order + count, [&](int a, int b) {
      if (ratio[a] != ratio[b]) return ratio[a] < ratio[b];
      return std::fabs(t.at(a, p)) > std::fabs(t.at(b, p));
    });

    // Walk the ratios: a basic variable whose other part may be used passes through zero
    // while the gain stays above toler; the first that cannot is the pivot row.
    int r = -1;
    for (int c = 0; c < count; ++c) {
      const int i = order[c];
      const int b = t.basic(i);
      const int v = std::abs(b);
      const int part = b > 0 ? 1 : -1;
      const double w = sigma * t.at(i, p);
      bool passable = w > t.toler;
      if (stage == 2) passable = passable && t.allowed(v, part) && t.allowed(v, -part);
      if (passable) {
        const double g = gain - w * (t.cost(v, part) + t.cost(v, -part));
        if (g > t.toler) {
          gain = g;
          t.flip(i);
          continue;
        }
      }
      r = i;
      break;
    }
    if (r < 0) return StageEnd::rounding;
    pivot(t, buffer, r, p, sigma);
    ++iterations;
    if (stage == 1) {
      for (int i = 0; i < t.rows; ++i)
        if (t.rhs(i) < 0.0) t.flip(i);
    }
  }
}

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(std::string("cl1: ") + what);
}

}  // namespace

void cl1(Engine& e, Cl1Work& work, int k, int l, int m, int n, int nklmd, int n2d,
         std::span<double> q, int& kode, double toler, int& iter, std::span<double> x,
         std::span<double> res, double& error, std::span<double> cu, std::span<int> iu,
         std::span<int> s, int check) {
  const int rows = k + l + m;
  // An undersized array would be overrun silently; refuse the call instead.
  require(k >= 0 && l >= 0 && m >= 0 && n >= 0, "negative problem size");
  require(n2d >= n + 2, "tableau row shorter than n + 2");
  require(nklmd >= n + rows, "work arrays shorter than n + k + l + m");
  require(q.size() >= static_cast<std::size_t>(rows + 2) * static_cast<std::size_t>(n2d),
          "tableau smaller than (k + l + m + 2) rows");
  require(x.size() >= static_cast<std::size_t>(n), "x shorter than n");
  require(res.size() >= static_cast<std::size_t>(rows), "res shorter than k + l + m");
  require(cu.size() >= 2 * static_cast<std::size_t>(nklmd), "cu shorter than 2 nklmd");
  require(iu.size() >= 2 * static_cast<std::size_t>(nklmd), "iu shorter than 2 nklmd");
  require(s.size() >= static_cast<std::size_t>(rows), "s shorter than k + l + m");

  cl1_work_space(work, check, n2d, n, k);
  const bool signs = kode == 1;
  const int limit = iter;
  int iterations = 0;

  Tableau t;
  t.n = n;
  t.rows = rows;
  t.n2d = n2d;
  t.nklmd = nklmd;
  t.q = q.data();
  t.cu = cu.data();
  t.iu = iu.data();
  t.toler = toler;

  // Which parts of each variable the solution may use.
  auto set_parts = [&](int v, bool plus, bool minus) {
    iu[v - 1] = plus ? 1 : 0;
    iu[nklmd + v - 1] = minus ? 1 : 0;
  };
  for (int j = 0; j < n; ++j) {
    const double code = signs ? x[j] : 0.0;
    if (check == 1) work.x_signs[j] = code;
    set_parts(j + 1, code >= 0.0, code <= 0.0);
  }
  for (int i = 0; i < rows; ++i) {
    const int v = n + 1 + i;
    if (i < k) {
      const double code = signs ? res[i] : 0.0;
      if (check == 1) work.res_signs[i] = code;
      set_parts(v, code >= 0.0, code <= 0.0);
    } else if (i < k + l) {
      set_parts(v, false, false);
    } else {
      set_parts(v, true, false);
    }
  }

  // Starting basis: the residuals, each on the part its right-hand side gives.
  for (int j = 0; j < n; ++j) t.at(rows + 1, j) = j + 1;
  for (int i = 0; i < rows; ++i) {
    t.at(i, n + 1) = n + 1 + i;
    if (t.rhs(i) < 0.0) t.flip(i);
  }

  auto set_costs = [&](int stage) {
    for (int v = 1; v <= n + rows; ++v) {
      for (int part : {1, -1}) {
        double c;
        if (stage == 1) {
          c = t.allowed(v, part) ? 0.0 : 1.0;
        } else {
          c = (v > n && v <= n + k && t.allowed(v, part)) ? 1.0 : 0.0;
        }
        cu[(part > 0 ? 0 : nklmd) + v - 1] = c;
      }
    }
  };

  StageEnd end = StageEnd::optimal;
  bool infeasible = false;

  // Equalities first: pivot each out of the basis on its largest unknown's coefficient,
  // so that they stay met from here on.
  for (int done = 0; done < l && end == StageEnd::optimal; ++done) {
    int r = -1, p = -1;
    double best = toler;
    for (int i = k; i < k + l; ++i) {
      const int v = std::abs(t.basic(i));
      if (v < n + 1 + k || v > n + k + l) continue;  // not an equality residual
      for (int j = 0; j < n; ++j) {
        if (t.column_var(j) > n) continue;
        const double a = std::fabs(t.at(i, j));
        if (a > best) {
          best = a;
          r = i;
          p = j;
        }
      }
    }
    if (r < 0) break;
    if (iterations >= limit) {
      end = StageEnd::limit;
      break;
    }
    pivot(t, work.row_buffer, r, p, t.rhs(r) / t.at(r, p) >= 0.0 ? 1 : -1);
    ++iterations;
    for (int i = 0; i < rows; ++i)
      if (t.rhs(i) < 0.0) t.flip(i);
  }

  if (end == StageEnd::optimal) {
    set_costs(1);
    if (t.objective() > toler) {
      end = run_stage(t, 1, work.row_buffer, res.data(), s.data(), iterations, limit);
      if (end == StageEnd::optimal && t.objective() > toler) infeasible = true;
    }
  }
  if (end == StageEnd::optimal && !infeasible) {
    set_costs(2);
    // A basic variable left at zero on a part it may not use moves to its other part.
    for (int i = 0; i < rows; ++i) {
      const int b = t.basic(i);
      if (!t.allowed(std::abs(b), b) && t.allowed(std::abs(b), -b)) t.flip(i);
    }
    end = run_stage(t, 2, work.row_buffer, res.data(), s.data(), iterations, limit);
  }

  if (infeasible) {
    kode = 1;
  } else {
    switch (end) {
      case StageEnd::optimal:
        kode = 0;
        break;
      case StageEnd::rounding:
        kode = 2;
        break;
      case StageEnd::limit:
        kode = 3;
        break;
    }
  }
  iter = iterations;

  // The basic solution, whatever the result.
  for (int j = 0; j < n; ++j) x[j] = 0.0;
  for (int i = 0; i < rows; ++i) res[i] = 0.0;
  for (int i = 0; i < rows; ++i) {
    const int b = t.basic(i);
    const int v = std::abs(b);
    const double value = b > 0 ? t.rhs(i) : -t.rhs(i);
    if (v <= n) {
      x[v - 1] = value;
    } else {
      res[v - n - 1] = value;
    }
  }
  error = 0.0;
  for (int i = 0; i < k; ++i) error += std::fabs(res[i]);

  if (check == 1 && kode == 0) {
    const double tol = 10.0 * toler;
    auto violates = [tol](double code, double value) {
      return (code > 0.0 && value < -tol) || (code < 0.0 && value > tol);
    };
    bool bad = false;
    for (int j = 0; j < n && !bad; ++j) bad = violates(work.x_signs[j], x[j]);
    for (int i = 0; i < k && !bad; ++i) bad = violates(work.res_signs[i], res[i]);
    for (int i = k; i < k + l && !bad; ++i) bad = std::fabs(res[i]) > tol;
    for (int i = k + l; i < rows && !bad; ++i) bad = res[i] < -tol;
    if (bad) {
      kode = 1;
      emit_message(e, msg_output,
                   "\n\tCL1: Roundoff errors in optimization.\n"
                   "\t     Try using -multiple_precision in INVERSE_MODELING\n");
    }
  }
}

}  // namespace kaldera
