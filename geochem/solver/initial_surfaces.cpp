// The initial surface calculation: every new surface that is to be in equilibrium with a
// solution takes its composition from that solution (the solution itself stays as it is);
// the saver that turns the result back into a surface record, and the surface block.
#include <cmath>
#include <memory>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/solver/cd_music.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/reaction_step.h"
#include "geochem/solver/selected_output.h"
#include "geochem/solver/surface_model.h"
#include "geochem/solver/use_set_aside.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

void out(Engine& e, const std::string& text) {
  emit_message(e, msg_output, text);
}

// Does not return, so callers may use a pointer right after the null check that leads here. The
// thrown count is at least 1 even if no input error was counted.
[[noreturn]] void fatal(Engine& e, const std::string& text) {
  report_error(e, text, 1);
  throw EngineFatal{e.messages.input_error_count > 0 ? e.messages.input_error_count : 1};
}

// A missing master, or one whose species is not in the model, yields 0, which reads as an activity
// of one.
double la_of_master(const ModelState& m, const master* x) {
  if (x == nullptr || x->s == nullptr) return 0.0;
  const auto it = m.species_index.find(x->s);
  return it == m.species_index.end() ? 0.0 : m.arena.la()[it->second];
}

void store_surface(Engine& e, std::unique_ptr<surface> s) {
  store_by_user_number(e.entities.surfaces, std::move(s));
}

// Moles and charge of the site species of master x, from the model's species entries.
double site_totals(Engine& e, const master* x, double* charge) {
  ModelState& m = e.solver.model;
  // The element totals are left in this shared work list, next to the returned sites and charge. A
  // caller that wants them must copy them before anything else fills the list.
  e.work.elts.count = 0;
  *charge = 0.0;
  double sites = 0.0;
  for (const species_print_entry& p : m.species_print_list) {
    if (p.master_species != x->s) continue;
    const species* s = e.db.species_list[static_cast<std::size_t>(p.s)].get();
    const double moles = m.arena.moles()[p.s];
    elt_list_add_scaled(e, s->elements, moles);
    *charge += s->charge * moles;
    // Sites are weighted by the entry's coefficient, whereas the charge and elements above are
    // taken per mole of species.
    sites += moles * p.coef;
  }
  return sites;
}

}  // namespace

// Settles which surface the model works on. Without one, both the pointer and the diffuse layer
// setting are cleared, so nothing of an earlier calculation lingers.
int check_surface_in_use(Engine& e) {
  ModelState& m = e.solver.model;
  const use_selection& use = e.settings.use;
  if (use.surface_in == 0) {
    m.use_surface = nullptr;
    m.diffuse_layer_in_model = 0;
    return 1;
  }
  if (e.settings.calculation_state >= 5) {
    // A reaction works on a model-owned copy of the step's surface: the unknowns point into
    // it, and the step moves its grams with a related phase; the saver stores the copy.
    const surface* step = surface_in_use(e);
    if (step == nullptr) fatal(e, cformat("Surface %d not found.", use.n_surface_user));
    m.work_surface = *step;
    m.use_surface = &m.work_surface;
  }
  // Below state 5 the pointer must have been set by the caller, as run_initial_surfaces does with
  // its work copy.
  if (m.use_surface == nullptr) fatal(e, cformat("Surface %d not found.", use.n_surface_user));
  m.diffuse_layer_in_model = m.use_surface->dl_type;
  return 1;
}

