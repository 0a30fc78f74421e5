// The reader shared by SOLUTION_SPECIES, EXCHANGE_SPECIES and SURFACE_SPECIES: a data line
// is an association reaction, option lines set the data of the species last defined.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string>

namespace kaldera {

struct Engine;
struct species;

enum class species_option {
  no_check,
  check,
  gamma,
  mole_balance,
  log_k,
  delta_h,
  analytical_expression,
  llnl_gamma,
  co2_llnl_gamma,
  activity_water,
  add_logk,
  add_constant,
  dw,
  davies,
  offset,
  cd_music
};

struct species_option_name {
  const char* name;  // lower case; list order decides abbreviations
  species_option kind;
};

// The options every species keyword takes, first in each reader's list.
inline constexpr species_option_name reaction_options[] = {
    {"no_check", species_option::no_check},
    {"check", species_option::check},
    {"mb", species_option::mole_balance},
    {"mass_balance", species_option::mole_balance},
    {"log_k", species_option::log_k},
    {"logk", species_option::log_k},
    {"delta_h", species_option::delta_h},
    {"deltah", species_option::delta_h},
    {"analytical_expression", species_option::analytical_expression},
    {"a_e", species_option::analytical_expression},
    {"ae", species_option::analytical_expression},
    {"mole_balance", species_option::mole_balance}};
inline constexpr std::size_t reaction_option_count = std::size(reaction_options);

// A reader's option list: the shared reaction options followed by its own.
template <std::size_t N>
constexpr std::array<species_option_name, reaction_option_count + N> with_reaction_options(
    const species_option_name (&own)[N]) {
  std::array<species_option_name, reaction_option_count + N> all{};
  for (std::size_t i = 0; i < reaction_option_count; ++i) all[i] = reaction_options[i];
  for (std::size_t i = 0; i < N; ++i) all[reaction_option_count + i] = own[i];
  return all;
}

struct species_block_kind {
  const char* unknown_input;  // the message for a line that is no option
  std::span<const species_option_name> options;
  // The species of a reaction line once the common part is stored; nullptr drops the line.
  species* (*finish_equation)(Engine& e, species* s);
  // Exchange species keep their activity model in exchange_activity_model.
  bool exchange_gammas;
};

// Parses the reaction of the current data line and stores the species of its tokens, its
// elements and its reaction; nullptr (counted as a parse error) when the equation is bad.
species* read_species_reaction(Engine& e);

// Reads option and data lines until the next keyword or the end of the text.
int read_species_block(Engine& e, const species_block_kind& kind);

}  // namespace kaldera
