// INCREMENTAL_REACTIONS, ADVECTION and TRANSPORT: run settings. The column that ADVECTION
// and TRANSPORT describe is accepted, checked and stored; the transport engine moves the
// solutes, so nothing here runs a column calculation.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// The column is only stored, never computed on; a bound keeps a typo such as
// "cells 2000000000" from reserving gigabytes.
constexpr long long max_column_cells = 1LL << 22;

// Parses the whole word as a decimal int and writes v on success alone, so callers can preset a
// default. std::from_chars does not accept a leading '+', hence the strip. A partial match such as
// "12abc" fails because r.ptr stops before the end, and a value beyond int fails through r.ec.
bool whole_int(std::string_view w, int& v) {
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  int x = 0;
  const auto r = std::from_chars(w.data(), w.data() + w.size(), x);
  if (r.ec != std::errc() || r.ptr != w.data() + w.size() || w.empty()) return false;
  v = x;
  return true;
}

// The next word as an int ("%d" style: the leading integer of the word).
bool next_int(cursor& c, int& v) {
  std::string word;
  if (copy_next_word(word, c, nullptr) == word_empty) return false;
  std::string_view w(word);
  // Only an optional sign and the digits after it are taken, so "12.5" yields 12 and "abc" leaves
  // an empty piece that whole_int refuses. The word stays consumed even on failure; a caller that
  // wants to look at it again must save c.pos itself.
  std::size_t n = 0;
  if (n < w.size() && (w[n] == '-' || w[n] == '+')) ++n;
  while (n < w.size() && w[n] >= '0' && w[n] <= '9') ++n;
  return whole_int(w.substr(0, n), v);
}

// Reads the next word as a double and puts the cursor back when there is none or it is not a
// number. That lets a caller test for an optional value and still find the offending word in
// c.rest().
bool next_real(cursor& c, double& v) {
  const std::size_t before = c.pos;
  std::string word;
  if (copy_next_word(word, c, nullptr) == word_empty || !read_real(word, v)) {
    c.pos = before;
    return false;
  }
  return true;
}

// A cell list kept as ranges: a range is never expanded, so "1-2000000000" costs two ints.
struct cell_list {
  // Each pair holds the first and last cell, numbered from 1 and both included. read_cell_list
  // appends only pairs with 1 <= n <= m, and apply_cell_list depends on that when it turns them
  // into indices.
  std::vector<std::pair<int, int>> ranges;
  // Tells "no list in this block" from "a list was written", which an empty ranges vector could
  // not do: without a list the default flags apply, with one the unlisted cells are switched off.
  bool given = false;
};

// Integers and "n-m" ranges up to the first word that is neither.
void read_cell_list(Engine& e, std::string_view text, cell_list& list) {
  cursor c{text, 0};
  std::string word;
  for (;;) {
    const std::size_t before = c.pos;
    if (copy_next_word(word, c, nullptr) == word_empty) return;
    // The search starts at the second character so that a leading minus counts as a sign. "-5" has
    // no dash and is refused as less than one, while "3-7" splits at position 1 into 3 and 7.
    const std::size_t dash = word.find('-', 1);
    int n = 0;
    int m = 0;
    if (dash == std::string::npos) {
      if (!whole_int(word, n)) {
        c.pos = before;
        return;
      }
      // Set as soon as a number is recognised, before its range is checked, so a list whose
      // entries are all refused still counts as written. The errors below skip one entry and go on
      // to the next word.
      list.given = true;
      if (n < 1) {
        input_error_with_line(e, "Expected an integer greater than zero.");
        continue;
      }
      list.ranges.emplace_back(n, n);
      continue;
    }
    // A first half that is no integer, as in "1e-5" where it is "1e", means the word does not
    // belong to the list, so reading stops without a message. Once the first half is an integer, a
    // bad second half is reported as a malformed range: "5-" has an empty one.
    if (!whole_int(std::string_view(word).substr(0, dash), n)) {
      c.pos = before;
      return;
    }
    list.given = true;
    if (!whole_int(std::string_view(word).substr(dash + 1), m)) {
      input_error_with_line(e, "Expected an integer range n-m.");
    } else if (m < n) {
      input_error_with_line(e, "Expected an integer range n-m, with n <= m.");
    } else if (n < 1) {
      input_error_with_line(e, "Expected an integer greater than zero.");
    } else {
      list.ranges.emplace_back(n, m);
    }
  }
}

