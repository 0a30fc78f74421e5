// First records of the basic-transport input and the reservation of its arrays.
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "transport/framework/btn5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

// These texts name the record and its layout in error messages, so they must follow any change to
// the formats below.
constexpr std::string_view kRecord1 = "record 1: HEADING(1)";
constexpr std::string_view kRecord2 = "record 2: HEADING(2)";
constexpr std::string_view kRecord3 =
    "record 3: NLAY NROW NCOL NPER NCOMP MCOMP, fixed 10-column fields";
constexpr std::string_view kRecord4 = "record 4: TUNIT LUNIT MUNIT, 4 columns each";
constexpr std::string_view kRecord5 = "record 5: TRNOP, not used";

// A missing record is reported under its name, while a blank one is accepted and returned as it
// is.
std::string next_record(korva::Unit& unit, std::string_view record) {
  std::string line;
  if (!unit.read_record(line)) read_failed(unit, korva::ReadStatus::End, record, "text");
  return line;
}

// Returns exactly width characters, padded with blanks, even if the line ends before the field: a
// line holding just DAY gives four blanks for the field at offset 4.
std::string field(const std::string& line, std::size_t first, std::size_t width) {
  std::string out = first < line.size() ? line.substr(first, width) : std::string();
  out.resize(width, ' ');
  return out;
}

// Parsed on the first call and kept, as the format text is constant.
const korva::Format& six_integers() {
  static const korva::Format f = *korva::Format::parse("(6I10)");
  return f;
}

}  // namespace

