// The initial calculations set the other entities of the USE selection aside and give the
// simulation's selection back afterwards, also when a fatal error unwinds.
#pragma once

#include "geochem/core/engine.h"

namespace kaldera {

// Marks every entity of the USE selection but the solution absent.
inline int set_use_entities(Engine& e) {
  use_selection& use = e.settings.use;
  use.pp_assemblage_in = use.mix_in = use.irrev_in = use.exchange_in = use.kinetics_in = 0;
  use.surface_in = use.temperature_in = use.gas_phase_in = use.s_s_assemblage_in = 0;
  return 1;
}

// Given a model pointer (the entity the calculation works on), also clears it on the way
// out, so nothing points at an entity the calculation's savers may have replaced.
template <class T = void>
struct UseSetAside {
  Engine& e;
  use_selection saved;
  T** in_model = nullptr;
  explicit UseSetAside(Engine& engine, T** model_pointer = nullptr)
      : e(engine), saved(engine.settings.use), in_model(model_pointer) {
    set_use_entities(e);
  }
  ~UseSetAside() {
    e.settings.use = saved;
    if (in_model != nullptr) *in_model = nullptr;
  }
  UseSetAside(const UseSetAside&) = delete;
  UseSetAside& operator=(const UseSetAside&) = delete;
};

}  // namespace kaldera
