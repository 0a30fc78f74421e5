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

struct UseSetAside {
  Engine& e;
  use_selection saved;
  explicit UseSetAside(Engine& engine) : e(engine), saved(engine.settings.use) {
    set_use_entities(e);
  }
  ~UseSetAside() { e.settings.use = saved; }
  UseSetAside(const UseSetAside&) = delete;
  UseSetAside& operator=(const UseSetAside&) = delete;
};

}  // namespace kaldera
