// The recording of a pass: the sub-tokens that one pass of a loop acts on,
// from a loop-back to its "@" to the next, recorded and built into the
// operations of a PassTrace (pass.h), which run_pass.h dispatches and
// native.h turns into machine code while the trace is current (kept.h).
#pragma once

#include "base/check.h"
#include "loop/engine.h"
#include "loop/pass.h"
#include "loop/rows.h"
#include "state/ctl_state.h"
#include "state/state.h"

namespace zorv {

// The path being recorded from a guard's exit is given up with its pass
// (see stop_recording): the guard tries it no more.
void give_up_recording(CalcState& st);

// A condition of `from` has come out otherwise than recorded, at its exit
// `x`, which links no path: the rest of this pass, which the sub-token loop
// takes, is recorded as the path the other way, its actions up to the
// condition copied from `from`. Without a free path the exit tries no more.
void record_other_way(CalcState& st, const PassTrace& from, const PassExit& x);

// The pass being recorded cannot be acted on again: its head is left to the
// sub-token loop.
inline void stop_recording(CalcState& st) {
  PassTraces& p = *st.loop->passes;
  PassTrace* tr = recording_trace(p);
  ZORV_ASSERT(st.recording_pass && tr);
  move_life(st, *tr, TraceLife::Failed);
  if (p.fork_from >= 0) give_up_recording(st);
}

// Begins the action of a sub-token about to be acted on in the pass being
// recorded, `taken` the state it is taken in; end_action completes it once
// the sub-token has been acted on. (In two halves, so that the sub-token loop
// keeps nothing of it meanwhile.) A sub-token that cannot be recorded stops
// the recording.
void begin_action(CalcState& st, CtlState taken, const SubToken& sub);

// Completes the action begun by begin_action: `prints` as the sub-token gave
// a line, `after` the state it left.
void end_action(CalcState& st, bool prints, CtlState after);

// After a loop-back to `head`: ends the pass being recorded (and builds it),
// and gives the recorded pass from this head that may be acted on again, or
// null. A head met for the first time has its next pass recorded. Without
// memory for the records, always null.
const PassTrace* look_up_pass_to_repeat(CalcState& st, const LoopHead& head);

// At a loop-back to `head` while a pass is recorded: where `head` is that of
// an inner loop of the pass (its "@" taken in it) with a recorded pass ready
// for the cond, the pass records the repeat of that loop to its end as one
// action (Inner), and waits for it: true. The caller repeats the inner loop
// (inner_running), then calls end_inner.
bool begin_inner(CalcState& st, CtlState state, const LoopHead& head);

// The repeat begun at begin_inner has ended, leaving `state` and `head`:
// `ended` when the inner loop ended by its condition, nothing printed. The
// pass records on from there; else it stops.
void end_inner(CalcState& st, CtlState state, const LoopHead& head, bool ended);

// True when `tr` was recorded from `head` and is current.
inline bool same_head(const CalcState& st, const PassTrace& tr, const LoopHead& head) {
  return tr.head_mark == head.mark && tr.head_pos == head.head_pos && is_current(st, tr);
}

// look_up_pass_to_repeat, with the trace acted on last taken at once when it
// still fits.
inline const PassTrace* pass_to_repeat(CalcState& st, const LoopHead& head) {
  const PassTraces* p = st.loop->passes.get();
  if (p && p->last && !st.recording_pass && is_ready(p->last->life) &&
      same_head(st, *p->last, head) && takes_cond(*p->last, st.cond))
    return p->last;
  return look_up_pass_to_repeat(st, head);
}

}  // namespace zorv
