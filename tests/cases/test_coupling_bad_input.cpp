// Bad input of a coupled run through the korva program: a coupling definition that is
// missing, short or disagrees with the transport model, a generated input that cannot be
// created, and input the geochemical engine cannot start or react with. Each stops with
// its message and status 1 (a file the name file names: its error number), and leaves no result
// file with a step in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/case_files.h"

namespace {

namespace fs = std::filesystem;
using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;

const fs::path kExample = fs::path(KORVA_SOURCE_DIR) / "examples" / "calcite-column";

// The equilibrium calcite column's definition, line by line (lines 1 to 17).
const std::vector<std::string> kDefinition = {"3 1 0 25.0 1 0.0 0.0 0",
                                              "# counts",
                                              "8",
                                              "1",
                                              "0",
                                              "0",
                                              "0 0 0 0",
                                              "# components",
                                              "C",
                                              "Ca",
                                              "Cl",
                                              "H",
                                              "O",
                                              "Charge",
                                              "pH charge",
                                              "pe",
                                              "Calcite 0.0"};

std::string definition_with(const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::string> lines = kDefinition;
  edit(lines);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

struct Case {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // spoils the run folder
  const char* message;
  int status = 1;
  const char* kaout = nullptr;  // what the engine's output keeps
};

// The kinetic column (calcite and dolomite by rate laws) with the rate programs given.
void kinetic_column(const fs::path& d, const std::string& calcite_rate) {
  fs::copy_file(kExample / "kinetic.btn", d / "column.btn", fs::copy_options::overwrite_existing);
  fs::copy_file(kExample / "korva_ph-kinetic.dat", d / "korva_ph.dat",
                fs::copy_options::overwrite_existing);
  write_file((d / "prefix.kldx").string(), "RATES\nCalcite\n-start\n" + calcite_rate +
                                               "-end\nDolomite\n-start\n10 SAVE 0\n-end\nEND\n");
}

void set_definition(const fs::path& dir, const std::function<void(std::vector<std::string>&)>& e) {
  write_file((dir / "korva_ph.dat").string(), definition_with(e));
}

// Files whose content would pass for results of the run.
bool is_result(const std::string& name) {
  return name.rfind("KORVA", 0) == 0 || name == "QUOR.CNF" || name == "selected.out";
}

// The equilibrium calcite column, ready to run in dir.
void copy_column(const TempDir& dir) {
  const fs::path d = dir.path();
  for (const char* f : {"column.nam", "column.btn", "column.adv", "column.dsp", "column.ssm",
                        "column.gcg", "column.flow", "korva_ph.dat"})
    fs::copy_file(kExample / f, d / f);
  fs::copy_file(fs::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat", d / "korva_datab.dat");
  const std::string linkgen = std::string(KORVA_BINARY_DIR) + "/tools/linkgen";
  ASSERT_EQ(korva::testing::run_program(linkgen, dir, "-o column.ftl column.flow").status, 0);
}

TEST(CouplingBadInput, EachStopsWithItsMessageAndLeavesNoResults) {
  const std::vector<Case> cases = {
      // The name file opens it first: a file that cannot be opened, with its error number.
      {"no definition file", [](const fs::path& d) { fs::remove(d / "korva_ph.dat"); },
       "file not found, unit 13, file korva_ph.dat", 2},
      {"no definition file beside the package's own",
       [](const fs::path& d) {
         fs::rename(d / "korva_ph.dat", d / "krx.in");
         std::string nam = read_file((d / "column.nam").string());
         nam.replace(nam.find("korva_ph.dat"), 12, "krx.in");
         write_file((d / "column.nam").string(), nam);
       },
       "Cannot open coupling definition file korva_ph.dat."},
      {"line 1 short",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l[0] = "3 1 0 25.0 1 0.0"; }); },
       "korva_ph.dat: line 1: expected REACTION_MODE, input_file_switch"},
      {"negative group count",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l[3] = "-1"; }); },
       "korva_ph.dat: line 4: missing or negative number of equilibrium minerals."},
      {"missing group count",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l[4] = ""; }); },
       "korva_ph.dat: line 5: missing or negative number of exchange species."},
      {"negative kinetic count",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l[6] = "0 -2 0 0"; }); },
       "korva_ph.dat: line 7: expected four counts that are not negative"},
      {"component line without fields",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l[10] = ""; }); },
       "korva_ph.dat: line 11: missing name of an equilibrium component."},
      {"mineral line without fields",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l[16] = "  "; }); },
       "korva_ph.dat: line 17: missing name of an equilibrium mineral."},
      {"file ends in the components",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l.resize(14); }); },
       "korva_ph.dat: the groups count 9 components, but only 6 lines follow line 8."},
      {"more components than the transport model",
       [](const fs::path& d) {
         set_definition(d, [](auto& l) {
           l[3] = "2";
           l.push_back("Dolomite 0.0");
         });
       },
       "The basic-transport input has 9 components (N_COMPONENTS), but korva_ph.dat defines 10"},
      {"more mobile components than the transport model",
       [](const fs::path& d) {
         set_definition(d, [](auto& l) {
           l[2] = "9";
           l[3] = "0";
           l.resize(8);
           for (const char* w : {"C", "Ca", "Cl", "Mg", "H", "O", "Charge", "pH charge", "pe"})
             l.push_back(w);
         });
       },
       "The basic-transport input has 8 mobile components, but korva_ph.dat defines 9"},
      {"echo file cannot be created",
       [](const fs::path& d) { fs::create_directory(d / "korva_input_check.dat"); },
       "Cannot create file korva_input_check.dat."},
      {"generated input cannot be created",
       [](const fs::path& d) { fs::create_directory(d / "kainp.dat"); },
       "Failed to create input file kainp.dat!"},
      {"no database", [](const fs::path& d) { fs::remove(d / "korva_datab.dat"); },
       "korva_datab.dat IN THE WORKING DIRECTORY ("},
      {"component the database does not know",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l[8] = "Cx"; }); },
       "STOP. COMPONENT Cx OF korva_ph.dat IS NOT AN ELEMENT OR VALENCE STATE OF THE DATABASE"},
      // Gypsum without S among the components would lose its sulfate at every step.
      {"mineral holding an element no component carries",
       [](const fs::path& d) { set_definition(d, [](auto& l) { l[16] = "Gypsum 0.0"; }); },
       "STOP. PHASE Gypsum OF EQUILIBRIUM_PHASES 1 HOLDS S, WHICH NO COMPONENT OF korva_ph.dat "
       "CARRIES"},
      {"prefix file with an input error",
       [](const fs::path& d) {
         write_file((d / "prefix.kldx").string(), "EQUILIBRIUM_PHASES 99\n\tNoSuchMineral 0 1\n");
       },
       "STOP. THE GEOCHEMICAL ENGINE DID NOT START (2 ERRORS); SEE kaout.dat"},
      // Errors the engine only counts stop the run as well.
      {"prefix file using a solution that does not exist",
       [](const fs::path& d) {
         write_file((d / "prefix.kldx").string(), "USE solution 99\nREACTION 1\n NaCl 1\n 1 mmol\nEND\n");
       },
       "STOP. THE GEOCHEMICAL ENGINE DID NOT START (1 ERROR); SEE kaout.dat", 1,
       "ERROR: Solution 99 not found."},
      {"prefix file with an initial solution that does not converge",
       [](const fs::path& d) {
         write_file((d / "prefix.kldx").string(),
                    "SOLUTION 90 impossible\n pH 3\n Cl 0.5\n Na 1 charge\nEND\n");
       },
       "STOP. THE GEOCHEMICAL ENGINE DID NOT START (", 1,
       "ERROR: Model failed to converge for initial solution."},
      {"prefix file with a punch program that divides by zero",
       [](const fs::path& d) {
         write_file((d / "prefix.kldx").string(),
                    "SELECTED_OUTPUT\n -file selected.out\nUSER_PUNCH\n -headings x\n"
                    " 10 x = 1 / 0\n 20 PUNCH x\nEND\n");
       },
       "STOP. THE GEOCHEMICAL ENGINE DID NOT START (2 ERRORS); SEE kaout.dat", 1,
       "ERROR: Zero divide in Basic."},
      {"punch program that divides by zero while the cells react",
       [](const fs::path& d) {
         write_file((d / "prefix.kldx").string(),
                    "SELECTED_OUTPUT\n -file selected.out\nUSER_PUNCH\n -headings x\n"
                    " 10 IF (SIM_TIME > 0) THEN x = 1 / 0\n 20 PUNCH x\nEND\n");
       },
       "STOP. THE GEOCHEMICAL ENGINE REPORTED 1 ERROR WHILE REACTING THE CELLS; SEE kaout.dat", 1,
       "ERROR: Zero divide in Basic."},
      // The engine's own outputs may not land on a file of the run either.
      {"selected output on the basic-transport input",
       [](const fs::path& d) {
         write_file((d / "prefix.kldx").string(), "SELECTED_OUTPUT\n -file ./column.btn\nEND\n");
       },
       "STOP. THE GEOCHEMICAL ENGINE DID NOT START (2 ERRORS); SEE kaout.dat", 1,
       "ERROR: Selected output file, ./column.btn, is a file this run reads or writes; refused"},
      {"selected output on the engine's output",
       [](const fs::path& d) {
         write_file((d / "prefix.kldx").string(), "SELECTED_OUTPUT\n -file kaout.dat\nEND\n");
       },
       "ERROR: Selected output file, kaout.dat, is a file this run reads or writes; refused"},
      {"kinetic mineral without its rate",
       [](const fs::path& d) {
         set_definition(d, [](auto& l) {
           l[3] = "0";
           l[6] = "0 1 0 0";
           l[16] = "Calcite 1";
           l.push_back("1e-9");
         });
       },
       "THE GEOCHEMICAL ENGINE FAILED WHILE REACTING THE CELLS"},
      // Rate programs that would run for ever or grow without end.
      {"rate that cuts every Runge-Kutta step to nothing",
       [](const fs::path& d) { kinetic_column(d, "10 SAVE 1e300 * TIME\n"); },
       "STOP. THE GEOCHEMICAL ENGINE FAILED WHILE REACTING THE CELLS", 1,
       "the rate of kinetic reactant Calcite keeps the steps too short"},
      {"rate with a GOSUB that never returns",
       [](const fs::path& d) { kinetic_column(d, "10 GOSUB 10\n"); },
       "STOP. THE GEOCHEMICAL ENGINE FAILED WHILE REACTING THE CELLS", 1,
       "ERROR: Stack overflow: more than 10000 GOSUB, FOR and WHILE entries are open\n"
       "ERROR:  in line 10\n"},
      {"starting concentrations short of a component",
       [](const fs::path& d) {
         std::string btn = read_file((d / "column.btn").string());
         const std::size_t end = btn.find("    -999.0");  // after the last component's array
         const std::size_t last = btn.rfind("       101", end);
         write_file((d / "column.btn").string(), btn.substr(0, last) + btn.substr(end));
       },
       "column.btn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path d = dir.path();
    copy_column(dir);
    c.prepare(d);
    const korva::testing::ProgramRun run =
        korva::testing::run_program(korva::testing::korva_program(), dir, "column.nam");
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_NE(run.screen.find(c.message), std::string::npos) << run.screen;
    if (c.kaout != nullptr) {
      EXPECT_NE(read_file((d / "kaout.dat").string()).find(c.kaout), std::string::npos);
    }
    EXPECT_EQ(read_file((d / "column.btn").string()).substr(0, 13), "Calcite colum");
    // A stop before the first transport step leaves every result file with at most this
    // run's header lines; a later stop keeps the steps before it, as the listing says.
    const std::string listing = read_file((d / "column.lst").string());
    if (listing.find(" RUN STOPPED IN TRANSPORT STEP ") != std::string::npos) continue;
    for (const auto& entry : fs::directory_iterator(d)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !is_result(name)) continue;
      const std::string path = entry.path().string();
      if (name.ends_with(".MAS")) {
        EXPECT_EQ(korva::testing::read_mass_summary(path).size(), 0u) << name;
      } else if (name.ends_with(".OBS")) {
        EXPECT_EQ(read_file(path).find('.'), std::string::npos) << name;  // times have one
      } else if (name == "selected.out") {
        // The rows of the engine's start and of the cells before the stop stay; the status
        // says the run did not finish.
      } else {
        EXPECT_EQ(fs::file_size(entry.path()), 0u) << name;
      }
    }
  }
}

