// The concentration-file reader, through the dumper that prints every record.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"
#include "tools/ucndump/ucndump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korva::fuzz;
  const ScratchInput here;
  write_file("f.ucn", std::string_view(reinterpret_cast<const char*>(data), size));
  std::ostringstream out, err;
  korva::tools::ucndump("f.ucn", false, out, err);
  return 0;
}