// Flags of the first cells cells: with a list, the listed cells on and the rest off; a
// request beyond the column is reported once per range, naming its first cell outside.
void apply_cell_list(Engine& e, const cell_list& list, int cells, const char* what,
                     const std::function<void(int, int)>& set) {
  // All flags go off first, then the ranges switch theirs on, so overlapping or repeated ranges do
  // no harm. set receives indices from 0, whereas the ranges count from 1.
  for (int i = 0; i < cells; ++i) set(i, 0);
  for (const auto& [n, m] : list.ranges) {
    // Stopping at the smaller of m and cells keeps a huge range cheap and the index inside the
    // column. With 10 cells, "8-15" sets indices 7 to 9 and the warning names cell 11; "20-30"
    // sets nothing and names cell 20.
    for (int i = n; i <= std::min(m, cells); ++i) set(i - 1, 1);
    if (m > cells) {
      report_warning(e, korva::cformat("Cell number for %s is out of range, %d. Request ignored.",
                                       what, std::max(n, cells + 1)));
    }
  }
}

// Returns 1 when a number was read and 0 when there was none, in which case field keeps its value.
// Zero and negative numbers become 1000 with a warning, so a value stored here is at least 1;
// print only selects the wording.
int read_frequency(Engine& e, std::string_view text, int& field, bool print) {
  cursor c{text, 0};
  int v = 0;
  if (!next_int(c, v)) return 0;
  if (v < 1) {
    report_warning(e, print ? "Print frequency must be greater than 0. Frequency set to 1000."
                            : "Punch frequency must be greater than 0. Frequency set to 1000.");
    v = 1000;
  }
  field = v;
  return 1;
}

// The words of a line that sizes a list: repeats ("4*0.5") must keep the list within the
// column's bound before anything is appended.
bool repeats_fit(std::string_view text, std::size_t already) {
  cursor c{text, 0};
  std::string word;
  // Counting starts from the values already gathered, because a list may run over several lines
  // and the bound applies to their sum. With 4194300 values held, "5*1" would make 4194305 and the
  // line is refused.
  long long total = static_cast<long long>(already);
  while (copy_next_word(word, c, nullptr) != word_empty) {
    const std::size_t star = word.find('*');
    long long n = 1;
    if (star != std::string::npos) {
      int r = 0;
      // Answering true here hands the malformed word on to the value reader, so that it is handled
      // as a format error and not as a column that is too large.
      if (!whole_int(std::string_view(word).substr(0, star), r)) return true;  // a format error
      // A negative repeat counts as zero; otherwise it would lower the total and make room for a
      // later, oversized repeat on the same line.
      n = std::max(r, 0);
    }
    total += n;
    if (total > max_column_cells) return false;
  }
  return true;
}

}  // namespace

// The setting is taken from the rest of the keyword line itself, and the block has no options of
// its own, so each line before the next keyword is reported as unknown. Returns 3 when a keyword
// ended the block and -1 at the end of input, as the other two block readers here do.
int read_incremental_reactions_block(Engine& e) {
  cursor c{e.line_reader.input_line, 0};
  std::string word;
  copy_next_word(word, c, nullptr);  // the keyword
  e.settings.incremental_reactions = read_true_false(c.rest(), 1);
  for (;;) {
    const int j = get_checked_line(e, "Reading incremental_reactions", 0, 1, 1, 1);
    if (j == line_keyword) return 3;
    if (j == line_end_of_input) return -1;
    input_error(e, "Unknown input: " + e.line_reader.input_line);
  }
}

