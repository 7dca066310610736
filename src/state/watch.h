// Watching a run on request (--trace, ZORV_TRACE=1): lines on standard error,
// each beginning with "trace: ", that show what the run does with each raw
// token. The record of what is watched
// and how many lines may still be written, and the making of one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "input/reader.h"

namespace zorv {

struct CalcState;

// Lines written when no limit is asked for.
constexpr long kDefaultTraceLimit = 10000;

// Bytes of one text shown in a line; a longer one is cut and marked.
constexpr std::size_t kWatchShown = 72;

// Loops whose passes are counted at once; a deeper one is counted as none.
constexpr int kWatchedLoops = 16;

// A loop whose condition has held: its head and the passes it has begun.
struct WatchedLoop {
  Mark mark;                 // the mark of the raw token holding the "@"
  std::uint16_t pos = 0;     // the offset of the "@" in its text
  std::uint32_t passes = 0;  // passes begun
};

struct Watch {
  std::uint64_t letters = 0;         // the macros watched, a bit per slot; 0: everything
  long limit = kDefaultTraceLimit;   // lines to write at most; 0: no limit
  long written = 0;                  // lines written
  bool stopped = false;              // the limit was reached: nothing more is written
  std::string line;                  // the line being made (its storage kept)
  std::string token_line;            // the current raw token's line, while not yet written
  WatchedLoop loops[kWatchedLoops];    // the loops running, the outermost first
  int open_loops = 0;                // entries of `loops` in use
};

// True while the watch's lines are written.
inline bool tracing(const Watch* t) { return t && !t->stopped; }

// True when the calls of the macro in `slot` are watched.
inline bool watches_calls_of(const Watch& t, int slot) {
  return t.letters == 0 || (slot >= 0 && (t.letters >> slot & 1) != 0);
}

// Begins a line, indented by `depth` steps, and gives it to be filled.
std::string& begin_watch_line(Watch& t, int depth);

// Appends bytes as the watch or a report shows them: those below 0x20 as \xNN,
// at most `shown` bytes of them, a longer text ending in "...". With `utf8`
// the input's Shift-JIS bytes are shown for a UTF-8 reader: a half-width
// katakana byte as its character, the others from 0x80 on as \xNN.
void append_shown(std::string& line, std::string_view bytes, std::size_t shown = kWatchShown,
                  bool utf8 = false);

// append_shown in the watch's message code.
void append_watched(const CalcState& st, std::string& line, std::string_view bytes);

// Writes the line begun; the one that reaches the limit is followed by a
// line saying so, and no more are written.
void end_watch_line(CalcState& st);

// Writes the current raw token's line when it is still pending (tracing
// only some macros, it goes before their first call in the token).
void write_token_line(CalcState& st);

}  // namespace zorv
