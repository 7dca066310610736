#include "input/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fatal.h"
#include "base/words.h"

namespace zorv {
namespace {

// The bytes that end a run of token bytes: blanks, line ends and CR.
constexpr std::array<bool, 256> kEndsRun = [] {
  std::array<bool, 256> ends{};
  ends[' '] = ends['\t'] = ends['\n'] = ends['\r'] = true;
  return ends;
}();

// The first byte from `from` on, before `stop`, that ends a run (or stop).
// Eight bytes at a time, a byte below 0x21 is looked at more closely.
std::size_t run_end(const char* data, std::size_t from, std::size_t stop) {
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= stop) {
      // The lowest mark is the first byte below 0x21.
      std::uint64_t low = bytes_below(load_word(data + i), 0x21);
      if (low == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(low) / 8);
      if (kEndsRun[static_cast<unsigned char>(data[i])]) return i;
      ++i;
    }
  }
  while (i < stop && !kEndsRun[static_cast<unsigned char>(data[i])]) ++i;
  return i;
}

std::int64_t offset_of(const InputBuffer& b) {
  return b.base + static_cast<std::int64_t>(b.pos);
}

void reset_buffer(InputBuffer& b, ByteSource* source, std::int64_t base) {
  b.source = source;
  b.base = base;
  b.len = b.pos = 0;
  b.at_end = false;
}

// Takes the next chunk of the buffer's source. False at the end of the data.
bool refill(TokenReader& r, InputBuffer& b) {
  if (b.at_end || !b.source) return false;
  long got = b.source->read(b.data.get(), kInputChunk);
  if (got < 0) fatal(*r.run, Msg::CannotRead);
  if (got == 0) {
    // The window keeps the bytes it holds, so that a rewind into them
    // costs nothing.
    b.at_end = true;
    return false;
  }
  b.base += static_cast<std::int64_t>(b.len);
  b.pos = 0;
  b.len = static_cast<std::size_t>(got);
  return true;
}

// Positions a buffer at a source offset; a position inside the bytes it
// holds costs no call on the source.
bool position(InputBuffer& b, std::int64_t offset) {
  if (offset >= b.base && offset <= b.base + static_cast<std::int64_t>(b.len)) {
    b.pos = static_cast<std::size_t>(offset - b.base);
    return true;
  }
  if (!b.source || !b.source->seek(offset)) return false;
  reset_buffer(b, b.source, offset);
  return true;
}

bool recording(const TokenReader& r) { return r.loop.fd >= 0 && !r.replaying; }

// Writes the gathered records at the end of the loop file.
bool write_records(TokenReader& r) {
  const char* p = r.records.get();
  std::size_t left = r.records_len;
  while (left > 0) {
    ssize_t put = r.write_at(r.loop.fd, p, left, static_cast<off_t>(r.written));
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      return false;
    }
    p += put;
    left -= static_cast<std::size_t>(put);
    r.written += put;
  }
  r.records_len = 0;
  return true;
}

void flush_records(TokenReader& r) {
  if (!write_records(r)) fatal(*r.run, Msg::TempWrite);
}

// Notes the line of the token recorded at `pos`, while reports are located.
// Without memory for more, no line is kept any more: replayed tokens are then
// counted on from their records.
void keep_record_line(TokenReader& r, std::int64_t pos) {
  if (r.record_lines_len == r.record_lines_room) {
    std::size_t room = r.record_lines_room * 2;
    Block grown = try_alloc(*r.gate, room * sizeof(RecordLine));
    if (!grown) {
      r.record_lines.reset();
      r.record_lines_room = r.record_lines_len = 0;
      return;
    }
    std::memcpy(grown.get(), r.record_lines.get(), r.record_lines_len * sizeof(RecordLine));
    r.record_lines = std::move(grown);
    r.record_lines_room = room;
  }
  reinterpret_cast<RecordLine*>(r.record_lines.get())[r.record_lines_len++] =
      RecordLine{pos, r.run->line_no};
}

// Appends the current token and CR LF to the loop file at its write position.
void record_token(TokenReader& r) {
  std::size_t n = r.token_len + 2;
  if (r.records_len + n > kRecordChunk) flush_records(r);
  char* at = r.records.get() + r.records_len;
  std::memcpy(at, r.token, r.token_len);
  at[r.token_len] = '\r';
  at[r.token_len + 1] = '\n';
  r.records_len += n;
  if (r.record_lines_room != 0) keep_record_line(r, r.next_pos);
  r.next_pos += static_cast<std::int64_t>(n);
}

