// kaldera: the geochemical engine on its own. Arguments: input, output, database and
// screen file, each asked for on standard input when it is missing.
#include <iostream>
#include <memory>
#include <string_view>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/core/release.h"
#include "geochem/driver/engine_start.h"
#include "geochem/driver/sim_driver.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << "Usage: kaldera INPUT [OUTPUT [DATABASE [SCREEN]]]\n"
                 "Runs the geochemical engine on the keyword input INPUT and writes its results\n"
                 "to OUTPUT (default: INPUT.out) and its log to kaldera.log. The database is the\n"
                 "file a DATABASE line at the top of the input names, else DATABASE, else\n"
                 "$KALDERA_DATABASE, else kaldera.dat; a name without a folder that is not in the\n"
                 "working directory is looked for in the installed data folder (share/korva).\n"
                 "SCREEN takes what would go to the screen. Names not given are asked for when\n"
                 "kaldera is started without arguments.\n";
    return 0;
  }
  korva::set_floating_point_modes();
  auto engine = std::make_unique<kaldera::Engine>();
  kaldera::Engine& e = *engine;

  kaldera::register_output_handler(e, kaldera::file_output_handler, nullptr);
  std::istream* database = nullptr;
  std::istream* input = nullptr;
  int result = kaldera::open_engine_files(e, argc, argv, &database, &input, 1);
  if (result == 0) result = kaldera::initialize_engine_guarded(e);
  if (result == 0) result = kaldera::load_database(e, kaldera::file_getc, database);
  if (result == 0) result = kaldera::run_input_simulations(e, kaldera::file_getc, input);
  if (result != 0) {
    // The errors are written already; keep what reached the files.
    kaldera::free_all_data(e);
    kaldera::close_input_streams(e);
    kaldera::close_output_streams(e);
    kaldera::report_lost_output(e);
    return 1;
  }
  // Lines skipped as unknown input (a misspelt keyword, text before the first keyword)
  // are warnings for the engine, but the run did not do what its input asked.
  const bool skipped_input = e.keywords.unknown_input_lines > 0;
  // A calculation that failed printed no result; the run goes on but did not succeed.
  // Any ERROR printed (a BASIC error in USER_PRINT or USER_PUNCH included) means the same.
  const bool failed = e.solver.model.failed_calculations > 0 || e.messages.errors_reported > 0;
  if (kaldera::engine_finish(e) != 0) {
    kaldera::report_lost_output(e);
    return 1;
  }
  return skipped_input || failed ? 1 : 0;
}
