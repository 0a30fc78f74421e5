/*
 * Keeps the complete help text of the link-file generator in one raw string literal and hands it
 * out as a view. There is no state and no required order of calls. The text is also the reference
 * for the description language: command line, water-balance rule, keywords by group and a small
 * example. Nothing here parses or enforces it, so a keyword, default or exit status changed in the
 * code that implements it has to be changed here by hand as well.
 */
#include "tools/linkgen/linkgen.h"

namespace linkgen {

// The view points at a string literal, which lives as long as the program, so callers need not
// copy it or worry about its lifetime. Its length is found by searching for the terminating null,
// so a null character inside the text would cut it short.
std::string_view usage_text() {
  // Everything up to the closing delimiter is output: line breaks, leading blanks and quotes come
  // out as typed, and a backslash is no escape. The text must not hold a closing parenthesis
  // directly followed by a double quote, which would end the literal early. The example at the end
  // has to satisfy the balance rule: with unit widths and thickness each face has area 1, so the
  // flow of 0.5 is given by the constant head in column 1 and taken by the one in column 10.
  return R"(usage: linkgen [-o OUTPUT] [--format binary|free] DESCRIPTION
       linkgen --help

Writes a flow-transport link file from a line-oriented description (DESCRIPTION, or
"-" for standard input). -o and --format override the description's "output" and
"format" lines. Exit status 0 when the file was written, 1 otherwise (nothing is
left behind then).

Water balance: before writing, every wet cell of every step must balance its flows:
the faces it shares with other cells (the outer face of the last cell of a line is not
used by the transport model), its wells and other point sinks and sources, recharge
and evapotranspiration, and storage. A description whose cells do not balance within
1e-5 of their through-flow is refused, naming the worst cell and its imbalance: a
transport run on such a file piles up or loses mass while its budget still closes. A
uniform flow needs constant-head cells (or wells) at both ends that give and take it.

One keyword per line, case does not matter; words are separated by blanks; '...' or
"..." keep blanks in a word; '#' starts a comment. K I J are layer, row, column.

File:
  grid NCOL NROW NLAY        the grid (before any delr, delc, dz or step line)
  delr V | V1 .. VNCOL       column widths (default 1)
  delc V | V1 .. VNROW       row widths (default 1)
  dz V | V1 .. VNLAY         layer thicknesses (default 1)
  steady N                   steady-state flag (0 transient; default 1)
  periods N                  flow stress periods (default: the largest step period)
  tag TEXT                   version tag (default QUOR4.00.00)
  header auto|short|extended the header layout (auto: extended exactly for QUOR4.00.00)
  count NAME N               set a header count: wells drains recharge evt rivers ghb
                             cnh streams reservoirs fhb drt ets tlk ibs lak mnw
                             user1 user2 user3 (default: from the steps' entries)
  package LABEL              the package is present even with no entries (e.g. WEL)
  format binary|free         byte stream (default) or list-directed text
  output PATH                the file to write
  quote yes|no               free form: tag and labels quoted and padded (default yes)
  perline N                  free form: values per line (default 10)
  headerperline N            free form: header values per line (default 0: one line)
  truncate BYTES             cut the written file to BYTES bytes
  balance check|off          refuse unbalanced cells (default), or write them anyway

Flow steps (a step starts as a copy of the previous one, without its record faults):
  step PERIOD STEP           begin a flow time step
  clear                      empty the current step
  thksat V | K I J V         saturated thickness written (default the layer's dz)
  dry K I J                  the dry-cell marker (single-precision 1e30)
  full K I J                 the -111 marker (full thickness)
  flow x|y|z Q               uniform specific discharge along an axis; the face flows
                             are Q times the face area, the last face of a line being
                             the outer face of its last cell; dry cells carry no flow
  storage S                  storage flow per unit saturated volume (transient only)
  cnh|chd K I J Q            constant-head cell flow (the CNH list is always written)
  wel|well, drn|drain, riv|river, ghb, str|stream, res|reservoir, fhb   K I J Q
  mnw, drt K I J Q CODE EXTERNAL
  recharge|rch RATE [LAYER]  areal rate per unit area at every position (layer 1)
  recharge_at|rch_at ROW COL RATE [LAYER]
  evt, ets RATE [LAYER]; evt_at, ets_at ROW COL RATE [LAYER]   (outflow is negative)
  set LABEL K I J V          a stored value of THKSAT, QXX, QYY, QZZ or STO
  set LABEL ROW COL V        a stored flux of RCH, EVT or ETS
  layer LABEL ROW COL K      a stored layer index of RCH, EVT or ETS

Record faults of the current step (for tests of a reader):
  label LABEL TEXT           write TEXT as the record's label
  recordstep LABEL P S       write another period and step in the record
  recordgrid LABEL NC NR NL  write another grid size in the record
  omit LABEL | include LABEL leave a record out, or write one that is not due

Point entries are written as given, also outside the grid. Flow values are stored
volumetric, as a flow model writes them; in the byte stream reals are 4-byte.

Example:
  grid 10 1 1
  delr 1.0
  format free
  output flow.ftl
  step 1 1
  flow x 0.5
  chd 1 1 1 0.5
  chd 1 1 10 -0.5
)";
}

}  // namespace linkgen
