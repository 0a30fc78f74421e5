// Sink and source flows of a flow time step: the point lists and areal terms that follow
// the three-dimensional flow terms in the link file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <ostream>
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

using korva::fmt_g;
using korva::fmt_i;

// Expected and read labels are both brought to this width before they are compared, so trailing
// blanks make no difference.
constexpr std::size_t kLabelWidth = 16;
// An entry is seven neighbouring doubles: layer, row, column, a value that is zero for appended
// points, flow, type and link code. They are addressed as fields 1 to 7.
constexpr std::int64_t kFields = 7;  // fields of one sink/source table entry

// The extents are copied from the run's dimensions, and the index arithmetic for cells is kept
// here so that all readers agree on the storage order.
struct Grid {
  std::int32_t nc = 0, nr = 0, nl = 0;
  // The cast makes the whole product 64 bits wide. A grid of 2000 x 2000 x 1000 has 4,000,000,000
  // cells, more than a 32-bit integer holds.
  std::int64_t nodes() const { return static_cast<std::int64_t>(nc) * nr * nl; }
  // 0-based grid index of (column, row, layer), all 1-based.
  std::size_t at(std::int64_t j, std::int64_t i, std::int64_t k) const {
    // Columns vary fastest, then rows, then layers. With 10 columns and 5 rows, column 3, row 2,
    // layer 2 gives (1 * 5 + 1) * 10 + 2 = 62. Nothing is checked here; callers must pass a cell
    // inside the grid.
    return static_cast<std::size_t>(((k - 1) * nr + (i - 1)) * nc + (j - 1));
  }
  // The arguments run layer, row, column, the reverse of at(), so the two calls cannot share an
  // argument list.
  bool inside(std::int64_t k, std::int64_t i, std::int64_t j) const {
    return k >= 1 && k <= nl && i >= 1 && i <= nr && j >= 1 && j <= nc;
  }
};

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

std::string term_record(std::string_view label) {
  const std::size_t end = label.find_last_not_of(' ');
  return "flow term \"" +
         std::string(label.substr(0, end == std::string_view::npos ? 0 : end + 1)) + "\"";
}

void need(const korva::Unit& unit, bool ok, std::string_view label) {
  // The byte-stream reads only answer yes or no, so a failure is passed on as the end of the data,
  // with the label naming the record.
  if (!ok) read_failed(unit, korva::ReadStatus::End, term_record(label), "numbers");
}

void need(const korva::Unit& unit, korva::ReadStatus status, std::string_view label) {
  // The list reads return a status of their own, which is handed on so that the message can tell
  // the kinds of failure apart.
  expect_read(unit, status, term_record(label), "numbers");
}

// Flows that are no numbers would reach the budget and the solver unnoticed.
void need_finite(const korva::Unit& unit, std::string_view label, double v,
                 const std::string& where) {
  if (std::isfinite(v)) return;
  input_error(unit, term_record(label),
              "the flow of " + where + " is " + real_text(v) + "; flows must be finite");
}

bool echo_on(const TransportRun& run) {
  return run.link.LINK_ECHO == 'Y' || run.link.LINK_ECHO == 'y';
}

