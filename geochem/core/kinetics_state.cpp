/*
 * Builds and releases the lookup from BASIC keyword text to token kind, and puts the integrator's
 * kept values back to their starting state. The lookup's entries point straight into the constant
 * table below, so releasing it frees the chains and segments but not the commands. The functions
 * share the engine's kinetics member and keep nothing of their own.
 */
#include "geochem/core/kinetics_state.h"

#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/hash_table.h"
#include "geochem/core/messages.h"

namespace kaldera {

// Kinds are not positions and need no order: "not" is 24, "mod" 23. Two spellings of one command
// share a kind, as "goto" and "go to" do with 46, "bye" and "quit" with 69.
const basic_command basic_command_table[basic_command_count] = {
    {"and", 20},
    {"or", 21},
    {"xor", 22},
    {"not", 24},
    {"mod", 23},
    {"sqr", 25},
    {"sqrt", 26},
    {"sin", 27},
    {"cos", 28},
    {"tan", 29},
    {"arctan", 30},
    {"log", 31},
    {"exp", 32},
    {"abs", 33},
    {"sgn", 34},
    {"str$", 35},
    {"val", 36},
    {"chr$", 37},
    {"asc", 38},
    {"len", 39},
    {"mid$", 40},
    {"peek", 41},
    {"let", 43},
    {"print", 44},
    {"punch", 93},
    {"input", 45},
    {"goto", 46},
    {"go to", 46},
    {"if", 47},
    {"end", 48},
    {"stop", 49},
    {"for", 50},
    {"next", 51},
    {"while", 52},
    {"wend", 53},
    {"gosub", 54},
    {"return", 55},
    {"read", 56},
    {"data", 57},
    {"restore", 58},
    {"gotoxy", 59},
    {"on", 60},
    {"dim", 61},
    {"poke", 62},
    {"list", 63},
    {"run", 64},
    {"new", 65},
    {"load", 66},
    {"merge", 67},
    {"save", 68},
    {"bye", 69},
    {"quit", 69},
    {"del", 70},
    {"renum", 71},
    {"then", 72},
    {"else", 73},
    {"to", 74},
    {"step", 75},
    {"tc", 76},
    {"tk", 87},
    {"time", 88},
    {"sim_time", 90},
    {"total_time", 105},
    {"m0", 77},
    {"m", 78},
    {"parm", 79},
    {"act", 80},
    {"edl", 102},
    {"surf", 116},
    {"equi", 91},
    {"kin", 94},
    {"gas", 92},
    {"s_s", 95},
    {"misc1", 100},
    {"misc2", 101},
    {"mu", 96},
    {"osmotic", 133},
    {"alk", 97},
    {"lk_species", 117},
    {"lk_named", 118},
    {"lk_phase", 119},
    {"sum_species", 120},
    {"sum_gas", 121},
    {"sum_s_s", 122},
    {"calc_value", 123},
    {"description", 124},
    {"sys", 125},
    {"instr", 126},
    {"ltrim", 127},
    {"rtrim", 128},
    {"trim", 129},
    {"pad", 130},
    {"rxn", 98},
    {"dist", 99},
    {"mol", 81},
    {"la", 82},
    {"lm", 83},
    {"sr", 84},
    {"si", 85},
    {"step_no", 103},
    {"cell_no", 114},
    {"sim_no", 104},
    {"tot", 86},
    {"log10", 89},
    {"charge_balance", 109},
    {"percent_error", 110},
    {"put", 106},
    {"get", 107},
    {"exists", 115},
    {"rem", 42},
    {"change_por", 131},
    {"get_por", 132},
    {"change_surf", 134},
    {"porevolume", 135},
    {"sc", 136},
};

int basic_init_command_table(Engine& e) {
  KineticsState& k = e.kinetics;
  // 230 is twice the 115 commands; the table rounds it up to 256 buckets. A table left from an
  // earlier call is kept.
  if (!k.basic_keyword_table && hash_create(230, k.basic_keyword_table) == 0) {
    report_error(e, "Hash table error in basic commands initialization.", 1);
  }
  for (const basic_command& c : basic_command_table) {
    // A name already present returns its existing entry, not nullptr, so a second call adds
    // nothing and reports no error.
    if (hash_search(*k.basic_keyword_table, c.name, &c, 1) == nullptr) {
      report_error(e, "Hash table error in basic commands initialization.", 1);
    }
  }
  return 1;
}

int basic_free_command_table(Engine& e) {
  KineticsState& k = e.kinetics;
  // 0 here means there was no table to release, so a repeated call does no harm.
  return hash_destroy(k.basic_keyword_table);
}

// Touches neither the command table nor cell_ops, so both survive a reset.
void init_kinetics_globals(Engine& e) {
  KineticsState& k = e.kinetics;
  k.step_x = 0.0;
  k.kin_time_x = 0.0;
  k.rate_time = 0.0;
  k.rate_sim_time = 0.0;
  k.rate_sim_time_start = 0.0;
  k.rate_sim_time_end = 0.0;
  k.cell_no = -99;
  k.last_cell = -99;
  k.count_calls = 0;
  k.count_rk_steps = 0;
  k.count_cvode_steps = 0;
  k.stiff.reset();
  k.cvode_cell_number = -99;
  k.cvode_reactant_count = -99;
  k.reaction_step_start_time = 0.0;
  k.kinetics_time_step = 0.0;
  k.step_iteration_count = 0;
  // clear() empties the vectors but keeps their capacity for the next integration.
  k.kinetics_step_start_moles.clear();
  k.kinetics_substep_start_moles.clear();
  k.saved_phase_amounts.clear();
}

int free_cvode_workspace(Engine& e) {
  // The counters and cvode_cell_number keep their values; with no workspace this does nothing.
  e.kinetics.stiff.reset();
  return 1;
}

}  // namespace kaldera
