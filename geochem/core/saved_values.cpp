/*
 * Keeps the values, rate programs and surface change requests held in e.saved. Values sit in a
 * vector sorted by subscripts: a store searches first, then overwrites the match or inserts and
 * sorts again, which preserves the order the next search relies on. Rates are found by scanning
 * names. Change requests fill a list closed by an entry whose next is 0, with change_surf_count as
 * the next free position.
 */
#include "geochem/core/saved_values.h"

#include <algorithm>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"

namespace kaldera {

// The count decides before any subscript does, so (9) sorts ahead of (1, 2). Both vectors must
// hold at least count_subscripts elements.
int compare_saved_values(const saved_value& a, const saved_value& b) {
  if (a.count_subscripts != b.count_subscripts) {
    return a.count_subscripts < b.count_subscripts ? -1 : 1;
  }
  for (int i = 0; i < a.count_subscripts; ++i) {
    const int x = a.subscripts[static_cast<std::size_t>(i)];
    const int y = b.subscripts[static_cast<std::size_t>(i)];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The result points into the vector, so a later store that inserts can invalidate it or leave it
// on another entry.
saved_value* saved_value_search(Engine& e, const saved_value& key, int* index) {
  auto& store = e.saved.basic_put_store;
  int lo = 0;
  int hi = static_cast<int>(store.size()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = compare_saved_values(key, store[static_cast<std::size_t>(mid)]);
    if (c == 0) {
      if (index != nullptr) *index = mid;
      return &store[static_cast<std::size_t>(mid)];
    }
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (index != nullptr) *index = -999;
  return nullptr;
}

int saved_value_store(Engine& e, const saved_value& key) {
  int index = -999;
  if (saved_value* found = saved_value_search(e, key, &index)) {
    found->value = key.value;
    return 1;
  }
  saved_value entry;
  entry.value = key.value;
  entry.count_subscripts = key.count_subscripts;
  const auto n = static_cast<std::size_t>(std::max(key.count_subscripts, 0));
  entry.subscripts.assign(
      key.subscripts.begin(),
      key.subscripts.begin() + static_cast<std::ptrdiff_t>(std::min(n, key.subscripts.size())));
  entry.subscripts.resize(std::max<std::size_t>(n, 1), 0);
  auto& store = e.saved.basic_put_store;
  store.push_back(std::move(entry));
  // The search found no equal entry, so the new one is unique; sorting puts it where the binary
  // search expects it.
  std::sort(store.begin(), store.end(), [](const saved_value& a, const saved_value& b) {
    return compare_saved_values(a, b) < 0;
  });
  return 1;
}

// The first match wins. Empty slots and rates without a name are passed over.
rate* search_rate(Engine& e, const std::string& name, int* index) {
  if (index != nullptr) *index = -1;
  auto& rates = e.saved.rates;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const rate* r = rates[i].get();
    if (r != nullptr && r->name != nullptr && compare_nocase(*r->name, name) == 0) {
      if (index != nullptr) *index = static_cast<int>(i);
      return rates[i].get();
    }
  }
  return nullptr;
}

int free_rate(Engine&, rate* r) {
  if (r == nullptr) return 0;
  // Clearing alone would keep the text's storage. The rate object itself stays with its owner.
  r->commands.clear();
  r->commands.shrink_to_fit();
  release_compiled_program(r->program);
  return 1;
}

int release_compiled_program(basic_program& program) {
  program = basic_program{};
  return 1;
}

std::vector<change_surf>& resize_change_surf(Engine& e, int n) {
  auto& list = e.saved.change_surf_list;
  // Fewer than two entries cannot hold a request and the end entry: leave the list alone.
  if (n < 2) return list;
  list.resize(static_cast<std::size_t>(n));
  // With n = 3, entry 2 becomes the end entry and entry 1, which may have been the old end, now
  // links to it.
  list.back().cell_no = -99;
  list.back().next = 0;
  list[static_cast<std::size_t>(n) - 2].next = 1;
  return list;
}

int change_surf_append(Engine& e, const std::string* comp_name, double fraction,
                       const std::string* new_comp_name, double new_Dw, int cell_no) {
  auto& s = e.saved;
  const int pos = s.change_surf_count;
  // After a reset, slot 0 has next 1 and is filled directly. The second request finds the end
  // entry in slot 1, so the list grows to 3 and slot 2 becomes the end.
  if (static_cast<std::size_t>(pos) >= s.change_surf_list.size() ||
      s.change_surf_list[static_cast<std::size_t>(pos)].next == 0) {
    resize_change_surf(e, pos + 2);
  }
  // Take this reference after the resize, which may move the entries. The names are kept as
  // pointers, so the strings must outlive the request.
  change_surf& c = s.change_surf_list[static_cast<std::size_t>(pos)];
  c.comp_name = comp_name;
  c.fraction = fraction;
  c.new_comp_name = new_comp_name;
  c.new_Dw = new_Dw;
  c.cell_no = cell_no;
  s.change_surf_count++;
  return 1;
}

void change_surf_reset(Engine& e) {
  auto& s = e.saved;
  s.change_surf_list.assign(2, change_surf{});
  s.change_surf_list[0].next = 1;
  s.change_surf_list[1].next = 0;
  s.change_surf_count = 0;
}

}  // namespace kaldera
