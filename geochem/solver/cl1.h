// Constrained L1 solver: minimises the sum of the absolute residuals of k equations subject to
// l equalities and m inequalities (coefficients . x <= right-hand side), with optional sign
// restrictions on the unknowns and on the k residuals. Two-stage simplex on a tableau.
#pragma once

#include <span>
#include <vector>

#include "geochem/core/model_arrays.h"

namespace kaldera {

struct Engine;

// Grows the kept arrays to the sizes of the problem and zeroes them; the sign-code copies
// exist only when check is 1.
void cl1_work_space(Cl1Work& work, int check, int n2d, int n, int k);

// q: k + l + m + 2 rows of n2d doubles (n2d >= n + 2), row-major; row i holds the coefficients
// of equation i in columns 0..n-1 and its right-hand side in column n. Rows 0..k-1 are
// minimised, k..k+l-1 equalities, k+l..k+l+m-1 inequalities. The tableau is destroyed.
// kode in: 0 no sign restrictions, 1 the sign codes in x (n) and res (k) are in force
//   (1: >= 0, -1: <= 0, 0: free); out: 0 optimal, 1 infeasible (or, with check, rounding
//   errors found), 2 ended by rounding errors, 3 iteration limit.
// iter in: the pivot limit; out: the pivots performed.
// x out: the solution (n); res out: the residual rhs - coefficients . x of every row (k+l+m);
// error out: the sum of the absolute residuals of the first k rows.
// cu (2 nklmd doubles), iu (2 nklmd ints), s (k+l+m ints): work, nklmd >= n + k + l + m.
// check 1: verify an optimal solution against its constraints with 10 * toler.
// Arrays too small for the problem are refused with std::invalid_argument.
void cl1(Engine& e, Cl1Work& work, int k, int l, int m, int n, int nklmd, int n2d,
         std::span<double> q, int& kode, double toler, int& iter, std::span<double> x,
         std::span<double> res, double& error, std::span<double> cu, std::span<int> iu,
         std::span<int> s, int check);

}  // namespace kaldera
