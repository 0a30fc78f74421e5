/*
 * Carries water compositions between the transport arrays and the geochemical engine, and reacts
 * grid cells over a time step. For each marked cell, krx_react_cells fills the cell's engine
 * solution from the array, reacts it, reads the result back from the solver's model and then saves
 * the engine's entities for the next step. The coupling's cell index and solution number are
 * shared state that must be set before a conversion, because they pick both the solution and the
 * array slots. Component positions count from 1, and the last five mobile ones hold excess
 * hydrogen, excess oxygen, charge, pH and pe. The remaining entry points speciate a single water,
 * load the initial arrays and look for components or elements the two sides do not share.
 */
#include "coupling/krx_cells.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "geochem/core/database.h"
#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/tidy.h"
#include "geochem/kinetics/kinetics_step.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/selected_output.h"
#include "platform/cformat.h"

namespace korva::coupling {

namespace {

using kaldera::Engine;

// Index into the engine's keyword counts at which krx_speciate_vector announces its one solution.
constexpr int kSolutionKeyword = 4;

std::ostream& out_of(CouplingEngine& c) {
  return c.out != nullptr ? *c.out : std::cout;
}

// Kilograms per mole of water as the engine's last preparation found it.
double gfw_water(const Engine& e) {
  // The keyword value is used only when positive; otherwise the solver model's own figure stands
  // in.
  if (e.keywords.gfw_water > 0.0) return e.keywords.gfw_water;
  return e.solver.model.gfw_water;
}

// Value of position k (from 1) of the vector being converted.
double position_value(const CouplingEngine& c, const double* v, std::size_t stride, int k) {
  const std::size_t i = static_cast<std::size_t>(k - 1);
  // A positive solution number means a grid array, stored component by component with one value
  // per cell: with stride 100, cell index 7 and k = 3 the value is at 2 * 100 + 7 = 207. Number 0,
  // set by krx_speciate_vector, means a plain vector, where k = 3 is element 2.
  if (c.coupling_solution_number > 0)
    return v[i * stride + static_cast<std::size_t>(c.coupling_cell_index)];
  return v[i];
}

// Writable counterpart of position_value; the two must keep the same indexing, or values would be
// written back to other slots than they were read from.
double* position_slot(const CouplingEngine& c, double* v, std::size_t stride, int k) {
  const std::size_t i = static_cast<std::size_t>(k - 1);
  if (c.coupling_solution_number > 0)
    return &v[i * stride + static_cast<std::size_t>(c.coupling_cell_index)];
  return &v[i];
}

const std::string& text_of(const std::string* s) {
  // Static, so that the reference returned for a null pointer stays valid after the call.
  static const std::string empty;
  return s != nullptr ? *s : empty;
}

// The element name of a master, or "" for none.
const std::string& element_name(const kaldera::master* x) {
  static const std::string empty;
  return x != nullptr && x->elt != nullptr && x->elt->name != nullptr ? *x->elt->name : empty;
}

// Where the dissolved amount a component name stands for is after a calculation: the
// total of the master species named so, or of every valence state of the element named so.
CouplingEngine::Lookups::Dissolved find_dissolved(const Engine& e, const std::string& name) {
  const kaldera::ModelState& m = e.solver.model;
  const kaldera::species* hydrogen_ion = e.db.species_hydrogen_ion;
  const kaldera::master* hydrogen_valence =
      hydrogen_ion != nullptr ? hydrogen_ion->secondary : nullptr;
  const kaldera::master* last = nullptr;
  for (const kaldera::species_print_entry& entry : m.species_print_list) {
    const kaldera::species* s = entry.master_species;
    if (s == nullptr) continue;
    const kaldera::species* sp = e.db.species_list[static_cast<std::size_t>(entry.s)].get();
    // Type 5 is the one model_positions matches to exchangers; it and type 6 are passed over so
    // that only dissolved species can supply a match.
    if (sp->species_type == 5 || sp->species_type == 6) continue;
    const kaldera::master* x = s->secondary != nullptr ? s->secondary : s->primary;
    // Skips a run of entries that share a master. Only the previous master is remembered, so this
    // saves repeated name comparisons rather than removing all duplicates.
    if (x == nullptr || x == last) continue;
    last = x;
    // The hydrogen ion's own valence master never matches a component, so a component named after
    // it gets no total from here.
    if (x == hydrogen_valence && hydrogen_valence != nullptr) continue;
    // The valence state is tried before its element: at an entry whose master is Fe(2), the name
    // "Fe(2)" gives that state's total, while "Fe" falls to the next test and gives the total over
    // the element's states.
    if (element_name(x) == name) return {x, false};
    if (s->secondary != nullptr && s->primary != nullptr && element_name(s->primary) == name)
      return {s->primary, true};
  }
  // An empty result has no master, which dissolved_total turns into 0.
  return {};
}

double dissolved_total(const Engine& e, const CouplingEngine::Lookups::Dissolved& d) {
  if (d.x == nullptr) return 0.0;
  const kaldera::ModelState& m = e.solver.model;
  const auto k = static_cast<std::size_t>(d.x->number);
  // Primary and secondary totals are separate arrays with the same numbering, so the flag set by
  // find_dissolved has to travel with the master.
  return d.primary ? m.master_total_primary[k] : m.master_total[k];
}

// The components' interned names and whether each one's total enters the solution.
const CouplingEngine::Lookups& component_names(CouplingEngine& c) {
  CouplingEngine::Lookups& l = c.lookups;
  const auto count = c.def.coupling_components.size();
  // The cache is rebuilt only when the number of components changes, so names must not be altered
  // in place once it is filled.
  if (l.names.size() != count) {
    l.names.clear();
    l.counts.clear();
    for (const coupling_component& comp : c.def.coupling_components) {
      l.names.push_back(kaldera::string_intern(*c.engine, comp.name));
      // A 0 here makes krx_vector_to_solution enter the component with zero moles.
      l.counts.push_back(comp.name != "H(1)" && comp.name != "E" ? 1 : 0);
    }
  }
  return l;
}

// The positions of the model now built; found anew after each build of its equations.
const CouplingEngine::Lookups& model_positions(CouplingEngine& c) {
  Engine& e = *c.engine;
  CouplingEngine::Lookups& l = c.lookups;
  const kaldera::ModelState& m = e.solver.model;
  // Species and unknown indices hold for one build of the equations only. The build counter tells
  // whether the cached ones still apply, so cells that reuse a model skip the searches below.
  if (l.model_builds == m.model_builds) return l;
  l.model_builds = m.model_builds;
  const CouplingDefinition& def = c.def;
  const auto name_at = [&](int k) -> const std::string& {
    return def.coupling_components[static_cast<std::size_t>(k - 1)].name;
  };
  const int M = def.mobile_count();
  l.dissolved.assign(static_cast<std::size_t>(M + def.n_immobile_kinetic), {});
  // The five special positions M - 4 to M keep their empty entries, since they are read from
  // activities and overall totals instead.
  for (int k = 1; k <= M + def.n_immobile_kinetic; ++k)
    if (k < M - 4 || k > M) l.dissolved[static_cast<std::size_t>(k - 1)] = find_dissolved(e, name_at(k));
  // Minerals follow the mobile and immobile kinetic components, and exchangers follow the
  // minerals. With M = 12, 2 immobile kinetic components and 3 minerals, minerals take positions
  // 15 to 17 and exchangers start at 18.
  const int first_mineral = M + def.n_immobile_kinetic + 1;
  const int first_exchanger = first_mineral + def.n_equilibrium_minerals;
  // -1 marks an exchanger absent from the present model; immobile_positions then stores 0 for it.
  l.exchange_species.assign(static_cast<std::size_t>(def.n_exchangers), -1);
  for (int k = first_exchanger; k < first_exchanger + def.n_exchangers; ++k) {
    for (const kaldera::species_print_entry& entry : m.species_print_list) {
      const kaldera::species* s = e.db.species_list[static_cast<std::size_t>(entry.s)].get();
      if (s->species_type == 5 && s->name != nullptr && *s->name == name_at(k)) {
        l.exchange_species[static_cast<std::size_t>(k - first_exchanger)] = entry.s;
        break;
      }
    }
  }
  // A mineral's amount is read through its pure-phase unknown, matched by exact phase name; -1
  // again means that the model has none and the amount is 0.
  l.mineral_unknowns.assign(static_cast<std::size_t>(def.n_equilibrium_minerals), -1);
  for (int k = first_mineral; k < first_exchanger; ++k) {
    for (int u = 0; u < m.count_unknowns; ++u) {
      const kaldera::unknown* x = m.unknowns[static_cast<std::size_t>(u)].get();
      if (x->kind == kaldera::KIND_PURE_PHASE && x->p != nullptr && x->p->name != nullptr &&
          *x->p->name == name_at(k)) {
        l.mineral_unknowns[static_cast<std::size_t>(k - first_mineral)] = u;
        break;
      }
    }
  }
  return l;
}

// Stores the new value of one position and the change; returns the change.
double store_value(double* slot, double* change_slot, double value) {
  // The change has to be taken before the slot is overwritten, as the slot holds the previous-step
  // value until then.
  const double change = value - *slot;
  *slot = value;
  *change_slot = change;
  return change;
}

}  // namespace

CouplingEngine::CouplingEngine() : engine(std::make_unique<kaldera::Engine>()) {}
// Defaulted here because destroying the owned engine needs its complete type, which this source
// includes.
CouplingEngine::~CouplingEngine() = default;

int coupling_solution_of(int cell_index, int cells, int domain) {
  // With 100 cells the mobile domain gets solutions 1 to 100 and the immobile one 102 to 201.
  // Numbers 0 and 101 belong to no cell, which leaves 0 free for krx_speciate_vector.
  return cell_index + 1 + domain * (cells + 1);
}

kaldera::solution* krx_vector_to_solution(CouplingEngine& c, const double* vector,
                                          std::size_t stride) {
  Engine& e = *c.engine;
  int index = 0;
  // The solution must already exist: this overwrites its composition but does not create it, and a
  // missing number gives a warning and null.
  kaldera::solution* sol = kaldera::find_solution(e, c.coupling_solution_number, &index, 0);
  if (sol == nullptr) {
    out_of(c) << korva::cformat("Warning! Solution %d not found.", c.coupling_solution_number);
    return nullptr;
  }
  const CouplingDefinition& def = c.def;
  const int M = def.mobile_count();
  const int count = M + def.n_immobile_kinetic;
  const CouplingEngine::Lookups& names = component_names(c);
  sol->totals.clear();
  // Room for every component but the five special ones, plus the closing entry.
  sol->totals.reserve(static_cast<std::size_t>(count > 5 ? count - 5 + 1 : 1));
  for (int k = 1; k <= count; ++k) {
    const double v = position_value(c, vector, stride, k);
    if (k == M) {
      sol->pe = v;
    } else if (k == M - 1) {
      sol->ph = v;
    } else if (k == M - 4) {
      sol->total_h = v;
    } else if (k == M - 3) {
      sol->total_o = v;
    } else if (k == M - 2) {
      sol->cb = v;
    } else {
      const auto at = static_cast<std::size_t>(k - 1);
      kaldera::concentration_entry entry;
      entry.description = names.names[at];
      entry.input_conc = v;
      // Excess hydrogen and electrons, and traces, are not totals of the solution.
      entry.moles = names.counts[at] != 0 && v > 1e-14 ? v : 0.0;
      entry.units = sol->units;
      entry.n_pe = sol->default_redox;
      sol->totals.push_back(entry);
    }
  }
  sol->totals.emplace_back();  // the list's end
  // Amounts in the vector are per kilogram of water, so density and water mass are reset to 1 in
  // both the solution and the solver's model before each calculation.
  sol->density = 1.0;
  sol->mass_water = 1.0;
  e.solver.model.density = 1.0;
  e.solver.model.mass_water_aq = 1.0;
  const double w = gfw_water(e);
  // The vector holds hydrogen and oxygen in excess of water, so one kilogram of water is added
  // back. At about 0.018016 kg per mole that is 55.5 moles of water, or 111.0 of hydrogen and 55.5
  // of oxygen. krx_solution_to_vector takes the same amounts off again.
  sol->total_h += 2.0 / w;
  sol->total_o += 1.0 / w;
  return sol;
}

void krx_solution_to_vector(CouplingEngine& c, double* conc, double* change, std::size_t stride,
                            std::int32_t* cell_mark, double CONC_TOL, double PH_TOL) {
  Engine& e = *c.engine;
  int index = 0;
  // Only checks that the solution exists. The values below come from the solver's model, so this
  // must run right after the cell's calculation, before another one replaces that state.
  if (kaldera::find_solution(e, c.coupling_solution_number, &index, 0) == nullptr) return;
  const kaldera::ModelState& m = e.solver.model;
  const CouplingDefinition& def = c.def;
  const int M = def.mobile_count();
  const int count = M + def.n_immobile_kinetic;
  const double w = gfw_water(e);
  const double* la = m.arena.la();
  const CouplingEngine::Lookups& at = model_positions(c);
  for (int k = 1; k <= count; ++k) {
    double value = 0.0;
    if (k == M) {
      // The arena holds base-10 logarithms of activity, so pe and pH are their negatives; a
      // species index below 0 gives 0.
      value = m.s_electron >= 0 ? -la[m.s_electron] : 0.0;
    } else if (k == M - 1) {
      value = m.s_hydrogen_ion >= 0 ? -la[m.s_hydrogen_ion] : 0.0;
    } else if (k == M - 4) {
      value = m.total_hydrogen - 2.0 / w;
    } else if (k == M - 3) {
      value = m.total_oxygen - 1.0 / w;
    } else if (k == M - 2) {
      // Charge imbalance is not carried from step to step: whatever the reaction left, transport
      // receives 0.
      value = 0.0;
    } else {
      value = dissolved_total(e, at.dissolved[static_cast<std::size_t>(k - 1)]);
    }
    const double d =
        store_value(position_slot(c, conc, stride, k), position_slot(c, change, stride, k), value);
    // The mark rises by one for each component that moved beyond its tolerance. A cell marked 1
    // with two such components ends at 3, and krx_spread_marks takes 2 or more as changed. A
    // CONC_TOL of 0 or less turns off the pH test as well.
    if (CONC_TOL > 0.0 && cell_mark != nullptr) {
      // Excess hydrogen and oxygen, charge and pe never raise the mark; pH does so only through
      // PH_TOL.
      const bool special = k >= M - 4 && k <= M;
      if (!special && std::fabs(d) > CONC_TOL) ++*cell_mark;
      if (PH_TOL > 0.0 && k == M - 1 && std::fabs(d) > PH_TOL) ++*cell_mark;
    }
  }
}

int krx_speciate_vector(CouplingEngine& c, int count, double* vector) {
  (void)count;
  Engine& e = *c.engine;
  // Selected output is switched off so that this side calculation adds no rows to the table. It is
  // restored after the guarded block, on failure too.
  const int saved_selected = e.settings.print.selected_output;
  e.settings.print.selected_output = 0;
  // Clears what the last input defined, so that the engine sees a simulation with a single new
  // solution, number 0, and nothing else to use.
  for (int& n : e.keywords.counts) n = 0;
  e.keywords.defined.clear();
  e.keywords.defined.solutions.push_back(0);
  e.settings.use = kaldera::use_selection{};
  e.settings.simulation_title.clear();
  e.settings.has_title = false;
  e.keywords.counts[kSolutionKeyword] = 1;
  // Makes the position helpers treat the argument as a plain vector. krx_react_cells sets both
  // fields again for each cell.
  c.coupling_cell_index = -1;
  c.coupling_solution_number = 0;
  int result = 0;
  const int failed = kaldera::run_guarded(e, [&] {
    int index = 0;
    // A solution 0 left by an earlier call is released and removed first, so that the lookup by
    // number finds the new one.
    if (kaldera::find_solution(e, 0, &index, 0) != nullptr) {
      std::unique_ptr<kaldera::solution>& slot =
          e.entities.solutions[static_cast<std::size_t>(index)];
      kaldera::free_solution(e, slot);
      e.entities.solutions.erase(e.entities.solutions.begin() + index);
    }
    std::unique_ptr<kaldera::solution> s = kaldera::new_solution(e);
    s->new_definition = 1;
    s->user_number = 0;
    s->user_number_end = 0;
    s->tc = c.def.coupling_temperature;
    // Starting values only: pH, pe and charge are replaced from the vector below, while the
    // temperature stays that of the coupling definition.
    s->ph = 7.0;
    s->pe = 4.0;
    s->mu = 1e-7;
    s->ah2o = 1.0;
    s->density = 1.0;
    s->cb = 0.0;
    s->mass_water = 1.0;
    s->units = kaldera::string_intern(e, "Mol/kgw");
    s->totals.clear();
    s->totals.emplace_back();
    // The insertion must come before krx_vector_to_solution, which finds its target by number.
    kaldera::solution_table_insert(e, std::move(s));
    e.settings.use.solution_in = 1;
    e.settings.use.n_solution_user = 0;
    // Leaves the result at 0, which tells the caller that nothing was speciated.
    if (krx_vector_to_solution(c, vector, 1) == nullptr) return;
    // The new definition has to be tidied before the initial-solution run can use it.
    kaldera::tidy_after_read(e);
    kaldera::run_initial_solutions(e, 0, &e.keywords.defined.solutions);
    const kaldera::ModelState& m = e.solver.model;
    const int M = c.def.mobile_count();
    const double w = gfw_water(e);
    // Only excess hydrogen, excess oxygen and charge are written back; the component totals, pH
    // and pe stay as given. The extra - 1 turns a position into an index: with M = 12 hydrogen is
    // position 8, element 7.
    vector[M - 4 - 1] = m.total_hydrogen - 2.0 / w;
    vector[M - 3 - 1] = m.total_oxygen - 1.0 / w;
    vector[M - 2 - 1] = 0.0;
    result = 1;
  });
  e.settings.print.selected_output = saved_selected;
  // Failures come back negative, distinct from 0 for no solution and 1 for success.
  if (failed != 0) return -failed;
  return result;
}

std::string krx_unknown_component(CouplingEngine& c) {
  const CouplingDefinition& def = c.def;
  // Covers the mobile components between the kinetic ones and the five special positions: with M =
  // 12 and 2 mobile kinetic components, positions 3 to 7. An empty result means that the engine
  // knows each of them.
  for (int k = def.n_mobile_kinetic + 1; k <= def.mobile_count() - 5; ++k) {
    const std::string& name = def.coupling_components[static_cast<std::size_t>(k - 1)].name;
    if (kaldera::find_master(*c.engine, name) == nullptr) return name;
  }
  return {};
}

namespace {

// The elements of the components: the primary masters of their elements, H and O
// (carried as excess hydrogen and oxygen) and the sites (not solutes) aside.
class CarriedElements {
 public:
  explicit CarriedElements(CouplingEngine& c) : e_(*c.engine) {
    const CouplingDefinition& def = c.def;
    const int M = def.mobile_count();
    for (int k = 1; k <= M + def.n_immobile_kinetic; ++k) {
      if (k > M - 5 && k <= M) continue;  // H, O, charge, pH, pe
      const kaldera::master* x =
          kaldera::find_master(e_, def.coupling_components[static_cast<std::size_t>(k - 1)].name);
      // Valence states are reduced to the primary master of their element, so a component Fe(2)
      // counts as carrying iron as a whole.
      if (x != nullptr && x->elt != nullptr && x->elt->primary != nullptr)
        carried_.push_back(x->elt->primary);
    }
  }

