// The phase-assemblage block of the results and the saver that turns the pure-phase
// unknowns back into an assemblage record.
#include <algorithm>
#include <memory>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/solver/equilibrium.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

}  // namespace

// Returns at once when the model has no pure-phase unknown; otherwise builds the whole table in
// one string and emits it once. To show the change of a step it has to run before
// save_pure_phase_results: after that the unknowns point at the stored record, whose moles are
// already the final ones with a zero delta, and outside state 9 the change would print as zero.
int print_phase_assemblage_block(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.first_pure_phase_unknown < 0) return 1;
  const bool coupled = e.settings.calculation_state == 9;
  print_title_centered(e, "Phase assemblage");
  std::string text = cformat("%73s\n", "Moles in assemblage");
  text += cformat("%-18s%7s%8s%8s", "Phase", "SI", "log IAP", "log KT");
  text += cformat(" %12s%12s%12s", " Initial", " Final", " Delta");
  text += "\n\n";
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_PURE_PHASE) continue;
    const auto it = m.phase_index.find(u->p);
    const int pi = it != m.phase_index.end() ? it->second : -1;
    const std::string& name = name_of(u->p->name);
    if (pi >= 0 && u->p->in != 0 && m.phase_reactions[static_cast<std::size_t>(pi)] != nullptr) {
      const double iap = phase_log_iap(m, pi);
      const double log_k = m.arena.phase_log_k()[pi];
      text += cformat("%-18s%7.2f%8.2f%8.2f", name.c_str(), iap - log_k, iap, log_k);
    } else {
      // The 23 characters stand in for the SI, log IAP and log KT columns of 7, 8 and 8, so the
      // amounts that follow stay aligned.
      text += cformat("%-18s%23s", name.c_str(), "Element not present.");
    }
    // This is a reference into the model, so clamping a negative result to zero also changes what
    // save_pure_phase_results stores later.
    double& final_moles = m.moles[static_cast<std::size_t>(i)];
    if (final_moles < 0.0) final_moles = 0.0;
    const pure_phase* p = u->pure;
    // Outside state 9 the starting amount is moles plus delta, since delta holds what was released
    // before the step: 0.9 left and 0.1 released print as 1.0.
    const double initial = p == nullptr ? 0.0 : (coupled ? p->initial_moles : p->moles + p->delta);
    std::string amounts =
        cformat(" %11.3e %11.3e %11.3e", initial, final_moles, final_moles - initial);
    // Each number takes 12 characters, so positions 12 to 23 are the final amount; blanking them
    // keeps the initial and delta columns in place.
    if (final_moles == 0.0) std::fill(amounts.begin() + 12, amounts.begin() + 24, ' ');
    if (p != nullptr && p->add_formula != nullptr)
      text += cformat("\n         %-18s%-15s%36s\n", p->add_formula->c_str(), " is reactant",
                      amounts.c_str());
    else
      text += cformat("%37s\n", amounts.c_str());
  }
  emit_message(e, msg_output, text + "\n");
  return 1;
}

// Copies the assemblage in use under the number n_user, overwrites the copy's moles with the
// model's results and hands it to the entity store. Without an assemblage in use it changes
// nothing.
int save_pure_phase_results(Engine& e, int n_user) {
  ModelState& m = e.solver.model;
  const pp_assemblage* in_use = m.use_pp_assemblage;
  if (in_use == nullptr) return 1;
  auto saved = std::make_unique<pp_assemblage>();
  copy_pp_assemblage(e, in_use, saved.get(), n_user);
  saved->user_number_end = n_user;
  saved->new_definition = 0;
  saved->description = simulation_description(e, "Pure-phase assemblage after simulation %d.");
  std::size_t next = 0;
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_PURE_PHASE) continue;
    // Entries without a phase got no unknown in add_pure_phase_unknowns, so they are stepped over
    // to keep entries and unknowns paired by order.
    while (next < saved->pure_phases.size() && saved->pure_phases[next].phase_ptr == nullptr)
      ++next;
    if (next >= saved->pure_phases.size()) break;
    pure_phase& p = saved->pure_phases[next++];
    p.moles = m.moles[static_cast<std::size_t>(i)];
    p.delta = 0.0;
  }
  // Ownership passes to the store here, so the record is reached through raw from now on.
  pp_assemblage* raw = store_by_user_number(e.entities.pp_assemblages, std::move(saved));
  // The unknowns refer to the stored record; the model holds no assemblage in use until
  // the next preparation finds one.
  next = 0;
  for (int i = 0; i < m.count_unknowns; ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_PURE_PHASE) continue;
    while (next < raw->pure_phases.size() && raw->pure_phases[next].phase_ptr == nullptr) ++next;
    if (next >= raw->pure_phases.size()) break;
    u->pure = &raw->pure_phases[next++];
  }
  m.use_pp_assemblage = nullptr;
  return 1;
}

}  // namespace kaldera