// Listing heading, record header and its checks. For a point list of the free form the
// entry count stands in the header record and is read with it into *count.
void read_record_head(TransportRun& run, korva::Unit& unit, std::string_view label,
                      bool final_point, std::int32_t* count) {
  const DriverState& st = run.state;
  const Dimensions& d = run.dims;
  // The same padded text serves the heading, the comparison and the error message.
  const std::string expected = padded(label, kLabelWidth);
  run.listing("");
  run.listing(std::string(20, ' ') + '"' + expected + '"' + " FLOW TERMS FOR TIME STEP" +
              fmt_i(st.FLOW_STEP, 3) + ", STRESS PERIOD" + fmt_i(st.PERIOD, 3) +
              " READ UNFORMATTED ON UNIT" + fmt_i(unit.number(), 3));
  run.listing(std::string(20, ' ') + std::string(92, '-'));

  std::int32_t period = 0, step = 0, nc = 0, nr = 0, nl = 0;
  std::string read_label;
  if (run.link.LINK_FREE_FORMAT == 1) {
    const korva::ReadTarget head[] = {&period, &step, &nc, &nr, &nl, &read_label, count};
    // The count is the last target, so a span of six leaves it out. For an areal term its pointer
    // is null and must not be part of the list.
    const std::size_t n = count != nullptr ? 7 : 6;
    need(unit, korva::read_list(unit, std::span<const korva::ReadTarget>(head, n)), label);
  } else {
    // The chain stops at the first read that fails, and its order is the order of the record:
    // period, step, columns, rows, layers, label.
    need(unit,
         unit.read_i32(period) && unit.read_i32(step) && unit.read_i32(nc) && unit.read_i32(nr) &&
             unit.read_i32(nl) && unit.read_chars(read_label, kLabelWidth),
         label);
  }
  read_label = padded(read_label, kLabelWidth);

  std::ostream& screen = run.screen;
  // The label is compared first: if the reader and the file disagree on which package comes next,
  // the wrong name says more than the numbers would.
  if (read_label != expected) {
    screen << "\n ERROR READING FLOW-TRANSPORT LINK FILE" << (final_point ? "." : "") << '\n'
           << " NAME OF THE FLOW TERM REQUIRED =" << expected << '\n'
           << " NAME OF THE FLOW TERM SAVED IN FLOW-TRANSPORT LINK FILE =" << read_label << '\n';
    UTL_STOP(screen, "");
  }
  // The record must belong to the flow step the run is at. This catches a file that is out of step
  // before any of its flows are used.
  if (period != st.PERIOD || step != st.FLOW_STEP) {
    screen << "\n ERROR: INVALID NUMBER OF STRESS PERIOD OR TIME STEP IN FLOW-TRANSPORT LINK "
              "FILE.\n"
           << " NUMBER OF STRESS PERIOD IN FLOW-TRANSPORT LINK FILE =" << fmt_i(period, 3) << '\n'
           << " NUMBER OF TIME STEP IN FLOW-TRANSPORT LINK FILE     =" << fmt_i(step, 3) << '\n';
    UTL_STOP(screen, "");
  }
  // The layout of the areal arrays and the cell indexes depend on these extents, so a file made
  // for another grid must stop here.
  if (nc != d.N_COLUMNS || nr != d.N_ROWS || nl != d.N_LAYERS) {
    screen << "\n ERROR: INVALID NUMBER OF COLUMNS, ROWS OR LAYERS IN FLOW-TRANSPORT LINK "
              "FILE.\n"
           << " NUMBER OF COLUMNS IN FLOW-TRANSPORT LINK FILE =" << fmt_i(nc, 5) << '\n'
           << " NUMBER OF ROWS IN FLOW-TRANSPORT LINK FILE    =" << fmt_i(nr, 5) << '\n'
           << " NUMBER OF LAYERS FLOW-TRANSPORT LINK FILE     =" << fmt_i(nl, 5) << '\n';
    UTL_STOP(screen, "");
  }
  // In the byte stream the count stands behind the label, so it is taken only after the header has
  // passed its checks. The free form has already filled it from the list above.
  if (count != nullptr && run.link.LINK_FREE_FORMAT != 1) {
    need(unit, unit.read_i32(*count), label);
  }
}

// The sink/source table and the marks shared by the read and the rematch.
struct PointTable {
  // The table keeps a reference to the run and views of its arrays, so writes change the run
  // directly. An object must not be kept across anything that moves or resizes those arrays.
  TransportRun& run;
  Grid grid;
  std::span<std::int32_t> boundary;  // first component
  std::span<double> table;           // kFields x MXSS
  std::int32_t mxss = 0;
  // Entries 1 to input_count come from the package input and stay for matching; points found only
  // in the flow file are appended behind them.
  std::int32_t input_count = 0;

  // Entry and field both count from 1. Field 5 of entry 2 is element (2 - 1) * 7 + 4 = 11.
  double& field(std::int64_t entry, int f) {
    return table[static_cast<std::size_t>((entry - 1) * kFields + (f - 1))];
  }

