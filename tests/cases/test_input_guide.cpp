// The input guide's example model, built from the guide's own records and run: a model
// of two components with wells, sorption and decay must be writable from docs/input.md
// alone.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/cases/in_process_run.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace {

namespace fs = std::filesystem;
using korva::testing::read_file;
using korva::testing::read_mass_summary;
using korva::testing::TempDir;
using korva::testing::write_file;

// The fenced blocks of the guide whose info string is a file name of the example.
std::map<std::string, std::string> example_files(const std::string& guide) {
  return korva::testing::fenced_blocks(guide, "model.");
}

// The guide's example written into dir, with the link file from its flow description.
void write_model(const TempDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) write_file(dir.file(name.c_str()), text);
  linkgen::write_description(linkgen::parse_description(files.at("model.flow")),
                             dir.file("model.ftl"));
}

std::map<std::string, std::string> guide_files() {
  return example_files(read_file(std::string(KORVA_SOURCE_DIR) + "/docs/input.md"));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos)
    ADD_FAILURE() << "no \"" << from << "\" to replace";
  else
    text.replace(at, from.size(), to);
  return text;
}

TEST(InputGuide, ExampleModelRunsAndKeepsItsMass) {
  const std::string guide = read_file(std::string(KORVA_SOURCE_DIR) + "/docs/input.md");
  const auto files = example_files(guide);
  for (const char* name : {"model.nam", "model.flow", "model.btn", "model.adv", "model.dsp",
                           "model.ssm", "model.rct", "model.gcg"})
    ASSERT_EQ(files.count(name), 1u) << name << " is missing from the guide";

  TempDir dir;
  for (const auto& [name, text] : files) write_file(dir.file(name.c_str()), text);
  linkgen::write_description(linkgen::parse_description(files.at("model.flow")),
                             dir.file("model.ftl"));
  std::ostringstream screen;
  ASSERT_EQ(korva::testing::run_main_in(dir.path(), "model.nam", screen), 0) << screen.str();
  EXPECT_NE(screen.str().find("Program completed."), std::string::npos);

  // Nothing reaches the pumping well within 200 days, so the mass in the aquifer is what
  // the injection well gave (10 m3/d at 1 kg/m3), less the decay of component 2 in both
  // phases: S(t) = 10 t and S(t) = 10 / 0.01 (1 - exp(-0.01 t)). The backward-Euler decay
  // step of one day is 0.5 % short of the latter.
  const auto tracer = read_mass_summary(dir.file("KORVA001.MAS"));
  const auto decaying = read_mass_summary(dir.file("KORVA002.MAS"));
  ASSERT_EQ(tracer.size(), 200u);
  ASSERT_EQ(decaying.size(), 200u);
  for (std::size_t n = 0; n < tracer.size(); ++n) {
    const double t = tracer[n][0];
    EXPECT_NEAR(tracer[n][6], 10.0 * t, 1e-5 * 10.0 * t) << t;
    const double held = 1000.0 * (1.0 - std::exp(-0.01 * t));
    EXPECT_NEAR(decaying[n][6], held, 6e-3 * held) << t;
    // The one-line budgets close.
    EXPECT_LT(std::fabs(tracer[n][7]), 1e-3) << t;
    EXPECT_LT(std::fabs(decaying[n][7]), 1e-3) << t;
  }
  EXPECT_NEAR(decaying.back()[6], 864.66, 0.006 * 864.66);
}

}  // namespace