// Starts from a copy of the surface in use and overwrites the parts the calculation determined,
// walking the unknowns to find them. It ends by clearing use_surface, so whatever prints from that
// surface has to run first, and a second call returns at once.
int save_surface_results(Engine& e, int n_user) {
  ModelState& m = e.solver.model;
  const surface* in_use = m.use_surface;
  if (in_use == nullptr) return 1;
  // A record of that number other than the one in use is assigned in its storage.
  surface* s = find_surface(e, n_user, nullptr);
  std::unique_ptr<surface> fresh;
  // If the record is itself the one in use, a separate copy is filled, because the loop still
  // reads the original through the unknowns.
  if (s == nullptr || s == in_use) {
    fresh = std::make_unique<surface>(*in_use);
    s = fresh.get();
  } else {
    *s = *in_use;
  }
  s->user_number = s->user_number_end = n_user;
  s->new_definition = 0;
  s->dl_type = m.diffuse_layer_in_model;
  s->description = simulation_description(e, "Surface assemblage after simulation %d.");
  // The saved composition is a result of its own and no longer asks to be equilibrated with a
  // solution.
  s->solution_equilibria = 0;
  s->n_solution = -10;
  int next = 0;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind == KIND_SURFACE_SITES) {
      // The unknown points into the surface in use; the distance from its first component is the
      // position of the same component in the copy. A pointer to the third component gives 2.
      const std::size_t k = static_cast<std::size_t>(u->surface_comp - in_use->components.data());
      if (k >= s->components.size()) continue;
      surface_component& comp = s->components[k];
      const master* x = u->masters[0];
      comp.master_ptr = const_cast<master*>(x);
      comp.la = la_of_master(m, x);
      comp.moles = 0.0;
      double charge = 0.0;
      // Must come directly before the copy of the combined list, which takes the elements this
      // call collected.
      site_totals(e, x, &charge);
      elt_list_copy_combined_into(e, comp.totals);
      comp.charge_balance = charge;
      ++next;
    } else if (u->kind == KIND_SURFACE_CHARGE_0 && u->surface_charge != nullptr) {
      // Same mapping as for the components, here into the list of charge planes.
      const std::size_t k = static_cast<std::size_t>(u->surface_charge - in_use->charge.data());
      if (k >= s->charge.size()) continue;
      surface_charge_data& c = s->charge[k];
      // The charge the plane carries (with its diffuse layer, when one is modelled) enters
      // the charge balance of the next calculation with this surface.
      c.charge_balance = m.calculated[static_cast<std::size_t>(i)];
      c.mass_water = u->surface_charge->mass_water;
      c.la_psi = la_of_master(m, u->masters.empty() ? nullptr : u->masters[0]);
      if (in_use->type == 3) save_cd_music_charge(e, i, &c);
      if (m.diffuse_layer_in_model != 0) {
        // Fills the shared work list with the layer's contents, which the next line moves into the
        // record before another unknown reuses it.
        sum_diffuse_layer(e, u->surface_charge);
        elt_list_copy_combined_into(e, c.diffuse_layer_totals);
      }
    }
  }
  // A surface of type 1 keeps no charge planes, so the component indices into that list are set to
  // -1 rather than left pointing past its end.
  if (s->type == 1) {
    s->charge.clear();
    for (surface_component& comp : s->components) comp.charge = -1;
  }
  (void)next;
  // Only a newly made record is handed to the table; one that was refilled is already in it.
  if (fresh) store_surface(e, std::move(fresh));
  m.use_surface = nullptr;
  return 1;
}

