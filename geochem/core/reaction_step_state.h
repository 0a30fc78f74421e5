// State of a reaction calculation: the step being calculated, the entities it adds up, the
// starting activities the assembly gathers, and the assemblages kept for a retry.
#pragma once

#include <optional>
#include <vector>

#include "geochem/core/entities.h"
#include "geochem/core/settings.h"

namespace kaldera {

struct ReactionStepState {
  // The step number and its amount are the model's (ModelState::reaction_step_number).
  int transport_cell_number = -1;
  // The entities the step adds up (a reaction calculation); the user's selection stays in
  // settings.use for the printed using lines and the failure dump.
  use_selection selection;
  // After assembly the exchanger and surface in use are the work entities -1.
  int work_entities_in_use = 0;
  // Starting log activities by master number, and by species index under Pitzer.
  std::vector<double> master_la;
  std::vector<char> master_la_given;
  std::vector<double> species_lg;
  std::vector<char> species_lg_given;
  // Assemblages as they were before the step, put back on a negative total (held while
  // the flag is set; the records keep their storage from step to step).
  pp_assemblage pp_before;
  s_s_assemblage ss_before;
  bool pp_before_held = false;
  bool ss_before_held = false;
  // The entities in use before the first attempt of an equilibration, put back for each
  // retry, and the savers' scratch: kept so that a warm step allocates nothing.
  pp_assemblage kept_pp;
  s_s_assemblage kept_ss;
  gas_phase kept_gas;
  kinetics kept_kinetics;
  std::vector<exchange_component> saved_exchange_components;
  std::vector<surface_component> saved_surface_components;
  std::vector<unknown*> saved_site_unknowns;
  // The masters a solution's totals and activities name, looked up by name only when the
  // names (interned texts) or the database differ from those of the last solution added.
  struct NameLookups {
    int generation = -1;
    std::vector<const std::string*> names;
    std::vector<const master*> masters;
  };
  NameLookups total_lookups;
  NameLookups activity_lookups;
  // A batch reaction with kinetics reacts copies numbered like a cell; the failure dump
  // writes them under the numbers the user gave (the solution's: the mixture's, if mixed).
  std::optional<use_selection> dump_numbers;
};

}  // namespace kaldera
