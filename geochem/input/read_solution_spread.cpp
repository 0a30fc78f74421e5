// SOLUTION_SPREAD: many solutions as a tab-separated table, as a spreadsheet writes it. A
// heading row names the columns, an optional units row follows, and every further row is
// one solution, built by giving each cell to the SOLUTION grammar.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/keywords.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Marks a ratio, an uncertainty or a cell value that the table does not supply.
constexpr double not_given = -99999999.0;

constexpr int cell_empty = 2;
constexpr int cell_string = 11;
constexpr int cell_number = 12;

// Looks the name up in the keyword table and returns its position, or -1 if it is not there.
int keyword_number_of(std::string_view name) {
  for (int k = 0; k < keyword_count; ++k)
    if (name == keyword_names[k]) return k;
  return -1;
}

// One line of the table, used for headings, units and solutions alike. The three vectors run in
// parallel with one element per cell, and count is their common length. The other three counts
// sort the same cells by kind and add up to count.
struct spread_row {
  int count = 0;
  int count_empty = 0;
  int count_string = 0;
  int count_number = 0;
  std::vector<std::string> texts;
  std::vector<double> numbers;
  std::vector<int> types;
};

// The name is the full column heading, with a valence state if there is one, so 13C and 13C(4)
// have separate entries.
struct isotope_default {
  std::string name;
  double ratio = not_given;
  double uncertainty = not_given;
};

// The values a row starts from before its own cells are applied. Option lines of the block change
// them, and they live as long as one call of the block reader.
struct spread_defaults {
  double tc = 25.0;
  double density = 1.0;
  double ph = 7.0;
  double pe = 4.0;
  double water = 1.0;
  std::string units = "mmol/kgw";
  std::string redox = "pe";
  std::vector<isotope_default> isotopes = {
      {"13C", -10, 1},      {"13C(4)", -10, 1},  {"13C(-4)", -50, 5}, {"34S", 10, 1},
      {"34S(6)", 10, 1},    {"34S(-2)", -30, 5}, {"2H", -28, 1},      {"18O", -5, 0.1},
      {"87Sr", 0.71, 0.01}, {"11B", 20, 5}};
};

const char* const block_options[] = {"temp",        "temperature",  "dens",  "density",
                                     "units",       "redox",        "ph",    "pe",
                                     "unit",        "isotope",      "water", "isotope_uncertainty",
                                     "uncertainty", "uncertainties"};
constexpr int block_option_count = 14;

// Positions in block_options, which must keep the same order. Values from bo_isotope_uncertainty
// on share the last branch of read_block_option.
enum block_option : int {
  bo_temp = 0,
  bo_temperature,
  bo_dens,
  bo_density,
  bo_units,
  bo_redox,
  bo_ph,
  bo_pe,
  bo_unit,
  bo_isotope,
  bo_water,
  bo_isotope_uncertainty,
  bo_uncertainty,
  bo_uncertainties
};

// The first eleven names stand at the same positions as in block_options. From position 11 on the
// lists differ: here it begins the description names, there the uncertainties. A position from one
// list must not be used with the other.
const char* const column_options[] = {"temp",  "temperature", "dens", "density",   "units",
                                      "redox", "ph",          "pe",   "unit",      "isotope",
                                      "water", "description", "desc", "descriptor"};
constexpr int column_option_count = 14;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Cuts the line at its tabs, so 3 tabs give 4 cells and an empty line gives one empty cell. Empty
// cells are kept, because a cell belongs to its heading by position alone.
spread_row split_spread_row(const std::string& text) {
  spread_row row;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = text.find('\t', start);
    std::string cell =
        text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    const std::size_t first = cell.find_first_not_of(' ');
    cell = first == std::string::npos ? std::string() : cell.substr(first);
    while (!cell.empty() && is_blank(cell.back())) cell.pop_back();
    int type = cell_string;  // a cell starting with another character reads as text
    double number = not_given;
    if (cell.empty()) {
      type = cell_empty;
      ++row.count_empty;
    } else if (is_digit(cell[0]) || cell[0] == '-' || cell[0] == '.') {
      // The first character alone decides. A cell such as 7.2 charge counts as a number with the
      // value 7.2, while its whole text stays in texts for the SOLUTION grammar.
      type = cell_number;
      number = std::strtod(cell.c_str(), nullptr);
      ++row.count_number;
    } else {
      ++row.count_string;
    }
    row.texts.push_back(cell);
    row.numbers.push_back(number);
    row.types.push_back(type);
    ++row.count;
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return row;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  cursor c{text, 0};
  std::string word;
  int length = 0;
  while (copy_next_word(word, c, &length) != word_empty) words.push_back(word);
  return words;
}

