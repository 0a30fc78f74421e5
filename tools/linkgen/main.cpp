// linkgen: writes a flow-transport link file from a small text description, for cases
// that need no flow model (tests, examples, simple uniform flows).
//
//   linkgen [-o OUTPUT] [--format binary|free] DESCRIPTION      ("-": standard input)
//
// The description is line-oriented, one keyword per line ('#' comments):
//
//   grid NCOL NROW NLAY             delr / delc / dz V | one value per column, row, layer
//   steady N   periods N   tag TEXT   header auto|short|extended   count NAME N
//   package LABEL   format binary|free   output PATH   quote yes|no   perline N
//   headerperline N   truncate BYTES   balance check|off
//   step PERIOD STEP                 begins a flow time step (a copy of the previous one)
//   clear   thksat V | K I J V   dry K I J   full K I J   flow x|y|z Q   storage S
//   cnh|wel|drn|riv|ghb|str|res|fhb K I J Q       mnw|drt K I J Q CODE EXTERNAL
//   recharge|evt|ets RATE [LAYER]   recharge_at|evt_at|ets_at ROW COL RATE [LAYER]
//   set LABEL K I J V | set LABEL ROW COL V   layer LABEL ROW COL K
//   label LABEL TEXT   recordstep LABEL P S   recordgrid LABEL NC NR NL
//   omit LABEL   include LABEL
//
// "flow" gives a uniform specific discharge: every face carries Q times its area (the
// thickness interpolated to the face by the widths of its two cells; the last face of a
// line is the outer face of its last cell); dry cells carry none. A description whose wet
// cells do not balance (faces, sinks and sources, storage) is refused. Recharge and
// evapotranspiration rates are per unit area and stored as volumetric flows. "linkgen
// --help" prints the full list with defaults.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "tools/linkgen/linkgen.h"

namespace {

int usage_error(const std::string& message) {
  std::cerr << "linkgen: " << message << "\n(linkgen --help lists the options)\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string description_path, output, format;
  for (int n = 1; n < argc; ++n) {
    const std::string a = argv[n];
    if (a == "--help" || a == "-h") {
      std::cout << linkgen::usage_text();
      return 0;
    }
    if (a == "-o" || a == "--format") {
      if (n + 1 >= argc) return usage_error(a + " needs a value");
      (a == "-o" ? output : format) = argv[++n];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usage_error("unknown option " + a);
    } else if (description_path.empty()) {
      description_path = a;
    } else {
      return usage_error("only one description file may be given");
    }
  }
  if (description_path.empty()) return usage_error("no description file given");

  std::string text;
  if (description_path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(description_path, std::ios::binary);
    if (!in) return usage_error("cannot read " + description_path);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }

  try {
    linkgen::Description d = linkgen::parse_description(text);
    if (format == "binary")
      d.form = linkgen::Form::Binary;
    else if (format == "free")
      d.form = linkgen::Form::Free;
    else if (!format.empty())
      return usage_error("--format takes binary or free");
    linkgen::write_description(d, output);
    std::cout << "linkgen: wrote " << (output.empty() ? d.output : output) << " ("
              << (d.form == linkgen::Form::Binary ? "binary" : "free") << ", " << d.steps.size()
              << (d.steps.size() == 1 ? " flow step)\n" : " flow steps)\n");
    return 0;
  } catch (const linkgen::DescriptionError& e) {
    std::cerr << "linkgen: " << (description_path == "-" ? "standard input" : description_path)
              << ", " << e.what() << "\n";
  } catch (const linkgen::Invalid& e) {
    std::cerr << "linkgen: " << e.what() << "\n";
  } catch (const korva::FatalIo& e) {
    std::cerr << "linkgen: " << e.text << "\n";
  }
  return 1;
}
