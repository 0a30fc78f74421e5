/*
 * Feeds the USER_PUNCH program's values into the current row of the selected output. Each row
 * starts again at column 0, and a value without a heading is still written.
 */
#include "geochem/kinetics/basic_punch.h"

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/kinetics/basic_interp.h"

namespace kaldera {

int check_punch_headings(Engine& e, int index, const std::string& field) {
  // With 3 headings, indexes 0 to 2 pass silently and index 3 is the first to warn.
  if (index >= static_cast<int>(e.saved.punch_headings.size()) && !e.basic.punch_heading_warned) {
    e.basic.punch_heading_warned = true;
    report_warning(e, "USER_PUNCH: Headings count doesn't match number of calls to PUNCH.\n");
  }
  emit_message(e, msg_selected_output, field);
  return 1;
}

int punch_user_punch_columns(Engine& e) {
  rate* program = e.saved.user_punch.get();
  if (program == nullptr || program->commands.empty()) return 1;
  e.basic.punch_column = 0;
  basic_run_program(e, program->commands, program->recompile, program->program,
                    "Fatal Basic error in USER_PUNCH.");
  return 1;
}

}  // namespace kaldera
