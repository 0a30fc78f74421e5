// The geochemical engine's whole state: one object composed of plain per-subsystem
// structs. No mutable static or namespace-scope variable anywhere in the engine, so
// tests make a fresh Engine per case and later one Engine per thread reacts cells.
#pragma once

#include "geochem/core/basic_state.h"
#include "geochem/core/database.h"
#include "geochem/core/entities.h"
#include "geochem/core/formula_parser.h"
#include "geochem/core/keywords.h"
#include "geochem/core/kinetics_state.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/saved_values.h"
#include "geochem/core/settings.h"
#include "geochem/core/solver_state.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/core/work_list.h"

namespace kaldera {

struct Engine {
  // Declared first so it is destroyed last: every record points into it.
  StringPool strings;
  MessageState messages;  // handlers, counts, streams
  EngineSettings settings;
  StatusState status;
  DatabaseTables db;  // species, phases, elements, masters, logk
  WorkLists work;     // element work list, work reaction
  ParserState parser;
  EntityTables entities;  // solutions, assemblages, exchangers, surfaces, ...
  // Further subsystem state is added below.
  LineReader line_reader;  // logical lines, classes, current keyword
  KeywordState keywords;   // keyword table counts and hash table
  SavedValueStores saved;  // PUT values, rates, USER_PRINT/PUNCH, CHANGE_SURF
  KineticsState kinetics;  // BASIC command table, integrator globals
  SolverState solver;      // model arrays, Pitzer, isotopes, tally table
  BasicState basic;        // SAVE result, rate context, PUNCH column, interpreter scratch
};

}  // namespace kaldera
