// SURFACE_MASTER_SPECIES, SURFACE_SPECIES and SURFACE: surface site types with the
// potential masters of their surface, the surface complexation reactions with their
// charge distribution, and numbered surface assemblages with their electrostatic model.
#include <memory>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/entity_slot.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "geochem/input/species_reader.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Turns the surface keyword blocks of the input into database masters, surface species and
// numbered surface assemblages. Each block reader loops on get_option, hands data lines to a line
// parser and returns the code that ended the block, so the caller can carry on from there. Master
// lines create the type 6 species that finish_surface_species later looks for when it counts
// occupied sites. In a SURFACE block, components of one surface share a charge record by index,
// and the checks that depend on several options wait for finish_surface at the end. Bad input is
// reported and reading goes on with the next line.
void parse_error_with_line(Engine& e, const std::string& text) {
  ++e.messages.parse_error_count;
  report_error(e, text, 0);
  report_error(e, e.line_reader.raw_input_line, 0);
}

bool starts_upper(const std::string& w) {
  return !w.empty() && ((w[0] >= 'A' && w[0] <= 'Z') || w[0] == '[');
}

// Tests the first letter in either case, so a keyword may be shortened freely: 'd' accepts
// "debye_lengths", "D" or "dens". The argument must be a lower-case letter, since the capital is
// computed from it, and the words one caller tells apart must differ in their first letter.
bool starts_with_letter(const std::string& w, char lower) {
  return !w.empty() && (w[0] == lower || w[0] == lower - 'a' + 'A');
}

// A number word read as a finite real; anything else leaves value as it was.
bool number_word(const std::string& w, double& value) {
  return starts_number(w) && read_real(w, value);
}

// Takes ownership of the master and appends it without looking for a duplicate, so callers check
// or delete first. The recorded capacity is raised as soon as the count reaches it, not one entry
// later.
void add_master(Engine& e, std::unique_ptr<master> m) {
  e.db.masters.push_back(std::move(m));
  if (static_cast<int>(e.db.masters.size()) >= e.db.max_master)
    e.db.max_master = space_capacity(e.db.max_master, static_cast<int>(e.db.masters.size()));
}

// The potential masters of a surface (planes 0, 1 and 2), each made once, with a species
// of the same name whose reaction is its identity.
void store_potential_masters(Engine& e, const std::string& surface_name) {
  // The two tables run in parallel: surface "Hfo" gets Hfo_psi as type 7, Hfo_psib as type 8 and
  // Hfo_psid as type 9.
  static constexpr int plane_types[] = {7, 8, 9};
  static constexpr const char* suffixes[] = {"_psi", "_psib", "_psid"};
  for (int i = 0; i < 3; ++i) {
    const std::string name = surface_name + suffixes[i];
    int index = -1;
    // A second site of the same surface, such as Hfo_s after Hfo_w, finds the masters already
    // there and adds nothing.
    if (search_master(e, name, &index) != nullptr) continue;
    std::unique_ptr<master> m = new_master();
    m->type = plane_types[i];
    m->elt = element_store(e, name);
    species* s = lookup_species(e, name);
    if (s == nullptr) s = species_store(e, name, 0.0, 0);
    s->elements = formula_times(e, name, 1.0);
    s->species_type = plane_types[i];
    s->rxn = new_reaction(3);
    // The same species stands on both sides with coefficients -1 and 1, and its log K data are
    // zeroed, so the reaction adds no energy of its own.
    s->rxn->token[0] = reaction_token{s, -1.0, s->name};
    s->rxn->token[1] = reaction_token{s, 1.0, s->name};
    for (double& k : s->log_k_data) k = 0.0;
    m->s = s;
    m->primary = 1;
    add_master(e, std::move(m));
  }
}

