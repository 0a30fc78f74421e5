// SOLID_SOLUTIONS: named solid solutions of an assemblage, their component phases with
// initial moles, and the excess-energy parameters of a nonideal binary in any of its forms.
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
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Stands for an amount that the input left out, so that it stays distinct from an entered zero;
// the moles of a component and the total of a solid solution start with it.
constexpr double not_read = -99999999.0;

// A parameter option: its form, how many values it needs (0: no check) and the message.
struct parameter_form {
  // Copied to the solid solution to tell in which form its values in p are given.
  int input_case;
  int needed;
  // Takes the assemblage number and then the name of the solid solution, in this order. It is null
  // where needed is 0, and the caller formats it only when needed is above 0.
  const char* message;
};

// Indexed by option number 2 to 10 and 14, 15.
parameter_form form_of(int opt) {
  // The cases are positions in the options array of the block reader, so a name inserted there
  // shifts them. The form numbers have an order of their own: gugg_kj is option 4 but form 7.
  switch (opt) {
    case 2:
    case 3:
      return {0, 0, nullptr};
    case 4:
      return {7, 0, nullptr};
    case 5:
      return {1, 4,
              "Expected 4 parameters to calculate a0 and a1 from two activity coefficients, "
              "assemblage %d, solid solution %s"};
    case 6:
      return {2, 4,
              "Expected 4 parameters to calculate a0 and a1 from two distribution "
              "coefficients, assemblage %d, solid solution %s"};
    case 7:
      return {3, 2,
              "Expected 2 miscibility gap fractions of component 2 to calculate a0 and a1, "
              "assemblage %d, solid solution %s"};
    case 8:
      return {4, 2,
              "Expected 2 spinodal gap fractions of component 2 to calculate a0 and a1, "
              "assemblage %d, solid solution %s"};
    case 9:
      return {5, 2,
              "Expected fraction of component 2 and critical temperature to calculate a0 and "
              "a1, assemblage %d, solid solution %s"};
    case 10:
      return {6, 2,
              "Expected fraction of component 2 and sigma pi at alyotropic point to calculate "
              "a0 and a1, assemblage %d, solid solution %s"};
    case 14:
      return {8, 2,
              "Expected Wg2 and Wg1 Thompson-Waldbaum parameters to calculate a0 and a1, "
              "assemblage %d, solid solution %s"};
    // Other option numbers would land here as well, so the caller deals with components and
    // temperatures before it asks for a form.
    default:  // 15
      return {9, 2,
              "Expected alpha2 and alpha3 Margules parameters to calculate a0 and a1, "
              "assemblage %d, solid solution %s"};
  }
}

// "component", "comp", "comp1", "comp2": phase name and moles into the component.
void read_component(Engine& e, std::string_view text, solid_solution_component& comp) {
  cursor c{text, 0};
  std::string word;
  int length = 0;
  // Clears what an earlier line put into this slot, so a repeated -comp1 replaces name and moles
  // together.
  comp = solid_solution_component{};
  comp.moles = not_read;
  if (copy_next_word(word, c, &length) == word_empty) {
    input_error_with_line(e, "Expected name of component of solid solution.");
    return;
  }
  comp.name = string_intern(e, word);
  if (copy_next_word(word, c, &length) == word_empty) return;
  // Read into a local first, so that a word that is no number leaves moles at not_read.
  double v = 0.0;
  if (!read_real(word, v)) {
    input_error_with_line(e, "Expected moles of solid solution.");
    return;
  }
  comp.moles = v;
}

// Takes the first word of a data line as the name and ignores the rest. The temperature starts at
// 298.15 K, which is 25 C, and holds until a temperature option is accepted.
solid_solution new_solid_solution(Engine& e, const std::string& line) {
  cursor c{line, 0};
  std::string word;
  int length = 0;
  copy_next_word(word, c, &length);
  solid_solution s;
  s.name = string_intern(e, word);
  s.total_moles = not_read;
  s.tk = 298.15;
  return s;
}

}  // namespace

