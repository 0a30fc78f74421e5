#include "platform/units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform_test_util.h"

namespace korva {
namespace {

using test::read_text;
using test::ScratchDir;
using test::write_text;

TEST(Units, SameFileThroughOtherNamesAndLinks) {
  ScratchDir dir("same");
  namespace fs = std::filesystem;
  const std::string a = dir.file("a.dat");
  write_text(a, "a\n");
  write_text(dir.file("b.dat"), "a\n");  // equal bytes, another file
  fs::create_directory(dir.file("sub"));
  fs::create_symlink(a, dir.file("soft.dat"));
  fs::create_hard_link(a, dir.file("hard.dat"));
  struct Case {
    std::string other;
    bool same;
  } cases[] = {
      {a, true},
      {dir.file("sub/../a.dat"), true},
      {dir.file("soft.dat"), true},
      {dir.file("hard.dat"), true},
      {dir.file("b.dat"), false},
      {dir.file("missing.dat"), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_file(a, c.other), c.same) << c.other;
  EXPECT_FALSE(same_file(dir.file("missing.dat"), dir.file("missing.dat")));
  EXPECT_TRUE(is_directory(dir.file("sub")));
  EXPECT_FALSE(is_directory(a));
  EXPECT_FALSE(is_directory(dir.file("missing")));
}

TEST(Units, OpenStatusesAndErrorTexts) {
  ScratchDir dir("open");
  UnitTable units;
  std::string missing = dir.file("missing.dat");
  try {
    units.open(10, missing, FileForm::Formatted, FileStatus::Old, FileAction::Read);
    FAIL() << "opened a missing Old file";
  } catch (const FatalIo& e) {
    EXPECT_EQ(e.number, kIoFileNotFound);
    // The text ends with the unit number and the file name.
    EXPECT_NE(e.text.find("unit 10"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.substr(e.text.size() - missing.size()), missing);
  }
  EXPECT_FALSE(units.is_open(10));
  EXPECT_FALSE(file_exists(missing));

  std::string there = dir.file("there.dat");
  write_text(there, "x\n");
  std::string why;
  EXPECT_EQ(
      units.try_open(11, there, FileForm::Formatted, FileStatus::New, FileAction::ReadWrite, &why),
      nullptr);
  EXPECT_NE(why.find("there.dat"), std::string::npos);
  EXPECT_EQ(read_text(there), "x\n");  // New on an existing file touches nothing

  // Unknown creates; New creates.
  units.open(12, dir.file("u.dat"), FileForm::Formatted, FileStatus::Unknown,
             FileAction::ReadWrite);
  units.open(13, dir.file("n.dat"), FileForm::Stream, FileStatus::New, FileAction::ReadWrite);
  EXPECT_TRUE(file_exists(dir.file("u.dat")));
  EXPECT_TRUE(file_exists(dir.file("n.dat")));

  // A directory is not a file to open.
  try {
    units.open(14, dir.path().string(), FileForm::Formatted, FileStatus::Old, FileAction::Read);
    FAIL();
  } catch (const FatalIo& e) {
    EXPECT_EQ(e.number, kIoCannotOpen);
  }

  try {
    units.get(77);
    FAIL();
  } catch (const FatalIo& e) {
    EXPECT_EQ(e.number, kIoNotConnected);
    EXPECT_NE(e.text.find("unit 77"), std::string::npos);
  }

  Unit& ro = units.open(15, there, FileForm::Formatted, FileStatus::Old, FileAction::Read);
  try {
    ro.write_record("no");
    FAIL();
  } catch (const FatalIo& e) {
    EXPECT_EQ(e.number, kIoReadOnly);
  }
  EXPECT_EQ(read_text(there), "x\n");
}

TEST(Units, ReopeningANumberClosesTheOldFile) {
  ScratchDir dir("reopen");
  UnitTable units;
  Unit& a = units.open(20, dir.file("a.txt"), FileForm::Formatted, FileStatus::Unknown,
                       FileAction::ReadWrite);
  a.write_record("first file");
  Unit& b = units.open(20, dir.file("b.txt"), FileForm::Formatted, FileStatus::Unknown,
                       FileAction::ReadWrite);
  b.write_record("second file");
  // The old file was flushed and closed by the reopen, before the table is closed.
  EXPECT_EQ(read_text(dir.file("a.txt")), "first file\n");
  EXPECT_EQ(units.get(20).path(), dir.file("b.txt"));
  units.close_all();
  EXPECT_EQ(read_text(dir.file("b.txt")), "second file\n");
  EXPECT_FALSE(units.is_open(20));
}

TEST(Units, ReadWriteTruncatesAtTheFirstWriteOnly) {
  ScratchDir dir("trunc");
  std::string path = dir.file("out.txt");
  write_text(path, "old line 1\nold line 2\nold line 3\n");
  {
    // Only read: the file stays as it was.
    UnitTable units;
    Unit& u = units.open(30, path, FileForm::Formatted, FileStatus::Unknown, FileAction::ReadWrite);
    std::string line;
    ASSERT_TRUE(u.read_record(line));
    EXPECT_EQ(line, "old line 1");
  }
  EXPECT_EQ(read_text(path), "old line 1\nold line 2\nold line 3\n");
  {
    // A shorter rerun leaves no stale bytes behind.
    UnitTable units;
    Unit& u = units.open(30, path, FileForm::Formatted, FileStatus::Unknown, FileAction::ReadWrite);
    u.write_record("new");
  }
  EXPECT_EQ(read_text(path), "new\n");
  {
    // Writing after reading one record replaces the rest of the file.
    write_text(path, "keep\ndrop 1\ndrop 2\n");
    UnitTable units;
    Unit& u = units.open(30, path, FileForm::Formatted, FileStatus::Old, FileAction::ReadWrite);
    std::string line;
    ASSERT_TRUE(u.read_record(line));
    u.write_record("added");
    u.write_record("more");
    u.rewind();
    std::vector<std::string> got;
    while (u.read_record(line)) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"keep", "added", "more"}));
  }
  {
    // A byte stream rewritten shorter is cut at its new end.
    std::string bin = dir.file("s.bin");
    write_text(bin, std::string(100, 'z'));
    UnitTable units;
    Unit& u = units.open(31, bin, FileForm::Stream, FileStatus::Unknown, FileAction::ReadWrite);
    u.write_i32(7);
    units.close(31);
    EXPECT_EQ(read_text(bin), std::string("\x07\0\0\0", 4));
  }
}

TEST(Units, RecordsAndBackspace) {
  ScratchDir dir("records");
  std::string path = dir.file("in.txt");
  // CRLF line ends, an empty record and a last record without a line end.
  write_text(path, "one\r\ntwo\n\nfour");
  UnitTable units;
  Unit& u = units.open(40, path, FileForm::Formatted, FileStatus::Old, FileAction::Read);
  std::string r;
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "one");
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "two");
  u.backspace();
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "two");
  // Two steps back from after "two" is the start of "one".
  u.backspace();
  u.backspace();
  u.backspace();  // no-op at the start
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "one");
  ASSERT_TRUE(u.read_record(r));
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "");
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "four");
  u.backspace();  // over a last record without a line end
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "four");
  EXPECT_TRUE(u.at_end());
  EXPECT_FALSE(u.read_record(r));
  // After the end of file, a backspace does not step into the last record: a reread
  // meets the end again (a failed read at the end must not pick up an earlier record).
  u.backspace();
  EXPECT_FALSE(u.read_record(r));
  u.rewind();
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, "one");
}

