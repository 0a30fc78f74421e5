#include "transport/framework/utl_stop.h"

#include "platform/errors.h"

namespace quorax {

void UTL_STOP(std::ostream& screen, std::string_view text) {
  if (text.find_first_not_of(' ') != std::string_view::npos) screen << ' ' << text << '\n';
  screen.flush();
  throw korva::RunStop{1};
}

}  // namespace quorax
