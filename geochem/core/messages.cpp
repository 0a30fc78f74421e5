/*
 * Carries the engine's messages from the reporting functions to the registered handlers, and holds
 * the handler that writes them to the engine's streams. Reporters go through call_handlers, which
 * runs the handlers in order of registration; a stop request throws EngineFatal after they have
 * run. The file handler reads errors and warnings from the text argument and the other kinds from
 * message. A file the engine opened is held twice, as a plain pointer for writing and as an owner
 * for closing, and the two must change together. The first write failure is kept by file name for
 * a later check.
 */
#include "geochem/core/messages.h"

#include <cassert>
#include <iostream>
#include <utility>

#include "geochem/core/engine.h"
#include "platform/cformat.h"
#include "platform/units.h"

namespace kaldera {

namespace {

// The thrown count is at least 1, so a stop never looks like zero errors.
void unwind(Engine& e) {
  throw EngineFatal{e.messages.input_error_count > 0 ? e.messages.input_error_count : 1};
}

int call_handlers(Engine& e, int action, int type, const std::string& text, int stop,
                  const std::string& message, bool stop_at_failure) {
  MessageState& m = e.messages;
  // Copy: a handler may register or clear handlers while it runs.
  const int count = m.handler_count;
  output_handler_entry table[max_output_handlers];
  for (int i = 0; i < count; ++i) table[i] = m.handlers[i];
  for (int i = 0; i < count; ++i) {
    if (table[i].handler == nullptr) continue;
    int ok = table[i].handler(e, action, type, text, stop, table[i].cookie, message);
    // For messages the result is ignored and the rest still run; for open and flush the first
    // failure ends the round, so later handlers do not see the action.
    if (stop_at_failure && ok != 1) return 0;
  }
  return 1;
}

std::unique_ptr<std::ofstream>* owned_for(EngineStreams& s, std::ostream* const* stream);

// Every write is flushed, so a full device shows at the write that met it.
void write(Engine& e, std::ostream* s, const std::string& text) {
  if (s == nullptr) return;
  *s << text;
  s->flush();
  if (!*s) note_write_failure(e, s);
}

std::ostream* error_stream(Engine& e) {
  return e.messages.streams.error_stream != nullptr ? e.messages.streams.error_stream : &std::cerr;
}

// Ends a status line standing on the screen before other text goes there.
void end_pending_status(Engine& e, std::ostream* screen) {
  if (e.messages.status_pending) {
    write(e, screen, "\n");
    e.messages.status_pending = 0;
  }
}

// Matches the address of the stream slot, not the stream in it, so the slot must be the one inside
// EngineStreams; the address of a copied pointer gives nullptr.
std::unique_ptr<std::ofstream>* owned_for(EngineStreams& s, std::ostream* const* stream) {
  if (stream == &s.output_stream) return &s.owned_output;
  if (stream == &s.log_stream) return &s.owned_log;
  if (stream == &s.selected_output_stream) return &s.owned_selected_output;
  if (stream == &s.dump_stream) return &s.owned_dump;
  if (stream == &s.screen_stream) return &s.owned_screen;
  return nullptr;
}

// Closes a stream: files the engine opened are closed; the standard streams are only
// flushed (closing standard error would lose every later diagnostic).
void close_stream(Engine& e, std::ostream** stream) {
  EngineStreams& s = e.messages.streams;
  if (*stream == nullptr) return;
  std::unique_ptr<std::ofstream>* owned = owned_for(s, stream);
  // A slot may also hold a stream the engine does not own; the comparison sends that one to the
  // flush branch.
  if (owned != nullptr && owned->get() == *stream) {
    (*owned)->close();
    // Checked before reset, because closing writes the last buffered text and note_write_failure
    // finds the file name through the owner.
    if ((*owned)->fail()) note_write_failure(e, owned->get());
    owned->reset();
  } else {
    (*stream)->flush();
  }
  *stream = nullptr;
}

void rewind_stream(std::ostream* s) {
  if (s == nullptr) return;
  // clear comes first because seekp does nothing on a failed stream. Rewinding does not shorten a
  // file, so older text past the new end remains.
  s->clear();
  s->seekp(0);
}

}  // namespace

int register_output_handler(Engine& e, output_handler handler, void* cookie) {
  if (handler == nullptr) return 1;
  MessageState& m = e.messages;
  // With the table full the text goes to the error stream directly and then to the handlers
  // already there; the call throws and does not return.
  if (m.handler_count >= max_output_handlers) {
    m.error_buffer = korva::cformat("Too many callbacks.\nSee %s\n", "output");
    write(e, error_stream(e), m.error_buffer);
    if (m.input_error_count < 1) m.input_error_count = 1;
    call_handlers(e, action_message, msg_error, m.error_buffer, 1, std::string(), false);
    unwind(e);
  }
  m.handlers[m.handler_count].handler = handler;
  m.handlers[m.handler_count].cookie = cookie;
  ++m.handler_count;
  return 1;
}

int clear_output_handlers(Engine& e) {
  for (auto& h : e.messages.handlers) h = output_handler_entry{};
  e.messages.handler_count = 0;
  return 1;
}

int emit_message(Engine& e, int type, const std::string& message) {
  call_handlers(e, action_message, type, std::string(), 0, message, false);
  return 1;
}

int dispatch_message(Engine& e, int type, const std::string& name, int stop,
                     const std::string& message) {
  call_handlers(e, action_message, type, name, stop, message, false);
  if (stop == 1) unwind(e);
  return 1;
}

int report_error(Engine& e, const std::string& text, int stop) {
  // Raises the count to 1 but no further; counting each error is input_error's part.
  if (e.messages.input_error_count < 1) e.messages.input_error_count = 1;
  ++e.messages.errors_reported;
  call_handlers(e, action_message, msg_error, text, stop, std::string(), false);
  if (stop == 1) unwind(e);
  return 1;
}

int input_error(Engine& e, const std::string& text, int stop) {
  // Raised before the report, so from 0 it becomes 1 and report_error does not add a second one.
  ++e.messages.input_error_count;
  return report_error(e, text, stop);
}

int report_warning(Engine& e, const std::string& text) {
  call_handlers(e, action_message, msg_warning, text, 0, std::string(), false);
  // Counted after the handlers ran, so the limit test in file_output_handler sees the number of
  // earlier warnings: with a limit of 2 the calls see 0, 1 and 2 and pass, the fourth sees 3 and
  // is held back.
  ++e.messages.warning_count;
  return 1;
}

int open_output_stream(Engine& e, int type, const std::string& file_name) {
  assert(!file_name.empty());
  // Gives 0 as soon as one handler refuses; with no handler registered it gives 1 though nothing
  // was opened.
  return call_handlers(e, action_open, type, file_name, 0, std::string(), true);
}

int flush_output_stream(Engine& e, int type) {
  return call_handlers(e, action_flush, type, std::string(), 0, std::string(), true);
}

int get_output_to_log(const Engine& e) {
  return e.messages.output_to_log;
}

int set_output_to_log(Engine& e, int flag) {
  e.messages.output_to_log = flag;
  return flag;
}

// Returns 0 for a refused or failed open alone; write and flush failures are recorded through
// note_write_failure and still return 1.
int file_output_handler(Engine& e, int action, int type, const std::string& text, int stop,
                        void* /*cookie*/, const std::string& message) {
  EngineStreams& s = e.messages.streams;
  const EngineSettings& set = e.settings;

  if (action == action_open) {
    std::ostream** target = nullptr;
    if (type == msg_selected_output) target = &s.selected_output_stream;
    if (type == msg_dump) target = &s.dump_stream;
    if (target == nullptr) return 1;
    // Writing on a file the run reads (or another writer of a coupled run has) would
    // destroy it or mix two writers in one file.
    std::string& name = type == msg_selected_output ? s.selected_output_name : s.dump_name;
    const std::string current = std::exchange(name, std::string());
    const bool taken = engine_file_taken(e, text);  // reopening its own file is no clash
    name = current;
    // The name is back in place by now, so a refusal leaves the current file open and in use.
    if (taken) return 0;
    // Closing comes before clearing the name, since a failure at closing is recorded under it, and
    // before the opening, which may truncate the same file.
    close_stream(e, target);
    name.clear();
    auto file = std::make_unique<std::ofstream>(text, std::ios::out | std::ios::trunc);
    // The old file is gone by now: the slot is null and the name empty, so later messages of this
    // type are dropped.
    if (!file->is_open()) return 0;
    *target = file.get();
    *owned_for(s, target) = std::move(file);
    name = text;
    return 1;
  }

  if (action == action_flush || action == action_rewind || action == action_close) {
    // Slots, not streams, because close_stream has to set them to nullptr. Type 1 reaches two of
    // them, the screen and the output.
    std::ostream** targets[2] = {nullptr, nullptr};
    std::ostream* err = nullptr;
    switch (type) {
      case 0:
      case 4:
        targets[0] = &s.screen_stream;
        break;
      case 1:
        targets[0] = &s.screen_stream;
        targets[1] = &s.output_stream;
        break;
      case 2:
      case 6:
      case 8:
        targets[0] = &s.output_stream;
        break;
      case 3:
        targets[0] = &s.selected_output_stream;
        break;
      case 5:
        targets[0] = &s.log_stream;
        break;
      case 9:
      case 11:
        err = error_stream(e);
        break;
      case 10:
        targets[0] = &s.dump_stream;
        break;
      default:
        break;
    }
    if (err != nullptr) {
      // Standard error is flushed, never closed or rewound.
      err->flush();
      return 1;
    }
    for (std::ostream** t : targets) {
      if (t == nullptr || *t == nullptr) continue;
      if (action == action_flush) {
        (*t)->flush();
        if (!**t) note_write_failure(e, *t);
      } else if (action == action_rewind) {
        rewind_stream(*t);
      } else {
        close_stream(e, t);
      }
    }
    return 1;
  }

  if (action != action_message) return 1;

  // While output goes to the log, the log stands in for the output file in this call only.
  std::ostream* output = e.messages.output_to_log ? s.log_stream : s.output_stream;
  std::ostream* screen = s.screen_stream;

  switch (type) {
    case msg_error: {
      end_pending_status(e, screen);
      const std::string line = "ERROR: " + text + "\n";
      write(e, screen, line);
      write(e, output, line);
      // Adds the word only; the throw comes from the reporting function once the handlers have
      // returned.
      if (stop == 1) {
        write(e, screen, "Stopping.\n");
        write(e, output, "Stopping.\n");
      }
      break;
    }
    case msg_warning: {
      const std::string line = "WARNING: " + text + "\n";
      // The log is written ahead of the filters, so warnings held back below still appear there.
      if (set.print.logfile && s.log_stream != nullptr) write(e, s.log_stream, line);
      if (set.calculation_state == 7 && set.advection.warnings == 0) break;
      if (set.calculation_state == 8 && set.transport.warnings == 0) break;
      if (set.warning_limit >= 0 && e.messages.warning_count > set.warning_limit) break;
      end_pending_status(e, screen);
      write(e, screen, line);
      write(e, output, line);
      break;
    }
    case msg_output:
    case msg_basic_print:
      write(e, output, message);
      break;
    case msg_selected_output:
      if (set.print.selected_output == 1 && set.selected_output.in == 1)
        write(e, s.selected_output_stream, message);
      break;
    case msg_screen:
      write(e, screen, message);
      break;
    case msg_log:
      if (set.print.logfile) write(e, s.log_stream, message);
      break;
    case msg_echo:
      if (set.print.echo_input) write(e, output, message);
      break;
    case msg_integrator:
    case msg_kinetics_stderr:
      write(e, error_stream(e), message);
      break;
    case msg_dump:
      write(e, s.dump_stream, message);
      break;
    default:
      break;  // 7, 12, 13: no stream
  }
  return 1;
}

void note_write_failure(Engine& e, const std::ostream* stream) {
  EngineStreams& s = e.messages.streams;
  // The first failure stands; later ones do not replace it.
  if (stream == nullptr || !s.write_failure.empty()) return;
  const std::pair<const std::unique_ptr<std::ofstream>*, const std::string*> files[] = {
      {&s.owned_output, &s.output_name},
      {&s.owned_log, &s.log_name},
      {&s.owned_selected_output, &s.selected_output_name},
      {&s.owned_dump, &s.dump_name},
      {&s.owned_screen, &s.screen_name}};
  for (const auto& [owned, name] : files) {
    if (owned->get() != stream) continue;
    // The placeholder keeps the string non-empty, because empty stands for no failure.
    s.write_failure = name->empty() ? std::string("(unnamed)") : *name;
    return;
  }
  // A standard stream: its failure is the caller's to see, no file lost data.
}

// Flushing brings out failures of text still buffered. Files closed earlier count too, since their
// failures are already in write_failure.
bool output_files_intact(Engine& e) {
  EngineStreams& s = e.messages.streams;
  for (std::unique_ptr<std::ofstream>* owned :
       {&s.owned_output, &s.owned_log, &s.owned_selected_output, &s.owned_dump, &s.owned_screen}) {
    if (!*owned) continue;
    (*owned)->flush();
    if (!**owned) note_write_failure(e, owned->get());
  }
  return s.write_failure.empty();
}

std::string write_failure_text(const Engine& e) {
  const std::string& name = e.messages.streams.write_failure;
  return name.empty() ? std::string() : "write failed, file " + name;
}

// Compares with the files read as well as those written, and with reserved_names; a caller
// reopening its own file must blank that name first, as file_output_handler does.
bool engine_file_taken(const Engine& e, const std::string& name) {
  const EngineStreams& s = e.messages.streams;
  for (const std::string* taken : {&s.input_name, &s.database_name, &s.output_name, &s.log_name,
                                   &s.selected_output_name, &s.dump_name, &s.screen_name}) {
    if (korva::same_file(name, *taken)) return true;
  }
  for (const std::string& taken : s.reserved_names)
    if (korva::same_file(name, taken)) return true;
  return false;
}

[[noreturn]] void out_of_memory(Engine& e) {
  // Stop is 0 here so that the second line goes out too; the second call throws.
  report_error(e, "NULL pointer returned from malloc or realloc.", 0);
  report_error(e, "Program terminating.", 1);
  // Not reached, since report_error with stop 1 throws; it lets the function keep its noreturn
  // promise.
  throw EngineFatal{e.messages.input_error_count > 0 ? e.messages.input_error_count : 1};
}

}  // namespace kaldera
