// Surfaces in reaction calculations on the shipped database: sites sized by a pure phase
// follow the phase as it dissolves, and diffuse layers (integrated and Donnan) hold part of
// the system while every element's moles stay those the step started with.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/surface_model.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/geochem/solver/jacobian_check.h"

using namespace kaldera;

namespace {

using Totals = std::map<std::string, double>;

void add_list(Totals& t, const elt_list_vector& list, double f = 1.0) {
  for (const elt_list& x : list) {
    if (x.elt == nullptr) break;
    t[*x.elt->name] += f * x.coef;
  }
}

// The input's solution 1 and surface 1 (with assemblage 1 when given) are computed as the
// simulation driver does; react() then equilibrates them together as one reaction step and
// saves the results under their own numbers.
struct SurfaceReaction {
  dbtest::ReadEngine r;
  int status = 0;

  explicit SurfaceReaction(const std::string& input) {
    status = r.load(dbtest::shipped_database_text() + "END\n", 1);
    if (status != 0) return;
    status = r.load(input, 0);
    if (status != 0) return;
    status = run_guarded(e(), [&] {
      run_initial_solutions(e(), 0);
      run_initial_surfaces(e(), 0);
    });
  }
  Engine& e() { return *r.e; }
  ModelState& m() { return r.e->solver.model; }

  // `solved` runs on the converged model, before the results are saved.
  int react(bool phases, const std::function<void()>& solved = {}) {
    use_selection& use = e().settings.use;
    use.solution_in = 1;
    use.n_solution_user = 1;
    use.surface_in = 1;
    use.n_surface_user = 1;
    use.pp_assemblage_in = phases ? 1 : 0;
    use.n_pp_assemblage_user = 1;
    save_selection& save = e().settings.save;
    save.solution = save_range{1, 1, 1};
    save.surface = save_range{1, 1, 1};
    save.pp_assemblage = save_range{phases ? 1 : 0, 1, 1};
    e().settings.calculation_state = 5;
    e().solver.step.selection = use;
    e().solver.step.work_entities_in_use = 0;
    int result = 0;
    const int guarded = run_guarded(e(), [&] {
      result = equilibrate_cell_with_retries(e(), -1, 0, 0, -1, 1.0);
      if (result != 1) return;
      if (solved) solved();
      print_surface_block(e());
      save_simulation_results(e());
    });
    return guarded != 0 ? -1 : result;
  }

  // Every element in solution 1, surface 1 (sites and layers) and assemblage 1.
  Totals system() {
    Totals t;
    const solution* s = find_solution(e(), 1, nullptr, 0);
    for (const concentration_entry& c : s->totals) {
      if (c.description == nullptr) break;
      t[c.description->substr(0, c.description->find('('))] += c.moles;
    }
    t["H"] += s->total_h;
    t["O"] += s->total_o;
    const surface* sf = find_surface(e(), 1, nullptr);
    for (const surface_component& c : sf->components) add_list(t, c.totals);
    for (const surface_charge_data& c : sf->charge) add_list(t, c.diffuse_layer_totals);
    if (const pp_assemblage* pp = find_pp_assemblage(e(), 1, nullptr)) {
      for (const pure_phase& p : pp->pure_phases) {
        Totals f;
        add_list(f, p.phase_ptr->elements, p.moles);
        for (const auto& [name, moles] : f) t[name] += moles;
      }
    }
    return t;
  }
  double site_moles(const char* master) {
    for (int i = 0; i < m().count_unknowns; ++i) {
      const unknown* u = m().unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind == KIND_SURFACE_SITES && *u->description == master)
        return m().moles[static_cast<std::size_t>(i)];
    }
    return std::nan("");
  }
  double phase_moles(const char* name) {
    for (int i = 0; i < m().count_unknowns; ++i) {
      const unknown* u = m().unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind == KIND_PURE_PHASE && *u->p->name == name)
        return m().moles[static_cast<std::size_t>(i)];
    }
    return std::nan("");
  }
};

