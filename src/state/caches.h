// The records of the work kept for reuse while nothing it depends on changes:
// the lengths and kinds of the sub-tokens of an expanded raw token, the
// compiled form of an expression, and the raw tokens of a running loop with
// their expansions. The driver and the expression layer fill and read them;
// a run with `caches_on` clear never does, and takes every step afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/reader.h"
#include "state/limits.h"

namespace zorv {

// A compiled expression: what the scan and the reduction of its text do, in
// the order they do it, with every value the text alone decides worked out.
// Running it loads the cells that the variables, the value stack and the
// random prefix fill (in scan order), then applies the steps (in reduction
// order) through the same operations as the plain evaluation, so values and
// reports come out the same. Texts that need more room are never compiled.
constexpr int kProgramCells = 32;
constexpr int kProgramSteps = 32;

enum class LoadKind : std::uint8_t { Real, Long, PopDouble, PopLong, Random };
// Apply and Choose run an entry as the reduction does. The others are the
// same entries taken by a shorter road where their operands allow it, and by
// Apply where they do not: Add, Sub and Mul with a finite result, Less and
// Greater of two numbers, StoreReal to the real variable of a constant slot.
// AddStore, SubStore and MulStore are an Add, Sub or Mul whose result only a
// StoreReal right after it reads, run as one step (see RunStep).
enum class StepKind : std::uint8_t {
  Apply,
  Choose,
  Add,
  Sub,
  Mul,
  Less,
  Greater,
  StoreReal,
  AddStore,
  SubStore,
  MulStore,
};

struct ProgramLoad {
  LoadKind kind;      // where the value comes from
  std::uint8_t slot;  // the variable's slot (Real, Long)
  std::uint8_t cell;  // the cell it is written to
};

struct ProgramStep {
  StepKind kind;         // an operator entry, or a '?' entry with its ':'
  std::uint8_t code;     // the entry's code (Apply)
  std::uint8_t dst;      // the cell that receives the result
  std::uint8_t a, b, c;  // operand cells: left and right, or test, yes and no (Choose);
                         // for StoreReal, c is the variable's slot
};

// Where a step's operand stands: below kFromFrame a constant cell, below
// kFromReal a frame cell (minus kFromFrame), else a real variable's slot
// (minus kFromReal).
constexpr std::uint8_t kFromFrame = 32;
constexpr std::uint8_t kFromReal = 64;

// A step as it is run: its operands read where they stand (a constant of
// the form, a real variable, or a cell of the frame), its result written to
// the frame. The pointers point into the program itself and into the real
// variables of the state it was last run on (`reals_at`), so a Program stays
// where it was compiled and is bound again to another state's variables.
struct RunStep {
  const double* a;       // left operand, or the test (Choose)
  const double* b;       // right operand, or the value if the test holds (Choose)
  const double* c;       // the value if it does not (Choose); the slot constant (StoreReal
                         // and the steps stored with it)
  double* dst;           // the frame cell that receives the result
  StepKind kind;         // as in the ProgramStep it comes from
  std::uint8_t code;     // the entry's code
  std::uint8_t slot;     // the real variable's slot (StoreReal)
  std::uint8_t from[3];  // where a, b and c stand (kFromFrame, kFromReal)
};

// A run reads each constant from `constants` and each real variable where it
// is, unless a step before its read may have assigned it: such a variable,
// and the integer variables, pops and draws, are loaded into `frame` first
// (the variables ahead of the pops and draws, which keep their order).
struct Program {
  double constants[kProgramCells];    // every cell's value as the scan leaves it (loads aside)
  double frame[kProgramCells];        // the cells of a run
  ProgramLoad loads[kProgramCells];   // the loads: variables first, then the others in scan order
  ProgramStep steps[kProgramSteps];   // the reduction's applications in order, on cell numbers
  RunStep run[kProgramSteps];         // the same steps as they are run
  const double* result_at = nullptr;  // where the value stands at the end
  const double* reals_at = nullptr;   // the real variables the pointers are bound to
  std::uint8_t result_from = 0;       // where the value stands (kFromFrame, kFromReal)
  std::uint8_t cells = 0;             // cells in use
  std::uint8_t load_count = 0;        // loads in use
  std::uint8_t variable_loads = 0;    // of them, the loads of variables (Real, Long)
  std::uint8_t step_count = 0;        // steps in use
  std::uint8_t run_count = 0;         // entries of `run` in use
  std::uint8_t result = 0;            // the cell holding the value at the end
};

// What is known of the sub-token that begins at one offset of an expanded text.
// Rows are written only at the offsets where sub-tokens begin; a row whose
// stamp is not the text's says nothing.
struct SubInfo {
  std::uint32_t stamp;        // the text this row was written for
  std::uint16_t len;          // bytes up to its NUL
  std::uint16_t program;      // 1 + index of its compiled form in the pool, 0 none
  char word;                  // '?', '!', '@', '{' or '}' for a control word, else 0
  std::uint8_t uses;          // evaluations from here so far (2 at most): compiled at the second
  std::uint8_t program_from;  // where the compiled text begins: 0, or 1 after a prefix
};

// One raw token of a running loop, as it was read.
struct TapeEntry {
  Mark mark;                 // the mark take_mark gives for it
  std::uint64_t generation;  // macro generation of the kept text; 0: none kept
  std::uint32_t raw_at;      // its bytes (NUL-terminated) in the tape's bytes
  std::uint32_t text_at;     // its expanded and cut text in the tape's bytes
  std::uint32_t info_at;     // the SubInfo rows of that text's offsets, in `infos`
  std::uint32_t stamp;       // stamp of the kept text's rows
  std::uint16_t fill_len;    // length of the kept text
  std::uint16_t room;        // bytes (and rows) kept for a text; an expansion that fits replaces it
};

constexpr std::size_t kTapeEntries = 4096;
constexpr std::size_t kTapeBytes = 1 << 18;
constexpr std::size_t kTapeInfos = 1 << 14;
constexpr std::size_t kProgramPool = 256;

// The tape: the raw tokens read since the "@" that began it, contiguous in
// the input and ending with the last token the reader delivered. It is empty
// unless a loop may go back into it.
struct Tape {
  TapeEntry entries[kTapeEntries];  // the tokens in reading order
  char bytes[kTapeBytes];           // raw tokens and expanded texts
  SubInfo infos[kTapeInfos];        // SubInfo rows of the kept texts
  std::uint32_t count = 0;          // entries in use
  std::uint32_t bytes_used = 0;     // bytes in use
  std::uint32_t infos_used = 0;     // infos in use
  std::uint32_t cursor = 0;         // the next entry to take again; count: read the input
  std::uint32_t last_found = 0;     // the entry a loop-back found last
};

// One sub-token of a recorded pass of a loop (see PassTrace): where it was
// taken, what it is, the control state it was taken in and what the control
// values were after it.
enum class ActionKind : std::uint8_t {
  Head,       // the loop's "@"
  HeadAgain,  // the "@" of the head the pass begins at, which finds the loop head as
              // it would leave it: only its keyboard poll and its state are left
  Word,       // another control word: "?", "!", "{" or "}"
  Condition,  // an expression whose value sets cond and loop_cond
  Quiet,      // an expression with the "!" prefix: evaluated, never printed
  Print,      // an expression that gives a line to print
  OpenLoop,   // a "{" that pushes a loop record which a later "}" of the pass pops,
              // nothing between them touching the control stack: the record is
              // pushed only if the pass is left between them
  CloseLoop,  // that "}"
};

struct PassAction {
  ActionKind kind;           // what the sub-token is
  char word;                 // the control word (Head, Word)
  std::uint8_t state;        // the control state it was taken in
  std::uint8_t from;         // where its expression begins: 0, or 1 after a prefix
  std::uint8_t post_state;   // the control state after it
  bool post_cond;            // cond after it
  bool post_loop_cond;       // loop_cond after it
  std::uint16_t pos;         // its offset in the kept text
  std::uint16_t len;         // its length
  std::uint32_t entry;       // the tape entry whose kept text holds it
  std::uint32_t post_skip;   // skip_depth after it
  const char* text;          // its bytes in the kept text
  SubInfo* row;              // its row
  Program* program;          // its compiled form from `from` on; null: taken by its row
  const RunStep* steps;      // that form's steps when it runs inline; else null
  const RunStep* steps_end;  // their end
  const double* result_at;   // where its value stands after them
};

constexpr int kPassActions = 192;
constexpr int kPassTraces = 4;

// A recorded pass as it is acted on again: one flat list of operations, the
// steps of its compiled expressions among the operations of its control
// words, so that one dispatch takes each. The first kinds are those of the
// steps that have a short road.
enum class PassOpKind : std::uint8_t {
  Add,
  Sub,
  Mul,
  Less,
  Greater,
  StoreReal,
  AddStore,
  SubStore,
  MulStore,
  Step,         // a step of another kind, by run_step
  CondLess,     // a Less or Greater step whose result is the condition: the
  CondGreater,  // step, then what CondEnd does
  CondEnd,      // sets cond and loop_cond from the value at step.a; left when they differ
                // from the recorded ones
  CondValue,    // a condition without its steps here: its value as action_value gives it
  QuietEnd,     // the check of the value at step.a of a "!" expression (a NaN traps)
  QuietValue,   // a "!" expression without its steps here
  Poll,         // the keyboard poll of the "@" the pass begins at (HeadAgain)
  Head,         // another "@"
  Open,         // a "{" of a pair (OpenLoop) whose condition is not right before it
  Close,        // the "}" of a pair (CloseLoop)
  Word,         // another control word
  Print,        // an expression that gives a line: acted on, then the replay is left
  LoopBack,     // the end of the pass: back to its start, or left
};

struct PassOp {
  RunStep step;          // the step (step kinds), or in step.a where the value stands (ends)
  PassOpKind kind;       // what the operation does
  bool takes_open;       // a condition: the "{" of a pair right after it is taken with it
  bool post_cond;        // the cond a condition gave when recorded (CondLess to CondValue)
  std::uint16_t action;  // the action of the trace it belongs to
  std::int16_t open;     // the OpenLoop whose record is pending here (a Print pushes it
                         // before it acts); -1 none
};

constexpr int kPassOps = 384;

// The sub-tokens that one pass of a loop acted on, from the loop-back to its
// "@" to the next loop-back to it, when every one of them came from a kept
// text of the tape. A later pass from the same head, in the same tape and
// macro generation and with the same cond, acts on them again in order
// without looking them up; it leaves that road as soon as the control values
// after a sub-token differ from the recorded ones, or at a line to print.
struct PassTrace {
  PassAction actions[kPassActions];  // the sub-tokens acted on, in order
  PassOp ops[kPassOps];              // the same, as operations (see PassOpKind)
  std::uint16_t op_count = 0;        // operations in use
  std::uint16_t count = 0;           // actions in use
  bool ready = false;                // a whole pass is recorded
  bool failed = false;               // the pass from this head cannot be recorded
  Mark head_mark;                    // the loop head's raw token
  std::uint16_t head_pos = 0;        // the offset of its "@"
  std::uint64_t epoch = 0;           // the tape's epoch when it was recorded
  std::uint64_t generation = 0;      // the macro generation when it was recorded
  bool entry_cond = false;           // cond at the start of the pass
  std::uint32_t head_entry = 0;      // the tape entry of the head's raw token
  bool keeps_head = false;           // no sub-token after the first changes the loop head
  bool in_place = false;             // keeps_head, and the pass ends in the head's text
};

struct PassTraces {
  PassTrace traces[kPassTraces];    // by head, replaced in turn
  int recording = -1;               // the trace being recorded; -1 none
  int next = 0;                     // the trace the next new head takes
  const PassTrace* last = nullptr;  // the trace last acted on
};

struct ProgramPool {
  Program programs[kProgramPool];  // compiled expressions
  std::uint16_t used = 0;          // programs in use
};

// The stamp of a text that has no rows; no row carries it.
constexpr std::uint32_t kNoStamp = ~0u;

// The caches of a run, and where the driver takes the current sub-tokens from.
// The pointers name the text the sub-tokens are taken from: the expansion
// buffer, or a text kept in the tape.
struct TokenCache {
  const char* text = nullptr;          // the current expanded text, cut into sub-tokens
  SubInfo* infos = nullptr;            // its rows, one per offset
  std::uint32_t stamp = kNoStamp;      // the stamp of its rows
  std::uint32_t last_stamp = 0;        // the last stamp handed out
  std::uint64_t generation = 1;        // counts the changes of the macro texts (never wraps)
  std::uint64_t tape_epoch = 0;        // counts the times the tape was dropped (never wraps)
  int entry = -1;                      // the tape entry of the current raw token; -1 none
  std::unique_ptr<Tape> tape;          // made at the first loop head, when caches are on
  std::unique_ptr<ProgramPool> pool;   // made at the first compilation
  std::unique_ptr<PassTraces> passes;  // made at the first loop-back, when caches are on
  bool recording_pass = false;         // a pass of a loop is being recorded (see PassTrace)
  std::uint16_t last_cut_end = 0;      // 1 + the offset of the last cut in `fresh`'s text; 0 none
  SubInfo fresh[kExpansionSize];       // the rows of the expansion buffer's text
};

}  // namespace zorv
