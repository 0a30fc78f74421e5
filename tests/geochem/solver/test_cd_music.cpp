// CD-MUSIC surfaces through the initial surface calculation: the plane charges and
// potentials against the two capacitors and the Gouy-Chapman layer, an independent solve of
// the same one-site surface, the finite-difference Jacobian against its analytic surface
// rows, the Donnan layer of plane 2, the printed block and the saved record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/services.h"
#include "geochem/solver/surface_model.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/geochem/solver/cd_music_site.h"

using namespace kaldera;

namespace {

const double ln10 = std::log(10.0);
constexpr double F = 96493.5;

struct Species {
  const char* name;
  double log_k;
  std::array<double, 3> dz;  // plane charges of the reaction
  std::array<const char*, 2> solutes;
};
// The same species for the hand solve, with the plane charges the reader derives (sodium's
// whole charge of 1 goes to plane 1 with f = 0).
const std::vector<Species> species_table = {
    {"Goe_uniOH-0.5", 0.0, {0.0, 0.0, 0.0}, {nullptr, nullptr}},
    {"Goe_uniOH2+0.5", 9.0, {1.0, 0.0, 0.0}, {"H+", nullptr}},
    {"Goe_uniOHNa+0.5", -0.6, {0.0, 1.0, 0.0}, {"Na+", nullptr}},
    {"Goe_uniOH2Cl-0.5", 8.4, {1.0, -1.0, 0.0}, {"H+", "Cl-"}},
};

constexpr double sites = 2e-4, area = 50.0, c01 = 1.1, c12 = 4.5;

std::string cd_input(double ph, const std::string& options = "", const char* cl = "100") {
  return std::string(kaldera_test::cd_music_site_definition) + "SOLUTION 1\n units mmol/kgw\n pH " +
         std::to_string(ph) + "\n Na 100\n Cl " + cl + "\nSURFACE 1\n Goe_uniOH 2e-4 50 1\n" +
         " -capacitances 1.1 4.5\n -cd_music\n -equilibrate 1\n" + options + "END\n";
}

struct CdRun {
  dbtest::ReadEngine r;
  int status = 0;

  explicit CdRun(const std::string& input) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status == 0) status = r.load(input, 0);
    if (status == 0)
      status = run_guarded(*r.e, [&] {
        run_initial_solutions(*r.e, 1);
        run_initial_surfaces(*r.e, 1);
      });
  }
  ModelState& m() { return r.e->solver.model; }
  // Solution 1 with surface 1 (and reaction 1 when there is one) as a coupled cell: 1 when
  // it converged, -1 after a fatal error.
  int react() {
    r.e->settings.calculation_state = 9;
    int converged = 0;
    if (run_guarded(*r.e, [&] { converged = equilibrate_cell(*r.e, 1, 0, 0, 1, 1.0); }) != 0)
      return -1;
    return converged;
  }
  int index(const char* name) {
    const auto it = m().species_index.find(lookup_species(*r.e, name));
    return it == m().species_index.end() ? -1 : it->second;
  }
  double moles(const char* name) { return m().arena.moles()[index(name)]; }
  double la(const char* name) { return m().arena.la()[index(name)]; }
  double volts() const { return 0.0083147 * r.e->solver.model.tk / 96.4935; }
  double psi(const char* master) { return -la(master) * ln10 * volts(); }
  const unknown* plane(int k) {
    for (int i = 0; i < m().count_unknowns; ++i)
      if (m().unknowns[static_cast<std::size_t>(i)]->kind == KIND_SURFACE_CHARGE_0 + k)
        return m().unknowns[static_cast<std::size_t>(i)].get();
    return nullptr;
  }
  std::string output() const {
    std::string out;
    for (const dbtest::Message& x : r.messages)
      if (x.type == msg_output) out += x.text;
    return out;
  }
  // Plane charge densities from the species, C/m^2.
  std::array<double, 3> sigma() {
    std::array<double, 3> q = {-0.5 * sites, 0.0, 0.0};
    for (const Species& s : species_table)
      for (int k = 0; k < 3; ++k) q[static_cast<std::size_t>(k)] += moles(s.name) * s.dz[k];
    for (double& x : q) x *= F / area;
    return q;
  }
};

