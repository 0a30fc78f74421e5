/*
 * Opens a file on a unit and leaves it rewound at its start, asking on the console for a name when
 * the caller wants that. UTL_OPEN_FILE turns the sign of the unit and the status into open modes,
 * then loops until the unit is open, the run stops or the console input ends. The name travels in
 * one string that ask_name and read_name overwrite, so the caller sees the last name typed.
 */
#include "transport/framework/utl_open_file.h"

#include <cstdlib>
#include <optional>

#include "platform/fortran_format.h"
#include "platform/runtime.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

constexpr std::size_t kNameWidth = 50;
constexpr std::size_t kDescriptionWidth = 30;

// Cuts a longer text to width as well as filling a shorter one.
std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// An empty string counts as blank too.
bool blank(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}

// The name is what stands before the first blank of the field.
std::string name_in_field(const std::string& field) {
  // A field starting with a blank gives an empty name, even when text follows.
  const std::string f = field.substr(0, kNameWidth);
  return f.substr(0, f.find(' '));
}

// Reads one keyboard line into the name field; the end of input stops the run, since
// asking again could never be answered.
void read_name(Console& console, std::string_view prompt, std::string& name) {
  std::optional<std::string> typed = korva::prompt_line(prompt, console.in, console.out);
  if (!typed) {
    console.out << '\n';
    UTL_STOP(console.out, "STOP. END OF INPUT WHILE WAITING FOR A FILE NAME");
  }
  name = typed->substr(0, kNameWidth);
}

void ask_name(Console& console, int unit, std::string_view description, std::string& name) {
  std::string prompt;
  if (!blank(description)) {
    prompt = " Enter Name for " + padded(description, kDescriptionWidth);
  } else if (unit > 0) {
    prompt = " Enter Name of Formatted File for Unit" + korva::fmt_i(unit, 3) + ": ";
  } else {
    prompt = " Enter Name of Unformatted File for Unit" + korva::fmt_i(-unit, 3) + ": ";
  }
  read_name(console, prompt, name);
  while (blank(name)) {
    console.out << " Error: File Name Not Given.\n";
    read_name(console, " Please Try Again =>", name);
  }
}

}  // namespace

// A unit that is already open keeps its file and is only rewound, though with prompt <= 0 a name
// is still asked for first.
void UTL_OPEN_FILE(korva::UnitTable& units, Console& console, int unit, int status,
                   std::string& name, int prompt, std::string_view description) {
  if (unit == 0) {
    console.out << "\n ERROR: FILE CANNOT BE OPENED ON UNIT 0.\n";
    UTL_STOP(console.out, "");
  }
  // The sign carries the file form: 12 opens unit 12 formatted, -12 opens the same unit 12 as a
  // stream. That is why 0 is turned away above.
  const int number = std::abs(unit);
  const korva::FileForm form = unit > 0 ? korva::FileForm::Formatted : korva::FileForm::Stream;
  const korva::FileStatus file_status = status > 0    ? korva::FileStatus::Old
                                        : status == 0 ? korva::FileStatus::Unknown
                                                      : korva::FileStatus::New;
  const korva::FileAction action =
      status > 0 ? korva::FileAction::Read : korva::FileAction::ReadWrite;

  if (prompt <= 0) ask_name(console, unit, description, name);
  while (!units.is_open(number)) {
    const std::string path = name_in_field(name);
    // An empty path is never tried, so a typed name with a leading blank ends in the error message
    // below.
    if (!path.empty() && units.try_open(number, path, form, file_status, action) != nullptr) break;
    console.out << " Error: File Cannot Be Found or Opened =>" << padded(name, kNameWidth) << '\n';
    // With prompt > 0 the name came from the caller and nobody is asked for another, so the first
    // failure ends the run.
    if (prompt > 0) UTL_STOP(console.out, "");
    read_name(console, " Please Try Again =>", name);
    while (blank(name)) {
      console.out << " Error: File Name Not Given.\n";
      read_name(console, " Please Try Again =>", name);
    }
  }
  units.get(number).rewind();
}

}  // namespace quorax
