// The REACTION_TEMPERATURE, GAS_PHASE and SOLID_SOLUTIONS readers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geochem/core/entities.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/strings.h"
#include "geochem/input/failure_dump.h"
#include "tests/geochem/input/test_database_support.h"

using namespace kaldera;
using kaldera::dbtest::ReadEngine;

namespace {

// Stands in a numeric field when the input names a component but gives no number, so a missing
// value can be told from a real zero. It is compared with EXPECT_EQ, so it has to equal the
// readers' own value exactly.
constexpr double not_read = -99999999.0;

// Wraps the body in a complete numbered block and looks the definition up by the same number. Each
// body line must end in a newline, because END is appended directly and would otherwise join the
// last data line; an empty body is fine. The pointer refers to a record held by the engine in t,
// so t must outlive it.
temperature* read_temperature(ReadEngine& t, const std::string& body, int number = 1) {
  t.read("REACTION_TEMPERATURE " + std::to_string(number) + "\n" + body + "END\n", 0);
  return search_temperature(*t.e, number, nullptr);
}

// Works as read_temperature does, with the same demand on newlines and on the lifetime of t.
gas_phase* read_gas(ReadEngine& t, const std::string& body, int number = 1) {
  t.read("GAS_PHASE " + std::to_string(number) + "\n" + body + "END\n", 0);
  return search_gas_phase(*t.e, number, nullptr);
}

// The same pattern again; the number also appears in the reader's messages, as "assemblage 6", so
// tests that match whole messages depend on it.
s_s_assemblage* read_ss(ReadEngine& t, const std::string& body, int number = 1) {
  t.read("SOLID_SOLUTIONS " + std::to_string(number) + "\n" + body + "END\n", 0);
  return search_s_s_assemblage(*t.e, number, nullptr);
}

TEST(ReadReactionTemperature, ListsIncrementsAndErrors) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<double> t;
    // Positive for a plain list and negative for equal increments: "15 25 in 10 steps" keeps the
    // two end temperatures and stores -10, while "5 10 60" stores 3. With no data the list holds
    // the default 25 but the count stays 0.
    int count;
    const char* error;  // nullptr: none
  } cases[] = {
      {"increments", " 15 25 in 10 steps\n", {15.0, 25.0}, -10, nullptr},
      {"list over lines", " 5 10\n 60\n", {5.0, 10.0, 60.0}, 3, nullptr},
      {"no data", "", {25.0}, 0, nullptr},
      {"three values and in",
       " 5 10 15 in 3\n",
       {5.0, 10.0, 15.0},
       3,
       "To define equal increments, exactly two temperatures should be defined."},
      {"no step count",
       " 15 25 in steps\n",
       {15.0, 25.0},
       2,
       "Expecting positive number for calculation of temperature increments."},
      {"zero steps",
       " 15 25 in 0 steps\n",
       {15.0, 25.0},
       2,
       "Expecting positive number for calculation of temperature increments."},
      {"step count beyond int",
       " 15 25 in 99999999999 steps\n",
       {15.0, 25.0},
       2,
       "Expecting positive number for calculation of temperature increments."},
      {"at absolute zero",
       " 25 -273.15 -300\n",
       {25.0},
       1,
       "Temperature must be above -273.15 C (0 kelvin)."},
  };
  // A new engine for each case keeps errors and definitions of one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadEngine t;
    temperature* rec = read_temperature(t, c.body, 2);
    ASSERT_NE(rec, nullptr);
    // Checked for the failing cases too, since a refused line still leaves a usable record. With
    // "15 25 in 0 steps" the increments are given up and the two temperatures remain a plain list
    // with count 2; with "25 -273.15 -300" just the 25 is kept, absolute zero itself being
    // refused.
    EXPECT_EQ(rec->t, c.t);
    EXPECT_EQ(rec->count_t, c.count);
    if (c.error == nullptr) {
      EXPECT_TRUE(t.errors().empty()) << t.all_errors();
    } else {
      ASSERT_FALSE(t.errors().empty());
      // A find result of 0 means the first message starts with the expected text, so anything the
      // reader appends after it does not matter.
      EXPECT_EQ(t.errors()[0].find(c.error), 0u) << t.all_errors();
    }
    // Reading a block also selects it for use. The cases are read as number 2, so that a selection
    // left at number 1 would be noticed.
    EXPECT_EQ(t.e->settings.use.temperature_in, 1);
    EXPECT_EQ(t.e->settings.use.n_temperature_user, 2);
  }
}

