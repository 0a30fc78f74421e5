// DSP5 input stages: the reservation of the dispersion arrays and the read of the
// dispersivities and diffusion coefficients.
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_array_read.h"
#include "transport/framework/utl_parse_word.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/dsp5/dsp5.h"

namespace quorax {

namespace {

// Reserves the dispersion package's ranges in the shared real work array, then fills the input
// ranges from the package's unit. dsp5_lengths sizes both steps, so they agree as long as they get
// the same dimensions. Reservation comes first, because the read writes into spans that must
// already exist. The read is strictly sequential: an optional header, the longitudinal
// dispersivities by layer, two per-layer ratios, then diffusion coefficients in one of two layouts
// chosen by the header. The tensor ranges are reserved here but not filled.
constexpr std::size_t kLineLength = 200;

// An empty line counts as blank; a tab counts as content.
bool blank(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(std::string("DSP5_READ_PREPARE: ") + what);
}

}  // namespace

Dsp5Lengths dsp5_lengths(int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_MOBILE) {
  Dsp5Lengths n;
  // The cast comes first so that the whole product is formed in 64 bits.
  n.grid = static_cast<long long>(N_COLUMNS) * N_ROWS * N_LAYERS;
  n.layers = N_LAYERS;
  n.per_component = n.grid * N_MOBILE;
  // Must equal the sum of the reservations in DSP5_ALLOCATE, which checks its range against this
  // total. For 10 x 5 x 2 cells and 3 mobile components: 7 x 100 + 4 x 300 + 2 x 2 = 1904.
  n.x_total = 7 * n.grid + 4 * n.per_component + 2 * n.layers;
  return n;
}

void DSP5_ALLOCATE(korva::Unit& listing, std::ostream& screen, int dsp_unit, std::int32_t& NEXT_X,
                   std::int32_t& NEXT_IX, int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_MOBILE,
                   Dsp5Starts& starts) {
  using korva::fmt_i;
  listing.write_record(
      " DSP5 -- DISPERSION PACKAGE, VERSION 5, OCTOBER 2006, INPUT READ FROM UNIT" +
      fmt_i(dsp_unit, 3));

  const Dsp5Lengths n = dsp5_lengths(N_COLUMNS, N_ROWS, N_LAYERS, N_MOBILE);
  // Start indices are 4-byte integers: past their range the arrays would overlap.
  if (NEXT_X + n.x_total > std::numeric_limits<std::int32_t>::max()) {
    screen << "\n";
    UTL_STOP(screen, "ERROR: DSP PACKAGE ARRAYS EXCEED THE RANGE OF THE WORK ARRAYS.");
  }
  const std::int32_t first = NEXT_X;
  // Returns the current start, then moves NEXT_X past the array. Once the total has passed the
  // range check, the partial sums fit too, so the narrowing loses nothing.
  auto reserve = [&NEXT_X](long long length) {
    const std::int32_t start = NEXT_X;
    NEXT_X = static_cast<std::int32_t>(NEXT_X + length);
    return start;
  };
  starts.AL = reserve(n.grid);
  starts.HORIZONTAL_TRANSVERSE_RATIO = reserve(n.layers);
  starts.VERTICAL_TRANSVERSE_RATIO = reserve(n.layers);
  starts.DIFFUSION_COEFFICIENT = reserve(n.per_component);
  starts.Dxx = reserve(n.per_component);
  starts.Dxy = reserve(n.grid);
  starts.Dxz = reserve(n.grid);
  starts.Dyx = reserve(n.grid);
  starts.Dyy = reserve(n.per_component);
  starts.Dyz = reserve(n.grid);
  starts.Dzx = reserve(n.grid);
  starts.Dzy = reserve(n.grid);
  starts.Dzz = reserve(n.per_component);
  (void)NEXT_IX;  // the package uses no integer array

  listing.write_record(fmt_i(NEXT_X - first, 10) +
                       " ELEMENTS OF THE  X ARRAY USED BY THE DSP PACKAGE");
  listing.write_record(fmt_i(0, 10) + " ELEMENTS OF THE IX ARRAY USED BY THE DSP PACKAGE");
  listing.write_record("");
}

void DSP5_READ_PREPARE(korva::UnitTable& units, Console& console, int dsp_unit, int listing_unit,
                       int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_MOBILE,
                       std::span<double> CELL_WORK, std::span<double> AL,
                       std::span<double> HORIZONTAL_TRANSVERSE_RATIO,
                       std::span<double> VERTICAL_TRANSVERSE_RATIO,
                       std::span<double> DIFFUSION_COEFFICIENT) {
  const Dsp5Lengths n = dsp5_lengths(N_COLUMNS, N_ROWS, N_LAYERS, N_MOBILE);
  const std::size_t layer_cells = static_cast<std::size_t>(N_COLUMNS) * N_ROWS;
  // Sizes are checked before any record is read, so a short array fails with the input position
  // unchanged.
  require(AL.size() >= static_cast<std::size_t>(n.grid), "AL is shorter than the grid");
  require(HORIZONTAL_TRANSVERSE_RATIO.size() >= static_cast<std::size_t>(N_LAYERS) &&
              VERTICAL_TRANSVERSE_RATIO.size() >= static_cast<std::size_t>(N_LAYERS) &&
              CELL_WORK.size() >= static_cast<std::size_t>(N_LAYERS),
          "a per-layer array is shorter than the number of layers");
  require(DIFFUSION_COEFFICIENT.size() >= static_cast<std::size_t>(n.per_component),
          "DIFFUSION_COEFFICIENT is shorter than the grid times the mobile components");

  korva::Unit& in = units.get(dsp_unit);
  korva::Unit& listing = units.get(listing_unit);
  listing.write_record("");
  listing.write_record("");
  listing.write_record(" DISPERSION INPUT PARAMETERS");
  listing.write_record(" " + std::string(27, '-'));
  listing.write_record("");

  // Leading lines: blanks are skipped, comments echoed; one keyword line or the first
  // other line ends them (that line is then the first array record).
  bool multidiffusion = false;
  std::string line;
  for (;;) {
    if (!in.read_record(line)) {
      read_failed(in, korva::ReadStatus::End, "record 1: AL array control record", "text");
    }
    // Text past column 200 is ignored while the header is scanned, even by the blank test.
    if (line.size() > kLineLength) line.resize(kLineLength);
    if (blank(line)) continue;
    // The blank test has already skipped empty lines, so line[0] exists. A '#' after a leading
    // space is not a comment and ends the header.
    if (line[0] == '#') {
      line.resize(kLineLength, ' ');
      listing.write_record(line);
      continue;
    }
    if (line[0] == '$') {
      line.resize(kLineLength, ' ');
      // Columns count from 1, so 2 starts the parse just after the '$'.
      int column = 2, start = 0, stop = 0, ivalue = 0;
      double rvalue = 0.0;
      UTL_PARSE_WORD(line, column, start, stop, 1, ivalue, rvalue, 0, dsp_unit, units, console.out);
      // start and stop are 1-based and inclusive: 2 and 15 give 14 characters from index 1.
      std::string word = line.substr(static_cast<std::size_t>(start - 1),
                                     static_cast<std::size_t>(stop - start + 1));
      // An all-blank word becomes empty here, since npos + 1 is 0, and is then rejected as a
      // keyword.
      word.erase(word.find_last_not_of(' ') + 1);
      if (word != "MULTIDIFFUSION") {
        UTL_STOP_LISTED(console.out, listing,
                        {" ERROR: INVALID DISPERSION PACKAGE INPUT KEYWORDS"});
      }
      multidiffusion = true;
      listing.write_record(" DISPERSION PACKAGE INPUT KEYWORDS: " + word);
      // Nothing is put back here: the next record must be the AL control record, as this loop no
      // longer skips blanks or comments.
      break;
    }
    // The line belongs to the first array, so it is put back for RARRAY to read again.
    in.backspace();
    break;
  }

  for (int k = 1; k <= N_LAYERS; ++k) {
    // RARRAY takes rows before columns, the reverse of this function's own order. With 50 cells
    // per layer, layer 3 fills AL from index 100.
    RARRAY(units, console, AL.subspan((k - 1) * layer_cells, layer_cells),
           "LONG. DISPERSIVITY (AL) ", N_ROWS, N_COLUMNS, k, dsp_unit, listing_unit);
  }
  RARRAY(units, console, HORIZONTAL_TRANSVERSE_RATIO.first(N_LAYERS), "H. TRANS./LONG. DISP.   ", 1,
         N_LAYERS, 0, dsp_unit, listing_unit);
  RARRAY(units, console, VERTICAL_TRANSVERSE_RATIO.first(N_LAYERS), "V. TRANS./LONG. DISP.   ", 1,
         N_LAYERS, 0, dsp_unit, listing_unit);

  // CELL_WORK is scratch here: its first N_LAYERS values are overwritten.
  if (!multidiffusion) {
    // One value per layer, given to every cell of the layer for every mobile component.
    RARRAY(units, console, CELL_WORK.first(N_LAYERS), "DIFFUSION COEFFICIENT   ", 1, N_LAYERS, 0,
           dsp_unit, listing_unit);
    // The order is component, then layer, then cell, as in the per-component read below. With 2
    // layers of 50 cells, layer 1 fills 0-49, layer 2 fills 50-99, and the second component starts
    // at 100.
    std::size_t at = 0;
    for (int c = 0; c < N_MOBILE; ++c)
      for (int k = 0; k < N_LAYERS; ++k)
        for (std::size_t m = 0; m < layer_cells; ++m) DIFFUSION_COEFFICIENT[at++] = CELL_WORK[k];
    return;
  }
  const std::size_t grid = static_cast<std::size_t>(n.grid);
  for (int c = 1; c <= N_MOBILE; ++c) {
    // Two digits: component 100 overflows the field and reads "**".
    const std::string label = "DIFFUSION COEFF. COMP " + korva::fmt_i(c, 2, 2);
    for (int k = 1; k <= N_LAYERS; ++k) {
      // With 3 layers of 50 cells, component 2, layer 3 starts at 150 + 100 = 250.
      RARRAY(units, console,
             DIFFUSION_COEFFICIENT.subspan((c - 1) * grid + (k - 1) * layer_cells, layer_cells),
             label, N_ROWS, N_COLUMNS, k, dsp_unit, listing_unit);
    }
  }
}

}  // namespace quorax
