// Average concentrations of the linked groups (multi-node wells) after a transport step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/ssm5/ssm5.h"

namespace quorax {

// Walks the point table and writes a line for each linked group it meets first, with the average
// from the group table. It uses up that table: SSM5_GROUP_AVERAGE has to rebuild it before the
// next call, or the marked groups are left out. A unit of its own gets records at each call, the
// listing only at output times.
void SSM5_WRITE_GROUP_CONC(TransportRun& run) {
  using korva::fmt_g;
  using korva::fmt_i;
  const SinkSourceSettings& ssm = run.ssm;
  const DriverState& st = run.state;
  const bool own_unit = ssm.GROUP_OUTPUT_UNIT > 0;
  if (!own_unit && st.OUTPUT_TIME_FLAG == kFalse) return;
  korva::Unit& out = run.units.get(own_unit ? ssm.GROUP_OUTPUT_UNIT : run.LISTING_UNIT);

  const std::span<const double> table = run.x(ssm.SINK_SOURCE_TABLE);
  const std::span<double> groups = run.x(ssm.LINKED_GROUP_TABLE);
  const std::int32_t mxss = std::max(ssm.MXSS, 0);
  const std::int32_t count = std::clamp(ssm.POINT_COUNT, 0, mxss);
  // Checked for the full MXSS, since both the entry and the group pointers below are taken without
  // further tests.
  if (table.size() < 7 * static_cast<std::size_t>(mxss) ||
      groups.size() < 5 * static_cast<std::size_t>(mxss)) {
    throw std::logic_error("linked-group output asked for before the arrays were reserved");
  }

  const std::string dots = " " + std::string(80, '.');
  auto heading = [&]() {
    out.write_record(" Stress  Time  Transport     Total         MNW   Layer  Row Column  Average");
    out.write_record(
        " Period  Step    Step     Elapsed Time    Group   [K]   [I]  [J]     Conc.     ");
  };
  if (own_unit) {
    // The product of the three counters is 1 only at the very first step, so a separate unit gets
    // its heading once.
    if (static_cast<std::int64_t>(st.PERIOD) * st.FLOW_STEP * st.TRANSPORT_STEP == 1) heading();
  } else {
    out.write_record("");
    out.write_record(dots);
    heading();
  }

  // Each group once, at its first node in table order; the mark lasts until the next
  // average rebuilds the table.
  for (std::size_t l = 1; l <= static_cast<std::size_t>(count); ++l) {
    const double* e = &table[(l - 1) * 7];
    if (static_cast<int>(e[5]) != 27) continue;
    const double g = std::trunc(e[6]);
    // Written as a negation so that a NaN code is passed over too; a number above MXSS would point
    // past the group table.
    if (!(g >= 1.0 && g <= static_cast<double>(mxss))) continue;
    // Five fields per group: group 3 starts at element 10.
    double* group = &groups[(static_cast<std::size_t>(g) - 1) * 5];
    if (static_cast<std::int64_t>(group[0]) == -999) continue;
    group[0] = -999.0;
    out.write_record(" " + fmt_i(st.PERIOD, 4) + "  " + fmt_i(st.FLOW_STEP, 5) + "   " +
                     fmt_i(st.TRANSPORT_STEP, 5) + "   " + fmt_g(st.TRANSPORT_TIME, 15, 7) + "  " +
                     fmt_i(static_cast<long long>(g), 6) + fmt_i(static_cast<long long>(e[0]), 6) +
                     fmt_i(static_cast<long long>(e[1]), 6) +
                     fmt_i(static_cast<long long>(e[2]), 6) + " " + fmt_g(group[3], 15, 7));
  }
  if (!own_unit) {
    out.write_record(dots);
    out.write_record("");
  }
}

}  // namespace quorax
