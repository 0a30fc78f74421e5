// Writers of the failure dump. Every block is written in the form its reader reads, so
// reading the file back gives the same entities.
#include "geochem/input/failure_dump.h"

#include <cmath>
#include <optional>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/input/options.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

// Its units bind the gas block to volumes in litres and temperatures in kelvin when moles become
// pressures.
constexpr double gas_constant = 0.0820597;  // litre atm / (mol K)
// Compared with p_read by exact equality, so it must be the very value stored for a pressure that
// was not entered.
constexpr double not_given = -99999999.0;
constexpr int exchange_master_type = 5;
constexpr int surface_master_type = 6;

// The dump stream must already be open; write_failure_dump opens it before the first block is
// written.
void out(Engine& e, const std::string& text) {
  emit_message(e, msg_dump, text);
}

const char* text_of(const std::string* s) {
  return s != nullptr ? s->c_str() : "";
}

// Steps as the REACTION and KINETICS readers read them: a list, or one amount in n steps.
std::string steps_text(const std::vector<double>& steps, int count_steps) {
  std::string text;
  if (count_steps > 0) {
    // A double in this format takes at most 14 characters, so the width of 15 keeps a blank
    // between neighbouring values.
    for (double v : steps) text += korva::cformat("%15.6e", v);
  } else if (!steps.empty()) {
    text += korva::cformat("%15.6e", steps[0]);
  }
  return text;
}

std::string increments_text(int count_steps) {
  // A negative count marks one amount split into equal steps: steps {1.0} with a count of -10
  // gives "1.000000e+00 in 10 steps". For zero or a positive count nothing is added.
  return count_steps < 0 ? korva::cformat(" in %d steps", -count_steps) : std::string();
}

// The number a block is written under: its own, or for a batch reaction's working copy
// (numbered below 0) the user's.
int shown(const Engine& e, int n, int use_selection::*user) {
  // The member pointer lets each block pick its own field of the saved numbers. A copy numbered -2
  // whose user number is 5 is written as 5; with no saved numbers it stays -2.
  const std::optional<use_selection>& as = e.solver.step.dump_numbers;
  return as && n < 0 ? (*as).*user : n;
}

}  // namespace

// A number with no reaction writes nothing and still returns 1, so the caller can go on to the
// next block.
int dump_reaction_block(Engine& e, int n_user) {
  int index = -999;
  const irrev* r = search_irreversible_reaction(e, n_user, &index);
  if (r == nullptr) return 1;
  out(e, korva::cformat("REACTION %d\n", shown(e, r->user_number, &use_selection::n_irrev_user)));
  for (const name_coef& t : r->list)
    out(e, korva::cformat("\t%-15s%15.6e\n", text_of(t.name), t.coef));
  // The units go with the amounts, so a reaction in mmol stays in mmol.
  out(e, "\t" + steps_text(r->steps, r->count_steps) + " " +
             (r->units != nullptr ? *r->units : std::string("Mol")) +
             increments_text(r->count_steps) + "\n");
  return 1;
}

int dump_kinetics_block(Engine& e, int n_user) {
  int index = -999;
  const kinetics* k = search_kinetics(e, n_user, &index, 0);
  if (k == nullptr) return 1;
  out(e,
      korva::cformat("KINETICS  %d\n", shown(e, k->user_number, &use_selection::n_kinetics_user)));
  for (const kinetic_reactant& r : k->reactants) {
    out(e, korva::cformat("%-15s\n", text_of(r.rate_name)));
    std::string formula = "\t-formula ";
    for (const name_coef& f : r.formula)
      formula += korva::cformat("   %s  %15.6e", text_of(f.name), f.coef);
    out(e, formula + "\n");
    out(e, korva::cformat("\t-tol %15.6e\n", r.tol));
    // Both amounts are needed: m0 alone would restart a partly consumed reactant from its initial
    // moles.
    out(e, korva::cformat("\t-m0  %15.6e\n", r.m0));
    out(e, korva::cformat("\t-m   %15.6e\n", r.m));
    // Numbers and strings are held in separate lists, so all numbers come first and the strings
    // follow, each list in its own order.
    if (!r.d_params.empty() || !r.c_params.empty()) {
      std::string parms = "\t-parms";
      for (double v : r.d_params) parms += korva::cformat("%15.6e", v);
      for (const std::string* w : r.c_params) parms += " " + std::string(text_of(w));
      out(e, parms + "\n");
    }
  }
  out(e, korva::cformat("\t-step_divide   %15.6e\n", k->step_divide));
  if (!k->steps.empty()) {
    out(e, "\t-steps " + steps_text(k->steps, k->count_steps) + increments_text(k->count_steps) +
               "\n");
  }
  out(e, korva::cformat("\t-runge_kutta %d\n\t-bad_step_max %d\n\t-cvode %s\n\t-cvode_steps "
                        "%d\n\t-cvode_order %d\n",
                        k->runge_kutta, k->bad_step_max, k->cvode != 0 ? "true" : "false",
                        k->cvode_steps, k->cvode_order));
  return 1;
}