// True only if the number reaches the end of the word: 7.5 passes, 7x does not.
bool whole_number(const std::string& word) {
  // Needed because strtod stops at once on an empty word, where the terminator would look like the
  // end of a complete number.
  if (word.empty()) return false;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return end != nullptr && *end == '\0';
}

// Counts cells without splitting them; a line without tabs has one.
int tab_cells(const std::string& line) {
  return static_cast<int>(std::count(line.begin(), line.end(), '\t')) + 1;
}

// Before the heading row, a line without "-" is an option only when its shape fits one,
// so that a heading whose first column is pH stays the heading.
bool shape_fits(int opt, const std::string& line) {
  const std::vector<std::string> w = words_of(line);
  const bool second_number = w.size() >= 2 && whole_number(w[1]);
  switch (opt) {
    case bo_temp:
    case bo_temperature:
    case bo_dens:
    case bo_density:
    case bo_water:
      return w.size() == 2 && second_number;
    case bo_units:
    case bo_unit:
    case bo_redox:
      return w.size() == 2;
    case bo_ph:
    case bo_pe:
      // For example, pH 7.5 is taken as a default, while a row of pH, Ca and Cl has no number in
      // second place and so becomes the heading.
      return w.size() >= 2 && w.size() <= 4 && second_number;
    case bo_isotope:
      // Four cells are the option name, the isotope, its ratio and its uncertainty. The
      // uncertainty options below have no ratio and so need at most three.
      return tab_cells(line) <= 4;
    default:
      return tab_cells(line) <= 3;
  }
}

// The isotope of an option line, found in the defaults or appended; nullptr after an error.
isotope_default* default_isotope(Engine& e, spread_defaults& d, const std::string& name) {
  if (name.empty() || !is_digit(name[0])) {
    input_error(e, "Expected isotope name to begin with an isotopic number.");
    return nullptr;
  }
  for (isotope_default& i : d.isotopes)
    if (i.name == name) return &i;
  d.isotopes.push_back(isotope_default{name, not_given, not_given});
  // Points into the vector and holds only until the next isotope is appended, so callers use it at
  // once and do not store it.
  return &d.isotopes.back();
}

// Applies one option line to the defaults and to nothing else; solutions already built from
// earlier rows keep their values. A missing or unreadable number leaves the old default in place,
// with a message for some options and silently for others.
void read_block_option(Engine& e, int opt, std::string_view rest, spread_defaults& d) {
  cursor c{rest, 0};
  std::string word;
  int length = 0;
  switch (opt) {
    case bo_temp:
    case bo_temperature: {
      double v = 0.0;
      // A missing number, an infinity or a NaN is passed over without a message.
      if (korva::scan_fields(rest, "%lf", &v) == 1 && std::isfinite(v)) d.tc = v;
      break;
    }
    case bo_dens:
    case bo_density: {
      double v = 0.0;
      if (korva::scan_fields(rest, "%lf", &v) == 1 && std::isfinite(v)) d.density = v;
      break;
    }
    case bo_water: {
      copy_next_word(word, c, &length);
      double v = 0.0;
      if (!read_real(word, v))
        input_error(e, "Expected numeric value for mass of water in solution.");
      else if (v <= 0.0)
        input_error(e, "Expected positive value for mass of water in solution.");
      else
        d.water = v;
      break;
    }
    case bo_units:
    case bo_unit:
      if (copy_next_word(word, c, &length) != word_empty) {
        if (check_concentration_units(e, word, 0, 0, std::string_view(), 1) == 1)
          d.units = word;
        else
          ++e.messages.input_error_count;
      }
      break;
    case bo_redox:
      if (copy_next_word(word, c, &length) != word_empty) {
        if (parse_redox_couple(e, word) == 1)
          d.redox = word;
        else
          ++e.messages.input_error_count;
      }
      break;
    case bo_ph:
    case bo_pe: {
      copy_next_word(word, c, &length);
      double v = 0.0;
      if (read_real(word, v)) (opt == bo_ph ? d.ph : d.pe) = v;
      // A default is a bare number with no equation attached, so a further word draws a warning
      // and is dropped, while the value itself stays.
      if (copy_next_word(word, c, &length) != word_empty) {
        report_warning(e, opt == bo_ph ? "Not possible to use phase name or saturation index in "
                                         "definition of default pH in SOLUTION_SPREAD."
                                       : "Not possible to use phase name or saturation index in "
                                         "definition of default pe in SOLUTION_SPREAD.");
      }
      break;
    }
    case bo_isotope: {
      copy_next_word(word, c, &length);
      isotope_default* iso = default_isotope(e, d, word);
      if (iso == nullptr) break;
      double v = 0.0;
      if (copy_next_word(word, c, &length) == word_empty || !read_real(word, v)) {
        input_error(e, "Expected numeric value for default isotope ratio.");
        break;
      }
      // Stored before the uncertainty is read, so an error in the uncertainty does not undo the
      // ratio.
      iso->ratio = v;
      if (copy_next_word(word, c, &length) == word_empty) break;
      if (!read_real(word, v)) {
        input_error(e, "Expected numeric value for uncertainty in isotope ratio.");
        break;
      }
      iso->uncertainty = v;
      break;
    }
    default: {  // the uncertainty options
      copy_next_word(word, c, &length);
      isotope_default* iso = default_isotope(e, d, word);
      if (iso == nullptr) break;
      if (copy_next_word(word, c, &length) == word_empty) {
        // A name without a value withdraws the uncertainty: -uncertainty 13C replaces the built-in
        // 1 with not_given.
        iso->uncertainty = not_given;
        break;
      }
      double v = 0.0;
      if (!read_real(word, v)) {
        input_error(e, "Expected numeric value for uncertainty in isotope ratio.");
        break;
      }
      iso->uncertainty = v;
      break;
    }
  }
}

