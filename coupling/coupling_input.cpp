/*
 * Reads the coupling definition file into a CouplingDefinition, echoing what it understood to a
 * check file, and then writes loader scripts for the concentration files. One class hands out
 * numbered lines, another takes a line apart field by field, and the group readers fill a single
 * component table. Component lines carry no mark of their group, so the order of the read calls is
 * the file format and must match the counts read first. Unusable input ends in the stop routine.
 * The comparison with the transport input's counts is a separate function, which the reader does
 * not call.
 */
#include "coupling/coupling_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/cformat.h"
#include "platform/scan.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_stop.h"

namespace korva::coupling {
namespace {

constexpr const char* kDefinitionFile = "korva_ph.dat";
constexpr const char* kDashes = "--------------------------------------------------------\n";

// Characters in a line, without its line end.
constexpr std::size_t kLineLimit = 400;

// Lines of the definition file, numbered from 1, read as they are needed (a line that is not
// there stops the run). A line longer than the limit stops the run too, so neither a line
// nor the file is ever read without bound: the counts of line 7 bound how many are read.
class DefinitionLines {
 public:
  DefinitionLines(std::istream& in, std::ostream& screen) : in_(in), screen_(screen) {}

  // Hands out the next line and makes it the current one. The reference points into a vector that
  // grows as lines are read, so it, and any Fields over it, must be finished with before another
  // line is asked for; text to be kept has to be copied.
  const std::string& next(std::string_view what) {
    if (!have(index_ + 1)) {
      fail(cformat("ends before line %zu (%.*s).", index_ + 1, static_cast<int>(what.size()),
                   what.data()));
    }
    return lines_[index_++];
  }
  // The index counts lines already handed out, so it is also the number of the current line, and 0
  // before the first.
  std::size_t line_number() const { return index_; }
  // Lines after the current one, counting no further than `limit`.
  std::size_t remaining(std::size_t limit) {
    // Lines read ahead stay in the buffer and are handed out later by next(), so looking ahead
    // does not move the current line. With a limit of 12 and 10 lines left the result is 10.
    while (lines_.size() - index_ < limit && read_line()) {
    }
    return std::min(lines_.size() - index_, limit);
  }

  // Callers rely on this not returning: after a failed check they go on to use the value without
  // testing it again.
  [[noreturn]] void fail(const std::string& text) const {
    quorax::UTL_STOP(
        screen_, std::string("Error in coupling definition file ") + kDefinitionFile + ": " + text);
  }
  [[noreturn]] void fail_line(std::string_view what) const {
    fail(cformat("line %zu: %.*s.", index_, static_cast<int>(what.size()), what.data()));
  }

