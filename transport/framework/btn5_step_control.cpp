// Stress-period timing and the transport step control: the lengths of the flow time
// steps of a period, and the length and end of every transport step within them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/framework/btn5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

// Titles for the three kinds of record, handed to the read and error helpers together with the
// unit. They must stay in step with the formats parsed below them.
constexpr std::string_view kPeriodRecord = "record: PERLEN NSTP TSMULT, fixed 10-column fields";
constexpr std::string_view kLengthsRecord = "record: TSLNGH, 8 fields of 10 columns a line";
constexpr std::string_view kStepRecord =
    "record: DT0 MXSTRN TTSMULT TTSMAX, fixed 10-column fields";

// The format is parsed once, on the first call, because the local static is initialised a single
// time; later calls return the same object.
const korva::Format& period_record() {
  static const korva::Format f = *korva::Format::parse("(F10.0,I10,F10.0)");
  return f;
}
// Eight fields make one line and the format starts again for longer lists, so 20 lengths take
// three lines holding 8, 8 and 4 values.
const korva::Format& step_lengths() {
  static const korva::Format f = *korva::Format::parse("(8F10.0)");
  return f;
}
// DT0 is a real, MXSTRN an integer, and TTSMULT and TTSMAX are the two reals that the brief form
// of this record leaves out.
const korva::Format& step_record() {
  static const korva::Format f = *korva::Format::parse("(F10.0,I10,2F10.0)");
  return f;
}

// a equals b within a relative 5e-7.
bool nearly_equal(double a, double b) {
  // The tolerance scales with the sum, so near 1000 it is 5e-7 * 2000 = 0.001. The comparison is
  // strict: two zeros do not count as equal, and neither do values of opposite sign.
  return 5e-7 * std::fabs(a + b) > std::fabs(a - b);
}

}  // namespace

