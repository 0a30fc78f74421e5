// CD-MUSIC surfaces: three charged planes, plane 0 and plane 1 and plane 1 and plane 2 each
// a capacitor, the diffuse layer beyond plane 2 (Gouy-Chapman from the bulk composition, or
// the Donnan layer's ions); the plane charges and potentials kept in the charge record, the
// saved record and the surface block.
#include "geochem/solver/cd_music.h"

#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/services.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

const double ln10 = std::log(10.0);
constexpr double gouy_chapman_factor = 4.6232326186e-8;

void out(Engine& e, const std::string& text) {
  emit_message(e, msg_output, text);
}

// An index outside the unknowns, or an unknown without a variable species, reads as log activity
// 0, which corresponds to zero potential.
double la_of_unknown(const ModelState& m, int i) {
  if (i < 0 || i >= m.count_unknowns) return 0.0;
  const int s = m.variable_species[static_cast<std::size_t>(i)];
  return s >= 0 ? m.arena.la()[s] : 0.0;
}

// Specific area per gram times grams. A missing charge record counts as no area, which the callers
// test for before dividing.
double area_of(const surface_charge_data* sc) {
  return sc != nullptr ? sc->specific_area * sc->grams : 0.0;
}

// Volts per unit of -la x ln 10: RT/F with the kilojoule constants of the potentials.
double volts_per_unit(const ModelState& m) {
  // At 298.15 K this is 0.02569 V, so a log activity of -1 stands for a potential of 2.3026 *
  // 0.02569 = 0.0592 V.
  return 0.0083147 * m.tk / 96.4935;
}

// Charge the site masters of a plane-0 unknown carry by themselves, eq.
double site_master_charge(const ModelState& m, const unknown* p0) {
  double q = 0.0;
  for (const unknown* site : p0->component_unknowns) {
    // Only the first master of a site counts. Its charge is multiplied by the amount of the site
    // unknown, taken from the array indexed by unknown rather than by species.
    const master* x = site->masters.empty() ? nullptr : site->masters[0];
    if (x != nullptr && x->s != nullptr)
      q += m.moles[static_cast<std::size_t>(site->index)] * x->s->charge;
  }
  return q;
}

// Plane-2 charge of the surface species bound to the sites of plane-0 unknown p0, eq.
double species_plane2_charge(const Engine& e, const unknown* p0) {
  const ModelState& m = e.solver.model;
  const double* moles = m.arena.moles();
  double q = 0.0;
  for (const model_species_props& p : m.model_species) {
    if (p.type != 6) continue;
    const double z2 = e.db.species_list[static_cast<std::size_t>(p.s)]->plane_charges[2];
    if (z2 == 0.0) continue;
    // A species belongs to this surface when one of its mass-action tokens is the variable species
    // of one of the sites. The flag counts it once even if it binds several sites.
    bool bound = false;
    for (int k = 0; k < p.count_tokens && !bound; ++k) {
      const int ts = m.mass_action[static_cast<std::size_t>(p.first_token + k)].s;
      for (const unknown* site : p0->component_unknowns)
        if (m.variable_species[static_cast<std::size_t>(site->index)] == ts) bound = true;
    }
    if (bound) q += moles[p.s] * z2;
  }
  return q;
}

