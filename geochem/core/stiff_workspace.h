// What the kinetics keeps for the stiff integrator of one cell: the state the integrator
// and the kinetics callbacks share, the integrated vector with its tolerances, the saved
// assemblages the callbacks put back, and the integrator itself. All of it outlives the
// integration, so that the next cell with as many reactants reuses it without allocating.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geochem/core/entities.h"

namespace kaldera {

// Read and written by the integrator and by the right-hand side it calls.
struct cvode_shared {
  int f_failed = 0;    // set by the right-hand side when the chemistry was not solved
  int check_call = 0;  // 1 while the integrator only asks whether a state can be evaluated
  double last_good_time = 0.0;
  std::vector<double> last_good_y;  // empty until a check has succeeded
  double time_offset = 0.0;         // start of the reaction step
  double sim_time = 0.0;            // time_offset + the integrator's current time
  double interval_fraction = 0.0;   // part of the CVode interval done so far
  int rate_not_finite = -1;         // reactant whose rate was no number at the last evaluation
  int initial_state_failed = 0;     // 1 when CVode could not evaluate its starting state
};

// Base of the integrator (its memory, vectors and their environment), which the kinetics
// defines; owned through it here so the engine's state needs no kinetics header.
struct stiff_memory {
  virtual ~stiff_memory() = default;
};

struct StiffWorkspace {
  cvode_shared shared;
  std::unique_ptr<stiff_memory> mem;
  std::vector<double> y;
  std::vector<double> abstol;
  std::vector<std::string> names;  // of the reactants, for the integrator's messages
  std::vector<double> jacobian_base, jacobian_rates;  // rates of the Jacobian's states
  std::optional<pp_assemblage> pp_assemblage_save;
  std::optional<s_s_assemblage> s_s_assemblage_save;
};

}  // namespace kaldera
