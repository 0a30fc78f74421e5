// The geochemical side of the per-step exchange: a cell's component vector becomes the
// engine solution of that cell and the reacted solution becomes the vector again; source
// waters are speciated; the initial solutions fill the concentration arrays.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "coupling/coupling_input.h"
#include "coupling/engine_input.h"

namespace kaldera {
struct Engine;
struct master;
struct solution;
}  // namespace kaldera

namespace korva::coupling {

// The geochemical engine of a coupled run with the definition it was started from and
// the values of the conversion under way.
struct CouplingEngine {
  CouplingEngine();
  ~CouplingEngine();
  CouplingEngine(const CouplingEngine&) = delete;
  CouplingEngine& operator=(const CouplingEngine&) = delete;

  std::unique_ptr<kaldera::Engine> engine;
  CouplingDefinition def;
  double seconds_per_time_unit = 86400.0;
  // The 0-based cell index (-1 while a source water is converted) and the cell's
  // solution number (0 for a source water).
  int coupling_cell_index = -1;
  int coupling_solution_number = 0;
  // Where messages of the coupling go (standard output in a run).
  std::ostream* out = nullptr;

  // What the copy in and out of a cell would otherwise look up by name for every cell:
  // the components' interned names (once per run) and, for each build of the engine's
  // model, where a component's dissolved total, an exchanger's species and a mineral's
  // unknown are.
  struct Lookups {
    std::vector<const std::string*> names;  // by position; empty until first needed
    std::vector<char> counts;               // the position's total enters the solution
    long model_builds = -1;                 // the model build the positions below are of
    // The dissolved total of a position: a master's total (primary 0) or its element's
    // total over every valence state (primary 1); none: 0.
    struct Dissolved {
      const kaldera::master* x = nullptr;
      bool primary = false;
    };
    std::vector<Dissolved> dissolved;
    std::vector<int> exchange_species;  // by exchanger position: a species index, or -1
    std::vector<int> mineral_unknowns;  // by mineral position: an unknown index, or -1
  };
  Lookups lookups;
};

// Solution number of a cell: cell index + 1 + domain x (cells + 1).
int coupling_solution_of(int cell_index, int cells, int domain);

// Fills the solution coupling_solution_number from the vector (position k at index
// (k - 1) * stride + coupling_cell_index for a cell, k - 1 for a source water). Returns
// nullptr, after a warning, when that solution does not exist.
kaldera::solution* krx_vector_to_solution(CouplingEngine& c, const double* vector,
                                          std::size_t stride);

// Copies the reacted solution back: the old values go into change, which then holds new
// minus old; raises the cell's mark for changes beyond the tolerances.
void krx_solution_to_vector(CouplingEngine& c, double* conc, double* change, std::size_t stride,
                            std::int32_t* cell_mark, double CONC_TOL, double PH_TOL);

// Speciates a source water of count values in place: its dissolved totals, pH and pe
// stay, its excess hydrogen, excess oxygen and charge are replaced. 1 when speciated.
int krx_speciate_vector(CouplingEngine& c, int count, double* vector);

// The first dissolved component (mobile equilibrium, before total hydrogen) that names
// no element or valence state of the database; empty when every one does.
std::string krx_unknown_component(CouplingEngine& c);

// The first element that an equilibrium phase, exchanger, surface, kinetic reactant or
// solution of a cell holds but no component carries (every step would drop it), as
// "<what> HOLDS <element>"; empty when the components carry every one. Cells are the
// entities numbered like the cells of a grid of `cells` cells, in both domains.
std::string krx_uncarried_element(CouplingEngine& c, int cells);

// Copies the stored solutions of domain (0 mobile, 1 immobile) into conc; cells without
// a solution are left as they are.
void krx_initial_solutions_to_array(CouplingEngine& c, const CouplingGrid& grid, int N_COMPONENTS,
                                    std::span<double> conc, int domain);

// One reaction pass over the active marked cells of a domain.
struct ReactPass {
  std::span<double> conc;    // the domain's concentrations, cells x components
  std::span<double> change;  // new minus old, same layout
  std::span<const double> porosity;
  double previous_time = 0.0;  // transport time of the last reaction step
  double current_time = 0.0;
  std::span<std::int32_t> cell_mark;
  std::span<const std::int32_t> cell_boundary;  // first component's grid is read
  bool output_time = false;
  int domain = 0;
  // Observation points (layer, row, column, from 1): count 0 prints every reacted cell,
  // a positive count those listed, a negative count none.
  int n_obs_points = 0;
  std::span<const std::array<std::int32_t, 3>> obs_points;
  double CONC_TOL = 0.0;
  double PH_TOL = 0.0;
};

// Returns the number of cells reacted (a missing solution counts as reacted).
int krx_react_cells(CouplingEngine& c, const CouplingGrid& grid, const ReactPass& pass);

}  // namespace korva::coupling
