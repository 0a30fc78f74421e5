// Surface site masters and their potential masters, surface complexation reactions, and
// SURFACE blocks: defaults, options, warnings that change the model, errors, and the
// sites tied to a phase or a kinetic reactant.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/work_list.h"
#include "geochem/input/failure_dump.h"
#include "geochem/input/tidy.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Adds up coefficients by element name, so that lists can be compared whatever their order and
// however often an element is repeated. Entries without an element are skipped.
std::map<std::string, double> as_map(const elt_list_vector& list) {
  std::map<std::string, double> out;
  for (const elt_list& entry : list)
    if (entry.elt != nullptr) out[*entry.elt->name] += entry.coef;
  return out;
}

// GoogleTest builds a new fixture for each test, so each one starts from a newly loaded database.
// Within a test the engine is shared by all simulate calls, and what an earlier input defined can
// still be there for a later one.
class Surfaces : public ::testing::Test {
 protected:
  ReadEngine db;
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works on a
    // half-loaded database.
    ASSERT_EQ(db.load(kaldera::dbtest::shipped_database_text()), 0) << db.all_errors();
    db.messages.clear();
  }
  // Clears the old messages first, so has_error and has_warning answer for this input alone. The
  // result is 0 on success and positive when the input had errors.
  int simulate(const std::string& text) {
    db.messages.clear();
    return db.load(text, 0);
  }
  surface* surf(int n) { return search_surface(*db.e, n, nullptr, 0); }
};

TEST_F(Surfaces, ShippedDatabaseReadsItsSurfaceBlocks) {
  // A second engine is needed here because SetUp has already cleared the messages of the fixture's
  // own load, and the warnings of that load are what is examined.
  ReadEngine fresh;
  ASSERT_EQ(fresh.load(kaldera::dbtest::shipped_database_text()), 0) << fresh.all_errors();
  for (const std::string& w : fresh.warnings())
    EXPECT_EQ(w.find("SURFACE"), std::string::npos) << w;
  Engine& e = *fresh.e;
  for (const char* site : {"Feox_s", "Feox_w"}) {
    ASSERT_NE(find_master(e, site), nullptr) << site;
    EXPECT_EQ(find_master(e, site)->type, 6) << site;
  }
  // One surface, Feox, with its three plane potentials, each once.
  int psi = 0;
  // rfind with position 0 is a prefix test. Feox_s and Feox_w belong to the same surface, so a
  // second set of potentials made for the second site would give 6 here and not 3.
  for (const auto& m : e.db.masters)
    if (m->elt != nullptr && m->elt->name->rfind("Feox_psi", 0) == 0) ++psi;
  EXPECT_EQ(psi, 3);
  const std::pair<const char*, int> planes[] = {
      {"Feox_psi", 7}, {"Feox_psib", 8}, {"Feox_psid", 9}};
  for (const auto& [name, type] : planes) {
    const master* m = find_master(e, name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->type, type);
    // The potential master and its species must carry the same type number, 7, 8 or 9 according to
    // the plane, and a potential has no charge of its own.
    EXPECT_EQ(m->s->species_type, type);
    EXPECT_EQ(m->s->charge, 0.0);
  }
  // The complexes are surface species on one site each; the balances of every species
  // (surface ones included) are checked by the database suite.
  for (const char* name :
       {"Feox_sOH2+", "Feox_wO-", "Feox_sOHCa+2", "Feox_wSO4-", "Feox_wOHSO4-2"}) {
    const species* s = lookup_species(e, name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->species_type, 6) << name;
    EXPECT_EQ(s->activity_model, 6) << name;
    // The equivalents are the number of surface sites a complex occupies, here one each.
    EXPECT_DOUBLE_EQ(s->equivalents, 1.0) << name;
  }
  EXPECT_NEAR(lookup_species(e, "Feox_wO-")->rxn->logk[0], -8.93, 1e-12);
  // Every surface reaction balances in elements and charge, recomputed from the names.
  int balanced = 0;
  for (const auto& owned : e.db.species_list) {
    const species* s = owned.get();
    if (s->species_type != 6) continue;
    std::map<std::string, double> sum;
    double charge = 0.0;
    for (const reaction_token& t : s->rxn->token) {
      // A token without a species marks the end of the reaction; entries after it are not part of
      // it.
      if (t.s == nullptr) break;
      // The parser appends to a work list shared by the whole engine. Without resetting the count
      // and the parenthesis depth for each token, the elements of the previous species would be
      // added again.
      e.work.elts.count = 0;
      e.parser.parenthesis_depth = 0;
      cursor c{*t.s->name, 0};
      ASSERT_EQ(get_elts_in_species(e, c, t.coef), 1) << *t.s->name;
      for (int i = 0; i < e.work.elts.count; ++i) {
        const elt_list& entry = e.work.elts.entries[static_cast<std::size_t>(i)];
        // The coefficient was already applied, because t.coef went into get_elts_in_species as the
        // multiplier. The charge below has to be multiplied by hand.
        sum[*entry.elt->name] += entry.coef;
      }
      charge += t.coef * t.s->charge;
    }
    for (const auto& [elt, coef] : sum) EXPECT_NEAR(coef, 0.0, 1e-12) << *s->name << " " << elt;
    // For a reaction such as Ox_sOH = Ox_sO- + H+, the defined species Ox_sO- has coefficient -1,
    // Ox_sOH has 1 and H+ has -1. The charge sum is (-1)(-1) + (1)(0) + (-1)(1) = 0.
    EXPECT_NEAR(charge, 0.0, 1e-12) << *s->name;
    ++balanced;
  }
  // Guards against the loop passing because it found nothing to check. The number has to be
  // changed whenever a surface species is added to or removed from the shipped database.
  EXPECT_EQ(balanced, 13);
}

