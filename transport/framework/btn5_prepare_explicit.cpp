/*
 * Prepares an explicit step for the current component by copying concentrations of cells with a
 * nonzero boundary into the weighted array, leaving other cells untouched, and zeroing that
 * component's step budget.
 */
#include <algorithm>

#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"

namespace quorax {

void BTN5_PREPARE_EXPLICIT(TransportRun& run) {
  const int icomp = run.state.ICOMP;
  const auto boundary = run.ix_component(run.btn.CELL_BOUNDARY, icomp);
  const auto conc = run.x_component(run.btn.CONC, icomp);
  const auto weighted = run.x_component(run.btn.CONC_WEIGHTED, icomp);
  for (std::size_t n = 0; n < boundary.size(); ++n) {
    if (boundary[n] != 0) weighted[n] = conc[n];
  }
  const auto budget = run.budget_step(icomp);
  std::fill(budget.begin(), budget.end(), 0.0);
}

}  // namespace quorax
