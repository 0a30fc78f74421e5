#include "geochem/driver/sim_driver.h"

#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/driver/batch_reaction.h"
#include "geochem/input/keywords.h"
#include "geochem/input/tidy.h"
#include "geochem/kinetics/basic_print.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// The initial solutions are speciated, the new exchangers and surfaces equilibrated with
// their solutions and the COPY requests carried out; the initial gas phases belong to later
// work and the run says so instead of pretending.
void initial_calculations(Engine& e) {
  const block_change_flags& f = e.keywords.changed;
  const read_definitions& defined = e.keywords.defined;
  if (f.solution) run_initial_solutions(e, 1, &defined.solutions);
  if (f.exchange) run_initial_exchangers(e, 1, &defined.exchangers);
  if (f.surface) run_initial_surfaces(e, 1, &defined.surfaces);
  if (f.gas_phase) run_initial_gas_phases(e, 1, &defined.gas_phases);
  if (f.copy) carry_out_copy_requests(e);
}

// The one-dimensional column calculations and inverse modelling are no part of KORVA: the
// transport engine moves the solutes. Their blocks are read and kept; the run says so.
void outside_the_engine(Engine& e) {
  const use_selection& u = e.settings.use;
  if (u.advect_in) {
    report_warning(e,
                   "ADVECTION calculations are not part of KORVA (the transport engine moves the "
                   "solutes); the ADVECTION settings were read and kept, no column was advected.");
  }
  if (u.transport_in) {
    report_warning(e,
                   "TRANSPORT calculations are not part of KORVA (the transport engine moves the "
                   "solutes); the TRANSPORT settings were read and kept, no column was "
                   "transported.");
  }
  if (e.keywords.counts[18] > 0) {
    report_warning(e,
                   "Inverse modelling is not part of KORVA; the INVERSE_MODELING definitions were "
                   "read and kept, not solved.");
  }
}

}  // namespace

int initialize_engine_guarded(Engine& e) {
  return run_guarded(e, [&e] {
    e.settings.calculation_state = 0;
    initialize_engine(e);
    basic_install_engine_hooks(e);
    install_cell_equilibration(e);
  });
}

int load_database(Engine& e, read_callback callback, void* cookie) {
  e.settings.simulation = 0;
  return run_guarded(e, [&] {
    install_read_callback(e, callback, cookie, 1);
    print_boxed_title(e, "Reading data base.", 1);
    read_input_keywords(e);
    tidy_after_read(e);
    status_line(e, nullptr, 0);
  });
}

int run_input_simulations(Engine& e, read_callback callback, void* cookie) {
  return run_guarded(e, [&] {
    EngineSettings& set = e.settings;
    install_read_callback(e, callback, cookie, 0);
    set.simulation = 1;
    for (;;) {
      emit_message(e, msg_header, korva::cformat("\nSimulation %d\n", set.simulation));
      print_boxed_title(e, korva::cformat("Reading input data for simulation %d.", set.simulation),
                        1);
      if (read_input_keywords(e) == -1) return;
      if (set.has_title) {
        print_boxed_title(e, "TITLE", 1);
        if (set.print.headings != 0) emit_message(e, msg_output, set.simulation_title + "\n\n");
      }
      tidy_after_read(e);
      initial_calculations(e);
      run_batch_reactions(e);
      outside_the_engine(e);
      print_boxed_title(e, "End of simulation.", 1);
      // Results that no longer reach their file are no reason to calculate more.
      if (!output_files_intact(e)) {
        EngineStreams& streams = e.messages.streams;
        streams.write_failure_reported = streams.write_failure != streams.screen_name;
        report_error(e, write_failure_text(e) + " (device full or I/O error)", 1);
      }
      set.simulation++;
    }
  });
}

int print_end_of_run(Engine& e) {
  return run_guarded(e, [&e] {
    if (e.settings.print.status != 0) {
      const std::string done = "\nDone.";
      status_line(e, &done, 0);
      emit_message(e, msg_screen, "\n");
    }
    print_boxed_title(e, "End of run.", 1);
    emit_message(e, msg_screen, "\nEnd of Run.\n");
  });
}

}  // namespace kaldera