// The Gouy-Chapman charge of the diffuse layer at plane-2 variable y = la_2 ln 10, C/m^2, from
// every solute's molality; false when the Poisson-Boltzmann integral came out negative.
bool gouy_chapman_layer_charge(const Engine& e, double y, double* sigma_ddl, double* sum) {
  const ModelState& m = e.solver.model;
  const double* lm = m.arena.lm();
  double a = 0.0;
  double b = 0.0;
  for (const model_species_props& p : m.model_species) {
    // Only types 0 and 1 enter the sum. The clamp on v is the one calc_molalities uses, so both
    // work with the same molalities.
    if (p.type != 0 && p.type != 1) continue;
    const double v = lm[p.s];
    const double molality = v < -40.0 ? 0.0 : (v > 3.0 ? 1000.0 : std::pow(10.0, v));
    // At y = 0 each exponential is 1, so the sum and the layer charge are both zero.
    a += molality * (std::exp(p.z * y) - 1.0);
    b += molality * p.z;
  }
  const double sign_b = b > 0.0 ? 1.0 : (b < 0.0 ? -1.0 : 0.0);
  double total = a + b * (std::exp(-sign_b * y) - 1.0);
  bool ok = true;
  // The sign is turned so that the root below exists; the false result still keeps the caller from
  // accepting the plane as converged.
  if (total < 0.0) {
    total = -total;
    ok = false;
  }
  *sum = total;
  // The root gives only the magnitude. A positive y means a negative plane-2 potential, so the
  // layer charge takes the sign of y and opposes the surface.
  const double magnitude = 0.5 * std::sqrt(gouy_chapman_factor * m.tk * 1000.0) * std::sqrt(total);
  *sigma_ddl = y >= 0.0 ? magnitude : -magnitude;
  return ok;
}

}  // namespace

// Returns whether the plane has converged and stores its residual. It also refreshes the charge
// record: each call sets the potentials, sigma0 and sigma1, but only the plane-2 call sets sigma2
// and sigmaddl, which the save and print functions read later.
bool cd_music_residual(Engine& e, int i, double* residual) {
  ModelState& m = e.solver.model;
  const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
  // The three planes of a surface must be consecutive unknowns with consecutive kinds. Plane 1 at
  // index 7 gives i0 = 6, and the planes are 6, 7 and 8.
  const int plane = u->kind - KIND_SURFACE_CHARGE_0;
  const int i0 = i - plane;
  surface_charge_data* sc = u->surface_charge;
  const double area = area_of(sc);
  if (i0 < 0 || i0 + 2 >= m.count_unknowns || !(area > 0.0)) {
    // No area holds no charge: the planes take no part.
    *residual = 0.0;
    return true;
  }
  const unknown* p0 = m.unknowns[static_cast<std::size_t>(i0)].get();
  const double tol = e.settings.knobs.convergence_tolerance;
  // Turns equivalents into charge per square metre; the area test above keeps the divisor
  // positive.
  const double f_over_s = faraday_constant / area;
  const double c0 = m.calculated[static_cast<std::size_t>(i0)];
  const double c1 = m.calculated[static_cast<std::size_t>(i0 + 1)];
  const double c2 = m.calculated[static_cast<std::size_t>(i0 + 2)];
  const double v = volts_per_unit(m);
  const double la0 = la_of_unknown(m, i0);
  const double la1 = la_of_unknown(m, i0 + 1);
  const double la2 = la_of_unknown(m, i0 + 2);
  sc->psi = -la0 * ln10 * v;
  sc->psi1 = -la1 * ln10 * v;
  sc->psi2 = -la2 * ln10 * v;
  // The calculated sum leaves out the charge the site masters carry by themselves, so that is
  // added for plane 0 alone.
  sc->sigma0 = (site_master_charge(m, p0) + c0) * f_over_s;
  sc->sigma1 = c1 * f_over_s;
  const double c_0_1 = sc->capacitance[0];
  const double c_1_2 = sc->capacitance[1];
  bool ok = true;
  double r = 0.0;
  double sum = 0.0;
  switch (plane) {
    case 0:
      // Charge on the first capacitor equals its capacitance times the voltage across it:
      // potentials of 0.10 and 0.05 V with 1 F/m^2 require 0.05 C/m^2 on plane 0.
      r = sc->sigma0 - (sc->psi - sc->psi1) * c_0_1;
      break;
    case 1:
      // The second capacitor carries the charge of planes 0 and 1 together.
      r = sc->sigma0 + sc->sigma1 - (sc->psi1 - sc->psi2) * c_1_2;
      break;
    default:
      if (m.diffuse_layer_in_model != 0) {
        // With an explicit layer, c2 holds the plane-2 charge of bound species together with the
        // charge of the layer's ions, so the species part is computed separately and the remainder
        // becomes sigmaddl.
        const double d = species_plane2_charge(e, p0);
        sc->sigma2 = d * f_over_s;
        sc->sigmaddl = (c2 - d) * f_over_s;
        // This residual is in equivalents, unlike the others, which are in C/m^2; all are compared
        // with the same tolerance.
        r = area * (sc->sigma0 + sc->sigma1) / faraday_constant + c2;
      } else {
        sc->sigma2 = c2 * f_over_s;
        ok = gouy_chapman_layer_charge(e, la2 * ln10, &sc->sigmaddl, &sum);
        // Without an explicit layer, the three planes and the Gouy-Chapman charge must add up to
        // zero.
        r = sc->sigma0 + sc->sigma1 + sc->sigma2 + sc->sigmaddl;
      }
      break;
  }
  *residual = r;
  // Printed on the plane-2 call because the whole record is filled by then; the residuals of the
  // other two planes are recomputed for the listing.
  if (plane == 2 && e.settings.knobs.debug_model != 0) {
    const double r0 = sc->sigma0 - (sc->psi - sc->psi1) * c_0_1;
    const double r1 = sc->sigma0 + sc->sigma1 - (sc->psi1 - sc->psi2) * c_1_2;
    std::string text = cformat("CD_music Charge/Potential 2\n\tgrams              %g\n", sc->grams);
    text += cformat("\tCapacitances       %g\t%g\n", c_0_1, c_1_2);
    text += cformat("\t-F/(RT)            %g\n", -1.0 / v);
    text += cformat("\tResidual 0         %14e\n\tResidual 1         %14e\n", r0, r1);
    text += cformat("\tResidual 2         %14e\n", r);
    const double psi[3] = {sc->psi, sc->psi1, sc->psi2};
    const double sigma[3] = {sc->sigma0, sc->sigma1, sc->sigma2};
    const double c[3] = {c0, c1, c2};
    for (int k = 0; k < 3; ++k) {
      text += cformat("\texp(-FPsi%d/RT)     %14e", k, std::exp(-psi[k] / v));
      text += cformat("\tPsi%d               %14e\n", k, psi[k]);
    }
    for (int k = 0; k < 3; ++k) {
      text += cformat("\tf %d                %14e", k, c[k]);
      text += cformat("\tsigma %d            %14e\n", k, sigma[k]);
    }
    text += cformat("\tsigma ddl          %14e\n\texp sum            %14e\n", sc->sigmaddl, sum);
    out(e, text);
  }
  // A surface of 1e-23 g or less passes whatever its residual, but a negative integral still fails
  // it.
  return ok && !(sc->grams > 1e-23 && std::fabs(r) > tol);
}

