// The blocks the BASIC programs write into the engine's output.
#pragma once

namespace kaldera {

struct Engine;

// The user-print block of the result blocks: title "User print", the USER_PRINT program
// compiled when changed and run, then an empty line. A BASIC failure is fatal.
int print_user_print_block(Engine& e);

// Installs the interpreter's entries that lower layers call through the engine's state.
void basic_install_engine_hooks(Engine& e);

}  // namespace kaldera
