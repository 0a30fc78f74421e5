// Flow terms of one flow time step: saturated thickness, face flows and storage from
// the link file, dry and rewetted cells, the two advection step limits, and the
// conversion of volumetric flows to fluxes.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/list_read.h"
#include "platform/units.h"
#include "transport/framework/flow_link/fmi5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_array_print.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

// Term names take 16 characters in the byte form. The expected name and the name read in the text
// form are both brought to this width, so that plain string equality decides.
constexpr std::size_t kLabelWidth = 16;
// The single-precision number nearest to 1e30 marks a dry or inactive cell.
constexpr double kDryMarker = 1.0000000150474662e30;
// Compared after cutting off the fraction, so -111.0 and -111.4 both match.
constexpr double kFullThickness = -111.0;
// A positive mark, so the later tests against 0 treat a rewetted cell as active.
constexpr std::int32_t kRewetted = 30000;

using korva::fmt_g;
using korva::fmt_i;

// Cuts a longer text to the width and fills a shorter one with blanks: "QXX" at width 16 becomes
// QXX and 13 blanks.
std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

[[noreturn]] void link_read_failed(korva::Unit& unit, korva::ReadStatus status,
                                   const std::string& record) {
  read_failed(unit, status, record, "numbers");
}

// Turns a failed allocation into a fatal file error, so that the message names the unit and the
// file being read.
[[noreturn]] void out_of_memory(korva::Unit& unit) {
  throw korva::FatalIo{korva::kIoBadData, "insufficient memory for the link-file record buffer" +
                                              std::string(", unit ") +
                                              std::to_string(unit.number()) + ", file " +
                                              unit.path()};
}

// The dry marker survives both file forms: a text value is compared after rounding it
// to single precision, as the byte form stores it.
bool is_dry_marker(double v) {
  // Written as a negated test so that NaN is turned away too. It must stand before the cast:
  // converting a double outside the range of float is undefined.
  if (!(std::fabs(v) <= static_cast<double>(FLT_MAX))) return false;
  // A text value of 1.0E+30 differs from the marker by about 1.5e22 as a double. Rounded to single
  // precision it becomes exactly the marker.
  const double single = static_cast<double>(static_cast<float>(v));
  // Neighbouring single-precision numbers near 1e30 lie about 7.6e22 apart, so this tolerance
  // amounts to equality.
  return std::fabs(single - kDryMarker) < 1e-5;
}

// One object is filled again for each record passed over. In the byte form count stays 0, because
// skip_sink_source_body reads the count itself.
struct RecordHead {
  std::int32_t period = 0, step = 0, columns = 0, rows = 0, layers = 0;
  std::string label;
  std::int32_t count = 0;  // entries of a point list (free form: read with the head)
};

enum class SinkSourceKind { None, Point, PointExtra, Areal };

// Trailing blanks are cut before comparing. An all-blank label gives npos + 1 = 0, hence an empty
// text and the kind None.
SinkSourceKind sink_source_kind(std::string_view label16) {
  std::string_view l = label16.substr(0, label16.find_last_not_of(' ') + 1);
  for (std::string_view p : {"CNH", "WEL", "DRN", "RIV", "GHB", "STR", "RES", "FHB"})
    if (l == p) return SinkSourceKind::Point;
  // Kept apart from the other point lists because their entries are longer in the byte form, 24
  // bytes against 16.
  if (l == "MNW" || l == "DRT") return SinkSourceKind::PointExtra;
  if (l == "RCH" || l == "EVT" || l == "ETS") return SinkSourceKind::Areal;
  return SinkSourceKind::None;
}

