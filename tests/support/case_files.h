// Writers of the input files of whole runs (name files, basic-transport records,
// link-file headers) and a temporary working directory, shared by the test suites.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva::testing {

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Absolute path of a file in the directory.
  std::string file(std::string_view name) const { return (path_ / std::string(name)).string(); }

 private:
  std::filesystem::path path_;
};

// Makes a directory the working directory for its lifetime.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path previous_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

// The listing of a stopped run without its last two lines, the empty line and " RUN
// STOPPED ..." that say where it stopped (unchanged when it does not end so).
std::string listing_before_stop_place(const std::string& listing);

// One name-file entry: type, unit, file name (quoted when it holds a blank or a comma),
// then the options.
struct NameEntry {
  std::string type;
  int unit = 0;
  std::string file;
  std::vector<std::string> options;
};
std::string name_file_text(const std::vector<NameEntry>& entries);

// Records 1 to 5 of the basic-transport input: two headings, the six dimensions in
// fields of 10 columns, the units in 4 columns each and the unused record 5.
struct BtnHead {
  std::string heading1 = "test heading 1";
  std::string heading2 = "test heading 2";
  int layers = 1, rows = 2, columns = 2, periods = 1, components = 1, mobile = 1;
  std::string time_unit = "DAY", length_unit = "M", mass_unit = "KG";
};
std::string btn_head_text(const BtnHead& head);

// The link-file header: the tag and the 21 counts in file order (wells, drains,
// recharge, evapotranspiration, rivers, general-head, constant-head, steady flag,
// flow periods, then streams, reservoirs, specified-head-flow, drains with return
// flow, segmented ET, transient leakage, interbed storage, lakes, multi-node wells,
// user 1 to 3). The extended part is written only when extended is set.
struct LinkHeaderSpec {
  std::string tag = "QUOR3.00.00";
  std::array<std::int32_t, 21> values{0, 0, 0, 0, 0, 0, 0, 1, 1};
  bool extended = false;
};
inline constexpr std::size_t kLinkSteady = 7;
inline constexpr std::size_t kLinkFlowPeriods = 8;
inline constexpr std::size_t kLinkConstantHead = 6;

// Byte stream: 11 bytes of tag (blank padded), then little-endian 4-byte integers,
// each written byte by byte.
std::string link_header_bytes(const LinkHeaderSpec& spec);
// Free-format text: the quoted tag and the counts, split over two lines.
std::string link_header_text(const LinkHeaderSpec& spec);

// Fixed fields of the transport inputs: an integer and a real (4 decimals) in 10
// columns, and the control record of a constant real or integer array (print code -1).
std::string i10(long v);
std::string f10(double v);
std::string constant(double v);
std::string int_constant(int v);

// A real as text of at most 10 significant digits, and the control record of a constant
// array holding it in a field of 10 columns (so the text must fit in 10 characters).
std::string number(double v);
std::string constant_array(double v);

// A text right-aligned in a field of 10 columns, a record of such fields, and a
// free-format array (control record 103) listing values ten to a line.
std::string field(const std::string& text);
std::string record(std::initializer_list<std::string> fields);
template <class T>
std::string listed_array(const std::vector<T>& values) {
  std::string text = field("103") + field("1") + std::string(20, ' ') + field("-1") + "\n";
  std::ostringstream s;
  s.precision(17);
  for (std::size_t n = 0; n < values.size(); ++n) s << values[n] << (n % 10 == 9 ? "\n" : " ");
  if (values.size() % 10 != 0) s << "\n";
  return text + s.str();
}

// The smallest thermodynamic database the geochemical engine accepts: water, its ions,
// the electron and the redox states of H and O.
std::string water_only_database();

// A built program run in dir: standard input from stdin_text (so it always ends), screen
// and standard error captured. env, when given, is prefixed to the command ("NAME=value").
struct ProgramRun {
  int status = -1;
  std::string screen;
};
ProgramRun run_program(const std::string& program, const TempDir& dir, const std::string& args,
                       const std::string& stdin_text = "", const std::string& env = "");
// The programs of this build.
std::string korva_program();
std::string kaldera_program();

// The numbers of every data line of a one-line mass summary file (its two heading lines
// skipped).
std::vector<std::vector<double>> read_mass_summary(const std::string& path);

// Per component, from the last cumulative budget of a listing: the net mass that came in
// through the constant-concentration and constant-head terms (the out masses carry their
// sign) and the mass that came in.
struct BoundaryMass {
  double net_in = 0.0;
  double flushed = 0.0;
};
std::map<int, BoundaryMass> boundary_masses(const std::string& listing);

// The fenced code blocks of a Markdown text whose info string starts with prefix, by
// their info string (a guide's example files).
std::map<std::string, std::string> fenced_blocks(const std::string& markdown,
                                                 const std::string& prefix);

// Every number of a text file, in order.
std::vector<double> read_numbers(const std::string& path);

// (time, concentration) of the first observation point at every step of a KORVAnnn.OBS
// file, and the time at which such a curve first reaches half of c_in (linear between
// steps; -1 when it never does).
std::vector<std::pair<double, double>> read_observations(const std::string& path);
double half_time(const std::vector<std::pair<double, double>>& rows, double c_in);

// Per component, the discrepancy (percent) of its last cumulative budget in a listing.
std::map<int, double> last_discrepancies(const std::string& listing);

// Fingerprints of whole runs: FNV-1a over the bytes of every value, in order.
inline constexpr std::uint64_t kFingerprintStart = 0xcbf29ce484222325ULL;
inline void fingerprint_mix(std::uint64_t& h, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int b = 0; b < 8; ++b) {
    h ^= (bits >> (8 * b)) & 0xffu;
    h *= 0x100000001b3ULL;
  }
}

}  // namespace korva::testing
