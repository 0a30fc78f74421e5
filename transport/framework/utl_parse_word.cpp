/*
 * Cuts one word out of an input record and, on request, upper-cases it in place or converts it to
 * a number. Callers step through a record by passing the same column variable back on each call.
 * Conversion goes through the Fortran format reader, and a failure is either flagged in the line
 * itself or reported on the screen and the listing before the run stops.
 */
#include "transport/framework/utl_parse_word.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

constexpr std::size_t kFieldWidth = 20;

bool is_delimiter(char c) {
  return c == ' ' || c == ',';
}

// Reads the word right-aligned in a 20-column field, as an I20 or F20.0 read would.
bool convert(std::string_view word, int mode, int& ivalue, double& rvalue) {
  // A word of more than 20 characters fails even if its digits form a valid number.
  if (word.size() > kFieldWidth) return false;
  const std::string field = std::string(kFieldWidth - word.size(), ' ') + std::string(word);
  const std::string records[1] = {field};
  if (mode == 2) {
    static const auto fmt = korva::Format::parse("(I20)");
    // The read goes into a local, so a failed conversion leaves the caller's value as it was.
    std::int32_t v = 0;
    const korva::ReadTarget list[1] = {&v};
    if (korva::read_formatted(records, *fmt, list) != korva::ReadStatus::Ok) return false;
    ivalue = v;
  } else {
    static const auto fmt = korva::Format::parse("(F20.0)");
    double v = 0.0;
    const korva::ReadTarget list[1] = {&v};
    if (korva::read_formatted(records, *fmt, list) != korva::ReadStatus::Ok) return false;
    rvalue = v;
  }
  return true;
}

}  // namespace

void UTL_PARSE_WORD(std::string& line, int& column, int& start, int& stop, int mode, int& ivalue,
                    double& rvalue, int report_unit, int input_unit, korva::UnitTable& units,
                    std::ostream& screen, std::string_view record) {
  const int L = static_cast<int>(line.size());
  if (L < 1) {
    start = stop = column = 0;
    return;
  }
  auto at = [&](int col) -> char& { return line[static_cast<std::size_t>(col - 1)]; };
  // The blank in the last column ends any unquoted word, and it is the word handed back when
  // nothing is left. It also clears an 'E' set by an earlier call.
  at(L) = ' ';

  if (column < 1 || column > L - 1) {
    start = stop = L;
  } else {
    // Runs of delimiters are skipped together, so "A,,B" gives A and then B, with no empty word
    // between them.
    int col = column;
    while (col <= L - 1 && is_delimiter(at(col))) ++col;
    if (col > L - 1) {
      start = stop = column = L;
    } else if (at(col) == '\'') {
      int close = col + 1;
      while (close <= L - 1 && at(close) != '\'') ++close;
      if (close <= L - 1) {
        // With "'A B' " (L = 6) the quotes stand in columns 1 and 5: start is 2, stop is 4 and
        // column becomes 6.
        start = col + 1;
        stop = close - 1;
        column = close + 1;
      } else {
        // Without a closing quote the word runs to column L - 1, and column L + 1 makes the next
        // call find nothing.
        start = col + 1;
        stop = L - 1;
        column = L + 1;
      }
      if (stop < start) start = stop = L;  // '' or a lone quote at the end
    } else {
      int end = col;
      while (end <= L && !is_delimiter(at(end))) ++end;
      // With "AB,CD " the first call gives columns 1 to 2 and moves column to 4, the second gives
      // 4 to 5 and moves it to 7.
      start = col;
      stop = end - 1;
      column = end + 1;
    }
  }

  if (mode == 1) {
    // Quoted words are upper-cased as well; only the letters a to z change.
    for (int c = start; c <= stop; ++c) {
      char& ch = at(c);
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return;
  }
  if (mode != 2 && mode != 3) return;

  const std::string word =
      line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(stop - start + 1));
  if (convert(word, mode, ivalue, rvalue)) return;

  if (report_unit < 0) {
    ivalue = 0;
    rvalue = 0.0;
    at(L) = 'E';
    return;
  }
  std::string head = input_unit > 0 ? "FILE UNIT" + korva::fmt_i(input_unit, 4) : "KEYBOARD INPUT";
  head += " : ERROR CONVERTING \"" + word + "\" TO ";
  head += mode == 2 ? "AN INTEGER" : "A REAL NUMBER";
  head += " IN LINE:";
  // Where it stands: the file, its line and the record, after the message of old.
  std::string place;
  if (const korva::Unit* in = input_unit > 0 ? units.find(input_unit) : nullptr;
      in && !record.empty()) {
    place = " " + input_place(*in, record);
  }
  std::vector<std::string> lines = {" ", " " + head, " " + line};
  if (!place.empty()) lines.push_back(place);
  // The screen always gets the message; the report unit (the listing) keeps it last.
  for (const auto& l : lines) screen << l << '\n';
  screen.flush();
  if (report_unit > 0) {
    korva::Unit& unit = units.get(report_unit);
    for (const auto& l : lines) unit.write_record(l);
    throw korva::RunStop{1, true};
  }
  // The message is already on the screen, so the stop gets no text of its own.
  UTL_STOP(screen, "");
}

}  // namespace quorax
