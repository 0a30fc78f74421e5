/*
 * Builds the input text of whole program runs, runs a program on it through the shell, and turns
 * the files and listings it leaves back into numbers. The text builders return strings and touch
 * no file; write_file puts them on disk, normally under a TempDir. run_program then works inside
 * that directory and returns the exit status with the captured screen. The file readers go through
 * read_file, while the listing and Markdown parsers take text already in memory, so they can be
 * fed from either source.
 */
#include "tests/support/case_files.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace korva::testing {

// A name that already exists makes create_directory return false and another number is drawn;
// other errors, such as a missing parent, throw at once.
TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("korva_test_" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error_code form keeps remove_all from throwing, which would end the process from a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  // previous_ is taken before this call, so if dir cannot be entered the exception leaves the old
  // directory in force. The working directory belongs to the whole process, not to one thread.
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers both opening
  // and writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields no characters, so it reads as an empty string, the same as
  // an empty file.
  s << in.rdbuf();
  return s.str();
}

std::string listing_before_stop_place(const std::string& listing) {
  // The match begins at the newline ending the last line to keep, so at + 2 is the blank before
  // RUN. The stop line must also be the last one and end in a newline. "a\n\n RUN STOPPED x\n"
  // gives at = 1 and the result "a\n".
  const std::size_t at = listing.rfind("\n\n RUN STOPPED ");
  if (at == std::string::npos || listing.find('\n', at + 2) != listing.size() - 1) return listing;
  return listing.substr(0, at + 1);
}

std::string name_file_text(const std::vector<NameEntry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    const bool quote = e.file.find_first_of(" ,") != std::string::npos;
    text += e.type + " " + std::to_string(e.unit) + " " + (quote ? "'" + e.file + "'" : e.file);
    for (const auto& o : e.options) text += " " + o;
    text += "\n";
  }
  return text;
}

namespace {
std::string right(int v, std::size_t width) {
  std::string s = std::to_string(v);
  // A number wider than its field is kept whole and shifts the columns after it, whereas left()
  // cuts its text to the width.
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
std::string left(const std::string& s, std::size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}
}  // namespace

std::string btn_head_text(const BtnHead& h) {
  std::string text = h.heading1 + "\n" + h.heading2 + "\n";
  for (int v : {h.layers, h.rows, h.columns, h.periods, h.components, h.mobile})
    text += right(v, 10);
  text += "\n" + left(h.time_unit, 4) + left(h.length_unit, 4) + left(h.mass_unit, 4) + "\n";
  text += "F F F F F F\n";
  return text;
}

std::string link_header_bytes(const LinkHeaderSpec& spec) {
  std::string bytes = left(spec.tag, 11);
  const std::size_t n = spec.extended ? 21 : 9;
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned form makes the shifts work on the two's complement bits of negative counts too.
    // 258 becomes the bytes 2, 1, 0, 0. The header is 11 + 9 x 4 = 47 bytes long, or 11 + 21 x 4 =
    // 95 when extended.
    const auto u = static_cast<std::uint32_t>(spec.values[i]);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((u >> (8 * b)) & 0xFFu));
  }
  return bytes;
}

std::string link_header_text(const LinkHeaderSpec& spec) {
  std::string text = "'" + spec.tag + "'";
  const std::size_t n = spec.extended ? 21 : 9;
  for (std::size_t i = 0; i < n; ++i) {
    // The line break comes before the fifth count, so a reader has to continue the header on a
    // second line.
    text += (i == 4 ? "\n" : " ") + std::to_string(spec.values[i]);
  }
  return text + "\n";
}

std::string i10(long v) {
  char b[16];
  // The width is a minimum: a number of 11 characters comes back as 11 and moves the later fields.
  std::snprintf(b, sizeof b, "%10ld", v);
  return b;
}
std::string f10(double v) {
  char b[32];
  // 1.5 becomes four blanks and "1.5000".
  std::snprintf(b, sizeof b, "%10.4f", v);
  return b;
}
std::string constant(double v) {
  // The 20 blanks fill columns 21 to 40, which puts the print code in columns 41 to 50.
  return i10(0) + f10(v) + std::string(20, ' ') + i10(-1) + "\n";
}
std::string int_constant(int v) {
  return i10(0) + i10(v) + std::string(20, ' ') + i10(-1) + "\n";
}

std::string field(const std::string& text) {
  // size() is unsigned, so the test keeps 10 - size() from wrapping for longer texts, which are
  // returned unpadded.
  return std::string(text.size() < 10 ? 10 - text.size() : 0, ' ') + text;
}
std::string record(std::initializer_list<std::string> fields) {
  std::string r;
  for (const std::string& f : fields) r += field(f);
  return r + "\n";
}

std::string number(double v) {
  std::ostringstream s;
  // 0.1 stays "0.1", but a third becomes "0.3333333333", 12 characters and too wide for the field
  // of constant_array.
  s.precision(10);
  s << v;
  return s.str();
}
std::string constant_array(double v) {
  return record({"0", number(v)});
}

std::string water_only_database() {
  return R"(SOLUTION_MASTER_SPECIES
H        H+     -1.0    H       1.008
H(0)     H2      0.0    H
H(1)     H+     -1.0    0.0
E        e-      0.0    0.0     0.0
O        H2O     0.0    O       16.00
O(0)     O2      0.0    O
O(-2)    H2O     0.0    0.0
SOLUTION_SPECIES
H+ = H+
   log_k 0.0
e- = e-
   log_k 0.0
H2O = H2O
   log_k 0.0
H2O = OH- + H+
   log_k -14.0
2 H2O = O2 + 4 H+ + 4 e-
   log_k -86.08
2 H+ + 2 e- = H2
   log_k -3.15
END
)";
}

