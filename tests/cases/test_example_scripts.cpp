// The examples' run.sh scripts as the README gives them, on copies of the example folders:
// the plots they draw (with matplotlib; without it they say so and go on), the Python
// loader of a coupled run, and outputs that go into out/ alone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/case_files.h"

namespace {

namespace fs = std::filesystem;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const fs::path kSource = fs::path(KORVA_SOURCE_DIR);

int shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string in_quotes(const fs::path& p) {
  return "'" + p.string() + "'";
}

bool python_has(const char* module) {
  return shell(std::string("python3 -c 'import ") + module + "' > /dev/null 2>&1") == 0;
}

// The example's folder, the shared scripts and the databases laid out as in the source
// tree under root; returns the copy of the example's folder.
fs::path copy_example(const fs::path& root, const std::string& name) {
  const fs::path examples = root / "examples", copy = examples / name;
  fs::create_directories(copy);
  fs::create_directory(root / "data");
  for (const auto& entry : fs::directory_iterator(kSource / "examples" / name))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), copy / entry.path().filename());
  for (const char* shared : {"run_common.sh", "korva_outputs.py"})
    fs::copy_file(kSource / "examples" / shared, examples / shared);
  for (const char* db : {"kaldera.dat", "kaldera-pitzer.dat"})
    fs::copy_file(kSource / "data" / db, root / "data" / db);
  return copy;
}

// Runs run.sh in the copy; the screen output goes beside the examples folder.
int run_script(const fs::path& copy, std::string& screen) {
  const fs::path screen_file = copy.parent_path().parent_path() / "screen.txt";
  const int status = shell("cd " + in_quotes(copy) + " && KORVA_BUILD=" +
                           in_quotes(KORVA_BINARY_DIR) + " ./run.sh > " + in_quotes(screen_file) +
                           " 2>&1");
  screen = read_file(screen_file.string());
  return status;
}

bool is_png(const fs::path& p) {
  return fs::is_regular_file(p) && read_file(p.string()).rfind("\x89PNG\r\n", 0) == 0;
}

struct Plotted {
  const char* example;
  std::vector<const char*> pictures;  // under out/
};

TEST(ExampleScripts, PlotWithMatplotlibAndSaySoWithoutIt) {
  if (!python_has("sys")) GTEST_SKIP() << "no python3";
  const bool matplotlib = python_has("matplotlib");
  const Plotted cases[] = {
      {"exchange-column", {"breakthrough.png"}},
      {"calcite-column", {"equilibrium/profiles.png", "kinetic/profiles.png"}},
  };
  for (const Plotted& c : cases) {
    SCOPED_TRACE(c.example);
    TempDir dir;
    const fs::path copy = copy_example(dir.path(), c.example);
    std::string screen;
    ASSERT_EQ(run_script(copy, screen), 0) << screen;
    for (const char* picture : c.pictures) {
      const fs::path p = copy / "out" / picture;
      if (matplotlib) {
        EXPECT_TRUE(is_png(p)) << p;
        EXPECT_NE(screen.find("plot: " + p.string() + "\n"), std::string::npos) << screen;
      } else {
        EXPECT_FALSE(fs::exists(p)) << p;
      }
    }
    if (!matplotlib) {
      EXPECT_NE(screen.find("(no matplotlib: no plot)"), std::string::npos);
    }

    // A matplotlib that cannot be imported: the comparison says so, draws nothing and
    // its checks still pass.
    for (const char* picture : c.pictures) fs::remove(copy / "out" / picture);
    const fs::path hidden = dir.path() / "hidden" / "matplotlib";
    fs::create_directories(hidden);
    write_file((hidden / "__init__.py").string(), "raise ImportError('hidden by the test')\n");
    const fs::path again = dir.path() / "again.txt";
    EXPECT_EQ(shell("PYTHONPATH=" + in_quotes(hidden.parent_path()) + " python3 " +
                    in_quotes(copy / "compare.py") + " " + in_quotes(copy / "out") +
                    " --plot > " + in_quotes(again) + " 2>&1"),
              0)
        << read_file(again.string());
    EXPECT_NE(read_file(again.string()).find("(no matplotlib: no plot)"), std::string::npos);
    for (const char* picture : c.pictures) EXPECT_FALSE(fs::exists(copy / "out" / picture));
  }
}

// korva.py, written by the coupled run, loads every text concentration file: one value
// per cell (40) and output time.
TEST(ExampleScripts, PythonLoaderOfACoupledRunLoadsEveryComponent) {
  if (!python_has("numpy")) GTEST_SKIP() << "no numpy";
  TempDir dir;
  const fs::path copy = copy_example(dir.path(), "exchange-column");
  std::string screen;
  ASSERT_EQ(run_script(copy, screen), 0) << screen;
  const fs::path out = copy / "out";
  const std::string check =
      "exec(open('korva.py').read())\n"
      "import numpy as np\n"
      "times = np.loadtxt('KORVA_OUTPUT_TIMES.ACN', ndmin=1)\n"
      "for v in (Br, Ca, Cl, K, Na, H, O, Charge, pH, pe, CaX2, KX, NaX):\n"
      "    assert v.shape == (40 * times.size,), v.shape\n"
      "assert abs(pH[-1] - pH[-2]) < 1 and (CaX2 >= 0).all()\n"
      "print('loaded', times.size)\n";
  write_file((out / "check.py").string(), check);
  EXPECT_EQ(shell("cd " + in_quotes(out) + " && python3 check.py > check.txt 2>&1"), 0)
      << read_file((out / "check.txt").string());
  EXPECT_NE(read_file((out / "check.txt").string()).find("loaded "), std::string::npos);
}

// The seawater example writes its outputs into out/ and nothing beside its script.
TEST(ExampleScripts, SeawaterWritesIntoOutOnly) {
  TempDir dir;
  const fs::path copy = copy_example(dir.path(), "seawater-evaporation");
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(copy))
    before.insert(entry.path().filename().string());
  std::string screen;
  ASSERT_EQ(run_script(copy, screen), 0) << screen;
  EXPECT_NE(screen.find("outputs: " + (copy / "out").string() + "\n"), std::string::npos)
      << screen;
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(copy))
    after.insert(entry.path().filename().string());
  before.insert("out");
  EXPECT_EQ(after, before);
  for (const char* f : {"out.txt", "evaporation.sel", "kaldera.log"})
    EXPECT_TRUE(fs::is_regular_file(copy / "out" / f)) << f;
  EXPECT_NE(read_file((copy / "out" / "evaporation.sel").string()).find("Halite"),
            std::string::npos);
}

}  // namespace
