// The readers of the batch-reaction keywords: equilibrium phases, reactions, mixes, USE
// and SAVE, exchange data and exchangers, KNOBS, PRINT and SELECTED_OUTPUT.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "geochem/core/entity_ops.h"
#include "tests/geochem/input/test_database_support.h"
#include "tests/geochem/input/test_dispatcher_util.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Repeated calls on one engine build on each other: records and settings of earlier texts remain,
// which several tests below rely on. Most tests ignore the result and judge by the messages and
// the stored data.
int simulate(ReadEngine& t, const std::string& text) {
  return t.read(text, 0);
}

// A phase given by name alone gets a saturation index of 0 and 10 moles. -force_equality applies
// to the phase line just before it, so the first one belongs to Dolomite and the second, without a
// word and therefore true, to anhydrite.
TEST(ReadEquilibriumPhases, DefaultsOptionalFieldsAndSorting) {
  ReadEngine t;
  simulate(t,
           "EQUILIBRIUM_PHASES 3 quarry\n"
           " Calcite\n"
           " Dolomite -0.5 CaMg(CO3)2 2.0 dissolve_only\n"
           " -force_equality false\n"
           " anhydrite 0 0.1\n"
           " -force_equality\n"
           "END\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  pp_assemblage* pp = search_pp_assemblage(*t.e, 3, nullptr);
  ASSERT_NE(pp, nullptr);
  EXPECT_EQ(pp->description, "quarry");
  ASSERT_EQ(pp->pure_phases.size(), 3u);
  // Sorted by name without regard to case.
  const pure_phase& anh = pp->pure_phases[0];
  const pure_phase& cal = pp->pure_phases[1];
  const pure_phase& dol = pp->pure_phases[2];
  EXPECT_EQ(*anh.name, "anhydrite");
  EXPECT_EQ(anh.force_equality, 1);
  EXPECT_DOUBLE_EQ(anh.moles, 0.1);
  EXPECT_DOUBLE_EQ(cal.si, 0.0);
  EXPECT_DOUBLE_EQ(cal.moles, 10.0);
  EXPECT_EQ(cal.add_formula, nullptr);
  EXPECT_DOUBLE_EQ(dol.si, -0.5);
  // A third field that is not a number is taken as a formula, and the amount then follows it.
  EXPECT_EQ(*dol.add_formula, "CaMg(CO3)2");
  EXPECT_DOUBLE_EQ(dol.moles, 2.0);
  EXPECT_EQ(dol.dissolve_only, 1);
  EXPECT_EQ(dol.force_equality, 0);
  // Defining the block also selects it for the calculation of this read, without a USE line.
  EXPECT_EQ(t.e->settings.use.pp_assemblage_in, 1);
  EXPECT_EQ(t.e->settings.use.n_pp_assemblage_user, 3);
  EXPECT_EQ(t.e->keywords.counts[27], 1);  // an alias group raises every row
}

// Five different mistakes in one block: each is reported and reading continues with the next line,
// so one bad phase does not hide the others.
TEST(ReadEquilibriumPhases, ErrorsAndReplacement) {
  ReadEngine t;
  simulate(t,
           "PURE 1\n -force_equality\n Calcite x\n Gypsum 0 CaSO4 lots\n Halite 0 1 extra\n"
           " -bogus\nEND\n");
  EXPECT_TRUE(t.has_error("Force_equality defined before equilibrium phase has been defined."));
  EXPECT_TRUE(t.has_error("Expected saturation index."));
  EXPECT_TRUE(t.has_error("Expected amount of mineral."));
  EXPECT_TRUE(t.has_error("Unexpected data at end of equilibrium-phase definition."));
  EXPECT_TRUE(t.has_error("Unknown input in PHASES keyword."));
  EXPECT_EQ(t.e->messages.input_error_count, 6);  // -bogus also counts as unknown option
  // A record with errors is still stored; a second block of the number replaces it.
  ASSERT_NE(search_pp_assemblage(*t.e, 1, nullptr), nullptr);
  simulate(t, "EQUILIBRIUM_PHASES 1\n Quartz\nEND\n");
  // Still one record: the second block with number 1 takes the place of the first and is not
  // merged with it.
  EXPECT_EQ(t.e->entities.pp_assemblages.size(), 1u);
  EXPECT_EQ(*search_pp_assemblage(*t.e, 1, nullptr)->pure_phases.at(0).name, "Quartz");
}

TEST(ReadReaction, ReactantsStepsUnitsAndIncrements) {
  ReadEngine t;
  simulate(t, "REACTION 2\n NaCl 1.0 KCl 0.5\n 0.1 2*0.2\n 0*4 0.3\nEND\n");
  irrev* r = search_irreversible_reaction(*t.e, 2, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->list.size(), 2u);
  EXPECT_EQ(*r->list[1].name, "KCl");
  EXPECT_DOUBLE_EQ(r->list[1].coef, 0.5);
  // 2*0.2 stands for two steps and 0*4 for none, and the values of both lines join into one list
  // of four.
  EXPECT_EQ(r->steps, (std::vector<double>{0.1, 0.2, 0.2, 0.3}));
  EXPECT_EQ(r->count_steps, 4);
  EXPECT_EQ(*r->units, "Mol");

  simulate(t, "REACTION 3\n CO2\n 1.0 mmol in 10 steps\nREACTION 4\nCaCO3\nEND\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  r = search_irreversible_reaction(*t.e, 3, nullptr);
  EXPECT_EQ(r->steps, std::vector<double>{1.0});
  // A negative count means equal increments: the list keeps the single amount 1.0, and -10 says
  // that it is divided into ten steps. A positive count, as in REACTION 2, is the number of
  // separate amounts in the list.
  EXPECT_EQ(r->count_steps, -10);
  // The unit is stored in one fixed spelling, whatever the case in the input; without a unit it is
  // "Mol", as in REACTION 2.
  EXPECT_EQ(*r->units, "mMol");
  r = search_irreversible_reaction(*t.e, 4, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->steps, std::vector<double>{1.0});  // no step line: one step of 1.0
  EXPECT_EQ(r->count_steps, 1);
  EXPECT_EQ(t.e->settings.use.n_irrev_user, 3);  // the first of the read
}

TEST(ReadReaction, StepLineErrors) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The row with 2147483647 asks for 5 + 2147483647 = 2147483652 steps, more than a 32-bit int can
  // hold. The message must show the true total, so the sum may not wrap before it is compared with
  // the limit. A repeat count that does not fit an int at all is a format error instead.
  const Case cases[] = {
      {" 0.5 0.6 mmol in 5 steps",
       "To define equal increments, only one reaction increment should be defined."},
      {" 2 grams", "Units of steps not in moles, grams."},
      {" 1.0 in many steps", "Expecting positive number for number of equal increments to add."},
      {" 1.0 in -3 steps", "Expecting positive number for number of equal increments to add."},
      {" 2*x",
       "Format error in multiple, equal REACTION steps.\nCorrect is (for example): "
       "0.2 4*0.1 2*0.5 0.3\n"},
      {" 99999999999*1",
       "Format error in multiple, equal REACTION steps.\nCorrect is (for "
       "example): 0.2 4*0.1 2*0.5 0.3\n"},
      {" 5*1 2147483647*1",
       "Too many REACTION steps, 2147483652; at most 100000 steps can be calculated in one "
       "batch reaction."},
      {" CaCl2 .x", "Reading relative coefficient of reactant."},
  };
  for (const Case& c : cases) {
    ReadEngine t;
    simulate(t, std::string("REACTION 1\n") + c.line + "\nEND\n");
    EXPECT_TRUE(t.has_error(c.message)) << c.line << "\n" << t.all_errors();
  }
}

// Bad lines are reported and dropped, one by one: "x 1" has no solution number and "3" has no
// fraction, so two of the four pairs remain.
TEST(ReadMix, PairsAndErrors) {
  ReadEngine t;
  simulate(t, "MIX 5\n 1 0.5\n 2 0.5\n x 1\n 3\nEND\n");
  mix* m = search_mix(*t.e, 5, nullptr, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->comps.size(), 2u);
  EXPECT_EQ(m->comps[1].n_solution, 2);
  EXPECT_DOUBLE_EQ(m->comps[1].fraction, 0.5);
  EXPECT_TRUE(t.has_error("Expected a solution number in mix input."));
  EXPECT_TRUE(t.has_error("Expected a mixing fraction."));

  ReadEngine empty;
  simulate(empty, "MIX 1\nEND\n");
  EXPECT_TRUE(empty.has_error(
      "Must define at least one solution number and mixing fraction for MIX input."));
  // Weights that cannot be normalised would divide by a sum that is not positive.
  ReadEngine zero;
  // The fractions add up to 0 - 0.5 = -0.5, and neither is above zero.
  simulate(zero, "MIX 2\n 1 0\n 2 -0.5\nEND\n");
  EXPECT_TRUE(zero.has_error("Mix 2: at least one mixing fraction must be greater than zero."));
  EXPECT_EQ(zero.e->messages.input_error_count, 1);
}

TEST(ReadUseSave, SelectionsOfTheRead) {
  ReadEngine t;
  // USE solution 5 takes precedence over solution 2, which is defined first. The assemblage 3 is
  // not defined in this text, and the selection is recorded all the same.
  simulate(t,
           "SOLUTION 2\nSOLUTION 5\nEXCHANGE 1\n X 0.1\nUSE solution 5\nUSE equilibria 3\n"
           "USE exchange none\nSAVE solution 4-6\nSAVE equilibrium_phases\nEND\n");
  const use_selection& use = t.e->settings.use;
  EXPECT_EQ(use.n_solution_user, 5);
  EXPECT_EQ(use.solution_in, 1);
  EXPECT_EQ(use.n_pp_assemblage_user, 3);
  EXPECT_EQ(use.pp_assemblage_in, 1);
  // The exchanger stays out of the calculation although the same text defines EXCHANGE 1, because
  // of the word none.
  EXPECT_EQ(use.exchange_in, 0);
  const save_selection& save = t.e->settings.save;
  EXPECT_EQ(save.solution.flag, 1);
  // SAVE accepts a range and keeps both ends, unlike USE, which takes a single number.
  EXPECT_EQ(save.solution.n_user, 4);
  EXPECT_EQ(save.solution.n_user_end, 6);
  // With the number left out, 1 is assumed and a warning is given.
  EXPECT_EQ(save.pp_assemblage.n_user, 1);
  EXPECT_TRUE(t.has_warning("No number given, 1 assumed."));

  // The next read starts without selections, but a kinetics save belongs to the kinetics.
  t.e->settings.save.kinetics.flag = 1;
  simulate(t, "TITLE next\nEND\n");
  EXPECT_EQ(t.e->settings.use.solution_in, 0);
  EXPECT_EQ(t.e->settings.save.solution.flag, 0);
  EXPECT_EQ(t.e->settings.save.kinetics.flag, 1);
}

TEST(ReadUseSave, RangesErrorsAndTrailingData) {
  ReadEngine t;
  simulate(t,
           "USE mix 1-3\nUSE solution\nUSE rates 1\nUSE pitzer 1\nSAVE mix 1\n"
           "USE reaction -2\n 7\nEND\n");
  // Only the first number of 1-3 is used, with warnings and not with an error.
  EXPECT_EQ(t.e->settings.use.n_mix_user, 1);
  EXPECT_EQ(t.e->settings.use.mix_in, 1);
  EXPECT_TRUE(t.has_warning("USE does not accept a range of numbers, 1-3."));
  EXPECT_TRUE(t.has_warning("Only mix 1 will be used in the batch-reaction calculation."));
  EXPECT_TRUE(t.has_warning("NOTE--USE is not needed for ADVECTION and TRANSPORT calculations."));
  EXPECT_EQ(t.e->settings.use.n_solution_user, 1);
  // USE and SAVE have different lists of kinds. SAVE mix 1 fails with the shorter one below, since
  // a mix can be used but not saved.
  const std::string kinds =
      "Expecting keyword solution, mix, kinetics, reaction, reaction_temperature, "
      "equilibrium_phases, exchange, surface, gas_phase, or solid_solutions.";
  // The text must occur exactly twice, once for rates and once for pitzer. Both are refused as
  // kinds that USE cannot select.
  int kind_errors = 0;
  for (const std::string& s : t.errors()) kind_errors += s == kinds ? 1 : 0;
  EXPECT_EQ(kind_errors, 2);
  EXPECT_TRUE(
      t.has_error("Expecting keyword solution, equilibrium_phases, exchange, surface, "
                  "gas_phase, or solid_solutions."));
  EXPECT_TRUE(t.has_error("Number must be a positive integer."));
  // The refused number -2 leaves the reaction unselected; it is not turned into 2 or 1.
  EXPECT_EQ(t.e->settings.use.irrev_in, 0);
  // A number beyond an int is no number at all.
  ReadEngine big;
  // One error for each of the two lines.
  simulate(big, "USE solution 99999999999\nSAVE solution 99999999999\nEND\n");
  EXPECT_EQ(big.e->messages.input_error_count, 2);
  // A leading minus is a negative number, not a range: SAVE refuses it as USE does.
  ReadEngine negative;
  simulate(negative, "SAVE solution -3\nEND\n");
  EXPECT_TRUE(negative.has_error("Number must be a positive integer."));
  // The flag must stay down, so that a refused SAVE does not store results under some other
  // number.
  EXPECT_EQ(negative.e->settings.save.solution.flag, 0);
  // The line after a USE block is no part of it.
  EXPECT_TRUE(t.has_warning(
      "Unknown input on line 7 of the input, no keyword has been specified: \"7\"; it is "
      "skipped with the lines up to the next keyword."));
}

TEST(ReadExchange, MasterSpeciesAndHalfReactions) {
  ReadEngine t;
  // The small database ends with END, which would close the read. The text is therefore cut at its
  // last END, the calcium and exchange blocks are appended, and a new END follows, so everything
  // is loaded in one go. The order counts for a reader of this text: Ca+2 is set up before the
  // exchange reaction that uses it.
  ASSERT_EQ(t.load(std::string(kaldera::testing::tiny_database)
                       .substr(0, std::string(kaldera::testing::tiny_database).rfind("END")) +
                   "SOLUTION_MASTER_SPECIES\nCa Ca+2 0 Ca 40.08\nSOLUTION_SPECIES\n"
                   "Ca+2 = Ca+2\n log_k 0\n"
                   "EXCHANGE_MASTER_SPECIES\n X X-\n"
                   "EXCHANGE_SPECIES\n X- = X-\n log_k 0\n"
                   " Na+ + X- = NaX\n log_k 0\n -gamma 4.0 0.075\n"
                   " Ca+2 + 2X- = CaX2\n log_k 0.8\n -gamma 0 0\n"
                   "END\n"),
            0)
      << t.all_errors();
  Engine& e = *t.e;
  master* x = find_master(e, "X");
  ASSERT_NE(x, nullptr);
  // 5 is the type that marks exchange here; the species NaX and the phase CaX2 carry it too.
  EXPECT_EQ(x->type, 5);
  EXPECT_EQ(x->primary, 1);
  EXPECT_EQ(*x->s->name, "X-");
  EXPECT_DOUBLE_EQ(x->elt->gfw, 0.0);
  ReadEngine lower;
  // Both names must begin with a capital. The first line fails on the element x, the second on the
  // species y-, and a line that fails in either place creates no master species, as the lookup of
  // Y shows.
  simulate(lower, "EXCHANGE_MASTER_SPECIES\n x X-\n Y y-\nEND\n");
  EXPECT_TRUE(lower.has_error("Reading element for master species."));
  EXPECT_TRUE(lower.has_error("Reading master species name."));
  EXPECT_EQ(lower.e->messages.parse_error_count, 2);
  EXPECT_EQ(find_master(*lower.e, "Y"), nullptr);

  const species* nax = lookup_species(e, "NaX");
  const species* cax2 = lookup_species(e, "CaX2");
  ASSERT_NE(nax, nullptr);
  ASSERT_NE(cax2, nullptr);
  // The equivalents are the number of X in the formula: 1 in NaX, 2 in CaX2.
  EXPECT_DOUBLE_EQ(nax->equivalents, 1.0);
  EXPECT_DOUBLE_EQ(cax2->equivalents, 2.0);
  EXPECT_EQ(nax->species_type, 5);
  // Two nonzero -gamma values select form 2 and are stored as given.
  EXPECT_EQ(nax->exchange_activity_model, 2);
  EXPECT_DOUBLE_EQ(nax->activity_a, 4.0);
  EXPECT_DOUBLE_EQ(nax->activity_b, 0.075);
  EXPECT_EQ(cax2->exchange_activity_model, 1);  // a = b = 0: the Davies form
  // The zero from the input is replaced by 99.9 in this case, so activity_b cannot be read as the
  // number the user wrote.
  EXPECT_DOUBLE_EQ(cax2->activity_b, 99.9);
  EXPECT_EQ(cax2->activity_model, 4);
  // Every exchange species stands as a phase of its name too.
  const phase* p = find_phase(e, "CaX2", nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type, 5);
  EXPECT_EQ(p->check_equation, 0);
  EXPECT_EQ(*p->formula, "CaX2");
}

TEST(ReadExchange, OffsetWithoutNumberStopsTheRead) {
  ReadEngine t;
  // The positive result reports the failure of the read as a whole, besides the message.
  EXPECT_GT(simulate(t, "EXCHANGE_SPECIES\n Na+ + X- = NaX\n -offset\n -davies\nEND\n"), 0);
  EXPECT_TRUE(t.has_error("No offset for log K given"));
  ReadEngine u;
  // The early -davies fails because no reaction exists yet, but reading goes on and the later
  // -offset still reaches NaX. There is no log_k line, so the stored value is 0 + 0.25.
  simulate(u, "EXCHANGE_SPECIES\n -davies\n Na+ + X- = NaX\n -offset 0.25\nEND\n");
  EXPECT_TRUE(u.has_error("No reaction defined before option, davies."));
  EXPECT_DOUBLE_EQ(lookup_species(*u.e, "NaX")->log_k_data[0], 0.25);
}

TEST(ReadExchange, ComponentsAndTheirLinks) {
  ReadEngine t;
  // Each line shows another form. A number after the formula is the amount. A name there is a
  // mineral, unless a word such as kin makes it a kinetic reaction, and the number that follows is
  // the proportion. In the last form the amount comes first, and the name after it is a rate.
  simulate(t,
           "EXCHANGE 2 clay\n"
           " CaX2 0.05\n"
           " NaX Calcite 0.5\n"
           " KX Kfeld kin 0.2\n"
           " MgX2 Dolomite equilibrium_phase 0.1\n"
           " NH4X 0.01 Urea 2\n"
           " -equilibrate 1\n"
           " -gammas false\n"
           "END\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  exchange* x = search_exchange(*t.e, 2, nullptr, 0);
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->components.size(), 5u);
  const exchange_component& ca = x->components[0];
  EXPECT_DOUBLE_EQ(ca.moles, 0.05);
  // Totals are the formula times the amount.
  double x_total = 0.0, ca_total = 0.0;
  for (const elt_list& el : ca.totals) {
    // An entry without an element marks the end of the list, so the loop must stop there before it
    // uses the name.
    if (el.elt == nullptr) break;
    if (*el.elt->name == "X") x_total = el.coef;
    if (*el.elt->name == "Ca") ca_total = el.coef;
  }
  // Two X in each CaX2: 2 x 0.05 = 0.1, against 1 x 0.05 for Ca.
  EXPECT_DOUBLE_EQ(x_total, 0.1);
  EXPECT_DOUBLE_EQ(ca_total, 0.05);
  EXPECT_EQ(*x->components[1].phase_name, "Calcite");
  EXPECT_DOUBLE_EQ(x->components[1].phase_proportion, 0.5);
  // No amount can be given together with a mineral, so moles is set to 1.0 and the proportion
  // carries the number from the line.
  EXPECT_DOUBLE_EQ(x->components[1].moles, 1.0);
  // A component is linked to a mineral or to a rate; with the rate set, the phase name stays null.
  EXPECT_EQ(x->components[2].phase_name, nullptr);
  EXPECT_EQ(*x->components[2].rate_name, "Kfeld");
  EXPECT_DOUBLE_EQ(x->components[2].phase_proportion, 0.2);
  EXPECT_EQ(*x->components[3].phase_name, "Dolomite");
  EXPECT_EQ(*x->components[4].rate_name, "Urea");
  EXPECT_DOUBLE_EQ(x->components[4].moles, 0.01);
  // These flags describe the whole exchanger and are raised as soon as one component has such a
  // link.
  EXPECT_EQ(x->related_phases, 1);
  EXPECT_EQ(x->related_rate, 1);
  // -equilibrate stores the solution number and raises a separate flag next to it.
  EXPECT_EQ(x->n_solution, 1);
  EXPECT_EQ(x->solution_equilibria, 1);
  EXPECT_EQ(x->pitzer_exchange_gammas, 0);
}

// The faulty line adds no component, but the exchanger itself is still stored, which is why the
// search result can be used directly below.
TEST(ReadExchange, ComponentErrorsDropTheLine) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {" cax2 0.1", "Expected exchanger name to begin with a capital letter."},
      {" CaX2", "Expected concentration of exchanger, mineral name, or kinetic reaction name."},
      {" NaX 0.1 Rate", "Expected a coefficient to relate exchange to kinetic reaction.\n"},
      {" NaX Calcite",
       "Character string expected to be 'equilibrium_phase' or 'kinetics' to "
       "relate exchange to mineral or kinetic reaction.\n"},
      {" NaX Calcite equi",
       "Expected a coefficient to relate exchanger to mineral or kinetic "
       "reaction.\n"},
      {" -equilibrate", "Expected a solution number with which to equilibrate exchanger."},
  };
  for (const Case& c : cases) {
    ReadEngine t;
    simulate(t, std::string("EXCHANGE 1\n") + c.line + "\nEND\n");
    EXPECT_TRUE(t.has_error(c.message)) << c.line << "\n" << t.all_errors();
    EXPECT_TRUE(search_exchange(*t.e, 1, nullptr, 0)->components.empty()) << c.line;
  }
}

