// Whole runs of the korva program through the basic-transport input, output and budget:
// a still column whose mass must stay put, and input that must be refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"
#include "transport/framework/btn5.h"

namespace {

using korva::testing::BtnHead;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const std::string kKorva = std::string(KORVA_BINARY_DIR) + "/apps/korva";

using Result = korva::testing::ProgramRun;

Result run_korva(const TempDir& dir, const std::string& name_file) {
  return korva::testing::run_program(kKorva, dir, name_file);
}

// Builds one 50-column array record: the code in 10 columns, the multiplier right-aligned in 10,
// 20 blanks, then -1 in 10. With code 0 the number is the value of the whole array, as in
// control(0, "0.3") for porosity; with 103 the values follow on a line of their own. The
// multiplier may have at most 10 characters, since 10 - m.size() is unsigned and would wrap.
std::string control(int code, std::string_view multiplier) {
  std::string m(multiplier);
  return korva::fmt_i(code, 10) + std::string(10 - m.size(), ' ') + m + std::string(20, ' ') +
         korva::fmt_i(-1, 10) + "\n";
}

// A closing newline does not add an empty line, so the line counts checked below are those of the
// records themselves.
std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream s(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

// One row of three cells 10 x 10 x 2, porosity 0.3, concentrations 1, 2, 3, no flow; one
// stress period of one flow step of 10 days; output at day 4 and at the period's end.
class BtnRun : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing program is reported
  // once and plainly instead of as a string of failed runs.
  void SetUp() override {
    ASSERT_TRUE(korva::file_exists(kKorva)) << "build the korva target first: " << kKorva;
  }
  // Writes a complete input set in which only the observation records vary, so a test can spoil
  // that part and leave the rest valid. They must include their own count line and newlines,
  // because they are spliced in between the output times and the records that follow.
  void write_case(const std::string& obs_records) {
    BtnHead head;
    head.rows = 1;
    head.columns = 3;
    write_file(dir.file("c.btn"), korva::testing::btn_head_text(head) + " 1\n" + control(0, "10") +
                                      control(0, "10") + control(0, "2") + control(0, "2") +
                                      control(0, "0.3") + control(0, "1") + control(103, "0") +
                                      "1 2 3\n" + "     -999.\n" +
                                      "         0         0         0         0         T\n" +
                                      "         1\n" + "       4.0\n" + obs_records +
                                      "         T\n" + "      10.0         1       1.0\n" +
                                      "       0.0       100       1.0       0.0\n");
    write_file(dir.file("c.gcg"), "1 50 1 0\n1.0 1e-6 1\n");
    // The grid here has to match the one in c.btn: 3 columns of 10 x 10, 2 thick. A single default
    // step supplies the flow.
    linkgen::Description d;
    d.columns = 3;
    d.delr = {10.0};
    d.delc = {10.0};
    d.dz = {2.0};
    d.steps.push_back(linkgen::StepSpec{});
    linkgen::write_description(d, dir.file("c.ftl"));
    write_file(dir.file("c.nam"), korva::testing::name_file_text({{"LIST", 16, "c.lst", {}},
                                                                  {"BTN", 1, "c.btn", {}},
                                                                  {"FTL", 10, "c.ftl", {}},
                                                                  {"GCG", 9, "c.gcg", {}}}));
  }
  // Made anew for each test, as the fixture is; calls of write_case within one test overwrite the
  // same files.
  TempDir dir;
};

TEST_F(BtnRun, StillWaterKeepsItsMassAndSavesBothOutputTimes) {
  // One observation point at layer 1, row 1, column 2, the cell whose concentration is 2.
  write_case("         1\n         1         1         2\n");
  const Result r = run_korva(dir, "c.nam");
  ASSERT_EQ(r.status, 0) << r.screen << read_file(dir.file("c.lst"));
  EXPECT_NE(r.screen.find("Program completed."), std::string::npos);

  korva::UnitTable units;
  korva::Unit& ucn = units.open(1, dir.file("KORVA001.UCN"), korva::FileForm::Stream,
                                korva::FileStatus::Old, korva::FileAction::Read);
  // Day 4 is the requested output time and day 10 the end of the period. Both are exact in float,
  // so they can be compared for equality.
  const float times[2] = {4.0f, 10.0f};
  for (int i = 0; i < 2; ++i) {
    quorax::UcnRecord rec;
    ASSERT_EQ(quorax::read_ucn_record(ucn, rec), quorax::UcnReadStatus::Ok);
    // The step numbers 1 and 2 show that the transport step was cut to end on day 4 and a second
    // one carried on to day 10.
    EXPECT_EQ(rec.TRANSPORT_STEP, i + 1);
    EXPECT_EQ(rec.TIME, times[i]);
    EXPECT_EQ(rec.LAYER, 1);
    EXPECT_EQ(rec.values, (std::vector<float>{1, 2, 3}));
  }
  quorax::UcnRecord rec;
  // A third read must meet the end of the file: the two times are saved once each and nothing
  // follows them.
  EXPECT_EQ(quorax::read_ucn_record(ucn, rec), quorax::UcnReadStatus::End);

  // Nothing moves: the aquifer holds 60 x (1 + 2 + 3) throughout, both discrepancies 0.
  const auto mas = lines_of(read_file(dir.file("KORVA001.MAS")));
  // Two heading lines and one line for each of the two transport steps.
  ASSERT_EQ(mas.size(), 4u);
  for (std::size_t i = 2; i < 4; ++i) {
    // The stock is compared as text at its fixed columns, so a shift in the layout fails as well
    // as a wrong value. A cell holds 10 * 10 * 2 * 0.3 = 60 of water, which gives 60 * 6 = 360.
    EXPECT_EQ(mas[i].substr(85, 14), "   360.00     ") << mas[i];
    // Taking the rest of the line from column 99 also checks that nothing comes after the two
    // discrepancies.
    EXPECT_EQ(mas[i].substr(99),
              "    " + korva::fmt_g(0.0, 10, 3, 1) + "     " + korva::fmt_g(0.0, 10, 3, 1))
        << mas[i];
  }
  const auto obs = lines_of(read_file(dir.file("KORVA001.OBS")));
  ASSERT_EQ(obs.size(), 4u);
  // The second saved line: step 2, day 10 and the concentration 2 of the observed cell, unchanged
  // since the start.
  EXPECT_EQ(obs[3], "     2    10.000        2.0000     ");
  EXPECT_TRUE(std::filesystem::exists(dir.file("QUOR.CNF")));
  const std::string listing = read_file(dir.file("c.lst"));
  // The heading is matched letter for letter, spelling included, as the program prints it.
  EXPECT_NE(listing.find("CUMMULATIVE MASS BUDGETS AT END OF TRANSPORT STEP    2, TIME STEP    1"),
            std::string::npos);
  // One time was requested. The save at the end of the period comes in addition and is not counted
  // here.
  EXPECT_NE(listing.find(" NUMBER OF TIMES AT WHICH SIMULATION RESULTS ARE SAVED =    1"),
            std::string::npos);
}

TEST_F(BtnRun, BadInputStopsWithItsStatusAndNoResult) {
  struct Case {
    const char* what;
    std::string obs;
    int status;
    const char* screen;
  };
  // The first point lies in row 2 of a grid with one row. In the second, the word fills a
  // 10-column field where a count belongs, and the message must quote the field with its leading
  // blanks.
  const Case cases[] = {
      {"point outside", "         1\n         1         2         1\n", 1,
       "ERROR: OBSERVATION POINT NO.   1 (LAYER     1, ROW     2, COLUMN     1) IS OUTSIDE"},
      {"letters in a count", "       one\n", 1,
       "c.btn line 19 (record: NOBS NPROBS, fixed 10-column fields): cannot read \"       one\" "
       "as integers"},
  };
  for (const Case& c : cases) {
    write_case(c.obs);
    // Written again for each case, since both share the directory. The size check after the run
    // then shows that the old content was cleared although the run was refused.
    write_file(dir.file("KORVA001.UCN"), std::string(56, 'x'));  // an earlier run's result
    const Result r = run_korva(dir, "c.nam");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.screen;
    EXPECT_NE(r.screen.find(c.screen), std::string::npos) << c.what << "\n" << r.screen;
    EXPECT_EQ(std::filesystem::file_size(dir.file("KORVA001.UCN")), 0u) << c.what;
    EXPECT_EQ(r.screen.find("Program completed."), std::string::npos) << c.what;
    // The listing ends with the message that ended the run, then where it stopped.
    const std::string listing =
        korva::testing::listing_before_stop_place(read_file(dir.file("c.lst")));
    EXPECT_NE(listing.rfind(c.screen), std::string::npos) << c.what;
    // The first newline after the message must be the last character of the listing. For
    // "a\nERROR: x\n", of size 11, the message starts at 2, the newline is 8 characters on, and 11
    // - 2 - 1 = 8.
    EXPECT_EQ(listing.substr(listing.rfind(c.screen)).find('\n'),
              listing.size() - listing.rfind(c.screen) - 1)
        << c.what;
  }
}

// One well-mixed cell (50 volumes of water) with an injection well of 3 at concentration
// 5 and a pumping well of -2, steps of 4: 50 (C1 - C0) / 4 = 15 - 2 C1. The one-line
// summaries must carry the mass that came in, the mass that left, the stock and two
// discrepancies that both vanish.
TEST_F(BtnRun, MassSummaryOfAWellMixedCellBalances) {
  BtnHead head;
  head.rows = 1;
  head.columns = 1;
  // The cell holds 10 * 10 * 2 * 0.25 = 50 of water and starts at concentration 1. A period of 40
  // in steps of 4 gives the 10 steps checked below.
  write_file(dir.file("w.btn"),
             korva::testing::btn_head_text(head) + " 0\n" + control(0, "10") + control(0, "10") +
                 control(0, "2") + control(0, "2") + control(0, "0.25") + control(0, "1") +
                 control(0, "1") + "     -999.\n" +
                 "         0         0         0         0         T\n" + "        -1\n" +
                 "         0\n" + "         T         1\n" + "      40.0         1       1.0\n" +
                 "       4.0       100       1.0       0.0\n");
  write_file(dir.file("w.ssm"),
             "wells\n         5\n         1\n"
             "         1         1         1    5.0000         2\n");
  write_file(dir.file("w.gcg"), "1 50 1 0\n1.0 1e-9 1\n");
  linkgen::LinkFile link;
  link.header.count(linkgen::Count::Wells) = 1;
  link.steps.resize(1);
  // The saturated thickness equals the cell's thickness of 2 in w.btn, so the water volume is the
  // full 50.
  link.steps[0].thksat.assign(1, 2.0);
  // Both wells sit in the same cell; a positive rate injects and a negative one pumps.
  link.steps[0].list(linkgen::Term::WEL) = {{1, 1, 1, 3.0}, {1, 1, 1, -2.0}};
  linkgen::write_link_file(link, dir.file("w.ftl"), linkgen::Form::Binary);
  write_file(dir.file("w.nam"), korva::testing::name_file_text({{"LIST", 16, "w.lst", {}},
                                                                {"BTN", 1, "w.btn", {}},
                                                                {"FTL", 10, "w.ftl", {}},
                                                                {"SSM", 4, "w.ssm", {}},
                                                                {"GCG", 9, "w.gcg", {}}}));
  const Result r = run_korva(dir, "w.nam");
  ASSERT_EQ(r.status, 0) << r.screen;

  const auto mas = lines_of(read_file(dir.file("KORVA001.MAS")));
  // Two heading lines, then one line for each step.
  ASSERT_EQ(mas.size(), 2u + 10u);
  double c = 1.0, pumped = 0.0;
  for (int n = 1; n <= 10; ++n) {
    // The balance solved for the new concentration, with 50 / 4 = 12.5. The first step gives (12.5
    // + 15) / 14.5 = 1.8966.
    c = (12.5 * c + 15.0) / 14.5;
    // Pumped water leaves at the concentration of the end of the step, so c must be updated first.
    // Step 1 removes 2 * 1.8966 * 4 = 15.17.
    pumped += 2.0 * c * 4.0;
    // Step 1 stands at index 2, after the headings.
    std::istringstream line(mas[static_cast<std::size_t>(n + 1)]);
    double v[9];
    for (double& x : v) ASSERT_TRUE(line >> x) << mas[static_cast<std::size_t>(n + 1)];
    // The mass gained since the start counts on the outflow side of the budget. After step 1 it is
    // 50 * 0.8966 = 44.83, and with the 15.17 pumped it makes up the 60 that came in.
    const double stored = 50.0 * (c - 1.0);
    EXPECT_NEAR(v[0], 4.0 * n, 1e-9);
    EXPECT_NEAR(v[1], 60.0 * n, 1e-4 * 60.0 * n);                     // in: the injection
    EXPECT_NEAR(v[2], -(pumped + stored), 1e-4 * (pumped + stored));  // out: pumped, stored
    EXPECT_NEAR(v[3], 60.0 * n, 1e-4 * 60.0 * n);                     // sources
    EXPECT_NEAR(v[4], -pumped, 1e-4 * pumped);                        // sinks
    EXPECT_EQ(v[5], 0.0);                                             // no fluid storage
    EXPECT_NEAR(v[6], 50.0 * c, 1e-4 * 50.0 * c);                     // the stock
    // These should be zero, so a relative tolerance would have no meaning and a fixed one is used.
    EXPECT_LT(std::fabs(v[7]), 1e-3) << "step " << n;
    EXPECT_LT(std::fabs(v[8]), 1e-3) << "step " << n;
  }
}

}  // namespace
