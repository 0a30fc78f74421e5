// RCT5: sorption, dual-domain mass transfer and first- or zeroth-order reaction added to
// every component's transport equation. The stages take explicit arguments: the grid
// dimensions, the package settings, views of the package's arrays and of the
// basic-transport arrays they read or write.
//
// Array layout: per cell means N_COLUMNS x N_ROWS x N_LAYERS values in grid order (column
// fastest, then row, then layer); per cell and component means N_COMPONENTS such blocks,
// component slowest. An array that was not reserved is an empty span.
#pragma once
#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

#include "platform/units.h"
#include "transport/framework/utl_open_file.h"

namespace quorax {

// Settings set by RCT5_ALLOCATE and passed to every stage of the package.
struct Rct5Settings {
  std::int32_t SORPTION_TYPE = 0;  // 0 none, 1 linear, 2 Freundlich, 3 Langmuir,
                                   // 4 rate-limited, 5 dual domain, 6 dual domain + sorption
  std::int32_t REACTION_TYPE = 0;  // 0 none, 1 first order, 100 zeroth order
  std::int32_t COEF_LAYOUT = 1;    // 1 one value per layer, 2 cell by cell
  std::int32_t IGETSC = 0;         // 0 default initial sorbed/immobile concentrations
};

// Start indices in X of the eight arrays, in reservation order. An array of length 0
// starts where the next one starts.
struct Rct5Starts {
  std::int32_t RHOB = 0;
  std::int32_t IMMOBILE_POROSITY = 0;
  std::int32_t MOBILE_SITE_FRACTION = 0;
  std::int32_t IMMOBILE_RETARDATION = 0;
  std::int32_t SORPTION_COEF_1 = 0;
  std::int32_t SORPTION_COEF_2 = 0;
  std::int32_t SOLUTE_RATE = 0;
  std::int32_t SORBED_RATE = 0;
};

// Lengths of the same arrays, for the driver's views.
struct Rct5Lengths {
  std::int64_t RHOB = 0;
  std::int64_t IMMOBILE_POROSITY = 0;
  std::int64_t MOBILE_SITE_FRACTION = 0;
  std::int64_t IMMOBILE_RETARDATION = 0;
  std::int64_t SORPTION_COEF_1 = 0;
  std::int64_t SORPTION_COEF_2 = 0;
  std::int64_t SOLUTE_RATE = 0;
  std::int64_t SORBED_RATE = 0;
  std::int64_t total() const {
    return RHOB + IMMOBILE_POROSITY + MOBILE_SITE_FRACTION + IMMOBILE_RETARDATION +
           SORPTION_COEF_1 + SORPTION_COEF_2 + SOLUTE_RATE + SORBED_RATE;
  }
};
Rct5Lengths rct5_lengths(const Rct5Settings& settings, int N_COLUMNS, int N_ROWS, int N_LAYERS,
                         int N_COMPONENTS);

// The package's arrays, whole.
struct Rct5Arrays {
  std::span<double> RHOB;                  // per cell
  std::span<double> IMMOBILE_POROSITY;     // per cell
  std::span<double> MOBILE_SITE_FRACTION;  // per cell
  std::span<double> IMMOBILE_RETARDATION;  // per cell and component
  std::span<double> SORPTION_COEF_1;       // per cell and component
  std::span<double> SORPTION_COEF_2;       // per cell and component
  std::span<double> SOLUTE_RATE;           // per cell and component
  std::span<double> SORBED_RATE;           // per cell and component
};

// Budget terms the package writes (term numbers of the mass budget) and the labels the
// budget printout shows for them.
inline constexpr int kRctTermReaction = 9;
inline constexpr int kRctTermImmobileReaction = 10;
inline constexpr int kRctTermSorbedStorage = 120;
inline constexpr int kRctTermImmobileSolute = 121;
inline constexpr int kRctTermImmobileSorbed = 122;
struct Rct5BudgetTerm {
  int term;
  std::string_view label;
  bool immobile_section;  // listed under "....immobile domain...."
};
inline constexpr std::array<Rct5BudgetTerm, 5> RCT5_BUDGET_TERMS{{
    {kRctTermReaction, " 1ST/0TH ORDER REACTION: ", false},
    {kRctTermImmobileReaction, " 1ST/0TH ORDER REACTION: ", true},
    {kRctTermSorbedStorage, "  MASS STORAGE (SORBED): ", false},
    {kRctTermImmobileSolute, "  MASS STORAGE (SOLUTE): ", true},
    {kRctTermImmobileSorbed, "  MASS STORAGE (SORBED): ", true},
}};

// Reads the first record of the package input, echoes the options and reserves the
// eight arrays from NEXT_X. NEXT_IX is not changed. A positive IGETSC with equilibrium
// or no sorption stops the run.
void RCT5_ALLOCATE(korva::UnitTable& units, int input_unit, korva::Unit& listing,
                   std::ostream& screen, std::int32_t& NEXT_X, std::int32_t& NEXT_IX, int N_COLUMNS,
                   int N_ROWS, int N_LAYERS, int N_COMPONENTS, Rct5Settings& settings,
                   Rct5Starts& starts);

// Reads the coefficient arrays, fills the default initial sorbed or immobile
// concentrations, computes the initial retardation factors (lowering MIN_RETARDATION)
// and returns the stability limit of the reaction term (1e30: none). scratch holds at
// least N_LAYERS values. CELL_BOUNDARY, CONC_OLD, SORBED_CONC and RETARDATION are per
// cell and component; POROSITY per cell.
double RCT5_READ_PREPARE(korva::UnitTable& units, Console& console, int input_unit,
                         korva::Unit& listing, int N_COLUMNS, int N_ROWS, int N_LAYERS,
                         int N_COMPONENTS, std::span<const std::int32_t> CELL_BOUNDARY,
                         std::span<const double> CONC_OLD, std::span<const double> POROSITY,
                         const Rct5Settings& settings, const Rct5Arrays& arrays,
                         std::span<double> SORBED_CONC, std::span<double> RETARDATION,
                         std::span<double> scratch, double& MIN_RETARDATION,
                         int RETARDATION_PRINT_CODE);

// The kernel, for one component: per-cell arrays whole, per-component arrays as the
// component's block (empty when not reserved). Sets R and S of the equilibrium isotherms,
// R and Rim of the dual domain and advances the rate-limited S or the immobile Cim over
// a step of length DELTA_T (not at all when DELTA_T < 1e-30).
void RCT5_SORPTION_TERMS(
    int N_COLUMNS, int N_ROWS, int N_LAYERS, std::span<const std::int32_t> CELL_BOUNDARY,
    std::span<const double> POROSITY, std::span<const double> CONC, std::span<double> RETARDATION,
    double& MIN_RETARDATION, std::span<const double> RHOB, std::span<const double> SORPTION_COEF_1,
    std::span<const double> SORPTION_COEF_2, std::span<const double> SOLUTE_RATE,
    std::span<const double> SORBED_RATE, std::span<const double> IMMOBILE_POROSITY,
    std::span<double> IMMOBILE_RETARDATION, std::span<const double> MOBILE_SITE_FRACTION,
    std::span<double> SORBED_CONC, int SORPTION_TYPE, int REACTION_TYPE, double DELTA_T);

// Before every outer iteration: re-evaluates the Freundlich and Langmuir isotherms of
// component icomp (1-based) from its current concentrations; nothing for other types.
// CELL_BOUNDARY, CONC, RETARDATION and SORBED_CONC are whole (per cell and component).
void RCT5_UPDATE_NONLINEAR(int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_COMPONENTS, int icomp,
                           std::span<const std::int32_t> CELL_BOUNDARY,
                           std::span<const double> POROSITY, std::span<const double> CONC,
                           std::span<double> RETARDATION, std::span<double> SORBED_CONC,
                           const Rct5Arrays& arrays, double& MIN_RETARDATION,
                           const Rct5Settings& settings, double DELTA_T);

// Adds the exchange and reaction terms of component icomp to the diagonal (only when
// REBUILD_MATRIX) and to the right-hand side of the implicit system. IMPLICIT_MATRIX
// holds at least NODES values (its first stencil column), IMPLICIT_RHS NODES values.
// CONC_START (the concentration the storage term starts from) and RETARDATION (per cell
// and component) bound a zeroth-order loss by what each cell holds.
void RCT5_FORMULATE(int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_COMPONENTS, int icomp,
                    std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> POROSITY,
                    std::span<const double> DELR, std::span<const double> DELC,
                    std::span<const double> SAT_THICKNESS, const Rct5Settings& settings,
                    const Rct5Arrays& arrays, std::span<const double> SORBED_CONC,
                    std::span<double> IMPLICIT_MATRIX, std::span<double> IMPLICIT_RHS, int NODES,
                    bool REBUILD_MATRIX, double DELTA_T, std::span<const double> CONC_START,
                    std::span<const double> RETARDATION);

// Closes the step of component icomp: advances S or Cim to the end of the step, then adds
// the reaction and exchange masses to BUDGET_STEP, the component's 244 entries (in masses
// of terms 1..122, then out masses). CONC_START is what RCT5_FORMULATE was given, so a
// limited zeroth-order loss is booked as it was applied.
void RCT5_BUDGET(int N_COLUMNS, int N_ROWS, int N_LAYERS, int N_COMPONENTS, int icomp,
                 std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> POROSITY,
                 std::span<const double> DELR, std::span<const double> DELC,
                 std::span<const double> SAT_THICKNESS, double DELTA_T,
                 const Rct5Settings& settings, const Rct5Arrays& arrays,
                 std::span<double> SORBED_CONC, std::span<const double> CONC,
                 std::span<double> RETARDATION, double& MIN_RETARDATION,
                 std::span<double> BUDGET_STEP, std::span<const double> CONC_START);

}  // namespace quorax
