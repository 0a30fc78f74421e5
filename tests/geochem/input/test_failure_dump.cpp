// The failure dump: the entities in use written as input blocks and read back into a
// second engine give the same entities.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "geochem/core/entity_ops.h"
#include "geochem/input/failure_dump.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/support/case_files.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Runs input through an engine, writes its entities as input text, and mostly reads that text into
// a second engine to compare the two. The constructor loads the shipped database and sends the
// dump to one buffer and screen, output and log text to another; run() then reads and prepares
// simulations until the text is used up. Where no calculation takes place, the tests fill in by
// hand the amounts that one would leave. Engine streams and the read callback hold addresses of
// members, so a DumpEngine must stay in place while it is used. The last test writes a real file
// instead of the buffer.
struct DumpEngine {
  ReadEngine t;
  std::ostringstream dump, sink;
  DumpEngine() {
    // gtest's fatal assertions cannot be used in a constructor, so a failed load is recorded here
    // and the constructor carries on.
    EXPECT_EQ(t.load(kaldera::dbtest::shipped_database_text()), 0) << t.all_errors();
    register_output_handler(*t.e, file_output_handler, nullptr);
    EngineStreams& s = t.e->messages.streams;
    for (std::ostream** o : {&s.screen_stream, &s.output_stream, &s.log_stream}) *o = &sink;
    s.dump_stream = &dump;
    t.e->settings.simulation = 1;
  }
  // Reads and prepares every simulation of text; the guarded result.
  int run(const std::string& text) {
    t.messages.clear();
    // The callback gets the address of this member, so the text has to live in the engine object
    // and not in a local variable.
    t.in = string_input{text, 0};
    install_read_callback(*t.e, string_getc, &t.in, 0);
    // A fatal end inside the lambda comes back as a nonzero result instead of leaving run().
    return run_guarded(*t.e, [&] {
      while (read_input_keywords(*t.e) != -1) {
        tidy_after_read(*t.e);
        // Stops when the last character has been used, without asking for a further simulation.
        if (t.in.position >= t.in.text.size()) break;
      }
    });
  }
};

// Covers optional parts that a dump has to carry: an alternative formula, dissolve_only, a forced
// equality, an exchanger with a fixed amount beside one tied to calcite, and a reaction in equal
// steps.
const char* const case_input =
    "SOLUTION 1\n units mmol/kgw\n temp 12.5\n pH 7.25\n pe 3.5\n water 0.5\n Ca 2.5\n"
    " Na 1.25\n Cl 6.25\n"
    "EQUILIBRIUM_PHASES 1\n Calcite 0.1 2.5\n Gypsum -0.5 CaSO4 1.5 dissolve_only\n"
    " Dolomite 0 0.25\n -force_equality\n"
    "EXCHANGE 1\n MgX2 0.025\n CaX2 Calcite 0.1\n -pitzer_exchange_gammas false\n"
    "REACTION 1\n NaCl 1.0 KCl 0.5\n 2.5 mmol in 5 steps\n"
    "END\n";

