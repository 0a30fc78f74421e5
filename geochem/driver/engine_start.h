// The engine's outer shell: start and finish of a run, and the engine's files.
#pragma once

#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace kaldera {

struct Engine;

// Opens "kainp.dat", "kaout.dat", the database and the log, initialises the engine,
// reads the database and runs the input. 0 when the engine is ready; otherwise the
// error count of the step that failed, after every engine datum was released.
int engine_start(Engine& e);
// End-of-run text, release of all data, streams closed. 0, or the error count of a
// fatal error in the end-of-run report, or 1 when a file written lost data
// (write_failure_text names it; no end-of-run text is written then).
int engine_finish(Engine& e);
// After the streams are closed: "ERROR: write failed, file NAME ..." on standard error
// when a file written lost data; nothing otherwise.
void report_lost_output(const Engine& e);

// argv[0] is not used; argv[1] input, argv[2] output, argv[3] database, argv[4] screen.
// Missing names are asked for on standard input. 0, or the error count of a fatal error.
int open_engine_files(Engine& e, int argc, const char* const* argv, std::istream** database_stream,
                      std::istream** input_stream, int log_flag);

// One of the two streams is set, by the mode: "r" in, "w" out.
struct opened_file {
  std::unique_ptr<std::ifstream> in;
  std::unique_ptr<std::ofstream> out;
};

// Opens name (in: the default; out: the name opened), asking on standard input unless
// no_prompt is 1, and again after every failure. The end of standard input while asking
// is a fatal error, so the loop always ends.
opened_file open_file_with_prompt(Engine& e, std::string_view prompt, std::string& name,
                                  const char* mode, int no_prompt);

// The read callback for files: the cookie is the std::istream.
int file_getc(void* cookie);

int close_output_streams(Engine& e);
int close_input_streams(Engine& e);

}  // namespace kaldera
