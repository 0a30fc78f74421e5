// Entity records are plain values: a copy equals its source and owns every list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entities.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"

using namespace kaldera;

namespace {

// A record of each kind with every list filled, and a change deep inside a nested list.
template <class T>
struct Filled;

// The general template is only declared, so a kind listed for the tests without its own
// specialisation does not compile. In each one, make must give equal records when called twice on
// one engine, and change must alter something that equality looks at.
template <>
struct Filled<solution> {
  static solution make(Engine& e) {
    auto s = new_solution(e);
    s->user_number = 3;
    s->description = "well";
    s->ph = 7.2;
    concentration_entry ca;
    ca.description = string_intern(e, "Ca");
    ca.moles = 1e-3;
    // Goes in at the front because new_solution leaves an end entry in the list, and that entry
    // has to stay last.
    s->totals.insert(s->totals.begin(), ca);
    s->master_activities.push_back({string_intern(e, "Ca"), -3.0});
    s->species_gammas.push_back({string_intern(e, "CaOH+"), -0.1});
    isotope iso;
    iso.isotope_number = 13.0;
    iso.ratio = -10.0;
    s->isotopes.push_back(iso);
    s->count_isotopes = 1;
    // Moves the contents out of the unique_ptr, which then destroys only the emptied record.
    return std::move(*s);
  }
  // The reaction sits behind a pointer, so a copy that shared it would show this change in the
  // source as well.
  static void change(solution& s) { s.redox_list[0].rxn->logk[0] += 1.0; }
};

template <>
struct Filled<pp_assemblage> {
  static pp_assemblage make(Engine& e) {
    pp_assemblage p;
    p.user_number = 1;
    // Element lists close with an empty entry, here and in the records below.
    p.next_elt = {elt_list{element_store(e, "Ca"), 1.0}, elt_list{}};
    p.pure_phases.push_back({nullptr, string_intern(e, "Calcite"), nullptr, 0.5, 10.0});
    return p;
  }
  static void change(pp_assemblage& p) { p.next_elt[0].coef = 2.0; }
};

template <>
struct Filled<exchange> {
  static exchange make(Engine& e) {
    exchange x;
    x.user_number = 1;
    exchange_component c;
    c.formula = string_intern(e, "X");
    c.totals = {elt_list{element_store(e, "X"), 0.1}, elt_list{}};
    c.formula_totals = c.totals;
    x.components.push_back(c);
    return x;
  }
  // formula_totals began with the same content, so equality has to look at totals itself to notice
  // this.
  static void change(exchange& x) { x.components[0].totals[0].coef = 0.2; }
};

template <>
struct Filled<surface> {
  static surface make(Engine& e) {
    surface s;
    s.user_number = 1;
    surface_component c;
    c.formula = string_intern(e, "Hfo_w");
    c.totals = {elt_list{element_store(e, "Hfo_w"), 2e-4}, elt_list{}};
    s.components.push_back(c);
    surface_charge_data charge;
    charge.name = string_intern(e, "Hfo");
    charge.diffuse_layer_totals = {elt_list{element_store(e, "Na"), 1e-5}, elt_list{}};
    charge.g.push_back({1.0, 0.5, 0.1, 1.0});
    // Counts like this one stand beside their vectors and are set by hand to match.
    charge.count_g = 1;
    s.charge.push_back(charge);
    return s;
  }
  // Two lists deep, through charge and then g; a shared list at either level would carry the
  // change to the source.
  static void change(surface& s) { s.charge[0].g[0].dg = 9.0; }
};

template <>
struct Filled<gas_phase> {
  static gas_phase make(Engine& e) {
    gas_phase g;
    g.user_number = 1;
    g.components.push_back({nullptr, string_intern(e, "CO2(g)"), -3.5, 0.0, 0.0});
    return g;
  }
  static void change(gas_phase& g) { g.components[0].p_read = -2.0; }
};

template <>
struct Filled<kinetics> {
  static kinetics make(Engine& e) {
    kinetics k;
    k.user_number = 1;
    kinetic_reactant r;
    r.rate_name = string_intern(e, "Calcite");
    r.formula.push_back({string_intern(e, "CaCO3"), 1.0});
    r.c_params.push_back(string_intern(e, "text"));
    r.d_params = {1.0, 2.0};
    k.reactants.push_back(r);
    k.steps = {100.0, 200.0};
    k.count_steps = 2;
    k.totals = {elt_list{element_store(e, "Ca"), 1.0}, elt_list{}};
    return k;
  }
  // Alters the second parameter, so a comparison that stopped after the first would miss it.
  static void change(kinetics& k) { k.reactants[0].d_params[1] = 5.0; }
};

template <>
struct Filled<s_s_assemblage> {
  static s_s_assemblage make(Engine& e) {
    s_s_assemblage a;
    a.user_number = 1;
    solid_solution ss;
    ss.name = string_intern(e, "CaSrCO3");
    solid_solution_component c;
    c.name = string_intern(e, "Calcite");
    c.moles = 0.1;
    ss.comps = {c, c};
    ss.p[2] = 0.4;
    a.solid_solutions.push_back(ss);
    return a;
  }
  // Both components start out equal; changing the second shows that the whole list is compared.
  static void change(s_s_assemblage& a) { a.solid_solutions[0].comps[1].moles = 0.3; }
};

template <>
struct Filled<mix> {
  // The engine is not used, since a mix holds only numbers and no interned names or elements.
  static mix make(Engine&) {
    mix m;
    m.user_number = 1;
    m.comps = {{1, 0.25}, {2, 0.75}};
    return m;
  }
  static void change(mix& m) { m.comps[1].fraction = 0.5; }
};

template <>
struct Filled<irrev> {
  static irrev make(Engine& e) {
    irrev r;
    r.user_number = 1;
    r.list.push_back({string_intern(e, "NaCl"), 1.0});
    r.elts = {elt_list{element_store(e, "Na"), 1.0}, elt_list{}};
    r.steps = {0.1, 0.2};
    r.count_steps = 2;
    return r;
  }
  static void change(irrev& r) { r.list[0].coef = 2.0; }
};

template <>
struct Filled<temperature> {
  static temperature make(Engine&) {
    temperature t;
    t.user_number = 1;
    t.t = {10.0, 30.0};
    // Deliberately not the number of values in the list: the copy has to keep the field as it
    // stands, sign included.
    t.count_t = -3;
    return t;
  }
  static void change(temperature& t) { t.t[1] = 40.0; }
};

template <>
struct Filled<inverse> {
  static inverse make(Engine& e) {
    inverse inv;
    inv.user_number = 1;
    inv.solns = {1, 2};
    inv.uncertainties = {0.05};
    inv_phases p;
    p.name = string_intern(e, "Calcite");
    p.isotopes.push_back({string_intern(e, "13C"), 13.0, string_intern(e, "C"), {1.0, 2.0}});
    inv.phases.push_back(p);
    inv.elts.push_back({string_intern(e, "Ca"), nullptr, 0, {0.1}});
    inv.netpath_names.push_back(string_intern(e, "well"));
    return inv;
  }
  // The deepest list of all the kinds: phases, then isotopes, then uncertainties.
  static void change(inverse& inv) { inv.phases[0].isotopes[0].uncertainties[1] = 3.0; }
};

// The fixture is a template so that the same test body runs once for each kind, each time on a
// newly initialised engine.
template <class T>
class EntityCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_guarded(*e, [&] { initialize_engine(*e); }), 0);
  }
  std::unique_ptr<Engine> e = std::make_unique<Engine>();
};

