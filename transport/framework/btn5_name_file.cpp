// The name file: one entry per file of the run (type, unit, name, options).
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fortran_format.h"
#include "transport/framework/btn5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_parse_word.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

constexpr std::size_t kLineLength = 200;

struct OpenSpec {
  korva::FileForm form = korva::FileForm::Formatted;
  korva::FileStatus status = korva::FileStatus::Unknown;
  korva::FileAction action = korva::FileAction::ReadWrite;
};

bool blank(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}

std::string word_of(const std::string& line, int start, int stop) {
  if (start >= static_cast<int>(line.size()) || stop < start) return {};  // the empty word
  return line.substr(static_cast<std::size_t>(start - 1),
                     static_cast<std::size_t>(stop - start + 1));
}

// Package slot of a type word, 0 when it is no package code.
int package_slot(std::string_view type) {
  if (type.empty() || type.size() > 4) return 0;
  std::string padded(type);
  padded.resize(4, ' ');
  for (int slot = 1; slot <= N_PACKAGE_SLOTS; ++slot) {
    const std::string_view code = PACKAGE_CODE(slot);
    if (!blank(code) && code == padded) return slot;
  }
  return 0;
}

constexpr std::string_view kEntry = "entry: FILE TYPE, UNIT, FILE NAME";

// The third word of an entry as the word parser finds it in line (its last column blank).
std::string file_name_word(std::string line) {
  int column = 1, start = 0, stop = 0, ivalue = 0;
  double rvalue = 0.0;
  korva::UnitTable none;
  std::ostringstream quiet;
  for (int word = 0; word < 3; ++word)
    UTL_PARSE_WORD(line, column, start, stop, 0, ivalue, rvalue, -1, kNameFileUnit, none, quiet);
  return word_of(line, start, stop);
}

// A file the run reads or writes under a fixed name in the working directory; the name
// of a per-component file stands for every component number ("KORVAnnn.UCN").
struct FixedFile {
  std::string_view name;
  bool written;
  bool coupled;  // only a run with the reaction coupling uses it
};
constexpr FixedFile kFixedFiles[] = {
    {"QUOR.CNF", true, false},           {"KORVAnnn.UCN", true, false},
    {"KORVAnnnS.UCN", true, false},      {"KORVAnnn.OBS", true, false},
    {"KORVAnnn.MAS", true, false},       {"korva_ph.dat", false, true},
    {"prefix.kldx", false, true},        {"postfix.kldx", false, true},
    {"korva_datab.dat", false, true},    {"kainp.dat", true, true},
    {"kaout.dat", true, true},           {"kaldera.log", true, true},
    {"korva_input_check.dat", true, true}, {"korva.m", true, true},
    {"korva.py", true, true},            {"KORVA_OUTPUT_TIMES.ACN", true, true},
    {"KORVAnnn.ACN", true, true},        {"KORVAnnnS.ACN", true, true},
};

bool matches(std::string_view file, std::string_view pattern) {
  if (file.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < file.size(); ++i) {
    const bool digit = file[i] >= '0' && file[i] <= '9';
    if (pattern[i] == 'n' ? !digit : file[i] != pattern[i]) return false;
  }
  return true;
}

// The fixed file that path reaches (through another spelling, a link or a hard link), or
// nullptr.
const FixedFile* fixed_file_named(const std::string& path, bool coupled) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path here = fs::weakly_canonical(fs::current_path(ec), ec);
  const fs::path where = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return nullptr;
  for (const FixedFile& f : kFixedFiles) {
    if (f.coupled && !coupled) continue;
    if (f.name.find('n') != std::string_view::npos && f.name.starts_with("KORVA")) {
      if (where.parent_path() == here && matches(where.filename().string(), f.name)) return &f;
      continue;
    }
    const fs::path fixed = here / std::string(f.name);
    if (where == fixed || korva::same_file(path, fixed.string())) return &f;
  }
  return nullptr;
}

bool is_input_type(const std::string& type) {
  return type == "BTN" || type == "FTL" || package_slot(type) > 0;
}

bool is_output_type(const std::string& type) {
  return type == "LIST" || type == "DATA" || type == "DATA(BINARY)";
}

