#include "loop/record.h"

#include <cmath>
#include <cstring>

#include "base/bounds.h"
#include "base/check.h"
#include "base/seams.h"
#include "expr/functions.h"
#include "expr/run_compiled.h"

namespace zorv {

[[gnu::noinline]] void begin_action(CalcState& st, CtlState taken, const SubToken& sub) {
  PassTrace& tr = *recording_trace(*st.loop->passes);
  if (st.current.entry < 0 || !sub.row || tr.count == kPassActions) {
    if (tr.count == kPassActions) ZORV_BOUND_REACHED(PassActions);
    stop_recording(st);
    return;
  }
  ActionKind kind = ActionKind::Print;  // decided in end_action for an expression
  if (sub.word == '@')
    kind = ActionKind::Head;
  else if (sub.word != '\0')
    kind = ActionKind::Word;
  else if (role_of(taken) == Role::Condition)
    kind = ActionKind::Condition;
  PassAction& a = tr.actions[tr.count];
  a = PassAction{};
  a.kind = kind;
  a.word = sub.word;
  a.state = static_cast<std::uint8_t>(taken);
  a.pos = st.read_pos;
  a.len = static_cast<std::uint16_t>(sub.len);
  a.entry = static_cast<std::uint32_t>(st.current.entry);
  a.text = sub.text;
  a.row = sub.row;
}

[[gnu::noinline]] void end_action(CalcState& st, bool prints, CtlState after) {
  PassTrace& tr = *recording_trace(*st.loop->passes);
  PassAction& a = tr.actions[tr.count++];
  if (a.kind == ActionKind::Print && !prints) {
    a.kind = ActionKind::Quiet;
    a.from = 1;
  }
  a.post_state = static_cast<std::uint8_t>(after);
  a.post_cond = st.cond;
  a.post_loop_cond = st.loop_cond;
  a.post_skip = st.skip_depth;
}

namespace {

// ---- Building the operations of a trace -----------------------------------

// Writes the operations of a trace in order.
struct OpWriter {
  PassTrace& tr;
  int n = 0;      // operations written
  int open = -1;  // the OpenLoop whose record is pending

