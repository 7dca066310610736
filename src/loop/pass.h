// The records of a recorded pass of a loop: the sub-tokens one pass acted
// on (actions), and the same pass as one flat list of operations, the steps
// of its compiled expressions among those of its control words. record.h
// writes them; run_pass.h acts on them again.
#pragma once

#include <cstdint>

#include <memory>

#include "base/check.h"
#include "expr/program.h"
#include "input/reader.h"
#include "loop/kept.h"
#include "loop/rows.h"
#include "state/state.h"

namespace zorv {

struct NativeCode;  // the machine code of one trace (native.h)

// Frees the code of a trace where its type is whole (native.cpp).
struct NativeCodeFree {
  void operator()(NativeCode* code) const noexcept;
};
using NativeCodePtr = std::unique_ptr<NativeCode, NativeCodeFree>;

// What one sub-token of a recorded pass is.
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
  Inner,      // the repeat of an inner loop, at its loop-back, to its end: the trace of
              // its head took its passes; the post values are those it left, and
              // entry and pos the cursor then
};

// One sub-token of a recorded pass: where it was taken, what it is, the
// control state it was taken in and what the control values were after it.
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
  Row* row;                  // its row
  Program* program;          // its compiled form from `from` on; null: taken by its row
  const RunStep* steps;      // that form's steps when it runs inline after its loads
                             // (it is bound to this state's variables); else null
  const RunStep* steps_end;  // their end
  const double* result_at;   // where its value stands after them
  Mark inner_mark;           // Inner: the loop head it left (its raw token's mark)
  std::uint16_t inner_pos;   // Inner: that head's offset
  std::uint16_t post_depth;  // Inner: the depth of the control stack it left
};

constexpr int kPassActions = 192;
constexpr int kPassTraces = 4;  // traces of loop heads
constexpr int kPassPaths = 4;   // paths that branch from them (see PassExit)