// Charge of the diffuse layer beyond plane 2 at potential psi2, C/m^2: the Poisson-Boltzmann
// integral over the solutes, sigma^2 = 2 eps RT sum c_i (exp(-z_i F psi2 / RT) - 1), with the
// bulk's small charge excess b taken out of the sum (b = 0 gives the textbook form).
double gouy_chapman(CdRun& run, double psi2) {
  const ModelState& m = run.m();
  const double y = -psi2 / run.volts();
  double a = 0.0, b = 0.0;
  for (const model_species_props& p : m.model_species) {
    if (p.type > 1) continue;
    const double c = std::pow(10.0, m.arena.lm()[p.s]);
    a += c * (std::exp(p.z * y) - 1.0);
    b += c * p.z;
  }
  const double sum = a + b * (std::exp(b > 0.0 ? -y : y) - 1.0);
  const double sigma = std::sqrt(4.6232326186e-5 * m.tk / 4.0 * sum);
  return psi2 > 0.0 ? -sigma : sigma;
}

TEST(CdMusicSurface, PlaneChargesObeyTheCapacitorsAndTheDiffuseLayer) {
  for (double ph : {5.0, 7.0, 9.5}) {
    CdRun run(cd_input(ph));
    ASSERT_EQ(run.status, 0) << run.r.all_errors();
    for (int k = 0; k < 3; ++k) ASSERT_NE(run.plane(k), nullptr) << k;
    EXPECT_EQ(*run.plane(0)->description, "Goe_CB");
    EXPECT_EQ(*run.plane(1)->description, "Goe_CBb");
    EXPECT_EQ(*run.plane(2)->description, "Goe_CBd");
    const auto s = run.sigma();
    const double psi0 = run.psi("Goe_psi"), psi1 = run.psi("Goe_psib"), psi2 = run.psi("Goe_psid");
    const double tol = 1e-7;
    EXPECT_NEAR(psi0 - psi1, s[0] / c01, tol) << "pH " << ph;
    EXPECT_NEAR(psi1 - psi2, (s[0] + s[1]) / c12, tol) << "pH " << ph;
    const double ddl = gouy_chapman(run, psi2);
    EXPECT_NEAR(s[0] + s[1] + s[2] + ddl, 0.0, 1e-6 * std::fabs(ddl) + 1e-9) << "pH " << ph;
    // The charge record holds what the block prints.
    const surface_charge_data* sc = run.plane(0)->surface_charge;
    EXPECT_NEAR(sc->sigma0, s[0], 1e-9);
    EXPECT_NEAR(sc->sigma1, s[1], 1e-9);
    EXPECT_NEAR(sc->psi2, psi2, 1e-12);
    EXPECT_NEAR(sc->sigmaddl, ddl, 1e-6 * std::fabs(ddl) + 1e-9);
    // Printed plane charges sum to the printed total.
    const std::string text = run.output();
    auto printed = [&](const std::string& label) {
      const std::size_t at = text.rfind(label);
      EXPECT_NE(at, std::string::npos) << label << "\n" << text;
      return at == std::string::npos ? NAN : std::stod(text.substr(text.rfind('\t', at) + 1));
    };
    const double q0 = printed("  Surface charge, plane 0, eq");
    const double q1 = printed("  Surface charge, plane 1, eq");
    const double q2 = printed("  Surface charge, plane 2, eq");
    const double total = printed("  Sum of surface charge, all planes, eq");
    EXPECT_NEAR(q0 + q1 + q2, total, 2e-3 * std::fabs(total) + 1e-12);
    EXPECT_NEAR(q0, s[0] * area / F, 1e-3 * std::fabs(q0));
    EXPECT_NEAR(printed("  psi, plane 1, V"), psi1, 1e-3 * std::fabs(psi1));
    EXPECT_NEAR(printed("  capacitance 1-2, F/m^2"), c12, 1e-9);
    // The saved record keeps the net charge and the three potentials.
    const surface* saved = find_surface(*run.r.e, 1, nullptr);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->new_definition, 0);
    EXPECT_NEAR(saved->charge.at(0).charge_balance, (s[0] + s[1] + s[2]) * area / F, 1e-12);
    EXPECT_NEAR(saved->charge.at(0).la_psi1, run.la("Goe_psib"), 1e-12);
    EXPECT_NEAR(saved->charge.at(0).la_psi2, run.la("Goe_psid"), 1e-12);
  }
}

