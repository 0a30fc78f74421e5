/*
 * Runs a transport simulation from its name file to the closing of its output, by calling package
 * stages through a table of function pointers. run_main sets up the shared TransportRun, and
 * run_transport takes it through start-up, allocation, reading, the time loop and the end. Inside
 * the loop each transport step fixes its length, solves the components, books budget terms, reacts
 * and writes output, in that order. The stages communicate through the run's state, above all the
 * current component, step counters, matrix flag and convergence flag. Early stops arrive in
 * run_main as exceptions, which become an exit status and closing lines in the listing.
 */
#include "transport/framework/driver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/runtime.h"
#include "platform/units.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

// Names longer than this are cut, whether they come from the command line or the prompt.
constexpr std::size_t kNameWidth = 50;

// Calls a stage of a package; an active package whose stage this build lacks stops.
void call(TransportRun& run, Stage stage, const char* package) {
  // Sets the point from which finish_stopped_run later copies screen text into the listing, so a
  // stop inside this stage brings only text printed since the stage began.
  run.mark_screen();
  if (stage == nullptr) {
    UTL_STOP(run.screen,
             std::string("STOP. ") + package + " PACKAGE IS NOT AVAILABLE IN THIS BUILD");
  }
  stage(run);
}

// Only lengthens: text already wider than the width comes back whole.
std::string padded(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

// ---- start-up ----

void open_name_file(TransportRun& run, const char* name_argument) {
  std::string field =
      name_argument != nullptr ? std::string(name_argument).substr(0, kNameWidth) : std::string();
  // An absent argument and one made only of blanks are treated alike, and both lead to the prompt.
  if (field.find_first_not_of(' ') == std::string::npos) {
    const std::optional<std::string> typed =
        korva::prompt_line(" Enter Name of the QUORAX NAME File: ", run.keyboard, run.screen);
    if (!typed) {
      // A closed input can never answer: stop instead of asking again.
      run.screen << '\n';
      UTL_STOP(run.screen, "STOP. NO NAME FILE GIVEN (END OF INPUT)");
    }
    field = typed->substr(0, kNameWidth);
  }
  // The name ends at its first blank, so a remark typed after it is dropped.
  const std::string name = field.substr(0, field.find(' '));
  if (!korva::file_exists(name)) {
    // The name as given has priority; "run1" becomes "run1.nam" only when no file "run1" exists.
    field = name + ".nam";
    if (!korva::file_exists(field)) {
      run.screen << " STOP. Specified Name file does not exist: " << name << " or " << field
                 << '\n';
      UTL_STOP(run.screen, "");
    }
  }
  run.name_file = field;
  run.screen << " Using NAME File: " << padded(field, kNameWidth) << '\n';
  run.units.open(kNameFileUnit, field.substr(0, field.find(' ')), korva::FileForm::Formatted,
                 korva::FileStatus::Old, korva::FileAction::Read);
}

void listing_banner(TransportRun& run) {
  const std::string indent(30, ' ');
  const std::string edge = indent + std::string(71, '+');
  const std::string empty = indent + "+" + std::string(69, ' ') + "+";
  // The two margins and the text must add up to 69 characters to meet the right edge, as in 13 +
  // 43 + 13 for the second row.
  auto row = [&](std::size_t before, std::string_view text, std::size_t after) {
    return indent + "+" + std::string(before, ' ') + std::string(text) + std::string(after, ' ') +
           "+";
  };
  run.listing("");
  run.listing(edge);
  run.listing(empty);
  run.listing(row(28, "    KORVA", 32));
  run.listing(row(13, "A Modular 3D Multi-Species Transport Model ", 13));
  run.listing(row(4, "For Simulation of Advection, Dispersion and Chemical Reactions", 3));
  run.listing(row(16, "of Contaminants in Groundwater Systems", 15));
  run.listing(empty);
  run.listing(edge);
  run.listing("");
}

// ---- allocation and read phases ----

void allocation_phase(TransportRun& run, const PackageStages& s) {
  // The dimensions come first because the conditions and sizes below depend on them. Package
  // allocate stages run before the work arrays exist; the arrays are created once, after the last
  // of these stages, when the final counters are known.
  call(run, s.BTN5_READ_DIMENSIONS, "BTN5");
  // A blank echo setting is turned into an explicit 'N' before any later stage can read it.
  if (run.link.LINK_ECHO == ' ') run.link.LINK_ECHO = 'N';
  call(run, s.BTN5_ALLOCATE, "BTN5");
  call(run, s.FMI5_READ_HEADER, "FMI5");
  if (run.active(kSlotADV)) call(run, s.ADV5_ALLOCATE, "ADV5");
  if (run.active(kSlotDSP)) call(run, s.DSP5_ALLOCATE, "DSP5");
  if (run.active(kSlotSSM)) call(run, s.SSM5_ALLOCATE, "SSM5");
  if (run.active(kSlotRCT)) call(run, s.RCT5_ALLOCATE, "RCT5");
  if (run.active(kSlotGCG)) call(run, s.GCG5_ALLOCATE, "GCG5");
  if (run.active(kSlotTOB)) {
    call(run, s.TOB5_ALLOCATE, "TOB5");
    try {
      // Negative limits count as none, since a cast would make them enormous sizes. An impossible
      // size raises length_error and a lack of memory raises bad_alloc, hence the two handlers.
      run.state.COBSNAM.assign(static_cast<std::size_t>(std::max(run.tob.MAX_CONC_OBS, 0)),
                               std::string(12, ' '));
      run.state.FOBSNAM.assign(static_cast<std::size_t>(std::max(run.tob.MAX_FLUX_OBS, 0)),
                               std::string(12, ' '));
    } catch (const std::bad_alloc&) {
      UTL_STOP(run.screen, "ERROR ALLOCATING MEMORY FOR COBSNAM/FOBSNAM");
    } catch (const std::length_error&) {
      UTL_STOP(run.screen, "ERROR ALLOCATING MEMORY FOR COBSNAM/FOBSNAM");
    }
  }
  if (run.active(kSlotKRX)) call(run, s.KRX1_ALLOCATE, "KRX1");

  const std::string dots(42, '.');
  run.listing(" " + dots);
  run.listing(" ELEMENTS OF THE  X ARRAY USED =" + korva::fmt_i(run.work.NEXT_X, 10));
  run.listing(" ELEMENTS OF THE IX ARRAY USED =" + korva::fmt_i(run.work.NEXT_IX, 10));
  run.listing(" " + dots);
  run.listing("");

  run.mark_screen();
  run.allocate_work_arrays();
  // Every run needs this solver because the implicit flag is set for all of them just below.
  if (!run.active(kSlotGCG)) UTL_STOP(run.screen, "STOP. GCG SOLVER PACKAGE MUST BE ACTIVATED");

  run.state.IMPLICIT_FLAG = 1;
  // Advection enters the matrix only when MIXELM is 0, and its terms make the matrix unsymmetric.
  run.state.MATRIX_SYMMETRIC = run.adv.MIXELM == 0 ? 0 : 1;
  const auto ncomp = static_cast<std::size_t>(run.dims.N_COMPONENTS);
  // Each table holds one block of entries per component. BTN5_ADVANCE_STEP clears the step table
  // at each transport step; the other two start at zero here and are not cleared there.
  run.MASS_BUDGET_TOTAL.assign(ncomp * kBudgetEntries, 0.0);
  run.MASS_BUDGET_STEP.assign(ncomp * kBudgetEntries, 0.0);
  run.MASS_TOTALS.assign(ncomp * kMassTotalsEntries, 0.0);
}

// Reads what holds for the whole run. The SSM package has no call here because its input is read
// at each stress period, in time_loop.
void read_phase(TransportRun& run, const PackageStages& s) {
  call(run, s.BTN5_READ_PREPARE, "BTN5");
  if (run.active(kSlotADV)) call(run, s.ADV5_READ_OPTIONS, "ADV5");
  if (run.active(kSlotDSP)) call(run, s.DSP5_READ_PREPARE, "DSP5");
  if (run.active(kSlotRCT)) call(run, s.RCT5_READ_PREPARE, "RCT5");
  if (run.active(kSlotGCG)) call(run, s.GCG5_READ_PARAMETERS, "GCG5");
  if (run.active(kSlotTOB)) call(run, s.TOB5_READ, "TOB5");
  if (run.active(kSlotKRX)) call(run, s.KRX1_READ_PREPARE, "KRX1");
}

// ---- time loop ----

void period_heading(TransportRun& run) {
  const int period = run.state.PERIOD;
  run.screen << "\n STRESS PERIOD NO." << korva::fmt_i(period, 5) << '\n';
  const std::string plus = std::string(35, ' ') + std::string(62, '+');
  run.listing("");
  run.listing("");
  run.listing(plus);
  // The third argument asks for at least three digits, so period 7 is shown as 007.
  run.listing(std::string(55, ' ') + "STRESS PERIOD NO." + korva::fmt_i(period, 5, 3));
  run.listing(plus);
  run.listing(" ");
}

// Needs the start and end times of the flow step, so flow_step sets both before calling it.
void flow_step_heading(TransportRun& run) {
  const DriverState& st = run.state;
  const std::string times = " FROM TIME =" + korva::fmt_g(st.FLOW_STEP_START, 13, 5) + " TO " +
                            korva::fmt_g(st.FLOW_STEP_END, 13, 5);
  run.screen << "\n TIME STEP NO." << korva::fmt_i(st.FLOW_STEP, 5) << '\n' << times << "\n\n";
  const std::string rule = std::string(42, ' ') + std::string(48, '=');
  run.listing("");
  run.listing("");
  run.listing(rule);
  run.listing(std::string(57, ' ') + "TIME STEP NO." + korva::fmt_i(st.FLOW_STEP, 5, 3));
  run.listing(rule);
  run.listing("");
  run.listing(times);
  run.listing(" ");
}

// An immobile component's system holds only storage and reaction terms, so it is
// diagonal: solving it here lets its decay and exchange happen, as its budget books them.
void solve_immobile_diagonal(TransportRun& run) {
  // The first entries of the matrix array are the diagonal, one per cell. Matrix and right-hand
  // side belong to the component just assembled and take no component offset, unlike the
  // concentrations.
  const std::span<const double> diag = run.x(run.gcg.IMPLICIT_MATRIX);
  const std::span<const double> rhs = run.x(run.gcg.IMPLICIT_RHS);
  const std::span<double> conc = run.x_component(run.btn.CONC, run.state.ICOMP);
  const std::span<const std::int32_t> ib = run.ix_component(run.btn.CELL_BOUNDARY, run.state.ICOMP);
  const std::size_t nodes = conc.size();
  // With any array too short nothing is solved, and the concentrations stay as they were.
  if (diag.size() < nodes || rhs.size() < nodes || ib.size() < nodes) return;
  // Inactive cells and cells with a zero diagonal keep their concentration, which also avoids a
  // division by zero.
  for (std::size_t n = 0; n < nodes; ++n)
    if (ib[n] > 0 && diag[n] != 0.0) conc[n] = rhs[n] / diag[n];
}

// Evapotranspiration with a given concentration removes water at the smaller of that
// concentration and the cell's: which one depends on the latest iterate, and the two forms
// sit on different sides of the system, so a kept matrix would go stale when they swap.
bool et_branch_moves(TransportRun& run) {
  if (!run.active(kSlotSSM)) return false;
  if (!run.link.flag(kFlowEvapotranspiration) && !run.link.flag(kFlowSegmentedEt)) return false;
  const std::span<const double> flux = run.x(run.ssm.ET_FLUX);
  const std::span<const double> conc = run.x(run.ssm.ET_CONC);
  // The flux is shared by all components while ET_CONC holds one block per component. With 100
  // positions, component 3 starts at offset 200.
  const std::size_t positions = flux.size();
  const std::size_t offset = static_cast<std::size_t>(run.state.ICOMP - 1) * positions;
  if (offset + positions > conc.size()) return false;
  // One position with outward flux and a concentration of zero or more is enough. The answer says
  // that the branch could swap, not that it did, so the matrix may be rebuilt without need but is
  // not kept when stale.
  for (std::size_t p = 0; p < positions; ++p)
    if (flux[p] < 0.0 && conc[offset + p] >= 0.0) return true;
  return false;
}

// Solves the components one after another. ICOMP in the shared state is the loop counter itself
// and tells each stage which component to work on, so a stage that changed it would upset the
// loop.
void solve_components(TransportRun& run, const PackageStages& s) {
  DriverState& st = run.state;
  const bool adv = run.active(kSlotADV), dsp = run.active(kSlotDSP), ssm = run.active(kSlotSSM);
  const bool rct = run.active(kSlotRCT), gcg = run.active(kSlotGCG);
  const bool nonlinear = rct && run.rct.SORPTION_TYPE > 1;
  for (st.ICOMP = 1; st.ICOMP <= run.dims.N_COMPONENTS; ++st.ICOMP) {
    const bool mobile = st.ICOMP <= run.dims.N_MOBILE;
    // With MIXELM other than 0, advection is handled on its own before the implicit system is
    // assembled. The preparation runs for immobile components as well, the advection only for
    // mobile ones.
    if (run.adv.MIXELM != 0) {
      call(run, s.BTN5_PREPARE_EXPLICIT, "BTN5");
      if (adv && mobile) call(run, s.ADV5_SOLVE, "ADV5");
    }
    // Without elapsed time there is nothing to solve. The flag is set so that flow_step does not
    // take a leftover 0 for a failure.
    if (st.TRANSPORT_STEP_LENGTH == 0.0) {
      st.CONVERGED = 1;
      continue;
    }
    // The matrix has to be formed again when its contents may differ from the last solve:
    // nonlinear sorption follows the concentration, and several components share one matrix. This
    // only ever turns rebuilding on; BTN5_ADVANCE_STEP made the first choice from the step length.
    if (nonlinear || run.dims.N_COMPONENTS > 1 || (mobile && et_branch_moves(run)))
      st.REBUILD_MATRIX = kTrue;
    for (st.OUTER_ITERATION = 1; st.OUTER_ITERATION <= run.gcg.MAX_OUTER_ITERATIONS;
         ++st.OUTER_ITERATION) {
      // Nonlinear terms are refreshed from the latest concentrations before each assembly, and the
      // solve comes last in the iteration. Running out of iterations is not handled here;
      // flow_step decides after output.
      if (nonlinear) call(run, s.RCT5_UPDATE_NONLINEAR, "RCT5");
      call(run, s.BTN5_FORMULATE, "BTN5");
      if (adv && run.adv.MIXELM == 0 && mobile) call(run, s.ADV5_FORMULATE, "ADV5");
      if (dsp && mobile) call(run, s.DSP5_FORMULATE, "DSP5");
      if (ssm && mobile) call(run, s.SSM5_FORMULATE, "SSM5");
      if (rct) call(run, s.RCT5_FORMULATE, "RCT5");
      if (gcg && mobile) call(run, s.GCG5_SOLVE, "GCG5");
      if (!mobile) solve_immobile_diagonal(run);
      if (st.CONVERGED == 1) break;
    }
  }
}

// Runs after all components are solved, so the terms use final concentrations. The conditions
// follow those of the formulation in solve_components: a package books what it put into the
// system, and immobile components have only reaction terms.
void budget_terms(TransportRun& run, const PackageStages& s) {
  DriverState& st = run.state;
  for (st.ICOMP = 1; st.ICOMP <= run.dims.N_COMPONENTS; ++st.ICOMP) {
    const bool mobile = st.ICOMP <= run.dims.N_MOBILE;
    if (run.active(kSlotADV) && run.adv.MIXELM == 0 && mobile) call(run, s.ADV5_BUDGET, "ADV5");
    if (run.active(kSlotDSP) && mobile) call(run, s.DSP5_BUDGET, "DSP5");
    if (run.active(kSlotSSM) && mobile) call(run, s.SSM5_BUDGET, "SSM5");
    if (run.active(kSlotRCT)) call(run, s.RCT5_BUDGET, "RCT5");
  }
}

void reaction_step(TransportRun& run, const PackageStages& s) {
  DriverState& st = run.state;
  if (!run.active(kSlotKRX)) return;
  // Mode 3 reacts at every transport step, other modes at the end of a flow step or at an output
  // time. The exact comparison works because BTN5_ADVANCE_STEP assigns the flow-step end itself to
  // the time when it is reached.
  st.REACTION_DUE = run.krx.REACTION_MODE == 3 || st.TRANSPORT_TIME == st.FLOW_STEP_END ||
                    st.OUTPUT_TIME_FLAG != kFalse;
  if (st.REACTION_DUE) {
    run.krx.DOMAIN = 0;
    call(run, s.KRX1_REACT, "KRX1");
    // Sorption types 5 and 6 keep a second, immobile set of concentrations, so the reaction runs
    // again with DOMAIN set to 1.
    if (run.rct.SORPTION_TYPE == 5 || run.rct.SORPTION_TYPE == 6) {
      run.krx.DOMAIN = 1;
      call(run, s.KRX1_REACT, "KRX1");
    }
    // Recorded after both domains have reacted, so each of them still sees the previous reaction
    // time.
    st.LAST_REACTION_TIME = st.TRANSPORT_TIME;
  }
  // One line per output time, written only for runs with the KRX package because of the return
  // above.
  if (st.OUTPUT_TIME_FLAG != kFalse) {
    run.units.get(kTimeIndexUnit).write_record(korva::fmt_e(st.TRANSPORT_TIME, 14, 8));
  }
}

void output_stages(TransportRun& run, const PackageStages& s) {
  DriverState& st = run.state;
  const bool krx = run.active(kSlotKRX), tob = run.active(kSlotTOB);
  for (st.ICOMP = 1; st.ICOMP <= run.dims.N_COMPONENTS; ++st.ICOMP) {
    // The reaction's budget is booked before BTN5_BUDGET, and only in steps in which reaction_step
    // ran the reaction.
    if (krx && st.REACTION_DUE) call(run, s.KRX1_BUDGET, "KRX1");
    call(run, s.BTN5_BUDGET, "BTN5");
    call(run, s.BTN5_WRITE_OUTPUT, "BTN5");
    if (run.link.flag(kFlowMultiNodeWells)) call(run, s.SSM5_WRITE_GROUP_CONC, "SSM5");
    if (krx) call(run, s.KRX1_WRITE_ASCII_CONC, "KRX1");
    if (tob) {
      if (run.tob.CONC_OBS_UNIT > 0) call(run, s.TOB5_CONC_OBSERVATIONS, "TOB5");
      if (run.tob.FLUX_OBS_UNIT > 0) call(run, s.TOB5_FLUX_OBSERVATIONS, "TOB5");
    }
  }
}

void flow_step(TransportRun& run, const PackageStages& s) {
  DriverState& st = run.state;
  const LinkHeader& link = run.link;
  // Flow steps count from 1 and the vector from 0; at() throws if the index is out of range.
  st.FLOW_STEP_LENGTH = st.FLOW_STEP_LENGTHS.at(static_cast<std::size_t>(st.FLOW_STEP - 1));
  // Each step starts where the last one ended, across stress periods too. With lengths 10, 20 and
  // 40 from time zero, the third step runs from 30 to 70.
  st.FLOW_STEP_START = st.FLOW_STEP_END;
  st.FLOW_STEP_END = st.FLOW_STEP_START + st.FLOW_STEP_LENGTH;
  flow_step_heading(run);

  // A steady flow model of one stress period keeps the first flow step's terms.
  const bool reuse = static_cast<std::int64_t>(st.PERIOD) * st.FLOW_STEP > 1 &&
                     link.STEADY_FLOW_FLAG != 0 && link.FLOW_PERIOD_COUNT == 1;
  // The dispersion coefficients are computed after the flow terms are read and are kept along with
  // them when those are reused.
  if (!reuse) {
    call(run, s.FMI5_READ_FLOW_TERMS, "FMI5");
    if (run.active(kSlotSSM)) call(run, s.FMI5_READ_SINK_SOURCE_TERMS, "FMI5");
    if (run.active(kSlotDSP)) call(run, s.DSP5_COEFFICIENTS, "DSP5");
  }

  st.TRANSPORT_TIME = st.FLOW_STEP_START;
  // MXSTRN limits the steps of one flow step, not of the run. BTN5_ADVANCE_STEP moves the time
  // forward, and the return below is the normal way out.
  for (st.TRANSPORT_STEP = 1; st.TRANSPORT_STEP <= st.MXSTRN; ++st.TRANSPORT_STEP) {
    run.place.transport_step = st.TRANSPORT_STEP;
    korva::poll_interrupt();
    call(run, s.BTN5_ADVANCE_STEP, "BTN5");
    solve_components(run, s);
    budget_terms(run, s);
    reaction_step(run, s);
    output_stages(run, s);
    // Tested before the convergence stop further down, so failure in the final step gives a
    // warning while failure in an earlier one ends the run.
    if (st.TRANSPORT_TIME >= st.FLOW_STEP_END) {
      // Accepted so the run reaches the next flow step, but never silently.
      if (st.CONVERGED == 0) {
        run.listing("");
        run.listing(" WARNING: GCG SOLVER DID NOT CONVERGE IN TRANSPORT STEP" +
                    korva::fmt_i(st.TRANSPORT_STEP, 6) + " OF TIME STEP" +
                    korva::fmt_i(st.FLOW_STEP, 6) + ", STRESS PERIOD" + korva::fmt_i(st.PERIOD, 6) +
                    "; STEP ACCEPTED AT THE END OF THE TIME STEP");
      }
      return;
    }
    if (st.CONVERGED == 0) {
      // Moves the mark so that only the stop message, and not the last stage's screen text, is
      // copied to the listing.
      run.mark_screen();
      UTL_STOP(run.screen, "STOP. GCG SOLVER FAILED TO CONVERGE.");
    }
  }
  // Reached when the steps ran out before the flow step ended. An MXSTRN of zero or less also ends
  // here if the flow step has any length, since the loop body never runs.
  if (st.FLOW_STEP_END > st.TRANSPORT_TIME) {
    const std::string text = " NUMBER OF TRANSPORT STEPS EXCEEDS SPECIFIED MAXIMUM (MXSTRN) =" +
                             korva::fmt_i(st.MXSTRN, 10);
    UTL_STOP_LISTED(run.screen, run.listing_unit(), {"", text});
  }
}

void time_loop(TransportRun& run, const PackageStages& s) {
  DriverState& st = run.state;
  // The first flow step takes its start from this value. The next output time is likewise set only
  // once, so the list of output times runs on through all periods.
  st.FLOW_STEP_END = 0.0;
  st.TRANSPORT_STEP_LENGTH = 0.0;
  st.LAST_REACTION_TIME = 0.0;
  st.NEXT_OUTPUT_TIME = 1;
  st.REACTION_DUE = false;
  for (st.PERIOD = 1; st.PERIOD <= run.dims.N_PERIODS; ++st.PERIOD) {
    // Flow step and transport step return to zero, which stop_place reads as "not yet begun".
    run.place = {st.PERIOD, 0, 0, false};
    korva::poll_interrupt();
    period_heading(run);
    call(run, s.BTN5_READ_STRESS_PERIOD, "BTN5");
    if (run.active(kSlotSSM)) {
      call(run, s.SSM5_READ_STRESS_PERIOD, "SSM5");
      // The sources must have been read for this period before they can be equilibrated.
      if (run.active(kSlotKRX)) call(run, s.KRX1_EQUILIBRATE_SOURCES, "KRX1");
    }
    // Guards the agreement between the reader and flow_step, which indexes the lengths by step
    // number. A breach surfaces in run_main as a general exception with status 1.
    if (st.N_FLOW_STEPS > static_cast<std::int32_t>(st.FLOW_STEP_LENGTHS.size())) {
      throw std::logic_error("BTN5_READ_STRESS_PERIOD left fewer flow-step lengths than steps");
    }
    for (st.FLOW_STEP = 1; st.FLOW_STEP <= st.N_FLOW_STEPS; ++st.FLOW_STEP) {
      run.place.flow_step = st.FLOW_STEP;
      run.place.transport_step = 0;
      korva::poll_interrupt();
      flow_step(run, s);
    }
  }
}

void end_of_run(TransportRun& run, const PackageStages& s) {
  // Set first, so that a failure while finishing is reported as after the last step and not as
  // inside it.
  run.place.finished = true;
  run.work.X.release();
  run.work.IX.release();
  run.work.allocated = false;
  if (run.active(kSlotTOB)) {
    run.state.COBSNAM = {};
    run.state.FOBSNAM = {};
  }
  if (run.active(kSlotKRX)) {
    call(run, s.engine_finish, "KRX1");
    call(run, s.free_coupling_components, "KRX1");
  }
  run.listing(" ----- ");
  run.listing(" | KRV |");
  run.listing(" | 3 D | END OF MODEL OUTPUT");
  run.listing(" ----- ");

  // Data that could not be written at the close is lost as surely as in a write during
  // the run: no completion message then.
  std::string lost;
  // Throwing here skips the completion line and lets run_main turn the failed write into a nonzero
  // exit status.
  if (!run.units.close_all(&lost)) throw korva::FatalIo{korva::kIoWriteFailed, lost};
  run.screen << "\n" << cpu_time_line(korva::cpu_seconds() - run.cpu_start) << "\n";
  run.screen.flush();
}

}  // namespace

