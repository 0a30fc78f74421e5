// SOLUTION_SPECIES: aqueous species by their association reactions, with log K data and
// activity-coefficient parameters. The equations are checked after the read.
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "geochem/input/species_reader.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// The aqueous part of a reaction line: default activity parameters and the special species.
species* finish_aqueous_species(Engine& e, species* s) {
  s->activity_a = 0.0;
  if (std::fabs(s->charge) <= 1e-9) {
    s->activity_b = 0.1;
    s->activity_model = 0;
  } else {
    s->activity_b = 0.0;
    s->activity_model = 1;
  }
  const std::string& name = *s->name;
  s->species_type = 0;
  if (name == "H+") {
    s->species_type = 1;
    e.db.species_hydrogen_ion = s;
  } else if (name == "H3O+") {
    s->species_type = 1;
    e.db.species_hydronium = s;
  } else if (name == "e-") {
    s->species_type = 3;
    s->activity_model = 3;
    e.db.species_electron = s;
  } else if (name == "H2O") {
    s->species_type = 2;
    s->activity_model = 3;
    e.db.species_water = s;
  } else if (name.find("(s)") != std::string::npos) {
    s->species_type = 4;
  } else if (name == "H2") {
    e.db.species_h2_aq = s;
  } else if (name == "O2") {
    e.db.species_o2_aq = s;
  }
  return s;
}

using enum species_option;
constexpr species_option_name own_aqueous_options[] = {{"gamma", gamma},
                                                       {"llnl_gamma", llnl_gamma},
                                                       {"co2_llnl_gamma", co2_llnl_gamma},
                                                       {"activity_water", activity_water},
                                                       {"add_logk", add_logk},
                                                       {"add_log_k", add_logk},
                                                       {"add_constant", add_constant},
                                                       {"dw", dw}};
// gamma stands after the reaction options here; no other name begins with "g", so every
// abbreviation means what it meant before.
constexpr auto aqueous_options = with_reaction_options(own_aqueous_options);

}  // namespace

int read_solution_species_block(Engine& e) {
  static constexpr species_block_kind kind{"Unknown input in SPECIES keyword.", aqueous_options,
                                           finish_aqueous_species, false};
  return read_species_block(e, kind);
}

}  // namespace kaldera