void expect_same_totals(const Totals& before, const Totals& after, const std::string& what) {
  for (const auto& [name, moles] : before) {
    const auto it = after.find(name);
    const double now = it == after.end() ? 0.0 : it->second;
    EXPECT_NEAR(now, moles, 1e-7 * std::fabs(moles) + 1e-14) << what << ": " << name;
  }
}

// Gypsum partly dissolves into pure water; weak sites of 0.1 mol per mole of gypsum shrink
// with it, the sites' species hold exactly the sites, the area follows the moles, and the
// saved surface carries the new number of sites.
TEST(SurfaceRelatedToAPhase, SitesScaleWithThePhaseAsItDissolves) {
  SurfaceReaction run(
      "SOLUTION 1\n pH 7 charge\n Na 1\n Cl 1\n"
      "EQUILIBRIUM_PHASES 1\n Gypsum 0 0.02\n"
      "SURFACE 1\n Feox_wOH Gypsum equilibrium_phase 0.1 5000\n -equilibrate 1\nEND\n");
  ASSERT_EQ(run.status, 0) << run.r.all_errors();
  const surface* given = find_surface(run.e(), 1, nullptr);
  ASSERT_NE(given, nullptr);
  EXPECT_NEAR(given->charge.at(0).grams, 0.02, 1e-15);
  const Totals before = run.system();
  EXPECT_NEAR(before.at("Feox_w"), 0.002, 1e-15);

  ASSERT_EQ(run.react(true), 1) << run.r.all_errors();
  const double gypsum = run.phase_moles("Gypsum");
  EXPECT_GT(gypsum, 0.001);
  EXPECT_LT(gypsum, 0.015);  // about 15 mmol of 20 dissolve
  EXPECT_NEAR(run.site_moles("Feox_w"), 0.1 * gypsum, 1e-12);
  double on_sites = 0.0;
  for (const char* s :
       {"Feox_wOH", "Feox_wOH2+", "Feox_wO-", "Feox_wOCa+", "Feox_wSO4-", "Feox_wOHSO4-2"}) {
    const auto it = run.m().species_index.find(lookup_species(run.e(), s));
    ASSERT_NE(it, run.m().species_index.end()) << s;
    on_sites += run.m().arena.moles()[it->second];
  }
  EXPECT_NEAR(on_sites, 0.1 * gypsum, 1e-8 * 0.1 * gypsum);

  // The block gives the area per mole of the phase and the sites per mole.
  const std::string text = run.r.output();
  auto number_before = [&](const std::string& label) {
    const std::size_t at = text.rfind(label);  // the reaction's block comes last
    return at == std::string::npos ? std::nan("") : std::stod(text.substr(text.rfind('\t', at)));
  };
  EXPECT_NEAR(number_before("  specific area, m**2/mol Gypsum"), 5000.0, 1e-9);
  EXPECT_NEAR(number_before("  m**2 for "), 5000.0 * gypsum, 1e-3 * 5000.0 * gypsum);
  EXPECT_NE(text.find("moles\t[0.1 mol/(mol Gypsum)]\n"), std::string::npos) << text;

  const surface* saved = find_surface(run.e(), 1, nullptr);
  ASSERT_NE(saved, nullptr);
  EXPECT_NEAR(saved->charge.at(0).grams, gypsum, 1e-12);
  const Totals after = run.system();
  EXPECT_NEAR(after.at("Feox_w"), 0.1 * gypsum, 1e-12);
  // Calcium, sulfur and the other elements move between the phase, the water and the
  // sites, but none is made or lost.
  Totals kept = before;
  kept.erase("Feox_w");
  kept.erase("H");
  kept.erase("O");
  expect_same_totals(kept, after, "gypsum");
}

