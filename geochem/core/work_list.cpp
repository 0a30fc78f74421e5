/*
 * Edits the engine's two scratch structures, a list of elements with coefficients and a reaction
 * with its log K values. The usual path is to set the count to 0, append scaled lists or
 * reactions, sort and combine so that equal entries become one, and then copy the result out.
 * Entries at or beyond the count are leftovers that must not be read. Both structures live in
 * e.work, so starting a new list or reaction discards the one before it.
 */
#include "geochem/core/work_list.h"

#include <algorithm>

#include "geochem/core/engine.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

std::string_view token_name(const work_token& t) {
  return t.name != nullptr ? std::string_view(*t.name) : std::string_view();
}

std::string_view elt_name(const elt_list& entry) {
  if (entry.elt == nullptr || entry.elt->name == nullptr) return std::string_view();
  return *entry.elt->name;
}

}  // namespace

// ---------------------------------------------------------------- element work list

void elt_list_append(Engine& e, element* elt, double coef) {
  element_work_list& w = e.work.elts;
  if (w.count >= w.capacity) w.capacity = space_capacity(w.capacity, w.count);
  // The capacity starts at 15 while the vector is still empty, so the first append allocates here
  // although the test above did not fire.
  if (w.entries.size() < static_cast<std::size_t>(w.capacity))
    w.entries.resize(static_cast<std::size_t>(w.capacity));
  w.entries[static_cast<std::size_t>(w.count)] = elt_list{elt, coef};
  ++w.count;
}

int elt_list_add_scaled(Engine& e, const elt_list* list, double factor) {
  if (list == nullptr) return 1;
  for (const elt_list* p = list; p->elt != nullptr; ++p)
    elt_list_append(e, p->elt, factor * p->coef);
  return 1;
}

int elt_list_add_scaled(Engine& e, const elt_list_vector& list, double factor) {
  for (const elt_list& entry : list) {
    if (entry.elt == nullptr) break;
    elt_list_append(e, entry.elt, factor * entry.coef);
  }
  return 1;
}

// Merges neighbours only, comparing element pointers, so elt_list_sort must run first. Ca 1, O 2,
// O 1 becomes Ca 1, O 3. An entry whose sum is 0 stays in the list, unlike in
// work_reaction_combine.
int elt_list_combine(Engine& e) {
  element_work_list& w = e.work.elts;
  if (w.count < 1) {
    emit_message(e, msg_output, "elt_list_combine: How did this happen?\n");
    return 0;
  }
  if (w.count == 1) return 1;
  int j = 0;
  for (int k = 1; k < w.count; ++k) {
    elt_list& entry = w.entries[static_cast<std::size_t>(k)];
    if (entry.elt == w.entries[static_cast<std::size_t>(j)].elt) {
      w.entries[static_cast<std::size_t>(j)].coef += entry.coef;
    } else {
      ++j;
      if (k != j) w.entries[static_cast<std::size_t>(j)] = entry;
    }
  }
  w.count = j + 1;
  return 1;
}

int compare_elt_list_entries(const elt_list& a, const elt_list& b) {
  // Names that agree in their first MAX_LENGTH characters count as equal, and an entry without an
  // element or name compares as an empty text.
  return compare_bytes(elt_name(a).substr(0, MAX_LENGTH), elt_name(b).substr(0, MAX_LENGTH));
}

void elt_list_sort(Engine& e) {
  element_work_list& w = e.work.elts;
  if (w.count < 2) return;
  // The range ends at the count, not at the vector's end, or stale entries would be sorted in
  // among the live ones.
  std::sort(
      w.entries.begin(), w.entries.begin() + w.count,
      [](const elt_list& a, const elt_list& b) { return compare_elt_list_entries(a, b) < 0; });
}

elt_list_vector elt_list_copy_combined(Engine& e) {
  elt_list_vector copy;
  elt_list_copy_combined_into(e, copy);
  return copy;
}

void elt_list_copy_combined_into(Engine& e, elt_list_vector& out) {
  element_work_list& w = e.work.elts;
  // An empty list skips the combine step, which would print its message, and yields just the end
  // marker. Otherwise the work list itself is left sorted and combined too.
  if (w.count > 0) {
    elt_list_sort(e);
    elt_list_combine(e);
  }
  out.assign(w.entries.begin(), w.entries.begin() + w.count);
  out.push_back(elt_list{});
}

