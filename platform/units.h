// Fortran-style numbered units: a table from unit number to an open file, formatted
// (text records) or a little-endian byte stream without record markers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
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
  kIoWriteFailed = 28,  // the data could not be written (device full, I/O error)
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
  // Ends the file at the current position now, as the first write would: an output the
  // run will write holds nothing of an earlier run from the moment it is named.
  void truncate_here();
  // Steps back one record (to the start of the record last read or written); no-op at the
  // start. After a read that met the end of file it stays at the end, so a reread meets
  // the end again instead of an earlier record.
  void backspace();
  // 1-based number of the record last read or written (0 before the first); backspace
  // and rewind move it back. Readers name it in their error messages.
  std::int64_t record_number() const { return records_; }
  // Text of the record last read (empty before the first).
  const std::string& last_record() const { return last_record_; }

  // --- both forms ---
  void rewind();
  // Throws FatalIo (kIoWriteFailed) when buffered data cannot be written.
  void flush();
  bool at_end();
  // Byte offset of the next read or write (-1 when the file cannot tell).
  long long position() const;

  // --- byte stream (little-endian); reads return false at end of file (short read) ---
  bool read_bytes(void* dst, std::size_t n);
  bool read_i32(std::int32_t& v);
  bool read_f32(float& v);
  bool read_f64(double& v);
  // Whole arrays at once (large grids); false on a short read.
  bool read_i32s(std::span<std::int32_t> v);
  bool read_f32s(std::span<float> v);
  bool read_f64s(std::span<double> v);
  // Reads exactly width bytes into s (no trimming).
  bool read_chars(std::string& s, std::size_t width);
  void write_bytes(const void* src, std::size_t n);
  void write_i32(std::int32_t v);
  void write_f32(float v);
  void write_f64(double v);
  // Writes s cut or blank-padded to width bytes.
  void write_chars(std::string_view s, std::size_t width);

 private:
  friend class UnitTable;
  // Flushes and closes the file; false when buffered data could not be written.
  bool close_file();
  void prepare_read();
  void prepare_write();
  int number_;
  std::string path_;
  FileForm form_;
  FileAction action_;
  std::FILE* file_;
  bool truncate_pending_ = true;  // the first write truncates at its position
  bool last_was_write_ = false;
  bool eof_hit_ = false;  // the last record read met the end of the file
  std::int64_t records_ = 0;
  std::string last_record_;
};

bool file_exists(const std::string& path);
// True when the path names an existing directory (no file to read or write).
bool is_directory(const std::string& path);
// True when both paths reach one existing file, whatever the spelling or the links;
// false when either does not exist.
bool same_file(const std::string& a, const std::string& b);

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
  // Closes the unit (no-op when not connected). Throws FatalIo (kIoWriteFailed) when
  // its last data cannot be written; the unit is disconnected either way.
  void close(int number);
  // Closes every unit and never throws (safe while unwinding from an error).
  void close_all();
  // As close_all, but false and the first failure's text in *error when data was lost.
  bool close_all(std::string* error);

 private:
  std::map<int, std::unique_ptr<Unit>> units_;
};

}  // namespace korva
