// What exchangers and surfaces share when their sites are tied to a mineral of an
// equilibrium-phase assemblage or to a kinetic reactant: finding what they are tied to,
// and the messages when it is missing.
#pragma once

#include <string>

#include "geochem/core/engine.h"

namespace kaldera {

// The texts of one kind of site holder (exchanger or surface); the formats take the same
// arguments for both kinds.
struct site_link_texts {
  int master_type;            // master-species type of the sites: 5 exchange, 6 surface
  const char* no_master;      // followed by the formula
  const char* no_assemblage;  // %d user number, %s formula
  const char* no_phase;       // %s phase, %s formula, %d user number
  const char* no_kinetics;    // %d user number, %s formula
  const char* no_reactant;    // %s rate, %s formula, %d user number
};

// The first element of formula whose master species is of the sites' type; nullptr, after
// the input errors, when there is none.
master* site_master_of(Engine& e, const std::string& formula, const site_link_texts& t);
// The pure phase phase_name of assemblage n_user; nullptr after the input error.
pure_phase* related_pure_phase(Engine& e, int n_user, const std::string& phase_name,
                               const std::string& formula, const site_link_texts& t);
// The reactant rate_name of KINETICS n_user (the block goes to *k when given); nullptr
// after the input error.
kinetic_reactant* related_reactant(Engine& e, int n_user, const std::string& rate_name,
                                   const std::string& formula, const site_link_texts& t,
                                   kinetics** k = nullptr);

}  // namespace kaldera
