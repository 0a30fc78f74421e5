// The embedded BASIC interpreter's interface to the engine: compiling a program text into
// its owner, running a command text against it, and the interpreter's own escape.
#pragma once

#include <string>

#include "geochem/core/basic_program.h"

namespace kaldera {

struct Engine;

// The interpreter's return point. Deliberately not derived from std::exception, and
// caught only inside the interpreter: no caller ever sees one.
struct BasicEscape {
  int code = 0;
};

inline constexpr int basic_escape_error = 42;   // a BASIC error, text already reported
inline constexpr int basic_escape_break = -20;  // STOP
inline constexpr int basic_escape_io = -10;     // a file LOAD, MERGE or RUN cannot open

// Starts from an empty program, processes text (numbered lines are stored, other lines run
// at once) and leaves what was built in program, also after a failure. 0 on success, else
// the code of the last escape.
int basic_compile_program(Engine& e, const std::string& text, basic_program& program);

// Processes commands against program ("run", or "new; quit" to release it). 0 on success,
// else the code of the last escape.
int basic_run_commands(Engine& e, const std::string& commands, basic_program& program);

// Reports text as an error (counted, no stop) and escapes with code 42.
[[noreturn]] void basic_error(Engine& e, const std::string& text);

// Sets the escape code and raises it.
[[noreturn]] void basic_escape(Engine& e, int code);

}  // namespace kaldera

namespace kaldera {

// How an owner runs its program: compiles it first when recompile is set (then clears
// it) and runs "run". A failure of either is the fatal error fatal_text of the caller.
void basic_run_program(Engine& e, const std::string& commands, int& recompile,
                       basic_program& program, const std::string& fatal_text);

}  // namespace kaldera
