// The one way the transport readers report input they cannot use: the file, the line
// (or byte offset of a byte stream), the record as the input guide names it, and what
// was read. Every reader of the framework and the packages words its failures here.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/fortran_format.h"
#include "platform/units.h"

namespace quorax {

// Input that cannot be used. Not a std::exception, so no generic catch swallows it;
// run_main shows text on the screen and the listing and exits with status 1.
struct InputError {
  std::string text;
};

// "<file> line <n> (<record>)" for a text unit, "<file> byte <offset> (<record>)" for a
// byte stream; line is the record last read unless given.
std::string input_place(const korva::Unit& unit, std::string_view record, std::int64_t line = 0);

// "<place>: <problem>".
[[noreturn]] void input_error(const korva::Unit& unit, std::string_view record,
                              std::string_view problem, std::int64_t line = 0);

// A read that did not deliver: at the end of the file "end of file: record missing",
// else "cannot read \"<text of the record>\" as <expected>".
[[noreturn]] void read_failed(const korva::Unit& unit, korva::ReadStatus status,
                              std::string_view record, std::string_view expected);

// Throws through read_failed unless status is Ok.
inline void expect_read(const korva::Unit& unit, korva::ReadStatus status, std::string_view record,
                        std::string_view expected) {
  if (status != korva::ReadStatus::Ok) read_failed(unit, status, record, expected);
}

// One record of fixed 10-column fields that an older input may hold in a shorter form with
// a remark after its fields ("1 1 20 1 NLAY NROW NCOL NPER"). Reads it under full; when
// that fails, reads the same record under brief (its first brief_fields fields) and returns
// true, so the caller sets the later fields to their defaults. Refused, naming the record,
// when a field of the brief form cannot be read or a field after it holds a number (that
// value would be lost).
bool read_full_or_brief(korva::Unit& unit, const korva::Format& full,
                        std::span<const korva::ReadTarget> full_list, const korva::Format& brief,
                        std::span<const korva::ReadTarget> brief_list, int brief_fields,
                        int full_fields, std::string_view record, std::string_view expected);

// A real that sizes a step, a limit or a grid must be a number: NaN or an infinity is
// refused naming the value ("PERCEL is nan").
void require_finite(const korva::Unit& unit, std::string_view record, std::string_view name,
                    double value);
// As require_finite, and above 0.
void require_positive(const korva::Unit& unit, std::string_view record, std::string_view name,
                      double value);

// The two names are one file (also through another path or a link).
bool same_file(const std::string& a, const std::string& b);

// Shortest text of a real for a message ("0", "-2.5", "nan", "inf").
std::string real_text(double value);

}  // namespace quorax
