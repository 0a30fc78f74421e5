// EXCHANGE_MASTER_SPECIES, EXCHANGE_SPECIES and EXCHANGE: exchange sites and their
// master species, the half-reactions of the exchange species, and numbered exchangers
// with site amounts fixed or tied to a phase or a kinetic reactant.
#include <cmath>
#include <memory>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"
#include "geochem/input/entity_slot.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "geochem/input/species_reader.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Turns the input lines of three keyword blocks into entries of the species database and into
// numbered exchangers. The block readers loop until a keyword or the end of input and hand that
// code back to their caller; a bad line is reported and reading goes on. Master lines create the
// site element, species and master that exchange species are later recognised by, through the type
// number 5. Species lines go through the shared species reader, which calls back here to finish a
// species. Exchanger lines are parsed into a component that joins its exchanger once the whole
// line has passed.
void parse_error_with_line(Engine& e, const std::string& text) {
  ++e.messages.parse_error_count;
  report_error(e, text, 0);
  report_error(e, e.line_reader.raw_input_line, 0);
}

// An opening bracket counts as a capital, so bracketed names pass as formulas. The empty test
// comes first because w[0] is read after it.
bool starts_upper(const std::string& w) {
  return !w.empty() && ((w[0] >= 'A' && w[0] <= 'Z') || w[0] == '[');
}

bool starts_letter(const std::string& w) {
  return !w.empty() && ((w[0] >= 'A' && w[0] <= 'Z') || (w[0] >= 'a' && w[0] <= 'z'));
}

// Takes the site name and then its master species from one line. Both words are checked before the
// database is touched, so a refused line leaves an earlier definition of the site in place.
void read_exchange_master_line(Engine& e) {
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string site;
  int length = 0;
  if (copy_next_word(site, c, &length) != word_upper) {
    parse_error_with_line(e, "Reading element for master species.");
    return;
  }
  // Drops the plus sign of a valence, so that "Fe(+3)" and "Fe(3)" end up as the same element
  // name.
  replace_first("(+", "(", site);
  std::string name;
  const int kind = copy_next_word(name, c, &length);
  // The electron is let through by name, since "e-" does not begin with a capital.
  if (kind != word_upper && name != "e-") {
    parse_error_with_line(e, "Reading master species name.");
    return;
  }
  // The old master has to go before the new one is added, or a site defined twice would have two
  // entries in the list.
  delete_master(e, site);
  std::unique_ptr<master> m = new_master();
  m->type = 5;
  m->elt = element_store(e, site);
  cursor t{name, 0};
  std::string token;
  double charge = 0.0;
  int token_length = 0;
  get_token(e, t, token, &charge, &token_length);
  species* s = lookup_species(e, token);
  // A species that is already known is reused as it stands; the charge read from the name matters
  // just for one stored here for the first time.
  m->s = s != nullptr ? s : species_store(e, token, charge, 0);
  m->primary = 1;
  if (site != "E") m->elt->gfw = 0.0;
  e.db.masters.push_back(std::move(m));
  // Checked after the append, so the limit grows as soon as it is reached: with max_master at 50,
  // the 50th master triggers it.
  if (static_cast<int>(e.db.masters.size()) >= e.db.max_master)
    e.db.max_master = space_capacity(e.db.max_master, static_cast<int>(e.db.masters.size()));
}

using enum species_option;
// Options an exchange species takes beyond the common reaction options joined on below. Two
// spellings lead to add_logk, so code that handles the option sees one value.
constexpr species_option_name own_exchange_options[] = {{"gamma", gamma},
                                                        {"davies", davies},
                                                        {"offset", offset},
                                                        {"llnl_gamma", llnl_gamma},
                                                        {"add_logk", add_logk},
                                                        {"add_log_k", add_logk},
                                                        {"add_constant", add_constant}};
constexpr auto exchange_species_options = with_reaction_options(own_exchange_options);

