// SSM5 input: the allocation stage (header, dimensions, reservation) and the stress
// period records (recharge and evapotranspiration concentrations, point list).
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <span>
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
#include "transport/framework/utl_array_read.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/ssm5/ssm5.h"

namespace quorax {

namespace {

using korva::fmt_g;
using korva::fmt_i;

constexpr std::int64_t kFields = 7;

// The records of the sink/source input, as the input guide names them.
std::string_view record_name(int record) {
  switch (record) {
    case 1:
      return "record 1: heading line";
    case 2:
      return "record 2: MXSS ISSGOUT, fixed 10-column fields";
    case 3:
      return "record 3: INCRCH, 10 columns";
    case 5:
      return "record 5: INCEVT, 10 columns";
    case 7:
      return "record 7: NSS, 10 columns";
    default:
      return "record 8: KSS ISS JSS CSS ITYPE (CSSMS), fixed 10-column fields";
  }
}

[[noreturn]] void input_failed(const korva::Unit& unit, korva::ReadStatus status, int record) {
  read_failed(unit, status, record_name(record), "numbers");
}

// Each layout is parsed once, at first use, and then shared. A text other than the first two falls
// through to the point entry layout, so a new layout needs its own branch here.
const korva::Format& format(std::string_view text) {
  // Only the few fixed layouts below are ever asked for.
  static const korva::Format i10 = *korva::Format::parse("(I10)");
  static const korva::Format two_i10 = *korva::Format::parse("(2I10)");
  static const korva::Format entry = *korva::Format::parse("(3I10,F10.0,I10)");
  if (text == "I10") return i10;
  if (text == "2I10") return two_i10;
  return entry;
}

std::int32_t read_flag(korva::Unit& in, int record) {
  std::int32_t v = 0;
  const korva::ReadTarget list[] = {&v};
  const korva::ReadStatus status = korva::read_formatted(in, format("I10"), list);
  if (status != korva::ReadStatus::Ok) input_failed(in, status, record);
  return v;
}

// The stress components of the flow model, in the order of FLOW_PACKAGE_FLAGS.
constexpr std::array<std::string_view, kFlowPackageFlags> kComponentLines = {
    " o WELL",
    " o DRAIN",
    " o RECHARGE",
    " o EVAPOTRANSPIRATION",
    " o RIVER",
    " o GENERAL-HEAD-DEPENDENT BOUNDARY",
    " o STREAM",
    " o RESERVOIR",
    " o SPECIFIED-HEAD-FLOW BOUNDARY",
    " o INTERBED STORAGE",
    " o TRANSIENT LEAKAGE",
    " o LAKE",
    " o MULTI-NODE WELL   ",
    " o DRAIN WITH RETURN FLOW",
    " o SEGMENTED EVAPOTRANSPIRATION",
    " o USER-DEFINED NO. 1",
    " o USER-DEFINED NO. 2",
    " o USER-DEFINED NO. 3",
};

// Both kinds of evapotranspiration share one set of arrays. Allocation and the period reader must
// use this same test, or the reader would go to arrays that were not reserved.
bool et_present(const LinkHeader& link) {
  return link.flag(kFlowEvapotranspiration) || link.flag(kFlowSegmentedEt);
}

// "RECH. CONC. COMP. NO.   " with "NO." replaced by the component number.
std::string array_label(std::string_view base, int component) {
  // Both labels in use have "NO." at offset 18, counted from zero; a label with another layout
  // would have other characters overwritten.
  std::string label(base);
  label.replace(18, 3, fmt_i(component, 3, 2));
  return label;
}

// Does not return, so the checks that call it need no exit path of their own and the code after
// them can rely on the tested condition.
[[noreturn]] void stop_with(TransportRun& run, std::string_view first, std::string_view second) {
  run.screen << "\n " << first << "\n " << second << '\n';
  UTL_STOP(run.screen, "");
}

// Areal concentrations of one period (records 3 to 6): flag, then one layer per component.
void read_areal_conc(TransportRun& run, korva::Unit& in, int record, std::string_view what,
                     std::string_view label, std::span<double> conc) {
  const int period = run.state.PERIOD;
  const std::int32_t flag = read_flag(in, record);
  run.listing("");
  // A negative flag leaves the array as it stands, which is what carries the values over; zero and
  // positive flags both read new ones.
  if (flag < 0) {
    run.listing(" CONCENTRATION OF " + std::string(what) +
                " FLUXES REUSED FROM LAST STRESS PERIOD");
    return;
  }
  run.listing(" CONCENTRATION OF " + std::string(what) + " FLUXES WILL BE READ IN STRESS PERIOD" +
              fmt_i(period, 3));
  const Dimensions& d = run.dims;
  const auto positions = static_cast<std::size_t>(d.N_COLUMNS) * d.N_ROWS;
  for (int c = 1; c <= d.N_COMPONENTS; ++c) {
    // Components lie one after another, each a full layer of rows by columns. The values come from
    // the package's own unit, directly behind the flag.
    RARRAY(run.units, run.console,
           conc.subspan(static_cast<std::size_t>(c - 1) * positions, positions),
           array_label(label, c), d.N_ROWS, d.N_COLUMNS, 0, in.number(), run.LISTING_UNIT);
  }
}

// A negative recharge concentration names the cell whose water recharge carries.
void check_recharge_sources(TransportRun& run, std::span<const double> conc) {
  // Works on the stored array rather than on the input, so it also runs over values reused from an
  // earlier period.
  const Dimensions& d = run.dims;
  const auto positions = static_cast<std::size_t>(d.N_COLUMNS) * d.N_ROWS;
  for (int c = 1; c <= d.N_COMPONENTS; ++c) {
    for (std::int32_t i = 1; i <= d.N_ROWS; ++i) {
      for (std::int32_t j = 1; j <= d.N_COLUMNS; ++j) {
        const double v = conc[static_cast<std::size_t>(c - 1) * positions +
                              static_cast<std::size_t>((i - 1) * d.N_COLUMNS + (j - 1))];
        if (v >= 0.0) continue;
        // The whole part is the cell number: -12.0 names cell 12, while -0.5 gives 0 and is
        // refused. A NaN fails both comparisons below and stops the run as well.
        const double cell = -std::trunc(v);
        if (cell >= 1.0 && cell <= static_cast<double>(d.NODES)) continue;
        stop_with(run,
                  "ERROR: INVALID SOURCE CELL FOR RECHARGE CONCENTRATION IN THE SSM INPUT FILE",
                  "AT ROW" + fmt_i(i, 6) + ", COLUMN" + fmt_i(j, 6) + " FOR COMPONENT" +
                      fmt_i(c, 4) + ": CONCENTRATION =" + fmt_g(v, 15, 7));
      }
    }
  }
}

// Record 8: the fixed fields, and with several components their concentrations in free
// format from column 51 on, continuing on the following records when needed.
struct PointRecord {
  std::int32_t k = 0, i = 0, j = 0, type = 0;
  double conc = 0.0;
};
// Reads one entry and fills the caller's span with a concentration per component. Any failure to
// read or a value that is not finite ends the run instead of returning a partly filled entry.
PointRecord read_point_record(korva::Unit& in, std::span<double> component_conc) {
  constexpr int kRecord = 8;
  std::string line;
  if (!in.read_record(line)) input_failed(in, korva::ReadStatus::End, kRecord);
  PointRecord p;
  const korva::ReadTarget fields[] = {&p.k, &p.i, &p.j, &p.conc, &p.type};
  // The fixed fields are parsed from the saved text and not from the unit, because with several
  // components the same record is used again from column 51.
  const std::string records_fixed[] = {line};
  const korva::ReadStatus status = korva::read_formatted(records_fixed, format("entry"), fields);
  if (status != korva::ReadStatus::Ok) input_failed(in, status, kRecord);
  require_finite(in, record_name(kRecord), "CSS", p.conc);
  // With a single component the fixed field is its concentration, and anything after column 50 is
  // ignored.
  if (component_conc.size() == 1) {
    component_conc[0] = p.conc;
    return p;
  }
  // Three integers, the concentration and the type take 5 * 10 = 50 characters. A shorter record
  // gives an empty text, so the values may start on the next record.
  std::vector<std::string> rest{line.size() > 50 ? line.substr(50) : std::string()};
  const korva::ReadTarget values[] = {component_conc};
  // Each pass parses all the text collected so far from its beginning. Running out of text only
  // means that another record is needed; an unreadable value stops the run.
  for (;;) {
    const korva::ReadStatus s = korva::read_list(rest, values);
    if (s == korva::ReadStatus::Ok) break;
    if (s == korva::ReadStatus::Error) input_failed(in, s, kRecord);
    std::string more;
    if (!in.read_record(more)) input_failed(in, korva::ReadStatus::End, kRecord);
    rest.push_back(std::move(more));
  }
  for (const double v : component_conc) require_finite(in, record_name(kRecord), "CSSMS", v);
  return p;
}

}  // namespace

std::string_view sink_source_type_name(int type) {
  switch (type) {
    case -1:
      return "CONSTANT CONC. ";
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
    case 51:
      return "USER-DEFINED #1";
    case 52:
      return "USER-DEFINED #2";
    case 53:
      return "USER-DEFINED #3";
    default:
      // Blanks of the same 15 characters as the names, so the component column of the listing
      // stays in line.
      return "               ";
  }
}

// Reads the heading and the dimensions, then reserves the package's arrays and keeps their
// positions in run.ssm for the later stages. The flow model's flags decide what is reserved, so
// the link header has to be known before this runs.
void SSM5_ALLOCATE(TransportRun& run) {
  const int in_unit = run.PACKAGE_UNITS[kSlotSSM];
  SinkSourceSettings& ssm = run.ssm;
  const LinkHeader& link = run.link;
  const Dimensions& d = run.dims;
  run.listing(
      " SSM5 -- SINK & SOURCE MIXING PACKAGE, VERSION 5, OCTOBER 2006, INPUT READ FROM UNIT" +
      fmt_i(in_unit, 3));

  korva::Unit& in = run.units.get(in_unit);
  std::string header;
  if (!in.read_record(header)) input_failed(in, korva::ReadStatus::End, 1);
  // Brings the heading to exactly 200 characters, cutting a longer one and padding a shorter one.
  header.resize(200, ' ');
  run.listing(" HEADER LINE OF THE SSM PACKAGE INPUT FILE:");
  run.listing(" " + header);

  run.listing(" MAJOR STRESS COMPONENTS PRESENT IN THE FLOW MODEL:");
  for (int f = 1; f <= kFlowPackageFlags; ++f) {
    // Flags are numbered from 1, the component lines from 0.
    if (link.flag(f)) run.listing(kComponentLines[static_cast<std::size_t>(f - 1)]);
  }

  // Older inputs give MXSS alone: the blank second field reads as 0.
  ssm.GROUP_OUTPUT_UNIT = 0;
  std::int32_t mxss = 0, group_unit = 0;
  {
    const korva::ReadTarget both[] = {&mxss, &group_unit};
    // A record that fails in full is reported: the older MXSS-only form would drop
    // whatever stands in the second field.
    const korva::ReadStatus status = korva::read_formatted(in, format("2I10"), both);
    if (status != korva::ReadStatus::Ok) input_failed(in, status, 2);
  }
  ssm.MXSS = mxss;
  ssm.GROUP_OUTPUT_UNIT = group_unit;
  run.listing(" MAXIMUM NUMBER OF POINT SINKS/SOURCES =" + fmt_i(ssm.MXSS, 8));
  if (ssm.GROUP_OUTPUT_UNIT > 0) {
    run.listing(" AVERAGE CONCENTRATIONS FOR LINKED GROUP SINKS/SOURCES SAVED In UNIT:" +
                fmt_i(ssm.GROUP_OUTPUT_UNIT, 3));
  }

  // The positions before the reservations are kept so that the usage printed at the end is a plain
  // difference.
  const std::int32_t first_x = run.work.NEXT_X;
  const std::int32_t first_ix = run.work.NEXT_IX;
  // Sizes are formed in 64 bits, so a large grid times the number of components does not overflow
  // before it reaches the reservation.
  const std::int64_t g2 = static_cast<std::int64_t>(d.N_COLUMNS) * d.N_ROWS;
  const std::int64_t nc = d.N_COMPONENTS;
  const bool recharge = link.flag(kFlowRecharge);
  const bool et = et_present(link);
  // An absent stress takes the skip call for each of its arrays; later code must test the same
  // flag before it uses them.
  ssm.RECHARGE_LAYER = recharge ? run.reserve_ix(g2, "RECHARGE_LAYER") : run.skip_ix();
  ssm.ET_LAYER = et ? run.reserve_ix(g2, "ET_LAYER") : run.skip_ix();
  ssm.RECHARGE_FLUX = recharge ? run.reserve_x(g2, "RECHARGE_FLUX") : run.skip_x();
  // One flux per column of cells but one concentration per component: 10 columns, 20 rows and 3
  // components take 200 and 600 elements.
  ssm.RECHARGE_CONC = recharge ? run.reserve_x(g2 * nc, "RECHARGE_CONC") : run.skip_x();
  ssm.ET_FLUX = et ? run.reserve_x(g2, "ET_FLUX") : run.skip_x();
  ssm.ET_CONC = et ? run.reserve_x(g2 * nc, "ET_CONC") : run.skip_x();
  // With MXSS = 50 and 2 components the three point arrays take 350, 100 and 250 elements.
  ssm.SINK_SOURCE_TABLE =
      run.reserve_x(kFields * static_cast<std::int64_t>(mxss), "SINK_SOURCE_TABLE");
  ssm.SINK_SOURCE_CONC = run.reserve_x(nc * mxss, "SINK_SOURCE_CONC");
  ssm.LINKED_GROUP_TABLE = run.reserve_x(5 * static_cast<std::int64_t>(mxss), "LINKED_GROUP_TABLE");
  // Starting from zero means that a first period asking for reuse has no points instead of an
  // undefined count.
  ssm.INPUT_POINT_COUNT = 0;
  ssm.POINT_COUNT = 0;

  run.listing(fmt_i(run.work.NEXT_X - first_x, 10) +
              " ELEMENTS OF THE  X ARRAY USED BY THE SSM PACKAGE");
  run.listing(fmt_i(run.work.NEXT_IX - first_ix, 10) +
              " ELEMENTS OF THE IX ARRAY BY THE SSM PACKAGE");
  run.listing("");
}

// Takes the period's records in file order: recharge, evapotranspiration, the number of points,
// then the points. The areal records are read only when the flow model has that stress, so an
// input that does not match its flags is read out of step. Point entries go into the 7-field table
// and their component values into SINK_SOURCE_CONC.
void SSM5_READ_STRESS_PERIOD(TransportRun& run) {
  const int in_unit = run.PACKAGE_UNITS[kSlotSSM];
  korva::Unit& in = run.units.get(in_unit);
  SinkSourceSettings& ssm = run.ssm;
  const LinkHeader& link = run.link;
  const Dimensions& d = run.dims;
  const int period = run.state.PERIOD;
  const auto ncomp = static_cast<std::size_t>(d.N_COMPONENTS);

  if (link.flag(kFlowRecharge)) {
    const auto conc = run.x(ssm.RECHARGE_CONC);
    read_areal_conc(run, in, 3, "RECHARGE", "RECH. CONC. COMP. NO.   ", conc);
    check_recharge_sources(run, conc);
  }
  if (et_present(link)) {
    const auto conc = run.x(ssm.ET_CONC);
    // A concentration never given counts as negative: the water leaves at the cell's.
    if (period == 1) std::fill(conc.begin(), conc.end(), -1e-30);
    // A negative flag in the first period reads nothing, so the small negative fill above stays in
    // force.
    read_areal_conc(run, in, 5, "E. T.", "E. T. CONC. COMP. NO.   ", conc);
  }

  // The sign chooses the case: negative keeps the previous list, zero empties it, positive gives
  // the number of entries that follow.
  const std::int32_t n = read_flag(in, 7);
  const auto table = run.x(ssm.SINK_SOURCE_TABLE);
  const auto entry_conc = run.x(ssm.SINK_SOURCE_CONC);
  auto field = [&](std::int64_t l, int f) -> double& {
    // Entry and field both count from 1: field 4 of entry 3 is element 2 * 7 + 3 = 17.
    return table[static_cast<std::size_t>((l - 1) * kFields + (f - 1))];
  };
  // The loop below overwrites only the first n entries. Going from 5 points to 2 would otherwise
  // leave old concentrations in entries 3 to 5.
  if (period > 1 && n >= 0 && ssm.INPUT_POINT_COUNT > 0) {
    for (std::int64_t l = 1; l <= ssm.INPUT_POINT_COUNT; ++l) {
      field(l, 4) = 0.0;
      for (std::size_t c = 0; c < ncomp; ++c)
        entry_conc[static_cast<std::size_t>(l - 1) * ncomp + c] = 0.0;
    }
  }
  // Tested before any entry is stored, since the table has room for MXSS entries and no more.
  if (n > ssm.MXSS) {
    stop_with(run, "ERROR: MAXIMUM NUMBER OF POINT SINKS/SOURCES EXCEEDED",
              "INCREASE [MXSS] IN SSM INPUT FILE");
  }
  // Count, table and concentrations all stay as they are, and the rematch at the end is passed
  // over because the list has not changed.
  if (n < 0) {
    run.listing("");
    run.listing(" POINT SINKS/SOURCES OF SPECIFIED CONCENTRATION REUSED FROM LAST STRESS PERIOD");
    return;
  }
  if (n == 0) {
    run.listing("");
    run.listing(" NO. OF POINT SINKS/SOURCES OF SPECIFIED CONCONCENTRATIONS =" + fmt_i(0, 5) +
                " IN STRESS PERIOD" + fmt_i(period, 3));
    // An empty list does not return early: the flows may still have to be matched anew at the end.
    ssm.INPUT_POINT_COUNT = 0;
  } else {
    ssm.INPUT_POINT_COUNT = n;
    run.listing("");
    run.listing(
        "       NO    LAYER   ROW   COLUMN   CONCENTRATION       TYPE            COMPONENT");
    const auto conc = run.x(run.btn.CONC);
    const auto boundary = run.ix(run.btn.CELL_BOUNDARY);
    const auto nodes = static_cast<std::size_t>(d.NODES);
    for (std::int64_t l = 1; l <= n; ++l) {
      // A view into the stored array, so reading the record also stores the entry's component
      // values.
      const std::span<double> given =
          entry_conc.subspan(static_cast<std::size_t>(l - 1) * ncomp, ncomp);
      const PointRecord p = read_point_record(in, given);
      // Must come before the cell index is formed, as that index is used on the concentration and
      // boundary arrays unchecked.
      if (p.k < 1 || p.k > d.N_LAYERS || p.i < 1 || p.i > d.N_ROWS || p.j < 1 ||
          p.j > d.N_COLUMNS) {
        stop_with(run, "ERROR: CELL OF POINT SINK/SOURCE NO." + fmt_i(l, 6) + " OUTSIDE THE GRID",
                  "LAYER =" + fmt_i(p.k, 6) + ", ROW =" + fmt_i(p.i, 6) +
                      ", COLUMN =" + fmt_i(p.j, 6) + " IN THE SSM INPUT FILE");
      }
      // Columns run fastest, then rows, then layers. With 10 rows and 20 columns, layer 2, row 3,
      // column 4 is (1 * 10 + 2) * 20 + 3 = 243, counted from zero.
      const std::size_t cell =
          (static_cast<std::size_t>(p.k - 1) * static_cast<std::size_t>(d.N_ROWS) +
           static_cast<std::size_t>(p.i - 1)) *
              static_cast<std::size_t>(d.N_COLUMNS) +
          static_cast<std::size_t>(p.j - 1);
      if (p.type == -1) {
        for (std::size_t c = 0; c < ncomp; ++c) {
          // A negative value leaves this component as it was, so a cell can be fixed for some
          // components and free for others.
          if (given[c] < 0.0) continue;
          conc[c * nodes + cell] = given[c];
          std::int32_t& b = boundary[c * nodes + cell];
          // The absolute value keeps a cell negative when it is listed again; a plain change of
          // sign would set it free. A zero code stays zero.
          b = -std::abs(b);
        }
      }
      // Field 5 is the flow, which this record does not supply; clearing it keeps a flow left in
      // this slot by an earlier entry out of a mass loading.
      if (p.type == 15) field(l, 5) = 0.0;
      if (p.type == 2) {
        // With several components each negative value names its own source cell.
        for (std::size_t c = 0; c < ncomp; ++c) {
          const double v = ncomp == 1 ? p.conc : given[c];
          if (v >= 0.0) continue;
          // The whole part names the source cell: -250.0 means cell 250, while -0.4 gives 0 and
          // stops the run.
          const double source = -std::trunc(v);
          if (source < 1.0 || source > static_cast<double>(d.NODES)) {
            stop_with(run, "ERROR: INVALID CELL LOCATION FOR RECIRCULATION",
                      "      WELL CONCENTRATION IN THE SSM INPUT FILE");
          }
        }
      }
      // Accepts -1 and 1 to 100. Codes in that range without a name pass and are listed with
      // blanks.
      if (p.type != -1 && (p.type < 1 || p.type > 100)) {
        stop_with(run, "ERROR: INVALID CODE FOR POINT SINK/SOURCE TYPE",
                  "      IN THE SSM INPUT FILE");
      }
      // Fields 5 and 7, flow and link code, are not set from the record. Field 4 keeps the value
      // of the fixed column, while the values per component stand in SINK_SOURCE_CONC.
      field(l, 1) = p.k;
      field(l, 2) = p.i;
      field(l, 3) = p.j;
      field(l, 4) = p.conc;
      field(l, 6) = p.type;
      for (std::size_t c = 0; c < ncomp; ++c) {
        const double v = given[c];
        // Zero concentrations are left out of the listing unless the cell is fixed for that
        // component, where zero is a condition of its own.
        if (v == 0.0 && boundary[c * nodes + cell] >= 0) continue;
        // A negative value leaves that component free: listing it would read as fixed.
        if (p.type == -1 && v < 0.0) continue;
        run.listing("   " + fmt_i(l, 5) + "   " + fmt_i(p.k, 5) + "   " + fmt_i(p.i, 5) + "   " +
                    fmt_i(p.j, 5) + "   " + " " + fmt_g(v, 15, 7) + "     " +
                    std::string(sink_source_type_name(p.type)) +
                    fmt_i(static_cast<long long>(c + 1), 6));
        // The source cell was checked above for this type, so the number printed lies within the
        // grid.
        if (v < 0.0 && p.type == 2) {
          run.listing(std::string(8, ' ') +
                      ">>RECIRCULATION WELL; INPUT CONCENTRATION FROM NODE #" +
                      fmt_i(static_cast<long long>(-std::trunc(v)), 10, 8));
        }
      }
    }
  }

  // Steady flow of one flow period keeps the first flow step's link-file terms: the new
  // list must get its flows from them here, as no later read will.
  if (period > 1 && link.STEADY_FLOW_FLAG != 0 && link.FLOW_PERIOD_COUNT == 1) {
    // Comes after the whole list is stored, because the entries' cells and types must be in place
    // to be matched.
    FMI5_REMATCH_SINK_SOURCE_TERMS(run);
  }
}

}  // namespace quorax
