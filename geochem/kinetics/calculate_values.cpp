/*
 * Evaluates the isotope tables' user-defined values by running one BASIC program per definition,
 * then derives the ratios and alphas from them. Each program hands its result back through the
 * single slot basic_save_result, so the slot is reset before a run and read straight after it.
 */
#include "geochem/kinetics/calculate_values.h"

#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/kinetics/basic_chem.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/solver/isotopes.h"
#include "platform/cformat.h"

namespace kaldera {

int run_calculate_values(Engine& e) {
  IsotopeTables& iso = e.solver.isotopes;
  // All entries are cleared before the first program runs, so none still carries the calculated
  // mark of an earlier pass.
  for (auto& cv : iso.calculate_values) {
    cv->calculated = 0;
    cv->value = -9999.999;
  }
  for (auto& cv : iso.calculate_values) {
    const char* name = cv->name != nullptr ? cv->name->c_str() : "";
    e.basic.basic_save_result = basic_unsaved;
    if (cv->new_def != 0) {
      if (basic_compile_program(e, cv->commands, cv->program) != 0)
        report_error(e, korva::cformat("Fatal Basic error in CALCULATE_VALUES %s.", name), 1);
      // Cleared once compiled, so later passes run the stored program without compiling it again.
      cv->new_def = 0;
    }
    if (basic_run_commands(e, "run", cv->program) != 0)
      report_error(e, korva::cformat("Fatal Basic error in calculate_value %s.", name), 1);
    if (e.basic.basic_save_result == basic_unsaved)
      report_error(e, korva::cformat("Calculated value not SAVE'd for %s.", name), 1);
    cv->calculated = 1;
    cv->value = e.basic.basic_save_result;
  }
  update_isotope_ratios_and_alphas(e);
  for (auto& a : iso.isotope_alphas)
    if (a->named_logk != nullptr) a->named_logk_value = log_k_named_expression(e, *a->named_logk);
  return 1;
}

}  // namespace kaldera
