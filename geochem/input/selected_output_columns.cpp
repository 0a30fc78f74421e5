// The selected-output columns: names of the lists resolved against the database, and the
// heading row of the tab-separated table.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/input/isotope_tables.h"
#include "geochem/input/tidy.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// The heading row is written whatever the PRINT switch says; the switch comes back after.
struct selected_output_switch_on {
  // Holds a reference to the switch itself, so the destructor restores the engine's setting on
  // leaving the scope, whichever way that happens.
  int& flag;
  int saved;
  explicit selected_output_switch_on(int& f) : flag(f), saved(f) { flag = 1; }
  ~selected_output_switch_on() { flag = saved; }
};

}  // namespace

// Does two jobs. The name lists are looked up again on each call while selected output is defined;
// the heading row is built and sent just when the definition is new. Names that are not found
// cause warnings with the heading, not during the lookup.
int prepare_selected_output_columns(Engine& e) {
  selected_output_settings& so = e.settings.selected_output;
  if (so.in == 0) return 1;

  // Each resolved list is cleared and refilled in the order of its names, with nullptr kept for a
  // name that is not found. Entry i of both lists therefore belongs together, which the heading
  // loops below rely on.
  so.totals_resolved.clear();
  for (const std::string* name : so.totals) so.totals_resolved.push_back(find_master(e, *name));
  so.molalities_resolved.clear();
  for (const std::string* name : so.molalities)
    so.molalities_resolved.push_back(lookup_species(e, *name));
  so.activities_resolved.clear();
  for (const std::string* name : so.activities)
    so.activities_resolved.push_back(lookup_species(e, *name));
  auto resolve_phases = [&e](const std::vector<const std::string*>& names,
                             std::vector<phase*>& out) {
    out.clear();
    for (const std::string* name : names) {
      int index = -1;
      out.push_back(find_phase(e, *name, &index, 0));
    }
  };
  resolve_phases(so.pure_phases, so.pure_phases_resolved);
  resolve_phases(so.saturation_indices, so.saturation_indices_resolved);
  resolve_phases(so.gases, so.gases_resolved);

  // Later calls end here with fresh pointers but no second heading row and no repeated warnings.
  if (so.new_def == 0) return 1;
  // Has to live until the row has been emitted below; the old value comes back when the function
  // returns.
  selected_output_switch_on on(e.settings.print.selected_output);
  // The width is a minimum: a longer heading is written in full, and the tab still separates it
  // from the next one.
  const int w = so.high_precision != 0 ? 20 : 12;
  std::string row = "#\t";
  // Right-aligns the heading, so at width 12 "pH" is preceded by ten blanks.
  auto column = [&row, w](const std::string& heading) {
    row += korva::cformat("%*s\t", w, heading.c_str());
  };
  // The order of this table is the order of the columns; an entry whose switch is 0 takes no place
  // in the row.
  const struct {
    int on;
    const char* heading;
  } identifiers[] = {{so.simulation, "sim"},
                     {so.state, "state"},
                     {so.solution, "soln"},
                     {so.distance, "dist_x"},
                     {so.time, "time"},
                     {so.step, "step"},
                     {so.ph, "pH"},
                     {so.pe, "pe"},
                     {so.reaction, "reaction"},
                     {so.temperature, "temp"},
                     {so.alkalinity, "Alk"},
                     {so.ionic_strength, "mu"},
                     {so.water, "mass_H2O"},
                     {so.charge_balance, "charge"},
                     {so.percent_error, "pct_err"}};
  for (const auto& id : identifiers)
    if (id.on != 0) column(id.heading);
  // A name without a master species still gets its column, so an unknown name does not shift the
  // headings after it.
  for (std::size_t i = 0; i < so.totals.size(); ++i) {
    column(*so.totals[i]);
    if (so.totals_resolved[i] == nullptr)
      report_warning(e, "Did not find master species, " + *so.totals[i] + ".");
  }
  for (std::size_t i = 0; i < so.molalities.size(); ++i) {
    column("m_" + *so.molalities[i]);
    if (so.molalities_resolved[i] == nullptr)
      report_warning(e, "Did not find species, " + *so.molalities[i] + ".");
  }
  for (std::size_t i = 0; i < so.activities.size(); ++i) {
    column("la_" + *so.activities[i]);
    if (so.activities_resolved[i] == nullptr)
      report_warning(e, "Did not find species, " + *so.activities[i] + ".");
  }
  // A pure phase takes two columns, its name and the same name with "d_" in front, so this list
  // adds twice its length to the row.
  for (std::size_t i = 0; i < so.pure_phases.size(); ++i) {
    column(*so.pure_phases[i]);
    column("d_" + *so.pure_phases[i]);
    if (so.pure_phases_resolved[i] == nullptr)
      report_warning(e, "Did not find phase, " + *so.pure_phases[i] + ".");
  }
  for (std::size_t i = 0; i < so.saturation_indices.size(); ++i) {
    column("si_" + *so.saturation_indices[i]);
    if (so.saturation_indices_resolved[i] == nullptr)
      report_warning(e, "Did not find phase, " + *so.saturation_indices[i] + ".");
  }
  // These three headings belong to the gas phase as a whole, so they come once, ahead of the
  // single gases, and are left out when no gas is listed.
  if (!so.gases.empty()) {
    column("pressure");
    column("total mol");
    column("volume");
  }
  for (std::size_t i = 0; i < so.gases.size(); ++i) {
    column("g_" + *so.gases[i]);
    if (so.gases_resolved[i] == nullptr)
      report_warning(e, "Did not find phase, " + *so.gases[i] + ".");
  }
  for (const std::string* name : so.kinetic_reactants) {
    column("k_" + *name);
    column("dk_" + *name);
  }
  for (const std::string* name : so.solid_solutions) column("s_" + *name);
  // Isotopes and calculated values have no resolved list; the lookup here serves just to decide on
  // the warning, and its pointer is not kept.
  for (const std::string* name : so.isotopes) {
    column("I_" + *name);
    const bool defined = find_isotope_ratio(e, *name) != nullptr;
    if (!defined) {
      report_warning(e, "Did not find isotope_ratio definition for " + *name +
                            " in -isotopes of SELECTED_OUTPUT.\n" + *name +
                            " must be defined in ISOTOPE_RATIO data block.");
    }
  }
  for (const std::string* name : so.calculate_values) {
    column("V_" + *name);
    const bool defined = find_calculate_value(e, *name) != nullptr;
    if (!defined) {
      report_warning(e, "Did not find calculate_values definition for " + *name +
                            " in -calculate_values of SELECTED_OUTPUT.\n" + *name +
                            " must be defined in CALCULATE_VALUES data block.");
    }
  }
  // User headings come last and are written without a prefix, so they cannot move the built-in
  // columns.
  if (so.user_punch != 0)
    for (const std::string* heading : e.saved.punch_headings) column(*heading);
  row += "\n";
  emit_message(e, msg_selected_output, row);
  // Marks the heading as written; the next row of headings needs new_def to be set again.
  so.new_def = 0;
  return 1;
}

}  // namespace kaldera