TEST_F(Surfaces, MasterAndSpeciesReaders) {
  // Ox_w and Ox_s are two sites of one surface, Ox: the part before the underscore names the
  // surface. The equations also cover a complex on two sites and both spellings of the charge
  // distribution option.
  ASSERT_EQ(simulate("SURFACE_MASTER_SPECIES\n Ox_w Ox_wOH\n Ox_s Ox_sOH\n"
                     "SURFACE_SPECIES\n Ox_wOH = Ox_wOH\n log_k 0\n Ox_sOH = Ox_sOH\n"
                     " 2Ox_wOH + Ca+2 = (Ox_wO)2Ca + 2H+\n log_k -8\n"
                     " Ox_sOH + H+ = Ox_sOH2+\n -cd_music -1 0 0 0.5 1\n"
                     " Ox_sOH = Ox_sO- + H+\n -music 0.25 x\nEND\n"),
            0)
      << db.all_errors();
  Engine& e = *db.e;
  int psi = 0;
  for (const auto& m : e.db.masters)
    if (m->elt != nullptr && m->elt->name->rfind("Ox_psi", 0) == 0) ++psi;
  EXPECT_EQ(psi, 3);  // the second site of the surface adds only its own master
  EXPECT_DOUBLE_EQ(lookup_species(e, "(Ox_wO)2Ca")->equivalents, 2.0);
  const species* cd = lookup_species(e, "Ox_sOH2+");
  // The first three numbers of -cd_music are charges for the three planes, and the last two share
  // out a charge of 1 with fraction 0.5. Plane 0 gets -1 + 0.5 * 1 = -0.5, plane 1 gets 0 + 0.5 *
  // 1 = 0.5, and plane 2 stays at 0.
  EXPECT_DOUBLE_EQ(cd->plane_charges[0], -0.5);
  EXPECT_DOUBLE_EQ(cd->plane_charges[1], 0.5);
  EXPECT_DOUBLE_EQ(cd->plane_charges[2], 0.0);
  // Reading stops at the first word that is no number; the rest stay as they were.
  const species* part = lookup_species(e, "Ox_sO-");
  EXPECT_DOUBLE_EQ(part->cd_music[0], 0.25);
  // Only 0.25 was read before the x, so no shared charge is added and plane 0 keeps exactly that
  // value.
  EXPECT_DOUBLE_EQ(part->plane_charges[0], 0.25);

  struct Case {
    const char* input;
    const char* message;
  };
  // The option -log_k fails in both blocks for different reasons: SURFACE_MASTER_SPECIES does not
  // know it, while SURFACE_SPECIES knows it but needs a reaction first. The -offset case continues
  // with a valid equation, so the error must come from the missing value.
  const Case cases[] = {
      {"SURFACE_MASTER_SPECIES\n ox_w Ox_wOH\nEND\n", "Reading element for master species."},
      {"SURFACE_MASTER_SPECIES\n Ox_w ox_wOH\nEND\n", "Reading surface master species name."},
      {"SURFACE_MASTER_SPECIES\n -log_k 1\nEND\n", "Unknown input in SURFACE_SPECIES keyword."},
      {"SURFACE_SPECIES\n -log_k 1\nEND\n", "No reaction defined before option, log_k."},
      {"SURFACE_SPECIES\n Ox_wOH Ox_wOH\nEND\n", "Parsing equation."},
      {"SURFACE_SPECIES\n Ox_wOH = Ox_wOH\n -bogus\nEND\n",
       "Unknown input in SURFACE_SPECIES keyword."},
      {"SURFACE_SPECIES\n Ox_wOH = Ox_wOH\n -offset\n Ox_sOH = Ox_sOH\nEND\n",
       "No offset for log K given"},
  };
  for (const Case& c : cases) {
    EXPECT_GT(simulate(c.input), 0) << c.input;
    EXPECT_TRUE(db.has_error(c.message)) << c.input << db.all_errors();
  }
}

