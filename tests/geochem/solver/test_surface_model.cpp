// Surfaces in the equilibrium model, through the initial surface calculation on the shipped
// database: the Langmuir isotherm of a surface without electrostatics, the double layer of
// hydrous ferric oxide against Gouy-Chapman and its pristine point of zero charge, the
// unknowns a surface adds, the saved surface and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/surface_model.h"
#include "platform/cformat.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;

namespace {

const double ln10 = std::log(10.0);

struct SurfaceRun {
  dbtest::ReadEngine r;
  int status = 0;

  explicit SurfaceRun(const std::string& input) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status != 0) return;
    status = r.load(input, 0);
    if (status != 0) return;
    status = run_guarded(*r.e, [&] {
      run_initial_solutions(*r.e, 1);
      run_initial_surfaces(*r.e, 1);
    });
  }
  Engine& e() { return *r.e; }
  ModelState& m() { return r.e->solver.model; }
  int species(const char* name) {
    const auto it = m().species_index.find(lookup_species(e(), name));
    return it == m().species_index.end() ? -1 : it->second;
  }
  double moles(const char* name) { return m().arena.moles()[species(name)]; }
  double la(const char* name) { return m().arena.la()[species(name)]; }
  std::vector<const unknown*> of_kind(int kind) {
    std::vector<const unknown*> out;
    for (int i = 0; i < m().count_unknowns; ++i)
      if (m().unknowns[static_cast<std::size_t>(i)]->kind == kind)
        out.push_back(m().unknowns[static_cast<std::size_t>(i)].get());
    return out;
  }
  std::string output() const {
    std::string out;
    for (const dbtest::Message& x : r.messages)
      if (x.type == msg_output) out += x.text;
    return out;
  }
};

const char* langmuir_surface = R"(
SURFACE_MASTER_SPECIES
    Sx    Sx
SURFACE_SPECIES
    Sx = Sx
    -log_k 0.0
    Sx + Ca+2 = SxCa+2
    -log_k 5.0
)";

// Four decades of Ca activity: the occupied fraction is K a / (1 + K a).
TEST(SurfaceWithoutElectrostatics, FollowsTheLangmuirIsotherm) {
  for (const char* ca : {"1e-8", "1e-7", "1e-6", "1e-5", "1e-4"}) {
    SurfaceRun run(std::string(langmuir_surface) + "SOLUTION 1\n -units mol/kgw\n pH 7.0\n Ca " +
                   ca + "\n Cl " + ca +
                   " charge\nSURFACE 1\n Sx 1e-3\n -equilibrate 1\n -no_edl\nEND\n");
    ASSERT_EQ(run.status, 0) << run.r.all_errors();
    const double ka = std::pow(10.0, 5.0 + run.la("Ca+2"));
    const double total = run.moles("Sx") + run.moles("SxCa+2");
    EXPECT_NEAR(total, 1e-3, 1e-3 * 1e-8) << ca;
    EXPECT_NEAR(run.moles("SxCa+2") / total, ka / (1.0 + ka), 1e-8 * ka / (1.0 + ka)) << ca;
    EXPECT_TRUE(run.of_kind(KIND_SURFACE_CHARGE_0).empty());
    const surface* saved = find_surface(run.e(), 1, nullptr);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->new_definition, 0);
    EXPECT_TRUE(saved->charge.empty());
    EXPECT_NEAR(saved->components[0].la, run.la("Sx"), 1e-12);
  }
}

std::string hfo_input(double ph) {
  return "SOLUTION 1\n pH " + std::to_string(ph) +
         "\n Na 100\n Cl 100 charge\nSURFACE 1\n Feox_wOH 2e-4 600 0.09\n Feox_sOH 5e-6\n "
         "-equilibrate 1\nEND\n";
}

// Charge of the surface species of both site types, eq.
double hfo_charge(SurfaceRun& run) {
  return run.moles("Feox_wOH2+") - run.moles("Feox_wO-") + run.moles("Feox_sOH2+") -
         run.moles("Feox_sO-");
}