// A phase that dissolves completely takes its sites with it: no sites, no surface species,
// no area, and the calculation still converges.
TEST(SurfaceRelatedToAPhase, APhaseThatDissolvesCompletelyLeavesNoSites) {
  for (const char* layer : {"", " -donnan 1e-9\n", " -diffuse_layer\n"}) {
    SurfaceReaction run(std::string("SOLUTION 1\n pH 7 charge\n Cl 1\n Na 1\n"
                                    "EQUILIBRIUM_PHASES 1\n Halite 0 0.001\n"
                                    "SURFACE 1\n Feox_wOH Halite equilibrium_phase 0.1 5000\n"
                                    " -equilibrate 1\n") +
                        layer + "END\n");
    ASSERT_EQ(run.status, 0) << layer << run.r.all_errors();
    ASSERT_EQ(run.react(true), 1) << layer << run.r.all_errors();
    EXPECT_EQ(run.phase_moles("Halite"), 0.0) << layer;
    EXPECT_EQ(run.site_moles("Feox_w"), 0.0) << layer;
    const auto it = run.m().species_index.find(lookup_species(run.e(), "Feox_wOH"));
    ASSERT_NE(it, run.m().species_index.end());
    EXPECT_LT(run.m().arena.moles()[it->second], 1e-20) << layer;
    const surface_charge_data& c = find_surface(run.e(), 1, nullptr)->charge.at(0);
    EXPECT_EQ(c.grams, 0.0) << layer;
    EXPECT_TRUE(std::isfinite(c.la_psi)) << layer;
  }
}

// The sites of one charged surface scale with one phase, or none of them does (the
// components are in name order, so the strong sites come first).
TEST(SurfaceRelatedToAPhase, SitesOfOneSurfaceMustFollowTheSamePhase) {
  SurfaceReaction run(
      "SOLUTION 1\n pH 7 charge\n Na 1\n Cl 1\n"
      "EQUILIBRIUM_PHASES 1\n Gypsum 0 0.02\n"
      "SURFACE 1\n Feox_wOH Gypsum equilibrium_phase 0.1 5000\n Feox_sOH 5e-6\n"
      " -equilibrate 1\nEND\n");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(
      run.r.has_error("All surface sites for a single component must be related to the "
                      "same phase.\n\tSite: Feox_sOH is related to None, Site: Feox_wOH "
                      "is related to Gypsum"))
      << run.r.all_errors();
}

// A second reaction with a surface of the same shape reuses the model; it gives what a
// model built anew gives, for a diffuse layer and for sites sized by a phase.
TEST(SurfaceInAReaction, ReusedModelGivesWhatARebuiltOneGives) {
  struct Case {
    const char* name;
    std::string input;
    bool phases;
  };
  const std::vector<Case> cases = {
      {"Donnan layer",
       "SOLUTION 1\n pH 5.0\n Na 100\n Cl 100 charge\n Ca 1\nSURFACE 1\n Feox_wOH 2e-4 600 "
       "0.09\n Feox_sOH 5e-6\n -equilibrate 1\n -donnan 1e-9\nEND\n",
       false},
      {"sized by gypsum",
       "SOLUTION 1\n pH 7 charge\n Na 1\n Cl 1\nEQUILIBRIUM_PHASES 1\n Gypsum 0 0.02\n"
       "SURFACE 1\n Feox_wOH Gypsum equilibrium_phase 0.1 5000\n -equilibrate 1\nEND\n",
       true},
  };
  for (const Case& c : cases) {
    SurfaceReaction reused(c.input), rebuilt(c.input);
    ASSERT_EQ(reused.status, 0) << c.name << reused.r.all_errors();
    ASSERT_EQ(rebuilt.status, 0) << c.name << rebuilt.r.all_errors();
    ASSERT_EQ(reused.react(c.phases), 1) << c.name << reused.r.all_errors();
    ASSERT_EQ(rebuilt.react(c.phases), 1) << c.name << rebuilt.r.all_errors();
    // The second step has more sodium chloride in the water and more solid, as the next
    // cell of a column brings its own.
    for (SurfaceReaction* run : {&reused, &rebuilt}) {
      solution* s = find_solution(run->e(), 1, nullptr, 0);
      for (concentration_entry& t : s->totals)
        if (t.description != nullptr && (*t.description == "Na" || *t.description == "Cl"))
          t.moles *= 1.5;
      if (c.phases)
        find_pp_assemblage(run->e(), 1, nullptr)->pure_phases.at(0).moles *= 1.5;
      else
        find_surface(run->e(), 1, nullptr)->charge.at(0).grams *= 1.5;
    }
    rebuilt.m().model_rebuild_pending = 1;
    ASSERT_EQ(reused.react(c.phases), 1) << c.name << reused.r.all_errors();
    ASSERT_EQ(rebuilt.react(c.phases), 1) << c.name << rebuilt.r.all_errors();
    EXPECT_EQ(reused.m().model_unchanged, 1) << c.name;
    EXPECT_EQ(rebuilt.m().model_unchanged, 0) << c.name;
    const Totals a = reused.system(), b = rebuilt.system();
    expect_same_totals(b, a, c.name);
    const surface* sa = find_surface(reused.e(), 1, nullptr);
    const surface* sb = find_surface(rebuilt.e(), 1, nullptr);
    EXPECT_NEAR(sa->charge.at(0).la_psi, sb->charge.at(0).la_psi, 1e-8) << c.name;
    EXPECT_NEAR(sa->charge.at(0).grams, sb->charge.at(0).grams, 1e-12) << c.name;
    EXPECT_NEAR(sa->charge.at(0).mass_water, sb->charge.at(0).mass_water, 1e-14) << c.name;
    for (std::size_t k = 0; k < sb->components.size(); ++k)
      EXPECT_NEAR(sa->components.at(k).la, sb->components[k].la, 1e-8) << c.name;
  }
}

