// An engine for the geochemical benchmarks: its output silenced, a database read and one
// water speciated as solution 1, ready to be speciated again in a reaction state.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/engine_init.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/input/keywords.h"
#include "geochem/input/tidy.h"
#include "geochem/solver/equilibrium.h"

namespace korva::bench {

inline int quiet(kaldera::Engine&, int, int, const std::string&, int, void*, const std::string&) {
  return 1;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SpeciatedWater {
  std::unique_ptr<kaldera::Engine> e = std::make_unique<kaldera::Engine>();
  kaldera::string_input in;
  kaldera::solution* sol = nullptr;

  int read(const std::string& text, int database) {
    in = kaldera::string_input{text, 0};
    kaldera::install_read_callback(*e, kaldera::string_getc, &in, database);
    return kaldera::run_guarded(*e, [&] {
      kaldera::read_input_keywords(*e);
      kaldera::tidy_after_read(*e);
    });
  }

  // database: a file of data/; water: the SOLUTION 1 block and END.
  SpeciatedWater(const std::string& database, const std::string& water) {
    kaldera::run_guarded(*e, [&] { kaldera::initialize_engine(*e); });
    kaldera::register_output_handler(*e, quiet, nullptr);
    if (read(file_text(std::string(KORVA_SOURCE_DIR) + "/data/" + database), 1) != 0) std::abort();
    if (read(water, 0) != 0) std::abort();
    // A coupled run keeps the screen status line off inside its cell loop.
    e->settings.print.status = 0;
    kaldera::run_guarded(*e, [&] { kaldera::run_initial_solutions(*e, 0); });
    sol = kaldera::find_solution(*e, 1, nullptr, 0);
    if (sol == nullptr) std::abort();
  }

  int speciate() {
    int converged = 0;
    kaldera::run_guarded(*e, [&] { converged = kaldera::speciate_solution_reaction(*e, sol); });
    return converged;
  }
};

}  // namespace korva::bench
