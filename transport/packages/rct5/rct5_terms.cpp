// RCT5 per-step operations: the sorption kernel, the nonlinear update and the terms of
// the implicit system.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/packages/rct5/rct5.h"
#include "transport/packages/rct5/rct5_exchange.h"
#include "transport/packages/rct5/rct5_isotherm.h"
#include "transport/packages/rct5/rct5_zero_order.h"

namespace quorax {

namespace {

// An undecided comparison (a NaN factor) takes the new value, so a NaN shows up.
inline void lower_min(double& minimum, double r) {
  minimum = minimum < r ? minimum : r;
}

}  // namespace

// One pass over the cells. Types 1 to 3 overwrite SORBED_CONC from CONC, so repeating the call
// gives the same result. Types 4 to 6 read SORBED_CONC as the state at the start of the step and
// replace it with the state at its end, so each call with a real DELTA_T advances them by another
// step. MIN_RETARDATION is only lowered, except that type 4 sets it to 1, so the caller must give
// it a starting value.
void RCT5_SORPTION_TERMS(
    int N_COLUMNS, int N_ROWS, int N_LAYERS, std::span<const std::int32_t> CELL_BOUNDARY,
    std::span<const double> POROSITY, std::span<const double> CONC, std::span<double> RETARDATION,
    double& MIN_RETARDATION, std::span<const double> RHOB, std::span<const double> SORPTION_COEF_1,
    std::span<const double> SORPTION_COEF_2, std::span<const double> SOLUTE_RATE,
    std::span<const double> SORBED_RATE, std::span<const double> IMMOBILE_POROSITY,
    std::span<double> IMMOBILE_RETARDATION, std::span<const double> MOBILE_SITE_FRACTION,
    std::span<double> SORBED_CONC, int SORPTION_TYPE, int REACTION_TYPE, double DELTA_T) {
  if (SORPTION_TYPE < 1 || SORPTION_TYPE > 6) return;
  const std::size_t nodes = static_cast<std::size_t>(N_COLUMNS) * static_cast<std::size_t>(N_ROWS) *
                            static_cast<std::size_t>(N_LAYERS);
  // Types 4 to 6 divide by the step, so a step below kTiny refreshes the dual-domain retardations
  // and leaves the second phase where it is.
  const bool advance = DELTA_T >= rct5::kTiny;
  const double dt = DELTA_T;

  for (std::size_t n = 0; n < nodes; ++n) {
    // Only zero is skipped: cells with a negative boundary code still get their retardation and
    // sorbed state, although RCT5_FORMULATE gives them no terms.
    if (CELL_BOUNDARY[n] == 0) continue;
    const double c = CONC[n];
    const double theta = POROSITY[n];
    const double rhob = RHOB[n];
    const double k1 = SORPTION_COEF_1[n];
    const double k2 = SORPTION_COEF_2[n];
    switch (SORPTION_TYPE) {
      case 1: {
        // Linear isotherm: with k1 = 0.5, rhob = 1.6 and theta = 0.4 the ratio is 4 and R = 3,
        // whatever the concentration.
        const double r = k1 * (rhob / theta) + 1.0;
        RETARDATION[n] = r;
        SORBED_CONC[n] = k1 * c;
        lower_min(MIN_RETARDATION, r);
        break;
      }
      case 2: {
        double r = 1.0;
        double s = 0.0;
        // With k2 below 1 the power c^(k2 - 1) has no finite value at zero, so a cell without
        // solute keeps R = 1 and S = 0.
        if (c > 0.0) {
          // R follows the slope of the isotherm, dS/dC = k1 k2 c^(k2 - 1). For c = 4, k1 = 2, k2 =
          // 0.5 and rhob / theta = 4 the power is 0.5, the bracket is 4 and R = 3.
          r = std::pow(c, k2 - 1.0) * (k2 * (k1 * (rhob / theta))) + 1.0;
          s = rct5::sorbed_at(2, c, k1, k2);
        }
        RETARDATION[n] = r;
        SORBED_CONC[n] = s;
        lower_min(MIN_RETARDATION, r);
        break;
      }
      case 3: {
        double r = 1.0;
        double s = 0.0;
        if (!(c < 0.0)) {  // zero and NaN take the isotherm
          const double d = k1 * c + 1.0;
          s = rct5::sorbed_at(3, c, k1, k2);
          // The slope of the Langmuir isotherm is k1 k2 / (1 + k1 c)^2. For c = 1, k1 = 1, k2 = 2
          // and rhob / theta = 4, d is 2 and R = 8 / 4 + 1 = 3.
          r = k2 * (k1 * (rhob / theta)) / (d * d) + 1.0;
        }
        RETARDATION[n] = r;
        SORBED_CONC[n] = s;
        lower_min(MIN_RETARDATION, r);
        break;
      }
      case 4: {
        if (!advance) break;
        if (REACTION_TYPE != 0 && REACTION_TYPE != 1 && REACTION_TYPE != 100) break;
        const bool no_exchange = rct5::sorbed_exchange_void(k1, rhob, k2);
        // Without exchange g is 0, so a zero rhob would make the denominator 0 as well and the
        // division below 0 / 0.
        if (no_exchange && rhob == 0.0) break;  // no sorbed phase to change
        const double rate = no_exchange ? 0.0 : k2;
        // When the exchange is void the quotient k2 / k1 is not formed; only storage and reaction
        // then act on S.
        const double g = no_exchange ? 0.0 : k2 / k1;
        const double s = SORBED_CONC[n];
        // Solves rhob (S_new - S) / dt = k2 (c - S_new / k1) for S_new. With rhob = 2, dt = k1 =
        // k2 = 1, c = 3 and S = 0, num is 3, den is 3 and S_new = 1: the phase gains 2, which is
        // what the exchange 1 * (3 - 1) delivers.
        double num = rate * c + rhob / dt * s;
        double den = rhob / dt + g;
        // First-order decay acts on the new S and so joins the denominator; the zeroth-order loss
        // below is a known amount, limited by the old S, and joins the numerator.
        if (REACTION_TYPE == 1) den = den + SORBED_RATE[n] * rhob;
        if (REACTION_TYPE == 100)
          num = num - SORBED_RATE[n] * rhob * rct5::sorbed_share(rhob, SORBED_RATE[n], s, dt);
        SORBED_CONC[n] = num / den;
        break;
      }
      default: {  // 5 and 6
        const double f = MOBILE_SITE_FRACTION[n];
        const double theta_im = IMMOBILE_POROSITY[n];
        // Only the fraction f of the sorption sites touches the mobile water; the other 1 - f goes
        // into the immobile retardation below.
        const double r = f * rhob * k1 / theta + 1.0;
        RETARDATION[n] = r;
        lower_min(MIN_RETARDATION, r);
        // A cell with practically no immobile porosity takes 1, which avoids a division by nearly
        // zero.
        const double r_im = theta_im > rct5::kTiny ? k1 * (rhob * (1.0 - f)) / theta_im + 1.0 : 1.0;
        IMMOBILE_RETARDATION[n] = r_im;
        // Leaving only here, after both retardations are stored, keeps them current even when the
        // immobile concentration is not advanced.
        if (!advance || rct5::immobile_exchange_void(theta_im, k2)) break;
        const double c_im = SORBED_CONC[n];
        const double a = theta_im * r_im / dt;
        if (REACTION_TYPE == 0) {
          // A weighted mean of the mobile and the old immobile concentration. With k2 = 1, a = 2,
          // c = 3 and c_im = 0 it gives 3 / 3 = 1.
          SORBED_CONC[n] = (k2 * c + a * c_im) / (a + k2);
        } else if (REACTION_TYPE == 1) {
          const double l1 = SOLUTE_RATE[n];
          const double l2 = SORBED_RATE[n];
          // theta_im (r_im - 1) equals k1 rhob (1 - f), the sorbed mass per unit concentration, so
          // l1 decays the immobile water and l2 its sorbed part.
          SORBED_CONC[n] = (k2 * c + a * c_im) / (a + k2 + theta_im * (l1 + (r_im - 1.0) * l2));
        } else if (REACTION_TYPE == 100) {
          const double l1 = SOLUTE_RATE[n];
          const double l2 = SORBED_RATE[n];
          // The share comes from the old c_im, as in RCT5_FORMULATE, so both take the same loss
          // out of the immobile domain.
          const double share = rct5::immobile_share(theta_im, r_im, c_im, rhob, f, l1, l2, dt);
          SORBED_CONC[n] =
              (k2 * c + a * c_im - share * (rhob * (1.0 - f) * l2 + theta_im * l1)) / (a + k2);
        }
        break;
      }
    }
  }
  // The rate-limited sorbed phase does not retard the step.
  if (SORPTION_TYPE == 4) MIN_RETARDATION = 1.0;
}

// Cuts out the blocks of component icomp and reruns the kernel for the two isotherms whose
// retardation depends on concentration. Other types must return here: a rerun would advance the
// second phase of types 4 to 6 again. The minimum passed in can only go down, so values from
// earlier calls stay in it unless the caller resets it.
void RCT5_UPDATE_NONLINEAR(int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_COMPONENTS, int icomp,
                           std::span<const std::int32_t> CELL_BOUNDARY,
                           std::span<const double> POROSITY, std::span<const double> CONC,
                           std::span<double> RETARDATION, std::span<double> SORBED_CONC,
                           const Rct5Arrays& arrays, double& MIN_RETARDATION,
                           const Rct5Settings& settings, double DELTA_T) {
  (void)N_COMPONENTS;
  if (settings.SORPTION_TYPE != 2 && settings.SORPTION_TYPE != 3) return;
  const std::size_t nodes = static_cast<std::size_t>(N_COLUMNS) * static_cast<std::size_t>(N_ROWS) *
                            static_cast<std::size_t>(N_LAYERS);
  using rct5::block;
  RCT5_SORPTION_TERMS(
      N_COLUMNS, N_ROWS, N_LAYERS, block(CELL_BOUNDARY, icomp, nodes), POROSITY,
      block(CONC, icomp, nodes), block(RETARDATION, icomp, nodes), MIN_RETARDATION, arrays.RHOB,
      block(std::span<const double>(arrays.SORPTION_COEF_1), icomp, nodes),
      block(std::span<const double>(arrays.SORPTION_COEF_2), icomp, nodes),
      block(std::span<const double>(arrays.SOLUTE_RATE), icomp, nodes),
      block(std::span<const double>(arrays.SORBED_RATE), icomp, nodes), arrays.IMMOBILE_POROSITY,
      block(arrays.IMMOBILE_RETARDATION, icomp, nodes), arrays.MOBILE_SITE_FRACTION,
      block(SORBED_CONC, icomp, nodes), settings.SORPTION_TYPE, settings.REACTION_TYPE, DELTA_T);
}

// Adds the reaction terms to what the matrix and right-hand side already hold: a loss proportional
// to the new concentration lowers the diagonal, a known loss raises the right-hand side and a
// known gain lowers it. For types 4 to 6 SORBED_CONC must still be the state at the start of the
// step, so RCT5_SORPTION_TERMS may advance it only afterwards. When REBUILD_MATRIX is false only
// the right-hand side is changed.
void RCT5_FORMULATE(int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_COMPONENTS, int icomp,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> POROSITY,
                    std::span<const double> DELR, std::span<const double> DELC,
                    std::span<const double> SAT_THICKNESS, const Rct5Settings& settings,
                    const Rct5Arrays& arrays, std::span<const double> SORBED_CONC,
                    std::span<double> IMPLICIT_MATRIX, std::span<double> IMPLICIT_RHS, int NODES,
                    bool REBUILD_MATRIX, double DELTA_T, std::span<const double> CONC_START,
                    std::span<const double> RETARDATION) {
  (void)N_COMPONENTS;
  const int stype = settings.SORPTION_TYPE;
  const int rtype = settings.REACTION_TYPE;
  const std::size_t nodes = static_cast<std::size_t>(NODES);
  using rct5::block;
  const auto ibound = block(CELL_BOUNDARY, icomp, nodes);
  const auto k1s = block(std::span<const double>(arrays.SORPTION_COEF_1), icomp, nodes);
  const auto k2s = block(std::span<const double>(arrays.SORPTION_COEF_2), icomp, nodes);
  const auto l1s = block(std::span<const double>(arrays.SOLUTE_RATE), icomp, nodes);
  const auto l2s = block(std::span<const double>(arrays.SORBED_RATE), icomp, nodes);
  const auto rims = block(std::span<const double>(arrays.IMMOBILE_RETARDATION), icomp, nodes);
  const auto sorbed = block(SORBED_CONC, icomp, nodes);
  const auto start = block(CONC_START, icomp, nodes);
  const auto retard = block(RETARDATION, icomp, nodes);
  const bool sorbs = stype != 0;  // RHOB and the coefficients are reserved
  const bool rates = rtype != 0;  // the rate arrays are reserved
  const bool dual = stype == 5 || stype == 6;
  const double dt = DELTA_T;

  // The cell index moves in the column loop's header, so cells skipped by continue still count and
  // n stays in step with layer, row and column.
  std::size_t n = 0;
  for (int k = 0; k < N_LAYERS; ++k) {
    for (int i = 0; i < N_ROWS; ++i) {
      for (int j = 0; j < N_COLUMNS; ++j, ++n) {
        if (ibound[n] <= 0) continue;
        const double v = DELR[static_cast<std::size_t>(j)] * DELC[static_cast<std::size_t>(i)] *
                         SAT_THICKNESS[n];
        const double theta = POROSITY[n];
        const double rhob = sorbs ? arrays.RHOB[n] : 0.0;
        const double k1 = sorbs ? k1s[n] : 0.0;
        const double k2 = sorbs ? k2s[n] : 0.0;
        const double l1 = rates ? l1s[n] : 0.0;
        const double l2 = rates ? l2s[n] : 0.0;
        double& diag = IMPLICIT_MATRIX[n];
        double& rhs = IMPLICIT_RHS[n];

        // Rate-limited sorption: the sorbed balance over the step eliminated.
        if (stype == 4 && !rct5::sorbed_exchange_void(k1, rhob, k2)) {
          const double s = sorbed[n];
          const double g = k2 / k1;
          if (rtype == 0 || rtype == 1) {
            const double lambda = rtype == 1 ? l2 : 0.0;
            const double h = rhob / dt + g + lambda * rhob;
            // With v = k1 = k2 = dt = 1 and rhob = 2, g is 1, h is 3 and the diagonal drops by
            // 2/3. At c = 3 that removes 2, the gain the kernel gives a sorbed phase starting at
            // zero.
            if (REBUILD_MATRIX) diag -= v * k2 * (1.0 - g / h);
            // The release from the old sorbed mass: for the same numbers with S = 3 it is 2 * 3 /
            // 3 = 2.
            rhs -= rhob * v * g * s / dt / h;
          } else if (rtype == 100) {
            const double h = rhob / dt + g;
            if (REBUILD_MATRIX) diag -= v * k2 * (1.0 - g / h);
            // The limited loss is set against the stored mass, so the sorbed phase returns that
            // much less to the water.
            rhs += v * g * rhob * (l2 * rct5::sorbed_share(rhob, l2, s, dt) - s / dt) / h;
          }
        }

        // Dual domain: the immobile balance over the step eliminated.
        if (dual && !rct5::immobile_exchange_void(arrays.IMMOBILE_POROSITY[n], k2)) {
          const double theta_im = arrays.IMMOBILE_POROSITY[n];
          const double r_im = rims[n];
          const double c_im = sorbed[n];
          const double f = arrays.MOBILE_SITE_FRACTION[n];
          if (rtype == 0 || rtype == 1) {
            // The same denominator as in the kernel's immobile update, k2 plus storage plus decay;
            // a change to one has to be made in the other or mass is lost between the domains.
            const double q = k2 + theta_im * r_im / dt + theta_im * (l1 + l2 * (r_im - 1.0));
            if (REBUILD_MATRIX) diag -= v * k2 * (1.0 - k2 / q);
            rhs -= v * k2 * theta_im * r_im * c_im / (dt * q);
          } else if (rtype == 100) {
            const double h = k2 + theta_im * r_im / dt;
            const double share = rct5::immobile_share(theta_im, r_im, c_im, rhob, f, l1, l2, dt);
            if (REBUILD_MATRIX) diag -= (1.0 - k2 / h) * v * k2;
            // What the immobile domain gives back from its old mass, less the limited zeroth-order
            // loss within it.
            rhs -= v * k2 *
                   (theta_im * r_im * c_im / dt - share * (theta_im * l1 + rhob * (1.0 - f) * l2)) /
                   h;
          }
        }

        // First-order reaction of the mobile domain (types 4 to 6 decay their second
        // phase inside the terms above).
        if (rtype == 1) {
          if (REBUILD_MATRIX) {
            diag -= l1 * theta * v;
            // With a linear isotherm the sorbed mass is rhob k1 C, so its decay can go into the
            // matrix; for type 6 only the mobile sites count.
            if (stype == 1) diag -= l2 * rhob * v * k1;
            if (stype == 6) diag -= l2 * arrays.MOBILE_SITE_FRACTION[n] * rhob * v * k1;
          }
          // The nonlinear isotherms decay their sorbed phase explicitly.
          if (stype == 2 || stype == 3) rhs += rhob * v * l2 * sorbed[n];
        }

        // Zeroth-order reaction, a loss limited to what the cell holds at the start.
        if (rtype == 100) {
          const double f = stype == 6 ? arrays.MOBILE_SITE_FRACTION[n] : 0.0;
          // The loss is limited by the concentration at the start of the step, so it does not rest
          // on the unknown being solved. With type 0, theta = 0.25, R = 1, l1 = 2, dt = 1 and a
          // start of 1, the loss wanted is 0.5, the cell holds 0.25, the share is 0.5 and just
          // 0.25 per volume is taken.
          rhs += v * rct5::mobile_loss(stype, theta, rhob, f, l1, l2) *
                 rct5::mobile_share(stype, start[n], theta, retard[n], rhob, f, k1, k2, l1, l2, dt);
        }
      }
    }
  }
}

}  // namespace quorax