std::string cpu_time_line(double elapsed) {
  // Whole minutes and the remaining seconds: 125.5 gives 2 minutes, shown as 002, and 5.500
  // seconds.
  const double minutes = std::floor(elapsed / 60.0);
  const double seconds = std::fmod(elapsed, 60.0);
  return " Program completed.   Total CPU time:" +
         korva::fmt_i(static_cast<long long>(minutes), 5, 3) + " minutes " +
         korva::fmt_f(seconds, 6, 3) + " seconds";
}

// The phases run in a fixed order, each using what the one before it left in the run. The clock
// starts before anything is read, so the reported time includes start-up. The name file is closed
// as soon as its stage has read it.
void run_transport(TransportRun& run, const PackageStages& stages, const char* name_argument) {
  korva::set_floating_point_modes();
  run.cpu_start = korva::cpu_seconds();
  run.screen << " KORVA - [Version 2.00]\n"
             << " Reactive Multicomponent Transport based on QUORAX and KALDERA-2.\n\n";

  open_name_file(run, name_argument);
  call(run, stages.BTN5_READ_NAME_FILE, "BTN5");
  run.units.close(kNameFileUnit);
  listing_banner(run);

  allocation_phase(run, stages);
  read_phase(run, stages);
  time_loop(run, stages);
  end_of_run(run, stages);
}