// A reaction step with a diffuse layer: the surface, its layer and the bulk water together
// keep every element of the step, hydrogen and oxygen of the layer water included, and the
// layer's excess ions carry the opposite of the surface charge. A thin Donnan layer and the
// integrated layer give the surface nearly the same potential.
TEST(DiffuseLayerInAReaction, ConservesEveryElementBetweenLayerAndBulk) {
  std::map<std::string, double> la_psi;
  for (const char* option : {"-diffuse_layer", "-donnan 1e-10", "-donnan debye_lengths 1"}) {
    SurfaceReaction run(std::string("SOLUTION 1\n pH 5.0\n Na 100\n Cl 100 charge\n Ca 1\n"
                                    "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n Feox_sOH 5e-6\n"
                                    " -equilibrate 1\n ") +
                        option + "\nEND\n");
    ASSERT_EQ(run.status, 0) << option << run.r.all_errors();
    const Totals before = run.system();
    ASSERT_EQ(run.react(false), 1) << option << run.r.all_errors();
    la_psi[option] = find_surface(run.e(), 1, nullptr)->charge.at(0).la_psi;
    const Totals after = run.system();
    expect_same_totals(before, after, option);
    const surface* saved = find_surface(run.e(), 1, nullptr);
    ASSERT_NE(saved, nullptr);
    Totals layer;
    add_list(layer, saved->charge.at(0).diffuse_layer_totals);
    double charge = 0.0;
    for (const surface_component& c : saved->components) charge += c.charge_balance;
    EXPECT_GT(charge, 0.0) << option;
    EXPECT_NEAR(layer["Cl"] - layer["Na"] - 2.0 * layer["Ca"], charge, 1e-3 * charge) << option;
    // The Donnan layer is a volume of water; the integrated one holds only the excesses.
    if (std::string(option).find("donnan") != std::string::npos) {
      EXPECT_GT(saved->charge.at(0).mass_water, 0.0) << option;
    }
  }
  // With calcium in the water the two layer models differ by about 0.1 % in potential.
  EXPECT_NEAR(la_psi["-donnan 1e-10"], la_psi["-diffuse_layer"],
              2e-3 * std::fabs(la_psi["-diffuse_layer"]));
  EXPECT_GT(la_psi["-diffuse_layer"], 0.0);
}

}  // namespace

