// Rest of the basic-transport input after the dimensions: grid arrays, output control,
// observation points, the per-component output files and the initial state.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "transport/framework/btn5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_array_read.h"
#include "transport/framework/utl_open_file.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

// Takes format texts known to parse, like the literals used below, because the parse result is
// dereferenced without a test.
korva::Format format(std::string_view text) {
  return *korva::Format::parse(text);
}

// These texts go to the read checks together with the record they describe. The field counts and
// widths they quote have to agree with the format strings at the reads.
constexpr std::string_view kLayerRecord = "record 6: LAYCON, 40 fields of 2 columns";
constexpr std::string_view kInactiveRecord = "record: CINACT THKMIN, fixed 10-column fields";
constexpr std::string_view kOutputRecord =
    "record: IFMTCN IFMTNP IFMTRF IFMTDP SAVUCN, fixed 10-column fields";
constexpr std::string_view kNprsRecord = "record: NPRS, 10 columns";
constexpr std::string_view kTimesRecord = "record: TIMPRS, 8 fields of 10 columns a line";
constexpr std::string_view kObsRecord = "record: NOBS NPROBS, fixed 10-column fields";
constexpr std::string_view kPointRecord = "record: KOBS IOBS JOBS, fixed 10-column fields";
constexpr std::string_view kMassRecord = "record: CHKMAS NPRMAS, fixed 10-column fields";

// A width or thickness where the cell needs one: 0 would give steps of length 0.
void require_positive_cells(const korva::Unit& in, std::string_view array,
                            std::span<const double> v, std::span<const std::int32_t> active,
                            int columns, int rows) {
  // An empty active span means that each value is checked; otherwise an entry of 0 exempts its
  // cell. Testing for v > 0 instead of v <= 0 makes a NaN fail as well, so it is reported too.
  for (std::size_t n = 0; n < v.size(); ++n) {
    if (v[n] > 0.0 || (!active.empty() && active[n] == 0)) continue;
    std::string where;
    // A row count of 0 marks a one-dimensional array, whose index is a column for DELR and a row
    // otherwise.
    if (rows == 0) {
      where = std::string(array == "DELR" ? "column " : "row ") + std::to_string(n + 1);
    } else {
      // Splits the flat index back into layer, row and column counted from 1. With 10 columns and
      // 5 rows, n = 73 gives layer 73 / 50 + 1 = 2, row 23 / 10 + 1 = 3 and column 73 % 10 + 1 =
      // 4.
      const std::size_t layer_size = static_cast<std::size_t>(columns) * rows;
      where = "layer " + std::to_string(n / layer_size + 1) + ", row " +
              std::to_string(n % layer_size / columns + 1) + ", column " +
              std::to_string(n % columns + 1);
    }
    const std::string problem = std::string(array) + " at " + where + " is " + real_text(v[n]) +
                                "; cell widths and thicknesses must be above 0";
    // Checked against the boundary array read later, so no single line is to blame.
    if (!active.empty())
      throw InputError{in.path() + " (array " + std::string(array) + "): " + problem};
    input_error(in, std::string("array ") + std::string(array), problem);
  }
}

// Component 7 with ".UCN" gives KORVA007.UCN. The name file reader refuses entries that match
// these names, so a changed pattern has to be changed in its table of fixed files as well.
std::string component_file(int c, std::string_view suffix) {
  return "KORVA" + korva::fmt_i(c, 3, 3) + std::string(suffix);
}

// Opens an output file of the run on the given unit (negative: byte stream).
korva::Unit& open_output(TransportRun& run, int unit, const std::string& file_name) {
  std::string name = file_name;
  UTL_OPEN_FILE(run.units, run.console, unit, 0, name, 1, "");
  // The sign has done its work in choosing the file form; from here on the unit is known by its
  // positive number.
  run.output_named(std::abs(unit));
  return run.units.get(std::abs(unit));
}

// Free-format value of QUOR.CNF: the shortest text that reads back as the same double.
std::string free_value(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no test.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // A value of 100 comes out as "100" and becomes "100.0", while "0.25" and "1e+30" already read
  // as reals. The n in the search set leaves nan and inf without a suffix.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // keep it a real
  return s;
}

