// Mass budget of one component: storage of the step, accumulation, totals, the two
// discrepancies, the mass held in the aquifer, and the cumulative printout.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/fortran_format.h"
#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"

namespace quorax {

namespace {

// Entry of the in (out) mass of term t in a component's 244 budget entries.
constexpr std::size_t in_entry(int term) {
  // Terms are numbered from 1, entries from 0: term 119 has its in mass at entry 118 and its out
  // mass kBudgetTerms entries further on.
  return static_cast<std::size_t>(term - 1);
}
constexpr std::size_t out_entry(int term) {
  return static_cast<std::size_t>(kBudgetTerms + term - 1);
}
// MASS_TOTALS holds 4 rows x 3 columns column by column.
constexpr std::size_t totals_entry(int row, int column) {
  // Row 1, column 2 is entry 4 and row 4, column 3 is entry 11. Rows are dissolved, sorbed,
  // immobile and immobile sorbed mass; BTN5_BUDGET reads column 1 as the starting stock, writes
  // the present stock to column 2 and reads column 3 as changes to be deducted.
  return static_cast<std::size_t>((column - 1) * 4 + (row - 1));
}

// Checks the length once so that the cell loop can index the array without tests. A short slice
// means the sorption type was set without its arrays being reserved, which is an error of the
// program and not of the input.
std::span<const double> needed(TransportRun& run, XSlice s, std::string_view name) {
  const auto v = run.x(s);
  if (v.size() < static_cast<std::size_t>(run.dims.NODES)) {
    throw std::logic_error("BTN5_BUDGET: the sorption type needs " + std::string(name) +
                           ", which is not reserved");
  }
  return v;
}

std::string g15(double v) {
  return korva::fmt_g(v, 15, 7);
}

}  // namespace

// Works on component ICOMP and must run once per step, after the other packages have booked their
// terms: it adds the step entries to the cumulative ones, so a second call would count the step
// twice. In masses are positive and out masses negative throughout, which is why net amounts are
// formed by adding the two. BTN5_PRINT_BUDGET later prints what is stored here.
void BTN5_BUDGET(TransportRun& run) {
  const Dimensions& d = run.dims;
  const BtnArrays& a = run.btn;
  const int c = run.state.ICOMP;
  const int nc = d.N_COLUMNS, nr = d.N_ROWS, nl = d.N_LAYERS;
  const int stype = run.rct.SORPTION_TYPE;

  const auto boundary = run.ix_component(a.CELL_BOUNDARY, c);
  const auto delr = run.x(a.DELR);
  const auto delc = run.x(a.DELC);
  const auto thickness = run.x(a.SAT_THICKNESS);
  const auto porosity = run.x(a.POROSITY);
  const auto retardation = run.x_component(a.RETARDATION, c);
  const auto conc = run.x_component(a.CONC, c);
  const auto conc_old = run.x_component(a.CONC_OLD, c);
  const auto sorbed = run.x_component(a.SORBED_CONC, c);
  const auto step = run.budget_step(c);
  const auto total = run.budget_total(c);
  const auto totals = run.mass_totals(c);
  if (step.empty() || total.empty() || totals.empty()) {
    throw std::logic_error("BTN5_BUDGET: the budget arrays do not hold component " +
                           std::to_string(c));
  }

  // 1. Storage of the step: a rise of the dissolved concentration is mass leaving into
  // storage (out), a fall is mass released from it (in). The sorbed part of a nonlinear
  // isotherm is not (R - 1) times the dissolved change: the reaction package books it.
  // 4. Mass now held in the aquifer. Both are sums over the cells in order, taken in one
  // pass; 2. and 3. below use the first, not the second.
  std::span<const double> rhob, immobile_porosity, immobile_retardation;
  if (stype >= 2 && stype <= 4) rhob = needed(run, run.rct.RHOB, "RHOB");
  if (stype == 5 || stype == 6) {
    immobile_porosity = needed(run, run.rct.IMMOBILE_POROSITY, "IMMOBILE_POROSITY");
    const auto all = run.x(run.rct.IMMOBILE_RETARDATION);
    const std::size_t nodes = static_cast<std::size_t>(d.NODES);
    // The components lie one after the other, so component c needs c times NODES values: with 1000
    // cells, component 2 starts at 1000 and the array must hold at least 2000.
    if (all.size() < static_cast<std::size_t>(c) * nodes) {
      throw std::logic_error("BTN5_BUDGET: IMMOBILE_RETARDATION is not reserved");
    }
    immobile_retardation = all.subspan(static_cast<std::size_t>(c - 1) * nodes, nodes);
  }
  // For types 2 and 3 the sorbed storage of the step stays as booked elsewhere; adding a
  // retardation share here would count it twice.
  const bool sorbed_by_retardation = stype != 2 && stype != 3;
  // Without a positive step length no storage is booked, but the mass held is still summed below.
  const bool storage = run.state.TRANSPORT_STEP_LENGTH > 0.0;
  // Other packages may have booked storage already: the sums go on from their entries.
  double in_solute = step[in_entry(119)], in_sorbed = step[in_entry(120)];
  double out_solute = step[out_entry(119)], out_sorbed = step[out_entry(120)];
  double dissolved = 0.0, sorbed_mass = 0.0, immobile = 0.0, immobile_sorbed = 0.0;
  {
    std::size_t n = 0;
    for (int k = 0; k < nl; ++k) {
      for (int i = 0; i < nr; ++i) {
        for (int j = 0; j < nc; ++j, ++n) {
          // Cells with a boundary code of zero or less count in neither sum. The jump still
          // advances n, because the increment stands in the loop header.
          if (boundary[n] <= 0) continue;
          if (storage) {
            // A rise of 2 in a cell of volume 100 with porosity 0.25 gives m = 50, and a
            // retardation of 1.5 adds 25 sorbed. The out entries then fall by 50 and 25, keeping
            // their negative sign; a fall in concentration raises the in entries instead.
            const double m =
                (conc[n] - conc_old[n]) * delr[j] * delc[i] * thickness[n] * porosity[n];
            const double sorbed_m = sorbed_by_retardation ? m * (retardation[n] - 1.0) : 0.0;
            if (m < 0.0) {
              in_solute -= m;
              in_sorbed -= sorbed_m;
            } else {
              out_solute -= m;
              out_sorbed -= sorbed_m;
            }
          }
          const double v = delr[j] * delc[i] * thickness[n];
          const double dm = v * porosity[n] * conc[n];
          dissolved += dm;
          // The sorbed stock follows the isotherm type: types 1, 5 and 6 derive it from the
          // dissolved mass and the retardation, types 2 to 4 from the sorbed concentration and
          // RHOB. Type 0 has none.
          if (stype == 1 || stype == 5 || stype == 6) {
            sorbed_mass += dm * (retardation[n] - 1.0);
          } else if (stype >= 2 && stype <= 4) {
            sorbed_mass += v * sorbed[n] * rhob[n];
          }
          if (stype == 5 || stype == 6) {
            // For types 5 and 6 the SORBED_CONC array is used as the concentration in the immobile
            // pore space, so it is multiplied by the immobile porosity and not by RHOB.
            const double u = v * immobile_porosity[n] * sorbed[n];
            immobile += u;
            immobile_sorbed += u * (immobile_retardation[n] - 1.0);
          }
        }
      }
    }
  }
  step[in_entry(119)] = in_solute;
  step[in_entry(120)] = in_sorbed;
  step[out_entry(119)] = out_solute;
  step[out_entry(120)] = out_sorbed;

  // 2. and 3. Accumulation and totals.
  double mass_in = 0.0, mass_out = 0.0;
  // The step's storage entries had to be written back before this loop, which carries them into
  // the cumulative budget. The sums are taken from the updated totals, so they cover the run so
  // far and not just this step.
  for (int t = 1; t <= kBudgetTerms; ++t) {
    total[in_entry(t)] += step[in_entry(t)];
    total[out_entry(t)] += step[out_entry(t)];
    mass_in += total[in_entry(t)];
    mass_out += total[out_entry(t)];
  }
  const double magnitude = std::abs(mass_in) + std::abs(mass_out);
  // The net mass is compared with the mean of in and out: 100 in and -98 out give 2 over 99, about
  // 2.02 percent. A budget with no mass at all reports 0 instead of dividing by zero.
  const double discrepancy =
      magnitude == 0.0 ? 0.0 : 100.0 * (mass_in + mass_out) / (magnitude * 0.5);

  totals[totals_entry(1, 2)] = dissolved;
  totals[totals_entry(2, 2)] = sorbed_mass;
  totals[totals_entry(3, 2)] = immobile;
  totals[totals_entry(4, 2)] = immobile_sorbed;

  // 5. The alternative discrepancy compares the stock with what came in and went out.
  double start = 0.0, now = 0.0, flow_changes = 0.0;
  for (int r = 1; r <= 4; ++r) {
    start += totals[totals_entry(r, 1)];
    now += totals[totals_entry(r, 2)];
    flow_changes += totals[totals_entry(r, 3)];
  }
  double point_in = 0.0, point_out = 0.0;
  // Storage terms from 119 on are left out, since the change of the stock already stands for them.
  // Term 118 is added below with its sign, not as an absolute value.
  for (int t = 1; t <= 117; ++t) {
    point_in += total[in_entry(t)];
    point_out += total[out_entry(t)];
  }
  // With a start of 1000, 50 in, -30 out, 1015 held now and no other changes, sources are 1050 and
  // sinks 1045, a discrepancy of about 0.48 percent.
  const double sources =
      start + std::abs(point_in) + (total[in_entry(118)] + total[out_entry(118)]) - flow_changes;
  const double sinks = now + std::abs(point_out);
  const double alternative =
      sources + sinks == 0.0 ? 0.0 : 100.0 * (sources - sinks) / ((sources + sinks) * 0.5);

  BudgetResults& b = run.budget;
  const auto need = static_cast<std::size_t>(d.N_COMPONENTS);
  // The result vectors grow on first use to hold every component; resizing keeps the values
  // already stored for others.
  if (b.TOTAL_MASS_IN.size() < need) {
    b.TOTAL_MASS_IN.resize(need, 0.0);
    b.TOTAL_MASS_OUT.resize(need, 0.0);
    b.DISCREPANCY.resize(need, 0.0);
    b.DISCREPANCY_ALT.resize(need, 0.0);
  }
  const auto ci = static_cast<std::size_t>(c - 1);
  b.TOTAL_MASS_IN[ci] = mass_in;
  b.TOTAL_MASS_OUT[ci] = mass_out;
  b.DISCREPANCY[ci] = discrepancy;
  b.DISCREPANCY_ALT[ci] = alternative;
}

// Only reads the budget, so it can be repeated without changing it. The totals and the discrepancy
// come from the last BTN5_BUDGET call for this component, and print as 0 if the result vectors do
// not reach it yet.
void BTN5_PRINT_BUDGET(TransportRun& run) {
  const DriverState& st = run.state;
  const int c = st.ICOMP;
  const auto total = run.budget_total(c);
  const auto ci = static_cast<std::size_t>(c - 1);
  const double mass_in = ci < run.budget.TOTAL_MASS_IN.size() ? run.budget.TOTAL_MASS_IN[ci] : 0.0;
  const double mass_out =
      ci < run.budget.TOTAL_MASS_OUT.size() ? run.budget.TOTAL_MASS_OUT[ci] : 0.0;
  const double discrepancy = ci < run.budget.DISCREPANCY.size() ? run.budget.DISCREPANCY[ci] : 0.0;
  const LinkHeader& link = run.link;
  const bool rct = run.active(kSlotRCT), krx = run.active(kSlotKRX);
  const int stype = run.rct.SORPTION_TYPE;

  auto L = [&run](const std::string& line) { run.listing(line); };
  // Labels are 25 characters long: with 30 blanks before and a 15-wide number after, the in value
  // ends at column 70, under the end of its heading rule. A new label must keep that length.
  auto term = [&](int t, std::string_view label) {
    L(std::string(30, ' ') + std::string(label) + g15(total[in_entry(t)]) + std::string(13, ' ') +
      g15(total[out_entry(t)]));
  };

  L("");
  L(std::string(21, ' ') + "CUMMULATIVE MASS BUDGETS AT END OF TRANSPORT STEP" +
    korva::fmt_i(st.TRANSPORT_STEP, 5) + ", TIME STEP" + korva::fmt_i(st.FLOW_STEP, 5) +
    ", STRESS PERIOD" + korva::fmt_i(st.PERIOD, 5));
  L(std::string(21, ' ') + std::string(90, '-'));
  L("");
  L(std::string(61, ' ') + "IN" + std::string(27, ' ') + "OUT");
  L(std::string(54, ' ') + std::string(16, '-') + std::string(13, ' ') + std::string(16, '-'));

  term(6, " CONSTANT CONCENTRATION: ");
  term(1, "          CONSTANT HEAD: ");
  if (link.flag(kFlowWells)) term(2, "                  WELLS: ");
  if (link.flag(kFlowDrains)) term(3, "                 DRAINS: ");
  if (link.flag(kFlowRivers)) term(4, "                 RIVERS: ");
  if (link.flag(kFlowGeneralHead)) term(5, "HEAD-DEPENDENT BOUNDARY: ");
  if (link.flag(kFlowRecharge)) term(7, "               RECHARGE: ");
  if (link.flag(kFlowEvapotranspiration)) term(8, "     EVAPOTRANSPIRATION: ");
  // Mass loading has no flag in the link header, so its amounts decide. As out is negative, the
  // difference adds both sizes: 5 in and -5 out do not cancel, and the line is printed.
  if (total[in_entry(15)] - total[out_entry(15)] != 0.0) term(15, "           MASS LOADING: ");
  if (link.flag(kFlowStreams)) term(21, "     STREAMFLOW ROUTING: ");
  if (link.flag(kFlowReservoirs)) term(22, "              RESERVOIR: ");
  if (link.flag(kFlowSpecifiedHeadFlow)) term(23, " FLOW AND HEAD BOUNDARY: ");
  if (link.flag(kFlowInterbedStorage)) term(24, "  INTERBED STORAGE FLOW: ");
  if (link.flag(kFlowTransientLeakage)) term(25, "     TRANSIENT LEACKAGE: ");
  if (link.flag(kFlowLakes)) term(26, "                   LAKE: ");
  if (link.flag(kFlowMultiNodeWells)) term(27, "        MULTI-NODE WELL: ");
  if (link.flag(kFlowDrainsReturn)) term(28, " DRAIN WITH RETURN FLOW: ");
  // Segmented evapotranspiration is booked under the same term 8 as the plain kind; only the label
  // differs.
  if (link.flag(kFlowSegmentedEt)) term(8, "           SEGMENTED ET: ");
  if (link.flag(kFlowUser1)) term(51, "      USER-DEFINED NO.1: ");
  if (link.flag(kFlowUser2)) term(52, "      USER-DEFINED NO.2: ");
  if (link.flag(kFlowUser3)) term(53, "      USER-DEFINED NO.3: ");
  if (rct) term(9, " 1ST/0TH ORDER REACTION: ");
  if (krx) term(61, "     REACTION (KALDERA): ");
  term(119, "  MASS STORAGE (SOLUTE): ");
  if (rct && stype > 0) term(120, "  MASS STORAGE (SORBED): ");
  // Sorption types above 4 have a second, immobile domain with its own reaction and storage terms.
  // BTN5_BUDGET accumulates terms 121 and 122 but does not compute them.
  if (rct && stype > 4) {
    L(std::string(30, ' ') + "....immobile domain....");
    term(10, " 1ST/0TH ORDER REACTION: ");
    if (krx) term(62, "     REACTION (KALDERA): ");
    term(121, "  MASS STORAGE (SOLUTE): ");
    term(122, "  MASS STORAGE (SORBED): ");
  }

  L(std::string(28, ' ') + std::string(75, '-'));
  L(std::string(30, ' ') + "                [TOTAL]: " + g15(mass_in) + " " + run.dims.MASS_UNIT +
    std::string(8, ' ') + g15(mass_out) + " " + run.dims.MASS_UNIT);
  L("");
  L(std::string(40, ' ') + "                  NET (IN - OUT): " + g15(mass_in + mass_out));
  L(std::string(40, ' ') + "           DISCREPANCY (PERCENT): " + g15(discrepancy));
}

}  // namespace quorax
