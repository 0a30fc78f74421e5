// The keyword dispatcher: one simulation's blocks (or the whole database) handed to
// their readers, with the blocks it reads itself (DATABASE, USER_PRINT, USER_PUNCH,
// USER_GRAPH).
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/saved_values.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/keywords.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Every line of a run of unknown lines is counted; the first is named with its line.
void warn_unknown_input(Engine& e, bool first_of_run) {
  e.keywords.unknown_input_lines++;
  if (!first_of_run) return;
  const LineReader& r = e.line_reader;
  std::string text = r.input_line;
  trim_both(text);
  report_warning(e, korva::cformat("Unknown input on line %d of the %s, no keyword has been "
                                   "specified: \"%s\"; it is skipped with the lines up to the "
                                   "next keyword.",
                                   r.line_number,
                                   reading_database(e) != 0 ? "database" : "input", text.c_str()));
}

// Reading any name of a group raises the counts of every name of the group.
void raise_counts(Engine& e, int k) {
  // A row ends at -1, and the longest row already fills its six places, so a sixth name in one
  // group needs a wider array. Reading keyword 24, for example, raises counts[21] and counts[24]
  // alike, so a caller may test either name.
  static constexpr int groups[][6] = {
      {6, 26, 27, 28, 29, -1},
      {21, 24, -1},
      {22, 23, 44, 45, -1},
      {30, 31, -1},
      {34, 35, -1},
      {37, 42, 43, -1},
      {40, 41, -1},
      {47, 48, -1},
      {50, 51, 52, 53, -1},
  };
  int* counts = e.keywords.counts;
  for (const auto& g : groups) {
    for (int i = 0; g[i] >= 0; ++i) {
      if (g[i] != k) continue;
      for (int j = 0; g[j] >= 0; ++j) counts[g[j]]++;
      // The search stops at the first row that holds the number; a keyword placed in two rows
      // would raise just the earlier one.
      return;
    }
  }
  counts[k]++;
}

// Keywords whose readers belong to later work: the block is reported once and its lines
// are skipped. In the simulation input that is an input error (the run cannot do what
// the block asks); in the database a warning, since data nobody uses yet may wait.
void skip_unbuilt_block(Engine& e, int k) {
  // The name is put in capitals because the messages show keywords that way.
  std::string name = keyword_names[k];
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const std::string text = "The " + name + " keyword is not built yet; its block was skipped.";
  if (reading_database(e) != 0) {
    report_warning(e, text);
  } else {
    input_error(e, text, 0);
  }
  // The block's lines are read and dropped until the next keyword, which stays current for the
  // loop in read_input_keywords.
  for (;;) {
    const int j = get_checked_line(e, "Skipping " + name, 0, 1, 1, 1);
    if (j == line_keyword || j == line_end_of_input) return;
  }
}

// The block is passed over without a message, in the database and in the input alike, though its
// keyword has already been counted by raise_counts.
void skip_user_graph(Engine& e) {
  for (;;) {
    const int j = get_checked_line(e, "Reading user_graph", 0, 1, 1, 1);
    if (j == line_keyword || j == line_end_of_input) return;
  }
}

// Within a database the keyword has no effect beyond reading on. In the input it is accepted while
// database_keyword_allowed is set; read_input_keywords clears that flag at any other known
// keyword, and this function clears it after the first DATABASE, so a second one is an error too.
void read_database_keyword(Engine& e) {
  EngineSettings& set = e.settings;
  if (reading_database(e) == 0) {
    if (set.database_keyword_allowed == 0) {
      input_error(e, "DATABASE must be the first keyword in the input file.", 0);
    } else {
      cursor c{e.line_reader.input_line, 0};
      std::string word;
      // The first word, the keyword itself, is taken off and the rest of the line becomes the file
      // name, so a name with blanks inside it stays whole.
      copy_next_word(word, c, nullptr);
      std::string name(c.rest());
      if (trim_both(name) == 2) name.clear();
      if (name.empty()) {
        input_error(e, "DATABASE file name is missing.", 0);
        // The stored name is emptied as well, so that a name from earlier does not stand in for
        // the missing one.
        set.database_file_name.clear();
      } else {
        set.database_file_name = name;
      }
      set.database_keyword_allowed = 0;
    }
  }
  // One more line is read even after an error, because the caller dispatches on whatever keyword
  // is current when this function returns.
  get_checked_line(e, "Reading after DATABASE", 0, 1, 1, 1);
}

