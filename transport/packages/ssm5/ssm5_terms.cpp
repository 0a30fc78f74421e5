// SSM5 terms of one mobile component: linked-group averages, the implicit-system terms
// and the step's budget masses.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "transport/framework/transport_run.h"
#include "transport/packages/ssm5/ssm5.h"

namespace quorax {

namespace {

// Computes what sinks and sources contribute to the transport solution of one mobile component.
// Each entry point builds a Terms, which takes views of the run's arrays and checks their sizes
// before anything is indexed. SSM5_FORMULATE adds rates to the matrix and right-hand side,
// SSM5_BUDGET books exchanged masses over the step, and SSM5_CARRIED_WATER_RATES gives the water
// flows left to advection under particle schemes. The first two run group_average beforehand,
// because point_conc reads the averages it leaves in the group table. The component comes from
// run.state.ICOMP, which must be set before the call.
constexpr std::size_t kFields = 7;
constexpr std::size_t kGroupFields = 5;
constexpr int kMassLoading = 15;
constexpr int kMultiNodeWell = 27;
constexpr int kReturnFlowDrain = 28;
constexpr int kWell = 2;
constexpr int kRechargeTerm = 7;
constexpr int kEtTerm = 8;
constexpr int kStorageFlowTerm = 118;

// Views of everything one call reads, taken once per call.
struct Terms {
  std::int32_t nc = 0, nr = 0, nl = 0, ncomp = 1, icomp = 1;
  std::size_t nodes = 0, positions = 0;
  std::span<const std::int32_t> boundary;  // component icomp
  std::span<const double> conc;            // component icomp
  std::span<const double> delr, delc, thick, storage;
  std::span<const std::int32_t> rch_layer, et_layer;
  std::span<const double> rch_flux, et_flux, rch_conc, et_conc;  // conc: component icomp
  std::span<double> table, entry_conc, groups;
  std::int32_t mxss = 0, point_count = 0;
  bool recharge = false, et = false, transient = false;

  // Dimensions and ICOMP are set first because component_grid cuts the component's slice from
  // them. Areal arrays stay empty views while their flow flag is off, so test recharge or et
  // before indexing them.
  explicit Terms(TransportRun& run) {
    const Dimensions& d = run.dims;
    const SinkSourceSettings& ssm = run.ssm;
    nc = d.N_COLUMNS;
    nr = d.N_ROWS;
    nl = d.N_LAYERS;
    ncomp = d.N_COMPONENTS;
    icomp = run.state.ICOMP;
    nodes = static_cast<std::size_t>(d.NODES);
    positions = static_cast<std::size_t>(nc) * static_cast<std::size_t>(nr);
    boundary = run.ix_component(run.btn.CELL_BOUNDARY, icomp);
    conc = run.x_component(run.btn.CONC, icomp);
    delr = run.x(run.btn.DELR);
    delc = run.x(run.btn.DELC);
    thick = run.x(run.btn.SAT_THICKNESS);
    storage = run.x(run.btn.STORAGE_FLOW);
    recharge = run.link.flag(kFlowRecharge);
    et = run.link.flag(kFlowEvapotranspiration) || run.link.flag(kFlowSegmentedEt);
    transient = run.link.STEADY_FLOW_FLAG == 0;
    if (recharge) {
      rch_layer = run.ix(ssm.RECHARGE_LAYER);
      rch_flux = run.x(ssm.RECHARGE_FLUX);
      rch_conc = component_grid(run.x(ssm.RECHARGE_CONC));
    }
    if (et) {
      et_layer = run.ix(ssm.ET_LAYER);
      et_flux = run.x(ssm.ET_FLUX);
      et_conc = component_grid(run.x(ssm.ET_CONC));
    }
    table = run.x(ssm.SINK_SOURCE_TABLE);
    entry_conc = run.x(ssm.SINK_SOURCE_CONC);
    groups = run.x(ssm.LINKED_GROUP_TABLE);
    mxss = std::max(ssm.MXSS, 0);
    // A negative capacity counts as 0 and the entry count is held within the capacity, so loops
    // over the point entries stay inside the sizes checked next.
    point_count = std::clamp(ssm.POINT_COUNT, 0, mxss);
    const auto m = static_cast<std::size_t>(mxss);
    // A concentration array too short for this component arrives from component_grid as an empty
    // view and fails here. The accessors below do no size checks of their own.
    if (boundary.size() != nodes || conc.size() != nodes || thick.size() < nodes ||
        table.size() < kFields * m || groups.size() < kGroupFields * m ||
        entry_conc.size() < static_cast<std::size_t>(ncomp) * m ||
        (recharge && (rch_layer.size() < positions || rch_flux.size() < positions ||
                      rch_conc.size() < positions)) ||
        (et && (et_layer.size() < positions || et_flux.size() < positions ||
                et_conc.size() < positions)) ||
        (transient && storage.size() < nodes)) {
      throw std::logic_error("sink/source terms asked for before their arrays were reserved");
    }
  }