// Lists one plane's share of the layer water, the pore radius where a thickness in Debye lengths
// is set, and the solutes held in the layer.
int print_diffuse_layer(Engine& e, surface_charge_data* sc) {
  ModelState& m = e.solver.model;
  const surface* surf = m.use_surface;
  double total_water = 0.0;
  double total_area = 0.0;
  for (const surface_charge_data& c : surf->charge) {
    total_water += c.mass_water;
    total_area += c.specific_area * c.grams;
  }
  out(e, cformat("\tWater in diffuse layer: %8.3e kg, %4.1f%% of total DDL-water.\n",
                 sc->mass_water, total_water > 0.0 ? 100.0 * sc->mass_water / total_water : 0.0));
  if (surf->debye_lengths > 0.0 && total_area > 0.0) {
    // Radius of a cylindrical pore, twice the volume over the area, with 1 kg of water as 0.001
    // m3: 1 kg over 600 m2 gives about 3.3e-6 m. The free pore is that less the layer thickness.
    const double r = m.mass_water_bulk * 0.002 / total_area;
    out(e, cformat("\tRadius of total pore:   %8.3e m; of free pore: %8.3e m.\n", r,
                   r - surf->thickness));
  }
  // Refills e.work.elts, which the loop below reads by reference; nothing between the two may use
  // the work list.
  sum_diffuse_layer(e, sc);
  out(e, surf->dl_type == 2
             ? "\n\tTotal moles in diffuse layer (excluding water), Donnan calculation \n\n"
             : "\n\tTotal moles in diffuse layer (excluding water)\n\n");
  out(e, "\tElement       \t     Moles\n");
  const element_work_list& w = e.work.elts;
  for (int k = 0; k < w.count; ++k) {
    const elt_list& entry = w.entries[static_cast<std::size_t>(k)];
    if (entry.elt == nullptr || entry.elt->name == nullptr) continue;
    const std::string& n = *entry.elt->name;
    // The layer's water is not listed: only the solutes it holds.
    double moles = entry.coef;
    // A layer holding 1 mol of water has 2 mol taken off H and 1 mol off O. What remains within
    // 1e-12 of the water is rounding from that subtraction and is not printed.
    const double water = sc->mass_water / m.gfw_water;
    if (n == "H") moles -= 2.0 * water;
    if (n == "O") moles -= water;
    if ((n == "H" || n == "O") && std::fabs(moles) <= 1e-12 * water) continue;
    out(e, cformat("\t%-14s\t%12.4e\n", n.c_str(), moles));
  }
  out(e, "\n");
  return 1;
}

int print_surface_area_lines(Engine& e, const unknown* charge, const surface_charge_data* sc,
                             double area, const char* unit) {
  // Sites sized by a phase or kinetic reactant: the area is per mole of it.
  const surface_component* comp = charge->surface_comp;
  // The phase name takes precedence over the rate name; with neither, the surface is sized by
  // mass.
  const shared_text related =
      comp == nullptr ? nullptr
                      : (comp->phase_name != nullptr ? comp->phase_name : comp->rate_name);
  if (related != nullptr) {
    out(e,
        cformat("\t%11.3e  specific area, %s/mol %s\n", sc->specific_area, unit, related->c_str()));
    // For a related phase or reactant the grams field holds moles, hence the different wording of
    // the two branches.
    out(e, cformat("\t%11.3e  %s for %11.3e moles of %s\n\n", area, unit, sc->grams,
                   related->c_str()));
  } else {
    out(e, cformat("\t%11.3e  specific area, %s/g\n", sc->specific_area, unit));
    out(e, cformat("\t%11.3e  %s for %11.3e g\n\n", area, unit, sc->grams));
  }
  return 1;
}

// Prints the site total and a table of the species that share the site's master, taken from the
// model's species entries.
int print_surface_site_section(Engine& e, const unknown* site, int name_width) {
  ModelState& m = e.solver.model;
  const master* x = site->masters[0];
  const double moles = m.moles[static_cast<std::size_t>(site->index)];
  const surface_component* comp = site->surface_comp;
  out(e, cformat("%-14s\n", name_of(x->elt->name).c_str()));
  out(e, cformat("\t%11.3e  moles", moles));
  if (comp != nullptr && comp->phase_name != nullptr)
    out(e, cformat("\t[%g mol/(mol %s)]\n", comp->phase_proportion, comp->phase_name->c_str()));
  else if (comp != nullptr && comp->rate_name != nullptr)
    out(e, cformat("\t[%g mol/(mol kinetic reactant %s)]\n", comp->phase_proportion,
                   comp->rate_name->c_str()));
  else
    out(e, "\n");
  const int w = name_width;
  out(e, cformat("\t%-*s%12s%12s%12s%12s\n", w, " ", " ", "Mole", " ", "Log"));
  out(e, cformat("\t%-*s%12s%12s%12s%12s\n\n", w, "Species", "Moles", "Fraction", "Molality",
                 "Molality"));
  for (const species_print_entry& p : m.species_print_list) {
    if (p.master_species != x->s) continue;
    const species* s = e.db.species_list[static_cast<std::size_t>(p.s)].get();
    const double n = m.arena.moles()[p.s];
    // Weighted by the sites a species occupies: 0.001 mol with 2 equivalents on 0.004 mol of sites
    // is a fraction of 0.5. Below 1e-23 mol of sites the fraction prints as 0, which avoids
    // dividing by nothing.
    const double fraction = moles < 1e-23 ? 0.0 : n / moles * s->equivalents;
    const double molality = n / m.mass_water_aq;
    // A zero molality has no logarithm and prints as -999.999.
    out(e, cformat("\t%-*s%12.3e%12.3f%12.3e%12.3f\n", w, name_of(s->name).c_str(), n, fraction,
                   molality, molality > 0.0 ? std::log10(molality) : -999.999));
  }
  out(e, "\n");
  return 1;
}

