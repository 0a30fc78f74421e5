// RCT5 budget: the end-of-step sorbed and immobile concentrations, then the reaction and
// exchange masses of the step.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/packages/rct5/rct5.h"
#include "transport/packages/rct5/rct5_exchange.h"
#include "transport/packages/rct5/rct5_zero_order.h"

namespace quorax {

namespace {

// Offset from a term's in entry to its out entry. Term 9 has its in mass at index 8 and its out
// mass at index 130.
constexpr std::size_t kTerms = 122;

// Signed masses: a non-negative amount is booked in, a negative one out.
inline void book(std::span<double> budget, int term, double mass) {
  // Out masses keep their sign: booking -3 adds -3 to the out entry, so that half of the budget
  // holds negative numbers.
  const std::size_t t = static_cast<std::size_t>(term - 1);
  if (mass >= 0.0)
    budget[t] += mass;
  else
    budget[kTerms + t] += mass;
}

// A decay mass that also leaves a storage term: a positive one comes off the out entry,
// any other off the in entry.
inline void unbook(std::span<double> budget, int term, double mass) {
  // Example: a decay of -2 in the sorbed phase is booked as -2 out under reaction. Here it raises
  // the in entry of the storage term by 2, because the mass left storage without passing through
  // the water.
  const std::size_t t = static_cast<std::size_t>(term - 1);
  if (mass > 0.0)
    budget[kTerms + t] -= mass;
  else
    budget[t] -= mass;
}

}  // namespace

// The order matters. Zeroth-order losses are booked from the state at the start of the step, then
// the sorption kernel advances the second phase, and the exchange and first-order masses are
// booked from the state at its end.
void RCT5_BUDGET(int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_COMPONENTS, int icomp,
                 std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> POROSITY,
                 std::span<const double> DELR, std::span<const double> DELC,
                 std::span<const double> SAT_THICKNESS, double DELTA_T,
                 const Rct5Settings& settings, const Rct5Arrays& arrays,
                 std::span<double> SORBED_CONC, std::span<const double> CONC,
                 std::span<double> RETARDATION, double& MIN_RETARDATION,
                 std::span<double> BUDGET_STEP, std::span<const double> CONC_START) {
  (void)N_COMPONENTS;
  const int stype = settings.SORPTION_TYPE;
  const int rtype = settings.REACTION_TYPE;
  const std::size_t nodes = static_cast<std::size_t>(N_COLUMNS) * static_cast<std::size_t>(N_ROWS) *
                            static_cast<std::size_t>(N_LAYERS);
  using rct5::block;
  // These are views, not copies. What the kernel writes to retard, sorbed and rims below lands in
  // the caller's arrays, and the last loop reads it from there.
  const auto ibound = block(CELL_BOUNDARY, icomp, nodes);
  const auto conc = block(CONC, icomp, nodes);
  const auto retard = block(RETARDATION, icomp, nodes);
  const auto sorbed = block(SORBED_CONC, icomp, nodes);
  const auto k1s = block(std::span<const double>(arrays.SORPTION_COEF_1), icomp, nodes);
  const auto k2s = block(std::span<const double>(arrays.SORPTION_COEF_2), icomp, nodes);
  const auto l1s = block(std::span<const double>(arrays.SOLUTE_RATE), icomp, nodes);
  const auto l2s = block(std::span<const double>(arrays.SORBED_RATE), icomp, nodes);
  const auto rims = block(arrays.IMMOBILE_RETARDATION, icomp, nodes);
  const bool sorbs = stype != 0;
  const bool dual = stype == 5 || stype == 6;
  const double dt = DELTA_T;

  // Zeroth-order reaction, from the values the step started from (before the second
  // phases advance below): the limited loss the formulation applied, whatever the
  // concentration the step ends with.
  if (rtype == 100 && dt >= rct5::kTiny) {
    const auto start = block(CONC_START, icomp, nodes);
    std::size_t n = 0;
    for (int k = 0; k < N_LAYERS; ++k) {
      for (int i = 0; i < N_ROWS; ++i) {
        for (int j = 0; j < N_COLUMNS; ++j, ++n) {
          // The cell index n advances in the loop header, so skipping a cell keeps it in step with
          // j, i and k.
          if (ibound[n] <= 0) continue;
          const double v = DELR[static_cast<std::size_t>(j)] * DELC[static_cast<std::size_t>(i)] *
                           SAT_THICKNESS[n];
          const double theta = POROSITY[n];
          // Without sorption these arrays are not reserved and their spans are empty, so the
          // guards must come before any indexing.
          const double rhob = sorbs ? arrays.RHOB[n] : 0.0;
          const double k1 = sorbs ? k1s[n] : 0.0;
          const double k2 = sorbs ? k2s[n] : 0.0;
          const double l1 = l1s[n];
          const double l2 = l2s[n];
          const double f = dual ? arrays.MOBILE_SITE_FRACTION[n] : 0.0;
          // The share scales the full zeroth-order loss. With equilibrium sorption, the dissolved
          // and sorbed parts use the same share.
          const double mobile =
              rct5::mobile_share(stype, start[n], theta, retard[n], rhob, f, k1, k2, l1, l2, dt);
          if (!dual) {
            const double a = -(theta * v * dt * l1) * mobile;
            double b = 0.0;
            if (stype >= 1 && stype <= 3) b = -(v * dt * l2 * rhob) * mobile;
            // The rate-limited sorbed phase has its own concentration, so its loss is scaled by
            // its own share, taken from the sorbed value before the kernel changes it.
            if (stype == 4) b = -(v * dt * l2 * rhob) * rct5::sorbed_share(rhob, l2, sorbed[n], dt);
            book(BUDGET_STEP, kRctTermReaction, a + b);
            if (stype == 4) unbook(BUDGET_STEP, kRctTermSorbedStorage, b);
          } else {
            const double theta_im = arrays.IMMOBILE_POROSITY[n];
            const double immobile =
                rct5::immobile_share(theta_im, rims[n], sorbed[n], rhob, f, l1, l2, dt);
            const double a = -(dt * theta * v * l1) * mobile;
            // The site fraction f divides the sorbed loss between the domains. With f = 0.25, a
            // quarter goes with the mobile share and three quarters with the immobile one.
            const double b = -(dt * v * l2 * rhob * f) * mobile;
            const double cc = -(dt * theta_im * v * l1) * immobile;
            const double d = -(dt * v * l2 * rhob * (1.0 - f)) * immobile;
            book(BUDGET_STEP, kRctTermReaction, a + b);
            book(BUDGET_STEP, kRctTermImmobileReaction, cc + d);
            // The immobile losses also leave the two immobile storage terms, so each part is taken
            // off the term that holds it.
            unbook(BUDGET_STEP, kRctTermImmobileSolute, cc);
            unbook(BUDGET_STEP, kRctTermImmobileSorbed, d);
          }
        }
      }
    }
  }

  // The only place where the rate-limited and immobile concentrations advance.
  if (stype > 0) {
    // Must run once per call, after the zeroth-order loop has used the old values and before the
    // loop below, which needs the new ones. A second call would advance the second phase by
    // another step.
    RCT5_SORPTION_TERMS(N_COLUMNS, N_ROWS, N_LAYERS, ibound, POROSITY, conc, retard,
                        MIN_RETARDATION, arrays.RHOB, k1s, k2s, l1s, l2s, arrays.IMMOBILE_POROSITY,
                        rims, arrays.MOBILE_SITE_FRACTION, sorbed, stype, rtype, DELTA_T);
  }

  // Zeroth-order masses are already booked above, so only first-order reaction is handled in the
  // last loop.
  const bool first_order = rtype == 1;

  std::size_t n = 0;
  for (int k = 0; k < N_LAYERS; ++k) {
    for (int i = 0; i < N_ROWS; ++i) {
      for (int j = 0; j < N_COLUMNS; ++j, ++n) {
        if (ibound[n] <= 0) continue;
        const double v = DELR[static_cast<std::size_t>(j)] * DELC[static_cast<std::size_t>(i)] *
                         SAT_THICKNESS[n];
        const double c = conc[n];
        const double theta = POROSITY[n];
        const double rhob = sorbs ? arrays.RHOB[n] : 0.0;
        const double k1 = sorbs ? k1s[n] : 0.0;
        const double k2 = sorbs ? k2s[n] : 0.0;

        if (stype == 4) {
          // The void test comes first because the other branch divides by k1. Example: k1 = 2,
          // sorbed = 8, c = 5, k2 = 0.1, dt = 2 and v = 10 give -(0.1 * (5 - 4) * 2 * 10) = -2, an
          // out mass, as solute moves onto the solid.
          const double m = rct5::sorbed_exchange_void(k1, rhob, k2)
                               ? 0.0
                               : -(k2 * (c - sorbed[n] / k1) * dt * v);
          book(BUDGET_STEP, kRctTermSorbedStorage, m);
        }

        if (dual) {
          const double r_im = rims[n];
          const double m = rct5::immobile_exchange_void(arrays.IMMOBILE_POROSITY[n], k2)
                               ? 0.0
                               : -(v * dt * (c - sorbed[n]) * k2);
          // Both parts go to the side the exchange goes to.
          const std::size_t off = m >= 0.0 ? 0 : kTerms;
          // The retardation factor divides the exchange between immobile water and its sorbed
          // phase. With m = -2 and r_im = 4, -0.5 goes to the solute term and -1.5 to the sorbed
          // term, both on the out side.
          BUDGET_STEP[off + kRctTermImmobileSolute - 1] += m / r_im;
          BUDGET_STEP[off + kRctTermImmobileSorbed - 1] += m * (r_im - 1.0) / r_im;
        }

        // Written as a negated comparison, so a NaN concentration is skipped as well. The exchange
        // masses of the cell are already booked at this point.
        if (!first_order || !(c > 0.0)) continue;
        const double l1 = l1s[n];
        const double l2 = l2s[n];
        if (!dual) {
          const double a = -(theta * v * dt * c * l1);
          double b = -(v * dt * l2 * rhob * sorbed[n]);
          if (stype <= 0) b = 0.0;
          book(BUDGET_STEP, kRctTermReaction, a + b);
          if (stype == 4) unbook(BUDGET_STEP, kRctTermSorbedStorage, b);
        } else {
          const double theta_im = arrays.IMMOBILE_POROSITY[n];
          const double c_im = sorbed[n];
          const double r = retard[n];
          const double r_im = rims[n];
          const double a = -(dt * l1 * v * theta * c);
          // The sorbed mass is derived from the retardation factor: theta * c * (r - 1) per unit
          // volume. With theta = 0.25, c = 4 and r = 3, the water holds 1 and the solid 2.
          const double b = -(dt * l2 * v * theta * c * (r - 1.0));
          const double cc = -(dt * l1 * v * theta_im * c_im);
          const double d = -(dt * l2 * v * theta_im * c_im * (r_im - 1.0));
          book(BUDGET_STEP, kRctTermReaction, a + b);
          book(BUDGET_STEP, kRctTermImmobileReaction, cc + d);
          unbook(BUDGET_STEP, kRctTermImmobileSolute, cc);
          unbook(BUDGET_STEP, kRctTermImmobileSorbed, d);
        }
      }
    }
  }
}

}  // namespace quorax
