// SOLUTION_MASTER_SPECIES: one line per element or valence state, naming its master
// species, alkalinity and gram formula weight.
#include <cmath>
#include <memory>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/readers.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Turns each data line into one master entry, reading the fields strictly left to right: element
// name, species, alkalinity, then a gram formula weight or a formula. Names without a parenthesis,
// except E, need an element weight as well. The first bad field ends the line with a message, and
// the unfinished entry is freed by its unique_ptr; only a complete line reaches e.db.masters. This
// helper counts a parse error and echoes the raw line.
void parse_error(Engine& e, const std::string& text) {
  ++e.messages.parse_error_count;
  report_error(e, text, 0);
  report_error(e, e.line_reader.raw_input_line, 0);
}

// One data line; the master is added only when the whole line was accepted.
void read_master_line(Engine& e) {
  const std::string line = e.line_reader.input_line;
  cursor c{line, 0};
  std::string elt_name;
  int length = 0;
  const int kind = copy_next_word(elt_name, c, &length);
  if (kind != word_upper) {
    parse_error(e, "Reading element for master species.");
    return;
  }
  if (elt_name.size() > static_cast<std::size_t>(max_name_length)) {
    input_error(e, "Element name longer than 255 characters in master species input, " +
                       elt_name.substr(0, 40) + "...");
    return;
  }
  // Fe(+3) and Fe(3) must give the same name, so the sign goes before the name is used for
  // deleting or storing.
  replace_first("(+", "(", elt_name);
  // Done before the new entry is appended, so a redefinition replaces the old master and does not
  // remove itself.
  delete_master(e, elt_name);
  std::unique_ptr<master> m = new_master();
  m->elt = element_store(e, elt_name);

  std::string species_name;
  const int skind = copy_next_word(species_name, c, &length);
  // The electron starts with a lower-case letter in e-, so it would fail the word_upper test
  // without this exception.
  const bool electron = species_name == "e-" || species_name == "E-";
  if (skind != word_upper && !electron) {
    parse_error(e, "Reading master species name.");
    return;
  }
  {
    cursor t{species_name, 0};
    std::string token;
    double charge = 0.0;
    int token_length = 0;
    if (get_token(e, t, token, &charge, &token_length) == 0) {
      parse_error(e, "Reading master species name.");
      return;
    }
    species* s = lookup_species(e, token);
    // A species already in the table is reused as it is; the charge parsed from the token serves
    // only to create a new one.
    m->s = s != nullptr ? s : species_store(e, token, charge, 0);
  }

  std::string word;
  copy_next_word(word, c, &length);
  double alkalinity = 0.0;
  if (!read_real(word, alkalinity)) {
    input_error(
        e, "Expected alkalinity for master species, " + elt_name + ", in master species input.");
    return;
  }
  m->alkalinity = alkalinity;

  const int gkind = copy_next_word(word, c, &length);
  // A number is stored directly as the weight, while a word starting with a capital is kept as
  // formula text in gfw_formula.
  if (gkind == word_number) {
    double gfw = 0.0;
    if (!read_real(word, gfw)) {
      input_error(e, "Expected gram formula weight for master species, " + elt_name +
                         ", in master species input.");
      return;
    }
    m->gfw = gfw;
  } else if (gkind == word_upper) {
    m->gfw_formula = string_intern(e, word);
  } else {
    input_error(e, "Expected gram formula weight for master species, " + elt_name +
                       ", in master species input.");
    return;
  }

  // Without a parenthesis the name is a primary master: Fe is primary, Fe(2) is not. Only primary
  // lines carry the weight of the element itself, and E is exempt.
  if (elt_name.find('(') == std::string::npos) {
    m->primary = 1;
    if (elt_name != "E") {
      copy_next_word(word, c, &length);
      double gfw = 0.0;
      if (!read_real(word, gfw)) {
        input_error(e, "Expected gram formula weight for element, " + elt_name + ".");
        return;
      }
      m->elt->gfw = gfw;
    }
  } else {
    m->primary = 0;
  }
  e.db.masters.push_back(std::move(m));
  if (static_cast<int>(e.db.masters.size()) >= e.db.max_master)
    e.db.max_master = space_capacity(e.db.max_master, static_cast<int>(e.db.masters.size()));
}

}  // namespace

// Returns the class of the line that ended the block, so the caller can tell a keyword from the
// end of input.
int read_solution_master_species_block(Engine& e) {
  for (;;) {
    const int line_class = get_checked_line(e, "Master species", 0, 1, 1, 1);
    if (line_class == line_end_of_input || line_class == line_keyword) return line_class;
    read_master_line(e);
  }
}

}  // namespace kaldera