namespace {

// The initial surface calculation goes through the retries of every other calculation: a
// first attempt cut short by the iteration limit is retried with more iterations and the
// warnings say so; the surface then equals the one computed without the limit.
TEST(InitialSurface, IsRetriedWithOtherConvergenceSettings) {
  const std::string block =
      "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n Feox_sOH 5e-6\n -equilibrate 1\n -diffuse_layer\nEND\n";
  const std::string water = "SOLUTION 1\n pH 5.0\n Na 100\n Cl 100 charge\n Ca 1\nEND\n";
  auto compute = [&](const std::string& knobs, dbtest::ReadEngine& r) {
    if (r.load(dbtest::shipped_database_text() + "END\n", 1) != 0) return -1;
    if (r.load(water, 0) != 0) return -1;
    if (run_guarded(*r.e, [&] { run_initial_solutions(*r.e, 0); }) != 0) return -1;
    if (r.load(knobs + block, 0) != 0) return -1;
    return run_guarded(*r.e, [&] { run_initial_surfaces(*r.e, 0); });
  };
  dbtest::ReadEngine plain;
  ASSERT_EQ(compute("", plain), 0) << plain.all_errors();
  dbtest::ReadEngine cut;
  ASSERT_EQ(compute("KNOBS\n -iterations 4\n", cut), 0) << cut.all_errors();
  EXPECT_TRUE(
      cut.has_warning("Numerical method failed with this set of convergence parameters.\n"));
  EXPECT_TRUE(cut.has_warning("Trying smaller step size, pe step size 10, 5 ... \n"));
  EXPECT_TRUE(plain.warnings().empty());
  const surface* a = find_surface(*plain.e, 1, nullptr);
  const surface* b = find_surface(*cut.e, 1, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->new_definition, 0);
  EXPECT_NEAR(b->charge.at(0).la_psi, a->charge.at(0).la_psi, 1e-6);
  for (std::size_t k = 0; k < a->components.size(); ++k)
    EXPECT_NEAR(b->components.at(k).la, a->components[k].la, 1e-6) << k;
  // The limit is the input's again after the calculation.
  EXPECT_EQ(cut.e->settings.knobs.iterations, 4);
}

}  // namespace

