// TOB5 evaluation at the end of a transport step: concentrations at observation wells
// and mass fluxes through groups of sink/source cells.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/packages/tob5/tob5.h"

namespace quorax {

namespace {

using korva::fmt_g;
using korva::fmt_i;

// Evaluates the observations due at the end of a transport step, writes them as text lines and,
// when a save unit is set, as binary records. In both entry points observation_active picks the
// observations, a value is computed for each, and weighted residuals are collected in OBS_WORK for
// TOB5_STATISTICS. Concentrations come from layer shares with optional bilinear interpolation;
// fluxes are flow times concentration summed over an object's cells. Both entry points use
// OBS_WORK, so its contents do not outlast the next call. The flux function also writes its
// results back into FLUX_OBS_DATA.
constexpr std::string_view kDryCell = "obs well at a dry cell  ";
constexpr std::string_view kInvalidLog = "invalid log conversion  ";
constexpr std::string_view kNoObservedConc = "no observed conc given  ";
constexpr std::string_view kNoObservedFlux = "no observed flux given  ";

// The tables store whole numbers as doubles. The cast drops any fraction toward zero, and the
// value must fit an int.
int truncated(double v) {
  return static_cast<int>(v);
}

// General form with a leading digit, 12 columns, 4 digits.
std::string g4(double v) {
  return fmt_g(v, 12, 4, 1);
}

// An elapsed time t >= 0 falls into the step that ends at or after it; -n selects every
// n-th transport step of the flow time step and is then recorded at the step's end.
bool observation_active(double& t, const Tob5Step& step) {
  // Open at the start and closed at the end, so a time on a step boundary counts once: with steps
  // 0 to 10 and 10 to 20, t = 10 belongs to the first and t = 20 to the second.
  if (t >= 0.0) return step.TRANSPORT_STEP_START < t && t <= step.TRANSPORT_TIME;
  const double every = -t;
  // Input rejects -1 < t < 0; a stored one (or one too large for an int) never fires.
  if (every < 1.0 || every > 2147483647.0) return false;
  // The range test above also keeps this cast within int. A stored -3 fires at transport steps 3,
  // 6 and 9, and t then becomes a real time that the caller can print and save.
  const int m = static_cast<int>(every);
  if (step.TRANSPORT_STEP % m != 0) return false;
  t = step.TRANSPORT_TIME;
  return true;
}

// Takes t as resolved by observation_active; a raw -n would otherwise be saved as a time.
void write_pst(korva::UnitTable& units, int unit, const std::string& name, double t, double v) {
  korva::Unit& pst = units.get(unit);
  pst.write_chars(name, 12);
  pst.write_f64(t);
  pst.write_f64(v);
}

// Grid-order index of (column, row, layer, component), all 1-based.
struct GridIndex {
  std::size_t nc, nr, nodes;
  // With 10 columns, 5 rows and 100 nodes, column 4, row 3, layer 2 of component 2 gives 100 + (1
  // * 5 + 2) * 10 + 3 = 173.
  std::size_t operator()(int j, int i, int k, int s) const {
    return static_cast<std::size_t>(s - 1) * nodes +
           (static_cast<std::size_t>(k - 1) * nr + static_cast<std::size_t>(i - 1)) * nc +
           static_cast<std::size_t>(j - 1);
  }
};

}  // namespace

void TOB5_CONC_OBSERVATIONS(korva::UnitTable& units, std::ostream& screen,
                            const Tob5Settings& settings, const Tob5Step& step,
                            const Tob5Grid& grid, const Tob5Arrays& arrays) {
  korva::Unit& out = units.get(settings.CONC_OBS_UNIT);
  const int residual = settings.CONC_RESIDUAL_OPTION;
  const int log_option = settings.CONC_LOG_OPTION;
  TOB5_STEP_HEADER(out, step);

  const std::string well_heading = " WELLID        X_GRID      Y_GRID     LAYER ROW COLUMN";
  // A negative residual option matches no branch here, and the loop below writes no text lines for
  // it either; only the binary records remain.
  if (residual > 0 && log_option == 0) {
    out.write_record(well_heading + " SPECIES  CALCULATED   OBSERVED   WEIGHT    (CAL.-OBS.)");
    out.write_record(" " + std::string(108, '.'));
  } else if (residual > 0 && log_option > 0) {
    out.write_record(well_heading + " SPECIES  CALCULATED   OBSERVED   WEIGHT  LogCAL-LogOBS");
    out.write_record(" " + std::string(110, '.'));
  } else if (residual == 0) {
    out.write_record(well_heading + " SPECIES  CALCULATED  ");
    out.write_record(" " + std::string(75, '.'));
  }

  const int N = std::max(settings.N_CONC_OBS, 0);
  const std::size_t cols = static_cast<std::size_t>(N);
  const std::span<double> work = arrays.OBS_WORK;
  const GridIndex at{
      static_cast<std::size_t>(grid.N_COLUMNS), static_cast<std::size_t>(grid.N_ROWS),
      static_cast<std::size_t>(grid.N_COLUMNS) * static_cast<std::size_t>(grid.N_ROWS) *
          static_cast<std::size_t>(grid.N_LAYERS)};
  const bool log_residuals = (residual > 0 && log_option > 0) || (residual < 0 && log_option < 0);
  int n = 0, active = 0;
  double sum_r2 = 0.0, sum_abs = 0.0;

  for (int i = 1; i <= N; ++i) {
    const std::size_t ci = static_cast<std::size_t>(i - 1);
    const double* d = &arrays.CONC_OBS_DATA[ci * kConcObsFields];
    const int L0 = truncated(d[0]), row = truncated(d[1]), column = truncated(d[2]);
    const int s = truncated(d[3]);
    // A copy, so that turning an interval into a time leaves the stored -n intact for later steps.
    double t = d[4];
    const double row_offset = d[5], column_offset = d[6], w = d[7], o = d[8];
    if (!observation_active(t, step)) continue;
    ++active;

    const std::size_t jc = static_cast<std::size_t>(column - 1),
                      ir = static_cast<std::size_t>(row - 1);
    // Offsets are fractions of the cell's width, measured from its centre.
    const double x = grid.CELL_CENTRE_X[jc] + column_offset * grid.DELR[jc];
    const double y = grid.CELL_CENTRE_Y[ir] + row_offset * grid.DELC[ir];
    // J1 and J2 are neighbouring columns used for interpolation. With widths of 10, column 5
    // centred at 45 and an offset of -0.2, x is 43, J1 is 4, J2 is 5 and fx = (43 - 35) / 10 =
    // 0.8. A well exactly on its centre takes the lower pair with fx = 1.
    const int J1 = x > grid.CELL_CENTRE_X[jc] ? column : std::max(column - 1, 1);
    const int J2 = std::min(J1 + 1, grid.N_COLUMNS);
    // Rows follow the same rule. The two grid edges differ: in column 1 an offset of -0.3 with
    // equal widths gives fx = -0.3, while past the last centre J1 equals J2, the fraction is 0 and
    // the edge cell's value is used as it is.
    const int I1 = y > grid.CELL_CENTRE_Y[ir] ? row : std::max(row - 1, 1);
    const int I2 = std::min(I1 + 1, grid.N_ROWS);
    const auto u = [](int k) { return static_cast<std::size_t>(k - 1); };
    // Not clipped: beyond the outer centres the value is extrapolated linearly.
    const double fx =
        J1 == J2 ? 0.0
                 : (x - grid.CELL_CENTRE_X[u(J1)]) / ((grid.DELR[u(J1)] + grid.DELR[u(J2)]) / 2.0);
    const double fy =
        I1 == I2 ? 0.0
                 : (y - grid.CELL_CENTRE_Y[u(I1)]) / ((grid.DELC[u(I1)] + grid.DELC[u(I2)]) / 2.0);

    // A positive L0 observes that one layer. A negative one, such as -3, reads three layers and
    // their shares from this observation's N_LAYERS slots. With 0 no layer is visited and the well
    // is reported as dry.
    const int n_layers = L0 >= 1 ? 1 : (L0 < 0 ? -L0 : 0);
    double calc = 0.0;
    bool wet = false;
    for (int m = 0; m < n_layers; ++m) {
      const std::size_t lm =
          ci * static_cast<std::size_t>(grid.N_LAYERS) + static_cast<std::size_t>(m);
      const int k = L0 >= 1 ? L0 : arrays.OBS_LAYERS[lm];
      const double share = L0 >= 1 ? 1.0 : arrays.OBS_LAYER_SHARES[lm];
      // A layer with boundary code 0 adds nothing, and its share is not passed to the others:
      // shares of 0.5 and 0.5 with one layer dry and 10 in the other give 5. Negative codes count
      // as wet.
      if (grid.CELL_BOUNDARY[at(column, row, k, s)] == 0) continue;
      wet = true;
      const double own = grid.CONC[at(column, row, k, s)];
      double v = own;
      if (settings.CONC_INTERP_OPTION > 0) {
        // A dry corner takes the observation cell's own value.
        const auto corner = [&](int j, int ii) {
          const std::size_t c = at(j, ii, k, s);
          return grid.CELL_BOUNDARY[c] == 0 ? own : grid.CONC[c];
        };
        // The four weights sum to 1 even when a fraction is negative, so a uniform concentration
        // comes out unchanged. With fx = 0.8 and fy = 0.5 they are 0.1, 0.1, 0.4 and 0.4.
        v = (1.0 - fx) * (1.0 - fy) * corner(J1, I1) + (1.0 - fx) * fy * corner(J1, I2) +
            fx * (1.0 - fy) * corner(J2, I1) + fx * fy * corner(J2, I2);
      }
      calc += share * v;
    }

    const std::string lead = " " + arrays.COBSNAM[ci] + g4(x) + g4(y) + fmt_i(L0, 5) +
                             fmt_i(row, 5) + fmt_i(column, 5) + "   " + fmt_i(s, 4) + "  ";
    // Captures calc by reference, so a dry well's line shows the inactive concentration assigned
    // just before the call.
    const auto status_line = [&](std::string_view status) {
      out.write_record(lead + g4(calc) + "   " + std::string(status));
    };
    // The order of these tests matters: a dry well has no computed concentration to judge, and a
    // value without a logarithm must be caught before log10 is taken further down.
    if (!wet) {
      calc = grid.INACTIVE_CONC;
      if (residual >= 0) status_line(kDryCell);
    } else if (log_residuals && calc <= 0.0) {
      if (residual > 0) status_line(kInvalidLog);
    } else if (w < 0.0) {
      // A negative weight marks an observation without an observed value. It counts as active but
      // adds nothing to the sums.
      if (residual > 0) status_line(kNoObservedConc);
    } else if (residual == 0) {
      out.write_record(lead + g4(calc));
    } else if (residual > 0) {
      if (log_option > 0 && o <= 0.0) {
        // An observed value of 0 or below has no logarithm; it stays out of the statistics.
        status_line(kInvalidLog);
      } else {
        // With the log option set, calc is above 0 here because an earlier branch took the rest.
        // For o = 10, calc = 100 and w = 2 the residual is (2 - 1) * 2 = 2.
        const double xo = log_option > 0 ? std::log10(o) : o;
        const double yc = log_option > 0 ? std::log10(calc) : calc;
        const double r = (yc - xo) * w;
        // The three columns start at 0, cols and 2 * cols even if fewer than N rows get filled. n
        // advances only here, so the filled rows have no gaps.
        work[static_cast<std::size_t>(n)] = xo;
        work[cols + static_cast<std::size_t>(n)] = yc;
        work[2 * cols + static_cast<std::size_t>(n)] = r;
        ++n;
        sum_r2 += r * r;
        sum_abs += std::fabs(r);
        out.write_record(lead + g4(calc) + g4(o) + g4(w) + g4(r));
      }
    }
    // Every active observation is saved, with the plain concentration even when the residuals are
    // logarithmic.
    if (settings.SAVE_OBS_UNIT > 0)
      write_pst(units, settings.SAVE_OBS_UNIT, arrays.COBSNAM[ci], t, calc);
  }

  TOB5_STATISTICS(out, screen, residual, n, active, work.subspan(0, 3 * cols), N, sum_r2, sum_abs,
                  "[No obs wells active at current transport step]");
}

void TOB5_FLUX_OBSERVATIONS(korva::UnitTable& units, std::ostream& screen,
                            const Tob5Settings& settings, const Tob5Step& step,
                            const Tob5Grid& grid, const Tob5SinkSources& sinks,
                            const Tob5Arrays& arrays) {
  korva::Unit& out = units.get(settings.FLUX_OBS_UNIT);
  const int residual = settings.FLUX_RESIDUAL_OPTION;
  TOB5_STEP_HEADER(out, step);
  const std::string heading = "   NO. NAME            TIME   SPECIES      ";
  if (residual > 0) {
    out.write_record(heading + "CALCULATED   OBSERVED   WEIGHT     (CAL.-OBS.)");
    out.write_record(" " + std::string(88, '.'));
  } else if (residual == 0) {
    out.write_record(heading + "CALCULATED  ");
    out.write_record(" " + std::string(54, '.'));
  }

  const int N = std::max(settings.N_FLUX_OBS, 0);
  const std::size_t cols = static_cast<std::size_t>(N);
  const std::span<double> work = arrays.OBS_WORK;
  // Clears rows that an earlier call may have left in the shared array, which must hold at least 3
  // * N values.
  std::fill_n(work.begin(), 3 * cols, 0.0);
  const int NC = grid.N_COLUMNS, NR = grid.N_ROWS;
  const std::size_t per_layer = static_cast<std::size_t>(NC) * static_cast<std::size_t>(NR);
  const std::size_t nodes = per_layer * static_cast<std::size_t>(grid.N_LAYERS);
  const GridIndex at{static_cast<std::size_t>(NC), static_cast<std::size_t>(NR), nodes};
  // The stride follows the capacity, not an object's own cell count. With a capacity of 10 a
  // record has 23 values: cell numbers start at index 3 and their factors at index 13.
  const std::size_t record =
      static_cast<std::size_t>(tob5_flux_object_fields(settings.MAX_FLUX_CELLS));
  const std::size_t ncomp = static_cast<std::size_t>(grid.N_COMPONENTS);
  int n = 0, active = 0;
  double sum_r2 = 0.0, sum_abs = 0.0;

  for (int jo = 1; jo <= N; ++jo) {
    double* d = &arrays.FLUX_OBS_DATA[static_cast<std::size_t>(jo - 1) * kFluxObsFields];
    const int b = truncated(d[0]), s = truncated(d[1]);
    double t = d[2];
    const double w = d[3], o = d[4];
    if (!observation_active(t, step)) {
      // Resetting an observation that is not due keeps an earlier step's fluxes from staying in
      // fields 6 and 7.
      d[5] = 0.0;
      d[6] = 0.0;
      continue;
    }
    ++active;

    const double* object = &arrays.FLUX_OBJECTS[static_cast<std::size_t>(b - 1) * record];
    const int nc = truncated(object[1]), T = truncated(object[2]);
    double M = 0.0, Q = 0.0;
    for (int k = 1; k <= nc; ++k) {
      // Cell numbers count from 1 in grid order. With 10 columns and 5 rows, c = 74 gives layer 73
      // / 50 + 1 = 2, row 23 / 10 + 1 = 3 and column 73 % 10 + 1 = 4.
      const long long c = static_cast<long long>(object[2 + k]);
      const double f = object[2 + settings.MAX_FLUX_CELLS + k];
      const int layer = static_cast<int>((c - 1) / static_cast<long long>(per_layer)) + 1;
      const int row = static_cast<int>(((c - 1) % static_cast<long long>(per_layer)) / NC) + 1;
      const int column = static_cast<int>((c - 1) % NC) + 1;
      const std::size_t cell = at(column, row, layer, s);
      // Thickness is read at the first component's index, so the cell has the same volume for each
      // component.
      const std::size_t cell0 = at(column, row, layer, 1);
      const std::size_t areal = static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(NC) +
                                static_cast<std::size_t>(column - 1);
      const std::size_t areal_s = static_cast<std::size_t>(s - 1) * per_layer + areal;
      const double V = grid.DELR[static_cast<std::size_t>(column - 1)] *
                       grid.DELC[static_cast<std::size_t>(row - 1)] * grid.SAT_THICKNESS[cell0];
      // Narrower than the test for observation wells: negative boundary codes are left out here,
      // as they are in the SSM5 terms.
      const bool takes_part = grid.CELL_BOUNDARY[cell] > 0;
      const double c0 = grid.CONC[cell];
      // Another cell's concentration, when the number names a cell of the grid.
      const auto source_cell = [&](double number, double fallback) {
        // Source cells are stored as negative numbers, so the sign is turned: -125 reads cell 125
        // of component s. A number that truncates to 0 or lies beyond the grid yields the
        // fallback, where cell_conc in SSM5 throws.
        const long long src = static_cast<long long>(-number);
        return src >= 1 && src <= static_cast<long long>(nodes)
                   ? grid.CONC[static_cast<std::size_t>(s - 1) * nodes +
                               static_cast<std::size_t>(src - 1)]
                   : fallback;
      };

      // The flag is tested together with the type because the areal arrays may be read only when
      // it is set.
      if (T == 7 && sinks.RECHARGE) {
        // Recharge counts only in the layer that receives it; an object cell above or below that
        // layer adds nothing.
        if (sinks.RECHARGE_LAYER[areal] == layer && takes_part) {
          const double flux = sinks.RECHARGE_FLUX[areal];
          const double q = flux * V;
          double C = c0;
          if (flux >= 0.0) {
            const double given = sinks.RECHARGE_CONC[areal_s];
            // A negative recharge concentration names the cell whose water recharges.
            C = given < 0.0 && flux > 0.0 ? source_cell(given, given) : given;
          }
          // f scales the cell's part in the object. A flux of 0.02, V = 100, C = 30 and f = 0.5
          // add 1 to Q and 30 to M. Flow out of the cell is negative.
          Q += f * q;
          M += f * C * q;
        }
      } else if (T == 8 && sinks.EVAPOTRANSPIRATION) {
        if (sinks.ET_LAYER[areal] == layer && takes_part) {
          const double flux = sinks.ET_FLUX[areal];
          const double q = flux * V;
          const double e = sinks.ET_CONC[areal_s];
          double C = 0.0;
          if (flux >= 0.0) {
            C = e >= 0.0 ? e : 0.0;
          } else {
            // Matches SSM5_BUDGET: water leaves at the given concentration but at no more than the
            // cell's own, and a negative value means the cell's own.
            C = e < 0.0 ? c0 : std::min(c0, e);
          }
          Q += f * q;
          M += f * C * q;
        }
      } else if (takes_part) {
        for (int l = 1; l <= sinks.POINT_COUNT; ++l) {
          const double* e =
              &sinks.SINK_SOURCE_TABLE[static_cast<std::size_t>(l - 1) * kSinkSourceFields];
          // Entries with a positive field 7 are passed over, so the group averages and return-flow
          // cells of point_conc in SSM5 play no part here. Matching entries are summed, so two
          // wells of one type in the same cell both count.
          if (truncated(e[5]) != T || truncated(e[6]) > 0) continue;
          if (truncated(e[0]) != layer || truncated(e[1]) != row || truncated(e[2]) != column)
            continue;
          const double given =
              s == 1 ? e[3]
                     : sinks.SINK_SOURCE_CONC[static_cast<std::size_t>(l - 1) * ncomp +
                                              static_cast<std::size_t>(s - 1)];
          if (T == 15) {
            // A mass loading carries no water; its given value is the mass per time.
            M += f * given;
            continue;
          }
          // Field 5 is a flow per unit of saturated volume, and V turns it into the cell's whole
          // flow.
          const double q = e[4] * V;
          double C = given;
          if (e[4] < 0.0) {
            C = c0;
          } else if (T == 2 && given < 0.0 && e[4] > 0.0) {
            // Injection of a recirculation well: the water of its source cell.
            C = source_cell(given, given);
          }
          Q += f * q;
          M += f * C * q;
        }
      }
    }
    // Stored ahead of the output choices, so each active observation gets both fluxes even if its
    // weight is negative or no line is written.
    d[5] = M;
    d[6] = Q;

    const std::string lead = " " + fmt_i(b, 4) + "  " +
                             arrays.FOBSNAM[static_cast<std::size_t>(jo - 1)] + g4(t) +
                             fmt_i(s, 4) + "      ";
    if (w >= 0.0) {
      if (residual > 0) {
        // Computed minus observed, times the weight: M = -4.2, o = -4 and w = 2 give -0.4.
        const double r = (M - o) * w;
        work[static_cast<std::size_t>(n)] = o;
        work[cols + static_cast<std::size_t>(n)] = M;
        work[2 * cols + static_cast<std::size_t>(n)] = r;
        ++n;
        sum_r2 += r * r;
        sum_abs += std::fabs(r);
        out.write_record(lead + g4(M) + g4(o) + g4(w) + g4(r));
      } else if (residual == 0) {
        out.write_record(lead + g4(M));
      }
    } else if (residual > 0) {
      out.write_record(lead + g4(M) + "   " + std::string(kNoObservedFlux));
    } else if (residual == 0) {
      out.write_record(lead + g4(M));
    }
    if (settings.SAVE_OBS_UNIT > 0) {
      write_pst(units, settings.SAVE_OBS_UNIT, arrays.FOBSNAM[static_cast<std::size_t>(jo - 1)], t,
                M);
    }
  }

  // active can exceed n, since observations with a negative weight have no residual. N goes along
  // because it is the column length in work.
  TOB5_STATISTICS(out, screen, residual, n, active, work.subspan(0, 3 * cols), N, sum_r2, sum_abs,
                  "[No flux object active at current transport step]");
}

}  // namespace quorax
