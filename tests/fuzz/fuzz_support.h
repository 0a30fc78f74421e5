// What every harness shares: one fuzz input split into the files of a run, and a private
// scratch directory that each input starts from empty, so no state passes between inputs
// and nothing is written into the source tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korva::fuzz {

// Files of one input are separated by a form feed; at most `count` parts, the last one
// keeps any further form feeds. Missing parts are empty.
inline constexpr char kPartSeparator = '\f';
std::vector<std::string> split_parts(const std::uint8_t* data, std::size_t size, std::size_t count);
std::string join_parts(const std::vector<std::string>& parts);

// The working directory of one input: a fresh directory under the system's temporary
// directory (made once, removed at exit), emptied and entered for the input's lifetime.
// The previous working directory comes back afterwards, so that the fuzzer's own
// corpus and artifact paths keep their meaning.
class ScratchInput {
 public:
  ScratchInput();
  ~ScratchInput();
  ScratchInput(const ScratchInput&) = delete;
  ScratchInput& operator=(const ScratchInput&) = delete;

 private:
  std::string previous_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

}  // namespace korva::fuzz
