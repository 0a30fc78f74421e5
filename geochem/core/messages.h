// Every line the geochemical engine writes goes through the registered output handlers.
// This module keeps the error and warning counts and performs the fatal unwind.
#pragma once

#include <fstream>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kaldera {

struct Engine;

// The fatal unwind: thrown after every handler has received a fatal error, caught at the
// error return point of the guarded operation under way, which returns count.
// Deliberately not derived from std::exception.
struct EngineFatal {
  int count = 1;
};

// Handler actions.
inline constexpr int action_open = 0;
inline constexpr int action_message = 1;
inline constexpr int action_close = 2;
inline constexpr int action_rewind = 3;
inline constexpr int action_flush = 4;

// Message types.
inline constexpr int msg_error = 0;
inline constexpr int msg_warning = 1;
inline constexpr int msg_output = 2;
inline constexpr int msg_selected_output = 3;
inline constexpr int msg_screen = 4;
inline constexpr int msg_log = 5;
inline constexpr int msg_echo = 6;
inline constexpr int msg_header = 7;
inline constexpr int msg_basic_print = 8;
inline constexpr int msg_integrator = 9;
inline constexpr int msg_dump = 10;
inline constexpr int msg_kinetics_stderr = 11;
inline constexpr int msg_crlf_copy = 12;
inline constexpr int msg_kinetics_silent = 13;

// A handler gets (action, type, text, stop, cookie, message): text is the error or
// warning text, the file name of an open, or the name of a named message; message is
// the already formatted body of a message (never a format string). Answers 1 on success.
using output_handler = int (*)(Engine& e, int action, int type, const std::string& text, int stop,
                               void* cookie, const std::string& message);

inline constexpr int max_output_handlers = 9;

struct output_handler_entry {
  output_handler handler = nullptr;
  void* cookie = nullptr;
};

// The engine's text streams, each absent (nullptr) until opened. The owned_* members hold
// the files the engine opened itself; tests may point the streams at string streams.
struct EngineStreams {
  std::ostream* output_stream = nullptr;
  std::ostream* log_stream = nullptr;
  std::ostream* selected_output_stream = nullptr;
  std::ostream* dump_stream = nullptr;
  std::ostream* screen_stream = nullptr;  // standard error unless a screen file is named
  std::ostream* error_stream = nullptr;   // standard error for types 9 and 11; nullptr: std::cerr
  std::istream* input_stream = nullptr;
  std::istream* database_stream = nullptr;
  std::unique_ptr<std::ofstream> owned_output;
  std::unique_ptr<std::ofstream> owned_log;
  std::unique_ptr<std::ofstream> owned_selected_output;
  std::unique_ptr<std::ofstream> owned_dump;
  std::unique_ptr<std::ofstream> owned_screen;
  std::unique_ptr<std::ifstream> owned_input;
  std::unique_ptr<std::ifstream> owned_database;
  // Names of the files read, so that no output is opened on one of them.
  std::string input_name;
  std::string database_name;
  // Names of the files written (empty for a standard stream), for messages.
  std::string output_name;
  std::string log_name;
  std::string selected_output_name;
  std::string dump_name;
  std::string screen_name;
  // Further files no output of the engine may be opened on (the files of a coupled run).
  std::vector<std::string> reserved_names;
  // The first file whose write or close failed (device full, I/O error); empty while
  // every byte reached its file.
  std::string write_failure;
  bool write_failure_reported = false;  // its error reached the screen
};

struct MessageState {
  output_handler_entry handlers[max_output_handlers];
  int handler_count = 0;
  int input_error_count = 0;
  // Every error message handed out in the run; no read resets it, so a run that printed an
  // ERROR anywhere can say it did not succeed.
  int errors_reported = 0;
  int parse_error_count = 0;  // redox-couple and option errors, checked after each read
  int warning_count = 0;
  int output_to_log = 0;
  int status_pending = 0;  // a status line stands unterminated on the screen
  std::string error_buffer;
  std::string backspaces;  // kept text of screen_backspace
  EngineStreams streams;
};

int register_output_handler(Engine& e, output_handler handler, void* cookie);
int clear_output_handlers(Engine& e);

// Hands an already formatted message of a type to every handler; returns 1.
int emit_message(Engine& e, int type, const std::string& message);
// A message with a name; with stop 1 it unwinds after the handlers ran.
int dispatch_message(Engine& e, int type, const std::string& name, int stop,
                     const std::string& message);
// An error (type 0): input_error_count rises to at least 1; with stop 1 it unwinds.
int report_error(Engine& e, const std::string& text, int stop);
// One input error: input_error_count rises by 1, then the error is reported; reading goes
// on (stop 0), or with stop 1 the run stops. Errors that another count already tallies
// go to report_error directly, which raises the count only to 1.
int input_error(Engine& e, const std::string& text, int stop = 0);
// A warning (type 1); warning_count rises by 1 after the handlers ran. Never stops.
int report_warning(Engine& e, const std::string& text);
// Open request to every handler in order; 0 at the first that fails, else 1.
int open_output_stream(Engine& e, int type, const std::string& file_name);
int flush_output_stream(Engine& e, int type);
int get_output_to_log(const Engine& e);
// Records a failed write or close of an engine-owned file (the first one counts).
void note_write_failure(Engine& e, const std::ostream* stream);
// Flushes every file the engine writes; true when all its data reached them so far.
bool output_files_intact(Engine& e);
// "write failed, file NAME" for the first file that lost data; empty when none did.
std::string write_failure_text(const Engine& e);
// True when name is a file the engine reads or writes, or one reserved for others.
bool engine_file_taken(const Engine& e, const std::string& name);
int set_output_to_log(Engine& e, int flag);

// The engine's one handler: routes each type to the engine's streams.
int file_output_handler(Engine& e, int action, int type, const std::string& text, int stop,
                        void* cookie, const std::string& message);

// Exhausted memory: the error "NULL pointer returned from malloc or realloc." and the
// fatal "Program terminating."; never returns.
[[noreturn]] void out_of_memory(Engine& e);

// The error return point of an operation entered from outside the engine: runs op and
// returns 0, or the input-error count (at least 1) when a fatal error unwound to here.
// Exhausted memory inside op is reported as out_of_memory does.
template <class Op>
int run_guarded(Engine& e, Op&& op);

template <class Op>
int run_guarded(Engine& e, Op&& op) {
  try {
    try {
      op();
    } catch (const std::bad_alloc&) {
      out_of_memory(e);  // reports, then unwinds to the handler below
    }
  } catch (const EngineFatal& fatal) {
    return fatal.count > 0 ? fatal.count : 1;
  }
  return 0;
}

}  // namespace kaldera
