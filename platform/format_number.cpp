/*
 * Reads text fields as integers and reals by the rules of Fortran formatted input, where blanks
 * may count as zeros and a decimal point may be implied. Integers are accumulated digit by digit.
 * Both real overloads share one template, which reduces the field to plain digits and a power of
 * ten for std::from_chars and passes infinities and NaN to a helper. A rejected field returns
 * false and leaves the output argument as it was.
 */
#include "platform/format_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace korva::detail {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// word has to be in capitals, since only the field's characters are raised.
bool iequal_prefix(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (upper(s[i]) != word[i]) return false;
  return true;
}

template <typename T>
bool parse_special(std::string_view s, bool neg, T& out) {
  // s starts after the sign; trailing blanks allowed.
  auto rest_blank = [&](std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i)
      if (!is_blank(s[i])) return false;
    return true;
  };
  if (iequal_prefix(s, "INFINITY") && rest_blank(8)) {
    out = neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return true;
  }
  if (iequal_prefix(s, "INF") && rest_blank(3)) {
    out = neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return true;
  }
  if (iequal_prefix(s, "NAN")) {
    std::size_t i = 3;
    // A bracketed suffix as in "NAN(12)" is skipped, but its closing bracket is required.
    if (i < s.size() && s[i] == '(') {
      while (i < s.size() && s[i] != ')') ++i;
      if (i == s.size()) return false;
      ++i;
    }
    if (!rest_blank(i)) return false;
    out = std::numeric_limits<T>::quiet_NaN();
    return true;
  }
  return false;
}

// The value is the digits times 10^exp10: "12345" with implied 2 gives 12345e-2, or 123.45, and
// "1.5D+3" gives digits 15 with exponent -1 + 3, or 1500. Leading blanks are skipped whatever bz
// says.
template <typename T>
bool parse_real(std::string_view f, int implied, int scale, bool bz, T& out) {
  std::size_t i = 0, n = f.size();
  while (i < n && is_blank(f[i])) ++i;
  if (i == n) {
    out = 0;
    return true;
  }
  bool neg = false;
  if (f[i] == '+' || f[i] == '-') {
    neg = f[i] == '-';
    ++i;
  }
  if (i < n && (upper(f[i]) == 'I' || upper(f[i]) == 'N'))
    return parse_special(f.substr(i), neg, out);

  // Significant digits go to buf (leading zeros dropped); exp10 tracks the point.
  char small[96];
  std::string big;
  char* buf = small;
  // The 16 characters held back take the 'e' and the exponent text. At most n digits are stored
  // and n never exceeds cap, so the digit loop needs no bounds check.
  std::size_t cap = sizeof small - 16;
  if (n > cap) {
    big.resize(n + 16);
    buf = big.data();
    cap = n;
  }
  std::size_t nd = 0;
  long long exp10 = 0;
  bool any_digit = false, point = false, has_exp = false;
  for (; i < n; ++i) {
    char c = f[i];
    if (is_blank(c)) {
      // "1 2" reads as 12, or as 102 when bz is set.
      if (!bz) continue;
      c = '0';
    }
    if (c >= '0' && c <= '9') {
      any_digit = true;
      // Zeros before the first other digit are not stored but still count after the point: "0.005"
      // becomes digit 5 with exp10 = -3.
      if (nd == 0 && c == '0') {
        if (point) --exp10;
        continue;
      }
      buf[nd++] = c;
      if (point) --exp10;
      continue;
    }
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    break;
  }
  if (!any_digit) {
    // A field of only a sign or a point reads as zero, as the Fortran runtime has it.
    if (i != n) return false;
    out = T(0);
    return true;
  }
  long long e = 0;
  // The exponent letter may be missing if a sign is there: "1.5-3" is 0.0015.
  if (i < n) {
    char c = upper(f[i]);
    if (c == 'E' || c == 'D' || c == 'Q') {
      ++i;
      // An exponent letter may be followed by blanks before its sign (blank skipping).
      while (i < n && is_blank(f[i]) && !bz) ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    bool eneg = false;
    if (i < n && (f[i] == '+' || f[i] == '-')) {
      eneg = f[i] == '-';
      ++i;
    }
    bool edig = false;
    for (; i < n; ++i) {
      char d = f[i];
      if (is_blank(d)) {
        if (!bz) continue;
        d = '0';
      }
      if (d < '0' || d > '9') return false;
      edig = true;
      // Stops growing below a million, so a long exponent cannot overflow, while its remaining
      // digits are still checked.
      if (e < 100000) e = e * 10 + (d - '0');
    }
    if (!edig) return false;
    has_exp = true;
    if (eneg) e = -e;
  }
  // A written point overrides the implied one, and a written exponent switches the scale off: with
  // scale 2, "5.0" reads as 0.05 but "5.0E0" as 5.
  if (!point) exp10 -= implied;
  if (!has_exp) exp10 -= scale;
  exp10 += e;
  // The digits were all zeros, so buf is empty and has nothing to convert; the sign survives as
  // negative zero.
  if (nd == 0) {
    out = neg ? -T(0) : T(0);
    return true;
  }
  // Keep the exponent text short; from_chars does the correctly rounded conversion.
  if (exp10 > 100000) exp10 = 100000;
  if (exp10 < -100000) exp10 = -100000;
  std::size_t len = nd;
  buf[len++] = 'e';
  auto r = std::to_chars(buf + len, buf + nd + 16, exp10);
  len = static_cast<std::size_t>(r.ptr - buf);
  T v{};
  auto res = std::from_chars(buf, buf + len, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a number we can hold.
    if (exp10 < 0) {
      v = 0;
    } else {
      return false;
    }
  } else if (res.ec != std::errc()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

}  // namespace

bool parse_int_field(std::string_view f, bool bz, std::int64_t& out) {
  std::size_t i = 0, n = f.size();
  while (i < n && is_blank(f[i])) ++i;
  bool neg = false, sign = false;
  if (i < n && (f[i] == '+' || f[i] == '-')) {
    neg = f[i] == '-';
    sign = true;
    ++i;
  }
  std::uint64_t v = 0;
  bool any = false;
  for (; i < n; ++i) {
    char c = f[i];
    if (is_blank(c)) {
      if (!bz) continue;
      c = '0';
    }
    if (c < '0' || c > '9') return false;
    any = true;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > (1ULL << 63)) return false;
  }
  if (!any) {
    // An all-blank field is 0; a lone sign is not a number.
    if (sign) return false;
    out = 0;
    return true;
  }
  // A magnitude of 2^63 fits only as a negative number.
  if (!neg && v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return false;
  // Negating in unsigned arithmetic also reaches the smallest 64-bit value, whose positive
  // counterpart does not exist.
  out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

bool parse_real_field(std::string_view f, int implied, int scale, bool bz, double& out) {
  return parse_real(f, implied, scale, bz, out);
}

// Converts directly to float, so the value is rounded once instead of first to double.
bool parse_real_field(std::string_view f, int implied, int scale, bool bz, float& out) {
  return parse_real(f, implied, scale, bz, out);
}

}  // namespace korva::detail
