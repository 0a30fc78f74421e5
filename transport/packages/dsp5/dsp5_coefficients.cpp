// DSP5 coefficients: the dispersion tensor of the flow field at every cell face, its
// explicit stability limit, and the conversion into face conductances.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/framework/utl_array_print.h"
#include "transport/packages/dsp5/dsp5.h"

namespace quorax {

namespace {

// The grid and the per-call inputs shared by the steps below. Indices are 0-based;
// neighbour indices are clamped to the grid.
struct Grid {
  // Dimensions and array views for one call. Nothing is owned here, so the caller's arrays must
  // outlive the object. It is filled by position, and the arrays from theta to rv share one type,
  // so a changed field order would still compile while mixing them up.
  int nc, nr, nl;
  std::span<const std::int32_t> cb;
  std::span<const double> theta, delr, delc, b, qx, qy, qz, al, rh, rv;

  // Column runs fastest, then row, then layer. With nc = 10 and nr = 5, the cell (j, i, k) = (3,
  // 2, 1) is at 3 + 10 * (2 + 5 * 1) = 73. The products are formed in size_t so a large grid does
  // not overflow int.
  std::size_t at(int j, int i, int k) const {
    return static_cast<std::size_t>(j) +
           static_cast<std::size_t>(nc) *
               (static_cast<std::size_t>(i) + static_cast<std::size_t>(nr) * k);
  }
  // A boundary code of either sign takes part; 0 alone marks an inactive cell.
  bool part(std::size_t n) const { return cb[n] != 0; }
  // At the last column this returns j itself, so the "next" cell is the cell itself. The weights
  // below then become 0.5 and the interpolated values fall back to the cell's own.
  int jp(int j) const { return std::min(j + 1, nc - 1); }
  int ip(int i) const { return std::min(i + 1, nr - 1); }
  int kp(int k) const { return std::min(k + 1, nl - 1); }
  static int minus(int x) { return std::max(x - 1, 0); }
};

// One component's principal arrays and the shared cross terms.
struct Faces {
  std::span<double> xx, xy, xz, yx, yy, yz, zx, zy, zz;
  // Diffusion coefficients of the same component as xx, yy and zz.
  std::span<const double> dm;
};

// Fills xx, xy and xz at the face between columns j and j + 1: the properties are interpolated to
// the face, the two missing flux components are averaged to it, and the tensor row is formed from
// them. The results are still apparent coefficients; to_conductances scales them later.
void column_faces(const Grid& g, const Faces& f) {
  for (int k = 0; k < g.nl; ++k)
    for (int i = 0; i < g.nr; ++i)
      for (int j = 0; j < g.nc; ++j) {
        const int jn = g.jp(j);
        const std::size_t n = g.at(j, i, k), np = g.at(jn, i, k);
        // A skipped face keeps whatever its arrays held before, so zero_inactive has to run before
        // the values are used.
        if (!g.part(n) || !g.part(np)) continue;
        // Linear interpolation to the face, where the narrower cell has the nearer centre and so
        // the larger weight. Widths 10 and 30 give w = 30 / 40 = 0.75; dispersivities 4 and 8 then
        // give 0.75 * 4 + 0.25 * 8 = 5.
        const double w = g.delr[jn] / (g.delr[j] + g.delr[jn]);
        const double aL = w * g.al[n] + (1.0 - w) * g.al[np];
        const double aTH = g.rh[k] * aL, aTV = g.rv[k] * aL;
        // Diffusion is multiplied by porosity because the mechanical part is built from Darcy
        // flux, which already contains porosity. Both parts are then on the same apparent basis
        // and can be added.
        const double T =
            (w * g.theta[n] + (1.0 - w) * g.theta[np]) * (w * f.dm[n] + (1.0 - w) * f.dm[np]);
        // FLUX_X already belongs to this face, so it needs no averaging.
        const double vx = g.qx[n];
        double vy = 0.0, vz = 0.0;
        if (g.nr > 1) {
          const int im = Grid::minus(i);
          // The flux along the rows is known at row faces, not here. Each of the two cells
          // averages its lower and upper row face, and w blends the two averages. In the first row
          // the clamped index makes both readings the same face.
          vy = 0.5 * (w * (g.qy[g.at(j, im, k)] + g.qy[n]) +
                      (1.0 - w) * (g.qy[g.at(jn, im, k)] + g.qy[np]));
        }
        if (g.nl > 1) {
          const int km = Grid::minus(k);
          vz = 0.5 * (w * (g.qz[g.at(j, i, km)] + g.qz[n]) +
                      (1.0 - w) * (g.qz[g.at(jn, i, km)] + g.qz[np]));
        }
        const double V = std::sqrt(vz * vz + vy * vy + vx * vx);
        // Without flow the mechanical terms would be 0 / 0, so diffusion alone remains and the
        // cross terms vanish.
        if (V == 0.0) {
          f.xx[n] = T;
          if (g.nr > 1) f.xy[n] = 0.0;
          if (g.nl > 1) f.xz[n] = 0.0;
        } else {
          // Flux along the face normal spreads with aL, flux across it with the transverse values.
          // With vx = 3, vy = 4, vz = 0, aL = 10 and aTH = 1, V is 5, so xx = 1 * 16 / 5 + 10 * 9
          // / 5 + T = 21.2 + T and xy = 9 * 12 / 5 = 21.6.
          f.xx[n] = aTV * (vz * vz) / V + aTH * (vy * vy) / V + aL * (vx * vx) / V + T;
          // Diffusion does not enter the cross terms, so each component computes the same values
          // and one shared grid is enough.
          if (g.nr > 1) f.xy[n] = (aL - aTH) * vx * vy / V;
          if (g.nl > 1) f.xz[n] = (aL - aTV) * vx * vz / V;
        }
      }
}

// The counterpart of column_faces for the face between rows i and i + 1: the row flux is read
// directly and the column and layer fluxes are averaged to the face.
void row_faces(const Grid& g, const Faces& f) {
  for (int k = 0; k < g.nl; ++k)
    for (int j = 0; j < g.nc; ++j)
      for (int i = 0; i < g.nr; ++i) {
        const int in = g.ip(i);
        const std::size_t n = g.at(j, i, k), np = g.at(j, in, k);
        // As in column_faces, skipped entries are left for zero_inactive to clear.
        if (!g.part(n) || !g.part(np)) continue;
        const double w = g.delc[in] / (g.delc[i] + g.delc[in]);
        const double aL = w * g.al[n] + (1.0 - w) * g.al[np];
        const double aTH = g.rh[k] * aL, aTV = g.rv[k] * aL;
        const double T =
            (w * g.theta[n] + (1.0 - w) * g.theta[np]) * (w * f.dm[n] + (1.0 - w) * f.dm[np]);
        const double vy = g.qy[n];
        double vx = 0.0, vz = 0.0;
        if (g.nc > 1) {
          const int jm = Grid::minus(j);
          vx = 0.5 * (w * (g.qx[g.at(jm, i, k)] + g.qx[n]) +
                      (1.0 - w) * (g.qx[g.at(jm, in, k)] + g.qx[np]));
        }
        if (g.nl > 1) {
          const int km = Grid::minus(k);
          vz = 0.5 * (w * (g.qz[g.at(j, i, km)] + g.qz[n]) +
                      (1.0 - w) * (g.qz[g.at(j, in, km)] + g.qz[np]));
        }
        const double V = std::sqrt(vz * vz + vy * vy + vx * vx);
        if (V == 0.0) {
          f.yy[n] = T;
          if (g.nc > 1) f.yx[n] = 0.0;
          if (g.nl > 1) f.yz[n] = 0.0;
        } else {
          // The roles of vx and vy are exchanged here: vy is now the flux along the normal and
          // takes aL, while vx takes aTH.
          f.yy[n] = aTV * (vz * vz) / V + aTH * (vx * vx) / V + aL * (vy * vy) / V + T;
          if (g.nc > 1) f.yx[n] = (aL - aTH) * vy * vx / V;
          if (g.nl > 1) f.yz[n] = (aL - aTV) * vy * vz / V;
        }
      }
}

// Fills zz, zx and zy at the face between layers k and k + 1. Unlike the other two directions, the
// two cells may have different vertical ratios, and both horizontal flux components use the
// vertical transverse dispersivity.
void layer_faces(const Grid& g, const Faces& f) {
  for (int i = 0; i < g.nr; ++i)
    for (int j = 0; j < g.nc; ++j)
      for (int k = 0; k < g.nl; ++k) {
        const int kn = g.kp(k);
        const std::size_t n = g.at(j, i, k), np = g.at(j, i, kn);
        if (!g.part(n) || !g.part(np)) continue;
        // The spacing in this direction is the saturated thickness, which can differ from cell to
        // cell, so the weight depends on the cell and not just on the layer.
        const double w = g.b[np] / (g.b[n] + g.b[np]);
        const double aL = w * g.al[n] + (1.0 - w) * g.al[np];
        // Each cell's own vertical transverse dispersivity, interpolated.
        const double aTV = w * g.al[n] * g.rv[k] + (1.0 - w) * g.al[np] * g.rv[kn];
        const double T =
            (w * g.theta[n] + (1.0 - w) * g.theta[np]) * (w * f.dm[n] + (1.0 - w) * f.dm[np]);
        const double vz = g.qz[n];
        double vx = 0.0, vy = 0.0;
        if (g.nc > 1) {
          const int jm = Grid::minus(j);
          vx = 0.5 * (w * (g.qx[g.at(jm, i, k)] + g.qx[n]) +
                      (1.0 - w) * (g.qx[g.at(jm, i, kn)] + g.qx[np]));
        }
        if (g.nr > 1) {
          const int im = Grid::minus(i);
          vy = 0.5 * (w * (g.qy[g.at(j, im, k)] + g.qy[n]) +
                      (1.0 - w) * (g.qy[g.at(j, im, kn)] + g.qy[np]));
        }
        const double V = std::sqrt(vz * vz + vy * vy + vx * vx);
        if (V == 0.0) {
          f.zz[n] = T;
          if (g.nc > 1) f.zx[n] = 0.0;
          if (g.nr > 1) f.zy[n] = 0.0;
        } else {
          // Both horizontal components lie across the face normal, so both take aTV; the
          // horizontal ratio plays no part at a layer face.
          f.zz[n] = aTV * (vy * vy) / V + aTV * (vx * vx) / V + aL * (vz * vz) / V + T;
          if (g.nc > 1) f.zx[n] = (aL - aTV) * vz * vx / V;
          if (g.nr > 1) f.zy[n] = (aL - aTV) * vz * vy / V;
        }
      }
}

// Every face with an inactive cell on either side, and every cross term that would
// reach into an inactive cell, carries nothing.
void zero_inactive(const Grid& g, const Faces& f) {
  for (int k = 0; k < g.nl; ++k)
    for (int i = 0; i < g.nr; ++i)
      for (int j = 0; j < g.nc; ++j) {
        // The work is driven from the inactive cells: each one clears the entries around it that
        // depend on it. Clamped indices at the grid edge can name an entry twice, which does no
        // harm.
        if (g.part(g.at(j, i, k))) continue;
        const int jm = Grid::minus(j), jn = g.jp(j);
        const int im = Grid::minus(i), in = g.ip(i);
        const int km = Grid::minus(k), kn = g.kp(k);
        if (g.nc > 1) {
          f.xx[g.at(jm, i, k)] = 0.0;
          f.xx[g.at(j, i, k)] = 0.0;
          // The cross gradient at a column face reaches one row and one layer to each side of both
          // adjoining cells. An inactive cell at column 4, row 2 therefore clears xy at columns 3
          // and 4 in rows 1, 2 and 3. The row and layer blocks below follow the same pattern.
          for (const int jj : {jm, j}) {
            if (g.nr > 1)
              for (const int ii : {im, i, in}) f.xy[g.at(jj, ii, k)] = 0.0;
            if (g.nl > 1)
              for (const int kk : {km, k, kn}) f.xz[g.at(jj, i, kk)] = 0.0;
          }
        }
        if (g.nr > 1) {
          f.yy[g.at(j, im, k)] = 0.0;
          f.yy[g.at(j, i, k)] = 0.0;
          for (const int ii : {im, i}) {
            if (g.nc > 1)
              for (const int jj : {jm, j, jn}) f.yx[g.at(jj, ii, k)] = 0.0;
            if (g.nl > 1)
              for (const int kk : {km, k, kn}) f.yz[g.at(j, ii, kk)] = 0.0;
          }
        }
        if (g.nl > 1) {
          f.zz[g.at(j, i, km)] = 0.0;
          f.zz[g.at(j, i, k)] = 0.0;
          for (const int kk : {km, k}) {
            if (g.nc > 1)
              for (const int jj : {jm, j, jn}) f.zx[g.at(jj, i, kk)] = 0.0;
            if (g.nr > 1)
              for (const int ii : {im, i, in}) f.zy[g.at(j, ii, kk)] = 0.0;
          }
        }
      }
}

// The smallest step found so far and where it occurs. One object serves all components, so the
// result is the minimum over all of them.
struct Limit {
  double value = 1e30;
  int k = 0, i = 0, j = 0;  // 1-based cell of the limit, 0 when none
};

// Takes half the porosity over the sum of D / distance^2 at the cell's upper faces. It needs the
// apparent coefficients, so it must run before to_conductances. With porosity 0.3, xx = 0.06, a
// spacing of 10 and no other term, S = 0.0006 and the step is 0.5 * 0.3 / 0.0006 = 250.
void stability(const Grid& g, const Faces& f, Limit& limit) {
  for (int k = 0; k < g.nl; ++k)
    for (int i = 0; i < g.nr; ++i)
      for (int j = 0; j < g.nc; ++j) {
        const std::size_t n = g.at(j, i, k);
        if (!g.part(n)) continue;
        double S = 0.0;
        // The outer face of the last column also holds a computed coefficient, since its neighbour
        // index was clamped; this test keeps it out of the limit.
        if (g.nc > 1 && j < g.nc - 1 && g.part(g.at(j + 1, i, k))) {
          const double dx = 0.5 * (g.delr[j] + g.delr[j + 1]);
          S += f.xx[n] / (dx * dx);
        }
        if (g.nr > 1 && i < g.nr - 1 && g.part(g.at(j, i + 1, k))) {
          const double dy = 0.5 * (g.delc[i] + g.delc[i + 1]);
          S += f.yy[n] / (dy * dy);
        }
        if (g.nl > 1 && k < g.nl - 1 && g.part(g.at(j, i, k + 1))) {
          const double dz = 0.5 * (g.b[n] + g.b[g.at(j, i, k + 1)]);
          S += f.zz[n] / (dz * dz);
        }
        // A cell without any dispersion sets no limit, and skipping it avoids a division by zero.
        if (S > 0.0) {
          const double t = 0.5 * g.theta[n] / S;
          // The strict comparison keeps the first cell found when several share the smallest step.
          if (t < limit.value) limit = Limit{t, k + 1, i + 1, j + 1};
        }
      }
}

// Has to be called before to_conductances, since the heading promises apparent coefficients and
// the conversion overwrites the same arrays.
void print_component(korva::UnitTable& units, int listing_unit, int flow_step, int period,
                     int print_code, int c, const Grid& g, const Faces& f) {
  korva::Unit& listing = units.get(listing_unit);
  listing.write_record("");
  listing.write_record(
      " PRINTED DISPERSION COEFFICIENTS ARE APPARENT Dij"
      " CALCULATED USING DARCY FLUX RATHER THAN SEEPAGE VELOCITY");
  const std::string number = korva::fmt_i(c, 3, 3);
  const std::size_t cells = static_cast<std::size_t>(g.nc) * g.nr;
  // Cuts the grid into one slice of nc * nr values per layer; k is 1-based for the printout, hence
  // k - 1 in the offset.
  auto print = [&](std::span<const double> a, const std::string& label) {
    for (int k = 1; k <= g.nl; ++k)
      UTL_PRINT_REAL_ARRAY(units, a.subspan((k - 1) * cells, cells), label, 0, flow_step, period,
                           g.nc, g.nr, k, print_code, listing_unit);
  };
  // The cross terms are the same for all components, so they are printed once, with the first.
  const bool first = c == 1;
  if (g.nc > 1) print(f.xx, "Dxx^ Comp. # " + number);
  if (g.nc > 1 && g.nr > 1 && first) print(f.xy, "Dxy^ Comp. ALL  ");
  if (g.nc > 1 && g.nl > 1 && first) print(f.xz, "Dxz^ Comp. ALL  ");
  if (g.nr > 1) print(f.yy, "Dyy^ Comp. # " + number);
  if (g.nr > 1 && g.nc > 1 && first) print(f.yx, "Dyx^ Comp. ALL  ");
  if (g.nr > 1 && g.nl > 1 && first) print(f.yz, "Dyz^ Comp. ALL  ");
  if (g.nl > 1) print(f.zz, "Dzz^ Comp. # " + number);
  if (g.nl > 1 && g.nc > 1 && first) print(f.zx, "Dzx^ Comp. ALL  ");
  if (g.nl > 1 && g.nr > 1 && first) print(f.zy, "Dzy^ Comp. ALL  ");
}

// Multiplies a face's coefficient by area / distance. A face without area (a cell of no
// saturated thickness) carries no flux: its coefficients become 0 rather than keep an
// apparent coefficient that would be taken as a conductance.
void convert(double& coefficient, double area, double distance) {
  if (area > 0.0) {
    // A zero is left alone because a zero distance would make area / distance infinite, and 0
    // times infinity is NaN.
    if (coefficient != 0.0) coefficient *= area / distance;
  } else {
    coefficient = 0.0;
  }
}

// Scales the coefficients in place, so it must run exactly once on freshly computed values; a
// second pass would multiply by area / distance again.
void to_conductances(const Grid& g, const Faces& f) {
  for (int k = 0; k < g.nl; ++k)
    for (int i = 0; i < g.nr; ++i)
      for (int j = 0; j < g.nc; ++j) {
        const std::size_t n = g.at(j, i, k);
        // The entries of an inactive cell were already cleared by zero_inactive.
        if (!g.part(n)) continue;
        const int jm = Grid::minus(j), jn = g.jp(j);
        const int im = Grid::minus(i), in = g.ip(i);
        const int km = Grid::minus(k), kn = g.kp(k);
        // Distance between the centres of the layers on either side of a cell.
        auto across_layers = [&](std::size_t c, std::size_t below, std::size_t above) {
          // Half of each neighbour plus the whole cell between them. At the top or bottom layer
          // the clamped index puts a layer of the cell's own thickness in place of the missing
          // one.
          return g.b[c] + 0.5 * (g.b[below] + g.b[above]);
        };
        if (g.nc > 1) {
          const std::size_t np = g.at(jn, i, k);
          const double w = g.delr[jn] / (g.delr[j] + g.delr[jn]);
          // Face area is the saturated thickness interpolated to the face times the row width.
          const double A = (w * g.b[n] + (1.0 - w) * g.b[np]) * g.delc[i];
          convert(f.xx[n], A, 0.5 * (g.delr[j] + g.delr[jn]));
          // A cross term acts on a gradient taken between the rows on either side, so its distance
          // spans two steps. Row widths 10, 20 and 30 give 0.5 * (10 + 30) + 20 = 40, the distance
          // from the first centre to the third.
          if (g.nr > 1) convert(f.xy[n], A, 0.5 * (g.delc[im] + g.delc[in]) + g.delc[i]);
          if (g.nl > 1)
            convert(f.xz[n], A,
                    w * across_layers(n, g.at(j, i, km), g.at(j, i, kn)) +
                        (1.0 - w) * across_layers(np, g.at(jn, i, km), g.at(jn, i, kn)));
        }
        if (g.nr > 1) {
          const std::size_t np = g.at(j, in, k);
          const double w = g.delc[in] / (g.delc[i] + g.delc[in]);
          const double A = (w * g.b[n] + (1.0 - w) * g.b[np]) * g.delr[j];
          convert(f.yy[n], A, 0.5 * (g.delc[i] + g.delc[in]));
          if (g.nc > 1) convert(f.yx[n], A, 0.5 * (g.delr[jm] + g.delr[jn]) + g.delr[j]);
          if (g.nl > 1)
            convert(f.yz[n], A,
                    w * across_layers(n, g.at(j, i, km), g.at(j, i, kn)) +
                        (1.0 - w) * across_layers(np, g.at(j, in, km), g.at(j, in, kn)));
        }
        if (g.nl > 1) {
          // A layer face has the plan area of the cell, whatever its saturated thickness.
          const double A = g.delr[j] * g.delc[i];
          convert(f.zz[n], A, 0.5 * (g.b[n] + g.b[g.at(j, i, kn)]));
          if (g.nc > 1) convert(f.zx[n], A, 0.5 * (g.delr[jm] + g.delr[jn]) + g.delr[j]);
          if (g.nr > 1) convert(f.zy[n], A, 0.5 * (g.delc[im] + g.delc[in]) + g.delc[i]);
        }
      }
}

// Turns a failed size check into an exception carrying the routine's name, before any output array
// is touched.
void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(std::string("DSP5_COEFFICIENTS: ") + what);
}

}  // namespace