TEST(ReadReactionTemperature, RedefinitionReplacesInPlace) {
  ReadEngine t;
  // Both blocks with number 3 are in one read. The second has to take over the existing record:
  // appending would give two entries, and merging would leave 10 and 20 in the list.
  t.read("REACTION_TEMPERATURE 3\n 10 20\nREACTION_TEMPERATURE 3\n 40\nEND\n", 0);
  ASSERT_EQ(t.e->entities.temperatures.size(), 1u);
  EXPECT_EQ(t.e->entities.temperatures[0]->t, std::vector<double>{40.0});
  EXPECT_EQ(t.e->entities.temperatures[0]->count_t, 1);
}

TEST(ReadGasPhase, DefaultsOptionsAndSortedComponents) {
  ReadEngine t;
  gas_phase* g = read_gas(t, " CO2(g) 0.03\n ch4(g)\n N2(g) 0.7\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, 1);
  EXPECT_EQ(g->total_p, 1.0);
  EXPECT_EQ(g->volume, 1.0);
  EXPECT_DOUBLE_EQ(g->temperature, 298.15);
  ASSERT_EQ(g->components.size(), 3u);
  // The components were given as CO2, ch4, N2. Ignoring case, "ch4" comes before "CO2" because h
  // precedes o; a plain byte comparison would put the capital C first and swap these two.
  EXPECT_EQ(*g->components[0].name, "ch4(g)");
  // The line "ch4(g)" has no pressure. That is no error, and the field keeps the marker instead of
  // becoming zero.
  EXPECT_EQ(g->components[0].p_read, not_read);
  EXPECT_EQ(*g->components[1].name, "CO2(g)");
  EXPECT_EQ(g->components[1].p_read, 0.03);
  EXPECT_EQ(*g->components[2].name, "N2(g)");
  EXPECT_EQ(t.e->settings.use.gas_phase_in, 1);

  ReadEngine u;
  // This block sets each option away from the first block's values where it can, and gives
  // "temperature" without a dash to show that the bare word is taken as an option and not as a gas
  // name.
  g = read_gas(u,
               " -fixed_volume\n -pressure 2.5\n -volume 10\n temperature 25\n"
               " -equilibrate with solution 7\n CO2(g)\n",
               4);
  EXPECT_TRUE(u.errors().empty()) << u.all_errors();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, 2);
  EXPECT_EQ(g->total_p, 2.5);
  EXPECT_EQ(g->volume, 10.0);
  // Input is in Celsius and storage in kelvin: 25 + 273.15 = 298.15.
  EXPECT_DOUBLE_EQ(g->temperature, 298.15);
  EXPECT_EQ(g->solution_equilibria, 1);
  EXPECT_EQ(g->new_definition, 1);
  // The solution number is kept as a reference. Solution 7 is not defined in this input and the
  // read still reports no error, so the reader does not check that it exists.
  EXPECT_EQ(g->n_solution, 7);
}