void close_loop_file(TokenReader& r) {
  r.records_len = 0;
  r.record_lines.reset();
  r.record_lines_len = r.record_lines_room = 0;
  r.loop_source.reset();
  remove_loop_file(r.loop);
}

// The replay has read the whole loop file: back to standard input, where
// recording goes on behind the last record.
void end_replay(TokenReader& r) {
  r.replaying = false;
  r.run->line_no = r.direct_line;
  r.run->line_start = r.direct_line_start;
  r.current = &r.direct;
  r.stream = r.standard_input;
  r.next_pos = r.record_pos;
}

void show_line_number(TokenReader& r) {
  char text[24] = {'\x1b', '[', '1', 'K', '\r'};
  char* end = std::to_chars(text + 5, text + sizeof text, r.run->line_no).ptr;
  r.sink->write_counter(text, static_cast<std::size_t>(end - text));
}

// Accounts for one character read (a CR LF line end counts as one).
inline void count_character(TokenReader& r, bool newline) {
  RunWide& run = *r.run;
  if (run.line_start) {
    ++run.line_no;
    // (Lines replayed from the loop file were shown as they were read.)
    if (r.show_lines && !r.replaying) show_line_number(r);
  }
  run.line_start = newline;
}

}  // namespace

TokenReader::~TokenReader() {
  if (loop.fd < 0) return;
  write_records(*this);  // nothing is left to report a failure to
  leave_loop_file(loop);
}

void DestroyReader::operator()(TokenReader* r) const noexcept {
  r->~TokenReader();
  std::free(r);
}

ReaderPtr reader_create(AllocGate& gate, RunWide& run, OutputSink& sink, ByteSource* standard_input,
                        ByteSource* stream, bool show_lines) {
  auto direct = try_alloc(gate, kInputChunk);
  auto replay = direct ? try_alloc(gate, kInputChunk) : nullptr;
  // From malloc: a failed operator new, even the non-throwing one, throws
  // inside the library, which needs storage of its own.
  auto storage = replay ? try_alloc(gate, sizeof(TokenReader)) : nullptr;
  if (!storage) return nullptr;
  ReaderPtr r(new (storage.release()) TokenReader);
  r->direct.data = std::move(direct);
  r->replay.data = std::move(replay);
  r->run = &run;
  r->gate = &gate;
  r->sink = &sink;
  r->standard_input = standard_input;
  reader_init(*r, stream, show_lines, true);
  return r;
}

void reader_init(TokenReader& r, ByteSource* stream, bool show_lines, bool first_input) {
  r.eof = false;
  r.stream = stream;
  r.show_lines = show_lines;
  r.run->line_no = 0;
  r.run->line_start = true;
  if (r.loop.fd >= 0) close_loop_file(r);
  r.next_pos = r.token_pos = 0;
  r.console = !first_input && !stream;
  if (r.console) r.stream = r.standard_input;
  if (first_input) {
    r.record_pos = 0;
    r.replaying = false;
  } else {
    ++r.input_id;
  }
  r.current = &r.direct;
  r.far_pos = -1;
  reset_buffer(r.direct, r.stream, 0);
}

void read_token(TokenReader& r) {
  if (!r.stream) {
    r.eof = true;
    return;
  }
  r.token_pos = recording(r) ? r.next_pos : offset_of(*r.current);
  r.mark_line = r.run->line_no;
  r.mark_line_start = r.run->line_start;
  std::size_t n = 0;
  for (;;) {
    InputBuffer* b = r.current;
    if (b->pos == b->len && !refill(r, *b)) {
      // The end of this source. A token it cuts off is delivered as if a
      // line end followed it; the end itself is reported at the next call.
      if (n > 0) break;
      if (r.replaying) {
        end_replay(r);
        r.mark_line = r.run->line_no;
        r.mark_line_start = r.run->line_start;
        continue;
      }
      if (r.loop.fd >= 0) close_loop_file(r);
      r.eof = true;
      return;
    }
    unsigned char c = static_cast<unsigned char>(b->data[b->pos++]);
    bool newline = c == '\n';
    if (c == '\r' && (b->pos < b->len || refill(r, *b)) && b->data[b->pos] == '\n') {
      ++b->pos;
      newline = true;
    }
    count_character(r, newline);
    if (newline || c == ' ' || c == '\t') {
      if (n == 0) continue;
      break;
    }
    r.token[n++] = static_cast<char>(c);
    if (n > kTokenMax) end_silently();
    // The bytes that follow in the window, up to the next blank, line end or
    // CR, are no line's first character: they only join the token. The run
    // is taken as far as the 101st byte at most, which ends the run.
    const char* data = b->data.get();
    std::size_t from = b->pos;
    std::size_t stop = std::min(b->len, from + (kTokenMax + 1 - n));
    std::size_t to = run_end(data, from, stop);
    std::memcpy(r.token + n, data + from, to - from);
    n += to - from;
    b->pos = to;
    if (n > kTokenMax) end_silently();
  }
  r.token[n] = '\0';
  r.token_len = n;
  if (recording(r))
    record_token(r);
  else
    r.next_pos = offset_of(*r.current);
}

