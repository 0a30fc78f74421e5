// The coupling definition file "korva_ph.dat": which chemical components the transport
// engine carries, in which order, what each is in the geochemical engine, and the
// coupling's settings. Read once at the reaction package's read stage.
#pragma once
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace korva::coupling {

// Kinds of a coupling_component.
inline constexpr int kOtherKind = 0;
inline constexpr int kMobileKinetic = 1;
inline constexpr int kMobileEquilibrium = 2;
inline constexpr int kImmobileKinetic = 3;
inline constexpr int kKineticMineral = 7;
inline constexpr int kKineticSurface = 8;

struct coupling_component {
  double value = 0.0;   // m0, saturation index or surface number
  double value2 = 0.0;  // second surface value
  std::string name;
  std::vector<double> parms;  // parameter count = parms.size()
  std::string text;
  int kind = kOtherKind;
  int equilibrate = 0;
};

// Table, group counts and settings. Records lie in group order: mobile kinetic, mobile
// equilibrium, immobile kinetic, equilibrium minerals, exchangers, surfaces, kinetic
// minerals, kinetic surfaces.
struct CouplingDefinition {
  int REACTION_MODE = 0;
  int input_file_switch = 0;
  double coupling_temperature = 25.0;
  int SAVE_ACN = 0;
  double CONC_TOL = 1e-7;
  double PH_TOL = 0.01;
  std::string surface_option_line;

  int n_mobile_equilibrium = 0;
  int n_equilibrium_minerals = 0;
  int n_exchangers = 0;
  int n_surfaces = 0;
  int n_mobile_kinetic = 0;
  int n_kinetic_minerals = 0;
  int n_kinetic_surfaces = 0;
  int n_immobile_kinetic = 0;

  std::vector<coupling_component> coupling_components;

  int total_count() const { return vector_count() + n_kinetic_surfaces; }
  // Components of the per-cell vector (kinetic surfaces take no position).
  int vector_count() const {
    return n_mobile_kinetic + n_mobile_equilibrium + n_immobile_kinetic + n_equilibrium_minerals +
           n_exchangers + n_surfaces + n_kinetic_minerals;
  }
  int mobile_count() const { return n_mobile_kinetic + n_mobile_equilibrium; }
};

// Reads dir/"korva_ph.dat", echoes it into dir/"korva_input_check.dat" and writes the
// loader scripts dir/"korva.m" and dir/"korva.py". A missing or short file, or an output
// file that cannot be created, stops the run (korva::RunStop) with a message naming the
// file and line.
CouplingDefinition read_coupling_input(const std::filesystem::path& dir, std::ostream& screen);

// Releases the table and resets the counts.
void free_coupling_components(CouplingDefinition& def);

// Splits a line at its first run of non-blank characters: 0 for an empty line, 1 when
// nothing follows the word, 2 when something does (also when the line starts blank).
int split_first_word(std::string_view line, std::string& word, std::string& rest);

// The loader-script variable of a component name: "(" becomes "_", ")" goes, and every
// other character that cannot stand in a variable name becomes "_".
std::string loader_variable_name(std::string_view name);

// Stops the run unless the transport model carries as many components (N_COMPONENTS) and
// as many mobile ones (N_MOBILE) as the definition file's groups give.
void check_component_counts(const CouplingDefinition& def, int N_COMPONENTS, int N_MOBILE,
                            std::ostream& screen);

}  // namespace korva::coupling