// Totals are held in moles but written per kilogram of water, and the water line carries the mass
// that turns them back: 0.02 mol in 2 kg is written as 0.01 with water 2.
int dump_solution_block(Engine& e, int n_user) {
  int index = -999;
  const solution* s = find_solution(e, n_user, &index, 0);
  if (s == nullptr) return 1;
  out(e,
      korva::cformat("SOLUTION %d\n", shown(e, s->user_number, &use_selection::n_solution_user)));
  out(e, "\tunits  mol/kgw\n");
  out(e, korva::cformat("\ttemp  %5.1f\n", s->tc));
  out(e, korva::cformat("\tpH    %9.5f\n", s->ph));
  out(e, korva::cformat("\tpe    %9.5f\n", s->pe));
  out(e, korva::cformat("\twater %9.5f\n", s->mass_water));
  for (const concentration_entry& t : s->totals) {
    // An entry without a description ends the list; whatever lies behind it is not written.
    if (t.description == nullptr) break;
    // Without water there is nothing to divide by, so the molality becomes 0.
    const double molality = s->mass_water > 0.0 ? t.moles / s->mass_water : 0.0;
    out(e,
        korva::cformat("\t%-6s", t.description->c_str()) + korva::cformat(" %13.5e\n", molality));
  }
  return 1;
}

// The component solutions are written ahead of the MIX block, so the numbers it names are already
// defined when the file is read. Unlike the other block writers, this one returns 0 when its
// entity is not found.
int dump_mix_block(Engine& e, int n_user) {
  int index = -999;
  const mix* m = search_mix(e, n_user, &index, 0);
  if (m == nullptr) return 0;
  for (const mix_comp& c : m->comps) {
    // A missing solution is reported and the loop goes on, so one gap does not suppress the other
    // solutions.
    if (find_solution(e, c.n_solution, &index, 0) == nullptr) {
      input_error(e, korva::cformat("Solution %d not found.", c.n_solution));
      continue;
    }
    dump_solution_block(e, c.n_solution);
  }
  out(e, korva::cformat("MIX %d\n", shown(e, m->user_number, &use_selection::n_mix_user)));
  for (const mix_comp& c : m->comps)
    out(e, korva::cformat("\t%d\t%13.5e\n", c.n_solution, c.fraction));
  return 1;
}

int dump_equilibrium_phases_block(Engine& e, int n_user) {
  int index = -999;
  const pp_assemblage* pp = search_pp_assemblage(e, n_user, &index);
  if (pp == nullptr) return 1;
  out(e, korva::cformat("EQUILIBRIUM_PHASES %d\n",
                        shown(e, pp->user_number, &use_selection::n_pp_assemblage_user)));
  for (const pure_phase& p : pp->pure_phases) {
    std::string line = korva::cformat("\t%-15s%15.6e", text_of(p.name), p.si);
    // With an alternative formula, that formula stands between the saturation index and the moles,
    // and the moles then count as its amount; otherwise the moles follow the index directly.
    if (p.add_formula != nullptr)
      line += korva::cformat("\t%-15s%15.6e", p.add_formula->c_str(), p.moles);
    else
      line += korva::cformat("%15.6e", p.moles);
    // This flag belongs on the phase's own line, while force_equality is an option line that must
    // follow the phase it applies to.
    if (p.dissolve_only != 0) line += " dissolve_only";
    out(e, line + "\n");
    if (p.force_equality != 0) out(e, "\t-force_equality true\n");
  }
  return 1;
}

