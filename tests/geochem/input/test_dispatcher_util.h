// An initialised engine reading keyword text from a string, with captured output.
#pragma once

#include <string>

#include "geochem/core/engine_init.h"
#include "geochem/core/line_reader.h"
#include "geochem/input/keywords.h"
#include "geochem/input/tidy.h"
#include "tests/geochem/core/geocore_test_util.h"

namespace kaldera::testing {

// The least aqueous model that passes the checks after a read: water, H+, e-, H2, O2.
inline const char* const tiny_database = R"(SOLUTION_MASTER_SPECIES
H        H+     -1.0    H       1.008
H(0)     H2      0.0    H
H(1)     H+     -1.0    0.0
E        e-      0.0    0.0     0.0
O        H2O     0.0    O       16.00
O(0)     O2      0.0    O
O(-2)    H2O     0.0    0.0
Na       Na+     0.0    Na      22.99
SOLUTION_SPECIES
H+ = H+
   log_k 0.0
e- = e-
   log_k 0.0
H2O = H2O
   log_k 0.0
Na+ = Na+
   log_k 0.0
H2O = OH- + H+
   log_k -14.0
2 H2O = O2 + 4 H+ + 4 e-
   log_k -86.08
2 H+ + 2 e- = H2
   log_k -3.15
END
)";

struct InputEngine : CapturedEngine {
  string_input in;

  InputEngine() { initialize_engine(e); }

  void set_input(const std::string& text, int database = 0) {
    in.text = text;
    in.position = 0;
    install_read_callback(e, string_getc, &in, database);
  }
  // Reads one simulation (or database) and returns read_input_keywords' result.
  int read(const std::string& text, int database = 0) {
    set_input(text, database);
    return read_input_keywords(e);
  }
  // The database pass: read and prepare; 0, or the error count of a fatal end.
  int load(const std::string& text = tiny_database) {
    e.settings.simulation = 0;
    return run_guarded(e, [&] {
      read(text, 1);
      tidy_after_read(e);
    });
  }
  // One simulation of the input: read and prepare under the error return point.
  int simulate(const std::string& text) {
    e.settings.simulation = 1;
    return run_guarded(e, [&] {
      read(text, 0);
      tidy_after_read(e);
    });
  }
  std::string out() const { return output.str(); }
};

}  // namespace kaldera::testing