 private:
  bool have(std::size_t n) {
    while (lines_.size() < n) {
      if (!read_line()) return false;
    }
    return true;
  }
  // The next line without its line end (and a carriage return before it); false at the end.
  bool read_line() {
    if (ended_) return false;
    std::string line;
    // Characters come straight from the stream buffer, which leaves the stream's own state flags
    // alone, so ended_ has to remember the end.
    std::streambuf* buf = in_.rdbuf();
    for (;;) {
      const int ch = buf->sbumpc();
      if (ch == std::char_traits<char>::eof()) {
        ended_ = true;
        // A last line without a line end still counts as a line, but nothing after the final line
        // end does not.
        if (line.empty()) return false;
        break;
      }
      if (ch == '\n') break;
      line.push_back(static_cast<char>(ch));
      // Reading stops at 402 characters. Even if the last one is a carriage return, 401 remain and
      // the line is refused below, while 400 plus a carriage return still pass.
      if (line.size() > kLineLimit + 1) break;  // one more for a carriage return
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Stored before the length check so that the size of the list is this line's number. The
    // current line's number would be wrong here, as the line may be read ahead.
    lines_.push_back(std::move(line));
    if (lines_.back().size() > kLineLimit) {
      fail(cformat("line %zu is longer than %zu characters.", lines_.size(), kLineLimit));
    }
    return true;
  }

  std::istream& in_;
  std::ostream& screen_;
  std::vector<std::string> lines_;
  std::size_t index_ = 0;
  bool ended_ = false;
};

// A real of the file must be a number: NaN or an infinity is refused naming the field.
void require_finite(const DefinitionLines& lines, double value, std::string_view field) {
  if (std::isfinite(value)) return;
  lines.fail_line(std::string(field) + " is " + quorax::real_text(value) +
                  "; it must be a finite number");
}

// sscanf-like fields over one line: each read advances the cursor and fails at the first
// field that is not there, so the number of fields read counts as sscanf's result does.
class Fields {
 public:
  // Holds only a view, so the line must outlive the cursor.
  explicit Fields(std::string_view line) : rest_(line) {}
  // Skips blanks and takes everything up to the next blank. When only blanks are left it returns
  // false and leaves the output as it was, which callers use to keep a default.
  bool word(std::string& out) {
    std::size_t b = 0;
    while (b < rest_.size() && std::isspace(static_cast<unsigned char>(rest_[b]))) ++b;
    std::size_t e = b;
    while (e < rest_.size() && !std::isspace(static_cast<unsigned char>(rest_[e]))) ++e;
    if (e == b) return false;
    out.assign(rest_.substr(b, e - b));
    rest_.remove_prefix(e);
    return true;
  }
  bool integer(int& out) { return advance(scan_int(rest_, out)); }
  bool real(double& out) { return advance(scan_double(rest_, out)); }

