#include <cmath>
#include <new>

#include "base/check.h"
#include "base/fatal.h"
#include "driver/control.h"
#include "driver/cursor.h"
#include "driver/driver.h"
#include "driver/format.h"
#include "expr/evaluate.h"
#include "macro/macro.h"

namespace zorv {
namespace {

enum class TokenMode { Normal, Definition, Comment };

// What one call of the driver carries from raw token to raw token.
struct Cycle {
  TokenMode token_mode = TokenMode::Normal;  // how the next raw token is taken
  int open_slot = 0;                         // the macro slot being defined
  ControlCycle control;                      // control state and loop head
};

// The first end of the default input switches to the data file, or to
// standard input when none is named. The data input's first raw token, or
// null when it has none.
const char* switch_to_data_input(CalcState& st) {
  reader_init(*st.reader, st.data_stream, st.run.show_lines, false);
  forget_tape(st);
  if (st.default_stream) {
    auto text = message_text(Msg::ReadingData, st.run.messages);
    st.platform.sink->write_err(text.data(), text.size());
  }
  st.run.input_phase = 1;
  return take_raw(st, CtlState::None);
}

void stop_recording(CalcState& st);

// Takes the next raw token and acts on it by the token mode. False when the
// input is exhausted and the run is finished.
bool take_raw_token(CalcState& st, Cycle& cycle) {
  if (cycle.token_mode == TokenMode::Normal && take_kept_text(st)) return true;
  // A pass that takes a raw token in any other way is not recorded.
  if (st.cache.recording_pass) stop_recording(st);
  const char* raw = take_raw(st, cycle.control.ctl_state);
  enter_raw(st);
  if (!raw) {
    if (st.run.input_phase == 0) raw = switch_to_data_input(st);
    if (!raw) {
      st.finished = true;
      st.platform.sink->write_err("\r", 1);
      return false;
    }
  }
  char first = raw[0];
  switch (cycle.token_mode) {
    case TokenMode::Normal:
      if (first == '"') {
        cycle.token_mode = TokenMode::Comment;
      } else if (first == '#') {
        macros_changed(st);
        cycle.open_slot = begin_definition(st, raw);
        cycle.token_mode = TokenMode::Definition;
      } else if (first != '\'') {
        expand_current(st, raw);
      }
      break;
    case TokenMode::Definition:
      if (first == '#') {
        cycle.token_mode = TokenMode::Normal;
      } else {
        macros_changed(st);
        add_body_token(st, cycle.open_slot, raw);
      }
      break;
    case TokenMode::Comment:
      if (first == '"') cycle.token_mode = TokenMode::Normal;
      break;
  }
  return true;
}

bool is_prefix(char c) { return c == '!' || c == ':' || c == ';'; }

// The checks of result_value: a value that passes them all (no NaN, no
// refused negative, no unsigned mode) comes back as it is.
double checked(CalcState& st, double v) {
  if (st.flags == 0 && !std::isnan(v)) return v;
  return checked_value(st, v);
}

// sub_token_value for a text that has a row and no compiled form yet, and
// has been evaluated before: compiled at its second evaluation from the same
// place of a kept text.
[[gnu::noinline]] double value_compiling(CalcState& st, const SubToken& sub, std::uint8_t from) {
  const char* text = sub.text + from;
  SubInfo* row = sub.info;
  TokenCache& c = st.cache;
  if (row->uses == 2) return result_value(st, text);
  row->uses = 2;
  // Without memory for the pool the text is evaluated afresh each time.
  if (!c.pool && gate_allows(st.gate)) c.pool.reset(new (std::nothrow) ProgramPool);
  if (!c.pool || c.pool->used == kProgramPool) return result_value(st, text);
  std::uint16_t index = c.pool->used;
  bool compiled = false;
  double v = evaluate_compiling(st, text, c.pool->programs[index], compiled);
  if (compiled) {
    c.pool->used = static_cast<std::uint16_t>(index + 1);
    row->program = static_cast<std::uint16_t>(index + 1);
    row->program_from = from;
  }
  return checked_value(st, v);
}

// The value of the sub-token's text from `from` on, as result_value gives it;
// run from its compiled form when it has one.
[[gnu::always_inline]] inline double sub_token_value(CalcState& st, const SubToken& sub,
                                                     std::uint8_t from) {
  SubInfo* row = sub.info;
  if (!row) return result_value(st, sub.text + from);
  if (row->program != 0 && row->program_from == from)
    return checked(st, run_compiled_inline(st, st.cache.pool->programs[row->program - 1]));
  if (row->uses == 0) {
    row->uses = 1;
    return result_value(st, sub.text + from);
  }
  return value_compiling(st, sub, from);
}

// Evaluates a sub-token; true when its result is a line to print.
[[gnu::always_inline]] inline bool evaluate_sub_token(CalcState& st, Cycle& cycle,
                                                      const SubToken& sub, char* result) {
  if (role_of(cycle.control.ctl_state) == Role::Condition) {
    // A condition holds when its result text reads back as a number other
    // than 0; nothing is printed for it.
    bool holds = sub_token_value(st, sub, 0) != 0.0;
    st.cond = st.loop_cond = holds;
    return false;
  }
  char prefix = sub.text[0];
  if (!is_prefix(prefix)) {
    write_result(st, result, sub_token_value(st, sub, 0));
    return true;
  }
  // The negative-result check is off for a prefixed sub-token and gets its
  // earlier setting back afterwards. A "!" line is never printed, so its
  // number is not written out.
  std::uint8_t refuse = st.flags & 2;
  st.flags = static_cast<std::uint8_t>(st.flags & ~2);
  double value = sub_token_value(st, sub, 1);
  st.flags = static_cast<std::uint8_t>(st.flags | refuse);
  if (prefix == '!') return false;
  result[0] = prefix;
  write_result(st, result + 1, value);
  return true;
}

// ---- Passes of a loop, recorded once and acted on again ----------------

// The pass being recorded cannot be acted on again: its head is left to the
// sub-token by sub-token road.
// evaluate_sub_token and sub_token_value for the replay, kept out of the
// sub-token loop where they are inline.
[[gnu::noinline]] bool evaluate_sub_token_apart(CalcState& st, Cycle& cycle, const SubToken& sub,
                                                char* result) {
  return evaluate_sub_token(st, cycle, sub, result);
}

[[gnu::noinline]] double sub_token_value_apart(CalcState& st, const SubToken& sub,
                                               std::uint8_t from) {
  return sub_token_value(st, sub, from);
}

void stop_recording(CalcState& st) {
  PassTraces& p = *st.cache.passes;
  ZORV_ASSERT(p.recording >= 0 && p.recording < kPassTraces);
  p.traces[p.recording].failed = true;
  p.recording = -1;
  st.cache.recording_pass = false;
}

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

bool same_head(const PassTrace& tr, const CalcState& st, const LoopHead& head) {
  return tr.head_mark == head.mark && tr.head_pos == head.head_pos &&
         tr.epoch == st.cache.tape_epoch && tr.generation == st.cache.generation;
}

bool is_if_body_state(std::uint8_t state) {
  return state == static_cast<std::uint8_t>(CtlState::IfBody) ||
         state == static_cast<std::uint8_t>(CtlState::ElseBody);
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
        open = a.word == '{' && a.post_skip == 0 && !is_if_body_state(a.state) ? k : -1;
        break;
      default:
        open = -1;
        break;
    }
  }
  // The tape entry of the head, for the loop-backs between passes acted on again.
  tr.head_entry = -1;
  const Tape& t = *st.cache.tape;
  for (std::uint32_t k = 0; k < t.count; ++k)
    if (t.entries[k].mark == tr.head_mark) tr.head_entry = static_cast<std::int32_t>(k);
  // The pass begins at the "@" of its head, which the loop-back has just
  // left with the head's values and line counters.
  PassAction& first = tr.actions[0];
  if (first.kind == ActionKind::Head && first.pos == tr.head_pos &&
      static_cast<std::int32_t>(first.entry) == tr.head_entry)
    first.kind = ActionKind::HeadAgain;
  tr.keeps_head = first.kind == ActionKind::HeadAgain;
  for (int k = 1; k < tr.count; ++k) {
    const PassAction& a = tr.actions[k];
    if (a.kind == ActionKind::Head || (a.kind == ActionKind::Word && a.word == '}'))
      tr.keeps_head = false;
  }
  tr.in_place =
      tr.keeps_head && static_cast<std::int32_t>(tr.actions[tr.count - 1].entry) == tr.head_entry;
  tr.ready = true;
}

