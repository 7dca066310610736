// The dispatch of a recorded pass: acts on its operations (pass.h) again in
// order, for as long as every condition and control word comes out as
// recorded, and hands a pass that stays where it is to its machine code
// (native.h). The steps of compiled forms, the conditions and the loop-back
// run here; what a control word, a line to print and a value taken by the
// sub-token loop do is the driver's, which it gives as the `Host` of
// run_pass:
//
//   CtlState& ctl_state()            the control state of the driver's cycle
//   const LoopHead& head()           the loop head last seen or restored
//   void poll()                      the keyboard poll of a loop head
//   bool loop_block_fits()           a "{" of a loop block may push its record
//   void act_on_word(char word)      a control word, in the state set before
//   void act_on_head(uint16_t pos, const TokenMark& at)  a "@" at offset
//                                    pos of a kept text, its raw token marked at `at`
//   void enter_head(uint16_t pos, const TokenMark& at)  the same without its poll
//   void push_pending(const PassAction& open)  the record of an OpenLoop, or of
//                                    a "{" of a loop block taken in open.state
//   void push_if(CtlState state)     the if record of a "{" of a body taken in state
//   void pop_if()                    the "}" that pops an if record pushed in the pass
//   void pop_loop_block()            the "}" that pops a loop record pushed in the pass
//   double value(const PassAction& a)      an expression's value, by its row
//   bool print(const PassAction& a, char* result)  an expression that may print
//   void resume_after(const PassAction& a) the cursor just after a sub-token
//   void resume_at(const PassAction& a)    the cursor at a sub-token (a report's)
//   bool repeat_inner(char* result, bool& left)  the repeat of a loop after its
//                                    loop-back, as the sub-token loop makes it: true
//                                    when it printed; `left` when it ended otherwise
//                                    than by the loop's end (the run goes on there)
//   void leave_as_is()               the pass is left where such a repeat left the
//                                    run: nothing more is repeated after it
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>

#include "base/check.h"
#include "base/fatal.h"
#include "expr/evaluate.h"
#include "expr/run_compiled.h"
#include "expr/values.h"
#include "input/reader.h"
#include "loop/engine.h"
#include "loop/native.h"
#include "loop/pass.h"
#include "loop/record.h"
#include "state/ctl_state.h"
#include "state/state.h"

