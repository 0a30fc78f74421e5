// printf-compatible formatting for the geochemical engine, with exponents of three
// digits ("%e" of 0.0000123456 is "1.234560e-005"). Never pass user text as the format.
#pragma once
#include <cstdarg>
#include <string>

namespace korva {

std::string cformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vcformat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace korva