TEST(ReadGasPhase, InputErrors) {
  struct Case {
    const char* body;
    // Matched against the start of the first message. The number 99999999999 does not fit a 32-bit
    // int, whose largest value is 2147483647, and gets the same message as a missing number.
    const char* error;
  } cases[] = {
      {" CO2(g) lots\n", "Expected partial pressure of gas in gas phase."},
      {" -equil\n", "Expected a solution number with which to equilibrate gas phase."},
      {" -equil 99999999999\n", "Expected a solution number with which to equilibrate gas phase."},
      {" -pressure high\n", "Expected total pressure of gas phase."},
      {" -temp -273.15\n", "Temperature of gas phase must be above -273.15 C (0 kelvin)."},
      {" -temperature -400\n", "Temperature of gas phase must be above -273.15 C (0 kelvin)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReadEngine t;
    gas_phase* g = read_gas(t, c.body);
    ASSERT_NE(g, nullptr);
    // One bad line must count as exactly one error; a reader that reported the same mistake twice
    // would fail here.
    EXPECT_EQ(t.e->messages.input_error_count, 1);
    ASSERT_FALSE(t.errors().empty());
    EXPECT_EQ(t.errors()[0].find(c.error), 0u) << t.all_errors();
    // What was refused leaves the defaults, so no later step divides by a zero temperature.
    EXPECT_DOUBLE_EQ(g->temperature, 298.15);
    EXPECT_EQ(g->total_p, 1.0);
  }
}

TEST(ReadSolidSolutions, ComponentsFormsAndSorting) {
  ReadEngine t;
  // Covers both ways of naming components: -comp may be repeated for an ideal solution, while
  // -comp1 and -comp2 name the two members of a nonideal one. Zn_sol is given first so that the
  // sorting has something to do.
  s_s_assemblage* ss = read_ss(t,
                               " Zn_sol\n"
                               "  -comp Calcite 0.1\n"
                               "  -comp Smithsonite\n"
                               " calc_sol\n"
                               "  -comp1 Calcite 0.1\n"
                               "  -comp2 Siderite 0.2\n"
                               "  -gugg_kj 3.0 1.0\n"
                               "  -tempc 30\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  ASSERT_NE(ss, nullptr);
  ASSERT_EQ(ss->solid_solutions.size(), 2u);
  const solid_solution& calc = ss->solid_solutions[0];
  const solid_solution& zn = ss->solid_solutions[1];
  // Sorted without regard to case, c before Z. In byte order the capital Z would come first, and
  // the two references above would be exchanged.
  EXPECT_EQ(*calc.name, "calc_sol");
  EXPECT_EQ(*zn.name, "Zn_sol");
  // input_case records which option supplied the parameters, here 7 for -gugg_kj. The numbers are
  // stored in p just as given, 3.0 and 1.0, with no conversion at this stage.
  EXPECT_EQ(calc.input_case, 7);
  EXPECT_EQ(calc.p[0], 3.0);
  EXPECT_EQ(calc.p[1], 1.0);
  EXPECT_DOUBLE_EQ(calc.tk, 303.15);
  ASSERT_EQ(calc.comps.size(), 2u);
  EXPECT_EQ(*calc.comps[0].name, "Calcite");
  EXPECT_EQ(calc.comps[0].moles, 0.1);
  EXPECT_EQ(*calc.comps[1].name, "Siderite");
  EXPECT_EQ(calc.comps[1].moles, 0.2);
  // The ideal one keeps its components in order, defaults everywhere.
  EXPECT_EQ(zn.input_case, 0);
  EXPECT_EQ(zn.p[0], 0.0);
  EXPECT_EQ(zn.p[1], 0.0);
  EXPECT_EQ(zn.total_moles, not_read);
  ASSERT_EQ(zn.comps.size(), 2u);
  EXPECT_EQ(*zn.comps[1].name, "Smithsonite");
  EXPECT_EQ(zn.comps[1].moles, not_read);
  // Unlike moles, which keeps the marker for Smithsonite, the initial amount starts from zero.
  EXPECT_EQ(zn.comps[1].initial_moles, 0.0);
  EXPECT_EQ(t.e->settings.use.s_s_assemblage_in, 1);
}

TEST(ReadSolidSolutions, ParameterCountsAndTemperatureWarnings) {
  struct Case {
    const char* option;
    // The expected input_case for the option. It is set even when the numbers after the option are
    // too few or unreadable, so the error cases check it as well.
    int form;
    const char* error;  // nullptr: none
  } cases[] = {
      {"-parms 1 2", 0, nullptr},
      {"-gugg_nondimensional 1", 0, nullptr},
      {"-margules 1", 9,
       "Expected alpha2 and alpha3 Margules parameters to calculate a0 and a1, assemblage 6, "
       "solid solution ss"},
      {"-thompson", 8,
       "Expected Wg2 and Wg1 Thompson-Waldbaum parameters to calculate a0 and a1, assemblage 6, "
       "solid solution ss"},
      {"-miscibility_gap 0.2", 3,
       "Expected 2 miscibility gap fractions of component 2 to calculate a0 and a1, assemblage "
       "6, solid solution ss"},
      {"-spinodal_gap 0.2", 4,
       "Expected 2 spinodal gap fractions of component 2 to calculate a0 and a1, assemblage 6, "
       "solid solution ss"},
      {"-critical_point 0.5", 5,
       "Expected fraction of component 2 and critical temperature to calculate a0 and a1, "
       "assemblage 6, solid solution ss"},
      {"-alyotropic_point 0.3", 6,
       "Expected fraction of component 2 and sigma pi at alyotropic point to calculate a0 and "
       "a1, assemblage 6, solid solution ss"},
      {"-activity_coefficients 1 2 0.1", 1,
       "Expected 4 parameters to calculate a0 and a1 from two activity coefficients, "
       "assemblage 6, solid solution ss"},
      {"-distribution_coefficients 1 2 0.1 x", 2,
       "Expected 4 parameters to calculate a0 and a1 from two distribution coefficients, "
       "assemblage 6, solid solution ss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ReadEngine t;
    // Both components are given because a nonideal solid solution without exactly two of them is
    // an error in itself, which would spoil the cases that expect no errors. The options differ in
    // strictness: -gugg_nondimensional accepts a single number, while -margules with one number is
    // an error.
    s_s_assemblage* ss = read_ss(
        t, std::string(" ss\n  -comp1 Calcite 1\n  -comp2 Siderite 1\n  ") + c.option + "\n", 6);
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->solid_solutions.at(0).input_case, c.form);
    if (c.error == nullptr) {
      EXPECT_TRUE(t.errors().empty()) << t.all_errors();
    } else {
      EXPECT_TRUE(t.has_error(c.error)) << t.all_errors();
    }
  }

  ReadEngine t;
  // An option without its value is milder than a bad value: a and b get a warning and fall back to
  // 298.15 K, and no error is raised. Solution c has a proper value and shows that the fallback
  // does not spread to its neighbours.
  s_s_assemblage* ss = read_ss(t, " a\n  -tempk\n b\n  -temp\n c\n  -tempk 350\n");
  EXPECT_TRUE(t.errors().empty()) << t.all_errors();
  ASSERT_EQ(ss->solid_solutions.size(), 3u);
  for (const solid_solution& s : ss->solid_solutions) {
    EXPECT_DOUBLE_EQ(s.tk, *s.name == "c" ? 350.0 : 298.15);
  }
  EXPECT_TRUE(
      t.has_warning("Expected temperature (Kelvin) for parameters, assemblage 1, solid "
                    "solution a, using 298.15 K"));
  EXPECT_TRUE(
      t.has_warning("Expected temperature (Celcius) for parameters, assemblage 1, solid "
                    "solution b, using 25 C"));
}

TEST(ReadSolidSolutions, TemperatureAtOrBelowAbsoluteZeroIsRefused) {
  // The limit itself is refused, in either unit: 0 K and -273.15 C are both errors. Here -temp is
  // read as Celsius, like -tempc.
  for (const char* option : {"-tempk 0", "-tempk -5", "-tempc -273.15", "-temp -300"}) {
    SCOPED_TRACE(option);
    ReadEngine t;
    s_s_assemblage* ss = read_ss(t, std::string(" a\n  ") + option + "\n");
    ASSERT_NE(ss, nullptr);
    EXPECT_TRUE(t.has_error("Temperature of solid solution must be above 0 kelvin."))
        << t.all_errors();
    // The refused number must not reach tk; the default stays in place.
    EXPECT_DOUBLE_EQ(ss->solid_solutions.at(0).tk, 298.15);
  }
}

TEST(ReadSolidSolutions, StructuralErrors) {
  ReadEngine t;
  // Several mistakes in one read, so the reader has to go on after each for the checks below to
  // pass. "three" becomes nonideal through -parms 2 0 but has three components, "two" has an
  // amount that is not a number, and -whatever is no known option.
  read_ss(t,
          " -comp Calcite 1\n"
          " three\n  -comp A 1\n  -comp B 1\n  -comp C 1\n  -parms 2 0\n"
          " two\n  -comp1 A x\n  -comp2 B\n  -whatever\n");
  EXPECT_TRUE(
      t.has_error("Solid solution, three, is nonideal. Must define exactly two components "
                  "(-comp1 and -comp2)."))
      << t.all_errors();
  bool unknown = false, moles = false;
  // Looks through the whole list and matches the start of each message, so the test does not
  // depend on the order in which the errors are reported.
  for (const std::string& s : t.errors()) {
    unknown |= s.find("Unknown input in SOLID_SOLUTIONS keyword.") == 0;
    moles |= s.find("Expected moles of solid solution.") == 0;
  }
  EXPECT_TRUE(unknown) << t.all_errors();
  EXPECT_TRUE(moles) << t.all_errors();
}

// What the failure dump writes of a gas phase and a solid-solution assemblage reads back
// through these readers as the same definitions.
TEST(ReadGasAndSolidSolutions, FailureDumpReadsBack) {
  // w is the engine that writes the dump; r further down starts empty and reads it, so whatever r
  // holds can have come from the text alone.
  ReadEngine w;
  Engine& e = *w.e;
  std::ostringstream dump, sink;
  register_output_handler(e, file_output_handler, nullptr);
  EngineStreams& streams = e.messages.streams;
  // The other streams go to a sink so that dump receives nothing but the blocks to be read back.
  for (std::ostream** o : {&streams.screen_stream, &streams.output_stream, &streams.log_stream})
    *o = &sink;
  streams.dump_stream = &dump;

  e.entities.gas_phases.push_back(std::make_unique<gas_phase>());
  gas_phase* g = e.entities.gas_phases.back().get();
  init_gas_phase(e, g, 3, 3, "");
  g->type = 2;
  g->volume = 2.0;
  g->total_p = 1.5;
  g->temperature = 308.15;
  // The third value is the pressure read and the fourth the moles. They disagree on purpose: 0.04
  // mol in 2 litres at 308.15 K gives 0.04 * 0.0820597 * 308.15 / 2, about 0.5057, not 0.5. N2 has
  // no moles, so its 0.7 has to be written as it stands.
  g->components.push_back({nullptr, string_intern(e, "CO2(g)"), 0.5, 0.04, 0.0});
  g->components.push_back({nullptr, string_intern(e, "N2(g)"), 0.7, 0.0, 0.0});

  e.entities.s_s_assemblages.push_back(std::make_unique<s_s_assemblage>());
  s_s_assemblage* ss = e.entities.s_s_assemblages.back().get();
  init_s_s_assemblage(e, ss, 3, 3, "");
  auto comp = [&](const char* name, double moles) {
    solid_solution_component c;
    c.name = string_intern(e, name);
    c.moles = moles;
    return c;
  };
  solid_solution ideal;
  ideal.name = string_intern(e, "Ba_Sr");
  // These names are not in alphabetical order, so the comparison by index below also shows that
  // components keep their order.
  ideal.comps = {comp("Barite", 0.3), comp("Celestite", 0.01), comp("Anglesite", 0.02)};
  solid_solution mixed;
  mixed.name = string_intern(e, "Carbonates");
  mixed.a0 = 2.5;
  mixed.a1 = -0.3;
  mixed.tk = 310.0;
  mixed.comps = {comp("Calcite", 0.1), comp("Siderite", 0.2)};
  // The names Ba_Sr and Carbonates are already in the reader's sorted order, which lets the loop
  // below pair written and read solutions by index.
  ss->solid_solutions = {ideal, mixed};

  dump_gas_phase_block(e, 3);
  dump_solid_solutions_block(e, 3);

  ReadEngine r;
  r.read(dump.str() + "END\n", 0);
  EXPECT_TRUE(r.errors().empty()) << r.all_errors() << dump.str();
  const gas_phase* gb = search_gas_phase(*r.e, 3, nullptr);
  ASSERT_NE(gb, nullptr) << dump.str();
  EXPECT_EQ(gb->type, 2);
  EXPECT_NEAR(gb->volume, 2.0, 1e-12);
  EXPECT_NEAR(gb->total_p, 1.5, 1e-12);
  // The reader takes Celsius, so the value has been converted both ways and may pick up rounding;
  // the tolerance is wider than for the volume and pressure.
  EXPECT_NEAR(gb->temperature, 308.15, 1e-9);
  ASSERT_EQ(gb->components.size(), 2u);
  EXPECT_EQ(*gb->components[0].name, "CO2(g)");
  // The partial pressure read gives the moles again at the volume and temperature.
  EXPECT_NEAR(gb->components[0].p_read * 2.0 / 0.0820597 / 308.15, 0.04, 1e-8);
  EXPECT_EQ(*gb->components[1].name, "N2(g)");
  EXPECT_NEAR(gb->components[1].p_read, 0.7, 1e-12);

  const s_s_assemblage* sb = search_s_s_assemblage(*r.e, 3, nullptr);
  ASSERT_NE(sb, nullptr) << dump.str();
  ASSERT_EQ(sb->solid_solutions.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const solid_solution& want = ss->solid_solutions[i];
    const solid_solution& got = sb->solid_solutions[i];
    SCOPED_TRACE(*want.name);
    EXPECT_EQ(*got.name, *want.name);
    ASSERT_EQ(got.comps.size(), want.comps.size());
    for (std::size_t j = 0; j < got.comps.size(); ++j) {
      EXPECT_EQ(*got.comps[j].name, *want.comps[j].name);
      EXPECT_NEAR(got.comps[j].moles, want.comps[j].moles, 1e-12);
    }
    EXPECT_EQ(got.input_case, 0);
    // The comparison crosses fields: a0 and a1 of the written solution come back as p[0] and p[1]
    // under input_case 0.
    EXPECT_NEAR(got.p[0], want.a0, 1e-12);
    EXPECT_NEAR(got.p[1], want.a1, 1e-12);
  }
  EXPECT_NEAR(sb->solid_solutions[1].tk, 310.0, 1e-9);
}

}  // namespace
