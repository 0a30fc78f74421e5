// Kinetic reactants in a batch reaction: every step integrates them over the step's time on
// working copies of the entities in use, all numbered like one cell, so the integrators find
// them as they find a coupled cell's.
#pragma once

#include "geochem/core/kinetics_state.h"
#include "geochem/core/settings.h"

namespace kaldera {

struct Engine;

// The number of the working copies; the kinetics block and the selected output of a
// reaction calculation read the kinetics under it.
inline constexpr int batch_work_cell = -2;

// Lives for the reaction steps of one simulation: installs the working cell's equilibration,
// selection and saver for the integrators and puts the engine's own back when it goes.
class KineticBatch {
 public:
  KineticBatch(Engine& e, const use_selection& given);
  ~KineticBatch();
  KineticBatch(const KineticBatch&) = delete;
  KineticBatch& operator=(const KineticBatch&) = delete;

  // Integrates step n and leaves the model in the state at its end, with the selection of
  // the reports: the user's numbers, the reacted kinetics under batch_work_cell.
  void react_step(int n, int incremental);
  // Incremental reactions: the next step starts from the end of this one.
  void keep_step_result();
  // Stores the reacted reactants under the kinetics' own number, so that a later
  // simulation goes on from them.
  void save_reacted_kinetics();

 private:
  void copy_given_entities();
  Engine& e_;
  use_selection given_;
  save_selection user_save_;
  kinetics_cell_ops engine_ops_;
};

}  // namespace kaldera
