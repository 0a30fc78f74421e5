// Reader of the line-oriented flow description (the language is in usage_text()).
#include <cmath>
#include <limits>

#include "platform/scan.h"
#include "tools/linkgen/linkgen.h"

namespace linkgen {

namespace {

// Reads the flow description one line at a time and collects it in a Description. parse splits
// each line into words and passes them to keyword, which picks the branch by the first word and
// reads the others through checked helpers such as real, integer and cell. The grid has to come
// before spacings and steps, and keywords about flows act on the latest step, which starts as a
// copy of the one before. Any error ends the reading with the number of the line at fault.
std::string lower(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

// Words separated by blanks or tabs; '...' or "..." keep blanks; '#' starts a comment.
std::vector<std::string> split(std::string_view line, int number) {
  // Quotes and '#' are special only at the start of a word: a#b is one word, while a #b is the
  // word a and a comment.
  std::vector<std::string> words;
  std::size_t p = 0;
  while (p < line.size()) {
    const char c = line[p];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p;
    } else if (c == '#') {
      break;
    } else if (c == '\'' || c == '"') {
      const std::size_t end = line.find(c, p + 1);
      if (end == std::string_view::npos) throw DescriptionError(number, "unterminated quote");
      // An empty pair of quotes still yields a word, an empty one. A quote cannot be escaped, but
      // the other kind may stand inside.
      words.emplace_back(line.substr(p + 1, end - p - 1));
      p = end + 1;
    } else {
      std::size_t end = p;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
      words.emplace_back(line.substr(p, end - p));
      p = end;
    }
  }
  return words;
}

// Holds the state of one pass: the description so far, whether the grid is known, and the current
// line with its words, which the helpers use both for values and for messages.
class Parser {
 public:
  Description parse(std::string_view text) {
    int number = 0;
    std::size_t start = 0;
    // With <= the piece after the last line break is read too, so a final line needs no break of
    // its own. If it is empty it yields no words and is skipped.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      ++number;
      line_ = number;
      words_ = split(text.substr(start, end - start), number);
      if (!words_.empty()) keyword();
      start = end + 1;
    }
    // Moves the result out, so a Parser serves for a single text.
    return std::move(d_);
  }

 private:
  [[noreturn]] void fail(const std::string& message) const {
    throw DescriptionError(line_, message);
  }

  // Counts the values after the keyword. The readers below index words_ unchecked, so this or
  // another look at the size has to come before them.
  void arity(std::size_t n, const char* form) const {
    if (words_.size() != n + 1) fail("'" + words_[0] + "' takes " + form);
  }

  // The scan must use up the whole word, so 1.5m is refused rather than read as 1.5. Infinities
  // and NaN are refused as well.
  double real(std::size_t n) const {
    const std::string& w = words_[n];
    double v = 0.0;
    if (w.empty() || korva::scan_double(w, v) != w.size() || !std::isfinite(v))
      fail("bad number '" + w + "'");
    return v;
  }

