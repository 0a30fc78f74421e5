// Dumper of the byte-stream concentration files: every header and the values, as text.
#pragma once
#include <ostream>
#include <string>

#include "transport/framework/btn5.h"

namespace korva::tools {

// One record as text: a header line, then one line per row ("ROW i:" and the values).
// Numbers are the shortest texts that read back as the same single-precision values.
std::string format_ucn_record(int index, const quorax::UcnRecord& record, bool headers_only);

// Dumps the file at path to out; problems go to err. Returns the exit status: 0 when
// every record was read, 1 when the file cannot be opened, 2 when it ends inside a
// record or a header cannot describe a layer (the records before it are printed).
int ucndump(const std::string& path, bool headers_only, std::ostream& out, std::ostream& err);

}  // namespace korva::tools
