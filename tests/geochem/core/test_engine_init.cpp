// The engine's initial state and defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/messages.h"

using namespace kaldera;

namespace {

// Gives each test an engine that has been through initialize_engine. The guard turns a stop during
// initialisation into a nonzero result, and the failed assertion then keeps the test body from
// running.
class EngineInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_guarded(*e, [&] { initialize_engine(*e); }), 0);
  }
  std::unique_ptr<Engine> e = std::make_unique<Engine>();
};

TEST_F(EngineInitTest, TablesStartEmptyWithTheirRoom) {
  const EntityTables& t = e->entities;
  EXPECT_TRUE(t.solutions.empty());
  // Only a lower bound is checked, as a vector may reserve more than it was asked for.
  EXPECT_GE(t.solutions.capacity(), 10u);
  EXPECT_TRUE(t.kinetics_list.empty());
  EXPECT_TRUE(t.mixes.empty());
  for (const copy_request_list& list : t.copy_requests) {
    EXPECT_EQ(list.n_count, 0);
    // The list tracks its own capacity, which must agree with the real size of its arrays.
    EXPECT_EQ(list.capacity, 10);
    EXPECT_EQ(list.source.size(), 10u);
  }
  EXPECT_EQ(*t.default_units, "Mol/kgw");
  // Interning the same text gives the same pointer, so default units can be recognised by address.
  EXPECT_EQ(t.default_units, string_intern(*e, "Mol/kgw"));
  EXPECT_EQ(e->work.elts.capacity, 15);
  EXPECT_EQ(e->work.elts.count, 0);
  EXPECT_EQ(e->work.trxn.capacity, 16);
  EXPECT_EQ(e->line_reader.line_capacity, 80);
  EXPECT_EQ(e->settings.transport.cells_list.size(), 1u);
  EXPECT_TRUE(e->saved.rates.empty());
  // The two user programs exist from the start, though without commands, so they can be reached
  // without a null check.
  ASSERT_NE(e->saved.user_print, nullptr);
  ASSERT_NE(e->saved.user_punch, nullptr);
  EXPECT_TRUE(e->saved.user_punch->commands.empty());
}

TEST_F(EngineInitTest, HashTablesHoldKeywordsAndBasicCommands) {
  ASSERT_NE(e->keywords.keyword_hash_table, nullptr);
  // Equal counts show that each keyword got an entry of its own.
  EXPECT_EQ(e->keywords.keyword_hash_table->key_count, keyword_count);
  ASSERT_NE(e->kinetics.basic_keyword_table, nullptr);
  EXPECT_EQ(e->kinetics.basic_keyword_table->key_count, basic_command_count);
  const auto* quit =
      hash_search<const basic_command>(*e->kinetics.basic_keyword_table, "quit", nullptr, 0);
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->data->kind, 69);
  EXPECT_NE(e->db.species_hash, nullptr);
  EXPECT_NE(e->db.phase_hash, nullptr);
  EXPECT_NE(e->db.element_hash, nullptr);
  EXPECT_NE(e->db.logk_hash, nullptr);
  EXPECT_NE(e->solver.isotopes.calculate_value_hash, nullptr);
  EXPECT_NE(e->solver.isotopes.isotope_alpha_hash, nullptr);
}

// SetUp has filled the table once already; a second fill must leave the count as it was and the
// lookups working.
TEST_F(EngineInitTest, KeywordTableCanBeFilledAgain) {
  ASSERT_EQ(keyword_table_init(*e), 1);
  EXPECT_EQ(e->keywords.keyword_hash_table->key_count, keyword_count);
  // The return value tells only that the word matched; the keyword's number is left in the line
  // reader.
  EXPECT_EQ(find_keyword(*e, "KNOBS"), 1);
  EXPECT_EQ(e->line_reader.current_keyword, 24);
}

TEST_F(EngineInitTest, ConstantExpressionIsDefined) {
  // A modifiable string is needed because lookup_logk lower-cases it in place.
  std::string name = "XCONSTANTX";
  const logk* k = lookup_logk(*e, name);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(*k->name, "xconstantx");
  EXPECT_DOUBLE_EQ(k->log_k[0], 1.0);
  // The saved coefficients must match the working ones.
  EXPECT_DOUBLE_EQ(k->log_k_original[0], 1.0);
}

