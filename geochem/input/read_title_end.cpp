// TITLE (alias COMMENT): the simulation title printed by the simulation driver.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/input/keywords.h"
#include "geochem/input/readers.h"

namespace kaldera {

int read_title_block(Engine& e) {
  LineReader& r = e.line_reader;
  EngineSettings& set = e.settings;

  // The title starts right where the keyword word ends.
  std::string& title = set.simulation_title;
  title.clear();
  std::size_t i = 0;
  while (i < r.input_line.size() && is_white(r.input_line[i])) ++i;
  while (i < r.input_line.size() && !is_white(r.input_line[i]) && r.input_line[i] != ';') ++i;
  title = r.input_line.substr(i);
  set.has_title = true;

  // Lines are read one by one here because empty lines belong to the title too; the
  // line classifier would skip them.
  const bool echo = reading_database(e) == 0;
  for (;;) {
    int length = 0;
    if (read_logical_line(e, r.reader.callback, r.reader.cookie, &length) < 0) {
      r.current_keyword = 0;
      r.input_line.clear();
      r.last_line_class = line_end_of_input;
      return 1;
    }
    const std::size_t hash = r.raw_input_line.find('#');
    r.input_line = hash == std::string::npos ? r.raw_input_line : r.raw_input_line.substr(0, hash);
    std::size_t first = 0;
    while (first < r.input_line.size() && is_white(r.input_line[first])) ++first;
    if (first < r.input_line.size() && find_keyword(e, r.input_line) == 1) {
      emit_message(e, msg_echo, "\t" + r.raw_input_line + "\n");
      r.last_line_class = line_keyword;
      return 1;
    }
    r.current_keyword = -1;
    if (echo) emit_message(e, msg_echo, "\t" + r.raw_input_line + "\n");
    if (!title.empty()) title += "\n";
    title += r.input_line;
  }
}

}  // namespace kaldera
