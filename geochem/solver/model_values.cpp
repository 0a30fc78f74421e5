// Values derived from the working arrays of the last calculation: ion activity products of
// phases and the specific conductance of the solution.
#include <algorithm>
#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/solver/equilibrium.h"

namespace kaldera {

double phase_log_iap(const ModelState& m, int pi) {
  const double* la = m.arena.la();
  const int first = m.phase_first_token[static_cast<std::size_t>(pi)];
  const int count = m.phase_count_tokens[static_cast<std::size_t>(pi)];
  double iap = 0.0;
  for (int k = 0; k < count; ++k) {
    const mass_action_token& t = m.phase_tokens[static_cast<std::size_t>(first + k)];
    iap += t.coef * la[t.s];
  }
  return iap;
}

double specific_conductance(Engine& e) {
  const ModelState& m = e.solver.model;
  const ModelArena& a = m.arena;
  double sum = 0.0;
  const species* last = nullptr;
  for (const model_species_props& p : m.model_species) {
    const species* s = e.db.species_list[static_cast<std::size_t>(p.s)].get();
    if (s == last) continue;
    last = s;
    if (s->species_type == 5 || s->species_type == 6 || s == e.db.species_water) continue;
    if (s->diffusion_coefficient == 0.0 || s->charge == 0.0) continue;
    const double lm = a.lm()[p.s];
    if (lm <= -9.0) continue;
    const double z = std::fabs(s->charge);
    const double f =
        m.ionic_strength < 0.36 * z ? 0.6 / std::sqrt(z) : std::sqrt(m.ionic_strength) / z;
    const double power = lm + a.lg()[p.s] * f;
    if (power < -40.0) continue;
    sum += s->diffusion_coefficient * z * z * std::pow(10.0, std::min(power, 1000.0));
  }
  // Microsiemens per centimetre; the factor does not change with temperature.
  return sum * 37557800850899.555;
}

}  // namespace kaldera
