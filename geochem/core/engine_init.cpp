#include "geochem/core/engine_init.h"

#include <cmath>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"

namespace kaldera {

namespace {

template <class V>
void release(V& v) {
  V().swap(v);
}

std::unique_ptr<rate> empty_program() {
  return std::make_unique<rate>();
}

}  // namespace

void initialize_engine(Engine& e) {
  EngineSettings& set = e.settings;
  EntityTables& ent = e.entities;

  // 1. Shared defaults of new solutions; convergence defaults; ln 10 once for the run.
  ent.default_units = string_intern(e, "Mol/kgw");
  ent.default_pe = string_intern(e, "pe");
  set.knobs = convergence_settings{};
  set.knobs.tolerance = std::pow(10.0, -15.0);
  set.ln10 = std::log(10.0);

  // 2. Entity tables, empty with their initial room; TRANSPORT defaults with one cell.
  ent.solutions.clear();
  ent.solutions.reserve(10);
  ent.pp_assemblages.reserve(10);
  ent.exchangers.reserve(10);
  ent.surfaces.reserve(10);
  ent.gas_phases.reserve(10);
  ent.kinetics_list.reserve(10);
  ent.s_s_assemblages.reserve(10);
  ent.mixes.reserve(1);
  ent.irrevs.reserve(1);
  ent.temperatures.reserve(1);
  ent.inverses.reserve(1);
  e.db.max_elements = 50;
  e.db.max_master = 50;
  e.db.max_species = 500;
  e.db.max_phases = 500;
  e.db.max_logk = 500;
  e.db.elements.reserve(50);
  e.db.masters.reserve(50);
  e.db.species_list.reserve(500);
  e.db.phases.reserve(500);
  e.db.logks.reserve(500);
  set.advection = advection_settings{};
  set.transport = transport_settings{};
  set.transport.cells_list.assign(1, column_cell{});

  // 3. Line buffers, the model's term list, the element work list and the work reaction.
  e.line_reader.line_capacity = 80;
  e.line_reader.raw_input_line.reserve(80);
  e.line_reader.input_line.reserve(80);
  e.work.elts.count = 0;
  e.work.elts.capacity = 15;
  space(e, e.work.elts.entries, -1, e.work.elts.capacity);
  e.work.trxn.count = 0;
  e.work.trxn.capacity = 16;
  space(e, e.work.trxn.token, -1, e.work.trxn.capacity);

  // 4. Hash tables, in this order.
  auto create = [&e](auto& table, long buckets) {
    if (!table && hash_create(buckets, table) != 1) out_of_memory(e);
  };
  create(e.db.logk_hash, 500);
  create(e.solver.isotopes.master_isotope_hash, 15);
  create(e.strings.table, string_pool_buckets);
  create(e.db.element_hash, 50);
  create(e.db.species_hash, 500);
  create(e.db.phase_hash, 500);
  if (!e.keywords.keyword_hash_table &&
      hash_create(2 * keyword_count, e.keywords.keyword_hash_table) != 1) {
    report_error(e, "Hash table error in keyword initialization.", 1);
  }

  // 5. No USE selection, no SELECTED_OUTPUT definition.
  set.use = use_selection{};
  set.save = save_selection{};
  set.selected_output = selected_output_settings{};

  // 6. The keywords.
  keyword_table_init(e);

  // 7. Rates, USER_PRINT and USER_PUNCH programs, punch headings, LLNL lists.
  e.saved.rates.clear();
  e.saved.rates.reserve(1);
  e.saved.user_print = empty_program();
  e.saved.user_punch = empty_program();
  e.saved.punch_headings.clear();
  e.saved.punch_headings.reserve(1);
  set.llnl = llnl_parameters{};
  e.saved.basic_put_store.clear();
  e.saved.basic_put_store.reserve(1);

  // 8. BASIC command names; the surface change list with only its end marker.
  basic_init_command_table(e);
  change_surf_reset(e);

  // 9. PRINT defaults, warnings, DATABASE keyword state, remembered file names.
  set.print = print_switches{};
  set.warning_limit = 100;
  set.censor_species = 0.0;
  e.messages.warning_count = 0;
  set.database_keyword_allowed = 1;
  set.database_file_name.clear();
  set.dump_file_name.clear();
  set.simulation_title.clear();
  set.has_title = false;
  set.incremental_reactions = 0;

  // 10. Calculated values, isotope ratios and isotope alphas (room for 15 each).
  IsotopeTables& iso = e.solver.isotopes;
  iso.master_isotopes.reserve(15);
  iso.calculate_values.reserve(15);
  create(iso.calculate_value_hash, 15);
  iso.isotope_ratios.reserve(15);
  create(iso.isotope_ratio_hash, 15);
  iso.isotope_alphas.reserve(15);
  create(iso.isotope_alpha_hash, 15);
  iso.isotope_totals_active = 0;

  // 11. The constant every log K expression may add.
  std::string name = "XconstantX";
  logk* constant = logk_store(e, name, 1);
  std::string value = "1.0";
  parse_log_k_value(e, value, &constant->log_k[0]);
  logk_save_coefficients(constant);

  // 12. COPY requests, output routing, simulation number, kinetics, Pitzer.
  for (copy_request_list& list : ent.copy_requests) copy_request_init(list);
  e.messages.output_to_log = 0;
  set.simulation = 0;
  set.calculation_state = 0;
  set.pore_volume = 0.0;
  e.solver.model.model_rebuild_pending = 1;
  e.line_reader.current_keyword = 0;
  e.line_reader.last_line_class = 0;
  init_kinetics_globals(e);
  pitzer_defaults(e);
}

int free_model_arrays(Engine& e) {
  ModelState& m = e.solver.model;
  for (auto& u : m.unknowns) free_unknown(u);
  release(m.unknowns);
  m.count_unknowns = 0;
  release(m.jacobian);
  release(m.delta);
  release(m.residual);
  release(m.model_species);
  release(m.mass_action);
  release(m.mass_sums_unit);
  release(m.mass_sums_scaled);
  release(m.jacobian_constants);
  release(m.jacobian_sums_unit);
  release(m.jacobian_sums_scaled);
  release(m.delta_sums);
  m.signature = model_signature{};
  m.model_rebuild_pending = 1;
  m.use_solution = nullptr;
  return 1;
}

}  // namespace kaldera