void DSP5_COEFFICIENTS(korva::UnitTable& units, int listing_unit, int FLOW_STEP, int PERIOD,
                       int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_MOBILE,
                       std::span<const std::int32_t> CELL_BOUNDARY,
                       std::span<const double> POROSITY, std::span<const double> DELR,
                       std::span<const double> DELC, std::span<const double> SAT_THICKNESS,
                       std::span<const double> FLUX_X, std::span<const double> FLUX_Y,
                       std::span<const double> FLUX_Z, std::span<const double> AL,
                       std::span<const double> HORIZONTAL_TRANSVERSE_RATIO,
                       std::span<const double> VERTICAL_TRANSVERSE_RATIO,
                       std::span<const double> DIFFUSION_COEFFICIENT, int DISPERSION_PRINT_CODE,
                       const Dsp5Tensor& D, double& DISPERSION_STEP_LIMIT) {
  const std::size_t G = static_cast<std::size_t>(N_COLUMNS) * N_ROWS * N_LAYERS;
  // With no mobile components the loop below does not run, and the step limit stays at 1e30 with
  // cell 0, 0, 0.
  const std::size_t M = static_cast<std::size_t>(std::max(N_MOBILE, 0));
  require(N_COLUMNS >= 1 && N_ROWS >= 1 && N_LAYERS >= 1, "grid dimensions must be at least 1");
  require(CELL_BOUNDARY.size() >= G && POROSITY.size() >= G && SAT_THICKNESS.size() >= G &&
              FLUX_X.size() >= G && FLUX_Y.size() >= G && FLUX_Z.size() >= G && AL.size() >= G,
          "a cell array is shorter than the grid");
  require(DELR.size() >= static_cast<std::size_t>(N_COLUMNS) &&
              DELC.size() >= static_cast<std::size_t>(N_ROWS) &&
              HORIZONTAL_TRANSVERSE_RATIO.size() >= static_cast<std::size_t>(N_LAYERS) &&
              VERTICAL_TRANSVERSE_RATIO.size() >= static_cast<std::size_t>(N_LAYERS),
          "a column, row or layer array is too short");
  require(DIFFUSION_COEFFICIENT.size() >= G * M && D.Dxx.size() >= G * M && D.Dyy.size() >= G * M &&
              D.Dzz.size() >= G * M,
          "a per-component array is shorter than the grid times the mobile components");
  require(D.Dxy.size() >= G && D.Dxz.size() >= G && D.Dyx.size() >= G && D.Dyz.size() >= G &&
              D.Dzx.size() >= G && D.Dzy.size() >= G,
          "a cross-term array is shorter than the grid");

  // The order must follow the fields of Grid exactly.
  const Grid g{N_COLUMNS,
               N_ROWS,
               N_LAYERS,
               CELL_BOUNDARY,
               POROSITY,
               DELR,
               DELC,
               SAT_THICKNESS,
               FLUX_X,
               FLUX_Y,
               FLUX_Z,
               AL,
               HORIZONTAL_TRANSVERSE_RATIO,
               VERTICAL_TRANSVERSE_RATIO};
  Limit limit;
  for (std::size_t c = 0; c < M; ++c) {
    // The principal arrays advance by one grid per component, while the cross terms use the same
    // first grid each time. With G = 1000, the second component has Dxx entries 1000 to 1999 but
    // Dxy entries 0 to 999.
    const Faces f{D.Dxx.subspan(c * G, G), D.Dxy.first(G),
                  D.Dxz.first(G),          D.Dyx.first(G),
                  D.Dyy.subspan(c * G, G), D.Dyz.first(G),
                  D.Dzx.first(G),          D.Dzy.first(G),
                  D.Dzz.subspan(c * G, G), DIFFUSION_COEFFICIENT.subspan(c * G, G)};
    // In a direction with a single cell the matching arrays are neither computed, cleared nor
    // converted, so they keep the caller's values.
    if (N_COLUMNS > 1) column_faces(g, f);
    if (N_ROWS > 1) row_faces(g, f);
    if (N_LAYERS > 1) layer_faces(g, f);
    zero_inactive(g, f);
    stability(g, f, limit);
    if (DISPERSION_PRINT_CODE != 0)
      print_component(units, listing_unit, FLOW_STEP, PERIOD, DISPERSION_PRINT_CODE,
                      static_cast<int>(c) + 1, g, f);
    // The shared cross terms were rewritten above for this component, so converting
    // them here converts them once in all.
    to_conductances(g, f);
  }
  DISPERSION_STEP_LIMIT = limit.value;

  using korva::fmt_i;
  korva::Unit& listing = units.get(listing_unit);
  listing.write_record("");
  listing.write_record(" MAXIMUM STEPSIZE WHICH MEETS STABILITY CRITERION OF THE DISPERSION TERM");
  listing.write_record(" =" + korva::fmt_g(limit.value, 11, 4) + "(WHEN MIN. R.F.=1)  AT K=" +
                       fmt_i(limit.k, 4) + ", I=" + fmt_i(limit.i, 4) + ", J=" + fmt_i(limit.j, 4));
}

}  // namespace quorax