// Given the solution's activities, the surface alone is three equations in the three plane
// potentials (the site balance fixes the free site); solved here by Newton on its own.
TEST(CdMusicSurface, AgreesWithAnIndependentSolveOfTheSite) {
  CdRun run(cd_input(6.0));
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const double v = run.volts();
  auto amounts = [&](const std::array<double, 3>& psi) {
    std::vector<double> w;
    double sum = 0.0;
    for (const Species& s : species_table) {
      double lg = s.log_k;
      for (const char* a : s.solutes)
        if (a != nullptr) lg += run.la(a);
      double x = std::pow(10.0, lg);
      for (int k = 0; k < 3; ++k) x *= std::exp(-s.dz[k] * psi[k] / v);
      w.push_back(x);
      sum += x;
    }
    for (double& x : w) x *= sites / sum;
    return w;
  };
  auto equations = [&](const std::array<double, 3>& psi) {
    const std::vector<double> n = amounts(psi);
    std::array<double, 3> q = {-0.5 * sites, 0.0, 0.0};
    for (std::size_t j = 0; j < n.size(); ++j)
      for (int k = 0; k < 3; ++k) q[k] += n[j] * species_table[j].dz[k];
    for (double& x : q) x *= F / area;
    return std::array<double, 3>{q[0] - c01 * (psi[0] - psi[1]),
                                 q[0] + q[1] - c12 * (psi[1] - psi[2]),
                                 q[0] + q[1] + q[2] + gouy_chapman(run, psi[2])};
  };
  std::array<double, 3> psi = {0.0, 0.0, 0.0};
  for (int it = 0; it < 50; ++it) {
    const std::array<double, 3> f = equations(psi);
    double j[3][4];
    for (int c = 0; c < 3; ++c) {
      std::array<double, 3> p = psi;
      p[c] += 1e-7;
      const std::array<double, 3> g = equations(p);
      for (int r = 0; r < 3; ++r) j[r][c] = (g[r] - f[r]) / 1e-7;
    }
    for (int r = 0; r < 3; ++r) j[r][3] = -f[r];
    for (int c = 0; c < 3; ++c)
      for (int r = c + 1; r < 3; ++r) {
        const double x = j[r][c] / j[c][c];
        for (int k = c; k < 4; ++k) j[r][k] -= x * j[c][k];
      }
    std::array<double, 3> d{};
    for (int r = 2; r >= 0; --r) {
      double x = j[r][3];
      for (int k = r + 1; k < 3; ++k) x -= j[r][k] * d[k];
      d[r] = x / j[r][r];
    }
    for (int k = 0; k < 3; ++k) psi[k] += std::clamp(d[k], -0.05, 0.05);
  }
  EXPECT_NEAR(run.psi("Goe_psi"), psi[0], 1e-7);
  EXPECT_NEAR(run.psi("Goe_psib"), psi[1], 1e-7);
  EXPECT_NEAR(run.psi("Goe_psid"), psi[2], 1e-7);
  const std::vector<double> n = amounts(psi);
  for (std::size_t k = 0; k < n.size(); ++k)
    EXPECT_NEAR(run.moles(species_table[k].name), n[k], 1e-6 * n[k]) << species_table[k].name;
  EXPECT_GT(psi[0], psi[1]) << "a positive surface at pH 6";
}

