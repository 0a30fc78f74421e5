/*
 * Checks the stores, lookups, sort orders and reaction helpers behind the engine's database
 * tables. Tests that need an engine build their own, so tables, interned names and error counts
 * start fresh. Records are made through the store functions and then fetched again, and many
 * checks compare addresses, because the point is whether the same record comes back. Searches rely
 * on a sorted table: add_master sorts after each insertion, while the phase test sorts once after
 * filling. Tests that read error text use CapturedEngine and look at its screen stream.
 */
#include <gtest/gtest.h>

#include "geocore_test_util.h"

using kaldera::testing::CapturedEngine;
using namespace kaldera;

namespace {

// Appends a master with an element and a species of the same name, then sorts the table so that
// searches work at once. The raw pointer is taken before the table takes ownership; sorting moves
// only the owning pointers, so it stays valid.
master* add_master(Engine& e, const char* element_name, double alkalinity = 0.0) {
  auto m = new_master();
  m->elt = element_store(e, element_name);
  m->alkalinity = alkalinity;
  m->s = species_store(e, element_name, 0.0, 0);
  master* raw = m.get();
  e.db.masters.push_back(std::move(m));
  sort_master_table(e);
  return raw;
}

TEST(Stores, SpeciesFindOrCreateAndReplace) {
  Engine e;
  species* ca = species_store(e, "Ca+2", 2.0, 0);
  ca->rxn = new_reaction(2);
  ca->elements = {{element_store(e, "Ca"), 1.0}, {}};
  EXPECT_EQ(species_store(e, "Ca+2", 5.0, 0), ca);
  EXPECT_EQ(ca->charge, 2.0);  // replace 0 keeps the old charge
  EXPECT_NE(ca->rxn, nullptr);
  EXPECT_EQ(species_store(e, "Ca+2", 3.0, 1), ca);  // replace 1: the same record, emptied
  EXPECT_EQ(ca->charge, 3.0);
  EXPECT_EQ(ca->rxn, nullptr);
  EXPECT_TRUE(ca->elements.empty());
  // Emptying a record restores its defaults, which are not all zero.
  EXPECT_EQ(ca->check_equation, 1);
  EXPECT_EQ(ca->delta_h_units, 2);
  EXPECT_EQ(e.db.species_list.size(), 1u);
  EXPECT_EQ(lookup_species(e, "Ca+2"), ca);
  // Species names are matched with case, unlike phase names.
  EXPECT_EQ(lookup_species(e, "ca+2"), nullptr);
  // Names are interned, so comparing the pointers is enough to compare the text.
  EXPECT_EQ(ca->name, string_intern(e, "Ca+2"));
  // Records keep their address while the table grows.
  for (int i = 0; i < 3000; ++i) species_store(e, "S" + std::to_string(i), 0.0, 0);
  EXPECT_EQ(lookup_species(e, "Ca+2"), ca);
  EXPECT_EQ(lookup_species(e, "S2999")->name, string_intern(e, "S2999"));
  // Ca+2 and S0 to S2999 make 3001 records.
  EXPECT_GE(e.db.max_species, 3001);
}

// A phase store has no replace flag: any spelling of a known name returns the old record with its
// reaction and log K data cleared and the name spelled as last given. Data set through an earlier
// pointer is lost by a second store.
TEST(Stores, PhaseIgnoresCaseAndIsAlwaysEmptied) {
  Engine e;
  phase* p = phase_store(e, "Calcite");
  p->rxn = new_reaction(3);
  p->log_k_data[0] = -8.48;
  phase* q = phase_store(e, "CALCITE");
  EXPECT_EQ(q, p);
  EXPECT_EQ(*q->name, "CALCITE");
  EXPECT_EQ(q->rxn, nullptr);
  EXPECT_EQ(q->log_k_data[0], 0.0);
  EXPECT_EQ(q->type, 4);
  EXPECT_EQ(e.db.phases.size(), 1u);
}

TEST(Stores, ElementsAndNamedExpressions) {
  Engine e;
  element* c = element_store(e, "C");
  EXPECT_EQ(element_store(e, "C"), c);
  EXPECT_NE(element_store(e, "c"), c);
  EXPECT_EQ(c->gfw, 0.0);
  EXPECT_EQ(c->master_species, nullptr);

  // Named expressions are kept in lower case, and both the store and the lookup rewrite the
  // caller's string in place. The argument must therefore be a modifiable string, and it is
  // changed even when the lookup finds nothing.
  std::string name = "Log_Alpha_18O";
  logk* k = logk_store(e, name, 0);
  EXPECT_EQ(name, "log_alpha_18o");
  EXPECT_EQ(*k->name, "log_alpha_18o");
  k->log_k[0] = 1.5;
  k->log_k[6] = 2.5;
  // Copies the working coefficients into log_k_original; the checks take two separate slots, 0 and
  // 6, so a copy of the first value alone would fail.
  logk_save_coefficients(k);
  EXPECT_EQ(k->log_k_original[0], 1.5);
  EXPECT_EQ(k->log_k_original[6], 2.5);
  std::string again = "LOG_ALPHA_18O";
  EXPECT_EQ(lookup_logk(e, again), k);
  EXPECT_EQ(again, "log_alpha_18o");
  std::string upper = "Log_alpha_18O";
  EXPECT_EQ(logk_store(e, upper, 0), k);
  EXPECT_EQ(k->log_k[0], 1.5);
  EXPECT_EQ(logk_store(e, upper, 1), k);  // replace: values reset, name kept lower case
  EXPECT_EQ(k->log_k[0], 0.0);
  EXPECT_EQ(*k->name, "log_alpha_18o");
  std::string absent = "None";
  EXPECT_EQ(lookup_logk(e, absent), nullptr);
  EXPECT_EQ(absent, "none");
}

TEST(Stores, FindPhaseBinarySearch) {
  CapturedEngine t;
  for (const char* n : {"Gypsum", "calcite", "Anhydrite", "Dolomite", "halite"})
    phase_store(t.e, n);
  // The names go in unsorted and in mixed case; the search halves the table, so it must first be
  // put in an order that ignores case.
  sort_phase_table(t.e);
  int index = 0;
  phase* p = find_phase(t.e, "CALCITE", &index, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p->name, "calcite");
  EXPECT_EQ(index, 1);  // anhydrite, calcite, dolomite, gypsum, halite
  EXPECT_EQ(*find_phase(t.e, "Halite", &index, 0)->name, "halite");
  EXPECT_EQ(index, 4);
  // The last argument decides how a miss is treated: 0 keeps quiet, 1 prints an error and counts
  // it. The result is null either way, and the quiet miss sets the index to -1.
  EXPECT_EQ(find_phase(t.e, "Quartz", &index, 0), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(t.screen.str(), "");
  EXPECT_EQ(find_phase(t.e, "Quartz", &index, 1), nullptr);
  EXPECT_EQ(t.screen.str(), "ERROR: Could not find phase in list, Quartz.\n");
  EXPECT_EQ(t.e.messages.input_error_count, 1);
}

TEST(Masters, SortedSearchExactSearchAndPrimary) {
  CapturedEngine t;
  Engine& e = t.e;
  master* ca = add_master(e, "Ca");
  master* c4 = add_master(e, "C(4)");
  master* c = add_master(e, "C");
  master* fe = add_master(e, "Fe");
  ASSERT_EQ(e.db.masters.size(), 4u);
  // find_master ignores case, while search_master below needs the exact spelling.
  EXPECT_EQ(find_master(e, "ca"), ca);
  EXPECT_EQ(find_master(e, "C(4)"), c4);
  EXPECT_EQ(find_master(e, "c"), c);
  EXPECT_EQ(find_master(e, "Mg"), nullptr);
  int index = 0;
  EXPECT_EQ(search_master(e, "ca", &index), nullptr);
  // A miss leaves -999 here, not the -1 of find_phase, so the two indexes need different tests.
  EXPECT_EQ(index, -999);
  EXPECT_EQ(search_master(e, "Fe", &index), fe);
  EXPECT_EQ(e.db.masters[static_cast<std::size_t>(index)].get(), fe);

  // The element that opens the formula decides, so CaCO3 gives Ca although C has a master too.
  EXPECT_EQ(find_primary_master(e, "CaCO3"), ca);
  EXPECT_EQ(e.messages.input_error_count, 0);
  // Starting from 3 shows that a miss adds to the count and does not overwrite it.
  e.messages.input_error_count = 3;
  EXPECT_EQ(find_primary_master(e, "MgCO3"), nullptr);
  EXPECT_EQ(e.messages.input_error_count, 4);  // one more input error
  EXPECT_EQ(t.screen.str(), "ERROR: Could not find primary master species for MgCO3.\n");

  // A deleted master stays valid for whoever still points at it.
  EXPECT_EQ(delete_master(e, "Ca"), 1);
  EXPECT_EQ(delete_master(e, "Ca"), 0);
  EXPECT_EQ(e.db.masters.size(), 3u);
  EXPECT_EQ(find_master(e, "Ca"), nullptr);
  EXPECT_EQ(*ca->elt->name, "Ca");
  EXPECT_EQ(find_master(e, "Fe"), fe);
}

TEST(Masters, SurfacePotentialMasters) {
  CapturedEngine t;
  Engine& e = t.e;
  master* p0 = add_master(e, "Feox_psi");
  master* p1 = add_master(e, "Feox_psib");
  master* p2 = add_master(e, "Feox_psid");
  const std::string* hfo = string_intern(e, "Feox");
  // The plane number picks the suffix that is joined to the surface name: 7 gives _psi, 8 gives
  // _psib and 9 gives _psid.
  EXPECT_EQ(surface_get_psi_master(e, hfo, 7), p0);
  EXPECT_EQ(surface_get_psi_master(e, hfo, 8), p1);
  EXPECT_EQ(surface_get_psi_master(e, hfo, 9), p2);
  // A surface without such a master, or a null name, is an ordinary miss and returns null.
  EXPECT_EQ(surface_get_psi_master(e, string_intern(e, "Clay"), 7), nullptr);
  EXPECT_EQ(surface_get_psi_master(e, nullptr, 7), nullptr);
  // An unknown plane stops the engine, so the call goes through run_guarded, which turns the stop
  // into the return value 1.
  EXPECT_EQ(run_guarded(e, [&] { surface_get_psi_master(e, hfo, 6); }), 1);
  EXPECT_EQ(t.screen.str(), "ERROR: Unknown plane for surface_get_psi_master\nStopping.\n");
}

TEST(Reactions, DuplicateCoefficientAndAlkalinity) {
  CapturedEngine t;
  Engine& e = t.e;
  master* carbonate = add_master(e, "C(4)", 2.0);
  master* hydrogen = add_master(e, "H(1)", -1.0);
  species* co3 = species_store(e, "CO3-2", -2.0, 0);
  species* h = species_store(e, "H+", 1.0, 0);
  species* hco3 = species_store(e, "HCO3-", -1.0, 0);
  co3->secondary = carbonate;
  h->primary = hydrogen;  // no secondary: the primary counts
  // HCO3- = CO3-2 + H+ as stored: the defined species first.
  auto r = new_reaction(4);
  r->logk[0] = 10.329;
  r->token[0] = {hco3, 1.0, hco3->name};
  r->token[1] = {co3, 1.0, co3->name};
  r->token[2] = {h, 1.0, h->name};
  // CO3-2 counts with its secondary master and H+ with its primary one: 1.0 * 2.0 + 1.0 * -1.0 =
  // 1.0. The first token, HCO3- itself, is left out of the sum.
  EXPECT_DOUBLE_EQ(reaction_alkalinity(e, r.get()), 1.0);  // bicarbonate carries one equivalent
  EXPECT_EQ(find_reaction_coef(r.get(), "H+"), 1.0);
  EXPECT_EQ(find_reaction_coef(r.get(), "HCO3-"), 0.0);  // the first token never matches
  EXPECT_EQ(find_reaction_coef(r.get(), "OH-"), 0.0);
  auto copy = duplicate_reaction(r.get());
  ASSERT_EQ(copy->token.size(), 4u);
  EXPECT_EQ(copy->logk[0], 10.329);
  EXPECT_EQ(copy->token[2].s, h);
  // Three species in four tokens: the empty last token is copied along with them.
  EXPECT_EQ(copy->token[3].s, nullptr);
  EXPECT_EQ(duplicate_reaction(nullptr), nullptr);
  // Freeing clears the caller's pointer, so the second call finds nothing and returns 0.
  EXPECT_EQ(free_reaction(copy), 1);
  EXPECT_EQ(free_reaction(copy), 0);

  species* ca = species_store(e, "Ca+2", 2.0, 0);  // no master species
  r->token[2] = {ca, 1.0, ca->name};
  // Ca+2 has no master, so only the 2.0 of CO3-2 is in the sum; the message names the species the
  // reaction defines, not Ca+2.
  EXPECT_DOUBLE_EQ(reaction_alkalinity(e, r.get()), 2.0);  // the sum so far
  EXPECT_EQ(t.screen.str(), "ERROR: Non-master species in secondary reaction, HCO3-.\n");
  EXPECT_EQ(e.messages.input_error_count, 2);
  auto only = new_reaction(2);
  only->token[0].s = hco3;
  // With no token after the defined species there is nothing to add up.
  EXPECT_EQ(reaction_alkalinity(e, only.get()), 0.0);
}

TEST(Reactions, RedoxLists) {
  Engine e;
  redox_list list = new_redox_list(e);
  // One couple, pe, and an end entry without a name, so the size is one more than the number of
  // couples.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, string_intern(e, "pe"));
  EXPECT_EQ(list[1].name, nullptr);
  species* electron = lookup_species(e, "e-");
  ASSERT_NE(electron, nullptr);  // created for the default couple
  EXPECT_EQ(electron->charge, -1.0);
  ASSERT_EQ(list[0].rxn->token.size(), 3u);
  EXPECT_EQ(list[0].rxn->token[0].s, electron);
  EXPECT_EQ(list[0].rxn->token[1].coef, -1.0);
  EXPECT_EQ(list[0].rxn->token[2].s, nullptr);

  // With a reaction of e- in the database the couple copies it.
  electron->rxn = new_reaction(3);
  electron->rxn->logk[0] = 0.5;
  electron->rxn->token[0] = {electron, 1.0, electron->name};
  redox_list second = new_redox_list(e);
  EXPECT_EQ(second[0].rxn->logk[0], 0.5);
  EXPECT_NE(second[0].rxn.get(), electron->rxn.get());

  // The return value is the couple's index. A name already in the list gives its old index and
  // adds nothing, so two stores of Fe(2)/Fe(3) leave three entries: two couples and the end.
  EXPECT_EQ(store_redox_couple(e, list, "Fe(2)/Fe(3)"), 1);
  EXPECT_EQ(store_redox_couple(e, list, "pe"), 0);
  EXPECT_EQ(store_redox_couple(e, list, "Fe(2)/Fe(3)"), 1);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].name, nullptr);
  redox_list copy = duplicate_redox_list(list);
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[1].name, list[1].name);            // names shared
  EXPECT_NE(copy[0].rxn.get(), list[0].rxn.get());  // reactions copied
  EXPECT_EQ(free_redox_list(copy), 0);
  EXPECT_TRUE(copy.empty());

  redox_list empty;
  // Storing into a list without an end entry creates both the couple and the end; the new couple
  // has no reaction yet.
  EXPECT_EQ(store_redox_couple(e, empty, "N(3)/N(5)"), 0);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(*empty[0].name, "N(3)/N(5)");
  EXPECT_EQ(empty[0].rxn, nullptr);
  EXPECT_EQ(empty[1].name, nullptr);
}