// i must be the plane-0 unknown, as the other two potentials are read from i + 1 and i + 2. The
// densities are those left by the last residual calls.
int save_cd_music_charge(Engine& e, int i, surface_charge_data* saved) {
  const ModelState& m = e.solver.model;
  const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
  const surface_charge_data* sc = u->surface_charge;
  if (sc == nullptr) return 1;
  double sigma = sc->sigma0 + sc->sigma1 + sc->sigma2;
  // With an explicit layer its charge is part of the saved balance; otherwise only the three
  // planes count.
  if (m.diffuse_layer_in_model != 0) sigma += sc->sigmaddl;
  saved->charge_balance = sigma * area_of(sc) / faraday_constant;
  saved->la_psi = la_of_unknown(m, i);
  saved->la_psi1 = la_of_unknown(m, i + 1);
  saved->la_psi2 = la_of_unknown(m, i + 2);
  return 1;
}

// The surface block of a CD-MUSIC surface: per charged surface the charge of every plane,
// the densities and potentials, the capacitances and area, then its sites.
int print_cd_music_surface_block(Engine& e) {
  ModelState& m = e.solver.model;
  const surface* surf = m.use_surface;
  if (surf == nullptr || m.first_surface_unknown < 0) return 1;
  if (e.settings.calculation_state >= 5) print_title_centered(e, "Surface composition");
  const double v = volts_per_unit(m);
  // The bound leaves room for planes 1 and 2, which are read at i + 1 and i + 2.
  for (int i = 0; i + 2 < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_SURFACE_CHARGE_0) continue;
    surface_charge_data* sc = u->surface_charge;
    std::string name = u->masters.empty() ? "" : name_of(u->masters[0]->s->name);
    // Cuts the name from "_psi" on, so a master named Hfo_psi is printed as Hfo.
    const std::size_t at = name.find("_psi");
    if (at != std::string::npos) name.erase(at);
    const double area = area_of(sc);
    const bool layer = m.diffuse_layer_in_model != 0;
    const double c2 = m.calculated[static_cast<std::size_t>(i + 2)];
    const double q0 = m.calculated[static_cast<std::size_t>(i)] + site_master_charge(m, u);
    const double q1 = m.calculated[static_cast<std::size_t>(i + 1)];
    // With a layer, c2 also includes the layer's ions, so the plane-2 charge is converted back
    // from sigma2 instead.
    const double q2 = layer && sc != nullptr ? area * sc->sigma2 / faraday_constant : c2;
    out(e, cformat("%-14s\n", name.c_str()));
    if (layer && sc != nullptr)
      out(e, cformat("\t%11.3e  Surface + diffuse layer charge, eq\n\n",
                     (sc->sigma0 + sc->sigma1) * area / faraday_constant + c2));
    out(e, cformat("\t%11.3e  Surface charge, plane 0, eq\n", q0));
    out(e, cformat("\t%11.3e  Surface charge, plane 1, eq\n", q1));
    out(e, cformat("\t%11.3e  Surface charge, plane 2, eq\n", q2));
    out(e, cformat("\t%11.3e  Sum of surface charge, all planes, eq\n\n", q0 + q1 + q2));
    // Densities mean nothing without an area. A positive area also implies that sc is not null, so
    // it can be read here.
    if (area > 0.0) {
      out(e, cformat("\t%11.3e  sigma, plane 0, C/m**2\n", sc->sigma0));
      out(e, cformat("\t%11.3e  sigma, plane 1, C/m**2\n", sc->sigma1));
      out(e, cformat("\t%11.3e  sigma, plane 2, C/m**2\n", sc->sigma2));
      out(e, cformat("\t%11.3e  sigma, diffuse layer, C/m**2\n\n", sc->sigmaddl));
    } else {
      out(e, "\tundefined  sigma, C/m**2\n");
    }
    double la[3];
    for (int k = 0; k < 3; ++k) la[k] = la_of_unknown(m, i + k);
    // The potentials come from the log activities, not from the record, so they print even without
    // one. The last plane's format adds a blank line.
    for (int k = 0; k < 3; ++k)
      out(e, cformat(k < 2 ? "\t%11.3e  psi, plane %d, V\n" : "\t%11.3e  psi, plane %d, V\n\n",
                     -la[k] * ln10 * v, k));
    // The Boltzmann factor is 10 to the power la: a log activity of -1 prints as 0.1.
    for (int k = 0; k < 3; ++k)
      out(e, cformat(k < 2 ? "\t%11.3e  exp(-F*psi/RT), plane %d\n"
                           : "\t%11.3e  exp(-F*psi/RT), plane %d\n\n",
                     std::exp(la[k] * ln10), k));
    if (sc != nullptr) {
      out(e, cformat("\t%11.3e  capacitance 0-1, F/m^2\n", sc->capacitance[0]));
      out(e, cformat("\t%11.3e  capacitance 1-2, F/m^2\n", sc->capacitance[1]));
      print_surface_area_lines(e, u, sc, area, "m^2");
      if (layer) print_diffuse_layer(e, sc);
    }
    out(e, "\n");
    for (const unknown* site : u->component_unknowns) print_surface_site_section(e, site, 20);
  }
  return 1;
}

}  // namespace kaldera
