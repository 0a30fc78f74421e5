// Chemical formulas and equations as the keyword language writes them: element lists of
// formulas (CaSO4:2H2O, Fe(OH)2+, [13C]O2, e-), coefficients, charges and equations
// parsed into the work reaction, and the balance check of a reaction.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "geochem/core/database.h"

namespace kaldera {

struct Engine;

struct ParserState {
  int parenthesis_depth = 0;  // open parentheses of the formula being read
};

inline constexpr int MAX_LENGTH = 256;
inline constexpr double balance_tolerance = 1e-9;

// A cursor into a text: the text and the position of the current character.
struct cursor {
  std::string_view text;
  std::size_t pos = 0;
  char peek(std::size_t ahead = 0) const {
    return pos + ahead < text.size() ? text[pos + ahead] : '\0';
  }
  bool at_end() const { return pos >= text.size(); }
  std::string_view rest() const {
    return pos < text.size() ? text.substr(pos) : std::string_view();
  }
};

int get_num(Engine& e, cursor& c, double* num);
int get_coef(Engine& e, double* coef, cursor& c);
int get_elt(Engine& e, cursor& c, std::string& name, int* length);
int get_elt_with_valence(Engine& e, cursor& c, std::string& name, int* length);
int parse_charge(Engine& e, std::string& charge_text, double* charge);
int get_elts_in_species(Engine& e, cursor& c, double coef);
int get_secondary_in_species(Engine& e, cursor& c, double coef);
// equation has its white space removed in place; elements receives the element list of
// the defined species or phase (coefficients negated, end entry included).
int parse_equation(Engine& e, std::string& equation, elt_list_vector& elements, int association);
int check_equation_balance(Engine& e, int association);

}  // namespace kaldera