TEST_F(Surfaces, DefaultsAndOptions) {
  // The area and mass stand only on the Feox_wOH line; Feox_sOH takes them from the surface they
  // share. The -capacitances line has to follow a site line, because it applies to a surface that
  // already exists.
  ASSERT_EQ(simulate("SURFACE 3 hfo\n -equil 2\n Feox_wOH 0.001 600 1\n Feox_sOH 2.5e-5\n"
                     " -capacitances 0.8\nEND\n"),
            0)
      << db.all_errors();
  const surface* s = surf(3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->description, "hfo");
  // Without any model option a surface gets type 2 and no diffuse layer (dl_type 0). The models
  // below start from the same defaults.
  EXPECT_EQ(s->type, 2);
  EXPECT_EQ(s->dl_type, 0);
  EXPECT_EQ(s->n_solution, 2);
  EXPECT_EQ(s->solution_equilibria, 1);
  EXPECT_DOUBLE_EQ(s->thickness, 1e-8);
  ASSERT_EQ(s->charge.size(), 1u);  // both sites on one surface
  EXPECT_EQ(*s->charge[0].name, "Feox");
  EXPECT_DOUBLE_EQ(s->charge[0].specific_area, 600.0);
  EXPECT_DOUBLE_EQ(s->charge[0].grams, 1.0);
  EXPECT_DOUBLE_EQ(s->charge[0].capacitance[0], 0.8);
  EXPECT_DOUBLE_EQ(s->charge[0].capacitance[1], 5.0);  // not given: kept
  ASSERT_EQ(s->components.size(), 2u);
  for (const surface_component& c : s->components) {
    EXPECT_EQ(c.charge, 0);
    EXPECT_NE(c.master_ptr, nullptr);
  }
  // Reading the block also selects the surface for use in the simulation, under its own number.
  EXPECT_EQ(db.e->settings.use.surface_in, 1);
  EXPECT_EQ(db.e->settings.use.n_surface_user, 3);

  // Model options, one surface each: type, diffuse layer, thickness, limits.
  struct Model {
    const char* options;
    int type, dl_type;
    double thickness, debye_lengths, viscosity, limit;
    // Null when no particular warning is expected; the loop then checks the values only.
    const char* warning;
  };
  // Values that are not given must show the defaults: thickness 1e-8, viscosity 1, limit 0.8 and
  // no Debye lengths. In the last two rows the options conflict: without electrostatics the
  // diffuse layer is dropped, and with -cd_music it is replaced by the Donnan form, dl_type 2.
  const Model models[] = {
      {" -diffuse_layer 2e-8\n", 2, 1, 2e-8, 0, 1, 0.8, nullptr},
      {" -donnan 3e-9 viscosity 0.5\n", 2, 2, 3e-9, 0, 0.5, 0.8, nullptr},
      {" -donnan debye_lengths 2 limit 0.5\n", 2, 2, 1e-8, 2, 1, 0.5, nullptr},
      {" -no_edl\n -diffuse_layer\n", 1, 0, 1e-8, 0, 1, 0.8,
       "No electrostatic term calculations do not allow calculation of the diffuse layer "
       "composition.\n"},
      {" -cd_music\n -diffuse_layer\n", 3, 2, 1e-8, 0, 1, 0.8,
       "Borkovec and Westall diffuse layer calculation is not allowed with a CD_MUSIC "
       "surface.\n\tUsing Donnan diffuse layer calculation."},
  };
  for (const Model& m : models) {
    // Surface 4 is defined anew on every pass, so a setting left from the pass before would show
    // up. After the row with 3e-9, for example, the next one expects 1e-8 again. The result must
    // be 0 even for the rows that warn.
    ASSERT_EQ(simulate(std::string("SURFACE 4\n Feox_wOH 0.001 600 1\n") + m.options + "END\n"), 0)
        << m.options << db.all_errors();
    const surface* t = surf(4);
    EXPECT_EQ(t->type, m.type) << m.options;
    EXPECT_EQ(t->dl_type, m.dl_type) << m.options;
    EXPECT_DOUBLE_EQ(t->thickness, m.thickness) << m.options;
    EXPECT_DOUBLE_EQ(t->debye_lengths, m.debye_lengths) << m.options;
    EXPECT_DOUBLE_EQ(t->ddl_viscosity, m.viscosity) << m.options;
    EXPECT_DOUBLE_EQ(t->ddl_limit, m.limit) << m.options;
    if (m.warning != nullptr) {
      EXPECT_TRUE(db.has_warning(m.warning)) << m.options;
    }
  }

  // Density units: sites per square nanometre times the area become moles.
  ASSERT_EQ(simulate("SURFACE 5\n -sites_units density\n Feox_wOH 2.0 600 0.5\nEND\n"), 0)
      << db.all_errors();
  // A square metre holds 1e18 square nanometres, so 2.0 * 1e18 * 600 * 0.5 = 6e20 sites, or about
  // 9.963e-4 mol. The tolerance is so tight that the engine must use this same value of Avogadro's
  // number.
  EXPECT_NEAR(surf(5)->components[0].moles, 2.0 * 1e18 * 600 * 0.5 / 6.02252e23, 1e-15);
  // A surface without electrostatics needs no area, and none is divided by.
  ASSERT_EQ(simulate("SURFACE 6\n -sites density\n -no_edl\n Feox_wOH 2.0 0 0\nEND\n"), 0)
      << db.all_errors();
  // The density is multiplied by an area of 0 * 0, so no moles result. With electrostatics a zero
  // mass is an error, as BlockErrors checks.
  EXPECT_EQ(surf(6)->components[0].moles, 0.0);
}