// Reads the records in file order: the period record, the step lengths if the multiplier calls for
// them, then the transport step control. An added or dropped read would shift all that follow. The
// results stay in run.state, where the flow-step loop takes the lengths and BTN5_ADVANCE_STEP
// takes the step controls.
void BTN5_READ_STRESS_PERIOD(TransportRun& run) {
  DriverState& st = run.state;
  korva::Unit& in = run.units.get(run.BTN_UNIT);
  using korva::fmt_f;
  using korva::fmt_g;
  using korva::fmt_i;

  double period_length = 0.0, multiplier = 0.0;
  std::int32_t n_steps = 0;
  {
    const korva::ReadTarget list[] = {&period_length, &n_steps, &multiplier};
    expect_read(in, korva::read_formatted(in, period_record(), list), kPeriodRecord, "numbers");
    // Both reals feed the length formula below, where an infinity or NaN would spread into every
    // flow step.
    require_finite(in, kPeriodRecord, "PERLEN", period_length);
    require_finite(in, kPeriodRecord, "TSMULT", multiplier);
    // A period without flow steps has nothing to simulate.
    if (n_steps < 1) {
      input_error(in, kPeriodRecord,
                  "NSTP is " + std::to_string(n_steps) +
                      "; a stress period needs at least one "
                      "flow time step");
    }
  }
  run.listing("");
  run.listing(" LENGTH OF CURRENT STRESS PERIOD =" + fmt_g(period_length, 15, 7));
  run.listing(" NUMBER OF TIME STEPS FOR CURRENT STRESS PERIOD =" + fmt_i(n_steps, 5));
  run.listing(" TIME STEP MULTIPLIER USED IN FLOW SOLUTION =" + fmt_g(multiplier, 15, 7));

  // The limit is tested before the vector is sized from the count that was read.
  if (n_steps > MXSTP) {
    run.screen << "\n ERROR: MAXIMUM NUMBER OF TIME STEPS EXCEEDED!\n"
               << " INCREASE DIMENSION OF [MXSTP] IN THE MAIN PROGRAM.\n";
    UTL_STOP(run.screen, "");
  }
  st.N_FLOW_STEPS = n_steps;
  // The clamp keeps a negative count from turning into a huge unsigned size.
  const auto count = static_cast<std::size_t>(std::max(n_steps, 0));
  st.FLOW_STEP_LENGTHS.assign(count, 0.0);

  // A multiplier of zero or less means the lengths are listed in the input; a positive one means
  // they are computed from the period length.
  if (multiplier <= 0.0) {
    if (count > 0) {
      const korva::ReadTarget list[] = {std::span<double>(st.FLOW_STEP_LENGTHS)};
      expect_read(in, korva::read_formatted(in, step_lengths(), list), kLengthsRecord, "numbers");
      for (std::size_t k = 0; k < count; ++k) {
        // The negated comparison also catches NaN, which a plain "less than zero" test would let
        // through. A length of exactly zero is accepted.
        if (!(st.FLOW_STEP_LENGTHS[k] >= 0.0) || !std::isfinite(st.FLOW_STEP_LENGTHS[k])) {
          input_error(in, kLengthsRecord,
                      "TSLNGH(" + std::to_string(k + 1) + ") is " +
                          real_text(st.FLOW_STEP_LENGTHS[k]) +
                          "; flow time steps must be finite and not negative");
        }
      }
    }
    run.listing(" SPECIFIED LENGTH OF EACH TIME STEP:");
    std::string line;
    for (std::size_t k = 0; k < count; ++k) {
      line += fmt_g(st.FLOW_STEP_LENGTHS[k], 15, 7);
      // A line is written after every eighth value and after the last one, so ten steps give one
      // line of 8 and one of 2.
      if (k % 8 == 7 || k + 1 == count) {
        run.listing(" " + line);
        line.clear();
      }
    }
  } else if (count > 0) {
    const double m = multiplier;
    // First term of a geometric series whose sum is the period length. With a length of 70, 3
    // steps and a multiplier of 2 it is 70 * (1 - 2) / (1 - 8) = 10, and the loop stores 10, 20
    // and 40. Near a multiplier of 1 the quotient tends to 0 / 0, so equal lengths are used
    // instead.
    double length =
        5e-7 * std::fabs(m + 1.0) > std::fabs(m - 1.0)
            ? period_length / static_cast<double>(count)
            : period_length * (1.0 - m) / (1.0 - std::pow(m, static_cast<double>(count)));
    for (std::size_t k = 0; k < count; ++k) {
      st.FLOW_STEP_LENGTHS[k] = length;
      length *= m;
    }
  }

  // These presets mean no growth of the step and no upper limit on it.
  double dt0 = 0.0, step_multiplier = 1.0, max_step = 0.0;
  std::int32_t mxstrn = 0;
  {
    const korva::ReadTarget list[] = {&dt0, &mxstrn, &step_multiplier, &max_step};
    // The older form of DT0 and MXSTRN alone with a remark after it: the presets stand.
    static const korva::Format two = *korva::Format::parse("(F10.0,I10)");
    // The brief form fills only the first two targets. On a true result the other two are put back
    // to their presets, so nothing left in them by the read can count.
    if (read_full_or_brief(in, step_record(), list, two, std::span(list, 2), 2, 4, kStepRecord,
                           "numbers")) {
      step_multiplier = 1.0;
      max_step = 0.0;
    }
    require_finite(in, kStepRecord, "DT0", dt0);
    require_finite(in, kStepRecord, "TTSMULT", step_multiplier);
    require_finite(in, kStepRecord, "TTSMAX", max_step);
  }
  // Values below 1, zero included, become 1, so the multiplier can never shrink steps;
  // BTN5_ADVANCE_STEP applies it only above 1.
  if (step_multiplier < 1.0) step_multiplier = 1.0;
  // The sign is stored unchanged because BTN5_ADVANCE_STEP acts on it: positive is a chosen step
  // or an upper bound, zero leaves the calculated step, and negative forces the magnitude.
  st.DT0 = dt0;
  st.MXSTRN = mxstrn;
  st.STEP_MULTIPLIER = step_multiplier;
  st.MAX_STEP_SIZE = max_step;

  const std::string& time_unit = run.dims.TIME_UNIT;
  run.listing(" USER-SPECIFIED TRANSPORT STEPSIZE =" + fmt_g(dt0, 15, 7) + time_unit);
  run.listing(" MAXIMUM NUMBER OF TRANSPORT STEPS ALLOWED  IN ONE FLOW TIME STEP =" +
              fmt_i(mxstrn, 10));
  run.listing(" MULTIPLIER FOR SUCCESSIVE TRANSPORT STEPS  [USED IN IMPLICIT SCHEMES] =" +
              fmt_f(step_multiplier, 10, 3));
  run.listing(" MAXIMUM TRANSPORT STEP SIZE  [USED IN IMPLICIT SCHEMES] =" +
              fmt_g(max_step, 15, 7) + time_unit);

  // Only a notice on the screen; the replacement itself happens in BTN5_ADVANCE_STEP.
  if (dt0 < 0.0) {
    run.screen << "\n NEGATIVE VALUE FOR INPUT VARIABLE [DT0] DETECTED; \n"
               << " MODEL-CALCULATED TRANSPORT STEPSIZE REPLACED WITH [-DT0]\n"
               << " REGARDLESS OF STABILITY CONSTRAINTS FOR EXPLICIT SCHEMES\n"
               << " OR TRANSPORT STEP MULTIPLIER FOR IMPLICIT SCHEMES.\n";
  }
}

