// Numbered units over stdio. Text files are opened in binary mode so that file offsets
// are byte counts (backspace and truncation work on them); "\r\n" is handled by hand.
#include "platform/units.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/errors.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korva {

namespace {

// Reads and writes files addressed by number, as text records or as little-endian binary values,
// and keeps a table of the open ones. A table entry owns its unit and the unit owns its stdio
// stream, so closing a number ends both. Transfers first pass a preparation step that shares a
// flag for the last direction: turning to reading repositions the stream, turning to writing cuts
// the file at the current position. Record reads also note an end-of-file hit, which stepping back
// depends on. Failed transfers throw FatalIo, while running out of data returns false.
std::string where(int number, const std::string& path) {
  return ", unit " + std::to_string(number) + ", file " + path;
}

// The unit number and path are appended here, so callers pass only the bare reason.
[[noreturn]] void fail(int code, const std::string& what, int number, const std::string& path) {
  throw FatalIo{code, what + where(number, path)};
}

// Only a regular file can be cut; a device or a pipe has nothing to cut.
bool truncate_file(std::FILE* f, long long size) {
#if defined(_WIN32)
  return _chsize_s(_fileno(f), size) == 0;
#else
  if (ftruncate(fileno(f), static_cast<off_t>(size)) == 0) return true;
  struct stat st {};
  // A failed cut still counts as success when the stream is known not to be a regular file.
  return fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode);
#endif
}

// Swapping bytes is its own inverse, so the write functions use this too. On a little-endian
// machine the value passes through unchanged.
template <typename T>
T from_little(T v) {
  if constexpr (std::endian::native == std::endian::big) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    std::memcpy(&v, b, sizeof(T));
  }
  return v;
}

}  // namespace

// Takes ownership of file; the stream is closed by close_file or the destructor.
Unit::Unit(int number, std::string path, FileForm form, FileAction action, std::FILE* file)
    : number_(number), path_(std::move(path)), form_(form), action_(action), file_(file) {}

// The result is dropped here, so a caller that must know whether the last data reached the file
// calls close_file first.
Unit::~Unit() {
  close_file();
}

// May be called repeatedly: once the stream is gone it reports success.
bool Unit::close_file() {
  if (!file_) return true;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  // fclose stands left of the && so that the stream is released even when the flush failed.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

void Unit::prepare_read() {
  if (last_was_write_) {
    // stdio needs a positioning call between a write and a read.
    std::fflush(file_);
    std::fseek(file_, 0, SEEK_CUR);
    last_was_write_ = false;
  }
}

void Unit::prepare_write() {
  if (action_ != FileAction::ReadWrite)
    fail(kIoReadOnly, "write to a read-only file", number_, path_);
  // Only the first write of a run cuts the file; later ones continue at its end.
  if (last_was_write_) return;
  // A write ends the file here: nothing of an older, longer file may follow it.
  long long pos = std::ftell(file_);
  // The order matters: the flush comes before the cut, and the seek drops read-ahead data and
  // permits the change from reading to writing. After reading two of five records, a write removes
  // the last three.
  if (pos >= 0) {
    std::fflush(file_);
    if (!truncate_file(file_, pos)) fail(kIoWriteFailed, "cannot truncate file", number_, path_);
    std::fseek(file_, pos, SEEK_SET);
  }  // else a pipe or terminal: nothing to position or cut
  truncate_pending_ = false;
  eof_hit_ = false;
  last_was_write_ = true;
}

void Unit::truncate_here() {
  prepare_write();
}

// Returns false only if nothing at all was left to read. A last record without a line end is
// returned as a normal one, and the next call reports the end.
bool Unit::read_record(std::string& line) {
  prepare_read();
  line.clear();
  eof_hit_ = false;
  char buf[4096];
  bool any = false;
  // Records longer than the buffer arrive in pieces of up to 4095 characters and are joined until
  // a newline appears.
  while (std::fgets(buf, sizeof buf, file_)) {
    any = true;
    std::size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
      line.append(buf, n - 1);
      // Tested on the joined line, not the buffer, so a "\r" that ended the previous piece is
      // removed too.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ++records_;
      last_record_ = line;
      return true;
    }
    line.append(buf, n);
  }
  if (std::ferror(file_)) fail(kIoBadData, "read error", number_, path_);
  if (!any) {
    eof_hit_ = true;
    return false;
  }
  // Last record without a line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++records_;
  last_record_ = line;
  return true;
}

