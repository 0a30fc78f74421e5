#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/input/readers.h"
namespace kaldera {
int read_solution_spread_block(Engine& e) {
  input_error(e, "The SOLUTION_SPREAD keyword is not built yet; its block was skipped.", 0);
  for (;;) {
    const int j = get_checked_line(e, "Skipping SOLUTION_SPREAD", 0, 1, 1, 1);
    if (j == line_keyword || j == line_end_of_input) return j;
  }
}
}  // namespace kaldera