// Options are stored as they come, but the print and punch lists are held back until the block
// ends, because "cells" may follow them and the flag vectors need the final count. The case
// numbers below are positions in this table, so a new name belongs at the end and the count passed
// to get_option must grow with it.
int read_advection_block(Engine& e) {
  static constexpr const char* options[] = {"cells",
                                            "shifts",
                                            "print",
                                            "selected_output",
                                            "punch",
                                            "print_cells",
                                            "selected_cells",
                                            "time_step",
                                            "timest",
                                            "output",
                                            "output_frequency",
                                            "selected_output_frequency",
                                            "punch_frequency",
                                            "print_frequency",
                                            "punch_cells",
                                            "initial_time",
                                            "warning",
                                            "warnings"};
  EngineSettings& set = e.settings;
  advection_settings& a = set.advection;
  {
    int n = 0;
    int n_end = 0;
    std::string description;
    read_number_range_description(e, e.line_reader.input_line, &n, &n_end, &description);
  }
  set.use.advect_in = 1;
  // Column size, shifts and both frequencies start afresh in each block. The time step, the
  // warnings flag and the initial time are not reset here and carry over unless an option changes
  // them.
  a.cells = 0;
  a.shifts = 0;
  a.print_frequency = 1;
  a.punch_frequency = 1;
  cell_list print_list;
  cell_list punch_list;
  // Points at the list that a line without an option name continues. It is cleared by each other
  // line, so data after, say, "shifts" reaches the default case and is reported.
  cell_list* continued = nullptr;
  int result = 0;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, 18, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt == option_keyword ? 3 : -1;
      break;
    }
    // A copy, because rest and the cursor are views into this text while input_line changes with
    // each line read.
    const std::string line = e.line_reader.input_line;
    const std::string_view rest = rest_of(line, next);
    cursor c{rest, 0};
    if (opt == option_data && continued != nullptr) {
      // The whole line is passed and not rest, since a data line has no option name in front of
      // its numbers.
      read_cell_list(e, line, *continued);
      continue;
    }
    continued = nullptr;
    switch (opt) {
      case 0: {
        int v = 0;
        if (!next_int(c, v)) break;
        // The check comes before the value is stored, so a refused count leaves a.cells as it was.
        // Zero is accepted here and gives empty flag vectors, unlike in TRANSPORT, where at least
        // one cell is required.
        if (v < 0 || v > max_column_cells) {
          input_error_with_line(e, "Expected a number of cells from 0 to 4194304.");
          break;
        }
        a.cells = v;
        break;
      }
      case 1: {
        int v = 0;
        if (next_int(c, v)) a.shifts = v;
        break;
      }
      case 2:
      case 5:
        read_cell_list(e, rest, print_list);
        continued = &print_list;
        break;
      case 3:
      case 4:
      case 6:
      case 14:
        read_cell_list(e, rest, punch_list);
        continued = &punch_list;
        break;
      case 7:
      case 8: {
        double v = 0.0;
        if (next_real(c, v)) {
          a.time_step = v;
          a.time_step_given = 1.0;
        }
        break;
      }
      case 9:
      case 10:
      case 13:
        read_frequency(e, rest, a.print_frequency, true);
        break;
      case 11:
      case 12:
        read_frequency(e, rest, a.punch_frequency, false);
        break;
      case 15: {
        double v = 0.0;
        // The initial time has no field of its own in the advection settings; it is written to the
        // transport settings, the same field that the TRANSPORT option sets, so the later of the
        // two blocks decides.
        if (next_real(c, v)) set.transport.initial_time = v;
        break;
      }
      case 16:
      case 17:
        a.warnings = read_true_false(rest, 1);
        break;
      default:
        input_error_with_line(e, "Unknown input in ADVECTION keyword.");
        break;
    }
  }
  // Without a list, each cell is flagged 1. With one, apply_cell_list clears them first: 5 cells
  // and "2-3" give 0, 1, 1, 0, 0. It must run after the option loop, when a.cells is final.
  const auto size_flags = [&](std::vector<int>& flags, const cell_list& list, const char* what) {
    flags.assign(static_cast<std::size_t>(a.cells), 1);
    if (list.given)
      apply_cell_list(e, list, a.cells, what,
                      [&flags](int i, int on) { flags[static_cast<std::size_t>(i)] = on; });
  };
  size_flags(a.print_cells, print_list, "print");
  size_flags(a.punch_cells, punch_list, "punch");
  return result;
}