// Runs as the finish hook of read_exchange_species_block. It depends on e.work.trxn still holding
// the reaction of s, so no other equation may be parsed in between.
species* finish_exchange_species(Engine& e, species* s) {
  // Sites occupied: the coefficient of the exchange master species in the reaction.
  const work_reaction_state& t = e.work.trxn;
  s->equivalents = 0.0;
  // Token 0 is left out of the search. If the exchange master stands in the reaction with
  // coefficient 2, equivalents becomes 2; with no exchange species it stays 0, and with several
  // the last one counts.
  for (int i = 1; i < t.count; ++i) {
    const work_token& w = t.token[static_cast<std::size_t>(i)];
    if (w.s != nullptr && w.s->species_type == 5) s->equivalents = w.coef;
  }
  s->species_type = 5;
  s->activity_a = 0.0;
  s->activity_b = 0.0;
  s->activity_model = 4;
  s->exchange_activity_model = 3;

  // Exchange species also stand as phases of the same name.
  phase* p = phase_store(e, *s->name);
  // The species is complete by now, so it is returned even when its phase could not be stored.
  if (p == nullptr) {
    input_error(e, "Copying exchange to phases.");
    return s;
  }
  p->check_equation = 0;
  p->formula = s->name;
  p->type = 5;
  // The phase gets duplicates of the element list and reaction, so that later changes to the
  // species do not reach into the phase.
  p->elements = elt_list_duplicate(s->elements);
  p->rxn = duplicate_reaction(s->rxn.get());
  return s;
}

// One exchanger line: formula, then an amount (optionally tied to a kinetic reactant),
// or a phase or reactant name and the sites per mole of it. 1 when the component is kept.
int read_exchange_component(Engine& e, exchange* x) {
  // The cursor walks a local copy, so parsing does not depend on input_line staying unchanged
  // during the calls below.
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string word;
  int length = 0;
  copy_next_word(word, c, &length);
  if (!starts_upper(word)) {
    input_error_with_line(e, "Expected exchanger name to begin with a capital letter.");
    return 0;
  }
  exchange_component comp;
  comp.formula = string_intern(e, word);
  double amount = 0.0;
  if (copy_next_word(word, c, &length) == word_empty) {
    input_error_with_line(
        e, "Expected concentration of exchanger, mineral name, or kinetic reaction name.");
    return 0;
  }
  bool related_phase = false;
  bool related_rate = false;
  // The second word decides the form. "X 0.06" is a fixed amount, "X 0.06 Rate 0.1" adds a kinetic
  // reactant with proportion 0.1, and "X Calcite 0.165" ties the sites to a phase.
  if (starts_number(word)) {
    if (!read_real(word, amount)) {
      input_error_with_line(e, "Expected concentration of exchanger.");
      return 0;
    }
    if (copy_next_word(word, c, &length) != word_empty && starts_letter(word)) {
      comp.rate_name = string_intern(e, word);
      related_rate = true;
      copy_next_word(word, c, &length);
      if (!read_real(word, comp.phase_proportion)) {
        input_error(e, "Expected a coefficient to relate exchange to kinetic reaction.\n");
        return 0;
      }
    }
  } else {
    comp.phase_name = string_intern(e, word);
    copy_next_word(word, c, &length);
    double proportion = 0.0;
    // A number straight after the name means a phase. Otherwise the word between them chooses by
    // its first letter, k for kinetic or e for equilibrium phase, and the number must follow it.
    if (read_real(word, proportion)) {
      related_phase = true;
    } else {
      if (!word.empty() && (word[0] == 'K' || word[0] == 'k')) {
        // The name was filed as a phase before its kind was known; it moves over so that the
        // component names one partner, not both.
        comp.rate_name = comp.phase_name;
        comp.phase_name = nullptr;
        related_rate = true;
      } else if (!word.empty() && (word[0] == 'E' || word[0] == 'e')) {
        related_phase = true;
      } else {
        input_error(e,
                    "Character string expected to be 'equilibrium_phase' or 'kinetics' to relate "
                    "exchange to mineral or kinetic reaction.\n");
        return 0;
      }
      copy_next_word(word, c, &length);
      if (!read_real(word, proportion)) {
        input_error(e,
                    "Expected a coefficient to relate exchanger to mineral or kinetic reaction.\n");
        return 0;
      }
    }
    comp.phase_proportion = proportion;
    // A tied component describes one formula unit: moles is 1, and the sites per mole of partner
    // stay apart in phase_proportion.
    amount = 1.0;
  }
  // The element work list is shared by the parsers. Without this reset, elements left from an
  // earlier formula would be merged into this component's totals.
  e.work.elts.count = 0;
  e.parser.parenthesis_depth = 0;
  cursor f{*comp.formula, 0};
  get_elts_in_species(e, f, amount);
  comp.formula_totals = elt_list_copy_combined(e);
  comp.totals = comp.formula_totals;
  {
    // A fresh cursor is needed because f has already moved through the formula; this second pass
    // is for the charge, formula_z.
    cursor z{*comp.formula, 0};
    std::string token;
    int token_length = 0;
    get_token(e, z, token, &comp.formula_z, &token_length);
  }
  comp.moles = amount;
  // The flags are set but not cleared here, so one tied component marks the whole exchanger,
  // whatever the others are.
  if (related_phase) x->related_phases = 1;
  if (related_rate) x->related_rate = 1;
  x->components.push_back(std::move(comp));
  return 1;
}

}  // namespace

