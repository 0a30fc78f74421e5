// Log K at a temperature: van 't Hoff with a constant delta H plus the analytical terms.
#include "geochem/core/log_k_temperature.h"

#include <cmath>

namespace kaldera {

double calc_log_k_at_temperature(const double* k, double tk) {
  const double ln10 = std::log(10.0);
  return k[0] + k[2] - k[1] * (298.15 - tk) / (ln10 * 0.0083147 * tk * 298.15) + k[3] * tk +
         k[4] / tk + k[5] * std::log10(tk) + k[6] / (tk * tk);
}

}  // namespace kaldera