  explicit PointTable(TransportRun& r)
      : run(r),
        grid{r.dims.N_COLUMNS, r.dims.N_ROWS, r.dims.N_LAYERS},
        boundary(r.ix_component(r.btn.CELL_BOUNDARY, 1)),
        table(r.x(r.ssm.SINK_SOURCE_TABLE)),
        mxss(r.ssm.MXSS),
        input_count(std::min(r.ssm.INPUT_POINT_COUNT, r.ssm.MXSS)) {
    // The methods index both views without further checks, so their sizes are verified once here.
    // The lower bound keeps a negative MXSS from turning into a huge unsigned size.
    if (boundary.size() < static_cast<std::size_t>(grid.nodes()) ||
        table.size() < static_cast<std::size_t>(kFields * std::max(mxss, 0))) {
      throw std::logic_error("sink/source flows read before the arrays were reserved");
    }
  }

  // Steps 1 and 2: the input entries lose last step's flows, every active mark becomes 1.
  void reset() {
    // Setting the count back drops the points appended by an earlier pass; their fields are
    // overwritten when new ones are appended.
    run.ssm.POINT_COUNT = input_count;
    for (std::int64_t l = 1; l <= input_count; ++l) {
      field(l, 5) = 0.0;
      // A stale link code would tie an unmatched entry to some other entry's group.
      field(l, 7) = 0.0;
    }
    for (std::int32_t& b : boundary) {
      // Zero and negative marks stay. Active cells must return to exactly 1, because finish()
      // takes that value to mean that no point lies in the cell.
      if (b > 0) b = 1;
    }
  }

  // Matches one flow-file point to an input entry or appends it, then marks its cell.
  void place(const SinkSourceFlowRecord& p) {
    std::int64_t entry = 0;
    // Only the input entries are searched. One is free while its flow is zero, so with two wells
    // in one cell the first takes the first matching entry, and the second takes another matching
    // entry or is appended.
    for (std::int64_t l = 1; l <= input_count; ++l) {
      if (static_cast<std::int64_t>(field(l, 1)) == p.layer &&
          static_cast<std::int64_t>(field(l, 2)) == p.row &&
          static_cast<std::int64_t>(field(l, 3)) == p.column &&
          static_cast<std::int64_t>(field(l, 6)) == p.type && std::fabs(field(l, 5)) <= 0.0) {
        entry = l;
        break;
      }
    }
    // This is a reference, so the increment below changes the run's own count.
    std::int32_t& count = run.ssm.POINT_COUNT;
    if (entry > 0) {
      field(entry, 5) = p.flow;
      field(entry, 7) = p.code;
    } else {
      ++count;
      // Returning here keeps the writes inside the table, while the count goes on to show how
      // large MXSS would have to be.
      if (count > mxss) return;  // counted only; the stop follows after every list
      entry = count;
      field(entry, 1) = p.layer;
      field(entry, 2) = p.row;
      field(entry, 3) = p.column;
      // No input entry supplies a value for an appended point, so the field is cleared of whatever
      // an earlier pass left there.
      field(entry, 4) = 0.0;
      field(entry, 5) = p.flow;
      field(entry, 6) = p.type;
      field(entry, 7) = p.code;
    }
    std::int32_t& b = boundary[grid.at(p.column, p.row, p.layer)];
    // The mark combines type and direction: a well, type 2, gives 1002 for a flow of -5 and 1022
    // for a flow of 5 or zero. Cells with a zero or negative mark keep it, and with several points
    // in a cell the last one placed decides.
    if (b > 0) b = p.type + (p.flow < 0.0 ? 1000 : 1020);
  }