namespace {

struct JacobianCase {
  const char* name;
  std::string input;
  bool phases;
};

// Zinc on weak and strong sites in salt water, with each electrostatic form of the surface;
// gypsum sizes the sites of one of them.
std::vector<JacobianCase> jacobian_cases() {
  const std::string water = "SOLUTION 1\n pH 6.5\n Na 100\n Cl 100 charge\n Zn 0.05\n Ca 1\n";
  const std::string sites = "SURFACE 1\n Feox_wOH 2e-4 600 0.09\n Feox_sOH 5e-6\n -equilibrate 1\n";
  return {
      {"double layer", water + sites + "END\n", false},
      {"no electrostatics", water + sites + " -no_edl\nEND\n", false},
      {"Donnan layer", water + sites + " -donnan 1e-9\nEND\n", false},
      {"integrated layer", water + sites + " -diffuse_layer\nEND\n", false},
      {"sized by gypsum",
       water + "EQUILIBRIUM_PHASES 1\n Gypsum 0 0.2\nSURFACE 1\n Feox_wOH Gypsum "
               "equilibrium_phase 0.1 5000\n -equilibrate 1\nEND\n",
       true},
  };
}

// At the converged state of a reaction step the finite differences give every row and
// column of the analytic Jacobian, the sites' and the surface charge's included.
TEST(SurfaceJacobian, DifferencesMatchTheAnalyticJacobian) {
  for (const JacobianCase& c : jacobian_cases()) {
    SCOPED_TRACE(c.name);
    SurfaceReaction run(c.input);
    ASSERT_EQ(run.status, 0) << run.r.all_errors();
    Engine& e = run.e();
    bool compared = false;
    ASSERT_EQ(
        run.react(c.phases,
                  [&] {
                    ModelState& m = e.solver.model;
                    ASSERT_GE(m.first_surface_unknown, 0);
                    // The analytic Jacobian holds a phase-sized surface's area fixed
                    // within a step; the differences see the area grow with the phase,
                    // a term of charge x F / (area x phase moles).
                    std::vector<std::pair<int, double>> area_terms;
                    for (int i = 0; i < m.count_unknowns; ++i) {
                      const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
                      if (u->kind != KIND_SURFACE_CHARGE_0 || u->phase_unknown == nullptr) continue;
                      const surface_charge_data* sc = u->surface_charge;
                      area_terms.emplace_back(i, m.calculated[static_cast<std::size_t>(i)] *
                                                     faraday_constant /
                                                     (sc->specific_area * sc->grams * sc->grams));
                    }
                    EXPECT_EQ(area_terms.empty(), !c.phases);
                    auto phase_of = [&](int i) {
                      return m.unknowns[static_cast<std::size_t>(i)]->phase_unknown->index;
                    };
                    kaldera_test::expect_jacobian_matches_differences(e, 1e-6, [&](int i, int j) {
                      for (const auto& t : area_terms)
                        if (t.first == i && phase_of(i) == j) return true;
                      return false;
                    });
                    for (const auto& [i, term] : area_terms) {
                      const int p = phase_of(i);
                      EXPECT_NEAR(
                          m.jacobian[static_cast<std::size_t>(i * (m.count_unknowns + 1) + p)],
                          term, 1e-4 * std::fabs(term));
                      EXPECT_GT(std::fabs(term), 1e-3);
                    }
                    compared = true;
                  }),
        1)
        << run.r.all_errors();
    EXPECT_TRUE(compared);
  }
}

// Solving with numerical derivatives reaches the state the analytic Jacobian reaches.
TEST(SurfaceJacobian, NumericalDerivativesConvergeToTheSameState) {
  for (const JacobianCase& c : jacobian_cases()) {
    SCOPED_TRACE(c.name);
    SurfaceReaction analytic(c.input), numerical(c.input);
    ASSERT_EQ(analytic.status, 0) << analytic.r.all_errors();
    ASSERT_EQ(numerical.status, 0) << numerical.r.all_errors();
    numerical.e().settings.knobs.numerical_derivatives = 1;
    ASSERT_EQ(analytic.react(c.phases), 1) << analytic.r.all_errors();
    ASSERT_EQ(numerical.react(c.phases), 1) << numerical.r.all_errors();
    EXPECT_TRUE(numerical.r.warnings().empty());
    ModelState& a = analytic.m();
    ModelState& b = numerical.m();
    ASSERT_EQ(b.count_unknowns, a.count_unknowns);
    for (int i = 0; i < a.count_unknowns; ++i) {
      // Without a redox couple pe only sets traces of H2 and O2 that lie far below the
      // tolerance, so the two solutions may leave it anywhere.
      const int s = a.variable_species[static_cast<std::size_t>(i)];
      if (s < 0 || a.unknowns[static_cast<std::size_t>(i)]->kind == KIND_HYDROGEN) continue;
      EXPECT_NEAR(b.arena.la()[s], a.arena.la()[s], 1e-8)
          << *a.unknowns[static_cast<std::size_t>(i)]->description;
    }
    if (c.phases) {
      EXPECT_NEAR(numerical.phase_moles("Gypsum"), analytic.phase_moles("Gypsum"),
                  1e-8 * analytic.phase_moles("Gypsum"));
      EXPECT_NEAR(numerical.site_moles("Feox_w"), analytic.site_moles("Feox_w"),
                  1e-8 * analytic.site_moles("Feox_w"));
    }
    const surface* sa = find_surface(analytic.e(), 1, nullptr);
    const surface* sb = find_surface(numerical.e(), 1, nullptr);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    for (std::size_t k = 0; k < sa->charge.size(); ++k)
      EXPECT_NEAR(sb->charge.at(k).la_psi, sa->charge[k].la_psi, 1e-8) << k;
  }
}

}  // namespace
