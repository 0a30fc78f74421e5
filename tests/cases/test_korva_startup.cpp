// Whole runs of the korva program up to its first stops.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/units.h"
#include "tests/support/case_files.h"

namespace {

using korva::testing::BtnHead;
using korva::testing::LinkHeaderSpec;
using korva::testing::NameEntry;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

// KORVA_BINARY_DIR is a macro from the build and must expand to a string; wrapping it in
// std::string is what lets + append the path.
const std::string kKorva = std::string(KORVA_BINARY_DIR) + "/apps/korva";

using Result = korva::testing::ProgramRun;

// Runs korva in dir with the given arguments and standard input from a file.
Result run_korva(const TempDir& dir, const std::string& args, const std::string& input = "") {
  return korva::testing::run_program(kKorva, dir, args, input);
}

class KorvaStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so an unbuilt program shows up
    // as this one hint and not as a string of odd status and screen mismatches.
    ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  }
  // GoogleTest builds a new fixture object for each test and each parameter value, so no run sees
  // the files of another test.
  TempDir dir;
};

// Ends in an empty line, so the text that follows on the screen can be appended directly when a
// test builds its expected output.
const char* kBanner =
    " KORVA - [Version 2.00]\n"
    " Reactive Multicomponent Transport based on QUORAX and KALDERA-2.\n\n";

// --help is no name file: the usage, status 0, nothing written.
TEST_F(KorvaStartup, HelpPrintsTheUsage) {
  // Both programs run in the same directory, so the file check after the second run also covers
  // what the first one left there.
  for (const char* program : {"korva", "kaldera"}) {
    SCOPED_TRACE(program);
    const Result r = korva::testing::run_program(
        std::string(KORVA_BINARY_DIR) + "/apps/" + program, dir, "--help");
    EXPECT_EQ(r.status, 0) << r.screen;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test that
    // does not scan the whole screen.
    EXPECT_EQ(r.screen.rfind(std::string("Usage: ") + program + " ", 0), 0u) << r.screen;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "stdin.txt" || name == "screen.txt") << name;
    }
  }
}

TEST_F(KorvaStartup, MissingNameFile) {
  const Result r = run_korva(dir, "missing");
  EXPECT_EQ(r.status, 1);
  // Equality with the whole screen also fails on any extra output before or after the stop
  // message.
  EXPECT_EQ(r.screen, std::string(kBanner) +
                          " STOP. Specified Name file does not exist: missing or missing.nam\n");
}

TEST_F(KorvaStartup, NoArgumentAndClosedInputStopsAtThePrompt) {
  // With neither an argument nor input text, the program has to ask for the name and then meets
  // the end of input.
  const Result r = run_korva(dir, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.screen.rfind(std::string(kBanner) + " Enter Name of the QUORAX NAME File: ", 0), 0u)
      << r.screen;
  EXPECT_NE(r.screen.find("STOP. NO NAME FILE GIVEN (END OF INPUT)"), std::string::npos);
}

// The parameter picks the form of the flow link file: true writes it as text and marks it FREE in
// the name file, false writes it as bytes.
class KorvaWithoutSolver : public KorvaStartup, public ::testing::WithParamInterface<bool> {};

TEST_P(KorvaWithoutSolver, ListingReachesTheElementCountsThenStops) {
  const bool free_format = GetParam();
  LinkHeaderSpec link;  // steady flow, no flow-model packages: no SSM needed
  write_file(dir.file("case.ftl"), free_format ? korva::testing::link_header_text(link)
                                               : korva::testing::link_header_bytes(link));
  write_file(dir.file("case.btn"), korva::testing::btn_head_text(BtnHead{}));
  // No GCG entry is listed, and that absence is what brings the run to the expected stop.
  write_file(dir.file("case.nam"),
             korva::testing::name_file_text(
                 {{"LIST", 0, "case.lst", {}},
                  {"BTN", 0, "case.btn", {}},
                  {"FTL", 0, "case.ftl",
                   free_format ? std::vector<std::string>{"FREE"} : std::vector<std::string>{}}}));
  // A stale, longer listing of an earlier run must not survive.
  write_file(dir.file("case.lst"), std::string(20000, 'x'));

  const Result r = run_korva(dir, "case");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.screen.find(" Using NAME File: case.nam"), std::string::npos);
  // 44 is the length of the expected message, with its leading space and newline; change both
  // together.
  EXPECT_EQ(r.screen.substr(r.screen.size() - 44), " STOP. GCG SOLVER PACKAGE MUST BE ACTIVATED\n");

  const std::string listing = read_file(dir.file("case.lst"));
  // The search is case-sensitive: the upper-case X of the array lines does not match, but a single
  // leftover filler character does.
  EXPECT_EQ(listing.find('x'), std::string::npos);
  const std::string box = std::string(30, ' ') + std::string(71, '+') + "\n";
  EXPECT_NE(listing.find(box), std::string::npos);
  EXPECT_NE(listing.find("+                                KORVA                                +"),
            std::string::npos);
  EXPECT_NE(
      listing.find(" THE TRANSPORT MODEL CONSISTS OF     1 LAYER(S)    2 ROW(S)    2 COLUMN(S)\n"),
      std::string::npos);
  // The blank line straight after the heading shows that no optional package was listed.
  EXPECT_NE(listing.find(" OPTIONAL PACKAGES INCLUDED IN CURRENT SIMULATION:\n \n"),
            std::string::npos);
  EXPECT_NE(listing.find("        76 ELEMENTS OF THE  X ARRAY USED BY THE BTN PACKAGE\n"),
            std::string::npos);
  EXPECT_NE(listing.find(" FLOW MODEL IS STEADY-STATE\n"), std::string::npos);
  // The X total of 77 is one above the 76 reported for the BTN package, so both figures must be
  // revised together if the storage changes.
  const std::string counts =
      " ..........................................\n"
      " ELEMENTS OF THE  X ARRAY USED =        77\n"
      " ELEMENTS OF THE IX ARRAY USED =         6\n"
      " ..........................................\n\n"
      " STOP. GCG SOLVER PACKAGE MUST BE ACTIVATED\n";
  const std::string before = korva::testing::listing_before_stop_place(listing);
  // Sizes are unsigned: were the text shorter than counts, the subtraction below would wrap round
  // and substr would throw, so the test ends here first.
  ASSERT_GE(before.size(), counts.size());
  EXPECT_EQ(before.substr(before.size() - counts.size()), counts);
  // Whatever follows the part compared above must be exactly this closing note, so nothing may be
  // written after it.
  EXPECT_EQ(listing.substr(before.size()),
            "\n RUN STOPPED BEFORE ITS FIRST TRANSPORT STEP; THE OUTPUT FILES HOLD WHAT THE STEPS "
            "BEFORE THE STOP WROTE\n");
}

INSTANTIATE_TEST_SUITE_P(LinkForms, KorvaWithoutSolver, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Gives the test names the suffix Bytes for false and Text for true;
                           // GoogleTest needs these suffixes to be unique and free of spaces.
                           return std::string(info.param ? "Text" : "Bytes");
                         });

}  // namespace