int read_exchange_master_species_block(Engine& e) {
  for (;;) {
    const int j = get_checked_line(e, "Exchange species equation", 0, 1, 1, 1);
    if (j == line_end_of_input || j == line_keyword) return j;
    read_exchange_master_line(e);
  }
}

int read_exchange_species_block(Engine& e) {
  static constexpr species_block_kind kind{"Unknown input in EXCHANGE_SPECIES keyword.",
                                           exchange_species_options, finish_exchange_species, true};
  return read_species_block(e, kind);
}

int read_exchange_block(Engine& e) {
  static constexpr const char* options[] = {"equilibrate", "equil", "pitzer_exchange_gammas",
                                            "exchange_gammas", "gammas"};
  int n_user = 1;
  int n_user_end = 1;
  std::string description;
  read_number_range_description(e, e.line_reader.input_line, &n_user, &n_user_end, &description);
  exchange* x = entity_slot(e.entities.exchangers, n_user, &e.keywords.defined.exchangers);
  init_exchange(e, x, n_user, n_user_end, description);
  use_selection& use = e.settings.use;
  // The first exchanger read becomes the one in use, unless a selection was already made; later
  // blocks leave that choice alone.
  if (use.exchange_in == 0) {
    use.exchange_in = 1;
    use.n_exchange_user = n_user;
  }

  for (;;) {
    std::size_t next = 0;
    // The count 5 is the length of options and the case numbers are its indices, so table, count
    // and cases must change together.
    const int opt = get_option(e, options, 5, &next);
    if (opt == option_end_of_text || opt == option_keyword) return opt;
    const std::string line = e.line_reader.input_line;
    const std::string_view rest = rest_of(line, next);
    switch (opt) {
      case option_unknown:
        input_error_with_line(e, "Unknown input in EXCHANGE keyword.");
        break;
      case 0:
      case 1: {
        int n = 0;
        if (read_equilibrate_number(rest, n)) {
          x->n_solution = n;
          x->solution_equilibria = 1;
          x->new_definition = 1;
        } else {
          input_error_with_line(e,
                                "Expected a solution number with which to equilibrate exchanger.");
        }
        break;
      }
      case 2:
      case 3:
      case 4:
        x->pitzer_exchange_gammas = read_true_false(rest, 1);
        break;
      default:
        // A line without an option is a component. The return value can be dropped because a
        // refused line has been reported and has added nothing.
        read_exchange_component(e, x);
        break;
    }
  }
}

}  // namespace kaldera
