/*
 * Checks how messages travel from the emit, error and warning calls through the registered
 * handlers to the streams, and how switches, limits and counters act on the way. Most tests use a
 * CapturedEngine, which collects the text of each stream in a string, so a test sets its switches,
 * sends messages and compares the results. Fatal errors leave the call by unwinding to
 * run_guarded, which returns the input error count, so they are raised inside that guard. The last
 * tests turn to the handlers: how many may be registered, opening files, and closing streams the
 * engine does not own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>

#include "geocore_test_util.h"

using kaldera::testing::CapturedEngine;
using namespace kaldera;

namespace {

// One message type with the text expected on each of the six streams, where an empty string means
// that nothing may arrive there.
struct RouteCase {
  int type;
  const char* screen;
  const char* output;
  const char* log;
  const char* selected;
  const char* dump;
  const char* err;
};

// Which stream each message type reaches with the switches as after initialisation,
// a selected-output definition read and logging on.
TEST(MessageRouting, EachTypeReachesItsStream) {
  const RouteCase cases[] = {
      {2, "", "m", "", "", "", ""},  {3, "", "", "", "m", "", ""}, {4, "m", "", "", "", "", ""},
      {5, "", "", "m", "", "", ""},  {6, "", "m", "", "", "", ""}, {7, "", "", "", "", "", ""},
      {8, "", "m", "", "", "", ""},  {9, "", "", "", "", "", "m"}, {10, "", "", "", "", "m", ""},
      {11, "", "", "", "", "", "m"}, {12, "", "", "", "", "", ""}, {13, "", "", "", "", "", ""},
  };
  for (const RouteCase& c : cases) {
    // A new engine for each row starts with empty streams, so text from one type cannot be counted
    // for the next.
    CapturedEngine t;
    t.e.settings.print.logfile = 1;
    t.e.settings.selected_output.in = 1;
    // The call returns 1 even for types 7, 12 and 13, which reach no stream at all.
    EXPECT_EQ(emit_message(t.e, c.type, "m"), 1);
    SCOPED_TRACE(c.type);
    EXPECT_EQ(t.screen.str(), c.screen);
    EXPECT_EQ(t.output.str(), c.output);
    EXPECT_EQ(t.log.str(), c.log);
    EXPECT_EQ(t.selected.str(), c.selected);
    EXPECT_EQ(t.dump.str(), c.dump);
    EXPECT_EQ(t.stderr_text.str(), c.err);
  }
}

TEST(MessageRouting, SwitchesDiscardTheirTypes) {
  CapturedEngine t;
  // No SELECTED_OUTPUT definition yet: discarded although the PRINT switch is on.
  emit_message(t.e, msg_selected_output, "row\n");
  // With the definition present, the print switch turned off in the next step is the only thing
  // left that can discard the row.
  t.e.settings.selected_output.in = 1;
  t.e.settings.print.selected_output = 0;
  emit_message(t.e, msg_selected_output, "row\n");
  t.e.settings.print.logfile = 0;
  emit_message(t.e, msg_log, "log\n");
  // Echo lines go to the output file, so the empty output at the end shows that this switch
  // worked.
  t.e.settings.print.echo_input = 0;
  emit_message(t.e, msg_echo, "echo\n");
  EXPECT_EQ(t.selected.str(), "");
  EXPECT_EQ(t.log.str(), "");
  EXPECT_EQ(t.output.str(), "");
}

TEST(MessageRouting, OutputToLogRedirectsTheOutputFile) {
  CapturedEngine t;
  set_output_to_log(t.e, 1);
  emit_message(t.e, msg_output, "diag\n");
  // An error is written to the output file as well as the screen, and the part meant for the
  // output file follows the redirection into the log.
  report_error(t.e, "bad", 0);
  EXPECT_EQ(t.output.str(), "");
  EXPECT_EQ(t.log.str(), "diag\nERROR: bad\n");
  set_output_to_log(t.e, 0);
  emit_message(t.e, msg_output, "back\n");
  EXPECT_EQ(t.output.str(), "back\n");
  EXPECT_EQ(get_output_to_log(t.e), 0);
}

TEST(MessageErrors, ErrorCountRisesToOneOnly) {
  CapturedEngine t;
  report_error(t.e, "first", 0);
  EXPECT_EQ(t.e.messages.input_error_count, 1);
  report_error(t.e, "second", 0);
  EXPECT_EQ(t.e.messages.input_error_count, 1);
  // With a count already above zero, report_error leaves it alone: it only lifts 0 to 1, so that
  // an error is never followed by a count of zero.
  t.e.messages.input_error_count = 5;
  report_error(t.e, "third", 0);
  EXPECT_EQ(t.e.messages.input_error_count, 5);
  EXPECT_EQ(t.screen.str(), "ERROR: first\nERROR: second\nERROR: third\n");
  EXPECT_EQ(t.output.str(), t.screen.str());
}

// The readers' helper counts every error, so one read reports how many it found.
TEST(MessageErrors, InputErrorCountsEachErrorAndStopsOnlyWhenAsked) {
  CapturedEngine t;
  // Without the third argument the error does not stop, the same as passing 0.
  input_error(t.e, "first");
  input_error(t.e, "second", 0);
  EXPECT_EQ(t.e.messages.input_error_count, 2);
  report_error(t.e, "uncounted", 0);
  EXPECT_EQ(t.e.messages.input_error_count, 2);
  EXPECT_EQ(t.screen.str(), "ERROR: first\nERROR: second\nERROR: uncounted\n");

  bool after = false;
  EXPECT_EQ(run_guarded(t.e,
                        [&] {
                          input_error(t.e, "fatal", 1);
                          after = true;
                        }),
            3);
  EXPECT_FALSE(after);
}

TEST(MessageErrors, FatalErrorUnwindsToTheGuardWithTheCount) {
  CapturedEngine t;
  bool after = false;
  // The flag after stays false only if report_error does not return to the lambda when its stop
  // argument is 1.
  int result = run_guarded(t.e, [&] {
    t.e.messages.input_error_count = 3;
    report_error(t.e, "Calculations terminating due to input errors.", 1);
    after = true;
  });
  EXPECT_FALSE(after);
  EXPECT_EQ(result, 3);
  const char* expect = "ERROR: Calculations terminating due to input errors.\nStopping.\n";
  EXPECT_EQ(t.screen.str(), expect);
  EXPECT_EQ(t.output.str(), expect);

  CapturedEngine fresh;
  // The count starts at 0 and is lifted to 1 by the error, so a fatal error on a new engine cannot
  // look like success.
  EXPECT_EQ(run_guarded(fresh.e, [&] { report_error(fresh.e, "x", 1); }), 1);
  // A call that returns normally gives 0, even directly after a fatal one on the same engine.
  EXPECT_EQ(run_guarded(fresh.e, [] {}), 0);
}

TEST(MessageErrors, ExhaustedMemoryAtTheGuard) {
  CapturedEngine t;
  // The guard also catches std::bad_alloc and turns it into two error lines and a result of 1, so
  // failed allocations need no handling at the place where they occur.
  int result = run_guarded(t.e, [] { throw std::bad_alloc(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(t.screen.str(),
            "ERROR: NULL pointer returned from malloc or realloc.\nERROR: Program "
            "terminating.\nStopping.\n");
}

TEST(MessageErrors, ErrorEndsAPendingStatusLine) {
  CapturedEngine t;
  // A pending status line has left the screen cursor in the middle of a line. The error first
  // writes a newline there, but not to the output file, and clears the flag so that the next error
  // adds no empty line.
  t.e.messages.status_pending = 1;
  report_error(t.e, "x", 0);
  EXPECT_EQ(t.screen.str(), "\nERROR: x\n");
  EXPECT_EQ(t.output.str(), "ERROR: x\n");
  EXPECT_EQ(t.e.messages.status_pending, 0);
}

struct WarningCase {
  int limit;
  int logging;
  int warnings;
  int on_screen;  // warnings expected on the screen (and in the output file)
};

TEST(MessageWarnings, LimitAndLog) {
  // A limit of n shows n + 1 warnings: with a limit of 5 the first six of twenty appear and the
  // other fourteen are only counted. A limit of 0 still shows one, and -1 removes the limit.
  const WarningCase cases[] = {
      {0, 1, 3, 1}, {-1, 1, 150, 150}, {100, 1, 150, 101}, {100, 0, 102, 101}, {5, 0, 20, 6},
  };
  for (const WarningCase& c : cases) {
    CapturedEngine t;
    t.e.settings.warning_limit = c.limit;
    t.e.settings.print.logfile = c.logging;
    for (int i = 0; i < c.warnings; ++i) report_warning(t.e, "w");
    SCOPED_TRACE(c.limit);
    std::string one = "WARNING: w\n";
    std::string screen;
    for (int i = 0; i < c.on_screen; ++i) screen += one;
    std::string all;
    for (int i = 0; i < c.warnings; ++i) all += one;
    EXPECT_EQ(t.screen.str(), screen);
    EXPECT_EQ(t.output.str(), screen);
    // The log ignores the limit and receives each warning while logging is on. With a limit of 100
    // and 150 warnings it holds 150 lines and the screen 101.
    EXPECT_EQ(t.log.str(), c.logging ? all : "");
    EXPECT_EQ(t.e.messages.warning_count, c.warnings);
    EXPECT_EQ(t.e.messages.input_error_count, 0);
  }
}

// State 7 obeys the advection switch and state 8 the transport switch. A switch set to 0 keeps the
// warning off the screen, yet it is still logged and counted, so "a" and "b" appear in the log and
// in the count of 3.
TEST(MessageWarnings, AdvectionAndTransportSwitches) {
  CapturedEngine t;
  t.e.settings.print.logfile = 1;
  t.e.settings.calculation_state = 7;
  t.e.settings.advection.warnings = 0;
  report_warning(t.e, "a");
  t.e.settings.calculation_state = 8;
  t.e.settings.transport.warnings = 0;
  report_warning(t.e, "b");
  t.e.settings.calculation_state = 7;  // transport switch does not apply in advection
  t.e.settings.advection.warnings = 1;
  report_warning(t.e, "c");
  EXPECT_EQ(t.screen.str(), "WARNING: c\n");
  EXPECT_EQ(t.log.str(), "WARNING: a\nWARNING: b\nWARNING: c\n");
  EXPECT_EQ(t.e.messages.warning_count, 3);
}

TEST(MessageHandlers, EveryHandlerGetsEveryMessageAndTheTenthIsFatal) {
  CapturedEngine t;
  // Eight more registrations of the same handler: nine in all, each writes once.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(register_output_handler(t.e, file_output_handler, nullptr), 1);
  EXPECT_EQ(register_output_handler(t.e, nullptr, nullptr), 1);  // ignored
  // CapturedEngine brings one handler of its own and the loop adds eight. The null registration
  // returned 1 but took no place.
  EXPECT_EQ(t.e.messages.handler_count, 9);
  emit_message(t.e, msg_screen, "x");
  EXPECT_EQ(t.screen.str(), "xxxxxxxxx");
  t.clear();
  int result =
      run_guarded(t.e, [&] { register_output_handler(t.e, file_output_handler, nullptr); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(t.stderr_text.str(), "Too many callbacks.\nSee output\n");
  // The text is searched for, not compared as a whole, because each of the nine handlers writes
  // the error to the same screen stream.
  EXPECT_NE(t.screen.str().find("ERROR: Too many callbacks.\nSee output\n\nStopping.\n"),
            std::string::npos);
  // With no handler left, report_error has nowhere to write and must still return normally.
  clear_output_handlers(t.e);
  t.clear();
  report_error(t.e, "nobody hears", 0);
  EXPECT_EQ(t.screen.str(), "");
}

TEST(MessageHandlers, OpenSelectedOutputFileAndFailure) {
  CapturedEngine t;
  t.e.settings.selected_output.in = 1;
  const std::string path = ::testing::TempDir() + "geocore_selected.sel";
  ASSERT_EQ(open_output_stream(t.e, msg_selected_output, path), 1);
  emit_message(t.e, msg_selected_output, "pH\tpe\n");
  // The file is read back through a second stream while the engine still has its own open.
  EXPECT_EQ(flush_output_stream(t.e, msg_selected_output), 1);
  {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "pH\tpe");
  }
  // Opening again truncates the file.
  ASSERT_EQ(open_output_stream(t.e, msg_selected_output, path), 1);
  emit_message(t.e, msg_selected_output, "x\n");
  {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "x\n");
  }
  // A file that cannot be opened is reported by a result of 0, not by a fatal error, so the caller
  // has to check it.
  EXPECT_EQ(open_output_stream(t.e, msg_dump, "/nonexistent-dir/dump.out"), 0);
  EXPECT_EQ(open_output_stream(t.e, msg_output, "anything"), 1);  // other types: nothing to open
  std::remove(path.c_str());
}

TEST(MessageHandlers, CloseLeavesTheStandardStreamsOpen) {
  // A plain engine is used so that the screen stream can be one that the test owns.
  Engine e;
  register_output_handler(e, file_output_handler, nullptr);
  std::ostringstream screen;
  e.messages.streams.screen_stream = &screen;
  // Close requests on a stream the engine did not open only flush it and mark it absent.
  file_output_handler(e, action_close, msg_screen, "", 0, nullptr, "");
  // The screen object is destroyed before the engine, so the engine must not keep a pointer to it
  // after the close.
  EXPECT_EQ(e.messages.streams.screen_stream, nullptr);
  screen << "still usable";
  EXPECT_EQ(screen.str(), "still usable");
}

}  // namespace