// The solver differentiates the plane equations numerically; its surface rows and columns
// against their analytic form at the converged state: every species moves with the site by
// its count and with plane k by its plane-k charge.
TEST(CdMusicSurface, FiniteDifferenceJacobianMatchesTheAnalyticSurfaceRows) {
  CdRun run(cd_input(6.0));
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  Engine& e = *run.r.e;
  ModelState& m = run.m();
  // The saver released the surface; point the model back at its working copy.
  m.use_surface = &m.work_surface;
  int site = -1;
  for (int i = 0; i < m.count_unknowns; ++i)
    if (m.unknowns[static_cast<std::size_t>(i)]->kind == KIND_SURFACE_SITES) site = i;
  ASSERT_GE(site, 0);
  const int p[3] = {run.plane(0)->index, run.plane(1)->index, run.plane(2)->index};
  ASSERT_EQ(run_guarded(e, [&] { finite_difference_jacobian(e); }), 0);
  const int n = m.count_unknowns;
  auto jac = [&](int r, int c) { return m.jacobian[static_cast<std::size_t>(r * (n + 1) + c)]; };
  const double v = run.volts();
  const double y2 = run.la("Goe_psid") * ln10;
  const double k = std::sqrt(4.6232326186e-5 * m.tk * m.ionic_strength);
  // d(sum of n x a)/d(column) over the species, a and the column counts per species.
  auto weighted = [&](auto a, auto col) {
    double s = 0.0;
    for (const Species& sp : species_table) s += run.moles(sp.name) * a(sp) * col(sp);
    return s;
  };
  const auto one = [](const Species&) { return 1.0; };
  std::vector<std::function<double(const Species&)>> columns = {one};
  for (int c = 0; c < 3; ++c) columns.push_back([c](const Species& s) { return s.dz[c]; });
  const int col_index[4] = {site, p[0], p[1], p[2]};
  for (int c = 0; c < 4; ++c) {
    const auto& col = columns[static_cast<std::size_t>(c)];
    const int j = col_index[c];
    const double d0 = weighted([](const Species& s) { return s.dz[0]; }, col);
    const double d01 = weighted([](const Species& s) { return s.dz[0] + s.dz[1]; }, col);
    const double d012 = weighted([](const Species& s) { return s.dz[0] + s.dz[1] + s.dz[2]; }, col);
    double site_row = weighted(one, col);
    double r0 = -F / area * d0 + (j == p[0] ? -c01 * v : 0.0) + (j == p[1] ? c01 * v : 0.0);
    double r1 = -F / area * d01 + (j == p[1] ? -c12 * v : 0.0) + (j == p[2] ? c12 * v : 0.0);
    double r2 = -F / area * d012 - (j == p[2] ? 0.5 * k * std::cosh(0.5 * y2) : 0.0);
    const double expected[4] = {site_row, r0, r1, r2};
    for (int r = 0; r < 4; ++r) {
      const double a = expected[r];
      EXPECT_NEAR(jac(col_index[r], j), a, 1e-4 * std::fabs(a) + 1e-9)
          << "row " << r << " column " << c;
    }
  }
}

// The Donnan layer of plane 2 holds the Gouy-Chapman charge of the plane's potential: the
// surface is the same as without the layer, and the layer's ions balance the three planes.
// The solution is electroneutral (chloride balances the protons too): the layer's charge is
// that of its ions beyond the bulk's, which a charged bulk would shift.
TEST(CdMusicSurface, DonnanLayerAgreesWithGouyChapmanAndBalancesThePlanes) {
  CdRun plain(cd_input(6.0, "", "100.0012"));
  ASSERT_EQ(plain.status, 0) << plain.r.all_errors();
  CdRun layer(cd_input(6.0, " -donnan\n", "100.0012"));
  ASSERT_EQ(layer.status, 0) << layer.r.all_errors();
  for (const char* psi : {"Goe_psi", "Goe_psib", "Goe_psid"})
    EXPECT_NEAR(layer.psi(psi), plain.psi(psi), 1e-5) << psi;
  const auto s = layer.sigma();
  const double planes = (s[0] + s[1] + s[2]) * area / F;
  const std::string text = layer.output();
  const std::size_t at = text.rfind("Total moles in diffuse layer");
  ASSERT_NE(at, std::string::npos) << text;
  auto total = [&](const std::string& el) {
    const std::size_t p = text.find("\t" + el + " ", at);
    return p == std::string::npos ? 0.0 : std::stod(text.substr(p + 16));
  };
  EXPECT_NEAR(total("Na") - total("Cl"), -planes, 2e-3 * std::fabs(planes)) << text;
  EXPECT_GT(planes, 0.0);
  // The planes and the layer together are neutral, as the block says.
  const std::size_t net = text.rfind("  Surface + diffuse layer charge, eq");
  ASSERT_NE(net, std::string::npos);
  EXPECT_NEAR(std::stod(text.substr(text.rfind('\t', net) + 1)), 0.0, 1e-3 * planes);
  EXPECT_LT(total("Na") - total("Cl"), 0.0) << "a positive surface holds an anionic layer";
}

}  // namespace