// Reads a site name and its master species, as in "Hfo_w Hfo_wOH". Both words must start like an
// element name; otherwise the line is reported and no master is added.
void read_surface_master_line(Engine& e) {
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string site;
  int length = 0;
  if (copy_next_word(site, c, &length) != word_upper) {
    parse_error_with_line(e, "Reading element for master species.");
    return;
  }
  // A plus sign after an opening bracket is dropped so that both spellings give one name: "X(+3)"
  // becomes "X(3)".
  replace_first("(+", "(", site);
  // add_master does not look for duplicates, so a master already held under this site name has to
  // go before the new one is stored.
  delete_master(e, site);
  std::string name;
  if (copy_next_word(name, c, &length) != word_upper) {
    parse_error_with_line(e, "Reading surface master species name.");
    return;
  }
  std::unique_ptr<master> m = new_master();
  m->type = 6;
  m->elt = element_store(e, site);
  cursor t{name, 0};
  std::string token;
  double charge = 0.0;
  int token_length = 0;
  get_token(e, t, token, &charge, &token_length);
  species* s = lookup_species(e, token);
  // An existing species is reused as it stands; the charge parsed from this line counts only when
  // the species has to be created.
  m->s = s != nullptr ? s : species_store(e, token, charge, 0);
  m->primary = 1;
  add_master(e, std::move(m));
  // The surface name is the part before the underscore, "Hfo" for "Hfo_w". Without an underscore
  // find gives npos and the whole name is used.
  store_potential_masters(e, site.substr(0, site.find('_')));
}

using enum species_option;
// Alternative spellings map to one option value, so the reader handles "add_logk" and "add_log_k",
// or "music" and "cd_music", in the same way.
constexpr species_option_name own_surface_options[] = {
    {"offset", offset},      {"add_logk", add_logk},
    {"add_log_k", add_logk}, {"add_constant", add_constant},
    {"cd_music", cd_music},  {"music", cd_music}};
constexpr auto surface_species_options = with_reaction_options(own_surface_options);

species* finish_surface_species(Engine& e, species* s) {
  // Sites occupied: the coefficient of the surface master species; a species defined by
  // its own identity occupies one.
  const work_reaction_state& t = e.work.trxn;
  s->equivalents = 0.0;
  // Token 0 is skipped. If several type 6 species take part, the coefficient of the last one
  // stands.
  for (int i = 1; i < t.count; ++i) {
    const work_token& w = t.token[static_cast<std::size_t>(i)];
    if (w.s != nullptr && w.s->species_type == 6) s->equivalents = w.coef;
  }
  if (s->equivalents == 0.0) s->equivalents = 1.0;
  s->species_type = 6;
  s->activity_a = 0.0;
  s->activity_b = 0.0;
  s->activity_model = 6;
  return s;
}

// The -donnan option: a thickness or a number of Debye lengths, the relative viscosity
// and the largest fraction of the water the layers may hold.
void read_donnan(Engine& e, surface* s, std::string_view rest) {
  // Set before the words are parsed, so a bare -donnan is enough to choose this layer model and
  // the numbers keep the values they had.
  s->dl_type = 2;
  cursor c{rest, 0};
  std::string word;
  int length = 0;
  bool thickness_given = false;
  while (copy_next_word(word, c, &length) != word_empty) {
    double value = 0.0;
    // A bare number is the thickness. In "1e-8 visc 0.5" the first word sets thickness to 1e-8,
    // then "visc" takes the next word and sets the viscosity to 0.5.
    if (number_word(word, value)) {
      s->thickness = value;
      thickness_given = true;
      continue;
    }
    // Reads the number after a keyword from the shared cursor. Running out of words counts as
    // success and leaves the field alone; a word that is not a number is an error and ends the
    // option.
    const auto optional_number = [&](double& field, const char* error) {
      std::string next;
      if (copy_next_word(next, c, &length) == word_empty) return true;
      if (number_word(next, field)) return true;
      input_error_with_line(e, error);
      return false;
    };
    if (starts_with_letter(word, 'd')) {
      // Thickness and Debye lengths are two ways to fix the same quantity, so a Debye keyword
      // after a thickness is refused.
      if (thickness_given) {
        input_error_with_line(
            e,
            "You must enter EITHER thickness OR Debye lengths (1/k),\n\t   and relative DDL "
            "viscosity, DDL limit.\nCorrect is (for example): -donnan 1e-8 viscosity 0.5\n or "
            "(default values):     -donnan debye_lengths 1 viscosity 1 limit 0.8");
        return;
      }
      std::string next;
      if (copy_next_word(next, c, &length) == word_empty) continue;
      if (!number_word(next, s->debye_lengths)) {
        input_error_with_line(e, "Expected number of Debye lengths (1/k).");
        return;
      }
    } else if (starts_with_letter(word, 'v')) {
      if (!optional_number(s->ddl_viscosity, "Expected number for relative DDL viscosity.")) return;
    } else if (starts_with_letter(word, 'l')) {
      if (!optional_number(s->ddl_limit,
                           "Expected number for maximum of DDL water as fraction of bulk water."))
        return;
    } else {
      input_error_with_line(
          e,
          "Expected diffuse layer thickness (m) or Debye lengths (1/k) for \n\tcalculating the "
          "thickness, and relative DDL viscosity and DDL limit.\nCorrect is (for example): "
          "-donnan 1e-8 visc 0.5\n or (default values):     -donnan debye_lengths 1 visc 1 lim "
          "0.8");
      return;
    }
  }
}

