// Non-local returns shared by both engines. None derives from std::exception, so a
// generic catch cannot swallow one; main catches them, closes every unit and exits.
#pragma once
#include <string>

namespace korva {

// A stop of the transport engine (UTL_STOP and every error stop before it). The
// message, if any, has already been written; status is the process exit status.
struct RunStop {
  int status = 1;
  bool listed = false;  // the message already stands at the end of the listing
};

// A fatal file error: the diagnostic line is printed by main. number is the error
// number (exit status, clamped to 1..255 by main); text ends with unit and file name.
struct FatalIo {
  int number = 1;
  std::string text;
};

// A console interrupt noticed by a poll; exit status 128 + signal.
struct Interrupted {
  int signal = 0;
};

}  // namespace korva
