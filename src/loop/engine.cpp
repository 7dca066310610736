#include "loop/engine.h"

#include <cstring>

#include "base/bounds.h"
#include "base/check.h"
#include "base/seams.h"
#include "expr/evaluate.h"
#include "state/ctl_state.h"

namespace zorv {
namespace {

// A stamp no row of a kept text carries yet.
std::uint32_t new_stamp(CalcState& st) {
  LoopEngine& e = *st.loop;
  if (++e.last_stamp == kNoStamp) {
    // After four thousand million texts the stamps begin again; no row or
    // kept text may carry an old one.
    std::memset(e.fresh, 0, sizeof e.fresh);
    drop_tape_here(st);
    e.last_stamp = 1;
  }
  return e.last_stamp;
}

void write_row(Row& row, std::uint32_t stamp, const char* sub, std::size_t len) {
  row.stamp = stamp;
  row.len = static_cast<std::uint16_t>(len);
  row.word = len == 1 ? control_word_of(sub) : '\0';
  row.uses = 0;
  row.program = 0;
  row.program_from = 0;
}

// Empties the pool of compiled forms, which only an empty tape allows (see
// the rule in engine.h): no recorded pass that points into it is current.
void empty_pool(CalcState& st) {
  LoopEngine& e = *st.loop;
  ZORV_ASSERT(!tape_holds_tokens(st));
#ifdef ZORV_CHECKS
  if (e.passes)
    for (const PassTrace& tr : e.passes->traces)
      ZORV_ASSERT(!is_ready(tr.life) || !is_current(st, tr));
#endif
  e.pool->used = 0;
}

}  // namespace

void LoopEngineFree::operator()(LoopEngine* engine) const noexcept { delete engine; }

LoopEngine* loop_engine(CalcState& st) {
  ZORV_ASSERT(st.caches_on);
  // Without memory for it the run keeps nothing, to the same bytes.
  if (!st.loop) st.loop = LoopEnginePtr(try_make<LoopEngine>(st.gate).release());
  return st.loop.get();
}

ProgramPool* program_pool(CalcState& st) {
  LoopEngine& e = *st.loop;
  if (!e.pool) e.pool = try_make<ProgramPool>(st.gate);
  return e.pool.get();
}

void write_rows(CalcState& st) {
  LoopEngine& e = *st.loop;
  // Every program of the pool belongs to a text that is gone, unless the
  // tape keeps it.
  if (!tape_holds_tokens(st) && e.pool) empty_pool(st);
  std::uint32_t stamp = new_stamp(st);
  const char* text = st.expansion.get();
  for (std::size_t pos = 0; pos < st.fill_len;) {
    std::size_t len = std::strlen(text + pos);
    write_row(e.fresh[pos], stamp, text + pos, len);
    pos += len + 1;
  }
  st.current.rows = e.fresh;
  st.current.stamp = stamp;
}

void keep_expansion(CalcState& st) {
  ZORV_ASSERT(st.current.entry >= 0 && st.current.text == st.expansion.get());
  write_rows(st);
  // Stamps that began again have dropped the tape, and this entry with it:
  // the text stays in the expansion buffer.
  if (st.current.entry >= 0 &&
      !keep_text(st, static_cast<std::uint32_t>(st.current.entry), st.current.stamp))
    drop_tape_here(st);
}

bool compile_row(CalcState& st, Row& row, const char* text, std::uint8_t from, double& value) {
  ProgramPool* pool = program_pool(st);
  if (!pool || pool->used == kProgramPool) {
    if (pool) ZORV_BOUND_REACHED(ProgramPool);
    return false;
  }
  std::uint16_t index = pool->used;
  bool compiled = false;
  value = evaluate_compiling(st, text, pool->programs[index], compiled);
  if (compiled) {
    pool->used = static_cast<std::uint16_t>(index + 1);
    row.program = static_cast<std::uint16_t>(index + 1);
    row.program_from = from;
  }
  return true;
}

bool place_of_running_op(const CalcState& st, std::uint32_t& line, std::string_view& text) {
  if (!st.running_trace || !st.running_op) return false;
  const PassAction& a = st.running_trace->actions[st.running_op->action];
  line = st.loop->tape->entries[a.entry].line;
  text = std::string_view(a.text, a.len);
  return true;
}

}  // namespace zorv
