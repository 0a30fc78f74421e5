// Appending to the flat sum lists of a model while it is built, shared by the builders of
// species, phase, exchange and surface equations. Not for the Newton loop: it only reads
// the lists.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"

namespace kaldera {

// A coefficient within 1e-9 of 1 is stored as a plain sum.
inline bool unit_coefficient(double c) {
  return std::fabs(c - 1.0) <= 1e-9;
}

inline int jacobian_cell(const ModelState& m, int row, int col) {
  return row * (m.count_unknowns + 1) + col;
}

// target (an unknown's calculated) += coef * arena value source.
inline void add_mass_sum(ModelState& m, int source, int target, double coef) {
  if (unit_coefficient(coef))
    m.mass_sums_unit.push_back(sum_pair{source, target});
  else
    m.mass_sums_scaled.push_back(sum_triple{source, target, coef});
}

// Jacobian cell (row, col) += coef * arena value source.
inline void add_jacobian_sum(ModelState& m, int source, int row, int col, double coef) {
  const int cell = jacobian_cell(m, row, col);
  if (unit_coefficient(coef))
    m.jacobian_sums_unit.push_back(sum_pair{source, cell});
  else
    m.jacobian_sums_scaled.push_back(sum_triple{source, cell, coef});
}

inline void add_jacobian_constant(ModelState& m, int row, int col, double coef) {
  m.jacobian_constants.push_back(constant_term{jacobian_cell(m, row, col), coef});
}

// unknown_delta[target] += coef * delta[step_of]: the balances a phase step moves.
inline void add_delta_sum(ModelState& m, int step_of, int target, double coef) {
  m.delta_sums.push_back(sum_triple{step_of, target, coef});
}

// Position of a phase in the model's phase arrays, or -1.
inline int phase_slot(const ModelState& m, const phase* p) {
  const auto it = m.phase_index.find(p);
  return it == m.phase_index.end() ? -1 : it->second;
}

// The phase takes part in the model with a compiled reaction.
inline bool phase_compiled(const ModelState& m, const phase* p, int pi) {
  return p != nullptr && p->in != 0 && pi >= 0 &&
         m.phase_reactions[static_cast<std::size_t>(pi)] != nullptr;
}

struct formula_element {
  element* elt = nullptr;
  double coef = 0.0;
};

// A formula's elements, sorted and combined, with hydrogen counted in excess of water
// (H - 2 O) as the hydrogen balance counts it.
std::vector<formula_element> phase_elements(Engine& e, const std::string& formula);

// The saturation equation of phase pi for unknown u: log K, the unknown's target SI and
// the log activities of its reaction go into u's calculated value.
void phase_saturation_sums(Engine& e, int u, const phase* p, int pi);
// Its Jacobian row: the reaction coefficients in the columns of the tokens' masters.
void phase_saturation_jacobian(Engine& e, int u, int pi);
// The columns of phase unknown x in its elements' balances and the balances its step moves.
void phase_element_terms(Engine& e, int x, const phase* p, const std::string& formula);

}  // namespace kaldera