// The double layer: the charge of the surface species sets sigma, and sigma and psi obey
// the Gouy-Chapman relation sigma = sqrt(8 eps RT c) sinh(F psi / 2RT).
TEST(DoubleLayerSurface, ChargeAndPotentialObeyGouyChapman) {
  double last = 1.0;
  for (double ph : {4.0, 5.5, 7.0, 8.5, 10.0}) {
    SurfaceRun run(hfo_input(ph));
    ASSERT_EQ(run.status, 0) << run.r.all_errors();
    const auto charges = run.of_kind(KIND_SURFACE_CHARGE_0);
    ASSERT_EQ(charges.size(), 1u) << "two site types of one surface share one charge unknown";
    EXPECT_EQ(*charges[0]->description, "Feox_CB");
    for (const unknown* site : run.of_kind(KIND_SURFACE_SITES))
      EXPECT_EQ(site->potential_unknown, charges[0]);
    const double q = hfo_charge(run);
    EXPECT_NEAR(run.m().calculated[static_cast<std::size_t>(charges[0]->index)], q,
                1e-12 + 1e-10 * std::fabs(q));
    const double sigma = q * 96493.5 / (600.0 * 0.09);
    const double y = run.la("Feox_psi") * ln10;
    const double mu = run.m().ionic_strength;
    EXPECT_NEAR(sigma, std::sqrt(4.6232326186e-5 * 298.15 * mu) * std::sinh(y),
                1e-6 * std::fabs(sigma) + 1e-9)
        << "pH " << ph;
    EXPECT_LT(q, last) << "proton uptake falls as pH rises";
    last = q;
    const std::string text = run.output();
    EXPECT_NE(text.find(korva::cformat("\t%11.3e  sigma, C/m**2\n", sigma)), std::string::npos)
        << text;
    const double psi = 2.0 * run.la("Feox_psi") * 0.0083147 * 298.15 * ln10 / 96.4935;
    EXPECT_NE(text.find(korva::cformat("\t%11.3e  psi, V\n", psi)), std::string::npos);
  }
}

// With no sorbing ion but the proton, the surface is uncharged where K1 aH^2 = K2: at the
// pH of the mean of the two log K (7.29 and 8.93), 8.11.
TEST(DoubleLayerSurface, PristinePointOfZeroCharge) {
  SurfaceRun run(hfo_input(8.11));
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  EXPECT_NEAR(run.la("Feox_psi"), 0.0, 1e-6);
  EXPECT_NEAR(hfo_charge(run), 0.0, 1e-12);
}

TEST(SurfaceModel, Refusals) {
  struct Case {
    const char* name;
    std::string input;
    const char* error;
  };
  const std::string sol = "SOLUTION 1\n pH 5.0\n Na 100\n Cl 100 charge\n";
  const std::vector<Case> cases = {
      {"surface species without a surface master",
       "SURFACE_SPECIES\n Na+ + Cl- = NaCl\n -log_k 0.1\n" + sol +
           "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n -equilibrate 1\nEND\n",
       "Did not find a surface species in equation defining NaCl"},
      {"missing solution", sol + "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n -equilibrate 7\nEND\n",
       "Solution not found for initial surface calculation"},
  };
  for (const Case& c : cases) {
    SurfaceRun run(c.input);
    EXPECT_NE(run.status, 0) << c.name;
    EXPECT_TRUE(run.r.has_error(c.error)) << c.name << "\n" << run.r.all_errors();
    const surface* s = find_surface(run.e(), 1, nullptr);
    if (s != nullptr) {
      EXPECT_EQ(s->new_definition, 1) << c.name << ": nothing saved";
    }
  }
}

}  // namespace

namespace {

// With the diffuse layer modelled, by integration or by the Donnan approximation of a thin
// layer, the surface holds the same charge at the same potential as the Gouy-Chapman double
// layer, and the layer's ions carry exactly the opposite charge.
TEST(DiffuseLayerSurface, AgreesWithTheDoubleLayerAndBalancesItsCharge) {
  SurfaceRun plain(hfo_input(5.0));
  ASSERT_EQ(plain.status, 0) << plain.r.all_errors();
  const double q = hfo_charge(plain);
  for (const char* option : {"-diffuse_layer", "-donnan 1e-9"}) {
    std::string input = hfo_input(5.0);
    input.insert(input.find("END"), std::string(option) + "\n");
    SurfaceRun run(input);
    ASSERT_EQ(run.status, 0) << option << run.r.all_errors();
    EXPECT_NEAR(run.la("Feox_psi"), plain.la("Feox_psi"), 1e-5) << option;
    EXPECT_NEAR(hfo_charge(run), q, 1e-5 * q) << option;
    const unknown* cb = run.of_kind(KIND_SURFACE_CHARGE_0)[0];
    EXPECT_NEAR(run.m().calculated[static_cast<std::size_t>(cb->index)], 0.0, 1e-12) << option;
    // Printed layer totals: the excess chloride less the missing sodium is the surface charge.
    const std::string text = run.output();
    auto after = [&](const std::string& label) {
      const std::size_t at = text.find(label, text.find("Total moles in diffuse layer"));
      return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + label.size()));
    };
    const double cl = after("\tCl            \t");
    const double na = after("\tNa            \t");
    EXPECT_NEAR(cl - na, q, 1e-3 * q) << option << "\n" << text;
    // The saved charge record keeps the layer's element totals.
    const surface* saved = find_surface(run.e(), 1, nullptr);
    ASSERT_NE(saved, nullptr);
    double saved_cl = 0.0, saved_na = 0.0;
    for (const elt_list& x : saved->charge.at(0).diffuse_layer_totals) {
      if (x.elt == nullptr) break;
      if (*x.elt->name == "Cl") saved_cl = x.coef;
      if (*x.elt->name == "Na") saved_na = x.coef;
    }
    EXPECT_NEAR(saved_cl - saved_na, q, 1e-3 * q) << option;
  }
}

}  // namespace
