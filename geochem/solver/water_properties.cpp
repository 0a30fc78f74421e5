/*
 * Solves an equation of state for the density of water at a given temperature and computes the
 * dielectric constant from temperature and pressure. DFIND runs water_density_iterate, which takes
 * its target from water_eos_pressure_mpa and in each pass adds a base part to the residual part of
 * water_eos_terms. The converged density and its pressure go into WaterProperties, whose pressure
 * the dielectric function needs, so the density comes first. Pressures are in MPa during the
 * iteration and in atm in the result.
 */
#include "geochem/solver/water_properties.h"

#include <cmath>

#include "geochem/core/messages.h"

namespace kaldera {

namespace {

constexpr double reduced_temperature = 647.073;  // K
constexpr double gas_constant_water = 0.461522;  // J/g/K: R T rho in g/cm3 gives MPa
constexpr double mpa_to_atm = 9.869232667;
constexpr double one_atm_mpa = 0.101325000001644;
// Just under 373.15 K, so a temperature of exactly 100 degrees Celsius already takes the
// saturation curve.
constexpr double boiling_limit = 373.149;  // K
constexpr double exp_floor = -88.028;      // below this an exponential counts as 0

// Base-function coefficients, index 1..10 stored from 0.
constexpr double base_p[10] = {0.7478629, -0.3540782,   0.0, 0.0, 0.007159876,
                               0.0,       -0.003528426, 0.0, 0.0, 0.0};
constexpr double base_q[10] = {1.1278334,  0.0, -0.5944001, -5.010996, 0.0,
                               0.63684256, 0.0, 0.0,        0.0,       0.0};

// Residual-function coefficients of L. Haar, J. S. Gallagher and G. S. Kell, NBS/NRC
// Steam Tables, Hemisphere, Washington, 1984.
struct ResidualTerm {
  // A term is g * rho^2 * e^-rho * (1 - e^-rho)^k * V^(l-1), with V the reduced temperature over
  // T. Both k and l index ten-element arrays in water_eos_terms and must stay within 0..9.
  double g;
  int k;
  int l;
};
constexpr ResidualTerm residual_terms[36] = {
    {-530.62968529023, 0, 2}, {2274.4901424408, 0, 3},  {787.79333020687, 0, 5},
    {-69.830527374994, 0, 7}, {17863.832875422, 1, 2},  {-39514.731563338, 1, 3},
    {33803.884280753, 1, 5},  {-13855.050202703, 1, 7}, {-256374.3661326, 2, 2},
    {482125.75981415, 2, 3},  {-341830.1696966, 2, 5},  {122231.56417448, 2, 7},
    {1179743.3655832, 3, 2},  {-2173481.0110373, 3, 3}, {1082995.216862, 3, 5},
    {-254419.98064049, 3, 7}, {-3137777.4947767, 4, 2}, {5291191.0757704, 4, 3},
    {-1380257.7177877, 4, 5}, {-251099.14369001, 4, 7}, {4656182.6115608, 5, 2},
    {-7275277.3275387, 5, 3}, {417742.46148294, 5, 5},  {1401635.8244614, 5, 7},
    {-3155523.1392127, 6, 2}, {4792966.6384584, 6, 3},  {409126.64781209, 6, 5},
    {-1362636.9388386, 6, 7}, {696252.20862664, 8, 2},  {-1083490.0096447, 8, 3},
    {-227228.27401688, 8, 5}, {383654.8600066, 8, 7},   {6883.3257944332, 2, 1},
    {21757.245522644, 2, 4},  {-2662.794482977, 0, 4},  {-70730.418082074, 4, 4},
};

// The four terms local in density and temperature.
struct LocalTerm {
  // g weighs the term, rho and T are the point it is centred on, and alpha and beta set how fast
  // it fades away from there.
  double g;
  int k;
  int l;
  double rho;
  double T;
  double alpha;
  double beta;
};
constexpr LocalTerm local_terms[4] = {
    {-0.225, 2, 0, 0.319, 640.0, 34.0, 20000.0},
    {-1.68, 2, 2, 0.319, 640.0, 40.0, 20000.0},
    {0.055, 2, 0, 0.319, 641.6, 30.0, 40000.0},
    {-93.0, 4, 0, 1.55, 270.0, 1050.0, 25.0},
};

// Saturation-pressure coefficients A_1..A_8.
constexpr double saturation_a[8] = {-7.8889166, 2.5514255, -6.716169,  33.239495,
                                    -105.38479, 174.35319, -148.39348, 48.631602};

// Dielectric coefficients U_1..U_9.
constexpr double dielectric_u[9] = {342.79,  -5.0866e-3, 9.469e-7,  -2.0525, 3115.9,
                                    -182.89, -8032.5,    4214200.0, 2.1417};

// Integer powers keep the sign of a negative base.
double ipow(double x, int n) {
  double r = 1.0;
  if (n < 0) {
    x = 1.0 / x;
    n = -n;
  }
  for (int i = 0; i < n; ++i) r *= x;
  return r;
}

// The two members differ only in case. They depend on temperature alone, so the iteration computes
// them once before its loop.
struct BaseCoefficients {
  double b;
  double B;
};

BaseCoefficients base_coefficients(double T) {
  const double v = reduced_temperature / T;
  double b = base_p[0] + base_p[1] * std::log(T / reduced_temperature);
  double B = base_q[0];
  double vp = 1.0;
  // Element 1 belongs to the logarithm, which only b has, so the powers start at element 2:
  // element 2 takes V, element 4 takes V^3.
  for (int i = 2; i < 10; ++i) {
    vp *= v;  // V^(i-1) in 1-based numbering: V^(index-2)
    b += base_p[i] * vp;
    B += base_q[i] * vp;
  }
  return {b, B};
}

}  // namespace

double water_eos_pressure_mpa(double T) {
  if (T > boiling_limit) {
    const double tr = T / 647.25;
    const double w = std::fabs(1.0 - tr);
    double sum = 0.0;
    // The exponents run 1, 1.5, 2 up to 4.5. The absolute value in w keeps the half powers real
    // above 647.25 K; at that temperature the sum is 0 and the result 22.093 MPa.
    for (int i = 1; i <= 8; ++i) sum += saturation_a[i - 1] * std::pow(w, (i + 1) / 2.0);
    return 22.093 * std::exp(sum / tr);
  }
  return one_atm_mpa;
}

// rho must be above zero, since both rho and 1 - e^-rho are divisors here.
WaterEosTerms water_eos_terms(double T, double rho) {
  WaterEosTerms out;
  const double v = reduced_temperature / T;
  const double e = std::exp(-rho);
  const double one_minus_e = 1.0 - e;
  double R[10];
  double S[10];
  R[0] = rho * rho * e;
  // Starting at 1/V makes S[l] equal V^(l-1), so S[1] is 1.
  S[0] = T / reduced_temperature;
  for (int i = 1; i < 10; ++i) {
    R[i] = R[i - 1] * one_minus_e;
    S[i] = S[i - 1] * v;
  }
  const double e_ratio = e / one_minus_e;
  for (const ResidualTerm& t : residual_terms) {
    const double term = t.g * R[t.k] * S[t.l];
    out.Q0 += term;
    // The bracket is the logarithmic derivative of R[k] by rho, so the derivative reuses the term
    // just computed.
    out.Q5 += (2.0 / rho - 1.0 + t.k * e_ratio) * term;
  }
  for (const LocalTerm& t : local_terms) {
    if (std::fabs(t.g) < 1e-20) continue;
    double delta = rho / t.rho - 1.0;
    // The terms below divide by delta and its square, so a density exactly at the centre is moved
    // off it by 1e-10.
    if (std::fabs(delta) < 1e-10) delta = 1e-10;
    const double ex_d = -t.alpha * ipow(delta, t.k);
    const double D = ex_d > exp_floor ? std::exp(ex_d) * ipow(delta, t.l) : 0.0;
    const double tau = T / t.T - 1.0;
    const double ex_a = -t.beta * tau * tau;
    const double A = ex_a > exp_floor ? std::exp(ex_a) : 0.0;
    // u is the logarithmic derivative of D by delta. w is the term's pressure part, and the Q5
    // line below is its derivative by rho from the product rule.
    const double u = t.l / delta - t.k * t.alpha * ipow(delta, t.k - 1);
    const double w = rho * rho * u * D * A / t.rho;
    const double ratio = rho / t.rho;
    out.Q0 += t.g * w;
    out.Q5 += t.g * ((u / t.rho + 2.0 / rho) * w -
                     (t.k * (t.k - 1) * t.alpha * ipow(delta, t.k - 2) + t.l / (delta * delta)) *
                         ratio * ratio * D * A);
  }
  return out;
}

int water_density_iterate(double T, WaterProperties& w) {
  const double P = water_eos_pressure_mpa(T);
  double rho0 = P / T / 0.4;
  if (T < reduced_temperature) {
    // Start value for the liquid: at 298.15 K the bracket is about 0.999, which gives roughly 1.00
    // g/cm3. From 647.073 K up the gas-like estimate above stays.
    rho0 = 1.0 / (2.88572 / (650.0 - T) + 1602.29 / T + 7.33191e-8 * T * T * T -
                  0.000112666 * T * T + 0.0657886 * T - 15.9259);
  }
  double rho = rho0;
  // Written as a negation so that a NaN start value is replaced as well.
  if (!(rho > 0.0)) rho = 1e-8;
  if (rho > 1.9) rho = 1.9;

  const BaseCoefficients bc = base_coefficients(T);
  const double rt = gas_constant_water * T;
  for (int iter = 0; iter < 30; ++iter) {
    if (rho <= 0.0) rho = 1e-8;
    if (rho > 1.9) rho = 1.9;
    const WaterEosTerms q = water_eos_terms(T, rho);
    const double y = 0.25 * bc.b * rho;
    const double x = 1.0 - y;
    const double poly = 1.0 + 11.0 * y + 44.333333333333 * y * y;
    const double z = poly / (x * x * x) + 4.0 * y * (bc.B / bc.b - 3.5);
    // dz is the derivative of z by y. As y is proportional to rho, rt * (z + y * dz) is the
    // derivative of the base pressure by density.
    const double dz = 4.0 * (bc.B / bc.b - 3.5) + 3.0 * poly / (x * x * x * x) +
                      (88.666666666666 * y + 11.0) / (x * x * x);
    const double p = rt * rho * z + q.Q0;
    const double s = rt * (z + y * dz) + q.Q5;
    if (s > 0.0) {
      // Steps are damped to at most 1/1.1 of the Newton step, and the floor keeps a nearly flat
      // slope from producing a huge one.
      double divisor = 1.1 * s;
      if (divisor < 0.1) divisor = 0.1;
      const double d = std::fabs(1.0 - p / P);
      // A dense start gets a looser test, because liquid pressure climbs steeply with density and
      // a small pressure error means a far smaller density error. A mismatch of 5e-7 passes with
      // rho0 = 1.0 but not with rho0 = 0.2.
      if (d < 1e-8 || (d < 1e-7 && rho0 > 0.3) || (d < 1e-6 && rho0 > 0.7)) {
        w.water_density = rho;
        w.water_pressure_atm = P * mpa_to_atm;
        return 1;
      }
      double step = (P - p) / divisor;
      if (step > 0.1) step = 0.1;
      if (step < -0.1) step = -0.1;
      rho += step;
      if (rho < 0.0) rho = 1e-8;
    } else {
      // Mechanically unstable region: walk towards the liquid or the vapour side.
      rho *= rho0 >= 0.2967 ? 1.02 : 0.98;
    }
  }
  return 0;
}

int DFIND(Engine& e, WaterProperties& w, double T) {
  if (water_density_iterate(T, w) == 1) return 1;
  report_error(e, "In subroutine DFIND", 1);
  return 0;
}

double water_dielectric_constant(double T, double pressure_atm) {
  const double* u = dielectric_u;
  const double p_bar = pressure_atm * 1.01325;
  // The value at 1000 bar, where the logarithm below is zero. At 298.15 K it is about 81.8, and
  // the correction down to 1 atm brings it to about 78.4.
  const double d1000 = u[0] * std::exp(u[1] * T + u[2] * T * T);
  const double c = u[3] + u[4] / (u[5] + T);
  const double b = u[6] + u[7] / T + u[8] * T;
  return d1000 + c * std::log((b + p_bar) / (b + 1000.0));
}

}  // namespace kaldera