TEST(Units, BackspaceOverRecordsLongerThanABuffer) {
  ScratchDir dir("long");
  std::string path = dir.file("long.txt");
  std::string a(10000, 'a'), b(9000, 'b');
  write_text(path, a + "\n" + b + "\n");
  UnitTable units;
  Unit& u = units.open(41, path, FileForm::Formatted, FileStatus::Old, FileAction::Read);
  std::string r;
  ASSERT_TRUE(u.read_record(r));
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, b);
  u.backspace();
  u.backspace();
  ASSERT_TRUE(u.read_record(r));
  EXPECT_EQ(r, a);
}

TEST(Units, WrittenRecordCanBeSteppedBackOverAndRewritten) {
  ScratchDir dir("rewrite");
  std::string path = dir.file("w.txt");
  UnitTable units;
  Unit& u = units.open(42, path, FileForm::Formatted, FileStatus::New, FileAction::ReadWrite);
  u.write_record("a");
  u.write_record("b");
  u.backspace();
  u.write_record("c");
  u.flush();
  EXPECT_EQ(read_text(path), "a\nc\n");
}

TEST(Units, LostWritesAreReportedNotSwallowed) {
  // A device that accepts nothing: the buffered records fail at flush or close.
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  UnitTable units;
  Unit& u =
      units.open(16, "/dev/full", FileForm::Formatted, FileStatus::Old, FileAction::ReadWrite);
  u.write_record("a listing line");
  try {
    units.close(16);
    FAIL() << "a failed write was reported as a clean close";
  } catch (const FatalIo& e) {
    EXPECT_EQ(e.number, kIoWriteFailed);
    EXPECT_NE(e.text.find("unit 16, file /dev/full"), std::string::npos) << e.text;
  }
  EXPECT_FALSE(units.is_open(16));
  units.open(16, "/dev/full", FileForm::Formatted, FileStatus::Old, FileAction::ReadWrite)
      .write_record("x");
  std::string why;
  EXPECT_FALSE(units.close_all(&why));
  EXPECT_NE(why.find("/dev/full"), std::string::npos);
  // A device that cannot be truncated is still a fine place to write to.
  Unit& n =
      units.open(17, "/dev/null", FileForm::Formatted, FileStatus::Old, FileAction::ReadWrite);
  n.write_record("discarded");
  n.flush();
  EXPECT_TRUE(units.close_all(&why));
}

