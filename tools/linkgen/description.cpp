// From a small flow description to the stored values of the link file.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/linkgen/linkgen.h"

namespace linkgen {

namespace {

// Turns a flow description into the raw contents of a link file and hands them to the writer.
// build checks the grid and the spacings, settles the header counts, then has materialise fill the
// records of one step after another, and validate checks the finished file. Within a step the
// saturated thickness comes first, because the face flows along rows and columns and the storage
// flow are computed from it, and single raw values are laid over the computed ones last.
// write_description picks the target path, builds, checks the water balance if asked, and only
// then writes.
double pick(const std::vector<double>& v, int n) {
  if (v.empty()) return 1.0;
  if (v.size() == 1) return v[0];
  return v[static_cast<std::size_t>(n - 1)];
}

void check_widths(const std::vector<double>& v, int n, const char* name, const char* dim) {
  if (!v.empty() && v.size() != 1 && v.size() != static_cast<std::size_t>(n))
    throw Invalid(std::string(name) + " needs 1 or " + std::to_string(n) + " values (one per " +
                  dim + "), not " + std::to_string(v.size()));
  // Written as a negated comparison so that a NaN, which compares false with everything, is
  // refused too.
  for (double x : v)
    if (!(x > 0.0) || !std::isfinite(x))
      throw Invalid(std::string(name) + " values must be above 0");
}

// Compared in single precision, the width in which values are written: a double that rounds to the
// same float as the marker counts as dry.
bool is_dry(double written) {
  return static_cast<float>(written) == static_cast<float>(kDryMarker);
}

// Maps 1-based layer, row, column to a 0-based offset with the column running fastest. With 4
// columns and 3 rows, cell (2, 3, 1) gives (1 * 3 + 2) * 4 + 0 = 20. The call operator checks
// nothing; ask inside first for indices that come from the user.
struct GridIndex {
  int nc, nr, nl;
  std::size_t operator()(int k, int i, int j) const {
    return (static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(nr) +
            static_cast<std::size_t>(i - 1)) *
               static_cast<std::size_t>(nc) +
           static_cast<std::size_t>(j - 1);
  }
  bool inside(int k, int i, int j) const {
    return k >= 1 && k <= nl && i >= 1 && i <= nr && j >= 1 && j <= nc;
  }
};

std::string cell_text(int k, int i, int j) {
  return "(" + std::to_string(k) + ", " + std::to_string(i) + ", " + std::to_string(j) + ")";
}

// Fills the records of one step. The header must already hold the steady flag, which decides
// whether a storage array exists. Throws Invalid, naming the step, at the first contradiction.
void materialise(const Description& d, const StepSpec& s, const Header& header, StepRecords& r) {
  const GridIndex at{d.columns, d.rows, d.layers};
  const std::size_t cells = static_cast<std::size_t>(d.columns) * d.rows * d.layers;
  const std::string where =
      "step (period " + std::to_string(s.period) + ", step " + std::to_string(s.step) + ")";
  auto need_inside = [&](int k, int i, int j) {
    if (!at.inside(k, i, j))
      throw Invalid(where + ": cell " + cell_text(k, i, j) + " is outside the grid");
  };
  r.period = s.period;
  r.step = s.step;
  r.faults = s.faults;

  // Saturated thickness as written, markers included.
  r.thksat.assign(cells, 0.0);
  // The base value is the uniform thickness of the step if given, otherwise that of the layer. The
  // three loops after it override single cells in a fixed order, whatever the order in the
  // description: a cell listed both as full and as dry ends up dry.
  for (int k = 1; k <= d.layers; ++k)
    for (int i = 1; i <= d.rows; ++i)
      for (int j = 1; j <= d.columns; ++j) r.thksat[at(k, i, j)] = s.thksat.value_or(d.dz_at(k));
  for (const CellValue& c : s.thksat_cells) {
    need_inside(c.layer, c.row, c.column);
    r.thksat[at(c.layer, c.row, c.column)] = c.value;
  }
  for (const CellRef& c : s.full) {
    need_inside(c.layer, c.row, c.column);
    r.thksat[at(c.layer, c.row, c.column)] = kFullThicknessMarker;
  }
  for (const CellRef& c : s.dry) {
    need_inside(c.layer, c.row, c.column);
    r.thksat[at(c.layer, c.row, c.column)] = kDryMarker;
  }

  // Thickness behind the face areas; a cell without one carries no flow.
  std::vector<double> b(cells);
  // Kept apart from r.thksat, which may hold markers: those are written to the file but are not
  // lengths to compute with.
  for (int k = 1; k <= d.layers; ++k)
    for (int i = 1; i <= d.rows; ++i)
      for (int j = 1; j <= d.columns; ++j)
        b[at(k, i, j)] = effective_thickness(r.thksat[at(k, i, j)], d.dz_at(k));
  auto wet = [&](int k, int i, int j) { return b[at(k, i, j)] > 0.0; };

  const double qx = s.discharge[0], qy = s.discharge[1], qz = s.discharge[2];
  // Only a flow other than zero is refused; with zero the direction simply gets no array, and its
  // record is left out by default.
  if (qx != 0.0 && d.columns < 2)
    throw Invalid(where + ": flow along x needs at least two columns");
  if (qy != 0.0 && d.rows < 2) throw Invalid(where + ": flow along y needs at least two rows");
  if (qz != 0.0 && d.layers < 2) throw Invalid(where + ": flow along z needs at least two layers");
  // The storage array is filled only for transient flow, so a storage value would otherwise vanish
  // without notice.
  if (s.storage != 0.0 && header.steady != 0)
    throw Invalid(where + ": storage needs transient flow (steady 0)");

  if (d.columns > 1) {
    r.qxx.assign(cells, 0.0);
    for (int k = 1; k <= d.layers; ++k)
      for (int i = 1; i <= d.rows; ++i)
        for (int j = 1; j <= d.columns; ++j) {
          // Skipping leaves the 0.0 from the assign above, so a face with a dry cell on either
          // side carries nothing.
          if (!wet(k, i, j)) continue;
          double face;
          // The last column has no neighbour to interpolate with, so its outer face takes the
          // thickness of the cell itself.
          if (j == d.columns) {
            face = b[at(k, i, j)];
          } else {
            if (!wet(k, i, j + 1)) continue;
            // Linear interpolation between the cell centres to the face: the narrower cell has its
            // centre nearer and weighs more. Widths 10 and 30 with thicknesses 4 and 8 give w =
            // 0.75 and a face thickness of 3 + 2 = 5.
            const double w = d.delr_at(j + 1) / (d.delr_at(j) + d.delr_at(j + 1));
            face = w * b[at(k, i, j)] + (1.0 - w) * b[at(k, i, j + 1)];
          }
          // Specific discharge times face area, stored at the cell on the low-index side of the
          // face.
          r.qxx[at(k, i, j)] = qx * face * d.delc_at(i);
        }
  }
  if (d.rows > 1) {
    r.qyy.assign(cells, 0.0);
    for (int k = 1; k <= d.layers; ++k)
      for (int i = 1; i <= d.rows; ++i)
        for (int j = 1; j <= d.columns; ++j) {
          if (!wet(k, i, j)) continue;
          double face;
          if (i == d.rows) {
            face = b[at(k, i, j)];
          } else {
            if (!wet(k, i + 1, j)) continue;
            // As along x, but the weights come from the row widths and the face is as wide as the
            // column.
            const double w = d.delc_at(i + 1) / (d.delc_at(i) + d.delc_at(i + 1));
            face = w * b[at(k, i, j)] + (1.0 - w) * b[at(k, i + 1, j)];
          }
          r.qyy[at(k, i, j)] = qy * face * d.delr_at(j);
        }
  }
  if (d.layers > 1) {
    r.qzz.assign(cells, 0.0);
    for (int k = 1; k <= d.layers; ++k)
      for (int i = 1; i <= d.rows; ++i)
        for (int j = 1; j <= d.columns; ++j) {
          // The horizontal area needs no thickness, so wetness alone decides. The bottom layer has
          // no cell below to ask about.
          if (!wet(k, i, j) || (k < d.layers && !wet(k + 1, i, j))) continue;
          r.qzz[at(k, i, j)] = qz * d.delr_at(j) * d.delc_at(i);
        }
  }
  if (header.steady == 0) {
    r.sto.assign(cells, 0.0);
    // Storage is given per unit volume, hence the product with the wet volume of the cell; dry
    // cells stay at zero.
    for (int k = 1; k <= d.layers; ++k)
      for (int i = 1; i <= d.rows; ++i)
        for (int j = 1; j <= d.columns; ++j)
          if (wet(k, i, j))
            r.sto[at(k, i, j)] = s.storage * b[at(k, i, j)] * d.delr_at(j) * d.delc_at(i);
  }

  // Copied as given: the cells of point entries are not held against the grid here.
  r.points = s.points;

  const std::size_t positions = static_cast<std::size_t>(d.columns) * d.rows;
  for (Term t : {Term::RCH, Term::EVT, Term::ETS}) {
    const ArealSpec& a = s.areal(t);
    Areal& out = t == Term::RCH ? r.rch : t == Term::EVT ? r.evt : r.ets;
    out.layer.assign(positions, a.layer);
    out.flux.assign(positions, 0.0);
    // With layer 1 the index runs over one plane only, 0 to positions - 1. A rate of 0.001 on a
    // 100 by 50 cell becomes a flux of 5.
    for (int i = 1; i <= d.rows; ++i)
      for (int j = 1; j <= d.columns; ++j)
        out.flux[at(1, i, j)] = a.rate * d.delr_at(j) * d.delc_at(i);
    // An entry replaces both the rate and the layer of its position; of several for one position
    // the last wins.
    for (const ArealSpec::Position& p : a.positions) {
      need_inside(1, p.row, p.column);
      out.flux[at(1, p.row, p.column)] = p.rate * d.delr_at(p.column) * d.delc_at(p.row);
      out.layer[at(1, p.row, p.column)] = p.layer;
    }
  }

  // Raw values come after everything computed and do not feed back: a thickness set here changes
  // the written value, but not the face flows.
  for (const RawValue& v : s.raw) {
    switch (term_kind(v.term)) {
      case TermKind::Grid3D: {
        need_inside(v.layer, v.row, v.column);
        std::vector<double>* dst = v.term == Term::THKSAT ? &r.thksat
                                   : v.term == Term::QXX  ? &r.qxx
                                   : v.term == Term::QYY  ? &r.qyy
                                   : v.term == Term::QZZ  ? &r.qzz
                                                          : &r.sto;
        // The array is empty where the computation had no use for it, such as QXX in a single
        // column. The other cells then become zero.
        if (dst->empty()) dst->assign(cells, 0.0);
        (*dst)[at(v.layer, v.row, v.column)] = v.value;
        break;
      }
      case TermKind::Areal: {
        need_inside(1, v.row, v.column);
        Areal& out = v.term == Term::RCH ? r.rch : v.term == Term::EVT ? r.evt : r.ets;
        // Taken as a finished flux, not multiplied by the cell area as a rate is.
        out.flux[at(1, v.row, v.column)] = v.value;
        break;
      }
      default:
        throw Invalid(where + ": \"" + std::string(term_label(v.term)) +
                      "\" is a point list; give its entries instead of values");
    }
  }
  for (const RawLayerIndex& v : s.raw_layers) {
    if (term_kind(v.term) != TermKind::Areal)
      throw Invalid(where + ": \"" + std::string(term_label(v.term)) + "\" has no layer indices");
    // Only the position is checked; the layer index itself goes through as given.
    need_inside(1, v.row, v.column);
    Areal& out = v.term == Term::RCH ? r.rch : v.term == Term::EVT ? r.evt : r.ets;
    out.layer[at(1, v.row, v.column)] = v.layer;
  }
}

}  // namespace

// Meant for areal terms only: whatever is neither RCH nor EVT ends up at ets.
ArealSpec& StepSpec::areal(Term t) {
  return t == Term::RCH ? rch : t == Term::EVT ? evt : ets;
}
const ArealSpec& StepSpec::areal(Term t) const {
  return t == Term::RCH ? rch : t == Term::EVT ? evt : ets;
}

double Description::delr_at(int column) const {
  return pick(delr, column);
}
double Description::delc_at(int row) const {
  return pick(delc, row);
}
double Description::dz_at(int layer) const {
  return pick(dz, layer);
}

// Gives the thickness to compute with: 0 for dry, the layer thickness for the full marker,
// otherwise the value itself. For the full marker only the integer part counts, so a fraction
// behind it changes nothing.
double effective_thickness(double written, double dz) {
  if (is_dry(written)) return 0.0;
  if (std::trunc(written) == kFullThicknessMarker) return dz;
  return written;
}

LinkFile build(const Description& d) {
  if (d.columns < 1 || d.rows < 1 || d.layers < 1)
    throw Invalid("the grid needs at least one column, row and layer");
  // The bound keeps four bytes per cell within a 32-bit signed integer.
  if (static_cast<long long>(d.columns) * d.rows * d.layers >
      std::numeric_limits<std::int32_t>::max() / 4)
    throw Invalid("the grid is too large for a link file");
  check_widths(d.delr, d.columns, "delr", "column");
  check_widths(d.delc, d.rows, "delc", "row");
  check_widths(d.dz, d.layers, "dz", "layer");

  LinkFile f;
  f.columns = d.columns;
  f.rows = d.rows;
  f.layers = d.layers;
  f.header.tag = d.tag;
  f.header.form = d.header_form;
  f.header.steady = d.steady;
  // Starts at 1 so that a description without steps still reports one period.
  int last_period = 1;
  for (const StepSpec& s : d.steps) last_period = std::max(last_period, s.period);
  f.header.periods = d.periods.value_or(last_period);

  // A package count is what the flow model would report: the most entries of any step,
  // at least 1 when the package is present at all.
  for (std::size_t t = 0; t < kTermCount; ++t) {
    const Term term = static_cast<Term>(t);
    if (term_kind(term) == TermKind::Grid3D) continue;
    std::size_t most = 0;
    bool present = d.declared[t];
    for (const StepSpec& s : d.steps) {
      if (term_kind(term) == TermKind::Areal) {
        present = present || s.areal(term).present;
        for (const RawValue& v : s.raw) present = present || v.term == term;
        for (const RawLayerIndex& v : s.raw_layers) present = present || v.term == term;
      } else {
        most = std::max(most, s.list(term).size());
      }
    }
    if (most > 0) present = true;
    // CNH has no count in the term table, so looking it up there would give an empty optional; its
    // count is named here.
    const Count c = term == Term::CNH ? Count::ConstantHead : *count_of_term(term);
    // Steps with 0, 3 and 2 wells give 3; a package that is only declared gives 1.
    const auto n = static_cast<std::int32_t>(std::max<std::size_t>(most, present ? 1 : 0));
    // A count given in the description wins over the derived one, even when it is 0, which by
    // default keeps the record out of the file.
    f.header.count(c) = d.counts[static_cast<std::size_t>(c)].value_or(n);
    if (present && static_cast<std::size_t>(c) >= kShortCountCount && !f.header.extended())
      throw Invalid("\"" + std::string(term_label(term)) +
                    "\" needs the extended header (tag QUOR4.00.00)");
  }
  // Catches the counts that belong to no record term, such as those of the user packages, which
  // the loop above does not reach.
  for (std::size_t c = 0; c < kCountCount; ++c)
    if (d.counts[c]) f.header.counts[c] = *d.counts[c];

  for (const StepSpec& s : d.steps) {
    StepRecords r;
    materialise(d, s, f.header, r);
    f.steps.push_back(std::move(r));
  }
  validate(f);
  return f;
}

DescriptionError::DescriptionError(int line_number, const std::string& message)
    : std::runtime_error("line " + std::to_string(line_number) + ": " + message),
      line(line_number) {}

// A path passed in takes precedence over the output named in the description.
void write_description(const Description& d, const std::string& path) {
  const std::string& target = path.empty() ? d.output : path;
  if (target.empty()) throw Invalid("no output file given (\"output PATH\")");
  const LinkFile file = build(d);
  // A file whose cells gain or lose water makes the transport model pile up or lose mass
  // while its budget still closes.
  if (d.check_balance) {
    if (const std::optional<Imbalance> w = worst_imbalance(file)) throw Invalid(imbalance_text(*w));
  }
  write_link_file(file, target, d.form, d.free_style, d.truncate_to);
}

}  // namespace linkgen