TEST_F(Surfaces, BlockErrors) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Each input breaks one rule. A site line takes an amount in moles or a name, then optionally
  // equi or kin, and then a coefficient. Unless -no_edl is given, the surface must end up with an
  // area and a mass above zero. For -donnan, thickness and Debye lengths exclude each other, and
  // -cd_music permits only a fixed thickness. A diffusion coefficient needs a diffuse layer and
  // electrostatics.
  const Case cases[] = {
      {"SURFACE 1\n -equil\n Feox_wOH 0.001 600 1\nEND\n",
       "Expected a solution number with which to equilibrate surface."},
      {"SURFACE 1\n feox_wOH 0.001\nEND\n",
       "Expected surface name to begin with a capital letter."},
      {"SURFACE 1\n Feox_wOH\nEND\n",
       "Expected concentration of surface, mineral name, or kinetic reaction name."},
      {"SURFACE 1\n Feox_wOH -x\nEND\n", "Expected number of surface sites in moles."},
      {"SURFACE 1\n Feox_wOH Goethite other 0.2\nEND\n",
       "Character string expected to be 'equilibrium_phase' or 'kinetics' to relate surface to "
       "mineral or kinetic reaction.\n"},
      {"SURFACE 1\n Feox_wOH Goethite equi\nEND\n",
       "Expected a coefficient to relate surface to mineral or kinetic reaction.\n"},
      {"EQUILIBRIUM_PHASES 1\n Goethite\nSURFACE 1\n Feox_wOH Goethite equi 0.2\nEND\n",
       "Surface area not defined for Feox.\n"},
      {"SURFACE 1\n Feox_wOH 0.001\nEND\n", "Surface area not defined for Feox.\n"},
      {"SURFACE 1\n Feox_wOH 0.001 600 0\nEND\n", "Surface area not defined for Feox.\n"},
      {"SURFACE 1\n -capacitances 1 2\n Feox_wOH 0.001 600 1\nEND\n",
       "Surface component has not been defined for capacitances."},
      {"SURFACE 1\n -sites moles\n Feox_wOH 0.001 600 1\nEND\n",
       "Character string expected to be 'Absolute' or 'Density' to define the units of the first "
       "item in the definition of a surface component.\n"},
      {"SURFACE 1\n -donnan 1e-8 debye_lengths 1\n Feox_wOH 0.001 600 1\nEND\n",
       "You must enter EITHER thickness OR Debye lengths (1/k),\n\t   and relative DDL viscosity, "
       "DDL limit.\nCorrect is (for example): -donnan 1e-8 viscosity 0.5\n or (default values):  "
       "   -donnan debye_lengths 1 viscosity 1 limit 0.8"},
      {"SURFACE 1\n -donnan debye_lengths x\n Feox_wOH 0.001 600 1\nEND\n",
       "Expected number of Debye lengths (1/k)."},
      {"SURFACE 1\n -donnan viscosity x\n Feox_wOH 0.001 600 1\nEND\n",
       "Expected number for relative DDL viscosity."},
      {"SURFACE 1\n -donnan limit x\n Feox_wOH 0.001 600 1\nEND\n",
       "Expected number for maximum of DDL water as fraction of bulk water."},
      {"SURFACE 1\n -donnan thick\n Feox_wOH 0.001 600 1\nEND\n",
       "Expected diffuse layer thickness (m) or Debye lengths (1/k) for \n\tcalculating the "
       "thickness, and relative DDL viscosity and DDL limit.\nCorrect is (for example): -donnan "
       "1e-8 visc 0.5\n or (default values):     -donnan debye_lengths 1 visc 1 lim 0.8"},
      {"SURFACE 1\n -cd_music\n -donnan debye_lengths 1\n Feox_wOH 0.001 600 1\nEND\n",
       "Variable DDL thickness is not permitted in CD_MUSIC. Fix DDL thickness\n\tfor example "
       "(default value): -donnan 1e-8"},
      {"SURFACE 1\n Feox_wOH 0.001 600 1 dw\n -donnan\nEND\n",
       "Expected surface diffusion coefficient (m2/s).\n"},
      {"SURFACE 1\n Feox_wOH 0.001 600 1 dw 1e-13\nEND\n",
       "Must use -donnan or -diffuse_layer for surface transport."},
      {"SURFACE 1\n -no_edl\n -donnan\n Feox_wOH 0.001 600 1 dw 1e-13\nEND\n",
       "Must use default Dzombak and Morel or -cd_music for surface transport."},
      {"SURFACE 1\n -bogus\n Feox_wOH 0.001 600 1\nEND\n", "Unknown input in SURFACE keyword."},
  };
  for (const Case& c : cases) {
    // The inputs run one after another in the same engine, so a rejected block must also leave the
    // reader able to take the next one.
    EXPECT_GT(simulate(c.input), 0) << c.input;
    EXPECT_TRUE(db.has_error(c.message)) << c.input << db.all_errors();
  }
}

