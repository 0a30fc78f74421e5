#include "platform/runtime.h"

#include <csignal>
#include <ctime>
#include <istream>
#include <ostream>

#include "platform/errors.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#include <xmmintrin.h>
#define KORVA_HAVE_MXCSR 1
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#define KORVA_HAVE_POSIX 1
#endif
#include <cfenv>

namespace korva {

namespace {
volatile std::sig_atomic_t g_pending = 0;

extern "C" void on_interrupt(int sig) {
  if (g_pending == 0) g_pending = sig;
}
}  // namespace

void set_floating_point_modes() {
#if defined(KORVA_HAVE_MXCSR)
  // FTZ (bit 15), DAZ (bit 6) and the six exception masks (bits 7-12).
  unsigned csr = _mm_getcsr();
  csr |= 0x8000u | 0x0040u | 0x1F80u;
  _mm_setcsr(csr);
#elif defined(__aarch64__)
  // FZ (bit 24) flushes denormal operands and results; clearing the trap enables
  // (bits 8-12, 15) masks every exception.
  unsigned long fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= (1ul << 24);
  fpcr &= ~((0x1Ful << 8) | (1ul << 15));
  __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#else
  // No flush-to-zero control here; exceptions are masked by default in the C environment.
  std::feclearexcept(FE_ALL_EXCEPT);
#endif
}

double cpu_seconds() {
#if defined(KORVA_HAVE_POSIX)
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) == 0) {
    return static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  }
#endif
  std::clock_t c = std::clock();
  return c == static_cast<std::clock_t>(-1) ? 0.0 : static_cast<double>(c) / CLOCKS_PER_SEC;
}

unsigned long long physical_memory_bytes() {
#if defined(KORVA_HAVE_POSIX) && defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page);
#endif
  return 0;
}

void install_interrupt_handlers() {
#if defined(KORVA_HAVE_POSIX)
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
#else
  std::signal(SIGINT, on_interrupt);
#if defined(SIGBREAK)
  std::signal(SIGBREAK, on_interrupt);
#endif
#endif
}

int pending_interrupt() {
  return g_pending;
}

void clear_interrupt() {
  g_pending = 0;
}

void poll_interrupt() {
  int s = g_pending;
  if (s != 0) throw Interrupted{s};
}

const char* interrupt_event_name(int signal) {
  if (signal == SIGINT) return "control-C";
#if defined(SIGQUIT)
  if (signal == SIGQUIT) return "control-BREAK";
#endif
#if defined(SIGBREAK)
  if (signal == SIGBREAK) return "control-BREAK";
#endif
#if defined(SIGHUP)
  if (signal == SIGHUP) return "window-CLOSE";
#endif
  return "unknown";
}

std::optional<std::string> prompt_line(std::string_view prompt, std::istream& in,
                                       std::ostream& out) {
  out << prompt;
  out.flush();
  std::string line;
  if (!std::getline(in, line)) {
    // A last line without a line end still counts; nothing at all is the end of input.
    if (line.empty()) return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::filesystem::path program_directory(const char* argv0) {
  std::error_code ec;
  // Linux names the running file itself; argv[0] is only what the caller typed.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) {
    if (argv0 == nullptr || std::string_view(argv0).find('/') == std::string_view::npos) return {};
    self = std::filesystem::weakly_canonical(argv0, ec);
    if (ec) return {};
  }
  return self.parent_path();
}

}  // namespace korva
