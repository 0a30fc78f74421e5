// SELECTED_OUTPUT: the file and the columns of the selected-output table.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/units.h"

namespace kaldera {

namespace {

// The position of a name in this table is the code that get_option yields and the switch below
// compares with so_option. Both lists must therefore keep the same order: "si" is entry 5 and so
// is so_si. Synonyms have entries of their own and meet again in the switch.
const char* const so_options[] = {"file",
                                  "totals",
                                  "molalities",
                                  "activities",
                                  "pure_phases",
                                  "si",
                                  "saturation_indices",
                                  "gases",
                                  "equilibrium_phases",
                                  "equilibria",
                                  "equilibrium",
                                  "pure",
                                  "inverse",
                                  "kinetic_reactants",
                                  "kinetics",
                                  "solid_solutions",
                                  "inverse_modeling",
                                  "reset",
                                  "simulation",
                                  "sim",
                                  "state",
                                  "solution",
                                  "soln",
                                  "distance",
                                  "dist",
                                  "time",
                                  "step",
                                  "reaction",
                                  "rxn",
                                  "temperature",
                                  "temp",
                                  "ph",
                                  "pe",
                                  "alkalinity",
                                  "alk",
                                  "ionic_strength",
                                  "mu",
                                  "water",
                                  "high_precision",
                                  "user_punch",
                                  "mol",
                                  "kin",
                                  "charge_balance",
                                  "percent_error",
                                  "selected_out",
                                  "selected_output",
                                  "isotopes",
                                  "calculate_values"};
// Taken from the table itself, so a new name is counted without further change; the enum still has
// to be extended by hand at the same position.
constexpr int so_option_count = static_cast<int>(sizeof(so_options) / sizeof(so_options[0]));

enum so_option : int {
  so_file = 0,
  so_totals,
  so_molalities,
  so_activities,
  so_pure_phases,
  so_si,
  so_saturation_indices,
  so_gases,
  so_equilibrium_phases,
  so_equilibria,
  so_equilibrium,
  so_pure,
  so_inverse,
  so_kinetic_reactants,
  so_kinetics,
  so_solid_solutions,
  so_inverse_modeling,
  so_reset,
  so_simulation,
  so_sim,
  so_state,
  so_solution,
  so_soln,
  so_distance,
  so_dist,
  so_time,
  so_step,
  so_reaction,
  so_rxn,
  so_temperature,
  so_temp,
  so_ph,
  so_pe,
  so_alkalinity,
  so_alk,
  so_ionic_strength,
  so_mu,
  so_water,
  so_high_precision,
  so_user_punch,
  so_mol,
  so_kin,
  so_charge_balance,
  so_percent_error,
  so_selected_out,
  so_selected_output,
  so_isotopes,
  so_calculate_values
};

using name_list = std::vector<const std::string*>;

// Selects which first characters append_words accepts. element allows A to Z and '[', species also
// allows '(', and any accepts each word as it is.
enum class word_rule { any, element, species };

// Adds the words of one line to a list, in input order and without removing duplicates. A word
// that breaks the rule is skipped with a warning and the rest of the line still counts: under the
// element rule "Ca fe Mg" adds Ca and Mg.
void append_words(Engine& e, std::string_view text, name_list& list, word_rule rule) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) {
    const char w = word[0];
    if (rule == word_rule::element && !((w >= 'A' && w <= 'Z') || w == '[')) {
      report_warning(e, "Expected element name to begin with upper case letter.");
      continue;
    }
    if (rule == word_rule::species && !((w >= 'A' && w <= 'Z') || w == '(' || w == '[')) {
      report_warning(e, "Expected species name to begin with upper case letter.");
      continue;
    }
    // The list holds pointers, and word is reused for each turn of the loop, so the interned
    // string is stored and not the address of the local one.
    list.push_back(string_intern(e, word));
  }
}

// A later block on the file already open goes on appending: reopening it would truncate
// the rows of the earlier simulations.
void open_selected_output(Engine& e, const std::string& name) {
  const std::string& current = e.messages.streams.selected_output_name;
  // The stream is tested as well as the name: a name that is remembered while no stream is open
  // must still go on to the opening below.
  if (korva::same_file(name, current) && e.messages.streams.selected_output_stream != nullptr)
    return;
  // The test for a file in use applies only to a new name. It comes before the opening, since
  // opening would already have truncated the other file.
  if (!korva::same_file(name, current) && engine_file_taken(e, name)) {
    input_error(e, "Selected output file, " + name +
                       ", is a file this run reads or writes; refused so that it is kept.");
    return;
  }
  if (open_output_stream(e, msg_selected_output, name) == 0)
    input_error(e, "Can't open file, " + name + ".");
}

}  // namespace