// Needs the basic-transport unit and PACKAGE_UNITS, so the name file has to be read first. The
// records are taken strictly in file order, and the sizes set here are what BTN5_ALLOCATE reserves
// by.
void BTN5_READ_DIMENSIONS(TransportRun& run) {
  korva::Unit& in = run.units.get(run.BTN_UNIT);
  Dimensions& d = run.dims;

  d.HEADINGS[0] = field(next_record(in, kRecord1), 0, 80);
  d.HEADINGS[1] = field(next_record(in, kRecord2), 0, 80);
  run.listing(" ----- ");
  run.listing(" | KRV | " + d.HEADINGS[0]);
  run.listing(" | 3 D | " + d.HEADINGS[1]);
  run.listing(" ----- ");

  std::int32_t v[6] = {0, 0, 0, 0, 0, 0};
  {
    // The older four-field form with a remark after it (NCOMP and MCOMP then 1); a number
    // in fields 5 or 6 beside text is refused rather than dropped.
    const korva::ReadTarget list[6] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]};
    static const korva::Format four = *korva::Format::parse("(4I10)");
    // A true result means that the four-field form was taken; clearing both component counts then
    // lets the next two lines raise them to 1.
    if (read_full_or_brief(in, six_integers(), list, four, std::span(list, 4), 4, 6, kRecord3,
                           "integers"))
      v[4] = v[5] = 0;
    // Also covers a zero or negative count in the six-field form, so later code can rely on at
    // least one component.
    if (v[4] < 1) v[4] = 1;
    if (v[5] < 1) v[5] = 1;
    if (v[4] > MXCOMP || v[5] > MXCOMP) {
      run.screen << "\n ERROR: MAXIMUM NUMBER OF COMPONENTS EXCEEDED!\n"
                 << " INCREASE DIMENSION OF [MXCOMP] IN THE MAIN PROGRAM.\n";
      UTL_STOP(run.screen, "");
    }
  }
  // The file gives layers, rows, columns, the reverse of the order in which the arrays run.
  d.N_LAYERS = v[0];
  d.N_ROWS = v[1];
  d.N_COLUMNS = v[2];
  d.N_PERIODS = v[3];
  d.N_COMPONENTS = v[4];
  d.N_MOBILE = v[5];

  run.listing(" THE TRANSPORT MODEL CONSISTS OF " + korva::fmt_i(d.N_LAYERS, 5) + " LAYER(S)" +
              korva::fmt_i(d.N_ROWS, 5) + " ROW(S)" + korva::fmt_i(d.N_COLUMNS, 5) + " COLUMN(S)");
  run.listing(" NUMBER OF STRESS PERIOD(S) FOR TRANSPORT SIMULATION =" +
              korva::fmt_i(d.N_PERIODS, 5));
  run.listing(" NUMBER OF ALL COMPONENTS INCLUDED IN SIMULATION =" +
              korva::fmt_i(d.N_COMPONENTS, 5));
  run.listing(" NUMBER OF MOBILE COMPONENTS INCLUDED IN SIMULATION =" +
              korva::fmt_i(d.N_MOBILE, 5));

  // Every later stage indexes the grid from 1 in each direction, and NODES and its
  // multiples must stay within 4-byte indices.
  if (d.N_LAYERS < 1 || d.N_ROWS < 1 || d.N_COLUMNS < 1) {
    run.screen << '\n';
    UTL_STOP(run.screen,
             "STOP. RECORD 3 OF THE BTN INPUT: THE NUMBERS OF LAYERS, ROWS AND "
             "COLUMNS MUST BE AT LEAST 1");
  }
  // Each product is checked before the next one is formed: three 32-bit factors can
  // overflow even 64 bits, and a wrapped product would pass the guard.
  constexpr std::int64_t kLimit = INT32_MAX - 1;
  // The cast comes before the multiplication, so the product is formed in 64 bits, where two
  // 32-bit factors always fit.
  const std::int64_t layer_cells = static_cast<std::int64_t>(d.N_COLUMNS) * d.N_ROWS;
  // The last sum is the number of X elements BTN5_ALLOCATE reserves: two arrays each by column and
  // by row, one per layer area, ten per cell and six per cell and component. A grid of 100 by 100
  // by 10 with 2 components needs 400 + 10000 + 100000 * 22 = 2210400. An array added there must
  // be counted here. The limit is one below INT32_MAX because indices start at 1 and the next free
  // one must fit too.
  const bool too_large = layer_cells > kLimit || layer_cells * d.N_LAYERS > kLimit ||
                         (2LL * d.N_COLUMNS + 2LL * d.N_ROWS + layer_cells +
                          layer_cells * d.N_LAYERS * (10 + 6LL * d.N_COMPONENTS)) > kLimit;
  if (too_large) {
    run.screen << '\n';
    UTL_STOP(run.screen,
             "STOP. RECORD 3 OF THE BTN INPUT: THE GRID IS TOO LARGE FOR THE WORK "
             "ARRAYS (32-BIT INDEX RANGE EXCEEDED)");
  }
  const std::int64_t nodes = layer_cells * d.N_LAYERS;

  // A model without stress periods would end at once as if completed.
  if (d.N_PERIODS < 1) {
    input_error(
        in, kRecord3,
        "NPER is " + std::to_string(d.N_PERIODS) + "; a model needs at least one stress period", 3);
  }

  // Three adjacent fields of 4 characters; a unit name must start in column 1, 5 or 9, or it is
  // split or shifted.
  const std::string units = next_record(in, kRecord4);
  d.TIME_UNIT = field(units, 0, 4);
  d.LENGTH_UNIT = field(units, 4, 4);
  d.MASS_UNIT = field(units, 8, 4);
  run.listing(" UNIT FOR TIME IS " + d.TIME_UNIT + ";  UNIT FOR LENGTH IS " + d.LENGTH_UNIT +
              ";  UNIT FOR MASS IS " + d.MASS_UNIT);

  // The record must still be consumed, or the next reader would start one record too early; a file
  // ending before it is an error.
  next_record(in, kRecord5);  // not used

  run.listing(" OPTIONAL PACKAGES INCLUDED IN CURRENT SIMULATION:");
  for (int slot = 1; slot <= N_PACKAGE_SLOTS; ++slot) {
    // Slots count from 1, and a unit number above zero marks a package as present.
    const int unit = run.PACKAGE_UNITS[static_cast<std::size_t>(slot)];
    if (unit > 0) {
      run.listing(" o " + std::string(PACKAGE_CODE(slot)) + "  ON UNIT" + korva::fmt_i(unit, 3));
    }
  }
  run.listing(" ");

  // Both work arrays are handed out from index 1, so this has to happen before the first
  // reservation.
  run.work.NEXT_X = 1;
  run.work.NEXT_IX = 1;
  // The narrowing loses nothing, because the size check above has already bounded the product.
  d.NODES = static_cast<std::int32_t>(nodes);
}