// Picks a step length from the limits, cuts it at the end of the flow step and at the next output
// time, then stores time, length and flags for the stages that follow. It also saves the starting
// concentrations, empties the step budget and, on the first transport step of a flow step, takes
// stock of the mass. It must run before the components are solved.
void BTN5_ADVANCE_STEP(TransportRun& run) {
  DriverState& st = run.state;
  const Dimensions& d = run.dims;
  const int n = st.TRANSPORT_STEP;
  const double t = st.TRANSPORT_TIME;
  // Taken before the field is overwritten below; the comparison with the new length decides
  // whether the matrix can be kept.
  const double previous_length = st.TRANSPORT_STEP_LENGTH;
  const bool adv = run.active(kSlotADV);
  const int mixelm = run.adv.MIXELM;
  const double percel = run.adv.PERCEL();

  // 1. Step length.
  double L = st.FLOW_STEP_LENGTH;
  // With MIXELM zero, advection is part of the matrix. A positive DT0 then replaces the calculated
  // step outright, even a shorter one, and growth and the upper limit are applied after it.
  if (mixelm == 0) {
    if (adv) L = std::min(L, st.PARTICLE_STEP_LIMIT * percel * st.MIN_RETARDATION);
    if (st.DT0 > 0.0) L = st.DT0;
    if (st.STEP_MULTIPLIER > 1.0) {
      // The first step has no growth, as n - 1 is 0. With DT0 = 2 and a multiplier of 1.5 the
      // third step is 2 * 1.5^2 = 4.5. The count n restarts at 1 in each flow step, and so does
      // the growth.
      const double growth = static_cast<double>(n - 1) * std::log10(st.STEP_MULTIPLIER);
      const double exponent = std::log10(L) + growth;
      // Both forms give the same length apart from rounding. From 1e10 upwards it is raised from
      // the summed exponent instead of multiplied out; the limits below still cut so large a
      // value.
      L = exponent >= 10.0 ? std::pow(10.0, exponent)
                           : L * std::pow(st.STEP_MULTIPLIER, static_cast<double>(n - 1));
    }
    if (st.MAX_STEP_SIZE > 0.0 && L > st.MAX_STEP_SIZE) L = st.MAX_STEP_SIZE;
  } else {
    if (adv) {
      // The sign of MIXELM selects which advection limit applies; both are scaled by PERCEL and
      // the smallest retardation.
      const double limit = mixelm > 0 ? st.PARTICLE_STEP_LIMIT : st.FD_ADVECTION_STEP_LIMIT;
      L = std::min(L, percel * st.MIN_RETARDATION * limit);
    }
    // Here a positive DT0 can only shorten the step, since the advection limit still has to hold.
    if (st.DT0 > 0.0 && st.DT0 < L) L = st.DT0;
    if (st.MAX_STEP_SIZE > 0.0 && L > st.MAX_STEP_SIZE) L = st.MAX_STEP_SIZE;
  }
  // Placed last so that it overrides the advection limit, the multiplier and the maximum size: DT0
  // = -5 gives 5. The cuts at the flow-step end and the output time still follow.
  if (st.DT0 < 0.0) L = std::fabs(st.DT0);
  // A step that cannot move time on would repeat until MXSTRN, writing output each time.
  if (!(L > 0.0) && t < st.FLOW_STEP_END) {
    // The negated test brings a NaN length here too. A flow step of zero length does not get here,
    // because its start already equals its end.
    run.screen << "\n ERROR: TRANSPORT STEP OF LENGTH " << real_text(L) << " AT TIME "
               << real_text(t) << " (FLOW TIME STEP" << korva::fmt_i(st.FLOW_STEP, 5)
               << ", STRESS PERIOD" << korva::fmt_i(st.PERIOD, 5) << ")\n"
               << " THE STEP-SIZE LIMITS ALLOW NO PROGRESS: CHECK DELR, DELC, THE FLOWS, PERCEL"
               << " AND DT0\n";
    UTL_STOP(run.screen, "");
  }

  // 2.-5. End of the step: the flow-step end and the next output time clip it.
  st.TRANSPORT_STEP_START = t;
  double T = t + L;
  // The last step allowed by MXSTRN gives output even when it does not reach the end of the flow
  // step.
  bool print = n == st.MXSTRN;
  if (!print && st.N_OUTPUT_TIMES < 0) {
    // A negative count asks for output at every so many steps: -5 prints at steps 5, 10, 15.
    // Widening before the negation keeps the lowest 32-bit value from overflowing.
    const std::int64_t every = -static_cast<std::int64_t>(st.N_OUTPUT_TIMES);
    print = n % every == 0;
  }
  // Ending within 1e-12 of the flow step counts as reaching it, so no sliver of a step remains.
  // The end is assigned exactly because reaction_step compares the two times with ==. From t = 9
  // with L = 3 and an end at 10, T becomes 10 and L becomes 1.
  if (T > st.FLOW_STEP_END || std::fabs(T - st.FLOW_STEP_END) < 1e-12) {
    T = st.FLOW_STEP_END;
    L = T - t;
    if (st.FLOW_STEP == st.N_FLOW_STEPS) print = true;
  }
  bool output_time = false;
  // NEXT_OUTPUT_TIME counts from 1 and has to lie within both the declared count and the stored
  // list.
  if (st.N_OUTPUT_TIMES > 0 && st.NEXT_OUTPUT_TIME <= st.N_OUTPUT_TIMES &&
      st.NEXT_OUTPUT_TIME >= 1 &&
      static_cast<std::size_t>(st.NEXT_OUTPUT_TIME) <= st.OUTPUT_TIMES.size()) {
    const double O = st.OUTPUT_TIMES[static_cast<std::size_t>(st.NEXT_OUTPUT_TIME - 1)];
    // Works on the time already cut at the flow-step end. From t = 4 with T = 10 and an output
    // time of 7, the step ends at 7 with length 3. At most one listed time is used up per
    // transport step.
    if (O <= T || std::fabs(T - O) < 1e-12) {
      if (T > O) {
        T = O;
        L = O - t;
      }
      st.NEXT_OUTPUT_TIME += 1;
      output_time = true;
    }
  }
  st.OUTPUT_TIME_FLAG = (output_time || print) ? kTrue : kFalse;
  st.TRANSPORT_TIME = T;
  st.TRANSPORT_STEP_LENGTH = L;

  // 6. An unchanged step length keeps the matrix.
  st.REBUILD_MATRIX = (n > 1 && nearly_equal(L, previous_length)) ? kFalse : kTrue;

  // 7. Progress line.
  run.screen << " Transport Step:" << korva::fmt_i(n, 5)
             << "   Step Size:" << korva::fmt_g(L, 12, 4, 1)
             << " Total Elapsed Time:" << korva::fmt_g(T, 13, 5, 1) << '\n';

  // 8. Start-of-step concentrations; inactive cells hold the inactive value.
  const auto boundary = run.ix(run.btn.CELL_BOUNDARY);
  const auto conc = run.x(run.btn.CONC);
  const auto conc_old = run.x(run.btn.CONC_OLD);
  // The arrays hold one block of cells per component, so this loop covers all components; the
  // smallest size keeps each index in range.
  const std::size_t cells = std::min({boundary.size(), conc.size(), conc_old.size()});
  for (std::size_t c = 0; c < cells; ++c) {
    if (boundary[c] != 0)
      conc_old[c] = conc[c];
    else
      conc[c] = st.INACTIVE_CONC;
  }

  // 9. The step's budget starts empty.
  std::fill(run.MASS_BUDGET_STEP.begin(), run.MASS_BUDGET_STEP.end(), 0.0);

  // 10. Stock of mass at the first transport step of every flow time step.
  if (n != 1) return;
  const int nc = d.N_COLUMNS, nr = d.N_ROWS, nl = d.N_LAYERS;
  const auto nodes = static_cast<std::size_t>(d.NODES);
  const auto delr = run.x(run.btn.DELR);
  const auto delc = run.x(run.btn.DELC);
  const auto thickness = run.x(run.btn.SAT_THICKNESS);
  const auto porosity = run.x(run.btn.POROSITY);
  const auto retardation = run.x(run.btn.RETARDATION);
  const auto sorbed = run.x(run.btn.SORBED_CONC);
  const auto rhob = run.x(run.rct.RHOB);
  const auto immobile_porosity = run.x(run.rct.IMMOBILE_POROSITY);
  const auto immobile_retardation = run.x(run.rct.IMMOBILE_RETARDATION);
  const int stype = run.rct.SORPTION_TYPE;
  const bool dual = stype == 5 || stype == 6;
  // The product is 1 only in the first flow step of the first period, the moment at which the
  // initial stock is recorded.
  const bool first = static_cast<std::int64_t>(st.PERIOD) * st.FLOW_STEP == 1;
  if (delr.size() < static_cast<std::size_t>(nc) || delc.size() < static_cast<std::size_t>(nr) ||
      thickness.size() < nodes || porosity.size() < nodes)
    return;

  for (int icomp = 1; icomp <= d.N_COMPONENTS; ++icomp) {
    const std::size_t base = static_cast<std::size_t>(icomp - 1) * nodes;
    if (base + nodes > cells) break;
    double D = 0.0, S = 0.0, I = 0.0, J = 0.0;
    for (int k = 0; k < nl; ++k)
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nc; ++j) {
          // Columns run fastest, then rows, then layers. With 10 rows and 20 columns, k = 1, i =
          // 2, j = 3 gives (1 * 10 + 2) * 20 + 3 = 243.
          const std::size_t cell = (static_cast<std::size_t>(k) * nr + i) * nc + j;
          const std::size_t at = base + cell;
          // Negative boundary cells are left out of the stock, although their concentrations were
          // saved above like those of active cells.
          if (boundary[at] <= 0) continue;
          const double V = delr[j] * delc[i] * thickness[cell];
          const double dissolved = V * porosity[cell] * conc_old[at];
          D += dissolved;
          if (stype == 1 || dual) {
            // Retardation is total over dissolved mass, so the sorbed part is the excess over 1: a
            // dissolved mass of 8 with retardation 1.5 adds 4.
            if (at < retardation.size()) S += dissolved * (retardation[at] - 1.0);
          } else if (stype >= 2 && stype <= 4) {
            if (cell < rhob.size() && at < sorbed.size()) S += V * rhob[cell] * sorbed[at];
          }
          if (dual && cell < immobile_porosity.size() && at < sorbed.size()) {
            // For these two types SORBED_CONC is weighted by the immobile porosity and not by
            // RHOB.
            const double immobile = V * immobile_porosity[cell] * sorbed[at];
            I += immobile;
            if (at < immobile_retardation.size()) J += immobile * (immobile_retardation[at] - 1.0);
          }
        }
    const auto totals = run.mass_totals(icomp);
    if (totals.size() < static_cast<std::size_t>(kMassTotalsEntries)) continue;
    const double stock[4] = {D, S, I, J};
    for (std::size_t r = 0; r < 4; ++r) {
      // Entries 0-3 keep the initial stock. Later flow steps compare the stock held in entries 4-7
      // with the one just computed and add the difference to entries 8-11: 100 held against 97
      // found adds 3. The cells' saturated thickness enters the new figure, so a change in it
      // shows up here.
      if (first)
        totals[r] = stock[r];
      else
        totals[8 + r] += totals[4 + r] - stock[r];
    }
  }
}

}  // namespace quorax
