#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "platform/errors.h"

namespace korva {
namespace {

// Exit code 0 only when every check holds; runs in a child process.
int check_fp_modes() {
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
  // Unmask first, so that the masking below is what keeps the division quiet.
  feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
#endif
  volatile double tiny = 1e-160;
  volatile double denormal = 4.9e-324;  // made before the modes change
  set_floating_point_modes();
  volatile double product = tiny * tiny;  // 1e-320 is denormal: flushed
  if (product != 0.0) return 1;
  volatile double big = 1e300;
  volatile double scaled = denormal * big;  // a denormal operand counts as zero
  if (scaled != 0.0) return 2;
  volatile double zero = 0.0;
  volatile double inf = 1.0 / zero;  // masked: infinity, no trap
  if (!std::isinf(inf)) return 3;
  volatile double nan = zero / zero;
  if (!std::isnan(nan)) return 4;
  return 0;
}

TEST(Runtime, FloatingPointModesFlushDenormalsAndMaskTraps) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "no flush-to-zero control on this processor";
#endif
  EXPECT_EXIT(std::exit(check_fp_modes()), testing::ExitedWithCode(0), "");
  // This process keeps gradual underflow.
  volatile double tiny = 1e-160;
  EXPECT_GT(tiny * tiny, 0.0);
}

int check_interrupts() {
  install_interrupt_handlers();
  if (pending_interrupt() != 0) return 1;
  poll_interrupt();  // nothing pending: returns
  std::raise(SIGINT);
  std::raise(SIGHUP);  // the first signal is the one kept
  if (pending_interrupt() != SIGINT) return 2;
  try {
    poll_interrupt();
    return 3;
  } catch (const Interrupted& i) {
    if (i.signal != SIGINT) return 4;
  }
  clear_interrupt();
  if (pending_interrupt() != 0) return 5;
  std::raise(SIGQUIT);  // handled, not a core dump
  if (pending_interrupt() != SIGQUIT) return 6;
  return 0;
}

TEST(Runtime, InterruptsSetAFlagThatPollsTurnIntoAnUnwind) {
  EXPECT_EXIT(std::exit(check_interrupts()), testing::ExitedWithCode(0), "");
  EXPECT_STREQ(interrupt_event_name(SIGINT), "control-C");
  EXPECT_STREQ(interrupt_event_name(SIGQUIT), "control-BREAK");
  EXPECT_STREQ(interrupt_event_name(SIGHUP), "window-CLOSE");
  EXPECT_STREQ(interrupt_event_name(SIGTERM), "unknown");
}

TEST(Runtime, CpuSecondsAdvanceWithWork) {
  double t0 = cpu_seconds();
  EXPECT_GE(t0, 0.0);
  volatile double x = 0;
  double t1 = t0;
  for (long k = 0; t1 - t0 < 0.02 && k < 2000000000L; ++k) {
    x = x + std::sqrt(static_cast<double>(k));
    if (k % 100000 == 0) t1 = cpu_seconds();
  }
  EXPECT_GE(t1 - t0, 0.02);
}

TEST(Runtime, PromptLineStopsAtEndOfInput) {
  std::istringstream in("unit.nam\r\n\nlast");
  std::ostringstream out;
  EXPECT_EQ(prompt_line("Enter: ", in, out), "unit.nam");
  EXPECT_EQ(prompt_line("Enter: ", in, out), "");
  EXPECT_EQ(prompt_line("Enter: ", in, out), "last");  // no line end after it
  EXPECT_EQ(prompt_line("Enter: ", in, out), std::nullopt);
  EXPECT_EQ(out.str(), "Enter: Enter: Enter: Enter: ");
}

}  // namespace
}  // namespace korva
