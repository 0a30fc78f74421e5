#include "geochem/driver/engine_start.h"

#include <cassert>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/release.h"
#include "geochem/core/strings.h"
#include "geochem/driver/sim_driver.h"
#include "platform/cformat.h"
#include "platform/runtime.h"
#include "platform/units.h"

namespace kaldera {

namespace {

constexpr std::size_t max_file_name = 255;

std::ostream& screen(Engine& e) {
  std::ostream* s = e.messages.streams.screen_stream;
  return s != nullptr ? *s : std::cerr;
}

std::string first_word(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_white(text[i])) ++i;
  std::size_t j = i;
  while (j < text.size() && !is_white(text[j])) ++j;
  return std::string(text.substr(i, j - i));
}

// The rest of the first non-blank line when its first word is "database" (any case);
// found is 0 when that line is something else or the input is empty.
std::string prescan_database_keyword(Engine& e, std::istream* input, int* found) {
  *found = 0;
  LineReader& r = e.line_reader;
  for (;;) {
    int length = 0;
    if (read_logical_line(e, file_getc, input, &length) < 0) return std::string();
    const std::size_t hash = r.raw_input_line.find('#');
    std::string line =
        hash == std::string::npos ? r.raw_input_line : r.raw_input_line.substr(0, hash);
    std::size_t i = 0;
    while (i < line.size() && is_white(line[i])) ++i;
    if (i == line.size()) continue;
    std::size_t j = i;
    while (j < line.size() && !is_white(line[j])) ++j;
    if (to_lower(std::string_view(line).substr(i, j - i)) != "database") return std::string();
    *found = 1;
    std::string rest = line.substr(j);
    if (trim_both(rest) == 2) rest.clear();
    return rest;
  }
}

}  // namespace

int file_getc(void* cookie) {
  assert(cookie != nullptr);
  auto* in = static_cast<std::istream*>(cookie);
  const int c = in->get();
  return c == std::char_traits<char>::eof() ? read_end_of_input : c;
}

namespace {

// Step 1 of the prompt loop: the name typed, or the default for an empty answer.
std::string ask_file_name(Engine& e, std::string_view prompt, const std::string& name) {
  emit_message(e, msg_screen, korva::cformat("%s\n", std::string(prompt).c_str()));
  if (!name.empty()) emit_message(e, msg_screen, korva::cformat("Default: %s\n", name.c_str()));
  std::optional<std::string> answer = korva::prompt_line("", std::cin, screen(e));
  if (!answer) {
    input_error(
        e, korva::cformat("End of standard input while asking: %s", std::string(prompt).c_str()),
        1);
  }
  std::string text = *answer;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() > max_file_name) text.resize(max_file_name);
  return text.empty() ? name : text;
}

// Opening an output on a file this run reads would truncate it: a fatal error.
void refuse_output_on_input(Engine& e, const std::string& output,
                            const char* role = "Output file") {
  const EngineStreams& s = e.messages.streams;
  const std::pair<const std::string*, const char*> inputs[] = {
      {&s.input_name, "the input file"}, {&s.database_name, "the database"}};
  for (const auto& [input, what] : inputs) {
    if (!korva::same_file(output, *input)) continue;
    input_error(e,
                korva::cformat("%s, %s, is the same file as %s, %s.", role, output.c_str(), what,
                               input->c_str()),
                1);
  }
  for (const std::string& taken : s.reserved_names) {
    if (!korva::same_file(output, taken)) continue;
    input_error(e,
                korva::cformat("Output file, %s, is the same file as %s, a file of this run.",
                               output.c_str(), taken.c_str()),
                1);
  }
}

// The database by its name (relative to the working directory), or else by that name in
// the installed data folder beside the program. Found in neither place, the name is
// opened (and reported) as it is, or with missing_stops the run stops naming both places.
std::string locate_database(Engine& e, const char* argv0, const std::string& name,
                            bool missing_stops) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_regular_file(name, ec)) return name;
  const fs::path installed_dir = [&] {
    const fs::path bin = korva::program_directory(argv0);
    return bin.empty() ? bin : (bin / KORVA_DATA_FROM_BIN).lexically_normal();
  }();
  const fs::path as_given(name);
  if (!installed_dir.empty() && !as_given.has_parent_path() && !name.empty()) {
    const fs::path installed = installed_dir / as_given;
    if (fs::is_regular_file(installed, ec)) return installed.string();
  }
  if (!missing_stops) return name;
  const std::string cwd = fs::current_path(ec).string();
  input_error(e,
              korva::cformat("Can't find the database %s: not in the working directory (%s)%s; "
                             "name the database as the third argument.",
                             name.c_str(), cwd.c_str(),
                             installed_dir.empty()
                                 ? ""
                                 : (" nor in the installed data folder (" +
                                    installed_dir.string() + ")").c_str()),
              1);
  return name;
}

}  // namespace

