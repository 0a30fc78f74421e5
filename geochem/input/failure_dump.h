// The failure dump "error.inp": the entities in use written as input blocks, so that the
// case that failed can be read and run again. Each writer takes a user number, writes
// nothing for an entity that does not exist and returns 1 (the MIX writer 0 then).
#pragma once

namespace kaldera {

struct Engine;

int dump_reaction_block(Engine& e, int n_user);
int dump_kinetics_block(Engine& e, int n_user);
int dump_solution_block(Engine& e, int n_user);
int dump_mix_block(Engine& e, int n_user);
int dump_equilibrium_phases_block(Engine& e, int n_user);
int dump_exchange_block(Engine& e, int n_user);
int dump_surface_block(Engine& e, int n_user);
int dump_gas_phase_block(Engine& e, int n_user);
int dump_solid_solutions_block(Engine& e, int n_user);

// Writes the blocks of the entities selected in use_selection to the dump stream.
int dump_entities_in_use(Engine& e);
// Opens "error.inp" as the dump stream and writes the entities in use into it; 0 after
// "Can't open file, error.inp." when it cannot be opened.
int write_failure_dump(Engine& e);

}  // namespace kaldera
