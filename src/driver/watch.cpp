/*
 * Turns the steps of a watched run into text lines, each built in a string that begin_watch_line
 * hands out and closed by end_watch_line. A raw token's line starts at depth 0 and the lines of
 * its sub-tokens, values, conditions and control words at depth 1. With `letters` nonzero the
 * token's line is held back in token_line and the depth 1 functions return at once. Loop passes
 * are counted in the Watch's stack of open loops, innermost last, which changes as conditions are
 * reported, so each loop condition must be reported once and in run order.
 */
#include "driver/watch.h"

#include <cstring>
#include <string>
#include <string_view>

#include "driver/format.h"
#include "driver/location.h"

namespace zorv {
namespace {

// Whether the driver's own lines are written: tracing, and everything.
bool watches_all(const CalcState& st) { return tracing(st.watch) && st.watch->letters == 0; }

std::string& begin(CalcState& st, int depth) {
  write_token_line(st);
  return begin_watch_line(*st.watch, depth);
}

void append_number(std::string& line, double v) {
  char digits[kNumberRoom];
  line.append(digits, format_number(digits, v));
}

// The passes of the loop whose head is `head`: one more begun when its
// condition holds, else the loop ends (its entry and those of the loops
// inside it are left). Gives the passes begun.
std::uint32_t count_pass(Watch& t, const LoopHead& head, bool holds) {
  // Searches from the innermost loop outwards; a head is known by its mark and position together.
  // Afterwards i is one more than the index found, or 0 for a loop not yet entered.
  int i = t.open_loops;
  while (i > 0 && !(t.loops[i - 1].mark == head.mark && t.loops[i - 1].pos == head.head_pos)) --i;
  if (i == 0) {
    if (!holds || t.open_loops == kWatchedLoops) return holds ? 1 : 0;
    t.loops[t.open_loops++] = WatchedLoop{head.mark, head.head_pos, 1};
    return 1;
  }
  WatchedLoop& loop = t.loops[i - 1];
  t.open_loops = holds ? i : i - 1;  // the loops inside it have ended
  // A condition that holds three times and then fails gives 1, 2, 3 and again 3; one that fails at
  // first gives 0 above. The entry just dropped can still be read, as lowering open_loops leaves
  // the array as it was.
  return holds ? ++loop.passes : loop.passes;
}

}  // namespace

void watch_raw_token(CalcState& st, const char* raw) {
  if (!tracing(st.watch)) return;
  Watch& t = *st.watch;
  std::string& line = begin_watch_line(t, 0);
  append_place(st, line);
  line += ": ";
  append_watched(st, line, raw);
  if (t.letters == 0) {
    t.token_line.clear();
    end_watch_line(st);
  } else {
    // The line is kept without being ended, replacing one still waiting from the token before.
    t.token_line.swap(line);
  }
}

void watch_sub_tokens(CalcState& st, const char* raw) {
  if (!watches_all(st)) return;
  const char* text = st.current.text;
  std::size_t len = st.fill_len;
  // The lengths are compared first, so memcmp stays within both texts.
  if (len == std::strlen(raw) && std::memcmp(text, raw, len) == 0) return;
  std::string& line = begin(st, 1);
  line += "sub-tokens:";
  std::size_t shown = 0;
  // Sub-tokens are parted by null characters. The bound includes len so that an empty last one
  // shows: "a", a null and nothing more has len 2, and gives "a" at 0 and "" at 2.
  for (std::size_t at = 0; at <= len;) {
    std::string_view sub(text + at);
    if (shown == kWatchShown) {
      line += " ...";
      break;
    }
    line += ' ';
    if (sub.empty()) line += "\"\"";
    append_watched(st, line, sub);
    shown += sub.size() + 1;
    at += sub.size() + 1;
  }
  end_watch_line(st);
}

void watch_value(CalcState& st, const char* sub_token, const char* result, bool printed) {
  if (!watches_all(st)) return;
  std::string& line = begin(st, 1);
  append_watched(st, line, sub_token);
  line += " = ";
  line += result;
  if (!printed) line += " (not printed)";
  end_watch_line(st);
}

void watch_condition(CalcState& st, const Control& control, const char* sub_token, double value) {
  if (!watches_all(st)) return;
  bool loop = control.ctl_state == CtlState::LoopCondition;
  // Any nonzero value holds, negative ones and NaN included.
  bool holds = value != 0.0;
  std::uint32_t passes = loop ? count_pass(*st.watch, control.head, holds) : 0;
  std::string& line = begin(st, 1);
  line += loop ? "@ " : "? ";
  append_watched(st, line, sub_token);
  line += " = ";
  append_number(line, value);
  if (!loop) {
    line += holds ? ": true" : ": false";
  } else if (holds) {
    line += ": pass ";
    line += std::to_string(passes);
  } else {
    line += ": loop ends after ";
    line += std::to_string(passes);
    line += passes == 1 ? " pass" : " passes";
  }
  end_watch_line(st);
}

void watch_word(CalcState& st, const Control& control, char word, CtlState before,
                std::uint32_t skip_before) {
  if (!watches_all(st)) return;
  const char* what = nullptr;
  switch (word) {
    case '!':
      what = st.cond ? "! -> true" : "! -> false";
      break;
    case '{':
      if (st.skip_depth != skip_before)
        what = "{ skipped";
      else if (before == CtlState::LoopBody)
        what = "{ opens loop body";
      else if (before == CtlState::IfBody || before == CtlState::ElseBody)
        what = "{ opens body";
      else
        what = "{ opens block";
      break;
    // The depth before the word decides, since the brace ending the outermost skipped block has
    // already brought it to 0: 2 to 1 is "(skipped)", 1 to 0 ends the block.
    case '}':
      if (skip_before != 0)
        what = st.skip_depth == 0 ? "} ends skipped block" : "} (skipped)";
      else if (control.ctl_state == CtlState::LoopBody)
        what = "} ends loop body";
      else
        what = "} closes block";
      break;
    default:
      return;  // "?" and "@": their condition's line says what they decide
  }
  begin(st, 1) += what;
  end_watch_line(st);
}

void watch_skipped(CalcState& st, const char* sub_token) {
  if (!watches_all(st)) return;
  std::string& line = begin(st, 1);
  append_watched(st, line, sub_token);
  line += " skipped";
  end_watch_line(st);
}

}  // namespace zorv