  // Steps 4 to 7 after the lists: the count, neighbour marks, conversion of the point
  // flows and the step limit (started from the areal terms' limit), other components.
  void finish(double limit, std::array<std::int32_t, 3> where) {
    // The point flows are divided in place below, so finish() may run only once after each reset()
    // and its place() calls.
    TransportRun& r = run;
    const std::int32_t count = r.ssm.POINT_COUNT;
    r.listing("");
    r.listing("");
    r.listing(" TOTAL NUMBER OF POINT SOURCES/SINKS PRESENT IN THE FLOW MODEL =" + fmt_i(count, 6));
    // This check must come before the loops. Points beyond MXSS were counted but not stored, so
    // walking up to the count would run past the table.
    if (count > mxss) {
      r.screen << "\n ERROR: MAXIMUM NUMBER OF SINKS/SOURCES ALLOWED [MXSS] =" << fmt_i(mxss, 6)
               << "\n INCREASE VALUE OF [MXSS] IN [SSM] PACKAGE INPUT FILE\n";
      UTL_STOP(r.screen, "");
    }

    for (std::int64_t l = 1; l <= count; ++l) {
      const auto k = static_cast<std::int64_t>(field(l, 1));
      const auto i = static_cast<std::int64_t>(field(l, 2));
      const auto j = static_cast<std::int64_t>(field(l, 3));
      // The block covers the cell and its neighbours, diagonal ones included, clipped at the grid
      // edges. For a point in layer 1, kk runs over layers 1 and 2 only.
      for (std::int64_t kk = std::max<std::int64_t>(k - 1, 1);
           kk <= std::min<std::int64_t>(k + 1, grid.nl); ++kk) {
        for (std::int64_t ii = std::max<std::int64_t>(i - 1, 1);
             ii <= std::min<std::int64_t>(i + 1, grid.nr); ++ii) {
          for (std::int64_t jj = std::max<std::int64_t>(j - 1, 1);
               jj <= std::min<std::int64_t>(j + 1, grid.nc); ++jj) {
            std::int32_t& b = boundary[grid.at(jj, ii, kk)];
            // Only untouched active cells change, so a neighbour that holds a point keeps its own
            // type mark. The value 1000 carries no type and does not spread, since the loop starts
            // from points and not from marks.
            if (b == 1) b = 1000;
          }
        }
      }
    }

    const auto delr = r.x(r.btn.DELR);
    const auto delc = r.x(r.btn.DELC);
    const auto thick = r.x(r.btn.SAT_THICKNESS);
    const auto porosity = r.x(r.btn.POROSITY);
    // Unmatched input entries take part too. Their flow is zero, so they stay zero and set no
    // limit.
    for (std::int64_t l = 1; l <= count; ++l) {
      const auto k = static_cast<std::int64_t>(field(l, 1));
      const auto i = static_cast<std::int64_t>(field(l, 2));
      const auto j = static_cast<std::int64_t>(field(l, 3));
      const std::size_t n = grid.at(j, i, k);
      const double v =
          delr[static_cast<std::size_t>(j - 1)] * delc[static_cast<std::size_t>(i - 1)] * thick[n];
      // An inactive or empty cell has no volume to spread the flow over. Dropping the flow here
      // also guards the division below.
      if (boundary[n] == 0 || v <= 0.0) {
        field(l, 5) = 0.0;
        continue;
      }
      field(l, 5) /= v;
      // Only inflow limits the step here. In a cell of 100 x 100 x 10 an inflow of 500 becomes 500
      // / 100000 = 0.005, and with a porosity of 0.25 the limit is 0.25 / 0.005 = 50.
      if (field(l, 5) > 0.0) {
        const double t = std::fabs(porosity[n] / field(l, 5));
        // The strict comparison keeps the cell found first when two limits are equal.
        if (t < limit) {
          limit = t;
          where = {static_cast<std::int32_t>(k), static_cast<std::int32_t>(i),
                   static_cast<std::int32_t>(j)};
        }
      }
    }
    // If no flow sets a limit, the starting value is stored and listed with the location it came
    // with.
    r.state.SINK_SOURCE_STEP_LIMIT = limit;
    r.listing("");
    r.listing(" MAXIMUM STEPSIZE WHICH MEETS STABILITY CRITERION OF THE SINK & SOURCE TERM");
    r.listing(" =" + fmt_g(limit, 11, 4) + "(WHEN MIN. R.F.=1)  AT K=" + fmt_i(where[0], 4) +
              ", I=" + fmt_i(where[1], 4) + ", J=" + fmt_i(where[2], 4));

    // Other components follow the first one's marks; their constant-concentration
    // marks stay unless the cell has left the model.
    const auto all = r.ix(r.btn.CELL_BOUNDARY);
    const auto nodes = static_cast<std::size_t>(grid.nodes());
    // Component 1 is the one that boundary views, so the copy starts at 2. Each component owns a
    // block of nodes marks, and the loop ends when the array has no full block left.
    for (int c = 2; c <= r.dims.N_COMPONENTS; ++c) {
      const std::size_t off = static_cast<std::size_t>(c - 1) * nodes;
      if (off + nodes > all.size()) break;
      for (std::size_t n = 0; n < nodes; ++n) {
        std::int32_t& b = all[off + n];
        if (b >= 0) {
          // The absolute value copies activity and type but not a negative sign: a first-component
          // mark of -1 becomes 1 for the others, so their concentration is not held constant on
          // its account.
          b = std::abs(boundary[n]);
        } else if (boundary[n] == 0) {
          b = 0;
        }
      }
    }
  }
};