namespace {

// Where a run stopped, as its listing ends.
std::string stop_place(const TransportRun& run) {
  const TransportRun::Place& p = run.place;
  // Tested first because the period number stays set after the time loop. A period of 0 means the
  // loop was never entered.
  if (p.finished) return " RUN STOPPED AT THE END, AFTER ITS LAST TRANSPORT STEP";
  if (p.period == 0) return " RUN STOPPED BEFORE ITS FIRST TRANSPORT STEP";
  const std::string period = "STRESS PERIOD" + korva::fmt_i(p.period, 5);
  // A period of 2 and flow step of 3 without a transport step yield "STRESS PERIOD 2, TIME STEP 3,
  // BEFORE ITS FIRST TRANSPORT STEP"; without a flow step that part is dropped.
  if (p.transport_step == 0)
    return " RUN STOPPED IN " + period +
           (p.flow_step == 0 ? std::string(", BEFORE ITS FIRST TRANSPORT STEP")
                             : ", TIME STEP" + korva::fmt_i(p.flow_step, 5) +
                                   ", BEFORE ITS FIRST TRANSPORT STEP");
  return " RUN STOPPED IN TRANSPORT STEP" + korva::fmt_i(p.transport_step, 5) + " OF TIME STEP" +
         korva::fmt_i(p.flow_step, 5) + ", " + period;
}

// A run that stops early: the listing ends with the stop's message and where the run
// stopped; every output file keeps what the steps before the stop wrote (each was emptied
// when the run named it, so nothing in it is an earlier run's).
void finish_stopped_run(TransportRun& run, bool listed) {
  // Skipped when the stop already wrote its own message to the listing, which would otherwise
  // appear twice.
  if (!listed && run.units.is_open(run.LISTING_UNIT)) {
    std::string text = run.screen_since_mark();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // A stop that printed nothing still leaves a visible line.
    if (text.find_first_not_of(" \n") == std::string::npos) text = " STOP.";
    try {
      std::size_t from = 0;
      // Copies the text line by line. The min turns "no more newlines" into the end of the text,
      // after which from lies past the size and the loop ends; empty lines in between are kept.
      while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        run.listing(std::string_view(text).substr(from, end - from));
        from = end + 1;
      }
    } catch (const korva::FatalIo&) {
      // A listing that cannot be written is reported by its close below.
    }
  }
  const std::string place = stop_place(run);
  if (run.units.is_open(run.LISTING_UNIT)) {
    try {
      run.listing("");
      run.listing(place + "; THE OUTPUT FILES HOLD WHAT THE STEPS BEFORE THE STOP WROTE");
    } catch (const korva::FatalIo&) {
    }
  }
  // The outcome is not looked at, because run_main has already settled the exit status.
  run.units.close_all();
}

}  // namespace