TEST_F(Surfaces, DiffusionCoefficientSpreadsOverTheSurface) {
  // The coefficient is given only on the second site line, after Feox_sOH has been read, so it has
  // to be filled in backwards for the first. The -donnan line is required, since a diffusion
  // coefficient without a diffuse layer is an error.
  ASSERT_EQ(simulate("SURFACE 1\n -donnan\n Feox_sOH 1e-5 600 1\n Feox_wOH 0.001 600 1 Dw 1e-13\n"
                     "END\n"),
            0)
      << db.all_errors();
  const surface* s = surf(1);
  EXPECT_EQ(s->transport, 1);
  for (const surface_component& c : s->components) EXPECT_DOUBLE_EQ(c.diffusion_coefficient, 1e-13);
}

TEST_F(Surfaces, SitesFollowTheRelatedPhaseAndReactant) {
  // The surface is linked to the equilibrium phases with its own number, so both blocks use 1.
  ASSERT_EQ(simulate("EQUILIBRIUM_PHASES 1\n Goethite 0 0.5\nSURFACE 1\n"
                     " Feox_wOH goethite equilibrium_phase 0.2 600\nEND\n"),
            0)
      << db.all_errors();
  const surface* s = surf(1);
  ASSERT_NE(s, nullptr);
  const surface_component& comp = s->components.at(0);
  // The input says goethite in lower case. The name is matched without regard to case, and the
  // spelling of the phase itself is what gets stored.
  EXPECT_EQ(*comp.phase_name, "Goethite");
  EXPECT_DOUBLE_EQ(comp.phase_proportion, 0.2);
  EXPECT_DOUBLE_EQ(as_map(comp.totals).at("Feox_w"), 0.1);  // 0.5 mol x 0.2 sites
  // With the moles of the phase in grams, the 600 counts per mole of phase, which makes the total
  // area 600 * 0.5 = 300.
  EXPECT_DOUBLE_EQ(s->charge[0].specific_area, 600.0);
  EXPECT_DOUBLE_EQ(s->charge[0].grams, 0.5);  // the moles of the phase

  Engine& e = *db.e;
  // The kinetics entity is built directly instead of being read from input. The list owns it and k
  // only borrows it. It gets number 2 because SURFACE 2 looks for its reactant in the kinetics of
  // the same number.
  e.entities.kinetics_list.push_back(std::make_unique<kinetics>());
  kinetics* k = e.entities.kinetics_list.back().get();
  init_kinetics(e, k, 2, 2, "");
  kinetic_reactant r;
  r.rate_name = string_intern(e, "Ferrihydrite");
  r.formula.push_back({string_intern(e, "Ferrihydrite"), 1.0});
  r.m = 3.0;
  // push_back stores a copy, so the name, formula and moles have to be set on r before this call.
  k->reactants.push_back(r);
  ASSERT_EQ(simulate("SURFACE 2\n Feox_wOH ferrihydrite kinetics 0.1 600\nEND\n"), 0)
      << db.all_errors();
  const surface_component& kin = surf(2)->components.at(0);
  EXPECT_EQ(*kin.rate_name, "Ferrihydrite");
  // The 3.0 mol of reactant times 0.1 sites per mole gives 0.3 mol of sites.
  EXPECT_DOUBLE_EQ(as_map(kin.totals).at("Feox_w"), 0.3);
}

