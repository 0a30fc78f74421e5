// The lexical layer of the keyword language: logical lines (";" separators, "#" comments,
// backslash continuation) read through a registered callback, and their classes.
#pragma once

#include <string>

namespace kaldera {

struct Engine;

// Returns the next character, or read_end_of_input when the input is exhausted.
using read_callback = int (*)(void* cookie);
inline constexpr int read_end_of_input = -1;

// Line classes returned by the classifiers.
inline constexpr int line_keyword = 3;
inline constexpr int line_option = 8;
inline constexpr int line_data = 1;
inline constexpr int line_end_of_input = -1;

struct s_read_callback {
  read_callback callback = nullptr;
  void* cookie = nullptr;
  int database = 0;  // nonzero while the database is read: no echo of data lines
};

struct LineReader {
  s_read_callback reader;
  std::string raw_input_line;  // the logical line as assembled, comment included
  std::string input_line;      // the same, cut before its first "#"
  int line_capacity = 80;      // grows as the buffers would (doubling near the end)
  int current_keyword = 0;     // keyword number of the last keyword line; -1 none; 0 at end
  int last_line_class = 0;
  int line_number = 0;    // physical line (from 1) where the last logical line began
  int newlines_read = 0;  // line ends read through the registered callback so far
};

int install_read_callback(Engine& e, read_callback callback, void* cookie, int database);
int reading_database(const Engine& e);

// Assembles the next logical line into raw_input_line; 1 when a line was read (possibly
// empty), -1 at the end of the input when nothing was read or without a callback.
int read_logical_line(Engine& e, read_callback callback, void* cookie, int* length);

// The class of the next non-blank line read through the given callback; no echo, no messages.
int classify_next_line(Engine& e, read_callback callback, void* cookie);

// The class of the next non-blank line read through the registered callback, with echo and
// the checks of end of input and unexpected keywords.
int get_checked_line(Engine& e, const std::string& name, int allow_empty, int allow_eof,
                     int allow_keyword, int print);

// In-memory input for the callback: a text and a read position.
struct string_input {
  std::string text;
  std::size_t position = 0;
};
int string_getc(void* cookie);

}  // namespace kaldera
