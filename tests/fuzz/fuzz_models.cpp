/*
 * Builds the input texts of a small transport run and of a chemistry run as strings. They are put
 * together in memory, except the link file, which is written to disk and read back. The transport
 * texts describe one model between them, so grid, wells, period and file names must agree across
 * the functions, just as the chemistry input relies on species and a phase that the database
 * defines.
 */
#include "tests/fuzz/fuzz_models.h"

#include <unistd.h>

#include <filesystem>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/case_files.h"
#include "tools/linkgen/linkgen.h"

namespace korva::fuzz {

using korva::testing::constant;
using korva::testing::f10;
using korva::testing::i10;
using korva::testing::int_constant;

// The three columns must match model_link. The blanks before T and F pad them to ten-character
// fields. The last line's period of 40.0 at steps of 4.0 takes 40 / 4 = 10 steps, exactly the
// limit given there.
std::string model_btn() {
  korva::testing::BtnHead head;
  head.rows = 1;
  head.columns = 3;
  std::string t = korva::testing::btn_head_text(head);
  t += " 0\n";
  t += constant(10.0) + constant(10.0) + constant(2.0) + constant(2.0) + constant(0.25);
  t += int_constant(1) + constant(1.0);
  t += f10(-999.0) + f10(0.0) + "\n";
  t += i10(0) + i10(0) + i10(0) + i10(0) + "         T\n";
  t += i10(-1) + "\n";
  t += i10(0) + i10(1) + "\n";
  t += "         F" + i10(1) + "\n";
  // Ten transport steps at most: a damaged flow cannot make the run long.
  t += f10(40.0) + i10(1) + f10(1.0) + "\n" + f10(4.0) + i10(10) + f10(1.0) + f10(0.0) + "\n";
  return t;
}

std::string model_gcg() {
  return "1 50 1 0\n1.0 1e-9 1\n";
}

// The single entry lies at 1 1 1, the cell of the first well in model_link, and gives it 5.0.
std::string model_ssm() {
  return "wells\n" + i10(5) + "\n" + i10(1) + "\n" + i10(1) + i10(1) + i10(1) + f10(5.0) + i10(2) +
         "\n";
}

std::string model_link(bool free) {
  linkgen::LinkFile f;
  f.columns = 3;
  f.header.count(linkgen::Count::Wells) = 2;
  f.header.steady = 1;
  f.header.periods = 1;
  f.steps.resize(1);
  f.steps[0].thksat.assign(3, 2.0);
  // A flow of 3.0 enters at column 1, crosses two faces and leaves at column 3, so each cell
  // balances; the last cell has no face onward, hence 0.0.
  f.steps[0].qxx = {3.0, 3.0, 0.0};
  f.steps[0].list(linkgen::Term::WEL) = {{1, 1, 1, 3.0}, {1, 1, 3, -3.0}};
  // The relative path falls in the current directory, and the process id keeps parallel processes
  // from sharing the file.
  const std::string path = "korva_fuzz_model_" + std::to_string(::getpid()) + ".ftl";
  linkgen::write_link_file(f, path, free ? linkgen::Form::Free : linkgen::Form::Binary);
  std::string bytes = read_file(path);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return bytes;
}

// Pass the same flag here and to model_link, since the FREE option has to agree with the form of
// the link file.
std::string model_name_file(bool free) {
  std::vector<std::string> ftl_options;
  if (free) ftl_options.push_back("FREE");
  return korva::testing::name_file_text({{"LIST", 16, "f.lst", {}},
                                         {"BTN", 1, "f.btn", {}},
                                         {"FTL", 10, "f.ftl", ftl_options},
                                         {"SSM", 4, "f.ssm", {}},
                                         {"GCG", 9, "f.gcg", {}}});
}

std::string chemistry_database() {
  std::string db = korva::testing::water_only_database();
  // Cuts the base text at its last END so that the added blocks come before the closing one; with
  // no END, rfind gives npos and erase throws.
  db.erase(db.rfind("END\n"));
  return db +
         "SOLUTION_MASTER_SPECIES\n"
         "Na       Na+     0.0    Na      22.99\n"
         "Cl       Cl-     0.0    Cl      35.45\n"
         "Ca       Ca+2    0.0    Ca      40.08\n"
         "C        CO3-2   2.0    HCO3    12.011\n"
         "SOLUTION_SPECIES\n"
         "Na+ = Na+\n   log_k 0.0\n   -gamma 4.0 0.075\n"
         "Cl- = Cl-\n   log_k 0.0\n"
         "Ca+2 = Ca+2\n   log_k 0.0\n"
         "CO3-2 = CO3-2\n   log_k 0.0\n"
         "CO3-2 + H+ = HCO3-\n   log_k 10.329\n   delta_h -3.561 kcal\n"
         "   -analytical_expression 107.8871 0.03252849 -5151.79 -38.92561 563713.9\n"
         "PHASES\n"
         "Calcite\n   CaCO3 = CO3-2 + Ca+2\n   log_k -8.48\n   delta_h -2.297 kcal\n"
         "NAMED_EXPRESSIONS\n"
         "other\n   -log_k 0.5\n   -delta_h 1.2 kJ\n"
         "Log_alpha_13C\n   -ln_alpha1000 1.0 2.0\n   -add_logk other 0.5\n"
         "EXCHANGE_MASTER_SPECIES\n X X-\n"
         "EXCHANGE_SPECIES\n X- = X-\n log_k 0\n"
         " Na+ + X- = NaX\n log_k 0\n -gamma 4.0 0.075\n"
         " Ca+2 + 2X- = CaX2\n log_k 0.8\n"
         "END\n";
}

// SOLUTION 1-2 supplies both halves of MIX 5. The file name sel.txt has no slash, because the
// keyword harness refuses to open names with one.
std::string chemistry_input() {
  return "TITLE a seed\n"
         "SOLUTION 1-2 seawater-like\n"
         "   -units mg/l\n   -temp 20\n   -density 1.02\n   -water 0.5\n   pH 8.1 charge\n"
         "   Na 10.5\n   Cl 12 charge\n   Ca 1.0 Calcite 0.0\n   C 2 as HCO3\n   13C 1.0 0.1\n"
         "COPY solution 1 5-6\n"
         "EQUILIBRIUM_PHASES 3 quarry\n Calcite\n Dolomite -0.5 CaMg(CO3)2 2.0 dissolve_only\n"
         " -force_equality false\n"
         "REACTION 1\n NaCl 1.0\n 0.1 0.2 moles\n"
         "MIX 5\n 1 0.5\n 2 0.5\n"
         "EXCHANGE 2 clay\n X 0.1\n -equilibrate 1\n"
         "USE solution 5\nSAVE solution 4-6\n"
         "KNOBS\n -iter 250\n -step 20\n -diagonal_scale 0\n"
         "PRINT\n -reset false\n -echo_input true\n"
         "SELECTED_OUTPUT\n -file sel.txt\n -totals Ca Na\n -mol Ca+2\n -si Calcite\n"
         "END\n"
         "TITLE second simulation\n"
         "END\n";
}

}  // namespace korva::fuzz
