// Writer of flow-transport link files for tests, examples and users without a flow model.
//
// Two levels:
//  - LinkFile: the file's content as it is stored (header values, and per flow time step
//    the raw record values: volumetric flows, saturated thicknesses with their markers,
//    point lists, areal terms). write_link_file() lays it out in the byte-stream form or
//    the list-directed ("FREE") text form.
//  - Description: a small model (grid, steps, uniform specific discharge, dry cells,
//    sinks and sources) that build() turns into a LinkFile; parse_description() reads it
//    from the line-oriented text that the linkgen program takes (see tools/linkgen/main.cpp).
//
// Nothing here shares code with the transport engine's reader: the layout is written
// from the file's own definition, so a test of the reader is checked against an
// independent writer.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace linkgen {

enum class Form { Binary, Free };

// Every record label of a flow time step, in file order.
enum class Term {
  THKSAT,
  QXX,
  QYY,
  QZZ,
  STO,
  CNH,
  WEL,
  DRN,
  RCH,
  EVT,
  ETS,
  RIV,
  GHB,
  STR,
  RES,
  FHB,
  MNW,
  DRT,
};
inline constexpr std::size_t kTermCount = 18;

enum class TermKind { Grid3D, Point, PointExtra, Areal };

std::string_view term_label(Term t);  // "THKSAT", "QXX", ...
TermKind term_kind(Term t);
// Case-insensitive; nullopt for anything else.
std::optional<Term> term_from_label(std::string_view label);

// The package counts of the header, in header order (constant-head cells 7th; the
// steady flag and the period count stand between the 7th and the 8th in the file).
enum class Count {
  Wells,
  Drains,
  Recharge,
  Evapotranspiration,
  Rivers,
  GeneralHead,
  ConstantHead,
  Streams,
  Reservoirs,
  SpecifiedHeadFlow,
  DrainsReturnFlow,
  SegmentedEt,
  TransientLeakage,
  InterbedStorage,
  Lakes,
  MultiNodeWells,
  User1,
  User2,
  User3,
};
inline constexpr std::size_t kCountCount = 19;
inline constexpr std::size_t kShortCountCount = 7;  // counts of the short header

// Short names used by the description language: "wells", "drains", "recharge", "evt",
// "rivers", "ghb", "cnh", "streams", "reservoirs", "fhb", "drt", "ets", "tlk", "ibs",
// "lak", "mnw", "user1", "user2", "user3".
std::string_view count_name(Count c);
std::optional<Count> count_from_name(std::string_view name);
// The header count that switches a point or areal record on; nullopt for the
// three-dimensional terms and for "CNH" (always written).
std::optional<Count> count_of_term(Term t);

inline constexpr std::string_view kExtendedTag = "QUOR4.00.00";
inline constexpr std::size_t kTagWidth = 11;
inline constexpr std::size_t kLabelWidth = 16;
inline constexpr std::size_t kShortHeaderBytes = 47;
inline constexpr std::size_t kExtendedHeaderBytes = 95;
inline constexpr std::size_t kRecordHeaderBytes = 36;

// Saturated-thickness markers: a dry or inactive cell, and the cell's full thickness.
// The dry value is the single-precision number nearest to 1e30, so that both file forms
// carry the same value.
inline constexpr double kDryMarker = static_cast<double>(1e30f);
inline constexpr double kFullThicknessMarker = -111.0;

// --- raw content ----------------------------------------------------------------------

enum class HeaderForm { Auto, Short, Extended };  // Auto: extended exactly for "QUOR4.00.00"

struct Header {
  std::string tag = std::string(kExtendedTag);  // blank padded (or cut) to 11 characters
  HeaderForm form = HeaderForm::Auto;
  std::array<std::int32_t, kCountCount> counts{};  // indexed by Count
  std::int32_t steady = 1;                         // 0 transient
  std::int32_t periods = 1;                        // stress periods of the flow model

  bool extended() const;
  std::size_t bytes() const { return extended() ? kExtendedHeaderBytes : kShortHeaderBytes; }
  std::int32_t count(Count c) const { return counts[static_cast<std::size_t>(c)]; }
  std::int32_t& count(Count c) { return counts[static_cast<std::size_t>(c)]; }
};