// Reads a record head. In the text form the head is one record; a point list's entry
// count stands on it too and is taken when the label asks for it.
void read_head(korva::Unit& unit, bool free_format, RecordHead& h, const std::string& record) {
  h.count = 0;
  if (!free_format) {
    // The byte form is five 4-byte integers followed by the 16 characters of the label, read in
    // this order. Reading stops at the first item that fails.
    if (!unit.read_i32(h.period) || !unit.read_i32(h.step) || !unit.read_i32(h.columns) ||
        !unit.read_i32(h.rows) || !unit.read_i32(h.layers) ||
        !unit.read_chars(h.label, kLabelWidth))
      link_read_failed(unit, korva::ReadStatus::End, record);
    return;
  }
  // The records read so far are kept, because the list is parsed from its start again whenever it
  // has to grow.
  std::vector<std::string> records;
  std::string line;
  // Tries the list on the kept records and, when they hold too few values, adds one more record
  // and tries again. A head broken over several lines is therefore accepted. A malformed value
  // stops at once, since further records could not mend it.
  auto parse = [&](std::span<const korva::ReadTarget> list) {
    for (;;) {
      const korva::ReadStatus status = korva::read_list(records, list);
      if (status == korva::ReadStatus::Ok) return;
      if (status == korva::ReadStatus::Error || !unit.read_record(line))
        link_read_failed(unit, status, record);
      records.push_back(line);
    }
  };
  h.label.clear();
  const korva::ReadTarget head[] = {&h.period, &h.step, &h.columns, &h.rows, &h.layers, &h.label};
  parse(head);
  // The label in the text may be written without its trailing blanks; the caller compares all 16
  // characters.
  h.label = padded(h.label, kLabelWidth);
  const SinkSourceKind kind = sink_source_kind(h.label);
  if (kind == SinkSourceKind::Point || kind == SinkSourceKind::PointExtra) {
    std::string again;
    // The count can be asked for only after the label is known, so the same records are parsed a
    // second time with a longer list. For 1 1 20 10 3 'WEL' 5 the first pass stops after the label
    // and the second also takes the 5. The label goes into a spare string to leave the padded one
    // alone.
    const korva::ReadTarget with_count[] = {&h.period, &h.step, &h.columns, &h.rows,
                                            &h.layers, &again,  &h.count};
    parse(with_count);
  }
}

// Reads and drops n bytes in pieces of at most 4096: 10000 bytes go as 4096, 4096 and 1808. A
// count of zero reads nothing.
void skip_bytes(korva::Unit& unit, std::int64_t n, const std::string& record) {
  char buffer[4096];
  while (n > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(n, sizeof buffer));
    if (!unit.read_bytes(buffer, chunk)) link_read_failed(unit, korva::ReadStatus::End, record);
    n -= static_cast<std::int64_t>(chunk);
  }
}

// Passes over the body of a sink/source record whose head has been read. Used when no
// sink/source package reads them, so that the next step's flow terms are found.
void skip_sink_source_body(TransportRun& run, korva::Unit& unit, bool free_format,
                           const RecordHead& h, SinkSourceKind kind) {
  // Widened before multiplying, so that a large layer does not overflow 32 bits.
  const std::int64_t positions = static_cast<std::int64_t>(run.dims.N_COLUMNS) * run.dims.N_ROWS;
  const std::string record =
      "flow term \"" + h.label.substr(0, h.label.find_last_not_of(' ') + 1) + "\"";
  if (!free_format) {
    if (kind == SinkSourceKind::Areal) {
      // Each column-row position takes 8 bytes, 4 for its layer number and 4 for its flux,
      // matching the two arrays that the text branch reads.
      skip_bytes(unit, 8 * positions, record);
      return;
    }
    std::int32_t count = 0;
    // In the byte form the entry count follows the head directly and has not been read yet.
    if (!unit.read_i32(count)) link_read_failed(unit, korva::ReadStatus::End, record);
    // With a negative count skip_bytes would pass over nothing, and whatever follows would be
    // taken for the next head.
    if (count < 0)
      input_error(unit, record,
                  "the entry count is " + std::to_string(count) + "; it must not be negative");
    // Three WEL entries are 48 bytes and three DRT entries 72. The product is formed in 64 bits.
    skip_bytes(unit, static_cast<std::int64_t>(count) * (kind == SinkSourceKind::Point ? 16 : 24),
               record);
    return;
  }
  if (kind != SinkSourceKind::Areal && h.count < 0)
    input_error(unit, record,
                "the entry count is " + std::to_string(h.count) + "; it must not be negative");
  if (kind == SinkSourceKind::Areal) {
    // A text array may be spread over any number of records, so it cannot be skipped by size. Both
    // arrays are parsed and then dropped.
    std::vector<std::int32_t> layers(static_cast<std::size_t>(positions));
    std::vector<double> flux(static_cast<std::size_t>(positions));
    // Two separate list reads, one for the layers and one for the fluxes, so the second array
    // begins on a fresh record.
    for (const korva::ReadTarget target : {korva::ReadTarget(std::span<std::int32_t>(layers)),
                                           korva::ReadTarget(std::span<double>(flux))}) {
      const korva::ReadStatus status = korva::read_list(unit, std::span(&target, 1));
      if (status != korva::ReadStatus::Ok) link_read_failed(unit, status, record);
    }
    return;
  }
  std::string entry;
  // In the text form a point entry is one record, passed over without looking at its values.
  for (std::int32_t e = 0; e < h.count; ++e)
    if (!unit.read_record(entry)) link_read_failed(unit, korva::ReadStatus::End, record);
}