TEST(FailureDump, ReadingTheDumpBackGivesTheSameEntities) {
  DumpEngine a;
  ASSERT_EQ(a.run(case_input), 0) << a.t.all_errors();
  Engine& ea = *a.t.e;
  // The stored solution as a calculation leaves it: totals in moles.
  solution* sa = find_solution(ea, 1, nullptr, 0);
  // The concentrations were read in mmol/kgw, so Ca becomes 2.5 x 1e-3 x 0.5 kg = 0.00125 mol.
  // Entries without a description hold no element and are left alone.
  for (concentration_entry& c : sa->totals)
    if (c.description != nullptr) c.moles = c.input_conc * 1e-3 * sa->mass_water;
  dump_entities_in_use(ea);
  const std::string text = a.dump.str();
  // "END" and its newline are four characters, so the last one must begin four before the end: the
  // dump closes with it.
  ASSERT_EQ(text.rfind("END\n"), text.size() - 4) << text;
  // The reaction stands before the first END, the rest after it.
  EXPECT_LT(text.find("REACTION 1\n"), text.find("END\n"));
  EXPECT_GT(text.find("SOLUTION 1\n"), text.find("END\n"));

  DumpEngine b;
  ASSERT_EQ(b.run(text), 0) << b.t.all_errors() << text;
  Engine& eb = *b.t.e;

  const irrev* ra = search_irreversible_reaction(ea, 1, nullptr);
  const irrev* rb = search_irreversible_reaction(eb, 1, nullptr);
  ASSERT_NE(rb, nullptr) << text;
  EXPECT_EQ(rb->steps, ra->steps);
  // A negative count stands for equal steps: "in 5 steps" is kept as -5 beside the single amount,
  // and the dump must not turn it into five separate amounts.
  EXPECT_EQ(rb->count_steps, -5);
  EXPECT_EQ(*rb->units, "mMol");
  ASSERT_EQ(rb->list.size(), 2u);
  EXPECT_EQ(*rb->list[1].name, "KCl");
  EXPECT_DOUBLE_EQ(rb->list[1].coef, 0.5);

  const solution* sb = find_solution(eb, 1, nullptr, 0);
  ASSERT_NE(sb, nullptr);
  EXPECT_NEAR(sb->tc, 12.5, 1e-12);
  EXPECT_NEAR(sb->ph, 7.25, 1e-12);
  EXPECT_NEAR(sb->pe, 3.5, 1e-12);
  EXPECT_NEAR(sb->mass_water, 0.5, 1e-12);
  // The dump gives concentrations in mol/kgw, whatever unit the first input used.
  EXPECT_EQ(*sb->units, "Mol/kgw");
  // Counts the matched elements, because the loops below would also pass if no description agreed.
  int checked = 0;
  for (const concentration_entry& c : sa->totals) {
    // A null description ends the used part of the totals.
    if (c.description == nullptr) break;
    for (const concentration_entry& d : sb->totals) {
      if (d.description == nullptr || *d.description != *c.description) continue;
      // Five significant digits in the file.
      EXPECT_NEAR(d.input_conc * sb->mass_water, c.moles, 1e-5 * c.moles) << *c.description;
      ++checked;
    }
  }
  // Ca, Na and Cl must each have found their partner.
  EXPECT_EQ(checked, 3);

  const pp_assemblage* pa = search_pp_assemblage(ea, 1, nullptr);
  const pp_assemblage* pb = search_pp_assemblage(eb, 1, nullptr);
  ASSERT_NE(pb, nullptr);
  // Sizes are checked first, since the loop uses one index for both lists.
  ASSERT_EQ(pb->pure_phases.size(), pa->pure_phases.size());
  for (std::size_t i = 0; i < pa->pure_phases.size(); ++i) {
    const pure_phase& p = pa->pure_phases[i];
    const pure_phase& q = pb->pure_phases[i];
    EXPECT_EQ(*q.name, *p.name);
    EXPECT_DOUBLE_EQ(q.si, p.si) << *p.name;
    EXPECT_DOUBLE_EQ(q.moles, p.moles) << *p.name;
    // This compares whether an alternative formula exists, not its text; Gypsum is the phase that
    // has one.
    EXPECT_EQ(q.add_formula == nullptr, p.add_formula == nullptr) << *p.name;
    EXPECT_EQ(q.dissolve_only, p.dissolve_only) << *p.name;
    EXPECT_EQ(q.force_equality, p.force_equality) << *p.name;
  }

  const exchange* xa = search_exchange(ea, 1, nullptr, 0);
  const exchange* xb = search_exchange(eb, 1, nullptr, 0);
  ASSERT_NE(xb, nullptr);
  ASSERT_EQ(xb->components.size(), xa->components.size());
  for (std::size_t i = 0; i < xa->components.size(); ++i) {
    const exchange_component& c = xa->components[i];
    const exchange_component& d = xb->components[i];
    // A component is written as its composition per site with the sites as its amount:
    // the element totals are what must come back.
    if (c.phase_name != nullptr) {
      // An exchanger tied to a phase must keep its formula as written, because its amount follows
      // from the phase.
      EXPECT_EQ(*d.formula, *c.formula);
    }
    EXPECT_DOUBLE_EQ(d.phase_proportion, c.phase_proportion);
    EXPECT_EQ(d.phase_name == nullptr, c.phase_name == nullptr);
    ASSERT_EQ(d.totals.size(), c.totals.size()) << *c.formula;
    // The last entry is the end marker without an element, so the loop stops one short. Writing k
    // + 1 < size also avoids the wrap-around of size - 1 on an empty list.
    for (std::size_t k = 0; k + 1 < c.totals.size(); ++k) {
      EXPECT_EQ(*d.totals[k].elt->name, *c.totals[k].elt->name);
      EXPECT_DOUBLE_EQ(d.totals[k].coef, c.totals[k].coef);
    }
  }
  EXPECT_EQ(xb->pitzer_exchange_gammas, 0);
  // The exchanger comes back tied to solution 1, the solution in use when the dump was written.
  EXPECT_EQ(xb->n_solution, 1);
}

