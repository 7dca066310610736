/*
 * Sets up the calculator state and supplies the storage and random-number helpers that work on it.
 * build_state arms the allocation gate first, because the helpers ask it before they take memory,
 * then builds the buffers and fields, and last the reader, which is handed the default stream
 * opened just before. A failure along the way ends in a fatal report that does not return, so
 * later steps can rely on earlier ones.
 */
#include "state/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace zorv {
namespace {

std::int64_t real_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

Block alloc_or_fail(CalcState& st, std::size_t n) {
  auto block = try_alloc(st.gate, n);
  if (!block) fatal(st, Msg::OutOfMemory);
  return block;
}

void grow_text(CalcState& st, MacroSlot& slot, std::size_t capacity) {
  void* grown = nullptr;
  // A refusal by the gate leaves grown null and so takes the same path as a failed realloc, with
  // the slot still owning its old block.
  if (gate_allows(st.gate)) grown = std::realloc(slot.text.get(), capacity);
  if (!grown) fatal(st, Msg::OutOfMemory);
  (void)slot.text.release();
  slot.text.reset(static_cast<char*>(grown));
}

int next_random(CalcState& st) {
  // The unsigned product wraps modulo 2^32. From state 1 it becomes 22695478, and bits 16 to 30
  // give 346.
  st.random_state = st.random_state * 22695477u + 1u;
  return static_cast<int>((st.random_state >> 16) & 0x7FFF);
}

void build_state(CalcState& st, const Platform& platform, ByteSource* data_stream,
                 const char* default_name, bool show_lines, std::uint8_t flags) {
  st.platform = platform;
  st.gate.fail_at = platform.fail_allocation;

  st.expansion = try_alloc(st.gate, kExpansionSize);
  if (!st.expansion) fatal(st, Msg::MacroStringTooLarge);
  st.expansion[0] = '\0';
  st.expansion_size = static_cast<std::uint16_t>(kExpansionSize);
  st.current.text = st.expansion.get();

  for (int slot = 0; slot < kSlots; ++slot) {
    st.reals[slot] = 0.0;
    st.longs[slot] = 0;
    MacroSlot& m = st.macros[slot];
    m.text = alloc_or_fail(st, kMacroBlock);
    m.capacity = kMacroBlock;
    m.text[0] = '\0';
    m.length = 0;
    m.argc = 0;
    m.defined = false;
  }

  // With both at 0, read_pos >= fill_len holds, so the first step takes a raw token.
  st.read_pos = st.fill_len = 0;
  st.finished = false;
  st.data_stream = data_stream;
  st.run.show_lines = show_lines;
  st.flags = flags;
  st.run.input_phase = 0;
  st.skip_depth = 0;
  st.control_depth = st.value_depth = 0;
  st.cond = st.loop_cond = false;
  st.resume_pos = 0;
  st.open_loop_records = 0;
  st.caches_on = platform.caches;

  auto now = platform.clock ? platform.clock->seconds_now() : real_seconds();
  // Only the low 16 bits of the time are kept, so seeds repeat every 65536 seconds.
  st.random_state = static_cast<std::uint32_t>(now) & 0xFFFFu;

  if (default_name) {
    int fd = open_file(default_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fatal_missing_file(st.run, default_name);
    st.default_stream.emplace(fd, true);
    st.default_stream->flush_before_waits(*platform.sink);
    auto text = message_text(Msg::ReadingDefault, st.run.messages);
    if (!st.run.quiet) platform.sink->write_err(text.data(), text.size());
    st.run.default_name = default_name;
  }

  st.reader = reader_create(st.gate, st.run, *platform.sink, platform.standard_input,
                            st.default_stream ? &*st.default_stream : nullptr, show_lines);
  if (!st.reader) fatal(st, Msg::OutOfMemory);
}

}  // namespace zorv