void write_free_record(korva::Unit& unit, std::span<const double> values) {
  constexpr std::size_t kPerLine = 8;
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    line += ' ';
    line += free_value(values[i]);
    // Flushes after each eighth value and after the last one: 10 values make lines of 8 and 2, and
    // 16 make two lines with no empty third.
    if ((i + 1) % kPerLine == 0 || i + 1 == values.size()) {
      unit.write_record(line);
      line.clear();
    }
  }
  // An empty span still takes up one record, so the arrays written after it keep their place in
  // the sequence.
  if (values.empty()) unit.write_record("");
}

// Needs OBS_POINTS complete, since it prints the whole list. A location takes 14 columns (a blank,
// three numbers of 4, a blank), the same as a 13-column value and its blank in observation_line,
// and both break the line after 16 points, so headings and values advance in step.
void write_obs_header(korva::Unit& unit, const DriverState& st) {
  unit.write_record(std::string(" ") + " STEP   TOTAL TIME" +
                    "             LOCATION OF OBSERVATION POINTS (K,I,J)");
  const std::size_t n = st.OBS_POINTS.size();
  for (std::size_t first = 0; first < n; first += 16) {
    std::string line(18, ' ');
    for (std::size_t i = first; i < std::min(n, first + 16); ++i) {
      const auto& p = st.OBS_POINTS[i];
      line += ' ' + korva::fmt_i(p[0], 4) + korva::fmt_i(p[1], 4) + korva::fmt_i(p[2], 4) + ' ';
    }
    unit.write_record(line);
  }
}

// Titles the columns that mass_summary_line fills, so a column added or moved there needs its
// change here too.
void write_mas_header(korva::Unit& unit, const Dimensions& d) {
  unit.write_record(std::string(" ") + "     TIME       TOTAL IN      TOTAL OUT      SOURCES" +
                    "        SINKS      NET MASS FROM  TOTAL MASS" + "        DISCREPANCY(%)");
  std::string line = " ";
  // The first group shows the time unit and the other four the mass unit, for total in, total out,
  // sources and sinks. The text after the loop labels the remaining columns.
  for (int g = 0; g < 5; ++g) {
    line += "    (" + korva::fmt_a(g == 0 ? d.TIME_UNIT : d.MASS_UNIT, 4) + ")    ";
  }
  line += " FLUID-STORAGE  IN AQUIFER  (TOTAL IN-OUT)  (ALTERNATIVE)";
  unit.write_record(line);
}

std::string concentration_label(int c) {
  std::string label = "INITIAL CONC.: COMP. NO.";
  // Position 21 is where "NO." stands, and the number replaces those three characters. Component 3
  // gives "INITIAL CONC.: COMP.  03", which keeps the 24 characters that the other array labels
  // have.
  label.replace(21, 3, korva::fmt_i(c, 3, 2));
  return label;
}

}  // namespace

// Compares each value with the first one rather than with its neighbour, so a slow drift across
// the grid is noticed too. Negative dimensions count as 0, and an array without values counts as
// uniform.
std::int32_t BTN5_ARRAY_IS_UNIFORM(std::span<const double> array, int ncol, int nrow, int nlay) {
  const std::size_t n = static_cast<std::size_t>(std::max(ncol, 0)) *
                        static_cast<std::size_t>(std::max(nrow, 0)) *
                        static_cast<std::size_t>(std::max(nlay, 0));
  if (n == 0 || array.empty()) return kTrue;
  const double a1 = array[0];
  for (std::size_t i = 1; i < std::min(n, array.size()); ++i) {
    const double a = array[i];
    // The tolerance is relative, about one part in a million. Beside 100.0 the limit is 5e-7 * 200
    // = 1e-4, so 100.00005 passes and 100.001 does not. Two zeros pass because 0 > 0 is false, and
    // a value beside its own negative fails because their sum is 0.
    if (std::abs(a - a1) > 5e-7 * std::abs(a + a1)) return kFalse;
  }
  return kTrue;
}