// Before anything is opened for writing: no listing or data file of the name file may be
// one of the run's inputs (the name file itself included), or the first write would
// destroy that input; and no entry may name a file the run reads or writes under a fixed
// name (a database, the geochemical engine's files, the concentration files).
void refuse_outputs_on_inputs(TransportRun& run, korva::Unit& name_file) {
  struct Entry {
    std::string type, name;
    std::int64_t line;
  };
  std::vector<Entry> inputs{{"NAME", name_file.path(), 0}}, outputs, entries;
  bool coupled = false;
  std::string record;
  while (name_file.read_record(record)) {
    std::string line = record.substr(0, kLineLength);
    line.resize(kLineLength, ' ');
    if (blank(line) || line[0] == '#') continue;
    int column = 1, start = 0, stop = 0, ivalue = 0;
    double rvalue = 0.0;
    UTL_PARSE_WORD(line, column, start, stop, 1, ivalue, rvalue, -1, kNameFileUnit, run.units,
                   run.screen);
    Entry e{word_of(line, start, stop), {}, name_file.record_number()};
    int unit = 0;
    UTL_PARSE_WORD(line, column, start, stop, 2, unit, rvalue, -1, kNameFileUnit, run.units,
                   run.screen);
    UTL_PARSE_WORD(line, column, start, stop, 0, ivalue, rvalue, -1, kNameFileUnit, run.units,
                   run.screen);
    e.name = word_of(line, start, stop);
    if (package_slot(e.type) == kSlotKRX && unit >= 0) coupled = true;
    if (e.name.empty()) continue;
    if (is_input_type(e.type)) inputs.push_back(e);
    if (is_output_type(e.type)) outputs.push_back(e);
    entries.push_back(e);
  }
  // The files the run reads or writes under their own names, whatever the name file says.
  for (const Entry& e : entries) {
    const FixedFile* fixed = fixed_file_named(e.name, coupled);
    if (fixed == nullptr) continue;
    // The coupling package's input is the definition file itself.
    if (!fixed->written && !is_output_type(e.type)) continue;
    input_error(name_file, kEntry,
                "the " + e.type + " file " + e.name + " is " + std::string(fixed->name) + ", " +
                    (fixed->written ? "a file this run writes under that name"
                                    : "a file this run reads under that name") +
                    "; refused so that no file is overwritten or written twice",
                e.line);
  }
  for (const Entry& out : outputs) {
    for (const Entry& in : inputs) {
      if (!same_file(out.name, in.name)) continue;
      const std::string what = in.type == "NAME" ? std::string("the name file itself")
                                                 : "the " + in.type + " input " + in.name;
      input_error(name_file, kEntry,
                  "the " + out.type + " file " + out.name + " is " + what +
                      " of this run; refused so that the input is not overwritten",
                  out.line);
    }
  }
  name_file.rewind();
}

}  // namespace