opened_file open_file_with_prompt(Engine& e, std::string_view prompt, std::string& name,
                                  const char* mode, int no_prompt) {
  const bool reading = mode[0] == 'r';
  for (;;) {
    std::string candidate = no_prompt != 1 ? ask_file_name(e, prompt, name) : name;
    opened_file f;
    bool ok = false;
    // A directory opens as an empty stream; it is no file that can be read.
    if (!candidate.empty() && !korva::is_directory(candidate)) {
      if (reading) {
        f.in = std::make_unique<std::ifstream>(candidate, std::ios::in);
        ok = f.in->is_open();
      } else {
        refuse_output_on_input(e, candidate);
        f.out = std::make_unique<std::ofstream>(candidate, std::ios::out | std::ios::trunc);
        ok = f.out->is_open();
      }
    }
    if (ok) {
      name = candidate;
      return f;
    }
    const std::string text = korva::cformat(
        reading ? "Can't open file, %s." : "Error opening file, %s.", candidate.c_str());
    emit_message(e, msg_screen, korva::cformat("\nERROR: %s\n", text.c_str()));
    screen(e).flush();
    name = candidate;
    no_prompt = 0;
  }
}

int open_engine_files(Engine& e, int argc, const char* const* argv, std::istream** database_stream,
                      std::istream** input_stream, int log_flag) {
  EngineStreams& s = e.messages.streams;
  // Every output waits until the input and the database are open, so that none of them
  // can be truncated by an output named after it. Until the screen file opens, what is
  // meant for it is kept here and written to it (or to standard error) afterwards.
  std::ostringstream early_screen;
  s.screen_stream = argc > 4 ? static_cast<std::ostream*>(&early_screen) : &std::cerr;
  s.input_name.clear();
  s.database_name.clear();
  const int result = run_guarded(e, [&] {
    // Input.
    std::string input_name = argc > 1 ? argv[1] : "";
    opened_file in =
        open_file_with_prompt(e, "Name of input file?", input_name, "r", argc > 1 ? 1 : 0);
    s.owned_input = std::move(in.in);
    s.input_stream = s.owned_input.get();
    s.input_name = input_name;
    emit_message(e, msg_screen, korva::cformat("Input file: %s\n\n", input_name.c_str()));

    // Output: named (or asked for) now, opened once the database is known.
    std::string output_name = first_word(input_name) + ".out";
    if (argc >= 3) output_name = argv[2];
    if (argc < 2) output_name = ask_file_name(e, "Name of output file?", output_name);

    // A DATABASE keyword as the first line of the input names the database. Its warnings
    // wait for the output file, so that they reach it.
    std::vector<std::string> warnings;
    int has_keyword = 0;
    std::string keyword_file = prescan_database_keyword(e, s.input_stream, &has_keyword);
    if (has_keyword == 1 && keyword_file.empty()) {
      warnings.emplace_back("DATABASE file name is missing; default database will be used.");
      has_keyword = 0;
    }
    s.input_stream = nullptr;
    s.owned_input->close();
    s.owned_input = std::make_unique<std::ifstream>(input_name, std::ios::in);
    if (!s.owned_input->is_open()) {
      input_error(e, "Can't reopen input file.", 1);
    }
    s.input_stream = s.owned_input.get();

    // Database.
    std::string database_name;
    bool named = true;  // by the keyword, the argument or the variable
    if (has_keyword == 1) {
      database_name = keyword_file;
      if (argc > 3)
        warnings.emplace_back(
            "Database file from DATABASE keyword is used; command line argument ignored.");
    } else if (argc > 3) {
      database_name = argv[3];
    } else if (const char* env = std::getenv("KALDERA_DATABASE");
               env != nullptr && env[0] != '\0') {
      database_name = env;
    } else {
      database_name = "kaldera.dat";
      named = false;
    }
    // Asked for on standard input (no arguments), the name found is the default.
    if (has_keyword != 1)
      database_name = locate_database(e, argv[0], database_name, !named && argc > 1);
    opened_file db =
        open_file_with_prompt(e, "Name of database file?", database_name, "r", argc > 1 ? 1 : 0);
    s.owned_database = std::move(db.in);
    s.database_stream = s.owned_database.get();
    s.database_name = database_name;

    // Outputs, each refused when it names one of the two files read.
    if (argc > 4) refuse_output_on_input(e, argv[4], "Screen file");
    if (log_flag == 1) refuse_output_on_input(e, "kaldera.log", "Log file");
    opened_file out = open_file_with_prompt(e, "Name of output file?", output_name, "w", 1);
    s.owned_output = std::move(out.out);
    s.output_name = output_name;
    s.output_stream = s.owned_output.get();
    emit_message(e, msg_screen, korva::cformat("Output file: %s\n\n", output_name.c_str()));
    for (const std::string& w : warnings) report_warning(e, w);
    emit_message(e, msg_screen, korva::cformat("Database file: %s\n\n", database_name.c_str()));

    if (argc > 4) {
      auto f = std::make_unique<std::ofstream>(argv[4], std::ios::out | std::ios::trunc);
      if (f->is_open()) {
        s.owned_screen = std::move(f);
        s.screen_name = argv[4];
        s.screen_stream = s.owned_screen.get();
      } else {
        s.screen_stream = &std::cerr;
        report_warning(e, korva::cformat("Error opening file, %s.", argv[4]));
      }
      *s.screen_stream << early_screen.str();
    }

    if (log_flag == 1) {
      auto log = std::make_unique<std::ofstream>("kaldera.log", std::ios::out | std::ios::trunc);
      if (!log->is_open()) {
        input_error(e, "Can't open log file, kaldera.log.", 1);
      }
      s.owned_log = std::move(log);
      s.log_name = "kaldera.log";
      s.log_stream = s.owned_log.get();
    }

    emit_message(e, msg_output, korva::cformat("   Input file: %s\n", input_name.c_str()));
    emit_message(e, msg_output, korva::cformat("  Output file: %s\n", output_name.c_str()));
    emit_message(e, msg_output, korva::cformat("Database file: %s\n\n", database_name.c_str()));

    e.line_reader.raw_input_line.clear();
    e.line_reader.input_line.clear();
    *database_stream = s.database_stream;
    *input_stream = s.input_stream;
  });
  // After a fatal error before the screen file opened, what was meant for it goes to
  // standard error.
  if (s.screen_stream == &early_screen) {
    s.screen_stream = &std::cerr;
    std::cerr << early_screen.str();
  }
  return result;
}

