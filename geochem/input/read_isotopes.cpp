// ISOTOPES, ISOTOPE_RATIOS, ISOTOPE_ALPHAS and CALCULATE_VALUES: the minor isotopes of
// elements with their units and standards, and named values computed by BASIC programs
// after every equilibrium calculation, some shown as isotope ratios or fractionations.
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/hash_table.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/isotope_tables.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Lower-case copy of a name, used as the table key for ratios, alphas and calculated values. Those
// three are entered under this key and looked up through it, so "Abc" and "ABC" reach the same
// record; storing and finding must keep using the same folding. Master isotopes do not pass
// through here and keep their spelling in the key.
std::string lowered(std::string_view name) {
  std::string key(name);
  lowercase_in_place(key);
  return key;
}

// Looks a key up without creating anything. A table that was not set up gives nullptr just as an
// absent key does, so callers need a single test. The pointer is borrowed: the record belongs to
// the list that store_record fills.
template <class T>
T* find_in(const std::unique_ptr<linear_hash_table<T>>& table, std::string_view key) {
  if (!table) return nullptr;
  hash_entry<T>* entry = hash_search(*table, key, nullptr, 0);
  return entry != nullptr ? entry->data : nullptr;
}

// The record of key, created (and entered under the interned key) when absent; an
// existing record is reset by the caller. nullptr after the hash-table error.
template <class T>
T* store_record(Engine& e, std::vector<std::unique_ptr<T>>& list,
                std::unique_ptr<linear_hash_table<T>>& table, const std::string* key,
                const char* hash_error) {
  // A repeated definition gets the record already listed, so its address stays the same and the
  // list gains no second entry for the key.
  if (T* found = find_in(table, *key)) return found;
  auto made = std::make_unique<T>();
  // The table receives the bare pointer while the unique_ptr still owns the record. If the entry
  // fails, the record is destroyed on return and the list has not been touched.
  if (!table || hash_search(*table, *key, made.get(), 1) == nullptr) {
    input_error(e, hash_error);
    return nullptr;
  }
  // Moving the unique_ptr hands over ownership without moving the record, so the pointer just
  // entered in the table stays valid here and when the vector grows later.
  list.push_back(std::move(made));
  return list.back().get();
}

// Finds or creates the record of an element or isotope and resets it, so a second definition drops
// the earlier units and standard. The caller fills those two in afterwards. Returns nullptr once
// the hash-table error has been reported.
master_isotope* master_isotope_store(Engine& e, const std::string& name, element* elt, int minor) {
  IsotopeTables& iso = e.solver.isotopes;
  const std::string* key = string_intern(e, name);
  master_isotope* mi = store_record(e, iso.master_isotopes, iso.master_isotope_hash, key,
                                    "Hash table error in master_isotope_store.");
  if (mi == nullptr) return nullptr;
  // Must be read before the reset on the next line, which would clear the link with the other
  // fields.
  master* kept = mi->master_ptr;
  *mi = master_isotope{};
  mi->name = key;
  mi->master_ptr = kept;  // linked again by the preparation after the read
  mi->elt = elt;
  mi->minor_isotope = minor;
  mi->total_is_major = 0;
  return mi;
}

// The shared shape of ISOTOPE_RATIOS and ISOTOPE_ALPHAS: no options, "name [second]".
template <class Store>
int read_named_pairs(Engine& e, const char* unknown_text, Store store) {
  {
    // The keyword line is parsed for a number range and description, but the results end with
    // these braces: records of these blocks are identified by name alone.
    int n_user = 0, n_user_end = 0;
    std::string description;
    read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  }
  for (;;) {
    std::size_t next = 0;
    // With no option list there is nothing to match, so a result that is neither an end code nor a
    // data line goes to the unknown-input error.
    const int opt = get_option(e, nullptr, 0, &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    if (opt != option_data) {
      input_error_with_line(e, unknown_text);
      continue;
    }
    // A copy, so that the cursor and the messages written by store work on text that does not
    // depend on the reader's buffer.
    const std::string line = e.line_reader.input_line;
    cursor c{line, 0};
    std::string name;
    std::string second;
    int length = 0;
    const bool has_name = copy_next_word(name, c, &length) != word_empty;
    // The second word is looked for only after a first one was found. A line "a b c" gives a and
    // b, with c ignored; a line "a" gives a and no second word.
    const bool has_second = has_name && copy_next_word(second, c, &length) != word_empty;
    // A missing word is passed as a null pointer, and the callback decides what that means: the
    // ratios report a missing second word, the alphas accept it.
    store(line, has_name ? &name : nullptr, has_second ? &second : nullptr);
  }
}

}  // namespace

