// RCT5 input stages: the first record with the reservation, then the coefficient arrays,
// the initial sorbed or immobile concentrations, retardation factors and stability limit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_array_print.h"
#include "transport/framework/utl_array_read.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/rct5/rct5.h"
#include "transport/packages/rct5/rct5_exchange.h"

namespace quorax {

namespace {

constexpr std::string_view kRecord1 =
    "record 1: ISOTHM IREACT IRCTOP IGETSC, fixed 10-column fields";

// Parsed on first use and then kept. The parse result is dereferenced without a test, so the
// format text must stay valid.
const korva::Format& four_fields() {
  static const korva::Format f = *korva::Format::parse("(4I10)");
  return f;
}

// The 24-character label with the component number in its last three columns.
std::string numbered(std::string_view base, int icomp) {
  // Keeping 21 characters drops the trailing \" NO\" of the 24-character labels used below, and
  // the three-column number takes its place.
  return std::string(base.substr(0, 21)) + korva::fmt_i(icomp, 3, 2);
}

// Each factor is widened before the multiplication, so a large grid does not overflow int.
std::size_t grid_nodes(int N_COLUMNS, int N_ROWS, int N_LAYERS) {
  return static_cast<std::size_t>(N_COLUMNS) * static_cast<std::size_t>(N_ROWS) *
         static_cast<std::size_t>(N_LAYERS);
}

// One coefficient grid: cell by cell, one RARRAY call per layer; or one value per layer
// read as a single row into scratch.
struct CoefReader {
  // The reader holds references and a view of the caller's scratch, so it must not outlive the
  // call that builds it.
  korva::UnitTable& units;
  Console& console;
  int input_unit;
  int listing_unit;
  int N_COLUMNS, N_ROWS, N_LAYERS;
  int COEF_LAYOUT;
  std::span<double> scratch;

