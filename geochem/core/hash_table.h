// Name-keyed tables grown one bucket at a time by linear hashing, with a fixed
// directory of 256 segments of 256 buckets. Keys are held by reference (the caller
// keeps the text alive as long as the table); each entry carries one data pointer.
// There is no removal of single entries: a table is emptied only by destroying it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kaldera {

inline constexpr int hash_segment_size = 256;
inline constexpr int hash_directory_size = 256;
inline constexpr int hash_max_load_factor = 5;
inline constexpr int hash_min_load_factor = 1;
inline constexpr std::uint32_t hash_prime = 1048583u;

// The byte hash of a key: h = (h * 37) ^ (c - 32) in unsigned 32-bit arithmetic, mod prime.
std::uint32_t hash_key(std::string_view key);

// Each entry owns the rest of its chain; the data is the caller's.
template <class T>
struct hash_entry {
  std::string_view key;  // the caller's text, never copied
  T* data = nullptr;
  std::unique_ptr<hash_entry> next;
};

template <class T>
using hash_chain = std::unique_ptr<hash_entry<T>>;

template <class T>
struct hash_segment {
  hash_chain<T> head[hash_segment_size];
};

template <class T>
struct linear_hash_table {
  // 32-bit fields: with 16-bit ones the doubling of maxp past 32768 would overflow.
  int p = 0;              // next bucket to split
  int maxp = 0;           // buckets in the current doubling cycle
  long key_count = 0;     // entries stored
  int segment_count = 0;  // rises by one at every split; the load test divides by it
  int min_load_factor = hash_min_load_factor;
  int max_load_factor = hash_max_load_factor;
  std::unique_ptr<hash_segment<T>> directory[hash_directory_size];

  linear_hash_table() = default;
  linear_hash_table(const linear_hash_table&) = delete;
  linear_hash_table& operator=(const linear_hash_table&) = delete;
  // Chains are released entry by entry, so a long chain cannot exhaust the stack.
  ~linear_hash_table() {
    for (auto& seg : directory) {
      if (!seg) continue;
      for (hash_chain<T>& head : seg->head) {
        while (head) head = std::move(head->next);
      }
    }
  }

  int address(std::string_view key) const {
    std::uint32_t h = hash_key(key);
    std::uint32_t a = h & static_cast<std::uint32_t>(maxp - 1);
    if (a < static_cast<std::uint32_t>(p)) a = h & static_cast<std::uint32_t>(2 * maxp - 1);
    return static_cast<int>(a);
  }
  hash_chain<T>& bucket(int a) {
    return directory[a / hash_segment_size]->head[a % hash_segment_size];
  }
};

// An empty table of at least 256 buckets (a power of two, at least the requested size).
// Returns 1, or 0 when memory runs out or more buckets than the directory can address
// are requested (then table stays empty).
template <class T>
int hash_create(long requested, std::unique_ptr<linear_hash_table<T>>& table) {
  table.reset();
  long buckets = hash_segment_size;
  while (buckets < requested) buckets *= 2;
  if (buckets > static_cast<long>(hash_segment_size) * hash_directory_size) return 0;
  try {
    auto t = std::make_unique<linear_hash_table<T>>();
    int segments = static_cast<int>(buckets / hash_segment_size);
    for (int i = 0; i < segments; ++i) t->directory[i] = std::make_unique<hash_segment<T>>();
    t->segment_count = segments;
    t->maxp = static_cast<int>(buckets);
    table = std::move(t);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// Action 0: the entry of the key or nullptr. Any other action: an absent key is entered
// with data (at the end of its chain) and the new entry returned; a present key returns
// the existing entry with its data unchanged. nullptr when an entry cannot be allocated.
// A segment that cannot be allocated during a split throws std::bad_alloc.
template <class T>
hash_entry<T>* hash_search(linear_hash_table<T>& table, std::string_view key,
                           std::type_identity_t<T>* data, int action) {
  hash_chain<T>* link = &table.bucket(table.address(key));
  for (; *link; link = &(*link)->next) {
    if ((*link)->key == key) return link->get();
  }
  if (action == 0) return nullptr;
  hash_chain<T> made;
  try {
    made = std::make_unique<hash_entry<T>>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  hash_entry<T>* entry = made.get();
  entry->key = key;
  entry->data = data;
  *link = std::move(made);
  ++table.key_count;

  const long per_bucket =
      table.key_count / (static_cast<long>(table.segment_count) * hash_segment_size);
  const long address_space = static_cast<long>(hash_segment_size) * hash_directory_size;
  if (per_bucket > table.max_load_factor && table.maxp + table.p < address_space) {
    const int old_address = table.p;
    const int new_address = table.maxp + table.p;
    if (new_address % hash_segment_size == 0)
      table.directory[new_address / hash_segment_size] = std::make_unique<hash_segment<T>>();
    if (++table.p == table.maxp) {
      table.maxp *= 2;
      table.p = 0;
    }
    ++table.segment_count;
    hash_chain<T>* old_link = &table.bucket(old_address);
    hash_chain<T>* new_tail = &table.bucket(new_address);
    while (*new_tail) new_tail = &(*new_tail)->next;
    while (*old_link) {
      if (table.address((*old_link)->key) == new_address) {
        hash_chain<T> q = std::move(*old_link);
        *old_link = std::move(q->next);
        *new_tail = std::move(q);
        new_tail = &(*new_tail)->next;
      } else {
        old_link = &(*old_link)->next;
      }
    }
  }
  return entry;
}

template <class T>
hash_entry<T>* hash_search(const std::unique_ptr<linear_hash_table<T>>& table, std::string_view key,
                           std::type_identity_t<T>* data, int action) {
  return hash_search(*table, key, data, action);
}

// Deletes the data of every entry (which must have been allocated with new) and sets it
// to nullptr; the entries stay. No table: nothing happens.
template <class T>
void hash_free_data(linear_hash_table<T>* table) {
  if (table == nullptr) return;
  for (auto& seg : table->directory) {
    if (!seg) continue;
    for (const hash_chain<T>& head : seg->head)
      for (hash_entry<T>* q = head.get(); q != nullptr; q = q->next.get()) {
        delete q->data;
        q->data = nullptr;
      }
  }
}

// Releases every entry, segment and the header (not the keys or data); 0 for no table.
template <class T>
int hash_destroy(std::unique_ptr<linear_hash_table<T>>& table) {
  if (!table) return 0;
  table.reset();
  return 1;
}

}  // namespace kaldera
