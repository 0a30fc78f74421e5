// Formatted reads and writes by Fortran edit descriptors: I, F, E, G, D, L, A, X, P,
// repeat counts, groups, "/" and format reversion.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/units.h"

namespace korva {

enum class ReadStatus { Ok, End, Error };

// Where a read value goes: one scalar, or a contiguous array read item by item.
using ReadTarget = std::variant<std::int32_t*, float*, double*, bool*, std::string*,
                                std::span<std::int32_t>, std::span<float>, std::span<double>>;

// A value to write. Strings are written by A descriptors; numbers by I/F/E/G/D.
using WriteValue = std::variant<long long, double, std::string>;

// One parsed edit descriptor or group; the layout is the platform's own business.
struct FormatItem;

class Format {
 public:
  // Parses "(10F8.2)", "10F8.2", "(1X,A4,2(I5,F10.3))", "(1P5G12.4)" ... Returns nullopt
  // (and a reason in *error) when the text is not a valid format.
  static std::optional<Format> parse(std::string_view text, std::string* error = nullptr);
  // A default-constructed Format is the empty format "()".
  const std::vector<FormatItem>& items() const;
  // Where format control goes back to when the list outlives the format.
  std::size_t reversion() const { return reversion_; }

 private:
  std::shared_ptr<const std::vector<FormatItem>> items_;
  std::size_t reversion_ = 0;
};

// Aw reads exactly w characters into a string target; A without a width takes as many
// characters as the target string already holds, or the rest of the record when it is
// empty. I reads into integer and real targets, F/E/D/G into real targets (G also into
// integers), L into bool; any other pairing is a conversion Error.
//
// READ(unit, fmt) list: consumes as many records as the format and list need (a
// record shorter than its descriptors reads as blanks; a blank numeric field is 0;
// F/E/G/D without a point use the implied decimals). End: end of file before the list
// was complete. Error: a field that cannot be converted (the record stays consumed, so
// a caller may backspace and read it again under another format).
ReadStatus read_formatted(Unit& unit, const Format& fmt, std::span<const ReadTarget> list);
// The same over records in memory (internal reads, tests); *consumed gets the count used.
ReadStatus read_formatted(std::span<const std::string> records, const Format& fmt,
                          std::span<const ReadTarget> list, std::size_t* consumed = nullptr);

// WRITE(unit, fmt) list: one string per record produced. A value the descriptor cannot
// edit (text under I/F/E, a number under A) is written as asterisks; G edits integers as
// I and text as A. Values left over by a format without data descriptors throw FatalIo.
std::vector<std::string> write_formatted(const Format& fmt, std::span<const WriteValue> list);
void write_formatted(Unit& unit, const Format& fmt, std::span<const WriteValue> list);

// Single descriptors, each exactly w characters; a value that does not fit is w '*'.
std::string fmt_i(long long v, int w, int m = -1);                    // Iw, Iw.m
std::string fmt_f(double v, int w, int d, int scale = 0);             // Fw.d, kPFw.d
std::string fmt_e(double v, int w, int d, int scale = 0, int e = 0);  // Ew.d[Ee], kPEw.d
std::string fmt_g(double v, int w, int d, int scale = 0);             // Gw.d, kPGw.d
std::string fmt_a(std::string_view s, int w);                         // Aw
std::string fmt_x(int n);                                             // nX

}  // namespace korva