// The operations of a recorded pass, one row each with its facts:
//
//   guard   it may leave the pass (the control values come out otherwise
//           than recorded, a line to print, the loop-back)
//   native  the machine code (native.h) has it
//   reads   the operands of its step it reads: A (step.a), B (step.b), AB, ABC, -,
//           or Long (the integer variable of step.slot)
//   writes  what it writes: Dst (the cell step.dst), RealDst (the real variable of
//           step.slot, and step.dst), LongDst (the integer variable of step.slot,
//           and step.dst), - (nothing an operation after it reads)
//
// The first kinds run a step of a compiled form by its fast path, in the
// order and under the names of ZORV_FAST_STEPS (static_asserts below tie
// the two lists); the enum, the dispatch's labels (run_pass.h), the facts
// below and the machine code's choices (native.cpp) all come from this list.
// ORDER PASS_OPS.
// clang-format off
#define ZORV_PASS_OPS(X) \
  /* name         guard native reads writes */ \
  X(Add,          0,    1,     AB,   Dst)     \
  X(Sub,          0,    1,     AB,   Dst)     \
  X(Mul,          0,    1,     AB,   Dst)     \
  X(Less,         0,    1,     AB,   Dst)     \
  X(Greater,      0,    1,     AB,   Dst)     \
  X(StoreReal,    0,    1,     B,    RealDst) \
  X(AddStore,     0,    1,     AB,   RealDst) \
  X(SubStore,     0,    1,     AB,   RealDst) \
  X(MulStore,     0,    1,     AB,   RealDst) \
  X(Div,          0,    1,     AB,   Dst)     \
  X(LessEqual,    0,    1,     AB,   Dst)     \
  X(GreaterEqual, 0,    1,     AB,   Dst)     \
  X(Equal,        0,    1,     AB,   Dst)     \
  X(NotEqual,     0,    1,     AB,   Dst)     \
  X(And,          0,    1,     AB,   Dst)     \
  X(Or,           0,    1,     AB,   Dst)     \
  X(Choose,       0,    1,     ABC,  Dst)     \
  X(FloorDiv,     0,    1,     AB,   Dst)     \
  X(StoreLong,    0,    1,     B,    LongDst) \
  /* a step of another kind, by run_step */ \
  X(Step,         0,    0,     ABC,  Dst)     \
  /* a step of no fast path that only computes, besides its reports and */ \
  /* traps: run as Step is; the machine code computes it where that gives */ \
  /* the value and nothing else, and else has the pass run again */ \
  X(Call,         0,    1,     B,    Dst)     /* a function, by its bare routine */ \
  X(Remainder,    0,    1,     AB,   Dst)     /* '%', by its bare routine */ \
  X(Power,        0,    1,     AB,   Dst)     /* '^', by its bare routine */ \
  X(PowerBy,      0,    1,     A,    Dst)     /* '^' by a small integral constant */ \
  X(Sqrt,         0,    1,     B,    Dst)     \
  X(Fabs,         0,    1,     B,    Dst)     \
  X(Floor,        0,    1,     B,    Dst)     \
  X(Ceil,         0,    1,     B,    Dst)     \
  /* a step that repeats an earlier one of the pass: that one's result, at */ \
  /* step.a, written to step.dst (record.cpp) */ \
  X(Copy,         0,    1,     A,    Dst)     \
  /* the load of a form's cell from a variable, as the form's run makes it: */ \
  /* from the real variable at step.a, or the integer variable of step.slot */ \
  X(LoadReal,     0,    1,     A,    Dst)     \
  X(LoadLong,     0,    1,     Long, Dst)     \
  /* the value stack and the random prefix: a load of a form's cell by a */ \
  /* pop of a double or of an integer, or by a draw, in its place among the */ \
  /* form's loads; and '=' to the slot constant 52, the push of a double */ \
  /* (step.b, also written to step.dst) */ \
  X(PopDouble,    0,    1,     None, Dst)     \
  X(PopLong,      0,    1,     None, Dst)     \
  X(Random,       0,    1,     None, Dst)     \
  X(Push,         0,    1,     B,    Dst)     \
  /* a comparison step whose result is the condition: the step, then what */ \
  /* CondEnd does (its cell is written, but nothing after reads it) */ \
  X(CondLess,         1, 1,  AB,   None)    \
  X(CondGreater,      1, 1,  AB,   None)    \
  X(CondLessEqual,    1, 1,  AB,   None)    \
  X(CondGreaterEqual, 1, 1,  AB,   None)    \
  X(CondEqual,        1, 1,  AB,   None)    \
  X(CondNotEqual,     1, 1,  AB,   None)    \
  /* sets cond and loop_cond from the value at step.a; left when they differ */ \
  /* from the recorded ones */ \
  X(CondEnd,      1,    1,     A,    None)    \
  /* a condition without its steps here: its value as action_value gives it */ \
  X(CondValue,    1,    0,     None, None)    \
  /* the check of the value at step.a of a "!" expression (a NaN traps) */ \
  X(QuietEnd,     0,    1,     A,    None)    \
  /* a "!" expression without its steps here */ \
  X(QuietValue,   0,    0,     None, None)    \
  /* the keyboard poll of the "@" the pass begins at (HeadAgain) */ \
  X(Poll,         0,    1,     None, None)    \
  /* another "@": its poll and the head it enters (the machine code leaves */ \
  /* the pass to the dispatch where a poll is due, and the head to catch_up) */ \
  X(Head,         0,    1,     None, None)    \
  /* a "{" of a pair (OpenLoop) whose condition is not right before it */ \
  X(Open,         0,    0,     None, None)    \
  /* the "}" of a pair (CloseLoop): loop_cond set (a pair inside a pass */ \
  /* leaves the loop's own braces unpaired, PushLoop and PopLoop) */ \
  X(Close,        0,    1,     None, None)    \
  /* a control word that does what it did when recorded, acted on here: */ \
  /* the control values it leaves are the recorded ones (they follow from */ \
  /* those the pass began with and its guards), and the records it pops */ \
  /* were pushed in the pass ("?" only sets the state: no operation); the */ \
  /* machine code does nothing for them: the dispatch catches up at its exits */ \
  X(Else,         0,    1,     None, None)    /* "!": cond as recorded */ \
  X(Skip,         0,    1,     None, None)    /* a "{" or "}" of a skipped block */ \
  X(PushIf,       0,    1,     None, None)    /* a "{" of a body: its if record */ \
  X(PopIf,        0,    1,     None, None)    /* the "}" that pops that record */ \
  X(PushLoop,     0,    1,     None, None)    /* a "{" of a loop block, no pair */ \
  X(PopLoop,      0,    1,     None, None)    /* the "}" that pops that record */ \
  /* another control word: one that pops a record pushed before the pass */ \
  X(Word,         1,    0,     None, None)    \
  /* an expression that gives a line: acted on, then the pass is left */ \
  X(Print,        1,    0,     None, None)    \
  /* the end of the pass: back to its start, or left */ \
  X(LoopBack,     1,    1,     None, None)    \
  /* the repeat of an inner loop (Inner): its passes as the loop-back takes */ \
  /* them, then left where they leave the run otherwise than recorded (the */ \
  /* machine code runs the passes of the inner loop's trace in its place) */ \
  X(Inner,        1,    1,     None, None)
