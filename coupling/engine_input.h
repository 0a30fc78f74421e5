// The geochemical engine's starting input "kainp.dat", written from the transport model's
// starting concentrations, and the transport time unit in seconds.
#pragma once
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string_view>

#include "coupling/coupling_input.h"

namespace korva::coupling {

// Grid dimensions and the cell-major concentration layout: position k (from 1) of cell c
// (from 0, grid order) lies at (k - 1) * cells + c.
struct CouplingGrid {
  int N_COLUMNS = 0;
  int N_ROWS = 0;
  int N_LAYERS = 0;
  int cells() const { return N_COLUMNS * N_ROWS * N_LAYERS; }
};

// Writes dir/"kainp.dat" (whatever input_file_switch says, so the engine reads the file
// written here) between the contents of dir/"prefix.kldx" and dir/"postfix.kldx" when
// those exist. The mobile domain's blocks come from conc with porosity; when
// SORPTION_TYPE is 5 or 6 the immobile domain's from immobile_conc with
// immobile_porosity. Returns the path written; a file that cannot be written stops the run.
std::filesystem::path krx_write_engine_input(
    const std::filesystem::path& dir, const CouplingDefinition& def, const CouplingGrid& grid,
    int N_COMPONENTS, std::span<const double> conc, std::span<const double> porosity,
    std::span<const std::int32_t> cell_boundary, int SORPTION_TYPE,
    std::span<const double> immobile_conc, std::span<const double> immobile_porosity,
    std::ostream& screen);

// The blocks of one domain (0 mobile, 1 immobile), with COPY requests for runs of cells
// equal to the cell before them.
void krx_write_cell_blocks(std::ostream& out, const CouplingDefinition& def,
                           const CouplingGrid& grid, int N_COMPONENTS, std::span<const double> conc,
                           std::span<const double> porosity,
                           std::span<const std::int32_t> cell_boundary, int domain);

// Seconds per transport time unit from the unit's first non-blank letter; an unknown unit
// is reported on the screen and taken as days.
double krx_set_time_unit(std::string_view time_unit, std::ostream& screen);

}  // namespace korva::coupling
