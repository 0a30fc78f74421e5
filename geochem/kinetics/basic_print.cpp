#include "geochem/kinetics/basic_print.h"

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_punch.h"

namespace kaldera {

int print_user_print_block(Engine& e) {
  const print_switches& ps = e.settings.print;
  if (ps.all == 0 || ps.user_print == 0) return 1;
  rate* program = e.saved.user_print.get();
  if (program == nullptr || program->commands.empty()) return 1;
  print_title_centered(e, "User print");
  basic_run_program(e, program->commands, program->recompile, program->program,
                    "Fatal Basic error in USER_PRINT.");
  emit_message(e, msg_output, "\n");
  return 1;
}

void basic_install_engine_hooks(Engine& e) {
  e.basic.user_print_block = print_user_print_block;
  e.basic.user_punch_columns = punch_user_punch_columns;
}

}  // namespace kaldera