// USER_PRINT and USER_PUNCH: one BASIC program per block, kept until a later block of
// the same keyword brings data lines.
void read_user_program(Engine& e, bool punch) {
  // The position of a word in these lists is the option number tested below, so the first two must
  // stay the same in both lists.
  static constexpr const char* print_options[] = {"start", "end"};
  static constexpr const char* punch_options[] = {"start", "end", "heading", "headings"};
  // The record may be null; the block is then still read to its end, but its program lines are
  // dropped.
  rate* program = punch ? e.saved.user_punch.get() : e.saved.user_print.get();
  // Headings go as soon as a new USER_PUNCH block opens, while the old program text stays until
  // the first data line arrives.
  if (punch) e.saved.punch_headings.clear();
  bool start_new = true;
  for (;;) {
    std::size_t next = 0;
    const int opt =
        punch ? get_option(e, punch_options, 4, &next) : get_option(e, print_options, 2, &next);
    if (opt == option_end_of_text || opt == option_keyword) return;
    if (opt == option_unknown) continue;
    if (opt == 0 || opt == 1) {
      // Both start and end arm a fresh program: the next data line replaces whatever was collected
      // before it, even within the same block.
      start_new = true;
      continue;
    }
    if (opt == 2 || opt == 3) {
      // The scan begins just after the option word, at the offset get_option returned, and the
      // headings add to those from earlier heading lines of the block.
      cursor c{e.line_reader.input_line, next};
      std::string word;
      while (copy_next_word(word, c, nullptr) != word_empty) {
        e.saved.punch_headings.push_back(string_intern(e, word));
      }
      continue;
    }
    if (program == nullptr) continue;
    if (start_new) {
      // What the record held is released before the text is replaced, and recompile is set so that
      // the new text is compiled before it is next run.
      free_rate(e, program);
      program->recompile = 1;
      program->commands.clear();
      program->name = string_intern(
          e, punch ? "user defined Basic punch routine" : "user defined Basic print routine");
      start_new = false;
    }
    // Each line is put behind a semicolon, so the lines "10 a" and "20 b" become ";10 a;20 b".
    program->commands += ";";
    program->commands += e.line_reader.input_line;
  }
}

// Numbers that name the same block share a reader. A reader has to read past its own block and
// leave the next keyword current, or the loop in read_input_keywords would dispatch the same
// number again.
void dispatch(Engine& e, int k) {
  switch (k) {
    case 2:
      read_solution_species_block(e);
      break;
    case 3:
      read_solution_master_species_block(e);
      break;
    case 4:
      // The reader inserts the solution at its place: the table stays sorted.
      read_solution_block(e);
      break;
    case 5:
      read_phases_block(e);
      break;
    case 6:
    case 26:
    case 27:
    case 28:
    case 29:
      read_equilibrium_phases_block(e);
      break;
    case 7:
      read_reaction_block(e);
      break;
    case 8:
      read_mix_block(e);
      break;
    case 9:
      read_use_block(e);
      break;
    case 10:
      read_save_block(e);
      break;
    case 11:
      read_exchange_species_block(e);
      break;
    case 12:
      read_exchange_master_species_block(e);
      break;
    case 13:
      read_exchange_block(e);
      break;
    case 14:
      read_surface_species_block(e);
      break;
    case 15:
      read_surface_master_species_block(e);
      break;
    case 16:
      read_surface_block(e);
      break;
    case 17:
      read_reaction_temperature_block(e);
      break;
    case 18:
      read_inverse_modeling_block(e);
      break;
    case 19:
      read_gas_phase_block(e);
      break;
    case 20:
      read_transport_block(e);
      break;
    case 21:
    case 24:
      read_knobs_block(e);
      break;
    case 22:
    case 23:
    case 44:
    case 45:
      read_selected_output_block(e);
      break;
    case 25:
      read_print_block(e);
      break;
    case 30:
    case 31:
      read_title_block(e);
      break;
    case 32:
      read_advection_block(e);
      break;
    case 33:
      read_kinetics_block(e);
      break;
    case 34:
    case 35:
      read_incremental_reactions_block(e);
      break;
    case 36:
      read_rates_block(e);
      break;
    case 38:
      read_user_program(e, false);
      break;
    case 39:
      read_user_program(e, true);
      break;
    case 40:
    case 41:
      read_solid_solutions_block(e);
      break;
    case 46:
      skip_user_graph(e);
      break;
    case 47:
    case 48:
      read_llnl_aqueous_model_block(e);
      break;
    case 49:
      read_database_keyword(e);
      break;
    case 50:
    case 51:
    case 52:
    case 53:
      read_named_expressions_block(e);
      break;
    case 37:
    case 42:
    case 43:
      read_solution_spread_block(e);
      break;
    case 54:
      read_isotopes_block(e);
      break;
    case 55:
      read_calculate_values_block(e);
      break;
    case 56:
      read_isotope_ratios_block(e);
      break;
    case 57:
      read_isotope_alphas_block(e);
      break;
    case 58:
      read_copy_block(e);
      break;
    case 59:
      read_pitzer_block(e);
      break;
    default:
      // Numbers from 60 up to the end of the keyword table arrive here; the caller has already
      // dealt with 0, 1 and negative ones.
      skip_unbuilt_block(e, k);
      break;
  }
}

}  // namespace