// Defines the table anew for the lists cleared here, while the on/off columns keep their state
// from earlier blocks until an option changes them. Returns the get_option code that ended the
// block, keyword or end of text.
int read_selected_output_block(Engine& e) {
  selected_output_settings& so = e.settings.selected_output;
  so.in = 1;
  so.new_def = 1;
  for (name_list* l :
       {&so.totals, &so.molalities, &so.activities, &so.pure_phases, &so.saturation_indices,
        &so.gases, &so.kinetic_reactants, &so.solid_solutions})
    l->clear();

  // Remembers the last recognised option so that a line without an option name can continue it.
  // After "-totals Ca", a line with just "Mg" adds Mg to the totals too. -1 means that no option
  // has been seen yet.
  int last = -1;
  int result = option_end_of_text;
  for (;;) {
    std::size_t next = 0;
    int opt = get_option(e, so_options, so_option_count, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt;
      break;
    }
    // last is left alone here, so data lines after an unknown option go to the recognised option
    // before it.
    if (opt == option_unknown) continue;  // get_option has reported it
    if (opt == option_data) {
      // A file name cannot run on to a second line, so data after "file" is refused in the same
      // way as data before the first option.
      if (last < 0 || last == so_file) {
        input_error_with_line(e, "Unknown input in SELECTED_OUTPUT keyword.");
        continue;
      }
      opt = last;
      // A data line has no option name to step over; from position 0 the whole line is taken as
      // values.
      next = 0;
    }
    last = opt;
    const std::string line = e.line_reader.input_line;
    const std::string_view rest =
        next < line.size() ? std::string_view(line).substr(next) : std::string_view();
    // Worked out once for whichever on/off option the line names; the options that take a list or
    // a file name ignore it.
    const int on = read_true_false(rest, 1);
    switch (opt) {
      case so_file: {
        std::string name(rest);
        // An option without a name changes nothing: the former file name and stream stay as they
        // are.
        if (trim_both(name) == 2 || name.empty()) break;
        // Stored before the attempt to open, so even a name that is refused keeps the default file
        // below from being opened in its place.
        so.file_name = name;
        open_selected_output(e, name);
        break;
      }
      case so_totals:
        append_words(e, rest, so.totals, word_rule::element);
        break;
      case so_isotopes:
        append_words(e, rest, so.isotopes, word_rule::element);
        break;
      case so_molalities:
      case so_mol:
        append_words(e, rest, so.molalities, word_rule::species);
        break;
      case so_activities:
        append_words(e, rest, so.activities, word_rule::species);
        break;
      case so_pure_phases:
      case so_equilibrium_phases:
      case so_equilibria:
      case so_equilibrium:
      case so_pure:
        append_words(e, rest, so.pure_phases, word_rule::any);
        break;
      case so_si:
      case so_saturation_indices:
        append_words(e, rest, so.saturation_indices, word_rule::any);
        break;
      case so_gases:
        append_words(e, rest, so.gases, word_rule::any);
        break;
      case so_kinetic_reactants:
      case so_kinetics:
      case so_kin:
        append_words(e, rest, so.kinetic_reactants, word_rule::any);
        break;
      case so_solid_solutions:
        append_words(e, rest, so.solid_solutions, word_rule::any);
        break;
      case so_calculate_values:
        append_words(e, rest, so.calculate_values, word_rule::any);
        break;
      case so_inverse:
      case so_inverse_modeling:
        so.inverse = on;
        break;
      case so_reset:
        // Sets these fifteen columns together, and the order of lines matters: "reset false"
        // followed by "ph true" leaves only pH of the group on, while the reverse order switches
        // pH off again. The inverse, high_precision and user_punch settings are outside the group.
        for (int* s : {&so.simulation, &so.state, &so.solution, &so.distance, &so.time, &so.step,
                       &so.reaction, &so.temperature, &so.ph, &so.pe, &so.alkalinity,
                       &so.ionic_strength, &so.water, &so.charge_balance, &so.percent_error})
          *s = on;
        break;
      case so_simulation:
      case so_sim:
        so.simulation = on;
        break;
      case so_state:
        so.state = on;
        break;
      case so_solution:
      case so_soln:
        so.solution = on;
        break;
      case so_distance:
      case so_dist:
        so.distance = on;
        break;
      case so_time:
        so.time = on;
        break;
      case so_step:
        so.step = on;
        break;
      case so_reaction:
      case so_rxn:
        so.reaction = on;
        break;
      case so_temperature:
      case so_temp:
        so.temperature = on;
        break;
      case so_ph:
        so.ph = on;
        break;
      case so_pe:
        so.pe = on;
        break;
      case so_alkalinity:
      case so_alk:
        so.alkalinity = on;
        break;
      case so_ionic_strength:
      case so_mu:
        so.ionic_strength = on;
        break;
      case so_water:
        so.water = on;
        break;
      case so_high_precision:
        so.high_precision = on;
        // Besides the output setting, this tightens the solver. The tolerance is only ever lowered
        // here: 1e-8 becomes 1e-12 and 1e-14 stays. Switching high precision off later does not
        // bring the former tolerance back.
        if (on == 1 && e.settings.knobs.convergence_tolerance > 1e-12)
          e.settings.knobs.convergence_tolerance = 1e-12;
        break;
      case so_user_punch:
        so.user_punch = on;
        break;
      case so_charge_balance:
        so.charge_balance = on;
        break;
      case so_percent_error:
        so.percent_error = on;
        break;
      case so_selected_out:
      case so_selected_output:
        // Goes to the general print settings and not to the block's own, so it turns the output on
        // or off without touching the definition of the columns.
        e.settings.print.selected_output = on;
        break;
      default:
        break;
    }
  }
  // Without a file name from this or an earlier block, the default file is used. file_name stays
  // empty, so a later block comes through here again, and open_selected_output then returns at
  // once if that file is still open.
  if (so.file_name.empty()) open_selected_output(e, "selected.out");
  return result;
}

}  // namespace kaldera