// Uses the name exactly as given, matching master_isotope_store, which enters it without lowering.
master_isotope* find_master_isotope(Engine& e, std::string_view name) {
  return find_in(e.solver.isotopes.master_isotope_hash, name);
}

isotope_ratio* find_isotope_ratio(Engine& e, std::string_view name) {
  return find_in(e.solver.isotopes.isotope_ratio_hash, lowered(name));
}

isotope_alpha* find_isotope_alpha(Engine& e, std::string_view name) {
  return find_in(e.solver.isotopes.isotope_alpha_hash, lowered(name));
}

// The key is folded as in read_calculate_values_block, so the spelling in a call need not match
// the definition in case.
calculate_value* find_calculate_value(Engine& e, std::string_view name) {
  return find_in(e.solver.isotopes.calculate_value_hash, lowered(name));
}

// A data line names an element, which stays current until the next data line, and each "isotope"
// line is attached to that element. A bad line is reported and skipped, so reading goes on to the
// end of the block. The result is the code that ended it.
int read_isotopes_block(Engine& e) {
  static constexpr const char* options[] = {"isotope", "total_is_major"};
  element* current = nullptr;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, 2, &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    const std::string line = e.line_reader.input_line;
    const std::string& raw = e.line_reader.raw_input_line;
    if (opt == option_data) {
      cursor c{line, 0};
      std::string word;
      int length = 0;
      if (copy_next_word(word, c, &length) == word_empty) {
        input_error(e, korva::cformat("Expecting an element name for isotope definition, %s. "
                                      "ISOTOPES data block.",
                                      raw.c_str()));
        continue;
      }
      current = element_store(e, word);
      // The element gets a record of its own with the minor flag 0, while the isotopes listed
      // under it get 1. The result can be ignored because a failure has already been reported and
      // the isotope lines need only current.
      master_isotope_store(e, word, current, 0);
      continue;
    }
    if (opt == 0) {
      // An isotope line before any element line has no element to belong to, so it is refused
      // before a record is made.
      if (current == nullptr) {
        input_error(e, korva::cformat("The element of which this isotope is a minor isotope "
                                      "has not been defined, %s. ISOTOPES data block.",
                                      raw.c_str()));
        continue;
      }
      const std::string rest(rest_of(line, next));
      cursor c{rest, 0};
      std::string name;
      int length = 0;
      copy_next_word(name, c, &length);
      // The record is stored, and an earlier definition reset, before the units and standard are
      // read. A line refused further down therefore still leaves the isotope registered, with the
      // missing fields at their defaults.
      master_isotope* mi = master_isotope_store(e, name, current, 1);
      if (mi == nullptr) continue;
      std::string units;
      if (copy_next_word(units, c, &length) == word_empty) {
        input_error(e,
                    korva::cformat("Expecting units for isotopic values, %s. ISOTOPES data block.",
                                   raw.c_str()));
        continue;
      }
      mi->units = string_intern(e, units);
      std::string standard;
      copy_next_word(standard, c, &length);
      double value = 0.0;
      if (!read_real(standard, value)) {
        input_error(e,
                    korva::cformat("Expecting isotope ratio of standard, %s. ISOTOPES data block.",
                                   raw.c_str()));
        continue;
      }
      // Every conversion divides by the standard.
      if (!(value > 0.0)) {
        // The test is written as not greater than zero, so a NaN is refused along with zero and
        // negative values.
        input_error(e, korva::cformat("The isotope ratio of the standard must be greater than "
                                      "zero, %s. ISOTOPES data block.",
                                      raw.c_str()));
        continue;
      }
      mi->standard = value;
      continue;
    }
    // This option is still recognised, but it only produces a warning; the total_is_major field
    // stays at the 0 set by master_isotope_store.
    if (opt == 1) {
      report_warning(e,
                     "Obsolete identifier. The total of the element must be the sum of all "
                     "isotopes. ISOTOPES data block.\n" +
                         raw);
      continue;
    }
    input_error_with_line(e, "Unknown input in ISOTOPES keyword.");
  }
}

