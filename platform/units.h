// Fortran-style numbered units: a table from unit number to an open file, formatted
// (text records) or a little-endian byte stream without record markers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace korva {

enum class FileForm { Formatted, Stream };
// Old: must exist. New: must not exist. Unknown: opened when it exists, created otherwise.
enum class FileStatus { Old, New, Unknown };
enum class FileAction { Read, ReadWrite };

// Error numbers carried by FatalIo from the unit layer.
enum IoError : int {
  kIoFileNotFound = 2,
  kIoFileExists = 17,
  kIoCannotOpen = 5,
  kIoNotConnected = 9,
  kIoReadOnly = 13,
  kIoEndOfFile = 24,
  kIoBadData = 22,
};

class Unit {
 public:
  Unit(int number, std::string path, FileForm form, FileAction action, std::FILE* file);
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  int number() const { return number_; }
  const std::string& path() const { return path_; }
  FileForm form() const { return form_; }
  FileAction action() const { return action_; }

  // --- formatted records ---
  // Reads the next record without its line end ("\n" or "\r\n"); false at end of file.
  bool read_record(std::string& line);
  // Writes one record and a line end. The first write after open, rewind or backspace
  // truncates the file at the current position, so no stale bytes survive a rerun.
  void write_record(std::string_view line);
  // Steps back one record (to the start of the record last read or written); no-op at the start.
  void backspace();

  // --- both forms ---
  void rewind();
  void flush();
  bool at_end();

  // --- byte stream (little-endian); reads return false at end of file (short read) ---
  bool read_bytes(void* dst, std::size_t n);
  bool read_i32(std::int32_t& v);
  bool read_f32(float& v);
  bool read_f64(double& v);
  // Reads exactly width bytes into s (no trimming).
  bool read_chars(std::string& s, std::size_t width);
  void write_bytes(const void* src, std::size_t n);
  void write_i32(std::int32_t v);
  void write_f32(float v);
  void write_f64(double v);
  // Writes s cut or blank-padded to width bytes.
  void write_chars(std::string_view s, std::size_t width);

 private:
  void prepare_write();
  int number_;
  std::string path_;
  FileForm form_;
  FileAction action_;
  std::FILE* file_;
  bool truncate_pending_ = true;  // the first write truncates at its position
  bool last_was_write_ = false;
};

bool file_exists(const std::string& path);

class UnitTable {
 public:
  UnitTable() = default;
  ~UnitTable();
  UnitTable(const UnitTable&) = delete;
  UnitTable& operator=(const UnitTable&) = delete;

  // Connects path to number, closing whatever the number was connected to. Throws
  // FatalIo on failure (Old file missing, New file present, open refused).
  Unit& open(int number, const std::string& path, FileForm form, FileStatus status,
             FileAction action);
  // As open, but returns nullptr and sets *error instead of throwing (callers that retry).
  Unit* try_open(int number, const std::string& path, FileForm form, FileStatus status,
                 FileAction action, std::string* error = nullptr);
  Unit* find(int number);
  // Throws FatalIo (kIoNotConnected) when the number is not connected.
  Unit& get(int number);
  bool is_open(int number) const { return units_.count(number) != 0; }
  void close(int number);
  void close_all();

 private:
  std::map<int, std::unique_ptr<Unit>> units_;
};

}  // namespace korva