  // The first element of the work list that is a solute no component carries.
  const std::string* missing_in_work_list() const {
    for (int i = 0; i < e_.work.elts.count; ++i) {
      const kaldera::element* elt = e_.work.elts.entries[static_cast<std::size_t>(i)].elt;
      // Entries without a primary master, and those whose master type is not 0, such as sites, are
      // not solutes and need no component.
      if (elt == nullptr || elt->primary == nullptr || elt->primary->type != 0) continue;
      const std::string& name = text_of(elt->primary->elt != nullptr ? elt->primary->elt->name
                                                                     : elt->name);
      if (name == "H" || name == "O" || name == "e" || name == "E") continue;
      if (std::find(carried_.begin(), carried_.end(), elt->primary) == carried_.end())
        return &name;
    }
    return nullptr;
  }

  // The work list belongs to the engine and the add calls accumulate in it, so each item checked
  // needs a fresh start or it would be blamed for the elements of the one before.
  void start() { e_.work.elts.count = 0; }
  void add(const kaldera::elt_list_vector& list) { kaldera::elt_list_add_scaled(e_, list, 1.0); }
  // A phase name, or else a formula.
  void add_named(const std::string& name) {
    const kaldera::phase* p = kaldera::find_phase(e_, name, nullptr, 0);
    if (p != nullptr) {
      add(p->elements);
      return;
    }
    // The parser's depth counter is shared engine state and must be zero before a new formula.
    e_.parser.parenthesis_depth = 0;
    kaldera::cursor cur{name, 0};
    kaldera::get_elts_in_species(e_, cur, 1.0);
  }