// Type 3 has its own printer, type 1 lists sites without potentials, and the rest are printed
// plane by plane with the sites of that plane beneath. Needs use_surface, so it must run before
// the surface is saved.
int print_surface_block(Engine& e) {
  ModelState& m = e.solver.model;
  const surface* surf = m.use_surface;
  if (surf == nullptr || m.first_surface_unknown < 0) return 1;
  if (surf->type == 3) return print_cd_music_surface_block(e);
  if (e.settings.calculation_state >= 5) print_title_centered(e, "Surface composition");
  // The gas constant is in kJ, so this is about 2.479 kJ/mol at 298.15 K.
  const double rt = 0.0083147 * m.tk;
  const double ln10 = std::log(10.0);
  auto site_section = [&](const unknown* site) { print_surface_site_section(e, site, 15); };
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (surf->type == 1) {
      if (u->kind != KIND_SURFACE_SITES) continue;
      std::string name = name_of(u->masters[0]->s->name);
      // Cut at the first space, then at the first underscore by way of a space: Hfo_w becomes Hfo.
      name = name.substr(0, name.find(' '));
      for (char& c : name)
        if (c == '_') c = ' ';
      name = name.substr(0, name.find(' '));
      double charge = 0.0;
      site_totals(e, u->masters[0], &charge);
      out(e, cformat("%-14s\n", name.c_str()));
      out(e, cformat("\t%11.3e  Surface charge, eq\n", charge));
      site_section(u);
      continue;
    }
    if (u->kind != KIND_SURFACE_CHARGE_0) continue;
    surface_charge_data* sc = u->surface_charge;
    std::string name = u->masters.empty() ? "" : name_of(u->masters[0]->s->name);
    const std::size_t at = name.find("_psi");
    if (at != std::string::npos) name.erase(at);
    double charge = m.calculated[static_cast<std::size_t>(i)];
    out(e, cformat("%-14s\n", name.c_str()));
    // With a diffuse layer the calculated value includes the layer's charge. The charge of the
    // surface alone is summed again from the sites whose potential unknown is this plane.
    if (m.diffuse_layer_in_model != 0) {
      out(e, cformat("\t%11.3e  Surface + diffuse layer charge, eq\n", charge));
      charge = 0.0;
      for (int j = 0; j < m.count_unknowns; ++j) {
        const unknown* site = m.unknowns[static_cast<std::size_t>(j)].get();
        if (site->kind != KIND_SURFACE_SITES || site->potential_unknown != u) continue;
        double q = 0.0;
        site_totals(e, site->masters[0], &q);
        charge += q;
      }
    }
    out(e, cformat("\t%11.3e  Surface charge, eq\n", charge));
    const double area = sc != nullptr ? sc->specific_area * sc->grams : 0.0;
    // Without an area the charge density has no value, so the word undefined is printed instead of
    // a division by zero.
    if (area > 0.0)
      out(e, cformat("\t%11.3e  sigma, C/m**2\n", charge * faraday_constant / area));
    else
      out(e, "\tundefined  sigma, C/m**2\n");
    // A plane without a variable species prints a potential of zero.
    const int ps = m.variable_species[static_cast<std::size_t>(i)];
    const double la = ps >= 0 ? m.arena.la()[ps] : 0.0;
    // The stored log activity is half of F*psi/RT in decades. At 298.15 K a value of 1 gives 0.118
    // V, then -4.605 for the next line and 0.01 for its exponential.
    out(e, cformat("\t%11.3e  psi, V\n", 2.0 * la * rt * ln10 / 96.4935));
    out(e, cformat("\t%11.3e  -F*psi/RT\n", -2.0 * ln10 * la));
    out(e, cformat("\t%11.3e  exp(-F*psi/RT)\n", std::exp(-2.0 * ln10 * la)));
    if (sc != nullptr) print_surface_area_lines(e, u, sc, area, "m**2");
    if (m.diffuse_layer_in_model != 0 && sc != nullptr) print_diffuse_layer(e, sc);
    out(e, "\n");
    for (int j = 0; j < m.count_unknowns; ++j) {
      const unknown* site = m.unknowns[static_cast<std::size_t>(j)].get();
      if (site->kind == KIND_SURFACE_SITES && site->potential_unknown == u) site_section(site);
    }
  }
  return 1;
}