TEST(FailureDump, MixedSolutionsThenTheMix) {
  DumpEngine a;
  // Solution 9 does not exist, yet the run itself returns 0.
  ASSERT_EQ(a.run("SOLUTION 3\n Na 1\nSOLUTION 4\n Cl 1\nMIX 2\n 3 0.5\n 4 0.5\n 9 0.1\n"
                  "EXCHANGE 1\n NaX 0.01\nEND\n"),
            0);
  // The mixture in use is what was reacted, whatever solution is selected beside it; its
  // number is no solution, so the exchanger is not equilibrated with one.
  ASSERT_EQ(a.t.e->settings.use.solution_in, 1);
  dump_entities_in_use(*a.t.e);
  const std::string text = a.dump.str();
  EXPECT_NE(text.find("EXCHANGE 1\n"), std::string::npos) << text;
  // With a mixture in use, an equilibrate option would name a solution number that nothing
  // defines.
  EXPECT_EQ(text.find("-equil"), std::string::npos) << text;
  const std::size_t s3 = text.find("SOLUTION 3\n");
  const std::size_t s4 = text.find("SOLUTION 4\n");
  const std::size_t mix = text.find("MIX 2\n");
  // Order matters for reading back: the solutions must be defined before the mix that refers to
  // them.
  EXPECT_LT(text.find("END\n"), s3);
  EXPECT_LT(s3, s4);
  EXPECT_LT(s4, mix);
  EXPECT_NE(text.find("\t3\t 5.00000e-001\n\t4\t 5.00000e-001\n"), std::string::npos) << text;
  EXPECT_TRUE(a.t.has_error("Solution 9 not found."));
  // A number without a mix gives 0 and no failure.
  EXPECT_EQ(dump_mix_block(*a.t.e, 77), 0);
}