namespace {

// Two site types of one CD-MUSIC surface share its three planes: one set of plane unknowns,
// both sites listed on plane 0, and plane 0 carrying the charge of both site masters.
TEST(CdMusicSurface, TwoSiteTypesShareThePlanes) {
  std::string input = cd_input(6.0);
  input.insert(input.find("SOLUTION"),
               "SURFACE_MASTER_SPECIES\n Goe_tri Goe_triO-0.5\nSURFACE_SPECIES\n"
               " Goe_triO-0.5 = Goe_triO-0.5\n -log_k 0\n"
               " Goe_triO-0.5 + H+ = Goe_triOH+0.5\n -log_k 9.0\n -cd_music 1 0 0 0 0\n");
  input.insert(input.find(" -capacitances"), " Goe_triO 1e-4\n");
  CdRun run(input);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  int planes = 0;
  for (int i = 0; i < run.m().count_unknowns; ++i) {
    const int kind = run.m().unknowns[static_cast<std::size_t>(i)]->kind;
    if (kind >= KIND_SURFACE_CHARGE_0 && kind <= KIND_SURFACE_CHARGE_2) ++planes;
  }
  EXPECT_EQ(planes, 3);
  ASSERT_EQ(run.plane(0)->component_unknowns.size(), 2u);
  double q0 = -0.5 * (sites + 1e-4) + run.moles("Goe_triOH+0.5");
  for (const Species& s : species_table) q0 += run.moles(s.name) * s.dz[0];
  const double sigma0 = q0 * F / area;
  EXPECT_NEAR(run.psi("Goe_psi") - run.psi("Goe_psib"), sigma0 / c01, 1e-7);
  EXPECT_NEAR(run.moles("Goe_triO-0.5") + run.moles("Goe_triOH+0.5"), 1e-4, 1e-12);
}

}  // namespace

namespace {

// Beside a second CD-MUSIC surface, each surface's plane 2 holds only its own species'
// plane-2 charge: the sodium bound on plane 2 of "Hem" is not counted on "Goe".
TEST(CdMusicSurface, EachSurfaceKeepsItsOwnPlaneTwoCharge) {
  std::string input = cd_input(6.0, " -donnan\n", "100.0012");
  input.insert(input.find("SOLUTION"),
               "SURFACE_MASTER_SPECIES\n Hem_s Hem_sOH-0.5\nSURFACE_SPECIES\n"
               " Hem_sOH-0.5 = Hem_sOH-0.5\n -log_k 0\n"
               " Hem_sOH-0.5 + Na+ = Hem_sOHNa+0.5\n -log_k 1.0\n -cd_music 0 0 1 0 0\n");
  input.insert(input.find(" -capacitances"), " Hem_sOH 1e-4 20 1\n");
  CdRun run(input);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const surface& s = run.m().work_surface;
  ASSERT_EQ(s.charge.size(), 2u);
  const surface_charge_data& goe = *s.charge[0].name == "Goe" ? s.charge[0] : s.charge[1];
  const surface_charge_data& hem = *s.charge[0].name == "Goe" ? s.charge[1] : s.charge[0];
  const double bound = run.moles("Hem_sOHNa+0.5");
  ASSERT_GT(bound, 0.0);
  EXPECT_EQ(goe.sigma2, 0.0);
  EXPECT_NEAR(hem.sigma2, bound * F / 20.0, 1e-9 * bound * F / 20.0);
}

}  // namespace