  std::span<const double> component_grid(std::span<const double> all) const {
    const auto off = static_cast<std::size_t>(icomp - 1) * positions;
    if (off + positions > all.size()) return {};
    return all.subspan(off, positions);
  }

  // Entry and field both count from 1: entry 2, field 5 is table[11]. Fields 1 to 3 are layer, row
  // and column, 4 a concentration, 5 a flow per unit of saturated volume, 6 the type code and 7 a
  // group or cell number.
  double field(std::size_t l, int f) const { return table[(l - 1) * kFields + (f - 1)]; }
  // Fields of a group: 1 extracted mass rate, 2 extracted flow, 3 largest given concentration, 4
  // resulting average, 5 net flow.
  double& group(std::size_t g, int f) { return groups[(g - 1) * kGroupFields + (f - 1)]; }
  // With 10 columns and 5 rows, layer 2, row 3, column 4 gives (1 * 5 + 2) * 10 + 3 = 73, counted
  // from 0. Each stored number must be at least 1, or the unsigned subtraction wraps.
  std::size_t cell(std::size_t l) const {
    const auto k = static_cast<std::size_t>(field(l, 1));
    const auto i = static_cast<std::size_t>(field(l, 2));
    const auto j = static_cast<std::size_t>(field(l, 3));
    return ((k - 1) * static_cast<std::size_t>(nr) + (i - 1)) * static_cast<std::size_t>(nc) +
           (j - 1);
  }
  // The saturated volume of the cell of grid index n.
  double volume(std::size_t n) const {
    const std::size_t j = n % static_cast<std::size_t>(nc);
    const std::size_t i = (n / static_cast<std::size_t>(nc)) % static_cast<std::size_t>(nr);
    return delr[j] * delc[i] * thick[n];
  }
  // Grid index of the areal position p in layer k (1-based).
  std::size_t areal_cell(std::size_t p, std::int32_t k) const {
    return static_cast<std::size_t>(k - 1) * positions + p;
  }
  // Zero and negative boundary codes both keep a cell out of the terms.
  bool takes_part(std::size_t n) const { return boundary[n] > 0; }

