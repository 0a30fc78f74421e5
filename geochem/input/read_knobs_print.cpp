// KNOBS (DEBUG) and PRINT: the solver's numerical settings and debugging switches, and
// which result blocks and messages reach the output. A block changes only what it names.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Scans into a local variable first, so the field changes only when a number was found. A blank or
// unreadable value keeps the old setting without a message, unlike the readers for KINETICS.
void read_int_value(std::string_view text, int& field) {
  int v = 0;
  if (korva::scan_fields(text, "%d", &v) == 1) field = v;
}

// Same rule for reals: the field is assigned only after a successful read, whatever a failed one
// may have left in v.
void read_real_value(std::string_view text, double& field) {
  double v = 0.0;
  if (read_real(text, v)) field = v;
}

}  // namespace

// Writes straight into the engine's settings as each line is read. Nothing is reset at the start,
// so a second block builds on the first, and lines before a bad one stay in force.
int read_knobs_block(Engine& e) {
  // The positions are the case numbers of the switch, and the count passed to get_option must
  // equal the length of the list. A new name is simplest to add at the end.
  static constexpr const char* options[] = {
      "iterations",           "tolerance",         "step_size",
      "pe_step_size",         "scale_pure_phases", "diagonal_scale",
      "debug_model",          "debug_prep",        "debug_set",
      "debug_inverse",        "logfile",           "log_file",
      "debug_diffuse_layer",  "delay_mass_water",  "convergence_tolerance",
      "numerical_derivatives"};
  convergence_settings& k = e.settings.knobs;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, 16, &next);
    // The end of the block is returned as the literal -1 for the end of the text and 3 for the
    // next keyword, where the readers of isotopes, kinetics and rates pass on the option code
    // itself.
    if (opt == option_end_of_text) return -1;
    if (opt == option_keyword) return 3;
    // Copied because rest is a view into it and is used throughout the switch.
    const std::string line = e.line_reader.input_line;
    const std::string_view rest = rest_of(line, next);
    switch (opt) {
      case 0:
        read_int_value(rest, k.iterations);
        break;
      case 1:
        read_real_value(rest, k.tolerance);
        break;
      case 2:
        read_real_value(rest, k.step_size);
        break;
      case 3:
        read_real_value(rest, k.pe_step_size);
        break;
      case 4:
        read_real_value(rest, k.scale_pure_phases);
        break;
      case 5:
        k.diagonal_scale = read_true_false(rest, 1);
        break;
      case 6:
        k.debug_model = read_true_false(rest, 1);
        break;
      case 7:
        k.debug_prep = read_true_false(rest, 1);
        break;
      case 8:
        k.debug_set = read_true_false(rest, 1);
        break;
      case 9:
        k.debug_inverse = read_true_false(rest, 1);
        break;
      case 10:
      case 11:
        // This switch is kept with the print settings although it is set from here. PRINT has no
        // option for it, and its "reset" leaves it alone.
        e.settings.print.logfile = read_true_false(rest, 1);
        break;
      case 12:
        k.debug_diffuse_layer = read_true_false(rest, 1);
        break;
      case 13:
        k.delay_mass_water = read_true_false(rest, 1);
        break;
      case 14:
        read_real_value(rest, k.convergence_tolerance);
        break;
      case 15:
        k.numerical_derivatives = read_true_false(rest, 1);
        break;
      default:  // a data line or a rejected option
        // The line is reported and the loop goes on, so the valid lines after it still take
        // effect.
        input_error_with_line(e, "Unknown input in KNOBS keyword.");
        break;
    }
  }
}