namespace {

// Bad input in the guide's model: each stops with exit status 1 and one message naming
// the file, the line (the byte of a byte stream), the record and the text; the listing
// ends with it, and the results an earlier run left are emptied, not passed off as this
// run's.
TEST(InputGuide, BadInputNamesItsRecordAndLeavesNoResult) {
  struct Fault {
    const char* what;
    std::string file, from, to;     // a text change of one input, or
    std::size_t truncate_link = 0;  // the link file cut to so many bytes
    std::string message;
  };
  const Fault faults[] = {
      {"a non-numeric field", "model.btn", "     200.0         1       1.0",
       "     200.0       one       1.0", 0,
       "model.btn line 22 (record: PERLEN NSTP TSMULT, fixed 10-column fields): cannot read "
       "\"     200.0       one       1.0\" as numbers"},
      {"an integer field holding a fraction", "model.btn", "     200.0         1       1.0",
       "     200.0       1.5       1.0", 0,
       "model.btn line 22 (record: PERLEN NSTP TSMULT, fixed 10-column fields): cannot read "
       "\"     200.0       1.5       1.0\" as numbers: a field that wants an integer holds a "
       "decimal point or an exponent"},
      {"a missing record", "model.btn", "       1.0      5000       1.0       0.0\n", "", 0,
       "model.btn line 23 (record: DT0 MXSTRN TTSMULT TTSMAX, fixed 10-column fields): end of "
       "file: record missing"},
      {"a short record", "model.ssm", "         2  1.0 1.0", "         2", 0,
       "model.ssm line 5 (record 8: KSS ISS JSS CSS ITYPE (CSSMS), fixed 10-column fields): end "
       "of file: record missing"},
      {"a truncated link file", "", "", "", 250,
       "model.ftl byte 250 (flow term \"QXX\"): end of file: record missing"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    auto files = guide_files();
    if (!f.file.empty()) files[f.file] = replaced(files[f.file], f.from, f.to);
    TempDir dir;
    write_model(dir, files);
    if (f.truncate_link > 0) fs::resize_file(dir.file("model.ftl"), f.truncate_link);
    for (const char* old : {"KORVA001.UCN", "KORVA002.MAS", "KORVA001.OBS", "QUOR.CNF"})
      write_file(dir.file(old), "results of an earlier run\n");

    std::ostringstream screen;
    EXPECT_EQ(korva::testing::run_main_in(dir.path(), "model.nam", screen), 1);
    EXPECT_NE(screen.str().find(" " + f.message + "\n"), std::string::npos) << screen.str();
    EXPECT_EQ(screen.str().find("Program completed."), std::string::npos);
    const std::string listing =
        korva::testing::listing_before_stop_place(read_file(dir.file("model.lst")));
    EXPECT_EQ(listing.substr(listing.size() - f.message.size() - 2), " " + f.message + "\n");
    // Each was emptied when the run named it: at most the header lines of this run.
    for (const char* old : {"KORVA001.UCN", "KORVA002.MAS", "KORVA001.OBS", "QUOR.CNF"})
      EXPECT_EQ(read_file(dir.file(old)).find("earlier run"), std::string::npos) << old;
    EXPECT_EQ(fs::file_size(dir.file("KORVA001.UCN")), 0u);
    EXPECT_EQ(korva::testing::read_mass_summary(dir.file("KORVA002.MAS")).size(), 0u);
  }
}

}  // namespace

namespace {

// What the guide says of MOC: a cell takes the mean of the particles it holds, so with few
// particles per cell a retarded component's mass is off by several per cent; with 16 per
// cell the example keeps it to a few per cent. Mass of component 2 after 200 days against
// the closed form 1000 (1 - exp(-2)).
TEST(InputGuide, MocKeepsTheMassAsWellAsItsParticlesSampleTheCells) {
  struct Case {
    const char* record3;
    double low, high;  // the relative error of component 2's mass lies in [low, high]
  };
  const Case cases[] = {
      {"   1.0E-05         0         2         2         1         4", 0.05, 0.2},
      {"   1.0E-05         0        16        16         2        32", 0.0, 0.04},
  };
  const double held = 1000.0 * (1.0 - std::exp(-0.01 * 200.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record3);
    auto files = guide_files();
    files["model.adv"] = "         1      0.75    200000         1\n         1       0.5\n" +
                         std::string(c.record3) + "\n";
    TempDir dir;
    write_model(dir, files);
    std::ostringstream screen;
    ASSERT_EQ(korva::testing::run_main_in(dir.path(), "model.nam", screen), 0) << screen.str();
    const auto tracer = read_mass_summary(dir.file("KORVA001.MAS"));
    const auto decaying = read_mass_summary(dir.file("KORVA002.MAS"));
    ASSERT_EQ(decaying.size(), 200u);
    const double error = std::fabs(decaying.back()[6] - held) / held;
    EXPECT_GE(error, c.low);
    EXPECT_LE(error, c.high);
    EXPECT_NEAR(tracer.back()[6], 2000.0, 0.02 * 2000.0);
  }
}

}  // namespace