namespace {

// The boundary word of bcond: a number 1 to 3, or constant, closed, flux.
void read_boundary(Engine& e, cursor& c, int& bc) {
  std::string word;
  const int kind = copy_next_word(word, c, nullptr);
  if (kind == word_empty) {
    // A missing word means flux. As the caller reads the first and the last boundary in turn,
    // "bcond 1" gives constant at the first end and flux at the last.
    bc = 3;
    return;
  }
  if (kind == word_number) {
    int v = 0;
    // Values outside 1 to 3, and numbers such as "2.5" that are not whole, are reported and leave
    // bc unchanged.
    if (whole_int(word, v) && v >= 1 && v <= 3) {
      bc = v;
    } else {
      input_error(e,
                  "Expected boundary condition to be 'constant' (1), 'closed' (2) , or 'flux' "
                  "(3).");
    }
    return;
  }
  const std::string w = to_lower(word);
  // Two letters are needed to tell constant from closed; for flux the first one is enough. Case
  // does not matter, as the word has been lowered.
  if (w.rfind("co", 0) == 0) {
    bc = 1;
  } else if (w.rfind("cl", 0) == 0) {
    bc = 2;
  } else if (w[0] == 'f') {
    bc = 3;
  } else {
    input_error(e, "Expected boundary condition to be 'constant', 'closed', or 'flux'.");
  }
}

// Values of lengths or dispersivities over this line and the data lines that follow;
// returns the option of the line that ended the list.
int read_column_values(Engine& e, std::string_view text, std::vector<double>& values,
                       const char* const* options, int count, const char* error,
                       std::size_t* next_char) {
  // The text is copied before the loop because it is a view into the caller's line and the loop
  // goes on to read further input.
  std::string line(text);
  for (;;) {
    // The size test has to come before the values are read, as a short word such as "2000000000*1"
    // would otherwise be expanded in memory. A refused line adds nothing, and the lines after it
    // are still read.
    if (!repeats_fit(line, values.size())) {
      input_error_with_line(e, "Too many cells in TRANSPORT keyword; at most 4194304.");
    } else if (read_repeated_value_list(e, line, values) == 0) {
      input_error(e, error);
    }
    // This reads one line ahead. The option that ends the list is already consumed, so the caller
    // must act on the returned code and on next_char instead of asking for another line.
    const int opt = get_option(e, options, count, next_char);
    if (opt != option_data) return opt;
    line = e.line_reader.input_line;
  }
}

// Copies the values read into the column, filling with the last one; none read keeps the
// former values unless the column grew.
void fill_column(Engine& e, std::vector<column_cell>& col, int cells, bool grew,
                 const std::vector<double>& values, double column_cell::*field,
                 const char* fewer_warning, const char* none_warning, double none_value) {
  // The emptiness test also protects values.size() - 1 below, which would wrap around for an empty
  // list.
  if (!values.empty()) {
    if (static_cast<int>(values.size()) < cells) {
      report_warning(e, korva::cformat(fewer_warning, static_cast<int>(values.size()), cells));
    }
    for (int i = 0; i < cells; ++i) {
      // Clamping the index repeats the last value: 0.5, 1, 2 over 5 cells gives 0.5, 1, 2, 2, 2.
      // Values beyond cells, possible when an oversized column was refused, are left unused
      // because the loop ends at cells.
      const std::size_t k = std::min(values.size() - 1, static_cast<std::size_t>(i));
      col[static_cast<std::size_t>(i)].*field = values[k];
    }
  } else if (grew) {
    report_warning(e, none_warning);
    // A column that grew without values has all its cells set to the default, including those that
    // held values from a former block.
    for (int i = 0; i < cells; ++i) col[static_cast<std::size_t>(i)].*field = none_value;
  }
}

}  // namespace

