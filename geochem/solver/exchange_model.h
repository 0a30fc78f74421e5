// The exchanger in the equilibrium model: its unknowns, the balance and print terms of the
// exchange species, the links of its sites to pure phases, and the refresh of a reused
// model. Called by the model preparation; the result blocks and savers are in
// equilibrium.h.
#pragma once

#include <string>

#include "geochem/core/database.h"

namespace kaldera {

struct Engine;
struct species;
struct unknown;
struct exchange;
struct model_species_props;
struct master;
struct elt_list;

// The next zeroed unknown slot of the model being built.
unknown* next_unknown(Engine& e);
// The master whose balance an element of a species' balance list counts toward (its
// secondary master when it has one); nullptr for hydrogen, oxygen and the electron.
master* balance_master(Engine& e, const elt_list& entry);

// The exchanger of the calculation, or nullptr.
exchange* exchange_in_use(Engine& e);
// Unknown slots the exchanger in use can need (one per exchange element of its totals).
int count_exchange_unknowns(Engine& e);
int add_exchange_unknowns(Engine& e);
// Site unknown, sites and activity form of an exchange species, from its model tokens.
void exchange_species_props(Engine& e, const species* s, model_species_props& props);
// Balance and print terms of exchange species s (table index si); the element work list
// holds its balance elements.
void exchange_species_balance_terms(Engine& e, const species* s, int si);
void add_exchange_print_entries(Engine& e, const species* s, int si);
int exchange_phase_link_equations(Engine& e);
// A formula's element list with its hydrogen counted in excess of water, as the hydrogen
// balance counts it.
elt_list_vector formula_hydrogen_rewritten(Engine& e, const elt_list_vector& totals);
// The columns of pure-phase unknown xp in the charge balance (the sites' formula charge)
// and in the balances of the elements of sites tied to it (prop moles of sites per mole);
// the sites' own unknown xsite is reset to the phase's moles when they disagree. sites_of
// and kind name the entity in the messages.
void phase_link_columns(Engine& e, const elt_list_vector& elements, double formula_z, int xp,
                        int xsite, double prop, int site_type, const char* sites_of,
                        const char* kind, const std::string& phase_name);
// The exchanger unknowns of a reused model take the components of the exchanger in use.
int refresh_exchange_unknowns(Engine& e);

}  // namespace kaldera