// One labelled three-dimensional term: heading, head checks, values, optional echo.
void read_3d_term(TransportRun& run, std::string_view expected, std::span<double> destination,
                  bool skip_sink_source) {
  const DriverState& st = run.state;
  const Dimensions& d = run.dims;
  const std::string label = padded(expected, kLabelWidth);
  run.listing("");
  run.listing(std::string(20, ' ') + "\"" + label + "\" FLOW TERMS FOR TIME STEP" +
              fmt_i(st.FLOW_STEP, 3) + ", STRESS PERIOD" + fmt_i(st.PERIOD, 3) +
              " READ UNFORMATTED ON UNIT" + fmt_i(run.LINK_UNIT, 3));
  run.listing(std::string(20, ' ') + std::string(92, '-'));

  korva::Unit& unit = run.units.get(run.LINK_UNIT);
  const bool free_format = run.link.LINK_FREE_FORMAT == 1;
  RecordHead h;
  const std::string term = "flow term \"" + std::string(expected) + "\"";
  read_head(unit, free_format, h, "record head KPER KSTP NCOL NROW NLAY TEXT of " + term);
  if (skip_sink_source) {
    // A sink/source head is followed by its body, then by another head. The loop ends with the
    // first head of another kind left in h, and the checks below apply to that one.
    for (SinkSourceKind kind = sink_source_kind(h.label); kind != SinkSourceKind::None;
         kind = sink_source_kind(h.label)) {
      skip_sink_source_body(run, unit, free_format, h, kind);
      read_head(unit, free_format, h, "record head KPER KSTP NCOL NROW NLAY TEXT of " + term);
    }
  }

  // The name is checked before the numbers, since the period, step and grid of a wrong record
  // would mislead. Both names are padded, and case counts.
  if (h.label != label) {
    run.screen << "\n ERROR READING FLOW-TRANSPORT LINK FILE.\n"
               << " NAME OF THE FLOW TERM REQUIRED =" << label << '\n'
               << " NAME OF THE FLOW TERM SAVED IN FLOW-TRANSPORT LINK FILE =" << h.label << '\n';
    UTL_STOP(run.screen, "");
  }
  // The link file is read forward, so a head for another period or step means that the file and
  // the run's time loop are no longer in step.
  if (h.period != st.PERIOD || h.step != st.FLOW_STEP) {
    run.screen << "\n ERROR: INVALID NUMBER OF STRESS PERIOD OR TIME STEP"
               << " IN FLOW-TRANSPORT LINK FILE.\n"
               << " NUMBER OF STRESS PERIOD IN FLOW-TRANSPORT LINK FILE =" << fmt_i(h.period, 3)
               << '\n'
               << " NUMBER OF TIME STEP IN FLOW-TRANSPORT LINK FILE     =" << fmt_i(h.step, 3)
               << '\n';
    UTL_STOP(run.screen, "");
  }
  if (h.columns != d.N_COLUMNS || h.rows != d.N_ROWS || h.layers != d.N_LAYERS) {
    run.screen << "\n ERROR: INVALID NUMBER OF COLUMNS, ROWS OR LAYERS"
               << " IN FLOW-TRANSPORT LINK FILE.\n"
               << " NUMBER OF COLUMNS IN FLOW-TRANSPORT LINK FILE =" << fmt_i(h.columns, 5) << '\n'
               << " NUMBER OF ROWS IN FLOW-TRANSPORT LINK FILE    =" << fmt_i(h.rows, 5) << '\n'
               << " NUMBER OF LAYERS FLOW-TRANSPORT LINK FILE     =" << fmt_i(h.layers, 5) << '\n';
    UTL_STOP(run.screen, "");
  }

  // The array may be longer than the grid, and only its first NODES values are filled. A shorter
  // one is an error in the program, not in the input, hence the logic_error.
  const auto nodes = static_cast<std::size_t>(d.NODES);
  if (destination.size() < nodes) throw std::logic_error("flow array shorter than the grid");
  const std::span<double> values = destination.first(nodes);
  if (free_format) {
    const korva::ReadTarget list[] = {values};
    const korva::ReadStatus status = korva::read_list(unit, list);
    if (status != korva::ReadStatus::Ok) link_read_failed(unit, status, term);
  } else {
    // The whole block at once into the run's buffer, then widened.
    std::vector<float>& buffer = run.link.FLOAT_BUFFER;
    // The buffer belongs to the run and only grows here, so later terms of the same grid need no
    // new allocation.
    if (buffer.size() < nodes) {
      try {
        buffer.resize(nodes);
      } catch (const std::bad_alloc&) {
        out_of_memory(unit);
      }
    }
    // Limited to the grid size, because the buffer may be longer and reading its full length would
    // run into the next record.
    const std::span<float> block(buffer.data(), nodes);
    if (!unit.read_f32s(block)) link_read_failed(unit, korva::ReadStatus::End, term);
    std::copy(block.begin(), block.end(), values.begin());
  }
  // A NaN or an infinite flow would pass into every step and fail far from its cause.
  for (std::size_t n = 0; n < nodes; ++n) {
    // The dry marker is finite and passes. For the message n is turned back into a cell: with 20
    // columns and 10 rows, n = 245 gives layer 245/200 + 1 = 2, row 45/20 + 1 = 3 and column 245 %
    // 20 + 1 = 6.
    if (std::isfinite(values[n])) continue;
    const std::size_t layer_size = static_cast<std::size_t>(d.N_COLUMNS) * d.N_ROWS;
    input_error(unit,
                term + " of stress period " + std::to_string(st.PERIOD) + ", time step " +
                    std::to_string(st.FLOW_STEP),
                "the value of layer " + std::to_string(n / layer_size + 1) + ", row " +
                    std::to_string(n % layer_size / d.N_COLUMNS + 1) + ", column " +
                    std::to_string(n % d.N_COLUMNS + 1) + " is " + real_text(values[n]) +
                    "; flows must be finite");
  }

  if (run.link.LINK_ECHO == 'Y' || run.link.LINK_ECHO == 'y') {
    const auto per_layer = static_cast<std::size_t>(d.N_COLUMNS) * d.N_ROWS;
    for (int k = 1; k <= d.N_LAYERS; ++k) {
      run.listing("");
      run.listing(std::string(61, ' ') + "LAYER " + fmt_i(k, 3));
      UTL_PRINT_REAL_ARRAY(run.units, values.subspan((k - 1) * per_layer, per_layer), label, 0,
                           st.FLOW_STEP, st.PERIOD, d.N_COLUMNS, d.N_ROWS, 0, 1, run.LISTING_UNIT);
    }
  }
}

