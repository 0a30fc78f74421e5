/*
 * Pins the exact bytes that status_line, screen_backspace and the title printers send to the
 * captured streams. A status line fills 80 columns and leaves the engine marked as pending, and
 * the next one first sends 80 backspaces, so the order of calls decides what a test expects.
 * Settings and counters are set directly on the engine before each call. clear() empties the
 * captured text but not the pending mark.
 */
#include <gtest/gtest.h>

#include "geocore_test_util.h"

using kaldera::testing::CapturedEngine;
using namespace kaldera;

namespace {

const std::string bs80(80, '\b');

// The columns add up to 80: 15 for sim, 27 for state, one for a single-character spin and 37
// blanks. sim and state must fit their columns, since a longer text would wrap the unsigned
// subtraction.
std::string padded(const std::string& sim, const std::string& state, const std::string& spin) {
  std::string s =
      sim + std::string(15 - sim.size(), ' ') + state + std::string(27 - state.size(), ' ');
  return s + spin + std::string(37, ' ');
}

TEST(StatusLine, SuccessiveReactionStepsOverwriteInPlace) {
  CapturedEngine t;
  t.e.settings.calculation_state = 5;
  t.e.settings.simulation = 3;
  t.e.status.reaction_step = 1;
  status_line(t.e, nullptr, 0);
  t.e.status.reaction_step = 2;
  status_line(t.e, nullptr, 0);
  const std::string first = padded("Simulation 3.", "Reaction step 1.", " ");
  const std::string second = padded("Simulation 3.", "Reaction step 2.", " ");
  EXPECT_EQ(first.size(), 80u);
  EXPECT_EQ(t.screen.str(), first + bs80 + second);
  EXPECT_EQ(t.e.messages.status_pending, 1);
}

TEST(StatusLine, StatesAndTexts) {
  struct Case {
    int state;
    int kinetics;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, "Initial solution 4."}, {2, 0, "Initial exchange 5."},
      {3, 0, "Initial surface 6."},  {4, 0, " "},
      {5, 1, "Kinetic step 7."},     {6, 0, "Inverse 8. Models = 9."},
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    t.e.settings.calculation_state = c.state;
    t.e.settings.simulation = 1;
    // The counters 4 to 9 all differ, so a text built from the wrong one shows a wrong number.
    t.e.status = StatusState{0, 7, 0, c.kinetics, 8, 9, 4, 5, 6};
    status_line(t.e, nullptr, 0);
    std::string expect = std::string("Simulation 1.  ") + c.text;
    // The prefix already fills 15 columns, so 42 ends the 27-column state field; the 38 blanks
    // that follow cover the spinner column and the tail.
    expect += std::string(42 - expect.size(), ' ');
    expect += std::string(38, ' ');
    EXPECT_EQ(t.screen.str(), expect) << c.state;
  }
}

TEST(StatusLine, InitialisingTextAndQuietStates) {
  CapturedEngine t;
  t.e.settings.calculation_state = 0;
  status_line(t.e, nullptr, 0);
  // The leading newline lies outside the 80 columns; 15 is the length of the text itself.
  EXPECT_EQ(t.screen.str(), "\nInitializing..." + std::string(80 - 15, ' '));
  t.clear();
  t.e.settings.calculation_state = 1;
  const std::string text = "Reading input";
  status_line(t.e, &text, 0);
  EXPECT_EQ(t.screen.str(), bs80 + text + std::string(80 - text.size(), ' '));
  // These states write nothing at all, not even the backspaces for the line still pending.
  for (int state : {8, 9}) {
    t.clear();
    t.e.settings.calculation_state = state;
    status_line(t.e, nullptr, 0);
    EXPECT_EQ(t.screen.str(), "");
  }
  t.e.settings.print.status = 0;
  t.e.settings.calculation_state = 5;
  status_line(t.e, &text, 0);
  EXPECT_EQ(t.screen.str(), "");
}

TEST(StatusLine, AdvectionSpinnerCycles) {
  CapturedEngine t;
  t.e.settings.calculation_state = 7;
  t.e.settings.simulation = 2;
  std::string expect;
  // Three characters make the cycle, so the fourth call is back at the first.
  const char* wheel[] = {"/", "-", "\\", "/"};
  for (int i = 0; i < 4; ++i) {
    t.e.status.advection_shift = i + 1;
    status_line(t.e, nullptr, 0);
    if (i > 0) expect += bs80;
    expect += padded("Simulation 2.", "Advection, shift " + std::to_string(i + 1) + ".", wheel[i]);
  }
  EXPECT_EQ(t.screen.str(), expect);
}

TEST(StatusLine, BackspaceHelper) {
  CapturedEngine t;
  screen_backspace(t.e, 0);
  screen_backspace(t.e, -3);
  EXPECT_EQ(t.screen.str(), "");
  screen_backspace(t.e, 3);
  EXPECT_EQ(t.screen.str(), "\b\b\b");
  t.clear();
  // A request this large is cut to 255 backspaces.
  screen_backspace(t.e, 1000);
  EXPECT_EQ(t.screen.str(), std::string(255, '\b'));
}

TEST(Titles, CenteredAndBoxed) {
  CapturedEngine t;
  t.e.settings.print.logfile = 1;
  print_title_centered(t.e, "Beginning");
  EXPECT_EQ(t.output.str(), std::string(35, '-') + "Beginning" + std::string(35, '-') + "\n\n");
  t.clear();
  // One character over the 79-column width, so the title loses its last character and gets no
  // dashes.
  const std::string long_title(80, 'x');
  print_title_centered(t.e, long_title);
  EXPECT_EQ(t.output.str(), std::string(79, 'x') + "\n\n");
  t.clear();
  print_title_centered(t.e, "ab");  // (79 - 2) / 2 = 38 before, 39 after
  EXPECT_EQ(t.output.str(), std::string(38, '-') + "ab" + std::string(39, '-') + "\n\n");
  t.clear();
  print_boxed_title(t.e, "Title", 1);
  EXPECT_EQ(t.output.str(), "-----\nTitle\n-----\n\n");
  EXPECT_EQ(t.log.str(), t.output.str());
  t.clear();
  print_boxed_title(t.e, "Plain", 0);
  EXPECT_EQ(t.output.str(), "Plain\n\n");
  t.clear();
  t.e.settings.print.headings = 0;
  print_boxed_title(t.e, "Title", 1);
  EXPECT_EQ(t.output.str(), "");
}

}  // namespace
