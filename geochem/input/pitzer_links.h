// The PITZER block's parameter records and their links to the species table: parsing of
// one parameter line, the lookup of a stored parameter, and the linking after each read
// that places the species in their charge regions and generates the E-theta pairs.
#pragma once

#include <memory>
#include <string_view>

#include "geochem/core/solver_state.h"

namespace kaldera {

struct Engine;

// n species names (2 or 3) and up to five numbers; null when the line has too few names
// or no number after them.
std::unique_ptr<pitz_param> parse_pitzer_parameter_line(Engine& e, std::string_view text, int n);
// Position of a stored parameter of p's type with the same names in the same order; -1.
int find_pitzer_parameter(const Engine& e, const pitz_param* p);
// 1, or 0 after a parameter naming an undefined species (an input error).
int pitzer_link_species(Engine& e);
// First slot whose species has this interned name; -1 when none.
int pitzer_species_index(const Engine& e, const std::string* name);
// Position in theta_records of the pair (z1, z2) in either order; -1 when none.
int find_theta_record(const Engine& e, double z1, double z2);
std::unique_ptr<theta_record> new_theta_record();
int clear_theta_record(theta_record* t);

}  // namespace kaldera