namespace {

// A reaction of the solution with the surface it was equilibrated with changes nothing: the
// saved surface's element totals and three plane potentials give back the same state, and
// every element's moles stay where they were.
TEST(CdMusicSurface, ReactingTheSavedSurfaceWithItsSolutionKeepsTheState) {
  CdRun run(cd_input(6.0));
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  std::vector<double> before;
  for (const Species& s : species_table) before.push_back(run.moles(s.name));
  const double psi[3] = {run.psi("Goe_psi"), run.psi("Goe_psib"), run.psi("Goe_psid")};
  const double na_surface = before[2];
  ASSERT_EQ(run.react(), 1) << run.r.all_errors();
  ASSERT_NE(run.plane(2), nullptr);
  EXPECT_NEAR(run.psi("Goe_psi"), psi[0], 1e-6);
  EXPECT_NEAR(run.psi("Goe_psib"), psi[1], 1e-6);
  EXPECT_NEAR(run.psi("Goe_psid"), psi[2], 1e-6);
  for (std::size_t k = 0; k < species_table.size(); ++k)
    EXPECT_NEAR(run.moles(species_table[k].name), before[k], 1e-5 * before[k])
        << species_table[k].name;
  // Sodium: the solution's 0.1 mol and the surface's share, in water and on the sites.
  const double na = run.moles("Na+") + run.moles("Goe_uniOHNa+0.5");
  EXPECT_NEAR(na, 0.1 + na_surface, 1e-10);
}

// Hydrochloric acid added to the cell: chloride is conserved between the water and the
// surface, and the surface takes up protons, its planes growing more positive.
TEST(CdMusicSurface, AcidAddedInAReactionIsConservedAndChargesTheSurface) {
  std::string input = cd_input(6.0);
  input.insert(input.find("END\n"), "REACTION 1\n HCl 1\n 1e-4 moles\n");
  CdRun run(input);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const double cl_surface = run.moles("Goe_uniOH2Cl-0.5");
  const double psi0 = run.psi("Goe_psi");
  ASSERT_EQ(run.react(), 1) << run.r.all_errors();
  const double cl = run.moles("Cl-") + run.moles("Goe_uniOH2Cl-0.5");
  EXPECT_NEAR(cl, 0.1 + cl_surface + 1e-4, 1e-10);
  EXPECT_GT(run.psi("Goe_psi"), psi0);
  const auto s = run.sigma();
  EXPECT_NEAR(run.psi("Goe_psi") - run.psi("Goe_psib"), s[0] / c01, 1e-7);
}

// With its Donnan layer in a reaction the surface's plane 2 is balanced by the layer, and
// sodium and chloride keep their moles between the water, the layer and the sites.
TEST(CdMusicSurface, DonnanLayerInAReactionConservesTheElements) {
  CdRun run(cd_input(6.0, " -donnan\n", "100.0012"));
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  Engine& e = *run.r.e;
  const surface* saved = find_surface(e, 1, nullptr);
  ASSERT_NE(saved, nullptr);
  auto layer_total = [](const elt_list_vector& list, const char* name) {
    for (const elt_list& x : list)
      if (x.elt != nullptr && *x.elt->name == name) return x.coef;
    return 0.0;
  };
  // The solution's moles and what the saved surface holds on its sites and in its layer.
  double na = 0.1 + layer_total(saved->charge.at(0).diffuse_layer_totals, "Na");
  double cl = 0.1000012 + layer_total(saved->charge.at(0).diffuse_layer_totals, "Cl");
  na += run.moles("Goe_uniOHNa+0.5");
  cl += run.moles("Goe_uniOH2Cl-0.5");
  ASSERT_EQ(run.react(), 1) << run.r.all_errors();
  surface_charge_data* sc = run.plane(0)->surface_charge;
  ASSERT_EQ(run_guarded(e, [&] { sum_diffuse_layer(e, sc); }), 0);
  double layer_na = 0.0, layer_cl = 0.0;
  for (int k = 0; k < e.work.elts.count; ++k) {
    const elt_list& x = e.work.elts.entries[static_cast<std::size_t>(k)];
    if (*x.elt->name == "Na") layer_na = x.coef;
    if (*x.elt->name == "Cl") layer_cl = x.coef;
  }
  EXPECT_GT(layer_cl, layer_na) << "a positive surface holds an anionic layer";
  EXPECT_NEAR(run.moles("Na+") + layer_na + run.moles("Goe_uniOHNa+0.5"), na, 1e-9);
  EXPECT_NEAR(run.moles("Cl-") + layer_cl + run.moles("Goe_uniOH2Cl-0.5"), cl, 1e-9);
  const auto s = run.sigma();
  EXPECT_NEAR((s[0] + s[1] + s[2]) * area / F + (layer_na - layer_cl), 0.0,
              1e-3 * std::fabs(layer_cl - layer_na));
}

}  // namespace

