// REACTION_TEMPERATURE and GAS_PHASE: the temperatures of reaction steps, and a gas phase
// with its components, pressure or volume condition, volume and temperature.
#include <algorithm>
#include <string>
#include <string_view>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/entity_slot.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Reads the temperatures of reaction steps and the definition of a gas phase. Both block readers
// take a number range, fill the entity stored under that number, select it for use if none is
// selected yet, and return whether a keyword or the end of input stopped them. Reaction
// temperatures stay in Celsius, gathered over the lines and stored at the end, while the gas phase
// keeps its temperature in kelvin. Checks that depend on several gas phase options wait until the
// block has ended, since the options may come in any order.
constexpr double not_read = -99999999.0;
// Shift between Celsius and kelvin: 25 C becomes 298.15 K, and -273.15 C is the limit both
// temperature checks use.
constexpr double zero_celsius = 273.15;

// The first word of text that reads as a real; false when none does.
bool first_real(std::string_view text, double& value) {
  // Words that are no number are passed over, so "about 1.5 atm" yields 1.5.
  cursor c{text, 0};
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) {
    if (read_real(word, value)) return true;
  }
  return false;
}

// Lets the temperature option look at the text of the word itself, which is needed to name a
// non-finite value in the message.
std::string first_word(std::string_view text) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  copy_next_word(word, c, &length);
  return word;
}

// A whole word as an int; an overflow or trailing characters are no integer.
bool word_int(const std::string& word, int& value) {
  int v = 0;
  char tail = '\0';
  // The %c catches whatever follows the digits: "5" fills one field and passes, "5x" fills two and
  // "steps" none, so both are refused. value is written only on success.
  if (korva::scan_fields(word, "%d%c", &v, &tail) != 1) return false;
  value = v;
  return true;
}

// One data line of REACTION_TEMPERATURE: temperatures, then optionally "in n steps".
void read_temperature_line(Engine& e, temperature& t, std::vector<double>& values) {
  // values belongs to the caller and lasts for the whole block, so a list may run over several
  // lines, and the two end temperatures may stand on an earlier line than the step count.
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) {
    double v = 0.0;
    // This must come before the range check: a NaN compares false with any limit and would slip
    // past it.
    if (const std::string bad = non_finite_real(word); !bad.empty()) {
      input_error_with_line(e, "Temperature of REACTION_TEMPERATURE is " + bad +
                                   "; it must be a finite number.");
      continue;
    }
    if (read_real(word, v)) {
      // The gas law and every log K at temperature divide by the absolute temperature.
      if (v <= -zero_celsius) {
        input_error_with_line(e, "Temperature must be above -273.15 C (0 kelvin).");
        continue;
      }
      values.push_back(v);
      // A positive count is the number of temperatures listed one by one.
      t.count_t = static_cast<int>(values.size());
      continue;
    }
    // The first word that is no number starts the "in n steps" form, which needs a start and an
    // end temperature and nothing more.
    if (values.size() != 2) {
      input_error_with_line(e,
                            "To define equal increments, exactly two temperatures should be "
                            "defined.");
      return;
    }
    int n = 0;
    bool found = word_int(word, n);
    while (!found && copy_next_word(word, c, &length) != word_empty) found = word_int(word, n);
    if (!found || n < 1) {
      input_error_with_line(e,
                            "Expecting positive number for calculation of temperature "
                            "increments.");
      return;
    }
    // The sign tells the two forms apart. "0 100 in 5 steps" leaves the values 0 and 100 with a
    // count of -5, meaning five equal steps rather than five listed temperatures.
    t.count_t = -n;
    return;
  }
}

}  // namespace

int read_reaction_temperature_block(Engine& e) {
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  temperature* t = entity_slot(e.entities.temperatures, n_user);
  t->user_number = n_user;
  t->user_number_end = n_user_end;
  t->description = description;
  // Cleared here because the line reader sets the count just when a line yields something; a
  // reused slot would otherwise keep its old count.
  t->count_t = 0;
  use_selection& use = e.settings.use;
  if (use.temperature_in == 0) {
    use.temperature_in = 1;
    use.n_temperature_user = n_user;
  }

  std::vector<double> values;
  int result = option_end_of_text;
  for (;;) {
    const int j = get_checked_line(e, "reaction_temperature", 0, 1, 1, 1);
    if (j == line_end_of_input || j == line_keyword) {
      // The line codes are translated to option codes, so the caller gets the same kind of result
      // as from read_gas_phase_block.
      result = j == line_keyword ? option_keyword : option_end_of_text;
      break;
    }
    read_temperature_line(e, *t, values);
  }
  // A block without any accepted temperature gets a single 25 C, while count_t stays 0.
  t->t = values.empty() ? std::vector<double>{25.0} : values;
  return result;
}

