/*
 * Checks the serial vector operations and the small numeric routines against plain loops and
 * values worked out by hand. A helper struct makes an environment and vectors from lists of
 * numbers and frees them in the right order, while the tests call the operations through the nvec_
 * functions or straight through the environment's table. Both routes end in the table that the
 * vector's environment holds. Ownership is covered too: who releases an array when a vector is
 * made over caller data or pointed at another array.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geochem/kinetics/vectors.h"

using namespace kaldera;

namespace {

// An environment and a few vectors of it, released at the end of the test.
struct Vectors {
  // The raw pointer is read from owner, so owner has to stay declared before env.
  explicit Vectors(int n) : owner(nvec_serial_env_init(n)), env(owner.get()) {}
  ~Vectors() {
    // The vectors point to the environment, so they are freed first.
    for (nvector_ptr& v : owned) nvec_free(std::move(v));
    nvec_serial_env_free(std::move(owner));
  }
  // The list must have as many entries as the environment's length, since the new vector takes its
  // length from there. The returned pointer stays valid when more vectors are added, because
  // growing the list moves the owners and not the vectors.
  nvector* make(const std::vector<double>& values) {
    nvector_ptr v = nvec_new(static_cast<int>(values.size()), env);
    for (std::size_t i = 0; i < values.size(); ++i) nvec_get_data(v.get())[i] = values[i];
    owned.push_back(std::move(v));
    return owned.back().get();
  }
  std::vector<double> values(nvector* v) const {
    const double* d = nvec_get_data(v);
    return {d, d + v->content->length};
  }
  std::unique_ptr<nvec_env> owner;
  nvec_env* env;
  std::vector<nvector_ptr> owned;
};

// Holds both signs, a zero and a magnitude below one; ky has no zero, so it can serve as divisor.
const std::vector<double> kx = {1.5, -2.0, 0.0, 3.25, -0.125};
const std::vector<double> ky = {-0.5, 4.0, 2.0, -1.0, 8.0};

void expect_close(const std::vector<double>& got, const std::vector<double>& want) {
  // Stops before the loop if the sizes differ, as the loop would otherwise read past the shorter
  // list.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Mixed absolute and relative bound: 1e-14 for an expected 0, 9e-14 for an expected 8.
    EXPECT_NEAR(got[i], want[i], 1e-14 * (1.0 + std::fabs(want[i]))) << "entry " << i;
  }
}

}  // namespace

TEST(SerialVectors, EnvironmentTableAndOwnership) {
  std::unique_ptr<nvec_env> owner = nvec_serial_env_init(4);
  ASSERT_NE(owner, nullptr);
  nvec_env* env = owner.get();
  EXPECT_EQ(*env->length, 4);
  EXPECT_STREQ(env->tag, "serial");
  // Reads the table as an array of function pointers, which needs a struct made up of nothing
  // else. A slot added without its function shows up as null.
  const auto* slots = reinterpret_cast<void (*const*)()>(env->ops.get());
  for (int s = 0; s < nvec_ops_slot_count; ++s) EXPECT_NE(slots[s], nullptr) << "slot " << s;

  // A new vector takes the environment's length; n only has to be positive.
  EXPECT_EQ(nvec_new(0, env), nullptr);
  EXPECT_EQ(nvec_new(-3, env), nullptr);
  EXPECT_EQ(nvec_new(1, nullptr), nullptr);
  nvector_ptr v = nvec_new(1, env);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->content->length, 4);
  nvec_free(std::move(v));

  // Zero vectors or zero length give an empty array rather than vectors without entries.
  EXPECT_TRUE(env->ops->new_array(0, 4, env).empty());
  EXPECT_TRUE(env->ops->new_array(2, 0, env).empty());
  nvector_array vs = env->ops->new_array(3, 4, env);
  ASSERT_EQ(vs.size(), 3u);
  for (int j = 0; j < 3; ++j) nvec_const(j + 1.0, vs[j].get());
  EXPECT_EQ(nvec_get_data(vs[2].get())[3], 3.0);
  env->ops->free_array(std::move(vs), 3);

  // Over caller data: operations write the caller's array, dispose leaves it alive.
  double data[4] = {1, 2, 3, 4};
  nvector_ptr made = nvec_make(4, data, env);
  ASSERT_NE(made, nullptr);
  nvector* m = made.get();
  EXPECT_EQ(nvec_get_data(m), data);
  // Source and result are the same vector, so the caller's array becomes 2, 4, 6, 8.
  nvec_scale(2.0, m, m);
  EXPECT_EQ(data[3], 8.0);
  double other[4] = {0, 0, 0, 0};
  // Moves the vector to another array without copying: the next fill lands in other, and data
  // keeps its doubled values.
  nvec_set_data(other, m);
  nvec_const(5.0, m);
  EXPECT_EQ(other[0], 5.0);
  EXPECT_EQ(data[0], 2.0);
  nvec_dispose(std::move(made));
  EXPECT_EQ(data[1], 4.0);

  // A vector of its own pointed at caller data releases its own array, never the caller's.
  nvector_ptr own = nvec_new(4, env);
  double* own_data = nvec_get_data(own.get());
  nvec_set_data(other, own.get());
  nvec_const(6.0, own.get());
  EXPECT_EQ(other[3], 6.0);
  // Pointing back to its own array and away again must not confuse the vector about which array it
  // has to release.
  nvec_set_data(own_data, own.get());
  nvec_set_data(other, own.get());
  nvec_free(std::move(own));
  EXPECT_EQ(other[2], 6.0);
  nvec_serial_env_free(std::move(owner));
  // Freeing a null environment is allowed, which lets cleanup code run twice.
  nvec_serial_env_free(nullptr);
}

// Every special form of the linear sum must give a x + b y, with z separate or aliased.
TEST(SerialVectors, LinearSumMatchesPlainLoopInEveryForm) {
  struct Case {
    double a, b;
  };
  // Covers factors of 1 and -1 on either side, equal and opposite factors, zeros and a general
  // pair.
  const Case cases[] = {{1, 1},       {1, -1},   {-1, 1},   {-1, -1}, {1, 2.5},
                        {2.5, 1},     {-1, 2.5}, {2.5, -1}, {3, 3},   {3, -3},
                        {2.5, -0.75}, {0, 1},    {1, 0},    {-2, -2}, {0.5, 4}};
  enum Alias { separate, z_is_x, z_is_y };
  for (const Case& c : cases) {
    for (Alias alias : {separate, z_is_x, z_is_y}) {
      Vectors v(5);
      nvector* x = v.make(kx);
      nvector* y = v.make(ky);
      // A separate result starts at 9, so an entry the sum fails to write stands out.
      nvector* z = alias == z_is_x ? x : alias == z_is_y ? y : v.make(std::vector<double>(5, 9.0));
      std::vector<double> want(5);
      // Computed from the constants, not from the vectors, because an aliased result overwrites
      // its input.
      for (int i = 0; i < 5; ++i) want[i] = c.a * kx[i] + c.b * ky[i];
      nvec_linear_sum(c.a, x, c.b, y, z);
      SCOPED_TRACE("a=" + std::to_string(c.a) + " b=" + std::to_string(c.b) +
                   " alias=" + std::to_string(alias));
      expect_close(v.values(z), want);
      // An input that is not also the result must come back unchanged.
      if (alias != z_is_x) expect_close(v.values(x), kx);
      if (alias != z_is_y) expect_close(v.values(y), ky);
    }
  }
}

TEST(SerialVectors, ElementwiseOperationsMatchPlainLoops) {
  Vectors v(5);
  nvector* x = v.make(kx);
  nvector* y = v.make(ky);
  nvector* z = v.make(std::vector<double>(5, 0.0));
  std::vector<double> want(5);

  nvec_const(-7.5, z);
  expect_close(v.values(z), std::vector<double>(5, -7.5));

  nvec_prod(x, y, z);
  for (int i = 0; i < 5; ++i) want[i] = kx[i] * ky[i];
  expect_close(v.values(z), want);

  nvec_div(y, y, z);
  expect_close(v.values(z), std::vector<double>(5, 1.0));
  nvec_div(x, y, z);
  for (int i = 0; i < 5; ++i) want[i] = kx[i] / ky[i];
  expect_close(v.values(z), want);

  for (double c : {1.0, -1.0, 0.3}) {
    nvec_scale(c, x, z);
    for (int i = 0; i < 5; ++i) want[i] = c * kx[i];
    expect_close(v.values(z), want);
  }
  nvector* w = v.make(kx);
  // Scaling in place, with the same vector as source and result.
  nvec_scale(-4.0, w, w);
  for (int i = 0; i < 5; ++i) want[i] = -4.0 * kx[i];
  expect_close(v.values(w), want);

  nvec_abs(x, z);
  for (int i = 0; i < 5; ++i) want[i] = std::fabs(kx[i]);
  expect_close(v.values(z), want);

  nvec_inv(y, z);
  for (int i = 0; i < 5; ++i) want[i] = 1.0 / ky[i];
  expect_close(v.values(z), want);

  nvec_add_const(x, 0.5, z);
  for (int i = 0; i < 5; ++i) want[i] = kx[i] + 0.5;
  expect_close(v.values(z), want);

  nvec_env* env = v.env;
  // Gives 1 where the absolute value is at least 1.5: the entry equal to 1.5 counts, and so does
  // -2.
  env->ops->compare(1.5, x, z);
  expect_close(v.values(z), {1, 1, 0, 1, 0});

  nvector* mask = v.make(kx);
  // Works in place and turns every nonzero entry into 1, whatever its sign or size.
  env->ops->one_mask(mask);
  expect_close(v.values(mask), {1, 1, 0, 1, 1});
}

TEST(SerialVectors, ReductionsMatchPlainLoops) {
  Vectors v(5);
  nvector* x = v.make(kx);
  nvector* w = v.make(ky);
  const nvec_ops* ops = v.env->ops.get();
  double dot = 0, sq = 0, l1 = 0, mx = 0, mn = kx[0];
  for (int i = 0; i < 5; ++i) {
    dot += kx[i] * ky[i];
    // The weight multiplies the entry before squaring. The wrms norm divides this sum by the
    // length before the root, the wl2 norm does not.
    sq += (kx[i] * ky[i]) * (kx[i] * ky[i]);
    l1 += std::fabs(kx[i]);
    mx = std::max(mx, std::fabs(kx[i]));
    mn = std::min(mn, kx[i]);
  }
  EXPECT_DOUBLE_EQ(ops->dot_prod(x, w), dot);
  EXPECT_DOUBLE_EQ(nvec_max_norm(x), 3.25);
  EXPECT_DOUBLE_EQ(nvec_max_norm(x), mx);
  EXPECT_DOUBLE_EQ(nvec_wrms_norm(x, w), std::sqrt(sq / 5.0));
  EXPECT_DOUBLE_EQ(ops->wl2_norm(x, w), std::sqrt(sq));
  EXPECT_DOUBLE_EQ(ops->l1_norm(x), l1);
  EXPECT_DOUBLE_EQ(nvec_min(x), mn);
  EXPECT_DOUBLE_EQ(nvec_min(x), -2.0);
  // The smallest quotient skips zero denominators.
  nvector* num = v.make({4.0, -1.0, 7.0, 3.0, 2.0});
  // The usable quotients are 4/2 = 2, 7/-7 = -1 and 3/0.5 = 6, so the smallest is -1. With no
  // usable denominator the result is 1e99.
  nvector* den = v.make({2.0, 0.0, -7.0, 0.5, 0.0});
  EXPECT_DOUBLE_EQ(ops->min_quotient(num, den), -1.0);
  nvector* zeros = v.make(std::vector<double>(5, 0.0));
  EXPECT_EQ(ops->min_quotient(num, zeros), 1e99);
}

TEST(SerialVectors, EmptyVectorReductions) {
  std::unique_ptr<nvec_env> env = nvec_serial_env_init(0);
  // An array needs at least one element; 42 would turn up in a result if an operation read it
  // despite the length of 0.
  double none[1] = {42.0};
  // Made over caller data because nvec_new refuses a length of 0.
  nvector_ptr made = nvec_make(0, none, env.get());
  nvector* e = made.get();
  EXPECT_EQ(nvec_max_norm(e), 0.0);
  EXPECT_EQ(env->ops->min_quotient(e, e), 1e99);
  // No entry to start from: the "none" value, never a read past the end.
  EXPECT_EQ(nvec_min(e), 1e99);
  nvec_dispose(std::move(made));
  nvec_serial_env_free(std::move(env));
}

TEST(SerialVectors, InverseTestStopsAtFirstZero) {
  Vectors v(5);
  nvector* x = v.make({2.0, 4.0, 0.0, 8.0, 0.0});
  nvector* z = v.make(std::vector<double>(5, -1.0));
  EXPECT_EQ(v.env->ops->inv_test(x, z), 0);
  // The entries before the first zero are already inverted and the rest keep their old -1, so
  // after a return of 0 the result is only partly written.
  expect_close(v.values(z), {0.5, 0.25, -1.0, -1.0, -1.0});
  nvector* ok = v.make({2.0, -4.0, 1.0, 8.0, 0.5});
  EXPECT_EQ(v.env->ops->inv_test(ok, z), 1);
  expect_close(v.values(z), {0.5, -0.25, 1.0, 0.125, 2.0});
}

TEST(SerialVectors, ConstraintTests) {
  // c: 0 free, +-1 x c >= 0, +-2 x c > 0.
  struct Case {
    double c, x;
    bool passes;
  };
  // No rounding slack is given: -1e-300 already breaks c = 1. A code of 0.4 counts as free, so
  // codes need not be whole numbers.
  const Case cases[] = {{2, 0, false},  {1, 0, true},    {2, 1, true},       {-2, -1, true},
                        {-2, 0, false}, {-1, 0, true},   {-1, 1, false},     {1, -1e-300, false},
                        {0, -5, true},  {0.4, -5, true}, {1.6, 1e-300, true}};
  for (const Case& k : cases) {
    Vectors v(1);
    nvector* c = v.make({k.c});
    nvector* x = v.make({k.x});
    nvector* m = v.make({7.0});
    SCOPED_TRACE("c=" + std::to_string(k.c) + " x=" + std::to_string(k.x));
    // The two outputs run opposite ways: the function returns 1 when all entries pass, while the
    // mask holds 1 where one fails.
    EXPECT_EQ(v.env->ops->constr_mask(c, x, m), k.passes ? 1 : 0);
    EXPECT_EQ(v.values(m)[0], k.passes ? 0.0 : 1.0);
  }
  Vectors v(4);
  nvector* c = v.make({2.0, 0.0, -1.0, 1.5});
  nvector* m = v.make(std::vector<double>(4, 7.0));
  EXPECT_EQ(v.env->ops->constr_mask(c, v.make({1.0, -3.0, 0.0, 2.0}), m), 1);
  expect_close(v.values(m), {0, 0, 0, 0});
  // Entry 0 fails because 2 demands more than zero, entry 2 because -1 forbids 0.5. The mask marks
  // every violation, not just the first.
  EXPECT_EQ(v.env->ops->constr_mask(c, v.make({0.0, -3.0, 0.5, 2.0}), m), 0);
  expect_close(v.values(m), {1, 0, 1, 0});

  // Stricter than constr_mask: wherever c is not zero the product must be positive. With c = -1, x
  // = -2 passes but x = 0 fails, though the mask test accepts it.
  EXPECT_EQ(v.env->ops->constr_prod_pos(c, v.make({1.0, -3.0, -2.0, 2.0})), 1);
  EXPECT_EQ(v.env->ops->constr_prod_pos(c, v.make({1.0, -3.0, 0.0, 2.0})), 0);
}

TEST(SerialVectors, ForwardersUseTheTableOfTheNamedVector) {
  Vectors v(2);
  nvector* x = v.make({1.0, 2.0});
  nvector* z = v.make({0.0, 0.0});
  // A second environment whose const slot is replaced; the result vector's table is used.
  std::unique_ptr<nvec_env> other = nvec_serial_env_init(2);
  // Writes the first entry alone, so the untouched second one proves that the replaced function
  // ran and not the usual fill.
  other->ops->constant = [](double, nvector* out) { nvec_get_data(out)[0] = -99.0; };
  z->env = other.get();
  nvec_const(3.0, z);
  EXPECT_EQ(v.values(z)[0], -99.0);
  EXPECT_EQ(v.values(z)[1], 0.0);
  nvec_const(3.0, x);
  expect_close(v.values(x), {3.0, 3.0});
  // Put back before the second environment goes, since the vector would otherwise be left pointing
  // at a freed one.
  z->env = v.env;
  nvec_serial_env_free(std::move(other));
}

// Eight significant digits, and the engine's three-digit exponents.
TEST(SerialVectors, PrintWritesOneEntryPerLine) {
  Vectors v(3);
  nvector* x = v.make({1.5, -0.25, 123456789.0});
  testing::internal::CaptureStdout();
  v.env->ops->print(x);
  // Entries are right-aligned in 11 columns, a longer one simply runs over, and a blank line ends
  // the output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "        1.5\n      -0.25\n1.2345679e+008\n\n");
}

TEST(NumericRoutines, RootsPowersAndRoundoff) {
  EXPECT_EQ(sqrt_nonneg(4.0), 2.0);
  EXPECT_EQ(sqrt_nonneg(0.0), 0.0);
  // Negative input gives 0 instead of not-a-number, but an input that is not a number must pass
  // through and not turn into 0.
  EXPECT_EQ(sqrt_nonneg(-1e-30), 0.0);
  EXPECT_TRUE(std::isnan(sqrt_nonneg(std::nan(""))));

  EXPECT_EQ(power_int(2.0, 10), 1024.0);
  EXPECT_EQ(power_int(-3.0, 3), -27.0);
  // A negative exponent gives the reciprocal, 1 / 2^2, and an exponent of 0 gives 1 even for a
  // base of 0.
  EXPECT_EQ(power_int(2.0, -2), 0.25);
  EXPECT_EQ(power_int(0.0, 0), 1.0);
  EXPECT_EQ(power_int(5.0, 0), 1.0);

  EXPECT_DOUBLE_EQ(power_real(8.0, 1.0 / 3.0), 2.0);
  EXPECT_DOUBLE_EQ(power_real(10.0, -2.0), 0.01);
  EXPECT_EQ(power_real(0.0, 2.0), 0.0);
  // A real exponent with a negative base gives 0, unlike power_int, which keeps the sign and
  // returns -27 for (-3)^3.
  EXPECT_EQ(power_real(-8.0, 1.0 / 3.0), 0.0);
  EXPECT_TRUE(std::isnan(power_real(std::nan(""), 2.0)));

  EXPECT_EQ(machine_epsilon(), DBL_EPSILON);
  EXPECT_EQ(machine_epsilon(), 2.220446049250313e-16);
}
