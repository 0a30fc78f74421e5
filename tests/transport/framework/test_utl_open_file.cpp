/*
 * Opens files in temporary directories through UTL_OPEN_FILE and checks the unit, the screen text
 * and the files left on disk. Opener supplies the unit table, a console on string streams and a
 * directory, so typed answers come from a string and prompts land in another. A status of 1 needs
 * an existing file, -1 a new one, and 0 creates one when it is absent. With prompt 1 a failure
 * ends in RunStop; with prompt 0 the name is asked for again until the input runs out.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/utl_open_file.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::Console;
using quorax::UTL_OPEN_FILE;

struct Opener {
  explicit Opener(std::string typed = "") : in(std::move(typed)) {}
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  // Members are built in declaration order, so in and out must stay above console, which is built
  // from both.
  Console console{in, out};
  korva::UnitTable units;
  void open(int unit, int status, std::string& name, int prompt,
            std::string_view description = "") {
    UTL_OPEN_FILE(units, console, unit, status, name, prompt, description);
  }
};

// Messages show the name in 50 columns: a short name is padded with blanks and a longer path is
// cut at column 50, which resize does in both directions.
std::string field(const std::string& name) {
  std::string f = name;
  f.resize(50, ' ');
  return f;
}

TEST(UtlOpenFile, NegativeUnitCreatesAByteStreamAtItsStart) {
  Opener o;
  std::string name = field(o.dir.file("KORVA001.UCN"));
  o.open(-201, 0, name, 1);
  korva::Unit& unit = o.units.get(201);
  EXPECT_EQ(unit.form(), korva::FileForm::Stream);
  EXPECT_EQ(unit.action(), korva::FileAction::ReadWrite);
  unit.write_i32(7);
  // Closing comes before the size check so that the value has reached the disk. One 32-bit integer
  // gives exactly 4 bytes, so a stream unit adds no record markers.
  o.units.close_all();
  EXPECT_EQ(read_file(o.dir.file("KORVA001.UCN")).size(), 4u);
}

TEST(UtlOpenFile, NameEndsAtItsFirstBlank) {
  Opener o;
  write_file(o.dir.file("a.txt"), "first\n");
  std::string name = o.dir.file("a.txt") + " trailing words";
  o.open(30, 1, name, 1);
  std::string line;
  ASSERT_TRUE(o.units.get(30).read_record(line));
  EXPECT_EQ(line, "first");
  EXPECT_EQ(o.units.get(30).action(), korva::FileAction::Read);
}

TEST(UtlOpenFile, AnOpenUnitIsOnlyRewound) {
  Opener o;
  write_file(o.dir.file("a.txt"), "first\nsecond\n");
  std::string name = o.dir.file("a.txt");
  o.open(30, 1, name, 1);
  std::string line;
  o.units.get(30).read_record(line);
  std::string other = o.dir.file("other.txt");
  // Status 0 would create other.txt on a free unit. Unit 30 is already open, so the new name is
  // ignored and the next read gives "first" again, not "second".
  o.open(30, 0, other, 1);
  ASSERT_TRUE(o.units.get(30).read_record(line));
  EXPECT_EQ(line, "first");
  EXPECT_FALSE(korva::file_exists(o.dir.file("other.txt")));
}

TEST(UtlOpenFile, FileThatMustExistStopsWithItsName) {
  Opener o;
  std::string name = o.dir.file("absent.dat");
  EXPECT_THROW(o.open(30, 1, name, 1), korva::RunStop);
  EXPECT_EQ(o.out.str(), " Error: File Cannot Be Found or Opened =>" + field(name) + "\n");
  EXPECT_FALSE(o.units.is_open(30));
}

TEST(UtlOpenFile, NewFileMustNotExist) {
  Opener o;
  write_file(o.dir.file("there.dat"), "x\n");
  std::string name = o.dir.file("there.dat");
  EXPECT_THROW(o.open(30, -1, name, 1), korva::RunStop);
  EXPECT_EQ(read_file(o.dir.file("there.dat")), "x\n");
}

TEST(UtlOpenFile, UnitZeroIsRefused) {
  Opener o;
  std::string name = o.dir.file("x.dat");
  EXPECT_THROW(o.open(0, 0, name, 1), korva::RunStop);
  EXPECT_EQ(o.out.str(), "\n ERROR: FILE CANNOT BE OPENED ON UNIT 0.\n");
  // The refusal comes before the file is touched, since status 0 would otherwise have created it.
  EXPECT_FALSE(korva::file_exists(name));
}

TEST(UtlOpenFile, PromptRepeatsOnBlankAndOnFailureAndKeepsTheTypedName) {
  TempDir probe;  // the directory of the typed names must exist before the input is built
  const std::string good = probe.file("good.dat");
  write_file(good, "data\n");
  Opener o("\n" + probe.file("absent.dat") + "\n" + good + "\n");
  std::string name(50, ' ');
  o.open(30, 1, name, 0);
  EXPECT_EQ(name, good);
  // Typed text is not echoed, so the messages run on without line ends after the prompts. The
  // blank answer and the absent file each add an error and a new request.
  EXPECT_EQ(o.out.str(),
            " Enter Name of Formatted File for Unit 30:  Error: File Name Not Given.\n"
            " Please Try Again => Error: File Cannot Be Found or Opened =>" +
                field(probe.file("absent.dat")) + "\n Please Try Again =>");
  std::string line;
  ASSERT_TRUE(o.units.get(30).read_record(line));
  EXPECT_EQ(line, "data");
}

TEST(UtlOpenFile, PromptTexts) {
  {
    TempDir probe;
    Opener o(probe.file("x.bin") + "\n");
    std::string name;
    o.open(-40, 0, name, 0);
    EXPECT_EQ(o.out.str(), " Enter Name of Unformatted File for Unit 40: ");
    EXPECT_EQ(o.units.get(40).form(), korva::FileForm::Stream);
  }
  {
    Opener o(std::string("\n"));
    std::string name;
    EXPECT_THROW(o.open(30, 1, name, 0, "Concentration array"), korva::RunStop);
    // rfind with position 0 tests only the beginning of the output, because the error for the
    // blank answer follows.
    EXPECT_EQ(o.out.str().rfind(" Enter Name for Concentration array           ", 0), 0u);
  }
}

TEST(UtlOpenFile, EndOfInputAtThePromptStopsInsteadOfLooping) {
  Opener o("");
  std::string name;
  EXPECT_THROW(o.open(30, 1, name, 0), korva::RunStop);
  EXPECT_NE(o.out.str().find("STOP. END OF INPUT WHILE WAITING FOR A FILE NAME"),
            std::string::npos);
}

}  // namespace
