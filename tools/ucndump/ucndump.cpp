/*
 * Turns a byte-stream concentration file into text, one layer record at a time. The dump loop
 * opens the file through a unit table local to the call, reads each record into one reused object
 * and hands it to the formatter, which builds the record's whole text before it is written. The
 * read status decides whether the loop goes on or which exit status is returned. Failures of the
 * output are tested apart from failures of the input, so a file read to its end still gives status
 * 1 if its text was lost.
 */
#include "tools/ucndump/ucndump.h"

#include <charconv>
#include <string_view>

#include "platform/errors.h"
#include "platform/units.h"

namespace korva::tools {

namespace {

std::string shortest(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string format_ucn_record(int index, const quorax::UcnRecord& r, bool headers_only) {
  std::string s = "RECORD " + std::to_string(index) + ": TRANSPORT STEP " +
                  std::to_string(r.TRANSPORT_STEP) + ", FLOW STEP " + std::to_string(r.FLOW_STEP) +
                  ", STRESS PERIOD " + std::to_string(r.PERIOD) + ", TIME " + shortest(r.TIME) +
                  ", LABEL \"" + r.LABEL + "\", COLUMNS " + std::to_string(r.N_COLUMNS) +
                  ", ROWS " + std::to_string(r.N_ROWS) + ", LAYER " + std::to_string(r.LAYER) +
                  "\n";
  if (headers_only) return s;
  const auto nc = static_cast<std::size_t>(r.N_COLUMNS);
  // Rows are cut from the values held, not from N_ROWS: 7 values in 3 columns give rows of 3, 3
  // and 1. The test of nc prevents an endless loop at zero columns.
  for (std::size_t i = 0; nc > 0 && i * nc < r.values.size(); ++i) {
    s += "ROW " + std::to_string(i + 1) + ":";
    for (std::size_t j = 0; j < nc && i * nc + j < r.values.size(); ++j) {
      s += ' ';
      s += shortest(r.values[i * nc + j]);
    }
    s += '\n';
  }
  return s;
}

int ucndump(const std::string& path, bool headers_only, std::ostream& out, std::ostream& err) {
  UnitTable units;
  std::string why;
  Unit* unit = units.try_open(1, path, FileForm::Stream, FileStatus::Old, FileAction::Read, &why);
  if (unit == nullptr) {
    err << "ucndump: cannot open " << path << (why.empty() ? "" : ": " + why) << '\n';
    return 1;
  }
  // A dump that no longer reaches its output (a full disk) is no dump.
  auto lost = [&] {
    // Buffered text may fail only when it is pushed out, so the stream is flushed before its state
    // is tested.
    out.flush();
    if (out) return false;
    err << "ucndump: cannot write the dump of " << path
        << " to its output (device full or I/O error)\n";
    return true;
  };
  quorax::UcnRecord record;
  for (int index = 1;; ++index) {
    quorax::UcnReadStatus status;
    try {
      status = quorax::read_ucn_record(*unit, record);
    } catch (const FatalIo& e) {
      err << "ucndump: " << path << ": " << e.text << '\n';
      return 2;
    }
    switch (status) {
      case quorax::UcnReadStatus::Ok:
        out << format_ucn_record(index, record, headers_only);
        if (!out && lost()) return 1;
        break;
      case quorax::UcnReadStatus::End:
        // The read that meets the end has already been numbered: after 3 records index is 4.
        out << "RECORDS " << index - 1 << '\n';
        return lost() ? 1 : 0;
      case quorax::UcnReadStatus::Truncated:
        err << "ucndump: " << path << ": the file ends inside record " << index << '\n';
        return 2;
      case quorax::UcnReadStatus::BadHeader:
        err << "ucndump: " << path << ": record " << index << " cannot describe a layer (columns "
            << record.N_COLUMNS << ", rows " << record.N_ROWS << ")\n";
        return 2;
    }
  }
}

}  // namespace korva::tools
