// Number scanning independent of the process locale: the decimal point is always '.'.
#include "platform/scan.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace korva {

namespace {

// Turns the start of a text into numbers and reads whole lines under a scanf-style format. Two
// prefix scanners do the work, one for reals and one for integers; both expect leading blanks to
// be gone already and report a status with a length. The public wrappers skip the blanks, call a
// scanner and turn a failure into a return of 0, leaving the caller's value alone. The format
// reader walks format and input side by side, hands numeric fields to the same scanners and keeps
// no state between calls.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Plain comparisons stay defined for negative char values, which std::isdigit does not accept.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is folded to lower case, so word must be given in lower case. The position at must
// not exceed s.size(), because the unsigned subtraction would wrap.
bool iprefix(std::string_view s, std::size_t at, const char* word) {
  std::size_t n = std::strlen(word);
  if (s.size() - at < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

// Only Ok promises a value. OutOfRange means that a number was there but the type cannot hold it;
// its length may already be stored.
enum class ScanResult { Ok, NoNumber, OutOfRange };

// The longest prefix of s (no leading blanks) that strtod would take; "D" exponents too
// when allow_d. Returns the length in *used.
ScanResult scan_real(std::string_view s, bool allow_d, double& value, std::size_t* used) {
  std::size_t i = 0, n = s.size();
  bool neg = false;
  // The sign is taken by hand because from_chars accepts no plus; it is applied again when the
  // value is stored.
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (iprefix(s, i, "inf")) {
    // The short word is a prefix of the long one, so the long one is tried here: "infinity" takes
    // 8 characters, while "infinite" takes 3 and leaves the rest.
    i += iprefix(s, i, "infinity") ? 8 : 3;
    value =
        neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    *used = i;
    return ScanResult::Ok;
  }
  if (iprefix(s, i, "nan")) {
    i += 3;
    // The bracketed part counts only when it is closed: "nan(12)" takes 7 characters, "nan(12"
    // takes 3.
    if (i < n && s[i] == '(') {
      std::size_t j = i + 1;
      while (j < n && (is_digit(s[j]) || (lower(s[j]) >= 'a' && lower(s[j]) <= 'z') || s[j] == '_'))
        ++j;
      if (j < n && s[j] == ')') i = j + 1;
    }
    value = std::numeric_limits<double>::quiet_NaN();
    if (neg) value = -value;
    *used = i;
    return ScanResult::Ok;
  }
  // The prefix counts only if a hex digit follows, directly or after a point. Otherwise the
  // decimal path below reads the "0" alone and leaves the "x" in the input.
  if (i + 1 < n && s[i] == '0' && lower(s[i + 1]) == 'x' &&
      ((i + 2 < n && is_hex(s[i + 2])) || (i + 3 < n && s[i + 2] == '.' && is_hex(s[i + 3])))) {
    std::size_t b = i + 2;
    double v = 0;
    // from_chars wants hex digits without "0x", so it starts behind the prefix. It also takes the
    // binary exponent: "0x1.8p3" gives 12.
    auto r = std::from_chars(s.data() + b, s.data() + n, v, std::chars_format::hex);
    if (r.ec == std::errc::invalid_argument) return ScanResult::NoNumber;
    *used = static_cast<std::size_t>(r.ptr - s.data());
    if (r.ec == std::errc::result_out_of_range) return ScanResult::OutOfRange;
    value = neg ? -v : v;
    return ScanResult::Ok;
  }
  std::size_t b = i;
  // These counts locate the first nonzero digit, so that an out-of-range result can later be told
  // apart as too large or too small. "0012.5" gives int_digits 2; "0.003" gives int_digits 0 and
  // lead_zero_frac 2.
  std::size_t int_digits = 0, lead_zero_frac = 0;
  bool nonzero_seen = false;
  bool any = false;
  while (i < n && is_digit(s[i])) {
    any = true;
    if (s[i] != '0') nonzero_seen = true;
    if (nonzero_seen) ++int_digits;
    ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) {
      any = true;
      if (!nonzero_seen) {
        if (s[i] == '0')
          ++lead_zero_frac;
        else
          nonzero_seen = true;
      }
      ++i;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and a lone sign do
  // not.
  if (!any) return ScanResult::NoNumber;
  std::size_t mant_end = i;
  long long exp = 0;
  if (i < n) {
    char c = lower(s[i]);
    if (c == 'e' || (allow_d && c == 'd')) {
      // A separate index looks ahead, and i moves only if the exponent has a digit. "2e+"
      // therefore reads as 2 with one character used.
      std::size_t j = i + 1;
      bool eneg = false;
      if (j < n && (s[j] == '+' || s[j] == '-')) {
        eneg = s[j] == '-';
        ++j;
      }
      if (j < n && is_digit(s[j])) {
        while (j < n && is_digit(s[j])) {
          // The value stops growing at six digits, at most 999999, so it cannot overflow. Further
          // digits are still stepped over and count as consumed.
          if (exp < 100000) exp = exp * 10 + (s[j] - '0');
          ++j;
        }
        if (eneg) exp = -exp;
        i = j;
      }
    }
  }
  *used = i;
  // from_chars does not take a sign or a 'D': hand it a cleaned copy.
  char small[128];
  std::string big;
  char* buf = small;
  std::size_t len = mant_end - b;
  // The 16 spare bytes cover the "e" and the 12 given to to_chars. Mantissas of up to 112
  // characters stay in the stack buffer.
  if (len + 16 > sizeof small) {
    big.resize(len + 16);
    buf = big.data();
  }
  // The copy gets an exponent in every case: "1.5D3" becomes "1.5e3" and "7" becomes "7e0".
  std::memcpy(buf, s.data() + b, len);
  buf[len++] = 'e';
  auto tr = std::to_chars(buf + len, buf + len + 12, exp);
  len = static_cast<std::size_t>(tr.ptr - buf);
  double v = 0;
  auto r = std::from_chars(buf, buf + len, v);
  if (r.ec == std::errc::result_out_of_range) {
    // A zero mantissa is zero whatever its exponent, so "0e999999" is not an error.
    if (!nonzero_seen) {
      v = 0;
    } else {
      // from_chars reports too large and too small with the same code, so the decimal position of
      // the first nonzero digit decides. "1e400" gives 400 + 1 = 401 and is out of range;
      // "0.001e-400" gives -400 - 2 = -402 and reads as zero.
      long long mag = exp + (int_digits > 0 ? static_cast<long long>(int_digits)
                                            : -static_cast<long long>(lead_zero_frac));
      if (mag > 0) return ScanResult::OutOfRange;
      v = 0;  // underflow reads as zero, as strtod does
    }
  } else if (r.ec != std::errc()) {
    return ScanResult::NoNumber;
  }
  // Negating last keeps the sign of a zero: "-0" gives negative zero.
  value = neg ? -v : v;
  return ScanResult::Ok;
}

// Integer prefix in the given base (0: C prefixes); *used 0 when none.
ScanResult scan_integer(std::string_view s, int base, bool is_unsigned, long long& sv,
                        unsigned long long& uv, std::size_t* used) {
  // Without a digit *used is not written, so callers start it at 0.
  std::size_t i = 0, n = s.size();
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (base == 0) {
    // As with reals, "0x" needs a hex digit behind it; without one the "0" is read as octal and
    // the "x" stays in the input.
    if (i + 1 < n && s[i] == '0' && lower(s[i + 1]) == 'x' && i + 2 < n && is_hex(s[i + 2])) {
      base = 16;
      i += 2;
    } else if (i < n && s[i] == '0') {
      // The leading zero is not skipped, so a plain "0" still has a digit. "089" reads as 0 and
      // stops at the "8".
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && i + 1 < n && s[i] == '0' && lower(s[i + 1]) == 'x' && i + 2 < n &&
             is_hex(s[i + 2])) {
    i += 2;
  }
  unsigned long long v = 0;
  bool any = false, overflow = false;
  // The loop runs on after an overflow so that the whole digit run is consumed before the result
  // is reported.
  for (; i < n; ++i) {
    int d;
    char c = lower(s[i]);
    if (is_digit(c))
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else
      break;
    if (d >= base) break;
    any = true;
    // Dividing the limit tests v * base + d without computing it. In base 10 with v =
    // 1844674407370955161, a digit 5 just fits the 64-bit maximum and a digit 6 is an overflow.
    if (v > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(d)) /
                static_cast<unsigned>(base))
      overflow = true;
    else
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (!any) return ScanResult::NoNumber;
  *used = i;
  if (overflow) return ScanResult::OutOfRange;
  if (is_unsigned) {
    // strtoul semantics: a minus sign negates in unsigned arithmetic.
    uv = neg ? 0ULL - v : v;
    return ScanResult::Ok;
  }
  if (neg) {
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // only behind a minus.
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1ULL)
      return ScanResult::OutOfRange;
    // The negation is done unsigned because the smallest long long has no positive counterpart.
    sv = static_cast<long long>(0ULL - v);
  } else {
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return ScanResult::OutOfRange;
    sv = static_cast<long long>(v);
  }
  return ScanResult::Ok;
}

// Returns s.size() when only blanks are left, which is still a valid start for substr.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

}  // namespace

// The scanner counts from the first nonblank, so the blanks are added back: "  1.5" returns 5.
// This is the one caller that allows "D" exponents.
std::size_t scan_double(std::string_view text, double& value) {
  std::size_t i = skip_space(text, 0);
  std::size_t used = 0;
  double v = 0;
  if (scan_real(text.substr(i), true, v, &used) != ScanResult::Ok) return 0;
  value = v;
  return i + used;
}

std::size_t scan_long(std::string_view text, long& value) {
  std::size_t i = skip_space(text, 0);
  std::size_t used = 0;
  long long v = 0;
  unsigned long long u = 0;
  if (scan_integer(text.substr(i), 10, false, v, u, &used) != ScanResult::Ok) return 0;
  // This test matters only where long is narrower than long long.
  if (v < std::numeric_limits<long>::min() || v > std::numeric_limits<long>::max()) return 0;
  value = static_cast<long>(v);
  return i + used;
}

// The range is checked twice, for long and then for int, and value is written only after both.
std::size_t scan_int(std::string_view text, int& value) {
  long v = 0;
  std::size_t n = scan_long(text, v);
  if (n == 0 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return 0;
  value = static_cast<int>(v);
  return n;
}

// The pointers must match the format in number, order and type, since va_arg cannot check them.
// Exits go through the labels at the end so that va_end runs.
int scan_fields(std::string_view text, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::size_t in = 0;
  int assigned = 0;
  bool converted = false;  // a conversion (assigned or suppressed) has completed
  int result = 0;
  const char* p = fmt;
  // Running out of input gives -1 only before the first completed conversion. With "%*d %d", an
  // empty text returns -1, but "7" returns 0 because the suppressed field was converted.
  auto input_failure = [&]() { return converted ? assigned : -1; };
  while (*p) {
    // Blanks in the format match any run of blanks, including none, so this step cannot fail even
    // at the end of the text.
    if (is_space(*p)) {
      while (is_space(*p)) ++p;
      in = skip_space(text, in);
      continue;
    }
    if (*p != '%') {
      if (in >= text.size()) {
        result = input_failure();
        goto done;
      }
      if (text[in] != *p) goto matching_failure;
      ++in;
      ++p;
      continue;
    }
    ++p;
    {
      bool suppress = false;
      if (*p == '*') {
        suppress = true;
        ++p;
      }
      // Zero stands for no width given.
      std::size_t width = 0;
      while (is_digit(*p)) width = width * 10 + static_cast<std::size_t>(*p++ - '0');
      int lmod = 0;  // 0 none, 1 l, 2 ll, -1 h, -2 hh, 3 L
      if (*p == 'h') {
        ++p;
        lmod = -1;
        if (*p == 'h') {
          ++p;
          lmod = -2;
        }
      } else if (*p == 'l') {
        ++p;
        lmod = 1;
        if (*p == 'l') {
          ++p;
          lmod = 2;
        }
      } else if (*p == 'L') {
        ++p;
        lmod = 3;
      }
      char conv = *p;
      if (!conv) goto done;
      ++p;
      if (conv == '%') {
        in = skip_space(text, in);
        if (in >= text.size()) {
          result = input_failure();
          goto done;
        }
        if (text[in] != '%') goto matching_failure;
        ++in;
        continue;
      }
      // Handled before the end-of-input test, so %n works when the text is used up. It stores the
      // offset from the start of text and changes neither the count nor the converted flag.
      if (conv == 'n') {
        if (!suppress) {
          void* t = va_arg(ap, void*);
          if (lmod == 1)
            *static_cast<long*>(t) = static_cast<long>(in);
          else if (lmod == 2)
            *static_cast<long long*>(t) = static_cast<long long>(in);
          else if (lmod == -1)
            *static_cast<short*>(t) = static_cast<short>(in);
          else if (lmod == -2)
            *static_cast<signed char*>(t) = static_cast<signed char>(in);
          else
            *static_cast<int*>(t) = static_cast<int>(in);
        }
        continue;
      }
      // For %c and %[ blanks are data; the other conversions skip them.
      if (conv != 'c' && conv != '[') in = skip_space(text, in);
      if (in >= text.size()) {
        result = input_failure();
        goto done;
      }
      std::string_view field = text.substr(in);
      // Skipped blanks do not count towards the width, but a sign or prefix does: "%3d" on "
      // -1234" reads -12.
      if (width > 0 && field.size() > width) field = field.substr(0, width);
      switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
          // Base 0 lets %i follow the prefix: "0x1A" is 26 and "017" is 15.
          int base = conv == 'd' || conv == 'u' ? 10 : conv == 'i' ? 0 : conv == 'o' ? 8 : 16;
          long long sv = 0;
          unsigned long long uv = 0;
          std::size_t used = 0;
          bool is_unsigned = conv != 'd' && conv != 'i';
          if (scan_integer(field, base, is_unsigned, sv, uv, &used) != ScanResult::Ok)
            goto matching_failure;
          in += used;
          converted = true;
          // A suppressed field must not take an argument, or the later ones would shift.
          if (suppress) break;
          void* t = va_arg(ap, void*);
          if (is_unsigned) {
            if (lmod == 2)
              *static_cast<unsigned long long*>(t) = uv;
            else if (lmod == 1)
              *static_cast<unsigned long*>(t) = static_cast<unsigned long>(uv);
            else if (lmod == -1)
              *static_cast<unsigned short*>(t) = static_cast<unsigned short>(uv);
            else if (lmod == -2)
              *static_cast<unsigned char*>(t) = static_cast<unsigned char>(uv);
            else
              *static_cast<unsigned*>(t) = static_cast<unsigned>(uv);
          } else {
            // A value the target cannot hold is a matching failure, not a wrapped number.
            if (lmod == 2) {
              *static_cast<long long*>(t) = sv;
            } else if (lmod == 1) {
              if (sv < std::numeric_limits<long>::min() || sv > std::numeric_limits<long>::max())
                goto matching_failure;
              *static_cast<long*>(t) = static_cast<long>(sv);
            } else if (lmod == -1) {
              *static_cast<short*>(t) = static_cast<short>(sv);
            } else if (lmod == -2) {
              *static_cast<signed char*>(t) = static_cast<signed char>(sv);
            } else {
              if (sv < std::numeric_limits<int>::min() || sv > std::numeric_limits<int>::max())
                goto matching_failure;
              *static_cast<int*>(t) = static_cast<int>(sv);
            }
          }
          ++assigned;
          break;
        }
        case 'f':
        case 'e':
        case 'g':
        case 'E':
        case 'G':
        case 'a':
        case 'F':
        case 'A': {
          double v = 0;
          std::size_t used = 0;
          // "D" exponents are off here: "1.5D3" yields 1.5 and leaves "D3" for the next directive.
          if (scan_real(field, false, v, &used) != ScanResult::Ok) goto matching_failure;
          in += used;
          converted = true;
          if (suppress) break;
          void* t = va_arg(ap, void*);
          // The length letter alone picks the target type: none is float, l is double, L is long
          // double.
          if (lmod == 1)
            *static_cast<double*>(t) = v;
          else if (lmod == 3)
            *static_cast<long double*>(t) = v;
          else
            *static_cast<float*>(t) = static_cast<float>(v);
          ++assigned;
          break;
        }
        case 's': {
          std::size_t k = 0;
          while (k < field.size() && !is_space(field[k])) ++k;
          // The buffer needs one byte more than the longest field: %9s needs 10.
          if (!suppress) {
            char* t = va_arg(ap, char*);
            std::memcpy(t, field.data(), k);
            t[k] = '\0';
            ++assigned;
          }
          in += k;
          converted = true;
          break;
        }
        case 'c': {
          std::size_t w = width > 0 ? width : 1;
          // The whole text is measured, not the field already cut to the width, because %c takes
          // exactly w characters. No terminator is added.
          if (text.size() - in < w) {
            // Fewer characters than the width: an input failure.
            result = input_failure();
            goto done;
          }
          if (!suppress) {
            char* t = va_arg(ap, char*);
            std::memcpy(t, text.data() + in, w);
            ++assigned;
          }
          in += w;
          converted = true;
          break;
        }
        case '[': {
          bool negate = false;
          if (*p == '^') {
            negate = true;
            ++p;
          }
          bool set[256] = {};
          const char* first = p;
          // A "]" directly after "[" or "[^" belongs to the set instead of closing it, so "[]a]"
          // matches "]" and "a".
          while (*p && (*p != ']' || p == first)) {
            unsigned char a = static_cast<unsigned char>(*p);
            // A hyphen makes a range only between two characters in ascending order. In "[a-]" and
            // "[z-a]" it stands for itself.
            if (p[1] == '-' && p[2] && p[2] != ']' && static_cast<unsigned char>(p[2]) >= a) {
              for (unsigned c = a; c <= static_cast<unsigned char>(p[2]); ++c) set[c] = true;
              p += 3;
              continue;
            }
            set[a] = true;
            ++p;
          }
          if (*p == ']') ++p;
          std::size_t k = 0;
          while (k < field.size() && set[static_cast<unsigned char>(field[k])] != negate) ++k;
          // The set must match at least one character; an empty match ends the scan without
          // storing anything.
          if (k == 0) goto matching_failure;
          if (!suppress) {
            char* t = va_arg(ap, char*);
            std::memcpy(t, field.data(), k);
            t[k] = '\0';
            ++assigned;
          }
          in += k;
          converted = true;
          break;
        }
        // An unknown conversion ends the scan, because the type of its argument is not known.
        default:
          goto matching_failure;
      }
    }
  }
  result = assigned;
  goto done;
// The count so far is the result here; -1 comes only from input_failure.
matching_failure:
  result = assigned;
done:
  va_end(ap);
  return result;
}

}  // namespace korva
