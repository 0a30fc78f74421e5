/*
 * Implements a serial vector kernel behind a table of function pointers. An environment carries
 * the vector length and a copy of the table; each vector points back to its environment, and the
 * nvec_ functions at the end look up that table and forward to the serial_ functions. The serial
 * loops reach their elements through the content's data pointer, whether it refers to the vector's
 * own storage or to a caller's array. An environment therefore has to exist before its vectors and
 * outlive them. Operands are taken to have equal length, since each loop reads its count from a
 * single operand.
 */
#include "geochem/kinetics/vectors.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/cformat.h"

namespace kaldera {

namespace {

int length_of(const nvector* v) {
  return v->content->length;
}
double* data_of(nvector* v) {
  return v->content->data;
}

// Vectors are made only within an environment; memory running out gives none.
nvector_ptr new_content(nvec_env* env, int length) {
  // Only the length and the environment are set here; data stays null and own_data false until the
  // caller fills them in. If the second allocation throws, the unique_ptr already holding the
  // vector releases it.
  try {
    auto v = std::make_unique<nvector>();
    v->content = std::make_unique<nvec_content>();
    v->content->length = length;
    v->env = env;
    return v;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

nvector_ptr serial_new(int n, nvec_env* env) {
  // n is only tested for being positive; the length comes from the environment. With an
  // environment made for 5, a request for 3 still yields 5 elements.
  if (n <= 0 || env == nullptr || env->length == nullptr) return nullptr;
  const int len = *env->length;
  if (len <= 0) return nullptr;
  nvector_ptr v = new_content(env, len);
  if (v == nullptr) return nullptr;
  try {
    // resize sets the elements to 0.0. The data pointer is taken after it, because a later resize
    // could move the storage and leave data dangling.
    v->content->storage.resize(static_cast<std::size_t>(len));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  v->content->data = v->content->storage.data();
  v->content->own_data = true;
  return v;
}

void serial_free(nvector_ptr v) {
  v.reset();
}

nvector_array serial_new_array(int count, int n, nvec_env* env) {
  nvector_array vs;
  if (count <= 0 || n <= 0) return vs;
  try {
    // Reserving up front means the push_back calls below never reallocate, so they cannot throw
    // outside this try block.
    vs.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return vs;
  }
  for (int j = 0; j < count; ++j) {
    nvector_ptr v = serial_new(n, env);
    // All or none: the vectors made so far go with the array.
    if (v == nullptr) return nvector_array{};
    vs.push_back(std::move(v));
  }
  return vs;
}

void serial_free_array(nvector_array vs, int /*count*/) {
  vs.clear();
}

// Wraps a caller's array without copying. The length again comes from the environment, so the
// array must hold that many doubles and stay alive as long as the vector uses it.
nvector_ptr serial_make(int /*n*/, double* data, nvec_env* env) {
  if (env == nullptr || env->length == nullptr) return nullptr;
  nvector_ptr v = new_content(env, *env->length);
  if (v == nullptr) return nullptr;
  v->content->own_data = false;
  v->content->data = data;
  return v;
}

// The content and the vector go; caller data is only referred to, so it stays.
void serial_dispose(nvector_ptr v) {
  v.reset();
}

double* serial_get_data(nvector* v) {
  return data_of(v);
}

void serial_set_data(double* data, nvector* v) {
  // Only the pointer changes: storage stays allocated until the vector is released, and own_data
  // keeps its value.
  v->content->data = data;
}

// The special forms save multiplications and, where z is an operand, a pass over memory.
void serial_linear_sum(double a, nvector* x, double b, nvector* y, nvector* z) {
  // Computes z = a*x + b*y. The cases run from most to least special, and each relies on the
  // earlier ones having returned. Every loop reads and writes the same index only, so z may share
  // its array with x or y.
  const int n = length_of(x);
  double* xd = data_of(x);
  double* yd = data_of(y);
  double* zd = data_of(z);
  // The in-place test compares vector objects, not data pointers. Two vectors over the same array
  // miss it and take a later branch, with the same result.
  if (b == 1.0 && z == y) {
    if (a == 1.0) {
      for (int i = 0; i < n; ++i) yd[i] += xd[i];
    } else if (a == -1.0) {
      for (int i = 0; i < n; ++i) yd[i] -= xd[i];
    } else {
      for (int i = 0; i < n; ++i) yd[i] += a * xd[i];
    }
    return;
  }
  if (a == 1.0 && z == x) {
    if (b == 1.0) {
      for (int i = 0; i < n; ++i) xd[i] += yd[i];
    } else if (b == -1.0) {
      for (int i = 0; i < n; ++i) xd[i] -= yd[i];
    } else {
      for (int i = 0; i < n; ++i) xd[i] += b * yd[i];
    }
    return;
  }
  if (a == 1.0 && b == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = xd[i] + yd[i];
    return;
  }
  if (a == 1.0 && b == -1.0) {
    for (int i = 0; i < n; ++i) zd[i] = xd[i] - yd[i];
    return;
  }
  if (a == -1.0 && b == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = yd[i] - xd[i];
    return;
  }
  if (a == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = b * yd[i] + xd[i];
    return;
  }
  if (b == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = a * xd[i] + yd[i];
    return;
  }
  if (a == -1.0) {
    for (int i = 0; i < n; ++i) zd[i] = b * yd[i] - xd[i];
    return;
  }
  if (b == -1.0) {
    for (int i = 0; i < n; ++i) zd[i] = a * xd[i] - yd[i];
    return;
  }
  // One multiplication per element instead of two: a = b = 2, x = 3, y = 4 gives 2 * 7 = 14. The
  // pair a = b = -1 never arrives here, as the a == -1.0 case has already taken it.
  if (a == b) {
    for (int i = 0; i < n; ++i) zd[i] = a * (xd[i] + yd[i]);
    return;
  }
  if (a == -b) {
    for (int i = 0; i < n; ++i) zd[i] = a * (xd[i] - yd[i]);
    return;
  }
  for (int i = 0; i < n; ++i) zd[i] = a * xd[i] + b * yd[i];
}

void serial_const(double c, nvector* z) {
  const int n = length_of(z);
  double* zd = data_of(z);
  for (int i = 0; i < n; ++i) zd[i] = c;
}

void serial_prod(nvector* x, nvector* y, nvector* z) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  const double* yd = data_of(y);
  double* zd = data_of(z);
  for (int i = 0; i < n; ++i) zd[i] = xd[i] * yd[i];
}

// The divisor is not tested, so y must have no zero element if z is to stay finite; serial_inv
// asks the same of x.
void serial_div(nvector* x, nvector* y, nvector* z) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  const double* yd = data_of(y);
  double* zd = data_of(z);
  for (int i = 0; i < n; ++i) zd[i] = xd[i] / yd[i];
}

void serial_scale(double c, nvector* x, nvector* z) {
  const int n = length_of(x);
  double* xd = data_of(x);
  double* zd = data_of(z);
  // The in-place case comes first, so the copy and negate shortcuts below serve only distinct
  // vectors.
  if (z == x) {
    for (int i = 0; i < n; ++i) xd[i] *= c;
  } else if (c == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = xd[i];
  } else if (c == -1.0) {
    for (int i = 0; i < n; ++i) zd[i] = -xd[i];
  } else {
    for (int i = 0; i < n; ++i) zd[i] = c * xd[i];
  }
}

void serial_abs(nvector* x, nvector* z) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  double* zd = data_of(z);
  for (int i = 0; i < n; ++i) zd[i] = std::fabs(xd[i]);
}

void serial_inv(nvector* x, nvector* z) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  double* zd = data_of(z);
  for (int i = 0; i < n; ++i) zd[i] = 1.0 / xd[i];
}

void serial_add_const(nvector* x, double b, nvector* z) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  double* zd = data_of(z);
  for (int i = 0; i < n; ++i) zd[i] = xd[i] + b;
}

