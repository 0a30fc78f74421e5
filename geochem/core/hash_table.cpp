#include "geochem/core/hash_table.h"

namespace kaldera {

std::uint32_t hash_key(std::string_view key) {
  std::uint32_t h = 0;
  for (char ch : key) {
    const std::uint32_t c = static_cast<unsigned char>(ch);
    h = (h * 37u) ^ (c - 32u);  // unsigned: bytes below 32 wrap
  }
  return h % hash_prime;
}

}  // namespace kaldera
