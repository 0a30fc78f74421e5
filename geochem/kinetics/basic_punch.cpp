#include "geochem/kinetics/basic_punch.h"

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"

namespace kaldera {

int check_punch_headings(Engine& e, int index, const std::string& field) {
  if (index >= static_cast<int>(e.saved.punch_headings.size()) && !e.basic.punch_heading_warned) {
    e.basic.punch_heading_warned = true;
    report_warning(e, "USER_PUNCH: Headings count doesn't match number of calls to PUNCH.\n");
  }
  emit_message(e, msg_selected_output, field);
  return 1;
}

}  // namespace kaldera
