// The driver's lines of a watched run (state/watch.h): each raw token with
// where it was read, the sub-tokens its expansion is cut into, each value,
// and what each control word decides, loop passes counted. A report that
// ends the run follows the line of the step that raised it.
#pragma once

#include "driver/control.h"
#include "state/state.h"
#include "state/watch.h"

namespace zorv {

// A raw token just taken: "PLACE: TOKEN". Tracing only some macros, the
// line waits for the first of their calls in the token.
void watch_raw_token(CalcState& st, const char* raw);

// The sub-tokens the current text was cut into, when they are not the raw
// token itself; an empty one shows as "".
void watch_sub_tokens(CalcState& st, const char* raw);

// A sub-token evaluated to the result text `result`; `printed` false for a
// "!" sub-token, whose line is never printed.
void watch_value(CalcState& st, const char* sub_token, const char* result, bool printed);

// A condition's value, and what it decides; at a loop head, the pass it
// begins or the end of the loop.
void watch_condition(CalcState& st, const Control& control, const char* sub_token, double value);

// What the control word decided; `before` is the control state it met and
// `skip_before` the blocks skipped then.
void watch_word(CalcState& st, const Control& control, char word, CtlState before,
                std::uint32_t skip_before);

// A sub-token skipped.
void watch_skipped(CalcState& st, const char* sub_token);

}  // namespace zorv