// Returns -1 when the text ends before any keyword and 1 when a simulation or the database has
// been read. Input errors do not change the result; the caller finds them in the message counts.
int read_input_keywords(Engine& e) {
  MessageState& m = e.messages;
  LineReader& r = e.line_reader;
  EngineSettings& set = e.settings;

  // The counts cover one call, so errors and warnings of an earlier simulation do not carry over
  // into this one.
  m.parse_error_count = 0;
  m.input_error_count = 0;
  m.warning_count = 0;
  r.current_keyword = 0;
  for (int& c : e.keywords.counts) c = 0;
  e.keywords.defined.clear();

  // The flags that say what takes part are cleared, so reactants and saves must be asked for anew
  // in each simulation. The stored user numbers are left as they are.
  use_selection& use = set.use;
  use.solution_in = use.pp_assemblage_in = use.mix_in = use.irrev_in = use.exchange_in = 0;
  use.kinetics_in = use.surface_in = use.temperature_in = use.gas_phase_in = 0;
  use.s_s_assemblage_in = use.transport_in = use.advect_in = 0;
  save_selection& save = set.save;
  for (save_range* s : {&save.solution, &save.pp_assemblage, &save.exchange, &save.surface,
                        &save.gas_phase, &save.s_s_assemblage}) {
    s->flag = 0;
  }
  set.simulation_title.clear();
  set.has_title = false;

  for (bool first = true;; first = false) {
    const int j = get_checked_line(e, "Subroutine Read", 0, 1, 1, 1);
    if (j == line_end_of_input) return -1;
    if (j == line_keyword) break;
    warn_unknown_input(e, first);
  }
  // A first keyword eof ends the text like its physical end.
  if (r.current_keyword == 0) return -1;

  for (;;) {
    const int k = r.current_keyword;
    // An unknown keyword has a negative number and does not close the door to DATABASE; any known
    // one other than 49 does, but not while the database itself is being read.
    if (k >= 0 && k != 49 && reading_database(e) == 0) set.database_keyword_allowed = 0;
    // A negative number has no reader: its own line is named in a warning, the lines below it are
    // just counted, and the loop goes on with the next keyword.
    if (k < 0) {
      warn_unknown_input(e, true);
      for (;;) {
        const int j = get_checked_line(e, "No keyword", 0, 1, 1, 1);
        if (j == line_keyword || j == line_end_of_input) break;
        warn_unknown_input(e, false);
      }
      continue;
    }
    // These two numbers end the read; they are neither counted nor dispatched.
    if (k == 0 || k == 1) return 1;
    if (k >= keyword_count) return 1;  // cannot happen: the table has no such row
    // Counting comes before reading, so a block counts as present even when its reader reports
    // errors.
    raise_counts(e, k);
    dispatch(e, k);
  }
}

}  // namespace kaldera
