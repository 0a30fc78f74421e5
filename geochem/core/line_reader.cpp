/*
 * Turns a character stream from a callback into logical lines and sorts them into keyword, option,
 * data or end of input. read_logical_line assembles the raw text; classify strips the comment,
 * skips blank lines and asks the keyword table; get_checked_line adds the echo and the error
 * checks on top. They share the engine's LineReader, whose buffers are overwritten by the next
 * read, so a caller must take what it needs before reading on. A callback must be installed before
 * get_checked_line is used.
 */
#include "geochem/core/line_reader.h"

#include <cctype>

#include "geochem/core/engine.h"
#include "geochem/core/keywords.h"
#include "geochem/core/messages.h"

namespace kaldera {

namespace {

bool is_space(int c) {
  return c >= 0 && std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Keeps the bookkeeping of the two line buffers: they double before they run within
// 20 characters of their end.
void store_char(LineReader& r, int c) {
  const int i = static_cast<int>(r.raw_input_line.size());
  // With the initial 80 the first doubling comes at 60 stored characters, to 160, the next at 140.
  if (r.line_capacity <= i + 20) {
    r.line_capacity *= 2;
    r.raw_input_line.reserve(static_cast<std::size_t>(r.line_capacity));
    r.input_line.reserve(static_cast<std::size_t>(r.line_capacity));
  }
  r.raw_input_line.push_back(static_cast<char>(c));
}

// Shared by both classifiers: reads until a non-blank line or the end of the input.
int classify(Engine& e, read_callback callback, void* cookie) {
  LineReader& r = e.line_reader;
  for (;;) {
    int length = 0;
    if (read_logical_line(e, callback, cookie, &length) < 0) {
      r.current_keyword = 0;
      r.input_line.clear();
      return line_end_of_input;
    }
    const std::size_t hash = r.raw_input_line.find('#');
    r.input_line = hash == std::string::npos ? r.raw_input_line : r.raw_input_line.substr(0, hash);
    std::size_t first = 0;
    while (first < r.input_line.size() &&
           is_space(static_cast<unsigned char>(r.input_line[first]))) {
      ++first;
    }
    if (first == r.input_line.size()) continue;  // blank lines are always skipped
    // A keyword wins over the other classes; for options and data the lookup leaves
    // current_keyword at -1.
    if (find_keyword(e, r.input_line) == 1) return line_keyword;
    // An option is a first word of "-" and a letter; "-" alone or "-2" is data.
    if (r.input_line[first] == '-' && first + 1 < r.input_line.size() &&
        std::isalpha(static_cast<unsigned char>(r.input_line[first + 1])) != 0) {
      return line_option;
    }
    return line_data;
  }
}

}  // namespace

int install_read_callback(Engine& e, read_callback callback, void* cookie, int database) {
  e.line_reader.reader.callback = callback;
  e.line_reader.reader.cookie = cookie;
  e.line_reader.reader.database = database;
  e.line_reader.line_number = 0;
  e.line_reader.newlines_read = 0;
  return 1;
}

int reading_database(const Engine& e) {
  return e.line_reader.reader.database;
}

namespace {

// A carriage return before the line end is part of the line end (a file written with CRLF).
void drop_carriage_return(LineReader& r) {
  if (!r.raw_input_line.empty() && r.raw_input_line.back() == '\r') r.raw_input_line.pop_back();
}

}  // namespace

int read_logical_line(Engine& e, read_callback callback, void* cookie, int* length) {
  LineReader& r = e.line_reader;
  r.raw_input_line.clear();
  if (length != nullptr) *length = 0;
  if (callback == nullptr) return -1;
  // Fixed before reading, so a continued line is numbered by its first physical line, and in "a;
  // b" both parts get the same number.
  r.line_number = r.newlines_read + 1;
  bool ended = false;
  bool done = false;
  while (!done) {
    int c = callback(cookie);
    if (c == read_end_of_input) {
      // Text collected before the end still counts as a line; the empty read after it returns -1.
      ended = true;
      break;
    }
    if (c == '\n') {
      ++r.newlines_read;
      drop_carriage_return(r);
      break;
    }
    if (c == ';') break;
    if (c == '#') {
      // A comment runs to the line end; a ";" inside it does not split the line.
      store_char(r, c);
      for (;;) {
        c = callback(cookie);
        if (c == read_end_of_input) {
          ended = true;
          break;
        }
        if (c == '\n') {
          ++r.newlines_read;
          drop_carriage_return(r);
          break;
        }
        store_char(r, c);
      }
      // Leaves the outer loop as well: a comment closes the logical line, and a backslash within
      // it is plain text.
      break;
    }
    if (c == '\\') {
      store_char(r, c);
      // Index of the backslash that would continue the line. "ab\" with two trailing spaces and a
      // line end becomes "ab" plus the two spaces, and the next physical line is appended.
      std::size_t counting = r.raw_input_line.size() - 1;
      for (;;) {
        c = callback(cookie);
        if (c == read_end_of_input) {
          ended = true;
          // The break leaves the inner loop only, so done has to stop the outer one.
          done = true;
          break;
        }
        if (c == '\\') {
          store_char(r, c);
          // Of several backslashes the last one counts; the earlier ones stay in the text.
          counting = r.raw_input_line.size() - 1;
          continue;
        }
        if (c == '\n') {
          ++r.newlines_read;
          // Continuation: drop the backslash that counts and the line end.
          drop_carriage_return(r);
          r.raw_input_line.erase(counting, 1);
          break;
        }
        store_char(r, c);
        // A non-blank character makes the backslash ordinary; a ";" or "#" met here is stored and
        // neither splits the line nor starts a comment.
        if (!is_space(c)) break;
      }
      continue;
    }
    store_char(r, c);
  }
  if (ended && r.raw_input_line.empty()) return -1;
  if (length != nullptr) *length = static_cast<int>(r.raw_input_line.size());
  return 1;
}

int classify_next_line(Engine& e, read_callback callback, void* cookie) {
  return classify(e, callback, cookie);
}

int get_checked_line(Engine& e, const std::string& name, int /*allow_empty*/, int allow_eof,
                     int allow_keyword, int print) {
  LineReader& r = e.line_reader;
  if (r.reader.callback == nullptr) {
    emit_message(e, msg_kinetics_stderr, "s_read_callback.callback != NULL\n");
    return line_end_of_input;
  }
  if (r.reader.database != 0) print = 0;
  const int line_class = classify(e, r.reader.callback, r.reader.cookie);
  // Keyword lines are echoed whatever print says, even from the database.
  if ((print == 1 && line_class != line_end_of_input) || line_class == line_keyword) {
    emit_message(e, msg_echo, "\t" + r.raw_input_line + "\n");
  }
  if (line_class == line_end_of_input && allow_eof == 0) {
    // This throws, so last_line_class keeps its earlier value.
    report_error(e, "Unexpected eof while reading " + name + "\nExecution terminated.\n", 1);
  }
  if (line_class == line_keyword && allow_keyword == 0) {
    // With stop 0 the call returns, and the caller still receives line_keyword.
    report_error(e, "Expected data for " + name + ", but got a keyword ending data block.", 0);
    e.messages.input_error_count++;
  }
  r.last_line_class = line_class;
  return line_class;
}

int string_getc(void* cookie) {
  auto* in = static_cast<string_input*>(cookie);
  if (in == nullptr || in->position >= in->text.size()) return read_end_of_input;
  // The cast keeps byte 255 from reading as -1, the end mark.
  return static_cast<unsigned char>(in->text[in->position++]);
}

}  // namespace kaldera