// clang-format on

// What an operation of a recorded pass does (see ZORV_PASS_OPS).
enum class PassOpKind : std::uint8_t {
#define ZORV_PASS_OP_KIND(name, guard, native, reads, writes) name,
  ZORV_PASS_OPS(ZORV_PASS_OP_KIND)
#undef ZORV_PASS_OP_KIND
};

#define ZORV_PASS_OP_COUNT(name, guard, native, reads, writes) +1
constexpr int kPassOpKinds = 0 ZORV_PASS_OPS(ZORV_PASS_OP_COUNT);
#undef ZORV_PASS_OP_COUNT

// The operands of its step an operation reads, as bits, and what it writes.
constexpr std::uint8_t kReadsA = 1, kReadsB = 2, kReadsC = 4;
constexpr std::uint8_t kReadsLong = 8;  // the integer variable of step.slot
enum class OpWrites : std::uint8_t {
  None,     // nothing an operation after it reads
  Dst,      // the frame cell step.dst
  RealDst,  // the real variable of step.slot, and step.dst
  LongDst,  // the integer variable of step.slot, and step.dst
};

// The facts of one kind of operation (see ZORV_PASS_OPS).
struct PassOpFacts {
  const char* name;    // its name in listings
  bool guard;          // it may leave the pass
  bool native;         // the machine code has it
  std::uint8_t reads;  // kReadsA, kReadsB, kReadsC, kReadsLong
  OpWrites writes;     // what it writes
};

namespace pass_op_facts {
constexpr std::uint8_t None = 0, A = kReadsA, B = kReadsB, AB = kReadsA | kReadsB,
                       ABC = kReadsA | kReadsB | kReadsC;
constexpr std::uint8_t Long = kReadsLong;
}  // namespace pass_op_facts