 private:
  // The scanners give the number of characters used, 0 meaning no number. The cursor then stays
  // put, so another kind of field can still be tried on the same text.
  bool advance(std::size_t n) {
    if (n == 0) return false;
    rest_.remove_prefix(n);
    return true;
  }
  std::string_view rest_;
};

// Binary mode writes line ends as they are on every platform, and an existing file is replaced.
std::ofstream create_output(const std::filesystem::path& path, std::ostream& screen) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) quorax::UTL_STOP(screen, "Cannot create file " + path.filename().string() + ".");
  return out;
}

void finish_output(std::ofstream& out, const std::filesystem::path& path, std::ostream& screen) {
  // Closing writes out what is still buffered, so the stream can only be tested afterwards; a
  // failure in the destructor would go unseen.
  out.close();
  if (!out) quorax::UTL_STOP(screen, "Failed to write file " + path.filename().string() + ".");
}

void read_parameters(DefinitionLines& lines, coupling_component& c, std::ostream& echo) {
  // One line per parameter, of which only the first field is used. The count must have been set
  // before, since the length of the list decides how many lines are taken.
  for (std::size_t p = 0; p < c.parms.size(); ++p) {
    Fields f(lines.next("a parameter of " + c.name));
    if (!f.real(c.parms[p]))
      lines.fail_line("missing value of parameter " + std::to_string(p + 1) + " of " + c.name);
    require_finite(lines, c.parms[p], "parameter " + std::to_string(p + 1) + " of " + c.name);
    echo << cformat("\tValue of parm(%zu) for %s: %e\n", p + 1, c.name.c_str(), c.parms[p]);
  }
}

void set_parameter_count(DefinitionLines& lines, coupling_component& c, int count) {
  // Refused before the cast, which would turn -1 into a huge size.
  if (count < 0) lines.fail_line("negative parameter count for " + c.name);
  c.parms.assign(static_cast<std::size_t>(count), 0.0);
}

// "%s %d %lf": name, parameter count, m0; then the parameters and the stoichiometry line.
void read_kinetic_species(DefinitionLines& lines, coupling_component& c, int position,
                          const char* label, std::ostream& echo, std::ostream& screen) {
  Fields f(lines.next(label));
  if (!f.word(c.name)) lines.fail_line(std::string("missing name of ") + label);
  int count = 0;
  // Both numbers are optional, but m0 is only looked for after a count. "A 2 0.5" gives two
  // parameters and m0 = 0.5, "A 2" two parameters and m0 = 1, and "A" no parameters and m0 = 1.
  const bool have_count = f.integer(count);
  if (have_count) set_parameter_count(lines, c, count);
  if (!have_count || !f.real(c.value)) {
    screen << cformat(
        "No value for m0 has been specified for %s. Using default value of 1.0 instead.\n",
        c.name.c_str());
    c.value = 1.0;
  }
  require_finite(lines, c.value, "m0 of " + c.name);
  echo << cformat("Component %d (%s): %s\n", position, label, c.name.c_str());
  echo << cformat("Number of parameters needed for %s: %zu\n", c.name.c_str(), c.parms.size());
  echo << cformat("Initial amount of kinetic reactant (m0) for %s: %f\n", c.name.c_str(), c.value);
  read_parameters(lines, c, echo);
  // The whole line is kept, blanks included, and is expected even when there are no parameters.
  c.text = lines.next("the stoichiometry of " + c.name);
  echo << cformat("Stoichiometry associated with this reaction: %s \n", c.text.c_str());
}

// "%s %d": name and parameter count, then the parameters.
void read_kinetic_phase(DefinitionLines& lines, coupling_component& c, int position,
                        const char* label, std::ostream& echo) {
  Fields f(lines.next(label));
  if (!f.word(c.name)) lines.fail_line(std::string("missing name of ") + label);
  int count = 0;
  // Without a count no parameter lines follow. There is no m0 here, and a stoichiometry line,
  // where the group has one, is left to the caller.
  if (f.integer(count)) set_parameter_count(lines, c, count);
  echo << cformat("Component %d (%s): %s\n", position, label, c.name.c_str());
  echo << cformat("  Number of parameters needed for %s: %zu\n", c.name.c_str(), c.parms.size());
  read_parameters(lines, c, echo);
}

void write_loader_scripts(const std::filesystem::path& dir, const CouplingDefinition& def,
                          std::ostream& screen) {
  const auto m_path = dir / "korva.m";
  const auto py_path = dir / "korva.py";
  std::ofstream m = create_output(m_path, screen);
  std::ofstream py = create_output(py_path, screen);
  py << "# The text concentration files of this coupled run, one numpy array per component:\n"
        "# every output time after the other (KORVA_OUTPUT_TIMES.ACN lists them), each time\n"
        "# layer by layer, columns fastest. Run it in the run's folder.\n"
        "import numpy as np\n\n";
  // Runs over the leading entries of the table. Kinetic surfaces have no concentration file, which
  // works because they are stored last. Component 7 loads KORVA007.ACN.
  for (int x = 1; x <= def.vector_count(); ++x) {
    const std::string name = loader_variable_name(def.coupling_components[x - 1].name);
    m << cformat("%s = load('KORVA%03d.ACN');\n", name.c_str(), x);
    // A file with a single value would load as a bare number; ndmin=1 keeps it an array.
    py << cformat("%s = np.loadtxt('KORVA%03d.ACN', ndmin=1)\n", name.c_str(), x);
  }
  finish_output(m, m_path, screen);
  finish_output(py, py_path, screen);
}

}  // namespace

// Returns 0 for an empty line, 1 for a word alone and 2 for a word with text after it. Leading
// blanks are not skipped: " Ca" gives an empty word, the rest "Ca" and 2. A line of blanks also
// gives 2, with both parts empty.
int split_first_word(std::string_view line, std::string& word, std::string& rest) {
  word.clear();
  rest.clear();
  if (line.empty()) return 0;
  std::size_t i = 0;
  while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  word.assign(line.substr(0, i));
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  if (i >= line.size()) return word.empty() ? 2 : 1;
  rest.assign(line.substr(i));
  return 2;
}

// Makes a component name usable as a variable in the scripts: a closing bracket is dropped and
// other special characters become underscores, so "Fe(2)" turns into "Fe_2" and "S(-2)" into
// "S__2".
std::string loader_variable_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    if (ch == ')') continue;
    const bool ok = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
    out.push_back(ok ? ch : '_');
  }
  return out;
}