struct Point {
  std::int32_t layer = 1, row = 1, column = 1;  // written as given, never range-checked
  double flow = 0.0;                            // volumetric; negative for a sink
  std::int32_t code = 0;                        // "MNW", "DRT" only
  double external = 0.0;                        // "MNW", "DRT" only
};

// One areal term: a layer index and a volumetric flux per (column, row), column fastest.
struct Areal {
  std::vector<std::int32_t> layer;
  std::vector<double> flux;
};

enum class Presence { Auto, Omit, Force };

// Deliberate faults of one record, for tests of the reader's checks.
struct RecordFault {
  Presence presence = Presence::Auto;
  std::optional<std::string> label;  // written instead of the term's label
  std::optional<std::array<std::int32_t, 2>> period_step;
  std::optional<std::array<std::int32_t, 3>> grid;  // columns, rows, layers in the record header
};

struct StepRecords {
  std::int32_t period = 1, step = 1;
  // Values as stored, column fastest, then row, then layer; an empty vector writes zeros.
  std::vector<double> thksat, qxx, qyy, qzz, sto;
  std::array<std::vector<Point>, kTermCount> points{};  // used for the point terms
  Areal rch, evt, ets;  // an empty areal term writes layer 1 and zero flux everywhere
  std::array<RecordFault, kTermCount> faults{};

  std::vector<Point>& list(Term t) { return points[static_cast<std::size_t>(t)]; }
  const std::vector<Point>& list(Term t) const { return points[static_cast<std::size_t>(t)]; }
  RecordFault& fault(Term t) { return faults[static_cast<std::size_t>(t)]; }
  const RecordFault& fault(Term t) const { return faults[static_cast<std::size_t>(t)]; }
};

struct LinkFile {
  Header header;
  std::int32_t columns = 1, rows = 1, layers = 1;
  std::vector<StepRecords> steps;

  std::size_t cells() const;
  std::size_t positions() const;  // columns x rows
};

// Whether a record is written in a step: the three-dimensional terms by grid and steady
// flag, "CNH" always, the others when their header count is above 0 (an extended count
// only in the extended header); a fault's presence overrides.
bool record_written(const LinkFile& file, const StepRecords& step, Term t);

// One record of the byte-stream form: where it starts and how long it is.
struct RecordSpan {
  std::size_t step_index = 0;
  Term term = Term::THKSAT;
  std::size_t offset = 0;
  std::size_t bytes = 0;
};
// The records in file order with their byte offsets (the header comes first).
std::vector<RecordSpan> record_layout(const LinkFile& file);
// Offset of a record; throws std::out_of_range when that step does not write it.
std::size_t record_offset(const LinkFile& file, std::size_t step_index, Term t);

struct FreeStyle {
  bool quote = true;         // tag and labels in quotes, blank padded to their widths
  int values_per_line = 10;  // reals or integers per line in the value blocks
  int header_per_line = 0;   // header values per line; 0 keeps the header on one line
};

// The FREE form as text records (no line ends).
std::vector<std::string> free_records(const LinkFile& file, const FreeStyle& style = {});

// Checks sizes and fields; throws Invalid with a plain message.
struct Invalid : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void validate(const LinkFile& file);

// Writes the file (an existing file is replaced). truncate_to, when set, cuts the file
// to that many bytes afterwards (early end-of-file tests). Throws Invalid before anything
// is written, or korva::FatalIo when the file cannot be written (the partial file is
// then removed).
void write_link_file(const LinkFile& file, const std::string& path, Form form,
                     const FreeStyle& style = {},
                     std::optional<std::size_t> truncate_to = std::nullopt);

// The worst water balance of a wet cell, over every step: net is the inflow minus the
// outflow (volume per time), through the cell's through-flow (half its absolute flows).
struct Imbalance {
  std::size_t step_index = 0;
  int period = 1, step = 1, layer = 1, row = 1, column = 1;
  double net = 0.0, through = 0.0;
};
// Faces between cells (the outer face of a line's last cell is not used by the transport
// model), sinks and sources of the records written, and storage. nullopt when every wet
// cell balances within tolerance times its through-flow.
std::optional<Imbalance> worst_imbalance(const LinkFile& file, double tolerance = 1e-5);
std::string imbalance_text(const Imbalance& w);

