/*
 * Runs the user's print program as a titled part of the output and fills the hook table that lets
 * code elsewhere start the BASIC programs through the engine. The print path checks its switches,
 * writes the title, switches the kinetics selection for the length of the run and ends with an
 * empty line. The hooks must be installed before anything calls through them.
 */
#include "geochem/kinetics/basic_print.h"

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_punch.h"
#include "geochem/kinetics/calculate_values.h"

namespace kaldera {

namespace {

// In a reaction calculation the program reads the step's working copy of the kinetics
// (number -2); the selection comes back afterwards, also when the program fails.
struct KineticsOfTheStep {
  use_selection& use;
  int saved;
  explicit KineticsOfTheStep(Engine& e) : use(e.settings.use), saved(use.n_kinetics_user) {
    const int state = e.settings.calculation_state;
    int index = -999;
    // States 5 to 8 count, both ends included, and the copy must exist; otherwise the user's own
    // number stays selected.
    if (use.kinetics_in != 0 && state >= 5 && state <= 8 && find_kinetics(e, -2, &index) != nullptr)
      use.n_kinetics_user = -2;
  }
  ~KineticsOfTheStep() { use.n_kinetics_user = saved; }
  KineticsOfTheStep(const KineticsOfTheStep&) = delete;
  KineticsOfTheStep& operator=(const KineticsOfTheStep&) = delete;
};

}  // namespace

int print_user_print_block(Engine& e) {
  const print_switches& ps = e.settings.print;
  if (ps.all == 0 || ps.user_print == 0) return 1;
  rate* program = e.saved.user_print.get();
  if (program == nullptr || program->commands.empty()) return 1;
  print_title_centered(e, "User print");
  // Named, so that it lives until the function returns; an unnamed temporary would restore the
  // selection before the program ran.
  const KineticsOfTheStep step(e);
  basic_run_program(e, program->commands, program->recompile, program->program,
                    "Fatal Basic error in USER_PRINT.");
  emit_message(e, msg_output, "\n");
  return 1;
}

void basic_install_engine_hooks(Engine& e) {
  e.basic.user_print_block = print_user_print_block;
  e.basic.user_punch_columns = punch_user_punch_columns;
  e.basic.calculate_values = run_calculate_values;
}

}  // namespace kaldera