std::string cell_text(int k, int i, int j) {
  return fmt_i(k, 4) + ",   I=" + fmt_i(i, 4) + ",   J=" + fmt_i(j, 4);
}

// Smallest of the candidate steps, with the cell that gave it (the first one on a tie).
struct Limit {
  // If no cell offers a smaller step, 1e30 with cell 0, 0, 0 remains, and that is what gets
  // printed and stored.
  double value = 1e30;
  int k = 0, i = 0, j = 0;
  void offer(double t, int layer, int row, int column) {
    // The strict comparison keeps the first cell on a tie and ignores NaN.
    if (t < value) {
      value = t;
      k = layer;
      i = row;
      j = column;
    }
  }
  std::string text() const {
    return " =" + fmt_g(value, 11, 4) + "(WHEN MIN. R.F.=1)  AT K=" + fmt_i(k, 4) +
           ", I=" + fmt_i(i, 4) + ", J=" + fmt_i(j, 4);
  }
};

// Starting concentration of a rewetted cell (1-based column, row, layer): the
// inverse-square-distance mean of its active neighbours along the axes.
double FMI5_REWET_CONCENTRATION(TransportRun& run, std::span<const double> conc,
                                std::span<std::int32_t> boundary, int column, int row, int layer) {
  const int nc = run.dims.N_COLUMNS, nr = run.dims.N_ROWS, nl = run.dims.N_LAYERS;
  const auto centre_x = run.x(run.btn.CELL_CENTRE_X);
  const auto centre_y = run.x(run.btn.CELL_CENTRE_Y);
  const auto centre_z = run.x(run.btn.CELL_CENTRE_Z);
  auto node = [&](int j, int i, int k) {
    // Takes 1-based numbers, unlike the 0-based node function in FMI5_READ_FLOW_TERMS.
    return (static_cast<std::size_t>(k - 1) * nr + (i - 1)) * nc + (j - 1);
  };
  const std::size_t self = node(column, row, layer);
  double sum = 0.0, weight = 0.0;
  struct Neighbour {
    int dk, di, dj;
    bool axis_present;
  };
  // The order matters when a neighbour's centre coincides with the cell's: the first such
  // neighbour in this list decides the result.
  const Neighbour order[6] = {{-1, 0, 0, nl > 1}, {1, 0, 0, nl > 1},  {0, -1, 0, nr > 1},
                              {0, 1, 0, nr > 1},  {0, 0, -1, nc > 1}, {0, 0, 1, nc > 1}};
  for (const Neighbour& nb : order) {
    if (!nb.axis_present) continue;
    const int k = layer + nb.dk, i = row + nb.di, j = column + nb.dj;
    if (k < 1 || k > nl || i < 1 || i > nr || j < 1 || j > nc) continue;
    const std::size_t other = node(j, i, k);
    // Any nonzero mark counts as active. The caller changes these marks as it sweeps the grid, so
    // cells already visited show their new state and later ones their old state.
    if (boundary[other] == 0) continue;
    double distance = 0.0;
    // The z centres are stored per cell, the y centres per row and the x centres per column, hence
    // the different indices.
    if (nb.dk != 0)
      distance = centre_z[other] - centre_z[self];
    else if (nb.di != 0)
      distance =
          centre_y[static_cast<std::size_t>(i - 1)] - centre_y[static_cast<std::size_t>(row - 1)];
    else
      distance = centre_x[static_cast<std::size_t>(j - 1)] -
                 centre_x[static_cast<std::size_t>(column - 1)];
    const double d2 = distance * distance;
    // Avoids a division by zero, and a centre at distance zero would outweigh all others anyway.
    if (d2 == 0.0) return conc[other];
    // Neighbours at distances 10 and 20 with concentrations 5 and 1 give sum = 0.05 + 0.0025 and
    // weight = 0.01 + 0.0025, so the mean is 4.2.
    sum += conc[other] / d2;
    weight += 1.0 / d2;
  }
  if (weight == 0.0) {
    boundary[self] = 0;  // nothing to wet it from: it stays out of the model
    return 0.0;
  }
  return sum / weight;
}

}  // namespace