int close_output_streams(Engine& e) {
  EngineStreams& s = e.messages.streams;
  int result = 0;
  auto close = [&](std::ostream*& stream, std::unique_ptr<std::ofstream>& owned) {
    if (stream == nullptr) return;
    if (owned && owned.get() == stream) {
      owned->close();
      if (owned->fail()) {
        note_write_failure(e, owned.get());
        result |= 1;
      }
      owned.reset();
    } else {
      // Standard error serves as the screen: flushed, never closed, so later
      // diagnostics of the process still reach it.
      stream->flush();
    }
    stream = nullptr;
  };
  close(s.output_stream, s.owned_output);
  close(s.log_stream, s.owned_log);
  close(s.selected_output_stream, s.owned_selected_output);
  close(s.dump_stream, s.owned_dump);
  close(s.screen_stream, s.owned_screen);
  return result;
}

int close_input_streams(Engine& e) {
  EngineStreams& s = e.messages.streams;
  int result = 0;
  auto close = [&result](std::istream*& stream, std::unique_ptr<std::ifstream>& owned) {
    if (stream == nullptr) return;
    if (owned && owned.get() == stream) {
      owned->close();
      if (owned->fail()) result |= 1;
      owned.reset();
    }
    stream = nullptr;
  };
  close(s.database_stream, s.owned_database);
  close(s.input_stream, s.owned_input);
  return result;
}

int engine_start(Engine& e) {
  register_output_handler(e, file_output_handler, nullptr);
  const char* const argv[] = {"dummy", "kainp.dat", "kaout.dat", "korva_datab.dat"};
  std::istream* database = nullptr;
  std::istream* input = nullptr;
  int result = open_engine_files(e, 4, argv, &database, &input, 1);
  if (result == 0) result = initialize_engine_guarded(e);
  if (result == 0) result = load_database(e, file_getc, database);
  if (result == 0) result = run_input_simulations(e, file_getc, input);
  // An error the initial simulation only counted (a USE of a missing solution, an initial
  // solution that did not converge) leaves the cells without what the input asked for.
  if (result == 0) {
    result = e.messages.errors_reported;
    if (result == 0 && e.solver.model.failed_calculations > 0) result = 1;
  }
  if (result != 0) {
    free_all_data(e);
    return result;
  }
  e.settings.force_model_rebuild = 1;
  return 0;
}

int engine_finish(Engine& e) {
  // Output already lost is no finished run: no end-of-run text, the caller reports it.
  int result = output_files_intact(e) ? print_end_of_run(e) : 1;
  free_all_data(e);
  close_input_streams(e);
  if (close_output_streams(e) != 0 && result == 0) result = 1;
  if (!e.messages.streams.write_failure.empty() && result == 0) result = 1;
  return result;
}

void report_lost_output(const Engine& e) {
  const std::string text = write_failure_text(e);
  if (!text.empty() && !e.messages.streams.write_failure_reported) std::cerr << "ERROR: " << text << " (device full or I/O error).\n";
}

}  // namespace kaldera