// Calculates the new surfaces tied to a solution, saves them under their own number and then
// copies them over the rest of their number range. A missing solution or a failed calculation ends
// the run, unlike initial solutions, where the next one is still tried.
int run_initial_surfaces(Engine& e, int print, const std::vector<int>* only) {
  ModelState& m = e.solver.model;
  // Below 5, so check_surface_in_use keeps the pointer set here and revise compares totals
  // gathered by master species.
  e.settings.calculation_state = 3;
  const UseSetAside aside(e, &e.solver.model.use_surface);
  bool first = true;
  RecordWalk<surface> walk(e.entities.surfaces, only);
  for (surface* surf; (surf = walk.next()) != nullptr;) {
    if (surf->new_definition != 1) continue;
    const int n_user = surf->user_number;
    const int n_end = surf->user_number_end;
    // The range is collapsed to one number after its end was kept in n_end, so the record that
    // gets calculated and copied stands for itself alone.
    surf->user_number_end = n_user;
    // A surface with no solution to equilibrate with skips the calculation but is still copied
    // over its range below.
    if (surf->solution_equilibria != 0) {
      if (print == 1) {
        if (first)
          print_boxed_title(e, "Beginning of initial surface-composition calculations.", 1);
        print_boxed_title(e, cformat("Surface %d.\t%.350s", n_user, surf->description.c_str()), 0);
      }
      first = false;
      solution* sol = find_solution(e, surf->n_solution, nullptr, 0);
      if (sol == nullptr) fatal(e, "Solution not found for initial surface calculation");
      e.settings.use.surface_in = 1;
      e.settings.use.n_surface_user = n_user;
      e.status.surface_in_use = n_user;
      e.settings.use.solution_in = 1;
      e.settings.use.n_solution_user = surf->n_solution;
      // The calculation changes this copy, and the record in the table stays as defined until the
      // saver assigns the result to it.
      m.work_surface = *surf;
      m.use_surface = &m.work_surface;
      m.use_solution = sol;
      m.diffuse_layer_in_model = surf->dl_type;
      m.tc = sol->tc;
      // The retries of every other calculation; when all fail they end the run themselves.
      const int converged = equilibrate_cell_with_retries(e, -1, 0, 0, -1, 0.0);
      const int checked = report_unconverged_equations(e);
      if (converged == 0 || checked == 0)
        fatal(e, "Model failed to converge for initial surface calculation.");
      // Brings the totals in line with the solved molalities before they are printed, punched and
      // saved.
      sum_species_totals(e);
      if (e.settings.print.all != 0 && e.settings.print.surface != 0) print_surface_block(e);
      punch_selected_output(e);
      // Has to follow the printing and the selected output, since it clears use_surface.
      save_surface_results(e, n_user);
      e.settings.use.surface_in = 0;
    }
    // Runs after the save so that the copies carry the calculated composition: a surface defined
    // as 1-3 is solved once and copied to 2 and 3.
    for (int k = n_user + 1; k <= n_end; ++k) duplicate_surface(e, n_user, k);
  }
  return 1;
}

}  // namespace kaldera
