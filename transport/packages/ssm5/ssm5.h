// SSM5: sink and source mixing. Gives the water of the flow model's sources its
// concentration, removes solute with the water of its sinks, fixes constant-concentration
// cells and mixes the water of linked (multi-node) wells.
//
// The stages work on the run's sink/source block (run.ssm): the table of point entries
// (7 fields each: layer, row, column, concentration, flow, type, link code), the
// per-entry component concentrations, the linked-group table (5 fields per group) and
// the recharge and evapotranspiration arrays. The link file's flows are filled in by
// FMI5_READ_SINK_SOURCE_TERMS.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace quorax {

class TransportRun;
struct PackageStages;

// Banner, header line, dimension record (MXSS, group output unit) and the reservation.
void SSM5_ALLOCATE(TransportRun& run);
// Concentrations of recharge and evapotranspiration and the point list of the period.
void SSM5_READ_STRESS_PERIOD(TransportRun& run);
// Average concentrations of the linked groups from the latest concentrations of
// component run.state.ICOMP.
void SSM5_GROUP_AVERAGE(TransportRun& run);
// Sink and source terms of component run.state.ICOMP into the implicit system.
void SSM5_FORMULATE(TransportRun& run);
// Masses the step's sinks and sources moved, into MASS_BUDGET_STEP of run.state.ICOMP.
void SSM5_BUDGET(TransportRun& run);
// Under the particle schemes: each cell's water rate per unit volume (in positive) whose
// solute the budget books at the cell's own concentration beyond what the implicit terms
// take, i.e. the rate q for which the advection step must carry q C V dt of component
// run.state.ICOMP. Zero in cells that take no part. `rate` has a value per cell.
void SSM5_CARRIED_WATER_RATES(TransportRun& run, std::span<double> rate);
// Average concentrations of the linked groups on the group unit or the listing.
void SSM5_WRITE_GROUP_CONC(TransportRun& run);

// The 15-character listing name of a sink/source type code (blanks for unnamed codes).
std::string_view sink_source_type_name(int type);

}  // namespace quorax