void BTN5_READ_NAME_FILE(TransportRun& run) {
  korva::Unit& name_file = run.units.get(kNameFileUnit);
  refuse_outputs_on_inputs(run, name_file);
  run.input_paths.push_back(name_file.path());
  std::map<int, std::int64_t> unit_lines;  // unit -> line of the entry that named it
  run.PACKAGE_UNITS.fill(0);
  run.link.LINK_FREE_FORMAT = 0;

  bool listing_open = false;
  bool have_btn = false;
  bool have_ftl = false;
  std::string record;
  while (name_file.read_record(record)) {
    std::string line = record.substr(0, kLineLength);
    line.resize(kLineLength, ' ');
    if (blank(line)) continue;
    if (line[0] == '#') {
      if (listing_open) run.listing(line);
      continue;
    }
    // The line is cut at column 200 and the word parser sees 199 columns: text beyond is
    // ignored, unless the cut would shorten the file name itself.
    if (record.size() > kLineLength - 1) {
      if (file_name_word(line) != file_name_word(record + ' ')) {
        input_error(name_file, kEntry,
                    "the file name goes on beyond column " + std::to_string(kLineLength - 1) +
                        ", the last one read, so it would be cut");
      }
    }

    // Conversion errors name unit 99 and the line; before the listing exists they go
    // to the screen.
    const int report = listing_open ? run.LISTING_UNIT : 0;
    int column = 1, start = 0, stop = 0, ivalue = 0;
    double rvalue = 0.0;
    UTL_PARSE_WORD(line, column, start, stop, 1, ivalue, rvalue, report, kNameFileUnit, run.units,
                   run.screen, kEntry);
    const std::string type = word_of(line, start, stop);
    int unit = 0;
    UTL_PARSE_WORD(line, column, start, stop, 2, unit, rvalue, report, kNameFileUnit, run.units,
                   run.screen, kEntry);
    UTL_PARSE_WORD(line, column, start, stop, 0, ivalue, rvalue, report, kNameFileUnit, run.units,
                   run.screen);
    const std::string file_name = word_of(line, start, stop);

    OpenSpec spec;
    if (!listing_open) {
      if (type != "LIST") {
        UTL_STOP(run.screen, "FIRST ENTRY IN NAME FILE MUST BE \"LIST\".");
      }
      if (unit > 0) run.LISTING_UNIT = unit;
      unit = run.LISTING_UNIT;
    } else if (type == "BTN") {
      if (unit > 0) run.BTN_UNIT = unit;
      unit = run.BTN_UNIT;
      spec = {korva::FileForm::Formatted, korva::FileStatus::Old, korva::FileAction::Read};
      have_btn = true;
    } else if (type == "FTL") {
      if (unit != 0) run.LINK_UNIT = unit;
      unit = run.LINK_UNIT;
      std::string options[2];
      for (auto& option : options) {
        UTL_PARSE_WORD(line, column, start, stop, 1, ivalue, rvalue, report, kNameFileUnit,
                       run.units, run.screen);
        option = word_of(line, start, stop);
      }
      for (const auto& option : options) {
        if (option == "FREE") run.link.LINK_FREE_FORMAT = 1;
        if (option == "PRINT") run.link.LINK_ECHO = 'Y';
      }
      spec = {run.link.LINK_FREE_FORMAT == 1 ? korva::FileForm::Formatted : korva::FileForm::Stream,
              korva::FileStatus::Old, korva::FileAction::Read};
      have_ftl = true;
    } else if (type == "DATA(BINARY)") {
      spec.form = korva::FileForm::Stream;
    } else if (type == "DATA") {
      // the default specification
    } else if (const int slot = package_slot(type); slot > 0) {
      if (unit == 0) {
        unit = package_default_unit(slot);
        if (unit == 0) {
          run.screen << ' ' << "UNDEFINED UNIT # FOR FILE TYPE: " << type << '\n';
          UTL_STOP(run.screen, "");
        }
      }
      run.PACKAGE_UNITS[static_cast<std::size_t>(slot)] = unit;
      spec = {korva::FileForm::Formatted, korva::FileStatus::Old, korva::FileAction::Read};
    } else {
      UTL_STOP(run.screen, "ILLEGAL FILE TYPE IN NAME FILE: " + type);
    }

    // Unit 99 carries the name file itself: reconnecting it would end this very read.
    if (unit == kNameFileUnit) {
      UTL_STOP(run.screen,
               "ILLEGAL UNIT IN NAME FILE: UNIT 99 IS RESERVED FOR THE NAME FILE"
               " (FILE TYPE: " +
                   type + ")");
    }

    // Reconnecting a unit would silently drop the earlier file and let later messages
    // name the wrong one.
    if (const auto seen = unit_lines.find(unit); seen != unit_lines.end()) {
      input_error(name_file, kEntry,
                  "unit " + std::to_string(unit) + " of this " + type +
                      " entry is already used by the entry on line " +
                      std::to_string(seen->second));
    }
    unit_lines[unit] = name_file.record_number();

    if (run.units.is_open(unit)) run.units.close(unit);
    if (listing_open) {
      run.listing(" ");
      run.listing(" OPENING " + file_name);
      run.listing(" FILE TYPE:" + type + "   UNIT" + korva::fmt_i(unit, 4));
    }
    run.units.open(unit, file_name, spec.form, spec.status, spec.action);
    run.name_file_paths.push_back(file_name);
    if (is_input_type(type)) run.input_named(unit);
    if (!listing_open) {
      listing_open = true;
      run.listing(" LISTING FILE: " + file_name);
      run.listing(std::string(25, ' ') + "UNIT" + korva::fmt_i(unit, 4));
    }
  }

  if (!listing_open) UTL_STOP(run.screen, "NAME FILE IS EMPTY.");
  if (!have_ftl) {
    UTL_STOP_LISTED(run.screen, run.listing_unit(),
                    {" Flow-Transport Link FILE HAS NOT BEEN OPENED."});
  }
  if (!have_btn) {
    UTL_STOP_LISTED(run.screen, run.listing_unit(), {" BTN PACKAGE FILE HAS NOT BEEN OPENED."});
  }
}

}  // namespace quorax
