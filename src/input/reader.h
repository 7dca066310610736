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

namespace zorv {

constexpr std::size_t kTokenMax = 100;
constexpr std::size_t kInputChunk = 1 << 16;
constexpr std::size_t kRecordChunk = 1 << 16;
inline constexpr char kLoopFileName[] = "zorvloop.$$$";

// A byte window over one source; `base` is the source offset of data[0].
struct InputBuffer {
  ByteSource* source = nullptr;
  Block data;
  std::size_t len = 0;
  std::size_t pos = 0;
  std::int64_t base = 0;
  bool at_end = false;  // the source reported its end; cleared by a seek
};

// A mark names one raw token of one input: its byte offset there (in the loop
// file on standard input) and the input it belongs to.
struct Mark {
  std::int64_t pos = 0;
  std::uint32_t input = 0;
  bool operator==(const Mark&) const = default;
};

struct TokenReader {
  char token[kTokenMax + 1] = {};
  std::size_t token_len = 0;
  ByteSource* stream = nullptr;  // null: no input at all
  InputBuffer direct;            // the file or standard input
  InputBuffer replay;            // the loop file while it is replayed
  InputBuffer* current = &direct;
  int loop_fd = -1;              // the loop file, open from the first mark on stdin
  std::optional<FdSource> loop_source;  // reads the loop file while it is open
  Block records;                 // records not yet written, the file's tail from `written`
  std::size_t records_len = 0;
  std::int64_t written = 0;      // bytes of the loop file already on disk
  bool show_lines = false;
  bool console = false;
  bool replaying = false;
  bool eof = false;
  std::int64_t next_pos = 0;
  std::int64_t token_pos = 0;
  std::int64_t record_pos = 0;
  std::uint32_t input_id = 0;    // counts the initialisations: which input marks belong to
  // Surroundings, set at creation.
  RunWide* run = nullptr;
  AllocGate* gate = nullptr;
  OutputSink* sink = nullptr;
  ByteSource* standard_input = nullptr;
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
ReaderPtr reader_create(AllocGate& gate, RunWide& run, OutputSink& sink,
                        ByteSource* standard_input, ByteSource* stream, bool show_lines);

// (Re)initialises the reader over a stream; on the second initialisation a
// null stream means standard input.
void reader_init(TokenReader& r, ByteSource* stream, bool show_lines, bool first_input);

// Reads the next raw token into `token`, or sets `eof` at the end of the
// input. A token that the end of the input cuts off is delivered like any
// other; the end is reported at the next call. Raises "ファイルが読めません。"
// on a read error, and ends the run silently (status 255) at a 101st byte.
void read_token(TokenReader& r);

// The mark of the raw token last read; on standard input the first mark
// creates the loop file and records that token. Raises the loop-file reports.
// Records are gathered and written a chunk at a time: before a replay, and
// when the reader goes away (also after a fatal end, so the file is whole).
Mark take_mark(TokenReader& r);

// Positions the input so that the next read_token reads the marked token
// again. False when the input cannot be positioned there.
bool rewind_to(TokenReader& r, const Mark& mark);

}  // namespace zorv
