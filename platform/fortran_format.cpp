// Edit-descriptor formats. A parsed format is a flat list of descriptors (groups are
// expanded, repeat counts of single descriptors kept) plus the index where control
// reverts when the list outlives the format.
#include "platform/fortran_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/format_number.h"

namespace korva {

// Descriptor kinds left after parsing. Groups are expanded, H text and quoted text both become
// Literal, and S and SS leave no item at all.
enum class ItemKind { I, F, E, D, G, L, A, X, T, TL, TR, P, BN, BZ, Slash, Colon, Literal };

// One parsed descriptor. The numeric fields are shared between kinds: w is a field width, the
// count for X, TR and TL, or the 1-based column for T, and d is the decimals or, for P, the signed
// scale factor.
struct FormatItem {
  ItemKind kind = ItemKind::X;
  // Honoured for data descriptors and Slash only. X keeps its count in w instead.
  int repeat = 1;
  int w = -1;  // -1: no width given (A)
  int d = 0;
  int e = 0;  // exponent digits (E, G), minimum digits (I: m, -1 when absent)
  std::string text;
};

namespace {

// Bounds what nested repeats can expand to: 1000(1000(1X)) would need a million items, so it is
// rejected before the copy is made.
constexpr std::size_t kMaxItems = 200000;

// True for the descriptors that take a value from the list. The read and write loops use it to
// decide where a finished list ends the format, and whether a pass over the format made progress.
bool is_data(ItemKind k) {
  switch (k) {
    case ItemKind::I:
    case ItemKind::F:
    case ItemKind::E:
    case ItemKind::D:
    case ItemKind::G:
    case ItemKind::L:
    case ItemKind::A:
      return true;
    default:
      return false;
  }
}

char up(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Recursive-descent parser over the format text. list() loops over item(), which calls list()
// again for a group. i_ is the one shared position, and the first failure stops the parse with its
// message in err.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // Accepts the format with or without outer parentheses. With them, text after the matching ')'
  // is an error. The reversion index is 0 when there is no inner group, so control returns to the
  // start of the format.
  bool run(std::vector<FormatItem>& out, std::size_t& reversion, std::string& err) {
    skip();
    bool outer = peek() == '(';
    if (outer) ++i_;
    std::size_t last_group = 0;
    bool had_group = false;
    if (!list(out, outer, 0, &last_group, &had_group, err)) return false;
    skip();
    if (i_ != t_.size()) return fail("unexpected text after the format", err);
    reversion = had_group ? last_group : 0;
    return true;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;

  // Returns false in every case so that callers can write "return fail(...)". The column is taken
  // from i_, so i_ has to point at the offending text when this is called.
  bool fail(const std::string& why, std::string& err) {
    err = why + " at column " + std::to_string(i_ + 1) + " of \"" + std::string(t_) + "\"";
    return false;
  }
  void skip() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }
  // Skips blanks and returns the next character in upper case without consuming it, or '\0' at the
  // end of the text. After a call i_ sits on that character, which lets callers step over it with
  // ++i_.
  char peek() {
    skip();
    return i_ < t_.size() ? up(t_[i_]) : '\0';
  }
  // Reads an unsigned number and ignores blanks between its digits, so "1 0" is 10. When there is
  // no digit it returns false and leaves v alone; callers rely on this to keep a preset -1 as
  // "absent".
  bool number(int& v) {
    skip();
    if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') return false;
    long long x = 0;
    while (true) {
      skip();
      if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') break;
      x = x * 10 + (t_[i_] - '0');
      // Clamping on each digit keeps x * 10 within long long and the result within int, however
      // many digits follow.
      if (x > 1000000000) x = 1000000000;
      ++i_;
    }
    v = static_cast<int>(x);
    return true;
  }

  // Reads the list up to the matching ')' (or the end when not parenthesised).
  bool list(std::vector<FormatItem>& out, bool closed, int depth, std::size_t* last_group,
            bool* had_group, std::string& err) {
    // Limits the recursion between list() and item(), and with it the stack used by a run of
    // opening parentheses.
    if (depth > 50) return fail("groups nested too deeply", err);
    while (true) {
      char c = peek();
      if (c == '\0') {
        if (closed) return fail("missing ')'", err);
        return true;
      }
      if (c == ')') {
        if (!closed) return fail("unbalanced ')'", err);
        ++i_;
        return true;
      }
      // Commas are optional separators, which is how "1P5G12.4" parses as a scale factor followed
      // by 5G12.4.
      if (c == ',') {
        ++i_;
        continue;
      }
      if (!item(out, depth, last_group, had_group, err)) return false;
      if (out.size() > kMaxItems) return fail("format too long", err);
    }
  }

  // Parses one descriptor, or one whole group, and appends the result to out. A leading number is
  // read before the letter is known, because it means a repeat count, a scale factor, an X count
  // or an H length depending on what follows.
  bool item(std::vector<FormatItem>& out, int depth, std::size_t* last_group, bool* had_group,
            std::string& err) {
    char c = peek();
    if (c == '\'' || c == '"') return literal(out, err);
    if (c == '/') {
      ++i_;
      out.push_back({ItemKind::Slash, 1, 0, 0, 0, {}});
      return true;
    }
    if (c == ':') {
      ++i_;
      out.push_back({ItemKind::Colon, 1, 0, 0, 0, {}});
      return true;
    }
    // -1 means no number was written, which has to stay distinct from an explicit 0: bare X moves
    // one column, while "0I5" is an error.
    int n = -1;
    bool negative = false;
    if (c == '-' || c == '+') {
      negative = c == '-';
      ++i_;
      if (!number(n)) return fail("a sign must be followed by a scale factor", err);
      if (peek() != 'P') return fail("a signed number must be a scale factor", err);
    } else {
      number(n);
    }
    c = peek();
    if (c == 'P') {
      ++i_;
      out.push_back({ItemKind::P, 1, 0, 0, 0, {}});
      out.back().d = negative ? -std::max(n, 0) : std::max(n, 0);
      return true;
    }
    if (c == 'X') {
      ++i_;
      out.push_back({ItemKind::X, 1, n < 0 ? 1 : n, 0, 0, {}});
      return true;
    }
    if (c == 'H') {
      if (n <= 0) return fail("H needs a count", err);
      ++i_;
      if (i_ + static_cast<std::size_t>(n) > t_.size())
        return fail("H text runs past the end", err);
      // The text is cut from t_ directly, so its blanks and letter case survive, unlike everything
      // read through peek().
      out.push_back({ItemKind::Literal, 1, 0, 0, 0, std::string(t_.substr(i_, n))});
      i_ += n;
      return true;
    }
    if (c == '/') {
      ++i_;
      out.push_back({ItemKind::Slash, n < 1 ? 1 : n, 0, 0, 0, {}});
      return true;
    }
    // The body is parsed into its own vector and then copied rep times, so groups inside it are
    // already expanded when the outer repeat is applied.
    if (c == '(') {
      ++i_;
      int rep = n < 0 ? 1 : n;
      std::vector<FormatItem> body;
      if (!list(body, true, depth + 1, nullptr, nullptr, err)) return false;
      // Only groups at the outermost level set the reversion point, and the last one wins. The
      // index is taken before the copies are inserted: "(1X,A4,2(I5,F10.3))" becomes X A I F I F
      // with reversion 2, so going back replays both copies of the group.
      if (depth == 0 && last_group) {
        *last_group = out.size();
        *had_group = true;
      }
      if (body.size() * static_cast<std::size_t>(rep) > kMaxItems)
        return fail("format too long", err);
      for (int r = 0; r < rep; ++r) out.insert(out.end(), body.begin(), body.end());
      return true;
    }
    if (n == 0) return fail("repeat count must be positive", err);
    int rep = n < 0 ? 1 : n;
    // Steps over the letter before the switch, so each case looks at what follows it. The default
    // case steps back to make the reported column point at the letter.
    ++i_;
    FormatItem it;
    it.repeat = rep;
    switch (c) {
      case 'I':
        it.kind = ItemKind::I;
        break;
      case 'F':
        it.kind = ItemKind::F;
        break;
      case 'E':
        if (peek() == 'S' || peek() == 'N') return fail("ES and EN are not supported", err);
        it.kind = ItemKind::E;
        break;
      case 'D':
        it.kind = ItemKind::D;
        break;
      case 'G':
        it.kind = ItemKind::G;
        break;
      case 'L':
        it.kind = ItemKind::L;
        break;
      case 'A':
        it.kind = ItemKind::A;
        break;
      case 'T': {
        char n2 = peek();
        it.kind = ItemKind::T;
        if (n2 == 'L') {
          it.kind = ItemKind::TL;
          ++i_;
        } else if (n2 == 'R') {
          it.kind = ItemKind::TR;
          ++i_;
        }
        // T, TL and TR all keep their number in w. Only T is a column, so only T has to be at
        // least 1.
        if (!number(it.w)) return fail("T needs a column", err);
        if (it.kind == ItemKind::T && it.w < 1) return fail("T column must be positive", err);
        it.repeat = 1;
        out.push_back(it);
        return true;
      }
      case 'B': {
        char n2 = peek();
        if (n2 == 'N')
          it.kind = ItemKind::BN;
        else if (n2 == 'Z')
          it.kind = ItemKind::BZ;
        else
          return fail("expected BN or BZ", err);
        ++i_;
        it.repeat = 1;
        out.push_back(it);
        return true;
      }
      case 'S': {
        // Sign control: the processor default (no plus signs) is all we write.
        char n2 = peek();
        if (n2 == 'P') return fail("SP is not supported", err);
        if (n2 == 'S') ++i_;
        return true;
      }
      default:
        --i_;
        return fail(std::string("unknown edit descriptor '") + (c ? c : ' ') + "'", err);
    }
    // Width and decimals.
    bool has_w = number(it.w);
    if (!has_w) {
      if (it.kind != ItemKind::A) return fail("a width is required", err);
      it.w = -1;
    }
    // For I, e is the minimum digit count, where 0 has a meaning of its own (a zero value prints
    // as blanks), so absence needs -1.
    if (it.kind == ItemKind::I) it.e = -1;
    if (peek() == '.') {
      if (it.kind == ItemKind::A || it.kind == ItemKind::L) return fail("unexpected '.'", err);
      ++i_;
      int dd = 0;
      if (!number(dd)) return fail("digits expected after '.'", err);
      if (it.kind == ItemKind::I)
        it.e = dd;
      else
        it.d = dd;
    }
    // An optional exponent width, as in E12.4E3. If no digits follow the E, the position is
    // restored and that E is parsed as the next descriptor.
    if ((it.kind == ItemKind::E || it.kind == ItemKind::G) && peek() == 'E') {
      std::size_t save = i_;
      ++i_;
      int ee = 0;
      if (number(ee)) {
        if (ee < 1) return fail("exponent digits must be positive", err);
        it.e = ee;
      } else {
        i_ = save;  // an E descriptor follows without a comma
      }
    }
    out.push_back(it);
    return true;
  }

  // Reads quoted text straight from t_, keeping blanks and case. A doubled delimiter stands for
  // one character, so 'it''s' gives it's. On entry i_ must be at the opening quote.
  bool literal(std::vector<FormatItem>& out, std::string& err) {
    char q = t_[i_++];
    std::string s;
    while (true) {
      if (i_ >= t_.size()) return fail("unterminated string", err);
      char c = t_[i_++];
      if (c == q) {
        if (i_ < t_.size() && t_[i_] == q) {
          s += q;
          ++i_;
          continue;
        }
        break;
      }
      s += c;
    }
    out.push_back({ItemKind::Literal, 1, 0, 0, 0, std::move(s)});
    return true;
  }
};

// ---------------------------------------------------------------- number writers

std::string stars(int w) {
  return std::string(static_cast<std::size_t>(std::max(w, 0)), '*');
}

// Right-justifies s in w columns. Text that is too long becomes w asterisks rather than being cut,
// and w <= 0 means no fixed width, so s comes back unchanged.
std::string right(const std::string& s, int w) {
  if (w <= 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Infinity and NaN as the Fortran runtime writes them.
std::string special(double v, int w) {
  if (std::isnan(v)) return w > 0 && w < 3 ? stars(w) : right("NaN", w);
  bool neg = std::signbit(v);
  if (w <= 0) return neg ? "-Infinity" : "Infinity";
  if (w >= (neg ? 9 : 8)) return right(neg ? "-Infinity" : "Infinity", w);
  if (w >= (neg ? 4 : 3)) return right(neg ? "-Inf" : "Inf", w);
  return stars(w);
}

// Rounds |v| to n significant digits: digits and X with |v| = 0.digits * 10**X.
void sig_digits(double v, int n, std::string& digits, int& X) {
  char buf[512];
  int len = std::snprintf(buf, sizeof buf, "%.*e", n - 1, std::fabs(v));
  digits.clear();
  int i = 0;
  for (; i < len && buf[i] != 'e'; ++i)
    if (buf[i] >= '0' && buf[i] <= '9') digits += buf[i];
  X = std::atoi(buf + i + 1) + 1;
}

// Builds E and D output. The scale factor k moves the point and the exponent makes up for it, so
// the value is unchanged. 123.456 with d = 4 is 0.1235E+03 for k = 0 and 1.2346E+02 for k = 1.
std::string exp_form(double v, int w, int d, int k, int e, char letter) {
  if (!std::isfinite(v)) return special(v, w);
  // These bounds keep at least one significant digit (k > -d) and let the split below take k
  // digits out of d + 1 (k <= d + 1). The limit of 300 on d keeps the text inside the buffer of
  // sig_digits.
  if (d < 0 || d > 300 || k <= -d || k >= d + 2) return stars(w);
  // A positive k gives d + 1 significant digits. A zero or negative k spends -k of the d decimals
  // on leading zeros and leaves d + k.
  int n = k > 0 ? d + 1 : d + k;
  std::string digits;
  int X = 0;
  bool zero = v == 0;
  if (zero) {
    digits.assign(static_cast<std::size_t>(n), '0');
  } else {
    sig_digits(v, n, digits, X);
  }
  // A zero value has no meaningful exponent, so it is written with exponent 0 whatever k is.
  int ex = zero ? 0 : X - k;
  std::string mant;
  if (k <= 0) {
    mant = "0." + std::string(static_cast<std::size_t>(-k), '0') + digits;
  } else {
    mant = digits.substr(0, static_cast<std::size_t>(k)) + "." +
           digits.substr(static_cast<std::size_t>(k));
  }
  int aex = ex < 0 ? -ex : ex;
  char eb[32];
  if (e > 20) return stars(w);
  if (e > 0) {
    // lim is 10**e, the first exponent that no longer fits in e digits. The loop stops at 10**9,
    // far beyond any double exponent. Passing the test also guarantees that the zero padding below
    // has a non-negative length.
    long long lim = 1;
    for (int j = 0; j < e && lim < 1000000000; ++j) lim *= 10;
    if (aex >= lim) return stars(w);
    std::string ed = std::to_string(aex);
    ed.insert(0, static_cast<std::size_t>(e) - ed.size(), '0');
    ed.insert(0, 1, ex < 0 ? '-' : '+');
    ed.insert(0, 1, letter);
    std::snprintf(eb, sizeof eb, "%s", ed.c_str());
  } else if (aex <= 99) {
    std::snprintf(eb, sizeof eb, "%c%c%02d", letter, ex < 0 ? '-' : '+', aex);
  } else if (aex <= 999) {
    // A three-digit exponent drops the letter, so 1.0E+99 is followed by 1.0+100 and the exponent
    // part stays four characters wide.
    std::snprintf(eb, sizeof eb, "%c%03d", ex < 0 ? '-' : '+', aex);
  } else {
    return stars(w);
  }
  std::string sign = std::signbit(v) ? "-" : "";
  std::string s = sign + mant + eb;
  // The zero before the point is given up only when the field would otherwise overflow: 0.1235E+03
  // fits a width of 9 as .1235E+03.
  if (w > 0 && static_cast<int>(s.size()) > w && mant[0] == '0' && mant.size() > 1)
    s = sign + mant.substr(1) + eb;
  return right(s, w);
}

// Builds F output. Unlike in exp_form, the scale factor changes the number written: 0.5 with k = 2
// and d = 1 prints as 50.0.
std::string fixed_form(double v, int w, int d, int k) {
  if (!std::isfinite(v)) return special(v, w);
  if (d < 0) return stars(w);
  double x = k == 0 ? v : v * std::pow(10.0, k);
  char small[128];
  std::string big;
  int len = std::snprintf(small, sizeof small, "%.*f", d, std::fabs(x));
  const char* p = small;
  // snprintf returns the full length even when it truncates, so large values (1e308 has 309 digits
  // before the point) are printed again into a buffer of the exact size.
  if (len >= static_cast<int>(sizeof small)) {
    big.resize(static_cast<std::size_t>(len) + 1);
    std::snprintf(big.data(), big.size(), "%.*f", d, std::fabs(x));
    p = big.c_str();
  }
  std::string body(p, static_cast<std::size_t>(len));
  // printf leaves out the point when there are no decimals, but an F field shows it: 12 prints as
  // "12.".
  if (d == 0) body += '.';
  // The sign comes from the sign bit and not from the rounded digits, so -0.001 under F8.2 is
  // written as -0.00.
  std::string sign = std::signbit(x) ? "-" : "";
  std::string s = sign + body;
  // The zero before the point is optional when the field is too narrow for it.
  if (w > 0 && static_cast<int>(s.size()) > w && body.size() > 1 && body[0] == '0' &&
      body[1] == '.' && d > 0)
    s = sign + body.substr(1);
  return right(s, w);
}

// Chooses between fixed and exponent form by the magnitude after rounding to d digits. The fixed
// form is followed by nb blanks where the exponent would stand, so both forms line up in a column.
// 123.456 under G12.4 is 123.5 right-justified in 8 columns, then 4 blanks.
std::string general_form(double v, int w, int d, int k, int e) {
  if (!std::isfinite(v)) return special(v, w);
  int nb = e > 0 ? e + 2 : 4;
  if (d < 1 || d > 300) return exp_form(v, w, d, k, e, 'E');
  if (v == 0)
    return fixed_form(v, w - nb, d - 1, 0) + std::string(static_cast<std::size_t>(nb), ' ');
  std::string digits;
  int X = 0;
  sig_digits(v, d, digits, X);
  // X comes from the rounded digits, so with d = 4 the value 9999.6 rounds to 0.1000 * 10**5, has
  // X = 5 and takes the exponent form. The scale factor applies only to the exponent form.
  if (X >= 0 && X <= d)
    return fixed_form(v, w - nb, d - X, 0) + std::string(static_cast<std::size_t>(nb), ' ');
  return exp_form(v, w, d, k, e, 'E');
}

std::string logical_form(bool b, int w) {
  return right(b ? "T" : "F", w < 1 ? 1 : w);
}

// ---------------------------------------------------------------- list cursors

// A read target element: one scalar of the list, or one element of an array target.
struct Slot {
  enum Kind { Int, Float, Double, Bool, String } kind;
  void* p;
};

// Walks the target list as a flat sequence of scalars. settle() runs at construction and after
// each finished target to step over empty arrays, so whenever done() is false slot() refers to an
// existing element. Neither slot() nor next() may be called once done() is true.
class TargetCursor {
 public:
  explicit TargetCursor(std::span<const ReadTarget> list) : list_(list) { settle(); }
  bool done() const { return i_ >= list_.size(); }
  Slot slot() const {
    const ReadTarget& t = list_[i_];
    // The case numbers are the positions of the alternatives in ReadTarget. Reordering that
    // variant means changing this switch, length() and the one in list_read.cpp.
    switch (t.index()) {
      case 0:
        return {Slot::Int, std::get<0>(t)};
      case 1:
        return {Slot::Float, std::get<1>(t)};
      case 2:
        return {Slot::Double, std::get<2>(t)};
      case 3:
        return {Slot::Bool, std::get<3>(t)};
      case 4:
        return {Slot::String, std::get<4>(t)};
      case 5:
        return {Slot::Int, &std::get<5>(t)[j_]};
      case 6:
        return {Slot::Float, &std::get<6>(t)[j_]};
      default:
        return {Slot::Double, &std::get<7>(t)[j_]};
    }
  }
  void next() {
    ++j_;
    if (j_ >= length(list_[i_])) {
      ++i_;
      j_ = 0;
      settle();
    }
  }

 private:
  static std::size_t length(const ReadTarget& t) {
    switch (t.index()) {
      case 5:
        return std::get<5>(t).size();
      case 6:
        return std::get<6>(t).size();
      case 7:
        return std::get<7>(t).size();
      default:
        return 1;
    }
  }
  void settle() {
    while (i_ < list_.size() && length(list_[i_]) == 0) ++i_;
  }
  std::span<const ReadTarget> list_;
  std::size_t i_ = 0, j_ = 0;
};

// ---------------------------------------------------------------- formatted read

bool store_int(const Slot& s, std::int64_t v) {
  switch (s.kind) {
    case Slot::Int:
      if (v < INT32_MIN || v > INT32_MAX) return false;
      *static_cast<std::int32_t*>(s.p) = static_cast<std::int32_t>(v);
      return true;
    case Slot::Float:
      *static_cast<float*>(s.p) = static_cast<float>(v);
      return true;
    case Slot::Double:
      *static_cast<double*>(s.p) = static_cast<double>(v);
      return true;
    default:
      return false;
  }
}

// Converts one field according to both the descriptor and the type of the target. False means
// either bad text or a pairing that is not allowed, and the caller reports both as Error.
bool convert_field(const FormatItem& it, std::string_view f, int scale, bool bz, const Slot& s) {
  switch (it.kind) {
    case ItemKind::I: {
      std::int64_t v;
      return detail::parse_int_field(f, bz, v) && store_int(s, v);
    }
    case ItemKind::F:
    case ItemKind::E:
    case ItemKind::D:
    case ItemKind::G:
      if (s.kind == Slot::Double)
        return detail::parse_real_field(f, it.d, scale, bz, *static_cast<double*>(s.p));
      if (s.kind == Slot::Float)
        return detail::parse_real_field(f, it.d, scale, bz, *static_cast<float*>(s.p));
      if (s.kind == Slot::Int && it.kind == ItemKind::G) {
        std::int64_t v;
        return detail::parse_int_field(f, bz, v) && store_int(s, v);
      }
      if (s.kind == Slot::String && it.kind == ItemKind::G) {
        static_cast<std::string*>(s.p)->assign(f);
        return true;
      }
      return false;
    case ItemKind::L: {
      if (s.kind != Slot::Bool) return false;
      std::size_t i = 0;
      while (i < f.size() && f[i] == ' ') ++i;
      if (i < f.size() && f[i] == '.') ++i;
      // A blank field, or one holding just a point, reads as false. Otherwise the first letter
      // after the optional point decides, so ".TRUE." and "T" are equal.
      if (i >= f.size()) {
        *static_cast<bool*>(s.p) = false;
        return true;
      }
      char c = up(f[i]);
      if (c != 'T' && c != 'F') return false;
      *static_cast<bool*>(s.p) = c == 'T';
      return true;
    }
    case ItemKind::A:
      if (s.kind != Slot::String) return false;
      static_cast<std::string*>(s.p)->assign(f);
      return true;
    default:
      return false;
  }
}

// The read loop behind both read_formatted overloads; next_record fills rec and returns false when
// no record is left. It steps ip through the items and pos through the record. Once the list is
// complete, items go on being obeyed until a data descriptor, a colon or the end of the format, so
// a trailing "/" still consumes a record.
template <typename Next>
ReadStatus run_read(Next&& next_record, const Format& fmt, std::span<const ReadTarget> list) {
  const auto& items = fmt.items();
  std::string rec;
  // A record is taken before anything else, so even an empty list consumes one.
  if (!next_record(rec)) return ReadStatus::End;
  std::size_t pos = 0;
  int scale = 0;
  bool bz = false;
  TargetCursor cur(list);
  std::size_t ip = 0;
  bool data_in_pass = false;
  std::string wide;  // only for fields padded past the record end
  while (true) {
    if (ip == items.size()) {
      if (cur.done()) return ReadStatus::Ok;
      // A format without data descriptors can never satisfy the list.
      if (!data_in_pass) return ReadStatus::Error;
      // Reversion starts a new record. The scale factor and the blank mode are deliberately left
      // alone, so a 1P seen earlier still applies.
      if (!next_record(rec)) return ReadStatus::End;
      pos = 0;
      ip = fmt.reversion();
      data_in_pass = false;
      continue;
    }
    const FormatItem& it = items[ip];
    if (is_data(it.kind)) {
      for (int r = 0; r < it.repeat; ++r) {
        if (cur.done()) return ReadStatus::Ok;
        Slot s = cur.slot();
        std::size_t w;
        if (it.w >= 0) {
          // A without a width: the current length of the target string is the width, so a caller
          // sizes the string beforehand to ask for that many characters. An empty string takes the
          // rest of the record.
          w = static_cast<std::size_t>(it.w);
        } else if (s.kind == Slot::String && !static_cast<std::string*>(s.p)->empty()) {
          w = static_cast<std::size_t>(static_cast<std::string*>(s.p)->size());
        } else {
          w = pos < rec.size() ? rec.size() - pos : 0;
        }
        std::string_view field;
        if (pos + w <= rec.size()) {
          field = std::string_view(rec).substr(pos, w);
        } else {
          // The field reaches past the end of the record, so what is left of it is copied over w
          // blanks. wide lives outside the loop because field is only a view into it.
          wide.assign(w, ' ');
          if (pos < rec.size()) wide.replace(0, rec.size() - pos, rec, pos, rec.size() - pos);
          field = wide;
        }
        if (!convert_field(it, field, scale, bz, s)) return ReadStatus::Error;
        pos += w;
        cur.next();
        data_in_pass = true;
      }
    } else {
      switch (it.kind) {
        case ItemKind::Slash:
          // Each step discards the rest of the current record, so 3/ lands on the third record
          // after this one.
          for (int r = 0; r < it.repeat; ++r) {
            if (!next_record(rec)) return ReadStatus::End;
          }
          pos = 0;
          break;
        case ItemKind::Colon:
          if (cur.done()) return ReadStatus::Ok;
          break;
        case ItemKind::X:
        case ItemKind::TR:
          // pos may go past the end of the record; fields read from there are blank.
          pos += static_cast<std::size_t>(it.w);
          break;
        case ItemKind::T:
          pos = static_cast<std::size_t>(it.w - 1);
          break;
        case ItemKind::TL:
          // Moving left stops at column one. Fields already read can be read again this way.
          pos = pos > static_cast<std::size_t>(it.w) ? pos - static_cast<std::size_t>(it.w) : 0;
          break;
        case ItemKind::P:
          scale = it.d;
          break;
        case ItemKind::BN:
          bz = false;
          break;
        case ItemKind::BZ:
          bz = true;
          break;
        default:
          break;  // literals have no meaning on input
      }
    }
    ++ip;
  }
}

// ---------------------------------------------------------------- formatted write

class RecordBuilder {
 public:
  void put(std::string_view s) {
    if (pos_ > rec_.size()) rec_.resize(pos_, ' ');
    // After a move to the left, new text replaces what is there and only the excess is appended:
    // "abcdef", tab(2), put("XY") gives "abXYef".
    std::size_t over = std::min(s.size(), rec_.size() - pos_);
    rec_.replace(pos_, over, s.substr(0, over));
    rec_.append(s.substr(over));
    pos_ += s.size();
  }
  void skip(std::size_t n) { pos_ += n; }
  void tab(std::size_t col) { pos_ = col; }
  void back(std::size_t n) { pos_ = pos_ > n ? pos_ - n : 0; }
  void end(std::vector<std::string>& out) {
    out.push_back(std::move(rec_));
    // A moved-from string has an unspecified value, so it is cleared before the next record
    // begins.
    rec_.clear();
    pos_ = 0;
  }

 private:
  std::string rec_;
  std::size_t pos_ = 0;
};

// Formats one value under one data descriptor. Exactly one of the three pointers is set, so once
// text is ruled out a null dv means that iv is valid. Pairings the descriptor cannot edit give
// asterisks instead of an error.
std::string edit_value(const FormatItem& it, const WriteValue& v, int scale) {
  const long long* iv = std::get_if<long long>(&v);
  const double* dv = std::get_if<double>(&v);
  const std::string* sv = std::get_if<std::string>(&v);
  int w = it.w;
  switch (it.kind) {
    case ItemKind::I:
      if (iv) return fmt_i(*iv, w, it.e);
      return stars(w < 1 ? 1 : w);
    case ItemKind::F:
      if (sv) return stars(w);
      return fixed_form(dv ? *dv : static_cast<double>(*iv), w, it.d, scale);
    case ItemKind::E:
    case ItemKind::D:
      if (sv) return stars(w);
      return exp_form(dv ? *dv : static_cast<double>(*iv), w, it.d, scale, it.e,
                      it.kind == ItemKind::D ? 'D' : 'E');
    case ItemKind::G:
      if (sv) return fmt_a(*sv, w);
      if (iv) return fmt_i(*iv, w);
      return general_form(*dv, w, it.d, scale, it.e);
    case ItemKind::L:
      if (iv) return logical_form(*iv != 0, w);
      return stars(w < 1 ? 1 : w);
    case ItemKind::A:
      if (!sv) return stars(w < 1 ? 1 : w);
      return w < 0 ? *sv : fmt_a(*sv, w);
    default:
      return {};
  }
}

}  // namespace

// A default-constructed Format holds no list, so it shares one static empty vector. Otherwise the
// reference stays valid as long as some copy of the Format keeps the list alive.
const std::vector<FormatItem>& Format::items() const {
  static const std::vector<FormatItem> empty;
  return items_ ? *items_ : empty;
}

// On failure the reason goes to *error when a pointer was given; on success *error is not touched.
// Copies of the result share one immutable item list.
std::optional<Format> Format::parse(std::string_view text, std::string* error) {
  std::vector<FormatItem> items;
  std::size_t rev = 0;
  std::string err;
  Parser p(text);
  if (!p.run(items, rev, err)) {
    if (error) *error = err;
    return std::nullopt;
  }
  Format f;
  f.items_ = std::make_shared<const std::vector<FormatItem>>(std::move(items));
  f.reversion_ = rev;
  return f;
}

ReadStatus read_formatted(Unit& unit, const Format& fmt, std::span<const ReadTarget> list) {
  return run_read([&](std::string& r) { return unit.read_record(r); }, fmt, list);
}

ReadStatus read_formatted(std::span<const std::string> records, const Format& fmt,
                          std::span<const ReadTarget> list, std::size_t* consumed) {
  std::size_t n = 0;
  ReadStatus st = run_read(
      [&](std::string& r) {
        if (n >= records.size()) return false;
        r = records[n++];
        return true;
      },
      fmt, list);
  // The count is reported for End and Error as well, and includes the record on which conversion
  // failed.
  if (consumed) *consumed = n;
  return st;
}

// Mirrors run_read for output: it walks the items, starts a new record on each reversion, and
// stops at the first data descriptor that finds no value left. Literals and moves before that
// point are still carried out, and the record in progress is always emitted, so an empty list
// yields at least one record.
std::vector<std::string> write_formatted(const Format& fmt, std::span<const WriteValue> list) {
  const auto& items = fmt.items();
  std::vector<std::string> out;
  RecordBuilder rb;
  std::size_t li = 0;
  std::size_t ip = 0;
  int scale = 0;
  bool data_in_pass = false;
  while (true) {
    if (ip == items.size()) {
      if (li >= list.size()) break;
      if (!data_in_pass) {
        // Nothing in the format can take the values: a caller's error, not a silent loss.
        rb.end(out);
        throw FatalIo{kIoBadData,
                      "write_formatted: the format has no edit descriptor for the values"};
      }
      rb.end(out);
      ip = fmt.reversion();
      data_in_pass = false;
      continue;
    }
    const FormatItem& it = items[ip];
    if (is_data(it.kind)) {
      bool stop = false;
      for (int r = 0; r < it.repeat; ++r) {
        if (li >= list.size()) {
          stop = true;
          break;
        }
        rb.put(edit_value(it, list[li++], scale));
        data_in_pass = true;
      }
      if (stop) break;
    } else {
      switch (it.kind) {
        case ItemKind::Literal:
          rb.put(it.text);
          break;
        case ItemKind::Slash:
          for (int r = 0; r < it.repeat; ++r) rb.end(out);
          break;
        case ItemKind::Colon:
          if (li >= list.size()) {
            // A break would leave only the switch. Jumping to the end of the items lets the test
            // at the top of the loop finish, since no values remain.
            ip = items.size();
            continue;
          }
          break;
        case ItemKind::X:
        case ItemKind::TR:
          rb.skip(static_cast<std::size_t>(it.w));
          break;
        case ItemKind::T:
          rb.tab(static_cast<std::size_t>(it.w - 1));
          break;
        case ItemKind::TL:
          rb.back(static_cast<std::size_t>(it.w));
          break;
        case ItemKind::P:
          scale = it.d;
          break;
        default:
          break;
      }
    }
    ++ip;
  }
  rb.end(out);
  return out;
}

// All records are built before the first one is written, so when the format cannot take the values
// the exception leaves the unit without partial output.
void write_formatted(Unit& unit, const Format& fmt, std::span<const WriteValue> list) {
  for (const auto& r : write_formatted(fmt, list)) unit.write_record(r);
}

std::string fmt_i(long long v, int w, int m) {
  unsigned long long a =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  // With m = 0 a zero value has no digits, so the field is all blanks.
  std::string digits = (m == 0 && v == 0) ? std::string() : std::to_string(a);
  // The zeros go in before the sign is attached: -5 with w = 6 and m = 3 is "  -005".
  if (m > 0 && static_cast<int>(digits.size()) < m)
    digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  std::string s = (v < 0 ? "-" : "") + digits;
  if (w <= 0) return s;
  return right(s, w);
}

std::string fmt_f(double v, int w, int d, int scale) {
  return fixed_form(v, w, d, scale);
}

std::string fmt_e(double v, int w, int d, int scale, int e) {
  return exp_form(v, w, d, scale, e, 'E');
}

std::string fmt_g(double v, int w, int d, int scale) {
  return general_form(v, w, d, scale, 0);
}

// Text that is too long keeps its leftmost w characters and shorter text is padded on the left, so
// "ab" with w = 5 is "   ab". A negative w means the natural length.
std::string fmt_a(std::string_view s, int w) {
  if (w < 0) return std::string(s);
  if (s.size() >= static_cast<std::size_t>(w))
    return std::string(s.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + std::string(s);
}

std::string fmt_x(int n) {
  return std::string(static_cast<std::size_t>(std::max(n, 0)), ' ');
}

}  // namespace korva
