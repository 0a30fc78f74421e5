// Word and token scanners of the keyword language: words of input lines with their
// classes, species names with charges from equations, and redox couples.
#pragma once

#include <string>

#include "geochem/core/formula_parser.h"

namespace kaldera {

struct Engine;

// Word classes.
inline constexpr int word_empty = 2;  // no word left
inline constexpr int word_upper = 4;  // upper-case letter or "["
inline constexpr int word_lower = 5;
inline constexpr int word_number = 6;  // digit, "-" or "."
inline constexpr int word_other = 7;

int copy_next_word(std::string& word, cursor& c, int* length);
int get_token(Engine& e, cursor& c, std::string& token, double* charge, int* length);
int is_legal_name_char(char c);
int parse_redox_couple(Engine& e, std::string& text);

}  // namespace kaldera