CouplingDefinition read_coupling_input(const std::filesystem::path& dir, std::ostream& screen) {
  screen << "\n\n";
  CouplingDefinition def;
  const auto in_path = dir / kDefinitionFile;
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    quorax::UTL_STOP(screen,
                     std::string("Cannot open coupling definition file ") + kDefinitionFile + ".");
  }
  DefinitionLines lines(in, screen);
  const auto echo_path = dir / "korva_input_check.dat";
  std::ofstream echo = create_output(echo_path, screen);

  {
    Fields f(lines.next("the coupling settings"));
    int unused = 0;
    // The chain reads in file order and stops at the first missing field. The two unused integers
    // must still be there, or the fields after them would shift.
    if (!(f.integer(def.REACTION_MODE) && f.integer(def.input_file_switch) && f.integer(unused) &&
          f.real(def.coupling_temperature) && f.integer(def.SAVE_ACN) && f.real(def.CONC_TOL) &&
          f.real(def.PH_TOL) && f.integer(unused))) {
      lines.fail_line(
          "expected REACTION_MODE, input_file_switch, an integer, the temperature, SAVE_ACN, "
          "CONC_TOL, PH_TOL and an integer");
    }
    require_finite(lines, def.coupling_temperature, "the temperature");
    require_finite(lines, def.CONC_TOL, "CONC_TOL");
    require_finite(lines, def.PH_TOL, "PH_TOL");
  }
  echo << kDashes << "Input summary for KRX (QUORAX-KALDERA) interface package\n" << kDashes;

  const auto next_count = [&](const char* what) {
    Fields f(lines.next(what));
    int n = 0;
    if (!f.integer(n) || n < 0) lines.fail_line(cformat("missing or negative %s", what));
    return n;
  };
  lines.next("the line after the coupling settings");
  def.n_mobile_equilibrium = next_count("number of mobile equilibrium components");
  if (def.n_mobile_equilibrium < 5) {
    lines.fail_line(
        cformat("%d mobile equilibrium components; at least 5 are needed (the last "
                "five are total hydrogen, total oxygen, charge, pH and pe)",
                def.n_mobile_equilibrium));
  }
  def.n_equilibrium_minerals = next_count("number of equilibrium minerals");
  def.n_exchangers = next_count("number of exchange species");
  def.n_surfaces = next_count("number of surface species");
  {
    Fields f(lines.next("the kinetic group counts"));
    // This is the order of the numbers in the line, which differs from the order in which the
    // groups are stored.
    int* counts[] = {&def.n_mobile_kinetic, &def.n_kinetic_minerals, &def.n_kinetic_surfaces,
                     &def.n_immobile_kinetic};
    for (int* n : counts) {
      if (!f.integer(*n) || *n < 0) {
        lines.fail_line(
            "expected four counts that are not negative: mobile kinetic species, kinetic "
            "minerals, kinetic surfaces, immobile kinetic species");
      }
    }
  }
  echo << cformat("Number of mobile equilibrium components: %d\n", def.n_mobile_equilibrium);
  echo << cformat("Number of equilibrium minerals: %d\n", def.n_equilibrium_minerals);
  echo << cformat("Number of sorbed cations: %d\n", def.n_exchangers);
  echo << cformat("Number of surfaces: %d\n", def.n_surfaces);
  echo << cformat("Number of mobile kinetic species: %d\n", def.n_mobile_kinetic);
  echo << cformat("Number of kinetic minerals: %d\n", def.n_kinetic_minerals);
  echo << cformat("Number of kinetic surfaces: %d\n", def.n_kinetic_surfaces);
  echo << cformat("Number of immobile kinetic species: %d\n", def.n_immobile_kinetic);
  lines.next("the line after the group counts");
  echo << kDashes;

  // Every component takes at least a line: larger counts are a short file, and are refused
  // before the table is sized by them.
  const long long counted = static_cast<long long>(def.n_mobile_kinetic) +
                            def.n_mobile_equilibrium + def.n_immobile_kinetic +
                            def.n_equilibrium_minerals + def.n_exchangers + def.n_surfaces +
                            def.n_kinetic_minerals + def.n_kinetic_surfaces;
  // The sum is formed in 64 bits, as eight large counts could overflow an int. Reading ahead stops
  // at that many lines or at the end of the file.
  const std::size_t following = lines.remaining(static_cast<std::size_t>(counted));
  if (counted > static_cast<long long>(following)) {
    lines.fail(cformat("the groups count %lld components, but only %zu lines follow line %zu.",
                       counted, following, lines.line_number()));
  }
  // Sized once, before any record is handed out, so the references from next_record stay valid
  // while the groups are read.
  def.coupling_components.assign(static_cast<std::size_t>(def.total_count()), {});
  int position = 0;
  const auto next_record = [&](int kind) -> coupling_component& {
    // The position moves on here, so afterwards it is the 1-based number of the record just taken,
    // as the echo prints it.
    coupling_component& c = def.coupling_components[position++];
    c.kind = kind;
    return c;
  };

  // Mobile groups come first and kinetic surfaces last. Code that takes the leading part of the
  // table depends on this order, as the script writer does.
  for (int i = 0; i < def.n_mobile_kinetic; ++i) {
    coupling_component& c = next_record(kMobileKinetic);
    read_kinetic_species(lines, c, position, "mobile kinetic species/component", echo, screen);
  }
  for (int i = 0; i < def.n_mobile_equilibrium; ++i) {
    coupling_component& c = next_record(kMobileEquilibrium);
    std::string rest;
    const int r = split_first_word(lines.next("an equilibrium component"), c.name, rest);
    // A line that starts with a blank also ends here, because the split does not skip leading
    // blanks.
    if (c.name.empty()) lines.fail_line("missing name of an equilibrium component");
    if (r == 2) c.text = rest;
    echo << cformat("Component %d (equilibrium): %s\n", position, c.name.c_str());
  }
  for (int i = 0; i < def.n_immobile_kinetic; ++i) {
    coupling_component& c = next_record(kImmobileKinetic);
    read_kinetic_species(lines, c, position, "imobile kinetic species/component", echo, screen);
  }
  for (int i = 0; i < def.n_equilibrium_minerals; ++i) {
    // Equilibrium minerals, exchange species and surfaces share this kind, so only their position
    // and the group counts tell them apart.
    coupling_component& c = next_record(kOtherKind);
    Fields f(lines.next("an equilibrium mineral"));
    if (!f.word(c.name)) lines.fail_line("missing name of an equilibrium mineral");
    // The word after the SI is only read when the SI is a number. Otherwise the SI becomes 0 and
    // the rest of the line is ignored.
    if (!f.real(c.value)) {
      screen << cformat(
          "No value for SI has been specified for %s. Using default value of 0.0 instead.\n",
          c.name.c_str());
      c.value = 0.0;
    } else {
      require_finite(lines, c.value, "SI of " + c.name);
      f.word(c.text);
    }
    echo << cformat("Component %d: (Mineral, equil.): %s. SI to equilibrate with: %f\n", position,
                    c.name.c_str(), c.value);
  }
  for (int i = 0; i < def.n_exchangers; ++i) {
    coupling_component& c = next_record(kOtherKind);
    Fields f(lines.next("an exchange species"));
    std::string species;
    if (!f.word(species)) lines.fail_line("missing name of an exchange species");
    int k = 0;
    std::string exchanger = "X";
    // The exchanger name is only looked for after a number, and stays "X" if there is none.
    if (f.integer(k)) f.word(exchanger);
    // The number decides how the name is built: "Ca 2" gives CaX2, "Na 1" gives NaX and "Na 1 Y"
    // gives NaY. With 0 or no number the name is taken as written, and a negative number does the
    // same but also sets the equilibrate flag.
    if (k < 0) {
      c.name = species;
      c.equilibrate = 1;
    } else if (k == 0) {
      c.name = species;
    } else if (k == 1) {
      c.name = species + exchanger;
    } else {
      c.name = species + exchanger + std::to_string(k);
    }
    echo << cformat("Component %d (exchanger species) %s\n", position, c.name.c_str());
  }
  for (int i = 0; i < def.n_surfaces; ++i) {
    coupling_component& c = next_record(kOtherKind);
    Fields f(lines.next("a surface species"));
    if (!f.word(c.name)) lines.fail_line("missing name of a surface species");
    // A text after the numbers makes the third field part of the line, never a value.
    double v1 = 0.0;
    double v2 = 0.0;
    std::string fourth;
    std::string fifth;
    // -1 marks a value that was not given, so a -1 in the file looks the same as a missing field.
    c.value = -1.0;
    c.value2 = -1.0;
    if (f.real(v1)) {
      require_finite(lines, v1, "the second field of " + c.name);
      c.value = v1;
      if (f.real(v2)) {
        require_finite(lines, v2, "the third field of " + c.name);
        // "S 0.5 2" sets both values. "S 0.5 2 a b" sets only the first, keeps "a b" as text and
        // leaves value2 at -1.
        if (f.word(fourth)) {
          c.text = fourth;
          if (f.word(fifth)) c.text += " " + fifth;
        } else {
          c.value2 = v2;
        }
      }
    }
    echo << cformat("Component %d (surface species) %s\n", position, c.name.c_str());
  }
  // The options line is present only when there are surfaces, and it is not part of the component
  // count checked above. Only its first word is kept; a blank line leaves the option unset.
  if (def.n_surfaces > 0) {
    std::string word;
    Fields f(lines.next("the surface options"));
    if (f.word(word)) def.surface_option_line = "\t" + word + "\n";
  }
  for (int i = 0; i < def.n_kinetic_minerals; ++i) {
    coupling_component& c = next_record(kKineticMineral);
    read_kinetic_phase(lines, c, position, "kinetic mineral", echo);
  }
  for (int i = 0; i < def.n_kinetic_surfaces; ++i) {
    coupling_component& c = next_record(kKineticSurface);
    read_kinetic_phase(lines, c, position, "kinetic surface species", echo);
    // Unlike kinetic minerals, these have a stoichiometry line after their parameters.
    c.text = lines.next("the stoichiometry of " + c.name);
    echo << cformat("Stoichiometry associated with this reaction: %s \n", c.text.c_str());
  }
  finish_output(echo, echo_path, screen);
  write_loader_scripts(dir, def, screen);
  return def;
}

