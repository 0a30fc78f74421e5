/*
 * Checks how text becomes chemistry: element names, numbers, coefficients and charges first, then
 * whole formulas and equations built from them. The parsers read through a cursor and leave their
 * results in work areas of the engine, which helpers copy into plain strings and tokens for
 * comparison. A balance check uses what the latest parse_equation left there, so it has to follow
 * that parse directly. Table-driven cases use a new engine where error counts or screen output
 * matter, so one case cannot colour the next.
 */
#include <gtest/gtest.h>

#include "geocore_test_util.h"
#include "platform/cformat.h"

using kaldera::testing::CapturedEngine;
using namespace kaldera;

namespace {

// The combined element list of a formula as "El:coef El:coef ...", sorted by name.
std::string elements_of(Engine& e, const std::string& formula, bool secondary, int* ok) {
  // The parser adds to the engine's element list and tracks open parentheses there. Both are
  // cleared so that leftovers of an earlier formula do not enter the result.
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor c{formula, 0};
  *ok = secondary ? get_secondary_in_species(e, c, 1.0) : get_elts_in_species(e, c, 1.0);
  // Merges repeated elements into one entry each: the two O groups of CaSO4:2H2O give 4 + 2 = 6.
  elt_list_vector list = elt_list_copy_combined(e);
  std::string out;
  for (const elt_list& entry : list) {
    // A null element marks the end of the list.
    if (entry.elt == nullptr) break;
    if (!out.empty()) out += " ";
    out += *entry.elt->name + ":" + korva::cformat("%g", entry.coef);
  }
  return out;
}

// Error output can continue on a second line with context. Without a line break, find gives npos
// and the whole string is returned.
std::string first_line(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

// Group multipliers and hydrate parts must both be applied. In Al2(SO4)3:18H2O, O is 4 * 3 + 18 =
// 30 and H is 2 * 18 = 36. Charges add no elements, so "+2" alone gives an empty list. In the
// secondary form a valence becomes part of the name without its plus sign, Fe(+3) to Fe(3), while
// (OH) is still read as a group.
TEST(Formula, ElementLists) {
  struct Case {
    const char* formula;
    bool secondary;
    const char* elements;
  } cases[] = {
      {"Fe(OH)2+", false, "Fe:1 H:2 O:2"},
      {"CaSO4:2H2O", false, "Ca:1 H:4 O:6 S:1"},
      {"CaSO4:H2O", false, "Ca:1 H:2 O:5 S:1"},
      {"Al2(SO4)3:18H2O", false, "Al:2 H:36 O:30 S:3"},
      {"Ca(HCO3)2", false, "C:2 Ca:1 H:2 O:6"},
      {"[13C]O2", false, "O:2 [13C]:1"},
      {"H[13C]O3-", false, "H:1 O:3 [13C]:1"},
      {"e-", false, "e:1"},
      {"Ca0.5Mg0.5CO3", false, "C:1 Ca:0.5 Mg:0.5 O:3"},
      {"Fe+3", false, "Fe:1"},
      {"CH3COO-", false, "C:2 H:3 O:2"},
      {"Hfo_wOH", false, "H:1 Hfo_w:1 O:1"},
      {"", false, ""},
      {"+2", false, ""},
      {"Fe(+3)", true, "Fe(3):1"},
      {"S(-2)", true, "S(-2):1"},
      {"C(OH)2", true, "C:1 H:2 O:2"},
      {"Fe(+2)(OH)2", true, "Fe(2):1 H:2 O:2"},
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    int ok = 0;
    EXPECT_EQ(elements_of(t.e, c.formula, c.secondary, &ok), c.elements) << c.formula;
    EXPECT_EQ(ok, 1) << c.formula;
    // An empty screen also rules out warnings, which would leave ok at 1.
    EXPECT_EQ(t.screen.str(), "") << c.formula;
    EXPECT_EQ(t.e.parser.parenthesis_depth, 0);
  }
}

// Return value and error count are checked separately because they do not always agree. An
// unclosed "[13C" returns 1 in the plain form though it counts an error, and 0 in the secondary
// form. Empty parentheses give a warning with no count.
TEST(Formula, ElementListErrors) {
  // 300 digits and, below, 300 letters exceed the 255-character limit for a number and for a name.
  const std::string long_number = "Ca" + std::string(300, '1');
  const std::string long_name = "C" + std::string(300, 'a');
  struct Case {
    std::string formula;
    bool secondary;
    int ok;
    int count;  // input_error_count afterwards
    std::string message;
  } cases[] = {
      {"Ca(", false, 0, 1, "ERROR: Unbalanced parentheses."},
      {"Ca(OH", false, 0, 1, "ERROR: Unbalanced parentheses."},
      {"Ca)2", false, 0, 1, "ERROR: Too many right parentheses."},
      {"Ca$", false, 0, 1, "ERROR: Parsing error in get_elts_in_species, unexpected character, $."},
      {"ea", false, 0, 1, "ERROR: Parsing error in get_elts_in_species, unexpected character, e."},
      {"Fe$", true, 0, 1,
       "ERROR: Parsing error in get_secondary_in_species, unexpected character, $."},
      {"[13C", false, 1, 1, "ERROR: No ending bracket (]) for element name"},
      {"[13C", true, 0, 1, "ERROR: Did not find ending bracket (])"},
      {"Ca.", false, 0, 1, "ERROR: Converting number in get_num, .."},
      {long_number, false, 0, 1, "ERROR: Number was greater than MAX_LENGTH characters."},
      {long_name, false, 0, 1,
       "ERROR: Element name greater than MAX_LENGTH (255) characters, " + long_name + "."},
      {"Ca()", false, 1, 0, "WARNING: Empty parentheses."},
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    // Starts at -1, a value no case expects, so a result that was never stored fails the check.
    int ok = -1;
    elements_of(t.e, c.formula, c.secondary, &ok);
    EXPECT_EQ(ok, c.ok) << c.formula;
    EXPECT_EQ(t.e.messages.input_error_count, c.count) << c.formula;
    EXPECT_EQ(first_line(t.screen.str()), c.message) << c.formula;
  }
}

// The field next is the cursor position after the name, which can differ from the name's length:
// Fe(+3) consumes 6 characters but yields the 5 of Fe(3). In C(OH)2 the parenthesis holds no
// valence, so reading stops after C.
TEST(Formula, ElementNames) {
  CapturedEngine t;
  struct Case {
    const char* text;
    bool valence;
    const char* name;
    std::size_t next;
  } cases[] = {
      {"Fe(+3)", true, "Fe(3)", 6}, {"S(-2)", true, "S(-2)", 5},    {"C(OH)2", true, "C", 1},
      {"Fe(+3)", false, "Fe", 2},   {"[13C]O2", false, "[13C]", 5}, {"Hfo_w2", false, "Hfo_w", 5},
      {"Xyz2", false, "Xyz", 3},    {"[]x", false, "[", 1},
  };
  for (const Case& c : cases) {
    cursor cur{c.text, 0};
    std::string name;
    int length = 0;
    int ok = c.valence ? get_elt_with_valence(t.e, cur, name, &length)
                       : get_elt(t.e, cur, name, &length);
    EXPECT_EQ(ok, 1) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(length, static_cast<int>(name.size()));
    EXPECT_EQ(cur.pos, c.next) << c.text;
  }
  // With nothing to read the call fails, reports the error and counts it.
  cursor empty{"", 0};
  std::string name;
  int length = 0;
  EXPECT_EQ(get_elt(t.e, empty, name, &length), 0);
  EXPECT_EQ(t.screen.str(), "ERROR: Empty string in get_elt.  Expected an element name.\n");
  EXPECT_EQ(t.e.messages.input_error_count, 1);
  EXPECT_EQ(get_elt_with_valence(t.e, empty, name, &length), 0);
  EXPECT_EQ(t.e.messages.input_error_count, 2);  // the valence form counts it as well
}

// A missing number means 1.0 and leaves the cursor in place, as in H2O. A second decimal point
// ends the number, so 1.5.2 gives 1.5 and stops at position 3.
TEST(Formula, Numbers) {
  CapturedEngine t;
  struct Case {
    const char* text;
    double value;
    std::size_t next;
  } cases[] = {
      {"2H2O", 2.0, 1}, {"H2O", 1.0, 0}, {"0.5O2", 0.5, 3}, {"1.5.2", 1.5, 3}, {".25x", 0.25, 3}};
  for (const Case& c : cases) {
    cursor cur{c.text, 0};
    double v = 0.0;
    EXPECT_EQ(get_num(t.e, cur, &v), 1);
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    EXPECT_EQ(cur.pos, c.next) << c.text;
  }
}

// A bare sign stands for 1 or -1 and is consumed, while text starting with an element, a bracket
// or a parenthesis gives 1.0. Two signs before a number cannot be converted.
TEST(Formula, Coefficients) {
  struct Case {
    std::string text;
    int ok;
    double coef;
    std::size_t next;
    std::string message;
  } cases[] = {
      {"2H2O", 1, 2.0, 1, ""},
      {"+H2O", 1, 1.0, 1, ""},
      {"-e-", 1, -1.0, 1, ""},
      {"0.5O2", 1, 0.5, 3, ""},
      {"H2O", 1, 1.0, 0, ""},
      {"(OH)", 1, 1.0, 0, ""},
      {"+[13C]O2", 1, 1.0, 1, ""},
      {"+-2H", 0, 0.0, 3, "ERROR: Error converting coefficient in get_coef, +-2."},
      {"*H", 0, 0.0, 0, "ERROR: Illegal equation construct detected in get_coef."},
      {std::string(300, '1') + "H", 0, 0.0, 255,
       "ERROR: Coefficient has more than MAX_LENGTH characters."},
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    cursor cur{c.text, 0};
    // Preset to a value no case expects, so both the stored result and the zero set on failure are
    // seen to be written.
    double coef = -9.0;
    EXPECT_EQ(get_coef(t.e, &coef, cur), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(coef, c.coef) << c.text;
    } else {
      EXPECT_EQ(coef, 0.0);
    }
    // The cursor position is checked for successes alone; next in the failing rows is not
    // compared.
    if (c.ok) {
      EXPECT_EQ(cur.pos, c.next) << c.text;
    }
    EXPECT_EQ(first_line(t.screen.str()), c.message) << c.text;
  }
  // The second line of the message shows the text at fault, which first_line cuts off in the loop
  // above.
  CapturedEngine t;
  std::string text = "*H";
  cursor cur{text, 0};
  double coef = 0.0;
  get_coef(t.e, &coef, cur);
  EXPECT_EQ(t.screen.str(), "ERROR: Illegal equation construct detected in get_coef.\n\t*H.\n");
}

// parse_charge also rewrites its text in one standard form: a charge of one becomes the bare sign,
// zero becomes empty, and "++" and "+2.0" both become "+2". Many leading zeros do no harm, since
// +0000000000003 shortens to +3, but -12345678901 cannot be written back and fails.
TEST(Formula, Charges) {
  struct Case {
    const char* text;
    int ok;
    double charge;
    const char* canonical;
    const char* message;
  } cases[] = {
      {"", 1, 0.0, "", ""},
      {"+", 1, 1.0, "+", ""},
      {"++", 1, 2.0, "+2", ""},
      {"---", 1, -3.0, "-3", ""},
      {"-1", 1, -1.0, "-", ""},
      {"+1", 1, 1.0, "+", ""},
      {"+0", 1, 0.0, "", ""},
      {"-2", 1, -2.0, "-2", ""},
      {"+2.0", 1, 2.0, "+2", ""},
      {"+1.5", 1, 1.5, "+1.5", ""},
      {"+2x", 0, 0.0, "+2x", "ERROR: Error in character string for charge, +2x."},
      {"+-", 0, 0.0, "+-", "ERROR: Error in character string for charge, +-."},
      {"2", 0, 0.0, "2", "ERROR: Character string for charge does not start with + or -,\t2."},
      {"+0000000000003", 1, 3.0, "+3", ""},
      {"-12345678901", 0, 0.0, "",
       "ERROR: Error converting charge to character string, -12345678901."},
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    // Needs its own string because the call changes it in place.
    std::string text = c.text;
    double charge = -99.0;
    EXPECT_EQ(parse_charge(t.e, text, &charge), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(charge, c.charge) << c.text;
      EXPECT_EQ(text, c.canonical) << c.text;
    }
    EXPECT_EQ(first_line(t.screen.str()), c.message) << c.text;
  }
}

// A copy of one reaction term that stays valid when the engine's work area is used again.
struct Token {
  std::string name;
  double z;
  double coef;
};

// Takes the first count entries of the work reaction, in their stored order. Call it before the
// next parse_equation, which replaces them.
std::vector<Token> tokens(const Engine& e) {
  std::vector<Token> out;
  for (int i = 0; i < e.work.trxn.count; ++i) {
    const work_token& w = e.work.trxn.token[static_cast<std::size_t>(i)];
    out.push_back({*w.name, w.z, w.coef});
  }
  return out;
}

// The last argument of parse_equation tells which side holds the thing being defined: 1 for the
// first species on the right, 0 for the phase on the left. Either way that term comes first with
// coefficient -1, and the terms on the other side here get 1.
TEST(Equations, SpeciesAndPhaseForms) {
  CapturedEngine t;
  Engine& e = t.e;
  elt_list_vector elements;
  std::string species_eq = "Ca+2 + CO3-2 = CaCO3";
  ASSERT_EQ(parse_equation(e, species_eq, elements, 1), 1);
  EXPECT_EQ(species_eq, "Ca+2+CO3-2=CaCO3");  // white space removed in place
  std::vector<Token> tk = tokens(e);
  ASSERT_EQ(tk.size(), 3u);
  EXPECT_EQ(tk[0].name, "CaCO3");
  EXPECT_EQ(tk[0].coef, -1.0);
  // Byte order puts capital O before small a, so CO3-2 precedes Ca+2.
  EXPECT_EQ(tk[1].name, "CO3-2");  // sorted by bytes after the first
  EXPECT_EQ(tk[1].z, -2.0);
  EXPECT_EQ(tk[1].coef, 1.0);
  EXPECT_EQ(tk[2].name, "Ca+2");
  EXPECT_EQ(tk[2].coef, 1.0);
  ASSERT_EQ(elements.size(), 4u);  // C, Ca, O and the end entry, as the species' formula
  EXPECT_EQ(*elements[2].elt->name, "O");
  EXPECT_EQ(elements[2].coef, 3.0);
  EXPECT_EQ(elements[3].elt, nullptr);
  // Works on the reaction left by the parse above, so no other equation may be parsed in between.
  EXPECT_EQ(check_equation_balance(e, 1), 1);

  // The phase name need not be a formula; its elements would come from the other side of the
  // equation if they were needed.
  std::string phase_eq = "Calcite = Ca+2 + CO3-2";
  ASSERT_EQ(parse_equation(e, phase_eq, elements, 0), 1);
  tk = tokens(e);
  ASSERT_EQ(tk.size(), 3u);
  EXPECT_EQ(tk[0].name, "Calcite");
  EXPECT_EQ(tk[0].coef, -1.0);
  EXPECT_EQ(tk[1].coef, 1.0);
  EXPECT_EQ(tk[2].coef, 1.0);

  std::string gas = "CO2(g) = CO2";
  ASSERT_EQ(parse_equation(e, gas, elements, 0), 1);
  ASSERT_EQ(elements.size(), 3u);  // "(g)" is not part of the formula
  EXPECT_EQ(*elements[0].elt->name, "C");
  EXPECT_EQ(elements[1].coef, 2.0);
}

// Elements and charge must both balance. For gypsum, O is 6 on the left and 4 + 2 on the right;
// for 2H2O = O2 + 4H+ + 4e- the charges cancel as 4 - 4 = 0. Bracketed isotopes are balanced under
// their own names.
TEST(Equations, BalanceOfTextbookReactions) {
  struct Case {
    const char* equation;
    int association;
  } cases[] = {
      {"CaCO3 = Ca+2 + CO3-2", 0},
      {"CaSO4:2H2O = Ca+2 + SO4-2 + 2H2O", 0},
      {"Al2(SO4)3:18H2O = 2Al+3 + 3SO4-2 + 18H2O", 0},
      {"H2O = OH- + H+", 1},
      {"Fe+2 = Fe+3 + e-", 1},
      {"0.5O2 + 2H+ + 2e- = H2O", 1},
      {"CO3-2 + 2H+ = CO2 + H2O", 1},
      {"[13C]O3-2 + H+ = H[13C]O3-", 1},
      {"Ca+2 + 2HCO3- = Ca(HCO3)2", 1},
      {"2H2O = O2 + 4H+ + 4e-", 1},
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    std::string eq = c.equation;
    elt_list_vector elements;
    ASSERT_EQ(parse_equation(t.e, eq, elements, c.association), 1) << c.equation;
    EXPECT_EQ(check_equation_balance(t.e, c.association), 1) << c.equation << "\n"
                                                             << t.screen.str();
    EXPECT_EQ(t.screen.str(), "");
  }
}

// Parsed 1 with a message means the text was readable and the balance check found the fault, as
// with CaCO4 giving 4 O against 3. Parsed 0 means parse_equation itself refused it. Elements and
// charges can balance and still fail when the defined species has a coefficient other than 1.
TEST(Equations, Errors) {
  struct Case {
    const char* equation;
    int association;
    int parsed;
    const char* message;
  } cases[] = {
      {"Ca+2 + CO3-2 = CaCO4", 1, 1, "ERROR: Equation does not balance for element, O."},
      {"Ca+2 + CO3-2 = CaCO3+", 1, 1, "ERROR: Equation is not charge balanced."},
      {"2Ca+2 + 2CO3-2 = 2CaCO3", 1, 1,
       "ERROR: Coefficient of first species on rhs is not equal to 1.0."},
      {"2CaCO3 = 2Ca+2 + 2CO3-2", 0, 1,
       "ERROR: Coefficient of mineral (first on lhs) is not equal to 1.0."},
      {"Ca+2 + CO3-2", 1, 0, "ERROR: Equation has no equal sign."},
      {"=", 1, 0, "ERROR: Equation has no species."},
      {" = ", 0, 0, "ERROR: Equation has no species."},
      {"Ca+2 & CO3-2 = X", 1, 0, "ERROR: Character is not allowed, & (octal: 46)."},
      {"_X = CaCO3", 1, 0, "ERROR: Illegal equation construct detected in get_coef."},
      {"Ca+2 + [13C = X", 1, 0, "ERROR: No final bracket \"]\" for element name, [13C=X."},
  };
  for (const Case& c : cases) {
    CapturedEngine t;
    std::string eq = c.equation;
    elt_list_vector elements;
    int parsed = parse_equation(t.e, eq, elements, c.association);
    EXPECT_EQ(parsed, c.parsed) << c.equation;
    // The balance is checked only after a successful parse, because a refused equation leaves no
    // complete reaction to check.
    if (parsed) {
      EXPECT_EQ(check_equation_balance(t.e, c.association), 0) << c.equation;
    }
    EXPECT_EQ(first_line(t.screen.str()), c.message) << c.equation;
  }
  // The second line prints the equation as it stands after white space was removed.
  CapturedEngine t;
  std::string eq = "Ca+2 + CO3-2";
  elt_list_vector elements;
  parse_equation(t.e, eq, elements, 1);
  EXPECT_EQ(t.screen.str(), "ERROR: Equation has no equal sign.\n\tCa+2+CO3-2\n");
}

}  // namespace
