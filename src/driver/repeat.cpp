#include "driver/repeat.h"

#include "driver/control.h"
#include "driver/cursor.h"
#include "driver/evaluate_sub_token.h"
#include "loop/record.h"
#include "loop/run_pass.h"

namespace zorv {
namespace {

bool repeat_loop(CalcState& st, Control& control, bool prints, char* result, bool& left);

// What a recorded pass acts on beyond its own steps: the driver's control
// words, its evaluation of a sub-token and its cursor (see loop/run_pass.h).
struct DriverHost {
  CalcState& st;
  Control& control;

  CtlState& ctl_state() { return control.ctl_state; }
  const LoopHead& head() const { return control.head; }
  void poll() { poll_keyboard(st); }
  bool loop_block_fits() const { return zorv::loop_block_fits(st); }
  void act_on_word(char word) { act_on_control_word(st, control, word); }
  void act_on_head(std::uint16_t pos, const TokenMark& at) {
    act_on_kept_loop_head(st, control, pos, at);
  }
  void enter_head(std::uint16_t pos, const TokenMark& at) { enter_loop_head(control, pos, at); }
  void push_pending(const PassAction& open) {
    push_loop_block(st, control.head, static_cast<CtlState>(open.state));
  }
  void push_if(CtlState state) { push_if_record(st, state); }
  void pop_if() { pop_if_record(st); }
  void pop_loop_block() { zorv::pop_loop_block(st, control.head); }
  static SubToken sub_token_of(const PassAction& a) { return SubToken{a.text, a.len, '\0', a.row}; }
  double value(const PassAction& a) { return sub_token_value_apart(st, sub_token_of(a), a.from); }
  bool print(const PassAction& a, char* result) {
    return evaluate_sub_token_apart(st, control, sub_token_of(a), result);
  }
  void resume_after(const PassAction& a) {
    resume_kept_text(st, a.entry, static_cast<std::uint16_t>(a.pos + a.len + 1));
  }
  void resume_at(const PassAction& a) { resume_kept_text(st, a.entry, a.pos); }
  bool repeat_inner(char* result, bool& inner_left) {
    return repeat_loop(st, control, false, result, inner_left);
  }
  void leave_as_is() { left = true; }

  bool left = false;  // the pass was left where an inner loop's repeat left the run
};

// The repeat of an inner loop of the pass being recorded, which waits for
// the loop's end (begin_inner) and records on from there.
bool repeat_inner_recorded(CalcState& st, Control& control, char* result) {
  struct Waiting {
    PassTraces& p;
    ~Waiting() { p.inner_running = false; }  // also when a report ends the repeat
  } waiting{*st.loop->passes};
  bool left = false;
  bool prints = repeat_loop(st, control, false, result, left);
  end_inner(st, control.ctl_state, control.head, !prints && !left);
  return prints;
}

// The repeat of the loop whose body has just run: `left` when it ends other
// than by the loop's end, where the sub-token loop goes on.
bool repeat_loop(CalcState& st, Control& control, bool prints, char* result, bool& left) {
  if (!prints && st.recording_pass && st.caches_on && loop_repeats(st, control.ctl_state) &&
      begin_inner(st, control.ctl_state, control.head))
    return repeat_inner_recorded(st, control, result);
  while (loop_repeats(st, control.ctl_state)) {
    loop_back_to_head(st, control);
    left = true;
    if (!st.caches_on || !st.loop) break;
    const PassTrace* trace = pass_to_repeat(st, control.head);
    if (!trace || prints) break;
    DriverHost host{st, control};
    prints = run_pass(st, host, *trace, result);
    if (host.left) break;
    left = false;
  }
  return prints;
}

}  // namespace

[[gnu::noinline]] bool repeat_passes(CalcState& st, Control& control, bool prints, char* result) {
  bool left = false;
  return repeat_loop(st, control, prints, result, left);
}

}  // namespace zorv
