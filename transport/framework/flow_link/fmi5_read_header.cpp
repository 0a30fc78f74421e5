// Header of the flow-transport link file and the flow-package flags.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <string>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/list_read.h"
#include "transport/framework/flow_link/fmi5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

// The width equals the length of kExtendedTag, 11 characters. Both read forms deliver a tag of
// this width, so the whole-string comparison with kExtendedTag can succeed.
constexpr std::size_t kTagWidth = 11;
constexpr std::string_view kExtendedTag = "QUOR4.00.00";

// Header fields after the tag, in file order.
enum Field : std::size_t {
  // Each enumerator is both an index into Header::v and a position in the file. Moving or
  // inserting one shifts every later value that read_header stores, so the order may change only
  // together with the file layout.
  kWells,
  kDrains,
  kRecharge,
  kEt,
  kRivers,
  kGhb,
  kConstantHead,
  kSteady,
  kFlowPeriods,
  kStreams,
  kReservoirs,
  kFhb,
  kDrainsReturn,
  kSegmentedEt,
  kTransientLeakage,
  kInterbed,
  kLakes,
  kMultiNodeWells,
  kUser1,
  kUser2,
  kUser3,
  kFieldCount
};
// The short header is a prefix of the full one. kFlowPeriods has index 8, so 9 fields are read,
// and those from kStreams on are left out.
constexpr std::size_t kShortFields = kFlowPeriods + 1;
constexpr std::string_view kHeaderRecord =
    "header: version tag, package counts, steady-state flag, flow periods";

// The array starts at zero, so package counts that a short header does not supply end up as flags
// that are off.
struct Header {
  std::string tag;
  std::array<std::int32_t, kFieldCount> v{};
};

// Reads the tag and the first n fields, stopping at the first value that fails.
korva::ReadStatus read_header(korva::Unit& unit, bool free_format, std::size_t n, Header& h) {
  // In the byte stream the values follow each other without separators, so they are taken one by
  // one in field order. Any failure is reported as End, and fields read before it keep their
  // values.
  if (!free_format) {
    if (!unit.read_chars(h.tag, kTagWidth)) return korva::ReadStatus::End;
    for (std::size_t i = 0; i < n; ++i) {
      if (!unit.read_i32(h.v[i])) return korva::ReadStatus::End;
    }
    return korva::ReadStatus::Ok;
  }
  // The extra slot holds the tag, which puts field i in slot i + 1. The span passed on covers n +
  // 1 targets, 10 for the short header and 22 for the full one; n must not exceed kFieldCount.
  std::array<korva::ReadTarget, kFieldCount + 1> list;
  list[0] = &h.tag;
  for (std::size_t i = 0; i < n; ++i) list[i + 1] = &h.v[i];
  const korva::ReadStatus status =
      korva::read_list(unit, std::span<const korva::ReadTarget>(list.data(), n + 1));
  // Text from a list may be shorter or longer than the fixed width, so it is padded or cut here to
  // match what the byte-stream branch asks for.
  h.tag.resize(kTagWidth, ' ');
  return status;
}

void error_box(TransportRun& run) {
  static constexpr std::string_view lines[] = {
      "",
      " Error Reading Flow-Transport Link File Possibly Caused by:",
      " 1. Incompatible Styles of Unformatted Files Used by VANTIRO and QUORAX;",
      " 2. Unformatted Flow-Transport Link File Saved by Verison 1 of LinkQUOR",
      "    Package Which Is No Longer Supported by QUORAX.",
  };
  for (auto line : lines) {
    run.screen << line << '\n';
    run.listing(line);
  }
}

}  // namespace

