/*
 * Implements the array growth rule, the interning of names, text edits and comparisons, and two
 * numeric helpers. string_intern looks a text up in the engine's pool and, when it is new, stores
 * an owned copy and enters that copy in the hash table. The edits change the caller's string, and
 * the trimming functions report the outcome as a code. Case folding goes through lower_char, which
 * touches only A to Z, so results do not depend on the locale.
 */
#include "geochem/core/strings.h"

#include <cmath>

#include "geochem/core/engine.h"

namespace kaldera {

int space_capacity(int old_capacity, int n) {
  int capacity = old_capacity <= 1000 ? 2 * old_capacity : old_capacity + 1000;
  // Growth alone may not reach index n: capacity 16 doubles to 32, but n = 40 raises it to 41.
  // This also lifts a capacity of 0, which doubling leaves at 0.
  if (capacity < n + 1) capacity = n + 1;
  return capacity;
}

[[noreturn]] void space_illegal_argument(Engine& e) {
  report_error(e, "Illegal argument to function space.", 0);
  report_error(e, "Program terminating.", 1);
  throw EngineFatal{e.messages.input_error_count};
}

double* fill_zeros(Engine& e, double* dest, int n) {
  if (n <= 0) return dest;
  std::vector<double>& zeros = e.strings.zeros;
  if (zeros.size() < static_cast<std::size_t>(n)) zeros.resize(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) dest[i] = zeros[static_cast<std::size_t>(i)];
  return dest;
}

const std::string* string_intern(Engine& e, std::string_view text) {
  StringPool& pool = e.strings;
  if (!pool.table && hash_create(string_pool_buckets, pool.table) != 1) throw std::bad_alloc();
  if (hash_entry<std::string>* found = hash_search(*pool.table, text, nullptr, 0))
    return found->data;
  pool.storage.push_back(std::make_unique<std::string>(text));
  std::string* stored = pool.storage.back().get();
  // The key must be the stored copy, not the caller's text, because the table keeps a view that
  // has to stay valid after this call.
  hash_entry<std::string>* entry = hash_search(*pool.table, *stored, stored, 1);
  if (entry == nullptr) {
    // Dropping the copy keeps storage and table in step when the entry could not be made.
    pool.storage.pop_back();
    throw std::bad_alloc();
  }
  ++pool.count;
  return stored;
}

const std::string* string_intern(Engine& e, const std::string* text) {
  return text == nullptr ? nullptr : string_intern(e, std::string_view(*text));
}

const std::string* string_intern(Engine& e, const char* text) {
  return text == nullptr ? nullptr : string_intern(e, std::string_view(text));
}

std::unique_ptr<std::string> duplicate_string(const std::string* text) {
  return text == nullptr ? nullptr : std::make_unique<std::string>(*text);
}

std::string string_pad_right(std::string_view text, int n) {
  std::string s(text);
  if (static_cast<int>(s.size()) < n) s.append(static_cast<std::size_t>(n) - s.size(), ' ');
  return s;
}

int trim_left(std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && is_white(text[i])) ++i;
  // A blank or empty text returns 2 and is left as it was, blanks included, so callers must test
  // the code rather than emptiness.
  if (i == text.size()) return 2;
  if (i == 0) return 0;
  text.erase(0, i);
  return 1;
}

int trim_right(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && is_white(text[end - 1])) --end;
  if (end == 0) return 2;
  if (end == text.size()) return 0;
  text.erase(end);
  return 1;
}

int trim_both(std::string& text) {
  const int left = trim_left(text);
  if (left == 2) return 2;
  const int right = trim_right(text);
  return (left == 0 && right == 0) ? 0 : 1;
}

std::string& remove_whitespace(std::string& text) {
  std::size_t j = 0;
  // The write position j never passes the read position, so only characters already read are
  // overwritten.
  for (char c : text)
    if (!is_white(c)) text[j++] = c;
  text.resize(j);
  return text;
}

int replace_first(std::string_view find, std::string_view replacement, std::string& text) {
  const std::size_t at = text.find(find);
  if (at == std::string::npos) return 0;
  text.replace(at, find.size(), replacement);
  return 1;
}

std::string& lowercase_in_place(std::string& text) {
  for (char& c : text) c = lower_char(c);
  return text;
}

std::string to_lower(std::string_view text) {
  std::string s(text);
  return lowercase_in_place(s);
}

namespace {
int compare_lowered(std::string_view a, std::string_view b, bool lower_b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned, so those above 127 sort after ASCII whether or not char is
    // signed.
    const unsigned char ca = static_cast<unsigned char>(lower_char(a[i]));
    const unsigned char cb = static_cast<unsigned char>(lower_b ? lower_char(b[i]) : b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
}  // namespace

int compare_nocase(std::string_view a, std::string_view b) {
  return compare_lowered(a, b, true);
}
// The second text must already be in lower case: "ABC" against "abc" gives 0, but "abc" against
// "ABC" gives 1.
int compare_nocase_first(std::string_view a, std::string_view b) {
  return compare_lowered(a, b, false);
}

double pow10_limited(const Engine& e, double x) {
  if (x < -40.0) return 0.0;
  if (x > 3.0) return 1000.0;
  // Falls back to computing ln 10 while the setting is still 0, which would otherwise turn every
  // result into 1.
  const double ln10 = e.settings.ln10 != 0.0 ? e.settings.ln10 : std::log(10.0);
  return std::exp(x * ln10);
}

int equal_within(double a, double b, double tolerance) {
  const double d = std::fabs(a - b);
  return d <= tolerance ? 1 : 0;  // false for a NaN difference
}

}  // namespace kaldera
