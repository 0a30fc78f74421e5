// The preparation after each read: what the read changed is sorted, rewritten, completed
// and checked before anything is calculated from it.
#include "geochem/input/tidy.h"

#include "geochem/input/isotope_tables.h"

#include <algorithm>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/isotope_tables.h"
#include "geochem/input/keywords.h"
#include "geochem/input/pitzer_links.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Turns a record read for a range of numbers into one record per number. A record read as 1 to 3
// has its range closed to 1 and is then duplicated as 2 and 3. With a list in only the walk is
// limited to those user numbers; null walks the whole table.
template <class T>
int expand_table(Engine& e, std::vector<std::unique_ptr<T>>& table,
                 int (*duplicate)(Engine&, int, int), const std::vector<int>* only = nullptr) {
  // Duplicates are stored without a range and the table may move, so each record is
  // looked up when its turn comes.
  RecordWalk<T> walk(table, only);
  for (T* rec; (rec = walk.next()) != nullptr;) {
    if (rec == nullptr || rec->user_number_end <= rec->user_number) continue;
    const int n = rec->user_number;
    const int m = rec->user_number_end;
    // The range is closed before the first duplicate is made, so a copy has no range left to
    // expand. n and m keep the bounds, and rec is not read again once the duplicates start to
    // change the table.
    rec->user_number_end = n;
    // Where long is wider than int, a range ending at the largest int still ends; an int counter
    // would overflow on its last step.
    for (long k = static_cast<long>(n) + 1; k <= m; ++k) duplicate(e, n, static_cast<int>(k));
  }
  return 1;
}

species* species_named(Engine& e, const char* name) {
  return lookup_species(e, name);
}

}  // namespace

// Each flag other than copy becomes 1 when at least one of the keyword rows listed for it was
// counted in this read, and 0 otherwise. The numbers index keywords.counts, so a change in the
// order of its rows has to be made here too.
int compute_block_change_flags(Engine& e) {
  const int* n = e.keywords.counts;
  block_change_flags& f = e.keywords.changed;
  auto any = [n](std::initializer_list<int> rows) {
    for (int r : rows) {
      if (n[r] > 0) return 1;
    }
    return 0;
  };
  f.model = any({2, 3, 5, 11, 12, 14, 15, 36, 47, 50, 54, 55, 56, 57, 59});
  // Row 49 raises the model flag in simulation 0 only; in other simulations it leaves the result
  // of the list above alone.
  if (e.settings.simulation == 0 && n[49] > 0) f.model = 1;
  f.pp_assemblage = any({6});
  f.surface = any({16});
  f.exchange = any({13});
  f.reaction = any({7});
  f.temperature = any({17});
  f.mix = any({8});
  f.solution = any({4, 42});
  f.gas_phase = any({19});
  f.inverse = any({18});
  f.selected_output = any({22, 39});
  f.s_s_assemblage = any({40});
  f.kinetics = any({33});
  // copy is raised here but not lowered, so a read without row 58 leaves its earlier value
  // standing, unlike the flags around it.
  if (n[58] > 0) f.copy = 1;
  f.pitzer = any({59});

  EngineSettings& set = e.settings;
  set.new_solution = f.solution;
  set.new_exchange = f.exchange;
  set.new_surface = f.surface;
  set.new_gas_phase = f.gas_phase;
  set.new_copy = f.copy;
  return 1;
}

// The list narrows the kinetics walk alone; irreversible reactions and temperatures are walked
// whole whenever their flag is set.
int expand_number_ranges(Engine& e, const std::vector<int>* kinetics_only) {
  const block_change_flags& f = e.keywords.changed;
  if (f.reaction) expand_table(e, e.entities.irrevs, duplicate_irreversible_reaction);
  if (f.kinetics)
    expand_table(e, e.entities.kinetics_list, duplicate_kinetics, kinetics_only);
  if (f.temperature) {
    // tidy_after_read does not sort the temperatures, so this is where their order is restored,
    // before the table is walked.
    sort_temperatures(e);
    expand_table(e, e.entities.temperatures, duplicate_temperature);
  }
  return 1;
}

