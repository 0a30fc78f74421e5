// The rows of the selected-output table, read from the model the solver left and from the
// entities in use. Columns follow the heading row the SELECTED_OUTPUT preparation wrote.
#include <algorithm>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/input/isotope_tables.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/selected_output.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

// Markers of the table: an identifier that does not apply, a log activity or saturation
// index of something not in the model, a value that was not computed.
constexpr int not_applicable = -99;
constexpr double not_in_model = -999.999;
constexpr double not_computed = -9999.999;

// Indexed by calculation_state, so the order must stay that of the state numbers: 1 gives i_soln,
// 5 gives react, 8 gives transp. State 9 lies past the end, which is why identifier_columns checks
// the range before it reads the table.
const char* const state_names[] = {"init",  "i_soln",  "i_exch", "i_surf", "i_gas",
                                   "react", "inverse", "advect", "transp"};
// The coupled cell has no name of its own; one text field keeps the row's column count.
constexpr const char* coupled_cell_state_name = "cell";
// The block printer for solid solutions tests the same state as a literal 9; the two have to
// agree.
constexpr int coupled_cell_state = 9;
constexpr int reaction_state = 5;

// One gate for real and placeholder rows, so that both kinds appear in the table under the same
// conditions.
bool rows_are_written(const Engine& e) {
  return e.settings.selected_output.in != 0 && e.settings.print.selected_output != 0;
}

// Formats one field per call, each ending in its tab. The flag high widens the fields from 12 to
// 20 characters and, for computed quantities, raises the precision; the width is the same for all
// kinds of field, so the columns line up whichever method wrote them.
struct row_writer {
  Engine& e;
  bool high;

  // Passes the text on unchanged, so it also serves for the newline that ends a row.
  void put(const std::string& field) { emit_message(e, msg_selected_output, field); }
  void integer(int v) { put(cformat(high ? "%20d\t" : "%12d\t", v)); }
  void text(const char* v) { put(cformat(high ? "%20s\t" : "%12s\t", v)); }
  void identifier(double v) { put(cformat(high ? "%20g\t" : "%12g\t", v)); }
  // pH, pe, Alk, mu, mass_H2O, charge and pct_err.
  void property(double v) { put(cformat(high ? "%20.12e\t" : "%12g\t", v)); }
  void temperature(double v) { put(cformat(high ? "%20.12e\t" : "%12.3f\t", v)); }
  // The general format for amounts: 0.00123 becomes 1.2300e-03, or twelve decimals when high is
  // set.
  void value(double v) { put(cformat(high ? "%20.12e\t" : "%12.4e\t", v)); }
  void saturation_index(double v) { put(cformat(high ? "%20.12e\t" : "%12.4f\t", v)); }
};

// Position of a species in the model's arrays, or -1 when it is null, not flagged as in the model,
// or not indexed. Callers must test for -1 before they index: a molality then becomes 0, an
// activity the not_in_model marker.
int slot_of(const ModelState& m, const species* s) {
  if (s == nullptr || s->in == 0) return -1;
  const auto it = m.species_index.find(s);
  return it == m.species_index.end() ? -1 : it->second;
}

// Index of a phase of the model in the phase table; -1 when it is not in the model.
int phase_in_model(const Engine& e, const phase* p) {
  const ModelState& m = e.solver.model;
  if (p == nullptr || p->in == 0) return -1;
  for (const int pi : m.phases_in_model)
    if (e.db.phases[static_cast<std::size_t>(pi)].get() == p) return pi;
  return -1;
}

// Moles of an element or valence state. The master's number is an index into one of two lists,
// chosen by the primary flag; an unresolved master or a number beyond the list gives 0. Callers
// divide by the mass of water themselves.
double master_total_of(const ModelState& m, const master* x) {
  if (x == nullptr || x->number < 0) return 0.0;
  const std::size_t n = static_cast<std::size_t>(x->number);
  // An element without valence: the sum over all its valence states.
  const std::vector<double>& totals = x->primary != 0 ? m.master_total_primary : m.master_total;
  return n < totals.size() ? totals[n] : 0.0;
}

// The kinetics record whose amounts the row reports, or null when none is in use. A coupled cell
// looks it up under its own user number, the other states under number -2. The index that
// find_kinetics fills in is not needed here.
const kinetics* kinetics_of_step(Engine& e) {
  const use_selection& use = e.settings.use;
  if (use.kinetics_in == 0) return nullptr;
  int index = -999;
  const int n = e.settings.calculation_state == coupled_cell_state ? use.n_kinetics_user : -2;
  return find_kinetics(e, n, &index);
}

