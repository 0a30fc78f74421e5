// Diffuse layers of a charged surface against the Gouy-Chapman theory: the closed-form
// excesses of a symmetric electrolyte, the first integral of the Poisson-Boltzmann equation
// for the layer charge of any electrolyte, the Donnan balance of the layer charge, the
// agreement of the two models at low potential, the layer water and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/messages.h"
#include "geochem/solver/surface_model.h"

using namespace kaldera;

namespace {

constexpr double F = 96493.5;
const double ln10 = std::log(10.0);

struct Ion {
  const char* name;
  double z;
  double molality;
};

int keep(Engine&, int action, int type, const std::string& text, int, void* cookie,
         const std::string&) {
  if (action == action_message && type == msg_error)
    static_cast<std::vector<std::string>*>(cookie)->push_back(text);
  return 1;
}

// One charged surface (plane-0 unknown 0, its potential species at table index 0) in a
// solution of the given ions; la is the log activity of the potential species.
struct Layer {
  std::unique_ptr<Engine> owner = std::make_unique<Engine>();
  Engine& e = *owner;
  surface surf;
  std::vector<std::string> errors;
  double water = 1.0;

  Layer(const std::vector<Ion>& ions, double la, double grams = 1.0, double area = 600.0,
        double w = 1.0)
      : water(w) {
    run_guarded(e, [&] { initialize_engine(e); });
    register_output_handler(e, keep, &errors);
    ModelState& m = e.solver.model;
    auto add = [&](const char* name, double z, int type) {
      auto s = std::make_unique<species>();
      s->name = string_intern(e, name);
      s->charge = z;
      s->species_type = type;
      e.db.species_list.push_back(std::move(s));
    };
    add("Hfo_psi", 0.0, 7);
    for (const Ion& ion : ions) add(ion.name, ion.z, 0);
    m.arena.size(static_cast<int>(e.db.species_list.size()), 0, 1);
    for (std::size_t i = 0; i < ions.size(); ++i) {
      const int s = static_cast<int>(i) + 1;
      m.model_species.push_back(model_species_props{s, 0, 0, ions[i].z, 0, 0, 0, 0});
      m.arena.moles()[s] = ions[i].molality * w;
      m.arena.lm()[s] = ions[i].molality > 0.0 ? std::log10(ions[i].molality) : -99.0;
    }
    m.arena.la()[0] = la;
    m.tk = 298.15;
    m.mass_water_aq = w;
    m.mass_water_bulk = w;
    m.ionic_strength = 0.0;
    for (const Ion& ion : ions) m.ionic_strength += 0.5 * ion.z * ion.z * ion.molality;
    surface_charge_data sc;
    sc.name = string_intern(e, "Hfo");
    sc.grams = grams;
    sc.specific_area = area;
    surf.charge.push_back(sc);
    surf.dl_type = 1;
    m.use_surface = &surf;
    m.diffuse_layer_in_model = 1;
    m.unknowns.push_back(new_unknown());
    unknown* u = m.unknowns[0].get();
    u->kind = KIND_SURFACE_CHARGE_0;
    u->description = string_intern(e, "Hfo_CB");
    u->surface_charge = &surf.charge[0];
    m.count_unknowns = 1;
    m.variable_species.assign(1, 0);
  }
  ModelState& m() { return e.solver.model; }
  surface_charge_data& charge() { return surf.charge[0]; }
  // g of the entry that species s (table index) points at.
  double g_of(int s) {
    const int j = m().layer.g_index[static_cast<std::size_t>(s * m().layer.charge_count)];
    return charge().g[static_cast<std::size_t>(j)].g;
  }
  // Layer charge carried by the excesses, moles of charge.
  double excess_charge() {
    double q = 0.0;
    for (const model_species_props& p : m().model_species)
      q += p.z * m().arena.moles()[p.s] * g_of(p.s);
    return q;
  }
  int integrate() {
    return run_guarded(e, [&] {
      diffuse_layer_initial_g(e);
      calc_all_g(e);
    });
  }
  int donnan() {
    return run_guarded(e, [&] {
      donnan_layer_thickness(e);
      donnan_initial_g(e);
      donnan_all_surfaces(e);
    });
  }
};

double alpha(double tk) {
  return std::sqrt(tk * 5.7790407733e-6 * 0.5);
}

// Surface charge from potential, C/m2, for a 1:1 electrolyte of molality c (Gouy-Chapman).
double gouy_chapman_sigma(double c, double y) {
  return std::sqrt(4.6232326186e-5 * 298.15 * c) * std::sinh(y);
}

struct PotentialCase {
  const char* name;
  double la;  // F psi / (2 RT ln 10)
};

class IntegratedSymmetric : public ::testing::TestWithParam<PotentialCase> {};

// For NaCl the integrand has closed forms: g+ = 2 (A alpha / F)(sqrt(xd) - 1) / (W sqrt(c)),
// g- = 2 (A alpha / F)(1 / sqrt(xd) - 1) / (W sqrt(c)); the layer charge is the Gouy-Chapman
// charge of the surface with the opposite sign.
TEST_P(IntegratedSymmetric, ExcessesFollowTheClosedFormAndBalanceTheSurface) {
  const double c = 0.1;
  for (double w : {1.0, 0.4}) {
    Layer l({{"Na+", 1.0, c}, {"Cl-", -1.0, c}}, GetParam().la, 2.0, 600.0, w);
    ASSERT_EQ(l.integrate(), 0);
    const double xd = std::pow(10.0, -2.0 * GetParam().la);
    const double k = 2.0 * 2.0 * 600.0 * alpha(298.15) / F / (w * std::sqrt(c));
    const double gp = k * (std::sqrt(xd) - 1.0);
    const double gm = k * (1.0 / std::sqrt(xd) - 1.0);
    EXPECT_NEAR(l.g_of(1), gp, 1e-7 * std::fabs(gp) + 1e-14) << "w " << w;
    EXPECT_NEAR(l.g_of(2), gm, 1e-7 * std::fabs(gm) + 1e-14) << "w " << w;
    const double y = GetParam().la * ln10;
    const double sigma_moles = 2.0 * 600.0 * gouy_chapman_sigma(c, y) / F;
    EXPECT_NEAR(l.excess_charge(), -sigma_moles, 1e-7 * std::fabs(sigma_moles) + 1e-14);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Potentials, IntegratedSymmetric,
    ::testing::Values(PotentialCase{"minus150mV", -150e-3 / (2 * 0.025693 * 2.302585)},
                      PotentialCase{"minus20mV", -20e-3 / (2 * 0.025693 * 2.302585)},
                      PotentialCase{"plus5mV", 5e-3 / (2 * 0.025693 * 2.302585)},
                      PotentialCase{"plus150mV", 150e-3 / (2 * 0.025693 * 2.302585)},
                      PotentialCase{"xd_1em9_nine_pieces", 4.5}),
    [](const ::testing::TestParamInfo<PotentialCase>& i) { return std::string(i.param.name); });

// Any electrolyte: the layer charge is -(A/F) 2 alpha sqrt(sum m_i (xd^z_i - 1)), signed
// against the potential (the first integral of the Poisson-Boltzmann equation).
TEST(IntegratedLayer, ChargeOfMixedElectrolyteFollowsThePoissonBoltzmannFirstIntegral) {
  const std::vector<Ion> ions = {{"Na+", 1.0, 0.05},
                                 {"Ca+2", 2.0, 0.01},
                                 {"Cl-", -1.0, 0.05},
                                 {"SO4-2", -2.0, 0.01},
                                 {"CaSO4", 0.0, 0.003}};
  for (double la : {-1.2, -0.3, 0.4, 2.0}) {
    Layer l(ions, la, 1.5, 300.0, 0.8);
    ASSERT_EQ(l.integrate(), 0);
    const double xd = std::pow(10.0, -2.0 * la);
    double sum = 0.0;
    for (const Ion& ion : ions) sum += ion.molality * (std::pow(xd, ion.z) - 1.0);
    const double q =
        -(la > 0 ? 1.0 : -1.0) * 1.5 * 300.0 / F * 2.0 * alpha(298.15) * std::sqrt(sum);
    EXPECT_NEAR(l.excess_charge(), q, 1e-7 * std::fabs(q)) << "la " << la;
    EXPECT_EQ(l.g_of(5), 0.0) << "neutral species share entry 0";
    EXPECT_EQ(l.charge().count_g, 5);  // charges 0, 1, 2, -1, -2 in model order
  }
}

TEST(IntegratedLayer, EdgeCases) {
  const std::vector<Ion> nacl = {{"Na+", 1.0, 0.1}, {"Cl-", -1.0, 0.1}};
  {
    SCOPED_TRACE("uncharged surface: zero-length integrals");
    Layer l(nacl, 0.0);
    ASSERT_EQ(l.integrate(), 0);
    EXPECT_EQ(l.g_of(1), 0.0);
    EXPECT_EQ(l.g_of(2), 0.0);
  }
  {
    SCOPED_TRACE("zero grams: g and dg are 0");
    Layer l(nacl, 1.0, 0.0);
    ASSERT_EQ(l.integrate(), 0);
    for (const surface_diff_layer& g : l.charge().g) {
      EXPECT_EQ(g.g, 0.0);
      EXPECT_EQ(g.dg, 0.0);
    }
  }
  {
    SCOPED_TRACE("only counter-ions: co-ions get nothing");
    Layer l(nacl, 1.0);
    l.surf.only_counter_ions = 1;
    ASSERT_EQ(l.integrate(), 0);
    EXPECT_EQ(l.g_of(1), 0.0);  // Na+ at a positive surface
    EXPECT_GT(l.g_of(2), 0.0);
  }
  {
    SCOPED_TRACE("integrand at exactly x = 1 is 0");
    Layer l(nacl, 1.0);
    ASSERT_EQ(l.integrate(), 0);
    l.m().layer.integrand_charge = 1.0;
    EXPECT_EQ(g_function(l.e, 1.0), 0.0);
  }
}

TEST(IntegratedLayer, SecondCallConvergesAndDerivativeMatchesFiniteDifference) {
  const std::vector<Ion> nacl = {{"Na+", 1.0, 0.1}, {"Cl-", -1.0, 0.1}};
  Layer l(nacl, 0.8);
  ASSERT_EQ(l.integrate(), 0);
  int converged = 0;
  ASSERT_EQ(run_guarded(l.e, [&] { converged = calc_all_g(l.e); }), 0);
  EXPECT_EQ(converged, 1);
  const double g0 = l.g_of(1);
  const double dg = l.charge().g[1].dg;
  // dg is the derivative with respect to ln of the potential species' activity.
  l.m().arena.la()[0] += 1e-6 / ln10;
  ASSERT_EQ(run_guarded(l.e, [&] { calc_all_g(l.e); }), 0);
  EXPECT_NEAR((l.g_of(1) - g0) / 1e-6, dg, 1e-4 * std::fabs(dg));
}

TEST(IntegratedLayer, UnbalancedOrEmptySolutionIsAFailedCalculation) {
  {
    SCOPED_TRACE("negative ionic sum");
    Layer l({{"Na+", 1.0, 0.1}, {"Cl-", -1.0, 0.01}}, 1.0);
    EXPECT_NE(l.integrate(), 0);
    ASSERT_FALSE(l.errors.empty());
    EXPECT_EQ(l.errors.back().rfind("Solutions must be charge balanced, charge imbalance is", 0),
              0u);
  }
  {
    SCOPED_TRACE("no ions present: the integral is not finite");
    Layer l({{"Na+", 1.0, 0.0}, {"Cl-", -1.0, 0.0}}, 1.0);
    EXPECT_NE(l.integrate(), 0);
    ASSERT_FALSE(l.errors.empty());
    EXPECT_NE(l.errors.back().find("is not finite"), std::string::npos) << l.errors.back();
    for (const surface_diff_layer& g : l.charge().g) EXPECT_TRUE(std::isfinite(g.g));
  }
}

// Donnan: the layer water at one potential balances the surface charge exactly; for NaCl
// sinh(p) = sigma / (2 ratio c W).
TEST(DonnanLayer, LayerChargeBalancesTheSurfaceCharge) {
  for (double la : {-1.0, -0.1, 0.3, 1.5}) {
    Layer l({{"Na+", 1.0, 0.1}, {"Cl-", -1.0, 0.1}}, la, 1.0, 600.0, 1.0);
    l.surf.dl_type = 2;
    l.surf.thickness = 1e-8;
    ASSERT_EQ(l.donnan(), 0) << (l.errors.empty() ? "" : l.errors.back());
    const double area = 600.0;
    EXPECT_NEAR(l.charge().mass_water, area * 1e-8 * 1000.0, 1e-15);
    const double sigma = area * gouy_chapman_sigma(0.1, la * ln10) / F;
    EXPECT_NEAR(l.excess_charge(), -sigma, 1e-9 * std::fabs(sigma) + 1e-15) << "la " << la;
    const double ratio = l.charge().mass_water / 1.0;
    const double p = std::asinh(sigma / (2.0 * ratio * 0.1));
    EXPECT_NEAR(l.g_of(1), ratio * (std::exp(-p) - 1.0), 1e-9 * ratio);
  }
}

TEST(DonnanLayer, EdgeCases) {
  const std::vector<Ion> nacl = {{"Na+", 1.0, 0.1}, {"Cl-", -1.0, 0.1}};
  {
    SCOPED_TRACE("no net diffuse charge");
    Layer l(nacl, 0.0);
    l.surf.dl_type = 2;
    ASSERT_EQ(l.donnan(), 0);
    for (const surface_diff_layer& g : l.charge().g) {
      EXPECT_EQ(g.g, 0.0);
      EXPECT_EQ(g.dg, -g.charge);
    }
  }
  {
    SCOPED_TRACE("only counter-ions: anions excluded from a negative layer's water");
    Layer l(nacl, -0.5);
    l.surf.dl_type = 2;
    l.surf.only_counter_ions = 1;
    ASSERT_EQ(l.donnan(), 0);
    const double ratio = l.charge().mass_water;
    EXPECT_NEAR(l.g_of(2), -ratio + 0.001 * l.m().layer.g_tolerance, 1e-18);
    // The cations in the layer water alone carry the layer charge.
    const double sigma = 600.0 * gouy_chapman_sigma(0.1, -0.5 * ln10) / F;
    EXPECT_NEAR(0.1 * (ratio + l.g_of(1)), -sigma, 1e-9 * std::fabs(sigma));
  }
}

TEST(DonnanLayer, AgreesWithIntegrationAtLowPotential) {
  const std::vector<Ion> ions = {{"Na+", 1.0, 0.1}, {"Cl-", -1.0, 0.1}};
  const double la = 2e-3 / (2 * 0.025693 * 2.302585);  // 2 mV
  Layer a(ions, la), b(ions, la);
  b.surf.dl_type = 2;
  b.surf.thickness = 1e-9;
  ASSERT_EQ(a.integrate(), 0);
  ASSERT_EQ(b.donnan(), 0);
  EXPECT_NEAR(a.excess_charge(), b.excess_charge(), 1e-3 * std::fabs(a.excess_charge()));
  EXPECT_NEAR(a.g_of(1), b.g_of(1), 0.03 * std::fabs(a.g_of(1)));
  EXPECT_NEAR(a.g_of(2), b.g_of(2), 0.03 * std::fabs(a.g_of(2)));
}

TEST(LayerWater, DebyeLengthsAndTheirLimit) {
  const std::vector<Ion> nacl = {{"Na+", 1.0, 0.1}, {"Cl-", -1.0, 0.1}};
  {
    SCOPED_TRACE("a thin layer: the fraction of a cylindrical pore");
    Layer l(nacl, 0.0, 1.0, 600.0);
    l.surf.debye_lengths = 1.0;
    ASSERT_EQ(run_guarded(l.e, [&] { donnan_layer_thickness(l.e); }), 0);
    // Debye length of 0.1 M 1:1 electrolyte at 25 C is about 0.96 nm.
    EXPECT_NEAR(l.surf.thickness, 0.961e-9, 0.01e-9);
    const double r = 0.002 * 1.0 / 600.0;
    const double f = 1.0 - (r - l.surf.thickness) * (r - l.surf.thickness) / (r * r);
    EXPECT_NEAR(l.m().mass_water_surfaces, f * 1.0, 1e-12);
    EXPECT_NEAR(l.m().mass_water_bulk, 1.0 + l.m().mass_water_surfaces, 1e-12);
  }
  {
    SCOPED_TRACE("a layer thicker than the limit holds the limit's fraction");
    Layer l(nacl, 0.0, 1000.0, 600.0);
    l.surf.debye_lengths = 10.0;
    l.surf.ddl_limit = 0.8;
    ASSERT_EQ(run_guarded(l.e, [&] { donnan_layer_thickness(l.e); }), 0);
    const double r = 0.002 * 1.0 / (600.0 * 1000.0);
    EXPECT_NEAR(l.surf.thickness, (1.0 - std::sqrt(0.2)) * r, 1e-15);
    EXPECT_NEAR(l.m().mass_water_surfaces, 0.8, 1e-12);
  }
  {
    SCOPED_TRACE("zero area never divides by zero");
    Layer l(nacl, 0.0, 0.0, 600.0);
    l.surf.debye_lengths = 1.0;
    ASSERT_EQ(run_guarded(l.e, [&] { donnan_layer_thickness(l.e); }), 0);
    EXPECT_EQ(l.m().mass_water_surfaces, 0.0);
    EXPECT_EQ(l.charge().mass_water, 0.0);
  }
}

}  // namespace
