// The keyword reader on a database (part 1) and a simulation input (part 2), read from
// memory by a fresh engine per input, as the kaldera program reads its two files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/messages.h"
#include "geochem/driver/engine_start.h"
#include "geochem/driver/sim_driver.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Files the input asks for (selected output, dump) open only inside the scratch
// directory.
int scratch_file_handler(kaldera::Engine& e, int action, int type, const std::string& text,
                         int stop, void* cookie, const std::string& message) {
  if (action == kaldera::action_open && text.find('/') != std::string::npos) return 0;
  return kaldera::file_output_handler(e, action, type, text, stop, cookie, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korva::fuzz;
  const auto parts = split_parts(data, size, 2);
  const ScratchInput here;
  std::istringstream database(parts[0]);
  std::istringstream input(parts[1]);
  std::ostringstream output, screen, errors;
  auto engine = std::make_unique<kaldera::Engine>();
  kaldera::Engine& e = *engine;
  kaldera::register_output_handler(e, scratch_file_handler, nullptr);
  kaldera::EngineStreams& s = e.messages.streams;
  s.output_stream = &output;
  s.screen_stream = &screen;
  s.log_stream = &output;
  s.error_stream = &errors;
  int result = kaldera::initialize_engine_guarded(e);
  if (result == 0) result = kaldera::load_database(e, kaldera::file_getc, &database);
  if (result == 0) result = kaldera::run_input_simulations(e, kaldera::file_getc, &input);
  if (result == 0) kaldera::print_end_of_run(e);
  return 0;
}
