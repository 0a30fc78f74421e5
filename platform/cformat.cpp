// printf with exponents of at least three digits. Each conversion is handed to the C
// library on its own; e and g conversions are formatted without their width, the
// exponent is widened and the width, '-' and '0' are applied afterwards.
#include "platform/cformat.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace korva {

namespace {

// Formats one value with one conversion. T must be the type the spec names, since the value passes
// through snprintf's variable arguments unchecked.
template <typename T>
void append(std::string& out, const char* spec, T value) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, spec, value);
  // A conversion the C library reports as failed adds nothing to the output.
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  // Longer results, such as those of "%300d", are formatted a second time straight into the
  // string. The extra byte holds the terminating null and is cut off again.
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n) + 1);
  std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, spec, value);
  out.resize(at + static_cast<std::size_t>(n));
}

// Widens a two-digit exponent ("e-05") to three digits ("e-005").
void widen_exponent(std::string& s) {
  // A g conversion may print no exponent at all; such text stays as it is.
  std::size_t e = s.find_first_of("eE");
  if (e == std::string::npos || e + 1 >= s.size()) return;
  std::size_t d = e + 1;
  if (s[d] == '+' || s[d] == '-') ++d;
  std::size_t digits = s.size() - d;
  // Only short exponents grow: "e+100" already has three digits.
  if (digits < 3) s.insert(d, 3 - digits, '0');
}

// '-' wins over '0', and infinities and NaN are filled with blanks even when '0' was given, as in
// C.
void pad(std::string& out, std::string s, int width, bool left, bool zero, bool finite) {
  if (width > 0 && static_cast<int>(s.size()) < width) {
    std::size_t fill = static_cast<std::size_t>(width) - s.size();
    if (left) {
      s.append(fill, ' ');
    } else if (zero && finite) {
      // Zeros go behind the sign: "-1.5e-005" at width 12 becomes "-0001.5e-005".
      std::size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
      s.insert(at, fill, '0');
    } else {
      s.insert(0, fill, ' ');
    }
  }
  out += s;
}

}  // namespace

