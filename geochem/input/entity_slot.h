// The slot an entity reader fills: the record of the same user number, emptied, or a new
// record inserted at its place, so that the table stays sorted by user number without a
// sort after every block.
#pragma once

#include <memory>
#include <vector>

#include "geochem/core/entity_ops.h"

namespace kaldera {

// defined, when given, collects the numbers the current read defined.
template <class T>
T* entity_slot(std::vector<std::unique_ptr<T>>& table, int user_number,
               std::vector<int>* defined = nullptr) {
  if (defined != nullptr) defined->push_back(user_number);
  const auto at = first_at_or_above(table, user_number);
  if (at != table.end() && (*at)->user_number == user_number) {
    **at = T{};
    (*at)->user_number = user_number;
    return at->get();
  }
  auto rec = std::make_unique<T>();
  rec->user_number = user_number;
  return table.insert(at, std::move(rec))->get();
}

}  // namespace kaldera
