// An engine that reads keyword text through the dispatcher and keeps every message, and
// the shipped database as a text, for the reader and preparation tests.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/input/keywords.h"
#include "geochem/input/tidy.h"

namespace kaldera::dbtest {

struct Message {
  int type = 0;
  std::string text;
};

inline int keep_message(Engine&, int action, int type, const std::string& text, int, void* cookie,
                        const std::string& message) {
  if (action == action_message)
    static_cast<std::vector<Message>*>(cookie)->push_back(
        {type, type <= msg_warning ? text : message});
  return 1;
}

struct ReadEngine {
  std::unique_ptr<Engine> e = std::make_unique<Engine>();
  std::vector<Message> messages;
  string_input in;

  ReadEngine() {
    run_guarded(*e, [&] { initialize_engine(*e); });
    register_output_handler(*e, keep_message, &messages);
  }

  // One read of text (database 1: the database pass); returns the guarded result.
  int read(const std::string& text, int database = 1) {
    in = string_input{text, 0};
    install_read_callback(*e, string_getc, &in, database);
    return run_guarded(*e, [&] { read_input_keywords(*e); });
  }
  // A read followed by the preparation, as the engine runs them.
  int load(const std::string& text, int database = 1) {
    in = string_input{text, 0};
    install_read_callback(*e, string_getc, &in, database);
    return run_guarded(*e, [&] {
      read_input_keywords(*e);
      tidy_after_read(*e);
    });
  }

  std::vector<std::string> of_type(int type) const {
    std::vector<std::string> out;
    for (const Message& m : messages)
      if (m.type == type) out.push_back(m.text);
    return out;
  }
  std::vector<std::string> errors() const { return of_type(msg_error); }
  std::string output() const {
    std::string out;
    for (const Message& m : messages)
      if (m.type == msg_output) out += m.text;
    return out;
  }
  std::vector<std::string> warnings() const { return of_type(msg_warning); }
  bool has_error(const std::string& text) const {
    for (const std::string& s : errors())
      if (s == text) return true;
    return false;
  }
  bool has_warning(const std::string& text) const {
    for (const std::string& s : warnings())
      if (s == text) return true;
    return false;
  }
  std::string all_errors() const {
    std::string out;
    for (const std::string& s : errors()) out += s + "\n";
    return out;
  }
};

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shipped database without its END, so that a test may append blocks of its own.
inline std::string shipped_database_text() {
  std::istringstream in(read_text_file(std::string(KORVA_SOURCE_DIR) + "/data/kaldera.dat"));
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.substr(0, line.find_first_of(" \t#")) != "END") out += line + "\n";
  }
  return out;
}

}  // namespace kaldera::dbtest
