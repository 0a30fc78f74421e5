// The name file and the basic-transport input: part 1 is the name file, part 2 the
// basic-transport input; the link file, sink-source and solver inputs are the model's.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_models.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_transport.h"

namespace {
struct Fixed {
  std::string link = korva::fuzz::model_link(false);
  std::string ssm = korva::fuzz::model_ssm();
  std::string gcg = korva::fuzz::model_gcg();
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korva::fuzz;
  const auto parts = split_parts(data, size, 2);
  // Every file of the run stays in the scratch directory: the name file names no path.
  if (parts[0].find('/') != std::string::npos) return 0;
  const ScratchInput here;
  static const Fixed fixed;  // written by the model writers, once
  write_file("f.nam", parts[0]);
  write_file("f.btn", parts[1]);
  write_file("f.ftl", fixed.link);
  write_file("f.ssm", fixed.ssm);
  write_file("f.gcg", fixed.gcg);
  run_transport_model(true);
  return 0;
}