namespace {

// A CD-MUSIC surface sized by gypsum that dissolves entirely: no grams, no area, and so no
// plane equations; nothing is divided by zero and the block has no charge densities.
TEST(CdMusicSurface, SurfaceOfADissolvedPhaseHasNoPlaneEquations) {
  std::string input = cd_input(6.0);
  input.replace(input.find(" Goe_uniOH 2e-4 50 1\n"), 21,
                " Goe_uniOH Gypsum equilibrium_phase 0.2 5000\n");
  input.insert(input.find("SURFACE 1"), "EQUILIBRIUM_PHASES 1\n Gypsum 0 0.001\n");
  CdRun run(input);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  ASSERT_EQ(run.react(), 1) << run.r.all_errors();
  const surface_charge_data* sc = run.plane(0)->surface_charge;
  EXPECT_EQ(sc->grams, 0.0);
  for (double v : {sc->sigma0, sc->sigma1, sc->sigma2, sc->sigmaddl, sc->psi, sc->psi2})
    EXPECT_TRUE(std::isfinite(v));
  run.r.messages.clear();
  ASSERT_EQ(run_guarded(*run.r.e, [&] { print_surface_block(*run.r.e); }), 0);
  const std::string text = run.output();
  EXPECT_NE(text.find("\tundefined  sigma, C/m**2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

}  // namespace

namespace {

// A species binding two sites of a CD-MUSIC surface takes its activity as one share of the
// sites: n = T K x^2 a(Ca) exp(-F (psi0 + psi1) / RT), x = n(Goe_uniOH-0.5) / T the free
// fraction. Amounts of sites in place of fractions would make it T times smaller.
TEST(CdMusicSurface, BidentateSpeciesFollowsTheMassActionOfSiteFractions) {
  std::string input = cd_input(6.0);
  input.insert(input.find("SOLUTION"),
               "SURFACE_SPECIES\n 2Goe_uniOH-0.5 + Ca+2 = (Goe_uniOH)2Ca+\n -log_k 6.0\n"
               " -cd_music 0 0 0 0.5 2\n");
  input.insert(input.find(" Cl 100"), " Ca 1\n");
  CdRun run(input);
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const double x = run.moles("Goe_uniOH-0.5") / sites;
  const double f = std::exp(-(run.psi("Goe_psi") + run.psi("Goe_psib")) / run.volts());
  const double expected = sites * 1e6 * x * x * std::pow(10.0, run.la("Ca+2")) * f;
  const double bound = run.moles("(Goe_uniOH)2Ca+");
  ASSERT_GT(bound, 0.0);
  EXPECT_NEAR(bound, expected, 1e-8 * expected);
  // Its two sites count in the balance of the site type.
  double held = 2.0 * bound;
  for (const Species& s : species_table) held += run.moles(s.name);
  EXPECT_NEAR(held, sites, 1e-8 * sites);
}

}  // namespace
