// The channels through which BASIC programs and the engine exchange values, and the
// interpreter's scratch kept between calls.
#pragma once

#include <string>
#include <vector>

#include "geochem/core/basic_program.h"
#include "geochem/core/saved_values.h"

namespace kaldera {

struct Engine;

// Values shared between BASIC programs and the engine, valid across calls.
struct BasicState {
  // SAVE writes it; callers that need a value set it to basic_unsaved first.
  double basic_save_result = 0.0;
  int basic_escape_code = 0;  // code of the last escape of the current call, 0 none
  int basic_io_result = 0;    // I/O result of the last I/O escape
  // Rate context read by M, M0 and PARM.
  double rate_m = 0.0;
  double rate_m0 = 0.0;
  std::vector<double> rate_parms;
  // USER_PUNCH column counter, set to 0 by the selected-output writer before each run.
  int punch_column = 0;
  bool punch_heading_warned = false;  // the heading-count warning is given once per run
  bool running = false;               // a compile or run call is under way
  // The user-print block, installed by the engine's owner: the interpreter sits above the
  // result blocks that call it. None: the block is not written.
  int (*user_print_block)(Engine& e) = nullptr;
  // The USER_PUNCH columns of a selected-output row, installed the same way.
  int (*user_punch_columns)(Engine& e) = nullptr;
  // The calculated values, run after every equilibrium calculation; installed likewise.
  int (*calculate_values)(Engine& e) = nullptr;
  // Kept between calls so that a run allocates nothing.
  saved_value put_key;
  std::string line;
  basic_token_list direct_tokens;
};

inline constexpr double basic_unsaved = -99999999.0;

}  // namespace kaldera