[[noreturn]] void bad_point(TransportRun& run, std::string_view what, std::int64_t entry,
                            std::string_view label, const std::string& detail) {
  run.screen << "\n ERROR: " << what << " IN FLOW-TRANSPORT LINK FILE\n ENTRY" << fmt_i(entry, 7)
             << " OF FLOW TERM \"" << label << "\": " << detail << '\n';
  // The function is declared not to return, which relies on UTL_STOP ending the run. Callers
  // therefore go on as if the checked value were valid.
  UTL_STOP(run.screen, "");
}

// One point list ("CNH" ... "FHB", and with extra columns "MNW" and "DRT").
void read_point_list(TransportRun& run, PointTable& table, std::string_view label,
                     std::int32_t type, bool extra) {
  korva::Unit& unit = run.units.get(run.LINK_UNIT);
  const bool free_format = run.link.LINK_FREE_FORMAT == 1;
  // A count of zero is valid: the header is still read and checked, and no entries follow.
  std::int32_t n = 0;
  read_record_head(run, unit, label, false, &n);
  if (n < 0) {
    input_error(unit, term_record(label),
                "the entry count is " + std::to_string(n) + "; it must not be negative");
  }
  const bool echo = echo_on(run);
  const Grid& g = table.grid;
  for (std::int64_t e = 1; e <= n; ++e) {
    std::int32_t k = 0, i = 0, j = 0, code = 0;
    double q = 0.0, external = 0.0;
    if (free_format) {
      const korva::ReadTarget fields[] = {&k, &i, &j, &q, &code, &external};
      // The two extra columns are requested only where the list has them; otherwise code and
      // external keep their zeros.
      need(unit, korva::read_list(unit, std::span<const korva::ReadTarget>(fields, extra ? 6 : 4)),
           label);
    } else {
      // The byte stream stores flows in single precision, so they are read into floats and widened
      // afterwards. Reading straight into the doubles would not fit the record.
      float qf = 0.0f, ef = 0.0f;
      need(unit, unit.read_i32(k) && unit.read_i32(i) && unit.read_i32(j) && unit.read_f32(qf),
           label);
      if (extra) need(unit, unit.read_i32(code) && unit.read_f32(ef), label);
      q = qf;
      external = ef;
    }
    const std::string where = "entry " + std::to_string(e) + " (layer " + std::to_string(k) +
                              ", row " + std::to_string(i) + ", column " + std::to_string(j) + ")";
    // The test runs before the flow is echoed, recorded or placed, so neither the table nor the
    // kept records receive a value that is not finite.
    need_finite(unit, label, q, where);
    if (extra) need_finite(unit, label, external, where + ", external flow,");
    if (echo) {
      std::string line = " LAYER" + fmt_i(k, 5) + "     ROW" + fmt_i(i, 5) + "     COLUMN" +
                         fmt_i(j, 5) + "     RATE" + fmt_g(q, 15, 7);
      if (extra)
        line += " SS CODE" + fmt_i(code, 5) + "     EXTERNAL FLOW" + fmt_g(external, 15, 7);
      run.listing(line);
    }
    // place() turns the cell into an index without checking it, so a point outside the grid must
    // stop here.
    if (!g.inside(k, i, j)) {
      bad_point(run, "CELL OF A POINT SINK/SOURCE OUTSIDE THE GRID", e, label,
                "LAYER =" + fmt_i(k, 6) + ", ROW =" + fmt_i(i, 6) + ", COLUMN =" + fmt_i(j, 6));
    }
    // For type 27 the code is a group number, and it must lie within 1 to MXSS.
    if (type == 27 && (code < 1 || code > table.mxss)) {
      bad_point(run, "INVALID MULTI-NODE WELL GROUP", e, label,
                "GROUP =" + fmt_i(code, 8) + " (ALLOWED 1 TO MXSS =" + fmt_i(table.mxss, 8) + ")");
    }
    // Only a return flow (an inflow) takes its concentration from the linked cell.
    if (type == 28 && q > 0.0 && (code < 1 || code > g.nodes())) {
      bad_point(run, "INVALID RETURN-FLOW CELL", e, label,
                "CELL NUMBER =" + fmt_i(code, 10) + " (ALLOWED 1 TO" + fmt_i(g.nodes(), 10) + ")");
    }
    const SinkSourceFlowRecord record{k, i, j, q, type, extra ? code : 0};
    // The raw flow is kept in file order before finish() converts the table. The rematch replays
    // these records, so it starts from unconverted values and treats duplicates in the same order.
    run.ssm.FLOW_RECORDS.push_back(record);
    table.place(record);
  }
}

