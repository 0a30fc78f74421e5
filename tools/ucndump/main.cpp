// ucndump: prints every header and the values of a byte-stream concentration file
// (KORVAnnn.UCN, KORVAnnnS.UCN).
//
//   ucndump [--headers] FILE
//
// One "RECORD n:" line per layer record with its header fields, then "ROW i:" lines with
// the layer's values; "RECORDS n" closes a file read to its end. --headers leaves out the
// values. Exit status 0, 1 for a usage error, a file that cannot be opened or a dump that
// cannot be written (a full disk), 2 for a file that ends inside a record or holds a
// header that cannot describe a layer.
#include <iostream>
#include <string>

#include "tools/ucndump/ucndump.h"

int main(int argc, char** argv) {
  bool headers_only = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headers") {
      headers_only = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << "usage: ucndump [--headers] FILE\n";
      return 0;
    } else if (path.empty() && !arg.empty() && arg[0] != '-') {
      path = arg;
    } else {
      std::cerr << "ucndump: unexpected argument " << arg << "\nusage: ucndump [--headers] FILE\n";
      return 1;
    }
  }
  if (path.empty()) {
    std::cerr << "usage: ucndump [--headers] FILE\n";
    return 1;
  }
  return korva::tools::ucndump(path, headers_only, std::cout, std::cerr);
}
