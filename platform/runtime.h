// Process-wide services: floating-point modes, processor time, console interrupts, prompts.
#pragma once
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace korva {

// Flush-to-zero and denormals-are-zero on, every floating-point exception masked.
// Called once at the start of main.
void set_floating_point_modes();

// Processor time of the process in seconds.
double cpu_seconds();

// Bytes of physical memory of the machine; 0 when the system cannot tell.
unsigned long long physical_memory_bytes();

// SIGINT, SIGQUIT and SIGHUP set a flag; the long loops poll it.
void install_interrupt_handlers();
// 0, or the number of the first signal received since the last clear.
int pending_interrupt();
void clear_interrupt();
// Throws Interrupted when a signal is pending.
void poll_interrupt();
// "control-C" (SIGINT), "control-BREAK" (SIGQUIT), "window-CLOSE" (SIGHUP), else "unknown".
const char* interrupt_event_name(int signal);

// Writes prompt (no line end) to out, reads one line from in without its line end.
// nullopt at end of input: the caller stops, it never loops on a closed stream.
std::optional<std::string> prompt_line(std::string_view prompt, std::istream& in,
                                       std::ostream& out);

// The folder of the running program's own file (links resolved), so that files installed
// beside it are found wherever the installation was moved; empty when it cannot be told.
std::filesystem::path program_directory(const char* argv0);

}  // namespace korva
