// GCG5 input stages: record 1 and the reservation, record 2 and the settings echo.
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/list_read.h"
#include "platform/units.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/gcg5/gcg5.h"

namespace quorax {

namespace {

// Reads the solver's two input records, echoes them to the listing and reserves the solver's
// arrays in the X and IX work arrays. GCG5_ALLOCATE has to run first: both stages read the same
// unit in sequence, and the limits and preconditioner type it returns are handed to
// GCG5_READ_PARAMETERS for the echo. All array sizes come from gcg5_lengths, so the reservation
// and any views built from the same arguments agree.
constexpr std::string_view kRecord1 = "record 1: MXITER ITER1 ISOLVE NCRS, free format";
constexpr std::string_view kRecord2 = "record 2: ACCL CCLOSE IPRGCG, free format";

// Any record number other than 1 selects the description of record 2.
void read_record_or_fail(korva::Unit& in, std::span<const korva::ReadTarget> list, int record) {
  expect_read(in, korva::read_list(in, list), record == 1 ? kRecord1 : kRecord2, "numbers");
}

// For positive sizes a product is 1 only if both factors are, so this holds when at least two
// dimensions are 1: 1 x 1 x 40 passes, 1 x 20 x 40 does not. The long long parameters keep the
// products out of int arithmetic.
bool one_dimensional(long long N_COLUMNS, long long N_ROWS, long long N_LAYERS) {
  return N_COLUMNS * N_ROWS == 1 || N_COLUMNS * N_LAYERS == 1 || N_ROWS * N_LAYERS == 1;
}

}  // namespace

// CROSS_TERMS must be the value GCG5_ALLOCATE hands back, not the one in the input, or the matrix
// width (19 or 7) may differ from what was reserved. For 200 nodes, type 3 and no cross terms,
// matrix, factor and work vectors take 1400 elements each.
Gcg5Lengths gcg5_lengths(int N_COLUMNS, int N_ROWS, int N_LAYERS, int MAX_OUTER_ITERATIONS,
                         int MAX_INNER_ITERATIONS, int PRECONDITIONER_TYPE, int CROSS_TERMS) {
  // The cast on the first factor makes the whole product 64-bit; casting the result would come
  // after an int overflow.
  const long long nodes = static_cast<long long>(N_COLUMNS) * N_ROWS * N_LAYERS;
  const long long width = CROSS_TERMS > 0 ? 19 : 7;
  const long long iterations = static_cast<long long>(MAX_OUTER_ITERATIONS) * MAX_INNER_ITERATIONS;
  Gcg5Lengths n;
  n.IMPLICIT_MATRIX = nodes * width;
  n.MIC_FACTOR = PRECONDITIONER_TYPE == 3 ? nodes * width : 0;
  n.WORK_VECTORS = 7 * nodes;
  n.MAX_CHANGES = iterations;
  n.MAX_CHANGE_LOCATIONS = 3 * iterations;
  n.IMPLICIT_RHS = nodes;
  return n;
}

// NEXT_X and NEXT_IX move only after every check has passed.
void GCG5_ALLOCATE(korva::UnitTable& units, int solver_unit, korva::Unit& listing,
                   std::ostream& screen, int& NEXT_X, int& NEXT_IX, int N_COLUMNS, int N_ROWS,
                   int N_LAYERS, int& MAX_OUTER_ITERATIONS, int& MAX_INNER_ITERATIONS,
                   int& CROSS_TERMS, int& PRECONDITIONER_TYPE, Gcg5Starts& starts) {
  using korva::fmt_i;
  listing.write_record(
      " GCG5 -- GENERALIZED CONJUGATE GRADIENT SOLVER PACKAGE, VERSION 5, FEBRUARY 2005"
      " INPUT READ FROM UNIT" +
      fmt_i(solver_unit, 3));

  korva::Unit& in = units.get(solver_unit);
  std::int32_t outer = 0, inner = 0, type = 0, cross = 0;
  const korva::ReadTarget record1[] = {&outer, &inner, &type, &cross};
  read_record_or_fail(in, record1, 1);
  MAX_OUTER_ITERATIONS = outer;
  MAX_INNER_ITERATIONS = inner;
  PRECONDITIONER_TYPE = type;
  CROSS_TERMS = cross;

  listing.write_record(" MAXIMUM OF" + fmt_i(MAX_OUTER_ITERATIONS, 5) + " OUTER ITERATIONS");
  listing.write_record("        AND" + fmt_i(MAX_INNER_ITERATIONS, 5) +
                       " INNER ITERATIONS ALLOWED FOR CLOSURE");
  // Both limits are checked before the lengths are computed, because their product sizes the
  // change arrays.
  if (MAX_OUTER_ITERATIONS < 1) {
    screen << "\n";
    UTL_STOP(screen, "ERROR: OUTER ITERATION NUMBER MUST BE > 0.");
  }
  if (MAX_INNER_ITERATIONS < 1) {
    screen << "\n";
    UTL_STOP(screen, "ERROR: INNER ITERATION NUMBER MUST BE > 0.");
  }

  // An unknown type has to be caught here: gcg5_lengths would treat it like types 1 and 2 and
  // reserve no factor.
  switch (PRECONDITIONER_TYPE) {
    case 1:
      listing.write_record(" THE PRECONDITIONING TYPE SELECTED IS JACOBI.");
      break;
    case 2:
      listing.write_record(" THE PRECONDITIONING TYPE SELECTED IS SSOR.");
      break;
    case 3:
      listing.write_record(
          " THE PRECONDITIONING TYPE SELECTED IS MODIFIED INCOMPLETE CHOLESKY (MIC).");
      break;
    default:
      UTL_STOP_LISTED(screen, listing, {" ERROR: INVALID PRECONDITIONING TYPE."});
  }

  // The echo states the input; the one-dimensional test below changes it silently.
  listing.write_record(CROSS_TERMS > 0 ? " FULL DISPERSION TENSOR INCLUDED IN IMPLICIT SOLUTION"
                                       : " DISPERSION CROSS TERMS LUMPED INTO RIGHT-HAND-SIDE");
  // Must precede gcg5_lengths, and reaches the caller through the reference. A 1 x 1 x 40 grid
  // then needs 280 matrix elements instead of 760.
  if (one_dimensional(N_COLUMNS, N_ROWS, N_LAYERS)) CROSS_TERMS = 0;

  const Gcg5Lengths n = gcg5_lengths(N_COLUMNS, N_ROWS, N_LAYERS, MAX_OUTER_ITERATIONS,
                                     MAX_INNER_ITERATIONS, PRECONDITIONER_TYPE, CROSS_TERMS);
  const long long x_used =
      n.IMPLICIT_MATRIX + n.MIC_FACTOR + n.WORK_VECTORS + n.MAX_CHANGES + n.IMPLICIT_RHS;
  const long long ix_used = n.MAX_CHANGE_LOCATIONS;
  // The work-array indices are 4-byte integers; a reservation past their range would
  // make arrays overlap.
  constexpr long long kMaxIndex = std::numeric_limits<std::int32_t>::max();
  // The sums are 64-bit, so the test itself cannot wrap. With 19 positions and MIC a node takes 46
  // elements, so 50 million nodes need 2,300,000,000 and are rejected.
  if (NEXT_X + x_used > kMaxIndex || NEXT_IX + ix_used > kMaxIndex) {
    screen << "\n";
    UTL_STOP(screen, "ERROR: GCG PACKAGE ARRAYS EXCEED THE RANGE OF THE WORK ARRAYS.");
  }

  // The narrowing cast loses nothing because of the range test above.
  auto reserve = [](int& next, long long length) {
    const int start = next;
    next = static_cast<int>(next + length);
    return start;
  };
  // This order fixes the layout in X. From NEXT_X = 1 with 200 nodes, width 7, type 1 and 50
  // iterations, the starts are 1, 1401, 1401, 2801 and 2851, and NEXT_X ends at 3051; the empty
  // factor shares its start with the work vectors.
  starts.IMPLICIT_MATRIX = reserve(NEXT_X, n.IMPLICIT_MATRIX);
  starts.MIC_FACTOR = reserve(NEXT_X, n.MIC_FACTOR);
  starts.WORK_VECTORS = reserve(NEXT_X, n.WORK_VECTORS);
  starts.MAX_CHANGES = reserve(NEXT_X, n.MAX_CHANGES);
  starts.IMPLICIT_RHS = reserve(NEXT_X, n.IMPLICIT_RHS);
  starts.MAX_CHANGE_LOCATIONS = reserve(NEXT_IX, n.MAX_CHANGE_LOCATIONS);

  listing.write_record(fmt_i(x_used, 10) + " ELEMENTS OF THE  X ARRAY USED BY THE GCG PACKAGE");
  listing.write_record(fmt_i(ix_used, 10) + " ELEMENTS OF THE IX ARRAY USED BY THE GCG PACKAGE");
  listing.write_record("");
}

void GCG5_READ_PARAMETERS(korva::UnitTable& units, int solver_unit, korva::Unit& listing,
                          int MAX_OUTER_ITERATIONS, int MAX_INNER_ITERATIONS,
                          int PRECONDITIONER_TYPE, double& RELAXATION_FACTOR,
                          double& CLOSURE_CRITERION, int& CHANGE_PRINT_INTERVAL) {
  using korva::fmt_e;
  using korva::fmt_g;
  using korva::fmt_i;
  korva::Unit& in = units.get(solver_unit);
  double relax = 0.0, closure = 0.0;
  std::int32_t interval = 0;
  const korva::ReadTarget record2[] = {&relax, &closure, &interval};
  read_record_or_fail(in, record2, 2);
  // Only the two reals can hold a NaN or an infinity, so the interval needs no such test.
  require_finite(in, kRecord2, "ACCL", relax);
  require_finite(in, kRecord2, "CCLOSE", closure);
  // Zero in the input selects 1; the SSOR scaling divides by this factor. Other finite values pass
  // unchanged.
  RELAXATION_FACTOR = relax == 0.0 ? 1.0 : relax;
  CLOSURE_CRITERION = closure;
  CHANGE_PRINT_INTERVAL = interval;

  const auto pad = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
  listing.write_record("");
  listing.write_record("");
  listing.write_record("");
  listing.write_record(pad(47) + "SOLUTION BY THE GENERALIZED CONJUGATE GRADIENT METHOD");
  listing.write_record(pad(47) + std::string(53, '-'));
  listing.write_record(
      pad(37) + "MAXIMUM OUTER ITERATIONS ALLOWED FOR CLOSURE =" + fmt_i(MAX_OUTER_ITERATIONS, 9));
  listing.write_record(
      pad(37) + "MAXIMUM INNER ITERATIONS ALLOWED FOR CLOSURE =" + fmt_i(MAX_INNER_ITERATIONS, 9));
  listing.write_record(pad(52) + "PRECONDITIONING TYPE SELECTED =" + fmt_i(PRECONDITIONER_TYPE, 5));
  listing.write_record(pad(59) + "ACCELERATION PARAMETER =" + fmt_g(RELAXATION_FACTOR, 15, 5));
  listing.write_record(
      pad(39) + "CONCENTRATION CHANGE CRITERION FOR CLOSURE =" + fmt_e(CLOSURE_CRITERION, 15, 5));
  // Replaced before the echo, so an input of 0 is listed as 999, the value in effect.
  if (CHANGE_PRINT_INTERVAL < 1) CHANGE_PRINT_INTERVAL = 999;
  listing.write_record(
      pad(39) + "GCG CONCENTRATION CHANGE PRINTOUT INTERVAL =" + fmt_i(CHANGE_PRINT_INTERVAL, 9));
}

}  // namespace quorax
