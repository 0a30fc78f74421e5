// TOB5 input stages: capacities and reservation, output files, observations and
// mass-flux objects, each checked against the grid when it is read.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/list_read.h"
#include "platform/units.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_open_file.h"
#include "transport/framework/utl_parse_word.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/tob5/tob5.h"

namespace quorax {

namespace {

// One blank column before a label.
std::string col1(std::string_view s) {
  return " " + std::string(s);
}

using korva::fmt_f;
using korva::fmt_g;
using korva::fmt_i;

// Lines from data_line are padded to this width, and TOB5_READ takes a word starting at this
// column as an empty one. The two uses must change together.
constexpr std::size_t kLineLength = 200;
// Width of an observation name in the listing and in COBSNAM and FOBSNAM. Longer names are cut,
// shorter ones are filled with blanks.
constexpr std::size_t kNameLength = 12;
constexpr std::size_t kOpenerField = 50;

// Gives exactly width characters: "WELL" at width 12 gains eight blanks, while a longer text loses
// its tail without a message.
std::string pad(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// Drops trailing blanks only. Leading and inner blanks stay, and a text made of blanks becomes
// empty.
std::string trimmed(std::string_view s) {
  const auto last = s.find_last_not_of(' ');
  return std::string(last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1));
}

// True for an empty text as well. A tab is not a blank here, so a line holding just a tab counts
// as data.
bool blank(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}

// Skips blank lines, copies "#" lines to the listing and returns the first other line,
// blank padded to 200 columns.
std::string data_line(korva::Unit& in, korva::Unit& listing) {
  std::string line;
  while (true) {
    if (!in.read_record(line)) {
      // The loop has no exit of its own after a failed read, so this call must not come back;
      // otherwise the same read would be tried again.
      read_failed(in, korva::ReadStatus::End,
                  "record: MaxConcObs MaxFluxObs MaxFluxCells or OUTNAM", "text");
    }
    // Padding also cuts: text beyond column 200 is dropped before the tests below, and does not
    // reach the listing or the word parser.
    line = pad(line, kLineLength);
    if (blank(line)) continue;
    // The mark counts only in column 1. A line with a blank before the "#" is returned as data.
    if (line[0] == '#') {
      listing.write_record(line);
      continue;
    }
    return line;
  }
}

void read_record_or_fail(korva::Unit& in, std::span<const korva::ReadTarget> list,
                         std::string_view record) {
  expect_read(in, korva::read_list(in, list), record, "the listed values");
}

// The reals of an observation are used as times, weights and multipliers.
void finite_fields(const korva::Unit& in, std::string_view record,
                   std::initializer_list<std::pair<std::string_view, double>> fields) {
  for (const auto& [name, v] : fields) require_finite(in, record, name, v);
}

// Callers rely on this not returning: the statements after a failed check go on to use the value
// as valid. The message goes to the console with a leading blank, and UTL_STOP then ends the run
// without a text of its own.
[[noreturn]] void stop(Console& console, std::string_view message) {
  console.out << ' ' << message << '\n';
  UTL_STOP(console.out, "");
}

// Parses the next word of line as an integer. column is passed by reference and moves on with each
// call, so successive calls yield successive words and their order must follow the order of the
// fields in the record.
int word_int(std::string& line, int& column, int tob_unit, int report_unit, korva::UnitTable& units,
             Console& console, std::string_view record) {
  int start = 0, end = 0, value = 0;
  double unused = 0.0;
  // Code 2 asks for the word as an integer, which comes back in value; the real-number result is
  // required by the call but not used.
  UTL_PARSE_WORD(line, column, start, end, 2, value, unused, report_unit, tob_unit, units,
                 console.out, record);
  return value;
}

constexpr std::string_view kRecord1 = "record 1: MaxConcObs MaxFluxObs MaxFluxCells, free format";
constexpr std::string_view kRecord2 = "record 2: OUTNAM inConcObs inFluxObs inSaveObs, free format";

// A time -n means every n-th transport step; between -1 and 0 it would mean none.
bool zero_interval(double time) {
  return time < 0.0 && time > -1.0;
}

// Accepts 1 to high, both included, and stops the run otherwise. The value is 64 bits wide so that
// products and negated counts can be passed without overflow. who names the observation or cell in
// the message.
void check_range(Console& console, const std::string& who, std::string_view what, long long v,
                 long long high) {
  if (v >= 1 && v <= high) return;
  stop(console, who + ": " + std::string(what) + " " + std::to_string(v) + " is outside 1 to " +
                    std::to_string(high));
}

// Opens stem + extension on unit (negative: byte stream) for writing from its start.
// UTL_OPEN_FILE takes names of fewer than 50 characters without blanks; longer stems
// and stems with blanks are opened here with the same status, so none is cut.
void open_output(korva::UnitTable& units, Console& console, int unit, const std::string& name) {
  // The length tested includes the extension: a stem of 45 characters plus ".ocn" gives 49 and
  // still goes to UTL_OPEN_FILE, while one of 46 gives 50 and is opened below.
  if (name.size() < kOpenerField && name.find(' ') == std::string::npos) {
    // The opener gets a copy, so the caller's name stays as it was.
    std::string field = name;
    UTL_OPEN_FILE(units, console, unit, 0, field, 1, "");
    return;
  }
  // The sign of unit only selects the form. The unit table is addressed by the positive number,
  // both here and in later calls to units.get.
  const int number = std::abs(unit);
  const korva::FileForm form = unit > 0 ? korva::FileForm::Formatted : korva::FileForm::Stream;
  if (units.try_open(number, name, form, korva::FileStatus::Unknown,
                     korva::FileAction::ReadWrite) == nullptr) {
    console.out << " Error: File Cannot Be Found or Opened =>" << name << '\n';
    UTL_STOP(console.out, "");
  }
  // The status allows a file that already exists, so the position is set to the start explicitly
  // before the first write.
  units.get(number).rewind();
}

// Every output unit must be free: neither one of the engine's own units nor open, nor
// shared by two of the three files. Checked before anything is opened.
void check_output_units(korva::UnitTable& units, Console& console, const Tob5Settings& s) {
  // The order matches files below, so that the message names the file whose unit was refused.
  const int wanted[3] = {s.CONC_OBS_UNIT, s.FLUX_OBS_UNIT, s.SAVE_OBS_UNIT};
  const char* files[3] = {".ocn", ".mfx", ".pst"};
  for (int k = 0; k < 3; ++k) {
    // Zero or a negative number means that the file is not wanted, so it needs no unit and several
    // files may share such a value.
    if (wanted[k] <= 0) continue;
    bool taken = tob5_engine_unit(wanted[k]) || units.is_open(wanted[k]);
    // Compares with the earlier files only, which covers each pair once. With units 31, 31 and 0
    // the first passes and the second is refused as the .mfx unit. Nothing is open yet at this
    // point, so is_open alone would miss the clash.
    for (int m = 0; m < k; ++m) taken = taken || wanted[m] == wanted[k];
    if (taken) {
      stop(console, "Unit " + std::to_string(wanted[k]) + " given for the " + files[k] +
                        " file is reserved by the engine or already in use");
    }
  }
}

void read_conc_observations(Console& console, korva::Unit& in, korva::Unit& listing, int N_COLUMNS,
                            int N_ROWS, int N_LAYERS, int N_COMPONENTS, Tob5Settings& s,
                            const Tob5Arrays& a) {
  std::int32_t count = 0, residual = 0, log_option = 0, interp = 0;
  double scale = 0.0;
  {
    const korva::ReadTarget list[] = {&count, &scale, &residual, &log_option, &interp};
    read_record_or_fail(in, list,
                        "record: nConcObs CScale iOutCobs iConcLOG iConcINTP, free format");
  }
  finite_fields(in, "record: nConcObs CScale iOutCobs iConcLOG iConcINTP, free format",
                {{"CScale", scale}});
  // The options are stored and listed before the count is checked, so the listing shows the
  // refused number when the run stops.
  s.N_CONC_OBS = count;
  s.CONC_OBS_SCALE = scale;
  s.CONC_RESIDUAL_OPTION = residual;
  s.CONC_LOG_OPTION = log_option;
  s.CONC_INTERP_OPTION = interp;

  listing.write_record("");
  listing.write_record("");
  listing.write_record(" TRANSPORT OBSERVATION INPUT DATA");
  listing.write_record(" " + std::string(32, '-'));
  listing.write_record("");
  listing.write_record(col1("NUMBER OF CONCENTRATION OBSERVATION WELLS: ") + fmt_i(count, 5));
  listing.write_record(col1("   MULTIPLIER FOR OBSERVED CONCENTRATIONS: ") + fmt_g(scale, 12, 4));
  listing.write_record(col1("   OPTION FOR CALCULATING RESIDUAL ERRORS: ") + fmt_i(residual, 5));
  listing.write_record(col1("        OPTION FOR LOGARITHMIC CONVERSION: ") + fmt_i(log_option, 5));
  listing.write_record(col1("OPTION FOR INTERPOLATING CALCULATED CONC.: ") + fmt_i(interp, 5));
  listing.write_record("");
  listing.write_record(
      " OBS_NAME     LAYER  ROW  COL. SPECIES  OBS_TIME   ROW_OFFSET  COL_OFFSET"
      "    WEIGHT      OBS_CONC");
  listing.write_record(" " + std::string(99, '.'));

  // This must come before the loop: the observation arrays are sized for MAX_CONC_OBS wells, and
  // the index c below is not checked again.
  if (count > s.MAX_CONC_OBS) {
    stop(console, "Number of conc. observation wells exceeds specified maximum");
  }

  for (int i = 1; i <= count; ++i) {
    // Declared inside the loop so that no value carries over from one well to the next.
    std::string name;
    std::int32_t layer = 0, row = 0, column = 0, species = 0;
    double time = 0.0, row_offset = 0.0, column_offset = 0.0, weight = 0.0, observed = 0.0;
    const korva::ReadTarget list[] = {&name, &layer,      &row,           &column, &species,
                                      &time, &row_offset, &column_offset, &weight, &observed};
    read_record_or_fail(
        in, list,
        "record: COBSNAM Layer Row Column iComp TimeObs Roff Coff weight COBS, free format");
    finite_fields(in,
                  "record: COBSNAM Layer Row Column iComp TimeObs Roff Coff weight COBS, free "
                  "format",
                  {{"TimeObs", time},
                   {"Roff", row_offset},
                   {"Coff", column_offset},
                   {"weight", weight},
                   {"COBS", observed}});
    name = pad(name, kNameLength);
    // The listing shows the values as read, before the checks below, so the offending line is the
    // last one listed when a check stops the run. The observed value appears here without CScale.
    listing.write_record(" " + name + fmt_i(layer, 5) + fmt_i(row, 5) + fmt_i(column, 5) + "  " +
                         fmt_i(species, 5) + "   " + fmt_g(time, 12, 4) + fmt_g(row_offset, 12, 4) +
                         fmt_g(column_offset, 12, 4) + fmt_g(weight, 12, 4) +
                         fmt_g(observed, 14, 5));
    // Wells are counted from 1 in the loop but stored from 0, in input order.
    const std::size_t c = static_cast<std::size_t>(i - 1);
    a.COBSNAM[c] = name;
    // One record of kConcObsFields doubles per well, stored back to back. The integers are held as
    // doubles, which represent 32-bit values exactly, and code reading this array must use the
    // same field order.
    double* d = &a.CONC_OBS_DATA[c * kConcObsFields];
    d[0] = layer;
    d[1] = row;
    d[2] = column;
    // For a multi-layer well the layer field keeps its negative value; its size tells how many
    // entries of OBS_LAYERS and OBS_LAYER_SHARES are filled.
    d[3] = species;
    d[4] = time;
    d[5] = row_offset;
    d[6] = column_offset;
    d[7] = weight;
    // Only the product is kept. With CScale 0.001 and an observed value of 250 the listing shows
    // 250 and the array holds 0.25.
    d[8] = scale * observed;

    // A logarithm needs a positive value. The test applies only when residuals and log conversion
    // are both on and the weight is positive, so a well with weight 0 may carry an observed value
    // of 0.
    if (residual > 0 && log_option > 0 && weight > 0.0 && observed <= 0.0) {
      stop(console, "Observed conc. invalid for log conversion");
    }

    const std::string who = "Concentration observation " + trimmed(name);
    // Layer 0 is accepted: the well is then always reported as dry.
    if (layer > 0) check_range(console, who, "layer", layer, N_LAYERS);
    // A negative layer -n announces n layer pairs on the following input. n may not exceed
    // N_LAYERS, because that is the room each well has in OBS_LAYERS. The negation is done in 64
    // bits since the smallest 32-bit integer has no positive counterpart.
    if (-static_cast<long long>(layer) > N_LAYERS) {
      stop(console, who + ": " + std::to_string(-static_cast<long long>(layer)) +
                        " layers listed, the grid has " + std::to_string(N_LAYERS));
    }
    check_range(console, who, "row", row, N_ROWS);
    check_range(console, who, "column", column, N_COLUMNS);
    check_range(console, who, "species", species, N_COMPONENTS);
    if (zero_interval(time)) {
      stop(console, who + ": a time between -1 and 0 selects no transport step");
    }

    if (layer < 0) {
      // The check above has limited n to N_LAYERS, so this negation cannot overflow.
      const int n = -layer;
      // Both vectors get their full size before their addresses go into pairs. Growing them
      // afterwards could move the elements and leave the read targets pointing at freed memory.
      std::vector<std::int32_t> layers(static_cast<std::size_t>(n));
      std::vector<double> shares(static_cast<std::size_t>(n));
      std::vector<korva::ReadTarget> pairs;
      // The targets alternate layer, share, layer, share, matching the input. They form one list,
      // so the pairs are read by a single call, not one call per pair.
      for (int k = 0; k < n; ++k) {
        pairs.emplace_back(&layers[static_cast<std::size_t>(k)]);
        pairs.emplace_back(&shares[static_cast<std::size_t>(k)]);
      }
      read_record_or_fail(
          in, pairs, "record: (mLayer prLayer) pairs of a multi-layer observation, free format");
      for (int k = 0; k < n; ++k) {
        // Each well owns a block of N_LAYERS entries, whatever its n. In a grid of 3 layers the
        // third pair of the second well has c = 1 and k = 2 and goes to 1 * 3 + 2 = 5. Entries
        // beyond n are not written here.
        const std::size_t at = c * static_cast<std::size_t>(N_LAYERS) + static_cast<std::size_t>(k);
        a.OBS_LAYERS[at] = layers[static_cast<std::size_t>(k)];
        a.OBS_LAYER_SHARES[at] = shares[static_cast<std::size_t>(k)];
        listing.write_record("   @Layer" + fmt_i(layers[static_cast<std::size_t>(k)], 4) +
                             "  Proportion=" + fmt_g(shares[static_cast<std::size_t>(k)], 12, 4));
      }
      // A separate loop, so that all pairs are in the listing before the first bad layer stops the
      // run.
      for (int k = 0; k < n; ++k) {
        check_range(console, who, "listed layer", layers[static_cast<std::size_t>(k)], N_LAYERS);
      }
    }
  }
}

void read_flux_objects(Console& console, korva::Unit& in, korva::Unit& listing, int N_COLUMNS,
                       int N_ROWS, int N_LAYERS, int N_COMPONENTS, Tob5Settings& s,
                       const Tob5Arrays& a) {
  std::int32_t objects = 0, residual = 0;
  double scale = 0.0;
  {
    const korva::ReadTarget list[] = {&objects, &scale, &residual};
    read_record_or_fail(in, list, "record: nFluxGroup FScale iOutFlux, free format");
  }
  finite_fields(in, "record: nFluxGroup FScale iOutFlux, free format", {{"FScale", scale}});
  s.N_FLUX_OBJECTS = objects;
  s.FLUX_OBS_SCALE = scale;
  s.FLUX_RESIDUAL_OPTION = residual;
  listing.write_record("");
  listing.write_record(col1("           NUMBER OF MASS FLUX OBJECTS: ") + fmt_i(objects, 5));
  listing.write_record(col1("   MULTIPLIER FOR OBSERVED MASS FLUXES: ") + fmt_g(scale, 12, 4));
  listing.write_record(col1("OPTION FOR CALCULATING RESIDUAL ERRORS: ") + fmt_i(residual, 5));
  // MAX_FLUX_OBS limits two things: the number of objects here, and further down the number of
  // observations summed over all objects.
  if (objects > s.MAX_FLUX_OBS)
    stop(console, "Number of mass flux objects exceeds specified maximum");
  // Counts observations across objects and is not reset between them, so FLUX_OBS_DATA is filled
  // without gaps.
  s.N_FLUX_OBS = 0;

  // Length of one object record in FLUX_OBJECTS. It depends on MAX_FLUX_CELLS, not on the cells an
  // object really has, so that object i can be found by multiplication.
  const std::size_t record = static_cast<std::size_t>(tob5_flux_object_fields(s.MAX_FLUX_CELLS));
  // Cells in one layer. The cast makes this and the cell number computed from it 64-bit, as
  // columns times rows times layers may exceed an int.
  const long long per_layer = static_cast<long long>(N_COLUMNS) * N_ROWS;
  for (int i = 1; i <= objects; ++i) {
    std::int32_t times = 0, cells = 0, type = 0;
    {
      const korva::ReadTarget list[] = {&times, &cells, &type};
      read_record_or_fail(in, list, "record: nFluxTimeObs ncells iSSType, free format");
    }
    listing.write_record("");
    listing.write_record(col1("          MASS FLUX OBJECT NO.: ") + fmt_i(i, 5));
    listing.write_record(col1("   NUMBER OF OBSERVATION TIMES: ") + fmt_i(times, 5));
    listing.write_record(col1("NUMBER OF MODEL CELLS INCLUDED: ") + fmt_i(cells, 5));
    listing.write_record(col1("      TYPE OF MASS FLUX OBJECT: ") + FLUX_TYPE_NAME(type));
    listing.write_record("");
    listing.write_record(" OBS_NAME    SPECIES  OBS_TIME     WEIGHT       OBS_FLUX");
    listing.write_record(" " + std::string(55, '.'));
    // Must precede the cell loop, which writes at offsets derived from the cell count. A larger
    // count would run from the cell numbers into the fractions and then into the next object.
    if (cells > s.MAX_FLUX_CELLS) {
      stop(console, "Number of cells in a flux object exceeds specified maximum");
    }
    // Codes 1 to 53 pass, including those FLUX_TYPE_NAME has no name for, such as 6. The name was
    // already listed above, before this test.
    if (type <= 0) stop(console, "iSSType code supported must be > 0");
    if (type > 53) {
      stop(console, "Mass flux object " + std::to_string(i) + ": iSSType code " +
                        std::to_string(type) + " is above 53");
    }
    // Layout of a record: times, cells and type in 0 to 2, then MAX_FLUX_CELLS cell numbers, then
    // MAX_FLUX_CELLS fractions. With a maximum of 5 cells the numbers take 3 to 7 and the
    // fractions 8 to 12, 13 fields in all.
    double* object = &a.FLUX_OBJECTS[static_cast<std::size_t>(i - 1) * record];
    object[0] = times;
    object[1] = cells;
    object[2] = type;

    for (int t = 1; t <= times; ++t) {
      std::string name;
      std::int32_t species = 0;
      double time = 0.0, weight = 0.0, observed = 0.0;
      const korva::ReadTarget list[] = {&name, &species, &time, &weight, &observed};
      read_record_or_fail(in, list,
                          "record: FOBSNAM iComp FluxTimeObs weight_fobs FluxObs, free format");
      finite_fields(in, "record: FOBSNAM iComp FluxTimeObs weight_fobs FluxObs, free format",
                    {{"FluxTimeObs", time}, {"weight_fobs", weight}, {"FluxObs", observed}});
      name = pad(name, kNameLength);
      listing.write_record(" " + name + fmt_i(species, 5) + "   " + fmt_g(time, 12, 4) +
                           fmt_g(weight, 12, 4) + fmt_g(observed, 14, 5));
      // The count is raised and tested before anything is stored, so an observation over the limit
      // stops the run without touching the arrays.
      ++s.N_FLUX_OBS;
      if (s.N_FLUX_OBS > s.MAX_FLUX_OBS) {
        stop(console,
             "Number of total observations for all mass flux objects exceeds specified maximum");
      }
      const std::string who = "Mass flux observation " + trimmed(name);
      check_range(console, who, "species", species, N_COMPONENTS);
      if (zero_interval(time)) {
        stop(console, who + ": a time between -1 and 0 selects no transport step");
      }
      // The position comes from the running count, not from t, which starts again at 1 for each
      // object.
      const std::size_t j = static_cast<std::size_t>(s.N_FLUX_OBS - 1);
      a.FOBSNAM[j] = name;
      double* d = &a.FLUX_OBS_DATA[j * kFluxObsFields];
      // The 1-based object number ties the observation to its record in FLUX_OBJECTS, as
      // observations of different objects share one array.
      d[0] = i;
      d[1] = species;
      d[2] = time;
      d[3] = weight;
      d[4] = scale * observed;
      // The last two fields have no input value and start at zero.
      d[5] = 0.0;
      d[6] = 0.0;
    }

    for (int c = 1; c <= cells; ++c) {
      std::int32_t layer = 0, row = 0, column = 0;
      double fraction = 0.0;
      const korva::ReadTarget list[] = {&layer, &row, &column, &fraction};
      read_record_or_fail(in, list, "record: mLayer mRow mColumn fraction, free format");
      finite_fields(in, "record: mLayer mRow mColumn fraction, free format",
                    {{"fraction", fraction}});
      listing.write_record(" @Layer:" + fmt_i(layer, 4) + "; Row:" + fmt_i(row, 5) +
                           "; Column:" + fmt_i(column, 5) + "; Fraction:" + fmt_f(fraction, 8, 3));
      const std::string who =
          "Mass flux object " + std::to_string(i) + ", cell " + std::to_string(c);
      // The three indices are checked before they are combined: a column that is too large would
      // otherwise give the number of a valid cell in another row.
      check_range(console, who, "layer", layer, N_LAYERS);
      check_range(console, who, "row", row, N_ROWS);
      check_range(console, who, "column", column, N_COLUMNS);
      // Cells are numbered from 1, columns fastest, then rows, then layers. With 10 columns and 5
      // rows, layer 2, row 3, column 4 gives 50 + 20 + 4 = 74. The cell index c starts at 1, so
      // the first number lands in object[3], after the three header fields.
      object[2 + c] = static_cast<double>((layer - 1) * per_layer +
                                          static_cast<long long>(row - 1) * N_COLUMNS + column);
      // The offset uses the maximum cell count, so the fractions begin at the same place in each
      // object, even one with few cells.
      object[2 + s.MAX_FLUX_CELLS + c] = fraction;
      // Both 0 and 1 are allowed. The test follows the listing line, so the refused fraction can
      // be seen there.
      if (fraction > 1.0 || fraction < 0.0) {
        stop(console,
             "contributing fraction for any cell in a mass flux object must be between 0 and 1");
      }
    }
  }
}

}  // namespace

// Each name is 15 characters wide, padded with blanks where needed, so that listing columns line
// up. Keep that width when adding a code.
std::string FLUX_TYPE_NAME(int code) {
  switch (code) {
    case -1:
      return "UNSUPPORTED    ";
    case 1:
      return "CONSTANT HEAD  ";
    case 2:
      return "WELL           ";
    case 3:
      return "DRAIN          ";
    case 4:
      return "RIVER          ";
    case 5:
      return "HEAD DEP BOUND ";
    case 7:
      return "RECHARGE       ";
    case 8:
      return "E-T FLUX       ";
    case 15:
      return "MASS LOADING   ";
    case 21:
      return "STREAM         ";
    case 22:
      return "RESERVOIR      ";
    case 23:
      return "SP FLW HD BOUND";
    case 24:
      return "INTERBED STRG  ";
    case 25:
      return "TRANSIENT LEAK ";
    case 26:
      return "LAKE           ";
    case 27:
      return "MULTI-NODE WELL";
    case 28:
      return "DRN W RET FLOW ";
    case 29:
      return "SEGMENTED ET   ";
    case 50:
      return "HSSM-KO LNAPL  ";
    case 51:
      return "USER-DEFINED #1";
    case 52:
      return "USER-DEFINED #2";
    case 53:
      return "USER-DEFINED #3";
    default:
      // A code without a name yields 15 NUL characters, not blanks: the width stays the same, but
      // the text does not compare equal to a blank name.
      return std::string(15, '\0');
  }
}

// Tells whether a unit number belongs to the engine, either as one of the fixed numbers or inside
// a block of 100 above a base. check_output_units uses it to refuse such numbers even when the
// unit is not open at that moment.
bool tob5_engine_unit(int unit) {
  static constexpr int kFixed[] = {1, 2, 3, 4, 8, 9, 10, 12, 13, 16, 17, 99, 1900};
  if (std::find(std::begin(kFixed), std::end(kFixed), unit) != std::end(kFixed)) return true;
  static constexpr int kBases[] = {200, 300, 400, 600, 900, 1000};
  constexpr int kMaxComponents = 100;
  for (int base : kBases) {
    // The base itself is outside its block and the upper end is inside: base 200 covers 201 to
    // 300. Together the bases reserve 201 to 500, 601 to 700 and 901 to 1100, so 200 and 600
    // remain free while 300 and 500 do not.
    if (unit > base && unit <= base + kMaxComponents) return true;
  }
  return false;
}

// Computes array lengths in elements from the limits. The products are formed in 64 bits so that
// TOB5_ALLOCATE can detect a size too large for its 32-bit indices instead of working with a
// wrapped one.
Tob5Lengths tob5_lengths(int N_LAYERS, int MAX_CONC_OBS, int MAX_FLUX_OBS, int MAX_FLUX_CELLS) {
  Tob5Lengths n;
  n.OBS_LAYERS = static_cast<long long>(N_LAYERS) * MAX_CONC_OBS;
  n.CONC_OBS_DATA = static_cast<long long>(kConcObsFields) * MAX_CONC_OBS;
  n.OBS_LAYER_SHARES = static_cast<long long>(N_LAYERS) * MAX_CONC_OBS;
  // Three values for each observation of the larger group, so one work array can serve either
  // kind: limits of 10 and 4 give 30 elements.
  n.OBS_WORK = 3LL * std::max(MAX_CONC_OBS, MAX_FLUX_OBS);
  // Three header fields plus a number and a fraction per cell. For 5 cells and 4 objects this is
  // 13 * 4 = 52. It has to agree with the record length that read_flux_objects uses to step
  // through the array.
  n.FLUX_OBJECTS = (2LL * MAX_FLUX_CELLS + 3) * MAX_FLUX_OBS;
  n.FLUX_OBS_DATA = static_cast<long long>(kFluxObsFields) * MAX_FLUX_OBS;
  return n;
}

// Reads the limits and reserves space in the two work arrays by advancing NEXT_X and NEXT_IX. It
// must run before TOB5_READ, which continues on the same input unit with the next record and
// checks its counts against the limits set here.
void TOB5_ALLOCATE(korva::UnitTable& units, Console& console, int tob_unit, korva::Unit& listing,
                   std::int32_t& NEXT_X, std::int32_t& NEXT_IX, int /*N_COLUMNS*/, int /*N_ROWS*/,
                   int N_LAYERS, Tob5Settings& settings, Tob5Starts& starts) {
  listing.write_record(
      " TOB5 -- TRANSPORT OBSERVATION PACKAGE, VERSION 5, OCTOBER 2006, INPUT READ FROM UNIT" +
      fmt_i(tob_unit, 3));
  korva::Unit& in = units.get(tob_unit);
  std::string line = data_line(in, listing);
  int column = 1;
  const int report = listing.number();
  const int max_conc = word_int(line, column, tob_unit, report, units, console, kRecord1);
  const int max_flux = word_int(line, column, tob_unit, report, units, console, kRecord1);
  const int max_cells = word_int(line, column, tob_unit, report, units, console, kRecord1);
  listing.write_record(" MAXIMUM NUMBER OF CONC OBSERVATION WELLS =" + fmt_i(max_conc, 7));
  listing.write_record(" MAXIMUM NUMBER OF MASS-FLUX OBSERVATIONS =" + fmt_i(max_flux, 7));
  listing.write_record(" MAXIMUM NUMBER OF CELLS IN A FLUX OBJECT =" + fmt_i(max_cells, 7));
  // A limit below 1 is raised to 1, so that every array has at least one record and a start index
  // of its own. The listing above shows the number as it was read.
  settings.MAX_CONC_OBS = std::max(max_conc, 1);
  settings.MAX_FLUX_OBS = std::max(max_flux, 1);
  settings.MAX_FLUX_CELLS = std::max(max_cells, 1);

  const Tob5Lengths n =
      tob5_lengths(N_LAYERS, settings.MAX_CONC_OBS, settings.MAX_FLUX_OBS, settings.MAX_FLUX_CELLS);
  // Five arrays of reals share X; the layer list is the only one in IX. An array added to the
  // reservations below must be added to these sums too, or the range check and the listed totals
  // no longer cover it.
  const long long x_used =
      n.CONC_OBS_DATA + n.OBS_LAYER_SHARES + n.OBS_WORK + n.FLUX_OBJECTS + n.FLUX_OBS_DATA;
  const long long ix_used = n.OBS_LAYERS;
  // The work-array indices are 4-byte integers; past their range arrays would overlap.
  constexpr long long kMaxIndex = std::numeric_limits<std::int32_t>::max();
  // The sums are the next free indices after the reservation. They are 64-bit because the lengths
  // are, so the comparison sees the true value, and it comes before any index is moved.
  if (NEXT_X + x_used > kMaxIndex || NEXT_IX + ix_used > kMaxIndex) {
    console.out << "\n";
    UTL_STOP(console.out, "ERROR: TOB PACKAGE ARRAYS EXCEED THE RANGE OF THE WORK ARRAYS.");
  }
  // Returns the current index as the start and moves next past the array: with next at 101 and a
  // length of 30 it returns 101 and leaves 131. The narrowing is covered by the range check above.
  auto reserve = [](std::int32_t& next, long long length) {
    const std::int32_t start = next;
    next = static_cast<std::int32_t>(next + length);
    return start;
  };
  starts.OBS_LAYERS = reserve(NEXT_IX, n.OBS_LAYERS);
  starts.CONC_OBS_DATA = reserve(NEXT_X, n.CONC_OBS_DATA);
  starts.OBS_LAYER_SHARES = reserve(NEXT_X, n.OBS_LAYER_SHARES);
  starts.OBS_WORK = reserve(NEXT_X, n.OBS_WORK);
  starts.FLUX_OBJECTS = reserve(NEXT_X, n.FLUX_OBJECTS);
  starts.FLUX_OBS_DATA = reserve(NEXT_X, n.FLUX_OBS_DATA);

  listing.write_record(" " + fmt_i(x_used, 10) +
                       " ELEMENTS OF THE  X ARRAY USED BY THE TOB PACKAGE");
  listing.write_record(" " + fmt_i(ix_used, 10) +
                       " ELEMENTS OF THE IX ARRAY USED BY THE TOB PACKAGE");
  listing.write_record("");
}

// Reads the file stem and units, opens the requested files and then reads the observation blocks.
// The arrays must have the lengths that tob5_lengths gives for the limits in settings, since the
// readers check counts against those limits only.
void TOB5_READ(korva::UnitTable& units, Console& console, int tob_unit, korva::Unit& listing,
               int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_COMPONENTS, Tob5Settings& settings,
               const Tob5Arrays& arrays) {
  korva::Unit& in = units.get(tob_unit);
  std::string line = data_line(in, listing);
  int column = 1, start = 0, end = 0, unused_i = 0;
  double unused_r = 0.0;
  const int report = listing.number();
  // Code 0 is used where only the position of the word is wanted; start and end are 1-based
  // columns, both included. With 3 and 6 the stem below is the four characters from offset 2.
  UTL_PARSE_WORD(line, column, start, end, 0, unused_i, unused_r, report, tob_unit, units,
                 console.out);
  // The stem is kept whole, blanks inside a quoted stem included; an empty word is L.
  const std::string stem = start >= static_cast<int>(kLineLength)
                               ? std::string()
                               : line.substr(static_cast<std::size_t>(start - 1),
                                             static_cast<std::size_t>(end - start + 1));
  settings.CONC_OBS_UNIT = word_int(line, column, tob_unit, report, units, console, kRecord2);
  settings.FLUX_OBS_UNIT = word_int(line, column, tob_unit, report, units, console, kRecord2);
  settings.SAVE_OBS_UNIT = word_int(line, column, tob_unit, report, units, console, kRecord2);
  // Reset here because a block whose unit is not positive is skipped below, and its counts must
  // then read as zero.
  settings.N_CONC_OBS = 0;
  settings.N_FLUX_OBJECTS = 0;
  settings.N_FLUX_OBS = 0;

  check_output_units(units, console, settings);
  if (settings.CONC_OBS_UNIT > 0) {
    open_output(units, console, settings.CONC_OBS_UNIT, stem + ".ocn");
    korva::Unit& out = units.get(settings.CONC_OBS_UNIT);
    out.write_record("");
    out.write_record(" CONCENTRATION OBSERVATION OUTPUT FILE");
    out.write_record(" " + std::string(37, '='));
  }
  if (settings.FLUX_OBS_UNIT > 0) {
    open_output(units, console, settings.FLUX_OBS_UNIT, stem + ".mfx");
    korva::Unit& out = units.get(settings.FLUX_OBS_UNIT);
    out.write_record("");
    out.write_record(" MASS FLUX OBJECT OBSERVATION OUTPUT FILE");
    out.write_record(" " + std::string(40, '='));
  }
  if (settings.SAVE_OBS_UNIT > 0) {
    // The negative number asks open_output for a byte stream in place of a formatted file;
    // afterwards the unit is looked up by its positive number.
    open_output(units, console, -settings.SAVE_OBS_UNIT, stem + ".pst");
    units.get(settings.SAVE_OBS_UNIT).write_chars("QUORAX_TOB_5.00", 15);
  }

  // The unit also decides whether the block is read at all. Without a positive unit the input must
  // not contain the concentration block, because the flux reader would take its lines as flux
  // records.
  if (settings.CONC_OBS_UNIT > 0) {
    read_conc_observations(console, in, listing, N_COLUMNS, N_ROWS, N_LAYERS, N_COMPONENTS,
                           settings, arrays);
  }
  // Comes second because both readers take their records from the same unit in sequence, so the
  // flux block has to follow the concentration block in the input.
  if (settings.FLUX_OBS_UNIT > 0) {
    read_flux_objects(console, in, listing, N_COLUMNS, N_ROWS, N_LAYERS, N_COMPONENTS, settings,
                      arrays);
  }
}

}  // namespace quorax