  // Latest concentration of cell number `number` (grid order, from 1). The numbers are
  // checked when they are read, so one outside the grid is a broken contract.
  double cell_conc(double number) const {
    // The range test is negated so that a NaN fails it too.
    if (!(number >= 1.0 && number <= static_cast<double>(nodes))) {
      throw std::logic_error("sink/source concentration taken from a cell outside the grid");
    }
    return conc[static_cast<std::size_t>(number) - 1];
  }
  double given(std::size_t l) const {
    if (ncomp == 1) return field(l, 4);
    return entry_conc[(l - 1) * static_cast<std::size_t>(ncomp) +
                      static_cast<std::size_t>(icomp - 1)];
  }
  // Concentration of the water entry l brings in; callers handle q < 0 themselves, as extracted
  // water leaves at the cell's concentration. A linked node takes its group's average, so
  // group_average must have run first. For a well, a negative given value is a cell number: -125
  // takes the concentration of cell 125.
  double point_conc(std::size_t l, double q) {
    const int t = static_cast<int>(field(l, 6));
    const double cg = given(l);
    if (t == kMultiNodeWell) {
      const double g = std::trunc(field(l, 7));
      // A node without a group carries no flow (its code came from no flow record).
      if (g >= 1.0 && g <= static_cast<double>(mxss)) return group(static_cast<std::size_t>(g), 4);
      return cg;
    }
    if (t == kReturnFlowDrain && q > 0.0) return cell_conc(std::trunc(field(l, 7)));
    if (t == kWell && cg < 0.0 && q > 0.0) return cell_conc(-std::trunc(cg));
    return cg;
  }
  // A negative value names a source cell only while water enters. At r = 0 the negative number is
  // returned as it stands and drops out when the caller multiplies by r.
  double recharge_conc(std::size_t p, double r) const {
    const double cr = rch_conc[p];
    if (cr < 0.0 && r > 0.0) return cell_conc(-std::trunc(cr));
    return cr;
  }
};

// The first loop sums flows and extracted mass per group, the second turns the sums into the
// average in field 4. Clearing the table first keeps sums of an earlier component or step out.
void group_average(Terms& s) {
  const auto m = static_cast<std::size_t>(s.mxss);
  std::fill(s.groups.begin(), s.groups.begin() + static_cast<std::ptrdiff_t>(kGroupFields * m),
            0.0);
  for (std::size_t l = 1; l <= static_cast<std::size_t>(s.point_count); ++l) {
    if (static_cast<int>(s.field(l, 6)) != kMultiNodeWell) continue;
    const std::size_t n = s.cell(l);
    if (!s.takes_part(n)) continue;
    const double g = std::trunc(s.field(l, 7));
    if (!(g >= 1.0 && g <= static_cast<double>(m))) continue;
    const auto gi = static_cast<std::size_t>(g);
    const double qv = s.field(l, 5) * s.volume(n);
    if (qv < 0.0) {
      s.group(gi, 1) += s.conc[n] * -qv;
      s.group(gi, 2) += -qv;
    }
    s.group(gi, 5) += qv;
    // The field starts at 0, so a negative given concentration never becomes the maximum.
    s.group(gi, 3) = std::max(s.group(gi, 3), s.given(l));
  }
  for (std::size_t g = 1; g <= m; ++g) {
    const double extracted_mass = s.group(g, 1), extracted = s.group(g, 2), net = s.group(g, 5);
    // Without net inflow, the group only mixes its own extracted water: a mass rate of 60 in a
    // flow of 6 gives 10. Without extraction the average is 0, which avoids dividing by 0.
    if (net <= 0.0) {
      s.group(g, 4) = extracted > 0.0 ? extracted_mass / extracted : 0.0;
    } else {
      // The net inflow is added at the given concentration. Extraction of 2 at 10, injection of 6
      // and a given 5 leave a net flow of 4, so (5 * 4 + 20) / (4 + 2) = 6.67. The divisor equals
      // the injected flow.
      s.group(g, 4) = (s.group(g, 3) * net + extracted_mass) / (net + extracted);
    }
  }
}

}  // namespace

void SSM5_GROUP_AVERAGE(TransportRun& run) {
  Terms s(run);
  group_average(s);
}

// An inflow q C enters the right-hand side as -q C, and an outflow adds its negative q to the
// cell's matrix entry. Both arrays are added to, not cleared.
void SSM5_FORMULATE(TransportRun& run) {
  Terms s(run);
  group_average(s);
  const std::span<double> matrix = run.x(run.gcg.IMPLICIT_MATRIX);
  const std::span<double> rhs = run.x(run.gcg.IMPLICIT_RHS);
  if (matrix.size() < s.nodes || rhs.size() < s.nodes) {
    throw std::logic_error("sink/source terms formulated before the implicit system was reserved");
  }
  // Only the lowest bit counts. While it is clear, the right-hand side is still updated but the
  // matrix is left alone, so the matrix must already hold its share of these terms.
  const bool rebuild = (run.state.REBUILD_MATRIX & 1) != 0;
  const bool particles = run.adv.MIXELM > 0;

  // With particles the storage flow is not formulated here; SSM5_CARRIED_WATER_RATES passes it to
  // advection.
  if (!particles && s.transient && rebuild) {
    for (std::size_t n = 0; n < s.nodes; ++n) {
      if (s.takes_part(n)) matrix[n] += s.storage[n] * s.volume(n);
    }
  }

  if (s.recharge) {
    for (std::size_t p = 0; p < s.positions; ++p) {
      const std::int32_t k = s.rch_layer[p];
      if (k <= 0) continue;
      const std::size_t n = s.areal_cell(p, k);
      if (!s.takes_part(n)) continue;
      const double r = s.rch_flux[p], v = s.volume(n);
      // Advection accounts for the water at the cell's concentration c, so only the difference r
      // (C - c) is formulated. Recharge that leaves the cell leaves at c, so its difference is 0
      // and no term is added.
      if (particles) {
        if (r > 0.0) {
          if (rebuild) matrix[n] -= r * v;
          rhs[n] -= r * s.recharge_conc(p, r) * v;
        }
      } else if (r >= 0.0) {
        rhs[n] -= r * s.recharge_conc(p, r) * v;
      } else if (rebuild) {
        matrix[n] += r * v;
      }
    }
  }

  if (s.et) {
    for (std::size_t p = 0; p < s.positions; ++p) {
      const std::int32_t k = s.et_layer[p];
      if (k <= 0) continue;
      const std::size_t n = s.areal_cell(p, k);
      if (!s.takes_part(n)) continue;
      const double e = s.et_flux[p], ce = s.et_conc[p], cc = s.conc[n], v = s.volume(n);
      if (particles) {
        // Outflow with ce negative or not below cc leaves at the cell's concentration, so its
        // difference is 0. Outflow below it matters: e = -2, ce = 0 and v = 1 add 2 to the matrix
        // entry, which makes the cell more concentrated as solute stays behind.
        if (ce >= 0.0 && (e >= 0.0 || ce < cc)) {
          if (rebuild) matrix[n] -= e * v;
          rhs[n] -= e * ce * v;
        }
      } else if (e >= 0.0) {
        if (ce > 0.0) rhs[n] -= e * ce * v;
      } else if (ce < 0.0 || ce >= cc) {
        if (rebuild) matrix[n] += e * v;  // the water leaves at the cell's concentration
      } else if (ce > 0.0) {
        rhs[n] -= e * ce * v;
      }
    }
  }

  for (std::size_t l = 1; l <= static_cast<std::size_t>(s.point_count); ++l) {
    const int t = static_cast<int>(s.field(l, 6));
    if (t <= 0) continue;
    const std::size_t n = s.cell(l);
    if (!s.takes_part(n)) continue;
    const double q = s.field(l, 5);
    // The given value is a mass rate, so neither flow nor volume multiplies it, and particles make
    // no difference.
    if (t == kMassLoading) {
      rhs[n] -= s.given(l);
      continue;
    }
    const double v = s.volume(n);
    if (particles) {
      if (q > 0.0) {
        if (rebuild) matrix[n] -= q * v;
        rhs[n] -= q * s.point_conc(l, q) * v;
      }
    } else if (q >= 0.0) {
      rhs[n] -= q * s.point_conc(l, q) * v;
    } else if (rebuild) {
      matrix[n] += q * v;
    }
  }
}

// Masses use the concentrations held in run at the moment of the call, and the group averages are
// recomputed from those same values.
void SSM5_BUDGET(TransportRun& run) {
  Terms s(run);
  group_average(s);
  const std::span<double> budget = run.budget_step(s.icomp);
  if (budget.size() != static_cast<std::size_t>(kBudgetEntries)) {
    throw std::logic_error("sink/source budget booked before the budget arrays exist");
  }
  const double dt = run.state.TRANSPORT_STEP_LENGTH;
  // Inflow uses the first kBudgetTerms entries and outflow the next kBudgetTerms, with terms
  // counted from 1. Masses keep their sign, so outflow at a positive concentration is booked as
  // negative, and repeated bookings of a term add up.
  auto book = [&](int term, double mass, bool into) {
    budget[static_cast<std::size_t>((into ? 0 : kBudgetTerms) + term - 1)] += mass;
  };

  if (s.transient) {
    for (std::size_t n = 0; n < s.nodes; ++n) {
      if (!s.takes_part(n)) continue;
      const double sf = s.storage[n];
      book(kStorageFlowTerm, sf * s.conc[n] * s.volume(n) * dt, sf > 0.0);
    }
  }

  if (s.recharge) {
    for (std::size_t p = 0; p < s.positions; ++p) {
      const std::int32_t k = s.rch_layer[p];
      if (k <= 0) continue;
      const std::size_t n = s.areal_cell(p, k);
      if (!s.takes_part(n)) continue;
      const double r = s.rch_flux[p];
      const double c = r < 0.0 ? s.conc[n] : s.recharge_conc(p, r);
      book(kRechargeTerm, r * c * s.volume(n) * dt, r > 0.0);
    }
  }

  if (s.et) {
    for (std::size_t p = 0; p < s.positions; ++p) {
      const std::int32_t k = s.et_layer[p];
      if (k <= 0) continue;
      const std::size_t n = s.areal_cell(p, k);
      if (!s.takes_part(n)) continue;
      const double e = s.et_flux[p], ce = s.et_conc[p], cc = s.conc[n];
      // Folds the cases of SSM5_FORMULATE into one expression. With e = -2 and cc = 10, ce = 3
      // leaves at 3, while ce = -1 or ce = 12 leaves at 10.
      const double c = e >= 0.0 ? std::max(ce, 0.0) : (ce < 0.0 ? cc : std::min(ce, cc));
      book(kEtTerm, e * c * s.volume(n) * dt, e > 0.0);
    }
  }

  for (std::size_t l = 1; l <= static_cast<std::size_t>(s.point_count); ++l) {
    const int t = static_cast<int>(s.field(l, 6));
    if (t <= 0 || t > 100) continue;
    const std::size_t n = s.cell(l);
    if (!s.takes_part(n)) continue;
    if (t == kMassLoading) {
      // A loading is booked as inflow whatever its sign.
      book(kMassLoading, s.given(l) * dt, true);
      continue;
    }
    const double q = s.field(l, 5);
    const double c = q < 0.0 ? s.conc[n] : s.point_conc(l, q);
    book(t, q * c * s.volume(n) * dt, q > 0.0);
  }
}

}  // namespace quorax