// Errors given a last argument of 1 end the run at once, because the code after them follows the
// pointer they tested. The others are only counted, so one read can report several problems before
// the test at the end stops it.
int check_fundamental_species(Engine& e) {
  DatabaseTables& db = e.db;
  species* water = species_named(e, "H2O");
  if (water == nullptr) input_error(e, "H2O not defined.", 1);
  db.species_water = water;
  if (water->primary == nullptr) input_error(e, "H2O, primary master species for O, not defined.");
  if (water->secondary == nullptr)
    input_error(e, "H2O, secondary master species for O(-2), not defined.");

  species* hplus = species_named(e, "H+");
  species* hydronium = species_named(e, "H3O+");
  if (hplus == nullptr && hydronium == nullptr) {
    input_error(e, "Neither H+ nor H3O+ are defined in solution_species.", 1);
  }
  if (hplus != nullptr && hydronium != nullptr) {
    input_error(e, "Can not define both H+ and H3O+ in solution_species.", 1);
  }
  // One hydrogen-ion species for the rest of the engine, whichever name the data gave it.
  if (hplus == nullptr) {
    db.species_hydrogen_ion = hydronium;
    db.species_hydronium = nullptr;
  } else {
    db.species_hydrogen_ion = hplus;
  }
  // Exactly one of the two names was found at this point: none and both have already ended the
  // run, so the pointer can be followed.
  if (db.species_hydrogen_ion->primary == nullptr)
    input_error(e, "H3O+, primary master species for H, not defined.");
  if (db.species_hydrogen_ion->secondary == nullptr) {
    input_error(e, "H3O+, secondary master species for H(1), not defined.");
  }

  species* electron = species_named(e, "e-");
  if (electron == nullptr) {
    input_error(e, "e- not defined in solution_species.");
  } else {
    db.species_electron = electron;
    if (electron->primary == nullptr)
      input_error(e, "e-, primary master species for E-, not defined.");
  }

  const PitzerState& pz = e.solver.pitzer;
  // With the Pitzer model on and its redox option off, H2 and O2 may be absent and their pointers
  // are left as they were.
  if (pz.pitzer_model_on == 0 || pz.pitzer_redox != 0) {
    species* h2 = species_named(e, "H2");
    species* o2 = species_named(e, "O2");
    if (h2 == nullptr)
      input_error(e, "H2(aq) not defined in solution_species.");
    else
      db.species_h2_aq = h2;
    if (o2 == nullptr)
      input_error(e, "O2(aq) not defined in solution_species.");
    else
      db.species_o2_aq = o2;
  }

  e.keywords.element_hydrogen_one = element_store(e, "H(1)");

  // The counters cover the whole read and not just this function, which is why tidy_after_read
  // makes this call last.
  if (e.messages.input_error_count > 0 || e.messages.parse_error_count > 0) {
    input_error(e, "Calculations terminating due to input errors.", 1);
  }
  return 1;
}