// --- description ----------------------------------------------------------------------

struct CellRef {
  int layer = 1, row = 1, column = 1;
};
struct CellValue {
  int layer = 1, row = 1, column = 1;
  double value = 0.0;
};
// Raw value of a record set after the model's values are computed.
struct RawValue {
  Term term = Term::THKSAT;
  int layer = 1, row = 1, column = 1;  // layer unused for areal terms
  double value = 0.0;
};
struct RawLayerIndex {
  Term term = Term::RCH;
  int row = 1, column = 1;
  std::int32_t layer = 1;
};
struct ArealSpec {
  bool present = false;
  double rate = 0.0;  // per unit area, every position
  std::int32_t layer = 1;
  struct Position {
    int row = 1, column = 1;
    double rate = 0.0;
    std::int32_t layer = 1;
  };
  std::vector<Position> positions;  // override the uniform rate at single positions
};

struct StepSpec {
  int period = 1, step = 1;
  std::optional<double> thksat;         // written everywhere; default the layer's dz
  std::vector<CellValue> thksat_cells;  // written at single cells
  std::vector<CellRef> dry;             // the dry marker
  std::vector<CellRef> full;            // the -111 marker
  std::array<double, 3> discharge{};    // uniform specific discharge along x, y, z
  double storage = 0.0;                 // storage flow per unit saturated volume
  std::array<std::vector<Point>, kTermCount> points{};
  ArealSpec rch, evt, ets;
  std::vector<RawValue> raw;
  std::vector<RawLayerIndex> raw_layers;
  std::array<RecordFault, kTermCount> faults{};

  std::vector<Point>& list(Term t) { return points[static_cast<std::size_t>(t)]; }
  const std::vector<Point>& list(Term t) const { return points[static_cast<std::size_t>(t)]; }
  ArealSpec& areal(Term t);
  const ArealSpec& areal(Term t) const;
};

struct Description {
  int columns = 1, rows = 1, layers = 1;
  std::vector<double> delr, delc, dz;  // empty: 1.0 each; one value: uniform
  std::string tag = std::string(kExtendedTag);
  HeaderForm header_form = HeaderForm::Auto;
  std::int32_t steady = 1;
  std::optional<std::int32_t> periods;  // default: the largest period of the steps
  std::array<std::optional<std::int32_t>, kCountCount> counts{};  // default from the steps
  std::array<bool, kTermCount> declared{};  // "package" lines: present even without entries
  std::vector<StepSpec> steps;

  Form form = Form::Binary;
  std::string output;
  FreeStyle free_style;
  std::optional<std::size_t> truncate_to;
  bool check_balance = true;  // "balance off": write an unbalanced file (tests of readers)

  double delr_at(int column) const;  // 1-based
  double delc_at(int row) const;
  double dz_at(int layer) const;
};

// Effective saturated thickness used for the face areas: dz for the -111 marker, 0 for a
// dry cell, the written value otherwise (the transport model itself uses dz in confined
// layers, so there the written value should be dz, the default).
double effective_thickness(double written, double dz);

// The file content of a description. Volumetric face flows are those of the uniform
// specific discharge through each face: x faces q * b * DELC(i), with b the thickness
// interpolated to the face with weight DELR(j+1) / (DELR(j) + DELR(j+1)) on cell j; the
// last face of a row is the outer face of the last cell, q * b(last) * DELC(i); y faces
// likewise with DELC weights and DELR(j); z faces q * DELR(j) * DELC(i). Faces of dry
// cells carry no flow. Throws Invalid.
LinkFile build(const Description& d);

// Description errors carry the 1-based line number.
struct DescriptionError : std::runtime_error {
  DescriptionError(int line, const std::string& message);
  int line;
};
Description parse_description(std::string_view text);

// build() and write_link_file() with the description's form, output and style; path,
// when not empty, replaces the description's output. Unless "balance off", a description
// whose wet cells do not balance is refused (Invalid naming the worst cell) before
// anything is written.
void write_description(const Description& d, const std::string& path = {});

// The description language, as "linkgen --help" prints it.
std::string_view usage_text();

}  // namespace linkgen
