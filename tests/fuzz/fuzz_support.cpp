/*
 * Cuts a fuzz input into files and gives each run an emptied working directory. One scratch path
 * serves the whole process: the first ScratchInput creates it, later ones clear and re-enter it.
 * Relative names given to write_file and read_file land there only while a ScratchInput is alive,
 * and a second one made meanwhile would clear the first one's files.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korva::fuzz {

namespace {

std::filesystem::path& scratch() {
  static std::filesystem::path path;
  return path;
}

void remove_scratch() {
  std::error_code ec;
  if (!scratch().empty()) std::filesystem::remove_all(scratch(), ec);
}

}  // namespace

std::vector<std::string> split_parts(const std::uint8_t* data, std::size_t size,
                                     std::size_t count) {
  std::vector<std::string> parts(count);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  // With a count of 2, "a\fb\fc" gives "a" and "b\fc". For "a\f" the second pass starts with at
  // equal to the size, where substr still yields an empty part.
  for (std::size_t i = 0; i < count && at <= text.size(); ++i) {
    const std::size_t end = i + 1 == count ? std::string_view::npos : text.find(kPartSeparator, at);
    if (end == std::string_view::npos) {
      parts[i] = std::string(text.substr(at));
      break;
    }
    parts[i] = std::string(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kPartSeparator;
    out += parts[i];
  }
  return out;
}

ScratchInput::ScratchInput() : previous_(std::filesystem::current_path().string()) {
  if (scratch().empty()) {
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "korva_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
    scratch() = pattern;
    // Registered after scratch() has built its static path, so at exit the handler runs before
    // that path is destroyed.
    std::atexit(remove_scratch);
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(scratch(), ec))
    std::filesystem::remove_all(entry.path(), ec);
  std::filesystem::current_path(scratch());
}

// The error_code form keeps a failed return from throwing out of the destructor, which would end
// the process.
ScratchInput::~ScratchInput() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace korva::fuzz