// Reads lines until a keyword or the end of the text and returns which of the two it met. A data
// line opens a solid solution, and the option lines after it fill that one. Components and
// parameters may come in either order, so the check of their number waits until the loop is over.
int read_solid_solutions_block(Engine& e) {
  static constexpr const char* options[] = {"component",
                                            "comp",
                                            "parms",
                                            "gugg_nondimensional",
                                            "gugg_kj",
                                            "activity_coefficients",
                                            "distribution_coefficients",
                                            "miscibility_gap",
                                            "spinodal_gap",
                                            "critical_point",
                                            "alyotropic_point",
                                            "temp",
                                            "tempk",
                                            "tempc",
                                            "thompson",
                                            "margules",
                                            "comp1",
                                            "comp2"};
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  s_s_assemblage* ss =
      entity_slot(e.entities.s_s_assemblages, n_user, &e.keywords.defined.s_s_assemblages);
  init_s_s_assemblage(e, ss, n_user, n_user_end, description);
  use_selection& use = e.settings.use;
  // Takes this assemblage for use only if none is set yet, so of several blocks the first one
  // wins.
  if (use.s_s_assemblage_in == 0) {
    use.s_s_assemblage_in = 1;
    use.n_s_s_assemblage_user = n_user;
  }
  std::vector<solid_solution>& list = ss->solid_solutions;
  std::vector<char> two_slots;  // per solid solution: comp1 or comp2 was given

  int result = option_end_of_text;
  for (;;) {
    std::size_t next = 0;
    // 18 is the number of names in options and must change with the array. The result is the
    // position of the name, which the cases below and form_of rely on.
    const int opt = get_option(e, options, 18, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt;
      break;
    }
    if (opt == option_data) {
      list.push_back(new_solid_solution(e, e.line_reader.input_line));
      // Grows in step with list, so that two_slots.back() speaks of list.back(). The sort by name
      // must therefore wait until the loop no longer needs this pairing.
      two_slots.push_back(0);
      continue;
    }
    // Options apply to the last solid solution named; before any there is nothing to set.
    if (opt == option_unknown || list.empty()) {
      input_error_with_line(e, "Unknown input in SOLID_SOLUTIONS keyword.");
      continue;
    }
    // Taken anew for each line, because a push_back on list can move its elements.
    solid_solution& s = list.back();
    const std::string_view rest = rest_of(e.line_reader.input_line, next);
    const char* name = s.name->c_str();
    switch (opt) {
      case 0:
      case 1:
        s.comps.emplace_back();
        read_component(e, rest, s.comps.back());
        break;
      case 16:
      case 17: {
        // The first of comp1 and comp2 makes both slots exist.
        if (two_slots.back() == 0) {
          s.comps.resize(2);
          two_slots.back() = 1;
        }
        // Each option has its own slot, so -comp2 may come before -comp1 and the component numbers
        // that the parameters refer to still hold.
        read_component(e, rest, s.comps[opt == 16 ? 0 : 1]);
        break;
      }
      case 11:
      case 13:
      case 12: {
        cursor c{rest, 0};
        std::string word;
        int length = 0;
        double v = 0.0;
        const bool got = copy_next_word(word, c, &length) != word_empty && read_real(word, v);
        // The parameters divide by RT: a temperature at or below 0 K is refused.
        if (got && (opt == 12 ? v : v + 273.15) <= 0.0) {
          input_error_with_line(e, "Temperature of solid solution must be above 0 kelvin.");
        } else if (opt == 12) {
          if (got) {
            s.tk = v;
          } else {
            report_warning(e, korva::cformat("Expected temperature (Kelvin) for parameters, "
                                             "assemblage %d, solid solution %s, using 298.15 K",
                                             n_user, name));
            s.tk = 298.15;
          }
        } else if (got) {
          s.tk = v + 273.15;
        } else {
          report_warning(e, korva::cformat("Expected temperature (Celcius) for parameters, "
                                           "assemblage %d, solid solution %s, using 25 C",
                                           n_user, name));
          s.tk = 298.15;
        }
        break;
      }
      default: {
        const parameter_form f = form_of(opt);
        // Forms without a required count take up to two values; the others take just as many as
        // they need. With -parms 2.5 0.3 9 the values 2.5 and 0.3 are stored and the 9 is not
        // read.
        const int capacity = f.needed == 0 ? 2 : f.needed;
        cursor c{rest, 0};
        std::string word;
        int length = 0;
        int count = 0;
        while (count < capacity && copy_next_word(word, c, &length) != word_empty) {
          double v = 0.0;
          // A word that is no number ends the values without a message of its own; the count below
          // decides whether too few were read.
          if (!read_real(word, v)) break;
          s.p[count++] = v;
        }
        s.input_case = f.input_case;
        if (f.needed > 0 && count < f.needed) {
          input_error(e, korva::cformat(f.message, n_user, name));
        }
        break;
      }
    }
  }

  for (solid_solution& s : list) {
    // Two zero parameters count as ideal and leave the number of components free. A nonzero value
    // in either place makes the solid solution a binary, so one or three components are an error.
    if ((s.p[0] != 0.0 || s.p[1] != 0.0) && s.comps.size() != 2) {
      input_error(e, korva::cformat("Solid solution, %s, is nonideal. Must define exactly two "
                                    "components (-comp1 and -comp2).",
                                    s.name->c_str()));
    }
  }
  // Sorting ignores case, and because it is stable, names that differ only in case keep their
  // input order.
  std::stable_sort(list.begin(), list.end(), [](const solid_solution& a, const solid_solution& b) {
    return compare_nocase(*a.name, *b.name) < 0;
  });
  return result;
}

}  // namespace kaldera