// Empties the table and zeroes the group counts together, so that no count refers to records that
// are gone. The settings from the first line stay.
void free_coupling_components(CouplingDefinition& def) {
  def.coupling_components.clear();
  def.coupling_components.shrink_to_fit();
  def.n_mobile_equilibrium = def.n_equilibrium_minerals = def.n_exchangers = def.n_surfaces = 0;
  def.n_mobile_kinetic = def.n_kinetic_minerals = def.n_kinetic_surfaces = 0;
  def.n_immobile_kinetic = 0;
}

// With 1 mobile kinetic species, 7 mobile equilibrium components, 2 equilibrium minerals and 1
// kinetic surface, the transport input must have 10 components, 8 of them mobile. The first
// mismatch stops the run.
void check_component_counts(const CouplingDefinition& def, int N_COMPONENTS, int N_MOBILE,
                            std::ostream& screen) {
  if (N_COMPONENTS != def.vector_count()) {
    quorax::UTL_STOP(screen,
                     cformat("The basic-transport input has %d components (N_COMPONENTS), but "
                             "korva_ph.dat defines %d (all groups except the kinetic surfaces).",
                             N_COMPONENTS, def.vector_count()));
  }
  if (N_MOBILE != def.mobile_count()) {
    quorax::UTL_STOP(screen, cformat("The basic-transport input has %d mobile components, but "
                                     "korva_ph.dat defines %d (mobile kinetic and mobile "
                                     "equilibrium).",
                                     N_MOBILE, def.mobile_count()));
  }
}

}  // namespace korva::coupling