  // Scanned as long and held against the 32-bit range before the cast, so a value too large is an
  // error and does not wrap around.
  std::int32_t integer(std::size_t n) const {
    const std::string& w = words_[n];
    long v = 0;
    if (w.empty() || korva::scan_long(w, v) != w.size() ||
        v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      fail("bad integer '" + w + "'");
    return static_cast<std::int32_t>(v);
  }

  Term term(std::size_t n) const {
    auto t = term_from_label(words_[n]);
    if (!t) fail("unknown record label '" + words_[n] + "'");
    return *t;
  }

  // The number of spacings and the range of cells can be judged only against known dimensions.
  void need_grid() const {
    if (!grid_) fail("'" + words_[0] + "' needs the grid first ('grid NCOL NROW NLAY')");
  }

  // The reference points into the vector of steps and is good only until another step is appended,
  // so it is not kept beyond the current keyword.
  StepSpec& step() {
    if (d_.steps.empty())
      fail("'" + words_[0] + "' belongs to a flow step ('step PERIOD STEP' first)");
    return d_.steps.back();
  }

  // Reads three words from n on in the order layer, row, column (K I J), 1-based, and refuses a
  // cell outside the grid.
  CellRef cell(std::size_t n) const {
    CellRef c{integer(n), integer(n + 1), integer(n + 2)};
    if (c.layer < 1 || c.layer > d_.layers || c.row < 1 || c.row > d_.rows || c.column < 1 ||
        c.column > d_.columns)
      fail("cell " + words_[n] + " " + words_[n + 1] + " " + words_[n + 2] +
           " is outside the grid");
    return c;
  }

  // Row and column of an areal value, which has no K; the layer, where there is one, is a separate
  // number.
  void position(std::size_t n, int& row, int& column) const {
    row = integer(n);
    column = integer(n + 1);
    if (row < 1 || row > d_.rows || column < 1 || column > d_.columns)
      fail("position " + words_[n] + " " + words_[n + 1] + " is outside the grid");
  }

  // One value for the whole direction or one for each index: with 4 columns, delr takes 1 or 4
  // values.
  std::vector<double> reals_for(int expected, const char* dim) const {
    if (words_.size() != 2 && words_.size() != static_cast<std::size_t>(expected) + 1)
      fail("'" + words_[0] + "' takes 1 value or " + std::to_string(expected) + " (one per " + dim +
           ")");
    std::vector<double> v;
    for (std::size_t n = 1; n < words_.size(); ++n) {
      v.push_back(real(n));
      if (!(v.back() > 0.0)) fail("'" + words_[0] + "' values must be above 0");
    }
    return v;
  }

  bool yes_no(std::size_t n) const {
    const std::string w = lower(words_[n]);
    if (w == "yes" || w == "on" || w == "1") return true;
    if (w == "no" || w == "off" || w == "0") return false;
    fail("'" + words_[0] + "' takes yes or no");
  }

  // Expects the keyword in lower case already. Nothing found is not an error here, since keyword
  // goes on to try the areal names.
  std::optional<Term> point_term(const std::string& k) const {
    if (k == "chd" || k == "cnh") return Term::CNH;
    if (k == "wel" || k == "well") return Term::WEL;
    if (k == "drn" || k == "drain") return Term::DRN;
    if (k == "riv" || k == "river") return Term::RIV;
    if (k == "ghb") return Term::GHB;
    if (k == "str" || k == "stream") return Term::STR;
    if (k == "res" || k == "reservoir") return Term::RES;
    if (k == "fhb") return Term::FHB;
    if (k == "mnw") return Term::MNW;
    if (k == "drt") return Term::DRT;
    return std::nullopt;
  }

  // Splits off the suffix for single positions: rch_at gives RCH with at true, rch gives RCH with
  // at false. Because of the size test a bare _at is not taken for a suffix.
  std::optional<Term> areal_term(const std::string& k, bool& at) const {
    at = k.size() > 3 && k.compare(k.size() - 3, 3, "_at") == 0;
    const std::string base = at ? k.substr(0, k.size() - 3) : k;
    if (base == "rch" || base == "recharge") return Term::RCH;
    if (base == "evt" || base == "evapotranspiration") return Term::EVT;
    if (base == "ets") return Term::ETS;
    return std::nullopt;
  }

  // The point and areal names are tried between the fixed keywords by helpers that return a term
  // or nothing; what no branch takes ends as an unknown keyword.
  void keyword() {
    const std::string k = lower(words_[0]);
    bool at = false;
    if (k == "grid") {
      arity(3, "3 values (NCOL NROW NLAY)");
      // Spacings and cells read so far were checked against the first grid, so a second one would
      // leave them unchecked.
      if (grid_) fail("the grid is given twice");
      d_.columns = integer(1);
      d_.rows = integer(2);
      d_.layers = integer(3);
      if (d_.columns < 1 || d_.rows < 1 || d_.layers < 1)
        fail("the grid needs at least one column, row and layer");
      if (static_cast<long long>(d_.columns) * d_.rows * d_.layers >
          std::numeric_limits<std::int32_t>::max() / 4)
        fail("the grid is too large for a link file");
      // Set only after all checks on the dimensions have passed.
      grid_ = true;
    } else if (k == "delr") {
      need_grid();
      d_.delr = reals_for(d_.columns, "column");
    } else if (k == "delc") {
      need_grid();
      d_.delc = reals_for(d_.rows, "row");
    } else if (k == "dz") {
      need_grid();
      d_.dz = reals_for(d_.layers, "layer");
    } else if (k == "tag") {
      arity(1, "1 text");
      // A longer tag is refused here rather than cut off when written.
      if (words_[1].size() > kTagWidth) fail("the tag is longer than 11 characters");
      d_.tag = words_[1];
    } else if (k == "header") {
      arity(1, "auto, short or extended");
      const std::string w = lower(words_[1]);
      if (w == "auto")
        d_.header_form = HeaderForm::Auto;
      else if (w == "short")
        d_.header_form = HeaderForm::Short;
      else if (w == "extended")
        d_.header_form = HeaderForm::Extended;
      else
        fail("'header' takes auto, short or extended");
    } else if (k == "steady") {
      arity(1, "1 integer (0 transient)");
      d_.steady = integer(1);
    } else if (k == "periods") {
      arity(1, "1 integer");
      d_.periods = integer(1);
    } else if (k == "count") {
      arity(2, "a package name and 1 integer");
      auto c = count_from_name(words_[1]);
      if (!c) fail("unknown package count '" + words_[1] + "'");
      // build lets this number win over the one it derives from the entries.
      d_.counts[static_cast<std::size_t>(*c)] = integer(2);
    } else if (k == "package") {
      arity(1, "1 record label");
      const Term t = term(1);
      if (term_kind(t) == TermKind::Grid3D) fail("'" + words_[1] + "' is not a package record");
      // Makes the package count at least 1 although no step has an entry, so that its record is
      // written, if need be with an empty list.
      d_.declared[static_cast<std::size_t>(t)] = true;
    } else if (k == "format") {
      arity(1, "binary or free");
      const std::string w = lower(words_[1]);
      if (w == "binary")
        d_.form = Form::Binary;
      else if (w == "free")
        d_.form = Form::Free;
      else
        fail("'format' takes binary or free");
    } else if (k == "output") {
      arity(1, "1 path");
      d_.output = words_[1];
    } else if (k == "quote") {
      arity(1, "yes or no");
      d_.free_style.quote = yes_no(1);
    } else if (k == "perline") {
      arity(1, "1 integer");
      d_.free_style.values_per_line = integer(1);
      if (d_.free_style.values_per_line < 1) fail("'perline' must be at least 1");
    } else if (k == "headerperline") {
      arity(1, "1 integer (0: one line)");
      d_.free_style.header_per_line = integer(1);
      if (d_.free_style.header_per_line < 0) fail("'headerperline' must be 0 or more");
    } else if (k == "balance") {
      arity(1, "check or off");
      const std::string w = lower(words_[1]);
      if (w == "check")
        d_.check_balance = true;
      else if (w == "off")
        d_.check_balance = false;
      else
        fail("'balance' takes check or off");
    } else if (k == "truncate") {
      arity(1, "1 byte count");
      const std::int32_t n = integer(1);
      if (n < 0) fail("'truncate' takes a byte count of 0 or more");
      d_.truncate_to = static_cast<std::size_t>(n);
    } else if (k == "step") {
      arity(2, "2 integers (PERIOD STEP)");
      need_grid();
      StepSpec next;
      if (!d_.steps.empty()) {
        // Everything carries over, lists included. If step 1 has one well and step 2 adds a wel
        // line, step 2 has two wells; clear starts it afresh.
        next = d_.steps.back();
        next.faults = {};  // faults belong to one record of one step
      }
      next.period = integer(1);
      next.step = integer(2);
      d_.steps.push_back(std::move(next));
    } else if (k == "clear") {
      arity(0, "no values");
      StepSpec& s = step();
      StepSpec empty;
      empty.period = s.period;
      empty.step = s.step;
      // Only period and step number survive; flows, lists, thicknesses, raw values and faults all
      // go back to their defaults.
      s = std::move(empty);
    } else if (k == "thksat") {
      if (words_.size() == 2) {
        // Sets the uniform value only. Cells given singly, even on earlier lines or inherited from
        // the previous step, still override it when the step is built.
        step().thksat = real(1);
      } else {
        arity(4, "1 value, or a cell and a value (K I J VALUE)");
        // The helper checks the cell before anything is stored.
        CellRef c = cell(1);
        step().thksat_cells.push_back({c.layer, c.row, c.column, real(4)});
      }
    } else if (k == "dry" || k == "full") {
      arity(3, "a cell (K I J)");
      CellRef c = cell(1);
      (k == "dry" ? step().dry : step().full).push_back(c);
    } else if (k == "flow") {
      arity(2, "an axis (x, y or z) and a specific discharge");
      const std::string axis = lower(words_[1]);
      // The axis becomes the index into discharge, -1 standing for an unknown name.
      const int a = axis == "x" ? 0 : axis == "y" ? 1 : axis == "z" ? 2 : -1;
      if (a < 0) fail("unknown axis '" + words_[1] + "' (x, y or z)");
      step().discharge[static_cast<std::size_t>(a)] = real(2);
    } else if (k == "storage") {
      arity(1, "1 value (storage flow per unit volume)");
      step().storage = real(1);
    } else if (auto t = point_term(k)) {
      // Two of the point lists carry a code and an external value with each entry and so take six
      // numbers instead of four.
      const bool extra = term_kind(*t) == TermKind::PointExtra;
      arity(extra ? 6 : 4, extra ? "K I J FLOW CODE EXTERNAL" : "K I J FLOW");
      // Written as given: reader tests use cells outside the grid too.
      Point p{integer(1), integer(2), integer(3), real(4), 0, 0.0};
      if (extra) {
        p.code = integer(5);
        p.external = real(6);
      }
      // Entries are appended, never merged: naming the same cell twice gives two entries in the
      // record.
      step().list(*t).push_back(p);
    } else if (auto a = areal_term(k, at)) {
      ArealSpec& s = step().areal(*a);
      // Marks the package as in use even when the rate is 0, so that build gives it a count.
      s.present = true;
      if (!at) {
        if (words_.size() != 2 && words_.size() != 3)
          fail("'" + words_[0] + "' takes RATE [LAYER]");
        // Replaces the rate and layer for the whole plane; positions already given with the _at
        // form stay and override it.
        s.rate = real(1);
        s.layer = words_.size() == 3 ? integer(2) : 1;
      } else {
        if (words_.size() != 4 && words_.size() != 5)
          fail("'" + words_[0] + "' takes ROW COL RATE [LAYER]");
        ArealSpec::Position p;
        position(1, p.row, p.column);
        p.rate = real(3);
        p.layer = words_.size() == 5 ? integer(4) : 1;
        // Kept in order, since for a repeated position the last entry wins.
        s.positions.push_back(p);
      }
    } else if (k == "set") {
      // Guards the read of the label, because the number of values expected depends on the kind of
      // record it names.
      if (words_.size() < 2) fail("'set' takes a record label and its position and value");
      const Term t = term(1);
      RawValue v;
      v.term = t;
      if (term_kind(t) == TermKind::Grid3D) {
        arity(5, "LABEL K I J VALUE");
        CellRef c = cell(2);
        v.layer = c.layer, v.row = c.row, v.column = c.column;
        v.value = real(5);
      } else if (term_kind(t) == TermKind::Areal) {
        arity(4, "LABEL ROW COL VALUE");
        // Positions start at word 2 here, behind the label.
        position(2, v.row, v.column);
        v.value = real(4);
      } else {
        fail("'" + words_[1] + "' is a point list; give its entries instead");
      }
      step().raw.push_back(v);
    } else if (k == "layer") {
      arity(4, "LABEL ROW COL LAYER");
      const Term t = term(1);
      if (term_kind(t) != TermKind::Areal) fail("'" + words_[1] + "' has no layer indices");
      RawLayerIndex v;
      v.term = t;
      position(2, v.row, v.column);
      // Any integer is taken, also one outside the grid; only the position has been checked.
      v.layer = integer(4);
      step().raw_layers.push_back(v);
    } else if (k == "label") {
      arity(2, "a record label and the text written instead");
      if (words_[2].size() > kLabelWidth) fail("the label is longer than 16 characters");
      // Replaces the label in the head of this record only. The word before it still names the
      // record by its usual label.
      step().faults[static_cast<std::size_t>(term(1))].label = words_[2];
    } else if (k == "recordstep") {
      arity(3, "LABEL PERIOD STEP");
      // Changes the two numbers in the record head; the step itself keeps its own period and step
      // number.
      step().faults[static_cast<std::size_t>(term(1))].period_step =
          std::array<std::int32_t, 2>{integer(2), integer(3)};
    } else if (k == "recordgrid") {
      arity(4, "LABEL NCOL NROW NLAY");
      // Only the head shows these dimensions. The number of values that follow still comes from
      // the real grid.
      step().faults[static_cast<std::size_t>(term(1))].grid =
          std::array<std::int32_t, 3>{integer(2), integer(3), integer(4)};
    } else if (k == "omit" || k == "include") {
      arity(1, "1 record label");
      // Overrules the rules by which a record is normally written or left out, for this step only,
      // as a new step does not inherit faults.
      step().faults[static_cast<std::size_t>(term(1))].presence =
          k == "omit" ? Presence::Omit : Presence::Force;
    } else {
      fail("unknown keyword '" + words_[0] + "'");
    }
  }

  Description d_;
  bool grid_ = false;
  int line_ = 0;
  std::vector<std::string> words_;
};

}  // namespace

Description parse_description(std::string_view text) {
  return Parser().parse(text);
}

}  // namespace linkgen
