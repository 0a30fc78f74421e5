// The KINETICS and RATES readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geochem/core/entity_ops.h"
#include "geochem/core/saved_values.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Feeds KINETICS and RATES blocks to an engine as text, then checks the stored records and the
// messages. read_kinetics puts the keyword line before the body and END after it, reads the block
// and looks the record up by number, so callers check the pointer for null before using it. The
// error and step tables build a new ReadEngine for each case, so no record or message carries
// over. After a further read into the same engine the tests look the record up again rather than
// rely on an earlier pointer.
kinetics* read_kinetics(ReadEngine& t, const std::string& body, int number = 1) {
  t.read("KINETICS " + std::to_string(number) + "\n" + body + "END\n", 0);
  return search_kinetics(*t.e, number, nullptr, 0);
}

// With no -formula, the reactant name itself becomes the only formula entry, with coefficient 1.
// With neither -m nor -m0, both amounts are 1, while moles starts at 0.
TEST(ReadKinetics, OneReactantLineGetsEveryDefault) {
  ReadEngine t;
  kinetics* k = read_kinetics(t, " Calcite\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->reactants.size(), 1u);
  const kinetic_reactant& r = k->reactants[0];
  EXPECT_EQ(*r.rate_name, "Calcite");
  ASSERT_EQ(r.formula.size(), 1u);
  EXPECT_EQ(*r.formula[0].name, "Calcite");
  EXPECT_EQ(r.formula[0].coef, 1.0);
  EXPECT_EQ(r.tol, 1e-8);
  EXPECT_EQ(r.m, 1.0);
  EXPECT_EQ(r.m0, 1.0);
  EXPECT_EQ(r.moles, 0.0);
  EXPECT_EQ(k->steps, std::vector<double>{1.0});
  // A positive count_steps is the length of the expanded step list, here the single default step
  // of 1.0.
  EXPECT_EQ(k->count_steps, 1);
  EXPECT_EQ(k->runge_kutta, 3);
  EXPECT_EQ(k->bad_step_max, 500);
  EXPECT_EQ(k->cvode, 0);
  EXPECT_EQ(k->cvode_order, 5);
  EXPECT_EQ(k->cvode_steps, 100);
  EXPECT_EQ(t.e->settings.use.kinetics_in, 1);
  EXPECT_EQ(t.e->settings.use.n_kinetics_user, 1);
}

// An option line applies to the reactant named last, and "m 2" shows that the dash may be left
// out. The integration settings after Organic_C belong to the whole record, not to that reactant.
TEST(ReadKinetics, ReactantOptionsAndIntegrationSettings) {
  ReadEngine t;
  kinetics* k = read_kinetics(t,
                              " Calcite\n"
                              "  -m0 0.5\n"
                              "  -tol 1e-10\n"
                              "  -formula CaCO3 1 Mg 0.5\n"
                              "  -parms 1.5 surface 2\n"
                              "  -parameters 3\n"
                              " Organic_C\n"
                              "  m 2\n"
                              " -step_divide 10\n"
                              " -rk 6.7\n"
                              " -bad_step_max 20\n"
                              " -cvode\n"
                              " -cvode_steps 250\n"
                              " -cvode_order 3\n",
                              4);
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->reactants.size(), 2u);
  const kinetic_reactant& cal = k->reactants[0];
  EXPECT_EQ(cal.m0, 0.5);
  EXPECT_EQ(cal.m, 0.5);  // only m0 given
  EXPECT_EQ(cal.tol, 1e-10);
  ASSERT_EQ(cal.formula.size(), 2u);
  EXPECT_EQ(*cal.formula[0].name, "CaCO3");
  EXPECT_EQ(cal.formula[0].coef, 1.0);
  EXPECT_EQ(*cal.formula[1].name, "Mg");
  EXPECT_EQ(cal.formula[1].coef, 0.5);
  // Parameters collect over repeated option lines. Numbers go to d_params and words to c_params,
  // each in input order, so "1.5 surface 2" followed by "3" gives {1.5, 2, 3} and {"surface"}; the
  // place of the word among the numbers is not kept.
  EXPECT_EQ(cal.d_params, (std::vector<double>{1.5, 2.0, 3.0}));
  ASSERT_EQ(cal.c_params.size(), 1u);
  EXPECT_EQ(*cal.c_params[0], "surface");
  const kinetic_reactant& org = k->reactants[1];
  EXPECT_EQ(org.m, 2.0);
  EXPECT_EQ(org.m0, 2.0);  // only m given
  EXPECT_EQ(k->step_divide, 10.0);
  EXPECT_EQ(k->runge_kutta, 6);  // the integer part
  EXPECT_EQ(k->bad_step_max, 20);
  EXPECT_EQ(k->cvode, 1);
  EXPECT_EQ(k->cvode_steps, 250);
  EXPECT_EQ(k->cvode_order, 3);

  // A bare -cvode gave 1 above; the word false after it must give 0, so the option has to read its
  // argument.
  read_kinetics(t, " Quartz\n -cvode false\n", 5);
  EXPECT_EQ(search_kinetics(*t.e, 5, nullptr, 0)->cvode, 0);
}

