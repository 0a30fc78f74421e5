/*
 * Checks the linear hash table that grows by splitting one bucket at a time, reaching buckets
 * through a directory of 256-bucket segments. The tests cover starting sizes, the hash values, the
 * exact moments of splitting, and what happens to keys and data. hash_search both finds and
 * enters, depending on its last argument. A large random run is compared with std::unordered_map,
 * and the directory is walked to confirm that no entry is lost or linked twice.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "geochem/core/hash_table.h"

using namespace kaldera;

namespace {

// Counts the directory slots that really hold a segment, as an independent check on segment_count.
int segments_present(const linear_hash_table<int>& t) {
  int n = 0;
  for (const auto& s : t.directory) n += s ? 1 : 0;
  return n;
}

// The requested size is rounded up to a power of two, at least 256: 257 gives 512 buckets in 2
// segments, and 3000 gives 4096 in 16.
TEST(HashTable, CreationSizes) {
  struct Case {
    long requested;
    int buckets;
  } cases[] = {{0, 256},   {15, 256},    {256, 256},    {257, 512},
               {500, 512}, {3000, 4096}, {65536, 65536}};
  for (const Case& c : cases) {
    std::unique_ptr<linear_hash_table<int>> t;
    ASSERT_EQ(hash_create(c.requested, t), 1);
    EXPECT_EQ(t->maxp, c.buckets);
    EXPECT_EQ(t->p, 0);
    EXPECT_EQ(t->segment_count, c.buckets / 256);
    EXPECT_EQ(segments_present(*t), c.buckets / 256);
    EXPECT_EQ(t->key_count, 0);
    EXPECT_EQ(hash_destroy(t), 1);
    EXPECT_EQ(t, nullptr);
  }
  std::unique_ptr<linear_hash_table<int>> too_big;
  EXPECT_EQ(hash_create(65537, too_big), 0);  // beyond the directory's address space
  EXPECT_EQ(too_big, nullptr);
  EXPECT_EQ(hash_destroy(too_big), 0);
}

// Per byte, the value so far is multiplied by 37 and XORed with the byte less 32. "A" is 65 - 32 =
// 33, and "AB" is 1221 ^ 34 = 1255, below the modulus and so unchanged by it.
TEST(HashTable, KeyHash) {
  EXPECT_EQ(hash_key(""), 0u);
  EXPECT_EQ(hash_key("A"), 33u);
  EXPECT_EQ(hash_key("AB"), (33u * 37u) ^ 34u);
  // A byte below 32 wraps in unsigned arithmetic before the modulus.
  EXPECT_EQ(hash_key("\x01"), static_cast<std::uint32_t>(0xFFFFFFE1ull % 1048583ull));
}

// A split comes when the entries reach 1,536 times the segment counter: 2 * 1536 = 3072 for the
// first. That raises the counter to 3, so the next comes at 3 * 1536 = 4608.
TEST(HashTable, SplitsFollowTheSegmentCounter) {
  std::unique_ptr<linear_hash_table<int>> t;
  ASSERT_EQ(hash_create(500, t), 1);
  std::vector<std::string> keys;
  keys.reserve(5000);
  for (int i = 0; i < 5000; ++i) keys.push_back("k" + std::to_string(i));
  for (int i = 0; i < 3071; ++i) hash_search(*t, keys[i], nullptr, 1);
  EXPECT_EQ(t->p, 0);
  EXPECT_EQ(t->segment_count, 2);
  hash_search(*t, keys[3071], nullptr, 1);  // the 3,072nd entry
  EXPECT_EQ(t->p, 1);
  EXPECT_EQ(t->segment_count, 3);
  EXPECT_EQ(segments_present(*t), 3);  // bucket 512 opened the third segment
  for (int i = 3072; i < 4607; ++i) hash_search(*t, keys[i], nullptr, 1);
  EXPECT_EQ(t->p, 1);
  hash_search(*t, keys[4607], nullptr, 1);  // the 4,608th
  EXPECT_EQ(t->p, 2);
  EXPECT_EQ(t->segment_count, 4);
  // Splitting moves entries between buckets, so the earlier keys are looked up again.
  for (int i = 0; i < 4608; ++i)
    ASSERT_NE(hash_search(*t, keys[i], nullptr, 0), nullptr) << keys[i];
}

TEST(HashTable, PresentKeyKeepsItsDataAndCaseMatters) {
  std::unique_ptr<linear_hash_table<int>> t;
  ASSERT_EQ(hash_create(15, t), 1);
  int a = 1, b = 2;
  std::string k1 = "Calcite", k2 = "calcite", empty;
  hash_entry<int>* first = hash_search(*t, k1, &a, 1);
  // Entering a present key returns the old entry and ignores the new data pointer.
  EXPECT_EQ(hash_search(*t, k1, &b, 1), first);
  EXPECT_EQ(first->data, &a);
  EXPECT_EQ(hash_search(*t, k2, nullptr, 0), nullptr);
  EXPECT_NE(hash_search(*t, k2, &b, 1), first);
  EXPECT_EQ(t->key_count, 2);
  // The empty key hashes to 0, so its entry must sit at the front of the first bucket in the first
  // segment.
  EXPECT_EQ(t->address(empty), 0);
  hash_entry<int>* e = hash_search(*t, empty, &b, 1);
  EXPECT_EQ(t->directory[0]->head[0].get(), e);
}

TEST(HashTable, AgreesWithUnorderedMapOnRandomKeys) {
  // The fixed seed makes a failure repeatable. Lengths from 0 to 10 produce empty and repeated
  // keys as well as long ones.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len(0, 10);
  std::uniform_int_distribution<int> byte(1, 255);
  std::vector<std::string> keys;
  keys.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    std::string k;
    int n = len(rng);
    for (int j = 0; j < n; ++j) k += static_cast<char>(byte(rng));
    keys.push_back(std::move(k));
  }
  // Sized in full beforehand, because the table and the reference map keep addresses of its
  // elements.
  std::vector<int> values(keys.size());
  std::unique_ptr<linear_hash_table<int>> t;
  ASSERT_EQ(hash_create(50, t), 1);
  std::unordered_map<std::string, int*> reference;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    values[i] = static_cast<int>(i);
    hash_entry<int>* entry = hash_search(*t, keys[i], &values[i], 1);
    ASSERT_NE(entry, nullptr);
    auto [it, inserted] = reference.emplace(keys[i], &values[i]);
    ASSERT_EQ(entry->data, it->second);  // a repeated key keeps the first data
    (void)inserted;
  }
  EXPECT_EQ(t->key_count, static_cast<long>(reference.size()));
  for (const auto& [key, data] : reference) {
    hash_entry<int>* entry = hash_search(*t, key, nullptr, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data, data);
  }
  // Keys never entered are not found.
  int misses = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string k = "absent-" + std::to_string(i);
    // A random key that happens to equal this one counts as a miss, so the total stays 20000.
    if (reference.count(k) == 0)
      misses += hash_search(*t, k, nullptr, 0) == nullptr ? 1 : 0;
    else
      ++misses;
  }
  EXPECT_EQ(misses, 20000);
  // Every entry is reachable by a walk of the directory exactly once.
  long walked = 0;
  for (const auto& seg : t->directory)
    if (seg)
      for (const auto& head : seg->head)
        for (auto* q = head.get(); q != nullptr; q = q->next.get()) ++walked;
  EXPECT_EQ(walked, t->key_count);
  EXPECT_EQ(hash_destroy(t), 1);
}

// The strings made with new are handed to the table and released by hash_free_data. The entries
// stay findable with null data until hash_destroy, and a null table is accepted.
TEST(HashTable, FreeDataReleasesOnlyTheData) {
  std::unique_ptr<linear_hash_table<std::string>> t;
  ASSERT_EQ(hash_create(15, t), 1);
  std::vector<std::string> keys = {"a", "b", "c"};
  for (const auto& k : keys) hash_search(*t, k, new std::string(k), 1);
  hash_free_data(t.get());
  for (const auto& k : keys) {
    hash_entry<std::string>* e = hash_search(*t, k, nullptr, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data, nullptr);
  }
  hash_free_data<std::string>(nullptr);
  EXPECT_EQ(hash_destroy(t), 1);
}

}  // namespace