// Settings persist between blocks, so a later block changes only what it names, with the few
// exceptions reset at the top. The options are gathered first; the column, the flags and the
// checks that combine several options come after the loop, so the order of lines in the input does
// not matter to them. The case numbers are positions in this table, and option_count must match
// its length.
int read_transport_block(Engine& e) {
  static constexpr const char* options[] = {"cells",
                                            "shifts",
                                            "print",
                                            "selected_output",
                                            "bcond",
                                            "timest",
                                            "diffc",
                                            "tempr",
                                            "length",
                                            "disp",
                                            "punch",
                                            "stagnant",
                                            "bc",
                                            "boundary_conditions",
                                            "time_step",
                                            "temp_retardation_factor",
                                            "diffusion_coefficient",
                                            "dispersivity",
                                            "direction",
                                            "temperature_retardation_factor",
                                            "print_cells",
                                            "selected_cells",
                                            "flow_direction",
                                            "flow",
                                            "lengths",
                                            "dispersivities",
                                            "dump",
                                            "output",
                                            "output_frequency",
                                            "selected_output_frequency",
                                            "punch_cells",
                                            "dump_frequency",
                                            "dump_restart",
                                            "punch_frequency",
                                            "print_frequency",
                                            "correct_disp",
                                            "initial_time",
                                            "warning",
                                            "warnings",
                                            "thermal_diffusion",
                                            "multi_d"};
  constexpr int option_count = 41;
  EngineSettings& set = e.settings;
  transport_settings& t = set.transport;

  t.blocks_read++;
  const bool first_block = t.blocks_read == 1;
  if (first_block) t.correct_disp = 0;
  // The dump file name and the starting shift return to their defaults in each block, whereas the
  // dump flag and the dump frequency keep their former values.
  t.dump_file_name = "kaldera.dmp";
  t.dump_restart = 1;
  {
    int n = 0;
    int n_end = 0;
    std::string description;
    read_number_range_description(e, e.line_reader.input_line, &n, &n_end, &description);
  }
  set.use.transport_in = 1;

  // The former size is kept for two uses: to see whether the column grew, and to fall back on when
  // the new size is refused. Until then the new count lives in the local variable only.
  const int old_cells = t.cells;
  int cells = t.cells;
  std::vector<double> lengths;
  std::vector<double> dispersivities;
  cell_list print_list;
  cell_list punch_list;
  cell_list* continued = nullptr;
  int result = 0;
  int opt = 0;
  bool have_line = false;  // a list reader already read the next line
  std::size_t next = 0;
  for (;;) {
    // After a list of lengths or dispersivities, opt and next already describe the current line.
    // Reading another here would lose the option that ended the list.
    if (!have_line) opt = get_option(e, options, option_count, &next);
    have_line = false;
    if (opt == option_end_of_text || opt == option_keyword) {
      result = opt == option_keyword ? 3 : -1;
      break;
    }
    const std::string line = e.line_reader.input_line;
    const std::string_view rest = rest_of(line, next);
    cursor c{rest, 0};
    if (opt == option_data && continued != nullptr) {
      read_cell_list(e, line, *continued);
      continue;
    }
    continued = nullptr;
    switch (opt) {
      case 0: {  // cells
        int v = 0;
        if (!next_int(c, v)) break;
        if (v < 1 || v > max_column_cells) {
          input_error_with_line(e, "Expected a number of cells from 1 to 4194304.");
          break;
        }
        cells = v;
        break;
      }
      case 1: {  // shifts
        int v = 0;
        // Zero shifts are accepted; a missing or negative number becomes one shift with a warning.
        if (!next_int(c, v) || v < 0) {
          report_warning(e, "Expected the number of shifts. One shift is assumed.");
          v = 1;
        }
        t.shifts = v;
        std::string word;
        // Looks whether a second word exists, then steps back so that next_int can read it.
        // Without the look ahead, an absent direction and a malformed one would be the same
        // failure; absent keeps the current direction, malformed is an error and sets 1.
        const std::size_t before = c.pos;
        if (copy_next_word(word, c, nullptr) == word_empty) break;
        c.pos = before;
        int d = 0;
        // The direction is one of three states; any other number is no direction.
        if (next_int(c, d) && d >= -1 && d <= 1) {
          t.shift_direction = d;
        } else {
          input_error(e, "Expected shift direction, -1, 0, 1. Use -direction instead.");
          t.shift_direction = 1;
        }
        break;
      }
      case 2:
      case 20:
        read_cell_list(e, rest, print_list);
        continued = &print_list;
        break;
      case 3:
      case 10:
      case 21:
      case 30:
        read_cell_list(e, rest, punch_list);
        continued = &punch_list;
        break;
      case 4:
      case 12:
      case 13:
        read_boundary(e, c, t.bc_first);
        read_boundary(e, c, t.bc_last);
        break;
      case 5:
      case 14: {
        double v = 0.0;
        if (!next_real(c, v)) break;
        t.time_step = v;
        // The substep factor is optional: with one number on the line the former factor stays. A
        // factor below 1, for example 0.5, is raised to 1 with a warning.
        if (!next_real(c, v)) break;
        if (v < 1.0) {
          report_warning(e, "Substep factor in MCD must be >= 1.0\nmcd_substeps = 1.0 assumed.");
          v = 1.0;
        }
        t.substep_factor = v;
        break;
      }
      case 6:
      case 16: {
        double v = 0.0;
        if (next_real(c, v)) t.diffusion_coefficient = v;
        break;
      }
      case 7:
      case 15:
      case 19:
      case 39: {
        double v = 0.0;
        if (!next_real(c, v)) break;
        if (v < 1.0) {
          report_warning(e,
                         "Temperature retardation factor < 1 is not possible.\nTemperature "
                         "retardation factor = 1 assumed.");
          v = 1.0;
        }
        t.temperature_retardation = v;
        // An optional second number gives the heat diffusion coefficient; when it is absent, the
        // value already stored stays and the check at the end of the block decides what to do with
        // it.
        if (next_real(c, v)) t.heat_diffusion_coefficient = v;
        break;
      }
      case 8:
      case 24:
        // opt is overwritten with the option of the following line, which is why have_line must be
        // set with it. A repeated "lengths" option in one block appends to the same vector.
        opt = read_column_values(e, rest, lengths, options, option_count,
                                 "Reading lengths in TRANSPORT keyword.\n", &next);
        have_line = true;
        break;
      case 9:
      case 17:
      case 25:
        opt = read_column_values(e, rest, dispersivities, options, option_count,
                                 "Reading dispersivities in TRANSPORT keyword.\n", &next);
        have_line = true;
        break;
      case 11: {  // stagnant
        int n = 0;
        // The count sizes the column: a negative one is no count.
        if (!next_int(c, n) || n < 0) {
          input_error(e, "Expecting number of stagnant layers.");
          break;
        }
        t.stagnant.count = n;
        // Up to three more numbers may follow in fixed order: exchange factor, mobile porosity,
        // immobile porosity. Only blanks left means the rest was omitted and keeps its former
        // values, while a word that is no number is an error.
        if (c.rest().find_first_not_of(" \t") == std::string_view::npos) break;
        double v = 0.0;
        if (!next_real(c, v)) {
          input_error(e, "Expecting exchange factor for stagnant layers.");
          break;
        }
        t.stagnant.exchange_factor = v;
        if (c.rest().find_first_not_of(" \t") == std::string_view::npos) break;
        if (!next_real(c, v)) {
          input_error(e, "Expecting porosity in the mobile zone.");
          break;
        }
        t.stagnant.mobile_porosity = v;
        if (c.rest().find_first_not_of(" \t") == std::string_view::npos) break;
        if (!next_real(c, v)) {
          input_error(e, "Expecting porosity in the immobile zone.");
          break;
        }
        t.stagnant.immobile_porosity = v;
        break;
      }
      case 18:
      case 22:
      case 23: {
        std::string word;
        copy_next_word(word, c, nullptr);
        // The first letter decides, in either case: f is forward, b is back, and d or n is no
        // flow. An empty word gives '\0', which matches none and is reported.
        const char first = word.empty() ? '\0' : to_lower(word)[0];
        if (first == 'f') {
          t.shift_direction = 1;
        } else if (first == 'b') {
          t.shift_direction = -1;
        } else if (first == 'd' || first == 'n') {
          t.shift_direction = 0;
        } else {
          input_error(e, "Expected flow direction to be 'forward', 'back', or 'no_flow'.");
        }
        break;
      }
      case 26: {  // dump
        t.dump = 1;
        std::string name(rest);
        if (trim_both(name) == 2) name.clear();
        // Naming no file is allowed and selects the default name. Dumping is also switched on by
        // the frequency and restart options below, even when this option is absent.
        t.dump_file_name = name.empty() ? "kaldera.dmp" : name;
        break;
      }
      case 27:
      case 28:
      case 34:
        read_frequency(e, rest, t.print_frequency, true);
        break;
      case 29:
      case 33:
        read_frequency(e, rest, t.punch_frequency, false);
        break;
      case 31: {
        t.dump = 1;
        int v = 0;
        if (!next_int(c, v)) {
          report_warning(e, "Expected integer value for dump_frequency.");
          // Zero stands for "not given" and is replaced after the loop, when the number of shifts
          // is known.
          v = 0;
        }
        t.dump_frequency = v;
        break;
      }
      case 32: {
        t.dump = 1;
        int v = 0;
        if (!next_int(c, v)) {
          report_warning(e, "Expected shift number to start calculations, 1 will be used.");
          v = 1;
        }
        t.dump_restart = v;
        break;
      }
      case 35:
        t.correct_disp = read_true_false(rest, 1);
        break;
      case 36: {
        double v = 0.0;
        if (next_real(c, v)) t.initial_time = v;
        break;
      }
      case 37:
      case 38:
        t.warnings = read_true_false(rest, 1);
        break;
      case 40: {  // multi_d
        std::string word;
        copy_next_word(word, c, nullptr);
        const char first = word.empty() ? '\0' : to_lower(word)[0];
        if (first == 'f') {
          t.multi_d = 0;
        } else if (first == 't') {
          t.multi_d = 1;
        } else {
          input_error(e, "Expected multicomponent diffusion flag: 'true' or 'false'.");
        }
        // Each multi_d line restarts from these defaults, so values from an earlier line do not
        // linger. This happens even if the flag word was wrong.
        t.multi_d_coefficient = 1e-9;
        t.multi_d_porosity = 0.3;
        t.multi_d_porosity_limit = 0.0;
        t.multi_d_exponent = 1.0;
        double* fields[] = {&t.multi_d_coefficient, &t.multi_d_porosity, &t.multi_d_porosity_limit,
                            &t.multi_d_exponent};
        static constexpr const char* errors[] = {
            "Expected default species diffusion coefficient in water at 25oC, m2/s.",
            "Expected porosity to calculate diffusion coefficient.",
            "Expected porosity limit for diffusive transport.",
            ("Expected exponent for porosity reduction of diffusion coefficient (Dp = Dw * "
             "(por)^n).")};
        // The numbers are positional and reading stops at the first one that is missing. "true
        // 2e-9 0.4" sets the coefficient and the porosity, leaving 0.0 for the limit and 1.0 for
        // the exponent.
        for (int i = 0; i < 4; ++i) {
          if (c.rest().find_first_not_of(" \t") == std::string_view::npos) break;
          if (!next_real(c, *fields[i])) {
            input_error(e, errors[i]);
            break;
          }
        }
        break;
      }
      default:
        input_error_with_line(e, "Unknown input in TRANSPORT keyword.");
        break;
    }
  }

  // The column: cells mobile cells, one cell behind the last, then each stagnant layer.
  const int n_lengths = static_cast<int>(lengths.size());
  const int n_disp = static_cast<int>(dispersivities.size());
  if (n_lengths > cells || n_disp > cells) {
    // The longer list decides. With cells 4, 5 lengths and 8 dispersivities the column gets 8
    // cells, and the last length then fills the remaining 3.
    if (n_lengths >= n_disp) {
      cells = n_lengths;
      report_warning(
          e, korva::cformat("Number of cells is increased to number of 'lengths' %d.", cells));
    } else {
      cells = n_disp;
      report_warning(
          e, korva::cformat("Number of cells is increased to number of dispersivities %d.", cells));
    }
  }
  // Computed in long long because a large layer count times the cells would overflow int. For 10
  // cells and 1 layer it is 10 * 2 + 1 = 21: indices 0 to 9 are mobile, 10 lies behind the last,
  // and 11 to 20 are stagnant.
  const long long column = static_cast<long long>(cells) * (t.stagnant.count + 1LL) + 1;
  if (column > max_column_cells) {
    input_error(e, korva::cformat("Too many cells in TRANSPORT keyword, %d cells with %d stagnant "
                                  "layers; the column keeps its former size.",
                                  cells, t.stagnant.count));
    cells = old_cells;
    // The layer count was already stored, so the former cells may still be too many with it. For
    // 1000 cells and 10000 layers the size would be 10001001, above the bound, and the layers are
    // dropped.
    if (static_cast<long long>(cells) * (t.stagnant.count + 1LL) + 1 > max_column_cells)
      t.stagnant.count = 0;
  }
  // Must be taken after cells has its final value and before t.cells is relied on as the old size.
  // The first block counts as growth so that its cells get defaults.
  const bool grew = first_block || cells > old_cells;
  t.cells = cells;
  std::vector<column_cell>& col = t.cells_list;
  const std::size_t size =
      static_cast<std::size_t>(cells) * static_cast<std::size_t>(t.stagnant.count + 1) + 1;
  // New cells print and punch like the default until a list says otherwise.
  column_cell fresh;
  fresh.print = 1;
  fresh.punch = 1;
  // Here the column can only grow, which leaves former cells untouched. The cut to the exact size
  // follows once lengths and mid points are in; all those writes lie below size.
  col.resize(std::max(size, col.size()), fresh);

  fill_column(e, col, cells, grew, lengths, &column_cell::length,
              "Cell-lengths were read for %d cells. Last value is used till cell %d.",
              "No cell-lengths were read; length = 1 m assumed.", 1.0);
  fill_column(e, col, cells, grew, dispersivities, &column_cell::dispersivity,
              "Dispersivities were read for %d cells. Last value is used till cell %d.",
              "No dispersivities were read; disp = 0 assumed.", 0.0);
  const auto at = [&col](int i) -> column_cell& { return col[static_cast<std::size_t>(i)]; };
  // A cell's mid point is half its own length beyond its start. Lengths 1, 1, 2 give 0.5, 1.5 and
  // 3.0, and the cell behind the last, which copies the length 2, gets 5.0. Each value builds on
  // the one before, so the order of the loop matters.
  at(0).mid_point = 0.5 * at(0).length;
  for (int i = 1; i < cells; ++i)
    at(i).mid_point = at(i - 1).mid_point + 0.5 * (at(i - 1).length + at(i).length);
  at(cells).length = at(cells - 1).length;
  at(cells).dispersivity = at(cells - 1).dispersivity;
  at(cells).mid_point = at(cells - 1).mid_point + at(cells - 1).length;
  // Stagnant cells sit beside their mobile cell and share its mid point. With 10 cells, layer 2
  // and i = 3 give index 11 + 10 + 3 = 24.
  for (int layer = 1; layer <= t.stagnant.count; ++layer) {
    for (int i = 0; i < cells; ++i)
      at(cells + 1 + (layer - 1) * cells + i).mid_point = at(i).mid_point;
  }
  col.resize(size);

  // A list touches the mobile cells alone; the cell behind the last and the stagnant ones keep
  // their flags. Without a list, a first block flags the whole column and a later one leaves the
  // former flags in place. The punch flags follow the same rule.
  if (print_list.given) {
    apply_cell_list(e, print_list, cells, "print", [&at](int i, int on) { at(i).print = on; });
  } else if (first_block) {
    for (column_cell& cell : col) cell.print = 1;
  }
  if (punch_list.given) {
    apply_cell_list(e, punch_list, cells, "punch", [&at](int i, int on) { at(i).punch = on; });
  } else if (first_block) {
    for (column_cell& cell : col) cell.punch = 1;
  }
  for (column_cell& cell : col) cell.porosity = t.multi_d_porosity;

  if (t.dump != 0) {
    if (t.dump_frequency == 0) {
      report_warning(e, "Expected dump_modulus. Value of 'shifts/2' will be used.");
      // The lower limit of 1 matters for short runs: 1 shift halves to 0 in integer arithmetic,
      // while 25 shifts give 12.
      t.dump_frequency = std::max(t.shifts / 2, 1);
    }
    if (t.dump_restart > t.shifts) {
      input_error(e, korva::cformat("Starting shift for transport, %d, is greater than number of "
                                    "shifts, %d.",
                                    t.dump_restart, t.shifts));
    }
  }
  // Checked here because the direction may be set after bcond. With flow in either direction, a
  // closed end (2) becomes flux (3); with direction 0 it may stay closed.
  if (t.shift_direction != 0) {
    for (int* bc : {&t.bc_first, &t.bc_last}) {
      if (*bc != 2) continue;
      report_warning(e,
                     "Boundary condition = 'closed' not possible with advective transport.\n\t "
                     "Boundary condition = 'flux' assumed.");
      *bc = 3;
    }
  }
  if (!first_block && lengths.empty() && dispersivities.empty())
    print_boxed_title(e, "Column data retained from former run", 1);

  // A negative heat coefficient takes over the solute coefficient, and the checks below are
  // skipped. Otherwise thermal diffusion is tested against the stagnant layers: one layer needs a
  // positive exchange factor if heat diffuses faster than solutes, and more than one layer is an
  // error.
  if (t.heat_diffusion_coefficient < 0.0) {
    t.heat_diffusion_coefficient = t.diffusion_coefficient;
  } else if (t.stagnant.count == 1) {
    if (t.stagnant.exchange_factor > 0.0) {
      // With a positive exchange factor and a heat coefficient of 1e-6, a solute coefficient of 0
      // is an error, whereas 1e-9 gives only the warning that the factor is taken to belong to
      // 1e-9.
      if (t.diffusion_coefficient <= 0.0 && t.heat_diffusion_coefficient > 0.0) {
        input_error(e,
                    "Must enter diffusion coefficient (-diffc) when modeling thermal diffusion.");
      } else if (t.heat_diffusion_coefficient > t.diffusion_coefficient) {
        report_warning(e, korva::cformat("Thermal diffusion is calculated assuming exchange factor "
                                         "was for\n\t effective (non-thermal) diffusion "
                                         "coefficient = %e.",
                                         t.diffusion_coefficient));
      }
    } else if (t.heat_diffusion_coefficient > t.diffusion_coefficient) {
      input_error(e,
                  "Must enter value for mobile/stagnant exchange factor when modeling thermal "
                  "diffusion.");
    }
  } else if (t.stagnant.count > 1) {
    input_error(e, "Only one stagant layer permitted (-stag) when modeling thermal diffusion.");
  }

  // Opened last, when the final file name is known, so several dump lines in one block open just
  // the last name.
  if (t.dump != 0 && open_output_stream(e, msg_dump, t.dump_file_name) == 0)
    input_error(e, "Can't open file, " + t.dump_file_name + ".");
  return result;
}

}  // namespace kaldera
