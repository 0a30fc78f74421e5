// Vectors of the stiff integrator and their table of operations: the integrator and its
// dense solver reach vector storage only through the table of a vector's environment.
// The serial implementation keeps each vector as one contiguous array of doubles.
#pragma once

#include <memory>
#include <vector>

namespace kaldera {

struct nvec_env;

// Length and data of a vector. A vector made by new owns its data in `storage`; one made
// over caller data (or pointed at it by set_data) only refers to it, so releasing the
// vector never releases the caller's array.
struct nvec_content {
  int length = 0;
  bool own_data = false;
  double* data = nullptr;
  std::vector<double> storage;
};

struct nvector {
  std::unique_ptr<nvec_content> content;
  nvec_env* env = nullptr;
};

// The owner of a vector; free and dispose take it back.
using nvector_ptr = std::unique_ptr<nvector>;
using nvector_array = std::vector<nvector_ptr>;

// The 29 operations in slot order (0 new ... 28 print).
struct nvec_ops {
  nvector_ptr (*new_vector)(int n, nvec_env* env);
  nvector_array (*new_array)(int count, int n, nvec_env* env);  // empty: none
  void (*free_vector)(nvector_ptr v);
  void (*free_array)(nvector_array vs, int count);
  nvector_ptr (*make)(int n, double* data, nvec_env* env);
  void (*dispose)(nvector_ptr v);
  double* (*get_data)(nvector* v);
  void (*set_data)(double* data, nvector* v);
  void (*linear_sum)(double a, nvector* x, double b, nvector* y, nvector* z);
  void (*constant)(double c, nvector* z);
  void (*prod)(nvector* x, nvector* y, nvector* z);
  void (*div)(nvector* x, nvector* y, nvector* z);
  void (*scale)(double c, nvector* x, nvector* z);
  void (*abs)(nvector* x, nvector* z);
  void (*inv)(nvector* x, nvector* z);
  void (*add_const)(nvector* x, double b, nvector* z);
  double (*dot_prod)(nvector* x, nvector* y);
  double (*max_norm)(nvector* x);
  double (*wrms_norm)(nvector* x, nvector* w);
  double (*min)(nvector* x);
  double (*wl2_norm)(nvector* x, nvector* w);
  double (*l1_norm)(nvector* x);
  void (*one_mask)(nvector* x);
  void (*compare)(double c, nvector* x, nvector* z);
  int (*inv_test)(nvector* x, nvector* z);
  int (*constr_prod_pos)(nvector* c, nvector* x);
  int (*constr_mask)(nvector* c, nvector* x, nvector* m);
  double (*min_quotient)(nvector* num, nvector* denom);
  void (*print)(nvector* x);
};
inline constexpr int nvec_ops_slot_count = 29;

inline constexpr int nvec_tag_size = 8;

struct nvec_env {
  std::unique_ptr<int> length;
  std::unique_ptr<nvec_ops> ops;
  char tag[nvec_tag_size] = {};
};

// One environment per integration; none when an allocation fails. Free it after the
// vectors made in it.
std::unique_ptr<nvec_env> nvec_serial_env_init(int n);
void nvec_serial_env_free(std::unique_ptr<nvec_env> env);

// Forwarders to the table of the environment of the vector the operation's rule names.
nvector_ptr nvec_new(int n, nvec_env* env);
void nvec_free(nvector_ptr v);
nvector_ptr nvec_make(int n, double* data, nvec_env* env);
void nvec_dispose(nvector_ptr v);
double* nvec_get_data(nvector* v);
void nvec_set_data(double* data, nvector* v);
void nvec_linear_sum(double a, nvector* x, double b, nvector* y, nvector* z);
void nvec_const(double c, nvector* z);
void nvec_prod(nvector* x, nvector* y, nvector* z);
void nvec_div(nvector* x, nvector* y, nvector* z);
void nvec_scale(double c, nvector* x, nvector* z);
void nvec_abs(nvector* x, nvector* z);
void nvec_inv(nvector* x, nvector* z);
void nvec_add_const(nvector* x, double b, nvector* z);
double nvec_max_norm(nvector* x);
double nvec_wrms_norm(nvector* x, nvector* w);
double nvec_min(nvector* x);

// Small numeric routines of the integrator.
double sqrt_nonneg(double x);
double power_int(double x, int n);
double power_real(double x, double y);
double machine_epsilon();

}  // namespace kaldera