// Ends the record with a bare "\n" on every platform. As prepare_write runs first, whatever
// followed the current position is gone.
void Unit::write_record(std::string_view line) {
  prepare_write();
  if (!line.empty() && std::fwrite(line.data(), 1, line.size(), file_) != line.size())
    fail(kIoWriteFailed, "write failed", number_, path_);
  if (std::fputc('\n', file_) == EOF) fail(kIoWriteFailed, "write failed", number_, path_);
  ++records_;
}

// Steps back one record by searching the bytes for the previous newline. Clearing last_was_write_
// makes the next write cut the file at the new position.
void Unit::backspace() {
  if (last_was_write_) std::fflush(file_);
  last_was_write_ = false;
  truncate_pending_ = true;
  if (eof_hit_) {
    // After an end-of-file the file is already positioned after its last record.
    eof_hit_ = false;
    // The seek clears the stream's end-of-file mark. The record count stays, since no record was
    // stepped over; a second call then goes back over the last record.
    std::fseek(file_, 0, SEEK_CUR);
    return;
  }
  if (records_ > 0) --records_;
  long long pos = std::ftell(file_);
  // Already at the start, or the stream has no position.
  if (pos <= 0) {
    std::fseek(file_, 0, SEEK_SET);
    return;
  }
  // Skip the line end of the record being stepped over, then find the one before it.
  char buf[4096];
  long long p = pos;
  bool skipped_end = false;
  long long target = 0;
  bool found = false;
  // Reads blocks backwards from pos. For "ab\ncd\n" at offset 6, the newline at 5 is skipped as
  // the record's own end and the one at 2 ends the search, so the target is 3, the start of "cd".
  while (p > 0 && !found) {
    long long chunk =
        p < static_cast<long long>(sizeof buf) ? p : static_cast<long long>(sizeof buf);
    long long start = p - chunk;
    std::fseek(file_, start, SEEK_SET);
    std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(chunk), file_);
    for (long long i = static_cast<long long>(got) - 1; i >= 0; --i) {
      if (!skipped_end) {
        skipped_end = true;
        // Only a newline in the very last byte is skipped; an unterminated last record has none,
        // and its byte is tested as data.
        if (buf[i] == '\n') continue;
      }
      if (buf[i] == '\n') {
        target = start + i + 1;
        found = true;
        break;
      }
    }
    p = start;
  }
  // No earlier newline means that the record is the first one, which starts at 0.
  std::fseek(file_, found ? target : 0, SEEK_SET);
}

// Does not shorten the file itself, but a write straight afterwards starts at offset 0 and so
// drops all old content.
void Unit::rewind() {
  if (last_was_write_) std::fflush(file_);
  std::fseek(file_, 0, SEEK_SET);
  std::clearerr(file_);
  last_was_write_ = false;
  truncate_pending_ = true;
  eof_hit_ = false;
  records_ = 0;
  last_record_.clear();
}

// Gives -1 for a closed unit and for a stream that cannot tell its position.
long long Unit::position() const {
  return file_ ? static_cast<long long>(std::ftell(file_)) : -1;
}

void Unit::flush() {
  if (std::fflush(file_) != 0 || std::ferror(file_))
    fail(kIoWriteFailed, std::string("write failed (") + std::strerror(errno) + ")", number_,
         path_);
}