using Kinds = ::testing::Types<solution, pp_assemblage, exchange, surface, gas_phase, kinetics,
                               s_s_assemblage, mix, irrev, temperature, inverse>;
// Gives each run the name of its kind in the test output, where GoogleTest would otherwise show a
// number.
struct KindNames {
  template <class T>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<T, solution>) return "solution";
    if constexpr (std::is_same_v<T, pp_assemblage>) return "pp_assemblage";
    if constexpr (std::is_same_v<T, exchange>) return "exchange";
    if constexpr (std::is_same_v<T, surface>) return "surface";
    if constexpr (std::is_same_v<T, gas_phase>) return "gas_phase";
    if constexpr (std::is_same_v<T, kinetics>) return "kinetics";
    if constexpr (std::is_same_v<T, s_s_assemblage>) return "s_s_assemblage";
    if constexpr (std::is_same_v<T, mix>) return "mix";
    if constexpr (std::is_same_v<T, irrev>) return "irrev";
    if constexpr (std::is_same_v<T, temperature>) return "temperature";
    if constexpr (std::is_same_v<T, inverse>) return "inverse";
    // Reached only by a type that is in Kinds but has no branch above; such a kind still runs,
    // under this name.
    return "unnamed";
  }
};
TYPED_TEST_SUITE(EntityCopyTest, Kinds, KindNames);

TYPED_TEST(EntityCopyTest, ACopyEqualsItsSourceAndSharesNoList) {
  static_assert(std::is_copy_constructible_v<TypeParam> && std::is_copy_assignable_v<TypeParam>);
  // The base class depends on the type parameter, so its members are found only through this->.
  const TypeParam source = Filled<TypeParam>::make(*this->e);
  TypeParam copy = source;
  EXPECT_TRUE(copy == source);

  Filled<TypeParam>::change(copy);
  EXPECT_FALSE(copy == source);
  // The same engine hands back the same interned names and element records, so a second build
  // equals an untouched source.
  const TypeParam again = Filled<TypeParam>::make(*this->e);
  EXPECT_TRUE(source == again);  // the change stayed in the copy

  TypeParam assigned;
  // Assignment is a separate operation from copy construction, so it gets its own check, over a
  // record that already exists.
  assigned = copy;
  EXPECT_TRUE(assigned == copy);
}

// TEST_F needs a plain class, so this fixes the templated fixture to one kind.
class SolutionCopyTest : public EntityCopyTest<solution> {};

TEST_F(SolutionCopyTest, CopySolutionOnlyRenumbers) {
  const solution source = Filled<solution>::make(*e);
  std::unique_ptr<solution> copy = copy_solution(*e, &source, 9);
  ASSERT_NE(copy, nullptr);
  // Starts from a plain copy and changes the two numbers alone: the source has 3 and -1, the
  // result must have 9 and 9, and any other field that equality covers must be unchanged.
  solution expected = source;
  expected.user_number = 9;
  expected.user_number_end = 9;
  EXPECT_TRUE(*copy == expected);
  // Equality would also hold for a shared reaction, so the addresses are compared as well.
  EXPECT_NE(copy->redox_list[0].rxn.get(), source.redox_list[0].rxn.get());
  EXPECT_EQ(copy_solution(*e, nullptr, 9), nullptr);
}

}  // namespace
