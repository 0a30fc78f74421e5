// Field conversions shared by the formatted and the list-directed readers.
#pragma once
#include <cstdint>
#include <string_view>

namespace korva::detail {

// A Fortran integer field: blanks ignored (bz: embedded and trailing blanks are zeros),
// optional sign, digits; an all-blank field is 0. False when it is not an integer.
bool parse_int_field(std::string_view f, bool bz, std::int64_t& out);

// A Fortran real field: optional sign, digits with an optional point, an optional
// exponent (E, D or Q with an optional sign, or a bare sign). Without a point the last
// `implied` digits are decimals; without an exponent the value is divided by 10**scale.
// INF, INFINITY and NAN are accepted. An all-blank field is 0.
bool parse_real_field(std::string_view f, int implied, int scale, bool bz, double& out);
bool parse_real_field(std::string_view f, int implied, int scale, bool bz, float& out);

}  // namespace korva::detail