bool Unit::at_end() {
  // The first write cut the file here, so nothing can follow. Returning early also avoids a read
  // right after a write, which stdio does not allow without a positioning call.
  if (last_was_write_) return true;
  int c = std::fgetc(file_);
  if (c == EOF) {
    // Peeking must leave no end mark behind. eof_hit_ is not set either, so a following backspace
    // steps over the last record.
    std::clearerr(file_);
    return true;
  }
  std::ungetc(c, file_);
  return false;
}

// All or nothing for the caller: a short read returns false, though the bytes that were there have
// been consumed and dst is partly filled.
bool Unit::read_bytes(void* dst, std::size_t n) {
  prepare_read();
  if (n == 0) return true;
  std::size_t got = std::fread(dst, 1, n, file_);
  if (got != n) {
    if (std::ferror(file_)) fail(kIoBadData, "read error", number_, path_);
    std::clearerr(file_);
    return false;
  }
  return true;
}

bool Unit::read_i32(std::int32_t& v) {
  // Reading into a temporary leaves v unchanged when the data runs out.
  std::int32_t t;
  if (!read_bytes(&t, sizeof t)) return false;
  v = from_little(t);
  return true;
}

bool Unit::read_f32(float& v) {
  std::uint32_t t;
  if (!read_bytes(&t, sizeof t)) return false;
  v = std::bit_cast<float>(from_little(t));
  return true;
}

bool Unit::read_f64(double& v) {
  std::uint64_t t;
  if (!read_bytes(&t, sizeof t)) return false;
  v = std::bit_cast<double>(from_little(t));
  return true;
}

// Reads straight into the caller's array, so unlike the single-value form a false return may leave
// it partly overwritten.
bool Unit::read_i32s(std::span<std::int32_t> v) {
  if (!read_bytes(v.data(), v.size_bytes())) return false;
  if constexpr (std::endian::native == std::endian::big)
    for (auto& x : v) x = from_little(x);
  return true;
}

bool Unit::read_f32s(std::span<float> v) {
  if (!read_bytes(v.data(), v.size_bytes())) return false;
  if constexpr (std::endian::native == std::endian::big)
    for (auto& x : v) x = std::bit_cast<float>(from_little(std::bit_cast<std::uint32_t>(x)));
  return true;
}

bool Unit::read_f64s(std::span<double> v) {
  if (!read_bytes(v.data(), v.size_bytes())) return false;
  if constexpr (std::endian::native == std::endian::big)
    for (auto& x : v) x = std::bit_cast<double>(from_little(std::bit_cast<std::uint64_t>(x)));
  return true;
}

// Fixed-width field: padding blanks are kept. After a false return s still has width characters,
// not all of them from the file.
bool Unit::read_chars(std::string& s, std::size_t width) {
  s.resize(width);
  return read_bytes(s.data(), width);
}

// prepare_write runs even for n == 0, so an empty write still cuts the file at the current
// position.
void Unit::write_bytes(const void* src, std::size_t n) {
  prepare_write();
  if (n != 0 && std::fwrite(src, 1, n, file_) != n)
    fail(kIoWriteFailed, "write failed", number_, path_);
}

void Unit::write_i32(std::int32_t v) {
  v = from_little(v);
  write_bytes(&v, sizeof v);
}

void Unit::write_f32(float v) {
  std::uint32_t t = from_little(std::bit_cast<std::uint32_t>(v));
  write_bytes(&t, sizeof t);
}

void Unit::write_f64(double v) {
  std::uint64_t t = from_little(std::bit_cast<std::uint64_t>(v));
  write_bytes(&t, sizeof t);
}

// Always writes exactly width bytes: with width 5, "abc" gets two blanks and "abcdefg" is cut to
// "abcde".
void Unit::write_chars(std::string_view s, std::size_t width) {
  std::string t(s.substr(0, std::min(s.size(), width)));
  t.resize(width, ' ');
  write_bytes(t.data(), t.size());
}

// An error while looking, such as a folder that may not be searched, counts as not existing.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// Compares the files themselves and not the spelling, so a link and its target are the same file.
bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

