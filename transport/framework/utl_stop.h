// The run stop: writes the message and unwinds to main with exit status 1.
#pragma once
#include <initializer_list>
#include <ostream>
#include <string_view>

#include "platform/units.h"

namespace quorax {

// Prints " " + text (and a line end) when text is not blank, then throws korva::RunStop{1}.
[[noreturn]] void UTL_STOP(std::ostream& screen, std::string_view text);

// A stop whose message stands on the listing: the lines go to the listing (each as
// written) and to the screen, and the stop carries that it is listed.
[[noreturn]] void UTL_STOP_LISTED(std::ostream& screen, korva::Unit& listing,
                                  std::initializer_list<std::string_view> lines);

}  // namespace quorax
