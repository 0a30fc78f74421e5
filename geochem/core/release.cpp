#include "geochem/core/release.h"

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"

namespace kaldera {

namespace {

template <class V>
void release(V& v) {
  V().swap(v);
}

// Releases each record's parts with its release operation, then the table itself.
template <class T, class Free>
void release_table(Engine& e, std::vector<std::unique_ptr<T>>& table, Free free_parts) {
  for (auto& record : table) free_parts(e, record.get());
  release(table);
}

void release_program(Engine&, rate* program) {
  if (program == nullptr) return;
  release(program->commands);
  release_compiled_program(program->program);
}

}  // namespace

int free_all_data(Engine& e) {
  EntityTables& ent = e.entities;
  DatabaseTables& db = e.db;
  EngineSettings& set = e.settings;

  // 1. Work buffers; the shared default texts go with the stored strings below.
  ent.default_units = nullptr;
  ent.default_pe = nullptr;

  // 2. The last model.
  free_model_arrays(e);

  // 3.-5. Species, master species (retired ones too), elements.
  for (auto& s : db.species_list) free_species(s.get());
  release(db.species_list);
  release(db.masters);
  release(db.retired_masters);
  release(db.elements);
  db.species_hydrogen_ion = nullptr;
  db.species_hydronium = nullptr;
  db.species_electron = nullptr;
  db.species_water = nullptr;
  db.species_h2_aq = nullptr;
  db.species_o2_aq = nullptr;

  // 6. Solutions, each record with its lists.
  for (auto& s : ent.solutions) free_solution(e, s);
  release(ent.solutions);

  // 7. Surfaces, exchangers, assemblages, irreversible reactions, temperatures.
  release_table(e, ent.surfaces, free_surface);
  release_table(e, ent.exchangers, free_exchange);
  release_table(e, ent.pp_assemblages, free_pp_assemblage);
  release_table(e, ent.s_s_assemblages, free_s_s_assemblage);
  release_table(e, ent.irrevs, free_irreversible_reaction);
  release_table(e, ent.temperatures, free_temperature);

  // 8. The model's unknowns (already released with the model arrays; the array too).
  for (auto& u : e.solver.model.unknowns) free_unknown(u);
  release(e.solver.model.unknowns);

  // 9.-13. Mixes, phases, inverse definitions, gas phases, kinetics.
  release_table(e, ent.mixes, free_mix);
  for (auto& p : db.phases) free_phase(p.get());
  release(db.phases);
  release_table(e, ent.inverses, free_inverse);
  release_table(e, ent.gas_phases, free_gas_phase);
  release_table(e, ent.kinetics_list, free_kinetics);

  // 14. Rate programs.
  for (auto& r : e.saved.rates) release_program(e, r.get());
  release(e.saved.rates);

  // 15. Named expressions.
  for (auto& k : db.logks) {
    if (k) release(k->added_expressions);
  }
  release(db.logks);

  // 16. PUT values.
  release(e.saved.basic_put_store);

  // 17. The model's further lists and the output settings' lists.
  release(e.solver.model.species_print_list);
  release(e.solver.model.model_species);
  set.selected_output = selected_output_settings{};
  set.advection = advection_settings{};
  set.transport = transport_settings{};

  // 18. USER_PRINT and USER_PUNCH programs, punch headings, LLNL lists.
  release_program(e, e.saved.user_print.get());
  release_program(e, e.saved.user_punch.get());
  e.saved.user_print.reset();
  e.saved.user_punch.reset();
  release(e.saved.punch_headings);
  set.llnl = llnl_parameters{};

  // 19. COPY request lists.
  for (copy_request_list& list : ent.copy_requests) {
    release(list.source);
    release(list.start);
    release(list.end);
    list.n_count = 0;
    list.capacity = 0;
  }

  // 20.-22. Master isotopes, calculated values, isotope ratios and alphas, with their hashes.
  IsotopeTables& iso = e.solver.isotopes;
  release(iso.master_isotopes);
  hash_destroy(iso.master_isotope_hash);
  for (auto& c : iso.calculate_values) free_calculate_value(e, c.get());
  release(iso.calculate_values);
  hash_destroy(iso.calculate_value_hash);
  release(iso.isotope_ratios);
  hash_destroy(iso.isotope_ratio_hash);
  release(iso.isotope_alphas);
  hash_destroy(iso.isotope_alpha_hash);

  // 23. Tally table, stiff integrator workspace, Pitzer data.
  tally_table_free(e);
  free_cvode_workspace(e);
  pitzer_free_all(e);

  // 24. Name hash tables; their keys are stored strings, still alive here.
  hash_destroy(db.element_hash);
  hash_destroy(db.species_hash);
  hash_destroy(db.logk_hash);
  hash_destroy(db.phase_hash);
  hash_destroy(e.keywords.keyword_hash_table);
  release(e.keywords.entries);
  for (int& c : e.keywords.counts) c = 0;

  // 25. Stored strings, after every record that points to them.
  hash_destroy(e.strings.table);
  release(e.strings.storage);
  e.strings.count = 0;
  release(e.strings.zeros);

  // 26. BASIC keyword table.
  basic_free_command_table(e);

  // 27. Surface change list, work lists, term list, line buffers, remaining buffers.
  release(e.saved.change_surf_list);
  e.saved.change_surf_count = 0;
  release(e.work.elts.entries);
  e.work.elts.count = 0;
  release(e.work.trxn.token);
  e.work.trxn.count = 0;
  release(e.solver.model.species_balance_terms);
  release(e.line_reader.raw_input_line);
  release(e.line_reader.input_line);
  e.line_reader.reader = s_read_callback{};
  release(set.simulation_title);
  set.has_title = false;
  release(set.database_file_name);
  release(set.dump_file_name);
  release(e.messages.error_buffer);

  // 28. Output handlers.
  clear_output_handlers(e);

  // 29. Every table count is 0: the tables above are empty vectors.
  return 1;
}

}  // namespace kaldera