inline constexpr PassOpFacts kPassOpFacts[] = {
#define ZORV_PASS_OP_FACTS(name, guard, native, reads, writes) \
  {#name, guard != 0, native != 0, pass_op_facts::reads, OpWrites::writes},
    ZORV_PASS_OPS(ZORV_PASS_OP_FACTS)
#undef ZORV_PASS_OP_FACTS
};

constexpr const PassOpFacts& facts_of(PassOpKind kind) {
  return kPassOpFacts[static_cast<int>(kind)];
}

#define ZORV_PASS_STEP_SAME(name) \
  static_assert(static_cast<int>(PassOpKind::name) == static_cast<int>(StepKind::name));
ZORV_FAST_STEPS(ZORV_PASS_STEP_SAME)
#undef ZORV_PASS_STEP_SAME
static_assert(static_cast<int>(PassOpKind::Step) == kFastStepKinds);

// The operation that runs a step of `kind`.
constexpr PassOpKind op_kind_of(StepKind kind) {
  return has_fast_path(kind) ? static_cast<PassOpKind>(kind) : PassOpKind::Step;
}

// An operation that runs a step by its fast path.
constexpr bool is_fast_step(PassOpKind kind) { return kind < PassOpKind::Step; }

// A step of no fast path that the machine code computes (Call to Ceil).
constexpr bool is_computed_step(PassOpKind kind) {
  return kind >= PassOpKind::Call && kind <= PassOpKind::Ceil;
}

// The largest magnitude of the constant exponent of a PowerBy.
constexpr int kPowerByLimit = 64;

// The comparisons, each with the operation that gives its result as the
// condition: X(step kind, condition kind).
#define ZORV_CONDITION_STEPS(X)                                                        \
  X(Less, CondLess) X(Greater, CondGreater) X(LessEqual, CondLessEqual)                \
  X(GreaterEqual, CondGreaterEqual) X(Equal, CondEqual) X(NotEqual, CondNotEqual)

// A comparison whose result is the condition (CondLess to CondNotEqual).
constexpr bool is_condition_step(PassOpKind kind) {
  return kind >= PassOpKind::CondLess && kind <= PassOpKind::CondNotEqual;
}

// The condition operation of a comparison step; Step for a kind that is none.
constexpr PassOpKind condition_kind_of(PassOpKind kind) {
  switch (kind) {
#define ZORV_CONDITION_OF(step, cond) \
  case PassOpKind::step:              \
    return PassOpKind::cond;
    ZORV_CONDITION_STEPS(ZORV_CONDITION_OF)
#undef ZORV_CONDITION_OF
    default:
      return PassOpKind::Step;
  }
}

// The comparison step of a condition operation; Step for a kind that is none.
constexpr PassOpKind comparison_of(PassOpKind kind) {
  switch (kind) {
#define ZORV_COMPARISON_OF(step, cond) \
  case PassOpKind::cond:               \
    return PassOpKind::step;
    ZORV_CONDITION_STEPS(ZORV_COMPARISON_OF)
#undef ZORV_COMPARISON_OF
    default:
      return PassOpKind::Step;
  }
}

#if defined(ZORV_CHECKS)
// How often an operation of each kind ran as machine code in this process,
// by PassOpKind (checked builds: the tests read it to prove the machine code
// of each kind ran).
inline std::uint64_t native_op_runs[kPassOpKinds] = {};
// How often a recorded pass went on after an inner loop's repeat (Inner) as
// recorded (checked builds: the tests read it to prove outer passes ran).
inline std::uint64_t inner_repeats_gone_on = 0;
// How often the machine code of a path (a trace that branches from another)
// was run in this process.
inline std::uint64_t native_path_runs = 0;
#endif

// A step operation whose value is never a NaN: a NaN operand or result of a
// fast path traps instead. (Choose gives one of its values unchecked.)
constexpr bool never_nan(PassOpKind kind) {
  return is_fast_step(kind) && kind != PassOpKind::Choose;
}

struct PassOp {
  RunStep step;          // the step (step kinds), or in step.a where the value stands (ends)
  PassOpKind kind;       // what the operation does
  bool takes_open;       // a condition: the "{" of a pair right after it is taken with it
  bool post_cond;        // the cond a condition gave when recorded (CondLess to CondValue)
  std::uint16_t action;  // the action of the trace it belongs to
  std::int16_t open;     // the OpenLoop whose record is pending here (a Print pushes it
                         // before it acts); -1 none
  std::int16_t exit;     // its exit record (a guard); -1 none
};

constexpr int kPassOps = 384;

// How a guard leaves the pass (see PassExit).
enum class ExitKind : std::uint8_t {
  Condition,  // a condition came out otherwise than recorded
  Word,       // a control word left other control values: the state is the one it left
  Print,      // a line to print: acted on, then left
  LoopBack,   // the end of a pass that does not go on at its start
  Inner,      // an inner loop: at its loop-back, before its repeat (not taken as an
              // exit: where the repeat leaves otherwise, the pass is left there)
};

constexpr int kExitCells = 4;
constexpr int kPassExits = kPassActions + 1;

// The one record of a way out of a recorded pass at a guard, which the
// dispatch's leave paths and the machine code's exits all read: where it
// goes on, what it writes back and the cells live there. The machine code
// leaves at a guard with the written reals and the live cells in memory and
// the dispatch acts on the guard again; the dispatch leaves with the control
// state the host takes, the pending record pushed, and the cursor after the
// action. A condition's exit may link the path that goes on the other way
// from it (another trace of the same head, whose actions up to the guard
// are this one's): the dispatch switches to it there instead of leaving.
struct PassExit {
  ExitKind kind;                    // how the pass is left here
  std::uint8_t state;               // the control state the host takes (not for a Word)
  std::uint16_t op;                 // the guard
  std::uint16_t action;             // the action the cursor is left after
  std::int16_t open;                // the OpenLoop whose record is pushed first; -1 none
  std::uint8_t cell_count;          // live cells in `cells`
  bool cells_over;                  // more cells live than `cells` holds (no machine code)
  const double* cells[kExitCells];  // frame cells written before the guard and read from it on
  std::uint64_t reals;              // the real variables the pass writes, by slot: written back
  std::uint64_t longs;              // the integer variables it writes, by slot: written back
  std::int16_t side;                // the path the other way (index in PassTraces); -1 none
  std::uint16_t side_op;            // that path's operation of this guard
  bool no_side;                     // the other way could not be recorded: not tried again
  std::uint64_t side_serial;        // the path's serial when linked (PassTrace::serial)
};

// The life of a trace. Its moves are move_life's alone, which asserts them:
//
//   Empty, Failed, Ready, Native, NoNative  -> Recording  (a pass from a head is recorded)
//   Recording                               -> Ready      (it was whole, and is built)
//   Recording                               -> Failed     (it was not)
//   Ready                                   -> Native     (its machine code was made)
//   Ready                                   -> NoNative   (it cannot be)
//   Native                                  -> Ready      (the paths its code holds changed)
//
// A trace that is ready (Ready, Native, NoNative) may be acted on again
// while it is current.
enum class TraceLife : std::uint8_t {
  Empty,      // nothing recorded in it yet
  Recording,  // its pass is being recorded (one trace at most)
  Failed,     // the pass from its head could not be recorded: it is recorded again
  Ready,      // a whole pass, built into operations; its machine code not tried yet
  Native,     // ready, with its machine code (`native`)
  NoNative,   // ready; its machine code cannot be made (kinds, registers, memory)
};

// True for a trace whose pass may be acted on again (where it is current).
constexpr bool is_ready(TraceLife life) { return life >= TraceLife::Ready; }

// The sub-tokens that one pass of a loop acted on, from the loop-back to its
// "@" to the next loop-back to it, when every one of them came from a kept
// text of the tape. A later pass from the same head, while the trace is
// current (engine.h) and with the same cond, acts on them again in order
// without looking them up; it leaves the pass as soon as the control values
// after a sub-token differ from the recorded ones, or at a line to print.
struct PassTrace {
  PassAction actions[kPassActions];     // the sub-tokens acted on, in order
  PassOp ops[kPassOps];                 // the same, as operations (see PassOpKind)
  PassExit exits[kPassExits];           // the exit record of each guard, in order
  std::uint16_t op_count = 0;           // operations in use
  std::uint16_t exit_count = 0;         // exit records in use
  std::uint64_t serial = 0;             // which recording of the run it holds (from 1)
  std::int16_t owner = -1;              // a path: the head's trace it branches from; else -1
  std::uint64_t owner_serial = 0;       // that trace's serial then
  std::uint16_t count = 0;              // actions in use
  TraceLife life = TraceLife::Empty;    // where it stands (see TraceLife)
  Mark head_mark;                       // the loop head's raw token
  std::uint16_t head_pos = 0;           // the offset of its "@"
  std::uint64_t epoch = 0;              // the tape's epoch when it was recorded
  std::uint64_t generation = 0;         // the macro generation when it was recorded
  bool entry_cond = false;              // cond at the start of the pass
  bool any_cond = false;                // the sub-token after the head is the loop's
                                        // condition, which sets cond before anything
                                        // reads it: the pass fits either cond
  bool end_cond = false;                // cond at its end: every pass acted on whole ends so
  std::uint32_t head_entry = 0;         // the tape entry of the head's raw token
  bool keeps_head = false;              // the pass ends with the loop head it began with,
                                        // whatever its sub-tokens did with it meanwhile
  std::uint16_t word_room = 0;          // the most bytes its control words have pushed at once
  bool words_close = true;              // every record they push, they pop
  bool stays = false;                   // keeps_head, ends in the head's text and with a
                                        // cond it takes: its loop-back goes on at once
  mutable NativeCodePtr native;         // its machine code (Native), made at its first
                                        // native run
};

struct PassTraces {
  PassTrace traces[kPassTraces + kPassPaths];  // by head: a new head takes the next in turn,
                                    // a head whose pass failed records again in its own;
                                    // then the paths, each taken from the exit of a guard
  int next = 0;                     // the trace the next new head takes
  const PassTrace* last = nullptr;  // the trace last acted on
  std::uint64_t serials = 0;        // the last serial given to a recording
  std::uint64_t moves = 0;          // the moves of the traces' lives so far: the code of a
                                    // tree made since the last is made for it as it stands
  bool inner_running = false;       // an inner loop repeats inside the pass being recorded,
                                    // which waits for its end (see begin_inner)
  int fork_from = -1;               // the path being recorded branches from this trace
                                    // (-1: it is none)
  std::uint64_t fork_serial = 0;    // in the recording of this serial
  std::uint16_t fork_action = 0;    // at the condition of this action
};

// True for a move of a trace's life that there is (see TraceLife).
constexpr bool is_life_move(TraceLife from, TraceLife to) {
  switch (to) {
    case TraceLife::Recording:
      return from != TraceLife::Recording;
    case TraceLife::Ready:
      return from == TraceLife::Recording || from == TraceLife::Native;
    case TraceLife::Failed:
      return from == TraceLife::Recording;
    case TraceLife::Native:
    case TraceLife::NoNative:
      return from == TraceLife::Ready;
    default:
      return false;  // nothing goes back to Empty
  }
}

// Moves `tr` to `to` (see TraceLife for the moves there are): entering
// Recording or Ready frees its machine code, Native needs it made.
// st.recording_pass says whether a trace is Recording.
inline void move_life(CalcState& st, PassTrace& tr, TraceLife to) {
  TraceLife from = tr.life;
  ZORV_ASSERT(is_life_move(from, to) && (to != TraceLife::Native || tr.native) &&
              (to != TraceLife::NoNative || !tr.native) &&
              (to != TraceLife::Recording || !st.recording_pass));
  if (to == TraceLife::Recording || to == TraceLife::Ready) tr.native.reset();
  if (to == TraceLife::Recording || from == TraceLife::Recording)
    st.recording_pass = to == TraceLife::Recording;
  tr.life = to;
  ++st.loop->passes->moves;
}

// The trace being recorded; null none.
inline PassTrace* recording_trace(PassTraces& p) {
  for (PassTrace& tr : p.traces)
    if (tr.life == TraceLife::Recording) return &tr;
  return nullptr;
}

// True when p is one of the real variables A to z, which operations name
// by address.
inline bool is_real_variable(const CalcState& st, const double* p) {
  return p >= st.reals && p < st.reals + kSlots;
}

// A pass from its head that begins with `cond` may act on `tr` again.
inline bool takes_cond(const PassTrace& tr, bool cond) {
  return tr.any_cond || tr.entry_cond == cond;
}

// A recorded pass is current (the rule is kept.h's).
inline bool is_current(const CalcState& st, const PassTrace& tr) {
  return tr.epoch == st.loop->tape_epoch && tr.generation == st.macro_generation;
}

// The path that an exit links, while it holds the recording linked and is
// current (the rule is kept.h's); else null.
inline const PassTrace* path_of(const CalcState& st, const PassExit& x) {
  if (x.side < 0) return nullptr;
  const PassTrace& path = st.loop->passes->traces[x.side];
  if (path.serial != x.side_serial || !is_ready(path.life) || !is_current(st, path)) return nullptr;
  return &path;
}

}  // namespace zorv
