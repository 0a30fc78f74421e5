// A fresh engine whose file handler writes to string streams.
#pragma once

#include <sstream>

#include "geochem/core/engine.h"

namespace kaldera::testing {

struct CapturedEngine {
  Engine e;
  std::ostringstream screen, output, log, selected, dump, stderr_text;

  CapturedEngine() {
    // Every stream pointer set below targets a member of this same object, so it must stay at its
    // address while its engine can still emit.
    register_output_handler(e, file_output_handler, nullptr);
    EngineStreams& s = e.messages.streams;
    s.screen_stream = &screen;
    s.output_stream = &output;
    s.log_stream = &log;
    s.selected_output_stream = &selected;
    s.dump_stream = &dump;
    s.error_stream = &stderr_text;
  }
  // Empties the captured text only; the streams stay attached.
  void clear() {
    for (std::ostringstream* o : {&screen, &output, &log, &selected, &dump, &stderr_text})
      o->str("");
  }
};

}  // namespace kaldera::testing
