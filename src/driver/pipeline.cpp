#include <cmath>

#include "base/check.h"
#include "base/fatal.h"
#include "driver/control.h"
#include "driver/cursor.h"
#include "driver/pipeline.h"
#include "driver/evaluate_sub_token.h"
#include "driver/format.h"
#include "driver/location.h"
#include "driver/repeat.h"
#include "driver/watch.h"
#include "driver/warnings.h"
#include "expr/evaluate.h"
#include "expr/run_compiled.h"
#include "loop/engine.h"
#include "loop/record.h"
#include "macro/macro.h"

namespace zorv {
namespace {

enum class TokenMode { Normal, Definition, Comment };

// What one call of the driver carries from raw token to raw token.
struct PipelineState {
  TokenMode token_mode = TokenMode::Normal;  // how the next raw token is taken
  int open_slot = 0;                         // the macro slot being defined
  std::uint8_t comment_phase = 0;            // the input phase of the comment's opening
  std::uint32_t comment_line = 0;            // and its line (warned of if it stays open)
  Control control;                           // control state and loop head
};

// The first end of the default input switches to the data file, or to
// standard input when none is named. The data input's first raw token, or
// null when it has none.
const char* switch_to_data_input(CalcState& st) {
  reader_init(*st.reader, st.data_stream, st.run.show_lines, false);
  drop_tape(st);
  if (st.default_stream && !st.run.quiet) {
    auto text = message_text(Msg::ReadingData, st.run.messages);
    st.platform.sink->write_err(text.data(), text.size());
  }
  st.run.input_phase = 1;
  return take_raw(st, CtlState::None);
}

// Takes the next raw token and acts on it by the token mode. False when the
// input is exhausted and the run is finished.
template <bool Watched>
bool take_raw_token(CalcState& st, PipelineState& pipeline) {
  if (pipeline.token_mode == TokenMode::Normal && take_kept_text(st)) return true;
  // A pass that takes a raw token in any other way is not recorded.
  if (st.recording_pass) stop_recording(st);
  const char* raw = take_raw(st, pipeline.control.ctl_state);
  enter_raw(st);
  if (!raw) {
    if (st.run.input_phase == 0) raw = switch_to_data_input(st);
    if (!raw) {
      if (pipeline.token_mode == TokenMode::Comment && st.warn)
        warn_at(st, Msg::WarnOpenComment, pipeline.comment_phase, pipeline.comment_line);
      st.finished = true;
      if (!st.run.quiet) st.platform.sink->write_err("\r", 1);
      return false;
    }
  }
  char first = raw[0];
  // (Inside a comment only its closing token is shown.)
  if constexpr (Watched)
    if (pipeline.token_mode != TokenMode::Comment || first == '"') watch_raw_token(st, raw);
  switch (pipeline.token_mode) {
    case TokenMode::Normal:
      if (first == '"') {
        pipeline.token_mode = TokenMode::Comment;
        pipeline.comment_phase = st.run.input_phase;
        pipeline.comment_line = line_of_current_token(st);
      } else if (first == '#') {
        pipeline.open_slot = begin_definition(st, raw);
        pipeline.token_mode = TokenMode::Definition;
      } else if (first != '\'') {
        if constexpr (Watched) {
          expand_current_watched(st, raw);
          watch_sub_tokens(st, raw);
        } else {
          expand_current(st, raw);
        }
      }
      break;
    case TokenMode::Definition:
      if (first == '#') {
        pipeline.token_mode = TokenMode::Normal;
      } else {
        add_body_token(st, pipeline.open_slot, raw);
      }
      break;
    case TokenMode::Comment:
      if (first == '"') pipeline.token_mode = TokenMode::Normal;
      break;
  }
  return true;
}

template <bool Watched>
void next_result_in(CalcState& st, char* result) {
  PipelineState pipeline;
  CtlState& ctl_state = pipeline.control.ctl_state;
  for (;;) {
    ctl_state = advance_ctl_state(ctl_state);
    while (!has_sub_token(st))
      if (!take_raw_token<Watched>(st, pipeline)) return;
    SubToken sub = sub_token_at(st);
    // Whether this sub-token gives a line: only an evaluated one that is no
    // condition and carries no "!" prefix. A skipped sub-token and a control
    // word never do.
    bool prints = false;
    if (is_skipped(st, ctl_state, sub.text)) {
      if constexpr (Watched) watch_skipped(st, sub.text);
      ctl_state = CtlState::None;
    } else {
      if (st.recording_pass) begin_action(st, ctl_state, sub);
      if (sub.word != '\0') {
        [[maybe_unused]] CtlState before = ctl_state;
        [[maybe_unused]] std::uint32_t skip_before = st.skip_depth;
        act_on_control_word(st, pipeline.control, sub.word);
        if constexpr (Watched) watch_word(st, pipeline.control, sub.word, before, skip_before);
      } else {
        prints = evaluate_sub_token<Watched>(st, pipeline.control, sub, result);
      }
      if (st.recording_pass) end_action(st, prints, ctl_state);
    }
    step_past(st, sub);
    if (loop_repeats(st, ctl_state)) prints = repeat_passes(st, pipeline.control, prints, result);
    if (prints) return;
  }
}

// The watched path (--trace): caches are off, so every pass takes the
// sub-token loop.
// (A report that ends the run follows the watch's last line: that line is
// the step that raised it.)
[[gnu::noinline, gnu::cold]] void next_result_watched(CalcState& st, char* result) {
  next_result_in<true>(st, result);
}

}  // namespace

void next_result(CalcState& st, char* result) {
  if (st.watch) [[unlikely]] {
    next_result_watched(st, result);
    return;
  }
  next_result_in<false>(st, result);
}

}  // namespace zorv