double serial_dot_prod(nvector* x, nvector* y) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  const double* yd = data_of(y);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += xd[i] * yd[i];
  return sum;
}

// Starts from 0.0, which is also the result for an empty vector. A NaN element fails the
// comparison and so leaves m as it is.
double serial_max_norm(nvector* x) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  double m = 0.0;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(xd[i]) > m) m = std::fabs(xd[i]);
  }
  return m;
}

// Shared by both weighted norms; the weight is applied before squaring. For x = (3, 4) and w = (1,
// 0.5) the sum is 9 + 4 = 13, so the WRMS norm is sqrt(13 / 2) = 2.55 and the WL2 norm is sqrt(13)
// = 3.61.
double weighted_square_sum(nvector* x, nvector* w) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  const double* wd = data_of(w);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double p = xd[i] * wd[i];
    sum += p * p;
  }
  return sum;
}

double serial_wrms_norm(nvector* x, nvector* w) {
  return sqrt_nonneg(weighted_square_sum(x, w) / length_of(x));
}

// 1e99 marks "no entry", as for min_quotient; an empty vector has no x_0 to start from.
double serial_min(nvector* x) {
  const int n = length_of(x);
  if (n <= 0) return 1.0e99;
  const double* xd = data_of(x);
  double m = xd[0];
  for (int i = 1; i < n; ++i) {
    if (xd[i] < m) m = xd[i];
  }
  return m;
}

