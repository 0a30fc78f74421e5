// CD-MUSIC surfaces: the charge and potential equations of the three planes, the saved
// charge record and the surface block.
#pragma once

namespace kaldera {

struct Engine;
struct surface_charge_data;

// Residual of the plane-0, plane-1 or plane-2 charge unknown i of a CD-MUSIC surface; the
// plane charge densities and potentials go into its charge record. False when it blocks
// convergence.
bool cd_music_residual(Engine& e, int i, double* residual);
// The saved charge record of plane-0 unknown i: its net charge and the three potentials.
int save_cd_music_charge(Engine& e, int i, surface_charge_data* saved);
int print_cd_music_surface_block(Engine& e);

}  // namespace kaldera
