// One outer iteration of the preconditioned conjugate-gradient solution: conjugate
// directions for a symmetric matrix, biconjugate gradients with shadow vectors otherwise.
// When the biconjugate iteration loses its shadow residual it restarts with a new one.
// Everything runs in the reserved slices; nothing is allocated.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <span>
#include <string_view>

#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/packages/gcg5/gcg5.h"

namespace quorax {

namespace {

// A listing line built in place, so the printout needs no heap.
class Line {
 public:
  Line& operator<<(std::string_view s) {
    const std::size_t n = std::min(s.size(), buf_.size() - size_);
    std::copy_n(s.data(), n, buf_.data() + size_);
    size_ += n;
    return *this;
  }
  std::string_view view() const { return {buf_.data(), size_}; }
  void clear() { size_ = 0; }

 private:
  std::array<char, 160> buf_{};
  std::size_t size_ = 0;
};

struct Location {
  int layer, row, column;
};

Location locate(long node, int N_COLUMNS, int N_ROWS) {
  const long n = node + 1;
  const long per_layer = static_cast<long>(N_COLUMNS) * N_ROWS;
  const long layer = (n - 1) / per_layer + 1;
  const long m = n - (layer - 1) * per_layer;
  const long row = (m - 1) / N_COLUMNS + 1;
  const long column = m - (row - 1) * N_COLUMNS;
  return {static_cast<int>(layer), static_cast<int>(row), static_cast<int>(column)};
}

double active_dot(long n, const std::int32_t* ib, const double* a, const double* b) {
  double s = 0.0;
  for (long i = 0; i < n; ++i)
    if (ib[i] != 0) s += a[i] * b[i];
  return s;
}

double active_max_abs(long n, const std::int32_t* ib, const double* a) {
  double m = 0.0;
  for (long i = 0; i < n; ++i)
    if (ib[i] != 0) m = std::max(m, std::fabs(a[i]));
  return m;
}

// What the step c += alpha p can do, known from the direction alone, gathered where p is
// written: whether all of it is finite and the largest magnitude in it.
struct Direction {
  bool finite = true;
  double largest = 0.0;
  void take(double v) {
    const double a = std::fabs(v);
    if (!(a <= std::numeric_limits<double>::max())) finite = false;  // infinite or NaN
    largest = std::max(largest, a);
  }
};
Direction direction_of(long n, const double* p) {
  Direction d;
  for (long i = 0; i < n; ++i) d.take(p[i]);
  return d;
}

// Whether the step c += alpha p is finite everywhere, decided before anything is written:
// a product of the finite alpha with the largest |p| rounds to the largest change, and no
// change is larger. With a zero product the step length is undefined; it is harmless only
// when the direction is zero too.
bool step_finite(const Direction& d, double alpha, bool sigma_zero) {
  if (!d.finite || !std::isfinite(alpha)) return false;
  if (sigma_zero && d.largest != 0.0) return false;
  return std::isfinite(std::fabs(alpha) * d.largest);
}

// The step itself; the largest change and its first node come with it.
inline void take_step(long i, double alpha, const double* p, double* c, double& largest,
                      long& node) {
  const double step = alpha * p[i];
  c[i] += step;
  const double change = std::fabs(step);
  if (change > largest) {
    largest = change;
    node = i;
  }
}

// The shadow residual no longer sees the residual (a Lanczos breakdown): their product is
// below 1e-10 of the product of their lengths while the residual is still above the
// closure criterion. A row of cells with upstream advection and no dispersion (a
// triangular matrix) does this after a single step; going on would take a step whose
// length is a ratio of rounding errors.
// Takes the residual's largest value and the squared lengths of both.
bool shadow_lost(double rho, double z_max, double zz, double rr, double closure) {
  if (z_max <= closure) return false;
  const double scale = std::sqrt(zz) * std::sqrt(rr);
  return std::fabs(rho) <= 1e-10 * scale;
}

}  // namespace

void GCG5_PRINT_MAX_CHANGES(std::span<const double> max_changes,
                            std::span<const std::int32_t> locations, int INNER_ITERATION_TOTAL,
                            int MAX_OUTER_ITERATIONS, int MAX_INNER_ITERATIONS,
                            korva::Unit& listing) {
  using korva::fmt_g;
  using korva::fmt_i;
  const long capacity =
      std::min<long>(static_cast<long>(MAX_OUTER_ITERATIONS) * MAX_INNER_ITERATIONS,
                     std::min<long>(static_cast<long>(max_changes.size()),
                                    static_cast<long>(locations.size() / 3)));
  const long total = std::min<long>(INNER_ITERATION_TOTAL, capacity);
  Line line;
  line << " "
       << " MAXIMUM CONCENTRATION CHANGES FOR EACH ITERATION:";
  listing.write_record(line.view());
  line.clear();
  for (int k = 0; k < 5; ++k) line << " MAX. CHANGE LAYER,ROW,COL";
  listing.write_record(line.view());
  line.clear();
  for (int k = 0; k < 132; ++k) line << "-";
  listing.write_record(line.view());
  line.clear();
  for (long e = 0; e < total; ++e) {
    if (e % 5 == 0) line << " ";
    line << fmt_g(max_changes[e], 12, 4) << " (" << fmt_i(locations[3 * e], 3) << ","
         << fmt_i(locations[3 * e + 1], 3) << "," << fmt_i(locations[3 * e + 2], 3) << ")";
    if (e % 5 == 4 || e + 1 == total) {
      listing.write_record(line.view());
      line.clear();
    }
  }
}

void GCG5_SOLVE(korva::Unit& listing, std::ostream& screen, Gcg5Settings& settings, Gcg5Call& call,
                const Gcg5Arrays& arrays) {
  using korva::fmt_g;
  using korva::fmt_i;
  const long n = static_cast<long>(call.N_COLUMNS) * call.N_ROWS * call.N_LAYERS;
  const int NODES = static_cast<int>(n);
  const int type = settings.PRECONDITIONER_TYPE;
  const int cross = settings.CROSS_TERMS;
  const std::int32_t* ib = arrays.CELL_BOUNDARY.data();
  double* c = arrays.CONC.data();
  double* b = arrays.IMPLICIT_RHS.data();
  const auto offsets = arrays.STENCIL_OFFSETS;
  const auto A = arrays.IMPLICIT_MATRIX;
  // The preconditioner works on the matrix itself, or on the MIC factor.
  const std::span<const double> M = type == 3 ? std::span<const double>(arrays.MIC_FACTOR) : A;

  double* work = arrays.WORK.data();
  const std::span<double> z(work, n), p(work + n, n), w(work + 2 * n, n), q(work + 3 * n, n),
      rt(work + 4 * n, n), pt(work + 5 * n, n), v(work + 6 * n, n);

  if (call.OUTER_ITERATION == 1) call.INNER_ITERATION_TOTAL = 0;
  call.CONVERGED = 0;
  call.BREAKDOWN = false;
  call.DIVERGED = false;
  const long capacity = std::min<long>(static_cast<long>(arrays.MAX_CHANGES.size()),
                                       static_cast<long>(arrays.MAX_CHANGE_LOCATIONS.size() / 3));

  // The MIC factor takes the matrix as formulated; the products then take it masked.
  // Jacobi and SSOR precondition with the matrix itself, so it stays whole for them.
  if (call.REBUILD_MATRIX) {
    if (type == 3) {
      GCG5_MIC_FACTOR(NODES, cross, offsets, A, arrays.MIC_FACTOR);
      GCG5_MASK_MATRIX(NODES, cross, offsets, arrays.CELL_BOUNDARY, A);
    }
    call.SHADOW_JUDGED = -1;
    call.SYMMETRIC_BITS = -1;
  }
  if (type == 3 && call.MATRIX_SYMMETRIC == 1 && call.SYMMETRIC_BITS < 0)
    call.SYMMETRIC_BITS = GCG5_MASKED_SYMMETRIC(NODES, cross, offsets, A) ? 1 : 0;
  const bool lower_product = type == 3 && call.MATRIX_SYMMETRIC == 1 && call.SYMMETRIC_BITS == 1;
  auto product = [&](std::span<const double> x, std::span<double> y) {
    if (lower_product)
      GCG5_MASKED_PRODUCT_SYMMETRIC(NODES, offsets, A, x, y);
    else if (type == 3)
      GCG5_MASKED_PRODUCT(NODES, cross, offsets, A, x, y);
    else
      GCG5_MATRIX_PRODUCT(NODES, cross, offsets, arrays.CELL_BOUNDARY, A, x, y);
  };
  auto product_transpose = [&](std::span<const double> x, std::span<double> y) {
    if (type == 3)
      GCG5_MASKED_PRODUCT_TRANSPOSE(NODES, cross, offsets, A, x, y);
    else
      GCG5_MATRIX_PRODUCT_TRANSPOSE(NODES, cross, offsets, arrays.CELL_BOUNDARY, A, x, y);
  };

  // Work in units of the largest active concentration, so the closure criterion is
  // relative.
  double s = 0.0;
  for (long i = 0; i < n; ++i)
    if (ib[i] != 0) s = std::max(s, std::fabs(c[i]));
  const bool normalised = s > 1e-30;
  if (normalised) {
    for (long i = 0; i < n; ++i)
      if (ib[i] != 0) {
        c[i] /= s;
        b[i] /= s;
      }
  }

  // q := b - A c over the active nodes.
  auto residual = [&]() {
    product(arrays.CONC, q);
    for (long i = 0; i < n; ++i)
      if (ib[i] != 0) q[i] = b[i] - q[i];
  };

  // The residual and both lengths in one pass.
  product(arrays.CONC, q);
  double bb = 0.0, qq = 0.0;
  for (long i = 0; i < n; ++i)
    if (ib[i] != 0) {
      const double qi = b[i] - q[i];
      q[i] = qi;
      bb += b[i] * b[i];
      qq += qi * qi;
    }
  const double b_norm = std::sqrt(bb);
  const double r_norm = std::sqrt(qq);
  const double relative = b_norm != 0.0 ? r_norm / b_norm : r_norm;

  int k = 0;
  double start_residual = 0.0;  // largest preconditioned residual when the iteration began
  // Stores the iteration's largest change, shows it and decides: true when the outer
  // iteration ends. A remaining residual above the closure criterion keeps the
  // iteration open whatever its change; a negative one means none is checked. A small
  // change closes only with a residual (the largest preconditioned one) that is finite
  // and no larger than at the start: a diverging iteration ends in steps too short to
  // see. A step of zero leaves nothing to iterate on, so with the residual above the
  // criterion, or one not finite, the call ends unconverged.
  auto record_and_test = [&](double largest, long node, double remaining, double residual) {
    const Location at = locate(node, call.N_COLUMNS, call.N_ROWS);
    const long e = call.INNER_ITERATION_TOTAL - 1;
    if (e >= 0 && e < capacity) {
      arrays.MAX_CHANGES[e] = largest;
      arrays.MAX_CHANGE_LOCATIONS[3 * e] = at.layer;
      arrays.MAX_CHANGE_LOCATIONS[3 * e + 1] = at.row;
      arrays.MAX_CHANGE_LOCATIONS[3 * e + 2] = at.column;
    }
    screen << " Outer Iter." << fmt_i(call.OUTER_ITERATION, 3) << "  Inner Iter." << fmt_i(k, 3)
           << ":  Max. DC =" << fmt_g(largest, 12, 4) << "  [K,I,J]" << fmt_i(at.layer, 5)
           << fmt_i(at.row, 5) << fmt_i(at.column, 5) << "\n";
    if (largest <= settings.CLOSURE_CRITERION && remaining <= settings.CLOSURE_CRITERION) {
      const bool stalled = largest == 0.0 && residual > settings.CLOSURE_CRITERION;
      if (!std::isfinite(residual) || stalled) {
        call.DIVERGED = true;
        call.CONVERGED = 0;
        screen << " Outer Iter." << fmt_i(call.OUTER_ITERATION, 3) << "  Inner Iter." << fmt_i(k, 3)
               << ":  SOLVER DIVERGED (RESIDUAL" << fmt_g(residual, 12, 4) << " NOT REDUCED)\n";
        return true;
      }
      if (residual <= start_residual) {
        if (settings.MAX_OUTER_ITERATIONS == 1 || (call.OUTER_ITERATION > 1 && k == 1))
          call.CONVERGED = 1;
        return true;
      }
    }
    return k >= settings.MAX_INNER_ITERATIONS;
  };
  // A zero pivot or a vanishing product ends the outer iteration unconverged, with the
  // concentrations of the last finite step; the failed iteration is not counted.
  auto breakdown = [&]() {
    call.INNER_ITERATION_TOTAL -= 1;
    k -= 1;
    call.BREAKDOWN = true;
    call.CONVERGED = 0;
    screen << " Outer Iter." << fmt_i(call.OUTER_ITERATION, 3) << "  Inner Iter." << fmt_i(k + 1, 3)
           << ":  SOLVER BREAKDOWN (ZERO PIVOT OR ZERO INNER PRODUCT)\n";
  };

  if (relative <= std::min(settings.CLOSURE_CRITERION, 1e-6)) {
    call.INNER_ITERATION_TOTAL += 1;
    k = 1;
    record_and_test(0.0, 0, -1.0, 0.0);
  } else {
    GCG5_PRECONDITION(NODES, type, settings.RELAXATION_FACTOR, cross, offsets, M, q, z);
    // The first direction is the preconditioned residual; its largest value and its
    // product with itself come from the pass that copies it.
    auto first_direction = [&](std::initializer_list<double*> copies, Direction& dir,
                               double& rho) {
      dir = Direction{};
      rho = 0.0;
      for (long i = 0; i < n; ++i) {
        const double zi = z[i];
        for (double* to : copies) to[i] = zi;
        dir.take(zi);
        if (ib[i] != 0) {
          rho += zi * zi;
          start_residual = std::max(start_residual, std::fabs(zi));
        }
      }
    };
    double alpha = 0.0;
    double largest = 0.0;
    long node = 0;
    if (call.MATRIX_SYMMETRIC == 1) {
      Direction dir;
      double rho = 0.0;
      first_direction({p.data()}, dir, rho);
      // The products of a pass are taken in the pass that writes their factors; each
      // sum still runs over the nodes in order.
      for (;;) {
        call.INNER_ITERATION_TOTAL += 1;
        k += 1;
        product(p, q);
        GCG5_PRECONDITION(NODES, type, settings.RELAXATION_FACTOR, cross, offsets, M, q, w);
        const double sigma = active_dot(n, ib, w.data(), p.data());
        if (sigma != 0.0) alpha = rho / sigma;
        if (!step_finite(dir, alpha, sigma == 0.0)) {
          breakdown();
          break;
        }
        double zw = 0.0, z_max = 0.0;
        largest = 0.0;
        node = 0;
        for (long i = 0; i < n; ++i) {
          take_step(i, alpha, p.data(), c, largest, node);
          const double zi = z[i] - alpha * w[i];
          z[i] = zi;
          if (ib[i] != 0) {
            zw += zi * w[i];
            z_max = std::max(z_max, std::fabs(zi));
          }
        }
        if (std::isnan(zw)) z_max = zw;
        if (record_and_test(largest, node, -1.0, z_max)) break;
        const double beta = -zw / sigma;
        rho = 0.0;
        dir = Direction{};
        for (long i = 0; i < n; ++i) {
          const double pi = z[i] + beta * p[i];
          p[i] = pi;
          dir.take(pi);
          if (ib[i] != 0) rho += z[i] * pi;
        }
      }
    } else {
      // The preconditioner applied to the diagonal: 1 for Jacobi, moderate for a sound
      // SSOR or MIC. Past 1e8 (SSOR with a large relaxation factor on strong advection
      // grows geometrically along the flow) its products keep too few digits to judge
      // the shadow by, and the iteration is left as it is.
      if (call.SHADOW_JUDGED < 0) {
        for (long i = 0; i < n; ++i) p[i] = ib[i] != 0 ? A[i] : 0.0;
        GCG5_PRECONDITION(NODES, type, settings.RELAXATION_FACTOR, cross, offsets, M, p, v);
        call.SHADOW_JUDGED = active_max_abs(n, ib, v.data()) <= 1e8 ? 1 : 0;
      }
      const bool judged = call.SHADOW_JUDGED == 1;
      Direction dir;
      double rho = 0.0;
      first_direction({p.data(), rt.data(), pt.data()}, dir, rho);
      // On a lost shadow the iteration restarts from the true residual with a shadow of
      // +-1 on every active cell, signed like the residual so that the first product is its 1-norm
      // (a chain cannot lose such a shadow in one step); from then on a small change
      // closes only with a small residual, since a step right after a restart may be
      // tiny without the solution being near.
      bool restarted = false, fresh = false;
      auto restart = [&]() {
        residual();
        GCG5_PRECONDITION(NODES, type, settings.RELAXATION_FACTOR, cross, offsets, M, q, z);
        for (long i = 0; i < n; ++i) {
          rt[i] = ib[i] == 0 ? 0.0 : (z[i] < 0.0 ? -1.0 : 1.0);
          p[i] = z[i];
          pt[i] = rt[i];
        }
        dir = direction_of(n, p.data());
        rho = active_dot(n, ib, z.data(), rt.data());
        restarted = fresh = true;
      };
      for (;;) {
        call.INNER_ITERATION_TOTAL += 1;
        k += 1;
        product(p, q);
        GCG5_PRECONDITION(NODES, type, settings.RELAXATION_FACTOR, cross, offsets, M, q, w);
        GCG5_PRECONDITION_TRANSPOSE(NODES, type, settings.RELAXATION_FACTOR, cross, offsets, M, pt,
                                    q);
        product_transpose(q, v);
        const double sigma = active_dot(n, ib, w.data(), pt.data());
        if (sigma != 0.0) alpha = rho / sigma;
        if (!step_finite(dir, alpha, sigma == 0.0)) {
          // A zero product in the first step, where the shadow is the residual itself or
          // the one just chosen, belongs to the matrix; later it is the shadow's.
          if (sigma == 0.0 && judged && k > 1 && !fresh) {
            call.INNER_ITERATION_TOTAL -= 1;
            k -= 1;
            restart();
            continue;
          }
          breakdown();
          break;
        }
        fresh = false;
        double rho_next = 0.0, zz = 0.0, rr = 0.0, z_max = 0.0;
        largest = 0.0;
        node = 0;
        for (long i = 0; i < n; ++i) {
          take_step(i, alpha, p.data(), c, largest, node);
          const double zi = z[i] - alpha * w[i];
          const double ri = rt[i] - alpha * v[i];
          z[i] = zi;
          rt[i] = ri;
          if (ib[i] != 0) {
            rho_next += zi * ri;
            zz += zi * zi;
            rr += ri * ri;
            z_max = std::max(z_max, std::fabs(zi));
          }
        }
        if (std::isnan(zz)) z_max = zz;
        const double remaining = restarted ? z_max : -1.0;
        if (record_and_test(largest, node, remaining, z_max)) break;
        if (judged && shadow_lost(rho_next, z_max, zz, rr, settings.CLOSURE_CRITERION)) {
          restart();
          continue;
        }
        const double beta = rho_next / rho;
        rho = rho_next;
        dir = Direction{};
        for (long i = 0; i < n; ++i) {
          p[i] = z[i] + beta * p[i];
          pt[i] = rt[i] + beta * pt[i];
          dir.take(p[i]);
        }
      }
    }
  }

  if (call.CONVERGED == 1 || call.OUTER_ITERATION == settings.MAX_OUTER_ITERATIONS) {
    if (call.TRANSPORT_STEP == 1) {
      listing.write_record("");
      listing.write_record(" ");
    }
    if (call.CONVERGED == 0 || call.TRANSPORT_TIME >= call.FLOW_STEP_END ||
        call.TRANSPORT_STEP % std::max(settings.CHANGE_PRINT_INTERVAL, 1) == 0)
      GCG5_PRINT_MAX_CHANGES(arrays.MAX_CHANGES, arrays.MAX_CHANGE_LOCATIONS,
                             call.INNER_ITERATION_TOTAL, settings.MAX_OUTER_ITERATIONS,
                             settings.MAX_INNER_ITERATIONS, listing);
  }

  if (normalised) {
    for (long i = 0; i < n; ++i) {
      if (ib[i] != 0) {
        c[i] *= s;
        b[i] *= s;
      } else {
        c[i] = call.INACTIVE_CONC;
      }
    }
  }
}

}  // namespace quorax
