// The slot an entity reader fills: the record of the same user number, emptied, or a new
// record appended to the table.
#pragma once

#include <memory>
#include <vector>

namespace kaldera {

template <class T>
T* entity_slot(std::vector<std::unique_ptr<T>>& table, T* existing) {
  if (existing != nullptr) {
    *existing = T{};
    return existing;
  }
  table.push_back(std::make_unique<T>());
  return table.back().get();
}

}  // namespace kaldera