TEST(ReadKnobsPrint, OptionsSwitchesAndErrors) {
  ReadEngine t;
  // Options without a usable number differ: -conv and -tolerance x end at 1e-8 and 1e-15, while
  // the second iterations line leaves the 250 alone. None of these is an error, so the single
  // error comes from the stray line. The word iterations is accepted without a dash because it is
  // complete.
  simulate(t,
           "KNOBS\n -iter 250\n -step 20\n -conv\n -diagonal_scale 0\n -debug\n -log\n"
           " -tolerance x\n -numerical_derivatives false\n iterations\n stray line\nEND\n");
  const convergence_settings& k = t.e->settings.knobs;
  EXPECT_EQ(k.iterations, 250);  // the later iterations line without a number keeps it
  EXPECT_DOUBLE_EQ(k.step_size, 20.0);
  EXPECT_DOUBLE_EQ(k.convergence_tolerance, 1e-8);
  EXPECT_EQ(k.diagonal_scale, 1);  // the word 0 is no F
  EXPECT_EQ(k.debug_model, 1);
  EXPECT_EQ(t.e->settings.print.logfile, 1);
  EXPECT_DOUBLE_EQ(k.tolerance, 1e-15);
  EXPECT_EQ(k.numerical_derivatives, 0);
  EXPECT_TRUE(t.has_error("Unknown input in KNOBS keyword."));
  EXPECT_EQ(t.e->messages.input_error_count, 1);
  // An earlier value is kept by a later block that names nothing.
  simulate(t, "DEBUG\n -step 5\nEND\n");
  EXPECT_EQ(t.e->settings.knobs.iterations, 250);
  EXPECT_DOUBLE_EQ(t.e->settings.knobs.step_size, 5.0);
  EXPECT_EQ(t.e->keywords.counts[24], 1);

  // The order matters: -reset false switches off a group of outputs, and -species true then turns
  // one of them on again. In reverse order species would end up off.
  simulate(t,
           "PRINT\n -reset false\n -species true\n -warnings -1\n -censor 0.01\n -other\n"
           " -bogus\nEND\n");
  const print_switches& p = t.e->settings.print;
  EXPECT_EQ(p.species, 1);
  EXPECT_EQ(p.totals, 0);
  EXPECT_EQ(p.headings, 0);
  // These three switches are outside the group that -reset changes, so they are still on.
  EXPECT_EQ(p.use, 1);
  EXPECT_EQ(p.selected_output, 1);
  EXPECT_EQ(p.status, 1);
  // A negative limit is stored as it is, not refused or replaced.
  EXPECT_EQ(t.e->settings.warning_limit, -1);
  EXPECT_DOUBLE_EQ(t.e->settings.censor_species, 0.01);
  EXPECT_TRUE(t.has_error("Unknown input in PRINT keyword."));
}