 private:
  Engine& e_;
  std::vector<const kaldera::master*> carried_;
};

}  // namespace

std::string krx_uncarried_element(CouplingEngine& c, int cells) {
  Engine& e = *c.engine;
  CarriedElements carried(c);
  const auto cell_entity = [cells](int n) {
    // The same numbering as coupling_solution_of: with 100 cells, 1 to 100 and 102 to 201.
    // Entities with other numbers are not attached to a cell and are not checked.
    return (n >= 1 && n <= cells) || (n >= cells + 2 && n <= 2 * cells + 1);
  };
  const auto holds = [&](const std::string& what) -> std::string {
    const std::string* missing = carried.missing_in_work_list();
    return missing != nullptr ? what + " HOLDS " + *missing : std::string();
  };
  std::string found;
  for (const auto& pp : e.entities.pp_assemblages) {
    if (!cell_entity(pp->user_number)) continue;
    for (const kaldera::pure_phase& p : pp->pure_phases) {
      carried.start();
      // An added formula takes precedence over the phase's own composition, because it is what
      // enters or leaves the water when the phase reacts.
      if (p.add_formula != nullptr) {
        carried.add_named(*p.add_formula);
      } else if (p.phase_ptr != nullptr) {
        carried.add(p.phase_ptr->elements);
      } else if (p.name != nullptr) {
        carried.add_named(*p.name);
      }
      found = holds(cformat("PHASE %s OF EQUILIBRIUM_PHASES %d", text_of(p.name).c_str(),
                            pp->user_number));
      if (!found.empty()) return found;
    }
  }
  // Exchangers and surfaces: the formulas of their sites and what the sites hold.
  const auto sites = [&](const auto& table, const char* kind, const char* keyword) {
    for (const auto& x : table) {
      if (!cell_entity(x->user_number)) continue;
      for (const auto& comp : x->components) {
        carried.start();
        // Both lists are added before the check, so an element is reported whether it is in the
        // site's formula or held on the site.
        carried.add(comp.formula_totals);
        carried.add(comp.totals);
        std::string held = holds(cformat("%s %s OF %s %d", kind, text_of(comp.formula).c_str(),
                                         keyword, x->user_number));
        if (!held.empty()) return held;
      }
    }
    return std::string();
  };
  found = sites(e.entities.exchangers, "EXCHANGER", "EXCHANGE");
  if (found.empty()) found = sites(e.entities.surfaces, "SURFACE", "SURFACE");
  if (!found.empty()) return found;
  for (const auto& k : e.entities.kinetics_list) {
    if (!cell_entity(k->user_number)) continue;
    for (const kaldera::kinetic_reactant& r : k->reactants) {
      carried.start();
      for (const kaldera::name_coef& entry : r.formula)
        if (entry.name != nullptr) carried.add_named(*entry.name);
      // Without a formula, the rate name itself is read as a phase name or a formula.
      if (r.formula.empty() && r.rate_name != nullptr) carried.add_named(*r.rate_name);
      found = holds(cformat("KINETIC REACTANT %s OF KINETICS %d", text_of(r.rate_name).c_str(),
                            k->user_number));
      if (!found.empty()) return found;
    }
  }
  for (const auto& sol : e.entities.solutions) {
    if (!cell_entity(sol->user_number)) continue;
    carried.start();
    for (const kaldera::concentration_entry& t : sol->totals) {
      if (t.description == nullptr) break;
      const kaldera::master* x = kaldera::find_master(e, *t.description);
      // A name without a master is passed over here; it adds no element to the check.
      if (x != nullptr && x->elt != nullptr) kaldera::elt_list_append(e, x->elt, 1.0);
    }
    found = holds(cformat("SOLUTION %d", sol->user_number));
    if (!found.empty()) return found;
  }
  return {};
}

void krx_initial_solutions_to_array(CouplingEngine& c, const CouplingGrid& grid, int N_COMPONENTS,
                                    std::span<double> conc, int domain) {
  (void)N_COMPONENTS;
  Engine& e = *c.engine;
  const int cells = grid.cells();
  const CouplingDefinition& def = c.def;
  const int M = def.mobile_count();
  const int count = M + def.n_immobile_kinetic;
  const double w = gfw_water(e);
  for (int cell = 0; cell < cells; ++cell) {
    int index = 0;
    kaldera::solution* sol =
        kaldera::find_solution(e, coupling_solution_of(cell, cells, domain), &index, 0);
    // A cell without a solution keeps whatever its array entries held before.
    if (sol == nullptr) continue;
    // The stored solution itself is lowered to excess amounts, so a second call on the same
    // solutions would take the water off twice.
    sol->total_h -= 2.0 / w;
    sol->total_o -= 1.0 / w;
    for (int k = 1; k <= count; ++k) {
      double value = 0.0;
      if (k == M) {
        value = sol->pe;
      } else if (k == M - 1) {
        value = sol->ph;
      } else if (k == M - 4) {
        value = sol->total_h;
      } else if (k == M - 3) {
        value = sol->total_o;
      } else if (k == M - 2) {
        value = 0.0;
      } else {
        const std::string& name = def.coupling_components[static_cast<std::size_t>(k - 1)].name;
        bool found = false;
        for (const kaldera::concentration_entry& t : sol->totals) {
          if (t.description == nullptr) break;
          if (*t.description == name) {
            value = t.moles;
            found = true;
            break;
          }
        }
        // With no entry under the component's own name, the amounts of its valence states are
        // summed: for "Fe", 1e-5 of Fe(2) and 2e-6 of Fe(3) give 1.2e-5.
        if (!found) {
          for (const kaldera::concentration_entry& t : sol->totals) {
            if (t.description == nullptr) break;
            const kaldera::master* x = kaldera::find_primary_master(e, *t.description);
            if (x != nullptr && element_name(x) == name) value += t.moles;
          }
        }
      }
      conc[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(cells) +
           static_cast<std::size_t>(cell)] = value;
    }
  }
}

namespace {

// The cell's reaction over the step: one equilibration, or its kinetic reactions
// integrated with equilibrations. Fatal errors unwind to the caller's guard.
void react_one_cell(Engine& e, int n, double dt) {
  kaldera::react_cell_over_step(e, n, dt, 0, 1.0);
}

bool listed(const ReactPass& pass, int layer, int row, int column) {
  // Zero points means that every cell is printed, a negative count that none is.
  if (pass.n_obs_points == 0) return true;
  if (pass.n_obs_points < 0) return false;
  for (const auto& p : pass.obs_points)
    if (p[0] == layer && p[1] == row && p[2] == column) return true;
  return false;
}

// Stores one immobile-phase position (moles times porosity) and its change; no mark.
void store_immobile(const CouplingEngine& c, const ReactPass& pass, std::size_t cells, int k,
                    double value) {
  store_value(position_slot(c, pass.conc.data(), cells, k),
              position_slot(c, pass.change.data(), cells, k), value);
}

void immobile_positions(CouplingEngine& c, const ReactPass& pass, std::size_t cells) {
  Engine& e = *c.engine;
  const CouplingDefinition& def = c.def;
  const kaldera::ModelState& m = e.solver.model;
  // Engine amounts are per kilogram of pore water, and the factor converts them for storage: 0.02
  // moles at a porosity of 0.25 are stored as 0.005.
  const double scale = pass.porosity[static_cast<std::size_t>(c.coupling_cell_index)];
  const int first_mineral = def.mobile_count() + def.n_immobile_kinetic + 1;
  const int first_exchanger = first_mineral + def.n_equilibrium_minerals;
  const int first_surface = first_exchanger + def.n_exchangers;
  const int first_kinetic = first_surface + def.n_surfaces;
  const double* moles = m.arena.moles();
  auto name_at = [&](int k) -> const std::string& {
    return def.coupling_components[static_cast<std::size_t>(k - 1)].name;
  };
  // Fetched after the reaction, since the calculation may have rebuilt the model and moved the
  // indices.
  const CouplingEngine::Lookups& at = model_positions(c);
  // When the cell uses no exchanger its positions keep their old values; the same holds below for
  // cells without kinetics or equilibrium phases.
  if (e.settings.use.exchange_in != 0) {
    for (int k = first_exchanger; k < first_surface; ++k) {
      const int s = at.exchange_species[static_cast<std::size_t>(k - first_exchanger)];
      store_immobile(c, pass, cells, k, (s >= 0 ? moles[s] : 0.0) * scale);
    }
  }
  int index = 0;
  if (const kaldera::kinetics* kin =
          kaldera::find_kinetics(e, c.coupling_solution_number, &index)) {
    for (int k = first_kinetic; k < first_kinetic + def.n_kinetic_minerals; ++k) {
      double v = 0.0;
      for (const kaldera::kinetic_reactant& r : kin->reactants) {
        // Rate names are compared without regard to case, unlike the exact match for minerals and
        // exchangers. A reactant that is not found stores 0.
        if (r.rate_name != nullptr && kaldera::compare_nocase(*r.rate_name, name_at(k)) == 0) {
          v = r.m;
          break;
        }
      }
      store_immobile(c, pass, cells, k, v * scale);
    }
  }
  if (kaldera::find_pp_assemblage(e, c.coupling_solution_number, &index) != nullptr) {
    for (int k = first_mineral; k < first_exchanger; ++k) {
      const int u = at.mineral_unknowns[static_cast<std::size_t>(k - first_mineral)];
      store_immobile(c, pass, cells, k, (u >= 0 ? m.moles[static_cast<std::size_t>(u)] : 0.0) * scale);
    }
  }
}

}  // namespace

int krx_react_cells(CouplingEngine& c, const CouplingGrid& grid, const ReactPass& pass) {
  Engine& e = *c.engine;
  const int cells = grid.cells();
  const auto ncells = static_cast<std::size_t>(cells);
  const double seconds = c.seconds_per_time_unit;
  // The engine's clock runs in seconds. With days as the time unit, a step from 2 to 3 starts at
  // 172800, ends at 259200 and gives a dt of 86400.
  const double start = pass.previous_time * seconds;
  const double end = pass.current_time * seconds;
  e.kinetics.reaction_step_start_time = start;
  // The clock of a coupled cell is absolute already: nothing is added to it.
  e.kinetics.rate_sim_time_start = 0.0;
  e.kinetics.rate_sim_time_end = end;
  e.kinetics.rate_sim_time = end;
  e.settings.calculation_state = 9;
  const double dt = end - start;
  int reacted = 0;
  const int failed = kaldera::run_guarded(e, [&] {
    int cell = 0;
    for (int k = 1; k <= grid.N_LAYERS; ++k) {
      for (int i = 1; i <= grid.N_ROWS; ++i) {
        // Columns vary fastest, then rows, then layers, matching the cell order of the arrays. The
        // index advances in the loop header, so the continue statements below cannot throw it out
        // of step.
        for (int j = 1; j <= grid.N_COLUMNS; ++j, ++cell) {
          c.coupling_cell_index = cell;
          c.coupling_solution_number = coupling_solution_of(cell, cells, pass.domain);
          const auto ci = static_cast<std::size_t>(cell);
          const bool active = pass.cell_boundary[ci] > 0;
          // An unmarked cell is not reacted, and its concentrations and changes stay as they were.
          if (pass.cell_mark[ci] <= 0) {
            // Unreacted cells keep the selected-output table one row per cell.
            if (pass.output_time) kaldera::punch_placeholder_row(e);
            continue;
          }
          if (!active) continue;
          e.kinetics.cell_no = c.coupling_solution_number;
          if (krx_vector_to_solution(c, pass.conc.data(), ncells) == nullptr) {
            ++reacted;
            continue;
          }
          // Must follow the filling of the solution and precede the reaction, so that the engine
          // works with this cell's components.
          kaldera::copy_component_amounts(e, c.coupling_solution_number);
          react_one_cell(e, c.coupling_solution_number, dt);
          // Reads the solver's state before the next cell replaces it. The array still holds the
          // values from before the reaction, which is what the change and the mark are measured
          // against.
          krx_solution_to_vector(c, pass.conc.data(), pass.change.data(), ncells,
                                 &pass.cell_mark[ci], pass.CONC_TOL, pass.PH_TOL);
          immobile_positions(c, pass, ncells);
          if (pass.output_time && listed(pass, k, i, j)) {
            kaldera::print_all_results(e);
            if (e.settings.selected_output.in != 0) kaldera::punch_selected_output(e);
          }
          // The next step starts from the reacted solution and entities of the cell.
          kaldera::save_simulation_results(e);
          ++reacted;
        }
      }
    }
  });
  // A fatal error ends the whole pass: cells after it are not reacted, those before it keep their
  // new values, and no summary is printed.
  if (failed != 0) return -failed;
  std::ostream& out = out_of(c);
  if (pass.domain == 0) out << "\n";
  out << "\nCalled KALDERA to calculate reactions for " << reacted << " cells in the "
      << (pass.domain == 1 ? "im" : "") << "mobile domain.\n";
  return reacted;
}

}  // namespace korva::coupling
