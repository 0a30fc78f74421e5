// Activity coefficients, osmotic coefficient and activity of water of the Pitzer model:
// parameters at temperature, the binary and ternary sums, the unsymmetric-mixing terms
// E-theta through J(x), and the MacInnes scaling of the individual ion coefficients.
#include "geochem/solver/pitzer.h"

#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/solver/water_properties.h"

namespace kaldera {

namespace {

// Chebyshev fit of J(x): 0..20 for x <= 1, 21..41 for x > 1.
constexpr double jfunction_coefficients[42] = {
    1.925154014814667,  -0.060076477753119, -0.029779077456514, -0.007299499690937,
    0.000388260636404,  0.000636874599598,  0.000036583601823,  -0.000045036975204,
    -0.000004537895710, 0.000002937706971,  0.000000396566462,  -0.000000202099617,
    -0.000000025267769, 0.000000013522610,  0.000000001229405,  -0.000000000821969,
    -0.000000000050847, 0.000000000046333,  0.000000000001943,  -0.000000000002563,
    -0.000000000010991, 0.628023320520852,  0.462762985338493,  0.150044637187895,
    -0.028796057604906, -0.036552745910311, -0.001668087945272, 0.006519840398744,
    0.001130378079086,  -0.000887171310131, -0.000242107641309, 0.000087294451594,
    0.000034682122751,  -0.000004583768938, -0.000003548684306, -0.000000250453880,
    0.000000216991779,  0.000000080779570,  0.000000004558555,  -0.000000006944757,
    -0.000000002849257, 0.000000000237816,
};

// Reference temperature in kelvin, 25 degrees Celsius, at which a parameter equals its first
// coefficient.
constexpr double t25 = 298.15;

}  // namespace

// Evaluates J(x) and, if asked, x times its derivative by summing the Chebyshev series backwards.
// x must not be negative, since the fractional powers would give NaN.
double pitzer_jfunction(Engine& e, double x, double* x_jprime) {
  PitzerState& pz = e.solver.pitzer;
  double* bk = pz.chebyshev_b;
  double* dk = pz.chebyshev_d;
  const double* a = jfunction_coefficients;
  double y = 0.0, dy = 0.0;
  if (x <= 1.0) {
    const double x2 = std::pow(x, 0.2);
    // y is twice the Chebyshev argument: x from 0 to 1 maps to -2 to 2. The other branch also
    // gives 40/9 - 22/9 = 2 at x = 1, so both fits meet at the same end of their range.
    y = 4.0 * x2 - 2.0;
    // The derivative of x to the power 0.2 is unbounded at zero, so dy is set to 0 there to avoid
    // a division by zero.
    dy = x > 0.0 ? 0.8 * x2 / x : 0.0;
  } else {
    a += 21;
    const double x1 = std::pow(x, -0.1);
    y = (40.0 / 9.0) * x1 - 22.0 / 9.0;
    dy = -(4.0 / 9.0) * x1 / x;
  }
  // The recurrence reads two places ahead, so with k starting at 20 entries 21 and 22 must be zero
  // first. dk is the derivative of bk with respect to y.
  bk[21] = bk[22] = dk[21] = dk[22] = 0.0;
  for (int k = 20; k >= 0; --k) {
    bk[k] = y * bk[k + 1] - bk[k + 2] + a[k];
    dk[k] = bk[k + 1] + y * dk[k + 1] - dk[k + 2];
  }
  if (x_jprime != nullptr) *x_jprime = x * (0.25 + dy * (dk[0] - dk[2]) / 2.0);
  return x / 4.0 - 1.0 + (bk[0] - bk[2]) / 2.0;
}

// Expects charges of the same sign, which keeps x12 from being negative. It reads pitzer_a_phi, so
// calc_pitz_param must have run for the current temperature.
etheta_pair pitzer_etheta(Engine& e, double z1, double z2, double ionic_strength) {
  etheta_pair r;
  // Like charges mix symmetrically; without ions the terms vanish in the limit.
  if (z1 == z2 || !(ionic_strength > 0.0)) return r;
  const double a_phi = e.solver.pitzer.pitzer_a_phi;
  const double xx = 6.0 * a_phi * std::sqrt(ionic_strength);
  // With A-phi 0.392, ionic strength 1 and charges 1 and 2, xx is 2.352 and x12, x11 and x22 are
  // 4.704, 2.352 and 9.408.
  const double x12 = xx * z1 * z2;
  const double x11 = xx * z1 * z1;
  const double x22 = xx * z2 * z2;
  double jp12 = 0.0, jp11 = 0.0, jp22 = 0.0;
  const double j12 = pitzer_jfunction(e, x12, &jp12);
  const double j11 = pitzer_jfunction(e, x11, &jp11);
  const double j22 = pitzer_jfunction(e, x22, &jp22);
  const double i = ionic_strength;
  r.etheta = z1 * z2 / (4.0 * i) * (j12 - j11 / 2.0 - j22 / 2.0);
  r.etheta_prime = z1 * z2 / (8.0 * i * i) * (jp12 - jp11 / 2.0 - jp22 / 2.0) - r.etheta / i;
  return r;
}

int calc_pitz_param(Engine& e, double tk) {
  PitzerState& pz = e.solver.pitzer;
  // The values are kept while the temperature stays within 0.01 K of the last one. Coefficients
  // changed in between take effect only after pitzer_last_temperature is moved away.
  if (std::fabs(tk - pz.pitzer_last_temperature) < 0.01) return 1;
  pz.pitzer_last_temperature = tk;
  WaterProperties& w = e.solver.water;
  DFIND(e, w, tk);
  const bool at_25 = std::fabs(tk - t25) < 0.01;
  for (auto& p : pz.pitz_params) {
    if (p->type == TYPE_Other)
      report_error(e, "Should not be TYPE_Other in function calc_pitz_param", 1);
    const double* a = p->coefficients;
    if (at_25)
      p->value = a[0];
    else
      p->value = a[0] + a[1] * (1.0 / tk - 1.0 / t25) + a[2] * std::log(tk / t25) +
                 a[3] * (tk - t25) + a[4] * (tk * tk - t25 * t25);
  }
  if (at_25) {
    pz.pitzer_a_phi = 0.392;
  } else {
    const double eps = water_dielectric_constant(tk, w);
    const double et = eps * tk;
    // A dielectric constant of 78.3 and a density of 0.997 at 298.15 K give about 0.392, in line
    // with the fixed value of the other branch.
    pz.pitzer_a_phi = 1400684.0 * std::sqrt(w.water_density / (et * et * et));
  }
  return 1;
}

// Works in natural logarithms on three regions of n slots each: cations, neutrals, anions.
// Molalities come first, then parameters at temperature, the ionic sums, the interaction sums, the
// charge terms and the scaling. Each stage reads what the one before it left, so the order
// matters.
int pitzer_activity_coefficients(Engine& e) {
  PitzerState& pz = e.solver.pitzer;
  ModelState& m = e.solver.model;
  const int n = pz.pitzer_region_size;
  const double* lm = m.arena.lm();
  int* present = pz.pitzer_present.data();
  double* molality = pz.pitzer_molality.data();
  double* ln_gamma = pz.pitzer_ln_gamma.data();
  // If the arena holds fewer than n species, no species is read from it.
  const bool have_arena = m.arena.species_count >= n;
  const double ln10 = std::log(10.0);
  // Only the filled part of each region holds species; the rest is never present.
  const int region_begin[3] = {0, n, 2 * n};
  const int region_end[3] = {pz.pitzer_cation_count, n + pz.pitzer_neutral_count,
                             2 * n + pz.pitzer_anion_count};
  for (int r = 0; r < 3; ++r) {
    for (int k = region_begin[r]; k < region_end[r]; ++k) {
      present[k] = 0;
      molality[k] = 0.0;
      ln_gamma[k] = 0.0;
      const species* s = pz.pitzer_species[static_cast<std::size_t>(k)];
      if (s == nullptr || s->in == 0 || !have_arena) continue;
      if (s->species_type == 5 || s->species_type == 6 || s->species_type == 7) continue;
      const double v = lm[pz.pitzer_species_number[static_cast<std::size_t>(k)]];
      // Log molality becomes molality, so -2 gives 0.01; the bounds give 0 below -40 and 1000
      // above 3, which keeps trial values from overflowing.
      const double mk = v < -40.0 ? 0.0 : (v > 3.0 ? 1000.0 : std::exp(v * ln10));
      molality[k] = mk;
      present[k] = mk > 1e-25 ? 1 : 0;
    }
  }
  const int cl = pz.pitzer_chloride_index;
  // Chloride is the reference of the scaling, so its coefficient is accumulated even when its
  // molality is zero.
  if (pz.pitzer_macinnes != 0 && cl >= 0) present[cl] = 1;
  // This has to come before A-phi and the parameter values are read below.
  calc_pitz_param(e, m.tk);

  double mu = 0.0, msum = 0.0, zsum = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int k = region_begin[r]; k < region_end[r]; ++k) {
      if (present[k] == 0) continue;
      const double z = pz.pitzer_species[static_cast<std::size_t>(k)]->charge;
      // For 1 molal NaCl, mu is 1, msum is 2 and zsum is 2.
      mu += 0.5 * molality[k] * z * z;
      msum += molality[k];
      zsum += molality[k] * std::fabs(z);
    }
  }
  const double a_phi = pz.pitzer_a_phi;
  const double s = std::sqrt(mu);
  // f is the Debye-Hückel part, later multiplied by the squared charge. With A-phi 0.392 and mu 1
  // it is about -0.693, and osum starts at about -0.178.
  double f = -a_phi * (s / (1.0 + 1.2 * s) + (2.0 / 1.2) * std::log(1.0 + 1.2 * s));
  double osum = -a_phi * mu * s / (1.0 + 1.2 * s);
  double csum = 0.0;

  // The mean activity coefficient of KCl at this ionic strength: the MacInnes reference.
  double kcl_ref = f;
  {
    auto value = [&](int at) {
      return at >= 0 ? pz.pitz_params[static_cast<std::size_t>(at)]->value : 0.0;
    };
    const double x = 2.0 * s;
    // KCl is a 1:1 salt, so mu also serves as its molality. A KCl parameter that is not defined
    // counts as zero.
    kcl_ref += 2.0 * mu * value(pz.pitzer_kcl_b0) + 1.5 * value(pz.pitzer_kcl_c0) * mu * mu;
    if (x > 0.0)
      kcl_ref += 2.0 * mu * value(pz.pitzer_kcl_b1) *
                 (1.0 - std::exp(-x) * (1.0 + x - x * x / 2.0)) / (x * x);
  }

  for (auto& t : pz.theta_records) {
    const etheta_pair r = pitzer_etheta(e, t->charge_j, t->charge_k, mu);
    t->etheta = r.etheta;
    t->etheta_prime = r.etheta_prime;
  }

  // g weighs the B1 and B2 terms, and gp is x times its derivative halved. Their sum is exp(-x):
  // at x = 2, 0.297 - 0.162 = 0.135. Both divide by x squared, so x must be above zero.
  auto g = [](double x) { return 2.0 * (1.0 - (1.0 + x) * std::exp(-x)) / (x * x); };
  auto gp = [](double x) {
    return -2.0 * (1.0 - (1.0 + x + x * x / 2.0) * std::exp(-x)) / (x * x);
  };
  for (const auto& pp : pz.pitz_params) {
    const pitz_param& p = *pp;
    const int i = p.species_index[0];
    const int j = p.species_index[1];
    if (i < 0 || j < 0 || present[i] == 0 || present[j] == 0) continue;
    const int k = p.species_index[2];
    const double mi = molality[i], mj = molality[j];
    const double v = p.value;
    switch (p.type) {
      case TYPE_B0:
      case TYPE_THETA:
        ln_gamma[i] += 2.0 * mj * v;
        ln_gamma[j] += 2.0 * mi * v;
        osum += mi * mj * v;
        break;
      case TYPE_B1:
      case TYPE_B2: {
        // An alpha of 0 (an alphas line with one number) leaves the term out.
        const double x = p.alpha * s;
        if (!(x > 0.0)) break;
        const double gx = g(x);
        ln_gamma[i] += 2.0 * mj * v * gx;
        ln_gamma[j] += 2.0 * mi * v * gx;
        // The osmotic sum takes g + gp, which is exp(-x), instead of g alone.
        osum += mi * mj * v * std::exp(-x);
        // Division by mu is possible because x above zero implies mu above zero. The term goes
        // into f since it acts on each ion through its squared charge.
        f += mi * mj * v * gp(x) / mu;
        break;
      }
      case TYPE_C0: {
        const double zi = pz.pitzer_species[static_cast<std::size_t>(i)]->charge;
        const double zj = pz.pitzer_species[static_cast<std::size_t>(j)]->charge;
        // Turns C0 into C by dividing by 2 sqrt|zi zj|: 2 for a 1:1 pair, about 2.83 for 2:1.
        const double q = 2.0 * std::sqrt(std::fabs(zi * zj));
        ln_gamma[i] += mj * zsum * v / q;
        ln_gamma[j] += mi * zsum * v / q;
        osum += mi * mj * zsum * v / q;
        csum += mi * mj * v / q;
        break;
      }
      case TYPE_LAMDA:
        ln_gamma[i] += mj * v * p.log_gamma_factors[0];
        ln_gamma[j] += mi * v * p.log_gamma_factors[1];
        osum += mi * mj * v * p.osmotic_factor;
        break;
      case TYPE_ZETA:
      case TYPE_PSI:
      case TYPE_ETA: {
        if (k < 0 || present[k] == 0) break;
        const double mk = molality[k];
        ln_gamma[i] += mj * mk * v;
        ln_gamma[j] += mi * mk * v;
        ln_gamma[k] += mi * mj * v;
        osum += mi * mj * mk * v;
        break;
      }
      case TYPE_ETHETA: {
        if (pz.pitzer_use_etheta == 0 || p.theta < 0) break;
        const theta_record& t = *pz.theta_records[static_cast<std::size_t>(p.theta)];
        ln_gamma[i] += 2.0 * mj * t.etheta;
        ln_gamma[j] += 2.0 * mi * t.etheta;
        osum += mi * mj * (t.etheta + mu * t.etheta_prime);
        f += mi * mj * t.etheta_prime;
        break;
      }
      case TYPE_MU: {
        if (k < 0 || present[k] == 0) break;
        const double mk = molality[k];
        ln_gamma[i] += mj * mk * v * p.log_gamma_factors[0];
        ln_gamma[j] += mi * mk * v * p.log_gamma_factors[1];
        ln_gamma[k] += mi * mj * v * p.log_gamma_factors[2];
        osum += mi * mj * mk * v * p.osmotic_factor;
        break;
      }
      case TYPE_ALPHAS:
        break;
      default:
        report_error(e, "TYPE_Other in pitz_param list.", 1);
    }
  }
  for (const int r : {0, 2}) {  // neutral species have no charge terms
    for (int k = region_begin[r]; k < region_end[r]; ++k) {
      const double z = pz.pitzer_species[static_cast<std::size_t>(k)]->charge;
      ln_gamma[k] += z * z * f + std::fabs(z) * csum;
    }
  }
  if (pz.pitzer_macinnes != 0 && cl >= 0) {
    // Taken before the loop, because the loop changes chloride's own entry. With charge -1
    // chloride ends at exactly kcl_ref; neutral species do not move, and the shifts cancel in any
    // charge-balanced combination of ions.
    const double l_cl = ln_gamma[cl];
    for (int r = 0; r < 3; ++r) {
      for (int k = region_begin[r]; k < region_end[r]; ++k) {
        if (present[k] == 0) continue;
        ln_gamma[k] += pz.pitzer_species[static_cast<std::size_t>(k)]->charge * (l_cl - kcl_ref);
      }
    }
  }
  pz.pitzer_osmotic_coefficient = msum > 0.0 ? 1.0 + 2.0 * osum / msum : 1.0;
  // 55.50837 is the moles of water in a kilogram. With msum 2 and an osmotic coefficient of 1 the
  // activity is about 0.965.
  double aw = std::exp(-msum * pz.pitzer_osmotic_coefficient / 55.50837);
  // The negated test also catches NaN, which then becomes 1.
  if (!(aw <= 1.0)) aw = 1.0;
  pz.pitzer_water_activity = aw;
  m.ionic_strength = mu;
  double* lg_pitzer = pz.lg_pitzer.data();
  for (int r = 0; r < 3; ++r) {
    for (int k = region_begin[r]; k < region_end[r]; ++k) {
      if (present[k] == 0) continue;
      // Converted to base 10 and stored by species number. Species not present keep the value they
      // had.
      lg_pitzer[pz.pitzer_species_number[static_cast<std::size_t>(k)]] = ln_gamma[k] / ln10;
    }
  }
  return 1;
}

}  // namespace kaldera
