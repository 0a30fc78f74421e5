// The concentration-file dumper on files built byte by byte here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_files.h"
#include "tools/ucndump/ucndump.h"

namespace {

using korva::testing::TempDir;
using korva::testing::write_file;

// The shift moves byte i to the bottom and the cast to char keeps just that byte, so the result
// does not depend on the byte order of the machine running the test. 0x01020304 becomes 04 03 02
// 01.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string i32(std::int32_t v) {
  return le32(static_cast<std::uint32_t>(v));
}
// Copies the bit pattern rather than converting the number: 1.0f is 0x3F800000 and is stored as 00
// 00 80 3F.
std::string f32(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  return le32(u);
}

// The header takes 44 bytes: four 4-byte fields, a label that must stay exactly 16 characters, and
// three more 4-byte fields. The values follow with nothing between them, and their count is not
// checked against nc * nr, which lets the damaged cases below declare a layer they do not hold.
std::string record(int step, int flow_step, int period, float time, int nc, int nr, int layer,
                   const std::vector<float>& values) {
  std::string s = i32(step) + i32(flow_step) + i32(period) + f32(time) + "CONCENTRATION   " +
                  i32(nc) + i32(nr) + i32(layer);
  for (float v : values) s += f32(v);
  return s;
}

struct Dump {
  int status;
  std::string out, err;
};

Dump dump(const std::string& path, bool headers_only = false) {
  std::ostringstream out, err;
  const int status = korva::tools::ucndump(path, headers_only, out, err);
  return {status, out.str(), err.str()};
}

TEST(Ucndump, EveryHeaderAndValue) {
  TempDir dir;
  // Values are given row by row with the column running fastest, so the first three form ROW 1.
  // The 0.1f must print as 0.1, not with the extra digits it gains when widened to double.
  write_file(dir.file("a.ucn"), record(2, 1, 3, 1.0e6f, 3, 2, 1, {0.5f, -1.25f, 1e-20f, 0, 7, 8}) +
                                    record(2, 1, 3, 1.0e6f, 3, 2, 2, {0.1f, 2, 3, 4, 5, 6}));
  const Dump d = dump(dir.file("a.ucn"));
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.out,
            "RECORD 1: TRANSPORT STEP 2, FLOW STEP 1, STRESS PERIOD 3, TIME 1e+06, LABEL "
            "\"CONCENTRATION   \", COLUMNS 3, ROWS 2, LAYER 1\n"
            "ROW 1: 0.5 -1.25 1e-20\n"
            "ROW 2: 0 7 8\n"
            "RECORD 2: TRANSPORT STEP 2, FLOW STEP 1, STRESS PERIOD 3, TIME 1e+06, LABEL "
            "\"CONCENTRATION   \", COLUMNS 3, ROWS 2, LAYER 2\n"
            "ROW 1: 0.1 2 3\n"
            "ROW 2: 4 5 6\n"
            "RECORDS 2\n");
  const Dump h = dump(dir.file("a.ucn"), true);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.find("ROW 1:"), std::string::npos);
  // With headers only, the last header is followed directly by the trailer, which still counts
  // both records.
  EXPECT_NE(h.out.find("LAYER 2\nRECORDS 2\n"), std::string::npos);
}

TEST(Ucndump, DamagedFilesAndMissingFiles) {
  TempDir dir;
  const std::string good = record(1, 1, 1, 2.5f, 2, 1, 1, {1, 2});
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // The good record is 52 bytes: 44 of header and two values. Cutting the second copy at 20 bytes
  // stops inside its label; cutting at 48 leaves a full header and one value of two. The huge
  // layer asks for 2^40 values, more than a 32-bit product can hold, and must be refused.
  const Case cases[] = {
      {"ends in a header", good + good.substr(0, 20), "the file ends inside record 2"},
      {"ends in the values", good + good.substr(0, 48), "the file ends inside record 2"},
      {"no columns", good + record(1, 1, 1, 0, 0, 1, 1, {}), "record 2 cannot describe a layer"},
      {"huge layer", good + record(1, 1, 1, 0, 1 << 20, 1 << 20, 1, {}),
       "record 2 cannot describe a layer"},
  };
  for (const Case& c : cases) {
    write_file(dir.file("b.ucn"), c.bytes);
    const Dump d = dump(dir.file("b.ucn"));
    EXPECT_EQ(d.status, 2) << c.what;
    EXPECT_NE(d.err.find(c.error), std::string::npos) << c.what << ": " << d.err;
    EXPECT_NE(d.out.find("RECORD 1:"), std::string::npos) << c.what;  // what came before
    // The RECORDS trailer marks a complete dump, so a damaged file must not get one.
    EXPECT_EQ(d.out.find("RECORDS"), std::string::npos) << c.what;
  }
  const Dump missing = dump(dir.file("none.ucn"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
  write_file(dir.file("empty.ucn"), "");
  // No bytes at all is a valid file with zero records, unlike one that stops partway through a
  // record.
  EXPECT_EQ(dump(dir.file("empty.ucn")).out, "RECORDS 0\n");
}

// A dump that cannot be written (a full device) fails instead of ending as complete.
TEST(Ucndump, AnOutputThatCannotBeWrittenFails) {
  TempDir dir;
  std::string bytes;
  for (int layer = 1; layer <= 50; ++layer)
    bytes += record(1, 1, 1, 2.5f, 20, 20, layer, std::vector<float>(400, 1.5f));
  write_file(dir.file("c.ucn"), bytes);
  for (const bool headers_only : {false, true}) {
    // On Linux this device opens normally and fails on writing, hence the assertion that it
    // opened. The headers-only dump is only about 6 KB and may sit in the stream buffer, so the
    // error may not show until a flush.
    std::ofstream full("/dev/full");
    ASSERT_TRUE(full.is_open());
    std::ostringstream err;
    EXPECT_EQ(korva::tools::ucndump(dir.file("c.ucn"), headers_only, full, err), 1);
    EXPECT_NE(err.str().find("cannot write the dump of " + dir.file("c.ucn")), std::string::npos)
        << err.str();
  }
}

}  // namespace
