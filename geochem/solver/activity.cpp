// Activity coefficients of the ion-association model and the molalities of the model
// species from the log activities of the masters.
#include <algorithm>
#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/pitzer.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// 1/sqrt(mu) appears in the derivatives: a zero ionic strength would make them infinite.
constexpr double mu_floor = 1e-12;

// lo/hi and weight of tc in the LLNL temperature table; false when out of range.
bool llnl_interpolate(const Engine& e, double tc, double* a, double* b, double* bdot) {
  const ::kaldera::llnl_parameters& p = e.settings.llnl;
  const std::size_t n = p.temperatures.size();
  // The table must be non-empty and in ascending order. On false the three outputs are left
  // untouched.
  if (tc < p.temperatures.front() || tc > p.temperatures.back()) return false;
  std::size_t lo = 0, hi = n - 1;
  // lo ends as the last entry not above tc, hi as the first not below it. For a table of 0, 25, 60
  // and tc = 40 they are 1 and 2, and the weight of hi is 15 / 35 = 0.43.
  for (std::size_t i = 0; i < n; ++i)
    if (p.temperatures[i] <= tc) lo = i;
  for (std::size_t i = 0; i < n; ++i)
    if (p.temperatures[i] >= tc) {
      hi = i;
      break;
    }
  // When tc equals a table entry, lo and hi coincide and the quotient would be 0 / 0; a weight of
  // 1 takes that entry directly.
  const double w =
      lo == hi ? 1.0 : (tc - p.temperatures[lo]) / (p.temperatures[hi] - p.temperatures[lo]);
  *a = w * p.dh_a[hi] + (1.0 - w) * p.dh_a[lo];
  *b = w * p.dh_b[hi] + (1.0 - w) * p.dh_b[lo];
  *bdot = w * p.bdot[hi] + (1.0 - w) * p.bdot[lo];
  return true;
}

}  // namespace

// The constants have the Debye-Hückel form: the root of the water density q over a power of eps *
// tk, eps being the dielectric constant. tc and tk must be the same temperature in Celsius and
// kelvin. At 25 degrees q is about 0.997 and eps 78.45, giving a near 0.509 and b near 0.328.
void debye_hueckel_constants(double tc, double tk, double* a, double* b) {
  const double x = 374.11 - tc;
  const double p = std::cbrt(x);
  const double q = (1.0 + 0.1342489 * p - 0.003946263 * x) /
                   (3.1975 - 0.3151548 * p - 0.001203374 * x + 7.48908e-13 * x * x * x * x);
  const double s = std::sqrt(q);
  double eps = 0.0;
  if (tk < 373.15)
    eps = 2727.586 + 0.6224107 * tk - 466.9151 * std::log(tk) - 52000.87 / tk;
  else
    eps = 5321.0 / tk + 233.76 - tk * (tk * (8.292e-07 * tk - 0.001417) + 0.9297);
  const double c = std::sqrt(eps * tk);
  *b = 50.2905 * s / c;
  *a = 1824827.7 * s / (c * c * c);
}