// One surface line: site formula, then moles of sites (or a density) or a phase or
// reactant that sizes them, then the area, the grams and a diffusion coefficient.
// Returns the charge-record index of the kept component, -1 when the line was dropped.
int read_surface_component(Engine& e, surface* s) {
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string word;
  int length = 0;
  copy_next_word(word, c, &length);
  if (!starts_upper(word)) {
    input_error_with_line(e, "Expected surface name to begin with a capital letter.");
    return -1;
  }
  surface_component comp;
  comp.formula = string_intern(e, word);
  // For a component sized by a phase or reactant, amount becomes 1.0 and the scaling is kept apart
  // in phase_proportion.
  double amount = 0.0;
  if (copy_next_word(word, c, &length) == word_empty) {
    input_error_with_line(
        e, "Expected concentration of surface, mineral name, or kinetic reaction name.");
    return -1;
  }
  bool related_phase = false;
  bool related_rate = false;
  if (starts_number(word)) {
    if (!read_real(word, amount)) {
      input_error_with_line(e, "Expected number of surface sites in moles.");
      return -1;
    }
  } else {
    comp.phase_name = string_intern(e, word);
    copy_next_word(word, c, &length);
    double proportion = 0.0;
    // A number straight after the name means a phase: "Hfo_w Goethite 0.2" is read like "Hfo_w
    // Goethite equilibrium_phase 0.2".
    if (number_word(word, proportion)) {
      related_phase = true;
    } else {
      if (starts_with_letter(word, 'k')) {
        // The name was stored as a phase before its kind was known; for a kinetic reactant it
        // moves to rate_name, so that one of the two is set.
        comp.rate_name = comp.phase_name;
        comp.phase_name = nullptr;
        related_rate = true;
      } else if (starts_with_letter(word, 'e')) {
        related_phase = true;
      } else {
        input_error(e,
                    "Character string expected to be 'equilibrium_phase' or 'kinetics' to relate "
                    "surface to mineral or kinetic reaction.\n");
        return -1;
      }
      copy_next_word(word, c, &length);
      if (!number_word(word, proportion)) {
        input_error(e,
                    "Expected a coefficient to relate surface to mineral or kinetic reaction.\n");
        return -1;
      }
    }
    comp.phase_proportion = proportion;
    amount = 1.0;
  }
  // Element totals are the formula times amount: 0.001 moles of sites gives totals for 0.001
  // formula units, while a related component gets those of one unit.
  comp.formula_totals = formula_times(e, *comp.formula, amount);
  comp.totals = comp.formula_totals;
  {
    // The formula is scanned again for its charge, which formula_times does not return here.
    cursor z{*comp.formula, 0};
    std::string token;
    int token_length = 0;
    get_token(e, z, token, &comp.formula_z, &token_length);
  }
  comp.moles = amount;

  // The charge record of the surface the site belongs to; sites of one surface share it.
  std::string elt_name;
  {
    cursor f{*comp.formula, 0};
    int elt_length = 0;
    get_elt(e, f, elt_name, &elt_length);
  }
  const std::string surface_name = elt_name.substr(0, elt_name.find('_'));
  int charge = -1;
  // Records are added below only when no name matches, so at most one can match and the loop needs
  // no early exit.
  for (std::size_t i = 0; i < s->charge.size(); ++i)
    if (s->charge[i].name != nullptr && *s->charge[i].name == surface_name)
      charge = static_cast<int>(i);
  const bool related = related_phase || related_rate;
  if (charge < 0) {
    surface_charge_data ch;
    ch.name = string_intern(e, surface_name);
    // The defaults leave area times grams at zero, 600 * 0 for a plain surface and 0 * 1 for a
    // related one. finish_surface can thus tell when the user gave no usable size.
    ch.specific_area = related ? 0.0 : 600.0;
    ch.grams = related ? 1.0 : 0.0;
    ch.capacitance[0] = 1.0;
    ch.capacitance[1] = 5.0;
    s->charge.push_back(std::move(ch));
    charge = static_cast<int>(s->charge.size()) - 1;
  }
  comp.charge = charge;
  // This reference is taken after the push_back above, because growing the container may move its
  // records.
  surface_charge_data& ch = s->charge[static_cast<std::size_t>(charge)];

  // Area, grams and "dw" are nested in that order: grams are tried after a valid area, and "dw"
  // may follow either. The values go into the shared record, so a later site line of the same
  // surface overwrites them.
  if (copy_next_word(word, c, &length) != word_empty && number_word(word, ch.specific_area)) {
    if (copy_next_word(word, c, &length) != word_empty && number_word(word, ch.grams))
      copy_next_word(word, c, &length);
    if (!word.empty() && compare_nocase(word, "dw") == 0) {
      word.clear();
      copy_next_word(word, c, &length);
      if (!number_word(word, comp.diffusion_coefficient)) {
        input_error(e, "Expected surface diffusion coefficient (m2/s).\n");
        return -1;
      }
    }
  }
  if (related_phase) s->related_phases = 1;
  if (related_rate) s->related_rate = 1;
  if (comp.diffusion_coefficient > 0.0) {
    // One diffusing component makes the whole surface mobile. The related flags are set just above
    // so that this line's own phase or rate counts in the check.
    s->transport = 1;
    if (s->related_phases != 0 || s->related_rate != 0)
      input_error(e, "Can't transport surfaces related to phases or rates (yet).");
  }
  s->components.push_back(std::move(comp));
  return charge;
}