TEST(Units, LittleEndianByteStream) {
  ScratchDir dir("bytes");
  std::string path = dir.file("s.bin");
  UnitTable units;
  Unit& w = units.open(50, path, FileForm::Stream, FileStatus::New, FileAction::ReadWrite);
  w.write_i32(-2);
  w.write_f32(1.5f);
  w.write_f64(-0.25);
  w.write_chars("THKSAT", 16);
  w.write_chars("TOO LONG LABEL", 3);
  units.close(50);
  std::string bytes = read_text(path);
  ASSERT_EQ(bytes.size(), 4u + 4u + 8u + 16u + 3u);
  const unsigned char expect_head[] = {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F,
                                       0,    0,    0,    0,    0,    0,    0xD0, 0xBF};
  EXPECT_EQ(std::memcmp(bytes.data(), expect_head, sizeof expect_head), 0);
  EXPECT_EQ(bytes.substr(16), "THKSAT          TOO");

  Unit& r = units.open(50, path, FileForm::Stream, FileStatus::Old, FileAction::Read);
  std::int32_t i = 0;
  float f = 0;
  double d = 0;
  std::string label;
  ASSERT_TRUE(r.read_i32(i));
  ASSERT_TRUE(r.read_f32(f));
  ASSERT_TRUE(r.read_f64(d));
  ASSERT_TRUE(r.read_chars(label, 16));
  EXPECT_EQ(i, -2);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -0.25);
  EXPECT_EQ(label, "THKSAT          ");
  // A short read reports the end.
  EXPECT_FALSE(r.read_i32(i));
  EXPECT_TRUE(r.at_end());
}

TEST(Units, MillionFloatArrayReadsOneByOneAndInBulkAlike) {
  ScratchDir dir("bulk");
  std::string path = dir.file("grid.bin");
  const std::size_t n = 1000000;
  {
    UnitTable units;
    Unit& w = units.open(60, path, FileForm::Stream, FileStatus::New, FileAction::ReadWrite);
    for (std::size_t k = 0; k < n; ++k) w.write_f32(static_cast<float>(k) * 0.5f);
  }
  UnitTable units;
  Unit& r = units.open(60, path, FileForm::Stream, FileStatus::Old, FileAction::Read);
  std::vector<float> one_by_one(n), bulk(n);
  // Speed is measured in bench/, not asserted here.
  for (auto& v : one_by_one) ASSERT_TRUE(r.read_f32(v));
  r.rewind();
  ASSERT_TRUE(r.read_f32s(bulk));
  EXPECT_EQ(one_by_one, bulk);
  EXPECT_EQ(bulk[n - 1], static_cast<float>(n - 1) * 0.5f);
}

}  // namespace
}  // namespace korva