double serial_wl2_norm(nvector* x, nvector* w) {
  return sqrt_nonneg(weighted_square_sum(x, w));
}

double serial_l1_norm(nvector* x) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += std::fabs(xd[i]);
  return sum;
}

// Works in place and overwrites x: (0, -2.5, 3) becomes (0, 1, 1).
void serial_one_mask(nvector* x) {
  const int n = length_of(x);
  double* xd = data_of(x);
  for (int i = 0; i < n; ++i) {
    if (xd[i] != 0.0) xd[i] = 1.0;
  }
}

// Tests the magnitude, and equality counts: with c = 2, the elements (-3, 2, 1) give (1, 1, 0).
void serial_compare(double c, nvector* x, nvector* z) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  double* zd = data_of(z);
  for (int i = 0; i < n; ++i) zd[i] = (std::fabs(xd[i]) >= c) ? 1.0 : 0.0;
}

int serial_inv_test(nvector* x, nvector* z) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  double* zd = data_of(z);
  for (int i = 0; i < n; ++i) {
    // Stops at the first zero, so on a return of 0 only the elements before it have been written.
    // For x = (2, 0, 4), z[0] is 0.5 and the rest of z keeps its old contents.
    if (xd[i] == 0.0) return 0;
    zd[i] = 1.0 / xd[i];
  }
  return 1;
}

int serial_constr_prod_pos(nvector* c, nvector* x) {
  const int n = length_of(c);
  const double* cd = data_of(c);
  const double* xd = data_of(x);
  for (int i = 0; i < n; ++i) {
    // A zero in c means no constraint on that element. Elsewhere x must be non-zero with the sign
    // of c; the negated comparison makes a NaN product fail too.
    if (cd[i] != 0.0 && !(cd[i] * xd[i] > 0.0)) return 0;
  }
  return 1;
}

// The sign of c gives the side x must lie on and its magnitude the strictness. With c = -2 an x of
// 0 fails, as the product must be above zero; with c = -1 it passes. The loop does not stop at a
// failure, so m marks every violated element.
int serial_constr_mask(nvector* c, nvector* x, nvector* m) {
  const int n = length_of(c);
  const double* cd = data_of(c);
  const double* xd = data_of(x);
  double* md = data_of(m);
  int passed = 1;
  for (int i = 0; i < n; ++i) {
    md[i] = 0.0;
    if (cd[i] == 0.0) continue;
    const double a = std::fabs(cd[i]);
    bool ok = true;
    if (a > 1.5) {
      ok = xd[i] * cd[i] > 0.0;
    } else if (a > 0.5) {
      ok = xd[i] * cd[i] >= 0.0;
    }
    if (!ok) {
      md[i] = 1.0;
      passed = 0;
    }
  }
  return passed;
}

double serial_min_quotient(nvector* num, nvector* denom) {
  const int n = length_of(num);
  const double* nd = data_of(num);
  const double* dd = data_of(denom);
  double m = 1.0e99;
  // The flag lets the first usable quotient replace the 1e99 marker whatever its size. For num =
  // (6, 5, 4) and denom = (2, 0, 4) the middle pair is skipped and the result is min(3, 1) = 1.
  bool found = false;
  for (int i = 0; i < n; ++i) {
    if (dd[i] == 0.0) continue;
    const double q = nd[i] / dd[i];
    if (!found || q < m) m = q;
    found = true;
  }
  return m;
}

void serial_print(nvector* x) {
  const int n = length_of(x);
  const double* xd = data_of(x);
  for (int i = 0; i < n; ++i) std::fputs(korva::cformat("%11.8g\n", xd[i]).c_str(), stdout);
  std::fputs("\n", stdout);
}

// The initialisers are positional and must follow the member order of nvec_ops. Neighbours such as
// prod and div share a signature, so swapping them would still compile.
constexpr nvec_ops serial_ops = {
    serial_new,         serial_new_array,
    serial_free,        serial_free_array,
    serial_make,        serial_dispose,
    serial_get_data,    serial_set_data,
    serial_linear_sum,  serial_const,
    serial_prod,        serial_div,
    serial_scale,       serial_abs,
    serial_inv,         serial_add_const,
    serial_dot_prod,    serial_max_norm,
    serial_wrms_norm,   serial_min,
    serial_wl2_norm,    serial_l1_norm,
    serial_one_mask,    serial_compare,
    serial_inv_test,    serial_constr_prod_pos,
    serial_constr_mask, serial_min_quotient,
    serial_print,
};
// Fails the build when a slot is added or removed without updating the count; it cannot detect a
// changed order.
static_assert(sizeof(nvec_ops) == nvec_ops_slot_count * sizeof(void (*)()));

}  // namespace