int solution_number(Engine& e) {
  const int state = e.settings.calculation_state;
  const use_selection& use = e.settings.use;
  const ModelState& m = e.solver.model;
  // The initial calculations put the solution itself in use.
  if (state >= 1 && state <= 4 && m.use_solution != nullptr) return m.use_solution->user_number;
  // A reaction step that starts from a mixture is identified by the number of the mix, not of a
  // solution.
  if (state == reaction_state && use.mix_in != 0) return use.n_mix_user;
  return use.n_solution_user;
}

// Writes the switched-on identifier columns. Their order has to match the headings, and
// punch_placeholder_row counts the same fifteen switches, so a new column must be added in both
// places. A column that does not apply still writes a marker, because leaving it out would shift
// the rest of the row.
void identifier_columns(Engine& e, row_writer& w, const kinetics* kin) {
  const selected_output_settings& so = e.settings.selected_output;
  const EngineSettings& set = e.settings;
  ModelState& m = e.solver.model;
  const int state = set.calculation_state;
  const double mw = m.mass_water_aq;
  if (so.simulation != 0)
    w.integer(state == coupled_cell_state ? set.transport.blocks_read : set.simulation);
  if (so.state != 0) {
    if (state >= 0 && state <= 8)
      w.text(state_names[state]);
    else
      w.text(coupled_cell_state_name);
  }
  if (so.solution != 0) w.integer(solution_number(e));
  if (so.distance != 0) w.integer(not_applicable);
  if (so.time != 0) {
    if (state == coupled_cell_state) {
      w.identifier(set.transport.initial_time + e.kinetics.rate_sim_time_end);
    } else if (state == reaction_state) {
      // With incremental reactions the time is worked out from the kinetics record and the step
      // number. The result stays in the engine's kin_time_x, so later readers of that field see it
      // too.
      if (set.incremental_reactions != 0 && kin != nullptr)
        e.kinetics.kin_time_x = kinetics_incremented_time(*kin, m.reaction_step_number);
      w.identifier(e.kinetics.kin_time_x);
    } else {
      w.integer(not_applicable);
    }
  }
  if (so.step != 0) {
    if (state == reaction_state)
      w.integer(m.reaction_step_number);
    else
      w.integer(not_applicable);
  }
  const double* la = m.arena.la();
  // The pH is minus the log activity of the hydrogen ion. When that species has no slot in the
  // model, the value stored with the model is used; pe follows the same pattern with the electron.
  if (so.ph != 0) w.property(m.s_hydrogen_ion >= 0 ? -la[m.s_hydrogen_ion] : m.model_ph);
  if (so.pe != 0) w.property(m.s_electron >= 0 ? -la[m.s_electron] : m.model_pe);
  if (so.reaction != 0) {
    if (state >= reaction_state && set.use.irrev_in != 0)
      w.value(m.reaction_step_amount);
    else
      w.integer(not_applicable);
  }
  if (so.temperature != 0) w.temperature(m.tc);
  // Total alkalinity is an amount, so it is divided by the mass of water: 0.002 in 0.5 kg gives
  // 0.004.
  if (so.alkalinity != 0) w.property(m.total_alkalinity / mw);
  if (so.ionic_strength != 0) w.property(m.ionic_strength);
  if (so.water != 0) w.property(mw);
  if (so.charge_balance != 0) w.property(m.charge_balance);
  // Charge balance as a percentage of the total ions: 1e-4 over 0.02 gives 0.5. With no ions at
  // all the column is 0, which avoids a division by zero.
  if (so.percent_error != 0)
    w.property(m.total_ions > 0.0 ? 100.0 * m.charge_balance / m.total_ions : 0.0);
}

