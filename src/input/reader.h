// The token reader: turns the current input into raw tokens of at most 100
// bytes, counts lines, and keeps the byte positions that loop marks rest on.
// On standard input it records raw tokens in the loop file and replays them.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/block.h"
#include "base/run_wide.h"
#include "base/seams.h"
#include "input/byte_source.h"
#include "input/loop_file.h"

namespace zorv {

constexpr std::size_t kTokenMax = 100;                     // longest raw token; one more byte ends the run
constexpr std::size_t kInputChunk = 1 << 16;               // bytes one window reads at a time
constexpr std::size_t kRecordChunk = 1 << 16;              // loop-file records gathered before a write

// A byte window over one source; `base` is the source offset of data[0].
struct InputBuffer {
  ByteSource* source = nullptr;  // where the bytes come from; null before the first input
  Block data;                    // kInputChunk bytes of window
  std::size_t len = 0;           // bytes of `data` that hold source bytes
  std::size_t pos = 0;           // next byte to read, 0 to len
  std::int64_t base = 0;         // source offset of data[0]
  bool at_end = false;           // the source reported its end; cleared by a seek
};

// A mark names one raw token of one input: its byte offset there (in the loop
// file on standard input) and the input it belongs to.
struct Mark {
  std::int64_t pos = 0;     // offset of the token's first read in its input (or the loop file)
  std::uint32_t input = 0;  // the reader's input_id when the mark was taken
  bool operator==(const Mark&) const = default;
};

// The line a loop-file record's token was read from, kept while reports are
// located, so that a token replayed from the loop file is placed on its own
// line rather than counted on from the records.
struct RecordLine {
  std::int64_t pos;    // the record's offset in the loop file
  std::uint32_t line;  // the line of standard input its token was read from
};

struct TokenReader {
  char token[kTokenMax + 1] = {};         // the raw token last read, NUL-terminated
  std::size_t token_len = 0;              // its length, 1 to kTokenMax
  ByteSource* stream = nullptr;           // the source being read; null: no input at all
  InputBuffer direct;                     // window on the file or standard input
  InputBuffer replay;                     // window on the loop file while it is replayed
  InputBuffer* current = &direct;         // the window read_token takes bytes from
  LoopFile loop;                          // the loop file, open from the first mark on stdin
  std::optional<FdSource> loop_source;    // reads the loop file back for the replay window
  Block records;                          // records not yet written: the file's tail from `written`
  std::size_t records_len = 0;            // bytes gathered in `records`
  std::int64_t written = 0;               // bytes of the loop file already on disk
  Block record_lines;                     // a RecordLine per record while reports are located
  std::size_t record_lines_len = 0;       // records in `record_lines`
  std::size_t record_lines_room = 0;      // records it has room for; 0: lines not kept
  std::uint32_t direct_line = 0;          // standard input's line_no while the loop file is replayed
  bool direct_line_start = true;          // and its line_start
  bool show_lines = false;                // write the line number to stderr at each new line
  bool console = false;                   // the input is standard input (loops go through the file)
  bool replaying = false;                 // tokens come from the loop file, not standard input
  bool eof = false;                       // the last read_token found the end of the input
  std::int64_t next_pos = 0;              // offset the next token's record or read starts at
  std::int64_t token_pos = 0;             // offset of the token last read (what take_mark marks)
  std::uint32_t mark_line = 0;            // the run-wide line_no where that read began, at token_pos
  bool mark_line_start = true;            // and line_start: what a rewind to token_pos puts back
  std::int64_t record_pos = 0;            // loop-file end to record at when a replay ends
  std::uint32_t input_id = 0;             // counts the initialisations: which input marks belong to
  std::int64_t far_pos = -1;              // a file rewound by a loop: the furthest offset read
                                          // before a rewind; -1 none
  std::uint32_t far_line = 0;             // line_no there
  bool far_line_start = true;             // and line_start
  // Surroundings, set at creation.
  RunWide* run = nullptr;                 // line counter and location, shared with the reports
  AllocGate* gate = nullptr;              // every block the reader takes passes it
  OutputSink* sink = nullptr;             // the line display goes to its standard error
  ByteSource* standard_input = nullptr;   // the data input when no data file is named
  // Writes the loop file; a test puts one that fails or is interrupted.
  ssize_t (*write_at)(int fd, const void* bytes, std::size_t n, off_t at) = ::pwrite;

  TokenReader() = default;
  TokenReader(const TokenReader&) = delete;
  TokenReader& operator=(const TokenReader&) = delete;
  ~TokenReader();
};

// A reader in storage from malloc, and what gives it back.
struct DestroyReader {
  void operator()(TokenReader* r) const noexcept;
};
using ReaderPtr = std::unique_ptr<TokenReader, DestroyReader>;

// A new reader over `stream` (null: no default file), initialised as the
// first input of a run. Null when no storage can be had.
ReaderPtr reader_create(AllocGate& gate, RunWide& run, OutputSink& sink, ByteSource* standard_input,
                        ByteSource* stream, bool show_lines);

// (Re)initialises the reader over a stream; on the second initialisation a
// null stream means standard input.
void reader_init(TokenReader& r, ByteSource* stream, bool show_lines, bool first_input);

// Reads the next raw token into `token`, or sets `eof` at the end of the
// input. A token that the end of the input cuts off is delivered like any
// other; the end is reported at the next call. Raises "ファイルが読めません。"
// on a read error, and ends the run silently (status 255) at a 101st byte.
void read_token(TokenReader& r);

// The mark of the raw token last read; on standard input the first mark
// creates the loop file (loop_file.h) and records that token. Raises the
// loop-file reports.
// Records are gathered and written a chunk at a time: before a replay, and
// when the reader goes away (also after a fatal end, so the file is whole).
Mark take_mark(TokenReader& r);

// The line the raw token last read was read from: the line counter, or for
// a token replayed from the loop file the line it was recorded from (when
// reports are located; else the counter).
std::uint32_t line_of_last_token(const TokenReader& r);

// Positions the input so that the next read_token reads the marked token
// again. False when the input cannot be positioned there.
bool rewind_to(TokenReader& r, const Mark& mark);

// After a report the run goes on from: reading goes on at the line after
// the furthest one read (a replay of the loop file ends; a file a loop
// rewound goes forward again), the rest of that line dropped unread; the
// loop file's gathered records are written. Raises "ファイルが読めません。"
// and the loop file's report.
void skip_to_next_line(TokenReader& r);

// Whether the raw tokens from `mark` to the last one read may be taken again
// from memory, the reader staying where it is, instead of rewind_to(mark):
// true when rewind_to would succeed without asking the source to seek. It
// does first what rewind_to does and can fail at: on standard input the
// gathered loop-file records are written (raising its report).
bool hold_for_tape(TokenReader& r, const Mark& mark);

}  // namespace zorv
