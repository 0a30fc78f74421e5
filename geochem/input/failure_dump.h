// The failure dump "error.inp": the entities in use written as input blocks, so that the
// case that failed can be read and run again. Each writer takes a user number, writes
// nothing for an entity that does not exist and returns 1 (the MIX writer 0 then).
#pragma once

#include <optional>

namespace kaldera {

struct Engine;

int dump_reaction_block(Engine& e, int n_user);
int dump_kinetics_block(Engine& e, int n_user);
int dump_solution_block(Engine& e, int n_user);
int dump_mix_block(Engine& e, int n_user);
int dump_equilibrium_phases_block(Engine& e, int n_user);
// The exchanger and surface are written as their compositions; with equilibrate_with, to
// be equilibrated again with that solution of the dump when read.
int dump_exchange_block(Engine& e, int n_user, std::optional<int> equilibrate_with = {});
int dump_surface_block(Engine& e, int n_user, std::optional<int> equilibrate_with = {});
int dump_gas_phase_block(Engine& e, int n_user);
int dump_solid_solutions_block(Engine& e, int n_user);

// Writes the blocks of the entities selected in use_selection to the dump stream: the
// mixture when one is in use (it is what was reacted), else the solution. cell_kinetics
// names the kinetics of the cell when the failed equilibration left it out (a mixing
// before the integration), so that the dump still holds it.
int dump_entities_in_use(Engine& e, std::optional<int> cell_kinetics = {});
// Opens "error.inp" as the dump stream and writes the entities in use into it; 0 after
// "Can't open file, error.inp." when it cannot be opened.
int write_failure_dump(Engine& e, std::optional<int> cell_kinetics = {});

}  // namespace kaldera
