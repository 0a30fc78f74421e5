/*
 * Ends a run by throwing korva::RunStop with status 1, after writing the message and flushing the
 * screen; the listed form also writes the lines to the listing and marks the stop as listed.
 */
#include "transport/framework/utl_stop.h"

#include "platform/errors.h"

namespace quorax {

void UTL_STOP(std::ostream& screen, std::string_view text) {
  if (text.find_first_not_of(' ') != std::string_view::npos) screen << ' ' << text << '\n';
  screen.flush();
  throw korva::RunStop{1};
}

void UTL_STOP_LISTED(std::ostream& screen, korva::Unit& listing,
                     std::initializer_list<std::string_view> lines) {
  for (const std::string_view line : lines) screen << line << '\n';
  screen.flush();
  for (const std::string_view line : lines) listing.write_record(line);
  throw korva::RunStop{1, true};
}

}  // namespace quorax
