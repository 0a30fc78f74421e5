/*
 * Builds the screen status line and the title lines of the output, and hands the finished text to
 * emit_message. status_line keeps one 80-column line on the screen: each write sets
 * e.messages.status_pending, and a later write that finds the flag set sends 80 backspaces first.
 * The calculation state chooses the wording and StatusState supplies the numbers. The print
 * settings can switch off the status line and the boxed titles, but not the centered ones.
 */
#include "geochem/core/status.h"

#include "geochem/core/engine.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {
std::string backspaces80() {
  return std::string(80, '\b');
}
}  // namespace

int status_line(Engine& e, const std::string* text, int /*count*/) {
  if (e.settings.print.status == 0) return 1;
  const int state = e.settings.calculation_state;
  std::string state_text = " ";
  std::string spinner = " ";

  // State 0 opens a new line with a newline instead of erasing; the flag it sets makes the next
  // status text overwrite this one.
  if (state == 0) {
    emit_message(e, msg_screen, korva::cformat("\n%-80s", "Initializing..."));
    e.messages.status_pending = 1;
    return 1;
  }
  if (text != nullptr) {
    if (e.messages.status_pending) emit_message(e, msg_screen, backspaces80());
    e.messages.status_pending = 1;
    emit_message(e, msg_screen, korva::cformat("%-80s", text->c_str()));
    return 1;
  }
  const StatusState& st = e.status;
  switch (state) {
    case 1:
      state_text = korva::cformat("Initial solution %d.", st.solution_in_use);
      break;
    case 2:
      state_text = korva::cformat("Initial exchange %d.", st.exchange_in_use);
      break;
    case 3:
      state_text = korva::cformat("Initial surface %d.", st.surface_in_use);
      break;
    // The state text stays a single blank here, so only the simulation number shows.
    case 4:
      break;
    case 5:
      state_text = korva::cformat(
          st.kinetics_in_calculation ? "Kinetic step %d." : "Reaction step %d.", st.reaction_step);
      break;
    case 6:
      state_text =
          korva::cformat("Inverse %d. Models = %d.", st.inverse_in_use, st.inverse_model_count);
      break;
    case 7: {
      state_text = korva::cformat("Advection, shift %d.", st.advection_shift);
      static constexpr const char* wheel[3] = {"/", "-", "\\"};
      spinner = wheel[e.status.spinner];
      // The frame is chosen before the index advances, and the index must stay within 0 to 2:
      // frame 2 is shown, then (2 + 1) % 3 gives 0.
      e.status.spinner = (e.status.spinner + 1) % 3;
      break;
    }
    default:
      return 1;  // transport and coupled cells write nothing (nothing is formatted)
  }
  const std::string sim = korva::cformat("Simulation %d.", e.settings.simulation);
  if (e.messages.status_pending) emit_message(e, msg_screen, backspaces80());
  e.messages.status_pending = 1;
  // Both layouts must fill 80 columns to match the 80 backspaces: 15 + 27 + 38 and 15 + 27 + 1 +
  // 37.
  if (st.kinetics_in_calculation)
    emit_message(e, msg_screen,
                 korva::cformat("%-15s%-27s%38s", sim.c_str(), state_text.c_str(), " "));
  else
    emit_message(
        e, msg_screen,
        korva::cformat("%-15s%-27s%1s%37s", sim.c_str(), state_text.c_str(), spinner.c_str(), " "));
  return 1;
}

int screen_backspace(Engine& e, int n) {
  if (n <= 0) return 1;
  if (n > 255) n = 255;
  // Kept text: an integrator erases its status line at every step.
  e.messages.backspaces.assign(static_cast<std::size_t>(n), '\b');
  emit_message(e, msg_screen, e.messages.backspaces);
  return 1;
}

int print_boxed_title(Engine& e, const std::string& text, int boxed) {
  if (e.settings.print.headings == 0) return 1;
  std::string out;
  if (boxed == 1) {
    const std::string dashes(text.size(), '-');
    out = dashes + "\n" + text + "\n" + dashes + "\n\n";
  } else {
    out = text + "\n\n";
  }
  emit_message(e, msg_output, out);
  emit_message(e, msg_log, out);
  return 1;
}

int print_title_centered(Engine& e, const std::string& text) {
  const int length = static_cast<int>(text.size());
  // An odd dash goes to the right: 20 characters give n = 29, and the line is then filled with 30
  // dashes to reach 79. A text longer than 79 gets no dashes and is cut.
  int n = (79 - length) / 2;
  if (n < 1) n = 0;
  std::string line(static_cast<std::size_t>(n), '-');
  line += text;
  if (line.size() > 79) line.resize(79);
  if (line.size() < 79) line.append(79 - line.size(), '-');
  emit_message(e, msg_output, line + "\n\n");
  return 1;
}

}  // namespace kaldera