elt_list_vector elt_list_duplicate(const elt_list_vector& list) {
  elt_list_vector copy;
  for (const elt_list& entry : list) {
    copy.push_back(entry);
    if (entry.elt == nullptr) break;
  }
  // The copy stops after the first end marker. One is added when the source had none, but an empty
  // source stays empty.
  if (!copy.empty() && copy.back().elt != nullptr) copy.push_back(elt_list{});
  return copy;
}

// Overwrites the element work list with the parsed formula. A return of 0 means the weight must
// not be used: a parse failure leaves it unset, and an element without a positive gfw leaves a
// partial sum. Repeated elements need no combining, since their terms simply add up.
int compute_formula_weight(Engine& e, std::string_view formula, double* weight) {
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  std::string copy(formula);
  cursor c{copy, 0};
  if (get_elts_in_species(e, c, 1.0) == 0) return 0;
  *weight = 0.0;
  const element_work_list& w = e.work.elts;
  for (int i = 0; i < w.count; ++i) {
    const elt_list& entry = w.entries[static_cast<std::size_t>(i)];
    if (entry.elt->gfw <= 0.0) return 0;
    *weight += entry.coef * entry.elt->gfw;
  }
  return 1;
}

// ---------------------------------------------------------------- work reaction

work_token& work_reaction_append(Engine& e) {
  work_reaction_state& t = e.work.trxn;
  // Keep one free slot beyond the count: the swap passes through it.
  if (t.count + 1 >= t.capacity) t.capacity = space_capacity(t.capacity, t.count + 1);
  if (t.token.size() < static_cast<std::size_t>(t.capacity))
    t.token.resize(static_cast<std::size_t>(t.capacity));
  work_token& slot = t.token[static_cast<std::size_t>(t.count)];
  // Setting the count to 0 does not clear the tokens, so the slot may still hold the name, species
  // and charge of an earlier reaction.
  slot = work_token{};
  ++t.count;
  // The reference is good only until the next append, which may move the vector's storage.
  return slot;
}

namespace {

int add_reaction(Engine& e, const reaction* r, double factor, int combine, bool with_names) {
  work_reaction_state& t = e.work.trxn;
  if (r == nullptr) return 1;
  // An empty work reaction takes the log K values over instead of adding to them, because logk
  // still holds those of the previous reaction.
  if (t.count == 0) {
    for (int i = 0; i < log_k_count; ++i) t.logk[i] = r->logk[i];
  } else {
    for (int i = 0; i < log_k_count; ++i) t.logk[i] += factor * r->logk[i];
  }
  for (const reaction_token& rt : r->token) {
    // A token without a species ends the list, unless with_names is set and it has a name. Such a
    // token is entered with a null species and charge 0.
    if (rt.s != nullptr) {
      work_token& w = work_reaction_append(e);
      w.name = rt.s->name;
      w.s = rt.s;
      w.z = rt.s->charge;
      w.coef = factor * rt.coef;
    } else if (with_names && rt.name != nullptr) {
      work_token& w = work_reaction_append(e);
      w.name = rt.name;
      w.coef = factor * rt.coef;
    } else {
      break;
    }
  }
  if (combine == 1) work_reaction_combine(e);
  return 1;
}

}  // namespace

int work_reaction_add(Engine& e, const reaction* r, double factor, int combine) {
  return add_reaction(e, r, factor, combine, false);
}

int work_reaction_add_with_names(Engine& e, const reaction* r, double factor, int combine) {
  return add_reaction(e, r, factor, combine, true);
}

int work_reaction_sort(Engine& e) {
  work_reaction_state& t = e.work.trxn;
  if (t.count < 2) return 1;
  // Token 0 is left out of the sort, so the species that work_reaction_swap put there keeps its
  // place.
  std::sort(t.token.begin() + 1, t.token.begin() + t.count,
            [](const work_token& a, const work_token& b) {
              return compare_bytes(token_name(a), token_name(b)) < 0;
            });
  return 1;
}