TEST(ReadKinetics, StepLists) {
  struct Case {
    const char* lines;
    std::vector<double> steps;
    int count;
  };
  // A term n*t adds n steps of t: 4*10 2*5 3 gives 4 + 2 + 1 = 7 entries. Repeated -steps lines
  // append, and 0*7 adds nothing. "in 10 steps" keeps the one total time and stores the count as
  // -10, so the sign tells equal increments from a list. A trailing word such as seconds is passed
  // over.
  const Case cases[] = {
      {" -steps 4*10 2*5 3\n", {10, 10, 10, 10, 5, 5, 3}, 7},
      {" -steps 100 200\n -steps 0*7 300\n", {100, 200, 300}, 3},
      {" -steps 3600 in 10 steps\n", {3600}, -10},
      {" -steps 3600 seconds\n", {3600}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ReadEngine t;
    kinetics* k = read_kinetics(t, std::string(" Calcite\n") + c.lines);
    EXPECT_TRUE(t.errors().empty()) << t.all_errors();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->steps, c.steps);
    EXPECT_EQ(k->count_steps, c.count);
  }
}

TEST(ReadKinetics, InputErrors) {
  struct Case {
    const char* lines;
    const char* message;
  };
  // Most cases name reactant A first, so that the option itself is what fails; the first leaves
  // the name out on purpose. In the case of too many steps, 5 + 2147483647 = 2147483652 does not
  // fit a 32-bit int, so the message shows the right sum only if it is formed in a wider type.
  const Case cases[] = {
      {" -m 1\n", "No rate name has been defined."},
      {" A\n -tol x\n", "Expecting numerical value for tolerance."},
      {" A\n -m lots\n", "Expecting numerical value for moles of reactant."},
      {" A\n -m0 -\n", "Expecting numerical value for initial moles of reactant."},
      {" A\n -formula 2 CaCO3\n", "Reading relative coefficient of reactant."},
      {" A\n -formula CaCO3 ?\n", "Reading relative coefficient of reactant."},
      {" A\n -steps 100 200 in 10 steps\n",
       "To define equal time increments, only one total time should be defined."},
      {" A\n -steps 100 in 0 steps\n",
       "Expecting positive number for number of equal time increments for kinetics."},
      {" A\n -steps 2*x\n",
       "Format error in multiple, equal KINETICS timesteps.\nCorrect is (for example): 20 4*10 "
       "2*5 3\n"},
      // A fractional count is no count: it must not turn into two steps of 0.5.
      {" A\n -steps 2.5*3\n",
       "Format error in multiple, equal KINETICS timesteps.\nCorrect is (for example): 20 4*10 "
       "2*5 3\n"},
      {" A\n -steps 5*1 2147483647*1\n",
       "Too many KINETICS time steps, 2147483652; at most 100000 steps can be calculated in one "
       "batch reaction."},
      {" A\n -step_divide none\n", "Expecting numerical value for step_divide."},
      {" A\n -runge_kutta fast\n", "Expecting order for Runge-Kutta method."},
      {" A\n -bad_step_max many\n", "Expecting maximal bad steps number."},
      {" A\n -cvode_steps 1e300\n", "Expecting maximum number of steps for one call to cvode."},
      {" A\n -cvode_order high\n", "Expecting number of terms (order) used in cvode (1-5)."},
      {" A\n -bogus 1\n", "Unknown input in KINETICS keyword."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ReadEngine t;
    kinetics* k = read_kinetics(t, c.lines);
    EXPECT_TRUE(t.has_error(c.message)) << t.all_errors();
    ASSERT_NE(k, nullptr);  // the record holds what was read
    // No case gives a usable -cvode_steps, so the default must survive. This matters for 1e300,
    // which reads as a number but fits no int.
    EXPECT_EQ(k->cvode_steps, 100);
  }
}

TEST(ReadKinetics, LaterBlockReplacesTheRecordCompletely) {
  ReadEngine t;
  read_kinetics(t, " Calcite\n -m 3\n Dolomite\n -cvode\n -steps 10 20\n", 2);
  kinetics* k = read_kinetics(t, " Quartz\n", 2);
  // A second block with the same number takes the place of the first and adds no entry.
  EXPECT_EQ(t.e->entities.kinetics_list.size(), 1u);
  ASSERT_EQ(k->reactants.size(), 1u);
  EXPECT_EQ(*k->reactants[0].rate_name, "Quartz");
  // The later block names neither -cvode nor -steps, so both must return to their defaults instead
  // of keeping 1 and {10, 20}.
  EXPECT_EQ(k->cvode, 0);
  EXPECT_EQ(k->steps, std::vector<double>{1.0});
}

TEST(ReadRates, ProgramsAreStoredAsTextAndReplacedByName) {
  ReadEngine t;
  t.read(
      "RATES\n"
      "CALCITE\n"
      "-start\n"
      "10 rate = parm(1) * (1 - SR(\"Calcite\"))\n"
      "20 save rate * time\n"
      "-end\n"
      "Organic_C\n"
      "10 save -m * 1e-6 * time\n"
      "END\n",
      0);
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  ASSERT_EQ(t.e->saved.rates.size(), 2u);
  // The name was typed CALCITE and is found as calcite: the lookup ignores case.
  rate* cal = search_rate(*t.e, "calcite", nullptr);
  ASSERT_NE(cal, nullptr);
  // Each program line is stored with a leading semicolon and joined to the rest. The -start and
  // -end lines are not part of the text, and Organic_C shows that they may be left out.
  EXPECT_EQ(cal->commands, ";10 rate = parm(1) * (1 - SR(\"Calcite\"));20 save rate * time");
  EXPECT_EQ(cal->recompile, 1);
  EXPECT_EQ(search_rate(*t.e, "Organic_C", nullptr)->commands, ";10 save -m * 1e-6 * time");

  t.read("RATES\ncalcite\n10 save 0\nEND\n", 0);
  // Replacement ignores case as well, so calcite overwrites CALCITE and the count stays at 2.
  ASSERT_EQ(t.e->saved.rates.size(), 2u);
  cal = search_rate(*t.e, "Calcite", nullptr);
  EXPECT_EQ(cal->commands, ";10 save 0");
  // The stored name takes the spelling of the latest definition.
  EXPECT_EQ(*cal->name, "calcite");
}

TEST(ReadRates, LinesBeforeAnyRateNameAreErrors) {
  ReadEngine t;
  t.read("RATES\n-start\n10 save 1\n20 end\n-bogus\nEND\n", 0);
  int missing = 0;
  for (const std::string& s : t.errors()) missing += s == "No rate name has been defined." ? 1 : 0;
  // The exact count matters: one message for the whole block would give 1, and one for each of the
  // four lines would give 4.
  EXPECT_EQ(missing, 2);
  EXPECT_TRUE(t.has_error("Unknown input in RATES keyword."));
  EXPECT_TRUE(t.e->saved.rates.empty());
}

}  // namespace
