// Number scanning in the "C" locale only (never setlocale), range-checked.
#pragma once
#include <cstddef>
#include <string_view>

namespace korva {

// Leading blanks are skipped. Returns the characters consumed (blanks included), 0 when
// no number starts there or it is out of range. Doubles accept what strtod accepts
// in the C locale, plus Fortran "D" exponents; an underflow reads as 0.
std::size_t scan_double(std::string_view text, double& value);
std::size_t scan_long(std::string_view text, long& value);
std::size_t scan_int(std::string_view text, int& value);

// sscanf-like: %d %i %ld %u %f %lf %e %le %g %lg %s %c %[...] %n %% and %*x suppression,
// field widths, literal characters and white space. Returns the number of assigned
// fields, or -1 (EOF) when the input ends before the first conversion. A number the
// target cannot hold (an int overflow, a double out of range) ends the scan there.
int scan_fields(std::string_view text, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));

}  // namespace korva
