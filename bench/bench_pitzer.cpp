// Speciation of standard seawater under the Pitzer model in a reaction state, with the
// model reused and the totals nudged between calls as a cell of a coupled run sees them.
// Reports microseconds per speciation, Newton and gamma iterations per call.
#include <benchmark/benchmark.h>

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

namespace {

int quiet(kaldera::Engine&, int, int, const std::string&, int, void*, const std::string&) {
  return 1;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Seawater {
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

  Seawater() {
    kaldera::run_guarded(*e, [&] { kaldera::initialize_engine(*e); });
    kaldera::register_output_handler(*e, quiet, nullptr);
    if (read(file_text(std::string(KORVA_SOURCE_DIR) + "/data/kaldera-pitzer.dat"), 1) != 0)
      std::abort();
    const std::string water =
        "SOLUTION 1 seawater\n units mol/kgw\n pH 8.22\n Na 0.48606\n K 0.01058\n"
        " Mg 0.05474\n Ca 0.01066\n Cl 0.56576 charge\n S(6) 0.02927\n Alkalinity 0.00238\n"
        "END\n";
    if (read(water, 0) != 0) std::abort();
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

void BM_PitzerSeawaterModelReused(benchmark::State& state) {
  Seawater g;
  if (g.speciate() != 1) state.SkipWithError("speciation failed");
  kaldera::concentration_entry* first = &g.sol->totals.front();
  const double base = first->moles;
  long calls = 0, newton = 0, gamma = 0;
  for (auto _ : state) {
    first->moles = base * (1.0 + 1e-3 * static_cast<double>(calls % 7));
    if (g.speciate() != 1) state.SkipWithError("speciation failed");
    newton += g.e->solver.model.iteration_count;
    gamma += g.e->solver.pitzer.gamma_iteration_count;
    ++calls;
  }
  first->moles = base;
  state.counters["newton/call"] = calls > 0 ? static_cast<double>(newton) / calls : 0.0;
  state.counters["gamma/call"] = calls > 0 ? static_cast<double>(gamma) / calls : 0.0;
  state.counters["reused"] = g.e->solver.model.model_unchanged;
}
BENCHMARK(BM_PitzerSeawaterModelReused)->Unit(benchmark::kMicrosecond);

}  // namespace