// Call after BTN5_READ_DIMENSIONS, which sets the sizes and the start indices. It only reserves
// ranges and records them in run.btn; the order of the reservations settles where each array lies.
void BTN5_ALLOCATE(TransportRun& run) {
  const Dimensions& d = run.dims;
  BtnArrays& a = run.btn;
  run.listing(" BTN5 -- BASIC TRANSPORT PACKAGE, VERSION 5, OCTOBER 2006, INPUT READ FROM UNIT" +
              korva::fmt_i(run.BTN_UNIT, 3));

  const std::int32_t first_x = run.work.NEXT_X;
  const std::int32_t first_ix = run.work.NEXT_IX;
  const std::int64_t nc = d.N_COLUMNS, nr = d.N_ROWS, nodes = d.NODES;
  // Arrays of this length hold one full grid per component, which the stages pick out by component
  // number.
  const std::int64_t per_comp = nodes * d.N_COMPONENTS;

  a.LAYER_TYPE = run.reserve_ix(d.N_LAYERS, "LAYER_TYPE");
  a.CELL_BOUNDARY = run.reserve_ix(per_comp, "CELL_BOUNDARY");
  a.DELR = run.reserve_x(nc, "DELR");
  a.DELC = run.reserve_x(nr, "DELC");
  a.TOP_ELEVATION = run.reserve_x(nc * nr, "TOP_ELEVATION");
  a.DZ = run.reserve_x(nodes, "DZ");
  a.POROSITY = run.reserve_x(nodes, "POROSITY");
  a.CELL_CENTRE_X = run.reserve_x(nc, "CELL_CENTRE_X");
  a.CELL_CENTRE_Y = run.reserve_x(nr, "CELL_CENTRE_Y");
  a.CELL_CENTRE_Z = run.reserve_x(nodes, "CELL_CENTRE_Z");
  a.FLUX_X = run.reserve_x(nodes, "FLUX_X");
  a.FLUX_Y = run.reserve_x(nodes, "FLUX_Y");
  a.FLUX_Z = run.reserve_x(nodes, "FLUX_Z");
  a.STORAGE_FLOW = run.reserve_x(nodes, "STORAGE_FLOW");
  a.SAT_THICKNESS = run.reserve_x(nodes, "SAT_THICKNESS");
  a.CONC_OLD = run.reserve_x(per_comp, "CONC_OLD");
  a.CONC = run.reserve_x(per_comp, "CONC");
  a.CONC_WEIGHTED = run.reserve_x(per_comp, "CONC_WEIGHTED");
  a.CONC_ADVECTED = run.reserve_x(per_comp, "CONC_ADVECTED");
  a.RETARDATION = run.reserve_x(per_comp, "RETARDATION");
  a.SORBED_CONC = run.reserve_x(per_comp, "SORBED_CONC");
  // Two grid-sized scratch arrays: the element count of the package holds ten arrays
  // of NODES values.
  a.CELL_WORK = run.reserve_x(nodes, "CELL_WORK");
  a.CELL_WORK_2 = run.reserve_x(nodes, "CELL_WORK_2");

  // The difference of the start indices is the amount reserved by this package alone, whatever was
  // reserved before.
  run.listing(korva::fmt_i(run.work.NEXT_X - first_x, 10) +
              " ELEMENTS OF THE  X ARRAY USED BY THE BTN PACKAGE");
  run.listing(korva::fmt_i(run.work.NEXT_IX - first_ix, 10) +
              " ELEMENTS OF THE IX ARRAY USED BY THE BTN PACKAGE");
  run.listing("");

  // Type 0 with empty slices is the state without sorption, in which BTN5_BUDGET asks for none of
  // these arrays. A reaction package has to set its values after this call, or they are wiped.
  run.rct.SORPTION_TYPE = 0;
  run.rct.RHOB = XSlice{};
  run.rct.IMMOBILE_POROSITY = XSlice{};
  run.rct.IMMOBILE_RETARDATION = XSlice{};
}

}  // namespace quorax