int read_isotope_ratios_block(Engine& e) {
  IsotopeTables& iso = e.solver.isotopes;
  return read_named_pairs(
      e, "Unknown input in ISOTOPE_RATIOS keyword.",
      [&](const std::string& line, const std::string* name, const std::string* isotope) {
        if (name == nullptr) {
          input_error(e, korva::cformat("Expecting a name for isotope_ratio definition, %s. "
                                        "ISOTOPE_RATIOS data block.",
                                        line.c_str()));
          return;
        }
        // The lowered name is the table key, while the record below keeps the spelling of the
        // input.
        isotope_ratio* r = store_record(e, iso.isotope_ratios, iso.isotope_ratio_hash,
                                        string_intern(e, lowered(*name)),
                                        "Hash table error in isotope_ratio_store.");
        if (r == nullptr) return;
        *r = isotope_ratio{};
        r->name = string_intern(e, *name);
        // By now the ratio is already stored, so after this error it remains defined without an
        // isotope name.
        if (isotope == nullptr) {
          input_error(e, korva::cformat("Expecting a name of isotope for an isotope_ratio "
                                        "definition, %s. ISOTOPE_RATIOS data block.",
                                        line.c_str()));
          return;
        }
        r->isotope_name = string_intern(e, *isotope);
      });
}

int read_isotope_alphas_block(Engine& e) {
  IsotopeTables& iso = e.solver.isotopes;
  return read_named_pairs(
      e, "Unknown input in ISOTOPE_ALPHAS keyword.",
      [&](const std::string& line, const std::string* name, const std::string* named_logk) {
        if (name == nullptr) {
          input_error(e, korva::cformat("Expecting a name for isotope_alpha definition, %s. "
                                        "ISOTOPE_ALPHAS data block.",
                                        line.c_str()));
          return;
        }
        isotope_alpha* a = store_record(e, iso.isotope_alphas, iso.isotope_alpha_hash,
                                        string_intern(e, lowered(*name)),
                                        "Hash table error in isotope_alpha_store.");
        if (a == nullptr) return;
        *a = isotope_alpha{};
        a->name = string_intern(e, *name);
        // The second word is optional here; without it named_logk keeps its default.
        if (named_logk != nullptr) a->named_logk = string_intern(e, *named_logk);
      });
}

// Alternates between name lines and program lines. A name line opens a definition and turns
// program mode on, the following lines are appended to its text, and "end" turns back to names.
// Without an "end", the next name would be taken as another program line.
int read_calculate_values_block(Engine& e) {
  static constexpr const char* options[] = {"start", "end"};
  IsotopeTables& iso = e.solver.isotopes;
  {
    int n_user = 0, n_user_end = 0;
    std::string description;
    read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  }
  calculate_value* current = nullptr;
  bool program_mode = false;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, 2, &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    if (opt == 0 || opt == 1) {
      program_mode = opt == 0;
      continue;
    }
    if (opt != option_data) {
      input_error_with_line(e, "Unknown input in CALCULATE_VALUE keyword.");
      continue;
    }
    const std::string line = e.line_reader.input_line;
    if (program_mode) {
      // A program line before any name has no definition to go to.
      if (current == nullptr) {
        input_error_with_line(e,
                              "Expecting a name for calculate_value definition before its "
                              "program lines. CALCULATE_VALUES data block.");
        continue;
      }
      // Each line is added with a leading semicolon, so "10 a = 1" and "20 b = 2" are kept as ";10
      // a = 1;20 b = 2".
      current->commands += ";";
      current->commands += line;
      continue;
    }
    cursor c{line, 0};
    std::string name;
    int length = 0;
    if (copy_next_word(name, c, &length) == word_empty) {
      input_error(e, korva::cformat("Expecting a name for calculate_value definition, %s. "
                                    "CALCULATE_VALUES data block.",
                                    line.c_str()));
      continue;
    }
    calculate_value* cv =
        store_record(e, iso.calculate_values, iso.calculate_value_hash,
                     string_intern(e, lowered(name)), "Hash table error in calculate_value_store.");
    if (cv == nullptr) continue;
    // Called before the fields below are refilled, for new and redefined records alike.
    free_calculate_value(e, cv);
    cv->name = string_intern(e, name);
    cv->value = 0.0;
    cv->calculated = 0;
    // Program lines are appended, so without this a redefinition would continue the old program.
    cv->commands.clear();
    cv->new_def = 1;
    current = cv;
    // The program follows its name directly, which makes "start" optional.
    program_mode = true;
  }
}

}  // namespace kaldera