// Returns the exit status and is where every exception derived from those named below ends. The
// specific handlers come before the general one, which would otherwise take any that derive from
// std::exception.
int run_main(int argc, char** argv, std::istream& keyboard, std::ostream& screen,
             const PackageStages& stages) {
  TransportRun run(keyboard, screen);
  int status = 0;
  // Assumed from the start and cleared only after run_transport returns, so each handler leads to
  // the closing of a stopped run.
  bool stopped = true;
  bool listed = false;
  try {
    korva::install_interrupt_handlers();
    // Drops an interrupt still pending from before, which the first poll would otherwise act on.
    korva::clear_interrupt();
    run_transport(run, stages, argc > 1 ? argv[1] : nullptr);
    stopped = false;
  } catch (const korva::RunStop& stop) {
    status = stop.status;
    listed = stop.listed;
  } catch (const InputError& error) {
    run.screen << ' ' << error.text << '\n';
    status = 1;
  } catch (const korva::FatalIo& error) {
    run.screen << "severe " << error.number << ": " << error.text << '\n';
    // Unreadable input (a bad field, a missing record) is an input error like any other
    // stop; a file that cannot be opened, written or closed exits with its own number.
    const bool bad_input = error.number == korva::kIoBadData || error.number == korva::kIoEndOfFile;
    // The clamp keeps a failure nonzero and within the range of an exit code: 0 becomes 1 and 300
    // becomes 255.
    status = bad_input ? 1 : std::clamp(error.number, 1, 255);
  } catch (const korva::Interrupted& interrupt) {
    run.screen << "program aborting due to " << korva::interrupt_event_name(interrupt.signal)
               << " event\n";
    // The usual shell convention for a run ended by a signal; SIGINT, number 2, gives 130.
    status = 128 + interrupt.signal;
  } catch (const std::exception& error) {
    // Not a stop of the run: a broken contract between stages or memory exhausted.
    run.screen << "severe 1: " << error.what() << '\n';
    status = 1;
  }
  run.screen.flush();
  if (stopped) {
    finish_stopped_run(run, listed);
  } else {
    run.units.close_all();
  }
  return status;
}

}  // namespace quorax