// The checks of a finished SURFACE block, which may change its model with a warning.
void finish_surface(Engine& e, surface* s) {
  if (s->transport != 0) {
    if (s->type < 2)
      input_error(e, "Must use default Dzombak and Morel or -cd_music for surface transport.");
    if (s->dl_type < 1) input_error(e, "Must use -donnan or -diffuse_layer for surface transport.");
    // Sites on one surface must move together, so a positive coefficient is copied to the
    // components with the same charge index. The first one given wins: with 1e-9 on Hfo_w and 2e-9
    // on Hfo_s, both end at 1e-9.
    for (const surface_component& source : s->components) {
      if (source.diffusion_coefficient <= 0.0) continue;
      for (surface_component& other : s->components)
        if (other.charge == source.charge)
          other.diffusion_coefficient = source.diffusion_coefficient;
    }
  }
  if (s->type == 2 || s->type == 3) {
    for (const surface_charge_data& ch : s->charge) {
      // For these two models the surface needs a positive total area; 600 with 1 gram passes,
      // while a zero in either factor is reported.
      if (ch.specific_area * ch.grams > 0.0) continue;
      input_error(e, korva::cformat("Surface area not defined for %s.\n",
                                    ch.name != nullptr ? ch.name->c_str() : ""));
    }
  }
  if (s->type == 1 && s->dl_type != 0) {
    report_warning(e,
                   "No electrostatic term calculations do not allow calculation of the diffuse "
                   "layer composition.\n");
    s->dl_type = 0;
  }
  if (s->type == 3) {
    if (s->dl_type == 1) {
      report_warning(e,
                     "Borkovec and Westall diffuse layer calculation is not allowed with a "
                     "CD_MUSIC surface.\n\tUsing Donnan diffuse layer calculation.");
      // The -diffuse_layer choice is replaced with the Donnan model, and the thickness already
      // read stays in place.
      s->dl_type = 2;
    }
    if (s->debye_lengths > 0.0) {
      input_error(e,
                  "Variable DDL thickness is not permitted in CD_MUSIC. Fix DDL thickness\n\tfor "
                  "example (default value): -donnan 1e-8");
    }
  }
}

}  // namespace

// Reads data lines until the next keyword or the end of the text. An unknown option is reported
// and the loop goes on, so several mistakes can be shown in one run.
int read_surface_master_species_block(Engine& e) {
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, nullptr, 0, &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    if (opt == option_data) {
      read_surface_master_line(e);
      continue;
    }
    input_error_with_line(e, "Unknown input in SURFACE_SPECIES keyword.");
  }
}