// Such a column is not read by itself; it belongs to the isotope column directly to its left.
bool is_uncertainty_heading(const std::string& h) {
  return compare_nocase(h, "uncertainty") == 0 || compare_nocase(h, "uncertainties") == 0 ||
         compare_nocase(h, "isotope_uncertainty") == 0;
}

// An isotope column: the heading is the isotope ("13C"), the cell its ratio.
void add_isotope_column(Engine& e, solution* sol, const spread_row& heading, const spread_row& row,
                        int i, const spread_defaults& d) {
  const std::string& name = heading.texts[static_cast<std::size_t>(i)];
  if (name.empty() || !is_digit(name[0])) {
    input_error(e, "Expected isotope name to begin with an isotopic number.");
    return;
  }
  cursor w{name, 0};
  double number = 0.0;
  if (get_num(e, w, &number) == 0) return;
  const std::string element_name(w.rest());
  if (element_name.empty() || element_name[0] < 'A' || element_name[0] > 'Z') {
    input_error(e, "Expecting element name.");
    report_error(e, e.line_reader.raw_input_line, 0);
    return;
  }
  // Uses the kind set when the row was split, so a cell of text under an isotope is an error.
  // Empty cells do not get this far, as the caller skips them.
  if (row.types[static_cast<std::size_t>(i)] != cell_number) {
    input_error(e, "Expected numeric value for isotope ratio.");
    return;
  }
  isotope iso;
  iso.isotope_number = number;
  iso.elt_name = string_intern(e, element_name);
  iso.ratio = row.numbers[static_cast<std::size_t>(i)];
  iso.ratio_uncertainty = not_given;
  const std::size_t next = static_cast<std::size_t>(i) + 1;
  // An uncertainty column right after the isotope comes first. With the headings 13C and
  // uncertainty, the cells -8 and 0.5 give 0.5; if the second cell is empty or text, the default
  // for 13C is used, which starts as 1.
  if (next < heading.texts.size() && is_uncertainty_heading(heading.texts[next]) &&
      next < row.types.size() && row.types[next] == cell_number) {
    iso.ratio_uncertainty = row.numbers[next];
  } else {
    // Compares the full heading, so 13C(4) does not take the value of 13C. Without a match the
    // uncertainty stays not_given.
    for (const isotope_default& def : d.isotopes)
      if (def.name == name) iso.ratio_uncertainty = def.uncertainty;
  }
  sol->isotopes.push_back(iso);
}