// The engine's file handler too, its text streams into sink, so files are really opened.
void with_files(ReadEngine& t, std::ostringstream& sink) {
  // Registered in addition to the engine's own set-up, because the selected-output tests need a
  // real file to be opened or to fail.
  register_output_handler(*t.e, file_output_handler, nullptr);
  EngineStreams& s = t.e->messages.streams;
  // Screen, output and log text all go to the caller's stream. The selected-output stream is not
  // redirected, so its file is still created on disk.
  for (std::ostream** o : {&s.screen_stream, &s.output_stream, &s.log_stream}) *o = &sink;
}

// A selected-output file in a directory of its own, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // The process id keeps test programs that run at the same time apart, and the counter
    // separates several directories within one process.
    path = std::filesystem::temp_directory_path() /
           ("korva_so_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(path);
  }
  // Removes the directory with its contents, also when a failed ASSERT leaves the test early.
  ~TempDir() { std::filesystem::remove_all(path); }
  // Kept as a static inside a function so that the count is shared by all objects without a
  // definition outside the struct.
  static int& counter() {
    static int n = 0;
    return n;
  }
};

TEST(ReadSelectedOutput, ListsSwitchesAndFile) {
  // Declared before the engine, so it is destroyed after it, and the directory goes only when the
  // engine is finished.
  TempDir dir;
  const std::string file = (dir.path / "out.tsv").string();
  ReadEngine t;
  std::ostringstream sink;
  with_files(t, sink);
  // Tighter than usual, to show that -high_precision does not loosen a tolerance that is already
  // small.
  t.e->settings.knobs.convergence_tolerance = 1e-14;
  simulate(t, "SELECTED_OUTPUT\n -file " + file +
                  "\n -totals Ca Mg\n Na\n na\n -mol Ca+2 (CO2)\n -act h+\n -si Calcite\n"
                  " -isotopes [13C]\n -reset false\n -ph true\n -high_precision\n"
                  " -selected_output false\nEND\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  const selected_output_settings& so = t.e->settings.selected_output;
  EXPECT_EQ(so.in, 1);
  EXPECT_EQ(so.new_def, 1);
  // The lines after -totals continue its list: Ca, Mg and Na are kept, and the lower-case na is
  // dropped with a warning. The activity list stays empty for the same reason, because h+ is its
  // only entry.
  ASSERT_EQ(so.totals.size(), 3u);
  EXPECT_EQ(*so.totals[2], "Na");
  EXPECT_TRUE(t.has_warning("Expected element name to begin with upper case letter."));
  EXPECT_TRUE(t.has_warning("Expected species name to begin with upper case letter."));
  EXPECT_EQ(so.molalities.size(), 2u);
  EXPECT_TRUE(so.activities.empty());
  // -ph true comes after -reset false and so prevails, while simulation and step remain off.
  // user_punch is not touched by the reset.
  EXPECT_EQ(so.ph, 1);
  EXPECT_EQ(so.simulation, 0);
  EXPECT_EQ(so.step, 0);
  EXPECT_EQ(so.user_punch, 1);
  EXPECT_EQ(so.high_precision, 1);
  EXPECT_DOUBLE_EQ(t.e->settings.knobs.convergence_tolerance, 1e-14);
  // This option goes to the print switches. It turns off the writing, yet the file is opened
  // anyway, as the next check shows.
  EXPECT_EQ(t.e->settings.print.selected_output, 0);
  EXPECT_TRUE(std::filesystem::exists(file));

  // A second block replaces the lists but adds to the isotopes.
  simulate(t, "SELECTED_OUTPUT\n -totals K\n -isotopes [18O]\n -high_precision\nEND\n");
  EXPECT_EQ(so.totals.size(), 1u);
  EXPECT_EQ(so.isotopes.size(), 2u);
  EXPECT_TRUE(so.molalities.empty());
}

TEST(ReadSelectedOutput, DataLineWithoutOptionAndUnopenableFile) {
  ReadEngine t;
  std::ostringstream sink;
  with_files(t, sink);
  // Ca comes before an option has started a list, and -file takes no further lines, so both Ca and
  // more are unknown input. The directory does not exist, which makes opening the file fail.
  simulate(t, "SELECTED_OUTPUT\n Ca\n -file /nonexistent-dir/x/out.sel\n more\nEND\n");
  int unknown = 0;
  // Each comparison adds 1 for a match and 0 otherwise, so the sum is the number of times the
  // message occurs.
  for (const std::string& s : t.errors())
    unknown += s == "Unknown input in SELECTED_OUTPUT keyword.";
  EXPECT_EQ(unknown, 2);
  EXPECT_TRUE(t.has_error("Can't open file, /nonexistent-dir/x/out.sel."));
}

}  // namespace