// Byte-stream body of an areal flux: single precision, widened.
void FMI5_READ_2D_RECORD(std::ostream& screen, korva::Unit& unit, std::span<double> destination,
                         std::string_view label, std::vector<float>& buffer) {
  // The buffer only ever grows here and is used again by later records. It may be larger than one
  // layer, so the span below limits the read to the size of the destination.
  if (buffer.size() < destination.size()) {
    try {
      buffer.resize(destination.size());
    } catch (const std::bad_alloc&) {
      UTL_STOP(screen, "STOP. NOT ENOUGH MEMORY TO READ THE FLOW-TRANSPORT LINK FILE");
    }
  }
  const std::span<float> block(buffer.data(), destination.size());
  need(unit, unit.read_f32s(block), label);
  for (std::size_t n = 0; n < destination.size(); ++n) destination[n] = block[n];
}

void read_areal(TransportRun& run, std::string_view label, std::span<double> flux,
                std::span<std::int32_t> layer) {
  korva::Unit& unit = run.units.get(run.LINK_UNIT);
  const Dimensions& d = run.dims;
  // Converting the first factor makes the product unsigned and of full size width before it can
  // overflow.
  const auto positions = static_cast<std::size_t>(d.N_COLUMNS) * d.N_ROWS;
  if (flux.size() < positions || layer.size() < positions) {
    throw std::logic_error("areal flux read before its arrays were reserved");
  }
  // The reads fill a span to its end. Longer arrays are therefore cut to one value for each row
  // and column, or the read would run on into the next record.
  flux = flux.first(positions);
  layer = layer.first(positions);
  read_record_head(run, unit, label, true, nullptr);
  if (run.link.LINK_FREE_FORMAT == 1) {
    // Layer indexes stand before the fluxes in the file, and each array is a list of its own. Both
    // forms keep this order.
    const korva::ReadTarget layers[] = {layer};
    need(unit, korva::read_list(unit, layers), label);
    const korva::ReadTarget fluxes[] = {flux};
    need(unit, korva::read_list(unit, fluxes), label);
  } else {
    need(unit, unit.read_i32s(layer), label);
    FMI5_READ_2D_RECORD(run.screen, unit, flux, label, run.link.FLOAT_BUFFER);
  }
  // The position is turned back into row and column for the message. With 10 columns, p = 12 is
  // row 12 / 10 + 1 = 2 and column 12 % 10 + 1 = 3.
  for (std::size_t p = 0; p < positions; ++p) {
    need_finite(unit, label, flux[p],
                "row " + std::to_string(p / d.N_COLUMNS + 1) + ", column " +
                    std::to_string(p % d.N_COLUMNS + 1));
  }
  if (echo_on(run)) {
    UTL_PRINT_REAL_ARRAY(run.units, flux, padded(label, kLabelWidth), 0, run.state.FLOW_STEP,
                         run.state.PERIOD, d.N_COLUMNS, d.N_ROWS, 0, 1, run.LISTING_UNIT);
    run.listing("");
    run.listing(std::string(60, ' ') + "LAYER INDEX");
    UTL_PRINT_INT_ARRAY(run.units, layer, padded(label, kLabelWidth), 0, run.state.FLOW_STEP,
                        run.state.PERIOD, d.N_COLUMNS, d.N_ROWS, 0, 3, run.LISTING_UNIT);
  }
  for (std::int32_t i = 1; i <= d.N_ROWS; ++i) {
    for (std::int32_t j = 1; j <= d.N_COLUMNS; ++j) {
      const std::int32_t k = layer[static_cast<std::size_t>((i - 1) * d.N_COLUMNS + (j - 1))];
      // Zero is allowed and makes convert_areal skip the position. Any other value must be a layer
      // of the grid, because it is used as an index there without a further check.
      if (k < 0 || k > d.N_LAYERS) {
        run.screen << "\n ERROR: INVALID LAYER INDEX IN FLOW-TRANSPORT LINK FILE\n FLOW TERM \""
                   << label << "\" AT ROW" << fmt_i(i, 6) << ", COLUMN" << fmt_i(j, 6)
                   << ": LAYER =" << fmt_i(k, 6) << '\n';
        UTL_STOP(run.screen, "");
      }
    }
  }
}