TEST(Orders, SpeciesOrdersAndTableSorts) {
  Engine e;
  master* ca = add_master(e, "Ca");
  master* c4 = add_master(e, "C(4)");
  species* h = species_store(e, "H+", 1.0, 0);
  // H+ has no master in this test; being recorded as the engine's hydrogen ion, it comes ahead of
  // the species that are ordered by their masters.
  e.db.species_hydrogen_ion = h;
  species* caplus = species_store(e, "Ca+2", 2.0, 0);
  caplus->primary = ca;
  species* co3 = species_store(e, "CO3-2", -2.0, 0);
  co3->primary = ca;  // ignored: a secondary master wins
  co3->secondary = c4;
  EXPECT_LT(compare_model_species(e, h, co3), 0);
  EXPECT_GT(compare_model_species(e, caplus, h), 0);
  EXPECT_LT(compare_model_species(e, co3, caplus), 0);  // "C(4)" before "Ca" by bytes
  species* big = species_store(e, "Big", 0.0, 0);
  species* small = species_store(e, "Small", 0.0, 0);
  // Log molalities live in the model's arrays.
  ModelState& m = e.solver.model;
  // The arena must have its two slots before the log molalities are written, and species_index
  // ties each species to its slot.
  m.arena.size(2, 0, 0);
  m.species_index[big] = 0;
  m.species_index[small] = 1;
  m.arena.lm()[0] = -1.0;
  m.arena.lm()[1] = -3.0;
  std::vector<species_list_entry> list = {
      {caplus, small, 0.0}, {caplus, big, 0.0}, {co3, small, 0.0}, {h, small, 0.0}};
  // Entries are ordered by s first; the log molality of master_s decides only between the two Ca+2
  // entries.
  sort_species_list(e, list);
  EXPECT_EQ(list[0].s, h);
  EXPECT_EQ(list[1].s, co3);
  EXPECT_EQ(list[2].master_s, big);  // larger log molality first
  EXPECT_EQ(list[3].master_s, small);
  big->equivalents = 1.0;
  small->equivalents = 1000.0;  // 1e-3 * 1000 = 1 > 0.1
  // Molality times equivalents is compared, so Small now comes before Big despite its lower log
  // molality.
  EXPECT_GT(compare_species_by_amount(e, big, small), 0);

  sort_species_table(e);
  for (std::size_t i = 1; i < e.db.species_list.size(); ++i)
    EXPECT_LT(compare_species_names(e.db.species_list[i - 1].get(), e.db.species_list[i].get()), 0);
  element_store(e, "b");
  element_store(e, "B");
  element_store(e, "[13C]");
  sort_element_table(e);
  EXPECT_EQ(*e.db.elements.front()->name, "B");  // bytes: upper case, "[" then lower case
  EXPECT_EQ(*e.db.elements.back()->name, "b");
  // As unsigned bytes 0xe9 is 233 and z is 122; read as a signed char, 0xe9 would be negative and
  // sort first.
  EXPECT_EQ(compare_bytes("\xe9", "z"), 1);  // unsigned bytes
}

TEST(Unknowns, NewAndFree) {
  auto u = new_unknown();
  EXPECT_EQ(u->kind, 0);
  EXPECT_EQ(u->si, 0.0);
  EXPECT_EQ(u->description, nullptr);
  EXPECT_TRUE(u->masters.empty());
  // Works like free_reaction: the holder is set to null, which makes a second call return 0.
  EXPECT_EQ(free_unknown(u), 1);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(free_unknown(u), 0);
}

}  // namespace