// The passes depend on their order. Cell activity and thickness are settled first, because the
// limits and the conversion rely on both. The step limits need volumetric flows, so they come
// before the conversion, which overwrites the flows in place. Activity is handed to the other
// components last, when no later pass can change it.
void FMI5_READ_FLOW_TERMS(TransportRun& run) {
  const Dimensions& d = run.dims;
  DriverState& st = run.state;
  const int nc = d.N_COLUMNS, nr = d.N_ROWS, nl = d.N_LAYERS;
  const auto nodes = static_cast<std::size_t>(d.NODES);
  const bool steady = run.link.STEADY_FLOW_FLAG != 0;

  const auto thickness = run.x(run.btn.SAT_THICKNESS);
  const auto flux_x = run.x(run.btn.FLUX_X);
  const auto flux_y = run.x(run.btn.FLUX_Y);
  const auto flux_z = run.x(run.btn.FLUX_Z);
  const auto storage = run.x(run.btn.STORAGE_FLOW);

  // 1. The records. Without a sink/source package nobody reads the sink/source records
  // that follow each step's flow terms: pass over them before the next step's.
  read_3d_term(run, "THKSAT", thickness, !run.active(kSlotSSM));
  // A direction with a single cell is expected to have no record in the file. Asking for one would
  // meet the next term's head and stop the run.
  if (nc > 1) read_3d_term(run, "QXX", flux_x, false);
  if (nr > 1) read_3d_term(run, "QYY", flux_y, false);
  if (nl > 1) read_3d_term(run, "QZZ", flux_z, false);
  if (!steady) read_3d_term(run, "STO", storage, false);

  // Component 1 decides the activity in all passes below; the full array serves to carry the
  // result to the other components at the end.
  const auto ib = run.ix_component(run.btn.CELL_BOUNDARY, 1);
  const auto all_ib = run.ix(run.btn.CELL_BOUNDARY);
  const auto layer_type = run.ix(run.btn.LAYER_TYPE);
  const auto porosity = run.x(run.btn.POROSITY);
  const auto delr = run.x(run.btn.DELR);
  const auto delc = run.x(run.btn.DELC);
  const auto dz = run.x(run.btn.DZ);
  auto node = [&](int j, int i, int k) {
    // Columns run fastest, then rows, then layers, so the neighbours before a cell lie at n - 1, n
    // - nc and n - nc * nr. With nc = 20 and nr = 10, j = 5, i = 2, k = 1 gives 245.
    return (static_cast<std::size_t>(k) * nr + i) * nc + j;  // 0-based j, i, k
  };

  // 2. Dry cells leave the model; wet inactive cells come back with a starting
  // concentration from their neighbours.
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const std::size_t n = node(j, i, k);
        // Tested first, since the marker would otherwise pass for a very large thickness.
        if (is_dry_marker(thickness[n])) {
          ib[n] = 0;
          continue;
        }
        // Cells without positive porosity stay inactive however wet they are; the negated test
        // covers NaN as well.
        if (ib[n] != 0 || !(porosity[n] > 0.0)) continue;
        // Set before the neighbours are looked at, because FMI5_REWET_CONCENTRATION puts the mark
        // back to 0 when it finds no active neighbour.
        ib[n] = kRewetted;
        for (int c = 1; c <= d.N_COMPONENTS; ++c) {
          const auto conc = run.x_component(run.btn.CONC, c);
          const auto conc_old = run.x_component(run.btn.CONC_OLD, c);
          const auto retardation = run.x_component(run.btn.RETARDATION, c);
          const double rewet = FMI5_REWET_CONCENTRATION(run, conc, ib, j + 1, i + 1, k + 1);
          const double R = retardation[n];
          // The neighbours' water supplies one part in R and the cell's old concentration the
          // other R - 1 parts. With R = 3, rewet = 6 and an old value of 3 the result is (6 + 6) /
          // 3 = 4; with R = 1 the old value has no influence.
          conc[n] = (rewet + (R - 1.0) * conc_old[n]) / R;
          run.listing("");
          run.listing(" DRY CELL REACTIVATED AT K =" + cell_text(k + 1, i + 1, j + 1));
          run.listing(" FOR SPECIES " + fmt_i(c, 3, 3) +
                      " WITH STARTING CONCENTRATION =" + fmt_g(conc[n], 13, 5));
        }
      }

  // 3. Confined layers are saturated; -111 stands for the full thickness elsewhere.
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const std::size_t n = node(j, i, k);
        if (ib[n] == 0) continue;
        // This must come before the thin-cell pass, which would take -111 for a negative thickness
        // and remove the cell. For layer type 0 the thickness from the file is replaced whatever
        // it was.
        if (layer_type[static_cast<std::size_t>(k)] == 0 ||
            std::trunc(thickness[n]) == kFullThickness)
          thickness[n] = dz[n];
      }

  // 4. Cells too thin for transport are taken out.
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const std::size_t n = node(j, i, k);
        if (ib[n] == 0) continue;
        std::string reason;
        // THKMIN is a fraction of the cell's full height: 0.01 with dz = 10 removes cells thinner
        // than 0.1. With THKMIN at zero or below, only the test against zero thickness applies.
        if (thickness[n] <= 0.0) {
          reason = " NOT ALLOWED IN TRANSPORT MODEL";
        } else if (st.THKMIN > 0.0 && thickness[n] < st.THKMIN * dz[n]) {
          reason = " BELOW SPECIFIED MINIMUM =" + fmt_g(st.THKMIN * dz[n], 13, 5);
        } else {
          continue;
        }
        run.listing("");
        run.listing(" WARNING: SATURATED THICKNESS =" + fmt_g(thickness[n], 13, 5) + reason);
        run.listing(std::string(10, ' ') + "AT ACTIVE CELL K =" + cell_text(k + 1, i + 1, j + 1) +
                    ";  RESET AS INACTIVE");
        ib[n] = 0;
      }

  // 5. No particle may cross more than one cell in a step (raw volumetric flows).
  Limit particle;
  // Uses the saturated thickness, not dz, so it is valid only after the passes above.
  auto pore_volume = [&](int j, int i, std::size_t n) {
    return delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)] * thickness[n] *
           porosity[n];
  };
  if (nc > 1) {
    for (int k = 0; k < nl; ++k)
      for (int i = 0; i < nr; ++i)
        for (int j = 1; j < nc; ++j) {
          const std::size_t n = node(j, i, k);
          if (ib[n] == 0) continue;
          // A face flow is stored with the cell before the face, so n - 1 and n are the two faces
          // of this cell. Face flows of 20 and 30 average to 25, and a pore volume of 125 then
          // allows a step of 5. The first column has no face before it and is left out.
          const double v = (flux_x[n - 1] + flux_x[n]) * 0.5;
          if (v != 0.0) particle.offer(std::fabs(pore_volume(j, i, n) / v), k + 1, i + 1, j + 1);
        }
  }
  if (nr > 1) {
    for (int k = 0; k < nl; ++k)
      for (int i = 1; i < nr; ++i)
        for (int j = 0; j < nc; ++j) {
          const std::size_t n = node(j, i, k);
          if (ib[n] == 0) continue;
          // The same along the rows, where the face before the cell is stored nc places back.
          const double v = (flux_y[n - static_cast<std::size_t>(nc)] + flux_y[n]) * 0.5;
          if (v != 0.0) particle.offer(std::fabs(pore_volume(j, i, n) / v), k + 1, i + 1, j + 1);
        }
  }
  if (nl > 1) {
    const std::size_t per_layer = static_cast<std::size_t>(nc) * nr;
    for (int k = 1; k < nl; ++k)
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nc; ++j) {
          const std::size_t n = node(j, i, k);
          if (ib[n] == 0) continue;
          // The same between layers, one whole layer back.
          const double v = (flux_z[n - per_layer] + flux_z[n]) * 0.5;
          if (v != 0.0) particle.offer(std::fabs(pore_volume(j, i, n) / v), k + 1, i + 1, j + 1);
        }
  }
  st.PARTICLE_STEP_LIMIT = particle.value;
  run.listing("");
  run.listing(" MAXIMUM STEPSIZE DURING WHICH ANY PARTICLE CANNOT MOVE MORE THAN ONE CELL");
  run.listing(particle.text());

  // 6. Stability of explicit finite-difference advection.
  Limit fd;
  {
    const std::size_t per_layer = static_cast<std::size_t>(nc) * nr;
    for (int k = 0; k < nl; ++k)
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nc; ++j) {
          const std::size_t n = node(j, i, k);
          if (ib[n] == 0) continue;
          double s = 0.0;
          // Each axis adds the larger of its two face flows. With a pore volume of 125, x faces of
          // 20 and 30, y faces of 10 and 5 and no vertical flow, s = 40 and the step is 3.125. The
          // first cell along an axis adds nothing for that axis.
          if (j > 0) s += std::max(std::fabs(flux_x[n - 1]), std::fabs(flux_x[n]));
          if (i > 0)
            s +=
                std::max(std::fabs(flux_y[n - static_cast<std::size_t>(nc)]), std::fabs(flux_y[n]));
          if (k > 0) s += std::max(std::fabs(flux_z[n - per_layer]), std::fabs(flux_z[n]));
          if (s != 0.0) fd.offer(pore_volume(j, i, n) / s, k + 1, i + 1, j + 1);
        }
  }
  st.FD_ADVECTION_STEP_LIMIT = fd.value;
  run.listing("");
  run.listing(" MAXIMUM STEPSIZE WHICH MEETS STABILITY CRITERION OF THE ADVECTION TERM");
  run.listing(" (FOR PURE FINITE-DIFFERENCE OPTION, MIXELM=0) ");
  run.listing(fd.text());

  // 7. Volumetric flows to fluxes per unit face area, storage per unit volume.
  if (nc > 1) {
    for (int k = 0; k < nl; ++k)
      for (int i = 0; i < nr; ++i) {
        for (int j = 0; j < nc - 1; ++j) {
          const std::size_t n = node(j, i, k);
          // Interpolates the thickness linearly to the shared face, so the narrower cell, whose
          // centre is nearer, weighs more. Widths 10 and 30 with thicknesses 4 and 8 give w = 0.75
          // and b = 5.
          const double w =
              delr[static_cast<std::size_t>(j + 1)] /
              (delr[static_cast<std::size_t>(j)] + delr[static_cast<std::size_t>(j + 1)]);
          const double b = w * thickness[n] + (1.0 - w) * thickness[n + 1];
          if (b > 0.0 && ib[n] != 0) {
            // The face area is b times the row width: a flow of 200 through b = 5 and a width of
            // 20 becomes a flux of 2.
            flux_x[n] /= b * delc[static_cast<std::size_t>(i)];
          } else {
            flux_x[n] = 0.0;
            // An inactive cell closes both of its faces. The face before it was converted in the
            // previous turn of the loop, so it has to be cleared here; the columns must be taken
            // in ascending order for this to hold.
            if (j > 0) flux_x[n - 1] = 0.0;
          }
        }
        // The loop stops one column short, so an inactive last cell must close its face here.
        if (ib[node(nc - 1, i, k)] == 0) flux_x[node(nc - 2, i, k)] = 0.0;
      }
  }
  if (nr > 1) {
    const auto step = static_cast<std::size_t>(nc);
    for (int k = 0; k < nl; ++k)
      for (int j = 0; j < nc; ++j) {
        for (int i = 0; i < nr - 1; ++i) {
          const std::size_t n = node(j, i, k);
          const double w =
              delc[static_cast<std::size_t>(i + 1)] /
              (delc[static_cast<std::size_t>(i)] + delc[static_cast<std::size_t>(i + 1)]);
          // The same interpolation along the rows; the face is then as wide as the column.
          const double b = w * thickness[n] + (1.0 - w) * thickness[n + step];
          if (b > 0.0 && ib[n] != 0) {
            flux_y[n] /= b * delr[static_cast<std::size_t>(j)];
          } else {
            flux_y[n] = 0.0;
            if (i > 0) flux_y[n - step] = 0.0;
          }
        }
        // Closes the face of an inactive cell in the last row, which the loop above does not
        // visit.
        if (ib[node(j, nr - 1, k)] == 0) flux_y[node(j, nr - 2, k)] = 0.0;
      }
  }
  if (nl > 1) {
    const std::size_t per_layer = static_cast<std::size_t>(nc) * nr;
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < nr; ++i)
        for (int k = 0; k < nl; ++k) {
          const std::size_t n = node(j, i, k);
          if (thickness[n] > 0.0 && ib[n] != 0) {
            // A horizontal face has the area of the cell in plan, so no thickness enters. This
            // loop also visits the last layer, and no separate closing step is needed.
            flux_z[n] /= delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)];
          } else {
            flux_z[n] = 0.0;
            if (k > 0) flux_z[n - per_layer] = 0.0;
          }
        }
  }
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const std::size_t n = node(j, i, k);
        // A storage flow of 50 in a cell of 10 by 10 with thickness 5 becomes 0.1 per unit volume.
        // Inactive cells get zero.
        if (thickness[n] > 0.0 && ib[n] != 0)
          storage[n] /=
              thickness[n] * delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)];
        else
          storage[n] = 0.0;
      }

  // 8. The other components follow the first one's activity.
  for (int c = 2; c <= d.N_COMPONENTS; ++c) {
    // Components are stored one after another, NODES values each.
    const std::size_t base = static_cast<std::size_t>(c - 1) * nodes;
    for (std::size_t n = 0; n < nodes; ++n) {
      // A mark that is zero or positive takes the size of the first component's mark without its
      // sign: -1 gives 1, and 30000 stays 30000. A component's own negative mark is kept while the
      // cell is active and falls to 0 when the cell drops out.
      std::int32_t& v = all_ib[base + n];
      if (v >= 0)
        v = ib[n] < 0 ? -ib[n] : ib[n];
      else if (ib[n] == 0)
        v = 0;
    }
  }
}

}  // namespace quorax
