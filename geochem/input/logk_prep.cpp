// Named log K expressions: each brought to one form and made to include the expressions
// it adds, nested up to a fixed depth so that a cycle ends with an error.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/tidy.h"

namespace kaldera {

namespace {

// prepare_named_expressions starts the recursion at depth 1, so a chain may go down to depth 15
// and a call at depth 16 is refused.
constexpr int max_nesting = 15;

// Slots 0 and 1 hold log K and delta H; a value other than zero from slot 2 on makes the record
// analytical.
bool analytical(const double* k) {
  for (int i = 2; i < log_k_count; ++i)
    if (k[i] != 0.0) return true;
  return false;
}

logk* find_added(Engine& e, const name_coef& added) {
  // Works on a copy, because the lookup lowers the name in place.
  std::string name = added.name != nullptr ? *added.name : std::string();
  logk* k = lookup_logk(e, name);  // lowers name
  if (k == nullptr) input_error(e, "Could not find named temperature expression, " + name + "\n");
  return k;
}

void add_scaled(logk* into, const logk* from, double coef) {
  for (int i = 0; i < log_k_count; ++i) into->log_k[i] += coef * from->log_k[i];
}

}  // namespace

int choose_logk_form(const double* in, double* out) {
  // One form survives: with any analytical coefficient set, log K and delta H are dropped, so 5,
  // 10, 1, 0 becomes 0, 0, 1, 0.
  if (analytical(in)) {
    out[0] = 0.0;
    out[1] = 0.0;
    for (int i = 2; i < log_k_count; ++i) out[i] = in[i];
  } else {
    out[0] = in[0];
    out[1] = in[1];
    for (int i = 2; i < log_k_count; ++i) out[i] = 0.0;
  }
  return 1;
}

// done is set only after the last term is added, so the members of a cycle keep finding each other
// at 0 and recurse until the depth limit ends it.
int resolve_named_expression(Engine& e, logk* k, int depth) {
  if (depth > max_nesting) {
    input_error(e, "Circular definition of named_logk? " + *k->name + "\n");
    return 0;
  }
  for (const name_coef& added : k->added_expressions) {
    logk* other = find_added(e, added);
    if (other == nullptr) return 0;
    if (other->done == 0 && resolve_named_expression(e, other, depth + 1) == 0) return 0;
    add_scaled(k, other, added.coef);
  }
  k->done = 1;
  return 1;
}

int prepare_named_expressions(Engine& e) {
  // Every record gets its form and a cleared done before anything is added, because an expression
  // may add one that stands later in the list.
  for (auto& k : e.db.logks) {
    choose_logk_form(k->log_k_original, k->log_k);
    k->done = 0;
  }
  for (auto& owned : e.db.logks) {
    logk* k = owned.get();
    if (k->done != 0) continue;
    bool complete = true;
    for (const name_coef& added : k->added_expressions) {
      logk* other = find_added(e, added);
      if (other == nullptr) {
        complete = false;
        break;
      }
      if (other->done == 0 && resolve_named_expression(e, other, 1) == 0) {
        complete = false;
        break;
      }
      add_scaled(k, other, added.coef);
    }
    if (complete) k->done = 1;
  }
  return 1;
}

// Adds to what coefficients already holds and takes each log_k as it stands, so
// prepare_named_expressions must have run before. After an unknown name the terms added so far
// remain.
int add_named_logk_terms(Engine& e, const std::vector<name_coef>& list, double* coefficients) {
  for (const name_coef& added : list) {
    logk* k = find_added(e, added);
    if (k == nullptr) return 0;
    if (analytical(k->log_k)) {
      for (int i = 2; i < log_k_count; ++i) coefficients[i] += added.coef * k->log_k[i];
    } else {
      coefficients[0] += added.coef * k->log_k[0];
      coefficients[1] += added.coef * k->log_k[1];
    }
  }
  return 1;
}

}  // namespace kaldera