// Reads the short header first, because the tag decides whether more fields follow, and reads the
// full one from the start of the file if so. The results go into run.link, where the later flow
// readers find the package flags. After that come the check that SSM is present if the flow model
// needs it, and the float buffer.
void FMI5_READ_HEADER(TransportRun& run) {
  LinkHeader& link = run.link;
  run.listing(
      " FMI5 -- FLOW MODEL INTERFACE PACKAGE, VERSION 5, FEBRUARY 2005, INPUT READ FROM UNIT" +
      korva::fmt_i(run.LINK_UNIT, 3));

  // The defaults are set before anything is read, so a header that fails leaves defined values in
  // run.link.
  link.STEADY_FLOW_FLAG = 1;
  link.FLOW_PERIOD_COUNT = 0;
  link.LINK_INTERFACE_LEVEL = 2;
  link.CONSTANT_HEAD_COUNT = 0;
  link.FLOW_PACKAGE_FLAGS.fill(kFalse);

  korva::Unit& unit = run.units.get(run.LINK_UNIT);
  const bool free_format = link.LINK_FREE_FORMAT == 1;
  Header h;
  h.tag.assign(kTagWidth, ' ');
  h.v[kSteady] = 1;
  // An unreadable header is no fatal file error: the box below explains it.
  const bool ok = read_header(unit, free_format, kShortFields, h) == korva::ReadStatus::Ok;
  // Four characters are enough to accept a file; the rest of the tag only chooses between the
  // short and the full header.
  if (!ok || h.tag.compare(0, 4, "QUOR") != 0) {
    error_box(run);
    const std::string place = " " + input_place(unit, kHeaderRecord, 1) +
                              (ok ? ": the version text is not QUOR..." : ": cannot be read");
    run.screen << place << '\n';
    run.listing(place);
    run.screen.flush();
    throw korva::RunStop{1, true};
  }

  if (h.tag == kExtendedTag) {
    // The full header is read again from its tag, not continued after the ninth field. Without the
    // rewind the next values would be taken for the tag.
    unit.rewind();
    Header full;
    expect_read(unit, read_header(unit, free_format, kFieldCount, full), kHeaderRecord,
                "a version text and integers");
    // The full read started from a fresh Header, so nothing of the first pass survives. A failure
    // in it is reported by expect_read and not by the box above.
    h = full;
  }
  link.VERSION_TAG = h.tag;
  link.STEADY_FLOW_FLAG = h.v[kSteady];
  link.FLOW_PERIOD_COUNT = h.v[kFlowPeriods];
  link.CONSTANT_HEAD_COUNT = h.v[kConstantHead];

  // Flags in their own order, by meaning.
  static constexpr std::array<Field, kFlowPackageFlags> kFlagField = {kWells,
                                                                      kDrains,
                                                                      kRecharge,
                                                                      kEt,
                                                                      kRivers,
                                                                      kGhb,
                                                                      kStreams,
                                                                      kReservoirs,
                                                                      kFhb,
                                                                      kInterbed,
                                                                      kTransientLeakage,
                                                                      kLakes,
                                                                      kMultiNodeWells,
                                                                      kDrainsReturn,
                                                                      kSegmentedEt,
                                                                      kUser1,
                                                                      kUser2,
                                                                      kUser3};
  bool any_flag = false;
  // The flag index is the position in kFlagField, not in the file: streams are field 9 but flag 6.
  // Only a count above zero switches a flag on; zero and negative counts leave it off.
  for (std::size_t f = 0; f < kFlagField.size(); ++f) {
    const bool on = h.v[kFlagField[f]] > 0;
    link.FLOW_PACKAGE_FLAGS[f] = on ? kTrue : kFalse;
    any_flag = any_flag || on;
  }

  // A negative SSM unit keeps the package out of the run as surely as no entry does.
  if (!run.active(kSlotSSM)) {
    // The first reason that applies is the one reported. A steady flow model without packages and
    // constant-head cells gives none, and the run goes on without SSM.
    const char* reason = nullptr;
    if (any_flag) {
      reason = "BECAUSE THE FLOW MODEL INCLUDES A SINK/SOURCE PACKAGE.";
    } else if (link.CONSTANT_HEAD_COUNT > 0) {
      reason = "BECAUSE THE FLOW MODEL CONTAINS CONSTANT-HEAD CELLS.";
    } else if (link.STEADY_FLOW_FLAG == 0) {
      reason = "BECAUSE THE FLOW MODEL IS TRANSIENT.";
    }
    if (reason != nullptr) {
      run.screen << "\n ERROR: THE SSM PACKAGE MUST BE USED IN THE CURRENT SIMULATION\n"
                 << ' ' << reason << '\n';
      UTL_STOP(run.screen, "");
    }
  }

  if (link.LINK_FREE_FORMAT == 0) {
    try {
      // The buffer takes single-precision blocks of the byte stream before they are widened. The
      // lower bound of zero keeps a negative node count from becoming a huge unsigned size.
      link.FLOAT_BUFFER.assign(static_cast<std::size_t>(std::max(run.dims.NODES, 0)), 0.0f);
    } catch (const std::bad_alloc&) {
      UTL_STOP(run.screen, "STOP. NOT ENOUGH MEMORY TO READ THE FLOW-TRANSPORT LINK FILE");
    }
  }

  run.listing(link.STEADY_FLOW_FLAG != 0 ? " FLOW MODEL IS STEADY-STATE"
                                         : " FLOW MODEL IS TRANSIENT");
  if (link.CONSTANT_HEAD_COUNT > 0) run.listing(" FLOW MODEL CONTAINS CONSTANT-HEAD CELLS");
  run.listing(" ");
}

}  // namespace quorax