// Every file of a coupled run that cannot take its data (a full device) stops the run with
// the error number and the file's name, also when the loss shows only at the close.
TEST(CouplingBadInput, AFileThatCannotBeWrittenStopsWithItsNumber) {
  const std::pair<const char*, const char*> files[] = {
      {"KORVA001.ACN", "severe 28: write failed on close, unit 901, file KORVA001.ACN"},
      {"KORVA_OUTPUT_TIMES.ACN",
       "severe 28: write failed on close, unit 1900, file KORVA_OUTPUT_TIMES.ACN"},
      {"kaout.dat", "severe 28: write failed, file kaout.dat"},
      {"KORVA009.MAS", "severe 28: write failed, unit 609, file KORVA009.MAS"},
      {"column.lst", "severe 28: write failed, unit 16, file column.lst"},
  };
  for (const auto& [file, message] : files) {
    SCOPED_TRACE(file);
    TempDir dir;
    copy_column(dir);
    fs::create_symlink("/dev/full", dir.path() / file);
    const korva::testing::ProgramRun run =
        korva::testing::run_program(korva::testing::korva_program(), dir, "column.nam");
    EXPECT_EQ(run.status, 28) << run.screen;
    EXPECT_NE(run.screen.find(message), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("Program completed."), std::string::npos);
  }
}

}  // namespace