TEST_F(Surfaces, LinkErrors) {
  Engine& e = *db.e;
  e.entities.kinetics_list.push_back(std::make_unique<kinetics>());
  kinetics* k = e.entities.kinetics_list.back().get();
  // Kinetics 5 serves the cases written as SURFACE 5. SURFACE 3 has no kinetics with its number
  // and so reaches the error for a missing definition.
  init_kinetics(e, k, 5, 5, "");
  kinetic_reactant r;
  r.rate_name = string_intern(e, "Quartz");
  r.formula.push_back({string_intern(e, "SiO2"), 1.0});
  k->reactants.push_back(r);
  // Two extra sites are made to break a link: the master species of Kx_s contains carbon, which
  // quartz cannot supply, and that of Chg_s carries a charge.
  ASSERT_EQ(simulate("SURFACE_MASTER_SPECIES\n Kx_s Kx_sCO3H\n Chg_s Chg_sOH2+\nSURFACE_SPECIES\n"
                     " Kx_sCO3H = Kx_sCO3H\n Chg_sOH2+ = Chg_sOH2+\nEND\n"),
            0)
      << db.all_errors();
  struct Case {
    const char* input;
    const char* message;
  };
  // The first case needs an engine in which equilibrium phases 1 are not defined, so keep it ahead
  // of the inputs that define them. In the stoichiometry cases each mole of Quartz would need 0.5
  // * 1 = 0.5 mol of C, while SiO2 holds none. A link without equi or kin is taken as one to a
  // phase.
  const Case cases[] = {
      {"SURFACE 1\n Feox_wOH Goethite 0.5 600\nEND\n",
       "Equilibrium_phases 1 must be defined to use surface related to mineral phase, Feox_wOH"},
      {"EQUILIBRIUM_PHASES 1\n Quartz\nSURFACE 1\n Feox_wOH Goethite 0.5 600\nEND\n",
       "Mineral, Goethite, related to surface, Feox_wOH, not found in Equilibrium_Phases 1"},
      {"EQUILIBRIUM_PHASES 1\n Quartz\nSURFACE 1\n Kx_sCO3H Quartz 0.5 600\nEND\n",
       "Element C in sum of surface sites,\n\tincluding Kx_sCO3H * 0.5 mol sites/mol "
       "phase,\n\texceeds stoichiometry in the related phase Quartz, SiO2."},
      {"EQUILIBRIUM_PHASES 1\n Quartz\nSURFACE 1\n Chg_sOH2+ Quartz 0.5 600\nEND\n",
       "Master species of surface, Chg_sOH2+, must be uncharged if the number of sites is "
       "related to a phase."},
      {"SURFACE 5\n Kx_sCO3H Quartz kin 0.5 600\nEND\n",
       "Stoichiometry of surface, Kx_sCO3H * 0.5 mol sites/mol reactant,\n\tmust be a subset of "
       "the formula defined for the related reactant Quartz.\n\tElement C is not present in "
       "reactant formula."},
      {"SURFACE 3\n Feox_wOH Rate kin 0.5 600\nEND\n",
       "Kinetics 3 must be defined to use surface related to kinetic reaction, Feox_wOH"},
      {"SURFACE 5\n Feox_wOH Calcite kin 0.5 600\nEND\n",
       "Kinetic reaction, Calcite, related to surface, Feox_wOH, not found in Kinetics 5"},
      {"EQUILIBRIUM_PHASES 1\n Quartz\nSURFACE 1\n Ca Quartz 0.5 600\nEND\n",
       "Surface formula does not contain a surface master species, Ca"},
  };
  for (const Case& c : cases) {
    EXPECT_GT(simulate(c.input), 0) << c.input;
    EXPECT_TRUE(db.has_error(c.message)) << c.input << db.all_errors();
  }
}

