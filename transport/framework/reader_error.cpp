/*
 * Turns unusable input into a thrown InputError that names the place and then the problem, and
 * lets a shortened record stand in for a full one. read_failed picks its wording from the read
 * status and the form of the unit, while the require_ checks bring their own; both end in
 * input_error, which puts the text of input_place in front and throws. Place and quoted text come
 * from the unit's latest read, so a failure has to be reported before that unit is read again.
 */
#include "transport/framework/reader_error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quorax {

std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest text that reads back as the same double takes at most 24 characters, so to_chars
  // cannot run out of room here.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  // The file system can only match files that exist; otherwise the normalized names decide, so
  // "run/../a.dat" and "a.dat" still count as one file.
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

std::string input_place(const korva::Unit& unit, std::string_view record, std::int64_t line) {
  std::string out = unit.path();
  if (unit.form() == korva::FileForm::Stream) {
    out += " byte " + std::to_string(std::max(unit.position(), 0LL));
  } else {
    out += " line " +
           std::to_string(line > 0 ? line : std::max<std::int64_t>(unit.record_number(), 1));
  }
  out += " (";
  out += record;
  out += ')';
  return out;
}

void input_error(const korva::Unit& unit, std::string_view record, std::string_view problem,
                 std::int64_t line) {
  throw InputError{input_place(unit, record, line) + ": " + std::string(problem)};
}

namespace {

// Every blank- or comma-separated word of the text is a number, and one of them has a
// decimal point or an exponent: what fails to read is then an integer field.
bool numbers_with_a_fraction(std::string_view text) {
  bool fraction = false;
  bool any = false;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != ',' && text[j] != '\t') ++j;
    if (j == i) break;
    std::string word(text.substr(i, j - i));
    for (char& ch : word) {
      if (ch == 'd' || ch == 'D') ch = 'E';  // the Fortran exponent
    }
    if (word.find_first_of(".eE") != std::string::npos) fraction = true;
    double value = 0.0;
    const char* first = word.data();
    if (*first == '+') ++first;
    const auto r = std::from_chars(first, word.data() + word.size(), value);
    // The word must be used up to its last character: "12abc" stops after 12 and fails the whole
    // text.
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
    any = true;
    i = j;
  }
  // "2 3.5 4" gives true; "2 3 4" gives false, since no word there explains a failed integer
  // field.
  return any && fraction;
}

// The first word of a field is a number (a value the brief form would drop).
bool starts_with_number(std::string_view field) {
  const std::size_t b = field.find_first_not_of(' ');
  if (b == std::string_view::npos) return false;
  std::size_t e = field.find(' ', b);
  if (e == std::string_view::npos) e = field.size();
  // Only the first word counts: "  20 NROW" starts with a number, "NROW 20" is a remark.
  std::string word(field.substr(b, e - b));
  for (char& ch : word)
    if (ch == 'd' || ch == 'D') ch = 'E';
  double value = 0.0;
  const char* first = word.data();
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, word.data() + word.size(), value);
  return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

}  // namespace

bool read_full_or_brief(korva::Unit& unit, const korva::Format& full,
                        std::span<const korva::ReadTarget> full_list, const korva::Format& brief,
                        std::span<const korva::ReadTarget> brief_list, int brief_fields,
                        int full_fields, std::string_view record, std::string_view expected) {
  const korva::ReadStatus status = korva::read_formatted(unit, full, full_list);
  if (status == korva::ReadStatus::Ok) return false;
  if (status == korva::ReadStatus::End) read_failed(unit, status, record, expected);
  // The retry parses a copy of the record, not the unit, so the brief form does not use up a
  // second record.
  const std::string text = unit.last_record();
  const std::string records[1] = {text};
  if (korva::read_formatted(records, brief, brief_list) != korva::ReadStatus::Ok)
    read_failed(unit, korva::ReadStatus::Error, record, expected);
  constexpr std::size_t kWidth = 10;
  for (int f = brief_fields; f < full_fields; ++f) {
    const std::size_t at = static_cast<std::size_t>(f) * kWidth;
    // The size test comes first because substr throws for a start beyond the end; with
    // brief_fields 4 the first field looked at starts at offset 40.
    if (at < text.size() && starts_with_number(std::string_view(text).substr(at, kWidth)))
      read_failed(unit, korva::ReadStatus::Error, record, expected);
  }
  return true;
}

void read_failed(const korva::Unit& unit, korva::ReadStatus status, std::string_view record,
                 std::string_view expected) {
  if (status == korva::ReadStatus::End) {
    // The missing record would have been the one after the last read.
    const std::int64_t line = unit.record_number() + 1;
    input_error(unit, record, "end of file: record missing", line);
  }
  if (unit.form() == korva::FileForm::Stream) {
    input_error(unit, record, "cannot read the value as " + std::string(expected));
  }
  // Long records (rows of a grid) are cut so the message stays one readable line.
  std::string text = unit.last_record();
  if (text.size() > 100) text = text.substr(0, 100) + "...";
  std::string problem = "cannot read \"" + text + "\" as " + std::string(expected);
  // Judged on the whole record, because the cut text may split a number and its added dots would
  // not parse.
  if (expected == "numbers" && numbers_with_a_fraction(unit.last_record())) {
    problem += ": a field that wants an integer holds a decimal point or an exponent";
  }
  input_error(unit, record, problem);
}

void require_finite(const korva::Unit& unit, std::string_view record, std::string_view name,
                    double value) {
  if (std::isfinite(value)) return;
  input_error(unit, record,
              std::string(name) + " is " + real_text(value) + "; it must be a finite number");
}

void require_positive(const korva::Unit& unit, std::string_view record, std::string_view name,
                      double value) {
  // NaN already fails the comparison; isfinite is there to keep plus infinity out.
  if (std::isfinite(value) && value > 0.0) return;
  input_error(unit, record, std::string(name) + " is " + real_text(value) + "; it must be above 0");
}

}  // namespace quorax
