// The run stop: writes the message and unwinds to main with exit status 1.
#pragma once
#include <ostream>
#include <string_view>

namespace quorax {

// Prints " " + text (and a line end) when text is not blank, then throws korva::RunStop{1}.
[[noreturn]] void UTL_STOP(std::ostream& screen, std::string_view text);

}  // namespace quorax