// After a loop-back to `head`: ends the pass being recorded, and gives the
// recorded pass from this head that may be acted on again, or null. A head
// met for the first time has its next pass recorded.
[[gnu::noinline]] const PassTrace* pass_begins_slowly(CalcState& st, const LoopHead& head) {
  TokenCache& c = st.cache;
  if (!c.passes) {
    // Without memory for the records every pass is taken sub-token by sub-token.
    if (gate_allows(st.gate)) c.passes.reset(new (std::nothrow) PassTraces);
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

// Acts on the sub-tokens of a recorded pass in order, as the sub-token by
// sub-token road would, while the control values after each are the
// recorded ones; then leaves the cursor just after the last one acted on,
// before its repeat test. True when that one gave a line, written to `result`.
// Only a condition and a control word can leave other control values than
// the recorded ones; an expression changes none of them.
[[gnu::noinline]] bool replay_pass(CalcState& st, Cycle& cycle, const PassTrace& tr, char* result) {
  ZORV_ASSERT(tr.ready && tr.count > 0 && tr.count <= kPassActions);
  CtlState& ctl_state = cycle.control.ctl_state;
  const Tape& t = *st.cache.tape;
  const PassAction* a = tr.actions;
  const PassAction* end = tr.actions + tr.count;
  bool prints = false;
  // An OpenLoop whose record is not pushed yet. Nothing between it and its
  // CloseLoop changes the loop head, which the record would keep.
  const PassAction* open = nullptr;
  bool held = false;  // the reader may stay for the loop-backs of this call (not standard input)
again:
  // The control state is set where a sub-token reads it, and where the
  // replay is left; a condition and an expression leave it as they find it.
  for (; a != end; ++a) {
    switch (a->kind) {
      case ActionKind::HeadAgain:
        poll_keyboard(st);
        ctl_state = CtlState::AfterLoop;
        continue;
      case ActionKind::Head:
        act_on_kept_loop_head(st, cycle.control, a->pos, t.entries[a->entry].mark);
        continue;
      case ActionKind::Quiet: {
        if (st.flags == 0) {  // nothing to turn off and back on
          action_value(st, *a);
          continue;
        }
        std::uint8_t refuse = st.flags & 2;
        st.flags = static_cast<std::uint8_t>(st.flags & ~2);
        action_value(st, *a);
        st.flags = static_cast<std::uint8_t>(st.flags | refuse);
        continue;
      }
      case ActionKind::Condition: {
        bool holds = action_value(st, *a) != 0.0;
        st.cond = st.loop_cond = holds;
        if (holds == a->post_cond) continue;
        ctl_state = static_cast<CtlState>(a->state);
        break;
      }
      case ActionKind::OpenLoop:
        if (!loop_block_fits(st)) fatal(st, Msg::TooManyBraces);
        open = a;
        ctl_state = CtlState::None;
        continue;
      case ActionKind::CloseLoop:
        ZORV_ASSERT(open != nullptr && st.skip_depth == 0);
        open = nullptr;
        ctl_state = static_cast<CtlState>(a->post_state);
        st.loop_cond = true;
        continue;
      case ActionKind::Word:
        ctl_state = static_cast<CtlState>(a->state);
        act_on_control_word(st, cycle.control, a->word);
        if (static_cast<std::uint8_t>(ctl_state) == a->post_state && st.cond == a->post_cond &&
            st.loop_cond == a->post_loop_cond && st.skip_depth == a->post_skip)
          continue;
        break;
      case ActionKind::Print:
        ctl_state = static_cast<CtlState>(a->state);
        if (open) push_loop_block(st, cycle.control.head, static_cast<CtlState>(open->state));
        open = nullptr;
        prints =
            evaluate_sub_token_apart(st, cycle, SubToken{a->text, a->len, '\0', a->row}, result);
        break;
    }
    break;
  }
  if (open) push_loop_block(st, cycle.control.head, static_cast<CtlState>(open->state));
  if (a == end) {
    // The pass is whole, and its last sub-token repeats the loop. A loop-back
    // to the head of this very pass, with the same cond, goes on here: within
    // the head's text, or to its entry of the tape (as loop_back does it when
    // the reader may stay where it is).
    const PassAction& last = end[-1];
    const LoopHead& head = cycle.control.head;
    ctl_state = static_cast<CtlState>(last.post_state);
    ZORV_ASSERT(loop_repeats(st, ctl_state));
    bool in_place = st.cond == tr.entry_cond && (tr.in_place || held);
    if (!in_place && st.cond == tr.entry_cond && tr.head_entry >= 0 &&
        (tr.keeps_head || (head.mark == tr.head_mark && head.head_pos == tr.head_pos))) {
      if (static_cast<std::uint32_t>(tr.head_entry) == last.entry) {
        in_place = true;
      } else if (hold_for_replay(*st.reader, head.mark)) {
        in_place = true;
        // Away from standard input the answer stays the same while nothing
        // is read, for a pass that changes no head.
        held = !st.reader->console && tr.keeps_head;
      }
    }
    if (in_place) {
      st.run.line_no = head.head_line;
      st.run.line_start = head.head_line_start;
      a = tr.actions;
      goto again;
    }
    --a;
  }
  resume_kept_text(st, a->entry, static_cast<std::uint16_t>(a->pos + a->len + 1));
  return prints;
}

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

}  // namespace

void next_result(CalcState& st, char* result) {
  Cycle cycle;
  CtlState& ctl_state = cycle.control.ctl_state;
  for (;;) {
    ctl_state = advance_ctl_state(ctl_state);
    while (!has_sub_token(st))
      if (!take_raw_token(st, cycle)) return;
    SubToken sub = sub_token_at(st);
    // Whether this sub-token gives a line: only an evaluated one that is no
    // condition and carries no "!" prefix. A skipped sub-token and a control
    // word never do.
    bool prints = false;
    if (is_skipped(st, ctl_state, sub.text)) {
      ctl_state = CtlState::None;
    } else {
      if (st.cache.recording_pass) begin_record(st, ctl_state, sub);
      if (sub.word != '\0')
        act_on_control_word(st, cycle.control, sub.word);
      else
        prints = evaluate_sub_token(st, cycle, sub, result);
      if (st.cache.recording_pass) end_record(st, prints, ctl_state);
    }
    step_past(st, sub);
    if (loop_repeats(st, ctl_state)) prints = repeat_passes(st, cycle, prints, result);
    if (prints) return;
  }
}

}  // namespace zorv
