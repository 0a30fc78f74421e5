// The TVD sweep over the grid, written once for lanes of any width: a lane type of one
// double (a cell at a time) or a vector of doubles (that many cells of a row at a time).
// Every lane does the operations one cell alone does, in the same order, so each result
// keeps every bit; a branch becomes a selection between its two outcomes.
//
// The functions are local to each translation unit that instantiates tvd_sweep for its
// lane type, and use nothing of the standard library but memcpy, so that a unit compiled
// for a wider instruction set shares no code with the others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorax::adv5_tvd_detail {

// One component's arrays and the grid, as raw pointers for the sweep.
struct TvdView {
  int size[3];               // columns, rows, layers
  std::ptrdiff_t stride[3];  // 1, columns, columns x rows
  const double* delr;
  const double* delc;
  const double* b;     // saturated thickness
  const double* conc;  // old concentration
  const double* theta;
  const double* retard;
  const double* q[3];
  const std::int32_t* ib;
  double dt;
};

// The sweep keeps the terms of every cell for the three layers a face can reach (the
// visited one, the one below and the one above): its gradients towards the cells before
// and after it along each axis, its curvatures (the change of gradient over its width),
// its centre distances along the layers and, along each axis, the sum of the discharges
// through its faces before and after it. Term t of the cell in column j of row i is at
// layer[(i * TERMS + t) * columns + j]: a row's cells lie side by side, and a row's terms
// together. Distances and face weights along the columns and rows depend on the column or
// row alone and are kept once per axis.
constexpr int GM = 0;   // 3 gradients towards the cells before
constexpr int GP = 3;   // 3 gradients towards the cells after
constexpr int CV = 6;   // 3 curvatures
constexpr int HMZ = 9;  // centre distances to the cells above and below
constexpr int HPZ = 10;
constexpr int QS = 11;  // 3 sums of the discharges through the faces before and after
constexpr std::size_t TERMS = 14;

struct Sweep {
  TvdView v;
  std::ptrdiff_t per;      // step from one term of a cell to the next (the columns)
  std::ptrdiff_t row;      // step from a cell's terms to those of the cell a row after
  const double* hm[2];     // by column / row: centre distance to the one before
  const double* hp[2];     // and to the one after
  const double* omega[2];  // weight of the one before at the face in front of it
  double* layer[3];        // terms of layer k at layer[k % 3]
};

// The outputs of a step: layer and row faces (one value per cell), the row's column
// faces, the new concentrations and the constant-concentration budget (in, out).
struct SweepOut {
  double* cz;
  double* cy;
  double* cols;
  double* conc;
  double* budget_in;
  double* budget_out;
};

// The sweep with four lanes where this build has them (false: nothing done). Call it only
// on a processor with 256-bit vectors.
bool tvd_sweep_wide(const Sweep& s, const SweepOut& o);

