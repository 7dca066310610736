#include "loop/record.h"

#include <cstring>

#include "base/bounds.h"
#include "base/check.h"
#include "base/seams.h"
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

// True when the steps of expression k fit inline: room for them and their
// end, one operation for each later action, and the LoopBack.
bool steps_fit(const OpWriter& w, const PassAction& a, int k) {
  auto steps = static_cast<int>(a.steps_end - a.steps);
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
  for (const RunStep* s = a.steps; s != a.steps_end; ++s) w.add(op_kind_of(s->kind), k).step = *s;
  write_end(w, a, k, condition);
}

// Writes the operations of a whole trace (see PassOpKind): one or more for
// each action, the LoopBack last. A condition takes the "{" of a pair right
// after it, the LoopBack the "}" of a pair right before it and the Poll of
// the next pass.
void build_ops(PassTrace& tr) {
  OpWriter w{tr};
  for (int k = 0; k < tr.count; ++k) {
    switch (tr.actions[k].kind) {
      case ActionKind::HeadAgain:
        w.add(PassOpKind::Poll, k);
        break;
      case ActionKind::Head:
        w.add(PassOpKind::Head, k);
        break;
      case ActionKind::Word:
        w.add(PassOpKind::Word, k);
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
    }
  }
  // A "}" of a pair right before the LoopBack only sets loop_cond, which the
  // LoopBack sets too.
  if (tr.ops[w.n - 1].kind == PassOpKind::Close) --w.n;
  w.add(PassOpKind::LoopBack, tr.count - 1);
  tr.op_count = static_cast<std::uint16_t>(w.n);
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
// a step by the full rule (an assignment, a function), a form run whole, a
// control word, the ends of the pass.
bool forgets_values(PassOpKind kind) {
  return !is_fast_step(kind) && !is_condition_step(kind) && kind != PassOpKind::Copy &&
         kind != PassOpKind::CondEnd && kind != PassOpKind::QuietEnd;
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
    if (runs_inline(st, *p)) {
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
  tr.keeps_head = true;
  for (int k = 1; k < tr.count; ++k) {
    const PassAction& a = tr.actions[k];
    if (a.kind == ActionKind::Head || (a.kind == ActionKind::Word && a.word == '}'))
      tr.keeps_head = false;
  }
  // Only a condition and a control word change cond, and a repeat leaves
  // at the first whose values differ from the recorded ones: a pass acted
  // on whole ends with the cond it was recorded with.
  const PassAction& last = tr.actions[tr.count - 1];
  tr.end_cond = last.post_cond;
  tr.stays = tr.keeps_head && last.entry == tr.head_entry && tr.end_cond == tr.entry_cond;
}

// Every action of a recorded pass lies in a current kept text, with a
// current row (see the rule in engine.h): what the operations point into.
bool lies_in_kept_texts(const CalcState& st, const PassTrace& tr) {
  const Tape& t = *st.loop->tape;
  for (int k = 0; k < tr.count; ++k) {
    const PassAction& a = tr.actions[k];
    if (a.entry >= t.count) return false;
    const TapeEntry& e = t.entries[a.entry];
    if (!is_current(st, e) || !is_current(*a.row, e.stamp) || a.row != t.rows + e.rows_at + a.pos)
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
  move_life(st, tr, TraceLife::Ready);
}

// Ends the pass being recorded at a loop-back to `head`: finished when it
// is a whole pass from that head, else failed.
void end_recording(CalcState& st, PassTrace& tr, const LoopHead& head) {
  if (same_head(st, tr, head) && tr.count > 0)
    finish_trace(st, tr);
  else
    move_life(st, tr, TraceLife::Failed);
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
  if (p.last == &tr) p.last = nullptr;
  tr.count = 0;
  tr.head_mark = head.mark;
  tr.head_pos = head.head_pos;
  tr.epoch = st.loop->tape_epoch;
  tr.generation = st.macro_generation;
  tr.entry_cond = st.cond;
  move_life(st, tr, TraceLife::Recording);
}

}  // namespace

[[gnu::noinline]] const PassTrace* look_up_pass_to_repeat(CalcState& st, const LoopHead& head) {
  LoopEngine& e = *st.loop;
  if (!e.passes) {
    // Without memory for the records every pass is taken sub-token by sub-token.
    e.passes = try_make<PassTraces>(st.gate);
    if (!e.passes) return nullptr;
  }
  PassTraces& p = *e.passes;
  if (PassTrace* tr = recording_trace(p)) end_recording(st, *tr, head);
  // A head whose pass failed is recorded again in the same trace: a pass
  // that never records whole (an outer loop's, which its inner loop-backs
  // cut short) would else take the traces of the other heads in turn.
  int failed = -1;
  for (int k = 0; k < kPassTraces; ++k) {
    const PassTrace& tr = p.traces[k];
    if (!same_head(st, tr, head)) continue;
    if (tr.life == TraceLife::Failed) {
      failed = k;
      continue;
    }
    if (is_ready(tr.life) && tr.entry_cond == st.cond) {
      p.last = &tr;
      return &tr;
    }
    return nullptr;
  }
  begin_recording(st, p, head, failed);
  return nullptr;
}

}  // namespace zorv