// Arguments are read strictly in the order the format implies, width and precision stars before
// the value, each with the type given by its length and letter. A wrong type at one conversion
// would shift the ones after it.
std::string vcformat(const char* fmt, va_list args) {
  std::string out;
  va_list ap;
  // Working on a copy leaves the caller's list where it was.
  va_copy(ap, args);
  const char* p = fmt;
  while (*p) {
    if (*p != '%') {
      const char* q = std::strchr(p, '%');
      std::size_t n = q ? static_cast<std::size_t>(q - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string flags;
    while (*p && std::strchr("-+ #0'", *p)) flags += *p++;
    // -1 stands for a width or precision that was not given, which differs from an explicit 0.
    int width = -1;
    bool left = flags.find('-') != std::string::npos;
    if (*p == '*') {
      width = va_arg(ap, int);
      // A negative star width means left alignment in the absolute width, as in C.
      if (width < 0) {
        left = true;
        width = -width;
      }
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int prec = -1;
    if (*p == '.') {
      ++p;
      // A point without digits means precision 0. A negative star precision stays negative and is
      // later left out of the spec, which C treats as not given.
      prec = 0;
      if (*p == '*') {
        prec = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') prec = prec * 10 + (*p++ - '0');
      }
    }
    std::string len;
    while (*p && std::strchr("hlLqjzt", *p)) len += *p++;
    char conv = *p;
    if (!conv) {
      // The format ends inside a conversion: its text is copied from the '%' on and the scan
      // stops, still passing va_end.
      out.append(start);
      break;
    }
    ++p;
    // The conversion rebuilt with * resolved.
    std::string spec = "%" + flags;
    // Needed when the alignment came from a negative star: "%*d" with -6 and 42 is rebuilt as
    // "%-6d".
    if (left && flags.find('-') == std::string::npos) spec += '-';
    if (width >= 0) spec += std::to_string(width);
    if (prec >= 0) spec += "." + std::to_string(prec);
    spec += len;
    spec += conv;
    switch (conv) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        bool is_signed = conv == 'd' || conv == 'i';
        if (len == "ll" || len == "q") {
          if (is_signed)
            append(out, spec.c_str(), va_arg(ap, long long));
          else
            append(out, spec.c_str(), va_arg(ap, unsigned long long));
        } else if (len == "l") {
          if (is_signed)
            append(out, spec.c_str(), va_arg(ap, long));
          else
            append(out, spec.c_str(), va_arg(ap, unsigned long));
        } else if (len == "z") {
          append(out, spec.c_str(), va_arg(ap, std::size_t));
        } else if (len == "j") {
          if (is_signed)
            append(out, spec.c_str(), va_arg(ap, std::intmax_t));
          else
            append(out, spec.c_str(), va_arg(ap, std::uintmax_t));
        } else if (len == "t") {
          append(out, spec.c_str(), va_arg(ap, std::ptrdiff_t));
        } else {
          // h and hh land here because short and char arguments arrive promoted to int; the length
          // kept in the spec makes the C library narrow them.
          if (is_signed)
            append(out, spec.c_str(), va_arg(ap, int));
          else
            append(out, spec.c_str(), va_arg(ap, unsigned));
        }
        break;
      }
      case 'c':
        if (len == "l")
          append(out, spec.c_str(), va_arg(ap, std::wint_t));
        else
          append(out, spec.c_str(), va_arg(ap, int));
        break;
      case 's':
        if (len == "l") {
          append(out, spec.c_str(), va_arg(ap, const wchar_t*));
        } else {
          const char* s = va_arg(ap, const char*);
          // Passing a null pointer to %s is undefined in C, so a fixed text takes its place.
          append(out, spec.c_str(), s ? s : "(null)");
        }
        break;
      case 'p':
        append(out, spec.c_str(), va_arg(ap, void*));
        break;
      case 'n': {
        // Prints nothing and stores the length of the output so far, which counts widened
        // exponents too.
        void* target = va_arg(ap, void*);
        if (len == "ll")
          *static_cast<long long*>(target) = static_cast<long long>(out.size());
        else if (len == "l")
          *static_cast<long*>(target) = static_cast<long>(out.size());
        else if (len == "z")
          *static_cast<std::size_t*>(target) = out.size();
        else if (len == "hh")
          *static_cast<signed char*>(target) = static_cast<signed char>(out.size());
        else if (len == "h")
          *static_cast<short*>(target) = static_cast<short>(out.size());
        else
          *static_cast<int*>(target) = static_cast<int>(out.size());
        break;
      }
      // These conversions need no widening, so the C library applies width and flags itself.
      case 'f':
      case 'F':
      case 'a':
      case 'A':
        if (len == "L")
          append(out, spec.c_str(), va_arg(ap, long double));
        else
          append(out, spec.c_str(), va_arg(ap, double));
        break;
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        long double lv = 0;
        double dv = 0;
        bool is_long = len == "L";
        if (is_long)
          lv = va_arg(ap, long double);
        else
          dv = va_arg(ap, double);
        bool finite = is_long ? std::isfinite(lv) : std::isfinite(dv);
        // Sign, '#' and precision shape the number; width, '-' and '0' come after.
        std::string core = "%";
        // '-' and '0' are held back because padding before the exponent is widened would make the
        // field one character too long.
        for (char f : flags)
          if (f == '+' || f == ' ' || f == '#') core += f;
        if (prec >= 0) core += "." + std::to_string(prec);
        core += len;
        core += conv;
        std::string s;
        if (is_long)
          append(s, core.c_str(), lv);
        else
          append(s, core.c_str(), dv);
        if (finite) widen_exponent(s);
        // "%11.2e" of 0.0000123 goes from "1.23e-05" to "1.23e-005" and then gets two leading
        // blanks.
        pad(out, std::move(s), width, left, flags.find('0') != std::string::npos, finite);
        break;
      }
      default:
        // Not a conversion this formatter knows: copied as written.
        out.append(start, static_cast<std::size_t>(p - start));
        break;
    }
  }
  va_end(ap);
  return out;
}

std::string cformat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vcformat(fmt, ap);
  va_end(ap);
  return s;
}

}  // namespace korva