std::unique_ptr<nvec_env> nvec_serial_env_init(int n) {
  try {
    auto env = std::make_unique<nvec_env>();
    // n is stored unchecked; a length of zero or less shows up later, when serial_new returns
    // null.
    env->length = std::make_unique<int>(n);
    env->ops = std::make_unique<nvec_ops>(serial_ops);
    // Seven bytes cover the six letters and the terminating null, within the eight of the tag.
    std::memcpy(env->tag, "serial", 7);
    return env;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Vectors hold a plain pointer to the environment, and nvec_free reads the table through it, so no
// vector may still be in use here.
void nvec_serial_env_free(std::unique_ptr<nvec_env> env) {
  env.reset();
}

nvector_ptr nvec_new(int n, nvec_env* env) {
  if (env == nullptr || env->ops == nullptr) return nullptr;
  return env->ops->new_vector(n, env);
}
void nvec_free(nvector_ptr v) {
  if (v != nullptr) {
    // The environment is read out first because v is empty once it has been moved into the call.
    nvec_env* env = v->env;
    env->ops->free_vector(std::move(v));
  }
}
nvector_ptr nvec_make(int n, double* data, nvec_env* env) {
  if (env == nullptr || env->ops == nullptr) return nullptr;
  return env->ops->make(n, data, env);
}
void nvec_dispose(nvector_ptr v) {
  if (v != nullptr) {
    nvec_env* env = v->env;
    env->ops->dispose(std::move(v));
  }
}
double* nvec_get_data(nvector* v) {
  return v->env->ops->get_data(v);
}
void nvec_set_data(double* data, nvector* v) {
  v->env->ops->set_data(data, v);
}
// Operations that write a result dispatch through the environment of the output z; the norms and
// the minimum, having none, use that of x.
void nvec_linear_sum(double a, nvector* x, double b, nvector* y, nvector* z) {
  z->env->ops->linear_sum(a, x, b, y, z);
}
void nvec_const(double c, nvector* z) {
  z->env->ops->constant(c, z);
}
void nvec_prod(nvector* x, nvector* y, nvector* z) {
  z->env->ops->prod(x, y, z);
}
void nvec_div(nvector* x, nvector* y, nvector* z) {
  z->env->ops->div(x, y, z);
}
void nvec_scale(double c, nvector* x, nvector* z) {
  z->env->ops->scale(c, x, z);
}
void nvec_abs(nvector* x, nvector* z) {
  z->env->ops->abs(x, z);
}
void nvec_inv(nvector* x, nvector* z) {
  z->env->ops->inv(x, z);
}
void nvec_add_const(nvector* x, double b, nvector* z) {
  z->env->ops->add_const(x, b, z);
}
double nvec_max_norm(nvector* x) {
  return x->env->ops->max_norm(x);
}
double nvec_wrms_norm(nvector* x, nvector* w) {
  return x->env->ops->wrms_norm(x, w);
}
double nvec_min(nvector* x) {
  return x->env->ops->min(x);
}

// Values at or below zero, such as a rounding residue of -1e-18, give 0 instead of NaN. A NaN
// input is passed through so that it is not hidden as a zero.
double sqrt_nonneg(double x) {
  if (x > 0.0 || std::isnan(x)) return std::sqrt(x);
  return 0.0;
}

double power_int(double x, int n) {
  // Widened before negation, since the most negative int has no positive counterpart in int. For x
  // = 2 and n = -3 the product is 8 and the result 0.125; n = 0 gives 1.
  long long count = n < 0 ? -static_cast<long long>(n) : n;
  double prod = 1.0;
  for (long long i = 0; i < count; ++i) prod *= x;
  return n < 0 ? 1.0 / prod : prod;
}

// A base at or below zero gives 0 whatever the exponent, so power_real(0, 0) is 0 where std::pow
// would return 1.
double power_real(double x, double y) {
  if (x > 0.0 || std::isnan(x)) return std::pow(x, y);
  return 0.0;
}

double machine_epsilon() {
  // volatile keeps every sum rounded to double, whatever the compiler keeps in registers.
  volatile double u = 1.0;
  volatile double sum = 1.0 + u;
  // Halves u until adding it to 1 is lost in rounding. With IEEE doubles rounding to nearest that
  // happens at 2^-53, so doubling it returns 2^-52, about 2.2e-16.
  while (sum != 1.0) {
    u = u / 2.0;
    sum = 1.0 + u;
  }
  return 2.0 * u;
}

}  // namespace kaldera