ProgramRun run_program(const std::string& program, const TempDir& dir, const std::string& args,
                       const std::string& stdin_text, const std::string& env) {
  write_file(dir.file("stdin.txt"), stdin_text);
  // The two paths are quoted and may hold blanks; args and env are not, so the shell splits them
  // into words. env stands after the cd, directly before the program it applies to.
  const std::string command = "cd '" + dir.path().string() + "' && " + env + " '" + program + "' " +
                              args + " < stdin.txt > screen.txt 2>&1";
  const int raw = std::system(command.c_str());
  ProgramRun r;
  // -1 marks a command that did not end by a normal exit; exit codes run from 0 to 255 and cannot
  // be confused with it.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.screen = read_file(dir.file("screen.txt"));
  return r;
}

std::string korva_program() {
  return std::string(KORVA_BINARY_DIR) + "/apps/korva";
}
std::string kaldera_program() {
  return std::string(KORVA_BINARY_DIR) + "/apps/kaldera";
}

std::vector<std::vector<double>> read_mass_summary(const std::string& path) {
  std::istringstream in(read_file(path));
  std::vector<std::vector<double>> rows;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (++n <= 2) continue;
    std::istringstream values(line);
    std::vector<double> v;
    for (double x; values >> x;) v.push_back(x);
    // A data line without a leading number still adds an empty row, so row indices follow the line
    // numbers.
    rows.push_back(v);
  }
  return rows;
}

std::map<int, BoundaryMass> boundary_masses(const std::string& listing) {
  std::istringstream in(listing);
  const std::regex heading(R"(FOR COMPONENT NO\.\s*(\d+))");
  const std::regex term(R"(^\s*(CONSTANT CONCENTRATION|CONSTANT HEAD):\s*(\S+)\s+(\S+))");
  // Each later budget overwrites the terms of the earlier ones, so the last value of a term
  // remains. A term missing from the last budget keeps its older value.
  std::map<int, std::map<std::string, std::pair<double, double>>> last;
  int component = 0;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    // The component number holds for the lines that follow until the next heading; terms before
    // the first heading are ignored.
    if (std::regex_search(line, m, heading)) component = std::stoi(m[1]);
    if (component > 0 && std::regex_search(line, m, term))
      last[component][m[1]] = {std::stod(m[2]), std::stod(m[3])};
  }
  std::map<int, BoundaryMass> out;
  for (const auto& [k, terms] : last) {
    for (const auto& [label, in_out] : terms) {
      // The out mass is added with its own sign: 5 in and -2 out give net_in 3 and flushed 5.
      out[k].net_in += in_out.first + in_out.second;
      out[k].flushed += in_out.first;
    }
  }
  return out;
}

std::map<int, double> last_discrepancies(const std::string& listing) {
  std::istringstream in(listing);
  const std::regex heading(R"(FOR COMPONENT NO\.\s*(\d+))");
  const std::regex discrepancy(R"(DISCREPANCY \(PERCENT\):\s*(\S+))");
  std::map<int, double> out;
  int component = 0;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, heading)) component = std::stoi(m[1]);
    // Later budgets overwrite earlier ones here as well, under the component of the latest
    // heading.
    if (component > 0 && std::regex_search(line, m, discrepancy)) out[component] = std::stod(m[1]);
  }
  return out;
}

std::map<std::string, std::string> fenced_blocks(const std::string& markdown,
                                                 const std::string& prefix) {
  std::map<std::string, std::string> blocks;
  std::istringstream in(markdown);
  std::string line, name, body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inside) {
        if (!name.empty()) blocks[name] = body;
        inside = false;
      } else {
        inside = true;
        name = line.substr(3);
        // A block with another info string is still followed to its closing fence with an empty
        // name, so that fence is not taken for an opening one. Its body is then dropped.
        if (name.rfind(prefix, 0) != 0) name.clear();
        body.clear();
      }
    } else if (inside) {
      body += line + "\n";
    }
  }
  return blocks;
}

std::vector<double> read_numbers(const std::string& path) {
  std::istringstream in(read_file(path));
  // Reading ends at the first token that is not a number.
  std::vector<double> v;
  double x = 0.0;
  while (in >> x) v.push_back(x);
  return v;
}

std::vector<std::pair<double, double>> read_observations(const std::string& path) {
  std::istringstream in(read_file(path));
  std::string line;
  // The two heading lines are dropped. The loop below ignores line ends, so a data line must hold
  // exactly three numbers.
  std::getline(in, line);
  std::getline(in, line);
  std::vector<std::pair<double, double>> rows;
  int step = 0;
  double t = 0.0, c = 0.0;
  while (in >> step >> t >> c) rows.emplace_back(t, c);
  return rows;
}

double half_time(const std::vector<std::pair<double, double>>& rows, double c_in) {
  double t0 = 0.0, c0 = 0.0;
  for (const auto& [t, c] : rows) {
    // The curve is taken to start at (0, 0). With c_in = 1 and rows (10, 0.2), (20, 0.6) the
    // result is 10 + 0.3 x 10 / 0.4 = 17.5. For a positive c_in, c0 is below the half value here,
    // so the divisor is not zero.
    if (c >= 0.5 * c_in) return t0 + (0.5 * c_in - c0) * (t - t0) / (c - c0);
    t0 = t;
    c0 = c;
  }
  return -1.0;
}

}  // namespace korva::testing
