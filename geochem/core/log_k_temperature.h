// Decimal log K of a reaction at a temperature from its seven coefficients (log K at 25 C,
// delta H in kJ/mol, five analytical coefficients).
#pragma once

namespace kaldera {

double calc_log_k_at_temperature(const double* coefficients, double tk);

}  // namespace kaldera
