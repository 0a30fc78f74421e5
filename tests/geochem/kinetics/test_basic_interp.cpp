/*
 * Drives the Basic interpreter inside the geochemistry engine as its callers do and checks exactly
 * what it writes, returns and saves. A small harness owns one engine, one compiled program and one
 * transcript; a message handler registered on the engine appends output, errors and warnings to
 * the transcript in arrival order, so their interleaving is part of the comparison. Program text
 * is compiled first and then driven by command text such as "run". Two tables cover statements and
 * expressions, and separate tests write engine fields directly between compiling and running to
 * check what programs read from the engine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/strings.h"
#include "geochem/kinetics/basic_chem.h"
#include "geochem/kinetics/basic_interp.h"
#include "geochem/kinetics/basic_print.h"
#include "geochem/kinetics/services.h"
#include "platform/errors.h"
#include "platform/runtime.h"
#include "tests/support/alloc/alloc_counter.h"

using namespace kaldera;


namespace {

// One transcript of everything a program writes: output and listing text as written,
// errors and warnings as the engine's files show them, selected-output fields apart.
struct Transcript {
  // Errors and warnings share this string with the output, so a warning raised halfway through a
  // PRINT row shows up inside that row.
  std::string text;
  // Kept apart because PUNCH ends its values with tabs and forms a row of its own, which would
  // otherwise mix with the listing.
  std::string punch;
};

// Matches the engine's output-handler signature. The cookie has to be the Transcript given at
// registration, since it is cast without a check.
int capture(Engine&, int action, int type, const std::string& text, int, void* cookie,
            const std::string& message) {
  // Actions other than a message carry nothing to record; returning 1 reports them as handled.
  if (action != action_message) return 1;
  auto* t = static_cast<Transcript*>(cookie);
  // Errors and warnings arrive in the text argument, while output arrives ready-made in message.
  // The prefix and the newline are added here, so "Syntax error" is expected as "ERROR: Syntax
  // error\n".
  if (type == msg_error) t->text += "ERROR: " + text + "\n";
  if (type == msg_warning) t->text += "WARNING: " + text + "\n";
  if (type == msg_output || type == msg_basic_print) t->text += message;
  if (type == msg_selected_output) t->punch += message;
  return 1;
}

// The handler keeps the address of out, so an object must stay where it was built; the unique_ptr
// member already rules out copying. The engine is declared first and therefore destroyed last,
// after the program that was compiled against it.
struct Basic {
  std::unique_ptr<Engine> e = std::make_unique<Engine>();
  basic_program program;
  Transcript out;

  Basic() {
    // Compiling turns command words into tokens through this table, so it has to exist before the
    // first compile.
    basic_init_command_table(*e);
    register_output_handler(*e, capture, &out);
  }
  // The destructor body runs before the members are destroyed, so the engine is still alive while
  // its table is released.
  ~Basic() { basic_free_command_table(*e); }

  // Numbered lines are stored in program; lines without a number are executed at once, so this
  // call can already write to the transcript and return an error code.
  int compile(const std::string& text) { return basic_compile_program(*e, text, program); }
  // Runs command text against the stored program. The text may hold several commands split by
  // newlines or semicolons, and running again needs no new compile.
  int run(const std::string& commands = "run") { return basic_run_commands(*e, commands, program); }
  // Compiles and runs; the transcript of both.
  int go(const std::string& text, const std::string& commands = "run") {
    // The run follows even when compiling failed, and the compile's code takes precedence. With 10
    // PRINT "a;b" the semicolon splits the text, the rest b" fails as a direct command with 42,
    // and the run still prints a; the result is 42.
    const int c = compile(text);
    const int r = run(commands);
    return c != 0 ? c : r;
  }
  double saved(const std::string& expression) {
    // The mark is set first so that a program that fails before its SAVE returns basic_unsaved and
    // not the value of an earlier call.
    e->basic.basic_save_result = basic_unsaved;
    go("10 SAVE " + expression);
    return e->basic.basic_save_result;
  }
};

// A number as PRINT writes a whole value: right-aligned in 12 columns and a blank.
std::string W(const std::string& digits) {
  // W("5") gives 11 blanks, the digit and one closing blank, 13 characters in all. The digits must
  // number at most 12, because the subtraction is unsigned.
  return std::string(12 - digits.size(), ' ') + digits + " ";
}

struct ProgramCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  const char* program;
  // Passed to run after compiling. An empty string runs nothing more, which suits rows whose
  // unnumbered program text has already executed during the compile.
  const char* commands;
  // The entire text, compared character for character. Errors inside a numbered line add a second
  // message naming that line; errors of direct commands do not.
  std::string transcript;
  // In these rows 0 is success, 42 an error found by the interpreter, -20 a STOP and -10 a file
  // that cannot be read. A zero divide leaves it at 0, because the program goes on with the value
  // 0.
  int result;
};

// A trailing comma keeps the PRINT row open, so PRINT 1, followed by PRINT "a" shares one row.
// Whole values use W's layout, and fractions use four decimals with a three-digit exponent. A FOR
// whose range is empty still sets its counter but skips to its own NEXT: with i = 1 TO 0 around a
// loop over j, the program then prints i as 1 and j as 0, because the inner FOR never ran.
const ProgramCase kPrograms[] = {
    // PRINT and the number format.
    {"PrintSeparators", "10 PRINT 1, 2\n20 PRINT 1,\n30 PRINT \"a\"", "run",
     W("1") + W("2") + "\n" + W("1") + "a \n", 0},
    {"NumberFormat", "10 PRINT 0.5, -2.5, 1e20, 123456789, 1e-5, -0", "run",
     " 5.0000e-001 -2.5000e+000       1e+020 1.23457e+008  1.0000e-005 " + W("-0") + "\n", 0},
    {"EmptyPrintWritesNewline", "10 PRINT\n20 PRINT ,", "run", "\n", 0},
    // Strings.
    {"StringFunctions",
     "10 PRINT MID$(\"hello\", 2, 3), MID$(\"hello\", 0), MID$(\"hello\", 9), \"|\"\n"
     "20 PRINT \"[\" + STR$(5) + \"]\", \"[\" + STR$(0.5) + \"]\"\n"
     "30 PRINT \"[\" + LTRIM(\"  a  \") + \"][\" + RTRIM(\"  a  \") + \"][\" + TRIM(\"  a  \") + "
     "\"]\"\n"
     "40 PRINT \"[\" + PAD(\"ab\", 4) + \"][\" + PAD(\"abcdef\", 3) + \"]\", CHR$(65) + \"b\"\n"
     "50 PRINT MID$(\"hello\", 4, 99), LEN(\"hello\"), ASC(\"A\"), INSTR(\"hello\", \"ll\")",
     "run",
     "ell hello  | \n[           5] [ 5.0000e-001] \n[a  ][  a][a] \n[ab  ][abcdef] Ab \nlo " +
         W("5") + W("65") + W("3") + "\n",
     0},
    {"StringCompareAndJoin", "10 PRINT \"abc\" < \"abd\", \"b\" < \"a\", \"a\" + \"b\"", "run",
     W("1") + W("0") + "ab \n", 0},
    // Arrays and DIM.
    {"ImplicitArrayHasElevenElements", "10 a(10) = 1\n20 PRINT a(10)\n30 a(11) = 1", "run",
     W("1") + "\nERROR: Bad subscript\nERROR:  in line 30\n", 42},
    {"DimAndRowMajorElements",
     "10 DIM b(2, 3)\n20 b(2, 3) = 5: b(0, 0) = 1: b(1, 0) = 7\n30 PRINT b(2, 3) + b(0, 0), "
     "b(1, 0)\n40 DIM b(2)",
     "run", W("6") + W("7") + "\nERROR: Array already dimensioned\nERROR:  in line 40\n", 42},
    {"StringArray", "10 DIM s$(2): s$(1) = \"x\": PRINT s$(1) + s$(0) + \"|\"", "run", "x| \n", 0},
    {"DimNegative", "10 DIM c(-2)", "run", "ERROR: Bad subscript\nERROR:  in line 10\n", 42},
    {"DimFiveDimensions", "10 DIM c(1, 1, 1, 1, 1)", "run",
     "ERROR: Bad subscript\nERROR:  in line 10\n", 42},
    {"ArrayWithoutSubscripts", "10 DIM d(2): PRINT d", "run",
     "ERROR: Bad subscript\nERROR:  in line 10\n", 42},
    {"AssignmentKeepsItsElement", "10 a(1) = 5: a(2) = a(1) + 1: PRINT a(1), a(2)", "run",
     W("5") + W("6") + "\n", 0},
    // FOR and NEXT.
    {"ForNext", "10 FOR i = 1 TO 3\n20 PRINT i,\n30 NEXT i\n40 PRINT", "run",
     W("1") + W("2") + W("3") + "\n", 0},
    {"ForNegativeStep", "10 FOR i = 3 TO 1 STEP -1: PRINT i,: NEXT: PRINT", "run",
     W("3") + W("2") + W("1") + "\n", 0},
    {"ForSkippedBody", "10 FOR i = 1 TO 0: PRINT \"no\": NEXT i: PRINT \"after\"", "run",
     "after \n", 0},
    {"ForSkipsNestedLoopsAcrossLines",
     "10 FOR i = 1 TO 0\n20 FOR j = 1 TO 2\n30 NEXT j\n40 NEXT i\n50 PRINT i, j", "run",
     W("1") + W("0") + "\n", 0},
    {"ForStepZeroUntilBodyChangesCounter",
     "10 FOR i = 1 TO 1 STEP 0\n20 n = n + 1\n30 IF n = 3 THEN i = 5\n40 NEXT i\n50 PRINT n", "run",
     W("3") + "\n", 0},
    {"ForWithoutNext", "10 FOR i = 1 TO 0\n20 PRINT 1", "run",
     "ERROR: FOR without NEXT\nERROR:  in line 10\n", 42},
    {"NextWithoutFor", "10 NEXT", "run", "ERROR: NEXT without FOR\nERROR:  in line 10\n", 42},
    {"NextStopsAtGosub", "10 FOR i = 1 TO 2\n20 GOSUB 100\n30 END\n100 NEXT i", "run",
     "ERROR: NEXT without FOR\nERROR:  in line 100\n", 42},
    {"ForOnStringVariable", "10 FOR a$ = 1 TO 2", "run",
     "ERROR: Syntax error\nERROR:  in line 10\n", 42},
    // WHILE and WEND.
    {"While", "10 WHILE i < 3\n20 i = i + 1\n30 WEND\n40 PRINT i", "run", W("3") + "\n", 0},
    {"WhileSkipped", "10 WHILE 0\n20 PRINT \"no\"\n30 WEND\n40 PRINT \"yes\"", "run", "yes \n", 0},
    {"WhileSkipsNested", "10 WHILE 0: WHILE 1: WEND: PRINT \"in\": WEND: PRINT \"out\"", "run",
     "out \n", 0},
    {"WhileWithoutConditionEndedByWend", "10 WHILE\n20 k = k + 1\n30 WEND k >= 4\n40 PRINT k",
     "run", W("4") + "\n", 0},
    {"WhileWithoutWend", "10 WHILE 0\n20 PRINT 1", "run",
     "ERROR: WHILE without WEND\nERROR:  in line 10\n", 42},
    {"WendWithoutWhile", "10 WEND", "run", "ERROR: WEND without WHILE\nERROR:  in line 10\n", 42},
    // GOSUB, RETURN, GOTO, END, STOP.
    {"GosubReturn", "10 GOSUB 100: PRINT \"back\"\n20 END\n100 PRINT \"sub\",\n110 RETURN", "run",
     "sub back \n", 0},
    {"ReturnDropsInnerLoops",
     "10 GOSUB 100: PRINT i\n20 END\n100 FOR i = 1 TO 5\n110 IF i = 2 THEN RETURN\n120 NEXT i",
     "run", W("2") + "\n", 0},
    {"ReturnWithoutGosub", "10 RETURN", "run", "ERROR: RETURN without GOSUB\nERROR:  in line 10\n",
     42},
    {"GosubUndefinedLine", "10 GOSUB 99", "run", "ERROR: Undefined line\nERROR:  in line 10\n", 42},
    {"Goto", "10 GOTO 30\n20 PRINT \"skipped\"\n30 PRINT \"here\"", "run", "here \n", 0},
    {"GotoUndefinedLine", "10 GOTO 5", "run", "ERROR: Undefined line\nERROR:  in line 10\n", 42},
    {"EndStopsTheRestOfTheLine", "10 PRINT 1: END: PRINT 2\n20 PRINT 3", "run", W("1") + "\n", 0},
    {"StopIsABreak", "10 PRINT 1\n20 STOP\n30 PRINT 2", "run",
     W("1") + "\nERROR: Break\nERROR:  in line 20\n", -20},
    // ON ... GOTO / GOSUB.
    {"OnGoto", "10 ON 2 GOTO 100, 200, 300\n100 PRINT 1: END\n200 PRINT 2: END\n300 PRINT 3", "run",
     W("2") + "\n", 0},
    {"OnGotoBeyondList", "10 ON 3 GOTO 100, 200\n20 PRINT \"after\": END\n100 PRINT 1", "run",
     "after \n", 0},
    {"OnGotoBelowOne", "10 ON 0 GOTO 100\n20 PRINT \"zero\": END\n100 PRINT 1", "run", "zero \n",
     0},
    {"OnGosub",
     "10 ON 2 GOSUB 100, 200: PRINT \"back\"\n20 END\n100 PRINT 1: RETURN\n200 PRINT 2,: RETURN",
     "run", W("2") + "back \n", 0},
    {"OnGosubWithoutTargetLeavesNoReturnEntry", "10 ON 5 GOSUB 100\n20 RETURN\n100 END", "run",
     "WARNING: ON ... GOSUB index 5 has no target; execution goes on after the statement.\n"
     "ERROR: RETURN without GOSUB\nERROR:  in line 20\n",
     42},
    {"OnNeedsGotoOrGosub", "10 ON 1 PRINT", "run", "ERROR: Syntax error\nERROR:  in line 10\n", 42},
    // IF, THEN, ELSE.
    {"IfElseLineNumbers", "10 IF 0 THEN 100 ELSE 200\n100 PRINT 100: END\n200 PRINT 200", "run",
     W("200") + "\n", 0},
    {"IfThenSkipsElse", "10 IF 1 THEN a = 1 ELSE a = 2\n20 PRINT a", "run", W("1") + "\n", 0},
    {"IfNestedTrueTrue",
     "5 a = 1: b = 1\n10 IF a THEN IF b THEN PRINT \"x\" ELSE PRINT \"y\" ELSE PRINT \"z\"", "run",
     "x \n", 0},
    {"IfNestedTrueFalse",
     "5 a = 1: b = 0\n10 IF a THEN IF b THEN PRINT \"x\" ELSE PRINT \"y\" ELSE PRINT \"z\"", "run",
     "y \n", 0},
    {"IfNestedFalse",
     "5 a = 0: b = 1\n10 IF a THEN IF b THEN PRINT \"x\" ELSE PRINT \"y\" ELSE PRINT \"z\"", "run",
     "z \n", 0},
    {"IfStringCondition", "10 IF \"a\" THEN 20", "run",
     "ERROR: Type mismatch error\nERROR:  in line 10\n", 42},
    {"IfWithoutThen", "10 IF 1 PRINT 2", "run", "ERROR: Syntax error\nERROR:  in line 10\n", 42},
    // READ, DATA, RESTORE.
    {"ReadDataRestore",
     "10 DATA 1, 2\n20 READ a, b: PRINT a + b\n30 RESTORE\n40 READ c: PRINT c\n50 READ d, f, g",
     "run", W("3") + "\n" + W("1") + "\nERROR: Out of Data\nERROR:  in line 50\n", 42},
    {"ReadStringData", "10 DATA \"x\", 5\n20 READ s$, n: PRINT s$, n", "run", "x " + W("5") + "\n",
     0},
    {"RestoreToLine", "10 DATA 1\n20 DATA 2\n30 RESTORE 20: READ a: PRINT a", "run", W("2") + "\n",
     0},
    {"ReadInDirectCommandWithoutProgram", "read a", "", "ERROR: Out of Data\n", 42},
    // Errors of statements and expressions.
    {"SyntaxErrorKeepsEarlierSave", "10 SAVE 5\n20 x = (1 +\n30 SAVE 6", "run",
     "ERROR: Syntax error\nERROR:  in line 20\n", 42},
    {"IllegalCommand", "10 THEN", "run", "ERROR: Illegal command\nERROR:  in line 10\n", 42},
    {"ExtraInformation", "10 a = 1 2", "run",
     "ERROR: Extra information on line\nERROR:  in line 10\n", 42},
    {"LetNeedsEquals", "10 LET a 1", "run", "ERROR: Syntax error\nERROR:  in line 10\n", 42},
    {"NumberIntoString", "10 a$ = 1", "run", "ERROR: Type mismatch error\nERROR:  in line 10\n",
     42},
    {"StringIntoNumber", "10 a = \"x\"", "run", "ERROR: Type mismatch error\nERROR:  in line 10\n",
     42},
    {"StringMinus", "10 PRINT \"a\" - \"b\"", "run",
     "ERROR: Type mismatch error\nERROR:  in line 10\n", 42},
    {"MixedPlus", "10 PRINT 1 + \"a\"", "run", "ERROR: Type mismatch error\nERROR:  in line 10\n",
     42},
    {"LoneDotIsASyntaxError", "10 a = .", "run", "ERROR: Syntax error\nERROR:  in line 10\n", 42},
    {"ZeroDivideGoesOn", "10 PRINT 1 / 0, 2", "run",
     "ERROR: Zero divide in Basic. Value set to zero.\n" + W("0") + W("2") + "\n", 0},
    // Commands of the program store.
    {"List", "10 IF a<>b THEN 20\n20 PRINT \"x\", 1.5\n30 END", "list 20-, 10",
     "20 PRINT\"x\",1.5000e+000\n30 END\n10 IF a <> b THEN 20\n", 0},
    {"RunFromLine", "10 PRINT 1\n20 PRINT 2", "run 20", W("2") + "\n", 0},
    {"RunUndefinedLine", "10 PRINT 1", "run 30", "ERROR: Undefined line\n", 42},
    {"RenumRewritesTargets", "5 GOTO 7\n7 PRINT \"r\", 5\n9 ON 1 GOSUB 5, 7", "renum: list",
     "10 GOTO 20\n20 PRINT\"r\",5\n30 ON 1 GOSUB 10,20\n", 0},
    {"RenumStartAndStep", "1 PRINT 1\n2 GOTO 1", "renum 100, 5: list",
     "100 PRINT 1\n105 GOTO 100\n", 0},
    {"DelOtherLineWhileRunning", "10 DEL 20\n20 PRINT \"gone\"\n30 PRINT \"kept\"", "run\nlist",
     "kept \n10 DEL 20\n30 PRINT\"kept\"\n", 0},
    {"DelOfTheExecutingLine", "10 DEL 10", "run",
     "ERROR: DEL of the line being executed is not allowed while the program runs.\n"
     "ERROR:  in line 10\n",
     42},
    {"DelNeedsARange", "10 PRINT 1", "del", "ERROR: Syntax error\n", 42},
    {"NewWhileRunning", "10 NEW", "run",
     "ERROR: NEW is not allowed while the program runs: it would free the line being "
     "executed.\nERROR:  in line 10\n",
     42},
    {"LoadWhileRunning", "10 LOAD \"x\"", "run",
     "ERROR: LOAD is not allowed while the program runs: it would free the line being "
     "executed.\nERROR:  in line 10\n",
     42},
    {"MergeWhileRunning", "10 MERGE \"x\"", "run",
     "ERROR: MERGE is not allowed while the program runs: it would replace program lines.\n"
     "ERROR:  in line 10\n",
     42},
    {"MissingFileIsAnIoError", "", "load \"no_such_basic_file\"", "ERROR: I/O Error 10\n", -10},
    {"RunOfAFileThatIsMissing", "10 PRINT 1", "run \"no_such_basic_file\"", "ERROR: I/O Error 10\n",
     -10},
    {"GotoxyAndPokeHaveNoOutsideEffect", "10 GOTOXY 1, 2: POKE 5, 42: PRINT PEEK(5), PEEK 6", "run",
     W("42") + "WARNING: PEEK of address 6, which no POKE has set; 0 returned.\n" + W("0") + "\n",
     0},
    {"ByeEndsTheCommandText", "", "print 1\nbye\nprint 2", W("1") + "\n", 0},
    {"SemicolonSplitsEvenInsideQuotes", "10 PRINT \"a;b\"", "run", "ERROR: Syntax error\na \n", 42},
    {"DirectForDoesNotOutliveItsLine", "", "for i = 1 to 2\nnext i", "ERROR: NEXT without FOR\n",
     42},
    {"DirectLoopOnOneLine", "", "for i = 1 to 2: print i,: next i: print", W("1") + W("2") + "\n",
     0},
    {"ParmOutOfRange", "10 PRINT PARM(1)\n20 PRINT PARM(2)", "run",
     " 2.5000e+000 \nERROR: Parameter subscript out of range.\nERROR:  in line 20\n", 42},
    {"ParmZero", "10 PRINT PARM(0)", "run",
     "ERROR: Parameter subscript out of range.\nERROR:  in line 10\n", 42},
    {"PutAndGetInOneProgram", "10 PUT(7): PUT(1.5, -3): PRINT GET(), GET(-3), EXISTS(4)", "run",
     W("7") + " 1.5000e+000 " + W("0") + "\n", 0},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ProgramCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

class BasicProgramTable : public testing::TestWithParam<ProgramCase> {};

// One row is one test with its own engine, so variables, PUT values and program lines cannot pass
// from one row to another.
TEST_P(BasicProgramTable, PrintsExactly) {
  const ProgramCase& c = GetParam();
  Basic b;
  // One parameter is enough for the PARM rows: PARM(1) reads 2.5, while PARM(0) and PARM(2) fall
  // on either side of the valid range, which starts at 1.
  b.e->basic.rate_parms = {2.5};
  const int result = b.go(c.program, c.commands);
  // Both checks are EXPECT, so a wrong transcript does not hide a wrong result code.
  EXPECT_EQ(b.out.text, c.transcript);
  EXPECT_EQ(result, c.result);
}

// The generator names tests after their rows, for example
// Statements/BasicProgramTable.PrintsExactly/ForNext, so a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Statements, BasicProgramTable, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<ProgramCase>& info) {
                           return std::string(info.param.name);
                         });

struct ValueCase {
  const char* name;
  // Placed after "10 SAVE ", so it must be one expression on one line.
  const char* expression;
  // The MOD rows show the offset added before the remainder is taken. Doubles near 7 are about
  // 8.9e-16 apart, so adding 1e-14 lands 11 steps up, at 7 + 9.8e-15, and the remainder by 3 is
  // 1.0000000000000098.
  double value;
  double tolerance;  // 0: exact
};

// Several rows fix the binding order. 2 ^ 3 ^ 2 is 2 ^ 9 = 512, -2 ^ 2 is (-2) ^ 2 = 4, and 1 < 2
// < 0 compares the 1 from the first relation with 0 and gives 0. The logical operators work on
// bits after truncation, so 5 AND 3 is 1 and 2.9 AND 3 is 2. SQR squares its argument while SQRT
// takes the root. A character code above 127 comes back signed: 200 - 256 = -56.
const ValueCase kValues[] = {
    {"ModAddsItsOffsetFirst", "7 MOD 3", 1.0000000000000098, 0},
    {"ModKeepsTheSignOfA", "-7 MOD 3", -1.0000000000000098, 0},
    {"ModOfAMultiple", "6 MOD 3", 1e-14, 1e-15},
    {"ModOfZero", "0 MOD 5", 0, 0},
    {"ZeroToANegativePower", "0 ^ -1", 0, 0},
    {"NegativeBaseOddPower", "(-2) ^ 3", -8, 1e-13},
    {"NegativeBaseEvenPower", "(-2) ^ 2", 4, 1e-13},
    {"PowerIsRightAssociative", "2 ^ 3 ^ 2", 512, 1e-11},
    {"UnaryMinusBindsTighter", "-2 ^ 2", 4, 1e-13},
    {"NotZero", "NOT 0", -1, 0},
    {"NotComparesAfter", "NOT 1 = -2", 1, 0},
    {"And", "5 AND 3", 1, 0},
    {"Or", "5 OR 2", 7, 0},
    {"Xor", "5 XOR 1", 4, 0},
    {"AndTruncates", "2.9 AND 3", 2, 0},
    {"TrueIsOne", "3 = 3", 1, 0},
    {"RelationChain", "1 < 2 < 0", 0, 0},
    {"Precedence", "2 + 3 * 4 - 8 / 2 / 2", 12, 0},
    {"LeftAssociativeMinus", "7 - 2 - 1", 4, 0},
    {"Parentheses", "(2 + 3) * 4", 20, 0},
    {"ValEvaluates", "VAL(\"2*3\")", 6, 0},
    {"ValOfEmpty", "VAL(\"\")", 0, 0},
    {"ValCreatesVariables", "VAL(\"q + 1\")", 1, 0},
    {"LenOfChr0", "LEN(CHR$(0))", 0, 0},
    {"AscOfEmpty", "ASC(\"\")", 0, 0},
    {"AscIsSigned", "ASC(CHR$(200))", -56, 0},
    {"InstrOfEmpty", "INSTR(\"abc\", \"\")", 1, 0},
    {"InstrMissing", "INSTR(\"abc\", \"z\")", 0, 0},
    {"Sqr", "SQR 3", 9, 0},
    {"Sqrt", "SQRT(16)", 4, 0},
    {"Abs", "ABS(-2.5)", 2.5, 0},
    {"SgnNegative", "SGN(-3)", -1, 0},
    {"SgnZero", "SGN 0", 0, 0},
    {"LogOfExp", "LOG(EXP(2))", 2, 1e-15},
    {"Log10", "LOG10(1000)", 3, 1e-15},
    {"Tan", "TAN(0.5)", 0.54630248984379051, 1e-15},
    {"Arctan", "ARCTAN(1) * 4", 3.14159265358979323, 1e-15},
    {"SinCos", "SIN(0) + COS(0)", 1, 0},
    {"StepDistRxn", "STEP_NO + DIST + RXN", 0, 0},
};

// Prints the expression, because the row's name is already part of the test name.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.expression;
}

class BasicValueTable : public testing::TestWithParam<ValueCase> {};

// A program that fails leaves the unsaved mark, so the value check reports it without a separate
// look at the result code.
TEST_P(BasicValueTable, Saves) {
  const ValueCase& c = GetParam();
  Basic b;
  const double v = b.saved(c.expression);
  // Exact rows compare with ==, so a result of 1 instead of 1.0000000000000098 fails. The other
  // rows allow for rounding in the library's mathematics.
  if (c.tolerance == 0) {
    EXPECT_EQ(v, c.value) << c.expression;
  } else {
    EXPECT_NEAR(v, c.value, c.tolerance) << c.expression;
  }
  // The right value with a message is still a failure. This separates 0 ^ -1, which gives 0
  // silently, from 1 / 0, which gives 0 after an error.
  EXPECT_EQ(b.out.text, "");
}

INSTANTIATE_TEST_SUITE_P(Expressions, BasicValueTable, testing::ValuesIn(kValues),
                         [](const testing::TestParamInfo<ValueCase>& info) {
                           return std::string(info.param.name);
                         });

// Stands outside the value table because NaN is unequal to itself and would fail both comparisons
// used there. The exponent 1/3 is not a whole number, so the real cube root -2 is not what the
// program gets.
TEST(BasicExpressions, NegativeBaseWithFractionalPowerIsNotANumber) {
  Basic b;
  EXPECT_TRUE(std::isnan(b.saved("(-8) ^ (1 / 3)")));
}

TEST(BasicExpressions, HighPrecisionNumberFormat) {
  Basic b;
  b.e->settings.selected_output.high_precision = 1;
  b.go("10 PRINT 5, 0.5");
  // W does not fit here: in high precision a whole value takes 19 columns and a blank, and a
  // fraction shows 12 decimals instead of 4.
  EXPECT_EQ(b.out.text, std::string(18, ' ') + "5  5.000000000000e-001 \n");
}

TEST(BasicExpressions, LongStringsHaveNoFixedBuffer) {
  Basic b;
  // Twelve doublings of one character give 2^12 = 4096. MID$ from position 2 drops the first
  // character and leaves 4095, and PAD fills an empty string up to 5000.
  b.go(
      "10 a$ = \"x\": FOR i = 1 TO 12: a$ = a$ + a$: NEXT i\n"
      "20 b$ = MID$(a$, 2): PRINT LEN(a$), LEN(b$), LEN(PAD(\"\", 5000))");
  EXPECT_EQ(b.out.text, W("4096") + W("4095") + W("5000") + "\n");
}

// The engine's values and the rate context.
TEST(BasicEngineValues, RateContextAndClock) {
  Basic b;
  Engine& e = *b.e;
  // The fields get different values, so a function that reads the wrong one changes the printed
  // row.
  e.basic.rate_m = 2.0;
  e.basic.rate_m0 = 3.0;
  e.kinetics.rate_time = 10.0;
  e.kinetics.rate_sim_time = 4.0;
  e.kinetics.rate_sim_time_start = 100.0;
  e.kinetics.rate_sim_time_end = 7.0;
  e.settings.simulation = 6;
  e.settings.pore_volume = 0.25;
  b.go("10 PRINT M, M0, TIME, SIM_TIME, TOTAL_TIME, SIM_NO, POREVOLUME");
  // Outside kinetics and outside a coupled cell the simulation clocks read 0.
  EXPECT_EQ(b.out.text, W("2") + W("3") + W("10") + W("0") + W("0") + W("6") + " 2.5000e-001 \n");
  b.out.text.clear();
  // With kinetics in use SIM_TIME reads rate_sim_time, 4, and TOTAL_TIME adds the start time: 100
  // + 4 = 104.
  e.settings.use.kinetics_in = 1;
  // The stored program is run again without compiling, which shows that these functions read the
  // engine while running and do not keep values from the compile.
  b.run();
  EXPECT_EQ(b.out.text, W("2") + W("3") + W("10") + W("4") + W("104") + W("6") + " 2.5000e-001 \n");
  b.out.text.clear();
  e.settings.use.kinetics_in = 0;
  // In this state, with kinetics off, SIM_TIME still reads 4 but TOTAL_TIME takes
  // rate_sim_time_end, 7, and no sum is formed.
  e.settings.calculation_state = 9;
  b.run();
  EXPECT_EQ(b.out.text, W("2") + W("3") + W("10") + W("4") + W("7") + W("6") + " 2.5000e-001 \n");
}

TEST(BasicEngineValues, CellNumberAndDescription) {
  Basic b;
  Engine& e = *b.e;
  // Compiled once and run three times below; between the runs the engine's state changes and the
  // program does not.
  b.compile("10 PRINT CELL_NO, DESCRIPTION");
  // In this state the number comes from kinetics.cell_no, and the description is made from it as
  // "Cell 12".
  e.settings.calculation_state = 9;
  e.kinetics.cell_no = 12;
  b.run();
  EXPECT_EQ(b.out.text, W("12") + "Cell 12 \n");

  // Outside a cell: the solution in use, else a warning and defined values.
  b.out.text.clear();
  // Neither a cell nor a solution is available now. CELL_NO warns and gives -99, while DESCRIPTION
  // gives "Unknown" without a warning of its own.
  e.settings.calculation_state = 1;
  b.run();
  EXPECT_EQ(b.out.text,
            "WARNING: CELL_NO: there is no cell and no solution in use; -99 returned.\n" +
                W("-99") + "Unknown \n");

  b.out.text.clear();
  auto s = new_solution(e);
  // The fields are filled before the move, since s is empty once the engine's list owns the
  // solution.
  s->user_number = 4;
  // The tab is there to show that DESCRIPTION gives a blank in its place.
  s->description = "well\tA";
  e.entities.solutions.push_back(std::move(s));
  // Both settings are needed: the flag says that a solution is in use, and the user number, 4,
  // selects it from the list.
  e.settings.use.solution_in = 1;
  e.settings.use.n_solution_user = 4;
  b.run();
  EXPECT_EQ(b.out.text, W("4") + "well A \n");
}

TEST(BasicEngineValues, PorosityOfTransportCells) {
  Basic b;
  Engine& e = *b.e;
  // The list holds four entries but the column has two cells, so indices 0 and 3 exist in storage
  // without being cells of the column. This shows that the range check goes by the cell count and
  // not by the size of the list.
  e.settings.transport.cells = 2;
  e.settings.transport.cells_list.assign(4, column_cell{});
  e.settings.transport.cells_list[2].porosity = 0.4;
  // CHANGE_POR outside cells 1 to 2 is ignored without a message, whereas GET_POR(3) warns and
  // returns 0.
  b.go(
      "10 CHANGE_POR(0.3, 1): CHANGE_POR(0.9, 0): CHANGE_POR(0.9, 3)\n"
      "20 PRINT GET_POR(1), GET_POR(2), GET_POR(3)");
  // The warning stands after the first two numbers because PRINT writes each item before it
  // evaluates the next.
  EXPECT_EQ(b.out.text,
            " 3.0000e-001  4.0000e-001 WARNING: GET_POR: cell 3 is not a cell of the transport "
            "column; 0 returned.\n" +
                W("0") + "\n");
  // The entries at either end must still hold their initial 0, which shows that the two requests
  // with 0.9 were dropped and not stored next to the column.
  EXPECT_EQ(e.settings.transport.cells_list[0].porosity, 0.0);
  EXPECT_EQ(e.settings.transport.cells_list[3].porosity, 0.0);
}

TEST(BasicEngineValues, ChangeSurfRequests) {
  Basic b;
  Engine& e = *b.e;
  // Puts the request list into its starting state, so the count checked below comes from this
  // program alone.
  change_surf_reset(e);
  // With five cells, a request for cell 6 is one past the column and is stored as -99, while cell
  // 3 keeps its number.
  e.settings.transport.cells = 5;
  b.go("10 CHANGE_SURF(\"Hfo\", 0.5, \"Sfo\", 1e-9, 3): CHANGE_SURF(\"Hfo\", 1, \"X\", 0, 6)");
  // ASSERT stops the test here if the count is wrong, because the lines below index the list.
  ASSERT_EQ(e.saved.change_surf_count, 2);
  const change_surf& first = e.saved.change_surf_list[0];
  EXPECT_EQ(*first.comp_name, "Hfo");
  EXPECT_EQ(*first.new_comp_name, "Sfo");
  EXPECT_EQ(first.fraction, 0.5);
  EXPECT_EQ(first.new_Dw, 1e-9);
  EXPECT_EQ(first.cell_no, 3);
  EXPECT_EQ(e.saved.change_surf_list[1].cell_no, -99);  // the column's end cell
  EXPECT_EQ(e.saved.change_surf_list.back().next, 0);
}

// Entry points.
TEST(BasicEntryPoints, EmptyProgramKeepsTheUnsavedMark) {
  Basic b;
  // A program without SAVE must leave this mark alone; that is how a caller can tell "nothing
  // saved" from a saved number.
  b.e->basic.basic_save_result = basic_unsaved;
  EXPECT_EQ(b.compile(""), 0);
  EXPECT_EQ(b.run(), 0);
  EXPECT_EQ(b.e->basic.basic_save_result, basic_unsaved);
  EXPECT_TRUE(b.program.lines.empty());
}

// Unnumbered lines are direct commands: they execute while the text is being compiled and leave
// the program empty, so the later run has nothing to do and still returns 0.
TEST(BasicEntryPoints, LinesWithoutNumbersRunWhileCompilingAndAreNotStored) {
  Basic b;
  EXPECT_EQ(b.compile("print 1\nprint 2"), 0);
  EXPECT_EQ(b.out.text, W("1") + "\n" + W("2") + "\n");
  EXPECT_TRUE(b.program.lines.empty());
  // Cleared so that output from the run cannot be confused with what the compile printed.
  b.out.text.clear();
  EXPECT_EQ(b.run(), 0);
  EXPECT_EQ(b.out.text, "");
}

TEST(BasicEntryPoints, SaveKeepsTheLastValueAndErrorsKeepWhatWasSaved) {
  Basic b;
  // SAVE takes a list and stores its values in turn, so the last one, 2, remains.
  b.go("10 SAVE 1, 2");
  EXPECT_EQ(b.e->basic.basic_save_result, 2.0);
  b.e->basic.basic_save_result = basic_unsaved;
  EXPECT_EQ(b.go("10 SAVE 5\n20 SAVE (\n30 SAVE 6"), 42);
  EXPECT_EQ(b.e->basic.basic_save_result, 5.0);
  EXPECT_EQ(b.go("10 SAVE \"x\""), 42);
}

TEST(BasicEntryPoints, EveryRunStartsFromZeroedVariables) {
  Basic b;
  // From zeroed state the sum is 1 + 1 + 1 = 3. If variables, strings and array elements survived
  // a run, the second pass would give 2 + 2 + 2 = 6.
  b.compile("10 n = n + 1: s$ = s$ + \"a\": a(1) = a(1) + 1: SAVE n + LEN(s$) + a(1)");
  for (int i = 0; i < 3; ++i) {
    // Reset before each pass so that a run that saves nothing cannot pass on the previous 3.
    b.e->basic.basic_save_result = basic_unsaved;
    EXPECT_EQ(b.run(), 0);
    EXPECT_EQ(b.e->basic.basic_save_result, 3.0);
  }
}

// Rate programs are run over and over, so this fixes the cost of a repeated run: once warmed up,
// the interpreter must work entirely in memory it already holds.
TEST(BasicEntryPoints, ACompiledRateProgramRunsWithoutAllocating) {
  Basic b;
  b.e->basic.rate_parms = {1e-8, 3600.0};
  b.e->basic.rate_m = 0.5;
  b.e->basic.rate_m0 = 1.0;
  b.e->kinetics.rate_time = 10.0;
  ASSERT_EQ(b.compile("10 k = PARM(1) * (M / M0) ^ 0.67\n"
                      "20 r = k * (1 - EXP(-TIME / PARM(2)))\n"
                      "30 IF M <= 0 THEN r = 0\n"
                      "40 FOR i = 1 TO 2: r = r + 0: NEXT i\n"
                      "50 SAVE r * TIME"),
            0);
  ASSERT_EQ(b.run(), 0);  // the first run may size the interpreter's scratch
  const double first = b.e->basic.basic_save_result;
  // Counted after the warm-up run. Anything that allocates between the two counts is charged to
  // the interpreter, so keep the loop down to the runs and their checks.
  const std::size_t before = allocation_count();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(b.run(), 0);
  EXPECT_EQ(allocation_count(), before);
  // Repeated runs must give the same double exactly; the tolerance in the next check covers
  // differences between the interpreter's arithmetic and the C++ formula.
  EXPECT_EQ(b.e->basic.basic_save_result, first);
  EXPECT_NEAR(first, 1e-8 * std::pow(0.5, 0.67) * (1 - std::exp(-10.0 / 3600.0)) * 10.0, 1e-22);
}

// NEW is accepted here because it comes as a direct command; inside a running program it is
// refused, since it would free the line being executed.
TEST(BasicEntryPoints, NewQuitReleasesTheProgram) {
  Basic b;
  b.compile("10 a = 1\n20 PRINT a");
  // Makes sure there is something to release, so the final check cannot pass on a compile that
  // stored nothing.
  ASSERT_EQ(b.program.lines.size(), 2u);
  EXPECT_EQ(b.run("new; quit"), 0);
  EXPECT_TRUE(b.program.empty());
}

// The code of a stopped run, -20, must not remain as the result of the next call, and the engine's
// own copy has to be back at 0 as well.
TEST(BasicEntryPoints, FailedCallDoesNotLeakIntoTheNext) {
  Basic b;
  EXPECT_EQ(b.go("10 STOP"), -20);
  EXPECT_EQ(b.go("10 PRINT 1"), 0);
  EXPECT_EQ(b.e->basic.basic_escape_code, 0);
}

// PUT values belong to the engine and not to a program, so a second program on the same engine
// finds them.
TEST(BasicEntryPoints, PutInOneProgramIsSeenByAnother) {
  Basic writer;
  Basic& b = writer;
  basic_program other;
  b.compile("10 PUT(3.5, 1, 2)");
  ASSERT_EQ(b.run(), 0);
  // Subscripts count in order: GET(1, 2) finds 3.5, GET(2, 1) finds nothing and gives 0. EXISTS
  // answers 1 for the stored pair and 0 for 9.
  ASSERT_EQ(
      basic_compile_program(*b.e, "10 PRINT GET(1, 2), GET(2, 1), EXISTS(1, 2), EXISTS(9)", other),
      0);
  EXPECT_EQ(basic_run_commands(*b.e, "run", other), 0);
  // The second run must print the same row: stored values outlive a run, unlike Basic variables,
  // which start again from zero.
  EXPECT_EQ(basic_run_commands(*b.e, "run", other), 0);
  const std::string row = " 3.5000e+000 " + W("0") + W("1") + W("0") + "\n";
  EXPECT_EQ(b.out.text, row + row);
}

TEST(BasicEntryPoints, InputIsFatalForTheEngine) {
  Basic b;
  b.compile("10 INPUT a");
  // INPUT does not return 42 like other errors but leaves the interpreter by an exception, after
  // the message has gone to the handler.
  EXPECT_THROW(b.run(), EngineFatal);
  EXPECT_NE(b.out.text.find("ERROR: Basic command INPUT is not a legal command in KALDERA."),
            std::string::npos);
  // Shows that the exception cleared the running state; otherwise this call would be refused as a
  // nested one.
  EXPECT_EQ(b.go("10 PRINT 1"), 0);
}

// Growth without end is an error of the line that would overflow, not exhausted memory or
// an overflow of the machine's stack.
TEST(BasicEntryPoints, RunawayNestingIsAnErrorNamingTheLine) {
  // The bound is part of the expected text, so a change to either limit in the interpreter needs a
  // change here too.
  const std::string stack =
      "ERROR: Stack overflow: more than 10000 GOSUB, FOR and WHILE entries are open\n";
  const std::string nested = "ERROR: Expression too deeply nested: more than 1000 levels\n";
  struct Case {
    const char* name;
    std::string program;
    std::string transcript;
  };
  // The first four programs never remove what they push: each pass through the GOSUB, FOR or WHILE
  // leaves one more entry until the bound is hit. The last three use 3000 levels of parentheses,
  // signs or powers, well past 1000. The reported line is the one being executed, 20 for the
  // powers.
  const Case cases[] = {
      {"GOSUB that never returns", "10 GOSUB 10", stack + "ERROR:  in line 10\n"},
      {"ON GOSUB that never returns", "10 x = 1\n20 ON x GOSUB 20", stack + "ERROR:  in line 20\n"},
      {"FOR left by GOTO", "10 FOR i = 1 TO 2\n20 GOTO 10", stack + "ERROR:  in line 10\n"},
      {"WHILE left by GOTO", "10 WHILE 1\n20 GOTO 10", stack + "ERROR:  in line 10\n"},
      {"parentheses", "10 SAVE " + std::string(3000, '(') + "1" + std::string(3000, ')'),
       nested + "ERROR:  in line 10\n"},
      {"unary minus", "10 SAVE " + std::string(3000, '-') + "1", nested + "ERROR:  in line 10\n"},
      {"powers", "20 SAVE 1" + [] {
         // Since powers associate to the right, each further ^1 nests one level deeper, although
         // no parenthesis is written.
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "^1";
         return s;
       }(),
       nested + "ERROR:  in line 20\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Basic b;
    EXPECT_EQ(b.go(c.program), 42);
    EXPECT_EQ(b.out.text, c.transcript);
    // The entry that would pass the bound must be refused before it is stored, so the stack holds
    // at most 10000 even after the error.
    EXPECT_TRUE(b.program.loops.size() <= 10000);
  }
  // Nesting within the bounds runs.
  Basic b;
  // Set to a value other than the expected 2, so the check below proves that the program did the
  // saving.
  b.e->basic.basic_save_result = 0.0;
  EXPECT_EQ(b.go("10 SAVE " + std::string(200, '(') + "2" + std::string(200, ')')), 0);
  EXPECT_EQ(b.e->basic.basic_save_result, 2.0);
}

TEST(BasicEntryPoints, InterruptStopsARunawayProgram) {
  Basic b;
  // Must come before the raise, because the default action for SIGINT ends the whole test process.
  korva::install_interrupt_handlers();
  b.compile("10 GOTO 10");
  // The handler has run by the time raise returns, so the request is already pending when the
  // endless loop starts and the test needs no second thread or timer.
  std::raise(SIGINT);
  EXPECT_THROW(b.run(), korva::Interrupted);
  // A request left pending would also interrupt the last run of this test.
  korva::clear_interrupt();
  // The exception passes through the interpreter, which has to drop its running mark on the way
  // out or refuse later calls.
  EXPECT_FALSE(b.e->basic.running);
  EXPECT_EQ(b.go("10 PRINT 1"), 0);
}

TEST(BasicEntryPoints, LoadAndMergeReadProgramFiles) {
  Basic b;
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  // Named without an extension because LOAD and MERGE add ".TEXT" themselves; the files below are
  // created with it.
  const std::string stem = (dir / "korva_basic_load").string();
  const std::string other = (dir / "korva_basic_merge").string();
  {
    // The inner block closes the stream, so the content is on disk before LOAD opens the file.
    std::ofstream f(stem + ".TEXT");
    // The file mixes a CRLF ending, a line without a number that must be reported and skipped, and
    // a 400-character string that must not be cut.
    f << "10 PRINT 5\r\n\tjunk\n20 GOTO 40\n"
      << "30 PRINT \"" << std::string(400, 'y') << "\"\n";
  }
  {
    std::ofstream f(other + ".TEXT");
    f << "40 PRINT 6;\n";  // a file line is not split at \";\"
  }
  // The complaint about a bad line goes to standard output and not through the message handler, so
  // it is captured here and does not appear in the transcript.
  testing::internal::CaptureStdout();
  EXPECT_EQ(b.compile("load \"" + stem + "\"; merge \"" + other + "\""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad line in file\n");
  ASSERT_EQ(b.program.lines.size(), 4u);
  EXPECT_EQ(b.program.lines[2]->tokens[1].text.size(), 400u);
  EXPECT_EQ(b.run(), 0);
  EXPECT_EQ(b.out.text, W("5") + "\n" + W("6"));
  std::filesystem::remove(stem + ".TEXT");
  std::filesystem::remove(other + ".TEXT");
}

// A target that does not exist is no failure: RENUM returns 0 and reports it on standard output,
// keeping the old target 99 but naming the line by its new number, 10.
TEST(BasicEntryPoints, RenumReportsMissingTargets) {
  Basic b;
  b.compile("5 GOTO 99");
  testing::internal::CaptureStdout();
  EXPECT_EQ(b.run("renum"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Undefined line 99 in line 10\n");
  EXPECT_EQ(b.program.lines[0]->number, 10);
}

TEST(BasicEntryPoints, NestedCallsAreRefused) {
  Basic b;
  b.e->basic.running = true;  // as inside a call under way
  // The refusal comes back as an ordinary error, 42 with a message, and not as an exception.
  EXPECT_EQ(b.compile("10 PRINT 1"), 42);
  EXPECT_NE(b.out.text.find("cannot be compiled or run while another one runs"), std::string::npos);
  b.e->basic.running = false;
}

TEST(BasicPunch, ColumnsOfTheSelectedOutputRow) {
  Basic b;
  Engine& e = *b.e;
  e.settings.selected_output.in = 1;
  // Two headings against the four values punched below, so that the count check has something to
  // report.
  e.saved.punch_headings = {string_intern(e, "a"), string_intern(e, "b")};
  // Strings shorter than 12 characters are right-aligned to 12, longer ones are written whole, and
  // each value ends with a tab. Unlike PRINT, PUNCH writes the whole number 2 in the exponent
  // format.
  b.go("10 PUNCH 1.5, \"short\", \"a string of more than twelve\", 2");
  EXPECT_EQ(b.out.punch,
            " 1.5000e+000\t       short\ta string of more than twelve\t 2.0000e+000\t");
  // The column counter advances by one for each value, including those past the last heading.
  EXPECT_EQ(e.basic.punch_column, 4);
  // More values than headings warn once per run of the system.
  EXPECT_EQ(b.out.text,
            "WARNING: USER_PUNCH: Headings count doesn't match number of calls to PUNCH.\n\n");
  b.out.text.clear();
  // The program does not rewind the counter itself, so the test does it to start a new row. The
  // row is again too long, but this time there must be no warning.
  e.basic.punch_column = 0;
  b.run();
  EXPECT_EQ(b.out.text, "");
}

TEST(BasicChemistry, GasFunctionsWithoutAGasPhaseGiveZero) {
  Basic b;
  // A selection naming a gas phase that does not exist is the same as none.
  for (int in : {0, 1}) {
    // With 0 the selection is off. With 1 it is on but names number 7, which no gas phase has, so
    // the lookup must cope with finding nothing.
    b.e->settings.use.gas_phase_in = in;
    b.e->settings.use.n_gas_phase_user = 7;
    EXPECT_EQ(b.saved("GAS(\"CO2(g)\")"), 0.0) << in;
    EXPECT_EQ(b.saved("SUM_GAS(\"CO2\", \"C\")"), 0.0) << in;
    EXPECT_EQ(b.saved("SYS(\"gas\")"), 0.0) << in;
    EXPECT_EQ(b.out.text, "") << in;
  }
}

}  // namespace

namespace {

// Entities in use, built by hand: the functions that read them need no speciation.
struct InUse : Basic {
  // The base constructor has already prepared the engine and its handler. An entity counts as in
  // use when it is in the engine's list, its "_in" flag is 1 and the selected user number equals
  // its own, so all three are set for each kind.
  InUse() {
    Engine& x = *e;
    auto k = std::make_unique<kinetics>();
    k->user_number = 1;
    kinetic_reactant calcite;
    // Names are kept as pointers to strings interned by the engine, so they must come from this
    // engine's string_intern.
    calcite.rate_name = string_intern(x, "Calcite");
    calcite.m = 0.25;
    k->reactants.push_back(calcite);
    x.entities.kinetics_list.push_back(std::move(k));
    x.settings.use.kinetics_in = 1;
    x.settings.use.n_kinetics_user = 1;

    auto pp = std::make_unique<pp_assemblage>();
    pp->user_number = 1;
    pure_phase gypsum;
    gypsum.name = string_intern(x, "Gypsum");
    gypsum.moles = 1.5;
    pp->pure_phases.push_back(gypsum);
    x.entities.pp_assemblages.push_back(std::move(pp));
    x.settings.use.pp_assemblage_in = 1;
    x.settings.use.n_pp_assemblage_user = 1;

    auto ss = std::make_unique<s_s_assemblage>();
    ss->user_number = 1;
    solid_solution cc;
    cc.name = string_intern(x, "CaSrCO3");
    cc.s_s_in = 1;
    cc.miscibility = 1;
    // The two ends of the miscibility gap, read back by MISC1 and MISC2.
    cc.xb1 = 0.1;
    cc.xb2 = 0.8;
    solid_solution_component a, b;
    a.name = string_intern(x, "Calcite");
    a.moles = 2.0;
    b.name = string_intern(x, "Strontianite");
    b.moles = 0.5;
    cc.comps = {a, b};
    solid_solution absent;
    absent.name = string_intern(x, "Other");
    // Marks this solid solution as not present. Its component holds 9 moles, so a function that
    // ignored the flag would show a conspicuous 9 where 0 is expected.
    absent.s_s_in = 0;
    solid_solution_component c;
    c.name = string_intern(x, "Otavite");
    c.moles = 9.0;
    absent.comps = {c};
    ss->solid_solutions = {cc, absent};
    x.entities.s_s_assemblages.push_back(std::move(ss));
    x.settings.use.s_s_assemblage_in = 1;
    x.settings.use.n_s_s_assemblage_user = 1;

    auto v = std::make_unique<calculate_value>();
    v->name = string_intern(x, "Ratio");
    v->value = 4.5;
    // States that the value has been computed. The entry named Later leaves this unset to provoke
    // the error for use before calculation.
    v->calculated = 1;
    x.solver.isotopes.calculate_values.push_back(std::move(v));
    auto later = std::make_unique<calculate_value>();
    later->name = string_intern(x, "Later");
    x.solver.isotopes.calculate_values.push_back(std::move(later));
  }
};

TEST(BasicChemistry, EntitiesInUse) {
  InUse b;
  // Names are matched without regard to case, as in "calcite", "GYPSUM" and "casrco3". EQUI, S_S
  // and MISC1 give 0 silently for names they do not find, and SUM_S_S adds the components: 2.0 +
  // 0.5 = 2.5.
  b.go(
      "10 PRINT KIN(\"calcite\"), EQUI(\"GYPSUM\"), EQUI(\"Halite\")\n"
      "20 PRINT S_S(\"Strontianite\"), S_S(\"Otavite\"), S_S(\"Nothing\")\n"
      "30 PRINT MISC1(\"CaSrCO3\"), MISC2(\"casrco3\"), MISC1(\"Nothing\")\n"
      "40 PRINT SUM_S_S(\"CaSrCO3\"), SUM_S_S(\"Other\"), CALC_VALUE(\"ratio\")");
  EXPECT_EQ(b.out.text, " 2.5000e-001  1.5000e+000 " + W("0") + "\n" + " 5.0000e-001 " + W("0") +
                            W("0") + "\n" + " 1.0000e-001  8.0000e-001 " + W("0") + "\n" +
                            " 2.5000e+000 " + W("0") + " 4.5000e+000 \n");
}

TEST(BasicChemistry, AbsentNamesAndEntities) {
  InUse b;
  Engine& e = *b.e;
  // Functions differ in how they report an absent name. KIN warns and gives 0; CALC_VALUE writes
  // an error and gives -10000, both for an unknown name and for a value not yet calculated, and
  // the program goes on.
  b.go("10 PRINT KIN(\"Dolomite\"), CALC_VALUE(\"nothing\"), CALC_VALUE(\"Later\")");
  EXPECT_EQ(b.out.text,
            "WARNING: No data for rate Dolomite in KINETICS keyword.\n" + W("0") +
                "ERROR: CALC_VALUE Basic function, nothing not found.\n-1.0000e+004 "
                "ERROR: Calculated value used before it has been calculated, Later.\n"
                "Calculated values are evalutated in the order in which they were defined.\n"
                "-1.0000e+004 \n");
  // Nothing in use: every entity function reads 0, without a message.
  b.out.text.clear();
  // Replaces the whole selection with a default one. The entities are still in the engine's lists,
  // so this checks that being in use matters and not merely existing.
  e.settings.use = use_selection{};
  b.go("10 PRINT KIN(\"Calcite\"), EQUI(\"Gypsum\"), S_S(\"Calcite\"), MISC2(\"CaSrCO3\")");
  EXPECT_EQ(b.out.text, W("0") + W("0") + W("0") + W("0") + "\n");
}

TEST(BasicChemistry, EquiReadsThePurePhaseUnknownAndClampsItsNegativeAmount) {
  InUse b;
  Engine& e = *b.e;
  phase gypsum;
  gypsum.name = string_intern(e, "Gypsum");
  auto u = std::make_unique<unknown>();
  u->kind = 18;
  // Points at a local variable, so the unknown must be gone from the engine before the test
  // returns.
  u->p = &gypsum;
  e.solver.model.moles.assign(1, -1e-3);  // the unknown's amount lives in the model's array
  e.solver.model.unknowns.push_back(std::move(u));
  e.solver.model.count_unknowns = 1;
  b.go("10 PRINT EQUI(\"Gypsum\")");
  // The assemblage still lists 1.5 moles of Gypsum, so a printed 0 shows that the unknown's amount
  // was used, after -0.001 had been raised to 0.
  EXPECT_EQ(b.out.text, W("0") + "\n");
  // The clamp is written back: reading EQUI changes the model's array and not just the printed
  // value.
  EXPECT_EQ(e.solver.model.moles[0], 0.0);
  // gypsum is destroyed before b, so the unknowns are cleared here to keep the engine's teardown
  // from meeting a dangling pointer.
  e.solver.model.unknowns.clear();
  e.solver.model.count_unknowns = 0;
}

}  // namespace

namespace {

// One species name, the pattern it is tried against, and 1 or 0 for whether they match.
struct TemplateCase {
  const char* name;
  const char* pattern;
  int match;
};

TEST(BasicChemistry, SpeciesTemplates) {
  // A pattern must cover the whole name unless a star opens an end: "*Ca" fails because the name
  // goes on after Ca, and "HCO3*" because it starts earlier. Charges are compared by value, so
  // "+++" equals "+3". In braces the later names count as the first: [13C][18O]O has one C and two
  // O, which fits {C,[13C]}{O,[18O]}2.
  const TemplateCase cases[] = {
      {"CaHCO3+", "CaHCO3+", 1},
      {"CaHCO3+", "Ca*", 1},
      {"CaHCO3+", "*CO3+", 1},
      {"CaHCO3+", "*HCO3*", 1},
      {"CaHCO3+", "*Ca", 0},
      {"CaHCO3+", "HCO3*", 0},
      {"Fe+++", "Fe+3", 1},
      {"SO4--", "SO4-2", 1},
      {"Fe(+3)", "Fe(3)", 1},
      {"Ca H C O3 +", "CaHCO3+", 1},
      {"CH3COOH", "CH3CO2H", 1},      // consecutive O merge
      {"[13C]O2", "{C,[13C]}O2", 1},  // a group counts its later names as the first
      {"CO2", "{C,[13C]}O2", 1},
      {"[13C]O2", "CO2", 0},
      {"[13C][18O]O", "{C,[13C]}{O,[18O]}2", 1},
      {"Na+", "*", 1},
  };
  for (const TemplateCase& c : cases) {
    Basic b;
    EXPECT_EQ(match_species_template(*b.e, c.name, c.pattern), c.match)
        << c.name << " / " << c.pattern;
    // A failed match is an ordinary answer and must not produce a message.
    EXPECT_EQ(b.out.text, "") << c.name;
  }
}

TEST(BasicChemistry, SpeciesTemplateErrors) {
  Basic b;
  EXPECT_EQ(match_species_template(*b.e, "CO2", "{}O2"), 0);
  EXPECT_EQ(b.out.text, "ERROR: Expecting a nonempty list of element names in isotope sum. {}O2\n");
  b.out.text.clear();
  // Taken after the first error, so the check at the end measures what the unclosed brace alone
  // adds.
  const int before = b.e->messages.input_error_count;
  match_species_template(*b.e, "CO2", "{C,[13C]O2");
  EXPECT_EQ(b.out.text, "ERROR: No matching bracket (}) in isotope template string {C,[13C]O2\n");
  EXPECT_EQ(b.e->messages.input_error_count, before + 1);
}

TEST(BasicEntryPoints, OwnerRunsCompileOnceThenFailuresAreFatal) {
  Basic b;
  // Passed by reference: the call compiles when this is 1 and sets it to 0 afterwards, so the
  // owner has to set it again whenever its text changes.
  int recompile = 1;
  b.e->basic.basic_save_result = basic_unsaved;
  basic_run_program(*b.e, "10 SAVE 3", recompile, b.program, "Fatal Basic error in USER_PRINT.");
  EXPECT_EQ(recompile, 0);
  EXPECT_EQ(b.e->basic.basic_save_result, 3.0);
  // Not recompiled: the kept program runs although the text changed.
  basic_run_program(*b.e, "10 SAVE 4", recompile, b.program, "Fatal Basic error in USER_PRINT.");
  EXPECT_EQ(b.e->basic.basic_save_result, 3.0);
  // Asks for a new compile, without which the stored program would run and the bad text would go
  // unnoticed.
  recompile = 1;
  EXPECT_THROW(basic_run_program(*b.e, "10 SAVE (", recompile, b.program,
                                 "Fatal Basic error in USER_PRINT."),
               EngineFatal);
  // Searched for and not compared whole, because the interpreter's own error is written as well as
  // the owner's message.
  EXPECT_NE(b.out.text.find("ERROR: Fatal Basic error in USER_PRINT.\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(BasicUserPrintBlock, TitleProgramAndSwitches) {
  Basic b;
  Engine& e = *b.e;
  e.saved.user_print = std::make_unique<rate>();
  rate& up = *e.saved.user_print;
  // The leading semicolon acts as a line separator, so the text starts with an empty line that
  // must be skipped.
  up.commands = ";10 PRINT \"in the block\"";
  up.recompile = 1;
  EXPECT_EQ(print_user_print_block(e), 1);
  // The title is centred in 79 columns: 34 dashes, the 10 characters of "User print" and 35
  // dashes.
  const std::string title = std::string(34, '-') + "User print" + std::string(35, '-') + "\n\n";
  EXPECT_EQ(b.out.text, title + "in the block \n\n");
  EXPECT_EQ(up.recompile, 0);
  // Switched off, or without text: nothing.
  b.out.text.clear();
  // The two reasons to print nothing are tried one at a time: first the switch is off with the
  // program present, then the switch is on with no text.
  e.settings.print.user_print = 0;
  print_user_print_block(e);
  e.settings.print.user_print = 1;
  up.commands.clear();
  print_user_print_block(e);
  EXPECT_EQ(b.out.text, "");
  // The hook the result blocks call.
  basic_install_engine_hooks(e);
  // The engine calls the block through this pointer, so the check is on the address and nothing is
  // printed.
  EXPECT_EQ(e.basic.user_print_block, &print_user_print_block);
}

}  // namespace
