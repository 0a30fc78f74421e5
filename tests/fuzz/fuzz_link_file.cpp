// The link-file reader in both forms: the first byte chooses the form ('F' the FREE text
// form, anything else the byte stream), the rest is the link file of the model's run.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_models.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_transport.h"

namespace {
struct Fixed {
  std::string name_binary = korva::fuzz::model_name_file(false);
  std::string name_free = korva::fuzz::model_name_file(true);
  std::string btn = korva::fuzz::model_btn();
  std::string ssm = korva::fuzz::model_ssm();
  std::string gcg = korva::fuzz::model_gcg();
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korva::fuzz;
  if (size == 0) return 0;
  const bool free = data[0] == 'F';
  const ScratchInput here;
  static const Fixed fixed;  // written by the model writers, once
  write_file("f.nam", free ? fixed.name_free : fixed.name_binary);
  write_file("f.btn", fixed.btn);
  write_file("f.ssm", fixed.ssm);
  write_file("f.gcg", fixed.gcg);
  write_file("f.ftl", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  run_transport_model(false);
  return 0;
}