int work_reaction_combine(Engine& e) {
  work_reaction_sort(e);
  work_reaction_state& t = e.work.trxn;
  if (t.count < 3) return 1;
  auto& tok = t.token;
  // Slot j is the last token kept. It starts at 1 because token 0 is never merged, even when a
  // later token has the same species.
  int j = 1;
  for (int k = 2; k < t.count; ++k) {
    work_token& tk = tok[static_cast<std::size_t>(k)];
    work_token& tj = tok[static_cast<std::size_t>(j)];
    // Names are compared by pointer, which relies on interned names. The test on j matters after a
    // cancellation: with X, Ca 1, Ca -1, H 2 the Ca pair drops j to 0, H must not be matched
    // against X, and it moves to slot 1, leaving a count of 2.
    const bool same = tk.s != nullptr ? (j > 0 && tj.s == tk.s)
                                      : (j > 0 && tj.s == nullptr && tj.name == tk.name);
    if (same) {
      tj.coef += tk.coef;
      if (equal_within(tj.coef, 0.0, 1e-5)) --j;
    } else {
      ++j;
      if (k != j) tok[static_cast<std::size_t>(j)] = tk;
    }
  }
  t.count = j + 1;
  return 1;
}

int work_reaction_swap(Engine& e, std::string_view name) {
  work_reaction_state& t = e.work.trxn;
  int found = -1;
  for (int i = 0; i < t.count; ++i) {
    const work_token& w = t.token[static_cast<std::size_t>(i)];
    if (w.s != nullptr && w.s->name != nullptr && *w.s->name == name) {
      found = i;
      break;
    }
  }
  // On failure the reaction stays unchanged, and its tokens are written to the output to help find
  // the mistake.
  if (found < 0) {
    input_error(e, "Could not find token in equation, " + std::string(name) + ".", 0);
    std::string line;
    for (int i = 0; i < t.count; ++i) {
      const work_token& w = t.token[static_cast<std::size_t>(i)];
      line += korva::cformat("%f\t%s\t", w.coef, std::string(token_name(w)).c_str());
    }
    emit_message(e, msg_output, line + "\n");
    return 0;
  }
  std::swap(t.token[0], t.token[static_cast<std::size_t>(found)]);
  // Scales the whole reaction so that the chosen token gets coefficient -1; its coefficient must
  // not be 0. With 2 the factor is -0.5, so a log K of 4 becomes -2 and another coefficient of 1
  // becomes -0.5.
  const double f = -1.0 / t.token[0].coef;
  for (double& k : t.logk) k *= f;
  for (int i = 0; i < t.count; ++i) t.token[static_cast<std::size_t>(i)].coef *= f;
  return 1;
}

int work_reaction_reverse_k(Engine& e) {
  // The token coefficients keep their signs; only the log K values are negated.
  for (double& k : e.work.trxn.logk) k = -k;
  return 1;
}

int work_reaction_print(Engine& e) {
  const work_reaction_state& t = e.work.trxn;
  std::string out = "\tlog k data:\n";
  for (double k : t.logk) out += korva::cformat("\t\t%f\n", k);
  out += "\tReaction stoichiometry\n";
  for (int i = 0; i < t.count; ++i) {
    const work_token& w = t.token[static_cast<std::size_t>(i)];
    out += korva::cformat("\t\t%-20s\t%10.2f\n", std::string(token_name(w)).c_str(), w.coef);
  }
  out += "\n";
  emit_message(e, msg_output, out);
  return 1;
}

double work_reaction_find_coef(const Engine& e, std::string_view name, int start) {
  const work_reaction_state& t = e.work.trxn;
  // A start of 1 leaves out token 0. The first match is returned, so repeated species should be
  // combined beforehand, and 0.0 can also mean that the name was not found.
  for (int i = start < 0 ? 0 : start; i < t.count; ++i) {
    const work_token& w = t.token[static_cast<std::size_t>(i)];
    if (w.s != nullptr && w.s->name != nullptr && *w.s->name == name) return w.coef;
  }
  return 0.0;
}

int work_reaction_to_reaction(Engine& e, reaction& r) {
  const work_reaction_state& t = e.work.trxn;
  for (int i = 0; i < log_k_count; ++i) r.logk[i] = t.logk[i];
  // The extra default token at the end has no species or name, which is where add_reaction stops
  // reading.
  r.token.assign(static_cast<std::size_t>(t.count) + 1, reaction_token{});
  for (int i = 0; i < t.count; ++i) {
    const work_token& w = t.token[static_cast<std::size_t>(i)];
    r.token[static_cast<std::size_t>(i)] = reaction_token{w.s, w.coef, w.name};
  }
  return 1;
}

}  // namespace kaldera
