// The matrix printer of the constrained Newton step's debugging output.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/solver/equilibrium.h"
#include "platform/cformat.h"

namespace kaldera {

int print_tableau_rows(Engine& e, const double* a, int rows, int columns, int row_stride) {
  std::string text;
  for (int i = 0; i < rows; ++i) {
    text += korva::cformat("%d\n", i);
    const double* row = a + static_cast<std::ptrdiff_t>(i) * row_stride;
    for (int j = 0; j < columns; ++j) {
      text += korva::cformat("%11.2e", row[j]);
      // Eight values to a line.
      if ((j + 1) % 8 == 0 || j + 1 == columns) text += "\n";
    }
    text += "\n";
  }
  text += "\n";
  emit_message(e, msg_output, text);
  return 1;
}

}  // namespace kaldera