UnitTable::~UnitTable() {
  close_all();
}

// Turns the exception of open into a null pointer and an optional message. The unit previously on
// this number is closed even when the open fails.
Unit* UnitTable::try_open(int number, const std::string& path, FileForm form, FileStatus status,
                          FileAction action, std::string* error) {
  try {
    return &open(number, path, form, status, action);
  } catch (const FatalIo& e) {
    if (error) *error = e.text;
    return nullptr;
  }
}

Unit& UnitTable::open(int number, const std::string& path, FileForm form, FileStatus status,
                      FileAction action) {
  // Closing first writes out pending data, so reopening the same file under the same number sees
  // its full content.
  close(number);
  std::error_code ec;
  if (path.empty()) fail(kIoCannotOpen, "no file name given", number, path);
  bool exists = std::filesystem::exists(path, ec);
  if (exists && std::filesystem::is_directory(path, ec))
    fail(kIoCannotOpen, "cannot open a directory", number, path);
  if (status == FileStatus::Old && !exists) fail(kIoFileNotFound, "file not found", number, path);
  if (status == FileStatus::New && exists) fail(kIoFileExists, "file already exists", number, path);

  std::FILE* f = nullptr;
  if (!exists) {
    // "x" refuses a file that appeared since the check instead of overwriting it.
    f = std::fopen(path.c_str(), "wbx");
    // A missing file is created empty even for reading. The "wbx" stream can only write, so it is
    // closed and the file reopened in the mode that is needed.
    if (f && action == FileAction::Read) {
      std::fclose(f);
      f = std::fopen(path.c_str(), "rb");
    } else if (f) {
      std::fclose(f);
      f = std::fopen(path.c_str(), "r+b");
    }
  } else {
    // An existing file is opened at its start with its content intact; it is cut only by the first
    // write.
    f = std::fopen(path.c_str(), action == FileAction::Read ? "rb" : "r+b");
  }
  if (!f) {
    // errno is saved at once because building the message may change it.
    int err = errno;
    fail(err == EACCES ? kIoReadOnly : kIoCannotOpen,
         std::string("cannot open file (") + std::strerror(err) + ")", number, path);
  }
  auto unit = std::make_unique<Unit>(number, path, form, action, f);
  Unit& ref = *unit;
  units_[number] = std::move(unit);
  // The unit lives on the heap, so the reference stays valid while other numbers come and go,
  // until this one is closed or reopened.
  return ref;
}

Unit* UnitTable::find(int number) {
  auto it = units_.find(number);
  return it == units_.end() ? nullptr : it->second.get();
}

// For callers that require a connected unit; find is the form that reports a missing one with
// null.
Unit& UnitTable::get(int number) {
  Unit* u = find(number);
  if (!u)
    throw FatalIo{kIoNotConnected,
                  "unit not connected, unit " + std::to_string(number) + ", file (none)"};
  return *u;
}

void UnitTable::close(int number) {
  auto it = units_.find(number);
  if (it == units_.end()) return;
  // The unit leaves the table before it is closed, so the number is free even if the close fails
  // and throws. The local pointer keeps the path alive for the message.
  std::unique_ptr<Unit> u = std::move(it->second);
  units_.erase(it);
  if (!u->close_file()) fail(kIoWriteFailed, "write failed on close", number, u->path());
}

void UnitTable::close_all() {
  // Failures are ignored here instead of thrown, which lets the destructor use this form.
  close_all(nullptr);
}

bool UnitTable::close_all(std::string* error) {
  bool ok = true;
  for (auto& [number, u] : units_) {
    // close_file stands before the test of ok, so every unit is closed even after a failure. Only
    // the first failure is reported.
    if (!u->close_file() && ok) {
      ok = false;
      if (error) *error = "write failed on close" + where(number, u->path());
    }
  }
  units_.clear();
  return ok;
}

}  // namespace korva