namespace {

// Lane traits: the mask type of a comparison, loads, selections.
template <class T>
constexpr bool is_scalar = sizeof(T) == sizeof(double);
template <class T>
constexpr int lanes = static_cast<int>(sizeof(T) / sizeof(double));

template <class T>
inline T ld(const double* p) {
  T r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

template <class T>
inline T splat(double x) {
  if constexpr (is_scalar<T>) {
    return x;
  } else {
    T r;
    for (int l = 0; l < lanes<T>; ++l) r[l] = x;
    return r;
  }
}

// The type of a comparison's result: bool, or a vector of all-ones or all-zeros lanes.
template <class T>
using mask_of = decltype(T{} < T{});

// Cell kinds of the lanes as they are stored (32-bit).
template <int n>
struct KindLanes;
template <>
struct KindLanes<2> {
  typedef std::int32_t type __attribute__((vector_size(8)));
};
template <>
struct KindLanes<4> {
  typedef std::int32_t type __attribute__((vector_size(16)));
};

// Cell kinds widened to the lanes' 64 bits: a kind in both halves keeps its sign and
// whether it is zero, which is all that is asked of it.
template <class T, class I>
inline mask_of<T> widen(I r) {
#if defined(__AVX2__) && !defined(__clang__)
  if constexpr (lanes<T> == 4) return (mask_of<T>)__builtin_ia32_pmovsxdq256(r);
#endif
  if constexpr (lanes<T> == 2) return (mask_of<T>)__builtin_shufflevector(r, r, 0, 0, 1, 1);
  return __builtin_convertvector(r, mask_of<T>);
}

// Kinds of the cells (and so masks of the active ones, 0 where inactive; of the constant,
// below 0; of the variable, above 0).
template <class T>
inline auto ib_of(const std::int32_t* p) {
  if constexpr (is_scalar<T>) {
    return *p;
  } else {
    typedef typename KindLanes<lanes<T>>::type I;
    I r;
    std::memcpy(&r, p, sizeof r);
    return widen<T>(r);
  }
}
template <class T>
inline auto live(const std::int32_t* p) {
  return ib_of<T>(p) != 0;
}

template <class M, class T>
inline T sel(M m, T a, T b) {
  return m ? a : b;
}

// One bit per lane of a mask.
template <class M>
inline int lane_bits(M m) {
  constexpr int n = static_cast<int>(sizeof(M) / sizeof(long long));
#if defined(__AVX__)
  if constexpr (n == 4) {
    typedef double D __attribute__((vector_size(32)));
    return __builtin_ia32_movmskpd256((D)m);
  }
#endif
#if defined(__SSE2__)
  if constexpr (n == 2) {
    typedef double D __attribute__((vector_size(16)));
    return __builtin_ia32_movmskpd((D)m);
  }
#endif
  int r = 0;
  for (int l = 0; l < n; ++l) r |= (m[l] != 0) << l;
  return r;
}

template <class M>
inline bool any_lane(M m) {
  if constexpr (sizeof(M) <= sizeof(long long)) {
    return m;
  } else {
    return lane_bits(m) != 0;
  }
}
template <class M>
inline bool all_lanes(M m) {
  if constexpr (sizeof(M) <= sizeof(long long)) {
    return m;
  } else {
    return lane_bits(m) == (1 << (sizeof(M) / sizeof(long long))) - 1;
  }
}

// The standard max and min, lane by lane (the first operand on a tie).
template <class T>
inline T vmax(T a, T b) {
  return sel(a < b, b, a);
}
template <class T>
inline T vmin(T a, T b) {
  return sel(b < a, b, a);
}
template <class T>
inline T vabs(T x) {
  if constexpr (is_scalar<T>) {
    return __builtin_fabs(x);
  } else {
    typedef mask_of<T> L;
    const L bits = (L)x & (L{} + 0x7fffffffffffffffLL);
    return (T)bits;
  }
}

template <class T>
inline void put(double* p, T x) {
  std::memcpy(p, &x, sizeof x);
}

template <class T>
inline double lane_of(T x, int l) {
  if constexpr (is_scalar<T>) {
    return x;
  } else {
    return x[l];
  }
}

// Lane l takes lane l-1's value, the first its own (before), or lane l+1's, the last its
// own (after): the neighbours along a row of lanes that start or end it.
// (__builtin_shufflevector: both compilers the project builds with know it.)
template <class V>
inline V shift_before(V x) {
  constexpr int n = static_cast<int>(sizeof(V) / sizeof(x[0]));
  static_assert(n == 2 || n == 4);
  if constexpr (n == 2) return __builtin_shufflevector(x, x, 0, 0);
  else return __builtin_shufflevector(x, x, 0, 0, 1, 2);
}
template <class V>
inline V shift_after(V x) {
  constexpr int n = static_cast<int>(sizeof(V) / sizeof(x[0]));
  static_assert(n == 2 || n == 4);
  if constexpr (n == 2) return __builtin_shufflevector(x, x, 1, 1);
  else return __builtin_shufflevector(x, x, 1, 2, 3, 3);
}

// The values of the cells before / after the lanes' cells along the row; at the row's
// start / end the cell itself.
template <class T>
inline T before(const double* p, bool start) {
  if constexpr (is_scalar<T>) {
    return start ? *p : p[-1];
  } else {
    return start ? shift_before(ld<T>(p)) : ld<T>(p - 1);
  }
}
template <class T>
inline T after(const double* p, bool end) {
  if constexpr (is_scalar<T>) {
    return end ? *p : p[1];
  } else {
    return end ? shift_after(ld<T>(p)) : ld<T>(p + 1);
  }
}
template <class T>
inline auto ib_before(const std::int32_t* p, bool start) {
  if constexpr (is_scalar<T>) {
    return start ? *p : p[-1];
  } else {
    typedef typename KindLanes<lanes<T>>::type I;
    I r;
    std::memcpy(&r, start ? p : p - 1, sizeof r);
    if (start) r = shift_before<I>(r);
    return widen<T>(r);
  }
}
template <class T>
inline auto ib_after(const std::int32_t* p, bool end) {
  if constexpr (is_scalar<T>) {
    return end ? *p : p[1];
  } else {
    typedef typename KindLanes<lanes<T>>::type I;
    I r;
    std::memcpy(&r, end ? p : p + 1, sizeof r);
    if (end) r = shift_after<I>(r);
    return widen<T>(r);
  }
}

// All lanes but the first / the last.
template <class T>
inline mask_of<T> not_first() {
  if constexpr (is_scalar<T>) {
    return false;
  } else {
    mask_of<T> m;
    for (int l = 0; l < lanes<T>; ++l) m[l] = l > 0 ? -1 : 0;
    return m;
  }
}
template <class T>
inline mask_of<T> not_last() {
  if constexpr (is_scalar<T>) {
    return false;
  } else {
    mask_of<T> m;
    for (int l = 0; l < lanes<T>; ++l) m[l] = l + 1 < lanes<T> ? -1 : 0;
    return m;
  }
}

// The lane groups of a row of nc cells from column `from` to `to` (excluded): groups of
// the lane width, the last one moved back to end at `to` (so it repeats some cells,
// which find the same numbers again); one cell at a time where the row is narrower.
// f(j, start, end): start/end say the group holds the first/last cell of the row.
template <class V, class F>
inline void row_groups(int nc, int from, int to, F f) {
  constexpr int W = lanes<V>;
  if (to - from < W) {
    for (int j = from; j < to; ++j) f.template operator()<double>(j, j == 0, j + 1 == nc);
    return;
  }
  for (int j = from;; j += W) {
    if (j + W > to) j = to - W;
    f.template operator()<V>(j, j == 0, j + W == nc);
    if (j + W == to) break;
  }
}

// ---------------------------------------------------------------------------------------
// Terms of the cells of row i of layer k, from lane j on; start/end: the lanes hold the
// row's first/last cell. A cell's gradient towards the cell before is the one that cell
// found towards it: the same difference over the same distance (along the row found
// again, across it read back).
template <class T>
inline void terms_of(const Sweep& s, int i, int k, int j, bool start, bool end) {
  const TvdView& v = s.v;
  const double* C = v.conc;
  const int nr = v.size[1], nl = v.size[2];
  const std::ptrdiff_t sy = v.stride[1], sz = v.stride[2], per = s.per;
  const std::ptrdiff_t n = j + i * sy + k * sz;
  const std::ptrdiff_t c = i * s.row + j;
  double* t = s.layer[k % 3] + c;
  const T zero = splat<T>(0.0);
  const T b = ld<T>(v.b + n);
  const T cn = ld<T>(C + n);
  T b_above = b, b_below = b;
  if (k > 0) b_above = sel(live<T>(v.ib + n - sz), ld<T>(v.b + n - sz), b);
  if (k < nl - 1) b_below = sel(live<T>(v.ib + n + sz), ld<T>(v.b + n + sz), b);
  const T hmz = (b_above + b) / 2.0;
  const T hpz = (b + b_below) / 2.0;
  put(t + HMZ * per, hmz);
  put(t + HPZ * per, hpz);

  const T gp0 =
      sel(ib_after<T>(v.ib + n, end) != 0, (after<T>(C + n, end) - cn) / ld<T>(s.hp[0] + j), zero);
  const std::ptrdiff_t ny = i < nr - 1 ? sy : 0;
  const T gp1 = sel(live<T>(v.ib + n + ny), (ld<T>(C + n + ny) - cn) / s.hp[1][i], zero);
  T gp2;
  if (k < nl - 1)
    gp2 = sel(live<T>(v.ib + n + sz), (ld<T>(C + n + sz) - cn) / hpz, zero);
  else
    gp2 = (cn - cn) / hpz;
  put(t + (GP + 0) * per, gp0);
  put(t + (GP + 1) * per, gp1);
  put(t + (GP + 2) * per, gp2);

  put(t + (QS + 0) * per, ld<T>(v.q[0] + n) + before<T>(v.q[0] + n, start));
  put(t + (QS + 1) * per, ld<T>(v.q[1] + n) + ld<T>(v.q[1] + n - (i > 0 ? sy : 0)));
  put(t + (QS + 2) * per, ld<T>(v.q[2] + n) + ld<T>(v.q[2] + n - (k > 0 ? sz : 0)));

  // The distance to the column before is that column's to this one (at the row's start
  // the cell's own width).
  const T gm0 = sel(ib_before<T>(v.ib + n, start) != 0,
                    (cn - before<T>(C + n, start)) / ld<T>(s.hm[0] + j), zero);
  T gm1, gm2;
  if (i == 0)
    gm1 = (cn - cn) / s.hm[1][0];
  else
    gm1 = sel(live<T>(v.ib + n - sy), ld<T>(t + (GP + 1) * per - s.row), zero);
  if (k == 0)
    gm2 = (cn - cn) / hmz;
  else
    gm2 = sel(live<T>(v.ib + n - sz), ld<T>(s.layer[(k + 2) % 3] + c + (GP + 2) * per), zero);
  put(t + (GM + 0) * per, gm0);
  put(t + (GM + 1) * per, gm1);
  put(t + (GM + 2) * per, gm2);
  put(t + (CV + 0) * per, (gp0 - gm0) / ld<T>(v.delr + j));
  put(t + (CV + 1) * per, (gp1 - gm1) / v.delc[i]);
  put(t + (CV + 2) * per, (gp2 - gm2) / b);
}

// Terms of layer k. Those of an inactive cell are found as well and never read.
template <class V>
void fill_layer(const Sweep& s, int k) {
  const int nc = s.v.size[0], nr = s.v.size[1];
  for (int i = 0; i < nr; ++i) {
    row_groups<V>(nc, 0, nc, [&]<class T>(int j, bool start, bool end) {
      terms_of<T>(s, i, k, j, start, end);
    });
  }
}

// ---------------------------------------------------------------------------------------
// A row of faces along d: between the cells M of row i of layer k and the cells P after
// them along d.
struct FaceRow {
  int i, k;
  std::ptrdiff_t first;     // M's grid index at column 0
  std::ptrdiff_t c_first;   // and its place in the layer's terms
  std::ptrdiff_t lo1, lo2;  // steps to the cells before along the rows and layers (0 at
  std::ptrdiff_t hi2;       // the grid's start), after along the layers (0 at the end)
  std::ptrdiff_t p_hi;      // along rows and layers: step from P to the cell after it
  const double* tm;         // term tables of M's, P's and n1's layers
  const double* tp;
  const double* tn1;
  std::ptrdiff_t p_off;   // P's place in its layer's terms less M's
  std::ptrdiff_t n1_off;  // that of the cell before P along B (the row step apart)
  double w1, hm1, om1;    // P's row: width, distance to the row before, weight at the face
};

// The limited value of the faces in front of the lanes' cells M: the polynomial with its
// transverse and cross terms, bounded by the ULTIMATE limiter. start: the lanes hold
// the row's first cell M; end: (faces along the row) its last cell P.
template <int d, class T>
inline T face_lanes(const Sweep& s, const FaceRow& r, int j, bool start, bool end) {
  const TvdView& v = s.v;
  const double* C = v.conc;
  const std::int32_t* ib = v.ib;
  const std::ptrdiff_t per = s.per;
  const std::ptrdiff_t m = r.first + j;
  const std::ptrdiff_t p = m + v.stride[d];
  const std::ptrdiff_t c = r.c_first + j;
  const double* tm = r.tm + c;
  const double* tp = r.tp + c + r.p_off;
  auto TM = [&](int x) { return ld<T>(tm + x * per); };
  auto TP = [&](int x) { return ld<T>(tp + x * per); };
  const T zero = splat<T>(0.0);

  // P's widths and centre distances to the cells before it.
  const int colp = d == 0 ? j + 1 : j;
  const T w_p[3] = {ld<T>(v.delr + colp), splat<T>(r.w1), ld<T>(v.b + p)};
  const T hm[3] = {ld<T>(s.hm[0] + colp), splat<T>(r.hm1), TP(HMZ)};
  const T hd = hm[d];
  T omega;
  if constexpr (d == 2)
    omega = w_p[2] / (ld<T>(v.b + m) + w_p[2]);
  else if constexpr (d == 0)
    omega = ld<T>(s.omega[0] + colp);
  else
    omega = splat<T>(r.om1);
  constexpr int ax[2] = {d == 0 ? 1 : 0, d == 2 ? 1 : 2};

  // Displacements of the solute along d and across it.
  const T theta_f = omega * ld<T>(v.theta + m) + (1.0 - omega) * ld<T>(v.theta + p);
  const T retard_f = omega * ld<T>(v.retard + m) + (1.0 - omega) * ld<T>(v.retard + p);
  const T move = v.dt / (theta_f * retard_f);
  T La[2];
#pragma GCC unroll 2
  for (int s2 = 0; s2 < 2; ++s2) {
    if (v.size[ax[s2]] > 1) {
      const T va = 0.5 * ((1.0 - omega) * TP(QS + ax[s2]) + omega * TM(QS + ax[s2]));
      La[s2] = va * move;
    } else {
      La[s2] = zero;
    }
  }
  const T Ld = ld<T>(v.q[d] + m) * move;

  // M, P and the cells two upstream either way: before M (MM) and after P (PP).
  const T cm = ld<T>(C + m), cp = ld<T>(C + p);
  T cmm, cpp;
  decltype(ib_of<T>(ib)) ib_mm, ib_pp;
  if constexpr (d == 0) {
    cmm = before<T>(C + m, start);
    ib_mm = ib_before<T>(ib + m, start);
    cpp = after<T>(C + p, end);
    ib_pp = ib_after<T>(ib + p, end);
  } else {
    const std::ptrdiff_t lo_d = d == 1 ? r.lo1 : r.lo2;
    cmm = ld<T>(C + m + lo_d);
    ib_mm = ib_of<T>(ib + m + lo_d);
    cpp = ld<T>(C + p + r.p_hi);
    ib_pp = ib_of<T>(ib + p + r.p_hi);
  }
  const T courant = vabs(Ld) / hd;

  // M's gradients across d. Along the layers they take P's distances, which are M's own
  // where the two columns' layers match: then M's kept terms serve.
  T gpm[2], gmm[2];
#pragma GCC unroll 2
  for (int s2 = 0; s2 < 2; ++s2) {
    gpm[s2] = TM(GP + ax[s2]);
    gmm[s2] = TM(GM + ax[s2]);
  }
  auto own = TM(HPZ) == TP(HPZ);
  if constexpr (d != 2) {
    own = own & (TM(HMZ) == TP(HMZ));
    if (!all_lanes(own)) {
      const T hpz = TP(HPZ), hmz = TP(HMZ);
      const T gu = sel(live<T>(ib + m + r.hi2), (ld<T>(C + m + r.hi2) - cm) / hpz, zero);
      const T gl = sel(live<T>(ib + m + r.lo2), (cm - ld<T>(C + m + r.lo2)) / hmz, zero);
      gpm[1] = sel(own, gpm[1], gu);
      gmm[1] = sel(own, gmm[1], gl);
    }
  }

  // Curvatures at the upwind cell along d; P's gradient towards M is M's towards P.
  const auto p_upwind = Ld <= 0.0;
  const T cdd = sel(p_upwind, TP(CV + d), TM(CV + d));
  T caa[2];
#pragma GCC unroll 2
  for (int s2 = 0; s2 < 2; ++s2) {
    const int a = ax[s2];
    T at_m = TM(CV + a);
    if (d != 2 && a == 2) {
      const auto kept = own & (w_p[2] == ld<T>(v.b + m));
      if (!all_lanes(kept)) at_m = sel(kept, at_m, (gpm[s2] - gmm[s2]) / w_p[a]);
    }
    caa[s2] = sel(p_upwind, TP(CV + a), at_m);
  }

  // Transverse cross derivative from backward differences at P.
  constexpr int A = d == 0 ? 1 : d == 1 ? 2 : 0;
  constexpr int B = d == 0 ? 2 : d == 1 ? 0 : 1;
  // n1 is the cell before P along B, n2 the one before n1 along A.
  T cx;
  {
    const double* tn1 = r.tn1 + c + r.n1_off;
    T g1;
    decltype(ib_of<T>(ib)) ib1, ib2;
    if constexpr (d == 0) {
      const std::ptrdiff_t n1 = p + r.lo2;
      g1 = ld<T>(tn1 + (GM + A) * per);
      ib1 = ib_of<T>(ib + n1);
      ib2 = ib_of<T>(ib + n1 + r.lo1);
    } else if constexpr (d == 1) {
      g1 = before<T>(tn1 + (GM + A) * per, start);
      ib1 = ib_before<T>(ib + p, start);
      ib2 = ib_before<T>(ib + p + r.lo2, start);
      const auto same = before<T>(tn1 + HMZ * per, start) == TP(HMZ);
      if (!all_lanes(same))
        g1 = sel(same, g1,
                 (before<T>(C + p, start) - before<T>(C + p + r.lo2, start)) / TP(HMZ));
    } else {
      const std::ptrdiff_t n1 = p + r.lo1;
      g1 = ld<T>(tn1 + (GM + A) * per);
      ib1 = ib_of<T>(ib + n1);
      ib2 = ib_before<T>(ib + n1, start);
    }
    cx = sel((ib1 != 0) & (ib2 != 0), (TP(GM + A) - g1) / hm[B], zero);
  }

  // The polynomial: cross derivatives along the face and transverse gradients, upwind in
  // each direction.
  const auto m_upwind = Ld > 0.0;
  T cda[2], Tr[2];
#pragma GCC unroll 2
  for (int s2 = 0; s2 < 2; ++s2) {
    const T gp = TP(GP + ax[s2]), gm = TP(GM + ax[s2]);
    const auto back = La[s2] <= 0.0;
    cda[s2] = (sel(back, gp, gm) - sel(back, gpm[s2], gmm[s2])) / hd;
    Tr[s2] = sel(back, sel(m_upwind, gpm[s2], gp), sel(m_upwind, gmm[s2], gm));
  }
  T cf = omega * cm + (1.0 - omega) * cp -
         0.5 * (Ld * TP(GM + d) + La[0] * Tr[0] + La[1] * Tr[1]) -
         (hd * hd - Ld * Ld) * cdd / 6.0;
#pragma GCC unroll 2
  for (int s2 = 0; s2 < 2; ++s2) {
    const T L = La[s2];
    cf += (L * L / 6.0 - hm[ax[s2]] * L / 4.0) * caa[s2] + (Ld * L / 3.0 - hd * L / 4.0) * cda[s2];
  }
  cf = cf + (La[0] * La[1] / 3.0) * cx;

  // ULTIMATE limiter on the normal direction.
  const T cu = sel(m_upwind, cm, cp);
  const T cd = sel(m_upwind, cp, cm);
  const T cuu = sel(m_upwind, cmm, cpp);
  const auto steep = courant > 1.0e-30;
  const T bound = cuu + (cu - cuu) / courant;
  const T falling = vmax(vmin(cf, cu), sel(steep, vmax(cd, bound), cd));
  const T rising = vmin(vmax(cf, cu), sel(steep, vmin(cd, bound), cd));
  T face = sel((cuu >= cu) & (cu >= cd), falling, sel((cuu <= cu) & (cu <= cd), rising, cu));

  // Next to an inactive cell two cells upstream: plain upwind.
  face = sel(m_upwind & (ib_mm == 0), cm, face);
  face = sel((Ld < 0.0) & (ib_pp == 0), cp, face);
  // A face without flow carries nothing, nor one before an inactive cell.
  return sel(live<T>(ib + p) & (ld<T>(v.q[d] + m) != 0.0), face, zero);
}

// Stores the faces of the lanes at an active cell M.
template <int d, class T>
inline void put_faces(const Sweep& s, const FaceRow& r, int j, bool start, bool end,
                      double* faces) {
  const std::ptrdiff_t m = r.first + j;
  double* at = faces + (d == 0 ? j : m);
  put(at, sel(live<T>(s.v.ib + m), face_lanes<d, T>(s, r, j, start, end), ld<T>(at)));
}

// Values of the faces in front of the active cells of row i of layer k along d: into
// faces[n] (row and layer faces) or faces[j] (the row's column faces). A face without
// flow carries nothing, nor one before an inactive cell: their value is not needed and
// is 0.
template <int d, class V>
void faces_of_row(const Sweep& s, int i, int k, double* faces) {
  const TvdView& v = s.v;
  const int nc = v.size[0], nr = v.size[1], nl = v.size[2];
  const std::ptrdiff_t sy = v.stride[1], sz = v.stride[2];
  const std::ptrdiff_t first = i * sy + k * sz;
  if ((d == 1 && i + 1 >= nr) || (d == 2 && k + 1 >= nl)) {
    for (int j = 0; j < nc; ++j)
      if (v.ib[first + j] != 0) faces[first + j] = 0.0;
    return;
  }
  FaceRow r{};
  r.i = i;
  r.k = k;
  r.first = first;
  r.c_first = i * s.row;
  r.lo1 = i > 0 ? -sy : 0;
  r.lo2 = k > 0 ? -sz : 0;
  r.hi2 = k < nl - 1 ? sz : 0;
  if constexpr (d == 1) r.p_hi = i + 2 < nr ? sy : 0;
  if constexpr (d == 2) r.p_hi = k + 2 < nl ? sz : 0;
  const int row_p = d == 1 ? i + 1 : i;
  r.w1 = v.delc[row_p];
  r.hm1 = s.hm[1][row_p];
  r.om1 = s.omega[1][row_p];
  const double* t_here = s.layer[k % 3];
  r.tm = t_here;
  if constexpr (d == 0) {
    r.tp = t_here;
    r.p_off = 1;
    r.tn1 = k > 0 ? s.layer[(k + 2) % 3] : t_here;
    r.n1_off = 1;
  } else if constexpr (d == 1) {
    r.tp = t_here;
    r.p_off = s.row;
    r.tn1 = t_here;
    r.n1_off = s.row;
  } else {
    r.tp = s.layer[(k + 1) % 3];
    r.p_off = 0;
    r.tn1 = r.tp;
    r.n1_off = i > 0 ? -s.row : 0;
  }

  if constexpr (d == 0) {
    // The last column has no face in front of it; the groups end where P is the last.
    row_groups<V>(nc - 1, 0, nc - 1, [&]<class T>(int j, bool start, bool end) {
      put_faces<0, T>(s, r, j, start, end, faces);
    });
    if (v.ib[first + nc - 1] != 0) faces[nc - 1] = 0.0;
  } else {
    row_groups<V>(nc, 0, nc, [&]<class T>(int j, bool start, bool) {
      put_faces<d, T>(s, r, j, start, false, faces);
    });
  }
}

// Thickness of the face between two cells, weighted by distance as in the conversion of
// the flows to specific discharges (w_lo: the weight of the cell before, the face weight
// omega); the face flow is then the flow model's own. The face's thickness ratio to the
// cell, times x: where the face has the cell's own thickness the ratio is exactly 1
// (flat: so it is at every face of the lanes).
template <class T>
inline T thick_times(bool flat, T w_lo, T b_lo, T b_hi, T bn, T x) {
  if (flat) return x;
  const T bf = sel(b_lo == b_hi, b_lo, w_lo * b_lo + (1.0 - w_lo) * b_hi);
  const auto unit = (bf == bn) & (vabs(bn) < 1.0e308) & (bn != 0.0);
  if (all_lanes(unit)) return x;
  return sel(unit, x, (bf / bn) * x);
}

// New concentrations of the lanes' cells from the face values: the layer and row faces
// in cz and cy, the row's column faces in cols. The faces into a cell carry the thickness
// ratio of the face to the cell; the faces out of it as well. start/end: the lanes hold
// the row's first/last cell; the first `done` lanes were updated before (their numbers
// are found again, their budget not booked again).
template <class T>
inline void update_lanes(const Sweep& s, int i, int k, int j, bool start, bool end, int done,
                         const SweepOut& o) {
  const TvdView& v = s.v;
  const int nc = v.size[0], nr = v.size[1], nl = v.size[2];
  const std::ptrdiff_t sy = v.stride[1], sz = v.stride[2];
  const std::int32_t* ib = v.ib;
  const double* b = v.b;
  const double* qx = v.q[0];
  const double* qy = v.q[1];
  const double* qz = v.q[2];
  const std::ptrdiff_t n = i * sy + k * sz + j;
  const T bn = ld<T>(b + n);
  const T zero = splat<T>(0.0);
  // Where the cell and its neighbours in the layer have one (finite, non-zero) thickness,
  // so has every face of the cell.
  auto one = (vabs(bn) < 1.0e308) & (bn != 0.0);
  if (nr > 1) {
    if (i > 0) one = one & (ld<T>(b + n - sy) == bn);
    if (i < nr - 1) one = one & (ld<T>(b + n + sy) == bn);
  }
  if (nc > 1) one = one & (before<T>(b + n, start) == bn) & (after<T>(b + n, end) == bn);
  const bool flat = all_lanes(one);
  T sum = zero;
  // A face that carries nothing adds an exact zero: the sum starts at +0 and can never be
  // -0, so the zero changes no bit.
  if (nl > 1) {
    if (k > 0) {
      const T q = ld<T>(qz + n - sz);
      sum -= sel(live<T>(ib + n - sz) & (q != 0.0), ld<T>(o.cz + n - sz) * q / bn, zero);
    }
    if (k < nl - 1) {
      const T q = ld<T>(qz + n);
      sum += sel(live<T>(ib + n + sz) & (q != 0.0), ld<T>(o.cz + n) * q / bn, zero);
    }
  }
  if (nr > 1) {
    if (i > 0) {
      const T q = ld<T>(qy + n - sy);
      const T x = thick_times(flat, splat<T>(s.omega[1][i]), ld<T>(b + n - sy), bn, bn,
                              ld<T>(o.cy + n - sy));
      sum -= sel(live<T>(ib + n - sy) & (q != 0.0), x * q / v.delc[i], zero);
    }
    if (i < nr - 1) {
      const T q = ld<T>(qy + n);
      const T x = thick_times(flat, splat<T>(s.omega[1][i + 1]), bn, ld<T>(b + n + sy), bn,
                              ld<T>(o.cy + n));
      sum += sel(live<T>(ib + n + sy) & (q != 0.0), x * q / v.delc[i], zero);
    }
  }
  if (nc > 1) {
    // The row's first cell has no column face before it, the last none after it.
    const T delr = ld<T>(v.delr + j);
    {
      const T q = before<T>(qx + n, start);
      const T x = thick_times(flat, ld<T>(s.omega[0] + j), before<T>(b + n, start), bn, bn,
                              before<T>(o.cols + j, start));
      auto flows = (ib_before<T>(ib + n, start) != 0) & (q != 0.0);
      if (start) flows = flows & not_first<T>();
      sum -= sel(flows, x * q / delr, zero);
    }
    {
      const T q = ld<T>(qx + n);
      const T x =
          thick_times(flat, after<T>(s.omega[0] + j, end), bn, after<T>(b + n, end), bn, q);
      auto flows = (ib_after<T>(ib + n, end) != 0) & (q != 0.0);
      if (end) flows = flows & not_last<T>();
      sum += sel(flows, x * ld<T>(o.cols + j) / delr, zero);
    }
  }

  const T retard = ld<T>(v.retard + n), theta = ld<T>(v.theta + n);
  const T w = sum * v.dt / (retard * theta);
  const auto kind = ib_of<T>(ib + n);
  put(o.conc + n, sel(kind > 0, ld<T>(v.conc + n) - w, ld<T>(o.conc + n)));
  if (any_lane(kind < 0)) {
    for (int l = done; l < lanes<T>; ++l) {
      if (ib[n + l] >= 0) continue;
      const double wl = lane_of(w, l);
      const double mass = wl * v.retard[n + l] * v.theta[n + l] * v.delr[j + l] * v.delc[i] *
                          v.b[n + l];
      if (wl > 0.0)
        *o.budget_in += mass;
      else
        *o.budget_out += mass;
    }
  }
}

template <class V>
void update_row(const Sweep& s, int i, int k, const SweepOut& o) {
  const int nc = s.v.size[0];
  constexpr int W = lanes<V>;
  if (nc < W) {
    for (int j = 0; j < nc; ++j) update_lanes<double>(s, i, k, j, j == 0, j + 1 == nc, 0, o);
    return;
  }
  // In cell order, for the budget's sums; the last group moved back to end the row.
  for (int j = 0; j < nc; j += W) {
    const int at = j + W > nc ? nc - W : j;
    update_lanes<V>(s, i, k, at, at == 0, at + W == nc, j - at, o);
  }
}

// One pass: the terms of the layer below are found before a layer is visited; then row
// by row the face values, each once, and the new concentrations.
template <class V>
void tvd_sweep(const Sweep& s, const SweepOut& o) {
  const int nr = s.v.size[1], nl = s.v.size[2];
  fill_layer<V>(s, 0);
  for (int k = 0; k < nl; ++k) {
    if (k + 1 < nl) fill_layer<V>(s, k + 1);
    for (int i = 0; i < nr; ++i) {
      faces_of_row<2, V>(s, i, k, o.cz);
      faces_of_row<1, V>(s, i, k, o.cy);
      faces_of_row<0, V>(s, i, k, o.cols);
      update_row<V>(s, i, k, o);
    }
  }
}

}  // namespace
}  // namespace quorax::adv5_tvd_detail
