// Small services every part of the engine uses: the growth rule of arrays, the stored
// (interned) copies of names, comparisons, in-place text edits and two numeric helpers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geochem/core/hash_table.h"

namespace kaldera {

struct Engine;

// The stored-string table: one copy of each text for the whole run, so records share
// names and names from the table compare by identity.
struct StringPool {
  std::unique_ptr<linear_hash_table<std::string>> table;  // keys view into storage
  std::vector<std::unique_ptr<std::string>> storage;
  int count = 0;
  std::vector<double> zeros;  // scratch array of fill_zeros
};

inline constexpr int string_pool_buckets = 3000;

// The capacity after growing an array of capacity old so that index n fits.
int space_capacity(int old_capacity, int n);

// Throws the fatal "Illegal argument to function space." (after the input error).
[[noreturn]] void space_illegal_argument(Engine& e);

// Makes array hold entry n (n = -1: allocate the current capacity). capacity follows the
// growth rule: doubling while at most 1000, +1000 beyond, at least n + 1.
template <class T>
T* space(Engine& e, std::vector<T>& array, int n, int& capacity) {
  if (n == -1) {
    array.resize(static_cast<std::size_t>(capacity > 0 ? capacity : 0));
    return array.data();
  }
  if (n < -1) space_illegal_argument(e);
  if (n + 1 < capacity) {
    if (array.size() < static_cast<std::size_t>(capacity))
      array.resize(static_cast<std::size_t>(capacity));
    return array.data();
  }
  capacity = space_capacity(capacity, n);
  array.resize(static_cast<std::size_t>(capacity));
  return array.data();
}

template <class T>
std::nullptr_t free_and_null(std::unique_ptr<T>& p) {
  p.reset();
  return nullptr;
}

// Writes n zeros into dest; returns dest.
double* fill_zeros(Engine& e, double* dest, int n);

// The engine's one stored copy of text (entered on first use).
const std::string* string_intern(Engine& e, std::string_view text);
// nullptr for nullptr.
const std::string* string_intern(Engine& e, const std::string* text);
const std::string* string_intern(Engine& e, const char* text);
// The text of an interned name, or an empty text for a missing one (for printing).
inline const std::string& name_of(const std::string* name) {
  static const std::string empty;
  return name != nullptr ? *name : empty;
}

std::unique_ptr<std::string> duplicate_string(const std::string* text);
// text followed by blanks up to n characters (a longer text is copied whole).
std::string string_pad_right(std::string_view text, int n);

// White space as the C locale classifies it (blank, tab, newline, vt, ff, cr).
inline bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 0 nothing removed, 1 something removed, 2 no visible character remains.
int trim_left(std::string& text);
int trim_right(std::string& text);
int trim_both(std::string& text);
std::string& remove_whitespace(std::string& text);
// Replaces the first occurrence of find; 1, or 0 when find does not occur.
int replace_first(std::string_view find, std::string_view replacement, std::string& text);
std::string& lowercase_in_place(std::string& text);
std::string to_lower(std::string_view text);
inline char lower_char(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// -1, 0 or 1 comparing both texts in lower case, byte by byte.
int compare_nocase(std::string_view a, std::string_view b);
// The same with only a turned to lower case.
int compare_nocase_first(std::string_view a, std::string_view b);

// 10^x through exp(x ln 10); 0 below -40, 1000 above 3.
double pow10_limited(const Engine& e, double x);
// 1 when |a - b| <= tolerance, else 0 (0 for a NaN difference).
int equal_within(double a, double b, double tolerance);

}  // namespace kaldera
