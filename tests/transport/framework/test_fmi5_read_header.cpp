/*
 * Tests FMI5_READ_HEADER, which reads the opening header of a flow-transport link file in binary
 * or free-format text. A LinkRun owns a temporary directory, captured screen output and a
 * TransportRun; a test fills a LinkHeaderSpec, has LinkRun write and open it, calls the reader,
 * then checks the flags in run.link, the screen text or the listing. A marker written after the
 * header shows whether the reader consumed exactly the header's length. The listing can only be
 * inspected last, because fetching it closes the run's units.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/flow_link/fmi5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::LinkHeaderSpec;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::TransportRun;

enum class Form { Bytes, Text };

// One isolated run per header. Tests that loop over cases build a new one in each pass, so flags,
// screen text and files from one case cannot affect the next.
struct LinkRun {
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  // Built from keyboard and screen, so it must stay declared after them. As the last member it is
  // also destroyed first, while the streams and the directory still exist.
  TransportRun run{keyboard, screen};

  explicit LinkRun(bool with_ssm = true) {
    // A positive unit number in the SSM slot stands for the sink/source package being in use;
    // WithoutSinkSourcePackage shows that 0 and negative values count as absent.
    if (with_ssm) run.PACKAGE_UNITS[quorax::kSlotSSM] = 4;
    run.units.open(run.LISTING_UNIT, dir.file("t.lst"), korva::FileForm::Formatted,
                   korva::FileStatus::Unknown, korva::FileAction::ReadWrite);
  }
  // Writes the header followed by a marker (the int 4242, or the line "NEXT") and opens it.
  void open(const LinkHeaderSpec& spec, Form form, bool marker = true) {
    std::string content;
    if (form == Form::Bytes) {
      content = korva::testing::link_header_bytes(spec);
      // The explicit length 4 is needed because the literal holds zero bytes, and a plain C string
      // would end at the first one. The low byte comes first: 0x1092 is 4242.
      if (marker) content += std::string("\x92\x10\x00\x00", 4);
    } else {
      content = korva::testing::link_header_text(spec);
      if (marker) content += "NEXT\n";
    }
    open_raw(content, form);
  }
  // Takes the file content as it stands, which lets tests supply an empty or shortened header that
  // open would not produce.
  void open_raw(const std::string& content, Form form) {
    write_file(dir.file("t.ftl"), content);
    // The format flag and the file form opened below both derive from form and must agree: text
    // pairs with Formatted, bytes with Stream.
    run.link.LINK_FREE_FORMAT = form == Form::Text ? 1 : 0;
    run.units.open(run.LINK_UNIT, dir.file("t.ftl"),
                   form == Form::Text ? korva::FileForm::Formatted : korva::FileForm::Stream,
                   korva::FileStatus::Old, korva::FileAction::Read);
  }
  // The value after the header: where the first flow term would begin.
  bool marker_follows(Form form) {
    // Reads on from where the header reader stopped, so it consumes the marker and gives a
    // meaningful answer only once. A header read one value too short or too long leaves something
    // other than the marker here.
    korva::Unit& u = run.units.get(run.LINK_UNIT);
    if (form == Form::Bytes) {
      std::int32_t v = 0;
      return u.read_i32(v) && v == 4242;
    }
    std::string line;
    return u.read_record(line) && line == "NEXT";
  }
  std::string listing() {
    // Closing the units first gets the buffered listing text onto disk; the link file is closed as
    // well, so nothing can be read through the run afterwards.
    run.units.close_all();
    return read_file(dir.file("t.lst"));
  }
};

// Adds nothing to the gtest base but the Form parameter, so each TEST_P runs once for bytes and
// once for text.
class LinkHeaderForms : public ::testing::TestWithParam<Form> {};

TEST_P(LinkHeaderForms, ShortAndExtendedTagsReadTheirLength) {
  const Form form = GetParam();
  struct TagCase {
    const char* tag;
    bool extended;
  };
  // Only the exact tag QUOR4.00.00 announces the extended header. QUOR4.00.01 differs in its last
  // digit and is still read as the short form, as is the bare QUOR.
  for (const TagCase t : {TagCase{"QUOR4.00.00", true}, TagCase{"QUOR3.00.00", false},
                          TagCase{"QUOR4.00.01", false}, TagCase{"QUOR", false}}) {
    LinkRun c;
    LinkHeaderSpec spec;
    spec.tag = t.tag;
    spec.extended = t.extended;
    spec.values[quorax::FlowFlag::kFlowWells - 1] = 3;
    spec.values[korva::testing::kLinkSteady] = 0;
    spec.values[korva::testing::kLinkFlowPeriods] = 5;
    if (t.extended) spec.values[17] = 2;  // multi-node wells
    c.open(spec, form);
    quorax::FMI5_READ_HEADER(c.run);
    EXPECT_TRUE(c.marker_follows(form)) << t.tag;
    EXPECT_EQ(c.run.link.STEADY_FLOW_FLAG, 0);
    EXPECT_EQ(c.run.link.FLOW_PERIOD_COUNT, 5);
    EXPECT_EQ(c.run.link.LINK_INTERFACE_LEVEL, 2);
    EXPECT_TRUE(c.run.link.flag(quorax::kFlowWells));
    // Value 17 exists only in the extended header, so after a short one the multi-node well flag
    // must be false.
    EXPECT_EQ(c.run.link.flag(quorax::kFlowMultiNodeWells), t.extended) << t.tag;
  }
}

TEST_P(LinkHeaderForms, ForeignOrUnreadableHeaderShowsTheErrorBox) {
  const Form form = GetParam();
  const std::string box =
      "\n Error Reading Flow-Transport Link File Possibly Caused by:\n"
      " 1. Incompatible Styles of Unformatted Files Used by VANTIRO and QUORAX;\n"
      " 2. Unformatted Flow-Transport Link File Saved by Verison 1 of LinkQUOR\n"
      "    Package Which Is No Longer Supported by QUORAX.\n";
  // Three ways to fail: the right letters in lower case, a different prefix, and an empty tag that
  // stands for a file with no content at all.
  for (const char* tag : {"quor4.00.00", "MODF4.00.00", ""}) {
    LinkRun c;
    if (*tag == '\0') {
      c.open_raw("", form);
    } else {
      LinkHeaderSpec spec;
      spec.tag = tag;
      c.open(spec, form);
    }
    EXPECT_THROW(quorax::FMI5_READ_HEADER(c.run), korva::RunStop) << tag;
    // The box, then the file and the record it could not use.
    const std::string screen = c.screen.str();
    EXPECT_EQ(screen.substr(0, box.size()), box) << tag;
    EXPECT_NE(screen.find("t.ftl " + std::string(form == Form::Bytes ? "byte" : "line")),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("(header: version tag, package counts, steady-state flag, flow periods)"),
              std::string::npos)
        << screen;
    // substr(1) drops the box's leading line break, so only its text has to appear in the listing.
    EXPECT_NE(c.listing().find(box.substr(1)), std::string::npos);
  }
}

TEST_P(LinkHeaderForms, TruncatedExtendedHeaderNamesTheHeader) {
  const Form form = GetParam();
  LinkRun c;
  LinkHeaderSpec spec;
  spec.tag = "QUOR4.00.00";
  std::string content = form == Form::Bytes ? korva::testing::link_header_bytes(spec)
                                            : korva::testing::link_header_text(spec);
  c.open_raw(content, form);  // the short form only, although the tag asks for more
  // Caught by hand rather than with EXPECT_THROW because the message text is checked too. The tag
  // is valid here, so the expected error names the missing record.
  try {
    quorax::FMI5_READ_HEADER(c.run);
    ADD_FAILURE() << "no error";
  } catch (const quorax::InputError& e) {
    EXPECT_NE(e.text.find("(header: version tag, package counts, steady-state flag, flow "
                          "periods): end of file: record missing"),
              std::string::npos)
        << e.text;
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, LinkHeaderForms, ::testing::Values(Form::Bytes, Form::Text),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param == Form::Bytes ? "Bytes" : "Text");
                         });

// Sets one header field at a time and checks the whole flag array, so a field that set a wrong or
// additional flag would fail. Field 9, for example, must turn on kFlowStreams and leave the others
// false. Fields 6 to 8 are absent from the map because they set no package flag.
TEST(LinkHeader, EachExtendedCountSetsTheFlagOfItsMeaning) {
  // Header field (index into the 21 values) -> flag number.
  const std::pair<std::size_t, int> map[] = {{0, quorax::kFlowWells},
                                             {1, quorax::kFlowDrains},
                                             {2, quorax::kFlowRecharge},
                                             {3, quorax::kFlowEvapotranspiration},
                                             {4, quorax::kFlowRivers},
                                             {5, quorax::kFlowGeneralHead},
                                             {9, quorax::kFlowStreams},
                                             {10, quorax::kFlowReservoirs},
                                             {11, quorax::kFlowSpecifiedHeadFlow},
                                             {12, quorax::kFlowDrainsReturn},
                                             {13, quorax::kFlowSegmentedEt},
                                             {14, quorax::kFlowTransientLeakage},
                                             {15, quorax::kFlowInterbedStorage},
                                             {16, quorax::kFlowLakes},
                                             {17, quorax::kFlowMultiNodeWells},
                                             {18, quorax::kFlowUser1},
                                             {19, quorax::kFlowUser2},
                                             {20, quorax::kFlowUser3}};
  for (const auto& [field, flag] : map) {
    LinkRun c;
    LinkHeaderSpec spec;
    spec.tag = "QUOR4.00.00";
    spec.extended = true;
    // Starting from negative values instead of zeros proves that the reader tests for a count
    // above zero, not merely for a nonzero one.
    for (auto& v : spec.values) v = -4;  // negative counts act like 0
    spec.values[korva::testing::kLinkSteady] = 1;
    spec.values[field] = 1;
    c.open(spec, Form::Bytes);
    quorax::FMI5_READ_HEADER(c.run);
    for (int f = 1; f <= quorax::kFlowPackageFlags; ++f) {
      // Flags are numbered from 1 but stored from index 0, hence f - 1.
      EXPECT_EQ(c.run.link.FLOW_PACKAGE_FLAGS[static_cast<std::size_t>(f - 1)],
                f == flag ? quorax::kTrue : quorax::kFalse)
          << "field " << field << " flag " << f;
    }
  }
}

TEST(LinkHeader, WithoutSinkSourcePackage) {
  struct Case {
    std::size_t field;
    std::int32_t value;
    const char* reason;  // nullptr: the run goes on
  };
  const Case cases[] = {
      {0, 0, nullptr},  // steady, no packages, no constant heads
      {16, 1, "BECAUSE THE FLOW MODEL INCLUDES A SINK/SOURCE PACKAGE."},  // lakes
      {korva::testing::kLinkConstantHead, 1,
       "BECAUSE THE FLOW MODEL CONTAINS CONSTANT-HEAD CELLS."},
      {korva::testing::kLinkSteady, 0, "BECAUSE THE FLOW MODEL IS TRANSIENT."},
  };
  // Both a zero and a negative unit must be treated as no sink/source package.
  for (int ssm_unit : {0, -4}) {
    for (const Case& k : cases) {
      LinkRun c(false);
      c.run.PACKAGE_UNITS[quorax::kSlotSSM] = ssm_unit;
      LinkHeaderSpec spec;
      spec.tag = "QUOR4.00.00";
      spec.extended = true;
      // Changes a single value of the default header, so each stopping case has just one reason to
      // report.
      spec.values[k.field] = k.value;
      c.open(spec, Form::Text);
      if (k.reason == nullptr) {
        EXPECT_NO_THROW(quorax::FMI5_READ_HEADER(c.run));
        EXPECT_EQ(c.screen.str(), "");
      } else {
        EXPECT_THROW(quorax::FMI5_READ_HEADER(c.run), korva::RunStop);
        // Compares the complete screen text, so a second reason or a missing line break would also
        // fail.
        EXPECT_EQ(
            c.screen.str(),
            std::string("\n ERROR: THE SSM PACKAGE MUST BE USED IN THE CURRENT SIMULATION\n ") +
                k.reason + "\n")
            << "ssm unit " << ssm_unit;
      }
    }
  }
}

TEST(LinkHeader, WithSinkSourcePackageNoMessageAndListingLines) {
  LinkRun c;
  LinkHeaderSpec spec;
  // Six package counts, constant heads (7) and transient flow (0 in the steady position) would
  // each stop a run without the sink/source package; with it, they only produce listing lines.
  spec.values = {1, 1, 1, 1, 1, 1, 7, 0, 3};
  c.open(spec, Form::Bytes);
  quorax::FMI5_READ_HEADER(c.run);
  EXPECT_EQ(c.screen.str(), "");
  EXPECT_EQ(
      c.listing(),
      " FMI5 -- FLOW MODEL INTERFACE PACKAGE, VERSION 5, FEBRUARY 2005, INPUT READ FROM UNIT 10\n"
      " FLOW MODEL IS TRANSIENT\n"
      " FLOW MODEL CONTAINS CONSTANT-HEAD CELLS\n"
      " \n");
}

}  // namespace
