// The reaction package's stages: which cells react, the previous-step and change
// arrays, the reaction budget and the text concentration files. The chemistry is the
// geochemical engine's (krx_cells).
#include "coupling/krx1.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "coupling/coupling_input.h"
#include "coupling/engine_input.h"
#include "coupling/krx_cells.h"
#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/driver/engine_start.h"
#include "platform/errors.h"
#include "platform/cformat.h"
#include "platform/fortran_format.h"
#include "platform/runtime.h"
#include "transport/framework/package_stages.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_open_file.h"
#include "transport/framework/utl_stop.h"

namespace korva::coupling {

namespace {

using quorax::TransportRun;

// Budget terms count from 1; in_entry and out_entry turn them into array indexes.
constexpr int kReactionTerm = 61;          // mobile domain
constexpr int kImmobileReactionTerm = 62;  // immobile domain
constexpr int kImmobileStorageTerm = 121;

// What the package keeps between stages: the engine with its definition, whether it still has to
// be finished, and the counters that stage_engine_finish reports.
struct KrxState : quorax::PackageState {
  CouplingEngine chem;
  bool engine_started = false;
  // A work buffer that speciate_areal and stage_equilibrate_sources share, so each sizes it again
  // before use.
  std::vector<double> source;  // one source water, N_COMPONENTS values
  // Reaction passes of the run: their count, the cells reacted and their CPU time.
  long long passes = 0;
  long long reacted_cells = 0;
  double pass_seconds = 0.0;
  // The engine's start: writing its input, reading it and the initial calculations.
  double start_seconds = 0.0;
  long long start_cells = 0;
};

KrxState& state_of(TransportRun& run) {
  return run.package_state<KrxState>(quorax::kSlotKRX);
}

CouplingGrid grid_of(const TransportRun& run) {
  return CouplingGrid{run.dims.N_COLUMNS, run.dims.N_ROWS, run.dims.N_LAYERS};
}

std::size_t in_entry(int term) {
  return static_cast<std::size_t>(term - 1);
}
// The outflow entries follow the whole block of inflow entries. Term 61 is element 60 on the
// inflow side and kBudgetTerms + 60 on the outflow side.
std::size_t out_entry(int term) {
  return static_cast<std::size_t>(quorax::kBudgetTerms + term - 1);
}

// The same two values are tested in krx_write_engine_input, and stage_react tells the domains
// apart by values below 5; a new dual-domain type has to be added in all three places.
bool dual_domain(const TransportRun& run) {
  return run.rct.SORPTION_TYPE == 5 || run.rct.SORPTION_TYPE == 6;
}

// 7 gives "007"; numbers above 999 just grow wider.
std::string three_digits(int i) {
  return korva::cformat("%03d", i);
}

// One value of a text concentration file: exactly 14 characters, a zero before the
// point and eight digits after it; a negative value takes one column more.
std::string acn_value(double v) {
  // Tiny values of either sign become a plain zero, which also spares them the extra column of a
  // negative number. 1.5 is written as 0.15000000E+01.
  if (std::fabs(v) < 1e-19) v = 0.0;
  return v < 0.0 ? korva::fmt_e(v, 15, 8) : korva::fmt_e(v, 14, 8);
}

void open_output(TransportRun& run, int unit, const std::string& name) {
  std::string field = name;
  quorax::UTL_OPEN_FILE(run.units, run.console, unit, 0, field, 1, "");
  run.output_named(unit);
}

// The engine's files (kaout.dat, the selected output, the log) stop the run like a
// transport unit when their data can no longer be written.
void check_engine_files(kaldera::Engine& e) {
  if (!kaldera::output_files_intact(e))
    throw korva::FatalIo{korva::kIoWriteFailed, kaldera::write_failure_text(e)};
}

void stage_allocate(TransportRun& run) {
  state_of(run);
  const quorax::Dimensions& d = run.dims;
  const int unit = run.PACKAGE_UNITS[quorax::kSlotKRX];
  run.listing("KRX1 -- KALDERA REACTION PACKAGE, VERSION 1, JUNE 2007 INPUT READ FROM UNIT" +
              korva::fmt_i(unit, 3));
  const std::int32_t x_before = run.work.NEXT_X;
  const std::int32_t ix_before = run.work.NEXT_IX;
  // The product is formed in 64 bits from its first factor on: 100 million cells with 30
  // components are 3 billion values, more than an int can hold.
  const std::int64_t cells = static_cast<std::int64_t>(d.N_COLUMNS) * d.N_ROWS * d.N_LAYERS;
  const std::int64_t values = cells * d.N_COMPONENTS;
  run.krx.CELL_MARKS = run.reserve_ix(cells, "CELL_MARK");
  run.krx.MOBILE_CHANGE = run.reserve_x(values, "REACTION_CHANGE");
  run.krx.MOBILE_PREVIOUS = run.reserve_x(values, "PREVIOUS_CONC");
  // The immobile arrays are reserved in single-domain runs as well, so stage_budget can take its
  // views of them without a test.
  run.krx.IMMOBILE_CHANGE = run.reserve_x(values, "REACTION_CHANGE_IMMOBILE");
  run.krx.IMMOBILE_PREVIOUS = run.reserve_x(values, "PREVIOUS_CONC_IMMOBILE");
  // The package's share is how far the next free position has moved since the start of this stage.
  run.listing(korva::fmt_i(run.work.NEXT_X - x_before, 10) +
              " ELEMENTS OF THE  X ARRAY USED BY THE KRX PACKAGE");
  run.listing(korva::fmt_i(run.work.NEXT_IX - ix_before, 10) +
              " ELEMENTS OF THE IX ARRAY USED BY THE KRX PACKAGE");
}

// The order matters: the definition is read and its counts checked, the engine's input is written
// from the transport arrays, the engine starts from that file, and its equilibrated waters then
// replace the starting concentrations. Only after that are the other concentration arrays filled,
// so that transport and the first reaction pass begin from the same values.
void stage_read_prepare(TransportRun& run) {
  KrxState& s = state_of(run);
  CouplingEngine& chem = s.chem;
  const quorax::Dimensions& d = run.dims;
  const quorax::BtnArrays& b = run.btn;
  run.listing("KALDERA PACKAGE INPUT PARAMETERS");
  // The limiter works on each component alone, so a mixed water no longer keeps the
  // linear relations between its components (charge, pH): say so once.
  if (run.active(quorax::kSlotADV) && run.adv.MIXELM == -1) {
    run.listing(
        " WARNING: TVD LIMITS EACH COMPONENT ALONE; MIXED WATERS MAY LOSE THEIR "
        "CHARGE BALANCE AND PH (FINITE DIFFERENCES DO NOT)");
  }
  chem.def = read_coupling_input(".", run.screen);
  const CouplingDefinition& def = chem.def;
  // Must pass before the arrays are used, as the definition's groups decide which position holds
  // which component.
  check_component_counts(def, d.N_COMPONENTS, d.N_MOBILE, run.screen);
  // The coupled arrays hold mol per kg of water, so a budget's mass is that times a volume
  // of water, whatever mass unit the basic-transport input names.
  {
    std::string length = d.LENGTH_UNIT;
    while (!length.empty() && length.back() == ' ') length.pop_back();
    while (!length.empty() && length.front() == ' ') length.erase(0, 1);
    // The unit is trimmed and put into the text, so "M " gives MOL/KGW*M3; a blank unit falls back
    // to the letter L.
    if (length.empty()) length = "L";
    run.dims.MASS_UNIT = "MOL/KGW*" + length + "3";
    run.listing(" MASS BUDGETS OF THE COUPLED RUN ARE IN " + run.dims.MASS_UNIT +
                " (MOL PER KG OF WATER TIMES VOLUME OF WATER): TIMES THE KG OF WATER PER " +
                length + "3 (1000 PER M3) GIVES MOLES");
  }
  run.krx.REACTION_MODE = def.REACTION_MODE;
  run.krx.CONC_TOL = def.CONC_TOL;
  run.krx.PH_TOL = def.PH_TOL;

  open_output(run, quorax::kTimeIndexUnit, "KORVA_OUTPUT_TIMES.ACN");
  // The files opened here are the ones stage_write_ascii_conc writes, so both must test SAVE_ACN
  // and SORPTION_TYPE in the same way.
  if (def.SAVE_ACN != 0) {
    run.listing("SAVE DISSOLVED PHASE CONCENTRATIONS IN ASCII FILES [KORVAnnn.ACN]");
    run.listing(" FOR EACH SPECIES ON UNITS " + korva::fmt_i(quorax::kAsciiUnitBase + 1, 0) +
                " AND ABOVE");
    for (int i = 1; i <= d.N_COMPONENTS; ++i)
      open_output(run, quorax::kAsciiUnitBase + i, "KORVA" + three_digits(i) + ".ACN");
    if (run.rct.SORPTION_TYPE > 0) {
      run.listing("SAVE SORBED/IMMOBILE PHASE CONCENTRATIONS IN ASCII FILES [KORVAnnnS.ACN]");
      run.listing(" FOR EACH SPECIES ON UNITS " +
                  korva::fmt_i(quorax::kSorbedAsciiUnitBase + 1, 0) +
                  " AND ABOVE, IF SORPTION/MASS TRANSFER SIMULATED");
      for (int i = 1; i <= d.N_COMPONENTS; ++i)
        open_output(run, quorax::kSorbedAsciiUnitBase + i, "KORVA" + three_digits(i) + "S.ACN");
    }
  } else {
    run.listing("DO NOT SAVE CONCENTRATIONS IN ASCII FILES");
  }

  chem.seconds_per_time_unit = krx_set_time_unit(d.TIME_UNIT, run.screen);
  const CouplingGrid grid = grid_of(run);
  // Stands in for the immobile arrays of a single-domain run; krx_write_engine_input looks at them
  // only for two domains.
  const std::span<const double> no_values;
  const bool dual = dual_domain(run);
  const double start_began = korva::cpu_seconds();
  // Has to come before engine_start, which takes this file as its input, and before the starting
  // concentrations are overwritten below.
  krx_write_engine_input(
      ".", def, grid, d.N_COMPONENTS, run.x(b.CONC_OLD), run.x(b.POROSITY), run.ix(b.CELL_BOUNDARY),
      run.rct.SORPTION_TYPE, dual ? std::span<const double>(run.x(b.SORBED_CONC)) : no_values,
      dual ? std::span<const double>(run.x(run.rct.IMMOBILE_POROSITY)) : no_values, run.screen);
  // The engine reads its database under one fixed name from the working directory.
  if (std::error_code ec; !std::filesystem::is_regular_file("korva_datab.dat", ec)) {
    quorax::UTL_STOP(run.screen,
                     "STOP. NO DATABASE: A COUPLED RUN READS ITS THERMODYNAMIC DATABASE FROM "
                     "korva_datab.dat IN THE WORKING DIRECTORY (" +
                         std::filesystem::current_path(ec).string() +
                         "), WHICH IS NOT THERE; COPY OR LINK A DATABASE THERE UNDER THAT NAME "
                         "(THE SHIPPED ONE IS INSTALLED AS share/korva/kaldera.dat)");
  }
  // No output of the engine (its selected output, a dump) may land on a file of the run.
  std::vector<std::string>& reserved = chem.engine->messages.streams.reserved_names;
  // Filled before the engine starts, because its input can already name output files. The
  // transport's own output files were opened above, and the fixed names cover the coupling's
  // inputs and checks.
  reserved = run.name_file_paths;
  reserved.insert(reserved.end(), run.output_paths.begin(), run.output_paths.end());
  for (const char* fixed : {"korva_ph.dat", "prefix.kldx", "postfix.kldx", "korva_input_check.dat",
                            "korva.m", "korva.py"})
    reserved.emplace_back(fixed);
  const int errors = kaldera::engine_start(*chem.engine);
  // Tested ahead of the error count, so a disk that cannot be written is reported as such and not
  // as a failed start.
  check_engine_files(*chem.engine);
  // The engine's selected output is a result of the run like the transport's files.
  if (const std::string& so = chem.engine->messages.streams.selected_output_name; !so.empty())
    run.output_paths.push_back(so);
  if (errors != 0) {
    quorax::UTL_STOP(run.screen,
                     korva::cformat("STOP. THE GEOCHEMICAL ENGINE DID NOT START (%d ERROR%s); "
                                    "SEE kaout.dat",
                                    errors, errors == 1 ? "" : "S"));
  }
  // Set only after a start without errors; from here on stage_engine_finish has an engine to
  // close.
  s.engine_started = true;
  // The engine only warns and sets such a total to zero, cell after cell, step after step.
  const std::string unknown = krx_unknown_component(chem);
  if (!unknown.empty()) {
    quorax::UTL_STOP(run.screen, "STOP. COMPONENT " + unknown +
                                     " OF korva_ph.dat IS NOT AN ELEMENT OR VALENCE STATE OF "
                                     "THE DATABASE");
  }
  // An element no component carries leaves the cell's water at every step, unseen.
  const std::string uncarried = krx_uncarried_element(chem, grid.cells());
  if (!uncarried.empty()) {
    quorax::UTL_STOP(run.screen, "STOP. " + uncarried +
                                     ", WHICH NO COMPONENT OF korva_ph.dat CARRIES: IT WOULD BE "
                                     "LOST AT EVERY REACTION STEP. ADD IT TO THE MOBILE "
                                     "EQUILIBRIUM COMPONENTS");
  }
  // Overwrites the starting array with the engine's initial waters, so the copies further down
  // must stay behind it.
  krx_initial_solutions_to_array(chem, grid, d.N_COMPONENTS, run.x(b.CONC_OLD), 0);
  if (dual) krx_initial_solutions_to_array(chem, grid, d.N_COMPONENTS, run.x(b.SORBED_CONC), 1);
  s.start_seconds = korva::cpu_seconds() - start_began;
  // Counts grid cells, inactive ones included, and counts them twice when there are two domains:
  // 1000 cells give 2000.
  s.start_cells = static_cast<long long>(grid.cells()) * (dual ? 2 : 1);

  const auto start = run.x(b.CONC_OLD);
  const auto boundary = run.ix(b.CELL_BOUNDARY);
  const auto conc = run.x(b.CONC);
  const auto advected = run.x(b.CONC_ADVECTED);
  // The boundary array is laid out by component like the concentrations, so one index serves both;
  // the loop ends with the shorter of them.
  for (std::size_t n = 0; n < start.size() && n < boundary.size(); ++n) {
    if (boundary[n] == 0) start[n] = run.state.INACTIVE_CONC;
  }
  // Done after the inactive cells are marked, so these copies carry the marker value too.
  std::copy(start.begin(), start.end(), conc.begin());
  if (advected.size() >= start.size()) std::copy(start.begin(), start.end(), advected.begin());
  // Gives the first comparison in stage_react a base: with a negative CONC_TOL, cells are chosen
  // by their change since these values.
  const auto previous = run.x(run.krx.MOBILE_PREVIOUS);
  std::copy(start.begin(),
            start.begin() + static_cast<std::ptrdiff_t>(std::min(previous.size(), start.size())),
            previous.begin());
  if (dual) {
    const auto sorbed = run.x(b.SORBED_CONC);
    const auto previous_im = run.x(run.krx.IMMOBILE_PREVIOUS);
    std::copy(
        sorbed.begin(),
        sorbed.begin() + static_cast<std::ptrdiff_t>(std::min(previous_im.size(), sorbed.size())),
        previous_im.begin());
  }
}

// An ERROR the engine printed into kaout.dat while it worked (a BASIC error in a rate, a
// USER_PRINT or USER_PUNCH program) means the results are not what the input asked for.
void stop_on_engine_errors(TransportRun& run, const KrxState& s, int before, const char* during) {
  // The engine's counter runs on through the whole run, so the caller reads it before its work and
  // only the difference belongs to that work.
  const int errors = s.chem.engine->messages.errors_reported - before;
  if (errors <= 0) return;
  quorax::UTL_STOP(run.screen, korva::cformat("STOP. THE GEOCHEMICAL ENGINE REPORTED %d ERROR%s "
                                              "%s; SEE kaout.dat",
                                              errors, errors == 1 ? "" : "S", during));
}

// Speciates one source water in place; stops the run when the engine fails.
void speciate(TransportRun& run, KrxState& s, std::vector<double>& v) {
  // Must be read before the call. An outright failure is reported first, and errors the engine
  // only printed are caught after it.
  const int before = s.chem.engine->messages.errors_reported;
  const int r = krx_speciate_vector(s.chem, static_cast<int>(v.size()), v.data());
  if (r < 0) quorax::UTL_STOP(run.screen, "STOP. THE GEOCHEMICAL ENGINE FAILED ON A SOURCE WATER");
  stop_on_engine_errors(run, s, before, "ON A SOURCE WATER");
}

// Areal concentrations (one grid layer per component) of every row and column; vectors
// with a negative value are no waters (cell concentration markers) and stay as they are.
void speciate_areal(TransportRun& run, KrxState& s, std::span<double> values) {
  const quorax::Dimensions& d = run.dims;
  const std::size_t nrc = static_cast<std::size_t>(d.N_ROWS) * d.N_COLUMNS;
  const auto nc = static_cast<std::size_t>(d.N_COMPONENTS);
  // An array too short for the grid is left as it is.
  if (values.size() < nrc * nc) return;
  std::vector<double>& v = s.source;
  v.assign(nc, 0.0);
  for (std::size_t p = 0; p < nrc; ++p) {
    bool water = true;
    for (std::size_t c = 0; c < nc; ++c) {
      // The components lie one grid layer after the other. With 20 rows and 30 columns a layer has
      // 600 values, so component index 2 at place 5 is element 1205.
      v[c] = values[c * nrc + p];
      if (v[c] < 0.0) water = false;
    }
    // One negative component is enough to leave the whole vector untouched.
    if (!water) continue;
    speciate(run, s, v);
    for (std::size_t c = 0; c < nc; ++c) values[c * nrc + p] = v[c];
  }
}

// Brings the source waters to equilibrium before transport mixes them in. The areal arrays are
// handled only when the flow solution has the matching term, while the point sources are taken
// from their table row by row.
void stage_equilibrate_sources(TransportRun& run) {
  KrxState& s = state_of(run);
  const quorax::LinkHeader& link = run.link;
  quorax::SinkSourceSettings& ssm = run.ssm;
  // The flag is tested first, so the recharge array is not touched in a run without recharge.
  if (link.flag(quorax::kFlowRecharge)) speciate_areal(run, s, run.x(ssm.RECHARGE_CONC));
  if (link.flag(quorax::kFlowEvapotranspiration) || link.flag(quorax::kFlowSegmentedEt))
    speciate_areal(run, s, run.x(ssm.ET_CONC));
  const auto nc = static_cast<std::size_t>(run.dims.N_COMPONENTS);
  const auto table = run.x(ssm.SINK_SOURCE_TABLE);
  const auto conc = run.x(ssm.SINK_SOURCE_CONC);
  // Each table row has eight fields and the source type is the one at index 5, so row index 2 has
  // it at element 21. A table too short for the row gives type 0, and the row is then treated as a
  // water.
  constexpr std::size_t kFields = 8;
  std::vector<double>& v = s.source;
  v.assign(nc, 0.0);
  for (std::int32_t l = 1; l <= ssm.INPUT_POINT_COUNT; ++l) {
    const auto row = static_cast<std::size_t>(l - 1);
    // Ends the loop at the last complete row of concentrations, even when the point count says
    // more.
    if ((row + 1) * nc > conc.size()) break;
    // Mass loading gives a mass rate, not a water; a negative value leaves a component
    // free or names a recirculation cell.
    const double type = (row + 1) * kFields <= table.size() ? table[row * kFields + 5] : 0.0;
    if (type == 15.0) continue;
    bool water = true;
    for (std::size_t c = 0; c < nc; ++c) {
      // Here the components of one source lie side by side, unlike the areal arrays, where a whole
      // layer lies between them.
      v[c] = conc[row * nc + c];
      if (v[c] < 0.0) water = false;
    }
    if (!water) continue;
    speciate(run, s, v);
    for (std::size_t c = 0; c < nc; ++c) conc[row * nc + c] = v[c];
  }
  // Makes the next reaction pass take all cells, as the waters that enter the grid may have
  // changed.
  run.krx.REACT_ALL_CELLS = 1;
}

// Reacts one domain, the one krx.DOMAIN names, in place. It marks the cells to react, hands views
// of the arrays to krx_react_cells, saves the result as the next comparison base and prepares the
// marks and the all-cells flag for the pass after it.
void stage_react(TransportRun& run) {
  KrxState& s = state_of(run);
  const quorax::Dimensions& d = run.dims;
  const quorax::BtnArrays& b = run.btn;
  quorax::CouplingSettings& krx = run.krx;
  const quorax::DriverState& st = run.state;
  // Without elapsed time since the last reaction there is nothing to react.
  if (st.TRANSPORT_TIME - st.LAST_REACTION_TIME < 1e-12) return;
  const int domain = krx.DOMAIN;
  const auto conc = domain == 0 ? run.x(b.CONC) : run.x(b.SORBED_CONC);
  const auto previous = run.x(domain == 0 ? krx.MOBILE_PREVIOUS : krx.IMMOBILE_PREVIOUS);
  const auto change = run.x(domain == 0 ? krx.MOBILE_CHANGE : krx.IMMOBILE_CHANGE);
  const auto porosity = domain == 0 ? run.x(b.POROSITY) : run.x(run.rct.IMMOBILE_POROSITY);
  const auto marks = run.ix(krx.CELL_MARKS);
  const auto boundary = run.ix(b.CELL_BOUNDARY);
  const CouplingGrid grid = grid_of(run);
  const auto cells = static_cast<std::size_t>(grid.cells());
  const double tol = krx.CONC_TOL;

  // The sign of CONC_TOL picks the rule. Above zero the marks left by the pass before are used
  // unless all cells are asked for; at zero each mark simply follows the all-cells flag; below
  // zero a cell is marked when transport has changed it by more than the size of the tolerance.
  for (std::size_t n = 0; n < cells; ++n) {
    if (tol > 0.0) {
      if (krx.REACT_ALL_CELLS == 1) marks[n] = 1;
    } else if (tol == 0.0) {
      marks[n] = krx.REACT_ALL_CELLS;
    } else {
      bool changed = false;
      // The last three mobile positions are left out of the test. With a tolerance of -1e-6, a
      // component that went from 1.000e-3 to 1.002e-3 has changed by 2e-6 and marks its cell; the
      // first such component ends the search.
      for (int k = 1; k <= d.N_MOBILE - 3 && !changed; ++k) {
        const std::size_t i = static_cast<std::size_t>(k - 1) * cells + n;
        if (std::fabs(conc[i] - previous[i]) > std::fabs(tol)) changed = true;
      }
      // An unchanged cell still reacts when the all-cells flag is set.
      marks[n] = changed ? 1 : krx.REACT_ALL_CELLS;
    }
  }
  // Cleared for the whole grid, so a cell that is skipped in this pass adds no reaction to the
  // budget.
  std::fill(change.begin(), change.end(), 0.0);

  ReactPass pass;
  // The pass holds views of the run's arrays, so the results land in them directly and nothing is
  // copied back.
  pass.conc = conc;
  pass.change = change;
  pass.porosity = porosity;
  pass.previous_time = st.LAST_REACTION_TIME;
  pass.current_time = st.TRANSPORT_TIME;
  pass.cell_mark = marks;
  pass.cell_boundary = boundary;
  pass.output_time = st.OUTPUT_TIME_FLAG != quorax::kFalse;
  pass.domain = domain;
  pass.n_obs_points = st.N_OBS_POINTS;
  pass.obs_points = st.OBS_POINTS;
  pass.CONC_TOL = krx.CONC_TOL;
  pass.PH_TOL = krx.PH_TOL;
  s.chem.out = &run.screen;
  const double started = korva::cpu_seconds();
  // Read just before the pass, so that stop_on_engine_errors counts only the errors of this pass.
  const int errors_before = s.chem.engine->messages.errors_reported;
  const int reacted = krx_react_cells(s.chem, grid, pass);
  // A write failure is checked first, then a failed pass, then errors that were only printed, so
  // the message names the most basic cause.
  check_engine_files(*s.chem.engine);
  if (reacted < 0)
    quorax::UTL_STOP(run.screen, "STOP. THE GEOCHEMICAL ENGINE FAILED WHILE REACTING THE CELLS");
  stop_on_engine_errors(run, s, errors_before, "WHILE REACTING THE CELLS");
  s.pass_seconds += korva::cpu_seconds() - started;
  s.reacted_cells += reacted;
  ++s.passes;

  // The base is taken after the reaction, so the next comparison shows what transport has changed
  // since then.
  std::copy(conc.begin(), conc.end(), previous.begin());
  // With a zero tolerance all cells react in each pass. Otherwise a single domain clears the flag
  // at once, while two domains keep it until both have used it: after the mobile pass 1 - 0 leaves
  // it at 1, and after the immobile pass 1 - 1 clears it.
  if (tol == 0.0) {
    krx.REACT_ALL_CELLS = 1;
  } else if (run.rct.SORPTION_TYPE < 5) {
    krx.REACT_ALL_CELLS = 0;
  } else if (krx.REACT_ALL_CELLS == 1) {
    krx.REACT_ALL_CELLS = 1 - domain;
  }
  // Only a positive tolerance carries marks over to the next pass; under the other rules they are
  // set anew each time.
  if (tol > 0.0) krx_spread_marks(grid, marks);
}

// Adds the reaction of one component, ICOMP, to its budget. Gains go to the inflow side and
// losses, as negative sums, to the outflow side.
void stage_budget(TransportRun& run) {
  const quorax::Dimensions& d = run.dims;
  const quorax::BtnArrays& b = run.btn;
  const int icomp = run.state.ICOMP;
  const auto boundary = run.ix_component(b.CELL_BOUNDARY, icomp);
  const auto delr = run.x(b.DELR);
  const auto delc = run.x(b.DELC);
  const auto thickness = run.x(b.SAT_THICKNESS);
  const auto porosity = run.x(b.POROSITY);
  const auto change = run.x_component(run.krx.MOBILE_CHANGE, icomp);
  const bool dual = dual_domain(run);
  const auto change_im = run.x_component(run.krx.IMMOBILE_CHANGE, icomp);
  const auto porosity_im = run.x(run.rct.IMMOBILE_POROSITY);
  const auto budget = run.budget_step(icomp);
  // Moves with the innermost loop and so passes over skipped cells too; the boundary test must not
  // keep it from counting.
  std::size_t n = 0;
  for (int k = 0; k < d.N_LAYERS; ++k) {
    for (int i = 0; i < d.N_ROWS; ++i) {
      for (int j = 0; j < d.N_COLUMNS; ++j, ++n) {
        // Only cells with a positive boundary value count; inactive and negatively marked ones are
        // left out.
        if (boundary[n] <= 0) continue;
        // The saturated thickness, as in the storage budget, so both terms close together.
        const double volume =
            delr[static_cast<std::size_t>(j)] * delc[static_cast<std::size_t>(i)] * thickness[n];
        // The change is per amount of water, hence the porosity: 0.002 in a cell of 10 by 10 by 2
        // with porosity 0.25 gives 0.1.
        const double mass = change[n] * volume * porosity[n];
        if (mass > 0.0)
          budget[in_entry(kReactionTerm)] += mass;
        else
          budget[out_entry(kReactionTerm)] += mass;
        if (!dual) continue;
        const double t = change_im[n] * volume * porosity_im[n];
        // Each immobile change is entered twice with opposite signs, once as reaction and once as
        // storage, so the pair adds nothing to the balance. A gain of 0.1 adds 0.1 to the inflow
        // of term 62 and -0.1 to the outflow of term 121; a loss of 0.1 does it the other way
        // round.
        if (t > 0.0) {
          budget[in_entry(kImmobileReactionTerm)] += t;
          budget[out_entry(kImmobileStorageTerm)] -= t;
        } else {
          budget[out_entry(kImmobileReactionTerm)] += t;
          budget[in_entry(kImmobileStorageTerm)] -= t;
        }
      }
    }
  }
}

// One value per line, layer by layer; the array itself is left as transport has it.
void write_acn(TransportRun& run, int unit, std::span<const double> values) {
  korva::Unit& u = run.units.get(unit);
  for (const double v : values) u.write_record(acn_value(v));
}

// Writes one component for each call, at output times only. The unit is the base plus the
// component number, as opened in stage_read_prepare.
void stage_write_ascii_conc(TransportRun& run) {
  const KrxState& s = state_of(run);
  if (s.chem.def.SAVE_ACN == 0 || run.state.OUTPUT_TIME_FLAG == quorax::kFalse) return;
  const int icomp = run.state.ICOMP;
  write_acn(run, quorax::kAsciiUnitBase + icomp, run.x_component(run.btn.CONC, icomp));
  if (run.rct.SORPTION_TYPE > 0)
    write_acn(run, quorax::kSorbedAsciiUnitBase + icomp,
              run.x_component(run.btn.SORBED_CONC, icomp));
}

void stage_engine_finish(TransportRun& run) {
  KrxState& s = state_of(run);
  // Nothing to do when the start failed or the engine is already finished. The flag is cleared
  // before the work, so a second call after an error does not finish the engine again.
  if (!s.engine_started) return;
  s.engine_started = false;
  if (kaldera::engine_finish(*s.chem.engine) != 0) {
    // A text here means data could not be written, which is reported as an output error; an empty
    // one means the engine itself failed.
    const std::string lost = kaldera::write_failure_text(*s.chem.engine);
    if (!lost.empty()) throw korva::FatalIo{korva::kIoWriteFailed, lost};
    quorax::UTL_STOP(run.screen, "STOP. THE GEOCHEMICAL ENGINE FAILED AT THE END OF THE RUN");
  }
  // The chemistry's share of the run, measured here rather than guessed from whole runs.
  const double per_cell = s.reacted_cells > 0 ? s.pass_seconds * 1e6 / s.reacted_cells : 0.0;
  run.listing("");
  run.listing(
      korva::cformat(" REACTION PASSES (KRX1): %lld PASSES, %lld CELLS REACTED IN %.3f "
                     "CPU SECONDS, %.1f MICROSECONDS PER CELL",
                     s.passes, s.reacted_cells, s.pass_seconds, per_cell));
  // Without cells the figure is zero, which avoids a division by zero. 1.5 seconds for 20000 cells
  // give 75.0 microseconds.
  const double start_per_cell = s.start_cells > 0 ? s.start_seconds * 1e6 / s.start_cells : 0.0;
  run.listing(korva::cformat(" ENGINE START (KRX1): %lld CELLS IN %.3f CPU SECONDS, %.1f "
                             "MICROSECONDS PER CELL",
                             s.start_cells, s.start_seconds, start_per_cell));
}

// Empties the definition that the other stages read, so it has to run after their last use of it.
void stage_free_components(TransportRun& run) {
  free_coupling_components(state_of(run).chem.def);
}

}  // namespace

// Turns the marks of one pass into the cells to react in the next: a cell stays marked when a mark
// of 2 or more lies within two cells of it in each direction. In one row, 0 0 0 2 0 0 0 becomes 0
// 1 1 1 1 1 0. An old mark of 1 with no such cell near it drops to 0.
void krx_spread_marks(const CouplingGrid& grid, std::span<std::int32_t> marks) {
  const int nc = grid.N_COLUMNS, nr = grid.N_ROWS, nl = grid.N_LAYERS;
  auto at = [&](int k, int i, int j) { return static_cast<std::size_t>((k * nr + i) * nc + j); };
  for (int k = 0; k < nl; ++k) {
    for (int i = 0; i < nr; ++i) {
      for (int j = 0; j < nc; ++j) {
        std::int32_t& m = marks[at(k, i, j)];
        // Marks of 2 or more stay as they are during this sweep. The other cells get only 0 or 1,
        // so working in place cannot change what a later cell finds.
        if (m >= 2) continue;
        bool near = false;
        // The box of up to five cells each way is cut off at the edges of the grid, and the search
        // ends at the first hit.
        for (int kk = std::max(0, k - 2); kk <= std::min(nl - 1, k + 2) && !near; ++kk)
          for (int ii = std::max(0, i - 2); ii <= std::min(nr - 1, i + 2) && !near; ++ii)
            for (int jj = std::max(0, j - 2); jj <= std::min(nc - 1, j + 2) && !near; ++jj)
              if (marks[at(kk, ii, jj)] >= 2) near = true;
        m = near ? 1 : 0;
      }
    }
  }
  // Only now may the high marks come down to 1; lowered earlier, they would be missed by the cells
  // after them.
  for (std::int32_t& m : marks)
    if (m > 0) m = 1;
}

// Only stores the functions in the stage table; nothing runs here, and the order of the lines does
// not set the order of the stages.
void register_krx1(quorax::PackageStages& stages) {
  stages.KRX1_ALLOCATE = stage_allocate;
  stages.KRX1_READ_PREPARE = stage_read_prepare;
  stages.KRX1_EQUILIBRATE_SOURCES = stage_equilibrate_sources;
  stages.KRX1_REACT = stage_react;
  stages.KRX1_BUDGET = stage_budget;
  stages.KRX1_WRITE_ASCII_CONC = stage_write_ascii_conc;
  stages.engine_finish = stage_engine_finish;
  stages.free_coupling_components = stage_free_components;
}

}  // namespace korva::coupling