// Kinetics, gas phases and solid solutions are written in the form their readers take:
// the text parameters, the integration settings, degrees Celsius, partial pressures in
// atm that give the moles back, and the fixed-volume flag.
TEST(FailureDump, KineticsGasAndSolidSolutionBlocks) {
  DumpEngine a;
  Engine& e = *a.t.e;
  e.entities.kinetics_list.push_back(std::make_unique<kinetics>());
  // The raw pointer refers to the object on the heap, which the list owns.
  kinetics* k = e.entities.kinetics_list.back().get();
  init_kinetics(e, k, 5, 5, "");
  kinetic_reactant r;
  r.rate_name = string_intern(e, "Calcite");
  r.formula.push_back({string_intern(e, "CaCO3"), 1.0});
  r.m = 0.5;
  r.m0 = 1.0;
  r.d_params = {5.0, 0.3};
  // Text parameters are kept apart from the numbers, and the dump writes them after the numbers on
  // the same -parms line.
  r.c_params = {string_intern(e, "fast")};
  k->reactants.push_back(r);
  k->steps = {3600.0};
  // One step of 3600 with a count of -4 must be written as "in 4 steps".
  k->count_steps = -4;
  k->cvode = 1;

  e.entities.gas_phases.push_back(std::make_unique<gas_phase>());
  gas_phase* g = e.entities.gas_phases.back().get();
  init_gas_phase(e, g, 5, 5, "");
  g->type = 2;
  g->volume = 2.0;
  // 308.15 K is 35 degrees Celsius, the form expected in the text below.
  g->temperature = 308.15;
  // The pressure 0.5 and the moles 0.04 disagree on purpose of the check: 0.04 mol in a volume of
  // 2 at 308.15 K means about 0.5057 atm, so the dump has to derive the pressure from the moles.
  g->components.push_back({nullptr, string_intern(e, "CO2(g)"), 0.5, 0.04, 0.0});

  e.entities.s_s_assemblages.push_back(std::make_unique<s_s_assemblage>());
  s_s_assemblage* ss = e.entities.s_s_assemblages.back().get();
  init_s_s_assemblage(e, ss, 5, 5, "");
  solid_solution sol;
  sol.name = string_intern(e, "Carbonates");
  sol.a0 = 2.5;
  solid_solution_component c1, c2;
  c1.name = string_intern(e, "Calcite");
  c1.moles = 0.1;
  c2.name = string_intern(e, "Siderite");
  c2.moles = 0.2;
  sol.comps = {c1, c2};
  ss->solid_solutions.push_back(sol);

  dump_kinetics_block(e, 5);
  dump_gas_phase_block(e, 5);
  dump_solid_solutions_block(e, 5);
  const std::string text = a.dump.str();
  // These are pieces of the text, each looked up by itself, so the order of the blocks is not
  // tested. The exponents have three digits.
  for (const char* expected :
       {"KINETICS  5\nCalcite        \n", "\t-formula    CaCO3    1.000000e+000\n",
        "\t-m0    1.000000e+000\n", "\t-m     5.000000e-001\n",
        "\t-parms  5.000000e+000  3.000000e-001 fast\n", "\t-steps   3.600000e+003 in 4 steps\n",
        "\t-cvode true\n", "GAS_PHASE  5\n\t-fixed_volume\n", "\t-volume  2.000000e+000\n",
        "\t-temperature  3.500000e+001\n", "\t\t-comp1\tCalcite          1.000000e-001\n",
        "\t\t-comp2\tSiderite         2.000000e-001\n",
        "\t\t-gugg_nondimensional   2.500000e+000   0.000000e+000\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The partial pressure read back with the volume and temperature gives the moles again.
  const std::size_t at = text.find("\tCO2(g)");
  ASSERT_NE(at, std::string::npos);
  // The tab and the name take seven characters; stod then skips the blanks before the number.
  const double p = std::stod(text.substr(at + 7));
  EXPECT_NEAR(p * g->volume / 0.0820597 / g->temperature, 0.04, 1e-8);
}

// A non-ideal binary given by its gap at 40 C and an ideal ternary: read back from the
// dump they have the same components, amounts, coefficients, temperature and gap.
TEST(FailureDump, SolidSolutionsReadBackAsTheyWere) {
  DumpEngine a;
  // The first mixture needs its gap and temperature carried over. The second has three components,
  // one of them with an amount of zero, which must not drop out of the dump.
  ASSERT_EQ(a.run("SOLID_SOLUTIONS 5\n Carbonates\n  -comp1 Calcite 0.1\n  -comp2 Siderite 0.2\n"
                  "  -miscibility_gap 0.15 0.75\n  -tempc 40\n"
                  " Mixed\n  -comp Calcite 0.05\n  -comp Aragonite 0.025\n  -comp Siderite 0\n"
                  "END\n"),
            0)
      << a.t.all_errors();
  // The block function returns 1 when it finds the number asked for.
  ASSERT_EQ(dump_solid_solutions_block(*a.t.e, 5), 1);
  const std::string text = a.dump.str();
  DumpEngine b;
  // A single block is written without a closing END, so one is added before reading.
  ASSERT_EQ(b.run(text + "END\n"), 0) << b.t.all_errors() << text;
  EXPECT_TRUE(b.t.errors().empty()) << b.t.all_errors() << text;
  const s_s_assemblage* sa = search_s_s_assemblage(*a.t.e, 5, nullptr);
  const s_s_assemblage* sb = search_s_s_assemblage(*b.t.e, 5, nullptr);
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr) << text;
  ASSERT_EQ(sb->solid_solutions.size(), sa->solid_solutions.size()) << text;
  for (std::size_t i = 0; i < sa->solid_solutions.size(); ++i) {
    const solid_solution& x = sa->solid_solutions[i];
    const solid_solution& y = sb->solid_solutions[i];
    SCOPED_TRACE(*x.name);
    EXPECT_EQ(*y.name, *x.name);
    // Seven significant digits in the file.
    EXPECT_NEAR(y.a0, x.a0, 1e-6 * std::fabs(x.a0));
    // The tolerance is relative, so for a coefficient of zero, such as a0 of the ideal mixture, it
    // is zero too and the value read back must be exactly zero.
    EXPECT_NEAR(y.a1, x.a1, 1e-6 * std::fabs(x.a1));
    EXPECT_NEAR(y.ag0, x.ag0, 1e-6 * std::fabs(x.ag0));
    EXPECT_NEAR(y.tk, x.tk, 1e-6 * x.tk);
    EXPECT_EQ(y.miscibility, x.miscibility);
    EXPECT_NEAR(y.xb1, x.xb1, 1e-6);
    EXPECT_NEAR(y.xb2, x.xb2, 1e-6);
    ASSERT_EQ(y.comps.size(), x.comps.size());
    for (std::size_t k = 0; k < x.comps.size(); ++k) {
      EXPECT_EQ(*y.comps[k].name, *x.comps[k].name);
      // Phase pointers belong to different engines and cannot be compared; what must agree is
      // whether a phase was linked.
      EXPECT_EQ(y.comps[k].phase_ptr != nullptr, x.comps[k].phase_ptr != nullptr);
      EXPECT_NEAR(y.comps[k].moles, x.comps[k].moles, 1e-6 * x.comps[k].moles);
    }
  }
  // Two engines could agree and still both have missed the gap, so the first mixture is checked by
  // itself as well.
  EXPECT_EQ(sa->solid_solutions[0].miscibility, 1);
  EXPECT_EQ(sa->solid_solutions[1].a0, 0.0);
}

// The dump goes to "error.inp" in the working directory, replacing an older one.
TEST(FailureDump, WritesErrorInp) {
  korva::testing::TempDir dir;
  // The dump's file name is relative, so the working directory is moved into the temporary one.
  // Objects are destroyed in reverse order, so this one goes before dir.
  korva::testing::ScopedChdir here(dir.path());
  korva::testing::write_file("error.inp", "stale\n");
  DumpEngine a;
  ASSERT_EQ(a.run("SOLUTION 2\n Na 1\nEND\n"), 0);
  EXPECT_EQ(write_failure_dump(*a.t.e), 1);
  // Releasing the owner closes the file, so that all of its text is there when it is read below.
  a.t.e->messages.streams.owned_dump.reset();
  a.t.e->messages.streams.dump_stream = nullptr;
  const std::string text = korva::testing::read_file("error.inp");
  // rfind with position 0 tests how the text begins. Without a reaction nothing stands before the
  // first END, so the dump opens with it and the solution follows.
  EXPECT_EQ(text.rfind("END\nSOLUTION 2\n", 0), 0u) << text;
  EXPECT_EQ(text.find("stale"), std::string::npos);
}

}  // namespace