  void operator()(std::span<double> grid, std::string_view label) const {
    // Offsets follow the grid order, in which a layer is one contiguous run of N_COLUMNS * N_ROWS
    // values.
    const std::size_t layer_size =
        static_cast<std::size_t>(N_COLUMNS) * static_cast<std::size_t>(N_ROWS);
    if (COEF_LAYOUT >= 2) {
      for (int k = 1; k <= N_LAYERS; ++k)
        RARRAY(units, console,
               grid.subspan(static_cast<std::size_t>(k - 1) * layer_size, layer_size), label,
               N_ROWS, N_COLUMNS, k, input_unit, listing_unit);
      return;
    }
    // Checked only here because the cell-by-cell layout never touches scratch.
    if (scratch.size() < static_cast<std::size_t>(N_LAYERS))
      throw std::invalid_argument(
          "RCT5_READ_PREPARE: the scratch array holds fewer than N_LAYERS values");
    // The layer values are read as one row with N_LAYERS columns. With 0.1, 0.2 and 0.3 for three
    // layers, the loop below gives every cell of the second layer 0.2.
    RARRAY(units, console, scratch, label, 1, N_LAYERS, 0, input_unit, listing_unit);
    for (int k = 0; k < N_LAYERS; ++k) {
      const auto layer = grid.subspan(static_cast<std::size_t>(k) * layer_size, layer_size);
      std::fill(layer.begin(), layer.end(), scratch[static_cast<std::size_t>(k)]);
    }
  }
};

}  // namespace

// Sizes follow from the options alone. A 10 x 5 x 2 grid with two components has 100 cells: linear
// sorption without reaction needs 100 + 200 + 200 = 500 values, while type 6 with reaction needs 3
// * 100 + 5 * 200 = 1300.
Rct5Lengths rct5_lengths(const Rct5Settings& settings, int N_COLUMNS, int N_ROWS, int N_LAYERS,
                         int N_COMPONENTS) {
  // Casting the first factor makes the whole product 64-bit, so the caller can compare an
  // oversized total with the index range.
  const std::int64_t nodes = static_cast<std::int64_t>(N_COLUMNS) * N_ROWS * N_LAYERS;
  const std::int64_t per_component = nodes * N_COMPONENTS;
  const bool sorbs = settings.SORPTION_TYPE != 0;
  const bool dual = settings.SORPTION_TYPE == 5 || settings.SORPTION_TYPE == 6;
  const bool rates = settings.REACTION_TYPE != 0;
  Rct5Lengths n;
  n.RHOB = sorbs ? nodes : 0;
  n.IMMOBILE_POROSITY = dual ? nodes : 0;
  n.MOBILE_SITE_FRACTION = dual ? nodes : 0;
  n.IMMOBILE_RETARDATION = dual ? per_component : 0;
  n.SORPTION_COEF_1 = sorbs ? per_component : 0;
  n.SORPTION_COEF_2 = sorbs ? per_component : 0;
  n.SOLUTE_RATE = rates ? per_component : 0;
  n.SORBED_RATE = rates ? per_component : 0;
  return n;
}

// Works in a fixed order: read the options, settle the layout, reject an unsuitable IGETSC, then
// size and reserve the arrays. Nothing is reserved before the options are known, because the
// lengths depend on them.
void RCT5_ALLOCATE(korva::UnitTable& units, int input_unit, korva::Unit& listing,
                   std::ostream& screen, std::int32_t& NEXT_X, std::int32_t& NEXT_IX, int N_COLUMNS,
                   int N_ROWS, int N_LAYERS, int N_COMPONENTS, Rct5Settings& settings,
                   Rct5Starts& starts) {
  (void)NEXT_IX;
  using korva::fmt_i;
  listing.write_record(
      " RCT5 -- CHEMICAL REACTION PACKAGE, VERSION 5, FEBRUARY 2005, INPUT READ FROM UNIT" +
      fmt_i(input_unit, 3));

  korva::Unit& in = units.get(input_unit);
  // The four values go into locals first, and settings changes only after the read has been
  // checked.
  std::int32_t v[4] = {0, 0, 0, 0};
  const korva::ReadTarget full[4] = {&v[0], &v[1], &v[2], &v[3]};
  // Older records hold the first two fields only and read as such (blanks are 0); a
  // record that fails in full is reported rather than re-read without its last fields.
  expect_read(in, korva::read_formatted(in, four_fields(), full), kRecord1, "integers");
  settings.SORPTION_TYPE = v[0];
  settings.REACTION_TYPE = v[1];
  settings.COEF_LAYOUT = v[2];
  settings.IGETSC = v[3];

  switch (settings.SORPTION_TYPE) {
    case 1:
      listing.write_record(" TYPE OF SORPTION SELECTED IS [LINEAR]");
      break;
    case 2:
      listing.write_record(" TYPE OF SORPTION SELECTED IS [FREUNDLICH]");
      break;
    case 3:
      listing.write_record(" TYPE OF SORPTION SELECTED IS [LANGMUIR]");
      break;
    case 4:
      listing.write_record(" TYPE OF SORPTION SELECTED IS [NON-EQUILIBRIUM]");
      break;
    case 5:
      listing.write_record(" DUAL DOMAIN MASS TRANSFER IS SIMULATED");
      break;
    case 6:
      listing.write_record(" DUAL DOMAIN MASS TRANSFER WITH SORPTION IS SIMULATED");
      break;
    default:
      listing.write_record(" NO SORPTION [OR DUAL-DOMAIN MODEL] IS SIMULATED");
      break;
  }
  switch (settings.REACTION_TYPE) {
    case 0:
      listing.write_record(" NO FIRST-ORDER RATE REACTION IS SIMULATED");
      break;
    case 1:
      listing.write_record(
          " FIRST-ORDER IRREVERSIBLE REACTION [RADIOACTIVE DECAY OR BIODEGRADATION] IS SIMULATED");
      break;
    case 100:
      listing.write_record(" ZEROTH-ORDER DECAY OR PRODUCTION IS SIMULATED");
      break;
    default:
      break;
  }

  // Folds the layout to exactly 1 or 2. A blank field reads as 0 and becomes 1, and a 3 becomes 2,
  // so later code can rely on those two values.
  if (settings.COEF_LAYOUT < 2) {
    settings.COEF_LAYOUT = 1;
    screen << "\n WARNING: INPUT FILE FOR VER 1 OF [RCT] PACKAGE DETECTED;\n"
           << " REACTION COEFFICIENTS ASSIGNED ONE VALUE PER LAYER\n\n";
  } else {
    settings.COEF_LAYOUT = 2;
    listing.write_record(" REACTION COEFFICIENTS ASSIGNED CELL-BY-CELL");
  }

  if (settings.IGETSC == 0) {
    listing.write_record(" INITIAL SORBED/IMMOBILE PHASE CONCENTRATION ASSIGNED BY DEFAULT");
  } else if (settings.IGETSC > 0) {
    // Types up to 3 compute the sorbed concentration from the dissolved one, so a starting value
    // from the input could contradict the isotherm.
    if (settings.SORPTION_TYPE <= 3) {
      screen << " ERROR: INITIAL SORBED CONCENTRATION FOR EQUILIBRIUM-CONTROLLED SORPTION"
                " CANNOT BE SPECIFIED;\n"
             << " INPUT VALUE FOR [IGETSC] MUST BE SET TO ZERO\n";
      UTL_STOP(screen, "");
    }
    listing.write_record(" INITIAL SORBED/IMMOBILE PHASE CONCENTRATION READ FROM INPUT FILE");
  }

  // Computed once from the settled options. The same lengths feed the range check, the
  // reservations and the printed total, which keeps the three consistent.
  const Rct5Lengths n = rct5_lengths(settings, N_COLUMNS, N_ROWS, N_LAYERS, N_COMPONENTS);
  // Indices into X are 4-byte integers; a reservation past their range would overlap.
  if (n.total() < 0 ||
      static_cast<std::int64_t>(NEXT_X) + n.total() > std::numeric_limits<std::int32_t>::max()) {
    screen << "\n";
    UTL_STOP(screen, "ERROR: RCT PACKAGE ARRAYS EXCEED THE RANGE OF THE WORK ARRAYS.");
  }
  // Returns the current position and moves it on by the length. If NEXT_X is 1001, a length of 100
  // returns 1001 and leaves 1101, while a length of 0 returns the position the next array will
  // also get.
  auto reserve = [&NEXT_X](std::int64_t length) {
    const std::int32_t start = NEXT_X;
    NEXT_X = static_cast<std::int32_t>(NEXT_X + length);
    return start;
  };
  // The sequence of these calls fixes the layout in X, so swapping two of them moves the arrays.
  starts.RHOB = reserve(n.RHOB);
  starts.IMMOBILE_POROSITY = reserve(n.IMMOBILE_POROSITY);
  starts.MOBILE_SITE_FRACTION = reserve(n.MOBILE_SITE_FRACTION);
  starts.IMMOBILE_RETARDATION = reserve(n.IMMOBILE_RETARDATION);
  starts.SORPTION_COEF_1 = reserve(n.SORPTION_COEF_1);
  starts.SORPTION_COEF_2 = reserve(n.SORPTION_COEF_2);
  starts.SOLUTE_RATE = reserve(n.SOLUTE_RATE);
  starts.SORBED_RATE = reserve(n.SORBED_RATE);

  listing.write_record(" " + fmt_i(n.total(), 10) +
                       " ELEMENTS OF THE  X ARRAY USED BY THE RCT PACKAGE");
  listing.write_record(" " + fmt_i(0, 10) + " ELEMENTS OF THE IX ARRAY USED BY THE RCT PACKAGE");
  listing.write_record("");
}

// Each part feeds the next: the coefficients are read first, the default second-phase
// concentrations use them, the retardation factors use both, and the stability limit comes from
// the rates and porosities.
double RCT5_READ_PREPARE(korva::UnitTable& units, Console& console, int input_unit,
                         korva::Unit& listing, int N_COLUMNS, int N_ROWS, int N_LAYERS,
                         int N_COMPONENTS, std::span<const std::int32_t> CELL_BOUNDARY,
                         std::span<const double> CONC_OLD, std::span<const double> POROSITY,
                         const Rct5Settings& settings, const Rct5Arrays& arrays,
                         std::span<double> SORBED_CONC, std::span<double> RETARDATION,
                         std::span<double> scratch, double& MIN_RETARDATION,
                         int RETARDATION_PRINT_CODE) {
  using korva::fmt_i;
  const int stype = settings.SORPTION_TYPE;
  const int rtype = settings.REACTION_TYPE;
  const std::size_t nodes = grid_nodes(N_COLUMNS, N_ROWS, N_LAYERS);
  const int listing_unit = listing.number();
  using rct5::block;

  listing.write_record("");
  listing.write_record("");
  listing.write_record(" SORPTION AND 1ST/0TH ORDER REACTION PARAMETERS");
  listing.write_record(" " + std::string(46, '-'));
  listing.write_record("");

  const CoefReader read{units,  console,  input_unit,           listing_unit, N_COLUMNS,
                        N_ROWS, N_LAYERS, settings.COEF_LAYOUT, scratch};

  if (stype > 0) {
    // Pure dual-domain input has no bulk density array. Trying to read one would consume the array
    // that follows and shift everything after it.
    if (stype != 5) read(arrays.RHOB, "BULK DENSITY (RHOB)     ");
    if (stype == 5 || stype == 6) read(arrays.IMMOBILE_POROSITY, "IMMOBILE DOMAIN POROSITY");
    // Starting concentrations stand before the sorption coefficients in the input, so this read
    // cannot be moved. Any non-zero IGETSC triggers it, a negative one too.
    if (settings.IGETSC != 0)
      for (int c = 1; c <= N_COMPONENTS; ++c)
        read(block(SORBED_CONC, c, nodes), numbered("STARTING S/IM.C COMP. NO", c));
    // The first coefficient is read for every component before the second one starts. The input is
    // not interleaved by component.
    for (int c = 1; c <= N_COMPONENTS; ++c)
      read(block(arrays.SORPTION_COEF_1, c, nodes), numbered("1ST SORP. COEF. COMP. NO", c));
    for (int c = 1; c <= N_COMPONENTS; ++c)
      read(block(arrays.SORPTION_COEF_2, c, nodes), numbered("2ND SORP. COEF. COMP. NO", c));
    if (stype == 5) {
      // Type 5 has no sorption, but its input still carries the first coefficient. It is read to
      // keep the input position right and then cleared.
      std::fill(arrays.SORPTION_COEF_1.begin(), arrays.SORPTION_COEF_1.end(), 0.0);
    } else if (stype == 6) {
      for (std::size_t n = 0; n < nodes; ++n) {
        // Sorption sites are divided in proportion to porosity: 0.3 mobile and 0.1 immobile give
        // 0.3 / 0.4 = 0.75. A cell with practically no pore space gets 1.0, which avoids dividing
        // by zero.
        const double sum = POROSITY[n] + arrays.IMMOBILE_POROSITY[n];
        arrays.MOBILE_SITE_FRACTION[n] = sum > rct5::kTiny ? POROSITY[n] / sum : 1.0;
      }
    }
  }

  if (rtype == 1 || rtype == 100) {
    for (int c = 1; c <= N_COMPONENTS; ++c)
      read(block(arrays.SOLUTE_RATE, c, nodes), numbered("SOLUTE RXN RATE: COMP NO", c));
    for (int c = 1; c <= N_COMPONENTS; ++c)
      read(block(arrays.SORBED_RATE, c, nodes), numbered("SORBED RXN RATE: COMP NO", c));
  }

  // Needs the first sorption coefficient, so it has to follow the reads above. Equilibrium types
  // are left alone here, since the kernel call below sets their sorbed concentration.
  if (settings.IGETSC == 0) {
    for (int c = 1; c <= N_COMPONENTS; ++c) {
      const auto ib = block(CELL_BOUNDARY, c, nodes);
      const auto s = block(SORBED_CONC, c, nodes);
      const auto c0 = block(CONC_OLD, c, nodes);
      const auto k1 = block(std::span<const double>(arrays.SORPTION_COEF_1), c, nodes);
      for (std::size_t n = 0; n < nodes; ++n) {
        // Only cells with code 0 are passed over. Cells with a negative code get a default too,
        // although the stability scan further down leaves them out.
        if (ib[n] == 0) continue;
        if (stype == 4) s[n] = k1[n] * c0[n];  // in equilibrium with the initial water
        if (stype == 5 || stype == 6) s[n] = 0.0;
      }
    }
  }

  // Cells whose exchange term would be 0/0 take the limit, no exchange; say so once.
  if (stype == 4 || stype == 5 || stype == 6) {
    // Counts pairs of cell and component, so one cell affected for two components adds 2 to the
    // number in the warning.
    std::int64_t cells = 0;
    for (int c = 1; c <= N_COMPONENTS; ++c) {
      const auto ib = block(CELL_BOUNDARY, c, nodes);
      const auto k1 = block(std::span<const double>(arrays.SORPTION_COEF_1), c, nodes);
      const auto k2 = block(std::span<const double>(arrays.SORPTION_COEF_2), c, nodes);
      for (std::size_t n = 0; n < nodes; ++n) {
        if (ib[n] == 0) continue;
        const bool none = stype == 4
                              ? rct5::sorbed_exchange_void(k1[n], arrays.RHOB[n], k2[n])
                              : rct5::immobile_exchange_void(arrays.IMMOBILE_POROSITY[n], k2[n]);
        if (none) ++cells;
      }
    }
    if (cells > 0) {
      const std::string text =
          stype == 4 ? "WARNING: RATE-LIMITED SORPTION WITH ZERO DISTRIBUTION COEFFICIENT, OR "
                       "WITH ZERO BULK DENSITY AND ZERO RATE, IN" +
                           fmt_i(cells, 10) + " CELL(S): NO SORPTION EXCHANGE THERE"
                     : "WARNING: DUAL-DOMAIN MASS TRANSFER WITH ZERO IMMOBILE POROSITY AND ZERO "
                       "RATE IN" +
                           fmt_i(cells, 10) + " CELL(S): NO MASS TRANSFER THERE";
      listing.write_record("");
      listing.write_record(" " + text);
      console.out << "\n " << text << "\n";
    }
  }

  if (stype > 0) {
    // Starts far above any real factor so that the kernel can lower it. It is set once, before the
    // component loop, and ends as the minimum over all components.
    MIN_RETARDATION = 1e30;
    for (int c = 1; c <= N_COMPONENTS; ++c) {
      // The step length of 0 makes the kernel evaluate the retardation factors without advancing
      // the rate-limited or immobile concentrations.
      RCT5_SORPTION_TERMS(
          N_COLUMNS, N_ROWS, N_LAYERS, block(CELL_BOUNDARY, c, nodes), POROSITY,
          block(CONC_OLD, c, nodes), block(RETARDATION, c, nodes), MIN_RETARDATION, arrays.RHOB,
          block(std::span<const double>(arrays.SORPTION_COEF_1), c, nodes),
          block(std::span<const double>(arrays.SORPTION_COEF_2), c, nodes),
          block(std::span<const double>(arrays.SOLUTE_RATE), c, nodes),
          block(std::span<const double>(arrays.SORBED_RATE), c, nodes), arrays.IMMOBILE_POROSITY,
          block(arrays.IMMOBILE_RETARDATION, c, nodes), arrays.MOBILE_SITE_FRACTION,
          block(SORBED_CONC, c, nodes), stype, rtype, 0.0);
    }
  }

  // The value 1e30 means no limit. It also stays when no cell contributes a rate, as with type 4
  // without first-order reaction, and the listing then shows position 0, 0, 0.
  double limit = 1e30;
  if (rtype == 1 || stype > 3) {
    int at_k = 0, at_i = 0, at_j = 0;
    for (int c = 1; c <= N_COMPONENTS; ++c) {
      const auto ib = block(CELL_BOUNDARY, c, nodes);
      const auto k2 = block(std::span<const double>(arrays.SORPTION_COEF_2), c, nodes);
      const auto l1 = block(std::span<const double>(arrays.SOLUTE_RATE), c, nodes);
      const auto l2 = block(std::span<const double>(arrays.SORBED_RATE), c, nodes);
      std::size_t n = 0;
      for (int k = 1; k <= N_LAYERS; ++k) {
        for (int i = 1; i <= N_ROWS; ++i) {
          for (int j = 1; j <= N_COLUMNS; ++j, ++n) {
            if (ib[n] <= 0) continue;
            double r = 0.0;
            if (rtype == 1) {
              // The rates that act on a cell add up. With solute and sorbed rates of 0.01 each, a
              // transfer rate of 0.006 and a porosity of 0.3, r = 0.02 + 0.02 = 0.04 and the limit
              // is 25.
              r += std::fabs(l1[n]);
              if (stype > 0) r += std::fabs(l2[n]);
            }
            if (stype == 5 || stype == 6) r += std::fabs(k2[n]) / POROSITY[n];
            // The first test avoids dividing by zero and also fails for NaN. The second drops an
            // infinite r, as a non-zero transfer rate over zero porosity gives. The strict
            // comparison keeps the first cell found when several tie.
            if (r > rct5::kTiny && 1.0 / r > rct5::kTiny && 1.0 / r < limit) {
              limit = 1.0 / r;
              at_k = k;
              at_i = i;
              at_j = j;
            }
          }
        }
      }
    }
    listing.write_record("");
    listing.write_record(" MAXIMUM STEPSIZE WHICH MEETS STABILITY CRITERION OF THE REACTION TERM");
    listing.write_record(" =" + korva::fmt_g(limit, 11, 4) + " AT K=" + fmt_i(at_k, 4) +
                         ", I=" + fmt_i(at_i, 4) + ", J=" + fmt_i(at_j, 4));
  }

  // Printing comes after the kernel call, so the listing shows the initial factors just computed,
  // one array per component and layer.
  if (RETARDATION_PRINT_CODE != 0) {
    const std::size_t layer_size =
        static_cast<std::size_t>(N_COLUMNS) * static_cast<std::size_t>(N_ROWS);
    for (int c = 1; c <= N_COMPONENTS; ++c) {
      const auto r = block(std::span<const double>(RETARDATION), c, nodes);
      const std::string label = numbered("RETARD. FACTOR: COMP. NO", c);
      for (int k = 1; k <= N_LAYERS; ++k)
        UTL_PRINT_REAL_ARRAY(
            units, r.subspan(static_cast<std::size_t>(k - 1) * layer_size, layer_size), label, 0, 1,
            1, N_COLUMNS, N_ROWS, k, RETARDATION_PRINT_CODE, listing_unit);
    }
  }
  return limit;
}

}  // namespace quorax