// The order matters: the flags come first because every later step tests them, the tables are
// sorted before records are linked, and errors gather until the closing check so that a read
// reports as many as it can.
int tidy_after_read(Engine& e) {
  compute_block_change_flags(e);
  const block_change_flags& f = e.keywords.changed;
  const int* n = e.keywords.counts;
  EntityTables& ent = e.entities;
  EngineSettings& set = e.settings;

  if (f.model) {
    ++e.db.generation;
    sort_species_table(e);
    sort_master_table(e);
    sort_element_table(e);
    sort_phase_table(e);
  }
  read_definitions& defined = e.keywords.defined;
  for (std::vector<int>* v : {&defined.solutions, &defined.exchangers, &defined.surfaces,
                              &defined.pp_assemblages, &defined.s_s_assemblages,
                              &defined.gas_phases, &defined.kinetics}) {
    // Sorting brings equal numbers together, which unique needs. Numbers read as 3, 1, 3 become 1,
    // 3, the ascending form the prepare functions expect in their only argument.
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  // The readers insert each record at its place: a table in order around what the read
  // defined is not sorted again.
  if (f.pp_assemblage && !in_order_at(ent.pp_assemblages, defined.pp_assemblages))
    sort_pp_assemblages(e);
  if (f.s_s_assemblage && !in_order_at(ent.s_s_assemblages, defined.s_s_assemblages))
    sort_s_s_assemblages(e);
  if (f.exchange && !in_order_at(ent.exchangers, defined.exchangers)) sort_exchanges(e);
  if (f.surface && !in_order_at(ent.surfaces, defined.surfaces)) sort_surfaces(e);
  // Transport with stagnant cells keeps its mixes in the order it built them.
  const bool keep_mixes = set.calculation_state == 8 && set.transport.blocks_read >= 2 &&
                          set.transport.stagnant.count != 0;
  if (!keep_mixes) sort_mixes(e);
  if (f.gas_phase && !in_order_at(ent.gas_phases, defined.gas_phases)) sort_gas_phases(e);
  if (f.kinetics && !in_order_at(ent.kinetics_list, defined.kinetics)) sort_kinetics(e);

  if (n[50] > 0) prepare_named_expressions(e);

  if (f.model) {
    prepare_species_equations(e);
    prepare_phase_equations(e);
    IsotopeTables& iso = e.solver.isotopes;
    for (auto& mi : iso.master_isotopes) {
      // Only minor isotopes need a master species here. One that is found is marked as an isotope;
      // one that is missing is counted as an error and the loop goes on to the next.
      if (!mi || mi->minor_isotope == 0 || mi->name == nullptr) continue;
      master* m = find_master(e, *mi->name);
      mi->master_ptr = m;
      if (m != nullptr) {
        m->isotope = 1;
        m->minor_isotope = 1;
      } else {
        input_error(
            e, korva::cformat("Did not find master species for isotope, %s", mi->name->c_str()));
      }
    }
    double weight = 0.0;
    compute_formula_weight(e, "H2O", &weight);
    // The formula weight is in grams per mole and is kept in kilograms: a weight of 18.016 is
    // stored as 0.018016.
    e.keywords.gfw_water = weight * 0.001;
  }

  // A changed model touches every entity; otherwise only what the read defined changed.
  const auto only = [&f](const std::vector<int>& numbers) {
    // Null tells the prepare functions to take the whole table. The result points into defined, so
    // those lists must stay unchanged while the calls run.
    return f.model ? nullptr : &numbers;
  };
  if (f.model || f.surface) prepare_surfaces(e, only(defined.surfaces));
  if (f.inverse) prepare_inverse_definitions(e);
  if (f.gas_phase) prepare_gas_phases(e, only(defined.gas_phases));
  if (f.model || f.pp_assemblage) prepare_equilibrium_phases(e, only(defined.pp_assemblages));
  if (f.model || f.s_s_assemblage) prepare_solid_solutions(e, only(defined.s_s_assemblages));
  // The link checks for exchangers and surfaces take the numbers just read even when the model
  // changed, unlike the calls above that go through only.
  if (f.exchange) {
    check_exchange_phase_links(e, &defined.exchangers);
    check_exchange_kinetics_links(e, &defined.exchangers);
  }
  if (f.surface) {
    check_surface_phase_links(e, &defined.surfaces);
    check_surface_kinetics_links(e, &defined.surfaces);
  }
  if (f.solution) prepare_solution_isotopes(e, &defined.solutions);

  if (f.model) {
    IsotopeTables& iso = e.solver.isotopes;
    // The three tests on a ratio are independent, so one ratio can give three messages. None stops
    // the loop.
    for (const auto& r : iso.isotope_ratios) {
      if (!r || r->name == nullptr) continue;
      const std::string isotope = r->isotope_name != nullptr ? *r->isotope_name : std::string();
      const master_isotope* defined = find_master_isotope(e, isotope);
      if (defined == nullptr) {
        input_error(
            e, korva::cformat(
                   "For ISOTOPE_RATIO %s, did not find ISOTOPE definition for this isotope, %s",
                   r->name->c_str(), isotope.c_str()));
      }
      if (find_master(e, isotope) == nullptr) {
        input_error(
            e, korva::cformat(
                   "For ISOTOPE_RATIO %s, did not find SOLUTION_MASTER_SPECIES for isotope, %s",
                   r->name->c_str(), isotope.c_str()));
      }
      const calculate_value* value = find_calculate_value(e, *r->name);
      if (value == nullptr) {
        input_error(
            e, korva::cformat(
                   "For ISOTOPE_RATIOS %s, did not find corresponding CALCULATE_VALUE definition",
                   r->name->c_str()));
      }
    }
    for (const auto& a : iso.isotope_alphas) {
      if (!a || a->name == nullptr) continue;
      const calculate_value* value = find_calculate_value(e, *a->name);
      if (value == nullptr) {
        input_error(
            e, korva::cformat(
                   "For ISOTOPE_ALPHAS %s, did not find corresponding CALCULATE_VALUE definition",
                   a->name->c_str()));
      }
      // The named expression of an alpha is optional; it is checked only when the definition gives
      // one.
      if (a->named_logk != nullptr) {
        std::string name = *a->named_logk;
        if (lookup_logk(e, name) == nullptr) {
          input_error(e, korva::cformat("For ISOTOPE_ALPHAS %s, did not find corresponding "
                                        "NAMED_EXPRESSION definition %s.",
                                        a->name->c_str(), a->named_logk->c_str()));
        }
      }
    }
  }

  // Ranges are expanded after the link checks above, which therefore see the kinetics records as
  // they were read, without their duplicates.
  expand_number_ranges(e, &defined.kinetics);

  if (e.solver.pitzer.pitzer_model_on != 0 && f.model) pitzer_link_species(e);
  // The headings wait for a read with no counted input errors, since preparing them also writes
  // the heading row.
  if (e.messages.input_error_count == 0 && (f.selected_output || f.model)) {
    prepare_selected_output_columns(e);
  }
  if (f.solution) prepare_new_solutions(e, &defined.solutions);

  if (f.model) {
    // The arrays built for the old model no longer fit the changed tables, so they are freed and
    // the rebuild is marked as pending.
    e.solver.model.model_rebuild_pending = 1;
    free_model_arrays(e);
  }

  check_fundamental_species(e);
  return 1;
}

}  // namespace kaldera