// The solution of one row, stored under the number of its "number" column (-1 without).
void convert_spread_row_to_solution(Engine& e, const spread_row& heading, const spread_row* units,
                                    const spread_row& row, const spread_defaults& d) {
  int n_user = -1;
  int n_user_end = -1;
  // The number is needed before the solution can be installed, so its column is looked up ahead of
  // the others. Only the first column of that name counts, and a row may be shorter than the
  // heading.
  for (int i = 0; i < heading.count && i < row.count; ++i) {
    if (compare_nocase(heading.texts[static_cast<std::size_t>(i)], "number") != 0) continue;
    const std::string& cell = row.texts[static_cast<std::size_t>(i)];
    if (row.types[static_cast<std::size_t>(i)] == cell_string) {
      input_error(e, korva::cformat("Expected solution number or number range in 'number' "
                                    "column, found:  %s.",
                                    cell.c_str()));
    } else if (row.types[static_cast<std::size_t>(i)] == cell_number) {
      std::string description;
      // A bad range names the block, not the keyword line read last.
      int& keyword = e.line_reader.current_keyword;
      const int read_last = keyword;
      keyword = keyword_number_of("solution_spread");
      // The word in front fills the place that the keyword has on a block line, so a cell such as
      // 1-5 is read by the same rules as a number range there.
      read_number_range_description(e, "solution_s " + cell, &n_user, &n_user_end, &description);
      keyword = read_last;
    }
    break;
  }

  // Unnumbered rows (-1) never replace one another; the preparation numbers them.
  solution* sol = install_new_solution(e, n_user, n_user_end, n_user >= 0);
  sol->description.clear();
  sol->tc = d.tc;
  sol->density = d.density;
  sol->ph = d.ph;
  sol->pe = d.pe;
  sol->mass_water = d.water;
  sol->ah2o = 1.0;
  sol->mu = 1e-7;
  sol->cb = 0.0;
  sol->units = string_intern(e, d.units);
  sol->totals.clear();
  sol->isotopes.clear();
  // Stored in the solution's own redox list, so the index has meaning only together with that
  // list. A redox column may replace it below, and it reaches the entries at the end.
  int pending_redox = store_redox_couple(e, sol->redox_list, d.redox);

  int count = 0;
  for (int i = 0; i < heading.count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const std::string& head = heading.texts[k];
    // Columns without a name are passed over, the number has been used above, and an uncertainty
    // is read together with its isotope.
    if (head.empty() || compare_nocase(head, "number") == 0 || is_uncertainty_heading(head))
      continue;
    // A missing or empty cell leaves the default of the solution untouched.
    if (i >= row.count || row.types[k] == cell_empty) continue;
    // Builds the line that a SOLUTION block would contain. The heading Ca, the cell 80 and the
    // unit mg/l give Ca 80 mg/l, which read_concentration_line can take as it is.
    std::string text = head + " " + row.texts[k];
    if (units != nullptr && i < units->count && units->types[k] != cell_empty)
      text += " " + units->texts[k];

    const std::vector<std::string> w = words_of(text);
    int opt = -1;
    // A heading with a dash has to be a known option, and an unknown one is an error. Without the
    // dash a heading that matches no option may still be an element or an isotope, so opt becomes
    // -1 and the default branch decides.
    if (text[0] == '-') {
      if (match_option_name(std::string_view(w[0]).substr(1), &opt, column_options,
                            column_option_count, 0) == 0) {
        input_error(e, "Unknown option.");
        report_error(e, text, 0);
        input_error(e, "Unknown input in SOLUTION keyword.");
        report_error(e, e.line_reader.raw_input_line, 0);
        continue;
      }
    } else if (match_option_name(w[0], &opt, column_options, column_option_count, 1) == 0) {
      opt = -1;
    }
    // The block reader removed the blanks from the headings, so the first blank is the one put
    // between heading and cell, and rest begins with the cell.
    const std::string rest = text.substr(text.find(' ') + 1);
    cursor c{rest, 0};
    std::string word;
    int length = 0;
    switch (opt) {
      case 0:
      case 1:
      case 2:
      case 3: {
        double v = 0.0;
        // An unreadable or infinite value keeps the default that was copied in above.
        if (korva::scan_fields(rest, "%lf", &v) == 1 && std::isfinite(v))
          (opt <= 1 ? sol->tc : sol->density) = v;
        break;
      }
      case 4:
      case 8:
        if (copy_next_word(word, c, &length) != word_empty) {
          if (check_concentration_units(e, word, 0, 0, *sol->units, 1) == 1)
            sol->units = string_intern(e, word);
          else
            ++e.messages.input_error_count;
        }
        break;
      case 5:
        if (copy_next_word(word, c, &length) != word_empty) {
          if (parse_redox_couple(e, word) == 1)
            pending_redox = store_redox_couple(e, sol->redox_list, word);
          else
            ++e.messages.input_error_count;
        }
        break;
      case 6:
      case 7: {
        // Treated as in a SOLUTION block: the value is stored at once, and the entry is kept only
        // if an equation name follows it.
        if (read_concentration_line(e, sol, count, text) == 0) {
          ++e.messages.input_error_count;
          break;
        }
        concentration_entry& entry = sol->totals[static_cast<std::size_t>(count)];
        (opt == 6 ? sol->ph : sol->pe) = entry.input_conc;
        if (entry.equation_name != nullptr) {
          entry.description = string_intern(e, opt == 6 ? "H(1)" : "E");
          ++count;
        }
        break;
      }
      case 9:
        add_isotope_column(e, sol, heading, row, i, d);
        break;
      case 10: {
        copy_next_word(word, c, &length);
        read_solution_water(e, sol, word);
        break;
      }
      case 11:
      case 12:
      case 13:
        sol->description = rest;
        break;
      default:
        // Tests the heading, not the cell: a name such as 34S starts with a digit and was
        // therefore classed as a number when the heading was split.
        if (heading.types[k] == cell_number) {
          add_isotope_column(e, sol, heading, row, i, d);
        } else if (head[0] >= 'a' && head[0] <= 'z') {
          // Lower-case headings are notes of the table, not elements.
        } else if (read_concentration_line(e, sol, count, text) == 1) {
          ++count;
        } else {
          ++e.messages.input_error_count;
        }
        break;
    }
  }

  // The uncounted slot has to go before the sort, which reads the description of each entry; a
  // rejected line may have left none.
  sol->totals.resize(static_cast<std::size_t>(count));
  // Sorting comes before finish_solution_totals, which adds a blank entry that must stay last.
  std::stable_sort(sol->totals.begin(), sol->totals.end(),
                   [](const concentration_entry& a, const concentration_entry& b) {
                     return compare_nocase(*a.description, *b.description) < 0;
                   });
  finish_solution_totals(e, sol, count, pending_redox);
  // Orders by element name and then by isotope number, so the result does not depend on the order
  // of the columns, save for isotopes equal in both.
  std::stable_sort(sol->isotopes.begin(), sol->isotopes.end(),
                   [](const isotope& a, const isotope& b) {
                     const int c = compare_nocase(*a.elt_name, *b.elt_name);
                     return c != 0 ? c < 0 : a.isotope_number < b.isotope_number;
                   });
  if (sol->isotopes.empty()) sol->isotopes.shrink_to_fit();
}

}  // namespace

