// TOB5: transport observations. Compares computed concentrations at observation wells and
// computed mass fluxes through groups of sink/source cells with observed values, writing
// the ".ocn", ".mfx" and ".pst" files. Stage functions take explicit arguments; the
// driver passes the slices it reserved through TOB5_ALLOCATE.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "platform/units.h"
#include "transport/framework/utl_open_file.h"

namespace quorax {

// Values read by the two input stages and held for the whole run.
struct Tob5Settings {
  std::int32_t MAX_CONC_OBS = 1;
  std::int32_t MAX_FLUX_OBS = 1;
  std::int32_t MAX_FLUX_CELLS = 1;
  std::int32_t CONC_OBS_UNIT = 0;  // ".ocn"; 0 or below: no concentration observations
  std::int32_t FLUX_OBS_UNIT = 0;  // ".mfx"; 0 or below: no mass-flux observations
  std::int32_t SAVE_OBS_UNIT = 0;  // ".pst" byte stream; 0 or below: not written
  std::int32_t N_CONC_OBS = 0;
  double CONC_OBS_SCALE = 1.0;
  std::int32_t CONC_RESIDUAL_OPTION = 0;
  std::int32_t CONC_LOG_OPTION = 0;
  std::int32_t CONC_INTERP_OPTION = 0;
  std::int32_t N_FLUX_OBJECTS = 0;
  std::int32_t N_FLUX_OBS = 0;
  double FLUX_OBS_SCALE = 1.0;
  std::int32_t FLUX_RESIDUAL_OPTION = 0;
};

// Start indices of the reserved arrays (OBS_LAYERS in IX, the others in X).
struct Tob5Starts {
  std::int32_t OBS_LAYERS = 0;
  std::int32_t CONC_OBS_DATA = 0;
  std::int32_t OBS_LAYER_SHARES = 0;
  std::int32_t OBS_WORK = 0;
  std::int32_t FLUX_OBJECTS = 0;
  std::int32_t FLUX_OBS_DATA = 0;
};

struct Tob5Lengths {
  long long OBS_LAYERS = 0;
  long long CONC_OBS_DATA = 0;
  long long OBS_LAYER_SHARES = 0;
  long long OBS_WORK = 0;
  long long FLUX_OBJECTS = 0;
  long long FLUX_OBS_DATA = 0;
};
Tob5Lengths tob5_lengths(int N_LAYERS, int MAX_CONC_OBS, int MAX_FLUX_OBS, int MAX_FLUX_CELLS);

// Record layouts (1-based fields as stored; see the index helpers below).
inline constexpr int kConcObsFields = 9;  // layer row column species time roff coff weight obs
inline constexpr int kFluxObsFields = 7;  // object species time weight obs mass-flux water-flux
inline constexpr int kSinkSourceFields = 7;
inline int tob5_flux_object_fields(int MAX_FLUX_CELLS) {
  return 2 * MAX_FLUX_CELLS + 3;
}

// The package's views. Lengths: those of tob5_lengths; COBSNAM has MAX_CONC_OBS and
// FOBSNAM MAX_FLUX_OBS names of 12 characters.
struct Tob5Arrays {
  std::span<std::int32_t> OBS_LAYERS;
  std::span<double> CONC_OBS_DATA;
  std::span<double> OBS_LAYER_SHARES;
  std::span<double> OBS_WORK;
  std::span<double> FLUX_OBJECTS;
  std::span<double> FLUX_OBS_DATA;
  std::span<std::string> COBSNAM;
  std::span<std::string> FOBSNAM;
};

// The 15-character name of a sink/source type code; codes without a name (and codes
// outside -1 to 53) give 15 zero bytes.
std::string FLUX_TYPE_NAME(int code);

// True for a unit the engine reserves for its own files (fixed units and the
// per-component bases for up to 100 components).
bool tob5_engine_unit(int unit);

// Reads the capacities, echoes them and reserves the arrays from NEXT_X / NEXT_IX.
void TOB5_ALLOCATE(korva::UnitTable& units, Console& console, int tob_unit, korva::Unit& listing,
                   std::int32_t& NEXT_X, std::int32_t& NEXT_IX, int N_COLUMNS, int N_ROWS,
                   int N_LAYERS, Tob5Settings& settings, Tob5Starts& starts);

// Reads the output stem and units, opens the output files, reads and checks the
// concentration observations and the mass-flux objects.
void TOB5_READ(korva::UnitTable& units, Console& console, int tob_unit, korva::Unit& listing,
               int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_COMPONENTS, Tob5Settings& settings,
               const Tob5Arrays& arrays);

// Where the run stands when the observations are evaluated.
struct Tob5Step {
  std::int32_t PERIOD = 1;
  std::int32_t FLOW_STEP = 1;
  std::int32_t TRANSPORT_STEP = 1;
  double TRANSPORT_STEP_START = 0.0;
  double TRANSPORT_TIME = 0.0;
};

// Grid data, per cell and component in grid order (column fastest).
struct Tob5Grid {
  int N_COLUMNS = 1;
  int N_ROWS = 1;
  int N_LAYERS = 1;
  int N_COMPONENTS = 1;
  std::span<const double> CONC;
  std::span<const std::int32_t> CELL_BOUNDARY;
  std::span<const double> DELR;
  std::span<const double> DELC;
  std::span<const double> CELL_CENTRE_X;
  std::span<const double> CELL_CENTRE_Y;
  std::span<const double> SAT_THICKNESS;
  double INACTIVE_CONC = 0.0;
};

// Sink and source flows of the current flow time step. The areal arrays are read only
// when their flag is set.
struct Tob5SinkSources {
  bool RECHARGE = false;            // recharge flag of the flow-package flags
  bool EVAPOTRANSPIRATION = false;  // evapotranspiration or segmented evapotranspiration
  std::int32_t POINT_COUNT = 0;
  std::span<const double> SINK_SOURCE_TABLE;  // 7 fields per entry
  std::span<const double> SINK_SOURCE_CONC;   // N_COMPONENTS per entry
  std::span<const std::int32_t> RECHARGE_LAYER;
  std::span<const double> RECHARGE_FLUX;
  std::span<const double> RECHARGE_CONC;
  std::span<const std::int32_t> ET_LAYER;
  std::span<const double> ET_FLUX;
  std::span<const double> ET_CONC;
};

// One call per component and transport step: ".ocn" block and ".pst" records.
void TOB5_CONC_OBSERVATIONS(korva::UnitTable& units, std::ostream& screen,
                            const Tob5Settings& settings, const Tob5Step& step,
                            const Tob5Grid& grid, const Tob5Arrays& arrays);

// One call per component and transport step: ".mfx" block and ".pst" records; sets the
// computed mass and water flux (fields 6 and 7) of every observation.
void TOB5_FLUX_OBSERVATIONS(korva::UnitTable& units, std::ostream& screen,
                            const Tob5Settings& settings, const Tob5Step& step,
                            const Tob5Grid& grid, const Tob5SinkSources& sinks,
                            const Tob5Arrays& arrays);

// The step header that opens both blocks.
void TOB5_STEP_HEADER(korva::Unit& out, const Tob5Step& step);

// The residual statistics that close both blocks. work holds three columns of N values
// (observed, computed, weighted residual); n lines were written, active_count
// observations were active. none_active is written when active_count is 0.
void TOB5_STATISTICS(korva::Unit& out, std::ostream& screen, int residual_option, int n,
                     int active_count, std::span<const double> work, int N, double sum_r2,
                     double sum_abs_r, std::string_view none_active);

// Regularized incomplete beta function I_x(a, b); nullopt when its continued fraction
// does not converge. x outside 0 to 1 stops the run.
std::optional<double> BETAI(double a, double b, double x, std::ostream& screen);
// The continued fraction of BETAI (modified Lentz); nullopt after 100 rounds.
std::optional<double> BETACF(double a, double b, double x);
// ln Gamma(x) for x > 0 (Lanczos).
double TOB5_LOG_GAMMA(double x);

}  // namespace quorax