// Leaves the parsing to the shared species reader and supplies the surface options and
// finish_surface_species as the surface-specific parts.
int read_surface_species_block(Engine& e) {
  static constexpr species_block_kind kind{"Unknown input in SURFACE_SPECIES keyword.",
                                           surface_species_options, finish_surface_species, false};
  return read_species_block(e, kind);
}

int read_surface_block(Engine& e) {
  // The position of a name is the case label in the switch below, and the count 12 is passed to
  // get_option. All three have to change together when an option is added.
  static constexpr const char* options[] = {
      "equilibrate",       "equil",  "diff",     "diffuse_layer", "no_edl", "no_electrostatic",
      "only_counter_ions", "donnan", "cd_music", "capacitances",  "sites",  "sites_units"};
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  surface* s = entity_slot(e.entities.surfaces, n_user, &e.keywords.defined.surfaces);
  init_surface(e, s, n_user, n_user_end, description);
  use_selection& use = e.settings.use;
  // The first SURFACE block read while no surface is selected becomes the one in use; later blocks
  // do not displace it.
  if (use.surface_in == 0) {
    use.surface_in = 1;
    use.n_surface_user = n_user;
  }

  // Index of the surface that -capacitances refers to: that of the last accepted component line. A
  // dropped line leaves it unchanged, and -1 means no component has been read yet.
  int last_charge = -1;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, options, 12, &next);
    if (opt == option_end_of_text || opt == option_keyword) {
      finish_surface(e, s);
      return opt;
    }
    // The local copy keeps the text alive for rest, which is a view into it.
    const std::string line = e.line_reader.input_line;
    const std::string_view rest = rest_of(line, next);
    switch (opt) {
      case option_unknown:
        input_error_with_line(e, "Unknown input in SURFACE keyword.");
        break;
      case 0:
      case 1: {
        int n = 0;
        if (read_equilibrate_number(rest, n)) {
          s->n_solution = n;
          s->solution_equilibria = 1;
        } else {
          input_error_with_line(e, "Expected a solution number with which to equilibrate surface.");
        }
        break;
      }
      case 2:
      case 3: {
        // The default is stored first, so -diffuse_layer without a number means 1e-8.
        s->thickness = 1e-8;
        s->dl_type = 1;
        double thickness = 0.0;
        if (read_real(rest, thickness)) s->thickness = thickness;
        break;
      }
      case 4:
      case 5:
        // This option and -cd_music write the same field, so the later one in the block decides
        // the model.
        s->type = 1;
        break;
      case 6:
        s->only_counter_ions = 1;
        break;
      case 7:
        read_donnan(e, s, rest);
        break;
      case 8:
        s->type = 3;
        break;
      case 9: {
        if (last_charge < 0 || static_cast<std::size_t>(last_charge) >= s->charge.size()) {
          input_error_with_line(e, "Surface component has not been defined for capacitances.");
          break;
        }
        surface_charge_data& ch = s->charge[static_cast<std::size_t>(last_charge)];
        cursor c{rest, 0};
        std::string word;
        int length = 0;
        // Values fill the capacitances in order and a short list leaves the others as they were:
        // "-capacitances 1.3" on a new surface gives 1.3 and 5.0.
        for (double& cap : ch.capacitance) {
          if (copy_next_word(word, c, &length) == word_empty) break;
          number_word(word, cap);
        }
        break;
      }
      case 10:
      case 11: {
        cursor c{rest, 0};
        std::string word;
        int length = 0;
        copy_next_word(word, c, &length);
        if (starts_with_letter(word, 'a')) {
          // Just the unit is recorded here. The first number of a component line is stored as
          // written, whichever unit is chosen.
          s->sites_units = 0;
        } else if (starts_with_letter(word, 'd')) {
          s->sites_units = 1;
        } else {
          input_error(e,
                      "Character string expected to be 'Absolute' or 'Density' to define the "
                      "units of the first item in the definition of a surface component.\n");
        }
        break;
      }
      default: {
        const int charge = read_surface_component(e, s);
        // A component that was dropped returns -1 and must not replace the index of the last good
        // one.
        if (charge >= 0) last_charge = charge;
        break;
      }
    }
  }
}

}  // namespace kaldera