// Sorts the lines into options, the heading, units and solutions, and returns the keyword or
// end-of-text code that ended the block. The first line that is not an option becomes the heading.
// Rows are converted as they are read, so an option line acts only on the rows below it.
int read_solution_spread_block(Engine& e) {
  spread_defaults defaults;
  std::optional<spread_row> heading;
  std::optional<spread_row> units;
  // Only the first table line after the heading can hold units; once this is set, a row without
  // numbers is converted like the rest.
  bool second_line_seen = false;
  for (;;) {
    std::size_t next = 0;
    int opt = get_option(e, block_options, block_option_count, &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    const std::string line = e.line_reader.input_line;
    // Applies only until the heading is found. A line of class line_option is left alone, so
    // writing the dash makes a line an option whatever its shape.
    if (opt >= 0 && !heading && e.line_reader.last_line_class != line_option &&
        !shape_fits(opt, line))
      opt = option_data;
    if (opt == option_unknown) {
      input_error(e, "Unknown input in SOLUTION keyword.");
      report_error(e, e.line_reader.raw_input_line, 0);
      continue;
    }
    if (opt >= 0) {
      read_block_option(
          e, opt, next < line.size() ? std::string_view(line).substr(next) : std::string_view(),
          defaults);
      continue;
    }
    if (!heading) {
      heading = split_spread_row(line);
      for (std::string& cell : heading->texts) {
        // Makes each heading a single word, as the conversion of the rows needs: Fe (2) becomes
        // Fe(2). Only the texts change; the kinds found by the split stay.
        cell.erase(std::remove(cell.begin(), cell.end(), ' '), cell.end());
        std::replace(cell.begin(), cell.end(), ',', '_');
      }
      continue;
    }
    spread_row row = split_spread_row(line);
    if (!second_line_seen) {
      second_line_seen = true;
      // One number is enough to make this row the first solution. A row with only text and empty
      // cells, such as mg/l under each element, is kept as the units instead.
      if (row.count_number == 0 || heading->count == 0) {
        units = std::move(row);
        continue;
      }
    }
    // The heading is set by now, because the line that found it missing was used to fill it.
    // Without a units row a null pointer is passed, and the columns fall back on the units of the
    // solution.
    convert_spread_row_to_solution(e, *heading, units ? &*units : nullptr, row, defaults);
  }
}

}  // namespace kaldera