// Fills two values per species: lg, the base-10 log of the activity coefficient, and dg, the moles
// times the derivative of its natural log with respect to ionic strength. The ln10 factors in dg
// make that conversion, so a change to an lg formula needs the matching change in dg.
int calc_activity_coefficients(Engine& e, double mu_in) {
  // Aqueous coefficients of the Pitzer model are unknowns of its driver.
  if (e.solver.pitzer.pitzer_model_on != 0) return pitzer_site_species_activities(e);
  ModelState& m = e.solver.model;
  double dh_a = 0.0, dh_b = 0.0;
  debye_hueckel_constants(m.tc, m.tk, &dh_a, &dh_b);
  const double ln10 = std::log(10.0);
  const double mu = std::max(mu_in, mu_floor);
  const double r = std::sqrt(mu);
  double llnl_a = 0.0, llnl_b = 0.0, bdot = 0.0;
  double lg_co2 = 0.0, dln_co2 = 0.0;
  const bool llnl = !e.settings.llnl.temperatures.empty();
  if (llnl) {
    if (!llnl_interpolate(e, m.tc, &llnl_a, &llnl_b, &bdot))
      report_error(e, "Temperature out of range of LLNL_AQUEOUS_MODEL parameters", 1);
    const std::vector<double>& c = e.settings.llnl.co2_coefs;
    // With fewer than five coefficients both CO2 terms stay zero, which makes the coefficient of
    // case 8 equal to 1.
    if (c.size() >= 5) {
      const double f1 = c[0] + c[1] * m.tk + c[2] / m.tk;
      const double f2 = c[3] + c[4] * m.tk;
      lg_co2 = (mu * f1 - mu / (1.0 + mu) * f2) / ln10;
      // The derivative of the natural log before its division by ln10, so case 8 multiplies it by
      // the moles alone.
      dln_co2 = f1 - f2 / ((1.0 + mu) * (1.0 + mu));
    }
  }
  double* lg = m.arena.lg();
  double* dg = m.arena.dg();
  const double* moles = m.arena.moles();
  const double* la = m.arena.la();
  // Indexed by unknown, unlike the arena's moles, which are indexed by species.
  const double* site_moles = m.moles.data();
  for (const model_species_props& p : m.model_species) {
    const int s = p.s;
    const double z2 = p.z * p.z;
    const double n = moles[s];
    switch (p.activity_model) {
      case 0:
        lg[s] = p.b * mu;
        dg[s] = p.b * ln10 * n;
        break;
      case 1:
        // The Davies equation. At mu = 0.1 and charge 1 the bracket is 0.240 - 0.030 = 0.210, so
        // with dh_a = 0.509 lg is -0.107 and the coefficient about 0.78. Charge 2 makes lg four
        // times as large.
        lg[s] = -dh_a * z2 * (r / (1.0 + r) - 0.3 * mu);
        dg[s] = z2 * ln10 * (-dh_a) * (1.0 / (2.0 * r * (1.0 + r) * (1.0 + r)) - 0.3) * n;
        break;
      case 2: {
        // The extended Debye-Hückel form: p.a scales the denominator and p.b adds a term linear in
        // mu.
        const double d = 1.0 + p.a * dh_b * r;
        lg[s] = p.b * mu - dh_a * r * z2 / d;
        dg[s] = (-dh_a * z2 / (2.0 * r) / (d * d) + p.b) * ln10 * n;
        break;
      }
      case 3:
      case 5:
        lg[s] = 0.0;
        dg[s] = 0.0;
        break;
      case 4: {
        // An exchange species: its activity is its equivalent fraction, sites / total.
        const double t = p.site_unknown >= 0 ? site_moles[p.site_unknown] : 0.0;
        const double eq = p.equivalents;
        const double e2 = eq * eq;
        // Zero sites or zero equivalents give 0 here rather than the log of zero or a division by
        // zero. With eq = 2 and t = 0.01 the term is log10(200) = 2.30.
        const double fraction = t > 0.0 && eq != 0.0 ? std::log10(std::fabs(eq) / t) : 0.0;
        // site_form picks the ionic-strength correction added to the fraction, with equivalents in
        // place of charge. The fraction does not depend on mu, so it is absent from dg.
        if (t > 0.0 && p.site_form == 1) {
          lg[s] = fraction - dh_a * e2 * (r / (1.0 + r) - 0.3 * mu);
          dg[s] = e2 * ln10 * (-dh_a) * (1.0 / (2.0 * r * (1.0 + r) * (1.0 + r)) - 0.3) * n;
        } else if (t > 0.0 && p.site_form == 2) {
          const double d = 1.0 + p.a * dh_b * r;
          lg[s] = fraction + p.b * mu - dh_a * r * e2 / d;
          dg[s] = (-dh_a * e2 / (2.0 * r) / (d * d) + p.b) * ln10 * n;
        } else if (t > 0.0 && p.site_form == 7) {
          if (!llnl) report_error(e, "LLNL_AQUEOUS_MODEL_PARAMETERS not defined.", 1);
          const double d = 1.0 + p.a * llnl_b * r;
          lg[s] = fraction - llnl_a * r * e2 / d + bdot * mu;
          dg[s] = (-llnl_a * e2 / (2.0 * r) / (d * d) + bdot) * ln10 * n;
        } else {
          lg[s] = p.site_master ? 0.0 : fraction;
          dg[s] = 0.0;
        }
        break;
      }
      case 6: {
        // A surface species: activity is its fraction of the sites T of its site type.
        const double t = p.site_unknown >= 0 ? site_moles[p.site_unknown] : 0.0;
        // With 2 equivalents and T = 0.05, lg is log10(40) = 1.60; 0.001 mol then has activity
        // 0.001 * 40 = 0.04.
        lg[s] = t > 0.0 ? std::log10(p.equivalents / t) : 0.0;
        dg[s] = 0.0;
        break;
      }
      case 7: {
        if (!llnl) report_error(e, "LLNL_AQUEOUS_MODEL_PARAMETERS not defined.", 1);
        if (p.z == 0.0) {
          lg[s] = 0.0;
          dg[s] = 0.0;
          break;
        }
        const double d = 1.0 + p.a * llnl_b * r;
        lg[s] = bdot * mu - llnl_a * r * z2 / d;
        dg[s] = (-llnl_a * z2 / (2.0 * r) / (d * d) + bdot) * ln10 * n;
        break;
      }
      case 8:
        if (!llnl) report_error(e, "LLNL_AQUEOUS_MODEL_PARAMETERS not defined.", 1);
        lg[s] = lg_co2;
        dg[s] = dln_co2 * n;
        break;
      case 9:
        // Makes the activity divided by the coefficient equal 1 / gfw_water, whatever the current
        // activity is.
        lg[s] = std::log10(std::pow(10.0, la[s]) * m.gfw_water);
        dg[s] = 0.0;
        break;
      default:
        break;
    }
  }
  return 1;
}