namespace {

// The component's site element in its element totals (the first of that master type),
// whose coefficient is its sites.
const elt_list* site_of(const elt_list_vector& totals, int site_type) {
  // The returned pointer refers into totals, so it is valid only while that vector is unchanged.
  // An empty element pointer ends the list, and elements without a master species are passed over.
  for (const elt_list& x : totals) {
    if (x.elt == nullptr) break;
    const master* m = x.elt->master_species;
    if (m != nullptr && m->type == site_type) return &x;
  }
  return nullptr;
}

// Gives 0 when no site element is found, which the surface block takes as the sign to use the
// component's moles instead.
double sites_of(const elt_list_vector& totals, int site_type) {
  const elt_list* site = site_of(totals, site_type);
  return site != nullptr ? site->coef : 0.0;
}

// A coefficient as the formula parser reads it: fixed point, no exponent.
std::string formula_coefficient(double v) {
  std::string text = korva::cformat("%.12f", v);
  // The decimal point stops the trimming, so zeros before it survive: 0.45 goes from
  // "0.450000000000" to "0.45", and 100 becomes "100." and then, without the point, "100". Values
  // under half of 1e-12 come out as "0".
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The exchanger's composition per mole of sites, such as Ca0.45Na0.1X: read back with the
// sites as its amount it gives the same element totals. Empty when a coefficient is
// negative, which a formula cannot say.
std::string exchange_composition(const exchange_component& c, const elt_list& site) {
  std::string formula;
  for (const elt_list& x : c.totals) {
    if (x.elt == nullptr) break;
    // The site is recognised by address, so it must be an element of c.totals itself, not a copy.
    // It is appended last without a coefficient, which makes the formula hold one site: Ca 0.09
    // and X 0.2 give Ca0.45X. The caller ensures that site.coef is above 0 before this division.
    if (&x == &site) continue;
    if (x.coef < 0.0) return {};
    formula += *x.elt->name + formula_coefficient(x.coef / site.coef);
  }
  return formula + *site.elt->name;
}

}  // namespace

// Writes each component in one of two forms: linked to a mineral by its proportion, or as a
// composition with its sites. An empty equilibrate_with leaves out the -equil line, and the
// exchanger then stands as written.
int dump_exchange_block(Engine& e, int n_user, std::optional<int> equilibrate_with) {
  int index = -999;
  const exchange* x = search_exchange(e, n_user, &index, 0);
  if (x == nullptr) return 1;
  out(e,
      korva::cformat("EXCHANGE %d\n", shown(e, x->user_number, &use_selection::n_exchange_user)));
  // One line per component: its composition with its sites, or what its sites follow.
  for (const exchange_component& c : x->components) {
    std::string line;
    // Only the proportion is written here, because the site amount is worked out again from the
    // mineral's moles.
    if (c.phase_name != nullptr) {
      line = korva::cformat("\t%-15s", text_of(c.formula)) +
             korva::cformat("\t%-15s%15.6e", c.phase_name->c_str(), c.phase_proportion);
    } else {
      // A calculated exchanger keeps its sites in its totals, not in its amount read.
      const elt_list* site = site_of(c.totals, exchange_master_type);
      // The composition is empty when there is no positive site amount or when an element is
      // negative. The line then falls back to the component's formula, with the site coefficient
      // if there is one and otherwise the moles read.
      const std::string composition =
          site != nullptr && site->coef > 0.0 ? exchange_composition(c, *site) : std::string();
      if (!composition.empty())
        line =
            korva::cformat("\t%-15s", composition.c_str()) + korva::cformat("%15.6e", site->coef);
      else
        line = korva::cformat("\t%-15s", text_of(c.formula)) +
               korva::cformat("%15.6e", site != nullptr ? site->coef : c.moles);
      if (c.rate_name != nullptr)
        line += korva::cformat("\t%-15s%15.6e", c.rate_name->c_str(), c.phase_proportion);
    }
    out(e, line + "\n");
  }
  if (x->pitzer_exchange_gammas == 0) out(e, "\t-pitzer_exchange_gammas false\n");
  if (equilibrate_with) out(e, korva::cformat("\t-equil  %d\n", *equilibrate_with));
  return 1;
}

// Each component's sites are given as a mineral link, a kinetic link or an amount, in that order
// of precedence. The settings of the whole surface follow after the components.
int dump_surface_block(Engine& e, int n_user, std::optional<int> equilibrate_with) {
  int index = -999;
  const surface* s = search_surface(e, n_user, &index, 0);
  if (s == nullptr) return 1;
  out(e, korva::cformat("SURFACE %d\n", shown(e, s->user_number, &use_selection::n_surface_user)));
  for (const surface_component& c : s->components) {
    std::string line = korva::cformat("\t%-13s", text_of(c.formula));
    if (c.phase_name != nullptr) {
      line += korva::cformat("\t%-13s  equi  %13.5e", c.phase_name->c_str(), c.phase_proportion);
    } else if (c.rate_name != nullptr) {
      line += korva::cformat("\t%-13s  kine  %13.5e", c.rate_name->c_str(), c.phase_proportion);
    } else {
      // A calculated surface keeps its sites in its totals (one site per formula unit).
      const double sites = sites_of(c.totals, surface_master_type);
      line += korva::cformat("\t%13.5e", sites > 0.0 ? sites : c.moles);
    }
    // Charged surfaces need their area and mass to be read again.
    if (s->type >= 2 && c.charge >= 0 && static_cast<std::size_t>(c.charge) < s->charge.size()) {
      const surface_charge_data& ch = s->charge[static_cast<std::size_t>(c.charge)];
      line += korva::cformat(" %13.5e", ch.specific_area);
      // A surface tied to a mineral or reactant gets its area but no mass of its own, since its
      // size follows the linked moles.
      if (c.phase_name == nullptr && c.rate_name == nullptr)
        line += korva::cformat(" %13.5e", ch.grams);
    }
    out(e, line + "\n");
    // Capacitances exist per charge entry, so they are written right after the component whose
    // charge they describe.
    if (s->type == 3 && c.charge >= 0 && static_cast<std::size_t>(c.charge) < s->charge.size()) {
      const surface_charge_data& ch = s->charge[static_cast<std::size_t>(c.charge)];
      out(e,
          korva::cformat("\t-capacitances %13.5e %13.5e\n", ch.capacitance[0], ch.capacitance[1]));
    }
  }
  // Type 2 needs no line here, as it is what remains when neither option is given. The layer
  // options below depend on dl_type instead, and other values of it write no layer.
  if (s->type == 1) out(e, "\t-no_edl\n");
  if (s->type == 3) out(e, "\t-cd_music\n");
  if (s->dl_type == 2) out(e, korva::cformat("\t-donnan\t%13.5e\n", s->thickness));
  if (s->dl_type == 1) out(e, korva::cformat("\t-diffuse_layer\t%13.5e\n", s->thickness));
  if (s->only_counter_ions != 0) out(e, "\t-only_counter_ions\n");
  if (equilibrate_with) out(e, korva::cformat("\t-equil  %d\n", *equilibrate_with));
  return 1;
}

int dump_gas_phase_block(Engine& e, int n_user) {
  int index = -999;
  const gas_phase* g = search_gas_phase(e, n_user, &index);
  if (g == nullptr) return 1;
  out(e, korva::cformat("GAS_PHASE  %d\n",
                        shown(e, g->user_number, &use_selection::n_gas_phase_user)));
  // Every type other than 2 is written as fixed pressure.
  out(e, g->type == 2 ? "\t-fixed_volume\n" : "\t-fixed_pressure\n");
  out(e, korva::cformat("\t-pressure%15.6e\n", g->total_p));
  out(e, korva::cformat("\t-volume%15.6e\n", g->volume));
  // The reader takes degrees Celsius.
  out(e, korva::cformat("\t-temperature%15.6e\n", g->temperature - 273.15));
  for (const gas_component& c : g->components) {
    // The partial pressure (atm) that gives the component its moles again when read.
    double p = 0.0;
    // Ideal gas law, p = nRT/V: 0.1 mol at 298.15 K in 2 litres gives about 1.2233 atm. Without
    // moles or volume the pressure read earlier is used, and 0 when none was given.
    if (c.moles > 0.0 && g->volume > 0.0)
      p = c.moles * gas_constant * g->temperature / g->volume;
    else if (c.p_read != not_given)
      p = c.p_read;
    out(e, korva::cformat("\t%-15s%15.6e\n", text_of(c.name), p));
  }
  return 1;
}

// Writes each solid solution as a name line followed by its components with their moles, which are
// indented so that they stand under it.
int dump_solid_solutions_block(Engine& e, int n_user) {
  int index = -999;
  const s_s_assemblage* ss = search_s_s_assemblage(e, n_user, &index);
  if (ss == nullptr) return 1;
  out(e, korva::cformat("SOLID_SOLUTIONS  %d\n",
                        shown(e, ss->user_number, &use_selection::n_s_s_assemblage_user)));
  for (const solid_solution& s : ss->solid_solutions) {
    out(e, korva::cformat("\t%-15s\n", text_of(s.name)));
    // A nonideal solid solution is read with exactly two components and its coefficients.
    const bool nonideal = (s.a0 != 0.0 || s.a1 != 0.0) && s.comps.size() == 2;
    for (std::size_t i = 0; i < s.comps.size(); ++i) {
      // The stored order decides which component is -comp1 and which is -comp2, so the two must
      // not be swapped while a0 and a1 are kept.
      const char* option = nonideal ? (i == 0 ? "-comp1" : "-comp2") : "-comp";
      out(e, korva::cformat("\t\t%s\t%-15s%15.6e\n", option, text_of(s.comps[i].name),
                            s.comps[i].moles));
    }
    // These lines appear only along with -comp1 and -comp2; an ideal solid solution, with both
    // coefficients 0, has neither them nor a temperature.
    if (nonideal) {
      out(e, korva::cformat("\t\t-gugg_nondimensional %15.6e %15.6e\n", s.a0, s.a1));
      out(e, korva::cformat("\t\t-tempk %15.6e\n", s.tk));
    }
  }
  return 1;
}

// Writes two sections, each closed by END: the reaction and kinetics first, then the solution or
// mixture with the assemblages that react with it.
int dump_entities_in_use(Engine& e, std::optional<int> cell_kinetics) {
  const use_selection& use = e.settings.use;
  if (use.irrev_in != 0) dump_reaction_block(e, use.n_irrev_user);
  // Kinetics in use take precedence; the cell's number is consulted only when none are in use, so
  // at most one KINETICS block is written.
  if (use.kinetics_in != 0)
    dump_kinetics_block(e, use.n_kinetics_user);
  else if (cell_kinetics)
    dump_kinetics_block(e, *cell_kinetics);
  out(e, "END\n");
  // A mixture in use is what was reacted; its number is no solution to equilibrate with,
  // so the exchanger and surface then stand as their compositions.
  std::optional<int> solution_written;
  if (use.mix_in != 0) {
    dump_mix_block(e, use.n_mix_user);
  } else if (use.solution_in != 0) {
    dump_solution_block(e, use.n_solution_user);
    // This must be the number printed in the SOLUTION header, not the working copy's, or the
    // -equil lines would name a solution that the file does not define.
    solution_written = shown(e, use.n_solution_user, &use_selection::n_solution_user);
  }
  if (use.pp_assemblage_in != 0) dump_equilibrium_phases_block(e, use.n_pp_assemblage_user);
  if (use.exchange_in != 0) dump_exchange_block(e, use.n_exchange_user, solution_written);
  if (use.surface_in != 0) dump_surface_block(e, use.n_surface_user, solution_written);
  if (use.gas_phase_in != 0) dump_gas_phase_block(e, use.n_gas_phase_user);
  if (use.s_s_assemblage_in != 0) dump_solid_solutions_block(e, use.n_s_s_assemblage_user);
  out(e, "END\n");
  return 1;
}

// Opens the stream, writes the entities in use and flushes. Returns 0 only when error.inp cannot
// be opened, after reporting it; problems inside the blocks do not change the result.
int write_failure_dump(Engine& e, std::optional<int> cell_kinetics) {
  if (open_output_stream(e, msg_dump, "error.inp") == 0) {
    input_error(e, "Can't open file, error.inp.");
    return 0;
  }
  dump_entities_in_use(e, cell_kinetics);
  // Pushes buffered text out at once, so the dump does not depend on an orderly close later in a
  // run that has failed.
  flush_output_stream(e, msg_dump);
  return 1;
}

}  // namespace kaldera