int read_gas_phase_block(Engine& e) {
  static constexpr const char* options[] = {"pressure",    "volume",         "temp",
                                            "temperature", "fixed_pressure", "fixed_volume",
                                            "equilibrium", "equilibrate",    "equil"};
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  gas_phase* g = entity_slot(e.entities.gas_phases, n_user, &e.keywords.defined.gas_phases);
  init_gas_phase(e, g, n_user, n_user_end, description);
  use_selection& use = e.settings.use;
  if (use.gas_phase_in == 0) {
    use.gas_phase_in = 1;
    use.n_gas_phase_user = n_user;
  }

  int result = option_end_of_text;
  for (;;) {
    std::size_t next = 0;
    // The 9 is the length of options, and the case numbers below are positions in it; an entry put
    // in the middle would shift the cases after it.
    const int opt = get_option(e, options, 9, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt;
      break;
    }
    // A view into input_line itself, so it must not be used after the next get_option call reads
    // another line.
    const std::string_view rest = rest_of(e.line_reader.input_line, next);
    double v = 0.0;
    switch (opt) {
      case option_unknown:
        input_error_with_line(e, "Unknown input in GAS_PHASE keyword.");
        break;
      case 0:
        // Without a number the pressure would be left unsaid; keep the old one and say so.
        if (first_real(rest, v)) {
          g->total_p = v;
        } else {
          input_error_with_line(e, "Expected total pressure of gas phase.");
        }
        break;
      case 1:
        if (first_real(rest, v)) g->volume = v;
        break;
      case 2:
      case 3:
        // A NaN would pass the absolute zero test below, as NaN <= 0 is false, so it is caught
        // here by its text.
        if (const std::string bad = non_finite_real(first_word(rest)); !bad.empty()) {
          input_error_with_line(
              e, "Temperature of gas phase is " + bad + "; it must be a finite number.");
        } else if (first_real(rest, v)) {
          // The gas law divides by the absolute temperature.
          if (v + zero_celsius <= 0.0) {
            input_error_with_line(e,
                                  "Temperature of gas phase must be above -273.15 C "
                                  "(0 kelvin).");
          } else {
            g->temperature = v + zero_celsius;
          }
        }
        break;
      case 4:
        // Type 1 is fixed pressure and type 2 fixed volume; if both options appear, the later one
        // holds.
        g->type = 1;
        break;
      case 5:
        g->type = 2;
        break;
      case 6:
      case 7:
      case 8: {
        int n = 0;
        if (!read_equilibrate_number(rest, n)) {
          input_error_with_line(e,
                                "Expected a solution number with which to equilibrate gas "
                                "phase.");
        } else {
          // Set together once a number has been read, so a faulty line does not leave the gas
          // phase tied to a solution it never named.
          g->new_definition = 1;
          g->solution_equilibria = 1;
          g->n_solution = n;
        }
        break;
      }
      default: {
        const std::string line = e.line_reader.input_line;
        cursor c{line, 0};
        std::string word;
        int length = 0;
        copy_next_word(word, c, &length);
        gas_component comp;
        comp.name = string_intern(e, word);
        // The marker stays when the line has a name alone, which keeps a pressure that was not
        // given distinct from a given 0.
        comp.p_read = not_read;
        if (copy_next_word(word, c, &length) != word_empty && !read_real(word, comp.p_read)) {
          input_error_with_line(e, "Expected partial pressure of gas in gas phase.");
        }
        g->components.push_back(comp);
        break;
      }
    }
  }
  // A fixed pressure of zero or less holds no gas, and the gas law divides by it.
  if (g->type == 1 && g->solution_equilibria == 0 && !(g->total_p > 0.0)) {
    input_error(e, "Total pressure of a fixed-pressure gas phase must be above 0 atm.");
  }
  // Components are ordered by name without regard to case; the stable sort keeps repeated names in
  // input order.
  std::stable_sort(g->components.begin(), g->components.end(),
                   [](const gas_component& a, const gas_component& b) {
                     return compare_nocase(*a.name, *b.name) < 0;
                   });
  return result;
}

}  // namespace kaldera