// Writes pressure, moles and volume, then one amount per listed gas. Without a gas phase the same
// number of fields goes out as zeros, so the row keeps its length; with no gases listed there are
// no fields at all.
void gas_columns(Engine& e, row_writer& w) {
  const selected_output_settings& so = e.settings.selected_output;
  if (so.gases.empty()) return;
  ModelState& m = e.solver.model;
  gas_phase* gas = gas_phase_in_use(e);
  if (gas == nullptr || m.gas_unknown < 0) {
    w.value(0.0);
    w.value(0.0);
    w.value(0.0);
  } else {
    // For type 1 the total moles are the value of the gas unknown, copied to the record before the
    // volume is computed from them.
    if (gas->type == 1) gas->total_moles = m.moles[static_cast<std::size_t>(m.gas_unknown)];
    // Ideal gas law in litres and atmospheres: 1 mol at 25 degrees C and 1 atm gives 0.0820597 *
    // 298.15, about 24.47. A pressure of 0 gives volume 0.
    const double volume =
        gas->total_p > 0.0 ? gas->total_moles * 0.0820597 * (m.tc + 273.15) / gas->total_p : 0.0;
    if (gas->type == 1) gas->volume = volume;
    w.value(gas->total_p);
    w.value(gas->total_moles);
    w.value(volume);
  }
  for (const phase* p : so.gases_resolved) {
    double moles = 0.0;
    if (gas != nullptr && p != nullptr) {
      for (const gas_component& c : gas->components) {
        if (c.phase_ptr != p) continue;
        // The amount comes from the phase record, not from the component, and 1e-25 or less is
        // reported as 0.
        moles = p->moles_x > 1e-25 ? p->moles_x : 0.0;
        break;
      }
    }
    w.value(moles);
  }
}

// Writes the columns for the listed entities in heading order. The resolved lists hold pointers
// that may be null, and a null entry still writes its fields: punch_placeholder_row counts the
// listed names, so the two rows agree only if each name keeps its entry.
void list_columns(Engine& e, row_writer& w, const kinetics* kin) {
  const selected_output_settings& so = e.settings.selected_output;
  const ModelState& m = e.solver.model;
  const double mw = m.mass_water_aq;
  const double* moles = m.arena.moles();
  for (const master* x : so.totals_resolved) w.value(master_total_of(m, x) / mw);
  for (const species* s : so.molalities_resolved) {
    const int k = slot_of(m, s);
    w.value(k >= 0 ? moles[k] / mw : 0.0);
  }
  for (const species* s : so.activities_resolved) {
    const int k = slot_of(m, s);
    // Water and the electron take their stored log activity directly. Other species add log
    // molality and log activity coefficient, so -3.00 and -0.05 give -3.05.
    if (k < 0) {
      w.value(not_in_model);
    } else if (s == e.db.species_water || s == e.db.species_electron) {
      w.value(m.arena.la()[k]);
    } else {
      w.value(m.arena.lm()[k] + m.arena.lg()[k]);
    }
  }
  const bool coupled = e.settings.calculation_state == coupled_cell_state;
  for (const phase* p : so.pure_phases_resolved) {
    double amount = 0.0, change = 0.0;
    // Looks for the unknown that carries this phase; its index is also the index of its moles. A
    // phase without such an unknown reports 0 for both amount and change.
    for (int i = 0; p != nullptr && i < m.count_unknowns; ++i) {
      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind != KIND_PURE_PHASE || u->p != p) continue;
      amount = m.moles[static_cast<std::size_t>(i)];
      // A coupled cell measures the change from the initial moles, other states from the recorded
      // moles plus delta. With 9.5 mol now, 10 recorded and delta 0 the change is -0.5, meaning
      // that the phase dissolved.
      if (u->pure != nullptr)
        change =
            coupled ? amount - u->pure->initial_moles : amount - u->pure->moles - u->pure->delta;
      break;
    }
    w.value(amount);
    w.value(change);
  }
  for (const phase* p : so.saturation_indices_resolved) {
    const int pi = phase_in_model(e, p);
    // Saturation index as log IAP minus log K: -8.20 against -8.48 gives 0.28.
    w.saturation_index(pi >= 0 ? phase_log_iap(m, pi) - m.arena.phase_log_k()[pi] : not_in_model);
  }
  gas_columns(e, w);
  for (const std::string* name : so.kinetic_reactants) {
    double amount = 0.0, reacted = 0.0;
    if (kin != nullptr) {
      for (const kinetic_reactant& r : kin->reactants) {
        if (r.rate_name == nullptr || compare_nocase(*r.rate_name, *name) != 0) continue;
        amount = r.m;
        // The sign differs from that of the pure phases: in a coupled cell a reactant that went
        // from 1.0 to 0.8 mol reports 0.2 as reacted.
        reacted = coupled ? r.m0 - r.m : r.moles;
        break;
      }
    }
    w.value(amount);
    w.value(reacted);
  }
  const s_s_assemblage* ssa = s_s_assemblage_in_use(e);
  for (const std::string* name : so.solid_solutions) {
    double amount = 0.0;
    bool found = false;
    // The first component with the name ends the search through all solid solutions. Its moles
    // count only if sum_solid_solutions marked the solid solution present; otherwise the column
    // stays 0.
    for (std::size_t i = 0; ssa != nullptr && !found && i < ssa->solid_solutions.size(); ++i) {
      const solid_solution& ss = ssa->solid_solutions[i];
      for (const solid_solution_component& c : ss.comps) {
        if (c.name == nullptr || compare_nocase(*c.name, *name) != 0) continue;
        found = true;
        if (ss.s_s_in != 0) amount = c.moles;
        break;
      }
    }
    w.value(amount);
  }
}

}  // namespace