// Sections 1 to 7 consume the input in record order, so none of them can be moved or skipped
// without shifting what the next one reads. The later sections work on the arrays in memory, and
// their order matters as well. The dimensions and the array storage have to be in place before the
// call. Bad input ends the run through an InputError or UTL_STOP instead of a return code.
void BTN5_READ_PREPARE(TransportRun& run) {
  korva::Unit& in = run.units.get(run.BTN_UNIT);
  const Dimensions& d = run.dims;
  BtnArrays& a = run.btn;
  DriverState& st = run.state;
  OutputControl& oc = run.output;
  GridBlock& grid = run.grid;
  const int nc = d.N_COLUMNS, nr = d.N_ROWS, nl = d.N_LAYERS, ncomp = d.N_COMPONENTS;
  const std::size_t layer_size = static_cast<std::size_t>(nc) * static_cast<std::size_t>(nr);
  const std::size_t nodes = static_cast<std::size_t>(d.NODES);
  auto L = [&run](const std::string& line) { run.listing(line); };

  // 1. Layer types, 40 to a record.
  {
    const auto layer_type = run.ix(a.LAYER_TYPE);
    const korva::ReadTarget list[1] = {layer_type};
    // With more than 40 layers the format starts again on a new record, so 45 layers take one
    // record of 40 values and one of 5.
    expect_read(in, korva::read_formatted(in, format("(40I2)"), list), kLayerRecord, "integers");
    L(" LAYER NUMBER  AQUIFER TYPE");
    L(" ------------  ------------");
    for (int k = 1; k <= nl; ++k) {
      L(" " + std::string(4, ' ') + korva::fmt_i(k, 3) + std::string(10, ' ') +
        korva::fmt_i(layer_type[static_cast<std::size_t>(k - 1)], 3));
    }
  }

  // 2. Grid arrays.
  auto rarray = [&](std::span<double> v, std::string_view label, int rows, int cols, int k) {
    RARRAY(run.units, run.console, v, label, rows, cols, k, run.BTN_UNIT, run.LISTING_UNIT);
  };
  const auto delr = run.x(a.DELR);
  const auto delc = run.x(a.DELC);
  const auto top = run.x(a.TOP_ELEVATION);
  const auto dz = run.x(a.DZ);
  const auto porosity = run.x(a.POROSITY);
  rarray(delr, "WIDTH ALONG ROWS (DELR) ", 1, nc, 0);
  // The active span is empty because a width belongs to a whole column or row, so no inactive cell
  // can excuse a zero.
  require_positive_cells(in, "DELR", delr, {}, nc, 0);
  grid.UNIFORM_DELR = BTN5_ARRAY_IS_UNIFORM(delr, nc, 1, 1);
  rarray(delc, "WIDTH ALONG COLS (DELC) ", 1, nr, 0);
  require_positive_cells(in, "DELC", delc, {}, nr, 0);
  grid.UNIFORM_DELC = BTN5_ARRAY_IS_UNIFORM(delc, nr, 1, 1);
  rarray(top, "TOP ELEV. OF 1ST LAYER  ", nr, nc, 0);
  for (int k = 1; k <= nl; ++k) {
    // Layers lie back to back, so layer k is the window of layer_size values that starts at (k -
    // 1) * layer_size. The porosity, boundary and concentration reads below cut their arrays the
    // same way.
    rarray(dz.subspan((k - 1) * layer_size, layer_size), "CELL THICKNESS (DZ)     ", nr, nc, k);
  }
  // Layers count as uniform when the top is flat and a single thickness holds throughout the grid.
  // The top is compared over one layer because it has one value per row and column.
  grid.UNIFORM_LAYERS = (BTN5_ARRAY_IS_UNIFORM(top, nc, nr, 1) == kTrue &&
                         BTN5_ARRAY_IS_UNIFORM(dz, nc, nr, nl) == kTrue)
                            ? kTrue
                            : kFalse;
  for (int k = 1; k <= nl; ++k) {
    rarray(porosity.subspan((k - 1) * layer_size, layer_size), "POROSITY                ", nr, nc,
           k);
  }
  // The input holds one boundary array, read into component 1. The other components get their copy
  // in section 9, so until then no other component's boundary may be used.
  const auto boundary1 = run.ix_component(a.CELL_BOUNDARY, 1);
  for (int k = 1; k <= nl; ++k) {
    IARRAY(run.units, run.console, boundary1.subspan((k - 1) * layer_size, layer_size),
           "CONCN. BOUNDARY ARRAY   ", nr, nc, k, run.BTN_UNIT, run.LISTING_UNIT);
  }
  {
    // Cells without pores become inactive below, so they need no thickness.
    std::vector<std::int32_t> active(boundary1.begin(), boundary1.end());
    // The marks go into a working copy because boundary1 has to stay as read until section 10 has
    // set the initial concentrations from it.
    for (std::size_t n = 0; n < nodes; ++n)
      if (porosity[n] == 0.0) active[n] = 0;
    require_positive_cells(in, "DZ", dz, active, nc, nr);
  }
  for (std::size_t n = 0; n < nodes; ++n) {
    // A negative porosity is accepted where the boundary is 0, since section 11 sets the porosity
    // of those cells to 0 anyway. In other cells a NaN fails the first test and is refused as
    // well.
    if (porosity[n] >= 0.0 || boundary1[n] == 0) continue;
    throw InputError{in.path() + " (array PRSITY): the porosity of cell " + std::to_string(n + 1) +
                     " in grid order is " + real_text(porosity[n]) + "; it must not be negative"};
  }
  // The starting values are read into CONC_OLD alone; section 10 derives the other concentration
  // arrays from it once CINACT is known.
  for (int c = 1; c <= ncomp; ++c) {
    const auto conc_old = run.x_component(a.CONC_OLD, c);
    const std::string label = concentration_label(c);
    for (int k = 1; k <= nl; ++k) {
      rarray(conc_old.subspan((k - 1) * layer_size, layer_size), label, nr, nc, k);
    }
  }

  // 3. Inactive concentration and minimum saturated thickness.
  {
    double cinact = 0.0, thkmin = 0.0;
    // The older one-field form with a remark after it: THKMIN 0.
    const korva::ReadTarget both[2] = {&cinact, &thkmin};
    if (read_full_or_brief(in, format("(2F10.0)"), both, format("(F10.0)"), std::span(both, 1), 1,
                           2, kInactiveRecord, "numbers"))
      thkmin = 0.0;
    // These checks come before the range tests on THKMIN, which would turn an infinite value into
    // a normal-looking one and let a NaN through, as each comparison with NaN is false.
    require_finite(in, kInactiveRecord, "CINACT", cinact);
    require_finite(in, kInactiveRecord, "THKMIN", thkmin);
    if (thkmin < 0.0) thkmin = 0.0;
    st.INACTIVE_CONC = cinact;
    L("");
    L(" VALUE INDICATING INACTIVE CONCENTRATION CELLS = " + korva::fmt_g(cinact, 15, 7));
    L(" MINIMUM SATURATED THICKNESS [THKMIN] ALLOWED =" + korva::fmt_f(thkmin, 8, 4) +
      " OF TOTAL CELL THICKNESS");
    // Values from 0 to 0.05 are kept. A larger one is not cut back to the limit but replaced, so
    // 0.06 ends as 0.01, while the listing line above still shows 0.06.
    if (thkmin > 0.05) {
      L(" WARNING: [THKMIN] MUST BE < OR = 0.05;");
      L(std::string(10, ' ') + "RESET TO DEFAULT OF 0.01 OR 1% OF TOTAL CELL THICKNESS");
      thkmin = 0.01;
    }
    st.THKMIN = thkmin;
  }

  // 4. Output control.
  {
    std::int32_t codes[4] = {0, 0, 0, 0};
    bool save_ucn = false;
    const korva::ReadTarget list[5] = {&codes[0], &codes[1], &codes[2], &codes[3], &save_ucn};
    expect_read(in, korva::read_formatted(in, format("(4I10,L10)"), list), kOutputRecord,
                "four integers and a logical");
    // The fields arrive in the order of the record text: concentration, particles, retardation,
    // dispersion. A code of 0 switches the printing off, and other values are passed to the array
    // printers as they are.
    oc.CONC_PRINT_CODE = codes[0];
    oc.PARTICLE_PRINT_CODE = codes[1];
    oc.RETARDATION_PRINT_CODE = codes[2];
    oc.DISPERSION_PRINT_CODE = codes[3];
    oc.SAVE_UCN = save_ucn ? kTrue : kFalse;
    L("");
    L("");
    L(" OUTPUT CONTROL OPTIONS");
    L(" " + std::string(22, '-'));
    L("");
    L(oc.CONC_PRINT_CODE != 0
          ? " PRINT CELL CONCENTRATION USING FORMAT CODE:" + korva::fmt_i(oc.CONC_PRINT_CODE, 5)
          : std::string(" DO NOT PRINT CELL CONCENTRATION"));
    L(oc.PARTICLE_PRINT_CODE != 0 ? " PRINT PARTICLE NUMBER IN EACH CELL USING FORMAT CODE:" +
                                        korva::fmt_i(oc.PARTICLE_PRINT_CODE, 5)
                                  : std::string(" DO NOT PRINT PARTICLE NUMBER IN EACH CELL"));
    L(oc.RETARDATION_PRINT_CODE != 0 ? " PRINT RETARDATION FACTOR USING FORMAT CODE:" +
                                           korva::fmt_i(oc.RETARDATION_PRINT_CODE, 5)
                                     : std::string(" DO NOT PRINT RETARDATION FACTOR"));
    L(oc.DISPERSION_PRINT_CODE != 0 ? " PRINT DISPERSION COEFFICIENT USING FORMAT CODE:" +
                                          korva::fmt_i(oc.DISPERSION_PRINT_CODE, 5)
                                    : std::string(" DO NOT PRINT DISPERSION COEFFICIENT"));
    if (oc.SAVE_UCN != kFalse) {
      L(" SAVE DISSOLVED PHASE CONCENTRATIONS IN UNFORMATTED FILES [KORVAnnn.UCN]");
      L("  FOR EACH SPECIES ON UNITS " + korva::fmt_i(kUcnUnitBase + 1, 3) + " AND ABOVE");
      // The negative unit asks open_output for a byte stream, which write_ucn_layers needs for its
      // raw records.
      for (int c = 1; c <= ncomp; ++c) {
        // Emptied at once: an older run's records must not pass for this run's results.
        open_output(run, -(kUcnUnitBase + c), component_file(c, ".UCN")).write_bytes(nullptr, 0);
      }
      // BTN5_WRITE_OUTPUT looks up these units whenever SORPTION_TYPE is positive at an output
      // time, so the type has to hold its final value before this point.
      if (run.rct.SORPTION_TYPE > 0) {
        L(" SAVE SORBED/IMMOBILE PHASE CONCENTRATIONS IN UNFORMATTED FILES [KORVAnnnS.UCN]");
        L("  FOR EACH SPECIES ON UNITS " + korva::fmt_i(kSorbedUcnUnitBase + 1, 3) +
          " AND ABOVE, IF SORPTION/MASS TRANSFER SIMULATED");
        for (int c = 1; c <= ncomp; ++c) {
          open_output(run, -(kSorbedUcnUnitBase + c), component_file(c, "S.UCN"))
              .write_bytes(nullptr, 0);
        }
      }
    } else {
      L(" DO NOT SAVE CONCENTRATIONS IN UNFORMATTED FILES");
    }
  }

  // 5. Output times.
  {
    std::int32_t n = 0;
    const korva::ReadTarget list[1] = {&n};
    expect_read(in, korva::read_formatted(in, format("(I10)"), list), kNprsRecord, "an integer");
    st.N_OUTPUT_TIMES = n;
    L("");
    // A negative count is a step interval: -5 saves every 5 steps, and no list of times follows in
    // the input. Widening before the sign change keeps the smallest 32-bit value from overflowing.
    if (n < 0) {
      L(" SIMULATION RESULTS ARE SAVED EVERY " + korva::fmt_i(-static_cast<long long>(n), 3) +
        " TRANSPORT STEP(S)");
    } else {
      L(" NUMBER OF TIMES AT WHICH SIMULATION RESULTS ARE SAVED =" + korva::fmt_i(n, 5));
    }
    if (n > MXPRS) {
      // Seven columns: the limit has six digits and must not print as asterisks.
      run.screen << "\n ERROR: MAXIMUM NUMBER OF TIMES AT WHICH SIMULATION RESULTS CAN BE SAVED IS"
                 << korva::fmt_i(MXPRS, 7)
                 << "\n INCREASE DIMENSION OF [MXPRS] IN THE MAIN PROGRAM\n";
      UTL_STOP(run.screen, "");
    }
    // The limit is tested before this allocation, so a mistyped count stops the run instead of
    // asking for the memory. A zero or negative count leaves the list empty.
    st.OUTPUT_TIMES.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    if (n > 0) {
      const korva::ReadTarget times[1] = {std::span<double>(st.OUTPUT_TIMES)};
      expect_read(in, korva::read_formatted(in, format("(8F10.0)"), times), kTimesRecord,
                  "numbers");
      for (std::size_t i = 0; i < st.OUTPUT_TIMES.size(); ++i) {
        const double t = st.OUTPUT_TIMES[i];
        require_finite(in, kTimesRecord, "TIMPRS(" + std::to_string(i + 1) + ")", t);
        if (!(t >= 0.0)) {
          run.screen << "\n ERROR: OUTPUT TIME NO."
                     << korva::fmt_i(static_cast<long long>(i + 1), 6) << " ="
                     << korva::fmt_g(t, 15, 7)
                     << " IS NOT ALLOWED; OUTPUT TIMES MUST NOT BE NEGATIVE\n";
          UTL_STOP(run.screen, "");
        }
      }
      // Ascending; equal times keep their places.
      std::stable_sort(st.OUTPUT_TIMES.begin(), st.OUTPUT_TIMES.end());
      L(" TOTAL ELAPSED TIMES AT WHICH SIMULATION RESULTS ARE SAVED: ");
      std::string line;
      for (std::size_t i = 0; i < st.OUTPUT_TIMES.size(); ++i) {
        line += korva::fmt_g(st.OUTPUT_TIMES[i], 13, 5);
        // Prints eight times to a line and flushes a shorter last line, so no time is left behind
        // in the buffer.
        if ((i + 1) % 8 == 0 || i + 1 == st.OUTPUT_TIMES.size()) {
          L(" " + line);
          line.clear();
        }
      }
    }
  }

  // 6. Observation points.
  {
    std::int32_t n = 0, interval = 1;
    const korva::ReadTarget both[2] = {&n, &interval};
    // Like the CINACT record, this one may hold just its first field, and the interval is then 1.
    if (read_full_or_brief(in, format("(2I10)"), both, format("(I10)"), std::span(both, 1), 1, 2,
                           kObsRecord, "integers"))
      interval = 1;
    if (interval < 1) interval = 1;
    // The count is kept as read, even when negative. The branch below and BTN5_WRITE_OUTPUT both
    // test for a count above 0, so zero and negative counts mean that no observation files are
    // opened or written.
    st.N_OBS_POINTS = n;
    st.OBS_INTERVAL = interval;
    L("");
    L(" NUMBER OF OBSERVATION POINTS =" + korva::fmt_i(n, 5));
    if (n > MXOBS) {
      run.screen << "\n ERROR: MAXIMUM NUMBER OF OBSERVATION POINTS IS" << korva::fmt_i(MXOBS, 5)
                 << "\n INCREASE DIMENSION OF [MXOBS] IN THE MAIN PROGRAM\n";
      UTL_STOP(run.screen, "");
    }
    st.OBS_POINTS.clear();
    if (n > 0) {
      L(" SAVE CONCENTRATIONS AT OBSERVATION POINTS IN FILES [KORVAnnn.OBS]");
      L("  FOR EACH SPECIES ON UNITS " + korva::fmt_i(kObsUnitBase + 1, 3) + " AND ABOVE, EVERY" +
        korva::fmt_i(interval, 3) + " TRANSPORT STEPS");
      L(" LOCATION OF OBSERVATION POINTS");
      L(" " + std::string(30, '.'));
      L(" NUMBER  LAYER   ROW   COLUMN");
      for (int i = 1; i <= n; ++i) {
        std::int32_t k = 0, row = 0, col = 0;
        const korva::ReadTarget list[3] = {&k, &row, &col};
        expect_read(in, korva::read_formatted(in, format("(3I10)"), list), kPointRecord,
                    "integers");
        // Listed before the range check, so that a refused point still shows up in the listing.
        L(korva::fmt_i(i, 4) + "    " + korva::fmt_i(k, 5) + "  " + korva::fmt_i(row, 5) + "  " +
          korva::fmt_i(col, 5) + "  ");
        // Checked here so that no later stage reads outside the grid.
        if (k < 1 || k > nl || row < 1 || row > nr || col < 1 || col > nc) {
          run.screen << "\n ERROR: OBSERVATION POINT NO." << korva::fmt_i(i, 4) << " (LAYER"
                     << korva::fmt_i(k, 6) << ", ROW" << korva::fmt_i(row, 6) << ", COLUMN"
                     << korva::fmt_i(col, 6) << ") IS OUTSIDE THE GRID OF" << korva::fmt_i(nl, 5)
                     << " LAYER(S)" << korva::fmt_i(nr, 5) << " ROW(S)" << korva::fmt_i(nc, 5)
                     << " COLUMN(S)\n";
          UTL_STOP(run.screen, "");
        }
        // Stored counting from 1, as read; observation_line subtracts the 1 when it forms the grid
        // index.
        st.OBS_POINTS.push_back({k, row, col});
      }
      // Opened after the loop over the points because each header prints the complete list of
      // locations.
      for (int c = 1; c <= ncomp; ++c) {
        write_obs_header(open_output(run, kObsUnitBase + c, component_file(c, ".OBS")), st);
      }
    }
  }

  // 7. One-line mass summaries.
  {
    bool save = false;
    std::int32_t interval = 1;
    const korva::ReadTarget both[2] = {&save, &interval};
    if (read_full_or_brief(in, format("(L10,I10)"), both, format("(L10)"), std::span(both, 1), 1,
                           2, kMassRecord, "a logical and an integer"))
      interval = 1;
    // Keeps the stored interval at 1 or more, so the listing names the interval that the output
    // stage really uses.
    if (interval < 1) interval = 1;
    oc.SAVE_MASS_SUMMARY = save ? kTrue : kFalse;
    oc.MASS_SUMMARY_INTERVAL = interval;
    L("");
    if (save) {
      L(" SAVE ONE-LINE SUMMARY OF MASS BUDGETS IN FILES [KORVAnnn.MAS]");
      L("  FOR EACH SPECIES ON UNITS " + korva::fmt_i(kMasUnitBase + 1, 3) + " AND ABOVE, EVERY" +
        korva::fmt_i(interval, 3) + " TRANSPORT STEPS");
      for (int c = 1; c <= ncomp; ++c) {
        write_mas_header(open_output(run, kMasUnitBase + c, component_file(c, ".MAS")), d);
      }
    } else {
      L(" DO NOT SAVE ONE-LINE SUMMARY OF MASS BUDGETS");
    }
  }

  // 8. Grid configuration file for the readers of the concentration files.
  if (oc.SAVE_UCN != kFalse) {
    // Written along with the concentration files because their records carry the column and row
    // counts but no widths, elevations or thicknesses. A reader depends on the order here: layers,
    // rows and columns, then DELR, DELC, top, DZ and the inactive value.
    korva::Unit& cnf = open_output(run, kCnfUnit, "QUOR.CNF");
    cnf.write_record(" " + std::to_string(nl) + " " + std::to_string(nr) + " " +
                     std::to_string(nc));
    write_free_record(cnf, delr);
    write_free_record(cnf, delc);
    write_free_record(cnf, top);
    write_free_record(cnf, dz);
    const double inactive[2] = {st.INACTIVE_CONC, st.INACTIVE_CONC};
    write_free_record(cnf, inactive);
    // Nothing below writes to this file, so it is complete and can be released before the first
    // transport step.
    run.units.close(kCnfUnit);
  }

  // 9. One boundary array serves every component.
  for (int c = 2; c <= ncomp; ++c) {
    // Has to run before sections 10 and 11, which read or change the boundary of each component
    // separately.
    const auto b = run.ix_component(a.CELL_BOUNDARY, c);
    std::copy(boundary1.begin(), boundary1.end(), b.begin());
  }

  // 10. Initial concentrations and their copies.
  for (int c = 1; c <= ncomp; ++c) {
    const auto b = run.ix_component(a.CELL_BOUNDARY, c);
    const auto conc_old = run.x_component(a.CONC_OLD, c);
    const auto conc = run.x_component(a.CONC, c);
    const auto advected = run.x_component(a.CONC_ADVECTED, c);
    for (std::size_t n = 0; n < nodes; ++n) {
      // The inactive value goes into CONC_OLD first, so the two copies below pick it up in the
      // same pass and all three arrays agree.
      if (b[n] == 0) conc_old[n] = st.INACTIVE_CONC;
      conc[n] = conc_old[n];
      advected[n] = conc_old[n];
    }
  }

  // 11. Porosity and boundary agree: a cell without pores is inactive for every component.
  for (std::size_t n = 0; n < nodes; ++n) {
    // Runs after section 10, so a cell switched off here for lack of pores keeps the initial
    // concentration that was read, whereas a cell with boundary 0 in the input already holds
    // CINACT. In the other direction, a cell inactive from the input loses its porosity.
    if (boundary1[n] == 0) {
      porosity[n] = 0.0;
    } else if (porosity[n] == 0.0) {
      for (int c = 1; c <= ncomp; ++c) run.ix_component(a.CELL_BOUNDARY, c)[n] = 0;
    }
  }

  // 12. Cell centres and grid extents.
  {
    const auto cx = run.x(a.CELL_CENTRE_X);
    const auto cy = run.x(a.CELL_CENTRE_Y);
    const auto cz = run.x(a.CELL_CENTRE_Z);
    grid.GRID_TOP = top[0];
    cx[0] = delr[0] / 2.0;
    // Neighbouring centres are half of each width apart. Widths of 10, 20 and 30 give centres at
    // 5, 20 and 45, and the length below becomes 45 + 30 / 2 = 60.
    for (int j = 1; j < nc; ++j) cx[j] = cx[j - 1] + (delr[j - 1] + delr[j]) / 2.0;
    cy[0] = delc[0] / 2.0;
    for (int i = 1; i < nr; ++i) cy[i] = cy[i - 1] + (delc[i - 1] + delc[i]) / 2.0;
    grid.GRID_LENGTH_X = cx[nc - 1] + delr[nc - 1] / 2.0;
    grid.GRID_LENGTH_Y = cy[nr - 1] + delc[nr - 1] / 2.0;
    double zmax = 0.0;
    for (std::size_t p = 0; p < layer_size; ++p) {
      // Depths count downward from the top of the first cell, not from each column's own top. With
      // GRID_TOP 100, a cell with top 98 and thickness 4 has its centre at 100 - 98 + 2 = 4.
      cz[p] = grid.GRID_TOP - top[p] + dz[p] / 2.0;
      double sum = dz[p];
      for (int k = 1; k < nl; ++k) {
        const std::size_t here = k * layer_size + p, above = here - layer_size;
        cz[here] = cz[above] + (dz[above] + dz[here]) / 2.0;
        sum += dz[here];
      }
      // Takes the thickest stack of cells found at one row and column. Differences in top
      // elevation do not enter, so this is not the distance from the highest top to the lowest
      // bottom.
      zmax = std::max(zmax, sum);
    }
    grid.GRID_LENGTH_Z = zmax;
    L("");
    L(" MAXIMUM LENGTH ALONG THE X (J) AXIS =" + korva::fmt_g(grid.GRID_LENGTH_X, 15, 7));
    L(" MAXIMUM LENGTH ALONG THE Y (I) AXIS =" + korva::fmt_g(grid.GRID_LENGTH_Y, 15, 7));
    L(" MAXIMUM LENGTH ALONG THE Z (K) AXIS =" + korva::fmt_g(grid.GRID_LENGTH_Z, 15, 7));
  }

  // 13. No sorption until the reaction package says otherwise.
  {
    // A factor of 1 leaves transport unretarded. The minimum is set along with the array because
    // the two have to agree.
    const auto r = run.x(a.RETARDATION);
    std::fill(r.begin(), r.end(), 1.0);
    st.MIN_RETARDATION = 1.0;
  }

  // Room for the budget results and one layer of the concentration files.
  const auto ncomp_size = static_cast<std::size_t>(ncomp);
  // One entry per component, since mass_summary_line indexes these with ICOMP - 1.
  run.budget.TOTAL_MASS_IN.assign(ncomp_size, 0.0);
  run.budget.TOTAL_MASS_OUT.assign(ncomp_size, 0.0);
  run.budget.DISCREPANCY.assign(ncomp_size, 0.0);
  run.budget.DISCREPANCY_ALT.assign(ncomp_size, 0.0);
  // This is the size write_ucn_layers asks for, so its first call finds the buffer ready and does
  // not allocate.
  run.budget.layer_bytes.assign(kUcnHeaderBytes + 4 * layer_size, 0);
}

}  // namespace quorax
