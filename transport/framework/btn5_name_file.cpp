// The name file: one entry per file of the run (type, unit, name, options).
#include <string>

#include "platform/fortran_format.h"
#include "transport/framework/btn5.h"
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

}  // namespace

void BTN5_READ_NAME_FILE(TransportRun& run) {
  korva::Unit& name_file = run.units.get(kNameFileUnit);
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

    // Conversion errors name unit 99 and the line; before the listing exists they go
    // to the screen.
    const int report = listing_open ? run.LISTING_UNIT : 0;
    int column = 1, start = 0, stop = 0, ivalue = 0;
    double rvalue = 0.0;
    UTL_PARSE_WORD(line, column, start, stop, 1, ivalue, rvalue, report, kNameFileUnit, run.units,
                   run.screen);
    const std::string type = word_of(line, start, stop);
    int unit = 0;
    UTL_PARSE_WORD(line, column, start, stop, 2, unit, rvalue, report, kNameFileUnit, run.units,
                   run.screen);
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

    if (run.units.is_open(unit)) run.units.close(unit);
    if (listing_open) {
      run.listing(" ");
      run.listing(" OPENING " + file_name);
      run.listing(" FILE TYPE:" + type + "   UNIT" + korva::fmt_i(unit, 4));
    }
    run.units.open(unit, file_name, spec.form, spec.status, spec.action);
    if (!listing_open) {
      listing_open = true;
      run.listing(" LISTING FILE: " + file_name);
      run.listing(std::string(25, ' ') + "UNIT" + korva::fmt_i(unit, 4));
    }
  }

  if (!listing_open) UTL_STOP(run.screen, "NAME FILE IS EMPTY.");
  if (!have_ftl) {
    run.listing(" Flow-Transport Link FILE HAS NOT BEEN OPENED.");
    UTL_STOP(run.screen, "");
  }
  if (!have_btn) {
    run.listing(" BTN PACKAGE FILE HAS NOT BEEN OPENED.");
    UTL_STOP(run.screen, "");
  }
}

}  // namespace quorax