TEST_F(EngineInitTest, SettingsDefaults) {
  const EngineSettings& s = e->settings;
  EXPECT_EQ(s.knobs.iterations, 100);
  EXPECT_DOUBLE_EQ(s.knobs.tolerance, 1e-15);
  EXPECT_DOUBLE_EQ(s.knobs.step_size, 100.0);
  EXPECT_DOUBLE_EQ(s.knobs.pe_step_size, 10.0);
  EXPECT_DOUBLE_EQ(s.knobs.convergence_tolerance, 1e-8);
  EXPECT_EQ(s.knobs.diagonal_scale, 0);
  EXPECT_DOUBLE_EQ(s.ln10, std::log(10.0));
  EXPECT_EQ(s.print.echo_input, 1);
  EXPECT_EQ(s.print.selected_output, 1);
  EXPECT_EQ(s.print.alkalinity, 0);
  EXPECT_EQ(s.print.logfile, 0);
  EXPECT_EQ(s.warning_limit, 100);
  EXPECT_EQ(s.censor_species, 0.0);
  // Selected output is switched on for printing but not defined: rows are discarded.
  EXPECT_EQ(s.selected_output.in, 0);
  EXPECT_EQ(s.selected_output.ph, 1);
  EXPECT_EQ(s.selected_output.temperature, 0);
  EXPECT_TRUE(s.selected_output.totals.empty());
  EXPECT_EQ(s.transport.bc_first, 3);
  EXPECT_DOUBLE_EQ(s.transport.diffusion_coefficient, 3e-10);
  EXPECT_DOUBLE_EQ(s.transport.temperature_retardation, 2.0);
  EXPECT_EQ(s.advection.warnings, 1);
  EXPECT_EQ(s.database_keyword_allowed, 1);
  EXPECT_EQ(s.simulation, 0);
  EXPECT_EQ(e->messages.warning_count, 0);
  EXPECT_EQ(e->messages.output_to_log, 0);
  EXPECT_EQ(e->solver.pitzer.pitzer_model_on, 0);
  EXPECT_EQ(e->solver.pitzer.pitzer_macinnes, 1);
  EXPECT_EQ(e->solver.pitzer.pitzer_use_etheta, 1);
  EXPECT_EQ(e->kinetics.cell_no, -99);
  EXPECT_EQ(e->solver.model.model_rebuild_pending, 1);  // the first model is built anew
}

TEST_F(EngineInitTest, DefaultsSteerTheFileHandler) {
  std::ostringstream selected, screen, output;
  e->messages.streams.selected_output_stream = &selected;
  e->messages.streams.screen_stream = &screen;
  e->messages.streams.output_stream = &output;
  register_output_handler(*e, file_output_handler, nullptr);

  // No SELECTED_OUTPUT block yet: the row is discarded although printing is on.
  emit_message(*e, msg_selected_output, "row\n");
  EXPECT_TRUE(selected.str().empty());
  // Nothing but this flag changes between the two identical rows, so it alone decides whether a
  // row is written.
  e->settings.selected_output.in = 1;
  emit_message(*e, msg_selected_output, "row\n");
  EXPECT_EQ(selected.str(), "row\n");

  // With the warning count cleared, the first 101 warnings reach the screen.
  for (int i = 0; i < 105; ++i) report_warning(*e, "w");
  std::size_t shown = 0;
  // Counts the warning lines by searching on from one character past the last match, until npos
  // ends the loop.
  for (std::size_t pos = screen.str().find("WARNING: w\n"); pos != std::string::npos;
       pos = screen.str().find("WARNING: w\n", pos + 1)) {
    ++shown;
  }
  // The default limit is 100, yet 101 lines get through: the warning that takes the count past the
  // limit is still shown, and the remaining four of the 105 are dropped.
  EXPECT_EQ(shown, 101u);
  // Detaches the local streams. The fixture's engine outlives them, and a message emitted during
  // its teardown would otherwise write to destroyed objects.
  e->messages.streams = EngineStreams{};
}

TEST_F(EngineInitTest, FreeModelArraysTwiceIsHarmless) {
  ModelState& m = e->solver.model;
  m.unknowns.push_back(new_unknown());
  // The count is kept apart from the vector, so it has to be set by hand here and reset by the
  // call under test.
  m.count_unknowns = 1;
  m.jacobian.assign(4, 1.0);
  m.residual.assign(2, 0.5);
  EXPECT_EQ(free_model_arrays(*e), 1);
  EXPECT_TRUE(m.unknowns.empty());
  EXPECT_EQ(m.count_unknowns, 0);
  EXPECT_TRUE(m.jacobian.empty());
  // Zero capacity shows that the memory was given back; clear() alone would leave it allocated.
  EXPECT_EQ(m.jacobian.capacity(), 0u);
  // The second call meets empty arrays and still reports success.
  EXPECT_EQ(free_model_arrays(*e), 1);
  EXPECT_TRUE(m.residual.empty());
}

}  // namespace
