// The kinetics block of the printed results: the rates' deltas and totals of the step, with
// the time lines of the calculation.
#include <algorithm>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/solver/equilibrium.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

// Works out the times of kinetic steps and prints the rates with their changes and formulas.
// print_kinetics_block chooses the kinetics definition and the time lines by calculation state,
// and asks kinetics_incremented_time for the elapsed time of incremental reactions. Both time
// functions number steps from 1 and read a negative count_steps as one time cut into that many
// equal parts.
const char* text_of(const std::string* s) {
  return s != nullptr ? s->c_str() : "";
}

}  // namespace

// Time elapsed after step n. With steps {100} and a count of -4, step 3 gives 75. With the list
// {10, 20}, step 3 repeats the last entry and gives 50.
double kinetics_incremented_time(const kinetics& k, int n) {
  if (k.steps.empty() || n < 1) return 0.0;
  if (k.count_steps < 0) {
    const int parts = -k.count_steps;
    return n > parts ? k.steps[0] : k.steps[0] * n / parts;
  }
  double sum = 0.0;
  for (int i = 0; i < n; ++i)
    sum += k.steps[std::min(static_cast<std::size_t>(i), k.steps.size() - 1)];
  return sum;
}

// Unlike the sum above, list entries are returned as they stand. For 100 in 4 parts, step 3 gives
// 25 if incremental and 75 if not; past the last part these become 0 and 100.
double kinetics_time_of_step(const kinetics& k, int n, int incremental) {
  if (k.steps.empty() || n < 1) return 0.0;
  if (k.count_steps < 0) {
    const int parts = -k.count_steps;
    if (incremental != 0) return n > parts ? 0.0 : k.steps[0] / parts;
    return n > parts ? k.steps[0] : k.steps[0] * n / parts;
  }
  return k.steps[std::min(static_cast<std::size_t>(n), k.steps.size()) - 1];
}

int print_kinetics_block(Engine& e) {
  const print_switches& ps = e.settings.print;
  const use_selection& use = e.settings.use;
  const int state = e.settings.calculation_state;
  if (ps.all == 0 || ps.kinetics == 0 || state < 5 || use.kinetics_in == 0) return 1;
  const bool coupled = state == 9;
  int index = 0;
  const kinetics* k = find_kinetics(e, coupled ? use.n_kinetics_user : -2, &index);
  if (k == nullptr) return 1;
  // A reaction calculation reacts a working copy; the user knows the definition's number.
  const int shown = coupled ? k->user_number : use.n_kinetics_user;
  std::string text = cformat("Kinetics %d.\t%s\n\n", shown, k->description.c_str());
  const KineticsState& ks = e.kinetics;
  if (coupled) {
    text += cformat("\tTime:      %g seconds\n", ks.rate_sim_time);
    text += cformat("\tTime step: %g seconds\n\n", ks.kinetics_time_step);
  } else if (e.settings.incremental_reactions != 0) {
    text += cformat("\tTime step: %g seconds  (Incremented time: %g seconds)\n\n",
                    ks.kinetics_time_step,
                    kinetics_incremented_time(*k, e.solver.model.reaction_step_number));
  } else {
    text += cformat("\tTime step: %g seconds\n\n", ks.kinetics_time_step);
  }
  text += cformat("\t%-15s%12s%12s   %-15s%12s\n\n", "Rate name", "Delta Moles", "Total Moles",
                  "Reactant", "Coefficient");
  for (const kinetic_reactant& r : k->reactants) {
    // Coupled runs show the change of m since m0; the others show the step's moles with the sign
    // reversed.
    const double delta = coupled ? r.m - r.m0 : -r.moles;
    text += cformat("\t%-15s%12.3e%12.3e", text_of(r.rate_name), delta, r.m);
    bool first = true;
    for (const name_coef& f : r.formula) {
      if (first) {
        text += cformat("   %-15s%12g\n", text_of(f.name), f.coef);
      } else {
        text += cformat("\t%39s   %-15s%12g\n", " ", text_of(f.name), f.coef);
      }
      first = false;
    }
    // Without formula entries the row has no line end yet.
    if (first) text += "\n";
  }
  emit_message(e, msg_output, text + "\n");
  return 1;
}

}  // namespace kaldera
