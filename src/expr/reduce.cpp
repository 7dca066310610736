#include "expr/reduce.h"

#include <cmath>

#include "base/fatal.h"
#include "expr/apply.h"
#include "expr/program.h"

namespace zorv {
namespace {

// The highest priority below `level` left in the list, or 0.
int next_level(const ItemList& items, int level) {
  int next = 0;
  for (int k = 0; k < items.count; ++k) {
    int p = items.prios[k];
    if (p < level && p > next) next = p;
  }
  return next;
}

// A '?' entry needs a ':' entry right after it, at index `colon`.
void require_colon(CalcState& st, const ItemList& items, int colon) {
  if (colon >= items.count || items.ops[colon] != ':') fatal(st, Msg::QuestionPosition);
}

// While a reduction builds a form, `cells` follows the item
// list's cells: the number of the Program cell whose value each list cell
// holds. Each application becomes a step on those numbers.
struct ReductionBuild {
  FormBuilder* builder;                   // where the steps go
  std::uint8_t cells[kProgramCells + 1];  // Program cell of each list cell
};

void add_step(ReductionBuild& t, StepKind kind, std::uint8_t code, std::uint8_t dst, std::uint8_t a,
              std::uint8_t b, std::uint8_t c) {
  build_step(*t.builder, ProgramStep{kind, code, dst, a, b, c});
}

// Applies every entry of `level` from the leftmost, `first`, to the right in
// one pass, closing the gaps as it goes. Cell w is the left operand of the
// entry being looked at; its right operand, cell r+1, is not touched yet.
template <bool kBuilding>
void sweep_left_to_right(CalcState& st, ItemList& items, int level, int first, ReductionBuild* t) {
  double* cells = items.operands;
  int count = items.count;
  int w = first;
  for (int r = first; r < count;) {
    if (items.prios[r] != level) {
      items.prios[w] = items.prios[r];
      items.ops[w] = items.ops[r];
      cells[w + 1] = cells[r + 1];
      if constexpr (kBuilding) t->cells[w + 1] = t->cells[r + 1];
      ++w;
      ++r;
      continue;
    }
    std::uint8_t code = items.ops[r];
    if (code == '?') {
      require_colon(st, items, r + 1);
      cells[w] = choose(cells[w], cells[r + 1], cells[r + 2]);
      if constexpr (kBuilding)
        add_step(*t, StepKind::Choose, 0, t->cells[w], t->cells[w], t->cells[r + 1],
                 t->cells[r + 2]);
      r += 2;
    } else if (code == ':') {
      fatal(st, Msg::ColonPosition);
    } else {
      cells[w] = apply(st, code, cells[w], cells[r + 1]);
      if constexpr (kBuilding)
        add_step(*t, StepKind::Apply, code, t->cells[w], t->cells[w], t->cells[r + 1], 0);
      r += 1;
    }
  }
  items.count = w;
  items.prios[w] = 0;
}

// Applies every entry of `level` from the rightmost, `first`, to the left in
// one pass. What is left of the list to the right of entry r is gathered at
// the top, entries from w on; cell w is the right operand of entry r.
template <bool kBuilding>
void sweep_right_to_left(CalcState& st, ItemList& items, int level, int first, ReductionBuild* t) {
  double* cells = items.operands;
  int count = items.count;
  int w = first + 1;
  for (int r = first; r >= 0; --r) {
    std::uint8_t code = items.ops[r];
    if (items.prios[r] != level) {
      --w;
      items.prios[w] = items.prios[r];
      items.ops[w] = code;
      cells[w] = cells[r];
      if constexpr (kBuilding) t->cells[w] = t->cells[r];
    } else if (code == '?') {
      require_colon(st, items, w);
      cells[w + 1] = choose(cells[r], cells[w], cells[w + 1]);
      if constexpr (kBuilding)
        add_step(*t, StepKind::Choose, 0, t->cells[w + 1], t->cells[r], t->cells[w],
                 t->cells[w + 1]);
      ++w;
    } else if (code == ':') {
      fatal(st, Msg::ColonPosition);
    } else {
      cells[w] = apply(st, code, cells[r], cells[w]);
      if constexpr (kBuilding)
        add_step(*t, StepKind::Apply, code, t->cells[w], t->cells[r], t->cells[w], 0);
    }
  }
  // Move the list down to the start.
  int left = count - w;
  for (int i = 0; i < left; ++i) {
    items.prios[i] = items.prios[w + i];
    items.ops[i] = items.ops[w + i];
  }
  for (int i = 0; i <= left; ++i) cells[i] = cells[w + i];
  if constexpr (kBuilding)
    for (int i = 0; i <= left; ++i) t->cells[i] = t->cells[w + i];
  items.count = left;
  items.prios[left] = 0;
}

template <bool kBuilding>
double reduce(CalcState& st, ItemList& items, int max_prio, ReductionBuild* t) {
  // Entries are applied one after another as the pick rule orders them; at
  // one level, applying an entry changes no other entry, so every entry of
  // the level is applied in one sweep in the pick direction.
  int level = max_prio;
  while (level != 0) {
    int first = pick_item(items, level);
    if (first >= 0) {
      if (level % 8 == 0) {
        sweep_right_to_left<kBuilding>(st, items, level, first, t);
      } else {
        sweep_left_to_right<kBuilding>(st, items, level, first, t);
      }
    }
    level = next_level(items, level);
  }
  if constexpr (kBuilding) t->builder->program->result = t->cells[0];
  return items.operands[0];
}

}  // namespace

int pick_item(const ItemList& items, int level) {
  if (level % 8 == 0) {
    for (int k = items.count - 1; k >= 0; --k) {
      if (items.prios[k] == level) return k;
    }
  } else {
    for (int k = 0; k < items.count; ++k) {
      if (items.prios[k] == level) return k;
    }
  }
  return -1;
}

double reduce_items(CalcState& st, ItemList& items, int max_prio, FormBuilder* builder) {
  if (!builder || !builder->ok) return reduce<false>(st, items, max_prio, nullptr);
  ReductionBuild build{builder, {}};
  for (int k = 0; k <= items.count; ++k) build.cells[k] = static_cast<std::uint8_t>(k);
  double value = reduce<true>(st, items, max_prio, &build);
  if (builder->ok) finish_program(st, *builder->program, *builder);
  return value;
}

}  // namespace zorv
