// LLNL_AQUEOUS_MODEL_PARAMETERS, NAMED_EXPRESSIONS and COPY blocks.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/geochem/input/test_dispatcher_util.h"

namespace kaldera {
namespace {

using testing::InputEngine;

// The line break is part of the expected text, so the search succeeds only if both halves come out
// together and in this order.
const char* const equal_error =
    "Must define equal number (>0) of temperatures, dh_a, dh_b, and bdot parameters\nin "
    "LLNL_AQUEOUS_MODEL";
const char* const co2_error =
    "Must define 5 CO2 activity coefficient parameters in LLNL_AQUEOUS_MODEL";
const char* const order_error = "Temperatures must be in ascending order in LLNL_AQUEOUS_MODEL";

// One row: the body of a block without its keyword line, the exact number of input errors, and
// texts that must each occur somewhere in the output.
struct LlnlCase {
  const char* block;
  int errors;
  std::vector<const char*> messages;
};

// The rows mix long option names with the short ones, such as -dh_a and -adh. In the first row
// dh_b runs over two lines and 4*0.04 stands for four values, so all lists reach the four
// temperatures. In the last row the temperatures end at abc, leaving just 0, which matches the
// single value of each other list; the 7 is not read. A line without an option gives three errors,
// as the empty lists then fail both count checks.
TEST(LlnlBlock, TableOfBlocks) {
  const LlnlCase cases[] = {
      {" -temperatures 0 25 60 100\n -dh_a 0.49 0.51 0.54 0.60\n -dh_b 0.32 0.33\n 0.33 0.34\n"
       " -bdot 4*0.04\n -co2_coefs 0.1 0.2 0.3 0.4 0.5\n",
       0,
       {}},
      {" -temp 0 60 25\n -adh 3*1\n -bdh 3*1\n -b_dot 3*1\n -c_co2 5*1\n", 1, {order_error}},
      {" -temp 0 25 25\n -adh 3*1\n -bdh 3*1\n -b_dot 3*1\n -c_co2 5*1\n",
       0,
       {}},  // equal neighbours
      {" -temp 9 9\n -temp 0 25\n -adh 2*1\n -bdh 2*1\n -b_dot 2*1\n -c_co2 5*1\n",
       0,
       {}},  // replaced
      {" -temp 0 25\n -adh 1\n -bdh 2*1\n -b_dot 2*1\n -c_co2 4*1\n", 2, {equal_error, co2_error}},
      {"0 25\n",
       3,
       {"Unknown input in LLNL_AQUEOUS_MODEL_PARAMETERS keyword.", equal_error, co2_error}},
      {" -temp 0 abc 7\n -adh 1\n -bdh 1\n -b_dot 1\n -c_co2 5*1\n",
       0,
       {}},  // the list stops at abc
  };
  for (const LlnlCase& c : cases) {
    SCOPED_TRACE(c.block);
    // A new engine for each row, because the error count and the output add up within one engine.
    InputEngine t;
    t.read(std::string("LLNL_AQUEOUS_MODEL_PARAMETERS\n") + c.block + "END\n");
    // The count is compared exactly, since the search for messages below would not notice an
    // additional error.
    EXPECT_EQ(t.e.messages.input_error_count, c.errors) << t.out();
    for (const char* m : c.messages) EXPECT_NE(t.out().find(m), std::string::npos) << m;
  }
  // Reads the first row again to check the stored values, this time under the shorter keyword and
  // without END, so the block has to be finished by the end of the text.
  InputEngine t;
  t.read(std::string("LLNL_AQUEOUS_MODEL\n") + cases[0].block);
  const llnl_parameters& p = t.e.settings.llnl;
  EXPECT_EQ(p.temperatures, (std::vector<double>{0, 25, 60, 100}));
  EXPECT_EQ(p.dh_b, (std::vector<double>{0.32, 0.33, 0.33, 0.34}));
  EXPECT_EQ(p.bdot, (std::vector<double>(4, 0.04)));
  EXPECT_EQ(p.co2_coefs.size(), 5u);
}

TEST(NamedExpressions, OptionsOfOneExpression) {
  InputEngine t;
  // The option gives 1000 ln(alpha). Dividing by 1000 ln(10), about 2302.585, turns it into log10,
  // so this input must be stored as 1.0. std::to_string writes six decimals only, hence the
  // tolerance below.
  const double ln_alpha = 1000.0 * std::log(10.0);
  t.read("NAMED_EXPRESSIONS\nLog_alpha_O18\n -ln_alpha1000 " + std::to_string(ln_alpha) +
         "\nCO2_logk\n log_k -1.47\n -delta_h -4.776 kcal\n -add_logk Log_alpha_O18 2\nEND\n");
  EXPECT_EQ(t.e.messages.input_error_count, 0) << t.out();
  std::string name = "log_alpha_o18";
  const logk* a = lookup_logk(t.e, name);
  ASSERT_NE(a, nullptr);
  // Slot 2 is the first coefficient of the analytical expression. A constant there, with zeros in
  // slots 3 to 6, is a log K that does not vary with temperature.
  EXPECT_NEAR(a->log_k[2], 1.0, 1e-6);
  for (int i = 3; i < log_k_count; ++i) EXPECT_EQ(a->log_k[i], 0.0);
  EXPECT_NEAR(a->log_k_original[2], 1.0, 1e-6);
  name = "co2_logk";
  const logk* b = lookup_logk(t.e, name);
  ASSERT_NE(b, nullptr);
  // log_k_original holds the set as it was written, without the share of the added Log_alpha_O18.
  EXPECT_EQ(b->log_k_original[0], -1.47);
  // Enthalpies are stored in kJ: -4.776 kcal x 4.184 = -19.982784.
  EXPECT_NEAR(b->log_k_original[1], -4.776 * 4.184, 1e-12);
  // The unit code still tells which unit was written, here 0 for kcal, although the value itself
  // is already converted.
  EXPECT_EQ(b->delta_h_units, 0);
  ASSERT_EQ(b->added_expressions.size(), 1u);
  EXPECT_EQ(b->added_expressions[0].coef, 2.0);

  // Defining the same name again empties it.
  t.read("NAMED_EXPRESSIONS\nco2_LOGK\n -log_k 3\nEND\n");
  name = "co2_logk";
  // Looked up afresh after the second read instead of relying on the earlier pointer.
  b = lookup_logk(t.e, name);
  // The second block gives a log K only, so the old enthalpy of about -19.98 must be gone and not
  // merged into the new set.
  EXPECT_EQ(b->log_k_original[1], 0.0);
  EXPECT_TRUE(b->added_expressions.empty());
}

TEST(NamedExpressions, Errors) {
  InputEngine t;
  // For X, -ae fills the analytical slots and -ln_alpha1000 then writes to the same slots, which
  // draws the overwrite warning. The name appears in lower case in that message.
  t.read("NAMED_EXPRESSIONS\n -log_k 1\nX\n -ae 1 2\n -ln_alpha1000 5\n -nonsense\nEND\n");
  const std::string out = t.out();
  EXPECT_NE(out.find("ERROR: No reaction defined before option, log_k."), std::string::npos);
  EXPECT_NE(
      out.find("WARNING: Analytical expression previously defined for x in NAMED_EXPRESSIONS\n"
               "Analytical expression will be overwritten."),
      std::string::npos);
  EXPECT_NE(out.find("ERROR: Unknown option."), std::string::npos);
  EXPECT_EQ(t.e.messages.input_error_count,
            3);  // the option before a name, the unknown option twice
}

// One COPY line with its expected outcome. The numbers matter only if kind is not negative, and
// the error text only if it is -1.
struct CopyCase {
  const char* line;
  int kind;  // -1: an error
  // A single target is stored as a range with equal ends: "3 7" gives source 3, first 7 and last
  // 7.
  int source, first, last;
  const char* error;
};

TEST(CopyBlock, TableOfLines) {
  // Keywords are matched without regard to case and through their aliases. A number too large for
  // an int is refused like a negative one. The unfinished range 4- is taken as target 4, whereas a
  // keyword line such as SOLUTION 3- reports an error. 5-3 is refused but 5-5 is a valid range of
  // one.
  const CopyCase cases[] = {
      {"COPY solution 1 2-5", copy_kind_solution, 1, 2, 5, nullptr},
      {"COPY EQUILIBRIA 3 7", copy_kind_pp_assemblage, 3, 7, 7, nullptr},
      {"copy Kinetics 0 0", copy_kind_kinetics, 0, 0, 0, nullptr},
      {"COPY reaction_temperature 2 4", copy_kind_temperature, 2, 4, 4, nullptr},
      {"COPY solid_solution 2 4", copy_kind_s_s_assemblage, 2, 4, 4, nullptr},
      {"COPY solution 1-3 4", -1, 0, 0, 0,
       "COPY does not accept a range of numbers for source index"},
      {"COPY rates 1 2", -1, 0, 0, 0,
       "Expecting keyword solution, mix, kinetics, reaction, reaction_temperature, "
       "equilibrium_phases, exchange, "
       "surface, gas_phase, or solid_solutions."},
      {"COPY mix -1 2", -1, 0, 0, 0, "Source index number must be a positive integer."},
      {"COPY mix", -1, 0, 0, 0, "Source index number must be a positive integer."},
      {"COPY mix 99999999999 2", -1, 0, 0, 0, "Source index number must be a positive integer."},
      {"COPY mix 1 -2", -1, 0, 0, 0, "Target index number must be a positive integer."},
      {"COPY mix 1 x", -1, 0, 0, 0, "Target index number must be a positive integer."},
      {"COPY mix 1 2-99999999999", -1, 0, 0, 0, "Target index number must be a positive integer."},
      {"COPY mix 1 4-", copy_kind_mix, 1, 4, 4, nullptr},
      {"COPY solution 1 5-3", -1, 0, 0, 0,
       "Target range 5-3 runs backwards; expected n-m with n <= m."},
      {"COPY solution 1 5-5", copy_kind_solution, 1, 5, 5, nullptr},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.line);
    InputEngine t;
    // The result is 1 in the error rows as well: a refused COPY does not end the read.
    EXPECT_EQ(t.read(std::string(c.line) + "\nTITLE next\nEND\n"), 1);
    EXPECT_EQ(t.e.settings.simulation_title, " next");  // the dispatcher goes on after COPY
    // Adding up the lists of all kinds shows a request that went into the wrong one.
    int queued = 0;
    for (int k = 0; k < copy_kind_count; ++k) queued += t.e.entities.copy_requests[k].n_count;
    if (c.kind < 0) {
      EXPECT_EQ(queued, 0);
      EXPECT_EQ(t.e.messages.input_error_count, 1);
      // The message is followed by the offending line as a second ERROR line, yet both together
      // count as one error.
      EXPECT_NE(t.out().find(std::string("ERROR: ") + c.error + "\nERROR: " + c.line),
                std::string::npos)
          << t.out();
      continue;
    }
    EXPECT_EQ(t.e.messages.input_error_count, 0) << t.out();
    const copy_request_list& list = t.e.entities.copy_requests[c.kind];
    // Stops here if nothing was queued, because the first element of each array is read next.
    ASSERT_EQ(list.n_count, 1);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(list.source[0], c.source);
    EXPECT_EQ(list.start[0], c.first);
    EXPECT_EQ(list.end[0], c.last);
  }
}

// COPY is complete on its own line. What follows is outside a block and gives a warning, while the
// request already queued stays.
TEST(CopyBlock, DataLineAfterItIsUnknownInput) {
  InputEngine t;
  t.read("COPY solution 1 2\n more\nEND\n");
  EXPECT_EQ(t.e.messages.warning_count, 1);
  EXPECT_EQ(t.e.entities.copy_requests[copy_kind_solution].n_count, 1);
}

}  // namespace
}  // namespace kaldera