  // Appends an operation of `kind` for action k.
  PassOp& add(PassOpKind kind, int k) {
    ZORV_ASSERT(n < kPassOps);
    PassOp& op = tr.ops[n++];
    op = PassOp{};
    op.kind = kind;
    op.action = static_cast<std::uint16_t>(k);
    op.open = static_cast<std::int16_t>(open);
    op.post_cond = tr.actions[k].post_cond;
    return op;
  }
};

// The "{" of a pair: taken with the condition right before it, when that is
// the last operation; else an operation of its own.
void write_open(OpWriter& w, int k) {
  const PassTrace& tr = w.tr;
  if (w.n > 0 && tr.ops[w.n - 1].action == k - 1 && tr.actions[k - 1].kind == ActionKind::Condition)
    w.tr.ops[w.n - 1].takes_open = true;
  else
    w.add(PassOpKind::Open, k);
  w.open = k;
}

// What the control words of a pass do to the control stack, worked out in
// order from the recorded values: the records pushed in the pass and not
// yet popped, and whether the loop head is still the pass's own.
struct WordStack {
  bool loop[kPassActions];     // a pushed record is a loop record
  bool own_head[kPassActions];  // it was pushed while the head was the pass's own
  int depth = 0;               // records pushed in the pass and not popped
  bool own_head_now = true;    // the loop head is the pass's own
  int bytes = 0;               // the bytes of those records
  int most_bytes = 0;          // the most they were
};

// The operation of control word k (see ZORV_PASS_OPS): a "{" or "}" that
// only moves skip_depth, the push of a record, the pop of one that was
// pushed in the pass; Word for a "}" that pops one pushed before it, and
// Poll for a "?", which needs none (it sets only the state, which the
// operations set where a sub-token reads it).
PassOpKind word_op_of(const PassTrace& tr, int k, WordStack& ws) {
  const PassAction& a = tr.actions[k];
  std::uint32_t skip_before = tr.actions[k - 1].post_skip;
  switch (a.word) {
    case '?':
      return PassOpKind::Poll;
    case '!':
      return PassOpKind::Else;
    case '{':
      if (a.post_skip != skip_before) return PassOpKind::Skip;
      ws.loop[ws.depth] = !is_if_body(static_cast<CtlState>(a.state));
      ws.own_head[ws.depth] = ws.own_head_now;
      ws.bytes += ws.loop[ws.depth] ? kLoopRecordBytes : kIfRecordBytes;
      if (ws.bytes > ws.most_bytes) ws.most_bytes = ws.bytes;
      return ws.loop[ws.depth++] ? PassOpKind::PushLoop : PassOpKind::PushIf;
    default:
      ZORV_ASSERT(a.word == '}');
      if (skip_before != 0) return PassOpKind::Skip;
      if (ws.depth == 0) {
        ws.own_head_now = false;  // a record from before the pass: its head is unknown
        return PassOpKind::Word;
      }
      ws.bytes -= ws.loop[--ws.depth] ? kLoopRecordBytes : kIfRecordBytes;
      if (!ws.loop[ws.depth]) return PassOpKind::PopIf;
      ws.own_head_now = ws.own_head[ws.depth];
      return PassOpKind::PopLoop;
  }
}

// True when the steps of expression k fit inline: room for its loads, its
// steps and their end, one operation for each later action, and the LoopBack.
bool steps_fit(const OpWriter& w, const PassAction& a, int k) {
  auto steps = a.program->load_count + static_cast<int>(a.steps_end - a.steps);
  return w.n + steps + 1 + (w.tr.count - 1 - k) + 1 <= kPassOps;
}

// The end of expression k after its inline steps: the last step itself when
// it is a comparison that gives the condition, nothing when it gives a value
// that is never a NaN, else the check of the value.
void write_end(OpWriter& w, const PassAction& a, int k, bool condition) {
  PassOp* last = a.steps_end != a.steps ? &w.tr.ops[w.n - 1] : nullptr;
  bool last_gives = last && last->step.dst == a.result_at;
  if (condition && last_gives && condition_kind_of(last->kind) != PassOpKind::Step) {
    last->kind = condition_kind_of(last->kind);
  } else if (condition || !last_gives || !never_nan(last->kind)) {
    w.add(condition ? PassOpKind::CondEnd : PassOpKind::QuietEnd, k).step.a = a.result_at;
  }
}

// The operation that runs step `s`: for an entry of no fast path that only
// computes ('%', '^', a function), the one the machine code computes it by.
// A function's left operand is its placeholder 1.0, which the code does not
// read; it is taken only where it stands as a constant.
PassOpKind op_kind_of_step(const RunStep& s) {
  if (s.kind != StepKind::Apply) return op_kind_of(s.kind);
  if (s.code == '%') return PassOpKind::Remainder;
  // '=' to the slot constant 52 pushes a double (any other slot: the full rule).
  if (s.code == '=') return s.from[0] < kFromFrame && *s.a == 52.0 ? PassOpKind::Push : PassOpKind::Step;
  if (s.code == '^') {
    double y = *s.b;
    bool small = s.from[1] < kFromFrame && std::trunc(y) == y && y != 0.0 &&
                 std::fabs(y) <= kPowerByLimit;
    return small ? PassOpKind::PowerBy : PassOpKind::Power;
  }
  if (s.code >= kFunctionCount || s.from[0] >= kFromFrame || *s.a != 1.0) return PassOpKind::Step;
  switch (static_cast<FunctionIndex>(s.code)) {
    case FunctionIndex::Sqrt:
      return PassOpKind::Sqrt;
    case FunctionIndex::Fabs:
      return PassOpKind::Fabs;
    case FunctionIndex::Floor:
      return PassOpKind::Floor;
    case FunctionIndex::Ceil:
      return PassOpKind::Ceil;
    default:
      return PassOpKind::Call;
  }
}

// The loads of form p, for action k, as its run makes them: each fills its
// cell of the frame from a real variable (read at step.a) or an integer one
// (step.slot), then the pops and the draws in the order of the scan. The
// trace reads the reals of the state the form is bound to, which is this one.
void write_loads(OpWriter& w, Program& p, int k) {
  for (int j = 0; j < p.variable_loads; ++j) {
    const ProgramLoad& load = p.loads[j];
    bool real = load.kind == LoadKind::Real;
    PassOp& op = w.add(real ? PassOpKind::LoadReal : PassOpKind::LoadLong, k);
    op.step.a = real ? p.reals_at + load.slot : nullptr;
    op.step.dst = &p.frame[load.cell];
    op.step.slot = load.slot;
  }
  for (int j = p.variable_loads; j < p.load_count; ++j) {
    const ProgramLoad& load = p.loads[j];
    PassOpKind kind = load.kind == LoadKind::PopDouble ? PassOpKind::PopDouble
                      : load.kind == LoadKind::PopLong ? PassOpKind::PopLong
                                                       : PassOpKind::Random;
    ZORV_ASSERT(load.kind != LoadKind::Real && load.kind != LoadKind::Long);
    w.add(kind, k).step.dst = &p.frame[load.cell];
  }
}

// A condition or a "!" expression: its steps inline and their end, where
// they fit; else one operation that gives its value.
void write_expression(OpWriter& w, int k) {
  const PassAction& a = w.tr.actions[k];
  bool condition = a.kind == ActionKind::Condition;
  if (!a.steps || !steps_fit(w, a, k)) {
    if (a.steps) ZORV_BOUND_REACHED(PassOps);
    w.add(condition ? PassOpKind::CondValue : PassOpKind::QuietValue, k);
    return;
  }
  write_loads(w, *a.program, k);
  for (const RunStep* s = a.steps; s != a.steps_end; ++s) w.add(op_kind_of_step(*s), k).step = *s;
  write_end(w, a, k, condition);
}

// Writes the operations of a whole trace (see PassOpKind): one or more for
// each action, the LoopBack last. A condition takes the "{" of a pair right
// after it, the LoopBack the "}" of a pair right before it and the Poll of
// the next pass.
void build_ops(PassTrace& tr) {
  OpWriter w{tr};
  WordStack words;
  for (int k = 0; k < tr.count; ++k) {
    switch (tr.actions[k].kind) {
      case ActionKind::HeadAgain:
        w.add(PassOpKind::Poll, k);
        break;
      case ActionKind::Head:
        w.add(PassOpKind::Head, k);
        break;
      case ActionKind::Word:
        if (PassOpKind kind = word_op_of(tr, k, words); kind != PassOpKind::Poll) w.add(kind, k);
        break;
      case ActionKind::Print:
        w.add(PassOpKind::Print, k);
        break;
      case ActionKind::OpenLoop:
        write_open(w, k);
        break;
      case ActionKind::CloseLoop:
        w.open = -1;
        w.add(PassOpKind::Close, k);
        break;
      case ActionKind::Condition:
      case ActionKind::Quiet:
        write_expression(w, k);
        break;
      case ActionKind::Inner:
        w.add(PassOpKind::Inner, k);
        break;
    }
  }
  // A "}" of a pair right before the LoopBack only sets loop_cond, which the
  // LoopBack sets too.
  if (tr.ops[w.n - 1].kind == PassOpKind::Close) --w.n;
  w.add(PassOpKind::LoopBack, tr.count - 1);
  tr.op_count = static_cast<std::uint16_t>(w.n);
  tr.word_room = static_cast<std::uint16_t>(words.most_bytes);
  tr.words_close = words.depth == 0;
}

// ---- The exit records of a trace ------------------------------------------

// A frame cell of the pass: the first operation that writes it and the last
// that reads it.
struct CellLife {
  const double* at;
  int first_write;
  int last_read;
};

// The cells the operations write (the destinations that are no real
// variable), with their lives, into `cells`; how many.
int find_cell_lives(const CalcState& st, const PassTrace& tr, CellLife* cells) {
  int count = 0;
  auto find = [&](const double* p) -> CellLife* {
    for (int c = 0; c < count; ++c)
      if (cells[c].at == p) return &cells[c];
    return nullptr;
  };
  for (int k = 1; k < tr.op_count; ++k) {
    const PassOp& op = tr.ops[k];
    const PassOpFacts& facts = facts_of(op.kind);
    for (auto [bit, p] :
         {std::pair{kReadsA, op.step.a}, {kReadsB, op.step.b}, {kReadsC, op.step.c}})
      if (facts.reads & bit)
        if (CellLife* c = find(p)) c->last_read = k;
    const double* d = op.step.dst;
    if (facts.writes == OpWrites::None || is_real_variable(st, d) || find(d))
      continue;
    cells[count++] = CellLife{d, k, -1};
  }
  return count;
}

// One exit record for each guard, the operation pointing at it: how the
// pass is left there, the variables written back and the cells live there.
void build_exits(const CalcState& st, PassTrace& tr) {
  static_assert(kPassExits >= kPassActions + 1);  // one guard an action, and the LoopBack
  CellLife cells[kPassOps];
  int cell_count = find_cell_lives(st, tr, cells);
  std::uint64_t reals = 0, longs = 0;
  for (int k = 1; k < tr.op_count; ++k) {
    OpWrites writes = facts_of(tr.ops[k].kind).writes;
    if (writes == OpWrites::RealDst) reals |= std::uint64_t{1} << tr.ops[k].step.slot;
    if (writes == OpWrites::LongDst) longs |= std::uint64_t{1} << tr.ops[k].step.slot;
  }
  int n = 0;
  for (int k = 0; k < tr.op_count; ++k) {
    PassOp& op = tr.ops[k];
    op.exit = -1;
    if (!facts_of(op.kind).guard) continue;
    ZORV_ASSERT(n < kPassExits);
    const PassAction& a = tr.actions[op.action];
    PassExit& x = tr.exits[n];
    x = PassExit{};
    x.op = static_cast<std::uint16_t>(k);
    x.action = op.action;
    x.open = -1;
    x.side = -1;
    x.reals = reals;
    x.longs = longs;
    x.state = a.state;
    switch (op.kind) {
      case PassOpKind::Word:
        x.kind = ExitKind::Word;
        break;
      case PassOpKind::Print:
        x.kind = ExitKind::Print;
        x.open = op.open;
        break;
      case PassOpKind::LoopBack:
        x.kind = ExitKind::LoopBack;
        x.state = a.post_state;
        break;
      case PassOpKind::Inner:
        x.kind = ExitKind::Inner;
        break;
      default:
        x.kind = ExitKind::Condition;
        break;
    }
    for (int c = 0; c < cell_count; ++c) {
      if (cells[c].first_write >= k || cells[c].last_read < k) continue;
      if (x.cell_count == kExitCells) {
        x.cells_over = true;
        break;
      }
      x.cells[x.cell_count++] = cells[c].at;
    }
    op.exit = static_cast<std::int16_t>(n++);
  }
  tr.exit_count = static_cast<std::uint16_t>(n);
}

// The exit of the condition of action `action`; -1 none.
int condition_exit_of(const PassTrace& tr, int action) {
  for (int e = 0; e < tr.exit_count; ++e)
    if (tr.exits[e].action == action && tr.exits[e].kind == ExitKind::Condition) return e;
  return -1;
}

// ---- Repeated steps computed once ------------------------------------------
//
// A step of a pure kind that repeats an earlier step of the pass, the same
// operation on the same values, becomes a Copy of the earlier one's result:
// the machine code gives the same bits and raises the same flags for both,
// and in the dispatch the full rule that a step takes where its operands are
// not finite gives a value that only its operands decide and touches nothing
// else, or it ends the run with a trap at the earlier step, before the later
// one is reached: nothing of it has to happen twice.

// A kind whose step may be shared: the fast paths that give a value and
// store nothing.
bool shares(PassOpKind kind) {
  return is_fast_step(kind) && facts_of(kind).writes == OpWrites::Dst;
}

// The cells and variables an operation writes (a condition's step writes
// its cell, which nothing after it reads), at most two.
int writes_of(const CalcState& st, const PassOp& op, const double* out[2]) {
  const PassOpFacts& facts = facts_of(op.kind);
  int n = 0;
  if (facts.writes == OpWrites::RealDst) out[n++] = &st.reals[op.step.slot];
  if (facts.writes != OpWrites::None || is_condition_step(op.kind)) out[n++] = op.step.dst;
  return n;
}

// An operation after which nothing known of the values before it holds:
// a step by the full rule (an assignment through any slot), a form run
// whole, a control word, the ends of the pass. (A function, a remainder, a
// power and a load write only their cell, as their facts say.)
bool forgets_values(PassOpKind kind) {
  switch (kind) {
    case PassOpKind::Call:
    case PassOpKind::Remainder:
    case PassOpKind::Power:
    case PassOpKind::PowerBy:
    case PassOpKind::Sqrt:
    case PassOpKind::Fabs:
    case PassOpKind::Floor:
    case PassOpKind::Ceil:
    case PassOpKind::LoadReal:
    case PassOpKind::LoadLong:
    case PassOpKind::PopDouble:
    case PassOpKind::PopLong:
    case PassOpKind::Random:
    case PassOpKind::Push:
    case PassOpKind::Copy:
    case PassOpKind::CondEnd:
    case PassOpKind::QuietEnd:
      return false;
    default:
      return !is_fast_step(kind) && !is_condition_step(kind);
  }
}

// Operand k of two steps has the same value: the same place, or constants
// of the same bits (a constant of a form is never written).
bool same_operand(const RunStep& x, const RunStep& y, int k) {
  const double* const px[] = {x.a, x.b, x.c};
  const double* const py[] = {y.a, y.b, y.c};
  if (px[k] == py[k]) return true;
  return x.from[k] < kFromFrame && y.from[k] < kFromFrame &&
         std::memcmp(px[k], py[k], sizeof(double)) == 0;
}

// Two steps of shared kinds are the same operation on the same values.
bool same_operation(const PassOp& x, const PassOp& y) {
  if (x.kind != y.kind || x.step.code != y.step.code) return false;
  std::uint8_t reads = facts_of(x.kind).reads;
  for (int k = 0; k < 3; ++k)
    if ((reads & (1 << k)) && !same_operand(x.step, y.step, k)) return false;
  return true;
}

// The operation reads the place p.
bool reads_place(const PassOp& op, const double* p) {
  std::uint8_t reads = facts_of(op.kind).reads;
  return ((reads & kReadsA) && op.step.a == p) || ((reads & kReadsB) && op.step.b == p) ||
         ((reads & kReadsC) && op.step.c == p);
}

// A cell that a Copy wrote, holding the value of the place it was taken from
// for as long as neither is written again.
struct Alias {
  const double* cell;   // the Copy's cell
  const double* value;  // the place it holds the value of
};

// In order, each step of a shared kind that repeats a step still known (no
// operation since wrote its operands or its result) takes that result; the
// operations after it read that result where they read its copy, so that
// the machine code gives the copy no register where nothing else reads it.
void share_repeated_steps(const CalcState& st, PassTrace& tr) {
  int known[kPassOps];  // the operations whose results are known here
  int count = 0;
  Alias aliases[kPassOps];
  int alias_count = 0;
  for (int k = 1; k + 1 < tr.op_count; ++k) {
    PassOp& op = tr.ops[k];
    if (forgets_values(op.kind)) {
      count = alias_count = 0;
      continue;
    }
    std::uint8_t reads = facts_of(op.kind).reads;
    for (int j = 0; j < alias_count; ++j) {
      if ((reads & kReadsA) && op.step.a == aliases[j].cell) op.step.a = aliases[j].value;
      if ((reads & kReadsB) && op.step.b == aliases[j].cell) op.step.b = aliases[j].value;
      if ((reads & kReadsC) && op.step.c == aliases[j].cell) op.step.c = aliases[j].value;
    }
    const double* from = nullptr;  // the result it takes
    if (shares(op.kind)) {
      for (int j = 0; j < count && !from; ++j)
        if (same_operation(tr.ops[known[j]], op)) from = tr.ops[known[j]].step.dst;
      if (from) {
        op.kind = PassOpKind::Copy;
        op.step.a = from;
        // The same text again writes the same cell: it holds the same value.
        if (op.step.dst == from) continue;
      }
    }
    // What the operation writes is no more known, nor what was worked out from it.
    const double* written[2];
    int n = writes_of(st, op, written);
    int kept = 0;
    for (int j = 0; j < count; ++j) {
      const PassOp& earlier = tr.ops[known[j]];
      bool lost = false;
      for (int w = 0; w < n; ++w)
        lost = lost || earlier.step.dst == written[w] || reads_place(earlier, written[w]);
      if (!lost) known[kept++] = known[j];
    }
    count = kept;
    kept = 0;
    for (int j = 0; j < alias_count; ++j) {
      bool lost = false;
      for (int w = 0; w < n; ++w)
        lost = lost || aliases[j].cell == written[w] || aliases[j].value == written[w];
      if (!lost) aliases[kept++] = aliases[j];
    }
    alias_count = kept;
    if (from) aliases[alias_count++] = Alias{op.step.dst, from};
    // Its result is known where it did not overwrite an operand of its own.
    if (shares(op.kind) && !reads_place(op, op.step.dst)) known[count++] = k;
    // Nothing after the condition of a "?" reads a cell written before it:
    // a path that goes the other way there reads none the pass left live.
    if (facts_of(op.kind).guard && op.kind != PassOpKind::LoopBack &&
        tr.actions[op.action].state == static_cast<std::uint8_t>(CtlState::IfCondition))
      count = alias_count = 0;
  }
}

// A Copy whose cell is written again, or left at the end of the pass, before
// anything reads it (every read went to the place it copies) copies that
// place onto itself: the cell is not written there, and the machine code
// gives it no register from there on. (Up to an operation that runs a
// form whole, which might read it, a copy is kept.)
void drop_unread_copies(PassTrace& tr) {
  for (int k = 1; k + 1 < tr.op_count; ++k) {
    PassOp& copy = tr.ops[k];
    if (copy.kind != PassOpKind::Copy || copy.step.dst == copy.step.a) continue;
    bool read = false;
    for (int j = k + 1; j + 1 < tr.op_count && !read; ++j) {
      const PassOp& op = tr.ops[j];
      read = forgets_values(op.kind) || reads_place(op, copy.step.dst);
      if (facts_of(op.kind).writes != OpWrites::None && op.step.dst == copy.step.dst) break;
    }
    if (!read) copy.step.dst = const_cast<double*>(copy.step.a);
  }
}

// ---- Finishing a recorded pass --------------------------------------------

// Each expression takes the compiled form its row has by now, if any, and
// its steps when the form runs inline.
void take_compiled_forms(CalcState& st, PassTrace& tr) {
  for (int k = 0; k < tr.count; ++k) {
    PassAction& a = tr.actions[k];
    if (a.kind != ActionKind::Condition && a.kind != ActionKind::Quiet) continue;
    Program* p = compiled_form(st, *a.row, a.from);
    if (!p) continue;
    a.program = p;
    if (p->reals_at == st.reals) {
      a.steps = p->run;
      a.steps_end = p->run + p->run_count;
      a.result_at = p->result_at;
    }
  }
}

// A "{" that pushed a loop record popped by a later "}" of the pass, with
// nothing between them that touches the control stack (expressions may
// stand between), becomes a pair whose record is pushed only when the pass
// is left between them.
void pair_loop_blocks(PassTrace& tr) {
  int open = -1;  // the "{" of a pair being looked for
  for (int k = 0; k < tr.count; ++k) {
    PassAction& a = tr.actions[k];
    if (a.kind == ActionKind::Condition || a.kind == ActionKind::Quiet ||
        a.kind == ActionKind::Print)
      continue;
    if (a.kind != ActionKind::Word) {
      open = -1;
      continue;
    }
    if (a.word == '}' && open >= 0 && a.post_skip == 0 && a.post_state == tr.actions[open].state) {
      tr.actions[open].kind = ActionKind::OpenLoop;
      a.kind = ActionKind::CloseLoop;
      open = -1;
      continue;
    }
    // A "{" that took the push of a loop record: not skipping, in a state
    // that is no body of "?" or "!".
    open =
        a.word == '{' && a.post_skip == 0 && !is_if_body(static_cast<CtlState>(a.state)) ? k : -1;
  }
}

// The pass begins at the "@" of its head, where the loop-back has just left
// the cursor with the head's values: every sub-token of a
// recorded pass comes from a current kept text, so the first one is that
// "@", in the tape entry of the head's raw token. Of that "@" only the poll
// is left to act on.
void take_head(CalcState& st, PassTrace& tr) {
  PassAction& first = tr.actions[0];
  ZORV_ASSERT(first.kind == ActionKind::Head && first.pos == tr.head_pos &&
              first.entry < st.loop->tape->count &&
              st.loop->tape->entries[first.entry].mark == tr.head_mark);
  first.kind = ActionKind::HeadAgain;
  tr.head_entry = first.entry;
}

// What the loop-back of the pass may assume: whether the pass keeps its
// head, the cond it ends with, and whether it stays where it is.
void find_how_it_ends(PassTrace& tr) {
  // (A "}" that pops a loop record pushed in the pass while the head was
  // its own puts that head back: an inner loop's head is left so.)
  WordStack words;
  for (int k = 1; k < tr.count; ++k) {
    const PassAction& a = tr.actions[k];
    if (a.kind == ActionKind::Head || a.kind == ActionKind::Inner) words.own_head_now = false;
    if (a.kind == ActionKind::Word) word_op_of(tr, k, words);
  }
  tr.keeps_head = words.own_head_now;
  // Only a condition and a control word change cond, and a repeat leaves
  // at the first whose values differ from the recorded ones: a pass acted
  // on whole ends with the cond it was recorded with.
  const PassAction& last = tr.actions[tr.count - 1];
  tr.end_cond = last.post_cond;
  // (The condition of "@" is never skipped, and its value is the cond.)
  tr.any_cond = tr.count > 1 && tr.actions[1].kind == ActionKind::Condition &&
                tr.actions[1].state == static_cast<std::uint8_t>(CtlState::LoopCondition);
  tr.stays = tr.keeps_head && last.entry == tr.head_entry && takes_cond(tr, tr.end_cond);
}

// Every action of a recorded pass lies in a current kept text, with a
// current row (see the rule in engine.h): what the operations point into.
bool lies_in_kept_texts(const CalcState& st, const PassTrace& tr) {
  const Tape& t = *st.loop->tape;
  for (int k = 0; k < tr.count; ++k) {
    const PassAction& a = tr.actions[k];
    if (a.entry >= t.count) return false;
    const TapeEntry& e = t.entries[a.entry];
    if (!is_current(st, e)) return false;
    // (An inner loop's repeat has no sub-token of its own: its entry is the cursor's.)
    if (a.kind != ActionKind::Inner &&
        (!is_current(*a.row, e.stamp) || a.row != t.rows + e.rows_at + a.pos))
      return false;
  }
  return true;
}

// A recorded pass is whole: it is finished and built into operations.
void finish_trace(CalcState& st, PassTrace& tr) {
  ZORV_ASSERT(is_current(st, tr) && lies_in_kept_texts(st, tr));
  take_compiled_forms(st, tr);
  pair_loop_blocks(tr);
  take_head(st, tr);
  find_how_it_ends(tr);
  build_ops(tr);
  share_repeated_steps(st, tr);
  drop_unread_copies(tr);
  build_exits(st, tr);
  move_life(st, tr, TraceLife::Ready);
}

// ---- Paths ----------------------------------------------------------------

// The trace at index k of the traces.
int index_of(const PassTraces& p, const PassTrace& tr) { return static_cast<int>(&tr - p.traces); }

// Exit x of `tr` goes on to `path` at its exit y.
void link(PassTrace& tr, int x, const PassTrace& path, int y, const PassTraces& p) {
  PassExit& out = tr.exits[x];
  out.side = static_cast<std::int16_t>(index_of(p, path));
  out.side_op = path.exits[y].op;
  out.side_serial = path.serial;
}

// The path just recorded from the condition of action p.fork_action of the
// trace it branches from, which still holds that recording: each of the two
// goes on to the other there, and the path takes the links of the guards
// before it, whose ways out it shares.
void link_path(CalcState& st, PassTraces& p, PassTrace& path) {
  PassTrace& from = p.traces[p.fork_from];
  if (from.serial != p.fork_serial || !is_ready(from.life) || !is_current(st, from)) return;
  int x = condition_exit_of(from, p.fork_action);
  int y = condition_exit_of(path, p.fork_action);
  if (x < 0 || y < 0) return;
  link(from, x, path, y, p);
  link(path, y, from, x, p);
  for (int e = 0; e < path.exit_count; ++e) {
    PassExit& mine = path.exits[e];
    if (mine.action >= p.fork_action || mine.kind != ExitKind::Condition) continue;
    int theirs = condition_exit_of(from, mine.action);
    if (theirs < 0) continue;
    const PassExit& t = from.exits[theirs];
    mine.side = t.side;
    mine.side_op = t.side_op;
    mine.side_serial = t.side_serial;
    mine.no_side = t.no_side;
  }
}

// A pass that ends with another cond than it began with goes on at its
// loop-back to the trace of its head that begins with that cond: `tr`, just
// recorded, and the traces of its head link their loop-backs to each other
// where they fit.
void link_loop_backs(CalcState& st, PassTraces& p, PassTrace& tr) {
  bool root = index_of(p, tr) < kPassTraces;
  for (int k = 0; k < kPassTraces + kPassPaths; ++k) {
    PassTrace& other = p.traces[k];
    if (&other == &tr || !is_ready(other.life) || !is_current(st, other) ||
        !(other.head_mark == tr.head_mark) || other.head_pos != tr.head_pos)
      continue;
    if (k < kPassTraces && !takes_cond(tr, tr.end_cond) && takes_cond(other, tr.end_cond))
      link(tr, tr.exit_count - 1, other, other.exit_count - 1, p);
    if (root && !takes_cond(other, other.end_cond) && takes_cond(tr, other.end_cond))
      link(other, other.exit_count - 1, tr, tr.exit_count - 1, p);
  }
}

// The path being recorded from a guard's exit cannot be had: the guard
// tries it no more.
void give_up_path(CalcState& st, PassTraces& p) {
  PassTrace& from = p.traces[p.fork_from];
  if (from.serial == p.fork_serial && is_ready(from.life) && is_current(st, from)) {
    int x = condition_exit_of(from, p.fork_action);
    if (x >= 0) from.exits[x].no_side = true;
  }
  p.fork_from = -1;
}

// Ends the pass being recorded at a loop-back to `head`: finished when it
// is a whole pass from that head, else failed.
void end_recording(CalcState& st, PassTraces& p, PassTrace& tr, const LoopHead& head) {
  if (same_head(st, tr, head) && tr.count > 0 &&
      tr.actions[tr.count - 1].kind != ActionKind::Inner) {
    finish_trace(st, tr);
    if (p.fork_from >= 0) link_path(st, p, tr);
    link_loop_backs(st, p, tr);
  } else {
    move_life(st, tr, TraceLife::Failed);
    if (p.fork_from >= 0) give_up_path(st, p);
  }
  p.fork_from = -1;
}

// A trace about to hold a new recording: empty, under a new serial, and
// being recorded.
void clear_trace(CalcState& st, PassTraces& p, PassTrace& tr) {
  if (p.last == &tr) p.last = nullptr;
  tr.count = 0;
  tr.op_count = tr.exit_count = 0;
  tr.serial = ++p.serials;
  move_life(st, tr, TraceLife::Recording);
}

// Records the next pass from `head`: in `again`, the trace where a pass from
// it failed, or else in the trace whose turn it is.
void begin_recording(CalcState& st, PassTraces& p, const LoopHead& head, int again) {
  int k = again;
  if (k < 0) {
    k = p.next;
    p.next = (p.next + 1) % kPassTraces;
  }
  PassTrace& tr = p.traces[k];
  // A pass still current, recorded from another head (a head with one is
  // never recorded again), is given up for want of traces.
  if (is_ready(tr.life) && is_current(st, tr)) ZORV_BOUND_REACHED(PassTraces);
  clear_trace(st, p, tr);
  tr.head_mark = head.mark;
  tr.head_pos = head.head_pos;
  tr.epoch = st.loop->tape_epoch;
  tr.generation = st.macro_generation;
  tr.entry_cond = st.cond;
  tr.owner = -1;
}

// A path is alive while it is current and its owner still holds the
// recording it branched from.
bool path_alive(const CalcState& st, const PassTraces& p, const PassTrace& path) {
  if (!is_ready(path.life) || !is_current(st, path) || path.owner < 0) return false;
  const PassTrace& owner = p.traces[path.owner];
  return owner.serial == path.owner_serial && is_ready(owner.life) && is_current(st, owner);
}

// ---- Inner loops ------------------------------------------------------------

// The trace ready for a pass from `head` with the current cond, or null.
const PassTrace* ready_trace_of(const CalcState& st, const PassTraces& p, const LoopHead& head) {
  for (int k = 0; k < kPassTraces; ++k) {
    const PassTrace& tr = p.traces[k];
    if (same_head(st, tr, head) && takes_cond(tr, st.cond) && is_ready(tr.life)) return &tr;
  }
  return nullptr;
}

// The pass `tr` took the "@" of `head` after its own.
bool enters_head(const CalcState& st, const PassTrace& tr, const LoopHead& head) {
  const Tape& t = *st.loop->tape;
  for (int k = 1; k < tr.count; ++k) {
    const PassAction& a = tr.actions[k];
    if (a.kind == ActionKind::Head && a.pos == head.head_pos && a.entry < t.count &&
        t.entries[a.entry].mark == head.mark)
      return true;
  }
  return false;
}

}  // namespace

bool begin_inner(CalcState& st, CtlState state, const LoopHead& head) {
  PassTraces& p = *st.loop->passes;
  PassTrace* tr = recording_trace(p);
  if (p.inner_running || !tr || tr->count == 0 || tr->count >= kPassActions ||
      same_head(st, *tr, head) || !is_current(st, *tr) || !enters_head(st, *tr, head) ||
      !ready_trace_of(st, p, head))
    return false;
  PassAction& a = tr->actions[tr->count];
  a = PassAction{};
  a.kind = ActionKind::Inner;
  a.state = static_cast<std::uint8_t>(state);
  p.inner_running = true;
  return true;
}

void end_inner(CalcState& st, CtlState state, const LoopHead& head, bool ended) {
  PassTraces& p = *st.loop->passes;
  p.inner_running = false;
  if (!st.recording_pass) return;
  // Only a loop that ended by its condition is taken as one action.
  if (!ended || state != CtlState::LoopCondition || st.cond || st.current.entry < 0) {
    stop_recording(st);
    return;
  }
  PassTrace& tr = *recording_trace(p);
  PassAction& a = tr.actions[tr.count++];
  a.post_state = static_cast<std::uint8_t>(state);
  a.post_cond = st.cond;
  a.post_loop_cond = st.loop_cond;
  a.post_skip = st.skip_depth;
  a.entry = static_cast<std::uint32_t>(st.current.entry);
  a.pos = st.read_pos;
  a.inner_mark = head.mark;
  a.inner_pos = head.head_pos;
  a.post_depth = st.control_depth;
}

[[gnu::noinline]] void record_other_way(CalcState& st, const PassTrace& from, const PassExit& x) {
  PassTraces& p = *st.loop->passes;
  ZORV_ASSERT(!st.recording_pass && x.kind == ExitKind::Condition && x.side < 0 && !x.no_side);
  int k = kPassTraces;
  while (k < kPassTraces + kPassPaths && path_alive(st, p, p.traces[k])) ++k;
  if (k == kPassTraces + kPassPaths) {
    ZORV_BOUND_REACHED(PassPaths);
    p.traces[index_of(p, from)].exits[&x - from.exits].no_side = true;
    return;
  }
  PassTrace& path = p.traces[k];
  clear_trace(st, p, path);
  path.head_mark = from.head_mark;
  path.head_pos = from.head_pos;
  path.epoch = from.epoch;
  path.generation = from.generation;
  path.entry_cond = from.entry_cond;
  path.owner = static_cast<std::int16_t>(from.owner >= 0 ? from.owner : index_of(p, from));
  path.owner_serial = from.owner >= 0 ? from.owner_serial : from.serial;
  // The actions up to the condition as the sub-token loop left them, the
  // condition with the value it gave now.
  for (int a = 0; a <= x.action; ++a) {
    PassAction& to = path.actions[a];
    to = from.actions[a];
    if (to.kind == ActionKind::HeadAgain) to.kind = ActionKind::Head;
    if (to.kind == ActionKind::OpenLoop || to.kind == ActionKind::CloseLoop)
      to.kind = ActionKind::Word;
    to.program = nullptr;
    to.steps = to.steps_end = nullptr;
    to.result_at = nullptr;
  }
  path.actions[x.action].post_cond = path.actions[x.action].post_loop_cond = st.cond;
  path.count = static_cast<std::uint16_t>(x.action + 1);
  p.fork_from = index_of(p, from);
  p.fork_serial = from.serial;
  p.fork_action = x.action;
}

void give_up_recording(CalcState& st) {
  PassTraces& p = *st.loop->passes;
  if (p.fork_from >= 0) give_up_path(st, p);
}

[[gnu::noinline]] const PassTrace* look_up_pass_to_repeat(CalcState& st, const LoopHead& head) {
  LoopEngine& e = *st.loop;
  if (!e.passes) {
    // Without memory for the records every pass is taken sub-token by sub-token.
    e.passes = try_make<PassTraces>(st.gate);
    if (!e.passes) return nullptr;
  }
  PassTraces& p = *e.passes;
  // While an inner loop of the pass being recorded repeats, the pass waits:
  // its passes are taken as recorded, or by the sub-token loop.
  if (p.inner_running) {
    const PassTrace* tr = ready_trace_of(st, p, head);
    if (tr) p.last = tr;
    return tr;
  }
  if (PassTrace* tr = recording_trace(p)) end_recording(st, p, *tr, head);
  // A head whose pass failed is recorded again in the same trace: a pass
  // that never records whole (an outer loop's, which its inner loop-backs
  // cut short) would else take the traces of the other heads in turn.
  // A head has a trace for each cond a pass from it begins with (a pass
  // whose condition alternates ends with the other one), or one for both
  // where the loop's condition comes first.
  int failed = -1;
  for (int k = 0; k < kPassTraces; ++k) {
    const PassTrace& tr = p.traces[k];
    if (!same_head(st, tr, head)) continue;
    if (is_ready(tr.life) && takes_cond(tr, st.cond)) {
      p.last = &tr;
      return &tr;
    }
    if (tr.entry_cond != st.cond) continue;
    if (tr.life == TraceLife::Failed) {
      failed = k;
      continue;
    }
    if (!is_ready(tr.life)) return nullptr;
  }
  begin_recording(st, p, head, failed);
  return nullptr;
}

}  // namespace zorv
