// ADV5 finite-difference operations: the face terms, the advective flux of one cell, the
// implicit matrix terms, the constant-concentration budget and the explicit upstream step.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "transport/framework/transport_run.h"
#include "transport/packages/adv5/adv5.h"

namespace quorax {

namespace {

// Term 6 (constant concentration) among the 244 budget entries of one component.
constexpr std::size_t kTerm6In = 6 - 1;
// The outflow entries follow a block of kBudgetTerms inflow entries, so term 6 stands at index 5
// and again at kBudgetTerms + 5.
constexpr std::size_t kTerm6Out = kBudgetTerms + 6 - 1;

// The grid as raw pointers for the sweeps; sizes checked once when it is made.
struct FdView {
  int nc, nr, nl;
  std::ptrdiff_t sy, sz;  // strides of a row and of a layer
  const std::int32_t* ib;
  const double* delr;
  const double* delc;
  const double* b;
  const double* qx;
  const double* qy;
  const double* qz;
};

// One face between the cell lo and the cell hi after it along an axis: the flow rate
// through it (positive towards hi) and the weight of lo in the face concentration.
struct Face {
  // The weight of hi is 1 - w_lo, so the two always add up to 1.
  double flow;
  double w_lo;
};

// The view borrows the caller's arrays and must not outlive them. who names the calling operation
// in the exception text.
FdView make_view(const Adv5Grid& g, const char* who) {
  if (g.N_COLUMNS < 1 || g.N_ROWS < 1 || g.N_LAYERS < 1)
    throw std::invalid_argument(std::string(who) + ": empty grid");
  const std::size_t nodes = static_cast<std::size_t>(g.N_COLUMNS) *
                            static_cast<std::size_t>(g.N_ROWS) *
                            static_cast<std::size_t>(g.N_LAYERS);
  // An axis with a single cell has no inner face, so its flux array may be empty. Sweeps must
  // therefore not read qx, qy or qz along such an axis.
  if (g.DELR.size() < static_cast<std::size_t>(g.N_COLUMNS) ||
      g.DELC.size() < static_cast<std::size_t>(g.N_ROWS) || g.CELL_BOUNDARY.size() < nodes ||
      g.SAT_THICKNESS.size() < nodes || (g.N_COLUMNS > 1 && g.FLUX_X.size() < nodes) ||
      (g.N_ROWS > 1 && g.FLUX_Y.size() < nodes) || (g.N_LAYERS > 1 && g.FLUX_Z.size() < nodes))
    throw std::invalid_argument(std::string(who) + ": a grid array is shorter than the grid");
  FdView v{};
  v.nc = g.N_COLUMNS;
  v.nr = g.N_ROWS;
  v.nl = g.N_LAYERS;
  v.sy = g.N_COLUMNS;
  v.sz = static_cast<std::ptrdiff_t>(g.N_COLUMNS) * g.N_ROWS;
  v.ib = g.CELL_BOUNDARY.data();
  v.delr = g.DELR.data();
  v.delc = g.DELC.data();
  v.b = g.SAT_THICKNESS.data();
  v.qx = g.FLUX_X.data();
  v.qy = g.FLUX_Y.data();
  v.qz = g.FLUX_Z.data();
  return v;
}

std::size_t nodes_of(const FdView& v) {
  return static_cast<std::size_t>(v.sz) * v.nl;
}

void require_size(std::span<const double> a, std::size_t n, const char* what) {
  if (a.size() < n) throw std::invalid_argument(std::string(what) + " is shorter than the grid");
}

// The thickness of a column or row face is weighted by the cell widths exactly as the
// flow interface weighted it when it turned the flow into a discharge, so that the face
// flow here is the flow model's own.
inline Face column_face(const FdView& v, std::ptrdiff_t lo, int j, int i, bool central) {
  // The weight of lo is the width of hi over both widths, which interpolates linearly to the face.
  // With widths 10 and 30, w = 30 / 40 = 0.75; thicknesses 4 and 8 then give bf = 3 + 2 = 5. A
  // discharge of 0.2 over a row width of 100 makes a flow of 0.2 x 100 x 5 = 100.
  const double w = v.delr[j + 1] / (v.delr[j] + v.delr[j + 1]);
  const double bf = w * v.b[lo] + (1.0 - w) * v.b[lo + 1];
  const double q = v.qx[lo];
  // Upstream takes the whole concentration from the side the water comes from. At q = 0 the choice
  // has no effect, because the flow is 0 too.
  return {q * v.delc[i] * bf, central ? w : (q > 0.0 ? 1.0 : 0.0)};
}
inline Face row_face(const FdView& v, std::ptrdiff_t lo, int j, int i, bool central) {
  // Here i is the row of lo, so callers looking at the face before their own cell pass i - 1.
  const double w = v.delc[i + 1] / (v.delc[i] + v.delc[i + 1]);
  const double bf = w * v.b[lo] + (1.0 - w) * v.b[lo + v.sy];
  const double q = v.qy[lo];
  return {q * v.delr[j] * bf, central ? w : (q > 0.0 ? 1.0 : 0.0)};
}
inline Face layer_face(const FdView& v, std::ptrdiff_t lo, int j, int i, bool central) {
  // The face area is the plan area of the cell, so thickness enters only the central weight.
  // Thicknesses 2 above and 6 below give w = 6 / 8 = 0.75.
  const double q = v.qz[lo];
  double w = q > 0.0 ? 1.0 : 0.0;
  if (central) w = v.b[lo + v.sz] / (v.b[lo] + v.b[lo + v.sz]);
  return {q * v.delr[j] * v.delc[i], w};
}

inline double face_mass_rate(const Face& f, double c_lo, double c_hi) {
  return f.flow * (f.w_lo * c_lo + (1.0 - f.w_lo) * c_hi);
}

// Net advective mass rate leaving cell n over the faces to neighbours not inactive.
double cell_flux_rate(const FdView& v, std::ptrdiff_t n, int j, int i, int k, const double* c,
                      bool central) {
  // A positive rate on the face before n enters the cell and is subtracted; on the face after n it
  // leaves and is added. A face is stored at its lower cell, hence the index n minus a stride for
  // the faces before. Two neighbours compute the same rate for their shared face with opposite
  // signs, so what one loses the other gains.
  double s = 0.0;
  if (v.nl > 1) {
    // The index test must come first, since it keeps the boundary array from being read outside
    // the grid. Constant-concentration neighbours (negative values) pass the test and exchange
    // mass like active ones.
    if (k > 0 && v.ib[n - v.sz] != 0)
      s -= face_mass_rate(layer_face(v, n - v.sz, j, i, central), c[n - v.sz], c[n]);
    if (k < v.nl - 1 && v.ib[n + v.sz] != 0)
      s += face_mass_rate(layer_face(v, n, j, i, central), c[n], c[n + v.sz]);
  }
  if (v.nr > 1) {
    if (i > 0 && v.ib[n - v.sy] != 0)
      s -= face_mass_rate(row_face(v, n - v.sy, j, i - 1, central), c[n - v.sy], c[n]);
    if (i < v.nr - 1 && v.ib[n + v.sy] != 0)
      s += face_mass_rate(row_face(v, n, j, i, central), c[n], c[n + v.sy]);
  }
  if (v.nc > 1) {
    if (j > 0 && v.ib[n - 1] != 0)
      s -= face_mass_rate(column_face(v, n - 1, j - 1, i, central), c[n - 1], c[n]);
    if (j < v.nc - 1 && v.ib[n + 1] != 0)
      s += face_mass_rate(column_face(v, n, j, i, central), c[n], c[n + 1]);
  }
  return s;
}

// The mass is what leaves a constant-concentration cell. A positive value is therefore a gain for
// the rest of the grid and goes to the In entry; the Out entry collects negative numbers.
inline void book_term6(std::span<double> budget, double mass) {
  if (mass > 0.0)
    budget[kTerm6In] += mass;
  else
    budget[kTerm6Out] += mass;
}

void require_budget(std::span<double> budget, const char* who) {
  if (budget.size() < static_cast<std::size_t>(kBudgetEntries))
    throw std::invalid_argument(std::string(who) +
                                ": budget needs the 244 entries of the component");
}

}  // namespace

double ADV5_CELL_FLUX(const Adv5Grid& grid, int column, int row, int layer,
                      std::span<const double> conc, double dt, int FD_WEIGHTING) {
  const FdView v = make_view(grid, "ADV5_CELL_FLUX");
  require_size(conc, nodes_of(v), "ADV5_CELL_FLUX: the concentration array");
  if (column < 1 || column > v.nc || row < 1 || row > v.nr || layer < 1 || layer > v.nl)
    throw std::invalid_argument("ADV5_CELL_FLUX: cell outside the grid");
  const int j = column - 1, i = row - 1, k = layer - 1;
  // In a grid of 4 columns and 3 rows, cell (2, 3, 2) has j = 1, i = 2, k = 1 and so n = 1 + 2 x 4
  // + 1 x 12 = 21.
  const std::ptrdiff_t n = j + i * v.sy + k * v.sz;
  return dt * cell_flux_rate(v, n, j, i, k, conc.data(), FD_WEIGHTING == 2);
}

void adv5_formulate(const Adv5Grid& grid, int FD_WEIGHTING, std::int32_t REBUILD_MATRIX,
                    std::span<double> IMPLICIT_MATRIX) {
  // Nothing is checked or changed when no rebuild is due; the matrix keeps its earlier terms.
  if ((REBUILD_MATRIX & 1) == 0) return;
  const FdView v = make_view(grid, "ADV5_FORMULATE");
  const std::size_t nodes = nodes_of(v);
  if (IMPLICIT_MATRIX.size() < 7 * nodes)
    throw std::invalid_argument("ADV5_FORMULATE: the matrix holds fewer than 7 x NODES values");
  const bool central = FD_WEIGHTING == 2;
  // The terms are added to what the matrix already holds, so clearing it is the caller's task.
  double* diag = IMPLICIT_MATRIX.data();
  // Columns 2..7: layer above, below, row before, after, column before, after.
  double* col[8] = {nullptr,          diag,
                    diag + nodes,     diag + 2 * nodes,
                    diag + 3 * nodes, diag + 4 * nodes,
                    diag + 5 * nodes, diag + 6 * nodes};

  // Lower face of n: flow from the neighbour m into n; upper face: from n into m.
  auto lower = [&](std::ptrdiff_t n, const Face& f, double* neighbour) {
    // The matrix counts mass gained by n as positive, the opposite sign of cell_flux_rate. An
    // upstream flow of 5 from m into n has w_lo = 1, so the diagonal gets 0 and the neighbour's
    // coefficient gets +5.
    const double w_n = 1.0 - f.w_lo;
    diag[n] += f.flow * w_n;
    neighbour[n] += f.flow * (1.0 - w_n);
  };
  auto upper = [&](std::ptrdiff_t n, const Face& f, double* neighbour) {
    // Here n is the lower cell of the face. An upstream flow of 5 out of n takes 5 off the
    // diagonal and leaves the neighbour's coefficient alone.
    const double w_n = f.w_lo;
    diag[n] -= f.flow * w_n;
    neighbour[n] -= f.flow * (1.0 - w_n);
  };

  for (int k = 0; k < v.nl; ++k) {
    for (int i = 0; i < v.nr; ++i) {
      for (int j = 0; j < v.nc; ++j) {
        const std::ptrdiff_t n = j + i * v.sy + k * v.sz;
        // Rows of inactive and constant-concentration cells get no advection terms.
        if (v.ib[n] <= 0) continue;
        if (v.nl > 1) {
          if (k > 0) lower(n, layer_face(v, n - v.sz, j, i, central), col[2]);
          if (k < v.nl - 1) upper(n, layer_face(v, n, j, i, central), col[3]);
        }
        if (v.nr > 1) {
          if (i > 0) lower(n, row_face(v, n - v.sy, j, i - 1, central), col[4]);
          if (i < v.nr - 1) upper(n, row_face(v, n, j, i, central), col[5]);
        }
        if (v.nc > 1) {
          if (j > 0) lower(n, column_face(v, n - 1, j - 1, i, central), col[6]);
          if (j < v.nc - 1) upper(n, column_face(v, n, j, i, central), col[7]);
        }
      }
    }
  }
}

// The weighting has to match the one given to adv5_formulate, or the booked mass differs from what
// the solved equations moved.
void adv5_budget(const Adv5Grid& grid, int FD_WEIGHTING, std::span<const double> conc, double dt,
                 std::span<double> budget) {
  const FdView v = make_view(grid, "ADV5_BUDGET");
  require_size(conc, nodes_of(v), "ADV5_BUDGET: the concentration array");
  require_budget(budget, "ADV5_BUDGET");
  const bool central = FD_WEIGHTING == 2;
  for (int k = 0; k < v.nl; ++k)
    for (int i = 0; i < v.nr; ++i)
      for (int j = 0; j < v.nc; ++j) {
        const std::ptrdiff_t n = j + i * v.sy + k * v.sz;
        // Only constant-concentration cells are booked; active cells exchange mass among
        // themselves without an entry.
        if (v.ib[n] >= 0) continue;
        book_term6(budget, dt * cell_flux_rate(v, n, j, i, k, conc.data(), central));
      }
}

void adv5_explicit_upstream(const Adv5Grid& grid, std::span<const double> POROSITY,
                            std::span<const double> RETARDATION, std::span<const double> CONC_OLD,
                            double dt, std::span<double> CONC, std::span<double> budget) {
  const FdView v = make_view(grid, "ADV5_SOLVE");
  const std::size_t nodes = nodes_of(v);
  require_size(POROSITY, nodes, "ADV5_SOLVE: POROSITY");
  require_size(RETARDATION, nodes, "ADV5_SOLVE: RETARDATION");
  require_size(CONC_OLD, nodes, "ADV5_SOLVE: CONC_OLD");
  require_size(CONC, nodes, "ADV5_SOLVE: CONC");
  require_budget(budget, "ADV5_SOLVE");
  // Every flux must see the old concentrations. Updating in place would let a cell read neighbours
  // that have already moved. The test compares only the start addresses, so partly overlapping
  // spans are not caught.
  if (CONC.data() == CONC_OLD.data())
    throw std::invalid_argument("ADV5_SOLVE: CONC must not share storage with CONC_OLD");
  for (int k = 0; k < v.nl; ++k)
    for (int i = 0; i < v.nr; ++i)
      for (int j = 0; j < v.nc; ++j) {
        const std::ptrdiff_t n = j + i * v.sy + k * v.sz;
        // Inactive cells are skipped, and their CONC is left as the caller had it.
        if (v.ib[n] == 0) continue;
        const double m = dt * cell_flux_rate(v, n, j, i, k, CONC_OLD.data(), false);
        // The mass lost is spread over the pore volume times the retardation factor. With m = 20
        // in a cell of 10 x 10 x 2, porosity 0.25 and retardation 2, the divisor is 100 and the
        // concentration falls by 0.2.
        if (v.ib[n] > 0)
          CONC[n] =
              CONC_OLD[n] - m / (v.delr[j] * v.delc[i] * v.b[n] * POROSITY[n] * RETARDATION[n]);
        else
          book_term6(budget, m);
      }
}

void adv5_constant_cells_after_particles(const Adv5Grid& grid, std::span<const double> CONC_OLD,
                                         double dt, std::span<double> CONC,
                                         std::span<double> budget) {
  const FdView v = make_view(grid, "ADV5_SOLVE");
  const std::size_t nodes = nodes_of(v);
  require_size(CONC_OLD, nodes, "ADV5_SOLVE: CONC_OLD");
  require_size(CONC, nodes, "ADV5_SOLVE: CONC");
  require_budget(budget, "ADV5_SOLVE");
  for (int k = 0; k < v.nl; ++k)
    for (int i = 0; i < v.nr; ++i)
      for (int j = 0; j < v.nc; ++j) {
        const std::ptrdiff_t n = j + i * v.sy + k * v.sz;
        if (v.ib[n] >= 0) continue;
        // The flux below reads CONC_OLD alone, so neighbours already changed by the particle step
        // do not affect the booking.
        CONC[n] = CONC_OLD[n];
        book_term6(budget, dt * cell_flux_rate(v, n, j, i, k, CONC_OLD.data(), false));
      }
}

// This is the active cells' side of the term 6 booking: the face rates are the same upstream ones,
// but with the sign turned so that a gain is positive.
void adv5_inflow_from_constant_cells(const Adv5Grid& grid, std::span<const double> CONC_OLD,
                                     double dt, std::span<double> mass) {
  const FdView v = make_view(grid, "ADV5_SOLVE");
  const std::size_t nodes = nodes_of(v);
  require_size(CONC_OLD, nodes, "ADV5_SOLVE: CONC_OLD");
  if (mass.size() < nodes)
    throw std::invalid_argument("ADV5_SOLVE: inflow is shorter than the grid");
  const double* c = CONC_OLD.data();
  for (int k = 0; k < v.nl; ++k)
    for (int i = 0; i < v.nr; ++i)
      for (int j = 0; j < v.nc; ++j) {
        const std::ptrdiff_t n = j + i * v.sy + k * v.sz;
        // Inactive and constant-concentration cells keep this 0, and it is written for them too,
        // so mass needs no clearing beforehand.
        double s = 0.0;
        if (v.ib[n] > 0) {
          // Upstream rates over the faces to constant-concentration neighbours, as booked.
          if (k > 0 && v.ib[n - v.sz] < 0)
            s += face_mass_rate(layer_face(v, n - v.sz, j, i, false), c[n - v.sz], c[n]);
          if (k < v.nl - 1 && v.ib[n + v.sz] < 0)
            s -= face_mass_rate(layer_face(v, n, j, i, false), c[n], c[n + v.sz]);
          if (i > 0 && v.ib[n - v.sy] < 0)
            s += face_mass_rate(row_face(v, n - v.sy, j, i - 1, false), c[n - v.sy], c[n]);
          if (i < v.nr - 1 && v.ib[n + v.sy] < 0)
            s -= face_mass_rate(row_face(v, n, j, i, false), c[n], c[n + v.sy]);
          if (j > 0 && v.ib[n - 1] < 0)
            s += face_mass_rate(column_face(v, n - 1, j - 1, i, false), c[n - 1], c[n]);
          if (j < v.nc - 1 && v.ib[n + 1] < 0)
            s -= face_mass_rate(column_face(v, n, j, i, false), c[n], c[n + 1]);
        }
        mass[static_cast<std::size_t>(n)] = dt * s;
      }
}

}  // namespace quorax
