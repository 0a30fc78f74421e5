// Layout of the link file in its two forms, from the raw content.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/errors.h"
#include "platform/units.h"
#include "tools/linkgen/linkgen.h"

namespace linkgen {

namespace {

// Lays out a link file and writes it, either as a byte stream or as list-directed text. Two tables
// give each record term its label, kind and header count, and each count its name. record_written
// decides which records a step has, record_layout puts them in order with their offsets, and both
// writers follow that layout, so the two forms hold the same records. write_link_file validates
// first, then writes, optionally cuts the file short, and removes it if anything fails after it
// was opened.
struct TermInfo {
  std::string_view label;
  TermKind kind;
  std::optional<Count> count;
};

// Indexed by the value of Term, so the rows must stand in the order of that enumeration, which is
// also the order of the records within a step. A term without a count is written by rules of its
// own in record_written.
constexpr std::array<TermInfo, kTermCount> kTerms{{
    {"THKSAT", TermKind::Grid3D, std::nullopt},
    {"QXX", TermKind::Grid3D, std::nullopt},
    {"QYY", TermKind::Grid3D, std::nullopt},
    {"QZZ", TermKind::Grid3D, std::nullopt},
    {"STO", TermKind::Grid3D, std::nullopt},
    {"CNH", TermKind::Point, std::nullopt},
    {"WEL", TermKind::Point, Count::Wells},
    {"DRN", TermKind::Point, Count::Drains},
    {"RCH", TermKind::Areal, Count::Recharge},
    {"EVT", TermKind::Areal, Count::Evapotranspiration},
    {"ETS", TermKind::Areal, Count::SegmentedEt},
    {"RIV", TermKind::Point, Count::Rivers},
    {"GHB", TermKind::Point, Count::GeneralHead},
    {"STR", TermKind::Point, Count::Streams},
    {"RES", TermKind::Point, Count::Reservoirs},
    {"FHB", TermKind::Point, Count::SpecifiedHeadFlow},
    {"MNW", TermKind::PointExtra, Count::MultiNodeWells},
    {"DRT", TermKind::PointExtra, Count::DrainsReturnFlow},
}};

// Indexed by the value of Count, in the order the header stores them. The names must be in lower
// case, because count_from_name lowers only the text it is given.
constexpr std::array<std::string_view, kCountCount> kCountNames{
    "wells", "drains", "recharge", "evt", "rivers", "ghb", "cnh",   "streams", "reservoirs", "fhb",
    "drt",   "ets",    "tlk",      "ibs", "lak",    "mnw", "user1", "user2",   "user3",
};

// Changes only A to Z, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

// Cuts as well as fills, so the result has exactly the given width.
std::string padded(std::string_view s, std::size_t width) {
  std::string t(s.substr(0, std::min(s.size(), width)));
  t.resize(width, ' ');
  return t;
}

std::size_t idx(Term t) {
  return static_cast<std::size_t>(t);
}

// Points into the step and gives null for a term that is not a grid record; validate tells the
// kinds apart by that.
const std::vector<double>* grid_values(const StepRecords& s, Term t) {
  switch (t) {
    case Term::THKSAT:
      return &s.thksat;
    case Term::QXX:
      return &s.qxx;
    case Term::QYY:
      return &s.qyy;
    case Term::QZZ:
      return &s.qzz;
    case Term::STO:
      return &s.sto;
    default:
      return nullptr;
  }
}

const Areal* areal_values(const StepRecords& s, Term t) {
  switch (t) {
    case Term::RCH:
      return &s.rch;
    case Term::EVT:
      return &s.evt;
    case Term::ETS:
      return &s.ets;
    default:
      return nullptr;
  }
}

// Must agree byte for byte with what write_stream puts out. A grid record has one 4-byte real per
// cell; a point entry has three integers and a real, 16 bytes, and 24 with code and external
// value; an areal record has an index and a flux, 8 bytes, per position. Three wells thus take 4 +
// 48 bytes after the head, the 4 being the entry count.
std::size_t record_bytes(const LinkFile& f, const StepRecords& s, Term t) {
  switch (term_kind(t)) {
    case TermKind::Grid3D:
      return kRecordHeaderBytes + 4 * f.cells();
    case TermKind::Point:
      return kRecordHeaderBytes + 4 + 16 * s.list(t).size();
    case TermKind::PointExtra:
      return kRecordHeaderBytes + 4 + 24 * s.list(t).size();
    case TermKind::Areal:
      return kRecordHeaderBytes + 8 * f.positions();
  }
  return 0;
}

// The five integers and the label that start every record.
struct RecordHead {
  std::int32_t period, step, columns, rows, layers;
  std::string label;
};

// Starts from the true values and lets the faults of the term replace them. Only the head changes;
// the length of the body still follows the grid of the file.
RecordHead head_of(const LinkFile& f, const StepRecords& s, Term t) {
  const RecordFault& fault = s.fault(t);
  RecordHead h{s.period, s.step,   f.columns,
               f.rows,   f.layers, std::string(fault.label ? *fault.label : term_label(t))};
  if (fault.period_step) {
    h.period = (*fault.period_step)[0];
    h.step = (*fault.period_step)[1];
  }
  if (fault.grid) {
    h.columns = (*fault.grid)[0];
    h.rows = (*fault.grid)[1];
    h.layers = (*fault.grid)[2];
  }
  return h;
}

// An empty array stands for zeros throughout, which gives a body to a record that is forced
// although nothing was computed for it.
double value_at(const std::vector<double>& v, std::size_t n) {
  return v.empty() ? 0.0 : v[n];
}

// --- byte stream ---

class StreamOut {
 public:
  explicit StreamOut(korva::Unit& unit) : unit_(unit) {}
  void i32(std::int32_t v) {
    unit_.write_i32(v);
    bytes_ += 4;
  }
  void f32(double v) {
    // The narrowing to single precision happens here; until then values are kept as double.
    unit_.write_f32(static_cast<float>(v));
    bytes_ += 4;
  }
  void chars(std::string_view s, std::size_t width) {
    unit_.write_chars(s, width);
    // Counts the full field width, whatever the length of the text.
    bytes_ += width;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  korva::Unit& unit_;
  // Bytes written through this object, held against the layout; it matches the file position only
  // because writing starts with the header.
  std::size_t bytes_ = 0;
};

// Writes the header and then the records in layout order. The extended counts come after the
// steady flag and the number of periods, so the first part is the same in both header forms.
void write_stream(const LinkFile& f, korva::Unit& unit) {
  StreamOut out(unit);
  const Header& h = f.header;
  out.chars(h.tag, kTagWidth);
  for (std::size_t c = 0; c < kShortCountCount; ++c) out.i32(h.counts[c]);
  out.i32(h.steady);
  out.i32(h.periods);
  if (h.extended())
    for (std::size_t c = kShortCountCount; c < kCountCount; ++c) out.i32(h.counts[c]);

  const std::vector<RecordSpan> layout = record_layout(f);
  for (const RecordSpan& r : layout) {
    // The layout is the definition; the writer must land on it exactly.
    if (out.bytes() != r.offset) throw std::logic_error("linkgen: record offset drifted");
    const StepRecords& s = f.steps[r.step_index];
    const RecordHead head = head_of(f, s, r.term);
    out.i32(head.period);
    out.i32(head.step);
    out.i32(head.columns);
    out.i32(head.rows);
    out.i32(head.layers);
    out.chars(head.label, kLabelWidth);
    switch (term_kind(r.term)) {
      case TermKind::Grid3D: {
        const std::vector<double>& v = *grid_values(s, r.term);
        for (std::size_t n = 0; n < f.cells(); ++n) out.f32(value_at(v, n));
        break;
      }
      case TermKind::Point:
      case TermKind::PointExtra: {
        const std::vector<Point>& list = s.list(r.term);
        const bool extra = term_kind(r.term) == TermKind::PointExtra;
        out.i32(static_cast<std::int32_t>(list.size()));
        for (const Point& p : list) {
          out.i32(p.layer);
          out.i32(p.row);
          out.i32(p.column);
          out.f32(p.flow);
          if (extra) {
            out.i32(p.code);
            out.f32(p.external);
          }
        }
        break;
      }
      case TermKind::Areal: {
        const Areal& a = *areal_values(s, r.term);
        // All layer indices come first and then all fluxes, not in pairs. Without indices each
        // position belongs to layer 1.
        for (std::size_t n = 0; n < f.positions(); ++n) out.i32(a.layer.empty() ? 1 : a.layer[n]);
        for (std::size_t n = 0; n < f.positions(); ++n) out.f32(value_at(a.flux, n));
        break;
      }
    }
    // The check at the start of the loop would miss an error in the last record; this one covers
    // it.
    if (out.bytes() != r.offset + r.bytes) throw std::logic_error("linkgen: record size drifted");
  }
}

// --- list-directed text ---

std::string real_text(double v) {
  char buf[40];
  // Gives the shortest text that reads back as the same double, independent of the locale. So -5
  // comes out as -5 and becomes -5.0 below.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  // A real that reads like an integer is still written as a real.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// With quotes the text keeps its full padded width; without them it is cut to the width and loses
// its trailing blanks. In a field of width 4, it's is written as 'it''s'.
std::string text_value(std::string_view s, std::size_t width, const FreeStyle& style) {
  if (!style.quote) {
    std::string t(s.substr(0, std::min(s.size(), width)));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  std::string t = "'";
  for (char c : padded(s, width)) {
    t += c;
    if (c == '\'') t += '\'';  // a quote inside is doubled
  }
  return t + "'";
}

// Gathers items into lines of at most per_line, separated by single blanks. A line reaches the
// output only when the next item finds it full or on flush, so each block has to end with a flush.
class Lines {
 public:
  // At least 1, since a limit of 0 would never equal the count again after the first item and the
  // line would grow without end.
  Lines(std::vector<std::string>& out, int per_line)
      : out_(out), per_line_(std::max(1, per_line)) {}
  void begin_block() { flush(); }
  void item(std::string s) {
    if (count_ == per_line_) flush();
    if (count_ > 0) line_ += ' ';
    line_ += s;
    ++count_;
  }
  void flush() {
    // Nothing gathered gives no line, so flushing twice does not leave a blank one.
    if (count_ > 0) out_.push_back(line_);
    line_.clear();
    count_ = 0;
  }

 private:
  // Shared with code that appends whole lines directly; the order holds only if this object is
  // flushed before that.
  std::vector<std::string>& out_;
  int per_line_;
  std::string line_;
  int count_ = 0;
};

}  // namespace

std::string_view term_label(Term t) {
  return kTerms[idx(t)].label;
}
TermKind term_kind(Term t) {
  return kTerms[idx(t)].kind;
}
// Empty for the grid terms and for CNH, so test the result before using it for an arbitrary term.
std::optional<Count> count_of_term(Term t) {
  return kTerms[idx(t)].count;
}

// Ignores case but wants the whole label: qxx finds QXX, while a label with trailing blanks finds
// nothing.
std::optional<Term> term_from_label(std::string_view label) {
  const std::string l = lower(label);
  for (std::size_t n = 0; n < kTermCount; ++n)
    if (lower(kTerms[n].label) == l) return static_cast<Term>(n);
  return std::nullopt;
}

std::string_view count_name(Count c) {
  return kCountNames[static_cast<std::size_t>(c)];
}

std::optional<Count> count_from_name(std::string_view name) {
  const std::string l = lower(name);
  for (std::size_t n = 0; n < kCountCount; ++n)
    if (kCountNames[n] == l) return static_cast<Count>(n);
  return std::nullopt;
}

// A form set explicitly wins over the tag. On Auto the tag decides, padded first so that missing
// trailing blanks do not matter.
bool Header::extended() const {
  switch (form) {
    case HeaderForm::Short:
      return false;
    case HeaderForm::Extended:
      return true;
    case HeaderForm::Auto:
      break;
  }
  return padded(tag, kTagWidth) == kExtendedTag;
}

// Each factor is widened before multiplying, so the product is not formed in int.
std::size_t LinkFile::cells() const {
  return static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) *
         static_cast<std::size_t>(layers);
}

std::size_t LinkFile::positions() const {
  return static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
}

// The one rule for which records exist, used by the layout and the balance check alike. A presence
// fault decides first, then the grid and the steady flag, and for packages the header count.
bool record_written(const LinkFile& f, const StepRecords& s, Term t) {
  const Presence p = s.fault(t).presence;
  if (p == Presence::Omit) return false;
  if (p == Presence::Force) return true;
  switch (t) {
    case Term::THKSAT:
    case Term::CNH:
      return true;
    case Term::QXX:
      return f.columns > 1;
    case Term::QYY:
      return f.rows > 1;
    case Term::QZZ:
      return f.layers > 1;
    case Term::STO:
      // Storage belongs to transient flow, which is marked by a steady value of 0.
      return f.header.steady == 0;
    default:
      break;
  }
  // Grid terms and CNH have returned by now, so the term has a count to read.
  const auto c = static_cast<std::size_t>(*count_of_term(t));
  // The short header has no room for this count, so the record is left out too.
  if (c >= kShortCountCount && !f.header.extended()) return false;
  // The header count decides, not the list of the step: a package with entries in just one step
  // has a record in every step, elsewhere with 0 entries, unless a fault says otherwise.
  return f.header.counts[c] > 0;
}

// Steps in file order and terms in table order, each record starting where the one before it ends.
// Offsets and sizes are for the byte stream; the text form uses only the order.
std::vector<RecordSpan> record_layout(const LinkFile& f) {
  std::vector<RecordSpan> spans;
  std::size_t offset = f.header.bytes();
  for (std::size_t n = 0; n < f.steps.size(); ++n) {
    for (std::size_t t = 0; t < kTermCount; ++t) {
      const Term term = static_cast<Term>(t);
      if (!record_written(f, f.steps[n], term)) continue;
      const std::size_t bytes = record_bytes(f, f.steps[n], term);
      spans.push_back({n, term, offset, bytes});
      offset += bytes;
    }
  }
  return spans;
}

// Computes the whole layout on each call. A record that is not written has no offset, which is
// reported by an exception.
std::size_t record_offset(const LinkFile& f, std::size_t step_index, Term t) {
  for (const RecordSpan& r : record_layout(f))
    if (r.step_index == step_index && r.term == t) return r.offset;
  throw std::out_of_range("linkgen: step " + std::to_string(step_index + 1) + " writes no \"" +
                          std::string(term_label(t)) + "\" record");
}

// Returns the complete text as lines, without touching a file. Record heads are pushed directly
// into out, between blocks that lines has flushed.
std::vector<std::string> free_records(const LinkFile& f, const FreeStyle& style) {
  std::vector<std::string> out;
  Lines lines(out, style.values_per_line);
  const Header& h = f.header;
  {
    // 0 asks for a single line, so the limit becomes a number the header items cannot reach.
    Lines header(out, style.header_per_line > 0 ? style.header_per_line : 1 << 30);
    header.item(text_value(h.tag, kTagWidth, style));
    for (std::size_t c = 0; c < kShortCountCount; ++c) header.item(std::to_string(h.counts[c]));
    header.item(std::to_string(h.steady));
    header.item(std::to_string(h.periods));
    if (h.extended())
      for (std::size_t c = kShortCountCount; c < kCountCount; ++c)
        header.item(std::to_string(h.counts[c]));
    // Needed before the scope ends, because Lines does not flush when it is destroyed.
    header.flush();
  }

  for (const RecordSpan& r : record_layout(f)) {
    const StepRecords& s = f.steps[r.step_index];
    const RecordHead head = head_of(f, s, r.term);
    std::string line = std::to_string(head.period) + ' ' + std::to_string(head.step) + ' ' +
                       std::to_string(head.columns) + ' ' + std::to_string(head.rows) + ' ' +
                       std::to_string(head.layers) + ' ' +
                       text_value(head.label, kLabelWidth, style);
    switch (term_kind(r.term)) {
      case TermKind::Grid3D: {
        out.push_back(line);
        const std::vector<double>& v = *grid_values(s, r.term);
        for (std::size_t n = 0; n < f.cells(); ++n) lines.item(real_text(value_at(v, n)));
        lines.flush();
        break;
      }
      case TermKind::Point:
      case TermKind::PointExtra: {
        const std::vector<Point>& list = s.list(r.term);
        // The number of entries shares the line with the head, and then each entry gets its own
        // line, whatever the values per line.
        out.push_back(line + ' ' + std::to_string(list.size()));
        for (const Point& p : list) {
          std::string e = std::to_string(p.layer) + ' ' + std::to_string(p.row) + ' ' +
                          std::to_string(p.column) + ' ' + real_text(p.flow);
          if (term_kind(r.term) == TermKind::PointExtra)
            e += ' ' + std::to_string(p.code) + ' ' + real_text(p.external);
          out.push_back(e);
        }
        break;
      }
      case TermKind::Areal: {
        out.push_back(line);
        const Areal& a = *areal_values(s, r.term);
        for (std::size_t n = 0; n < f.positions(); ++n)
          lines.item(std::to_string(a.layer.empty() ? 1 : a.layer[n]));
        // Ends the line of indices early if need be, so that the fluxes begin on a fresh one.
        lines.flush();
        for (std::size_t n = 0; n < f.positions(); ++n) lines.item(real_text(value_at(a.flux, n)));
        lines.flush();
        break;
      }
    }
  }
  return out;
}

// Checks what the writers rely on: arrays that are empty or of full size, finite values, and texts
// that fit their fields. Cells of point entries and layer indices may lie outside the grid.
void validate(const LinkFile& f) {
  if (f.columns < 1 || f.rows < 1 || f.layers < 1)
    throw Invalid("the grid needs at least one column, row and layer");
  if (f.header.tag.size() > kTagWidth)
    throw Invalid("the tag \"" + f.header.tag + "\" is longer than 11 characters");
  auto finite = [](double v) { return std::isfinite(v); };
  for (std::size_t n = 0; n < f.steps.size(); ++n) {
    const StepRecords& s = f.steps[n];
    const std::string where = "step " + std::to_string(n + 1) + " (period " +
                              std::to_string(s.period) + ", step " + std::to_string(s.step) + ")";
    for (std::size_t t = 0; t < kTermCount; ++t) {
      const Term term = static_cast<Term>(t);
      const std::string name = "\"" + std::string(term_label(term)) + "\"";
      if (s.faults[t].label && s.faults[t].label->size() > kLabelWidth)
        throw Invalid(where + ": the label \"" + *s.faults[t].label +
                      "\" is longer than 16 characters");
      if (const std::vector<double>* v = grid_values(s, term)) {
        // Empty passes, since value_at reads it as zeros; another length would make the writers
        // index past the end.
        if (!v->empty() && v->size() != f.cells())
          throw Invalid(where + ": " + name + " holds " + std::to_string(v->size()) +
                        " values for " + std::to_string(f.cells()) + " cells");
        if (!std::all_of(v->begin(), v->end(), finite))
          throw Invalid(where + ": " + name + " holds a value that is not finite");
      } else if (const Areal* a = areal_values(s, term)) {
        if ((!a->flux.empty() && a->flux.size() != f.positions()) ||
            (!a->layer.empty() && a->layer.size() != f.positions()))
          throw Invalid(where + ": " + name + " needs " + std::to_string(f.positions()) +
                        " layer indices and fluxes");
        if (!std::all_of(a->flux.begin(), a->flux.end(), finite))
          throw Invalid(where + ": " + name + " holds a flux that is not finite");
      } else {
        for (const Point& p : s.points[t])
          if (!std::isfinite(p.flow) || !std::isfinite(p.external))
            throw Invalid(where + ": " + name + " holds a flow that is not finite");
      }
    }
  }
}

// Validates before opening, so content that is refused does not touch an existing file. With
// truncate_to the finished file is cut to that many bytes.
void write_link_file(const LinkFile& f, const std::string& path, Form form, const FreeStyle& style,
                     std::optional<std::size_t> truncate_to) {
  validate(f);
  // The text is complete before the file is touched.
  std::vector<std::string> text;
  if (form == Form::Free) text = free_records(f, style);

  korva::UnitTable units;
  constexpr int kUnit = 10;
  // Opened outside the try block: if opening fails, the handler below does not run and whatever is
  // at the path is not removed.
  korva::Unit& unit = units.open(
      kUnit, path, form == Form::Binary ? korva::FileForm::Stream : korva::FileForm::Formatted,
      korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  try {
    if (form == Form::Binary) {
      write_stream(f, unit);
    } else {
      for (const std::string& line : text) unit.write_record(line);
    }
    unit.flush();
    // Closed before the size is looked at, so that no output of this unit arrives after the cut.
    units.close(kUnit);
    if (truncate_to) {
      std::error_code ec;
      // A failed file_size returns the largest possible number, which would pass the comparison;
      // the test of ec keeps it from being cut on that. A file already short enough is left alone,
      // never extended.
      if (std::filesystem::file_size(path, ec) > *truncate_to && !ec)
        std::filesystem::resize_file(path, *truncate_to, ec);
      // Reached with an error from either call; the throw goes through the handler below, so the
      // uncut file is removed.
      if (ec)
        throw korva::FatalIo{korva::kIoCannotOpen,
                             "cannot truncate file (" + ec.message() + "), file " + path};
    }
  } catch (...) {
    // A half-written link file must not pass for a result.
    units.close(kUnit);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw;
  }
}

}  // namespace linkgen