// The failure dump writes surfaces as SURFACE blocks; read back they are the same.
TEST_F(Surfaces, DumpedSurfacesReadBackTheSame) {
  // The two surfaces cover different ways of writing a site: surface 1 has a fixed amount, a
  // charge distribution model and its own capacitances, while surface 2 follows a phase and has no
  // mass in the input.
  const std::string input =
      "EQUILIBRIUM_PHASES 2\n Goethite 0 0.5\n"
      "SURFACE 1\n -cd_music\n -donnan 2e-9\n Feox_wOH 0.001 600 2\n -capacitances 0.9 4.5\n"
      "SURFACE 2\n Feox_sOH Goethite equi 0.2 50\nEND\n";
  ASSERT_EQ(simulate(input), 0) << db.all_errors();
  Engine& e = *db.e;
  std::ostringstream dump, sink;
  register_output_handler(e, file_output_handler, nullptr);
  EngineStreams& streams = e.messages.streams;
  // Only the dump stream is captured for reading back. The other three go to a sink, so their text
  // cannot get mixed into the input for the second engine.
  for (std::ostream** o : {&streams.screen_stream, &streams.output_stream, &streams.log_stream})
    *o = &sink;
  streams.dump_stream = &dump;
  // The phases have to be written as well: surface 2 is tied to Goethite, and reading it without
  // equilibrium phases 2 would fail.
  dump_equilibrium_phases_block(e, 2);
  dump_surface_block(e, 1);
  dump_surface_block(e, 2);

  // The second engine knows the database but none of the blocks above, so whatever it finds must
  // come from the dumped text. END is added to close the simulation.
  ReadEngine back;
  ASSERT_EQ(back.load(kaldera::dbtest::shipped_database_text()), 0);
  ASSERT_EQ(back.load(dump.str() + "END\n", 0), 0) << back.all_errors() << dump.str();
  for (int n : {1, 2}) {
    const surface* a = surf(n);
    const surface* b = search_surface(*back.e, n, nullptr, 0);
    ASSERT_NE(b, nullptr) << dump.str();
    EXPECT_EQ(b->type, a->type) << n;
    EXPECT_EQ(b->dl_type, a->dl_type) << n;
    EXPECT_DOUBLE_EQ(b->thickness, a->thickness) << n;
    ASSERT_EQ(b->charge.size(), a->charge.size()) << n;
    // Area, mass and capacitances pass through decimal text, so they are compared with a
    // tolerance.
    EXPECT_NEAR(b->charge[0].specific_area, a->charge[0].specific_area, 1e-9) << n;
    EXPECT_NEAR(b->charge[0].grams, a->charge[0].grams, 1e-9) << n;
    EXPECT_NEAR(b->charge[0].capacitance[0], a->charge[0].capacitance[0], 1e-9) << n;
    EXPECT_NEAR(b->charge[0].capacitance[1], a->charge[0].capacitance[1], 1e-9) << n;
    ASSERT_EQ(b->components.size(), 1u) << n;
    // Comparing the maps compares the doubles exactly, without the tolerance used above. The 0.001
    // mol of surface 1 and the 0.5 * 0.2 = 0.1 mol of surface 2 have to come back unchanged.
    EXPECT_EQ(as_map(b->components[0].totals), as_map(a->components[0].totals)) << n;
  }
}

}  // namespace
