#include "driver/replay.h"

#include <cmath>
#include <iterator>

#include "base/check.h"
#include "base/fatal.h"
#include "driver/control.h"
#include "driver/cursor.h"
#include "driver/format.h"
#include "expr/evaluate.h"

namespace zorv {

// ---- Passes of a loop, recorded once and acted on again ----------------

// Begins the record of a sub-token about to be acted on in the pass being
// recorded, `taken` the state it is taken in; end_record completes it once
// the sub-token has been acted on. (In two halves, so that the sub-token loop
// keeps nothing of it meanwhile.)
[[gnu::noinline]] void begin_record(CalcState& st, CtlState taken, const SubToken& sub) {
  TokenCache& c = st.cache;
  PassTraces& p = *c.passes;
  PassTrace& tr = p.traces[p.recording];
  if (c.entry < 0 || !sub.info || tr.count == kPassActions) {
    stop_recording(st);
    return;
  }
  ActionKind kind = ActionKind::Print;  // decided in end_record for an expression
  if (sub.word == '@')
    kind = ActionKind::Head;
  else if (sub.word != '\0')
    kind = ActionKind::Word;
  else if (role_of(taken) == Role::Condition)
    kind = ActionKind::Condition;
  tr.actions[tr.count] = PassAction{kind,
                                    sub.word,
                                    static_cast<std::uint8_t>(taken),
                                    0,
                                    0,
                                    false,
                                    false,
                                    st.read_pos,
                                    static_cast<std::uint16_t>(sub.len),
                                    static_cast<std::uint32_t>(c.entry),
                                    0,
                                    sub.text,
                                    sub.info,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};
}

// Completes the record begun by begin_record: `prints` as the sub-token gave
// a line, `after` the state it left.
[[gnu::noinline]] void end_record(CalcState& st, bool prints, CtlState after) {
  PassTraces& p = *st.cache.passes;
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

bool same_head(const PassTrace& tr, const CalcState& st, const LoopHead& head) {
  return tr.head_mark == head.mark && tr.head_pos == head.head_pos &&
         tr.epoch == st.cache.tape_epoch && tr.generation == st.cache.generation;
}

// The operation that runs a step of `kind`.
PassOpKind op_kind_of(StepKind kind) {
  switch (kind) {
    case StepKind::Add:
      return PassOpKind::Add;
    case StepKind::Sub:
      return PassOpKind::Sub;
    case StepKind::Mul:
      return PassOpKind::Mul;
    case StepKind::Less:
      return PassOpKind::Less;
    case StepKind::Greater:
      return PassOpKind::Greater;
    case StepKind::StoreReal:
      return PassOpKind::StoreReal;
    case StepKind::AddStore:
      return PassOpKind::AddStore;
    case StepKind::SubStore:
      return PassOpKind::SubStore;
    case StepKind::MulStore:
      return PassOpKind::MulStore;
    default:
      return PassOpKind::Step;
  }
}

// A step op whose value is never a NaN: a NaN operand or result traps instead.
bool never_nan(PassOpKind kind) { return kind < PassOpKind::Step; }

// Writes the operations of a whole trace (see PassOpKind): the steps of each
// expression that runs inline, while they leave room for one operation for
// every action after it, then the end of the expression; one operation for
// every other action; the LoopBack last. A condition takes the "{" of a pair
// right after it, the LoopBack the "}" of a pair right before it and the
// Poll of the next pass.
void build_ops(PassTrace& tr) {
  int n = 0;
  int open = -1;  // the OpenLoop whose record is pending
  auto add = [&](PassOpKind kind, int k) -> PassOp& {
    ZORV_ASSERT(n < kPassOps);
    PassOp& op = tr.ops[n++];
    op = PassOp{};
    op.kind = kind;
    op.action = static_cast<std::uint16_t>(k);
    op.open = static_cast<std::int16_t>(open);
    op.post_cond = tr.actions[k].post_cond;
    return op;
  };
  for (int k = 0; k < tr.count; ++k) {
    const PassAction& a = tr.actions[k];
    switch (a.kind) {
      case ActionKind::HeadAgain:
        add(PassOpKind::Poll, k);
        break;
      case ActionKind::Head:
        add(PassOpKind::Head, k);
        break;
      case ActionKind::Word:
        add(PassOpKind::Word, k);
        break;
      case ActionKind::Print:
        add(PassOpKind::Print, k);
        break;
      case ActionKind::OpenLoop:
        if (n > 0 && tr.ops[n - 1].action == k - 1 &&
            tr.actions[k - 1].kind == ActionKind::Condition)
          tr.ops[n - 1].takes_open = true;
        else
          add(PassOpKind::Open, k);
        open = k;
        break;
      case ActionKind::CloseLoop:
        open = -1;
        add(PassOpKind::Close, k);
        break;
      case ActionKind::Condition:
      case ActionKind::Quiet: {
        bool condition = a.kind == ActionKind::Condition;
        auto steps = static_cast<int>(a.steps ? a.steps_end - a.steps : 0);
        // Room for these steps and the end, one operation for each later
        // action and the LoopBack.
        if (!a.steps || n + steps + 1 + (tr.count - 1 - k) + 1 > kPassOps) {
          add(condition ? PassOpKind::CondValue : PassOpKind::QuietValue, k);
          break;
        }
        for (const RunStep* s = a.steps; s != a.steps_end; ++s) {
          add(op_kind_of(s->kind), k).step = *s;
        }
        PassOp* last = steps > 0 ? &tr.ops[n - 1] : nullptr;
        bool last_gives = last && last->step.dst == a.result_at;
        if (condition && last_gives && last->kind == PassOpKind::Less) {
          last->kind = PassOpKind::CondLess;
        } else if (condition && last_gives && last->kind == PassOpKind::Greater) {
          last->kind = PassOpKind::CondGreater;
        } else if (condition || !last_gives || !never_nan(last->kind)) {
          add(condition ? PassOpKind::CondEnd : PassOpKind::QuietEnd, k).step.a = a.result_at;
        }
        break;
      }
    }
  }
  // A "}" of a pair right before the LoopBack only sets loop_cond, which the
  // LoopBack sets too.
  if (tr.ops[n - 1].kind == PassOpKind::Close) --n;
  add(PassOpKind::LoopBack, tr.count - 1);
  tr.op_count = static_cast<std::uint16_t>(n);
}

// A recorded pass is whole: each expression takes the compiled form its row
// has by now, if any, and a "{" that pushed a loop record popped by a later
// "}" of the pass, with nothing between them that touches the control stack,
// becomes a pair whose record is pushed only when the pass is left between.
void finish_trace(CalcState& st, PassTrace& tr) {
  int open = -1;  // the "{" of a pair being looked for
  for (int k = 0; k < tr.count; ++k) {
    PassAction& a = tr.actions[k];
    switch (a.kind) {
      case ActionKind::Condition:
      case ActionKind::Quiet:
        if (a.row->program != 0 && a.row->program_from == a.from) {
          Program& p = st.cache.pool->programs[a.row->program - 1];
          a.program = &p;
          if (runs_inline(st, p)) {
            a.steps = p.run;
            a.steps_end = p.run + p.run_count;
            a.result_at = p.result_at;
          }
        }
        break;
      case ActionKind::Print:
        break;
      case ActionKind::Word:
        if (a.word == '}' && open >= 0 && a.post_skip == 0 &&
            a.post_state == tr.actions[open].state) {
          tr.actions[open].kind = ActionKind::OpenLoop;
          a.kind = ActionKind::CloseLoop;
          open = -1;
          break;
        }
        // A "{" that took the push of a loop record: not skipping, in a state
        // that is no body of "?" or "!".
        open = a.word == '{' && a.post_skip == 0 && !is_if_body(static_cast<CtlState>(a.state))
                   ? k
                   : -1;
        break;
      default:
        open = -1;
        break;
    }
  }
  // The pass begins at the "@" of its head, where the loop-back has just left
  // the cursor with the head's values and line counters: every sub-token of a
  // recorded pass comes from a kept text of the current generation, so the
  // first one is that "@", in the tape entry of the head's raw token.
  PassAction& first = tr.actions[0];
  ZORV_ASSERT(first.kind == ActionKind::Head && first.pos == tr.head_pos &&
              first.entry < st.cache.tape->count &&
              st.cache.tape->entries[first.entry].mark == tr.head_mark);
  first.kind = ActionKind::HeadAgain;
  tr.head_entry = first.entry;
  tr.keeps_head = true;
  for (int k = 1; k < tr.count; ++k) {
    const PassAction& a = tr.actions[k];
    if (a.kind == ActionKind::Head || (a.kind == ActionKind::Word && a.word == '}'))
      tr.keeps_head = false;
  }
  tr.in_place = tr.keeps_head && tr.actions[tr.count - 1].entry == tr.head_entry;
  build_ops(tr);
  tr.ready = true;
}

// After a loop-back to `head`: ends the pass being recorded, and gives the
// recorded pass from this head that may be acted on again, or null. A head
// met for the first time has its next pass recorded.
[[gnu::noinline]] const PassTrace* pass_begins_slowly(CalcState& st, const LoopHead& head) {
  TokenCache& c = st.cache;
  if (!c.passes) {
    // Without memory for the records every pass is taken sub-token by sub-token.
    c.passes = try_make<PassTraces>(st.gate);
    if (!c.passes) return nullptr;
  }
  PassTraces& p = *c.passes;
  if (p.recording >= 0) {
    PassTrace& tr = p.traces[p.recording];
    p.recording = -1;
    c.recording_pass = false;
    if (same_head(tr, st, head) && tr.count > 0)
      finish_trace(st, tr);
    else
      tr.failed = true;
  }
  for (const PassTrace& tr : p.traces) {
    if (!same_head(tr, st, head) || tr.failed) continue;
    if (tr.ready && tr.entry_cond == st.cond) {
      p.last = &tr;
      return &tr;
    }
    return nullptr;
  }
  int k = p.next;
  p.next = (p.next + 1) % kPassTraces;
  PassTrace& tr = p.traces[k];
  if (p.last == &tr) p.last = nullptr;
  tr.count = 0;
  tr.ready = tr.failed = false;
  tr.head_mark = head.mark;
  tr.head_pos = head.head_pos;
  tr.epoch = c.tape_epoch;
  tr.generation = c.generation;
  tr.entry_cond = st.cond;
  p.recording = k;
  c.recording_pass = true;
  return nullptr;
}

inline const PassTrace* pass_begins(CalcState& st, const LoopHead& head) {
  const PassTraces* p = st.cache.passes.get();
  if (p && p->last && !st.cache.recording_pass && p->last->ready && same_head(*p->last, st, head) &&
      p->last->entry_cond == st.cond)
    return p->last;
  return pass_begins_slowly(st, head);
}

// The value of a recorded expression, as sub_token_value gives it.
[[gnu::always_inline]] inline double action_value(CalcState& st, const PassAction& a) {
  if (a.steps) {
    run_steps_inline(st, a.steps, a.steps_end);
    return checked(st, *a.result_at);
  }
  if (a.program) return checked(st, run_compiled_inline(st, *a.program));
  return sub_token_value_apart(st, SubToken{a.text, a.len, '\0', a.row}, a.from);
}

// The operations are dispatched by their kind through a table of label
// addresses (a GNU extension that g++ and clang share): each operation ends
// with a jump of its own to the next, which the processor predicts far
// better than the one jump of a switch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// The step op at `op`, of a kind that has a short road.
// clang-format off
#define ZORV_STEP_OP(kind)                        \
  op_##kind:                                      \
  run_short_step<StepKind::kind>(st, op->step);   \
  ++op;                                           \
  ZORV_NEXT_OP();
// clang-format on

// Acts on the sub-tokens of a recorded pass in order, as the sub-token by
// sub-token road would, while the control values after each are the
// recorded ones; then leaves the cursor just after the last one acted on,
// before its repeat test. True when that one gave a line, written to `result`.
// Only a condition and a control word can leave other control values than
// the recorded ones; an expression changes none of them. The operations (see
// build_ops) set the control state only where a sub-token reads it and where
// the replay is left; an OpenLoop's record is pushed only then.
[[gnu::noinline]] bool replay_pass(CalcState& st, Cycle& cycle, const PassTrace& tr, char* result) {
  ZORV_ASSERT(tr.ready && tr.count > 0 && tr.count <= kPassActions && tr.op_count > 1 &&
              tr.ops[0].kind == PassOpKind::Poll &&
              tr.ops[tr.op_count - 1].kind == PassOpKind::LoopBack);
  CtlState& ctl_state = cycle.control.ctl_state;
  const Tape& t = *st.cache.tape;
  const PassOp* op = tr.ops;
  const PassAction* leave = nullptr;  // the action the replay is left after
  bool prints = false;
  // A loop-back goes on at the start of the pass at once while the pass stays
  // where it is (in the head's text, or with the reader held) and cond is the
  // one it began with: `stay_cond` is that cond, or 2 while the pass does not
  // stay. Such a pass changes no head, and the line counters stay those of
  // the head, where the loop-back before this call put them.
  int stay_cond = tr.in_place ? tr.entry_cond : 2;
  bool holds;  // the value of a condition
  // The operation of each kind, in the order of PassOpKind.
  static const void* const kTargets[] = {
      &&op_Add,        &&op_Sub,         &&op_Mul,      &&op_Less,      &&op_Greater,
      &&op_StoreReal,  &&op_AddStore,    &&op_SubStore, &&op_MulStore,  &&op_Step,
      &&op_CondLess,   &&op_CondGreater, &&op_CondEnd,  &&op_CondValue, &&op_QuietEnd,
      &&op_QuietValue, &&op_Poll,        &&op_Head,     &&op_Open,      &&op_Close,
      &&op_Word,       &&op_Print,       &&op_LoopBack};
  static_assert(std::size(kTargets) == static_cast<std::size_t>(PassOpKind::LoopBack) + 1);
#define ZORV_NEXT_OP()                                                     \
  do {                                                                     \
    ZORV_ASSERT(op >= tr.ops && op < tr.ops + tr.op_count &&               \
                static_cast<std::size_t>(op->kind) < std::size(kTargets)); \
    goto* kTargets[static_cast<std::uint8_t>(op->kind)];                   \
  } while (false)
  ZORV_NEXT_OP();
  // The formatter would take a label before a brace for a bit-field.
  // clang-format off
  ZORV_STEP_OP(Add)
  ZORV_STEP_OP(Sub)
  ZORV_STEP_OP(Mul)
  ZORV_STEP_OP(Less)
  ZORV_STEP_OP(Greater)
  ZORV_STEP_OP(StoreReal)
  ZORV_STEP_OP(AddStore)
  ZORV_STEP_OP(SubStore)
  ZORV_STEP_OP(MulStore)
op_Step:
  run_short_step<StepKind::Apply>(st, op->step);
  ++op;
  ZORV_NEXT_OP();
// A condition: a Less or Greater step gives 0 or 1, which the checks
// of its value leave as they are.
op_CondLess:
  run_short_step<StepKind::Less>(st, op->step);
  holds = *op->step.dst != 0.0;
  goto condition;
op_CondGreater:
  run_short_step<StepKind::Greater>(st, op->step);
  holds = *op->step.dst != 0.0;
  goto condition;
op_CondEnd:
  holds = checked(st, *op->step.a) != 0.0;
  goto condition;
op_CondValue:
  holds = action_value(st, tr.actions[op->action]) != 0.0;
condition:
  st.cond = st.loop_cond = holds;
  if (holds != op->post_cond) {
    leave = &tr.actions[op->action];
    ctl_state = static_cast<CtlState>(leave->state);
    goto left;
  }
  if (op->takes_open && !loop_block_fits(st)) fatal(st, Msg::TooManyBraces);
  ++op;
  ZORV_NEXT_OP();
op_QuietEnd:
  // The negative-result check is off for a "!" expression and its
  // value is not written out: only a NaN is left to trap.
  if (std::isnan(*op->step.a)) checked_value(st, *op->step.a);
  ++op;
  ZORV_NEXT_OP();
op_QuietValue: {
  const PassAction& a = tr.actions[op->action];
  if (st.flags == 0) {  // nothing to turn off and back on
    action_value(st, a);
  } else {
    std::uint8_t refuse = st.flags & 2;
    st.flags = static_cast<std::uint8_t>(st.flags & ~2);
    action_value(st, a);
    st.flags = static_cast<std::uint8_t>(st.flags | refuse);
  }
  ++op;
  ZORV_NEXT_OP();
}
op_Poll:
  poll_keyboard(st);
  ++op;
  ZORV_NEXT_OP();
op_Head: {
  const PassAction& a = tr.actions[op->action];
  act_on_kept_loop_head(st, cycle.control, a.pos, t.entries[a.entry].mark);
  ++op;
  ZORV_NEXT_OP();
}
op_Open:
  if (!loop_block_fits(st)) fatal(st, Msg::TooManyBraces);
  ++op;
  ZORV_NEXT_OP();
op_Close:
  ZORV_ASSERT(st.skip_depth == 0);
  st.loop_cond = true;
  ++op;
  ZORV_NEXT_OP();
op_Word: {
  const PassAction& a = tr.actions[op->action];
  ctl_state = static_cast<CtlState>(a.state);
  act_on_control_word(st, cycle.control, a.word);
  if (static_cast<std::uint8_t>(ctl_state) == a.post_state && st.cond == a.post_cond &&
      st.loop_cond == a.post_loop_cond && st.skip_depth == a.post_skip) {
    ++op;
    ZORV_NEXT_OP();
  }
  leave = &a;
  goto left;
}
op_Print: {
  leave = &tr.actions[op->action];
  ctl_state = static_cast<CtlState>(leave->state);
  if (op->open >= 0)
    push_loop_block(st, cycle.control.head, static_cast<CtlState>(tr.actions[op->open].state));
  prints = evaluate_sub_token_apart(st, cycle, SubToken{leave->text, leave->len, '\0', leave->row},
                                    result);
  resume_kept_text(st, leave->entry, static_cast<std::uint16_t>(leave->pos + leave->len + 1));
  return prints;
}
op_LoopBack: {
  // The pass is whole, and its last sub-token repeats the loop: its
  // loop_cond is set (the "}" of a pair taken here sets it too).
  st.loop_cond = true;
  if (st.cond == stay_cond) {
    // A pass that keeps its head begins at the head's "@": its Poll first.
    ZORV_ASSERT(tr.keeps_head);
    poll_keyboard(st);
    op = tr.ops + 1;
    ZORV_NEXT_OP();
  }
  // A loop-back to the head of this very pass, with the same cond,
  // goes on here: within the head's text, or to its entry of the tape
  // (as loop_back does it when the reader may stay where it is).
  leave = &tr.actions[tr.count - 1];
  ZORV_ASSERT(loop_repeats(st, static_cast<CtlState>(leave->post_state)));
  const LoopHead& head = cycle.control.head;
  bool in_place = false;
  if (st.cond == tr.entry_cond &&
      (tr.keeps_head || (head.mark == tr.head_mark && head.head_pos == tr.head_pos))) {
    if (tr.head_entry == leave->entry) {
      in_place = true;
    } else if (hold_for_replay(*st.reader, head.mark)) {
      in_place = true;
      // The answer stays the same while nothing is read (and the loop
      // file has nothing left to write), for a pass that changes no head.
      if (tr.keeps_head) stay_cond = tr.entry_cond;
    }
  }
  if (in_place) {
    st.run.line_no = head.head_line;
    st.run.line_start = head.head_line_start;
    // The next pass begins with the Poll of its head's "@".
    poll_keyboard(st);
    op = tr.ops + 1;
    ZORV_NEXT_OP();
  }
  ctl_state = static_cast<CtlState>(leave->post_state);
  goto left;
}
left:
  // clang-format on
  // No record is pending here: a condition follows a "?" or "@" and a control
  // word ends a pair, so neither stands inside one, nor does the LoopBack.
  ZORV_ASSERT(op->open < 0);
  resume_kept_text(st, leave->entry, static_cast<std::uint16_t>(leave->pos + leave->len + 1));
  return prints;
}

#undef ZORV_STEP_OP
#undef ZORV_NEXT_OP
#pragma GCC diagnostic pop

}  // namespace

// The repeat test has passed: goes back to the loop head, and with caches on
// acts on a pass recorded from the same head instead, for as long as it runs
// the same way. `prints` as the sub-token before gave a line; the result is
// the same for the last sub-token acted on.
[[gnu::noinline]] bool repeat_passes(CalcState& st, Cycle& cycle, bool prints, char* result) {
  while (loop_repeats(st, cycle.control.ctl_state)) {
    loop_back_to_head(st, cycle.control);
    if (!st.caches_on) break;
    const PassTrace* trace = pass_begins(st, cycle.control.head);
    if (!trace || prints) break;
    prints = replay_pass(st, cycle, *trace, result);
  }
  return prints;
}

}  // namespace zorv