namespace zorv {
namespace pass_run {

// The value of a recorded expression, as the sub-token loop gives it.
template <class Host>
[[gnu::always_inline]] inline double action_value(CalcState& st, Host& host, const PassAction& a) {
  if (a.steps && a.program->load_count == a.program->variable_loads) {
    load_variables(st, *a.program);
    run_steps_inline(st, a.steps, a.steps_end);
    return checked(st, *a.result_at);
  }
  if (a.program) return checked(st, run_compiled_inline(st, *a.program));
  return host.value(a);
}

// While a recorded pass is dispatched, the pass, for a report made in its
// midst (place_of_running_op, engine.h): the math library reports as it
// runs, and the cursor is put at the sub-token only on the way out. The
// operations that may call it (a step of no fast path, a value taken apart,
// a line to print) say which they are as they begin.
struct RunningPass {
  CalcState& st;
  RunningPass(CalcState& s, const PassTrace& tr) : st(s) {
    st.running_trace = &tr;
    st.running_op = nullptr;
  }
  ~RunningPass() {
    st.running_trace = nullptr;
    st.running_op = nullptr;
  }
  RunningPass(const RunningPass&) = delete;
  RunningPass& operator=(const RunningPass&) = delete;
};

// A "!" expression without its steps here: evaluated, its sign never refused.
template <class Host>
[[gnu::always_inline]] inline void quiet_value(CalcState& st, Host& host, const PassAction& a) {
  if (st.flags == 0)  // nothing to turn off and back on
    action_value(st, host, a);
  else
    allowing_negatives(st, [&] { return action_value(st, host, a); });
}

// A control word acted on again in the state it was taken in. True when it
// left the control values it left when recorded.
template <class Host>
[[gnu::always_inline]] inline bool word_as_recorded(CalcState& st, Host& host,
                                                    const PassAction& a) {
  CtlState& ctl_state = host.ctl_state();
  ctl_state = static_cast<CtlState>(a.state);
  host.act_on_word(a.word);
  return static_cast<std::uint8_t>(ctl_state) == a.post_state && st.cond == a.post_cond &&
         st.loop_cond == a.post_loop_cond && st.skip_depth == a.post_skip;
}

// A control word that does what it did when recorded (Else to PopLoop):
// the control values it left then, and the record it pushes or pops.
template <PassOpKind Kind, class Host>
[[gnu::always_inline]] inline void word_inline(CalcState& st, Host& host, const PassTrace& tr,
                                               const PassOp& op) {
  const PassAction& a = tr.actions[op.action];
  if constexpr (Kind == PassOpKind::Else) {
    st.cond = op.post_cond;
  } else if constexpr (Kind == PassOpKind::Skip) {
    st.skip_depth = a.post_skip;
    st.loop_cond = a.post_loop_cond;
  } else if constexpr (Kind == PassOpKind::PushIf) {
    ZORV_ASSERT(st.cond && st.skip_depth == 0);
    host.push_if(static_cast<CtlState>(a.state));
  } else if constexpr (Kind == PassOpKind::PushLoop) {
    ZORV_ASSERT(st.cond && st.skip_depth == 0);
    host.push_pending(a);
  } else if constexpr (Kind == PassOpKind::PopIf) {
    host.pop_if();
    st.cond = st.loop_cond = true;  // an if record is pushed with cond set
  } else {
    static_assert(Kind == PassOpKind::PopLoop);
    host.pop_loop_block();
    st.loop_cond = true;
  }
}

// The control words that word_inline acts on: X(kind).
#define ZORV_INLINE_WORDS(X) X(Else) X(Skip) X(PushIf) X(PopIf) X(PushLoop) X(PopLoop)

// What the operations of `tr` before `end` did to the control values and
// stack, which the machine code leaves to the dispatch: the conditions
// (which held) and the control words, done here.
template <class Host>
[[gnu::noinline]] void catch_up_words(CalcState& st, Host& host, const PassTrace& tr, int end) {
  for (int k = 1; k < end; ++k) {
    const PassOp& op = tr.ops[k];
    const PassAction& a = tr.actions[op.action];
    if (is_condition_step(op.kind) || op.kind == PassOpKind::CondEnd)
      st.cond = st.loop_cond = op.post_cond;
    switch (op.kind) {
      // (The machine code polled at a head, or left the pass where a poll
      // was due; an inner loop's repeat left the values it was recorded with.)
      case PassOpKind::Head:
        host.enter_head(a.pos, token_mark_of(*st.loop->tape, a.entry));
        break;
      case PassOpKind::Close:
        st.loop_cond = true;
        break;
      case PassOpKind::Inner:
        st.cond = a.post_cond;
        st.loop_cond = a.post_loop_cond;
        st.skip_depth = a.post_skip;
        break;
#define ZORV_CATCH_UP(name)                          \
  case PassOpKind::name:                             \
    word_inline<PassOpKind::name>(st, host, tr, op); \
    break;
      ZORV_INLINE_WORDS(ZORV_CATCH_UP)
#undef ZORV_CATCH_UP
      default:
        break;
    }
  }
}

// The loop-back at the end of a pass that does not stay where it is: when
// it goes back to the head of this very pass, with the cond it began with,
// the pass goes on at its start (true), within the head's text or at the
// head's entry of the tape when the reader may stay where it is (and so do
// the line counters, which are the reader's). `stays` becomes true where the answer
// stays the same for as long as nothing is read: for a pass that changes no
// head, once the reader is held.
template <class Host>
[[gnu::always_inline]] inline bool goes_on_here(CalcState& st, Host& host, const PassTrace& tr,
                                                bool& stays) {
  const LoopHead& head = host.head();
  if (!takes_cond(tr, tr.end_cond)) return false;
  if (!tr.keeps_head && !(head.mark == tr.head_mark && head.head_pos == tr.head_pos)) return false;
  if (tr.head_entry != tr.actions[tr.count - 1].entry) {
    if (!hold_for_tape(*st.reader, head.mark)) return false;
    stays = tr.keeps_head;
  }
  return true;
}

// The loop-back at the end of a pass that ends with another cond than it
// began with: true when the reader may go on at the head of the pass as
// goes_on_here has it.
template <class Host>
[[gnu::always_inline]] inline bool goes_on_to(CalcState& st, Host& host, const PassTrace& tr) {
  const LoopHead& head = host.head();
  if (!tr.keeps_head && !(head.mark == tr.head_mark && head.head_pos == tr.head_pos)) return false;
  return tr.head_entry == tr.actions[tr.count - 1].entry || hold_for_tape(*st.reader, head.mark);
}

// A "@" of another head, taken from its kept text in the tape `t`.
template <class Host>
[[gnu::always_inline]] inline void head_again(Host& host, const Tape& t, const PassAction& a) {
  host.act_on_head(a.pos, token_mark_of(t, a.entry));
}

// The way out at exit `x` of `tr`, as its record says: the control state the
// host takes there (a control word has left its own), and the record of a
// pending OpenLoop pushed.
template <class Host>
[[gnu::always_inline]] inline void take_exit(Host& host, const PassTrace& tr, const PassExit& x) {
  if (x.kind != ExitKind::Word) host.ctl_state() = static_cast<CtlState>(x.state);
  if (x.open >= 0) host.push_pending(tr.actions[x.open]);
}

// An expression that gives a line: the pass is left by its exit, which
// pushes a pending record first, and the cursor after it. True when it printed.
template <class Host>
inline bool print_and_leave(Host& host, const PassTrace& tr, const PassOp& op, char* result) {
  const PassExit& x = tr.exits[op.exit];
  ZORV_ASSERT(x.kind == ExitKind::Print);
  take_exit(host, tr, x);
  const PassAction& a = tr.actions[x.action];
  bool prints = host.print(a, result);
  host.resume_after(a);
  return prints;
}

// The path that goes on the other way at the exit of a condition, or null;
// the first time it is missing, the rest of the pass is recorded as one. (Only
// the condition of a "?": the other way of a loop's condition ends its loop,
// and never comes back to this head.)
inline const PassTrace* path_the_other_way(CalcState& st, const PassTrace& tr, const PassExit& x) {
  if (const PassTrace* path = path_of(st, x)) return path;
  if (x.side < 0 && !x.no_side && !st.recording_pass &&
      x.state == static_cast<std::uint8_t>(CtlState::IfCondition))
    record_other_way(st, tr, x);
  return nullptr;
}

// The repeat of an inner loop at op, an Inner, after the sub-token before
// it: the cursor and the control state as the sub-token loop has them
// there, and the inner loop's passes as its loop-back takes them (by its
// own recorded pass). True when the repeat left the run where it left it
// when recorded; else `prints` as it gave a line. While it repeats, no
// operation of this pass runs: a report there is placed by the cursor.
template <class Host>
[[gnu::noinline]] bool inner_as_recorded(CalcState& st, Host& host, const PassTrace& tr,
                                         const PassOp& op, char* result, bool& prints) {
  const PassAction& a = tr.actions[op.action];
  ZORV_ASSERT(a.kind == ActionKind::Inner && op.action > 0 && op.open < 0);
  CtlState& ctl_state = host.ctl_state();
  ctl_state = static_cast<CtlState>(a.state);
  host.resume_after(tr.actions[op.action - 1]);
  st.running_trace = nullptr;
  st.running_op = nullptr;
  bool left = false;
  prints = host.repeat_inner(result, left);
  st.running_trace = &tr;
  const LoopHead& head = host.head();
  return !prints && !left && static_cast<std::uint8_t>(ctl_state) == a.post_state &&
         st.cond == a.post_cond && st.loop_cond == a.post_loop_cond &&
         st.skip_depth == a.post_skip && st.control_depth == a.post_depth &&
         st.current.entry == static_cast<int>(a.entry) && st.read_pos == a.pos &&
         head.mark == a.inner_mark && head.head_pos == a.inner_pos;
}

// Passes that stay where they are, run as machine code (native.h) from
// operation 1 on: the operation at which the dispatch goes on, in `tr` or
// in the path the code went on in (which stays where it is too; `tr` is
// set to it). After a flag rose, the pass is run again by the dispatch, and
// no more natively in this repeat of the loop (`native` is cleared). Null
// for Escape at a poll, which the caller raises at the head, as its own
// poll does.
template <class Host>
[[gnu::noinline]] const PassOp* go_native(CalcState& st, Host& host, const PassTrace*& tr,
                                          bool& native) {
  // The "{" taken with a condition raises its report (run_native looks at
  // the room the pushes of the code's control words take).
  if (!host.loop_block_fits()) {
    native = false;
    return tr->ops + 1;
  }
  const PassTrace* where;
  int at = run_native(st, const_cast<PassTrace&>(*tr), where);
  if (at >= 1) {
    if (where != tr) {
      tr = where;
      st.running_trace = tr;
      st.loop->passes->last = tr;
    }
    catch_up_words(st, host, *tr, at);
    return tr->ops + at;
  }
  if (at == kNativeEscape) return nullptr;
  // A trace without code: another the pass goes on in may have it.
  if (at == kNativeNotRun && tr->life == TraceLife::NoNative) return tr->ops + 1;
  native = false;  // not made, or to be run again on the checking path
  return tr->ops + 1;
}

// go_native, with Escape raised: the operation at which the dispatch goes on.
// (The caller's operation stays as it is while the report is made: the
// Poll or the loop-back, whose reports are the head's.)
template <class Host>
[[gnu::always_inline]] inline const PassOp* native_or_abort(CalcState& st, Host& host,
                                                            const PassTrace*& tr, bool& native) {
  const PassOp* at = go_native(st, host, tr, native);
  if (!at) fatal(st, Msg::Aborted);
  return at;
}

}  // namespace pass_run

// The operations are dispatched by their kind through a table of label
// addresses (a GNU extension that g++ and clang share): each operation ends
// with a jump of its own to the next, which the processor predicts far
// better than the one jump of a switch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// Acts on the sub-tokens of a recorded pass in order, as the sub-token by
// sub-token loop would, while the control values after each are the
// recorded ones; then leaves the cursor just after the last one acted on,
// before its repeat test. True when that one gave a line, written to `result`.
// Only a condition and a control word can leave other control values than
// the recorded ones; an expression changes none of them. The operations set
// the control state only where a sub-token reads it and where the pass is
// left; an OpenLoop's record is pushed only then.
template <class Host>
[[gnu::noinline]] bool run_pass(CalcState& st, Host& host, const PassTrace& first, char* result) {
  using namespace pass_run;
  ZORV_ASSERT(is_ready(first.life) && is_current(st, first) && first.count > 0 &&
              first.count <= kPassActions && first.op_count > 1 &&
              first.ops[0].kind == PassOpKind::Poll &&
              first.ops[first.op_count - 1].kind == PassOpKind::LoopBack);
  const Tape& t = *st.loop->tape;
  const PassTrace* tr = &first;  // the path being acted on: a condition may switch it
  const PassOp* op = tr->ops;
  RunningPass running(st, *tr);
  const PassExit* leave = nullptr;  // the exit the pass is left by
  bool stays = tr->stays;           // a loop-back goes on at the start at once
  bool native = st.platform.native;  // passes that stay may run as machine code
  bool holds;                       // the value of a condition
  // The operation of each kind, in the order of PassOpKind.
  // clang-format off
  static const void* const kTargets[] = {
#define ZORV_OP_TARGET(name, guard, native, reads, writes) &&op_##name,
      ZORV_PASS_OPS(ZORV_OP_TARGET)
#undef ZORV_OP_TARGET
  };
  static_assert(std::size(kTargets) == kPassOpKinds);
#define ZORV_NEXT_OP()                                                     \
  do {                                                                     \
    ZORV_ASSERT(op >= tr->ops && op < tr->ops + tr->op_count &&            \
                static_cast<std::size_t>(op->kind) < std::size(kTargets)); \
    goto* kTargets[static_cast<std::uint8_t>(op->kind)];                   \
  } while (false)
// The step op of a kind that has a fast path.
#define ZORV_STEP_OP(name)                        \
  op_##name:                                      \
  run_fast_step<StepKind::name>(st, op->step);   \
  ++op;                                           \
  ZORV_NEXT_OP();
  // A report of an operation is about its sub-token: the handler below puts
  // the cursor there on the way out.
  try {
  // (The formatter would take a label for a bit-field: it stays off to the end.)
  ZORV_NEXT_OP();
  ZORV_FAST_STEPS(ZORV_STEP_OP)
// The steps the machine code computes run here as any other step.
op_Call:
op_Remainder:
op_Power:
op_PowerBy:
op_Sqrt:
op_Fabs:
op_Floor:
op_Ceil:
op_Step:
  st.running_op = op;
  run_fast_step<StepKind::Apply>(st, op->step);
  ++op;
  ZORV_NEXT_OP();
// A copy of an earlier result, and the load of a real variable: the value at
// step.a into the cell.
op_Copy:
op_LoadReal:
  *op->step.dst = *op->step.a;
  ++op;
  ZORV_NEXT_OP();
op_LoadLong:
  *op->step.dst = st.longs[op->step.slot];
  ++op;
  ZORV_NEXT_OP();
// The value stack and the random prefix, as the form's run takes them.
op_PopDouble:
  st.running_op = op;
  *op->step.dst = pop_value_double(st);
  ++op;
  ZORV_NEXT_OP();
op_PopLong:
  st.running_op = op;
  *op->step.dst = pop_value_long(st);
  ++op;
  ZORV_NEXT_OP();
op_Random:
  *op->step.dst = next_random(st) / 32767.0;
  ++op;
  ZORV_NEXT_OP();
op_Push:
  // The push of a number that fits, as the assignment makes it; else the
  // full rule, with its reports.
  if (double v = *op->step.b; !std::isnan(v) && st.value_depth + 8u <= kStackBytes) {
    push_value_double(st, v);
    *op->step.dst = v;
  } else {
    st.running_op = op;
    run_fast_step<StepKind::Apply>(st, op->step);
  }
  ++op;
  ZORV_NEXT_OP();
// A condition: a comparison step gives 0 or 1, which the checks of its
// value leave as they are.
#define ZORV_CONDITION_OP(compare, cond)          \
  op_##cond:                                      \
  run_fast_step<StepKind::compare>(st, op->step); \
  holds = *op->step.dst != 0.0;                   \
  goto condition;
  ZORV_CONDITION_STEPS(ZORV_CONDITION_OP)
#undef ZORV_CONDITION_OP
op_CondEnd:
  holds = checked(st, *op->step.a) != 0.0;
  goto condition;
op_CondValue:
  st.running_op = op;
  holds = action_value(st, host, tr->actions[op->action]) != 0.0;
condition:
  st.cond = st.loop_cond = holds;
  if (holds != op->post_cond) {
    leave = &tr->exits[op->exit];
    // The path the other way, where one is recorded, goes on from its own
    // operation of this condition: every action before it is the same.
    const PassTrace* path = path_the_other_way(st, *tr, *leave);
    if (!path) goto left;
    tr = path;
    op = tr->ops + leave->side_op;
    ZORV_ASSERT(op->post_cond == holds && op->action == leave->action);
    st.running_trace = tr;
    st.loop->passes->last = tr;
    stays = tr->stays;
  }
  if (op->takes_open && !host.loop_block_fits()) fatal(st, Msg::TooManyBraces);
  ++op;
  ZORV_NEXT_OP();
op_QuietEnd:
  // The negative-result check is off for a "!" expression and its
  // value is not written out: only a NaN is left to trap.
  if (std::isnan(*op->step.a)) checked_value(st, *op->step.a);
  ++op;
  ZORV_NEXT_OP();
op_QuietValue:
  st.running_op = op;
  quiet_value(st, host, tr->actions[op->action]);
  ++op;
  ZORV_NEXT_OP();
op_Poll:
  host.poll();
  // A pass that stays where it is may go on as machine code, from this
  // very pass on: the loop-back's answer is the same at the pass's start
  // (a pass acted on again reads nothing, nor does an inner loop's repeat
  // that ends as recorded, within the inner loop's text; one that ends
  // otherwise leaves the pass).
  if (!stays && native && tr->life != TraceLife::NoNative) goes_on_here(st, host, *tr, stays);
  if (stays && native)
    op = native_or_abort(st, host, tr, native);
  else
    ++op;
  ZORV_NEXT_OP();
op_Head:
  head_again(host, t, tr->actions[op->action]);
  ++op;
  ZORV_NEXT_OP();
op_Open:
  if (!host.loop_block_fits()) fatal(st, Msg::TooManyBraces);
  ++op;
  ZORV_NEXT_OP();
op_Close:
  ZORV_ASSERT(st.skip_depth == 0);
  st.loop_cond = true;
  ++op;
  ZORV_NEXT_OP();
// The control words that do what they did when recorded: each sets the
// control values it left then (the state is set where it is read).
#define ZORV_WORD_OP(name)                            \
  op_##name:                                          \
  word_inline<PassOpKind::name>(st, host, *tr, *op);  \
  ++op;                                               \
  ZORV_NEXT_OP();
  ZORV_INLINE_WORDS(ZORV_WORD_OP)
#undef ZORV_WORD_OP
op_Word:
  leave = &tr->exits[op->exit];
  if (!word_as_recorded(st, host, tr->actions[op->action])) goto left;
  ++op;
  ZORV_NEXT_OP();
op_Print:
  st.running_op = op;
  return print_and_leave(host, *tr, *op, result);
op_Inner:
  if (bool prints; !inner_as_recorded(st, host, *tr, *op, result, prints)) {
    host.leave_as_is();
    return prints;
  }
#if defined(ZORV_CHECKS)
  ++inner_repeats_gone_on;
#endif
  ++op;
  ZORV_NEXT_OP();
op_LoopBack:
  // The pass is whole, and its last sub-token repeats the loop: its
  // loop_cond is set (the "}" of a pair taken here sets it too).
  st.loop_cond = true;
  ZORV_ASSERT(st.cond == tr->end_cond);
  if (stays) {
    // The next pass begins with the Poll of its head's "@".
    ZORV_ASSERT(tr->keeps_head);
    host.poll();
    // (A trace the pass came to on the way may have machine code.)
    op = native && tr->life != TraceLife::NoNative ? native_or_abort(st, host, tr, native)
                                                   : tr->ops + 1;
    ZORV_NEXT_OP();
  }
  if (goes_on_here(st, host, *tr, stays)) {
    host.poll();
    // A pass that stays from now on may go on as machine code.
    op = stays && native ? native_or_abort(st, host, tr, native) : tr->ops + 1;
    ZORV_NEXT_OP();
  }
  leave = &tr->exits[op->exit];
  // A pass that ends with another cond than it began with goes on in the
  // trace of its head that begins with that one, where it is recorded.
  if (const PassTrace* next = path_of(st, *leave); next && goes_on_to(st, host, *tr)) {
    tr = next;
    st.running_trace = tr;
    st.loop->passes->last = tr;
    stays = tr->stays;
    host.poll();
    op = tr->ops + 1;
    ZORV_NEXT_OP();
  }
  ZORV_ASSERT(leave->kind == ExitKind::LoopBack &&
              loop_repeats(st, static_cast<CtlState>(leave->state)));
left:
  // No record is pending here: a condition follows a "?" or "@" and a control
  // word ends a pair, so neither stands inside one, nor does the LoopBack.
  ZORV_ASSERT(leave->open < 0 && op->open < 0);
  take_exit(host, *tr, *leave);
  host.resume_after(tr->actions[leave->action]);
  return false;
  } catch (const FatalExit&) {
    // (What the loop-back raises, the poll of Escape, is the head's; what
    // an inner loop's repeat raises is placed where it left the cursor.)
    if (op->kind != PassOpKind::Inner)
      host.resume_at(tr->actions[op->kind == PassOpKind::LoopBack ? 0 : op->action]);
    throw;
  }
  // clang-format on
}

#undef ZORV_STEP_OP
#undef ZORV_NEXT_OP
#pragma GCC diagnostic pop

}  // namespace zorv