// Areal fluxes per unit saturated volume; recharge offers a limit only when it enters,
// evapotranspiration whenever it flows.
void convert_areal(TransportRun& run, const PointTable& table, std::span<double> flux,
                   std::span<const std::int32_t> layer, bool any_sign, double& limit,
                   std::array<std::int32_t, 3>& where) {
  const Grid& g = table.grid;
  const auto delr = run.x(run.btn.DELR);
  const auto delc = run.x(run.btn.DELC);
  const auto thick = run.x(run.btn.SAT_THICKNESS);
  const auto porosity = run.x(run.btn.POROSITY);
  for (std::int32_t i = 1; i <= g.nr; ++i) {
    for (std::int32_t j = 1; j <= g.nc; ++j) {
      const auto p = static_cast<std::size_t>((i - 1) * g.nc + (j - 1));
      const std::int32_t k = layer[p];
      // No cell receives this flux, so it stays unconverted and offers no limit.
      if (k == 0) continue;
      const std::size_t n = g.at(j, i, k);
      const double v =
          delr[static_cast<std::size_t>(j - 1)] * delc[static_cast<std::size_t>(i - 1)] * thick[n];
      // As with the point flows, an inactive cell or one without volume loses its flux, which also
      // keeps the division from meeting a zero.
      if (table.boundary[n] == 0 || v <= 0.0) {
        flux[p] = 0.0;
        continue;
      }
      // The flux is overwritten by its value per volume, so this may run only once for each read.
      // The rematch uses the stored limit for that reason and does not convert again.
      flux[p] /= v;
      // Evapotranspiration passes any_sign, so a negative flux counts as well; the absolute value
      // below makes its limit positive. A zero flux is left out in both cases, as it would divide
      // by zero.
      if (flux[p] > 0.0 || (any_sign && flux[p] != 0.0)) {
        const double t = std::fabs(porosity[n] / flux[p]);
        if (t < limit) {
          limit = t;
          where = {k, i, j};
        }
      }
    }
  }
}

}  // namespace

