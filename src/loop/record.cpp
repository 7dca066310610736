#include "loop/record.h"

#include "base/bounds.h"
#include "base/check.h"
#include "base/seams.h"
#include "expr/run_compiled.h"

namespace zorv {

[[gnu::noinline]] void begin_action(CalcState& st, CtlState taken, const SubToken& sub) {
  PassTraces& p = *st.loop->passes;
  PassTrace& tr = p.traces[p.recording];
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
  PassTraces& p = *st.loop->passes;
  PassTrace& tr = p.traces[p.recording];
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

// True when the steps of expression k fit inline: room for its loads, its
// steps and their end, one operation for each later action, and the LoopBack.
bool steps_fit(const OpWriter& w, const PassAction& a, int k) {
  auto steps = a.program->variable_loads + static_cast<int>(a.steps_end - a.steps);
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

// The loads of variables of form p, for action k, as its run makes them:
// each fills its cell of the frame from a real variable (read at step.a) or
// an integer one (step.slot). The trace reads the reals of the state the
// form is bound to, which is this one (runs_inline_after_loads).
void write_loads(OpWriter& w, Program& p, int k) {
  for (int j = 0; j < p.variable_loads; ++j) {
    const ProgramLoad& load = p.loads[j];
    bool real = load.kind == LoadKind::Real;
    PassOp& op = w.add(real ? PassOpKind::LoadReal : PassOpKind::LoadLong, k);
    op.step.a = real ? p.reals_at + load.slot : nullptr;
    op.step.dst = &p.frame[load.cell];
    op.step.slot = load.slot;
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
    if (runs_inline_after_loads(st, *p)) {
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
  tr.ready = true;
}

// Ends the pass being recorded at a loop-back to `head`: finished when it
// is a whole pass from that head, else failed.
void end_recording(CalcState& st, PassTraces& p, const LoopHead& head) {
  PassTrace& tr = p.traces[p.recording];
  p.recording = -1;
  st.recording_pass = false;
  if (same_head(st, tr, head) && tr.count > 0)
    finish_trace(st, tr);
  else
    tr.failed = true;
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
  if (tr.ready && is_current(st, tr)) ZORV_BOUND_REACHED(PassTraces);
  if (p.last == &tr) p.last = nullptr;
  tr.count = 0;
  tr.ready = tr.failed = false;
  tr.native.reset();
  tr.native_refused = false;
  tr.head_mark = head.mark;
  tr.head_pos = head.head_pos;
  tr.epoch = st.loop->tape_epoch;
  tr.generation = st.macro_generation;
  tr.entry_cond = st.cond;
  p.recording = k;
  st.recording_pass = true;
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
  if (p.recording >= 0) end_recording(st, p, head);
  // A head whose pass failed is recorded again in the same trace: a pass
  // that never records whole (an outer loop's, which its inner loop-backs
  // cut short) would else take the traces of the other heads in turn.
  int failed = -1;
  for (int k = 0; k < kPassTraces; ++k) {
    const PassTrace& tr = p.traces[k];
    if (!same_head(st, tr, head)) continue;
    if (tr.failed) {
      failed = k;
      continue;
    }
    if (tr.ready && tr.entry_cond == st.cond) {
      p.last = &tr;
      return &tr;
    }
    return nullptr;
  }
  begin_recording(st, p, head, failed);
  return nullptr;
}

}  // namespace zorv