// Each option sets one switch, except "reset", which sets a group, and the warning and censor
// options, which take numbers. Lines act in the order written, and settings that are not named
// keep their values from earlier blocks.
int read_print_block(Engine& e) {
  // Several spellings lead to the same switch, each with its own position here and its own case
  // label below. Inserting a name in the middle would shift all later cases.
  static constexpr const char* options[] = {"reset",
                                            "gas_phase",
                                            "pure_phase",
                                            "surface",
                                            "exchange",
                                            "totals",
                                            "eh",
                                            "species",
                                            "saturation_indices",
                                            "si",
                                            "reaction",
                                            "mix",
                                            "use",
                                            "selected_output",
                                            "equilibrium_phases",
                                            "equilibria",
                                            "equilibrium",
                                            "pure",
                                            "other",
                                            "status",
                                            "inverse",
                                            "kinetics",
                                            "dump",
                                            "user_print",
                                            "user_pr",
                                            "solid_solution",
                                            "solid_solutions",
                                            "inverse_modeling",
                                            "headings",
                                            "heading",
                                            "user_graph",
                                            "echo_input",
                                            "warning",
                                            "warnings",
                                            "initial_isotopes",
                                            "isotope_ratios",
                                            "isotope_alphas",
                                            "censor_species",
                                            "alkalinity"};
  print_switches& p = e.settings.print;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, 39, &next);
    if (opt == option_end_of_text) return -1;
    if (opt == option_keyword) return 3;
    const std::string line = e.line_reader.input_line;
    const std::string_view rest = rest_of(line, next);
    // Evaluated once for every line, before the option is known to be a switch. The warning and
    // censor_species cases ignore it and read rest again as a number.
    const int on = read_true_false(rest, 1);
    switch (opt) {
      case 0:
        // Sets the whole group to one value. Because lines act in order, "reset false" followed by
        // "totals true" leaves only totals on within the group, while the opposite order turns
        // totals off too. The switches selected_output, status, dump, user_graph and alkalinity
        // are not in the group, nor are the warning limit and the censor value; they change only
        // through their own options.
        for (int* s : {&p.gas_phase,
                       &p.solid_solutions,
                       &p.pure_phase,
                       &p.surface,
                       &p.exchange,
                       &p.kinetics,
                       &p.totals,
                       &p.eh,
                       &p.species,
                       &p.saturation_indices,
                       &p.reaction,
                       &p.mix,
                       &p.use,
                       &p.inverse,
                       &p.user_print,
                       &p.headings,
                       &p.echo_input,
                       &p.initial_isotopes,
                       &p.isotope_ratios,
                       &p.isotope_alphas})
          *s = on;
        break;
      case 1:
        p.gas_phase = on;
        break;
      // Five spellings share this switch, so the last of them in a block decides.
      case 2:
      case 14:
      case 15:
      case 16:
      case 17:
        p.pure_phase = on;
        break;
      case 3:
        p.surface = on;
        break;
      case 4:
        p.exchange = on;
        break;
      case 5:
        p.totals = on;
        break;
      case 6:
        p.eh = on;
        break;
      case 7:
        p.species = on;
        break;
      case 8:
      case 9:
        p.saturation_indices = on;
        break;
      case 10:
        p.reaction = on;
        break;
      case 11:
        p.mix = on;
        break;
      case 12:
      // "other" has no switch of its own and sets the same one as "use".
      case 18:
        p.use = on;
        break;
      case 13:
        // Outside the "reset" group: turning everything off with "reset" leaves this as it was.
        p.selected_output = on;
        break;
      case 19:
        p.status = on;
        break;
      case 20:
      // The longer name "inverse_modeling" stands far from "inverse" in the list, hence the
      // separate number for the same switch.
      case 27:
        p.inverse = on;
        break;
      case 21:
        p.kinetics = on;
        break;
      case 22:
        p.dump = on;
        break;
      case 23:
      case 24:
        p.user_print = on;
        break;
      case 25:
      case 26:
        p.solid_solutions = on;
        break;
      case 28:
      case 29:
        p.headings = on;
        break;
      case 30:
        p.user_graph = on;
        break;
      case 31:
        p.echo_input = on;
        break;
      case 32:
      case 33:
        // A number, not a switch, and stored beside the print switches instead of among them. A
        // value that cannot be read leaves the limit unchanged.
        read_int_value(rest, e.settings.warning_limit);
        break;
      case 34:
        p.initial_isotopes = on;
        break;
      case 35:
        p.isotope_ratios = on;
        break;
      case 36:
        p.isotope_alphas = on;
        break;
      case 37: {
        // There are three outcomes: an option with nothing but blanks after it sets the value to
        // 0, a readable number replaces it, and other text leaves the earlier value in place
        // without a message.
        double v = 0.0;
        if (rest.find_first_not_of(" \t") == std::string_view::npos)
          e.settings.censor_species = 0.0;
        else if (read_real(rest, v))
          e.settings.censor_species = v;
        break;
      }
      case 38:
        // Not covered by "reset", so it has to be named to be changed.
        p.alkalinity = on;
        break;
      default:
        // Data lines come here as well as unknown options; neither ends the block.
        input_error_with_line(e, "Unknown input in PRINT keyword.");
        break;
    }
  }
}

}  // namespace kaldera