// Reads all terms of one flow step in file order, each behind its own header record. Point lists
// go through the table as they are read, while areal terms fill their arrays and are converted
// once every list is in. The table's finish() then turns the point flows into rates and settles
// the step limit.
void FMI5_READ_SINK_SOURCE_TERMS(TransportRun& run) {
  const LinkHeader& link = run.link;
  SinkSourceSettings& ssm = run.ssm;
  PointTable table(run);
  // The reset must come before the first list, because place() recognises a free input entry by
  // its zero flow.
  table.reset();
  ssm.FLOW_RECORDS.clear();
  // The mark stays off until everything has been read, so a read that ends in an exception leaves
  // no half-filled records for the rematch to use.
  ssm.FLOW_RECORDS_READ = false;

  const bool recharge = link.flag(kFlowRecharge);
  const bool et = link.flag(kFlowEvapotranspiration);
  const bool ets = link.flag(kFlowSegmentedEt);
  const auto rch_flux = run.x(ssm.RECHARGE_FLUX);
  const auto rch_layer = run.ix(ssm.RECHARGE_LAYER);
  const auto et_flux = run.x(ssm.ET_FLUX);
  const auto et_layer = run.ix(ssm.ET_LAYER);

  // This term has no flag, so its record must be present even if it holds no entries. The calls
  // below follow the order of the file, and the label check in the header stops the run if the two
  // differ.
  read_point_list(run, table, "CNH", 1, false);
  if (link.flag(kFlowWells)) read_point_list(run, table, "WEL", 2, false);
  if (link.flag(kFlowDrains)) read_point_list(run, table, "DRN", 3, false);
  if (recharge) read_areal(run, "RCH", rch_flux, rch_layer);
  if (et) read_areal(run, "EVT", et_flux, et_layer);
  // Both evapotranspiration forms fill the same arrays, which is why a single conversion below
  // serves either.
  if (ets) read_areal(run, "ETS", et_flux, et_layer);
  if (link.flag(kFlowRivers)) read_point_list(run, table, "RIV", 4, false);
  if (link.flag(kFlowGeneralHead)) read_point_list(run, table, "GHB", 5, false);
  if (link.flag(kFlowStreams)) read_point_list(run, table, "STR", 21, false);
  if (link.flag(kFlowReservoirs)) read_point_list(run, table, "RES", 22, false);
  if (link.flag(kFlowSpecifiedHeadFlow)) read_point_list(run, table, "FHB", 23, false);
  if (link.flag(kFlowMultiNodeWells)) read_point_list(run, table, "MNW", 27, true);
  if (link.flag(kFlowDrainsReturn)) read_point_list(run, table, "DRT", 28, true);

  // The start is larger than any limit expected from real flows, and location 0, 0, 0 marks that
  // no cell has set one.
  double limit = 1e30;
  std::array<std::int32_t, 3> where{0, 0, 0};
  // Areal candidates come first: on a tie the limit keeps their location.
  if (recharge) convert_areal(run, table, rch_flux, rch_layer, false, limit, where);
  if (et || ets) convert_areal(run, table, et_flux, et_layer, true, limit, where);
  // The areal result is stored before the point flows can lower it. The rematch needs it as a
  // starting point, because the fluxes have been converted by then.
  ssm.AREAL_STEP_LIMIT = limit;
  ssm.AREAL_LIMIT_CELL = where;
  ssm.FLOW_RECORDS_READ = true;
  table.finish(limit, where);
}

// Applies the kept point flows to the input entries as they are now, without touching the link
// file. Without a completed read there is nothing to replay, and the call does nothing.
void FMI5_REMATCH_SINK_SOURCE_TERMS(TransportRun& run) {
  SinkSourceSettings& ssm = run.ssm;
  if (!ssm.FLOW_RECORDS_READ) return;
  // A new table picks up the current input count, so entries changed since the read are the ones
  // matched.
  PointTable table(run);
  table.reset();
  run.listing("");
  run.listing(
      " FLOWS OF THE FIRST FLOW TIME STEP MATCHED TO THE POINT SINKS/SOURCES OF STRESS"
      " PERIOD" +
      fmt_i(run.state.PERIOD, 3));
  // reset() has cleared the flows that were already divided by volume, and the records supply the
  // raw ones, so the conversion in finish() is not applied twice.
  for (const SinkSourceFlowRecord& record : ssm.FLOW_RECORDS) table.place(record);
  table.finish(ssm.AREAL_STEP_LIMIT, ssm.AREAL_LIMIT_CELL);
}

}  // namespace quorax