// Applies mass action to turn the masters' log activities into log molalities and moles, so la and
// lg must be current. Above 30 mol/kg, allow_overflow decides: 2 returns 0 silently, 0 logs and
// returns 0, and other values log and carry on.
int calc_molalities(Engine& e, int allow_overflow) {
  ModelState& m = e.solver.model;
  double* la = m.arena.la();
  double* lm = m.arena.lm();
  const double* lg = m.arena.lg();
  const double* log_k = m.arena.log_k();
  double* moles = m.arena.moles();
  const mass_action_token* tokens = m.mass_action.data();
  const double mw = m.mass_water_aq;
  for (const model_species_props& p : m.model_species) {
    if (p.type > 1 && p.type != 5 && p.type != 6) continue;
    const int s = p.s;
    double v = log_k[s] - lg[s];
    for (int k = 0; k < p.count_tokens; ++k) {
      const mass_action_token& t = tokens[p.first_token + k];
      v += t.coef * la[t.s];
    }
    lm[s] = v;
    // For types 5 and 6 the result is moles directly, with no scaling by the mass of water; their
    // lg already holds the conversion to a site fraction.
    if (p.type == 5 || p.type == 6) {
      moles[s] = std::pow(10.0, v);
      continue;
    }
    // The clamp keeps the power within range, while lm keeps the unclamped value: v = 4 gives a
    // molality of 1000 but lm stays 4.
    const double molality = v < -40.0 ? 0.0 : (v > 3.0 ? 1000.0 : std::pow(10.0, v));
    moles[s] = mw * molality;
    if (molality > 30.0) {
      // An early return leaves the species after this one, and the steps below the loop, with
      // their previous values.
      if (allow_overflow == 2) return 0;
      emit_message(e, msg_log,
                   korva::cformat("Overflow: %s\t%e\t%e\t%d\n",
                                  e.db.species_list[static_cast<std::size_t>(s)]->name->c_str(),
                                  molality, v, m.iteration_count));
      if (allow_overflow == 0) return 0;
    }
  }
  // Species that are no variable of the model: their activity follows their molality.
  for (const int s : m.derived_la) la[s] = lm[s] + lg[s];
  // The Donnan layer of a CD-MUSIC surface follows the plane-2 potential at once.
  if (m.diffuse_layer_in_model != 0 && m.use_surface != nullptr && m.use_surface->type == 3)
    donnan_all_surfaces(e);
  // These steps come after the loop so that they see the moles and activities of the whole species
  // list.
  calc_diffuse_layer_moles(e);
  if (m.use_gas_phase != nullptr) calc_gas_pressures(e);
  if (m.first_solid_solution_unknown >= 0) calc_solid_solution_terms(e);
  return 1;
}

}  // namespace kaldera