Mark take_mark(TokenReader& r) {
  if (!r.console || r.loop.fd >= 0) return Mark{r.token_pos, r.input_id};
  r.records = try_alloc(*r.gate, kRecordChunk);
  if (!r.records) fatal(*r.run, Msg::OutOfMemory);
  if (r.run->locate || r.run->warn || r.run->watched || r.show_lines) {
    constexpr std::size_t kFirstLines = 256;
    r.record_lines = try_alloc(*r.gate, kFirstLines * sizeof(RecordLine));
    r.record_lines_len = 0;
    r.record_lines_room = r.record_lines ? kFirstLines : 0;
  }
  r.loop = create_loop_file();
  if (r.loop.fd < 0) fatal(*r.run, Msg::TempCreate);
  int fd = r.loop.fd;
  r.records_len = 0;
  r.written = 0;
  r.loop_source.emplace(fd);
  reset_buffer(r.replay, &*r.loop_source, 0);
  r.next_pos = 0;
  record_token(r);
  r.token_pos = 0;
  return Mark{0, r.input_id};
}

std::uint32_t line_of_last_token(const TokenReader& r) {
  if (!r.replaying || r.record_lines_room == 0) return r.run->line_no;
  const auto* lines = reinterpret_cast<const RecordLine*>(r.record_lines.get());
  const RecordLine* end = lines + r.record_lines_len;
  const RecordLine* at = std::lower_bound(
      lines, end, r.token_pos, [](const RecordLine& l, std::int64_t pos) { return l.pos < pos; });
  return at != end && at->pos == r.token_pos ? at->line : r.run->line_no;
}

bool rewind_to(TokenReader& r, const Mark& mark) {
  if (mark.input != r.input_id) return false;
  if (r.console) {
    if (r.loop.fd < 0) return false;
    if (!r.replaying) {
      flush_records(r);
      r.record_pos = r.next_pos;
      r.direct_line = r.run->line_no;
      r.direct_line_start = r.run->line_start;
      r.replaying = true;
      r.current = &r.replay;
      r.stream = &*r.loop_source;
    }
    // Records are only ever appended: what the buffer holds stays valid, but
    // the end it saw may have moved on.
    r.replay.at_end = false;
  } else if (std::int64_t at = offset_of(*r.current); at > r.far_pos) {
    r.far_pos = at;
    r.far_line = r.run->line_no;
    r.far_line_start = r.run->line_start;
  }
  if (!position(*r.current, mark.pos)) return false;
  r.next_pos = r.token_pos = mark.pos;
  return true;
}

void skip_to_next_line(TokenReader& r) {
  if (!r.stream) return;
  // The loop file on disk is whole at every report, as after a run's end.
  if (recording(r)) flush_records(r);
  if (r.replaying) {
    end_replay(r);
  } else if (!r.console && r.far_pos > offset_of(*r.current) && position(*r.current, r.far_pos)) {
    r.run->line_no = r.far_line;
    r.run->line_start = r.far_line_start;
  }
  while (!r.run->line_start) {
    InputBuffer& b = *r.current;
    if (b.pos == b.len && !refill(r, b)) break;
    const void* end = std::memchr(b.data.get() + b.pos, '\n', b.len - b.pos);
    if (!end) {
      b.pos = b.len;
      continue;
    }
    b.pos = static_cast<std::size_t>(static_cast<const char*>(end) - b.data.get()) + 1;
    r.run->line_start = true;
  }
  if (!recording(r)) r.next_pos = offset_of(*r.current);
}

bool hold_for_tape(TokenReader& r, const Mark& mark) {
  if (mark.input != r.input_id) return false;
  if (r.console) {
    if (r.loop.fd < 0) return false;
    // The loop file is a regular file of ours: it can always be positioned.
    if (!r.replaying) flush_records(r);
    return true;
  }
  const InputBuffer& b = *r.current;
  return mark.pos >= b.base && mark.pos <= b.base + static_cast<std::int64_t>(b.len);
}

}  // namespace zorv
