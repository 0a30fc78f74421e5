// Word parser for free-format input records (name file, package inputs).
#pragma once
#include <ostream>
#include <string>

#include "platform/units.h"

namespace quorax {

// Takes the next word of line from the 1-based column on; start/stop get its first and
// last columns and column moves past it and one delimiter. line.size() is the record
// length L (the caller sizes the buffer, blank padded); column L is blanked first.
// mode 0: the word as it is; 1: upper-cased in the line; 2: read as an integer into
// ivalue; 3: read as a real into rvalue. A conversion failure is reported on
// report_unit (> 0 a unit, 0 the screen) and stops the run; with report_unit < 0 both
// values become 0 and column L of line is set to 'E'. record, when given, names the record
// being read: the message then also names the input's file, line and that record.
void UTL_PARSE_WORD(std::string& line, int& column, int& start, int& stop, int mode, int& ivalue,
                    double& rvalue, int report_unit, int input_unit, korva::UnitTable& units,
                    std::ostream& screen, std::string_view record = {});

}  // namespace quorax