// Does not consult the output switches; punch_selected_output has checked them before it runs the
// USER_PUNCH columns.
int punch_item(Engine& e, const std::string& field) {
  emit_message(e, msg_selected_output, field);
  return 1;
}

int punch_isotope_ratio_columns(Engine& e) {
  const selected_output_settings& so = e.settings.selected_output;
  row_writer w{e, so.high_precision != 0};
  for (const std::string* name : so.isotopes) {
    double v = not_computed;
    const isotope_ratio* r = find_isotope_ratio(e, *name);
    if (r != nullptr) {
      // In the initial solution calculation the ratio comes from the master isotope, and only for
      // a minor isotope. Later states read the converted ratio. Where neither applies, the
      // not_computed marker fills the column.
      if (e.settings.calculation_state == 1) {
        const master_isotope* mi =
            r->isotope_name != nullptr ? find_master_isotope(e, *r->isotope_name) : nullptr;
        if (mi != nullptr && mi->minor_isotope != 0) v = mi->ratio;
      } else {
        v = r->converted_ratio;
      }
    }
    w.value(v);
  }
  return 1;
}

int punch_calculate_value_columns(Engine& e) {
  const selected_output_settings& so = e.settings.selected_output;
  row_writer w{e, so.high_precision != 0};
  for (const std::string* name : so.calculate_values) {
    const calculate_value* c = find_calculate_value(e, *name);
    // Reads the stored value without evaluating anything, so the calculated values must be up to
    // date before the row is written.
    w.value(c != nullptr ? c->value : not_computed);
  }
  return 1;
}

// The calls below fix the column order: identifiers, listed entities, isotope ratios, calculated
// values, USER_PUNCH. Changing it would put values under the wrong headings. The kinetics record
// is looked up once, since both the time column and the kinetic reactants need it.
int punch_selected_output(Engine& e) {
  if (!rows_are_written(e)) return 1;
  const selected_output_settings& so = e.settings.selected_output;
  row_writer w{e, so.high_precision != 0};
  const kinetics* kin = kinetics_of_step(e);
  identifier_columns(e, w, kin);
  list_columns(e, w, kin);
  punch_isotope_ratio_columns(e);
  punch_calculate_value_columns(e);
  // The program runs in the interpreter, above this layer; the driver installs it.
  if (so.user_punch != 0 && e.basic.user_punch_columns != nullptr) e.basic.user_punch_columns(e);
  w.put("\n");
  return 1;
}

int punch_placeholder_row(Engine& e) {
  if (!rows_are_written(e)) return 1;
  const selected_output_settings& so = e.settings.selected_output;
  // A value under every heading, so that the columns of later rows stay in place.
  std::size_t n = 0;
  // This count must mirror what punch_selected_output writes. Pure phases and kinetic reactants
  // take two columns each, and gases take three shared columns plus one each: two pure phases and
  // two gases make 4 + 5 = 9 fields.
  const int identifiers[] = {so.simulation, so.state,          so.solution,     so.distance,
                             so.time,       so.step,           so.ph,           so.pe,
                             so.reaction,   so.temperature,    so.alkalinity,   so.ionic_strength,
                             so.water,      so.charge_balance, so.percent_error};
  for (const int on : identifiers) n += on != 0 ? 1 : 0;
  n += so.totals.size() + so.molalities.size() + so.activities.size();
  n += 2 * so.pure_phases.size() + so.saturation_indices.size();
  if (!so.gases.empty()) n += 3 + so.gases.size();
  n += 2 * so.kinetic_reactants.size() + so.solid_solutions.size();
  n += so.isotopes.size() + so.calculate_values.size();
  if (so.user_punch != 0) n += e.saved.punch_headings.size();
  row_writer w{e, so.high_precision != 0};
  for (std::size_t i = 0; i < n; ++i) w.value(-1e-99);
  w.put("\n");
  return 1;
}

}  // namespace kaldera
