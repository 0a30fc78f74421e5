// The BASIC interpreter's vocabulary and program store: token kinds, tokenising one line,
// the numbered line list, the variable list and the LIST rendering of a token list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "geochem/core/basic_program.h"

namespace kaldera {

struct Engine;

// Token kinds below 20; keywords (20 and up) carry the kind of the command table.
enum basic_token_kind : int {
  tok_variable = 0,
  tok_number = 1,
  tok_string = 2,
  tok_char = 3,
  tok_plus = 4,
  tok_minus = 5,
  tok_times = 6,
  tok_divide = 7,
  tok_power = 8,
  tok_lparen = 9,
  tok_rparen = 10,
  tok_comma = 11,
  tok_semicolon = 12,
  tok_colon = 13,
  tok_eq = 14,
  tok_lt = 15,
  tok_gt = 16,
  tok_le = 17,
  tok_ge = 18,
  tok_ne = 19,
  tok_and = 20,
  tok_or = 21,
  tok_xor = 22,
  tok_mod = 23,
  tok_not = 24,
  tok_sqr = 25,
  tok_sqrt = 26,
  tok_sin = 27,
  tok_cos = 28,
  tok_tan = 29,
  tok_arctan = 30,
  tok_log = 31,
  tok_exp = 32,
  tok_abs = 33,
  tok_sgn = 34,
  tok_str = 35,
  tok_val = 36,
  tok_chr = 37,
  tok_asc = 38,
  tok_len = 39,
  tok_mid = 40,
  tok_peek = 41,
  tok_rem = 42,
  tok_let = 43,
  tok_print = 44,
  tok_input = 45,
  tok_goto = 46,
  tok_if = 47,
  tok_end = 48,
  tok_stop = 49,
  tok_for = 50,
  tok_next = 51,
  tok_while = 52,
  tok_wend = 53,
  tok_gosub = 54,
  tok_return = 55,
  tok_read = 56,
  tok_data = 57,
  tok_restore = 58,
  tok_gotoxy = 59,
  tok_on = 60,
  tok_dim = 61,
  tok_poke = 62,
  tok_list = 63,
  tok_run = 64,
  tok_new = 65,
  tok_load = 66,
  tok_merge = 67,
  tok_save = 68,
  tok_bye = 69,
  tok_del = 70,
  tok_renum = 71,
  tok_then = 72,
  tok_else = 73,
  tok_to = 74,
  tok_step = 75,
  tok_tc = 76,
  tok_m0 = 77,
  tok_m = 78,
  tok_parm = 79,
  tok_act = 80,
  tok_mol = 81,
  tok_la = 82,
  tok_lm = 83,
  tok_sr = 84,
  tok_si = 85,
  tok_tot = 86,
  tok_tk = 87,
  tok_time = 88,
  tok_log10 = 89,
  tok_sim_time = 90,
  tok_equi = 91,
  tok_gas = 92,
  tok_punch = 93,
  tok_kin = 94,
  tok_s_s = 95,
  tok_mu = 96,
  tok_alk = 97,
  tok_rxn = 98,
  tok_dist = 99,
  tok_misc1 = 100,
  tok_misc2 = 101,
  tok_edl = 102,
  tok_step_no = 103,
  tok_sim_no = 104,
  tok_total_time = 105,
  tok_put = 106,
  tok_get = 107,
  tok_charge_balance = 109,
  tok_percent_error = 110,
  tok_cell_no = 114,
  tok_exists = 115,
  tok_surf = 116,
  tok_lk_species = 117,
  tok_lk_named = 118,
  tok_lk_phase = 119,
  tok_sum_species = 120,
  tok_sum_gas = 121,
  tok_sum_s_s = 122,
  tok_calc_value = 123,
  tok_description = 124,
  tok_sys = 125,
  tok_instr = 126,
  tok_ltrim = 127,
  tok_rtrim = 128,
  tok_trim = 129,
  tok_pad = 130,
  tok_change_por = 131,
  tok_get_por = 132,
  tok_osmotic = 133,
  tok_change_surf = 134,
  tok_porevolume = 135,
  tok_sc = 136,
};

// Kind of a lower-case keyword, or -1 for a name that is none.
int basic_keyword_kind(const Engine& e, std::string_view name);

// The variable of a name, created (scalar, at the head) when it is first seen.
basic_variable* basic_find_variable(basic_program& program, std::string_view name);

void basic_tokenize(const Engine& e, basic_program& program, std::string_view text,
                    basic_token_list& out);

// Normalises line, takes its number and tokenises the rest. A numbered line is stored in
// (or, without tokens, deleted from) the program and out is left empty; returns the
// line number, 0 for none.
int basic_parse_input_line(Engine& e, basic_program& program, std::string& line,
                           basic_token_list& out);

// Stores (or with no tokens deletes) line number; empties the loop stack, resets DATA.
void basic_store_line(basic_program& program, int number, basic_token_list tokens);

const basic_line* basic_find_line(const basic_program& program, int number);

// "%12g" for whole values, "%12.4e" otherwise; "%19g" and "%20.12e" in high precision.
std::string basic_format_number(const Engine& e, double x);

// The text LIST writes for a token list, and the writing itself (message type 8).
std::string basic_render_tokens(const Engine& e, const basic_token_list& tokens);
void basic_list_tokens(Engine& e, const basic_token_list& tokens);

void basic_free_tokens(basic_token_list& tokens);

}  // namespace kaldera