namespace quorax {

// Sums flows per unit of saturated volume, not masses, so the group averages are not needed here.
void SSM5_CARRIED_WATER_RATES(TransportRun& run, std::span<double> rate) {
  Terms s(run);
  if (rate.size() < s.nodes) throw std::logic_error("carried water rates need a value per cell");
  std::fill(rate.begin(), rate.end(), 0.0);
  // Mirrors the particle branches of SSM5_FORMULATE against SSM5_BUDGET: wherever the
  // budget books q C and the implicit terms q (c - C) or nothing, q C is left to advection.
  if (s.transient)
    for (std::size_t n = 0; n < s.nodes; ++n)
      if (s.takes_part(n)) rate[n] += s.storage[n];
  if (s.recharge)
    for (std::size_t p = 0; p < s.positions; ++p) {
      const std::int32_t k = s.rch_layer[p];
      if (k <= 0) continue;
      const std::size_t n = s.areal_cell(p, k);
      if (s.takes_part(n)) rate[n] += s.rch_flux[p];
    }
  if (s.et)
    for (std::size_t p = 0; p < s.positions; ++p) {
      const std::int32_t k = s.et_layer[p];
      if (k <= 0) continue;
      const std::size_t n = s.areal_cell(p, k);
      const double e = s.et_flux[p];
      // An inflow of a negative concentration is booked as nothing and formulated as nothing.
      if (s.takes_part(n) && !(e >= 0.0 && s.et_conc[p] < 0.0)) rate[n] += e;
    }
  for (std::size_t l = 1; l <= static_cast<std::size_t>(s.point_count); ++l) {
    const int t = static_cast<int>(s.field(l, 6));
    // A mass loading brings no water and is formulated in full, so it leaves nothing to advection.
    if (t <= 0 || t > 100 || t == kMassLoading) continue;
    const std::size_t n = s.cell(l);
    if (s.takes_part(n)) rate[n] += s.field(l, 5);
  }
}

}  // namespace quorax
